// The import run driven on the engine directly, over small sources FFmpeg
// makes: the order of its report lines, the pass messages, the failures that
// end it (inputs of different formats, three inputs, audio that cannot be
// decoded, a cancelled run) and what a finished Korvel clip holds.

#include "cvb_job.h"
#include "describedinput.h"
#include "../mediafile/essencefixture.h"

#include "clipdb/cdb.h"
#include "settings/report.h"
#include "worker/workerthread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace importrun_test_unit {

namespace
{

using namespace cvB_test;

// One status line of the report: status word and message.
struct Line {
    QString status;
    QString text;
};

QString attribute(const QString &line, const char *name)
{
    const QString key = QLatin1String(name) + QLatin1String("=\"");
    const int at = int(line.indexOf(key));
    if (at < 0)
        return QString();
    const int from = at + int(key.size());
    return unescapeReportValue(line.mid(from, line.indexOf(QLatin1Char('"'), from) - from));
}

std::vector<Line> reportLines(const Job &job)
{
    std::vector<Line> lines;
    const QString text = QString::fromLocal8Bit(tavrel::test::readAll(job.full.report->path()));
    for (const QString &l : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
        lines.push_back({ attribute(l, "status"), attribute(l, "report") });
    return lines;
}

int indexOf(const std::vector<Line> &lines, const QString &text)
{
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].text == text)
            return int(i);
    return -1;
}

std::string dump(const std::vector<Line> &lines)
{
    std::string out;
    for (const Line &l : lines)
        out += l.status.toStdString() + " | " + l.text.toStdString() + "\n";
    return out;
}

QString logText(const Job &job)
{
    return QString::fromLocal8Bit(tavrel::test::readAll(job.full.log->path()));
}


// An MPEG-2 transport stream of `frames` pictures at 25 per second, with a
// stereo MPEG audio track (`audio` "mp2"), an AC-3 one ("ac3") or none, at
// 48 kHz or at `audioRate`.
QString makeSource(const QString &dir, const QString &name, int frames, const char *size = "320x240",
    const char *audio = "mp2", int audioRate = 48000)
{
    const QString path = dir + QLatin1Char('/') + name;
    const QString seconds = QString::number(frames / 25.0, 'f', 2);
    QStringList args { QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("testsrc=size=%1:rate=25:duration=%2").arg(QLatin1String(size), seconds) };
    if (audio)
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
             << QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(seconds)
             << QStringLiteral("-ac") << QStringLiteral("2") << QStringLiteral("-ar") << QString::number(audioRate)
             << QStringLiteral("-c:a") << QLatin1String(audio);
    args << QStringLiteral("-c:v") << QStringLiteral("mpeg2video") << QStringLiteral("-g") << QStringLiteral("5")
         << QStringLiteral("-bf") << QStringLiteral("0") << QStringLiteral("-frames:v") << QString::number(frames)
         << path;
    if (!tavrel::test::ffmpegOrFail(args))
        return QString();
    return path;
}

TEST(ImportRun, ResumeFolderLiesBesideTheTemporaryFolder)
{
    struct Case {
        const char *work;
        const char *resume;
    } cases[] = {
        { "/data/DB_tMp/Film-0b3c", "/data/DB_tMpResume/Film-0b3c" },
        // Any database folder name, not only "DB".
        { "/data/Cinema_tMp/Film-0b3c", "/data/Cinema_tMpResume/Film-0b3c" },
        { "/data/Cinema_tMpPlugin/Film-0b3c", "/data/Cinema_tMpResume/Film-0b3c" },
        // A destination that is not a database has no resume folder.
        { "/data/Out/Film-0b3c", "" },
        { "Film-0b3c", "" },
    };
    for (const Case &c : cases) {
        CMediaConvert engine(nullptr, QLatin1String(c.work), QString(), nullptr, nullptr, false, false, -1);
        EXPECT_EQ(engine.resumeFolderOfWork().toStdString(), std::string(c.resume)) << c.work;
    }
}

// An engine that could not make its work folder ends before anything else;
// the buffers of the run are there all the same, the silence one all zeros.
TEST(ImportRun, EngineWithoutWorkFolderEndsAtOnce)
{
    Job job(QStringLiteral("MPEG2"), QStringLiteral("MPEG2"));
    prepareImportTask(job, "Korvel", "MPEG2");
    CMediaConvert engine(&job.full, job.dir.path() + QStringLiteral("/missing/work"), QString(), nullptr, nullptr,
        false, false, -1);
    ASSERT_FALSE(engine.m_ok);
    EXPECT_FALSE(engine.startImport());
    EXPECT_TRUE(reportLines(job).empty()) << dump(reportLines(job));
    ASSERT_NE(engine.m_audioBuffer, nullptr);
    ASSERT_NE(engine.m_zeroBuffer, nullptr);
    EXPECT_TRUE(QByteArray(reinterpret_cast<const char *>(engine.m_zeroBuffer), CMediaConvert::kZeroBufferSize) ==
        QByteArray(CMediaConvert::kZeroBufferSize, '\0'));
}

// The first lines of each pass; a source that cannot be opened then ends
// the run with the reader's text.
TEST(ImportRun, PassMessages)
{
    struct Case {
        int pass;
        std::vector<const char *> lines;
    } cases[] = {
        { -1, { "Application: Tavrel Version 5.2.11", "Starting import...", "Opening source file..." } },
        { 0, { "Application: Tavrel Version 5.2.11", "[Pass 1/2] Starting import...", "Opening source file..." } },
        { 1, { "[Pass 2/2] Starting import...", "Opening source file..." } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pass);
        Job job(QStringLiteral("MPEG2"), QStringLiteral("MPEG2"));
        prepareImportTask(job, "Korvel", "MPEG2");
        job.addInput(describedInputAt25(job.dir.path() + QStringLiteral("/absent.ts")));
        auto engine = job.engine(false, c.pass);
        EXPECT_FALSE(engine->startImport());
        const std::vector<Line> lines = reportLines(job);
        ASSERT_EQ(lines.size(), c.lines.size() + 1) << dump(lines);
        for (size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ(lines[i].text.toStdString(), std::string(c.lines[i]));
            EXPECT_EQ(lines[i].status.toStdString(), std::string("Running"));
        }
        EXPECT_EQ(lines.back().status.toStdString(), std::string("Failed"));
        EXPECT_FALSE(lines.back().text.isEmpty());
        EXPECT_FALSE(logText(job).contains(QLatin1String("Creating XML files...")));
    }
}

// A job of three inputs opens the two that have readers, then stops before
// the frame loop.
TEST(ImportRun, ThreeInputsAreRefused)
{
    Job job(QStringLiteral("MPEG2"), QStringLiteral("MPEG2"));
    prepareImportTask(job, "Korvel", "MPEG2");
    for (const char *name : { "a.ts", "b.ts", "c.ts" }) {
        const QString path = makeSource(job.dir.path(), QLatin1String(name), 6);
        ASSERT_FALSE(path.isEmpty());
        job.addInput(describedInputAt25(path));
    }
    auto engine = job.engine();
    EXPECT_FALSE(engine->startImport());
    const std::vector<Line> lines = reportLines(job);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().status.toStdString(), std::string("Failed")) << dump(lines);
    EXPECT_EQ(lines.back().text.toStdString(), std::string("Error: Invalid number of source files.")) << dump(lines);
    EXPECT_EQ(engine->m_videoFrames, 0);
    EXPECT_LT(indexOf(lines, QStringLiteral("Processing frames...")), int(lines.size()) - 1);
    // The readers are closed, whatever ended the run.
    EXPECT_EQ(engine->m_reader[0].m_pVideoInput, nullptr);
    EXPECT_EQ(engine->m_reader[1].m_pVideoInput, nullptr);
}

// Left and right eye of different picture sizes: the second input is named
// in the failure.
TEST(ImportRun, InputsOfDifferentFormats)
{
    Job job(QStringLiteral("MPEG2"), QStringLiteral("MPEG2"));
    prepareImportTask(job, "Korvel", "MPEG2");
    const QString left = makeSource(job.dir.path(), QStringLiteral("left.ts"), 6, "320x240");
    const QString right = makeSource(job.dir.path(), QStringLiteral("right.ts"), 6, "352x288");
    ASSERT_FALSE(left.isEmpty());
    ASSERT_FALSE(right.isEmpty());
    job.addInput(describedInputAt25(left));
    job.addInput(describedInputAt25(right));
    auto engine = job.engine();
    EXPECT_FALSE(engine->startImport());
    const std::vector<Line> lines = reportLines(job);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().text.toStdString(),
        std::string("[right.ts] Error: Source files have not the same video format"))
        << dump(lines);
    EXPECT_EQ(lines.back().status.toStdString(), std::string("Failed"));
    EXPECT_EQ(indexOf(lines, QStringLiteral("Processing frames...")), -1) << dump(lines);
}

// Sound whose decoder will not open (FFmpeg keeps its Sonic decoder behind
// the experimental switch): the decoder gives no text of its own, so the
// two lines that tell the user how to import the pictures alone follow the
// step directly.
TEST(ImportRun, UndecodableAudio)
{
    Job job(QStringLiteral("MPEG2"), QStringLiteral("MPEG2"));
    prepareImportTask(job, "Korvel", "MPEG2");
    const QString path = job.dir.path() + QStringLiteral("/sonic.mkv");
    ASSERT_TRUE(tavrel::test::ffmpegOrFail({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("testsrc=size=320x240:rate=25:duration=0.24"), QStringLiteral("-f"), QStringLiteral("lavfi"),
        QStringLiteral("-i"), QStringLiteral("sine=frequency=440:sample_rate=48000:duration=0.24"),
        QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("sonicls"),
        QStringLiteral("-strict"), QStringLiteral("-2"), QStringLiteral("-c:v"), QStringLiteral("mpeg2video"),
        QStringLiteral("-frames:v"), QStringLiteral("6"), path }));
    job.addInput(describedInputAt25(path));
    auto engine = job.engine();
    EXPECT_FALSE(engine->startImport());
    const std::vector<Line> lines = reportLines(job);
    ASSERT_GE(lines.size(), 3u) << dump(lines);
    const size_t n = lines.size();
    EXPECT_EQ(lines[n - 3].text.toStdString(), std::string("Opening audio decoder...")) << dump(lines);
    EXPECT_EQ(lines[n - 2].text.toStdString(),
        std::string("Error: Unable to decode audio or audio format is not supported."));
    EXPECT_EQ(lines[n - 1].text.toStdString(),
        std::string("File can still be imported without audio by checking the 'Do not import audio tracks' box "
                    "before clicking on 'Finish' in the 'Add to Velmora database' window"));
    EXPECT_EQ(lines[n - 2].status.toStdString(), std::string("Failed"));
    EXPECT_EQ(lines[n - 1].status.toStdString(), std::string("Failed"));
    EXPECT_EQ(indexOf(lines, QStringLiteral("Creating destination audio file...")), -1);
    EXPECT_EQ(indexOf(lines, QStringLiteral("Processing frames...")), -1);
}

// A transport stream with stereo sound into a Korvel database: the run's
// lines in order, the clip's files, its description, and no warnings.
TEST(ImportRun, KorvelClipOfATransportStream)
{
    Job job(QStringLiteral("MPEG2"), QStringLiteral("MPEG2"));
    prepareImportTask(job, "Korvel", "MPEG2");
    const QString path = makeSource(job.dir.path(), QStringLiteral("source.ts"), 10);
    ASSERT_FALSE(path.isEmpty());
    job.addInput(describedInputAt25(path));
    auto engine = job.engine();
    ASSERT_TRUE(engine->startImport()) << dump(reportLines(job));
    EXPECT_TRUE(engine->m_warnings.isEmpty()) << engine->m_warnings.join(QLatin1Char('|')).toStdString();

    const std::vector<Line> lines = reportLines(job);
    const char *const order[] = { "Starting import...", "Opening source file...",
        "Opening video encoder(s)/decoder(s)...", "Creating destination video file...", "Opening audio decoder...",
        "Creating destination audio file...", "Processing frames...", "Saving db media file...",
        "Creating XML files..." };
    int previous = -1;
    for (const char *text : order) {
        const int at = indexOf(lines, QLatin1String(text));
        EXPECT_GT(at, previous) << text << "\n" << dump(lines);
        previous = at;
    }
    for (const Line &l : lines)
        EXPECT_NE(l.status.toStdString(), std::string("Failed")) << l.text.toStdString();
    EXPECT_GE(indexOf(lines, QStringLiteral("Importing file ") + path), 0) << dump(lines);

    const QString work = job.work();
    for (const char *name : { "Clip.m2v", "Clip.m2v.idx", "Clip.aif", "Clip.aif.idx", "content.dbc" })
        EXPECT_TRUE(QFileInfo::exists(work + QLatin1Char('/') + QLatin1String(name))) << name;
    EXPECT_EQ(engine->m_videoFrames, 10);
    EXPECT_EQ(engine->m_audioFrames, 10) << "the sound is completed up to the pictures";
    EXPECT_EQ(QFileInfo(work + QStringLiteral("/Clip.m2v.idx")).size(), 512 + 10 * 24);
    EXPECT_EQ(QFileInfo(work + QStringLiteral("/Clip.aif.idx")).size(), 512 + 10 * 24);
    // Ten frames of stereo 16-bit sound at 25 frames a second.
    EXPECT_EQ(QFileInfo(work + QStringLiteral("/Clip.aif")).size(), 10 * 1920 * 2 * 2);

    myCDB clip;
    ASSERT_TRUE(clip.loadFolder(4, work)) << work.toStdString();
    const KrvMedia &m = clip.m_entry.m_media;
    EXPECT_EQ(m.video_frames, 9);
    EXPECT_EQ(m.audio_frames, 9);
    EXPECT_EQ(m.audio_tracks, 2);
    EXPECT_EQ(m.audio_sample_rate, 48000);
    EXPECT_EQ(m.audio_type, 1);
    EXPECT_EQ(m.video_path.toStdString(), std::string("Clip.m2v"));
    EXPECT_EQ(m.audio_path.toStdString(), std::string("Clip.aif"));
    EXPECT_EQ(m.title.toStdString(), std::string("Clip"));
    EXPECT_EQ(engine->m_reader[0].m_pVideoInput, nullptr) << "the reader is closed";
}

// A cancel asked for by the task file ends the run after the frame loop:
// no further report, no package, readers and files closed.
TEST(ImportRun, CancelledRunEndsWithoutReport)
{
    Job job(QStringLiteral("MPEG2"), QStringLiteral("MPEG2"));
    prepareImportTask(job, "Korvel", "MPEG2");
    const QString path = makeSource(job.dir.path(), QStringLiteral("source.ts"), 10);
    ASSERT_FALSE(path.isEmpty());
    job.addInput(describedInputAt25(path));
    CWorkerThread worker;
    worker.commandCancelFlag = true;
    CMediaConvert engine(&job.full, job.work(), job.dir.path() + QStringLiteral("/clip"), nullptr, &worker, false,
        false, -1);
    EXPECT_FALSE(engine.startImport());
    EXPECT_TRUE(engine.m_warnings.contains(QStringLiteral(". Import has been cancelled.")))
        << engine.m_warnings.join(QLatin1Char('|')).toStdString();
    const std::vector<Line> lines = reportLines(job);
    EXPECT_GE(indexOf(lines, QStringLiteral("Processing frames...")), 0) << dump(lines);
    EXPECT_EQ(indexOf(lines, QStringLiteral("Creating XML files...")), -1) << dump(lines);
    EXPECT_EQ(indexOf(lines, QStringLiteral("Saving db media file...")), -1) << dump(lines);
    EXPECT_FALSE(QFileInfo::exists(job.work() + QStringLiteral("/content.dbc")));
    EXPECT_EQ(engine.m_reader[0].m_pVideoInput, nullptr);
    // The index files were closed with their headers.
    EXPECT_GE(QFileInfo(job.work() + QStringLiteral("/Clip.m2v.idx")).size(), 512);
}

// Two pictures cut out of a stream whose time stamps go on: the gap the
// reader measured becomes a warning of the run, which then ends "Done "
// rather than "Done", and is not reported as a line of its own.
TEST(ImportRun, TimestampGapBecomesAWarning)
{
    Job job(QStringLiteral("MPEG2"), QStringLiteral("MPEG2"));
    prepareImportTask(job, "Korvel", "MPEG2");
    const QString path = job.dir.path() + QStringLiteral("/gap.ts");
    ASSERT_TRUE(tavrel::test::ffmpegOrFail({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("testsrc=size=320x240:rate=25:duration=0.48"), QStringLiteral("-f"), QStringLiteral("lavfi"),
        QStringLiteral("-i"), QStringLiteral("sine=frequency=440:sample_rate=48000:duration=0.48"),
        QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("mp2"),
        QStringLiteral("-vf"), QStringLiteral("select='not(between(n\\,6\\,7))'"), QStringLiteral("-fps_mode"),
        QStringLiteral("passthrough"), QStringLiteral("-c:v"), QStringLiteral("mpeg2video"), QStringLiteral("-g"),
        QStringLiteral("1"), path }));
    job.addInput(describedInputAt25(path));
    auto engine = job.engine();
    ASSERT_TRUE(engine->startImport()) << dump(reportLines(job));
    EXPECT_EQ(engine->m_videoFrames, 10);
    EXPECT_EQ(engine->m_warnings.join(QLatin1Char('|')).toStdString(), std::string("Warning: Possible 2 missing frame(s)"));
    const std::vector<Line> lines = reportLines(job);
    for (const Line &l : lines)
        EXPECT_FALSE(l.text.contains(QLatin1String("frame(s)"))) << l.text.toStdString();
}

// A Z4_HD import of unit pictures: the decoder's extended-lines flag marks
// the clip before its pictures are written, so every picture's lines reach
// the .ext file; without the flag there is no .ext file and no mark.
TEST(ImportRun, ExtendedLinesOfTheDecoderReachTheZ4HdClip)
{
    for (const bool flagged : { true, false }) {
        SCOPED_TRACE(flagged ? "extended lines" : "none");
        QTemporaryDir dir;
        CFullTask full;
        full.tasks.append(new CTask);
        full.encoding = QStringLiteral("JPEG 2000");
        full.title = QStringLiteral("clip");
        CMediaConvert conv(&full, dir.path(), dir.path(), nullptr, nullptr, false, true, -1);
        CMediaFile &r = conv.m_reader[0];
        r.m_currentFrame = 0;
        r.m_dbType = QStringLiteral("Z4_HD");
        const KrvMedia m = essencetest::media("1080 25p", 256, 1080);
        r.m_media.video_standard = m.video_standard;
        r.m_source.frameRateText = QStringLiteral("25.00");
        r.m_bExtendedLines = flagged;
        ASSERT_TRUE(conv.m_videoFile.OpenWrite(FILE_MXF_JPEG2000, dir.filePath(QStringLiteral("clip.v.mxf")), &m, 0,
            0, &m))
            << conv.m_videoFile.LastError().toStdString();
        QByteArray ext;
        for (int f = 0; f < 3; ++f) {
            const QByteArray pic(100 + f, char('p' + f));
            const QByteArray lines(flagged ? 5 + f : 0, char('A' + f));
            CStream &q = r.m_videoQueue;
            const int slot = q.FindFreeSlot();
            ASSERT_GE(slot, 0);
            MediaIndexEntry e;
            ASSERT_TRUE(q.StorePacket(slot, pic.constData(), pic.size(), 0, 0, false, false, true, true, &e, -1, 1,
                nullptr, 0, lines.size(), 0, lines.isEmpty() ? nullptr : lines.constData(), nullptr));
            ASSERT_EQ(conv.writeZ4Picture(0), 1) << conv.m_errorText.toStdString();
            ext += lines;
        }
        EXPECT_EQ(r.m_media.z4_extended_line, flagged ? 1 : 0);
        ASSERT_TRUE(conv.m_videoFile.Close());
        r.Close();
        EXPECT_EQ(QFileInfo::exists(dir.filePath(QStringLiteral("clip.ext"))), flagged);
        if (flagged) {
            EXPECT_TRUE(tavrel::test::readAll(dir.filePath(QStringLiteral("clip.ext"))) == ext);
            EXPECT_EQ(QFileInfo(dir.filePath(QStringLiteral("clip.ext.idx"))).size(), 512 + 3 * 32);
        }
    }
}

} // namespace

} // namespace importrun_test_unit
