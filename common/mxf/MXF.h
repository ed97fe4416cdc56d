// Partitions, the OP-Atom header, the index footer and the random index pack
// (SMPTE ST 377-1; the OP-Atom label of ST 390).
#pragma once

#include <memory>

#include "Metadata.h"

namespace ASDCP {
namespace MXF {

class Partition {
 public:
  UL m_Key;
  ui16_t MajorVersion = 1;
  ui16_t MinorVersion = 2;
  ui32_t KAGSize = 1;
  ui64_t ThisPartition = 0;
  ui64_t PreviousPartition = 0;
  ui64_t FooterPartition = 0;
  ui64_t HeaderByteCount = 0;
  ui64_t IndexByteCount = 0;
  ui32_t IndexSID = 0;
  ui64_t BodyOffset = 0;
  ui32_t BodySID = 0;
  UL OperationalPattern;
  std::vector<UL> EssenceContainers;

  // value of a partition pack
  Result_t InitFromBuffer(const byte_t* p, ui32_t len);
  void WriteToBuffer(ByteString& out, const byte_t* key) const;  // whole KLV packet
  ui32_t ArchiveSize() const { return ui32_t(SMPTE_KL_LENGTH + 88 + 16 * EssenceContainers.size()); }
};

class RIP {
 public:
  struct Pair {
    ui32_t BodySID = 0;
    ui64_t ByteOffset = 0;
  };
  std::vector<Pair> PairArray;
  void WriteToBuffer(ByteString& out) const;
  // Reads the pack that ends the file; RESULT_FALSE when there is none.
  Result_t InitFromFile(Kumu::FileReader& reader);
};

// Writers that align packets to a KLV grid put fill items after a partition
// pack. SkipFillItems returns the first byte after such items (at most
// limit). FindPartitionBytes finds the metadata and index bytes that follow
// the pack at pack_end: byte_count is counted by some writers from the end of
// the pack, fill included, and by others from the first byte after the fill;
// the count that ends on a packet boundary of those bytes is taken, the
// later one when both do. start is the first byte after the fill.
Kumu::fpos_t SkipFillItems(Kumu::FileReader& reader, Kumu::fpos_t pos, Kumu::fpos_t limit);
Result_t FindPartitionBytes(Kumu::FileReader& reader, Kumu::fpos_t pack_end, ui64_t byte_count, bool index_allowed,
                            Kumu::fpos_t* start, Kumu::fpos_t* end);

// Header partition of an OP-Atom file: partition pack, primer and sets.
class OPAtomHeader {
 public:
  Partition m_Partition;
  Primer m_Primer;
  std::vector<std::unique_ptr<InterchangeObject>> m_Objects;
  Kumu::fpos_t m_EssenceStart = 0;  // first byte after the header metadata

  Result_t InitFromFile(Kumu::FileReader& reader);
  // Serialises partition pack, primer and sets, filled to header_size bytes
  // when they fit; header_size 0 means no fill beyond the sets.
  Result_t WriteToBuffer(ByteString& out, ui32_t header_size, const byte_t* partition_key, const byte_t* fill_key);
  InterchangeObject* GetMDObjectByType(MDD_t type) const;
  InterchangeObject* GetMDObjectByID(const UUID& id) const;
  void AddObject(InterchangeObject* obj) { m_Objects.emplace_back(obj); }
  void Dump(FILE* stream = nullptr);
};

typedef IndexTableSegment::IndexEntry IndexEntry;

class OPAtomIndexFooter {
  ui32_t m_EntriesPerSegment = 4000;  // keeps a segment's entry array under 64 KiB
  ui64_t m_Duration = 0;              // entries pushed
  ui32_t m_BytesPerEditUnit = 0;      // constant-size essence, no entries

 public:
  Partition m_Partition;
  std::vector<std::unique_ptr<IndexTableSegment>> m_Segments;
  Rational m_EditRate;
  ui32_t m_BodySID = 1;
  ui32_t m_IndexSID = 129;

  // Reads the footer partition at the given position; the index edit rate
  // follows the segments read.
  Result_t InitFromFile(Kumu::FileReader& reader, Kumu::fpos_t footer_pos);
  Result_t Lookup(ui32_t frame_num, IndexEntry& entry) const;
  void PushIndexEntry(const IndexEntry& entry);
  void SetIndexParamsCBR(ui32_t bytes_per_edit_unit) { m_BytesPerEditUnit = bytes_per_edit_unit; }
  void SetIndexParamsVBR(const Rational& edit_rate) { m_EditRate = edit_rate; }
  ui64_t EntryCount() const { return m_Duration; }
  // Index segments only (the footer's index byte count); duration is the
  // CBR index duration.
  void WriteSegments(ByteString& out, Primer* primer, ui64_t cbr_duration);
  void Dump(FILE* stream = nullptr);
};

}  // namespace MXF
}  // namespace ASDCP
