// Task restart from the task pane: which selections are asked about, which
// commands go into which task files, the refusals that write nothing at all,
// and the reboot offer for a Z4 unit that stopped answering, with the task
// list reloaded while the reboot wait runs.

#include "taskcheck_fixture.h"

#include "devices/comport.h"
#include "devices/devlink.h"
#include "unit_sim.h"

#include <QAction>

namespace taskrestart_test_unit {

namespace taskrestart_test
{

using taskcheck_test::StepSpec;
using tavrel::test::ScriptedPrompts;

// The prompts recorded in a test are compared whole with these texts, so even the space before the
// question mark matters.
const QString kAsk = QStringLiteral("Are you sure you want to restart selected task ?");
const QString kPlugin = QStringLiteral("Error: Cannot restart a plugin task.");
const QString kIssuerDifferent = QStringLiteral("Error: Cannot restart task. Issuer is different");
const QString kRebootQuestion = QStringLiteral(
    "Application has detected that the previous attempt to import the file has failed and the device does not seem "
    "to respond. Do you want the application tries to reboot the device ?");

// Left at the defaults. Each of the other builders changes one field of it, so a row that swaps
// one builder for another differs in that field alone.
StepSpec importStep()
{
    return StepSpec {};
}

StepSpec transferStep()
{
    StepSpec s;
    s.transfer = true;
    return s;
}

StepSpec pluginStep()
{
    StepSpec s;
    s.plugin = true;
    return s;
}

// A step with a folder of this kind is expected to get DeleteTask where a plain failed step gets
// RestartTask.
StepSpec dropinStep()
{
    StepSpec s;
    s.dropinFolder = QStringLiteral("/media/dropin");
    return s;
}

// One row of the table below. The rows are filled by position, so a field added or moved here
// shifts the meaning of the values in the rows that follow it.
struct RestartCase {
    const char *name;
    // The step at index i goes with entry i of stepStatuses, issuers and commands. Those lists may
    // be shorter than this one; the test then falls back to a default for the steps they do not
    // reach.
    QList<StepSpec> steps;
    // Rows use both "Done" and "Done " with a trailing space. Both have to count as finished, so
    // the space is not a slip to tidy away.
    QString jobStatus;
    // A step beyond the end of this list gets "Pending".
    QStringList stepStatuses;
    // -1: the job's row; else the step's row.
    int selected;
    // Steps whose issuer is another host ("OTHER") or the host in capitals ("UPPER").
    QStringList issuers;
    // Whether the confirmation question is expected. When false, answer is not used and a prompt
    // of any kind fails the test.
    bool asked;
    int answer; // 0 "&Yes", 1 "&No"
    // The error shown after the question, or empty for none. It may hold %HOST%, which the test
    // replaces, because the host name is read from the settings at run time.
    QString refusal;
    // The command each step's file holds afterwards; empty: untouched.
    QStringList commands;
};

// Table-driven part: a row builds a job, selects it or one of its steps, presses the button, and
// the test then compares the prompts and the command in each task file with the row.
class TaskRestart : public taskcheck_test::TaskCheckPane, public ::testing::WithParamInterface<RestartCase>
{
protected:
    void SetUp() override
    {
        TaskCheckPane::SetUp();
        useDatabaseFolders();
    }
};

// Status and issuer are set on the records in memory after the job is added, so a row can describe
// any mix of states without a schedule having to produce it. The files are then read back to see
// what the restart wrote.
TEST_P(TaskRestart, AsksWritesOrRefusesAsTheSelectionSays)
{
    const RestartCase &c = GetParam();
    CFullTask *job = addJob(c.steps);
    ASSERT_NE(job, nullptr);
    const QString host = globalSettings().hostName();
    job->status = c.jobStatus;
    const QList<CTask *> steps = jobSteps;
    // The command in each file before the click, so that "untouched" is checked against the real
    // earlier content and not against an assumed one.
    QStringList before;
    for (int i = 0; i < steps.size(); ++i) {
        CTask *step = steps[i];
        step->status = c.stepStatuses.value(i, QStringLiteral("Pending"));
        // Past the end of the list value() gives an empty string, which falls through to the local
        // host name. A row with no issuers therefore has steps that all belong to this host.
        const QString issuer = c.issuers.value(i);
        step->issuer = issuer == QLatin1String("OTHER") ? QStringLiteral("another-host")
            : issuer == QLatin1String("UPPER")         ? host.toUpper()
                                                       : host;
        before << commandInFile(step);
    }
    // On a host whose name has no lower-case letters, the capitals would equal the name itself and
    // the row would no longer describe a different issuer. The test stops here instead of failing
    // later with a misleading result.
    if (c.issuers.contains(QStringLiteral("UPPER"))) {
        ASSERT_NE(host, host.toUpper()) << "the host name has no letters to change";
    }
    window->taskManager->setSelectedFullTask(job);
    // A null task with a job set stands for the job's own row; otherwise the job and the step are
    // both set, as for a selected step.
    window->taskManager->setSelectedTask(c.selected < 0 ? nullptr : steps[c.selected]);

    ScriptedPrompts prompts;
    // Answers are used in the order they are queued, so the one for the question has to come
    // before the one that closes the error.
    if (c.asked)
        prompts.answer(c.answer);
    if (!c.refusal.isEmpty())
        prompts.answer(QMessageBox::Ok);
    clickRestart();

    QStringList expectedTexts;
    if (c.asked)
        expectedTexts << kAsk;
    QString refusal = c.refusal;
    refusal.replace(QStringLiteral("%HOST%"), host);
    if (!refusal.isEmpty())
        expectedTexts << refusal;
    // Comparing the whole list also catches an extra prompt and a wrong order, not just a missing
    // text.
    EXPECT_EQ(prompts.texts(), expectedTexts);
    if (c.asked) {
        EXPECT_EQ(prompts.messages[0].buttonTexts, (QStringList { "&Yes", "&No" }));
        EXPECT_EQ(prompts.messages[0].title, QStringLiteral("Tavrel"));
    }
    if (!refusal.isEmpty()) {
        // The refusal is the last prompt, whether or not a question came before it.
        EXPECT_EQ(prompts.messages.last().icon, QMessageBox::Critical);
    }
    // For example, commands { "", "RestartTask" } means that step 0 must still hold before[0]
    // while step 1 must hold RestartTask. An empty list makes every step compare with its earlier
    // content.
    for (int i = 0; i < steps.size(); ++i) {
        const QString expected = c.commands.value(i).isEmpty() ? before[i] : c.commands.value(i);
        EXPECT_EQ(commandInFile(steps[i]), expected) << "step " << i;
    }
}

const QString kRestart = QStringLiteral("RestartTask");
const QString kRestartTransfer = QStringLiteral("RestartTransferTask");

// With the job's row selected, a finished job restarts just its failed transfers, while a failed
// or cancelled one restarts every step. One plugin step or foreign issuer stops the whole job,
// even for the steps before it. A failed transfer selected by itself in a finished job gets
// RestartTransferTask, yet the same transfer reached through the job's row gets RestartTask. The
// row names become part of the test names, so they must be unique and hold letters and digits
// only.
INSTANTIATE_TEST_SUITE_P(Table, TaskRestart,
    ::testing::Values(
        RestartCase { "RunningJobAskedNothingWritten", { importStep(), transferStep() }, "Running", { "Running", "Pending" },
            -1, {}, true, 0, {}, {} },
        RestartCase { "PendingJobAskedNothingWritten", { importStep() }, "Pending", { "Pending" }, -1, {}, true, 0, {}, {} },
        RestartCase { "DoneWithWarningsRestartsOnlyTheFailedTransfer", { importStep(), transferStep() }, "Done ",
            { "Done ", "Failed" }, -1, {}, true, 0, {}, { "", "RestartTask" } },
        RestartCase { "DoneJobWithTransfersDoneWritesNothing", { importStep(), transferStep() }, "Done", { "Done", "Done" },
            -1, {}, true, 0, {}, {} },
        RestartCase { "CancelledJobRestartsEveryStep", { importStep(), transferStep() }, "Cancelled",
            { "Cancelled", "Pending" }, -1, {}, true, 0, {}, { "RestartTask", "RestartTask" } },
        RestartCase { "FailedJobWithAPluginStepWritesNothing", { importStep(), pluginStep(), importStep() }, "Failed",
            { "Failed", "Failed", "Failed" }, -1, {}, true, 0, "Error: Cannot restart a plugin task.", {} },
        RestartCase { "FailedJobOfAnotherIssuerWritesNothing", { importStep(), importStep() }, "Failed",
            { "Failed", "Failed" }, -1, { "", "OTHER" }, true, 0,
            "Error: Cannot execute operation. Task issuer (another-host) does not match with %HOST%", {} },
        RestartCase { "DoneJobTransferOfAnotherIssuerWritesNothing", { transferStep(), transferStep() }, "Done ",
            { "Failed", "Cancelled" }, -1, { "", "OTHER" }, true, 0, "Error: Cannot restart task. Issuer is different", {} },
        RestartCase { "AnsweringNoWritesNothing", { importStep() }, "Failed", { "Failed" }, -1, {}, true, 1, {}, {} },
        RestartCase { "DropInTaskIsDeletedInstead", { dropinStep() }, "Failed", { "Failed" }, -1, {}, true, 0, {},
            { "DeleteTask" } },
        RestartCase { "StepOfDoneJobNotAsked", { importStep(), transferStep() }, "Done", { "Failed", "Done" }, 0, {}, false,
            0, {}, {} },
        RestartCase { "DoneTransferOfDoneJobNotAsked", { importStep(), transferStep() }, "Done", { "Done", "Done " }, 1, {},
            false, 0, {}, {} },
        RestartCase { "FailedTransferOfDoneJobResumes", { importStep(), transferStep() }, "Done ", { "Done", "Failed" }, 1,
            {}, true, 0, {}, { "", "RestartTransferTask" } },
        RestartCase { "TransferOfFailedJobRestarts", { importStep(), transferStep() }, "Failed", { "Failed", "Pending" }, 1,
            {}, true, 0, {}, { "", "RestartTask" } },
        RestartCase { "RunningTransferAskedNothingWritten", { importStep(), transferStep() }, "Running",
            { "Running", "Running" }, 1, {}, true, 0, {}, {} },
        RestartCase { "StepOfCancelledJobRestarts", { importStep(), transferStep() }, "Cancelled",
            { "Cancelled", "Cancelled" }, 0, {}, true, 0, {}, { "RestartTask", "" } },
        RestartCase { "StepOfRunningJobAskedNothingWritten", { importStep() }, "Running", { "Running" }, 0, {}, true, 0, {},
            {} },
        RestartCase { "PluginStepRefused", { pluginStep() }, "Failed", { "Failed" }, 0, {}, true, 0,
            "Error: Cannot restart a plugin task.", {} },
        RestartCase { "IssuerDifferingInCaseRefused", { importStep() }, "Failed", { "Failed" }, 0, { "UPPER" }, true, 0,
            "Error: Cannot restart task. Issuer is different", {} },
        RestartCase { "TransferOfAnotherIssuerRefused", { importStep(), transferStep() }, "Done", { "Done", "Failed" }, 1,
            { "", "OTHER" }, true, 0, "Error: Cannot restart task. Issuer is different", {} }),
    [](const ::testing::TestParamInfo<RestartCase> &info) { return std::string(info.param.name); });

// The same set-up without a parameter, for tests whose steps do not fit the table.
class TaskRestartPlain : public taskcheck_test::TaskCheckPane
{
protected:
    void SetUp() override
    {
        TaskCheckPane::SetUp();
        useDatabaseFolders();
    }
};

// The job has failed and could be restarted, so the missing selection is the one thing that keeps
// the question away. No answer is queued, since no prompt may come.
TEST_F(TaskRestartPlain, NothingSelectedAsksNothing)
{
    addJob({ importStep() })->status = QStringLiteral("Failed");
    window->taskManager->setSelectedFullTask(nullptr);
    window->taskManager->setSelectedTask(nullptr);
    ScriptedPrompts prompts;
    clickRestart();
    EXPECT_TRUE(prompts.messages.isEmpty());
}

TEST_F(TaskRestartPlain, MenuActionRestartsLikeTheButton)
{
    CFullTask *job = addJob({ importStep() });
    job->status = QStringLiteral("Failed");
    job->taskAt(0)->issuer = globalSettings().hostName();
    window->taskManager->setSelectedFullTask(job);
    window->taskManager->setSelectedTask(nullptr);
    ScriptedPrompts prompts;
    prompts.answer(0);
    // Enabled by hand so that trigger() reaches the slot whatever state the window has left the
    // action in.
    window->action_Restart->setEnabled(true);
    window->action_Restart->trigger();
    EXPECT_EQ(prompts.texts(), QStringList { kAsk });
    EXPECT_EQ(commandInFile(job->taskAt(0)), kRestart);
}

// The command cannot be written (the name the rewrite goes through is
// taken by a folder, which stops root too): the user is told, and the file
// keeps what it held.
TEST_F(TaskRestartPlain, CommandThatCannotBeWrittenIsReported)
{
    CFullTask *job = addJob({ importStep() });
    ASSERT_NE(job, nullptr);
    job->status = QStringLiteral("Failed");
    CTask *step = job->taskAt(0);
    step->issuer = globalSettings().hostName();
    // The whole file is kept, not just its command, so that a half-done rewrite would show too.
    const QByteArray before = tavrel::test::readAll(step->taskFilePath);
    // Asserted because without the folder in the way the write would succeed and the test would
    // wait for an error that cannot come.
    ASSERT_TRUE(QDir().mkpath(CTask::tmpFilePath(step->taskFilePath)));
    window->taskManager->setSelectedFullTask(job);
    window->taskManager->setSelectedTask(nullptr);
    ScriptedPrompts prompts;
    // The first answer is "&Yes" to the question, the second closes the error that follows.
    prompts.answer(0);
    prompts.answer(QMessageBox::Ok);
    clickRestart();
    // A hard stop, because the checks below index the second prompt.
    ASSERT_EQ(prompts.messages.size(), 2);
    EXPECT_EQ(prompts.messages[1].icon, QMessageBox::Critical);
    EXPECT_TRUE(prompts.messages[1].text.startsWith(QStringLiteral("Error: Cannot write the task file")))
        << prompts.messages[1].text.toStdString();
    EXPECT_EQ(tavrel::test::readAll(step->taskFilePath), before);
}

TEST_F(TaskRestartPlain, SelectionNoLongerListedIsLeftAlone)
{
    CFullTask *job = addJob({ importStep() });
    job->status = QStringLiteral("Failed");
    // Copied out now, because the job must not be followed once the list has been cleared.
    const QString path = job->taskAt(0)->taskFilePath;
    const QString before = commandInFile(path);
    window->taskManager->setSelectedFullTask(job);
    window->taskManager->setSelectedTask(nullptr);
    // The list is rebuilt; the selection still points at the old entry.
    window->taskManager->clear();
    QString folder = globalSettings().tasksFolder();
    window->taskManager->loadTasks(folder);
    ScriptedPrompts prompts;
    // The restart has to notice that its selection is not in the list before it uses it. The
    // reloaded list holds a job for the same file, but that job was not selected and its file must
    // stay as it is.
    clickRestart();
    EXPECT_TRUE(prompts.messages.isEmpty());
    EXPECT_EQ(commandInFile(path), before);
}

// The real TavrelSchedule takes the command: the failed job is put back
// into its queue and its log tells so.
TEST_F(TaskRestartPlain, TavrelScheduleRestartsTheJob)
{
    CFullTask *job = addJob({ importStep() }, QStringLiteral("Again"));
    ASSERT_NE(job, nullptr);
    reportStatus(job, QStringLiteral("Failed"));
    job->taskAt(0)->issuer = globalSettings().hostName();
    // Both paths are copied so that the wait below can read the files without going through the
    // job or its step.
    const QString path = job->taskAt(0)->taskFilePath;
    const QString log = job->log->path();
    taskcheck_test::ScheduleRun schedule(m_profile->path());
    ASSERT_TRUE(schedule.start());

    window->taskManager->setSelectedFullTask(job);
    window->taskManager->setSelectedTask(nullptr);
    ScriptedPrompts prompts;
    prompts.answer(0);
    clickRestart();
    EXPECT_EQ(prompts.texts(), QStringList { kAsk });
    EXPECT_EQ(commandInFile(path), kRestart);
    // Two things must hold together: "Idle" shows that the command was taken out of the file, and
    // the log line shows that it led to a restart and was not just cleared. On failure both are
    // printed, to tell which one was missing.
    EXPECT_TRUE(schedule.waitFor(
        [&] {
            return commandInFile(path) == QLatin1String("Idle")
                && tavrel::test::readAll(log).contains("Restarting... File Again (/media/in/x.mov)");
        },
        120000))
        << commandInFile(path).toStdString() << " / " << tavrel::test::readAll(log).toStdString();
}

// A failed import of a clip read from a Z4 unit, with a unit simulator at
// its address.
class TaskRestartReboot : public taskcheck_test::TaskCheckPane
{
protected:
    // The simulator has to be running before the link is opened, because the link is made to the
    // port the simulator reports.
    void SetUp() override
    {
        TaskCheckPane::SetUp();
        useDatabaseFolders(QStringLiteral("Z4_HD"));
        initPorts();
        sim = std::make_unique<tavrel::sim::UnitSim>();
        sim->state() = tavrel::sim::UnitState::forKind(tavrel::sim::UnitKind::Z4);
        ASSERT_TRUE(sim->startUdp());
        ASSERT_NE(openLinkByAddress(QStringLiteral("127.0.0.1"), sim->port()), nullptr);
        // A small tick, so that a test which lets the real wait run does not take long.
        cw()->rebootWaitTickMs = 20;
    }

    // The links and ports are closed while the simulator still exists, then the simulator goes,
    // and the base class comes last, the reverse of the set-up.
    void TearDown() override
    {
        closeAllLinks();
        closeAllPorts();
        sim.reset();
        TaskCheckPane::TearDown();
    }

    // Builds a job of two steps, the first read from the unit and the second a plain one, and
    // selects the job's row. The status goes to the job and to both steps, so despite the name it
    // can also make a cancelled job. Returns null when the job could not be added, which callers
    // have to check.
    CFullTask *failedZ4Job(bool z4qDevice, const QString &status = QStringLiteral("Failed"))
    {
        StepSpec z4;
        z4.z4Address = QStringLiteral("127.0.0.1");
        z4.z4qDevice = z4qDevice;
        CFullTask *job = addJob({ z4, importStep() });
        if (!job)
            return nullptr;
        job->status = status;
        for (int i = 0; i < job->taskCount(); ++i) {
            job->taskAt(i)->status = status;
            // The local host as issuer keeps the issuer refusal out of these tests.
            job->taskAt(i)->issuer = globalSettings().hostName();
        }
        window->taskManager->setSelectedFullTask(job);
        window->taskManager->setSelectedTask(nullptr);
        return job;
    }

    std::unique_ptr<tavrel::sim::UnitSim> sim;
};

// A row differs from its neighbours in as little as possible, so that a failing row points at the
// condition that decides the offer.
struct RebootCase {
    const char *name;
    QString status;
    // Passed to the Z4 step. With the same silent unit, true leads to the offer and false does
    // not.
    bool z4qDevice;
    // Replies the unit gives before it falls silent; -1: it never does.
    int answeredBeforeSilence;
    // Whether the reboot question must follow the restart question. The task files are expected to
    // get the command either way.
    bool offered;
};

class TaskRestartRebootOffer : public TaskRestartReboot, public ::testing::WithParamInterface<RebootCase>
{
};

TEST_P(TaskRestartRebootOffer, OfferedOnlyForAFailedImportFromASilentZ4Unit)
{
    const RebootCase &c = GetParam();
    CFullTask *job = failedZ4Job(c.z4qDevice, c.status);
    ASSERT_NE(job, nullptr);
    // The fault is set first and then put off by a number of replies. With 1 the unit answers once
    // and is silent after that, and the reboot is still offered, so a single answer does not count
    // as a unit that responds. With 0 it is silent from the start.
    if (c.answeredBeforeSilence >= 0) {
        sim->setFault(tavrel::sim::UnitFault::Silence);
        sim->delayFault(c.answeredBeforeSilence);
    }
    // Opening the link in SetUp may already have sent something to the unit. Clearing it leaves
    // what the restart itself sends, which the cancelled row needs to be nothing.
    sim->clearReceived();
    ScriptedPrompts prompts;
    prompts.answer(0);
    if (c.offered)
        prompts.answer(1); // "&No": no reboot, the restart goes on
    clickRestart();
    QStringList expected { kAsk };
    if (c.offered)
        expected << kRebootQuestion;
    EXPECT_EQ(prompts.texts(), expected);
    if (c.offered) {
        EXPECT_EQ(prompts.messages[1].buttonTexts, (QStringList { "&Yes", "&No" }));
        EXPECT_EQ(prompts.messages[1].icon, QMessageBox::Warning);
    }
    // A cancelled job is restarted without asking the unit anything.
    if (c.status == QLatin1String("Cancelled")) {
        EXPECT_TRUE(sim->received().empty());
    }
    // No row reboots: the offer is either not made or answered "&No". Turning it down does not
    // cancel the restart, so both files must hold the command in every row.
    EXPECT_EQ(cw()->rebootWaits, 0);
    EXPECT_EQ(sim->rebootCount(), 0);
    EXPECT_EQ(commandInFile(job->taskAt(0)), kRestart);
    EXPECT_EQ(commandInFile(job->taskAt(1)), kRestart);
}

// The last two rows each change one thing in "SilentOffered", the flag or the status, and either
// change is enough to drop the offer.
INSTANTIATE_TEST_SUITE_P(Table, TaskRestartRebootOffer,
    ::testing::Values(RebootCase { "AnswersTwiceNoOffer", "Failed", true, -1, false },
        RebootCase { "AnswersOnceThenSilentOffered", "Failed", true, 1, true },
        RebootCase { "SilentOffered", "Failed", true, 0, true },
        RebootCase { "SilentWithoutZ4qFlagNoOffer", "Failed", false, 0, false },
        RebootCase { "CancelledJobNoCheck", "Cancelled", true, 0, false }),
    [](const ::testing::TestParamInfo<RebootCase> &info) { return std::string(info.param.name); });

TEST_F(TaskRestartReboot, RebootWaitsWithTimersStoppedUntilTheUnitIsBack)
{
    CFullTask *job = failedZ4Job(true);
    ASSERT_NE(job, nullptr);
    sim->setFault(tavrel::sim::UnitFault::Silence);
    // Lets the wait itself run, so the test covers how it ends as well as that it was started.
    cw()->runRealWait = true;
    // The unit comes back once it has been told to reboot.
    cw()->duringRebootWait = [this](DlgKorvelProgressWait *dialog) {
        EXPECT_TRUE(dialog->rebootMode);
        EXPECT_GE(sim->rebootCount(), 1);
        sim->setFault(tavrel::sim::UnitFault::None);
    };
    ScriptedPrompts prompts;
    // "&Yes" twice: to the restart and to the reboot.
    prompts.answer(0);
    prompts.answer(0);
    clickRestart();
    EXPECT_EQ(prompts.texts(), (QStringList { kAsk, kRebootQuestion }));
    EXPECT_EQ(cw()->rebootWaits, 1);
    EXPECT_EQ(cw()->waitAddresses, QStringList { QStringLiteral("127.0.0.1") });
    // The timers are stopped for the length of the wait and must be running again once the restart
    // returns; a timer left stopped would go unnoticed without the second check.
    EXPECT_TRUE(cw()->timersStoppedInWait);
    EXPECT_TRUE(cw()->allTimersRunning());
    EXPECT_EQ(commandInFile(job->taskAt(0)), kRestart);
    EXPECT_EQ(commandInFile(job->taskAt(1)), kRestart);
}

// The two outcomes of a reload during the wait: the job is listed again as a new record, or its
// files are gone and so is the job.
struct ReloadCase {
    const char *name;
    bool jobRemoved;
};

class TaskRestartReload : public TaskRestartReboot, public ::testing::WithParamInterface<ReloadCase>
{
};

TEST_P(TaskRestartReload, JobIsLookedUpAgainAfterTheRebootWait)
{
    CFullTask *job = failedZ4Job(true);
    ASSERT_NE(job, nullptr);
    // Identifier and uuid are what remains to find the job by, since the pointer is of no use
    // after the reload. They and the file paths are copied before the click for that reason.
    const QString identifier = job->identifier;
    const QString uuid = job->uuid;
    const QStringList paths { jobSteps[0]->taskFilePath, jobSteps[1]->taskFilePath };
    const QString before = commandInFile(paths[1]);
    sim->setFault(tavrel::sim::UnitFault::Silence);
    const bool removed = GetParam().jobRemoved;
    // The list is rebuilt from the folder while the wait runs: every record
    // the walk held is gone.
    cw()->duringRebootWait = [this, removed, paths](DlgKorvelProgressWait *) {
        if (removed)
            for (const QString &p : paths)
                QFile::remove(p);
        window->taskManager->clear();
        QString folder = globalSettings().tasksFolder();
        window->taskManager->loadTasks(folder);
        for (int i = 0; i < window->taskManager->fullTaskCount(); ++i) {
            CFullTask *ft = window->taskManager->fullTaskAt(i);
            // The reloaded records get the state the first ones were given by hand, so that the
            // restart finds a failed job of this host when it goes on after the wait.
            ft->status = QStringLiteral("Failed");
            for (CTask *t : ft->tasks)
                t->issuer = globalSettings().hostName();
        }
    };
    ScriptedPrompts prompts;
    prompts.answer(0);
    prompts.answer(0);
    clickRestart();
    // The same two prompts in both rows: a job that disappeared during the wait is dropped without
    // an error message.
    EXPECT_EQ(prompts.texts(), (QStringList { kAsk, kRebootQuestion }));
    EXPECT_EQ(cw()->rebootWaits, 1);
    if (removed) {
        EXPECT_EQ(window->taskManager->findFullTask(identifier, uuid), nullptr);
        EXPECT_EQ(window->taskManager->fullTaskCount(), 0);
    } else {
        // Looked up afresh, as the restart itself must do; the pointer from before the click is
        // not used again.
        CFullTask *again = window->taskManager->findFullTask(identifier, uuid);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(commandInFile(paths[0]), kRestart);
        EXPECT_EQ(commandInFile(paths[1]), kRestart);
        // Shows that the file did not hold the command to begin with, in which case the check
        // above would prove nothing.
        EXPECT_NE(commandInFile(paths[1]), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TaskRestartReload,
    ::testing::Values(ReloadCase { "JobStillListed", false }, ReloadCase { "JobGone", true }),
    [](const ::testing::TestParamInfo<ReloadCase> &info) { return std::string(info.param.name); });

} // namespace taskrestart_test

} // namespace taskrestart_test_unit
