/*
 * Writes small MPEG-2 track files with MPEG2::MXFWriter and checks what comes back from them.
 * Tables of Pic give each picture's type, display position and GOP start in stored order;
 * writeMPEG2 turns such a table into a finished file and returns the frame bytes for comparison.
 * Results are read by two routes: FileView gives the index entries, MPEG2::MXFReader the
 * descriptor, the pictures and the GOP lookups. The stereoscopic tests drive the writer
 * themselves, because they need a changed descriptor.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "mxf_testutil.h"

namespace mxf_mpeg2_test_unit {

using namespace ASDCP;
using namespace mxftest;

namespace {

// One picture in stored order. display is its place in showing order within its GOP, not the
// temporal offset that ends up in the index: the P of an IPBB group has display 3, yet the entry
// at its stored place carries 1.
struct Pic {
  MPEG2::FrameType_t type;
  i32_t display;
  bool gopStart;
};

// SampleRate equals EditRate here, so one picture fills one edit unit. The stereoscopic tests
// raise SampleRate to 50 and set FrameLayout to 0, which puts two pictures into each unit.
MPEG2::VideoDescriptor makeVDesc() {
  MPEG2::VideoDescriptor d;
  d.EditRate = Rational(25, 1);
  d.FrameRate = 25;
  d.SampleRate = Rational(25, 1);
  d.FrameLayout = 1;
  d.StoredWidth = 720;
  d.StoredHeight = 576;
  d.AspectRatio = Rational(16, 9);
  d.ComponentDepth = 8;
  d.HorizontalSubsampling = 2;
  d.VerticalSubsampling = 1;
  d.ColorSiting = 4;
  d.CodedContentType = 2;
  d.LowDelay = false;
  d.BitRate = 50000000;
  d.ProfileAndLevel = 0x48;
  return d;
}

// Uses EXPECT, not ASSERT: a fatal gtest assertion returns without a value, which does not compile
// in a function returning a vector. A failed step is reported, but the helper carries on to the
// end.
std::vector<std::vector<byte_t>> writeMPEG2(const std::string& path, const std::vector<Pic>& pics) {
  std::vector<std::vector<byte_t>> frames;
  MPEG2::MXFWriter w;
  EXPECT_EQ(w.OpenWrite(path.c_str(), makeInfo(LS_MXF_INTEROP), makeVDesc()), RESULT_OK);
  for (size_t i = 0; i < pics.size(); ++i) {
    frames.push_back(makeFrame(ui32_t(i), 700));
    MPEG2::FrameBuffer fb;
    fb.SetData(frames.back().data(), ui32_t(frames.back().size()));
    // SetData alone does not say how long the frame is. The length has to be set too, since the
    // writer refuses a frame of size 0.
    fb.Size(ui32_t(frames.back().size()));
    fb.FrameNumber(ui32_t(i));
    fb.FrameType(pics[i].type);
    fb.TemporalOffset(pics[i].display);
    fb.GOPStart(pics[i].gopStart);
    // Every GOP start is also marked closed, so the reading tests can expect ClosedGOP to equal
    // GOPStart.
    fb.ClosedGOP(pics[i].gopStart);
    EXPECT_EQ(w.WriteFrame(fb), RESULT_OK);
  }
  EXPECT_EQ(w.Finalize(), RESULT_OK);
  return frames;
}

const auto I = MPEG2::FRAME_I;
const auto P = MPEG2::FRAME_P;
const auto B = MPEG2::FRAME_B;

struct GopCase {
  const char* name;
  std::vector<Pic> pics;
  // Entry i holds the stored place of the picture shown i-th, minus i. For I P B B shown 0 3 1 2,
  // the pictures come up from stored places 0, 2, 3, 1, which gives 0, 1, 1, -2.
  std::vector<int> temporal;  // expected index entries, in stored order
  // Counted forward from the GOP's first picture, so a GOP of four gives 0, 1, 2, 3 and the next
  // one starts again at 0.
  std::vector<int> keyOffsets;
  std::vector<int> flags;
};

class MPEG2Gop : public ::testing::TestWithParam<GopCase> {};

TEST_P(MPEG2Gop, IndexCarriesComputedOffsets) {
  const GopCase& c = GetParam();
  TempDir dir;
  std::string path = dir.file("gop.mxf");
  writeMPEG2(path, c.pics);
  FileView view;
  ASSERT_EQ(view.open(path), RESULT_OK);
  auto e = view.entries();
  // Must be fatal: the loop below uses the file's entry count to index the expected vectors.
  ASSERT_EQ(e.size(), c.temporal.size());
  for (size_t i = 0; i < e.size(); ++i) {
    EXPECT_EQ(e[i].TemporalOffset, c.temporal[i]) << i;
    EXPECT_EQ(e[i].KeyFrameOffset, c.keyOffsets[i]) << i;
    EXPECT_EQ(e[i].Flags, c.flags[i]) << i;
  }
}

// Display values count only relative to their GOP, so 10 13 11 12 must index like 0 3 1 2. In the
// cut GOP, position 4 is shown by the B at stored place 5, which is dropped, so only the first
// four pictures keep entries. The second GOP of two_gops shows stored places 0, 2, 1, hence 0, 1,
// -1. Case names become part of the test names, so they must be unique and hold just letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, MPEG2Gop,
    ::testing::Values(
        GopCase{"IPBB", {{I, 0, true}, {P, 3, false}, {B, 1, false}, {B, 2, false}},
                {0, 1, 1, -2}, {0, 1, 2, 3}, {0xC0, 0x22, 0x33, 0x33}},
        GopCase{"shifted_display_values", {{I, 10, true}, {P, 13, false}, {B, 11, false}, {B, 12, false}},
                {0, 1, 1, -2}, {0, 1, 2, 3}, {0xC0, 0x22, 0x33, 0x33}},
        // last GOP cut short: display position 5 is missing, P6 and B4 are dropped
        GopCase{"cut_last_gop",
                {{I, 0, true}, {P, 3, false}, {B, 1, false}, {B, 2, false}, {P, 6, false}, {B, 4, false}},
                {0, 1, 1, -2}, {0, 1, 2, 3}, {0xC0, 0x22, 0x33, 0x33}},
        GopCase{"two_gops",
                {{I, 0, true}, {P, 3, false}, {B, 1, false}, {B, 2, false},
                 {I, 0, true}, {P, 2, false}, {B, 1, false}},
                {0, 1, 1, -2, 0, 1, -1}, {0, 1, 2, 3, 0, 1, 2}, {0xC0, 0x22, 0x33, 0x33, 0xC0, 0x22, 0x33}},
        GopCase{"intra_only", {{I, 0, true}, {I, 0, true}, {I, 0, true}}, {0, 0, 0}, {0, 0, 0}, {0xC0, 0xC0, 0xC0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MPEG2, RoundTripKeepsFramesDescriptorAndPictureFacts) {
  TempDir dir;
  std::string path = dir.file("m2v.mxf");
  std::vector<Pic> pics;
  for (int g = 0; g < 5; ++g) {
    pics.push_back({I, 0, true});
    pics.push_back({P, 3, false});
    pics.push_back({B, 1, false});
    pics.push_back({B, 2, false});
  }
  auto frames = writeMPEG2(path, pics);

  MPEG2::MXFReader r;
  ASSERT_EQ(r.OpenRead(path.c_str()), RESULT_OK);
  MPEG2::VideoDescriptor d, expect = makeVDesc();
  ASSERT_EQ(r.FillVideoDescriptor(d), RESULT_OK);
  EXPECT_EQ(d.EditRate, expect.EditRate);
  EXPECT_EQ(d.SampleRate, expect.SampleRate);
  EXPECT_EQ(d.FrameRate, expect.FrameRate);
  EXPECT_EQ(d.FrameLayout, expect.FrameLayout);
  EXPECT_EQ(d.StoredWidth, expect.StoredWidth);
  EXPECT_EQ(d.StoredHeight, expect.StoredHeight);
  EXPECT_EQ(d.AspectRatio, expect.AspectRatio);
  EXPECT_EQ(d.ComponentDepth, expect.ComponentDepth);
  EXPECT_EQ(d.HorizontalSubsampling, expect.HorizontalSubsampling);
  EXPECT_EQ(d.VerticalSubsampling, expect.VerticalSubsampling);
  EXPECT_EQ(d.ColorSiting, expect.ColorSiting);
  EXPECT_EQ(d.CodedContentType, expect.CodedContentType);
  EXPECT_EQ(d.LowDelay, expect.LowDelay);
  EXPECT_EQ(d.BitRate, expect.BitRate);
  EXPECT_EQ(d.ProfileAndLevel, expect.ProfileAndLevel);
  // Five GOPs of four pictures, one picture per edit unit.
  EXPECT_EQ(d.ContainerDuration, 20u);

  const int temporal[4] = {0, 1, 1, -2};
  MPEG2::FrameBuffer fb(2097152);
  for (ui32_t i = 0; i < 20; ++i) {
    ASSERT_EQ(r.ReadFrame(i, fb), RESULT_OK);
    // Fatal, because the memcmp below relies on both buffers having this length.
    ASSERT_EQ(fb.Size(), frames[i].size());
    EXPECT_EQ(0, std::memcmp(fb.RoData(), frames[i].data(), fb.Size()));
    EXPECT_EQ(fb.FrameType(), pics[i].type) << i;
    EXPECT_EQ(fb.GOPStart(), pics[i].gopStart) << i;
    EXPECT_EQ(fb.ClosedGOP(), pics[i].gopStart) << i;
    // The reader returns the index's offset for this stored place, not the display position given
    // to the writer: picture 1 was written with 3 and reads back as 1.
    EXPECT_EQ(fb.TemporalOffset(), temporal[i % 4]) << i;
  }
  // A start value that is no valid answer, so a lookup that leaves key alone can't pass.
  ui32_t key = 99;
  // Picture 19 is the last of the fifth GOP: 19 - 3 = 16. Picture 7 likewise leads to 4.
  ASSERT_EQ(r.FindFrameGOPStart(19, key), RESULT_OK);
  EXPECT_EQ(key, 16u);
  ASSERT_EQ(r.FindFrameGOPStart(7, key), RESULT_OK);
  EXPECT_EQ(key, 4u);
  EXPECT_EQ(r.FindFrameGOPStart(20, key), RESULT_RANGE);
  // Picture 14 is the third of the GOP at 12, so the frame delivered is number 12, not 14.
  ASSERT_EQ(r.ReadFrameGOPStart(14, fb), RESULT_OK);
  EXPECT_EQ(fb.FrameNumber(), 12u);

  EssenceType_t t = ESS_UNKNOWN;
  EXPECT_EQ(EssenceType(path.c_str(), t), RESULT_OK);
  EXPECT_EQ(t, ESS_MPEG2_VES);
}

// Copying frame by frame with the temporal offsets marked as given keeps
// the index as it was.
TEST(MPEG2, CopyWithGivenOffsetsKeepsTheIndex) {
  TempDir dir;
  std::string src = dir.file("src.mxf"), dst = dir.file("dst.mxf");
  writeMPEG2(src, {{I, 0, true}, {P, 3, false}, {B, 1, false}, {B, 2, false}, {I, 0, true}, {P, 1, false}});
  MPEG2::MXFReader r;
  ASSERT_EQ(r.OpenRead(src.c_str()), RESULT_OK);
  MPEG2::VideoDescriptor d;
  r.FillVideoDescriptor(d);
  MPEG2::MXFWriter w;
  ASSERT_EQ(w.OpenWrite(dst.c_str(), makeInfo(LS_MXF_INTEROP), d), RESULT_OK);
  for (ui32_t i = 0; i < 6; ++i) {
    MPEG2::FrameBuffer fb(2097152);
    ASSERT_EQ(r.ReadFrame(i, fb), RESULT_OK);
    // ReadFrame has put an index offset where the writer otherwise expects a display position.
    // Unmarked, the first GOP's 0, 1, 1, -2 would be taken as positions, with two pictures at 1.
    fb.TemporalOffsetGiven(true);
    ASSERT_EQ(w.WriteFrame(fb), RESULT_OK);
  }
  ASSERT_EQ(w.Finalize(), RESULT_OK);
  FileView a, b;
  ASSERT_EQ(a.open(src), RESULT_OK);
  ASSERT_EQ(b.open(dst), RESULT_OK);
  auto ea = a.entries(), eb = b.entries();
  ASSERT_EQ(ea.size(), eb.size());
  for (size_t i = 0; i < ea.size(); ++i) {
    EXPECT_EQ(ea[i].TemporalOffset, eb[i].TemporalOffset) << i;
    EXPECT_EQ(ea[i].KeyFrameOffset, eb[i].KeyFrameOffset) << i;
    EXPECT_EQ(ea[i].Flags, eb[i].Flags) << i;
    // Equal stream offsets also show that the packets before each picture take up the same room in
    // both files.
    EXPECT_EQ(ea[i].StreamOffset, eb[i].StreamOffset) << i;
  }
}

// Stereoscopic MPEG-2: the GOP flush feeds the same one-entry-per-unit rule.
TEST(MPEG2, StereoscopicGopIndexesLeftPictures) {
  TempDir dir;
  std::string path = dir.file("3d.mxf");
  MPEG2::VideoDescriptor d = makeVDesc();
  // Twice the edit rate of 25: a left and a right picture share each edit unit.
  d.SampleRate = Rational(50, 1);
  d.FrameLayout = 0;
  MPEG2::MXFWriter w;
  ASSERT_EQ(w.OpenWrite(path.c_str(), makeInfo(LS_MXF_INTEROP), d), RESULT_OK);
  for (ui32_t i = 0; i < 8; ++i) {
    auto f = makeFrame(i, 300);
    MPEG2::FrameBuffer fb;
    fb.SetData(f.data(), ui32_t(f.size()));
    fb.Size(ui32_t(f.size()));
    fb.FrameType(I);
    fb.GOPStart(true);
    ASSERT_EQ(w.WriteFrame(fb), RESULT_OK);
  }
  ASSERT_EQ(w.Finalize(), RESULT_OK);
  FileView view;
  ASSERT_EQ(view.open(path), RESULT_OK);
  // Eight pictures in pairs make four edit units, with one entry each.
  EXPECT_EQ(view.entries().size(), 4u);
  MPEG2::MXFReader r;
  ASSERT_EQ(r.OpenRead(path.c_str()), RESULT_OK);
  MPEG2::VideoDescriptor back;
  r.FillVideoDescriptor(back);
  EXPECT_EQ(back.ContainerDuration, 4u);
  MPEG2::FrameBuffer fb(100000);
  auto f5 = makeFrame(5, 300);
  // ReadFrame counts pictures, not edit units. Picture 5 is the right one of unit 2 (5 / 2 = 2,
  // remainder 1).
  ASSERT_EQ(r.ReadFrame(5, fb), RESULT_OK);
  EXPECT_EQ(0, std::memcmp(fb.RoData(), f5.data(), f5.size()));
}

// Left and right pictures of long GOPs in turn, finalised with the count of
// edit units: every picture reads back with its own type, display offset
// and GOP start.
TEST(MPEG2, StereoscopicLongGopsReadBackEveryPicture) {
  TempDir dir;
  std::string path = dir.file("3d_gop.mxf");
  MPEG2::VideoDescriptor d = makeVDesc();
  d.SampleRate = Rational(50, 1);
  d.FrameLayout = 0;
  // one eye's coded order, twice: I P B B P B B shown 0 3 1 2 6 4 5
  const std::vector<Pic> gop = {{I, 0, true}, {P, 3, false}, {B, 1, false}, {B, 2, false},
                                {P, 6, false}, {B, 4, false}, {B, 5, false}};
  // Same rule as for one eye alone: position 4 is shown by stored picture 5 (+1), position 5 by 6
  // (+1), position 6 by 4 (-2).
  const std::vector<int> offsets = {0, 1, 1, -2, 1, 1, -2};
  std::vector<Pic> eye = gop;
  eye.insert(eye.end(), gop.begin(), gop.end());
  std::vector<std::vector<byte_t>> frames;
  MPEG2::MXFWriter w;
  ASSERT_EQ(w.OpenWrite(path.c_str(), makeInfo(LS_MXF_INTEROP), d), RESULT_OK);
  for (ui32_t i = 0; i < 2 * eye.size(); ++i) {
    // Pictures 2k and 2k + 1 are the left and right of the same coded picture, so both carry its
    // type, display position and GOP start.
    const Pic& p = eye[i / 2];
    frames.push_back(makeFrame(i, 300));
    MPEG2::FrameBuffer fb;
    fb.SetData(frames.back().data(), ui32_t(frames.back().size()));
    fb.Size(ui32_t(frames.back().size()));
    fb.FrameType(p.type);
    fb.TemporalOffset(p.display);
    fb.GOPStart(p.gopStart);
    fb.ClosedGOP(p.gopStart);
    ASSERT_EQ(w.WriteFrame(fb), RESULT_OK);
  }
  // The count is in edit units: 14 here, though 28 pictures were written.
  ASSERT_EQ(w.Finalize(ui32_t(eye.size())), RESULT_OK);

  FileView view;
  ASSERT_EQ(view.open(path), RESULT_OK);
  EXPECT_EQ(view.entries().size(), eye.size());
  MPEG2::MXFReader r;
  ASSERT_EQ(r.OpenRead(path.c_str()), RESULT_OK);
  MPEG2::VideoDescriptor back;
  ASSERT_EQ(r.FillVideoDescriptor(back), RESULT_OK);
  EXPECT_EQ(back.ContainerDuration, ui32_t(eye.size()));
  MPEG2::FrameBuffer fb(100000);
  for (ui32_t i = 0; i < frames.size(); ++i) {
    ASSERT_EQ(r.ReadFrame(i, fb), RESULT_OK) << i;
    ASSERT_EQ(fb.Size(), frames[i].size()) << i;
    EXPECT_EQ(0, std::memcmp(fb.RoData(), frames[i].data(), fb.Size())) << i;
    const size_t k = i / 2;
    EXPECT_EQ(fb.FrameType(), eye[k].type) << i;
    EXPECT_EQ(fb.TemporalOffset(), offsets[k % gop.size()]) << i;
    EXPECT_EQ(fb.GOPStart(), eye[k].gopStart) << i;
    ui32_t key = 99;
    ASSERT_EQ(r.FindFrameGOPStart(i, key), RESULT_OK) << i;
    EXPECT_EQ(key, k < gop.size() ? 0u : ui32_t(2 * gop.size())) << i;
  }
  EXPECT_EQ(r.ReadFrame(ui32_t(frames.size()), fb), RESULT_RANGE);
}

// A single GOP cut before its first display position leaves no index entry;
// the file still opens, with every frame out of range.
TEST(MPEG2, FileWithoutIndexEntriesStillOpens) {
  TempDir dir;
  std::string path = dir.file("cut.mxf");
  // Display values 2 and 0 leave position 1 unfilled, and position 0 belongs to the second stored
  // picture, so not even the first one can be indexed.
  writeMPEG2(path, {{I, 2, true}, {B, 0, false}});
  FileView view;
  ASSERT_EQ(view.open(path), RESULT_OK);
  EXPECT_TRUE(view.entries().empty());
  MPEG2::MXFReader r;
  ASSERT_EQ(r.OpenRead(path.c_str()), RESULT_OK);
  MPEG2::VideoDescriptor d;
  r.FillVideoDescriptor(d);
  EXPECT_EQ(d.EditRate, Rational(25, 1));
  // The edit rate must still come through when the duration is 0.
  EXPECT_EQ(d.ContainerDuration, 0u);
  MPEG2::FrameBuffer fb(1000);
  EXPECT_EQ(r.ReadFrame(0, fb), RESULT_RANGE);
}

TEST(MPEG2, FailedPacketWriteLeavesTheWriterRunning) {
  TempDir dir;
  std::string path = dir.file("f.mxf");
  MPEG2::MXFWriter w;
  ASSERT_EQ(w.OpenWrite(path.c_str(), makeInfo(LS_MXF_INTEROP), makeVDesc()), RESULT_OK);
  MPEG2::FrameBuffer empty(10);  // size 0: refused
  // The refused frame claims to start a GOP, so the test also covers that it leaves no GOP or
  // entry behind.
  empty.GOPStart(true);
  EXPECT_TRUE(w.WriteFrame(empty).Failure());
  auto f = makeFrame(0, 100);
  MPEG2::FrameBuffer fb;
  fb.SetData(f.data(), ui32_t(f.size()));
  fb.Size(ui32_t(f.size()));
  fb.FrameType(I);
  fb.GOPStart(true);
  EXPECT_EQ(w.WriteFrame(fb), RESULT_OK);
  EXPECT_EQ(w.Finalize(), RESULT_OK);
  FileView view;
  ASSERT_EQ(view.open(path), RESULT_OK);
  // One entry, for the accepted frame alone.
  EXPECT_EQ(view.entries().size(), 1u);
}

}  // namespace

} // namespace mxf_mpeg2_test_unit
