/*
 * Supplies the callable that makes one encoder worker per index, ignoring the reader.
 */
#include "encoderfactory.h"

#include "encodingvideothread.h"

EncoderSlotFactory encodingVideoThreadFactory()
{
    return [](CMediaFile *, int index) -> std::unique_ptr<CEncoderSlot> {
        return std::make_unique<CEncodingVideoThread>(&index);
    };
}
