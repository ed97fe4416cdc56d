// Device value conversions: BCD timecodes, shuttle speeds, the standard and
// value-name tables, and v210 <-> packed 10-bit lines.

#include "devices/devlink.h"
#include "devices/devvalues.h"

#include <gtest/gtest.h>

#include <iterator>
#include <utility>
#include <vector>

namespace devvalues_test_unit {

namespace {

TEST(DevValues, TimecodeToBcd)
{
    quint8 b[4];
    devctl_timecode_to_bcd(QStringLiteral("23:59:59:29"), false, b);
    EXPECT_EQ(std::vector<int>(b, b + 4), (std::vector<int> { 0x29, 0x59, 0x59, 0x23 }));
    devctl_timecode_to_bcd(QStringLiteral("10:00:00:00.2"), true, b);
    EXPECT_EQ(std::vector<int>(b, b + 4), (std::vector<int> { 0x00, 0x00, 0x00, 0x90 }));
    devctl_timecode_to_bcd(QStringLiteral("10:00:00:00.2"), false, b);
    EXPECT_EQ(std::vector<int>(b, b + 4), (std::vector<int> { 0x00, 0x80, 0x00, 0x10 }));
    // Short input reads missing digits as zero and stays inside the text.
    devctl_timecode_to_bcd(QString(), false, b);
    EXPECT_EQ(b[2], 0x00);

    quint8 two[2];
    devctl_to_bcd4(1234, two);
    EXPECT_EQ(two[0], 0x12);
    EXPECT_EQ(two[1], 0x34);
}

TEST(DevValues, TimecodeTextWithoutLink)
{
    const quint8 bytes[4] = { 0x44, 0x03, 0x02, 0x01 };
    EXPECT_EQ(devctl_timecode_text(nullptr, bytes), QStringLiteral("  01:02:03;04 F1    "));
    const quint8 field2[4] = { 0x10, 0x85, 0x00, 0x00 };
    EXPECT_EQ(devctl_timecode_text(nullptr, field2), QStringLiteral("  00:00:05.10 F2    "));
}

TEST(DevValues, TimecodeTextFollowsTheLink)
{
    DeviceLink link;
    const quint8 bytes[4] = { 0x24, 0x59, 0x59, 0x93 };
    EXPECT_EQ(devctl_timecode_text(&link, bytes), QStringLiteral("  13:59:59.24 F1    "));
    // Units with bit 0 of the first device-type byte carry the field in the
    // hours byte.
    link.deviceType = 0x0100;
    EXPECT_EQ(devctl_timecode_text(&link, bytes), QStringLiteral("  13:59:59.24 F2    "));
    link.errorFlags[5] = 1;
    EXPECT_EQ(devctl_timecode_text(&link, bytes), QStringLiteral("00:00:00:00"));
}

TEST(DevValues, ShuttleSpeed)
{
    EXPECT_EQ(devctl_shuttle_speed(299), 0x3F);
    EXPECT_EQ(devctl_shuttle_speed(300), 0x40);
    EXPECT_EQ(devctl_shuttle_speed(101), 0);
    EXPECT_EQ(devctl_shuttle_speed(99), 0);
    EXPECT_EQ(devctl_shuttle_speed(500), 0x4A);
    EXPECT_EQ(devctl_shuttle_speed(700), 0x56);
    EXPECT_EQ(devctl_shuttle_speed(900), 0x60);
    EXPECT_EQ(devctl_shuttle_speed(200), 54); // 32 x (log10(0.5) + 2) = 54.37
}

// The recording lists of the Z4 units: positions 0-16 are their own codes,
// then "720 50p" and the four 2K standards; both ways.
TEST(DevValues, Z4RecordStandardsMapBothWays)
{
    const std::pair<int, const char *> positions[] = { { 0, "PAL" }, { 16, "576 25p" }, { 21, "720 50p" },
        { 32, "2K 23.98p" }, { 33, "2K 24p" }, { 34, "2K 47.95i" }, { 35, "2K 48i" } };
    for (int i = 0; i <= 16; ++i) {
        EXPECT_EQ(z4RecordStandardIndex(i), i);
        EXPECT_EQ(z4RecordStandardCode(i), i);
    }
    for (int k = 2; k < int(std::size(positions)); ++k) {
        const int index = 15 + k;
        EXPECT_EQ(z4RecordStandardIndex(positions[k].first), index) << positions[k].second;
        EXPECT_EQ(z4RecordStandardCode(index), positions[k].first) << positions[k].second;
    }
    for (const auto &p : positions)
        EXPECT_STREQ(videoStandardName(p.first), p.second);
    for (int code : { -1, 17, 18, 20, 22, 31, 36, 62, 255 })
        EXPECT_EQ(z4RecordStandardIndex(code), -1) << code;
    for (int index : { -1, kZ4RecordStandardCount, 35 })
        EXPECT_EQ(z4RecordStandardCode(index), -1) << index;
}

TEST(DevValues, StandardAndNameTables)
{
    EXPECT_EQ(videoStandardShortName(14), nullptr);
    EXPECT_STREQ(videoStandardShortName(21), "720 50p");
    EXPECT_STREQ(videoStandardShortName(13), "1080 48i");
    EXPECT_STREQ(videoStandardName(62), "4K 48p");
    EXPECT_EQ(videoStandardName(63), nullptr);
    EXPECT_EQ(videoStandardIndex(QStringLiteral("2K 24p")), 33);
    EXPECT_EQ(videoStandardIndex(QStringLiteral("ERROR")), -1);
    EXPECT_FALSE(videoStandardIsDigital(1));
    EXPECT_TRUE(videoStandardIsDigital(2));
    for (int i : { 0, 1, 14, 15, 16, 17, 18, 19, 30, 31, 36 })
        EXPECT_FALSE(videoStandardIsHd(i)) << i;
    for (int i : { 2, 8, 20, 32, 37, 38, 62 })
        EXPECT_TRUE(videoStandardIsHd(i)) << i;
    EXPECT_STREQ(aspectModeName(20), "PRE_SIDEBARRED_SIDEBAR");
    EXPECT_EQ(aspectModeName(21), nullptr);
    EXPECT_STREQ(outputTypeName(2), "YPbPr");
    EXPECT_EQ(outputTypeName(-1), nullptr);
    EXPECT_STREQ(scanTypeName(1), "Interlaced");
    EXPECT_EQ(scanTypeName(2), nullptr);
}

// One v210 group with known components (0x001 .. 0x00c) packed by hand.
TEST(DevValues, V210GroupPacksMostSignificantBitFirst)
{
    quint8 v210[16];
    for (int w = 0; w < 4; ++w) {
        const quint32 word = quint32(3 * w + 1) | quint32(3 * w + 2) << 10 | quint32(3 * w + 3) << 20;
        for (int b = 0; b < 4; ++b)
            v210[4 * w + b] = quint8(word >> (8 * b));
    }
    quint8 packed[15] = {};
    EXPECT_EQ(v210ToPacked10(v210, 16, 6, 1, 15, packed), 15);
    // 0000000001 0000000010 0000000011 0000000100 ... as a bit string.
    const quint8 expected[15] = { 0x00, 0x40, 0x20, 0x0C, 0x04, 0x01, 0x40, 0x60, 0x1C, 0x08, 0x02, 0x40, 0xA0,
        0x2C, 0x0C };
    EXPECT_EQ(std::vector<quint8>(packed, packed + 15), std::vector<quint8>(expected, expected + 15));
    quint8 back[16] = {};
    EXPECT_EQ(packed10ToV210(packed, 15, 6, 1, 16, back), 16);
    EXPECT_EQ(std::vector<quint8>(back, back + 16), std::vector<quint8>(v210, v210 + 16));
}

std::vector<quint8> v210Line(int width, int stride, int seed)
{
    std::vector<quint8> line(size_t(stride), 0);
    const int groups = (width + 5) / 6;
    for (int g = 0; g < groups && g * 16 + 16 <= stride; ++g) {
        for (int w = 0; w < 4; ++w) {
            quint32 word = 0;
            for (int c = 0; c < 3; ++c)
                word |= quint32((g * 12 + w * 3 + c + seed) * 37 % 1024) << (10 * c);
            for (int b = 0; b < 4; ++b)
                line[size_t(g * 16 + 4 * w + b)] = quint8(word >> (8 * b));
        }
    }
    return line;
}

TEST(DevValues, LinesOf1920And1280And724Pixels)
{
    // 1920: 320 full groups, 4800 bytes.
    {
        const std::vector<quint8> src = v210Line(1920, 5120, 1);
        std::vector<quint8> packed(4800 * 2);
        std::vector<quint8> src2(src);
        src2.insert(src2.end(), src.begin(), src.end());
        EXPECT_EQ(v210ToPacked10(src2.data(), 5120, 1920, 2, 4800, packed.data()), 9600);
        std::vector<quint8> back(5200 * 2, 0xEE);
        EXPECT_EQ(packed10ToV210(packed.data(), 4800, 1920, 2, 5200, back.data()), 10400);
        EXPECT_TRUE(std::equal(src.begin(), src.begin() + 5120, back.begin()));
        // Without a remainder the bytes after the full groups stay untouched.
        EXPECT_EQ(back[5199], 0xEE);
    }
    // 1280: 213 groups (3195 bytes) and a 5-byte remainder for the last 2
    // pixels when the destination stride is 3200.
    {
        const std::vector<quint8> src = v210Line(1280, 3456, 7);
        std::vector<quint8> packed(3200, 0xAA);
        EXPECT_EQ(v210ToPacked10(src.data(), 3456, 1280, 1, 3200, packed.data()), 3200);
        EXPECT_NE(packed[3199], 0xAA);
        std::vector<quint8> back(3456, 0xEE);
        EXPECT_EQ(packed10ToV210(packed.data(), 3200, 1280, 1, 3456, back.data()), 3456);
        // The first two pixels (four components, words 0 and the first
        // component of word 1) come back; the rest of the group is black.
        EXPECT_TRUE(std::equal(src.begin(), src.begin() + 213 * 16 + 4, back.begin()));
        const quint32 w1 = quint32(back[213 * 16 + 4]) | quint32(back[213 * 16 + 5]) << 8
            | quint32(back[213 * 16 + 6]) << 16 | quint32(back[213 * 16 + 7]) << 24;
        const quint32 s1 = quint32(src[213 * 16 + 4]) | quint32(src[213 * 16 + 5]) << 8;
        EXPECT_EQ(w1 & 0x3FF, s1 & 0x3FF);       // Y1 kept
        EXPECT_EQ((w1 >> 10) & 0x3FF, 512u);     // Cb1 black
        EXPECT_EQ((w1 >> 20) & 0x3FF, 64u);      // Y2 black
        EXPECT_EQ(back[3455], 0);                // the rest of the line zeroed
    }
    // 724 packed pixels: 120 groups and 10 bytes; the last v210 group holds 4
    // real pixels and 2 black ones.
    {
        const std::vector<quint8> src = v210Line(724, 2048, 3);
        std::vector<quint8> packed(1810);
        EXPECT_EQ(v210ToPacked10(src.data(), 2048, 724, 1, 1810, packed.data()), 1810);
        std::vector<quint8> back(2048, 0xEE);
        EXPECT_EQ(packed10ToV210(packed.data(), 1810, 724, 1, 2048, back.data()), 2048);
        EXPECT_TRUE(std::equal(src.begin(), src.begin() + 120 * 16 + 8, back.begin()));
        const quint8 *last = back.data() + 120 * 16;
        const quint32 w2 = quint32(last[8]) | quint32(last[9]) << 8 | quint32(last[10]) << 16
            | quint32(last[11]) << 24;
        const quint32 w3 = quint32(last[12]) | quint32(last[13]) << 8 | quint32(last[14]) << 16
            | quint32(last[15]) << 24;
        const quint32 s2 = quint32(src[120 * 16 + 8]) | quint32(src[120 * 16 + 9]) << 8
            | quint32(src[120 * 16 + 10]) << 16 | quint32(src[120 * 16 + 11]) << 24;
        EXPECT_EQ(w2 & 0xFFFFF, s2 & 0xFFFFF);    // Cr1 and Y3 real
        EXPECT_EQ(w2 >> 20 & 0x3FF, 512u);        // Cb2 black
        EXPECT_EQ(w3, 64u | 512u << 10 | 64u << 20);
        EXPECT_EQ(back[2047], 0);
    }
}

} // namespace

} // namespace devvalues_test_unit
