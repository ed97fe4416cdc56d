/*
 * Keeps the table of SMPTE universal labels, set and pack keys and property tags that MXF code
 * looks up, and encodes and decodes the KLV packets those keys introduce. The table is built on
 * the first lookup and is constant afterwards: Dict::Type goes from an MDD_t to its entry, and
 * Dict::FindUL goes from 16 key bytes back to an entry. AppendKLV and AppendFill build packets in
 * memory with a fixed 4-byte length from write_BER, while KLVFilePacket::InitFromFile reads
 * packets from a file and takes whatever length form read_BER can decode.
 */
#include "KLV.h"

#include <mutex>

namespace ASDCP {

namespace {

// The dictionary, indexed directly by MDD_t. The constructor fills it by enumerator, so the order
// of its statements does not have to follow the order of the enum.
struct DictTable {
  // The extra slot at MDD_Max is never given a key. It is the empty entry that Dict::Type hands
  // out for an index outside the enum.
  MDDEntry e[MDD_Max + 1];
  DictTable();
};

// Property labels: 06 0E 2B 34 01 01 01 vv followed by the item designator.
void prop(MDDEntry& e, ui8_t ver, std::initializer_list<int> item, ui8_t ta, ui8_t tb, bool opt, const char* name) {
  const byte_t head[8] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, ver};
  // Item designators are shorter than the eight bytes left after the head, so the tail must be
  // zero for whole-key comparison to work.
  std::memset(e.ul, 0, 16);
  std::memcpy(e.ul, head, 8);
  int i = 8;
  // The item starts at byte 8 of a 16-byte key, so a list may hold at most eight values. They are
  // passed as int, which lets callers compute one in a loop, and are narrowed to bytes here.
  for (int b : item)
    e.ul[i++] = byte_t(b);
  // The two halves of the local tag that stands for the property inside a set; 0x3C and 0x0A mean
  // tag 3C.0A. Two zeros mean that the table holds no fixed tag for it.
  e.tag.a = ta;
  e.tag.b = tb;
  e.optional = opt;
  e.name = name;
}

// Stores a key given in full, for labels and keys that do not follow the property pattern. It
// clears nothing first, so the list has to supply all 16 bytes. The tag becomes 0.0, because local
// tags belong to properties and not to labels, sets or packs.
void full(MDDEntry& e, std::initializer_list<int> ul, const char* name, bool opt = false) {
  int i = 0;
  for (int b : ul)
    e.ul[i++] = byte_t(b);
  e.tag.a = e.tag.b = 0;
  e.optional = opt;
  e.name = name;
}

// Set and pack keys: 06 0E 2B 34 02 53 01 01 0D 01 01 01 01 01 xx 00.
void setkey(MDDEntry& e, int xx, const char* name) {
  full(e, {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, xx, 0x00}, name);
}
// Partition, primer and random index pack keys, which differ in bytes 13 and 14. For partitions
// kind is 02 header, 03 body or 04 footer, and status is 01 open and incomplete or 04 closed and
// complete, so a closed complete footer ends in 04 04 00.
void packkey(MDDEntry& e, int kind, int status, const char* name) {
  full(e, {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, kind, status, 0x00}, name);
}

// These checks stop the build if the enum in the header is reordered across the listed points.
// They do not prove that the runs filled by loops below are consecutive, so keep those runs
// together when adding enumerators.
static_assert(MDD_Track_Origin < MDD_IndexTableSegment);
static_assert(MDD_GenericPictureEssenceDescriptor_StoredWidth < MDD_Preface);
static_assert(MDD_RGBAEssenceDescriptor_ComponentMaxRef < MDD_Identification);
static_assert(MDD_WaveAudioDescriptor_SequenceOffset < MDD_ContentStorage);
static_assert(MDD_CipheredEssence < MDD_EssenceContainerData);
static_assert(MDD_IndexTableSegment_IndexStartPosition < MDD_StaticTrack);
static_assert(MDD_IndexTableSegment_DeltaEntryArray < MDD_Sequence);
static_assert(MDD_OpenIncompleteBodyPartition < MDD_SourceClip);
static_assert(MDD_MPEG2VideoDescriptor_ProfileAndLevel < MDD_WaveAudioDescriptor);
// Fixes the last real entry at 284 and the empty slot at 285, which gives the table 286 slots.
// Adding an enumerator means updating these numbers and filling the new slot in the constructor.
static_assert(MDD_VC1VideoDescriptor_BitRate == 284 && MDD_Max == 285);

DictTable::DictTable() {
  // Zeroed keys mark slots that have not been filled; FindUL recognises them by a first byte of 0
  // and passes over them.
  std::memset(e, 0, sizeof e);
  // After the memset the name pointers are null. Pointing them at an empty literal lets a caller
  // print the name of an unfilled slot without a null test.
  for (auto& x : e)
    x.name = "";
  full(e[MDD_OPAtom], {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x02, 0x0D, 0x01, 0x02, 0x01, 0x10, 0x00, 0x00, 0x00}, "OPAtom");
  // Differs from the OPAtom label above in byte 7 alone, the version: 01 here, 02 there.
  // UL::MatchIgnoreVersion treats the two as equal, whereas FindUL keeps them apart.
  full(e[MDD_MXFInterop_OPAtom], {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x10, 0x00, 0x00, 0x00}, "MXFInterop_OPAtom");
  // Essence element keys are stored with 00 in the last byte, the place of the element number.
  // FindUL compares that byte too, so a packet key carrying another element number has to be
  // compared without it rather than looked up.
  full(e[MDD_JPEG2000Essence], {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x15, 0x01, 0x08, 0x00}, "JPEG2000Essence");
  full(e[MDD_WAVEssence], {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x16, 0x01, 0x01, 0x00}, "WAVEssence");
  full(e[MDD_EncryptedTriplet], {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x04, 0x01, 0x07, 0x0D, 0x01, 0x03, 0x01, 0x02, 0x7E, 0x01, 0x00}, "EncryptedTriplet");
  full(e[MDD_JPEG2000Wrapping], {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x07, 0x0D, 0x01, 0x03, 0x01, 0x02, 0x0C, 0x01, 0x00}, "JPEG2000Wrapping");
  full(e[MDD_MPEG2_VESWrapping], {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x02, 0x0D, 0x01, 0x03, 0x01, 0x02, 0x04, 0x60, 0x01}, "MPEG2_VESWrapping");
  full(e[MDD_WAVWrapping], {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x02, 0x06, 0x01, 0x00}, "WAVWrapping");
  full(e[MDD_PictureDataDef], {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01, 0x01, 0x03, 0x02, 0x02, 0x01, 0x00, 0x00, 0x00}, "PictureDataDef");
  full(e[MDD_SoundDataDef], {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01, 0x01, 0x03, 0x02, 0x02, 0x02, 0x00, 0x00, 0x00}, "SoundDataDef");
  full(e[MDD_TimecodeDataDef], {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01, 0x01, 0x03, 0x02, 0x01, 0x01, 0x00, 0x00, 0x00}, "TimecodeDataDef");
  full(e[MDD_JP2KEssenceCompression_2K], {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x09, 0x04, 0x01, 0x02, 0x02, 0x03, 0x01, 0x01, 0x03}, "JP2KEssenceCompression_2K");
  full(e[MDD_JP2KEssenceCompression_4K], {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x09, 0x04, 0x01, 0x02, 0x02, 0x03, 0x01, 0x01, 0x04}, "JP2KEssenceCompression_4K");
  full(e[MDD_MPEG2Essence], {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x15, 0x01, 0x05, 0x00}, "MPEG2Essence");
  // The two fill keys also differ just in the version byte, 01 against 02, so code that skips fill
  // has to accept both or ignore that byte.
  full(e[MDD_MXFInterop_KLVFill], {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x01, 0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00}, "MXFInterop_KLVFill");
  full(e[MDD_KLVFill], {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x02, 0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00}, "KLVFill");
  packkey(e[MDD_OpenIncompleteHeader], 0x02, 0x01, "OpenIncompleteHeader");
  packkey(e[MDD_ClosedCompleteHeader], 0x02, 0x04, "ClosedCompleteHeader");
  packkey(e[MDD_ClosedCompleteFooter], 0x04, 0x04, "ClosedCompleteFooter");
  packkey(e[MDD_ClosedCompleteBodyPartition], 0x03, 0x04, "ClosedCompleteBodyPartition");
  packkey(e[MDD_OpenIncompleteBodyPartition], 0x03, 0x01, "OpenIncompleteBodyPartition");
  packkey(e[MDD_Primer], 0x05, 0x01, "Primer");
  packkey(e[MDD_RandomIndexPack], 0x11, 0x01, "RandomIndexPack");
  // An index table segment is coded as a set (02 53) but registered among the packs (0D 01 02), so
  // neither setkey nor packkey can produce its key.
  full(e[MDD_IndexTableSegment], {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x10, 0x01, 0x00}, "IndexTableSegment");
  full(e[MDD_CipheredEssence], {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x07, 0x0D, 0x01, 0x03, 0x01, 0x02, 0x0B, 0x01, 0x00}, "CipheredEssence");

  // Properties: version byte, item designator, local tag, optional flag, name. This one becomes 06
  // 0E 2B 34 01 01 01 01 01 01 15 02 00 00 00 00 with tag 3C.0A. The version byte is part of the
  // key and differs between properties, so it can't be defaulted.
  prop(e[MDD_InstanceUID], 1, {0x01, 0x01, 0x15, 0x02}, 0x3C, 0x0A, false, "InstanceUID");
  prop(e[MDD_GenerationUID], 2, {0x05, 0x20, 0x07, 0x01, 0x08}, 0x01, 0x02, true, "GenerationUID");
  prop(e[MDD_Preface_LastModifiedDate], 2, {0x07, 0x02, 0x01, 0x10, 0x02, 0x04}, 0x3B, 0x02, false, "Preface_LastModifiedDate");
  prop(e[MDD_Preface_Version], 2, {0x03, 0x01, 0x02, 0x01, 0x05}, 0x3B, 0x05, false, "Preface_Version");
  prop(e[MDD_Preface_ObjectModelVersion], 2, {0x03, 0x01, 0x02, 0x01, 0x04}, 0x3B, 0x07, true, "Preface_ObjectModelVersion");
  prop(e[MDD_Preface_PrimaryPackage], 4, {0x06, 0x01, 0x01, 0x04, 0x01, 0x08}, 0x3B, 0x08, true, "Preface_PrimaryPackage");
  prop(e[MDD_Preface_Identifications], 2, {0x06, 0x01, 0x01, 0x04, 0x06, 0x04}, 0x3B, 0x06, false, "Preface_Identifications");
  prop(e[MDD_Preface_ContentStorage], 2, {0x06, 0x01, 0x01, 0x04, 0x02, 0x01}, 0x3B, 0x03, false, "Preface_ContentStorage");
  prop(e[MDD_Preface_OperationalPattern], 5, {0x01, 0x02, 0x02, 0x03}, 0x3B, 0x09, false, "Preface_OperationalPattern");
  prop(e[MDD_Preface_EssenceContainers], 5, {0x01, 0x02, 0x02, 0x10, 0x02, 0x01}, 0x3B, 0x0A, false, "Preface_EssenceContainers");
  prop(e[MDD_Preface_DMSchemes], 5, {0x01, 0x02, 0x02, 0x10, 0x02, 0x02}, 0x3B, 0x0B, false, "Preface_DMSchemes");
  prop(e[MDD_Identification_ThisGenerationUID], 2, {0x05, 0x20, 0x07, 0x01, 0x01}, 0x3C, 0x09, false, "Identification_ThisGenerationUID");
  prop(e[MDD_Identification_CompanyName], 2, {0x05, 0x20, 0x07, 0x01, 0x02, 0x01}, 0x3C, 0x01, false, "Identification_CompanyName");
  prop(e[MDD_Identification_ProductName], 2, {0x05, 0x20, 0x07, 0x01, 0x03, 0x01}, 0x3C, 0x02, false, "Identification_ProductName");
  prop(e[MDD_Identification_ProductVersion], 2, {0x05, 0x20, 0x07, 0x01, 0x04}, 0x3C, 0x03, true, "Identification_ProductVersion");
  prop(e[MDD_Identification_VersionString], 2, {0x05, 0x20, 0x07, 0x01, 0x05, 0x01}, 0x3C, 0x04, false, "Identification_VersionString");
  prop(e[MDD_Identification_ProductUID], 2, {0x05, 0x20, 0x07, 0x01, 0x07}, 0x3C, 0x05, false, "Identification_ProductUID");
  prop(e[MDD_Identification_ModificationDate], 2, {0x07, 0x02, 0x01, 0x10, 0x02, 0x03}, 0x3C, 0x06, false, "Identification_ModificationDate");
  prop(e[MDD_Identification_ToolkitVersion], 2, {0x05, 0x20, 0x07, 0x01, 0x0A}, 0x3C, 0x07, true, "Identification_ToolkitVersion");
  prop(e[MDD_Identification_Platform], 2, {0x05, 0x20, 0x07, 0x01, 0x06, 0x01}, 0x3C, 0x08, true, "Identification_Platform");
  prop(e[MDD_ContentStorage_Packages], 2, {0x06, 0x01, 0x01, 0x04, 0x05, 0x01}, 0x19, 0x01, false, "ContentStorage_Packages");
  prop(e[MDD_ContentStorage_EssenceContainerData], 2, {0x06, 0x01, 0x01, 0x04, 0x05, 0x02}, 0x19, 0x02, true, "ContentStorage_EssenceContainerData");
  prop(e[MDD_EssenceContainerData_LinkedPackageUID], 2, {0x06, 0x01, 0x01, 0x06, 0x01}, 0x27, 0x01, false, "EssenceContainerData_LinkedPackageUID");
  // This property and the BodySID below have the same keys and tags as the IndexSID and BodySID of
  // the index table segment. A key alone therefore does not tell which set it came from; use the
  // enumerator of the set being handled.
  prop(e[MDD_EssenceContainerData_IndexSID], 4, {0x01, 0x03, 0x04, 0x05}, 0x3F, 0x06, true, "EssenceContainerData_IndexSID");
  prop(e[MDD_EssenceContainerData_BodySID], 4, {0x01, 0x03, 0x04, 0x04}, 0x3F, 0x07, false, "EssenceContainerData_BodySID");
  prop(e[MDD_GenericPackage_PackageUID], 1, {0x01, 0x01, 0x15, 0x10}, 0x44, 0x01, false, "GenericPackage_PackageUID");
  prop(e[MDD_GenericPackage_Name], 1, {0x01, 0x03, 0x03, 0x02, 0x01}, 0x44, 0x02, true, "GenericPackage_Name");
  prop(e[MDD_GenericPackage_PackageCreationDate], 2, {0x07, 0x02, 0x01, 0x10, 0x01, 0x03}, 0x44, 0x05, false, "GenericPackage_PackageCreationDate");
  prop(e[MDD_GenericPackage_PackageModifiedDate], 2, {0x07, 0x02, 0x01, 0x10, 0x02, 0x05}, 0x44, 0x04, false, "GenericPackage_PackageModifiedDate");
  prop(e[MDD_GenericPackage_Tracks], 2, {0x06, 0x01, 0x01, 0x04, 0x06, 0x05}, 0x44, 0x03, false, "GenericPackage_Tracks");
  prop(e[MDD_SourcePackage_Descriptor], 2, {0x06, 0x01, 0x01, 0x04, 0x02, 0x03}, 0x47, 0x01, true, "SourcePackage_Descriptor");
  prop(e[MDD_GenericTrack_TrackID], 2, {0x01, 0x07, 0x01, 0x01}, 0x48, 0x01, false, "GenericTrack_TrackID");
  prop(e[MDD_GenericTrack_TrackNumber], 2, {0x01, 0x04, 0x01, 0x03}, 0x48, 0x04, false, "GenericTrack_TrackNumber");
  prop(e[MDD_GenericTrack_TrackName], 2, {0x01, 0x07, 0x01, 0x02, 0x01}, 0x48, 0x02, true, "GenericTrack_TrackName");
  prop(e[MDD_GenericTrack_Sequence], 2, {0x06, 0x01, 0x01, 0x04, 0x02, 0x04}, 0x48, 0x03, false, "GenericTrack_Sequence");
  prop(e[MDD_Track_EditRate], 2, {0x05, 0x30, 0x04, 0x05}, 0x4B, 0x01, false, "Track_EditRate");
  prop(e[MDD_Track_Origin], 2, {0x07, 0x02, 0x01, 0x03, 0x01, 0x03}, 0x4B, 0x02, false, "Track_Origin");
  prop(e[MDD_StructuralComponent_DataDefinition], 2, {0x04, 0x07, 0x01}, 0x02, 0x01, false, "StructuralComponent_DataDefinition");
  prop(e[MDD_StructuralComponent_Duration], 2, {0x07, 0x02, 0x02, 0x01, 0x01, 0x03}, 0x02, 0x02, true, "StructuralComponent_Duration");
  prop(e[MDD_Sequence_StructuralComponents], 2, {0x06, 0x01, 0x01, 0x04, 0x06, 0x09}, 0x10, 0x01, false, "Sequence_StructuralComponents");
  prop(e[MDD_SourceClip_StartPosition], 2, {0x07, 0x02, 0x01, 0x03, 0x01, 0x04}, 0x12, 0x01, false, "SourceClip_StartPosition");
  prop(e[MDD_SourceClip_SourcePackageID], 2, {0x06, 0x01, 0x01, 0x03, 0x01}, 0x11, 0x01, false, "SourceClip_SourcePackageID");
  prop(e[MDD_SourceClip_SourceTrackID], 2, {0x06, 0x01, 0x01, 0x03, 0x02}, 0x11, 0x02, false, "SourceClip_SourceTrackID");
  prop(e[MDD_TimecodeComponent_RoundedTimecodeBase], 1, {0x04, 0x04, 0x01, 0x01, 0x02, 0x06}, 0x15, 0x02, false, "TimecodeComponent_RoundedTimecodeBase");
  prop(e[MDD_TimecodeComponent_StartTimecode], 1, {0x07, 0x02, 0x01, 0x03, 0x01, 0x05}, 0x15, 0x01, false, "TimecodeComponent_StartTimecode");
  prop(e[MDD_TimecodeComponent_DropFrame], 1, {0x04, 0x04, 0x01, 0x01, 0x05}, 0x15, 0x03, false, "TimecodeComponent_DropFrame");
  // The first property without a fixed tag. MXF gives such properties a dynamic tag per file, and
  // the primer pack maps that tag to the key, so 0.0 must not be taken for a real tag.
  prop(e[MDD_GenericDescriptor_SubDescriptors], 9, {0x06, 0x01, 0x01, 0x04, 0x06, 0x10}, 0, 0, true, "GenericDescriptor_SubDescriptors");
  prop(e[MDD_FileDescriptor_LinkedTrackID], 5, {0x06, 0x01, 0x01, 0x03, 0x05}, 0x30, 0x06, true, "FileDescriptor_LinkedTrackID");
  prop(e[MDD_FileDescriptor_SampleRate], 1, {0x04, 0x06, 0x01, 0x01}, 0x30, 0x01, false, "FileDescriptor_SampleRate");
  prop(e[MDD_FileDescriptor_ContainerDuration], 1, {0x04, 0x06, 0x01, 0x02}, 0x30, 0x02, true, "FileDescriptor_ContainerDuration");
  prop(e[MDD_FileDescriptor_EssenceContainer], 2, {0x06, 0x01, 0x01, 0x04, 0x01, 0x02}, 0x30, 0x04, false, "FileDescriptor_EssenceContainer");
  prop(e[MDD_GenericPictureEssenceDescriptor_FrameLayout], 1, {0x04, 0x01, 0x03, 0x01, 0x04}, 0x32, 0x0C, false, "GenericPictureEssenceDescriptor_FrameLayout");
  prop(e[MDD_GenericPictureEssenceDescriptor_StoredWidth], 1, {0x04, 0x01, 0x05, 0x02, 0x02}, 0x32, 0x03, false, "GenericPictureEssenceDescriptor_StoredWidth");
  prop(e[MDD_GenericPictureEssenceDescriptor_StoredHeight], 1, {0x04, 0x01, 0x05, 0x02, 0x01}, 0x32, 0x02, false, "GenericPictureEssenceDescriptor_StoredHeight");
  prop(e[MDD_GenericPictureEssenceDescriptor_AspectRatio], 1, {0x04, 0x01, 0x01, 0x01, 0x01}, 0x32, 0x0E, false, "GenericPictureEssenceDescriptor_AspectRatio");
  prop(e[MDD_GenericPictureEssenceDescriptor_VideoLineMap], 5, {0x04, 0x01, 0x03, 0x02, 0x05}, 0x32, 0x0D, false, "GenericPictureEssenceDescriptor_VideoLineMap");
  prop(e[MDD_GenericPictureEssenceDescriptor_PictureEssenceCoding], 2, {0x04, 0x01, 0x06, 0x01}, 0x32, 0x01, true, "GenericPictureEssenceDescriptor_PictureEssenceCoding");
  prop(e[MDD_CDCIEssenceDescriptor_ComponentDepth], 2, {0x04, 0x01, 0x05, 0x03, 0x0A}, 0x33, 0x01, false, "CDCIEssenceDescriptor_ComponentDepth");
  prop(e[MDD_CDCIEssenceDescriptor_HorizontalSubsampling], 1, {0x04, 0x01, 0x05, 0x01, 0x05}, 0x33, 0x02, false, "CDCIEssenceDescriptor_HorizontalSubsampling");
  prop(e[MDD_CDCIEssenceDescriptor_VerticalSubsampling], 2, {0x04, 0x01, 0x05, 0x01, 0x10}, 0x33, 0x08, true, "CDCIEssenceDescriptor_VerticalSubsampling");
  prop(e[MDD_CDCIEssenceDescriptor_ColorSiting], 1, {0x04, 0x01, 0x05, 0x01, 0x06}, 0x33, 0x03, true, "CDCIEssenceDescriptor_ColorSiting");
  prop(e[MDD_RGBAEssenceDescriptor_ComponentMaxRef], 5, {0x04, 0x01, 0x05, 0x03, 0x0B}, 0x34, 0x06, true, "RGBAEssenceDescriptor_ComponentMaxRef");
  prop(e[MDD_RGBAEssenceDescriptor_ComponentMinRef], 5, {0x04, 0x01, 0x05, 0x03, 0x0C}, 0x34, 0x07, true, "RGBAEssenceDescriptor_ComponentMinRef");
  prop(e[MDD_GenericSoundEssenceDescriptor_AudioSamplingRate], 5, {0x04, 0x02, 0x03, 0x01, 0x01, 0x01}, 0x3D, 0x03, false, "GenericSoundEssenceDescriptor_AudioSamplingRate");
  prop(e[MDD_GenericSoundEssenceDescriptor_Locked], 4, {0x04, 0x02, 0x03, 0x01, 0x04}, 0x3D, 0x02, false, "GenericSoundEssenceDescriptor_Locked");
  prop(e[MDD_GenericSoundEssenceDescriptor_AudioRefLevel], 1, {0x04, 0x02, 0x01, 0x01, 0x03}, 0x3D, 0x04, true, "GenericSoundEssenceDescriptor_AudioRefLevel");
  prop(e[MDD_GenericSoundEssenceDescriptor_ChannelCount], 5, {0x04, 0x02, 0x01, 0x01, 0x04}, 0x3D, 0x07, false, "GenericSoundEssenceDescriptor_ChannelCount");
  prop(e[MDD_GenericSoundEssenceDescriptor_QuantizationBits], 4, {0x04, 0x02, 0x03, 0x03, 0x04}, 0x3D, 0x01, false, "GenericSoundEssenceDescriptor_QuantizationBits");
  prop(e[MDD_GenericSoundEssenceDescriptor_DialNorm], 5, {0x04, 0x02, 0x07, 0x01}, 0x3D, 0x0C, true, "GenericSoundEssenceDescriptor_DialNorm");
  prop(e[MDD_WaveAudioDescriptor_BlockAlign], 5, {0x04, 0x02, 0x03, 0x02, 0x01}, 0x3D, 0x0A, false, "WaveAudioDescriptor_BlockAlign");
  prop(e[MDD_WaveAudioDescriptor_SequenceOffset], 5, {0x04, 0x02, 0x03, 0x02, 0x02}, 0x3D, 0x0B, true, "WaveAudioDescriptor_SequenceOffset");
  prop(e[MDD_WaveAudioDescriptor_AvgBps], 5, {0x04, 0x02, 0x03, 0x03, 0x05}, 0x3D, 0x09, false, "WaveAudioDescriptor_AvgBps");
  // Names in enum order, starting at Rsize. The array is local, but the entries keep pointers to
  // string literals, which outlive it.
  const char* j2k[] = {"Rsize", "Xsize", "Ysize", "XOsize", "YOsize", "XTsize", "YTsize",
                       "XTOsize", "YTOsize", "Csize", "PictureComponentSizing", "CodingStyleDefault",
                       "QuantizationDefault"};
  // Fills 13 consecutive slots, so the enumerators from Rsize on must stay adjacent and in this
  // order. The last designator byte is i + 1: Csize, at i = 9, gets 0x0A. From i = 11 on, the two
  // coding default properties are optional.
  for (int i = 0; i < 13; ++i)
    prop(e[MDD_JPEG2000PictureSubDescriptor_Rsize + i], 0x0A, {0x04, 0x01, 0x06, 0x03, i + 1}, 0, 0, i >= 11, j2k[i]);
  prop(e[MDD_IndexTableSegment_IndexEditRate], 5, {0x05, 0x30, 0x04, 0x06}, 0x3F, 0x0B, false, "IndexTableSegment_IndexEditRate");
  prop(e[MDD_IndexTableSegment_IndexStartPosition], 5, {0x07, 0x02, 0x01, 0x03, 0x01, 0x0A}, 0x3F, 0x0C, false, "IndexTableSegment_IndexStartPosition");
  prop(e[MDD_IndexTableSegment_IndexDuration], 5, {0x07, 0x02, 0x02, 0x01, 0x01, 0x02}, 0x3F, 0x0D, false, "IndexTableSegment_IndexDuration");
  prop(e[MDD_IndexTableSegment_EditUnitByteCount], 4, {0x04, 0x06, 0x02, 0x01}, 0x3F, 0x05, false, "IndexTableSegment_EditUnitByteCount");
  prop(e[MDD_IndexTableSegment_IndexSID], 4, {0x01, 0x03, 0x04, 0x05}, 0x3F, 0x06, false, "IndexTableSegment_IndexSID");
  prop(e[MDD_IndexTableSegment_BodySID], 4, {0x01, 0x03, 0x04, 0x04}, 0x3F, 0x07, false, "IndexTableSegment_BodySID");
  prop(e[MDD_IndexTableSegment_SliceCount], 4, {0x04, 0x04, 0x04, 0x01, 0x01}, 0x3F, 0x08, false, "IndexTableSegment_SliceCount");
  prop(e[MDD_IndexTableSegment_PosTableCount], 5, {0x04, 0x04, 0x04, 0x01, 0x07}, 0x3F, 0x0E, true, "IndexTableSegment_PosTableCount");
  prop(e[MDD_IndexTableSegment_DeltaEntryArray], 5, {0x04, 0x04, 0x04, 0x01, 0x06}, 0x3F, 0x09, true, "IndexTableSegment_DeltaEntryArray");
  prop(e[MDD_IndexTableSegment_IndexEntryArray], 5, {0x04, 0x04, 0x04, 0x02, 0x05}, 0x3F, 0x0A, false, "IndexTableSegment_IndexEntryArray");
  prop(e[MDD_CryptographicFramework_ContextSR], 9, {0x06, 0x01, 0x01, 0x04, 0x02, 0x0D}, 0, 0, false, "CryptographicFramework_ContextSR");
  prop(e[MDD_CryptographicContext_SourceEssenceContainer], 9, {0x06, 0x01, 0x01, 0x02, 0x02}, 0, 0, false, "CryptographicContext_SourceEssenceContainer");

  // Set keys, told apart by byte 14; Preface, for example, ends in 01 2F 00.
  setkey(e[MDD_Preface], 0x2F, "Preface");
  setkey(e[MDD_Identification], 0x30, "Identification");
  setkey(e[MDD_ContentStorage], 0x18, "ContentStorage");
  setkey(e[MDD_EssenceContainerData], 0x23, "EssenceContainerData");
  setkey(e[MDD_MaterialPackage], 0x36, "MaterialPackage");
  setkey(e[MDD_SourcePackage], 0x37, "SourcePackage");
  setkey(e[MDD_StaticTrack], 0x3A, "StaticTrack");
  setkey(e[MDD_Track], 0x3B, "Track");
  setkey(e[MDD_Sequence], 0x0F, "Sequence");
  setkey(e[MDD_SourceClip], 0x11, "SourceClip");
  setkey(e[MDD_TimecodeComponent], 0x14, "TimecodeComponent");
  setkey(e[MDD_DMSegment], 0x41, "DMSegment");
  setkey(e[MDD_FileDescriptor], 0x25, "FileDescriptor");
  setkey(e[MDD_GenericPictureEssenceDescriptor], 0x27, "GenericPictureEssenceDescriptor");
  setkey(e[MDD_CDCIEssenceDescriptor], 0x28, "CDCIEssenceDescriptor");
  setkey(e[MDD_RGBAEssenceDescriptor], 0x29, "RGBAEssenceDescriptor");
  setkey(e[MDD_GenericSoundEssenceDescriptor], 0x42, "GenericSoundEssenceDescriptor");
  setkey(e[MDD_WaveAudioDescriptor], 0x48, "WaveAudioDescriptor");
  setkey(e[MDD_MPEG2VideoDescriptor], 0x51, "MPEG2VideoDescriptor");
  setkey(e[MDD_JPEG2000PictureSubDescriptor], 0x5A, "JPEG2000PictureSubDescriptor");
  // The two cryptographic sets are registered under 0D 01 04 rather than 0D 01 01, so their keys
  // are written out in full.
  full(e[MDD_CryptographicFramework], {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x04, 0x01, 0x02, 0x01, 0x00, 0x00}, "CryptographicFramework");
  full(e[MDD_CryptographicContext], {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x04, 0x01, 0x02, 0x02, 0x00, 0x00}, "CryptographicContext");

  // MPEG-2 video descriptor properties (and their AVC twins)
  const char* m2[] = {"SingleSequence", "ConstantBFrames", "CodedContentType", "LowDelay", "ClosedGOP",
                      "IdenticalGOP", "MaxGOP", "BPictureCount", "BitRate", "ProfileAndLevel"};
  // The AVC properties reuse the MPEG-2 keys, so only the names separate them in a dump, which is
  // why these carry the descriptor name as a prefix.
  const char* avc[] = {"AVCVideoDescriptor_SingleSequence", "AVCVideoDescriptor_ConstantBFrames",
                       "AVCVideoDescriptor_CodedContentType", "AVCVideoDescriptor_LowDelay",
                       "AVCVideoDescriptor_ClosedGOP", "AVCVideoDescriptor_IdenticalGOP",
                       "AVCVideoDescriptor_MaxGOP", "AVCVideoDescriptor_BPictureCount",
                       "AVCVideoDescriptor_BitRate", "AVCVideoDescriptor_ProfileAndLevel"};
  // Last designator byte for the name at the same position. The enum puts BitRate before
  // ProfileAndLevel, while their designators run the other way: i = 8 gives 0x0B and i = 9 gives
  // 0x0A. Sorting this list would swap the two properties.
  const int m2item[] = {0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0B, 0x0A};
  // One pass fills two runs of ten slots, so both groups of enumerators must be consecutive and in
  // the same order.
  for (int i = 0; i < 10; ++i) {
    prop(e[MDD_MPEG2VideoDescriptor_SingleSequence + i], 5, {0x04, 0x01, 0x06, 0x02, 0x01, m2item[i]}, 0, 0, true, m2[i]);
    prop(e[MDD_AVCVideoDescriptor_SingleSequence + i], 5, {0x04, 0x01, 0x06, 0x02, 0x01, m2item[i]}, 0, 0, true, avc[i]);
  }
  full(e[MDD_AVC_VESWrapping], {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x02, 0x0D, 0x01, 0x03, 0x01, 0x02, 0x10, 0x60, 0x01}, "AVC_VESWrapping");
  // Identical to the MPEG2Essence key, just as the AVC descriptor's set key below equals the
  // MPEG-2 one. The essence kind can't be told from these keys; the wrapping labels, 04 60 01
  // against 10 60 01 at the end, do differ.
  full(e[MDD_AVCEssence], {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x15, 0x01, 0x05, 0x00}, "AVCEssence");
  setkey(e[MDD_AVCVideoDescriptor], 0x51, "AVCVideoDescriptor");
  full(e[MDD_AVCEssenceCompressionHigh10], {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x0A, 0x04, 0x01, 0x02, 0x02, 0x01, 0x32, 0x20, 0x01}, "AVCEssenceCompressionHigh10");
  full(e[MDD_AVCEssenceCompressionHigh422], {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x0A, 0x04, 0x01, 0x02, 0x02, 0x01, 0x32, 0x30, 0x01}, "AVCEssenceCompressionHigh422");
  full(e[MDD_VC1_VESWrapping], {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x02, 0x0D, 0x01, 0x03, 0x01, 0x02, 0x12, 0x01, 0x00}, "VC1_VESWrapping");
  full(e[MDD_VC1Essence], {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x15, 0x01, 0x0A, 0x00}, "VC1Essence");
  const char* vc1[] = {"VC1EssenceCompressionSP_SL", "VC1EssenceCompressionSP_ML", "VC1EssenceCompressionMP_LL",
                       "VC1EssenceCompressionMP_ML", "VC1EssenceCompressionMP_HL", "VC1EssenceCompressionAP_L0",
                       "VC1EssenceCompressionAP_L1", "VC1EssenceCompressionAP_L2", "VC1EssenceCompressionAP_L3",
                       "VC1EssenceCompressionAP_L4"};
  // Ten consecutive slots again, with byte 13 counting from 1: SP_SL gets 01, AP_L0 (i = 5) gets
  // 06 and AP_L4 gets 0A.
  for (int i = 0; i < 10; ++i)
    full(e[MDD_VC1EssenceCompressionSP_SL + i],
         {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x0A, 0x04, 0x01, 0x02, 0x02, 0x04, i + 1, 0x00, 0x00}, vc1[i]);
  setkey(e[MDD_VC1VideoDescriptor], 0x5F, "VC1VideoDescriptor");
  prop(e[MDD_VC1VideoDescriptor_CodedContentType], 0x0C, {0x04, 0x01, 0x06, 0x04, 0x03}, 0, 0, true, "VC1VideoDescriptor_CodedContentType");
  prop(e[MDD_VC1VideoDescriptor_BitRate], 0x0C, {0x04, 0x01, 0x06, 0x04, 0x08}, 0, 0, true, "VC1VideoDescriptor_BitRate");
}

// Sole access to the dictionary. Because the table is a function-local static, it is ready even
// when a lookup comes from the initialisation of another static object.
const DictTable& table() {
  static const DictTable t;  // thread-safe one-time construction
  return t;
}

}  // namespace

// Returns a reference in every case, so callers need no null test. An index below 0 or above
// MDD_Max yields the empty entry, whose key is zero and whose name is "".
const MDDEntry& Dict::Type(MDD_t index) {
  if (index < 0 || index > MDD_Max)
    index = MDD_Max;
  return table().e[index];
}

// Reverse lookup by a linear scan over all 16 bytes, version included. Returns nullptr for a null
// argument or an unknown key. The pointer refers to the shared table, so the caller must not free
// it.
const MDDEntry* Dict::FindUL(const byte_t* ul) {
  if (!ul)
    return nullptr;
  const DictTable& t = table();
  // Some entries share a key, such as MPEG2Essence and AVCEssence; the one with the lowest MDD_t
  // is returned. The scan stops before the empty slot at MDD_Max.
  for (int i = 0; i < MDD_Max; ++i)
    if (t.e[i].ul[0] && std::memcmp(t.e[i].ul, ul, 16) == 0)
      return &t.e[i];
  return nullptr;
}

// False when the 16 bytes are all zero, true as soon as one is not.
bool UL::HasValue() const {
  for (byte_t b : m_Value)
    if (b)
      return true;
  return false;
}

// Compares bytes 0 to 6 and 8 to 15, leaving out byte 7, the registry version. Labels that differ
// just there, such as the two OPAtom ones, match.
bool UL::MatchIgnoreVersion(const UL& o) const {
  return std::memcmp(m_Value, o.m_Value, 7) == 0 && std::memcmp(m_Value + 8, o.m_Value + 8, 8) == 0;
}

// Gives 47 characters: 16 pairs of lower-case hex digits joined by dots, beginning 06.0e.2b.34 for
// a SMPTE label.
std::string UL::EncodeString() const {
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 16; ++i) {
    if (i)
      s += '.';
    s += hex[m_Value[i] >> 4];
    s += hex[m_Value[i] & 15];
  }
  return s;
}

// Writes a length in long-form BER of exactly ber_len bytes, counting the leading byte, even where
// a shorter form would do. The field thus keeps its size whatever the value. Returns false with
// buf untouched if ber_len is outside 2 to 9 or the value does not fit; four bytes hold up to
// 16777215.
bool write_BER(byte_t* buf, ui64_t value, ui32_t ber_len) {
  if (ber_len < 2 || ber_len > 9)
    return false;
  ui32_t n = ber_len - 1;
  // With n = 8 any 64-bit value fits, and shifting by 64 bits would be undefined, hence the test
  // on n first.
  if (n < 8 && value >> (8 * n))
    return false;
  buf[0] = byte_t(0x80 | n);
  // Stores the lowest byte last, giving big-endian order. For value 1000 and ber_len 4, the bytes
  // come out as 83 00 03 E8.
  for (ui32_t i = 0; i < n; ++i)
    buf[n - i] = byte_t(value >> (8 * i));
  return true;
}

// Decodes a length from at most avail bytes and reports in ber_len how many it took. On false the
// outputs are left unchanged.
bool read_BER(const byte_t* buf, ui32_t avail, ui64_t* value, ui32_t* ber_len) {
  if (avail < 1)
    return false;
  // Short form: a first byte below 0x80 is the length itself, so 0x7F means 127 in one byte.
  if ((buf[0] & 0x80) == 0) {
    *value = buf[0];
    *ber_len = 1;
    return true;
  }
  ui32_t n = buf[0] & 0x7F;
  // A count of 0 is BER's indefinite form, which gives no length to skip by, and more than 8 bytes
  // would overflow the result. The last test keeps the loop within the bytes available.
  if (n < 1 || n > 8 || n + 1 > avail)
    return false;
  ui64_t v = 0;
  // Most significant byte first: 83 00 03 E8 builds up 0, 3, then 3 * 256 + 232 = 1000, with
  // ber_len 4.
  for (ui32_t i = 1; i <= n; ++i)
    v = (v << 8) | buf[i];
  *value = v;
  *ber_len = n + 1;
  return true;
}

// Appends one packet of 20 + len bytes: key, 4-byte length, value.
void AppendKLV(ByteString& out, const byte_t* key, const byte_t* value, ui32_t len) {
  byte_t ber[4];
  write_BER(ber, len);
  out.Append(key, 16);
  out.Append(ber, 4);
  // With a length of 0, value is not touched and may be null.
  if (len)
    out.Append(value, len);
}

// Appends a fill packet occupying total bytes, its own key and length included, so callers pass
// the size of the gap and not of the padding.
void AppendFill(ByteString& out, ui32_t total, const byte_t* fill_key) {
  // A gap too small for a key and length can't hold a packet, and nothing is appended, so the
  // caller has to plan gaps of 0 or at least this size. A gap of exactly this size gives a fill
  // packet with an empty value.
  if (total < SMPTE_KL_LENGTH)
    return;
  ui32_t len = total - SMPTE_KL_LENGTH;
  byte_t ber[4];
  write_BER(ber, len);
  out.Append(fill_key, 16);
  out.Append(ber, 4);
  out.m_Data.insert(out.m_Data.end(), len, 0);
}

// Reads the packet at the current file position. Without read_value the file is left at the start
// of the value and m_Buffer is empty; with it, the value is loaded and the file stands at the next
// packet.
Result_t KLVFilePacket::InitFromFile(Kumu::FileReader& reader, bool read_value, ui64_t max_value) {
  // 16 key bytes plus the longest BER length read_BER takes, 9 bytes, so one read covers any
  // header.
  byte_t kl[25];
  Kumu::fpos_t start = 0;
  Result_t r = reader.Tell(&start);
  if (r.Failure())
    return r;
  ui32_t got = 0;
  r = reader.Read(kl, 25, &got);
  if (r.Failure())
    return r;
  // A small packet at the end of the file can legitimately return fewer than 25 bytes. The least
  // that can be a header is the key and a one-byte length.
  if (got < 17)
    return RESULT_READFAIL;
  // SMPTE keys start with these four bytes; anything else means the position is not at a packet
  // boundary.
  if (kl[0] != 0x06 || kl[1] != 0x0E || kl[2] != 0x2B || kl[3] != 0x34)
    return RESULT_KLV_CODING;
  m_Key = UL(kl);
  // Passing got - 16 keeps the decoder from using bytes of kl that the read did not fill.
  if (!read_BER(kl + 16, got - 16, &m_ValueLength, &m_KLLength))
    return RESULT_KLV_CODING;
  // read_BER gave the size of the length field alone; from here on it covers key and length
  // together, 20 for a 4-byte length.
  m_KLLength += 16;
  m_ValueStart = start + m_KLLength;
  m_Buffer.clear();
  if (!read_value)
    return reader.Seek(m_ValueStart);
  // Checked before the buffer is sized, so a damaged length can't trigger a huge allocation. A
  // value of exactly max_value is accepted.
  if (m_ValueLength > max_value)
    return RESULT_KLV_CODING;
  m_Buffer.resize(size_t(m_ValueLength));
  // The header read usually ran into the value, by 8 bytes for a one-byte length, so the file has
  // to go back before the value is read.
  r = reader.Seek(m_ValueStart);
  if (r.Failure())
    return r;
  if (m_ValueLength) {
    r = reader.Read(m_Buffer.data(), ui32_t(m_ValueLength), &got);
    if (r.Failure())
      return r;
    // The file ended inside the value, so the packet is reported as unreadable rather than
    // returned in part.
    if (got != m_ValueLength)
      return RESULT_READFAIL;
  }
  return RESULT_OK;
}

}  // namespace ASDCP
