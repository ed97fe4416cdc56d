// Keys, labels, the dictionary of the library and KLV packet coding.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "AS_DCP.h"

namespace ASDCP {

// Dictionary indices. The numbered ones are fixed: other code refers to them
// by number; the rest fill the free slots in between.
enum MDD_t {
  // Enumerators without a number count on from the one before. This run goes from 0 to 12 at
  // MDD_JP2KEssenceCompression_4K, so the fixed 13 follows without a gap. A name inserted into a
  // full run like this would collide with the next fixed number, and the compiler accepts two
  // enumerators with the same value.
  MDD_OPAtom = 0,
  MDD_MXFInterop_OPAtom,
  MDD_JPEG2000Essence,
  MDD_WAVEssence,
  MDD_EncryptedTriplet,
  MDD_JPEG2000Wrapping,
  MDD_MPEG2_VESWrapping,
  MDD_WAVWrapping,
  MDD_PictureDataDef,
  MDD_SoundDataDef,
  MDD_TimecodeDataDef,
  MDD_JP2KEssenceCompression_2K,
  MDD_JP2KEssenceCompression_4K,
  MDD_MPEG2Essence = 13,
  MDD_MXFInterop_KLVFill,
  MDD_OpenIncompleteHeader,
  MDD_ClosedCompleteHeader,
  MDD_ClosedCompleteFooter,
  MDD_ClosedCompleteBodyPartition,
  MDD_Primer,
  MDD_RandomIndexPack,
  // The free slots 14 to 20 above are used up, so nothing more fits between 13 and this number.
  MDD_KLVFill = 21,
  MDD_InstanceUID,
  MDD_GenerationUID,
  MDD_Preface_LastModifiedDate,
  MDD_Preface_Version,
  MDD_Preface_ObjectModelVersion,
  MDD_Preface_PrimaryPackage,
  MDD_Preface_Identifications,
  MDD_Preface_ContentStorage,
  MDD_Preface_OperationalPattern,
  MDD_Preface_EssenceContainers,
  MDD_Preface_DMSchemes,
  MDD_Identification_ThisGenerationUID,
  MDD_Identification_CompanyName,
  MDD_Identification_ProductName,
  MDD_Identification_ProductVersion,
  MDD_Identification_VersionString,
  MDD_Identification_ProductUID,
  MDD_Identification_ModificationDate,
  MDD_Identification_ToolkitVersion,
  MDD_Identification_Platform,
  MDD_ContentStorage_Packages,
  MDD_ContentStorage_EssenceContainerData,
  MDD_EssenceContainerData_LinkedPackageUID,
  MDD_EssenceContainerData_IndexSID,
  MDD_EssenceContainerData_BodySID,
  MDD_GenericPackage_PackageUID,
  MDD_GenericPackage_Name,
  MDD_GenericPackage_PackageCreationDate,
  MDD_GenericPackage_PackageModifiedDate,
  MDD_GenericPackage_Tracks,
  MDD_SourcePackage_Descriptor,
  MDD_GenericTrack_TrackID,
  MDD_GenericTrack_TrackNumber,
  MDD_GenericTrack_TrackName,
  MDD_GenericTrack_Sequence,
  MDD_Track_EditRate,
  MDD_Track_Origin,
  // The run above ends at 58 with MDD_Track_Origin, which leaves 59 without a name.
  MDD_IndexTableSegment = 60,
  MDD_StructuralComponent_DataDefinition,
  MDD_StructuralComponent_Duration,
  MDD_Sequence_StructuralComponents,
  MDD_SourceClip_StartPosition,
  MDD_SourceClip_SourcePackageID,
  MDD_SourceClip_SourceTrackID,
  MDD_TimecodeComponent_RoundedTimecodeBase,
  MDD_TimecodeComponent_StartTimecode,
  MDD_TimecodeComponent_DropFrame,
  MDD_GenericDescriptor_SubDescriptors,
  MDD_FileDescriptor_LinkedTrackID,
  MDD_FileDescriptor_SampleRate,
  MDD_FileDescriptor_ContainerDuration,
  MDD_FileDescriptor_EssenceContainer,
  MDD_GenericPictureEssenceDescriptor_FrameLayout,
  MDD_GenericPictureEssenceDescriptor_StoredWidth,
  MDD_Preface = 77,
  MDD_GenericPictureEssenceDescriptor_StoredHeight,
  MDD_GenericPictureEssenceDescriptor_AspectRatio,
  MDD_GenericPictureEssenceDescriptor_VideoLineMap,
  MDD_GenericPictureEssenceDescriptor_PictureEssenceCoding,
  MDD_CDCIEssenceDescriptor_ComponentDepth,
  MDD_CDCIEssenceDescriptor_HorizontalSubsampling,
  MDD_CDCIEssenceDescriptor_VerticalSubsampling,
  MDD_CDCIEssenceDescriptor_ColorSiting,
  MDD_RGBAEssenceDescriptor_ComponentMaxRef,
  MDD_Identification = 87,
  MDD_RGBAEssenceDescriptor_ComponentMinRef,
  MDD_GenericSoundEssenceDescriptor_AudioSamplingRate,
  MDD_GenericSoundEssenceDescriptor_Locked,
  MDD_GenericSoundEssenceDescriptor_AudioRefLevel,
  MDD_GenericSoundEssenceDescriptor_ChannelCount,
  MDD_GenericSoundEssenceDescriptor_QuantizationBits,
  MDD_GenericSoundEssenceDescriptor_DialNorm,
  MDD_WaveAudioDescriptor_BlockAlign,
  MDD_WaveAudioDescriptor_SequenceOffset,
  MDD_ContentStorage = 97,
  MDD_WaveAudioDescriptor_AvgBps,
  MDD_MPEG2EssenceCompression,
  MDD_CipheredEssence,
  MDD_EssenceContainerData = 101,
  MDD_JPEG2000PictureSubDescriptor_Rsize,
  MDD_JPEG2000PictureSubDescriptor_Xsize,
  MDD_JPEG2000PictureSubDescriptor_Ysize,
  MDD_JPEG2000PictureSubDescriptor_XOsize,
  MDD_JPEG2000PictureSubDescriptor_YOsize,
  MDD_JPEG2000PictureSubDescriptor_XTsize,
  MDD_JPEG2000PictureSubDescriptor_YTsize,
  MDD_JPEG2000PictureSubDescriptor_XTOsize,
  MDD_JPEG2000PictureSubDescriptor_YTOsize,
  MDD_JPEG2000PictureSubDescriptor_Csize,
  MDD_JPEG2000PictureSubDescriptor_PictureComponentSizing,
  MDD_JPEG2000PictureSubDescriptor_CodingStyleDefault,
  MDD_JPEG2000PictureSubDescriptor_QuantizationDefault,
  MDD_IndexTableSegment_IndexEditRate,
  MDD_IndexTableSegment_IndexStartPosition,
  // The run above ends at 116, so 117 has no name.
  MDD_StaticTrack = 118,
  MDD_Track = 119,
  MDD_IndexTableSegment_IndexDuration,
  MDD_IndexTableSegment_EditUnitByteCount,
  MDD_IndexTableSegment_IndexSID,
  MDD_IndexTableSegment_BodySID,
  MDD_IndexTableSegment_SliceCount,
  MDD_IndexTableSegment_PosTableCount,
  MDD_IndexTableSegment_DeltaEntryArray,
  MDD_Sequence = 127,
  MDD_IndexTableSegment_IndexEntryArray,
  MDD_TimecodeComponent = 129,
  MDD_CryptographicFramework_ContextSR,
  MDD_CryptographicContext_SourceEssenceContainer,
  MDD_OpenIncompleteBodyPartition,
  MDD_SourceClip = 133,
  // From here the fixed numbers lie further apart: 134 to 136 and 138 to 143, for example, have no
  // enumerator. A loop over the indices therefore meets values that no name stands for.
  MDD_DMSegment = 137,
  MDD_MaterialPackage = 144,
  MDD_SourcePackage = 145,
  MDD_FileDescriptor = 149,
  MDD_GenericPictureEssenceDescriptor = 155,
  MDD_CDCIEssenceDescriptor = 180,
  MDD_RGBAEssenceDescriptor = 191,
  MDD_GenericSoundEssenceDescriptor = 200,
  // The ten property names that follow take 214 to 223 and exactly fill the space before the fixed
  // 224.
  MDD_MPEG2VideoDescriptor = 213,
  MDD_MPEG2VideoDescriptor_SingleSequence,
  MDD_MPEG2VideoDescriptor_ConstantBFrames,
  MDD_MPEG2VideoDescriptor_CodedContentType,
  MDD_MPEG2VideoDescriptor_LowDelay,
  MDD_MPEG2VideoDescriptor_ClosedGOP,
  MDD_MPEG2VideoDescriptor_IdenticalGOP,
  MDD_MPEG2VideoDescriptor_MaxGOP,
  MDD_MPEG2VideoDescriptor_BPictureCount,
  MDD_MPEG2VideoDescriptor_BitRate,
  MDD_MPEG2VideoDescriptor_ProfileAndLevel,
  MDD_WaveAudioDescriptor = 224,
  MDD_JPEG2000PictureSubDescriptor = 229,
  MDD_CryptographicFramework = 247,
  MDD_CryptographicContext = 249,
  // This is the last fixed number. The names after it count on without gaps from 256, so they no
  // longer fit an 8-bit type. Adding a name just before MDD_Max moves only MDD_Max.
  MDD_AVC_VESWrapping = 255,
  MDD_AVCEssence,
  MDD_AVCVideoDescriptor,
  MDD_AVCVideoDescriptor_SingleSequence,
  MDD_AVCVideoDescriptor_ConstantBFrames,
  MDD_AVCVideoDescriptor_CodedContentType,
  MDD_AVCVideoDescriptor_LowDelay,
  MDD_AVCVideoDescriptor_ClosedGOP,
  MDD_AVCVideoDescriptor_IdenticalGOP,
  MDD_AVCVideoDescriptor_MaxGOP,
  MDD_AVCVideoDescriptor_BPictureCount,
  MDD_AVCVideoDescriptor_BitRate,
  MDD_AVCVideoDescriptor_ProfileAndLevel,
  MDD_AVCEssenceCompressionHigh10,
  MDD_AVCEssenceCompressionHigh422,
  MDD_VC1_VESWrapping,
  MDD_VC1Essence,
  MDD_VC1EssenceCompressionSP_SL,
  MDD_VC1EssenceCompressionSP_ML,
  MDD_VC1EssenceCompressionMP_LL,
  MDD_VC1EssenceCompressionMP_ML,
  MDD_VC1EssenceCompressionMP_HL,
  MDD_VC1EssenceCompressionAP_L0,
  MDD_VC1EssenceCompressionAP_L1,
  MDD_VC1EssenceCompressionAP_L2,
  MDD_VC1EssenceCompressionAP_L3,
  MDD_VC1EssenceCompressionAP_L4,
  MDD_VC1VideoDescriptor,
  MDD_VC1VideoDescriptor_CodedContentType,
  MDD_VC1VideoDescriptor_BitRate,
  // It has the value 285 and moves whenever a name is added before it, so code must use the name
  // and not the number.
  MDD_Max  // the closing all-zero entry
};

// One row of the dictionary. It ties a 16-byte label to its two-byte local tag and its printable
// name.
struct MDDEntry {
  byte_t ul[SMPTE_UL_LENGTH];
  // The tag is kept as two separate bytes, so reading it does not depend on the byte order of the
  // machine.
  struct {
    ui8_t a, b;
  } tag;  // 00 00: dynamic local tag
  bool optional;
  const char* name;
};

// Static lookup in both directions: from an index to its entry, and from 16 label bytes back to
// the entry. Code such as that in MXF.cpp wraps the result of ul() in a UL to compare it with a
// key read from a file.
class Dict {
 public:
  static const MDDEntry& Type(MDD_t index);
  // Returns a pointer into the dictionary entry itself, not a copy. It carries no length, so the
  // caller has to know that SMPTE_UL_LENGTH bytes may be read.
  static const byte_t* ul(MDD_t index) { return Type(index).ul; }
  // The entry whose label equals the 16 bytes given, or nullptr.
  static const MDDEntry* FindUL(const byte_t* ul);
};

// A 16-byte key or label.
class UL {
 public:
  // Zeroed by default, so an object built without a value compares equal to another such object.
  byte_t m_Value[16] = {};
  UL() {}
  // A null pointer is accepted and leaves the sixteen zero bytes in place. Any other pointer must
  // have 16 readable bytes behind it.
  explicit UL(const byte_t* v) { if (v) std::memcpy(m_Value, v, 16); }
  const byte_t* Value() const { return m_Value; }
  bool HasValue() const;
  // Compares all 16 bytes, the version byte included. Two keys that differ only in byte 7 are
  // unequal here, so code that has to accept several versions needs MatchIgnoreVersion.
  bool operator==(const UL& o) const { return std::memcmp(m_Value, o.m_Value, 16) == 0; }
  bool operator!=(const UL& o) const { return !(*this == o); }
  // Orders by unsigned bytes from the first to the last. It agrees with operator==, because
  // neither key is less than the other exactly when all bytes match, so a UL can serve as a key in
  // an ordered container.
  bool operator<(const UL& o) const { return std::memcmp(m_Value, o.m_Value, 16) < 0; }
  // Equal apart from the version byte (byte 7).
  bool MatchIgnoreVersion(const UL& o) const;
  std::string EncodeString() const;
};

// Big-endian helpers.
inline ui16_t GetU16(const byte_t* p) { return ui16_t((p[0] << 8) | p[1]); }
// These helpers take no length: the caller checks beforehand that 2, 4 or 8 bytes are there. They
// go byte by byte, so the pointer needs no alignment.
inline ui32_t GetU32(const byte_t* p) {
  // The casts come before the shifts because a byte is otherwise promoted to signed int, where
  // 0x80 shifted by 24 does not fit. The bytes 00 01 00 00 give 65536.
  return (ui32_t(p[0]) << 24) | (ui32_t(p[1]) << 16) | (ui32_t(p[2]) << 8) | ui32_t(p[3]);
}
// The first four bytes are the high half. It must be widened before the shift, since shifting a
// 32-bit value by 32 is undefined.
inline ui64_t GetU64(const byte_t* p) { return (ui64_t(GetU32(p)) << 32) | GetU32(p + 4); }
// The narrowing casts keep the low eight bits, so 0x1234 is stored as 12 34.
inline void PutU16(byte_t* p, ui16_t v) { p[0] = byte_t(v >> 8); p[1] = byte_t(v); }
inline void PutU32(byte_t* p, ui32_t v) {
  p[0] = byte_t(v >> 24); p[1] = byte_t(v >> 16); p[2] = byte_t(v >> 8); p[3] = byte_t(v);
}
// Splits the value into two 32-bit halves and writes the high half first, the mirror image of
// GetU64.
inline void PutU64(byte_t* p, ui64_t v) { PutU32(p, ui32_t(v >> 32)); PutU32(p + 4, ui32_t(v)); }

// Growable output buffer with big-endian appenders.
class ByteString {
 public:
  // Appending may move the storage, so pointers taken from RoData or Data are valid only until the
  // next append.
  std::vector<byte_t> m_Data;
  // The source must not lie inside this same buffer, because inserting a vector's own range into
  // itself is undefined.
  void Append(const byte_t* p, size_t n) { m_Data.insert(m_Data.end(), p, p + n); }
  void AppendU8(ui8_t v) { m_Data.push_back(v); }
  // The wider appenders encode into a small local array first and then append it in one step, so
  // the byte order is decided by the Put helpers alone.
  void AppendU16(ui16_t v) { byte_t b[2]; PutU16(b, v); Append(b, 2); }
  void AppendU32(ui32_t v) { byte_t b[4]; PutU32(b, v); Append(b, 4); }
  void AppendU64(ui64_t v) { byte_t b[8]; PutU64(b, v); Append(b, 8); }
  size_t Length() const { return m_Data.size(); }
  const byte_t* RoData() const { return m_Data.data(); }
  // Writable access for changing bytes that are already in the buffer. It cannot extend the
  // buffer, so the offsets used must be below Length().
  byte_t* Data() { return m_Data.data(); }
};

const ui32_t MXF_BER_LENGTH = 4;
// The size of a packet header as this library writes it, and so the smallest possible fill item:
// 20 bytes with an empty value. Files read may use other BER lengths, so a reader must take the
// value's position from the packet and not from this constant.
const ui32_t SMPTE_KL_LENGTH = SMPTE_UL_LENGTH + MXF_BER_LENGTH;  // 20

// Writes a 4-byte BER length (0x83 and three bytes); false above 2^24 - 1.
bool write_BER(byte_t* buf, ui64_t value, ui32_t ber_len = MXF_BER_LENGTH);
// Reads a BER length of at most 9 bytes; false when malformed or longer
// than the bytes available.
bool read_BER(const byte_t* buf, ui32_t avail, ui64_t* value, ui32_t* ber_len);

// Appends key, 4-byte BER length and value.
void AppendKLV(ByteString& out, const byte_t* key, const byte_t* value, ui32_t len);
// Appends a fill item of exactly `total` bytes (at least 20).
void AppendFill(ByteString& out, ui32_t total, const byte_t* fill_key);

// A KLV packet read from a file: key, value length and where its value starts.
class KLVFilePacket {
 public:
  UL m_Key;
  // Comes from the file, so it has to be checked against the space that is left before it is used
  // to step forward.
  ui64_t m_ValueLength = 0;
  ui32_t m_KLLength = 0;
  // Adding m_ValueLength gives the position of the next packet. The walks in MXF.cpp move from
  // packet to packet this way.
  Kumu::fpos_t m_ValueStart = 0;  // absolute position of the value
  // MXF.cpp often reads a packet first without its value, decides by key and length, and then
  // seeks back to read it again with the value. Use these bytes only after a read that asked for
  // them.
  std::vector<byte_t> m_Buffer;   // the value, when read

  // Reads key and length at the reader's position; with read_value the value
  // too, refused when it is larger than max_value.
  Result_t InitFromFile(Kumu::FileReader& reader, bool read_value, ui64_t max_value);
};

}  // namespace ASDCP
