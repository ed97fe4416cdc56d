// One-file FTP transfers against two real servers: names as written, empty
// and 1 GiB files, the delete-and-retry after a refused overwrite and only
// then, cancel, the stalled-transfer rule and a trickling unit, and the
// account kept out of every output.

#include "dialogs/device/myftp.h"
#include "ftpserver_testutil.h"
#include "testutil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProgressDialog>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace myftp_test_unit {

using namespace tavrel::test;

namespace {

// Each TEST_P below runs once for each kind of server. SetUp() creates the server without starting
// it, so that a test can first lay out files and then choose the options it starts with.
class MyFtpTest : public ::testing::TestWithParam<FtpKind>
{
protected:
    void SetUp() override
    {
        server = std::make_unique<FtpServer>(GetParam());
        // The password has a letter beyond ASCII and the characters #, : and @, which have a
        // meaning of their own in a URL; a login succeeds only if they reach the server as they
        // are.
        server->setAccount(QStringLiteral("guest"), QStringLiteral("Pw-\u00e9#9:x@y"));
    }
    // The port is read at the time of this call, so the tests start the server first. There is no
    // parent widget.
    std::unique_ptr<MyFtp> client()
    {
        return std::make_unique<MyFtp>(nullptr, QStringLiteral("127.0.0.1"), server->user(), server->password(),
            server->port());
    }
    QString local(const QString &name) const { return dir.path() + QLatin1Char('/') + name; }

    // Declared before the server and so destroyed after it.
    QTemporaryDir dir;
    std::unique_ptr<FtpServer> server;
};

TEST_P(MyFtpTest, NamesAsWrittenBothWays)
{
    ASSERT_TRUE(server->start());
    // put() does not create folders, as PutIntoAMissingFolderNamesTheFolder shows, so the target
    // folder has to be there first.
    server->makeFolders(server->remotePath(QStringLiteral("up")));
    auto ftp = client();
    QSignalSpy done(ftp.get(), &MyFtp::done);
    const QStringList names{QStringLiteral("plain.bin"), QStringLiteral("with blank.txt"),
        QStringLiteral("hash#1.txt"), QStringLiteral("100%.txt"), QStringLiteral("d\u00e9j\u00e0 \u0416.VCL"),
        QStringLiteral("semi;type=a")};
    for (const QString &name : names) {
        // The name is part of the contents, so a file stored or fetched under another file's name
        // shows as a difference. The 70000 bytes after it take the file past 64 KiB.
        const QByteArray bytes = "data of " + name.toUtf8() + QByteArray(70000, 'x');
        ASSERT_TRUE(writeAll(local(name), bytes));
        ASSERT_TRUE(ftp->put(local(name), QStringLiteral("up/") + name, false)) << ftp->errorText.toStdString();
        EXPECT_TRUE(ftp->errorText.isEmpty());
        EXPECT_EQ(readAll(server->remotePath(QStringLiteral("up/") + name)), bytes) << name.toStdString();

        // Fetched to a second local name, so that the comparison reads the downloaded bytes and
        // not the file that was uploaded.
        const QString back = local(QStringLiteral("back ") + name);
        ASSERT_TRUE(ftp->get(QStringLiteral("up/") + name, back, false)) << ftp->errorText.toStdString();
        EXPECT_EQ(readAll(back), bytes);
        // The server has to see the plain UTF-8 name, with no percent escapes left in it, and a
        // path relative to the login folder.
        EXPECT_TRUE(server->received("STOR up/" + name.toUtf8())) << name.toStdString();
        EXPECT_TRUE(server->received("RETR up/" + name.toUtf8())) << name.toStdString();
    }
    // One signal for each transfer: 6 names, up and down, make 12. It is checked here because the
    // download below would add another.
    EXPECT_EQ(done.count(), 2 * names.size());
    // A leading "/" names the file from the server's root.
    server->putFile(QStringLiteral("abs.txt"), "absolute");
    ASSERT_TRUE(ftp->get(QStringLiteral("/abs.txt"), local(QStringLiteral("abs.txt")), false))
        << ftp->errorText.toStdString();
    EXPECT_EQ(readAll(local(QStringLiteral("abs.txt"))), "absolute");
}

TEST_P(MyFtpTest, EmptyFiles)
{
    server->putFile(QStringLiteral("empty.xml"), QByteArray());
    ASSERT_TRUE(server->start());
    auto ftp = client();
    // An empty remote file replaces what was there with an empty file.
    ASSERT_TRUE(writeAll(local(QStringLiteral("CURRENT.xml")), "old contents"));
    // The server sends no data at all here, so the old 12 bytes go away only if the end of the
    // transfer itself puts the empty file in place.
    ASSERT_TRUE(ftp->get(QStringLiteral("empty.xml"), local(QStringLiteral("CURRENT.xml")), false))
        << ftp->errorText.toStdString();
    // QFileInfo gives size 0 for a missing file as well, so the size check below proves nothing
    // without this one.
    EXPECT_TRUE(QFileInfo::exists(local(QStringLiteral("CURRENT.xml"))));
    EXPECT_EQ(QFileInfo(local(QStringLiteral("CURRENT.xml"))).size(), 0);
    // The same download with no earlier file at the target.
    ASSERT_TRUE(ftp->get(QStringLiteral("empty.xml"), local(QStringLiteral("new.xml")), false));
    EXPECT_EQ(QFileInfo(local(QStringLiteral("new.xml"))).size(), 0);

    ASSERT_TRUE(writeAll(local(QStringLiteral("zero.bin")), QByteArray()));
    server->makeFolders(server->remotePath(QStringLiteral("up")));
    // An upload of no bytes still has to create the file on the server.
    ASSERT_TRUE(ftp->put(local(QStringLiteral("zero.bin")), QStringLiteral("up/zero.bin"), false))
        << ftp->errorText.toStdString();
    EXPECT_TRUE(QFileInfo::exists(server->remotePath(QStringLiteral("up/zero.bin"))));
    EXPECT_EQ(QFileInfo(server->remotePath(QStringLiteral("up/zero.bin"))).size(), 0);
}

// 1 GiB with a marker at the start, the middle and the end; the rest is a
// hole, so making the file costs nothing.
static bool makeBigFile(const QString &path, qint64 size)
{
    // Returns false when the file cannot be opened, sized or flushed; the callers assert on it.
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || !f.resize(size))
        return false;
    // The middle marker sits 3 bytes past the half, off any block boundary, and the last one ends
    // exactly at the end of the file. Each carries its offset modulo 10000: for 1 GiB they are
    // MARK0000, MARK0915 and MARK1816, so a marker at the wrong place does not pass for another.
    for (qint64 at : {qint64(0), size / 2 + 3, size - 8}) {
        f.seek(at);
        f.write("MARK" + QByteArray::number(at % 10000).rightJustified(4, '0'));
    }
    // Marker bytes can still be in QFile's buffer; flush() writes them out and reports a failure.
    return f.flush();
}

// The ASSERT in here leaves only this function, so the calling test goes on after a file that
// cannot be opened.
static void expectBigFile(const QString &path, qint64 size)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    EXPECT_EQ(f.size(), size);
    for (qint64 at : {qint64(0), size / 2 + 3, size - 8}) {
        f.seek(at);
        EXPECT_EQ(f.read(8), "MARK" + QByteArray::number(at % 10000).rightJustified(4, '0')) << at;
    }
    // A quarter in lies between the first and the middle marker, where the file was never written
    // and so has to read as zeros.
    f.seek(size / 4);
    EXPECT_EQ(f.read(4096), QByteArray(4096, '\0'));
}

TEST_P(MyFtpTest, OneGibibyteEachWay)
{
    // Widened before the shift, so the size and the offsets derived from it are 64-bit throughout.
    const qint64 size = qint64(1) << 30;
    server->makeFolders(server->remotePath(QStringLiteral("big")));
    ASSERT_TRUE(makeBigFile(server->remotePath(QStringLiteral("big/down.bin")), size));
    ::chmod(QFile::encodeName(server->remotePath(QStringLiteral("big/down.bin"))).constData(), 0644);
    ASSERT_TRUE(makeBigFile(local(QStringLiteral("up.bin")), size));
    ASSERT_TRUE(server->start());
    auto ftp = client();
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(ftp->get(QStringLiteral("big/down.bin"), local(QStringLiteral("down.bin")), false))
        << ftp->errorText.toStdString();
    expectBigFile(local(QStringLiteral("down.bin")), size);
    // A received copy may take up its full size on the disk, unlike the source with its hole, so
    // it goes before the next transfer starts.
    QFile::remove(local(QStringLiteral("down.bin")));
    ASSERT_TRUE(ftp->put(local(QStringLiteral("up.bin")), QStringLiteral("big/up.bin"), false))
        << ftp->errorText.toStdString();
    expectBigFile(server->remotePath(QStringLiteral("big/up.bin")), size);
    QFile::remove(server->remotePath(QStringLiteral("big/up.bin")));
    // The time includes the checks of both files, not just the transfers.
    std::printf("1 GiB down and up through %s: %lld ms\n", ftpKindName(GetParam()), t.elapsed());
}

// Follows the whole sequence in the server's log: a STOR that is refused because the file exists,
// a DELE of that file, and a second STOR that goes through.
TEST_P(MyFtpTest, RefusedOverwriteDeletesAndRetries)
{
    server->putFile(QStringLiteral("etc/rc.once/korvel_patch-5.1.pkg"), "old package");
    // The first option makes the server refuse to overwrite; the second, 0, sets no pace.
    ASSERT_TRUE(server->start(FtpOptions{true, 0}));
    ASSERT_TRUE(writeAll(local(QStringLiteral("korvel_patch-5.1.pkg")), "new package"));
    auto ftp = client();
    ASSERT_TRUE(ftp->put(local(QStringLiteral("korvel_patch-5.1.pkg")), QStringLiteral("etc/rc.once/korvel_patch-5.1.pkg"),
        false))
        << ftp->errorText.toStdString();
    EXPECT_EQ(readAll(server->remotePath(QStringLiteral("etc/rc.once/korvel_patch-5.1.pkg"))), "new package");
    EXPECT_TRUE(server->received("DELE etc/rc.once/korvel_patch-5.1.pkg")) << server->log().toStdString();
    // Exactly two: the refused one and its single retry.
    EXPECT_EQ(server->log().count("STOR etc/rc.once/korvel_patch-5.1.pkg"), 2);
}

TEST_P(MyFtpTest, PutIntoAMissingFolderNamesTheFolder)
{
    // Started without the refusal of overwrites, so the failure below comes from the folder alone.
    ASSERT_TRUE(server->start());
    ASSERT_TRUE(writeAll(local(QStringLiteral("a.pkg")), "package"));
    auto ftp = client();
    // No such folder: the upload is refused, and the error says why instead
    // of deleting a file that cannot be there.
    EXPECT_FALSE(ftp->put(local(QStringLiteral("a.pkg")), QStringLiteral("etc/missing/a.pkg"), false));
    // The message names the remote path without its last part: etc/missing/a.pkg gives
    // etc/missing.
    EXPECT_EQ(ftp->errorText, QStringLiteral("Error: Folder etc/missing does not exist on the unit"));
    EXPECT_FALSE(server->received("DELE etc/missing/a.pkg")) << server->log().toStdString();
}

TEST_P(MyFtpTest, UnreadableSourceSendsNothing)
{
    ASSERT_TRUE(server->start());
    auto ftp = client();
    QSignalSpy done(ftp.get(), &MyFtp::done);
    // The source is checked before anything goes to the server, so a missing file costs no
    // connection.
    EXPECT_FALSE(ftp->put(local(QStringLiteral("absent.pkg")), QStringLiteral("absent.pkg"), false));
    EXPECT_EQ(ftp->errorText, QStringLiteral("Error: Cannot read source file"));
    // done() is not emitted for a transfer that never began.
    EXPECT_EQ(done.count(), 0);
    // USER is the command that begins an FTP login, so its absence from the log means that no
    // login was tried.
    EXPECT_FALSE(server->log().contains("USER"));
}

TEST_P(MyFtpTest, LineBreaksRefusedBeforeConnecting)
{
    ASSERT_TRUE(server->start());
    ASSERT_TRUE(writeAll(local(QStringLiteral("a.txt")), "a"));
    auto ftp = client();
    // FTP commands end at a line break, so the first path would reach the server as two commands,
    // the second a DELE. A lone line feed and a zero character are refused in the same way, for
    // downloads and uploads alike.
    for (const QString &path : {QStringLiteral("a.txt\r\nDELE b.txt"), QStringLiteral("a\nb"),
             QStringLiteral("a") + QChar(0) + QStringLiteral("b")}) {
        EXPECT_FALSE(ftp->get(path, local(QStringLiteral("x")), false));
        EXPECT_TRUE(ftp->errorText.startsWith(QStringLiteral("Error: ")));
        EXPECT_FALSE(ftp->put(local(QStringLiteral("a.txt")), path, false));
        EXPECT_TRUE(ftp->errorText.startsWith(QStringLiteral("Error: ")));
    }
    // The account name goes into a command of its own, so it is held to the same rule as a path.
    MyFtp badAccount(nullptr, QStringLiteral("127.0.0.1"), QStringLiteral("guest\r\nDELE a.txt"), QStringLiteral("x"),
        server->port());
    EXPECT_FALSE(badAccount.get(QStringLiteral("a.txt"), local(QStringLiteral("x")), false));
    // 300 does not fit into one part of an IPv4 address, which stops at 255.
    MyFtp notAnAddress(nullptr, QStringLiteral("10.0.0.300"), server->user(), server->password(), server->port());
    EXPECT_FALSE(notAnAddress.get(QStringLiteral("a.txt"), local(QStringLiteral("x")), false));
    // Checked once for all attempts above: none of them got as far as a login.
    EXPECT_FALSE(server->log().contains("USER"));
    // The refused downloads did not leave an empty target behind either.
    EXPECT_FALSE(QFileInfo::exists(local(QStringLiteral("x"))));
}

TEST_P(MyFtpTest, CancelledPutIsNotRetriedAndTheNextTransferRuns)
{
    server->putFile(QStringLiteral("slow/target.bin"), "old");
    // Overwrites are refused here as well, so a cancel mistaken for a refusal would show as a DELE
    // in the log. A server held to 64 KiB a second needs 64 s for the 4 MiB.
    ASSERT_TRUE(server->start(FtpOptions{true, 64 * 1024}));
    ASSERT_TRUE(writeAll(local(QStringLiteral("big.bin")), QByteArray(4 << 20, 'b')));
    auto ftp = client();
    // Set before put(), which blocks this thread: the timer can fire only because put() handles
    // events while it transfers.
    QTimer::singleShot(300, ftp->progressDialog(), &QProgressDialog::cancel);
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(ftp->put(local(QStringLiteral("big.bin")), QStringLiteral("slow/new.bin"), true));
    // Far below the time the paced upload would need, so the cancel is what ended it.
    EXPECT_LT(t.elapsed(), 10000);
    EXPECT_TRUE(ftp->errorText.startsWith(QStringLiteral("Error: ")));
    // After a cancel there must be neither a deletion nor a second try, or the unit could lose a
    // file that nothing replaces.
    EXPECT_FALSE(server->log().contains("DELE")) << server->log().toStdString();
    // The next operation of the same object is not cancelled.
    ASSERT_TRUE(ftp->get(QStringLiteral("slow/target.bin"), local(QStringLiteral("t.bin")), false))
        << ftp->errorText.toStdString();
    EXPECT_EQ(readAll(local(QStringLiteral("t.bin"))), "old");
}

TEST_P(MyFtpTest, CancelledGetKeepsTheOldFileWhole)
{
    server->putFile(QStringLiteral("slow.bin"), QByteArray(4 << 20, 'n'));
    // 4 MiB at 64 KiB a second takes 64 s, so the cancel after 400 ms finds the download well
    // short of its end.
    ASSERT_TRUE(server->start(FtpOptions{false, 64 * 1024}));
    const QByteArray old(100000, 'o');
    ASSERT_TRUE(writeAll(local(QStringLiteral("CURRENT.xml")), old));
    auto ftp = client();
    QTimer::singleShot(400, ftp->progressDialog(), &QProgressDialog::cancel);
    EXPECT_FALSE(ftp->get(QStringLiteral("slow.bin"), local(QStringLiteral("CURRENT.xml")), true));
    EXPECT_TRUE(ftp->errorText.startsWith(QStringLiteral("Error: ")));
    // The incoming bytes therefore must not go straight into the target: it may be replaced only
    // once the download is complete.
    EXPECT_EQ(readAll(local(QStringLiteral("CURRENT.xml"))), old);
    // A file that held the partial download has to be gone too.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("CURRENT.xml")});
}

TEST_P(MyFtpTest, StalledTransferIsAborted)
{
    server->putFile(QStringLiteral("slow.bin"), QByteArray(1 << 20, 's'));
    // At 4000 bytes a second the 1 MiB would take over four minutes, and that pace is far below
    // the floor of 100000 set below.
    ASSERT_TRUE(server->start(FtpOptions{false, 4000}));
    auto ftp = client();
    FtpLimits limits;
    // Together these two say how slow and for how long: a transfer under 100000 bytes a second is
    // ended after about 2 s.
    limits.floorBytesPerSecond = 100000;
    limits.floorSeconds = 2;
    ftp->setLimits(limits);
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(ftp->get(QStringLiteral("slow.bin"), local(QStringLiteral("slow.bin")), false));
    EXPECT_TRUE(ftp->errorText.startsWith(QStringLiteral("Error: ")));
    // The lower bound tells a cut by the floor from a transfer that failed at once; it lies half a
    // second under the 2 s of the limit.
    EXPECT_GE(t.elapsed(), 1500);
    EXPECT_LT(t.elapsed(), 20000);
    // There was no file at the target before, so none may be there now.
    EXPECT_FALSE(QFileInfo::exists(local(QStringLiteral("slow.bin"))));
}

// A unit that moves 2 bytes every 1.5 s, both ways, with the progress shown
// as the program's own transfers show it: the transfer is cut by the speed
// floor or, where the floor is measured over longer than the file may take,
// by the bound its size gives, and a cancel still ends it at once. The limits
// are shortened in proportion to each file, which would take 1 s at the
// floor; a transfer that nothing cuts is cancelled after 10 s.
TEST(MyFtpTrickle, TricklingTransferIsCutBothWays)
{
    // At 2 bytes every 1.5 s these 1024 bytes would take 768 s, so each case ends long before the
    // file is complete.
    constexpr long kDown = 1024;
    // More than the sockets between the two sides hold.
    constexpr long kUp = 16 << 20;
    // Needs the trickle option of this one server, so it is a plain TEST and not part of the
    // parameterised suite.
    FtpServer server(FtpKind::Pyftpdlib);
    server.putFile(QStringLiteral("settings/CURRENT.xml"), QByteArray(kDown, 'n'));
    server.makeFolders(server.remotePath(QStringLiteral("etc/rc.once")));
    ASSERT_TRUE(server.start(FtpOptions{false, 0, QStringLiteral("2,1.5")}));
    QTemporaryDir dir;
    const QString settings = dir.path() + QStringLiteral("/CURRENT.xml");
    const QByteArray old = "old settings";
    ASSERT_TRUE(writeAll(settings, old));
    const QString package = dir.path() + QStringLiteral("/korvel_patch-5.1.pkg");
    {
        // The inner block closes the file before it is uploaded. resize() gives it its length
        // without writing data.
        QFile f(package);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(kUp));
    }
    // The default limits, as opposed to the shortened ones of the other cases.
    const FtpLimits units;
    // An empty `error` marks the case that has to end by the cancel; the others have to end by
    // themselves with a message that starts with the given text.
    const struct {
        const char *name;
        bool upload;
        FtpLimits limits;
        int cancelAfterMs;
        QString error;
    } cases[] = {
        // libcurl's own text for its speed floor.
        {"get, speed floor", false, {kDown, 1, 600}, 10000, QStringLiteral("Error: Operation too slow")},
        {"get, bound from the size", false, {kDown, 600, 1}, 10000,
            QStringLiteral("Error: Transfer slower than 1024 bytes per second")},
        {"put, speed floor", true, {kUp, 1, 600}, 10000, QStringLiteral("Error: Operation too slow")},
        {"put, bound from the size", true, {kUp, 600, 1}, 10000,
            QStringLiteral("Error: Transfer slower than 16777216 bytes per second")},
        {"get cancelled within the units' limits", false, units, 300, QString()},
    };
    // Each case has a MyFtp of its own with its own limits, while the server and the local files
    // are shared, so a case that damaged a file would show in the checks of that round.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MyFtp ftp(nullptr, QStringLiteral("127.0.0.1"), server.user(), server.password(), server.port());
        ftp.setLimits(c.limits);
        // Where a limit has to act, this is the fallback: it comes at 10 s, past the 8 s allowed
        // below, so a limit that does not work fails the test instead of hanging it.
        QTimer::singleShot(c.cancelAfterMs, ftp.progressDialog(), &QProgressDialog::cancel);
        QElapsedTimer t;
        t.start();
        const bool ok = c.upload ? ftp.put(package, QStringLiteral("etc/rc.once/korvel_patch-5.1.pkg"), true)
                                 : ftp.get(QStringLiteral("settings/CURRENT.xml"), settings, true);
        // Taken right after the transfer, so that the checks do not count.
        const qint64 ms = t.elapsed();
        EXPECT_FALSE(ok);
        if (c.error.isEmpty()) {
            // 300 ms to the cancel and 2 s for it to take effect.
            EXPECT_LT(ms, c.cancelAfterMs + 2000);
            EXPECT_TRUE(ftp.errorText.startsWith(QStringLiteral("Error: "))) << ftp.errorText.toStdString();
            // A cancel must not be reported as a transfer that was too slow.
            EXPECT_FALSE(ftp.errorText.contains(QStringLiteral("slower"))) << ftp.errorText.toStdString();
        } else {
            EXPECT_LT(ms, 8000);
            EXPECT_TRUE(ftp.errorText.startsWith(c.error)) << ftp.errorText.toStdString();
        }
        // A failed get keeps the old file whole, with nothing beside it.
        EXPECT_EQ(readAll(settings), old);
        // The uploaded package stays too: a failed put leaves its source alone.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files),
            (QStringList{QStringLiteral("CURRENT.xml"), QStringLiteral("korvel_patch-5.1.pkg")}));
    }
}

TEST_P(MyFtpTest, ProgressDialogFollowsTheTransfer)
{
    // An upload to a throttled server: the server's pace holds ours back.
    server->makeFolders(server->remotePath(QStringLiteral("up")));
    // Held to 8 MiB a second, the 16 MiB take about 2 s, which gives the 100 ms probe below some
    // twenty values.
    ASSERT_TRUE(server->start(FtpOptions{false, 8 << 20}));
    ASSERT_TRUE(writeAll(local(QStringLiteral("slow.bin")), QByteArray(16 << 20, 'p')));
    QWidget parent;
    parent.resize(400, 200);
    parent.show();
    MyFtp ftp(&parent, QStringLiteral("127.0.0.1"), server->user(), server->password(), server->port());
    QProgressDialog *p = ftp.progressDialog();
    EXPECT_EQ(p->labelText(), QStringLiteral("Processing..."));
    // Creating the object does not show the dialog; it comes up during put(), called with true as
    // its last argument.
    EXPECT_FALSE(p->isVisible());
    QList<int> values;
    QTimer probe;
    // Runs while put() handles events. Ticks without a visible dialog are left out, so the list
    // holds only values a user could have seen.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (!p->isVisible())
            return;
        values << p->value();
        const QByteArray folder = qgetenv("TAVREL_SCREENSHOT_DIR");
        // The list grows by one for each recorded tick, so it has size 8 just once and one picture
        // is saved.
        if (!folder.isEmpty() && values.size() == 8 && GetParam() == FtpKind::Vsftpd)
            p->grab().save(QString::fromLocal8Bit(folder) + QStringLiteral("/myftp_progress.png"));
    });
    probe.start(100);
    ASSERT_TRUE(ftp.put(local(QStringLiteral("slow.bin")), QStringLiteral("up/slow.bin"), true))
        << ftp.errorText.toStdString();
    // pyftpdlib takes an upload in as fast as it comes whatever its limit;
    // vsftpd holds it to its pace, so the figures in between show there.
    if (GetParam() == FtpKind::Vsftpd) {
        ASSERT_FALSE(values.isEmpty());
        EXPECT_TRUE(std::any_of(values.begin(), values.end(), [](int v) { return v > 0 && v < 100; }));
    }
    // Progress may stand still but not go back. This holds for both servers, and for an empty list
    // as well.
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
}

TEST_P(MyFtpTest, NoPasswordInAnyOutput)
{
    server->putFile(QStringLiteral("a.txt"), "a");
    ASSERT_TRUE(server->start());
    // Everything this process writes or logs while it transfers.
    QTemporaryDir outDir;
    // Descriptors 1 and 2 are pointed at this file, which also catches what a library writes
    // without going through Qt or this program's own logging.
    const QString outPath = outDir.path() + QStringLiteral("/out.txt");
    // Text still buffered from before has to go out first, or it would end up in the captured
    // file.
    std::fflush(stdout);
    std::fflush(stderr);
    // Copies of the real descriptors, needed to put them back at the end.
    const int savedOut = ::dup(1);
    const int savedErr = ::dup(2);
    const int fd = ::open(QFile::encodeName(outPath).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    // Static because a message handler is a plain function pointer, so its lambda cannot capture a
    // local list. It outlives the test and is cleared for the run with the second server.
    static QStringList messages;
    messages.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &m) { messages << m; });
    QStringList errors;
    {
        // The block destroys the clients while the output is still captured, so whatever they
        // print at their end is searched too.
        auto ftp = client();
        ftp->get(QStringLiteral("a.txt"), local(QStringLiteral("a.txt")), true);
        errors << ftp->errorText;
        ftp->get(QStringLiteral("missing.txt"), local(QStringLiteral("m.txt")), false);
        errors << ftp->errorText;
        // The right password with an unknown name makes the login itself fail, where an error
        // message might quote the account.
        MyFtp wrong(nullptr, QStringLiteral("127.0.0.1"), QStringLiteral("nobody-here"), server->password(),
            server->port());
        wrong.get(QStringLiteral("a.txt"), local(QStringLiteral("w.txt")), false);
        errors << wrong.errorText;
    }
    qInstallMessageHandler(previous);
    // What is still buffered belongs to the capture, so it is written out before the descriptors
    // are switched back.
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(savedOut, 1);
    ::dup2(savedErr, 2);
    ::close(savedOut);
    ::close(savedErr);
    ::close(fd);
    const QByteArray secret = server->password().toUtf8();
    EXPECT_FALSE(readAll(outPath).contains(secret));
    // The Qt messages and the error texts are searched as well, as neither need have reached the
    // captured descriptors.
    for (const QString &m : messages + errors)
        EXPECT_FALSE(m.contains(server->password())) << m.toStdString();
    // The first transfer has to succeed, or the search would not cover a complete login and
    // download.
    EXPECT_EQ(errors.value(0), QString());
    EXPECT_TRUE(errors.value(1).startsWith(QStringLiteral("Error: ")));
}

// The server's name becomes the suffix of each test name, so a failure shows which server it came
// from.
INSTANTIATE_TEST_SUITE_P(Servers, MyFtpTest, ::testing::Values(FtpKind::Vsftpd, FtpKind::Pyftpdlib),
    [](const ::testing::TestParamInfo<FtpKind> &i) { return std::string(ftpKindName(i.param)); });

// The percentage is cut, not rounded, so 100 appears only when all bytes are there: 999 of 1000 is
// 99.9 and gives 99.
TEST(MyFtpProgress, Percent)
{
    EXPECT_EQ(MyFtp::progressPercent(999, 1000), 99);
    EXPECT_EQ(MyFtp::progressPercent(1000, 1000), 100);
    EXPECT_EQ(MyFtp::progressPercent(0, 1000), 0);
    // A total of 0 gives 0 instead of a division by zero.
    EXPECT_EQ(MyFtp::progressPercent(500, 0), 0);
    EXPECT_EQ(MyFtp::progressPercent(1, 3), 33);
    // One byte short of 1 GiB still gives 99. A double holds whole numbers of this size exactly,
    // so the missing byte is not lost on the way in.
    EXPECT_EQ(MyFtp::progressPercent(double(qint64(1) << 30) - 1, double(qint64(1) << 30)), 99);
}

} // namespace

} // namespace myftp_test_unit
