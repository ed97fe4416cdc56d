// Component trees, packet headers and the raw code-block table.
#include <gtest/gtest.h>

#include <string>

#include "jp2k_internal.h"
#include "jp2k_testutil.h"
#include "raw_frame.h"

namespace jp2k_packet_test_unit {

using namespace jp2ktest;

namespace {

// Fills in by hand the frame fields the component tree is built from, so no codestream has to be
// opened. Five levels give six resolutions: one per level plus the lowest.
jp2k_frame *treeFrame(int width, int height, int levels, int sampling)
{
    jp2k_frame *f = jp2k_frame_create();
    f->width = width;
    f->height = height;
    f->resolutions = levels + 1;
    f->codeBlockSize = 3;
    f->samplingFactor = sampling;
    return f;
}

} // namespace

TEST(Jp2kTree, LumaOf1920x1080WithFiveLevels)
{
    jp2k_frame *f = treeFrame(1920, 1080, 5, jp2k_HD_422);
    ASSERT_EQ(jp2k_init_cmpnt(f, 0), 0);
    jp2k_cmpnt &c = f->component[0];
    // The width of 1920 is halved 6 - r times: r = 5 gives 960 and r = 1 gives 60. Entry 0 is the
    // LL band, as wide as the bands of resolution 1, and is checked after the loop.
    const int low[6] = {60, 60, 120, 240, 480, 960};
    for (int r = 1; r < 6; ++r) {
        // Each resolution owns four entries. In widths, +0 is the horizontal low-pass and +1 the
        // high-pass size; they agree here because 1920 divides evenly by 32.
        EXPECT_EQ(c.widths[r * 4 + 0], low[r]) << r;
        EXPECT_EQ(c.widths[r * 4 + 1], low[r]) << r;
    }
    EXPECT_EQ(c.widths[0], 60);
    // In heights the vertical low-pass size is at +0 and the high-pass size at +2.
    EXPECT_EQ(c.heights[5 * 4 + 0], 540);
    EXPECT_EQ(c.heights[5 * 4 + 2], 540);
    // One packet per resolution.
    EXPECT_EQ(c.packetCount, 6);
    jp2k_band &hl = c.resolutionRecords[5].bands[0];
    EXPECT_EQ(hl.width, 960);
    EXPECT_EQ(hl.height, 540);
    // Blocks are 128 x 32 here and partial ones count: 960 / 128 = 7.5 gives 8, and 540 / 32 =
    // 16.9 gives 17.
    EXPECT_EQ(hl.precincts[0].blocksAcross, 8);
    EXPECT_EQ(hl.precincts[0].blocksDown, 17);
    EXPECT_EQ(c.resolutionRecords[0].bandCount, 1);
    EXPECT_EQ(c.resolutionRecords[0].bands[0].width, 60);
    // Each level rounds up: 1080, 540, 270, 135, 68, 34.
    EXPECT_EQ(c.resolutionRecords[0].bands[0].height, 34);

    // Chroma of a 4:2:2 frame is half as wide.
    ASSERT_EQ(jp2k_init_cmpnt(f, 1), 0);
    EXPECT_EQ(f->component[1].width, 960);
    EXPECT_EQ(f->component[1].resolutionRecords[5].bands[0].width, 480);
    jp2k_frame_close(f);
    jp2k_frame_destroy(f);
}

// Component 2 of a 4:4:4 frame has the full picture size, so the odd width and height reach the
// chroma tree unhalved.
TEST(Jp2kTree, OddSizesRoundLowPassUp)
{
    jp2k_frame *f = treeFrame(1281, 721, 2, jp2k_HD_444);
    ASSERT_EQ(jp2k_init_cmpnt(f, 2), 0);
    jp2k_cmpnt &c = f->component[2];
    // The low-pass half takes the odd sample: 1281 splits into 641 + 640, and 721 into 361 + 360.
    EXPECT_EQ(c.widths[2 * 4 + 0], 641);
    EXPECT_EQ(c.widths[2 * 4 + 1], 640);
    // The next level splits the low-pass 641 and not the picture width, giving 321 + 320.
    EXPECT_EQ(c.widths[1 * 4 + 0], 321);
    EXPECT_EQ(c.widths[1 * 4 + 1], 320);
    EXPECT_EQ(c.heights[2 * 4 + 0], 361);
    EXPECT_EQ(c.heights[2 * 4 + 2], 360);
    jp2k_frame_close(f);
    jp2k_frame_destroy(f);
}

TEST(Jp2kPacket, EmptyPacketIsItsHeaderByte)
{
    jp2k_frame *f = treeFrame(1920, 1080, 5, jp2k_HD_422);
    // A packet header starting with a 0 bit means an empty packet. 0x00 and 0x7F both start with
    // 0; the other seven bits of 0x7F are skipped because the next packet starts on a byte
    // boundary. 0xAA must stay unread.
    const uint8_t data[] = {0x00, 0x7F, 0xAA};
    jp2k_cmpnt &c = f->component[0];
    c.data = data;
    c.dataSize = 3;
    c.offset = 0;
    ASSERT_EQ(jp2k_init_cmpnt(f, 0), 0);
    c.stream = jp2k_open_stream(data, 0, 0);
    jp2k_stream_set_limit(c.stream, 3);
    // Both calls read from the same stream, so resolution 1 starts where resolution 0 stopped.
    ASSERT_EQ(jp2k_parse_packet(f, 0, 0, 0, 0), 0);
    ASSERT_EQ(jp2k_parse_packet(f, 0, 1, 0, 0), 0);
    EXPECT_EQ(c.packetLengths[0], 1);
    EXPECT_EQ(c.packetLengths[1], 1);
    EXPECT_EQ(jp2k_stream_position(c.stream), 2u);
    jp2k_release_stream(c.stream);
    // Cleared so that closing the frame does not meet a stream that is already released.
    c.stream = nullptr;
    jp2k_frame_close(f);
    jp2k_frame_destroy(f);
}

TEST(Jp2kPacket, HeaderOfOneBlockAndItsBody)
{
    // Resolution 0 of a 120 x 40 picture with one level: LL 60 x 20, one block.
    // Bits: 1 (not empty), 1 (included), zero bit-planes 2: 0 0 1, passes 3:
    // 1100, Lblock unchanged: 0, length 5 in 3 + 1 bits: 0101 -> 1100 1110 0001 0100.
    jp2k_frame *f = treeFrame(120, 40, 1, jp2k_SD);
    // The five body bytes follow the two header bytes; 0xEE lies behind the packet and must not be
    // counted.
    const uint8_t data[] = {0xCE, 0x14, 1, 2, 3, 4, 5, 0xEE};
    jp2k_cmpnt &c = f->component[0];
    c.data = data;
    c.dataSize = int(sizeof data);
    ASSERT_EQ(jp2k_init_cmpnt(f, 0), 0);
    c.stream = jp2k_open_stream(data, 0, 0);
    jp2k_stream_set_limit(c.stream, sizeof data);
    ASSERT_EQ(jp2k_parse_packet(f, 0, 0, 0, 0), 0);
    // Two header bytes plus five body bytes.
    EXPECT_EQ(c.packetLengths[0], 7);
    jp2k_cblk &b = c.resolutionRecords[0].bands[0].precincts[0].blocks[0];
    EXPECT_EQ(b.passes, 3);
    EXPECT_EQ(b.zeroBitPlanes, 2);
    EXPECT_EQ(b.length, 5);
    // The block points into the caller's data instead of holding a copy, so that data has to
    // outlive the tree.
    EXPECT_EQ(b.data, data + 2);

    // The same header written by the raw packetizer.
    jp2k_stream *s = jp2k_create_stream(64, 1);
    jp2k_tagtree *inc = jp2k_tagtree_create(1, 1), *zbp = jp2k_tagtree_create(1, 1);
    // Value 0 means the block is included from the first layer on. Each threshold passed to the
    // encoder is one above the value, so the closing 1 bit is written: 1 for inclusion, 0 0 1 for
    // two zero bit-planes.
    jp2k_tagtree_setvalue(inc, 0, 0);
    jp2k_tagtree_setvalue(zbp, 0, 2);
    ASSERT_EQ(jp2k_stream_writebits(s, 1, 1), 0);
    ASSERT_EQ(jp2k_tagtree_encode(s, inc, 0, 1), 0);
    ASSERT_EQ(jp2k_tagtree_encode(s, zbp, 0, 3), 0);
    ASSERT_EQ(jp2k_write_pass_nr(s, 3), 0);
    ASSERT_EQ(jp2k_stream_writebits(s, 0, 1), 0);
    ASSERT_EQ(jp2k_stream_writebits(s, 5, 4), 0);
    // The header has 14 bits; aligning pads them with zeros to the two whole bytes checked next.
    ASSERT_EQ(jp2k_stream_align(s), 0);
    ASSERT_EQ(jp2k_stream_position(s), 2u);
    EXPECT_EQ(s->base[0], 0xCE);
    EXPECT_EQ(s->base[1], 0x14);
    jp2k_release_stream(s);
    jp2k_tagtree_release(inc);
    jp2k_tagtree_release(zbp);

    // A packet whose body runs past the data is refused.
    jp2k_release_stream(c.stream);
    // The tree remembers that the block was already included, and such a block has a different
    // header form. It is built afresh so that the same bytes are read as a first packet again.
    jp2k_release_cmpnt_tree(&c);
    // The packet needs 7 bytes. With 5 the header is complete, but only 3 of the 5 body bytes are
    // there.
    c.dataSize = 5;
    ASSERT_EQ(jp2k_init_cmpnt(f, 0), 0);
    c.stream = jp2k_open_stream(data, 0, 0);
    jp2k_stream_set_limit(c.stream, 5);
    EXPECT_LT(jp2k_parse_packet(f, 0, 0, 0, 0), 0);
    jp2k_release_stream(c.stream);
    c.stream = nullptr;
    jp2k_frame_close(f);
    jp2k_frame_destroy(f);
}

namespace {

// A raw CbCr frame of a 1280 x 720 4:2:2 picture with one decomposition
// level: the header, then `words` followed by empty words for every other
// code-block, then `bodies`.
Bytes rawCbCr(const std::vector<uint32_t> &words, const Bytes &bodies, int levels = 1)
{
    Header h;
    h.width = 1280;
    h.height = 720;
    h.xrsiz = {2, 2};
    h.ssiz = {7, 7};
    // The block counts used below fit one decomposition level only, which is the default.
    h.levels = levels;
    Bytes b = mainHeader(h);
    be16(b, 0xFF61);
    // The length covers just itself; the table behind it is not counted.
    be16(b, 2);
    // Brings the table to an even offset.
    if (b.size() & 1)
        b.push_back(0);
    // Blocks per chroma component: LL 320 x 360 -> 3 x 12; three bands alike.
    for (uint32_t w : words)
        be32(b, w);
    // Fill the rest: Cb (attribute 1) then Cr (attribute 2), lowest level
    // (attribute 1: 36 blocks) first, then the highest (108 blocks).
    int left[3][2] = {{0, 0}, {108, 36}, {108, 36}};
    // Words given by the caller are taken off the fill count, so the table keeps 2 * (36 + 108) =
    // 288 words for valid input. Bits 26 and 27 hold the component, bits 28 to 30 the level
    // attribute.
    for (uint32_t w : words) {
        int comp = (w >> 26 & 3) == 1 ? 1 : 2;
        int level = int(w >> 28 & 7);
        // The level check keeps the index inside the table, and the count check stops surplus
        // words, such as a 37th for 36 blocks, from taking it below zero.
        if (level < 2 && left[comp][level] > 0)
            --left[comp][level];
    }
    for (int comp = 1; comp <= 2; ++comp)
        for (int level = 1; level >= 0; --level)
            for (; left[comp][level] > 0; --left[comp][level])
                be32(b, rawWord(level, comp, 0, 0, 0));
    b.insert(b.end(), bodies.begin(), bodies.end());
    be16(b, 0xFFD9);
    return b;
}

// Return code of the put call and what it alone wrote to stderr; opening and closing are outside
// the capture.
struct RawPut {
    int rc;
    std::string err;
};

// Puts a raw CbCr frame into a fresh 4:2:2 writing frame.
RawPut rawPut(const Bytes &raw)
{
    Bytes out(1 << 20);
    jp2k_frame *f = jp2k_frame_create();
    jp2k_frame_open_memory(f, out.data(), int(out.size()), 1);
    jp2k_frame_set_src_frame_type(f, jp2k_ADV2x2_RAW);
    jp2k_frame_set_sampling_factor(f, jp2k_HD_422);
    testing::internal::CaptureStderr();
    int rc = jp2k_frame_put_component(f, raw.data(), int(raw.size()), jp2k_HD_CbCr);
    std::string err = testing::internal::GetCapturedStderr();
    jp2k_frame_close(f);
    jp2k_frame_destroy(f);
    return {rc, err};
}

} // namespace

TEST(Jp2kRaw, WordFillsTheNextBlockOfItsResolution)
{
    // Resolution attribute 0, component attribute 1, 0 zero bit-planes,
    // 4 passes, 291 bytes.
    uint32_t word = rawWord(0, 1, 0, 4, 291);
    // Component 1 << 26 gives 0x04000000, 4 passes << 16 give 0x00040000, and 291 is 0x123.
    EXPECT_EQ(word, 0x04040123u);
    Bytes body(291);
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = uint8_t(i);
    Bytes raw = rawCbCr({word}, body);

    Bytes out(1 << 20);
    jp2k_frame *f = jp2k_frame_create();
    ASSERT_EQ(jp2k_frame_open_memory(f, out.data(), int(out.size()), 1), 0);
    ASSERT_EQ(jp2k_frame_set_src_frame_type(f, jp2k_ADV2x2_RAW), 0);
    ASSERT_EQ(jp2k_frame_set_sampling_factor(f, jp2k_HD_422), 0);
    ASSERT_EQ(jp2k_frame_put_component(f, raw.data(), int(raw.size()), jp2k_HD_CbCr), 0);
    jp2k_cmpnt &cb = f->component[1];
    // Level attribute 0 is the highest resolution, which is index 1 with one decomposition level.
    // The word comes first in the table, ahead of those for the lowest resolution, so its
    // attributes decide where it goes and not its position.
    jp2k_cblk &b = cb.resolutionRecords[1].bands[0].precincts[0].blocks[0];
    EXPECT_EQ(b.passes, 4);
    EXPECT_EQ(b.zeroBitPlanes, 0);
    EXPECT_EQ(b.length, 291);
    // Behind the table come only the 291 body bytes and the two bytes of EOC.
    size_t tableEnd = raw.size() - 2 - 291;
    // No copy is made: the block refers to raw itself.
    EXPECT_EQ(b.data, raw.data() + tableEnd);
    EXPECT_EQ(cb.rawTableLength, int(tableEnd));
    EXPECT_EQ(cb.rawBodyBytes, 291);
    // rawTableLength is where a component's bodies begin, counted from the start of the frame.
    // Those of Cr follow the 291 bytes of Cb, although Cr has none of its own.
    EXPECT_EQ(f->component[2].rawTableLength, int(tableEnd) + 291);
    EXPECT_EQ(f->component[2].rawBodyBytes, 0);
    jp2k_frame_close(f);
    jp2k_frame_destroy(f);
}

TEST(Jp2kRaw, TableRefusals)
{
    // The second case sets bit 31 on top of the first and must give the same message, so that bit
    // does not leak into the level or component. Two resolutions allow the level attributes 0 and
    // 1.
    struct Case {
        const char *name;
        uint32_t word;
        const char *line;
    } cases[] = {
        {"component 3", rawWord(0, 3, 0, 1, 0), "Parsed invalid component attribute (3).\n"},
        {"component 3, bit 31", 0x80000000u | rawWord(0, 3, 0, 1, 0), "Parsed invalid component attribute (3).\n"},
        {"level 2 of 2 resolutions", rawWord(2, 1, 0, 1, 0), "Parsed invalid level attribute (2).\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RawPut r = rawPut(rawCbCr({c.word}, {}));
        EXPECT_EQ(r.rc, JP2K_EINVAL);
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), std::string("JP2K::Error::jp2k_parse_raw_PPT()::") + c.line);
    }

    // More words for the lowest resolution than it has blocks.
    RawPut r = rawPut(rawCbCr(std::vector<uint32_t>(37, rawWord(1, 1, 0, 0, 0)), {}));
    // The lowest resolution has 36 blocks, so the 37th word finds none left and is reported as a
    // bad level attribute although 1 is a valid value.
    EXPECT_EQ(r.rc, JP2K_EINVAL);
    EXPECT_NE(r.err.find("Parsed invalid level attribute (1).\n"), std::string::npos);

    // Bodies longer than the frame.
    EXPECT_EQ(rawPut(rawCbCr({rawWord(0, 1, 0, 1, 5000)}, Bytes(10))).rc, JP2K_EINVAL);
}

} // namespace jp2k_packet_test_unit
