// TavrelSchedule's command line, run as the real program: exit codes, the
// options that act and end, argument counts, flags compared whole, and the
// single-instance rule.

#include "binary_fixture.h"

namespace cmdline_test_unit {

using namespace tavrel::test;

namespace {

using CommandLine = BinaryTest;

struct EndsAtOnce {
    const char *name;
    QStringList args;
    int code;
};

class EndingCommandLine : public BinaryTest, public ::testing::WithParamInterface<EndsAtOnce> {};

// None of these starts the executor: no channel is taken, nothing waits.
TEST_P(EndingCommandLine, EndsWithItsCode)
{
    const EndsAtOnce c = GetParam();
    EXPECT_EQ(run(c.args), low(c.code));
    EXPECT_FALSE(ownsChannel(QStringLiteral("TavrelSchedule.exe"), 0));
}

const QStringList kFive { "a", "b", "c", "d", "e" };
const QStringList kNine { "a", "b", "c", "d", "e", "f", "g", "h", "i" };

INSTANTIATE_TEST_SUITE_P(Arguments, EndingCommandLine,
    ::testing::Values(EndsAtOnce { "Quit", { "-quit" }, 0 },
        EndsAtOnce { "TwoArguments", { "-quit", "-init" }, -1 },
        EndsAtOnce { "MergeWithFiveValues", QStringList { "-merge" } + kFive, -1 },
        EndsAtOnce { "MergeWithNineValues", QStringList { "-merge" } + kNine, -1 },
        EndsAtOnce { "MergeWithElevenValues", QStringList { "-merge" } + kNine + QStringList { "j", "k" }, -1 },
        EndsAtOnce { "ExportWithFourValues", QStringList { "-export", "a", "b", "c", "d" }, -1 },
        EndsAtOnce { "ExportWithSixValues", QStringList { "-export" } + kFive + QStringList { "f" }, -1 },
        EndsAtOnce { "ExportSpelledOtherwise", QStringList { "-Export" } + kFive, -1 }),
    [](const auto &info) { return std::string(info.param.name); });

// Any other single argument starts the executor, which then runs until it
// is told to stop; an option is only recognised when written exactly.
TEST_F(CommandLine, OtherSingleArgumentsStartTheExecutor)
{
    ASSERT_EQ(run({ "-init" }), 0);
    for (const char *arg : { "-hide", "-Quit", "-quit ", "-INIT" }) {
        SCOPED_TRACE(arg);
        QProcess *p = start({ QString::fromLatin1(arg) });
        EXPECT_TRUE(ownsChannel(QStringLiteral("TavrelSchedule.exe")));
        EXPECT_EQ(stop(p), 0);
    }
}

TEST_F(CommandLine, InitPreparesTheDefaultDatabaseAndStoresTheVersion)
{
    ASSERT_EQ(run({ "-init" }), 0);
    EXPECT_EQ(setting(QStringLiteral("settings/Version")).toString(), QStringLiteral("5.2.11"));
    EXPECT_EQ(setting(QStringLiteral("settings/Database")).toString(), defaultDatabase());
    EXPECT_TRUE(QFile::exists(defaultDatabase() + QStringLiteral("/DB_type.xml")));
    EXPECT_FALSE(ownsChannel(QStringLiteral("TavrelSchedule.exe"), 0));
}

// A work root that cannot be made: the settings' warning is shown and the
// option ends with -1 once it is dismissed (here by the stop signal, which
// ends the box's event loop).
TEST_F(CommandLine, InitThatCannotPrepareEndsWithMinusOne)
{
    const QString blocker = home + QStringLiteral("/file");
    ASSERT_TRUE(writeAll(blocker, "x"));
    userProfile = blocker + QStringLiteral("/profile");
    QProcess *p = start({ "-init" });
    EXPECT_EQ(stop(p), low(-1));
}

// The default database's folder is taken by a file: -1 too.
TEST_F(CommandLine, InitWithoutDefaultDatabaseEndsWithMinusOne)
{
    ASSERT_TRUE(QDir().mkpath(workRoot()));
    ASSERT_TRUE(writeAll(workRoot() + QStringLiteral("/Default_DCinema"), "x"));
    QProcess *p = start({ "-init" });
    EXPECT_EQ(stop(p), low(-1));
    EXPECT_NE(setting(QStringLiteral("settings/Database")).toString(), defaultDatabase());
}

TEST_F(CommandLine, RunningIdentifierEndsTheSecondStartOnly)
{
    ASSERT_EQ(run({ "-init" }), 0);
    QProcess *executor = start({});
    ASSERT_TRUE(ownsChannel(QStringLiteral("TavrelSchedule.exe")));

    // A second executor, and a one-shot job under the executor's identifier.
    EXPECT_EQ(run({}), 0);
    EXPECT_EQ(run({ "-export", "TavrelSchedule.exe", home + "/none.xml", "show_velmora_wnd=0",
                  "show_velmora_log=0", "autoclose=1" }),
        0);
    // A job under a new identifier runs beside it: it gets as far as its
    // task file, which does not exist.
    EXPECT_EQ(run({ "-export", "0b6f5a0e-1c2d-4e3f-8a9b-0c1d2e3f4a5b", home + "/none.xml", "show_velmora_wnd=0",
                  "show_velmora_log=0", "autoclose=1" }),
        low(-1));

    // "-init" does not look for a running instance.
    setSetting(QStringLiteral("settings/Version"), QStringLiteral("1.0"));
    EXPECT_EQ(run({ "-init" }), 0);
    EXPECT_EQ(setting(QStringLiteral("settings/Version")).toString(), QStringLiteral("5.2.11"));

    EXPECT_EQ(executor->state(), QProcess::Running);
    EXPECT_EQ(stop(executor), 0);
}

// The channel lock of an executor that was killed: one killed between
// creating the file and writing its name into it leaves it empty, one
// killed later leaves a process id that is gone. The next start takes over.
TEST_F(CommandLine, LockLeftByAKilledExecutorIsTakenOver)
{
    ASSERT_EQ(run({ "-init" }), 0);
    QProcess gone;
    gone.start(QStringLiteral("/bin/true"));
    ASSERT_TRUE(gone.waitForFinished(30000));
    const qint64 deadPid = gone.processId() > 0 ? gone.processId() : 999999;
    QString lockPath;
    {
        ScopedEnv env("XDG_RUNTIME_DIR", runtime);
        lockPath = QtLocalPeer(nullptr, QStringLiteral("TavrelSchedule.exe")).socketPath() + QStringLiteral(".lock");
    }
    const struct {
        const char *name;
        QByteArray text;
    } cases[] = {
        { "empty", QByteArray() },
        { "dead holder", QByteArray::number(deadPid) + "\nTavrelSchedule\n" + QSysInfo::machineHostName().toUtf8() + "\n" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeAll(lockPath, c.text));
        // Older than any start that is still writing its name.
        const QDateTime old = QDateTime::currentDateTime().addSecs(-60);
        QFile file(lockPath);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(old, QFileDevice::FileModificationTime));
        file.close();
        QProcess *executor = start({});
        ASSERT_TRUE(ownsChannel(QStringLiteral("TavrelSchedule.exe")));
        EXPECT_EQ(executor->state(), QProcess::Running);
        EXPECT_EQ(stop(executor), 0);
    }
}

// An interrupt from the terminal ends it like the stop of a session.
TEST_F(CommandLine, InterruptEndsTheExecutorWithZero)
{
    ASSERT_EQ(run({ "-init" }), 0);
    QProcess *executor = start({});
    ASSERT_TRUE(ownsChannel(QStringLiteral("TavrelSchedule.exe")));
    EXPECT_EQ(stop(executor, SIGINT), 0);
}

// The quit message of the other programs ends the executor with 0 too.
TEST_F(CommandLine, QuitMessageEndsTheExecutor)
{
    ASSERT_EQ(run({ "-init" }), 0);
    QProcess *executor = start({});
    ASSERT_TRUE(ownsChannel(QStringLiteral("TavrelSchedule.exe")));
    {
        ScopedEnv env("XDG_RUNTIME_DIR", runtime);
        QtLocalPeer peer(nullptr, QStringLiteral("TavrelSchedule.exe"));
        ASSERT_TRUE(peer.sendMessage(QStringLiteral("Tavrel_daemon_quit"), 5000));
    }
    ASSERT_TRUE(executor->waitForFinished(60000));
    EXPECT_EQ(executor->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(executor->exitCode(), 0);
}

// Once running, the executor's standard output and error lead to /dev/null
// (still open, so no later file takes their numbers), and a write to a
// closed pipe does not end it.
TEST_F(CommandLine, ExecutorSilencesItsOutputsAndIgnoresBrokenPipes)
{
    ASSERT_EQ(run({ "-init" }), 0);
    QProcess *executor = start({});
    ASSERT_TRUE(ownsChannel(QStringLiteral("TavrelSchedule.exe")));
    const QString fd = QStringLiteral("/proc/%1/fd/").arg(executor->processId());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return QFile::symLinkTarget(fd + u'1') == QLatin1String("/dev/null")
                && QFile::symLinkTarget(fd + u'2') == QLatin1String("/dev/null");
        },
        60000))
        << QFile::symLinkTarget(fd + u'1').toStdString();
    const QByteArray status = readAll(QStringLiteral("/proc/%1/status").arg(executor->processId()));
    const int at = status.indexOf("SigIgn:");
    ASSERT_GE(at, 0);
    const qulonglong ignored = status.mid(at + 7, status.indexOf('\n', at) - at - 7).trimmed().toULongLong(nullptr, 16);
    EXPECT_NE(ignored & (1ULL << (SIGPIPE - 1)), 0ULL);
    EXPECT_EQ(stop(executor), 0);
}

} // namespace

} // namespace cmdline_test_unit
