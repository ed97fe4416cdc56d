// Add requests to TavrelTransfer: the message text written from the format,
// the round trip of awkward paths, the split into messages of 100 paths,
// and the drop lock file's path, opening and refusal of a symbolic link.

#include "platform/addrequest.h"
#include "platform/singleinstance.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace addrequest_test_unit {

using namespace tavrel::platform;

namespace {

struct RoundTrip {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must be unique.
    const char *name;
    QString command;
    QStringList paths;
    // A null string skips the comparison of the text, as in the non-ASCII case, which checks just
    // the round trip.
    QString message; // the one expected message, when given
};

class AddRequestRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(AddRequestRoundTrip, EveryPathComesBackAsItWas)
{
    const RoundTrip &c = GetParam();
    const QStringList messages = encodeAddRequests(c.command, c.paths);
    // Each case has few enough paths for one message. This stops the test before messages[0] is
    // used on an empty list.
    ASSERT_EQ(messages.size(), 1);
    if (!c.message.isNull()) {
        EXPECT_EQ(messages[0], c.message);
    }
    QString command;
    QStringList paths;
    ASSERT_TRUE(decodeAddRequest(messages[0], &command, &paths));
    EXPECT_EQ(command, c.command);
    EXPECT_EQ(paths, c.paths);
}

// A semicolon ends each path, so inside a path it is written as %3B. A percent sign becomes %25,
// so that a typed "%3B" travels as "%253B" and is not taken for a separator. An empty path is kept
// as two semicolons in a row.
INSTANTIATE_TEST_SUITE_P(Paths, AddRequestRoundTrip,
    ::testing::Values(
        RoundTrip { "plain", QStringLiteral("-add"),
            { QStringLiteral("/media/a.mov"), QStringLiteral("/media/b c.mxf"), QStringLiteral("/m/x.wav") },
            QStringLiteral("-add;/media/a.mov;/media/b c.mxf;/m/x.wav;") },
        RoundTrip { "semicolon", QStringLiteral("-add"), { QStringLiteral("/media/a;b;.mov") },
            QStringLiteral("-add;/media/a%3Bb%3B.mov;") },
        RoundTrip { "percent", QStringLiteral("-add_and_sendto"), { QStringLiteral("/media/100%.mov") },
            QStringLiteral("-add_and_sendto;/media/100%25.mov;") },
        RoundTrip { "encoded_text_typed_in_a_name", QStringLiteral("-add"),
            { QStringLiteral("/media/x%3By%25z.mov"), QStringLiteral("/media/%3b%") },
            QStringLiteral("-add;/media/x%253By%2525z.mov;/media/%253b%25;") },
        RoundTrip { "non_ascii", QStringLiteral("-add"),
            { QStringLiteral("/média/Été clip ☃.mov"), QStringLiteral("/tmp/日本.mxf") }, QString() },
        RoundTrip { "empty_and_trailing_separators", QStringLiteral("-add"),
            { QString(), QStringLiteral(";"), QStringLiteral("%") },
            QStringLiteral("-add;;%3B;%25;") }),
    [](const ::testing::TestParamInfo<RoundTrip> &info) { return std::string(info.param.name); });

TEST(AddRequest, LongListsGoInMessagesOfAHundred)
{
    QStringList paths;
    // The semicolon in each name checks that escaping also works when the list is split.
    for (int i = 0; i < 250; ++i)
        paths << QStringLiteral("/media/clip;%1.mov").arg(i);
    const QStringList messages = encodeAddRequests(QStringLiteral("-add"), paths);
    ASSERT_EQ(messages.size(), 3);
    QStringList all;
    const int expected[] = { 100, 100, 50 };
    for (int m = 0; m < messages.size(); ++m) {
        QString command;
        QStringList part;
        ASSERT_TRUE(decodeAddRequest(messages[m], &command, &part));
        EXPECT_EQ(command, QStringLiteral("-add"));
        EXPECT_EQ(part.size(), expected[m]);
        all += part;
    }
    // Joining the parts in message order must give back the original order.
    EXPECT_EQ(all, paths);
    // No paths means no message at all, and exactly 100 paths must not leave an empty second one.
    EXPECT_TRUE(encodeAddRequests(QStringLiteral("-add"), {}).isEmpty());
    EXPECT_EQ(encodeAddRequests(QStringLiteral("-add"), paths.mid(0, 100)).size(), 1);
}

TEST(AddRequest, OtherTextsAreNotRequests)
{
    // These are near misses: no separator after the command, no closing separator after the path,
    // a longer or upper-case command, a leading space, and other commands.
    const QString texts[] = { QString(), QStringLiteral("-add"), QStringLiteral("-add;/a"),
        QStringLiteral("-addx;/a;"), QStringLiteral("-lockdrop"), QStringLiteral("Tavrel_Transfer_quit"),
        QStringLiteral("-add_and_sendto"), QStringLiteral(" -add;/a;"), QStringLiteral("-ADD;/a;") };
    for (const QString &t : texts) {
        // Old contents show that a refused text clears both outputs instead of leaving them
        // unchanged.
        QString command = QStringLiteral("stale");
        QStringList paths { QStringLiteral("stale") };
        EXPECT_FALSE(decodeAddRequest(t, &command, &paths)) << t.toStdString();
        EXPECT_TRUE(command.isEmpty());
        EXPECT_TRUE(paths.isEmpty());
    }
    QString command;
    QStringList paths { QStringLiteral("stale") };
    // A command with its separator and nothing after it is a valid request with no paths, unlike
    // "-add" alone.
    ASSERT_TRUE(decodeAddRequest(QStringLiteral("-add;"), &command, &paths));
    EXPECT_TRUE(paths.isEmpty());
}

class DropLock : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_runtime.isValid()); }
    // Must be declared before the environment variable's guard, which takes its path. Members are
    // destroyed in reverse order, so the guard goes first and the folder after it.
    QTemporaryDir m_runtime;
    tavrel::test::ScopedEnv m_runtimeEnv { "XDG_RUNTIME_DIR", m_runtime.path() };
};

TEST_F(DropLock, LiesInTheChannelFolderAndIsMadePrivate)
{
    const QString path = dropLockPath();
    EXPECT_EQ(path, m_runtime.path() + QStringLiteral("/tavrel/TavrelTransfer-lockdrop"));
    // With false as the second argument the file is opened only if it already exists.
    QtLockedFile missing(path);
    EXPECT_FALSE(openDropLock(missing, false));
    EXPECT_FALSE(QFile::exists(path)); // a tester never makes the file

    QtLockedFile file(path);
    QString error;
    ASSERT_TRUE(openDropLock(file, true, &error)) << error.toStdString();
    // The second argument makes the lock attempt return at once instead of waiting for another
    // holder.
    EXPECT_TRUE(file.lock(QtLockedFile::WriteLock, false));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The mask drops the file type bits. What remains must be read and write for the owner and
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    file.unlock();
    file.close();
    QtLockedFile again(path);
    // The file remains after it is unlocked and closed, so opening without creating it now
    // succeeds.
    EXPECT_TRUE(openDropLock(again, false));
}

TEST_F(DropLock, SymbolicLinkIsNotFollowed)
{
    const QString path = dropLockPath();
    const QString target = m_runtime.path() + QStringLiteral("/elsewhere");
    // The link can be made here because dropLockPath() has already provided the folder. Its target
    // does not exist.
    ASSERT_TRUE(QFile::link(target, path));
    for (bool create : { false, true }) {
        QtLockedFile file(path);
        QString error;
        EXPECT_FALSE(openDropLock(file, create, &error));
        EXPECT_FALSE(error.isEmpty());
    }
    // Following the link with create set would have made the target, so its absence shows that the
    // link itself was refused.
    EXPECT_FALSE(QFile::exists(target));
}

TEST_F(DropLock, UnusableChannelFolderGivesNoPath)
{
    // The channel folder taken by a plain file: no path, and the reason.
    ASSERT_TRUE(QFile(m_runtime.path() + QStringLiteral("/tavrel")).open(QIODevice::WriteOnly));
    QString error;
    EXPECT_TRUE(dropLockPath(&error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
}

} // namespace

} // namespace addrequest_test_unit
