/*
 * Fixes the contract of membuf, a growable byte buffer with separate read and write indexes.
 * Writing appends at windex and doubles the capacity when needed, reading moves rindex up to
 * windex at most, and membuf_status tells whether the buffer has failed. A failure is permanent:
 * from then on reads and writes return -1 and no bytes or space are reported.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "membuf.h"

namespace membuf_test_unit {

namespace {

struct Buf {
    membuf b;
    Buf() { membuf_init(&b); }
    ~Buf() { membuf_free(&b); }
};

TEST(Membuf, StartsWith64BytesAndGrowsByDoubling)
{
    Buf x;
    EXPECT_EQ(x.b.nbuffer, 64u);
    EXPECT_EQ(x.b.windex, 0u);
    EXPECT_EQ(membuf_status(&x.b), 0);
    std::vector<uint8_t> bytes(65, 0xAB);
    EXPECT_EQ(membuf_write(&x.b, bytes.data(), 65), 65);
    EXPECT_EQ(x.b.nbuffer, 128u);
    EXPECT_EQ(membuf_grow(&x.b, 1000), 1);
    EXPECT_EQ(x.b.nbuffer, 2048u); // 128 doubled until 65 + 1000 fit
    EXPECT_EQ(x.b.windex, 65u);
    EXPECT_EQ(membuf_space(&x.b), 2048u - 65u);
}

TEST(Membuf, ReadsWhatIsHeldAndSkipsWithinIt)
{
    Buf x;
    const uint8_t in[] = {1, 2, 3, 4, 5};
    membuf_write(&x.b, in, 5);
    uint8_t out[8] = {};
    EXPECT_EQ(membuf_read(&x.b, out, 2), 2);
    EXPECT_EQ(out[1], 2);
    EXPECT_EQ(membuf_read_byte(&x.b), 3);
    // Three bytes have been read, so the skip of 100 is cut to the 2 that are left. The buffer has
    // not failed, hence the 0 from the last read instead of -1.
    membuf_skip(&x.b, 100);
    EXPECT_EQ(membuf_readable(&x.b), 0u);
    // -1 means the end here and a failed buffer in the growth test, so membuf_status is needed to
    // tell the two apart.
    EXPECT_EQ(membuf_read_byte(&x.b), -1);
    EXPECT_EQ(membuf_read(&x.b, out, 4), 0);
}

TEST(Membuf, GrowthBeyond32BitsFailsTheBufferForGood)
{
    Buf x;
    const uint8_t one = 7;
    membuf_write(&x.b, &one, 1);
    EXPECT_EQ(membuf_grow(&x.b, UINT32_MAX), 0); // 1 + 4 GiB - 1 does not fit a 32-bit size
    EXPECT_EQ(membuf_status(&x.b), 2);
    uint8_t out[4];
    EXPECT_EQ(membuf_read(&x.b, out, 4), -1);
    EXPECT_EQ(membuf_readable(&x.b), 0u);
    EXPECT_EQ(membuf_space(&x.b), 0u);
    EXPECT_EQ(membuf_read_byte(&x.b), -1);
    EXPECT_EQ(membuf_write(&x.b, &one, 1), -1);
    EXPECT_EQ(membuf_status(&x.b), 2);
}

TEST(Membuf, AssignCopiesFromOffsetZeroWhateverWasRead)
{
    Buf src, dst;
    const uint8_t in[] = {9, 8, 7, 6};
    membuf_write(&src.b, in, 4);
    membuf_skip(&src.b, 3);
    const uint8_t old[] = {1, 1, 1, 1, 1, 1};
    membuf_write(&dst.b, old, 6);
    membuf_skip(&dst.b, 2);
    // dst starts with 6 bytes and a read offset of 2. Neither that nor the 3 bytes skipped in src
    // may show: dst ends with 4 bytes and rindex 0.
    EXPECT_EQ(MemBufAssign(&dst.b, &src.b), 0);
    ASSERT_EQ(dst.b.windex, 4u);
    EXPECT_EQ(dst.b.rindex, 0u);
    EXPECT_EQ(std::memcmp(dst.b.data, in, 4), 0);
}

TEST(Membuf, AssignFromFailedBufferReports2)
{
    Buf src, dst;
    // The destructor frees src a second time, so membuf_free has to accept a buffer that is
    // already freed.
    membuf_free(&src.b); // a freed buffer is a failed one
    testing::internal::CaptureStdout();
    EXPECT_EQ(MemBufAssign(&dst.b, &src.b), 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: MemBufAssign failed!\n");
}

TEST(Membuf, DumpListsBytesSixteenToALine)
{
    Buf x;
    testing::internal::CaptureStdout();
    membuf_dump(&x.b, 1);
    std::string empty = testing::internal::GetCapturedStdout();
    EXPECT_NE(empty.find("\n\t<empty>\n"), std::string::npos);
    std::vector<uint8_t> bytes(17);
    for (int i = 0; i < 17; ++i)
        bytes[i] = static_cast<uint8_t>(i);
    membuf_write(&x.b, bytes.data(), 17);
    testing::internal::CaptureStdout();
    membuf_dump(&x.b, 1);
    std::string s = testing::internal::GetCapturedStdout();
    EXPECT_EQ(s.rfind("MEMBUF:", 0), 0u);
    EXPECT_NE(s.find("for 64 bytes, windex = 17, rindex = 0"), std::string::npos);
    // 17 bytes fill one line and put the last byte, 10, on a second line at offset 0x10.
    EXPECT_NE(s.find("\n\t00000000: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \n\t00000010: 10 \n"),
              std::string::npos);
    testing::internal::CaptureStdout();
    // A second argument of 0 keeps the dump silent.
    membuf_dump(&x.b, 0);
    membuf_trace(&x.b);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

} // namespace

} // namespace membuf_test_unit
