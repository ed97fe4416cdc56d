// The window while it runs: timers, messages from other programs through
// the real channel, closing, Quit and its window state, the page change, a
// language change, the end of a started program and the destructor.

#include "shell_fixture.h"

#include "dialogs/device/dlgdevicestatus.h"
#include "dialogs/device/dlgkorvelsettings.h"
#include "dialogs/device/dlglocate.h"
#include "dialogs/device/dlgsendcommand.h"
#include "dialogs/z4/dlgz4settings.h"
#include "gui/dlgabout.h"
#include "platform/singleinstance.h"
#include "settings/settings.h"

#include <QCloseEvent>
#include <QDialog>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>

namespace mainwindow_test_unit {

using namespace shell_test;

namespace
{

// Tests of a window that is alive but mostly driven by direct calls. A test picks makeWindow when
// the timers must not exist yet and makeRunningWindow when they must. runLoop is used where an
// exit code has to be seen, and the Messages fixture builds on it.
class Running : public ShellTest
{
protected:
    // The timers come back created but stopped, so a test that needs them ticking must still call
    // change_timer_state(true).
    TestWindow &makeRunningWindow()
    {
        TestWindow &w = makeWindow();
        w.createTimers();
        return w;
    }

    // Runs the application's own loop (what Quit and "Tavrel_quit" end)
    // until `body` has been run and the loop ended, or 10 s.
    int runLoop(const std::function<void()> &body)
    {
        // The body is queued rather than called, because QCoreApplication::exit() does nothing
        // until exec() is running. A quit made directly here would be lost and the loop would run
        // until the guard fires.
        QTimer::singleShot(0, body);
        QTimer guard;
        guard.setSingleShot(true);
        // 99 marks a timeout. It differs from 0 (the window quit) and from 100 (the helper in
        // Messages::send ended), so a hang can't pass for either.
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        guard.start(10000);
        return QCoreApplication::exec();
    }
};

// Two stops followed by one start must leave the timers running. With a nesting count, the second
// stop would still be outstanding and they would stay off.
TEST_F(Running, TimerSwitchHasNoNestingCount)
{
    TestWindow &w = makeRunningWindow();
    EXPECT_TRUE(w.noTimerRunning());
    w.change_timer_state(true);
    EXPECT_TRUE(w.allTimersRunning());
    EXPECT_EQ(w.eventTimer->interval(), 1500);
    EXPECT_EQ(w.deviceStatusTimer->interval(), 200);
    EXPECT_EQ(w.connectionTimer->interval(), 5000);
    w.change_timer_state(false);
    w.change_timer_state(false);
    EXPECT_TRUE(w.noTimerRunning());
    w.change_timer_state(true);
    EXPECT_TRUE(w.allTimersRunning());
    for (QTimer *t : { w.eventTimer, w.deviceStatusTimer, w.connectionTimer })
        EXPECT_EQ(t->parent(), &w);
}

// createTimers is not called here, so the timer pointers are null while the switch and the update
// message run. The message must still get as far as its one duplicate check.
TEST_F(Running, TimerSwitchBeforeTheTimersExistDoesNothing)
{
    TestWindow &w = makeWindow();
    w.change_timer_state(true);
    w.change_timer_state(false);
    w.myon_messageReceived(QStringLiteral("Tavrel_UpdateDB"));
    EXPECT_EQ(w.eventTimer, nullptr);
    ASSERT_EQ(w.duplicateChecks.size(), 1u);
}

TEST_F(Running, DuplicateCheckOnlyOnTheDatabasePageWithTimersStopped)
{
    TestWindow &w = makeRunningWindow();
    w.change_timer_state(true);
    // Neither of these page changes may start a check. They also leave the tab on 0, so going to 1
    // below is a real change; QTabWidget emits no signal when the index stays the same.
    w.tabWidget->setCurrentIndex(2);
    w.tabWidget->setCurrentIndex(0);
    EXPECT_TRUE(w.duplicateChecks.empty());
    EXPECT_TRUE(w.allTimersRunning());
    w.tabWidget->setCurrentIndex(1);
    ASSERT_EQ(w.duplicateChecks.size(), 1u);
    // The entry holds the timer states at the moment of the check. All three are off there and on
    // again in the next line, so the page change itself pauses and resumes them.
    EXPECT_EQ(w.duplicateChecks[0], TestWindow::TimerStates({ false, false, false }));
    EXPECT_TRUE(w.allTimersRunning());
}

// close() returns false when the close event is refused, yet the window must be hidden and the
// object still alive.
TEST_F(Running, ClosingOnlyHides)
{
    TestWindow &w = makeWindow();
    w.show();
    QSignalSpy destroyed(&w, &QObject::destroyed);
    EXPECT_FALSE(w.close());
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(destroyed.count(), 0);
}

const char *const kStateKeys[] = { "geometry", "windowState", "lvTask_sortIndicatorSection",
    "lvTask_sortIndicatorOrder", "lwDb_sortIndicatorSection", "lwDb_sortIndicatorOrder",
    "lwClipList_sortIndicatorSection", "lwClipList_sortIndicatorOrder" };

TEST_F(Running, QuitWritesTheWindowStateAndEndsTheLoop)
{
    TestWindow &w = makeWindow();
    w.show();
    // The three views get different columns, so a value saved under the wrong view's key shows up
    // below. In the file, descending order reads as 1 and ascending as 0.
    w.lvTask->sortByColumn(3, Qt::DescendingOrder);
    w.lwDb->sortByColumn(5, Qt::AscendingOrder);
    w.lwClipList->sortByColumn(6, Qt::DescendingOrder);
    const QString file = MainWindow::windowStateFile();
    EXPECT_EQ(file, globalSettings().settingsFolder() + QStringLiteral("/Tavrel.ini"));
    EXPECT_EQ(runLoop([&w] { w.action_Quit->trigger(); }), 0);
    EXPECT_FALSE(w.isVisible());

    QSettings state(file, QSettings::IniFormat);
    // The equal count together with the contains() loop proves that the file holds exactly these
    // keys: a missing one fails the loop, an extra one fails the count.
    EXPECT_EQ(state.allKeys().size(), int(std::size(kStateKeys)));
    for (const char *key : kStateKeys)
        EXPECT_TRUE(state.contains(QLatin1String(key))) << key;
    EXPECT_EQ(state.value("lvTask_sortIndicatorSection").toInt(), 3);
    EXPECT_EQ(state.value("lvTask_sortIndicatorOrder").toInt(), 1);
    EXPECT_EQ(state.value("lwDb_sortIndicatorSection").toInt(), 5);
    EXPECT_EQ(state.value("lwDb_sortIndicatorOrder").toInt(), 0);
    EXPECT_EQ(state.value("lwClipList_sortIndicatorSection").toInt(), 6);
    EXPECT_EQ(state.value("lwClipList_sortIndicatorOrder").toInt(), 1);
    // A plain QMainWindow is enough to show that the saved bytes are well formed, since both calls
    // return false on data they can't read. restoreState also needs the version number used when
    // saving, here 0.
    QMainWindow other;
    EXPECT_TRUE(other.restoreGeometry(state.value("geometry").toByteArray()));
    EXPECT_TRUE(other.restoreState(state.value("windowState").toByteArray(), 0));
}

// Messages arrive through the real channel, sent by a second process.
class Messages : public Running
{
protected:
    void SetUp() override
    {
        Running::SetUp();
        ASSERT_TRUE(m_runtime.isValid());
        m_oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        // This is set before the peer is built, and the helper process inherits it, so both ends
        // run with the same private directory.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
        m_peer = std::make_unique<QtLocalPeer>(nullptr, QStringLiteral("Tavrel.exe"));
        // This side has to be the receiver. If it were a client, another instance would hold the
        // name and no message would arrive here.
        ASSERT_FALSE(m_peer->isClient()) << m_peer->errorString().toStdString();
    }
    // The peer goes first, while the variable still names the private directory and before the
    // base class tears down, so no message can reach a window that is being destroyed.
    void TearDown() override
    {
        m_peer.reset();
        qputenv("XDG_RUNTIME_DIR", m_oldRuntime);
        Running::TearDown();
    }

    // Call this once the window exists. With the window as receiver, Qt drops the connection when
    // either end is destroyed.
    void listen(TestWindow &w)
    {
        QObject::connect(m_peer.get(), &QtLocalPeer::messageReceived, &w, &MainWindow::myon_messageReceived);
    }

    // Sends from a helper process; the loop result is 100 once the helper
    // ended (sent = its exit code 0), or the window's own exit code.
    int send(const QString &text, bool *sent)
    {
        QProcess helper;
        // If the helper can't be started, finished is never emitted, and the guard in runLoop ends
        // the wait with 99.
        QObject::connect(&helper, &QProcess::finished, [] { QCoreApplication::exit(100); });
        const int result = runLoop([&helper, text] {
            helper.start(QStringLiteral(SINGLEINSTANCE_HELPER),
                { QStringLiteral("send"), QStringLiteral("Tavrel.exe"), text, QStringLiteral("5000") });
        });
        // When the message itself ends the loop, as "Tavrel_quit" does, the helper may still be
        // running. Its exit code means something only after it has finished.
        if (helper.state() != QProcess::NotRunning)
            helper.waitForFinished(10000);
        *sent = helper.exitStatus() == QProcess::NormalExit && helper.exitCode() == 0;
        return result;
    }

    // Created with the fixture and removed with it, so the directory is there before SetUp and
    // outlasts the peer, which TearDown drops.
    QTemporaryDir m_runtime;
    QByteArray m_oldRuntime;
    std::unique_ptr<QtLocalPeer> m_peer;
};

// An empty text must act just like "Tavrel_Wnd_visible".
TEST_F(Messages, ShowAndHide)
{
    TestWindow &w = makeRunningWindow();
    listen(w);
    bool sent = false;
    for (const QString &show : { QString(), QStringLiteral("Tavrel_Wnd_visible") }) {
        SCOPED_TRACE(show.toStdString());
        // Each round starts again from a minimised window, so the second text can't pass on the
        // state the first one left.
        w.hide();
        w.showMinimized();
        ASSERT_EQ(send(show, &sent), 100);
        EXPECT_TRUE(sent);
        EXPECT_TRUE(w.isVisible());
        EXPECT_FALSE(w.isMinimized());
        EXPECT_FALSE(w.isMaximized());
    }
    ASSERT_EQ(send(QStringLiteral("Tavrel_Wnd_hide"), &sent), 100);
    EXPECT_TRUE(sent);
    EXPECT_FALSE(w.isVisible());
}

// Near misses: wrong case, a trailing space, an extra letter and an unknown command. They show
// that a text must match exactly.
TEST_F(Messages, OtherTextsAreIgnored)
{
    TestWindow &w = makeRunningWindow();
    listen(w);
    w.show();
    w.change_timer_state(true);
    bool sent = false;
    for (const QString &text : { QStringLiteral("tavrel_quit"), QStringLiteral("Tavrel_Wnd_hide "),
             QStringLiteral("Tavrel_UpdateDBx"), QStringLiteral("Tavrel_daemon_quit") }) {
        // 100 means the helper's end stopped the loop. Had "tavrel_quit" been taken as the quit
        // command, the result would be 0.
        ASSERT_EQ(send(text, &sent), 100) << text.toStdString();
        EXPECT_TRUE(sent);
        EXPECT_TRUE(w.isVisible()) << text.toStdString();
    }
    EXPECT_TRUE(w.duplicateChecks.empty());
    EXPECT_TRUE(w.allTimersRunning());
}

// Unlike the Quit action, which saves the window state, the quit message ends the loop with the
// same code 0 but must leave no state file.
TEST_F(Messages, QuitEndsWithZeroAndWritesNoWindowState)
{
    TestWindow &w = makeRunningWindow();
    listen(w);
    w.show();
    bool sent = false;
    EXPECT_EQ(send(QStringLiteral("Tavrel_quit"), &sent), 0);
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(QFileInfo::exists(MainWindow::windowStateFile()));
}

TEST_F(Messages, UpdateDbReloadsWithTimersStoppedThenChecksDuplicates)
{
    TestWindow &w = makeRunningWindow();
    listen(w);
    // The manager has no folder yet: the reload takes the settings' one.
    const QString db = m_profile->path() + QStringLiteral("/DB");
    ASSERT_TRUE(QDir().mkpath(db));
    globalSettings().setValue(QStringLiteral("/settings/Database"), db);
    globalSettings().load(false, false);
    // The type is written straight into the folder, so the window can only learn "Z4_HD" by
    // reading that folder during the reload.
    ASSERT_TRUE(w.dbManager->writeDbTypeXml(db + QStringLiteral("/DB_type.xml"), QStringLiteral("Z4_HD")));
    w.change_timer_state(true);
    bool sent = false;
    ASSERT_EQ(send(QStringLiteral("Tavrel_UpdateDB"), &sent), 100);
    EXPECT_TRUE(sent);
    ASSERT_EQ(w.duplicateChecks.size(), 1u);
    EXPECT_EQ(w.duplicateChecks[0], TestWindow::TimerStates({ false, false, false }));
    EXPECT_TRUE(w.allTimersRunning());
    // The reload read the database folder: it now knows its type.
    EXPECT_EQ(w.hostDatabaseType(), "Z4_HD");
}

TEST_F(Running, LanguageChangeKeepsTheConstructorsTextsAndChoices)
{
    TestWindow &w = makeWindow();
    // The choices are far from the first entry, so a list that is refilled and falls back to index
    // 0 is noticed. 21 is the last of 22 entries.
    w.item_8_1->setCurrentIndex(21);
    w.item_8_0->setCurrentIndex(7);
    w.cbPriority->setCurrentIndex(41);
    // These entries are added at run time, so setting the form's texts again can't bring them
    // back; they have to survive the change.
    w.cbCategory->addItems({ QStringLiteral("All"), QStringLiteral("News"), QStringLiteral("Sport"),
        QStringLiteral("Trailer") });
    w.cbCategory->setCurrentIndex(3);
    w.edTC->setText(QStringLiteral("10:00:00:00"));

    QEvent change(QEvent::LanguageChange);
    // sendEvent handles the event before it returns, so the texts can be checked at once.
    QCoreApplication::sendEvent(&w, &change);

    // The form's own texts are back ...
    EXPECT_EQ(w.edStatus->text(), "NOT CONNECTED");
    EXPECT_EQ(w.edFile->text(), "NO FILE LOADED");
    EXPECT_EQ(w.tabWidget->tabText(1), "Clip database");
    EXPECT_EQ(w.action_Quit->text(), "&Quit");
    // ... and so are the constructor's, with every choice where it was.
    EXPECT_EQ(w.windowTitle(), "Tavrel");
    EXPECT_EQ(w.action_VelmoraTavrel_manual->text(), "&Tavrel manual");
    EXPECT_EQ(w.pbAddClipToDb->text(), "Add to Tavrel");
    EXPECT_EQ(w.item_8_1->count(), 22);
    EXPECT_EQ(w.item_8_1->itemText(0), "PAL");
    EXPECT_EQ(w.item_8_1->currentIndex(), 21);
    EXPECT_EQ(w.item_8_1->currentText(), "2K 48i");
    EXPECT_EQ(w.item_8_0->count(), 13);
    EXPECT_EQ(w.item_8_0->currentText(), "JPEG 2000 250 MBits/s");
    EXPECT_EQ(w.item_8_3->itemText(0), "422");
    EXPECT_EQ(w.textLabel1_2_7->text(), "Video Standard");
    EXPECT_EQ(w.cbPriority->count(), 100);
    EXPECT_EQ(w.cbPriority->itemText(0), "1");
    // The entries count from 1, so index 41 shows "42".
    EXPECT_EQ(w.cbPriority->currentText(), "42");
    EXPECT_EQ(w.cbCategory->count(), 4);
    EXPECT_EQ(w.cbCategory->itemText(1), "News");
    EXPECT_EQ(w.cbCategory->currentText(), "Trailer");
    EXPECT_EQ(w.cbFormat->count(), 0);
}

// The slot runs while the process is still emitting finished, so it may only clear the pointer and
// leave the deletion for later. Deleting the sender at once would pull it away in the middle of
// its own signal.
TEST_F(Running, ExtProcessExitedReleasesTheProcessLater)
{
    TestWindow &w = makeWindow();
    auto *process = new QProcess(&w);
    w.childProcess = process;
    QSignalSpy gone(process, &QObject::destroyed);
    QObject::connect(process, &QProcess::finished, &w, &MainWindow::ExtProcessExited);
    process->start(QStringLiteral("/bin/true"));
    ASSERT_TRUE(process->waitForFinished(5000));
    EXPECT_EQ(w.childProcess, nullptr);
    EXPECT_EQ(gone.count(), 0);
    // No event loop runs here, so the deferred deletion is carried out by hand. The process
    // pointer is dangling from here on.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(gone.count(), 1);
}

// The odd sizes pin down the rounding. QRect::right() is left + width - 1, so on an 800 x 600
// screen at 0,0 the left edge is 799 / 2 - 401 / 2 = 399 - 200 = 199, and the top is 299 - 150 =
// 149.
TEST_F(Running, CentredOnItsScreen)
{
    TestWindow &w = makeWindow();
    w.resize(401, 301);
    w.centerOnScreen();
    const QRect area = w.screen()->geometry();
    EXPECT_EQ(w.geometry().left(), (area.left() + area.right()) / 2 - 401 / 2);
    EXPECT_EQ(w.geometry().top(), (area.top() + area.bottom()) / 2 - 301 / 2);
}

TEST_F(Running, AboutBoxIsModalWithTheTimersPaused)
{
    TestWindow &w = makeRunningWindow();
    w.change_timer_state(true);
    QString title;
    bool modal = false;
    bool paused = false;
    // trigger() below doesn't return until the box is closed, so this is queued first and runs
    // inside the box's own loop. It notes the state while the box is open, then accepts it. If no
    // box is up, the variables keep their defaults and the checks fail.
    QTimer::singleShot(0, [&] {
        QWidget *box = QApplication::activeModalWidget();
        if (!box)
            return;
        title = box->windowTitle();
        modal = box->isModal() && box->parentWidget() == &w;
        paused = w.noTimerRunning();
        static_cast<QDialog *>(box)->accept();
    });
    w.action_About->trigger();
    EXPECT_EQ(title, "Tavrel");
    EXPECT_TRUE(modal);
    EXPECT_TRUE(paused);
    EXPECT_TRUE(w.allTimersRunning());
    // The about box is gone; only the window's modeless dialogs remain.
    EXPECT_TRUE(w.findChildren<DlgAbout *>().isEmpty());
}

TEST_F(Running, TheModelessDialogsAreMadeOnceHiddenWithTheWindowAsParent)
{
    TestWindow &w = makeWindow();
    const QList<QDialog *> modeless = { w.dlgZ4Settings, w.dlgKorvelSettings, w.dlgLocate, w.dlgDeviceStatus,
        w.dlgSendCommand };
    for (QDialog *d : modeless) {
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->parentWidget(), &w) << d->metaObject()->className();
        EXPECT_FALSE(d->isVisible()) << d->metaObject()->className();
    }
    // A count of exactly one shows that no second copy hangs below the window.
    EXPECT_EQ(w.findChildren<DlgZ4Settings *>().size(), 1);
    EXPECT_EQ(w.findChildren<DlgKorvelSettings *>().size(), 1);
}

// These tests destroy the window themselves with window.reset() and then look at what its
// destructor left behind. References to the window are invalid after that call.
class Shutdown : public ShellTest
{
};

// An empty list in memory must not replace the user's file on exit. The content is no real device
// list, so any rewrite would change the bytes.
TEST_F(Shutdown, AListNeverLoadedLeavesTheFileAlone)
{
    makeWindow();
    const QString list = globalSettings().deviceListFile();
    const QByteArray before = "<not touched/>\r\n";
    ASSERT_TRUE(tavrel::test::writeAll(list, before));
    window.reset();
    EXPECT_EQ(tavrel::test::readAll(list), before);
}

TEST_F(Shutdown, TheDeviceListIsSavedAndAChildProcessKilled)
{
    TestWindow &w = makeWindow();
    const QString list = globalSettings().deviceListFile();
    // With the old file gone, whatever is read back later must have been written by the
    // destructor.
    QFile::remove(list);
    w.deviceManager.groups.append(CGroup(QStringLiteral("Studio")));
    w.deviceManager.groups[0].addDevice(CDevice(QStringLiteral("Player A"), QStringLiteral("127.0.0.1"), 0,
        QStringLiteral("Studio")));
    // Not a child of the window, so only the window's own shutdown ends it.
    auto child = std::make_unique<QProcess>();
    w.childProcess = child.get();
    child->start(QStringLiteral("/bin/sleep"), { QStringLiteral("30") });
    ASSERT_TRUE(child->waitForStarted(5000));
    window.reset();
    const QByteArray saved = tavrel::test::readAll(list);
    EXPECT_TRUE(saved.contains("Player A")) << saved.constData();
    // The sleep lasts 30 s, so an end within 5 s means it was killed. waitForFinished returns
    // false for a process already known to have ended, so the destructor must not wait for the end
    // itself.
    ASSERT_TRUE(child->waitForFinished(5000));
    // Qt reports CrashExit for a process ended by a signal; a sleep that ran its course would give
    // NormalExit.
    EXPECT_EQ(child->exitStatus(), QProcess::CrashExit);
}

} // namespace

} // namespace mainwindow_test_unit
