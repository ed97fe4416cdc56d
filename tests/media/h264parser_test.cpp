/*
 * Builds H.264 streams in memory and checks what the parser reads from them against values worked
 * out by hand. A bit writer feeds builders for parameter sets and slices, which wrap their payload
 * as NAL units that tests join into buffers. A slice can be parsed only after its parameter sets,
 * so tests feed those first into an H264StreamInfo, which then carries the state from one unit to
 * the next. The last part encodes real streams with ffmpeg and compares picture order counts with
 * the demuxer's time stamps.
 */
#include "media/h264parser.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstring>
#include <map>
#include <vector>

namespace h264parser_test_unit {

namespace {

// Writes syntax elements MSB first, as the standard lays them out.
struct BitWriter {
    std::vector<uint8_t> bytes;
    // Total bits written so far, not the position in the last byte; a new byte is appended
    // whenever this is a multiple of 8.
    int bit = 0;
    BitWriter &u(uint64_t v, int n)
    {
        // Writes the low n bits of v and drops higher ones; n of 0 writes nothing, which ue(0)
        // relies on.
        for (int i = n - 1; i >= 0; --i) {
            if (bit % 8 == 0)
                bytes.push_back(0);
            if ((v >> i) & 1)
                bytes.back() |= static_cast<uint8_t>(0x80 >> (bit % 8));
            ++bit;
        }
        return *this;
    }
    // Unsigned Exp-Golomb code: v + 1 in binary, preceded by as many zeros as it has bits after
    // its leading 1. For v = 4, x is 5 (101), len is 2 and the code is 00101.
    BitWriter &ue(uint64_t v)
    {
        const uint64_t x = v + 1;
        int len = 0;
        while ((x >> len) > 1)
            ++len;
        u(0, len);
        return u(x, len + 1);
    }
    // Signed values map to 1, -1, 2, -2 ... -> 1, 2, 3, 4 ..., with 0 staying 0. The 64-bit
    // argument keeps the doubling from overflowing at the 32-bit extremes.
    BitWriter &se(int64_t v) { return ue(v > 0 ? static_cast<uint64_t>(2 * v - 1) : static_cast<uint64_t>(-2 * v)); }
    // rbsp_trailing_bits
    std::vector<uint8_t> rbsp()
    {
        // The stop bit and its padding go into the writer itself, so this is called once, after
        // the last syntax element.
        u(1, 1);
        while (bit % 8)
            u(0, 1);
        return bytes;
    }
};

// NAL unit with a 4-byte start code and emulation prevention bytes.
std::vector<uint8_t> nal(int refIdc, int type, const std::vector<uint8_t> &rbsp)
{
    // The header byte holds refIdc in bits 5 and 6 and the type in the low five: refIdc 3 and type
    // 7 give 0x67.
    std::vector<uint8_t> out = {0, 0, 0, 1, static_cast<uint8_t>((refIdc << 5) | type)};
    int zeros = 0;
    for (uint8_t b : rbsp) {
        // Without the extra 03, a payload holding 00 00 01 would look like a start code; it
        // becomes 00 00 03 01. The inserted byte ends the run of zeros, so counting starts again.
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

// Joins units into one buffer in the order given; parameter sets have to come before the slices
// that use them.
std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Values for one sequence parameter set. The defaults describe 320x240 progressive video with a
// 4-bit frame_num, which wraps at 16, and a 6-bit pic_order_cnt_lsb, which wraps at 64.
struct SpsParams {
    int profile = 66;
    int log2MaxFrameNumMinus4 = 0;
    int pocType = 0;
    int log2MaxPocLsbMinus4 = 2;
    bool deltaAlwaysZero = false;
    int offsetNonRef = 0;
    int offsetTopToBottom = 0;
    // Its size is also written as the length of the order count cycle, so an empty vector means a
    // cycle of zero frames.
    std::vector<int> refFrameOffsets;
    bool frameMbsOnly = true;
    bool mbaff = false;
    bool vui = false;
    bool vuiTruncated = false;
};

// Writes the set with id 0, the one that pps() refers to. Fields that are conditional in the
// standard are conditional here too, as one bit too many or too few shifts all that follow.
std::vector<uint8_t> sps(const SpsParams &p)
{
    BitWriter w;
    w.u(p.profile, 8).u(0, 8).u(30, 8).ue(0);
    // High profile adds chroma format 1 (4:2:0), two bit depths of 8, and the bypass and scaling
    // matrix flags, both off. Another profile that carries these fields would need adding to the
    // condition.
    if (p.profile == 100)
        w.ue(1).ue(0).ue(0).u(0, 1).u(0, 1);
    w.ue(p.log2MaxFrameNumMinus4).ue(p.pocType);
    if (p.pocType == 0) {
        w.ue(p.log2MaxPocLsbMinus4);
    } else if (p.pocType == 1) {
        w.u(p.deltaAlwaysZero, 1).se(p.offsetNonRef).se(p.offsetTopToBottom).ue(p.refFrameOffsets.size());
        for (int o : p.refFrameOffsets)
            w.se(o);
    }
    // Four reference frames, no gaps in frame_num, then sizes minus one: 19 gives 20 macroblocks
    // or 320 pixels. Height counts rows of 16 lines for frames (15 x 16 = 240) but rows of 32 when
    // fields are allowed (8 x 32 = 256).
    w.ue(4).u(0, 1).ue(19).ue(p.frameMbsOnly ? 14 : 7).u(p.frameMbsOnly, 1);
    if (!p.frameMbsOnly)
        w.u(p.mbaff, 1);
    w.u(1, 1).u(0, 1).u(p.vui, 1);
    if (p.vui) {
        // aspect ratio 255 with sar, no overscan, signal type, chroma loc, timing, no hrd
        w.u(1, 1).u(255, 8).u(16, 16).u(15, 16);
        w.u(0, 1).u(1, 1).u(5, 3).u(0, 1).u(1, 1).u(1, 8).u(1, 8).u(1, 8);
        w.u(0, 1).u(1, 1);
        // The raw bytes are used instead of rbsp(), so the unit has no stop bit and the 32-bit
        // field announced just before is missing.
        if (p.vuiTruncated)
            return nal(3, 7, w.bytes); // ends inside num_units_in_tick
        // One tick per unit at a time scale of 50, which is 25 frames a second; the HRD, picture
        // structure and restriction flags are all off.
        w.u(1, 32).u(50, 32).u(1, 1).u(0, 1).u(0, 1).u(0, 1).u(0, 1);
    }
    return nal(3, 7, w.rbsp());
}

struct PpsParams {
    bool picOrderPresent = false;
    bool weightedPred = false;
    int weightedBipred = 0;
    // Default number of list 0 references minus one; 0 means one reference, which matches the
    // single entry slice() writes in its weight table.
    int refsL0 = 0;
};

// Writes the set with id 0 that refers to sequence set 0, with CAVLC coding and one slice group.
std::vector<uint8_t> pps(const PpsParams &p = {})
{
    BitWriter w;
    w.ue(0).ue(0).u(0, 1).u(p.picOrderPresent, 1).ue(0).ue(p.refsL0).ue(0);
    w.u(p.weightedPred, 1).u(p.weightedBipred, 2).se(0).se(0).se(0).u(1, 1).u(0, 1).u(0, 1);
    return nal(3, 8, w.rbsp());
}

struct SliceParams {
    int refIdc = 1;
    bool idr = false;
    int sliceType = 0;
    int frameNum = 0;
    int field = -1; // -1 frame, 0 top, 1 bottom (only with frame_mbs_only 0)
    int idrPicId = 0;
    int pocLsb = 0;
    int deltaBottom = 0;
    int delta0 = 0, delta1 = 0;
    // Pairs of operation and argument; the argument is ignored for operations that carry none
    // besides the picture difference. An empty list writes the adaptive flag as 0.
    std::vector<std::pair<int, int>> mmco; // adaptive marking operations
    bool weightTable = false;              // write a prediction weight table
};

// Writes a slice header whose layout depends on both parameter sets, so sp and pp must be the ones
// the parser was given; otherwise it reads the fields at the wrong bits.
std::vector<uint8_t> slice(const SpsParams &sp, const PpsParams &pp, const SliceParams &s)
{
    BitWriter w;
    // First macroblock 0 and picture set 0. frame_num is as wide as the sequence set says, so
    // callers reduce it modulo 16 when the width is the default 4 bits.
    w.ue(0).ue(s.sliceType).ue(0).u(s.frameNum, sp.log2MaxFrameNumMinus4 + 4);
    if (!sp.frameMbsOnly) {
        w.u(s.field >= 0, 1);
        if (s.field >= 0)
            w.u(s.field, 1);
    }
    if (s.idr)
        w.ue(s.idrPicId);
    if (sp.pocType == 0) {
        w.u(s.pocLsb, sp.log2MaxPocLsbMinus4 + 4);
        // A field has no second field in its own picture, so the bottom delta is written for
        // frames alone.
        if (pp.picOrderPresent && s.field < 0)
            w.se(s.deltaBottom);
    } else if (sp.pocType == 1 && !sp.deltaAlwaysZero) {
        w.se(s.delta0);
        if (pp.picOrderPresent && s.field < 0)
            w.se(s.delta1);
    }
    // Types 5 to 9 mean the same as 0 to 4 (P, B, I, SP, SI), with the added promise that the
    // whole picture has that type.
    const int base = s.sliceType % 5;
    // The flags up to the weight table: direct prediction mode for B, no override of the reference
    // counts for P, B and SP, and no reordering of list 0, then of list 1 for B.
    if (base == 1)
        w.u(1, 1);
    if (base == 0 || base == 1 || base == 3)
        w.u(0, 1);
    if (base != 2 && base != 4)
        w.u(0, 1);
    if (base == 1)
        w.u(0, 1);
    if (s.weightTable) {
        // luma_log2_weight_denom 0, chroma 7, one reference with both
        // weights: a reader that does not skip the table takes its first
        // bit as adaptive_ref_pic_marking_mode_flag and 7 as an operation.
        w.ue(0).ue(7).u(1, 1).se(-100).se(77).u(1, 1).se(60).se(-9).se(33).se(-41);
    }
    // Reference marking exists only in reference pictures. An IDR picture has two plain flags here
    // in place of the list of operations.
    if (s.refIdc) {
        if (s.idr) {
            w.u(0, 1).u(0, 1);
        } else {
            w.u(!s.mmco.empty(), 1);
            if (!s.mmco.empty()) {
                for (auto [op, arg] : s.mmco) {
                    w.ue(op);
                    // Operations 1 and 3 name a short-term picture by its distance minus one, so 0
                    // is the nearest one before. Operation 3 then also takes a long-term index
                    // from the argument.
                    if (op == 1 || op == 3)
                        w.ue(0);
                    if (op == 2 || op == 3 || op == 4 || op == 6)
                        w.ue(arg);
                }
                // Operation 0 ends the list; without it the reader would take the bits that follow
                // as further operations.
                w.ue(0);
            }
        }
    }
    w.ue(0); // slice_qp_delta, then some slice data
    w.u(0xA5A5, 16);
    return nal(s.refIdc, s.idr ? 5 : 1, w.rbsp());
}

} // namespace

// The data is 1010 0101 0000 1111 1000 0000. Reads of 12 and 5 bits leave seven zeros.
TEST(H264BitReader, ReadsAndFailsAtTheEnd)
{
    const uint8_t data[] = {0xA5, 0x0F, 0x80};
    H264BitReader br;
    h264BitReaderInit(&br, data, sizeof data);
    EXPECT_EQ(h264ReadBits(&br, 0), 0u);
    EXPECT_EQ(h264PeekBits(&br, 4), 0xAu);
    EXPECT_EQ(h264ReadBits(&br, 12), 0xA50u);
    EXPECT_EQ(h264ReadBits(&br, 5), 0x1Fu);
    // 33 is more than one read may ask for, and 8 is one more than is left. The peek of 7 bits
    // that follows shows that neither failed read moved the position.
    EXPECT_THROW(h264ReadBits(&br, 33), BitstreamErr_t);
    EXPECT_THROW(h264ReadBits(&br, 8), BitstreamErr_t);
    EXPECT_EQ(h264PeekBits(&br, 7), 0u);
    EXPECT_THROW(h264ReadUe(&br), BitstreamErr_t); // seven zero bits, no 1
}

TEST(H264BitReader, ExpGolomb)
{
    BitWriter w;
    // 0xFFFFFFFE is the largest value with 31 leading zeros, a code of 63 bits. The signed
    // extremes map to 4294967294 and 4294967293, just within that range.
    w.ue(0).ue(1).ue(2).ue(254).ue(0xFFFFFFFEull).se(1).se(-1).se(0).se(-2147483647).se(2147483647);
    const auto bytes = w.rbsp();
    H264BitReader br;
    h264BitReaderInit(&br, bytes.data(), bytes.size());
    EXPECT_EQ(h264ReadUe(&br), 0u);
    EXPECT_EQ(h264ReadUe(&br), 1u);
    EXPECT_EQ(h264ReadUe(&br), 2u);
    EXPECT_EQ(h264ReadUe(&br), 254u);
    EXPECT_EQ(h264ReadUe(&br), 0xFFFFFFFEu);
    EXPECT_EQ(h264ReadSe(&br), 1);
    EXPECT_EQ(h264ReadSe(&br), -1);
    EXPECT_EQ(h264ReadSe(&br), 0);
    EXPECT_EQ(h264ReadSe(&br), -2147483647);
    EXPECT_EQ(h264ReadSe(&br), 2147483647);
}

TEST(H264BitReader, ThirtyTwoLeadingZerosFail)
{
    // 32 zero bits and then a 1: the code is complete but too long for 32 bits, which must be told
    // apart from data that runs out, as with the 16 zero bits below.
    const uint8_t zeros[] = {0, 0, 0, 0, 0x80, 0, 0, 0, 0};
    H264BitReader br;
    h264BitReaderInit(&br, zeros, sizeof zeros);
    try {
        h264ReadUe(&br);
        FAIL() << "no exception";
    } catch (BitstreamErr_t e) {
        EXPECT_EQ(e, BitstreamTooManyBits);
    }
    const uint8_t shortCode[] = {0, 0};
    h264BitReaderInit(&br, shortCode, sizeof shortCode);
    try {
        h264ReadUe(&br);
        FAIL() << "no exception";
    } catch (BitstreamErr_t e) {
        EXPECT_EQ(e, BitstreamEnd);
    }
}

TEST(H264NalReader, SkipsLeadingBytesAndSplitsUnits)
{
    const std::vector<uint8_t> data = {0x11, 0x22, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x67, 1, 2, 3,
                                       0, 0, 1, 0x68, 4, 5, 6, 7};
    H264NalReader r;
    h264NalReaderInit(&r, data.data(), data.size());
    std::vector<std::vector<uint8_t>> units;
    // unitLength counts the start code as well, so each copy holds the whole unit with its prefix.
    while (h264NextNalUnit(&r))
        units.emplace_back(h264NalUnitData(&r), h264NalUnitData(&r) + r.unitLength);
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[0], (std::vector<uint8_t>{0, 0, 1, 0x09, 0xF0}));
    // The zero before 00 00 01 belongs to the unit it introduces and not to the end of the unit
    // before it.
    EXPECT_EQ(units[1], (std::vector<uint8_t>{0, 0, 0, 1, 0x67, 1, 2, 3}));
    EXPECT_EQ(units[2], (std::vector<uint8_t>{0, 0, 1, 0x68, 4, 5, 6, 7}));
}

TEST(H264NalReader, NoStartCodeGivesNoUnit)
{
    // 00 00 02 is close to a start code but is none, and the two zeros at the end must not make
    // the reader look past the buffer.
    const std::vector<uint8_t> data = {1, 2, 3, 0, 0, 2, 0, 0};
    H264NalReader r;
    h264NalReaderInit(&r, data.data(), data.size());
    EXPECT_FALSE(h264NextNalUnit(&r));
    h264NalReaderInit(&r, nullptr, 0);
    EXPECT_FALSE(h264NextNalUnit(&r));
}

TEST(H264Sps, FieldsAndProfiles)
{
    SpsParams p;
    p.profile = 100;
    p.pocType = 1;
    p.offsetNonRef = -3;
    p.offsetTopToBottom = 1;
    p.refFrameOffsets = {2, 4, -6};
    p.frameMbsOnly = false;
    p.mbaff = true;
    p.vui = true;
    H264StreamInfo info{};
    // A value the stream does not hold, so the 1 expected below can only come from the parser
    // having written the field.
    info.chroma_format_idc = 7;
    // Stray bytes and an access unit delimiter come first, so the search has to pass over both to
    // reach the set.
    const auto data = cat({{0x55, 0x66}, nal(0, 9, {0xF0}), sps(p)});
    ASSERT_EQ(h264FindSps(data.data(), data.size(), &info), 1);
    EXPECT_EQ(info.chroma_format_idc, 1);
    EXPECT_EQ(info.pic_order_cnt_type, 1u);
    EXPECT_EQ(info.offset_for_non_ref_pic, -3);
    EXPECT_EQ(info.offset_for_top_to_bottom_field, 1);
    EXPECT_EQ(info.num_ref_frames_in_pic_order_cnt_cycle, 3u);
    EXPECT_EQ(info.offset_for_ref_frame[2], -6);
    EXPECT_EQ(info.frame_mbs_only_flag, 0);
    EXPECT_EQ(info.mb_adaptive_frame_field_flag, 1);
}

TEST(H264Sps, TruncatedVuiFailsAndMissingSpsFails)
{
    SpsParams p;
    p.vui = true;
    p.vuiTruncated = true;
    H264StreamInfo info{};
    auto data = sps(p);
    EXPECT_EQ(h264FindSps(data.data(), data.size(), &info), -1);
    // A stream that is well formed but has no sequence set gives the same -1 as a broken one.
    data = cat({nal(0, 9, {0xF0}), pps()});
    EXPECT_EQ(h264FindSps(data.data(), data.size(), &info), -1);
}

TEST(H264Parse, EmulationPreventionInsidePayloadOnly)
{
    // Sequence parameter set of profile 0 (no chroma fields), level 1 behind
    // 00 00 03: the 03 is dropped, then sps_id 0, log2_max_frame_num_minus4 2,
    // pic_order_cnt_type 2, one reference frame, 16x16, frame_mbs_only.
    const std::vector<uint8_t> spsUnit = {0, 0, 1, 0x67, 0x00, 0x00, 0x03, 0x01, 0xB6, 0x9E, 0x40};
    // Were the 03 kept, it would be read as the level and the 01 behind it as the start of sps_id,
    // so the values below would not come out.
    H264StreamInfo info{};
    ASSERT_EQ(h264DecodeSps(spsUnit.data(), spsUnit.size(), &info), 0);
    EXPECT_EQ(info.log2_max_frame_num_minus4, 2u);
    EXPECT_EQ(info.pic_order_cnt_type, 2u);
    EXPECT_EQ(info.frame_mbs_only_flag, 1);

    // A non-reference P slice header that ends in 00 00 03: among the last
    // three bytes the 03 is data (it holds the override and reordering flags);
    // were it dropped, the header would run past the end.
    SpsParams sp;
    // Makes frame_num 16 bits wide, so a frame_num of 0 yields the zero bytes this case needs;
    // order count type 2 adds no fields to the slice header.
    sp.log2MaxFrameNumMinus4 = 12;
    sp.pocType = 2;
    PpsParams pp;
    H264StreamInfo s{};
    const auto head = cat({sps(sp), pps(pp)});
    h264ParseBuffer(head.data(), head.size(), &s);
    // 9A is 1 00110 1 0: first macroblock 0, slice type 5, picture set 0 and the first bit of
    // frame_num. The two zero bytes hold its other 15 bits and the override flag, so the next flag
    // is the top bit of the 03.
    const std::vector<uint8_t> sliceUnit = {0, 0, 1, 0x01, 0x9A, 0x00, 0x00, 0x03};
    EXPECT_EQ(h264DecodeSliceHeader(sliceUnit.data(), sliceUnit.size(), &s), 0);
    EXPECT_EQ(s.slice_type, 5u);
    EXPECT_EQ(s.frame_num, 0u);
    const std::vector<uint8_t> cut = {0, 0, 1, 0x01, 0x9A, 0x00, 0x00};
    EXPECT_EQ(h264DecodeSliceHeader(cut.data(), cut.size(), &s), -1);
}

TEST(H264Parse, ParameterSetsAloneHoldNoPicture)
{
    SpsParams sp;
    const auto data = cat({nal(0, 9, {0x10}), sps(sp), pps()});
    H264StreamInfo info{};
    // -1 here says that no picture was found. The sets are stored all the same, which other tests
    // rely on when they parse a head first and ignore the result.
    EXPECT_EQ(h264ParseBuffer(data.data(), data.size(), &info), -1);
    EXPECT_EQ(info.sliceKind, 0);
}

TEST(H264Parse, KeyFrameAndSliceKinds)
{
    SpsParams sp;
    PpsParams pp;
    struct Case {
        bool idr;
        int sliceType;
        int kind;
        int key;
    } cases[] = {{true, 7, 1, 1}, {true, 2, 1, 1}, {true, 9, 1, 1}, {false, 7, 1, 0},
                 {false, 5, 2, 0}, {false, 1, 3, 0}, {false, 8, 2, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sliceType * 10 + c.idr);
        H264StreamInfo info{};
        SliceParams s;
        s.idr = c.idr;
        s.sliceType = c.sliceType;
        s.frameNum = c.idr ? 0 : 1;
        const auto data = cat({sps(sp), pps(pp), slice(sp, pp, s)});
        ASSERT_EQ(h264ParseBuffer(data.data(), data.size(), &info), 1);
        EXPECT_EQ(info.sliceKind, c.kind);
        EXPECT_EQ(info.keyFrame, c.key);
        EXPECT_EQ(info.picStructure, 3);
    }
}

TEST(H264Parse, MemoryManagementOperationLimits)
{
    SpsParams sp;
    sp.frameMbsOnly = false;
    PpsParams pp;
    // Long-term picture numbers stop at 15 for frames and at 31 for fields, as each frame then
    // counts twice: 20 fails in a frame, passes in a field, and 32 fails there too. Operation 6
    // takes a frame index, so 16 fails even in a field. Operation 7 does not exist.
    struct Case {
        int op, arg, field;
        int result;
    } cases[] = {{7, 0, -1, -1}, {2, 20, -1, -1}, {2, 20, 0, 0}, {2, 32, 0, -1},
                 {6, 15, -1, 0}, {6, 16, 1, -1}, {3, 3, -1, 0}, {1, 0, -1, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.op * 1000 + c.arg * 10 + c.field);
        H264StreamInfo info{};
        const auto head = cat({sps(sp), pps(pp)});
        h264ParseBuffer(head.data(), head.size(), &info);
        SliceParams s;
        s.sliceType = 0;
        s.frameNum = 3;
        s.field = c.field;
        s.mmco = {{c.op, c.arg}};
        const auto unit = slice(sp, pp, s);
        // A rejected slice must leave the state as the parameter sets left it; two fields that a
        // slice header sets are compared with this copy.
        H264StreamInfo before = info;
        const int r = h264ParseNalUnit(unit.data(), unit.size(), &info);
        if (c.result < 0) {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(info.frame_num, before.frame_num);
            EXPECT_EQ(info.nal_unit_type, before.nal_unit_type);
        } else {
            EXPECT_GE(r, 0);
            EXPECT_EQ(info.frame_num, 3u);
        }
    }
}

TEST(H264Parse, WeightedPredictionTableIsSkipped)
{
    SpsParams sp;
    PpsParams pp;
    // The table is present in P slices when this flag is set, and in B slices when the bipred mode
    // is 1.
    pp.weightedPred = true;
    pp.weightedBipred = 1;
    for (int type : {0, 1}) {
        SCOPED_TRACE(type);
        H264StreamInfo info{};
        SliceParams s;
        s.sliceType = type;
        s.frameNum = 2;
        s.weightTable = true;
        s.mmco = {{1, 0}, {6, 3}};
        const auto data = cat({sps(sp), pps(pp), slice(sp, pp, s)});
        EXPECT_EQ(h264ParseBuffer(data.data(), data.size(), &info), 1);
        EXPECT_EQ(info.frame_num, 2u);
        EXPECT_EQ(info.sliceKind, type == 0 ? 2 : 3);
    }
}

namespace {

struct Picture {
    SliceParams slice;
    std::vector<SliceParams> more; // further slices or the second field
};

// Parses the slices one by one with a single state, since each count depends on the pictures
// before it, and returns the count after each. Order in the vector is decoding order.
std::vector<int> pocsOf(const SpsParams &sp, const PpsParams &pp, const std::vector<SliceParams> &slices)
{
    H264StreamInfo info{};
    std::vector<int> pocs;
    const auto head = cat({sps(sp), pps(pp)});
    h264ParseBuffer(head.data(), head.size(), &info);
    for (const SliceParams &s : slices) {
        const auto unit = slice(sp, pp, s);
        // A non-fatal check, because the fatal ones return without a value and do not compile in a
        // function that returns one.
        EXPECT_EQ(h264ParseBuffer(unit.data(), unit.size(), &info), 1);
        pocs.push_back(info.picOrderCount);
    }
    return pocs;
}

SliceParams sl(bool idr, int type, int frameNum, int refIdc, int field = -1)
{
    SliceParams s;
    s.idr = idr;
    s.sliceType = type;
    s.frameNum = frameNum;
    s.refIdc = refIdc;
    s.field = field;
    return s;
}

} // namespace

TEST(H264Poc, TypeTwo)
{
    SpsParams sp;
    sp.pocType = 2;
    PpsParams pp;
    // IDR, reference P frame_num 1 -> 2, non-reference P frame_num 2 -> 3,
    // frame_num wrapping past MaxFrameNum 16 adds 16 to the offset.
    std::vector<SliceParams> slices = {sl(true, 7, 0, 3), sl(false, 5, 1, 2), sl(false, 5, 2, 0),
                                       sl(false, 5, 2, 2)};
    // Type 2 gives 2 x (offset + frame_num), less 1 for a non-reference picture. n = 16 is written
    // as frame_num 0 and counts as 16, giving 32; n = 17 ends the run at 34.
    for (int n = 3; n <= 17; ++n)
        slices.push_back(sl(false, 5, n % 16, 2));
    const auto pocs = pocsOf(sp, pp, slices);
    EXPECT_EQ(pocs[0], 0);
    EXPECT_EQ(pocs[1], 2);
    EXPECT_EQ(pocs[2], 3);
    EXPECT_EQ(pocs[3], 4);
    EXPECT_EQ(pocs.back(), 34);
}

TEST(H264Poc, TypeOneFramesAndFields)
{
    // Cycle of two reference frames with offsets 2 and 4: expected counts
    // 0, 2, 6, 8, 12 ...; non-reference pictures add -5.
    SpsParams sp;
    sp.pocType = 1;
    sp.offsetNonRef = -5;
    sp.offsetTopToBottom = 1;
    sp.refFrameOffsets = {2, 4};
    sp.frameMbsOnly = false;
    PpsParams pp;
    // Lets frame slices carry the second delta, which p1 uses. A frame's count is the smaller of
    // its top and bottom counts.
    pp.picOrderPresent = true;
    SliceParams idr = sl(true, 7, 0, 3);
    SliceParams p1 = sl(false, 5, 1, 2);
    p1.delta0 = 1;
    p1.delta1 = -3; // bottom = top + 1 - 3
    SliceParams b = sl(false, 6, 2, 0);
    SliceParams topField = sl(false, 5, 2, 2, 0);
    SliceParams bottomField = sl(false, 5, 2, 2, 1);
    // A field slice has a single delta, so the bottom field's own correction goes in delta0.
    bottomField.delta0 = 2;
    const auto pocs = pocsOf(sp, pp, {idr, p1, b, topField, bottomField});
    // idr: expected 0 (absFrameNum 0), top 0, bottom 0 + 1 -> 0
    EXPECT_EQ(pocs[0], 0);
    // p1: absFrameNum 1 -> expected 2; top 3, bottom 3 + 1 - 3 = 1
    EXPECT_EQ(pocs[1], 1);
    // b (non-ref, frame_num 2): absFrameNum 1 -> 2 - 5 = -3; bottom -3 + 1 = -2
    EXPECT_EQ(pocs[2], -3);
    // top field frame_num 2: absFrameNum 2 -> 2 + 4 = 6
    EXPECT_EQ(pocs[3], 6);
    // bottom field: 6 + 1 + 2
    EXPECT_EQ(pocs[4], 9);
}

TEST(H264Poc, TypeZeroWrapAndFields)
{
    SpsParams sp;
    sp.log2MaxPocLsbMinus4 = 0; // MaxPicOrderCntLsb 16
    sp.frameMbsOnly = false;
    PpsParams pp;
    pp.picOrderPresent = true;
    std::vector<SliceParams> slices = {sl(true, 7, 0, 3)};
    slices.back().deltaBottom = -1; // frame takes min(top, top - 1)
    int expectedLast = 0;
    // Steps of 3 stay under half of 16, so a large drop can only mean a wrap: the fifth slice has
    // 15, the sixth 18 % 16 = 2, and the parser has to add 16 to get 18. Odd slices are top
    // fields, even ones bottom fields.
    for (int i = 1; i <= 12; ++i) {
        SliceParams s = sl(false, 5, i % 16, 2, i % 2 ? 0 : 1);
        s.pocLsb = (3 * i) % 16;
        slices.push_back(s);
        expectedLast = 3 * i;
    }
    const auto pocs = pocsOf(sp, pp, slices);
    EXPECT_EQ(pocs[0], -1);
    for (size_t i = 1; i < pocs.size(); ++i)
        EXPECT_EQ(pocs[i], static_cast<int>(3 * i)) << i;
    EXPECT_EQ(pocs.back(), expectedLast);
}

TEST(H264Parse, FieldPicturesAndAccessUnits)
{
    SpsParams sp;
    sp.frameMbsOnly = false;
    PpsParams pp;
    H264StreamInfo info{};
    const auto head = cat({sps(sp), pps(pp)});
    h264ParseBuffer(head.data(), head.size(), &info);
    SliceParams top = sl(true, 7, 0, 3, 0);
    SliceParams bottom = sl(false, 5, 0, 3, 1);
    bottom.pocLsb = 1;
    auto u1 = slice(sp, pp, top);
    // The result is 1 when a unit starts something new after the slices before it. The first slice
    // has none before it and gives 0, and so does a second slice of the same field.
    EXPECT_EQ(h264ParseNalUnit(u1.data(), u1.size(), &info), 0);
    EXPECT_EQ(info.picStructure, 1);
    auto u1b = slice(sp, pp, top); // second slice of the same field
    EXPECT_EQ(h264ParseNalUnit(u1b.data(), u1b.size(), &info), 0);
    auto u2 = slice(sp, pp, bottom);
    // The other field of the same frame counts as a new picture, although frame_num is 0 in both.
    EXPECT_EQ(h264ParseNalUnit(u2.data(), u2.size(), &info), 1);
    EXPECT_EQ(info.picStructure, 2);
    EXPECT_EQ(info.picOrderCount, 1);
    const auto aud = nal(0, 9, {0xF0});
    // The delimiter closes the picture and gives 1; the SEI unit after it belongs to the access
    // unit already begun and gives 0.
    EXPECT_EQ(h264ParseNalUnit(aud.data(), aud.size(), &info), 1);
    const auto sei = nal(0, 6, {0x05, 0x01, 0x00, 0x80});
    EXPECT_EQ(h264ParseNalUnit(sei.data(), sei.size(), &info), 0);
}

// Streams made by libx264 through the ffmpeg command, read back through the
// transport stream demuxer: every packet is one access unit with its time stamp.
namespace {

QString ffmpegPath() { return QStandardPaths::findExecutable(QStringLiteral("ffmpeg")); }

bool makeStream(const QString &path, const QStringList &x264Args)
{
    QProcess p;
    // Joins error output to standard output, so readAll() below puts ffmpeg's own message into the
    // test failure.
    p.setProcessChannelMode(QProcess::MergedChannels);
    QStringList args{"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                     "testsrc2=size=320x240:rate=25:duration=2", "-c:v", "libx264",
                     "-pix_fmt", "yuv420p"};
    // The case's arguments follow the defaults, so a second -pix_fmt among them overrides yuv420p.
    args << x264Args << "-f" << "mpegts" << path;
    p.start(ffmpegPath(), args);
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        ADD_FAILURE() << p.readAll().toStdString();
        return false;
    }
    return true;
}

// Looks for a unit type without using the parser, as an independent check of keyFrame. The
// three-byte pattern also matches the end of a four-byte start code, and the bound keeps the
// header byte inside the packet.
bool hasNalType(const uint8_t *d, int size, int type)
{
    for (int i = 0; i + 3 < size; ++i) {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && (d[i + 3] & 0x1F) == type)
            return true;
    }
    return false;
}

} // namespace

// One encoder setup and what the parser should report for it; chroma is chroma_format_idc, where
// 1, 2 and 3 are 4:2:0, 4:2:2 and 4:4:4.
struct X264Case {
    const char *name;
    const char *pixFmt;
    int chroma;
    const char *params;
    int pocType;
    int frameMbsOnly;
    int mbaff;
    bool bframes;
};

class H264X264Stream : public ::testing::TestWithParam<X264Case> {};

TEST_P(H264X264Stream, PictureOrderCountsFollowDisplayOrder)
{
    const X264Case c = GetParam();
    if (ffmpegPath().isEmpty())
        GTEST_SKIP() << "ffmpeg not installed";
    QTemporaryDir dir;
    const QString path = dir.filePath("x.ts");
    ASSERT_TRUE(makeStream(path, QStringList{"-pix_fmt", c.pixFmt, "-x264-params", c.params}));

    AVFormatContext *fmt = nullptr;
    ASSERT_GE(avformat_open_input(&fmt, QFile::encodeName(path).constData(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(fmt, nullptr), 0);
    AVPacket *pkt = av_packet_alloc();
    H264StreamInfo info{};
    int64_t idrPts = 0;
    int pictures = 0, keys = 0, bSlices = 0;
    bool first = true;
    while (av_read_frame(fmt, pkt) >= 0) {
        if (fmt->streams[pkt->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            // The sequence set is checked on the first video packet; the same info is then kept
            // for the whole stream, so order counts build on earlier pictures.
            if (first) {
                ASSERT_EQ(h264FindSps(pkt->data, static_cast<size_t>(pkt->size), &info), 1);
                EXPECT_EQ(info.chroma_format_idc, c.chroma);
                EXPECT_EQ(static_cast<int>(info.pic_order_cnt_type), c.pocType);
                EXPECT_EQ(info.frame_mbs_only_flag, c.frameMbsOnly);
                EXPECT_EQ(info.mb_adaptive_frame_field_flag, c.mbaff);
                first = false;
            }
            ASSERT_EQ(h264ParseBuffer(pkt->data, static_cast<size_t>(pkt->size), &info), 1);
            const bool idr = hasNalType(pkt->data, pkt->size, 5);
            EXPECT_EQ(info.keyFrame, idr ? 1 : 0) << pictures;
            if (idr) {
                // Order counts restart at 0 with each IDR picture, so the reference time has to be
                // moved before the comparison below.
                idrPts = pkt->pts;
                ++keys;
                EXPECT_EQ(info.sliceKind, 1);
            }
            bSlices += info.sliceKind == 3;
            EXPECT_EQ(info.picStructure, 3);
            // Time stamps run at 90 kHz, so a frame at 25 per second lasts 3600 ticks, and the
            // count rises by 2 per frame. A picture shown three frames after the IDR is 10800
            // ticks later and must have count 6.
            EXPECT_EQ(info.picOrderCount, 2 * (pkt->pts - idrPts) / 3600) << "picture " << pictures;
            ++pictures;
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    // Two seconds at 25 frames a second give 50 pictures, and a key frame every 10 makes 5.
    EXPECT_EQ(pictures, 50);
    EXPECT_EQ(keys, 5);
    EXPECT_EQ(bSlices > 0, c.bframes);
}

// Equal keyint and min-keyint with scenecut off fix the key frames at every tenth picture, which
// the count of keys needs. Streams without B-frames are expected to use order count type 2, the
// others type 0.
INSTANTIATE_TEST_SUITE_P(
    Coding, H264X264Stream,
    ::testing::Values(
        X264Case{"frames_b", "yuv420p", 1, "keyint=10:min-keyint=10:scenecut=0:bframes=3:b-pyramid=normal", 0, 1, 0, true},
        X264Case{"frames_no_b", "yuv420p", 1, "keyint=10:min-keyint=10:scenecut=0:bframes=0", 2, 1, 0, false},
        X264Case{"weighted", "yuv420p", 1, "keyint=10:min-keyint=10:scenecut=0:bframes=2:weightp=2:weightb=1:ref=3", 0, 1,
            0, true},
        X264Case{"mbaff", "yuv420p", 1, "keyint=10:min-keyint=10:scenecut=0:bframes=2:interlaced=1:tff=1", 0, 0, 1, true},
        X264Case{"fake_interlaced", "yuv420p", 1, "keyint=10:min-keyint=10:scenecut=0:bframes=0:fake-interlaced=1", 2, 0,
            0, false},
        // High 4:2:2 and High 4:4:4 Predictive (profile 244), the latter also
        // with scaling matrices.
        X264Case{"high422", "yuv422p", 2, "keyint=10:min-keyint=10:scenecut=0:bframes=2", 0, 1, 0, true},
        X264Case{"high444", "yuv444p", 3, "keyint=10:min-keyint=10:scenecut=0:bframes=3:b-pyramid=normal", 0, 1, 0, true},
        X264Case{"high444_cqm", "yuv444p", 3, "keyint=10:min-keyint=10:scenecut=0:bframes=2:cqm=jvt", 0, 1, 0, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(H264Parse, TruncatedUnitsAreRejectedWithoutChangingTheState)
{
    SpsParams sp;
    sp.vui = true;
    PpsParams pp;
    SliceParams s;
    s.sliceType = 0;
    s.frameNum = 5;
    s.mmco = {{1, 0}};
    const auto head = cat({sps(sp), pps(pp)});
    const auto unit = slice(sp, pp, s);
    H264StreamInfo base{};
    ASSERT_EQ(h264ParseBuffer(head.data(), head.size(), &base), -1);
    // Every cut of the slice either parses or leaves the state as it was.
    for (size_t cut = 0; cut < unit.size(); ++cut) {
        SCOPED_TRACE(cut);
        H264StreamInfo info = base;
        const int r = h264ParseNalUnit(unit.data(), cut, &info);
        if (r < 0) {
            // The whole structure is compared, so a cut slice may not leave even one field half
            // updated.
            EXPECT_EQ(std::memcmp(&info, &base, sizeof info), 0);
        } else {
            EXPECT_EQ(info.frame_num, 5u);
        }
    }
    // Parameter sets cut anywhere fail, and a buffer ending inside a start
    // code holds no further unit.
    const auto full = sps(sp);
    // Begins behind the start code and header byte and ends with a cut that drops the last two
    // bytes.
    for (size_t cut = 5; cut + 1 < full.size(); ++cut) {
        H264StreamInfo info{};
        EXPECT_EQ(h264DecodeSps(full.data(), cut, &info), -1) << cut;
    }
    // Two zeros could begin another start code, but they must neither make a unit nor spoil the
    // result of the slice before them.
    const auto tail = cat({unit, {0, 0}});
    H264StreamInfo info = base;
    EXPECT_EQ(h264ParseBuffer(tail.data(), tail.size(), &info), 1);
    EXPECT_EQ(info.frame_num, 5u);
}

} // namespace h264parser_test_unit
