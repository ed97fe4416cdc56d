// The executor window's life in both modes: what exists, the message of a
// one-shot job's end, stopping busy workers, the refused close, the report
// form and texts set from worker threads.

#include "shell_fixture.h"

#include "convert/convertthread.h"
#include "export/exportthread.h"
#include "transfer/transferthread.h"

#include "../../clipdb/cdb_testutil.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QThread>

#include "platform/singleinstance.h"

namespace mainwindow_test_unit {

using namespace tavrel::test;
using namespace cdbtest;

namespace {

using MainWindowTest = ShellTest;

// Mode 0 is the executor with its drop box, mode 1 the one-shot report window without it. The same
// calls run in both, so those that touch the drop box or the tray must also cope with its absence.
TEST_F(MainWindowTest, EachModeHasItsOwnObjects)
{
    struct Case {
        int mode;
        bool dropBox;
    } cases[] = { { 0, true }, { 1, false } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        TestWindow w(c.mode);
        EXPECT_EQ(w.workerMode(), c.mode);
        EXPECT_EQ(w.dropZone() != nullptr, c.dropBox);
        if (w.dropZone()) {
            EXPECT_EQ(w.dropZone()->lWarning->text(),
                QStringLiteral("Drag & drop might be disabled.<br> Please check documentation."));
            EXPECT_EQ(w.dropZone()->windowTitle(), QStringLiteral("Tavrel drop box"));
            EXPECT_TRUE(w.dropZone()->windowFlags() & Qt::WindowStaysOnTopHint);
        }
        EXPECT_EQ(w.windowTitle(), QStringLiteral("MainWindow"));
        // No tray here: every operation finds it absent. The import worker
        // exists in both modes and reports to the window.
        w.createTrayActions();
        w.createTrayIcon();
        EXPECT_EQ(w.trayIcon(), nullptr);
        EXPECT_EQ(w.trayMenu(), nullptr);
        EXPECT_EQ(w.m_pQuitAction, nullptr);
        ASSERT_NE(dynamic_cast<CConvertThread *>(w.m_pConvertThread), nullptr);
        EXPECT_EQ(w.m_pConvertThread->parentWindow(), &w);
        EXPECT_FALSE(w.m_pConvertThread->isBusy());
        // With nothing running this must return at once. In mode 1 the export and transfer
        // pointers are null as well, so cancelling has to skip empty slots.
        w.cancelAllWorkers();
        w.updateTrayStatus();
        w.OnIconTrayShowHideDropBox();
        w.OnIconTrayAlwaysOnTopDropBox();
        w.OnIconTrayStartTavrelAtStartup();
        w.OnIconTrayStartTavrelAtStartup();
        w.iconActivated(QSystemTrayIcon::Trigger);
        w.myon_updated_log();
        w.setFullTaskStatus(QStringLiteral("1"), QStringLiteral("Running"));
        // The state file appears only where there is a drop box to describe: after this call it
        // exists in mode 0 and not in mode 1.
        w.saveDropBoxState();
        EXPECT_EQ(QFile::exists(MainWindow::dropBoxStateFile()), c.dropBox);
        EXPECT_TRUE(w.close());
        // Without this the file left by the mode 0 pass would still exist in the mode 1 pass, and
        // the check above would fail there.
        QFile::remove(MainWindow::dropBoxStateFile());
    }
}

TEST_F(MainWindowTest, LanguageChangeReappliesTheFormTexts)
{
    TestWindow w(0);
    // A title that differs from the form's, so that its return to "MainWindow" can only come from
    // the event.
    w.setWindowTitle(QStringLiteral("Velmora plugin"));
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(&w, &change);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("MainWindow"));
    DropZone *box = w.dropZone();
    // The same event object serves twice because sendEvent delivers at once and does not take
    // ownership. The box falls back to the form's own texts: "Tavrel drop box" becomes "Drop Box"
    // and the warning is emptied.
    QCoreApplication::sendEvent(box, &change);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Drop Box"));
    EXPECT_TRUE(box->lWarning->text().isEmpty());
    EXPECT_TRUE(box->dropZone->text().isEmpty());
}

TEST_F(MainWindowTest, OneShotWindowTellsTheMainProgramOnceWhenDestroyed)
{
    // The helper plays the main program by listening under its name. It has to be running before a
    // window is destroyed, since the message is sent from the destructor.
    QProcess *main = startHelper({ QStringLiteral("serve"), QStringLiteral("Tavrel.exe") });
    {
        // Destroyed at the closing brace; an executor sends nothing.
        TestWindow executor(0);
    }
    EXPECT_TRUE(received(main).isEmpty());
    // Whether the job ended well or not.
    for (const QString &status : { QStringLiteral("Done"), QStringLiteral("Failed") }) {
        {
            // The inner scope ends the window before the messages are read. The status set here
            // must not influence whether the message goes out.
            TestWindow worker(1);
            worker.setFullTaskStatus(QStringLiteral("1"), status);
        }
        EXPECT_EQ(received(main), QStringList(QStringLiteral("Tavrel_UpdateDB"))) << status.toStdString();
        ASSERT_TRUE(QtLocalPeer(nullptr, QStringLiteral("Tavrel.exe")).sendMessage(QStringLiteral("quit"), 3000));
        ASSERT_TRUE(main->waitForFinished(10000));
        // A fresh helper for each status keeps the lists apart, so exactly one "Tavrel_UpdateDB"
        // is expected each time. The one started in the last pass is killed after the loop.
        main = startHelper({ QStringLiteral("serve"), QStringLiteral("Tavrel.exe") });
    }
    // Nobody listening: the window still goes.
    main->kill();
    main->waitForFinished(5000);
    {
        // No expectation follows: the test passes when the destructor returns although the send
        // finds no listener.
        TestWindow worker(1);
    }
}

TEST_F(MainWindowTest, DestructionStopsAndWaitsForEveryBusyWorker)
{
    // One list shared by the five workers, so it shows the order across them and not just that
    // each was reached.
    QStringList order;
    // The records are held here by shared pointers because they are read after the window, and the
    // workers given to it, have been destroyed.
    auto copy = std::make_shared<WorkerRecord>();
    auto convert = std::make_shared<WorkerRecord>();
    auto exportRec = std::make_shared<WorkerRecord>();
    auto dub = std::make_shared<WorkerRecord>();
    auto transfer = std::make_shared<WorkerRecord>();
    {
        auto *w = new TestWindow(0);
        auto *c = new TestWorker(copy, &order, QStringLiteral("copy"));
        auto *v = new TestWorker(convert, &order, QStringLiteral("convert"));
        auto *e = new TestWorker(exportRec, &order, QStringLiteral("export"));
        auto *d = new TestWorker(dub, &order, QStringLiteral("dub"));
        auto *t = new TestWorker(transfer, &order, QStringLiteral("transfer"));
        // A replaced worker is deleted first, since overwriting the pointer would leave nobody to
        // free it.
        delete w->m_pCopyThread; // the window's own
        w->m_pCopyThread = c;
        delete w->m_pConvertThread; // the window's own
        w->m_pConvertThread = v;
        delete w->m_pExportThread; // the window's own
        w->m_pExportThread = e; // idle: not cancelled
        delete w->m_pAudioDubThread; // the window's own, replaced by the stand-in
        w->m_pAudioDubThread = d;
        delete w->m_pTransferThreads[3]; // the window's own, idle
        // A slot in the middle of the array, so stopping only the first transfer worker would not
        // be enough.
        w->m_pTransferThreads[3] = t;
        // The export worker is left out on purpose: it stays idle and must be missing from the
        // order below.
        for (TestWorker *x : { c, v, d, t })
            x->begin();
        // The destructor has to block until the threads have ended; the checks below read
        // finishedRun straight away, with no wait of their own.
        delete w;
    }
    EXPECT_EQ(order, (QStringList { "copy", "convert", "dub", "transfer" }));
    for (const auto &r : { copy, convert, dub, transfer }) {
        EXPECT_TRUE(r->cancelled);
        EXPECT_TRUE(r->finishedRun);
    }
    EXPECT_FALSE(exportRec->cancelled);
}

TEST_F(MainWindowTest, TheExecutorAloneHasFiveIdleTransferWorkers)
{
    {
        TestWindow w(0);
        for (CWorkerThread *t : w.m_pTransferThreads) {
            ASSERT_NE(dynamic_cast<CTransferThread *>(t), nullptr);
            EXPECT_FALSE(t->isBusy());
            // The dispatcher tells the window as it starts a delivery.
            EXPECT_EQ(t->parentWindow(), nullptr);
        }
    }
    // In one-shot mode the array is still there but its slots are null, so code that walks it must
    // test each pointer.
    TestWindow oneShot(1);
    for (CWorkerThread *t : oneShot.m_pTransferThreads)
        EXPECT_EQ(t, nullptr);
}

TEST_F(MainWindowTest, TheExecutorAloneHasAnExportWorkerThatReportsToIt)
{
    {
        TestWindow w(0);
        auto *e = dynamic_cast<CExportThread *>(w.m_pExportThread);
        ASSERT_NE(e, nullptr);
        // Unlike the transfer workers, the export worker knows its window from construction on.
        EXPECT_EQ(e->parentWindow(), &w);
        EXPECT_FALSE(e->isBusy());
    }
    TestWindow oneShot(1);
    EXPECT_EQ(oneShot.m_pExportThread, nullptr);
}

TEST_F(MainWindowTest, BusyOneShotWindowRefusesToClose)
{
    auto rec = std::make_shared<WorkerRecord>();
    struct Case {
        // A running job holds the one-shot window open, while the executor's window may close over
        // a busy worker.
        int mode;
        bool closesWhileBusy;
    } cases[] = { { 1, false }, { 0, true } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        TestWindow w(c.mode);
        auto *worker = new TestWorker(rec);
        delete w.m_pConvertThread; // the window's own
        w.m_pConvertThread = worker;
        w.show();
        worker->begin();
        EXPECT_EQ(w.close(), c.closesWhileBusy);
        // Lets the worker end by itself, without being cancelled. Only after wait() returns is it
        // surely idle, which the second close depends on.
        worker->finish = true;
        ASSERT_TRUE(worker->wait(10000));
        // In mode 0 the first close has already hidden the window, so it is shown again to give
        // both modes the same start.
        w.show();
        EXPECT_TRUE(w.close());
    }
}

TEST_F(MainWindowTest, ReportFormAndTextsFromWorkerThreads)
{
    TestWindow w(1);
    auto *cbShow = w.findChild<QCheckBox *>(QStringLiteral("cbShowTaskInformations"));
    auto *cbClose = w.findChild<QCheckBox *>(QStringLiteral("cbAutoClose"));
    auto *group = w.findChild<QGroupBox *>(QStringLiteral("gbTaskInformations"));
    ASSERT_TRUE(cbShow && cbClose && group);
    EXPECT_EQ(w.findChild<QLabel *>(QStringLiteral("tlReport"))->text(), QStringLiteral("No report"));
    EXPECT_EQ(w.cancelButtonText(), QStringLiteral("Cancel"));
    w.show();
    w.resize(600, 500);
    // Setting the box from code does not count as a click, so the slot is called by hand
    // afterwards to apply the new state.
    w.setShowTaskInformationsChecked(false);
    w.on_cbShowTaskInformations_clicked();
    EXPECT_FALSE(group->isVisible());
    // Hiding the group must shrink the window below the 500 set above. The later growth is
    // measured against this size, so the window need not return to exactly 500.
    const QSize small = w.size();
    EXPECT_LT(small.height(), 500);
    w.setShowTaskInformationsChecked(true);
    w.on_cbShowTaskInformations_clicked();
    EXPECT_TRUE(group->isVisible());
    EXPECT_GT(w.size().height(), small.height());

    // The worker's thread reads the box and sets the button's text; the
    // text changes on the GUI thread.
    w.setAutoCloseChecked(true);
    // Starts false while the box is checked, so a true value proves that the thread really read
    // the box.
    bool seen = false;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        seen = w.isAutoCloseChecked();
        w.setCancelButtonText(QStringLiteral("Close"));
    }));
    thread->start();
    // Waiting blocks the GUI thread without running its event loop, so the queued text change
    // cannot slip in before the next check. It also keeps the captured locals alive until the
    // thread has ended.
    ASSERT_TRUE(thread->wait(10000));
    EXPECT_TRUE(seen);
    EXPECT_EQ(w.cancelButtonText(), QStringLiteral("Cancel")); // not yet: queued
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.cancelButtonText() == QStringLiteral("Close"); }, 5000));
    // A real click toggles the box from checked to unchecked, and the getter must follow.
    cbClose->click();
    EXPECT_FALSE(w.isAutoCloseChecked());
}

// Emits what a worker reports about the database, from its own thread.
class DbWorker : public CWorkerThread
{
public:
    QStringList folders;
    QString lockedUuid;

protected:
    void run() override
    {
        // Both signals leave from the worker's thread, the lock first, and take effect only once
        // the GUI thread runs its event loop.
        emit setLockDb(lockedUuid, true);
        emit updated_db(folders);
    }
};

TEST_F(MainWindowTest, DatabaseChangesOfWorkersReachTheOpenDatabase)
{
    CDbManager writer(nullptr, nullptr, nullptr, nullptr, false);
    ASSERT_TRUE(writer.writeDbTypeXml(database + QStringLiteral("/DB_type.xml"), QStringLiteral("DCP/PLX"), -1));
    myCDB record;
    ClipSpec spec;
    spec.encType = QStringLiteral("JP2K FOR DCINEMA");
    // The clip is on disk before the database is loaded, but no list names it yet; only the
    // worker's report can add it.
    const QString clip = makeClip(database, spec, record, 0x10);
    TestWindow w(0);
    w.dbManager().load(database, nullptr, nullptr, false); // no list file yet
    ASSERT_EQ(w.dbManager().dbType(), QStringLiteral("DCP/PLX"));
    auto *worker = new DbWorker;
    worker->folders = { clip };
    worker->lockedUuid = uuidFrom(0x77); // not in the database: nothing to lock
    delete w.m_pCopyThread; // the window's own
    w.m_pCopyThread = worker;
    // Wiring must come before start(), because signals emitted with no connection are lost. It
    // also sets the worker's parent window.
    w.wireWorker(worker);
    EXPECT_EQ(worker->parentWindow(), &w);
    worker->start();
    ASSERT_TRUE(worker->wait(10000));
    const QString list = database + QStringLiteral("/db_content.xml");
    EXPECT_FALSE(QString::fromLatin1(readAll(list)).contains(uuidFrom(0x10))); // queued, not yet applied
    EXPECT_TRUE(QTest::qWaitFor([&] { return QString::fromLatin1(readAll(list)).contains(uuidFrom(0x10)); }, 5000));
    // The lock request was emitted before the folder list, which has been applied by now. An
    // unknown UUID must leave the database unlocked.
    EXPECT_FALSE(w.dbManager().isLocked());
}

} // namespace

} // namespace mainwindow_test_unit
