// Essence descriptors as they stand in the file: each property is found by
// its label through the file's primer and compared with the value bytes the
// MXF format and the essence mappings give for it. Labels, local tags and
// values below are written out by hand; the file is searched without the
// library's own parser.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "mxf_sets.h"

namespace mxf_descriptor_bytes_test_unit {

using namespace ASDCP;
using namespace mxftest;

namespace {

// One property that a descriptor must hold. The lookup goes by ul alone; name only labels
// failures. The value is the complete item, so its length counts as well as its bytes.
struct Expect {
  const char* name;
  Bytes ul;
  ui16_t tag;  // 0: a dynamic tag (0x8000 and above)
  Bytes value;
};

// Looks up each expected property by its label and checks tag and value. Properties of the set
// that are not listed pass unnoticed. The ASSERT for a missing label returns from this function
// only: the remaining entries are skipped, but the calling test carries on.
void checkSet(const PropertyMap& set, const std::vector<Expect>& expect) {
  for (const Expect& e : expect) {
    auto it = set.find(e.ul);
    ASSERT_NE(it, set.end()) << e.name;
    // Fixed tags must match exactly, such as 0x3203 for StoredWidth. Dynamic tags are given out
    // per file, so for entries like Rsize only the range is checked, not a number.
    if (e.tag)
      EXPECT_EQ(it->second.first, e.tag) << e.name;
    else
      EXPECT_GE(it->second.first, 0x8000) << e.name;
    // The vectors compare in length too, so {0, 18} for BlockAlign also demands a two-byte field;
    // a four-byte 18 would fail.
    EXPECT_EQ(it->second.second, e.value) << e.name;
  }
}

// The file package track of the essence carries the last four bytes of the
// essence element key; the packets themselves start with that key.
void checkEssenceKey(const Bytes& file, const Bytes& essence_key, ui32_t first_size) {
  // The label under which a track stores its number. It is looked up with at(), so a track without
  // this property throws and fails the test instead of being skipped.
  const Bytes trackNumber = prop({0x01, 0x04, 0x01, 0x03}, 2);
  bool found = false;
  // One matching track is enough, since other tracks may carry other numbers. Skipping 12 of the
  // 16 key bytes leaves the last four, for example 16 01 01 01 for the sound key.
  for (const auto& t : setsOf(file, setKey(0x3B)))
    found = found || t.at(trackNumber).second == Bytes(essence_key.begin() + 12, essence_key.end());
  EXPECT_TRUE(found);
  size_t at = findBytes(file, essence_key);
  // Stops here when the key is absent, because the iterators built from this offset would
  // otherwise run outside the file.
  ASSERT_NE(at, kNotFound);
  // The length follows the 16-byte key. 0x83 announces three big-endian length bytes, so a sound
  // frame of 34560 bytes (0x8700) must read 83 00 87 00. Sizes of 2^24 and above do not fit this
  // form.
  EXPECT_EQ(Bytes(file.begin() + long(at + 16), file.begin() + long(at + 20)),
            (Bytes{0x83, byte_t(first_size >> 16), byte_t(first_size >> 8), byte_t(first_size)}));
}

// Writes three sound frames, then compares the descriptor set and the first packet with bytes
// worked out from the values assigned here.
TEST(DescriptorBytes, WaveAudioDescriptor) {
  TempDir dir;
  std::string path = dir.file("pcm.mxf");
  PCM::AudioDescriptor d;
  d.SampleRate = Rational(25, 1);
  d.AudioSamplingRate = Rational(48000, 1);
  d.ChannelCount = 6;
  d.QuantizationBits = 24;
  // The sound fields depend on each other: 6 channels of 3 bytes give a block of 18, and 48000
  // blocks a second give 864000 bytes. Change one and the others, along with the expected bytes
  // below, must follow.
  d.BlockAlign = 18;
  d.AvgBps = 864000;
  d.LinkedTrackID = 2;
  PCM::MXFWriter w;
  ASSERT_EQ(w.OpenWrite(path.c_str(), makeInfo(LS_MXF_SMPTE), d), RESULT_OK);
  // One edit unit at 25 per second holds 48000 / 25 = 1920 samples of 18 bytes, 34560 in all. The
  // fill byte is arbitrary, as the sample content is not compared.
  Bytes frame(1920 * 18, 0x5A);
  for (int i = 0; i < 3; ++i) {
    PCM::FrameBuffer fb;
    fb.SetData(frame.data(), ui32_t(frame.size()));
    fb.Size(ui32_t(frame.size()));
    ASSERT_EQ(w.WriteFrame(fb), RESULT_OK);
  }
  // The file is read only after this call: the expected ContainerDuration of 3 is the number of
  // frames written, which is not known when the file is opened.
  ASSERT_EQ(w.Finalize(), RESULT_OK);
  Bytes file = readFile(path);

  auto sets = setsOf(file, setKey(0x48));
  // Exactly one descriptor is required before sets[0] is used; a duplicate would fail as well as a
  // missing one.
  ASSERT_EQ(sets.size(), 1u);
  // Numbers are big-endian and rationals are two four-byte halves: 48000/1 is 00 00 BB 80 00 00 00
  // 01. AvgBps 864000 is 0x0D2F00.
  checkSet(sets[0], {
      {"LinkedTrackID", prop({0x06, 0x01, 0x01, 0x03, 0x05}, 5), 0x3006, {0, 0, 0, 2}},
      {"SampleRate", prop({0x04, 0x06, 0x01, 0x01}, 1), 0x3001, {0, 0, 0, 25, 0, 0, 0, 1}},
      {"ContainerDuration", prop({0x04, 0x06, 0x01, 0x02}, 1), 0x3002, {0, 0, 0, 0, 0, 0, 0, 3}},
      {"EssenceContainer", prop({0x06, 0x01, 0x01, 0x04, 0x01, 0x02}, 2), 0x3004,
       {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x02, 0x06, 0x01, 0x00}},
      {"AudioSamplingRate", prop({0x04, 0x02, 0x03, 0x01, 0x01, 0x01}, 5), 0x3D03, {0, 0, 0xBB, 0x80, 0, 0, 0, 1}},
      {"Locked", prop({0x04, 0x02, 0x03, 0x01, 0x04}, 4), 0x3D02, {0}},
      {"ChannelCount", prop({0x04, 0x02, 0x01, 0x01, 0x04}, 5), 0x3D07, {0, 0, 0, 6}},
      {"QuantizationBits", prop({0x04, 0x02, 0x03, 0x03, 0x04}, 4), 0x3D01, {0, 0, 0, 24}},
      {"BlockAlign", prop({0x04, 0x02, 0x03, 0x02, 0x01}, 5), 0x3D0A, {0, 18}},
      {"AvgBps", prop({0x04, 0x02, 0x03, 0x03, 0x05}, 5), 0x3D09, {0x00, 0x0D, 0x2F, 0x00}},
  });
  checkEssenceKey(file,
                  {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x16, 0x01, 0x01, 0x01},
                  ui32_t(frame.size()));
}

// Stereoscopic pictures: the descriptor's SampleRate is twice the tracks'
// EditRate, and the durations count edit units.
TEST(DescriptorBytes, JPEG2000PictureDescriptors) {
  TempDir dir;
  std::string path = dir.file("j2k.mxf");
  JP2K::PictureDescriptor d = makeJP2KDesc(2048, 1080, Rational(24, 1));
  // Only SampleRate is doubled. The tracks must still show 24/1, which the loop near the end of
  // this test checks, so the two rates cannot be mixed up unnoticed.
  d.SampleRate = Rational(48, 1);
  JP2K::MXFWriter w;
  ASSERT_EQ(w.OpenWrite(path.c_str(), makeInfo(LS_MXF_SMPTE), d), RESULT_OK);
  Bytes frame = makeFrame(0, 500);
  // Six frames at two per edit unit make three edit units, hence the ContainerDuration of 3 below
  // rather than 6.
  for (int i = 0; i < 6; ++i) {
    JP2K::FrameBuffer fb;
    fb.SetData(frame.data(), ui32_t(frame.size()));
    fb.Size(ui32_t(frame.size()));
    ASSERT_EQ(w.WriteFrame(fb), RESULT_OK);
  }
  ASSERT_EQ(w.Finalize(), RESULT_OK);
  Bytes file = readFile(path);

  auto rgba = setsOf(file, setKey(0x29));
  ASSERT_EQ(rgba.size(), 1u);
  // The picture size appears in hexadecimal: 2048 is 0x0800 and 1080 is 0x0438. The same two
  // values return as Xsize, Ysize, XTsize and YTsize in the sub-descriptor, where a single tile
  // covers the picture.
  checkSet(rgba[0], {
      {"SampleRate", prop({0x04, 0x06, 0x01, 0x01}, 1), 0x3001, {0, 0, 0, 48, 0, 0, 0, 1}},
      {"ContainerDuration", prop({0x04, 0x06, 0x01, 0x02}, 1), 0x3002, {0, 0, 0, 0, 0, 0, 0, 3}},
      {"EssenceContainer", prop({0x06, 0x01, 0x01, 0x04, 0x01, 0x02}, 2), 0x3004,
       {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x07, 0x0D, 0x01, 0x03, 0x01, 0x02, 0x0C, 0x01, 0x00}},
      {"FrameLayout", prop({0x04, 0x01, 0x03, 0x01, 0x04}, 1), 0x320C, {0}},
      {"StoredWidth", prop({0x04, 0x01, 0x05, 0x02, 0x02}, 1), 0x3203, {0, 0, 0x08, 0x00}},
      {"StoredHeight", prop({0x04, 0x01, 0x05, 0x02, 0x01}, 1), 0x3202, {0, 0, 0x04, 0x38}},
      {"PictureEssenceCoding", prop({0x04, 0x01, 0x06, 0x01}, 2), 0x3201,
       {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x09, 0x04, 0x01, 0x02, 0x02, 0x03, 0x01, 0x01, 0x03}},
  });
  const Bytes subRefs = prop({0x06, 0x01, 0x01, 0x04, 0x06, 0x10}, 9);
  ASSERT_TRUE(rgba[0].count(subRefs));
  // An array of references starts with a count and an item size, here one item of 16 bytes. The
  // reference that follows is left out of the comparison because no fixed value is expected for
  // it.
  EXPECT_EQ(Bytes(rgba[0].at(subRefs).second.begin(), rgba[0].at(subRefs).second.begin() + 8),
            (Bytes{0, 0, 0, 1, 0, 0, 0, 16}));

  auto sub = setsOf(file, setKey(0x5A));
  ASSERT_EQ(sub.size(), 1u);
  // These labels differ only in the item byte. They are all listed with tag 0, so each must have a
  // dynamic tag in the primer.
  auto j2k = [](int item) { return prop({0x04, 0x01, 0x06, 0x03, item}, 0x0A); };
  // PictureComponentSizing is again count and item size, 3 and 3, then a triple per component: 11
  // means 12 bits, since JPEG 2000 stores the depth less one, and 1, 1 means no subsampling. In
  // CodingStyleDefault, 5 levels give 6 resolutions, so six precinct bytes end the value: 0x77
  // once and 0x88 five times.
  checkSet(sub[0], {
      {"Rsize", j2k(0x01), 0, {0, 3}},
      {"Xsize", j2k(0x02), 0, {0, 0, 0x08, 0x00}},
      {"Ysize", j2k(0x03), 0, {0, 0, 0x04, 0x38}},
      {"XOsize", j2k(0x04), 0, {0, 0, 0, 0}},
      {"YOsize", j2k(0x05), 0, {0, 0, 0, 0}},
      {"XTsize", j2k(0x06), 0, {0, 0, 0x08, 0x00}},
      {"YTsize", j2k(0x07), 0, {0, 0, 0x04, 0x38}},
      {"XTOsize", j2k(0x08), 0, {0, 0, 0, 0}},
      {"YTOsize", j2k(0x09), 0, {0, 0, 0, 0}},
      {"Csize", j2k(0x0A), 0, {0, 3}},
      {"PictureComponentSizing", j2k(0x0B), 0, {0, 0, 0, 3, 0, 0, 0, 3, 11, 1, 1, 11, 1, 1, 11, 1, 1}},
      // Scod, SGcod (progression, two-byte layer count, transform), SPcod
      // (levels, code-block width and height, style, wavelet), precincts
      {"CodingStyleDefault", j2k(0x0C), 0,
       {0x01, 0x04, 0x00, 0x01, 0x01, 0x05, 0x03, 0x03, 0x00, 0x00, 0x77, 0x88, 0x88, 0x88, 0x88, 0x88}},
      {"QuantizationDefault", j2k(0x0D), 0, {0x22, 0x80, 0x81, 0x82, 0x83, 0x84, 0x85}},
  });

  const Bytes editRate = prop({0x05, 0x30, 0x04, 0x05}, 2);
  auto tracks = setsOf(file, setKey(0x3B));
  // Fixing the count first keeps the loop from passing on an empty list.
  ASSERT_EQ(tracks.size(), 4u);
  for (const auto& t : tracks)
    EXPECT_EQ(t.at(editRate).second, (Bytes{0, 0, 0, 24, 0, 0, 0, 1}));
  checkEssenceKey(file,
                  {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x15, 0x01, 0x08, 0x01},
                  ui32_t(frame.size()));
}

// A single frame is enough here, since no duration is compared. Unlike the other two tests, this
// one writes with the Interop label set.
TEST(DescriptorBytes, MPEG2VideoDescriptor) {
  TempDir dir;
  std::string path = dir.file("m2v.mxf");
  MPEG2::VideoDescriptor d;
  d.EditRate = d.SampleRate = Rational(25, 1);
  d.FrameRate = 25;
  d.FrameLayout = 1;
  d.StoredWidth = 720;
  d.StoredHeight = 576;
  d.AspectRatio = Rational(16, 9);
  d.ComponentDepth = 8;
  d.HorizontalSubsampling = 2;
  d.VerticalSubsampling = 1;
  d.ColorSiting = 4;
  d.CodedContentType = 2;
  // 50000000 is 0x02FAF080, the four bytes expected for BitRate.
  d.BitRate = 50000000;
  d.ProfileAndLevel = 0x48;
  MPEG2::MXFWriter w;
  ASSERT_EQ(w.OpenWrite(path.c_str(), makeInfo(LS_MXF_INTEROP), d), RESULT_OK);
  Bytes frame = makeFrame(0, 300);
  MPEG2::FrameBuffer fb;
  fb.SetData(frame.data(), ui32_t(frame.size()));
  fb.Size(ui32_t(frame.size()));
  fb.FrameType(MPEG2::FRAME_I);
  fb.GOPStart(true);
  ASSERT_EQ(w.WriteFrame(fb), RESULT_OK);
  ASSERT_EQ(w.Finalize(), RESULT_OK);
  Bytes file = readFile(path);

  auto sets = setsOf(file, setKey(0x51));
  ASSERT_EQ(sets.size(), 1u);
  auto m2 = [](int item) { return prop({0x04, 0x01, 0x06, 0x02, 0x01, item}, 5); };
  // LowDelay is not assigned above, yet it must be present with the value 0. Of the sizes, 720 is
  // 0x02D0 and 576 is 0x0240.
  checkSet(sets[0], {
      {"SampleRate", prop({0x04, 0x06, 0x01, 0x01}, 1), 0x3001, {0, 0, 0, 25, 0, 0, 0, 1}},
      {"EssenceContainer", prop({0x06, 0x01, 0x01, 0x04, 0x01, 0x02}, 2), 0x3004,
       {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x02, 0x0D, 0x01, 0x03, 0x01, 0x02, 0x04, 0x60, 0x01}},
      {"FrameLayout", prop({0x04, 0x01, 0x03, 0x01, 0x04}, 1), 0x320C, {1}},
      {"StoredWidth", prop({0x04, 0x01, 0x05, 0x02, 0x02}, 1), 0x3203, {0, 0, 0x02, 0xD0}},
      {"StoredHeight", prop({0x04, 0x01, 0x05, 0x02, 0x01}, 1), 0x3202, {0, 0, 0x02, 0x40}},
      {"AspectRatio", prop({0x04, 0x01, 0x01, 0x01, 0x01}, 1), 0x320E, {0, 0, 0, 16, 0, 0, 0, 9}},
      {"ComponentDepth", prop({0x04, 0x01, 0x05, 0x03, 0x0A}, 2), 0x3301, {0, 0, 0, 8}},
      {"HorizontalSubsampling", prop({0x04, 0x01, 0x05, 0x01, 0x05}, 1), 0x3302, {0, 0, 0, 2}},
      {"VerticalSubsampling", prop({0x04, 0x01, 0x05, 0x01, 0x10}, 2), 0x3308, {0, 0, 0, 1}},
      {"ColorSiting", prop({0x04, 0x01, 0x05, 0x01, 0x06}, 1), 0x3303, {4}},
      {"CodedContentType", m2(0x04), 0, {2}},
      {"LowDelay", m2(0x05), 0, {0}},
      {"BitRate", m2(0x0B), 0, {0x02, 0xFA, 0xF0, 0x80}},
      {"ProfileAndLevel", m2(0x0A), 0, {0x48}},
  });
  checkEssenceKey(file,
                  {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x15, 0x01, 0x05, 0x00},
                  ui32_t(frame.size()));
}

}  // namespace

} // namespace mxf_descriptor_bytes_test_unit
