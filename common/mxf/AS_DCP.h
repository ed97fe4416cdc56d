// Public interface of the OP-Atom MXF track-file library: frame buffers,
// writer information, descriptors and the JPEG 2000, MPEG-2 and PCM
// readers and writers.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "KM_error.h"
#include "KM_fileio.h"
#include "KM_platform.h"

namespace ASDCP {

typedef Kumu::Result_t Result_t;
using Kumu::RESULT_FALSE;
using Kumu::RESULT_OK;
using Kumu::RESULT_FAIL;
using Kumu::RESULT_PTR;
using Kumu::RESULT_NULL_STR;
using Kumu::RESULT_ALLOC;
using Kumu::RESULT_PARAM;
using Kumu::RESULT_NOTIMPL;
using Kumu::RESULT_SMALLBUF;
using Kumu::RESULT_INIT;
using Kumu::RESULT_NOT_FOUND;
using Kumu::RESULT_NO_PERM;
using Kumu::RESULT_STATE;
using Kumu::RESULT_CONFIG;
using Kumu::RESULT_FILEOPEN;
using Kumu::RESULT_BADSEEK;
using Kumu::RESULT_READFAIL;
using Kumu::RESULT_WRITEFAIL;
using Kumu::RESULT_ENDOFFILE;

extern const Result_t RESULT_RAW_FORMAT;  // -101
extern const Result_t RESULT_FORMAT;      // -102
extern const Result_t RESULT_RAW_ESS;     // -103
extern const Result_t RESULT_RANGE;       // -104
extern const Result_t RESULT_CRYPT_CTX;   // -105
extern const Result_t RESULT_LARGE_PTO;   // -106
extern const Result_t RESULT_CAPEXTMEM;   // -107
extern const Result_t RESULT_CHECKFAIL;   // -108
extern const Result_t RESULT_HMACFAIL;    // -109
extern const Result_t RESULT_HMAC_CTX;    // -110
extern const Result_t RESULT_CRYPT_INIT;  // -111
extern const Result_t RESULT_EMPTY_FB;    // -112
extern const Result_t RESULT_KLV_CODING;  // -113
extern const Result_t RESULT_BADINDEX;    // -114

#define ASDCP_SUCCESS(v) (((v) < 0) ? 0 : 1)
#define ASDCP_FAILURE(v) (((v) < 0) ? 1 : 0)

const ui32_t UUIDlen = 16;
const ui32_t SMPTE_UL_LENGTH = 16;
const ui32_t KeyLen = 16;

struct Rational {
  i32_t Numerator = 0;
  i32_t Denominator = 0;
  Rational() {}
  Rational(i32_t n, i32_t d) : Numerator(n), Denominator(d) {}
  double Quotient() const { return Denominator ? double(Numerator) / double(Denominator) : 0.0; }
  bool operator==(const Rational& r) const { return Numerator == r.Numerator && Denominator == r.Denominator; }
  bool operator!=(const Rational& r) const { return !(*this == r); }
};

const Rational EditRate_23_98(24000, 1001);
const Rational EditRate_24(24, 1);
const Rational EditRate_25(25, 1);
const Rational EditRate_30(30, 1);
const Rational EditRate_48(48, 1);
const Rational EditRate_50(50, 1);
const Rational EditRate_60(60, 1);
const Rational SampleRate_48k(48000, 1);
const Rational SampleRate_96k(96000, 1);

enum EssenceType_t {
  ESS_UNKNOWN = 0,
  ESS_MPEG2_VES = 1,
  ESS_JPEG_2000 = 2,
  ESS_PCM_24b_48k = 3,
  ESS_PCM_24b_96k = 4,
  ESS_AVC_VES = 5,
  ESS_VC1_VES = 6,
};

// Kind of an MXF track file (header metadata), or of a raw essence file when
// the name does not lead to MXF. The byte source, when given, is read in
// place of the file and the name may be empty.
Result_t EssenceType(const char* filename, EssenceType_t& type, Kumu::FileSource* source = nullptr);
// Kind of a raw essence file: MPEG-2 elementary stream, JPEG 2000 codestream
// or a WAV file of 24-bit PCM.
Result_t RawEssenceType(const char* filename, EssenceType_t& type);

enum LabelSet_t { LS_MXF_UNKNOWN, LS_MXF_INTEROP, LS_MXF_SMPTE };

struct WriterInfo {
  byte_t ProductUUID[UUIDlen];
  byte_t AssetUUID[UUIDlen];
  byte_t ContextID[UUIDlen];
  byte_t CryptographicKeyID[KeyLen];
  bool EncryptedEssence = false;
  bool UsesHMAC = false;
  std::string ProductVersion;
  std::string CompanyName;
  std::string ProductName;
  LabelSet_t LabelSetType = LS_MXF_INTEROP;

  WriterInfo();
};

void WriterInfoDump(const WriterInfo& info, FILE* stream = nullptr);

// Encryption and integrity are not offered; the types exist so that the
// usual call shapes compile. Passing one makes the call fail.
class AESEncContext;
class AESDecContext;
class HMACContext;

class FrameBuffer {
  FrameBuffer(const FrameBuffer&) = delete;
  FrameBuffer& operator=(const FrameBuffer&) = delete;

 protected:
  byte_t* m_Data = nullptr;
  ui32_t m_Capacity = 0;
  bool m_OwnMem = false;
  ui32_t m_Size = 0;
  ui32_t m_FrameNumber = 0;
  ui32_t m_SourceLength = 0;
  ui32_t m_PlaintextOffset = 0;

 public:
  FrameBuffer() {}
  virtual ~FrameBuffer();

  // Points the buffer at the caller's memory (not owned).
  Result_t SetData(byte_t* buf, ui32_t capacity);
  // Makes the buffer own at least this many bytes; keeps no old contents.
  Result_t Capacity(ui32_t capacity);
  ui32_t Capacity() const { return m_Capacity; }
  const byte_t* RoData() const { return m_Data; }
  byte_t* Data() { return m_Data; }
  ui32_t Size() const { return m_Size; }
  // Sets the size of the valid data; refused above the capacity.
  Result_t Size(ui32_t size);
  void FrameNumber(ui32_t num) { m_FrameNumber = num; }
  ui32_t FrameNumber() const { return m_FrameNumber; }
  void SourceLength(ui32_t len) { m_SourceLength = len; }
  ui32_t SourceLength() const { return m_SourceLength; }
  void PlaintextOffset(ui32_t ofst) { m_PlaintextOffset = ofst; }
  ui32_t PlaintextOffset() const { return m_PlaintextOffset; }
  bool IsAllocated() const { return m_OwnMem && m_Data != nullptr; }
};

class h__Writer;
class h__Reader;

//------------------------------------------------------------------ MPEG-2
namespace MPEG2 {

enum FrameType_t { FRAME_U = 0, FRAME_I = 1, FRAME_P = 2, FRAME_B = 3 };

struct VideoDescriptor {
  Rational EditRate;
  ui32_t FrameRate = 0;
  Rational SampleRate;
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
  // Writing: the picture's display-order value within its GOP, or the index
  // temporal offset itself when TemporalOffsetGiven is set. Reading: the
  // index temporal offset.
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
  // The descriptor's ProfileAndLevel and BitRate, for a writer that learns
  // them from the stream's first sequence header after the header was
  // written: the header that Finalize writes again carries them. Before
  // Finalize only.
  Result_t SetProfileAndBitRate(ui8_t profile_and_level, ui32_t bit_rate);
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

}  // namespace MPEG2

//------------------------------------------------------------------ JPEG 2000
namespace JP2K {

const ui32_t MaxComponents = 3;
const ui32_t MaxPrecincts = 32;
const ui32_t MaxDefaults = 256;

struct ImageComponent_t {
  ui8_t Ssize = 0;
  ui8_t XRsize = 0;
  ui8_t YRsize = 0;
};

struct CodingStyleDefault_t {
  ui8_t Scod = 0;
  struct {
    ui8_t ProgressionOrder = 0;
    ui8_t NumberOfLayers[2] = {0, 0};
    ui8_t MultiCompTransform = 0;
  } SGcod;
  struct {
    ui8_t DecompositionLevels = 0;
    ui8_t CodeblockWidth = 0;
    ui8_t CodeblockHeight = 0;
    ui8_t CodeblockStyle = 0;
    ui8_t Transformation = 0;
    ui8_t PrecinctSize[MaxPrecincts] = {};
  } SPcod;
};

struct QuantizationDefault_t {
  ui8_t Sqcd = 0;
  ui8_t SPqcd[MaxDefaults] = {};
  ui8_t SPqcdLength = 0;
};

struct PictureDescriptor {
  Rational EditRate;
  ui32_t ContainerDuration = 0;
  Rational SampleRate;
  ui32_t StoredWidth = 0;
  ui32_t StoredHeight = 0;
  Rational AspectRatio;
  ui16_t Rsize = 0;
  ui32_t Xsize = 0;
  ui32_t Ysize = 0;
  ui32_t XOsize = 0;
  ui32_t YOsize = 0;
  ui32_t XTsize = 0;
  ui32_t YTsize = 0;
  ui32_t XTOsize = 0;
  ui32_t YTOsize = 0;
  ui16_t Csize = 0;
  ImageComponent_t ImageComponents[MaxComponents];
  CodingStyleDefault_t CodingStyleDefault;
  QuantizationDefault_t QuantizationDefault;
  ui8_t FrameLayout = 0;  // 1: separate fields
};

void PictureDescriptorDump(const PictureDescriptor& desc, FILE* stream = nullptr);

class FrameBuffer : public ASDCP::FrameBuffer {
 public:
  FrameBuffer() {}
  explicit FrameBuffer(ui32_t size) { Capacity(size); }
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
  Result_t OpenWrite(const char* filename, const WriterInfo& info, const PictureDescriptor& desc,
                     ui32_t header_size = 16384);
  Result_t WriteFrame(const FrameBuffer& buf, AESEncContext* ctx = nullptr, HMACContext* hmac = nullptr);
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
  // Frame numbers count pictures: in a stereoscopic file 2n is the left and
  // 2n + 1 the right picture of edit unit n.
  Result_t ReadFrame(ui32_t frame_number, FrameBuffer& buf, AESDecContext* ctx = nullptr,
                     HMACContext* hmac = nullptr) const;
  Result_t LocateFrame(ui32_t frame_number, Kumu::fpos_t& position, ui32_t& length) const;
  Result_t FillPictureDescriptor(PictureDescriptor& desc) const;
  Result_t FillWriterInfo(WriterInfo& info) const;
  void DumpHeaderMetadata(FILE* stream = nullptr) const;
  void DumpIndex(FILE* stream = nullptr) const;
};

}  // namespace JP2K

//------------------------------------------------------------------ PCM
namespace PCM {

struct AudioDescriptor {
  Rational SampleRate;         // edit rate of the sound frames
  Rational AudioSamplingRate;  // 48000/1 or 96000/1
  ui32_t Locked = 0;
  ui32_t ChannelCount = 0;
  ui32_t QuantizationBits = 0;
  ui32_t BlockAlign = 0;
  ui32_t AvgBps = 0;
  ui32_t LinkedTrackID = 0;
  ui32_t ContainerDuration = 0;
};

void AudioDescriptorDump(const AudioDescriptor& desc, FILE* stream = nullptr);
// Samples in one edit unit (rounded up) and the bytes they fill.
ui32_t CalcSamplesPerFrame(const AudioDescriptor& desc);
ui32_t CalcFrameBufferSize(const AudioDescriptor& desc);

class FrameBuffer : public ASDCP::FrameBuffer {
 public:
  FrameBuffer() {}
  explicit FrameBuffer(ui32_t size) { Capacity(size); }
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
  Result_t OpenWrite(const char* filename, const WriterInfo& info, const AudioDescriptor& desc,
                     ui32_t header_size = 16384);
  Result_t WriteFrame(const FrameBuffer& buf, AESEncContext* ctx = nullptr, HMACContext* hmac = nullptr);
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
  Result_t LocateFrame(ui32_t frame_number, Kumu::fpos_t& position, ui32_t& length) const;
  Result_t FillAudioDescriptor(AudioDescriptor& desc) const;
  Result_t FillWriterInfo(WriterInfo& info) const;
  void DumpHeaderMetadata(FILE* stream = nullptr) const;
  void DumpIndex(FILE* stream = nullptr) const;
};

}  // namespace PCM
}  // namespace ASDCP
