// Value conversions and tables of the device protocol (see devvalues.h).

#include "devvalues.h"

#include "settings/utils.h"

#include <QByteArray>
#include <cmath>
#include <cstring>

// Converts values between the forms used in control frames, tables and video buffers: numbers and
// timecodes in BCD, indexes and names, and 10-bit video in two packings. Name lookups give null
// and code lookups -1 when nothing matches, so callers must test the result. Both video converters
// handle groups of 6 pixels, 12 components, taking 16 bytes as v210 and 15 packed. The last
// functions use a DeviceLink, and reading the partition table runs blocking exchanges on it.
// devctl_to_bcd4 turns negatives into 0 and keeps the last four digits: 12345 gives 0x23 0x45.
void devctl_to_bcd4(int number, quint8 out[2])
{
    if (number < 0)
        number = 0;
    number %= 10000;
    out[0] = quint8((number / 1000) * 16 + (number / 100) % 10);
    out[1] = quint8(((number / 10) % 10) * 16 + number % 10);
}

void devctl_timecode_to_bcd(const QString &text, bool hoursField, quint8 out[4])
{
    // Only colons are removed, so "01:02:03:04" becomes "01020304.1" and the field digit stands at
    // index 9. With ".2" given, the text is "01020304.2.1" and index 9 holds the 2.
    QByteArray bytes = QString(text).remove(QLatin1Char(':')).toLatin1() + ".1";
    auto digit = [&](int i) { return quint8(i < bytes.size() ? quint8(bytes.at(i)) - '0' : 0); };
    // The order is reversed, hours in the last byte and frames in the first: the example gives 04
    // 03 02 01.
    out[3] = quint8(digit(0) * 16 + digit(1));
    out[2] = quint8(digit(2) * 16 + digit(3));
    out[1] = quint8(digit(4) * 16 + digit(5));
    out[0] = quint8(digit(6) * 16 + digit(7));
    // The field digit of a suffix given with the text wins over the ".1"
    // appended above.
    if (bytes.size() > 9 && bytes.at(9) == '2') {
        // Marks field 2 in the top bit, which the BCD digits of a valid time leave free.
        // devctl_timecode_text reads it back from the same byte.
        if (hoursField)
            out[3] |= 0x80;
        else
            out[1] |= 0x80;
    }
}

quint8 devctl_shuttle_speed(int value)
{
    if (value >= 900)
        return 0x60;
    if (value >= 700)
        return 0x56;
    if (value >= 500)
        return 0x4A;
    if (value >= 300)
        return 0x40;
    if (value < 100)
        return 0;
    // Logarithmic between 100 and 299: 200 gives 54 and 299 gives 63, one below the 0x40 returned
    // from 300 on. At 100 the logarithm is minus infinity, which the next line turns into 0.
    const double speed = 32.0 * (std::log10((value - 100) / 200.0) + 2.0);
    return speed <= 0 ? 0 : quint8(int(speed));
}

const char *videoStandardShortName(int index)
{
    // Indexes 14 to 20 give null here although videoStandardName has names for them.
    if ((index >= 0 && index <= 13) || index == 21)
        return videoStandards[index].name;
    return nullptr;
}

const char *videoStandardName(int index)
{
    return index >= 0 && index <= 62 ? videoStandards[index].name : nullptr;
}

int videoStandardIndex(const QString &name)
{
    for (int i = 0; i <= 62; ++i) {
        if (name == QLatin1String(videoStandards[i].name))
            return i;
    }
    return -1;
}

bool videoStandardIsDigital(int index)
{
    return index >= 2 && index <= 62;
}

namespace {

constexpr int kZ4RecordStandards[kZ4RecordStandardCount] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
    15, 16, 21, 32, 33, 34, 35 };

} // namespace

int z4RecordStandardIndex(int code)
{
    // The position in the list is the index, and it parts from the code after 16: code 21 has
    // index 17, while code 17 is not listed and gives -1.
    for (int i = 0; i < kZ4RecordStandardCount; ++i) {
        if (kZ4RecordStandards[i] == code)
            return i;
    }
    return -1;
}

int z4RecordStandardCode(int index)
{
    return index >= 0 && index < kZ4RecordStandardCount ? kZ4RecordStandards[index] : -1;
}

bool videoStandardIsHd(int index)
{
    return index >= 0 && index <= 62 && videoStandards[index].height >= 720
        && videoStandards[index].width != 1024;
}

namespace {

const char *const kAspectModes[] = { "NONE", "SIDEBAR", "SIDEBAR_OVERSCAN", "PAN_AND_SCAN", "ANAMORPHIC",
    "PARTIAL_SIDEBAR", "NONUNIFORM_SCALE", "GLASS_PRISM", "PRE_SIDEBARED", "PRE_PARTIAL_LETTERBOXED",
    "CINEMASCOPE", "WATERGLASS", "BML_HD_16_9", "BML_HD_4_3", "BML_SD_16_9", "BML_SD_4_3", "ANAMORPHIC_CROP",
    "ANAMORPHIC_NO_CROP", "PRE_SIDEBARRED_WATERGLASS", "PRE_SIDEBARRED_TILT_AND_SCAN",
    "PRE_SIDEBARRED_SIDEBAR" };
const char *const kOutputTypes[] = { "NONE", "RGB", "YPbPr", "COMPUTER" };
const char *const kScanTypes[] = { "Any", "Interlaced" };

template <size_t N> const char *pick(const char *const (&table)[N], int index)
{
    // The table size is taken from the array type, so a name added at the end needs no change
    // here.
    return index >= 0 && size_t(index) < N ? table[index] : nullptr;
}

quint32 readLe32(const quint8 *p)
{
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

void writeLe32(quint8 *p, quint32 v)
{
    p[0] = quint8(v);
    p[1] = quint8(v >> 8);
    p[2] = quint8(v >> 16);
    p[3] = quint8(v >> 24);
}

// Packs `count` 10-bit components most significant bit first.
void packComponents(const quint16 *components, int count, quint8 *out)
{
    // At most 7 bits are left over between components, so 32 bits are enough. Counts must be
    // multiples of 4, or the last bits would not be written: 4, 8 and 12 components fill 5, 10 and
    // 15 bytes. Components 0x200 and 0x040 start with the bytes 0x80 0x04.
    quint32 acc = 0;
    int bits = 0;
    int o = 0;
    for (int i = 0; i < count; ++i) {
        acc = (acc << 10) | (components[i] & 0x3FF);
        bits += 10;
        while (bits >= 8) {
            bits -= 8;
            out[o++] = quint8(acc >> bits);
        }
    }
}

void unpackComponents(const quint8 *in, int count, quint16 *components)
{
    // Fetches a byte only when fewer than 10 bits are left, so 12 components read exactly 15 bytes
    // and nothing beyond them.
    quint32 acc = 0;
    int bits = 0;
    int i = 0;
    int c = 0;
    while (c < count) {
        while (bits < 10) {
            acc = (acc << 8) | in[i++];
            bits += 8;
        }
        bits -= 10;
        components[c++] = quint16((acc >> bits) & 0x3FF);
    }
}

void v210Components(const quint8 *group, int count, quint16 *components)
{
    // Each little-endian word holds three components, the first in the lowest bits, with the top
    // two bits unused. Component 4 is in the second word, bits 10 to 19.
    for (int c = 0; c < count; ++c) {
        const quint32 word = readLe32(group + 4 * (c / 3));
        components[c] = quint16((word >> (10 * (c % 3))) & 0x3FF);
    }
}

} // namespace

const char *aspectModeName(int index) { return pick(kAspectModes, index); }
const char *outputTypeName(int index) { return pick(kOutputTypes, index); }
const char *scanTypeName(int index) { return pick(kScanTypes, index); }

int v210ToPacked10(const quint8 *src, int srcStride, int width, int lines, int dstStride, quint8 *dst)
{
    if (!src || !dst || width <= 0 || lines <= 0 || srcStride <= 0 || dstStride <= 0)
        return 0;
    // A width of 1280 has 213 full groups, 3195 packed bytes. With a destination stride of 3200
    // the 5 bytes left over are the 4 components of the last 2 pixels.
    const int groups = width / 6;
    if (groups * 16 > srcStride || groups * 15 > dstStride)
        return 0;
    const int srcRest = srcStride - groups * 16;
    const int dstRest = dstStride - groups * 15;
    quint16 components[12];
    for (int line = 0; line < lines; ++line) {
        // The line offset is computed in 64 bits so that large pictures do not overflow an int.
        const quint8 *s = src + qint64(line) * srcStride;
        quint8 *d = dst + qint64(line) * dstStride;
        for (int g = 0; g < groups; ++g) {
            v210Components(s + g * 16, 12, components);
            packComponents(components, 12, d + g * 15);
        }
        // 2 or 4 pixels after the full groups.
        const int tail = dstRest == 5 ? 4 : dstRest == 10 ? 8 : 0;
        // The tail is recognised by exactly 5 or 10 spare destination bytes, not from the width,
        // so a line with other padding gets full groups only. The source must have more spare
        // bytes than the destination.
        if (tail && srcRest > dstRest) {
            v210Components(s + groups * 16, tail, components);
            packComponents(components, tail, d + groups * 15);
        }
    }
    return dstStride * lines;
}

int packed10ToV210(const quint8 *src, int srcStride, int width, int lines, int dstStride, quint8 *dst)
{
    if (!src || !dst || width <= 0 || lines <= 0 || srcStride <= 0 || dstStride <= 0)
        return 0;
    const int groups = width / 6;
    if (groups * 15 > srcStride || groups * 16 > dstStride)
        return 0;
    const int srcRest = srcStride - groups * 15;
    quint16 components[12];
    for (int line = 0; line < lines; ++line) {
        const quint8 *s = src + qint64(line) * srcStride;
        quint8 *d = dst + qint64(line) * dstStride;
        auto writeGroup = [&](int offset, int maxBytes) {
            // Writes only whole words that fit in the rest of the line, so a short last group does
            // not run into the next one.
            for (int w = 0; w < 4 && (w + 1) * 4 <= maxBytes; ++w) {
                const quint32 word = quint32(components[3 * w]) | quint32(components[3 * w + 1]) << 10
                    | quint32(components[3 * w + 2]) << 20;
                writeLe32(d + offset + 4 * w, word);
            }
        };
        for (int g = 0; g < groups; ++g) {
            unpackComponents(s + g * 15, 12, components);
            writeGroup(g * 16, 16);
        }
        const int tail = srcRest == 5 ? 4 : srcRest == 10 ? 8 : 0;
        if (tail) {
            // The missing pixels of the last group are black.
            for (int c = 0; c < 12; ++c)
                components[c] = (c % 2) ? 64 : 512;
            // Must follow the black fill, since it replaces only the first 4 or 8 components and
            // leaves the rest black.
            unpackComponents(s + groups * 15, tail, components);
            const int offset = groups * 16;
            std::memset(d + offset, 0, size_t(dstStride - offset));
            writeGroup(offset, dstStride - offset);
        }
    }
    return dstStride * lines;
}

quint8 devctl_copy_partition_record(DevPartitionRecord *dest, const DevPartitionRecord *src)
{
    *dest = *src;
    return dest->valid;
}

// ---- the parts that read a link ----

#include "devlink.h"

QString devctl_timecode_text(const DeviceLink *link, const quint8 bytes[4])
{
    if (link) {
        for (quint8 flag : link->errorFlags) {
            if (flag)
                return QStringLiteral("00:00:00:00");
        }
    }
    // The digits are written over this template, so the positions are fixed: bytes 04 03 02 01
    // give 01:02:03.04 F1 with its padding. The masks below keep flag bits out of the digits, and
    // bit 6 of the frames byte selects the semicolon.
    char text[21] = "  00:00:00.00 F1    ";
    text[2] = char('0' + ((bytes[3] >> 4) & 7));
    text[3] = char('0' + (bytes[3] & 0x0F));
    text[5] = char('0' + ((bytes[2] >> 4) & 7));
    text[6] = char('0' + (bytes[2] & 0x0F));
    text[8] = char('0' + ((bytes[1] >> 4) & 7));
    text[9] = char('0' + (bytes[1] & 0x0F));
    text[10] = (bytes[0] & 0x40) ? ';' : '.';
    text[11] = char('0' + ((bytes[0] >> 4) & 3));
    text[12] = char('0' + (bytes[0] & 0x0F));
    // The field flag sits in the hours byte for units whose first device-type
    // byte has bit 0 set, else in the seconds byte.
    const bool hoursField = link && ((link->deviceType >> 8) & 1);
    text[15] = ((hoursField ? bytes[3] : bytes[1]) & 0x80) ? '2' : '1';
    return QString::fromLatin1(text, 20);
}

void devctl_read_partition_table(DeviceLink *link, DevPartitionTable *table)
{
    if (!table)
        return;
    // The table is put into a defined empty state before the link is looked at, so a null link or
    // a silent unit leaves count 0 and no valid record.
    std::memcpy(table->magic, "vorn", 4);
    table->count = 0;
    for (DevPartitionRecord &r : table->records)
        r.valid = 0;
    if (!link)
        return;
    for (int index = 0; index < 6; ++index) {
        const quint8 data = quint8(index);
        quint8 buffer[kReplySize + 1] = {};
        // The count test is needed besides the decoding, which also returns 0 for a bare ACK. A
        // failed index is skipped, its record stays invalid, and the next one is still asked for.
        if (devctl_transact(link, 6, 0xA6, 1, &data, true) != DEVCTL_OK
            || devctl_decode_sense(link, 6, 0xA6, buffer) != 0 || (link->reply[0] & 0x0F) < 12)
            continue;
        DevPartitionRecord record;
        record.first = quint32(buffer[0]) << 24 | quint32(buffer[1]) << 16 | quint32(buffer[2]) << 8 | buffer[3];
        record.second = quint32(buffer[4]) << 24 | quint32(buffer[5]) << 16 | quint32(buffer[6]) << 8 | buffer[7];
        record.keyA = buffer[8];
        record.keyB = buffer[9];
        record.valid = buffer[10];
        record.spare = buffer[11];
        // A record whose valid byte is 0 is stored too, but it ends the reading.
        if (devctl_copy_partition_record(&table->records[index], &record) == 0)
            break;
        // One past the last valid index, not a number of valid records: if index 1 fails and index
        // 2 is good, the count is 3. Readers must test each record's valid byte.
        table->count = quint32(index + 1);
    }
}
