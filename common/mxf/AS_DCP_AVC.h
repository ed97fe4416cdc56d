// H.264 (AVC) video in OP-Atom track files, one frame-wrapped access unit
// per essence packet. The classes follow the MPEG-2 ones call for call.
#pragma once

#include "AS_DCP.h"

namespace ASDCP {

namespace MXF {
class AVCVideoDescriptor;
class MPEG2VideoDescriptor;
}  // namespace MXF

namespace AVC {

enum FrameType_t { FRAME_U = 0, FRAME_I = 1, FRAME_P = 2, FRAME_B = 3 };

struct VideoDescriptor {
  Rational EditRate;
  ui32_t FrameRate = 0;
  Rational SampleRate;  // twice the edit rate: left and right pictures per edit unit
  ui8_t FrameLayout = 0;
  ui32_t StoredWidth = 0;
  ui32_t StoredHeight = 0;
  Rational AspectRatio;
  ui32_t ComponentDepth = 0;
  ui32_t HorizontalSubsampling = 0;
  ui32_t VerticalSubsampling = 0;
  ui8_t ColorSiting = 0;
  ui8_t CodedContentType = 0;
  bool LowDelay = false;
  ui32_t BitRate = 0;
  ui8_t ProfileAndLevel = 0;
  ui32_t ContainerDuration = 0;
};

void VideoDescriptorDump(const VideoDescriptor& desc, FILE* stream = nullptr);

class FrameBuffer : public ASDCP::FrameBuffer {
 protected:
  FrameType_t m_FrameType = FRAME_U;
  i32_t m_TemporalOffset = 0;
  bool m_ClosedGOP = false;
  bool m_GOPStart = false;
  bool m_TemporalOffsetGiven = false;

 public:
  FrameBuffer() {}
  explicit FrameBuffer(ui32_t size) { Capacity(size); }

  void FrameType(FrameType_t t) { m_FrameType = t; }
  FrameType_t FrameType() const { return m_FrameType; }
  // Writing: the picture order value within its GOP (or the index temporal
  // offset itself when TemporalOffsetGiven is set). Reading: the index
  // temporal offset.
  void TemporalOffset(i32_t t) { m_TemporalOffset = t; }
  i32_t TemporalOffset() const { return m_TemporalOffset; }
  void ClosedGOP(bool v) { m_ClosedGOP = v; }
  bool ClosedGOP() const { return m_ClosedGOP; }
  void GOPStart(bool v) { m_GOPStart = v; }
  bool GOPStart() const { return m_GOPStart; }
  void TemporalOffsetGiven(bool v) { m_TemporalOffsetGiven = v; }
  bool TemporalOffsetGiven() const { return m_TemporalOffsetGiven; }
  // Other name of the same flag, as copy code knows it.
  void temporalOffsetKnown(bool v) { m_TemporalOffsetGiven = v; }
  bool temporalOffsetKnown() const { return m_TemporalOffsetGiven; }
  // One line about the frame, then the first dump_len bytes in hexadecimal.
  void Dump(FILE* stream = nullptr, ui32_t dump_len = 0) const;
};

class MXFWriter {
 public:
  class h__Writer;

 private:
  std::unique_ptr<h__Writer> m_Writer;
  MXFWriter(const MXFWriter&) = delete;
  MXFWriter& operator=(const MXFWriter&) = delete;

 public:
  MXFWriter();
  virtual ~MXFWriter();
  Result_t OpenWrite(const char* filename, const WriterInfo& info, const VideoDescriptor& desc,
                     ui32_t header_size = 16384);
  Result_t WriteFrame(const FrameBuffer& buf, AESEncContext* ctx = nullptr, HMACContext* hmac = nullptr);
  // duration 0 keeps the counted number of edit units.
  Result_t Finalize(ui32_t duration = 0);
};

class MXFReader {
 public:
  class h__Reader;

 private:
  std::unique_ptr<h__Reader> m_Reader;
  MXFReader(const MXFReader&) = delete;
  MXFReader& operator=(const MXFReader&) = delete;

 public:
  MXFReader();
  virtual ~MXFReader();
  Result_t OpenRead(const char* filename, Kumu::FileSource* source = nullptr) const;
  Result_t ReadFrame(ui32_t frame_number, FrameBuffer& buf, AESDecContext* ctx = nullptr,
                     HMACContext* hmac = nullptr) const;
  Result_t FindFrameGOPStart(ui32_t frame_number, ui32_t& key_frame_number) const;
  Result_t ReadFrameGOPStart(ui32_t frame_number, FrameBuffer& buf, AESDecContext* ctx = nullptr,
                             HMACContext* hmac = nullptr) const;
  Result_t LocateFrame(ui32_t frame_number, Kumu::fpos_t& position, ui32_t& length) const;
  Result_t FillVideoDescriptor(VideoDescriptor& desc) const;
  Result_t FillWriterInfo(WriterInfo& info) const;
  void DumpHeaderMetadata(FILE* stream = nullptr) const;
  void DumpIndex(FILE* stream = nullptr) const;
};

}  // namespace AVC

// Descriptor record to header set and back. A file read back holds the
// MPEG-2 video descriptor class in place of the AVC one (same key and
// properties), so both are accepted.
Result_t AVC_VDesc_to_MD(const AVC::VideoDescriptor& desc, MXF::AVCVideoDescriptor* md);
Result_t MD_to_AVC_VDesc(const MXF::AVCVideoDescriptor* md, AVC::VideoDescriptor& desc);
Result_t MD_to_AVC_VDesc(const MXF::MPEG2VideoDescriptor* md, AVC::VideoDescriptor& desc);

}  // namespace ASDCP
