// Dictionary entries and picture descriptor sets of the H.264 and VC-1 track
// files, checked against bytes written out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "mxf_testutil.h"

namespace mxf_avc_vc1_sets_test_unit {

using namespace ASDCP;
using namespace ASDCP::MXF;
using namespace mxftest;

namespace {

typedef std::vector<byte_t> Bytes;

// What one dictionary entry should hold. The labels are spelled out here and not taken from the
// library, so that a wrong byte in its table shows up.
struct DictRow {
  int index;
  const char* name;
  Bytes ul;
  bool optional;
};

// The rows run without gaps from 255, so a row's position is its index minus 255. The constants
// further down pick rows by position, for example kRows[13] for index 268, so inserting or
// reordering rows would silently change the expected sets.
const DictRow kRows[] = {
    {255, "AVC_VESWrapping", {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x02, 0x0D, 0x01, 0x03, 0x01, 0x02, 0x10, 0x60, 0x01}, false},
    {256, "AVCEssence", {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x15, 0x01, 0x05, 0x00}, false},
    {257, "AVCVideoDescriptor", {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x51, 0x00}, false},
    {258, "AVCVideoDescriptor_SingleSequence", {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05, 0x04, 0x01, 0x06, 0x02, 0x01, 0x02, 0x00, 0x00}, true},
    {259, "AVCVideoDescriptor_ConstantBFrames", {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05, 0x04, 0x01, 0x06, 0x02, 0x01, 0x03, 0x00, 0x00}, true},
    {260, "AVCVideoDescriptor_CodedContentType", {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05, 0x04, 0x01, 0x06, 0x02, 0x01, 0x04, 0x00, 0x00}, true},
    {261, "AVCVideoDescriptor_LowDelay", {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05, 0x04, 0x01, 0x06, 0x02, 0x01, 0x05, 0x00, 0x00}, true},
    {262, "AVCVideoDescriptor_ClosedGOP", {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05, 0x04, 0x01, 0x06, 0x02, 0x01, 0x06, 0x00, 0x00}, true},
    {263, "AVCVideoDescriptor_IdenticalGOP", {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05, 0x04, 0x01, 0x06, 0x02, 0x01, 0x07, 0x00, 0x00}, true},
    {264, "AVCVideoDescriptor_MaxGOP", {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05, 0x04, 0x01, 0x06, 0x02, 0x01, 0x08, 0x00, 0x00}, true},
    {265, "AVCVideoDescriptor_BPictureCount", {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05, 0x04, 0x01, 0x06, 0x02, 0x01, 0x09, 0x00, 0x00}, true},
    {266, "AVCVideoDescriptor_BitRate", {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05, 0x04, 0x01, 0x06, 0x02, 0x01, 0x0B, 0x00, 0x00}, true},
    {267, "AVCVideoDescriptor_ProfileAndLevel", {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05, 0x04, 0x01, 0x06, 0x02, 0x01, 0x0A, 0x00, 0x00}, true},
    {268, "AVCEssenceCompressionHigh10", {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x0A, 0x04, 0x01, 0x02, 0x02, 0x01, 0x32, 0x20, 0x01}, false},
    {269, "AVCEssenceCompressionHigh422", {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x0A, 0x04, 0x01, 0x02, 0x02, 0x01, 0x32, 0x30, 0x01}, false},
    {270, "VC1_VESWrapping", {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x02, 0x0D, 0x01, 0x03, 0x01, 0x02, 0x12, 0x01, 0x00}, false},
    {271, "VC1Essence", {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x15, 0x01, 0x0A, 0x00}, false},
    {272, "VC1EssenceCompressionSP_SL", {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x0A, 0x04, 0x01, 0x02, 0x02, 0x04, 0x01, 0x00, 0x00}, false},
    {273, "VC1EssenceCompressionSP_ML", {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x0A, 0x04, 0x01, 0x02, 0x02, 0x04, 0x02, 0x00, 0x00}, false},
    {274, "VC1EssenceCompressionMP_LL", {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x0A, 0x04, 0x01, 0x02, 0x02, 0x04, 0x03, 0x00, 0x00}, false},
    {275, "VC1EssenceCompressionMP_ML", {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x0A, 0x04, 0x01, 0x02, 0x02, 0x04, 0x04, 0x00, 0x00}, false},
    {276, "VC1EssenceCompressionMP_HL", {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x0A, 0x04, 0x01, 0x02, 0x02, 0x04, 0x05, 0x00, 0x00}, false},
    {277, "VC1EssenceCompressionAP_L0", {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x0A, 0x04, 0x01, 0x02, 0x02, 0x04, 0x06, 0x00, 0x00}, false},
    {278, "VC1EssenceCompressionAP_L1", {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x0A, 0x04, 0x01, 0x02, 0x02, 0x04, 0x07, 0x00, 0x00}, false},
    {279, "VC1EssenceCompressionAP_L2", {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x0A, 0x04, 0x01, 0x02, 0x02, 0x04, 0x08, 0x00, 0x00}, false},
    {280, "VC1EssenceCompressionAP_L3", {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x0A, 0x04, 0x01, 0x02, 0x02, 0x04, 0x09, 0x00, 0x00}, false},
    {281, "VC1EssenceCompressionAP_L4", {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x0A, 0x04, 0x01, 0x02, 0x02, 0x04, 0x0A, 0x00, 0x00}, false},
    {282, "VC1VideoDescriptor", {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x5F, 0x00}, false},
    {283, "VC1VideoDescriptor_CodedContentType", {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x0C, 0x04, 0x01, 0x06, 0x04, 0x03, 0x00, 0x00, 0x00}, true},
    {284, "VC1VideoDescriptor_BitRate", {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x0C, 0x04, 0x01, 0x06, 0x04, 0x08, 0x00, 0x00, 0x00}, true},
};

TEST(AVCVC1Dictionary, EntriesFollowTheLibrarysOwn) {
  for (const DictRow& row : kRows) {
    // The cast from a plain number pins the numeric value of each MDD constant as well as its
    // contents: an entry inserted earlier in the dictionary would shift all of these rows.
    const MDDEntry& e = Dict::Type(MDD_t(row.index));
    EXPECT_EQ(Bytes(e.ul, e.ul + 16), row.ul) << row.index;
    EXPECT_STREQ(e.name, row.name) << row.index;
    EXPECT_EQ(e.optional, row.optional) << row.index;
    // A zero tag means that the entry has no static local tag. The descriptor properties among
    // these rows therefore travel under tags from the primer, the FFFF, FFFE and so on seen in the
    // expected sets below.
    EXPECT_EQ(e.tag.a, 0) << row.index;
    EXPECT_EQ(e.tag.b, 0) << row.index;
  }
  // the closing all-zero entry comes right after them
  EXPECT_EQ(int(MDD_Max), 285);
  // MDD_Max is itself looked up here: it is the index of the closing entry, one past the last row
  // at 284.
  const MDDEntry& last = Dict::Type(MDD_Max);
  EXPECT_EQ(Bytes(last.ul, last.ul + 16), Bytes(16, 0));
  // the AVC property run repeats the MPEG-2 one label for label
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(0, std::memcmp(Dict::ul(MDD_t(258 + i)), Dict::ul(MDD_t(214 + i)), 16)) << i;
}

// Common picture properties of both sets as written below.
template <class D>
void fillPicture(D& d, const byte_t* wrapping, const byte_t* coding) {
  // These values and the bytes in picturePart describe the same picture, so a change to one needs
  // the same change in the other. Both label pointers passed in must address 16 bytes.
  for (int i = 0; i < 16; ++i)
    d.InstanceUID.m_Value[i] = byte_t(i);
  d.LinkedTrackID = 2;
  d.SampleRate = Rational(25, 1);
  d.ContainerDuration = 10;
  d.EssenceContainer = UL(wrapping);
  d.FrameLayout = 0;
  d.StoredWidth = 1920;
  d.StoredHeight = 1080;
  d.AspectRatio = Rational(16, 9);
  // Written as an array: a count of 2, an item size of 4, then 21 and 584, the latter as 00 00 02
  // 48. The value is thus 16 bytes long, which is the 00 10 after its tag.
  d.VideoLineMap = {21, 584};
  d.PictureEssenceCoding = UL(coding);
  d.ComponentDepth = 8;
  d.HorizontalSubsampling = 2;
  d.VerticalSubsampling = 2;
  d.ColorSiting = 3;
}

// Joins the parts in order, which lets the 16-byte labels stand between literal bytes.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// InstanceUID to ColorSiting, with static local tags.
Bytes picturePart(const Bytes& wrapping, const Bytes& coding) {
  // An item is a two-byte tag, a two-byte length and the value, high byte first. For instance 32
  // 03, 00 04, 00 00 07 80 is the stored width, 0x780 = 1920. Where the value is a label, the
  // literal ends after the length 00 10 and the label follows as its own part. Altogether these
  // items take 174 bytes.
  return cat({{0x3C, 0x0A, 0x00, 0x10, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
              {0x30, 0x06, 0x00, 0x04, 0, 0, 0, 2},
              {0x30, 0x01, 0x00, 0x08, 0, 0, 0, 25, 0, 0, 0, 1},
              {0x30, 0x02, 0x00, 0x08, 0, 0, 0, 0, 0, 0, 0, 10},
              {0x30, 0x04, 0x00, 0x10}, wrapping,
              {0x32, 0x0C, 0x00, 0x01, 0},
              {0x32, 0x03, 0x00, 0x04, 0, 0, 0x07, 0x80},
              {0x32, 0x02, 0x00, 0x04, 0, 0, 0x04, 0x38},
              {0x32, 0x0E, 0x00, 0x08, 0, 0, 0, 16, 0, 0, 0, 9},
              {0x32, 0x0D, 0x00, 0x10, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 21, 0, 0, 0x02, 0x48},
              {0x32, 0x01, 0x00, 0x10}, coding,
              {0x33, 0x01, 0x00, 0x04, 0, 0, 0, 8},
              {0x33, 0x02, 0x00, 0x04, 0, 0, 0, 2},
              {0x33, 0x08, 0x00, 0x04, 0, 0, 0, 2},
              {0x33, 0x03, 0x00, 0x01, 3}});
}

// Copied from the table by position. Objects at namespace scope in one source file are initialized
// in the order of their definitions, so kRows has to stay above these, and these above the sets
// built from them.
const Bytes kAVCWrapping = kRows[0].ul;
const Bytes kHigh10 = kRows[13].ul;
const Bytes kVC1Wrapping = kRows[15].ul;
const Bytes kVC1SPML = kRows[18].ul;

// The AVC set: the MPEG-2 descriptor key, the base properties, then the four
// own ones under dynamic tags handed out from FFFF downwards.
const Bytes kAVCSet = cat({kRows[2].ul, {0x83, 0x00, 0x00, 0xC5}, picturePart(kAVCWrapping, kHigh10),
                           {0xFF, 0xFF, 0x00, 0x01, 0x02},
                           {0xFF, 0xFE, 0x00, 0x01, 0x01},
                           {0xFF, 0xFD, 0x00, 0x04, 0x01, 0x31, 0x2D, 0x00},
                           {0xFF, 0xFC, 0x00, 0x01, 0x40}});

// The length field is 83 followed by three bytes. The 174 common bytes plus 5 for the content type
// and 8 for the bit rate make 187, or BB; the AVC set reaches C5 with 23 bytes of its own. The
// last four bytes, 00 98 96 80, are 10000000.
const Bytes kVC1Set = cat({kRows[27].ul, {0x83, 0x00, 0x00, 0xBB}, picturePart(kVC1Wrapping, kVC1SPML),
                           {0xFF, 0xFF, 0x00, 0x01, 0x01},
                           {0xFF, 0xFE, 0x00, 0x04, 0x00, 0x98, 0x96, 0x80}});

TEST(AVCVC1Descriptors, AVCSetBytes) {
  AVCVideoDescriptor d;
  fillPicture(d, kAVCWrapping.data(), kHigh10.data());
  d.CodedContentType = 2;
  d.LowDelay = 1;
  d.BitRate = 20000000;
  d.ProfileAndLevel = 0x40;
  // The expected tags hold only for a fresh primer, since dynamic tags are handed out downwards
  // from FFFF as properties are first written.
  Primer primer;
  ByteString out;
  ASSERT_EQ(d.WriteToBuffer(out, &primer), RESULT_OK);
  EXPECT_EQ(out.m_Data, kAVCSet);
  // the dynamic tags name the AVC property labels
  ui16_t tag = 0;
  // Listed in the order in which the set stores them, so entry i must have received the tag FFFF -
  // i.
  const MDD_t own[4] = {MDD_AVCVideoDescriptor_CodedContentType, MDD_AVCVideoDescriptor_LowDelay,
                        MDD_AVCVideoDescriptor_BitRate, MDD_AVCVideoDescriptor_ProfileAndLevel};
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(primer.LookupTag(Dict::Type(own[i]), &tag));
    EXPECT_EQ(tag, 0xFFFF - i);
  }
  EXPECT_EQ(std::string(d.ObjectName()), "AVCVideoDescriptor");
  EXPECT_EQ(d.Type(), MDD_AVCVideoDescriptor);
}

TEST(AVCVC1Descriptors, AVCSetReadsBackAsMPEG2DescriptorThroughTheFactory) {
  Primer primer;
  AVCVideoDescriptor d;
  fillPicture(d, kAVCWrapping.data(), kHigh10.data());
  ByteString scratch;
  ASSERT_EQ(d.WriteToBuffer(scratch, &primer), RESULT_OK);  // same tag assignment as above

  // The factory picks the class from the 16-byte key at the start of the set. This AVC key yields
  // the MPEG-2 class, whose properties carry the same labels as the AVC ones, so the values still
  // reach the matching fields.
  std::unique_ptr<InterchangeObject> obj(CreateObject(kAVCSet.data()));
  EXPECT_STREQ(obj->ObjectName(), "MPEG2VideoDescriptor");
  // The value starts after 16 bytes of key and 4 of length. The primer must hold the tag
  // assignment from the write above, because the dynamic tags mean nothing without it.
  ASSERT_EQ(obj->InitFromBuffer(kAVCSet.data() + 20, ui32_t(kAVCSet.size() - 20), &primer), RESULT_OK);
  auto* m = static_cast<MPEG2VideoDescriptor*>(obj.get());
  EXPECT_EQ(m->CodedContentType, 2);
  EXPECT_EQ(m->LowDelay, 1);
  EXPECT_EQ(m->BitRate, 20000000u);
  EXPECT_EQ(m->ProfileAndLevel, 0x40);
  EXPECT_EQ(m->StoredWidth, 1920u);
  EXPECT_EQ(m->PictureEssenceCoding, UL(kHigh10.data()));

  // The same bytes are read once more into the AVC class directly, without the factory, and must
  // give the same values.
  AVCVideoDescriptor a;
  ASSERT_EQ(a.InitFromBuffer(kAVCSet.data() + 20, ui32_t(kAVCSet.size() - 20), &primer), RESULT_OK);
  EXPECT_EQ(a.CodedContentType, 2);
  EXPECT_EQ(a.LowDelay, 1);
  EXPECT_EQ(a.BitRate, 20000000u);
  EXPECT_EQ(a.ProfileAndLevel, 0x40);
  EXPECT_EQ(a.VideoLineMap, (std::vector<i32_t>{21, 584}));
}

TEST(AVCVC1Descriptors, AVCSetWithoutLowDelayKeepsZero) {
  Primer primer;
  // Its values do not matter. Writing it fills the primer, so that the dynamic tags in kAVCSet can
  // be resolved.
  AVCVideoDescriptor w;
  ByteString scratch;
  ASSERT_EQ(w.WriteToBuffer(scratch, &primer), RESULT_OK);
  // drop the LowDelay item (FF FE 00 01 01) from the value
  Bytes v(kAVCSet.begin() + 20, kAVCSet.end());
  const Bytes lowDelay = {0xFF, 0xFE, 0x00, 0x01, 0x01};
  auto at = std::search(v.begin(), v.end(), lowDelay.begin(), lowDelay.end());
  // Erasing at the end iterator would be undefined, so the test stops here if the item is not in
  // the set.
  ASSERT_NE(at, v.end());
  // Five bytes are the whole item, two of tag, two of length and one of value, so the items after
  // it still line up.
  v.erase(at, at + 5);
  AVCVideoDescriptor d;
  ASSERT_EQ(d.InitFromBuffer(v.data(), ui32_t(v.size()), &primer), RESULT_OK);
  // An absent property is no error: the read succeeds, the field keeps its initial value and the
  // items behind the gap still arrive.
  EXPECT_EQ(d.LowDelay, 0);
  EXPECT_EQ(d.BitRate, 20000000u);
  EXPECT_EQ(d.ProfileAndLevel, 0x40);
  // a property of the wrong width fails the read
  v[v.size() - 2] = 0x02;
  v.push_back(0);
  EXPECT_TRUE(d.InitFromBuffer(v.data(), ui32_t(v.size()), &primer).Failure());
}

TEST(AVCVC1Descriptors, VC1SetHoldsTwoOwnPropertiesAndDropsProfile) {
  VC1VideoDescriptor d;
  fillPicture(d, kVC1Wrapping.data(), kVC1SPML.data());
  d.CodedContentType = 1;
  d.BitRate = 10000000;
  // Set to a nonzero value to show that it is lost: the expected bytes have no item for it, and
  // the object read back reports 0.
  d.ProfileAndLevel = 1;
  Primer primer;
  ByteString out;
  ASSERT_EQ(d.WriteToBuffer(out, &primer), RESULT_OK);
  EXPECT_EQ(out.m_Data, kVC1Set);

  std::unique_ptr<InterchangeObject> obj(CreateObject(kVC1Set.data()));
  EXPECT_STREQ(obj->ObjectName(), "VC1VideoDescriptor");
  // The primer that served the write is used again, since it knows which properties FFFF and FFFE
  // stand for in this set.
  ASSERT_EQ(obj->InitFromBuffer(kVC1Set.data() + 20, ui32_t(kVC1Set.size() - 20), &primer), RESULT_OK);
  // Unlike the AVC key, this one must produce the descriptor's own class, which the checked cast
  // confirms.
  auto* v = dynamic_cast<VC1VideoDescriptor*>(obj.get());
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->CodedContentType, 1);
  EXPECT_EQ(v->BitRate, 10000000u);
  EXPECT_EQ(v->ProfileAndLevel, 0);
  EXPECT_EQ(v->Type(), MDD_VC1VideoDescriptor);
}

TEST(AVCVC1Descriptors, FactoryRegistrationsAndUnknownKeys) {
  struct {
    MDD_t key;
    const char* name;
  } cases[] = {{MDD_Preface, "Preface"},
               {MDD_IndexTableSegment, "IndexTableSegment"},
               {MDD_CDCIEssenceDescriptor, "CDCIEssenceDescriptor"},
               {MDD_MPEG2VideoDescriptor, "MPEG2VideoDescriptor"},
               {MDD_AVCVideoDescriptor, "MPEG2VideoDescriptor"},  // the earlier registration stays
               {MDD_VC1VideoDescriptor, "VC1VideoDescriptor"},
               {MDD_CryptographicContext, "CryptographicContext"},
               {MDD_VC1EssenceCompressionAP_L4, "InterchangeObject"},
               {MDD_AVC_VESWrapping, "InterchangeObject"}};
  for (const auto& c : cases) {
    // A key without a class of its own still gives an object and not null. The last two cases pass
    // a compression label and a wrapping label, neither of which names a set, and get the base
    // InterchangeObject.
    std::unique_ptr<InterchangeObject> o(CreateObject(Dict::ul(c.key)));
    ASSERT_NE(o, nullptr);
    EXPECT_STREQ(o->ObjectName(), c.name) << c.key;
  }
}

// Captures what Dump prints to a FILE by giving it a stream that grows a buffer in memory.
std::string dumpOf(InterchangeObject& o) {
  char* text = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&text, &len);
  o.Dump(f);
  // The pointer and the length are only sure to be current once the stream is flushed or closed,
  // so the close comes before the string is built. The buffer then belongs to the caller and is
  // freed after the copy.
  fclose(f);
  std::string s(text, len);
  free(text);
  return s;
}

TEST(AVCVC1Descriptors, DumpEndsWithOwnProperties) {
  AVCVideoDescriptor a;
  a.CodedContentType = 1;
  a.LowDelay = 0;
  a.BitRate = 8000000;
  a.ProfileAndLevel = 200;
  std::string s = dumpOf(a);
  // Property names are right-aligned to 24 characters, so the leading spaces are part of what is
  // checked.
  const std::string tailA =
      "        CodedContentType = 1\n"
      "                LowDelay = 0\n"
      "                 BitRate = 8000000\n"
      "         ProfileAndLevel = 200\n";
  // Keeps the subtraction below from wrapping around when the dump is shorter than the expected
  // tail.
  ASSERT_GE(s.size(), tailA.size());
  EXPECT_EQ(s.substr(s.size() - tailA.size()), tailA);
  // With a start position of 0, rfind can match only at the very beginning, so this asks whether
  // the dump opens with the object's name.
  EXPECT_EQ(s.rfind("AVCVideoDescriptor", 0), 0u);

  VC1VideoDescriptor v;
  v.CodedContentType = 2;
  v.BitRate = 5;
  s = dumpOf(v);
  const std::string tailV =
      "        CodedContentType = 2\n"
      "                 BitRate = 5\n";
  EXPECT_EQ(s.substr(s.size() - tailV.size()), tailV);
  // The name must not appear anywhere in the text, since the VC-1 descriptor has no such property
  // to print.
  EXPECT_EQ(s.find("LowDelay"), std::string::npos);
}

}  // namespace

} // namespace mxf_avc_vc1_sets_test_unit
