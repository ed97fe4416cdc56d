#pragma once

// A main window built in a private work root, with a hook that records what
// the duplicate check saw of the polling timers.

#include "window_testutil.h"
#include "shell/mainwindow.h"
#include "testutil.h"

#include "clipdb/dbmanager.h"
#include "settings/settings.h"
#include "tasks/taskmanager.h"

#include <QSettings>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

namespace shell_test
{

class TestWindow : public MainWindow
{
public:
    using MainWindow::createTimers;

    void checkClipUniqueness() override
    {
        TimerStates s;
        for (QTimer *t : { eventTimer, deviceStatusTimer, connectionTimer })
            s.push_back(t && t->isActive());
        duplicateChecks.push_back(s);
    }

    bool allTimersRunning() const
    {
        for (QTimer *t : { eventTimer, deviceStatusTimer, connectionTimer })
            if (!t || !t->isActive())
                return false;
        return true;
    }

    bool noTimerRunning() const
    {
        for (QTimer *t : { eventTimer, deviceStatusTimer, connectionTimer })
            if (t && t->isActive())
                return false;
        return true;
    }

    using TimerStates = std::vector<bool>;
    std::vector<TimerStates> duplicateChecks;
};

class ShellTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fresh work root and an empty store, so the window's settings
        // load creates everything inside this test's own folder.
        m_profile = tavrel::test::freshProfileAndStore();
    }
    void TearDown() override
    {
        window.reset();
        m_profile.reset();
    }

    TestWindow &makeWindow()
    {
        window = std::make_unique<TestWindow>();
        return *window;
    }

    std::unique_ptr<tavrel::test::ScopedUserProfile> m_profile;
    std::unique_ptr<TestWindow> window;
};

} // namespace shell_test
