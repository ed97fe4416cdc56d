// The task list's background jobs: a report line that another process
// appends reaches its row, updates of an earlier list are dropped, updates
// delivered while a load holds the lock neither deadlock nor get lost, the
// folder watch signals a changed folder, and TavrelSchedule picks up a
// cancel written into a plug-in's task file.

#include "taskmanager_fixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QSplashScreen>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QTreeWidget>

#include <atomic>
#include <thread>

namespace taskjobs_test_unit {

using namespace tavrel::test;

namespace {

// Runs the event loop until `done` holds or the (generous) bound passes.
template <typename F>
bool waitUntil(F done, int boundMs = 15000)
{
    QDeadlineTimer deadline(boundMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    return true;
}

// Appends one report line from a separate process, as TavrelSchedule does.
void appendFromChild(const QString &file, const QString &line)
{
    QProcess p;
    p.start(QStringLiteral("/bin/sh"),
        { QStringLiteral("-c"), QStringLiteral("printf '%s\\r\\n' \"$1\" >> \"$2\""), QStringLiteral("sh"), line, file });
    ASSERT_TRUE(p.waitForFinished(10000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
}

// Aborts with a message when a test hangs, instead of waiting for ctest.
class Watchdog {
public:
    explicit Watchdog(int seconds)
        : m_thread([this, seconds] {
            for (int i = 0; i < seconds * 10 && !m_done; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!m_done) {
                fprintf(stderr, "deadlock: the test did not finish\n");
                std::abort();
            }
        })
    {
    }
    ~Watchdog()
    {
        m_done = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_done { false };
    std::thread m_thread;
};

} // namespace

TEST_F(TaskListTest, ReportLineOfAnotherProcessReachesItsRow)
{
    QTreeWidget tree;
    tree.setColumnCount(7);
    CTaskManager m(&tree);
    write("imp.xml", { .id = "20260101120000100", .uuid = uuid(1) });
    write("tr.xml", { .id = "20260101120000200", .uuid = uuid(2), .type = "Transfer", .ip = "10.0.0.7" });
    QString folder = tasks;
    ASSERT_TRUE(m.loadTasks(folder));
    CTask *transfer = m.findTask(path("tr.xml"));
    CFullTask *importJob = m.fullTaskAt(0);
    ASSERT_TRUE(transfer && transfer->treeItem);
    QSignalSpy taskSpy(&m, &CTaskManager::updated_task);
    QSignalSpy jobSpy(&m, &CTaskManager::updated_fulltask);
    m.startStatusJob();
    EXPECT_TRUE(waitUntil([&] { return m.isStatusJobRunning(); }));

    appendFromChild(transfer->report->path(),
        QStringLiteral("<param status=\"Running\" progress=\"12 %\" report=\"Sending GOP 3\" remaining_time=\"00:00:42\"/>"));
    EXPECT_TRUE(waitUntil([&] { return transfer->treeItem->text(1) == QLatin1String("Running"); }));
    EXPECT_EQ(transfer->treeItem->text(3), QStringLiteral("12 %"));
    EXPECT_EQ(transfer->treeItem->text(6), QStringLiteral("Sending GOP 3"));
    EXPECT_EQ(transfer->treeItem->text(4), QStringLiteral("00:00:42"));
    EXPECT_EQ(transfer->treeItem->icon(0).cacheKey() != 0, true);
    ASSERT_GE(taskSpy.size(), 1);
    EXPECT_EQ(taskSpy.last().at(0).toString(), path("tr.xml"));
    EXPECT_EQ(taskSpy.last().at(5).toInt(), m.taskListId());
    // The job's row is refreshed with the step.
    ASSERT_GE(jobSpy.size(), 1);
    EXPECT_EQ(jobSpy.last().at(0).toString(), QStringLiteral("20260101120000200"));

    // The import job follows its own report, never its step's.
    const qsizetype stepsBefore = taskSpy.size();
    appendFromChild(importJob->report->path(),
        QStringLiteral("<param status=\"Running\" progress=\"3 %\" report=\"Encoding\" remaining_time=\" \"/>"));
    EXPECT_TRUE(waitUntil([&] { return importJob->treeItem->text(1) == QLatin1String("Running"); }));
    EXPECT_EQ(importJob->treeItem->text(6), QStringLiteral("Encoding"));
    for (qsizetype i = stepsBefore; i < taskSpy.size(); ++i)
        EXPECT_NE(taskSpy.at(i).at(0).toString(), path("imp.xml"));

    // The log of the selected transfer step is watched.
    QSignalSpy logSpy(&m, &CTaskManager::updated_log);
    m.setSelectedTask(transfer);
    appendFromChild(transfer->log->path(), QStringLiteral("26/01/01 12:00:00 - connected"));
    EXPECT_TRUE(waitUntil([&] { return !logSpy.isEmpty(); }));

    // Started twice, one job runs; waiting stops it.
    m.startStatusJob();
    m.startStatusJob();
    EXPECT_TRUE(waitUntil([&] { return m.isStatusJobRunning(); }));
    m.waitStatusJob();
    EXPECT_FALSE(m.isStatusJobRunning());
}

TEST_F(TaskListTest, UpdatesOfAnEarlierListAreDropped)
{
    QTreeWidget tree;
    CTaskManager m(&tree);
    write("tr.xml", { .id = "20260101120000200", .uuid = uuid(2), .type = "Transfer", .ip = "10.0.0.7" });
    QString folder = tasks;
    m.loadTasks(folder);
    const int before = m.taskListId();
    folder.clear();
    m.loadTasks(folder);
    CTask *t = m.findTask(path("tr.xml"));
    m.on_updated_task(path("tr.xml"), "Failed", "9 %", "old", " ", before);
    m.on_updated_fulltask("20260101120000200", uuid(2), "Failed", "9 %", "old", " ", before);
    EXPECT_EQ(t->status, QStringLiteral("Pending"));
    EXPECT_EQ(m.fullTaskAt(0)->status, QStringLiteral("Pending"));
    m.on_updated_task(path("tr.xml"), "Running", "9 %", "now", " ", m.taskListId());
    m.on_updated_fulltask("20260101120000200", uuid(2), "Running", "1 %", "job", " ", m.taskListId());
    EXPECT_EQ(t->status, QStringLiteral("Running"));
    EXPECT_EQ(t->treeItem->text(6), QStringLiteral("now"));
    EXPECT_EQ(m.fullTaskAt(0)->message, QStringLiteral("job"));
    EXPECT_EQ(m.fullTaskAt(0)->treeItem->text(1), QStringLiteral("Running"));
    // An unknown path or job is ignored.
    m.on_updated_task(path("gone.xml"), "Running", "", "", "", m.taskListId());
    m.on_updated_fulltask("x", uuid(9), "Running", "", "", "", m.taskListId());
}

// A progress display that delivers events while a load holds the lock (as a
// modal progress dialog does) hands queued updates and reload requests to
// the manager: nothing may block, and the updates apply afterwards.
TEST_F(TaskListTest, EventsDeliveredDuringLoadNeitherBlockNorGetLost)
{
    Watchdog watchdog(120);
    QTreeWidget tree;
    CTaskManager m(&tree);
    write("tr.xml", { .id = "20260101120000200", .uuid = uuid(2), .type = "Transfer", .ip = "10.0.0.7" });
    write("b.xml", { .id = "20260101120000300", .uuid = uuid(3) });
    QString folder = tasks;
    m.loadTasks(folder);
    m.startStatusJob(); // makes the queued connections
    int reentrantLoads = 0;
    QObject::connect(&m, &CTaskManager::updated_tasklist, &m, [&] {
        QString again;
        EXPECT_FALSE(m.loadTasks(again));
        m.checkTasks();
        m.showOnlyCurrentUser();
        ++reentrantLoads;
    });

    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::black);
    QSplashScreen splash(pixmap);
    bool posted = false;
    QObject::connect(&splash, &QSplashScreen::messageChanged, &m, [&] {
        if (posted)
            return;
        posted = true;
        const int id = m.taskListId();
        std::thread emitter([&] {
            emit m.updated_task(path("tr.xml"), "Running", "50 %", "queued", " ", id);
            emit m.updated_tasklist();
        });
        emitter.join();
        QCoreApplication::processEvents();
    });
    folder.clear();
    m.loadTasks(folder, &splash);
    EXPECT_TRUE(posted);
    EXPECT_EQ(reentrantLoads, 1);
    CTask *t = m.findTask(path("tr.xml"));
    EXPECT_EQ(t->status, QStringLiteral("Running"));
    EXPECT_EQ(t->treeItem->text(6), QStringLiteral("queued"));
    m.waitStatusJob();
}

// Once the status job has made its connections, a pass on the GUI thread
// delivers its updates straight to the manager's own slots: they must not
// wait for the lock that the pass holds.
TEST_F(TaskListTest, StatusPassOnTheGuiThreadAfterTheJobDeliversOnce)
{
    QTreeWidget tree;
    CTaskManager m(&tree);
    write("tr.xml", { .id = "20260101120000200", .uuid = uuid(2), .type = "Transfer", .ip = "10.0.0.7" });
    QString folder = tasks;
    ASSERT_TRUE(m.loadTasks(folder));
    CTask *t = m.findTask(path("tr.xml"));
    ASSERT_TRUE(t && t->report);
    m.startStatusJob();
    EXPECT_TRUE(waitUntil([&] { return m.isStatusJobRunning(); }));
    m.waitStatusJob();

    appendFromChild(t->report->path(),
        QStringLiteral(
            "<param status=\"Running\" progress=\"7 %\" report=\"Sending GOP 1\" remaining_time=\" \"/>"));
    QSignalSpy steps(&m, &CTaskManager::updated_task);
    {
        Watchdog watchdog(60);
        m.refreshStatuses(true);
    }
    QCoreApplication::processEvents();
    ASSERT_EQ(steps.size(), 1);
    EXPECT_EQ(steps.at(0).at(0).toString(), path("tr.xml"));
    EXPECT_EQ(t->status, QStringLiteral("Running"));
    EXPECT_EQ(t->treeItem->text(6), QStringLiteral("Sending GOP 1"));
}

TEST_F(TaskListTest, FolderWatchSignalsUntilTheNextLoad)
{
    CTaskManager m;
    QString folder = tasks;
    m.loadTasks(folder);
    QSignalSpy spy(&m, &CTaskManager::updated_tasklist);
    m.startFolderWatch();
    QThread::msleep(30);
    write("new.xml", { .id = "20260101120000100", .uuid = uuid(1) });
    EXPECT_TRUE(waitUntil([&] { return !spy.isEmpty(); }));
    folder.clear();
    {
        // Loads happen on the GUI thread; the watch takes the lock per look.
        EXPECT_TRUE(m.loadTasks(folder));
    }
    EXPECT_FALSE(m.isTaskFolderChanged());
    m.waitFolderWatch();
    EXPECT_FALSE(m.isFolderWatchRunning());
}

// The jobs live as long as the window, while Qt's painting borrows threads of
// the global pool, which holds one or two on a machine with few processors.
TEST_F(TaskListTest, LongJobsLeaveTheGlobalPoolFree)
{
    QThreadPool *global = QThreadPool::globalInstance();
    const int before = global->maxThreadCount();
    global->setMaxThreadCount(1);
    CTaskManager m;
    QString folder = tasks;
    m.loadTasks(folder);
    m.startFolderWatch();
    m.startStatusJob();
    QThread::msleep(50);
    QFuture<int> probe = QtConcurrent::run(global, [] { return 7; });
    EXPECT_TRUE(waitUntil([&] { return probe.isFinished(); }, 5000));
    EXPECT_EQ(global->maxThreadCount(), 1);
    m.waitFolderWatch();
    m.waitStatusJob();
    EXPECT_EQ(probe.result(), 7);
    global->setMaxThreadCount(before);
}

// TavrelSchedule's status job reads a plug-in's task file again when it
// changed, so that a cancel written by another program reaches the step.
TEST_F(TaskListTest, ScheduleSeesCancelOfPluginTask)
{
    CTaskManager m(nullptr, CTaskManager::Program::Schedule);
    write("plug.xml", { .id = "20260101120000100", .uuid = uuid(1), .plugin = true });
    QString folder = tasks;
    m.loadTasks(folder);
    CTask *first = m.fullTaskAt(0)->taskAt(0);
    ASSERT_TRUE(first->isCreatedByPlugin());
    QSignalSpy spy(&m, &CTaskManager::updated_fulltask);
    m.startStatusJob();
    QThread::msleep(30);
    write("plug.xml", { .id = "20260101120000100", .uuid = uuid(1), .plugin = true, .extraStatus = "CancelTask" });
    EXPECT_TRUE(waitUntil([&] {
        QMutexLocker locker(&m.lock());
        return first->extraStatus == QLatin1String("CancelTask");
    }));
    m.waitStatusJob();
}

// One status pass at a time, on this thread: which steps and jobs are
// polled and when a Done one is read again.
TEST_F(TaskListTest, StatusPassPollsWhatItShould)
{
    CTask::setUsesVisibilitySetting(true);
    globalSettings().setDisplayOnlyTasksForCurrentUser(true);
    write("theirs.xml",
        { .id = "20260101120000100", .uuid = uuid(1), .issuer = "OTHER-PC", .type = "Transfer", .ip = "10.0.0.1" });
    write("done.xml", { .id = "20260101120000200", .uuid = uuid(2) });
    for (const auto program : { CTaskManager::Program::Main, CTaskManager::Program::Schedule }) {
        SCOPED_TRACE(program == CTaskManager::Program::Main ? "Tavrel" : "TavrelSchedule");
        // Only the main program has a tree.
        QTreeWidget tree;
        CTaskManager m(program == CTaskManager::Program::Main ? &tree : nullptr, program);
        QString folder = tasks;
        m.loadTasks(folder);
        CTask *theirs = m.findTask(path("theirs.xml"));
        CFullTask *done = m.fullTaskAt(1);
        CReport(done->report->path()).writeStatus("", "100 %", " ", "Done ");
        m.refreshStatuses(true);
        m.on_updated_fulltask(done->identifier, done->uuid, "Done ", "100 %", "", " ", m.taskListId());
        ASSERT_EQ(done->status, QStringLiteral("Done "));

        QSignalSpy steps(&m, &CTaskManager::updated_task);
        QSignalSpy jobs(&m, &CTaskManager::updated_fulltask);
        CReport(theirs->report->path()).writeStatus("elsewhere", "5 %", " ", "Running");
        CReport(done->report->path()).writeStatus("again", "100 %", " ", "Done ");
        m.refreshStatuses(false);
        // The filter hides the other host's row in the main program only.
        EXPECT_EQ(steps.size(), program == CTaskManager::Program::Main ? 0 : 1);
        // A Done job waits for a forced pass.
        for (const auto &args : jobs)
            EXPECT_NE(args.at(0).toString(), done->identifier);
        jobs.clear();
        m.refreshStatuses(true);
        bool doneRead = false;
        for (const auto &args : jobs)
            doneRead = doneRead || (args.at(0).toString() == done->identifier && args.at(4).toString() == "again");
        EXPECT_TRUE(doneRead);
        QFile::remove(theirs->report->path());
        QFile::remove(done->report->path());
    }
    CTask::setUsesVisibilitySetting(false);
    globalSettings().setDisplayOnlyTasksForCurrentUser(false);
}

TEST_F(TaskListTest, LogOfSelectedTransferStepIsWatched)
{
    write("imp.xml", { .id = "20260101120000100", .uuid = uuid(1) });
    write("tr.xml", { .id = "20260101120000200", .uuid = uuid(2), .type = "Transfer", .ip = "10.0.0.1" });
    CTaskManager m;
    QString folder = tasks;
    m.loadTasks(folder);
    QSignalSpy logs(&m, &CTaskManager::updated_log);
    CTask *imp = m.findTask(path("imp.xml"));
    CTask *tr = m.findTask(path("tr.xml"));

    // A selected import step's log is not watched.
    m.setSelectedTask(imp);
    CReport(imp->log->path()).writeLog("encoding", 1);
    m.refreshStatuses();
    EXPECT_EQ(logs.size(), 0);

    m.setSelectedTask(tr);
    CReport(tr->log->path()).writeLog("connected", 1);
    m.refreshStatuses();
    m.refreshStatuses();
    EXPECT_EQ(logs.size(), 1);
    QThread::msleep(30);
    CReport(tr->log->path()).writeLog("sent", 1);
    m.refreshStatuses();
    EXPECT_EQ(logs.size(), 2);
}

} // namespace taskjobs_test_unit
