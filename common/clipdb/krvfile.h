#pragma once

// The media descriptor file (".krv"): one KrvMedia as a list of tagged,
// big-endian values ending in INFO_CODE_END.

#include "krvmedia.h"

#include <QString>

enum : quint32 {
    INFO_CODE_VIDEO_PATH = 0x12340000,
    INFO_CODE_AUDIO_PATH = 0x12340001,
    INFO_CODE_INDEX_PATH = 0x12340002,
    INFO_CODE_ID83 = 0x12340003,
    INFO_CODE_LOOP_MODE = 0x12340004,
    INFO_CODE_STREAM_TYPE = 0x12340005,
    INFO_CODE_VIDEO_ID = 0x12340006,
    INFO_CODE_AUDIO_ID = 0x12340007,
    INFO_CODE_AUDIO_TYPE = 0x12340008,
    INFO_CODE_AUDIO_SUBID = 0x12340009,
    INFO_CODE_VIDEO_STANDARD = 0x1234000A,
    INFO_CODE_VIDEO_WIDTH = 0x1234000B,
    INFO_CODE_VIDEO_HEIGHT = 0x1234000C,
    INFO_CODE_VIDEO_BITRATE = 0x1234000D,
    INFO_CODE_VIDEO_CHROMA = 0x1234000E,
    INFO_CODE_VIDEO_FPS = 0x1234000F,
    INFO_CODE_VIDEO_FRAME_RATE = 0x12340010,
    INFO_CODE_AUDIO_SAMPLE_RATE = 0x12340011,
    INFO_CODE_AUDIO_SAMPLE_WIDTH = 0x12340012,
    INFO_CODE_AUDIO_FRAMES = 0x12340013,
    INFO_CODE_VIDEO_FRAMES = 0x12340014,
    INFO_CODE_AUDIO_TRACKS = 0x12340015,
    INFO_CODE_END = 0x12340016,
    INFO_CODE_VIDEO_OFFSET = 0x12340017,
    INFO_CODE_AUDIO_OFFSET = 0x12340018,
    INFO_CODE_VIDEO_INDEX_PATH = 0x12340019,
    INFO_CODE_AUDIO_INDEX_PATH = 0x1234001A,
    INFO_CODE_AUDIO_DELAY = 0x1234001B,
    INFO_CODE_SUBTITLE_PATH = 0x1234001C,
    INFO_CODE_FONT_PATH = 0x1234001D,
    INFO_CODE_VIDEO_INDEX_OFFSET = 0x1234001E,
    INFO_CODE_AUDIO_INDEX_OFFSET = 0x1234001F,
    INFO_CODE_VIDEO_AESKEY_CLEAR = 0x12340020,
    INFO_CODE_AUDIO_AESKEY_CLEAR = 0x12340021,
    INFO_CODE_FRAME_OFFSET = 0x12340024,
    INFO_CODE_CPL_ID = 0x12340025,
    INFO_CODE_VIDEO_KEY_ID = 0x12340026,
    INFO_CODE_AUDIO_KEY_ID = 0x12340027,
    INFO_CODE_TIMECODE_OFFSET = 0x1234002A,
    INFO_CODE_TIMECODE_DROP = 0x1234002B,
    INFO_CODE_AUDIO_PACKING_WIDTH = 0x1234002C,
    INFO_CODE_UUID = 0x1234002D,
    INFO_CODE_TITLE = 0x1234002E,
    INFO_CODE_COMMENT = 0x1234002F,
    INFO_CODE_MPEG_GOP_STRUCT = 0x12340030,
    INFO_CODE_AUTHORING_VERSION = 0x12340031,
    INFO_CODE_AUTHORING_SOFTWARE = 0x12340032,
    INFO_CODE_AUTHORING_DATE = 0x12340033,
    INFO_CODE_TOTAL_SIZE = 0x12340034,
    INFO_CODE_KRV_VERSION = 0x12340035,
    INFO_CODE_ORIG_VIDEO_FILENAME = 0x12340036,
    INFO_CODE_AUTHORING_VIDEO_PATHNAME = 0x12340037,
    INFO_CODE_ORIG_AUDIO_FILENAME = 0x12340038,
    INFO_CODE_AUTHORING_AUDIO_PATHNAME = 0x12340039,
    INFO_CODE_VIDEO_UUID = 0x1234003A,
    INFO_CODE_AUDIO_UUID = 0x1234003B,
    INFO_CODE_SUB_UUID = 0x1234003C,
    INFO_CODE_VIDEO_CLOSEDGOP = 0x1234003D,
    INFO_CODE_PRIVATE_DATA_0 = 0x1234003E,
    INFO_CODE_PRIVATE_DATA_1 = 0x1234003F,
    INFO_CODE_PRIVATE_DATA_2 = 0x12340040,
    INFO_CODE_PRIVATE_DATA_3 = 0x12340041,
    INFO_CODE_PRIVATE_DATA_4 = 0x12340042,
    INFO_CODE_AUDIO_FRAME_RATE = 0x12340043,
    INFO_CODE_VIDEO_HASH = 0x12340044,
    INFO_CODE_AUDIO_HASH = 0x12340045,
    INFO_CODE_DUAL3D = 0x12340046,
    INFO_CODE_BIT_PRECISION = 0x12340047,
    INFO_CODE_Z4_EXTENDED_LINE = 0x12340048,
    INFO_CODE_PACKAGING_FORMAT = 0x12340049,
    INFO_CODE_PIXEL_ASPECT_RATIO_NUM = 0x1234004A,
    INFO_CODE_PIXEL_ASPECT_RATIO_DEN = 0x1234004B,
    INFO_CODE_DUAL3D_MODE = 0x1234004C,
    INFO_CODE_CPL_UUID = 0x1234004D,
    INFO_CODE_PKL_UUID = 0x1234004E,
    INFO_CODE_PRIORITY = 0x1234004F,
    INFO_CODE_VALIDITY = 0x12340050,
    INFO_CODE_GENERATED_FROM = 0x12340051,
    INFO_CODE_ENC_TYPE = 0x12340052,
    INFO_CODE_VIDEO_FRAMES_INTRINSIC = 0x12340053,
    INFO_CODE_AUDIO_FRAMES_INTRINSIC = 0x12340054,
};

// Builds descriptor bytes entry by entry, for writers that store their own
// selection of entries (the audio extractor does). Texts carry their NUL.
class KrvEntryWriter
{
public:
    KrvEntryWriter();
    void entry(quint32 code, const QByteArray &value);
    void u8(quint32 code, qint32 v);
    void i32(quint32 code, qint32 v);
    void i64(quint32 code, qint64 v);
    void raw(quint32 code, const quint8 *p, int n);
    void text(quint32 code, const QByteArray &bytes);
    // Latin-1, cut to the units' value limit.
    void latin(quint32 code, const QString &s);
    // Local 8-bit, cut to the units' path limit without splitting a character.
    void path(quint32 code, const QString &s);
    // The closing INFO_CODE_END entry.
    void end();
    const QByteArray &bytes() const { return m_out; }

private:
    void be32(quint32 v);
    QByteArray m_out;
};

// The descriptor's bytes for `media` (sets its authoring_software first).
QByteArray krv_media_serialize(KrvMedia *media);

// Writes the descriptor through a temporary file and a rename (mode 0600);
// false, with a line on standard output, when any step fails: an earlier
// file of that name is then left as it was.
bool krv_media_save(const QString &path, KrvMedia *media);
// The same replacement of a file by `bytes`, silent: false when any step fails.
bool krv_file_save(const QString &path, const QByteArray &bytes);

// Reads entries from an open descriptor until INFO_CODE_END or the end of
// the file; `consumed` (optional) receives the bytes read.
bool krv_media_load(int fd, qint64 *consumed, KrvMedia *media);

bool krv_media_load_file(const QString &path, KrvMedia *media);
