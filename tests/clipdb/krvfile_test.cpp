/*
 * Checks the writer and reader of media descriptors, which are a run of entries made of a
 * four-byte big-endian code, a four-byte big-endian length and the value. One full record serves
 * both directions: it is saved and compared with a golden file, and the golden file is loaded and
 * compared with the record, so a change to either must be matched in the other. Smaller tests
 * cover skipped entries, text limits and failing paths. The malformed inputs are built by hand
 * from entries and loaded through a descriptor, where the result, the printed text and the number
 * of bytes consumed are all checked.
 */
#include "clipdb/krvfile.h"
#include "clipdb_testutil.h"
#include "testutil.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace krvfile_test_unit {

using namespace clipdbtest;

namespace
{

// Gives each identifier or key its own rising run of bytes, so that two swapped fields or a
// shifted copy show up in a comparison. From 0xA0 the sixteen bytes run to 0xAF; the highest start
// used, 0xF0, ends at 0xFF without wrapping.
void fillRange(quint8 *p, int first, int n = 16)
{
    for (int i = 0; i < n; ++i)
        p[i] = quint8(first + i);
}

// Every member that the descriptor stores, with every conditional entry on.
KrvMedia fullRecord()
{
    KrvMedia m;
    // Clearing, unlike krv_media_init, leaves the uuids unset, so what ends up in the record is
    // fixed by the lines below and can be compared with a golden file.
    krv_media_clear(&m);
    // The accented letter takes two bytes in UTF-8, so a length counted in characters would come
    // out one short.
    m.video_path = QString::fromUtf8("/clips/café/video.m2v");
    m.audio_path = QString::fromUtf8("/clips/café/audio.aif");
    // Twelve bytes go in but the descriptor keeps nine, "CLIP0001" and the space; "xyz" is there
    // to be lost.
    std::memcpy(m.id83, "CLIP0001 xyz", 12);
    m.loop_mode = 1;
    m.stream_type = 3;
    m.video_id = 0xE0;
    m.audio_id = 0xC0;
    m.audio_type = 2;
    m.audio_subid = 5;
    m.video_standard = 2;
    m.video_width = 1920;
    m.video_height = 1080;
    m.video_bitrate = 50000000;
    m.video_chroma = 2;
    m.video_fps = 4;
    m.frame_rate_num = 30000;
    m.frame_rate_den = 1001;
    m.audio_sample_rate = 48000;
    m.audio_sample_width = 24;
    m.audio_frames = 1498;
    m.video_frames = 1499;
    m.audio_tracks = 8;
    // Needs more than 32 bits: cut to four bytes it would come back as 0x3456789A.
    m.video_offset = 0x123456789A;
    m.audio_offset = 4096;
    m.video_index_path = QString::fromUtf8("/clips/café/video.m2v.idx");
    m.audio_index_path = QString::fromUtf8("/clips/café/audio.aif.idx");
    // A negative value shows that the sign survives storing and loading.
    m.audio_delay = -2;
    krvSetFixedText(m.subtitle_path, "subs.xml");
    krvSetFixedText(m.font_path, "font.ttf");
    m.audio_index_offset = 0x10000;
    // The low 32 bits are zero, so a value cut to four bytes would come back as 0.
    m.video_index_offset = 0x200000000;
    fillRange(m.video_aeskey, 0x00);
    // The flag is kept apart from the key bytes. A cleared record, with the flag off, gets no key
    // entry.
    m.video_aeskey_set = true;
    fillRange(m.audio_aeskey, 0x10);
    m.audio_aeskey_set = true;
    m.frame_offset = 12;
    fillRange(m.cpl_id.bytes, 0xA0);
    fillRange(m.video_key_id.bytes, 0xB0);
    fillRange(m.audio_key_id.bytes, 0xC0);
    m.timecode_offset = 108000;
    m.timecode_drop = 1;
    m.audio_packing_width = 32;
    fillRange(m.uuid.bytes, 0x01);
    m.title = QString::fromUtf8("Sunrise Café");
    m.comment = QStringLiteral("Line & more");
    m.mpeg_gop_struct = 3;
    m.authoring_version[0] = 1;
    m.authoring_date = 20261216;
    m.total_size = 0x100000001;
    m.krv_version = 1;
    fillRange(m.video_uuid.bytes, 0xD0);
    fillRange(m.audio_uuid.bytes, 0xE0);
    fillRange(m.sub_uuid.bytes, 0xF0);
    m.video_closedgop = 1;
    for (int i = 0; i < 5; ++i)
        m.private_data[i] = QStringLiteral("p%1").arg(i);
    m.audio_frame_rate = 25;
    // Fills 20 of the 32 bytes and leaves the rest as cleared. The load test compares all 32, so
    // the tail has to come back too.
    std::memset(m.video_hash, 0x11, 20);
    std::memset(m.audio_hash, 0x22, 32);
    m.dual3d = 1;
    m.bit_precision = 10;
    m.packaging_format = 1;
    m.pixel_aspect_ratio_num = 1;
    m.pixel_aspect_ratio_den = 1;
    m.z4_extended_line = 1;
    m.dual3d_mode = 3;
    fillRange(m.cpl_uuid.bytes, 0x31);
    fillRange(m.pkl_uuid.bytes, 0x41);
    m.priority = 50;
    m.generated_from = QStringLiteral("camera");
    m.enc_type = QStringLiteral("MPEG2");
    m.validity = QStringLiteral("1 week");
    m.video_frames_intrinsic = 1499;
    m.audio_frames_intrinsic = 1498;
    return m;
}

// What one load gave: its return value, the bytes it counted, the text it printed and the record
// it filled. The count starts at -1, so a load that never sets it can't be mistaken for one that
// consumed 0 bytes.
struct LoadResult {
    bool ok = false;
    qint64 consumed = -1;
    QByteArray out;
    KrvMedia media;
};

// Puts the bytes in a temporary file and loads them through a plain descriptor, because
// krv_media_load takes a descriptor and not a path. The folder and its file go away on return; the
// result holds its own record and output.
LoadResult loadBytes(const QByteArray &bytes)
{
    LoadResult r;
    QTemporaryDir dir;
    const QString path = dir.filePath("t.krv");
    tavrel::test::writeAll(path, bytes);
    // The descriptor loader is handed a record that already holds the defaults, and members
    // without an entry in the bytes are expected to keep them. Tests of krv_media_load_file pass a
    // bare record instead.
    krv_media_init(&r.media);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    // The load runs inside the capture, so its messages land in the result and can be compared
    // exactly; the return value comes out through the reference.
    r.out = captureStdout([&] { r.ok = krv_media_load(fd, &r.consumed, &r.media); });
    ::close(fd);
    return r;
}

// Builds one entry whose length field always matches its value. No closing zero is added:
// entry(code, "ab") is 8 + 2 = 10 bytes. Values with a zero inside or at the end must be passed
// with an explicit size, since a plain literal stops at its first zero. Cases that need a wrong
// length join the be32 parts themselves.
QByteArray entry(quint32 code, const QByteArray &value)
{
    return be32(code) + be32(quint32(value.size())) + value;
}

// The end entry has no value, so it adds exactly 8 bytes to the expected counts.
QByteArray endEntry()
{
    return entry(INFO_CODE_END, {});
}

} // namespace

TEST(KrvFile, FullRecordMatchesGoldenByteForByte)
{
    const QByteArray golden
        = hexGolden(tavrel::test::readAll(tavrel::test::dataPath("clipdb/golden/full_krv.hex")));
    // Stops here if the golden file gave no bytes, as the comparison below would then say nothing
    // about the writer.
    ASSERT_FALSE(golden.isEmpty());
    QTemporaryDir dir;
    const QString path = dir.filePath("clip.krv");
    KrvMedia m = fullRecord();
    ASSERT_TRUE(krv_media_save(path, &m));
    // fullRecord leaves this member alone; saving writes it into the caller's record as well as
    // into the file. This is why krv_media_save takes a record it may change.
    EXPECT_EQ(m.authoring_software, QStringLiteral("Tavrel 5.2.11"));
    const QByteArray written = tavrel::test::readAll(path);
    EXPECT_EQ(written, golden) << tavrel::test::firstDifference(golden, written).toStdString();

    struct stat st {
    };
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // Owner access only, as the file holds content keys in clear. A file created with the usual
    // 0666 under a umask of 022 would show 0644 here.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(KrvFile, GoldenLoadsBackEveryStoredMember)
{
    const QByteArray golden
        = hexGolden(tavrel::test::readAll(tavrel::test::dataPath("clipdb/golden/full_krv.hex")));
    const LoadResult r = loadBytes(golden);
    ASSERT_TRUE(r.ok);
    // Any warning about an unknown or obsolete code would be printed, so silence means that the
    // reader took every entry of the golden file as a current one.
    EXPECT_TRUE(r.out.isEmpty()) << r.out.constData();
    EXPECT_EQ(r.consumed, golden.size());

    KrvMedia want = fullRecord();
    // Saving sets this member, not fullRecord, so the expected record needs it added by hand.
    want.authoring_software = QStringLiteral("Tavrel 5.2.11");
    const KrvMedia &m = r.media;
    EXPECT_EQ(m.video_path, want.video_path);
    EXPECT_EQ(m.audio_path, want.audio_path);
    EXPECT_EQ(m.video_index_path, want.video_index_path);
    EXPECT_EQ(m.audio_index_path, want.audio_index_path);
    EXPECT_EQ(0, std::memcmp(m.id83, want.id83, 9));
    EXPECT_EQ(m.id83[9], 0); // only nine bytes are stored
    EXPECT_EQ(m.title, want.title);
    EXPECT_EQ(m.comment, want.comment);
    EXPECT_EQ(m.authoring_software, want.authoring_software);
    EXPECT_EQ(m.generated_from, want.generated_from);
    EXPECT_EQ(m.enc_type, want.enc_type);
    EXPECT_EQ(m.validity, want.validity);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(m.private_data[i], want.private_data[i]);
    EXPECT_STREQ(m.subtitle_path, "subs.xml");
    EXPECT_STREQ(m.font_path, "font.ttf");
    // Widening to qint64 lets members of different sizes share one table and keeps both the large
    // offsets and the negative delay whole. A failure names the row, counted from 0: #0 is
    // loop_mode and #21 is audio_delay. A new integer member needs its own row, or its loss would
    // go unnoticed.
    const qint64 ints[][2] = {
        { m.loop_mode, want.loop_mode },
        { m.stream_type, want.stream_type },
        { m.video_id, want.video_id },
        { m.audio_id, want.audio_id },
        { m.audio_type, want.audio_type },
        { m.audio_subid, want.audio_subid },
        { m.video_standard, want.video_standard },
        { m.video_width, want.video_width },
        { m.video_height, want.video_height },
        { m.video_bitrate, want.video_bitrate },
        { m.video_chroma, want.video_chroma },
        { m.video_fps, want.video_fps },
        { m.frame_rate_num, want.frame_rate_num },
        { m.frame_rate_den, want.frame_rate_den },
        { m.audio_sample_rate, want.audio_sample_rate },
        { m.audio_sample_width, want.audio_sample_width },
        { m.audio_frames, want.audio_frames },
        { m.video_frames, want.video_frames },
        { m.audio_tracks, want.audio_tracks },
        { m.video_offset, want.video_offset },
        { m.audio_offset, want.audio_offset },
        { m.audio_delay, want.audio_delay },
        { m.audio_index_offset, want.audio_index_offset },
        { m.video_index_offset, want.video_index_offset },
        { m.frame_offset, want.frame_offset },
        { m.timecode_offset, want.timecode_offset },
        { m.timecode_drop, want.timecode_drop },
        { m.audio_packing_width, want.audio_packing_width },
        { m.mpeg_gop_struct, want.mpeg_gop_struct },
        { m.authoring_date, want.authoring_date },
        { m.total_size, want.total_size },
        { m.krv_version, want.krv_version },
        { m.video_closedgop, want.video_closedgop },
        { m.audio_frame_rate, want.audio_frame_rate },
        { m.dual3d, want.dual3d },
        { m.bit_precision, want.bit_precision },
        { m.packaging_format, want.packaging_format },
        { m.pixel_aspect_ratio_num, want.pixel_aspect_ratio_num },
        { m.pixel_aspect_ratio_den, want.pixel_aspect_ratio_den },
        { m.z4_extended_line, want.z4_extended_line },
        { m.dual3d_mode, want.dual3d_mode },
        { m.priority, want.priority },
        { m.video_frames_intrinsic, want.video_frames_intrinsic },
        { m.audio_frames_intrinsic, want.audio_frames_intrinsic },
    };
    for (size_t i = 0; i < sizeof ints / sizeof ints[0]; ++i)
        EXPECT_EQ(ints[i][0], ints[i][1]) << "integer member #" << i;
    EXPECT_EQ(m.total_size, 0x100000001); // over 4 GiB kept whole
    EXPECT_TRUE(m.uuid == want.uuid);
    EXPECT_TRUE(m.cpl_uuid == want.cpl_uuid);
    EXPECT_TRUE(m.pkl_uuid == want.pkl_uuid);
    EXPECT_TRUE(m.cpl_id == want.cpl_id);
    EXPECT_TRUE(m.video_uuid == want.video_uuid);
    EXPECT_TRUE(m.audio_uuid == want.audio_uuid);
    EXPECT_TRUE(m.sub_uuid == want.sub_uuid);
    EXPECT_TRUE(m.video_key_id == want.video_key_id);
    EXPECT_TRUE(m.audio_key_id == want.audio_key_id);
    // All 32 bytes are compared, including the last 12 that fullRecord never filled.
    EXPECT_EQ(0, std::memcmp(m.video_hash, want.video_hash, 32));
    EXPECT_EQ(0, std::memcmp(m.audio_hash, want.audio_hash, 32));
    EXPECT_EQ(0, std::memcmp(m.authoring_version, want.authoring_version, 4));
    EXPECT_TRUE(m.video_aeskey_set);
    EXPECT_TRUE(m.audio_aeskey_set);
    EXPECT_EQ(0, std::memcmp(m.video_aeskey, want.video_aeskey, 16));
    EXPECT_EQ(0, std::memcmp(m.audio_aeskey, want.audio_aeskey, 16));
}

// Serialises a record in which nothing but the stream type is set, then walks the bytes by hand,
// without the reader, to see which codes were written.
TEST(KrvFile, FalseConditionsLeaveEntriesOut)
{
    KrvMedia m;
    krv_media_clear(&m);
    m.stream_type = 3;
    const QByteArray bytes = krv_media_serialize(&m);
    QList<quint32> codes;
    // The condition guarantees a whole 8-byte header before it is read. Each step skips the header
    // and the value: a four-byte value at offset 0 puts the next header at 12, and an empty value
    // still moves on by 8, so the loop ends.
    for (qsizetype at = 0; at + 8 <= bytes.size();) {
        const auto *p = reinterpret_cast<const quint8 *>(bytes.constData() + at);
        // The casts come before the shifts because a quint8 is promoted to int, where a byte of
        // 0x80 or more shifted by 24 would not fit.
        codes << (quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3]);
        const quint32 len = quint32(p[4]) << 24 | quint32(p[5]) << 16 | quint32(p[6]) << 8 | p[7];
        at += 8 + len;
    }
    // The count includes the end entry. It changes whenever an entry that is written without a
    // condition is added or removed.
    EXPECT_EQ(codes.size(), 44);
    // Entries whose members are zero, empty or unset after clearing; the writer leaves them out
    // instead of storing a blank value.
    const quint32 absent[] = { INFO_CODE_TIMECODE_OFFSET, INFO_CODE_TITLE, INFO_CODE_UUID,
        INFO_CODE_VIDEO_AESKEY_CLEAR, INFO_CODE_AUDIO_AESKEY_CLEAR, INFO_CODE_FRAME_OFFSET,
        INFO_CODE_TOTAL_SIZE, INFO_CODE_VIDEO_HASH };
    for (quint32 c : absent)
        EXPECT_FALSE(codes.contains(c)) << std::hex << c;
    EXPECT_TRUE(codes.contains(INFO_CODE_AUTHORING_SOFTWARE));
    EXPECT_EQ(codes.last(), quint32(INFO_CODE_END));
}

TEST(KrvFile, SaveAndLoadRoundTripKeepsInitialisedValuesForSkippedEntries)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("r.krv");
    KrvMedia m;
    krv_media_init(&m);
    m.stream_type = 2;
    m.video_frames = 99;
    // The intrinsic counts differ from the frame counts on purpose. A reader that lost their
    // entries would fill them from the frame counts and give 99 and 98 instead of 120 and 110.
    m.video_frames_intrinsic = 120;
    m.audio_frames = 98;
    m.audio_frames_intrinsic = 110;
    m.title = QStringLiteral("Clip \xe9");
    ASSERT_TRUE(krv_media_save(path, &m));
    KrvMedia back;
    ASSERT_TRUE(krv_media_load_file(path, &back));
    EXPECT_TRUE(back.uuid == m.uuid);
    EXPECT_TRUE(back.cpl_uuid == m.cpl_uuid);
    EXPECT_TRUE(back.pkl_uuid == m.pkl_uuid);
    EXPECT_EQ(back.title, m.title);
    EXPECT_EQ(back.video_frames_intrinsic, 120);
    EXPECT_EQ(back.audio_frames_intrinsic, 110);
    // Neither this value nor the priority is set above: both are defaults from krv_media_init, so
    // they must come back whether an entry was written for them or not.
    EXPECT_EQ(back.krv_version, 1);
    EXPECT_EQ(back.priority, 100);
    EXPECT_EQ(back.authoring_software, QStringLiteral("Tavrel 5.2.11"));
}

TEST(KrvFile, LongTextsAreCutToTheFormatLimits)
{
    KrvMedia m;
    krv_media_clear(&m);
    // The limit for this text is 2048 bytes with its closing zero, so 2047 of the 3000 letters
    // remain.
    m.title = QString(3000, 't');
    // 254 ASCII bytes, then a two-byte character that would cross 255.
    m.video_path = QString(254, 'p') + QString::fromUtf8("é");
    QTemporaryDir dir;
    const QString path = dir.filePath("long.krv");
    ASSERT_TRUE(krv_media_save(path, &m));
    const QByteArray bytes = tavrel::test::readAll(path);
    // The path is the first entry of the file. Its 255 bytes are 254 letters and the closing zero;
    // the accented letter would need bytes 255 and 256, so it is dropped whole and not split into
    // an invalid half.
    EXPECT_EQ(bytes.left(8), be32(INFO_CODE_VIDEO_PATH) + be32(255));
    EXPECT_TRUE(bytes.contains(be32(INFO_CODE_TITLE) + be32(2048) + QByteArray(2047, 't') + '\0'));
    KrvMedia back;
    ASSERT_TRUE(krv_media_load_file(path, &back));
    EXPECT_EQ(back.video_path, QString(254, 'p'));
    EXPECT_EQ(back.title, QString(2047, 't'));
}

TEST(KrvFile, FailedSaveKeepsEarlierFile)
{
    QTemporaryDir dir;
    KrvMedia m;
    krv_media_clear(&m);
    // The parent folder does not exist, so no file can be created there. The failure is reported
    // by the return value and one printed line with the path in its file system encoding.
    QByteArray out
        = captureStdout([&] { EXPECT_FALSE(krv_media_save(dir.filePath("missing/sub/x.krv"), &m)); });
    EXPECT_EQ(out, "krv_media_save('" + QFile::encodeName(dir.filePath("missing/sub/x.krv")) + "') failed\n");

    // A folder in the way of the rename: the save fails, the folder stays.
    const QString blocked = dir.filePath("blocked.krv");
    // The inner folder makes the target a directory that is not empty, which a rename of a file
    // cannot replace.
    QDir().mkpath(blocked + "/inner");
    out = captureStdout([&] { EXPECT_FALSE(krv_media_save(blocked, &m)); });
    EXPECT_TRUE(QFileInfo(blocked + "/inner").isDir());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 0); // no temporary left
}

// The printed name is krv_media_load, although the call goes through krv_media_load_file; the
// comparison is exact, so the wording matters.
TEST(KrvFile, LoadFileOfMissingPathFails)
{
    KrvMedia m;
    const QByteArray out
        = captureStdout([&] { EXPECT_FALSE(krv_media_load_file("/nonexistent/x.krv", &m)); });
    EXPECT_EQ(out, "krv_media_load('/nonexistent/x.krv') failed\n");
}

TEST(KrvFile, OnlyEndEntryGivesInitialisedRecord)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("end.krv");
    // The file is just the 8 bytes of an end entry, so all that is checked below comes from the
    // defaults. The record is passed in bare, which shows that krv_media_load_file initialises it.
    tavrel::test::writeAll(path, endEntry());
    KrvMedia m;
    ASSERT_TRUE(krv_media_load_file(path, &m));
    EXPECT_TRUE(m.uuid.isSet());
    EXPECT_TRUE(m.cpl_uuid.isSet());
    EXPECT_TRUE(m.pkl_uuid.isSet());
    EXPECT_EQ(m.priority, 100);
    EXPECT_EQ(m.krv_version, 1);
}

// One row of the table below: the input, then the exact result, output and byte count expected. An
// empty output demands silence, and a null check means that the record is not looked at.
struct MalformedCase {
    const char *name;
    QByteArray bytes;
    bool ok;
    QByteArray out;
    qint64 consumed;
    std::function<void(const KrvMedia &)> check;
};

// Pins down how the reader treats damaged, foreign and old input. The consumed count shows where
// it stopped: a refused length counts the 8-byte header alone, while a value cut short also counts
// the bytes that were there, as in 8 + 2 = 10 for a four-byte value with two bytes left.
TEST(KrvFile, MalformedDescriptors)
{
    // A valid entry of 8 + 4 = 12 bytes. Placed after a skipped entry, it proves that the reader
    // found the next header at the right place.
    const QByteArray width = entry(INFO_CODE_VIDEO_WIDTH, be32(720));
    // The end entry is optional: input that stops between entries loads well, while a stop inside
    // a header fails silently, at 12 + 4 + 2 = 18 bytes. Unknown codes starting with 0x1234 are
    // skipped with a warning, so 8 + 3, then 12, then 8 gives 31; one starting with 0xABCD ends
    // the load after its header, at 12 + 8 = 20, and the height behind it stays 0. Entries read
    // before a failure keep their effect, except that a failed index path also empties the video
    // path.
    const MalformedCase cases[] = {
        { "ends after a complete entry", width, true, "", 12,
            [](const KrvMedia &m) { EXPECT_EQ(m.video_width, 720); } },
        { "ends inside a length field", width + be32(INFO_CODE_VIDEO_HEIGHT) + QByteArray(2, 0), false, "",
            18, nullptr },
        { "four-byte offset", entry(INFO_CODE_VIDEO_OFFSET, QByteArray("\x00\x01\x00\x00", 4)) + endEntry(),
            true, "", 20, [](const KrvMedia &m) { EXPECT_EQ(m.video_offset, 65536); } },
        { "six-byte offset", entry(INFO_CODE_VIDEO_OFFSET, QByteArray(6, 1)), false,
            "unexpected size for INFO_CODE_VIDEO_OFFSET 6 instead of 4 bytes\n", 8, nullptr },
        { "meaningless code skipped", entry(0x12340022, "abc") + width + endEntry(), true,
            "krv_media_load::warning - unknown code 12340022 length 3\n", 31,
            [](const KrvMedia &m) { EXPECT_EQ(m.video_width, 720); } },
        { "code beyond the table skipped", entry(0x12340055, "") + width, true,
            "krv_media_load::warning - unknown code 12340055 length 0\n", 20, nullptr },
        { "foreign code stops", width + entry(0xABCD0001, "x") + entry(INFO_CODE_VIDEO_HEIGHT, be32(5)),
            false, "krv_media_load::error - invalid code abcd0001\n", 20,
            [](const KrvMedia &m) { EXPECT_EQ(m.video_height, 0); } },
        { "short value", be32(INFO_CODE_VIDEO_HEIGHT) + be32(4) + QByteArray(2, 0), false,
            "failed to read 4 bytes for code INFO_CODE_VIDEO_HEIGHT\n", 10, nullptr },
        { "one-byte code with four bytes", entry(INFO_CODE_STREAM_TYPE, be32(1)), false,
            "unexpected size for INFO_CODE_STREAM_TYPE 4 instead of 1 bytes\n", 8, nullptr },
        { "frame rate of four bytes", entry(INFO_CODE_VIDEO_FRAME_RATE, be32(25)), false,
            "unexpected size for INFO_CODE_VIDEO_FRAME_RATE 4 instead of 8 bytes\n", 8, nullptr },
        { "uuid of eight bytes", entry(INFO_CODE_UUID, QByteArray(8, 7)) + endEntry(), false,
            "unexpected size for INFO_CODE_UUID 8 instead of 16 bytes\n", 8, nullptr },
        { "hash of twenty bytes", entry(INFO_CODE_VIDEO_HASH, QByteArray(20, 7)), false,
            "unexpected size for INFO_CODE_VIDEO_HASH 20 instead of 32 bytes\n", 8, nullptr },
        { "total size of four bytes", entry(INFO_CODE_TOTAL_SIZE, be32(9)), false,
            "unexpected size for INFO_CODE_TOTAL_SIZE 4 instead of 8 bytes\n", 8, nullptr },
        { "obsolete index path", entry(INFO_CODE_INDEX_PATH, "a.idx") + endEntry(), true,
            "ALERT: obsolete code INFO_CODE_INDEX_PATH found -- ignored\n", 21, nullptr },
        { "text longer than the file", be32(INFO_CODE_TITLE) + be32(0xFFFFFFF0) + "abc", false,
            "failed to read 4294967280 bytes for code INFO_CODE_TITLE\n", 11, nullptr },
        { "short index path empties the essence path",
            entry(INFO_CODE_VIDEO_PATH, QByteArray("v.m2v", 6)) + be32(INFO_CODE_VIDEO_INDEX_PATH) + be32(9)
                + "ab",
            false, "failed to read 9 bytes for code INFO_CODE_VIDEO_INDEX_PATH\n", 24,
            [](const KrvMedia &m) { EXPECT_TRUE(m.video_path.isEmpty()); } },
        { "text without its zero and with bytes after one",
            entry(INFO_CODE_TITLE, "ab") + entry(INFO_CODE_COMMENT, QByteArray("cd\0ef", 5)) + endEntry(),
            true, "", 31,
            [](const KrvMedia &m) {
                // Stored without a zero, so the text must end by its length and not run into the
                // next entry.
                EXPECT_EQ(m.title, "ab");
                // The text ends at its first zero, yet all five stored bytes are consumed: 10 + 13
                // + 8 = 31.
                EXPECT_EQ(m.comment, "cd");
            } },
        { "long subtitle path kept to its buffer", entry(INFO_CODE_SUBTITLE_PATH, QByteArray(600, 's')), true,
            "", 608, [](const KrvMedia &m) { EXPECT_EQ(strnlen(m.subtitle_path, 256), 255u); } },
        { "long id83 kept to twelve bytes", entry(INFO_CODE_ID83, QByteArray(40, 'i')) + width, true, "", 60,
            [](const KrvMedia &m) {
                // Index 11 is the last of the twelve bytes kept from the 40 in the entry.
                EXPECT_EQ(m.id83[11], 'i');
                // The 28 surplus bytes must be read past, or this entry would be parsed from the
                // middle of them; the total is 48 + 12 = 60.
                EXPECT_EQ(m.video_width, 720);
            } },
        { "short content key", entry(INFO_CODE_VIDEO_AESKEY_CLEAR, QByteArray(8, 1)), false,
            "unexpected size for INFO_CODE_VIDEO_AESKEY_CLEAR 8 instead of 16 bytes\n", 8,
            [](const KrvMedia &m) { EXPECT_FALSE(m.video_aeskey_set); } },
        { "old 3.3 descriptor of stream type 7",
            entry(INFO_CODE_STREAM_TYPE, QByteArray(1, 7))
                + entry(INFO_CODE_AUTHORING_SOFTWARE, QByteArray("Tavrel 3.3.20", 14)),
            true, "", 31,
            [](const KrvMedia &m) {
                // The software text comes after the stream type in the bytes, so the old type 7
                // can be turned into packaging format 1 and type 11 only once that later entry is
                // known.
                EXPECT_EQ(m.packaging_format, 1);
                EXPECT_EQ(m.stream_type, 11);
            } },
        { "old 3.3 descriptor with a GOP structure",
            entry(INFO_CODE_STREAM_TYPE, QByteArray(1, 12))
                + entry(INFO_CODE_MPEG_GOP_STRUCT, QByteArray(1, 2))
                + entry(INFO_CODE_AUTHORING_SOFTWARE, QByteArray("Tavrel 3.3.20", 14)),
            true, "", 40,
            [](const KrvMedia &m) {
                // With type 12 and a GOP structure present, the same old software text leaves both
                // members as they were.
                EXPECT_EQ(m.packaging_format, 0);
                EXPECT_EQ(m.stream_type, 12);
            } },
        { "stream type 5 turns dual mode 2 into 0", entry(INFO_CODE_STREAM_TYPE, QByteArray(1, 5)), true, "",
            9, [](const KrvMedia &m) { EXPECT_EQ(m.dual3d_mode, 0); } },
        { "intrinsic frame counts follow the frame counts",
            entry(INFO_CODE_VIDEO_FRAMES, be32(41)) + entry(INFO_CODE_AUDIO_FRAMES, be32(40)), true, "", 24,
            [](const KrvMedia &m) {
                // The input has no intrinsic entries, so the two counts are taken from the frame
                // counts, 41 and 40.
                EXPECT_EQ(m.video_frames_intrinsic, 41);
                EXPECT_EQ(m.audio_frames_intrinsic, 40);
            } },
    };
    for (const MalformedCase &c : cases) {
        // Adds the case name to each failure below, including those raised inside the check
        // function, which would otherwise not tell which row was running.
        SCOPED_TRACE(c.name);
        // Each case gets a fresh file and record, so nothing read in one row can reach the next.
        const LoadResult r = loadBytes(c.bytes);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.consumed, c.consumed);
        if (c.check)
            c.check(r.media);
    }
}

} // namespace krvfile_test_unit
