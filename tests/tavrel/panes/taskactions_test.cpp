// The task actions: priorities of pending tasks, the three removals of
// finished tasks, Remove and Cancel of the selection, opening a task's log,
// and starting TavrelSchedule only when it does not answer. The commands
// are carried out by the real TavrelSchedule.

#include "taskpane_fixture.h"

#include "tavrelschedule/endtoend/harness.h"
#include "tasks/taskcommands.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QTest>
#include <QThread>

#include <sys/stat.h>

namespace taskactions_test_unit {

namespace taskactions_test {

using taskpane_test::TaskPaneTest;
using taskpane_test::TpStep;
using taskpane_test::TpTasks;
using taskpane_test::TpWindow;

ino_t taInode(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

bool taWaitFor(const std::function<bool()> &done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(50);
    }
    return true;
}

// A stand-in for TavrelSchedule that notes each start in a file.
QString taStartRecorder(const QString &folder, const QString &marker)
{
    const QString path = folder + QStringLiteral("/schedule-standin");
    tavrel::test::writeAll(path, QStringLiteral("#!/bin/sh\necho started >> '%1'\n").arg(marker).toUtf8());
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

int taLines(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? int(f.readAll().count('\n')) : 0;
}

void taSetSchedulePath(const QString &path)
{
    globalSettings().setValue(QStringLiteral("/settings/TavrelSchedule"), path);
    globalSettings().load(false, false);
}

// ------------------------------------------------------------ priorities

TEST_F(TaskPaneTest, PriorityChangesOnlyPendingTasks)
{
    struct Case {
        const char *what;
        QString jobStatus;
        bool selectStep;     // the transfer step's row, else the job's
        const char *expect[2]; // import step, transfer step
    } cases[] = {
        { "pending job", QString(), false, { "High", "High" } },
        { "running job", QStringLiteral("Running"), false, { "Normal", "High" } },
        { "pending step", QString(), true, { "Normal", "High" } },
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ++n;
        const QString id = QStringLiteral("2026121701000%1").arg(n, 4, 10, QLatin1Char('0'));
        const QString uuid = QStringLiteral("0d3c6a3e-5f0e-4a44-9a55-%1").arg(n, 12, 10, QLatin1Char('0'));
        // The transfer step already has the priority asked for: its file
        // is left alone.
        const TpStep imp { .id = id, .uuid = uuid, .type = QStringLiteral("Import_and_transfer"),
            .jobStatus = c.jobStatus };
        TpStep tr { .id = id, .uuid = uuid, .type = QStringLiteral("Transfer"), .priority = QStringLiteral("High") };
        if (c.selectStep) {
            tr.priority = QStringLiteral("Low");
        }
        const QString impPath = write(imp, QStringLiteral("imp%1.xml").arg(n));
        const QString trPath = add(tr, QStringLiteral("tr%1.xml").arg(n));
        ASSERT_NE(step(trPath), nullptr);
        const ino_t trInode = taInode(trPath);
        if (c.selectStep)
            window->lvTask->setCurrentItem(step(trPath)->treeItem);
        else
            window->lvTask->setCurrentItem(job(impPath)->treeItem);
        window->action_priority_high->trigger();
        EXPECT_EQ(TpTasks::element(impPath, "TASK_PRIORITY"), QLatin1String(c.expect[0]));
        EXPECT_EQ(TpTasks::element(trPath, "TASK_PRIORITY"), QLatin1String(c.expect[1]));
        EXPECT_EQ(step(impPath)->priority, QLatin1String(c.expect[0]));
        EXPECT_EQ(step(trPath)->treeItem->text(2), QLatin1String(c.expect[1]));
        if (!c.selectStep) {
            EXPECT_EQ(taInode(trPath), trInode);
        }
    }
    // Nothing selected: nothing happens.
    window->lvTask->clearSelection();
    window->action_priority_low->trigger();
    for (int i = 0; i < window->taskManager->fullTaskCount(); ++i)
        for (CTask *t : window->taskManager->fullTaskAt(i)->tasks)
            EXPECT_NE(TpTasks::element(t->taskFilePath, "TASK_PRIORITY"), QStringLiteral("Low"));
}

// ------------------------------------------------------------ task logs

TEST_F(TaskPaneTest, LogOpensOnlyInsideTheLogsFolder)
{
    const TpStep s { .jobStatus = QStringLiteral("Failed") };
    const QString path = add(s, QStringLiteral("job.xml"));
    ASSERT_NE(job(path), nullptr);
    window->lvTask->setCurrentItem(job(path)->treeItem);
    const QString outside = m_profile->path() + QStringLiteral("/outside.txt");
    ASSERT_TRUE(tavrel::test::writeAll(outside, "secret\n"));

    enum class Log { Plain, Missing, LinkOut, PathOut };
    const struct Case {
        const char *what;
        Log log;
        bool opens;
    } cases[] = {
        { "log file in _Logs", Log::Plain, true },
        { "no log file", Log::Missing, false },
        { "link leading out of _Logs", Log::LinkOut, false },
        { "log path outside _Logs", Log::PathOut, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(jobLog(s));
        CFullTask *ft = job(path);
        delete ft->log;
        ft->log = new CReport(c.log == Log::PathOut ? outside : jobLog(s), false);
        if (c.log == Log::Plain) {
            ASSERT_TRUE(tavrel::test::writeAll(jobLog(s), "log line\n"));
        }
        if (c.log == Log::LinkOut) {
            ASSERT_TRUE(QFile::link(outside, jobLog(s)));
        }
        window->opened.clear();
        tavrel::test::ScriptedPrompts prompts;
        if (!c.opens)
            prompts.answer(QMessageBox::Ok);
        window->pbShowLogfile->click();
        if (c.opens) {
            ASSERT_EQ(window->opened.size(), 1u);
            EXPECT_EQ(window->opened[0], QUrl::fromLocalFile(QFileInfo(jobLog(s)).canonicalFilePath()));
            EXPECT_TRUE(prompts.messages.isEmpty());
        } else {
            EXPECT_TRUE(window->opened.empty());
            EXPECT_EQ(prompts.texts(), QStringList { QStringLiteral("Unable to find log file") });
        }
    }
    // The menu action goes the same way.
    ASSERT_TRUE(tavrel::test::writeAll(jobLog(s), "log line\n"));
    delete job(path)->log;
    job(path)->log = new CReport(jobLog(s), false);
    window->opened.clear();
    window->action_Show_log->trigger();
    EXPECT_EQ(window->opened.size(), 1u);
}

// A log that exists but that no program opens is named in the message, not
// called missing.
TEST_F(TaskPaneTest, LogThatNoProgramOpensIsNamed)
{
    QString file;
    ASSERT_NO_FATAL_FAILURE(selectJobWithLog(file));
    window->desktopOpens = false;
    tavrel::test::ScriptedPrompts prompts;
    prompts.answer(QMessageBox::Ok);
    QTest::mouseClick(window->pbShowLogfile, Qt::LeftButton);
    ASSERT_EQ(window->opened.size(), 1u);
    EXPECT_EQ(prompts.texts(), QStringList { QStringLiteral("No program is set to open the log file %1").arg(file) });
}

// The desktop's launcher runs but finds no program for the log (it ends with
// 3, as xdg-open does): the message names the file. The launcher got the
// file's URL as its one argument; one that opens the log brings no message.
TEST_F(TaskPaneTest, LogTheLauncherCannotOpenIsNamed)
{
    QString file;
    ASSERT_NO_FATAL_FAILURE(selectJobWithLog(file));
    window->realDesktop = true;
    for (const int exitCode : { 3, 0 }) {
        SCOPED_TRACE(exitCode);
        tavrel::test::FakeLauncher launcher(exitCode);
        tavrel::test::ScriptedPrompts prompts;
        prompts.answer(QMessageBox::Ok);
        window->action_Show_log->trigger();
        ASSERT_TRUE(launcher.waitForRuns(1));
        EXPECT_EQ(launcher.runs(), QStringList { QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded) });
        if (exitCode != 0) {
            ASSERT_TRUE(taWaitFor([&] { return !prompts.messages.isEmpty(); }, 15000));
            EXPECT_EQ(prompts.messages[0].icon, QMessageBox::Critical);
            EXPECT_EQ(prompts.texts(), QStringList { QStringLiteral("No program is set to open the log file %1").arg(file) });
        } else {
            // The launcher's end is seen before the next events.
            QTest::qWait(500);
            EXPECT_TRUE(prompts.messages.isEmpty());
        }
    }
}

// ------------------------------------------------------------ menu actions

// Each task menu action does what its button does (the actions are wired
// by name, as the buttons are).
TEST_F(TaskPaneTest, MenuActionsDoWhatTheirButtonsDo)
{
    taSetSchedulePath(taStartRecorder(m_profile->path(), m_profile->path() + QStringLiteral("/started")));
    tavrel::tasks::setTaskCommandPrompts({ [](QWidget *, const QString &) { return true; },
        [](QWidget *, const QString &text) { ADD_FAILURE() << text.toStdString(); } });
    auto jobStep = [](int n, const char *status) {
        return TpStep { .id = QStringLiteral("2026121704%1").arg(n, 7, 10, QLatin1Char('0')),
            .uuid = QStringLiteral("0d3c6a3e-5f0e-4a44-9a55-%1").arg(n, 12, 10, QLatin1Char('0')),
            .jobStatus = QLatin1String(status) };
    };
    const struct Case {
        const char *what;
        QAction *TpWindow::*action;
        TpStep step;
        bool select;
        const char *command;
    } cases[] = {
        { "remove done", &TpWindow::action_Remove_done_task_s, jobStep(1, "Done"), false, "DeleteTask" },
        { "remove failed", &TpWindow::action_Remove_failed_task_s, jobStep(2, "Failed"), false, "DeleteTask" },
        { "remove cancelled", &TpWindow::action_Remove_cancelled_task_s, jobStep(3, "Cancelled"), false, "DeleteTask" },
        { "remove selection", &TpWindow::action_Remove_Task, jobStep(4, "Done"), true, "DeleteTask" },
        { "cancel selection", &TpWindow::action_Cancel, jobStep(5, "Running"), true, "CancelTask" },
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // One task at a time, so that only it can be picked.
        for (const QString &name : QDir(tasksFolder()).entryList(QDir::Files))
            QFile::remove(tasksFolder() + QLatin1Char('/') + name);
        const QString path = add(c.step, QStringLiteral("menu%1.xml").arg(++n));
        ASSERT_NE(job(path), nullptr);
        if (c.select)
            window->lvTask->setCurrentItem(job(path)->treeItem);
        QAction *action = (*window).*c.action;
        ASSERT_TRUE(action->isEnabled());
        action->trigger();
        EXPECT_EQ(TpTasks::element(path, "EXTRA_STATUS"), QLatin1String(c.command));
    }
    tavrel::tasks::setTaskCommandPrompts({});
}

// ------------------------------------------------------------ starting TavrelSchedule

TEST_F(TaskPaneTest, StartDaemonStartsTheConfiguredProgramWhenNobodyAnswers)
{
    // The program is run by its path as it stands: a shell would split this
    // one at the blank and the semicolon.
    const QString folder = m_profile->path() + QStringLiteral("/a b;touch injected");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString marker = m_profile->path() + QStringLiteral("/started");
    taSetSchedulePath(taStartRecorder(folder, marker));
    ASSERT_EQ(globalSettings().schedulePath(), folder + QStringLiteral("/schedule-standin"));
    window->startDaemon();
    EXPECT_TRUE(taWaitFor([&] { return QFileInfo::exists(marker); }, 30000));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("injected")));

    // A path that cannot be run, or that is not a full path, is reported.
    for (const QString &bad : { m_profile->path() + QStringLiteral("/missing/TavrelSchedule"),
             QStringLiteral("schedule-standin") }) {
        SCOPED_TRACE(bad.toStdString());
        taSetSchedulePath(bad);
        tavrel::test::ScriptedPrompts prompts;
        prompts.answer(QMessageBox::Ok);
        window->startDaemon();
        ASSERT_EQ(prompts.messages.size(), 1);
        EXPECT_EQ(prompts.messages[0].text, QStringLiteral("Unable to start deamon from %1.").arg(bad));
        EXPECT_EQ(prompts.messages[0].icon, QMessageBox::Critical);
        EXPECT_EQ(prompts.messages[0].title, QStringLiteral("Tavrel"));
    }
}

TEST_F(TaskPaneTest, RemovalsWithNothingToRemoveStartTheExecutorExceptRemoveDone)
{
    const QString marker = m_profile->path() + QStringLiteral("/started");
    taSetSchedulePath(taStartRecorder(m_profile->path(), marker));
    const struct Case {
        const char *what;
        QPushButton *TpWindow::*button;
        bool starts;
    } cases[] = {
        { "done", &TpWindow::pbRemoveDoneTask, false },
        { "failed", &TpWindow::pbRemoveFailedTask, true },
        { "cancelled", &TpWindow::pbRemoveCancelledTask, true },
    };
    add(TpStep { .jobStatus = QStringLiteral("Running") }, QStringLiteral("running.xml"));
    window->updateUiState();
    // One start per click that starts it; a start by "done" would have
    // come first and be there when the later ones are.
    int expected = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ((*window).*c.button)->click();
        expected += c.starts;
        EXPECT_TRUE(taWaitFor([&] { return taLines(marker) >= expected; }, 30000));
    }
    EXPECT_EQ(taLines(marker), 2);
}

// ------------------------------------------------------------ with TavrelSchedule

// The real executor in its own work root; the window shares its settings,
// task folder and single-instance folder. The commands are written while
// the executor is not running yet (it reads them all when it starts); the
// stand-in notes the window's attempts to start it.
class TaskActionsWithExecutor : public ::testing::Test, public TpTasks
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(x.init());
        setDatabase(x.db());
        m_oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(x.root() + QStringLiteral("/runtime")));
        tavrel::tasks::setTaskCommandPrompts({ [](QWidget *, const QString &) { return true; },
            [this](QWidget *, const QString &text) { errors << text; } });
        marker = x.root() + QStringLiteral("/starts");
        taSetSchedulePath(taStartRecorder(x.root(), marker));
        window = tavrel::test::makeWindowWithValidConnections<TpWindow>();
        // The statuses the executor writes reach the list as in the program.
        window->taskManager->startStatusJob();
    }
    void TearDown() override
    {
        if (window)
            window->taskManager->waitStatusJob();
        window.reset();
        tavrel::tasks::setTaskCommandPrompts({});
        qputenv("XDG_RUNTIME_DIR", m_oldRuntime);
    }

    void refresh()
    {
        window->pbRefreshTaskList->click();
        window->updateUiState();
    }

    e2e::Executor x;
    QByteArray m_oldRuntime;
    QString marker;
    QStringList errors;
    std::unique_ptr<TpWindow> window;
};

TEST_F(TaskActionsWithExecutor, RemovalsDeleteOwnFinishedStepsOnly)
{
    // Jobs by status, some with a transfer step of its own status; the
    // removal that picks each file (none: kept by all three).
    struct Row {
        const char *name;
        TpStep step;
        const char *removedBy; // "done", "failed", "cancelled" or null
    };
    auto job = [](int n, const char *status) {
        return TpStep { .id = QStringLiteral("2026121702%1").arg(n, 7, 10, QLatin1Char('0')),
            .uuid = QStringLiteral("0d3c6a3e-5f0e-4a44-9a55-%1").arg(n, 12, 10, QLatin1Char('0')),
            .jobStatus = QLatin1String(status) };
    };
    auto transfer = [](TpStep s, const char *status) {
        s.type = QStringLiteral("Transfer");
        s.stepStatus = QLatin1String(status);
        return s;
    };
    auto other = [](TpStep s) {
        s.issuer = QStringLiteral("OTHER-PC");
        return s;
    };
    const std::vector<Row> rows = {
        { "done import", job(1, "Done"), "done" },
        { "done-with-warnings import", job(2, "Done "), "done" },
        { "done job's done transfer", transfer(job(3, "Done"), "Done"), "done" },
        { "done job's failed transfer", transfer(job(8, "Done "), "Failed"), "failed" },
        { "done job's cancelled transfer", transfer(job(9, "Done"), "Cancelled"), "cancelled" },
        { "failed import", job(4, "Failed"), "failed" },
        { "cancelled import", job(5, "Cancelled"), "cancelled" },
        { "other computer's done import", other(job(6, "Done")), nullptr },
        { "other computer's failed import", other(job(7, "Failed")), nullptr },
    };
    std::vector<QString> paths;
    for (size_t i = 0; i < rows.size(); ++i)
        paths.push_back(write(rows[i].step, QStringLiteral("row%1.xml").arg(i)));
    refresh();
    ASSERT_EQ(window->taskManager->fullTaskCount(), int(rows.size()));

    int starts = 0;
    for (const char *action : { "done", "failed", "cancelled" }) {
        SCOPED_TRACE(action);
        const QLatin1String name(action);
        QPushButton *button = name == QLatin1String("done") ? window->pbRemoveDoneTask
            : name == QLatin1String("failed")              ? window->pbRemoveFailedTask
                                                            : window->pbRemoveCancelledTask;
        button->click();
        // Written at once, into exactly the chosen files.
        for (size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(rows[i].name);
            if (rows[i].removedBy && QLatin1String(rows[i].removedBy) == name) {
                EXPECT_EQ(TpTasks::element(paths[i], "EXTRA_STATUS"), QStringLiteral("DeleteTask"));
            } else if (!rows[i].removedBy) {
                EXPECT_EQ(TpTasks::element(paths[i], "EXTRA_STATUS"), QStringLiteral("Idle"));
            }
        }
        // Nobody answers on the executor's channel: each removal that wrote
        // a command tried to start it.
        ++starts;
        EXPECT_TRUE(taWaitFor([&] { return taLines(marker) >= starts; }, 30000));
    }

    // The executor carries the commands out when it starts.
    ASSERT_TRUE(x.start());
    EXPECT_TRUE(x.waitFor(
        [&] {
            for (size_t i = 0; i < rows.size(); ++i)
                if (rows[i].removedBy && QFileInfo::exists(paths[i]))
                    return false;
            return true;
        },
        120000));
    refresh();
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(QFileInfo::exists(paths[i]), rows[i].removedBy == nullptr);
        EXPECT_EQ(window->taskManager->findTask(paths[i]) != nullptr, rows[i].removedBy == nullptr);
    }

    // Now it answers: no second one is started.
    const int before = taLines(marker);
    window->pbRemoveFailedTask->click();
    window->startDaemon();
    EXPECT_EQ(taLines(marker), before);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    EXPECT_TRUE(x.sanitizerReports().isEmpty()) << x.sanitizerReports().toStdString();
}

TEST_F(TaskActionsWithExecutor, CancelThenRemoveTheSelection)
{
    // A job whose report says it runs.
    const TpStep s { .id = QStringLiteral("20261217030000001"),
        .uuid = QStringLiteral("0d3c6a3e-5f0e-4a44-9a55-000000000031"), .jobStatus = QStringLiteral("Running") };
    const QString path = write(s, QStringLiteral("cancel.xml"));
    refresh();
    CTask *t = window->taskManager->findTask(path);
    ASSERT_NE(t, nullptr);
    window->lvTask->setCurrentItem(window->taskManager->fullTaskOfTask(t)->treeItem);
    window->pbCancelTask->click();
    EXPECT_EQ(TpTasks::element(path, "EXTRA_STATUS"), QStringLiteral("CancelTask"));

    ASSERT_TRUE(x.start());
    ASSERT_TRUE(x.waitFor([&] { return e2e::lastStatusIs(jobReport(s), QStringLiteral("Cancelled")); }, 120000))
        << e2e::dump(e2e::statusLines(jobReport(s)));

    // Once the list shows it cancelled, Remove deletes it; the executor now
    // answers, so it is not started again.
    const int starts = taLines(marker);
    refresh();
    ASSERT_TRUE(taWaitFor(
        [&] {
            CTask *now = window->taskManager->findTask(path);
            return now && window->taskManager->fullTaskOfTask(now)->status == QLatin1String("Cancelled");
        },
        60000));
    t = window->taskManager->findTask(path);
    window->lvTask->clearSelection();
    window->lvTask->setCurrentItem(window->taskManager->fullTaskOfTask(t)->treeItem);
    window->pbRemoveTask->click();
    EXPECT_EQ(TpTasks::element(path, "EXTRA_STATUS"), QStringLiteral("DeleteTask"));
    EXPECT_TRUE(x.waitFor([&] { return !QFileInfo::exists(path); }, 120000));
    EXPECT_EQ(taLines(marker), starts);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    EXPECT_TRUE(x.sanitizerReports().isEmpty()) << x.sanitizerReports().toStdString();
}

} // namespace taskactions_test

} // namespace taskactions_test_unit
