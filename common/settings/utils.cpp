/*
 * A set of independent helpers: XML text, base64, identifiers, bitrates, video standards, frame
 * rates and short waits. The XML functions share one character reader and one test of what XML can
 * hold, so checking, cleaning and escaping agree on which characters are bad. Bitrates and video
 * standards are constant tables addressed by row number; the lookups check the number first and
 * give a fixed answer for one outside the table.
 */
#include "settings/utils.h"

#include "platform/platform.h"

#include <QComboBox>
#include <QMutex>
#include <QWaitCondition>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace
{

// The character at `i`, a surrogate pair taken whole (a lone half stays
// itself, which XML cannot hold); `i` moves past it.
char32_t nextCharacter(const QString &text, qsizetype &i)
{
    const char16_t *p = reinterpret_cast<const char16_t *>(text.constData());
    const char16_t u = p[i++];
    // The bound is tested before the second half is read, so a high surrogate at the very end
    // comes back alone.
    if (QChar::isHighSurrogate(u) && i < text.size() && QChar::isLowSurrogate(p[i]))
        return QChar::surrogateToUcs4(u, p[i++]);
    return u;
}

// Produces Latin-1 bytes with references for everything above, and drops characters XML cannot
// hold without a report. Callers who must not lose characters check with isXmlWritable or
// checkXmlName first.
QByteArray escape(const QString &text, bool attribute)
{
    QByteArray out;
    out.reserve(text.size() + text.size() / 8);
    for (qsizetype i = 0; i < text.size();) {
        const char32_t c = nextCharacter(text, i);
        if (!isXmlCharacter(c))
            continue;
        switch (c) {
        case U'&':
            out += "&amp;";
            break;
        case U'<':
            out += "&lt;";
            break;
        case U'>':
            out += "&gt;";
            break;
        case U'"':
            // Quotes need a reference only inside an attribute value, where they could end it.
            if (attribute)
                out += "&quot;";
            else
                out += '"';
            break;
        case U'\'':
            if (attribute)
                out += "&apos;";
            else
                out += '\'';
            break;
        default:
            if (c < 0x100) {
                // Up to U+00FF the code is the byte itself, so "é" is the single byte E9 and not
                // UTF-8.
                out += char(c);
            } else {
                out += "&#";
                // Written as a decimal reference, a surrogate pair as one number: the euro sign
                // becomes "&#8364;".
                out += QByteArray::number(quint32(c));
                out += ';';
            }
        }
    }
    return out;
}

} // namespace

// The gap between U+D7FF and U+E000 holds the surrogates, which is how a lone half from
// nextCharacter gets rejected.
bool isXmlCharacter(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
        || (c >= 0x10000 && c <= 0x10FFFF);
}

// Stops at the first bad character; an empty text is writable.
bool isXmlWritable(const QString &text)
{
    for (qsizetype i = 0; i < text.size();)
        if (!isXmlCharacter(nextCharacter(text, i)))
            return false;
    return true;
}

// Returns the text itself when nothing has to go, and otherwise a copy without the bad characters.
QString xmlWritableText(const QString &text)
{
    if (isXmlWritable(text))
        return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype from = i;
        // The slice is one unit long, or two for a surrogate pair, so pairs are copied whole.
        if (isXmlCharacter(nextCharacter(text, i)))
            out += QStringView(text).sliced(from, i - from);
    }
    return out;
}

// Reports the first bad character only, for example as U+0001. `error` may be null and is left
// alone on success. The text is quoted in its cleaned form, so the message itself can be written
// to XML.
bool checkXmlName(const QString &text, const QString &what, QString *error)
{
    for (qsizetype i = 0; i < text.size();) {
        const char32_t c = nextCharacter(text, i);
        if (isXmlCharacter(c))
            continue;
        if (error)
            *error = QStringLiteral("Error: Invalid character U+%1 in %2 \"%3\".")
                         .arg(QStringLiteral("%1").arg(quint32(c), 4, 16, QLatin1Char('0')).toUpper(), what,
                             xmlWritableText(text));
        return false;
    }
    return true;
}

// For element content: quotes pass through unchanged, so an attribute value needs
// xmlEscapeAttribute.
QByteArray xmlEscape(const QString &text)
{
    return escape(text, false);
}

QByteArray xmlEscapeAttribute(const QString &text)
{
    return escape(text, true);
}

namespace
{

// base64Value is the inverse of this table, and both must keep the same order.
const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for everything outside the alphabet, including '=', white space and the terminating
// zero. The decoder relies on this to stop at the end of the text.
int base64Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

// Returns a terminated string from malloc, which the caller releases with free, or null when
// memory runs out. Four bytes need two groups, so 8 characters and the terminator. A count of zero
// or less gives an empty string.
char *base64Encode(const unsigned char *bytes, int count)
{
    const size_t groups = count > 0 ? (size_t(count) + 2) / 3 : 0;
    char *out = static_cast<char *>(std::malloc(groups * 4 + 1));
    if (!out)
        return nullptr;
    char *o = out;
    for (int i = 0; i < count; i += 3) {
        const int left = count - i;
        const unsigned b0 = bytes[i];
        // Bytes missing from the last group count as zero bits, and '=' marks their places: the
        // single byte 0x41 becomes "QQ==".
        const unsigned b1 = left > 1 ? bytes[i + 1] : 0;
        const unsigned b2 = left > 2 ? bytes[i + 2] : 0;
        *o++ = kBase64Alphabet[b0 >> 2];
        *o++ = kBase64Alphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
        *o++ = left > 1 ? kBase64Alphabet[((b1 & 0x0f) << 2) | (b2 >> 6)] : '=';
        *o++ = left > 2 ? kBase64Alphabet[b2 & 0x3f] : '=';
    }
    *o = '\0';
    return out;
}

// Decodes group by group until the text ends, a character does not fit or the room runs out. A
// group is started only with three bytes free, so four bytes of data need a capacity of 6. With a
// null text or output the count is 0.
void base64Decode(unsigned char *output, int *count, const char *text, int capacity)
{
    int written = 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    if (p && output) {
        // The text comes from files: it never decides how far we write.
        while (written + 3 <= capacity) {
            // White space is skipped between groups only; inside a group it ends the decoding like
            // any other foreign character.
            while (*p && std::isspace(*p))
                ++p;
            int values[4];
            int got = 0;
            while (got < 4) {
                const int v = base64Value(*p);
                if (v < 0)
                    break;
                values[got++] = v;
                ++p;
            }
            // One character holds just 6 bits, too few for a byte, so a single leftover is
            // ignored.
            if (got < 2)
                break;
            unsigned char *o = output + written;
            // A short last group still owns all three places of its group.
            o[0] = static_cast<unsigned char>((values[0] << 2) | (values[1] >> 4));
            o[1] = static_cast<unsigned char>(got > 2 ? ((values[1] & 0x0f) << 4) | (values[2] >> 2) : 0);
            o[2] = static_cast<unsigned char>(got > 3 ? ((values[2] & 0x03) << 6) | values[3] : 0);
            // Two, three or four characters yield one, two or three bytes; the other places
            // written above are not counted.
            written += got - 1;
            if (got < 4)
                break;
        }
    }
    if (count)
        *count = written;
}

// Lower-case hex without a prefix. The low half is padded to eight digits once there is a high
// half: high 1 and low 0x2a give "10000002a", where an unpadded "12a" would be another number.
QString hex64ToString(quint32 low, quint32 high)
{
    if (high == 0)
        return QString::number(low, 16);
    return QString::number(high, 16) + QStringLiteral("%1").arg(low, 8, 16, QLatin1Char('0'));
}

// Needs 16 bytes in `u` and room for 46 characters in `buffer`: 9 for the prefix, 36 for the
// identifier and the terminator. The bytes are printed in the order they are stored.
int uuidToUrn(char *buffer, const unsigned char *u)
{
    std::snprintf(buffer, 46, "urn:uuid:%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
        u[0], u[1], u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
    return 0;
}

// Selects the entry that matches exactly, case included. Without one, an editable box shows the
// text and keeps its list, while a fixed box has its current entry renamed, so the old label is
// gone from the list.
void setComboText(QComboBox *combo, const QString &text)
{
    if (!combo)
        return;
    const int index = combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        combo->setCurrentIndex(index);
    else if (combo->isEditable())
        combo->setEditText(text);
    else
        combo->setItemText(combo->currentIndex(), text);
}

namespace
{

// One bitrate code with its meaning for SD and for HD material.
struct BitrateRow {
    int sdValue;
    const char *sdName;
    int hdValue;
    const char *hdName;
};

// The row number is the code, so a new row may only go at the end. In the first three rows the
// value is a bit depth, in the named rates after them it is Mbits/s. Rows without an SD rate carry
// 8 and "Unknown", the same answer as for a code outside the table.
const BitrateRow kBitrates[] = {
    { 8, "Uncompressed 8 bits", 8, "Uncompressed 8 bits" },
    { 10, "Uncompressed 10 bits", 10, "Uncompressed 10 bits" },
    { 12, "Uncompressed 12 bits", 12, "Uncompressed 12 bits" },
    { 15, "15 Mbits/s", 100, "100 Mbits/s" },
    { 30, "30 Mbits/s", 160, "160 Mbits/s" },
    { 50, "50 Mbits/s", 220, "220 Mbits/s" },
    { 100, "100 Mbits/s", 300, "300 Mbits/s" },
    { 10, "10 Mbits/s", 250, "250 Mbits/s" },
    { 60, "60 Mbits/s", 125, "125 Mbits/s" },
    { 8, "Unknown", 40, "40 Mbits/s" },
    { 8, "Unknown", 50, "50 Mbits/s" },
    { 8, "Unknown", 60, "60 Mbits/s" },
    { 8, "Unknown", 75, "75 Mbits/s" },
};
constexpr int kBitrateRows = int(sizeof(kBitrates) / sizeof(kBitrates[0]));

bool isHd(int standardIndex)
{
    // Indexes outside the table (stored values from files) count as SD
    // instead of reading past it.
    if (standardIndex < 0 || standardIndex >= kVideoStandardCount)
        return false;
    // Decided by height alone: the 480 and 576 rows are SD, and the 1024 x 768 row counts as HD.
    return videoStandards[standardIndex].height >= 720;
}

} // namespace

// The same code means different rates by standard: code 3 is 15 for row 0 (PAL) and 100 for row 4
// (1080 25p). Codes 0 to 2 do not depend on the standard.
int bitrateCodeValue(int code, int standardIndex)
{
    if (code < 0 || code >= kBitrateRows)
        return 8;
    const BitrateRow &row = kBitrates[code];
    return code <= 2 || !isHd(standardIndex) ? row.sdValue : row.hdValue;
}

// Chooses row and column exactly as bitrateCodeValue does, so that name and value belong together;
// a change to one has to be made in both.
QString bitrateCodeName(int code, int standardIndex)
{
    if (code < 0 || code >= kBitrateRows)
        return QStringLiteral("Unknown");
    const BitrateRow &row = kBitrates[code];
    return QString::fromLatin1(code <= 2 || !isHd(standardIndex) ? row.sdName : row.hdName);
}

// Standards are addressed by row number, so inserting or moving a row changes the meaning of
// stored numbers. Interlaced rows carry the frame rate and not the field rate of their name: "1080
// 59.94i" has 30000/1001. The exact fraction stands beside a rounded rate meant for display or
// rough sums.
const VideoStandard videoStandards[kVideoStandardCount] = {
    { "PAL", 25.00, 25, 1, 25, 1, 720, 576 },
    { "NTSC", 29.97, 30, 1, 30000, 1001, 720, 480 },
    { "1080 59.94i", 29.97, 30, 1, 30000, 1001, 1920, 1080 },
    { "1080 60i", 30.00, 30, 1, 30, 1, 1920, 1080 },
    { "1080 25p", 25.00, 25, 0, 25, 1, 1920, 1080 },
    { "1080 50i", 25.00, 25, 1, 25, 1, 1920, 1080 },
    { "1080 23.98p", 23.98, 24, 0, 24000, 1001, 1920, 1080 },
    { "1080 24p", 24.00, 24, 0, 24, 1, 1920, 1080 },
    { "720 59.94p", 59.94, 60, 0, 60000, 1001, 1280, 720 },
    { "720 60p", 60.00, 60, 0, 60, 1, 1280, 720 },
    { "1080 29.97p", 29.97, 30, 0, 30000, 1001, 1920, 1080 },
    { "1080 30p", 30.00, 30, 0, 30, 1, 1920, 1080 },
    { "1080 47.95i", 23.98, 24, 1, 24000, 1001, 1920, 1080 },
    { "1080 48i", 24.00, 24, 1, 24, 1, 1920, 1080 },
    { "480 30", 30.00, 30, 0, 30, 1, 720, 480 },
    { "480 29.97p", 29.97, 30, 0, 30000, 1001, 720, 480 },
    { "576 25p", 25.00, 25, 0, 25, 1, 720, 576 },
    { "480 24", 24.00, 24, 0, 24, 1, 720, 480 },
    { "480 23.98p", 23.98, 24, 0, 24000, 1001, 720, 480 },
    { "576 24", 24.00, 24, 0, 24, 1, 720, 576 },
    { "720 29.97p", 29.97, 30, 0, 30000, 1001, 1280, 720 },
    { "720 50p", 50.00, 50, 0, 50, 1, 1280, 720 },
    { "720 25p", 25.00, 25, 0, 25, 1, 1280, 720 },
    { "720 23.98p", 23.98, 24, 0, 24000, 1001, 1280, 720 },
    { "720 24p", 24.00, 24, 0, 24, 1, 1280, 720 },
    { "720 59.94i", 29.97, 30, 1, 30000, 1001, 1280, 720 },
    { "720 60i", 30.00, 30, 1, 30, 1, 1280, 720 },
    { "720 50i", 25.00, 25, 1, 25, 1, 1280, 720 },
    { "720 47.95i", 23.98, 24, 1, 24000, 1001, 1280, 720 },
    { "720 48i", 24.00, 24, 1, 24, 1, 1280, 720 },
    { "480 59.94p", 59.94, 60, 0, 60000, 1001, 720, 480 },
    { "480 60p", 60.00, 60, 0, 60, 1, 720, 480 },
    { "2K 23.98p", 23.98, 24, 0, 24000, 1001, 2048, 1080 },
    { "2K 24p", 24.00, 24, 0, 24, 1, 2048, 1080 },
    { "2K 47.95i", 23.98, 24, 1, 24000, 1001, 2048, 1080 },
    { "2K 48i", 24.00, 24, 1, 24, 1, 2048, 1080 },
    { "768 60p", 60.00, 60, 0, 60, 1, 1024, 768 },
    { "720 30p", 30.00, 30, 0, 30, 1, 1280, 720 },
    { "4K 23.98p", 23.98, 24, 0, 24000, 1001, 4096, 2160 },
    { "4K 24p", 24.00, 24, 0, 24, 1, 4096, 2160 },
    { "4K 47.95i", 23.98, 24, 1, 24000, 1001, 4096, 2160 },
    { "4K 48i", 24.00, 24, 1, 24, 1, 4096, 2160 },
    { "2K 25p", 25.00, 25, 0, 25, 1, 2048, 1080 },
    { "2K 29.97p", 29.97, 30, 0, 30000, 1001, 2048, 1080 },
    { "2K 30p", 30.00, 30, 0, 30, 1, 2048, 1080 },
    { "4K 25p", 25.00, 25, 0, 25, 1, 4096, 2160 },
    { "4K 29.97p", 29.97, 30, 0, 30000, 1001, 4096, 2160 },
    { "4K 30p", 30.00, 30, 0, 30, 1, 4096, 2160 },
    { "1080 60p", 60.00, 60, 0, 60, 1, 1920, 1080 },
    { "1080 59.94p", 59.94, 60, 0, 60000, 1001, 1920, 1080 },
    { "1080 50p", 50.00, 50, 0, 50, 1, 1920, 1080 },
    { "1080 47.95p", 47.95, 48, 0, 48000, 1001, 1920, 1080 },
    { "1080 48p", 48.00, 48, 0, 48, 1, 1920, 1080 },
    { "2K 60p", 60.00, 60, 0, 60, 1, 2048, 1080 },
    { "2K 59.94p", 59.94, 60, 0, 60000, 1001, 2048, 1080 },
    { "2K 50p", 50.00, 50, 0, 50, 1, 2048, 1080 },
    { "2K 47.95p", 47.95, 48, 0, 48000, 1001, 2048, 1080 },
    { "2K 48p", 48.00, 48, 0, 48, 1, 2048, 1080 },
    { "4K 60p", 60.00, 60, 0, 60, 1, 4096, 2160 },
    { "4K 59.94p", 59.94, 60, 0, 60000, 1001, 4096, 2160 },
    { "4K 50p", 50.00, 50, 0, 50, 1, 4096, 2160 },
    { "4K 47.95p", 47.95, 48, 0, 48000, 1001, 4096, 2160 },
    { "4K 48p", 48.00, 48, 0, 48, 1, 4096, 2160 },
    { "ERROR", 30.00, 30, 1, 30, 1, 1280, 720 },
};

// A row outside the table counts as progressive.
bool isInterlacedStandard(int row)
{
    return row >= 0 && row < kVideoStandardCount && videoStandards[row].interlaced != 0;
}

// The pointer leads into the constant table, so it stays valid and is not released by the caller;
// null means no such row.
const VideoStandard *videoStandardRow(int row)
{
    return row >= 0 && row < kVideoStandardCount ? &videoStandards[row] : nullptr;
}

QString videoStandardRowName(int row)
{
    return row >= 0 && row < kVideoStandardCount ? QString::fromLatin1(videoStandards[row].name) : QString();
}

// Matches the text exactly against known rates. A name of up to two characters is completed in the
// caller's string first, so "25" becomes "25.00" and gives 25/1. An unknown name gives 0/1:
// callers test the numerator, and dividing by the denominator still works.
void frameRateFromName(QString &name, int &num, int &den)
{
    if (name.size() <= 2)
        name += QStringLiteral(".00");
    static const struct {
        const char *name;
        int num;
        int den;
    } rates[] = {
        { "23.98", 24000, 1001 },
        { "24.00", 24, 1 },
        { "25.00", 25, 1 },
        { "29.97", 30000, 1001 },
        { "30.00", 30, 1 },
        { "47.95", 48000, 1001 },
        { "48.00", 48, 1 },
        { "50.00", 50, 1 },
        { "59.94", 60000, 1001 },
        { "60.00", 60, 1 },
    };
    for (const auto &r : rates) {
        if (name == QLatin1String(r.name)) {
            num = r.num;
            den = r.den;
            return;
        }
    }
    num = 0;
    den = 1;
}

// Brings a rate from a source to one of the known fractions and its two-digit text. `num`, `den`
// and `interlaced` are changed along the way, so the caller sees the corrected input as well. The
// order matters: the fraction is repaired first, then rounded to text, and the text picks the
// final fraction.
void normalizeFrameRate(int height, bool fromQuickTime, int &num, int &den, int &outNum, int &outDen,
    QString &text, int &interlaced)
{
    outNum = 0;
    outDen = 1;
    text = QStringLiteral("0.00");
    // A rate below one is taken as a frame duration: 1001/30000 turns into 30000/1001.
    if (num < den)
        std::swap(num, den);
    // Cross-multiplied in 64 bits, which compares the fractions exactly without overflow. 1080
    // lines at 60000/1001 are taken as interlaced fields, so the frame rate is half of it.
    if (height == 1080 && qint64(num) * 1001 == qint64(den) * 60000) {
        interlaced = 1;
        num = 30000;
        den = 1001;
    }
    if (fromQuickTime) {
        // QuickTime sources can give 29.97 as 29970/1 or 2997/100, and 30 as 30000/1.
        if (num == 29970 && den == 1) {
            num = 30000;
            den = 1001;
        } else if (num == 2997 && den == 100) {
            num = 30000;
            den = 1001;
        } else if (num == 30000 && den == 1) {
            num = 30;
            den = 1;
        }
    }
    // Also reached by a rate of zero, since 0/25 was swapped to 25/0. The result is then 0/1 and
    // "0.00".
    if (den == 0)
        return;
    outNum = num;
    outDen = den;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.02f", double(num) / double(den));
    text = QString::fromLatin1(buf);
    // A copy, because frameRateFromName may extend the string it is given.
    QString name = text;
    // Rounding to two digits lets near fractions meet: 2997/100 reads "29.97" and becomes
    // 30000/1001. A rate missing from the list, such as 15/1, keeps its text but comes out as 0/1.
    frameRateFromName(name, outNum, outDen);
    // Catches interlaced field rates that the exact test above let through, such as 5994/100 or
    // 60/1, and halves them to a frame rate.
    if (height >= 1080 && qint64(outNum) > qint64(outDen) * 30 && interlaced == 1) {
        if (text == QLatin1String("59.94")) {
            text = QStringLiteral("29.97");
            outNum = 30000;
            outDen = 1001;
        } else if (text == QLatin1String("60.00")) {
            text = QStringLiteral("30.00");
            outNum = 30;
            outDen = 1;
        }
    }
}

bool isTwoFields(const unsigned char *fieldCount)
{
    return fieldCount && fieldCount[0] == 2;
}

int processorCount()
{
    return tavrel::platform::processorCount();
}

void sleepMs(int milliseconds)
{
    // A negative value would turn into a huge unsigned wait, so zero and below return at once.
    if (milliseconds > 0)
        tavrel::platform::sleepMs(static_cast<unsigned long>(milliseconds));
}

// QWaitCondition requires a locked mutex, and this local one serves only that purpose. The call is
// therefore a pause that a wake can end early, and it guards no shared data. A negative time
// counts as zero, and the caller is not told whether a wake or the time-out ended it.
void waitForCondition(QWaitCondition &condition, int milliseconds)
{
    QMutex mutex;
    mutex.lock();
    condition.wait(&mutex, milliseconds < 0 ? 0 : static_cast<unsigned long>(milliseconds));
    mutex.unlock();
}
