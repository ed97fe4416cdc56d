#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "AS_DCP_internal.h"

namespace ASDCP {

namespace {
const int kMaxLocateSteps = 65536;  // packets stepped over to reach one picture

// OP-Atom in either label version; the byte after the pattern number holds
// qualifiers of the same pattern, which writers set differently.
bool IsOPAtomLabel(const UL& op) {
  const byte_t* a = op.Value();
  const byte_t* b = Dict::ul(MDD_OPAtom);
  return std::memcmp(a, b, 7) == 0 && std::memcmp(a + 8, b + 8, 5) == 0 && a[14] == b[14] && a[15] == b[15];
}

// Edit units are stored one after the other (ST 377-1 section 11: the
// stream offset of an edit unit counts from the start of the essence), so every
// indexed offset lies past the one before and inside the essence. An index
// that breaks this hands one edit unit's bytes out for others, or none. An
// edit unit's entry is the one the first segment covering it holds, as
// Lookup finds it.
bool IndexFollowsEssence(const MXF::OPAtomIndexFooter& footer, ui64_t essence_bytes) {
  std::vector<std::pair<ui64_t, ui64_t>> units;  // edit unit, stream offset
  for (const auto& seg : footer.m_Segments) {
    const ui64_t first = seg->IndexStartPosition;
    if (first > 0xFFFFFFFFull)
      continue;  // beyond any frame number a reader asks for
    if (seg->EditUnitByteCount > 0) {
      const ui64_t size = seg->EditUnitByteCount;
      if (first * size >= essence_bytes)
        return false;
      if (seg->IndexDuration && (seg->IndexDuration - 1 > (essence_bytes - 1) / size - first))
        return false;  // its last edit unit starts past the essence
      continue;
    }
    for (size_t k = 0; k < seg->IndexEntryArray.size(); ++k)
      units.emplace_back(first + k, seg->IndexEntryArray[k].StreamOffset);
  }
  std::stable_sort(units.begin(), units.end(),
                   [](const std::pair<ui64_t, ui64_t>& a, const std::pair<ui64_t, ui64_t>& b) { return a.first < b.first; });
  bool have = false;
  ui64_t lastUnit = 0, lastOffset = 0;
  for (const auto& u : units) {
    if (have && u.first == lastUnit)
      continue;  // a later segment's entry for the same edit unit is never looked up
    if (u.second >= essence_bytes || (have && u.second <= lastOffset))
      return false;
    have = true;
    lastUnit = u.first;
    lastOffset = u.second;
  }
  return true;
}
}  // namespace

//------------------------------------------------------------------ h__Reader

void h__Reader::Close() {
  if (m_File.IsOpen())
    m_File.Close();
}

Result_t h__Reader::OpenMXFRead(const char* filename, Kumu::FileSource* source) {
  Close();
  Result_t r = m_File.OpenRead(filename, source);
  if (r.Failure())
    return r;
  m_FileSize = m_File.Size();
  r = m_HeaderPart.InitFromFile(m_File);
  if (r.Success()) {
    const UL& op = m_HeaderPart.m_Partition.OperationalPattern;
    if (!IsOPAtomLabel(op))
      r = RESULT_FORMAT;
  }
  if (r.Failure()) {
    Close();
    return r;
  }
  m_EssenceStart = m_HeaderPart.m_EssenceStart;
  // A body partition pack between the header and the essence is stepped
  // over, with the fill, metadata and index bytes that follow it.
  UL key;
  ui64_t len = 0;
  Kumu::fpos_t valuePos = 0;
  static const byte_t bodyPrefix[14] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                                        0x0D, 0x01, 0x02, 0x01, 0x01, 0x03};
  Kumu::fpos_t bodyPos = MXF::SkipFillItems(m_File, m_EssenceStart, m_FileSize);
  if (ReadKL(bodyPos, &key, &len, &valuePos).Success() && std::memcmp(key.Value(), bodyPrefix, 14) == 0 &&
      len <= 0xFFFF && len <= ui64_t(m_FileSize - valuePos)) {
    std::vector<byte_t> v(len);
    ui32_t got = 0;
    MXF::Partition body;
    if (m_File.Seek(valuePos).Success() && m_File.Read(v.data(), ui32_t(len), &got).Success() && got == len &&
        body.InitFromBuffer(v.data(), ui32_t(len)).Success()) {
      Kumu::fpos_t after = valuePos + Kumu::fpos_t(len);
      ui64_t avail = ui64_t(m_FileSize - after);
      Kumu::fpos_t first = 0, end = 0;
      if (body.HeaderByteCount <= avail && body.IndexByteCount <= avail - body.HeaderByteCount &&
          MXF::FindPartitionBytes(m_File, after, body.HeaderByteCount + body.IndexByteCount, true, &first, &end)
              .Success())
        m_EssenceStart = end;
    }
  }
  m_RIP.InitFromFile(m_File);
  return RESULT_OK;
}

Result_t h__Reader::InitMXFIndex() {
  if (!IsOpen())
    return RESULT_INIT;
  Kumu::fpos_t footer = Kumu::fpos_t(m_HeaderPart.m_Partition.FooterPartition);
  if (footer <= 0) {
    for (const auto& p : m_RIP.PairArray)
      if (p.BodySID == 0)
        footer = Kumu::fpos_t(p.ByteOffset);
  }
  if (footer <= 0 || footer >= m_FileSize)
    return RESULT_FORMAT;
  Result_t r = m_FooterPart.InitFromFile(m_File, footer);
  if (r.Failure())
    return r;
  const ui64_t essenceBytes = footer > m_EssenceStart ? ui64_t(footer - m_EssenceStart) : 0;
  if (!IndexFollowsEssence(m_FooterPart, essenceBytes)) {
    DefaultLogSink("Index stream offsets do not increase with the edit units or lie outside the essence\n");
    return RESULT_BADINDEX;
  }
  // One essence packet per edit unit: a first packet that runs past the
  // second indexed position and still ends inside the file holds several
  // edit units (clip wrapping), which these readers do not take apart. A
  // length running past the end of the file is damage, found when the frame
  // is read.
  MXF::IndexEntry first, second;
  if (m_FooterPart.Lookup(0, first).Success() && m_FooterPart.Lookup(1, second).Success() &&
      first.StreamOffset < second.StreamOffset && second.StreamOffset <= ui64_t(m_FileSize)) {
    Kumu::fpos_t limit = m_EssenceStart + Kumu::fpos_t(second.StreamOffset);
    Kumu::fpos_t pos = MXF::SkipFillItems(m_File, m_EssenceStart + Kumu::fpos_t(first.StreamOffset), limit);
    UL key;
    ui64_t len = 0;
    Kumu::fpos_t valuePos = 0;
    if (pos < limit && ReadKL(pos, &key, &len, &valuePos).Success() && len > ui64_t(limit - valuePos) &&
        len <= ui64_t(m_FileSize - valuePos)) {
      DefaultLogSink("Essence packet holds more than one edit unit; only frame wrapping is read\n");
      return RESULT_FORMAT;
    }
  }
  return RESULT_OK;
}

Result_t h__Reader::InitInfo() {
  auto* ident = static_cast<MXF::Identification*>(m_HeaderPart.GetMDObjectByType(MDD_Identification));
  if (ident) {
    std::memcpy(m_Info.ProductUUID, ident->ProductUID.m_Value, 16);
    m_Info.CompanyName = ident->CompanyName;
    m_Info.ProductName = ident->ProductName;
    m_Info.ProductVersion = ident->VersionString;
  }
  auto* fp = static_cast<MXF::SourcePackage*>(m_HeaderPart.GetMDObjectByType(MDD_SourcePackage));
  if (fp)
    std::memcpy(m_Info.AssetUUID, fp->PackageUID.m_Value + 16, 16);
  const UL& op = m_HeaderPart.m_Partition.OperationalPattern;
  if (!IsOPAtomLabel(op))
    m_Info.LabelSetType = LS_MXF_UNKNOWN;
  else if (op.Value()[7] == Dict::ul(MDD_MXFInterop_OPAtom)[7])
    m_Info.LabelSetType = LS_MXF_INTEROP;
  else
    m_Info.LabelSetType = LS_MXF_SMPTE;
  m_Info.EncryptedEssence = m_HeaderPart.GetMDObjectByType(MDD_CryptographicContext) != nullptr;
  return (ident && fp) ? RESULT_OK : RESULT_FORMAT;
}

MXF::InterchangeObject* h__Reader::EssenceDescriptor(MDD_t type) const { return m_HeaderPart.GetMDObjectByType(type); }

Result_t h__Reader::ReadKL(Kumu::fpos_t pos, UL* key, ui64_t* len, Kumu::fpos_t* value_pos) {
  if (pos < 0 || pos > m_FileSize)
    return RESULT_BADSEEK;
  Result_t r = m_File.Seek(pos);
  if (r.Failure())
    return r;
  byte_t kl[SMPTE_KL_LENGTH + 5];
  ui32_t got = 0;
  r = m_File.Read(kl, SMPTE_KL_LENGTH, &got);
  if (r.Failure() || got < SMPTE_KL_LENGTH)
    return RESULT_READFAIL;
  ui32_t berLen = 0;
  ui32_t need = (kl[16] & 0x80) ? (kl[16] & 0x7F) + 1 : 1;
  if (need > 4) {  // a longer length than the usual four bytes
    if (need > 9)
      return RESULT_KLV_CODING;
    r = m_File.Read(kl + SMPTE_KL_LENGTH, need - 4, &got);
    if (r.Failure() || got != need - 4)
      return RESULT_READFAIL;
  }
  if (!read_BER(kl + 16, need, len, &berLen))
    return RESULT_KLV_CODING;
  *key = UL(kl);
  *value_pos = pos + 16 + berLen;
  return RESULT_OK;
}

ui32_t h__Reader::EditUnitOf(ui32_t frame_num) const {
  ui32_t spu = ui32_t(m_SamplesPerEditUnit < 1 ? 1 : m_SamplesPerEditUnit);
  return (m_FrameLayout == 1 && spu == 2) ? (frame_num / 4) * 2 : frame_num / spu;
}

Result_t h__Reader::LocateFrame(ui32_t frame_num, Kumu::fpos_t& position, ui32_t& length) {
  if (!IsOpen())
    return RESULT_INIT;
  ui32_t spu = ui32_t(m_SamplesPerEditUnit < 1 ? 1 : m_SamplesPerEditUnit);
  ui32_t a = EditUnitOf(frame_num);
  MXF::IndexEntry entry;
  if (m_FooterPart.Lookup(a, entry).Failure()) {
    DefaultLogSink("Frame value out of range: %lu %lu\n", (unsigned long)frame_num, (unsigned long)a);
    return RESULT_RANGE;
  }
  if (entry.StreamOffset > ui64_t(m_FileSize))
    return RESULT_BADSEEK;
  UL key;
  ui64_t len = 0;
  Kumu::fpos_t valuePos = 0;
  Result_t r = ReadKL(m_EssenceStart + Kumu::fpos_t(entry.StreamOffset), &key, &len, &valuePos);
  if (r.Failure())
    return r;
  ui64_t toGo = ui64_t(frame_num) - ui64_t(a) * spu;
  if (IsFillKey(key.Value()))
    ++toGo;
  for (ui64_t done = 0; done < toGo; ++done) {
    if (done >= ui64_t(kMaxLocateSteps) || len > ui64_t(m_FileSize - valuePos))
      return RESULT_BADSEEK;
    r = ReadKL(valuePos + Kumu::fpos_t(len), &key, &len, &valuePos);
    if (r.Failure())
      return r == RESULT_BADSEEK ? RESULT_BADSEEK : r;
    if (IsFillKey(key.Value()))
      ++toGo;
  }
  if (len > ui64_t(m_FileSize - valuePos) || len > 0xFFFFFFFFull)
    return RESULT_READFAIL;  // the packet runs past the end of the file
  position = valuePos;
  length = ui32_t(len);
  m_LastKey = key;
  return RESULT_OK;
}

Result_t h__Reader::ReadEKLVFrame(ui32_t frame_num, FrameBuffer& buf, const byte_t* essence_ul, AESDecContext* ctx,
                                  HMACContext* hmac) {
  if (!IsOpen())
    return RESULT_INIT;
  if (ctx || hmac)
    return RESULT_CRYPT_CTX;  // decryption is not offered
  Kumu::fpos_t pos = 0;
  ui32_t len = 0;
  Result_t r = LocateFrame(frame_num, pos, len);
  if (r.Failure())
    return r;
  if (!EssenceKeyMatches(m_LastKey.Value(), essence_ul))
    return RESULT_FORMAT;  // encrypted or foreign essence
  if (len > buf.Capacity() || !buf.Data())
    return RESULT_SMALLBUF;
  r = m_File.Seek(pos);
  if (r.Failure())
    return r;
  ui32_t got = 0;
  if (len) {
    r = m_File.Read(buf.Data(), len, &got);
    if (r.Failure() || got != len)
      return RESULT_READFAIL;
  }
  buf.FrameNumber(frame_num);
  buf.Size(len);
  return RESULT_OK;
}

Result_t FindGOPStartFrame(const h__Reader& r, ui32_t frame_number, ui32_t& key_frame_number) {
  key_frame_number = 0;
  if (!r.IsOpen())
    return RESULT_INIT;
  // A stereoscopic pair shares its left picture's entry.
  const ui32_t unit = r.StereoPairs() ? frame_number / 2 : frame_number;
  MXF::IndexEntry e;
  if (r.m_FooterPart.Lookup(unit, e).Failure()) {
    DefaultLogSink("Frame value out of range: %u\n", frame_number);
    return RESULT_RANGE;
  }
  // Our writer stores the frame's position in its GOP (0, 1, 2 ...), other
  // writers the offset back to the key frame (0, -1, -2 ...): either way the
  // key frame lies that many frames back.
  i64_t k = i64_t(unit) - std::abs(i64_t(e.KeyFrameOffset));
  MXF::IndexEntry key;
  if (k < 0 || r.m_FooterPart.Lookup(ui32_t(k), key).Failure()) {
    DefaultLogSink("Key frame of frame %u lies outside the file\n", frame_number);
    return RESULT_RANGE;
  }
  // a key frame is intra coded (no prediction flags), a random access
  // point or a GOP start
  if ((key.Flags & 0x30) != 0 && (key.Flags & 0xC0) == 0) {
    DefaultLogSink("Key frame offset of frame %u leads to frame %u, which is not a key frame\n", frame_number,
                   ui32_t(k));
    return RESULT_FORMAT;
  }
  key_frame_number = r.StereoPairs() ? ui32_t(2 * k) : ui32_t(k);
  return RESULT_OK;
}

//------------------------------------------------------------------ essence type

Result_t EssenceType(const char* filename, EssenceType_t& type, Kumu::FileSource* source) {
  if (!source) {
    if (!filename)
      return RESULT_PTR;
    if (!*filename)
      return RESULT_NULL_STR;
  }
  Kumu::FileReader reader;
  Result_t r = reader.OpenRead(filename, source);
  if (r.Failure())
    return r;
  MXF::OPAtomHeader header;
  r = header.InitFromFile(reader);
  reader.Close();
  if (r.Failure()) {
    // Not MXF: a raw essence file named directly.
    EssenceType_t raw = ESS_UNKNOWN;
    if (!source && RawEssenceType(filename, raw).Success() && raw != ESS_UNKNOWN) {
      type = raw;
      return RESULT_OK;
    }
    return r;
  }
  type = ESS_UNKNOWN;
  if (header.GetMDObjectByType(MDD_RGBAEssenceDescriptor)) {
    type = ESS_JPEG_2000;
  } else if (auto* wave = static_cast<MXF::WaveAudioDescriptor*>(header.GetMDObjectByType(MDD_WaveAudioDescriptor))) {
    type = wave->AudioSamplingRate == Rational(96000, 1) ? ESS_PCM_24b_96k : ESS_PCM_24b_48k;
  } else if (header.GetMDObjectByType(MDD_VC1VideoDescriptor)) {
    type = ESS_VC1_VES;
  } else if (header.GetMDObjectByType(MDD_MPEG2VideoDescriptor)) {
    type = ESS_MPEG2_VES;
    for (const auto& ec : header.m_Partition.EssenceContainers)
      if (ec == UL(Dict::ul(MDD_AVC_VESWrapping)))
        type = ESS_AVC_VES;
  }
  return RESULT_OK;
}

Result_t RawEssenceType(const char* filename, EssenceType_t& type) {
  if (!filename)
    return RESULT_PTR;
  if (!*filename)
    return RESULT_NULL_STR;
  Kumu::FileReader reader;
  Result_t r = reader.OpenRead(filename);
  if (r.Failure())
    return r;
  byte_t b[64] = {};
  ui32_t got = 0;
  r = reader.Read(b, sizeof b, &got);
  if (r.Failure())
    return r;
  type = ESS_UNKNOWN;
  if (got >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] == 0xB3) {
    type = ESS_MPEG2_VES;  // sequence header
  } else if (got >= 4 && b[0] == 0xFF && b[1] == 0x4F && b[2] == 0xFF && b[3] == 0x51) {
    type = ESS_JPEG_2000;  // SOC followed by SIZ
  } else if (got >= 36 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WAVEfmt ", 8) == 0) {
    ui32_t rate = ui32_t(b[24]) | (ui32_t(b[25]) << 8) | (ui32_t(b[26]) << 16) | (ui32_t(b[27]) << 24);
    ui32_t bits = ui32_t(b[34]) | (ui32_t(b[35]) << 8);
    if (bits == 24 && rate == 48000)
      type = ESS_PCM_24b_48k;
    else if (bits == 24 && rate == 96000)
      type = ESS_PCM_24b_96k;
  }
  return RESULT_OK;
}

}  // namespace ASDCP
