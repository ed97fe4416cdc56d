// Codestream writing, byte for byte: the joined frame's marker segments (COM,
// TLM, PLM, tile-parts), the JP2 wrapper, PLM length groups and the capacity
// check.
#include <gtest/gtest.h>

#include <string>

#include "jp2k_internal.h"
#include "jp2k_testutil.h"

namespace jp2k_write_test_unit {

using namespace jp2ktest;

namespace {

// Component codestreams with no decomposition level: one empty packet each.
Header flat(std::vector<int> xrsiz, uint32_t w = 1280, uint32_t h = 720)
{
    // The length of xrsiz sets the number of components: {1} is a single full-width one, {2, 2}
    // two of half width. The value 7 in ssiz stands for 8-bit samples.
    Header x;
    x.width = w;
    x.height = h;
    x.levels = 0;
    x.xrsiz = xrsiz;
    x.ssiz.assign(xrsiz.size(), 7);
    return x;
}

// rc is what closing returned, a length or an error code. bytes is cut to that length and empty on
// failure; err covers everything from open to close.
struct Joined {
    int rc;
    Bytes bytes;
    std::string err;
};

Joined joinParts(int sampling, const std::vector<std::pair<Bytes, int>> &parts, int capacity = 1 << 16,
                 int dest = jp2k_J2C)
{
    // The library is told only about capacity; the 64 bytes behind it keep the fill value 0xEE
    // unless something writes too far.
    Bytes out(size_t(capacity) + 64, 0xEE);
    jp2k_frame *f = jp2k_frame_create();
    // Starts before the open, since a buffer that is too small is already reported there.
    testing::internal::CaptureStderr();
    // The open succeeds even for a capacity that is too small; the failure comes out at close.
    EXPECT_EQ(jp2k_frame_open_memory(f, out.data(), capacity, 1), 0);
    jp2k_frame_set_src_frame_type(f, jp2k_J2C);
    jp2k_frame_set_sampling_factor(f, sampling);
    jp2k_frame_set_dest_frame_type(f, dest);
    for (const auto &p : parts)
        EXPECT_EQ(jp2k_frame_put_component(f, p.first.data(), int(p.first.size()), p.second), 0);
    // The frame is assembled here, so the parts have to stay alive until this call.
    int rc = jp2k_frame_close(f);
    std::string err = testing::internal::GetCapturedStderr();
    jp2k_frame_destroy(f);
    for (size_t i = size_t(capacity); i < out.size(); ++i)
        EXPECT_EQ(out[i], 0xEE) << "written past the capacity";
    out.resize(rc > 0 ? size_t(rc) : 0);
    return {rc, out, err};
}

// The main header every joined 1280 x 720, 8-bit frame without
// decomposition levels starts with, up to and including COM.
Bytes expectedHead(std::vector<int> xrsiz, int mct = 0)
{
    Header h = flat(xrsiz);
    h.mct = mct;
    Bytes b = mainHeader(h);
    be16(b, 0xFF64);
    // 2 bytes of length, 2 of Rcom and 36 characters of text. A text of another length changes
    // this number.
    be16(b, 40);
    be16(b, 1);
    text(b, "Created with Velmora JP2K lib v0.2.7");
    return b;
}

void append(Bytes &a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
}

} // namespace

// Checks the joined bytes first, then reads them back, then damages the TLM and the PLM in turn.
// One frame object serves all three reads and is closed after each.
TEST(Jp2kWrite, Hd422FrameByteForByte)
{
    Bytes y = codestream(flat({1}));
    Bytes cbcr = codestream(flat({2, 2}));
    Joined j = joinParts(jp2k_HD_422, {{y, jp2k_HD_Y}, {cbcr, jp2k_HD_CbCr}});
    ASSERT_GT(j.rc, 0) << j.err;

    Bytes want = expectedHead({1, 2, 2});
    // TLM: Ltlm 14, Ztlm 0, Stlm 0x50, then Ttlm 0 and Ptlm per tile-part.
    const uint8_t tlm[] = {0xFF, 0x55, 0x00, 0x0E, 0x00, 0x50, 0x00, 0, 0, 0, 15, 0x00, 0, 0, 0, 16};
    // Ltlm is 2 + 1 + 1 + 2 * 5 = 14. Each Ptlm is 12 bytes of SOT segment, 2 of SOD and the
    // packets: 15 for Y with one empty packet, 16 for CbCr with two.
    want.insert(want.end(), tlm, tlm + sizeof tlm);
    // PLM: Zplm 0; tile-part 0: one byte of lengths (1); tile-part 1: two (1, 1).
    const uint8_t plm[] = {0xFF, 0x57, 0x00, 0x08, 0x00, 0x01, 0x01, 0x02, 0x01, 0x01};
    // Lplm is 2 + 1 + (1 + 1) + (1 + 2) = 8: each tile-part has a count byte followed by its
    // packet lengths.
    want.insert(want.end(), plm, plm + sizeof plm);
    append(want, sot(1, 0, 2));
    want.push_back(0x00);
    append(want, sot(2, 1, 2));
    want.push_back(0x00);
    want.push_back(0x00);
    be16(want, 0xFFD9);
    EXPECT_EQ(j.bytes, want);
    EXPECT_EQ(j.rc, int(want.size()));

    // The frame reads back without a complaint about its TLM or PLM.
    jp2k_frame *f = jp2k_frame_create();
    testing::internal::CaptureStderr();
    EXPECT_EQ(jp2k_frame_open_memory(f, want.data(), int(want.size()), 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(f->tlmEntries, 2);
    // Stlm 0x50 means one byte for Ttlm and four for Ptlm.
    EXPECT_EQ(f->tlmTsize, 1);
    EXPECT_EQ(f->tlmPsize, 4);
    EXPECT_EQ(f->tileParts, 2);
    EXPECT_EQ(f->component[1].size, 1);
    // Cr's only packet is the last byte before the two of EOC.
    EXPECT_EQ(f->component[2].offset, int(want.size()) - 3);
    jp2k_frame_close(f);

    // A TLM with Ztlm 1 is ignored, and the PLM after it with it.
    Bytes odd = want;
    // The TLM follows directly on COM, so the length of the expected head is its offset; the
    // assert below catches a head that has changed.
    size_t tlmAt = expectedHead({1, 2, 2}).size();
    ASSERT_EQ(odd[tlmAt + 1], 0x55);
    // Two bytes of marker and two of length come before Ztlm.
    odd[tlmAt + 4] = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(jp2k_frame_open_memory(f, odd.data(), int(odd.size()), 0), 0);
    // Both segments are only aids, so the open still returns 0 although the parsers log errors.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "JP2K::Error::jp2k_frame_parse_tlm()::Unsupported file::Several TLM marker segments.\n"
              "JP2K::Warning::jp2k_frame_parse_j2c_main_header()::Unsupported TLM marker segment. Ignored.\n"
              "JP2K::Error::jp2k_frame_parse_plm()::Unsupported file::PLM marker must be AFTER TLM marker\n"
              "JP2K::Warning::jp2k_frame_parse_j2c_main_header()::Unsupported PLM marker segment. Ignored.\n");
    jp2k_frame_close(f);

    // A PLM whose counts do not match is ignored with a warning.
    Bytes bad = want;
    size_t plmAt = tlmAt + sizeof tlm;
    ASSERT_EQ(bad[plmAt + 1], 0x57);
    bad[plmAt + 7] = 0x81; // the second tile-part's byte count runs past the segment
    testing::internal::CaptureStderr();
    EXPECT_EQ(jp2k_frame_open_memory(f, bad.data(), int(bad.size()), 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "JP2K::Warning::jp2k_frame_parse_plm()::Invalid PLM.\n"
              "JP2K::Warning::jp2k_frame_parse_j2c_main_header()::Unsupported PLM marker segment. Ignored.\n");
    jp2k_frame_close(f);
    jp2k_frame_destroy(f);
}

// Three empty packets in one tile-part: Ptlm is 14 + 3 = 17, Ltlm 4 + 5 = 9, and Lplm 2 + 1 + 1 +
// 3 = 7.
TEST(Jp2kWrite, SdFrameHasOneTilePart)
{
    Header h = flat({1, 2, 2}, 720, 576);
    Bytes all = codestream(h);
    Joined j = joinParts(jp2k_SD, {{all, jp2k_SD_YCbCr}});
    ASSERT_GT(j.rc, 0) << j.err;
    Bytes want = mainHeader(h);
    be16(want, 0xFF64);
    be16(want, 40);
    be16(want, 1);
    text(want, "Created with Velmora JP2K lib v0.2.7");
    const uint8_t tlm[] = {0xFF, 0x55, 0x00, 0x09, 0x00, 0x50, 0x00, 0, 0, 0, 17};
    want.insert(want.end(), tlm, tlm + sizeof tlm);
    const uint8_t plm[] = {0xFF, 0x57, 0x00, 0x07, 0x00, 0x03, 0x01, 0x01, 0x01};
    want.insert(want.end(), plm, plm + sizeof plm);
    append(want, sot(3, 0, 1));
    want.insert(want.end(), {0, 0, 0});
    be16(want, 0xFFD9);
    EXPECT_EQ(j.bytes, want);
}

TEST(Jp2kWrite, Hd444FrameHasThreeTilePartsAndItsColourTransform)
{
    // In 4:4:4 chroma is sampled like luma, so the same one-component codestream can stand in for
    // Y, Cb and Cr.
    Bytes y = codestream(flat({1}));
    Bytes out(1 << 16);
    jp2k_frame *f = jp2k_frame_create();
    ASSERT_EQ(jp2k_frame_open_memory(f, out.data(), int(out.size()), 1), 0);
    jp2k_frame_set_src_frame_type(f, jp2k_J2C);
    jp2k_frame_set_sampling_factor(f, jp2k_HD_444);
    jp2k_frame_set_color_xform(f, 5);
    // The value 5 reads back as 1, and the 1 is what the expected main header carries as its
    // colour transform flag.
    EXPECT_EQ(jp2k_frame_get_color_xform(f), 1);
    for (int t : {jp2k_HD_Y, jp2k_HD_Cb, jp2k_HD_Cr})
        ASSERT_EQ(jp2k_frame_put_component(f, y.data(), int(y.size()), t), 0);
    int n = jp2k_frame_close(f);
    jp2k_frame_destroy(f);
    ASSERT_GT(n, 0);
    out.resize(size_t(n));
    Bytes want = expectedHead({1, 1, 1}, 1);
    // Three entries of five bytes make Ltlm 4 + 15 = 19, or 0x13. In the PLM below, three pairs of
    // count and length make Lplm 3 + 6 = 9.
    const uint8_t tlm[] = {0xFF, 0x55, 0x00, 0x13, 0x00, 0x50, 0, 0, 0, 0, 15, 0, 0, 0, 0, 15, 0, 0, 0, 0, 15};
    want.insert(want.end(), tlm, tlm + sizeof tlm);
    const uint8_t plm[] = {0xFF, 0x57, 0x00, 0x09, 0x00, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01};
    want.insert(want.end(), plm, plm + sizeof plm);
    for (int t = 0; t < 3; ++t) {
        append(want, sot(1, t, 3));
        want.push_back(0x00);
    }
    be16(want, 0xFFD9);
    // With equal sizes assured, the loop stops at the first differing byte and names its offset.
    ASSERT_EQ(out.size(), want.size());
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], want[i]) << "at " << i;
}

// The wrapper is 12 bytes of signature, 20 of ftyp, 45 of jp2h and the 8-byte header of jp2c, 85
// in all.
TEST(Jp2kWrite, Jp2Wrapper)
{
    Bytes y = codestream(flat({1}, 1920, 1080));
    Bytes cbcr = codestream(flat({2, 2}, 1920, 1080));
    Joined j = joinParts(jp2k_HD_422, {{y, jp2k_HD_Y}, {cbcr, jp2k_HD_CbCr}}, 1 << 16, jp2k_JP2);
    ASSERT_GT(j.rc, 85) << j.err;
    Bytes want = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    be32(want, 20);
    text(want, "ftypjp2 ");
    be32(want, 0);
    text(want, "jp2 ");
    // 8 bytes of its own header plus ihdr with 22 and colr with 15.
    be32(want, 45);
    text(want, "jp2h");
    be32(want, 22);
    text(want, "ihdr");
    // ihdr stores the height before the width; the unequal sides of this picture would show a
    // swap.
    be32(want, 1080);
    be32(want, 1920);
    be16(want, 3);
    // 8-bit samples, compression type 7, colour space known only by the value 1 for unknown, and
    // no rights information.
    want.insert(want.end(), {7, 7, 1, 0});
    be32(want, 15);
    text(want, "colr");
    want.insert(want.end(), {1, 0, 0});
    // 18 is the enumerated value for sYCC, in keeping with the Y, Cb and Cr components.
    be32(want, 18);
    // rc counts the whole file: taking off the 85 bytes leaves the codestream, and the box length
    // adds its own 8-byte header.
    be32(want, uint32_t(j.rc - 85 + 8));
    text(want, "jp2c");
    ASSERT_EQ(want.size(), 85u);
    EXPECT_EQ(Bytes(j.bytes.begin(), j.bytes.begin() + 85), want);
    EXPECT_EQ(j.bytes[85], 0xFF);
    EXPECT_EQ(j.bytes[86], 0x4F);
}

TEST(Jp2kWrite, PacketLengthsInSevenBitGroups)
{
    jp2k_cmpnt c{};
    c.packetCount = 4;
    c.packetLengths[0] = 300;
    c.packetLengths[1] = 127;
    c.packetLengths[2] = 128;
    c.packetLengths[3] = 2000000;
    uint8_t out[64];
    int n = jp2k_append_cmpnt_PLM_data(out, sizeof out, &c);
    // High groups come first, and each byte but the last of a number has its top bit set. 300 = 2
    // * 128 + 44 gives 0x82 0x2C, 127 still fits one byte, 128 needs two, and 2000000 = 122 * 128
    // * 128 + 9 * 128 + 0 gives 0xFA 0x89 0x00.
    const uint8_t want[] = {0x82, 0x2C, 0x7F, 0x81, 0x00, 0xFA, 0x89, 0x00};
    ASSERT_EQ(n, int(sizeof want));
    EXPECT_EQ(Bytes(out, out + n), Bytes(want, want + sizeof want));
}

TEST(Jp2kWrite, CapacityTooSmall)
{
    Bytes y = codestream(flat({1}));
    Bytes cbcr = codestream(flat({2, 2}));
    // The needed size is taken from a successful run, so one byte less tests the exact limit
    // without a fixed number.
    Joined full = joinParts(jp2k_HD_422, {{y, jp2k_HD_Y}, {cbcr, jp2k_HD_CbCr}});
    ASSERT_GT(full.rc, 0);
    Joined small = joinParts(jp2k_HD_422, {{y, jp2k_HD_Y}, {cbcr, jp2k_HD_CbCr}}, full.rc - 1);
    EXPECT_EQ(small.rc, JP2K_EFAIL);
    EXPECT_NE(small.err.find("JP2K::Error::jp2k_create_j2c_frame()::Allocated size (" +
                             std::to_string(full.rc - 1) + ") too small to store complete frame (" +
                             std::to_string(full.rc) + " bytes)\n"
                             "JP2K::Error::jp2k_frame_close_write()::Failed to create J2C frame.\n"),
              std::string::npos)
        << small.err;

    // A 100-byte buffer opens with a complaint and fails at close.
    Joined tiny = joinParts(jp2k_HD_422, {{y, jp2k_HD_Y}, {cbcr, jp2k_HD_CbCr}}, 100);
    // The parts are still accepted by the 100-byte frame; only the close fails.
    EXPECT_EQ(tiny.rc, JP2K_EFAIL);
    EXPECT_EQ(tiny.err.substr(0, tiny.err.find('\n') + 1),
              "JP2K::Error::jp2k_frame_open_memory()::Allocated size (100) too small.\n");
}

TEST(Jp2kWrite, MissingComponentFailsTheFrame)
{
    Bytes y = codestream(flat({1}));
    Joined j = joinParts(jp2k_HD_422, {{y, jp2k_HD_Y}});
    EXPECT_EQ(j.rc, JP2K_EFAIL);
    // Y alone is accepted when it is put. The gap shows only at close, which names the first
    // missing component, Cb.
    EXPECT_NE(j.err.find("JP2K::Error::jp2k_create_j2c_frame()::Component 1 missing.\n"), std::string::npos);
}

TEST(Jp2kWrite, ComponentsOfDifferentLayoutsAreNotJoined)
{
    Bytes y = codestream(flat({1}));
    Header h = flat({2, 2});
    // Y has no decomposition level and CbCr has one, so the two cannot share one main header.
    h.levels = 1;
    Bytes cbcr = codestream(h);
    Bytes out(1 << 16);
    jp2k_frame *f = jp2k_frame_create();
    jp2k_frame_open_memory(f, out.data(), int(out.size()), 1);
    jp2k_frame_set_src_frame_type(f, jp2k_J2C);
    jp2k_frame_set_sampling_factor(f, jp2k_HD_422);
    ASSERT_EQ(jp2k_frame_put_component(f, y.data(), int(y.size()), jp2k_HD_Y), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(jp2k_frame_put_component(f, cbcr.data(), int(cbcr.size()), jp2k_HD_CbCr), JP2K_EINVAL);
    // Ends the first capture; gtest allows only one on stderr at a time.
    testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    // A refused part must not lead to a frame holding only Y.
    EXPECT_EQ(jp2k_frame_close(f), JP2K_EFAIL);
    testing::internal::GetCapturedStderr();
    jp2k_frame_destroy(f);
}

TEST(Jp2kWrite, GetComponentWritesAStandaloneCodestream)
{
    Header h = flat({1, 2, 2});
    Bytes cs = codestream(h);
    jp2k_frame *f = jp2k_frame_create();
    ASSERT_EQ(jp2k_frame_open_memory(f, cs.data(), int(cs.size()), 0), 0);
    Bytes out(JP2K_FRAME_BUFFER_SIZE);
    int n = jp2k_frame_get_component(f, out.data(), jp2k_HD_CbCr);
    // Also sets up the last check: out now has the exact size, so out.size() - 1 is one byte
    // short.
    out.resize(size_t(n));
    Header c = flat({2, 2});
    // The extracted stream has a SIZ of its own for just the two chroma components, as if it had
    // been made with only those.
    EXPECT_EQ(out, codestream(c));
    // Too small an output buffer is refused.
    testing::internal::CaptureStderr();
    // Failure is reported as a length of 0 here and not as a negative code.
    EXPECT_EQ(jp2k_frame_get_component_n(f, out.data(), out.size() - 1, jp2k_HD_CbCr), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("too small to store complete frame"), std::string::npos);
    jp2k_frame_close(f);
    jp2k_frame_destroy(f);
}

} // namespace jp2k_write_test_unit
