/*
 * Reads and writes clip descriptors stored as a flat run of entries, each a big-endian 32-bit
 * code, a big-endian 32-bit length and that many value bytes. On loading, Reader::run() takes the
 * headers and hands each to Reader::entry(), which has to use up the value so that the next header
 * is found where it is expected; applyFinalRules() then adjusts the filled KrvMedia. On saving,
 * krv_media_serialize() builds the whole descriptor in memory through KrvEntryWriter, and
 * krv_file_save() puts it in place by way of a temporary file. Problems are reported on stdout,
 * and results are returned as bool.
 */
#include "krvfile.h"

#include "clipdbnames.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace
{

// Limits of the format: units read values into fixed buffers.
constexpr qsizetype kMaxValue = 2048;
// Counted in bytes without the closing zero, so a path value takes up to 256 bytes in the file.
constexpr qsizetype kMaxPath = 255;

// Pairs an entry code with its spelling for the messages of Reader.
struct CodeName {
    quint32 code;
    const char *name;
};

// The names serve diagnostics only: what is loaded is decided by the switch in Reader::entry(), so
// a new code needs a case there and, for readable messages, a row here.
const CodeName kCodeNames[] = {
    { INFO_CODE_VIDEO_PATH, "INFO_CODE_VIDEO_PATH" },
    { INFO_CODE_AUDIO_PATH, "INFO_CODE_AUDIO_PATH" },
    { INFO_CODE_INDEX_PATH, "INFO_CODE_INDEX_PATH" },
    { INFO_CODE_ID83, "INFO_CODE_ID83" },
    { INFO_CODE_LOOP_MODE, "INFO_CODE_LOOP_MODE" },
    { INFO_CODE_STREAM_TYPE, "INFO_CODE_STREAM_TYPE" },
    { INFO_CODE_VIDEO_ID, "INFO_CODE_VIDEO_ID" },
    { INFO_CODE_AUDIO_ID, "INFO_CODE_AUDIO_ID" },
    { INFO_CODE_AUDIO_TYPE, "INFO_CODE_AUDIO_TYPE" },
    { INFO_CODE_AUDIO_SUBID, "INFO_CODE_AUDIO_SUBID" },
    { INFO_CODE_VIDEO_STANDARD, "INFO_CODE_VIDEO_STANDARD" },
    { INFO_CODE_VIDEO_WIDTH, "INFO_CODE_VIDEO_WIDTH" },
    { INFO_CODE_VIDEO_HEIGHT, "INFO_CODE_VIDEO_HEIGHT" },
    { INFO_CODE_VIDEO_BITRATE, "INFO_CODE_VIDEO_BITRATE" },
    { INFO_CODE_VIDEO_CHROMA, "INFO_CODE_VIDEO_CHROMA" },
    { INFO_CODE_VIDEO_FPS, "INFO_CODE_VIDEO_FPS" },
    { INFO_CODE_VIDEO_FRAME_RATE, "INFO_CODE_VIDEO_FRAME_RATE" },
    { INFO_CODE_AUDIO_SAMPLE_RATE, "INFO_CODE_AUDIO_SAMPLE_RATE" },
    { INFO_CODE_AUDIO_SAMPLE_WIDTH, "INFO_CODE_AUDIO_SAMPLE_WIDTH" },
    { INFO_CODE_AUDIO_FRAMES, "INFO_CODE_AUDIO_FRAMES" },
    { INFO_CODE_VIDEO_FRAMES, "INFO_CODE_VIDEO_FRAMES" },
    { INFO_CODE_AUDIO_TRACKS, "INFO_CODE_AUDIO_TRACKS" },
    { INFO_CODE_END, "INFO_CODE_END" },
    { INFO_CODE_VIDEO_OFFSET, "INFO_CODE_VIDEO_OFFSET" },
    { INFO_CODE_AUDIO_OFFSET, "INFO_CODE_AUDIO_OFFSET" },
    { INFO_CODE_VIDEO_INDEX_PATH, "INFO_CODE_VIDEO_INDEX_PATH" },
    { INFO_CODE_AUDIO_INDEX_PATH, "INFO_CODE_AUDIO_INDEX_PATH" },
    { INFO_CODE_AUDIO_DELAY, "INFO_CODE_AUDIO_DELAY" },
    { INFO_CODE_SUBTITLE_PATH, "INFO_CODE_SUBTITLE_PATH" },
    { INFO_CODE_FONT_PATH, "INFO_CODE_FONT_PATH" },
    { INFO_CODE_VIDEO_INDEX_OFFSET, "INFO_CODE_VIDEO_INDEX_OFFSET" },
    { INFO_CODE_AUDIO_INDEX_OFFSET, "INFO_CODE_AUDIO_INDEX_OFFSET" },
    { INFO_CODE_VIDEO_AESKEY_CLEAR, "INFO_CODE_VIDEO_AESKEY_CLEAR" },
    { INFO_CODE_AUDIO_AESKEY_CLEAR, "INFO_CODE_AUDIO_AESKEY_CLEAR" },
    { INFO_CODE_FRAME_OFFSET, "INFO_CODE_FRAME_OFFSET" },
    { INFO_CODE_CPL_ID, "INFO_CODE_CPL_ID" },
    { INFO_CODE_VIDEO_KEY_ID, "INFO_CODE_VIDEO_KEY_ID" },
    { INFO_CODE_AUDIO_KEY_ID, "INFO_CODE_AUDIO_KEY_ID" },
    { INFO_CODE_TIMECODE_OFFSET, "INFO_CODE_TIMECODE_OFFSET" },
    { INFO_CODE_TIMECODE_DROP, "INFO_CODE_TIMECODE_DROP" },
    { INFO_CODE_AUDIO_PACKING_WIDTH, "INFO_CODE_AUDIO_PACKING_WIDTH" },
    { INFO_CODE_UUID, "INFO_CODE_UUID" },
    { INFO_CODE_TITLE, "INFO_CODE_TITLE" },
    { INFO_CODE_COMMENT, "INFO_CODE_COMMENT" },
    { INFO_CODE_MPEG_GOP_STRUCT, "INFO_CODE_MPEG_GOP_STRUCT" },
    { INFO_CODE_AUTHORING_VERSION, "INFO_CODE_AUTHORING_VERSION" },
    { INFO_CODE_AUTHORING_SOFTWARE, "INFO_CODE_AUTHORING_SOFTWARE" },
    { INFO_CODE_AUTHORING_DATE, "INFO_CODE_AUTHORING_DATE" },
    { INFO_CODE_TOTAL_SIZE, "INFO_CODE_TOTAL_SIZE" },
    { INFO_CODE_KRV_VERSION, "INFO_CODE_KRV_VERSION" },
    { INFO_CODE_ORIG_VIDEO_FILENAME, "INFO_CODE_ORIG_VIDEO_FILENAME" },
    { INFO_CODE_AUTHORING_VIDEO_PATHNAME, "INFO_CODE_AUTHORING_VIDEO_PATHNAME" },
    { INFO_CODE_ORIG_AUDIO_FILENAME, "INFO_CODE_ORIG_AUDIO_FILENAME" },
    { INFO_CODE_AUTHORING_AUDIO_PATHNAME, "INFO_CODE_AUTHORING_AUDIO_PATHNAME" },
    { INFO_CODE_VIDEO_UUID, "INFO_CODE_VIDEO_UUID" },
    { INFO_CODE_AUDIO_UUID, "INFO_CODE_AUDIO_UUID" },
    { INFO_CODE_SUB_UUID, "INFO_CODE_SUB_UUID" },
    { INFO_CODE_VIDEO_CLOSEDGOP, "INFO_CODE_VIDEO_CLOSEDGOP" },
    { INFO_CODE_PRIVATE_DATA_0, "INFO_CODE_PRIVATE_DATA_0" },
    { INFO_CODE_PRIVATE_DATA_1, "INFO_CODE_PRIVATE_DATA_1" },
    { INFO_CODE_PRIVATE_DATA_2, "INFO_CODE_PRIVATE_DATA_2" },
    { INFO_CODE_PRIVATE_DATA_3, "INFO_CODE_PRIVATE_DATA_3" },
    { INFO_CODE_PRIVATE_DATA_4, "INFO_CODE_PRIVATE_DATA_4" },
    { INFO_CODE_AUDIO_FRAME_RATE, "INFO_CODE_AUDIO_FRAME_RATE" },
    { INFO_CODE_VIDEO_HASH, "INFO_CODE_VIDEO_HASH" },
    { INFO_CODE_AUDIO_HASH, "INFO_CODE_AUDIO_HASH" },
    { INFO_CODE_DUAL3D, "INFO_CODE_DUAL3D" },
    { INFO_CODE_BIT_PRECISION, "INFO_CODE_BIT_PRECISION" },
    { INFO_CODE_Z4_EXTENDED_LINE, "INFO_CODE_Z4_EXTENDED_LINE" },
    { INFO_CODE_PACKAGING_FORMAT, "INFO_CODE_PACKAGING_FORMAT" },
    { INFO_CODE_PIXEL_ASPECT_RATIO_NUM, "INFO_CODE_PIXEL_ASPECT_RATIO_NUM" },
    { INFO_CODE_PIXEL_ASPECT_RATIO_DEN, "INFO_CODE_PIXEL_ASPECT_RATIO_DEN" },
    { INFO_CODE_DUAL3D_MODE, "INFO_CODE_DUAL3D_MODE" },
    { INFO_CODE_CPL_UUID, "INFO_CODE_CPL_UUID" },
    { INFO_CODE_PKL_UUID, "INFO_CODE_PKL_UUID" },
    { INFO_CODE_PRIORITY, "INFO_CODE_PRIORITY" },
    { INFO_CODE_VALIDITY, "INFO_CODE_VALIDITY" },
    { INFO_CODE_GENERATED_FROM, "INFO_CODE_GENERATED_FROM" },
    { INFO_CODE_ENC_TYPE, "INFO_CODE_ENC_TYPE" },
    { INFO_CODE_VIDEO_FRAMES_INTRINSIC, "INFO_CODE_VIDEO_FRAMES_INTRINSIC" },
    { INFO_CODE_AUDIO_FRAMES_INTRINSIC, "INFO_CODE_AUDIO_FRAMES_INTRINSIC" },
};

const char *codeName(quint32 code)
{
    for (const CodeName &c : kCodeNames)
        if (c.code == code)
            return c.name;
    // A literal rather than null, because callers pass the result straight to printf's %s.
    return "INFO_CODE_UNKNOWN";
}

// Tells whether a block of bytes differs from all zeros; the serializer leaves out the version and
// hash blocks for which this is false.
bool anySet(const quint8 *p, int n)
{
    for (int i = 0; i < n; ++i)
        if (p[i])
            return true;
    return false;
}

// Cuts UTF-8 text to at most `max` bytes without splitting a character.
QByteArray cutUtf8(QByteArray s, qsizetype max)
{
    if (s.size() <= max)
        return s;
    // s[n] is the first byte to be dropped, and it exists because the text is longer than max.
    // While it is a continuation byte (10xxxxxx), the cut would fall inside a character, so the
    // cut moves back. With max 4 and the bytes 'a' 'b' 'c' C3 A9, s[4] is A9, so n becomes 3; s[3]
    // is the lead byte C3, and "abc" remains.
    qsizetype n = max;
    while (n > 0 && (static_cast<quint8>(s[n]) & 0xC0) == 0x80)
        --n;
    s.truncate(n);
    return s;
}

// Reads exactly n bytes unless the file ends; returns the count read.
qint64 readFully(int fd, void *buf, qint64 n)
{
    qint64 got = 0;
    auto *p = static_cast<char *>(buf);
    // One read() may return less than asked, for instance from a pipe, so the rest is requested
    // until n bytes are there.
    while (got < n) {
        const ssize_t r = ::read(fd, p + got, static_cast<size_t>(n - got));
        if (r < 0 && errno == EINTR)
            continue;
        // End of file and a read error both end the loop; callers see only a count below n and
        // can't tell the two apart.
        if (r <= 0)
            break;
        got += r;
    }
    return got;
}

quint32 be32(const quint8 *b)
{
    // Each byte is widened to quint32 before the shift, since a byte of 0x80 or more shifted by 24
    // would reach the sign bit of an int. The bytes 12 34 00 01 give 0x12340001 on any host.
    return quint32(b[0]) << 24 | quint32(b[1]) << 16 | quint32(b[2]) << 8 | quint32(b[3]);
}

// Fills a KrvMedia owned by the caller from a descriptor it neither opens nor closes. Fields
// without an entry keep the value they had, and where a text or number entry appears twice, the
// later one wins.
class Reader
{
public:
    Reader(int fd, KrvMedia *m)
        : m_fd(fd)
        , m_m(m)
    {
    }

    bool run();
    // Includes headers and the bytes of a value that broke off, so after a failure this is where
    // reading stopped, not where the bad entry began.
    qint64 consumed() const { return m_count; }

private:
    // The buffer must hold n bytes; callers with a fixed buffer check the length with sizeIs()
    // first. The count grows before the check so that consumed() covers a partial value too.
    bool readValue(quint32 code, void *buf, quint32 n)
    {
        const qint64 got = readFully(m_fd, buf, n);
        m_count += got;
        if (got != n) {
            std::printf("failed to read %u bytes for code %s\n", n, codeName(code));
            return false;
        }
        return true;
    }
    // Runs before any byte of the value is read. On a mismatch the value stays unread, which is
    // fine only because the false result ends the whole load.
    bool sizeIs(quint32 code, quint32 length, int expected)
    {
        if (length == static_cast<quint32>(expected))
            return true;
        std::printf("unexpected size for %s %lu instead of %d bytes\n", codeName(code),
            static_cast<unsigned long>(length), expected);
        return false;
    }
    // Consumes a whole value, keeping at most `keep` bytes of it.
    bool readBounded(quint32 code, quint32 length, qsizetype keep, QByteArray *kept)
    {
        // Memory use is bound by keep, whatever length the file claims. With length 3000 and keep
        // 2048, 2048 bytes are stored and skip() reads away the other 952; with length 5, five
        // bytes are stored and nothing is left to skip.
        const qint64 first = std::min<qint64>(length, keep);
        kept->resize(first);
        const qint64 got = readFully(m_fd, kept->data(), first);
        m_count += got;
        if (got != first) {
            std::printf("failed to read %u bytes for code %s\n", length, codeName(code));
            return false;
        }
        return skip(code, length - static_cast<quint32>(first), length, true);
    }
    // Passes over n bytes by reading them, which also works where seeking is impossible and
    // notices a file that ends early. The separate length is the full size of the value and is
    // used only in the message.
    bool skip(quint32 code, quint32 n, quint32 length, bool strict)
    {
        char buf[4096];
        while (n > 0) {
            const qint64 want = std::min<qint64>(n, sizeof buf);
            const qint64 got = readFully(m_fd, buf, want);
            m_count += got;
            if (got != want) {
                // Ignored entries are skipped without strict, so a file that ends inside one still
                // loads successfully: run() then finds no further code and returns true.
                if (!strict)
                    return true; // the next code read meets the end of the file
                std::printf("failed to read %u bytes for code %s\n", length, codeName(code));
                return false;
            }
            n -= static_cast<quint32>(got);
        }
        return true;
    }
    bool readText(quint32 code, quint32 length, QByteArray *text, qsizetype keep = kMaxValue)
    {
        QByteArray v;
        if (!readBounded(code, length, keep, &v))
            return false;
        // The text ends at the first zero byte and later bytes are dropped; a value without a zero
        // is taken whole. The output is assigned only after a complete read.
        const qsizetype nul = v.indexOf('\0');
        *text = nul < 0 ? v : v.left(nul);
        return true;
    }
    // The byte is widened without sign, so the member gets 0 to 255. On a wrong size or a short
    // read it keeps its old value.
    bool u8(quint32 code, quint32 length, qint32 *member)
    {
        quint8 b;
        if (!sizeIs(code, length, 1) || !readValue(code, &b, 1))
            return false;
        *member = b;
        return true;
    }
    // The four bytes are taken as a signed number: FF FF FF FF becomes -1.
    bool i32(quint32 code, quint32 length, qint32 *member)
    {
        quint8 b[4];
        if (!sizeIs(code, length, 4) || !readValue(code, b, 4))
            return false;
        *member = static_cast<qint32>(be32(b));
        return true;
    }
    // Accepts two widths. The 8-byte form is the one KrvEntryWriter::i64() produces; the 4-byte
    // form is extended without sign, so FF FF FF FF becomes 4294967295 and not -1. For other
    // lengths the message names 4 as the expected size.
    bool offset(quint32 code, quint32 length, qint64 *member)
    {
        quint8 b[8];
        if (length == 8) {
            if (!readValue(code, b, 8))
                return false;
            *member = static_cast<qint64>(be64_to_host(b));
            return true;
        }
        if (!sizeIs(code, length, 4) || !readValue(code, b, 4))
            return false;
        *member = static_cast<qint64>(be32(b));
        return true;
    }
    // size may be at most 32, the size of the local buffer. Reading goes through that buffer so
    // that a value that breaks off doesn't leave the member half overwritten.
    bool fixed(quint32 code, quint32 length, quint8 *member, int size)
    {
        quint8 b[32];
        if (!sizeIs(code, length, size) || !readValue(code, b, size))
            return false;
        std::memcpy(member, b, size);
        return true;
    }
    bool aesKey(quint32 code, quint32 length, quint8 *key, bool *flag)
    {
        // With fewer than 16 bytes sizeIs() can't succeed; it is called for its message and its
        // false result. Longer values are accepted: the first 16 bytes are kept and the rest is
        // read away.
        if (length < 16)
            return sizeIs(code, length, 16);
        QByteArray v;
        if (!readBounded(code, length, 16, &v))
            return false;
        // The key and its flag change together and only after a full read. The serializer looks at
        // the flag, not at the key bytes, to decide whether to write the entry.
        std::memcpy(key, v.constData(), 16);
        *flag = true;
        return true;
    }
    bool entry(quint32 code, quint32 length);

    int m_fd;
    KrvMedia *m_m;
    qint64 m_count = 0;
};

// Stores the value of one entry in its field. A true result promises run() that the value has been
// used up, so a new case must consume all of length or return false.
bool Reader::entry(quint32 code, quint32 length)
{
    KrvMedia &m = *m_m;
    QByteArray t;
    switch (code) {
    case INFO_CODE_VIDEO_PATH:
        if (!readText(code, length, &t))
            return false;
        m.video_path = QString::fromUtf8(t);
        return true;
    case INFO_CODE_AUDIO_PATH:
        if (!readText(code, length, &t))
            return false;
        m.audio_path = QString::fromUtf8(t);
        return true;
    case INFO_CODE_VIDEO_INDEX_PATH:
        // When the index path can't be read, the video path is emptied as well, so the caller of a
        // failed load doesn't find a video path without its index. The audio case below does the
        // same with the audio path.
        if (!readText(code, length, &t)) {
            m.video_path.clear();
            return false;
        }
        m.video_index_path = QString::fromUtf8(t);
        return true;
    case INFO_CODE_AUDIO_INDEX_PATH:
        if (!readText(code, length, &t)) {
            m.audio_path.clear();
            return false;
        }
        m.audio_index_path = QString::fromUtf8(t);
        return true;
    case INFO_CODE_INDEX_PATH:
        std::printf("ALERT: obsolete code INFO_CODE_INDEX_PATH found -- ignored\n");
        return skip(code, length, length, false);
    // One byte less than the field's size is kept, which leaves room for the closing zero; longer
    // text is cut at that byte.
    case INFO_CODE_SUBTITLE_PATH:
        if (!readText(code, length, &t, sizeof m.subtitle_path - 1))
            return false;
        krvSetFixedText(m.subtitle_path, t);
        return true;
    case INFO_CODE_FONT_PATH:
        if (!readText(code, length, &t, sizeof m.font_path - 1))
            return false;
        krvSetFixedText(m.font_path, t);
        return true;
    // These four values are read and then dropped. Unlike an unknown code they go through
    // readText(), so a value that breaks off makes the load fail.
    case INFO_CODE_ORIG_VIDEO_FILENAME:
    case INFO_CODE_AUTHORING_VIDEO_PATHNAME:
    case INFO_CODE_ORIG_AUDIO_FILENAME:
    case INFO_CODE_AUTHORING_AUDIO_PATHNAME:
        return readText(code, length, &t);
    case INFO_CODE_TITLE:
    case INFO_CODE_COMMENT:
    case INFO_CODE_AUTHORING_SOFTWARE:
    case INFO_CODE_PRIVATE_DATA_0:
    case INFO_CODE_PRIVATE_DATA_1:
    case INFO_CODE_PRIVATE_DATA_2:
    case INFO_CODE_PRIVATE_DATA_3:
    case INFO_CODE_PRIVATE_DATA_4:
    case INFO_CODE_GENERATED_FROM:
    case INFO_CODE_ENC_TYPE:
    case INFO_CODE_VALIDITY: {
        if (!readText(code, length, &t))
            return false;
        // These texts are Latin-1, one byte for each character, matching KrvEntryWriter::latin();
        // the paths above are decoded as UTF-8.
        const QString s = QString::fromLatin1(t);
        switch (code) {
        case INFO_CODE_TITLE:
            m.title = s;
            break;
        case INFO_CODE_COMMENT:
            m.comment = s;
            break;
        case INFO_CODE_AUTHORING_SOFTWARE:
            m.authoring_software = s;
            break;
        case INFO_CODE_GENERATED_FROM:
            m.generated_from = s;
            break;
        case INFO_CODE_ENC_TYPE:
            m.enc_type = s;
            break;
        case INFO_CODE_VALIDITY:
            m.validity = s;
            break;
        // Of the outer case labels, only the five private data codes get here. The index is the
        // distance from the first of them, so their codes must be consecutive; the serializer
        // counts on the same.
        default:
            m.private_data[code - INFO_CODE_PRIVATE_DATA_0] = s;
            break;
        }
        return true;
    }
    // A value longer than the field is cut to it, while a shorter one replaces only the first
    // bytes and leaves the others as they were.
    case INFO_CODE_ID83: {
        QByteArray v;
        if (!readBounded(code, length, sizeof m.id83, &v))
            return false;
        std::memcpy(m.id83, v.constData(), static_cast<size_t>(v.size()));
        return true;
    }
    case INFO_CODE_LOOP_MODE:
        return u8(code, length, &m.loop_mode);
    case INFO_CODE_STREAM_TYPE:
        return u8(code, length, &m.stream_type);
    case INFO_CODE_VIDEO_ID:
        return u8(code, length, &m.video_id);
    case INFO_CODE_AUDIO_ID:
        return u8(code, length, &m.audio_id);
    case INFO_CODE_AUDIO_TYPE:
        return u8(code, length, &m.audio_type);
    case INFO_CODE_AUDIO_SUBID:
        return u8(code, length, &m.audio_subid);
    case INFO_CODE_VIDEO_CHROMA:
        return u8(code, length, &m.video_chroma);
    case INFO_CODE_VIDEO_FPS:
        return u8(code, length, &m.video_fps);
    case INFO_CODE_AUDIO_TRACKS:
        return u8(code, length, &m.audio_tracks);
    case INFO_CODE_TIMECODE_DROP:
        return u8(code, length, &m.timecode_drop);
    case INFO_CODE_MPEG_GOP_STRUCT:
        return u8(code, length, &m.mpeg_gop_struct);
    case INFO_CODE_VIDEO_CLOSEDGOP:
        return u8(code, length, &m.video_closedgop);
    case INFO_CODE_VIDEO_STANDARD:
        return i32(code, length, &m.video_standard);
    case INFO_CODE_VIDEO_WIDTH:
        return i32(code, length, &m.video_width);
    case INFO_CODE_VIDEO_HEIGHT:
        return i32(code, length, &m.video_height);
    case INFO_CODE_VIDEO_BITRATE:
        return i32(code, length, &m.video_bitrate);
    case INFO_CODE_AUDIO_SAMPLE_RATE:
        return i32(code, length, &m.audio_sample_rate);
    case INFO_CODE_AUDIO_SAMPLE_WIDTH:
        return i32(code, length, &m.audio_sample_width);
    case INFO_CODE_AUDIO_FRAMES:
        return i32(code, length, &m.audio_frames);
    case INFO_CODE_VIDEO_FRAMES:
        return i32(code, length, &m.video_frames);
    case INFO_CODE_AUDIO_DELAY:
        return i32(code, length, &m.audio_delay);
    case INFO_CODE_FRAME_OFFSET:
        return i32(code, length, &m.frame_offset);
    case INFO_CODE_TIMECODE_OFFSET:
        return i32(code, length, &m.timecode_offset);
    case INFO_CODE_AUDIO_PACKING_WIDTH:
        return i32(code, length, &m.audio_packing_width);
    case INFO_CODE_AUTHORING_DATE:
        return i32(code, length, &m.authoring_date);
    case INFO_CODE_KRV_VERSION:
        return i32(code, length, &m.krv_version);
    case INFO_CODE_AUDIO_FRAME_RATE:
        return i32(code, length, &m.audio_frame_rate);
    case INFO_CODE_DUAL3D:
        return i32(code, length, &m.dual3d);
    case INFO_CODE_BIT_PRECISION:
        return i32(code, length, &m.bit_precision);
    case INFO_CODE_Z4_EXTENDED_LINE:
        return i32(code, length, &m.z4_extended_line);
    case INFO_CODE_PACKAGING_FORMAT:
        return i32(code, length, &m.packaging_format);
    case INFO_CODE_PIXEL_ASPECT_RATIO_NUM:
        return i32(code, length, &m.pixel_aspect_ratio_num);
    case INFO_CODE_PIXEL_ASPECT_RATIO_DEN:
        return i32(code, length, &m.pixel_aspect_ratio_den);
    case INFO_CODE_DUAL3D_MODE:
        return i32(code, length, &m.dual3d_mode);
    case INFO_CODE_PRIORITY:
        return i32(code, length, &m.priority);
    case INFO_CODE_VIDEO_FRAMES_INTRINSIC:
        return i32(code, length, &m.video_frames_intrinsic);
    case INFO_CODE_AUDIO_FRAMES_INTRINSIC:
        return i32(code, length, &m.audio_frames_intrinsic);
    case INFO_CODE_AUTHORING_VERSION:
        return fixed(code, length, m.authoring_version, 4);
    case INFO_CODE_VIDEO_FRAME_RATE: {
        quint8 b[8];
        if (!sizeIs(code, length, 8) || !readValue(code, b, 8))
            return false;
        // Numerator first, denominator second, both big-endian.
        m.frame_rate_num = static_cast<qint32>(be32(b));
        m.frame_rate_den = static_cast<qint32>(be32(b + 4));
        return true;
    }
    case INFO_CODE_VIDEO_OFFSET:
        return offset(code, length, &m.video_offset);
    case INFO_CODE_AUDIO_OFFSET:
        return offset(code, length, &m.audio_offset);
    case INFO_CODE_VIDEO_INDEX_OFFSET:
        return offset(code, length, &m.video_index_offset);
    case INFO_CODE_AUDIO_INDEX_OFFSET:
        return offset(code, length, &m.audio_index_offset);
    case INFO_CODE_CPL_ID:
        return fixed(code, length, m.cpl_id.bytes, 16);
    case INFO_CODE_VIDEO_KEY_ID:
        return fixed(code, length, m.video_key_id.bytes, 16);
    case INFO_CODE_AUDIO_KEY_ID:
        return fixed(code, length, m.audio_key_id.bytes, 16);
    case INFO_CODE_UUID:
        return fixed(code, length, m.uuid.bytes, 16);
    case INFO_CODE_VIDEO_UUID:
        return fixed(code, length, m.video_uuid.bytes, 16);
    case INFO_CODE_AUDIO_UUID:
        return fixed(code, length, m.audio_uuid.bytes, 16);
    case INFO_CODE_SUB_UUID:
        return fixed(code, length, m.sub_uuid.bytes, 16);
    case INFO_CODE_CPL_UUID:
        return fixed(code, length, m.cpl_uuid.bytes, 16);
    case INFO_CODE_PKL_UUID:
        return fixed(code, length, m.pkl_uuid.bytes, 16);
    case INFO_CODE_VIDEO_HASH:
        return fixed(code, length, m.video_hash, 32);
    case INFO_CODE_AUDIO_HASH:
        return fixed(code, length, m.audio_hash, 32);
    case INFO_CODE_TOTAL_SIZE: {
        quint8 b[8];
        if (!sizeIs(code, length, 8) || !readValue(code, b, 8))
            return false;
        m.total_size = static_cast<qint64>(be64_to_host(b));
        return true;
    }
    case INFO_CODE_VIDEO_AESKEY_CLEAR:
        return aesKey(code, length, m.video_aeskey, &m.video_aeskey_set);
    case INFO_CODE_AUDIO_AESKEY_CLEAR:
        return aesKey(code, length, m.audio_aeskey, &m.audio_aeskey_set);
    // run() has already rejected codes outside the descriptor's own range, so this is a
    // well-formed entry that this reader has no case for. It is reported and passed over, and the
    // load goes on.
    default:
        std::printf("krv_media_load::warning - unknown code %08lx length %lu\n",
            static_cast<unsigned long>(code), static_cast<unsigned long>(length));
        return skip(code, length, length, false);
    }
}

bool Reader::run()
{
    for (;;) {
        quint8 head[4];
        qint64 got = readFully(m_fd, head, 4);
        m_count += got;
        // Running out of data where a code should start is a regular end, even with one to three
        // stray bytes, so a descriptor without a closing INFO_CODE_END entry loads too. Running
        // out after the code, in the length, is a failure.
        if (got < 4)
            return true;
        const quint32 code = be32(head);
        got = readFully(m_fd, head, 4);
        m_count += got;
        if (got < 4)
            return false;
        const quint32 length = be32(head);
        // The upper half of a code must be 0x1234. Anything else means that the data is no
        // descriptor or that reading has lost the entry boundaries, and since there is no way to
        // find the next entry, the load stops.
        if ((code >> 16) != 0x1234) {
            std::printf("krv_media_load::error - invalid code %08lx\n", static_cast<unsigned long>(code));
            return false;
        }
        // The length of the end entry has been read but isn't acted on. Reads are unbuffered, so
        // the descriptor now stands right behind this header and a caller can go on with data that
        // follows.
        if (code == INFO_CODE_END)
            return true;
        if (!entry(code, length))
            return false;
    }
}

// Holds the rules that combine several fields. They run after the whole descriptor is read because
// entries may come in any order.
void applyFinalRules(KrvMedia &m)
{
    if (m.stream_type == 5 && m.dual3d_mode == 2)
        m.dual3d_mode = 0;
    // The type as it was read; the group test and the change to 11 below both use this copy.
    const int st = m.stream_type;
    if (st == 7 || st == 11 || st == 12 || st == 14 || st == 15) {
        // With the product name removed, the space before the version stays and anchors the
        // search: "Tavrel 3.3.1" leaves " 3.3.1", which matches, while "Tavrel 13.3.2" leaves "
        // 13.3.2", which doesn't. On a match packaging_format is replaced by 1 when
        // mpeg_gop_struct is 0, and otherwise by 0.
        QString rest = m.authoring_software;
        rest.remove(QStringLiteral("Tavrel"), Qt::CaseSensitive);
        // Descriptors of the 3.3 releases predate the packaging_format entry.
        if (rest.contains(QStringLiteral(" 3.3.")))
            m.packaging_format = m.mpeg_gop_struct == 0 ? 1 : 0;
        // Type 7 is folded into 11, so code working on a loaded descriptor doesn't meet 7, and
        // saving it again writes 11.
        if (st == 7 || st == 11)
            m.stream_type = 11;
    }
    // Zero stands for "not given": with video_frames 240 and no intrinsic count, the intrinsic
    // count becomes 240. The audio count follows the same rule.
    if (m.video_frames_intrinsic == 0)
        m.video_frames_intrinsic = m.video_frames;
    if (m.audio_frames_intrinsic == 0)
        m.audio_frames_intrinsic = m.audio_frames;
}

// write() may accept only part of the data, so the pointer and the remaining count move on by what
// was taken. A result of zero counts as failure, which keeps the loop from spinning without
// progress.
bool writeAllFd(int fd, const char *p, qint64 n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, static_cast<size_t>(n));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= w;
    }
    return true;
}

} // namespace

KrvEntryWriter::KrvEntryWriter() = default;

// The other value methods all end here, so the length field always agrees with the bytes that
// follow it.
void KrvEntryWriter::entry(quint32 code, const QByteArray &value)
{
    be32(code);
    be32(static_cast<quint32>(value.size()));
    m_out.append(value);
}

// Only the low eight bits are stored: 300 is written as 44, and -1 as 255, which Reader::u8()
// gives back as 255.
void KrvEntryWriter::u8(quint32 code, qint32 v)
{
    entry(code, QByteArray(1, static_cast<char>(v & 0xFF)));
}

// Shifting the unsigned value puts the highest byte first on any host and carries negative numbers
// through Reader::i32() unchanged.
void KrvEntryWriter::i32(quint32 code, qint32 v)
{
    const auto u = static_cast<quint32>(v);
    const char b[4] = { char(u >> 24), char(u >> 16), char(u >> 8), char(u) };
    entry(code, QByteArray(b, 4));
}

void KrvEntryWriter::i64(quint32 code, qint64 v)
{
    quint8 b[8];
    host_to_be64(static_cast<quint64>(v), b);
    entry(code, QByteArray(reinterpret_cast<const char *>(b), 8));
}

void KrvEntryWriter::raw(quint32 code, const quint8 *p, int n)
{
    entry(code, QByteArray(reinterpret_cast<const char *>(p), n));
}

// The closing zero belongs to the value and is counted in its length: "ab" is stored with length
// 3. Empty text still makes an entry of length 1.
void KrvEntryWriter::text(quint32 code, const QByteArray &bytes)
{
    entry(code, bytes + '\0');
}

// At most 2047 characters plus the zero make 2048 bytes, which is what readText() keeps by
// default. Characters outside Latin-1 don't survive the conversion.
void KrvEntryWriter::latin(quint32 code, const QString &s)
{
    text(code, s.toLatin1().left(kMaxValue - 1));
}

void KrvEntryWriter::path(quint32 code, const QString &s)
{
    text(code, cutUtf8(s.toLocal8Bit(), kMaxPath));
}

void KrvEntryWriter::end()
{
    entry(INFO_CODE_END, QByteArray());
}

// Appends a number to the output. Inside this class the name hides the free be32() above, which
// works in the other direction.
void KrvEntryWriter::be32(quint32 v)
{
    const char b[4] = { char(v >> 24), char(v >> 16), char(v >> 8), char(v) };
    m_out.append(b, 4);
}

// Changes its argument: authoring_software is replaced by the name and version of the running
// program before anything is written. applyFinalRules() searches that text on loading, so its
// form, name then space then version, matters to both sides.
QByteArray krv_media_serialize(KrvMedia *media)
{
    KrvMedia &m = *media;
    m.authoring_software
        = QStringLiteral("%1 %2").arg(QLatin1String(kProductName), QLatin1String(kProgramVersion));

    KrvEntryWriter w;
    w.path(INFO_CODE_VIDEO_PATH, m.video_path);
    w.path(INFO_CODE_AUDIO_PATH, m.audio_path);
    w.raw(INFO_CODE_ID83, m.id83, 9);
    w.u8(INFO_CODE_LOOP_MODE, m.loop_mode);
    w.u8(INFO_CODE_STREAM_TYPE, m.stream_type);
    w.u8(INFO_CODE_VIDEO_ID, m.video_id);
    w.u8(INFO_CODE_AUDIO_ID, m.audio_id);
    w.u8(INFO_CODE_AUDIO_TYPE, m.audio_type);
    w.u8(INFO_CODE_AUDIO_SUBID, m.audio_subid);
    w.i32(INFO_CODE_VIDEO_STANDARD, m.video_standard);
    w.i32(INFO_CODE_VIDEO_WIDTH, m.video_width);
    w.i32(INFO_CODE_VIDEO_HEIGHT, m.video_height);
    w.i32(INFO_CODE_VIDEO_BITRATE, m.video_bitrate);
    w.u8(INFO_CODE_VIDEO_CHROMA, m.video_chroma);
    w.u8(INFO_CODE_VIDEO_FPS, m.video_fps);
    {
        // Two 32-bit numbers packed by hand, highest byte first: 30000/1001 becomes 00 00 75 30 00
        // 00 03 E9.
        quint8 b[8];
        for (int i = 0; i < 4; ++i) {
            b[i] = quint8(static_cast<quint32>(m.frame_rate_num) >> (24 - 8 * i));
            b[4 + i] = quint8(static_cast<quint32>(m.frame_rate_den) >> (24 - 8 * i));
        }
        w.raw(INFO_CODE_VIDEO_FRAME_RATE, b, 8);
    }
    w.i32(INFO_CODE_AUDIO_SAMPLE_RATE, m.audio_sample_rate);
    w.i32(INFO_CODE_AUDIO_SAMPLE_WIDTH, m.audio_sample_width);
    w.i32(INFO_CODE_AUDIO_FRAMES, m.audio_frames);
    w.i32(INFO_CODE_VIDEO_FRAMES, m.video_frames);
    w.u8(INFO_CODE_AUDIO_TRACKS, m.audio_tracks);
    w.i64(INFO_CODE_VIDEO_OFFSET, m.video_offset);
    w.i64(INFO_CODE_AUDIO_OFFSET, m.audio_offset);
    w.path(INFO_CODE_VIDEO_INDEX_PATH, m.video_index_path);
    w.path(INFO_CODE_AUDIO_INDEX_PATH, m.audio_index_path);
    w.i32(INFO_CODE_AUDIO_DELAY, m.audio_delay);
    w.text(INFO_CODE_SUBTITLE_PATH, krvFixedText(m.subtitle_path));
    w.text(INFO_CODE_FONT_PATH, krvFixedText(m.font_path));
    w.i64(INFO_CODE_AUDIO_INDEX_OFFSET, m.audio_index_offset);
    w.i64(INFO_CODE_VIDEO_INDEX_OFFSET, m.video_index_offset);
    if (m.video_aeskey_set)
        w.raw(INFO_CODE_VIDEO_AESKEY_CLEAR, m.video_aeskey, 16);
    if (m.audio_aeskey_set)
        w.raw(INFO_CODE_AUDIO_AESKEY_CLEAR, m.audio_aeskey, 16);
    // Zero and negative offsets are left out; on loading, the field then keeps its initial value.
    // The timecode offset below is treated alike.
    if (m.frame_offset >= 1)
        w.i32(INFO_CODE_FRAME_OFFSET, m.frame_offset);
    if (m.cpl_id.isSet())
        w.raw(INFO_CODE_CPL_ID, m.cpl_id.bytes, 16);
    if (m.video_key_id.isSet())
        w.raw(INFO_CODE_VIDEO_KEY_ID, m.video_key_id.bytes, 16);
    if (m.audio_key_id.isSet())
        w.raw(INFO_CODE_AUDIO_KEY_ID, m.audio_key_id.bytes, 16);
    if (m.timecode_offset >= 1)
        w.i32(INFO_CODE_TIMECODE_OFFSET, m.timecode_offset);
    w.u8(INFO_CODE_TIMECODE_DROP, m.timecode_drop);
    w.i32(INFO_CODE_AUDIO_PACKING_WIDTH, m.audio_packing_width);
    if (m.uuid.isSet())
        w.raw(INFO_CODE_UUID, m.uuid.bytes, 16);
    // From here on, many entries are written only when they hold something, which keeps the
    // descriptor short; a reader has to take a missing entry as the field's default.
    if (!m.title.isEmpty())
        w.latin(INFO_CODE_TITLE, m.title);
    if (!m.comment.isEmpty())
        w.latin(INFO_CODE_COMMENT, m.comment);
    if (m.mpeg_gop_struct != 0)
        w.u8(INFO_CODE_MPEG_GOP_STRUCT, m.mpeg_gop_struct);
    if (anySet(m.authoring_version, 4))
        w.raw(INFO_CODE_AUTHORING_VERSION, m.authoring_version, 4);
    w.latin(INFO_CODE_AUTHORING_SOFTWARE, m.authoring_software);
    if (m.authoring_date != 0)
        w.i32(INFO_CODE_AUTHORING_DATE, m.authoring_date);
    if (m.total_size != 0)
        w.i64(INFO_CODE_TOTAL_SIZE, m.total_size);
    if (m.krv_version != 0)
        w.i32(INFO_CODE_KRV_VERSION, m.krv_version);
    if (m.video_uuid.isSet())
        w.raw(INFO_CODE_VIDEO_UUID, m.video_uuid.bytes, 16);
    if (m.audio_uuid.isSet())
        w.raw(INFO_CODE_AUDIO_UUID, m.audio_uuid.bytes, 16);
    if (m.sub_uuid.isSet())
        w.raw(INFO_CODE_SUB_UUID, m.sub_uuid.bytes, 16);
    if (m.video_closedgop != 0)
        w.u8(INFO_CODE_VIDEO_CLOSEDGOP, m.video_closedgop);
    // The slot number is added to the first private code, the reverse of the index calculation in
    // Reader::entry(). Empty slots are omitted and the others keep their number.
    for (int i = 0; i < 5; ++i)
        if (!m.private_data[i].isEmpty())
            w.latin(INFO_CODE_PRIVATE_DATA_0 + quint32(i), m.private_data[i]);
    if (m.audio_frame_rate != 0)
        w.i32(INFO_CODE_AUDIO_FRAME_RATE, m.audio_frame_rate);
    if (anySet(m.video_hash, 32))
        w.raw(INFO_CODE_VIDEO_HASH, m.video_hash, 32);
    if (anySet(m.audio_hash, 32))
        w.raw(INFO_CODE_AUDIO_HASH, m.audio_hash, 32);
    w.i32(INFO_CODE_DUAL3D, m.dual3d);
    w.i32(INFO_CODE_BIT_PRECISION, m.bit_precision);
    w.i32(INFO_CODE_PACKAGING_FORMAT, m.packaging_format);
    w.i32(INFO_CODE_PIXEL_ASPECT_RATIO_NUM, m.pixel_aspect_ratio_num);
    w.i32(INFO_CODE_PIXEL_ASPECT_RATIO_DEN, m.pixel_aspect_ratio_den);
    w.i32(INFO_CODE_Z4_EXTENDED_LINE, m.z4_extended_line);
    w.i32(INFO_CODE_DUAL3D_MODE, m.dual3d_mode);
    if (m.cpl_uuid.isSet())
        w.raw(INFO_CODE_CPL_UUID, m.cpl_uuid.bytes, 16);
    if (m.pkl_uuid.isSet())
        w.raw(INFO_CODE_PKL_UUID, m.pkl_uuid.bytes, 16);
    w.i32(INFO_CODE_PRIORITY, m.priority);
    if (!m.generated_from.isEmpty())
        w.latin(INFO_CODE_GENERATED_FROM, m.generated_from);
    if (!m.enc_type.isEmpty())
        w.latin(INFO_CODE_ENC_TYPE, m.enc_type);
    if (!m.validity.isEmpty())
        w.latin(INFO_CODE_VALIDITY, m.validity);
    w.i32(INFO_CODE_VIDEO_FRAMES_INTRINSIC, m.video_frames_intrinsic);
    w.i32(INFO_CODE_AUDIO_FRAMES_INTRINSIC, m.audio_frames_intrinsic);
    w.end();
    return w.bytes();
}

// Replaces the file in one step: other programs see either the old descriptor or the complete new
// one, never a partial one. The replaced file's permissions aren't carried over, as the temporary
// file brings its own mode.
bool krv_file_save(const QString &path, const QByteArray &bytes)
{
    const QByteArray target = QFile::encodeName(path);
    // The temporary name lies in the target's folder because rename() can't cross file systems.
    // mkstemp() overwrites the X's in this buffer, so afterwards it holds the real name for the
    // rename and the unlink.
    QByteArray tmp = target + ".XXXXXX";
    // mkstemp creates the file with mode 0600: descriptors may carry keys.
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0)
        return false;
    // The data is flushed to disk before the rename; otherwise a crash could leave the final name
    // on a file whose contents never arrived.
    bool ok = writeAllFd(fd, bytes.constData(), bytes.size()) && ::fsync(fd) == 0;
    // close() stands first in the condition so that it runs even when writing has failed, and its
    // own error also prevents the rename.
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(tmp.constData(), target.constData()) == 0;
    // After any failure the temporary file is removed, and the previous target stays as it was.
    if (!ok)
        ::unlink(tmp.constData());
    return ok;
}

// The media's authoring_software is updated by the serializer even when the file can't be written.
bool krv_media_save(const QString &path, KrvMedia *media)
{
    const bool ok = krv_file_save(path, krv_media_serialize(media));
    if (!ok) {
        std::printf("krv_media_save('%s') failed\n", path.toLocal8Bit().constData());
        std::fflush(stdout);
    }
    return ok;
}

// Reads from the descriptor's current position and leaves it open. The media must be initialised
// beforehand, as this function doesn't reset it; consumed may be null.
bool krv_media_load(int fd, qint64 *consumed, KrvMedia *media)
{
    Reader reader(fd, media);
    const bool ok = reader.run();
    std::fflush(stdout);
    if (consumed)
        *consumed = reader.consumed();
    // Applied after a failed load too, so a partly filled media follows the same rules as a
    // complete one.
    applyFinalRules(*media);
    return ok;
}

// Starts from an initialised media, so nothing from an earlier load stays behind. If the file
// can't be opened the media is left in that state; if reading fails midway, it holds the entries
// read so far.
bool krv_media_load_file(const QString &path, KrvMedia *media)
{
    media->reserved_word1 = 0;
    media->reserved_word2 = 0;
    krv_media_init(media);
    // O_CLOEXEC keeps the descriptor from leaking into programs started by another thread while
    // the file is being read.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::printf("krv_media_load('%s') failed\n", path.toLocal8Bit().constData());
        std::fflush(stdout);
        return false;
    }
    const bool ok = krv_media_load(fd, nullptr, media);
    ::close(fd);
    return ok;
}
