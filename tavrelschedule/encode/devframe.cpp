/*
 * Turns the raw frames in a packet into one picture buffer that replaces the packet's data.
 * convertDeviceFrame picks the path by kind and scan. For each frame, splitPayload has
 * readDeviceFrameHeader validate the lengths, then finds the picture at the payload's end and any
 * extra lines ahead of it. 8-bit rows are copied and 10-bit rows go through packed10ToV210.
 * Results are built in separate buffers while the sources still point into the packet's data, so
 * setBuffer comes after all steps that can fail.
 */
#include "devframe.h"

#include "devices/devvalues.h"
#include "jpeg2000/kit.h"
#include "packet/packet.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <algorithm>
#include <cstdlib>
#include <new>
#include <cstring>
#include <vector>

namespace {

// The header fields used end at byte 48.
constexpr uint64_t kHeaderFields = 48;

CPacket::Bytes copyOf(const uint8_t *data, uint64_t size)
{
    // A zero size still asks for one byte, because malloc(0) may return null and callers take null
    // for an allocation failure.
    CPacket::Bytes b(static_cast<uint8_t *>(std::malloc(size ? size_t(size) : 1)));
    if (b && size)
        std::memcpy(b.get(), data, size_t(size));
    return b;
}

} // namespace

bool readDeviceFrameHeader(const uint8_t *data, uint64_t size, bool withSecond,
    DeviceFrameHeader &header)
{
    header = DeviceFrameHeader();
    if (!data || size < kHeaderFields)
        return false;
    // On a false return from here on, the header keeps the lengths that were read, so callers must
    // go by the result.
    header.headerLength = loadBe32(data + 32);
    header.payloadLength = loadBe32(data + 38);
    // The second payload counts only when the big-endian 16-bit value in bytes 20 and 21 is
    // nonzero.
    const bool second = withSecond && (uint32_t(data[20]) << 8 | data[21]) != 0;
    if (second)
        header.secondLength = loadBe32(data + 44);
    // Summed in 64 bits, since two 32-bit lengths could wrap and pass the check below.
    const uint64_t total = uint64_t(header.payloadLength) + header.secondLength;
    // The first test must come first: it keeps size - headerLength from going below zero.
    if (header.headerLength > size || total > size - header.headerLength)
        return false;
    header.payloadLength = uint32_t(std::min<uint64_t>(total, UINT32_MAX));
    return true;
}

namespace {

// One device frame's payload: its extended lines and the picture after
// them. The payload must hold at least the expected picture.
struct Payload {
    const uint8_t *lines = nullptr; // extended lines, then the picture
    uint64_t extSize = 0;
    const uint8_t *picture = nullptr;
};

int splitPayload(const uint8_t *frame, uint64_t size, uint64_t expected, Payload &out,
    QString &error, const QString &mismatch)
{
    DeviceFrameHeader h;
    // Tested ahead of the header reader, which accepts a zero payload length, so that an empty
    // frame gets its own message instead of the mismatch text.
    if (size >= kHeaderFields && loadBe32(frame + 38) < 1) {
        error = QStringLiteral("Error: Video frame NULL.");
        return -1;
    }
    if (!readDeviceFrameHeader(frame, size, false, h)) {
        error = size < kHeaderFields ? QStringLiteral("Error: Video frame NULL.") : mismatch;
        return -1;
    }
    if (h.payloadLength < expected) {
        error = mismatch;
        return -1;
    }
    // The pointers refer into the frame and nothing is copied. For 1920x1080 8-bit, expected is
    // 4147200; a payload of 4154880 leaves extSize 7680, two lines, and the picture starts 7680
    // bytes after lines.
    out.lines = frame + h.headerLength;
    out.extSize = h.payloadLength - expected;
    out.picture = out.lines + out.extSize;
    return 1;
}

} // namespace

// extendedLines is only ever set to true here, so the caller must initialise it.
int convertDeviceFrame(const DeviceFrameFormat &f, CPacket *packet, bool &extendedLines,
    QString &error)
{
    if (!packet)
        return -1;
    if (f.kind == 2)
        return 2;
    if (f.kind != 0 && f.kind != 1)
        return 0;
    // The upper bound also keeps the int casts below in range: at 16384x16384 a v210 line is 43776
    // bytes and the picture about 717 million.
    if (f.width <= 0 || f.height <= 0 || f.width > 16384 || f.height > 16384) {
        error = QStringLiteral("Error: Frame size mismatch.");
        return -1;
    }
    const int64_t n = packet->m_frameNumber;
    const bool eight = f.bitDepth == 8;
    const int64_t w = f.width, h = f.height;
    const int64_t v210Line = v210LineSize(f.width);
    // 4:2:2 has two 10-bit samples per pixel, 2.5 bytes: a width of 1920 gives 4800 bytes, against
    // 5120 for its v210 line.
    const int64_t packedLine = w * 10 / 4;

    if (!f.interlaced) {
        const QString mismatch = QStringLiteral("Error: Frame size mismatch.");
        const uint64_t expected = uint64_t(eight ? w * h * 2 : packedLine * h);
        Payload p;
        if (splitPayload(packet->data(), packet->dataSize(), expected, p, error, mismatch) < 0)
            return -1;
        const uint64_t outSize = uint64_t(eight ? expected : uint64_t(v210Line * h));
        CPacket::Bytes picture(static_cast<uint8_t *>(std::malloc(size_t(outSize))));
        if (!picture) {
            error = QStringLiteral("Error: Failed to allocate memory for video frame.");
            return -1;
        }
        if (eight) {
            std::memcpy(picture.get(), p.picture, size_t(expected));
        } else if (packed10ToV210(p.picture, int(packedLine), f.width, f.height, int(v210Line),
                       picture.get()) != int(v210Line * h)) {
            error = mismatch;
            return -1;
        }
        if (p.extSize) {
            packet->m_pExtLine1 = copyOf(p.lines, p.extSize);
            if (!packet->m_pExtLine1) {
                error = QStringLiteral("Error: Failed to allocate memory.");
                return -1;
            }
            packet->m_extLineSize1 = p.extSize;
            extendedLines = true;
        }
        packet->setBuffer(picture.release(), outSize);
        packet->m_pixelFormat = eight ? AV_PIX_FMT_UYVY422 : AV_PIX_FMT_YUV422P10;
        packet->m_pending = 0;
        packet->m_readerFlag = 0;
        return 1;
    }

    // Interlaced: one device frame per field, lines interleaved into one
    // picture, the first field on the even lines.
    const QString mismatch = QStringLiteral("Error: Picture file size mismatch.");
    // CEncoder::encodeVideo copies these two into the frame's interlaced_frame and
    // top_field_first.
    packet->m_dbTypeFlag = 1;
    packet->m_readerMark = 1;
    const int64_t line = eight ? w * 2 : packedLine;
    const uint64_t expected = uint64_t(f.kind == 1 ? h * line / 2 : w * h);
    const int64_t fieldLines = h / 2;
    const uint64_t firstSize = packet->m_indexEntry.aux_value;
    // The first test keeps the second field's size from wrapping below. The second keeps the row
    // copies inside the picture: kind 0 with 10-bit output at 1920x1080 needs 540 * 4800 = 2592000
    // bytes but expects 2073600, so it is refused.
    if (firstSize > packet->dataSize() || uint64_t(fieldLines * line) > expected) {
        error = mismatch;
        return -1;
    }
    std::vector<uint8_t> frame;
    try {
        // Zero filled because an odd height leaves the last row unwritten by either field.
        frame.assign(size_t(h * line), 0);
    } catch (const std::bad_alloc &) {
        error = QStringLiteral("Error: Failed to allocate memory");
        return -1;
    }
    const uint8_t *fields[2] = {packet->data(), packet->data() + firstSize};
    const uint64_t sizes[2] = {firstSize, packet->dataSize() - firstSize};
    // Held here until both fields have succeeded, so a bad second field leaves the packet's
    // extended lines as they were.
    CPacket::Bytes ext[2];
    uint64_t extSize[2] = {0, 0};
    for (int field = 0; field < 2; ++field) {
        Payload p;
        if (splitPayload(fields[field], sizes[field], expected, p, error, mismatch) < 0)
            return -1;
        // With 1080 lines, row 539 of field 1 lands on picture row 1079.
        for (int64_t y = 0; y < fieldLines; ++y)
            std::memcpy(frame.data() + size_t((2 * y + field) * line), p.picture + y * line,
                size_t(line));
        if (p.extSize) {
            ext[field] = copyOf(p.lines, p.extSize);
            if (!ext[field]) {
                error = QStringLiteral("Error: Failed to allocate memory for extended data.");
                return -1;
            }
            extSize[field] = p.extSize;
        }
    }
    uint64_t outSize = uint64_t(w * h * 2);
    CPacket::Bytes picture;
    if (eight) {
        // The packet takes over a malloc'd block, which the vector cannot give up, hence the copy.
        picture.reset(static_cast<uint8_t *>(std::malloc(size_t(outSize))));
        if (picture)
            std::memcpy(picture.get(), frame.data(), size_t(outSize));
    } else {
        outSize = uint64_t(v210Line * h);
        picture.reset(static_cast<uint8_t *>(std::malloc(size_t(outSize))));
        if (picture && packed10ToV210(frame.data(), int(line), f.width, f.height, int(v210Line),
                           picture.get()) != int(outSize)) {
            error = mismatch;
            return -1;
        }
    }
    if (!picture) {
        error = QStringLiteral("Error: Failed to allocate memory for encoded frame id %1").arg(n);
        return -1;
    }
    for (int field = 0; field < 2; ++field)
        if (extSize[field])
            extendedLines = true;
    // Both slots are assigned even when empty, so a field without extra lines clears what the
    // packet held before.
    packet->m_pExtLine1 = std::move(ext[0]);
    packet->m_extLineSize1 = extSize[0];
    packet->m_pExtLine2 = std::move(ext[1]);
    packet->m_extLineSize2 = extSize[1];
    packet->setBuffer(picture.release(), outSize);
    packet->m_pixelFormat = eight ? AV_PIX_FMT_UYVY422 : AV_PIX_FMT_YUV422P10;
    packet->m_pending = 0;
    packet->m_readerFlag = 0;
    return 1;
}
