#pragma once

// The technical description of one clip, and the small operations that come
// with it: clearing, UUIDs, frame-rate texts, aspect class, byte order.

#include <QString>
#include <QUuid>
#include <QtGlobal>

#include <cstring>

// A 16-byte UUID as the clip files store it: the platform GUID layout, i.e.
// the first 32-bit field and the two 16-bit fields little-endian, then the
// last eight bytes in order. All zero means "no UUID".
struct KrvUuid {
    quint8 bytes[16] = {};

    bool isSet() const;
    void clear() { std::memset(bytes, 0, sizeof bytes); }
    bool operator==(const KrvUuid &o) const { return std::memcmp(bytes, o.bytes, 16) == 0; }
    bool operator!=(const KrvUuid &o) const { return !(*this == o); }
};

// "urn:uuid:" followed by the stored bytes as lower-case hex in stored order,
// grouped 4-2-2-2-6 bytes. Kept as its own type so that it is never mixed up
// with the brace-less QUuid text of the same bytes, which differs in its
// first three groups.
struct KrvUrnText {
    QString text;
    // The 36 characters after "urn:uuid:".
    QString digits() const { return text.mid(9); }
};

KrvUrnText krvUuidToUrn(const KrvUuid &uuid);
// The GUID that the stored bytes describe, and back.
QUuid krvUuidToQUuid(const KrvUuid &uuid);
KrvUuid krvUuidFromQUuid(const QUuid &uuid);

// C-style form: "urn:uuid:..." and its terminating zero into `out`, which
// holds at least 46 characters.
void uuid_to_urn(const quint8 *uuid16, char *out);

struct KrvTrailingBlock {
    qint32 word1 = 0;
    qint32 word2 = 0;
    qint32 word3 = 0;
    qint64 value = 0;
    quint8 block1[284] = {};
    quint8 block2[284] = {};
};

// Plain value record: copied member by member. Members default to the values
// that krv_media_clear gives them; owners call krv_media_init for a new clip.
struct KrvMedia {
    QString title;
    QString video_path;
    QString video_index_path;
    KrvUuid pkl_uuid;
    qint32 priority = 100;
    QString generated_from;
    QString enc_type;
    QString comment;
    quint8 id83[12] = {};
    quint8 audio_hash[32] = {};
    qint32 video_standard = -1;
    qint32 frame_rate_num = 0;
    qint32 frame_rate_den = 1;
    qint32 dual3d = 0;
    qint32 video_width = 0;
    qint32 video_height = 0;
    qint32 video_bitrate = 0;
    qint32 video_chroma = 0;
    qint32 mpeg_gop_struct = 0;
    qint32 bit_precision = 8;
    qint32 video_frames = 0;
    qint32 video_frames_intrinsic = 0;
    qint32 pixel_aspect_ratio_num = 0;
    qint32 pixel_aspect_ratio_den = 1;
    qint32 stream_type = 0;
    KrvUuid video_uuid;
    quint8 video_hash[32] = {};
    qint32 z4_extended_line = 0;
    qint32 dual3d_mode = 2;
    qint32 timecode_offset = 0;
    qint32 timecode_drop = 0;
    QString audio_path;
    QString audio_index_path;
    qint32 audio_tracks = 0;
    qint32 audio_type = 0;
    qint32 audio_sample_rate = 0;
    qint32 audio_sample_width = 16;
    qint32 audio_packing_width = 16;
    qint32 audio_frames = 0;
    qint32 audio_frames_intrinsic = 0;
    KrvUuid audio_uuid;
    qint32 audio_frame_rate = 0;
    qint32 packaging_format = 2;
    KrvUuid cpl_uuid;
    QString validity;
    QString reserved_text;
    QString private_data[5];
    QString authoring_software;
    quint8 authoring_version[4] = {};
    qint32 authoring_date = 0;
    // 64-bit in memory as in the file: sizes over 4 GiB are kept.
    qint64 total_size = 0;
    qint32 krv_version = 0;
    char reserved_name1[256] = {};
    char reserved_name2[256] = {};
    qint32 loop_mode = 0;
    qint32 frame_offset = 0;
    KrvUuid cpl_id;
    KrvUuid uuid;
    char reserved_name3[256] = {};
    // Content keys are only carried from descriptor files that hold them;
    // nothing here fills or shows them.
    quint8 video_aeskey[16] = {};
    bool video_aeskey_set = false;
    KrvUuid video_key_id;
    qint32 video_fps = 0;
    qint32 video_id = 0;
    qint64 video_offset = 0;
    qint64 video_index_offset = 0;
    qint32 video_closedgop = 0;
    char reserved_name4[256] = {};
    quint8 audio_aeskey[16] = {};
    bool audio_aeskey_set = false;
    KrvUuid audio_key_id;
    qint32 audio_id = 0;
    qint32 audio_subid = 0;
    qint64 audio_offset = 0;
    qint64 audio_index_offset = 0;
    qint32 audio_delay = 0;
    qint32 reserved_word1 = 0;
    qint32 reserved_word2 = 0;
    char subtitle_path[256] = {};
    char font_path[128] = {};
    KrvUuid sub_uuid;
    KrvTrailingBlock trailing_block;
};

// Copies at most N-1 bytes of `text` and a terminating zero into `buf`.
template <size_t N> void krvSetFixedText(char (&buf)[N], const QByteArray &text)
{
    const size_t n = std::min(static_cast<size_t>(text.size()), N - 1);
    std::memcpy(buf, text.constData(), n);
    std::memset(buf + n, 0, N - n);
}

template <size_t N> QByteArray krvFixedText(const char (&buf)[N])
{
    return QByteArray(buf, static_cast<qsizetype>(strnlen(buf, N)));
}

void krv_media_clear(KrvMedia *media);
void krv_media_init(KrvMedia *media);
void krv_media_clear_audio(KrvMedia *media);
void krv_media_new_uuid(KrvMedia *media);

void krv_uuid_generate(quint8 *uuid16);
inline void krv_uuid_generate(KrvUuid &uuid)
{
    krv_uuid_generate(uuid.bytes);
}
// Fills the buffer from a UUID text in stored byte order ("urn:uuid:" form
// or bare hex digits, dashes or not); bytes after a stop are left as they were.
void krv_uuid_parse(quint8 *uuid16, const QString &text);
inline void krv_uuid_parse(KrvUuid &uuid, const QString &text)
{
    krv_uuid_parse(uuid.bytes, text);
}

// For tests: replaces the random source of krv_uuid_generate (null restores
// it). The generator's bytes still get the version and variant forced.
using KrvUuidSource = void (*)(quint8 *uuid16);
void krvSetUuidSourceForTesting(KrvUuidSource source);

// 1 (16:9) or 2 (4:3).
int krv_media_aspect(const KrvMedia *media);

QString frameRateText(qint32 num, qint32 den);

// A SHA-1 digest as the description files and package lists write it:
// Base64 of its 20 bytes (a stored hash field holds it in its first 20).
QByteArray krvHashText(const quint8 *digest);

quint64 be64_to_host(const quint8 *stored8);
void host_to_be64(quint64 value, quint8 *stored8);

// Offset of local standard time from UTC in whole hours, east positive.
int utcOffsetHours();
