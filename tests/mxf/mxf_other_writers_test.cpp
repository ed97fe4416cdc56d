// Track files as other writers lay them out: fill items after partition
// packs with either header byte count, index tables split over several
// segments, OP-Atom labels with other qualifier bytes, key-frame offsets
// counted back to the key frame (0, -1, -2 ...) in open GOPs; and files of
// FFmpeg's MXF muxers, which are read or refused at open, never misread.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "AS_DCP_AVC.h"
#include "mxf_layout.h"
#include "mxf_tools.h"

namespace mxf_other_writers_test_unit {

using namespace ASDCP;
using namespace mxftest;

namespace {

// Log sink that drops every message, since many tests here provoke refusals on purpose.
void quiet(const char*) {}

// The value of a packet without its key and length. Comparisons use this because buildFile writes
// each length anew: the prefix is 16 + 4 = 20 bytes with berBytes 4 and 24 with 8, while the value
// stays the same.
Bytes valueOf(const Bytes& packet) {
  ui64_t len = 0;
  return Bytes(packet.begin() + long(klLength(packet, 0, &len)), packet.end());
}

//------------------------------------------------------------------ layouts

struct LayoutCase {
  const char* name;
  Layout layout;
};

// Starts from the default Layout and lets f change single fields, so each table row names just
// what sets it apart.
Layout make(std::function<void(Layout&)> f) {
  Layout l;
  f(l);
  return l;
}

// The rows vary the alignment grid, the start of both byte counts, the label bytes, the fill key
// version, the segment split and the length size. Where kag is 1 no fill follows the packs, so
// counting from the primer or from the pack end comes to the same number.
const LayoutCase kLayouts[] = {
    {"kag512_counts_from_primer_qualifier03", make([](Layout& l) {
       l.kag = 512;
       l.opQualifier = 0x03;
       // Eleven entries split into segments of 4, 4 and 3, so a frame lookup has to pick the right
       // segment.
       l.entriesPerSegment = 4;
       // Four bytes more than the 11 of a plain entry. A reader must step by the stored entry
       // size, or it loses its place from the second entry on.
       l.entrySize = 15;
     })},
    {"kag512_counts_from_pack_end", make([](Layout& l) {
       l.kag = 512;
       // Both counts now include the fill between the partition pack and what follows it.
       l.headerCountFromPrimer = false;
       l.footerCountFromIndex = false;
       l.opQualifier = 0x01;
     })},
    {"kag256_primer_count_footer_pack_count_fill_v1", make([](Layout& l) {
       l.kag = 256;
       // The header count starts after the fill and the footer count before it, so one rule can't
       // be inferred from the other partition.
       l.footerCountFromIndex = false;
       l.fillVersion = 0x01;
       l.entriesPerSegment = 3;
     })},
    {"interop_label_qualifier02", make([](Layout& l) {
       l.opVersion = 0x01;
       l.opQualifier = 0x02;
       l.entriesPerSegment = 5;
     })},
    {"ber8_kag512_dark_metadata", make([](Layout& l) {
       l.kag = 512;
       l.berBytes = 8;
       // Two sets with unknown keys follow the known metadata and must be stepped over by their
       // lengths.
       l.darkSets = 2;
       l.entriesPerSegment = 4;
     })},
    {"ber8_no_kag_dark_metadata", make([](Layout& l) {
       l.berBytes = 8;
       l.darkSets = 1;
     })},
};

// The parameterised tests run as Cases/OtherLayout, apart from the plain tests that share the
// suite name.
class OtherLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(OtherLayout, JPEG2000EveryFrameReads) {
  SetLogSink(quiet);
  TempDir dir;
  const ui32_t n = 11;
  SourceFile src = takeSource(writeSmallJP2K(dir, n), n);
  // takeSource returns no packets when the file can't be opened or a frame is not located, so this
  // stops the test before an empty file is built.
  ASSERT_EQ(src.packets.size(), n);
  // Every picture stands alone: no reordering, key offset 0, the same flags.
  std::vector<LayoutEntry> entries(n, LayoutEntry{0, 0, 0x80});
  std::string path = dir.file("other.mxf");
  saveFile(path, buildFile(src, entries, GetParam().layout));

  JP2K::MXFReader r;
  ASSERT_EQ(r.OpenRead(path.c_str()), RESULT_OK);
  JP2K::PictureDescriptor d;
  ASSERT_EQ(r.FillPictureDescriptor(d), RESULT_OK);
  EXPECT_EQ(d.StoredWidth, 2048u);
  EXPECT_EQ(d.EditRate, Rational(24, 1));
  WriterInfo info;
  ASSERT_EQ(r.FillWriterInfo(info), RESULT_OK);
  // The version byte of the operational pattern label decides the label set, 0x01 meaning Interop.
  // The container labels are copied from the source file in either case.
  EXPECT_EQ(info.LabelSetType, GetParam().layout.opVersion == 0x01 ? LS_MXF_INTEROP : LS_MXF_SMPTE);
  JP2K::FrameBuffer fb(100000);
  for (ui32_t i = 0; i < n; ++i) {
    ASSERT_EQ(r.ReadFrame(i, fb), RESULT_OK) << i;
    EXPECT_EQ(Bytes(fb.RoData(), fb.RoData() + fb.Size()), valueOf(src.packets[i])) << i;
  }
  EXPECT_EQ(r.ReadFrame(n, fb), RESULT_RANGE);
  EssenceType_t t = ESS_UNKNOWN;
  EXPECT_EQ(EssenceType(path.c_str(), t), RESULT_OK);
  EXPECT_EQ(t, ESS_JPEG_2000);
}

TEST_P(OtherLayout, PCMWithEditUnitByteCountEveryFrameReads) {
  SetLogSink(quiet);
  TempDir dir;
  const ui32_t n = 6;
  SourceFile src = takeSource(writeSmallPCM(dir, n), n);
  ASSERT_EQ(src.packets.size(), n);
  Layout l = GetParam().layout;
  // With cbr the footer holds one segment with no entry array, just a byte count per edit unit,
  // taken from the second packet's offset. That stride includes fill: on a 512 grid a 1020-byte
  // packet leaves a gap of 4, too small for a fill item, so alignTo adds 516 and the stride is
  // 1536. It holds only if all packets are equally long.
  l.cbr = true;
  std::string path = dir.file("other.mxf");
  saveFile(path, buildFile(src, {}, l));
  // No entries are passed; entriesPerSegment has no effect on a cbr layout.
  PCM::MXFReader r;
  ASSERT_EQ(r.OpenRead(path.c_str()), RESULT_OK);
  PCM::FrameBuffer fb(100000);
  for (ui32_t i = 0; i < n; ++i) {
    ASSERT_EQ(r.ReadFrame(i, fb), RESULT_OK) << i;
    EXPECT_EQ(Bytes(fb.RoData(), fb.RoData() + fb.Size()), valueOf(src.packets[i])) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, OtherLayout, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OtherLayout, OtherOperationalPatternsAreRefused) {
  SetLogSink(quiet);
  TempDir dir;
  SourceFile src = takeSource(writeSmallJP2K(dir, 3), 3);
  std::vector<LayoutEntry> entries(3, LayoutEntry{0, 0, 0x80});
  const byte_t op1a[16] = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01,
                           0x0D, 0x01, 0x02, 0x01, 0x01, 0x01, 0x09, 0x00};
  // Like the accepted OP-Atom label except for the byte after the qualifier. The qualifier may
  // vary, as the layouts above show, but the bytes behind it must be zero.
  const byte_t opAtomOddTail[16] = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x02,
                                    0x0D, 0x01, 0x02, 0x01, 0x10, 0x00, 0x01, 0x00};
  for (const byte_t* op : {op1a, opAtomOddTail}) {
    Layout l;
    l.kag = 512;
    l.opLabel = op;
    std::string path = dir.file("op.mxf");
    saveFile(path, buildFile(src, entries, l));
    JP2K::MXFReader r;
    EXPECT_EQ(r.OpenRead(path.c_str()), RESULT_FORMAT);
  }
}

TEST(OtherLayout, ClipWrappedEssenceIsRefusedAtOpen) {
  SetLogSink(quiet);
  TempDir dir;
  SourceFile src = takeSource(writeSmallJP2K(dir, 5), 5);
  std::vector<LayoutEntry> entries(5, LayoutEntry{0, 0, 0x80});
  Layout l;
  l.kag = 512;
  // The five frames become one packet, and the index offsets count from its value, so no frame has
  // a key of its own to read at its offset.
  l.clipWrap = true;
  std::string path = dir.file("clip.mxf");
  saveFile(path, buildFile(src, entries, l));
  JP2K::MXFReader r;
  EXPECT_EQ(r.OpenRead(path.c_str()), RESULT_FORMAT);
  JP2K::FrameBuffer fb(100000);
  // After a refused open the reader answers as if it had never been opened.
  EXPECT_EQ(r.ReadFrame(0, fb), RESULT_INIT);
}

//------------------------------------------------------------------ GOP starts

// Index entries for pictures in stored order ("IBBP..."), with key-frame
// offsets counted back to the key frame. Flags: I frames 0x00, plus 0x40
// where a sequence header comes with them and 0x80 on a closed GOP's; P
// 0x22; B 0x33. B frames stored right after an I frame of an open GOP
// (other than the first) are shown before it and need the previous key
// frame: some writers point them there, others to the I frame itself.
// positive: our writer's convention, the frame's position in its GOP.
struct GopIndex {
  std::vector<LayoutEntry> entries;
  // The answer FindFrameGOPStart must give, kept apart from keyOffset so that both sign
  // conventions are checked against the same frames.
  std::vector<ui32_t> keyFrame;  // expected GOP start of each frame
  // The numbers equal the FrameType values of both codecs and are compared as int.
  std::vector<int> types;        // 1 I, 2 P, 3 B
};

// Two passes over the letters: the first works out showing order and temporal offsets, the second
// flags and key frames. For "IPBB" the display list becomes 0, 2, 3, 1, which gives offsets 0, 1,
// 1, -2.
GopIndex gopIndex(const std::string& stored, bool leading_b_to_previous, bool positive, ui8_t i_flags,
                  ui8_t p_flags) {
  GopIndex g;
  size_t n = stored.size();
  // display order: B frames are shown at once, an anchor when the next
  // anchor arrives
  std::vector<size_t> display;
  bool pending = false;
  size_t anchor = 0;
  for (size_t j = 0; j < n; ++j) {
    if (stored[j] == 'B') {
      display.push_back(j);
    } else {
      if (pending)
        display.push_back(anchor);
      anchor = j;
      pending = true;
    }
  }
  // The last anchor has no successor to release it. Without this push display would be one short
  // and the loop below would read past its end.
  if (pending)
    display.push_back(anchor);
  g.entries.resize(n);
  for (size_t i = 0; i < n; ++i)
    g.entries[i].temporal = i8_t(i64_t(display[i]) - i64_t(i));
  size_t key = 0, previousKey = 0;
  bool afterI = false;
  for (size_t j = 0; j < n; ++j) {
    char c = stored[j];
    LayoutEntry& e = g.entries[j];
    if (c == 'I') {
      previousKey = key;
      key = j;
      afterI = true;
      e.flags = ui8_t(i_flags | 0x40 | (j == 0 ? 0x80 : 0));
      g.types.push_back(1);
    } else if (c == 'P') {
      afterI = false;
      e.flags = p_flags;
      g.types.push_back(2);
    } else {
      e.flags = 0x33;
      g.types.push_back(3);
    }
    size_t k = (c == 'B' && afterI && key != 0 && leading_b_to_previous) ? previousKey : key;
    g.keyFrame.push_back(ui32_t(k));
    // Same distance, opposite sign. The negative form is computed in signed numbers, because k - j
    // would wrap in size_t.
    e.keyOffset = positive ? i8_t(j - k) : i8_t(i64_t(k) - i64_t(j));
  }
  return g;
}

struct GopCase {
  const char* name;
  bool avc;
  std::string stored;
  bool leadingBToPrevious;
  bool positive;
  Layout layout;
};

const std::string kOpenGOPs = "IPBBPBBPBB" "IBBPBBPBBPBB" "IBBPBBPBBPBB";
const std::string kAVCGOPs = "IPBBPBBPBBPB" "IPBBPBBPBBPB" "IPBB";

Layout kag512() {
  Layout l;
  l.kag = 512;
  l.opQualifier = 0x03;
  // Ten per segment doesn't match the GOPs: frame 30 lies in the fourth segment while its key
  // frame, 22, lies in the third, so lookups must cross segments.
  l.entriesPerSegment = 10;
  l.entrySize = 15;
  return l;
}

Layout interop() {
  Layout l;
  l.opVersion = 0x01;
  return l;
}

const GopCase kGopCases[] = {
    {"mpeg2_open_gops_leading_b_to_previous_key", false, kOpenGOPs, true, false, kag512()},
    {"mpeg2_interop_open_gops_leading_b_to_own_key", false, kOpenGOPs, false, false, interop()},
    {"mpeg2_positive_offsets_as_our_writer", false, kOpenGOPs, false, true, kag512()},
    {"avc_negative_offsets", true, kAVCGOPs, false, false, kag512()},
    {"avc_positive_offsets", true, kAVCGOPs, false, true, Layout()},
};

class GopStart : public ::testing::TestWithParam<GopCase> {};

// Returns void so that ASSERT can be used. A fatal failure leaves only this function, so a caller
// should do nothing after it that depends on success.
template <class Reader, class FB>
void checkGOPs(const std::string& path, const SourceFile& src, const GopIndex& g) {
  Reader r;
  ASSERT_EQ(r.OpenRead(path.c_str()), RESULT_OK);
  // Separate buffers, so that reading the key frame does not overwrite the frame under test.
  FB fb(100000), kf(100000);
  for (ui32_t i = 0; i < ui32_t(src.packets.size()); ++i) {
    ASSERT_EQ(r.ReadFrame(i, fb), RESULT_OK) << i;
    EXPECT_EQ(Bytes(fb.RoData(), fb.RoData() + fb.Size()), valueOf(src.packets[i])) << i;
    EXPECT_EQ(int(fb.FrameType()), g.types[i]) << i;
    EXPECT_EQ(fb.TemporalOffset(), g.entries[i].temporal) << i;
    ui32_t key = 9999;
    ASSERT_EQ(r.FindFrameGOPStart(i, key), RESULT_OK) << i;
    EXPECT_EQ(key, g.keyFrame[i]) << i;
    ASSERT_EQ(r.ReadFrameGOPStart(i, kf), RESULT_OK) << i;
    // Both ways to the key frame, by number and by reading it, must agree.
    EXPECT_EQ(kf.FrameNumber(), g.keyFrame[i]) << i;
    EXPECT_EQ(int(kf.FrameType()), 1) << i;
    EXPECT_TRUE(kf.GOPStart()) << i;
  }
}

TEST_P(GopStart, EveryFrameReadsAndFindsItsKeyFrame) {
  SetLogSink(quiet);
  const GopCase& c = GetParam();
  TempDir dir;
  ui32_t n = ui32_t(c.stored.size());
  std::string srcPath = c.avc ? writeSmallLongGOP<AVC::MXFWriter, AVC::FrameBuffer, AVC::VideoDescriptor>(dir, "s.mxf", n)
                              : writeSmallLongGOP<MPEG2::MXFWriter, MPEG2::FrameBuffer, MPEG2::VideoDescriptor>(dir, "s.mxf", n);
  SourceFile src = takeSource(srcPath, n);
  ASSERT_EQ(src.packets.size(), n);
  GopIndex g = gopIndex(c.stored, c.leadingBToPrevious, c.positive, c.avc ? 0x84 : 0x00, c.avc ? 0x26 : 0x22);
  std::string path = dir.file("gop.mxf");
  saveFile(path, buildFile(src, g.entries, c.layout));
  if (c.avc)
    checkGOPs<AVC::MXFReader, AVC::FrameBuffer>(path, src, g);
  else
    checkGOPs<MPEG2::MXFReader, MPEG2::FrameBuffer>(path, src, g);
}

INSTANTIATE_TEST_SUITE_P(Cases, GopStart, ::testing::ValuesIn(kGopCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GopStart, OffsetThatMissesAKeyFrameIsAnError) {
  SetLogSink(quiet);
  TempDir dir;
  const std::string stored = "IPBBPBB";
  ui32_t n = ui32_t(stored.size());
  SourceFile src = takeSource(
      writeSmallLongGOP<MPEG2::MXFWriter, MPEG2::FrameBuffer, MPEG2::VideoDescriptor>(dir, "s.mxf", n), n);
  // Before the changes below, the key offsets run 0, -1, ... -6, all leading to frame 0.
  GopIndex g = gopIndex(stored, false, false, 0x00, 0x22);
  g.entries[3].keyOffset = -2;  // lands on the P frame
  g.entries[5].keyOffset = -6;  // before the first frame
  g.entries[6].keyOffset = 3;   // read as 3 back: the B frame at 3
  std::string path = dir.file("bad.mxf");
  saveFile(path, buildFile(src, g.entries, kag512()));
  MPEG2::MXFReader r;
  // Bad key offsets don't stop the file from opening; they show up when a key frame is looked up.
  ASSERT_EQ(r.OpenRead(path.c_str()), RESULT_OK);
  ui32_t key = 77;
  EXPECT_EQ(r.FindFrameGOPStart(3, key), RESULT_FORMAT);
  // A failed lookup sets key to 0 instead of leaving the 77.
  EXPECT_EQ(key, 0u);
  // 5 - 6 = -1 lies outside the file, hence a range error and not a format error.
  EXPECT_EQ(r.FindFrameGOPStart(5, key), RESULT_RANGE);
  EXPECT_EQ(r.FindFrameGOPStart(6, key), RESULT_FORMAT);
  MPEG2::FrameBuffer fb(100000);
  EXPECT_EQ(r.ReadFrameGOPStart(3, fb), RESULT_FORMAT);
  ASSERT_EQ(r.FindFrameGOPStart(4, key), RESULT_OK);  // the others stay readable
  EXPECT_EQ(key, 0u);
  // Plain reading doesn't need the key offset, so even a frame with a bad one is delivered.
  EXPECT_EQ(r.ReadFrame(3, fb), RESULT_OK);
}

// Our writer's files: the GOP start of every frame is its GOP's first frame.
TEST(GopStart, OurOwnFilesStillFindTheirGOPStart) {
  TempDir dir;
  std::string path = dir.file("own.mxf");
  // stored I P B B, display 0 3 1 2, five GOPs
  MPEG2::MXFWriter w;
  ASSERT_EQ(w.OpenWrite(path.c_str(), makeInfo(LS_MXF_INTEROP), makeVideoDesc<MPEG2::VideoDescriptor>()), RESULT_OK);
  const int types[4] = {1, 2, 3, 3}, display[4] = {0, 3, 1, 2};
  for (ui32_t i = 0; i < 20; ++i) {
    Bytes f = makeFrame(i, 300);
    MPEG2::FrameBuffer fb(2097152);
    std::memcpy(fb.Data(), f.data(), f.size());
    fb.Size(ui32_t(f.size()));
    fb.FrameType(MPEG2::FrameType_t(types[i % 4]));
    fb.TemporalOffset(display[i % 4]);
    // Each fourth picture starts a GOP, and the display positions begin again at 0 with it.
    fb.GOPStart(i % 4 == 0);
    fb.ClosedGOP(i % 4 == 0);
    ASSERT_EQ(w.WriteFrame(fb), RESULT_OK);
  }
  ASSERT_EQ(w.Finalize(), RESULT_OK);
  MPEG2::MXFReader r;
  ASSERT_EQ(r.OpenRead(path.c_str()), RESULT_OK);
  for (ui32_t i = 0; i < 20; ++i) {
    ui32_t key = 99;
    ASSERT_EQ(r.FindFrameGOPStart(i, key), RESULT_OK) << i;
    // i - i % 4 is the first frame of the GOP: 14 gives 12.
    EXPECT_EQ(key, i - i % 4) << i;
  }
}

//------------------------------------------------------------------ FFmpeg

class FFmpegFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so machines without ffmpeg report
    // skipped, not failed.
    if (!toolInstalled("ffmpeg"))
      GTEST_SKIP() << "ffmpeg not installed";
    SetLogSink(quiet);
  }
  // args goes in unquoted so that the shell splits it into options. The command's outcome is not
  // checked here; the callers notice a missing file by its size or by a failed open.
  std::string make(const std::string& name, const std::string& args, int frames) {
    std::string path = dir.file(name);
    runCommand("ffmpeg -nostdin -v quiet -y -f lavfi -i testsrc=size=160x120:rate=25 -frames:v " +
               std::to_string(frames) + " " + args + " '" + path + "'");
    return path;
  }
  // gtest builds a new fixture object for each test, so each gets its own directory.
  TempDir dir;
};

// OP-Atom from FFmpeg holds all frames in one essence packet (clip
// wrapping); OP1a interleaves system items and is another pattern. Both are
// refused at open by every picture reader.
TEST_F(FFmpegFiles, MultiFrameFilesAreRefusedAtOpen) {
  struct Case {
    const char* name;
    const char* args;
    EssenceType_t type;
  } cases[] = {
      {"opatom_m2v.mxf", "-c:v mpeg2video -g 12 -bf 2 -f mxf_opatom", ESS_MPEG2_VES},
      {"opatom_j2k.mxf", "-c:v jpeg2000 -f mxf_opatom", ESS_UNKNOWN},
      {"op1a_m2v.mxf", "-c:v mpeg2video -g 12 -bf 2 -f mxf", ESS_MPEG2_VES},
      {"op1a_j2k.mxf", "-c:v jpeg2000 -f mxf", ESS_UNKNOWN},
      {"opatom_h264.mxf", "-c:v libx264 -g 12 -bf 2 -f mxf_opatom", ESS_UNKNOWN},
  };
  for (const Case& c : cases) {
    std::string path = make(c.name, c.args, 15);
    // Makes sure ffmpeg really wrote a file, for instance when its build lacks an encoder.
    // Otherwise the refusals below would prove nothing.
    ASSERT_GT(readFile(path).size(), 1000u) << c.name;
    // Starts as a type that no case expects, so an untouched result is noticed.
    EssenceType_t t = ESS_PCM_24b_96k;
    // Asking for the type succeeds even on files the readers refuse, and gives ESS_UNKNOWN for the
    // JPEG 2000 and H.264 ones.
    EXPECT_EQ(EssenceType(path.c_str(), t), RESULT_OK) << c.name;
    EXPECT_EQ(t, c.type) << c.name;
    JP2K::MXFReader j;
    EXPECT_EQ(j.OpenRead(path.c_str()), RESULT_FORMAT) << c.name;
    MPEG2::MXFReader m;
    EXPECT_EQ(m.OpenRead(path.c_str()), RESULT_FORMAT) << c.name;
    AVC::MXFReader a;
    EXPECT_EQ(a.OpenRead(path.c_str()), RESULT_FORMAT) << c.name;
    MPEG2::FrameBuffer fb(1000000);
    EXPECT_EQ(m.ReadFrame(0, fb), RESULT_INIT) << c.name;
  }
}

// A single frame is one packet either way: it reads, byte for byte what
// FFmpeg's demuxer takes out.
TEST_F(FFmpegFiles, SingleFrameOPAtomMPEG2Reads) {
  std::string path = make("one.mxf", "-c:v mpeg2video -f mxf_opatom", 1);
  MPEG2::MXFReader r;
  ASSERT_EQ(r.OpenRead(path.c_str()), RESULT_OK);
  MPEG2::FrameBuffer fb(1000000);
  ASSERT_EQ(r.ReadFrame(0, fb), RESULT_OK);
  auto packets = packetMD5s(path);
  // Must hold before packets[0] is used.
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].first, fb.Size());
  EXPECT_EQ(packets[0].second, md5Of(fb.RoData(), fb.Size()));
  // The single frame is number 0, so 1 is already past the end.
  EXPECT_EQ(r.ReadFrame(1, fb), RESULT_RANGE);
}

}  // namespace

} // namespace mxf_other_writers_test_unit
