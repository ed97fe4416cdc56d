/*
 * Pins down how fixed-width fields, whole-value reads and the completeness check of a packet
 * behave on a membuf. srv_field_codec is a table of function pointers that put big-endian fields
 * at the write index and get them back from the read index; its integer getters report failure
 * through an error byte and return the caller's fallback. MEMBUF_FLAG_STATUS_BYTE marks a buffer
 * whose last byte is a status, which get_rest leaves unread.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "klv.h"
#include "klvfixed.h"

namespace klvfixed_test_unit {

namespace {

// Holds one membuf from init to free, so a failed ASSERT that returns early still releases the
// storage.
struct Buf {
    membuf b;
    Buf() { membuf_init(&b); }
    explicit Buf(const std::vector<uint8_t> &v, bool statusByte = false)
    {
        membuf_init(&b);
        membuf_write(&b, v.data(), static_cast<uint32_t>(v.size()));
        if (statusByte)
            b.flags |= MEMBUF_FLAG_STATUS_BYTE;
    }
    ~Buf() { membuf_free(&b); }
    std::vector<uint8_t> held() const { return std::vector<uint8_t>(b.data, b.data + b.windex); }
};

TEST(KlvFixed, PutsIntegersBigEndianAtTheirWidth)
{
    Buf x;
    srv_field_codec.put_u64(&x.b, 0x0102030405060708ull);
    srv_field_codec.put_u32(&x.b, 0xA1B2C3D4u);
    srv_field_codec.put_u16(&x.b, 0xBEEF);
    srv_field_codec.put_u8(&x.b, 0x7E);
    const uint8_t raw[] = {'a', 0, 'b'};
    srv_field_codec.put_bytes(&x.b, raw, 3);
    EXPECT_EQ(x.held(), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 0xA1, 0xB2, 0xC3, 0xD4, 0xBE, 0xEF, 0x7E, 'a',
                                              0, 'b'}));
    EXPECT_EQ(srv_field_codec.flags, 0u);
}

TEST(KlvFixed, GetsWhatWasPut)
{
    Buf x({1, 2, 3, 4, 5, 6, 7, 8, 0xA1, 0xB2, 0xC3, 0xD4, 0xBE, 0xEF, 0x7E});
    uint8_t e = 0;
    // The second argument is what a failed read returns. None of the expected values is 0, so a
    // failure cannot pass for a result.
    EXPECT_EQ(srv_field_codec.get_u64(&x.b, 0, &e), 0x0102030405060708ull);
    EXPECT_EQ(srv_field_codec.get_u32(&x.b, 0, &e), 0xA1B2C3D4u);
    EXPECT_EQ(srv_field_codec.get_u16(&x.b, 0, &e), 0xBEEF);
    EXPECT_EQ(srv_field_codec.get_u8(&x.b, 0, &e), 0x7E);
    EXPECT_EQ(e, 0);
    testing::internal::CaptureStdout();
    // The 15 bytes are used up. An empty buffer gives error 5, a short but non-empty one gives 4,
    // as the status byte test shows.
    EXPECT_EQ(srv_field_codec.get_u8(&x.b, 42, &e), 42);
    EXPECT_EQ(e, 5);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: Incomplete data!\n");
}

TEST(KlvFixed, TrailingStatusByteStaysForWholeValueReads)
{
    {
        Buf x({1, 2, 3, 4, 9}, true);
        uint8_t e = 0;
        uint32_t len = 99;
        void *p = srv_field_codec.get_rest(&x.b, &len, &e);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(len, 4u);
        EXPECT_EQ(membuf_readable(&x.b), 1u);
        std::free(p);
    }
    {
        Buf x({1, 2, 3, 4, 9}, true);
        uint8_t e = 0;
        EXPECT_EQ(srv_field_codec.get_u32(&x.b, 0, &e), 0x01020304u);
        EXPECT_EQ(membuf_readable(&x.b), 1u);
    }
    {
        // A fixed-width read takes the status byte when the value is short.
        Buf x({1, 2, 9}, true);
        uint8_t e = 0;
        testing::internal::CaptureStdout();
        // Two value bytes and the status make 3, still short of 4. The "read 3" in the message
        // shows that the status byte was taken along.
        EXPECT_EQ(srv_field_codec.get_u32(&x.b, 77, &e), 77u);
        EXPECT_EQ(e, 4);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: Unexpected length (expected 4: read 3)\n");
    }
    {
        Buf x({9}, true);
        uint8_t e = 0;
        uint32_t len = 5;
        // A lone status byte means an empty value, not an error: the length is 0 and the pointer
        // is still one to free.
        void *p = srv_field_codec.get_rest(&x.b, &len, &e);
        EXPECT_NE(p, nullptr);
        EXPECT_EQ(len, 0u);
        EXPECT_EQ(e, 0);
        std::free(p);
    }
}

TEST(KlvFixed, GetBytesZeroFillsOnFailure)
{
    Buf x({1, 2, 3});
    uint8_t dst[8];
    // 0xEE differs from the expected zeros, so the loop proves that all 8 bytes were cleared,
    // though 3 could have been filled.
    memset(dst, 0xEE, sizeof dst);
    uint8_t e = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(srv_field_codec.get_bytes(&x.b, dst, 8, &e), nullptr);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(e, 4);
    for (uint8_t v : dst)
        EXPECT_EQ(v, 0);
}

TEST(KlvCheck, ReportsCompletenessOfOnePacket)
{
    std::vector<uint8_t> key(16, 0x06);
    struct Case {
        std::vector<uint8_t> afterKey;
        int result;
        // The whole packet size when complete, as 16 + 1 + 2 = 19, otherwise the bytes wanted for
        // the next step: after 83 00 these are the 2 missing length bytes, and once they are in, 1
        // for the value.
        uint32_t n;
    } cases[] = {
        {{}, KLV_NEED_MORE, 1},
        {{0x02, 0xAA}, KLV_NEED_MORE, 1},
        {{0x02, 0xAA, 0xBB}, KLV_COMPLETE, 19},
        {{0x02, 0xAA, 0xBB, 0xCC}, KLV_TOO_MUCH, 0},
        {{0x83, 0x00}, KLV_NEED_MORE, 2},
        {{0x83, 0x00, 0x00, 0x01}, KLV_NEED_MORE, 1},
        {{0x83, 0x00, 0x00, 0x01, 0x55}, KLV_COMPLETE, 21},
        {{0x80}, KLV_COMPLETE, 17},
        {{0x85, 0, 0, 0, 0, 1}, KLV_BAD_LENGTH, 0},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> bytes = key;
        bytes.insert(bytes.end(), c.afterKey.begin(), c.afterKey.end());
        Buf x(bytes);
        uint32_t n = 12345;
        EXPECT_EQ(klv_check(&x.b, &n), c.result) << bytes.size();
        if (c.result != KLV_BAD_LENGTH) {
            EXPECT_EQ(n, c.n) << bytes.size();
        }
    }
    Buf few({1, 2, 3});
    uint32_t n = 0;
    EXPECT_EQ(klv_check(&few.b, &n), KLV_NEED_MORE);
    // 13 bytes of the 16-byte key are missing, plus the first length byte.
    EXPECT_EQ(n, 14u);
}

TEST(Klv, WriteValueReservesAndAppends)
{
    Buf x;
    const uint8_t key[3] = {0xAA, 0xBB, 0xCC};
    ASSERT_EQ(klv_write_header(&x.b, key, 3, 2, -1), 1);
    const uint8_t v[2] = {1, 2};
    // The last argument is the width of the length: 3 gives 83 00 00 02, where the header call
    // above chose the short 02.
    ASSERT_EQ(klv_write_value(&x.b, v, 2, 3), 1);
    EXPECT_EQ(x.held(), (std::vector<uint8_t>{0xAA, 0xBB, 0xCC, 0x02, 0x83, 0, 0, 2, 1, 2}));
}

} // namespace

} // namespace klvfixed_test_unit
