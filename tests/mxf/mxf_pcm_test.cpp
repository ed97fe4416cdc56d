/*
 * Checks that 24-bit PCM written to an MXF track file reads back with the same descriptor and the
 * same bytes, and that a file's essence type is reported as expected. The parameterised test
 * writes seven frames, finalizes the file, then reads the frames out of order into a buffer sized
 * from the recovered descriptor. The remaining tests cover the frame size arithmetic, 96 kHz
 * audio, short raw files and unusable paths. Descriptors, frame bytes and temporary folders come
 * from the shared helpers.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "mxf_testutil.h"

namespace mxf_pcm_test_unit {

using namespace ASDCP;
using namespace mxftest;

namespace {

struct PcmCase {
  ui32_t channels;
  i32_t fps;
};

class PCMRoundTrip : public ::testing::TestWithParam<PcmCase> {};

TEST_P(PCMRoundTrip, FramesAndDescriptorComeBackUnchanged) {
  const PcmCase& c = GetParam();
  TempDir dir;
  std::string path = dir.file("snd.mxf");
  PCM::AudioDescriptor desc = makeAudioDesc(c.channels, Rational(c.fps, 1));
  ui32_t frameSize = PCM::CalcFrameBufferSize(desc);
  // Samples per frame times channels times 3 bytes: 48000 / 24 * 2 * 3 = 12000 for two channels at
  // 24 fps. The integer division is exact only for rates that divide 48000, as 24, 25 and 48 do.
  EXPECT_EQ(frameSize, 48000u / ui32_t(c.fps) * c.channels * 3);

  std::vector<std::vector<byte_t>> frames;
  {
    PCM::MXFWriter w;
    ASSERT_EQ(w.OpenWrite(path.c_str(), makeInfo(LS_MXF_SMPTE), desc), RESULT_OK);
    for (ui32_t i = 0; i < 7; ++i) {
      std::vector<byte_t> f = makeFrame(i, frameSize);
      // makeFrame adds up to 100 bytes depending on the index, while each PCM frame here must be
      // exactly frameSize long, so the excess is cut before the copy is kept for comparison.
      f.resize(frameSize);
      frames.push_back(f);
      PCM::FrameBuffer fb(frameSize);
      std::memcpy(fb.Data(), f.data(), frameSize);
      fb.Size(frameSize);
      ASSERT_EQ(w.WriteFrame(fb), RESULT_OK);
    }
    ASSERT_EQ(w.Finalize(), RESULT_OK);
  }
  PCM::MXFReader r;
  ASSERT_EQ(r.OpenRead(path.c_str()), RESULT_OK);
  PCM::AudioDescriptor back;
  ASSERT_EQ(r.FillAudioDescriptor(back), RESULT_OK);
  EXPECT_EQ(back.SampleRate, desc.SampleRate);
  EXPECT_EQ(back.AudioSamplingRate, desc.AudioSamplingRate);
  EXPECT_EQ(back.Locked, desc.Locked);
  EXPECT_EQ(back.ChannelCount, desc.ChannelCount);
  EXPECT_EQ(back.QuantizationBits, desc.QuantizationBits);
  EXPECT_EQ(back.BlockAlign, desc.BlockAlign);
  EXPECT_EQ(back.AvgBps, desc.AvgBps);
  EXPECT_EQ(back.LinkedTrackID, desc.LinkedTrackID);
  // Not set in desc: the duration has to come from the number of frames written.
  EXPECT_EQ(back.ContainerDuration, 7u);
  PCM::FrameBuffer fb(PCM::CalcFrameBufferSize(back));
  // Starting at the last frame and jumping about proves that reads go by index; a reader that
  // merely advanced would return the wrong bytes.
  for (ui32_t i : {6u, 0u, 3u, 1u, 2u, 4u, 5u}) {
    ASSERT_EQ(r.ReadFrame(i, fb), RESULT_OK);
    ASSERT_EQ(fb.Size(), frameSize);
    EXPECT_EQ(0, std::memcmp(fb.RoData(), frames[i].data(), frameSize)) << i;
  }
  // Valid indexes are 0 to 6, so 7 is the first one past the end.
  EXPECT_EQ(r.ReadFrame(7, fb), RESULT_RANGE);
  EssenceType_t t = ESS_UNKNOWN;
  EXPECT_EQ(EssenceType(path.c_str(), t), RESULT_OK);
  EXPECT_EQ(t, ESS_PCM_24b_48k);
}

// The generated names, such as 2ch_24fps, must be unique within the suite, so a channel and rate
// pair can be listed only once.
INSTANTIATE_TEST_SUITE_P(Cases, PCMRoundTrip,
                         ::testing::Values(PcmCase{2, 24}, PcmCase{6, 24}, PcmCase{8, 24}, PcmCase{16, 24},
                                           PcmCase{2, 25}, PcmCase{6, 25}, PcmCase{8, 25}, PcmCase{16, 25},
                                           PcmCase{2, 48}, PcmCase{6, 48}, PcmCase{8, 48}, PcmCase{16, 48}),
                         [](const auto& info) {
                           return std::to_string(info.param.channels) + "ch_" + std::to_string(info.param.fps) + "fps";
                         });

TEST(PCM, FrameSizeRoundsSamplesUp) {
  // 48000 * 1001 / 30000 is 1601.6, which has to become 1602 so that a frame can hold all its
  // samples.
  EXPECT_EQ(PCM::CalcSamplesPerFrame(makeAudioDesc(2, Rational(30000, 1001))), 1602u);
  EXPECT_EQ(PCM::CalcSamplesPerFrame(makeAudioDesc(2, Rational(24, 1), 96000)), 4000u);
  EXPECT_EQ(PCM::CalcFrameBufferSize(makeAudioDesc(8, Rational(25, 1))), 1920u * 24);
  EXPECT_EQ(PCM::CalcFrameBufferSize(makeAudioDesc(2, Rational(0, 1))), 0u);
}

TEST(PCM, SamplingRateOf96kIsItsOwnEssenceType) {
  TempDir dir;
  std::string path = dir.file("96k.mxf");
  PCM::AudioDescriptor desc = makeAudioDesc(2, Rational(24, 1), 96000);
  PCM::MXFWriter w;
  ASSERT_EQ(w.OpenWrite(path.c_str(), makeInfo(LS_MXF_SMPTE), desc), RESULT_OK);
  PCM::FrameBuffer fb(PCM::CalcFrameBufferSize(desc));
  std::memset(fb.Data(), 0, fb.Capacity());
  fb.Size(fb.Capacity());
  ASSERT_EQ(w.WriteFrame(fb), RESULT_OK);
  ASSERT_EQ(w.Finalize(), RESULT_OK);
  EssenceType_t t = ESS_UNKNOWN;
  EXPECT_EQ(EssenceType(path.c_str(), t), RESULT_OK);
  EXPECT_EQ(t, ESS_PCM_24b_96k);
}

TEST(EssenceTypeOf, RawFilesAndBadNames) {
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<byte_t> bytes;
    EssenceType_t type;
  };
  std::vector<byte_t> wav = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                             16, 0, 0, 0, 1, 0, 2, 0, 0x80, 0xBB, 0, 0, 0, 0, 0, 0, 6, 0, 24, 0};
  Case cases[] = {{"a.m2v", {0, 0, 1, 0xB3, 0x2D, 0, 0x24, 0x13}, ESS_MPEG2_VES},
                  {"a.j2c", {0xFF, 0x4F, 0xFF, 0x51, 0, 0x2F}, ESS_JPEG_2000},
                  {"a.wav", wav, ESS_PCM_24b_48k}};
  for (const Case& c : cases) {
    std::string path = dir.file(c.name);
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(c.bytes.data(), 1, c.bytes.size(), f);
    fclose(f);
    EssenceType_t t = ESS_UNKNOWN;
    EXPECT_EQ(RawEssenceType(path.c_str(), t), RESULT_OK) << c.name;
    EXPECT_EQ(t, c.type) << c.name;
    // Reset so that the answer of the first call cannot satisfy the check on the second.
    t = ESS_UNKNOWN;
    EXPECT_EQ(EssenceType(path.c_str(), t), RESULT_OK) << c.name;
    EXPECT_EQ(t, c.type) << c.name;
  }
  EssenceType_t t;
  EXPECT_EQ(EssenceType(nullptr, t), RESULT_PTR);
  EXPECT_EQ(EssenceType("", t), RESULT_NULL_STR);
  EXPECT_EQ(EssenceType(dir.file("none.mxf").c_str(), t), RESULT_FILEOPEN);
}

}  // namespace

} // namespace mxf_pcm_test_unit
