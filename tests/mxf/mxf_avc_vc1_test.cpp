// H.264 and VC-1 track files: GOP indexing, round trips of real and
// hand-built streams, essence type, errors and dumps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <map>

#include "AS_DCP_AVC.h"
#include "AS_DCP_VC1.h"
#include "mxf_testutil.h"
#include "mxf_tools.h"

namespace mxf_avc_vc1_test_unit {

using namespace ASDCP;
using namespace mxftest;

namespace {

// One picture handed to a writer.
struct Pic {
  int type;  // 1 I, 2 P, 3 B
  i32_t display;
  bool gopStart;
  bool given = false;
};

// Writes synthetic frames; returns their bytes.
template <class Writer, class FB, class VDesc>
std::vector<std::vector<byte_t>> writePics(const std::string& path, const std::vector<Pic>& pics,
                                           const VDesc& desc) {
  std::vector<std::vector<byte_t>> frames;
  Writer w;
  EXPECT_EQ(w.OpenWrite(path.c_str(), makeInfo(LS_MXF_SMPTE), desc), RESULT_OK);
  for (size_t i = 0; i < pics.size(); ++i) {
    frames.push_back(makeFrame(ui32_t(i), 500));
    FB fb(2097152);
    std::memcpy(fb.Data(), frames.back().data(), frames.back().size());
    fb.Size(ui32_t(frames.back().size()));
    fb.FrameNumber(ui32_t(i));
    fb.FrameType(decltype(fb.FrameType())(pics[i].type));
    fb.TemporalOffset(pics[i].display);
    fb.GOPStart(pics[i].gopStart);
    fb.ClosedGOP(true);
    fb.temporalOffsetKnown(pics[i].given);  // the copy code's name of the flag
    EXPECT_EQ(w.WriteFrame(fb), RESULT_OK);
  }
  EXPECT_EQ(w.Finalize(), RESULT_OK);
  return frames;
}

enum Kind { KIND_AVC, KIND_VC1 };

std::vector<std::vector<byte_t>> writeKind(Kind k, const std::string& path, const std::vector<Pic>& pics) {
  if (k == KIND_AVC)
    return writePics<AVC::MXFWriter, AVC::FrameBuffer>(path, pics, makeVideoDesc<AVC::VideoDescriptor>());
  return writePics<VC1::MXFWriter, VC1::FrameBuffer>(path, pics, makeVideoDesc<VC1::VideoDescriptor>());
}

struct GopCase {
  const char* name;
  Kind kind;
  std::vector<Pic> pics;
  std::vector<int> temporal;  // index entries in stored order
  std::vector<int> keyOffsets;
};

class VESGop : public ::testing::TestWithParam<GopCase> {};

TEST_P(VESGop, IndexTemporalAndKeyFrameOffsets) {
  const GopCase& c = GetParam();
  TempDir dir;
  std::string path = dir.file("gop.mxf");
  writeKind(c.kind, path, c.pics);
  FileView view;
  ASSERT_EQ(view.open(path), RESULT_OK);
  auto e = view.entries();
  ASSERT_EQ(e.size(), c.temporal.size());
  for (size_t i = 0; i < e.size(); ++i) {
    EXPECT_EQ(e[i].TemporalOffset, c.temporal[i]) << i;
    EXPECT_EQ(e[i].KeyFrameOffset, c.keyOffsets[i]) << i;
  }
}

const int I = 1, P = 2, B = 3;

INSTANTIATE_TEST_SUITE_P(
    Cases, VESGop,
    ::testing::Values(
        // picture order values stepping by 2 are halved to 0, 3, 1, 2
        GopCase{"avc_even_values_halved", KIND_AVC, {{I, 0, true}, {P, 6, false}, {B, 2, false}, {B, 4, false}},
                {0, 1, 1, -2}, {0, 1, 2, 3}},
        GopCase{"avc_odd_values_kept", KIND_AVC, {{I, 0, true}, {P, 3, false}, {B, 1, false}, {B, 2, false}},
                {0, 1, 1, -2}, {0, 1, 2, 3}},
        GopCase{"avc_four_p_frames", KIND_AVC, {{P, 0, true}, {P, 2, false}, {P, 4, false}, {P, 6, false}},
                {0, 0, 0, 0}, {0, 1, 2, 3}},
        // without halving, values 0, 2, 4, 7 leave gaps: the final flush keeps
        // frames up to the first missing display position (1)
        GopCase{"avc_gap_in_last_gop", KIND_AVC, {{I, 0, true}, {P, 2, false}, {P, 4, false}, {P, 7, false}},
                {0}, {0}},
        // offsets given by the caller go to the index as they are
        GopCase{"avc_given_offsets", KIND_AVC,
                {{I, 5, true, true}, {P, -3, false, true}, {B, 2, false, true}},
                {5, -3, 2}, {0, 1, 2}},
        GopCase{"vc1_ipbbpbb", KIND_VC1,
                {{I, 0, true}, {P, 0, false}, {B, 0, false}, {B, 0, false}, {P, 0, false}, {B, 0, false}, {B, 0, false}},
                {0, 1, 1, -2, 1, 1, -2}, {0, 1, 2, 3, 4, 5, 6}},
        GopCase{"vc1_b_frames_before_the_i", KIND_VC1, {{I, 9, true}, {B, 9, false}, {B, 9, false}, {P, 9, false}},
                {1, 1, -2, 0}, {0, 1, 2, 3}},
        GopCase{"vc1_two_gops", KIND_VC1,
                {{I, 0, true}, {P, 0, false}, {B, 0, false}, {I, 0, true}, {P, 0, false}},
                {0, 1, -1, 0, 0}, {0, 1, 2, 0, 1}},
        GopCase{"vc1_given_offsets", KIND_VC1, {{I, 0, true}, {P, 2, false, true}, {B, -1, false}},
                {0, 2, 0}, {0, 1, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AVC, FindFrameGOPStartGoesBackToTheGOPStart) {
  TempDir dir;
  std::string path = dir.file("gops.mxf");
  std::vector<Pic> pics;
  for (int g = 0; g < 6; ++g) {
    pics.push_back({I, 0, true});
    pics.push_back({P, 6, false});
    pics.push_back({B, 2, false});
    pics.push_back({B, 4, false});
  }
  auto frames = writeKind(KIND_AVC, path, pics);
  AVC::MXFReader r;
  ASSERT_EQ(r.OpenRead(path.c_str()), RESULT_OK);
  ui32_t key = 99;
  ASSERT_EQ(r.FindFrameGOPStart(23, key), RESULT_OK);
  EXPECT_EQ(key, 20u);
  AVC::FrameBuffer fb(2097152);
  ASSERT_EQ(r.ReadFrameGOPStart(23, fb), RESULT_OK);
  EXPECT_EQ(fb.FrameNumber(), 20u);
  ASSERT_EQ(fb.Size(), frames[20].size());
  EXPECT_EQ(0, std::memcmp(fb.RoData(), frames[20].data(), fb.Size()));
  EXPECT_EQ(fb.FrameType(), AVC::FRAME_I);
  EXPECT_TRUE(fb.GOPStart());
  EXPECT_TRUE(fb.ClosedGOP());

  static std::string logged;
  logged.clear();
  SetLogSink([](const char* t) { logged += t; });
  key = 99;
  EXPECT_EQ(r.FindFrameGOPStart(24, key), RESULT_RANGE);
  EXPECT_EQ(key, 0u);
  EXPECT_EQ(logged, "Frame value out of range: 24\n");
  EXPECT_EQ(r.ReadFrameGOPStart(24, fb), RESULT_RANGE);
  SetLogSink(nullptr);
}

//------------------------------------------------------------------ H.264 from libx264

struct AccessUnit {
  std::vector<byte_t> bytes;
  int type = 0;
  i64_t pts = 0;
  bool key = false;
};

// A short H.264 stream made by libx264 with B frames and closed GOPs of 12,
// cut into access units in coded order with their types and times.
std::vector<AccessUnit> makeH264(const TempDir& dir, int frames) {
  std::vector<AccessUnit> aus;
  std::string mp4 = dir.file("x.mp4"), es = dir.file("x.h264");
  runCommand("ffmpeg -nostdin -v quiet -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v " +
             std::to_string(frames) +
             " -c:v libx264 -preset veryfast -bf 2 -g 12 -keyint_min 12 -sc_threshold 0 -pix_fmt yuv420p '" + mp4 +
             "' && ffmpeg -nostdin -v quiet -y -i '" + mp4 + "' -c copy -bsf:v h264_mp4toannexb -f h264 '" + es +
             "'");
  std::vector<byte_t> all = readFile(es);
  if (all.empty())
    return aus;
  // coded order: times and key flags from the container, byte ranges from
  // the elementary stream as ffprobe's parser cuts it
  std::istringstream pk(runCommand("ffprobe -v quiet -show_packets -show_entries packet=pts,flags -of csv=p=0 '" +
                                   mp4 + "'"));
  std::istringstream ranges(runCommand(
      "ffprobe -v quiet -show_packets -show_entries packet=pos,size -of csv=p=0 '" + es + "'"));
  std::istringstream fr(runCommand("ffprobe -v quiet -show_frames -show_entries frame=pts,pict_type -of csv=p=0 '" +
                                   mp4 + "'"));
  std::map<i64_t, int> typeByPts;
  std::string line;
  while (std::getline(fr, line)) {
    auto f = splitFields(line);
    if (f.size() >= 2 && !f[0].empty() && isdigit(static_cast<unsigned char>(f[0][0])) && f[1].size() == 1)
      typeByPts[std::stoll(f[0])] = f[1] == "I" ? 1 : f[1] == "P" ? 2 : f[1] == "B" ? 3 : 0;
  }
  std::string rl;
  while (std::getline(pk, line) && std::getline(ranges, rl)) {
    auto a = splitFields(line), b = splitFields(rl);
    if (a.size() < 2 || b.size() < 2)
      break;
    AccessUnit au;
    au.pts = std::stoll(a[0]);
    au.key = a[1].find('K') != std::string::npos;
    au.type = typeByPts.count(au.pts) ? typeByPts[au.pts] : 0;
    size_t size = std::stoul(b[0]), pos = std::stoul(b[1]);
    if (pos + size > all.size())
      break;
    au.bytes.assign(all.begin() + long(pos), all.begin() + long(pos + size));
    aus.push_back(std::move(au));
  }
  return aus;
}

class AVCWithLibx264 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!toolInstalled("ffmpeg") || !toolInstalled("ffprobe") ||
        runCommand("ffmpeg -hide_banner -encoders 2>/dev/null").find("libx264") == std::string::npos)
      GTEST_SKIP() << "ffmpeg with libx264 not installed";
  }
  TempDir dir;
};

TEST_F(AVCWithLibx264, RoundTripFrameForFrameAndFFmpegReadsItBack) {
  const int kFrames = 36;
  std::vector<AccessUnit> aus = makeH264(dir, kFrames);
  ASSERT_EQ(aus.size(), size_t(kFrames));

  // display positions within each GOP, as picture order values stepping by 2
  std::vector<size_t> gopStart(aus.size());
  std::vector<i32_t> display(aus.size());
  for (size_t i = 0; i < aus.size(); ++i)
    gopStart[i] = aus[i].key ? i : gopStart[i - 1];
  for (size_t i = 0; i < aus.size(); ++i) {
    i32_t rank = 0;
    for (size_t j = gopStart[i]; j < aus.size() && gopStart[j] == gopStart[i]; ++j)
      rank += aus[j].pts < aus[i].pts ? 1 : 0;
    display[i] = 2 * rank;
  }
  bool reordered = false;
  for (size_t i = 0; i < aus.size(); ++i)
    reordered = reordered || display[i] != 2 * i32_t(i - gopStart[i]);
  ASSERT_TRUE(reordered) << "the stream should carry B frames";

  std::string path = dir.file("avc.mxf");
  AVC::VideoDescriptor desc = makeVideoDesc<AVC::VideoDescriptor>();
  {
    AVC::MXFWriter w;
    ASSERT_EQ(w.OpenWrite(path.c_str(), makeInfo(LS_MXF_SMPTE), desc), RESULT_OK);
    for (size_t i = 0; i < aus.size(); ++i) {
      AVC::FrameBuffer fb(2097152);
      std::memcpy(fb.Data(), aus[i].bytes.data(), aus[i].bytes.size());
      fb.Size(ui32_t(aus[i].bytes.size()));
      fb.FrameNumber(ui32_t(i));
      fb.FrameType(AVC::FrameType_t(aus[i].type));
      fb.TemporalOffset(display[i]);
      fb.GOPStart(aus[i].key);
      fb.ClosedGOP(true);
      ASSERT_EQ(w.WriteFrame(fb), RESULT_OK);
    }
    ASSERT_EQ(w.Finalize(), RESULT_OK);
  }

  AVC::MXFReader r;
  ASSERT_EQ(r.OpenRead(path.c_str()), RESULT_OK);
  AVC::VideoDescriptor d;
  ASSERT_EQ(r.FillVideoDescriptor(d), RESULT_OK);
  EXPECT_EQ(d.EditRate, Rational(25, 1));
  EXPECT_EQ(d.SampleRate, Rational(25, 1));
  EXPECT_EQ(d.FrameRate, 25u);
  EXPECT_EQ(d.StoredWidth, 320u);
  EXPECT_EQ(d.StoredHeight, 240u);
  EXPECT_EQ(d.AspectRatio, Rational(4, 3));
  EXPECT_EQ(d.ComponentDepth, 8u);
  EXPECT_EQ(d.HorizontalSubsampling, 2u);
  EXPECT_EQ(d.VerticalSubsampling, 2u);
  EXPECT_EQ(d.ColorSiting, 3);
  EXPECT_EQ(d.CodedContentType, 1);
  EXPECT_TRUE(d.LowDelay);
  EXPECT_EQ(d.BitRate, 4000000u);
  EXPECT_EQ(d.ProfileAndLevel, 0x7A);
  EXPECT_EQ(d.ContainerDuration, ui32_t(kFrames));
  WriterInfo info;
  ASSERT_EQ(r.FillWriterInfo(info), RESULT_OK);
  EXPECT_EQ(info.ProductName, "Tavrel");
  EXPECT_EQ(info.LabelSetType, LS_MXF_SMPTE);

  AVC::FrameBuffer fb(2097152);
  for (size_t i = 0; i < aus.size(); ++i) {
    ASSERT_EQ(r.ReadFrame(ui32_t(i), fb), RESULT_OK) << i;
    ASSERT_EQ(fb.Size(), aus[i].bytes.size()) << i;
    EXPECT_EQ(0, std::memcmp(fb.RoData(), aus[i].bytes.data(), fb.Size())) << i;
    EXPECT_EQ(int(fb.FrameType()), aus[i].type) << i;
    EXPECT_EQ(fb.GOPStart(), aus[i].key) << i;
    EXPECT_EQ(fb.ClosedGOP(), aus[i].key) << i;
    // the frame shown at position i of its GOP is stored at i + offset
    size_t g = gopStart[i], pos = i - g;
    size_t shownHere = g;
    while (display[shownHere] != 2 * i32_t(pos))
      ++shownHere;
    EXPECT_EQ(fb.TemporalOffset(), i32_t(shownHere - g) - i32_t(pos)) << i;
    ui32_t key = 99;
    ASSERT_EQ(r.FindFrameGOPStart(ui32_t(i), key), RESULT_OK);
    EXPECT_EQ(key, g) << i;
  }
  EXPECT_EQ(r.ReadFrame(ui32_t(kFrames), fb), RESULT_RANGE);

  EssenceType_t type = ESS_UNKNOWN;
  ASSERT_EQ(EssenceType(path.c_str(), type), RESULT_OK);
  EXPECT_EQ(type, ESS_AVC_VES);

  // FFmpeg sees H.264 at 25 frames a second and the same access units
  std::string p = runCommand("ffprobe -v quiet -show_entries stream=codec_name,r_frame_rate,width,height "
                             "-of default=nw=1 '" + path + "'");
  EXPECT_NE(p.find("codec_name=h264"), std::string::npos) << p;
  EXPECT_NE(p.find("r_frame_rate=25/1"), std::string::npos) << p;
  EXPECT_NE(p.find("width=320"), std::string::npos) << p;
  auto got = packetMD5s(path);
  ASSERT_EQ(got.size(), aus.size());
  for (size_t i = 0; i < aus.size(); ++i) {
    EXPECT_EQ(got[i].first, aus[i].bytes.size()) << i;
    EXPECT_EQ(got[i].second, md5Of(aus[i].bytes.data(), aus[i].bytes.size())) << i;
  }
  // and decodes every picture, from the start and from the middle
  FFmpegRead read = ffmpegRead(path, 0.72, true);
  EXPECT_EQ(read.messages, "");
  EXPECT_EQ(read.frames, kFrames);
  EXPECT_EQ(read.framesFromMiddle, kFrames / 2);
  std::string n = runCommand("ffprobe -v quiet -count_frames -show_entries stream=nb_read_frames -of csv=p=0 '" +
                             path + "'");
  EXPECT_EQ(std::atoi(n.c_str()), kFrames) << n;
  if (toolInstalled("mediainfo")) {
    std::string mi = runCommand("mediainfo --Inform='General;%Format_Profile%|%Duration%' '" + path + "'");
    EXPECT_NE(mi.find("OP-Atom|1440"), std::string::npos) << mi;
    std::string miv = runCommand("mediainfo --Inform='Video;%Format%|%Width%x%Height%' '" + path + "'");
    EXPECT_NE(miv.find("AVC|320x240"), std::string::npos) << miv;
  }
}

TEST(AVC, HeaderHoldsMPEG2ClassUnderTheAVCKeyAndTheHigh10Label) {
  TempDir dir;
  std::string path = dir.file("h.mxf");
  AVC::VideoDescriptor desc = makeVideoDesc<AVC::VideoDescriptor>();
  desc.ProfileAndLevel = 0;  // the label does not follow the profile
  writePics<AVC::MXFWriter, AVC::FrameBuffer>(path, {{I, 0, true}, {P, 2, false}}, desc);
  FileView view;
  ASSERT_EQ(view.open(path), RESULT_OK);
  MXF::InterchangeObject* obj = view.reader.m_HeaderPart.GetMDObjectByType(MDD_AVCVideoDescriptor);
  ASSERT_NE(obj, nullptr);
  EXPECT_STREQ(obj->ObjectName(), "MPEG2VideoDescriptor");
  auto* md = static_cast<MXF::MPEG2VideoDescriptor*>(obj);
  EXPECT_EQ(md->PictureEssenceCoding, UL(Dict::ul(MDD_AVCEssenceCompressionHigh10)));
  EXPECT_EQ(md->EssenceContainer, UL(Dict::ul(MDD_AVC_VESWrapping)));
  EXPECT_EQ(md->LowDelay, 1);
  EXPECT_EQ(md->BitRate, 4000000u);
  // Partition and Preface name the multiple-wrappings container, then the
  // wrapping (SMPTE ST 379-1 generic container labels).
  const UL multiple(std::vector<byte_t>{0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x03, 0x0D, 0x01, 0x03, 0x01, 0x02,
                                        0x7F, 0x01, 0x00}
                        .data());
  const std::vector<UL> containers = {multiple, UL(Dict::ul(MDD_AVC_VESWrapping))};
  EXPECT_EQ(view.reader.m_HeaderPart.m_Partition.EssenceContainers, containers);
  auto prefaces = view.objects<MXF::Preface>(MDD_Preface);
  ASSERT_EQ(prefaces.size(), 1u);
  EXPECT_EQ(prefaces[0]->EssenceContainers, containers);
  auto pkgs = view.objects<MXF::SourcePackage>(MDD_SourcePackage);
  ASSERT_EQ(pkgs.size(), 1u);
  EXPECT_EQ(pkgs[0]->Name, "File Package: SMPTE 381M frame wrapping of AVC video elementary stream");
  bool pictureTrack = false;
  for (auto* t : view.objects<MXF::Track>(MDD_Track))
    pictureTrack = pictureTrack || (t->TrackName == "Picture Track" && t->TrackNumber == 0x15010500);
  EXPECT_TRUE(pictureTrack);
}

//------------------------------------------------------------------ VC-1 from the bitstream syntax

class BitWriter {
  std::vector<byte_t> m_Out;
  int m_Bits = 0;

 public:
  void put(ui32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (m_Bits % 8 == 0)
        m_Out.push_back(0);
      if ((v >> i) & 1)
        m_Out.back() |= byte_t(0x80 >> (m_Bits % 8));
      ++m_Bits;
    }
  }
  // stop bit and zero bits up to the byte boundary
  std::vector<byte_t> finish() {
    put(1, 1);
    while (m_Bits % 8)
      put(0, 1);
    return m_Out;
  }
};

void appendUnit(std::vector<byte_t>& out, byte_t code, const std::vector<byte_t>& payload) {
  const byte_t sc[4] = {0, 0, 1, code};
  out.insert(out.end(), sc, sc + 4);
  out.insert(out.end(), payload.begin(), payload.end());
}

// Advanced-profile sequence header: 320x240 progressive 4:2:0.
std::vector<byte_t> vc1SequenceHeader() {
  BitWriter b;
  b.put(3, 2);          // PROFILE: advanced
  b.put(1, 3);          // LEVEL
  b.put(1, 2);          // COLORDIFF_FORMAT 4:2:0
  b.put(0, 3);          // FRMRTQ_POSTPROC
  b.put(0, 5);          // BITRTQ_POSTPROC
  b.put(0, 1);          // POSTPROCFLAG
  b.put(320 / 2 - 1, 12);  // MAX_CODED_WIDTH
  b.put(240 / 2 - 1, 12);  // MAX_CODED_HEIGHT
  b.put(0, 1);          // PULLDOWN
  b.put(0, 1);          // INTERLACE
  b.put(0, 1);          // TFCNTRFLAG
  b.put(0, 1);          // FINTERPFLAG
  b.put(1, 1);          // reserved
  b.put(0, 1);          // PSF
  b.put(0, 1);          // DISPLAY_EXT
  b.put(0, 1);          // HRD_PARAM_FLAG
  return b.finish();
}

std::vector<byte_t> vc1EntryPoint() {
  BitWriter b;
  b.put(0, 1);  // BROKEN_LINK
  b.put(1, 1);  // CLOSED_ENTRY
  b.put(0, 1);  // PANSCAN_FLAG
  b.put(0, 1);  // REFDIST_FLAG
  b.put(0, 1);  // LOOPFILTER
  b.put(0, 1);  // FASTUVMC
  b.put(0, 1);  // EXTENDED_MV
  b.put(0, 2);  // DQUANT
  b.put(0, 1);  // VSTRANSFORM
  b.put(0, 1);  // OVERLAP
  b.put(0, 2);  // QUANTIZER
  b.put(0, 1);  // CODED_SIZE_FLAG
  b.put(0, 1);  // RANGE_MAPY_FLAG
  b.put(0, 1);  // RANGE_MAPUV_FLAG
  return b.finish();
}

// Frame layer of a progressive picture: PTYPE, RNDCTRL, PQINDEX, then
// filler that never forms a start code.
std::vector<byte_t> vc1Picture(int type, int index) {
  BitWriter b;
  switch (type) {
    case 1: b.put(0x6, 3); break;   // I: 110
    case 2: b.put(0x0, 1); break;   // P: 0
    default: b.put(0x2, 2); break;  // B: 10
  }
  b.put(0, 1);                      // RNDCTRL
  if (type == 3)
    b.put(0x0, 3);                  // BFRACTION 1/2
  b.put(8, 5);                      // PQINDEX
  std::vector<byte_t> out = b.finish();
  for (int i = 0; i < 40 + index * 3; ++i)
    out.push_back(byte_t(0x40 + (i * 7 + index) % 0x80));
  return out;
}

// Picture type read back from a frame layer unit (1 I, 2 P, 3 B).
int vc1PictureType(const std::vector<byte_t>& f) {
  for (size_t i = 0; i + 4 < f.size(); ++i)
    if (f[i] == 0 && f[i + 1] == 0 && f[i + 2] == 1 && f[i + 3] == 0x0D) {
      byte_t p = f[i + 4];
      if (!(p & 0x80))
        return 2;
      if (!(p & 0x40))
        return 3;
      return (p & 0x20) ? 0 : 1;
    }
  return 0;
}

TEST(VC1, HandBuiltStreamRoundTripsWithDisplayOrderFromFrameTypes) {
  // coded order I P B B P B B | I B B P: the second GOP's B frames are shown
  // before its I frame
  const int types[] = {I, P, B, B, P, B, B, I, B, B, P};
  const int expectOffsets[] = {0, 1, 1, -2, 1, 1, -2, 1, 1, -2, 0};
  std::vector<std::vector<byte_t>> frames;
  for (int i = 0; i < 11; ++i) {
    std::vector<byte_t> f;
    if (i == 0)
      appendUnit(f, 0x0F, vc1SequenceHeader());
    if (types[i] == I)
      appendUnit(f, 0x0E, vc1EntryPoint());
    appendUnit(f, 0x0D, vc1Picture(types[i], i));
    frames.push_back(f);
  }

  TempDir dir;
  if (toolInstalled("ffprobe")) {
    // FFmpeg's parser takes the hand-built stream for what it is
    std::string es = dir.file("fixture.vc1");
    std::vector<byte_t> all;
    for (const auto& f : frames)
      all.insert(all.end(), f.begin(), f.end());
    FILE* out = fopen(es.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(fwrite(all.data(), 1, all.size(), out), all.size());
    fclose(out);
    std::string p = runCommand("ffprobe -v quiet -f vc1 -show_entries stream=codec_name,profile,width,height "
                               "-of default=nw=1 '" + es + "'");
    EXPECT_NE(p.find("codec_name=vc1"), std::string::npos) << p;
    EXPECT_NE(p.find("profile=Advanced"), std::string::npos) << p;
    EXPECT_NE(p.find("width=320\nheight=240"), std::string::npos) << p;
    // and cuts it into the same frames
    std::istringstream sizes(runCommand("ffprobe -v quiet -f vc1 -show_packets -show_entries packet=size "
                                        "-of csv=p=0 '" + es + "'"));
    std::vector<size_t> got;
    std::string line;
    while (std::getline(sizes, line))
      got.push_back(std::stoul(line));
    std::vector<size_t> want;
    for (const auto& f : frames)
      want.push_back(f.size());
    EXPECT_EQ(got, want);
  }
  std::string path = dir.file("vc1.mxf");
  VC1::VideoDescriptor desc = makeVideoDesc<VC1::VideoDescriptor>();
  desc.ProfileAndLevel = 3;
  {
    VC1::MXFWriter w;
    ASSERT_EQ(w.OpenWrite(path.c_str(), makeInfo(LS_MXF_SMPTE), desc), RESULT_OK);
    for (size_t i = 0; i < frames.size(); ++i) {
      VC1::FrameBuffer fb(2097152);
      std::memcpy(fb.Data(), frames[i].data(), frames[i].size());
      fb.Size(ui32_t(frames[i].size()));
      fb.FrameNumber(ui32_t(i));
      int t = vc1PictureType(frames[i]);
      ASSERT_EQ(t, types[i]) << i;
      fb.FrameType(VC1::FrameType_t(t));
      fb.TemporalOffset(1000);  // not used by this writer
      fb.GOPStart(t == I);
      fb.ClosedGOP(true);
      ASSERT_EQ(w.WriteFrame(fb), RESULT_OK);
    }
    ASSERT_EQ(w.Finalize(), RESULT_OK);
  }

  VC1::MXFReader r;
  ASSERT_EQ(r.OpenRead(path.c_str()), RESULT_OK);
  VC1::VideoDescriptor d;
  ASSERT_EQ(r.FillVideoDescriptor(d), RESULT_OK);
  EXPECT_EQ(d.EditRate, Rational(25, 1));
  EXPECT_EQ(d.StoredWidth, 320u);
  EXPECT_EQ(d.CodedContentType, 1);
  EXPECT_EQ(d.BitRate, 4000000u);
  EXPECT_FALSE(d.LowDelay);         // written true, not stored
  EXPECT_EQ(d.ProfileAndLevel, 0);  // written 3, not stored
  EXPECT_EQ(d.ContainerDuration, 11u);
  VC1::FrameBuffer fb(2097152);
  for (ui32_t i = 0; i < frames.size(); ++i) {
    ASSERT_EQ(r.ReadFrame(i, fb), RESULT_OK) << i;
    ASSERT_EQ(fb.Size(), frames[i].size());
    EXPECT_EQ(0, std::memcmp(fb.RoData(), frames[i].data(), fb.Size())) << i;
    EXPECT_EQ(int(fb.FrameType()), types[i]) << i;
    EXPECT_EQ(fb.TemporalOffset(), expectOffsets[i]) << i;
    EXPECT_EQ(fb.GOPStart(), types[i] == I) << i;
    ui32_t key = 0;
    ASSERT_EQ(r.FindFrameGOPStart(i, key), RESULT_OK);
    EXPECT_EQ(key, i < 7 ? 0u : 7u) << i;
  }
  EssenceType_t type = ESS_UNKNOWN;
  ASSERT_EQ(EssenceType(path.c_str(), type), RESULT_OK);
  EXPECT_EQ(type, ESS_VC1_VES);

  FileView view;
  ASSERT_EQ(view.open(path), RESULT_OK);
  auto* md = dynamic_cast<MXF::VC1VideoDescriptor*>(view.reader.m_HeaderPart.GetMDObjectByType(MDD_VC1VideoDescriptor));
  ASSERT_NE(md, nullptr);
  EXPECT_EQ(md->PictureEssenceCoding, UL(Dict::ul(MDD_VC1EssenceCompressionSP_ML)));
  EXPECT_EQ(md->EssenceContainer, UL(Dict::ul(MDD_VC1_VESWrapping)));
  auto pkgs = view.objects<MXF::SourcePackage>(MDD_SourcePackage);
  ASSERT_EQ(pkgs.size(), 1u);
  EXPECT_EQ(pkgs[0]->Name, "File Package: SMPTE 381M frame wrapping of VC1 video elementary stream");

  // FFmpeg takes every frame packet by packet, from the start and from the
  // middle (the hand-built pictures carry no picture data to decode).
  if (toolInstalled("ffmpeg")) {
    FFmpegRead read = ffmpegRead(path, 0.3, false);
    EXPECT_EQ(read.messages, "");
    EXPECT_EQ(read.frames, 11);
    EXPECT_GT(read.framesFromMiddle, 0);
  }
}

TEST(VC1, ProfileZeroCarriesTheSimpleLowLabel) {
  TempDir dir;
  std::string path = dir.file("sl.mxf");
  VC1::VideoDescriptor desc = makeVideoDesc<VC1::VideoDescriptor>();
  desc.ProfileAndLevel = 0;
  writePics<VC1::MXFWriter, VC1::FrameBuffer>(path, {{I, 0, true}}, desc);
  FileView view;
  ASSERT_EQ(view.open(path), RESULT_OK);
  auto* md = dynamic_cast<MXF::VC1VideoDescriptor*>(view.reader.m_HeaderPart.GetMDObjectByType(MDD_VC1VideoDescriptor));
  ASSERT_NE(md, nullptr);
  EXPECT_EQ(md->PictureEssenceCoding, UL(Dict::ul(MDD_VC1EssenceCompressionSP_SL)));
}

//------------------------------------------------------------------ essence type

TEST(EssenceTypeOf, EveryKindOfTrackFile) {
  TempDir dir;
  std::string avc = dir.file("avc.mxf"), vc1 = dir.file("vc1.mxf"), m2v = dir.file("m2v.mxf"),
              j2k = dir.file("j2k.mxf"), pcm = dir.file("pcm.mxf");
  writeKind(KIND_AVC, avc, {{I, 0, true}, {P, 2, false}});
  writeKind(KIND_VC1, vc1, {{I, 0, true}, {P, 2, false}});
  {
    MPEG2::VideoDescriptor d;
    d.EditRate = d.SampleRate = Rational(25, 1);
    MPEG2::MXFWriter w;
    ASSERT_EQ(w.OpenWrite(m2v.c_str(), makeInfo(LS_MXF_INTEROP), d), RESULT_OK);
    std::vector<byte_t> f = makeFrame(0, 100);
    MPEG2::FrameBuffer fb;
    fb.SetData(f.data(), ui32_t(f.size()));
    fb.Size(ui32_t(f.size()));
    fb.FrameType(MPEG2::FRAME_I);
    fb.GOPStart(true);
    ASSERT_EQ(w.WriteFrame(fb), RESULT_OK);
    ASSERT_EQ(w.Finalize(), RESULT_OK);
  }
  {
    JP2K::MXFWriter w;
    ASSERT_EQ(w.OpenWrite(j2k.c_str(), makeInfo(LS_MXF_SMPTE), makeJP2KDesc(2048, 1080, Rational(24, 1))),
              RESULT_OK);
    std::vector<byte_t> f = makeFrame(0, 100);
    JP2K::FrameBuffer fb;
    fb.SetData(f.data(), ui32_t(f.size()));
    fb.Size(ui32_t(f.size()));
    ASSERT_EQ(w.WriteFrame(fb), RESULT_OK);
    ASSERT_EQ(w.Finalize(), RESULT_OK);
  }
  {
    PCM::AudioDescriptor d;
    d.SampleRate = Rational(24, 1);
    d.AudioSamplingRate = SampleRate_48k;
    d.ChannelCount = 2;
    d.QuantizationBits = 24;
    d.BlockAlign = 6;
    d.AvgBps = 288000;
    PCM::MXFWriter w;
    ASSERT_EQ(w.OpenWrite(pcm.c_str(), makeInfo(LS_MXF_SMPTE), d), RESULT_OK);
    PCM::FrameBuffer fb(PCM::CalcFrameBufferSize(d));
    fb.Size(PCM::CalcFrameBufferSize(d));
    std::memset(fb.Data(), 0, fb.Size());
    ASSERT_EQ(w.WriteFrame(fb), RESULT_OK);
    ASSERT_EQ(w.Finalize(), RESULT_OK);
  }
  struct {
    std::string path;
    EssenceType_t type;
  } cases[] = {{m2v, ESS_MPEG2_VES}, {j2k, ESS_JPEG_2000}, {pcm, ESS_PCM_24b_48k}, {avc, ESS_AVC_VES},
               {vc1, ESS_VC1_VES}};
  for (const auto& c : cases) {
    EssenceType_t t = ESS_UNKNOWN;
    ASSERT_EQ(EssenceType(c.path.c_str(), t), RESULT_OK) << c.path;
    EXPECT_EQ(t, c.type) << c.path;
  }
}

//------------------------------------------------------------------ errors and states

TEST(AVC, CallsWithoutAFileAreRefused) {
  AVC::MXFWriter w;
  AVC::FrameBuffer fb(16);
  fb.Size(4);
  EXPECT_EQ(w.WriteFrame(fb), RESULT_INIT);
  EXPECT_EQ(w.Finalize(), RESULT_INIT);

  AVC::MXFReader r;
  EXPECT_EQ(r.ReadFrame(0, fb), RESULT_INIT);
  ui32_t key = 5;
  EXPECT_EQ(r.FindFrameGOPStart(0, key), RESULT_INIT);
  EXPECT_EQ(key, 0u);
  Kumu::fpos_t pos;
  ui32_t len;
  EXPECT_EQ(r.LocateFrame(0, pos, len), RESULT_INIT);
  AVC::VideoDescriptor d;
  EXPECT_EQ(r.FillVideoDescriptor(d), RESULT_INIT);
  WriterInfo info;
  EXPECT_EQ(r.FillWriterInfo(info), RESULT_INIT);
  r.DumpHeaderMetadata(nullptr);  // nothing to dump, no crash
  r.DumpIndex(nullptr);

  VC1::MXFReader v;
  VC1::FrameBuffer vfb(16);
  EXPECT_EQ(v.ReadFrame(0, vfb), RESULT_INIT);
  EXPECT_EQ(v.OpenRead("/nonexistent/x.mxf"), RESULT_FILEOPEN);
  EXPECT_EQ(v.ReadFrame(0, vfb), RESULT_INIT);
}

TEST(AVC, FailedOpenWriteLeavesNoWriterAndFinalizeNeedsAFrame) {
  TempDir dir;
  AVC::MXFWriter w;
  AVC::VideoDescriptor bad = makeVideoDesc<AVC::VideoDescriptor>(Rational(0, 1));
  EXPECT_EQ(w.OpenWrite(dir.file("bad.mxf").c_str(), makeInfo(LS_MXF_SMPTE), bad), RESULT_PARAM);
  AVC::FrameBuffer fb(16);
  fb.Size(4);
  EXPECT_EQ(w.WriteFrame(fb), RESULT_INIT);
  EXPECT_FALSE(Kumu::PathExists(dir.file("bad.mxf")));

  ASSERT_EQ(w.OpenWrite(dir.file("empty.mxf").c_str(), makeInfo(LS_MXF_SMPTE), makeVideoDesc<AVC::VideoDescriptor>()),
            RESULT_OK);
  EXPECT_EQ(w.Finalize(), RESULT_STATE);
}

TEST(VC1, SecondOpenWriteStartsANewFile) {
  TempDir dir;
  std::string first = dir.file("first.mxf"), second = dir.file("second.mxf");
  VC1::MXFWriter w;
  ASSERT_EQ(w.OpenWrite(first.c_str(), makeInfo(LS_MXF_SMPTE), makeVideoDesc<VC1::VideoDescriptor>()), RESULT_OK);
  std::vector<byte_t> f = makeFrame(1, 64);
  VC1::FrameBuffer fb;
  fb.SetData(f.data(), ui32_t(f.size()));
  fb.Size(ui32_t(f.size()));
  fb.FrameType(VC1::FRAME_I);
  fb.GOPStart(true);
  ASSERT_EQ(w.WriteFrame(fb), RESULT_OK);
  ASSERT_EQ(w.OpenWrite(second.c_str(), makeInfo(LS_MXF_SMPTE), makeVideoDesc<VC1::VideoDescriptor>()), RESULT_OK);
  ASSERT_EQ(w.WriteFrame(fb), RESULT_OK);
  ASSERT_EQ(w.WriteFrame(fb), RESULT_OK);
  ASSERT_EQ(w.Finalize(), RESULT_OK);
  EXPECT_FALSE(Kumu::PathExists(first));
  VC1::MXFReader r;
  ASSERT_EQ(r.OpenRead(second.c_str()), RESULT_OK);
  VC1::VideoDescriptor d;
  ASSERT_EQ(r.FillVideoDescriptor(d), RESULT_OK);
  EXPECT_EQ(d.ContainerDuration, 2u);
}

TEST(AVC, StereoscopicFileIndexesEveryOtherPicture) {
  TempDir dir;
  std::string path = dir.file("3d.mxf");
  AVC::VideoDescriptor desc = makeVideoDesc<AVC::VideoDescriptor>();
  desc.SampleRate = Rational(50, 1);
  std::vector<Pic> pics;
  for (int i = 0; i < 10; ++i)
    pics.push_back({i % 2 ? P : I, 0, i % 2 == 0});
  auto frames = writePics<AVC::MXFWriter, AVC::FrameBuffer>(path, pics, desc);
  FileView view;
  ASSERT_EQ(view.open(path), RESULT_OK);
  EXPECT_EQ(view.entries().size(), 5u);
  AVC::MXFReader r;
  ASSERT_EQ(r.OpenRead(path.c_str()), RESULT_OK);
  AVC::VideoDescriptor d;
  ASSERT_EQ(r.FillVideoDescriptor(d), RESULT_OK);
  EXPECT_EQ(d.EditRate, Rational(25, 1));  // from the index, not the picture rate
  EXPECT_EQ(d.SampleRate, Rational(50, 1));
  EXPECT_EQ(d.ContainerDuration, 5u);
  AVC::FrameBuffer fb(2097152);
  for (ui32_t i = 0; i < 10; ++i) {
    ASSERT_EQ(r.ReadFrame(i, fb), RESULT_OK) << i;
    ASSERT_EQ(fb.Size(), frames[i].size()) << i;
    EXPECT_EQ(0, std::memcmp(fb.RoData(), frames[i].data(), fb.Size())) << i;
  }
}

//------------------------------------------------------------------ dumps

std::string capture(const std::function<void(FILE*)>& fn) {
  char* text = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&text, &len);
  fn(f);
  fclose(f);
  std::string s(text, len);
  free(text);
  return s;
}

TEST(Dumps, FrameBufferLines) {
  byte_t data[20];
  for (int i = 0; i < 20; ++i)
    data[i] = byte_t(0x41 + i);
  AVC::FrameBuffer a;
  a.SetData(data, 20);
  a.Size(20);
  a.FrameNumber(42);
  a.FrameType(AVC::FRAME_B);
  a.TemporalOffset(-2);
  EXPECT_EQ(capture([&](FILE* f) { a.Dump(f, 0); }), "Frame: 000042, B65534,      20 bytes\n");
  a.FrameType(AVC::FRAME_I);
  a.TemporalOffset(1);
  a.GOPStart(true);
  a.ClosedGOP(false);
  std::string s = capture([&](FILE* f) { a.Dump(f, 4); });
  EXPECT_EQ(s.substr(0, s.find('\n') + 1), "Frame: 000042, I1 ,      20 bytes (start open GOP)\n");
  EXPECT_NE(s.find("41 42 43 44"), std::string::npos) << s;
  EXPECT_EQ(s.find("45"), std::string::npos) << s;  // only the first four bytes

  VC1::FrameBuffer v;
  v.SetData(data, 20);
  v.Size(3);
  v.FrameNumber(7);
  v.FrameType(VC1::FRAME_U);
  v.GOPStart(true);
  v.ClosedGOP(true);
  EXPECT_EQ(capture([&](FILE* f) { v.Dump(f, 0); }), "Frame: 000007, U0 ,       3 bytes (start closed GOP)\n");
}

TEST(Dumps, VideoDescriptors) {
  AVC::VideoDescriptor a = makeVideoDesc<AVC::VideoDescriptor>();
  std::string s = capture([&](FILE* f) { AVC::VideoDescriptorDump(a, f); });
  EXPECT_EQ(s.rfind("        EditRate: 25/1\n       FrameRate: 25\n", 0), 0u) << s;
  EXPECT_NE(s.find("        LowDelay: 1\n"), std::string::npos) << s;
  VC1::VideoDescriptor v = makeVideoDesc<VC1::VideoDescriptor>();
  s = capture([&](FILE* f) { VC1::VideoDescriptorDump(v, f); });
  EXPECT_EQ(s.rfind("        EditRate: 25/1\n", 0), 0u) << s;
  EXPECT_NE(s.find("          //LowDelay: 1\n"), std::string::npos) << s;
}

TEST(Descriptors, ConversionsRefuseNullAndMapEveryField) {
  AVC::VideoDescriptor a = makeVideoDesc<AVC::VideoDescriptor>();
  EXPECT_EQ(AVC_VDesc_to_MD(a, nullptr), RESULT_PTR);
  EXPECT_EQ(MD_to_AVC_VDesc(static_cast<const MXF::AVCVideoDescriptor*>(nullptr), a), RESULT_PTR);
  VC1::VideoDescriptor v = makeVideoDesc<VC1::VideoDescriptor>();
  EXPECT_EQ(VC1_VDesc_to_MD(v, nullptr), RESULT_PTR);
  EXPECT_EQ(MD_to_VC1_VDesc(nullptr, v), RESULT_PTR);

  a.ContainerDuration = 77;
  a.FrameLayout = 1;
  MXF::AVCVideoDescriptor md;
  ASSERT_EQ(AVC_VDesc_to_MD(a, &md), RESULT_OK);
  AVC::VideoDescriptor back;
  ASSERT_EQ(MD_to_AVC_VDesc(&md, back), RESULT_OK);
  EXPECT_EQ(back.EditRate, a.SampleRate);
  EXPECT_EQ(back.FrameRate, 25u);
  EXPECT_EQ(back.ContainerDuration, 77u);
  EXPECT_EQ(back.FrameLayout, 1);
  EXPECT_EQ(back.LowDelay, true);
  EXPECT_EQ(back.ProfileAndLevel, 0x7A);

  v.LowDelay = true;
  v.ProfileAndLevel = 2;
  MXF::VC1VideoDescriptor vmd;
  ASSERT_EQ(VC1_VDesc_to_MD(v, &vmd), RESULT_OK);
  EXPECT_EQ(vmd.ProfileAndLevel, 2);
  EXPECT_EQ(vmd.PictureEssenceCoding, UL(Dict::ul(MDD_VC1EssenceCompressionSP_ML)));
  VC1::VideoDescriptor vback;
  ASSERT_EQ(MD_to_VC1_VDesc(&vmd, vback), RESULT_OK);
  EXPECT_FALSE(vback.LowDelay);
  EXPECT_EQ(vback.BitRate, 4000000u);
}

}  // namespace

namespace {

TEST(AVC, ReaderOfTheOtherKindOpensButReadsNoForeignEssence) {
  TempDir dir;
  std::string avc = dir.file("avc.mxf"), vc1 = dir.file("vc1.mxf");
  writeKind(KIND_AVC, avc, {{I, 0, true}, {P, 2, false}});
  writeKind(KIND_VC1, vc1, {{I, 0, true}, {P, 2, false}});
  // without its own descriptor a reader keeps its record and still opens
  VC1::MXFReader v;
  ASSERT_EQ(v.OpenRead(avc.c_str()), RESULT_OK);
  VC1::VideoDescriptor vd;
  ASSERT_EQ(v.FillVideoDescriptor(vd), RESULT_OK);
  EXPECT_EQ(vd.StoredWidth, 0u);
  EXPECT_EQ(vd.EditRate, Rational(25, 1));  // the index edit rate
  VC1::FrameBuffer vfb(2097152);
  EXPECT_EQ(v.ReadFrame(0, vfb), RESULT_FORMAT);
  AVC::MXFReader a;
  ASSERT_EQ(a.OpenRead(vc1.c_str()), RESULT_OK);
  AVC::FrameBuffer afb(2097152);
  EXPECT_EQ(a.ReadFrame(1, afb), RESULT_FORMAT);
}

class MemorySource : public Kumu::FileSource {
  std::vector<byte_t> m_Data;
  i64_t m_Pos = 0;

 public:
  explicit MemorySource(std::vector<byte_t> d) : m_Data(std::move(d)) {}
  int Open() override { return 0; }
  ui32_t Read(byte_t* buf, ui32_t count) override {
    i64_t n = std::min<i64_t>(count, i64_t(m_Data.size()) - m_Pos);
    if (n <= 0)
      return 0;
    std::memcpy(buf, m_Data.data() + m_Pos, size_t(n));
    m_Pos += n;
    return ui32_t(n);
  }
  i64_t Seek(i64_t p, int origin) override {
    i64_t t = origin == SEEK_SET ? p : origin == SEEK_CUR ? m_Pos + p : i64_t(m_Data.size()) + p;
    if (t < 0)
      return -1;
    return m_Pos = t;
  }
  i64_t Tell() override { return m_Pos; }
  void Close() override {}
};

TEST(AVC, ReaderOverAByteSourceAndDumpsOfAnOpenFile) {
  TempDir dir;
  std::string path = dir.file("src.mxf");
  auto frames = writeKind(KIND_AVC, path, {{I, 0, true}, {B, 2, false}, {P, 4, false}});
  MemorySource src(readFile(path));
  AVC::MXFReader r;
  ASSERT_EQ(r.OpenRead("", &src), RESULT_OK);
  AVC::FrameBuffer fb(2097152);
  for (ui32_t i = 0; i < 3; ++i) {
    ASSERT_EQ(r.ReadFrame(i, fb), RESULT_OK);
    ASSERT_EQ(fb.Size(), frames[i].size());
    EXPECT_EQ(0, std::memcmp(fb.RoData(), frames[i].data(), fb.Size()));
  }
  EssenceType_t t = ESS_UNKNOWN;
  ASSERT_EQ(EssenceType("", t, &src), RESULT_OK);
  EXPECT_EQ(t, ESS_AVC_VES);
  std::string header = capture([&](FILE* f) { r.DumpHeaderMetadata(f); });
  EXPECT_NE(header.find("MPEG2VideoDescriptor"), std::string::npos);
  std::string index = capture([&](FILE* f) { r.DumpIndex(f); });
  EXPECT_FALSE(index.empty());
}

}  // namespace

namespace {

// Frame-by-frame copy: the reader's attributes with the offset flag set
// give the copy the source's index.
template <class Reader, class Writer, class FB, class VDesc>
void copyKeepsIndex(Kind kind) {
  TempDir dir;
  std::string src = dir.file("src.mxf"), dst = dir.file("dst.mxf");
  writeKind(kind, src, {{I, 0, true}, {P, 6, false}, {B, 2, false}, {B, 4, false}, {I, 2, true}, {B, 0, false},
                        {P, 4, false}});
  Reader r;
  ASSERT_EQ(r.OpenRead(src.c_str()), RESULT_OK);
  VDesc d;
  ASSERT_EQ(r.FillVideoDescriptor(d), RESULT_OK);
  Writer w;
  ASSERT_EQ(w.OpenWrite(dst.c_str(), makeInfo(LS_MXF_SMPTE), d), RESULT_OK);
  FB fb(2097152);
  for (ui32_t i = 0; i < 7; ++i) {
    ASSERT_EQ(r.ReadFrame(i, fb), RESULT_OK);
    fb.temporalOffsetKnown(true);
    ASSERT_EQ(w.WriteFrame(fb), RESULT_OK);
  }
  ASSERT_EQ(w.Finalize(), RESULT_OK);
  FileView a, b;
  ASSERT_EQ(a.open(src), RESULT_OK);
  ASSERT_EQ(b.open(dst), RESULT_OK);
  auto ea = a.entries(), eb = b.entries();
  ASSERT_EQ(ea.size(), 7u);
  ASSERT_EQ(eb.size(), 7u);
  bool reordered = false;
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(eb[i].TemporalOffset, ea[i].TemporalOffset) << i;
    EXPECT_EQ(eb[i].KeyFrameOffset, ea[i].KeyFrameOffset) << i;
    EXPECT_EQ(eb[i].Flags, ea[i].Flags) << i;
    reordered = reordered || ea[i].TemporalOffset != 0;
  }
  EXPECT_TRUE(reordered);
}

TEST(AVC, CopyWithKnownOffsetsKeepsTheIndex) {
  copyKeepsIndex<AVC::MXFReader, AVC::MXFWriter, AVC::FrameBuffer, AVC::VideoDescriptor>(KIND_AVC);
}

TEST(VC1, CopyWithKnownOffsetsKeepsTheIndex) {
  copyKeepsIndex<VC1::MXFReader, VC1::MXFWriter, VC1::FrameBuffer, VC1::VideoDescriptor>(KIND_VC1);
}

}  // namespace

namespace {

TEST(AVC, FailedPacketWriteQueuesNothingAndTheWriterGoesOn) {
  TempDir dir;
  std::string path = dir.file("f.mxf");
  AVC::MXFWriter w;
  ASSERT_EQ(w.OpenWrite(path.c_str(), makeInfo(LS_MXF_SMPTE), makeVideoDesc<AVC::VideoDescriptor>()), RESULT_OK);
  auto f = makeFrame(0, 100);
  AVC::FrameBuffer fb;
  fb.SetData(f.data(), ui32_t(f.size()));
  fb.Size(ui32_t(f.size()));
  fb.FrameType(AVC::FRAME_I);
  fb.GOPStart(true);
  ASSERT_EQ(w.WriteFrame(fb), RESULT_OK);
  AVC::FrameBuffer empty(10);  // size 0: refused
  empty.FrameType(AVC::FRAME_P);
  EXPECT_EQ(w.WriteFrame(empty), RESULT_EMPTY_FB);
  fb.FrameType(AVC::FRAME_P);
  fb.GOPStart(false);
  fb.TemporalOffset(2);
  ASSERT_EQ(w.WriteFrame(fb), RESULT_OK);
  ASSERT_EQ(w.Finalize(), RESULT_OK);
  EXPECT_EQ(w.Finalize(), RESULT_STATE);  // once only
  FileView view;
  ASSERT_EQ(view.open(path), RESULT_OK);
  auto e = view.entries();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[1].KeyFrameOffset, 1);
  EXPECT_EQ(e[1].Flags, 0x22);
  EXPECT_EQ(e[1].StreamOffset, 20u + f.size());
}

}  // namespace

} // namespace mxf_avc_vc1_test_unit
