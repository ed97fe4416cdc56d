/*
 * Writes and reads AVC track files by giving shared video-stream code the AVC descriptor type,
 * keys and labels. When writing, the caller's VideoDescriptor is converted into the header's
 * descriptor set, then frames follow and Finalize ends the file; WriteFrame and Finalize answer
 * RESULT_INIT while no writer object exists. When reading, OpenRead converts the header's set back
 * into m_VDesc, corrects the edit rate from the index, and the descriptor query is answered from
 * that copy.
 */
#include "AS_DCP_AVC.h"

#include "AS_DCP_VES_internal.h"

namespace ASDCP {

namespace {
const char* kAvcPackageLabel = "File Package: SMPTE 381M frame wrapping of AVC video elementary stream";

// A template because the two descriptor classes it reads share property names but are converted
// through separate overloads.
template <class MD>
void avcMdToVDesc(const MD& md, AVC::VideoDescriptor& d) {
  // The header set supplies only SampleRate, so it stands in for the edit rate until OpenRead
  // replaces it.
  d.EditRate = md.SampleRate;
  d.SampleRate = md.SampleRate;
  // Only the numerator is kept: 24/1 gives 24, but 24000/1001 gives 24000.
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

// EditRate and FrameRate are not stored in the set; avcMdToVDesc derives both from SampleRate on
// the way back. A null md is refused before anything is written.
Result_t AVC_VDesc_to_MD(const AVC::VideoDescriptor& d, MXF::AVCVideoDescriptor* md) {
  if (!md)
    return RESULT_PTR;
  md->SampleRate = d.SampleRate;
  md->ContainerDuration = d.ContainerDuration;
  md->FrameLayout = d.FrameLayout;
  md->StoredWidth = d.StoredWidth;
  md->StoredHeight = d.StoredHeight;
  md->AspectRatio = d.AspectRatio;
  md->ComponentDepth = d.ComponentDepth;
  md->HorizontalSubsampling = d.HorizontalSubsampling;
  md->VerticalSubsampling = d.VerticalSubsampling;
  md->ColorSiting = d.ColorSiting;
  md->CodedContentType = d.CodedContentType;
  md->LowDelay = d.LowDelay ? 1 : 0;
  md->BitRate = d.BitRate;
  md->ProfileAndLevel = d.ProfileAndLevel;
  // the same label whatever the profile
  md->PictureEssenceCoding = UL(Dict::ul(MDD_AVCEssenceCompressionHigh10));
  return RESULT_OK;
}

Result_t MD_to_AVC_VDesc(const MXF::AVCVideoDescriptor* md, AVC::VideoDescriptor& d) {
  if (!md)
    return RESULT_PTR;
  avcMdToVDesc(*md, d);
  return RESULT_OK;
}

// Same conversion for the class a file read back yields; a null md leaves d untouched.
Result_t MD_to_AVC_VDesc(const MXF::MPEG2VideoDescriptor* md, AVC::VideoDescriptor& d) {
  if (!md)
    return RESULT_PTR;
  avcMdToVDesc(*md, d);
  return RESULT_OK;
}

//------------------------------------------------------------------ writer

class AVC::MXFWriter::h__Writer : public VESWriter<AVC::VideoDescriptor, AVC::FrameBuffer> {
 public:
  h__Writer() : VESWriter(FlushAVCGOPEntries) {}

  Result_t OpenWrite(const char* filename, ui32_t header_size) {
    return OpenVESWrite<MXF::AVCVideoDescriptor>(filename, header_size);
  }

  Result_t SetSourceStream(const VideoDescriptor& desc) {
    // AVC_VDesc_to_MD fills an MXF::AVCVideoDescriptor, so the template argument must be that
    // class, as in OpenWrite above.
    return SetVESSourceStream<MXF::AVCVideoDescriptor>(desc, AVC_VDesc_to_MD, MDD_AVCEssence, MDD_AVC_VESWrapping, kAvcPackageLabel);
  }
};

AVC::MXFWriter::MXFWriter() {}
// Defined here, where h__Writer is complete, because unique_ptr cannot delete an incomplete type.
AVC::MXFWriter::~MXFWriter() {}

Result_t AVC::MXFWriter::OpenWrite(const char* filename, const WriterInfo& info, const VideoDescriptor& desc,
                                   ui32_t header_size) {
  // m_Writer is empty after construction, so it is passed itself for the helper to set up.
  return OpenVESWriterHandle(m_Writer, filename, info, desc, header_size);
}

Result_t AVC::MXFWriter::WriteFrame(const FrameBuffer& buf, AESEncContext* ctx, HMACContext* hmac) {
  if (!m_Writer)
    return RESULT_INIT;
  return m_Writer->WriteFrame(buf, ctx, hmac);
}

Result_t AVC::MXFWriter::Finalize(ui32_t duration) {
  if (!m_Writer)
    return RESULT_INIT;
  return m_Writer->Finalize(duration);
}

//------------------------------------------------------------------ reader

class AVC::MXFReader::h__Reader : public ASDCP::h__Reader {
 public:
  VideoDescriptor m_VDesc;

  Result_t OpenRead(const char* filename, Kumu::FileSource* source) {
    Result_t r = OpenMXFRead(filename, source);
    if (r.Success()) {
      // A header read back holds the MPEG-2 class under this key.
      MXF::InterchangeObject* obj = EssenceDescriptor(MDD_AVCVideoDescriptor);
      // dynamic_cast turns a null obj into null, so with no matching descriptor both branches are
      // skipped and m_VDesc keeps its earlier values.
      if (auto* m2 = dynamic_cast<MXF::MPEG2VideoDescriptor*>(obj))
        MD_to_AVC_VDesc(m2, m_VDesc);
      else if (auto* avc = dynamic_cast<MXF::AVCVideoDescriptor*>(obj))
        MD_to_AVC_VDesc(avc, m_VDesc);
      r = InitMXFIndex();
    }
    bool opened = r.Success();
    // Replaces the copy of SampleRate set by the conversion. It must follow InitMXFIndex, and it
    // runs even when opening failed.
    m_VDesc.EditRate = m_FooterPart.m_EditRate;
    // A zero numerator means no edit rate is known, so m_SamplesPerEditUnit keeps its value. With
    // a sample rate of 48/1 and an edit rate of 24/1, an edit unit holds two pictures, left and
    // right.
    if (m_VDesc.EditRate.Numerator != 0)
      m_SamplesPerEditUnit = SamplesPerEditUnitFor(m_VDesc.SampleRate, m_VDesc.EditRate);
    m_FrameLayout = m_VDesc.FrameLayout;
    // InitInfo runs only when both the header and the index were read.
    if (opened)
      r = InitInfo();
    // Covers a failure of any step above, so a failed open does not leave the file open.
    if (r.Failure())
      Close();
    return r;
  }
};

// Unlike the writer, the reader object exists from construction, so the methods below use m_Reader
// without a null test. They can be const because unique_ptr does not pass its constness on to the
// object.
AVC::MXFReader::MXFReader() : m_Reader(new h__Reader) {}
AVC::MXFReader::~MXFReader() {}

Result_t AVC::MXFReader::OpenRead(const char* filename, Kumu::FileSource* source) const {
  return m_Reader->OpenRead(filename, source);
}

Result_t AVC::MXFReader::ReadFrame(ui32_t frame_number, FrameBuffer& buf, AESDecContext* ctx,
                                   HMACContext* hmac) const {
  return ReadVESFrame(*m_Reader, frame_number, buf, Dict::ul(MDD_AVCEssence), ctx, hmac);
}

Result_t AVC::MXFReader::FindFrameGOPStart(ui32_t frame_number, ui32_t& key_frame_number) const {
  return FindGOPStartFrame(*m_Reader, frame_number, key_frame_number);
}

Result_t AVC::MXFReader::ReadFrameGOPStart(ui32_t frame_number, FrameBuffer& buf, AESDecContext* ctx,
                                                  HMACContext* hmac) const {
  // Takes the public reader rather than m_Reader, unlike the neighbouring calls.
  return ReadFrameAtGOPStart(*this, frame_number, buf, ctx, hmac);
}

Result_t AVC::MXFReader::LocateFrame(ui32_t frame_number, Kumu::fpos_t& position, ui32_t& length) const {
  return m_Reader->LocateFrame(frame_number, position, length);
}

Result_t AVC::MXFReader::FillVideoDescriptor(VideoDescriptor& desc) const {
  // desc receives the edit rate that OpenRead took from m_FooterPart, not the header's sample
  // rate.
  return FillReaderDescriptor(*m_Reader, m_Reader->m_VDesc, desc);
}

Result_t AVC::MXFReader::FillWriterInfo(WriterInfo& info) const {
  return FillReaderWriterInfo(*m_Reader, info);
}

void AVC::MXFReader::DumpHeaderMetadata(FILE* stream) const {
  DumpReaderHeader(*m_Reader, stream);
}

void AVC::MXFReader::DumpIndex(FILE* stream) const {
  DumpReaderIndex(*m_Reader, stream);
}

//------------------------------------------------------------------ dumps

void AVC::FrameBuffer::Dump(FILE* stream, ui32_t dump_len) const {
  // The frame type goes as a plain int because MPEG2 and AVC each declare their own FrameType_t.
  DumpVESFrame(stream, m_FrameNumber, int(m_FrameType), m_TemporalOffset, m_Size, m_GOPStart, m_ClosedGOP, m_Data,
               dump_len);
}

void AVC::VideoDescriptorDump(const VideoDescriptor& d, FILE* stream) {
  DumpVideoDescriptor(d, stream);
}

}  // namespace ASDCP
