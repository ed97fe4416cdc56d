// Single-input imports end to end: the executor window, created offscreen,
// makes the conversion worker; the worker runs a task read back from the
// task file the task writer made of a small source FFmpeg generated; what
// comes out is read back by FFmpeg and the clip database.

#include "convert/convertthread.h"
#include "convert/mediaconvert.h"
#include "copy/copythread.h"
#include "mediafile/mediafile.h"
#include "shell/mainwindow.h"

#include "clipdb/cdb.h"
#include "clipdb/dbmanager.h"
#include "settings/fileops.h"
#include "settings/profile.h"
#include "settings/profilemanager.h"
#include "settings/report.h"
#include "settings/settings.h"
#include "sources/jobmodel.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"
#include "testutil.h"

#include "decodercount.h"
#include "../executorwindow.h"

#include "../../mxf/mxf_layout.h"
#include "opj_util.h"
#include "../../mxf/mxf_sets.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>

#include <gtest/gtest.h>

namespace import_e2e_test_unit {

namespace imH_e2e
{

const QString kClipUuid = QStringLiteral("3e7d2c1b-9a8f-4b6e-8d5c-4f3e2a1b0c9d");

using tavrel::test::ExecutorWindow;

struct Status {
    QString status, progress, report, remaining;
};

std::vector<Status> statusOf(const QString &path)
{
    static const QRegularExpression re(QStringLiteral(
        "^<param status=\"(.*)\" progress=\"(.*)\" report=\"(.*)\" remaining_time=\"(.*)\"/>$"));
    std::vector<Status> out;
    for (const QByteArray &raw : tavrel::test::readAll(path).split('\n')) {
        const auto m = re.match(QString::fromLocal8Bit(raw).trimmed());
        if (m.hasMatch())
            out.push_back({ m.captured(1), m.captured(2), unescapeReportValue(m.captured(3)), m.captured(4) });
    }
    return out;
}

std::string dump(const std::vector<Status> &lines)
{
    std::string out;
    for (const Status &l : lines)
        out += (l.status + " | " + l.progress + " | " + l.remaining + " | " + l.report).toStdString() + "\n";
    return out;
}

QByteArray probe(const QString &path, const QStringList &args)
{
    return tavrel::test::ffprobe(path, args);
}

// A database folder of one type with its work folders, and a task for one
// source file read back from the task file the task writer wrote.
struct Import {
    QTemporaryDir dir;
    QString db;
    CFullTask full;
    QString error;
    QString checkLog; // the source check's log of the last make

    explicit Import(const QString &dbType)
    {
        db = dir.path() + QStringLiteral("/DB");
        QDir().mkpath(db);
        createWorkFolders(db);
        CDbManager writer(nullptr, nullptr, nullptr, nullptr, false);
        writer.writeDbTypeXml(db + QStringLiteral("/DB_type.xml"), dbType, -1);
    }
    QString finalFolder() const { return db + QStringLiteral("/Clip-") + kClipUuid; }
    QString file(const char *name) const { return finalFolder() + QLatin1Char('/') + QLatin1String(name); }

    // `source` is a media file, or the first picture of a picture folder
    // (`pictures`), which is scanned for its numbered pictures first.
    // `thumbnail` probes as the job list does when a file is added: the
    // thumbnail search is what judges a JPEG 2000 file fit for digital cinema.
    // `asDropIn` writes the task as a drop-in folder does: whatever the
    // check found, with the check's log attached.
    // `given` is a profile to use in place of the codec's own.
    bool make(const QString &source, const QString &dbType, const QString &codec, bool pictures = false,
        bool thumbnail = false, bool asDropIn = false, const CProfile *given = nullptr)
    {
        QString deviceType = dbType;
        QString family = codec;
        CProfile profile(deviceType, family);
        if (given)
            profile = *given;
        CMySource job(source, &profile, 0, dbType, nullptr, QStringLiteral("Import"), QStringLiteral("-add"));
        const bool analysed = pictures ? job.refreshInput(source, QString(), true, 0) && job.errorText.isEmpty()
                                       : job.analyse(QString(), !thumbnail, 0);
        checkLog = job.checkLog;
        if (!analysed && !asDropIn) {
            error = job.errorText;
            return false;
        }
        // A drop-in folder checks a source its analysis refused, so that the
        // run reports the cause.
        if (!analysed && job.checkLog.isEmpty())
            job.check(nullptr);
        const QString specialLog = asDropIn ? job.checkLog : QString();
        const QString dropIn = asDropIn ? QFileInfo(source).absolutePath() : QString();
        return tavrel::test::readBackTask(job, dir.path(), db, kClipUuid, full, error, specialLog, dropIn);
    }

    // The executor window's own worker runs the task to its end; `clip`
    // waits for the clip to reach the database as well.
    bool run(bool clip = true) { return tavrel::test::runOnTheExecutor(full, db, kClipUuid, clip); }
    std::vector<Status> lines() const { return statusOf(full.report->path()); }
    // The run ended "Done", with or without warnings.
    bool done() const
    {
        const std::vector<Status> l = lines();
        return !l.empty() && l.back().status.startsWith(QLatin1String("Done"));
    }
    // The finished clip's description and the bytes of its sound track;
    // the description gives `channels` of sound in as many frames as
    // pictures. False when the clip cannot be read or its channels differ.
    bool clipSound(int channels, KrvMedia &media, QByteArray &sound) const
    {
        myCDB clip;
        if (!clip.loadFolder(4, finalFolder()))
            return false;
        media = clip.m_entry.m_media;
        EXPECT_EQ(media.audio_tracks, channels);
        EXPECT_EQ(media.audio_frames, media.video_frames);
        sound = tavrel::test::readAll(finalFolder() + QLatin1Char('/') + media.audio_path);
        return media.audio_tracks == channels;
    }
};

QString transportStream(const QString &dir, int frames, const char *size, const QStringList &videoArgs = {},
    const QString &rate = QStringLiteral("25"))
{
    const QString path = dir + QStringLiteral("/source.ts");
    const QString seconds = QString::number(frames / (rate == QLatin1String("25") ? 25.0 : 59.94) + 0.01, 'f', 2);
    QStringList args { QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("testsrc=size=%1:rate=%3:duration=%2").arg(QLatin1String(size), seconds, rate), QStringLiteral("-f"),
        QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(seconds), QStringLiteral("-ac"),
        QStringLiteral("2"), QStringLiteral("-c:v"), QStringLiteral("mpeg2video"), QStringLiteral("-g"),
        QStringLiteral("5") };
    args << videoArgs;
    args << QStringLiteral("-c:a") << QStringLiteral("mp2") << QStringLiteral("-frames:v") << QString::number(frames)
         << QStringLiteral("-f") << QStringLiteral("mpegts") << path;
    if (!tavrel::test::ffmpegOrFail(args))
        return QString();
    return path;
}

// A source FFmpeg makes from a lavfi picture and a lavfi sound, coded by
// `args` (the output options).
bool lavfiSource(const QString &path, const QString &picture, const QString &sound, const QStringList &args)
{
    return tavrel::test::ffmpegOrFail(QStringList { QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                          picture, QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), sound }
        + args + QStringList { path });
}

// The running lines carry a percentage and a remaining time; the last line
// is "Done" at 100 % ("Done " when the run collected warnings).
void expectDoneWithProgress(const std::vector<Status> &lines, const char *done = "Done")
{
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().status.toStdString(), std::string(done)) << dump(lines);
    EXPECT_EQ(lines.back().progress.toStdString(), std::string("100 %"));
    EXPECT_TRUE(lines.back().report.startsWith(QLatin1String("Process completed. Elapsed time : ")))
        << lines.back().report.toStdString();
    static const QRegularExpression percent(QStringLiteral("^\\d+ %$"));
    bool progressed = false;
    for (const Status &l : lines)
        progressed = progressed || (l.status == QLatin1String("Running") && percent.match(l.progress).hasMatch());
    EXPECT_TRUE(progressed) << dump(lines);
}

// An MPEG-2 transport stream with stereo sound into a Korvel database: the
// pictures and the sound as raw essence with their frame indexes.
TEST(ImportE2e, TransportStreamIntoKorvel)
{
    Import t(QStringLiteral("Korvel"));
    const QString source = transportStream(t.dir.path(), 10, "320x240");
    ASSERT_FALSE(source.isEmpty());
    ASSERT_TRUE(t.make(source, QStringLiteral("Korvel"), QStringLiteral("MPEG2"))) << t.error.toStdString();
    ASSERT_TRUE(t.run()) << dump(t.lines());
    expectDoneWithProgress(t.lines());

    for (const char *name : { "Clip.m2v", "Clip.m2v.idx", "Clip.aif", "Clip.aif.idx", "content.dbc" })
        EXPECT_TRUE(QFileInfo::exists(t.file(name))) << name;
    EXPECT_FALSE(QFileInfo::exists(t.db + QStringLiteral("_tMp/Clip-") + kClipUuid));
    EXPECT_EQ(probe(t.file("Clip.m2v"),
                  { QStringLiteral("-count_frames"), QStringLiteral("-show_entries"),
                      QStringLiteral("stream=nb_read_frames"), QStringLiteral("-of"), QStringLiteral("csv=p=0") })
                  .split(',')
                  .first()
                  .toStdString(),
        std::string("10"));
    // Ten index entries behind the header; ten frames of stereo 16-bit sound.
    EXPECT_EQ(QFileInfo(t.file("Clip.m2v.idx")).size(), 512 + 10 * 24);
    EXPECT_EQ(QFileInfo(t.file("Clip.aif.idx")).size(), 512 + 10 * 24);
    EXPECT_EQ(QFileInfo(t.file("Clip.aif")).size(), 10 * 1920 * 2 * 2);

    myCDB clip;
    ASSERT_TRUE(clip.loadFolder(4, t.finalFolder()));
    const KrvMedia &m = clip.m_entry.m_media;
    EXPECT_EQ(m.video_frames, 9);
    EXPECT_EQ(m.audio_frames, 9);
    EXPECT_EQ(m.audio_tracks, 2);
    EXPECT_EQ(m.audio_sample_rate, 48000);
    EXPECT_EQ(m.title.toStdString(), std::string("Clip"));
    // The source text of a single file is its path.
    EXPECT_EQ(m.generated_from.toStdString(), QFileInfo(source).absoluteFilePath().toStdString());
}

// A source that is no media file (it was replaced after the task was
// written): the run fails, and its last report line, the one the task pane
// shows, says why rather than only that it failed.
TEST(ImportE2e, NonMediaSourceFailsWithItsCauseOnTheLastLine)
{
    Import t(QStringLiteral("Korvel"));
    const QString source = transportStream(t.dir.path(), 10, "320x240");
    ASSERT_FALSE(source.isEmpty());
    ASSERT_TRUE(t.make(source, QStringLiteral("Korvel"), QStringLiteral("MPEG2"))) << t.error.toStdString();
    ASSERT_TRUE(tavrel::test::writeAll(source, QByteArray(4096, 'x')));

    ExecutorWindow window;
    window.dbManager().load(t.db, nullptr, nullptr, false);
    auto *worker = dynamic_cast<CConvertThread *>(window.m_pConvertThread);
    ASSERT_NE(worker, nullptr);
    ASSERT_TRUE(worker->startJob(&t.full, false));
    ASSERT_TRUE(worker->wait(300000));
    const std::vector<Status> lines = t.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().status.toStdString(), std::string("Failed")) << dump(lines);
    EXPECT_TRUE(lines.back().report.startsWith(QStringLiteral("Error: Cannot open file ") + source))
        << dump(lines);
    EXPECT_TRUE(lines.back().report.contains(QLatin1String("Invalid data found"))) << dump(lines);
    EXPECT_FALSE(QFileInfo::exists(t.finalFolder()));
    EXPECT_FALSE(QFileInfo::exists(t.db + QStringLiteral("_tMp/Clip-") + kClipUuid));
}

QString onlyFile(const QString &folder, const char *glob)
{
    const QStringList files = QDir(folder).entryList({ QLatin1String(glob) }, QDir::Files);
    return files.size() == 1 ? folder + QLatin1Char('/') + files[0] : QString();
}

// xmllint with the shared schemas and their catalog, never the network.
void expectValid(const QString &file, const char *schema)
{
    ASSERT_FALSE(file.isEmpty());
    const QString schemas = tavrel::test::dataPath(QStringLiteral("clipdb/schemas"));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XML_CATALOG_FILES"), schemas + QStringLiteral("/catalog.xml"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("xmllint"), { QStringLiteral("--noout"), QStringLiteral("--nonet"), QStringLiteral("--schema"),
                                           schemas + QLatin1Char('/') + QLatin1String(schema), file });
    ASSERT_TRUE(p.waitForFinished(60000)) << "xmllint did not run";
    EXPECT_EQ(p.exitCode(), 0) << file.toStdString() << "\n" << p.readAllStandardError().toStdString();
}

// The base64 of the SHA-1 that sha1sum computes of a file.
QByteArray sha1Base64(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("sha1sum"), { path });
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return QByteArray();
    return QByteArray::fromHex(p.readAllStandardOutput().left(40)).toBase64();
}

double durationOf(const QString &path)
{
    return probe(path, { QStringLiteral("-show_entries"), QStringLiteral("format=duration"), QStringLiteral("-of"),
                           QStringLiteral("csv=p=0") })
        .toDouble();
}

// The same stream re-wrapped into a Vestaline database: MPEG-2 and 24-bit
// sound as track files with their package, whose digests are the files'.
TEST(ImportE2e, TransportStreamRewrappedIntoVestaline)
{
    Import t(QStringLiteral("Vestaline"));
    const QString source = transportStream(t.dir.path(), 6, "1920x1080",
        { QStringLiteral("-bf"), QStringLiteral("0"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p") });
    ASSERT_FALSE(source.isEmpty());
    ASSERT_TRUE(t.make(source, QStringLiteral("Vestaline"), QStringLiteral("MPEG2 FOR VESTALINE")))
        << t.error.toStdString();
    ASSERT_TRUE(t.run()) << dump(t.lines());
    expectDoneWithProgress(t.lines());

    const QString folder = t.finalFolder();
    for (const char *name : { "Clip.v.mxf", "Clip.a.mxf", "ASSETMAP", "VOLINDEX", "content.dbc" })
        EXPECT_TRUE(QFileInfo::exists(t.file(name))) << name;
    EXPECT_EQ(probe(t.file("Clip.v.mxf"),
                  { QStringLiteral("-count_packets"), QStringLiteral("-show_entries"),
                      QStringLiteral("stream=nb_read_packets"), QStringLiteral("-of"), QStringLiteral("csv=p=0") })
                  .split(',')
                  .first()
                  .toStdString(),
        std::string("6"));
    const double video = durationOf(t.file("Clip.v.mxf"));
    EXPECT_NEAR(durationOf(t.file("Clip.a.mxf")), video, 0.001) << "the sound is as long as the pictures";
    EXPECT_NEAR(video, 6 / 25.0, 0.001);

    myCDB clip;
    ASSERT_TRUE(clip.loadFolder(4, folder));
    const KrvMedia &m = clip.m_entry.m_media;
    EXPECT_EQ(m.video_frames, 5);
    EXPECT_EQ(m.audio_frames, 5);
    EXPECT_EQ(m.audio_tracks, 2);
    EXPECT_EQ(m.audio_sample_width, 24);

    const QString pkl = onlyFile(folder, "PKL_*.xml");
    const QString cpl = onlyFile(folder, "CPL_*.xml");
    const bool smpte = m.packaging_format != 0;
    expectValid(cpl, smpte ? "SMPTE-429-7-2006-CPL.xsd" : "PROTO-ASDCP-CPL-20040511.xsd");
    expectValid(pkl, smpte ? "SMPTE-429-8-2006-PKL.xsd" : "PROTO-ASDCP-PKL-20040311.xsd");
    expectValid(t.file("ASSETMAP"), smpte ? "SMPTE-429-9-2007-AM.xsd" : "PROTO-ASDCP-AM-20040311.xsd");
    const QByteArray list = tavrel::test::readAll(pkl);
    for (const char *name : { "Clip.v.mxf", "Clip.a.mxf" }) {
        const QByteArray hash = sha1Base64(t.file(name));
        ASSERT_FALSE(hash.isEmpty());
        EXPECT_TRUE(list.contains("<Hash>" + hash + "</Hash>")) << name << " " << hash.toStdString();
    }
}

QString h264Movie(const QString &dir, int frames, bool withAudio)
{
    const QString path = dir + QStringLiteral("/source.mov");
    const QString seconds = QString::number(frames / 24.0, 'f', 3);
    QStringList args { QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("testsrc=size=1920x1080:rate=24:duration=%1").arg(seconds) };
    if (withAudio)
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
             << QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(seconds) << QStringLiteral("-ac")
             << QStringLiteral("2") << QStringLiteral("-c:a") << QStringLiteral("pcm_s16le");
    args << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p")
         << QStringLiteral("-preset") << QStringLiteral("ultrafast") << QStringLiteral("-g") << QStringLiteral("6")
         << QStringLiteral("-bf") << QStringLiteral("0") << QStringLiteral("-frames:v") << QString::number(frames)
         << path;
    if (!tavrel::test::ffmpegOrFail(args))
        return QString();
    return path;
}

// An H.264 movie re-wrapped into a cinema database: the picture track keeps
// the source's coded pictures; a clip without sound has neither a sound
// track nor its UUID and digest, and its package names the picture alone.
TEST(ImportE2e, H264MovieRewrappedIntoDcp)
{
    for (const bool withAudio : { true, false }) {
        SCOPED_TRACE(withAudio ? "with sound" : "without sound");
        Import t(QStringLiteral("DCP/PLX"));
        const QString source = h264Movie(t.dir.path(), 6, withAudio);
        ASSERT_FALSE(source.isEmpty());
        ASSERT_TRUE(t.make(source, QStringLiteral("DCP/PLX"), QStringLiteral("H264 FOR DCINEMA")))
            << t.error.toStdString();
        ASSERT_TRUE(t.run()) << dump(t.lines());
        // Its one GOP is whole: no warning, no frame left out.
        expectDoneWithProgress(t.lines());

        const QString folder = t.finalFolder();
        myCDB clip;
        ASSERT_TRUE(clip.loadFolder(4, folder));
        const KrvMedia &m = clip.m_entry.m_media;
        EXPECT_TRUE(m.video_path.startsWith(QLatin1String("h264_")) && m.video_path.endsWith(QLatin1String("_vid.mxf")))
            << m.video_path.toStdString();
        const QString video = folder + QLatin1Char('/') + m.video_path;
        EXPECT_EQ(m.video_frames, 5);
        // The coded pictures are the source's, byte for byte.
        const QStringList md5 = { QStringLiteral("-map"), QStringLiteral("0:v"), QStringLiteral("-c"),
            QStringLiteral("copy"), QStringLiteral("-bsf:v"), QStringLiteral("h264_mp4toannexb"), QStringLiteral("-f"),
            QStringLiteral("framemd5"), QStringLiteral("-") };
        QProcess a, b;
        a.start(QStringLiteral("ffmpeg"), QStringList { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), video } + md5);
        b.start(QStringLiteral("ffmpeg"), QStringList { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), source } + md5);
        ASSERT_TRUE(a.waitForFinished(60000) && b.waitForFinished(60000));
        const auto hashes = [](QProcess &p) {
            QStringList out;
            for (const QByteArray &line : p.readAllStandardOutput().split('\n'))
                if (!line.startsWith('#') && !line.trimmed().isEmpty())
                    out << QString::fromLatin1(line.split(',').last().trimmed());
            return out;
        };
        const QStringList written = hashes(a);
        EXPECT_EQ(written.size(), 6);
        EXPECT_EQ(written, hashes(b));

        const QByteArray list = tavrel::test::readAll(onlyFile(folder, "PKL_*.xml"));
        EXPECT_TRUE(list.contains("<Hash>" + sha1Base64(video) + "</Hash>"));
        if (withAudio) {
            EXPECT_EQ(m.audio_frames, 5);
            EXPECT_NEAR(durationOf(folder + QLatin1Char('/') + m.audio_path), durationOf(video), 0.001);
            EXPECT_TRUE(list.contains("<Hash>" + sha1Base64(folder + QLatin1Char('/') + m.audio_path) + "</Hash>"));
        } else {
            EXPECT_EQ(m.audio_frames, 0);
            EXPECT_TRUE(m.audio_uuid == KrvUuid()) << "no sound, no sound UUID";
            EXPECT_TRUE(std::all_of(std::begin(m.audio_hash), std::end(m.audio_hash), [](quint8 x) { return x == 0; }));
            EXPECT_FALSE(list.contains("asdcpKind=Sound")) << list.toStdString();
        }
        const bool smpte = m.packaging_format != 0;
        expectValid(onlyFile(folder, "CPL_*.xml"), smpte ? "SMPTE-429-7-2006-CPL.xsd" : "PROTO-ASDCP-CPL-20040511.xsd");
        expectValid(onlyFile(folder, "PKL_*.xml"), smpte ? "SMPTE-429-8-2006-PKL.xsd" : "PROTO-ASDCP-PKL-20040311.xsd");
    }
}

// Sound the import rules leave out: AC-3, which goes only into Korvel
// clips, into a cinema database, and MP3, which no database takes, into a
// Korvel database. The clip is made without it, and the check log, the
// report and the log each name the codec and the sound track left out; the
// run ends done with a warning.
TEST(ImportE2e, SoundLeftOutOfAClipIsNamed)
{
    struct Case {
        const char *dbType, *codec, *named, *picture;
        QStringList coding;
    };
    const Case cases[] = {
        { "DCP/PLX", "H264 FOR DCINEMA", "AC3", "testsrc=size=1920x1080:rate=24:duration=1",
            { QStringLiteral("-ac"), QStringLiteral("6"), QStringLiteral("-c:a"), QStringLiteral("ac3"),
                QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                QStringLiteral("ultrafast"), QStringLiteral("-g"), QStringLiteral("24"), QStringLiteral("-bf"),
                QStringLiteral("0") } },
        { "Korvel", "MPEG2", "MP3", "testsrc=size=720x576:rate=25:duration=1",
            { QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
                QStringLiteral("-c:v"), QStringLiteral("mpeg2video"), QStringLiteral("-g"), QStringLiteral("5") } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.named);
        const QString dbType = QLatin1String(c.dbType);
        Import t(dbType);
        const QString source = t.dir.path() + QStringLiteral("/sound.ts");
        ASSERT_TRUE(lavfiSource(source, QLatin1String(c.picture), QStringLiteral("sine=frequency=440:sample_rate=48000:duration=1"),
            c.coding + QStringList { QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-f"),
                           QStringLiteral("mpegts") }));
        ASSERT_TRUE(t.make(source, dbType, QLatin1String(c.codec), false, false, true)) << t.error.toStdString();
        const QString warning = QStringLiteral("Warning : %1 is not supported for this kind of database. Audio stream 1 "
                                               "(%2) is not imported.")
                                    .arg(QLatin1String(c.named), t.full.tasks.first()->job.input(0)->streams.value(1).desc);
        EXPECT_TRUE(t.full.tasks.first()->specialLog.contains(warning.toHtmlEscaped()))
            << t.full.tasks.first()->specialLog.toStdString();
        ASSERT_TRUE(t.run()) << dump(t.lines());
        const std::vector<Status> lines = t.lines();
        expectDoneWithProgress(lines, "Done ");
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const Status &l) { return l.report == warning; }))
            << dump(lines);
        EXPECT_TRUE(QString::fromUtf8(tavrel::test::readAll(t.full.log->path())).contains(warning.toHtmlEscaped()));
        myCDB clip;
        ASSERT_TRUE(clip.loadFolder(4, t.finalFolder()));
        EXPECT_EQ(clip.m_entry.m_media.audio_frames, 0);
        EXPECT_EQ(clip.m_entry.m_media.audio_tracks, 0);
    }
}

// The transport stream encoded into a DCP/PLX database as JPEG 2000: every
// picture decodes with OpenJPEG at the 2K size, the sound as long as the
// pictures, the package valid with the files' digests.
TEST(ImportE2e, TransportStreamEncodedIntoDcpJpeg2000)
{
    Import t(QStringLiteral("DCP/PLX"));
    // The fewest pictures a clip may have: each is coded at 2K.
    const QString source = transportStream(t.dir.path(), 5, "320x240");
    ASSERT_FALSE(source.isEmpty());
    ASSERT_TRUE(t.make(source, QStringLiteral("DCP/PLX"), QStringLiteral("JP2K FOR DCINEMA"))) << t.error.toStdString();
    ASSERT_TRUE(t.run()) << dump(t.lines());
    expectDoneWithProgress(t.lines());

    const QString folder = t.finalFolder();
    myCDB clip;
    ASSERT_TRUE(clip.loadFolder(4, folder));
    const KrvMedia &m = clip.m_entry.m_media;
    EXPECT_TRUE(m.video_path.startsWith(QLatin1String("jp2k_"))) << m.video_path.toStdString();
    EXPECT_TRUE(m.audio_path.startsWith(QLatin1String("wav_"))) << m.audio_path.toStdString();
    const QString video = folder + QLatin1Char('/') + m.video_path;
    const QString audio = folder + QLatin1Char('/') + m.audio_path;
    const int frames = m.video_frames + 1;
    EXPECT_EQ(frames, 5);
    EXPECT_EQ(m.audio_frames, m.video_frames);
    EXPECT_EQ(m.audio_tracks, 2);
    // Each picture is a codestream OpenJPEG decodes at the clip's size.
    QProcess dump;
    dump.start(QStringLiteral("ffmpeg"), { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-c:v"),
                                            QStringLiteral("libopenjpeg"), QStringLiteral("-i"), video,
                                            QStringLiteral("-f"), QStringLiteral("framemd5"), QStringLiteral("-") });
    ASSERT_TRUE(dump.waitForFinished(120000));
    EXPECT_EQ(dump.exitCode(), 0) << dump.readAllStandardError().toStdString();
    int decoded = 0;
    for (const QByteArray &line : dump.readAllStandardOutput().split('\n'))
        decoded += !line.startsWith('#') && !line.trimmed().isEmpty() ? 1 : 0;
    EXPECT_EQ(decoded, frames);
    EXPECT_EQ(probe(video, { QStringLiteral("-show_entries"), QStringLiteral("stream=width,height"), QStringLiteral("-of"),
                             QStringLiteral("csv=p=0") })
                  .toStdString(),
        QStringLiteral("%1,%2").arg(m.video_width).arg(m.video_height).toStdString());
    EXPECT_NEAR(durationOf(audio), durationOf(video), 0.001);

    const QString pkl = onlyFile(folder, "PKL_*.xml");
    const bool smpte = m.packaging_format != 0;
    expectValid(onlyFile(folder, "CPL_*.xml"), smpte ? "SMPTE-429-7-2006-CPL.xsd" : "PROTO-ASDCP-CPL-20040511.xsd");
    expectValid(pkl, smpte ? "SMPTE-429-8-2006-PKL.xsd" : "PROTO-ASDCP-PKL-20040311.xsd");
    expectValid(folder + QStringLiteral("/ASSETMAP"), smpte ? "SMPTE-429-9-2007-AM.xsd" : "PROTO-ASDCP-AM-20040311.xsd");
    const QByteArray list = tavrel::test::readAll(pkl);
    EXPECT_TRUE(list.contains("<Hash>" + sha1Base64(video) + "</Hash>"));
    EXPECT_TRUE(list.contains("<Hash>" + sha1Base64(audio) + "</Hash>"));
}

// The start timecode of the source becomes the clip's timecode offset, as
// a frame number at the clip's rate, without drop frames at 25 even when
// the source's GOP header claims them; the clip's
// texts name its source's folder and the task's title and category.
TEST(ImportE2e, StartTimecodeBecomesTheOffset)
{
    struct Case {
        const char *dbType, *codec, *size;
        bool dropFlag; // the GOP header claims drop-frame timecode
    } cases[] = {
        { "Korvel", "MPEG2", "320x240", false },
        { "Vestaline", "MPEG2 FOR VESTALINE", "1920x1080", false },
        { "Korvel", "MPEG2", "320x240", true },
        { "Vestaline", "MPEG2 FOR VESTALINE", "1920x1080", true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.dbType) + (c.dropFlag ? " drop" : ""));
        Import t(QLatin1String(c.dbType));
        const QString source = transportStream(t.dir.path(), 5, c.size,
            { QStringLiteral("-bf"), QStringLiteral("0"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                QStringLiteral("-timecode"), QStringLiteral("01:00:10:05") });
        ASSERT_FALSE(source.isEmpty());
        if (c.dropFlag) {
            // FFmpeg refuses drop frame at 25: set the flag, the first bit
            // after the GOP start code, in the stream itself.
            QByteArray ts = tavrel::test::readAll(source);
            const qsizetype gop = ts.indexOf(QByteArray("\x00\x00\x01\xB8", 4));
            ASSERT_GE(gop, 0);
            ts[gop + 4] = char(ts[gop + 4] | 0x80);
            QFile out(source);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(out.write(ts), ts.size());
        }
        ASSERT_TRUE(t.make(source, QLatin1String(c.dbType), QLatin1String(c.codec))) << t.error.toStdString();
        ASSERT_TRUE(t.run()) << dump(t.lines());
        expectDoneWithProgress(t.lines());
        myCDB clip;
        ASSERT_TRUE(clip.loadFolder(4, t.finalFolder()));
        EXPECT_EQ(clip.m_entry.m_media.timecode_offset, (3600 + 10) * 25 + 5);
        EXPECT_EQ(clip.m_entry.m_media.timecode_drop, 0);
        EXPECT_EQ(clip.m_entry.m_media.video_fps, 25);
        EXPECT_EQ(clip.m_entry.m_media.video_frames, 4);
        // The texts come from the task: its source file, title and category.
        EXPECT_EQ(clip.m_entry.m_media.generated_from.toStdString(), QFileInfo(source).absoluteFilePath().toStdString());
        EXPECT_EQ(clip.m_entry.m_media.title.toStdString(), std::string("Clip"));
        EXPECT_EQ(clip.m_entry.m_media.comment.toStdString(), std::string("Undefined/feature"));
    }
}

// At 59.94 an even last picture number of the finished clip is lowered by
// one while the sound is not shorter; an odd one stays, and so does the
// sound's.
TEST(ImportE2e, OddFrameCountsAt5994)
{
    struct Case {
        int frames, videoFrames, audioFrames;
    } cases[] = { { 5, 3, 4 }, { 6, 5, 5 } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frames);
        Import t(QStringLiteral("Korvel"));
        const QString source = transportStream(t.dir.path(), c.frames, "320x240", {}, QStringLiteral("60000/1001"));
        ASSERT_FALSE(source.isEmpty());
        ASSERT_TRUE(t.make(source, QStringLiteral("Korvel"), QStringLiteral("MPEG2"))) << t.error.toStdString();
        ASSERT_TRUE(t.run()) << dump(t.lines());
        expectDoneWithProgress(t.lines());
        // Every picture and sound frame reaches the files all the same.
        EXPECT_EQ(QFileInfo(t.file("Clip.m2v.idx")).size(), 512 + c.frames * 24);
        EXPECT_EQ(QFileInfo(t.file("Clip.aif.idx")).size(), 512 + c.frames * 24);
        myCDB clip;
        ASSERT_TRUE(clip.loadFolder(4, t.finalFolder()));
        const KrvMedia &m = clip.m_entry.m_media;
        EXPECT_EQ(m.video_fps, 60);
        EXPECT_EQ(m.video_frames, c.videoFrames);
        EXPECT_EQ(m.audio_frames, c.audioFrames);
    }
}

// The missing-frame check measures a source's decoding time stamps in the
// clock of its container: milliseconds in Matroska, a rate of the file's own
// in QuickTime and MP4, 90 kHz in transport streams. A clean source gets no
// warning, at 59.94 frames a second too, where milliseconds round each step
// by more than the check's tolerance; two pictures cut out of a stream whose
// time stamps go on are two missing frames; time stamps that jump once by
// less than half a frame (0.3 of one at 25) miss no frame and say nothing.
TEST(ImportE2e, MissingFramesCountedInTheClockOfTheSource)
{
    struct Case {
        const char *file, *rate;
        bool cut;
        const char *late; // 90 kHz ticks from the seventh picture on
        const char *warning;
        bool bFrames = false; // decoding time stamps from below 0 through it
    } cases[] = {
        { "clean.mkv", "25", false, nullptr, nullptr },
        { "clean.mkv", "60000/1001", false, nullptr, nullptr },
        { "clean.mov", "25", false, nullptr, nullptr },
        { "clean.mp4", "25", false, nullptr, nullptr, true },
        { "cut.ts", "25", true, nullptr, "Warning: Possible 2 missing frame(s)" },
        { "cut.mkv", "25", true, nullptr, "Warning: Possible 2 missing frame(s)" },
        { "cut.mkv", "60000/1001", true, nullptr, "Warning: Possible 2 missing frame(s)" },
        { "late.ts", "25", false, "1080", nullptr },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " at " + c.rate);
        Import t(QStringLiteral("Korvel"));
        const QString source = t.dir.path() + QLatin1Char('/') + QLatin1String(c.file);
        QStringList args { QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:v"), QStringLiteral("mpeg2video"),
            QStringLiteral("-g"), QStringLiteral("5"), QStringLiteral("-c:a"), QStringLiteral("mp2") };
        if (c.bFrames)
            args << QStringLiteral("-bf") << QStringLiteral("2");
        if (c.cut)
            args << QStringLiteral("-vf") << QStringLiteral("select='not(between(n\\,6\\,7))'") << QStringLiteral("-fps_mode")
                 << QStringLiteral("passthrough");
        // The encoder times pictures in whole frames: a part of one is added
        // to the coded stream's time stamps.
        const QString made = c.late ? source + QStringLiteral(".made.ts") : source;
        ASSERT_TRUE(lavfiSource(made, QStringLiteral("testsrc=size=320x240:rate=%1:duration=2").arg(QLatin1String(c.rate)),
            QStringLiteral("sine=frequency=440:sample_rate=48000:duration=2"), args));
        if (c.late)
            ASSERT_TRUE(tavrel::test::ffmpegOrFail({ QStringLiteral("-i"), made, QStringLiteral("-map"), QStringLiteral("0"),
                QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-bsf:v"),
                QStringLiteral("setts=pts=PTS+gte(N\\,6)*%1:dts=DTS+gte(N\\,6)*%1").arg(QLatin1String(c.late)), source }));
        if (c.late) {
            QStringList steps;
            qint64 previous = -1;
            for (const QByteArray &line : probe(source, { QStringLiteral("-select_streams"), QStringLiteral("v"),
                     QStringLiteral("-show_entries"), QStringLiteral("packet=dts"), QStringLiteral("-of"),
                     QStringLiteral("csv=p=0") }).split('\n')) {
                const QByteArray field = line.split(',').first().trimmed();
                if (field.isEmpty())
                    continue;
                if (previous >= 0 && field.toLongLong() - previous != 3600)
                    steps << QString::number(field.toLongLong() - previous);
                previous = field.toLongLong();
            }
            ASSERT_EQ(steps.join(QLatin1Char(' ')).toStdString(), std::string("4680")) << "the case: one step 0.3 frame late";
        }
        if (c.bFrames) {
            const QList<QByteArray> dts = probe(source, { QStringLiteral("-select_streams"), QStringLiteral("v"),
                QStringLiteral("-show_entries"), QStringLiteral("packet=dts"), QStringLiteral("-of"),
                QStringLiteral("csv=p=0") }).split('\n');
            ASSERT_TRUE(dts.size() > 2 && dts[0].trimmed().toLongLong() < 0 && dts[1].trimmed().toLongLong() == 0)
                << "the case: the first time stamp below 0, the second 0";
        }
        ASSERT_TRUE(t.make(source, QStringLiteral("Korvel"), QStringLiteral("MPEG2"))) << t.error.toStdString();
        ASSERT_TRUE(t.run()) << dump(t.lines());
        const std::vector<Status> lines = t.lines();
        ASSERT_TRUE(t.done()) << dump(lines);
        // The warning goes to the task's log, and the run ends "Done ". The
        // log's check of the last time stamps against the frame counts
        // measures in the same clock, and a clean source passes it.
        const QByteArray log = tavrel::test::readAll(t.full.log->path());
        EXPECT_EQ(log.count("frame(s)"), c.warning ? 1 : 0) << log.toStdString();
        if (!c.cut)
            EXPECT_FALSE(log.contains("possibly missing")) << log.toStdString();
        if (c.warning)
            EXPECT_TRUE(log.contains(c.warning)) << log.toStdString();
        EXPECT_EQ(lines.back().status.toStdString(), std::string(c.warning ? "Done " : "Done"));
    }
}

// An uncompressed movie into a Z4_UNCOMPRESSED database: one QuickTime file
// holds the pictures and eight channels of sound, each with its index.
// The source's sound outlasts its pictures (no -frames:v, which would cut
// the sound short too): a Z4 file pairs a sound frame with each picture,
// so its clip ends where the sound does.
TEST(ImportE2e, UncompressedMovieIntoZ4Uncompressed)
{
    Import t(QStringLiteral("Z4_UNCOMPRESSED"));
    const QString source = t.dir.path() + QStringLiteral("/source.mov");
    ASSERT_TRUE(lavfiSource(source, QStringLiteral("testsrc=size=1280x720:rate=50:duration=0.12"),
        QStringLiteral("sine=frequency=440:sample_rate=48000:duration=0.2"),
        { QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"),
            QStringLiteral("-c:v"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("uyvy422") }));
    ASSERT_TRUE(t.make(source, QStringLiteral("Z4_UNCOMPRESSED"), QStringLiteral("UNCOMP"))) << t.error.toStdString();
    ASSERT_TRUE(t.run()) << dump(t.lines());
    expectDoneWithProgress(t.lines());

    for (const char *name : { "Clip.mov", "Clip.mov.vid.idx", "Clip.mov.aud.idx", "content.dbc" })
        EXPECT_TRUE(QFileInfo::exists(t.file(name))) << name;
    myCDB clip;
    ASSERT_TRUE(clip.loadFolder(4, t.finalFolder()));
    const KrvMedia &m = clip.m_entry.m_media;
    EXPECT_EQ(m.audio_tracks, 8);
    EXPECT_EQ(m.audio_type, 1);
    const QByteArray pictures = probe(t.file("Clip.mov"),
        { QStringLiteral("-select_streams"), QStringLiteral("v:0"), QStringLiteral("-count_packets"),
            QStringLiteral("-show_entries"), QStringLiteral("stream=nb_read_packets"), QStringLiteral("-of"),
            QStringLiteral("csv=p=0") });
    EXPECT_EQ(pictures.toInt(), m.video_frames + 1) << pictures.toStdString();
    EXPECT_EQ(QFileInfo(t.file("Clip.mov.vid.idx")).size(), 512 + 32 * (m.video_frames + 1));
}

// A sequence of 16-bit TIFF pictures encoded into a DCP/PLX database: 2K
// JPEG 2000 codestreams of the digital-cinema profile, whose 12-bit
// components FFmpeg takes for X'Y'Z'.
TEST(ImportE2e, SixteenBitTiffSequenceEncodedAsJpeg2000)
{
    Import t(QStringLiteral("DCP/PLX"));
    const QString folder = t.dir.path() + QStringLiteral("/frames");
    QDir().mkpath(folder);
    ASSERT_TRUE(tavrel::test::ffmpegOrFail({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("testsrc=size=320x240:rate=24"), QStringLiteral("-frames:v"), QStringLiteral("5"),
        QStringLiteral("-pix_fmt"), QStringLiteral("rgb48le"), folder + QStringLiteral("/pic_%05d.tif") }));
    ASSERT_TRUE(t.make(folder + QStringLiteral("/pic_00001.tif"), QStringLiteral("DCP/PLX"),
        QStringLiteral("JP2K FOR DCINEMA"), true))
        << t.error.toStdString();
    ASSERT_TRUE(t.run()) << dump(t.lines());
    ASSERT_FALSE(t.lines().empty());
    EXPECT_TRUE(t.lines().back().status.startsWith(QLatin1String("Done"))) << dump(t.lines());

    myCDB clip;
    ASSERT_TRUE(clip.loadFolder(4, t.finalFolder()));
    const KrvMedia &m = clip.m_entry.m_media;
    EXPECT_EQ(m.video_frames, 4);
    const QString video = t.finalFolder() + QLatin1Char('/') + m.video_path;
    EXPECT_EQ(probe(video, { QStringLiteral("-show_entries"), QStringLiteral("stream=width,height,pix_fmt"),
                             QStringLiteral("-of"), QStringLiteral("csv=p=0") })
                  .toStdString(),
        QStringLiteral("%1,%2,xyz12le").arg(m.video_width).arg(m.video_height).toStdString());
    EXPECT_EQ(m.video_height, 1080) << "a 2K picture of the source's aspect";
    QProcess dump;
    dump.start(QStringLiteral("ffmpeg"), { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-c:v"),
                                            QStringLiteral("libopenjpeg"), QStringLiteral("-i"), video,
                                            QStringLiteral("-f"), QStringLiteral("framemd5"), QStringLiteral("-") });
    ASSERT_TRUE(dump.waitForFinished(120000));
    EXPECT_EQ(dump.exitCode(), 0) << dump.readAllStandardError().toStdString();
    int decoded = 0;
    for (const QByteArray &line : dump.readAllStandardOutput().split('\n'))
        decoded += !line.startsWith('#') && !line.trimmed().isEmpty() ? 1 : 0;
    EXPECT_EQ(decoded, 5);
}

// `count` 2K cinema codestreams FFmpeg codes of its test pictures (in a
// folder below `dir`), written by our writer into a JPEG 2000 track file at
// `path`; the codestreams, none when a step failed.
QList<QByteArray> cinemaTrack(const QString &dir, int count, const QString &path)
{
    const QString frames = dir + QStringLiteral("/j2c");
    QDir().mkpath(frames);
    if (!tavrel::test::ffmpegOrFail({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("testsrc=size=2048x1080:rate=24"), QStringLiteral("-frames:v"), QString::number(count),
            QStringLiteral("-c:v"), QStringLiteral("libopenjpeg"), QStringLiteral("-profile:v"), QStringLiteral("cinema2k"),
            QStringLiteral("-cinema_mode"), QStringLiteral("2k_24"), QStringLiteral("-pix_fmt"), QStringLiteral("xyz12le"),
            QStringLiteral("-f"), QStringLiteral("image2"), frames + QStringLiteral("/f%02d.j2c") }))
        return {};
    QList<QByteArray> codestreams;
    for (int i = 1; i <= count; ++i)
        codestreams << tavrel::test::readAll(frames + QStringLiteral("/f%1.j2c").arg(i, 2, 10, QLatin1Char('0')));
    ASDCP::JP2K::MXFWriter w;
    if (w.OpenWrite(QFile::encodeName(path).constData(), mxftest::makeInfo(ASDCP::LS_MXF_SMPTE),
            mxftest::makeJP2KDesc(2048, 1080, ASDCP::Rational(24, 1)))
        != ASDCP::RESULT_OK)
        return {};
    for (QByteArray f : codestreams) {
        ASDCP::JP2K::FrameBuffer fb;
        fb.SetData(reinterpret_cast<byte_t *>(f.data()), ui32_t(f.size()));
        fb.Size(ui32_t(f.size()));
        if (f.isEmpty() || w.WriteFrame(fb) != ASDCP::RESULT_OK)
            return {};
    }
    return w.Finalize() == ASDCP::RESULT_OK ? codestreams : QList<QByteArray>();
}

// A DCP picture track laid out by another writer (fill items on a 512-byte
// grid, 8-byte lengths, dark metadata, index segments of its own) around
// digital-cinema codestreams FFmpeg coded: re-wrapped into a DCP/PLX
// database, the new track holds the same codestreams.
TEST(ImportE2e, DcpPictureTrackOfAnotherWriterRewrapped)
{
    Import t(QStringLiteral("DCP/PLX"));
    // Our writer first, then the other writer's layout around its packets.
    const QString ours = t.dir.path() + QStringLiteral("/ours.mxf");
    const QList<QByteArray> codestreams = cinemaTrack(t.dir.path(), 5, ours);
    ASSERT_EQ(codestreams.size(), 5);
    const mxftest::SourceFile src = mxftest::takeSource(QFile::encodeName(ours).toStdString(), 5);
    ASSERT_EQ(src.packets.size(), 5u);
    mxftest::Layout layout;
    layout.kag = 512;
    layout.berBytes = 8;
    layout.darkSets = 2;
    layout.entriesPerSegment = 2;
    const QString source = t.dir.path() + QStringLiteral("/other_writer.mxf");
    mxftest::saveFile(QFile::encodeName(source).toStdString(),
        mxftest::buildFile(src, std::vector<mxftest::LayoutEntry>(5, mxftest::LayoutEntry { 0, 0, 0x80 }), layout));

    ASSERT_TRUE(t.make(source, QStringLiteral("DCP/PLX"), QStringLiteral("JP2K FOR DCINEMA"), false, true))
        << t.error.toStdString();
    ASSERT_TRUE(t.run()) << dump(t.lines());
    ASSERT_FALSE(t.lines().empty());
    EXPECT_TRUE(t.lines().back().status.startsWith(QLatin1String("Done"))) << dump(t.lines());
    EXPECT_TRUE(tavrel::test::readAll(t.dir.path() + QStringLiteral("/task.txt")).contains("File does not need to be encoded"))
        << tavrel::test::readAll(t.dir.path() + QStringLiteral("/task.txt")).constData();

    myCDB clip;
    ASSERT_TRUE(clip.loadFolder(4, t.finalFolder()));
    const KrvMedia &m = clip.m_entry.m_media;
    EXPECT_EQ(m.video_frames, 4);
    ASDCP::JP2K::MXFReader reader;
    ASSERT_EQ(reader.OpenRead(QFile::encodeName(t.finalFolder() + QLatin1Char('/') + m.video_path).constData()),
        ASDCP::RESULT_OK);
    ASDCP::JP2K::FrameBuffer fb(4 * 1024 * 1024);
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(reader.ReadFrame(ui32_t(i), fb), ASDCP::RESULT_OK) << i;
        EXPECT_TRUE(QByteArray(reinterpret_cast<const char *>(fb.RoData()), qsizetype(fb.Size())) == codestreams[i])
            << "frame " << i;
    }
}

// The MD5 of each video packet (`copy`) or decoded picture of a file, as
// FFmpeg's framemd5 gives them, in order.
QList<QByteArray> frameDigests(const QString &path, bool copy)
{
    QProcess p;
    QStringList args { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path, QStringLiteral("-map"),
        QStringLiteral("0:v") };
    if (copy)
        args << QStringLiteral("-c") << QStringLiteral("copy");
    p.start(QStringLiteral("ffmpeg"), args << QStringLiteral("-f") << QStringLiteral("framemd5") << QStringLiteral("-"));
    if (!p.waitForFinished(120000))
        return {};
    QList<QByteArray> digests;
    for (const QByteArray &line : p.readAllStandardOutput().split('\n'))
        if (!line.startsWith('#') && !line.trimmed().isEmpty())
            digests << line.split(',').last().trimmed();
    return digests;
}

// Track files damaged as a broken writer or a cut copy leaves them, made
// from files our writer made by rewriting the bytes that SMPTE ST 377-1
// places: index stream offsets that do not increase with the edit units
// (all 0), or a last essence packet whose BER length claims 16 MiB past the
// end of the file while the index lists it. The first is refused with an
// "Error: " text and no clip; the second ends "Done " with the warning in
// the log, its clip holding the source's whole frames in order.
TEST(ImportTrackE2e, MxfTracksWithADamagedIndexOrLastFrame)
{
    QTemporaryDir sources;
    // Six different JPEG 2000 codestreams in a track file of our writer.
    const QString jp2k = sources.path() + QStringLiteral("/jp2k.mxf");
    ASSERT_EQ(cinemaTrack(sources.path(), 6, jp2k).size(), 6);
    // Twelve MPEG-2 pictures in the track file a real import made.
    QString mpeg2;
    {
        Import v(QStringLiteral("Vestaline"));
        const QString ts = transportStream(v.dir.path(), 12, "720x576", { QStringLiteral("-an") });
        ASSERT_TRUE(v.make(ts, QStringLiteral("Vestaline"), QStringLiteral("MPEG2 FOR VESTALINE"))) << v.error.toStdString();
        ASSERT_TRUE(v.run()) << dump(v.lines());
        mpeg2 = sources.path() + QStringLiteral("/mpeg2.mxf");
        ASSERT_TRUE(QFile::copy(v.file("Clip.v.mxf"), mpeg2));
    }
    const QList<QByteArray> jp2kPackets = frameDigests(jp2k, true);
    ASSERT_EQ(jp2kPackets.size(), 6);
    ASSERT_EQ(QSet<QByteArray>(jp2kPackets.begin(), jp2kPackets.end()).size(), 6) << "six different frames";
    const QList<QByteArray> mpeg2Pictures = frameDigests(mpeg2, false);
    ASSERT_EQ(mpeg2Pictures.size(), 12);

    enum Damage { ZeroOffsets, LongLastPacket };
    struct Case {
        const char *name;
        const QString *source;
        Damage damage;
        const char *dbType, *codec;
        bool thumbnail; // the transfer window's probe; without it, a drop-in's
    };
    const Case cases[] = {
        { "JPEG 2000, every stream offset 0", &jp2k, ZeroOffsets, "DCP/PLX", "JP2K FOR DCINEMA", false },
        { "JPEG 2000, last frame past the end", &jp2k, LongLastPacket, "DCP/PLX", "JP2K FOR DCINEMA", true },
        { "MPEG-2, last frame past the end", &mpeg2, LongLastPacket, "Vestaline", "MPEG2 FOR VESTALINE", true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Import t(QLatin1String(c.dbType));
        const QByteArray clean = tavrel::test::readAll(*c.source);
        mxftest::Bytes bytes(clean.begin(), clean.end());
        const std::vector<size_t> offsets = mxftest::streamOffsetFields(bytes);
        ASSERT_FALSE(offsets.empty());
        if (c.damage == ZeroOffsets) {
            for (size_t at : offsets)
                mxftest::setU64(bytes, at, 0);
        } else {
            mxftest::stretchLastIndexedPacket(bytes);
        }
        const QString source = t.dir.path() + QStringLiteral("/source.mxf");
        mxftest::saveFile(QFile::encodeName(source).toStdString(), bytes);

        ASSERT_TRUE(t.make(source, QLatin1String(c.dbType), QLatin1String(c.codec), false, c.thumbnail, !c.thumbnail))
            << t.error.toStdString();
        ASSERT_TRUE(t.run(c.damage != ZeroOffsets)) << dump(t.lines());
        const std::vector<Status> lines = t.lines();
        ASSERT_FALSE(lines.empty());
        const QString log = QString::fromLocal8Bit(tavrel::test::readAll(t.dir.path() + QStringLiteral("/task.txt")));
        if (c.damage == ZeroOffsets) {
            EXPECT_EQ(lines.back().status.toStdString(), std::string("Failed")) << dump(lines);
            EXPECT_EQ(lines.back().report.toStdString(),
                QStringLiteral("Error: MXF file %1 has a damaged index: its frame offsets do not increase or lie "
                               "outside the essence.")
                    .arg(source)
                    .toStdString())
                << dump(lines);
            EXPECT_FALSE(QFileInfo::exists(t.finalFolder()));
            EXPECT_FALSE(tavrel::test::readAll(t.db + QStringLiteral("/db_content.xml")).contains(kClipUuid.toLatin1()));
            continue;
        }
        EXPECT_EQ(lines.back().status.toStdString(), std::string("Done ")) << dump(lines);
        EXPECT_TRUE(log.contains(QStringLiteral("Warning : Source file %1 holds fewer whole frames than its index "
                                                "lists: its last frame is damaged and has been left out.")
                                     .arg(source)))
            << log.toStdString();
        myCDB clip;
        ASSERT_TRUE(clip.loadFolder(4, t.finalFolder()));
        const QString video = t.finalFolder() + QLatin1Char('/') + clip.m_entry.m_media.video_path;
        if (c.source == &jp2k) {
            EXPECT_EQ(clip.m_entry.m_media.video_frames, 4);
            EXPECT_EQ(frameDigests(video, true), jp2kPackets.mid(0, 5)) << "the codestreams, unchanged and in order";
        } else {
            EXPECT_EQ(clip.m_entry.m_media.video_frames, 10);
            EXPECT_EQ(frameDigests(video, false), mpeg2Pictures.mid(0, 11)) << "the pictures, in order";
        }
    }
}

// The MPEG-2 track of an import describes the stream it holds: the
// descriptor's ProfileAndLevel (SMPTE ST 381, found through the primer) is
// the sequence extension's profile_and_level_indication of the track's own
// first picture, and its BitRate the maximum the sequence header states
// (the clip description's where it has one: the encoder's rate; a pair's
// description sums both eyes', its track says one eye's). Encoded for a cinema server (Main@High in long GOPs
// and in I-only stereoscopic pairs, where FFmpeg's unknown -99 used to be
// masked into 0xDD) and re-wrapped for a Vestaline unit (a Main@Main
// source, no longer called Main@High; its description has no bit rate).
TEST(ImportTrackE2e, Mpeg2DescriptorSaysTheStreamsProfileAndLevel)
{
    struct Case {
        const char *name, *dbType, *codec, *size, *gop;
        bool pair;
        int profileAndLevel;
    };
    for (const Case &c : { Case { "cinema, long GOP", "DCP/PLX", "MPEG2 FOR DCINEMA", "1920x1080",
                               "Single Pass Closed GOP", false, 0x44 },
             Case { "cinema, stereoscopic pair, I only", "DCP/PLX", "MPEG2 FOR DCINEMA", "1920x1080", "I only", true, 0x44 },
             Case { "Vestaline, re-wrapped", "Vestaline", "MPEG2 FOR VESTALINE", "720x576", nullptr, false, 0x48 } }) {
        SCOPED_TRACE(c.name);
        Import t(QLatin1String(c.dbType));
        const QStringList coding { QStringLiteral("-bf"), QStringLiteral("0"), QStringLiteral("-pix_fmt"),
            QStringLiteral("yuv420p"), QStringLiteral("-b:v"), QStringLiteral("4M"), QStringLiteral("-maxrate"),
            QStringLiteral("4M"), QStringLiteral("-bufsize"), QStringLiteral("2M") };
        QString source = transportStream(t.dir.path(), 6, c.size, coding);
        ASSERT_FALSE(source.isEmpty());
        QString dbType = QLatin1String(c.dbType), codec = QLatin1String(c.codec);
        CProfile profile(dbType, codec);
        if (c.gop)
            profile.m_gop = QLatin1String(c.gop);
        if (c.pair) {
            profile.m_useIdentifiers = true;
            profile.m_dual3dMethod = 0;
            profile.m_leftIdentifier = QStringLiteral("_L");
            profile.m_rightIdentifier = QStringLiteral("_R");
            ASSERT_TRUE(QFile::copy(source, t.dir.path() + QStringLiteral("/film_R.ts")));
            ASSERT_TRUE(QFile::rename(source, t.dir.path() + QStringLiteral("/film_L.ts")));
            source = t.dir.path() + QStringLiteral("/film_L.ts");
        }
        ASSERT_TRUE(t.make(source, dbType, codec, false, false, false, &profile)) << t.error.toStdString();
        ASSERT_EQ(t.full.tasks.first()->job.inputs.size(), c.pair ? 2 : 1);
        ASSERT_TRUE(t.run()) << dump(t.lines());
        ASSERT_TRUE(t.lines().back().status.startsWith(QLatin1String("Done"))) << dump(t.lines());
        myCDB clip;
        ASSERT_TRUE(clip.loadFolder(4, t.finalFolder()));
        const KrvMedia &m = clip.m_entry.m_media;
        EXPECT_EQ(m.dual3d, c.pair ? 1 : 0);
        const QByteArray track = tavrel::test::readAll(t.finalFolder() + QLatin1Char('/') + m.video_path);
        const mxftest::Bytes file(track.begin(), track.end());
        const mxftest::Mpeg2DescriptorItems stream = mxftest::mpeg2SequenceItems(mxftest::firstMpeg2Picture(file));
        const mxftest::Mpeg2DescriptorItems descriptor = mxftest::mpeg2DescriptorItems(file);
        EXPECT_EQ(stream.profileAndLevel, c.profileAndLevel) << "the stream itself";
        EXPECT_EQ(descriptor.profileAndLevel, stream.profileAndLevel);
        EXPECT_EQ(descriptor.bitRate, stream.bitRate) << "the maximum the sequence header states";
        if (m.video_bitrate > 0 && !c.pair)
            EXPECT_EQ(descriptor.bitRate, m.video_bitrate) << "the clip description's";
    }
}

// What FFmpeg decodes of `input` (its arguments before the output).
QByteArray decoded(const QStringList &input, const QStringList &output)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), QStringList { QStringLiteral("-v"), QStringLiteral("error") } + input + output +
            QStringList { QStringLiteral("-") });
    if (!p.waitForFinished(120000)) {
        ADD_FAILURE() << "ffmpeg did not finish";
        return QByteArray();
    }
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

// Each decoded picture as 16 x 16 grey levels, in the order FFmpeg decodes.
std::vector<QByteArray> greyPictures(const QStringList &input)
{
    const QByteArray grey = decoded(input, { QStringLiteral("-vf"), QStringLiteral("scale=16:16"),
        QStringLiteral("-pix_fmt"), QStringLiteral("gray"), QStringLiteral("-f"), QStringLiteral("rawvideo") });
    std::vector<QByteArray> out;
    for (qsizetype at = 0; at + 256 <= grey.size(); at += 256)
        out.push_back(grey.mid(at, 256));
    return out;
}

int meanLevel(const QByteArray &picture)
{
    int sum = 0;
    for (char c : picture)
        sum += quint8(c);
    return picture.isEmpty() ? 0 : sum / int(picture.size());
}

// The pictures that are white, by their index in the decoded video.
std::vector<int> whitePictures(const QStringList &input)
{
    std::vector<int> out;
    const std::vector<QByteArray> pictures = greyPictures(input);
    for (size_t i = 0; i < pictures.size(); ++i)
        if (meanLevel(pictures[i]) > 128)
            out.push_back(int(i));
    return out;
}

// The first 48 kHz sample that is loud (the burst's onset); -1 for none.
qint64 firstLoudSample(const QStringList &input)
{
    const QByteArray pcm = decoded(input, { QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-ar"),
        QStringLiteral("48000"), QStringLiteral("-f"), QStringLiteral("s16le") });
    for (qsizetype i = 0; i + 1 < pcm.size(); i += 2) {
        const int v = qint16(quint16(quint8(pcm[i])) | quint16(quint8(pcm[i + 1]) << 8));
        if (std::abs(v) > 8000)
            return i / 2;
    }
    return -1;
}

// An H.264 transport stream with B pictures (its first picture is shown two
// frames after it is decoded, its sound starts just before it is shown):
// the white picture 50 and the 1 kHz burst under it stay together and at
// picture 50 of the clip, re-wrapped or encoded.
TEST(ImportE2e, SoundStaysWithItsPictureOverBPictures)
{
    struct Case {
        const char *db, *codec;
    };
    for (const Case c : { Case { "Vestaline", "H264 FOR VESTALINE" }, Case { "Korvel", "MPEG2" } }) {
        SCOPED_TRACE(c.db);
        Import t(QLatin1String(c.db));
        const QString source = t.dir.path() + QStringLiteral("/burst.ts");
        ASSERT_TRUE(tavrel::test::ffmpegOrFail({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("color=c=black:size=1920x1080:rate=25:duration=4"), QStringLiteral("-f"),
            QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("aevalsrc=if(between(t\\,2\\,2.2)\\,0.8*sin(2*PI*1000*t)\\,0):s=48000:d=4"),
            QStringLiteral("-vf"), QStringLiteral("drawbox=enable='eq(n,50)':color=white:t=fill"),
            QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("veryfast"),
            QStringLiteral("-bf"), QStringLiteral("2"), QStringLiteral("-g"), QStringLiteral("12"),
            QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-c:a"), QStringLiteral("aac"),
            QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-frames:v"), QStringLiteral("100"),
            QStringLiteral("-f"), QStringLiteral("mpegts"), source }));
        // The case itself: the first picture is decoded two frames before
        // it is shown, and the sound starts more than a 24p frame after that.
        const QList<QByteArray> video = probe(source, { QStringLiteral("-select_streams"), QStringLiteral("v"),
            QStringLiteral("-show_entries"), QStringLiteral("packet=pts,dts"), QStringLiteral("-of"),
            QStringLiteral("csv=p=0"), QStringLiteral("-read_intervals"), QStringLiteral("%+#1") }).split(',');
        const qint64 audio = probe(source, { QStringLiteral("-select_streams"), QStringLiteral("a"),
            QStringLiteral("-show_entries"), QStringLiteral("packet=pts"), QStringLiteral("-of"),
            QStringLiteral("csv=p=0"), QStringLiteral("-read_intervals"), QStringLiteral("%+#1") })
                                 .split(',')
                                 .first()
                                 .toLongLong();
        ASSERT_GE(video.size(), 2);
        EXPECT_EQ(video[0].toLongLong() - video[1].toLongLong(), 7200);
        EXPECT_GT(audio - video[1].toLongLong(), 3750);
        EXPECT_LT(audio, video[0].toLongLong());

        ASSERT_TRUE(t.make(source, QLatin1String(c.db), QLatin1String(c.codec))) << t.error.toStdString();
        ASSERT_TRUE(t.run()) << dump(t.lines());
        myCDB clip;
        ASSERT_TRUE(clip.loadFolder(4, t.finalFolder()));
        const KrvMedia &m = clip.m_entry.m_media;
        const QString pictures = t.finalFolder() + QLatin1Char('/') + m.video_path;
        const QString sound = t.finalFolder() + QLatin1Char('/') + m.audio_path;
        const bool korvel = QLatin1String(c.db) == QLatin1String("Korvel");
        // Korvel's sound is bare 16-bit big-endian PCM.
        const QStringList soundInput = korvel
            ? QStringList { QStringLiteral("-f"), QStringLiteral("s16be"), QStringLiteral("-ar"), QStringLiteral("48000"),
                  QStringLiteral("-ac"), QString::number(m.audio_tracks), QStringLiteral("-i"), sound }
            : QStringList { QStringLiteral("-i"), sound };
        EXPECT_EQ(whitePictures({ QStringLiteral("-i"), pictures }), std::vector<int> { 50 })
            << "no picture of the start is lost";
        const qint64 onset = firstLoudSample(soundInput);
        EXPECT_NEAR(double(onset), 50.0 * 1920.0, 1920.0) << "the burst is under its picture";
    }
}

// Sound that FFmpeg's demuxer hands over in packets far larger than one
// frame of video (Matroska keeps each block of 1 s, 2 s or 50000 samples
// whole), and sound that ends part-way through the last picture: the Korvel
// clip holds every sample FFmpeg decodes, resampled as FFmpeg's resampler
// does with the same settings where the source is not at 48 kHz, and only
// the rest of the last picture is silence.
TEST(ImportE2e, SoundInLargePacketsIsKeptWhole)
{
    struct Case {
        const char *name;
        int rate, channels, blockSamples, fps;
        double soundSeconds;
    };
    for (const Case c : { Case { "six channels in 1 s blocks", 48000, 6, 48000, 25, 3.0 },
             Case { "44.1 kHz in 2 s blocks, resampled", 44100, 2, 88200, 25, 3.0 },
             Case { "44.1 kHz in 1 s blocks at 24 fps", 44100, 2, 44100, 24, 3.0 },
             Case { "32 kHz in blocks of 50000 samples", 32000, 2, 50000, 24, 3.0 },
             Case { "96 kHz in 1 s blocks", 96000, 2, 96000, 24, 3.0 },
             Case { "48 kHz ending in the last picture", 48000, 2, 1024, 24, 2.98 } }) {
        SCOPED_TRACE(c.name);
        Import t(QStringLiteral("Korvel"));
        const QString source = t.dir.path() + QStringLiteral("/blocks.mkv");
        QStringList tones;
        for (int ch = 0; ch < c.channels; ++ch)
            tones << QStringLiteral("0.%1*sin(2*PI*%2*t)").arg(3 + ch).arg(440 + 110 * ch);
        ASSERT_TRUE(tavrel::test::ffmpegOrFail({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("testsrc=size=320x240:rate=%1:duration=3").arg(c.fps), QStringLiteral("-f"),
            QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("aevalsrc=%1:s=%2:n=%3:d=%4")
                .arg(tones.join(QLatin1Char('|')))
                .arg(c.rate)
                .arg(c.blockSamples)
                .arg(c.soundSeconds),
            QStringLiteral("-c:v"), QStringLiteral("mpeg2video"), QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"),
            QStringLiteral("-f"), QStringLiteral("matroska"), source }));
        const QByteArray sizes = probe(source, { QStringLiteral("-select_streams"), QStringLiteral("a"),
            QStringLiteral("-show_entries"), QStringLiteral("packet=size"), QStringLiteral("-of"), QStringLiteral("csv=p=0"),
            QStringLiteral("-read_intervals"), QStringLiteral("%+#1") });
        ASSERT_EQ(sizes.split(',').first().toInt(), c.blockSamples * c.channels * 2) << "the case: one block a packet";

        ASSERT_TRUE(t.make(source, QStringLiteral("Korvel"), QStringLiteral("MPEG2"))) << t.error.toStdString();
        ASSERT_TRUE(t.run()) << dump(t.lines());
        EXPECT_TRUE(t.done()) << dump(t.lines());
        KrvMedia m;
        QByteArray written;
        ASSERT_TRUE(t.clipSound(c.channels, m, written));
        QStringList output { QStringLiteral("-map"), QStringLiteral("0:a") };
        if (c.rate != 48000)
            output << QStringLiteral("-af")
                   << QStringLiteral("aresample=48000:filter_size=16:phase_shift=10:linear_interp=0:cutoff=0.8");
        output << QStringLiteral("-f") << QStringLiteral("s16be");
        const QByteArray expected = decoded({ QStringLiteral("-i"), source }, output);
        // The sound of every picture, the last one's too, then the silence
        // that completes the last picture and nothing more.
        const qsizetype whole = qsizetype(m.video_frames + 1) * (48000 / c.fps) * c.channels * 2;
        EXPECT_EQ(written.size(), whole);
        EXPECT_GE(expected.size(), qsizetype(c.soundSeconds * 48000 - 16) * c.channels * 2);
        ASSERT_LE(expected.size(), whole);
        ASSERT_GE(written.size(), expected.size());
        qsizetype firstDifference = -1;
        for (qsizetype i = 0; i < expected.size() && firstDifference < 0; ++i)
            if (written[i] != expected[i])
                firstDifference = i;
        EXPECT_EQ(firstDifference, -1) << "sample " << firstDifference / 2 / c.channels << " of "
                                       << expected.size() / 2 / c.channels;
        EXPECT_EQ(written.mid(expected.size()).count('\0'), written.size() - expected.size()) << "silence after it";
        const std::vector<Status> lines = t.lines();
        EXPECT_FALSE(std::any_of(lines.begin(), lines.end(),
            [](const Status &l) { return l.report.contains(QLatin1String("Silence added at the end")); }))
            << dump(lines);
    }
}

// A factory profile of a database type, from a profile folder of its own.
CProfile factoryProfile(const QString &folder, const QString &dbType, const QString &name)
{
    EXPECT_TRUE(QDir().mkpath(folder));
    CProfileManager profiles;
    EXPECT_TRUE(profiles.load(folder, dbType));
    const CProfile *p = profiles.findProfile(name);
    EXPECT_NE(p, nullptr) << name.toStdString();
    QString type = dbType;
    QString codec = QStringLiteral("JP2K FOR DCINEMA");
    return p ? *p : CProfile(type, codec);
}

// The number of pictures FFmpeg reads from a file.
int pictureCount(const QString &path)
{
    return probe(path, { QStringLiteral("-count_packets"), QStringLiteral("-show_entries"),
                           QStringLiteral("stream=nb_read_packets"), QStringLiteral("-of"), QStringLiteral("csv=p=0") })
        .split(',')
        .first()
        .toInt();
}

// The run ended done, writing as many sound frames as `frames` pictures;
// the clip's description, its picture track and its sound track, read by
// FFmpeg, say the same, the sound lasting `seconds` (a `korvel` clip's is
// bare 16-bit big-endian PCM, the others' a track file). Gives the clip's
// description.
KrvMedia expectSoundAsLongAsPictures(const Import &t, bool korvel, int frames, double seconds)
{
    const std::vector<Status> lines = t.lines();
    EXPECT_TRUE(t.done()) << dump(lines);
    const QString written = QString::asprintf("Debug: Output : %d video frames and %d audio frames have been written.",
        frames, frames);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const Status &l) { return l.report == written; }))
        << dump(lines);
    myCDB clip;
    EXPECT_TRUE(clip.loadFolder(4, t.finalFolder()));
    const KrvMedia &m = clip.m_entry.m_media;
    EXPECT_EQ(m.video_frames, frames - 1);
    EXPECT_EQ(m.audio_frames, frames - 1);
    const QString audio = t.finalFolder() + QLatin1Char('/') + m.audio_path;
    const double sound = korvel
        ? probe(audio, { QStringLiteral("-f"), QStringLiteral("s16be"), QStringLiteral("-ar"), QStringLiteral("48000"),
                           QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-show_entries"),
                           QStringLiteral("format=duration"), QStringLiteral("-of"), QStringLiteral("csv=p=0") })
              .toDouble()
        : durationOf(audio);
    EXPECT_NEAR(sound, seconds, 1e-6);
    EXPECT_EQ(pictureCount(t.finalFolder() + QLatin1Char('/') + m.video_path), frames);
    return m;
}

// A 576i DV file with exactly 3 s of PCM into a Korvel database with a
// leader and a trailer of 1 s: 125 pictures and 125 sound frames, and a
// sound track as long as the pictures.
TEST(ImportE2e, DvWithLeaderAndTrailerIntoKorvelKeepsSoundAsLongAsPictures)
{
    Import t(QStringLiteral("Korvel"));
    const QString source = t.dir.path() + QStringLiteral("/dv.avi");
    ASSERT_TRUE(lavfiSource(source, QStringLiteral("testsrc=size=720x576:rate=25:duration=3"),
        QStringLiteral("sine=frequency=440:sample_rate=48000:duration=3"),
        { QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:v"), QStringLiteral("dvvideo"),
            QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-c:a"), QStringLiteral("pcm_s16le") }));
    ASSERT_EQ(probe(source, { QStringLiteral("-select_streams"), QStringLiteral("a"), QStringLiteral("-show_entries"),
                                QStringLiteral("stream=nb_frames"), QStringLiteral("-of"), QStringLiteral("csv=p=0") })
                  .toInt(),
        3 * 48000)
        << "the case: exactly 3 s of sound";
    QString type = QStringLiteral("Korvel");
    QString codec = QStringLiteral("MPEG2");
    CProfile profile(type, codec);
    profile.m_leadingTrailingDuration = 1;
    profile.m_leadingTrailingFramePos = 0;
    profile.m_leadingTrailingFrameType = 0;
    ASSERT_TRUE(t.make(source, QStringLiteral("Korvel"), QStringLiteral("MPEG2"), false, false, false, &profile))
        << t.error.toStdString();
    ASSERT_TRUE(t.run()) << dump(t.lines());
    const KrvMedia m = expectSoundAsLongAsPictures(t, true, 125, 5.0);
    EXPECT_EQ(QFileInfo(t.finalFolder() + QLatin1Char('/') + m.audio_path + QStringLiteral(".idx")).size(),
        512 + 125 * 24);
}

// A movie whose PCM outlasts its 10 pictures at 25 fps, by 10 ms or by half
// a second, into each database type: as many sound frames as pictures in
// the report and the clip, and a sound track as long as the pictures.
TEST(ImportE2e, SoundLongerThanThePicturesEndsWithThem)
{
    struct Case {
        const char *dbType, *codec, *size;
        double sound;
    };
    for (const Case c : { Case { "Korvel", "MPEG2", "720x576", 0.41 },
             Case { "Vestaline", "MPEG2 FOR VESTALINE", "1920x1080", 0.41 },
             Case { "DCP/PLX", "JP2K FOR DCINEMA", "720x576", 0.41 },
             Case { "Z4_HD", "JPEG 2000", "1920x1080", 0.41 }, Case { "Korvel", "MPEG2", "720x576", 0.9 },
             Case { "Vestaline", "MPEG2 FOR VESTALINE", "1920x1080", 0.9 },
             Case { "DCP/PLX", "JP2K FOR DCINEMA", "720x576", 0.9 },
             Case { "Z4_HD", "JPEG 2000", "1920x1080", 0.9 } }) {
        SCOPED_TRACE(QStringLiteral("%1, %2 s of sound").arg(QLatin1String(c.dbType)).arg(c.sound).toStdString());
        const QString dbType = QLatin1String(c.dbType);
        Import t(dbType);
        const QString source = t.dir.path() + QStringLiteral("/longer.mov");
        ASSERT_TRUE(lavfiSource(source, QStringLiteral("testsrc=size=%1:rate=25:duration=0.4").arg(QLatin1String(c.size)),
            QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(c.sound),
            { QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"),
                QStringLiteral("-c:v"), QStringLiteral("mpeg2video"), QStringLiteral("-g"), QStringLiteral("5"),
                QStringLiteral("-bf"), QStringLiteral("0"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p") }));
        ASSERT_EQ(probe(source, { QStringLiteral("-select_streams"), QStringLiteral("a"), QStringLiteral("-show_entries"),
                                    QStringLiteral("stream=duration_ts"), QStringLiteral("-of"), QStringLiteral("csv=p=0") })
                      .toInt(),
            qRound(c.sound * 48000))
            << "the case: sound beyond the pictures";
        ASSERT_EQ(pictureCount(source), 10);
        ASSERT_TRUE(t.make(source, dbType, QLatin1String(c.codec))) << t.error.toStdString();
        ASSERT_TRUE(t.run()) << dump(t.lines());
        expectSoundAsLongAsPictures(t, dbType == QLatin1String("Korvel"), 10, 0.4);
    }
}

// The pairing of a stereoscopic profile: files named by their "_L" and "_R"
// identifiers are the two eyes.
void useEyeIdentifiers(CProfile &profile)
{
    profile.m_useIdentifiers = true;
    profile.m_dual3dMethod = 0;
    profile.m_leftIdentifier = QStringLiteral("_L");
    profile.m_rightIdentifier = QStringLiteral("_R");
}

// The mean luma of each picture FFmpeg decodes from `path`, in the order it
// shows them, and what it says at its error level.
std::vector<int> lumaLevels(const QString &path, QString *messages)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                          QStringLiteral("-vf"), QStringLiteral("scale=16:16"), QStringLiteral("-pix_fmt"),
                                          QStringLiteral("gray"), QStringLiteral("-f"), QStringLiteral("rawvideo"),
                                          QStringLiteral("-") });
    if (!p.waitForFinished(120000))
        return {};
    *messages = QString::fromLocal8Bit(p.readAllStandardError());
    const QByteArray grey = p.readAllStandardOutput();
    std::vector<int> out;
    for (qsizetype at = 0; at + 256 <= grey.size(); at += 256) {
        int sum = 0;
        for (int i = 0; i < 256; ++i)
            sum += quint8(grey[at + i]);
        out.push_back(sum / 256);
    }
    return out;
}

// The mean luma, Cb and Cr of each picture FFmpeg decodes from `path`
// through `filter`, in the order it shows them, and what it says at its
// error level.
std::vector<std::array<int, 3>> planeLevels(const QString &path, const QString &filter, QString *messages)
{
    QByteArray pictures;
    tavrel::test::runFfmpeg({ QStringLiteral("-i"), path, QStringLiteral("-vf"), filter + QStringLiteral(",scale=16:16"),
                                QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-f"),
                                QStringLiteral("rawvideo"), QStringLiteral("-") },
        &pictures, messages);
    std::vector<std::array<int, 3>> out;
    for (qsizetype at = 0; at + 384 <= pictures.size(); at += 384) {
        std::array<int, 3> sums { 0, 0, 0 };
        for (int i = 0; i < 384; ++i)
            sums[i < 256 ? 0 : i < 320 ? 1 : 2] += quint8(pictures[at + i]);
        out.push_back({ sums[0] / 256, sums[1] / 64, sums[2] / 64 });
    }
    return out;
}

// The presentation times ffprobe gives the pictures of a track, in decoding
// order.
QList<qint64> presentationTimes(const QString &path)
{
    QList<qint64> pts;
    for (const QByteArray &line : probe(path, { QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                                                  QStringLiteral("-show_entries"), QStringLiteral("packet=pts"),
                                                  QStringLiteral("-of"), QStringLiteral("csv=p=0") })
                                      .split('\n'))
        if (!line.trimmed().isEmpty())
            pts << line.trimmed().toLongLong();
    return pts;
}

// A stereoscopic pair of MPEG-2 sources under a long-GOP profile (its eyes
// told apart by their luma: the left eye's rises picture by picture, the
// right eye's falls), imported into one track of both eyes, then split by
// the copy worker from a "Split_3D" task as TavrelTransfer's -db_split
// writes it. Each eye's clip decodes to its own source's pictures in
// display order, its index times them in that order, its track states the
// eye's bit rate, and FFmpeg has nothing to say of either.
TEST(ImportStereoMpeg2E2e, LongGopPairImportsAndSplitsIntoItsEyes)
{
    struct Case {
        const char *dbType, *codec;
    };
    const int frames = 12;
    for (const Case &c : { Case { "Vestaline", "MPEG2 FOR VESTALINE" }, Case { "DCP/PLX", "MPEG2 FOR DCINEMA" } }) {
        SCOPED_TRACE(c.codec);
        Import t(QLatin1String(c.dbType));
        QString dbType = QLatin1String(c.dbType), codec = QLatin1String(c.codec);
        CProfile profile(dbType, codec);
        profile.m_gop = QStringLiteral("Single Pass Closed GOP");
        profile.m_useIdentifiers = true;
        profile.m_dual3dMethod = 0;
        profile.m_leftIdentifier = QStringLiteral("_L");
        profile.m_rightIdentifier = QStringLiteral("_R");
        for (const char *eye : { "L", "R" }) {
            const QString luma = QLatin1String(eye) == QLatin1String("L") ? QStringLiteral("24+16*N")
                                                                         : QStringLiteral("224-16*N");
            ASSERT_TRUE(tavrel::test::ffmpegOrFail({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("color=c=black:size=1920x1080:rate=25,format=yuv420p,geq=lum='%1':cb=128:cr=128").arg(luma),
                QStringLiteral("-frames:v"), QString::number(frames), QStringLiteral("-c:v"), QStringLiteral("mpeg2video"),
                QStringLiteral("-q:v"), QStringLiteral("2"), QStringLiteral("-f"), QStringLiteral("mpegts"),
                t.dir.path() + QStringLiteral("/film_%1.ts").arg(QLatin1String(eye)) }));
        }
        ASSERT_TRUE(t.make(t.dir.path() + QStringLiteral("/film_L.ts"), dbType, codec, false, false, false, &profile))
            << t.error.toStdString();
        ASSERT_EQ(t.full.tasks.first()->job.inputs.size(), 2);
        ASSERT_TRUE(t.run()) << dump(t.lines());
        ASSERT_TRUE(t.lines().back().status.startsWith(QLatin1String("Done"))) << dump(t.lines());
        myCDB pair;
        ASSERT_TRUE(pair.loadFolder(4, t.finalFolder()));
        ASSERT_EQ(pair.m_entry.m_media.dual3d, 1);
        EXPECT_EQ(pair.m_entry.m_media.video_frames, 2 * frames - 1);
        EXPECT_EQ(pictureCount(t.finalFolder() + QLatin1Char('/') + pair.m_entry.m_media.video_path), 2 * frames);

        // The split, as the transfer program writes it.
        CProfile defaults(dbType, codec);
        CMySource job(t.finalFolder() + QStringLiteral("/content.dbc"), &defaults, 0, dbType, nullptr,
            QStringLiteral("Split_3D"), QStringLiteral("-db_split"));
        ASSERT_TRUE(job.analyse(QString(), true, 0)) << job.errorText.toStdString();
        job.title = QStringLiteral("Pair");
        QString taskPath;
        ASSERT_TRUE(job.writeTaskFile(t.dir.path() + QStringLiteral("/_Tasks"), taskPath, QString(), QString(),
            QStringLiteral("Normal"), t.db, false, false, true))
            << job.errorText.toStdString();
        auto *step = new CTask;
        ASSERT_TRUE(step->readTaskFile(taskPath)) << step->errorText.toStdString();
        ASSERT_TRUE(step->isSplit3D());
        CFullTask split;
        split.tasks.append(step);
        split.identifier = step->identifier;
        split.title = step->job.title;
        split.encoding = step->profileCodec();
        split.report = new CReport(t.dir.path() + QStringLiteral("/split.rep"), false);
        split.log = new CReport(t.dir.path() + QStringLiteral("/split.txt"), false);
        {
            ExecutorWindow window;
            window.dbManager().load(t.db, nullptr, nullptr, false);
            auto *worker = dynamic_cast<CCopyThread *>(window.m_pCopyThread);
            ASSERT_TRUE(worker && worker->startJob(&split));
            ASSERT_TRUE(worker->wait(300000));
        }
        const std::vector<Status> lines = statusOf(split.report->path());
        ASSERT_FALSE(lines.empty());
        ASSERT_EQ(lines.back().status.toStdString(), std::string("Done")) << dump(lines);

        for (const char *side : { "Pair_left-*", "Pair_right-*" }) {
            SCOPED_TRACE(side);
            const QStringList made = QDir(t.db).entryList({ QLatin1String(side) }, QDir::Dirs);
            ASSERT_EQ(made.size(), 1) << dump(lines);
            myCDB eye;
            ASSERT_TRUE(eye.loadFolder(4, t.db + QLatin1Char('/') + made[0]));
            EXPECT_EQ(eye.m_entry.m_media.dual3d, 0);
            EXPECT_EQ(eye.m_entry.m_media.video_frames, frames - 1);
            const QString video = t.db + QLatin1Char('/') + made[0] + QLatin1Char('/') + eye.m_entry.m_media.video_path;
            // The eye's track states the eye's bit rate, as its stream and
            // its description do, not the pair's.
            const QByteArray track = tavrel::test::readAll(video);
            const mxftest::Bytes bytes(track.begin(), track.end());
            const long long stated = mxftest::mpeg2SequenceItems(mxftest::firstMpeg2Picture(bytes)).bitRate;
            ASSERT_GT(stated, 0);
            EXPECT_EQ(mxftest::mpeg2DescriptorItems(bytes).bitRate, stated);
            EXPECT_EQ(eye.m_entry.m_media.video_bitrate, stated);
            EXPECT_EQ(2LL * eye.m_entry.m_media.video_bitrate, pair.m_entry.m_media.video_bitrate);
            QString messages;
            const std::vector<int> levels = lumaLevels(video, &messages);
            EXPECT_EQ(messages.toStdString(), std::string());
            ASSERT_EQ(int(levels.size()), frames);
            const bool left = QLatin1String(side).startsWith(QLatin1String("Pair_left"));
            QString ignored;
            const std::vector<int> source =
                lumaLevels(t.dir.path() + (left ? QStringLiteral("/film_L.ts") : QStringLiteral("/film_R.ts")), &ignored);
            ASSERT_EQ(int(source.size()), frames);
            for (int n = 0; n < frames; ++n)
                EXPECT_NEAR(levels[size_t(n)], source[size_t(n)], 4) << "picture " << n;
            // In decoding order, the index times each picture where it is
            // shown: every time once, from 0 on.
            QList<qint64> pts = presentationTimes(video);
            ASSERT_EQ(pts.size(), frames);
            std::sort(pts.begin(), pts.end());
            for (int n = 1; n < frames; ++n)
                EXPECT_GT(pts[n], pts[n - 1]);
            // Each eye's package, where the database keeps one.
            const QString folder = t.db + QLatin1Char('/') + made[0];
            const bool smpte = eye.m_entry.m_media.packaging_format != 0;
            if (dbType == QLatin1String("DCP/PLX")) {
                expectValid(onlyFile(folder, "CPL_*.xml"), smpte ? "SMPTE-429-7-2006-CPL.xsd" : "PROTO-ASDCP-CPL-20040511.xsd");
                expectValid(onlyFile(folder, "PKL_*.xml"), smpte ? "SMPTE-429-8-2006-PKL.xsd" : "PROTO-ASDCP-PKL-20040311.xsd");
                EXPECT_TRUE(tavrel::test::readAll(onlyFile(folder, "PKL_*.xml"))
                                .contains("<Hash>" + sha1Base64(video) + "</Hash>"));
            }
            expectValid(folder + QStringLiteral("/ASSETMAP"), smpte ? "SMPTE-429-9-2007-AM.xsd" : "PROTO-ASDCP-AM-20040311.xsd");
        }
    }
}

// A stereoscopic pair of 720x576 MPEG-2 sources at 48 pictures a second,
// which a Vestaline database takes as 1920x1080: each picture is scaled to
// 1350x1080 inside 285 black columns on each side, an odd margin that
// halves to no whole chroma sample. Long-GOP and I-only, the import ends
// "Done", and each eye's pictures in the track decode without a word from
// FFmpeg to that eye's luma and chroma inside black columns (the eyes told
// apart as in the pair above, and by their chroma).
TEST(ImportStereoMpeg2E2e, PalPairScaledIntoVestalineKeepsBothEyesWhole)
{
    const int frames = 6;
    struct Eye {
        const char *name;
        int luma, step, cb, cr;
    };
    const Eye eyes[] = { { "L", 40, 20, 90, 170 }, { "R", 220, -20, 170, 90 } };
    for (const char *gop : { "Single Pass Closed GOP", "I only" }) {
        SCOPED_TRACE(gop);
        Import t(QStringLiteral("Vestaline"));
        QString dbType = QStringLiteral("Vestaline"), codec = QStringLiteral("MPEG2 FOR VESTALINE");
        CProfile profile(dbType, codec);
        profile.m_gop = QLatin1String(gop);
        useEyeIdentifiers(profile);
        for (const Eye &e : eyes)
            ASSERT_TRUE(tavrel::test::ffmpegOrFail({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("color=c=black:size=720x576:rate=48,format=yuv420p,geq=lum='%1+%2*N':cb=%3:cr=%4")
                    .arg(e.luma)
                    .arg(e.step)
                    .arg(e.cb)
                    .arg(e.cr),
                QStringLiteral("-frames:v"), QString::number(frames), QStringLiteral("-c:v"), QStringLiteral("mpeg2video"),
                QStringLiteral("-q:v"), QStringLiteral("2"), QStringLiteral("-f"), QStringLiteral("mpegts"),
                t.dir.path() + QStringLiteral("/film_%1.ts").arg(QLatin1String(e.name)) }));
        ASSERT_TRUE(t.make(t.dir.path() + QStringLiteral("/film_L.ts"), dbType, codec, false, false, false, &profile))
            << t.error.toStdString();
        const CMySource &job = t.full.tasks.first()->job;
        ASSERT_EQ(job.inputs.size(), 2);
        for (const auto &in : job.inputs) {
            ASSERT_EQ(QSize(in->scaleWidth, in->scaleHeight), QSize(1350, 1080)) << "the case";
            ASSERT_EQ(QPoint(in->padLeft, in->padTop), QPoint(285, 0)) << "the case";
        }
        ASSERT_TRUE(t.run()) << dump(t.lines());
        ASSERT_TRUE(t.done()) << dump(t.lines());
        myCDB pair;
        ASSERT_TRUE(pair.loadFolder(4, t.finalFolder()));
        ASSERT_EQ(pair.m_entry.m_media.dual3d, 1);
        const QString video = t.finalFolder() + QLatin1Char('/') + pair.m_entry.m_media.video_path;
        EXPECT_EQ(probe(video, { QStringLiteral("-select_streams"), QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                                   QStringLiteral("stream=width,height"), QStringLiteral("-of"),
                                   QStringLiteral("default=nw=1:nk=1") }),
            QByteArray("1920\n1080"));

        // The track holds the eyes' pictures one after the other, left
        // first: every other packet is one eye's stream.
        for (int k = 0; k < 2; ++k) {
            const Eye &e = eyes[k];
            SCOPED_TRACE(e.name);
            const QString stream = t.dir.path() + QStringLiteral("/eye_%1.m2v").arg(QLatin1String(e.name));
            ASSERT_TRUE(tavrel::test::ffmpegOrFail({ QStringLiteral("-i"), video, QStringLiteral("-c"), QStringLiteral("copy"),
                QStringLiteral("-bsf:v"), QStringLiteral("noise=drop=not(eq(mod(n\\,2)\\,%1))").arg(k),
                QStringLiteral("-f"), QStringLiteral("mpeg2video"), stream }));
            QString messages;
            const std::vector<std::array<int, 3>> inside =
                planeLevels(stream, QStringLiteral("crop=1350:1080:285:0"), &messages);
            EXPECT_EQ(messages.toStdString(), std::string());
            ASSERT_EQ(int(inside.size()), frames);
            for (int n = 0; n < frames; ++n) {
                EXPECT_NEAR(inside[size_t(n)][0], e.luma + e.step * n, 3) << "picture " << n;
                EXPECT_NEAR(inside[size_t(n)][1], e.cb, 3) << "picture " << n;
                EXPECT_NEAR(inside[size_t(n)][2], e.cr, 3) << "picture " << n;
            }
            for (const char *border : { "crop=284:1080:0:0", "crop=284:1080:1636:0" }) {
                const std::vector<std::array<int, 3>> black = planeLevels(stream, QLatin1String(border), &messages);
                ASSERT_EQ(int(black.size()), frames) << border;
                for (int n = 0; n < frames; ++n) {
                    EXPECT_NEAR(black[size_t(n)][0], 16, 2) << border << ", picture " << n;
                    EXPECT_NEAR(black[size_t(n)][1], 128, 2) << border << ", picture " << n;
                    EXPECT_NEAR(black[size_t(n)][2], 128, 2) << border << ", picture " << n;
                }
            }
        }
    }
}

// A stereoscopic pair coded in two passes under "Dual Pass Open GOP", its
// eyes of different moving pictures (testsrc2 left, testsrc right), into
// the cinema and the Vestaline database. The second pass codes each eye
// from the first pass's statistics of that eye: the run ends "Done", and
// each eye's pictures in the track, decoded by FFmpeg in the order it
// shows them, are that eye's source pictures, first to last, in every
// plane, and not the other eye's.
TEST(ImportStereoMpeg2E2e, DualPassPairOfDifferentEyesCodesEachEye)
{
    const int frames = 12;
    struct Case {
        const char *dbType, *codec;
    };
    // The program's settings make it at start-up.
    ASSERT_TRUE(QDir().mkpath(globalSettings().tempFolder()));
    // One database's run; a failed one leaves the other to run.
    const auto import = [&](const Case &c) {
        Import t(QLatin1String(c.dbType));
        QString dbType = QLatin1String(c.dbType), codec = QLatin1String(c.codec);
        CProfile profile(dbType, codec);
        profile.m_gop = QStringLiteral("Dual Pass Open GOP");
        useEyeIdentifiers(profile);
        const QString eyes[2]
            = { t.dir.path() + QStringLiteral("/film_L.ts"), t.dir.path() + QStringLiteral("/film_R.ts") };
        for (int k = 0; k < 2; ++k)
            ASSERT_TRUE(tavrel::test::ffmpegOrFail({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("%1=size=1920x1080:rate=25").arg(QLatin1String(k == 0 ? "testsrc2" : "testsrc")),
                QStringLiteral("-frames:v"), QString::number(frames), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                QStringLiteral("-c:v"), QStringLiteral("mpeg2video"), QStringLiteral("-q:v"), QStringLiteral("2"),
                QStringLiteral("-f"), QStringLiteral("mpegts"), eyes[k] }));
        ASSERT_TRUE(t.make(eyes[0], dbType, codec, false, false, false, &profile)) << t.error.toStdString();
        ASSERT_EQ(t.full.tasks.first()->job.inputs.size(), 2);
        ASSERT_TRUE(t.run()) << dump(t.lines());
        const std::vector<Status> lines = t.lines();
        ASSERT_FALSE(lines.empty());
        ASSERT_EQ(lines.back().status.toStdString(), std::string("Done")) << dump(lines);
        myCDB pair;
        ASSERT_TRUE(pair.loadFolder(4, t.finalFolder()));
        ASSERT_EQ(pair.m_entry.m_media.dual3d, 1);
        EXPECT_EQ(pair.m_entry.m_media.video_frames, 2 * frames - 1);
        const QString video = t.finalFolder() + QLatin1Char('/') + pair.m_entry.m_media.video_path;

        // The track holds the eyes' pictures one after the other, left
        // first: every other packet is one eye's stream.
        for (int k = 0; k < 2; ++k) {
            SCOPED_TRACE(k == 0 ? "left eye" : "right eye");
            const QString stream = t.dir.path() + QStringLiteral("/eye_%1.m2v").arg(k);
            ASSERT_TRUE(tavrel::test::ffmpegOrFail({ QStringLiteral("-i"), video, QStringLiteral("-c"), QStringLiteral("copy"),
                QStringLiteral("-bsf:v"), QStringLiteral("noise=drop=not(eq(mod(n\\,2)\\,%1))").arg(k),
                QStringLiteral("-f"), QStringLiteral("mpeg2video"), stream }));
            QString messages;
            EXPECT_TRUE(tavrel::test::runFfmpeg({ QStringLiteral("-v"), QStringLiteral("warning"), QStringLiteral("-i"),
                            stream, QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-") },
                nullptr, &messages))
                << messages.toStdString();
            EXPECT_EQ(messages.toStdString(), std::string());
            const QString graph
                = QStringLiteral("[0:v]setpts=PTS-STARTPTS,format=yuv420p[a];[1:v]setpts=PTS-STARTPTS,format=yuv420p[b]");
            const auto own = tavrel::test::planePsnr({ QStringLiteral("-i"), stream, QStringLiteral("-i"), eyes[k] }, graph);
            const auto other
                = tavrel::test::planePsnr({ QStringLiteral("-i"), stream, QStringLiteral("-i"), eyes[1 - k] }, graph);
            ASSERT_EQ(int(own.size()), frames);
            ASSERT_EQ(int(other.size()), frames);
            for (int n = 0; n < frames; ++n)
                for (const QString &plane : { QStringLiteral("y"), QStringLiteral("u"), QStringLiteral("v") }) {
                    EXPECT_GT(own[size_t(n)].value(plane), 30.0) << "picture " << n << ", plane " << plane.toStdString();
                    EXPECT_LT(other[size_t(n)].value(plane), own[size_t(n)].value(plane) - 10.0)
                        << "picture " << n << ", plane " << plane.toStdString();
                }
        }
    };
    for (const Case &c : { Case { "DCP/PLX", "MPEG2 FOR DCINEMA" }, Case { "Vestaline", "MPEG2 FOR VESTALINE" } }) {
        SCOPED_TRACE(c.codec);
        import(c);
    }
}

// The pictures FFmpeg decodes from `path` as 4:2:0 planes (`width` x
// `height`), in the order it shows them; FFmpeg has nothing to say of them.
std::vector<QByteArray> yuvPictures(const QString &path, int width, int height)
{
    QByteArray raw;
    QString messages;
    EXPECT_TRUE(tavrel::test::runFfmpeg(
        { QStringLiteral("-i"), path, QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
            QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-") },
        &raw, &messages))
        << messages.toStdString();
    EXPECT_EQ(messages.toStdString(), std::string()) << path.toStdString();
    std::vector<QByteArray> out;
    const qsizetype size = qsizetype(width) * height * 3 / 2;
    for (qsizetype at = 0; at + size <= raw.size(); at += size)
        out.push_back(raw.mid(at, size));
    return out;
}

// The PSNR, in dB, of one half of a plane of a packed picture (`second`:
// the right or bottom half) against that plane of the eye's own picture
// squeezed as the packing squeezes it, each sample the mean of a pair of
// columns (side by side) or of lines (top/bottom). Planes as yuvPictures
// gives them.
double halfPsnr(const QByteArray &packed, const QByteArray &eye, int width, int height, int plane,
    bool overUnder, bool second)
{
    const int pw = plane ? width / 2 : width, ph = plane ? height / 2 : height;
    const qsizetype start = plane == 0 ? 0 : qsizetype(width) * height * (plane == 1 ? 4 : 5) / 4;
    const auto at
        = [&](const QByteArray &p, int x, int y) { return int(quint8(p[start + qsizetype(y) * pw + x])); };
    const int w = overUnder ? pw : pw / 2, h = overUnder ? ph / 2 : ph;
    double sum = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int want = overUnder ? (at(eye, x, 2 * y) + at(eye, x, 2 * y + 1)) >> 1
                                       : (at(eye, 2 * x, y) + at(eye, 2 * x + 1, y)) >> 1;
            const int got
                = overUnder ? at(packed, x, y + (second ? h : 0)) : at(packed, x + (second ? w : 0), y);
            sum += double(want - got) * (want - got);
        }
    const double mse = sum / (double(w) * h);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// A stereoscopic pair of 720x576 MPEG-2 eyes into a Korvel database, which
// packs both into one picture, side by side and top/bottom, I-only and
// long-GOP. The eyes are moving test pictures (testsrc2 left, testsrc
// right), so a picture of another frame, a block of the other eye or a half
// off its place shows. The left eye has B pictures, or none and is coded
// for low delay (its decoder hands each picture out before it predicts the
// next from it). The run ends "Done" with every picture, and each half of
// each packed picture, decoded by FFmpeg, is its eye's picture of that
// frame, in every plane. Eyes of unequal length, the longer with the sound
// taken: the check warns of them, naming both eyes and their lengths, and
// the clip ends with the shorter eye's pictures, every one whole, and its
// sound with them.
TEST(ImportStereoKorvelE2e, EachHalfIsItsEyesPictureOfThatFrame)
{
    struct Case {
        const char *gop;
        int mode;
        QStringList leftCoding;
        int left = 12, right = 12;
    };
    const QStringList bPictures { QStringLiteral("-bf"), QStringLiteral("2") };
    const QStringList lowDelay { QStringLiteral("-bf"), QStringLiteral("0"), QStringLiteral("-flags"),
        QStringLiteral("+low_delay") };
    const int width = 720, height = 576;
    for (const Case &c : { Case { "I only", 0, bPictures }, Case { "I only", 1, bPictures },
             Case { "Single Pass Closed GOP", 0, bPictures }, Case { "Single Pass Closed GOP", 1, bPictures },
             Case { "I only", 0, lowDelay }, Case { "Single Pass Closed GOP", 1, lowDelay },
             Case { "I only", 0, bPictures, 12, 9 }, Case { "Single Pass Closed GOP", 1, bPictures, 12, 9 },
             Case { "I only", 1, bPictures, 9, 12 }, Case { "Single Pass Closed GOP", 0, bPictures, 9, 12 } }) {
        SCOPED_TRACE(testing::Message() << c.gop << ", KORVEL_MODE " << c.mode << ", left eye "
                                        << c.leftCoding.join(QLatin1Char(' ')).toStdString() << ", " << c.left
                                        << " and " << c.right << " pictures");
        const bool cut = c.left != c.right;
        const int frames = std::min(c.left, c.right);
        Import t(QStringLiteral("Korvel"));
        QString dbType = QStringLiteral("Korvel"), codec = QStringLiteral("MPEG2");
        CProfile profile(dbType, codec);
        profile.m_gop = QLatin1String(c.gop);
        profile.m_korvelMode = c.mode;
        useEyeIdentifiers(profile);
        // The longer eye's sound is taken, so that it has to be cut.
        const int soundEye = c.right > c.left ? 1 : 0;
        profile.m_audioSide = soundEye;
        const QString eyes[2]
            = { t.dir.path() + QStringLiteral("/film_L.ts"), t.dir.path() + QStringLiteral("/film_R.ts") };
        for (int k = 0; k < 2; ++k) {
            const int count = k == 0 ? c.left : c.right;
            QStringList sound;
            if (cut && k == soundEye)
                sound = { QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(count / 25.0),
                    QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("mp2") };
            ASSERT_TRUE(tavrel::test::ffmpegOrFail(
                QStringList { QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("%1=size=%2x%3:rate=25")
                        .arg(QLatin1String(k == 0 ? "testsrc2" : "testsrc"))
                        .arg(width)
                        .arg(height) }
                + sound
                + QStringList { QStringLiteral("-frames:v"), QString::number(count), QStringLiteral("-c:v"),
                    QStringLiteral("mpeg2video"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                    QStringLiteral("-q:v"), QStringLiteral("2"), QStringLiteral("-g"), QStringLiteral("12") }
                + (k == 0 ? c.leftCoding : bPictures)
                + QStringList { QStringLiteral("-f"), QStringLiteral("mpegts"), eyes[k] }));
        }
        ASSERT_TRUE(t.make(eyes[0], dbType, codec, false, false, false, &profile)) << t.error.toStdString();
        ASSERT_EQ(t.full.tasks.first()->job.inputs.size(), 2);
        const QString warning = QStringLiteral("Warning : The left eye film_L.ts has %1 pictures and the right eye "
                                               "film_R.ts %2: the pair is cut to %3 pictures.")
                                    .arg(c.left)
                                    .arg(c.right)
                                    .arg(frames);
        EXPECT_EQ(t.checkLog.contains(warning), cut) << t.checkLog.toStdString();
        ASSERT_TRUE(t.run()) << dump(t.lines());
        const std::vector<Status> lines = t.lines();
        ASSERT_TRUE(t.done()) << dump(lines);
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const Status &l) {
            return l.report
                == QStringLiteral("Debug: Input : %1 video frames and %2 audio frames have been found.")
                       .arg(frames)
                       .arg(cut ? frames : 0);
        })) << dump(lines);
        if (cut)
            expectSoundAsLongAsPictures(t, true, frames, frames / 25.0);
        myCDB clip;
        ASSERT_TRUE(clip.loadFolder(4, t.finalFolder()));
        const KrvMedia &m = clip.m_entry.m_media;
        EXPECT_EQ(m.dual3d, 1);
        const std::vector<QByteArray> packed
            = yuvPictures(t.finalFolder() + QLatin1Char('/') + m.video_path, width, height);
        const std::vector<QByteArray> sources[2]
            = { yuvPictures(eyes[0], width, height), yuvPictures(eyes[1], width, height) };
        ASSERT_EQ(int(sources[0].size()), c.left);
        ASSERT_EQ(int(sources[1].size()), c.right);
        EXPECT_EQ(int(packed.size()), frames);
        // The eyes code at 48 to 54 dB against their pictures; a misplaced
        // half or blocks of other pictures fall below 30.
        for (int n = 0; n < std::min(frames, int(packed.size())); ++n)
            for (int eye = 0; eye < 2; ++eye)
                for (int plane = 0; plane < 3; ++plane)
                    EXPECT_GT(halfPsnr(packed[size_t(n)], sources[eye][size_t(n)], width, height, plane,
                                  c.mode == 1, eye == 1),
                        38.0)
                        << (eye == 0 ? "left" : "right") << " half of picture " << n << ", plane " << plane;
    }
}

// The readers made while it lives count `n` processors, as a machine of
// that many would.
struct ForcedProcessors {
    explicit ForcedProcessors(int n) { CMediaFile::s_countProcessors = [n] { return n; }; }
    ~ForcedProcessors() { CMediaFile::s_countProcessors = tavrel::platform::processorCount; }
};

// I-only MPEG-2 into Korvel on machines of one to three processors, where
// the coder gets fewer threads: a stereoscopic pair of 720x576 MPEG-2 eyes
// and a single 720x576 H.264 movie. The run ends "Done" and every picture,
// decoded by FFmpeg, is an I picture close to its source (each half its
// eye's picture for the pair).
TEST(ImportKorvelIntraE2e, FewProcessorsCodeEveryPicture)
{
    const int width = 720, height = 576, frames = 6;
    for (const int processors : { 1, 2, 3 })
        for (const bool pair : { true, false }) {
            SCOPED_TRACE(testing::Message() << processors << " processors, " << (pair ? "stereoscopic pair" : "single movie"));
            const ForcedProcessors forced(processors);
            Import t(QStringLiteral("Korvel"));
            QString dbType = QStringLiteral("Korvel"), codec = QStringLiteral("MPEG2");
            CProfile profile(dbType, codec);
            profile.m_gop = QStringLiteral("I only");
            if (pair)
                useEyeIdentifiers(profile);
            QStringList sources;
            for (int k = 0; k < (pair ? 2 : 1); ++k) {
                sources << t.dir.path() + QLatin1String(pair ? (k == 0 ? "/film_L.ts" : "/film_R.ts") : "/film.ts");
                const QStringList coding = pair
                    ? QStringList { QStringLiteral("-c:v"), QStringLiteral("mpeg2video"), QStringLiteral("-q:v"),
                          QStringLiteral("2") }
                    : QStringList { QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                          QStringLiteral("ultrafast"), QStringLiteral("-qp"), QStringLiteral("10") };
                ASSERT_TRUE(tavrel::test::ffmpegOrFail(
                    QStringList { QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                        QStringLiteral("%1=size=%2x%3:rate=25")
                            .arg(QLatin1String(k == 0 ? "testsrc2" : "testsrc"))
                            .arg(width)
                            .arg(height),
                        QStringLiteral("-frames:v"), QString::number(frames), QStringLiteral("-pix_fmt"),
                        QStringLiteral("yuv420p") }
                    + coding + QStringList { QStringLiteral("-f"), QStringLiteral("mpegts"), sources.last() }));
            }
            ASSERT_TRUE(t.make(sources.first(), dbType, codec, false, false, false, &profile)) << t.error.toStdString();
            ASSERT_EQ(int(t.full.tasks.first()->job.inputs.size()), pair ? 2 : 1);
            // Every machine's run is told of, not only the first that fails.
            if (!t.run() || !t.done()) {
                ADD_FAILURE() << dump(t.lines());
                continue;
            }
            myCDB clip;
            ASSERT_TRUE(clip.loadFolder(4, t.finalFolder()));
            const QString video = t.finalFolder() + QLatin1Char('/') + clip.m_entry.m_media.video_path;
            QByteArray types = probe(video, { QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                QStringLiteral("-show_entries"), QStringLiteral("frame=pict_type"), QStringLiteral("-of"),
                QStringLiteral("csv=p=0") });
            types.removeIf([](char c) { return c < 'A' || c > 'Z'; });
            EXPECT_EQ(types, QByteArray(frames, 'I'));
            const std::vector<QByteArray> coded = yuvPictures(video, width, height);
            ASSERT_EQ(int(coded.size()), frames);
            std::vector<QByteArray> eyes[2];
            for (int k = 0; k < int(sources.size()); ++k) {
                eyes[k] = yuvPictures(sources[k], width, height);
                ASSERT_EQ(int(eyes[k].size()), frames);
            }
            for (int n = 0; n < frames; ++n) {
                if (pair) {
                    for (int eye = 0; eye < 2; ++eye)
                        EXPECT_GT(halfPsnr(coded[size_t(n)], eyes[eye][size_t(n)], width, height, 0, false, eye == 1),
                            38.0)
                            << (eye == 0 ? "left" : "right") << " half of picture " << n;
                    continue;
                }
                double sum = 0;
                for (int i = 0; i < width * height; ++i) {
                    const int d = int(quint8(coded[size_t(n)][i])) - int(quint8(eyes[0][size_t(n)][i]));
                    sum += double(d) * d;
                }
                const double mse = sum / (double(width) * height);
                EXPECT_GT(mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse), 38.0) << "picture " << n;
            }
        }
}

// Inputs whose sound is not taken, with the factory JPEG 2000 profiles: a
// transport stream without sound, and the right eye of a stereoscopic pair
// of transport streams, whose sound the pairing leaves unselected. A
// stereoscopic profile with two inputs makes a stereoscopic clip: both
// eyes in the picture track, the left eye's sound.
TEST(ImportE2e, InputsWhoseSoundIsNotTakenImportWithJpeg2000Profiles)
{
    struct Case {
        const char *name, *profile;
        bool pair;
    };
    const int frames = 6;
    for (const Case c : { Case { "transport stream without sound", "Default JP2K 250Mbps", false },
             Case { "stereoscopic pair of transport streams", "Default JP2K 250Mbps", true } }) {
        SCOPED_TRACE(c.name);
        Import t(QStringLiteral("DCP/PLX"));
        CProfile profile = factoryProfile(t.dir.path() + QStringLiteral("/profiles"), QStringLiteral("DCP/PLX"),
            QLatin1String(c.profile));
        QString source = transportStream(t.dir.path(), frames, "320x240",
            c.pair ? QStringList() : QStringList { QStringLiteral("-an") });
        ASSERT_FALSE(source.isEmpty());
        const double rate = 25.0;
        if (c.pair) {
            useEyeIdentifiers(profile);
            const QString left = t.dir.path() + QStringLiteral("/film_L.ts");
            ASSERT_TRUE(QFile::copy(source, t.dir.path() + QStringLiteral("/film_R.ts")));
            ASSERT_TRUE(QFile::rename(source, left));
            source = left;
        }
        ASSERT_TRUE(t.make(source, QStringLiteral("DCP/PLX"), QStringLiteral("JP2K FOR DCINEMA"), false, false, false,
            &profile))
            << t.error.toStdString();
        const CTask &task = *t.full.tasks.first();
        ASSERT_EQ(task.job.inputs.size(), c.pair ? 2 : 1);
        if (c.pair)
            ASSERT_FALSE(task.job.inputs[1]->hasSelectedAudio()) << "the case: the right eye's sound is not taken";
        ASSERT_TRUE(t.run()) << dump(t.lines());
        ASSERT_FALSE(t.lines().empty());
        EXPECT_TRUE(t.lines().back().status.startsWith(QLatin1String("Done"))) << dump(t.lines());

        myCDB clip;
        ASSERT_TRUE(clip.loadFolder(4, t.finalFolder()));
        const KrvMedia &m = clip.m_entry.m_media;
        EXPECT_EQ(m.dual3d, c.pair ? 1 : 0);
        EXPECT_EQ(pictureCount(t.finalFolder() + QLatin1Char('/') + m.video_path), c.pair ? 2 * frames : frames);
        if (c.pair) {
            EXPECT_NEAR(durationOf(t.finalFolder() + QLatin1Char('/') + m.audio_path), frames / rate, 0.001);
        } else {
            EXPECT_EQ(m.audio_frames, 0);
        }
    }
}

// An H.264 movie encoded by the conversion engine: with the movie library
// loaded no owner warns that it is missing; without it the warning stays.
TEST(ImportE2e, MovieLibraryWarningOnlyWhenTheLibraryIsMissing)
{
    const QString warning = QStringLiteral("Warning : You should intall or update Quicktime application.");
    // The program loads the library once at its start, and keeps it.
    for (const bool loaded : { false, true }) {
        SCOPED_TRACE(loaded ? "library loaded" : "library missing");
        CSettings &settings = globalSettings();
        if (loaded) {
            settings.loadQuickTimeLibrary(QStringLiteral(TAVREL_BIN_DIR "/libVlmQt.so"));
            ASSERT_TRUE(settings.hasQuickTime()) << settings.quickTimeLibrary.errorString().toStdString();
        } else {
            ASSERT_FALSE(settings.hasQuickTime());
        }
        Import t(QStringLiteral("DCP/PLX"));
        const QString source = h264Movie(t.dir.path(), 6, true);
        ASSERT_FALSE(source.isEmpty());
        ASSERT_TRUE(t.make(source, QStringLiteral("DCP/PLX"), QStringLiteral("JP2K FOR DCINEMA")))
            << t.error.toStdString();
        ASSERT_TRUE(t.run()) << dump(t.lines());
        const std::vector<Status> lines = t.lines();
        const bool warned = std::any_of(lines.begin(), lines.end(), [&](const Status &l) { return l.report == warning; });
        EXPECT_EQ(warned, !loaded) << dump(lines);
        myCDB clip;
        ASSERT_TRUE(clip.loadFolder(4, t.finalFolder()));
        EXPECT_EQ(pictureCount(t.finalFolder() + QLatin1Char('/') + clip.m_entry.m_media.video_path), 6);
    }
}

// A source its check passed, written as a drop-in folder writes it, whose
// file name and folder hold the word "error" in three cases: the run takes
// the check's log for what it is, clean, and imports it.
TEST(ImportE2e, ACleanCheckLogOfFilesNamedErrorImports)
{
    Import t(QStringLiteral("Korvel"));
    const QString folder = t.dir.path() + QStringLiteral("/ERROR error");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString made = transportStream(t.dir.path(), 10, "320x240");
    ASSERT_FALSE(made.isEmpty());
    const QString source = folder + QStringLiteral("/Terror Error.ts");
    ASSERT_TRUE(QFile::rename(made, source));
    ASSERT_TRUE(t.make(source, QStringLiteral("Korvel"), QStringLiteral("MPEG2"), false, false, true))
        << t.error.toStdString();
    const QString log = t.full.tasks.first()->specialLog;
    ASSERT_TRUE(log.contains(QLatin1String("ERROR error/Terror Error.ts"))) << log.toStdString();
    ASSERT_TRUE(t.run()) << dump(t.lines());
    expectDoneWithProgress(t.lines());
    EXPECT_TRUE(QFileInfo::exists(t.file("Clip.m2v")));
}

// A source its check refused, written as a drop-in folder writes it (the
// check's log attached, no video standard): the run fails with the check's
// error and no clip, whole or partial, is left.
TEST(ImportE2e, ATaskWhoseCheckFoundAnErrorFailsBeforeWriting)
{
    Import t(QStringLiteral("Vestaline"));
    const QString source = transportStream(t.dir.path(), 10, "720x576");
    ASSERT_FALSE(source.isEmpty());
    ASSERT_TRUE(t.make(source, QStringLiteral("Vestaline"), QStringLiteral("H264 FOR VESTALINE"), false, false, true))
        << t.error.toStdString();
    ASSERT_EQ(t.full.tasks.first()->job.destination.m_entry.m_media.video_standard, -1);
    ASSERT_TRUE(t.run(false));

    const std::vector<Status> lines = t.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().status.toStdString(), std::string("Failed")) << dump(lines);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const Status &l) {
        return l.status == QLatin1String("Failed") && l.report == QLatin1String("Error: Source must be a H264 file.");
    })) << dump(lines);
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const Status &l) {
        return l.report == QLatin1String("Processing frames...") ||
            l.report == QLatin1String("Creating destination video file...");
    })) << dump(lines);
    EXPECT_FALSE(QFileInfo::exists(t.finalFolder()));
    EXPECT_FALSE(QFileInfo::exists(t.db + QStringLiteral("_tMp/Clip-") + kClipUuid));
    EXPECT_FALSE(tavrel::test::readAll(t.db + QStringLiteral("/db_content.xml")).contains(kClipUuid.toLatin1()));
}

// Movies imported as the installed executor imports them: the movie library
// loaded once in the process, as TavrelSchedule's start-up loads it, before
// any of these tests, whatever ran first.
class ImportE2eMovie : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { tavrel::test::loadMovieLibraryAsTheExecutor(); }
    void SetUp() override
    {
        ASSERT_TRUE(globalSettings().hasQuickTime()) << globalSettings().quickTimeLibrary.errorString().toStdString();
    }
};

// A 1080p H.264 movie whose pictures are flat grey, a level of their own
// for each picture (`firstLevel`, then `step` more each frame), with a sine
// of its own under them.
QString levelMovie(const QString &path, int frames, int firstLevel, int step, int tone)
{
    const QString seconds = QString::number(frames / 24.0, 'f', 3);
    if (!lavfiSource(path, QStringLiteral("color=c=black:size=1920x1080:rate=24:duration=%1").arg(seconds),
            QStringLiteral("sine=frequency=%1:sample_rate=48000:duration=%2").arg(tone).arg(seconds),
            { QStringLiteral("-vf"), QStringLiteral("geq=lum='%1+%2*N':cb=128:cr=128").arg(firstLevel).arg(step),
                QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"),
                QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-g"), QStringLiteral("6"),
                QStringLiteral("-bf"), QStringLiteral("0"), QStringLiteral("-t"), seconds }))
        return QString();
    return path;
}

// An _L/_R pair of movies under the factory 3D profile: the clip holds the
// left and then the right eye of every frame, each from its own movie and
// in order, and the left eye's sound whole.
TEST_F(ImportE2eMovie, StereoscopicPairOfMoviesKeepsEachEye)
{
    const int frames = 6;
    Import t(QStringLiteral("DCP/PLX"));
    CProfile profile = factoryProfile(t.dir.path() + QStringLiteral("/profiles"), QStringLiteral("DCP/PLX"),
        QStringLiteral("Default JP2K 125Mbps 3D Comp"));
    useEyeIdentifiers(profile);
    const QString left = levelMovie(t.dir.path() + QStringLiteral("/film_L.mov"), frames, 30, 16, 440);
    const QString right = levelMovie(t.dir.path() + QStringLiteral("/film_R.mov"), frames, 130, 16, 1250);
    ASSERT_FALSE(left.isEmpty() || right.isEmpty());
    ASSERT_TRUE(t.make(left, QStringLiteral("DCP/PLX"), QStringLiteral("JP2K FOR DCINEMA"), false, false, false,
        &profile))
        << t.error.toStdString();
    const CTask &task = *t.full.tasks.first();
    ASSERT_EQ(task.job.inputs.size(), 2);
    ASSERT_TRUE(t.run()) << dump(t.lines());
    EXPECT_TRUE(t.done()) << dump(t.lines());

    myCDB clip;
    ASSERT_TRUE(clip.loadFolder(4, t.finalFolder()));
    const KrvMedia &m = clip.m_entry.m_media;
    EXPECT_EQ(m.dual3d, 1);
    const QString video = t.finalFolder() + QLatin1Char('/') + m.video_path;
    const QString audio = t.finalFolder() + QLatin1Char('/') + m.audio_path;
    EXPECT_EQ(pictureCount(video), 2 * frames);

    // Each picture of the clip is nearest to the source picture it must be:
    // left, right, left, right ..., frame by frame.
    std::vector<QByteArray> eyes[2] = { greyPictures({ QStringLiteral("-i"), left }),
        greyPictures({ QStringLiteral("-i"), right }) };
    ASSERT_EQ(int(eyes[0].size()), frames);
    ASSERT_EQ(int(eyes[1].size()), frames);
    const std::vector<QByteArray> written = greyPictures({ QStringLiteral("-i"), video });
    ASSERT_EQ(int(written.size()), 2 * frames);
    QStringList got, want;
    for (int i = 0; i < 2 * frames; ++i) {
        int bestEye = -1, bestFrame = -1, bestDistance = INT_MAX;
        for (int eye = 0; eye < 2; ++eye)
            for (int f = 0; f < frames; ++f) {
                const int d = std::abs(meanLevel(written[size_t(i)]) - meanLevel(eyes[eye][size_t(f)]));
                if (d < bestDistance) {
                    bestDistance = d;
                    bestEye = eye;
                    bestFrame = f;
                }
            }
        got << QStringLiteral("%1%2").arg(QLatin1Char(bestEye == 0 ? 'L' : 'R')).arg(bestFrame);
        want << QStringLiteral("%1%2").arg(QLatin1Char(i % 2 == 0 ? 'L' : 'R')).arg(i / 2);
    }
    EXPECT_EQ(got.join(QLatin1Char(' ')).toStdString(), want.join(QLatin1Char(' ')).toStdString());

    // The left eye's sound, every sample of it, as long as the pictures.
    EXPECT_NEAR(durationOf(audio), frames / 24.0, 0.001);
    const QStringList pcm { QStringLiteral("-map"), QStringLiteral("0:a"), QStringLiteral("-f"), QStringLiteral("s16le") };
    const QByteArray sound = decoded({ QStringLiteral("-i"), audio }, pcm);
    const QByteArray leftSound = decoded({ QStringLiteral("-i"), left }, pcm);
    ASSERT_FALSE(leftSound.isEmpty());
    EXPECT_TRUE(sound == leftSound) << tavrel::test::firstDifference(leftSound, sound).toStdString();
}

// One eye of a stereoscopic pair: `frames` pictures at `rate`, numbered by
// FFmpeg's test pattern, in a transport stream (MPEG-2, with MP2 sound as
// FFmpeg writes it: it starts 10 ms before the pictures and ends before
// them) or in a movie (H.264, with PCM sound as long as the pictures).
QString pairEye(const QString &path, int frames, int rate, const char *size, bool sound)
{
    const QString seconds = QString::number(double(frames) / rate, 'f', 4);
    const bool movie = path.endsWith(QLatin1String(".mov"));
    QStringList args { QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("testsrc=size=%1:rate=%2:duration=%3").arg(QLatin1String(size)).arg(rate).arg(seconds) };
    if (sound)
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
             << QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(seconds) << QStringLiteral("-ac")
             << QStringLiteral("2") << QStringLiteral("-c:a")
             << (movie ? QStringLiteral("pcm_s16le") : QStringLiteral("mp2"));
    if (movie)
        args << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-pix_fmt")
             << QStringLiteral("yuv420p") << QStringLiteral("-preset") << QStringLiteral("ultrafast")
             << QStringLiteral("-bf") << QStringLiteral("0");
    else
        args << QStringLiteral("-c:v") << QStringLiteral("mpeg2video") << QStringLiteral("-q:v") << QStringLiteral("2")
             << QStringLiteral("-f") << QStringLiteral("mpegts");
    args << path;
    return tavrel::test::ffmpegOrFail(args) ? path : QString();
}

// The IntrinsicDuration and Duration a CPL gives the first asset of the
// kind named (MainSound, MainStereoscopicPicture ...); -1 when missing.
std::pair<qint64, qint64> cplDurations(const QString &cpl, const char *asset)
{
    const QString xml = QString::fromUtf8(tavrel::test::readAll(cpl));
    const QRegularExpression block(QStringLiteral("<(?:[\\w-]+:)?%1\\b[^>]*>(.*?)</(?:[\\w-]+:)?%1>").arg(QLatin1String(asset)),
        QRegularExpression::DotMatchesEverythingOption);
    const QString body = block.match(xml).captured(1);
    const auto value = [&](const char *name) {
        const QRegularExpression re(QStringLiteral("<(?:[\\w-]+:)?%1>\\s*(\\d+)\\s*<").arg(QLatin1String(name)));
        const auto m = re.match(body);
        return m.hasMatch() ? m.captured(1).toLongLong() : -1;
    };
    return { value("IntrinsicDuration"), value("Duration") };
}

// Stereoscopic pairs of files into a cinema database, the right eye without
// sound and written first, the left with its own sound: equal eyes, and a
// right eye shorter than the left (the source check warns of it, naming
// both eyes and their lengths, and the pair is cut to the right eye),
// through FFmpeg and the movie library, under a 3D JPEG 2000 profile of
// SMPTE packaging and under an I-only MPEG-2 one. The clip has as many
// pairs as its shorter eye, and its sound track file as many edit units
// (FFmpeg counts its packets), neither more nor less: its description and
// CPL say so. A long-GOP MPEG-2 pair of unequal eyes, whose eyes could not
// share one GOP structure, is refused by the check.
TEST_F(ImportE2eMovie, StereoscopicPairEndsWithItsShorterEyeAndSoundEndsWithIt)
{
    struct Case {
        const char *name, *extension, *codec, *gop, *size;
        int rate, left, right;
    };
    for (const Case &c : {
             Case { "JPEG 2000, equal eyes of transport streams", "ts", "JP2K FOR DCINEMA", nullptr, "320x240", 24, 24, 24 },
             Case { "MPEG-2, equal eyes of transport streams", "ts", "MPEG2 FOR DCINEMA", "Single Pass Closed GOP",
                 "1920x1080", 25, 12, 12 },
             Case { "JPEG 2000, shorter right transport stream", "ts", "JP2K FOR DCINEMA", nullptr, "320x240", 24, 12, 9 },
             Case { "JPEG 2000, shorter right movie", "mov", "JP2K FOR DCINEMA", nullptr, "320x240", 24, 12, 9 },
             Case { "MPEG-2 I only, shorter right transport stream", "ts", "MPEG2 FOR DCINEMA", "I only", "1920x1080", 25,
                 12, 9 },
             Case { "MPEG-2 long GOP, shorter right transport stream", "ts", "MPEG2 FOR DCINEMA",
                 "Single Pass Closed GOP", "1920x1080", 25, 12, 9 } }) {
        SCOPED_TRACE(c.name);
        const QString dbType = QStringLiteral("DCP/PLX");
        const QString codec = QLatin1String(c.codec);
        Import t(dbType);
        CProfile profile = factoryProfile(t.dir.path() + QStringLiteral("/profiles"), dbType,
            codec == QLatin1String("JP2K FOR DCINEMA") ? QStringLiteral("Default JP2K 125Mbps 3D Comp")
                                                       : QStringLiteral("Default MPEG2"));
        ASSERT_EQ(profile.m_videoCodec.toStdString(), codec.toStdString());
        useEyeIdentifiers(profile);
        profile.m_mxfPackagingFormat = 1;
        if (c.gop)
            profile.m_gop = QLatin1String(c.gop);
        const QString right = pairEye(t.dir.path() + QStringLiteral("/film_R.%1").arg(QLatin1String(c.extension)),
            c.right, c.rate, c.size, false);
        const QString left = pairEye(t.dir.path() + QStringLiteral("/film_L.%1").arg(QLatin1String(c.extension)),
            c.left, c.rate, c.size, true);
        ASSERT_FALSE(left.isEmpty() || right.isEmpty());
        ASSERT_EQ(pictureCount(right), c.right) << "the case";

        const bool cut = c.left != c.right;
        const bool longGop = c.gop && QLatin1String(c.gop) != QLatin1String("I only");
        if (cut && longGop) {
            ASSERT_FALSE(t.make(left, dbType, codec, false, false, false, &profile));
            EXPECT_EQ(checkLogError(t.checkLog).toStdString(),
                QStringLiteral("Error: The left eye film_L.%1 has %2 pictures and the right eye film_R.%1 %3: the eyes "
                               "of a long-GOP pair must be as long as each other.")
                    .arg(QLatin1String(c.extension))
                    .arg(c.left)
                    .arg(c.right)
                    .toStdString());
            continue;
        }
        ASSERT_TRUE(t.make(left, dbType, codec, false, false, false, &profile)) << t.error.toStdString();
        ASSERT_EQ(t.full.tasks.first()->job.inputs.size(), 2);
        const QString warning = QStringLiteral("Warning : The left eye film_L.%1 has %2 pictures and the right eye "
                                               "film_R.%1 %3: the pair is cut to %4 pictures.")
                                    .arg(QLatin1String(c.extension))
                                    .arg(c.left)
                                    .arg(c.right)
                                    .arg(std::min(c.left, c.right));
        EXPECT_EQ(t.checkLog.contains(warning), cut) << t.checkLog.toStdString();
        ASSERT_TRUE(t.run()) << dump(t.lines());
        ASSERT_TRUE(t.done()) << dump(t.lines());

        const int pairs = std::min(c.left, c.right);
        myCDB clip;
        ASSERT_TRUE(clip.loadFolder(4, t.finalFolder()));
        const KrvMedia &m = clip.m_entry.m_media;
        EXPECT_EQ(m.dual3d, 1);
        EXPECT_EQ(m.video_frames, 2 * pairs - 1) << "the last of both eyes' pictures";
        EXPECT_EQ(m.audio_frames, pairs - 1);
        const QString video = t.finalFolder() + QLatin1Char('/') + m.video_path;
        const QString audio = t.finalFolder() + QLatin1Char('/') + m.audio_path;
        EXPECT_EQ(pictureCount(video), 2 * pairs);
        EXPECT_EQ(pictureCount(audio), pairs) << "edit units of the sound track file";
        EXPECT_NEAR(durationOf(audio), double(pairs) / c.rate, 0.001);
        const QString cpl = onlyFile(t.finalFolder(), "CPL_*.xml");
        expectValid(cpl, "SMPTE-CPL-with-stereo.xsd");
        const std::pair<qint64, qint64> sound = cplDurations(cpl, "MainSound");
        EXPECT_EQ(sound.first, pairs);
        EXPECT_EQ(sound.second, pairs);
        const std::pair<qint64, qint64> picture = cplDurations(cpl, "MainStereoscopicPicture");
        EXPECT_EQ(picture.first, pairs);
        EXPECT_EQ(picture.second, pairs);
    }
}

// MPEG-1 Layer II sound in an MP4 file, which FFmpeg's MP4 reader calls
// MP3 (MP4 gives every layer one object type), into a Korvel clip as the
// installed executor imports it: H.264 pictures and their sound through
// the movie library, MPEG-2 pictures and their sound through FFmpeg. The
// clip's sound track is as long as its pictures and holds the source's
// sound for as long as the source says it lasts (within one in the last
// bit, where FFmpeg's MP2 and MP3 decoders round apart).
TEST_F(ImportE2eMovie, LayerTwoSoundOfAnMp4IsImported)
{
    for (const char *video : { "libx264", "mpeg2video" }) {
        SCOPED_TRACE(video);
        Import t(QStringLiteral("Korvel"));
        const QString source = t.dir.path() + QStringLiteral("/layer2.mp4");
        ASSERT_TRUE(lavfiSource(source, QStringLiteral("testsrc=size=720x576:rate=25:duration=0.4"),
            QStringLiteral("sine=frequency=440:sample_rate=48000:duration=0.4"),
            { QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("mp2"),
                QStringLiteral("-c:v"), QLatin1String(video), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p") }));
        ASSERT_TRUE(t.make(source, QStringLiteral("Korvel"), QStringLiteral("MPEG2"))) << t.error.toStdString();
        ASSERT_TRUE(t.run()) << dump(t.lines());
        EXPECT_TRUE(t.done()) << dump(t.lines());
        KrvMedia m;
        QByteArray written;
        ASSERT_TRUE(t.clipSound(2, m, written));
        EXPECT_EQ(written.size(), qsizetype(m.video_frames + 1) * 1920 * 2 * 2);
        const QByteArray expected = decoded({ QStringLiteral("-i"), source },
            { QStringLiteral("-map"), QStringLiteral("0:a"), QStringLiteral("-f"), QStringLiteral("s16be") });
        const qsizetype lasts = probe(source, { QStringLiteral("-select_streams"), QStringLiteral("a"),
            QStringLiteral("-show_entries"), QStringLiteral("stream=duration_ts"), QStringLiteral("-of"),
            QStringLiteral("csv=p=0") }).toLongLong() * 2 * 2;
        ASSERT_GT(lasts, 0);
        ASSERT_LE(lasts, std::min(written.size(), expected.size()));
        const auto sample = [](const QByteArray &pcm, qsizetype at) {
            return int(qint16(quint16(quint8(pcm[at]) << 8 | quint8(pcm[at + 1]))));
        };
        qsizetype firstDifference = -1;
        for (qsizetype at = 0; at < lasts && firstDifference < 0; at += 2)
            if (std::abs(sample(written, at) - sample(expected, at)) > 1)
                firstDifference = at;
        EXPECT_EQ(firstDifference, -1) << "sample " << firstDifference / 4 << " of " << lasts / 4;
    }
}

// Small H.264 movies into a Korvel database, the movie library reading
// them: the pictures are scaled and padded to the database's frame, as
// FFmpeg alone would have, and every one of them decodes cleanly.
TEST_F(ImportE2eMovie, SmallH264MoviesAreScaledIntoKorvel)
{
    for (const char *size : { "640x480", "352x288", "320x240" }) {
        SCOPED_TRACE(size);
        Import t(QStringLiteral("Korvel"));
        const QString source = t.dir.path() + QStringLiteral("/small.mp4");
        ASSERT_TRUE(lavfiSource(source, QStringLiteral("testsrc=size=%1:rate=25:duration=0.2").arg(QLatin1String(size)),
            QStringLiteral("sine=frequency=440:sample_rate=48000:duration=0.2"),
            { QStringLiteral("-an"), QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-pix_fmt"),
                QStringLiteral("yuv420p"), QStringLiteral("-preset"), QStringLiteral("ultrafast") }));
        ASSERT_TRUE(t.make(source, QStringLiteral("Korvel"), QStringLiteral("MPEG2"))) << t.error.toStdString();
        ASSERT_TRUE(t.run()) << dump(t.lines());
        const std::vector<Status> lines = t.lines();
        EXPECT_TRUE(t.done()) << dump(lines);
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const Status &l) {
            return l.report == QLatin1String("Quicktime video decoder opened successfully.");
        })) << dump(lines);
        myCDB clip;
        ASSERT_TRUE(clip.loadFolder(4, t.finalFolder()));
        const KrvMedia &m = clip.m_entry.m_media;
        const QString video = t.finalFolder() + QLatin1Char('/') + m.video_path;
        EXPECT_EQ(probe(video, { QStringLiteral("-show_entries"), QStringLiteral("stream=width,height"),
                                   QStringLiteral("-of"), QStringLiteral("default=nw=1:nk=1") })
                      .toStdString(),
            "720\n576");
        QString messages;
        EXPECT_EQ(lumaLevels(video, &messages).size(), size_t(5));
        EXPECT_TRUE(messages.isEmpty()) << messages.toStdString();
    }
}

// A JPEG 2000 track file whose third frame's header declares 256 components
// (a 2K codestream of OpenJPEG with its SIZ rewritten), imported into a
// cinema database, which codes its pictures again (they are not of the
// cinema profile): the frame is refused before it is decoded, and the run
// fails with an error instead of ending "Done" with a wrong picture; no clip
// is left.
TEST(ImportE2e, Jpeg2000FrameBeyondAnyPictureFailsTheImport)
{
    Import t(QStringLiteral("DCP/PLX"));
    const std::vector<uint8_t> clean = jp2ktest::encode(jp2ktest::fullHd(40.0f));
    jp2ktest::Rewrite wide;
    wide.components = 256;
    const std::vector<uint8_t> hostile = jp2ktest::rewrite(clean, wide);
    ASSERT_FALSE(clean.empty() || hostile.empty());
    const QString source = t.dir.path() + QStringLiteral("/frames.mxf");
    {
        const ASDCP::JP2K::PictureDescriptor d = mxftest::makeJP2KDesc(1920, 1080, ASDCP::Rational(24, 1));
        ASDCP::JP2K::MXFWriter w;
        ASSERT_EQ(w.OpenWrite(QFile::encodeName(source).constData(), mxftest::makeInfo(ASDCP::LS_MXF_SMPTE), d),
            ASDCP::RESULT_OK);
        for (int i = 0; i < 5; ++i) {
            std::vector<uint8_t> f = i == 2 ? hostile : clean;
            ASDCP::JP2K::FrameBuffer fb;
            fb.SetData(f.data(), ui32_t(f.size()));
            fb.Size(ui32_t(f.size()));
            ASSERT_EQ(w.WriteFrame(fb), ASDCP::RESULT_OK);
        }
        ASSERT_EQ(w.Finalize(), ASDCP::RESULT_OK);
    }
    ASSERT_TRUE(t.make(source, QStringLiteral("DCP/PLX"), QStringLiteral("JP2K FOR DCINEMA"), false, true))
        << t.error.toStdString();
    ASSERT_TRUE(t.run(false));

    const std::vector<Status> lines = t.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().status.toStdString(), std::string("Failed")) << dump(lines);
    EXPECT_TRUE(lines.back().report.startsWith(QLatin1String("Error: "))) << dump(lines);
    EXPECT_FALSE(QFileInfo::exists(t.finalFolder()));
    EXPECT_FALSE(tavrel::test::readAll(t.db + QStringLiteral("/db_content.xml")).contains(kClipUuid.toLatin1()));
}

// A source of 2K JPEG 2000 codestreams: a picture folder of .j2c files, a
// track file of our MXF writer, or FFmpeg's copy of the pictures into a
// QuickTime movie or a Matroska file. `path` is what the job list is given.
struct Jp2kSource {
    QString path;
    bool pictures = false;
};

// A codestream of 1920 x 1080 in a JP2 file (ISO/IEC 15444-1 I.5): the
// signature, file type and header boxes (image header, sRGB colour, and a
// palette of `paletteColumns` columns when not 0), then the codestream box.
std::vector<uint8_t> jp2File(const std::vector<uint8_t> &codestream, int paletteColumns = 0)
{
    auto be32 = [](std::vector<uint8_t> &b, uint32_t v) {
        for (int s = 24; s >= 0; s -= 8)
            b.push_back(uint8_t(v >> s));
    };
    auto box = [&](std::vector<uint8_t> &into, const char *type, const std::vector<uint8_t> &content) {
        be32(into, uint32_t(8 + content.size()));
        into.insert(into.end(), type, type + 4);
        into.insert(into.end(), content.begin(), content.end());
    };
    std::vector<uint8_t> ihdr, colr { 1, 0, 0 }, pclr, header, out;
    be32(ihdr, 1080);
    be32(ihdr, 1920);
    ihdr.insert(ihdr.end(), { 0, 3, 7, 7, 0, 0 });
    be32(colr, 16);
    std::vector<uint8_t> ftyp { 'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' ' };
    box(header, "ihdr", ihdr);
    box(header, "colr", colr);
    if (paletteColumns > 0) {
        pclr = { 0, 1, uint8_t(paletteColumns) };
        pclr.insert(pclr.end(), size_t(2 * paletteColumns), 7);
        box(header, "pclr", pclr);
    }
    box(out, "jP  ", { 0x0D, 0x0A, 0x87, 0x0A });
    box(out, "ftyp", ftyp);
    box(out, "jp2h", header);
    box(out, "jp2c", codestream);
    return out;
}

Jp2kSource jpeg2000Source(
    const QString &dir, const QString &kind, const std::vector<std::vector<uint8_t>> &frames)
{
    const QString folder = dir + QStringLiteral("/pictures");
    QDir().mkpath(folder);
    const QString ext = kind == QLatin1String("jp2 folder") ? QStringLiteral("jp2") : QStringLiteral("j2c");
    for (size_t i = 0; i < frames.size(); ++i) {
        QFile f(folder + QStringLiteral("/frame_%1.%2").arg(i + 1, 2, 10, QLatin1Char('0')).arg(ext));
        if (!f.open(QIODevice::WriteOnly)
            || f.write(reinterpret_cast<const char *>(frames[i].data()), qint64(frames[i].size()))
                != qint64(frames[i].size()))
            return {};
    }
    if (kind.endsWith(QLatin1String(" folder")))
        return { folder + QStringLiteral("/frame_01.") + ext, true };
    const QString path = dir + QStringLiteral("/source.") + kind;
    if (kind == QLatin1String("mxf")) {
        ASDCP::JP2K::MXFWriter w;
        if (w.OpenWrite(QFile::encodeName(path).constData(), mxftest::makeInfo(ASDCP::LS_MXF_SMPTE),
                mxftest::makeJP2KDesc(1920, 1080, ASDCP::Rational(24, 1)))
            != ASDCP::RESULT_OK)
            return {};
        for (std::vector<uint8_t> f : frames) {
            ASDCP::JP2K::FrameBuffer fb;
            fb.SetData(f.data(), ui32_t(f.size()));
            fb.Size(ui32_t(f.size()));
            if (w.WriteFrame(fb) != ASDCP::RESULT_OK)
                return {};
        }
        return { w.Finalize() == ASDCP::RESULT_OK ? path : QString(), false };
    }
    if (!tavrel::test::ffmpegOrFail({ QStringLiteral("-framerate"), QStringLiteral("24"),
            QStringLiteral("-i"), folder + QStringLiteral("/frame_%02d.j2c"), QStringLiteral("-c:v"),
            QStringLiteral("copy"), path }))
        return {};
    return { path, false };
}

// Hostile JPEG 2000 frames (OpenJPEG's 2K codestream with its SIZ or COD
// rewritten, or in a JP2 file with too wide a palette) dropped into a
// cinema database as a drop-in folder hands them over, in each kind of
// source, as the first of two pictures, and second in a track file (the
// source whose pictures the import decodes): the run fails, and its last
// report line and the task's log say what the frame declares, whether the
// stream probe or the frame's decoder refused it.
TEST(ImportE2e, Jpeg2000FramesBeyondAnyPictureAreRefusedWithWhatTheyDeclare)
{
    const std::vector<uint8_t> clean = jp2ktest::encode(jp2ktest::fullHd(40.0f));
    ASSERT_FALSE(clean.empty());
    struct Hostile {
        const char *name;
        jp2ktest::Rewrite r;
        const char *declared;
        int paletteColumns = 0; // JP2 files only
    } hostile[] = {
        { "8192 components", { .components = 8192 }, "declares 8192 components" },
        { "64,800 tiles", { .tileWidth = 8, .tileHeight = 4 }, "declares 64,800 tiles" },
        { "24-bit samples", { .components = 3, .precision = 24 }, "declares 24-bit samples" },
        { "code-blocks of 4 x 4", { .blockExponent = 2 }, "declares more than 65,536 code-blocks" },
        { "65,535 layers", { .layers = 65535 }, "declares more than 1,048,576 packets" },
        { "a picture of 60,000 x 60,000", { .width = 60000, .height = 60000 },
            "The codestream declares a picture of 60,000 x 60,000; a picture has at most 268,435,456 pixels." },
        { "a palette of 255 columns", {}, "palette declares 255 columns", 255 },
    };
    struct Case {
        const char *kind;
        size_t hostileFrame; // of two
    } cases[] = {
        { "j2c folder", 0 },
        { "jp2 folder", 0 },
        { "mxf", 0 },
        { "mov", 0 },
        { "mkv", 0 },
        { "mxf", 1 },
    };
    for (const Case &c : cases) {
        const bool jp2 = std::string(c.kind) == "jp2 folder";
        for (const Hostile &h : hostile) {
            if (h.paletteColumns > 0 && !jp2)
                continue;
            SCOPED_TRACE(
                std::string(c.kind) + ", frame " + std::to_string(c.hostileFrame + 1) + ": " + h.name);
            Import t(QStringLiteral("DCP/PLX"));
            std::vector<std::vector<uint8_t>> frames { clean, clean };
            frames[c.hostileFrame] = h.paletteColumns > 0 ? clean : jp2ktest::rewrite(clean, h.r);
            ASSERT_FALSE(frames[c.hostileFrame].empty());
            if (jp2)
                for (size_t i = 0; i < frames.size(); ++i)
                    frames[i] = jp2File(frames[i], i == c.hostileFrame ? h.paletteColumns : 0);
            const Jp2kSource source = jpeg2000Source(t.dir.path(), QLatin1String(c.kind), frames);
            ASSERT_FALSE(source.path.isEmpty());
            ASSERT_TRUE(t.make(source.path, QStringLiteral("DCP/PLX"), QStringLiteral("JP2K FOR DCINEMA"),
                false, false, true))
                << t.error.toStdString();
            ASSERT_TRUE(t.run(false));
            const std::vector<Status> lines = t.lines();
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back().status.toStdString(), std::string("Failed")) << dump(lines);
            EXPECT_TRUE(lines.back().report.startsWith(QLatin1String("Error: "))) << dump(lines);
            EXPECT_TRUE(lines.back().report.contains(QLatin1String(h.declared))) << dump(lines);
            const QByteArray log = tavrel::test::readAll(t.full.log->path());
            EXPECT_TRUE(log.contains(h.declared)) << log.toStdString();
            EXPECT_FALSE(QFileInfo::exists(t.finalFolder()));
        }
    }
}

using convert_test::opjMovie;

// A QuickTime movie of frames of 64,800 tiles of 8 x 4, every tile coded
// (opj_compress -t 8,4 -n 2), dropped into a cinema database with the movie
// library loaded: the source check and the engine's opening of the source
// refuse it naming its tiles, and no decoder of the process, FFmpeg's
// stream probe and the movie library's among them, is handed one of its
// frames. The same picture coded as one tile opens, and the decoders do see
// it (the count is live).
TEST_F(ImportE2eMovie, Jpeg2000MovieOfTinyTilesIsRefusedBeforeAnyDecoderSeesIt)
{
    Import t(QStringLiteral("DCP/PLX"));
    const QString movie = t.dir.path() + QStringLiteral("/tiles.mov");
    ASSERT_TRUE(opjMovie(t.dir.path(), movie,
        { QStringLiteral("-t"), QStringLiteral("8,4"), QStringLiteral("-n"), QStringLiteral("2") }));
    const long before = convert_test::jpeg2000PacketsDecoded();
    ASSERT_TRUE(
        t.make(movie, QStringLiteral("DCP/PLX"), QStringLiteral("JP2K FOR DCINEMA"), false, false, true))
        << t.error.toStdString();
    ASSERT_TRUE(t.run(false));
    const std::vector<Status> lines = t.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().status.toStdString(), std::string("Failed")) << dump(lines);
    EXPECT_TRUE(lines.back().report.startsWith(QLatin1String("Error: "))) << dump(lines);
    EXPECT_TRUE(lines.back().report.contains(QLatin1String("declares 64,800 tiles"))) << dump(lines);

    // The opening an import makes when its check let the source through.
    {
        CMediaConvert engine(&t.full, t.dir.path() + QStringLiteral("/work"),
            t.dir.path() + QStringLiteral("/clip"), nullptr, nullptr, false, false, -1);
        ASSERT_EQ(engine.prepareSource(0), 1);
        EXPECT_EQ(engine.openSource(0), -1);
        EXPECT_TRUE(engine.m_errorText.startsWith(QLatin1String("Error: ")))
            << engine.m_errorText.toStdString();
        EXPECT_TRUE(engine.m_errorText.contains(QLatin1String("declares 64,800 tiles")))
            << engine.m_errorText.toStdString();
    }
    EXPECT_EQ(convert_test::jpeg2000PacketsDecoded(), before)
        << "a decoder was handed a frame of 64,800 tiles";

    Import one(QStringLiteral("DCP/PLX"));
    const QString plain = one.dir.path() + QStringLiteral("/one.mov");
    ASSERT_TRUE(opjMovie(one.dir.path(), plain, {}));
    const long clean = convert_test::jpeg2000PacketsDecoded();
    ASSERT_TRUE(one.make(plain, QStringLiteral("DCP/PLX"), QStringLiteral("JP2K FOR DCINEMA"), false, true))
        << one.error.toStdString();
    {
        CMediaConvert engine(&one.full, one.dir.path() + QStringLiteral("/work"),
            one.dir.path() + QStringLiteral("/clip"), nullptr, nullptr, false, false, -1);
        ASSERT_EQ(engine.prepareSource(0), 1);
        ASSERT_EQ(engine.openSource(0), 1) << engine.m_errorText.toStdString();
        EXPECT_EQ(engine.m_reader[0].m_media.video_width, 1920);
        EXPECT_EQ(engine.m_reader[0].m_media.video_height, 1080);
    }
    EXPECT_GT(convert_test::jpeg2000PacketsDecoded(), clean);
}

// FFmpeg's testsrc2 coded as MPEG-2, clean for the first three frames and
// under heavy grain for the last two, imported into a cinema database at 2K
// and at 4K: FFmpeg's JPEG 2000 decoder takes every codestream at its
// warning level without a word (cinema servers' decoders are stricter
// still). The clean 2K frames are Grok's (their comment names it), whose
// rate allocation cut a few code-blocks with bytes to spare, each reported
// as "End mismatch"; the grainy ones fill their bytes and, like every 4K
// frame, are OpenJPEG's. (A suite of its own: its 4K import is the longest
// of this file, and runs beside the others.)
TEST(ImportCinemaCodestreams, FfmpegDecodesThemWithoutWarnings)
{
    struct Case {
        const char *name, *size;
        int frames, clean, grok;
    } cases[] = {
        {"2K", "1920x1080", 5, 3, 3},
        {"4K", "3840x2160", 5, 3, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Import t(QStringLiteral("DCP/PLX"));
        const QString source = t.dir.path() + QStringLiteral("/source.ts");
        ASSERT_TRUE(tavrel::test::ffmpegOrFail({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("testsrc2=size=%1:rate=24,noise=alls=60:allf=t:enable='gte(n,%2)'")
                .arg(QLatin1String(c.size))
                .arg(c.clean),
            QStringLiteral("-frames:v"), QString::number(c.frames), QStringLiteral("-c:v"),
            QStringLiteral("mpeg2video"), QStringLiteral("-q:v"), QStringLiteral("2"), source}));
        ASSERT_TRUE(t.make(source, QStringLiteral("DCP/PLX"), QStringLiteral("JP2K FOR DCINEMA")))
            << t.error.toStdString();
        ASSERT_TRUE(t.run()) << dump(t.lines());
        ASSERT_FALSE(t.lines().empty());
        EXPECT_TRUE(t.lines().back().status.startsWith(QLatin1String("Done"))) << dump(t.lines());

        myCDB clip;
        ASSERT_TRUE(clip.loadFolder(4, t.finalFolder()));
        const QString video = t.finalFolder() + QLatin1Char('/') + clip.m_entry.m_media.video_path;
        const QString frames = t.dir.path() + QStringLiteral("/j2c");
        QDir().mkpath(frames);
        ASSERT_TRUE(tavrel::test::ffmpegOrFail({QStringLiteral("-i"), video, QStringLiteral("-c:v"),
            QStringLiteral("copy"), QStringLiteral("-f"), QStringLiteral("image2"), frames + QStringLiteral("/%02d.j2c")}));
        int grok = 0;
        for (int i = 1; i <= c.frames; ++i)
            grok += tavrel::test::readAll(frames + QStringLiteral("/%1.j2c").arg(i, 2, 10, QLatin1Char('0')))
                        .contains("Grok") ? 1 : 0;
        EXPECT_EQ(grok, c.grok) << "Grok codes the clean 2K frames, OpenJPEG the others";

        QProcess decoder;
        decoder.start(QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"), QStringLiteral("-v"),
                                                    QStringLiteral("warning"), QStringLiteral("-i"),
                                                    frames + QStringLiteral("/%02d.j2c"), QStringLiteral("-f"),
                                                    QStringLiteral("null"), QStringLiteral("-")});
        ASSERT_TRUE(decoder.waitForFinished(120000));
        EXPECT_EQ(decoder.exitCode(), 0);
        EXPECT_EQ(decoder.readAllStandardError().toStdString(), std::string());
    }
}

} // namespace imH_e2e

} // namespace import_e2e_test_unit
