/*
 * Codes the local sets of an MXF header, where each property is a two-byte tag, a two-byte length
 * and a value, and a Primer maps tags to 16-byte labels. TLVReader splits a set once, in its
 * constructor, and its Read calls then find properties by tag through the Primer. TLVWriter
 * appends properties to a buffer and asks the Primer for each tag. A Primer must be loaded before
 * the sets of a file are read, but written out only after its sets are coded, because writing can
 * add tags. UUID, UMID and Timestamp supply the identifiers and dates carried in the sets.
 */
#include "MXFTypes.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <random>

namespace ASDCP {
namespace MXF {

// All zeros counts as unset; InterchangeObject uses this to decide whether GenerationUID is
// written.
bool UUID::HasValue() const {
  for (byte_t b : m_Value)
    if (b)
      return true;
  return false;
}

void UUID::GenRandomValue() {
  bool ok = false;
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    // A short read counts as failure, and the fallback then redraws all 16 bytes rather than
    // completing a partly filled value.
    ok = ::read(fd, m_Value, 16) == 16;
    ::close(fd);
  }
  if (!ok) {
    std::random_device rd;
    for (auto& b : m_Value)
      b = byte_t(rd());
  }
  // The masks keep the random low bits and force the version and variant fields: 0xAB in byte 6
  // becomes 0x4B, and 0xFF in byte 8 becomes 0xBF.
  m_Value[6] = byte_t((m_Value[6] & 0x0F) | 0x40);  // version 4
  m_Value[8] = byte_t((m_Value[8] & 0x3F) | 0x80);
}

// The caller must supply 16 readable bytes; as the first half is fixed, they alone make one UMID
// differ from another.
void UMID::MakeUMID(const byte_t* material) {
  static const byte_t head[16] = {0x06, 0x0A, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05,
                                  0x01, 0x01, 0x0F, 0x20, 0x13, 0x00, 0x00, 0x00};
  std::memcpy(m_Value, head, 16);
  std::memcpy(m_Value + 16, material, 16);
}

void Timestamp::SetNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm;
  // The result is UTC. tm_year counts from 1900 and tm_mon from 0, hence the offsets below.
  gmtime_r(&t, &tm);
  Year = ui16_t(tm.tm_year + 1900);
  Month = ui8_t(tm.tm_mon + 1);
  Day = ui8_t(tm.tm_mday);
  Hour = ui8_t(tm.tm_hour);
  Minute = ui8_t(tm.tm_min);
  Second = ui8_t(tm.tm_sec);
  Tick = 0;
}

//------------------------------------------------------------------ Primer

void Primer::Clear() {
  m_TagToUL.clear();
  m_ULToTag.clear();
  m_NextDynamic = 0xFFFF;
}

// A label already mapped keeps its tag, whether it was loaded from a file or assigned here, so one
// property has one tag across all sets of a header.
ui16_t Primer::TagFor(const MDDEntry& entry) {
  UL ul(entry.ul);
  auto it = m_ULToTag.find(ul);
  if (it != m_ULToTag.end())
    return it->second;
  ui16_t tag = ui16_t((entry.tag.a << 8) | entry.tag.b);
  if (tag == 0) {
    // Tags loaded by InitFromBuffer may lie in this range, so taken ones are skipped. With 0xFFFF
    // and 0xFFFE in use, the property gets 0xFFFD and the next search starts at 0xFFFC.
    while (m_TagToUL.count(m_NextDynamic))
      --m_NextDynamic;
    tag = m_NextDynamic--;
  }
  m_TagToUL[tag] = ul;
  m_ULToTag[ul] = tag;
  return tag;
}

// Tries the exact label, then a label equal but for its version, then the dictionary's fixed tag.
bool Primer::LookupTag(const MDDEntry& entry, ui16_t* tag) const {
  UL ul(entry.ul);
  auto it = m_ULToTag.find(ul);
  if (it != m_ULToTag.end()) {
    *tag = it->second;
    return true;
  }
  // Labels differing only in their version byte name the same property.
  for (const auto& kv : m_ULToTag)
    if (kv.first.MatchIgnoreVersion(ul)) {
      *tag = kv.second;
      return true;
    }
  // The fixed tag is refused when the primer gave that number to another label, since the caller
  // would then read a different property's value.
  ui16_t fixed = ui16_t((entry.tag.a << 8) | entry.tag.b);
  if (fixed != 0 && !m_TagToUL.count(fixed)) {
    *tag = fixed;  // a static tag the primer did not list
    return true;
  }
  return false;
}

// Clears first, so a malformed pack leaves the primer empty instead of holding the previous
// mapping.
Result_t Primer::InitFromBuffer(const byte_t* p, ui32_t len) {
  Clear();
  if (len < 8)
    return RESULT_KLV_CODING;
  ui32_t count = GetU32(p), size = GetU32(p + 4);
  // An entry is a 2-byte tag and a 16-byte label, 18 bytes in all. The product is taken in 64 bits
  // so that a huge count cannot wrap; three entries need a len of at least 62.
  if (size != 18 || ui64_t(count) * 18 > len - 8)
    return RESULT_KLV_CODING;
  for (ui32_t i = 0; i < count; ++i) {
    const byte_t* e = p + 8 + i * 18;
    ui16_t tag = GetU16(e);
    UL ul(e + 2);
    m_TagToUL[tag] = ul;
    m_ULToTag[ul] = tag;
  }
  return RESULT_OK;
}

void Primer::WriteToBuffer(ByteString& out) const {
  ByteString v;
  v.AppendU32(ui32_t(m_TagToUL.size()));
  v.AppendU32(18);
  for (const auto& kv : m_TagToUL) {
    v.AppendU16(kv.first);
    v.Append(kv.second.Value(), 16);
  }
  AppendKLV(out, Dict::ul(MDD_Primer), v.RoData(), ui32_t(v.Length()));
}

//------------------------------------------------------------------ TLVReader

TLVReader::TLVReader(const byte_t* p, ui32_t len, const Primer* primer) : m_Primer(primer) {
  ui32_t pos = 0;
  // Items point into the caller's buffer, which must outlive the reader. When a tag repeats, the
  // last item wins. Items found before a bad length stay in the map, so Valid() has to be checked
  // before reading.
  while (pos + 4 <= len) {
    ui16_t tag = GetU16(p + pos), l = GetU16(p + pos + 2);
    if (pos + 4 + ui32_t(l) > len) {
      m_Valid = false;
      break;
    }
    m_Items[tag] = Item{p + pos + 4, l};
    pos += 4 + l;
  }
  // One to three bytes left over cannot hold a tag and length, and make the set invalid too.
  if (pos != len)
    m_Valid = false;
}

Result_t TLVReader::Find(MDD_t entry, const byte_t** p, ui16_t* len) const {
  const MDDEntry& e = Dict::Type(entry);
  ui16_t tag = ui16_t((e.tag.a << 8) | e.tag.b);
  // Without a primer only properties with a fixed tag can be found; the others are reported as
  // absent.
  if (m_Primer) {
    if (!m_Primer->LookupTag(e, &tag))
      return RESULT_FALSE;
  } else if (tag == 0) {
    return RESULT_FALSE;
  }
  auto it = m_Items.find(tag);
  if (it == m_Items.end())
    return RESULT_FALSE;
  *p = it->second.p;
  *len = it->second.len;
  return RESULT_OK;
}

// Declares p, len and r and can return from the enclosing method, so it fits once per method and
// needs a parameter called entry. The value is stored only after the length matched.
#define TLV_FIND(n)                  \
  const byte_t* p = nullptr;         \
  ui16_t len = 0;                    \
  Result_t r = Find(entry, &p, &len); \
  if (r != RESULT_OK)                \
    return r;                        \
  if (len != (n))                    \
    return RESULT_KLV_CODING;

Result_t TLVReader::ReadUi8(MDD_t entry, ui8_t* v) const { TLV_FIND(1) *v = p[0]; return RESULT_OK; }
Result_t TLVReader::ReadUi16(MDD_t entry, ui16_t* v) const { TLV_FIND(2) *v = GetU16(p); return RESULT_OK; }
Result_t TLVReader::ReadUi32(MDD_t entry, ui32_t* v) const { TLV_FIND(4) *v = GetU32(p); return RESULT_OK; }
Result_t TLVReader::ReadUi64(MDD_t entry, ui64_t* v) const { TLV_FIND(8) *v = GetU64(p); return RESULT_OK; }
Result_t TLVReader::ReadRational(MDD_t entry, Rational* v) const {
  TLV_FIND(8)
  v->Numerator = i32_t(GetU32(p));
  v->Denominator = i32_t(GetU32(p + 4));
  return RESULT_OK;
}
Result_t TLVReader::ReadUL(MDD_t entry, UL* v) const { TLV_FIND(16) *v = UL(p); return RESULT_OK; }
Result_t TLVReader::ReadUUID(MDD_t entry, UUID* v) const { TLV_FIND(16) std::memcpy(v->m_Value, p, 16); return RESULT_OK; }
Result_t TLVReader::ReadUMID(MDD_t entry, UMID* v) const { TLV_FIND(32) std::memcpy(v->m_Value, p, 32); return RESULT_OK; }
Result_t TLVReader::ReadTimestamp(MDD_t entry, Timestamp* v) const {
  TLV_FIND(8)
  v->Year = GetU16(p);
  v->Month = p[2];
  v->Day = p[3];
  v->Hour = p[4];
  v->Minute = p[5];
  v->Second = p[6];
  v->Tick = p[7];
  return RESULT_OK;
}

Result_t TLVReader::ReadString(MDD_t entry, std::string* v) const {
  const byte_t* p = nullptr;
  ui16_t len = 0;
  Result_t r = Find(entry, &p, &len);
  if (r != RESULT_OK)
    return r;
  std::string s;
  for (ui32_t i = 0; i + 1 < len; i += 2) {
    ui32_t c = GetU16(p + i);
    // A high surrogate joins the next unit only if that unit lies inside the value and is a low
    // surrogate. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written as F0 9F 98 80.
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < len) {
      ui32_t lo = GetU16(p + i + 2);
      if (lo >= 0xDC00 && lo < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
        i += 2;
      }
    }
    // A zero unit ends the text, so padding after a terminator is dropped.
    if (c == 0)
      break;
    if (c < 0x80) {
      s += char(c);
    } else if (c < 0x800) {
      s += char(0xC0 | (c >> 6));
      s += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      s += char(0xE0 | (c >> 12));
      s += char(0x80 | ((c >> 6) & 0x3F));
      s += char(0x80 | (c & 0x3F));
    } else {
      s += char(0xF0 | (c >> 18));
      s += char(0x80 | ((c >> 12) & 0x3F));
      s += char(0x80 | ((c >> 6) & 0x3F));
      s += char(0x80 | (c & 0x3F));
    }
  }
  *v = s;
  return RESULT_OK;
}

namespace {
// Validates a batch header: count and element size against the bytes there.
bool batch(const byte_t* p, ui16_t len, ui32_t elem, ui32_t* count) {
  if (len < 8)
    return false;
  ui32_t c = GetU32(p), s = GetU32(p + 4);
  // An empty batch passes whatever element size it states.
  if (c == 0) {
    *count = 0;
    return true;
  }
  if (s != elem || ui64_t(c) * s > ui32_t(len - 8))
    return false;
  *count = c;
  return true;
}
}  // namespace

Result_t TLVReader::ReadUUIDBatch(MDD_t entry, std::vector<UUID>* v) const {
  const byte_t* p = nullptr;
  ui16_t len = 0;
  Result_t r = Find(entry, &p, &len);
  if (r != RESULT_OK)
    return r;
  ui32_t c = 0;
  if (!batch(p, len, 16, &c))
    return RESULT_KLV_CODING;
  // Cleared only after the header check, so a malformed batch leaves the caller's vector
  // unchanged.
  v->clear();
  for (ui32_t i = 0; i < c; ++i) {
    UUID u;
    std::memcpy(u.m_Value, p + 8 + 16 * i, 16);
    v->push_back(u);
  }
  return RESULT_OK;
}

Result_t TLVReader::ReadULBatch(MDD_t entry, std::vector<UL>* v) const {
  const byte_t* p = nullptr;
  ui16_t len = 0;
  Result_t r = Find(entry, &p, &len);
  if (r != RESULT_OK)
    return r;
  ui32_t c = 0;
  if (!batch(p, len, 16, &c))
    return RESULT_KLV_CODING;
  v->clear();
  for (ui32_t i = 0; i < c; ++i)
    v->push_back(UL(p + 8 + 16 * i));
  return RESULT_OK;
}

Result_t TLVReader::ReadI32Batch(MDD_t entry, std::vector<i32_t>* v) const {
  const byte_t* p = nullptr;
  ui16_t len = 0;
  Result_t r = Find(entry, &p, &len);
  if (r != RESULT_OK)
    return r;
  ui32_t c = 0;
  if (!batch(p, len, 4, &c))
    return RESULT_KLV_CODING;
  v->clear();
  for (ui32_t i = 0; i < c; ++i)
    v->push_back(i32_t(GetU32(p + 8 + 4 * i)));
  return RESULT_OK;
}

Result_t TLVReader::ReadRaw(MDD_t entry, std::vector<byte_t>* v) const {
  const byte_t* p = nullptr;
  ui16_t len = 0;
  Result_t r = Find(entry, &p, &len);
  if (r != RESULT_OK)
    return r;
  v->assign(p, p + len);
  return RESULT_OK;
}

//------------------------------------------------------------------ TLVWriter

Result_t TLVWriter::WriteRaw(MDD_t entry, const byte_t* p, size_t len) {
  // The length field has two bytes. Refusing here, before TagFor, keeps an oversized property out
  // of both the primer and the output.
  if (len > 0xFFFF)
    return RESULT_KLV_CODING;
  ui16_t tag = m_Primer->TagFor(Dict::Type(entry));
  m_Out.AppendU16(tag);
  m_Out.AppendU16(ui16_t(len));
  if (len)
    m_Out.Append(p, len);
  return RESULT_OK;
}

Result_t TLVWriter::WriteUi8(MDD_t entry, ui8_t v) { return WriteRaw(entry, &v, 1); }
Result_t TLVWriter::WriteUi16(MDD_t entry, ui16_t v) { byte_t b[2]; PutU16(b, v); return WriteRaw(entry, b, 2); }
Result_t TLVWriter::WriteUi32(MDD_t entry, ui32_t v) { byte_t b[4]; PutU32(b, v); return WriteRaw(entry, b, 4); }
Result_t TLVWriter::WriteUi64(MDD_t entry, ui64_t v) { byte_t b[8]; PutU64(b, v); return WriteRaw(entry, b, 8); }
Result_t TLVWriter::WriteRational(MDD_t entry, const Rational& v) {
  byte_t b[8];
  PutU32(b, ui32_t(v.Numerator));
  PutU32(b + 4, ui32_t(v.Denominator));
  return WriteRaw(entry, b, 8);
}
Result_t TLVWriter::WriteUL(MDD_t entry, const UL& v) { return WriteRaw(entry, v.Value(), 16); }
Result_t TLVWriter::WriteUUID(MDD_t entry, const UUID& v) { return WriteRaw(entry, v.m_Value, 16); }
Result_t TLVWriter::WriteUMID(MDD_t entry, const UMID& v) { return WriteRaw(entry, v.m_Value, 32); }
Result_t TLVWriter::WriteTimestamp(MDD_t entry, const Timestamp& v) {
  byte_t b[8];
  PutU16(b, v.Year);
  b[2] = v.Month;
  b[3] = v.Day;
  b[4] = v.Hour;
  b[5] = v.Minute;
  b[6] = v.Second;
  b[7] = v.Tick;
  return WriteRaw(entry, b, 8);
}

Result_t TLVWriter::WriteString(MDD_t entry, const std::string& v) {
  ByteString b;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(v.data());
  size_t i = 0, n = v.size();
  while (i < n) {
    ui32_t c = s[i];
    // The lead byte gives the number of continuation bytes, and the mask below strips its marker
    // bits. For C3 A9, extra is 1, the lead leaves 3, and (3 << 6) | 0x29 is 0xE9.
    size_t extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (extra) {
      c &= (0x3F >> extra);
      for (size_t k = 1; k <= extra && i + k < n; ++k)
        c = (c << 6) | (s[i + k] & 0x3F);
    }
    i += extra + 1;
    if (c >= 0x10000) {
      // Splits the 20 bits above 0x10000 into a surrogate pair, the reverse of ReadString: 0x1F600
      // becomes D83D DE00.
      c -= 0x10000;
      b.AppendU16(ui16_t(0xD800 + (c >> 10)));
      b.AppendU16(ui16_t(0xDC00 + (c & 0x3FF)));
    } else {
      b.AppendU16(ui16_t(c));
    }
  }
  return WriteRaw(entry, b.RoData(), b.Length());
}

// Count and element size precede the elements, as batch() expects. WriteRaw's limit allows 4095
// UUIDs: 8 + 4095 * 16 = 65528 bytes.
Result_t TLVWriter::WriteUUIDBatch(MDD_t entry, const std::vector<UUID>& v) {
  ByteString b;
  b.AppendU32(ui32_t(v.size()));
  b.AppendU32(16);
  for (const auto& u : v)
    b.Append(u.m_Value, 16);
  return WriteRaw(entry, b.RoData(), b.Length());
}

Result_t TLVWriter::WriteULBatch(MDD_t entry, const std::vector<UL>& v) {
  ByteString b;
  b.AppendU32(ui32_t(v.size()));
  b.AppendU32(16);
  for (const auto& u : v)
    b.Append(u.Value(), 16);
  return WriteRaw(entry, b.RoData(), b.Length());
}

Result_t TLVWriter::WriteI32Batch(MDD_t entry, const std::vector<i32_t>& v) {
  ByteString b;
  b.AppendU32(ui32_t(v.size()));
  b.AppendU32(4);
  for (i32_t x : v)
    b.AppendU32(ui32_t(x));
  return WriteRaw(entry, b.RoData(), b.Length());
}

}  // namespace MXF
}  // namespace ASDCP

#undef TLV_FIND
