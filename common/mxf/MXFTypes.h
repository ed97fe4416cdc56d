// Local-set coding: the primer pack and TLV property reading and writing.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "KLV.h"

namespace ASDCP {
namespace MXF {

struct UUID {
  byte_t m_Value[16] = {};
  bool operator==(const UUID& o) const { return std::memcmp(m_Value, o.m_Value, 16) == 0; }
  bool operator!=(const UUID& o) const { return !(*this == o); }
  bool HasValue() const;
  void GenRandomValue();
};

struct UMID {
  byte_t m_Value[32] = {};
  bool operator==(const UMID& o) const { return std::memcmp(m_Value, o.m_Value, 32) == 0; }
  // A SMPTE 330 basic UMID with the given 16-byte material number.
  void MakeUMID(const byte_t* material);
};

struct Timestamp {
  ui16_t Year = 0;
  ui8_t Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, Tick = 0;  // Tick: 1/250 s
  void SetNow();
};

// Local tag to label mapping of one header.
class Primer {
  std::map<ui16_t, UL> m_TagToUL;
  std::map<UL, ui16_t> m_ULToTag;
  ui16_t m_NextDynamic = 0xFFFF;

 public:
  void Clear();
  // Tag to use when writing the property; assigns a dynamic one when the
  // dictionary has no fixed tag for it.
  ui16_t TagFor(const MDDEntry& entry);
  // Tag under which a property appears in a file read; false when absent.
  bool LookupTag(const MDDEntry& entry, ui16_t* tag) const;
  Result_t InitFromBuffer(const byte_t* p, ui32_t len);
  void WriteToBuffer(ByteString& out) const;  // whole KLV packet
  size_t Count() const { return m_TagToUL.size(); }
};

class TLVReader {
  struct Item {
    const byte_t* p;
    ui16_t len;
  };
  std::map<ui16_t, Item> m_Items;
  const Primer* m_Primer;

 public:
  TLVReader(const byte_t* p, ui32_t len, const Primer* primer);
  bool Valid() const { return m_Valid; }
  bool m_Valid = true;

  // Each returns RESULT_FALSE when the property is absent (value unchanged),
  // RESULT_KLV_CODING when present with the wrong size.
  Result_t Find(MDD_t entry, const byte_t** p, ui16_t* len) const;
  Result_t ReadUi8(MDD_t entry, ui8_t* v) const;
  Result_t ReadUi16(MDD_t entry, ui16_t* v) const;
  Result_t ReadUi32(MDD_t entry, ui32_t* v) const;
  Result_t ReadUi64(MDD_t entry, ui64_t* v) const;
  Result_t ReadRational(MDD_t entry, Rational* v) const;
  Result_t ReadUL(MDD_t entry, UL* v) const;
  Result_t ReadUUID(MDD_t entry, UUID* v) const;
  Result_t ReadUMID(MDD_t entry, UMID* v) const;
  Result_t ReadTimestamp(MDD_t entry, Timestamp* v) const;
  Result_t ReadString(MDD_t entry, std::string* v) const;  // UTF-16BE to UTF-8
  Result_t ReadUUIDBatch(MDD_t entry, std::vector<UUID>* v) const;
  Result_t ReadULBatch(MDD_t entry, std::vector<UL>* v) const;
  Result_t ReadI32Batch(MDD_t entry, std::vector<i32_t>* v) const;
  Result_t ReadRaw(MDD_t entry, std::vector<byte_t>* v) const;
};

class TLVWriter {
  ByteString& m_Out;
  Primer* m_Primer;

 public:
  TLVWriter(ByteString& out, Primer* primer) : m_Out(out), m_Primer(primer) {}
  Result_t WriteRaw(MDD_t entry, const byte_t* p, size_t len);
  Result_t WriteUi8(MDD_t entry, ui8_t v);
  Result_t WriteUi16(MDD_t entry, ui16_t v);
  Result_t WriteUi32(MDD_t entry, ui32_t v);
  Result_t WriteUi64(MDD_t entry, ui64_t v);
  Result_t WriteRational(MDD_t entry, const Rational& v);
  Result_t WriteUL(MDD_t entry, const UL& v);
  Result_t WriteUUID(MDD_t entry, const UUID& v);
  Result_t WriteUMID(MDD_t entry, const UMID& v);
  Result_t WriteTimestamp(MDD_t entry, const Timestamp& v);
  Result_t WriteString(MDD_t entry, const std::string& v);  // UTF-8 to UTF-16BE
  Result_t WriteUUIDBatch(MDD_t entry, const std::vector<UUID>& v);
  Result_t WriteULBatch(MDD_t entry, const std::vector<UL>& v);
  Result_t WriteI32Batch(MDD_t entry, const std::vector<i32_t>& v);
};

}  // namespace MXF
}  // namespace ASDCP
