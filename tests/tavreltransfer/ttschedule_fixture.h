#pragma once

// The real TavrelSchedule seen from a TavrelTransfer test: the executor's
// environment for this process, whether its channel answers, and its end.

#include "handoff.h"
#include "harness.h"

#include "platform/singleinstance.h"
#include "testutil.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

namespace ttschedule_fixture {

// The environment of the executor's runs, for this process too: the
// presence test and a detached start reach the same channel folder.
struct ScheduleEnvironment
{
    explicit ScheduleEnvironment(const e2e::Executor &x)
        : home("HOME", x.home())
        , config("XDG_CONFIG_HOME", x.home() + QStringLiteral("/.config"))
        , runtime("XDG_RUNTIME_DIR", x.root() + QStringLiteral("/runtime"))
    {
    }
    tavrel::test::ScopedEnv home;
    tavrel::test::ScopedEnv config;
    tavrel::test::ScopedEnv runtime;
};

inline bool scheduleAnswers()
{
    QtLocalPeer peer(nullptr, tavreltransfer::kScheduleChannel);
    return peer.sendMessage(QString(), 2000);
}

// Events keep flowing while it waits: the window under test works on them.
inline bool waitWithEvents(const std::function<bool()> &done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(100);
    }
    return true;
}

// Ends a TavrelSchedule that the code under test started detached.
inline void stopDetachedSchedule()
{
    QtLocalPeer peer(nullptr, tavreltransfer::kScheduleChannel);
    if (!peer.sendMessage(QStringLiteral("Tavrel_daemon_quit"), 5000))
        return;
    EXPECT_TRUE(waitWithEvents([] { return !scheduleAnswers(); }, 60000));
}

} // namespace ttschedule_fixture
