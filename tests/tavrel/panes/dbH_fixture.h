#pragma once

// The main window over a clip database made in the test, with the helper
// program in TavrelTransfer's place. The helper appends what it is started
// with and what it receives to a log the tests read; the channel folder is
// the test's own, so no other program's TavrelTransfer is seen.

#include "../shell/window_testutil.h"
#include "clipdb/cdb_testutil.h"
#include "gui/prompt_testutil.h"
#include "testutil.h"

#include "clipdb/dbmanager.h"
#include "dialogs/clip/dlgaudiodubbing.h"
#include "settings/settings.h"
#include "shell/mainwindow.h"
#include "tasks/taskmanager.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace dbH_test
{

class HandoffWindow : public MainWindow
{
public:
    using MainWindow::createTimers;

    // Plays the user's part in the dubbing dialog; none: cancelled.
    std::function<bool(DlgAudioDubbing *)> dubbing;
    int dubbingRuns = 0;

protected:
    bool runAudioDubbingDialog(DlgAudioDubbing *dialog) override
    {
        ++dubbingRuns;
        return dubbing ? dubbing(dialog) : false;
    }
};

class Handoff : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_profile = tavrel::test::freshProfileAndStore();
        ASSERT_TRUE(globalSettings().setValue(QStringLiteral("/settings/Database"),
            m_dir.filePath(QStringLiteral("work/Database"))));
        setTransferPath(QStringLiteral(TRANSFER_HELPER));
        m_runtimeEnv = std::make_unique<tavrel::test::ScopedEnv>("XDG_RUNTIME_DIR", m_runtime.path());
        logPath = m_dir.filePath(QStringLiteral("helper.log"));
        m_logEnv = std::make_unique<tavrel::test::ScopedEnv>("TRANSFER_HELPER_LOG", logPath);
        setChildMode("serve");
        window = tavrel::test::makeWindowWithValidConnections<HandoffWindow>();
        db = QFileInfo(m_dir.filePath(QStringLiteral("db"))).absoluteFilePath();
        QDir().mkpath(db);
    }

    void TearDown() override
    {
        window.reset();
        for (QProcess *p : std::as_const(m_userCopies)) {
            p->kill();
            p->waitForFinished(3000);
            delete p;
        }
        m_userCopies.clear();
        m_modeEnv.reset();
        m_logEnv.reset();
        m_runtimeEnv.reset();
        m_profile.reset();
    }

    static void setTransferPath(const QString &path)
    {
        ASSERT_TRUE(globalSettings().setValue(QStringLiteral("/settings/TavrelTransfer"), path));
        globalSettings().load(false, false);
        ASSERT_EQ(globalSettings().transferPath(), path);
    }

    // How the next helper the window starts behaves.
    void setChildMode(const char *mode)
    {
        m_modeEnv.reset();
        m_modeEnv = std::make_unique<tavrel::test::ScopedEnv>("TRANSFER_HELPER_MODE", QString::fromLatin1(mode));
    }

    QList<QJsonObject> events() const
    {
        QList<QJsonObject> out;
        for (const QByteArray &line : cdbtest::slurp(logPath).split('\n'))
            if (!line.isEmpty())
                out << QJsonDocument::fromJson(line).object();
        return out;
    }
    int count(const char *event) const
    {
        int n = 0;
        for (const QJsonObject &e : events())
            n += e.value(QStringLiteral("event")).toString() == QLatin1String(event) ? 1 : 0;
        return n;
    }
    // Bounds only: a sanitizer build of the helper can take long to start
    // on a busy machine.
    bool waitForEvent(const char *event, int n = 1, int ms = 60000) const
    {
        return cdbtest::waitFor([&] { return count(event) >= n; }, ms);
    }
    // The arguments of every start of the helper, in order.
    QList<QStringList> starts() const
    {
        QList<QStringList> out;
        for (const QJsonObject &e : events())
            if (e.value(QStringLiteral("event")).toString() == QLatin1String("start")) {
                QStringList args;
                for (const QJsonValue &v : e.value(QStringLiteral("args")).toArray())
                    args << v.toString();
                out << args;
            }
        return out;
    }
    // The messages the helper took, the empty presence tests left out.
    QStringList messages() const
    {
        QStringList out;
        for (const QJsonObject &e : events())
            if (e.value(QStringLiteral("event")).toString() == QLatin1String("message") &&
                !e.value(QStringLiteral("text")).toString().isEmpty())
                out << e.value(QStringLiteral("text")).toString();
        return out;
    }

    // A copy of TavrelTransfer the user started: it owns the channel (or,
    // in "lock" mode, the drop lock) once this returns.
    // A copy that finds the channel still held by a copy just killed (its
    // lock is freed once the kernel has let it go) ends at once as a client;
    // it is started again until one owns the channel, for a minute at most.
    void startUserCopy(const char *mode)
    {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            const int readyBefore = count("ready");
            const int clientsBefore = count("client");
            auto *p = new QProcess;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("TRANSFER_HELPER_MODE"), QString::fromLatin1(mode));
            p->setProcessEnvironment(env);
            p->setProgram(QStringLiteral(TRANSFER_HELPER));
            p->start();
            m_userCopies << p;
            ASSERT_TRUE(p->waitForStarted(60000));
            ASSERT_TRUE(cdbtest::waitFor(
                [&] { return count("ready") > readyBefore || count("client") > clientsBefore; }, 60000))
                << eventLines().join(u'\n').toStdString();
            if (count("ready") > readyBefore)
                return;
            ASSERT_LT(clock.elapsed(), 60000) << eventLines().join(u'\n').toStdString();
            QThread::msleep(100);
        }
    }
    // Every recorded event as its JSON text, for failure messages.
    QStringList eventLines() const
    {
        QStringList out;
        for (const QJsonObject &e : events())
            out << QString::fromUtf8(QJsonDocument(e).toJson(QJsonDocument::Compact));
        return out;
    }

    // Waits until the window's child has finished and been released.
    bool waitForChildGone(int ms = 60000)
    {
        return cdbtest::waitFor([&] { return window->childProcess == nullptr; }, ms);
    }

    // A clip folder of the current layout; `present` false leaves its video
    // file out.
    QString addClip(const QString &title, const char *enc, int uuidStart, bool present = true, int dual3d = 0,
        int streamType = 0, bool withAudio = false)
    {
        myCDB c;
        c.m_category = QStringLiteral("trailer");
        c.m_featureTitle = QStringLiteral("Undefined");
        c.m_entry.m_oid = (title + QStringLiteral("0000000")).left(8).toUpper();
        c.m_entry.m_media.dual3d = dual3d;
        c.m_entry.m_media.stream_type = streamType;
        cdbtest::ClipSpec s;
        s.encType = QString::fromLatin1(enc);
        s.title = title;
        s.videoName = title + QStringLiteral(".m2v");
        s.withAudio = withAudio;
        if (withAudio)
            s.audioName = title + QStringLiteral(".wav");
        if (present)
            s.extraFiles = QStringList { s.videoName };
        return cdbtest::makeClip(db, s, c, uuidStart);
    }

    // Lists every clip folder of the test's database, whatever its
    // encoding, under the given database type.
    void openDatabase(const QString &type)
    {
        window->dbManager->setDbType(type);
        for (const QString &name : QDir(db).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            auto clip = std::make_unique<myCDB>();
            ASSERT_TRUE(clip->loadFolder(4, db + u'/' + name)) << name.toStdString();
            window->dbManager->appendItem(std::move(clip));
        }
    }

    myCDB *clipTitled(const QString &title) const
    {
        for (myCDB *c : window->dbManager->clips())
            if (c->m_entry.m_media.title == title)
                return c;
        return nullptr;
    }

    void makeCurrent(const QString &title)
    {
        myCDB *clip = clipTitled(title);
        ASSERT_NE(clip, nullptr);
        window->dbManager->setCurrent(clip);
    }

    QTemporaryDir m_dir;
    QTemporaryDir m_runtime;
    QString db;
    QString logPath;
    std::unique_ptr<tavrel::test::ScopedUserProfile> m_profile;
    std::unique_ptr<tavrel::test::ScopedEnv> m_runtimeEnv;
    std::unique_ptr<tavrel::test::ScopedEnv> m_logEnv;
    std::unique_ptr<tavrel::test::ScopedEnv> m_modeEnv;
    QList<QProcess *> m_userCopies;
    std::unique_ptr<HandoffWindow> window;
};

} // namespace dbH_test
