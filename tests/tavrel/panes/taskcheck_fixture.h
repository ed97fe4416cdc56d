#pragma once

// The main window over a database and a task folder made in the test, for
// the database check, the clip uniqueness check and the task restart: jobs
// are written as task files with the task writer and loaded into the
// window's task list; the reboot wait and the properties dialog answer
// through hooks.

#include "dbA_fixture.h"

#include "dialogs/device/dlgkorvelprogresswait.h"
#include "settings/report.h"
#include "sources/jobmodel.h"
#include "sources/taskwriter.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"
#include "testutil.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>
#include <QUuid>

#include <csignal>
#include <sys/prctl.h>

namespace taskcheck_test
{

class CheckWindow : public dbA_test::DbWindow
{
public:
    // Runs inside the reboot wait, before the dialog's own loop (when
    // `runRealWait`); the timers as they were then.
    std::function<void(DlgKorvelProgressWait *)> duringRebootWait;
    bool runRealWait = false;
    int rebootWaits = 0;
    bool timersStoppedInWait = true;
    QStringList waitAddresses;
    // Folders the properties dialog was opened for, in order.
    QStringList propertyFolders;

    bool allTimersRunning() const
    {
        for (QTimer *t : { eventTimer, deviceStatusTimer, connectionTimer })
            if (!t || !t->isActive())
                return false;
        return true;
    }

    void editClipProperties(const QString &folder) override
    {
        propertyFolders << folder;
        DbWindow::editClipProperties(folder);
    }

protected:
    void runRebootWaitDialog(DlgKorvelProgressWait *dialog) override
    {
        ++rebootWaits;
        waitAddresses << dialog->address;
        for (QTimer *t : { eventTimer, deviceStatusTimer, connectionTimer })
            timersStoppedInWait = timersStoppedInWait && t && !t->isActive();
        if (duringRebootWait)
            duringRebootWait(dialog);
        if (runRealWait)
            MainWindow::runRebootWaitDialog(dialog);
    }
};

// One step of a job written by the fixture.
struct StepSpec {
    bool transfer = false;
    bool plugin = false;
    // A clip read from a Z4 unit at this address (empty: a local file).
    QString z4Address;
    bool z4qDevice = false;
    QString dropinFolder;
    // A transfer held back until then.
    QDateTime schedule;
};

class TaskCheckPane : public dbA_test::DbPane
{
protected:
    void SetUp() override
    {
        DbPane::SetUp();
        window.reset();
        window = tavrel::test::makeWindowWithValidConnections<CheckWindow>();
        cw()->createTimers();
        cw()->change_timer_state(true);
        cw()->startupDone = true;
        TaskWriterHooks hooks;
        hooks.now = [this] { return m_jobTime; };
        hooks.newUuid = [this] {
            return QUuid(QStringLiteral("b0000000-0000-4000-8000-%1").arg(++m_uuids, 12, 10, QLatin1Char('0')));
        };
        hooks.check = [](CMySource &) { return true; };
        setTaskWriterHooks(hooks);
    }

    void TearDown() override
    {
        setTaskWriterHooks({});
        CTask::setKnownDatabaseFolders({});
        DbPane::TearDown();
    }

    CheckWindow *cw() const { return static_cast<CheckWindow *>(window.get()); }

    // The settings point at the test's database, with its task, report and
    // log folders beside the clip folders.
    void useDatabaseFolders(const QString &type = QStringLiteral("Korvel"))
    {
        ASSERT_TRUE(window->dbManager->writeDbTypeXml(db + QStringLiteral("/DB_type.xml"), type, 4));
        globalSettings().setValue(QStringLiteral("/settings/Database"), db + QLatin1Char('/'));
        // A start of TavrelSchedule that is asked for runs a program that does
        // nothing; the tests that need the real one start it themselves.
        globalSettings().setValue(QStringLiteral("/settings/TavrelSchedule"), QStringLiteral("/bin/true"));
        globalSettings().load(false, false);
        ASSERT_TRUE(QDir().mkpath(globalSettings().tasksFolder()));
        for (const char *folder : { "/_Reports/Conversion", "/_Reports/Transfer", "/_Logs" }) {
            ASSERT_TRUE(QDir().mkpath(globalSettings().databaseFolder() + QLatin1String(folder)));
        }
        CTask::setKnownDatabaseFolders({ db + QLatin1Char('/') });
        // The list reads this folder from now on, as after the start-up.
        QString folder = globalSettings().tasksFolder();
        window->taskManager->loadTasks(folder);
    }

    // The button as the user presses it, enabled as the window enables it
    // for a stopped job.
    void clickRestart()
    {
        window->pbRestart->setEnabled(true);
        window->pbRestart->click();
    }

    // A job of these steps (one task file each, one identifier and clip
    // UUID), loaded into the window's task list; its entry. `jobSteps` holds
    // the steps in the order given (the entry keeps its own order).
    CFullTask *addJob(const QList<StepSpec> &steps, const QString &title = QStringLiteral("Clip"))
    {
        ++m_jobs;
        m_jobTime = QDateTime(QDate(2026, 12, 17), QTime(11, 0, m_jobs % 60, 123));
        const QString uuid = QStringLiteral("c0000000-0000-4000-8000-%1").arg(m_jobs, 12, 10, QLatin1Char('0'));
        CTask *last = nullptr;
        jobSteps.clear();
        for (const StepSpec &s : steps) {
            const QString mode = s.transfer ? QStringLiteral("-db_sendto") : QStringLiteral("-add");
            CMySource job(QString(), nullptr, 0, window->dbManager->dbType(), nullptr,
                s.transfer ? QStringLiteral("Transfer") : QStringLiteral("Import"), mode);
            auto *in = new CMyInputSource(QStringLiteral("/media/in/x.mov"), false, QString());
            in->baseFile = QStringLiteral("x");
            in->location = QStringLiteral("/media/in");
            if (!s.z4Address.isEmpty()) {
                in->type = QStringLiteral("Remote");
                in->file = QStringLiteral("tcp://%1/CLIP0001").arg(s.z4Address);
                in->location = s.z4Address;
                in->remoteIp = s.z4Address;
                in->z4qDevice = s.z4qDevice;
            }
            job.addInput(in);
            job.title = title;
            job.destination.m_entry.m_uuid = uuid;
            job.destination.m_category = QStringLiteral("feature");
            job.destination.m_featureTitle = QStringLiteral("Undefined");
            QString id = QStringLiteral("TASK");
            job.setClipId(id);
            const QStringList units { QStringLiteral("10.9.0.1") };
            if (s.transfer)
                job.setSchedule(s.schedule.isValid(), s.schedule.isValid() ? &s.schedule : nullptr, &units);
            QString path;
            EXPECT_TRUE(job.writeTaskFile(globalSettings().tasksFolder(), path, QString(), s.dropinFolder,
                QStringLiteral("Normal"), QString(), false, s.plugin, true))
                << job.errorText.toStdString();
            EXPECT_TRUE(window->taskManager->loadTaskFile(path)) << path.toStdString();
            last = window->taskManager->findTask(path);
            EXPECT_NE(last, nullptr);
            jobSteps << last;
        }
        CFullTask *entry = last ? window->taskManager->fullTaskOfTask(last) : nullptr;
        EXPECT_NE(entry, nullptr);
        if (entry) {
            EXPECT_EQ(entry->taskCount(), steps.size());
        }
        return entry;
    }

    // The command word in the step's task file as a fresh read finds it.
    // A status as TavrelSchedule reports it, in the job's report (and the
    // step's, for a transfer step), and in the list.
    static void reportStatus(CFullTask *job, const QString &status)
    {
        if (job->report)
            job->report->writeStatus(QStringLiteral("Error"), QStringLiteral("..."), QStringLiteral(" "), status);
        job->status = status;
    }

    static QString commandInFile(const CTask *step)
    {
        CTask fresh;
        if (!fresh.readTaskFile(step->taskFilePath))
            return QStringLiteral("<unreadable>");
        return fresh.extraStatus;
    }

    static QString commandInFile(const QString &path)
    {
        CTask fresh;
        if (!fresh.readTaskFile(path))
            return QStringLiteral("<unreadable>");
        return fresh.extraStatus;
    }

    QStringList taskFiles() const
    {
        return QDir(globalSettings().tasksFolder()).entryList({ QStringLiteral("*.xml") }, QDir::Files, QDir::Name);
    }

    QList<CTask *> jobSteps;
    QDateTime m_jobTime;
    int m_jobs = 0;
    int m_uuids = 0;
};

// The real TavrelSchedule on the test's own work root and settings store,
// started as the user starts it; killed with the test.
class ScheduleRun
{
public:
    explicit ScheduleRun(const QString &profile)
        : m_profile(profile)
    {
        QDir().mkpath(runtimeDir());
        QFile::setPermissions(runtimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    ~ScheduleRun()
    {
        if (m_process.state() != QProcess::NotRunning) {
            ::kill(pid_t(m_process.processId()), SIGKILL);
            m_process.waitForFinished(30000);
        }
    }
    ScheduleRun(const ScheduleRun &) = delete;
    ScheduleRun &operator=(const ScheduleRun &) = delete;

    QString runtimeDir() const { return m_profile + QStringLiteral("/runtime"); }

    bool start()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_profile);
        env.insert(QStringLiteral("USERPROFILE"), m_profile);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_profile + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_process.setProcessEnvironment(env);
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        const QString dir = qEnvironmentVariable("TAVREL_BIN_DIR");
        m_process.start((dir.isEmpty() ? QStringLiteral(TAVREL_BIN_DIR) : dir) + QStringLiteral("/TavrelSchedule"),
            QStringList());
        if (!m_process.waitForStarted(30000))
            return false;
        // Its channel exists once its application object does.
        return waitFor(
            [this] {
                return !QDir(runtimeDir())
                            .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                            .isEmpty();
            },
            120000);
    }

    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }

    // Polls `done` with the event loop turning; false when the program
    // stops first or `ms` pass.
    bool waitFor(const std::function<bool()> &done, int ms)
    {
        QDeadlineTimer deadline(ms);
        for (;;) {
            if (done())
                return true;
            if (!isRunning() || deadline.hasExpired())
                return done();
            QCoreApplication::processEvents();
            QThread::msleep(100);
        }
    }

private:
    QString m_profile;
    QProcess m_process;
};

} // namespace taskcheck_test
