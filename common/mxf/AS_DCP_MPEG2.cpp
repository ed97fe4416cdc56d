/*
 * Writes an MPEG-2 video elementary stream into an MXF track file picture by picture and reads it
 * back with each picture's type and GOP flags restored from the index. Index entries are not
 * pushed as pictures arrive: WriteFrame collects those of the current GOP, and the next GOP start
 * or Finalize flushes them, because display order is known only once the GOP is complete. The
 * functions above the writer compute and push that list. Calls run OpenWrite, WriteFrame,
 * Finalize, with SetProfileAndBitRate allowed anywhere between the first and the last. Reading
 * needs a successful OpenRead.
 */
#include <map>

#include "AS_DCP_internal.h"

namespace ASDCP {

namespace {

const char* kMpeg2PackageLabel = "File Package: SMPTE 381M frame wrapping of MPEG2 video elementary stream";

void vdescToMD(const MPEG2::VideoDescriptor& d, MXF::MPEG2VideoDescriptor& md) {
  md.SampleRate = d.SampleRate;
  md.ContainerDuration = d.ContainerDuration;
  md.FrameLayout = d.FrameLayout;
  md.StoredWidth = d.StoredWidth;
  md.StoredHeight = d.StoredHeight;
  md.AspectRatio = d.AspectRatio;
  md.VideoLineMap = {0, 0};
  md.ComponentDepth = d.ComponentDepth;
  md.HorizontalSubsampling = d.HorizontalSubsampling;
  md.VerticalSubsampling = d.VerticalSubsampling;
  md.ColorSiting = d.ColorSiting;
  md.CodedContentType = d.CodedContentType;
  md.LowDelay = d.LowDelay ? 1 : 0;
  md.BitRate = d.BitRate;
  md.ProfileAndLevel = d.ProfileAndLevel;
}

void mpeg2MdToVDesc(const MXF::MPEG2VideoDescriptor& md, MPEG2::VideoDescriptor& d) {
  d.EditRate = md.SampleRate;
  d.SampleRate = md.SampleRate;
  d.FrameRate = ui32_t(md.SampleRate.Numerator);
  d.ContainerDuration = ui32_t(md.ContainerDuration);
  d.FrameLayout = md.FrameLayout;
  d.StoredWidth = md.StoredWidth;
  d.StoredHeight = md.StoredHeight;
  d.AspectRatio = md.AspectRatio;
  d.ComponentDepth = md.ComponentDepth;
  d.HorizontalSubsampling = md.HorizontalSubsampling;
  d.VerticalSubsampling = md.VerticalSubsampling;
  d.ColorSiting = md.ColorSiting;
  d.CodedContentType = md.CodedContentType;
  d.LowDelay = md.LowDelay != 0;
  d.BitRate = md.BitRate;
  d.ProfileAndLevel = md.ProfileAndLevel;
}

}  // namespace

// The list holds one GOP in stored order, with Display giving each picture's place on screen. Slot
// i receives j - i, where j is the stored index of the picture shown at position i. Stored I2 B0
// B1 P5 B3 B4 gives 1, 1, -2, 1, 1, -2. The result is the number of leading entries to keep, which
// is below the list size only for a trimmed last GOP.
size_t ComputeGOPTemporalOffsets(std::vector<GOPEntry>& list, bool final_flush) {
  size_t n = list.size();
  if (n == 0)
    return 0;
  i64_t m = list[0].Display, M = list[0].Display;
  for (const auto& e : list) {
    m = std::min<i64_t>(m, e.Display);
    M = std::max<i64_t>(M, e.Display);
  }
  std::vector<i64_t> pos(n);
  std::map<i64_t, std::vector<size_t>> byPos;  // display position -> stored indices
  for (size_t j = 0; j < n; ++j) {
    pos[j] = i64_t(list[j].Display) - m;
    byPos[pos[j]].push_back(j);
  }
  M -= m;
  // Only the last GOP is trimmed. If I2 B0 B1 P5 B3 ends without B4, position 4 is the gap, and P5
  // is the first stored picture at or beyond it, so three entries remain and B3 goes with P5.
  if (final_flush) {
    // the first display position no frame carries: the GOP was cut there
    i64_t k = -1, expect = 0;
    for (const auto& kv : byPos) {
      if (kv.first != expect) {
        k = expect;
        break;
      }
      ++expect;
    }
    if (k < 0 && expect <= M)
      k = expect;
    if (k >= 0) {
      // The gap lies before the first stored picture's place, as when I2 B0 lacks B1, so nothing
      // is kept.
      if (k <= pos[0]) {
        n = 0;
      } else {
        for (size_t j = 1; j < list.size(); ++j)
          if (pos[j] >= k) {
            n = j;
            break;
          }
      }
    }
  }
  for (const auto& kv : byPos) {
    i64_t i = kv.first;
    // Gaps can put a position beyond the kept entries, and without this test the write below could
    // leave the list. Where pictures share a position, the later stored one wins.
    if (i >= i64_t(n))
      continue;
    for (size_t j : kv.second)
      if (j < n)
        list[size_t(i)].Entry.TemporalOffset = i8_t(i64_t(j) - i);
  }
  return n;
}

void PushGOPEntries(ASDCP::h__Writer& w, std::vector<GOPEntry>& list, size_t n) {
  for (size_t j = 0; j < n && j < list.size(); ++j) {
    MXF::IndexEntry e = list[j].Entry;
    // The key frame offset is the picture's distance from the start of its GOP, counted up as 0,
    // 1, 2. FindGOPStartFrame steps back by its absolute value.
    e.KeyFrameOffset = i8_t(j);
    w.PushIndexEntryByRule(e);
    // the right picture completes the edit unit its left one opened
    if (list[j].Paired)
      w.PushIndexEntryByRule(MXF::IndexEntry());
  }
  list.clear();
}

void FlushGOPEntries(ASDCP::h__Writer& w, std::vector<GOPEntry>& list, bool final_flush) {
  // One picture with a supplied temporal offset is enough to keep the whole GOP as it was given,
  // untrimmed. Otherwise the offsets are computed from the display numbers.
  bool given = false;
  for (const auto& e : list)
    given = given || e.Given;
  size_t n = given ? list.size() : ComputeGOPTemporalOffsets(list, final_flush);
  PushGOPEntries(w, list, n);
}

//------------------------------------------------------------------ writer

class MPEG2::MXFWriter::h__Writer : public ASDCP::h__Writer {
 public:
  VideoDescriptor m_VDesc;
  ui32_t m_GOPOffset = 0;
  ui64_t m_StereoPictures = 0;
  std::vector<GOPEntry> m_GOPEntries;

  Result_t OpenWrite(const char* filename, ui32_t header_size) {
    Result_t r = OpenMXFWrite(filename, header_size);
    if (r.Success()) {
      m_EssenceDescriptor = new MXF::MPEG2VideoDescriptor;
      m_EssenceDescriptor->InstanceUID.GenRandomValue();
    }
    return r;
  }

  Result_t SetSourceStream(const VideoDescriptor& desc) {
    if (m_State != ST_INIT)
      return RESULT_STATE;
    if (desc.EditRate.Numerator <= 0 || desc.EditRate.Denominator <= 0)
      return RESULT_PARAM;
    ui32_t tcRate = TimecodeRateFor(desc.EditRate);
    m_SamplesPerEditUnit = SamplesPerEditUnitFor(desc.SampleRate, desc.EditRate);
    m_FrameLayout = desc.FrameLayout;
    m_VDesc = desc;
    vdescToMD(desc, *static_cast<MXF::MPEG2VideoDescriptor*>(m_EssenceDescriptor));
    std::memcpy(m_EssenceUL, Dict::ul(MDD_MPEG2Essence), 16);
    m_EssenceUL[15] = 0;
    Result_t r = WriteMXFHeader(kMpeg2PackageLabel, UL(Dict::ul(MDD_MPEG2_VESWrapping)), "Picture Track",
                                UL(Dict::ul(MDD_PictureDataDef)), desc.EditRate, tcRate);
    if (r.Success())
      m_State = ST_READY;
    return r;
  }

  Result_t WriteFrame(const MPEG2::FrameBuffer& buf, AESEncContext* ctx, HMACContext* hmac) {
    if (m_State == ST_READY)
      m_State = ST_RUNNING;
    if (m_State != ST_RUNNING)
      return RESULT_STATE;
    ui64_t offset = m_StreamOffset;
    Result_t r = WriteEKLVPacket(buf, m_EssenceUL, ctx, hmac);
    if (r.Failure())
      return r;
    // Stereoscopic pairs: the left picture's entry serves the edit unit, the
    // right picture follows it in the stream; the GOP and its display order
    // are the left eye's.
    if (m_SamplesPerEditUnit == 2 && m_FrameLayout != 1) {
      // The first picture counts as left. A right picture returns here, so its type and GOP flags
      // are ignored and the left entry is only marked; PushGOPEntries adds the second entry later.
      bool right = (m_StereoPictures++ % 2) == 1;
      if (right) {
        if (!m_GOPEntries.empty())
          m_GOPEntries.back().Paired = true;
        return RESULT_OK;
      }
    }
    ui8_t flags = 0;
    switch (buf.FrameType()) {
      case FRAME_P: flags = 0x22; break;
      case FRAME_B: flags = 0x33; break;
      default: flags = 0x00; break;
    }
    if (buf.GOPStart()) {
      // The previous GOP has to leave before this picture is added, or their display positions
      // would mix. Passing false keeps all of its entries.
      FlushGOPEntries(*this, m_GOPEntries, false);
      m_GOPOffset = 0;
      flags |= 0x40;
      if (buf.ClosedGOP())
        flags |= 0x80;
    }
    GOPEntry g;
    g.Display = buf.TemporalOffset();
    g.Entry.TemporalOffset = buf.TemporalOffsetGiven() ? i8_t(buf.TemporalOffset() & 0xFF) : 0;
    g.Entry.KeyFrameOffset = i8_t(m_GOPOffset & 0xFF);
    g.Entry.Flags = flags;
    g.Entry.StreamOffset = offset;
    g.Given = buf.TemporalOffsetGiven();
    m_GOPEntries.push_back(g);
    ++m_GOPOffset;
    return RESULT_OK;
  }

  Result_t SetProfileAndBitRate(ui8_t profile_and_level, ui32_t bit_rate) {
    if (m_State != ST_READY && m_State != ST_RUNNING)
      return RESULT_STATE;
    // fixed-width items: the rewritten header keeps its size
    auto* md = static_cast<MXF::MPEG2VideoDescriptor*>(m_EssenceDescriptor);
    md->ProfileAndLevel = profile_and_level;
    md->BitRate = bit_rate;
    m_VDesc.ProfileAndLevel = profile_and_level;
    m_VDesc.BitRate = bit_rate;
    return RESULT_OK;
  }

  Result_t Finalize(ui32_t duration) {
    if (m_State != ST_RUNNING)
      return RESULT_STATE;
    // The last GOP has no successor to flush it, and its entries must be in the index before the
    // footer is written.
    FlushGOPEntries(*this, m_GOPEntries, true);
    m_State = ST_FINAL;
    return WriteMXFFooter(duration);
  }
};

MPEG2::MXFWriter::MXFWriter() {}
MPEG2::MXFWriter::~MXFWriter() {}

Result_t MPEG2::MXFWriter::OpenWrite(const char* filename, const WriterInfo& info, const VideoDescriptor& desc,
                                     ui32_t header_size) {
  m_Writer.reset(new h__Writer);
  m_Writer->m_Info = info;
  Result_t r = m_Writer->OpenWrite(filename, header_size);
  if (r.Success())
    r = m_Writer->SetSourceStream(desc);
  if (r.Failure())
    m_Writer.reset();
  return r;
}

Result_t MPEG2::MXFWriter::WriteFrame(const FrameBuffer& buf, AESEncContext* ctx, HMACContext* hmac) {
  if (!m_Writer)
    return RESULT_INIT;
  return m_Writer->WriteFrame(buf, ctx, hmac);
}

Result_t MPEG2::MXFWriter::SetProfileAndBitRate(ui8_t profile_and_level, ui32_t bit_rate) {
  if (!m_Writer)
    return RESULT_INIT;
  return m_Writer->SetProfileAndBitRate(profile_and_level, bit_rate);
}

Result_t MPEG2::MXFWriter::Finalize(ui32_t duration) {
  if (!m_Writer)
    return RESULT_INIT;
  return m_Writer->Finalize(duration);
}

//------------------------------------------------------------------ reader

class MPEG2::MXFReader::h__Reader : public ASDCP::h__Reader {
 public:
  VideoDescriptor m_VDesc;

  Result_t OpenRead(const char* filename, Kumu::FileSource* source) {
    Result_t r = OpenMXFRead(filename, source);
    if (r.Success()) {
      auto* md = static_cast<MXF::MPEG2VideoDescriptor*>(EssenceDescriptor(MDD_MPEG2VideoDescriptor));
      if (!md) {
        r = RESULT_FORMAT;
      } else {
        m_VDesc = VideoDescriptor();
        mpeg2MdToVDesc(*md, m_VDesc);
        r = InitMXFIndex();
      }
    }
    bool opened = r.Success();
    // mpeg2MdToVDesc took the edit rate from the sample rate. The index read by InitMXFIndex now
    // replaces it, and the samples per edit unit follow from both.
    m_VDesc.EditRate = m_FooterPart.m_EditRate;
    if (m_VDesc.EditRate.Numerator != 0)
      m_SamplesPerEditUnit = SamplesPerEditUnitFor(m_VDesc.SampleRate, m_VDesc.EditRate);
    m_FrameLayout = m_VDesc.FrameLayout;
    if (opened)
      r = InitInfo();
    if (r.Failure())
      Close();
    return r;
  }
};

MPEG2::MXFReader::MXFReader() : m_Reader(new h__Reader) {}
MPEG2::MXFReader::~MXFReader() {}

Result_t MPEG2::MXFReader::OpenRead(const char* filename, Kumu::FileSource* source) const {
  return m_Reader->OpenRead(filename, source);
}

Result_t MPEG2::MXFReader::ReadFrame(ui32_t frame_number, FrameBuffer& buf, AESDecContext* ctx,
                                     HMACContext* hmac) const {
  if (!m_Reader->IsOpen())
    return RESULT_INIT;
  Result_t r = m_Reader->ReadEKLVFrame(frame_number, buf, Dict::ul(MDD_MPEG2Essence), ctx, hmac);
  if (r.Failure())
    return r;
  MXF::IndexEntry e;
  // Stereoscopic pictures 6 and 7 share edit unit 3. A failed lookup does not undo the read: the
  // picture is already in buf and is described by a default entry.
  if (m_Reader->m_FooterPart.Lookup(m_Reader->StereoPairs() ? frame_number / 2 : frame_number, e).Failure())
    e = MXF::IndexEntry();
  static const FrameType_t types[4] = {FRAME_I, FRAME_U, FRAME_P, FRAME_B};
  // The type is the two-bit value at bits 4 and 5, so flags of 0x33 yield FRAME_B. The value 1,
  // which WriteFrame never stores, reads as FRAME_U.
  buf.FrameType(types[(e.Flags >> 4) & 3]);
  buf.TemporalOffset(e.TemporalOffset);
  buf.GOPStart((e.Flags & 0x40) != 0);
  buf.ClosedGOP((e.Flags & 0x80) != 0);
  return RESULT_OK;
}

Result_t MPEG2::MXFReader::FindFrameGOPStart(ui32_t frame_number, ui32_t& key_frame_number) const {
  // The index entry tells how far back the key frame lies: picture 27 with offset 3 leads to 24.
  // In stereoscopic files the step counts pairs, and the result is the left picture's number.
  return FindGOPStartFrame(*m_Reader, frame_number, key_frame_number);
}

Result_t MPEG2::MXFReader::ReadFrameGOPStart(ui32_t frame_number, FrameBuffer& buf, AESDecContext* ctx,
                                                    HMACContext* hmac) const {
  return ReadFrameAtGOPStart(*this, frame_number, buf, ctx, hmac);
}

Result_t MPEG2::MXFReader::LocateFrame(ui32_t frame_number, Kumu::fpos_t& position, ui32_t& length) const {
  return m_Reader->LocateFrame(frame_number, position, length);
}

Result_t MPEG2::MXFReader::FillVideoDescriptor(VideoDescriptor& desc) const {
  return FillReaderDescriptor(*m_Reader, m_Reader->m_VDesc, desc);
}

Result_t MPEG2::MXFReader::FillWriterInfo(WriterInfo& info) const {
  return FillReaderWriterInfo(*m_Reader, info);
}

void MPEG2::MXFReader::DumpHeaderMetadata(FILE* stream) const {
  DumpReaderHeader(*m_Reader, stream);
}

void MPEG2::MXFReader::DumpIndex(FILE* stream) const {
  DumpReaderIndex(*m_Reader, stream);
}

void MPEG2::VideoDescriptorDump(const VideoDescriptor& d, FILE* stream) {
  DumpVideoDescriptor(d, stream);
}

}  // namespace ASDCP
