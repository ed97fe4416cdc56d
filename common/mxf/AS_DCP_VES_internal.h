// Shared machinery of the long-GOP writers and readers that follow the
// MPEG-2 module (H.264 and VC-1): frame queueing per GOP, the index look-ups
// of the readers and the text dumps.
#pragma once

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "AS_DCP_internal.h"

namespace ASDCP {

// Index flags of a picture type (1 I, 2 P, 3 B).
ui8_t PictureTypeFlags(int frame_type);
// Picture type (1 I, 2 P, 3 B, 0 other) from index flags.
int PictureTypeOfFlags(ui8_t flags);

// GOP flushes. H.264: picture order values that are all even (they usually
// step by 2) are halved first. VC-1: the display order is derived from the
// frame types, B frames shown before the anchor stored ahead of them.
void FlushAVCGOPEntries(h__Writer& w, std::vector<GOPEntry>& list, bool final_flush);
void FlushVC1GOPEntries(h__Writer& w, std::vector<GOPEntry>& list, bool final_flush);

// Bytes in hexadecimal, 16 to a line with their offset and printable form.
void HexDump(const byte_t* p, ui32_t len, FILE* stream);

// Prints "Frame: ..." as the MPEG-2 frame buffer dump does.
void DumpVESFrame(FILE* stream, ui32_t frame_number, int frame_type, i32_t temporal_offset, ui32_t size,
                  bool gop_start, bool closed_gop, const byte_t* data, ui32_t dump_len);

// A writer of frame-wrapped long-GOP video: frames are queued per GOP and
// reach the index when the GOP is flushed.
template <class VDesc, class FB>
class VESWriter : public ASDCP::h__Writer {
 public:
  VDesc m_VDesc;
  ui32_t m_GOPOffset = 0;  // frames since the GOP start
  std::vector<GOPEntry> m_GOPEntries;
  void (*m_Flush)(h__Writer&, std::vector<GOPEntry>&, bool) = nullptr;

  explicit VESWriter(void (*flush)(h__Writer&, std::vector<GOPEntry>&, bool)) : m_Flush(flush) {}

  // Timecode rate, pictures per edit unit and frame layout; false for an
  // edit rate that cannot be used.
  bool SetRates(const VDesc& desc, ui32_t* tc_rate) {
    if (desc.EditRate.Numerator <= 0 || desc.EditRate.Denominator <= 0)
      return false;
    *tc_rate = TimecodeRateFor(desc.EditRate);
    m_SamplesPerEditUnit = SamplesPerEditUnitFor(desc.SampleRate, desc.EditRate);
    m_FrameLayout = desc.FrameLayout;
    return true;
  }

  // Opens the file with a fresh essence descriptor of class MD.
  template <class MD>
  Result_t OpenVESWrite(const char* filename, ui32_t header_size) {
    Result_t r = OpenMXFWrite(filename, header_size);
    if (r.Success()) {
      m_EssenceDescriptor = new MD;
      m_EssenceDescriptor->InstanceUID.GenRandomValue();
    }
    return r;
  }

  // Fills the descriptor through to_md and writes the header; the essence
  // key, the wrapping label and the package label name the kind.
  template <class MD, class ToMD>
  Result_t SetVESSourceStream(const VDesc& desc, ToMD to_md, MDD_t essence, MDD_t wrapping,
                              const char* package_label) {
    if (m_State != ST_INIT)
      return RESULT_STATE;
    ui32_t tcRate = 24;
    if (!SetRates(desc, &tcRate))
      return RESULT_PARAM;
    m_VDesc = desc;
    Result_t r = to_md(desc, static_cast<MD*>(m_EssenceDescriptor));
    if (r.Failure())
      return r;
    std::memcpy(m_EssenceUL, Dict::ul(essence), 16);
    m_EssenceUL[15] = 0;
    r = WriteMXFHeader(package_label, UL(Dict::ul(wrapping)), "Picture Track", UL(Dict::ul(MDD_PictureDataDef)),
                       desc.EditRate, tcRate);
    if (r.Success())
      m_State = ST_READY;
    return r;
  }

  Result_t WriteFrame(const FB& buf, AESEncContext* ctx, HMACContext* hmac) {
    if (m_State == ST_READY)
      m_State = ST_RUNNING;
    if (m_State != ST_RUNNING)
      return RESULT_STATE;
    ui64_t offset = m_StreamOffset;
    Result_t r = WriteEKLVPacket(buf, m_EssenceUL, ctx, hmac);
    if (r.Failure())
      return r;
    ui8_t flags = PictureTypeFlags(int(buf.FrameType()));
    if (buf.GOPStart()) {
      m_Flush(*this, m_GOPEntries, false);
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

  Result_t Finalize(ui32_t duration) {
    if (m_State != ST_RUNNING)
      return RESULT_STATE;
    m_Flush(*this, m_GOPEntries, true);
    m_State = ST_FINAL;
    return WriteMXFFooter(duration);
  }
};

// MXFWriter::OpenWrite of the long-GOP kinds: an earlier file is dropped
// before the new one starts, and a failed start leaves no writer.
template <class W, class D>
Result_t OpenVESWriterHandle(std::unique_ptr<W>& writer, const char* filename, const WriterInfo& info,
                             const D& desc, ui32_t header_size) {
  writer.reset();
  writer.reset(new W);
  Result_t r = writer->OpenWrite(filename, header_size);
  if (r.Success()) {
    writer->m_Info = info;
    r = writer->SetSourceStream(desc);
  }
  if (r.Failure())
    writer.reset();
  return r;
}

// Reader helpers over an open h__Reader.
template <class FB>
Result_t ReadVESFrame(h__Reader& r, ui32_t frame_number, FB& buf, const byte_t* essence_ul, AESDecContext* ctx,
                      HMACContext* hmac) {
  if (!r.IsOpen())
    return RESULT_INIT;
  Result_t res = r.ReadEKLVFrame(frame_number, buf, essence_ul, ctx, hmac);
  if (res.Failure())
    return res;
  MXF::IndexEntry e;
  if (r.m_FooterPart.Lookup(r.StereoPairs() ? frame_number / 2 : frame_number, e).Failure())
    e = MXF::IndexEntry();
  buf.FrameType(decltype(buf.FrameType())(PictureTypeOfFlags(e.Flags)));
  buf.TemporalOffset(e.TemporalOffset);
  buf.GOPStart((e.Flags & 0x40) != 0);
  buf.ClosedGOP((e.Flags & 0x80) != 0);
  return RESULT_OK;
}

}  // namespace ASDCP
