/*
 * Writes small JPEG 2000 MXF files into a temporary folder and checks what comes back through the
 * reader, through FileView's look at index and metadata, or straight from the bytes on disk.
 * writeJP2K does the writing for many of the tests and hands back the pictures, so that reads can
 * be compared with the exact bytes that went in. The working order is open, write, finalize, then
 * read, and one test checks the codes returned when a step comes too early. Others cover two
 * pictures per edit unit, a fill item between pictures, durations, small buffers, unfinished
 * output and a reader fed from memory.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "mxf_testutil.h"

namespace mxf_jp2k_test_unit {

using namespace ASDCP;
using namespace mxftest;

namespace {

// Writes `count` pictures and returns what was written.
std::vector<std::vector<byte_t>> writeJP2K(const std::string& path, const JP2K::PictureDescriptor& desc,
                                           LabelSet_t labels, ui32_t count, ui32_t base = 3000,
                                           ui32_t duration = 0) {
  // The checks below are EXPECT and not ASSERT, because a fatal gtest assertion only compiles in a
  // function returning void. After a failed write the helper therefore carries on and still
  // returns the pictures.
  std::vector<std::vector<byte_t>> frames;
  JP2K::MXFWriter w;
  EXPECT_EQ(w.OpenWrite(path.c_str(), makeInfo(labels), desc), RESULT_OK);
  for (ui32_t i = 0; i < count; ++i) {
    frames.push_back(makeFrame(i, base));
    JP2K::FrameBuffer fb;
    // SetData and Size get the same number because the picture fills its buffer completely, with
    // no spare room behind the payload.
    fb.SetData(frames.back().data(), ui32_t(frames.back().size()));
    fb.Size(ui32_t(frames.back().size()));
    fb.FrameNumber(i);
    EXPECT_EQ(w.WriteFrame(fb), RESULT_OK);
  }
  // A duration of 0 makes the writer use its own count of edit units, while a nonzero one replaces
  // that count, as the duration tests further down show.
  EXPECT_EQ(w.Finalize(duration), RESULT_OK);
  return frames;
}

// ContainerDuration is left out on purpose of this comparison: it depends on how many pictures
// were written, so the tests check it against a number of their own.
void expectSameDescriptor(const JP2K::PictureDescriptor& a, const JP2K::PictureDescriptor& b) {
  EXPECT_EQ(a.EditRate, b.EditRate);
  EXPECT_EQ(a.SampleRate, b.SampleRate);
  EXPECT_EQ(a.StoredWidth, b.StoredWidth);
  EXPECT_EQ(a.StoredHeight, b.StoredHeight);
  EXPECT_EQ(a.AspectRatio, b.AspectRatio);
  EXPECT_EQ(a.Rsize, b.Rsize);
  EXPECT_EQ(a.Xsize, b.Xsize);
  EXPECT_EQ(a.Ysize, b.Ysize);
  EXPECT_EQ(a.XTsize, b.XTsize);
  EXPECT_EQ(a.YTsize, b.YTsize);
  EXPECT_EQ(a.Csize, b.Csize);
  EXPECT_EQ(a.FrameLayout, b.FrameLayout);
  // The loop runs to MaxComponents and not to Csize, so component slots beyond those in use must
  // survive the round trip as well.
  for (ui32_t i = 0; i < JP2K::MaxComponents; ++i) {
    EXPECT_EQ(a.ImageComponents[i].Ssize, b.ImageComponents[i].Ssize);
    EXPECT_EQ(a.ImageComponents[i].XRsize, b.ImageComponents[i].XRsize);
    EXPECT_EQ(a.ImageComponents[i].YRsize, b.ImageComponents[i].YRsize);
  }
  EXPECT_EQ(a.CodingStyleDefault.Scod, b.CodingStyleDefault.Scod);
  EXPECT_EQ(a.CodingStyleDefault.SPcod.DecompositionLevels, b.CodingStyleDefault.SPcod.DecompositionLevels);
  EXPECT_EQ(0, std::memcmp(a.CodingStyleDefault.SPcod.PrecinctSize, b.CodingStyleDefault.SPcod.PrecinctSize,
                           JP2K::MaxPrecincts));
  EXPECT_EQ(a.QuantizationDefault.Sqcd, b.QuantizationDefault.Sqcd);
  EXPECT_EQ(a.QuantizationDefault.SPqcdLength, b.QuantizationDefault.SPqcdLength);
  // Only the first six bytes of SPqcd are compared; the length itself is checked on the line
  // above.
  EXPECT_EQ(0, std::memcmp(a.QuantizationDefault.SPqcd, b.QuantizationDefault.SPqcd, 6));
}

// One row of the parameterized test. The name becomes part of the test's name, so it may hold only
// letters, digits and underscores and must be unique among the rows.
struct RoundTripCase {
  const char* name;
  ui32_t width, height;
  Rational edit;
  LabelSet_t labels;
};

class JP2KRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(JP2KRoundTrip, FramesAndDescriptorComeBackUnchanged) {
  const RoundTripCase& c = GetParam();
  TempDir dir;
  std::string path = dir.file("pic.mxf");
  JP2K::PictureDescriptor desc = makeJP2KDesc(c.width, c.height, c.edit);
  auto frames = writeJP2K(path, desc, c.labels, 12);

  JP2K::MXFReader r;
  ASSERT_EQ(r.OpenRead(path.c_str()), RESULT_OK);
  JP2K::PictureDescriptor back;
  ASSERT_EQ(r.FillPictureDescriptor(back), RESULT_OK);
  expectSameDescriptor(desc, back);
  // Twelve pictures were written and Finalize got 0, so the writer's own count has to show up
  // here.
  EXPECT_EQ(back.ContainerDuration, 12u);

  WriterInfo info;
  ASSERT_EQ(r.FillWriterInfo(info), RESULT_OK);
  WriterInfo expect = makeInfo(c.labels);
  EXPECT_EQ(info.LabelSetType, c.labels);
  EXPECT_EQ(info.CompanyName, expect.CompanyName);
  EXPECT_EQ(info.ProductName, expect.ProductName);
  EXPECT_EQ(info.ProductVersion, expect.ProductVersion);
  EXPECT_EQ(0, std::memcmp(info.AssetUUID, expect.AssetUUID, 16));
  EXPECT_EQ(0, std::memcmp(info.ProductUUID, expect.ProductUUID, 16));

  // One buffer serves all the reads, so each read must set the size and frame number anew and
  // leave nothing of the picture before.
  JP2K::FrameBuffer fb(14000000);
  // out of order on purpose
  for (ui32_t i : {5u, 0u, 11u, 3u, 1u, 2u, 4u, 6u, 7u, 8u, 9u, 10u}) {
    ASSERT_EQ(r.ReadFrame(i, fb), RESULT_OK) << i;
    EXPECT_EQ(fb.FrameNumber(), i);
    // This has to be an ASSERT: with a wrong size the memcmp below could run past the end of the
    // expected picture.
    ASSERT_EQ(fb.Size(), frames[i].size());
    EXPECT_EQ(0, std::memcmp(fb.RoData(), frames[i].data(), fb.Size())) << i;
  }
  // Pictures are numbered from 0, so 12 is the first number past the end.
  EXPECT_EQ(r.ReadFrame(12, fb), RESULT_RANGE);

  // Starting from the unknown type makes sure that the expected value was really set by the call.
  EssenceType_t type = ESS_UNKNOWN;
  EXPECT_EQ(EssenceType(path.c_str(), type), RESULT_OK);
  EXPECT_EQ(type, ESS_JPEG_2000);
}

// The rows vary picture size, edit rate and label set together. The lambda at the end supplies the
// suffix, so the first row runs as
// Cases/JP2KRoundTrip.FramesAndDescriptorComeBackUnchanged/k2_24_smpte.
INSTANTIATE_TEST_SUITE_P(Cases, JP2KRoundTrip,
                         ::testing::Values(RoundTripCase{"k2_24_smpte", 2048, 1080, Rational(24, 1), LS_MXF_SMPTE},
                                           RoundTripCase{"k2_24_interop", 2048, 858, Rational(24, 1), LS_MXF_INTEROP},
                                           RoundTripCase{"k4_24_smpte", 4096, 2160, Rational(24, 1), LS_MXF_SMPTE},
                                           RoundTripCase{"k2_2997", 1920, 1080, Rational(30000, 1001), LS_MXF_INTEROP}),
                         [](const auto& info) { return std::string(info.param.name); });

// The two label sets differ in the version byte, index 7, of both labels: 2 for SMPTE and 1 for
// Interop in the fill key, and likewise in the operational pattern.
TEST(JP2K, LabelSetsDifferInOperationalPatternAndFillKey) {
  TempDir dir;
  for (LabelSet_t ls : {LS_MXF_SMPTE, LS_MXF_INTEROP}) {
    std::string path = dir.file(ls == LS_MXF_SMPTE ? "s.mxf" : "i.mxf");
    writeJP2K(path, makeJP2KDesc(2048, 1080, Rational(24, 1)), ls, 2);
    std::vector<byte_t> bytes = readFile(path);
    // operational pattern inside the header partition pack: version byte 7
    ASSERT_GT(bytes.size(), 100u);
    const byte_t opSmpte[16] = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x02,
                                0x0D, 0x01, 0x02, 0x01, 0x10, 0x00, 0x00, 0x00};
    byte_t op[16];
    std::memcpy(op, opSmpte, 16);
    if (ls == LS_MXF_INTEROP)
      op[7] = 0x01;
    // The pack starts with a 16-byte key and a 4-byte length, then come 64 bytes of fixed fields.
    // The pattern therefore fills bytes 84 to 99, which is why the file must be longer than 100
    // bytes.
    EXPECT_EQ(0, std::memcmp(&bytes[20 + 64], op, 16));
    const byte_t fill[12] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, byte_t(ls == LS_MXF_SMPTE ? 0x02 : 0x01),
                             0x03, 0x01, 0x02, 0x10};
    bool found = false;
    // The search tries each position, as the place of the first fill item depends on the
    // metadata's size. It reads no further than byte 16382, so the file must be at least that
    // long.
    for (size_t i = 0; i + 12 < 16384 && !found; ++i)
      found = std::memcmp(&bytes[i], fill, 12) == 0;
    EXPECT_TRUE(found);
  }
}

// Two pictures per edit unit: SampleRate 50/1 over EditRate 25/1.
TEST(JP2K, StereoscopicIndexHoldsEveryOtherPicture) {
  // With 50/25 = 2 pictures per edit unit, ten pictures make five units and the index gets one
  // entry for each unit.
  TempDir dir;
  std::string path = dir.file("3d.mxf");
  JP2K::PictureDescriptor desc = makeJP2KDesc(2048, 1080, Rational(25, 1));
  desc.SampleRate = Rational(50, 1);
  auto frames = writeJP2K(path, desc, LS_MXF_SMPTE, 10);

  FileView view;
  ASSERT_EQ(view.open(path), RESULT_OK);
  auto entries = view.entries();
  ASSERT_EQ(entries.size(), 5u);
  // each entry points at pictures 0, 2, 4, 6, 8
  ui64_t offset = 0;
  // The expected stream offsets are rebuilt by hand: a picture takes 16 bytes of key, 4 of length
  // and its payload. With payloads of 3000 and 3010 bytes, for example, the first three starts
  // would be 0, 3020 and 6050.
  std::vector<ui64_t> starts;
  for (const auto& f : frames) {
    starts.push_back(offset);
    offset += 20 + f.size();
  }
  for (ui32_t i = 0; i < 5; ++i)
    EXPECT_EQ(entries[i].StreamOffset, starts[2 * i]);

  JP2K::MXFReader r;
  ASSERT_EQ(r.OpenRead(path.c_str()), RESULT_OK);
  JP2K::PictureDescriptor back;
  r.FillPictureDescriptor(back);
  // The duration counts edit units, not pictures, so it is 5 although ten pictures can be read.
  EXPECT_EQ(back.ContainerDuration, 5u);
  EXPECT_EQ(back.EditRate, Rational(25, 1));
  EXPECT_EQ(back.SampleRate, Rational(50, 1));
  JP2K::FrameBuffer fb(100000);
  // ReadFrame takes picture numbers here. Odd ones have no index entry of their own, so they must
  // be found from somewhere other than a direct lookup.
  for (ui32_t i = 0; i < 10; ++i) {
    ASSERT_EQ(r.ReadFrame(i, fb), RESULT_OK) << i;
    ASSERT_EQ(fb.Size(), frames[i].size());
    EXPECT_EQ(0, std::memcmp(fb.RoData(), frames[i].data(), fb.Size()));
  }
  Kumu::fpos_t pos = 0;
  ui32_t len = 0;
  // Picture 7 is one of those without an entry. The length that comes back is the payload alone,
  // without the 20 bytes of key and length.
  ASSERT_EQ(r.LocateFrame(7, pos, len), RESULT_OK);
  EXPECT_EQ(len, frames[7].size());
  EXPECT_EQ(r.ReadFrame(10, fb), RESULT_RANGE);
}

// Field pairs: FrameLayout 1 with two pictures per edit unit.
TEST(JP2K, FieldPairIndexHoldsPicturesZeroOneFourFive) {
  TempDir dir;
  std::string path = dir.file("fields.mxf");
  JP2K::PictureDescriptor desc = makeJP2KDesc(1920, 540, Rational(25, 1));
  // The doubled sample rate gives two pictures per edit unit as in the stereoscopic test; it is
  // FrameLayout 1 that changes which pictures get an entry.
  desc.SampleRate = Rational(50, 1);
  desc.FrameLayout = 1;
  auto frames = writeJP2K(path, desc, LS_MXF_SMPTE, 10);
  std::vector<ui64_t> starts;
  ui64_t offset = 0;
  for (const auto& f : frames) {
    starts.push_back(offset);
    offset += 20 + f.size();
  }
  FileView view;
  ASSERT_EQ(view.open(path), RESULT_OK);
  auto entries = view.entries();
  ASSERT_EQ(entries.size(), 6u);
  // Out of four pictures the first two are indexed and the next two are not, so ten pictures leave
  // 0, 1, 4, 5, 8 and 9.
  const ui32_t indexed[] = {0, 1, 4, 5, 8, 9};
  for (ui32_t i = 0; i < 6; ++i)
    EXPECT_EQ(entries[i].StreamOffset, starts[indexed[i]]) << i;

  JP2K::MXFReader r;
  ASSERT_EQ(r.OpenRead(path.c_str()), RESULT_OK);
  JP2K::PictureDescriptor back;
  r.FillPictureDescriptor(back);
  EXPECT_EQ(back.FrameLayout, 1);
  EXPECT_EQ(back.ContainerDuration, 4u);  // pictures 2, 3, 6, 7 complete the counted units
  JP2K::FrameBuffer fb(100000);
  // Pictures 8 and 9 must be readable too, although a duration of 4 at two pictures per unit
  // covers only numbers 0 to 7. The limit on reads can't be the duration alone.
  for (ui32_t i = 0; i < 10; ++i) {
    ASSERT_EQ(r.ReadFrame(i, fb), RESULT_OK) << i;
    ASSERT_EQ(fb.Size(), frames[i].size()) << i;
    EXPECT_EQ(0, std::memcmp(fb.RoData(), frames[i].data(), fb.Size())) << i;
  }
}

// A fill item placed right where an index entry points is stepped over and
// not counted as a picture, whichever fill-key version it carries.
TEST(JP2K, FillItemAtIndexedPositionIsSteppedOver) {
  for (byte_t version : {byte_t(0x01), byte_t(0x02)}) {
    TempDir dir;
    std::string path = dir.file("fill.mxf");
    auto frames = writeJP2K(path, makeJP2KDesc(2048, 1080, Rational(24, 1)), LS_MXF_SMPTE, 3);
    FileView view;
    ASSERT_EQ(view.open(path), RESULT_OK);
    // The two positions are taken while the view is open, and the file is closed before it gets
    // rewritten below.
    Kumu::fpos_t essenceStart = view.reader.m_EssenceStart;
    ui64_t entry1 = view.entries()[1].StreamOffset;
    view.reader.Close();

    // Put a fill item right where entry 1 points, in front of picture 1.
    std::vector<byte_t> bytes = readFile(path);
    // Index offsets count from the start of the essence, so adding that start gives the position
    // in the file.
    size_t p1 = size_t(essenceStart + Kumu::fpos_t(entry1));
    std::vector<byte_t> rebuilt(bytes.begin(), bytes.begin() + long(p1));
    const byte_t fillKey[16] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, version,
                                0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00};
    rebuilt.insert(rebuilt.end(), fillKey, fillKey + 16);
    // A long-form length: 0x83 says that three bytes follow, and they hold 5, the number of zero
    // bytes added as the fill's value.
    const byte_t len[4] = {0x83, 0x00, 0x00, 0x05};
    rebuilt.insert(rebuilt.end(), len, len + 4);
    rebuilt.insert(rebuilt.end(), 5, 0);
    // The shift is 16 + 4 + 5 = 25 bytes. The index is not touched, so entry 1 now points at the
    // fill item, and entry 2 falls 25 bytes short of picture 2. That is why only picture 1 is read
    // below.
    size_t shift = rebuilt.size() - p1;
    rebuilt.insert(rebuilt.end(), bytes.begin() + long(p1), bytes.end());
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(rebuilt.data(), 1, rebuilt.size(), f);
    fclose(f);

    // The header's footer offset is now `shift` bytes short: read the
    // footer from where it went.
    h__Reader r;
    ASSERT_EQ(r.OpenMXFRead(path.c_str()), RESULT_OK);
    ASSERT_EQ(r.m_FooterPart.InitFromFile(r.m_File, Kumu::fpos_t(r.m_HeaderPart.m_Partition.FooterPartition + shift)),
              RESULT_OK);
    Kumu::fpos_t pos = 0;
    ui32_t length = 0;
    ASSERT_EQ(r.LocateFrame(1, pos, length), RESULT_OK);
    EXPECT_EQ(length, frames[1].size());
    // The position returned is that of the payload: 25 bytes of fill and the 20 bytes of the
    // picture's own key and length lie between the indexed offset and it.
    EXPECT_EQ(pos, essenceStart + Kumu::fpos_t(entry1 + 25 + 20));
    JP2K::FrameBuffer fb(100000);
    ASSERT_EQ(r.ReadEKLVFrame(1, fb, Dict::ul(MDD_JPEG2000Essence), nullptr, nullptr), RESULT_OK);
    EXPECT_EQ(0, std::memcmp(fb.RoData(), frames[1].data(), fb.Size()));
  }
}

// A nonzero duration wins even over a larger or smaller count, here 120 over 100 pictures, and 0
// falls back to the count.
TEST(JP2K, FinalizeWithDurationOverridesEveryDuration) {
  struct Case {
    ui32_t frames, duration, expect;
  } cases[] = {{100, 120, 120}, {100, 0, 100}, {3, 0, 3}};
  for (const Case& c : cases) {
    TempDir dir;
    std::string path = dir.file("d.mxf");
    writeJP2K(path, makeJP2KDesc(2048, 1080, Rational(24, 1)), LS_MXF_SMPTE, c.frames, 50, c.duration);
    FileView view;
    ASSERT_EQ(view.open(path), RESULT_OK);
    auto seqs = view.objects<MXF::Sequence>(MDD_Sequence);
    auto clips = view.objects<MXF::SourceClip>(MDD_SourceClip);
    auto tcs = view.objects<MXF::TimecodeComponent>(MDD_TimecodeComponent);
    auto descs = view.objects<MXF::RGBAEssenceDescriptor>(MDD_RGBAEssenceDescriptor);
    // The exact numbers matter as much as the values: they keep the loops below from passing over
    // an empty or incomplete list.
    ASSERT_EQ(seqs.size(), 4u);
    ASSERT_EQ(clips.size(), 2u);
    ASSERT_EQ(tcs.size(), 2u);
    ASSERT_EQ(descs.size(), 1u);
    for (auto* s : seqs)
      EXPECT_EQ(s->Duration, c.expect);
    for (auto* s : clips)
      EXPECT_EQ(s->Duration, c.expect);
    for (auto* s : tcs)
      EXPECT_EQ(s->Duration, c.expect);
    EXPECT_EQ(descs[0]->ContainerDuration, c.expect);
  }
}

TEST(JP2K, FinalizeWithDurationAndNothingCountedWritesZero) {
  // A writer with frames but two pictures per unit and only one picture:
  // nothing is counted, so the duration stays 0.
  TempDir dir;
  std::string path = dir.file("z.mxf");
  JP2K::PictureDescriptor desc = makeJP2KDesc(2048, 1080, Rational(24, 1));
  desc.SampleRate = Rational(48, 1);
  // Finalize gets 120 here, yet the files must say 0: the duration given takes effect only when at
  // least one unit was counted. The call itself still returns RESULT_OK, since a picture was
  // written.
  writeJP2K(path, desc, LS_MXF_SMPTE, 1, 50, 120);
  FileView view;
  ASSERT_EQ(view.open(path), RESULT_OK);
  for (auto* s : view.objects<MXF::Sequence>(MDD_Sequence))
    EXPECT_EQ(s->Duration, 0u);
}

// Fractional rates go to the whole number above, so 30000/1001, about 29.97, gives 30. Rates
// outside the known ones fall back to 24, which is why both 23/1 and 120/1 give 24.
TEST(JP2K, TimecodeRateFollowsEditRate) {
  struct Case {
    Rational edit;
    ui32_t rate;
  } cases[] = {{Rational(24, 1), 24},       {Rational(48, 1), 48},       {Rational(24000, 1001), 24},
               {Rational(48000, 1001), 48}, {Rational(30000, 1001), 30}, {Rational(30, 1), 30},
               {Rational(60000, 1001), 60}, {Rational(60, 1), 60},       {Rational(25, 1), 25},
               {Rational(50, 1), 50},       {Rational(23, 1), 24},       {Rational(120, 1), 24}};
  for (const Case& c : cases)
    EXPECT_EQ(TimecodeRateFor(c.edit), c.rate) << c.edit.Numerator << "/" << c.edit.Denominator;

  TempDir dir;
  std::string path = dir.file("tc.mxf");
  writeJP2K(path, makeJP2KDesc(1920, 1080, Rational(30000, 1001)), LS_MXF_SMPTE, 2);
  FileView view;
  ASSERT_EQ(view.open(path), RESULT_OK);
  auto tcs = view.objects<MXF::TimecodeComponent>(MDD_TimecodeComponent);
  // Without this check the loop would pass on a file that has no timecode component at all.
  ASSERT_FALSE(tcs.empty());
  for (auto* t : tcs)
    EXPECT_EQ(t->RoundedTimecodeBase, 30);
}

// RESULT_INIT is for objects that were never opened, RESULT_STATE for an open writer that is asked
// to finish before its first picture.
TEST(JP2K, CallsOutOfOrderAreRefused) {
  TempDir dir;
  std::string path = dir.file("s.mxf");
  JP2K::MXFWriter w;
  JP2K::FrameBuffer fb(10);
  EXPECT_EQ(w.WriteFrame(fb), RESULT_INIT);
  EXPECT_EQ(w.Finalize(), RESULT_INIT);
  ASSERT_EQ(w.OpenWrite(path.c_str(), makeInfo(LS_MXF_SMPTE), makeJP2KDesc(2048, 1080, Rational(24, 1))), RESULT_OK);
  EXPECT_EQ(w.Finalize(), RESULT_STATE);  // nothing written yet

  JP2K::MXFReader r;
  Kumu::fpos_t pos;
  ui32_t len;
  EXPECT_EQ(r.ReadFrame(0, fb), RESULT_INIT);
  EXPECT_EQ(r.LocateFrame(0, pos, len), RESULT_INIT);
  JP2K::PictureDescriptor d;
  EXPECT_EQ(r.FillPictureDescriptor(d), RESULT_INIT);
  // The folder exists but the file does not, so this is an open error and no longer RESULT_INIT.
  EXPECT_EQ(r.OpenRead(dir.file("missing.mxf").c_str()), RESULT_FILEOPEN);
}

TEST(JP2K, FrameLargerThanBufferFailsWithoutOverflow) {
  TempDir dir;
  std::string path = dir.file("big.mxf");
  auto frames = writeJP2K(path, makeJP2KDesc(2048, 1080, Rational(24, 1)), LS_MXF_SMPTE, 2, 5000);
  JP2K::MXFReader r;
  ASSERT_EQ(r.OpenRead(path.c_str()), RESULT_OK);
  // The payload is far larger than 100 bytes, so the read must be refused. The same reader is then
  // used again, which shows that the refusal does not spoil it.
  JP2K::FrameBuffer small(100);
  EXPECT_EQ(r.ReadFrame(0, small), RESULT_SMALLBUF);
  // A buffer of exactly the payload's size is enough; the limit is not off by one and needs no
  // room for key or length.
  JP2K::FrameBuffer exact(ui32_t(frames[0].size()));
  EXPECT_EQ(r.ReadFrame(0, exact), RESULT_OK);
}

TEST(JP2K, ExistingFileStaysUntilFinalizeSucceeds) {
  TempDir dir;
  std::string path = dir.file("keep.mxf");
  FILE* f = fopen(path.c_str(), "wb");
  // These are 12 characters, and fputs writes no terminating zero, so a size of 12 below means the
  // old file is still in place.
  fputs("old contents", f);
  fclose(f);
  {
    // The inner block ends the writer's life before the last checks, so that its destructor has
    // run when the folder is listed.
    JP2K::MXFWriter w;
    ASSERT_EQ(w.OpenWrite(path.c_str(), makeInfo(LS_MXF_SMPTE), makeJP2KDesc(2048, 1080, Rational(24, 1))),
              RESULT_OK);
    auto frame = makeFrame(0, 100);
    JP2K::FrameBuffer fb;
    fb.SetData(frame.data(), ui32_t(frame.size()));
    fb.Size(ui32_t(frame.size()));
    ASSERT_EQ(w.WriteFrame(fb), RESULT_OK);
    EXPECT_EQ(readFile(path).size(), 12u);  // untouched while writing
  }
  // destroyed without Finalize: the old file is still there, no temporary left
  EXPECT_EQ(readFile(path).size(), 12u);
  // The -A option also lists names that begin with a dot, so a hidden temporary file would be
  // counted. Only keep.mxf may remain, hence 1.
  std::string cmd = "ls -A '" + dir.path() + "' | wc -l";
  FILE* p = popen(cmd.c_str(), "r");
  int n = 0;
  ASSERT_EQ(fscanf(p, "%d", &n), 1);
  pclose(p);
  EXPECT_EQ(n, 1);
}

// The folder disappears after the picture is written, so the output can no longer be put at its
// path. Finalize must say so, and the test accepts any failure code.
TEST(JP2K, FinalizeReportsFailureWhenTheFolderIsGone) {
  TempDir dir;
  std::string sub = dir.file("sub");
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  std::string path = sub + "/x.mxf";
  JP2K::MXFWriter w;
  ASSERT_EQ(w.OpenWrite(path.c_str(), makeInfo(LS_MXF_SMPTE), makeJP2KDesc(2048, 1080, Rational(24, 1))), RESULT_OK);
  auto frame = makeFrame(0, 100);
  JP2K::FrameBuffer fb;
  fb.SetData(frame.data(), ui32_t(frame.size()));
  fb.Size(ui32_t(frame.size()));
  ASSERT_EQ(w.WriteFrame(fb), RESULT_OK);
  std::string cmd = "rm -rf '" + sub + "'";
  ASSERT_EQ(system(cmd.c_str()), 0);
  EXPECT_TRUE(w.Finalize().Failure());
}

// A byte source stands in for the file.
class MemorySource : public Kumu::FileSource {
 public:
  std::vector<byte_t> data;
  i64_t pos = 0;
  // Zero stands for a successful open; the last part of the test below sets 1 to make it fail.
  int openResult = 0;
  bool closed = false;
  int Open() override { return openResult; }
  // Returns fewer bytes than asked for near the end and 0 at or past it. With 100 bytes of data
  // and the position at 90, a request for 20 gives 10.
  ui32_t Read(byte_t* buf, ui32_t count) override {
    if (pos >= i64_t(data.size()))
      return 0;
    // The minimum is taken in 64 bits and can't exceed count, so narrowing it to 32 bits loses
    // nothing.
    ui32_t n = ui32_t(std::min<i64_t>(count, i64_t(data.size()) - pos));
    std::memcpy(buf, data.data() + pos, n);
    pos += n;
    return n;
  }
  // A target before the start gives -1 and leaves the position alone, while one past the end is
  // accepted and makes the next Read return 0. Any origin other than SEEK_SET and SEEK_CUR counts
  // from the end: p = -4 in 1000 bytes lands on 996.
  i64_t Seek(i64_t p, int origin) override {
    i64_t t = origin == SEEK_SET ? p : origin == SEEK_CUR ? pos + p : i64_t(data.size()) + p;
    if (t < 0)
      return -1;
    pos = t;
    return pos;
  }
  i64_t Tell() override { return pos; }
  void Close() override { closed = true; }
};

TEST(JP2K, ReaderWorksOverAByteSource) {
  TempDir dir;
  std::string path = dir.file("src.mxf");
  auto frames = writeJP2K(path, makeJP2KDesc(2048, 1080, Rational(24, 1)), LS_MXF_SMPTE, 4);
  MemorySource src;
  src.data = readFile(path);
  {
    // The reader sits in its own block so that it is gone before the same source is used again.
    JP2K::MXFReader r;
    ASSERT_EQ(r.OpenRead("", &src), RESULT_OK);
    JP2K::FrameBuffer fb(100000);
    ASSERT_EQ(r.ReadFrame(3, fb), RESULT_OK);
    EXPECT_EQ(0, std::memcmp(fb.RoData(), frames[3].data(), fb.Size()));
  }
  EssenceType_t t = ESS_UNKNOWN;
  // Open does not rewind this source, so the second user starts wherever the first one left the
  // position and has to seek for itself. No path is needed when a source is given.
  EXPECT_EQ(EssenceType(nullptr, t, &src), RESULT_OK);
  EXPECT_EQ(t, ESS_JPEG_2000);

  MemorySource failing;
  failing.openResult = 1;
  JP2K::MXFReader r2;
  // A source that can't be opened must give the same code as a missing file.
  EXPECT_EQ(r2.OpenRead("", &failing), RESULT_FILEOPEN);
}

}  // namespace

} // namespace mxf_jp2k_test_unit
