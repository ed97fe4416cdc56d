// Byte layouts of the KLV structures, checked against layouts written out
// by hand from the MXF file format.
#include <gtest/gtest.h>

#include <cstring>

#include "mxf_testutil.h"

namespace mxf_klv_test_unit {

using namespace ASDCP;
using namespace ASDCP::MXF;
using namespace mxftest;

namespace {

// Plain vectors let a whole packet be compared at once, with gtest printing both sides on a
// mismatch.
std::vector<byte_t> bytesOf(const ByteString& b) { return b.m_Data; }

TEST(KLV, BERLengths) {
  // Nine bytes are the longest form used: one byte that gives the count and eight that hold the
  // value.
  byte_t b[9];
  ASSERT_TRUE(write_BER(b, 0x123456));
  EXPECT_EQ(std::vector<byte_t>(b, b + 4), (std::vector<byte_t>{0x83, 0x12, 0x34, 0x56}));
  EXPECT_FALSE(write_BER(b, 0x1000000));  // does not fit three bytes
  // With nine bytes asked for, the first byte becomes 0x88 and the value is padded with leading
  // zeros to eight bytes.
  ASSERT_TRUE(write_BER(b, 0x1000000, 9));
  EXPECT_EQ(std::vector<byte_t>(b, b + 9), (std::vector<byte_t>{0x88, 0, 0, 0, 0, 1, 0, 0, 0}));

  // A first byte below 0x80 is the length itself; otherwise its low seven bits tell how many bytes
  // follow. So 0x81 0x80 reads as 128 and takes 2 bytes, and 0x89 is refused because nine bytes
  // don't fit a 64-bit value.
  struct Case {
    std::vector<byte_t> in;
    bool ok;
    ui64_t value;
    ui32_t len;
  } cases[] = {{{0x05}, true, 5, 1},
               {{0x81, 0x80}, true, 0x80, 2},
               {{0x83, 0x00, 0x01, 0x00}, true, 256, 4},
               {{0x80}, false, 0, 0},            // indefinite length
               {{0x89, 1, 2, 3, 4, 5, 6, 7, 8, 9}, false, 0, 0},
               {{0x84, 0x00, 0x01}, false, 0, 0}};  // runs past the bytes there
  for (const Case& c : cases) {
    ui64_t v = 0;
    ui32_t l = 0;
    EXPECT_EQ(read_BER(c.in.data(), ui32_t(c.in.size()), &v, &l), c.ok);
    // The two outputs are checked only after a successful read, so nothing is demanded of them on
    // failure.
    if (c.ok) {
      EXPECT_EQ(v, c.value);
      EXPECT_EQ(l, c.len);
    }
  }
}

// The entries are looked up by bare number and not by name, which pins their places in the table.
// An entry inserted or removed before one of them shifts it and fails the test.
TEST(KLV, PublishedLabelsSitAtTheirDictionaryIndices) {
  const byte_t fill[16] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x02, 0x03, 0x01, 0x02, 0x10, 0x01, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(Dict::ul(MDD_t(21)), fill, 16));
  const byte_t m2v[16] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x15, 0x01, 0x05, 0x00};
  EXPECT_EQ(0, std::memcmp(Dict::ul(MDD_t(13)), m2v, 16));
  const byte_t preface[16] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x2F, 0x00};
  EXPECT_EQ(0, std::memcmp(Dict::ul(MDD_t(77)), preface, 16));
  const byte_t index[16] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x10, 0x01, 0x00};
  EXPECT_EQ(0, std::memcmp(Dict::ul(MDD_t(60)), index, 16));
  const byte_t rgba[16] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x29, 0x00};
  EXPECT_EQ(0, std::memcmp(Dict::ul(MDD_t(191)), rgba, 16));
  const byte_t wave[16] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x48, 0x00};
  EXPECT_EQ(0, std::memcmp(Dict::ul(MDD_t(224)), wave, 16));
  const byte_t vc1[16] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x5F, 0x00};
  EXPECT_EQ(0, std::memcmp(Dict::ul(MDD_t(282)), vc1, 16));
  // the AVC descriptor shares the MPEG-2 descriptor's key, the AVC essence key the MPEG-2 one
  EXPECT_EQ(0, std::memcmp(Dict::ul(MDD_AVCVideoDescriptor), Dict::ul(MDD_MPEG2VideoDescriptor), 16));
  EXPECT_EQ(0, std::memcmp(Dict::ul(MDD_AVCEssence), Dict::ul(MDD_MPEG2Essence), 16));
  EXPECT_EQ(0, std::memcmp(Dict::ul(MDD_AVCVideoDescriptor_BitRate), Dict::ul(MDD_MPEG2VideoDescriptor_BitRate), 16));
  // Byte 13 is what tells these two properties apart, so swapping them in the table would show
  // here.
  EXPECT_EQ(Dict::ul(MDD_MPEG2VideoDescriptor_BitRate)[13], 0x0B);
  EXPECT_EQ(Dict::ul(MDD_MPEG2VideoDescriptor_ProfileAndLevel)[13], 0x0A);
  // the table ends with an all-zero entry
  const MDDEntry& last = Dict::Type(MDD_Max);
  for (byte_t b : last.ul)
    EXPECT_EQ(b, 0);
  // Both versions of the key must count as fill, with byte 7 at 2 or at 1, since files of either
  // label set hold one or the other.
  EXPECT_TRUE(IsFillKey(fill));
  byte_t fill1[16];
  std::memcpy(fill1, fill, 16);
  fill1[7] = 0x01;
  EXPECT_TRUE(IsFillKey(fill1));
}

// The result of CreateObject belongs to the caller, so it goes into a unique_ptr at once.
TEST(KLV, FactoryMakesRegisteredClassesAndPlainObjectsOtherwise) {
  std::unique_ptr<InterchangeObject> a(CreateObject(Dict::ul(MDD_AVCVideoDescriptor)));
  // The AVC key equals the MPEG-2 one, so a lookup by key can't tell them apart and yields the
  // MPEG-2 class.
  EXPECT_STREQ(a->ObjectName(), "MPEG2VideoDescriptor");
  std::unique_ptr<InterchangeObject> b(CreateObject(Dict::ul(MDD_JPEG2000PictureSubDescriptor)));
  EXPECT_STREQ(b->ObjectName(), "JPEG2000PictureSubDescriptor");
  byte_t other[16];
  std::memcpy(other, Dict::ul(MDD_Preface), 16);
  // Byte 14 of the preface key changes from 0x2F to 0x7E, which gives a key without a class of its
  // own. The plain object must still remember that key, as the IsA check shows.
  other[14] = 0x7E;
  std::unique_ptr<InterchangeObject> c(CreateObject(other));
  EXPECT_STREQ(c->ObjectName(), "InterchangeObject");
  EXPECT_TRUE(c->IsA(other));
  EXPECT_EQ(CreateObject(nullptr), nullptr);
}

TEST(KLV, PartitionPackLayout) {
  Partition p;
  p.MajorVersion = 1;
  p.MinorVersion = 2;
  p.KAGSize = 1;
  p.ThisPartition = 0x4000;
  p.PreviousPartition = 0;
  // A value with different digits in its low five bytes makes a wrong byte order or a cut to 32
  // bits visible.
  p.FooterPartition = 0x123456789A;
  p.HeaderByteCount = 0x3F00;
  p.IndexByteCount = 0;
  p.IndexSID = 0;
  p.BodyOffset = 0;
  p.BodySID = 1;
  p.OperationalPattern = UL(Dict::ul(MDD_OPAtom));
  p.EssenceContainers.push_back(UL(Dict::ul(MDD_JPEG2000Wrapping)));
  ByteString out;
  p.WriteToBuffer(out, Dict::ul(MDD_ClosedCompleteBodyPartition));
  // Numbers are stored with the high byte first. The length 0x68 is 64 bytes of fixed fields, 16
  // of operational pattern, 8 of list header (count and item size) and 16 for the one container:
  // 104.
  const std::vector<byte_t> expect = {
      // key: body partition, closed and complete
      0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x03, 0x04, 0x00,
      0x83, 0x00, 0x00, 0x68,  // 104 bytes
      0x00, 0x01, 0x00, 0x02,  // version 1.2
      0x00, 0x00, 0x00, 0x01,  // KAG
      0, 0, 0, 0, 0, 0, 0x40, 0x00,               // this partition
      0, 0, 0, 0, 0, 0, 0, 0,                     // previous
      0, 0, 0, 0x12, 0x34, 0x56, 0x78, 0x9A,      // footer
      0, 0, 0, 0, 0, 0, 0x3F, 0x00,               // header byte count
      0, 0, 0, 0, 0, 0, 0, 0,                     // index byte count
      0, 0, 0, 0,                                 // index SID
      0, 0, 0, 0, 0, 0, 0, 0,                     // body offset
      0, 0, 0, 1,                                 // body SID
      0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x02, 0x0D, 0x01, 0x02, 0x01, 0x10, 0x00, 0x00, 0x00,
      0, 0, 0, 1, 0, 0, 0, 16,                    // one essence container
      0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x07, 0x0D, 0x01, 0x03, 0x01, 0x02, 0x0C, 0x01, 0x00};
  EXPECT_EQ(bytesOf(out), expect);
  Partition back;
  // InitFromBuffer wants the value only, so the 16-byte key and 4-byte length are skipped.
  ASSERT_EQ(back.InitFromBuffer(expect.data() + 20, ui32_t(expect.size() - 20)), RESULT_OK);
  EXPECT_EQ(back.FooterPartition, p.FooterPartition);
  EXPECT_EQ(back.BodySID, 1u);
  ASSERT_EQ(back.EssenceContainers.size(), 1u);
  // a container count larger than the bytes there is refused
  std::vector<byte_t> bad = expect;
  // The count starts after 64 + 16 = 80 bytes of the value, so 83 is its lowest byte. It now
  // claims two containers where the data holds one.
  bad[20 + 83] = 2;
  EXPECT_TRUE(back.InitFromBuffer(bad.data() + 20, ui32_t(bad.size() - 20)).Failure());
}

// A pair is a 4-byte stream ID and an 8-byte offset, written in the order in which it was added.
// The closing 4 bytes repeat the size of the whole pack, 16 + 4 + 40 = 60, so that a reader can
// find its start from the end of the file.
TEST(KLV, RandomIndexPackLayout) {
  RIP rip;
  rip.PairArray.push_back({0, 0});
  rip.PairArray.push_back({1, 0x4000});
  rip.PairArray.push_back({0, 0x10000});
  ByteString out;
  rip.WriteToBuffer(out);
  const std::vector<byte_t> expect = {
      0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x11, 0x01, 0x00,
      0x83, 0x00, 0x00, 0x28,                         // 3 x 12 + 4
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x40, 0,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0,
      0, 0, 0, 0x3C};                                 // whole pack: 60 bytes
  EXPECT_EQ(bytesOf(out), expect);
}

// A property with a fixed tag keeps it, here 0x3C0A. The others are given tags from 0xFFFF
// downwards in the order of first request, and asking again must return the same tag.
TEST(KLV, PrimerListsStaticAndDynamicTags) {
  Primer primer;
  EXPECT_EQ(primer.TagFor(Dict::Type(MDD_InstanceUID)), 0x3C0A);
  EXPECT_EQ(primer.TagFor(Dict::Type(MDD_JPEG2000PictureSubDescriptor_Rsize)), 0xFFFF);
  EXPECT_EQ(primer.TagFor(Dict::Type(MDD_JPEG2000PictureSubDescriptor_Xsize)), 0xFFFE);
  EXPECT_EQ(primer.TagFor(Dict::Type(MDD_JPEG2000PictureSubDescriptor_Rsize)), 0xFFFF);  // stable
  ByteString out;
  // The pack lists the tags handed out so far, so it can be written only after whatever asks for
  // tags.
  primer.WriteToBuffer(out);
  // The entries come out sorted by tag and not by request, so 0xFFFE stands before 0xFFFF. The
  // length 0x3E is 8 bytes of list header plus 3 x 18, an entry being a 2-byte tag and a 16-byte
  // label.
  std::vector<byte_t> expect = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01,
                                0x01, 0x05, 0x01, 0x00, 0x83, 0x00, 0x00, 0x3E, 0, 0, 0, 3, 0, 0, 0, 18,
                                0x3C, 0x0A, 0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
                                0x15, 0x02, 0, 0, 0, 0,
                                0xFF, 0xFE, 0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x0A, 0x04, 0x01,
                                0x06, 0x03, 0x02, 0, 0, 0,
                                0xFF, 0xFF, 0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x0A, 0x04, 0x01,
                                0x06, 0x03, 0x01, 0, 0, 0};
  EXPECT_EQ(bytesOf(out), expect);
  Primer back;
  ASSERT_EQ(back.InitFromBuffer(expect.data() + 20, ui32_t(expect.size() - 20)), RESULT_OK);
  ui16_t tag = 0;
  // Dynamic tags mean something only together with their primer, so the one read back must give
  // the same tag for the same property.
  ASSERT_TRUE(back.LookupTag(Dict::Type(MDD_JPEG2000PictureSubDescriptor_Xsize), &tag));
  EXPECT_EQ(tag, 0xFFFE);
}

TEST(KLV, IndexTableSegmentLayout) {
  IndexTableSegment seg;
  // A fixed ID replaces whatever the object starts with, which makes the packet's bytes
  // predictable.
  for (int i = 0; i < 16; ++i)
    seg.InstanceUID.m_Value[i] = byte_t(i);
  seg.IndexEditRate = Rational(24, 1);
  seg.IndexStartPosition = 0;
  seg.IndexDuration = 2;
  seg.EditUnitByteCount = 0;
  seg.IndexSID = 129;
  seg.BodySID = 1;
  IndexEntry a, b;
  a.Flags = 0xC0;
  // The negative offset checks the sign: -2 must be stored as the single byte 0xFE and come back
  // as -2.
  b.TemporalOffset = -2;
  b.KeyFrameOffset = 1;
  b.Flags = 0x33;
  b.StreamOffset = 0x1234;
  seg.IndexEntryArray = {a, b};
  Primer primer;
  ByteString out;
  ASSERT_EQ(seg.WriteToBuffer(out, &primer), RESULT_OK);
  // An item is a 2-byte tag, a 2-byte length and its value. The entry list takes 8 bytes of header
  // and 2 x 11 for the entries, 30 or 0x1E; an entry is three single bytes and an 8-byte stream
  // offset. The items add up to 20 + 3 x 12 + 3 x 8 + 2 x 5 + 34 = 124, or 0x7C.
  const std::vector<byte_t> expect = {
      0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x10, 0x01, 0x00,
      0x83, 0x00, 0x00, 0x7C,
      0x3C, 0x0A, 0x00, 0x10, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
      0x3F, 0x0B, 0x00, 0x08, 0, 0, 0, 24, 0, 0, 0, 1,
      0x3F, 0x0C, 0x00, 0x08, 0, 0, 0, 0, 0, 0, 0, 0,
      0x3F, 0x0D, 0x00, 0x08, 0, 0, 0, 0, 0, 0, 0, 2,
      0x3F, 0x05, 0x00, 0x04, 0, 0, 0, 0,
      0x3F, 0x06, 0x00, 0x04, 0, 0, 0, 0x81,
      0x3F, 0x07, 0x00, 0x04, 0, 0, 0, 1,
      0x3F, 0x08, 0x00, 0x01, 0,
      0x3F, 0x0E, 0x00, 0x01, 0,
      0x3F, 0x0A, 0x00, 0x1E, 0, 0, 0, 2, 0, 0, 0, 11,
      0x00, 0x00, 0xC0, 0, 0, 0, 0, 0, 0, 0, 0,
      0xFE, 0x01, 0x33, 0, 0, 0, 0, 0, 0, 0x12, 0x34};
  EXPECT_EQ(bytesOf(out), expect);

  IndexTableSegment back;
  // No primer is passed: the tags in this set are fixed ones, so it can be read without one.
  ASSERT_EQ(back.InitFromBuffer(expect.data() + 20, ui32_t(expect.size() - 20), nullptr), RESULT_OK);
  ASSERT_EQ(back.IndexEntryArray.size(), 2u);
  EXPECT_EQ(back.IndexEntryArray[1].TemporalOffset, -2);
  EXPECT_EQ(back.IndexEntryArray[1].StreamOffset, 0x1234u);
  EXPECT_EQ(back.IndexEditRate, Rational(24, 1));
  // an entry count beyond the bytes there is refused
  std::vector<byte_t> bad = expect;
  // The items before the list take 90 bytes and its tag and length 4, so the count fills bytes 94
  // to 97 and 97 is its lowest byte. It now claims three entries where there are two.
  bad[20 + 97] = 3;
  EXPECT_TRUE(back.InitFromBuffer(bad.data() + 20, ui32_t(bad.size() - 20), nullptr).Failure());
}

// A picture of only seven bytes keeps the packet short enough to spell out: 16 bytes of key, 4 of
// length and the payload, 27 in all.
TEST(KLV, EssencePacketsHaveKeyAndFourByteLength) {
  TempDir dir;
  std::string path = dir.file("e.mxf");
  JP2K::MXFWriter w;
  ASSERT_EQ(w.OpenWrite(path.c_str(), makeInfo(LS_MXF_SMPTE), makeJP2KDesc(2048, 1080, Rational(24, 1))), RESULT_OK);
  std::vector<byte_t> frame = {0xFF, 0x4F, 0xFF, 0x51, 1, 2, 3};
  JP2K::FrameBuffer fb;
  fb.SetData(frame.data(), 7);
  fb.Size(7);
  ASSERT_EQ(w.WriteFrame(fb), RESULT_OK);
  // The file is read from disk below, so the writer has to be finalized first.
  ASSERT_EQ(w.Finalize(), RESULT_OK);
  std::vector<byte_t> bytes = readFile(path);
  FileView view;
  ASSERT_EQ(view.open(path), RESULT_OK);
  // The position comes from the reader and not from a constant, since the header may grow past its
  // requested size.
  size_t at = size_t(view.reader.m_EssenceStart);
  ASSERT_GE(at, 16384u);  // header filled to its requested size
  const std::vector<byte_t> expect = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01,
                                      0x03, 0x01, 0x15, 0x01, 0x08, 0x01, 0x83, 0x00, 0x00, 0x07,
                                      0xFF, 0x4F, 0xFF, 0x51, 1, 2, 3};
  EXPECT_EQ(std::vector<byte_t>(bytes.begin() + long(at), bytes.begin() + long(at + expect.size())), expect);
  // the file package track number is the last four bytes of that key
  auto tracks = view.objects<Track>(MDD_Track);
  // Tracks of other kinds carry other numbers, so one match among them is enough.
  bool found = false;
  for (auto* t : tracks)
    found = found || t->TrackNumber == 0x15010801;
  EXPECT_TRUE(found);
}

}  // namespace

} // namespace mxf_klv_test_unit
