/*
 * Converts between binary values and their texts: UUIDs to and from 16 bytes, and seconds since
 * 1970 to and from ISO 8601. Parsers check the whole shape before they write a result, so a
 * refused text leaves the caller's output as it was. Reading a time goes through
 * srv_time_parse_iso8601, which splits the text into fields and an offset, and then srv_mkgmtime,
 * which turns the fields into seconds from which srv_time_from_text takes the offset.
 */
#include "srv_text.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "srv_status.h"

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool is_dash_position(size_t i)
{
    return i == 8 || i == 13 || i == 18 || i == 23;
}

} // namespace

extern "C" {

int srv_uuid_parse(const char *text, uint8_t bytes[16])
{
    if (!text || !bytes)
        return SRV_ERR_UUID;
    // Only the 8-4-4-4-12 form of hex digits is accepted; anything else would
    // silently turn into other bytes.
    size_t len = strnlen(text, SRV_UUID_TEXT_LEN + 1);
    if (len != SRV_UUID_TEXT_LEN)
        return SRV_ERR_UUID;
    for (size_t i = 0; i < SRV_UUID_TEXT_LEN; ++i) {
        // The position picks the test: a dash at 8, 13, 18 and 23, elsewhere a digit for which
        // hex_value is not negative.
        if (is_dash_position(i) ? text[i] != '-' : hex_value(text[i]) < 0)
            return SRV_ERR_UUID;
    }
    uint8_t out[16];
    size_t k = 0;
    for (size_t i = 0; i < SRV_UUID_TEXT_LEN;) {
        if (is_dash_position(i)) {
            ++i;
            continue;
        }
        // Every group has an even number of digits, so a pair never straddles a dash: "4f" gives 4
        // << 4 | 15 = 79.
        out[k++] = static_cast<uint8_t>(hex_value(text[i]) << 4 | hex_value(text[i + 1]));
        i += 2;
    }
    std::memcpy(bytes, out, 16);
    return 0;
}

void srv_uuid_format(const uint8_t b[16], char *text)
{
    std::snprintf(text, SRV_UUID_TEXT_LEN + 1,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2], b[3],
                  b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

const char *srv_uuid_to_text(const uint8_t bytes[16])
{
    // One buffer per thread: two results used in one printf call would both show the later UUID.
    static thread_local char text[SRV_UUID_TEXT_LEN + 1];
    srv_uuid_format(bytes, text);
    return text;
}

char *srv_time_format_iso8601(int64_t t, char *buffer, int offset_seconds)
{
    char *out = buffer ? buffer : static_cast<char *>(std::malloc(64));
    if (!out)
        return nullptr;
    // The clock and the printed zone use the same m, so they agree: 5430 s gives 90 minutes and
    // "+01:30".
    const int m = offset_seconds / 60; // whole minutes, truncated toward zero
    const time_t shifted = static_cast<time_t>(t + static_cast<int64_t>(m) * 60);
    struct tm tm;
    // A year that does not fit struct tm yields an empty text, not NULL.
    if (!gmtime_r(&shifted, &tm)) {
        out[0] = '\0';
        return out;
    }
    // The sign is printed apart from the hours, as -30 minutes has zero hours and must still read
    // "-00:30".
    const int am = m < 0 ? -m : m;
    std::snprintf(out, 64, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, m < 0 ? '-' : '+', am / 60, am % 60);
    return out;
}

int srv_time_parse_iso8601(const char *text, srv_time_fields *f)
{
    if (!text || !f)
        return -1;
    const size_t len = std::strlen(text);
    // The length test comes first, so the fixed positions after it exist.
    if (len <= 18 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':')
        return -1;
    int y, mo, d, h, mi, s;
    if (std::sscanf(text, "%04d-%02d-%02dT%02d:%02d:%02d", &y, &mo, &d, &h, &mi, &s) != 6)
        return -1;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59)
        return -1;
    int offset = 0;
    bool have_zone = false;
    if (len >= 25) {
        // A fraction counts as a dot and three digits, which puts the zone sign at 23 instead of
        // 19.
        const size_t pos = text[19] == '.' ? 23 : 19;
        if (pos < len && (text[pos] == '+' || text[pos] == '-')) {
            // Both two-digit numbers must lie inside the text.
            if (pos + 6 > len)
                return -1;
            int zh, zm;
            if (std::sscanf(text + pos + 1, "%02d", &zh) != 1 || std::sscanf(text + pos + 4, "%02d", &zm) != 1)
                return -1;
            // "-05:30" gives 5 * 3600 + 30 * 60 = 19800, negated below.
            offset = zh * 3600 + zm * 60;
            if (text[pos] == '-')
                offset = -offset;
            have_zone = true;
        }
    }
    if (!have_zone) {
        if (text[len - 1] == 'Z') {
            offset = 0;
        } else {
            // Local time: the zone's offset at that date, read from the
            // process's zone without touching TZ.
            struct tm tm{};
            tm.tm_year = y - 1900;
            tm.tm_mon = mo - 1;
            tm.tm_mday = d;
            tm.tm_hour = h;
            tm.tm_min = mi;
            tm.tm_sec = s;
            struct tm local = tm;
            local.tm_isdst = -1;
            const int64_t as_utc = srv_mkgmtime(&tm);
            const time_t as_local = mktime(&local);
            // The same clock reading taken as UTC and as local time differs by the offset: two
            // hours east, local noon comes 7200 s before UTC noon, giving +7200.
            offset = static_cast<int>(as_utc - static_cast<int64_t>(as_local));
        }
    }
    f->year = y;
    f->month = mo;
    f->day = d;
    f->hour = h;
    f->minute = mi;
    f->second = s;
    f->offset = offset;
    return 0;
}

int64_t srv_mkgmtime(const struct tm *tm)
{
    if (!tm)
        return -1;
    // timegm normalizes the struct it is given, so it works on a copy.
    struct tm copy = *tm;
    copy.tm_isdst = 0;
    return static_cast<int64_t>(timegm(&copy));
}

int64_t srv_time_from_text(const char *text)
{
    srv_time_fields f;
    if (srv_time_parse_iso8601(text, &f) != 0)
        return -1;
    struct tm tm{};
    tm.tm_year = f.year - 1900;
    tm.tm_mon = f.month - 1;
    tm.tm_mday = f.day;
    tm.tm_hour = f.hour;
    tm.tm_min = f.minute;
    tm.tm_sec = f.second;
    const int64_t t = srv_mkgmtime(&tm);
    if (t < 0)
        return -1;
    // Offsets are positive to the east, hence the subtraction: 00:30+01:00 on 1 January 1970 is
    // 1800 - 3600 = -1800, which is returned as -1.
    const int64_t r = t - f.offset;
    return r < 0 ? -1 : r;
}

} // extern "C"
