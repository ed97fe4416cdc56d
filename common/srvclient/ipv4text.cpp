/*
 * Converts between dotted IPv4 text and four octets. Parsing walks a text of known length once,
 * and the zero-terminated form only measures its text and hands it on.
 */
#include "ipv4text.h"

#include <cstdio>
#include <cstring>

extern "C" {

int ipv4_parse(const char *text, size_t length, uint8_t octets[4])
{
    if (!text || !octets)
        return 0;
    uint8_t parsed[4];
    size_t pos = 0;
    for (int field = 0; field < 4; ++field) {
        if (field > 0) {
            if (pos >= length || text[pos] != '.')
                return 0;
            ++pos;
        }
        unsigned value = 0;
        size_t digits = 0;
        // Only '0' to '9': no sign, blank, hexadecimal or octal form.
        while (pos < length && text[pos] >= '0' && text[pos] <= '9') {
            // Stopping at three digits keeps value at 999 or less, so it cannot overflow before
            // the range test.
            if (++digits > 3)
                return 0;
            value = value * 10 + static_cast<unsigned>(text[pos] - '0');
            ++pos;
        }
        if (digits == 0 || value > 255)
            return 0;
        parsed[field] = static_cast<uint8_t>(value);
    }
    if (pos != length)
        return 0;
    std::memcpy(octets, parsed, 4);
    return 1;
}

int ipv4_parse_text(const char *text, uint8_t octets[4])
{
    return text ? ipv4_parse(text, std::strlen(text), octets) : 0;
}

void ipv4_format(const uint8_t octets[4], char out[IPV4_TEXT_SIZE])
{
    std::snprintf(out, IPV4_TEXT_SIZE, "%u.%u.%u.%u", octets[0], octets[1], octets[2], octets[3]);
}

} // extern "C"
