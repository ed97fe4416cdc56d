// Task commands: the rewrite of command elements (both roots, missing
// elements, failures, atomic replacement), the cancel and delete decision
// tables with answered questions, and the plug-in process check.

#include "tasklist_testutil.h"

#include "platform/singleinstance.h"
#include "settings/report.h"
#include "tasks/taskcommands.h"

#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

namespace taskcommands_test_unit {

using namespace tavrel::test;
using namespace tavrel::tasks;

namespace {

// Checks how command words and priorities are rewritten in task XML files, and when the task list
// writes them at all. The file tests put bytes on disk, call setExtraStatus or setTaskPriority on
// a CTask that knows its path, and compare the bytes afterwards. The decision tests give a job an
// import and a transfer step, select the job or a step, call cancelOrDeleteTasks and read the
// command back from the files, while replaced prompts record questions and errors. The plug-in
// tests build on that fixture and add a process channel that is either owned or absent.
class TaskCommandFile : public TaskListFixture {
protected:
    // The path is the same on each call, so a second put within a test replaces what the first
    // left there. The write is checked with EXPECT because ASSERT cannot be used in a function
    // that returns a value.
    QString put(const QByteArray &bytes)
    {
        const QString path = tasksFolder + QStringLiteral("/[MPEG2]x.xml");
        EXPECT_TRUE(writeAll(path, bytes));
        return path;
    }
};

// The declared encoding decides how the bytes are read: \xe9 is a single Latin-1 letter, while a
// letter outside Latin-1 has to stand as a reference such as &#268;.
const QByteArray kDecl = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n";
const QByteArray kComment = "<!-- Generated with Tavrel version 5.2.11 (xml task version 2.0) -->\r\n";

TEST_F(TaskCommandFile, CommandRewritesTheFile)
{
    // SPECIAL_LOG occurs twice on purpose: the one before EXTRA_STATUS must keep its text, and the
    // one after it must come out empty.
    const QString path = put(kDecl
        + "<TASK>\r\n<SPECIAL_LOG>before</SPECIAL_LOG>\r\n<TITLE>\xe9t\xe9 &amp; &#268;</TITLE>\r\n"
          "<EXTRA_STATUS>Idle</EXTRA_STATUS>\r\n<TASK_PRIORITY>High</TASK_PRIORITY>\r\n"
          "<SPECIAL_LOG>checked</SPECIAL_LOG>\r\n<SOURCES>\r\n<SOURCE>\r\n<FILE>a</FILE>\r\n</SOURCE>\r\n</SOURCES>\r\n"
          "</TASK>\r\n"
        + kComment);
    // Kept as a second name: the old file must be replaced, not written over.
    const QString old = path + QStringLiteral(".old");
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(old).constData()), 0);
    const QByteArray before = readAll(path);

    CTask task;
    task.taskFilePath = path;
    ASSERT_TRUE(task.setExtraStatus(QStringLiteral("CancelTask"))) << task.errorText.toStdString();
    EXPECT_EQ(task.extraStatus, QStringLiteral("CancelTask"));
    // The whole document is laid out again with one space per level and CRLF line ends, so FILE,
    // three levels deep, gets three spaces. The Latin-1 byte, both references and the comment
    // after the root must survive unchanged.
    const QByteArray expected = kDecl
        + "<TASK>\r\n <SPECIAL_LOG>before</SPECIAL_LOG>\r\n <TITLE>\xe9t\xe9 &amp; &#268;</TITLE>\r\n"
          " <EXTRA_STATUS>CancelTask</EXTRA_STATUS>\r\n <TASK_PRIORITY>High</TASK_PRIORITY>\r\n"
          " <SPECIAL_LOG></SPECIAL_LOG>\r\n <SOURCES>\r\n  <SOURCE>\r\n   <FILE>a</FILE>\r\n  </SOURCE>\r\n"
          " </SOURCES>\r\n</TASK>\r\n"
        + kComment;
    const QByteArray actual = readAll(path);
    EXPECT_EQ(actual, expected) << firstDifference(expected, actual).toStdString();
    // A hard link shares the file's inode, so writing in place would change these bytes too.
    // Equality proves that the path now names a different file.
    EXPECT_EQ(readAll(old), before);
    EXPECT_FALSE(QFile::exists(CTask::tmpFilePath(path)));

    CTaskManager &m = *list;
    ASSERT_TRUE(m.setTaskPriority(&task, QStringLiteral("Low")));
    EXPECT_EQ(task.priority, QStringLiteral("Low"));
    EXPECT_TRUE(readAll(path).contains(" <TASK_PRIORITY>Low</TASK_PRIORITY>\r\n"));
    // A null task and a task without a path are refused with false.
    EXPECT_FALSE(m.setTaskPriority(nullptr, QStringLiteral("Low")));
    CTask noPath;
    EXPECT_FALSE(m.setTaskPriority(&noPath, QStringLiteral("Low")));
}

// A word written into a task file never makes it unreadable.
TEST_F(TaskCommandFile, CharactersXmlCannotHoldAreLeftOutOfTheWord)
{
    const QString path = put(kDecl
        + "<TASK>\r\n<EXTRA_STATUS>Idle</EXTRA_STATUS>\r\n"
          "<TASK_PRIORITY>High</TASK_PRIORITY>\r\n</TASK>\r\n"
        + kComment);
    CTask task;
    task.taskFilePath = path;
    ASSERT_TRUE(list->setTaskPriority(&task, QStringLiteral("Low") + textWithNonXmlCharacters()))
        << task.errorText.toStdString();
    // The file is parsed instead of compared byte for byte, because the point is that a reader can
    // still load it and gets the word without the forbidden characters.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QDomDocument doc;
    ASSERT_TRUE(doc.setContent(&file));
    EXPECT_EQ(doc.documentElement().firstChildElement(QStringLiteral("TASK_PRIORITY")).text(),
        QStringLiteral("Low") + textWithoutNonXmlCharacters());
}

TEST_F(TaskCommandFile, OlderRootAndMissingElements)
{
    // Command and priority have separate expectations, since either element may be missing. An
    // empty expected text stands for an unchanged file, which suits the rows that must fail. Under
    // the older root the elements count only inside MISC: the row that has EXTRA_STATUS directly
    // below the root fails and keeps its bytes.
    const struct {
        const char *name;
        QByteArray file;
        bool command;          // setExtraStatus succeeds
        QByteArray expected;   // the file afterwards (empty: unchanged)
        bool priority;         // setTaskPriority succeeds
    } cases[] = {
        { "older root gets it in MISC",
            kDecl + "<VELMORA_TAVREL_TASK>\r\n<MISC>\r\n<EXTRA_STATUS>Idle</EXTRA_STATUS>\r\n<SPECIAL_LOG>x</SPECIAL_LOG>\r\n"
                    "<TASK_PRIORITY>High</TASK_PRIORITY>\r\n</MISC>\r\n</VELMORA_TAVREL_TASK>\r\n" + kComment,
            true,
            kDecl + "<VELMORA_TAVREL_TASK>\r\n <MISC>\r\n  <EXTRA_STATUS>DeleteTask</EXTRA_STATUS>\r\n"
                    "  <SPECIAL_LOG></SPECIAL_LOG>\r\n  <TASK_PRIORITY>High</TASK_PRIORITY>\r\n </MISC>\r\n"
                    "</VELMORA_TAVREL_TASK>\r\n" + kComment,
            true },
        { "older root without MISC",
            kDecl + "<VELMORA_TAVREL_TASK>\r\n<EXTRA_STATUS>Idle</EXTRA_STATUS>\r\n</VELMORA_TAVREL_TASK>\r\n", false, "",
            false },
        { "empty command element gets its text",
            kDecl + "<TASK>\r\n<EXTRA_STATUS/>\r\n<TASK_PRIORITY></TASK_PRIORITY>\r\n</TASK>\r\n", true,
            kDecl + "<TASK>\r\n <EXTRA_STATUS>DeleteTask</EXTRA_STATUS>\r\n <TASK_PRIORITY/>\r\n</TASK>\r\n", true },
        { "no command elements", kDecl + "<TASK>\r\n<TITLE>t</TITLE>\r\n</TASK>\r\n", false, "", false },
        { "other root", kDecl + "<OTHER>\r\n<EXTRA_STATUS>Idle</EXTRA_STATUS>\r\n</OTHER>\r\n", false, "", false },
        { "not XML", "<TASK><EXTRA_STATUS>Idle", false, "", false },
    };
    for (const auto &c : cases) {
        const QString path = put(c.file);
        CTask task;
        task.taskFilePath = path;
        // A known starting value makes it visible that a failed rewrite leaves the word in memory
        // alone.
        task.extraStatus = QStringLiteral("Idle");
        EXPECT_EQ(task.setExtraStatus(QStringLiteral("DeleteTask")), c.command) << c.name;
        EXPECT_EQ(task.extraStatus, c.command ? QStringLiteral("DeleteTask") : QStringLiteral("Idle")) << c.name;
        EXPECT_EQ(task.errorText.isEmpty(), c.command) << c.name;
        const QByteArray after = readAll(path);
        const QByteArray &expected = c.expected.isEmpty() ? c.file : c.expected;
        EXPECT_EQ(after, expected) << c.name << "\n" << firstDifference(expected, after).toStdString();

        // The priority the same way, on a fresh copy.
        put(c.file);
        // The file was put back first because the command rewrite may have changed its layout. For
        // a success only the return value is checked here; for a refusal the bytes must be
        // untouched.
        EXPECT_EQ(list->setTaskPriority(&task, QStringLiteral("Low")), c.priority) << c.name;
        if (!c.priority) {
            EXPECT_EQ(readAll(path), c.file) << c.name;
        }
    }
}

TEST_F(TaskCommandFile, DropinTaskIsRemovedInsteadOfRestarted)
{
    // With a drop-in folder set, both restart words turn into DeleteTask, in the file and in
    // memory. Once the folder is cleared, the same task writes the word as given, so the
    // substitution depends on that field and not on the word alone.
    for (const char *word : { "RestartTask", "RestartTransferTask" }) {
        const QString path = put(kDecl + "<TASK>\r\n<EXTRA_STATUS>Idle</EXTRA_STATUS>\r\n</TASK>\r\n");
        CTask task;
        task.taskFilePath = path;
        task.dropinFolder = QStringLiteral("/in");
        ASSERT_TRUE(task.setExtraStatus(QString::fromLatin1(word)));
        EXPECT_EQ(commandInFile(path), QStringLiteral("DeleteTask")) << word;
        EXPECT_EQ(task.extraStatus, QStringLiteral("DeleteTask"));
        task.dropinFolder.clear();
        ASSERT_TRUE(task.setExtraStatus(QString::fromLatin1(word)));
        EXPECT_EQ(commandInFile(path), QString::fromLatin1(word));
    }
}

TEST_F(TaskCommandFile, FailedRewriteIsReportedAndLeavesTheFile)
{
    const QByteArray bytes = kDecl + "<TASK>\r\n<EXTRA_STATUS>Idle</EXTRA_STATUS>\r\n</TASK>\r\n";
    const QString path = put(bytes);
    // A folder in the way of the temporary name stops even root.
    ASSERT_TRUE(QDir().mkdir(CTask::tmpFilePath(path)));
    CTask task;
    task.taskFilePath = path;
    task.extraStatus = QStringLiteral("Idle");
    EXPECT_FALSE(task.setExtraStatus(QStringLiteral("CancelTask")));
    EXPECT_FALSE(task.errorText.isEmpty());
    // The word in memory may change only after the file was replaced; otherwise the list would
    // show a command that the file does not hold.
    EXPECT_EQ(task.extraStatus, QStringLiteral("Idle"));
    EXPECT_EQ(readAll(path), bytes);
    // The priority is blocked by the same folder, so both rewrites go through the same temporary
    // name.
    EXPECT_FALSE(list->setTaskPriority(&task, QStringLiteral("High")));

    // The same refusal shows up as an error of the task list's Remove.
    ASSERT_TRUE(QDir().rmdir(CTask::tmpFilePath(path)));
}

// ---------------------------------------------------------------------------
// Cancel and Remove of the selection

enum class Pick { Job, Import, Transfer };

// One row of the decision table: the selection, the command, the three statuses before the call,
// and the outcome. The defaults describe a call that asks nothing and reports no error, so such
// rows end after transferAfter. The answer matters only where a question is asked.
struct DecisionCase {
    const char *name;
    Pick pick;
    const char *command;
    const char *jobStatus;
    const char *importStatus;
    const char *transferStatus;
    const char *importAfter;   // EXTRA_STATUS in the files afterwards
    const char *transferAfter;
    bool asked = false;
    bool answer = true;
    const char *error = "";
};

// Serves both TEST_P and TEST_F. The plain tests, and the fixture derived from this one, must not
// call GetParam, because they run without a parameter.
class CancelOrDelete : public TaskListFixture, public ::testing::WithParamInterface<DecisionCase> {
protected:
    void SetUp() override
    {
        TaskListFixture::SetUp();
        TaskCommandPrompts p;
        p.ask = [this](QWidget *, const QString &text) {
            asked << text;
            return answer;
        };
        p.error = [this](QWidget *, const QString &text) { errors << text; };
        setTaskCommandPrompts(p);
    }
    void TearDown() override
    {
        // The installed prompts capture this fixture, so they have to be taken out before it is
        // destroyed; a later call would otherwise reach a dead object.
        setTaskCommandPrompts({});
        TaskListFixture::TearDown();
    }

    QStringList asked;
    QStringList errors;
    bool answer = true;
};

const QString kCannotRemove = QStringLiteral("Cannot remove. Please cancel the task then remove it.");

TEST_P(CancelOrDelete, Table)
{
    const DecisionCase &c = GetParam();
    answer = c.answer;
    StepSpec s;
    // Both steps come from the same StepSpec with only the type changed, which puts them into one
    // job. The assertions below stop the test if they ever land in different jobs, as the table
    // would then mean nothing.
    const QString importPath = addStep(s);
    s.type = QStringLiteral("Transfer");
    const QString transferPath = addStep(s);
    CFullTask *ft = job(importPath);
    ASSERT_NE(ft, nullptr);
    ASSERT_EQ(ft, job(transferPath));
    ft->status = QString::fromLatin1(c.jobStatus);
    step(importPath)->status = QString::fromLatin1(c.importStatus);
    step(transferPath)->status = QString::fromLatin1(c.transferStatus);
    list->setSelectedFullTask(ft);
    // A null step with a selected job means that the command is for the whole job.
    list->setSelectedTask(c.pick == Pick::Job ? nullptr : step(c.pick == Pick::Import ? importPath : transferPath));

    list->cancelOrDeleteTasks(nullptr, QString::fromLatin1(c.command));

    EXPECT_EQ(commandInFile(importPath), QString::fromLatin1(c.importAfter));
    EXPECT_EQ(commandInFile(transferPath), QString::fromLatin1(c.transferAfter));
    EXPECT_EQ(step(importPath)->extraStatus, QString::fromLatin1(c.importAfter));
    // The recorded list is compared as a whole, so a cancel of two steps must ask once and not
    // once per step.
    if (c.asked) {
        EXPECT_EQ(asked, QStringList{ QStringLiteral("Are you sure you want to cancel selected task(s) ?") });
    } else {
        EXPECT_TRUE(asked.isEmpty());
    }
    if (*c.error) {
        EXPECT_EQ(errors, QStringList{ QString::fromLatin1(c.error) });
    } else {
        EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    }
}

const char *const C = "CancelTask";
const char *const D = "DeleteTask";
const char *const I = "Idle";
const char *const kRemove = "Cannot remove. Please cancel the task then remove it.";

// Cancelling a whole job asks first, even when nothing is left to do, as for the Failed job;
// cancelling a single step does not ask. Example: job Done, import Done, transfer Running, answer
// yes leaves Idle in the import file and CancelTask in the transfer file. The same Running
// transfer stays untouched when the job is Failed. Delete is refused with a message while the job
// is Running; other unsuitable states, such as Paused, are passed over silently. "Done " with its
// trailing space counts as done.
INSTANTIATE_TEST_SUITE_P(Cases, CancelOrDelete,
    ::testing::Values(
        // The whole job
        DecisionCase{ "CancelJobAnsweredNo", Pick::Job, C, "Running", "Running", "Pending", I, I, true, false },
        DecisionCase{ "CancelRunningJob", Pick::Job, C, "Running", "Running", "Pending", C, C, true },
        DecisionCase{ "CancelRunningJobSkipsFinishedTransfer", Pick::Job, C, "Running", "Running", "Done", C, I, true },
        DecisionCase{ "CancelDoneJobCancelsOnlyUnfinishedTransfer", Pick::Job, C, "Done", "Done", "Running", I, C, true },
        DecisionCase{ "CancelFailedJobDoesNothing", Pick::Job, C, "Failed", "Failed", "Pending", I, I, true },
        DecisionCase{ "DeleteRunningJobRefused", Pick::Job, D, "Running", "Done", "Done", I, I, false, true, kRemove },
        DecisionCase{ "DeleteFailedJobKeepsUnfinishedTransfer", Pick::Job, D, "Failed", "Failed", "Pending", D, I },
        DecisionCase{ "DeleteDoneJob", Pick::Job, D, "Done ", "Done", "Cancelled", D, D },
        // A selected step
        DecisionCase{ "CancelImportOfRunningJob", Pick::Import, C, "Running", "Running", "Pending", C, I },
        DecisionCase{ "CancelImportOfDoneJob", Pick::Import, C, "Done", "Done", "Running", I, I },
        DecisionCase{ "CancelTransferOfFailedJob", Pick::Transfer, C, "Failed", "Failed", "Running", I, I },
        DecisionCase{ "CancelRunningTransferOfDoneJob", Pick::Transfer, C, "Done", "Done", "Running", I, C },
        DecisionCase{ "CancelFinishedTransfer", Pick::Transfer, C, "Done", "Done", "Done", I, I },
        DecisionCase{ "DeleteFinishedStepOfRunningJobRefused", Pick::Transfer, D, "Running", "Running", "Done", I, I,
            false, true, kRemove },
        DecisionCase{ "DeleteTransferOfCancelledJob", Pick::Transfer, D, "Cancelled", "Cancelled", "Pending", I, D },
        DecisionCase{ "DeleteFinishedTransferOfDoneJob", Pick::Transfer, D, "Done", "Done", "Failed", I, D },
        DecisionCase{ "DeleteRunningTransferOfDoneJob", Pick::Transfer, D, "Done", "Done", "Running", I, I },
        DecisionCase{ "DeleteTransferOfOddJob", Pick::Transfer, D, "Paused", "Done", "Done", I, I },
        DecisionCase{ "DeleteFinishedImport", Pick::Import, D, "Failed", "Failed", "Pending", D, I },
        DecisionCase{ "DeleteUnfinishedImport", Pick::Import, D, "Failed", "Running", "Pending", I, I },
        DecisionCase{ "OtherCommandDoesNothing", Pick::Job, "RestartTask", "Done", "Done", "Done", I, I }),
    [](const ::testing::TestParamInfo<DecisionCase> &info) { return std::string(info.param.name); });

TEST_F(CancelOrDelete, IssuerOfAnotherComputerStopsTheOperation)
{
    StepSpec s;
    const QString first = addStep(s);
    s.type = QStringLiteral("Transfer");
    s.issuer = QStringLiteral("other-pc");
    const QString second = addStep(s);
    CFullTask *ft = job(first);
    ASSERT_NE(ft, nullptr);
    ft->status = QStringLiteral("Done");
    // With the job and both steps Done, deletion is allowed by status, which leaves the issuer as
    // the only obstacle.
    for (CTask *t : ft->tasks)
        t->status = QStringLiteral("Done");
    // Steps are visited in list order: the other computer's step may come first.
    const bool otherFirst = ft->taskAt(0) == step(second);
    list->setSelectedFullTask(ft);
    list->setSelectedTask(nullptr);
    list->cancelOrDeleteTasks(nullptr, QStringLiteral("DeleteTask"));
    EXPECT_EQ(errors, QStringList{ QStringLiteral("Error: Cannot execute operation. Task issuer (other-pc) does not match with %1")
                                        .arg(globalSettings().hostName()) });
    EXPECT_EQ(commandInFile(second), QStringLiteral("Idle"));
    // The mismatch ends the loop but undoes nothing: a step visited earlier keeps its DeleteTask,
    // and a step after the mismatch is not reached.
    EXPECT_EQ(commandInFile(first), otherFirst ? QStringLiteral("Idle") : QStringLiteral("DeleteTask"));
}

TEST_F(CancelOrDelete, NothingSelectedOrStaleSelection)
{
    const QString path = addStep(StepSpec());
    CFullTask *ft = job(path);
    ft->status = QStringLiteral("Done");
    step(path)->status = QStringLiteral("Done");
    list->setSelectedFullTask(nullptr);
    list->cancelOrDeleteTasks(nullptr, QStringLiteral("DeleteTask"));
    EXPECT_EQ(commandInFile(path), QStringLiteral("Idle"));
    // A step that is not one of the selected job's steps.
    CTask stranger;
    list->setSelectedFullTask(ft);
    // The job could be deleted, but the selected step does not belong to it. The call must neither
    // fall back to the whole job nor report an error.
    list->setSelectedTask(&stranger);
    list->cancelOrDeleteTasks(nullptr, QStringLiteral("DeleteTask"));
    EXPECT_EQ(commandInFile(path), QStringLiteral("Idle"));
    EXPECT_TRUE(errors.isEmpty());
    // The stranger lives on this function's stack, so the list must drop the pointer before the
    // function returns and the fixture is torn down.
    list->setSelectedTask(nullptr);
}

TEST_F(CancelOrDelete, UnwritableTaskFileIsShown)
{
    const QString path = addStep(StepSpec());
    CFullTask *ft = job(path);
    ft->status = QStringLiteral("Running");
    // The folder occupies the temporary name, so the rewrite fails although the decision itself
    // allows the cancel.
    ASSERT_TRUE(QDir().mkdir(CTask::tmpFilePath(path)));
    list->setSelectedFullTask(ft);
    list->setSelectedTask(step(path));
    list->cancelOrDeleteTasks(nullptr, QStringLiteral("CancelTask"));
    // An assertion is needed here because the next line indexes the list.
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(path)) << errors[0].toStdString();
    EXPECT_EQ(commandInFile(path), QStringLiteral("Idle"));
}

// ---------------------------------------------------------------------------
// Plug-in process check

// Owns a channel on its own thread, as the plug-in's process would.
class ChannelOwner : public QThread {
public:
    explicit ChannelOwner(const QString &name) : m_name(name) {}
    // The peer is created inside run so that it belongs to this thread, whose event loop can then
    // serve it independently of the blocked test thread. It lives on the stack and is destroyed
    // once exec returns, which gives the channel up.
    void run() override
    {
        QtLocalPeer peer(nullptr, m_name);
        m_owned = !peer.isClient();
        // Released only after m_owned is set, so that startAndWait reads a finished result.
        m_ready.release();
        exec();
    }
    // Blocks until ownership is decided. False means that another peer already holds the name, and
    // a test relying on this owner must stop.
    bool startAndWait()
    {
        start();
        m_ready.acquire();
        return m_owned;
    }
    // A QThread must not be destroyed while it runs, so the loop is ended and the thread joined
    // before the members go.
    ~ChannelOwner() override
    {
        quit();
        wait();
    }

private:
    QString m_name;
    QSemaphore m_ready;
    bool m_owned = false;
};

// Gives each test its own runtime directory, so that channels kept there by other processes of the
// user cannot answer. The variable is set before a channel is created and put back in TearDown.
// The job is Running and selected as a whole, so a cancel goes through the question, which the
// inherited default answers with yes.
class PluginCheck : public CancelOrDelete {
protected:
    void SetUp() override
    {
        CancelOrDelete::SetUp();
        ASSERT_TRUE(m_runtime.isValid());
        m_old = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
        StepSpec s;
        s.plugin = true;
        path = addStep(s);
        ft = job(path);
        ft->status = QStringLiteral("Running");
        step(path)->status = QStringLiteral("Running");
        list->setSelectedFullTask(ft);
        list->setSelectedTask(nullptr);
    }
    void TearDown() override
    {
        qputenv("XDG_RUNTIME_DIR", m_old);
        CancelOrDelete::TearDown();
    }
    QTemporaryDir m_runtime;
    QByteArray m_old;
    QString path;
    CFullTask *ft = nullptr;
};

TEST_F(PluginCheck, ProcessGoneMarksTheJobCancelled)
{
    list->cancelOrDeleteTasks(nullptr, QStringLiteral("CancelTask"));
    // Nobody is there to read a command, so the file keeps Idle and the list writes the outcome
    // into the report and the log itself.
    EXPECT_EQ(commandInFile(path), QStringLiteral("Idle"));
    ASSERT_NE(ft->report, nullptr);
    // A new CReport on the same path shows what reached the disk, not what the job object
    // remembers.
    CReport report(ft->report->path());
    EXPECT_EQ(report.status(), QStringLiteral("Cancelled"));
    EXPECT_EQ(report.reportText(), QStringLiteral("Operation cancelled by user."));
    EXPECT_EQ(report.progress(), QStringLiteral("..."));
    EXPECT_EQ(report.remainingTime(), QStringLiteral(" "));
    EXPECT_TRUE(QString::fromLatin1(readAll(ft->log->path())).contains(QStringLiteral("Operation cancelled by user.")));
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(PluginCheck, ProcessThatAnswersGetsTheCommand)
{
    ChannelOwner owner(QStringLiteral("0d3c6a3e-5f0e-4a44-9a55-0123456789ab"));
    ASSERT_TRUE(owner.startAndWait());
    list->cancelOrDeleteTasks(nullptr, QStringLiteral("CancelTask"));
    EXPECT_EQ(commandInFile(path), QStringLiteral("CancelTask"));
    // With a living process the list leaves the report alone. Pending is what the file holds; the
    // Running set in SetUp exists in memory only.
    EXPECT_EQ(CReport(ft->report->path()).status(), QStringLiteral("Pending"));
}

TEST_F(PluginCheck, OnlyAUuidNamesAChannel)
{
    // This channel really has an owner, so the refusal below comes from the form of the name and
    // not from a missing process.
    ChannelOwner owner(QStringLiteral("Tavrel.exe"));
    ASSERT_TRUE(owner.startAndWait());
    EXPECT_FALSE(pluginProcessAnswers(QStringLiteral("Tavrel.exe")));
    EXPECT_FALSE(pluginProcessAnswers(QString()));
    // Upper-case hexadecimal digits must be accepted as well as the lower-case ones used above.
    ChannelOwner plugin(QStringLiteral("0D3C6A3E-5F0E-4A44-9A55-0123456789AB"));
    ASSERT_TRUE(plugin.startAndWait());
    EXPECT_TRUE(pluginProcessAnswers(QStringLiteral("0D3C6A3E-5F0E-4A44-9A55-0123456789AB")));
}

} // namespace

} // namespace taskcommands_test_unit
