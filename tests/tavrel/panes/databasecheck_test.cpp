// The check of a database's type file before it is opened (refused type,
// upgrade question, the tasks on the database cancelled or removed before an
// upgrade) and the database tab's label.

#include "taskcheck_fixture.h"

#include <QTabWidget>

namespace databasecheck_test_unit {

namespace databasecheck_test
{

using taskcheck_test::StepSpec;
using tavrel::test::ScriptedPrompts;

// %1 takes the DEVICE_DB_TYPE text exactly as the type file spells it, so Z4_HD stays "Z4_HD" here
// although the tab label shows that type as "Z4 JPEG 2000". The tests compare whole texts, so a
// change of wording in the program has to be made here too.
const QString kUpgradeQuestion = QStringLiteral(
    "%1 database needs to be updated. Updated database is not backward compatible with version 5.0.0 or lower. "
    "Continue ?");
const QString kTaskQuestion = QStringLiteral(
    "Upgrading database will delete(cancel) pending(running) tasks relative to %1 database. Continue ?");
// Besides being an expected text, this constant tells the table test which icon to expect, by
// comparison with the row's first text.
const QString kZ4Jpeg2000 = QStringLiteral(
    "Previous database Z4 JPEG 2000 is not supported anymore by Tavrel version 5.2.11. Please try to update your "
    "database using Tavrel version 4.4.44");

// The folder must exist already. Truncating lets a test replace an earlier type file, and the file
// is closed on return, so the check reads the finished text. A failed ASSERT here leaves only this
// helper; the calling test goes on.
void writeTypeFile(const QString &folder, const QByteArray &body)
{
    QFile f(folder + QStringLiteral("/DB_type.xml"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n" + body);
}

struct TypeCase {
    const char *name;
    // The type file's text; empty: no file.
    QByteArray typeFile;
    // Answers to the questions shown, in order (index of the button).
    QList<int> answers;
    // The expected messages in order; an empty list means that no message may appear at all.
    QStringList texts;
    bool result;
    // The value expected in the out parameter, separate from the result: a current database gives
    // true with no upgrade, an old one accepted by the user gives true with an upgrade.
    bool upgrade;
};

class DatabaseCheckType : public taskcheck_test::TaskCheckPane, public ::testing::WithParamInterface<TypeCase>
{
};

TEST_P(DatabaseCheckType, AnswersFromTheTypeFile)
{
    const TypeCase &c = GetParam();
    if (!c.typeFile.isEmpty())
        writeTypeFile(db, c.typeFile);
    ScriptedPrompts prompts;
    // The answers are queued beforehand because the messages come up inside checkDatabase, before
    // it returns.
    for (int a : c.answers)
        prompts.answer(a);
    // Starting from the opposite value proves that checkDatabase sets the flag on every path. For
    // NoTypeFilePasses it goes in as true and has to come back false.
    bool upgrade = !c.upgrade;
    EXPECT_EQ(window->checkDatabase(db, &upgrade), c.result);
    EXPECT_EQ(upgrade, c.upgrade);
    EXPECT_EQ(prompts.texts(), c.texts);
    for (const auto &m : prompts.messages) {
        EXPECT_EQ(m.title, QStringLiteral("Tavrel"));
    }
    if (!prompts.messages.isEmpty() && c.texts.first() == kZ4Jpeg2000) {
        EXPECT_EQ(prompts.messages[0].icon, QMessageBox::Critical);
    }
    if (!prompts.messages.isEmpty() && c.texts.first() != kZ4Jpeg2000) {
        EXPECT_EQ(prompts.messages[0].icon, QMessageBox::Information);
        // This order gives the answers their meaning: 0 presses Ok and 1 presses Cancel.
        EXPECT_EQ(prompts.messages[0].buttonTexts, (QStringList { "&Ok", "&Cancel" }));
    }
    EXPECT_TRUE(cw()->allTimersRunning());
    // The check itself leaves the type file as it was.
    if (!c.typeFile.isEmpty()) {
        // Only the end is compared, since writeTypeFile puts the XML declaration before the body.
        // After an accepted upgrade the file must therefore still hold the old version.
        EXPECT_TRUE(tavrel::test::readAll(db + QStringLiteral("/DB_type.xml")).endsWith(c.typeFile));
    }
}

// Version 4 passes without a question, while 3, 2 and a missing version bring one. The Z4_JPEG2000
// row carries version 4 on purpose: its version alone would let it pass, so the refusal has to
// come from the type. A file cut off in the middle of an element is treated like no file, with
// neither question nor upgrade.
INSTANTIATE_TEST_SUITE_P(Table, DatabaseCheckType,
    ::testing::Values(
        TypeCase { "CurrentVersionOpensWithoutQuestion",
            "<DB_TYPE><DEVICE_DB_TYPE>Korvel</DEVICE_DB_TYPE><DB_VERSION>4</DB_VERSION></DB_TYPE>", {}, {}, true, false },
        TypeCase { "OlderVersionUpgradedOnOk",
            "<DB_TYPE><DEVICE_DB_TYPE>Z4_HD</DEVICE_DB_TYPE><DB_VERSION>3</DB_VERSION></DB_TYPE>", { 0 },
            { kUpgradeQuestion.arg("Z4_HD") }, true, true },
        TypeCase { "MissingVersionReadsAsOne", "<DB_TYPE><DEVICE_DB_TYPE>QRT</DEVICE_DB_TYPE></DB_TYPE>", { 0 },
            { kUpgradeQuestion.arg("QRT") }, true, true },
        TypeCase { "CancelRefusesTheDatabase",
            "<DB_TYPE><DEVICE_DB_TYPE>Korvel</DEVICE_DB_TYPE><DB_VERSION>2</DB_VERSION></DB_TYPE>", { 1 },
            { kUpgradeQuestion.arg("Korvel") }, false, false },
        TypeCase { "Z4Jpeg2000RefusedWhateverItsVersion",
            "<DB_TYPE><DEVICE_DB_TYPE>Z4_JPEG2000</DEVICE_DB_TYPE><DB_VERSION>4</DB_VERSION></DB_TYPE>",
            { QMessageBox::Ok }, { kZ4Jpeg2000 }, false, false },
        TypeCase { "NoTypeFilePasses", {}, {}, {}, true, false },
        TypeCase { "UnreadableTypeFilePasses", "<DB_TYPE><DEVICE_DB_TYPE>Korvel", {}, {}, true, false }),
    [](const ::testing::TestParamInfo<TypeCase> &info) { return std::string(info.param.name); });

// The configured database at version 3, with jobs in its task list.
class DatabaseCheckTasks : public taskcheck_test::TaskCheckPane
{
protected:
    void SetUp() override
    {
        TaskCheckPane::SetUp();
        useDatabaseFolders();
        writeTypeFile(db, "<DB_TYPE><DEVICE_DB_TYPE>Korvel</DEVICE_DB_TYPE><DB_VERSION>3</DB_VERSION></DB_TYPE>");
        // A short wait, because in most of these tests nothing carries out the commands and the
        // clean-up would have to run to its end. The test with the real TavrelSchedule sets longer
        // times.
        cw()->upgradeCleanupMs = 400;
        cw()->upgradeCleanupPauseMs = 50;
    }

    // Sets the statuses directly on the job and step objects after addJob has made them. Returns
    // null if addJob fails, so callers assert on the result before using jobSteps.
    CFullTask *jobWith(const QList<StepSpec> &steps, const QString &status, const QStringList &stepStatuses)
    {
        CFullTask *job = addJob(steps);
        if (!job)
            return nullptr;
        job->status = status;
        // A step without an entry of its own takes the job's status: an empty list gives every
        // step that status, while { "Done", "Pending" } leaves a finished first step and a pending
        // second one.
        for (int i = 0; i < jobSteps.size(); ++i)
            jobSteps[i]->status = stepStatuses.value(i, status);
        return job;
    }
};

// The job's own status says Done, so only a look at the single steps can find the pending
// transfer. Answering No must refuse the database and leave the transfer's command as it was.
TEST_F(DatabaseCheckTasks, PendingTransferOfADoneJobBringsTheSecondQuestion)
{
    StepSpec transfer;
    transfer.transfer = true;
    CFullTask *job = jobWith({ StepSpec {}, transfer }, QStringLiteral("Done"), { "Done", "Pending" });
    ASSERT_NE(job, nullptr);
    CTask *transferStep = jobSteps[1];
    const QString before = commandInFile(transferStep);
    ScriptedPrompts prompts;
    prompts.answer(0);
    prompts.answer(1); // "&No"
    bool upgrade = true;
    EXPECT_FALSE(window->checkDatabase(db, &upgrade));
    EXPECT_FALSE(upgrade);
    EXPECT_EQ(prompts.texts(), (QStringList { kUpgradeQuestion.arg("Korvel"), kTaskQuestion.arg("Korvel") }));
    EXPECT_EQ(prompts.messages[1].buttonTexts, (QStringList { "&Yes", "&No" }));
    EXPECT_EQ(commandInFile(transferStep), before);
    EXPECT_TRUE(cw()->allTimersRunning());
}

// "Done " with a trailing space has to count as finished just like "Failed". Only one answer is
// queued, as the task question must not appear.
TEST_F(DatabaseCheckTasks, FinishedJobsDoNotStopTheUpgrade)
{
    ASSERT_NE(jobWith({ StepSpec {} }, QStringLiteral("Failed"), {}), nullptr);
    StepSpec transfer;
    transfer.transfer = true;
    ASSERT_NE(jobWith({ StepSpec {}, transfer }, QStringLiteral("Done "), { "Done ", "Failed" }), nullptr);
    ScriptedPrompts prompts;
    prompts.answer(0);
    bool upgrade = false;
    EXPECT_TRUE(window->checkDatabase(db, &upgrade));
    EXPECT_TRUE(upgrade);
    EXPECT_EQ(prompts.texts(), QStringList { kUpgradeQuestion.arg("Korvel") });
}

// The pending job belongs to the configured database and would bring the task question there.
// Checking a different folder must ask about the upgrade alone and leave the job listed with its
// command unchanged.
TEST_F(DatabaseCheckTasks, AnotherFolderNeverTouchesTheTaskList)
{
    CFullTask *job = jobWith({ StepSpec {} }, QStringLiteral("Pending"), {});
    ASSERT_NE(job, nullptr);
    const QString before = commandInFile(job->taskAt(0));
    const QString other = QFileInfo(m_dir.filePath(QStringLiteral("other"))).absoluteFilePath();
    ASSERT_TRUE(QDir().mkpath(other));
    writeTypeFile(other, "<DB_TYPE><DEVICE_DB_TYPE>Z4_UNCOMPRESSED</DEVICE_DB_TYPE><DB_VERSION>3</DB_VERSION></DB_TYPE>");
    ScriptedPrompts prompts;
    prompts.answer(0);
    bool upgrade = false;
    EXPECT_TRUE(window->checkDatabase(other, &upgrade));
    EXPECT_TRUE(upgrade);
    EXPECT_EQ(prompts.texts(), QStringList { kUpgradeQuestion.arg("Z4_UNCOMPRESSED") });
    EXPECT_EQ(commandInFile(job->taskAt(0)), before);
    EXPECT_EQ(window->taskManager->fullTaskCount(), 1);
}

// The real TavrelSchedule carries the commands out: a transfer waiting for
// its time is cancelled, then removed; a cancelled job is removed at once.
TEST_F(DatabaseCheckTasks, TavrelScheduleTakesTheTasksOffTheDatabase)
{
    // TavrelSchedule opens the database as it was before the upgrade was
    // due.
    ASSERT_TRUE(window->dbManager->writeDbTypeXml(db + QStringLiteral("/DB_type.xml"), QStringLiteral("Korvel"), 4));
    StepSpec later;
    later.transfer = true;
    // Two days ahead, so the transfer cannot come due during the test and is still waiting when
    // the clean-up reaches it.
    later.schedule = QDateTime::currentDateTime().addDays(2);
    CFullTask *waiting = addJob({ later }, QStringLiteral("Waiting"));
    ASSERT_NE(waiting, nullptr);
    CFullTask *cancelled = addJob({ StepSpec {} }, QStringLiteral("Stopped"));
    ASSERT_NE(cancelled, nullptr);
    reportStatus(cancelled, QStringLiteral("Cancelled"));
    ASSERT_EQ(taskFiles().size(), 2);
    window->taskManager->startStatusJob();

    taskcheck_test::ScheduleRun schedule(m_profile->path());
    ASSERT_TRUE(schedule.start());
    // Goes back to version 3 only after the schedule has started on version 4; without this step
    // checkDatabase would find a current database and ask nothing.
    writeTypeFile(db, "<DB_TYPE><DEVICE_DB_TYPE>Korvel</DEVICE_DB_TYPE><DB_VERSION>3</DB_VERSION></DB_TYPE>");
    // Replaces the 400 ms from SetUp, since the commands now have to be carried out by a running
    // TavrelSchedule.
    cw()->upgradeCleanupMs = 120000;
    cw()->upgradeCleanupPauseMs = 200;
    ScriptedPrompts prompts;
    prompts.answer(0);
    prompts.answer(0);
    bool upgrade = false;
    EXPECT_TRUE(window->checkDatabase(db, &upgrade));
    EXPECT_TRUE(upgrade);
    EXPECT_EQ(prompts.texts(), (QStringList { kUpgradeQuestion.arg("Korvel"), kTaskQuestion.arg("Korvel") }));
    EXPECT_TRUE(schedule.isRunning());
    // Both jobs must be gone from the list in memory and, on the next line, from the task files on
    // disk.
    EXPECT_EQ(window->taskManager->fullTaskCount(), 0);
    EXPECT_EQ(taskFiles(), QStringList());
    window->taskManager->waitStatusJob();
}

struct LeftoverCase {
    const char *name;
    QString status;
    QString command; // written by the clean-up
    // Serves as the expected result and the expected flag, and decides whether a closing error
    // message is due.
    bool upgraded;
};

// Inherits the version 3 type file and the short wait, so every row starts with the upgrade
// question.
class DatabaseCheckLeftover : public DatabaseCheckTasks, public ::testing::WithParamInterface<LeftoverCase>
{
};

// Nobody carries the commands out: the wait runs out with the job still
// listed. A running one may still write into the database.
TEST_P(DatabaseCheckLeftover, TaskLeftAfterTheWait)
{
    const LeftoverCase &c = GetParam();
    CFullTask *job = jobWith({ StepSpec {} }, c.status, {});
    ASSERT_NE(job, nullptr);
    // Kept before the check so that the command can be read from the file afterwards without going
    // through the job.
    const QString path = job->taskAt(0)->taskFilePath;
    ScriptedPrompts prompts;
    prompts.answer(0);
    prompts.answer(0);
    // A refusal shows a third message, the error naming the task, which needs an answer of its
    // own.
    if (!c.upgraded)
        prompts.answer(QMessageBox::Ok);
    bool upgrade = !c.upgraded;
    EXPECT_EQ(window->checkDatabase(db, &upgrade), c.upgraded);
    EXPECT_EQ(upgrade, c.upgraded);
    QStringList expected { kUpgradeQuestion.arg("Korvel"), kTaskQuestion.arg("Korvel") };
    if (!c.upgraded)
        expected << QStringLiteral("Error: Cannot upgrade database. Task %1 is still running.")
                        .arg(CTaskManager::fullTaskTitle(job));
    EXPECT_EQ(prompts.texts(), expected);
    if (!c.upgraded) {
        EXPECT_EQ(prompts.messages.last().icon, QMessageBox::Critical);
    }
    EXPECT_EQ(commandInFile(path), c.command);
    // Null means that no override cursor is left set, whether the upgrade went ahead or was
    // refused.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(cw()->allTimersRunning());
}

// Running and pending jobs are both told to cancel, an already cancelled one to delete. Of the
// three, only the running job blocks the upgrade once the wait is over.
INSTANTIATE_TEST_SUITE_P(Table, DatabaseCheckLeftover,
    ::testing::Values(LeftoverCase { "RunningRefusesTheUpgrade", "Running", "CancelTask", false },
        LeftoverCase { "PendingDoesNotStopIt", "Pending", "CancelTask", true },
        LeftoverCase { "CancelledDoesNotStopIt", "Cancelled", "DeleteTask", true }),
    [](const ::testing::TestParamInfo<LeftoverCase> &info) { return std::string(info.param.name); });

struct LabelCase {
    const char *type;
    const char *label;
};

class DatabaseTypeLabel : public taskcheck_test::TaskCheckPane, public ::testing::WithParamInterface<LabelCase>
{
};

TEST_P(DatabaseTypeLabel, TabNamesTheType)
{
    // A text that no row expects, so the test fails if showDatabaseType leaves the tab untouched.
    window->tabWidget->setTabText(1, QStringLiteral("stale"));
    window->dbManager->setDbType(QString::fromLatin1(GetParam().type));
    window->showDatabaseType();
    EXPECT_EQ(window->tabWidget->tabText(1), QString::fromLatin1(GetParam().label));
}

// The lower-case "qrt" gets the Korvel label, unlike "QRT": the match is case-sensitive and an
// unknown type falls back to Korvel.
INSTANTIATE_TEST_SUITE_P(Table, DatabaseTypeLabel,
    ::testing::Values(LabelCase { "DCP/PLX", "Clip database [DCINEMA]" },
        LabelCase { "Vestaline", "Clip database [Vestaline]" },
        LabelCase { "Z4_UNCOMPRESSED", "Clip database [Z4 UNCOMPRESSED]" },
        LabelCase { "Z4_HD", "Clip database [Z4 JPEG 2000]" }, LabelCase { "QRT", "Clip database [QRT JPEG 2000]" },
        LabelCase { "Korvel", "Clip database [Korvel]" }, LabelCase { "qrt", "Clip database [Korvel]" },
        LabelCase { "", "Clip database [Korvel]" }),
    [](const ::testing::TestParamInfo<LabelCase> &info) {
        // GoogleTest accepts only letters, digits and underscores in these names and requires them
        // to be unique. "DCP/PLX" at index 0 becomes "DCP_PLX_0"; the index keeps names apart that
        // would otherwise coincide.
        std::string name;
        for (const char *p = info.param.type; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return (name.empty() ? std::string("Empty") : name) + "_" + std::to_string(info.index);
    });

} // namespace databasecheck_test

} // namespace databasecheck_test_unit
