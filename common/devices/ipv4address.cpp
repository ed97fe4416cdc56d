/*
 * Copies an address into a small ASCII buffer, lets ipv4_parse judge it and has ipv4_format write
 * it back in one form. The other two functions build on that form, one returning it and the other
 * comparing two of them as strings.
 */
#include "ipv4address.h"

#include "srvclient/ipv4text.h"

#include <cstring>

bool parseIpv4Address(const QString &text, quint8 octets[4], QString *canonical)
{
    char ascii[IPV4_TEXT_SIZE];
    // Keeps the copy below inside the buffer; no terminator is needed, as the length is passed
    // along.
    if (text.size() >= IPV4_TEXT_SIZE)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Anything past ASCII is refused here, before it could narrow to a digit.
        const char16_t c = text.at(i).unicode();
        if (c > 0x7F)
            return false;
        ascii[i] = static_cast<char>(c);
    }
    quint8 parsed[4];
    if (!ipv4_parse(ascii, static_cast<size_t>(text.size()), parsed))
        return false;
    if (octets)
        std::memcpy(octets, parsed, 4);
    if (canonical) {
        char out[IPV4_TEXT_SIZE];
        ipv4_format(parsed, out);
        *canonical = QString::fromLatin1(out);
    }
    return true;
}

QString canonicalIpv4Address(const QString &text)
{
    QString canonical;
    return parseIpv4Address(text, nullptr, &canonical) ? canonical : QString();
}

bool sameIpv4Address(const QString &a, const QString &b)
{
    const QString ca = canonicalIpv4Address(a);
    // Without the empty test, two invalid texts would count as the same address.
    return !ca.isEmpty() && ca == canonicalIpv4Address(b);
}
