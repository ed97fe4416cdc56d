/*
 * Turns MXF header metadata sets and index table segments into objects and back. CreateObject
 * picks a class from the set key; InitFromBuffer then splits the value with a TLVReader and calls
 * InitFromTLVSet, where a derived class reads its parent's properties before its own.
 * WriteToBuffer takes the same path through WriteToTLVSet and wraps the result as one KLV packet.
 * Sets refer to one another by UUID, and those links are only stored here, not followed. The
 * Primer passed for writing collects tags as sets are coded, so it must be serialised after the
 * last of them.
 */
#include "Metadata.h"

#include <functional>
#include <map>

namespace ASDCP {
namespace MXF {

// Leaves the calling method on a failure code only. RESULT_FALSE, which the reader returns for an
// absent property, is a success code in Kumu, so loading goes on and the field keeps its earlier
// value. Testing for RESULT_OK instead would reject each set that omits an optional property.
#define TRY(expr)            \
  do {                       \
    Result_t r_ = (expr);    \
    if (r_.Failure())        \
      return r_;             \
  } while (0)

//------------------------------------------------------------------ InterchangeObject

Result_t InterchangeObject::InitFromTLVSet(TLVReader& tlv) {
  // Every set class reaches this method through its chain of parents, so these two properties are
  // handled for all of them here.
  TRY(tlv.ReadUUID(MDD_InstanceUID, &InstanceUID));
  TRY(tlv.ReadUUID(MDD_GenerationUID, &GenerationUID));
  return RESULT_OK;
}

Result_t InterchangeObject::WriteToTLVSet(TLVWriter& tlv) {
  TRY(tlv.WriteUUID(MDD_InstanceUID, InstanceUID));
  // An unset GenerationUID is left out rather than written as zeros; a new object that reads the
  // set back simply keeps its default.
  if (GenerationUID.HasValue())
    TRY(tlv.WriteUUID(MDD_GenerationUID, GenerationUID));
  return RESULT_OK;
}

// Splits the value into properties, then hands over to the InitFromTLVSet of the object's own
// class. The reader points into p, which need only last for this call if the fields copy what they
// take, as the Read methods here do.
Result_t InterchangeObject::InitFromBuffer(const byte_t* p, ui32_t len, const Primer* primer) {
  TLVReader tlv(p, len, primer);
  // Checked before any field is touched, so a set with broken tag and length framing leaves the
  // object unchanged. A property of the wrong size is found later, when the fields read before it
  // are already replaced.
  if (!tlv.Valid())
    return RESULT_KLV_CODING;
  return InitFromTLVSet(tlv);
}

// Codes the properties into a buffer of their own, because the packet length precedes the value.
// If one property fails, nothing is appended to out, though the primer may already have gained
// tags. The primer must not be null, since TLVWriter uses it for every property.
Result_t InterchangeObject::WriteToBuffer(ByteString& out, Primer* primer) {
  ByteString v;
  TLVWriter tlv(v, primer);
  TRY(WriteToTLVSet(tlv));
  // A class with a dictionary type is written under the dictionary's key, whatever key it was read
  // with. Other objects go out under m_Key, which CreateObject fills in.
  const byte_t* key = m_Type < MDD_Max ? Dict::ul(m_Type) : m_Key.Value();
  AppendKLV(out, key, v.RoData(), ui32_t(v.Length()));
  return RESULT_OK;
}

// Compares all 16 bytes, version byte included, with the stored key and not with m_Type. A null
// key matches nothing.
bool InterchangeObject::IsA(const byte_t* key) const {
  return key && std::memcmp(m_Key.Value(), key, 16) == 0;
}

// A null stream means stderr. Derived Dump methods call this chain first and add their own fields
// below.
void InterchangeObject::Dump(FILE* stream) {
  FILE* s = stream ? stream : stderr;
  fprintf(s, "%s\n  InstanceUID = ", ObjectName());
  for (byte_t b : InstanceUID.m_Value)
    fprintf(s, "%02x", b);
  fprintf(s, "\n");
}

//------------------------------------------------------------------ sets

Result_t Preface::InitFromTLVSet(TLVReader& tlv) {
  // The parent goes first throughout these classes. Reading does not depend on that order, since
  // TLVReader finds properties by tag, but it fixes the order in which the matching writers emit
  // them.
  TRY(InterchangeObject::InitFromTLVSet(tlv));
  TRY(tlv.ReadTimestamp(MDD_Preface_LastModifiedDate, &LastModifiedDate));
  TRY(tlv.ReadUi16(MDD_Preface_Version, &Version));
  // The batch holds the InstanceUIDs of Identification sets, not the sets themselves;
  // ContentStorage below is a single link of the same kind.
  TRY(tlv.ReadUUIDBatch(MDD_Preface_Identifications, &Identifications));
  TRY(tlv.ReadUUID(MDD_Preface_ContentStorage, &ContentStorage));
  TRY(tlv.ReadUL(MDD_Preface_OperationalPattern, &OperationalPattern));
  TRY(tlv.ReadULBatch(MDD_Preface_EssenceContainers, &EssenceContainers));
  TRY(tlv.ReadULBatch(MDD_Preface_DMSchemes, &DMSchemes));
  return RESULT_OK;
}
// Preface has no optional properties of its own: empty batches are written too, as a count of 0
// and an element size of 16, eight bytes in all.
Result_t Preface::WriteToTLVSet(TLVWriter& tlv) {
  TRY(InterchangeObject::WriteToTLVSet(tlv));
  TRY(tlv.WriteTimestamp(MDD_Preface_LastModifiedDate, LastModifiedDate));
  TRY(tlv.WriteUi16(MDD_Preface_Version, Version));
  TRY(tlv.WriteUUIDBatch(MDD_Preface_Identifications, Identifications));
  TRY(tlv.WriteUUID(MDD_Preface_ContentStorage, ContentStorage));
  TRY(tlv.WriteUL(MDD_Preface_OperationalPattern, OperationalPattern));
  TRY(tlv.WriteULBatch(MDD_Preface_EssenceContainers, EssenceContainers));
  TRY(tlv.WriteULBatch(MDD_Preface_DMSchemes, DMSchemes));
  return RESULT_OK;
}

// The strings are stored as UTF-16BE and held in the object as UTF-8; TLVReader and TLVWriter
// convert them. ThisGenerationUID is the value that the GenerationUID of other sets refers to.
Result_t Identification::InitFromTLVSet(TLVReader& tlv) {
  TRY(InterchangeObject::InitFromTLVSet(tlv));
  TRY(tlv.ReadUUID(MDD_Identification_ThisGenerationUID, &ThisGenerationUID));
  TRY(tlv.ReadString(MDD_Identification_CompanyName, &CompanyName));
  TRY(tlv.ReadString(MDD_Identification_ProductName, &ProductName));
  TRY(tlv.ReadString(MDD_Identification_VersionString, &VersionString));
  TRY(tlv.ReadUUID(MDD_Identification_ProductUID, &ProductUID));
  TRY(tlv.ReadTimestamp(MDD_Identification_ModificationDate, &ModificationDate));
  TRY(tlv.ReadString(MDD_Identification_Platform, &Platform));
  return RESULT_OK;
}
Result_t Identification::WriteToTLVSet(TLVWriter& tlv) {
  TRY(InterchangeObject::WriteToTLVSet(tlv));
  TRY(tlv.WriteUUID(MDD_Identification_ThisGenerationUID, ThisGenerationUID));
  TRY(tlv.WriteString(MDD_Identification_CompanyName, CompanyName));
  TRY(tlv.WriteString(MDD_Identification_ProductName, ProductName));
  TRY(tlv.WriteString(MDD_Identification_VersionString, VersionString));
  TRY(tlv.WriteUUID(MDD_Identification_ProductUID, ProductUID));
  TRY(tlv.WriteTimestamp(MDD_Identification_ModificationDate, ModificationDate));
  // Platform is the one property here that is left out when empty; the other strings are written
  // even with zero length.
  if (!Platform.empty())
    TRY(tlv.WriteString(MDD_Identification_Platform, Platform));
  return RESULT_OK;
}

// Both batches are links to sets stored elsewhere in the header. Adding a package therefore takes
// two steps: the object itself, and its InstanceUID in Packages.
Result_t ContentStorage::InitFromTLVSet(TLVReader& tlv) {
  TRY(InterchangeObject::InitFromTLVSet(tlv));
  TRY(tlv.ReadUUIDBatch(MDD_ContentStorage_Packages, &Packages));
  TRY(tlv.ReadUUIDBatch(MDD_ContentStorage_EssenceContainerData, &EssenceContainerData));
  return RESULT_OK;
}
Result_t ContentStorage::WriteToTLVSet(TLVWriter& tlv) {
  TRY(InterchangeObject::WriteToTLVSet(tlv));
  TRY(tlv.WriteUUIDBatch(MDD_ContentStorage_Packages, Packages));
  TRY(tlv.WriteUUIDBatch(MDD_ContentStorage_EssenceContainerData, EssenceContainerData));
  return RESULT_OK;
}

// Ties a package, named by its UMID, to the stream numbers of its essence and index. The same
// BodySID and IndexSID appear in the partition pack and the index segments, so a change has to be
// made in all of them.
Result_t EssenceContainerData::InitFromTLVSet(TLVReader& tlv) {
  TRY(InterchangeObject::InitFromTLVSet(tlv));
  TRY(tlv.ReadUMID(MDD_EssenceContainerData_LinkedPackageUID, &LinkedPackageUID));
  TRY(tlv.ReadUi32(MDD_EssenceContainerData_IndexSID, &IndexSID));
  TRY(tlv.ReadUi32(MDD_EssenceContainerData_BodySID, &BodySID));
  return RESULT_OK;
}
Result_t EssenceContainerData::WriteToTLVSet(TLVWriter& tlv) {
  TRY(InterchangeObject::WriteToTLVSet(tlv));
  TRY(tlv.WriteUMID(MDD_EssenceContainerData_LinkedPackageUID, LinkedPackageUID));
  TRY(tlv.WriteUi32(MDD_EssenceContainerData_IndexSID, IndexSID));
  TRY(tlv.WriteUi32(MDD_EssenceContainerData_BodySID, BodySID));
  return RESULT_OK;
}

// Shared by material and source packages. PackageUID is the lasting 32-byte identity used by
// source clips, whereas InstanceUID only serves links inside this header.
Result_t GenericPackage::InitFromTLVSet(TLVReader& tlv) {
  TRY(InterchangeObject::InitFromTLVSet(tlv));
  TRY(tlv.ReadUMID(MDD_GenericPackage_PackageUID, &PackageUID));
  TRY(tlv.ReadString(MDD_GenericPackage_Name, &Name));
  TRY(tlv.ReadTimestamp(MDD_GenericPackage_PackageCreationDate, &PackageCreationDate));
  TRY(tlv.ReadTimestamp(MDD_GenericPackage_PackageModifiedDate, &PackageModifiedDate));
  TRY(tlv.ReadUUIDBatch(MDD_GenericPackage_Tracks, &Tracks));
  return RESULT_OK;
}
Result_t GenericPackage::WriteToTLVSet(TLVWriter& tlv) {
  TRY(InterchangeObject::WriteToTLVSet(tlv));
  TRY(tlv.WriteUMID(MDD_GenericPackage_PackageUID, PackageUID));
  // An empty Name is omitted, so after a round trip an empty name and a missing one look the same.
  if (!Name.empty())
    TRY(tlv.WriteString(MDD_GenericPackage_Name, Name));
  TRY(tlv.WriteTimestamp(MDD_GenericPackage_PackageCreationDate, PackageCreationDate));
  TRY(tlv.WriteTimestamp(MDD_GenericPackage_PackageModifiedDate, PackageModifiedDate));
  TRY(tlv.WriteUUIDBatch(MDD_GenericPackage_Tracks, Tracks));
  return RESULT_OK;
}

// Adds no property to GenericPackage; the set key is what tells a material package from a source
// package.
Result_t MaterialPackage::InitFromTLVSet(TLVReader& tlv) { return GenericPackage::InitFromTLVSet(tlv); }
Result_t MaterialPackage::WriteToTLVSet(TLVWriter& tlv) { return GenericPackage::WriteToTLVSet(tlv); }

// Adds the link to the essence descriptor, which is a separate set found by its InstanceUID.
Result_t SourcePackage::InitFromTLVSet(TLVReader& tlv) {
  TRY(GenericPackage::InitFromTLVSet(tlv));
  TRY(tlv.ReadUUID(MDD_SourcePackage_Descriptor, &Descriptor));
  return RESULT_OK;
}
Result_t SourcePackage::WriteToTLVSet(TLVWriter& tlv) {
  TRY(GenericPackage::WriteToTLVSet(tlv));
  // Written even when no descriptor was assigned, in which case the property holds whatever UUID
  // the field has.
  TRY(tlv.WriteUUID(MDD_SourcePackage_Descriptor, Descriptor));
  return RESULT_OK;
}

// Common part of static and timeline tracks. TrackID is what a source clip names as SourceTrackID,
// while Sequence links to the set describing the track's content.
Result_t GenericTrack::InitFromTLVSet(TLVReader& tlv) {
  TRY(InterchangeObject::InitFromTLVSet(tlv));
  TRY(tlv.ReadUi32(MDD_GenericTrack_TrackID, &TrackID));
  TRY(tlv.ReadUi32(MDD_GenericTrack_TrackNumber, &TrackNumber));
  TRY(tlv.ReadString(MDD_GenericTrack_TrackName, &TrackName));
  TRY(tlv.ReadUUID(MDD_GenericTrack_Sequence, &Sequence));
  return RESULT_OK;
}
Result_t GenericTrack::WriteToTLVSet(TLVWriter& tlv) {
  TRY(InterchangeObject::WriteToTLVSet(tlv));
  TRY(tlv.WriteUi32(MDD_GenericTrack_TrackID, TrackID));
  TRY(tlv.WriteUi32(MDD_GenericTrack_TrackNumber, TrackNumber));
  if (!TrackName.empty())
    TRY(tlv.WriteString(MDD_GenericTrack_TrackName, TrackName));
  TRY(tlv.WriteUUID(MDD_GenericTrack_Sequence, Sequence));
  return RESULT_OK;
}

// A static track has no time line, so it carries neither the edit rate nor the origin that Track
// adds.
Result_t StaticTrack::InitFromTLVSet(TLVReader& tlv) { return GenericTrack::InitFromTLVSet(tlv); }
Result_t StaticTrack::WriteToTLVSet(TLVWriter& tlv) { return GenericTrack::WriteToTLVSet(tlv); }

// Origin counts edit units of EditRate, so the two belong together: an Origin of 48 at 24/1 is two
// seconds.
Result_t Track::InitFromTLVSet(TLVReader& tlv) {
  TRY(GenericTrack::InitFromTLVSet(tlv));
  TRY(tlv.ReadRational(MDD_Track_EditRate, &EditRate));
  TRY(tlv.ReadUi64(MDD_Track_Origin, &Origin));
  return RESULT_OK;
}
Result_t Track::WriteToTLVSet(TLVWriter& tlv) {
  TRY(GenericTrack::WriteToTLVSet(tlv));
  TRY(tlv.WriteRational(MDD_Track_EditRate, EditRate));
  TRY(tlv.WriteUi64(MDD_Track_Origin, Origin));
  return RESULT_OK;
}

// Parent of Sequence, SourceClip and TimecodeComponent; a property added or changed here alters
// all three sets. Duration is counted in edit units of the track that holds the component.
Result_t StructuralComponent::InitFromTLVSet(TLVReader& tlv) {
  TRY(InterchangeObject::InitFromTLVSet(tlv));
  TRY(tlv.ReadUL(MDD_StructuralComponent_DataDefinition, &DataDefinition));
  TRY(tlv.ReadUi64(MDD_StructuralComponent_Duration, &Duration));
  return RESULT_OK;
}
Result_t StructuralComponent::WriteToTLVSet(TLVWriter& tlv) {
  TRY(InterchangeObject::WriteToTLVSet(tlv));
  TRY(tlv.WriteUL(MDD_StructuralComponent_DataDefinition, DataDefinition));
  TRY(tlv.WriteUi64(MDD_StructuralComponent_Duration, Duration));
  return RESULT_OK;
}

// The order of StructuralComponents is the order of play. The batch reader and writer keep that
// order and any duplicates, so the vector must not be sorted.
Result_t Sequence::InitFromTLVSet(TLVReader& tlv) {
  TRY(StructuralComponent::InitFromTLVSet(tlv));
  TRY(tlv.ReadUUIDBatch(MDD_Sequence_StructuralComponents, &StructuralComponents));
  return RESULT_OK;
}
Result_t Sequence::WriteToTLVSet(TLVWriter& tlv) {
  TRY(StructuralComponent::WriteToTLVSet(tlv));
  TRY(tlv.WriteUUIDBatch(MDD_Sequence_StructuralComponents, StructuralComponents));
  return RESULT_OK;
}

// Refers to material by package UMID and track number instead of InstanceUID, so the source may
// lie in another file. StartPosition is the offset into that track at which the clip begins.
Result_t SourceClip::InitFromTLVSet(TLVReader& tlv) {
  TRY(StructuralComponent::InitFromTLVSet(tlv));
  TRY(tlv.ReadUi64(MDD_SourceClip_StartPosition, &StartPosition));
  TRY(tlv.ReadUMID(MDD_SourceClip_SourcePackageID, &SourcePackageID));
  TRY(tlv.ReadUi32(MDD_SourceClip_SourceTrackID, &SourceTrackID));
  return RESULT_OK;
}
Result_t SourceClip::WriteToTLVSet(TLVWriter& tlv) {
  TRY(StructuralComponent::WriteToTLVSet(tlv));
  TRY(tlv.WriteUi64(MDD_SourceClip_StartPosition, StartPosition));
  TRY(tlv.WriteUMID(MDD_SourceClip_SourcePackageID, SourcePackageID));
  TRY(tlv.WriteUi32(MDD_SourceClip_SourceTrackID, SourceTrackID));
  return RESULT_OK;
}

// StartTimecode is a frame count, not packed digits: with a RoundedTimecodeBase of 24, the value
// 86400 stands for 01:00:00:00, since 24 * 3600 = 86400.
Result_t TimecodeComponent::InitFromTLVSet(TLVReader& tlv) {
  TRY(StructuralComponent::InitFromTLVSet(tlv));
  TRY(tlv.ReadUi16(MDD_TimecodeComponent_RoundedTimecodeBase, &RoundedTimecodeBase));
  TRY(tlv.ReadUi64(MDD_TimecodeComponent_StartTimecode, &StartTimecode));
  TRY(tlv.ReadUi8(MDD_TimecodeComponent_DropFrame, &DropFrame));
  return RESULT_OK;
}
Result_t TimecodeComponent::WriteToTLVSet(TLVWriter& tlv) {
  TRY(StructuralComponent::WriteToTLVSet(tlv));
  TRY(tlv.WriteUi16(MDD_TimecodeComponent_RoundedTimecodeBase, RoundedTimecodeBase));
  TRY(tlv.WriteUi64(MDD_TimecodeComponent_StartTimecode, StartTimecode));
  TRY(tlv.WriteUi8(MDD_TimecodeComponent_DropFrame, DropFrame));
  return RESULT_OK;
}

// Only the two common identifiers are handled for this set; its other properties are passed over
// when it is read.
Result_t DMSegment::InitFromTLVSet(TLVReader& tlv) { return InterchangeObject::InitFromTLVSet(tlv); }
Result_t DMSegment::WriteToTLVSet(TLVWriter& tlv) { return InterchangeObject::WriteToTLVSet(tlv); }

// Subdescriptors are linked by UUID, which is how a JPEG2000PictureSubDescriptor is attached to
// its picture descriptor.
Result_t GenericDescriptor::InitFromTLVSet(TLVReader& tlv) {
  TRY(InterchangeObject::InitFromTLVSet(tlv));
  TRY(tlv.ReadUUIDBatch(MDD_GenericDescriptor_SubDescriptors, &SubDescriptors));
  return RESULT_OK;
}
Result_t GenericDescriptor::WriteToTLVSet(TLVWriter& tlv) {
  TRY(InterchangeObject::WriteToTLVSet(tlv));
  // Descriptors without subdescriptors omit the property entirely instead of writing an empty
  // batch.
  if (!SubDescriptors.empty())
    TRY(tlv.WriteUUIDBatch(MDD_GenericDescriptor_SubDescriptors, SubDescriptors));
  return RESULT_OK;
}

// Parent of the picture and sound descriptors. ContainerDuration is counted at SampleRate, so
// changing one without the other changes the length in seconds that the file declares.
Result_t FileDescriptor::InitFromTLVSet(TLVReader& tlv) {
  TRY(GenericDescriptor::InitFromTLVSet(tlv));
  TRY(tlv.ReadUi32(MDD_FileDescriptor_LinkedTrackID, &LinkedTrackID));
  TRY(tlv.ReadRational(MDD_FileDescriptor_SampleRate, &SampleRate));
  TRY(tlv.ReadUi64(MDD_FileDescriptor_ContainerDuration, &ContainerDuration));
  TRY(tlv.ReadUL(MDD_FileDescriptor_EssenceContainer, &EssenceContainer));
  return RESULT_OK;
}
Result_t FileDescriptor::WriteToTLVSet(TLVWriter& tlv) {
  TRY(GenericDescriptor::WriteToTLVSet(tlv));
  TRY(tlv.WriteUi32(MDD_FileDescriptor_LinkedTrackID, LinkedTrackID));
  TRY(tlv.WriteRational(MDD_FileDescriptor_SampleRate, SampleRate));
  TRY(tlv.WriteUi64(MDD_FileDescriptor_ContainerDuration, ContainerDuration));
  TRY(tlv.WriteUL(MDD_FileDescriptor_EssenceContainer, EssenceContainer));
  return RESULT_OK;
}

// Properties common to RGBA and CDCI pictures. FileDescriptor is read first, so a failure there
// leaves all picture fields untouched.
Result_t GenericPictureEssenceDescriptor::InitFromTLVSet(TLVReader& tlv) {
  TRY(FileDescriptor::InitFromTLVSet(tlv));
  TRY(tlv.ReadUi8(MDD_GenericPictureEssenceDescriptor_FrameLayout, &FrameLayout));
  TRY(tlv.ReadUi32(MDD_GenericPictureEssenceDescriptor_StoredWidth, &StoredWidth));
  TRY(tlv.ReadUi32(MDD_GenericPictureEssenceDescriptor_StoredHeight, &StoredHeight));
  TRY(tlv.ReadRational(MDD_GenericPictureEssenceDescriptor_AspectRatio, &AspectRatio));
  // A batch of signed 4-byte numbers: two lines take 8 + 2 * 4 = 16 bytes. Any other non-zero
  // element size is reported as a coding error and ends the load.
  TRY(tlv.ReadI32Batch(MDD_GenericPictureEssenceDescriptor_VideoLineMap, &VideoLineMap));
  TRY(tlv.ReadUL(MDD_GenericPictureEssenceDescriptor_PictureEssenceCoding, &PictureEssenceCoding));
  return RESULT_OK;
}
Result_t GenericPictureEssenceDescriptor::WriteToTLVSet(TLVWriter& tlv) {
  TRY(FileDescriptor::WriteToTLVSet(tlv));
  TRY(tlv.WriteUi8(MDD_GenericPictureEssenceDescriptor_FrameLayout, FrameLayout));
  TRY(tlv.WriteUi32(MDD_GenericPictureEssenceDescriptor_StoredWidth, StoredWidth));
  TRY(tlv.WriteUi32(MDD_GenericPictureEssenceDescriptor_StoredHeight, StoredHeight));
  TRY(tlv.WriteRational(MDD_GenericPictureEssenceDescriptor_AspectRatio, AspectRatio));
  TRY(tlv.WriteI32Batch(MDD_GenericPictureEssenceDescriptor_VideoLineMap, VideoLineMap));
  // The coding label is omitted when unset, so that no empty label is declared as the picture
  // coding.
  if (PictureEssenceCoding.HasValue())
    TRY(tlv.WriteUL(MDD_GenericPictureEssenceDescriptor_PictureEssenceCoding, PictureEssenceCoding));
  return RESULT_OK;
}

// Adds the reference levels for component values to the picture properties; both are 4-byte
// fields, and another size fails the load.
Result_t RGBAEssenceDescriptor::InitFromTLVSet(TLVReader& tlv) {
  TRY(GenericPictureEssenceDescriptor::InitFromTLVSet(tlv));
  TRY(tlv.ReadUi32(MDD_RGBAEssenceDescriptor_ComponentMaxRef, &ComponentMaxRef));
  TRY(tlv.ReadUi32(MDD_RGBAEssenceDescriptor_ComponentMinRef, &ComponentMinRef));
  return RESULT_OK;
}
Result_t RGBAEssenceDescriptor::WriteToTLVSet(TLVWriter& tlv) {
  TRY(GenericPictureEssenceDescriptor::WriteToTLVSet(tlv));
  TRY(tlv.WriteUi32(MDD_RGBAEssenceDescriptor_ComponentMaxRef, ComponentMaxRef));
  TRY(tlv.WriteUi32(MDD_RGBAEssenceDescriptor_ComponentMinRef, ComponentMinRef));
  return RESULT_OK;
}

// Adds depth and subsampling for colour-difference pictures, and is also the parent of the MPEG-2,
// AVC and VC-1 descriptors. A subsampling of 2 horizontally and 1 vertically describes 4:2:2, and
// 2 with 2 describes 4:2:0.
Result_t CDCIEssenceDescriptor::InitFromTLVSet(TLVReader& tlv) {
  TRY(GenericPictureEssenceDescriptor::InitFromTLVSet(tlv));
  TRY(tlv.ReadUi32(MDD_CDCIEssenceDescriptor_ComponentDepth, &ComponentDepth));
  TRY(tlv.ReadUi32(MDD_CDCIEssenceDescriptor_HorizontalSubsampling, &HorizontalSubsampling));
  TRY(tlv.ReadUi32(MDD_CDCIEssenceDescriptor_VerticalSubsampling, &VerticalSubsampling));
  TRY(tlv.ReadUi8(MDD_CDCIEssenceDescriptor_ColorSiting, &ColorSiting));
  return RESULT_OK;
}
Result_t CDCIEssenceDescriptor::WriteToTLVSet(TLVWriter& tlv) {
  TRY(GenericPictureEssenceDescriptor::WriteToTLVSet(tlv));
  TRY(tlv.WriteUi32(MDD_CDCIEssenceDescriptor_ComponentDepth, ComponentDepth));
  TRY(tlv.WriteUi32(MDD_CDCIEssenceDescriptor_HorizontalSubsampling, HorizontalSubsampling));
  TRY(tlv.WriteUi32(MDD_CDCIEssenceDescriptor_VerticalSubsampling, VerticalSubsampling));
  TRY(tlv.WriteUi8(MDD_CDCIEssenceDescriptor_ColorSiting, ColorSiting));
  return RESULT_OK;
}

// BitRate takes four bytes and the other three properties one byte each. The sizes have to match
// the writer below, because the reader accepts no other length.
Result_t MPEG2VideoDescriptor::InitFromTLVSet(TLVReader& tlv) {
  TRY(CDCIEssenceDescriptor::InitFromTLVSet(tlv));
  TRY(tlv.ReadUi8(MDD_MPEG2VideoDescriptor_CodedContentType, &CodedContentType));
  TRY(tlv.ReadUi8(MDD_MPEG2VideoDescriptor_LowDelay, &LowDelay));
  TRY(tlv.ReadUi32(MDD_MPEG2VideoDescriptor_BitRate, &BitRate));
  TRY(tlv.ReadUi8(MDD_MPEG2VideoDescriptor_ProfileAndLevel, &ProfileAndLevel));
  return RESULT_OK;
}
Result_t MPEG2VideoDescriptor::WriteToTLVSet(TLVWriter& tlv) {
  TRY(CDCIEssenceDescriptor::WriteToTLVSet(tlv));
  TRY(tlv.WriteUi8(MDD_MPEG2VideoDescriptor_CodedContentType, CodedContentType));
  TRY(tlv.WriteUi8(MDD_MPEG2VideoDescriptor_LowDelay, LowDelay));
  TRY(tlv.WriteUi32(MDD_MPEG2VideoDescriptor_BitRate, BitRate));
  TRY(tlv.WriteUi8(MDD_MPEG2VideoDescriptor_ProfileAndLevel, ProfileAndLevel));
  return RESULT_OK;
}

// Sets m_Type before the common code runs, so that a later write takes its key from the AVC
// dictionary entry.
Result_t AVCVideoDescriptor::InitFromBuffer(const byte_t* p, ui32_t len, const Primer* primer) {
  m_Type = MDD_AVCVideoDescriptor;
  return InterchangeObject::InitFromBuffer(p, len, primer);
}
// Sets the type again for objects that were built in memory and never read, since the common
// writer derives the packet key from m_Type.
Result_t AVCVideoDescriptor::WriteToBuffer(ByteString& out, Primer* primer) {
  m_Type = MDD_AVCVideoDescriptor;
  return InterchangeObject::WriteToBuffer(out, primer);
}
// Builds on the CDCI descriptor and not on the MPEG-2 one, so the similarly named fields are
// looked up through the AVC dictionary entries.
Result_t AVCVideoDescriptor::InitFromTLVSet(TLVReader& tlv) {
  TRY(CDCIEssenceDescriptor::InitFromTLVSet(tlv));
  TRY(tlv.ReadUi8(MDD_AVCVideoDescriptor_CodedContentType, &CodedContentType));
  TRY(tlv.ReadUi8(MDD_AVCVideoDescriptor_LowDelay, &LowDelay));
  TRY(tlv.ReadUi32(MDD_AVCVideoDescriptor_BitRate, &BitRate));
  TRY(tlv.ReadUi8(MDD_AVCVideoDescriptor_ProfileAndLevel, &ProfileAndLevel));
  return RESULT_OK;
}
Result_t AVCVideoDescriptor::WriteToTLVSet(TLVWriter& tlv) {
  TRY(CDCIEssenceDescriptor::WriteToTLVSet(tlv));
  TRY(tlv.WriteUi8(MDD_AVCVideoDescriptor_CodedContentType, CodedContentType));
  TRY(tlv.WriteUi8(MDD_AVCVideoDescriptor_LowDelay, LowDelay));
  TRY(tlv.WriteUi32(MDD_AVCVideoDescriptor_BitRate, BitRate));
  TRY(tlv.WriteUi8(MDD_AVCVideoDescriptor_ProfileAndLevel, ProfileAndLevel));
  return RESULT_OK;
}
void AVCVideoDescriptor::Dump(FILE* stream) {
  FILE* s = stream ? stream : stderr;
  // Passes the resolved stream on, so parent and own fields end up in the same place when the
  // caller gave null.
  CDCIEssenceDescriptor::Dump(s);
  fprintf(s, "  %22s = %d\n", "CodedContentType", CodedContentType);
  fprintf(s, "  %22s = %d\n", "LowDelay", LowDelay);
  fprintf(s, "  %22s = %d\n", "BitRate", int(BitRate));
  fprintf(s, "  %22s = %d\n", "ProfileAndLevel", ProfileAndLevel);
}

// Same pattern as the AVC descriptor: the type is fixed before the common code runs, here and in
// WriteToBuffer, so the packet key comes from the VC-1 dictionary entry.
Result_t VC1VideoDescriptor::InitFromBuffer(const byte_t* p, ui32_t len, const Primer* primer) {
  m_Type = MDD_VC1VideoDescriptor;
  return InterchangeObject::InitFromBuffer(p, len, primer);
}
Result_t VC1VideoDescriptor::WriteToBuffer(ByteString& out, Primer* primer) {
  m_Type = MDD_VC1VideoDescriptor;
  return InterchangeObject::WriteToBuffer(out, primer);
}
// Reads only the content type and bit rate beyond the CDCI part.
Result_t VC1VideoDescriptor::InitFromTLVSet(TLVReader& tlv) {
  TRY(CDCIEssenceDescriptor::InitFromTLVSet(tlv));
  TRY(tlv.ReadUi8(MDD_VC1VideoDescriptor_CodedContentType, &CodedContentType));
  TRY(tlv.ReadUi32(MDD_VC1VideoDescriptor_BitRate, &BitRate));
  return RESULT_OK;
}
Result_t VC1VideoDescriptor::WriteToTLVSet(TLVWriter& tlv) {
  TRY(CDCIEssenceDescriptor::WriteToTLVSet(tlv));
  TRY(tlv.WriteUi8(MDD_VC1VideoDescriptor_CodedContentType, CodedContentType));
  TRY(tlv.WriteUi32(MDD_VC1VideoDescriptor_BitRate, BitRate));
  return RESULT_OK;
}
void VC1VideoDescriptor::Dump(FILE* stream) {
  FILE* s = stream ? stream : stderr;
  CDCIEssenceDescriptor::Dump(s);
  fprintf(s, "  %22s = %d\n", "CodedContentType", CodedContentType);
  fprintf(s, "  %22s = %d\n", "BitRate", int(BitRate));
}

// A set of its own, derived directly from InterchangeObject, that repeats image parameters from
// the JPEG 2000 codestream header. Sizes and offsets are four bytes, Rsize and Csize two, as in
// the codestream.
Result_t JPEG2000PictureSubDescriptor::InitFromTLVSet(TLVReader& tlv) {
  TRY(InterchangeObject::InitFromTLVSet(tlv));
  TRY(tlv.ReadUi16(MDD_JPEG2000PictureSubDescriptor_Rsize, &Rsize));
  TRY(tlv.ReadUi32(MDD_JPEG2000PictureSubDescriptor_Xsize, &Xsize));
  TRY(tlv.ReadUi32(MDD_JPEG2000PictureSubDescriptor_Ysize, &Ysize));
  TRY(tlv.ReadUi32(MDD_JPEG2000PictureSubDescriptor_XOsize, &XOsize));
  TRY(tlv.ReadUi32(MDD_JPEG2000PictureSubDescriptor_YOsize, &YOsize));
  TRY(tlv.ReadUi32(MDD_JPEG2000PictureSubDescriptor_XTsize, &XTsize));
  TRY(tlv.ReadUi32(MDD_JPEG2000PictureSubDescriptor_YTsize, &YTsize));
  TRY(tlv.ReadUi32(MDD_JPEG2000PictureSubDescriptor_XTOsize, &XTOsize));
  TRY(tlv.ReadUi32(MDD_JPEG2000PictureSubDescriptor_YTOsize, &YTOsize));
  TRY(tlv.ReadUi16(MDD_JPEG2000PictureSubDescriptor_Csize, &Csize));
  // These three are copied as raw bytes with no check of their length or content, so code that
  // interprets them must check the vector's size first.
  TRY(tlv.ReadRaw(MDD_JPEG2000PictureSubDescriptor_PictureComponentSizing, &PictureComponentSizing));
  TRY(tlv.ReadRaw(MDD_JPEG2000PictureSubDescriptor_CodingStyleDefault, &CodingStyleDefault));
  TRY(tlv.ReadRaw(MDD_JPEG2000PictureSubDescriptor_QuantizationDefault, &QuantizationDefault));
  return RESULT_OK;
}
Result_t JPEG2000PictureSubDescriptor::WriteToTLVSet(TLVWriter& tlv) {
  TRY(InterchangeObject::WriteToTLVSet(tlv));
  TRY(tlv.WriteUi16(MDD_JPEG2000PictureSubDescriptor_Rsize, Rsize));
  TRY(tlv.WriteUi32(MDD_JPEG2000PictureSubDescriptor_Xsize, Xsize));
  TRY(tlv.WriteUi32(MDD_JPEG2000PictureSubDescriptor_Ysize, Ysize));
  TRY(tlv.WriteUi32(MDD_JPEG2000PictureSubDescriptor_XOsize, XOsize));
  TRY(tlv.WriteUi32(MDD_JPEG2000PictureSubDescriptor_YOsize, YOsize));
  TRY(tlv.WriteUi32(MDD_JPEG2000PictureSubDescriptor_XTsize, XTsize));
  TRY(tlv.WriteUi32(MDD_JPEG2000PictureSubDescriptor_YTsize, YTsize));
  TRY(tlv.WriteUi32(MDD_JPEG2000PictureSubDescriptor_XTOsize, XTOsize));
  TRY(tlv.WriteUi32(MDD_JPEG2000PictureSubDescriptor_YTOsize, YTOsize));
  TRY(tlv.WriteUi16(MDD_JPEG2000PictureSubDescriptor_Csize, Csize));
  // Written even when empty, as a property of zero length, unlike the two optional ones below.
  TRY(tlv.WriteRaw(MDD_JPEG2000PictureSubDescriptor_PictureComponentSizing, PictureComponentSizing.data(),
                   PictureComponentSizing.size()));
  // Left out when empty, which keeps an absent coding style distinct from a present one for other
  // readers; the same holds for QuantizationDefault.
  if (!CodingStyleDefault.empty())
    TRY(tlv.WriteRaw(MDD_JPEG2000PictureSubDescriptor_CodingStyleDefault, CodingStyleDefault.data(),
                     CodingStyleDefault.size()));
  if (!QuantizationDefault.empty())
    TRY(tlv.WriteRaw(MDD_JPEG2000PictureSubDescriptor_QuantizationDefault, QuantizationDefault.data(),
                     QuantizationDefault.size()));
  return RESULT_OK;
}

// AudioSamplingRate is the rate of audio samples, such as 48000/1, while the inherited SampleRate
// and ContainerDuration describe the container. The two rates may differ and are stored
// independently.
Result_t GenericSoundEssenceDescriptor::InitFromTLVSet(TLVReader& tlv) {
  TRY(FileDescriptor::InitFromTLVSet(tlv));
  TRY(tlv.ReadRational(MDD_GenericSoundEssenceDescriptor_AudioSamplingRate, &AudioSamplingRate));
  TRY(tlv.ReadUi8(MDD_GenericSoundEssenceDescriptor_Locked, &Locked));
  TRY(tlv.ReadUi8(MDD_GenericSoundEssenceDescriptor_AudioRefLevel, &AudioRefLevel));
  TRY(tlv.ReadUi32(MDD_GenericSoundEssenceDescriptor_ChannelCount, &ChannelCount));
  TRY(tlv.ReadUi32(MDD_GenericSoundEssenceDescriptor_QuantizationBits, &QuantizationBits));
  // Carried as a raw unsigned byte, as is AudioRefLevel above; code that needs a signed level has
  // to convert it.
  TRY(tlv.ReadUi8(MDD_GenericSoundEssenceDescriptor_DialNorm, &DialNorm));
  return RESULT_OK;
}
Result_t GenericSoundEssenceDescriptor::WriteToTLVSet(TLVWriter& tlv) {
  TRY(FileDescriptor::WriteToTLVSet(tlv));
  TRY(tlv.WriteRational(MDD_GenericSoundEssenceDescriptor_AudioSamplingRate, AudioSamplingRate));
  TRY(tlv.WriteUi8(MDD_GenericSoundEssenceDescriptor_Locked, Locked));
  TRY(tlv.WriteUi8(MDD_GenericSoundEssenceDescriptor_AudioRefLevel, AudioRefLevel));
  TRY(tlv.WriteUi32(MDD_GenericSoundEssenceDescriptor_ChannelCount, ChannelCount));
  TRY(tlv.WriteUi32(MDD_GenericSoundEssenceDescriptor_QuantizationBits, QuantizationBits));
  TRY(tlv.WriteUi8(MDD_GenericSoundEssenceDescriptor_DialNorm, DialNorm));
  return RESULT_OK;
}

// BlockAlign and AvgBps are stored as given and not derived from the inherited fields, so the
// caller keeps them consistent. Six channels of 24 bits need a BlockAlign of 18 and, at 48000 Hz,
// an AvgBps of 864000.
Result_t WaveAudioDescriptor::InitFromTLVSet(TLVReader& tlv) {
  TRY(GenericSoundEssenceDescriptor::InitFromTLVSet(tlv));
  TRY(tlv.ReadUi16(MDD_WaveAudioDescriptor_BlockAlign, &BlockAlign));
  TRY(tlv.ReadUi8(MDD_WaveAudioDescriptor_SequenceOffset, &SequenceOffset));
  TRY(tlv.ReadUi32(MDD_WaveAudioDescriptor_AvgBps, &AvgBps));
  return RESULT_OK;
}
Result_t WaveAudioDescriptor::WriteToTLVSet(TLVWriter& tlv) {
  TRY(GenericSoundEssenceDescriptor::WriteToTLVSet(tlv));
  TRY(tlv.WriteUi16(MDD_WaveAudioDescriptor_BlockAlign, BlockAlign));
  TRY(tlv.WriteUi8(MDD_WaveAudioDescriptor_SequenceOffset, SequenceOffset));
  TRY(tlv.WriteUi32(MDD_WaveAudioDescriptor_AvgBps, AvgBps));
  return RESULT_OK;
}

// The two cryptographic sets take only the common identifiers here. They have classes so that
// their keys yield distinct types.
Result_t CryptographicFramework::InitFromTLVSet(TLVReader& tlv) { return InterchangeObject::InitFromTLVSet(tlv); }
Result_t CryptographicFramework::WriteToTLVSet(TLVWriter& tlv) { return InterchangeObject::WriteToTLVSet(tlv); }
Result_t CryptographicContext::InitFromTLVSet(TLVReader& tlv) { return InterchangeObject::InitFromTLVSet(tlv); }
Result_t CryptographicContext::WriteToTLVSet(TLVWriter& tlv) { return InterchangeObject::WriteToTLVSet(tlv); }

// Reads one segment of the index. With constant-size essence EditUnitByteCount does the work and
// the entry array may be absent; otherwise the entries give one stream offset per edit unit.
Result_t IndexTableSegment::InitFromTLVSet(TLVReader& tlv) {
  TRY(InterchangeObject::InitFromTLVSet(tlv));
  TRY(tlv.ReadRational(MDD_IndexTableSegment_IndexEditRate, &IndexEditRate));
  TRY(tlv.ReadUi64(MDD_IndexTableSegment_IndexStartPosition, &IndexStartPosition));
  TRY(tlv.ReadUi64(MDD_IndexTableSegment_IndexDuration, &IndexDuration));
  TRY(tlv.ReadUi32(MDD_IndexTableSegment_EditUnitByteCount, &EditUnitByteCount));
  TRY(tlv.ReadUi32(MDD_IndexTableSegment_IndexSID, &IndexSID));
  TRY(tlv.ReadUi32(MDD_IndexTableSegment_BodySID, &BodySID));
  TRY(tlv.ReadUi8(MDD_IndexTableSegment_SliceCount, &SliceCount));
  TRY(tlv.ReadUi8(MDD_IndexTableSegment_PosTableCount, &PosTableCount));
  const byte_t* p = nullptr;
  ui16_t len = 0;
  Result_t r = tlv.Find(MDD_IndexTableSegment_IndexEntryArray, &p, &len);
  // Emptied even when the property is absent, so an object used again does not keep entries of an
  // earlier segment.
  IndexEntryArray.clear();
  if (r == RESULT_OK) {
    if (len < 8)
      return RESULT_KLV_CODING;
    // The header's eight bytes are known to be there at this point. An entry needs at least 11
    // bytes, three single ones and an 8-byte offset, and the 64-bit product stops a large count
    // from wrapping past the check. A count of 0 passes with any size.
    ui32_t count = GetU32(p), size = GetU32(p + 4);
    // entries may carry slice offsets and position tables after the fixed part
    if (count && (size < 11 || ui64_t(count) * size > ui32_t(len - 8)))
      return RESULT_KLV_CODING;
    IndexEntryArray.reserve(count);
    for (ui32_t i = 0; i < count; ++i) {
      // Steps by the stored entry size, not by 11, so longer entries stay aligned. With a size of
      // 15, entry 2 starts 8 + 2 * 15 = 38 bytes into the property and its last four bytes are
      // skipped.
      const byte_t* e = p + 8 + ui64_t(i) * size;
      IndexEntry x;
      // The two frame offsets are signed, so the byte 0xFE means -2, a reference to an earlier
      // frame.
      x.TemporalOffset = i8_t(e[0]);
      x.KeyFrameOffset = i8_t(e[1]);
      x.Flags = e[2];
      x.StreamOffset = GetU64(e + 3);
      IndexEntryArray.push_back(x);
    }
  }
  return RESULT_OK;
}

// The array is written last and only when there are entries, so a constant-size segment consists
// of the fixed properties alone.
Result_t IndexTableSegment::WriteToTLVSet(TLVWriter& tlv) {
  TRY(InterchangeObject::WriteToTLVSet(tlv));
  TRY(tlv.WriteRational(MDD_IndexTableSegment_IndexEditRate, IndexEditRate));
  TRY(tlv.WriteUi64(MDD_IndexTableSegment_IndexStartPosition, IndexStartPosition));
  TRY(tlv.WriteUi64(MDD_IndexTableSegment_IndexDuration, IndexDuration));
  TRY(tlv.WriteUi32(MDD_IndexTableSegment_EditUnitByteCount, EditUnitByteCount));
  TRY(tlv.WriteUi32(MDD_IndexTableSegment_IndexSID, IndexSID));
  TRY(tlv.WriteUi32(MDD_IndexTableSegment_BodySID, BodySID));
  TRY(tlv.WriteUi8(MDD_IndexTableSegment_SliceCount, SliceCount));
  TRY(tlv.WriteUi8(MDD_IndexTableSegment_PosTableCount, PosTableCount));
  if (!IndexEntryArray.empty()) {
    ByteString b;
    b.AppendU32(ui32_t(IndexEntryArray.size()));
    // Writes the fixed part only, so each entry is 11 bytes: 1 + 1 + 1 + 8. This number must
    // follow the appends below, because readers step by it.
    b.AppendU32(11);
    for (const auto& e : IndexEntryArray) {
      b.AppendU8(ui8_t(e.TemporalOffset));
      b.AppendU8(ui8_t(e.KeyFrameOffset));
      b.AppendU8(e.Flags);
      b.AppendU64(e.StreamOffset);
    }
    // The property limit of 65535 bytes allows 5957 entries, as 8 + 5957 * 11 = 65535; one more
    // makes WriteRaw fail and the whole segment with it. The 4000 per segment set in
    // OPAtomIndexFooter take 44008 bytes.
    TRY(tlv.WriteRaw(MDD_IndexTableSegment_IndexEntryArray, b.RoData(), b.Length()));
  }
  return RESULT_OK;
}

//------------------------------------------------------------------ factory

namespace {
typedef std::function<InterchangeObject*()> Maker;

// Maps set keys to functions that make an empty object of the matching class. The map is constant
// once built, so the returned reference stays valid and lookups do not change it.
const std::map<UL, Maker>& factory() {
  // Built once, on first use, under the language's static-init guard.
  static const std::map<UL, Maker> m = [] {
    std::map<UL, Maker> f;
    // emplace leaves an existing entry alone, which makes the order of the calls below significant
    // wherever two types share a key.
    auto reg = [&f](MDD_t t, Maker mk) { f.emplace(UL(Dict::ul(t)), mk); };  // first registration wins
    reg(MDD_Preface, [] { return new Preface; });
    reg(MDD_IndexTableSegment, [] { return new IndexTableSegment; });
    reg(MDD_Identification, [] { return new Identification; });
    reg(MDD_ContentStorage, [] { return new ContentStorage; });
    reg(MDD_EssenceContainerData, [] { return new EssenceContainerData; });
    reg(MDD_MaterialPackage, [] { return new MaterialPackage; });
    reg(MDD_SourcePackage, [] { return new SourcePackage; });
    reg(MDD_StaticTrack, [] { return new StaticTrack; });
    reg(MDD_Track, [] { return new Track; });
    reg(MDD_Sequence, [] { return new Sequence; });
    reg(MDD_SourceClip, [] { return new SourceClip; });
    reg(MDD_TimecodeComponent, [] { return new TimecodeComponent; });
    reg(MDD_FileDescriptor, [] { return new FileDescriptor; });
    reg(MDD_GenericSoundEssenceDescriptor, [] { return new GenericSoundEssenceDescriptor; });
    reg(MDD_WaveAudioDescriptor, [] { return new WaveAudioDescriptor; });
    reg(MDD_GenericPictureEssenceDescriptor, [] { return new GenericPictureEssenceDescriptor; });
    reg(MDD_RGBAEssenceDescriptor, [] { return new RGBAEssenceDescriptor; });
    reg(MDD_JPEG2000PictureSubDescriptor, [] { return new JPEG2000PictureSubDescriptor; });
    reg(MDD_CDCIEssenceDescriptor, [] { return new CDCIEssenceDescriptor; });
    // Has to stay ahead of the AVC registration. Swapping the two would make CreateObject return
    // an AVCVideoDescriptor for the key they share.
    reg(MDD_MPEG2VideoDescriptor, [] { return new MPEG2VideoDescriptor; });
    reg(MDD_DMSegment, [] { return new DMSegment; });
    reg(MDD_CryptographicFramework, [] { return new CryptographicFramework; });
    reg(MDD_CryptographicContext, [] { return new CryptographicContext; });
    // same key as the MPEG-2 descriptor registered above: never takes effect
    reg(MDD_AVCVideoDescriptor, [] { return new AVCVideoDescriptor; });
    reg(MDD_VC1VideoDescriptor, [] { return new VC1VideoDescriptor; });
    return f;
  }();
  return m;
}
}  // namespace

// Makes the object for a set key but reads no properties; the caller follows with InitFromBuffer.
// The caller owns the result, for instance by passing it to OPAtomHeader::AddObject, which keeps
// it in a unique_ptr. Only a null key gives a null result. set_key must point at 16 bytes.
InterchangeObject* CreateObject(const byte_t* set_key) {
  if (!set_key)
    return nullptr;
  UL key(set_key);
  auto it = factory().find(key);
  // An unknown key is no error: it yields a plain InterchangeObject, so private or newer sets do
  // not stop a header from loading. Such an object takes in only the common identifiers.
  InterchangeObject* obj = it != factory().end() ? it->second() : new InterchangeObject;
  // Stored for known and unknown sets alike, because IsA compares against it.
  obj->m_Key = key;
  return obj;
}

}  // namespace MXF
}  // namespace ASDCP

#undef TRY
