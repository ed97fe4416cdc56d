/*
 * Stores frame-wrapped wave audio in an MXF file and reads it back, translating between the
 * caller's audio descriptor and the MXF one. When writing, OpenWrite creates the file and its
 * header, WriteFrame adds a packet and its index entry, and Finalize writes the footer; m_State
 * enforces that order. When reading, OpenRead recovers the descriptor, index and writer info, and
 * the other methods draw on what it stored. The public classes forward to the inner h__Writer and
 * h__Reader, which hold the state.
 */
#include "AS_DCP_internal.h"

namespace ASDCP {

namespace {

const char* kPcmPackageLabel = "File Package: SMPTE 382M frame wrapping of wave audio";

// BlockAlign is cut to 16 bits here, so it must already be in range; SetSourceStream refuses
// anything above 0xFFFF before calling this.
void adescToMD(const PCM::AudioDescriptor& d, MXF::WaveAudioDescriptor& md) {
  md.SampleRate = d.SampleRate;
  md.AudioSamplingRate = d.AudioSamplingRate;
  md.Locked = ui8_t(d.Locked);
  md.ChannelCount = d.ChannelCount;
  md.QuantizationBits = d.QuantizationBits;
  md.BlockAlign = ui16_t(d.BlockAlign);
  md.AvgBps = d.AvgBps;
  md.LinkedTrackID = d.LinkedTrackID;
  md.ContainerDuration = d.ContainerDuration;
}

void mdToADesc(const MXF::WaveAudioDescriptor& md, PCM::AudioDescriptor& d) {
  d.SampleRate = md.SampleRate;
  d.AudioSamplingRate = md.AudioSamplingRate;
  d.Locked = md.Locked;
  d.ChannelCount = md.ChannelCount;
  d.QuantizationBits = md.QuantizationBits;
  d.BlockAlign = md.BlockAlign;
  d.AvgBps = md.AvgBps;
  d.LinkedTrackID = md.LinkedTrackID;
  d.ContainerDuration = ui32_t(md.ContainerDuration);
}

}  // namespace

// Returns 0 when a rate has a zero or negative part, or when the result does not fit 32 bits. For
// 48000/1 sampling at 30000/1001 the quotient is 48048000 / 30000 = 1601.6, which gives 1602; at
// 24/1 it is exactly 2000.
ui32_t PCM::CalcSamplesPerFrame(const AudioDescriptor& d) {
  // samples per edit unit = sampling rate / edit rate, rounded up
  ui64_t num = ui64_t(ui32_t(d.AudioSamplingRate.Numerator)) * ui32_t(d.SampleRate.Denominator);
  ui64_t den = ui64_t(ui32_t(d.AudioSamplingRate.Denominator)) * ui32_t(d.SampleRate.Numerator);
  // This must stay ahead of the division, which would otherwise meet a zero den.
  if (d.AudioSamplingRate.Numerator <= 0 || d.AudioSamplingRate.Denominator <= 0 || d.SampleRate.Numerator <= 0 ||
      d.SampleRate.Denominator <= 0 || den == 0)
    return 0;
  ui64_t s = (num + den - 1) / den;
  return s > 0xFFFFFFFFull ? 0 : ui32_t(s);
}

ui32_t PCM::CalcFrameBufferSize(const AudioDescriptor& d) {
  ui64_t n = ui64_t(CalcSamplesPerFrame(d)) * d.BlockAlign;
  return n > 0xFFFFFFFFull ? 0 : ui32_t(n);
}

void PCM::AudioDescriptorDump(const AudioDescriptor& d, FILE* stream) {
  FILE* s = stream ? stream : stderr;
  fprintf(s, "        SampleRate: %d/%d\n", d.SampleRate.Numerator, d.SampleRate.Denominator);
  fprintf(s, " AudioSamplingRate: %d/%d\n", d.AudioSamplingRate.Numerator, d.AudioSamplingRate.Denominator);
  fprintf(s, "            Locked: %u\n", d.Locked);
  fprintf(s, "      ChannelCount: %u\n", d.ChannelCount);
  fprintf(s, "  QuantizationBits: %u\n", d.QuantizationBits);
  fprintf(s, "        BlockAlign: %u\n", d.BlockAlign);
  fprintf(s, "            AvgBps: %u\n", d.AvgBps);
  fprintf(s, "     LinkedTrackID: %u\n", d.LinkedTrackID);
  fprintf(s, " ContainerDuration: %u\n", d.ContainerDuration);
}

//------------------------------------------------------------------ writer

class PCM::MXFWriter::h__Writer : public ASDCP::h__Writer {
 public:
  AudioDescriptor m_ADesc;

  Result_t OpenWrite(const char* filename, ui32_t header_size) {
    Result_t r = OpenMXFWrite(filename, header_size);
    if (r.Success()) {
      // SetSourceStream casts this pointer to WaveAudioDescriptor without a check, so the class
      // created here and the one named there must stay the same.
      m_EssenceDescriptor = new MXF::WaveAudioDescriptor;
      m_EssenceDescriptor->InstanceUID.GenRandomValue();
    }
    return r;
  }

  Result_t SetSourceStream(const AudioDescriptor& desc) {
    if (m_State != ST_INIT)
      return RESULT_STATE;
    // The edit rate must be positive because the header and its timecode rate are built from it,
    // and the BlockAlign limit lets adescToMD narrow the value without loss.
    if (desc.SampleRate.Numerator <= 0 || desc.SampleRate.Denominator <= 0 || desc.BlockAlign > 0xFFFF)
      return RESULT_PARAM;
    m_ADesc = desc;
    adescToMD(desc, *static_cast<MXF::WaveAudioDescriptor*>(m_EssenceDescriptor));
    std::memcpy(m_EssenceUL, Dict::ul(MDD_WAVEssence), 16);
    m_EssenceUL[15] = 1;
    Result_t r = WriteMXFHeader(kPcmPackageLabel, UL(Dict::ul(MDD_WAVWrapping)), "Sound Track",
                                UL(Dict::ul(MDD_SoundDataDef)), desc.SampleRate, TimecodeRateFor(desc.SampleRate));
    if (r.Success())
      m_State = ST_READY;
    return r;
  }

  Result_t WriteFrame(const PCM::FrameBuffer& buf, AESEncContext* ctx, HMACContext* hmac) {
    // ST_READY is set once the header is written, and the first frame moves on from it. Finalize
    // accepts ST_RUNNING alone, so it returns RESULT_STATE until WriteFrame has been called.
    if (m_State == ST_READY)
      m_State = ST_RUNNING;
    if (m_State != ST_RUNNING)
      return RESULT_STATE;
    // Taken before the packet is written, so that the index entry points to the packet's start.
    ui64_t offset = m_StreamOffset;
    Result_t r = WriteEKLVPacket(buf, m_EssenceUL, ctx, hmac);
    if (r.Failure())
      return r;
    MXF::IndexEntry e;
    e.StreamOffset = offset;
    PushIndexEntryByRule(e);
    return RESULT_OK;
  }

  Result_t Finalize(ui32_t duration) {
    if (m_State != ST_RUNNING)
      return RESULT_STATE;
    // Set before the footer is written, so a second call returns RESULT_STATE even if the first
    // one failed. The constant size given to the index counts key and length as well as the
    // packet.
    m_State = ST_FINAL;
    // Sound frames of one size are indexed by their constant size alone.
    if (m_ConstantSize && m_LastPacketSize)
      m_FooterPart.SetIndexParamsCBR(SMPTE_KL_LENGTH + m_LastPacketSize);
    return WriteMXFFooter(duration);
  }
};

PCM::MXFWriter::MXFWriter() {}
PCM::MXFWriter::~MXFWriter() {}

Result_t PCM::MXFWriter::OpenWrite(const char* filename, const WriterInfo& info, const AudioDescriptor& desc,
                                   ui32_t header_size) {
  m_Writer.reset(new h__Writer);
  m_Writer->m_Info = info;
  Result_t r = m_Writer->OpenWrite(filename, header_size);
  if (r.Success())
    r = m_Writer->SetSourceStream(desc);
  // With the writer gone, WriteFrame and Finalize return RESULT_INIT after a failed open.
  if (r.Failure())
    m_Writer.reset();
  return r;
}

Result_t PCM::MXFWriter::WriteFrame(const FrameBuffer& buf, AESEncContext* ctx, HMACContext* hmac) {
  if (!m_Writer)
    return RESULT_INIT;
  return m_Writer->WriteFrame(buf, ctx, hmac);
}

Result_t PCM::MXFWriter::Finalize(ui32_t duration) {
  if (!m_Writer)
    return RESULT_INIT;
  return m_Writer->Finalize(duration);
}

//------------------------------------------------------------------ reader

class PCM::MXFReader::h__Reader : public ASDCP::h__Reader {
 public:
  AudioDescriptor m_ADesc;

  // Each step runs only if the ones before it succeeded, and a failure at any of them closes the
  // file, so methods that test IsOpen refuse to work after a failed open.
  Result_t OpenRead(const char* filename, Kumu::FileSource* source) {
    Result_t r = OpenMXFRead(filename, source);
    if (r.Success()) {
      auto* md = static_cast<MXF::WaveAudioDescriptor*>(EssenceDescriptor(MDD_WaveAudioDescriptor));
      if (!md) {
        r = RESULT_FORMAT;
      } else {
        m_ADesc = AudioDescriptor();
        mdToADesc(*md, m_ADesc);
        r = InitMXFIndex();
      }
    }
    if (r.Success())
      r = InitInfo();
    if (r.Failure())
      Close();
    return r;
  }
};

// The inner reader exists from construction on, so the methods below test IsOpen where the
// writer's test the pointer.
PCM::MXFReader::MXFReader() : m_Reader(new h__Reader) {}
PCM::MXFReader::~MXFReader() {}

Result_t PCM::MXFReader::OpenRead(const char* filename, Kumu::FileSource* source) const {
  return m_Reader->OpenRead(filename, source);
}

Result_t PCM::MXFReader::ReadFrame(ui32_t frame_number, FrameBuffer& buf, AESDecContext* ctx,
                                   HMACContext* hmac) const {
  if (!m_Reader->IsOpen())
    return RESULT_INIT;
  return m_Reader->ReadEKLVFrame(frame_number, buf, Dict::ul(MDD_WAVEssence), ctx, hmac);
}

Result_t PCM::MXFReader::LocateFrame(ui32_t frame_number, Kumu::fpos_t& position, ui32_t& length) const {
  return m_Reader->LocateFrame(frame_number, position, length);
}

Result_t PCM::MXFReader::FillAudioDescriptor(AudioDescriptor& desc) const {
  if (!m_Reader->IsOpen())
    return RESULT_INIT;
  desc = m_Reader->m_ADesc;
  return RESULT_OK;
}

Result_t PCM::MXFReader::FillWriterInfo(WriterInfo& info) const {
  if (!m_Reader->IsOpen())
    return RESULT_INIT;
  info = m_Reader->m_Info;
  return RESULT_OK;
}

void PCM::MXFReader::DumpHeaderMetadata(FILE* stream) const {
  if (m_Reader->IsOpen())
    m_Reader->m_HeaderPart.Dump(stream);
}

void PCM::MXFReader::DumpIndex(FILE* stream) const {
  // The index is held by the footer part, so that part is printed; a closed reader prints nothing.
  if (m_Reader->IsOpen())
    m_Reader->m_FooterPart.Dump(stream);
}

}  // namespace ASDCP
