// Device frames as a unit sends them, and pictures with their trailer (first
// byte's top bit). For device frames the first byte picks the kind, the bit
// depth and whether the destination is interlaced (then the next two bytes
// split the packet into its two field frames); the rest is the packet. The
// picture is small so that crafted lengths, not sizes, decide.

#include "encode/devframe.h"
#include "encode/picturetrailer.h"
#include "packet/packet.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    DeviceFrameFormat f;
    f.kind = data[0] & 3;
    f.bitDepth = (data[0] & 4) ? 10 : 8;
    f.interlaced = (data[0] & 8) != 0;
    f.width = (data[0] & 16) ? 12 : 8;
    f.height = (data[0] & 32) ? 5 : 4;
    CPacket packet;
    packet.m_indexEntry.aux_value = uint32_t(data[1]) << 8 | data[2];
    data += 3;
    size -= 3;
    if (!packet.copyBuffer(data, size))
        return 0;
    if (data[-3] & 0x80) {
        PictureTrailer t;
        const uint64_t before = packet.dataSize();
        if (takePictureTrailer(&packet, t) && packet.dataSize() + PictureTrailer::kSize != before)
            __builtin_trap();
        return 0;
    }
    DeviceFrameHeader h;
    readDeviceFrameHeader(packet.data(), packet.dataSize(), true, h);
    bool ext = false;
    QString error;
    convertDeviceFrame(f, &packet, ext, error);
    return 0;
}
