// The executor's handling of commands written into task files: the repair
// of statuses left "Running" by an abnormal end, CancelTask with and without
// a worker, RestartTask, RestartTransferTask with the Z4 resume frame,
// DeleteTask with its temporary folders, priorities, and which files the
// executor may act on at all.

#include "tasklist_fixture.h"

#include "settings/report.h"

#include <QDomDocument>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>
#include <fcntl.h>

#include <utility>

namespace taskcommands_test_unit {

using namespace tavrel::test;

namespace {

// Both write() and workFolder() fall back to this UUID, as they do to the title "Clip", so a task
// written with defaults and a folder built with defaults belong to the same job. A test that
// overrides one of them has to pass the same value to the other.
const QString kUuidA = QStringLiteral("11111111-2222-4333-8444-555555555555");
// Compared as the message of a whole report line and as part of log lines, so its spacing and
// punctuation have to match what the executor writes, character for character.
const QString kCrash = QStringLiteral("Warning : Operation cancelled (Crash application ?).");

// The defaults describe an ordinary import of this computer with nothing to do. Tests override
// single fields with designated initializers, which C++ accepts only in declaration order, so
// moving a field here breaks the calls that name it together with a neighbour.
struct Step {
    // Two files that keep this default load as one entry with two steps, as the test that deletes
    // one step of a larger job shows. Tests that need separate entries give each file an
    // identifier of its own.
    QString identifier = QStringLiteral("20261217100000000");
    QString type = QStringLiteral("Import");
    QString issuer {}; // empty: this computer
    QString title = QStringLiteral("Clip");
    QString uuid = kUuidA;
    QString source = QStringLiteral("/media/in.ts");
    bool plugin = false;
    // Written to EXTRA_STATUS, where the executor looks for commands. "Idle" is also the word it
    // puts back once a command has been dealt with, so a file with this default asks for nothing.
    QString command = QStringLiteral("Idle");
    QString priority = QStringLiteral("Normal");
    // Reaches the file only when the type contains "ransfer"; for a plain import the value is
    // ignored.
    QString ip = QStringLiteral("10.1.2.3");
};

// The using declarations make two members of the main window reachable from the tests: the flag
// that says whether the first pass is still to come, and a worker slot that one cancel test fills.
class CmdWindow : public TestWindow
{
public:
    CmdWindow()
        : TestWindow(0)
    {
    }
    using MainWindow::m_bFirstCommandPass;
    using MainWindow::m_pAudrix;

    // Puts an idle test worker in place of the real one.
    TestWorker *replace(CWorkerThread *&slot)
    {
        // The slot is a reference to the window's own pointer, so the old worker has to be deleted
        // before the pointer is overwritten. The tests keep the returned pointer to set and read
        // flags and never delete it themselves.
        delete slot;
        auto *w = new TestWorker(std::make_shared<WorkerRecord>());
        slot = w;
        return w;
    }
};

// A worker that is busy with `ft` (or the step) without running a thread.
void makeBusy(CWorkerThread *w, CFullTask *ft, CTask *step = nullptr)
{
    // The executor judges a worker by this flag and by the entry and step it holds. No thread
    // runs, so the worker stays busy until the test clears the flag, which lets a test look at the
    // state between two passes.
    w->busyFlag = true;
    w->setFullTask(ft);
    // The entry is asked for its first step only if no step was given. That is why the transfer
    // case may pass a null entry, provided it names the step. The worker merely borrows both
    // pointers; the window's task manager keeps the objects.
    w->setTask(step ? step : ft->taskAt(0));
}

QStringList fileLines(const QString &path)
{
    // Splits at CR LF and drops empty parts, so "a\r\nb\r\n" gives two lines and the closing line
    // end adds none. Tests can therefore take the size of the list as the number of lines written.
    QString text = QString::fromLocal8Bit(readAll(path));
    QStringList lines = text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    return lines;
}

QString lastLine(const QString &path)
{
    const QStringList lines = fileLines(path);
    // The check for an empty list is needed because last() must not be called on one. A file
    // without lines yields an empty string, which then fails the comparison in the test instead of
    // ending the program.
    return lines.isEmpty() ? QString() : lines.last();
}

QString statusLine(const QString &message, const QString &status)
{
    // The expected line comes from the same function family that writes reports, with the fillers
    // "..." and a space. The tests thus pin down message and status but not the layout of a line,
    // which may change without touching them.
    return CReport::statusLine(message, QStringLiteral("..."), QStringLiteral(" "), status);
}

void setModified(const QString &path, const QDateTime &when)
{
    const qint64 ms = when.toMSecsSinceEpoch();
    // utimensat takes whole seconds plus nanoseconds: 1500 ms becomes 1 s and 500000000 ns. The
    // first element is the access time and the second the modification time; both get the same
    // value.
    const struct timespec times[2] = { { ms / 1000, (ms % 1000) * 1000000 }, { ms / 1000, (ms % 1000) * 1000000 } };
    // A fatal assertion in a helper leaves the helper, not the test that called it. The test is
    // marked as failed but carries on with the next statement.
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// The file changed after the executor took it in, as when another program
// writes a command into it.
void bump(const QString &path)
{
    // Counts from the file's present time rather than from the clock, so repeated calls keep
    // moving it forward. Two whole seconds remain visible even where a file system stores times to
    // the second.
    setModified(path, QFileInfo(path).lastModified().addSecs(2));
}

QString commandInFile(const QString &path)
{
    QFile f(path);
    QDomDocument doc;
    // The marker equals no command word, so a file that is gone or is not valid XML shows up as a
    // failed comparison rather than as an empty command.
    if (!f.open(QIODevice::ReadOnly) || !doc.setContent(&f))
        return QStringLiteral("<unreadable>");
    return doc.documentElement().firstChildElement(QStringLiteral("EXTRA_STATUS")).text();
}

// The tests share one order of steps. write() puts task files into the folder, load() has the
// window take them in, then statuses, workers and file times are set by hand, and
// processTaskCommands() does the work under test. Statuses and workers must come after load(),
// since they refer to the loaded objects. The tests pass true where added or removed files are to
// be taken in.
class TaskCommands : public TaskListShellTest {
protected:
    void SetUp() override
    {
        TaskListShellTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(db + QStringLiteral("/_Reports/Transfer")));
    }

    // The returned path is more than a file name: fullOf(), stepOf() and commandInFile() use it as
    // the key by which a test finds the step again.
    QString write(const Step &s)
    {
        // The header declares iso-8859-1, so the values below are converted with toLatin1(). Text
        // outside that character set would not survive the trip.
        QByteArray xml = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<TASK>\r\n";
        auto el = [&xml](const char *tag, const QString &v) {
            // Escaping keeps the document well formed when a title, source or UUID contains
            // characters such as "&" or "<".
            xml += QByteArray("<") + tag + ">" + v.toHtmlEscaped().toLatin1() + "</" + tag + ">\r\n";
        };
        el("IDENTIFIER", s.identifier);
        // The own host name is read from the settings when the file is written, so the executor
        // recognises the step as its own on whatever computer the tests run.
        el("ISSUER", s.issuer.isEmpty() ? globalSettings().hostName() : s.issuer);
        el("TYPE", s.type);
        // The element is left out altogether for ordinary steps instead of being written with a
        // zero.
        if (s.plugin)
            el("TASK_CREATED_BY_PLUGIN", QStringLiteral("1"));
        el("EXTRA_STATUS", s.command);
        el("TASK_PRIORITY", s.priority);
        xml += "<SOURCES>\r\n<SOURCE>\r\n";
        el("FILE", s.source);
        xml += "</SOURCE>\r\n</SOURCES>\r\n<DESTINATION>\r\n";
        el("DEST_FOLDER", db + u'/');
        el("DEST_FOLDER_IS_NOT_DB", QStringLiteral("0"));
        el("TITLE", s.title);
        el("UUID", s.uuid);
        el("OID", QStringLiteral("CLIP0001"));
        xml += "</DESTINATION>\r\n<PROFILE_V2>\r\n";
        el("NAME", QStringLiteral("Profile A"));
        xml += "<ENCODING_PREF>\r\n";
        el("VIDEO_CODEC", QStringLiteral("MPEG2"));
        xml += "</ENCODING_PREF>\r\n</PROFILE_V2>\r\n";
        // The missing first letter is deliberate in effect: the comparison is case sensitive, and
        // "ransfer" matches both "Transfer" and "Import_and_transfer".
        if (s.type.contains(QLatin1String("ransfer")))
            xml += "<TRANSFER>\r\n<IP>" + s.ip.toLatin1() + "</IP>\r\n</TRANSFER>\r\n";
        xml += "</TASK>\r\n";
        // The counter runs through the whole test, including its loops, so files never overwrite
        // each other even if their steps are otherwise equal: the first call gives "[MPEG2]1.xml",
        // the second "[MPEG2]2.xml".
        const QString path = tasks + QStringLiteral("/[MPEG2]%1.xml").arg(++m_files);
        // A fatal assertion cannot be used here because it returns without a value, and this
        // function returns a string. A failed write is recorded and the test goes on.
        EXPECT_TRUE(writeAll(path, xml));
        return path;
    }

    // An import entry and a transfer step, both told to restart.
    std::pair<QString, QString> writeRestarts()
    {
        // The different identifiers keep the two files in separate entries, so a test can follow
        // the restart of an entry and that of a transfer step independently. Title and source of
        // the second reappear in the log line the tests expect.
        return { write({ .identifier = QStringLiteral("1"), .command = QStringLiteral("RestartTask") }),
            write({ .identifier = QStringLiteral("2"), .type = QStringLiteral("Transfer"), .title = QStringLiteral("Sent"),
                .source = QStringLiteral("/db/Sent-x"), .command = QStringLiteral("RestartTask") }) };
    }

    // Rewrites the command of a listed step's file as another program does.
    void command(const QString &path, const QString &word)
    {
        QByteArray bytes = readAll(path);
        // The added 14 is the length of "<EXTRA_STATUS>", so a points at the first character of
        // the command and b just behind its last.
        const qsizetype a = bytes.indexOf("<EXTRA_STATUS>") + 14;
        const qsizetype b = bytes.indexOf("</EXTRA_STATUS>");
        // Also fails for an empty command, where both positions coincide. The file must already
        // hold a word to be replaced.
        ASSERT_GT(b, a);
        bytes.replace(a, b - a, word.toLatin1());
        ASSERT_TRUE(writeAll(path, bytes));
        // Has to follow the write, which gives the file a fresh time of its own. Moving the time
        // first would lose the step forward.
        bump(path);
    }

    void openDb(MainWindow &w, const QString &type)
    {
        // The type file must exist before load() reads the folder, otherwise the type checked
        // below could not come from it.
        ASSERT_TRUE(w.dbManager().writeDbTypeXml(db + QStringLiteral("/DB_type.xml"), type, -1));
        w.dbManager().load(db, nullptr, nullptr, false);
        ASSERT_EQ(w.dbManager().dbType(), type);
        // Paths are cleaned before they are compared because one may end in a slash and the other
        // not. Work folder names are built by appending to the folder's path, so both sides have
        // to mean the same place.
        ASSERT_EQ(QDir::cleanPath(w.dbManager().dbFolder()), QDir::cleanPath(db));
    }

    void bumpAll()
    {
        // With the first pass switched off, a file whose time equals the stored one is not read
        // again, and a command that was in it at loading would go unnoticed. Tests that clear
        // m_bFirstCommandPass and expect a command to be carried out therefore call this after
        // load(); those that leave the flag set do without.
        for (const QFileInfo &f : QDir(tasks).entryInfoList({ QStringLiteral("*.xml") }, QDir::Files))
            bump(f.filePath());
    }

    // The result points into the manager's own list and is good only until a reload drops the
    // entry. It may be null when the file was not taken in, which the test with unsafe paths
    // checks for.
    CFullTask *fullOf(MainWindow &w, const QString &path) { return w.taskManager().fullTaskOfTask(w.taskManager().findTask(path)); }
    CTask *stepOf(MainWindow &w, const QString &path) { return w.taskManager().findTask(path); }

    // The temporary clip folder of a job beside the database.
    QString workFolder(const QString &word, const QString &title = QStringLiteral("Clip"), const QString &uuid = kUuidA)
    {
        // The word is appended to the database path itself, so the folder lies next to the
        // database and not inside it: for "/x/db" and "_tMp" the result starts with
        // "/x/db_tMp/Clip-".
        return db + word + u'/' + title + u'-' + uuid;
    }

private:
    int m_files = 0;
};

// ---------------------------------------------------------------- repair

TEST_F(TaskCommands, FirstPassRepairsOwnRunningStepsOnly)
{
    // Five identifiers make five entries, one for each way the repair can decide: own import,
    // transfer in a running entry, transfer running alone, another host's step, and a plug-in's
    // step.
    const QString import = write({ .identifier = QStringLiteral("1") });
    const QString transferOfRunning = write({ .identifier = QStringLiteral("2"), .type = QStringLiteral("Transfer") });
    const QString transferAlone = write({ .identifier = QStringLiteral("3"), .type = QStringLiteral("Transfer") });
    const QString foreign = write({ .identifier = QStringLiteral("4"), .issuer = QStringLiteral("other-host") });
    const QString plugin = write({ .identifier = QStringLiteral("5"), .plugin = true });
    CmdWindow w;
    load(w);
    ASSERT_EQ(w.taskManager().fullTaskCount(), 5);
    // The status is set in memory without writing a report. Whatever report exists after the pass
    // was therefore written by the repair, which the checks for absent files rely on. The lone
    // transfer is left out here, so its entry stays "Pending" while its step runs.
    for (const QString &p : { import, transferOfRunning, foreign, plugin })
        fullOf(w, p)->status = QStringLiteral("Running");
    stepOf(w, transferOfRunning)->setStatus(QStringLiteral("Running"));
    stepOf(w, transferAlone)->setStatus(QStringLiteral("Running"));

    w.processTaskCommands(false);

    // A non-transfer step: the entry fails, with the red line in its log.
    CFullTask *ft = fullOf(w, import);
    // The report line is compared as a whole, but the log line only by its end, because what
    // precedes the message there is not under test.
    EXPECT_EQ(ft->status, QStringLiteral("Failed"));
    EXPECT_EQ(lastLine(ft->report->path()), statusLine(kCrash, QStringLiteral("Failed")));
    EXPECT_TRUE(lastLine(ft->log->path())
                    .endsWith(QStringLiteral("<font color=\"#ff0000\">%1 File Clip (/media/in.ts))</font>").arg(kCrash)));

    // A transfer step of a running entry fails; the entry's report says so.
    CTask *t = stepOf(w, transferOfRunning);
    EXPECT_EQ(t->status, QStringLiteral("Failed"));
    EXPECT_EQ(lastLine(fullOf(w, transferOfRunning)->report->path()), statusLine(kCrash, QStringLiteral("Failed")));
    EXPECT_TRUE(lastLine(t->log->path()).contains(QStringLiteral("#ff0000")));
    EXPECT_FALSE(QFile::exists(t->report->path()));

    // A transfer step running on its own is cancelled, at the plain level.
    t = stepOf(w, transferAlone);
    EXPECT_EQ(t->status, QStringLiteral("Cancelled"));
    EXPECT_EQ(lastLine(t->report->path()), statusLine(kCrash, QStringLiteral("Cancelled")));
    EXPECT_TRUE(lastLine(t->log->path()).endsWith(QStringLiteral(" - %1 File Clip (/media/in.ts))").arg(kCrash)));
    EXPECT_EQ(fullOf(w, transferAlone)->status, QStringLiteral("Pending"));

    // Other hosts' and plug-ins' steps keep running.
    for (const QString &p : { foreign, plugin }) {
        EXPECT_EQ(fullOf(w, p)->status, QStringLiteral("Running"));
        EXPECT_FALSE(QFile::exists(fullOf(w, p)->report->path()));
    }
    // The pass clears the flag itself, so the repair above can happen once in the life of a
    // window.
    EXPECT_FALSE(w.m_bFirstCommandPass);

    // Later passes repair nothing, though the report still says "Running".
    const QString later = write({ .identifier = QStringLiteral("6") });
    // Passing true makes the executor take in the file that was just added; the entry cannot be
    // looked up before that.
    w.processTaskCommands(true);
    CFullTask *laterEntry = fullOf(w, later);
    ASSERT_NE(laterEntry, nullptr);
    const QString running = statusLine(QStringLiteral("Converting"), QStringLiteral("Running"));
    laterEntry->report->writeStatus(QStringLiteral("Converting"), QStringLiteral("..."), QStringLiteral(" "),
        QStringLiteral("Running"));
    // Nobody sets the entry's status here. It turns to "Running" because this pass takes it from
    // the last line of the report, the same state an abnormal end would leave behind.
    w.processTaskCommands(true);
    ASSERT_EQ(laterEntry->status, QStringLiteral("Running"));
    w.processTaskCommands(false);
    EXPECT_EQ(laterEntry->status, QStringLiteral("Running"));
    // One line means that no crash message was appended. Checking the status alone would not show
    // that.
    EXPECT_EQ(fileLines(laterEntry->report->path()), QStringList { running });
}

// The repair of an entry that an abnormal end left "Running" also removes
// its working clip folder: only that one, never a resume folder, another
// job's folder, or what a link points at.
TEST_F(TaskCommands, FirstPassRemovesTheWorkingFolderOfTheEntryItFails)
{
    const QString outside = m_profile.path() + QStringLiteral("/precious");
    // A UUID of its own gives the second task a clip folder of its own, and that folder is the
    // link to the outside folder.
    const QString linked = QStringLiteral("77777777-2222-4333-8444-555555555555");
    // Removal needs an import type, a running entry and no plug-in together. The first two rows
    // meet this; each of the others breaks one condition and must keep the folder.
    const struct {
        const char *name;
        QString type;
        bool running;
        bool plugin;
        bool removed;
    } cases[] = {
        { "crashed import", QStringLiteral("Import"), true, false, true },
        { "crashed import and transfer", QStringLiteral("Import_and_transfer"), true, false, true },
        { "import that was not running", QStringLiteral("Import"), false, false, false },
        { "plug-in import", QStringLiteral("Import"), true, true, false },
        { "crashed export", QStringLiteral("Digital Cinema Package"), true, false, false },
        { "crashed audio dubbing", QStringLiteral("Audio_dub"), true, false, false },
        { "crashed transfer", QStringLiteral("Transfer"), true, false, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Starting with an empty task folder keeps the files of the previous case from being
        // loaded into this window. The clip folders lie elsewhere and are handled separately
        // below.
        QDir(tasks).removeRecursively();
        QDir().mkpath(tasks);
        const QString clip = workFolder(QStringLiteral("_tMp"));
        const QString resume = workFolder(QStringLiteral("_tMpResume"));
        const QString other = workFolder(QStringLiteral("_tMp"), QStringLiteral("Other"));
        ASSERT_TRUE(QDir().mkpath(clip + QStringLiteral("/sub")));
        ASSERT_TRUE(writeAll(clip + QStringLiteral("/sub/v.mxf"), "half"));
        ASSERT_TRUE(QDir().mkpath(resume));
        ASSERT_TRUE(QDir().mkpath(other));
        ASSERT_TRUE(QDir().mkpath(outside));
        ASSERT_TRUE(writeAll(outside + QStringLiteral("/keep.txt"), "keep"));
        // Creating a link fails if the name is taken, so the one from the previous case goes
        // first. QFile::remove deletes the link and leaves its target alone.
        QFile::remove(workFolder(QStringLiteral("_tMp"), QStringLiteral("Clip"), linked));
        ASSERT_TRUE(QFile::link(outside, workFolder(QStringLiteral("_tMp"), QStringLiteral("Clip"), linked)));
        const QString path = write({ .type = c.type, .plugin = c.plugin });
        const QString viaLink = write({ .identifier = QStringLiteral("2"), .uuid = linked });
        CmdWindow w;
        openDb(w, QStringLiteral("DCP/PLX"));
        load(w);
        if (c.running)
            fullOf(w, path)->status = QStringLiteral("Running");
        // The task behind the link is running in each case, so the repair meets the link every
        // time, even in the row where the main task was not running.
        fullOf(w, viaLink)->status = QStringLiteral("Running");

        w.processTaskCommands(false);

        if (c.running && !c.plugin)
            EXPECT_EQ(lastLine(fullOf(w, path)->report->path()), statusLine(kCrash, QStringLiteral("Failed")));
        EXPECT_EQ(QFileInfo::exists(clip), !c.removed);
        EXPECT_TRUE(QFileInfo::exists(resume)) << "a resume folder stays";
        EXPECT_TRUE(QFileInfo::exists(other)) << "another job's folder stays";
        EXPECT_EQ(fullOf(w, viaLink)->status, QStringLiteral("Failed"));
        // The entry behind the link has just been failed like any other, so the repair did reach
        // it; the surviving content shows that nothing was deleted through the link.
        EXPECT_EQ(readAll(outside + QStringLiteral("/keep.txt")), QByteArray("keep"));
        QDir(clip).removeRecursively();
    }
}

// Without task files there is nothing to repair, yet the flag must still fall. Otherwise a step
// started later in the same session would be taken for a leftover of a crash and failed.
TEST_F(TaskCommands, EmptyListEndsTheFirstPass)
{
    CmdWindow w;
    ASSERT_TRUE(w.m_bFirstCommandPass);
    w.processTaskCommands(true);
    EXPECT_FALSE(w.m_bFirstCommandPass);
}

// ---------------------------------------------------------------- cancel

TEST_F(TaskCommands, CancelStopsTheWorkerThatRunsTheEntry)
{
    // Convert and ConvertViaConverter mean the same worker. They differ in whether its
    // viaConverter flag is set, which decides if the audio dubbing worker has to be stopped along
    // with it.
    enum Slot { Copy, Convert, ConvertViaConverter, Export, Dub };
    const struct {
        const char *name;
        Slot slot;
        // A conversion is stopped through commandCancelFlag and its cancelFlag stays down; the
        // other workers are stopped through cancelFlag. The third value tells whether the dubbing
        // worker is stopped as a side effect.
        bool cancel, commandCancel, dubCancel;
    } cases[] = {
        { "copy", Copy, true, false, false },
        { "conversion", Convert, false, true, false },
        { "conversion with converted audio", ConvertViaConverter, false, true, true },
        { "export", Export, true, false, false },
        { "audio dubbing", Dub, true, false, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(tasks).removeRecursively();
        QDir().mkpath(tasks);
        const QString path = write({ .command = QStringLiteral("CancelTask") });
        CmdWindow w;
        load(w);
        // With the flag still set, the pass would take the hand-set "Running" for the trace of a
        // crash and fail the entry before the cancel could be observed.
        w.m_bFirstCommandPass = false;
        bumpAll();
        CFullTask *ft = fullOf(w, path);
        ft->status = QStringLiteral("Running");
        const QString reportBefore = QString::fromLocal8Bit(readAll(ft->report->path()));
        CWorkerThread *workers[] = { w.replace(w.m_pCopyThread), w.replace(w.m_pConvertThread),
            w.replace(w.m_pExportThread), w.replace(w.m_pAudioDubThread) };
        CWorkerThread *worker = c.slot == Copy ? workers[0]
            : c.slot == Export                 ? workers[2]
            : c.slot == Dub                    ? workers[3]
                                               : workers[1];
        // The cast is needed because the array holds base class pointers while the flag belongs to
        // the test worker. The workers were just created by replace(), so the type is known.
        static_cast<TestWorker *>(workers[1])->viaConverter = c.slot == ConvertViaConverter;
        makeBusy(worker, ft);
        w.processTaskCommands(false);

        EXPECT_EQ(worker->cancelFlag.load(), c.cancel);
        EXPECT_EQ(worker->commandCancelFlag.load(), c.commandCancel);
        // True in two cases: the dubbing worker runs the entry itself, or a conversion with
        // converted audio takes it down too. For the copy, the export and the plain conversion it
        // must stay untouched.
        EXPECT_EQ(w.m_pAudioDubThread->cancelFlag.load(), c.dubCancel || c.slot == Dub);
        // The worker writes the final status itself.
        EXPECT_EQ(ft->status, QStringLiteral("Running"));
        EXPECT_EQ(QString::fromLocal8Bit(readAll(ft->report->path())), reportBefore);
        // Resetting the word keeps a later pass from carrying out the same cancel again.
        EXPECT_EQ(commandInFile(path), QStringLiteral("Idle"));
        worker->busyFlag = false;
    }
}

// Covers three outcomes in one pass: an entry that no suitable worker runs, a finished entry whose
// transfer step is still waiting, and a transfer step that a worker is sending.
TEST_F(TaskCommands, CancelWithoutWorkerMarksTheEntryAndTheTransferStep)
{
    const QString import = write({ .identifier = QStringLiteral("1"), .command = QStringLiteral("CancelTask") });
    const QString doneTransfer = write({ .identifier = QStringLiteral("2"), .type = QStringLiteral("Import_and_transfer"),
        .title = QStringLiteral("Sent"), .command = QStringLiteral("CancelTask"), .ip = QStringLiteral("10.0.0.9") });
    const QString runningTransfer = write({ .identifier = QStringLiteral("3"), .type = QStringLiteral("Transfer"),
        .command = QStringLiteral("CancelTask") });
    CmdWindow w;
    load(w);
    w.m_bFirstCommandPass = false;
    bumpAll();
    fullOf(w, doneTransfer)->status = QStringLiteral("Done");
    // Another job's audio is being converted: that conversion stops too.
    TestWorker *converter = w.replace(w.m_pAudrix);
    // Only the busy flag is set and no entry is attached, so the converter cannot be recognised as
    // working for the cancelled import. It is expected to stop all the same.
    converter->busyFlag = true;
    // The slot in the middle of the list shows that the search covers more than the first transfer
    // worker. The one in slot 1 holds the import, which is the wrong kind of task for it.
    TestWorker *sender = w.replace(w.m_pTransferThreads[3]);
    makeBusy(sender, fullOf(w, runningTransfer), stepOf(w, runningTransfer));
    TestWorker *other = w.replace(w.m_pTransferThreads[1]);
    makeBusy(other, fullOf(w, import), stepOf(w, import));

    w.processTaskCommands(false);

    CFullTask *ft = fullOf(w, import);
    EXPECT_EQ(ft->status, QStringLiteral("Cancelled"));
    EXPECT_EQ(lastLine(ft->report->path()), statusLine(QStringLiteral("Operation cancelled by user."), QStringLiteral("Cancelled")));
    EXPECT_TRUE(lastLine(ft->log->path()).endsWith(QStringLiteral(" - Operation cancelled by user. File Clip (/media/in.ts))")));
    EXPECT_TRUE(converter->cancelFlag.load());
    EXPECT_FALSE(other->cancelFlag.load()); // a transfer worker runs no import

    // A finished entry stays as it is; its transfer step is still cancelled.
    ft = fullOf(w, doneTransfer);
    CTask *t = stepOf(w, doneTransfer);
    EXPECT_EQ(ft->status, QStringLiteral("Done"));
    EXPECT_FALSE(QFile::exists(ft->report->path()));
    EXPECT_EQ(t->status, QStringLiteral("Cancelled"));
    EXPECT_EQ(lastLine(t->report->path()), statusLine(QStringLiteral("Transfer cancelled by user"), QStringLiteral("Cancelled")));
    EXPECT_TRUE(lastLine(t->log->path()).endsWith(
        QStringLiteral(" - Warning ! Transfer cancelled by user. %1 (10.0.0.9))").arg(doneTransfer)));

    // The transfer worker that runs a step is told to stop and writes the rest.
    t = stepOf(w, runningTransfer);
    EXPECT_TRUE(sender->cancelFlag.load());
    // Unlike a running entry, which keeps "Running" until its worker reports, the step is marked
    // at once. Only the report is left to the worker.
    EXPECT_EQ(t->status, QStringLiteral("Cancelled"));
    EXPECT_FALSE(QFile::exists(t->report->path()));

    for (const QString &p : { import, doneTransfer, runningTransfer })
        EXPECT_EQ(commandInFile(p), QStringLiteral("Idle"));
}

// The first pass flag stays set here, so the test also shows that the repair leaves the running
// plug-in entry alone. The worker even holds that entry, and still gets no cancel.
TEST_F(TaskCommands, CancelOfAPluginStepLeavesItsEntryToThePlugin)
{
    const QString path = write({ .plugin = true, .command = QStringLiteral("CancelTask") });
    CmdWindow w;
    load(w);
    CFullTask *ft = fullOf(w, path);
    ft->status = QStringLiteral("Running");
    TestWorker *worker = w.replace(w.m_pConvertThread);
    makeBusy(worker, ft);
    w.processTaskCommands(false);
    EXPECT_FALSE(worker->commandCancelFlag.load());
    EXPECT_EQ(ft->status, QStringLiteral("Running"));
    EXPECT_FALSE(QFile::exists(ft->report->path()));
    // The command stays in the file for the plug-in's own status job.
    EXPECT_EQ(commandInFile(path), QStringLiteral("CancelTask"));
    // A pass with true must not reset the word either, or the plug-in would never see it.
    w.processTaskCommands(true);
    EXPECT_EQ(commandInFile(path), QStringLiteral("CancelTask"));
}

// The task file of a step that a worker runs is removed: the worker keeps
// using the entry and the step, so both stay listed until it lets go, and
// the removal stops the job as a cancel does.
TEST_F(TaskCommands, RemovedFileOfARunningStepCancelsItsWorkerAndFreesTheStepOnlyOnceLetGo)
{
    enum Slot { Copy, Convert, Export, AudioDub, Transfer };
    const struct {
        const char *name;
        Slot slot;
        QString type;
        bool commandFlag; // the conversion worker's own cancel flag
    } cases[] = {
        { "import", Convert, QStringLiteral("Import"), true },
        { "copy", Copy, QStringLiteral("Import"), false },
        { "export", Export, QStringLiteral("Digital Cinema Package"), false },
        { "audio dubbing", AudioDub, QStringLiteral("Audio_dub"), false },
        { "transfer", Transfer, QStringLiteral("Transfer"), false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(tasks).removeRecursively();
        QDir().mkpath(tasks);
        const QString path = write({ .type = c.type });
        CmdWindow w;
        openDb(w, QStringLiteral("DCP/PLX"));
        load(w);
        // Keeps the repair out of the way, so that a raised cancel flag can only stem from the
        // removed file.
        w.m_bFirstCommandPass = false;
        CFullTask *ft = fullOf(w, path);
        CTask *step = stepOf(w, path);
        ASSERT_NE(ft, nullptr);
        // Holds the addresses of the window's pointers, because replace() has to change the
        // pointer in the window itself. The order must follow the Slot enumeration, whose value is
        // used as the index.
        CWorkerThread **workerSlots[] = { &w.m_pCopyThread, &w.m_pConvertThread, &w.m_pExportThread, &w.m_pAudioDubThread,
            &w.m_pTransferThreads[0] };
        TestWorker *worker = w.replace(*workerSlots[c.slot]);
        // A transfer worker holds the step only.
        makeBusy(worker, c.slot == Transfer ? nullptr : ft, step);

        // The file disappears while the worker already holds the step, and the next pass, called
        // with true, would normally drop a step without a file.
        ASSERT_TRUE(QFile::remove(path));
        w.processTaskCommands(true);
        // Still listed, the same objects the worker holds.
        EXPECT_EQ(stepOf(w, path), step);
        EXPECT_EQ(w.taskManager().fullTaskCount(), 1);
        EXPECT_EQ(c.commandFlag ? worker->commandCancelFlag.load() : worker->cancelFlag.load(), true);
        // A second pass shows that the step is not freed merely because the cancel has been sent;
        // what counts is whether the worker still holds it.
        w.processTaskCommands(false);
        EXPECT_EQ(stepOf(w, path), step);

        // The worker lets go: the next reload frees them.
        worker->setTask(nullptr);
        // Step and entry are cleared before the flag, so nothing refers to the objects any more
        // when the next pass frees them. From there on ft and step must not be used.
        worker->setFullTask(nullptr);
        worker->busyFlag = false;
        w.processTaskCommands(true);
        EXPECT_EQ(stepOf(w, path), nullptr);
        EXPECT_EQ(w.taskManager().fullTaskCount(), 0);
    }
}

// --------------------------------------------------------------- restart

TEST_F(TaskCommands, RestartStartsTheReportsAfresh)
{
    const auto [import, transfer] = writeRestarts();
    CmdWindow w;
    load(w);
    w.m_bFirstCommandPass = false;
    bumpAll();
    CFullTask *ft = fullOf(w, import);
    ft->status = QStringLiteral("Failed");
    // Old lines are put into report and log beforehand. Without them, a restart that appended
    // instead of starting over would go unnoticed.
    ft->report->writeStatus(QStringLiteral("Error: x"), QStringLiteral("..."), QStringLiteral(" "), QStringLiteral("Failed"));
    ft->log->writeLog(QStringLiteral("old line"), 1);
    CTask *t = stepOf(w, transfer);
    t->setStatus(QStringLiteral("Cancelled"));
    t->report->writeStatus(QStringLiteral("old"), QStringLiteral("..."), QStringLiteral(" "), QStringLiteral("Cancelled"));
    t->log->writeLog(QStringLiteral("old line"), 1);

    w.processTaskCommands(false);

    EXPECT_EQ(ft->status, QStringLiteral("Pending"));
    // Compares the entire file, so the old error line must be gone. The entry's fresh line carries
    // an empty message whereas the step's, further down, carries a single space.
    EXPECT_EQ(fileLines(ft->report->path()), QStringList { statusLine(QString(), QStringLiteral("Pending")) });
    const QStringList log = fileLines(ft->log->path());
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].endsWith(QStringLiteral(" - Restarting... File Clip (/media/in.ts)")));

    EXPECT_EQ(t->status, QStringLiteral("Pending"));
    EXPECT_EQ(fileLines(t->report->path()), QStringList { statusLine(QStringLiteral(" "), QStringLiteral("Pending")) });
    const QStringList stepLog = fileLines(t->log->path());
    ASSERT_EQ(stepLog.size(), 1);
    EXPECT_TRUE(stepLog[0].endsWith(QStringLiteral(" - Restarting... File Sent (/db/Sent-x)")));
    EXPECT_EQ(fullOf(w, transfer)->status, QStringLiteral("Pending"));
    EXPECT_EQ(commandInFile(import), QStringLiteral("Idle"));
    EXPECT_EQ(commandInFile(transfer), QStringLiteral("Idle"));
}

// A second restart before the entry ran again removes reports that hold
// the very lines the restart writes: the new files get them all the same,
// and the transfer step, pending since the first, keeps its own.
TEST_F(TaskCommands, SecondRestartInARowWritesTheReportsAgain)
{
    const auto [import, transfer] = writeRestarts();
    CmdWindow w;
    load(w);
    w.m_bFirstCommandPass = false;
    CFullTask *ft = fullOf(w, import);
    CTask *t = stepOf(w, transfer);
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        // The previous round left the entry "Pending", so it has to be failed again to make the
        // restart apply. The step is cancelled in the first round only, and meets the second
        // restart while pending.
        ft->status = QStringLiteral("Failed");
        if (round == 1)
            t->setStatus(QStringLiteral("Cancelled"));
        if (round == 2) {
            // After round 1 the executor has set the files back to "Idle", so the command must be
            // written anew. In round 1 it is still there from writeRestarts() and a newer file
            // time is enough.
            command(import, QStringLiteral("RestartTask"));
            command(transfer, QStringLiteral("RestartTask"));
        } else {
            bumpAll();
        }
        w.processTaskCommands(false);
        EXPECT_EQ(ft->status, QStringLiteral("Pending"));
        EXPECT_EQ(fileLines(ft->report->path()), QStringList { statusLine(QString(), QStringLiteral("Pending")) });
        EXPECT_EQ(fileLines(ft->log->path()).size(), 1);
        EXPECT_EQ(fileLines(t->report->path()), QStringList { statusLine(QStringLiteral(" "), QStringLiteral("Pending")) });
        EXPECT_EQ(fileLines(t->log->path()).size(), 1);
    }
}

TEST_F(TaskCommands, RestartTransferResumesTwoFramesBackOnZ4)
{
    // On a Z4 database the last reported frame less two is the resume point: 3 gives 1 and the
    // report is kept, 2 gives 0 and the report starts over. Without a frame line the result is -1.
    // On another database type resumeFrame is not touched.
    const struct {
        const char *dbType;
        int lastFrame; // -1: no frame line
        qint64 resume;
        bool reportKept;
    } cases[] = {
        { "Z4_HD", 3, 1, true },
        { "Z4_UNCOMPRESSED", 3, 1, true },
        { "Z4_HD", 2, 0, false },
        { "Z4_HD", -1, -1, false },
        { "DCP/PLX", 3, 77, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.dbType) + " " + std::to_string(c.lastFrame));
        QDir(tasks).removeRecursively();
        QDir().mkpath(tasks);
        const QString path = write({ .type = QStringLiteral("Transfer"), .command = QStringLiteral("RestartTransferTask") });
        CmdWindow w;
        openDb(w, QLatin1String(c.dbType));
        load(w);
        w.m_bFirstCommandPass = false;
        bumpAll();
        CTask *t = stepOf(w, path);
        ASSERT_NE(t, nullptr);
        t->setStatus(QStringLiteral("Failed"));
        // An arbitrary marker. If it is still there after the pass, the restart left the field
        // alone, as the DCP row expects; the Z4 row without a frame line must replace it by -1.
        t->resumeFrame = 77;
        // The cases use the same task over and over, so files from the one before could still be
        // there and would spoil the line counts checked at the end.
        QFile::remove(t->report->path());
        QFile::remove(t->log->path());
        CReport report(t->report->path(), false);
        // Both %1 are filled by the one arg() call, so frame 3 reads "Z4_frame 3 [3/9]".
        if (c.lastFrame >= 0)
            report.writeStatus(QStringLiteral("Transferring Z4_frame %1 [%1/9]").arg(c.lastFrame), QStringLiteral("40 %"),
                QStringLiteral(" "), QStringLiteral("Running"));
        // The error comes after the frame line, as in a transfer that broke off. The executor
        // therefore has to look further back than the last line to find the frame.
        report.writeStatus(QStringLiteral("Error: gone"), QStringLiteral("..."), QStringLiteral(" "), QStringLiteral("Failed"));
        t->log->writeLog(QStringLiteral("old line"), 1);

        w.processTaskCommands(false);

        EXPECT_EQ(t->resumeFrame, c.resume);
        EXPECT_EQ(t->status, QStringLiteral("Pending"));
        const QStringList lines = fileLines(t->report->path());
        // Three lines are the frame, the error and the new "Pending"; a single line means that the
        // report was started afresh. The log, checked below, starts over in both cases.
        EXPECT_EQ(lines.size(), c.reportKept ? 3 : 1);
        EXPECT_EQ(lastLine(t->report->path()), statusLine(QStringLiteral(" "), QStringLiteral("Pending")));
        const QStringList log = fileLines(t->log->path());
        ASSERT_EQ(log.size(), 1);
        EXPECT_TRUE(log[0].endsWith(QStringLiteral(" - Restarting... File Clip (/media/in.ts)")));
        EXPECT_EQ(commandInFile(path), QStringLiteral("Idle"));
    }
}

// One step is a transfer that is still running, the other has failed but is no transfer. Neither
// qualifies, so the command is consumed without touching status or report.
TEST_F(TaskCommands, RestartTransferOfAStepThatDidNotStopOnlyResetsTheCommand)
{
    const QString running = write({ .identifier = QStringLiteral("1"), .type = QStringLiteral("Transfer"),
        .command = QStringLiteral("RestartTransferTask") });
    const QString import = write({ .identifier = QStringLiteral("2"), .command = QStringLiteral("RestartTransferTask") });
    CmdWindow w;
    load(w);
    w.m_bFirstCommandPass = false;
    bumpAll();
    stepOf(w, running)->setStatus(QStringLiteral("Running"));
    stepOf(w, import)->setStatus(QStringLiteral("Failed"));
    w.processTaskCommands(false);
    EXPECT_EQ(stepOf(w, running)->status, QStringLiteral("Running"));
    EXPECT_EQ(stepOf(w, import)->status, QStringLiteral("Failed"));
    EXPECT_FALSE(QFile::exists(stepOf(w, running)->report->path()));
    EXPECT_EQ(commandInFile(running), QStringLiteral("Idle"));
    EXPECT_EQ(commandInFile(import), QStringLiteral("Idle"));
}

// ---------------------------------------------------------------- delete

TEST_F(TaskCommands, DeleteWaitsForTheWorkerThenRemovesTheTaskAndItsFolders)
{
    const QString path = write({ .source = QStringLiteral("tcp://10.0.0.5/CLIP0001"), .command = QStringLiteral("DeleteTask") });
    // Different identifier and UUID make this an unrelated job. It must survive the deletion and
    // the reload that follows.
    const QString keep = write({ .identifier = QStringLiteral("9"), .uuid = QStringLiteral("99999999-2222-4333-8444-555555555555") });
    ASSERT_TRUE(QDir().mkpath(workFolder(QStringLiteral("_tMp")) + QStringLiteral("/sub")));
    ASSERT_TRUE(writeAll(workFolder(QStringLiteral("_tMp")) + QStringLiteral("/sub/v.mxf"), "x"));
    ASSERT_TRUE(QDir().mkpath(workFolder(QStringLiteral("_tMpResume"))));
    CmdWindow w;
    openDb(w, QStringLiteral("Z4_HD"));
    load(w);
    w.m_bFirstCommandPass = false;
    bumpAll();
    CFullTask *ft = fullOf(w, path);
    ft->status = QStringLiteral("Failed");
    // Creates the log, so that its absence after the deletion means something.
    ft->log->writeLog(QStringLiteral("line"), 1);
    TestWorker *worker = w.replace(w.m_pConvertThread);
    makeBusy(worker, ft);

    w.processTaskCommands(false);
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_TRUE(QFile::exists(ft->log->path()));
    EXPECT_TRUE(QFileInfo::exists(workFolder(QStringLiteral("_tMp"))));
    EXPECT_TRUE(QFileInfo::exists(workFolder(QStringLiteral("_tMpResume"))));
    // The word stays in the file while the worker is busy. That is how the request is remembered
    // until a later pass can carry it out.
    EXPECT_EQ(commandInFile(path), QStringLiteral("DeleteTask"));

    // Once the worker is idle the next pass deletes, then reloads at once.
    worker->busyFlag = false;
    // The path is copied now because the next pass frees the entry, and ft must not be used
    // afterwards.
    const QString log = ft->log->path();
    // The file's time is not moved before this call. A delete that is waiting is carried out
    // although the file has not changed since the last pass.
    w.processTaskCommands(false);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(QFile::exists(log));
    EXPECT_FALSE(QFileInfo::exists(workFolder(QStringLiteral("_tMp"))));
    EXPECT_FALSE(QFileInfo::exists(workFolder(QStringLiteral("_tMpResume"))));
    // Only the clip's own folder is removed; the work folder around it may hold other jobs.
    EXPECT_TRUE(QFileInfo::exists(db + QStringLiteral("_tMp")));
    ASSERT_EQ(w.taskManager().fullTaskCount(), 1);
    EXPECT_NE(w.taskManager().findTask(keep), nullptr);
}

// The clip folder goes if an import without a plug-in ended as failed or cancelled. A finished
// import, a plug-in's import, exports and dubbing keep it, while the task file is deleted in each
// row.
TEST_F(TaskCommands, DeleteRemovesTheTemporaryClipOnlyOfAFailedImport)
{
    const struct {
        const char *name;
        QString type;
        QString status;
        bool plugin;
        bool removed;
    } cases[] = {
        { "failed import", QStringLiteral("Import"), QStringLiteral("Failed"), false, true },
        { "cancelled import", QStringLiteral("Import"), QStringLiteral("Cancelled"), false, true },
        { "done import", QStringLiteral("Import"), QStringLiteral("Done"), false, false },
        { "plug-in import", QStringLiteral("Import"), QStringLiteral("Failed"), true, false },
        { "export", QStringLiteral("Digital Cinema Package"), QStringLiteral("Failed"), false, false },
        { "movie export", QStringLiteral("Mov file"), QStringLiteral("Failed"), false, false },
        { "uncompressed movie export", QStringLiteral("Uncompressed mov file"), QStringLiteral("Failed"), false, false },
        { "audio dubbing", QStringLiteral("Audio_dub"), QStringLiteral("Failed"), false, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(tasks).removeRecursively();
        QDir().mkpath(tasks);
        const QString clip = workFolder(QStringLiteral("_tMp"));
        ASSERT_TRUE(QDir().mkpath(clip));
        const QString path = write({ .type = c.type, .plugin = c.plugin, .command = QStringLiteral("DeleteTask") });
        CmdWindow w;
        openDb(w, QStringLiteral("DCP/PLX"));
        load(w);
        w.m_bFirstCommandPass = false;
        bumpAll();
        fullOf(w, path)->status = c.status;
        w.processTaskCommands(false);
        EXPECT_FALSE(QFile::exists(path));
        EXPECT_EQ(QFileInfo::exists(clip), !c.removed);
        // Rows that keep the folder would otherwise hand it on to the next one.
        QDir(clip).removeRecursively();
    }
}

TEST_F(TaskCommands, DeleteOfAJobWithSeveralStepsKeepsItsFolderAndLog)
{
    const QString import = write({ .type = QStringLiteral("Import_and_transfer"), .command = QStringLiteral("DeleteTask") });
    // Same identifier and type as the first file and a different address, which makes it a second
    // step of the same entry; the count below confirms that.
    const QString second = write({ .type = QStringLiteral("Import_and_transfer"), .ip = QStringLiteral("10.0.0.8") });
    ASSERT_TRUE(QDir().mkpath(workFolder(QStringLiteral("_tMp"))));
    CmdWindow w;
    openDb(w, QStringLiteral("DCP/PLX"));
    load(w);
    w.m_bFirstCommandPass = false;
    bumpAll();
    CFullTask *ft = fullOf(w, import);
    ASSERT_EQ(ft->taskCount(), 2);
    ft->status = QStringLiteral("Failed");
    ft->log->writeLog(QStringLiteral("line"), 1);
    // A transfer worker that runs the other step does not hold this one.
    makeBusy(w.replace(w.m_pTransferThreads[0]), ft, stepOf(w, second));
    w.processTaskCommands(false);
    EXPECT_FALSE(QFile::exists(import));
    EXPECT_TRUE(QFile::exists(second));
    EXPECT_TRUE(QFile::exists(ft->log->path()));
    // The remaining step still belongs to the job, so the folder and the log have to outlive the
    // deleted one even though the entry has failed.
    EXPECT_TRUE(QFileInfo::exists(workFolder(QStringLiteral("_tMp"))));
}

// The rows depend on their order: the last one clears away the link that the third has set up.
// Adding or moving a row means checking what its predecessor leaves behind.
TEST_F(TaskCommands, DeleteNeverReachesOutsideTheWorkFolders)
{
    const QString outside = m_profile.path() + QStringLiteral("/precious");
    const QString uuidB = QStringLiteral("22222222-2222-4333-8444-555555555555");
    const QString uuidC = QStringLiteral("33333333-2222-4333-8444-555555555555");
    const struct {
        const char *name;
        QString title;
        QString uuid;
        std::function<void()> prepare;
    } cases[] = {
        // The title climbs out of the work folder.
        { "unsafe title", QStringLiteral("../../precious"), kUuidA, [] {} },
        // The UUID is no UUID.
        { "unsafe UUID", QStringLiteral("Clip"), QStringLiteral("x/../../precious"), [] {} },
        // The clip folder is a link to a folder elsewhere.
        { "clip folder is a link", QStringLiteral("Clip"), uuidB,
            [&] { ASSERT_TRUE(QFile::link(outside, workFolder(QStringLiteral("_tMp"), QStringLiteral("Clip"), uuidB))); } },
        // The work folder itself is a link.
        { "work folder is a link", QStringLiteral("Clip"), uuidC, [&] {
             QFile::remove(workFolder(QStringLiteral("_tMp"), QStringLiteral("Clip"), uuidB));
             // The real work folder has to go before a link can take its name. The clip folder is
             // then created inside the outside folder, so that the path through the link leads to
             // an existing directory that a careless deletion would reach.
             QDir(db + QStringLiteral("_tMp")).removeRecursively();
             ASSERT_TRUE(QFile::link(outside, db + QStringLiteral("_tMp")));
             ASSERT_TRUE(QDir().mkpath(outside + QStringLiteral("/Clip-") + uuidC));
         } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir().mkpath(outside));
        ASSERT_TRUE(writeAll(outside + QStringLiteral("/keep.txt"), "keep"));
        c.prepare();
        QDir(tasks).removeRecursively();
        QDir().mkpath(tasks);
        const QString path = write({ .title = c.title, .uuid = c.uuid, .command = QStringLiteral("DeleteTask") });
        CmdWindow w;
        openDb(w, QStringLiteral("DCP/PLX"));
        load(w);
        w.m_bFirstCommandPass = false;
        bumpAll();
        CFullTask *ft = fullOf(w, path);
        // The entry may be absent, since a title or UUID like these can already be refused when
        // the file is read. Either outcome is accepted as long as the outside folder stays intact.
        if (!ft) {
            // The reader refused the file itself: nothing to act on.
            w.processTaskCommands(false);
            EXPECT_TRUE(QFile::exists(path));
        } else {
            ft->status = QStringLiteral("Failed");
            w.processTaskCommands(false);
            EXPECT_FALSE(QFile::exists(path));
        }
        EXPECT_EQ(readAll(outside + QStringLiteral("/keep.txt")), QByteArray("keep"));
    }
    // Created by the last row and reachable through the linked work folder, so it is the very
    // folder the delete command named.
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/Clip-") + uuidC));
}

TEST_F(TaskCommands, ATaskFileThatCannotBeDeletedWaitsForTheNextPass)
{
    // Root deletes from any folder: the refusal needs an ordinary user.
    if (rerunCurrentTestUnprivileged())
        return;
    const QString path = write({ .command = QStringLiteral("DeleteTask") });
    CmdWindow w;
    load(w);
    w.m_bFirstCommandPass = false;
    bumpAll();
    fullOf(w, path)->status = QStringLiteral("Failed");
    // On a POSIX system, deleting a file takes write permission on its folder, not on the file.
    // Read and execute remain, so the executor can still list and read the task.
    ASSERT_TRUE(QFile::setPermissions(tasks, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    // Returns, without a follow-up pass that would meet the command again.
    w.processTaskCommands(false);
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_EQ(commandInFile(path), QStringLiteral("DeleteTask"));
    EXPECT_EQ(w.taskManager().fullTaskCount(), 1);

    // Write permission is given back without touching the file's time. The following pass finds
    // the command still pending and completes it.
    ASSERT_TRUE(QFile::setPermissions(tasks, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    w.processTaskCommands(false);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(w.taskManager().fullTaskCount(), 0);
}

// ------------------------------------------------ priority, change, owner

TEST_F(TaskCommands, PriorityChangesReachPendingStepsOnly)
{
    const QString pending = write({ .identifier = QStringLiteral("1") });
    const QString running = write({ .identifier = QStringLiteral("2") });
    CmdWindow w;
    load(w);
    // Ends the first pass before a step is set to "Running"; otherwise the repair would take part
    // in the next call.
    w.processTaskCommands(true);
    stepOf(w, running)->setStatus(QStringLiteral("Running"));
    for (const QString &p : { pending, running }) {
        QByteArray bytes = readAll(p);
        // The new word is two characters shorter, so the file differs in size as well as in time.
        // No bump is needed for the pass to notice.
        bytes.replace("<TASK_PRIORITY>Normal</TASK_PRIORITY>", "<TASK_PRIORITY>High</TASK_PRIORITY>");
        ASSERT_TRUE(writeAll(p, bytes));
    }
    w.processTaskCommands(false);
    EXPECT_EQ(stepOf(w, pending)->priority, QStringLiteral("High"));
    EXPECT_EQ(stepOf(w, running)->priority, QStringLiteral("Normal"));
}

// First shows that a rewritten file with the stored time goes unread by both kinds of pass, then
// that the same command works as soon as the time moves.
TEST_F(TaskCommands, AQuickPassReadsOnlyChangedFiles)
{
    // Same length as "CancelTask", so the file's size does not change.
    const QString path = write({ .command = QStringLiteral("IdleIdleId") });
    CmdWindow w;
    load(w);
    w.processTaskCommands(true);
    ASSERT_EQ(fullOf(w, path)->status, QStringLiteral("Pending"));

    // The command written with the stamp the executor stored: not seen.
    const QDateTime stamp = stepOf(w, path)->fileModified;
    QByteArray bytes = readAll(path);
    bytes.replace("IdleIdleId", "CancelTask");
    ASSERT_TRUE(writeAll(path, bytes));
    // Writing gave the file a new time, so the old one is put back afterwards. The next line makes
    // sure it was stored exactly; if it were rounded, the file would look changed and the test
    // would prove nothing.
    setModified(path, stamp);
    ASSERT_EQ(QFileInfo(path).lastModified(), stamp);
    w.processTaskCommands(false);
    w.processTaskCommands(true);
    EXPECT_EQ(fullOf(w, path)->status, QStringLiteral("Pending"));

    // Once the file's time moves, it is read and the command carried out.
    command(path, QStringLiteral("CancelTask"));
    w.processTaskCommands(false);
    EXPECT_EQ(fullOf(w, path)->status, QStringLiteral("Cancelled"));
}

// The first pass flag stays set and no file time is moved, yet the own command is carried out: the
// first pass reads commands whatever the stored times say.
TEST_F(TaskCommands, OnlyOwnFilesOfThisHostAreActedOn)
{
    const QString foreignHost = write({ .identifier = QStringLiteral("1"), .issuer = QStringLiteral("other-host"),
        .command = QStringLiteral("CancelTask") });
    const QString foreignUser = write({ .identifier = QStringLiteral("2"), .command = QStringLiteral("DeleteTask") });
    const QString own = write({ .identifier = QStringLiteral("3"), .command = QStringLiteral("CancelTask") });
    CmdWindow w;
    load(w);
    ASSERT_EQ(w.taskManager().fullTaskCount(), 3);
    fullOf(w, foreignUser)->status = QStringLiteral("Failed");
    // Another user's file in the task folder. Only root can hand a file
    // over, and the executor's checks run as root in CI: the file goes to
    // an unused uid there; as any other user the file stays ours and is
    // deleted like any other.
    const bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        // The owner changes after loading, so the entry is already listed. Ownership thus has to
        // be checked when the command is carried out, not just when the file is taken in.
        ASSERT_EQ(::chown(QFile::encodeName(foreignUser).constData(), 4242, 4242), 0);
    }
    w.processTaskCommands(false);
    EXPECT_EQ(fullOf(w, foreignHost)->status, QStringLiteral("Pending"));
    EXPECT_EQ(commandInFile(foreignHost), QStringLiteral("CancelTask"));
    // As root the file now belongs to someone else and must remain; otherwise it is still ours and
    // has to be gone.
    EXPECT_EQ(QFile::exists(foreignUser), asRoot);
    if (asRoot) {
        EXPECT_EQ(commandInFile(foreignUser), QStringLiteral("DeleteTask"));
    }
    EXPECT_EQ(fullOf(w, own)->status, QStringLiteral("Cancelled"));
}

} // namespace

} // namespace taskcommands_test_unit
