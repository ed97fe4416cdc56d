// Exports of clips the real program imported, from export tasks written as
// the main program's export dialog writes them, judged from outside: the
// OP-Atom track files' asset identifiers in their file package UMIDs as
// ffprobe shows them, the program streams decoded by FFmpeg and their sound
// against the clip's sound as its frame index gives it, and the refusals of
// a JPEG 2000 image sequence of clips of another coding, word for word.

#include "checks.h"
#include "harness.h"

#include "clipdb/cdb.h"
#include "settings/settings.h"
#include "settings/utils.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUuid>
#include <QtEndian>

#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace exports_test_unit {

namespace {

using namespace e2e;

// A PAL source of `frames` interlaced MPEG-2 pictures, top field first, in
// a transport stream with `soundSeconds` of the sound FFmpeg codes with
// `sound`.
QString palSource(const QString &path, int frames, double soundSeconds, const QStringList &sound)
{
    QStringList args { QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("testsrc=size=720x576:rate=25:duration=%1").arg(QString::number(frames / 25.0, 'f', 2)),
        QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(QString::number(soundSeconds, 'f', 2)),
        QStringLiteral("-c:v"), QStringLiteral("mpeg2video"), QStringLiteral("-flags"), QStringLiteral("+ildct+ilme"),
        QStringLiteral("-top"), QStringLiteral("1"), QStringLiteral("-q:v"), QStringLiteral("3"),
        QStringLiteral("-g"), QStringLiteral("12") };
    args << sound << path;
    return tavrel::test::ffmpegOrFail(args) ? path : QString();
}

// A source of `frames` MPEG-2 pictures of `size` at 25 a second, woven
// from fields of 50 a second when `interlaced`.
QString smallSource(const QString &path, int frames, const char *size, bool interlaced)
{
    QStringList args { QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("testsrc=size=%1:rate=%2").arg(QLatin1String(size)).arg(interlaced ? 50 : 25) };
    if (interlaced)
        args << QStringLiteral("-vf") << QStringLiteral("tinterlace=interleave_top")
             << QStringLiteral("-flags") << QStringLiteral("+ildct+ilme") << QStringLiteral("-top")
             << QStringLiteral("1");
    args << QStringLiteral("-c:v") << QStringLiteral("mpeg2video") << QStringLiteral("-q:v") << QStringLiteral("2")
         << QStringLiteral("-frames:v") << QString::number(frames) << path;
    return tavrel::test::ffmpegOrFail(args) ? path : QString();
}

struct Import {
    QString uuid;
    TaskOnDisk task;
};

// An import of `source` as clip `title` with the profile `profile` of the
// database type `dbType`, its task written as TavrelTransfer writes it.
Import writeImport(const Executor &x, const QString &source, const QString &profile, const QString &title,
    const QString &dbType)
{
    Import i;
    i.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString error;
    i.task = readTask(writeImportTask(x, source, profile, title, i.uuid, SourceKind::File, &error, dbType));
    EXPECT_FALSE(i.task.file.isEmpty()) << error.toStdString();
    return i;
}

// Runs the imports; the folders of their clips, empty for one that failed
// (a gtest failure).
std::vector<QString> runImports(Executor &x, const std::vector<Import> &imports)
{
    std::vector<QString> folders;
    if (!x.isRunning() && !x.start()) {
        ADD_FAILURE() << "the program did not start";
        return folders;
    }
    for (const Import &i : imports) {
        EXPECT_TRUE(x.waitFor([&] { return finished(i.task.report); }, kRunMs));
        if (!lastStatusIs(i.task.report, QStringLiteral("Done"))) {
            ADD_FAILURE() << dump(statusLines(i.task.report));
            folders.push_back(QString());
            continue;
        }
        EXPECT_TRUE(x.waitForClipListed(i.uuid, kRunMs));
        folders.push_back(expectClipInDatabase(x.db(), i.uuid));
    }
    return folders;
}

// An export of the clip in `folder` to `target`; its last status line, the
// status empty when the task was not written or did not end.
Status runExport(Executor &x, const QString &folder, const QString &type, const QString &target)
{
    QString error;
    const TaskOnDisk t = readTask(writeExportTask(x, folder, type, target, &error));
    if (t.file.isEmpty()) {
        ADD_FAILURE() << type.toStdString() << ": " << error.toStdString();
        return {};
    }
    if (!x.waitFor([&] { return finished(t.report); }, kRunMs)) {
        ADD_FAILURE() << type.toStdString() << " did not end";
        return {};
    }
    const std::vector<Status> lines = statusLines(t.report);
    return lines.empty() ? Status {} : lines.back();
}

KrvMedia clipMedia(const QString &folder)
{
    myCDB clip;
    EXPECT_TRUE(clip.loadFolder(4, folder)) << folder.toStdString();
    return clip.m_entry.m_media;
}

QString hex(const quint8 *bytes, int n)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes), n).toHex());
}

// The first value of ffprobe's csv output.
QString firstField(const QByteArray &csv)
{
    return QString::fromLatin1(csv).section(QLatin1Char('\n'), 0, 0).section(QLatin1Char(','), 0, 0).trimmed();
}

// The material number of the file package's UMID (its last 16 bytes), which
// names the asset of an OP-Atom track file, as ffprobe shows the package.
QString fileAsset(const QString &mxf)
{
    const QString umid = firstField(probe(mxf, { QStringLiteral("-show_entries"),
        QStringLiteral("stream_tags=file_package_umid"), QStringLiteral("-of"), QStringLiteral("csv=p=0") }))
                             .toLower();
    if (!umid.startsWith(QLatin1String("0x")) || umid.size() != 2 + 64) {
        ADD_FAILURE() << "file package UMID of " << mxf.toStdString() << ": " << umid.toStdString();
        return QString();
    }
    return umid.right(32);
}

// What `ffmpeg -v warning` says while decoding all of `path`.
QString decodingWarnings(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), { QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"),
                                          QStringLiteral("-v"), QStringLiteral("warning"), QStringLiteral("-i"), path,
                                          QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-") });
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        return QStringLiteral("ffmpeg failed: ") + QString::fromLocal8Bit(p.readAllStandardError());
    return QString::fromLocal8Bit(p.readAllStandardError());
}

// The bytes the frame index beside `essence` points at, entry by entry (the
// 512-byte header, then 24-byte entries: 64-bit offset, size at byte 12,
// both big-endian).
QByteArray indexedBytes(const QString &essence, const QString &index)
{
    const QByteArray data = tavrel::test::readAll(essence);
    const QByteArray idx = tavrel::test::readAll(index);
    QByteArray out;
    for (qsizetype at = 512; at + 24 <= idx.size(); at += 24) {
        const auto *e = reinterpret_cast<const uchar *>(idx.constData() + at);
        const quint64 offset = qFromBigEndian<quint64>(e);
        const quint32 size = qFromBigEndian<quint32>(e + 12);
        if (offset + size > quint64(data.size())) {
            ADD_FAILURE() << "entry beyond " << essence.toStdString();
            break;
        }
        out += data.mid(qsizetype(offset), qsizetype(size));
    }
    return out;
}

// The first audio stream's packets of `path` as FFmpeg's demuxer cuts them,
// copied out as one stream.
QByteArray audioPackets(const QString &path, const char *format)
{
    QByteArray out;
    QString error;
    EXPECT_TRUE(tavrel::test::runFfmpeg({ QStringLiteral("-i"), path, QStringLiteral("-map"),
                                            QStringLiteral("0:a:0"), QStringLiteral("-c"), QStringLiteral("copy"),
                                            QStringLiteral("-f"), QLatin1String(format), QStringLiteral("-") },
        &out, &error))
        << error.toStdString();
    return out;
}

int probedCount(const QString &path, const char *stream, const char *entry)
{
    return firstField(probe(path, { QStringLiteral("-select_streams"), QLatin1String(stream),
                                  QStringLiteral("-count_frames"), QStringLiteral("-show_entries"),
                                  QStringLiteral("stream=") + QLatin1String(entry), QStringLiteral("-of"),
                                  QStringLiteral("csv=p=0") }))
        .toInt();
}

// Korvel clips of PAL MPEG-2 with AC-3 5.1 and with stereo PCM: their MXF
// OP-Atom files claim each the clip's own video identifier (a fresh one
// when the clip has none); their MPEG program streams decode without a word
// and carry the clip's sound, every AC-3 frame as the index gives it and
// every PCM sample coded; and a JPEG 2000 image sequence of them is refused
// for what it is.
TEST(KorvelExports, OpAtomAssetsProgramStreamSoundAndSequenceRefusal)
{
    Executor x;
    ASSERT_TRUE(x.init());
    ASSERT_TRUE(useDatabaseType(x, QStringLiteral("Korvel")));
    const int frames = 25;
    const QStringList ac3 { QStringLiteral("-c:a"), QStringLiteral("ac3"), QStringLiteral("-ac"), QStringLiteral("6"),
        QStringLiteral("-b:a"), QStringLiteral("448k") };
    struct Source {
        const char *title;
        double soundSeconds; // a trimmed master's sound runs on, or ends early
        QStringList sound;
    };
    const Source sources[] = {
        { "Surround", frames / 25.0 + 0.2, ac3 },
        { "ShortSurround", frames / 25.0 - 0.1, ac3 },
        { "Stereo", frames / 25.0 + 0.2,
            { QStringLiteral("-c:a"), QStringLiteral("mp2"), QStringLiteral("-ac"), QStringLiteral("2") } },
    };
    std::vector<Import> imports;
    for (const Source &s : sources) {
        const QString source = palSource(
            x.root() + QLatin1Char('/') + QLatin1String(s.title) + QStringLiteral(".ts"), frames, s.soundSeconds, s.sound);
        ASSERT_FALSE(source.isEmpty());
        imports.push_back(
            writeImport(x, source, QStringLiteral("Default 25"), QLatin1String(s.title), QStringLiteral("Korvel")));
    }
    const std::vector<QString> clips = runImports(x, imports);
    ASSERT_EQ(clips.size(), std::size(sources));
    std::vector<KrvMedia> media;
    for (const QString &clip : clips) {
        ASSERT_FALSE(clip.isEmpty());
        media.push_back(clipMedia(clip));
    }
    for (int i : { 0, 1 }) {
        ASSERT_EQ(media[i].audio_type, 2) << "the AC-3 sound is kept as it is";
        ASSERT_EQ(media[i].audio_tracks, 6);
    }
    ASSERT_NE(media[2].audio_type, 2);
    const QString out = x.root() + QStringLiteral("/out");
    ASSERT_TRUE(QDir().mkpath(out));

    // The OP-Atom files: each claims its clip's video identifier.
    QStringList assets;
    for (size_t i = 0; i < clips.size(); ++i) {
        const QString mxf = out + QStringLiteral("/clip%1.mxf").arg(i);
        const Status s = runExport(x, clips[i], QStringLiteral("MXF OPatom file"), mxf);
        EXPECT_EQ(s.status.toStdString(), std::string("Done")) << s.report.toStdString();
        EXPECT_EQ(decodedFrames(mxf, false), frames);
        const QString asset = fileAsset(mxf);
        EXPECT_NE(asset, QString(32, QLatin1Char('0'))) << media[i].title.toStdString();
        EXPECT_EQ(asset, hex(media[i].video_uuid.bytes, 16)) << media[i].title.toStdString();
        EXPECT_FALSE(assets.contains(asset)) << media[i].title.toStdString();
        assets << asset;
    }
    // A copy of a clip whose description names no video identifier (it
    // reads all zero): each export claims a fresh one.
    const QString bare = x.root() + QStringLiteral("/bare/") + QFileInfo(clips[2]).fileName();
    ASSERT_TRUE(QDir().mkpath(bare));
    for (const QString &name : QDir(clips[2]).entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(clips[2] + QLatin1Char('/') + name, bare + QLatin1Char('/') + name));
    QByteArray dbc = tavrel::test::readAll(bare + QStringLiteral("/content.dbc"));
    const QByteArray videoUuid = "<UUID>" + uuidText(media[2].video_uuid).toLatin1();
    ASSERT_TRUE(dbc.contains(videoUuid)) << dbc.toStdString();
    dbc.replace(videoUuid, "<UUID>00000000-0000-0000-0000-000000000000");
    ASSERT_TRUE(tavrel::test::writeAll(bare + QStringLiteral("/content.dbc"), dbc));
    ASSERT_FALSE(clipMedia(bare).video_uuid.isSet());
    QStringList fresh;
    for (int i = 0; i < 2; ++i) {
        const QString mxf = out + QStringLiteral("/bare%1.mxf").arg(i);
        const Status s = runExport(x, bare, QStringLiteral("MXF OPatom file"), mxf);
        EXPECT_EQ(s.status.toStdString(), std::string("Done")) << s.report.toStdString();
        fresh << fileAsset(mxf);
        EXPECT_NE(fresh.last(), QString(32, QLatin1Char('0')));
        EXPECT_FALSE(assets.contains(fresh.last()));
    }
    EXPECT_NE(fresh.value(0), fresh.value(1));

    // The first clip's sound file ends in zero padding that its index does
    // not cover, as delivered clips' files may.
    const QString padded = clips[0] + QLatin1Char('/') + media[0].audio_path;
    QByteArray sound = tavrel::test::readAll(padded);
    ASSERT_GT(sound.size(), 0);
    ASSERT_TRUE(tavrel::test::writeAll(padded, sound + QByteArray(3936, '\0')));

    // The program streams: FFmpeg silent at warning level, every picture.
    for (size_t i = 0; i < clips.size(); ++i) {
        const QString mpg = out + QStringLiteral("/clip%1.mpg").arg(i);
        const Status s = runExport(x, clips[i], QStringLiteral("Mpeg file"), mpg);
        EXPECT_EQ(s.status.toStdString(), std::string("Done")) << s.report.toStdString();
        EXPECT_EQ(decodingWarnings(mpg).toStdString(), std::string()) << media[i].title.toStdString();
        EXPECT_EQ(probedCount(mpg, "v:0", "nb_read_frames"), frames) << media[i].title.toStdString();
        const QString essence = clips[i] + QLatin1Char('/') + media[i].audio_path;
        const QByteArray indexed = indexedBytes(essence, essence + QStringLiteral(".idx"));
        if (media[i].audio_type == 2) {
            // Every AC-3 frame of the clip, as its index gives it, and
            // nothing else; FFmpeg decodes each of them.
            const std::vector<QByteArray> clipFrames = tavrel::test::ac3Frames(indexed);
            EXPECT_GT(clipFrames.size(), size_t(frames * 3 / 4)) << media[i].title.toStdString();
            QByteArray clipAc3;
            for (const QByteArray &f : clipFrames)
                clipAc3 += f;
            const QByteArray mpgAc3 = audioPackets(mpg, "ac3");
            EXPECT_EQ(mpgAc3.size(), clipAc3.size()) << media[i].title.toStdString();
            EXPECT_TRUE(mpgAc3 == clipAc3) << tavrel::test::firstDifference(clipAc3, mpgAc3).toStdString();
            EXPECT_EQ(probedCount(mpg, "a:0", "nb_read_frames"), int(clipFrames.size()))
                << media[i].title.toStdString();
        } else {
            // Every whole MP2 frame of the clip's PCM samples, on each
            // stereo stream.
            const int samples = int(indexed.size() / (2 * media[i].audio_tracks));
            ASSERT_GT(samples, 0);
            EXPECT_EQ(probedCount(mpg, "a:0", "nb_read_frames"), samples / 1152);
        }
    }

    // A JPEG 2000 image sequence of MPEG-2 pictures: refused for what they
    // are, and no folder is left.
    const Status refused = runExport(x, clips[0], QStringLiteral("JPEG 2000 image sequence"), out);
    EXPECT_EQ(refused.status.toStdString(), std::string("Failed"));
    EXPECT_EQ(refused.report.toStdString(), std::string("Error: Source file is not a JPEG 2000 file"));
    EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/Surround")));
    EXPECT_EQ(x.terminate(), 0);
    EXPECT_EQ(x.sanitizerReports().toStdString(), std::string());
}

// QRT clips, progressive and interlaced: each OP-Atom export claims its
// clip's video identifier, and FFmpeg reads every picture (every field of
// the interlaced one) of it.
TEST(QrtExports, OpAtomFilesClaimTheirClipsVideoIdentifiers)
{
    Executor x;
    ASSERT_TRUE(x.init());
    ASSERT_TRUE(useDatabaseType(x, QStringLiteral("QRT")));
    const int frames = 5;
    const QString progressive = smallSource(x.root() + QStringLiteral("/p25.mpg"), frames, "1280x720", false);
    const QString interlaced = smallSource(x.root() + QStringLiteral("/i50.mpg"), frames, "720x576", true);
    ASSERT_FALSE(progressive.isEmpty());
    ASSERT_FALSE(interlaced.isEmpty());
    const std::vector<Import> imports {
        writeImport(x, progressive, QStringLiteral("Default QRT JP2K"), QStringLiteral("Progressive"),
            QStringLiteral("QRT")),
        writeImport(
            x, interlaced, QStringLiteral("Default QRT JP2K"), QStringLiteral("Interlaced"), QStringLiteral("QRT"))
    };
    const std::vector<QString> clips = runImports(x, imports);
    ASSERT_EQ(clips.size(), size_t(2));
    const QString out = x.root() + QStringLiteral("/out");
    ASSERT_TRUE(QDir().mkpath(out));
    QStringList assets;
    for (size_t i = 0; i < clips.size(); ++i) {
        ASSERT_FALSE(clips[i].isEmpty());
        const KrvMedia m = clipMedia(clips[i]);
        const bool fields = videoStandards[m.video_standard].interlaced;
        EXPECT_EQ(fields, i == 1) << m.title.toStdString();
        const QString mxf = out + QStringLiteral("/clip%1.mxf").arg(i);
        const Status s = runExport(x, clips[i], QStringLiteral("MXF OPatom file"), mxf);
        EXPECT_EQ(s.status.toStdString(), std::string("Done")) << s.report.toStdString();
        EXPECT_EQ(decodedFrames(mxf, true), fields ? 2 * frames : frames) << m.title.toStdString();
        const QString asset = fileAsset(mxf);
        EXPECT_NE(asset, QString(32, QLatin1Char('0'))) << m.title.toStdString();
        EXPECT_EQ(asset, hex(m.video_uuid.bytes, 16)) << m.title.toStdString();
        assets << asset;
    }
    EXPECT_NE(assets.value(0), assets.value(1));
    EXPECT_EQ(x.terminate(), 0);
    EXPECT_EQ(x.sanitizerReports().toStdString(), std::string());
}

// Clips whose pictures are not JPEG 2000, in the databases that hold them:
// a JPEG 2000 image sequence of each is refused with the cause, not with a
// frame index that never existed.
struct NotJpeg2000 {
    const char *name;
    const char *dbType;
    std::vector<const char *> profiles;
};

class SequenceOfOtherPictures : public ::testing::TestWithParam<NotJpeg2000>
{
};

TEST_P(SequenceOfOtherPictures, IsRefusedForWhatThePicturesAre)
{
    const NotJpeg2000 &c = GetParam();
    Executor x;
    ASSERT_TRUE(x.init());
    ASSERT_TRUE(useDatabaseType(x, QLatin1String(c.dbType)));
    if (!globalSettings().hasQuickTime())
        globalSettings().loadQuickTimeLibrary(binDir() + QStringLiteral("/libVlmQt.so"));
    std::vector<Import> imports;
    for (size_t i = 0; i < c.profiles.size(); ++i) {
        const QString movie = h264Movie(x.root() + QStringLiteral("/clip%1.mov").arg(i), 5, QStringLiteral("1280x720"));
        ASSERT_FALSE(movie.isEmpty());
        imports.push_back(writeImport(x, movie, QLatin1String(c.profiles[i]), QStringLiteral("Clip%1").arg(i),
            QLatin1String(c.dbType)));
    }
    const std::vector<QString> clips = runImports(x, imports);
    ASSERT_EQ(clips.size(), c.profiles.size());
    const QString out = x.root() + QStringLiteral("/out");
    ASSERT_TRUE(QDir().mkpath(out));
    for (size_t i = 0; i < clips.size(); ++i) {
        ASSERT_FALSE(clips[i].isEmpty()) << c.profiles[i];
        const Status s = runExport(x, clips[i], QStringLiteral("JPEG 2000 image sequence"), out);
        EXPECT_EQ(s.status.toStdString(), std::string("Failed")) << c.profiles[i];
        EXPECT_EQ(s.report.toStdString(), std::string("Error: Source file is not a JPEG 2000 file"))
            << c.profiles[i];
    }
    EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    EXPECT_EQ(x.terminate(), 0);
    EXPECT_EQ(x.sanitizerReports().toStdString(), std::string());
}

INSTANTIATE_TEST_SUITE_P(Databases, SequenceOfOtherPictures,
    ::testing::Values(NotJpeg2000 { "Cinema", "DCP/PLX", { "Default MPEG2", "Default H264" } },
        NotJpeg2000 { "Vestaline", "Vestaline", { "Vestaline Default MPEG2" } }),
    [](const ::testing::TestParamInfo<NotJpeg2000> &info) { return std::string(info.param.name); });

} // namespace

} // namespace exports_test_unit
