#include "media/qmymovie.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// A unit's device frame as the preview receives it: the layout it takes from
// the header must stay inside the bytes, whatever they say.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const bool jp2k = data[0] & 1;
    const uint64_t fieldBytes = (data[0] >> 1) * 16;
    uint64_t offset = 0, length = 0;
    uint32_t count = 0;
    if (deviceFrameLayout(data + 1, size - 1, jp2k, fieldBytes, &offset, &length, &count)) {
        if (offset > size - 1 || length > size - 1 - offset)
            __builtin_trap();
        volatile uint8_t sink = 0;
        for (uint64_t i = 0; i < length; i += 64)
            sink = sink ^ data[1 + offset + i];
        (void)sink;
    }
    return 0;
}
