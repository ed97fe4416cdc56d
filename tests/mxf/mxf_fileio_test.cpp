/*
 * Checks the Kumu file reader and writer and the ASDCP frame buffer by the exact result codes they
 * return. The reader runs once over an in-memory source that counts its calls and once over a disk
 * file, and it also reads back what the writer produced. Both reader tests hold to one rule: a
 * read that reaches the end succeeds with a short count, and only the next read reports the end of
 * the file.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "mxf_testutil.h"

namespace mxf_fileio_test_unit {

using namespace mxftest;

namespace {

class CountingSource : public Kumu::FileSource {
 public:
  std::vector<byte_t> data = {1, 2, 3, 4, 5};
  i64_t pos = 0;
  int opens = 0, closes = 0;
  int Open() override {
    ++opens;
    return 0;
  }
  // Copies what is left and returns a short count at the end, 0 once nothing remains. From
  // position 3 a request for 8 bytes yields 2, the values 4 and 5.
  ui32_t Read(byte_t* buf, ui32_t count) override {
    ui32_t n = 0;
    while (n < count && pos < i64_t(data.size()))
      buf[n++] = data[size_t(pos++)];
    return n;
  }
  // Accepts absolute positions only. A refusal returns -1 and leaves pos alone; a position past
  // the end is accepted, and Read then returns 0.
  i64_t Seek(i64_t p, int origin) override {
    if (origin != SEEK_SET || p < 0)
      return -1;
    pos = p;
    return pos;
  }
  i64_t Tell() override { return pos; }
  void Close() override { ++closes; }
};

TEST(FileReader, ByteSourceTakesEveryCall) {
  CountingSource src;
  Kumu::FileReader r;
  // With a source given, the path may be null.
  ASSERT_EQ(r.OpenRead(nullptr, &src), Kumu::RESULT_OK);
  EXPECT_TRUE(r.IsOpen());
  EXPECT_EQ(src.opens, 1);
  byte_t buf[8];
  ui32_t got = 0;
  ASSERT_EQ(r.Seek(3), Kumu::RESULT_OK);
  ASSERT_EQ(r.Read(buf, 8, &got), Kumu::RESULT_OK);
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(buf[0], 4);
  Kumu::fpos_t pos = 0;
  ASSERT_EQ(r.Tell(&pos), Kumu::RESULT_OK);
  EXPECT_EQ(pos, 5);
  EXPECT_EQ(r.Read(buf, 8, &got), Kumu::RESULT_ENDOFFILE);  // nothing left
  EXPECT_EQ(r.Seek(1, Kumu::SP_POS), Kumu::RESULT_READFAIL);  // the source refuses
  EXPECT_EQ(r.Close(), Kumu::RESULT_OK);
  EXPECT_EQ(src.closes, 1);
  EXPECT_FALSE(r.IsOpen());
}

TEST(FileReader, DiskFileWithoutSource) {
  TempDir dir;
  std::string path = dir.file("x.bin");
  FILE* f = fopen(path.c_str(), "wb");
  fwrite("abcdef", 1, 6, f);
  fclose(f);
  Kumu::FileReader r;
  EXPECT_EQ(r.OpenRead(dir.file("none").c_str()), Kumu::RESULT_FILEOPEN);
  EXPECT_EQ(r.OpenRead(dir.path().c_str()), Kumu::RESULT_FILEOPEN);  // a folder is no file
  ASSERT_EQ(r.OpenRead(path.c_str()), Kumu::RESULT_OK);
  EXPECT_EQ(r.Size(), 6);
  byte_t buf[4];
  ui32_t got = 0;
  // Two bytes before the end of six is offset 4, so the read returns "ef" and a count of 2.
  ASSERT_EQ(r.Seek(-2, Kumu::SP_END), Kumu::RESULT_OK);
  ASSERT_EQ(r.Read(buf, 4, &got), Kumu::RESULT_OK);
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(buf[0], 'e');
  EXPECT_EQ(r.Read(buf, 4, &got), Kumu::RESULT_ENDOFFILE);
  // A position before the start gives a different code from the READFAIL seen when a source
  // refuses to seek.
  EXPECT_EQ(r.Seek(-1), Kumu::RESULT_BADSEEK);
}

// Opening for writing replaces what a file held, whether the file is new,
// empty or full; a folder cannot be opened.
TEST(FileWriter, OpenWriteStartsEveryFileEmpty) {
  TempDir dir;
  auto put = [](const std::string& path, const char* text) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(text, 1, strlen(text), f);
    fclose(f);
  };
  put(dir.file("full.bin"), "0123456789");
  put(dir.file("empty.bin"), "");
  // new.bin is deliberately not created above, so it covers the missing file.
  for (const char* name : {"full.bin", "empty.bin", "new.bin"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.file(name);
    Kumu::FileWriter w;
    ASSERT_EQ(w.OpenWrite(path.c_str()), Kumu::RESULT_OK);
    ui32_t written = 0;
    ASSERT_EQ(w.Write(reinterpret_cast<const byte_t*>("abc"), 3, &written), Kumu::RESULT_OK);
    ASSERT_EQ(w.Close(), Kumu::RESULT_OK);
    Kumu::FileReader r;
    ASSERT_EQ(r.OpenRead(path.c_str()), Kumu::RESULT_OK);
    // Had the old ten digits only been overwritten at the front, the size would still be 10.
    EXPECT_EQ(r.Size(), 3);
    byte_t buf[4] = {};
    ui32_t got = 0;
    ASSERT_EQ(r.Read(buf, 4, &got), Kumu::RESULT_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), got), "abc");
  }
  Kumu::FileWriter w;
  EXPECT_EQ(w.OpenWrite(dir.path().c_str()), Kumu::RESULT_FILEOPEN);
}

TEST(FrameBuffer, CapacityAndSize) {
  ASDCP::JP2K::FrameBuffer fb(16);
  EXPECT_EQ(fb.Capacity(), 16u);
  EXPECT_TRUE(fb.IsAllocated());
  EXPECT_EQ(fb.Size(17), ASDCP::RESULT_SMALLBUF);  // never above the capacity
  EXPECT_EQ(fb.Size(16), ASDCP::RESULT_OK);
  byte_t outside[8];
  // The buffer now uses the caller's array, which must outlive that use. Its capacity is fixed at
  // 8, so asking for 100 fails.
  ASSERT_EQ(fb.SetData(outside, 8), ASDCP::RESULT_OK);
  EXPECT_FALSE(fb.IsAllocated());
  EXPECT_EQ(fb.Capacity(100), ASDCP::RESULT_CAPEXTMEM);  // caller's memory does not grow
  EXPECT_EQ(fb.SetData(nullptr, 8), ASDCP::RESULT_PTR);
  EXPECT_STREQ(ASDCP::RESULT_RANGE.Label(), "Frame number out of range.");
  EXPECT_EQ(Kumu::Result_t::Find(-14).Value(), -14);
  EXPECT_STREQ(Kumu::Result_t::Find(-17).Label(), "Attempt to read past end of file.");
}

}  // namespace

} // namespace mxf_fileio_test_unit
