/*
 * Writes one essence track to an MXF file as header, body partition, footer with index and a
 * closing table of partition offsets. The calls go in order: OpenMXFWrite creates a temporary file
 * beside the target, WriteMXFHeader builds the metadata and an open header, each frame goes
 * through WriteEKLVPacket and PushIndexEntryByRule, and WriteMXFFooter ends the file.
 * m_StreamOffset and m_FramesWritten carry the running totals from the frame calls to the footer.
 * There the header is rewritten with the final durations and the file is renamed to its target
 * name.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "AS_DCP_internal.h"

namespace ASDCP {

// Both numbers must match a row exactly: 24000/1001 gives 24, while an unreduced 48/2 matches
// nothing and falls through to 24.
ui32_t TimecodeRateFor(const Rational& r) {
  struct Row {
    i32_t num, den;
    ui32_t rate;
  };
  static const Row table[] = {{24, 1, 24},    {48, 1, 48},    {24000, 1001, 24}, {48000, 1001, 48},
                              {30000, 1001, 30}, {30, 1, 30}, {60000, 1001, 60}, {60, 1, 60},
                              {25, 1, 25},    {50, 1, 50}};
  for (const Row& row : table)
    if (r.Numerator == row.num && r.Denominator == row.den)
      return row.rate;
  return 24;
}

int SamplesPerEditUnitFor(const Rational& sample_rate, const Rational& edit_rate) {
  // A ratio below 1 or an edit rate of 0 would divide by zero later: one
  // picture per edit unit then.
  if (edit_rate.Numerator <= 0 || sample_rate.Numerator <= 0)
    return 1;
  // Only the numerators are divided, so both rates must share a denominator: 48/1 over 24/1 gives
  // 2, and so does 48000/1001 over 24000/1001.
  int r = sample_rate.Numerator / edit_rate.Numerator;
  return r < 1 ? 1 : r;
}

namespace {
// Generic Container, multiple wrappings
const byte_t kGenericContainerMultiple[16] = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x03,
                                              0x0D, 0x01, 0x03, 0x01, 0x02, 0x7F, 0x01, 0x00};
}  // namespace

// The last of the 16 key bytes is left out, so two keys that differ there alone count as equal.
bool EssenceKeyMatches(const byte_t* a, const byte_t* b) { return std::memcmp(a, b, 15) == 0; }

bool IsFillKey(const byte_t* key) { return UL(key).MatchIgnoreVersion(UL(Dict::ul(MDD_KLVFill))); }

namespace {
void stderrSink(const char* text) { fputs(text, stderr); }
void (*g_LogSink)(const char*) = stderrSink;
}  // namespace

// A null sink puts stderr back, so DefaultLogSink can call g_LogSink without a check. The pointer
// is a plain global with no lock.
void SetLogSink(void (*sink)(const char*)) { g_LogSink = sink ? sink : stderrSink; }

void DefaultLogSink(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  // Longer text is cut to 511 characters; vsnprintf still writes the terminator, so the sink gets
  // a complete C string.
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  g_LogSink(buf);
}

//------------------------------------------------------------------ h__Writer

h__Writer::~h__Writer() {
  // A file that was never finalised is not left behind under either name.
  if (m_File.IsOpen()) {
    m_File.Close();
    if (!m_TempFilename.empty())
      ::unlink(m_TempFilename.c_str());
  }
  // descriptors not yet handed to the header are still ours
  bool handed = false;
  // WriteMXFHeader hands over the descriptor and its sub-descriptor in the same call, so finding
  // the first among the header objects answers for both. Deleting them after that would free them
  // twice.
  for (const auto& o : m_HeaderPart.m_Objects)
    handed = handed || o.get() == m_EssenceDescriptor;
  if (!handed) {
    delete m_EssenceDescriptor;
    delete m_EssenceSubDescriptor;
  }
}

const byte_t* h__Writer::FillKey() const {
  return Dict::ul(m_Info.LabelSetType == LS_MXF_SMPTE ? MDD_KLVFill : MDD_MXFInterop_KLVFill);
}

Result_t h__Writer::OpenMXFWrite(const char* filename, ui32_t header_size) {
  if (!filename)
    return RESULT_PTR;
  if (!*filename)
    return RESULT_NULL_STR;
  if (m_State != ST_BEGIN)
    return RESULT_STATE;
  m_Filename = filename;
  // The temporary file lies in the target's directory because rename cannot move a file across
  // file systems. mkstemp overwrites the six X characters in place, hence the writable vector with
  // its own terminator.
  std::string tmpl = m_Filename + ".XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back(0);
  int fd = ::mkstemp(name.data());
  // The suffix adds seven characters, which can push a legal name over the limit: with a limit of
  // 255, a name of 250 becomes 257. A short fixed stem in the same directory avoids that.
  if (fd < 0 && errno == ENAMETOOLONG) {
    std::string dir = m_Filename.find('/') == std::string::npos ? "." : m_Filename.substr(0, m_Filename.rfind('/'));
    tmpl = dir + "/.mxf-XXXXXX";
    name.assign(tmpl.begin(), tmpl.end());
    name.push_back(0);
    fd = ::mkstemp(name.data());
  }
  if (fd < 0)
    return RESULT_FILEOPEN;
  ::fchmod(fd, 0644);
  ::close(fd);
  m_TempFilename = name.data();
  Result_t r = m_File.OpenWrite(m_TempFilename.c_str());
  if (r.Failure()) {
    ::unlink(m_TempFilename.c_str());
    return r;
  }
  m_HeaderSize = header_size;
  m_State = ST_INIT;
  return RESULT_OK;
}

// Objects refer to each other by InstanceUID, not by pointer, so a UID must exist before anything
// links to it. The descriptor must be set beforehand and bring its own InstanceUID, as none is
// generated for it here; m_EssenceUL must be set too, since the track number is read from it.
Result_t h__Writer::WriteMXFHeader(const std::string& package_label, const UL& wrapping_ul,
                                   const std::string& track_name, const UL& data_definition,
                                   const Rational& edit_rate, ui32_t tc_frame_rate, ui32_t bytes_per_edit_unit) {
  if (!m_EssenceDescriptor)
    return RESULT_INIT;
  m_EditRate = edit_rate;
  bool smpte = m_Info.LabelSetType == LS_MXF_SMPTE;
  UL op(Dict::ul(smpte ? MDD_OPAtom : MDD_MXFInterop_OPAtom));

  MXF::Timestamp now;
  now.SetNow();
  MXF::UMID materialID, fileID;
  MXF::UUID materialNum;
  materialNum.GenRandomValue();
  materialID.MakeUMID(materialNum.m_Value);
  fileID.MakeUMID(m_Info.AssetUUID);

  auto* preface = new MXF::Preface;
  auto* ident = new MXF::Identification;
  auto* storage = new MXF::ContentStorage;
  auto* ecd = new MXF::EssenceContainerData;
  auto* mp = new MXF::MaterialPackage;
  auto* fp = new MXF::SourcePackage;
  for (MXF::InterchangeObject* o : std::initializer_list<MXF::InterchangeObject*>{preface, ident, storage, ecd, mp, fp})
    o->InstanceUID.GenRandomValue();

  m_HeaderPart.m_Objects.clear();
  m_HeaderPart.AddObject(preface);
  m_HeaderPart.AddObject(ident);
  m_HeaderPart.AddObject(storage);
  m_HeaderPart.AddObject(ecd);

  preface->LastModifiedDate = now;
  preface->Identifications.push_back(ident->InstanceUID);
  preface->ContentStorage = storage->InstanceUID;
  preface->OperationalPattern = op;
  // The multiple-wrappings label first, then the wrapping: readers take a
  // lone label under OP-Atom for clip wrapping.
  const std::vector<UL> containers = {UL(kGenericContainerMultiple), wrapping_ul};
  preface->EssenceContainers = containers;

  ident->ThisGenerationUID.GenRandomValue();
  ident->CompanyName = m_Info.CompanyName;
  ident->ProductName = m_Info.ProductName;
  ident->VersionString = m_Info.ProductVersion;
  std::memcpy(ident->ProductUID.m_Value, m_Info.ProductUUID, 16);
  ident->ModificationDate = now;

  storage->Packages.push_back(mp->InstanceUID);
  storage->Packages.push_back(fp->InstanceUID);
  storage->EssenceContainerData.push_back(ecd->InstanceUID);

  ecd->LinkedPackageUID = fileID;
  // These two numbers must match the partitions: 129 in the footer that holds the index, 1 in the
  // body partition that holds the essence.
  ecd->IndexSID = 129;
  ecd->BodySID = 1;

  // Borrowed pointers into the header objects; WriteMXFFooter fills in their durations. Two
  // packages with four components each make eight entries.
  m_DurationUpdateList.clear();
  ui32_t trackNumber = GetU32(m_EssenceUL + 12);
  auto addTracks = [&](MXF::GenericPackage* pkg, bool material) {
    pkg->PackageCreationDate = now;
    pkg->PackageModifiedDate = now;
    m_HeaderPart.AddObject(pkg);
    // timecode track
    auto* tct = new MXF::Track;
    auto* tcs = new MXF::Sequence;
    auto* tcc = new MXF::TimecodeComponent;
    tct->InstanceUID.GenRandomValue();
    tcs->InstanceUID.GenRandomValue();
    tcc->InstanceUID.GenRandomValue();
    tct->TrackID = 1;
    tct->TrackName = "Timecode Track";
    tct->EditRate = edit_rate;
    tct->Sequence = tcs->InstanceUID;
    tcs->DataDefinition = UL(Dict::ul(MDD_TimecodeDataDef));
    tcs->StructuralComponents.push_back(tcc->InstanceUID);
    tcc->DataDefinition = UL(Dict::ul(MDD_TimecodeDataDef));
    tcc->RoundedTimecodeBase = ui16_t(tc_frame_rate);
    pkg->Tracks.push_back(tct->InstanceUID);
    m_HeaderPart.AddObject(tct);
    m_HeaderPart.AddObject(tcs);
    m_HeaderPart.AddObject(tcc);
    m_DurationUpdateList.push_back(tcs);
    m_DurationUpdateList.push_back(tcc);
    // essence track
    auto* et = new MXF::Track;
    auto* es = new MXF::Sequence;
    auto* clip = new MXF::SourceClip;
    et->InstanceUID.GenRandomValue();
    es->InstanceUID.GenRandomValue();
    clip->InstanceUID.GenRandomValue();
    et->TrackID = 2;
    et->TrackNumber = material ? 0 : trackNumber;
    et->TrackName = track_name;
    et->EditRate = edit_rate;
    et->Sequence = es->InstanceUID;
    es->DataDefinition = data_definition;
    es->StructuralComponents.push_back(clip->InstanceUID);
    clip->DataDefinition = data_definition;
    // The material clip plays track 2 of the file package. The file package's own clip gets no
    // source here, since the essence lies in this very file.
    if (material) {
      clip->SourcePackageID = fileID;
      clip->SourceTrackID = 2;
    }
    pkg->Tracks.push_back(et->InstanceUID);
    m_HeaderPart.AddObject(et);
    m_HeaderPart.AddObject(es);
    m_HeaderPart.AddObject(clip);
    m_DurationUpdateList.push_back(es);
    m_DurationUpdateList.push_back(clip);
  };
  mp->PackageUID = materialID;
  addTracks(mp, true);
  fp->PackageUID = fileID;
  fp->Name = package_label;
  fp->Descriptor = m_EssenceDescriptor->InstanceUID;
  addTracks(fp, false);

  m_EssenceDescriptor->EssenceContainer = wrapping_ul;
  if (m_EssenceDescriptor->LinkedTrackID == 0)
    m_EssenceDescriptor->LinkedTrackID = 2;
  m_HeaderPart.AddObject(m_EssenceDescriptor);
  if (m_EssenceSubDescriptor) {
    m_EssenceSubDescriptor->InstanceUID.GenRandomValue();
    m_EssenceDescriptor->SubDescriptors.push_back(m_EssenceSubDescriptor->InstanceUID);
    m_HeaderPart.AddObject(m_EssenceSubDescriptor);
  }

  MXF::Partition& part = m_HeaderPart.m_Partition;
  part.OperationalPattern = op;
  part.EssenceContainers = containers;
  part.BodySID = 0;
  part.IndexSID = 0;

  m_FooterPart.m_EditRate = edit_rate;
  if (bytes_per_edit_unit)
    m_FooterPart.SetIndexParamsCBR(bytes_per_edit_unit);

  ByteString out;
  // Durations and the footer offset are not known yet, so the header goes out as open and
  // incomplete.
  Result_t r = m_HeaderPart.WriteToBuffer(out, m_HeaderSize, Dict::ul(MDD_OpenIncompleteHeader), FillKey());
  if (r.Failure())
    return r;
  // The essence goes into a body partition of its own, after the header.
  m_BodyPart = part;
  // The header's full length is kept because WriteMXFFooter must fill exactly this many bytes
  // again.
  m_BodyPartitionPos = Kumu::fpos_t(out.Length());
  m_BodyPart.ThisPartition = ui64_t(m_BodyPartitionPos);
  m_BodyPart.HeaderByteCount = 0;
  m_BodyPart.BodySID = 1;
  m_BodyPart.WriteToBuffer(out, Dict::ul(MDD_ClosedCompleteBodyPartition));
  m_EssenceStart = Kumu::fpos_t(out.Length());
  return m_File.Write(out.RoData(), ui32_t(out.Length()));
}

Result_t h__Writer::WriteEKLVPacket(const FrameBuffer& buf, const byte_t* essence_ul, AESEncContext* ctx,
                                    HMACContext* hmac) {
  if (ctx || hmac)
    return RESULT_CRYPT_CTX;  // encryption is not offered
  if (!buf.RoData() || buf.Size() == 0)
    return RESULT_EMPTY_FB;
  byte_t kl[SMPTE_KL_LENGTH];
  std::memcpy(kl, essence_ul, 16);
  if (!write_BER(kl + 16, buf.Size()))
    return RESULT_PARAM;  // a frame of 16 MiB or more does not fit a 4-byte length
  Result_t r = m_File.Write2(kl, SMPTE_KL_LENGTH, buf.RoData(), buf.Size());
  if (r.Failure()) {
    // drop a partly written packet so that later packets sit where the index says
    m_File.Truncate(m_EssenceStart + Kumu::fpos_t(m_StreamOffset));
    return r;
  }
  if (m_StreamOffset > 0 && buf.Size() != m_LastPacketSize)
    m_ConstantSize = false;
  m_LastPacketSize = buf.Size();
  // A 1000-byte frame with its 16-byte key and 4-byte length moves the offset by 1020.
  m_StreamOffset += SMPTE_KL_LENGTH + buf.Size();
  return RESULT_OK;
}

// With two pictures per edit unit, layout 1 indexes pictures 0 and 1 of each group of four, and
// other layouts index the even ones. Four pictures thus give two index entries and raise
// m_FramesWritten by two either way.
void h__Writer::PushIndexEntryByRule(const MXF::IndexEntry& entry) {
  bool push;
  if (m_SamplesPerEditUnit != 2)
    push = true;
  else if (m_FrameLayout == 1)
    push = (m_PictureCount % 4) < 2;
  else
    push = (m_PictureCount % 2) == 0;
  if (push)
    m_FooterPart.PushIndexEntry(entry);
  // with two pictures per edit unit only the picture that is not indexed
  // completes an edit unit
  if (m_SamplesPerEditUnit != 2 || !push)
    ++m_FramesWritten;
  ++m_PictureCount;
}

Result_t h__Writer::WriteMXFFooter(ui32_t duration) {
  // A nonzero duration overrides the counted frames, except when no frame was written: the count
  // then stays 0.
  if (duration != 0 && m_FramesWritten != 0)
    m_FramesWritten = duration;
  for (MXF::StructuralComponent* c : m_DurationUpdateList)
    c->Duration = m_FramesWritten;
  if (m_EssenceDescriptor)
    m_EssenceDescriptor->ContainerDuration = m_FramesWritten;

  ui64_t footerPos = ui64_t(m_EssenceStart) + m_StreamOffset;
  MXF::Primer indexPrimer;
  ByteString segments;
  m_FooterPart.WriteSegments(segments, &indexPrimer, m_FramesWritten);

  MXF::Partition footer = m_HeaderPart.m_Partition;
  footer.ThisPartition = footerPos;
  footer.PreviousPartition = ui64_t(m_BodyPartitionPos);
  footer.FooterPartition = footerPos;
  footer.HeaderByteCount = 0;
  footer.IndexByteCount = segments.Length();
  footer.IndexSID = 129;
  footer.BodyOffset = 0;
  footer.BodySID = 0;

  ByteString out;
  footer.WriteToBuffer(out, Dict::ul(MDD_ClosedCompleteFooter));
  out.Append(segments.RoData(), segments.Length());
  MXF::RIP rip;
  // Pairs of stream ID and partition offset in file order: header without essence, body with
  // BodySID 1, footer without essence.
  rip.PairArray.push_back({0, 0});
  rip.PairArray.push_back({1, ui64_t(m_BodyPartitionPos)});
  rip.PairArray.push_back({0, footerPos});
  rip.WriteToBuffer(out);
  Result_t r = m_File.Write(out.RoData(), ui32_t(out.Length()));
  if (r.Failure())
    return r;

  // The rewritten header has the same size: only fixed-width values change.
  m_HeaderPart.m_Partition.FooterPartition = footerPos;
  m_BodyPart.FooterPartition = footerPos;
  ByteString header;
  r = m_HeaderPart.WriteToBuffer(header, ui32_t(m_BodyPartitionPos), Dict::ul(MDD_ClosedCompleteHeader), FillKey());
  if (r.Failure())
    return r;
  m_BodyPart.WriteToBuffer(header, Dict::ul(MDD_ClosedCompleteBodyPartition));
  // A different length would overwrite the start of the essence or leave a gap, so the old header
  // is left alone then.
  if (Kumu::fpos_t(header.Length()) != m_EssenceStart)
    return RESULT_FAIL;
  r = m_File.Seek(0);
  if (r.Success())
    r = m_File.Write(header.RoData(), ui32_t(header.Length()));
  // Closed even after a failed write, and the first error is the one reported. The rename comes
  // after the close, so the target name appears only once everything is written.
  Result_t c = m_File.Close();
  if (r.Success())
    r = c;
  if (r.Success() && ::rename(m_TempFilename.c_str(), m_Filename.c_str()) != 0)
    r = RESULT_WRITEFAIL;
  // The destructor no longer sees an open file at this point, so a failed temporary file has to be
  // removed here.
  if (r.Failure())
    ::unlink(m_TempFilename.c_str());
  return r;
}

}  // namespace ASDCP
