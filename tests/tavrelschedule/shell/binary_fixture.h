#pragma once

// The real TavrelSchedule program in a private desktop: its own user
// profile, settings store and channel folder, offscreen. Runs it to its end
// or keeps it running, and stops it the way a session does (SIGTERM).

#include "platform/singleinstance.h"
#include "settings/fileops.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace tavrel::test {

class BinaryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        home = m_root.path() + QStringLiteral("/home");
        config = m_root.path() + QStringLiteral("/config");
        runtime = m_root.path() + QStringLiteral("/runtime");
        for (const QString &d : { home, config, runtime }) {
            ASSERT_TRUE(QDir().mkpath(d));
        }
        ASSERT_TRUE(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        program = qEnvironmentVariable("TAVREL_BIN_DIR") + QStringLiteral("/TavrelSchedule");
        ASSERT_TRUE(QFileInfo(program).isExecutable()) << program.toStdString();
    }
    void TearDown() override
    {
        for (auto &p : m_running) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(30000);
            }
        }
    }

    QString workRoot() const { return home + QStringLiteral("/Velmora Tavrel"); }
    QString settingsFile() const { return config + QStringLiteral("/VelmoraLabs/Tavrel.conf"); }
    QString defaultDatabase() const { return workRoot() + QStringLiteral("/Default_DCinema/DB"); }
    QVariant setting(const QString &key) const
    {
        QSettings store(settingsFile(), QSettings::IniFormat);
        return store.value(key);
    }
    void setSetting(const QString &key, const QString &value) const
    {
        QSettings store(settingsFile(), QSettings::IniFormat);
        store.setValue(key, value);
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("USERPROFILE"), userProfile.isEmpty() ? home : userProfile);
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }

    QProcess *start(const QStringList &args)
    {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(environment());
        p->setProcessChannelMode(QProcess::ForwardedChannels);
        p->start(program, args);
        EXPECT_TRUE(p->waitForStarted(30000));
        m_running.push_back(std::move(p));
        return m_running.back().get();
    }
    // Exit code of a run to its end (the low byte, as the system keeps it);
    // -1000 when it did not end by itself.
    int run(const QStringList &args, int waitMs = 120000)
    {
        QProcess *p = start(args);
        if (!p->waitForFinished(waitMs) || p->exitStatus() != QProcess::NormalExit)
            return -1000;
        return p->exitCode();
    }
    static int low(int code) { return code & 0xff; }

    // True once a program owns the channel `id` (it takes messages).
    bool ownsChannel(const QString &id, int waitMs = 60000)
    {
        ScopedEnv env("XDG_RUNTIME_DIR", runtime);
        return QTest::qWaitFor(
            [&] {
                QtLocalPeer peer(nullptr, id);
                return peer.sendMessage(QStringLiteral("Tavrel_test_ping"), 500);
            },
            waitMs);
    }
    // Waits until the program catches `signal`, then sends it; the exit
    // code, or -1000 when it did not end normally.
    static int stop(QProcess *p, int signal = SIGTERM)
    {
        const QString status = QStringLiteral("/proc/%1/status").arg(p->processId());
        const bool catching = QTest::qWaitFor(
            [&] {
                const QByteArray text = readAll(status);
                const int at = text.indexOf("SigCgt:");
                if (at < 0)
                    return false;
                const qulonglong mask = text.mid(at + 7, text.indexOf('\n', at) - at - 7).trimmed().toULongLong(nullptr, 16);
                return (mask & (1ULL << (signal - 1))) != 0;
            },
            60000);
        if (!catching)
            return -1000;
        ::kill(pid_t(p->processId()), signal);
        if (!p->waitForFinished(60000) || p->exitStatus() != QProcess::NormalExit)
            return -1000;
        return p->exitCode();
    }

    QString home;
    QString config;
    QString runtime;
    QString userProfile; // empty: home
    QString program;

private:
    QTemporaryDir m_root;
    std::vector<std::unique_ptr<QProcess>> m_running;
};

} // namespace tavrel::test
