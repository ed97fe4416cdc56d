// Essence descriptors as they stand in the file: each property is found by
// its label through the file's primer and compared with the value bytes the
// MXF format and the essence mappings give for it. Labels, local tags and
// values below are written out by hand; the file is searched without the
// library's own parser.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "mxf_testutil.h"

namespace mxf_descriptor_bytes_test_unit {

using namespace ASDCP;
using namespace mxftest;

namespace {

typedef std::vector<byte_t> Bytes;
const size_t kNone = size_t(-1);

// Properties of one local set: label -> (local tag, value).
typedef std::map<Bytes, std::pair<ui16_t, Bytes>> PropertyMap;

size_t find(const Bytes& hay, const Bytes& needle, size_t from = 0) {
  for (size_t i = from; i + needle.size() <= hay.size(); ++i)
    if (std::memcmp(&hay[i], needle.data(), needle.size()) == 0)
      return i;
  return kNone;
}

// Value of the KLV packet at `at`, whose length is a 4-byte BER length.
Bytes valueAt(const Bytes& file, size_t at) {
  EXPECT_EQ(file[at + 16], 0x83);
  size_t len = (size_t(file[at + 17]) << 16) | (size_t(file[at + 18]) << 8) | file[at + 19];
  return Bytes(file.begin() + long(at + 20), file.begin() + long(at + 20 + len));
}

std::map<ui16_t, Bytes> primerOf(const Bytes& file) {
  const Bytes key = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x05, 0x01, 0x00};
  std::map<ui16_t, Bytes> tags;
  size_t at = find(file, key);
  EXPECT_NE(at, kNone);
  if (at == kNone)
    return tags;
  Bytes v = valueAt(file, at);
  ui32_t count = GetU32(&v[0]);
  EXPECT_EQ(GetU32(&v[4]), 18u);
  for (ui32_t i = 0; i < count; ++i) {
    const byte_t* e = &v[8 + 18 * i];
    tags[GetU16(e)] = Bytes(e + 2, e + 18);
  }
  return tags;
}

// Every set with this key, its properties named by label.
std::vector<PropertyMap> setsOf(const Bytes& file, const Bytes& set_key) {
  std::map<ui16_t, Bytes> primer = primerOf(file);
  std::vector<PropertyMap> sets;
  for (size_t at = find(file, set_key); at != kNone; at = find(file, set_key, at + 16)) {
    Bytes v = valueAt(file, at);
    PropertyMap props;
    for (size_t p = 0; p + 4 <= v.size();) {
      ui16_t tag = GetU16(&v[p]), len = GetU16(&v[p + 2]);
      EXPECT_TRUE(primer.count(tag)) << std::hex << tag;
      props[primer[tag]] = {tag, Bytes(v.begin() + long(p + 4), v.begin() + long(p + 4 + len))};
      p += 4 + len;
    }
    sets.push_back(props);
  }
  return sets;
}

Bytes prop(std::initializer_list<int> item, int version) {
  Bytes ul = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, byte_t(version)};
  for (int b : item)
    ul.push_back(byte_t(b));
  ul.resize(16, 0);
  return ul;
}

Bytes setKey(int kind) {
  return {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, byte_t(kind), 0x00};
}

struct Expect {
  const char* name;
  Bytes ul;
  ui16_t tag;  // 0: a dynamic tag (0x8000 and above)
  Bytes value;
};

void checkSet(const PropertyMap& set, const std::vector<Expect>& expect) {
  for (const Expect& e : expect) {
    auto it = set.find(e.ul);
    ASSERT_NE(it, set.end()) << e.name;
    if (e.tag)
      EXPECT_EQ(it->second.first, e.tag) << e.name;
    else
      EXPECT_GE(it->second.first, 0x8000) << e.name;
    EXPECT_EQ(it->second.second, e.value) << e.name;
  }
}

// The file package track of the essence carries the last four bytes of the
// essence element key; the packets themselves start with that key.
void checkEssenceKey(const Bytes& file, const Bytes& essence_key, ui32_t first_size) {
  const Bytes trackNumber = prop({0x01, 0x04, 0x01, 0x03}, 2);
  bool found = false;
  for (const auto& t : setsOf(file, setKey(0x3B)))
    found = found || t.at(trackNumber).second == Bytes(essence_key.begin() + 12, essence_key.end());
  EXPECT_TRUE(found);
  size_t at = find(file, essence_key);
  ASSERT_NE(at, kNone);
  EXPECT_EQ(Bytes(file.begin() + long(at + 16), file.begin() + long(at + 20)),
            (Bytes{0x83, byte_t(first_size >> 16), byte_t(first_size >> 8), byte_t(first_size)}));
}

TEST(DescriptorBytes, WaveAudioDescriptor) {
  TempDir dir;
  std::string path = dir.file("pcm.mxf");
  PCM::AudioDescriptor d;
  d.SampleRate = Rational(25, 1);
  d.AudioSamplingRate = Rational(48000, 1);
  d.ChannelCount = 6;
  d.QuantizationBits = 24;
  d.BlockAlign = 18;
  d.AvgBps = 864000;
  d.LinkedTrackID = 2;
  PCM::MXFWriter w;
  ASSERT_EQ(w.OpenWrite(path.c_str(), makeInfo(LS_MXF_SMPTE), d), RESULT_OK);
  Bytes frame(1920 * 18, 0x5A);
  for (int i = 0; i < 3; ++i) {
    PCM::FrameBuffer fb;
    fb.SetData(frame.data(), ui32_t(frame.size()));
    fb.Size(ui32_t(frame.size()));
    ASSERT_EQ(w.WriteFrame(fb), RESULT_OK);
  }
  ASSERT_EQ(w.Finalize(), RESULT_OK);
  Bytes file = readFile(path);

  auto sets = setsOf(file, setKey(0x48));
  ASSERT_EQ(sets.size(), 1u);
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
  d.SampleRate = Rational(48, 1);
  JP2K::MXFWriter w;
  ASSERT_EQ(w.OpenWrite(path.c_str(), makeInfo(LS_MXF_SMPTE), d), RESULT_OK);
  Bytes frame = makeFrame(0, 500);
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
  EXPECT_EQ(Bytes(rgba[0].at(subRefs).second.begin(), rgba[0].at(subRefs).second.begin() + 8),
            (Bytes{0, 0, 0, 1, 0, 0, 0, 16}));

  auto sub = setsOf(file, setKey(0x5A));
  ASSERT_EQ(sub.size(), 1u);
  auto j2k = [](int item) { return prop({0x04, 0x01, 0x06, 0x03, item}, 0x0A); };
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
  ASSERT_EQ(tracks.size(), 4u);
  for (const auto& t : tracks)
    EXPECT_EQ(t.at(editRate).second, (Bytes{0, 0, 0, 24, 0, 0, 0, 1}));
  checkEssenceKey(file,
                  {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x15, 0x01, 0x08, 0x01},
                  ui32_t(frame.size()));
}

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
