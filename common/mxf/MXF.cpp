/*
 * Reads and writes the structural parts of an MXF file: partition packs, the random index pack,
 * the header metadata and the index tables. Reading goes from packet to packet: the partition pack
 * supplies byte counts, FindPartitionBytes turns them into a start and an end, and the header or
 * footer class then decodes the packets in between. Lengths found in the file are compared with
 * limits before values are loaded. Writing runs the other way: the metadata sets are encoded
 * first, then the primer, and the partition pack gets its byte count last although it comes first
 * in the output.
 */
#include "MXF.h"

namespace ASDCP {
namespace MXF {

namespace {
// Caps on what a length field in a file can make the reader load. With 88 fixed bytes, 65536
// leaves room for 4090 essence container labels of 16 bytes.
const ui64_t kMaxPackSize = 1 << 16;          // partition packs are small
const ui64_t kMaxSetSize = 1 << 20;           // one metadata set
const ui64_t kMaxHeaderBytes = 64ull << 20;   // all header metadata
// Bounds the number of metadata objects and also the number of packets walked in
// FindPartitionBytes.
const size_t kMaxObjects = 100000;
const int kMaxFillItems = 16;                 // fill items in a row after a pack

bool IsPartitionKey(const UL& k) {
  static const byte_t prefix[13] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01};
  // Byte 13 tells the kinds of partition apart, and OPAtomHeader insists on 0x02 there. Bytes 14
  // and 15 are not compared, so packs that differ only in those are accepted.
  return std::memcmp(k.Value(), prefix, 13) == 0 && k.Value()[13] >= 0x02 && k.Value()[13] <= 0x04;
}
// Looks at two bytes of the key, so sets that the dictionary does not know pass as well. The
// primer is tested separately by the caller.
bool IsSetKey(const UL& k) { return k.Value()[4] == 0x02 && k.Value()[5] == 0x53; }
// The version byte is ignored, so fill keys that differ only in byte 7 are recognized alike.
bool IsFill(const UL& k) { return k.MatchIgnoreVersion(UL(Dict::ul(MDD_KLVFill))); }

// Packets that may stand in the metadata or index bytes of a partition:
// fill, primer, metadata sets and (where allowed) index table segments.
// Partition packs, the random index pack and generic container items
// (essence, system items) end those bytes.
bool BelongsToPartitionBytes(const UL& k, bool index_allowed) {
  if (IsFill(k) || k == UL(Dict::ul(MDD_Primer)))
    return true;
  // Partition packs and the random index pack share the 0x02 in byte 4 with metadata sets, so they
  // have to be ruled out by their full keys.
  if (k.Value()[4] != 0x02 || IsPartitionKey(k) || k == UL(Dict::ul(MDD_RandomIndexPack)))
    return false;
  static const byte_t gc[4] = {0x0D, 0x01, 0x03, 0x01};
  if (std::memcmp(k.Value() + 8, gc, 4) == 0)
    return false;
  return index_allowed || k != UL(Dict::ul(MDD_IndexTableSegment));
}
}  // namespace

// Returns the position after the fill items that start at pos, or pos itself if there are none. A
// read error is not reported but just ends the skipping. The reader's position is changed, so
// callers must seek afterwards.
Kumu::fpos_t SkipFillItems(Kumu::FileReader& reader, Kumu::fpos_t pos, Kumu::fpos_t limit) {
  KLVFilePacket pk;
  for (int i = 0; i < kMaxFillItems && pos < limit; ++i) {
    if (reader.Seek(pos).Failure() || pk.InitFromFile(reader, false, 0).Failure() || !IsFill(pk.m_Key) ||
        pk.m_ValueLength > ui64_t(limit - pk.m_ValueStart))
      break;
    pos = pk.m_ValueStart + Kumu::fpos_t(pk.m_ValueLength);
  }
  return pos;
}

// Decides where the counted bytes of a partition lie, since files count either from the end of the
// pack or from the first byte after the fill behind it. Take a pack ending at 1000, fill up to
// 1500 and a count of 3000: the end is 4000 or 4500. The walk starts at 1500. If suitable packets
// lead exactly to 4500, that end is taken; if they stop earlier but a packet boundary fell on
// 4000, that one is.
Result_t FindPartitionBytes(Kumu::FileReader& reader, Kumu::fpos_t pack_end, ui64_t byte_count, bool index_allowed,
                            Kumu::fpos_t* start, Kumu::fpos_t* end) {
  Kumu::fpos_t size = reader.Size();
  // Written as a subtraction, because adding a huge count from the file to pack_end could
  // overflow.
  if (pack_end < 0 || pack_end > size || byte_count > ui64_t(size - pack_end))
    return RESULT_FORMAT;
  Kumu::fpos_t first = SkipFillItems(reader, pack_end, size);
  Kumu::fpos_t endA = pack_end + Kumu::fpos_t(byte_count);  // counted from the end of the pack
  ui64_t roomB = ui64_t(size - first);
  // If the count does not fit after the fill, this is cut to the file size. It then limits the
  // walk but is not accepted as a result, which is what validB records.
  Kumu::fpos_t endB = first + Kumu::fpos_t(std::min(byte_count, roomB));  // counted from the first byte after fill
  bool validB = byte_count <= roomB;
  bool passedA = false;
  Kumu::fpos_t pos = first;
  KLVFilePacket pk;
  for (size_t steps = 0; steps <= kMaxObjects; ++steps) {
    // Just remembered for now, since the walk may still reach the later end. With a count of 0 the
    // check below succeeds at once and the range is empty.
    if (pos == endA)
      passedA = true;
    if (validB && pos == endB) {
      *start = first;
      *end = endB;
      return RESULT_OK;
    }
    // An unsuitable or unreadable packet ends the walk without an error. Essence right after the
    // metadata is the normal case of this.
    if (pos >= endB || reader.Seek(pos).Failure() || pk.InitFromFile(reader, false, 0).Failure() ||
        !BelongsToPartitionBytes(pk.m_Key, index_allowed) || pk.m_ValueLength > ui64_t(endB - pk.m_ValueStart))
      break;
    pos = pk.m_ValueStart + Kumu::fpos_t(pk.m_ValueLength);
  }
  // The walk met neither end on a packet boundary, so the count does not match the packets.
  if (!passedA)
    return RESULT_FORMAT;
  *start = first;
  *end = endA;
  return RESULT_OK;
}

//------------------------------------------------------------------ Partition

Result_t Partition::InitFromBuffer(const byte_t* p, ui32_t len) {
  // The fixed fields take 88 bytes: 64 bytes of numbers, a 16-byte label, then the count and item
  // size of the label list.
  if (len < 88)
    return RESULT_KLV_CODING;
  MajorVersion = GetU16(p);
  MinorVersion = GetU16(p + 2);
  KAGSize = GetU32(p + 4);
  ThisPartition = GetU64(p + 8);
  PreviousPartition = GetU64(p + 16);
  FooterPartition = GetU64(p + 24);
  HeaderByteCount = GetU64(p + 32);
  IndexByteCount = GetU64(p + 40);
  IndexSID = GetU32(p + 48);
  BodyOffset = GetU64(p + 52);
  BodySID = GetU32(p + 60);
  OperationalPattern = UL(p + 64);
  ui32_t count = GetU32(p + 80), size = GetU32(p + 84);
  EssenceContainers.clear();
  if (count) {
    // The product is formed in 64 bits so that a large count cannot wrap. Two labels need 32 bytes
    // after the first 88, so len must be at least 120. With a count of 0 the item size is not
    // looked at.
    if (size != 16 || ui64_t(count) * 16 > len - 88)
      return RESULT_KLV_CODING;
    for (ui32_t i = 0; i < count; ++i)
      EssenceContainers.push_back(UL(p + 88 + 16 * i));
  }
  return RESULT_OK;
}

// Writes the fields in the order and widths InitFromBuffer reads them. The key comes from the
// parameter and not from m_Key, so the caller chooses the kind and state of the partition. Byte
// counts must be final before the call.
void Partition::WriteToBuffer(ByteString& out, const byte_t* key) const {
  ByteString v;
  v.AppendU16(MajorVersion);
  v.AppendU16(MinorVersion);
  v.AppendU32(KAGSize);
  v.AppendU64(ThisPartition);
  v.AppendU64(PreviousPartition);
  v.AppendU64(FooterPartition);
  v.AppendU64(HeaderByteCount);
  v.AppendU64(IndexByteCount);
  v.AppendU32(IndexSID);
  v.AppendU64(BodyOffset);
  v.AppendU32(BodySID);
  v.Append(OperationalPattern.Value(), 16);
  v.AppendU32(ui32_t(EssenceContainers.size()));
  // The item size is written even for an empty list, so the fixed part stays 88 bytes long.
  v.AppendU32(16);
  for (const auto& ec : EssenceContainers)
    v.Append(ec.Value(), 16);
  AppendKLV(out, key, v.RoData(), ui32_t(v.Length()));
}

//------------------------------------------------------------------ RIP

void RIP::WriteToBuffer(ByteString& out) const {
  ByteString v;
  for (const auto& p : PairArray) {
    v.AppendU32(p.BodySID);
    v.AppendU64(p.ByteOffset);
  }
  // The pack ends with its own total size, including key, length and these four bytes, so that a
  // reader can find it from the end of the file. Two pairs give 20 + 24 + 4 = 48.
  v.AppendU32(ui32_t(SMPTE_KL_LENGTH + v.Length() + 4));
  AppendKLV(out, Dict::ul(MDD_RandomIndexPack), v.RoData(), ui32_t(v.Length()));
}

// Finds the pack from the end of the file. RESULT_FALSE means there is no usable one, and
// PairArray is then empty. Since that code counts as success, callers have to compare with
// RESULT_OK.
Result_t RIP::InitFromFile(Kumu::FileReader& reader) {
  PairArray.clear();
  Kumu::fpos_t size = reader.Size();
  if (size < 4 + 20)
    return RESULT_FALSE;
  byte_t b[4];
  ui32_t got = 0;
  if (reader.Seek(size - 4).Failure() || reader.Read(b, 4, &got).Failure() || got != 4)
    return RESULT_FALSE;
  ui32_t len = GetU32(b);
  // The last four bytes of a file without this pack are arbitrary data, so the length is checked
  // for plausibility before seeking back by it.
  if (len < 24 || len > size || len > (1u << 24))
    return RESULT_FALSE;
  Result_t r = reader.Seek(size - len);
  if (r.Failure())
    return RESULT_FALSE;
  KLVFilePacket pk;
  if (pk.InitFromFile(reader, true, len).Failure() || pk.m_Key != UL(Dict::ul(MDD_RandomIndexPack)))
    return RESULT_FALSE;
  // Without the closing length, the value must consist of whole 12-byte pairs: a 4-byte BodySID
  // and an 8-byte offset. A value of 28 bytes holds two.
  if (pk.m_ValueLength < 4 || (pk.m_ValueLength - 4) % 12 != 0)
    return RESULT_FALSE;
  for (size_t i = 0; i + 12 <= pk.m_ValueLength - 4; i += 12) {
    Pair p;
    p.BodySID = GetU32(&pk.m_Buffer[i]);
    p.ByteOffset = GetU64(&pk.m_Buffer[i + 4]);
    PairArray.push_back(p);
  }
  return RESULT_OK;
}

//------------------------------------------------------------------ OPAtomHeader

Result_t OPAtomHeader::InitFromFile(Kumu::FileReader& reader) {
  // Results of an earlier read are dropped first. If this read fails part of the way, the objects
  // decoded so far stay in m_Objects, so they should be used only after success.
  m_Objects.clear();
  m_Primer.Clear();
  Kumu::fpos_t size = reader.Size();
  Result_t r = reader.Seek(0);
  if (r.Failure())
    return r;
  KLVFilePacket pk;
  r = pk.InitFromFile(reader, true, std::min<ui64_t>(kMaxPackSize, ui64_t(size)));
  // Failures that show the file is not made of proper packets become RESULT_FORMAT; other results
  // are passed on unchanged.
  if (r.Failure())
    return r == RESULT_KLV_CODING || r == RESULT_READFAIL || r == Kumu::RESULT_ENDOFFILE ? RESULT_FORMAT : r;
  if (!IsPartitionKey(pk.m_Key) || pk.m_Key.Value()[13] != 0x02)
    return RESULT_FORMAT;
  m_Partition.m_Key = pk.m_Key;
  r = m_Partition.InitFromBuffer(pk.m_Buffer.data(), ui32_t(pk.m_Buffer.size()));
  if (r.Failure())
    return RESULT_FORMAT;
  Kumu::fpos_t packEnd = pk.m_ValueStart + Kumu::fpos_t(pk.m_ValueLength);
  if (m_Partition.HeaderByteCount > kMaxHeaderBytes)
    return RESULT_FORMAT;
  Kumu::fpos_t pos = 0, end = 0;
  // Index segments are not allowed inside the metadata bytes, because IndexByteCount covers them
  // separately. A segment therefore helps to mark where the metadata ends.
  r = FindPartitionBytes(reader, packEnd, m_Partition.HeaderByteCount, false, &pos, &end);
  if (r.Failure() || m_Partition.IndexByteCount > ui64_t(size - end))
    return RESULT_FORMAT;
  // Essence follows the metadata and any index bytes. It is counted from the end that was found,
  // so fill behind the pack is taken into account.
  m_EssenceStart = end + Kumu::fpos_t(m_Partition.IndexByteCount);
  bool havePrimer = false;
  while (pos < end) {
    r = reader.Seek(pos);
    if (r.Failure())
      return r;
    // Reads key and length alone, so large fill and unknown packets are stepped over without
    // loading their values.
    r = pk.InitFromFile(reader, false, 0);
    if (r.Failure())
      return RESULT_FORMAT;
    if (pk.m_ValueLength > ui64_t(end - pk.m_ValueStart))
      return RESULT_FORMAT;
    Kumu::fpos_t next = pk.m_ValueStart + Kumu::fpos_t(pk.m_ValueLength);
    if (pk.m_Key == UL(Dict::ul(MDD_Primer)) || IsSetKey(pk.m_Key)) {
      if (pk.m_ValueLength > kMaxSetSize)
        return RESULT_FORMAT;
      // The first read moved the reader past the key, so it must go back to the start of the
      // packet to load it whole.
      r = reader.Seek(pos);
      if (r.Success())
        r = pk.InitFromFile(reader, true, kMaxSetSize);
      if (r.Failure())
        return RESULT_FORMAT;
      if (pk.m_Key == UL(Dict::ul(MDD_Primer))) {
        if (m_Primer.InitFromBuffer(pk.m_Buffer.data(), ui32_t(pk.m_Buffer.size())).Failure())
          return RESULT_FORMAT;
        havePrimer = true;
      } else {
        if (m_Objects.size() >= kMaxObjects)
          return RESULT_FORMAT;
        std::unique_ptr<InterchangeObject> obj(CreateObject(pk.m_Key.Value()));
        // Sets that come before the primer are decoded without one, hence the null pointer until
        // it has been read.
        r = obj->InitFromBuffer(pk.m_Buffer.data(), ui32_t(pk.m_Buffer.size()), havePrimer ? &m_Primer : nullptr);
        if (r.Failure())
          return RESULT_FORMAT;
        m_Objects.push_back(std::move(obj));
      }
    }
    pos = next;
  }
  // The primer and the Preface are both required. Further objects are left for the caller to look
  // up.
  if (!havePrimer || !GetMDObjectByType(MDD_Preface))
    return RESULT_FORMAT;
  return RESULT_OK;
}

Result_t OPAtomHeader::WriteToBuffer(ByteString& out, ui32_t header_size, const byte_t* partition_key,
                                     const byte_t* fill_key) {
  // The primer is rebuilt on each write, so entries from an earlier read or write do not carry
  // over.
  m_Primer.Clear();
  ByteString sets;
  for (auto& obj : m_Objects) {
    // The sets are encoded into a separate buffer because they fill in the primer as they go,
    // while the primer has to stand before them in the file.
    Result_t r = obj->WriteToBuffer(sets, &m_Primer);
    if (r.Failure())
      return r;
  }
  ByteString primer;
  m_Primer.WriteToBuffer(primer);
  ui64_t content = m_Partition.ArchiveSize() + primer.Length() + sets.Length();
  ui64_t total = header_size;
  // The space up to header_size is taken by a fill item, which needs at least 20 bytes. Content of
  // 10000 in a header of 16384 gets 6384 bytes of fill; content of 16370 leaves too little, so the
  // header grows to 16390.
  if (total < content + SMPTE_KL_LENGTH)
    total = content + SMPTE_KL_LENGTH;
  // The fill length has to fit the three length bytes that write_BER can use.
  if (total - content > 0xFFFFFF)
    return RESULT_PARAM;
  // The count excludes the pack itself and includes primer, sets and fill. It is set before the
  // pack is written; the pack's size does not depend on this number.
  m_Partition.HeaderByteCount = total - m_Partition.ArchiveSize();
  m_Partition.WriteToBuffer(out, partition_key);
  out.Append(primer.RoData(), primer.Length());
  out.Append(sets.RoData(), sets.Length());
  AppendFill(out, ui32_t(total - content), fill_key);
  // This equals the file position of the essence if the header is written at the start of the
  // file.
  m_EssenceStart = Kumu::fpos_t(total);
  return RESULT_OK;
}

// Returns the first match in stored order, or null. The header keeps ownership, so the pointer is
// good only until m_Objects is cleared or the header is destroyed.
InterchangeObject* OPAtomHeader::GetMDObjectByType(MDD_t type) const {
  UL key(Dict::ul(type));
  for (const auto& o : m_Objects)
    if (o->m_Key == key)
      return o.get();
  return nullptr;
}

InterchangeObject* OPAtomHeader::GetMDObjectByID(const UUID& id) const {
  for (const auto& o : m_Objects)
    if (o->InstanceUID == id)
      return o.get();
  return nullptr;
}

void OPAtomHeader::Dump(FILE* stream) {
  for (auto& o : m_Objects)
    o->Dump(stream);
}

//------------------------------------------------------------------ OPAtomIndexFooter

Result_t OPAtomIndexFooter::InitFromFile(Kumu::FileReader& reader, Kumu::fpos_t footer_pos) {
  m_Segments.clear();
  Kumu::fpos_t size = reader.Size();
  // A footer cannot be at position 0, where the header partition is.
  if (footer_pos <= 0 || footer_pos >= size)
    return RESULT_FORMAT;
  Result_t r = reader.Seek(footer_pos);
  if (r.Failure())
    return r;
  KLVFilePacket pk;
  r = pk.InitFromFile(reader, true, std::min<ui64_t>(kMaxPackSize, ui64_t(size - footer_pos)));
  if (r.Failure() || !IsPartitionKey(pk.m_Key))
    return RESULT_FORMAT;
  m_Partition.m_Key = pk.m_Key;
  if (m_Partition.InitFromBuffer(pk.m_Buffer.data(), ui32_t(pk.m_Buffer.size())).Failure())
    return RESULT_FORMAT;
  ui64_t avail = ui64_t(size - (pk.m_ValueStart + Kumu::fpos_t(pk.m_ValueLength)));
  // The first count is checked before it is subtracted, so neither the subtraction nor the later
  // sum of both counts can wrap.
  if (m_Partition.HeaderByteCount > avail || m_Partition.IndexByteCount > avail - m_Partition.HeaderByteCount)
    return RESULT_FORMAT;
  // header metadata repeated in the footer is stepped over with the index
  Kumu::fpos_t pos = 0, end = 0;
  if (FindPartitionBytes(reader, pk.m_ValueStart + Kumu::fpos_t(pk.m_ValueLength),
                         m_Partition.HeaderByteCount + m_Partition.IndexByteCount, true, &pos, &end)
          .Failure())
    return RESULT_FORMAT;
  ui64_t entries = 0;
  while (pos < end) {
    if (reader.Seek(pos).Failure() || pk.InitFromFile(reader, false, 0).Failure())
      return RESULT_FORMAT;
    if (pk.m_ValueLength > ui64_t(end - pk.m_ValueStart))
      return RESULT_FORMAT;
    Kumu::fpos_t next = pk.m_ValueStart + Kumu::fpos_t(pk.m_ValueLength);
    // Other packets, such as repeated metadata and fill, are stepped over by their length.
    if (pk.m_Key == UL(Dict::ul(MDD_IndexTableSegment))) {
      if (reader.Seek(pos).Failure() || pk.InitFromFile(reader, true, kMaxSetSize).Failure())
        return RESULT_FORMAT;
      std::unique_ptr<IndexTableSegment> seg(new IndexTableSegment);
      // Index segments are decoded without a primer, unlike the metadata sets in the header.
      if (seg->InitFromBuffer(pk.m_Buffer.data(), ui32_t(pk.m_Buffer.size()), nullptr).Failure())
        return RESULT_FORMAT;
      entries += seg->IndexEntryArray.size();
      // With several segments, the edit rate of the last one remains.
      m_EditRate = seg->IndexEditRate;
      m_Segments.push_back(std::move(seg));
    }
    pos = next;
  }
  // Counts stored entries, so segments with a constant edit unit size add nothing and the duration
  // can be 0 although Lookup works.
  m_Duration = entries;
  return m_Segments.empty() ? RESULT_FORMAT : RESULT_OK;
}

// Searches the segments in order and takes the first that covers the frame. RESULT_RANGE means
// none does, and entry is then left unchanged.
Result_t OPAtomIndexFooter::Lookup(ui32_t frame_num, IndexEntry& entry) const {
  for (const auto& seg : m_Segments) {
    // Also keeps the subtraction below from going under zero.
    if (frame_num < seg->IndexStartPosition)
      continue;
    ui64_t rel = frame_num - seg->IndexStartPosition;
    if (seg->EditUnitByteCount > 0) {
      // A duration of 0 sets no upper limit, so such a segment answers for all later frames.
      if (seg->IndexDuration && rel >= seg->IndexDuration)
        continue;
      entry = IndexEntry();
      // Edit units of constant size need no table. The offset is counted from frame 0 and not from
      // the segment start: frame 10 at 6144 bytes gives 61440.
      entry.StreamOffset = ui64_t(frame_num) * seg->EditUnitByteCount;
      return RESULT_OK;
    }
    if (rel < seg->IndexEntryArray.size()) {
      entry = seg->IndexEntryArray[size_t(rel)];
      return RESULT_OK;
    }
  }
  return RESULT_RANGE;
}

// Appends the entry for the next frame, so entries must arrive in frame order without gaps. The
// stream identifiers are copied when a segment is opened and must be set before the first call.
void OPAtomIndexFooter::PushIndexEntry(const IndexEntry& entry) {
  if (m_Segments.empty() || m_Segments.back()->IndexEntryArray.size() >= m_EntriesPerSegment) {
    std::unique_ptr<IndexTableSegment> seg(new IndexTableSegment);
    seg->InstanceUID.GenRandomValue();
    seg->IndexEditRate = m_EditRate;
    // The number of entries so far is also the frame number of the next one. With 5000 entries per
    // segment, the second segment starts at frame 5000.
    seg->IndexStartPosition = m_Duration;
    seg->IndexSID = m_IndexSID;
    seg->BodySID = m_BodySID;
    m_Segments.push_back(std::move(seg));
  }
  m_Segments.back()->IndexEntryArray.push_back(entry);
  m_Segments.back()->IndexDuration = m_Segments.back()->IndexEntryArray.size();
  ++m_Duration;
}

// Writes one of three forms. With a constant edit unit size, a single segment covers cbr_duration
// frames and collected entries are not used; otherwise cbr_duration is ignored and the collected
// segments are written, or an empty one if there are none.
void OPAtomIndexFooter::WriteSegments(ByteString& out, Primer* primer, ui64_t cbr_duration) {
  if (m_BytesPerEditUnit) {
    IndexTableSegment seg;
    seg.InstanceUID.GenRandomValue();
    seg.IndexEditRate = m_EditRate;
    seg.IndexDuration = cbr_duration;
    seg.EditUnitByteCount = m_BytesPerEditUnit;
    seg.IndexSID = m_IndexSID;
    seg.BodySID = m_BodySID;
    seg.WriteToBuffer(out, primer);
    return;
  }
  if (m_Segments.empty()) {
    // no entry at all: an empty segment still tells the index edit rate
    IndexTableSegment seg;
    seg.InstanceUID.GenRandomValue();
    seg.IndexEditRate = m_EditRate;
    seg.IndexSID = m_IndexSID;
    seg.BodySID = m_BodySID;
    seg.WriteToBuffer(out, primer);
    return;
  }
  for (auto& seg : m_Segments) {
    // The edit rate may have been set after a segment was opened, so the current value is stored
    // again before writing.
    seg->IndexEditRate = m_EditRate;
    seg->WriteToBuffer(out, primer);
  }
}

void OPAtomIndexFooter::Dump(FILE* stream) {
  FILE* s = stream ? stream : stderr;
  for (auto& seg : m_Segments) {
    fprintf(s, "IndexTableSegment start %llu duration %llu edit rate %d/%d\n",
            (unsigned long long)seg->IndexStartPosition, (unsigned long long)seg->IndexDuration,
            seg->IndexEditRate.Numerator, seg->IndexEditRate.Denominator);
    // The printed number restarts at 0 in each segment; add the segment's start to get the frame
    // number.
    for (size_t i = 0; i < seg->IndexEntryArray.size(); ++i) {
      const auto& e = seg->IndexEntryArray[i];
      fprintf(s, "  %6zu: %3d %3d 0x%02x %llu\n", i, e.TemporalOffset, e.KeyFrameOffset, e.Flags,
              (unsigned long long)e.StreamOffset);
    }
  }
}

}  // namespace MXF
}  // namespace ASDCP
