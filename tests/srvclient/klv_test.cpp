/*
 * Checks the length part of a KLV header in both directions. klv_write_header encodes a length
 * into an empty membuf, while klv_read_length, which consumes a buffer, and klv_decode_length,
 * which takes a pointer and a size, must agree on the same bytes. Each table row gets its own
 * buffer, initialised before use and freed at the end of the loop body.
 */
#include <gtest/gtest.h>

#include <vector>

#include "klv.h"
#include "membuf.h"

namespace klv_test_unit {

namespace {

std::vector<uint8_t> held(const membuf &b)
{
    return std::vector<uint8_t>(b.data, b.data + b.windex);
}

struct LengthCase {
    uint32_t len;
    // -1 picks the shortest form and 0 allows the single byte alone. 1 and 3 force that many bytes
    // behind 0x80 | n, so 5 with 3 gives 83 00 00 05.
    int lenbytes;
    // Empty where the length does not fit the form, as 256 in one byte. The call still returns 1
    // then, so the held bytes alone tell.
    std::vector<uint8_t> bytes;
};

TEST(Klv, WritesLengthsInEachForm)
{
    const LengthCase cases[] = {
        {127, -1, {0x7F}},
        {128, -1, {0x81, 0x80}},
        {255, -1, {0x81, 0xFF}},
        {256, -1, {0x82, 0x01, 0x00}},
        {65536, -1, {0x83, 0x01, 0x00, 0x00}},
        {16777216, -1, {0x84, 0x01, 0x00, 0x00, 0x00}},
        {5, 3, {0x83, 0x00, 0x00, 0x05}},
        {16777215, 3, {0x83, 0xFF, 0xFF, 0xFF}},
        {16777216, 3, {}},
        {5, 0, {0x05}},
        {128, 0, {}},
        {255, 1, {0x81, 0xFF}},
        {256, 1, {}},
    };
    for (const auto &c : cases) {
        membuf b;
        membuf_init(&b);
        EXPECT_EQ(klv_write_header(&b, nullptr, 0, c.len, c.lenbytes), 1);
        EXPECT_EQ(held(b), c.bytes) << c.len << " / " << c.lenbytes;
        membuf_free(&b);
    }
}

TEST(Klv, ReadsLengthsInAnyForm)
{
    struct Case {
        std::vector<uint8_t> bytes;
        int ok;
        uint32_t len;
    } cases[] = {
        {{0x05}, 1, 5},
        {{0x80}, 1, 0},
        {{0x81, 0x80}, 1, 128},
        {{0x82, 0x01, 0x00}, 1, 256},
        {{0x83, 0x00, 0x00, 0x05}, 1, 5},
        {{0x84, 0x01, 0x00, 0x00, 0x00}, 1, 16777216},
        {{0x85, 0, 0, 0, 0, 1}, 0, 0},
        {{0x82, 0x01}, 0, 0},
        {{}, 0, 0},
    };
    for (const auto &c : cases) {
        membuf b;
        membuf_init(&b);
        if (!c.bytes.empty())
            membuf_write(&b, c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
        uint32_t len = 0;
        EXPECT_EQ(klv_read_length(&b, &len), c.ok);
        if (c.ok) {
            EXPECT_EQ(len, c.len);
            // A good read stops right behind the length bytes, where the value would begin.
            EXPECT_EQ(b.rindex, b.windex);
        }
        uint32_t len2 = 0;
        EXPECT_EQ(klv_decode_length(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &len2), c.ok);
        if (c.ok) {
            EXPECT_EQ(len2, c.len);
        }
        membuf_free(&b);
    }
}

} // namespace

} // namespace klv_test_unit
