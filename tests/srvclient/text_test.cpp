/*
 * Pins down the text conversions for UUIDs and ISO 8601 times against fixed expected values.
 * Parsers are fed good and bad text, formatters known bytes and seconds. Times without a zone
 * depend on the TZ variable of the process, so the tests that use them set it themselves; ScopedTz
 * restores it when its test ends.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "srv_status.h"
#include "srv_text.h"

namespace text_test_unit {

namespace {

const uint8_t kBytes[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                            0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

TEST(Uuid, ParsesTheStandardGroupingInEitherCase)
{
    for (const char *text : {"00112233-4455-6677-8899-aabbccddeeff", "00112233-4455-6677-8899-AABBCCDDEEFF"}) {
        uint8_t b[16] = {};
        ASSERT_EQ(srv_uuid_parse(text, b), 0) << text;
        EXPECT_EQ(std::memcmp(b, kBytes, 16), 0) << text;
    }
}

// The bytes start as 0x5A, so a parser that writes part of its result before finding the fault is
// caught. The misplaced dash and the plus sign come in texts of the right 36 characters, so a
// length check alone does not refuse them, and number parsing like that of strtoul would accept
// the sign.
TEST(Uuid, RefusesEverythingElseWith1003AndLeavesTheBytes)
{
    const char *bad[] = {
        "00112233-4455-6677-8899-aabbccddeef",   // 35
        "00112233-4455-6677-8899-aabbccddeeff0", // 37
        "00112233_4455_6677_8899_aabbccddeeff",  // other separators
        "00112233-4455-6677-8899-aabbccddeezz",  // not hex
        "0011223-34455-6677-8899-aabbccddeeff",  // dash misplaced
        "+0112233-4455-6677-8899-aabbccddeeff",
        "",
    };
    for (const char *text : bad) {
        uint8_t b[16];
        std::memset(b, 0x5A, 16);
        EXPECT_EQ(srv_uuid_parse(text, b), SRV_ERR_UUID) << text;
        for (uint8_t v : b)
            EXPECT_EQ(v, 0x5A) << text;
    }
    uint8_t b[16];
    EXPECT_EQ(srv_uuid_parse(nullptr, b), SRV_ERR_UUID);
}

TEST(Uuid, FormatsLowerCase)
{
    char text[37];
    // Filling with x means the terminator in the 37th byte must come from the formatter.
    std::memset(text, 'x', sizeof text);
    srv_uuid_format(kBytes, text);
    EXPECT_STREQ(text, "00112233-4455-6677-8899-aabbccddeeff");
    EXPECT_STREQ(srv_uuid_to_text(kBytes), "00112233-4455-6677-8899-aabbccddeeff");
}

// The offset shifts the clock as well as naming the zone: 86400 is midnight on 2 January, and
// going back 12600 seconds (3 h 30 min) gives 20:30 the day before. An offset of 59 seconds counts
// as zero in both places.
TEST(TimeText, FormatsWithTheOffsetInWholeMinutes)
{
    struct Case {
        int64_t t;
        int offset;
        const char *text;
    } cases[] = {
        {0, 0, "1970-01-01T00:00:00+00:00"},
        {0, 19800, "1970-01-01T05:30:00+05:30"},
        {86400, -12600, "1970-01-01T20:30:00-03:30"},
        {0, 59, "1970-01-01T00:00:00+00:00"},
        {4102444800LL, 0, "2100-01-01T00:00:00+00:00"}, // past 2038
        {1592222400LL, 3600, "2020-06-15T13:00:00+01:00"},
    };
    for (const auto &c : cases) {
        char buf[64];
        EXPECT_STREQ(srv_time_format_iso8601(c.t, buf, c.offset), c.text);
    }
    // With a null buffer the function returns allocated text, which the caller must free.
    char *p = srv_time_format_iso8601(0, nullptr, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "1970-01-01T00:00:00+00:00");
    std::free(p);
}

// Sets TZ for the test body and puts back what was there.
struct ScopedTz {
    std::string old;
    bool had;
    explicit ScopedTz(const char *tz)
    {
        const char *o = std::getenv("TZ");
        had = o != nullptr;
        if (had)
            old = o;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTz()
    {
        if (had)
            setenv("TZ", old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
};

TEST(TimeText, ParsesZonesFractionsAndLocalTime)
{
    // The rule is spelled out in POSIX form, so the result does not hang on an installed zone
    // database: UTC+1, and UTC+2 from the last Sunday in March to the last Sunday in October.
    ScopedTz tz("CET-1CEST,M3.5.0,M10.5.0/3");
    struct Case {
        const char *text;
        int64_t t;
    } cases[] = {
        {"2020-06-15T12:00:00+02:00", 1592215200LL},     // 10:00 UTC
        {"2020-06-15T12:00:00.123-01:30", 1592227800LL}, // 13:30 UTC
        {"2020-06-15T12:00:00Z", 1592222400LL},
        {"2020-06-15T12:00:00", 1592215200LL}, // local summer time, +02:00
        {"2020-01-15T12:00:00", 1579086000LL}, // local winter time, +01:00
        {"2050-01-01T00:00:00Z", 2524608000LL}, // no clamp at 2037
        {"1970-01-01T00:00:00Z", 0},
        {"1970-01-01T00:30:00+01:00", -1},     // before 1970 once the zone is applied
        {"2020-13-15T12:00:00Z", -1},
        {"2020-06-15 12:00:00Z", -1},
        {"2020-06-15T12:00:0", -1},
        {"2020-06-15T24:00:00Z", -1},
        {"2020-06-15T12:00:00.123+0", -1}, // zone cut short
        {"", -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(srv_time_from_text(c.text), c.t) << c.text;
    EXPECT_EQ(srv_time_from_text(nullptr), -1);

    // The field parser returns the text's own clock time and leaves the zone unapplied. The sign
    // covers the minutes too, so -04:30 is -16200 seconds.
    srv_time_fields f{};
    ASSERT_EQ(srv_time_parse_iso8601("2021-03-04T05:06:07-04:30", &f), 0);
    EXPECT_EQ(f.year, 2021);
    EXPECT_EQ(f.month, 3);
    EXPECT_EQ(f.day, 4);
    EXPECT_EQ(f.hour, 5);
    EXPECT_EQ(f.minute, 6);
    EXPECT_EQ(f.second, 7);
    EXPECT_EQ(f.offset, -(4 * 3600 + 30 * 60));
}

TEST(TimeText, ConversionsLeaveTzAsItWas)
{
    for (const char *before : {static_cast<const char *>(nullptr), "Europe/Paris"}) {
        if (before)
            setenv("TZ", before, 1);
        else
            unsetenv("TZ");
        // Text without a zone is used because only that needs the local zone. Below, tm_year 100
        // and day 1 stand for 1 January 2000, taken as UTC.
        srv_time_from_text("2020-06-15T12:00:00");
        struct tm tm{};
        tm.tm_year = 100;
        tm.tm_mday = 1;
        EXPECT_EQ(srv_mkgmtime(&tm), 946684800LL);
        const char *after = std::getenv("TZ");
        if (before) {
            EXPECT_STREQ(after, before);
        } else {
            EXPECT_EQ(after, nullptr);
        }
    }
    unsetenv("TZ");
    tzset();
}

} // namespace

} // namespace text_test_unit
