#include "media/h264parser.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Through the whole-buffer entry points, as the media reader calls them.
    H264StreamInfo info{};
    h264FindSps(data, size, &info);
    h264ParseBuffer(data, size, &info);
    // Split in two packets, state carried across.
    const size_t half = size / 2;
    h264ParseBuffer(data, half, &info);
    h264ParseBuffer(data + half, size - half, &info);
    // Each syntax decoder on the raw bytes behind a start code.
    std::vector<uint8_t> unit = {0, 0, 1};
    unit.insert(unit.end(), data, data + size);
    H264StreamInfo fresh{};
    h264DecodeSps(unit.data(), unit.size(), &fresh);
    h264DecodePps(unit.data(), unit.size(), &fresh);
    h264DecodeSliceHeader(unit.data(), unit.size(), &fresh);
    h264ParseNalUnit(unit.data(), unit.size(), &info);
    return 0;
}
