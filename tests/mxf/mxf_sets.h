// Header metadata sets as they stand in a track file, found without the
// library's parser: a set by its key, each of its properties by the label
// the file's primer pack gives its local tag (SMPTE ST 377-1 9.2 primer,
// 9.6 local sets). Labels and keys are written out by hand by the tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "mxf_testutil.h"

namespace mxftest {

typedef std::vector<byte_t> Bytes;
const size_t kNotFound = size_t(-1);

// Properties of one local set: label -> (local tag, value).
typedef std::map<Bytes, std::pair<ui16_t, Bytes>> PropertyMap;

inline size_t findBytes(const Bytes& hay, const Bytes& needle, size_t from = 0) {
  for (size_t i = from; i + needle.size() <= hay.size(); ++i)
    if (std::memcmp(&hay[i], needle.data(), needle.size()) == 0)
      return i;
  return kNotFound;
}

// Value of the KLV packet at `at`, whose length is a 4-byte BER length.
inline Bytes valueAt(const Bytes& file, size_t at) {
  EXPECT_EQ(file[at + 16], 0x83);
  size_t len = (size_t(file[at + 17]) << 16) | (size_t(file[at + 18]) << 8) | file[at + 19];
  return Bytes(file.begin() + long(at + 20), file.begin() + long(at + 20 + len));
}

inline std::map<ui16_t, Bytes> primerOf(const Bytes& file) {
  const Bytes key = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x05, 0x01, 0x00};
  std::map<ui16_t, Bytes> tags;
  size_t at = findBytes(file, key);
  EXPECT_NE(at, kNotFound);
  if (at == kNotFound)
    return tags;
  Bytes v = valueAt(file, at);
  ui32_t count = ASDCP::GetU32(&v[0]);
  EXPECT_EQ(ASDCP::GetU32(&v[4]), 18u);
  for (ui32_t i = 0; i < count; ++i) {
    const byte_t* e = &v[8 + 18 * i];
    tags[ASDCP::GetU16(e)] = Bytes(e + 2, e + 18);
  }
  return tags;
}

// Every set with this key, its properties named by label.
inline std::vector<PropertyMap> setsOf(const Bytes& file, const Bytes& set_key) {
  std::map<ui16_t, Bytes> primer = primerOf(file);
  std::vector<PropertyMap> sets;
  for (size_t at = findBytes(file, set_key); at != kNotFound; at = findBytes(file, set_key, at + 16)) {
    Bytes v = valueAt(file, at);
    PropertyMap props;
    for (size_t p = 0; p + 4 <= v.size();) {
      ui16_t tag = ASDCP::GetU16(&v[p]), len = ASDCP::GetU16(&v[p + 2]);
      EXPECT_TRUE(primer.count(tag)) << std::hex << tag;
      props[primer[tag]] = {tag, Bytes(v.begin() + long(p + 4), v.begin() + long(p + 4 + len))};
      p += 4 + len;
    }
    sets.push_back(props);
  }
  return sets;
}

// A property label of the SMPTE dictionary: its item bytes and version.
inline Bytes prop(std::initializer_list<int> item, int version) {
  Bytes ul = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, byte_t(version)};
  for (int b : item)
    ul.push_back(byte_t(b));
  ul.resize(16, 0);
  return ul;
}

// Key of a structural or descriptive set of ST 377-1 (0x51: the MPEG-2
// video descriptor of ST 381, 0x3B: a timeline track ...).
inline Bytes setKey(int kind) {
  return {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, byte_t(kind), 0x00};
}

// The MPEG-2 video descriptor's ProfileAndLevel and BitRate items (ST 381,
// labels 06.0E.2B.34.01.01.01.05.04.01.06.02.01.0A and .0B); -1 when the
// file has no such descriptor or item.
struct Mpeg2DescriptorItems {
  int profileAndLevel = -1;
  long long bitRate = -1;
};
inline Mpeg2DescriptorItems mpeg2DescriptorItems(const Bytes& file) {
  Mpeg2DescriptorItems out;
  const std::vector<PropertyMap> sets = setsOf(file, setKey(0x51));
  if (sets.size() != 1)
    return out;
  const auto pal = sets[0].find(prop({0x04, 0x01, 0x06, 0x02, 0x01, 0x0A}, 5));
  const auto rate = sets[0].find(prop({0x04, 0x01, 0x06, 0x02, 0x01, 0x0B}, 5));
  if (pal != sets[0].end() && pal->second.second.size() == 1)
    out.profileAndLevel = pal->second.second[0];
  if (rate != sets[0].end() && rate->second.second.size() == 4)
    out.bitRate = ASDCP::GetU32(rate->second.second.data());
  return out;
}

// What an MPEG-2 elementary stream says of itself (ISO/IEC 13818-2): the
// sequence extension's profile_and_level_indication (escape bit
// included), and the bit rate of the sequence header, 400 bit/s units of
// bit_rate_value (18 bits) with the extension's bit_rate_extension (12
// bits) above them.
inline Mpeg2DescriptorItems mpeg2SequenceItems(const Bytes& es) {
  Mpeg2DescriptorItems out;
  const size_t h = findBytes(es, {0x00, 0x00, 0x01, 0xB3});
  if (h == kNotFound || h + 12 > es.size())
    return out;
  typedef long long Wide;
  Wide value = (Wide(es[h + 8]) << 10) | (es[h + 9] << 2) | (es[h + 10] >> 6);
  const size_t x = findBytes(es, {0x00, 0x00, 0x01, 0xB5}, h + 4);
  if (x != kNotFound && x + 8 <= es.size() && (es[x + 4] >> 4) == 1) {
    out.profileAndLevel = ((es[x + 4] & 0x0F) << 4) | (es[x + 5] >> 4);
    value |= Wide(((es[x + 6] & 0x1F) << 7) | (es[x + 7] >> 1)) << 18;
  }
  out.bitRate = value * 400;
  return out;
}

// The first MPEG-2 picture of a track file (the value of its first essence
// element, ST 381 frame wrapping).
inline Bytes firstMpeg2Picture(const Bytes& file) {
  const Bytes key = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x15, 0x01, 0x05, 0x00};
  const size_t at = findBytes(file, key);
  return at == kNotFound ? Bytes() : valueAt(file, at);
}

}  // namespace mxftest
