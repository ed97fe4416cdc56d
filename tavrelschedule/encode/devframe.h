#pragma once

// Device frames of Z4 units as they arrive from a unit's data channel: the
// big-endian frame header, and the conversion of uncompressed 4:2:2 frames
// (8-bit or 10-bit packed) into UYVY or v210 pictures with the lines above
// the picture kept as extended-line data. Every length read from a frame is
// checked against the bytes the packet holds.

#include <QString>
#include <cstdint>

class CPacket;

struct DeviceFrameHeader {
    uint32_t headerLength = 0;  // offset of the payload
    uint32_t payloadLength = 0; // with the second payload when one is present
    uint32_t secondLength = 0;  // 0 without a second payload
};

// Reads the header of the frame at data (size bytes). withSecond: the frame
// kind may carry a second payload. False when the header or the payloads it
// names do not lie inside the data.
bool readDeviceFrameHeader(const uint8_t *data, uint64_t size, bool withSecond,
    DeviceFrameHeader &header);

struct DeviceFrameFormat {
    int kind = 0;      // 0 8-bit 4:2:2, 1 10-bit 4:2:2, 2 and above JPEG 2000
    int bitDepth = 8;  // of the uncompressed output: 8 UYVY, else v210
    int width = 0;
    int height = 0;
    bool interlaced = false;
};

// v210 line of a picture width: groups of 48 pixels in 128 bytes.
inline int64_t v210LineSize(int width)
{
    return int64_t(width + 47) / 48 * 128;
}

// Turns the uncompressed device frame(s) of the packet into the destination
// picture: UYVY (AV_PIX_FMT_UYVY422) or v210 rows, tagged with the v210
// coder's working format (AV_PIX_FMT_YUV422P10). Interlaced formats carry one frame per field, the first
// m_indexEntry.aux_value bytes and then the rest. 1 converted (both pending
// flags cleared), 2 left as it is (kind 2), 0 not an uncompressed kind,
// -1 failed with error set. extendedLines is set when a frame held lines
// above its picture.
int convertDeviceFrame(const DeviceFrameFormat &format, CPacket *packet, bool &extendedLines,
    QString &error);
