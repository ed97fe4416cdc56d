// The import worker around its engine: the folders of a run and the
// exchange into the database, free space, passes, final statuses, cancel
// and interrupt, the exit codes of a one-shot instance, the "Audio_dub"
// sub-task, runs killed in a child process, and the executor's window that
// creates the worker. The engine's own work is played by made-up runs that
// write a small clip (or fail, or wait to be stopped) in the work folder.

#include "convert/convertthread.h"
#include "convert/mediaconvert.h"

#include "shell/mainwindow.h"
#include "worker/workerwindow.h"

#include "clipdb/cdb.h"
#include "clipdb/dbmanager.h"
#include "settings/fileops.h"
#include "settings/report.h"
#include "settings/settings.h"
#include "sources/jobmodel.h"
#include "sources/taskwriter.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"

#include "../../clipdb/cdb_testutil.h"
#include "describedinput.h"
#include "testutil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

namespace convertthread_test_unit {

namespace {

using tavrel::test::readAll;
using tavrel::test::writeAll;

// Folder names are built as title, dash, UUID, so a job titled "Clip" with this UUID must end up
// in "Clip-5b0e6f0a-3c1d-4e2f-9a8b-7c6d5e4f3a2b". The other UUID marks a neighbouring clip, which
// the tests compare before and after a run to prove that it was left alone.
const QString kUuid = QStringLiteral("5b0e6f0a-3c1d-4e2f-9a8b-7c6d5e4f3a2b");
const QString kOtherUuid = QStringLiteral("11111111-2222-4333-8444-555555555555");

// What the worker asked of its window.
class RecordingWindow : public WorkerWindow
{
public:
    // The worker can call this from its own thread while the test thread is waiting, so the append
    // is made under the mutex. The tests read the list without the lock, which is sound because
    // they do so after wait() has returned.
    void setFullTaskStatus(const QString &identifier, const QString &status) override
    {
        QMutexLocker lock(&mutex);
        statuses.append({ identifier, status });
    }
    void setTaskStatus(const QString &, const QString &) override {}
    bool isAutoCloseChecked() const override { return autoClose; }
    void setCancelButtonText(const QString &text) override
    {
        QMutexLocker lock(&mutex);
        buttonTexts.append(text);
    }
    // Mode 1 makes the worker behave as a one-shot instance that ends with an exit code; the tests
    // leave it at 0 otherwise.
    int workerMode() const override { return mode; }

    mutable QMutex mutex;
    QList<QPair<QString, QString>> statuses;
    QStringList buttonTexts;
    bool autoClose = false;
    int mode = 0;
};

// A worker whose engine part is played by the test.
class ScriptedWorker : public CConvertThread
{
public:
    // Runs on the thread that executes the task, so whatever it shares with a test that is still
    // running must be atomic or be read after wait(). Its result stands for the engine's: true is
    // a finished clip, false a failure or a stop. Left unset, it counts as a failure.
    std::function<bool(CMediaConvert &, CDbManager *)> engineRun;
    QList<int> passes;
    QList<QStringList> updates;

    // The direct connection makes the slot run in the thread that emits the signal. A queued one
    // would need the test's event loop, which does not turn while the test blocks in wait(), and
    // `updates` would still be empty when it is checked.
    ScriptedWorker()
    {
        connect(this, &CWorkerThread::updated_db, this, [this](const QStringList &f) { updates.append(f); },
            Qt::DirectConnection);
    }

protected:
    // The pass index is noted before the scripted part runs, so a pass that fails is counted too.
    // A plain run gives -1; a dual-pass run gives 0 and then 1.
    bool runEngine(CMediaConvert &engine, CDbManager *clips) override
    {
        passes.append(engine.m_passIndex);
        return engineRun ? engineRun(engine, clips) : false;
    }
};

// The four attributes of one line of the task's report, in the order in which they stand there.
struct StatusLine {
    QString status, progress, report, remaining;
};

// Returns the report's lines in file order. Lines of another form are skipped, so an absent or
// empty report gives an empty list, and callers must check the size before they take an element.
QList<StatusLine> statusLines(const QString &path)
{
    static const QRegularExpression re(QStringLiteral(
        "^<param status=\"(.*)\" progress=\"(.*)\" report=\"(.*)\" remaining_time=\"(.*)\"/>$"));
    QList<StatusLine> out;
    for (const QByteArray &raw : readAll(path).split('\n')) {
        // Trimming takes off the carriage return that splitting at the newline leaves behind; the
        // anchored pattern would fail on leading blanks. A remaining time of a single blank
        // survives, since it stands inside the quotes.
        QString line = QString::fromLocal8Bit(raw).trimmed();
        const auto m = re.match(line);
        if (m.hasMatch())
            out.append({ m.captured(1), m.captured(2), unescapeReportValue(m.captured(3)), m.captured(4) });
    }
    return out;
}

// The texts of the log lines, without time and colour.
QStringList logTexts(const QString &path)
{
    // Matches a text wrapped whole in one font tag with a lower-case hexadecimal colour; a text
    // without the tag is kept as it is.
    static const QRegularExpression colour(QStringLiteral("^<font color=\"#[0-9a-f]+\">(.*)</font>$"));
    QStringList out;
    for (const QByteArray &raw : readAll(path).split('\n')) {
        QString line = QString::fromLocal8Bit(raw).trimmed();
        // The first " - " divides the time from the text, so later dashes stay in the text. A line
        // such as "10:15:00 - <font color="#ff0000">Import done.</font>" gives "Import done."; a
        // line without the divider is dropped.
        const int dash = line.indexOf(QLatin1String(" - "));
        if (dash < 0)
            continue;
        line = line.mid(dash + 3);
        const auto m = colour.match(line);
        out.append(m.hasMatch() ? m.captured(1) : line);
    }
    return out;
}

// Every file below `folder` with its bytes.
QMap<QString, QByteArray> tree(const QString &folder)
{
    // Keys are paths relative to the folder, such as "Clip-x/video.mxf", so two snapshots can be
    // compared with one equality test. A folder that does not exist gives the same empty map as an
    // empty one; where that matters the tests check for existence as well.
    QMap<QString, QByteArray> out;
    QDir dir(folder);
    const auto entries = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QFileInfo &e : entries) {
        if (e.isDir()) {
            const auto sub = tree(e.filePath());
            for (auto it = sub.begin(); it != sub.end(); ++it)
                out.insert(e.fileName() + QLatin1Char('/') + it.key(), it.value());
            // The folder gets an entry of its own, marked by the trailing slash. Without it an
            // empty folder that appeared or vanished would not show in a comparison.
            out.insert(e.fileName() + QLatin1Char('/'), QByteArray());
        } else {
            out.insert(e.fileName(), readAll(e.filePath()));
        }
    }
    return out;
}

// A clip of the database: its description and one essence file holding
// `marker`.
void writeClip(const QString &folder, const QString &title, const QString &uuid, const QByteArray &marker)
{
    // Creates the folder with its parents, so a clip can be written where nothing exists yet, as
    // well as into a work folder that the worker has already made.
    QDir().mkpath(folder);
    KrvMedia m;
    krv_media_init(&m);
    krv_uuid_parse(m.uuid, uuid);
    m.title = title;
    m.enc_type = QStringLiteral("JP2K FOR DCINEMA");
    m.video_path = QStringLiteral("video.mxf");
    // The frame count and picture size are only what the description claims. The essence file
    // holds nothing but the marker, so a test can tell "old", "new" and "partial" clips apart by
    // its bytes, but nothing could decode it.
    m.video_frames = 24;
    m.video_width = 320;
    m.video_height = 240;
    writeAll(folder + QStringLiteral("/video.mxf"), marker);
    myCDB clip;
    clip.writeNewContentDbc(folder, m);
}

// One task-list entry of one import step into `db`.
struct Job {
    // Builds a task with one step that a worker can take as it stands. The defaults suit a plain
    // import; a test changes the step's fields afterwards, before the run starts. The input path
    // need not exist, since the scripted engine does not open it.
    Job(const QString &db, const QString &title = QStringLiteral("Clip"), const QString &uuid = kUuid,
        const QStringList &inputs = { QStringLiteral("/media/in.ts") })
    {
        full.identifier = QStringLiteral("20261217101500123");
        full.uuid = uuid;
        full.title = title;
        full.encoding = QStringLiteral("JP2K FOR DCINEMA");
        // Both reports are written into this job's own temporary folder, so a case starts with
        // empty ones and lines of an earlier case cannot satisfy its checks.
        full.report = new CReport(reportPath(), false);
        full.log = new CReport(logPath(), false);
        step = new CTask;
        step->destFolder = db;
        step->job.title = title;
        // The title and UUID are given to the step as well as to the whole task, and the two must
        // agree: the clip folder is named after them.
        step->job.destination.m_entry.m_uuid = uuid;
        step->job.destination.m_category = QStringLiteral("feature");
        step->job.profile.m_videoCodec = QStringLiteral("JP2K FOR DCINEMA");
        step->job.profile.m_gop = QStringLiteral("I only");
        for (const QString &file : inputs) {
            auto *in = new CMyInputSource(QString(), false, QString());
            in->file = file;
            in->baseFile = QFileInfo(file).fileName();
            step->job.inputs.append(in);
        }
        full.tasks.append(step);
    }
    QString reportPath() const { return dir.path() + QStringLiteral("/task.rep"); }
    QString logPath() const { return dir.path() + QStringLiteral("/task.txt"); }
    QList<StatusLine> lines() const { return statusLines(reportPath()); }
    // An empty report gives a line of empty strings, so a comparison fails with a readable message
    // instead of reading past the end of a list.
    StatusLine last() const
    {
        const auto l = lines();
        return l.isEmpty() ? StatusLine() : l.last();
    }
    QStringList log() const { return logTexts(logPath()); }

    // Declared before the task so that it is destroyed after it: members go in reverse order, and
    // the reports' files lie in this folder. The job itself must outlive the run, because the
    // worker works on its `full` by pointer.
    QTemporaryDir dir;
    CFullTask full;
    CTask *step = nullptr;
};

// Runs the task on the worker's own thread to its end.
bool runJob(ScriptedWorker &worker, Job &job, bool needsConverter = false)
{
    // False means that the worker refused the job or did not end within a minute. True says only
    // that the run ended, not that it went well; the outcome is in the last report line.
    if (!worker.startJob(&job.full, needsConverter))
        return false;
    return worker.wait(60000);
}

// The engine's part of a good run: a clip in the work folder.
bool makeClip(CMediaConvert &engine, const QByteArray &marker = "new", const QStringList &warnings = {})
{
    // Writes to the work folder and not to the final one, because bringing the clip to its place
    // is the worker's part and is what the tests check. The warnings are what later separates a
    // plain "Done" from one with warnings.
    writeClip(engine.m_workFolder, QStringLiteral("Clip"), kUuid, marker);
    engine.m_warnings = warnings;
    return true;
}

class ConvertWorker : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = m_dir.path();
        db = root + QStringLiteral("/DB");
        ASSERT_TRUE(QDir().mkpath(db));
        createWorkFolders(db);
        // For a database in DB these are DB/Clip-<uuid> and DB_tMp/Clip-<uuid>. The work folder
        // lies beside the database, so an unfinished clip does not appear inside it.
        final = db + QStringLiteral("/Clip-") + kUuid;
        working = db + QStringLiteral("_tMp/Clip-") + kUuid;
        worker.setParentWindow(&window);
    }

    QTemporaryDir m_dir;
    QString root, db, final, working;
    // The window is declared before the worker, which holds a pointer to it, so the worker is
    // destroyed first. The temporary folder comes before both and is removed last.
    RecordingWindow window;
    ScriptedWorker worker;
};

// --- Paths ---

TEST_F(ConvertWorker, FoldersOfARunLieBesideTheDatabaseFolderWhateverItsName)
{
    struct Case {
        const char *name;
        QString folder;
        bool plugin;
        QString final, working, resume;
    };
    const QString t = QStringLiteral("/Clip-") + kUuid;
    // The expected paths are written out rather than computed. The trailing-slash case guards
    // against "Clips/_tMp", which would put the work folder inside the database; the plug-in case
    // changes the work folder alone and leaves the final and resume folders as they are.
    const Case cases[] = {
        { "DB", root + "/DB", false, root + "/DB" + t, root + "/DB_tMp" + t, root + "/DB_tMpResume" + t },
        { "plug-in", root + "/DB", true, root + "/DB" + t, root + "/DB_tMpPlugin" + t, root + "/DB_tMpResume" + t },
        { "other name", root + "/Clips", false, root + "/Clips" + t, root + "/Clips_tMp" + t,
            root + "/Clips_tMpResume" + t },
        { "trailing slash", root + "/Clips/", false, root + "/Clips" + t, root + "/Clips_tMp" + t,
            root + "/Clips_tMpResume" + t },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Job job(c.folder);
        job.step->createdByPlugin = c.plugin;
        worker.setFullTask(&job.full);
        EXPECT_EQ(worker.finalClipFolder(), c.final);
        EXPECT_EQ(worker.workingClipFolder(), c.working);
        EXPECT_EQ(worker.resumeFolder(), c.resume);
        // Without a database there is no exchange: the clip is made straight in its final folder,
        // and there is no resume folder to name.
        job.step->destIsDatabase = false;
        EXPECT_EQ(worker.workingClipFolder(), c.final);
        EXPECT_TRUE(worker.resumeFolder().isEmpty());
        // Takes the task away from the worker before the job of this case goes out of scope, so no
        // pointer to a destroyed task stays behind.
        worker.setFullTask(nullptr);
    }
    EXPECT_EQ(CConvertThread::firstPassLogPath(), globalSettings().tempFolder() + QStringLiteral("/Tavrel_twopass.log"));
}

TEST_F(ConvertWorker, TitleOrUuidThatCannotNameAClipFolderFailsAndTouchesNothing)
{
    struct Case {
        const char *name;
        QString title, uuid, error;
    };
    // The title and UUID become part of a folder name, so "..", a separator of either kind or an
    // empty title could lead out of the database or name the wrong folder. The message repeats the
    // rejected text unchanged, which is why the empty title leaves a trailing blank.
    const Case cases[] = {
        { "parent", "..", kUuid, "Error: Invalid clip title .." },
        { "slash", "a/../../x", kUuid, "Error: Invalid clip title a/../../x" },
        { "backslash", "a\\b", kUuid, "Error: Invalid clip title a\\b" },
        { "empty", "", kUuid, "Error: Invalid clip title " },
        { "uuid", "Clip", "../../etc", "Error: Invalid clip UUID ../../etc" },
    };
    // Taken from the root, above the database, so a stray file written beside it would show too,
    // and not only one inside.
    const auto before = tree(root);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Job job(db, c.title, c.uuid);
        bool engineRan = false;
        // The assignment is also the result, so an engine that did run would report success and
        // the failure checked below could not come from it.
        worker.engineRun = [&](CMediaConvert &, CDbManager *) { return engineRan = true; };
        ASSERT_TRUE(runJob(worker, job));
        EXPECT_FALSE(engineRan);
        EXPECT_EQ(job.last().report, c.error);
        EXPECT_EQ(job.last().status, QStringLiteral("Failed"));
        EXPECT_EQ(job.log(), QStringList { c.error });
        EXPECT_EQ(tree(root), before);
    }
}

// --- Good runs ---

TEST_F(ConvertWorker, FinishedClipTakesItsPlaceWithDoneOrDoneWithWarnings)
{
    struct Case {
        const char *name;
        QStringList warnings;
        QString status;
        QStringList logTail;
    };
    // The two good outcomes differ in one character: with warnings the status is "Done " with a
    // trailing blank. In the log, the warnings follow the closing line in the order in which the
    // engine gave them.
    const Case cases[] = {
        { "clean", {}, "Done", { "Import done." } },
        { "warnings", { "Warning: Possible 2 missing frame(s)", ". Import has been cancelled." }, "Done ",
            { "Import done. Warning ! Please check log file", "Warning: Possible 2 missing frame(s)",
                ". Import has been cancelled." } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        removePath(final);
        Job job(db);
        worker.updates.clear();
        QString seenWork, seenClip;
        worker.engineRun = [&](CMediaConvert &e, CDbManager *clips) {
            seenWork = e.m_workFolder;
            seenClip = e.m_clipFolder;
            // An ordinary import gets no clip manager; only a merge hands one to the engine.
            EXPECT_EQ(clips, nullptr);
            EXPECT_EQ(e.m_taskId, job.full.identifier);
            EXPECT_EQ(e.m_pThread, &worker);
            return makeClip(e, "new", c.warnings);
        };
        ASSERT_TRUE(runJob(worker, job));
        EXPECT_EQ(seenWork, working);
        EXPECT_EQ(seenClip, final);
        // Takes the entry off the list as it reads it, so the next case again finds its own pass
        // last. A run without dual pass carries index -1.
        EXPECT_EQ(worker.passes.takeLast(), -1);
        EXPECT_EQ(readAll(final + QStringLiteral("/video.mxf")), QByteArray("new"));
        EXPECT_FALSE(QFileInfo::exists(working));
        // The report ends in a fixed order: the closing text while still "Running", the thumbnail
        // step at 100 %, and the closing text again with the final status. The final status thus
        // comes after the thumbnail, and whoever waits for it finds the clip complete.
        const auto lines = job.lines();
        ASSERT_GE(lines.size(), 3);
        const QRegularExpression done(QStringLiteral("^Process completed\\. Elapsed time : \\d\\d:\\d\\d:\\d\\d \\(\\d+ second\\(s\\)\\)$"));
        EXPECT_TRUE(done.match(lines[lines.size() - 3].report).hasMatch()) << lines[lines.size() - 3].report.toStdString();
        EXPECT_EQ(lines[lines.size() - 3].status, QStringLiteral("Running"));
        EXPECT_EQ(lines[lines.size() - 2].report, QStringLiteral("Creating thumbnail..."));
        EXPECT_EQ(lines[lines.size() - 2].progress, QStringLiteral("100 %"));
        EXPECT_EQ(lines.last().report, lines[lines.size() - 3].report);
        EXPECT_EQ(lines.last().progress, QStringLiteral("100 %"));
        EXPECT_EQ(lines.last().remaining, QStringLiteral(" "));
        EXPECT_EQ(lines.last().status, c.status);
        const QStringList log = job.log();
        ASSERT_GE(log.size(), c.logTail.size() + 1);
        EXPECT_EQ(log.mid(log.size() - c.logTail.size()), c.logTail);
        // The closing line stands directly before the expected tail. With the three-line tail of
        // the warning case that is the fourth line from the end.
        EXPECT_TRUE(done.match(log[log.size() - c.logTail.size() - 1]).hasMatch());
        EXPECT_EQ(window.statuses.last(), qMakePair(job.full.identifier, c.status));
        // One signal with one folder, the final one; the work folder is not announced.
        EXPECT_EQ(worker.updates, QList<QStringList> { QStringList { final } });
        // The end of the run also frees the worker: it must have let go of the task, or the next
        // start would be refused and a pointer to this job would remain.
        EXPECT_FALSE(worker.isBusy());
        EXPECT_EQ(worker.fullTask(), nullptr);
    }
}

TEST_F(ConvertWorker, ThumbnailOfTheNewClipMovesWithIt)
{
    Job job(db);
    job.step->job.profile.m_videoCodec = QStringLiteral("MPEG2");
    worker.engineRun = [&](CMediaConvert &e, CDbManager *) {
        makeClip(e);
        e.m_destVideoPath = e.m_workFolder + QStringLiteral("/video.m2v");
        // An empty index file is placed next to the video before the run goes on, so the pair
        // looks like an engine's MPEG-2 output.
        writeAll(e.m_destVideoPath + QStringLiteral(".idx"), QByteArray());
        QProcess ff;
        // Three real pictures are needed here, since the thumbnail is decoded from the video and
        // marker bytes would give none.
        ff.start(QStringLiteral("ffmpeg"), { "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-frames:v",
            "3", "-c:v", "mpeg2video", "-f", "mpeg2video", e.m_destVideoPath });
        EXPECT_TRUE(ff.waitForFinished(60000) && ff.exitCode() == 0);
        e.m_media.video_width = 320;
        e.m_media.video_height = 240;
        return true;
    };
    ASSERT_TRUE(runJob(worker, job));
    EXPECT_EQ(job.last().status, QStringLiteral("Done"));
    // The engine named the video in the work folder, yet the picture is looked for in the final
    // one, under the video's full name plus ".png". A height of 240 shows that it has the size of
    // the source picture.
    const QImage thumb(final + QStringLiteral("/video.m2v.png"));
    ASSERT_FALSE(thumb.isNull());
    EXPECT_EQ(thumb.height(), 240);
}

// A source that its writer went on writing while it was imported: the clip
// made of it would be short. The run fails, naming the change, and leaves
// no clip; a source that stayed the same gives its clip.
TEST_F(ConvertWorker, SourceChangedDuringTheImportFailsIt)
{
    const QString source = db + QStringLiteral("_in/growing.ts");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(source).absolutePath()));
    // Each case changes the source from inside the engine's run, and the engine then reports
    // success. The failure can therefore come only from the worker's own comparison of the source
    // before and after.
    const struct {
        const char *name;
        std::function<void()> meanwhile;
        bool done;
    } cases[] = {
        { "unchanged", [] {}, true },
        { "grew", [&] { EXPECT_TRUE(writeAll(source, QByteArray(8192, 'b'))); }, false },
        { "rewritten, same size", [&] {
              // The size stays at 4096 bytes, so the modification time is all that gives the
              // change away. It is set 30 seconds ahead, against 60 seconds back at the start, so
              // the difference does not depend on how finely the file system keeps time.
              EXPECT_TRUE(writeAll(source, QByteArray(4096, 'c')));
              QFile f(source);
              EXPECT_TRUE(f.open(QIODevice::ReadWrite));
              EXPECT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(30), QFileDevice::FileModificationTime));
          },
            false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        removePath(final);
        // The source is put back to 4096 bytes with a time one minute old, because the case before
        // may have changed it. It must be closed before the run, so that no later write of this
        // handle counts as a change.
        ASSERT_TRUE(writeAll(source, QByteArray(4096, 'a')));
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
        f.close();
        Job job(db, QStringLiteral("Clip"), kUuid, { source });
        worker.engineRun = [&](CMediaConvert &e, CDbManager *) {
            c.meanwhile();
            return makeClip(e);
        };
        ASSERT_TRUE(runJob(worker, job));
        if (c.done) {
            EXPECT_EQ(job.last().status, QStringLiteral("Done"));
            EXPECT_TRUE(QFileInfo::exists(final));
            continue;
        }
        // Neither folder may keep the clip: it would look complete but hold only what the source
        // had at the time.
        EXPECT_EQ(job.last().status, QStringLiteral("Failed"));
        EXPECT_TRUE(job.last().report.startsWith(QStringLiteral("Error: Source file %1 changed during import").arg(source)))
            << job.last().report.toStdString();
        EXPECT_FALSE(QFileInfo::exists(final));
        EXPECT_FALSE(QFileInfo::exists(working));
    }
}

TEST_F(ConvertWorker, ReimportReplacesTheOldClipOnlyOnceTheNewOneIsComplete)
{
    // The old clip gets an extra file that no new clip has. If the new one were merely copied over
    // the old, the marker would be replaced but this file would remain.
    writeClip(final, QStringLiteral("Clip"), kUuid, "old");
    writeAll(final + QStringLiteral("/stale.bin"), "stale");
    writeClip(db + QStringLiteral("/Other-") + kOtherUuid, QStringLiteral("Other"), kOtherUuid, "other");
    // A working folder left by an earlier killed run goes first.
    QDir().mkpath(working);
    writeAll(working + QStringLiteral("/left.bin"), "left");
    const auto other = tree(db + QStringLiteral("/Other-") + kOtherUuid);

    // A failed run leaves the old clip exactly as it was.
    const auto old = tree(final);
    {
        Job job(db);
        worker.engineRun = [&](CMediaConvert &e, CDbManager *) {
            EXPECT_FALSE(QFileInfo::exists(e.m_workFolder + QStringLiteral("/left.bin")));
            EXPECT_EQ(tree(final), old); // still there while the new one is made
            writeAll(e.m_workFolder + QStringLiteral("/video.mxf"), "partial");
            // The engine fails after writing part of a clip, so there is something in the work
            // folder that must neither reach the database nor stay behind.
            return false;
        };
        ASSERT_TRUE(runJob(worker, job));
        EXPECT_EQ(job.last().report, QStringLiteral("Error: Process has failed."));
        EXPECT_EQ(job.last().status, QStringLiteral("Failed"));
        EXPECT_EQ(job.log().last(), QStringLiteral("Error: Process has failed."));
        EXPECT_EQ(tree(final), old);
        EXPECT_FALSE(QFileInfo::exists(working));
        EXPECT_TRUE(worker.updates.isEmpty());
    }
    // A good one puts the new clip in its place, with nothing of the old.
    {
        Job job(db);
        worker.engineRun = [&](CMediaConvert &e, CDbManager *) {
            // Checked from within the run: the old clip must be whole until the new one is
            // finished, which makes a stop at this point harmless to it.
            EXPECT_EQ(tree(final), old);
            return makeClip(e);
        };
        ASSERT_TRUE(runJob(worker, job));
        EXPECT_EQ(job.last().status, QStringLiteral("Done"));
        EXPECT_EQ(readAll(final + QStringLiteral("/video.mxf")), QByteArray("new"));
        EXPECT_FALSE(QFileInfo::exists(final + QStringLiteral("/stale.bin")));
        EXPECT_FALSE(QFileInfo::exists(working));
        // Not only the clip's folder but whatever else the exchange might have parked beside it
        // must be gone, such as the old clip moved out of the way.
        EXPECT_EQ(tree(db + QStringLiteral("_tMp")), (QMap<QString, QByteArray> {}));
    }
    EXPECT_EQ(tree(db + QStringLiteral("/Other-") + kOtherUuid), other);
}

TEST_F(ConvertWorker, FolderThatIsNoDatabaseGetsTheClipInPlace)
{
    const QString out = root + QStringLiteral("/out");
    QDir().mkpath(out);
    const QString clip = out + QStringLiteral("/Clip-") + kUuid;
    Job job(out);
    job.step->destIsDatabase = false;
    worker.engineRun = [&](CMediaConvert &e, CDbManager *) {
        // Work folder and clip folder are the same here, so the engine writes directly into the
        // result.
        EXPECT_EQ(e.m_workFolder, clip);
        EXPECT_EQ(e.m_clipFolder, clip);
        return makeClip(e);
    };
    ASSERT_TRUE(runJob(worker, job));
    EXPECT_EQ(readAll(clip + QStringLiteral("/video.mxf")), QByteArray("new"));
    EXPECT_EQ(job.last().status, QStringLiteral("Done"));
    // The steps that serve a database are left out: no thumbnail, no signal about a new clip and
    // no work folder beside the target.
    for (const StatusLine &l : job.lines()) {
        EXPECT_NE(l.report, QStringLiteral("Creating thumbnail..."));
    }
    EXPECT_TRUE(worker.updates.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("_tMp")));
}

// --- Passes ---

TEST_F(ConvertWorker, DualPassRunsTwiceOnlyForLongGopMpeg2AndAlwaysDropsTheFirstPassLog)
{
    struct Case {
        const char *name;
        const char *codec;
        const char *gop;
        bool firstPassFails;
        QList<int> passes;
        QString status;
    };
    // Both conditions are needed. The codec must be one of the three MPEG-2 kinds and the GOP text
    // must ask for dual pass; JPEG 2000 with a dual-pass GOP and MPEG-2 with a single-pass one
    // each run once with index -1. After a failed first pass there is no second.
    const Case cases[] = {
        { "mpeg2", "MPEG2", "Dual Pass Open GOP", false, { 0, 1 }, "Done" },
        { "cinema mpeg2", "MPEG2 FOR DCINEMA", "Dual Pass Open GOP", false, { 0, 1 }, "Done" },
        { "vestaline mpeg2", "MPEG2 FOR VESTALINE", "Dual Pass Open GOP", false, { 0, 1 }, "Done" },
        { "first pass fails", "MPEG2", "Dual Pass Open GOP", true, { 0 }, "Failed" },
        { "jpeg 2000", "JP2K FOR DCINEMA", "Dual Pass Open GOP", false, { -1 }, "Done" },
        { "single pass gop", "MPEG2", "Single Pass Closed GOP", false, { -1 }, "Done" },
    };
    const QString passLog = CConvertThread::firstPassLogPath();
    // The second input's coder keeps its own (a pair's right eye).
    const QString secondLog = CConvertThread::firstPassLogPath(1);
    ASSERT_NE(secondLog, passLog);
    // The scripted first pass writes its statistics there, and writing a file does not create its
    // folder.
    ASSERT_TRUE(QDir().mkpath(globalSettings().tempFolder()));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Job job(db);
        job.step->job.profile.m_videoCodec = QLatin1String(c.codec);
        job.step->job.profile.m_gop = QLatin1String(c.gop);
        worker.passes.clear();
        // Starts as true so that the cases without a second pass satisfy the check below.
        bool workEmptyAtPass1 = true;
        worker.engineRun = [&](CMediaConvert &e, CDbManager *) {
            if (e.m_passIndex == 0) {
                writeAll(passLog, "statistics");
                writeAll(secondLog, "second statistics");
                if (c.firstPassFails)
                    return false;
                // The pause makes the first pass last more than a second. If the elapsed time were
                // restarted for the second pass, which takes almost none, the closing line would
                // say "(0 second(s))". The name is compared as a std::string because comparing the
                // bare pointers would not compare the text.
                if (c.name == std::string("mpeg2"))
                    QThread::msleep(1100); // the second pass counts this time too
                return makeClip(e, "first");
            }
            if (e.m_passIndex == 1) {
                // The first pass left a clip in the work folder, and the second must find that
                // folder emptied, while the statistics of both coders must still be there, since
                // the second pass is made from them.
                workEmptyAtPass1 = QDir(e.m_workFolder).isEmpty();
                EXPECT_FALSE(QFileInfo::exists(final));
                EXPECT_EQ(readAll(passLog), QByteArray("statistics"));
                EXPECT_EQ(readAll(secondLog), QByteArray("second statistics"));
            }
            return makeClip(e);
        };
        ASSERT_TRUE(runJob(worker, job));
        EXPECT_EQ(worker.passes, c.passes);
        EXPECT_EQ(job.last().status, c.status);
        EXPECT_TRUE(workEmptyAtPass1);
        // The logs must go after a finished second pass and also after a failed first one, or a
        // later run could pick up statistics of another source. Cases with a single pass write
        // none.
        if (c.passes.size() == 2 || c.firstPassFails) {
            EXPECT_FALSE(QFileInfo::exists(passLog));
            EXPECT_FALSE(QFileInfo::exists(secondLog));
        }
        if (c.status == QLatin1String("Done")) {
            EXPECT_EQ(readAll(final + QStringLiteral("/video.mxf")), QByteArray("new"));
            // One closing line, for both passes together.
            const QStringList log = job.log();
            const auto completed = log.filter(QStringLiteral("Process completed."));
            ASSERT_EQ(completed.size(), 1);
            if (c.name == std::string("mpeg2")) {
                EXPECT_FALSE(completed[0].endsWith(QLatin1String("(0 second(s))"))) << completed[0].toStdString();
            }
        } else {
            EXPECT_FALSE(QFileInfo::exists(final));
            EXPECT_EQ(job.last().report, QStringLiteral("Error: Process has failed."));
        }
        removePath(final);
        removePath(passLog);
        removePath(secondLog);
    }
}

// --- Free space ---

// A small file system of its own for the database.
class ConvertWorkerSpace : public ConvertWorker
{
protected:
    void TearDown() override
    {
        // A lazy unmount takes the volume away even if a file on it is still open. It has to come
        // before the fixture's members are destroyed, since the temporary folder that holds the
        // mount points is deleted then.
        for (const QString &m : mounts)
            ::umount2(QFile::encodeName(m).constData(), MNT_DETACH);
    }
    // Mounting needs the rights for it; without them the test fails rather than being skipped. The
    // failure is added by hand and an empty string returned, because gtest's fatal assertions can
    // be used only in functions that return void.
    QString mountSmall(const QString &name, const char *size)
    {
        const QString point = root + QLatin1Char('/') + name;
        QDir().mkpath(point);
        const QByteArray options = QByteArray("size=") + size;
        if (::mount("tmpfs", QFile::encodeName(point).constData(), "tmpfs", 0, options.constData()) != 0) {
            ADD_FAILURE() << "cannot mount a small file system: " << std::strerror(errno);
            return QString();
        }
        mounts.append(point);
        return point;
    }
    QStringList mounts;
};

TEST_F(ConvertWorkerSpace, LessThanFiveMebibytesFreeFailsBeforeAnythingIsWritten)
{
    // The limit is 5 x 1048576 = 5242880 bytes, and exactly that much is enough. The other volume
    // has one page of 4096 bytes less, 5238784, because tmpfs counts its size in pages and a
    // smaller step would be rounded away.
    struct Case {
        const char *name;
        const char *size;
        bool enough;
    } cases[] = { { "five MiB less a page", "5238784", false }, { "five MiB", "5242880", true } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The size also serves as the name of the mount point, which gives each case a volume of
        // its own.
        const QString volume = mountSmall(QString::fromLatin1(c.size), c.size);
        ASSERT_FALSE(volume.isEmpty());
        const QString smallDb = volume + QStringLiteral("/DB");
        QDir().mkpath(smallDb);
        Job job(smallDb);
        bool engineRan = false;
        worker.engineRun = [&](CMediaConvert &e, CDbManager *) {
            engineRan = true;
            return makeClip(e);
        };
        ASSERT_TRUE(runJob(worker, job));
        EXPECT_EQ(engineRan, c.enough);
        if (c.enough) {
            EXPECT_EQ(job.last().status, QStringLiteral("Done"));
            continue;
        }
        EXPECT_EQ(job.last().report, QStringLiteral("Error: Insufficient disk space."));
        EXPECT_EQ(job.last().status, QStringLiteral("Failed"));
        EXPECT_EQ(job.last().progress, QStringLiteral("..."));
        EXPECT_EQ(job.log(), QStringList { QStringLiteral("Error: Insufficient disk space.") });
        EXPECT_EQ(window.statuses.last().second, QStringLiteral("Failed"));
        // The volume still holds the database folder alone, so the check for space comes before
        // the work folders are made.
        EXPECT_EQ(QDir(volume).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList { QStringLiteral("DB") });
        EXPECT_TRUE(QDir(smallDb).isEmpty());
    }
}

// --- Cancel and interrupt ---

TEST_F(ConvertWorker, CancelAndInterruptEndTheRunWithTheirTexts)
{
    struct Case {
        const char *name;
        bool interrupt;
        QString message;
        QStringList logTail;
    };
    // Both ways end as "Cancelled" but with different texts. The interrupt also logs a line of its
    // own before the closing one, so its tail has two lines where the cancel command has one.
    const Case cases[] = {
        { "cancel command", false, "Warning : Import has been cancelled.", { "Warning : Import has been cancelled." } },
        { "interrupted", true, "Warning : Process has been cancelled (?).",
            { "Warning : Import interrupted.", "Warning : Process has been cancelled (?)." } },
    };
    writeClip(final, QStringLiteral("Clip"), kUuid, "old");
    const auto old = tree(final);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Job job(db);
        std::atomic<bool> inEngine { false };
        worker.engineRun = [&](CMediaConvert &e, CDbManager *) {
            writeAll(e.m_workFolder + QStringLiteral("/video.mxf"), "partial");
            // Tells the test thread that the run is inside the engine. The engine then waits for
            // the stop, so the stop surely meets a run in progress; both kinds must be visible
            // through isCancelled(), or the loop would not end.
            inEngine = true;
            while (!e.isCancelled())
                QThread::msleep(2);
            return false;
        };
        ASSERT_TRUE(worker.startJob(&job.full, false));
        // A second start during the run must be refused without disturbing the first.
        EXPECT_FALSE(worker.startJob(&job.full, false)); // busy
        ASSERT_TRUE(QTest::qWaitFor([&] { return inEngine.load(); }, 10000));
        if (c.interrupt)
            worker.cancel(QStringLiteral("quit"), true);
        else
            worker.commandCancelFlag = true;
        ASSERT_TRUE(worker.wait(10000));
        EXPECT_EQ(job.last().report, c.message);
        EXPECT_EQ(job.last().status, QStringLiteral("Cancelled"));
        EXPECT_EQ(job.last().progress, QStringLiteral("..."));
        EXPECT_EQ(job.last().remaining, QStringLiteral(" "));
        EXPECT_EQ(window.statuses.last(), qMakePair(job.full.identifier, QStringLiteral("Cancelled")));
        const QStringList log = job.log();
        ASSERT_GE(log.size(), c.logTail.size());
        EXPECT_EQ(log.mid(log.size() - c.logTail.size()), c.logTail);
        EXPECT_FALSE(QFileInfo::exists(working));
        // The old clip survives a stop just as it survives a failure, because the exchange had not
        // begun.
        EXPECT_EQ(tree(final), old);
    }
}

// A stop that comes after the run has failed (the program quitting right
// after it) leaves the failure and its cause as the run's end; an error of
// a run already stopping is still a cancel.
TEST_F(ConvertWorker, AStopAfterTheRunFailedKeepsItsCause)
{
    struct Case {
        const char *name;
        bool interrupt, errorFirst;
        QString status, message;
    };
    // What counts is which came first. An error reported before the stop keeps its "Failed" and
    // its text; an error reported after it may be a mere result of stopping, so the run ends as
    // cancelled.
    const Case cases[] = {
        { "failed, then quit", true, true, "Failed", "Error: The source went away." },
        { "failed, then cancel command", false, true, "Failed", "Error: The source went away." },
        { "quit, then an error", true, false, "Cancelled", "Warning : Process has been cancelled (?)." },
        { "cancel command, then an error", false, false, "Cancelled", "Warning : Import has been cancelled." },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Job job(db);
        std::atomic<bool> inEngine { false };
        worker.engineRun = [&](CMediaConvert &e, CDbManager *) {
            // Reported before the flag that lets the test send its stop, which fixes the order for
            // the "failed first" cases. The other cases report after the loop, when the stop has
            // already been seen.
            if (c.errorFirst)
                e.reportStatus(-1, QStringLiteral("Error: The source went away."), QStringLiteral("Failed"), QString(), QString());
            inEngine = true;
            while (!e.isCancelled())
                QThread::msleep(2);
            if (!c.errorFirst)
                e.reportStatus(-1, QStringLiteral("Error: The source went away."), QStringLiteral("Failed"), QString(), QString());
            return false;
        };
        ASSERT_TRUE(worker.startJob(&job.full, false));
        ASSERT_TRUE(QTest::qWaitFor([&] { return inEngine.load(); }, 10000));
        if (c.interrupt)
            worker.cancel(QStringLiteral("quit"), true);
        else
            worker.commandCancelFlag = true;
        ASSERT_TRUE(worker.wait(10000));
        EXPECT_EQ(job.last().status, c.status);
        EXPECT_EQ(job.last().report, c.message);
        EXPECT_EQ(window.statuses.last(), qMakePair(job.full.identifier, c.status));
        EXPECT_FALSE(QFileInfo::exists(working));
        worker.cancelFlag = false;
        worker.commandCancelFlag = false;
    }
}

TEST_F(ConvertWorker, StopRequestsOfAnEarlierTaskDoNotStopTheNext)
{
    Job job(db);
    worker.engineRun = [&](CMediaConvert &e, CDbManager *) { return !e.isCancelled() && makeClip(e); };
    // Both flags are raised before the start, as a stop that came too late for the previous task
    // would leave them. Starting a job must clear them; otherwise the engine would see a cancel at
    // once and return false.
    worker.commandCancelFlag = true;
    worker.cancelFlag = true;
    ASSERT_TRUE(runJob(worker, job));
    EXPECT_EQ(job.last().status, QStringLiteral("Done"));
    EXPECT_TRUE(QFileInfo::exists(final));
}

// --- Unit clips ---

TEST_F(ConvertWorker, PartOfAUnitClipIsKeptForResumingUnlessTheRunWasStopped)
{
    struct Case {
        const char *name;
        int outcome; // 0 fails, 1 cancelled, 2 done
        bool inResume, inWorking;
    };
    // A failed fetch is moved to the resume folder so that the next run can go on from it, while a
    // stopped one stays in the work folder. A finished clip leaves nothing in either, and the part
    // from an earlier failure, written beforehand in that case, must be gone too.
    const Case cases[] = {
        { "failed", 0, true, false },
        { "cancelled", 1, false, true },
        { "done", 2, false, false },
    };
    const QString resume = db + QStringLiteral("_tMpResume/Clip-") + kUuid;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        removePath(working);
        removePath(resume);
        removePath(final);
        if (c.outcome == 2) {
            QDir().mkpath(resume);
            writeAll(resume + QStringLiteral("/video.mxf"), "earlier");
        }
        // The input is an address of a unit and not a file, and that is what makes the worker keep
        // the part it has fetched.
        Job job(db, QStringLiteral("Clip"), kUuid, { QStringLiteral("tcp://127.0.0.1:5000/CLIP0001") });
        worker.engineRun = [&](CMediaConvert &e, CDbManager *) {
            writeAll(e.m_workFolder + QStringLiteral("/video.mxf"), "fetched");
            if (c.outcome == 1)
                worker.commandCancelFlag = true;
            // True only for the finished case. For the other two the fetched file stays as it is
            // and the worker decides where it goes.
            return c.outcome == 2 && makeClip(e);
        };
        ASSERT_TRUE(runJob(worker, job));
        EXPECT_EQ(readAll(resume + QStringLiteral("/video.mxf")), c.inResume ? QByteArray("fetched") : QByteArray());
        EXPECT_EQ(QFileInfo::exists(resume), c.inResume);
        EXPECT_EQ(readAll(working + QStringLiteral("/video.mxf")), c.inWorking ? QByteArray("fetched") : QByteArray());
        EXPECT_EQ(QFileInfo::exists(final), c.outcome == 2);
    }
}

// --- Merge ---

TEST_F(ConvertWorker, MergeTakesTwoDatabaseClips)
{
    const QString left = db + QStringLiteral("/Left-") + kOtherUuid;
    writeClip(left, QStringLiteral("Left"), kOtherUuid, "left");
    const QString right = db + QStringLiteral("/Right-6b0e6f0a-3c1d-4e2f-9a8b-7c6d5e4f3a2b");
    writeClip(right, QStringLiteral("Right"), QStringLiteral("6b0e6f0a-3c1d-4e2f-9a8b-7c6d5e4f3a2b"), "right");
    const QString empty = root + QStringLiteral("/empty");
    QDir().mkpath(empty);
    struct Case {
        const char *name;
        QStringList inputs;
        QString error; // empty: the merge runs
    };
    // Each error has its own cause: an input that is a media file and not a clip folder, a folder
    // that exists but holds no clip, and a number of inputs other than two. All must be found
    // before the engine runs.
    const Case cases[] = {
        { "file first", { "/media/left.mxf", right }, "Error: Merge needs two input database items." },
        { "no clip", { left, empty }, "Error: Failed to read database " + empty },
        { "three", { left, right, left }, "Error: Merge needs two input sources." },
        { "two clips", { left, right }, QString() },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Job job(db, QStringLiteral("Clip"), kUuid, c.inputs);
        job.step->type = QStringLiteral("Merge");
        QStringList merged;
        worker.engineRun = [&](CMediaConvert &e, CDbManager *clips) {
            // The pointer is tested because only a merge supplies the manager. The folders are
            // copied out here, during the run, so the check afterwards does not depend on how long
            // the manager lives.
            if (clips)
                for (int i = 0; i < clips->clipCount(); ++i)
                    merged << clips->itemAt(i)->m_entry.m_folder;
            return makeClip(e);
        };
        ASSERT_TRUE(runJob(worker, job));
        if (c.error.isEmpty()) {
            // The order matters as well as the content: the clips must arrive as the inputs were
            // listed.
            EXPECT_EQ(merged, (QStringList { left, right }));
            EXPECT_EQ(job.last().status, QStringLiteral("Done"));
        } else {
            EXPECT_TRUE(merged.isEmpty());
            EXPECT_EQ(job.last().report, c.error);
            EXPECT_EQ(job.last().status, QStringLiteral("Failed"));
            EXPECT_FALSE(QFileInfo::exists(working));
            EXPECT_FALSE(QFileInfo::exists(final));
        }
        removePath(final);
    }
}

// --- One-shot instances ---

TEST_F(ConvertWorker, OneShotInstanceEndsWithTheExitCodeOfItsJob)
{
    struct Case {
        const char *name;
        int outcome; // 0 fails, 1 interrupted, 2 done
        int code;
    };
    // A finished job gives 0, a failure -50 and an interrupt -128. The codes must be the same
    // whether the window closes itself or stays open, which is why the three cases run twice.
    const Case cases[] = { { "done", 2, 0 }, { "failed", 0, -50 }, { "interrupted", 1, -128 } };
    window.mode = 1;
    for (bool autoClose : { true, false }) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (autoClose ? " auto close" : " stays open"));
            removePath(final);
            window.autoClose = autoClose;
            window.buttonTexts.clear();
            Job job(db);
            worker.engineRun = [&](CMediaConvert &e, CDbManager *) {
                // Sent from inside the engine's run, so the interrupt needs no timing between two
                // threads.
                if (c.outcome == 1)
                    worker.cancel(QString(), false);
                return c.outcome == 2 && makeClip(e);
            };
            ASSERT_TRUE(worker.startJob(&job.full, false));
            if (autoClose) {
                // If the worker did not end the event loop, exec() would block the whole test run.
                // After a minute the guard ends it with 99, a code that no case expects, so the
                // case fails instead of hanging.
                QTimer guard;
                guard.setSingleShot(true);
                QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
                guard.start(60000);
                EXPECT_EQ(QCoreApplication::exec(), c.code);
                EXPECT_TRUE(window.buttonTexts.isEmpty());
            } else {
                ASSERT_TRUE(worker.wait(60000));
                // An instance that stays open tells its user that the job is over by turning the
                // cancel button into "Close"; one that closes itself leaves the button alone.
                EXPECT_EQ(window.buttonTexts, QStringList { QStringLiteral("Close") });
            }
            // The event loop can return before the worker's thread has quite finished. The job is
            // destroyed at the end of this block, so the thread must have ended first.
            ASSERT_TRUE(worker.wait(60000));
            EXPECT_EQ(worker.exitCode.load(), c.code);
        }
    }
}

TEST_F(ConvertWorker, OneShotMovieExportThatFailsExitsAsFailed)
{
    // The export reports its own end; the run around it must not turn a
    // failed export into a success.
    window.mode = 1;
    Job job(db);
    job.step->type = QStringLiteral("Uncompressed mov file");
    // For this kind of task the title is the path of the movie. Its folder does not exist, so the
    // file cannot be created.
    job.full.title = root + QStringLiteral("/missing/movie.mov");
    ASSERT_TRUE(runJob(worker, job));
    EXPECT_EQ(job.last().status, QStringLiteral("Failed"));
    EXPECT_EQ(worker.exitCode.load(), -50);
    EXPECT_EQ(window.buttonTexts, QStringList { QStringLiteral("Close") });
}

// --- The sub-task that brings the audio ---

class ConvertWorkerDub : public ConvertWorker
{
protected:
    void SetUp() override
    {
        // The base goes first: it sets up the folders and the worker, and the sound file below is
        // placed under its root.
        ConvertWorker::SetUp();
        ASSERT_TRUE(globalSettings().load(false, false));
        tasks = globalSettings().tasksFolder();
        ASSERT_TRUE(QDir().mkpath(tasks));
        ASSERT_TRUE(QDir().mkpath(globalSettings().transferReportsFolder())); // the task reader's
        // Both tests compare the complete list of task files, so files left by another test would
        // make them fail.
        for (const QString &f : QDir(tasks).entryList(QDir::Files))
            QFile::remove(tasks + QLatin1Char('/') + f);
        TaskWriterHooks hooks;
        // Time and UUID are fixed to make the written task predictable. 2026-12-17 10:15:00.123
        // becomes the identifier 20261217101500123, and the UUID becomes part of the file name.
        hooks.now = [] { return QDateTime(QDate(2026, 12, 17), QTime(10, 15, 0, 123)); };
        hooks.newUuid = [] { return QUuid(QStringLiteral("{0f0e0d0c-0b0a-4908-8706-050403020100}")); };
        setTaskWriterHooks(hooks);
        wav = root + QStringLiteral("/in.wav");
        QProcess ff;
        ff.start(QStringLiteral("ffmpeg"), { "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-ac", "2",
            "-c:a", "pcm_s16le", wav });
        ASSERT_TRUE(ff.waitForFinished(60000) && ff.exitCode() == 0);
    }
    // The hooks are global to the process, so they are put back to the defaults for the tests that
    // follow.
    void TearDown() override { setTaskWriterHooks(TaskWriterHooks()); }
    QString tasks, wav;
};

TEST_F(ConvertWorkerDub, AudioLeftToTheConverterComesThroughAnAudioDubTask)
{
    Job job(db, QStringLiteral("Clip"), kUuid, { wav });
    worker.engineRun = [&](CMediaConvert &e, CDbManager *) {
        // The engine must be told to leave the sound alone, both by its own flag and by the one of
        // the reader; otherwise the clip would get its sound here and again from the sub-task.
        EXPECT_TRUE(e.m_audioNeedsConverter);
        EXPECT_TRUE(e.m_reader[0].m_bNoAudio);
        return makeClip(e);
    };
    ASSERT_TRUE(runJob(worker, job, true));
    EXPECT_EQ(job.last().status, QStringLiteral("Done")) << job.last().report.toStdString();
    const QStringList files = QDir(tasks).entryList(QDir::Files);
    ASSERT_EQ(files, QStringList { QStringLiteral("[JP2K FOR DCINEMA]0f0e0d0c-0b0a-4908-8706-050403020100.xml") });
    // The task is read back with the program's own reader, which shows that the executor could run
    // it and not merely that a file was written.
    CTask dub;
    ASSERT_TRUE(dub.readTaskFile(tasks + QLatin1Char('/') + files[0]))
        << dub.errorText.toStdString() << readAll(tasks + QLatin1Char('/') + files[0]).toStdString();
    EXPECT_EQ(dub.type, QStringLiteral("Audio_dub"));
    EXPECT_EQ(dub.identifier, QStringLiteral("20261217101500123"));
    EXPECT_EQ(dub.job.destination.m_entry.m_uuid, kUuid);
    EXPECT_EQ(dub.job.destination.m_category, QStringLiteral("feature"));
    EXPECT_EQ(dub.priority, QStringLiteral("Normal"));
    EXPECT_TRUE(dub.destIsDatabase);
    EXPECT_FALSE(dub.noExtraFiles);
    EXPECT_FALSE(dub.createdByPlugin);
    // The sub-task names the clip in its final folder, since the work folder is gone when the task
    // is carried out. The stereo source must give two tracks.
    EXPECT_EQ(dub.sourceFile(0), final);
    EXPECT_EQ(dub.audioDubbing().trackCount(), 2);
    // The raw bytes are checked too, because a reader may fill in a default for a missing tag and
    // hide that it was left out or written without need.
    const QByteArray bytes = readAll(tasks + QLatin1Char('/') + files[0]);
    EXPECT_TRUE(bytes.contains("<DEST_FOLDER_IS_NOT_DB>0</DEST_FOLDER_IS_NOT_DB>\r\n"));
    EXPECT_FALSE(bytes.contains("<DROPIN_FOLDER>"));
    EXPECT_FALSE(bytes.contains("<SPECIAL_LOG>"));
}

TEST_F(ConvertWorkerDub, WithoutItsAudioTaskTheNewClipGoesAndTheOldOneStays)
{
    writeClip(final, QStringLiteral("Clip"), kUuid, "old");
    const auto old = tree(final);
    struct Case {
        const char *name;
        bool oldClip;
    } cases[] = { { "re-import", true }, { "first import", false } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.oldClip)
            removePath(final);
        Job job(db, QStringLiteral("Clip"), kUuid, { root + QStringLiteral("/missing.wma") });
        // The engine succeeds, so the failure comes from the missing sound file alone, after the
        // new clip was already made. The old clip must still be available at that point.
        worker.engineRun = [&](CMediaConvert &e, CDbManager *) { return makeClip(e); };
        worker.updates.clear();
        ASSERT_TRUE(runJob(worker, job, true));
        EXPECT_EQ(job.last().report, QStringLiteral("Failed to create dub task for wma import"));
        EXPECT_EQ(job.last().status, QStringLiteral("Failed"));
        // An absent folder and an empty one give the same map, so the existence is checked
        // separately: after a failed first import not even an empty clip folder may remain.
        EXPECT_EQ(tree(final), (c.oldClip ? old : QMap<QString, QByteArray>()));
        EXPECT_EQ(QFileInfo::exists(final), c.oldClip);
        EXPECT_FALSE(QFileInfo::exists(working));
        EXPECT_TRUE(worker.updates.isEmpty());
        EXPECT_TRUE(QDir(tasks).entryList(QDir::Files).isEmpty());
    }
}

// --- Runs killed in a child process ---

// The child's side of the kill tests: it runs an import into the database
// named by the environment and waits in the engine until it is killed.
TEST(ConvertWorkerChild, RunsUntilKilled)
{
    // In an ordinary run the variable is not set and the test passes at once. Going on without it
    // would leave the whole program in the endless loop below.
    const QString db = qEnvironmentVariable("CONVERT_CHILD_DB");
    if (db.isEmpty())
        return; // only as the child of the tests below
    RecordingWindow window;
    ScriptedWorker worker;
    worker.setParentWindow(&window);
    Job job(db);
    worker.setFullTask(&job.full);
    worker.engineRun = [&](CMediaConvert &e, CDbManager *) {
        writeClip(e.m_workFolder, QStringLiteral("Clip"), kUuid, "partial");
        // Printed after the partial clip is written, so the parent kills a run that has something
        // to leave behind. The flush is needed because output to a pipe is buffered and would
        // otherwise not arrive while the child waits.
        std::printf("engine running\n");
        std::fflush(stdout);
        for (;;)
            QThread::msleep(100);
        return false;
    };
    worker.runTask();
}

TEST_F(ConvertWorker, RunKilledInTheEngineLeavesTheDatabaseWhole)
{
    struct Case {
        const char *name;
        bool oldClip;
    } cases[] = { { "re-import", true }, { "new clip", false } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        removePath(final);
        if (c.oldClip)
            writeClip(final, QStringLiteral("Clip"), kUuid, "old");
        writeClip(db + QStringLiteral("/Other-") + kOtherUuid, QStringLiteral("Other"), kOtherUuid, "other");
        writeAll(db + QStringLiteral("/db_content.xml"), "<DB_CONTENT>listed</DB_CONTENT>\r\n");
        // Covers the database folder alone. The killed run cannot tidy up its work folder, but
        // that lies beside the database and so does not disturb the comparison.
        const auto before = tree(db);

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CONVERT_CHILD_DB"), db);
        child.setProcessEnvironment(env);
        // The child is this same program, limited by the filter to the test that waits to be
        // killed.
        child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--gtest_filter=ConvertWorkerChild.*") });
        ASSERT_TRUE(child.waitForStarted(10000));
        QByteArray out;
        // The output can come in pieces, so it is collected until the whole line is there. The
        // loop also ends if nothing arrives for 30 seconds, and the check after it then shows what
        // the child did say.
        while (!out.contains("engine running\n") && child.waitForReadyRead(30000))
            out += child.readAllStandardOutput();
        ASSERT_TRUE(out.contains("engine running\n")) << out.toStdString();
        ASSERT_TRUE(QFileInfo::exists(working + QStringLiteral("/video.mxf")));
        child.kill();
        ASSERT_TRUE(child.waitForFinished(10000));
        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

        EXPECT_EQ(tree(db), before);
        // The next run of the task starts afresh and completes.
        Job job(db);
        worker.engineRun = [&](CMediaConvert &e, CDbManager *) {
            // The partial clip of the killed run is still in the work folder when this job starts,
            // and must have been cleared before the engine is called.
            EXPECT_TRUE(QDir(e.m_workFolder).isEmpty());
            return makeClip(e);
        };
        ASSERT_TRUE(runJob(worker, job));
        EXPECT_EQ(readAll(final + QStringLiteral("/video.mxf")), QByteArray("new"));
    }
}

// --- The executor's window ---

class ConvertWindow : public MainWindow
{
public:
    explicit ConvertWindow(int mode)
        : MainWindow(nullptr, mode)
    {
    }
    using MainWindow::m_pConvertThread;

protected:
    // Replaces the window's own sending with a plain refusal, so these tests do not pass anything
    // on to another program.
    bool sendToProgram(const QString &, const QString &, int) override { return false; }
};

TEST_F(ConvertWorker, ExecutorWindowCreatesTheWorkerInBothModesAndTakesItsClips)
{
    CDbManager writer(nullptr, nullptr, nullptr, nullptr, false);
    ASSERT_TRUE(writer.writeDbTypeXml(db + QStringLiteral("/DB_type.xml"), QStringLiteral("DCP/PLX"), -1));
    for (int mode : { 0, 1 }) {
        SCOPED_TRACE(mode);
        ConvertWindow w(mode);
        auto *convert = dynamic_cast<CConvertThread *>(w.m_pConvertThread);
        ASSERT_NE(convert, nullptr);
        // The cast turns the window into the base that the worker stores, so the two pointers are
        // compared as the same type.
        EXPECT_EQ(convert->parentWindow(), static_cast<WorkerWindow *>(&w));
        EXPECT_FALSE(convert->isBusy());

        // A job of the window's worker reports to the window: a one-shot
        // instance closing itself ends with the failure's exit code.
        w.setAutoCloseChecked(true);
        // The title is refused before the engine is reached, so the worker's whole way to the
        // window can be tested with a job that needs neither a source nor a coder.
        Job job(db, QStringLiteral("../Clip"));
        ASSERT_TRUE(convert->startJob(&job.full, false));
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        // Only the one-shot window leaves its event loop when the job ends. In mode 0 the loop
        // would run until the guard, so there the test just waits for the thread.
        if (mode == 1) {
            guard.start(60000);
            EXPECT_EQ(QCoreApplication::exec(), -50);
        }
        ASSERT_TRUE(convert->wait(60000));
        EXPECT_EQ(job.last().report, QStringLiteral("Error: Invalid clip title ../Clip"));

        // Its clips reach the open database's list.
        if (mode == 0) {
            w.dbManager().load(db, nullptr, nullptr, false);
            writeClip(final, QStringLiteral("Clip"), kUuid, "new");
            // The signal is emitted from another thread, as in a real run, and so has to be
            // delivered through the window's event loop. The list is therefore polled with
            // qWaitFor, which processes events, instead of being read right after the join.
            std::thread([&] { emit convert->updated_db({ final }); }).join();
            const QString list = db + QStringLiteral("/db_content.xml");
            EXPECT_TRUE(QTest::qWaitFor([&] { return QString::fromLatin1(readAll(list)).contains(kUuid); }, 10000));
        }
    }
}

// --- With the engine's own import ---

// An import task of an MPEG-2 transport stream of `frames` pictures with
// stereo sound into a Korvel database, its input described as the task
// reader leaves it.
struct WrittenTask {
    QTemporaryDir dir;
    CFullTask full;
    QString error;

    bool make(const QString &db, int frames)
    {
        const QString source = dir.path() + QStringLiteral("/source.ts");
        // The test sources run at 25 pictures a second, so 25 pictures give "1.00" and 1000 give
        // "40.00". Picture and sound are cut to this same length.
        const QString seconds = QString::number(frames / 25.0, 'f', 2);
        QProcess ff;
        ff.start(QStringLiteral("ffmpeg"), { "-v", "error", "-f", "lavfi", "-i",
            QStringLiteral("testsrc=size=320x240:rate=25:duration=%1").arg(seconds), "-f", "lavfi", "-i",
            QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(seconds), "-ac", "2", "-c:a", "mp2",
            "-c:v", "mpeg2video", "-g", "5", "-bf", "0", "-frames:v", QString::number(frames), source });
        if (!ff.waitForFinished(120000) || ff.exitCode() != 0) {
            error = QStringLiteral("ffmpeg failed");
            return false;
        }
        auto *step = new CTask;
        full.tasks.append(step);
        QString type = QStringLiteral("Korvel");
        QString codec = QStringLiteral("MPEG2");
        step->job.profile = CProfile(type, codec);
        step->job.profile.m_videoCodec = codec;
        step->job.profile.m_name = QStringLiteral("Test profile");
        step->job.profile.m_frameRate = QStringLiteral("25");
        step->job.setMediaInfos(320, 240, 25, 1, 16, 1, 1);
        step->job.title = QStringLiteral("Clip");
        step->job.destination.m_entry.m_uuid = kUuid;
        step->destFolder = db;
        step->identifier = QStringLiteral("20261217101500123");
        auto *input = new CMyInputSource(source, false, QString());
        input->file = source;
        input->baseFile = QStringLiteral("source.ts");
        // What the task's probe records; the reader refuses a source whose
        // measured rate differs from it.
        input->frameRateText = QStringLiteral("25.00");
        if (!convert_test::describeStreams(*input, source, false)) {
            // The input is not yet in the job's list, so nobody else would delete it on this way
            // out.
            delete input;
            error = QStringLiteral("cannot open the source");
            return false;
        }
        step->job.inputs.append(input);
        // The whole task takes its identifier, title and UUID from the step's values, as in the
        // scripted jobs, so that both name the same clip folder.
        full.identifier = step->identifier;
        full.uuid = kUuid;
        full.title = step->job.title;
        full.encoding = codec;
        full.report = new CReport(dir.path() + QStringLiteral("/task.rep"), false);
        full.log = new CReport(dir.path() + QStringLiteral("/task.txt"), false);
        return true;
    }
    QList<StatusLine> lines() const { return statusLines(full.report->path()); }
};

// The child's side of the kill test with the engine: it runs the import of
// the database named by the environment until it is killed.
TEST(ConvertWorkerEngineChild, ImportsUntilKilled)
{
    const QString db = qEnvironmentVariable("CONVERT_ENGINE_CHILD_DB");
    if (db.isEmpty())
        return; // only as the child of the test below
    RecordingWindow window;
    CConvertThread worker;
    worker.setParentWindow(&window);
    WrittenTask task;
    // Forty seconds of video give the parent time to notice the progress and kill the import
    // before it finishes.
    ASSERT_TRUE(task.make(db, 1000)) << task.error.toStdString();
    // The report lies in a temporary folder whose name only the child knows, so the path is handed
    // to the parent, which follows the progress there.
    std::printf("report %s\n", QFile::encodeName(task.full.report->path()).constData());
    std::fflush(stdout);
    ASSERT_TRUE(worker.startJob(&task.full, false));
    worker.wait();
}

TEST_F(ConvertWorker, EngineImportBecomesAListedClipOfTheExecutorsDatabase)
{
    CDbManager writer(nullptr, nullptr, nullptr, nullptr, false);
    ASSERT_TRUE(writer.writeDbTypeXml(db + QStringLiteral("/DB_type.xml"), QStringLiteral("Korvel"), -1));
    // The old clip's essence is called video.mxf, a name the new import does not use. Its absence
    // afterwards therefore proves that the old folder was replaced and not added to.
    writeClip(final, QStringLiteral("Clip"), kUuid, "old");
    WrittenTask task;
    ASSERT_TRUE(task.make(db, 25)) << task.error.toStdString();
    ConvertWindow w(0);
    w.dbManager().load(db, nullptr, nullptr, false);
    auto *convert = dynamic_cast<CConvertThread *>(w.m_pConvertThread);
    ASSERT_NE(convert, nullptr);
    ASSERT_TRUE(convert->startJob(&task.full, false));
    if (!convert->wait(60000)) {
        // A run that never ends is stopped rather than left to the window.
        convert->cancel(QString(), true);
        FAIL() << "the import did not end\n" << readAll(task.full.log->path()).toStdString();
    }
    const auto lines = task.lines();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.last().status, QStringLiteral("Done")) << readAll(task.full.log->path()).toStdString();
    EXPECT_FALSE(QFileInfo::exists(final + QStringLiteral("/video.mxf"))) << "the old clip is gone";
    EXPECT_FALSE(QFileInfo::exists(working));
    // The clip is loaded from disk again, so the check covers the description that was written and
    // not what the engine still held in memory. 25 pictures were generated, and the clip is
    // expected to list 24.
    myCDB clip;
    ASSERT_TRUE(clip.loadFolder(4, final));
    EXPECT_EQ(clip.m_entry.m_media.video_frames, 24);
    // The thumbnail is found through the video path in the description, so the two must agree
    // after the move to the final folder.
    EXPECT_TRUE(QFileInfo::exists(final + QLatin1Char('/') + clip.m_entry.m_media.video_path + QStringLiteral(".png")));
    const QString list = db + QStringLiteral("/db_content.xml");
    EXPECT_TRUE(QTest::qWaitFor([&] { return QString::fromLatin1(readAll(list)).contains(kUuid); }, 10000));
}

TEST_F(ConvertWorker, EngineImportKilledMidwayLeavesTheOldClipAndTheListAlone)
{
    writeClip(final, QStringLiteral("Clip"), kUuid, "old");
    writeClip(db + QStringLiteral("/Other-") + kOtherUuid, QStringLiteral("Other"), kOtherUuid, "other");
    writeAll(db + QStringLiteral("/db_content.xml"), "<DB_CONTENT>listed</DB_CONTENT>\r\n");
    const auto before = tree(db);

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CONVERT_ENGINE_CHILD_DB"), db);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--gtest_filter=ConvertWorkerEngineChild.*") });
    ASSERT_TRUE(child.waitForStarted(10000));
    QByteArray out;
    // The newline belongs to the pattern, so a path that has only partly arrived does not match
    // and the reading goes on. The path must contain no blanks.
    static const QRegularExpression reportLine(QStringLiteral("report (\\S+)\n"));
    while (!reportLine.match(QString::fromLocal8Bit(out)).hasMatch() && child.waitForReadyRead(120000))
        out += child.readAllStandardOutput();
    const auto m = reportLine.match(QString::fromLocal8Bit(out));
    ASSERT_TRUE(m.hasMatch()) << out.toStdString();
    // Killed once frames are being written.
    const bool running = QTest::qWaitFor([&] {
        // A figure such as "12 %" shows that the import is under way. The "..." of a step without
        // progress and the closing "100 %" are passed over, since a kill then would come too early
        // or too late.
        for (const StatusLine &l : statusLines(m.captured(1)))
            if (l.progress.endsWith(QLatin1String(" %")) && l.progress != QLatin1String("100 %"))
                return true;
        // Ends the waiting early if the child has already stopped. The wait then counts as
        // successful, and the check of the child's state below reports the real trouble together
        // with its output.
        return child.state() == QProcess::NotRunning;
    }, 60000);
    ASSERT_TRUE(running);
    ASSERT_EQ(child.state(), QProcess::Running) << child.readAllStandardOutput().toStdString();
    child.kill();
    ASSERT_TRUE(child.waitForFinished(10000));
    // The old clip, its neighbour and the list file must be the same byte for byte, since the
    // unfinished import had written only beside the database.
    EXPECT_EQ(tree(db), before);
}

} // namespace

} // namespace convertthread_test_unit
