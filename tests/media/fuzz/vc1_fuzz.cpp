#include "media/clipmxf.h"
#include "media/vc1parser.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // One parser for the stream, as the media reader keeps it; its state is
    // returned to the start for every input.
    static Vc1Parser stream;
    static bool ready = vc1ParserInit(&stream) == 1;
    if (!ready)
        return 0;
    stream.collecting = false;
    stream.unitOpen = false;
    stream.unitLength = 0;
    stream.window = 0xFFFFFFFF;
    const size_t half = size / 2;
    vc1ParseBuffer(data, half, &stream);
    vc1ParseBuffer(data + half, size - half, &stream);
    if (size < 4096) {
        Vc1Parser probe;
        vc1ProbeBuffer(data, size, &probe);
    }
    // The decoder's headers taken from a track file's frame.
    vc1SequenceHeaders(data, uint32_t(std::min<size_t>(size, UINT32_MAX)));
    return 0;
}
