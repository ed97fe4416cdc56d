// The window's start-up in the executor and in the one-shot modes, and the
// task check: which passes run in which order, the timers, the refusals.

#include "shell_fixture.h"

#include <QApplication>
#include <QTimer>

namespace startup_test_unit {

using namespace tavrel::test;

namespace {

// Records the passes of the task check in the order they ran.
class StartupWindow : public TestWindow
{
public:
    using TestWindow::TestWindow;
    using MainWindow::m_fullPassClock;
    using MainWindow::m_pDropInTimer;
    using MainWindow::m_pTaskTimer;

    QStringList calls;
    void processTaskCommands(bool full) override { calls << (full ? QStringLiteral("full") : QStringLiteral("quick")); }
    void dispatchTasks() override { calls << QStringLiteral("dispatch"); }
    void updateTrayStatus() override { calls << QStringLiteral("tray"); }

protected:
    bool sendToProgram(const QString &channel, const QString &message, int timeoutMs) override
    {
        calls << QStringLiteral("send:") + message;
        return TestWindow::sendToProgram(channel, message, timeoutMs);
    }
};

using Startup = ShellTest;

TEST_F(Startup, ExecutorLoadsThenChecksWithAFullPassAndStartsBothTimers)
{
    StartupWindow w(0);
    ASSERT_TRUE(w.startExecutor(false));
    // The pass after the task files were loaded, then the first check: the
    // clock had not been started, so that is a full pass too.
    EXPECT_EQ(w.calls, (QStringList { "full", "full", "dispatch", "tray" }));
    EXPECT_EQ(w.trayMessage(), QStringLiteral("Loading tasks..."));
    EXPECT_FALSE(w.isVisible());
    ASSERT_NE(w.m_pTaskTimer, nullptr);
    ASSERT_NE(w.m_pDropInTimer, nullptr);
    EXPECT_TRUE(w.m_pTaskTimer->isActive());
    EXPECT_EQ(w.m_pTaskTimer->interval(), 3000);
    EXPECT_TRUE(w.m_pDropInTimer->isActive());
    EXPECT_EQ(w.m_pDropInTimer->interval(), 7500);
    QSettings store { QString::fromLatin1(CSettings::kOrganization), QString::fromLatin1(CSettings::kApplication) };
    EXPECT_EQ(store.value(QStringLiteral("settings/Version")).toString(), QStringLiteral("5.2.11"));

    // The next tick is a quick pass; once the clock is gone a full one again.
    w.calls.clear();
    EXPECT_TRUE(w.OnCheckTask());
    EXPECT_EQ(w.calls, (QStringList { "quick", "dispatch", "tray" }));
    w.calls.clear();
    w.m_fullPassClock.invalidate();
    EXPECT_TRUE(w.OnCheckTask());
    EXPECT_EQ(w.calls, (QStringList { "full", "dispatch", "tray" }));
    EXPECT_TRUE(w.m_fullPassClock.isValid());
}

// "-maingui": the main program is shown once the task files are in, before
// the first check; when it does not run it is started with "-show".
TEST_F(Startup, MainProgramShownAfterTheTasksWereLoaded)
{
    StartupWindow w(0);
    ASSERT_TRUE(w.startExecutor(true));
    EXPECT_EQ(w.calls, (QStringList { "full", "send:Tavrel_Wnd_visible", "full", "dispatch", "tray" }));
    EXPECT_EQ(recordedArgs(mainProgram), QStringList { "-show" });
}

TEST_F(Startup, OneShotModeStartsNoTimerAndRunsNoPass)
{
    for (const bool shown : { false, true }) {
        StartupWindow w(1);
        w.setShowWindow(shown);
        ASSERT_TRUE(w.startExecutor(false));
        EXPECT_TRUE(w.calls.isEmpty());
        EXPECT_EQ(w.m_pTaskTimer, nullptr);
        EXPECT_EQ(w.windowTitle(), QStringLiteral("Velmora plugin"));
        EXPECT_TRUE(w.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_EQ(w.isVisible(), shown);
        EXPECT_EQ(w.trayIcon(), nullptr);
        EXPECT_TRUE(w.m_fullPassClock.isValid());
    }
}

// A database the start-up choice cannot settle on ends the start-up before
// anything is loaded or any timer runs.
TEST_F(Startup, NoUsableDatabaseEndsTheStartUp)
{
    // Below a plain file: no folder can be made there.
    const QString blocker = m_profile.path() + QStringLiteral("/file");
    ASSERT_TRUE(writeAll(blocker, "x"));
    globalSettings().setValue(QStringLiteral("/settings/Database"), blocker + QStringLiteral("/DB"));
    StartupWindow w(0);
    EXPECT_FALSE(w.startExecutor(false));
    EXPECT_EQ(w.chooserCalls, 1);
    EXPECT_TRUE(w.calls.isEmpty());
    EXPECT_EQ(w.m_pTaskTimer, nullptr);
}

// Settings that cannot be read: the critical box without parent, false.
TEST_F(Startup, UnreadableSettingsShowTheCriticalBox)
{
    // A user profile below a plain file cannot be made, not even by root.
    const QString blocker = m_profile.path() + QStringLiteral("/file");
    ASSERT_TRUE(writeAll(blocker, "x"));
    ScopedEnv profile("USERPROFILE", blocker + QStringLiteral("/profile"));
    globalSettings().initDefaults();
    // The settings' own warnings are modal boxes: close each as it opens.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (QWidget *box = QApplication::activeModalWidget())
            box->close();
    });
    closer.start(20);

    StartupWindow w(0);
    EXPECT_FALSE(w.startExecutor(false));
    ASSERT_FALSE(w.boxes.empty());
    EXPECT_EQ(w.boxes.back().text, QStringLiteral("Cannot read application settings."));
    EXPECT_EQ(w.boxes.back().icon, QMessageBox::Critical);
    EXPECT_FALSE(w.boxes.back().hasParent);
    EXPECT_TRUE(w.calls.isEmpty());
}

} // namespace

} // namespace startup_test_unit
