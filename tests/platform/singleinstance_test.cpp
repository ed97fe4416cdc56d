// Single-instance channel: two processes, acknowledgement, absent owner,
// time-out, a crashed owner's leftovers, the wire format byte for byte, and
// a process of another user refused.

#include "platform/singleinstance.h"
#include "testutil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace singleinstance_test_unit {

namespace {

const QString kHelper = QStringLiteral(SINGLEINSTANCE_HELPER);

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_runtime.isValid()); }

    // Starts the helper; with `waitReady` waits for its "ready" line. With
    // `prefix` (setpriv) the helper runs as nobody.
    QProcess *start(const QStringList &args, bool waitReady = true, const QString &prefix = QString())
    {
        const QString ready = waitReady ? QStringLiteral("ready") : QString();
        if (prefix.isEmpty())
            return m_children.start(kHelper, args, ready);
        return m_children.start(prefix,
            QStringList{ QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                QStringLiteral("--clear-groups"), kHelper } + args,
            ready);
    }

    QTemporaryDir m_runtime;
    tavrel::test::ScopedEnv m_runtimeEnv { "XDG_RUNTIME_DIR", m_runtime.path() };
    tavrel::test::ChildProcesses m_children;
};

TEST_F(SingleInstanceTest, MessagesReachTheOwnerInAnotherProcess)
{
    QProcess *owner = start({ QStringLiteral("serve"), QStringLiteral("Tavrel.exe") });
    QtLocalPeer peer(nullptr, QStringLiteral("Tavrel.exe"));
    EXPECT_TRUE(peer.isClient());
    const QStringList messages{ QStringLiteral("Tavrel_Wnd_visible"), QString(),
        QStringLiteral("-add;/tmp/Été clip.mov;"), QString(3000, u'x') };
    for (const QString &m : messages) {
        EXPECT_TRUE(peer.sendMessage(m, 3000)) << peer.errorString().toStdString();
        EXPECT_TRUE(m_children.waitForLine(owner, QStringLiteral("got:") + m))
            << m_children.output(owner).toStdString();
    }
    // Another channel name is another channel.
    QtLocalPeer other(nullptr, QStringLiteral("TavrelSchedule.exe"));
    EXPECT_FALSE(other.sendMessage(QString(), 1000));
    EXPECT_TRUE(peer.sendMessage(QStringLiteral("quit"), 3000));
    EXPECT_TRUE(owner->waitForFinished(10000));
    EXPECT_EQ(owner->exitCode(), 0);
}

TEST_F(SingleInstanceTest, AbsentOwnerIsNotReachedAndSendingDoesNotTakeTheChannel)
{
    QtLocalPeer sender(nullptr, QStringLiteral("TavrelSchedule.exe"));
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(sender.sendMessage(QString(), 3000));
    EXPECT_LT(t.elapsed(), 2500); // a missing owner is known at once, not at the time-out
    // The failed send left the channel free for the real program.
    QProcess *owner = start({ QStringLiteral("serve"), QStringLiteral("TavrelSchedule.exe") });
    EXPECT_TRUE(sender.sendMessage(QStringLiteral("quit"), 3000));
    EXPECT_TRUE(owner->waitForFinished(10000));
}

TEST_F(SingleInstanceTest, OwnerInThisProcessReceivesAndAcknowledges)
{
    QtSingleApplication *app = qobject_cast<QtSingleApplication *>(QCoreApplication::instance());
    EXPECT_EQ(app, nullptr); // the test's own application object is a plain one
    QtLocalPeer owner(nullptr, QStringLiteral("TavrelTransfer.exe"));
    ASSERT_FALSE(owner.isClient()) << owner.errorString().toStdString();
    EXPECT_FALSE(owner.isClient()); // asking again keeps the channel
    QtLocalPeer second(nullptr, QStringLiteral("TavrelTransfer.exe"));
    EXPECT_TRUE(second.isClient());

    QSignalSpy spy(&owner, &QtLocalPeer::messageReceived);
    QProcess *sender = start({ QStringLiteral("send"), QStringLiteral("TavrelTransfer.exe"),
                                 QStringLiteral("-lockdrop"), QStringLiteral("5000") },
        false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return spy.count() == 1; }, 10000));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("-lockdrop"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return sender->state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(sender->exitCode(), 0); // the sender saw the acknowledgement

    // The owner's channel is closed to nobody but this user.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(owner.socketPath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
    ASSERT_EQ(::stat(QFile::encodeName(m_runtime.path() + QStringLiteral("/tavrel")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SingleInstanceTest, OwnerThatDoesNotAnswerTimesOut)
{
    start({ QStringLiteral("stall"), QStringLiteral("Tavrel.exe") });
    QtLocalPeer peer(nullptr, QStringLiteral("Tavrel.exe"));
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(peer.sendMessage(QStringLiteral("Tavrel_quit"), 700));
    EXPECT_GE(t.elapsed(), 600);
    EXPECT_LT(t.elapsed(), 5000);
}

TEST_F(SingleInstanceTest, CrashedOwnerLeavesNothingThatBlocksTheNextOne)
{
    QProcess *crashed = start({ QStringLiteral("crash"), QStringLiteral("Tavrel.exe") });
    ASSERT_TRUE(crashed->waitForFinished(10000));
    EXPECT_EQ(crashed->exitStatus(), QProcess::CrashExit);
    QtLocalPeer peer(nullptr, QStringLiteral("Tavrel.exe"));
    // Its lock file and socket are still there.
    EXPECT_TRUE(QFile::exists(peer.socketPath() + QStringLiteral(".lock")));
    EXPECT_TRUE(QFile::exists(peer.socketPath()));
    EXPECT_FALSE(peer.sendMessage(QString(), 1000));

    QtLocalPeer next(nullptr, QStringLiteral("Tavrel.exe"));
    EXPECT_FALSE(next.isClient()) << next.errorString().toStdString();
    QSignalSpy spy(&next, &QtLocalPeer::messageReceived);
    QProcess *sender = start({ QStringLiteral("send"), QStringLiteral("Tavrel.exe"),
                                 QStringLiteral("Tavrel_Wnd_visible"), QStringLiteral("5000") },
        false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return spy.count() == 1; }, 10000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return sender->state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(sender->exitCode(), 0);
}

// Raw client for the byte-level checks: writes `bytes` and collects the
// answer until the owner closes or 3 s pass, spinning this thread's events.
QByteArray exchange(const QString &path, const QByteArray &bytes, bool *connected = nullptr)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    const bool ok = socket.waitForConnected(3000);
    if (connected)
        *connected = ok;
    if (!ok)
        return QByteArray();
    socket.write(bytes);
    socket.flush();
    QByteArray answer;
    (void)QTest::qWaitFor(
        [&] {
            answer += socket.readAll();
            return socket.state() != QLocalSocket::ConnectedState || answer.size() >= 3;
        },
        3000);
    answer += socket.readAll();
    return answer;
}

TEST_F(SingleInstanceTest, WireFormat)
{
    QtLocalPeer owner(nullptr, QStringLiteral("Tavrel.exe"));
    ASSERT_FALSE(owner.isClient());
    QSignalSpy spy(&owner, &QtLocalPeer::messageReceived);

    struct Case {
        const char *name;
        QByteArray bytes;
        QByteArray answer;
        QString message; // null: none arrives
    };
    const Case cases[] = {
        { "plain", QByteArray("TSI1\x00\x00\x00\x05hello", 13), "ack", QStringLiteral("hello") },
        { "utf8", QByteArray("TSI1\x00\x00\x00\x03\xc3\xa9t", 11), "ack", QStringLiteral("ét") },
        { "empty", QByteArray("TSI1\x00\x00\x00\x00", 8), "ack", QStringLiteral("") },
        { "bad magic", QByteArray("TSI2\x00\x00\x00\x01x", 9), "", QString() },
        { "too long", QByteArray("TSI1\x7f\xff\xff\xff", 8), "", QString() },
    };
    for (const Case &c : cases) {
        spy.clear();
        bool connected = false;
        EXPECT_EQ(exchange(owner.socketPath(), c.bytes, &connected), c.answer) << c.name;
        EXPECT_TRUE(connected) << c.name;
        QTest::qWait(20);
        if (c.message.isNull()) {
            EXPECT_EQ(spy.count(), 0) << c.name;
        } else {
            ASSERT_EQ(spy.count(), 1) << c.name;
            EXPECT_EQ(spy.at(0).at(0).toString(), c.message) << c.name;
        }
    }
}

TEST_F(SingleInstanceTest, ChannelOfAnotherUserIsRefused)
{
    if (::geteuid() != 0) {
        // Only root can start a process of another user (CI runs as root).
        // Without it the folder side of the same rule is checked: a channel
        // folder that is not this user's own directory is refused.
        QTemporaryDir base;
        ASSERT_TRUE(base.isValid());
        ASSERT_TRUE(QFile::link(QStringLiteral("/"), base.path() + QStringLiteral("/tavrel")));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(base.path()));
        QString error;
        EXPECT_TRUE(tavrel::platform::singleInstanceFolder(&error).isEmpty());
        EXPECT_TRUE(error.contains(QStringLiteral("does not belong to this user"))) << error.toStdString();
        QtLocalPeer peer(nullptr, QStringLiteral("Tavrel.exe"));
        EXPECT_FALSE(peer.sendMessage(QStringLiteral("Tavrel_quit"), 1000));
        return;
    }
    // A folder nobody may use, so that the other user's channel lives where
    // this (root) process can reach it.
    QTemporaryDir shared(QStringLiteral("/tmp/tavrel-si-XXXXXX"));
    ASSERT_TRUE(shared.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(shared.path()).constData(), 0777), 0);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(shared.path()));
    QProcess *owner = start({ QStringLiteral("serve"), QStringLiteral("Tavrel.exe") }, true,
        QStringLiteral("setpriv"));
    ASSERT_EQ(owner->state(), QProcess::Running) << m_children.output(owner).toStdString();

    // The high-level sender refuses a folder of another user.
    QtLocalPeer peer(nullptr, QStringLiteral("Tavrel.exe"));
    EXPECT_FALSE(peer.sendMessage(QStringLiteral("Tavrel_quit"), 1000));

    // A hand-made connection reaches the socket (root passes the file
    // rights) but the owner checks who is calling and takes nothing.
    const QString path = tavrel::platform::singleInstanceSocketPath(
        shared.path() + QStringLiteral("/tavrel"), QStringLiteral("Tavrel.exe"));
    ASSERT_TRUE(QFile::exists(path));
    bool connected = false;
    EXPECT_EQ(exchange(path, QByteArray("TSI1\x00\x00\x00\x0bTavrel_quit", 19), &connected), QByteArray());
    EXPECT_TRUE(connected);
    EXPECT_FALSE(m_children.waitForLine(owner, QStringLiteral("got:Tavrel_quit"), 500))
        << m_children.output(owner).toStdString();
    EXPECT_EQ(owner->state(), QProcess::Running);
}

TEST_F(SingleInstanceTest, SecondStartOfAProgramHandsOverItsMessage)
{
    QProcess *first = start({ QStringLiteral("app"), QStringLiteral("Tavrel.exe"), QString() });
    QProcess *second = start({ QStringLiteral("app"), QStringLiteral("Tavrel.exe"), QStringLiteral("Tavrel_Wnd_visible") },
        false);
    ASSERT_TRUE(second->waitForFinished(10000));
    EXPECT_EQ(second->exitCode(), 5);
    EXPECT_TRUE(m_children.waitForLine(first, QStringLiteral("got:Tavrel_Wnd_visible")))
        << m_children.output(first).toStdString();
    QProcess *third = start({ QStringLiteral("app"), QStringLiteral("Tavrel.exe"), QStringLiteral("quit") }, false);
    ASSERT_TRUE(third->waitForFinished(10000));
    EXPECT_EQ(third->exitCode(), 5);
    ASSERT_TRUE(first->waitForFinished(10000));
    EXPECT_EQ(first->exitCode(), 0);
    // Its channel went with it: the next start is the first again.
    QtLocalPeer peer(nullptr, QStringLiteral("Tavrel.exe"));
    EXPECT_FALSE(peer.isClient());
}

TEST_F(SingleInstanceTest, LockedFileIsExclusiveBetweenProcesses)
{
    const QString path = m_runtime.path() + QStringLiteral("/TavrelTransfer-lockdrop");
    QProcess *holder = start({ QStringLiteral("lock"), path });
    QtLockedFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    EXPECT_FALSE(file.lock(QtLockedFile::WriteLock, false));
    EXPECT_FALSE(file.isLocked());
    holder->kill();
    holder->waitForFinished(5000);
    EXPECT_TRUE(file.lock(QtLockedFile::WriteLock, false));
    EXPECT_EQ(file.lockMode(), QtLockedFile::WriteLock);
    EXPECT_TRUE(file.unlock());
    EXPECT_FALSE(file.isLocked());
}

} // namespace

} // namespace singleinstance_test_unit
