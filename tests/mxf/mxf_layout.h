// Track files laid out as other writers lay them out. The header metadata
// sets and the essence packets come from a file our writer made; partition
// packs, fill items, index table segments and the random index pack are
// written here byte by byte after SMPTE ST 377-1 (partition pack 7.1, fill
// 7.2 / ST 336, index table segment 11.2, random index pack 12), so the
// layout around them is the other writer's, not ours. BER lengths of 4 or 8
// bytes (ST 336 4.3), dark metadata sets in the header metadata (ST 377-1
// 9.4: sets a reader does not know are skipped).
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "mxf_testutil.h"

namespace mxftest {

typedef std::vector<byte_t> Bytes;

// One index entry as the other writer stores it (stream offsets are
// computed from the packet layout).
struct LayoutEntry {
  i8_t temporal = 0;
  i8_t keyOffset = 0;
  ui8_t flags = 0;
};

struct Layout {
  ui32_t kag = 1;  // KLV alignment grid; above 1, fill items pad packs and packets to it
  bool headerCountFromPrimer = true;   // header byte count starts at the primer, after the fill
  bool footerCountFromIndex = true;    // index byte count starts after the fill, else at the end of the pack
  byte_t opQualifier = 0x00;           // qualifier byte of the OP-Atom label
  byte_t opVersion = 0x02;             // label version byte
  size_t entriesPerSegment = 0;        // 0: every entry in one segment
  ui32_t entrySize = 11;               // bytes per index entry; more carry slice offsets
  bool cbr = false;                    // constant edit unit size: no entries, an edit unit byte count
  byte_t fillVersion = 0x02;           // version byte of the fill key
  bool clipWrap = false;               // all frames in one essence packet
  const byte_t* opLabel = nullptr;     // another operational pattern label
  ui32_t berBytes = 4;                 // size of every BER length written here: 4 (0x83) or 8 (0x87)
  ui32_t darkSets = 0;                 // dark metadata sets appended to the header metadata
};

// What is taken from a file our writer made.
struct SourceFile {
  Bytes metadata;                   // primer pack and header metadata sets
  std::vector<ASDCP::UL> containers;  // essence container labels of the partitions
  std::vector<Bytes> packets;       // essence packets, key and length included
  ASDCP::Rational editRate;
};

inline void putU16(Bytes& b, ui32_t v) {
  b.push_back(byte_t(v >> 8));
  b.push_back(byte_t(v));
}
inline void putU32(Bytes& b, ui32_t v) {
  for (int s = 24; s >= 0; s -= 8)
    b.push_back(byte_t(v >> s));
}
inline void putU64(Bytes& b, ui64_t v) {
  for (int s = 56; s >= 0; s -= 8)
    b.push_back(byte_t(v >> s));
}
inline void setU64(Bytes& b, size_t at, ui64_t v) {
  for (int i = 0; i < 8; ++i)
    b[at + size_t(i)] = byte_t(v >> (56 - 8 * i));
}
// Key and a BER length of berBytes bytes (0x80 + the count of the bytes that
// follow, then the value big-endian).
inline void putKL(Bytes& b, const byte_t* key, ui64_t len, ui32_t berBytes = 4) {
  b.insert(b.end(), key, key + 16);
  b.push_back(byte_t(0x80 + berBytes - 1));
  for (int s = 8 * int(berBytes - 2); s >= 0; s -= 8)
    b.push_back(byte_t(len >> s));
}

// Length of the key and BER length at p; 0 when they do not parse.
inline size_t klLength(const Bytes& b, size_t p, ui64_t* len) {
  if (p + 17 > b.size())
    return 0;
  byte_t l = b[p + 16];
  if (!(l & 0x80)) {
    *len = l;
    return 17;
  }
  size_t n = l & 0x7F;
  if (n == 0 || n > 8 || p + 17 + n > b.size())
    return 0;
  ui64_t v = 0;
  for (size_t i = 0; i < n; ++i)
    v = (v << 8) | b[p + 17 + i];
  *len = v;
  return 17 + n;
}

inline bool isFillKey(const byte_t* k) {
  static const byte_t fill[16] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x00,
                                  0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00};
  return std::memcmp(k, fill, 7) == 0 && std::memcmp(k + 8, fill + 8, 8) == 0;
}

// Fill item of exactly n bytes (n >= 16 + berBytes).
inline void putFill(Bytes& b, size_t n, byte_t version, ui32_t berBytes = 4) {
  byte_t key[16] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, version, 0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00};
  putKL(b, key, n - 16 - berBytes, berBytes);
  b.insert(b.end(), n - 16 - berBytes, 0);
}

// Pads b to the next multiple of kag with one fill item.
inline void alignTo(Bytes& b, ui32_t kag, byte_t version, ui32_t berBytes = 4) {
  if (kag <= 1)
    return;
  size_t n = (kag - b.size() % kag) % kag;
  if (n == 0)
    return;
  while (n < 16 + berBytes)
    n += kag;
  putFill(b, n, version, berBytes);
}

// A dark metadata set: a private key (ST 336 organisation-registered
// class 0x0E) holding local tags no reader knows.
inline void putDarkSet(Bytes& b, ui32_t n, ui32_t berBytes) {
  const byte_t key[16] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                          0x0E, 0x7F, 0x01, 0x02, 0x03, byte_t(n), 0x00, 0x00};
  Bytes v;
  putU16(v, 0x3C0A);  // instance UID
  putU16(v, 16);
  for (int i = 0; i < 16; ++i)
    v.push_back(byte_t(0xD0 + n + i));
  putU16(v, 0xFF01);  // a dynamic tag of the private set
  putU16(v, 37);
  for (int i = 0; i < 37; ++i)
    v.push_back(byte_t(i * 7 + n));
  putKL(b, key, v.size(), berBytes);
  b.insert(b.end(), v.begin(), v.end());
}

// Partition pack; kind 2 header, 3 body, 4 footer (closed and complete).
// Returns the offset of its value in b.
inline size_t putPartition(Bytes& b, byte_t kind, const Layout& l, ui64_t this_pos, ui64_t prev, ui32_t index_sid,
                           ui32_t body_sid, const std::vector<ASDCP::UL>& containers) {
  byte_t key[16] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, kind, 0x04, 0x00};
  putKL(b, key, 88 + 16 * containers.size(), l.berBytes);
  size_t v = b.size();
  putU16(b, 1);  // major version
  putU16(b, 3);  // minor version
  putU32(b, l.kag);
  putU64(b, this_pos);
  putU64(b, prev);
  putU64(b, 0);  // footer partition, set later
  putU64(b, 0);  // header byte count, set later
  putU64(b, 0);  // index byte count, set later
  putU32(b, index_sid);
  putU64(b, 0);  // body offset
  putU32(b, body_sid);
  const byte_t op[16] = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, l.opVersion,
                         0x0D, 0x01, 0x02, 0x01, 0x10, l.opQualifier, 0x00, 0x00};
  b.insert(b.end(), l.opLabel ? l.opLabel : op, (l.opLabel ? l.opLabel : op) + 16);
  putU32(b, ui32_t(containers.size()));
  putU32(b, 16);
  for (const auto& c : containers)
    b.insert(b.end(), c.Value(), c.Value() + 16);
  return v;
}
const size_t kFooterPartitionAt = 24, kHeaderByteCountAt = 32, kIndexByteCountAt = 40;

// Index table segment with static local tags.
inline void putIndexSegment(Bytes& b, const Layout& l, ASDCP::Rational rate, ui64_t start, ui64_t duration,
                            ui32_t edit_unit_bytes, const std::vector<LayoutEntry>& entries,
                            const std::vector<ui64_t>& offsets, size_t first) {
  Bytes v;
  auto tag = [&](ui32_t t, ui32_t len) {
    putU16(v, t);
    putU16(v, len);
  };
  tag(0x3C0A, 16);
  for (int i = 0; i < 16; ++i)
    v.push_back(byte_t(0x40 + i + start));
  tag(0x3F0B, 8);
  putU32(v, ui32_t(rate.Numerator));
  putU32(v, ui32_t(rate.Denominator));
  tag(0x3F0C, 8);
  putU64(v, start);
  tag(0x3F0D, 8);
  putU64(v, duration);
  tag(0x3F05, 4);
  putU32(v, edit_unit_bytes);
  tag(0x3F06, 4);
  putU32(v, 2);  // index SID
  tag(0x3F07, 4);
  putU32(v, 1);  // body SID
  if (!l.cbr) {
    tag(0x3F0A, ui32_t(8 + duration * l.entrySize));
    putU32(v, ui32_t(duration));
    putU32(v, l.entrySize);
    for (size_t i = first; i < first + duration; ++i) {
      v.push_back(byte_t(entries[i].temporal));
      v.push_back(byte_t(entries[i].keyOffset));
      v.push_back(entries[i].flags);
      putU64(v, offsets[i]);
      v.insert(v.end(), l.entrySize - 11, 0);
    }
  }
  const byte_t key[16] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                          0x0D, 0x01, 0x02, 0x01, 0x01, 0x10, 0x01, 0x00};
  putKL(b, key, v.size(), l.berBytes);
  b.insert(b.end(), v.begin(), v.end());
}

// The header metadata, container labels and essence packets of a file
// written by our writer.
inline SourceFile takeSource(const std::string& path, ui32_t frames) {
  SourceFile s;
  Bytes f = readFile(path);
  FileView view;
  if (view.open(path).Failure())
    return s;
  s.containers = view.reader.m_HeaderPart.m_Partition.EssenceContainers;
  s.editRate = view.reader.m_FooterPart.m_EditRate;
  ui64_t len = 0;
  size_t kl = klLength(f, 0, &len);
  size_t p = kl + size_t(len);
  while (size_t n = klLength(f, p, &len)) {
    if (isFillKey(&f[p]))
      break;
    s.metadata.insert(s.metadata.end(), f.begin() + long(p), f.begin() + long(p + n + len));
    p += n + size_t(len);
  }
  for (ui32_t i = 0; i < frames; ++i) {
    Kumu::fpos_t pos = 0;
    ui32_t size = 0;
    if (view.reader.LocateFrame(i, pos, size).Failure())
      return SourceFile();
    s.packets.emplace_back(f.begin() + long(pos) - 20, f.begin() + long(pos) + size);
  }
  return s;
}

// Header partition, body partition with the essence, footer partition with
// the index, random index pack.
inline Bytes buildFile(const SourceFile& s, const std::vector<LayoutEntry>& entries, const Layout& l) {
  Bytes b;
  const ui32_t ber = l.berBytes;
  size_t hv = putPartition(b, 0x02, l, 0, 0, 0, 0, s.containers);
  size_t packEnd = b.size();
  alignTo(b, l.kag, l.fillVersion, ber);
  size_t primer = b.size();
  b.insert(b.end(), s.metadata.begin(), s.metadata.end());
  for (ui32_t i = 0; i < l.darkSets; ++i)
    putDarkSet(b, i, ber);
  alignTo(b, l.kag, l.fillVersion, ber);
  if (l.kag <= 1)
    putFill(b, 64, l.fillVersion, ber);  // room to grow, as writers leave
  setU64(b, hv + kHeaderByteCountAt, b.size() - (l.headerCountFromPrimer ? primer : packEnd));

  size_t bodyPos = b.size();
  size_t bv = putPartition(b, 0x03, l, bodyPos, 0, 0, 1, s.containers);
  alignTo(b, l.kag, l.fillVersion, ber);
  size_t essence = b.size();
  std::vector<ui64_t> offsets;
  if (l.clipWrap) {
    // one packet; the index counts the frames' bytes from its value
    ui64_t total = 0, len = 0;
    for (const Bytes& p : s.packets) {
      offsets.push_back(total);
      total += p.size() - klLength(p, 0, &len);
    }
    putKL(b, s.packets[0].data(), total, ber);
    for (const Bytes& p : s.packets)
      b.insert(b.end(), p.begin() + long(klLength(p, 0, &len)), p.end());
    alignTo(b, l.kag, l.fillVersion, ber);
  } else {
    for (const Bytes& p : s.packets) {
      offsets.push_back(b.size() - essence);
      ui64_t len = 0;
      const size_t kl = klLength(p, 0, &len);
      putKL(b, p.data(), len, ber);
      b.insert(b.end(), p.begin() + long(kl), p.end());
      alignTo(b, l.kag, l.fillVersion, ber);
    }
  }
  ui32_t editUnitBytes = 0;
  if (l.cbr && s.packets.size() > 1)
    editUnitBytes = ui32_t(offsets[1]);

  size_t footerPos = b.size();
  size_t fv = putPartition(b, 0x04, l, footerPos, bodyPos, 2, 0, s.containers);
  size_t footerPackEnd = b.size();
  alignTo(b, l.kag, l.fillVersion, ber);
  size_t index = b.size();
  if (l.cbr) {
    putIndexSegment(b, l, s.editRate, 0, s.packets.size(), editUnitBytes, entries, offsets, 0);
  } else {
    size_t per = l.entriesPerSegment ? l.entriesPerSegment : entries.size();
    for (size_t first = 0; first < entries.size(); first += per)
      putIndexSegment(b, l, s.editRate, first, std::min(per, entries.size() - first), 0, entries, offsets, first);
  }
  alignTo(b, l.kag, l.fillVersion, ber);
  setU64(b, fv + kIndexByteCountAt, b.size() - (l.footerCountFromIndex ? index : footerPackEnd));

  for (size_t v : {hv, bv, fv})
    setU64(b, v + kFooterPartitionAt, footerPos);
  // random index pack
  Bytes rip;
  putU32(rip, 0);
  putU64(rip, 0);
  putU32(rip, 1);
  putU64(rip, bodyPos);
  putU32(rip, 0);
  putU64(rip, footerPos);
  putU32(rip, ui32_t(16 + ber + rip.size() + 4));
  const byte_t ripKey[16] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                             0x0D, 0x01, 0x02, 0x01, 0x01, 0x11, 0x01, 0x00};
  putKL(b, ripKey, rip.size(), ber);
  b.insert(b.end(), rip.begin(), rip.end());
  return b;
}

// Where the 8-byte StreamOffset of each index entry lies in a finished
// file, in the order the footer holds them: index table segments (ST 377-1
// section 11) after the footer partition pack that the header partition
// pack names, their entry array under local tag 0x3F0A (entry count, entry
// size, then per entry the temporal offset, key-frame offset and flags
// bytes before the offset).
inline std::vector<size_t> streamOffsetFields(const Bytes& b) {
  std::vector<size_t> out;
  ui64_t len = 0;
  const size_t kl = klLength(b, 0, &len);
  if (!kl || kl + kFooterPartitionAt + 8 > b.size())
    return out;
  ui64_t footer = 0;
  for (size_t i = 0; i < 8; ++i)
    footer = (footer << 8) | b[kl + kFooterPartitionAt + i];
  const byte_t segment[16] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                              0x0D, 0x01, 0x02, 0x01, 0x01, 0x10, 0x01, 0x00};
  for (size_t p = size_t(footer); p < b.size();) {
    const size_t n = klLength(b, p, &len);
    if (!n || len > b.size() - p - n)
      break;
    if (std::memcmp(&b[p], segment, 16) == 0) {
      for (size_t q = p + n, end = p + n + size_t(len); q + 4 <= end;) {
        const ui32_t tag = ui32_t(b[q]) << 8 | b[q + 1];
        const ui32_t tagLen = ui32_t(b[q + 2]) << 8 | b[q + 3];
        if (tag == 0x3F0A && tagLen >= 8) {
          const ui32_t count = ui32_t(b[q + 4]) << 24 | ui32_t(b[q + 5]) << 16 | ui32_t(b[q + 6]) << 8 | b[q + 7];
          const ui32_t size = ui32_t(b[q + 8]) << 24 | ui32_t(b[q + 9]) << 16 | ui32_t(b[q + 10]) << 8 | b[q + 11];
          for (ui32_t i = 0; i < count && q + 12 + size_t(i) * size + 11 <= end; ++i)
            out.push_back(q + 12 + size_t(i) * size + 3);
        }
        q += 4 + tagLen;
      }
    }
    p += n + size_t(len);
  }
  return out;
}

inline ui64_t getU64(const Bytes& b, size_t at) {
  ui64_t v = 0;
  for (size_t i = 0; i < 8; ++i)
    v = (v << 8) | b[at + i];
  return v;
}

// The first essence packet (a generic container element of ST 379-1): the
// origin of the index's stream offsets in files whose essence does not
// start with fill.
inline size_t firstEssencePacket(const Bytes& b) {
  static const byte_t element[12] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01};
  ui64_t len = 0;
  for (size_t p = 0; p < b.size();) {
    const size_t n = klLength(b, p, &len);
    if (!n || len > b.size() - p - n)
      break;
    if (std::memcmp(&b[p], element, 12) == 0)
      return p;
    p += n + size_t(len);
  }
  return 0;
}

// The last indexed essence packet claims 16 MiB - 1 value bytes: its BER
// length (four bytes, 0x83 and three) runs past the end of the file.
inline void stretchLastIndexedPacket(Bytes& b) {
  const std::vector<size_t> fields = streamOffsetFields(b);
  if (fields.empty())
    return;
  const size_t last = firstEssencePacket(b) + size_t(getU64(b, fields.back()));
  if (last + 20 <= b.size())
    b[last + 17] = b[last + 18] = b[last + 19] = 0xFF;
}

inline void saveFile(const std::string& path, const Bytes& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f)
    return;
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

}  // namespace mxftest
