// Table between stored codec numbers and FFmpeg's AVCodecID.

#include "codecmap/codecmap.h"

#include <iterator>

namespace tavrel::codecmap {

namespace {

struct Row {
    int stored;
    AVCodecID id;
};

// One row per codec: each side appears once, so the conversion is the same
// in both directions.
constexpr Row kRows[] = {
    {kMpeg2Video, AV_CODEC_ID_MPEG2VIDEO},
    {kRawVideo, AV_CODEC_ID_RAWVIDEO},
    {kDvVideo, AV_CODEC_ID_DVVIDEO},
    {kH264, AV_CODEC_ID_H264},
    {kVc1, AV_CODEC_ID_VC1},
    {kWmv3, AV_CODEC_ID_WMV3},
    {kJpeg2000, AV_CODEC_ID_JPEG2000},
    {kDnxhd, AV_CODEC_ID_DNXHD},
    {kV210, AV_CODEC_ID_V210},
    {kProRes, AV_CODEC_ID_PRORES},
    {kPcmS16Be, AV_CODEC_ID_PCM_S16BE},
    {kPcmS24Le, AV_CODEC_ID_PCM_S24LE},
    {kPcmS24Be, AV_CODEC_ID_PCM_S24BE},
    {kMp3, AV_CODEC_ID_MP3},
    {kAc3, AV_CODEC_ID_AC3},
    {kS302m, AV_CODEC_ID_S302M},
};

} // namespace

int toStored(AVCodecID id)
{
    for (const Row &row : kRows)
        if (row.id == id)
            return row.stored;
    return kNone;
}

AVCodecID fromStored(int stored)
{
    for (const Row &row : kRows)
        if (row.stored == stored)
            return row.id;
    return AV_CODEC_ID_NONE;
}

} // namespace tavrel::codecmap
