#pragma once

// A private desktop for the executor's window: user profile, settings store,
// channel folder and autostart folder in temporary folders; programs at the
// main program's and TavrelTransfer's paths that record their arguments; the
// single-instance helper as the other programs; and a window whose message
// boxes, chooser, balloons and event loop end are scripted and recorded.

#include "shell/dropzone.h"
#include "shell/mainwindow.h"

#include "worker/workerthread.h"

#include "settings/fileops.h"
#include "settings/settings.h"
#include "tasks/task.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <deque>
#include <memory>

namespace tavrel::test {

struct SentMessage {
    QString channel;
    QString message;
    int timeoutMs;
    bool delivered;
};

class TestWindow : public MainWindow
{
public:
    explicit TestWindow(int workerMode, bool tray = false)
        : MainWindow(nullptr, workerMode)
        , m_tray(tray)
    {
    }

    struct Box {
        QMessageBox::Icon icon;
        QString text;
        bool hasParent;
    };
    std::vector<Box> boxes;
    std::deque<int> boxAnswers;       // answer of each box with buttons, in order
    std::deque<QString> chooserAnswers; // "" cancels
    int chooserCalls = 0;
    std::vector<SentMessage> sent;
    int deliverable = -1;
    std::vector<std::pair<QString, QSystemTrayIcon::MessageIcon>> balloons;
    std::vector<int> quitCodes;

    using MainWindow::m_pAudioDubThread;
    using MainWindow::m_pConvertThread;
    using MainWindow::m_pCopyThread;
    using MainWindow::m_pExportThread;
    using MainWindow::m_pTransferThreads;
    using MainWindow::wireWorker;

protected:
    bool hasSystemTray() const override { return m_tray; }
    int showMessageBox(QWidget *parent, QMessageBox::Icon icon, const QString &, const QString &text,
        const QStringList &buttons) override
    {
        boxes.push_back({ icon, text, parent != nullptr });
        if (buttons.isEmpty())
            return 0;
        if (boxAnswers.empty())
            return -1;
        const int a = boxAnswers.front();
        boxAnswers.pop_front();
        return a;
    }
    QString chooseDatabaseFolder() override
    {
        ++chooserCalls;
        if (chooserAnswers.empty())
            return QString();
        const QString a = chooserAnswers.front();
        chooserAnswers.pop_front();
        return a;
    }
    bool sendToProgram(const QString &channel, const QString &message, int timeoutMs) override
    {
        // A channel that stops taking messages after `deliverable` of them.
        const bool refused = deliverable >= 0 && int(sent.size()) >= deliverable;
        const bool ok = !refused && MainWindow::sendToProgram(channel, message, timeoutMs);
        sent.push_back({ channel, message, timeoutMs, ok });
        return ok;
    }
    void showTrayBalloon(const QString &text, QSystemTrayIcon::MessageIcon icon) override
    {
        balloons.emplace_back(text, icon);
    }
    void quitEventLoop(int code) override { quitCodes.push_back(code); }

private:
    bool m_tray;
};

// A worker for the tests: busy until told to finish or cancelled. What
// happened to it is kept in a record that outlives it.
struct WorkerRecord {
    std::atomic<bool> cancelled { false };
    std::atomic<bool> finishedRun { false };
};

class TestWorker : public CWorkerThread
{
public:
    TestWorker(std::shared_ptr<WorkerRecord> record, QStringList *order = nullptr, const QString &name = QString())
        : m_record(std::move(record))
        , m_order(order)
        , m_name(name)
    {
    }
    ~TestWorker() override { wait(); }
    void cancelJob() override
    {
        m_record->cancelled = true;
        if (m_order)
            *m_order << m_name;
        CWorkerThread::cancelJob();
    }
    bool takesAudioFromConverter() const override { return viaConverter; }
    void begin()
    {
        busyFlag = true;
        start();
    }
    std::atomic<bool> finish { false };
    bool viaConverter = false;

protected:
    void run() override
    {
        while (!finish && !cancelFlag)
            QThread::msleep(2);
        m_record->finishedRun = true;
        busyFlag = false;
    }

private:
    std::shared_ptr<WorkerRecord> m_record;
    QStringList *m_order;
    QString m_name;
};

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_store.isValid());
        ASSERT_TRUE(m_runtime.isValid());
        ASSERT_TRUE(m_config.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_store.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_store.path());
        mainProgram = m_profile.path() + QStringLiteral("/bin/Tavrel");
        transferProgram = m_profile.path() + QStringLiteral("/bin/TavrelTransfer");
        ASSERT_TRUE(QDir().mkpath(m_profile.path() + QStringLiteral("/bin")));
        writeRecorder(mainProgram);
        writeRecorder(transferProgram);
        globalSettings().initDefaults();
        globalSettings().setValue(QStringLiteral("/settings/Tavrel"), mainProgram);
        globalSettings().setValue(QStringLiteral("/settings/TavrelTransfer"), transferProgram);
        database = m_profile.path() + QStringLiteral("/db");
        ASSERT_TRUE(QDir().mkpath(database));
        createWorkFolders(database);
        globalSettings().setValue(QStringLiteral("/settings/Database"), database);
        ASSERT_TRUE(globalSettings().load(false, false));
        ASSERT_EQ(globalSettings().transferPath(), transferProgram);
    }
    void TearDown() override { globalSettings().initDefaults(); }

    // A program that writes its arguments, one a line, to "<path>.args".
    static void writeRecorder(const QString &path)
    {
        const QByteArray script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args.tmp\"\n"
                                  "mv \"$0.args.tmp\" \"$0.args\"\n";
        ASSERT_TRUE(writeAll(path, script));
        ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    // The arguments a recorder was started with; empty when it was not.
    static QStringList recordedArgs(const QString &program, int waitMs = 5000)
    {
        const QString file = program + QStringLiteral(".args");
        if (!QTest::qWaitFor([&] { return QFile::exists(file); }, waitMs))
            return {};
        QString text = QString::fromUtf8(readAll(file));
        if (text.endsWith(u'\n'))
            text.chop(1);
        return text.split(u'\n');
    }

    // The helper as another program; waits for its "ready" line.
    QProcess *startHelper(const QStringList &args)
    {
        return m_children.start(QStringLiteral(SINGLEINSTANCE_HELPER), args, QStringLiteral("ready"));
    }
    // Messages a serving helper got so far, after `settleMs` for late ones.
    QStringList received(QProcess *p, int settleMs = 200)
    {
        QTest::qWait(settleMs);
        QStringList got;
        for (const QString &l : m_children.lines(p))
            if (l.startsWith(QLatin1String("got:")))
                got << l.mid(4);
        return got;
    }

    ScopedUserProfile m_profile;
    QString mainProgram;
    QString transferProgram;
    QString database; // the configured database folder

private:
    QTemporaryDir m_store;
    QTemporaryDir m_runtime;
    QTemporaryDir m_config;
    ScopedEnv m_runtimeEnv { "XDG_RUNTIME_DIR", m_runtime.path() };
    ScopedEnv m_configEnv { "XDG_CONFIG_HOME", m_config.path() };
    ChildProcesses m_children;
};

} // namespace tavrel::test
