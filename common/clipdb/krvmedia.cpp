/*
 * Resets the KrvMedia clip record, makes, parses and prints its UUIDs, and derives display texts,
 * aspect class and byte order from raw values. UUIDs travel as 16 bytes in stored order, and the
 * QUuid conversions swap the first three fields while the URN text does not. krv_media_init clears
 * the record before drawing its three UUIDs from krv_uuid_generate, since clearing afterwards
 * would wipe them. The generator takes its bytes from g_uuidSource when that is set, else from Qt.
 */
#include "krvmedia.h"

#include "settings/hashfile.h"
#include "settings/utils.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>

namespace
{

// Null selects QUuid::createUuid. Atomic, and loaded once per call, so a swap during generation
// cannot turn a tested pointer into null.
std::atomic<KrvUuidSource> g_uuidSource { nullptr };

const char kHex[] = "0123456789abcdef";

// The -1 for a non-digit is what lets krv_uuid_parse tell separators from digits.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

bool KrvUuid::isSet() const
{
    for (quint8 b : bytes)
        if (b)
            return true;
    return false;
}

// Writes 9 prefix characters, 32 digits, 4 dashes and the zero, 46 in all, with no bounds check of
// its own.
void uuid_to_urn(const quint8 *uuid16, char *out)
{
    std::memcpy(out, "urn:uuid:", 9);
    char *p = out + 9;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            *p++ = '-';
        *p++ = kHex[uuid16[i] >> 4];
        *p++ = kHex[uuid16[i] & 0x0F];
    }
    *p = '\0';
}

KrvUrnText krvUuidToUrn(const KrvUuid &uuid)
{
    char buf[46];
    uuid_to_urn(uuid.bytes, buf);
    return KrvUrnText { QString::fromLatin1(buf) };
}

// Stored bytes 00 11 22 33 give the first field 0x33221100, whereas the URN text of the same bytes
// starts with 00112233.
QUuid krvUuidToQUuid(const KrvUuid &uuid)
{
    const quint8 *b = uuid.bytes;
    const uint d1 = uint(b[0]) | uint(b[1]) << 8 | uint(b[2]) << 16 | uint(b[3]) << 24;
    const ushort d2 = ushort(b[4] | b[5] << 8);
    const ushort d3 = ushort(b[6] | b[7] << 8);
    return QUuid(d1, d2, d3, b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

KrvUuid krvUuidFromQUuid(const QUuid &q)
{
    KrvUuid u;
    u.bytes[0] = quint8(q.data1);
    u.bytes[1] = quint8(q.data1 >> 8);
    u.bytes[2] = quint8(q.data1 >> 16);
    u.bytes[3] = quint8(q.data1 >> 24);
    u.bytes[4] = quint8(q.data2);
    u.bytes[5] = quint8(q.data2 >> 8);
    u.bytes[6] = quint8(q.data3);
    u.bytes[7] = quint8(q.data3 >> 8);
    for (int i = 0; i < 8; ++i)
        u.bytes[8 + i] = q.data4[i];
    return u;
}

void krvSetUuidSourceForTesting(KrvUuidSource source)
{
    g_uuidSource.store(source);
}

void krv_uuid_generate(quint8 *uuid16)
{
    if (KrvUuidSource source = g_uuidSource.load()) {
        source(uuid16);
    } else {
        const KrvUuid u = krvUuidFromQUuid(QUuid::createUuid());
        std::memcpy(uuid16, u.bytes, 16);
    }
    // The third GUID field is little-endian, so its high byte with the version nibble is byte 7:
    // 0xAB becomes 0x4B. Byte 8 gets the variant bits 10 on top: 0xFF becomes 0xBF.
    uuid16[7] = quint8((uuid16[7] & 0x0F) | 0x40);
    uuid16[8] = quint8((uuid16[8] & 0x3F) | 0x80);
}

void krv_uuid_parse(quint8 *uuid16, const QString &text)
{
    const QByteArray bytes = text.left(99).toLatin1();
    qsizetype i = 0;
    const qsizetype n = bytes.size();
    // The prefix has to be skipped: its "d" is a hex digit followed by a colon, which would end
    // the parse before the first byte.
    if (bytes.startsWith("urn:uuid:"))
        i = 9;
    int filled = 0;
    while (i < n && filled < 16) {
        const int hi = hexValue(bytes[i]);
        // Separators are skipped only between pairs. "12-34" yields two bytes, but "1-234" stops
        // at once because the dash falls inside a pair.
        if (hi < 0) {
            ++i;
            continue;
        }
        if (i + 1 >= n)
            return;
        const int lo = hexValue(bytes[i + 1]);
        if (lo < 0)
            return;
        uuid16[filled++] = quint8(hi << 4 | lo);
        i += 2;
    }
}

void krv_media_clear(KrvMedia *m)
{
    // The trailing block is carried by copies only; clearing leaves it.
    const KrvTrailingBlock keep = m->trailing_block;
    *m = KrvMedia();
    m->trailing_block = keep;
}

void krv_media_init(KrvMedia *m)
{
    krv_media_clear(m);
    krv_uuid_generate(m->uuid);
    krv_uuid_generate(m->cpl_uuid);
    krv_uuid_generate(m->pkl_uuid);
    m->authoring_version[0] = 1;
    m->authoring_version[1] = 0;
    m->authoring_version[2] = 0;
    m->authoring_version[3] = 0;
    m->krv_version = 1;
    m->authoring_date = 0;
}

// Sample and packing width become 0 here, not the 16 that krv_media_clear gives.
void krv_media_clear_audio(KrvMedia *m)
{
    m->audio_path.clear();
    m->audio_index_path.clear();
    m->reserved_name4[0] = '\0';
    m->audio_aeskey[0] = 0;
    m->audio_type = 0;
    m->audio_id = 0;
    m->audio_subid = 0;
    m->audio_sample_rate = 0;
    m->audio_sample_width = 0;
    m->audio_packing_width = 0;
    m->audio_frames = 0;
    m->audio_frames_intrinsic = 0;
    m->audio_frame_rate = 0;
    m->audio_tracks = 0;
    m->audio_offset = 0;
    m->audio_index_offset = 0;
    m->audio_delay = 0;
    m->reserved_word2 = 0;
    m->audio_uuid.clear();
    std::memset(m->audio_hash, 0, sizeof m->audio_hash);
}

void krv_media_new_uuid(KrvMedia *m)
{
    krv_uuid_generate(m->uuid);
}

// The encoder's buffer is owned here and released with free after the copy; a null result gives an
// empty text.
QByteArray krvHashText(const quint8 *digest)
{
    char *b64 = base64Encode(digest, kSha1DigestSize);
    const QByteArray text(b64 ? b64 : "");
    std::free(b64);
    return text;
}

// 30000/1001 gives "29.97" and the tie 9/8 gives "1.12". A zero denominator is answered before the
// division.
QString frameRateText(qint32 num, qint32 den)
{
    if (den == 0)
        return QStringLiteral("0.00");
    // to_chars rounds exactly as "%.2f" does (a tie to even), whatever the
    // locale; Qt's formatting rounds a tie such as 9/8 upwards.
    const long double rate = static_cast<long double>(num) / static_cast<long double>(den);
    char buf[64];
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, rate, std::chars_format::fixed, 2);
    return QString::fromLatin1(buf, r.ec == std::errc() ? r.ptr - buf : 0);
}

quint64 be64_to_host(const quint8 *s)
{
    quint64 v = 0;
    for (int i = 0; i < 8; ++i)
        v = v << 8 | s[i];
    return v;
}

void host_to_be64(quint64 value, quint8 *s)
{
    for (int i = 7; i >= 0; --i) {
        s[i] = quint8(value);
        value >>= 8;
    }
}

// The division drops part hours towards zero: 5:30 east has timezone -19800 and gives 5.
int utcOffsetHours()
{
    tzset();
    // `timezone` is seconds west of UTC in standard time.
    return static_cast<int>(-timezone / 3600);
}

int krv_media_aspect(const KrvMedia *m)
{
    if (!m)
        return 1;
    // The range check keeps the default -1, and other values outside the table, from being used as
    // an index.
    if (m->video_standard >= 0 && m->video_standard < kVideoStandardCount
        && videoStandards[m->video_standard].height > 719)
        return 1;
    if (m->pixel_aspect_ratio_num == 0)
        return 2;
    // 32-bit products as the format always computed them; unsigned so that
    // overflow wraps instead of being undefined.
    const qint32 top = static_cast<qint32>(
        static_cast<quint32>(m->pixel_aspect_ratio_num) * static_cast<quint32>(m->video_width));
    const qint32 bottom = static_cast<qint32>(
        static_cast<quint32>(m->video_height) * static_cast<quint32>(m->pixel_aspect_ratio_den));
    const float r = static_cast<float>(static_cast<double>(top) / static_cast<double>(bottom));
    // The nearer ratio wins: 720x576 with pixel aspect 64:45 gives 46080/25920, about 1.78, so 1;
    // with 16:15 it gives 1.33, so 2. A zero bottom makes the ratio infinite or NaN, the
    // comparison below is then false and the result is 2.
    const double d1 = std::fabs(double(r) - 16.0 / 9.0);
    const double d2 = std::fabs(double(r) - 4.0 / 3.0);
    return d2 > d1 ? 1 : 2;
}
