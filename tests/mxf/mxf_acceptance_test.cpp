// Other readers accept our files: ffprobe, ffmpeg (-c copy -f framemd5)
// and mediainfo, when they are installed.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <sstream>

#include "mxf_testutil.h"
#include "mxf_tools.h"

namespace mxf_acceptance_test_unit {

using namespace ASDCP;
using namespace mxftest;

namespace {

// The nw=1 option leaves out ffprobe's section wrappers, so the output is plain key=value lines
// that the tests search with find.
std::string probe(const std::string& path, const std::string& entries) {
  return runCommand("ffprobe -v quiet -show_entries " + entries + " -of default=nw=1 '" + path + "'");
}

// Needs all three outside programs. A skip raised in SetUp keeps the test body from running, so
// machines without the tools report a skip and not a failure.
class OtherReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!toolInstalled("ffprobe") || !toolInstalled("ffmpeg") || !toolInstalled("mediainfo"))
      GTEST_SKIP() << "ffmpeg, ffprobe or mediainfo not installed";
  }
  TempDir dir;
};

TEST_F(OtherReaders, JPEG2000TrackFile) {
  // real codestreams, so that ffmpeg's parser cuts packets where we did
  runCommand("ffmpeg -nostdin -v quiet -f lavfi -i testsrc=size=256x144:rate=24 -frames:v 12 -c:v jpeg2000 -format j2k "
      "-f image2 '" + dir.file("cs_%03d.j2c") + "'");
  // The coding style of the codestreams as OpenJPEG reads it; the handed
  // descriptor says otherwise (Rsize 3, five levels, CPRL, precincts).
  std::string dumped = runCommand("opj_dump -i '" + dir.file("cs_001.j2c") + "' 2>/dev/null");
  // Finds " name=" in the dump and converts what follows. The offset counts the space, the name
  // and the equals sign, so 3 + 2 = 5 for "prg". The leading space keeps a name from matching the
  // tail of a longer one, and a missing field gives -1.
  auto field = [&](const std::string& name) {
    size_t at = dumped.find(" " + name + "=");
    return at == std::string::npos ? -1 : std::atoi(dumped.c_str() + at + name.size() + 2);
  };
  // There is one more resolution than there are decomposition levels, so numresolutions=6 means 5
  // levels. A missing field gives -1 - 1 = -2, which the assertion below catches, so an absent or
  // failing opj_dump stops the test here.
  const int levels = field("numresolutions") - 1, progression = field("prg"), layers = field("numlayers"),
            scod = field("csty"), mct = field("mct");
  ASSERT_GE(levels, 0) << dumped;
  // The same codestreams go through both label sets, and the expectations below do not depend on
  // which one is in use.
  for (LabelSet_t ls : {LS_MXF_SMPTE, LS_MXF_INTEROP}) {
    std::string path = dir.file(ls == LS_MXF_SMPTE ? "j2k_smpte.mxf" : "j2k_interop.mxf");
    std::vector<std::vector<byte_t>> frames;
    JP2K::MXFWriter w;
    ASSERT_EQ(w.OpenWrite(path.c_str(), makeInfo(ls), makeJP2KDesc(2048, 1080, Rational(24, 1))), RESULT_OK);
    for (ui32_t i = 0; i < 12; ++i) {
      char name[32];
      snprintf(name, sizeof name, "cs_%03u.j2c", i + 1);
      // The vector keeps the bytes as they were written, patch included, because the packets read
      // back are compared with them after Finalize.
      frames.push_back(readFile(dir.file(name)));
      ASSERT_GT(frames.back().size(), 6u);
      // The SOC marker, the SIZ marker and the SIZ length take two bytes each, which puts Rsiz at
      // bytes 6 and 7, high byte first. The sub-descriptor check further down expects this same 4.
      frames.back()[7] = 4;  // SIZ capabilities (Rsiz) of a 4K cinema codestream
      JP2K::FrameBuffer fb;
      fb.SetData(frames.back().data(), ui32_t(frames.back().size()));
      fb.Size(ui32_t(frames.back().size()));
      ASSERT_EQ(w.WriteFrame(fb), RESULT_OK);
    }
    ASSERT_EQ(w.Finalize(), RESULT_OK);

    std::string p = probe(path, "stream=codec_name,r_frame_rate:format=duration:format_tags=operational_pattern_ul");
    EXPECT_NE(p.find("codec_name=jpeg2000"), std::string::npos) << p;
    EXPECT_NE(p.find("r_frame_rate=24/1"), std::string::npos) << p;
    // Twelve frames at 24 a second last 12 / 24 = 0.5 s.
    EXPECT_NE(p.find("duration=0.500000"), std::string::npos) << p;
    EXPECT_NE(p.find(".0d010201.10"), std::string::npos) << p;  // OP-Atom

    auto got = packetMD5s(path);
    // Equal counts must be established before the loop, which indexes both lists with the same i.
    ASSERT_EQ(got.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(got[i].first, frames[i].size()) << i;
      EXPECT_EQ(got[i].second, md5Of(frames[i].data(), frames[i].size())) << i;
    }

    // Frame wrapped as the header says: decoded whole and from the middle.
    FFmpegRead read = ffmpegRead(path, 0.25, true);
    EXPECT_EQ(read.messages, "");
    EXPECT_EQ(read.frames, 12);
    EXPECT_EQ(read.framesFromMiddle, 6);

    // The sub-descriptor says what the codestreams are.
    FileView view;
    ASSERT_EQ(view.open(path), RESULT_OK);
    auto subs = view.objects<MXF::JPEG2000PictureSubDescriptor>(MDD_JPEG2000PictureSubDescriptor);
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(subs[0]->Rsize, 4);
    const std::vector<byte_t>& cod = subs[0]->CodingStyleDefault;
    // Without precinct sizes, the coding style fields take ten bytes: one for Scod, four for
    // progression, layers and component transform, and five that begin with the level count.
    ASSERT_GE(cod.size(), 10u);
    EXPECT_EQ(cod[0], scod);
    EXPECT_EQ(cod[1], progression);
    // The layer count is a 16-bit big-endian number, so the bytes 0 and 1 mean one layer.
    EXPECT_EQ(cod[2] << 8 | cod[3], layers);
    EXPECT_EQ(cod[4], mct);
    EXPECT_EQ(cod[5], levels);

    std::string mi = runCommand("mediainfo --Inform='General;%Format_Profile%|%Duration%|%FrameCount%' '" + path + "'");
    // MediaInfo gives the duration in milliseconds, so half a second appears as 500, followed by
    // the 12 frames.
    EXPECT_NE(mi.find("OP-Atom|500|12"), std::string::npos) << mi;
    std::string miv = runCommand("mediainfo --Inform='Video;%Format%|%FrameRate%' '" + path + "'");
    EXPECT_NE(miv.find("JPEG 2000|24.000"), std::string::npos) << miv;
  }
}

TEST_F(OtherReaders, StereoscopicJPEG2000TrackFile) {
  // left and right codestreams in turn, two pictures an edit unit
  runCommand("ffmpeg -nostdin -v quiet -f lavfi -i testsrc=size=256x144:rate=48 -frames:v 12 -c:v jpeg2000 -format j2k "
      "-f image2 '" + dir.file("cs_%03d.j2c") + "'");
  std::string path = dir.file("j2k_3d.mxf");
  JP2K::PictureDescriptor desc = makeJP2KDesc(256, 144, Rational(24, 1));
  // Twice the 24/1 rate passed to makeJP2KDesc, which is what makes two pictures share an edit
  // unit. The 12 codestreams therefore fill 6 edit units, or 0.25 s.
  desc.SampleRate = Rational(48, 1);
  JP2K::MXFWriter w;
  ASSERT_EQ(w.OpenWrite(path.c_str(), makeInfo(LS_MXF_SMPTE), desc), RESULT_OK);
  for (ui32_t i = 0; i < 12; ++i) {
    char name[32];
    snprintf(name, sizeof name, "cs_%03u.j2c", i + 1);
    std::vector<byte_t> cs = readFile(dir.file(name));
    ASSERT_FALSE(cs.empty());
    JP2K::FrameBuffer fb;
    fb.SetData(cs.data(), ui32_t(cs.size()));
    fb.Size(ui32_t(cs.size()));
    ASSERT_EQ(w.WriteFrame(fb), RESULT_OK);
  }
  ASSERT_EQ(w.Finalize(), RESULT_OK);
  FFmpegRead read = ffmpegRead(path, 0.125, true);
  EXPECT_EQ(read.messages, "");
  EXPECT_EQ(read.frames, 12);
  // The read starts halfway through the 0.25 s. The count is held only between its limits, so the
  // test does not fix the exact picture at which ffmpeg resumes.
  EXPECT_GT(read.framesFromMiddle, 0);
  EXPECT_LT(read.framesFromMiddle, 12);
}

TEST_F(OtherReaders, MPEG2TrackFile) {
  // a real elementary stream, cut into pictures with their headers
  std::string es = dir.file("a.m2v");
  runCommand("ffmpeg -nostdin -v quiet -f lavfi -i testsrc=size=720x576:rate=25 -frames:v 24 -c:v mpeg2video -g 12 "
      "-bf 2 -f mpeg2video '" + es + "'");
  std::vector<byte_t> all = readFile(es);
  ASSERT_FALSE(all.empty());
  // Matches a start code, the bytes 00 00 01 followed by c. It reads up to all[i + 3] without a
  // check of its own, so callers must keep i that far from the end, as the loop bound below does.
  auto isCode = [&](size_t i, byte_t c) { return all[i] == 0 && all[i + 1] == 0 && all[i + 2] == 1 && all[i + 3] == c; };
  // Offsets at which pictures begin. Picture k covers the bytes from cuts[k] up to cuts[k + 1], so
  // the list starts with 0 and is closed with the stream size after the scan.
  std::vector<size_t> cuts = {0};
  bool seenPicture = false;
  size_t lastPicture = 0;
  for (size_t i = 0; i + 4 < all.size(); ++i) {
    if (isCode(i, 0x00)) {
      // The first picture adds no cut, because the 0 already in the list gives it the headers at
      // the start of the stream.
      if (seenPicture) {
        size_t c = i;  // headers in front of this picture belong to it
        // Looks between the previous picture's start code and this one for a sequence header (B3)
        // or a group header (B8). The first one found becomes the cut, so both kinds stay with the
        // picture they precede. With neither present, the cut is the picture start code itself.
        for (size_t j = lastPicture + 4; j < i; ++j)
          if (isCode(j, 0xB3) || isCode(j, 0xB8)) {
            c = j;
            break;
          }
        cuts.push_back(c);
      }
      seenPicture = true;
      lastPicture = i;
    }
  }
  // Closes the last picture, since the loop adds a cut only when it meets a following one.
  cuts.push_back(all.size());

  std::string path = dir.file("m2v.mxf");
  MPEG2::VideoDescriptor d;
  d.EditRate = d.SampleRate = Rational(25, 1);
  d.FrameRate = 25;
  d.StoredWidth = 720;
  d.StoredHeight = 576;
  d.AspectRatio = Rational(4, 3);
  d.ComponentDepth = 8;
  d.HorizontalSubsampling = d.VerticalSubsampling = 2;
  d.CodedContentType = 1;
  MPEG2::MXFWriter w;
  ASSERT_EQ(w.OpenWrite(path.c_str(), makeInfo(LS_MXF_INTEROP), d), RESULT_OK);
  std::vector<std::vector<byte_t>> frames;
  for (size_t k = 0; k + 1 < cuts.size(); ++k) {
    frames.emplace_back(all.begin() + long(cuts[k]), all.begin() + long(cuts[k + 1]));
    const auto& f = frames.back();
    size_t p = 0;
    bool gop = false;
    // Walks to the picture start code and notes on the way whether a group header was passed. The
    // bound leaves room for the two bytes after the start code, which are decoded next.
    while (p + 6 < f.size() && !(f[p] == 0 && f[p + 1] == 0 && f[p + 2] == 1 && f[p + 3] == 0)) {
      gop = gop || (f[p] == 0 && f[p + 1] == 0 && f[p + 2] == 1 && f[p + 3] == 0xB8);
      ++p;
    }
    int temporalRef = (f[p + 4] << 2) | (f[p + 5] >> 6), type = (f[p + 5] >> 3) & 7;
    MPEG2::FrameBuffer fb;
    fb.SetData(const_cast<byte_t*>(f.data()), ui32_t(f.size()));
    fb.Size(ui32_t(f.size()));
    fb.FrameType(type == 1 ? MPEG2::FRAME_I : type == 2 ? MPEG2::FRAME_P : MPEG2::FRAME_B);
    fb.TemporalOffset(temporalRef);
    fb.GOPStart(gop);
    fb.ClosedGOP(gop);
    ASSERT_EQ(w.WriteFrame(fb), RESULT_OK);
  }
  ASSERT_EQ(w.Finalize(), RESULT_OK);
  // The encoder was asked for 24 pictures, so this also checks the cutting above: a missed or
  // doubled picture start code changes the count.
  ASSERT_EQ(frames.size(), 24u);

  std::string p = probe(path, "stream=codec_name,r_frame_rate:format=duration");
  EXPECT_NE(p.find("codec_name=mpeg2video"), std::string::npos) << p;
  EXPECT_NE(p.find("r_frame_rate=25/1"), std::string::npos) << p;
  // 24 pictures at 25 a second last 24 / 25 = 0.96 s.
  EXPECT_NE(p.find("duration=0.960000"), std::string::npos) << p;
  auto got = packetMD5s(path);
  ASSERT_EQ(got.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i)
    EXPECT_EQ(got[i].second, md5Of(frames[i].data(), frames[i].size())) << i;
  // 0.48 s at 25 a second is 12 pictures in, and -g 12 asks for groups of that length, so 12 of
  // the 24 remain.
  FFmpegRead read = ffmpegRead(path, 0.48, true);
  EXPECT_EQ(read.messages, "");
  EXPECT_EQ(read.frames, 24);
  EXPECT_EQ(read.framesFromMiddle, 12);
  std::string mi = runCommand("mediainfo --Inform='General;%Format_Profile%|%Duration%' '" + path + "'");
  EXPECT_NE(mi.find("OP-Atom|960"), std::string::npos) << mi;
  std::string miv = runCommand("mediainfo --Inform='Video;%Format%' '" + path + "'");
  EXPECT_NE(miv.find("MPEG Video"), std::string::npos) << miv;
}

TEST_F(OtherReaders, PCMTrackFile) {
  std::string path = dir.file("pcm.mxf");
  PCM::AudioDescriptor d;
  d.SampleRate = Rational(25, 1);
  d.AudioSamplingRate = Rational(48000, 1);
  d.ChannelCount = 6;
  d.QuantizationBits = 24;
  // Six channels of three bytes make an 18-byte sample block. Times 48000 blocks a second, that
  // gives the 864000 bytes a second set below. Channel count, bit depth and these two values must
  // change together.
  d.BlockAlign = 18;
  d.AvgBps = 18 * 48000;
  PCM::MXFWriter w;
  ASSERT_EQ(w.OpenWrite(path.c_str(), makeInfo(LS_MXF_SMPTE), d), RESULT_OK);
  std::vector<std::vector<byte_t>> frames;
  // One frame lasts 1/25 s, which is 48000 / 25 = 1920 sample blocks of 18 bytes, or 34560 bytes.
  ui32_t size = PCM::CalcFrameBufferSize(d);
  for (ui32_t i = 0; i < 10; ++i) {
    frames.push_back(makeFrame(i, size));
    // Forces the exact frame size whatever length makeFrame returned, because SetData and Size are
    // both given size.
    frames.back().resize(size);
    PCM::FrameBuffer fb;
    fb.SetData(frames.back().data(), size);
    fb.Size(size);
    ASSERT_EQ(w.WriteFrame(fb), RESULT_OK);
  }
  ASSERT_EQ(w.Finalize(), RESULT_OK);
  std::string p = probe(path, "stream=codec_name,channels,sample_rate:format=duration");
  EXPECT_NE(p.find("codec_name=pcm_s24le"), std::string::npos) << p;
  EXPECT_NE(p.find("channels=6"), std::string::npos) << p;
  EXPECT_NE(p.find("sample_rate=48000"), std::string::npos) << p;
  // Ten frames at 25 a second last 0.4 s, the same 400 ms that MediaInfo is expected to give
  // below.
  EXPECT_NE(p.find("duration=0.400000"), std::string::npos) << p;
  std::vector<byte_t> joined;
  for (const auto& f : frames)
    joined.insert(joined.end(), f.begin(), f.end());
  // however ffmpeg cuts the sound into packets, together they are our samples
  std::string whole = runCommand("ffmpeg -nostdin -v quiet -i '" + path + "' -c copy -f md5 - 2>/dev/null");
  // The md5 output is a short text with the digest in it, hence a search and not a comparison of
  // whole strings.
  EXPECT_NE(whole.find(md5Of(joined.data(), joined.size())), std::string::npos) << whole;
  FFmpegRead read = ffmpegRead(path, 0.2, true);
  EXPECT_EQ(read.messages, "");
  // Packets need not match the frames written, so the count from the middle is compared with the
  // count from the start and not with a fixed number.
  EXPECT_GT(read.framesFromMiddle, 0);
  EXPECT_LT(read.framesFromMiddle, read.frames);
  std::string mi = runCommand("mediainfo --Inform='General;%Format_Profile%|%Duration%' '" + path + "'");
  EXPECT_NE(mi.find("OP-Atom|400"), std::string::npos) << mi;
  std::string mia = runCommand("mediainfo --Inform='Audio;%Format%|%Channel(s)%|%BitDepth%' '" + path + "'");
  EXPECT_NE(mia.find("PCM|6|24"), std::string::npos) << mia;
}

}  // namespace

} // namespace mxf_acceptance_test_unit
