// Packet-header bits: pass-count codewords, bit stuffing after 0xFF, tag
// trees and the bit writer's refusals.
#include <gtest/gtest.h>

#include <string>

#include "jp2k_internal.h"

namespace jp2k_bits_test_unit {

namespace {

// Bits of a written stream as text, byte by byte ("01101..." per byte).
std::string bitsOf(jp2k_stream *s)
{
    std::string t;
    for (size_t i = 0; i < jp2k_stream_position(s); ++i)
        for (int b = 7; b >= 0; --b)
            t += char('0' + ((s->base[i] >> b) & 1));
    return t;
}

// Bytes of a bit string as packet headers carry them: a byte after 0xFF
// starts with a 0 bit; the last byte is padded with 0 bits.
std::string stuffed(const std::string &bits)
{
    std::string out, byte;
    bool afterFF = false;
    for (char b : bits) {
        if (byte.empty() && afterFF)
            byte = "0";
        byte += b;
        if (byte.size() == 8) {
            afterFF = byte == "11111111";
            out += byte;
            byte.clear();
        }
    }
    if (!byte.empty() || afterFF) {
        if (byte.empty())
            byte = "0";
        byte.resize(8, '0');
        out += byte;
    }
    return out;
}

struct StreamPtr {
    jp2k_stream *s;
    explicit StreamPtr(size_t n) : s(jp2k_create_stream(n, 1)) {}
    ~StreamPtr() { jp2k_release_stream(s); }
};

struct PassCase {
    int passes;
    const char *codeword;
};

} // namespace

class Jp2kPassCount : public testing::TestWithParam<PassCase> {};

TEST_P(Jp2kPassCount, WritesAndReadsTheCodeword)
{
    const PassCase &c = GetParam();
    StreamPtr w(16);
    ASSERT_EQ(jp2k_write_pass_nr(w.s, c.passes), 0);
    ASSERT_EQ(jp2k_stream_align(w.s), 0);
    EXPECT_EQ(bitsOf(w.s), stuffed(c.codeword));

    jp2k_stream *r = jp2k_open_stream(w.s->base, 0, 0);
    jp2k_stream_set_limit(r, jp2k_stream_position(w.s));
    EXPECT_EQ(jp2k_read_pass_nr(r), c.passes);
    jp2k_release_stream(r);
}

INSTANTIATE_TEST_SUITE_P(Table, Jp2kPassCount,
                         testing::Values(PassCase{1, "0"}, PassCase{2, "10"}, PassCase{5, "1110"},
                                         PassCase{6, "111100000"}, PassCase{36, "111111110"},
                                         PassCase{37, "1111111110000000"},
                                         PassCase{164, "1111111111111111"}),
                         [](const testing::TestParamInfo<PassCase> &i) {
                             return "passes_" + std::to_string(i.param.passes);
                         });

TEST(Jp2kBits, PassCountAboveLimitIsRefused)
{
    StreamPtr w(16);
    testing::internal::CaptureStderr();
    EXPECT_EQ(jp2k_write_pass_nr(w.s, 165), JP2K_EINVAL);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "JP2K::Error::jp2k_write_pass_nr()::Found codeblock with too many passes (165). Data is "
              "corrupted.\n");
    EXPECT_EQ(jp2k_write_pass_nr(w.s, 0), 0);
    EXPECT_EQ(jp2k_stream_position(w.s), 0u);
}

TEST(Jp2kBits, ByteAfter0xFFCarriesSevenBits)
{
    // Eight 1 bits fill 0xFF; the next byte takes seven bits under a 0 top bit.
    StreamPtr w(16);
    ASSERT_EQ(jp2k_stream_writebits(w.s, 0xFF, 8), 0);
    ASSERT_EQ(jp2k_stream_writebits(w.s, 0x7F, 7), 0);
    ASSERT_EQ(jp2k_stream_writebits(w.s, 1, 1), 0);
    ASSERT_EQ(jp2k_stream_align(w.s), 0);
    ASSERT_EQ(jp2k_stream_position(w.s), 3u);
    EXPECT_EQ(w.s->base[0], 0xFF);
    EXPECT_EQ(w.s->base[1], 0x7F);
    EXPECT_EQ(w.s->base[2], 0x80);

    jp2k_stream *r = jp2k_open_stream(w.s->base, 0, 0);
    jp2k_stream_set_limit(r, 3);
    EXPECT_EQ(jp2k_stream_readbits(r, 8), 0xFF);
    EXPECT_EQ(jp2k_stream_readbits(r, 7), 0x7F);
    EXPECT_EQ(jp2k_stream_readbit(r), 1);
    jp2k_release_stream(r);
}

TEST(Jp2kBits, HeaderEndingOn0xFFGetsOneMoreByte)
{
    StreamPtr w(16);
    ASSERT_EQ(jp2k_stream_writebits(w.s, 0xFF, 8), 0);
    ASSERT_EQ(jp2k_stream_align(w.s), 0);
    ASSERT_EQ(jp2k_stream_position(w.s), 2u);
    EXPECT_EQ(w.s->base[1], 0x00);

    // Reading steps over the stuffed byte when it aligns.
    jp2k_stream *r = jp2k_open_stream(w.s->base, 0, 0);
    jp2k_stream_set_limit(r, 2);
    EXPECT_EQ(jp2k_stream_readbits(r, 8), 0xFF);
    EXPECT_EQ(jp2k_stream_align(r), 0);
    EXPECT_EQ(jp2k_stream_position(r), 2u);
    EXPECT_EQ(jp2k_stream_readbit(r), -1) << "reads stop at the limit";
    jp2k_release_stream(r);
}

TEST(Jp2kBits, WriterRefusals)
{
    StreamPtr w(1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(jp2k_stream_writebits(w.s, 0, 33), -1);
    ASSERT_EQ(jp2k_stream_writebits(w.s, 1, 1), 0);
    const uint8_t b = 0;
    EXPECT_EQ(jp2k_stream_append_bytes(w.s, &b, 1), -1);
    ASSERT_EQ(jp2k_stream_writebits(w.s, 0, 7), 0);
    EXPECT_EQ(jp2k_stream_writebits(w.s, 0, 9), -1) << "the one-byte stream is full";
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "JP2K::Error::jp2k_stream_writebits()::Can't write more than 32 bits at the same time.\n"
              "JP2K::Error::jp2k_stream_append_bytes()::Tried to append byte-aligned data to non "
              "byte-aligned stream.\n"
              "JP2K::Error::jp2k_stream_writebits()::Can't write bit to stream.\n");
}

TEST(Jp2kBits, StreamRefusals)
{
    testing::internal::CaptureStderr();
    uint8_t d[4] = {};
    EXPECT_EQ(jp2k_open_stream(d, -1, 0), nullptr);
    EXPECT_EQ(jp2k_open_stream(d, 0, 1), nullptr);
    EXPECT_EQ(jp2k_create_stream(16, 0), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "JP2K::Error::jp2k_open_stream()::Invalid offset (-1)\n"
              "JP2K::Error::jp2k_open_stream()::Only read-only streams are supported.\n"
              "JP2K::Error::jp2k_create_stream()::Only write-only streams are supported.\n");
}

TEST(Jp2kTagTree, EncodesTwoLeavesAndDecodesThemBack)
{
    // Leaves 1 and 3 under a root of 1: leaf 0 gives 0 1 (root) 1 (leaf);
    // leaf 1 gives 0 0 1 (the root is known already).
    jp2k_tagtree *t = jp2k_tagtree_create(2, 1);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->nodeCount, 3);
    jp2k_tagtree_setvalue(t, 0, 1);
    jp2k_tagtree_setvalue(t, 1, 3);
    StreamPtr w(8);
    ASSERT_EQ(jp2k_tagtree_encode(w.s, t, 0, 2), 0);
    ASSERT_EQ(jp2k_tagtree_encode(w.s, t, 1, 4), 0);
    ASSERT_EQ(jp2k_stream_align(w.s), 0);
    EXPECT_EQ(bitsOf(w.s), "01100100");

    jp2k_tagtree_reset(t);
    jp2k_stream *r = jp2k_open_stream(w.s->base, 0, 0);
    jp2k_stream_set_limit(r, 1);
    EXPECT_EQ(jp2k_tagtree_decode(r, t, 0, 1), 0);
    EXPECT_EQ(jp2k_tagtree_decode(r, t, 0, 2), 1);
    EXPECT_EQ(t->nodes[0].value, 1);
    int th = 1;
    while (jp2k_tagtree_decode(r, t, 1, th) == 0)
        ++th;
    EXPECT_EQ(t->nodes[1].value, 3);
    jp2k_release_stream(r);
    jp2k_tagtree_release(t);
}

TEST(Jp2kTagTree, InclusionOfOneLayer)
{
    // Inclusion tree of a 3 x 2 precinct, threshold 1: included blocks cost
    // one bit each below a known parent, excluded ones a 0.
    jp2k_tagtree *t = jp2k_tagtree_create(3, 2);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->nodeCount, 6 + 2 + 1);
    jp2k_tagtree_setvalue(t, 0, 0);
    jp2k_tagtree_setvalue(t, 4, 0);
    StreamPtr w(8);
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(jp2k_tagtree_encode(w.s, t, i, 1), 0);
    ASSERT_EQ(jp2k_stream_align(w.s), 0);
    // leaf0: root 1, level-1 node 1, leaf 1; leaf1: 0; leaf2: level-1 node 0;
    // leaf3: 0; leaf4: 1; leaf5: its parent was sent as 0 already: nothing.
    EXPECT_EQ(bitsOf(w.s), "11100010");
    jp2k_tagtree_release(t);
}

} // namespace jp2k_bits_test_unit
