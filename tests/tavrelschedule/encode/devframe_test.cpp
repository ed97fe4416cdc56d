// Device frames of Z4 units to UYVY and v210 pictures, built byte by byte
// from the frame layout: header length at 32, payload length at 38, second
// payload flag at 20 and its length at 44, all big-endian.

#include "encode/devframe.h"
#include "packet/packet.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <cstring>
#include <vector>

namespace devframe_test_unit {

namespace {

// Writes in place without growing the vector, so b must already hold at least at + 4 bytes.
void put32(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v >> 24);
    b[at + 1] = uint8_t(v >> 16);
    b[at + 2] = uint8_t(v >> 8);
    b[at + 3] = uint8_t(v);
}

// A negative claimedLength writes the real payload size; any other value goes into the header as
// given, so a test can make the header disagree with the bytes that follow. headerLength must be
// at least 42, as the payload length fills bytes 38 to 41.
std::vector<uint8_t> deviceFrame(const std::vector<uint8_t> &payload, uint32_t headerLength = 64,
    int64_t claimedLength = -1)
{
    std::vector<uint8_t> f(headerLength, 0);
    put32(f, 32, headerLength);
    put32(f, 38, claimedLength < 0 ? uint32_t(payload.size()) : uint32_t(claimedLength));
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// 10-bit packed 4:2:2: components Cb Y Cr Y ..., four 10-bit values in
// five bytes, most significant first.
std::vector<uint8_t> packedLine(int width, uint16_t cb, uint16_t y, uint16_t cr)
{
    // Each pixel pair adds four components, so the groups of four below are always full: 1920
    // pixels give 3840 components, 960 groups and 4800 bytes.
    std::vector<uint16_t> c;
    for (int i = 0; i < width / 2; ++i)
        c.insert(c.end(), {cb, y, cr, y});
    std::vector<uint8_t> out;
    for (size_t i = 0; i < c.size(); i += 4) {
        // Four components fill the low 40 bits of v, the first one highest. 512, 64, 448, 64 come
        // out as 80 04 07 00 40 in hex.
        uint64_t v = 0;
        for (int k = 0; k < 4; ++k)
            v = v << 10 | c[i + size_t(k)];
        for (int k = 4; k >= 0; --k)
            out.push_back(uint8_t(v >> (8 * k)));
    }
    return out;
}

uint32_t le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Changes only the length field of its own copy; the header keeps its real size.
std::vector<uint8_t> withHeaderLength(std::vector<uint8_t> f, uint32_t length)
{
    put32(f, 32, length);
    return f;
}

} // namespace

TEST(DeviceFrame, TenBitLinesBecomeV210LinesWithExtendedLinesKept)
{
    // The second pass puts two whole lines of 4800 bytes in front of the picture, which must end
    // up in the packet's extended lines and not in the picture.
    for (size_t extra : {size_t(0), size_t(2 * 4800)}) {
        std::vector<uint8_t> payload(extra, 0xEE);
        for (int y = 0; y < 1080; ++y) {
            // The modulo keeps luma between 64 and 863, within 10 bits, while neighbouring lines
            // still differ.
            const auto l = packedLine(1920, 512, uint16_t(64 + y % 800), 448);
            ASSERT_EQ(l.size(), 4800u);
            payload.insert(payload.end(), l.begin(), l.end());
        }
        CPacket p;
        const auto f = deviceFrame(payload);
        ASSERT_TRUE(p.copyBuffer(f.data(), f.size()));
        bool ext = false;
        QString error;
        DeviceFrameFormat fmt{1, 10, 1920, 1080, false};
        ASSERT_EQ(convertDeviceFrame(fmt, &p, ext, error), 1) << error.toStdString();
        // v210 packs 6 pixels into 16 bytes, so a line of 1920 takes 5120.
        EXPECT_EQ(p.dataSize(), 1080u * 5120u);
        EXPECT_EQ(p.m_pixelFormat, AV_PIX_FMT_YUV422P10);
        EXPECT_EQ(p.m_pending, 0);
        EXPECT_EQ(p.m_readerFlag, 0);
        EXPECT_EQ(ext, extra != 0);
        EXPECT_EQ(p.m_extLineSize1, extra);
        if (extra) {
            EXPECT_EQ(p.m_pExtLine1.get()[extra - 1], 0xEE);
        }
        // First v210 word of line 7: Cb, Y0, Cr in bits 0, 10, 20.
        const uint32_t w = le32(p.data() + 7 * 5120);
        EXPECT_EQ(w & 0x3FF, 512u);
        EXPECT_EQ(w >> 10 & 0x3FF, uint32_t(64 + 7));
        EXPECT_EQ(w >> 20 & 0x3FF, 448u);
    }
}

TEST(DeviceFrame, InterlacedEightBitFirstFieldOnEvenLines)
{
    const int w = 8, h = 4, line = w * 2;
    // Each field is a complete device frame with its own header, and its lines are filled with
    // base, base + 1.
    auto field = [&](uint8_t base, size_t ext) {
        std::vector<uint8_t> payload(ext, 0x11);
        for (int y = 0; y < h / 2; ++y)
            payload.insert(payload.end(), size_t(line), uint8_t(base + y));
        return deviceFrame(payload);
    };
    const auto first = field(10, 0), second = field(20, 3);
    std::vector<uint8_t> data = first;
    data.insert(data.end(), second.begin(), second.end());
    CPacket p;
    ASSERT_TRUE(p.copyBuffer(data.data(), data.size()));
    // Tells the converter where the second field's header starts: 64 + 32 = 96 bytes in.
    p.m_indexEntry.aux_value = uint32_t(first.size());
    bool ext = false;
    QString error;
    ASSERT_EQ(convertDeviceFrame({0, 8, w, h, true}, &p, ext, error), 1) << error.toStdString();
    ASSERT_EQ(p.dataSize(), uint64_t(w * h * 2));
    const uint8_t expected[h] = {10, 20, 11, 21};
    for (int y = 0; y < h; ++y)
        EXPECT_EQ(p.data()[y * line + 5], expected[y]) << "line " << y;
    EXPECT_EQ(p.m_pixelFormat, AV_PIX_FMT_UYVY422);
    EXPECT_EQ(p.m_dbTypeFlag, 1);
    EXPECT_EQ(p.m_readerMark, 1);
    EXPECT_EQ(p.m_extLineSize1, 0u);
    // Extended data is counted in bytes for each field, so 3 need not make a whole line, and one
    // field having some is enough to set ext.
    EXPECT_EQ(p.m_extLineSize2, 3u);
    EXPECT_TRUE(ext);
}

TEST(DeviceFrame, KindTwoPassesUnchanged)
{
    const auto f = deviceFrame(std::vector<uint8_t>(40, 7));
    CPacket p;
    ASSERT_TRUE(p.copyBuffer(f.data(), f.size()));
    bool ext = false;
    QString error;
    // The 40-byte payload is less than the 64 bytes of an 8 x 4 UYVY picture, so this kind must
    // not be measured against the picture size.
    EXPECT_EQ(convertDeviceFrame({2, 8, 8, 4, false}, &p, ext, error), 2);
    EXPECT_EQ(p.dataSize(), f.size());
    EXPECT_EQ(p.m_pending, 1);
    EXPECT_EQ(p.m_readerFlag, 1);
}

TEST(DeviceFrame, LengthsBeyondTheDataFail)
{
    const std::vector<uint8_t> picture(64, 1); // 8 x 4 UYVY
    // Each case upsets one length, and the expected text shows which check caught it. In the last
    // one the first field's 96 bytes are the whole packet, leaving nothing for the second.
    struct Case {
        const char *name;
        std::vector<uint8_t> frame;
        bool interlaced;
        uint32_t firstField;
        const char *text;
    } cases[] = {
        {"payload past the end", deviceFrame(picture, 64, 65), false, 0, "Error: Frame size mismatch."},
        {"header past the end", withHeaderLength(deviceFrame(picture), 1000), false, 0,
            "Error: Frame size mismatch."},
        {"payload length 0", deviceFrame(picture, 64, 0), false, 0, "Error: Video frame NULL."},
        {"header cut short", std::vector<uint8_t>(20, 0), false, 0, "Error: Video frame NULL."},
        {"payload shorter than the picture", deviceFrame(std::vector<uint8_t>(63, 1)), false, 0,
            "Error: Frame size mismatch."},
        {"first field past the end", deviceFrame(std::vector<uint8_t>(32, 1)), true, 100000,
            "Error: Picture file size mismatch."},
        {"second field missing", deviceFrame(std::vector<uint8_t>(32, 1)), true, 96,
            "Error: Video frame NULL."},
    };
    for (Case &c : cases) {
        CPacket p;
        ASSERT_TRUE(p.copyBuffer(c.frame.data(), c.frame.size()));
        p.m_indexEntry.aux_value = c.firstField;
        bool ext = false;
        QString error;
        EXPECT_EQ(convertDeviceFrame({0, 8, 8, 4, c.interlaced}, &p, ext, error), -1) << c.name;
        EXPECT_EQ(error, QString::fromLatin1(c.text)) << c.name;
        EXPECT_EQ(p.dataSize(), c.frame.size()) << c.name << ": the packet stays as it was";
    }
}

TEST(DeviceFrame, SecondPayloadCountsOnlyWhenFlagged)
{
    auto f = deviceFrame(std::vector<uint8_t>(130, 0), 64, 100);
    // Byte 20 stays 0, so the flag has to be read beyond its first byte.
    f[21] = 1;
    put32(f, 44, 30);
    DeviceFrameHeader h;
    ASSERT_TRUE(readDeviceFrameHeader(f.data(), f.size(), true, h));
    EXPECT_EQ(h.payloadLength, 100u + 30u);
    EXPECT_EQ(h.secondLength, 30u);
    // With false as the third argument the second payload is ignored, though its flag and length
    // are still set.
    ASSERT_TRUE(readDeviceFrameHeader(f.data(), f.size(), false, h));
    EXPECT_EQ(h.payloadLength, 100u);
    // Added to 100 in 32 bits this wraps to 84, which would fit the data, so the lengths must be
    // checked without wrapping.
    put32(f, 44, 0xFFFFFFF0u);
    EXPECT_FALSE(readDeviceFrameHeader(f.data(), f.size(), true, h)) << "second payload beyond";
}

} // namespace devframe_test_unit
