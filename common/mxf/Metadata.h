// Header metadata sets of an OP-Atom file and the set factory.
#pragma once

#include <memory>

#include "MXFTypes.h"

namespace ASDCP {
namespace MXF {

// Models the header metadata of an MXF file as one class per set, with each object holding the
// decoded properties of its set as plain members. Sets point to one another by UUID or UMID
// instead of by pointer, so following a link means looking up the object that carries that
// identifier. For reading, CreateObject picks the class from the set key, InitFromBuffer takes the
// set's value bytes, and InitFromTLVSet picks out the properties. Writing mirrors this through
// WriteToTLVSet and WriteToBuffer, the latter producing the whole packet.
class InterchangeObject {
 protected:
  // Stays MDD_Max in a plain InterchangeObject; the constructors of the concrete sets overwrite
  // it.
  MDD_t m_Type = MDD_Max;

 public:
  UL m_Key;  // set key as found in the file or as written
  // Identity of this set within the file; the UUID references in other sets name this value.
  UUID InstanceUID;
  UUID GenerationUID;

  InterchangeObject() {}
  // Virtual because CreateObject hands out derived objects through a base pointer, and deleting
  // one that way must run the derived destructor.
  virtual ~InterchangeObject() {}
  virtual Result_t InitFromTLVSet(TLVReader& tlv);
  virtual Result_t WriteToTLVSet(TLVWriter& tlv);
  // value of one local set (without key and length)
  virtual Result_t InitFromBuffer(const byte_t* p, ui32_t len, const Primer* primer);
  // whole KLV packet
  virtual Result_t WriteToBuffer(ByteString& out, Primer* primer);
  virtual bool IsA(const byte_t* key) const;
  // Intermediate bases such as GenericPackage do not override this, so only classes that supply
  // their own version report a specific name.
  virtual const char* ObjectName() const { return "InterchangeObject"; }
  virtual void Dump(FILE* stream = nullptr);
  MDD_t Type() const { return m_Type; }
};

// A new object for the set key: the registered class, else a plain
// InterchangeObject. nullptr for a null key.
InterchangeObject* CreateObject(const byte_t* set_key);

// Must be used in a public section, and every class using it needs definitions for both TLV
// methods. Base constructors run first and set their own type and key, then the derived one
// replaces them: a Track ends with MDD_Track, the key looked up for it, and the name "Track".
#define MXF_SET_CLASS(name, base, mdd)                                   \
  name() { m_Type = mdd; m_Key = UL(Dict::ul(mdd)); }                    \
  const char* ObjectName() const override { return #name; }              \
  Result_t InitFromTLVSet(TLVReader& tlv) override;                      \
  Result_t WriteToTLVSet(TLVWriter& tlv) override;

// Root of the metadata graph: packages are reached from here through ContentStorage.
class Preface : public InterchangeObject {
 public:
  MXF_SET_CLASS(Preface, InterchangeObject, MDD_Preface)
  Timestamp LastModifiedDate;
  ui16_t Version = 0x0102;
  std::vector<UUID> Identifications;
  UUID ContentStorage;
  UL OperationalPattern;
  std::vector<UL> EssenceContainers;
  std::vector<UL> DMSchemes;
};

class Identification : public InterchangeObject {
 public:
  MXF_SET_CLASS(Identification, InterchangeObject, MDD_Identification)
  UUID ThisGenerationUID;
  std::string CompanyName;
  std::string ProductName;
  std::string VersionString;
  UUID ProductUID;
  Timestamp ModificationDate;
  std::string Platform;
};

class ContentStorage : public InterchangeObject {
 public:
  MXF_SET_CLASS(ContentStorage, InterchangeObject, MDD_ContentStorage)
  std::vector<UUID> Packages;
  std::vector<UUID> EssenceContainerData;
};

// Ties a package, named by its UMID and not by its InstanceUID, to the stream numbers of its
// essence and index.
class EssenceContainerData : public InterchangeObject {
 public:
  MXF_SET_CLASS(EssenceContainerData, InterchangeObject, MDD_EssenceContainerData)
  UMID LinkedPackageUID;
  ui32_t IndexSID = 0;
  ui32_t BodySID = 0;
};

// Common part of the material and source packages. PackageUID is the value that LinkedPackageUID
// and SourcePackageID refer to. It sets no type or key of its own, leaving that to the derived
// classes.
class GenericPackage : public InterchangeObject {
 public:
  UMID PackageUID;
  std::string Name;
  Timestamp PackageCreationDate;
  Timestamp PackageModifiedDate;
  std::vector<UUID> Tracks;
  Result_t InitFromTLVSet(TLVReader& tlv) override;
  Result_t WriteToTLVSet(TLVWriter& tlv) override;
};

class MaterialPackage : public GenericPackage {
 public:
  MXF_SET_CLASS(MaterialPackage, GenericPackage, MDD_MaterialPackage)
};

class SourcePackage : public GenericPackage {
 public:
  MXF_SET_CLASS(SourcePackage, GenericPackage, MDD_SourcePackage)
  UUID Descriptor;
};

class GenericTrack : public InterchangeObject {
 public:
  // Matched by SourceClip::SourceTrackID and FileDescriptor::LinkedTrackID, so renumbering a track
  // means updating those as well.
  ui32_t TrackID = 0;
  ui32_t TrackNumber = 0;
  std::string TrackName;
  UUID Sequence;
  Result_t InitFromTLVSet(TLVReader& tlv) override;
  Result_t WriteToTLVSet(TLVWriter& tlv) override;
};

class StaticTrack : public GenericTrack {
 public:
  MXF_SET_CLASS(StaticTrack, GenericTrack, MDD_StaticTrack)
};

// Adds a time base to the track. Positions and durations in the components below it count units of
// EditRate.
class Track : public GenericTrack {
 public:
  MXF_SET_CLASS(Track, GenericTrack, MDD_Track)
  Rational EditRate;
  ui64_t Origin = 0;
};

class StructuralComponent : public InterchangeObject {
 public:
  UL DataDefinition;
  // Counted in edit units of the owning track: 240 at an edit rate of 24/1 is 10 seconds.
  ui64_t Duration = 0;
  Result_t InitFromTLVSet(TLVReader& tlv) override;
  Result_t WriteToTLVSet(TLVWriter& tlv) override;
};

class Sequence : public StructuralComponent {
 public:
  MXF_SET_CLASS(Sequence, StructuralComponent, MDD_Sequence)
  std::vector<UUID> StructuralComponents;
};

// Points from one package into another by package UMID and track number, starting StartPosition
// edit units in.
class SourceClip : public StructuralComponent {
 public:
  MXF_SET_CLASS(SourceClip, StructuralComponent, MDD_SourceClip)
  ui64_t StartPosition = 0;
  UMID SourcePackageID;
  ui32_t SourceTrackID = 0;
};

class TimecodeComponent : public StructuralComponent {
 public:
  MXF_SET_CLASS(TimecodeComponent, StructuralComponent, MDD_TimecodeComponent)
  ui16_t RoundedTimecodeBase = 0;
  // A frame count, not packed digits: with a rounded base of 24 and no drop frame, 01:00:00:00 is
  // 3600 * 24 = 86400.
  ui64_t StartTimecode = 0;
  ui8_t DropFrame = 0;
};

// Derives directly from InterchangeObject, so it has no Duration or DataDefinition and cannot be
// handled as a StructuralComponent.
class DMSegment : public InterchangeObject {
 public:
  MXF_SET_CLASS(DMSegment, InterchangeObject, MDD_DMSegment)
};

class GenericDescriptor : public InterchangeObject {
 public:
  // References to additional sets that extend this descriptor, such as a
  // JPEG2000PictureSubDescriptor.
  std::vector<UUID> SubDescriptors;
  Result_t InitFromTLVSet(TLVReader& tlv) override;
  Result_t WriteToTLVSet(TLVWriter& tlv) override;
};

class FileDescriptor : public GenericDescriptor {
 public:
  MXF_SET_CLASS(FileDescriptor, GenericDescriptor, MDD_FileDescriptor)
  ui32_t LinkedTrackID = 0;
  Rational SampleRate;
  ui64_t ContainerDuration = 0;
  UL EssenceContainer;
};

class GenericPictureEssenceDescriptor : public FileDescriptor {
 public:
  MXF_SET_CLASS(GenericPictureEssenceDescriptor, FileDescriptor, MDD_GenericPictureEssenceDescriptor)
  ui8_t FrameLayout = 0;
  ui32_t StoredWidth = 0;
  ui32_t StoredHeight = 0;
  Rational AspectRatio;
  std::vector<i32_t> VideoLineMap;
  UL PictureEssenceCoding;
};

class RGBAEssenceDescriptor : public GenericPictureEssenceDescriptor {
 public:
  MXF_SET_CLASS(RGBAEssenceDescriptor, GenericPictureEssenceDescriptor, MDD_RGBAEssenceDescriptor)
  ui32_t ComponentMaxRef = 0;
  ui32_t ComponentMinRef = 0;
};

class CDCIEssenceDescriptor : public GenericPictureEssenceDescriptor {
 public:
  MXF_SET_CLASS(CDCIEssenceDescriptor, GenericPictureEssenceDescriptor, MDD_CDCIEssenceDescriptor)
  ui32_t ComponentDepth = 0;
  // Ratio of luma to chroma samples along a line; with VerticalSubsampling, 2 and 1 mean 4:2:2,
  // while 2 and 2 mean 4:2:0.
  ui32_t HorizontalSubsampling = 0;
  ui32_t VerticalSubsampling = 0;
  ui8_t ColorSiting = 0;
};

class MPEG2VideoDescriptor : public CDCIEssenceDescriptor {
 public:
  MXF_SET_CLASS(MPEG2VideoDescriptor, CDCIEssenceDescriptor, MDD_MPEG2VideoDescriptor)
  ui8_t CodedContentType = 0;
  ui8_t LowDelay = 0;
  ui32_t BitRate = 0;
  ui8_t ProfileAndLevel = 0;
};

// H.264 picture descriptor. Its set key and property labels are those of
// the MPEG-2 video descriptor, so a header read back holds an
// MPEG2VideoDescriptor object in its place; only our writer makes this one.
class AVCVideoDescriptor : public CDCIEssenceDescriptor {
 public:
  // Since the key is shared with the MPEG-2 descriptor, m_Type and the C++ class tell the two
  // apart, not m_Key. Neither class derives from the other, so a cast to MPEG2VideoDescriptor
  // fails on this object.
  AVCVideoDescriptor() { m_Type = MDD_AVCVideoDescriptor; m_Key = UL(Dict::ul(MDD_AVCVideoDescriptor)); }
  ui8_t CodedContentType = 0;
  ui8_t LowDelay = 0;
  ui32_t BitRate = 0;
  ui8_t ProfileAndLevel = 0;
  Result_t InitFromBuffer(const byte_t* p, ui32_t len, const Primer* primer) override;
  Result_t WriteToTLVSet(TLVWriter& tlv) override;
  Result_t InitFromTLVSet(TLVReader& tlv) override;
  Result_t WriteToBuffer(ByteString& out, Primer* primer) override;
  void Dump(FILE* stream = nullptr) override;
  const char* ObjectName() const override { return "AVCVideoDescriptor"; }
};

// VC-1 picture descriptor. ProfileAndLevel only chooses the coding label
// when writing and is not part of the set.
class VC1VideoDescriptor : public CDCIEssenceDescriptor {
 public:
  VC1VideoDescriptor() { m_Type = MDD_VC1VideoDescriptor; m_Key = UL(Dict::ul(MDD_VC1VideoDescriptor)); }
  ui8_t CodedContentType = 0;
  ui32_t BitRate = 0;
  // Set it before writing; it cannot be recovered from a set that was read back.
  ui8_t ProfileAndLevel = 0;
  Result_t InitFromBuffer(const byte_t* p, ui32_t len, const Primer* primer) override;
  Result_t WriteToTLVSet(TLVWriter& tlv) override;
  Result_t InitFromTLVSet(TLVReader& tlv) override;
  Result_t WriteToBuffer(ByteString& out, Primer* primer) override;
  void Dump(FILE* stream = nullptr) override;
  const char* ObjectName() const override { return "VC1VideoDescriptor"; }
};

class JPEG2000PictureSubDescriptor : public InterchangeObject {
 public:
  MXF_SET_CLASS(JPEG2000PictureSubDescriptor, InterchangeObject, MDD_JPEG2000PictureSubDescriptor)
  ui16_t Rsize = 0;
  ui32_t Xsize = 0, Ysize = 0, XOsize = 0, YOsize = 0, XTsize = 0, YTsize = 0, XTOsize = 0, YTOsize = 0;
  ui16_t Csize = 0;
  // Three components take 3 * 3 = 9 bytes of sizes.
  std::vector<byte_t> PictureComponentSizing;  // batch of 3-byte component sizes
  std::vector<byte_t> CodingStyleDefault;
  std::vector<byte_t> QuantizationDefault;
};

class GenericSoundEssenceDescriptor : public FileDescriptor {
 public:
  MXF_SET_CLASS(GenericSoundEssenceDescriptor, FileDescriptor, MDD_GenericSoundEssenceDescriptor)
  Rational AudioSamplingRate;
  ui8_t Locked = 0;
  ui8_t AudioRefLevel = 0;
  ui32_t ChannelCount = 0;
  ui32_t QuantizationBits = 0;
  ui8_t DialNorm = 0;
};

class WaveAudioDescriptor : public GenericSoundEssenceDescriptor {
 public:
  MXF_SET_CLASS(WaveAudioDescriptor, GenericSoundEssenceDescriptor, MDD_WaveAudioDescriptor)
  ui16_t BlockAlign = 0;
  ui8_t SequenceOffset = 0;
  // Bytes per second, not bits: six 24-bit channels give a BlockAlign of 6 * 3 = 18, and at 48000
  // Hz this is 864000.
  ui32_t AvgBps = 0;
};

class CryptographicFramework : public InterchangeObject {
 public:
  MXF_SET_CLASS(CryptographicFramework, InterchangeObject, MDD_CryptographicFramework)
};

class CryptographicContext : public InterchangeObject {
 public:
  MXF_SET_CLASS(CryptographicContext, InterchangeObject, MDD_CryptographicContext)
};

class IndexTableSegment : public InterchangeObject {
 public:
  // The fields add up to 11 bytes, but alignment normally pads the struct, so entries have to be
  // coded field by field and not copied as a block.
  struct IndexEntry {
    i8_t TemporalOffset = 0;
    // Signed distance in edit units to the key frame needed for decoding; -2 means two units
    // earlier.
    i8_t KeyFrameOffset = 0;
    ui8_t Flags = 0;
    ui64_t StreamOffset = 0;
  };
  MXF_SET_CLASS(IndexTableSegment, InterchangeObject, MDD_IndexTableSegment)
  Rational IndexEditRate;
  // First edit unit covered by this segment. With a start of 100 and a duration of 50 it covers
  // 100 to 149, and unit 120 is entry 20 when there is one entry per unit.
  ui64_t IndexStartPosition = 0;
  ui64_t IndexDuration = 0;
  // Nonzero when all edit units have the same size, so an offset is a product and needs no entry:
  // unit 10 at 6000 bytes starts 60000 bytes in.
  ui32_t EditUnitByteCount = 0;
  ui32_t IndexSID = 0;
  ui32_t BodySID = 0;
  ui8_t SliceCount = 0;
  ui8_t PosTableCount = 0;
  std::vector<IndexEntry> IndexEntryArray;
};

#undef MXF_SET_CLASS

}  // namespace MXF
}  // namespace ASDCP
