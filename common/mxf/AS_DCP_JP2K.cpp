/*
 * Writes JPEG 2000 codestreams into an MXF track file, one packet per frame, and reads them back
 * by frame number. The public writer and reader forward to inner classes built on the shared MXF
 * base, while free functions convert between the picture descriptor and the header metadata in
 * both directions. On writing, OpenWrite creates the file and its header, WriteFrame appends a
 * packet and an index entry, and Finalize writes the footer. The first frame may still correct the
 * descriptor. Reading needs a successful OpenRead, since the other calls work on the descriptor,
 * index and file it leaves open.
 */
#include <algorithm>

#include "AS_DCP_internal.h"

namespace ASDCP {

namespace {

const char* kJp2kPackageLabel = "File Package: SMPTE 429-4 frame wrapping of JPEG 2000 codestreams";

// Packs the coding style into the byte layout of a COD segment, which codingStyleFrom unpacks
// again. The ten fixed bytes come first, and precinct sizes follow only when bit 0 of Scod is set.
std::vector<byte_t> codingStyleBytes(const JP2K::CodingStyleDefault_t& c) {
  std::vector<byte_t> b = {c.Scod,
                           c.SGcod.ProgressionOrder,
                           c.SGcod.NumberOfLayers[0],
                           c.SGcod.NumberOfLayers[1],
                           c.SGcod.MultiCompTransform,
                           c.SPcod.DecompositionLevels,
                           c.SPcod.CodeblockWidth,
                           c.SPcod.CodeblockHeight,
                           c.SPcod.CodeblockStyle,
                           c.SPcod.Transformation};
  if (c.Scod & 1) {  // user-defined precincts follow, one per resolution level
    // Five decomposition levels mean six resolution levels, so six precinct bytes follow and the
    // value is 16 bytes long. The cap holds the copy to MaxPrecincts whatever level count the
    // field carries.
    ui32_t n = std::min<ui32_t>(ui32_t(c.SPcod.DecompositionLevels) + 1, JP2K::MaxPrecincts);
    b.insert(b.end(), c.SPcod.PrecinctSize, c.SPcod.PrecinctSize + n);
  }
  // A style with every byte zero counts as not set and becomes an empty value, which
  // codingStyleFrom turns back into a default style.
  bool any = false;
  for (byte_t x : b)
    any = any || x;
  return any ? b : std::vector<byte_t>();
}

void codingStyleFrom(const std::vector<byte_t>& b, JP2K::CodingStyleDefault_t& c) {
  // The reset comes before the length test, so a value too short for the ten fixed bytes yields a
  // default style and not leftovers of an earlier one.
  c = JP2K::CodingStyleDefault_t();
  if (b.size() < 10)
    return;
  c.Scod = b[0];
  c.SGcod.ProgressionOrder = b[1];
  c.SGcod.NumberOfLayers[0] = b[2];
  c.SGcod.NumberOfLayers[1] = b[3];
  c.SGcod.MultiCompTransform = b[4];
  c.SPcod.DecompositionLevels = b[5];
  c.SPcod.CodeblockWidth = b[6];
  c.SPcod.CodeblockHeight = b[7];
  c.SPcod.CodeblockStyle = b[8];
  c.SPcod.Transformation = b[9];
  size_t n = std::min<size_t>(b.size() - 10, JP2K::MaxPrecincts);
  std::copy(b.begin() + 10, b.begin() + 10 + long(n), c.SPcod.PrecinctSize);
}

void pdescToMD(const JP2K::PictureDescriptor& d, MXF::RGBAEssenceDescriptor& md, MXF::JPEG2000PictureSubDescriptor& sub) {
  md.SampleRate = d.SampleRate;
  md.ContainerDuration = d.ContainerDuration;
  md.FrameLayout = d.FrameLayout;
  md.StoredWidth = d.StoredWidth;
  md.StoredHeight = d.StoredHeight;
  md.AspectRatio = d.AspectRatio;
  md.VideoLineMap = {0, 0};
  md.ComponentMaxRef = 4095;
  md.ComponentMinRef = 0;
  md.PictureEssenceCoding =
      UL(Dict::ul(d.StoredWidth > 2048 ? MDD_JP2KEssenceCompression_4K : MDD_JP2KEssenceCompression_2K));
  sub.Rsize = d.Rsize;
  sub.Xsize = d.Xsize;
  sub.Ysize = d.Ysize;
  sub.XOsize = d.XOsize;
  sub.YOsize = d.YOsize;
  sub.XTsize = d.XTsize;
  sub.YTsize = d.YTsize;
  sub.XTOsize = d.XTOsize;
  sub.YTOsize = d.YTOsize;
  sub.Csize = d.Csize;
  // The component table is a count, an item size of 3 and then three bytes per component, the form
  // mdToPDesc expects. Three components give 8 + 9 = 17 bytes.
  ui32_t n = std::min<ui32_t>(d.Csize, JP2K::MaxComponents);
  ByteString b;
  b.AppendU32(n);
  b.AppendU32(3);
  for (ui32_t i = 0; i < n; ++i) {
    b.AppendU8(d.ImageComponents[i].Ssize);
    b.AppendU8(d.ImageComponents[i].XRsize);
    b.AppendU8(d.ImageComponents[i].YRsize);
  }
  sub.PictureComponentSizing = b.m_Data;
  sub.CodingStyleDefault = codingStyleBytes(d.CodingStyleDefault);
  // Sqcd leads and the step sizes follow, so the value is one byte longer than SPqcdLength. With
  // no step sizes it stays empty, and mdToPDesc then restores a default.
  sub.QuantizationDefault.clear();
  if (d.QuantizationDefault.SPqcdLength) {
    sub.QuantizationDefault.push_back(d.QuantizationDefault.Sqcd);
    sub.QuantizationDefault.insert(sub.QuantizationDefault.end(), d.QuantizationDefault.SPqcd,
                                   d.QuantizationDefault.SPqcd + d.QuantizationDefault.SPqcdLength);
  }
}

// Capabilities (SIZ Rsiz) and coding style (COD) of a codestream's main
// header; false when the bytes are no codestream or lack either marker.
bool codestreamStyle(const byte_t* p, ui32_t n, ui16_t& rsize, JP2K::CodingStyleDefault_t& cod) {
  if (!p || n < 4 || p[0] != 0xFF || p[1] != 0x4F)
    return false;
  bool siz = false, haveCod = false;
  ui32_t at = 2;
  while (at + 4 <= n && p[at] == 0xFF) {
    const byte_t marker = p[at + 1];
    // The length counts its own two bytes but not the marker, hence the payload of len - 2 and the
    // step of 2 + len. A SIZ segment of length 47 at offset 2 puts the next marker at 51.
    const ui32_t len = ui32_t(p[at + 2]) << 8 | p[at + 3];
    // A length below 2 would wrap segLen, and one reaching past n would read outside the buffer,
    // so either ends the walk with whatever has been found so far.
    if (marker == 0x90 || marker == 0x93 || len < 2 || at + 2 + len > n)
      break;  // first tile part: the main header is over
    const byte_t* seg = p + at + 4;
    const ui32_t segLen = len - 2;
    if (marker == 0x51 && segLen >= 2) {
      rsize = ui16_t(seg[0] << 8 | seg[1]);
      siz = true;
    } else if (marker == 0x52 && segLen >= 10) {
      // the segment is laid out as the descriptor's coding style value
      codingStyleFrom(std::vector<byte_t>(seg, seg + segLen), cod);
      haveCod = true;
    }
    at += 2 + len;
  }
  return siz && haveCod;
}

void mdToPDesc(const MXF::RGBAEssenceDescriptor& md, const MXF::JPEG2000PictureSubDescriptor* sub, JP2K::PictureDescriptor& d) {
  d.EditRate = md.SampleRate;
  d.SampleRate = md.SampleRate;
  d.ContainerDuration = ui32_t(md.ContainerDuration);
  d.FrameLayout = md.FrameLayout;
  d.StoredWidth = md.StoredWidth;
  d.StoredHeight = md.StoredHeight;
  d.AspectRatio = md.AspectRatio;
  // Without a sub-descriptor the codestream fields keep the values the caller put in d, which is
  // why OpenRead passes a fresh descriptor.
  if (!sub)
    return;
  d.Rsize = sub->Rsize;
  d.Xsize = sub->Xsize;
  d.Ysize = sub->Ysize;
  d.XOsize = sub->XOsize;
  d.YOsize = sub->YOsize;
  d.XTsize = sub->XTsize;
  d.YTsize = sub->YTsize;
  d.XTOsize = sub->XTOsize;
  d.YTOsize = sub->YTOsize;
  d.Csize = sub->Csize;
  const auto& pcs = sub->PictureComponentSizing;
  if (pcs.size() >= 8) {
    // The count comes from the file, so the loop also stops at MaxComponents and at the last whole
    // triple. A 14-byte value claiming three components fills two: 8 + 6 fits, 8 + 9 does not. A
    // table with another item size is left unread.
    ui32_t n = GetU32(pcs.data()), size = GetU32(pcs.data() + 4);
    if (size == 3)
      for (ui32_t i = 0; i < n && i < JP2K::MaxComponents && 8 + 3 * (i + 1) <= pcs.size(); ++i) {
        d.ImageComponents[i].Ssize = pcs[8 + 3 * i];
        d.ImageComponents[i].XRsize = pcs[9 + 3 * i];
        d.ImageComponents[i].YRsize = pcs[10 + 3 * i];
      }
  }
  codingStyleFrom(sub->CodingStyleDefault, d.CodingStyleDefault);
  d.QuantizationDefault = JP2K::QuantizationDefault_t();
  if (!sub->QuantizationDefault.empty()) {
    d.QuantizationDefault.Sqcd = sub->QuantizationDefault[0];
    size_t n = std::min<size_t>(sub->QuantizationDefault.size() - 1, 255);
    std::copy(sub->QuantizationDefault.begin() + 1, sub->QuantizationDefault.begin() + 1 + long(n),
              d.QuantizationDefault.SPqcd);
    d.QuantizationDefault.SPqcdLength = ui8_t(n);
  }
}

}  // namespace

//------------------------------------------------------------------ writer

class JP2K::MXFWriter::h__Writer : public ASDCP::h__Writer {
 public:
  PictureDescriptor m_PDesc;

  Result_t OpenWrite(const char* filename, ui32_t header_size) {
    Result_t r = OpenMXFWrite(filename, header_size);
    if (r.Success()) {
      m_EssenceDescriptor = new MXF::RGBAEssenceDescriptor;
      m_EssenceDescriptor->InstanceUID.GenRandomValue();
      m_EssenceSubDescriptor = new MXF::JPEG2000PictureSubDescriptor;
    }
    return r;
  }

  Result_t SetSourceStream(const PictureDescriptor& desc) {
    if (m_State != ST_INIT)
      return RESULT_STATE;
    if (desc.EditRate.Numerator <= 0 || desc.EditRate.Denominator <= 0)
      return RESULT_PARAM;
    ui32_t tcRate = TimecodeRateFor(desc.EditRate);
    m_SamplesPerEditUnit = SamplesPerEditUnitFor(desc.SampleRate, desc.EditRate);
    m_FrameLayout = desc.FrameLayout;
    m_PDesc = desc;
    pdescToMD(desc, *static_cast<MXF::RGBAEssenceDescriptor*>(m_EssenceDescriptor),
              *static_cast<MXF::JPEG2000PictureSubDescriptor*>(m_EssenceSubDescriptor));
    std::memcpy(m_EssenceUL, Dict::ul(MDD_JPEG2000Essence), 16);
    m_EssenceUL[15] = 1;
    Result_t r = WriteMXFHeader(kJp2kPackageLabel, UL(Dict::ul(MDD_JPEG2000Wrapping)), "Picture Track",
                                UL(Dict::ul(MDD_PictureDataDef)), desc.EditRate, tcRate);
    if (r.Success())
      m_State = ST_READY;
    return r;
  }

  Result_t WriteFrame(const JP2K::FrameBuffer& buf, AESEncContext* ctx, HMACContext* hmac) {
    if (m_State == ST_READY)
      m_State = ST_RUNNING;
    if (m_State != ST_RUNNING)
      return RESULT_STATE;
    // The position is taken before the packet is written, since the index entry must point at its
    // start. A failed write returns early and leaves no entry behind.
    ui64_t offset = m_StreamOffset;
    Result_t r = WriteEKLVPacket(buf, m_EssenceUL, ctx, hmac);
    if (r.Failure())
      return r;
    if (offset == 0)
      TakeCodestreamStyle(buf);
    MXF::IndexEntry e;
    e.StreamOffset = offset;
    PushIndexEntryByRule(e);
    return RESULT_OK;
  }

  // The descriptor says what the codestreams are: capabilities and coding
  // style of the first one, where the header keeps its size with them.
  void TakeCodestreamStyle(const JP2K::FrameBuffer& buf) {
    ui16_t rsize = 0;
    JP2K::CodingStyleDefault_t cod;
    if (!codestreamStyle(buf.RoData(), buf.Size(), rsize, cod))
      return;
    auto* sub = static_cast<MXF::JPEG2000PictureSubDescriptor*>(m_EssenceSubDescriptor);
    const ui16_t oldRsize = sub->Rsize;
    const std::vector<byte_t> oldCod = sub->CodingStyleDefault;
    sub->Rsize = rsize;
    sub->CodingStyleDefault = codingStyleBytes(cod);
    // The changed header is built in memory as a trial. It has to end exactly where the body
    // partition starts, because the coding style varies in length and the essence already written
    // cannot move. If it does not fit, both fields go back to their old values.
    ByteString header;
    if (m_HeaderPart.WriteToBuffer(header, ui32_t(m_BodyPartitionPos), Dict::ul(MDD_ClosedCompleteHeader), FillKey())
            .Failure() ||
        Kumu::fpos_t(header.Length()) != m_BodyPartitionPos) {
      sub->Rsize = oldRsize;
      sub->CodingStyleDefault = oldCod;
      return;
    }
    m_PDesc.Rsize = rsize;
    m_PDesc.CodingStyleDefault = cod;
  }

  Result_t Finalize(ui32_t duration) {
    // ST_RUNNING is reached only through WriteFrame, so a file without frames cannot be finalized.
    // The state moves on before the footer is written, so a failed footer cannot be tried again.
    if (m_State != ST_RUNNING)
      return RESULT_STATE;
    m_State = ST_FINAL;
    return WriteMXFFooter(duration);
  }
};

JP2K::MXFWriter::MXFWriter() {}
JP2K::MXFWriter::~MXFWriter() {}

// m_Info is filled before the calls that create the file and write its header. On any failure the
// inner writer is dropped, and later calls return RESULT_INIT.
Result_t JP2K::MXFWriter::OpenWrite(const char* filename, const WriterInfo& info, const PictureDescriptor& desc,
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

Result_t JP2K::MXFWriter::WriteFrame(const FrameBuffer& buf, AESEncContext* ctx, HMACContext* hmac) {
  if (!m_Writer)
    return RESULT_INIT;
  return m_Writer->WriteFrame(buf, ctx, hmac);
}

Result_t JP2K::MXFWriter::Finalize(ui32_t duration) {
  if (!m_Writer)
    return RESULT_INIT;
  return m_Writer->Finalize(duration);
}

//------------------------------------------------------------------ reader

class JP2K::MXFReader::h__Reader : public ASDCP::h__Reader {
 public:
  PictureDescriptor m_PDesc;

  Result_t OpenRead(const char* filename, Kumu::FileSource* source) {
    Result_t r = OpenMXFRead(filename, source);
    if (r.Success()) {
      auto* md = static_cast<MXF::RGBAEssenceDescriptor*>(EssenceDescriptor(MDD_RGBAEssenceDescriptor));
      if (!md) {
        r = RESULT_FORMAT;
      } else {
        MXF::JPEG2000PictureSubDescriptor* sub = nullptr;
        // References from the picture descriptor are tried first, and the last matching one wins.
        // Only if none resolves is the header searched by type. A file with no sub-descriptor can
        // still open.
        for (const MXF::UUID& id : md->SubDescriptors) {
          MXF::InterchangeObject* o = m_HeaderPart.GetMDObjectByID(id);
          if (o && o->Type() == MDD_JPEG2000PictureSubDescriptor)
            sub = static_cast<MXF::JPEG2000PictureSubDescriptor*>(o);
        }
        if (!sub)
          sub = static_cast<MXF::JPEG2000PictureSubDescriptor*>(EssenceDescriptor(MDD_JPEG2000PictureSubDescriptor));
        m_PDesc = PictureDescriptor();
        mdToPDesc(*md, sub, m_PDesc);
        r = InitMXFIndex();
      }
    }
    bool opened = r.Success();
    // The index now supplies the edit rate, so this has to follow InitMXFIndex. A zero numerator
    // leaves the samples per edit unit as they were.
    m_PDesc.EditRate = m_FooterPart.m_EditRate;
    if (m_PDesc.EditRate.Numerator != 0)
      m_SamplesPerEditUnit = SamplesPerEditUnitFor(m_PDesc.SampleRate, m_PDesc.EditRate);
    m_FrameLayout = m_PDesc.FrameLayout;
    // InitInfo requires an identification and a source package and fails without them. Any failure
    // up to here closes the file, which makes the frame and Fill calls return RESULT_INIT.
    if (opened)
      r = InitInfo();
    if (r.Failure())
      Close();
    return r;
  }
};

JP2K::MXFReader::MXFReader() : m_Reader(new h__Reader) {}
JP2K::MXFReader::~MXFReader() {}

Result_t JP2K::MXFReader::OpenRead(const char* filename, Kumu::FileSource* source) const {
  return m_Reader->OpenRead(filename, source);
}

Result_t JP2K::MXFReader::ReadFrame(ui32_t frame_number, FrameBuffer& buf, AESDecContext* ctx,
                                    HMACContext* hmac) const {
  if (!m_Reader->IsOpen())
    return RESULT_INIT;
  // Passing either context is refused with RESULT_CRYPT_CTX, a packet with another key gives
  // RESULT_FORMAT, and one larger than the buffer's capacity gives RESULT_SMALLBUF.
  return m_Reader->ReadEKLVFrame(frame_number, buf, Dict::ul(MDD_JPEG2000Essence), ctx, hmac);
}

Result_t JP2K::MXFReader::LocateFrame(ui32_t frame_number, Kumu::fpos_t& position, ui32_t& length) const {
  return m_Reader->LocateFrame(frame_number, position, length);
}

Result_t JP2K::MXFReader::FillPictureDescriptor(PictureDescriptor& desc) const {
  if (!m_Reader->IsOpen())
    return RESULT_INIT;
  desc = m_Reader->m_PDesc;
  return RESULT_OK;
}

Result_t JP2K::MXFReader::FillWriterInfo(WriterInfo& info) const {
  if (!m_Reader->IsOpen())
    return RESULT_INIT;
  info = m_Reader->m_Info;
  return RESULT_OK;
}

void JP2K::MXFReader::DumpHeaderMetadata(FILE* stream) const {
  if (m_Reader->IsOpen())
    m_Reader->m_HeaderPart.Dump(stream);
}

void JP2K::MXFReader::DumpIndex(FILE* stream) const {
  if (m_Reader->IsOpen())
    m_Reader->m_FooterPart.Dump(stream);
}

void JP2K::PictureDescriptorDump(const PictureDescriptor& d, FILE* stream) {
  // A null stream falls back to stderr. Component sizes, coding style and quantization are not
  // printed.
  FILE* s = stream ? stream : stderr;
  fprintf(s, "       AspectRatio: %d/%d\n", d.AspectRatio.Numerator, d.AspectRatio.Denominator);
  fprintf(s, "          EditRate: %d/%d\n", d.EditRate.Numerator, d.EditRate.Denominator);
  fprintf(s, "       FrameLayout: %u\n", d.FrameLayout);
  fprintf(s, "        SampleRate: %d/%d\n", d.SampleRate.Numerator, d.SampleRate.Denominator);
  fprintf(s, "       StoredWidth: %u\n", d.StoredWidth);
  fprintf(s, "      StoredHeight: %u\n", d.StoredHeight);
  fprintf(s, "             Rsize: %u\n", d.Rsize);
  fprintf(s, "             Xsize: %u\n", d.Xsize);
  fprintf(s, "             Ysize: %u\n", d.Ysize);
  fprintf(s, "             Csize: %u\n", d.Csize);
  fprintf(s, " ContainerDuration: %u\n", d.ContainerDuration);
}

}  // namespace ASDCP
