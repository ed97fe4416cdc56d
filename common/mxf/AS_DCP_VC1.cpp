/*
 * Stores VC-1 video in frame-wrapped MXF and reads it back, supplying the codec's descriptor
 * mapping, keys and labels to the shared long-GOP code. A writer is opened, given frames and
 * finalized in that order; packets are written at once, while their index entries wait for the GOP
 * to end so that display order can be worked out. A reader takes its descriptor from the header
 * and its edit rate from the index.
 */
#include "AS_DCP_VC1.h"

#include "AS_DCP_VES_internal.h"

namespace ASDCP {

namespace {
const char* kVc1PackageLabel = "File Package: SMPTE 381M frame wrapping of VC1 video elementary stream";

// EditRate and SampleRate both start as the stored SampleRate; h__Reader::OpenRead then replaces
// EditRate with the index's rate. FrameRate takes the numerator alone, so 24000/1001 gives 24000.
void vc1MdToVDesc(const MXF::VC1VideoDescriptor& md, VC1::VideoDescriptor& d) {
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
  d.LowDelay = false;  // not stored for VC-1
  d.BitRate = md.BitRate;
  d.ProfileAndLevel = md.ProfileAndLevel;  // 0 in a set read from a file
}
}  // namespace

// SetVESSourceStream calls this to fill the descriptor before the header is written. EditRate,
// FrameRate and LowDelay are not carried over.
Result_t VC1_VDesc_to_MD(const VC1::VideoDescriptor& d, MXF::VC1VideoDescriptor* md) {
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
  md->BitRate = d.BitRate;
  md->ProfileAndLevel = d.ProfileAndLevel;
  // A ProfileAndLevel of 0 selects the SP_SL coding label, and any other value selects SP_ML.
  md->PictureEssenceCoding =
      UL(Dict::ul(d.ProfileAndLevel == 0 ? MDD_VC1EssenceCompressionSP_SL : MDD_VC1EssenceCompressionSP_ML));
  return RESULT_OK;
}

Result_t MD_to_VC1_VDesc(const MXF::VC1VideoDescriptor* md, VC1::VideoDescriptor& d) {
  if (!md)
    return RESULT_PTR;
  vc1MdToVDesc(*md, d);
  return RESULT_OK;
}

//------------------------------------------------------------------ writer

class VC1::MXFWriter::h__Writer : public VESWriter<VC1::VideoDescriptor, VC1::FrameBuffer> {
 public:
  // This flush function derives display order from the frame types when the caller gives no
  // temporal offsets.
  h__Writer() : VESWriter(FlushVC1GOPEntries) {}

  Result_t OpenWrite(const char* filename, ui32_t header_size) {
    return OpenVESWrite<MXF::VC1VideoDescriptor>(filename, header_size);
  }

  Result_t SetSourceStream(const VideoDescriptor& desc) {
    return SetVESSourceStream<MXF::VC1VideoDescriptor>(desc, VC1_VDesc_to_MD, MDD_VC1Essence, MDD_VC1_VESWrapping, kVc1PackageLabel);
  }
};

VC1::MXFWriter::MXFWriter() {}
VC1::MXFWriter::~MXFWriter() {}

Result_t VC1::MXFWriter::OpenWrite(const char* filename, const WriterInfo& info, const VideoDescriptor& desc,
                                   ui32_t header_size) {
  return OpenVESWriterHandle(m_Writer, filename, info, desc, header_size);
}

// The packet is written now, but its index entry is queued. A frame marked as a GOP start first
// flushes the entries queued before it, then joins the queue itself.
Result_t VC1::MXFWriter::WriteFrame(const FrameBuffer& buf, AESEncContext* ctx, HMACContext* hmac) {
  if (!m_Writer)
    return RESULT_INIT;
  return m_Writer->WriteFrame(buf, ctx, hmac);
}

// No later start frame will flush the last GOP, so its entries are flushed here, before the footer
// is written. Returns RESULT_STATE unless WriteFrame has been called before.
Result_t VC1::MXFWriter::Finalize(ui32_t duration) {
  if (!m_Writer)
    return RESULT_INIT;
  return m_Writer->Finalize(duration);
}

//------------------------------------------------------------------ reader

class VC1::MXFReader::h__Reader : public ASDCP::h__Reader {
 public:
  VideoDescriptor m_VDesc;

  Result_t OpenRead(const char* filename, Kumu::FileSource* source) {
    Result_t r = OpenMXFRead(filename, source);
    if (r.Success()) {
      if (auto* md = dynamic_cast<MXF::VC1VideoDescriptor*>(EssenceDescriptor(MDD_VC1VideoDescriptor)))
        MD_to_VC1_VDesc(md, m_VDesc);
      r = InitMXFIndex();
    }
    bool opened = r.Success();
    // InitMXFIndex has to run first, as the index's edit rate replaces the one copied from the
    // descriptor. A zero numerator leaves no usable rate, so m_SamplesPerEditUnit is then left
    // alone.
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

VC1::MXFReader::MXFReader() : m_Reader(new h__Reader) {}
VC1::MXFReader::~MXFReader() {}

Result_t VC1::MXFReader::OpenRead(const char* filename, Kumu::FileSource* source) const {
  return m_Reader->OpenRead(filename, source);
}

Result_t VC1::MXFReader::ReadFrame(ui32_t frame_number, FrameBuffer& buf, AESDecContext* ctx,
                                   HMACContext* hmac) const {
  return ReadVESFrame(*m_Reader, frame_number, buf, Dict::ul(MDD_VC1Essence), ctx, hmac);
}

Result_t VC1::MXFReader::FindFrameGOPStart(ui32_t frame_number, ui32_t& key_frame_number) const {
  return FindGOPStartFrame(*m_Reader, frame_number, key_frame_number);
}

Result_t VC1::MXFReader::ReadFrameGOPStart(ui32_t frame_number, FrameBuffer& buf, AESDecContext* ctx,
                                                  HMACContext* hmac) const {
  return ReadFrameAtGOPStart(*this, frame_number, buf, ctx, hmac);
}

Result_t VC1::MXFReader::LocateFrame(ui32_t frame_number, Kumu::fpos_t& position, ui32_t& length) const {
  return m_Reader->LocateFrame(frame_number, position, length);
}

Result_t VC1::MXFReader::FillVideoDescriptor(VideoDescriptor& desc) const {
  return FillReaderDescriptor(*m_Reader, m_Reader->m_VDesc, desc);
}

Result_t VC1::MXFReader::FillWriterInfo(WriterInfo& info) const {
  return FillReaderWriterInfo(*m_Reader, info);
}

void VC1::MXFReader::DumpHeaderMetadata(FILE* stream) const {
  DumpReaderHeader(*m_Reader, stream);
}

void VC1::MXFReader::DumpIndex(FILE* stream) const {
  DumpReaderIndex(*m_Reader, stream);
}

//------------------------------------------------------------------ dumps

void VC1::FrameBuffer::Dump(FILE* stream, ui32_t dump_len) const {
  // At most dump_len bytes of the frame are shown in hexadecimal, and none when dump_len is 0.
  DumpVESFrame(stream, m_FrameNumber, int(m_FrameType), m_TemporalOffset, m_Size, m_GOPStart, m_ClosedGOP, m_Data,
               dump_len);
}

void VC1::VideoDescriptorDump(const VideoDescriptor& d, FILE* stream) {
  DumpVideoDescriptor(d, stream, "          //LowDelay");
}

}  // namespace ASDCP
