/*
 * Checks the search for MPEG-2 start codes and the parsing of sequence, GOP and picture headers,
 * using short byte strings with known fields. The parsers return 0, or -1 when the header is
 * missing or cut off. Sequence and picture headers also take fields from a following extension;
 * without one the sequence header still parses, while the picture header returns -1. Presets in
 * the results show which fields a call leaves alone.
 */
#include "clipdb/mpeg2headers.h"
#include "clipdb_testutil.h"

#include <gtest/gtest.h>

namespace mpeg2headers_test_unit {

using clipdbtest::hexGolden;

namespace
{

QByteArray hex(const char *h)
{
    return hexGolden(h);
}

const quint8 *data(const QByteArray &b)
{
    return reinterpret_cast<const quint8 *>(b.constData());
}

// Sequence header: 720x576, aspect 2, frame_rate_code 3, bit_rate_value
// 0x3A98 (15000), marker, vbv_buffer_size 112.
const char kSeq720[] = "000001b3 2d0240 23 0ea6 0 3 80";
// Sequence extension, id 1, profile_and_level 0x48, progressive 0, 4:2:0,
// bit_rate_extension low bits 1.
const char kSeqExt[] = "000001b5 14 82 00 02 0000";

} // namespace

TEST(Mpeg2Headers, StartCodeSearch)
{
    const struct {
        const char *bytes;
        quint8 mask, value;
        int want;
        quint8 code;
    } cases[] = {
        { "000001", 0, 0, -1, 0 }, // three bytes only
        { "00000201b3", 0, 0, -1, 0 }, // no 00 00 01
        { "ff000001b8", 0, 0, 1, 0xb8 }, // any code
        { "000001b3 000001b8", 0xff, 0xb8, 4, 0xb8 }, // exact code
        { "000001e0 000001c3", 0xf0, 0xc0, 4, 0xc3 }, // masked code
        { "aa 00 00 01", 0, 0, -1, 0 }, // prefix ends the buffer
        { "aa aa 00 00", 0, 0, -1, 0 },
        { "0000 0001 b5", 0, 0, 1, 0xb5 },
    };
    for (const auto &c : cases) {
        const QByteArray b = hex(c.bytes);
        quint8 code = 0;
        // The result is the offset of the 00 00 01 prefix. A code matches when code & mask equals
        // value: 0xe0 & 0xf0 is 0xe0 and is passed over, 0xc3 & 0xf0 is 0xc0 and is taken.
        EXPECT_EQ(mpeg2_find_start_code(data(b), int(b.size()), c.mask, c.value, &code), c.want) << c.bytes;
        EXPECT_EQ(code, c.code) << c.bytes;
    }
    EXPECT_EQ(mpeg2_find_start_code(nullptr, 0, 0, 0), -1);
}

TEST(Mpeg2Headers, SequenceHeaderWithoutExtension)
{
    const QByteArray b = hex(kSeq720);
    Mpeg2SequenceHeader s;
    // Without an extension these two presets stay, whereas profile and level are set to 0.
    s.progressive_sequence = 7;
    s.chroma_format = 9;
    ASSERT_EQ(mpeg2_parse_sequence_header(data(b), int(b.size()), &s), 0);
    EXPECT_EQ(s.horizontal_size_value, 720);
    EXPECT_EQ(s.vertical_size_value, 576);
    EXPECT_EQ(s.aspect_ratio_information, 2);
    EXPECT_EQ(s.frame_rate_code, 3);
    EXPECT_EQ(s.bit_rate, 15000 * 400);
    EXPECT_EQ(s.vbv_buffer_size_value, 112);
    EXPECT_EQ(s.profile, 0);
    EXPECT_EQ(s.level, 0);
    EXPECT_EQ(s.progressive_sequence, 7);
    EXPECT_EQ(s.chroma_format, 9);
}

TEST(Mpeg2Headers, SequenceHeaderWithExtension)
{
    const QByteArray b = hex("00 ff") + hex(kSeq720) + hex(kSeqExt);
    Mpeg2SequenceHeader s;
    ASSERT_EQ(mpeg2_parse_sequence_header(data(b), int(b.size()), &s), 0);
    EXPECT_EQ(s.profile, 4);
    EXPECT_EQ(s.level, 8);
    EXPECT_EQ(s.progressive_sequence, 0);
    EXPECT_EQ(s.chroma_format, 1);
    // The extension's 1 lands above the 18 bits of the header value: 262144 + 15000 = 277144
    // units, or 110857600 bit/s.
    EXPECT_EQ(s.bit_rate, ((1 << 18) | 15000) * 400);
}

TEST(Mpeg2Headers, LargestBitRateDoesNotOverflow)
{
    // bit_rate_value 0x3FFFF and bit_rate_extension low bits 0x7F: 25 bits
    // of 400 bit/s units, more than 32 bits hold; the value wraps.
    const QByteArray b = hex("000001b3 2d0240 23 ff ff e3 80") + hex("000001b5 14 82 00 fe 0000");
    Mpeg2SequenceHeader s;
    ASSERT_EQ(mpeg2_parse_sequence_header(data(b), int(b.size()), &s), 0);
    // 33554431 * 400 is 13421772400, which modulo 2^32 is 536870512. The unsigned product keeps
    // the wrap defined, where a signed one would not be.
    EXPECT_EQ(s.bit_rate, qint32(quint32(0x1FFFFFF) * 400u));
    EXPECT_EQ(s.profile, 4);
}

TEST(Mpeg2Headers, CutOffHeadersAreNotRead)
{
    const QByteArray seq = hex(kSeq720);
    Mpeg2SequenceHeader s;
    EXPECT_EQ(mpeg2_parse_sequence_header(data(seq), int(seq.size()) - 1, &s), -1);
    // An extension whose start code is split by the buffer end is absent.
    const QByteArray withExt = seq + hex(kSeqExt);
    // Length 17 covers the 12-byte sequence header, the extension's start code and one byte after
    // it; the parse succeeds as if there were no extension.
    ASSERT_EQ(mpeg2_parse_sequence_header(data(withExt), int(seq.size()) + 5, &s), 0);
    EXPECT_EQ(s.profile, 0);
    EXPECT_EQ(s.bit_rate, 15000 * 400);

    const QByteArray gop = hex("000001b8 0422 0600");
    Mpeg2GopHeader g;
    EXPECT_EQ(mpeg2_parse_gop_header(data(gop), 7, &g), -1);
    const QByteArray pic = hex("00000100 0010 ffff 000001b5 8f ff 03");
    Mpeg2PictureHeader p;
    EXPECT_EQ(mpeg2_parse_picture_header(data(pic), 5, &p), -1);
    // The missing last byte holds picture_structure in its low two bits, so the picture header
    // itself is complete but its extension is not.
    EXPECT_EQ(mpeg2_parse_picture_header(data(pic), int(pic.size()) - 1, &p), -1);
}

TEST(Mpeg2Headers, GopHeader)
{
    // drop 0, 01:02:03 picture 4, closed GOP.
    // 0 00001 00 | 0010 1 000 | 011 00010 | 0 1 0 00000
    const QByteArray b = hex("000001b8 04 28 62 40");
    Mpeg2GopHeader g;
    // The minutes join the last two bits of the first byte after the start code (00) with the
    // first four of the next (0010), giving 2; the bit after them is a marker and belongs to no
    // field.
    ASSERT_EQ(mpeg2_parse_gop_header(data(b), int(b.size()), &g), 0);
    EXPECT_EQ(g.drop_frame_flag, 0);
    EXPECT_EQ(g.time_code_hours, 1);
    EXPECT_EQ(g.time_code_minutes, 2);
    EXPECT_EQ(g.time_code_seconds, 3);
    EXPECT_EQ(g.time_code_pictures, 4);
    EXPECT_EQ(g.closed_gop, 1);

    // drop frame, 23:59:59 picture 29, open GOP.
    // 1 10111 11 | 1011 1 111 | 011 01110 | 1 0 0 00000
    const QByteArray d = hex("000001b8 df bf 6e 80");
    ASSERT_EQ(mpeg2_parse_gop_header(data(d), int(d.size()), &g), 0);
    EXPECT_EQ(g.drop_frame_flag, 1);
    EXPECT_EQ(g.time_code_hours, 23);
    EXPECT_EQ(g.time_code_minutes, 59);
    EXPECT_EQ(g.time_code_seconds, 59);
    EXPECT_EQ(g.time_code_pictures, 29);
    EXPECT_EQ(g.closed_gop, 0);
}

TEST(Mpeg2Headers, PictureHeaders)
{
    const struct {
        const char *bytes;
        int result, temporal, type, structure;
    } cases[] = {
        // temporal_reference 2, I picture, picture coding extension (id 8) with structure 3.
        { "00000100 00 88 ffff 000001b5 8f ff 83", 0, 2, 1, 3 },
        // temporal_reference 0x3ff, B picture, top field.
        { "00000100 ff d8 ffff 000001b5 8f ff 01", 0, 0x3ff, 3, 1 },
        // P picture; extension with an identifier below 8 leaves structure 0.
        { "00000100 00 50 ffff 000001b5 2f ff 02", 0, 1, 2, 0 },
        // MPEG-1: no extension after the picture header.
        { "00000100 00 50 ffff 000001b3", -1, 1, 2, 0 },
        { "000001b3 00", -1, -5, -5, -5 },
    };
    for (const auto &c : cases) {
        const QByteArray b = hex(c.bytes);
        Mpeg2PictureHeader p;
        // -5 cannot come from the bit fields, so it marks a field that was not written. With no
        // picture header all three stay -5; with a header but no extension the call also returns
        // -1, yet has set the first two and cleared picture_structure.
        p.temporal_reference = p.picture_coding_type = p.picture_structure = -5;
        EXPECT_EQ(mpeg2_parse_picture_header(data(b), int(b.size()), &p), c.result) << c.bytes;
        EXPECT_EQ(p.temporal_reference, c.temporal) << c.bytes;
        EXPECT_EQ(p.picture_coding_type, c.type) << c.bytes;
        EXPECT_EQ(p.picture_structure, c.structure) << c.bytes;
    }
}

TEST(Mpeg2Headers, NextPictureSequenceOrGop)
{
    const struct {
        const char *bytes;
        int want;
        quint8 code;
    } cases[] = {
        { "000001b5 1234 000001b2 5678 000001b8 0000", 12, 0xb8 },
        { "ff 000001b3", 1, 0xb3 },
        { "000001b5 000001 00", 4, 0x00 },
        { "000001b5 000001b2", -1, 0 },
        { "000001", -1, 0 },
    };
    for (const auto &c : cases) {
        const QByteArray b = hex(c.bytes);
        quint8 code = 0;
        // Extension (b5) and b2 codes are passed over, while sequence (b3), GOP (b8) and picture
        // (00) codes are accepted. In the first string two units of 6 bytes are skipped, hence
        // offset 12.
        EXPECT_EQ(mpeg2_find_sequence_or_gop(data(b), int(b.size()), &code), c.want) << c.bytes;
        // A found picture code 0 equals the preset, so only the return value tells it from no
        // match.
        EXPECT_EQ(code, c.code) << c.bytes;
    }
}

} // namespace mpeg2headers_test_unit
