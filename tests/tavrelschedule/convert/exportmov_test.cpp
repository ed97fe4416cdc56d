// The QuickTime movie exports of the conversion worker: where the movie may
// go, and the "Audio_dub_for_export" task a "Mov file" export leaves behind,
// written through the task writer and read back as the executor reads it.

#include "convert/convertthread.h"
#include "convert/exportmov.h"
#include "convert/mediaconvert.h"

#include "cvb_job.h"

#include "worker/workerwindow.h"

#include "clipdb/cdb.h"
#include "clipdb/krvmedia.h"
#include "settings/report.h"
#include "settings/settings.h"
#include "sources/jobmodel.h"
#include "sources/taskwriter.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"
#include "testutil.h"

#include "../mediafile/essencefixture.h"
#include "../worker/worker_testutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <functional>
#include <memory>
#include <ostream>

namespace exportmov_test_unit {

namespace
{

// A 48 kHz 16-bit PCM WAV file with `channels` channels of a ramp.
QByteArray wavBytes(int channels, int samples)
{
    // Channels are interleaved with two bytes per sample: one second in stereo is 48000 * 2 * 2 =
    // 192,000 bytes.
    QByteArray data(samples * channels * 2, '\0');
    // The values run from 1 to 20000 and start over, so they fit into 16 bits and none of them is
    // silence.
    for (int k = 0; k < samples * channels; ++k)
        qToLittleEndian<qint16>(qint16(k % 20000 + 1), data.data() + 2 * k);
    QByteArray h(44, '\0');
    // Writes the lowest `n` bytes of `v` with the least significant first, as RIFF stores its
    // numbers.
    auto le = [&h](int at, quint32 v, int n) {
        for (int i = 0; i < n; ++i)
            h[at + i] = char(v >> (8 * i));
    };
    // Each text is as long as the bytes it replaces, so the header keeps its 44 bytes and the
    // offsets below stay right.
    h.replace(0, 4, "RIFF");
    // The RIFF size leaves out its own first eight bytes, hence 44 - 8 = 36 plus the sound.
    le(4, quint32(36 + data.size()), 4);
    h.replace(8, 8, "WAVEfmt ");
    le(16, 16, 4);
    // Format 1 is plain PCM.
    le(20, 1, 2);
    le(22, quint32(channels), 2);
    le(24, 48000, 4);
    // Bytes per second, 192,000 for stereo. The next field is the size of one sample across the
    // channels, 4 for stereo.
    le(28, quint32(48000 * channels * 2), 4);
    le(32, quint32(channels * 2), 2);
    le(34, 16, 2);
    h.replace(36, 4, "data");
    le(40, quint32(data.size()), 4);
    return h + data;
}

// --- The movie path ---

TEST(MoviePath, FolderAndTitleOfAnAbsolutePath)
{
    QTemporaryDir tmp;
    const QString out = tmp.filePath(QStringLiteral("Exports"));
    ASSERT_TRUE(QDir().mkpath(out));
    // The title loses its last suffix, whatever that is: "promo.final.mov" gives "promo.final",
    // but "promo.final" gives "promo". The case of the suffix does not matter, and a ".." on the
    // way is resolved as long as the folder exists.
    struct Case {
        const char *path; // below the temporary folder
        const char *folder;
        const char *title;
    } cases[] = {
        { "/Exports/promo.final.mov", "/Exports", "promo.final" },
        { "/Exports/Reel.1.mov", "/Exports", "Reel.1" },
        { "/Exports/Reel.2.MOV", "/Exports", "Reel.2" },
        { "/Exports/promo.mov", "/Exports", "promo" },
        { "/Exports/promo.final", "/Exports", "promo" },
        { "/Exports/promo", "/Exports", "promo" },
        { "/Exports/../Exports/trailer.mov", "/Exports", "trailer" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        QString folder, title, error;
        EXPECT_TRUE(movexport::splitMoviePath(tmp.path() + QLatin1String(c.path), folder, title, error))
            << error.toStdString();
        // The folder comes back absolute and cleaned, without the detour through "..".
        EXPECT_EQ(folder, tmp.path() + QLatin1String(c.folder));
        EXPECT_EQ(title, QLatin1String(c.title));
    }
}

// A refused path is not repaired or created. The split returns false and names the path exactly as
// it was given.
TEST(MoviePath, RefusesWhatIsNotAnExistingFolderAndAPlainName)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(QDir().mkpath(tmp.filePath(QStringLiteral("Exports"))));
    // A regular file, for the case where the path goes through something that exists but is not a
    // folder.
    ASSERT_TRUE(tavrel::test::writeAll(tmp.filePath(QStringLiteral("file")), "x"));
    const QString t = tmp.path();
    // ".mov" is refused because nothing is left for the title once the suffix is gone, and the
    // backslash although it is legal in a Linux file name.
    struct Case {
        const char *name;
        QString path;
    } cases[] = {
        { "empty", QString() },
        { "relative", QStringLiteral("Exports/promo.mov") },
        { "missing folder", t + QStringLiteral("/Missing/promo.mov") },
        { "folder is a file", t + QStringLiteral("/file/promo.mov") },
        { "no file name", t + QStringLiteral("/Exports/") },
        { "dot dot", t + QStringLiteral("/Exports/..") },
        { "no title", t + QStringLiteral("/Exports/.mov") },
        { "backslash", t + QStringLiteral("/Exports/a\\b.mov") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString folder, title, error;
        EXPECT_FALSE(movexport::splitMoviePath(c.path, folder, title, error));
        EXPECT_EQ(error.toStdString(), (QStringLiteral("Error: Invalid movie path ") + c.path).toStdString());
    }
}

// --- The audio dubbing task of a "Mov file" export ---

class DubTask : public ::testing::Test
{
public:
    // Points the process-wide settings to a database inside the temporary folder, so that clips
    // and task files of the test stay there. The old value is kept for TearDown().
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        m_oldDb = globalSettings().databaseFolder();
        CSettings::writeKey(QStringLiteral("/settings/Database"), tmp.filePath(QStringLiteral("DB")));
        // The settings are read again after the key is written; the folders asked for below come
        // from the loaded values.
        ASSERT_TRUE(globalSettings().load(false, true));
        tasks = globalSettings().tasksFolder();
        // The task folder is derived from the database folder's name: "DB" gives "DB_Tasks" next
        // to it.
        ASSERT_EQ(tasks, tmp.filePath(QStringLiteral("DB_Tasks")));
        ASSERT_TRUE(QDir().mkpath(tasks));
        out = tmp.filePath(QStringLiteral("Exports"));
        ASSERT_TRUE(QDir().mkpath(out));
    }
    // Undoes what outlives the fixture: the task writer's hooks and the database setting, both
    // shared by the tests that follow in this process.
    void TearDown() override
    {
        setTaskWriterHooks({});
        CSettings::writeKey(QStringLiteral("/settings/Database"), m_oldDb);
        globalSettings().load(false, false);
    }

    // A database clip whose sound is a WAV file of `channels` channels.
    QString sourceClip(int channels, const QString &audioName = QStringLiteral("Source.wav"))
    {
        // Fixed, so a second call writes the same clip folder again. The UUID ends the folder's
        // name and also stands in the clip's description.
        const QString uuid = QStringLiteral("0d3c6a3e-5f0e-4a44-9a55-000000000001");
        const QString folder = globalSettings().databaseFolder() + QStringLiteral("/Source-") + uuid;
        EXPECT_TRUE(QDir().mkpath(folder));
        KrvMedia m;
        // Clears the structure first, so fields not set below have a defined value.
        krv_media_clear(&m);
        krv_uuid_parse(m.uuid, uuid);
        m.title = QStringLiteral("Source");
        m.enc_type = QStringLiteral("MPEG2");
        m.frame_rate_num = 25;
        m.frame_rate_den = 1;
        m.video_path = QStringLiteral("Source.m2v");
        m.video_index_path = QStringLiteral("Source.m2v.idx");
        // Taken as given, even with "../" in front: one failure case uses that to name a sound
        // file outside the clip's folder.
        m.audio_path = audioName;
        m.audio_tracks = channels;
        m.audio_type = 1;
        m.audio_sample_rate = 48000;
        // Number of the last frame: 24 means 25 frames, one second at this rate, which matches the
        // 48,000 samples written below.
        m.video_frames = 24;
        m.audio_frames = 24;
        myCDB clip;
        EXPECT_TRUE(clip.writeNewContentDbc(folder, m));
        // Zero bytes are enough while the import is played by the test. realPictures() puts a real
        // stream here for the engine's own import.
        EXPECT_TRUE(tavrel::test::writeAll(folder + QStringLiteral("/Source.m2v"), QByteArray(64, '\0')));
        EXPECT_TRUE(tavrel::test::writeAll(folder + QLatin1Char('/') + audioName, wavBytes(channels, 48000)));
        return folder;
    }

    // The movie's description as the export's import leaves it in the folder.
    void exportedMovie()
    {
        KrvMedia m;
        krv_media_clear(&m);
        m.title = QStringLiteral("promo");
        m.enc_type = QStringLiteral("UNCOMP");
        m.frame_rate_num = 25;
        m.frame_rate_den = 1;
        // Picture and sound are in the same movie, so both paths name it, while each has an index
        // of its own.
        m.video_path = QStringLiteral("promo.mov");
        m.video_index_path = QStringLiteral("promo.mov.vid.idx");
        m.audio_path = QStringLiteral("promo.mov");
        m.audio_index_path = QStringLiteral("promo.mov.aud.idx");
        // Eight tracks on purpose, unlike the source clip: a dubbing task that counted the movie's
        // tracks would fail the checks for 2 and 6.
        m.audio_tracks = 8;
        m.audio_type = 1;
        m.video_frames = 24;
        m.audio_frames = 24;
        myCDB clip;
        // Stored under the movie's name instead of the usual content.dbc; the dubbing task takes
        // this file as its source.
        ASSERT_TRUE(clip.writeNewContentDbc(out, m, QStringLiteral("promo.mov.dbc")));
    }

    // A "Mov file" entry exporting the clip in `clipFolder`.
    CFullTask &entry(const QString &clipFolder)
    {
        // Replaces the entry of an earlier call, so a reference returned before is no longer valid
        // after this line.
        full = std::make_unique<CFullTask>();
        full->identifier = QStringLiteral("20260101120000123");
        full->uuid = QStringLiteral("6f1d2b7a-3c4e-4d5f-8a9b-0c1d2e3f4a5b");
        full->title = QStringLiteral("promo");
        full->encoding = QStringLiteral("UNCOMP");
        auto *step = new CTask;
        step->type = QStringLiteral("Mov file");
        step->identifier = full->identifier;
        step->job.profile.m_videoCodec = QStringLiteral("UNCOMP");
        // The dubbing task has to take over this category, which
        // OneTrackPerSourceChannelOntoTheExportedMovie checks.
        step->job.destination.m_category = QStringLiteral("trailer");
        // The input names the clip's picture file, not its folder. The export finds the clip's
        // description and sound from there, and the error texts quote this path.
        auto *in = new CMyInputSource(clipFolder + QStringLiteral("/Source.m2v"), false, QString());
        step->job.inputs.append(in);
        full->tasks.append(step);
        return *full;
    }

    QStringList taskFiles() const
    {
        // Hidden and system entries count too, so an unfinished or temporary task file would not
        // go unnoticed.
        return QDir(tasks).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    // Declared first and so destroyed last, after `full`, whose report and log files are in this
    // folder.
    QTemporaryDir tmp;
    QString tasks;
    QString out;
    std::unique_ptr<CFullTask> full;
    QString m_oldDb;
};

// Two sources meet in the task: the movie's description is what gets dubbed, and the clip's WAV
// file supplies the sound, one track for each of its channels.
TEST_F(DubTask, OneTrackPerSourceChannelOntoTheExportedMovie)
{
    for (int channels : { 2, 6 }) {
        SCOPED_TRACE(channels);
        // Removes the task of the round before, as exactly one file is expected below.
        for (const QString &f : taskFiles())
            QFile::remove(tasks + QLatin1Char('/') + f);
        const QString clip = sourceClip(channels);
        exportedMovie();
        QString error, path;
        ASSERT_TRUE(movexport::writeAudioDubTask(entry(clip), out, error, &path)) << error.toStdString();
        ASSERT_EQ(taskFiles().size(), 1);
        EXPECT_EQ(QFileInfo(path).absolutePath(), tasks);
        EXPECT_TRUE(QFileInfo(path).fileName().startsWith(QLatin1String("[Audio_dub_for_export]")));

        CTask read;
        ASSERT_TRUE(read.readTaskFile(path)) << read.errorText.toStdString();
        EXPECT_EQ(read.type, QStringLiteral("Audio_dub_for_export"));
        EXPECT_EQ(read.priority, QStringLiteral("Normal"));
        EXPECT_FALSE(read.noExtraFiles);
        EXPECT_FALSE(read.createdByPlugin);
        EXPECT_TRUE(read.destIsDatabase);
        EXPECT_TRUE(read.dropinFolder.isEmpty());
        EXPECT_FALSE(read.identifier.isEmpty());
        // The task's destination carries the export entry's UUID, not that of the source clip.
        EXPECT_EQ(read.job.destination.m_entry.m_uuid, full->uuid);
        EXPECT_EQ(read.job.destination.m_category, QStringLiteral("trailer"));
        EXPECT_EQ(read.profileCodec(), QStringLiteral("UNCOMP"));
        ASSERT_EQ(read.job.inputCount(), 1);
        // The source is the description exportedMovie() left in the folder, not the movie itself.
        EXPECT_EQ(read.sourceFile(0), out + QStringLiteral("/promo.mov.dbc"));

        const CAudioDubbing &dub = read.audioDubbing();
        ASSERT_EQ(dub.trackCount(), channels);
        int k = 0;
        // Tracks are kept in pairs, so six channels fill three of them. Unused tracks are passed
        // over and do not advance the count.
        for (const AudioDubTrackPair &p : dub.pairs) {
            for (const AudioDubTrack &t : p.track) {
                if (!t.used)
                    continue;
                EXPECT_EQ(t.file, clip + QStringLiteral("/Source.wav"));
                EXPECT_EQ(t.type, int(AUDIO_DUB_AUDIO));
                // The position is the channel's number in the WAV file and runs through the pairs:
                // the first track of the second pair has position 2.
                EXPECT_EQ(t.trackPos, k);
                ++k;
            }
        }
        EXPECT_EQ(k, channels);
    }
}

TEST_F(DubTask, FailuresNameTheirCauseAndLeaveNoTask)
{
    exportedMovie();
    struct Case {
        const char *name;
        // Prepares one failure and returns the clip's folder; `error` then gives the text expected
        // for the picture file in that folder.
        std::function<QString(DubTask &)> setUp; // the source FILE
        std::function<QString(const QString &file)> error;
    } cases[] = {
        { "source clip unreadable",
            [](DubTask &t) {
                // The folder exists but has no description in it, so reading it as a clip fails.
                const QString folder = t.tmp.filePath(QStringLiteral("NotAClip"));
                QDir().mkpath(folder);
                return folder;
            },
            [](const QString &file) { return QStringLiteral("Error: Failed to read source database %1.").arg(file); } },
        { "source audio missing",
            [](DubTask &t) {
                const QString clip = t.sourceClip(2);
                // Removed after the clip was written, so its description is still readable and
                // just the sound is missing.
                QFile::remove(clip + QStringLiteral("/Source.wav"));
                return clip;
            },
            [](const QString &) { return QStringLiteral("Error: Failed to read source file for dub task with mov export."); } },
        // Refused when the clip is read, as an unreadable clip is.
        { "source audio named outside the clip",
            [](DubTask &t) {
                const QString clip = t.sourceClip(2, QStringLiteral("../Source.wav"));
                return clip;
            },
            [](const QString &file) { return QStringLiteral("Error: Failed to read source database %1.").arg(file); } },
        { "task folder not writable",
            [](DubTask &t) {
                const QString clip = t.sourceClip(2);
                // A file where the folder should be: refused for root too.
                QDir(t.tasks).removeRecursively();
                // With a plain file in its place the folder cannot be created or written to,
                // whatever rights the test runs with.
                tavrel::test::writeAll(t.tasks, "x");
                return clip;
            },
            [](const QString &) { return QStringLiteral("Error: Failed to create dub task for mov export."); } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString clip = c.setUp(*this);
        const QString file = clip + QStringLiteral("/Source.m2v");
        QString error;
        EXPECT_FALSE(movexport::writeAudioDubTask(entry(clip), out, error));
        EXPECT_EQ(error.toStdString(), c.error(file).toStdString());
        // In the last case the task folder is a file, and there is nothing to list.
        if (QFileInfo(tasks).isDir()) {
            EXPECT_TRUE(taskFiles().isEmpty()) << taskFiles().join(' ').toStdString();
        }
        // Puts the folder back for the next case. remove() deletes the file of the last case and
        // does nothing to a real folder.
        QFile::remove(tasks);
        QDir().mkpath(tasks);
    }
}

// --- The export run of the worker ---

// What the worker told its window.
class StatusWindow : public tavrel::test::StatusRecordingWindow
{
public:
    // Makes the recorded lines read "identifier=status", the form the tests compare with.
    StatusWindow() : StatusRecordingWindow(QLatin1Char('=')) {}
};

// A worker whose import is played by the test: it sees the engine the
// export made and writes what it likes into the folder.
class ExportWorker : public CConvertThread
{
public:
    // Its result is the result of the engine run: false is a failed import.
    std::function<bool(CMediaConvert &)> import;
    // The engine's own import in place of `import`.
    bool realImport = false;
    // Stays 0 when the export ends before its import, which is how the tests tell an early refusal
    // from a late failure.
    int runs = 0;
    // Copies of what the export set up in its engine, taken before the import runs so that the
    // tests can look at them afterwards.
    QString workFolder, clipFolder, engineTaskId;
    bool noExtraFiles = false;
    int passIndex = 0;

protected:
    bool runEngine(CMediaConvert &engine, CDbManager *clips) override
    {
        ++runs;
        workFolder = engine.m_workFolder;
        clipFolder = engine.m_clipFolder;
        engineTaskId = engine.m_taskId;
        noExtraFiles = engine.m_noExtraFiles;
        passIndex = engine.m_passIndex;
        if (realImport)
            return CConvertThread::runEngine(engine, clips);
        // The export has to run its engine without a clip manager. One being passed, or no import
        // being set, counts as a failed import.
        return !clips && import && import(engine);
    }
};

using StatusLine = tavrel::test::ReportParam;

class MovExport : public DubTask
{
public:
    void SetUp() override
    {
        // The base class comes first: it creates the folders that the entries and their report
        // files need.
        DubTask::SetUp();
        worker.setParentWindow(&window);
    }

    // A one-step export entry of `type` writing `movie`, exporting the
    // clip in `clipFolder`, as the task list holds it.
    CFullTask &exportEntry(const QString &type, const QString &movie, const QString &clipFolder)
    {
        CFullTask &e = entry(clipFolder);
        // For an export the title holds the whole path of the movie. The worker splits it and
        // leaves the plain title here.
        e.title = movie;
        e.taskAt(0)->type = type;
        // Differs from the entry's identifier on purpose: the engine is expected to get the
        // step's, while the window is told the entry's.
        e.taskAt(0)->identifier = QStringLiteral("20260101120000456");
        // The reports use fixed names, so a test that runs more than one entry removes the old
        // files first.
        e.report = new CReport(tmp.filePath(QStringLiteral("export.rep")), false);
        e.log = new CReport(tmp.filePath(QStringLiteral("export.txt")), false);
        return e;
    }

    // Runs the entry as the executor hands it over, on this thread.
    void run()
    {
        // A plain pointer is handed over; the fixture keeps the entry and reads its report and log
        // after the run.
        worker.setFullTask(full.get());
        worker.taskId = full->identifier;
        // Set by the caller as the executor does, and expected to be cleared by the worker at its
        // end.
        worker.busyFlag = true;
        // Called directly and not as a thread, so the results are complete when it returns.
        worker.runTask();
    }

    QList<StatusLine> lines() const { return tavrel::test::reportParams(full->report->path()); }

    // The log's lines without their time, colour marks kept.
    QStringList logLines() const
    {
        QStringList out;
        const QString text = QString::fromLocal8Bit(tavrel::test::readAll(full->log->path()));
        for (const QString &l : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
            // The first " - " ends the time, so a dash inside the text is kept. The separator has
            // three characters, hence + 3, and a line without one is taken whole.
            const int dash = int(l.indexOf(QLatin1String(" - ")));
            out << (dash < 0 ? l : l.mid(dash + 3));
        }
        return out;
    }

    // The log marks errors in red and warnings, such as a cancelled export, in orange.
    static QString red(const QString &t) { return QStringLiteral("<font color=\"#ff0000\">") + t + QStringLiteral("</font>"); }
    static QString orange(const QString &t) { return QStringLiteral("<font color=\"#ffaa00\">") + t + QStringLiteral("</font>"); }

    // A made-up import: the movie and, unless told not to, its description.
    static std::function<bool(CMediaConvert &)> writesMovie(MovExport *t)
    {
        return [t](CMediaConvert &engine) {
            // The title comes from the engine, so the movie's name shows how the export split the
            // path it was given.
            QString title;
            EXPECT_TRUE(engine.destinationTitle(title));
            tavrel::test::writeAll(engine.m_workFolder + QLatin1Char('/') + title + QStringLiteral(".mov"), "movie");
            // The description is named after "promo" whatever the title is, so tests that need it
            // export to promo.mov.
            if (!engine.m_noExtraFiles)
                t->exportedMovie();
            return true;
        };
    }

    StatusWindow window;
    ExportWorker worker;
};

const StatusLine kRunning { QStringLiteral("Running"), QString(), QStringLiteral("Exporting uncompressed mov file promo"),
    QString() };
const StatusLine kDone { QStringLiteral("Done"), QStringLiteral("100%"),
    QStringLiteral("Mov file has been successfully created."), QString() };

// This type leaves the movie and nothing else: no description, no index files and no dubbing task.
TEST_F(MovExport, UncompressedMovieIsTheWholeExport)
{
    const QString clip = sourceClip(2);
    exportEntry(QStringLiteral("Uncompressed mov file"), out + QStringLiteral("/promo.final.mov"), clip);
    worker.import = writesMovie(this);
    run();

    EXPECT_EQ(worker.runs, 1);
    EXPECT_EQ(worker.workFolder, out);
    // The movie's folder serves as both work folder and clip folder, so the movie is made where it
    // will stay.
    EXPECT_EQ(worker.clipFolder, out);
    EXPECT_TRUE(worker.noExtraFiles);
    EXPECT_EQ(worker.passIndex, -1);
    // The step's identifier, as given in exportEntry().
    EXPECT_EQ(worker.engineTaskId, QStringLiteral("20260101120000456"));
    // Named as chosen, less the last suffix only.
    EXPECT_EQ(full->title, QStringLiteral("promo.final"));
    // The exact list also proves that no description or index was left beside the movie.
    EXPECT_EQ(QDir(out).entryList(QDir::Files), QStringList { QStringLiteral("promo.final.mov") });
    EXPECT_TRUE(taskFiles().isEmpty());
    // Same as kRunning except for the title, which here keeps its ".final".
    const StatusLine running { kRunning.status, kRunning.progress,
        QStringLiteral("Exporting uncompressed mov file promo.final"), kRunning.remaining };
    EXPECT_EQ(lines(), (QList<StatusLine> { running, kDone }));
    EXPECT_EQ(logLines(), (QStringList { running.report, QStringLiteral("Mov file has been successfully created.") }));
    const QString id = full->identifier + QLatin1Char('=');
    EXPECT_EQ(window.taken(), (QStringList { id + QStringLiteral("Running"), id + QStringLiteral("Done") }));
    EXPECT_FALSE(worker.busyFlag);
}

// The movie of this type still lacks the clip's sound, so its description is kept and a task is
// left to dub the sound in later.
TEST_F(MovExport, MovFileLeavesTheAudioDubTaskOfTheSourceClip)
{
    const QString clip = sourceClip(2);
    exportEntry(QStringLiteral("Mov file"), out + QStringLiteral("/promo.mov"), clip);
    worker.import = writesMovie(this);
    run();

    EXPECT_FALSE(worker.noExtraFiles);
    EXPECT_EQ(lines(), (QList<StatusLine> { kRunning, kDone }));
    const QStringList files = taskFiles();
    ASSERT_EQ(files.size(), 1);
    CTask dub;
    ASSERT_TRUE(dub.readTaskFile(tasks + QLatin1Char('/') + files[0])) << dub.errorText.toStdString();
    EXPECT_EQ(dub.type, QStringLiteral("Audio_dub_for_export"));
    EXPECT_EQ(dub.sourceFile(0), out + QStringLiteral("/promo.mov.dbc"));
    // Ties the dubbing task to the export entry by the entry's UUID.
    EXPECT_EQ(dub.job.destination.m_entry.m_uuid, full->uuid);
    EXPECT_EQ(dub.audioDubbing().trackCount(), 2);
    EXPECT_TRUE(QFileInfo::exists(out + QStringLiteral("/promo.mov")));
}

// The import succeeds and the failure comes after it, so the finished movie is not deleted
// although the export counts as failed.
TEST_F(MovExport, MovFileWhoseSourceSoundIsGoneKeepsTheMovieAndFails)
{
    const QString clip = sourceClip(2);
    QFile::remove(clip + QStringLiteral("/Source.wav"));
    exportEntry(QStringLiteral("Mov file"), out + QStringLiteral("/promo.mov"), clip);
    worker.import = writesMovie(this);
    run();

    const QString error = QStringLiteral("Error: Failed to read source file for dub task with mov export.");
    EXPECT_EQ(lines(), (QList<StatusLine> { kRunning, { QStringLiteral("Failed"), QStringLiteral("..."), error, QStringLiteral(" ") } }));
    const QStringList log = logLines();
    // Guards the index below, which would be negative for a shorter log.
    ASSERT_GE(log.size(), 2);
    // The cause is logged first and the general line about the clip after it; the report keeps the
    // cause.
    EXPECT_EQ(log[log.size() - 2], red(error));
    EXPECT_EQ(log.last(), red(QStringLiteral("Error: Failed to create database for %1.").arg(clip + QStringLiteral("/Source.m2v"))));
    EXPECT_TRUE(QFileInfo::exists(out + QStringLiteral("/promo.mov")));
    EXPECT_TRUE(taskFiles().isEmpty());
    EXPECT_EQ(window.taken().last(), full->identifier + QStringLiteral("=Failed"));
}

TEST_F(MovExport, FailedImportSaysWhyByTheFlagsItFinds)
{
    struct Case {
        const char *name;
        // `interrupted` goes to the worker's cancelFlag and `cancelled` to its commandCancelFlag.
        // When both are set the first decides the log line, and the status is "Cancelled" in
        // either case.
        bool interrupted, cancelled;
        QString logLine, status;
    } cases[] = {
        { "failed", false, false, red(QStringLiteral("Error: Process has failed.")), QStringLiteral("Failed") },
        { "cancel command", false, true, orange(QStringLiteral("Warning : Export has been cancelled.")), QStringLiteral("Cancelled") },
        { "interrupted", true, false, orange(QStringLiteral("Warning : Process has been cancelled (?).")), QStringLiteral("Cancelled") },
        { "both", true, true, orange(QStringLiteral("Warning : Process has been cancelled (?).")), QStringLiteral("Cancelled") },
    };
    const QString clip = sourceClip(2);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the files of the round before could still hold their lines, and lines() has
        // to show exactly two.
        QFile::remove(tmp.filePath(QStringLiteral("export.rep")));
        QFile::remove(tmp.filePath(QStringLiteral("export.txt")));
        exportEntry(QStringLiteral("Mov file"), out + QStringLiteral("/promo.mov"), clip);
        // The flags are raised while the import runs, as the window does.
        worker.import = [&](CMediaConvert &) {
            // Both flags are assigned in each round, also with false, so nothing carries over from
            // the case before.
            worker.cancelFlag = c.interrupted;
            worker.commandCancelFlag = c.cancelled;
            return false;
        };
        run();
        // When the import fails the report keeps the text of the running export; the reason is
        // found in the log.
        EXPECT_EQ(lines(), (QList<StatusLine> { kRunning, { c.status, QStringLiteral("..."), kRunning.report, QStringLiteral(" ") } }));
        EXPECT_EQ(logLines().last(), c.logLine);
        EXPECT_EQ(window.taken().last(), full->identifier + QLatin1Char('=') + c.status);
        EXPECT_TRUE(taskFiles().isEmpty());
    }
}

// Three bad paths: a folder that does not exist, a relative path, and a folder without a file
// name.
TEST_F(MovExport, MoviePathThatNamesNoFolderEndsBeforeTheImport)
{
    const QString clip = sourceClip(2);
    for (const QString &movie : { out + QStringLiteral("/Missing/promo.mov"), QStringLiteral("promo.mov"),
             out + QStringLiteral("/") }) {
        SCOPED_TRACE(movie.toStdString());
        QFile::remove(tmp.filePath(QStringLiteral("export.rep")));
        exportEntry(QStringLiteral("Mov file"), movie, clip);
        worker.import = writesMovie(this);
        run();
        EXPECT_EQ(worker.runs, 0);
        const QList<StatusLine> l = lines();
        ASSERT_EQ(l.size(), 2);
        EXPECT_EQ(l[0].status, QStringLiteral("Running"));
        // The message quotes the path as it was entered.
        EXPECT_EQ(l[1], (StatusLine { QStringLiteral("Failed"), QStringLiteral("..."),
                             QStringLiteral("Error: Invalid movie path ") + movie, QStringLiteral(" ") }));
        EXPECT_TRUE(QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
        // The missing folder must not be created on the way to the refusal.
        EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/Missing")));
    }
}

// tmpfs counts whole 4 KiB pages: 1280 of them are exactly the 5 MiB the
// export asks for, 1279 too few.
TEST_F(MovExport, FreeSpaceOfTheMovieFolder)
{
    const QString clip = sourceClip(2);
    for (int kilobytes : { 5120, 5116 }) {
        SCOPED_TRACE(kilobytes);
        // Results leave the callback as texts. The second round expects 0 runs from the same
        // worker that ran once in the first, so changes made to the fixture inside do not come
        // back.
        const QStringList got = essencetest::inSmallFileSystem(kilobytes, [&](const QString &fs) {
            exportEntry(QStringLiteral("Uncompressed mov file"), fs + QStringLiteral("/promo.mov"), clip);
            worker.import = writesMovie(this);
            run();
            const StatusLine last = lines().last();
            return QStringList { QString::number(worker.runs), last.status, last.report };
        });
        // Shows what came back if the callback could not be run as planned, before the values are
        // compared.
        ASSERT_EQ(got.size(), 3) << got.join('|').toStdString();
        if (kilobytes == 5120) {
            EXPECT_EQ(got, (QStringList { QStringLiteral("1"), QStringLiteral("Done"), kDone.report }));
        } else {
            // Too little space is found before the import starts, hence no run.
            EXPECT_EQ(got, (QStringList { QStringLiteral("0"), QStringLiteral("Failed"), QStringLiteral("Error: Disk is full.") }));
        }
    }
}

// --- Through the engine's own import ---

class MovExportImport : public MovExport
{
public:
    // The source clip's pictures as its MPEG-2 elementary stream (PAL, 10
    // pictures); the export reads the clip's essence file as a file.
    void realPictures(const QString &clip)
    {
        const QString m2v = clip + QStringLiteral("/Source.m2v");
        // Takes away the zero bytes that sourceClip() wrote under this name.
        QFile::remove(m2v);
        ASSERT_TRUE(tavrel::test::ffmpegOrFail({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("testsrc=size=720x576:rate=25"), QStringLiteral("-frames:v"), QStringLiteral("10"),
            QStringLiteral("-c:v"), QStringLiteral("mpeg2video"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
            QStringLiteral("-f"), QStringLiteral("mpeg2video"), m2v }));
    }

    CFullTask &realEntry(const QString &type, const QString &clip)
    {
        CFullTask &e = exportEntry(type, out + QStringLiteral("/promo.mov"), clip);
        CTask *step = e.taskAt(0);
        QString dbType = QStringLiteral("Z4_UNCOMPRESSED");
        QString codec = QStringLiteral("UNCOMP");
        // Saved before the profile is replaced and put back after it, so the dubbing task still
        // gets the category set in entry().
        const QString category = step->job.destination.m_category;
        step->job.profile = CProfile(dbType, codec);
        // The profile was replaced as a whole, so the codec that entry() had set is set again.
        step->job.profile.m_videoCodec = codec;
        step->job.profile.m_name = QStringLiteral("Movie");
        step->job.destination.m_category = category;
        // Has to agree with the stream from realPictures(): 720x576 at 25 pictures per second.
        step->job.setMediaInfos(720, 576, 25, 1, 0, 1, 1);
        CMyInputSource *in = step->job.inputs.first();
        in->file = clip + QStringLiteral("/Source.m2v");
        in->baseFile = QStringLiteral("Source");
        in->type = QStringLiteral("Database");
        // The picture is the one stream described, so the import takes no sound from the clip;
        // that is left to the dubbing task.
        SourceStream video;
        video.type = QStringLiteral("Video");
        video.selected = true;
        video.supported = true;
        video.videoCodecId = AV_CODEC_ID_MPEG2VIDEO;
        in->streams = { video };
        // The size is stated by hand because no probe fills it in here. It equals the scale below,
        // so the picture is not resized.
        in->clip.m_entry.m_media.video_width = 720;
        in->clip.m_entry.m_media.video_height = 576;
        in->scaleWidth = 720;
        in->scaleHeight = 576;
        // Sends runEngine() to the engine's own import; the made-up one is not set in these tests.
        worker.realImport = true;
        return e;
    }

    // Printed when an export does not end as kDone, so the failed test shows the statuses and
    // their texts.
    std::string report() const
    {
        std::string r;
        for (const StatusLine &l : lines())
            r += l.status.toStdString() + " | " + l.report.toStdString() + "\n";
        return r;
    }
};

TEST_F(MovExportImport, UncompressedMovieOfADatabaseClip)
{
    const QString clip = sourceClip(2);
    realPictures(clip);
    realEntry(QStringLiteral("Uncompressed mov file"), clip);
    run();
    // Stops here on a failed export, as the checks below need the movie.
    ASSERT_EQ(lines().last(), kDone) << report();
    EXPECT_EQ(QDir(out).entryList(QDir::Files), QStringList { QStringLiteral("promo.mov") });
    EXPECT_TRUE(taskFiles().isEmpty());
    // An exact match: ten pictures were read back and there is no second stream, so the movie has
    // no sound track.
    EXPECT_EQ(cvB_test::ffprobe(out + QStringLiteral("/promo.mov"),
                  QStringLiteral("stream=codec_type,nb_read_frames")).toStdString(),
        "video,10");
}

// Runs the whole way: real pictures through the engine, the movie with its indexes and
// description, and the task that will add the sound.
TEST_F(MovExportImport, MovFileOfADatabaseClipWithItsDubTask)
{
    const QString clip = sourceClip(2);
    realPictures(clip);
    realEntry(QStringLiteral("Mov file"), clip);
    run();
    ASSERT_EQ(lines().last(), kDone) << report();
    for (const char *name : { "promo.mov", "promo.mov.vid.idx", "promo.mov.aud.idx", "promo.mov.dbc" })
        EXPECT_TRUE(QFileInfo::exists(out + QLatin1Char('/') + QLatin1String(name))) << name;
    const QByteArray probe = cvB_test::ffprobe(out + QStringLiteral("/promo.mov"),
        QStringLiteral("stream=codec_type,nb_read_frames"));
    // Compares the beginning alone, as a further stream may follow the picture in this type of
    // movie.
    EXPECT_TRUE(probe.startsWith("video,10")) << probe.toStdString();
    // One long index entry per picture after the 512-byte header.
    EXPECT_EQ(QFileInfo(out + QStringLiteral("/promo.mov.vid.idx")).size(), 512 + 10 * 32);

    const QStringList files = taskFiles();
    ASSERT_EQ(files.size(), 1);
    CTask dub;
    ASSERT_TRUE(dub.readTaskFile(tasks + QLatin1Char('/') + files[0])) << dub.errorText.toStdString();
    EXPECT_EQ(dub.type, QStringLiteral("Audio_dub_for_export"));
    EXPECT_EQ(dub.sourceFile(0), out + QStringLiteral("/promo.mov.dbc"));
    // Counted from the clip's stereo WAV file.
    EXPECT_EQ(dub.audioDubbing().trackCount(), 2);
    myCDB movie;
    KrvMedia m;
    ASSERT_TRUE(movie.loadContentDbc(out + QStringLiteral("/promo.mov.dbc"), m));
    EXPECT_EQ(m.title, QStringLiteral("promo"));
    EXPECT_EQ(m.video_path, QStringLiteral("promo.mov"));
    // The description keeps the last picture's number, 9 for ten pictures, the same way the tests
    // fill it in by hand.
    EXPECT_EQ(m.video_frames, 9);
    // The description stands under the movie's name alone; a content.dbc here would turn the
    // export folder into a clip folder.
    EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/content.dbc")));
}

} // namespace

} // namespace exportmov_test_unit
