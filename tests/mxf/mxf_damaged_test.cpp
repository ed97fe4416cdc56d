// Damaged files: every length, offset and count the reader meets is checked
// against the file, and frames against the caller's buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "mxf_layout.h"
#include "mxf_testutil.h"

namespace mxf_damaged_test_unit {

using namespace ASDCP;
using namespace mxftest;

namespace {

void quiet(const char*) {}

std::string writeSmall(const TempDir& dir, std::vector<std::vector<byte_t>>* frames) {
  std::string path = dir.file("ok.mxf");
  JP2K::MXFWriter w;
  EXPECT_EQ(w.OpenWrite(path.c_str(), makeInfo(LS_MXF_SMPTE), makeJP2KDesc(2048, 1080, Rational(24, 1))), RESULT_OK);
  for (ui32_t i = 0; i < 4; ++i) {
    frames->push_back(makeFrame(i, 200));
    JP2K::FrameBuffer fb;
    fb.SetData(frames->back().data(), ui32_t(frames->back().size()));
    fb.Size(ui32_t(frames->back().size()));
    EXPECT_EQ(w.WriteFrame(fb), RESULT_OK);
  }
  EXPECT_EQ(w.Finalize(), RESULT_OK);
  return path;
}

void save(const std::string& path, const std::vector<byte_t>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

TEST(Damaged, TruncatedFilesFailCleanly) {
  SetLogSink(quiet);
  TempDir dir;
  std::vector<std::vector<byte_t>> frames;
  std::string good = writeSmall(dir, &frames);
  std::vector<byte_t> bytes = readFile(good);
  FileView view;
  ASSERT_EQ(view.open(good), RESULT_OK);
  size_t essence = size_t(view.reader.m_EssenceStart);
  size_t footer = size_t(view.reader.m_HeaderPart.m_Partition.FooterPartition);
  view.reader.Close();
  struct Case {
    const char* name;
    size_t keep;
    bool opens;
  } cases[] = {{"empty", 0, false},         {"half a key", 8, false},        {"pack only", 124, false},
               {"header cut", 9000, false}, {"no essence", essence, false}, {"no footer", footer, false},
               {"footer cut", footer + 50, false}};
  for (const Case& c : cases) {
    std::string path = dir.file("cut.mxf");
    save(path, std::vector<byte_t>(bytes.begin(), bytes.begin() + long(c.keep)));
    JP2K::MXFReader r;
    EXPECT_EQ(r.OpenRead(path.c_str()).Success(), c.opens) << c.name;
    JP2K::FrameBuffer fb(1000);
    EXPECT_TRUE(r.ReadFrame(0, fb).Failure()) << c.name;
  }
}

// Six frames of one kind, written by our writer.
std::string writeKind(const TempDir& dir, const char* kind) {
  if (std::strcmp(kind, "jp2k") == 0)
    return writeSmallJP2K(dir, 6);
  if (std::strcmp(kind, "mpeg2") == 0)
    return writeSmallLongGOP<MPEG2::MXFWriter, MPEG2::FrameBuffer, MPEG2::VideoDescriptor>(dir, "mpeg2.mxf", 6);
  return writeSmallPCM(dir, 6);
}

Result_t openAs(const char* kind, const std::string& path) {
  if (std::strcmp(kind, "jp2k") == 0)
    return JP2K::MXFReader().OpenRead(path.c_str());
  if (std::strcmp(kind, "mpeg2") == 0)
    return MPEG2::MXFReader().OpenRead(path.c_str());
  return PCM::MXFReader().OpenRead(path.c_str());
}

// Stream offsets count the essence bytes before each edit unit: an index
// whose offsets do not increase frame by frame, or point past the essence,
// would hand one frame's bytes out for another (six copies of frame 0 from
// an index of zeros). Every reader refuses such a file when it opens it.
TEST(Damaged, IndexNotFollowingTheEssenceIsRefusedAtOpen) {
  SetLogSink(quiet);
  struct Case {
    const char* name;
    std::function<void(std::vector<byte_t>&, const std::vector<size_t>&, ui64_t essence)> damage;
  } cases[] = {
      {"every offset 0", [](auto& b, const auto& at, ui64_t) { for (size_t f : at) PutU64(&b[f], 0); }},
      {"two offsets swapped",
       [](auto& b, const auto& at, ui64_t) {
         const ui64_t a = mxftest::getU64(b, at[2]), c = mxftest::getU64(b, at[3]);
         PutU64(&b[at[2]], c);
         PutU64(&b[at[3]], a);
       }},
      {"an offset repeated", [](auto& b, const auto& at, ui64_t) { PutU64(&b[at[4]], mxftest::getU64(b, at[3])); }},
      {"the last offset at the end of the essence",
       [](auto& b, const auto& at, ui64_t essence) { PutU64(&b[at.back()], essence); }},
      {"an offset far outside the file", [](auto& b, const auto& at, ui64_t) { PutU64(&b[at[2]], 0x7FFFFFFFFFFFull); }},
  };
  for (const char* kind : {"jp2k", "mpeg2"}) {
    TempDir dir;
    const std::string good = writeKind(dir, kind);
    ASSERT_EQ(openAs(kind, good), RESULT_OK) << kind;
    FileView view;
    ASSERT_EQ(view.open(good), RESULT_OK);
    const ui64_t essence = ui64_t(view.reader.m_HeaderPart.m_Partition.FooterPartition) - ui64_t(view.reader.m_EssenceStart);
    view.reader.Close();
    const std::vector<byte_t> bytes = readFile(good);
    const std::vector<size_t> at = mxftest::streamOffsetFields(bytes);
    ASSERT_EQ(at.size(), 6u) << kind;
    for (const Case& c : cases) {
      std::vector<byte_t> b = bytes;
      c.damage(b, at, essence);
      const std::string path = dir.file("damaged.mxf");
      save(path, b);
      EXPECT_EQ(openAs(kind, path), RESULT_BADINDEX) << kind << ": " << c.name;
    }
  }
}

// Our sound track files index constant-size edit units (an edit unit byte
// count, no entries, ST 377-1 section 11): a duration that runs past the
// essence is refused the same way.
TEST(Damaged, ConstantSizeIndexLongerThanTheEssenceIsRefused) {
  SetLogSink(quiet);
  TempDir dir;
  const std::string path = writeKind(dir, "pcm");
  ASSERT_EQ(openAs("pcm", path), RESULT_OK);
  std::vector<byte_t> b = readFile(path);
  // the segment's IndexDuration (local tag 0x3F0D, 8 bytes), after the essence
  static const byte_t tag[4] = {0x3F, 0x0D, 0x00, 0x08};
  auto it = std::search(b.rbegin(), b.rend(), std::rbegin(tag), std::rend(tag));
  ASSERT_NE(it, b.rend());
  const size_t at = size_t(b.rend() - it);
  ASSERT_EQ(mxftest::getU64(b, at), 6u);
  PutU64(&b[at], 7);
  save(path, b);
  EXPECT_EQ(openAs("pcm", path), RESULT_BADINDEX);
}

TEST(Damaged, HugeEssenceLengthFailsWithoutReading) {
  SetLogSink(quiet);
  TempDir dir;
  std::vector<std::vector<byte_t>> frames;
  std::string path = writeSmall(dir, &frames);
  std::vector<byte_t> bytes = readFile(path);
  FileView view;
  ASSERT_EQ(view.open(path), RESULT_OK);
  size_t first = size_t(view.reader.m_EssenceStart);
  view.reader.Close();
  // the first packet now claims 16 MiB - 1
  bytes[first + 17] = 0xFF;
  bytes[first + 18] = 0xFF;
  bytes[first + 19] = 0xFF;
  save(path, bytes);
  JP2K::MXFReader r;
  ASSERT_EQ(r.OpenRead(path.c_str()), RESULT_OK);
  JP2K::FrameBuffer big(14000000);
  EXPECT_TRUE(r.ReadFrame(0, big).Failure());
  JP2K::FrameBuffer fb(100000);
  EXPECT_EQ(r.ReadFrame(1, fb), RESULT_OK);  // other frames are found by the index
  EXPECT_EQ(0, std::memcmp(fb.RoData(), frames[1].data(), fb.Size()));
}

TEST(Damaged, WrongEssenceKindIsNotRead) {
  SetLogSink(quiet);
  TempDir dir;
  std::vector<std::vector<byte_t>> frames;
  std::string path = writeSmall(dir, &frames);
  MPEG2::MXFReader m;
  EXPECT_EQ(m.OpenRead(path.c_str()), RESULT_FORMAT);
  PCM::MXFReader p;
  EXPECT_EQ(p.OpenRead(path.c_str()), RESULT_FORMAT);
  EssenceType_t t = ESS_MPEG2_VES;
  std::string junk = dir.file("junk.bin");
  save(junk, std::vector<byte_t>(300, 0x06));
  EXPECT_TRUE(EssenceType(junk.c_str(), t).Failure());
  EXPECT_EQ(t, ESS_MPEG2_VES);  // unchanged on failure
}

}  // namespace

} // namespace mxf_damaged_test_unit

#include <signal.h>
#include <sys/resource.h>

#include <memory>

namespace mxf_damaged_test_unit {

namespace {

// A file-size limit stands in for a full disk: writes fail part-way.
class FileSizeLimit {
  struct rlimit m_Old;
  void (*m_OldHandler)(int);

 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &m_Old);
    m_OldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit l = m_Old;
    l.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &l);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &m_Old);
    signal(SIGXFSZ, m_OldHandler);
  }
};

TEST(Damaged, FullDiskFailsWritesAndFinalize) {
  TempDir dir;
  std::string path = dir.file("full.mxf");
  std::vector<byte_t> frame = makeFrame(1, 10000);
  JP2K::FrameBuffer fb;
  fb.SetData(frame.data(), ui32_t(frame.size()));
  fb.Size(ui32_t(frame.size()));
  {
    // header, body partition pack (124 bytes and a second container
    // label), three frames of a little over 10000 bytes
    FileSizeLimit limit(16384 + 16 + 3 * 10100);
    JP2K::MXFWriter w;
    ASSERT_EQ(w.OpenWrite(path.c_str(), makeInfo(LS_MXF_SMPTE), makeJP2KDesc(2048, 1080, Rational(24, 1))),
              RESULT_OK);
    Result_t r = RESULT_OK;
    int written = 0;
    for (int i = 0; i < 10 && r.Success(); ++i) {
      r = w.WriteFrame(fb);
      written += r.Success() ? 1 : 0;
    }
    EXPECT_TRUE(r.Failure());
    EXPECT_GT(written, 0);
    EXPECT_TRUE(w.Finalize().Failure());  // no room left for the footer
  }
  EXPECT_FALSE(Kumu::PathExists(path));
  // with room for the frames but not for the footer, Finalize alone fails
  {
    FileSizeLimit limit(16384 + 140 + 2 * (20 + frame.size()) + 10);
    JP2K::MXFWriter w;
    ASSERT_EQ(w.OpenWrite(path.c_str(), makeInfo(LS_MXF_SMPTE), makeJP2KDesc(2048, 1080, Rational(24, 1))),
              RESULT_OK);
    ASSERT_EQ(w.WriteFrame(fb), RESULT_OK);
    ASSERT_EQ(w.WriteFrame(fb), RESULT_OK);
    EXPECT_TRUE(w.Finalize().Failure());
  }
  EXPECT_FALSE(Kumu::PathExists(path));
}

// A frame that did not fit is dropped whole: later frames and the index
// stay right.
TEST(Damaged, FailedFrameWriteLeavesNoPartialPacket) {
  TempDir dir;
  std::string path = dir.file("partial.mxf");
  std::vector<byte_t> small = makeFrame(1, 1000), big = makeFrame(2, 60000);
  auto buffer = [](std::vector<byte_t>& v) {
    auto fb = std::make_unique<JP2K::FrameBuffer>();
    fb->SetData(v.data(), ui32_t(v.size()));
    fb->Size(ui32_t(v.size()));
    return fb;
  };
  JP2K::MXFWriter w;
  ASSERT_EQ(w.OpenWrite(path.c_str(), makeInfo(LS_MXF_SMPTE), makeJP2KDesc(2048, 1080, Rational(24, 1))), RESULT_OK);
  ASSERT_EQ(w.WriteFrame(*buffer(small)), RESULT_OK);
  {
    FileSizeLimit limit(16384 + 140 + 1100 + 30000);
    EXPECT_TRUE(w.WriteFrame(*buffer(big)).Failure());
  }
  ASSERT_EQ(w.WriteFrame(*buffer(small)), RESULT_OK);
  ASSERT_EQ(w.Finalize(), RESULT_OK);
  JP2K::MXFReader r;
  ASSERT_EQ(r.OpenRead(path.c_str()), RESULT_OK);
  JP2K::FrameBuffer fb(100000);
  for (ui32_t i = 0; i < 2; ++i) {
    ASSERT_EQ(r.ReadFrame(i, fb), RESULT_OK);
    ASSERT_EQ(fb.Size(), small.size());
    EXPECT_EQ(0, std::memcmp(fb.RoData(), small.data(), small.size()));
  }
  EXPECT_EQ(r.ReadFrame(2, fb), RESULT_RANGE);
}

}  // namespace

} // namespace mxf_damaged_test_unit
