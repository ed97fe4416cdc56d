// The one reader of dotted IPv4 texts: what it takes, the octets and the
// canonical text it gives, and what it refuses.

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "address_cases.h"
#include "ipv4text.h"

namespace ipv4text_test_unit {

namespace {

TEST(Ipv4Text, ReadsDecimalFieldsAndWritesThemWithoutLeadingZeros)
{
    const struct {
        const char *text;
        uint8_t octets[4];
        const char *canonical;
    } cases[] = {
        {"10.0.0.1", {10, 0, 0, 1}, "10.0.0.1"},
        {"010.000.000.001", {10, 0, 0, 1}, "10.0.0.1"}, // decimal, not octal (8.0.0.1)
        {"0.0.0.0", {0, 0, 0, 0}, "0.0.0.0"},
        {"255.255.255.255", {255, 255, 255, 255}, "255.255.255.255"},
        {"008.09.1.2", {8, 9, 1, 2}, "8.9.1.2"}, // not octal digits either
        {"127.000.000.001", {127, 0, 0, 1}, "127.0.0.1"},
        {"192.168.1.20", {192, 168, 1, 20}, "192.168.1.20"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        uint8_t o[4] = {};
        ASSERT_EQ(ipv4_parse_text(c.text, o), 1);
        EXPECT_EQ(std::memcmp(o, c.octets, 4), 0);
        char out[IPV4_TEXT_SIZE];
        ipv4_format(o, out);
        EXPECT_STREQ(out, c.canonical);
    }
}

TEST(Ipv4Text, RefusesAnythingElseAndLeavesTheOctets)
{
    std::vector<const char *> bad(std::begin(tavrel::test::kNotAddresses), std::end(tavrel::test::kNotAddresses));
    bad.insert(bad.end(), std::begin(tavrel::test::kNotLoopbackAddresses),
               std::end(tavrel::test::kNotLoopbackAddresses));
    for (const char *more : {"1.2.3.4.", ".1.2.3.4", "1.2.3.04 ", "1,2,3,4", "0001.2.3.4", "1.2.3.-0", "1.2.3.4/24"})
        bad.push_back(more);
    for (const char *text : bad) {
        uint8_t o[4] = {7, 7, 7, 7};
        EXPECT_EQ(ipv4_parse_text(text, o), 0) << '"' << text << '"';
        EXPECT_EQ(o[0], 7);
    }
    uint8_t o[4];
    EXPECT_EQ(ipv4_parse_text(nullptr, o), 0);
    EXPECT_EQ(ipv4_parse_text("1.2.3.4", nullptr), 0);
}

TEST(Ipv4Text, ReadsExactlyTheBytesGiven)
{
    uint8_t o[4] = {};
    // A zero byte inside the length is not the end of the text.
    const std::string withZero("10.0.0.1\0.5", 11);
    EXPECT_EQ(ipv4_parse(withZero.data(), withZero.size(), o), 0);
    EXPECT_EQ(ipv4_parse(withZero.data(), 8, o), 1);
    EXPECT_EQ(o[3], 1);
    // No byte past the length is read.
    const std::string cut = "10.0.0.25";
    EXPECT_EQ(ipv4_parse(cut.data(), 8, o), 1);
    EXPECT_EQ(o[3], 2);
    EXPECT_EQ(ipv4_parse(cut.data(), 0, o), 0);
}

} // namespace

} // namespace ipv4text_test_unit
