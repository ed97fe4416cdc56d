// The clip's essence and index files per destination database type and
// encoding family: names, kinds, index headers, sample widths, closing with
// the frame counts, and the title and finalise decisions. FFmpeg reads the
// written track files back.

#include "cvb_job.h"

#include "clipdb/cdb.h"
#include "mxf/AS_DCP.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace destfiles_test_unit {

namespace
{

using namespace cvB_test;

// Drives the engine's destination handling from file creation to close and checks what lands on
// disk. A test builds a Job from a type, a family and a title, gives the engine's reader a picture
// format, sets fresh essence UUIDs in the engine's KrvMedia, then creates the picture destination
// before the sound one. Names and widths are read back from that KrvMedia, paths and files from
// the engine. Frame counts handed to closeDestinationFiles() are the number of the last frame, so
// 2 means three frames. Disk-full cases run in a forked child that reports its result as text.
struct NameCase {
    const char *label;
    // The destination type, Job's first argument; `family` is the second. In this table both hold
    // the same text, and a pair that does not match is tested in
    // FailuresWithoutFileAndWithoutText.
    const char *encoding;
    const char *family;
    // Expected names; "V" and "A" stand for the essence UUID texts, "T" for the title.
    const char *video, *videoIndex, *audio, *audioIndex;
    // Kinds expected from Type() after the creation. An audioKind of -1 belongs to the movie that
    // holds picture and sound in one file, where m_audioFile stays unopened.
    int videoKind, audioKind;
    // Bits per sound sample, compared with both the sample width and the packing width.
    int width;
};

// Turns a pattern of the table into the name expected for this clip, for example "T.m2v.idx" into
// "My clip.m2v.idx". An empty pattern stays empty and so expects an empty name.
QString expand(const char *pattern, const KrvMedia &m)
{
    // The replacements are case-sensitive, so the small letters of "vid", "wav" and "aud" stay.
    // They also rely on UUID texts in lower case: a capital A inside the video UUID would be
    // replaced by the next step.
    QString s = QString::fromLatin1(pattern);
    s.replace(QLatin1String("V"), uuidText(m.video_uuid));
    s.replace(QLatin1String("A"), uuidText(m.audio_uuid));
    s.replace(QLatin1String("T"), QStringLiteral("My clip"));
    return s;
}

TEST(DestinationFiles, NamesKindsIndexHeadersAndWidthsByTypeAndFamily)
{
    // Three ways of naming: by essence UUID for digital cinema, by title with ".mxf" track files,
    // and by title with separate index files. The UNCOMP row names one movie for both picture and
    // sound but gives it two index files.
    const NameCase cases[] = {
        { "dcp_jp2k", "JP2K FOR DCINEMA", "JP2K FOR DCINEMA", "jp2k_V_vid.mxf", "", "wav_A_aud.mxf", "",
            FILE_MXF_JP2K, FILE_MXF_PCM_JP2K, 24 },
        { "dcp_mpeg2", "MPEG2 FOR DCINEMA", "MPEG2 FOR DCINEMA", "mpeg2_V_vid.mxf", "", "wav_A_aud.mxf", "",
            FILE_MXF_MPEG2, FILE_MXF_PCM_MPEG2, 24 },
        { "dcp_h264", "H264 FOR DCINEMA", "H264 FOR DCINEMA", "h264_V_vid.mxf", "", "wav_A_aud.mxf", "",
            FILE_MXF_AVC, FILE_MXF_PCM_AVC, 24 },
        { "vestaline_mpeg2", "MPEG2 FOR VESTALINE", "MPEG2 FOR VESTALINE", "T.v.mxf", "", "T.a.mxf", "",
            FILE_MXF_MPEG2, FILE_MXF_PCM_MPEG2, 24 },
        { "vestaline_h264", "H264 FOR VESTALINE", "H264 FOR VESTALINE", "T.v.mxf", "", "T.a.mxf", "",
            FILE_MXF_AVC, FILE_MXF_PCM_AVC, 24 },
        { "vestaline_vc1", "VC-1 FOR VESTALINE", "VC-1 FOR VESTALINE", "T.v.mxf", "", "T.a.mxf", "",
            FILE_MXF_VC1, FILE_MXF_PCM_VC1, 24 },
        { "z4_uncompressed", "UNCOMP", "UNCOMP", "T.mov", "T.mov.vid.idx", "T.mov", "T.mov.aud.idx", FILE_Z4, -1,
            16 },
        { "z4_hd", "JPEG 2000", "JPEG 2000", "T.vid.mxf", "", "T.aud.mxf", "", FILE_MXF_JP2K, FILE_MXF_PCM_JP2K,
            16 },
        { "qrt", "JPEG 2000 FOR QRT", "JPEG 2000 FOR QRT", "T.vid.mxf", "", "T.aud.mxf", "", FILE_MXF_JP2K,
            FILE_MXF_PCM_JP2K, 16 },
        { "korvel", "MPEG2", "MPEG2", "T.m2v", "T.m2v.idx", "T.aif", "T.aif.idx", FILE_DATA, FILE_DATA, 16 },
    };
    for (const NameCase &c : cases) {
        SCOPED_TRACE(c.label);
        Job job(QString::fromLatin1(c.encoding), QString::fromLatin1(c.family), QStringLiteral("My clip"));
        auto engine = job.engine();
        ASSERT_TRUE(engine->m_ok);
        // The rate 30000/1001 set here has to come back in the header of the index files below.
        setReaderFormat(engine->m_reader[0].m_media, 2, 30000, 1001);
        KrvMedia &m = engine->m_media;
        // The UUIDs must be there before the creation, because the digital-cinema names are built
        // from them and expand() reads the same two fields afterwards.
        newEssenceUuids(m);
        ASSERT_EQ(engine->createVideoDestination(0, &m), 1) << engine->m_errorText.toStdString();
        ASSERT_EQ(engine->createAudioDestination(0, &m), 1) << engine->m_errorText.toStdString();

        EXPECT_EQ(m.video_path, expand(c.video, m));
        EXPECT_EQ(m.video_index_path, expand(c.videoIndex, m));
        EXPECT_EQ(m.audio_path, expand(c.audio, m));
        EXPECT_EQ(m.audio_index_path, expand(c.audioIndex, m));
        // The names in KrvMedia are relative to the work folder; the engine keeps the full path
        // beside them.
        EXPECT_EQ(engine->m_destVideoPath, job.work() + QLatin1Char('/') + m.video_path);
        EXPECT_EQ(m.audio_sample_width, c.width);
        EXPECT_EQ(m.audio_packing_width, c.width);
        EXPECT_EQ(engine->m_videoFile.Type(), c.videoKind);
        EXPECT_EQ(engine->m_audioFile.Type(), c.audioKind);
        if (QByteArray(c.encoding) == "JP2K FOR DCINEMA") {
            // The names carry the UUIDs in their canonical text.
            const QString v = m.video_path.mid(5, 36);
            // "jp2k_" takes five characters, and the canonical UUID text is 36 long: 32 hex digits
            // and four hyphens.
            EXPECT_TRUE(isWellFormedUuidText(v)) << v.toStdString();
            EXPECT_EQ(v, v.toLower());
        }

        // Index files: 512-byte header with the output rate, 24-byte entries
        // for Korvel clips, 32-byte ones for uncompressed Z4 clips.
        const int entry = QByteArray(c.encoding) == "UNCOMP" ? 32 : 24;
        for (const QString &name : { m.video_index_path, m.audio_index_path }) {
            if (name.isEmpty())
                continue;
            EXPECT_EQ(engine->m_videoIndexFile.Type(), FILE_INDEX);
            const QByteArray bytes = tavrel::test::readAll(job.work() + QLatin1Char('/') + name);
            // The whole file is compared, not just its start: before the first frame is written an
            // index holds its header and no entry.
            EXPECT_EQ(bytes, indexHeader(30000, 1001, entry))
                << name.toStdString() << tavrel::test::firstDifference(indexHeader(30000, 1001, entry), bytes).toStdString();
        }
        // Nothing else than the listed files (track files are written under
        // a temporary name and appear at their close).
        QStringList expected;
        // The UNCOMP row names "My clip.mov" twice, and a folder lists it once, so duplicates are
        // dropped. That row ends with three names, a digital-cinema row with none.
        for (const QString &name : { m.video_path, m.video_index_path, m.audio_path, m.audio_index_path })
            if (!name.isEmpty() && !name.endsWith(QLatin1String(".mxf")) && !expected.contains(name))
                expected << name;
        expected.sort();
        QStringList listed;
        // contains() instead of endsWith() also leaves out a temporary name that has more text
        // after ".mxf".
        for (const QString &name : QDir(job.work()).entryList(QDir::Files))
            if (!name.contains(QLatin1String(".mxf")))
                listed << name;
        // Both lists are sorted the same way, so the comparison does not depend on the order in
        // which the folder is listed.
        listed.sort();
        EXPECT_EQ(listed, expected);
    }
}

// The names stay in the clip's description although the files are not made, and the close must
// succeed without them.
TEST(DestinationFiles, NoExtraFilesFlagLeavesOutTheIndexFilesButNotTheirNames)
{
    // The two types whose rows in the table above have index files.
    for (const char *encoding : { "MPEG2", "UNCOMP" }) {
        SCOPED_TRACE(encoding);
        Job job(QString::fromLatin1(encoding), QString::fromLatin1(encoding), QStringLiteral("Quiet"));
        auto engine = job.engine(true);
        setReaderFormat(engine->m_reader[0].m_media);
        KrvMedia &m = engine->m_media;
        newEssenceUuids(m);
        ASSERT_EQ(engine->createVideoDestination(0, &m), 1) << engine->m_errorText.toStdString();
        ASSERT_EQ(engine->createAudioDestination(0, &m), 1) << engine->m_errorText.toStdString();
        EXPECT_FALSE(m.video_index_path.isEmpty());
        EXPECT_FALSE(m.audio_index_path.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(job.work() + QLatin1Char('/') + m.video_index_path));
        EXPECT_FALSE(QFileInfo::exists(job.work() + QLatin1Char('/') + m.audio_index_path));
        // Elementary streams and movies are written under their final name from the start, so the
        // file is there before the close, unlike an ".mxf" track file.
        EXPECT_TRUE(QFileInfo::exists(engine->m_destVideoPath));
        EXPECT_EQ(engine->closeDestinationFiles(), 1) << engine->m_errorText.toStdString();
    }
}

// A title becomes part of a file name, so one that holds a separator, names a folder or is empty
// has to be refused by both creations. The refusal must come before anything is written, inside
// the work folder or beside it.
TEST(DestinationFiles, TitleMustBeOnePlainPathComponentBeforeAnyFileIsMade)
{
    const char *titles[] = { "../escape", "a/b", "a\\b", "..", ".", "" };
    // Types that name their files by the title. The digital-cinema types use UUIDs in their names
    // and are not in this list.
    for (const char *encoding : { "MPEG2", "MPEG2 FOR VESTALINE", "UNCOMP", "JPEG 2000" }) {
        for (const char *title : titles) {
            SCOPED_TRACE(std::string(encoding) + " title '" + title + "'");
            Job job(QString::fromLatin1(encoding), QString::fromLatin1(encoding), QString::fromLatin1(title));
            auto engine = job.engine();
            setReaderFormat(engine->m_reader[0].m_media);
            KrvMedia &m = engine->m_media;
            newEssenceUuids(m);
            // The text is compared before the sound creation runs, so it is known to come from the
            // picture creation.
            EXPECT_EQ(engine->createVideoDestination(0, &m), -1);
            EXPECT_EQ(engine->m_errorText, QStringLiteral("Error: Invalid clip title %1").arg(QLatin1String(title)));
            EXPECT_EQ(engine->createAudioDestination(0, &m), -1);
            EXPECT_TRUE(m.video_path.isEmpty());
            // Hidden entries are listed too, so a temporary file starting with a dot would be
            // noticed.
            EXPECT_TRUE(QDir(job.work()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
            // A file made from "../escape" would appear here, next to "work".
            EXPECT_EQ(QDir(job.dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                QStringList { QStringLiteral("work") });
        }
    }
}

TEST(DestinationFiles, FailuresWithoutFileAndWithoutText)
{
    // A digital-cinema type with a family that has no track kinds: the name
    // says "h264_", the creation fails and leaves the text alone.
    Job job(QStringLiteral("JP2K FOR DCINEMA"), QStringLiteral("MPEG2"));
    auto engine = job.engine();
    setReaderFormat(engine->m_reader[0].m_media);
    KrvMedia &m = engine->m_media;
    newEssenceUuids(m);
    // A known text tells "left alone" apart from "cleared", which an empty text could not.
    engine->m_errorText = QStringLiteral("before");
    EXPECT_EQ(engine->createVideoDestination(0, &m), -1);
    EXPECT_EQ(engine->m_errorText, QStringLiteral("before"));
    // The full path is already set when the creation fails, while m.video_path stays empty; a path
    // in the engine is therefore no proof that a file exists.
    EXPECT_TRUE(engine->m_destVideoPath.endsWith(QStringLiteral("/h264_%1_vid.mxf").arg(uuidText(m.video_uuid))));
    EXPECT_EQ(engine->createAudioDestination(0, &m), -1);
    EXPECT_EQ(engine->m_errorText, QStringLiteral("before"));
    EXPECT_TRUE(m.video_path.isEmpty());

    // Without a media structure the same return value comes with a text, which replaces "before".
    EXPECT_EQ(engine->createVideoDestination(0, nullptr), -1);
    EXPECT_EQ(engine->m_errorText, QStringLiteral("Error: Failed to get media structure."));
    EXPECT_EQ(engine->createAudioDestination(0, nullptr), -1);
    EXPECT_EQ(engine->m_errorText, QStringLiteral("Error: Failed to get media structure."));
}

// One JPEG 2000 codestream made by FFmpeg, shared by the track file tests.
QByteArray jpeg2000Picture()
{
    // The static runs the encoder once per process and later calls share the bytes. A failed run
    // would be kept as well, which is why tests check the picture for being empty.
    static QByteArray picture = [] {
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/p.j2c");
        tavrel::test::ffmpegOrFail({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("testsrc=size=64x36:rate=24"), QStringLiteral("-frames:v"), QStringLiteral("1"),
            QStringLiteral("-c:v"), QStringLiteral("jpeg2000"), QStringLiteral("-f"), QStringLiteral("image2"),
            path });
        // The bytes are read before `dir` goes out of scope and deletes the folder with the file.
        return tavrel::test::readAll(path);
    }();
    return picture;
}

// Writes three frames into both track files of a device clip and lets ffprobe count pictures and
// sound channels after the close.
TEST(DestinationFiles, DeviceTrackFilesReadBackWithEightSoundChannels)
{
    for (const char *encoding : { "JPEG 2000", "JPEG 2000 FOR QRT" }) {
        SCOPED_TRACE(encoding);
        Job job(QString::fromLatin1(encoding), QString::fromLatin1(encoding), QStringLiteral("Dev"));
        auto engine = job.engine();
        KrvMedia &reader = engine->m_reader[0].m_media;
        setReaderFormat(reader, 7, 24, 1); // 1080 24p
        // The size is set again to that of the codestream from jpeg2000Picture(), 64x36, because
        // setReaderFormat() has filled in another one.
        reader.video_width = 64;
        reader.video_height = 36;
        KrvMedia &m = engine->m_media;
        newEssenceUuids(m);
        ASSERT_EQ(engine->createVideoDestination(0, &m), 1) << engine->m_errorText.toStdString();
        ASSERT_EQ(engine->createAudioDestination(0, &m), 1) << engine->m_errorText.toStdString();
        // The destination gets eight channels; that number must not be written back into the
        // reader's own description.
        EXPECT_EQ(reader.audio_tracks, 2) << "the reader keeps its own track count";

        QByteArray picture = jpeg2000Picture();
        ASSERT_FALSE(picture.isEmpty());
        // 48000 / 24 = 2000 samples for a picture, times 8 channels, times 2 bytes: 32,000 bytes.
        QByteArray sound(2000 * 8 * 2, '\0'); // one 24p frame of 8 channels, 16-bit
        for (int f = 0; f < 3; ++f) {
            ASSERT_TRUE(engine->m_videoFile.WriteFrame(f, picture.data(), picture.size()))
                << engine->m_videoFile.LastError().toStdString();
            ASSERT_TRUE(engine->m_audioFile.WriteFrame(f, sound.data(), sound.size()))
                << engine->m_audioFile.LastError().toStdString();
        }
        // Number of the last frame, not a count: frames 0 to 2 were written and ffprobe has to
        // find three.
        m.video_frames = 2;
        m.audio_frames = 2;
        // The track files get their final names at the close, so probing has to wait for it.
        ASSERT_EQ(engine->closeDestinationFiles(), 1) << engine->m_errorText.toStdString();
        const QString dir = job.work() + QLatin1Char('/');
        EXPECT_EQ(ffprobe(dir + m.video_path, QStringLiteral("stream=codec_name,nb_read_frames")),
            QByteArray("jpeg2000,3"));
        EXPECT_EQ(ffprobe(dir + m.audio_path, QStringLiteral("stream=channels")), QByteArray("8"));
    }
}

// In a stereoscopic clip two coded pictures, one per eye, make one frame, so the duration written
// at the close is half the number of pictures.
TEST(DestinationFiles, StereoscopicClipsFinaliseWithHalfTheFrameCount)
{
    struct Case {
        int lastFrame;
        int dual3d;
        // 99 means 100 pictures and gives 50. 100 means 101 pictures and also gives 50, since the
        // division drops the odd one. Without dual3d, 9 gives the plain count of 10.
        int duration;
    } cases[] = { { 99, 1, 50 }, { 100, 1, 50 }, { 9, 0, 10 } };
    const QByteArray picture = jpeg2000Picture();
    ASSERT_FALSE(picture.isEmpty());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lastFrame);
        Job job(QStringLiteral("JP2K FOR DCINEMA"), QStringLiteral("JP2K FOR DCINEMA"));
        auto engine = job.engine();
        KrvMedia &reader = engine->m_reader[0].m_media;
        setReaderFormat(reader, 7, 24, 1);
        reader.video_width = 64;
        reader.video_height = 36;
        KrvMedia &m = engine->m_media;
        newEssenceUuids(m);
        ASSERT_EQ(engine->createVideoDestination(0, &m), 1) << engine->m_errorText.toStdString();
        // The loop includes lastFrame, so it writes one picture more than that number.
        for (int f = 0; f <= c.lastFrame; ++f)
            ASSERT_TRUE(engine->m_videoFile.WriteFrame(f, picture.data(), picture.size()));
        m.video_frames = c.lastFrame;
        m.dual3d = c.dual3d;
        // No sound destination was made in this test; the close has to succeed with the picture
        // file alone.
        ASSERT_EQ(engine->closeDestinationFiles(), 1) << engine->m_errorText.toStdString();
        MyFile back;
        // A second MyFile opens the finished file, so the duration comes from the disk and not
        // from what the writer remembers.
        ASSERT_TRUE(back.Open(FILE_MXF_JP2K, engine->m_destVideoPath)) << back.LastError().toStdString();
        ASSERT_NE(back.GetPictureDescriptor(), nullptr);
        EXPECT_EQ(int(back.GetPictureDescriptor()->ContainerDuration), c.duration);
    }
}

// The same encoding gives a movie with or without a sound track depending on the task's type.
TEST(DestinationFiles, UncompressedMovExportHasNoSoundTrack)
{
    struct Case {
        const char *taskType;
        bool sound;
    } cases[] = { { "Import", true }, { "Uncompressed mov file", false } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.taskType);
        Job job(QStringLiteral("UNCOMP"), QStringLiteral("UNCOMP"), QStringLiteral("Mov"));
        // The type is set before job.engine() makes the engine for this task.
        job.task->type = QString::fromLatin1(c.taskType);
        auto engine = job.engine();
        setReaderFormat(engine->m_reader[0].m_media, 4, 25, 1);
        // Chooses 8-bit samples, for which the file's codec context is expected to be raw video.
        engine->m_reader[0].m_targetBitRate = 8;
        KrvMedia &m = engine->m_media;
        newEssenceUuids(m);
        ASSERT_EQ(engine->createVideoDestination(0, &m), 1) << engine->m_errorText.toStdString();
        // The reader's encoders code into the file's own picture form.
        ASSERT_NE(engine->m_reader[0].m_pTargetContext, nullptr);
        // The reader holds the very pointer of the file's context, not a copy of it.
        EXPECT_EQ(engine->m_reader[0].m_pTargetContext, engine->m_videoFile.GetZ4Context());
        EXPECT_EQ(engine->m_reader[0].m_pTargetContext->codec_id, AV_CODEC_ID_RAWVIDEO) << "8-bit samples";
        QByteArray picture(1920 * 1080 * 2, '\x10');
        // The last argument picks the track, 0 for the picture and 1 for the sound. A full write
        // returns the number of bytes given, here 1920 * 1080 * 2 = 4,147,200.
        ASSERT_EQ(engine->m_videoFile.WriteData(picture.data(), picture.size(), -1, 0), picture.size())
            << engine->m_videoFile.LastError().toStdString();
        if (c.sound) {
            // A track shows in the file once it holds a sample.
            QByteArray sound(1920 * 8 * 2, '\0');
            // One picture's sound at 25 per second: 1920 samples of 8 channels with 2 bytes each,
            // 30,720 bytes.
            ASSERT_EQ(engine->m_videoFile.WriteData(sound.data(), sound.size(), -1, 1), sound.size())
                << engine->m_videoFile.LastError().toStdString();
        }
        // One picture was written, so the last frame's number is 0.
        m.video_frames = 0;
        ASSERT_EQ(engine->closeDestinationFiles(), 1) << engine->m_errorText.toStdString();
        const QByteArray streams = ffprobe(engine->m_destVideoPath, QStringLiteral("stream=codec_type"));
        EXPECT_TRUE(streams.startsWith("video")) << streams.constData();
        EXPECT_EQ(streams.contains("audio"), c.sound) << streams.constData();
    }
}

QByteArray indexEntryAt(const QString &path, int n, int stride)
{
    // Entries follow the 512-byte header without gaps: entry 7 with a stride of 32 starts at 512 +
    // 224 = 736. When the file ends earlier, mid() returns fewer bytes or none and the comparison
    // fails.
    return tavrel::test::readAll(path).mid(512 + n * stride, stride);
}

// Sound left over at the close is shorter than a frame, but the index still has to point to it.
// The test leaves 640 bytes waiting and checks the entry the close adds for them.
TEST(DestinationFiles, UncompressedZ4ClipGetsTheLastSoundBytesAsOneMoreEntry)
{
    Job job(QStringLiteral("UNCOMP"), QStringLiteral("UNCOMP"), QStringLiteral("Uhd"));
    auto engine = job.engine();
    setReaderFormat(engine->m_reader[0].m_media, 4, 25, 1);
    KrvMedia &m = engine->m_media;
    newEssenceUuids(m);
    ASSERT_EQ(engine->createVideoDestination(0, &m), 1) << engine->m_errorText.toStdString();
    ASSERT_EQ(engine->createAudioDestination(0, &m), 1) << engine->m_errorText.toStdString();
    // The QuickTime form writes its sound as it comes and reports nothing
    // left at its close, so the staging form of a Z4 file stands in for the
    // clip's file here: its sound short of a whole frame is written at the close.
    const QString path = job.work() + QStringLiteral("/staged.mj2");
    // Opens the engine's picture file again on another path. The sound index made by
    // createAudioDestination() stays open and receives the entry.
    ASSERT_TRUE(engine->m_videoFile.z4_openWrite(path, 4, false, 2, 48000, false, 10))
        << engine->m_videoFile.LastError().toStdString();
    QByteArray picture = jpeg2000Picture();
    ASSERT_GT(engine->m_videoFile.WriteData(picture.data(), picture.size(), -1, 0), 0)
        << engine->m_videoFile.LastError().toStdString();
    // 640 bytes are 160 samples of two 16-bit channels. A whole frame at 25 per second needs 1920
    // samples, or 7,680 bytes, so these wait for the close.
    QByteArray sound(640, '\x11');
    ASSERT_GE(engine->m_videoFile.WriteData(sound.data(), sound.size(), -1, 1), 0)
        << engine->m_videoFile.LastError().toStdString();
    // Taken before the close: the leftover sound is appended at this position, and the entry must
    // give it as its offset.
    const qint64 written = engine->m_videoFile.GetWrittenSize();
    // The last whole sound frame is said to be number 6, so the leftover becomes number 7.
    engine->m_audioFrames = 6;
    m.video_frames = 0;
    m.audio_frames = 6;
    ASSERT_EQ(engine->closeDestinationFiles(), 1) << engine->m_errorText.toStdString();

    // The numbers in an entry are big-endian: eight bytes of offset, four for the frame number and
    // four for the size, followed by four single bytes.
    QByteArray expected(32, '\0');
    putBe(expected, 0, quint64(written), 8);
    putBe(expected, 8, 7, 4);
    putBe(expected, 12, 640, 4);
    expected[16] = 1;
    expected[17] = 1;
    expected[18] = 0;
    expected[19] = char(0xF6);
    // The entry is found at the place of its number although this test wrote none of the entries 0
    // to 6.
    const QByteArray entry = indexEntryAt(job.work() + QLatin1Char('/') + m.audio_index_path, 7, 32);
    EXPECT_EQ(entry, expected) << tavrel::test::firstDifference(expected, entry).toStdString();
    EXPECT_TRUE(ffprobe(path, QStringLiteral("stream=codec_type")).startsWith("video\naudio"));
}

// With sound waiting and no index to note it in, the close must report the failure instead of
// dropping the entry silently.
TEST(DestinationFiles, LastSoundEntryThatCannotBeWrittenFailsTheClose)
{
    Job job(QStringLiteral("UNCOMP"), QStringLiteral("UNCOMP"), QStringLiteral("Uhd"));
    auto engine = job.engine();
    setReaderFormat(engine->m_reader[0].m_media, 4, 25, 1);
    // No sound index was made: the entry has nowhere to go.
    ASSERT_TRUE(engine->m_videoFile.z4_openWrite(job.work() + QStringLiteral("/s.mj2"), 4, false, 2, 48000, false, 10));
    QByteArray picture = jpeg2000Picture();
    ASSERT_GT(engine->m_videoFile.WriteData(picture.data(), picture.size(), -1, 0), 0);
    QByteArray sound(640, '\x11');
    ASSERT_GE(engine->m_videoFile.WriteData(sound.data(), sound.size(), -1, 1), 0);
    // Neither createVideoDestination() nor createAudioDestination() ran, so the sound index is
    // still unopened when the close turns to it.
    EXPECT_EQ(engine->closeDestinationFiles(), -1);
    EXPECT_EQ(engine->m_errorText, QStringLiteral("Error: Invalid file type. (last audio frame)"));
}

// Runs `body` in a child process whose files may not grow past `limit`
// bytes once `arm` is called; the child's text comes back.
QString inChildWithFileSizeLimit(const std::function<QString(const std::function<void()> &arm)> &body)
{
    int fds[2];
    if (pipe(fds) != 0)
        return QStringLiteral("pipe failed");
    // The limit holds for a whole process, so it is set in a child and the test program's own
    // later writes are not affected.
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // A write past the limit then fails with EFBIG instead of a signal.
        signal(SIGXFSZ, SIG_IGN);
        const QString text = body([] {
            // The soft limit alone is lowered. Files may already be longer than 1024 bytes; what
            // fails is writing beyond that offset.
            rlimit limit { 1024, RLIM_INFINITY };
            setrlimit(RLIMIT_FSIZE, &limit);
        });
        const QByteArray bytes = text.toUtf8();
        // A pipe has no file size, so the result gets through with the limit armed.
        if (write(fds[1], bytes.constData(), size_t(bytes.size())) < 0)
            _exit(2);
        // _exit() skips the exit handlers and buffered output that the child inherited from the
        // test program.
        _exit(0);
    }
    // While the parent keeps its own copy of the writing end, read() below would not see the end
    // of the data.
    close(fds[1]);
    QByteArray out;
    char buf[512];
    // Reading to the end comes before waitpid(): a child whose text fills the pipe would otherwise
    // block while the parent waits for it.
    for (;;) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, int(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // This text has no '|' in it, so the callers' checks fail and print it.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return QStringLiteral("child ended badly");
    return QString::fromUtf8(out);
}

TEST(DestinationFiles, TrackFileThatFailsToFinaliseFailsTheRun)
{
    // The disk fills up at the very end: every frame was written, only the
    // footer and header rewrite of the finalise no longer fit.
    struct Case {
        const char *label;
        bool video;
    } cases[] = { { "picture track", true }, { "sound track", false } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Job job(QStringLiteral("JP2K FOR DCINEMA"), QStringLiteral("JP2K FOR DCINEMA"));
        // Problems are returned as text, because an assertion failing in the child would not be
        // counted by the parent's test run.
        const QString result = inChildWithFileSizeLimit([&](const std::function<void()> &arm) {
            auto engine = job.engine();
            KrvMedia &reader = engine->m_reader[0].m_media;
            setReaderFormat(reader, 7, 24, 1);
            reader.video_width = 64;
            reader.video_height = 36;
            KrvMedia &m = engine->m_media;
            newEssenceUuids(m);
            if (engine->createVideoDestination(0, &m) != 1 || engine->createAudioDestination(0, &m) != 1)
                return QStringLiteral("open: ") + engine->m_errorText;
            // Made before arm(): a child process inherits the limit, so FFmpeg could not write its
            // file after that.
            QByteArray picture = jpeg2000Picture();
            // 2000 samples of two channels with three bytes each, as digital-cinema sound is 24
            // bits wide.
            QByteArray sound(2000 * 2 * 3, '\0');
            for (int f = 0; f < 3; ++f) {
                if (!engine->m_videoFile.WriteFrame(f, picture.data(), picture.size()) ||
                    !engine->m_audioFile.WriteFrame(f, sound.data(), sound.size()))
                    return QStringLiteral("write failed");
            }
            m.video_frames = 2;
            m.audio_frames = 2;
            // Only the chosen file meets the full disk.
            if (c.video)
                engine->m_audioFile.Close(3);
            else
                engine->m_videoFile.Close(3);
            // The other track file is finalised by now, so the close finds one file left to finish
            // and its error belongs to the chosen case.
            arm();
            const int r = engine->closeDestinationFiles();
            return QString::number(r) + QLatin1Char('|') + engine->m_errorText;
        });
        // The return value comes before the bar and the error text after it.
        const QStringList parts = result.split(QLatin1Char('|'));
        ASSERT_EQ(parts.size(), 2) << result.toStdString();
        EXPECT_EQ(parts[0], QStringLiteral("-1"));
        EXPECT_TRUE(parts[1].startsWith(c.video ? QStringLiteral("Error: Failed to finalize MXF video file")
                                                : QStringLiteral("Error: Failed to finalize MXF audio file")) ||
            parts[1] == QStringLiteral("Error: Failed to finalize MXF file. Disk is full."))
            << parts[1].toStdString();
    }
}

} // namespace

namespace
{

// The movie's own data is written without trouble; the trailer, which goes behind it at the close,
// is what no longer fits.
TEST(DestinationFiles, UncompressedZ4FileWithoutItsTrailerFailsTheRun)
{
    Job job(QStringLiteral("UNCOMP"), QStringLiteral("UNCOMP"), QStringLiteral("Full"));
    const QString result = inChildWithFileSizeLimit([&](const std::function<void()> &arm) {
        auto engine = job.engine();
        setReaderFormat(engine->m_reader[0].m_media, 4, 25, 1);
        engine->m_reader[0].m_targetBitRate = 8;
        KrvMedia &m = engine->m_media;
        newEssenceUuids(m);
        if (engine->createVideoDestination(0, &m) != 1 || engine->createAudioDestination(0, &m) != 1)
            return QStringLiteral("open: ") + engine->m_errorText;
        QByteArray picture(1920 * 1080 * 2, '\x10');
        if (engine->m_videoFile.WriteData(picture.data(), picture.size(), -1, 0) != picture.size())
            return QStringLiteral("write failed");
        m.video_frames = 0;
        // The single picture has already taken about 4 MB, so whatever the close appends lies
        // beyond the limit of 1024 bytes.
        arm();
        const int r = engine->closeDestinationFiles();
        return QString::number(r) + QLatin1Char('|') + engine->m_errorText;
    });
    // The text may or may not name the full disk, but the return value has to be -1 either way.
    EXPECT_TRUE(result == QStringLiteral("-1|Error: Failed to write trailer.") ||
        result == QStringLiteral("-1|Error: Failed to write trailer. Disk is full."))
        << result.toStdString();
}

} // namespace

} // namespace destfiles_test_unit
