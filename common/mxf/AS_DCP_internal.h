// Shared machinery of the track-file writers and readers. Each essence kind
// (JPEG 2000, MPEG-2, PCM, and later ones) derives its own writer and reader
// from these two classes.
#pragma once

#include <cstdio>
#include <string>

#include "AS_DCP.h"
#include "MXF.h"

namespace ASDCP {

// Timecode rate for an edit rate.
ui32_t TimecodeRateFor(const Rational& edit_rate);
// Pictures per edit unit from the picture sample rate and the edit rate;
// never 0.
int SamplesPerEditUnitFor(const Rational& sample_rate, const Rational& edit_rate);
// Equal keys apart from the last byte (the element number).
bool EssenceKeyMatches(const byte_t* a, const byte_t* b);
bool IsFillKey(const byte_t* key);
// The library's log; messages go to standard error unless a sink is set.
void DefaultLogSink(const char* fmt, ...);
void SetLogSink(void (*sink)(const char* text));

enum WriterState_t { ST_BEGIN, ST_INIT, ST_READY, ST_RUNNING, ST_FINAL };

class h__Writer {
  h__Writer(const h__Writer&) = delete;
  h__Writer& operator=(const h__Writer&) = delete;

 public:
  Kumu::FileWriter m_File;
  std::string m_Filename;      // final name
  std::string m_TempFilename;  // written under this name until Finalize
  ui32_t m_HeaderSize = 16384;
  MXF::OPAtomHeader m_HeaderPart;
  MXF::OPAtomIndexFooter m_FooterPart;
  MXF::Partition m_BodyPart;             // the essence follows this partition pack
  Kumu::fpos_t m_BodyPartitionPos = 0;
  Kumu::fpos_t m_EssenceStart = 0;
  ui64_t m_StreamOffset = 0;  // bytes of essence written
  ui32_t m_FramesWritten = 0;
  WriterInfo m_Info;
  WriterState_t m_State = ST_BEGIN;
  int m_SamplesPerEditUnit = 1;
  int m_FrameLayout = 0;
  int m_PictureCount = 0;
  bool m_ConstantSize = true;  // every essence packet so far had the same size
  ui32_t m_LastPacketSize = 0;

  // set by WriteMXFHeader; the footer and the header rewrite use them
  MXF::FileDescriptor* m_EssenceDescriptor = nullptr;  // owned by m_HeaderPart once added
  MXF::InterchangeObject* m_EssenceSubDescriptor = nullptr;
  std::vector<MXF::StructuralComponent*> m_DurationUpdateList;
  Rational m_EditRate;
  byte_t m_EssenceUL[16] = {};

  h__Writer() {}
  virtual ~h__Writer();

  // Creates the output under a temporary name next to the final one.
  Result_t OpenMXFWrite(const char* filename, ui32_t header_size);
  // Builds the header metadata around m_EssenceDescriptor and writes it.
  Result_t WriteMXFHeader(const std::string& package_label, const UL& wrapping_ul, const std::string& track_name,
                          const UL& data_definition, const Rational& edit_rate, ui32_t tc_frame_rate,
                          ui32_t bytes_per_edit_unit = 0);
  // Writes one essence packet (key, 4-byte BER length, value).
  Result_t WriteEKLVPacket(const FrameBuffer& buf, const byte_t* essence_ul, AESEncContext* ctx, HMACContext* hmac);
  // Index rule for one picture: one entry per edit unit.
  void PushIndexEntryByRule(const MXF::IndexEntry& entry);
  // Footer, random index pack, header rewrite, close and rename.
  Result_t WriteMXFFooter(ui32_t duration = 0);
  LabelSet_t LabelSet() const { return m_Info.LabelSetType; }
  const byte_t* FillKey() const;
};

// One frame of the current GOP of a long-GOP writer, in coded order.
struct GOPEntry {
  i32_t Display = 0;  // the caller's display-order value
  MXF::IndexEntry Entry;
  bool Given = false;  // Entry.TemporalOffset was given by the caller
  bool Paired = false;  // a right-eye picture follows this left one
};

// The GOP flush of the long-GOP writers, in pieces that writers with their
// own way of finding the display order can combine:
// ComputeGOPTemporalOffsets turns display values into display positions and
// sets each entry's temporal offset; a final flush returns how many entries
// to keep (frames of a cut-off GOP after a gap in the display positions are
// dropped), otherwise all.
size_t ComputeGOPTemporalOffsets(std::vector<GOPEntry>& list, bool final_flush);
// Hands entries 0 to n - 1 to the index rule with key-frame offsets counted
// from the GOP start, and empties the list.
void PushGOPEntries(h__Writer& w, std::vector<GOPEntry>& list, size_t n);
// The MPEG-2 flush: offsets given on any entry are kept as they are.
void FlushGOPEntries(h__Writer& w, std::vector<GOPEntry>& list, bool final_flush);

class h__Reader {
  h__Reader(const h__Reader&) = delete;
  h__Reader& operator=(const h__Reader&) = delete;

 public:
  Kumu::FileReader m_File;
  MXF::OPAtomHeader m_HeaderPart;
  MXF::OPAtomIndexFooter m_FooterPart;
  MXF::RIP m_RIP;
  WriterInfo m_Info;
  Kumu::fpos_t m_EssenceStart = 0;
  Kumu::fpos_t m_FileSize = 0;
  int m_SamplesPerEditUnit = 1;
  int m_FrameLayout = 0;
  UL m_LastKey;  // key of the packet LocateFrame reached

  h__Reader() {}
  virtual ~h__Reader() {}

  bool IsOpen() const { return m_File.IsOpen(); }
  Result_t OpenMXFRead(const char* filename, Kumu::FileSource* source = nullptr);
  Result_t InitInfo();
  Result_t InitMXFIndex();
  // The index entry (edit unit) that locates picture N.
  ui32_t EditUnitOf(ui32_t frame_num) const;
  // Pictures of stereoscopic pairs: two to an edit unit, one index entry
  // describing both.
  bool StereoPairs() const { return m_SamplesPerEditUnit == 2 && m_FrameLayout != 1; }
  // Value position and length of picture N's essence packet.
  Result_t LocateFrame(ui32_t frame_num, Kumu::fpos_t& position, ui32_t& length);
  Result_t ReadEKLVFrame(ui32_t frame_num, FrameBuffer& buf, const byte_t* essence_ul, AESDecContext* ctx,
                         HMACContext* hmac);
  void Close();
  // The file package's essence descriptor, or nullptr.
  MXF::InterchangeObject* EssenceDescriptor(MDD_t type) const;

 private:
  Result_t ReadKL(Kumu::fpos_t pos, UL* key, ui64_t* len, Kumu::fpos_t* value_pos);
};

// Reader calls that every essence kind answers the same way.
template <class R, class D>
Result_t FillReaderDescriptor(const R& r, const D& held, D& desc) {
  if (!r.IsOpen())
    return RESULT_INIT;
  desc = held;
  return RESULT_OK;
}

template <class R>
Result_t FillReaderWriterInfo(const R& r, WriterInfo& info) {
  if (!r.IsOpen())
    return RESULT_INIT;
  info = r.m_Info;
  return RESULT_OK;
}

template <class R>
void DumpReaderHeader(R& r, FILE* stream) {
  if (r.IsOpen())
    r.m_HeaderPart.Dump(stream);
}

template <class R>
void DumpReaderIndex(R& r, FILE* stream) {
  if (r.IsOpen())
    r.m_FooterPart.Dump(stream);
}

// Key frame to start decoding frame_number from, by its index entry's
// key-frame offset; an offset that leads outside the file or to a frame the
// index does not mark as a key frame is an error.
Result_t FindGOPStartFrame(const h__Reader& r, ui32_t frame_number, ui32_t& key_frame_number);

// Reads the first frame of the GOP that holds frame_number.
template <class Reader, class FB>
Result_t ReadFrameAtGOPStart(const Reader& reader, ui32_t frame_number, FB& buf, AESDecContext* ctx,
                             HMACContext* hmac) {
  ui32_t key = 0;
  Result_t r = reader.FindFrameGOPStart(frame_number, key);
  if (r.Failure())
    return r;
  return reader.ReadFrame(key, buf, ctx, hmac);
}

// Text dump of the long-GOP video descriptors (MPEG-2, H.264, VC-1), which
// share their fields; low_delay_label differs for VC-1, which stores none.
template <class D>
void DumpVideoDescriptor(const D& d, FILE* stream, const char* low_delay_label = "        LowDelay") {
  FILE* s = stream ? stream : stderr;
  fprintf(s, "        EditRate: %d/%d\n", d.EditRate.Numerator, d.EditRate.Denominator);
  fprintf(s, "       FrameRate: %u\n", d.FrameRate);
  fprintf(s, "      SampleRate: %d/%d\n", d.SampleRate.Numerator, d.SampleRate.Denominator);
  fprintf(s, "     FrameLayout: %u\n", d.FrameLayout);
  fprintf(s, "     StoredWidth: %u\n", d.StoredWidth);
  fprintf(s, "    StoredHeight: %u\n", d.StoredHeight);
  fprintf(s, "     AspectRatio: %d/%d\n", d.AspectRatio.Numerator, d.AspectRatio.Denominator);
  fprintf(s, "  ComponentDepth: %u\n", d.ComponentDepth);
  fprintf(s, " HorizontalSubsmpl: %u\n", d.HorizontalSubsampling);
  fprintf(s, "   VerticalSubsmpl: %u\n", d.VerticalSubsampling);
  fprintf(s, "     ColorSiting: %u\n", d.ColorSiting);
  fprintf(s, " CodedContentType: %u\n", d.CodedContentType);
  fprintf(s, "%s: %u\n", low_delay_label, d.LowDelay);
  fprintf(s, "         BitRate: %u\n", d.BitRate);
  fprintf(s, " ProfileAndLevel: %u\n", d.ProfileAndLevel);
  fprintf(s, " ContainerDuration: %u\n", d.ContainerDuration);
}

}  // namespace ASDCP
