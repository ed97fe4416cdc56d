// Shared machinery of the track-file writers and readers. Each essence kind
// (JPEG 2000, MPEG-2, PCM, and later ones) derives its own writer and reader
// from these two classes.
#pragma once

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
};

// Hands a GOP's entries to the writer's index rule, with temporal offsets
// computed from the display values (unless given) and key-frame offsets
// counted from the GOP start; a final flush drops frames of a cut-off GOP
// whose display positions have a gap. Empties the list.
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

}  // namespace ASDCP
