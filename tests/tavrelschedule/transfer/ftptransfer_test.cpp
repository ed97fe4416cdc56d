// FTP transfers of the workers against two real servers: the MKD and DELE
// attempts, names as written, refused line breaks, cancel without retry,
// downloads that replace a file only when complete, and progress reports.

#include "transfer/ftptransfer.h"

#include "ftpserver_testutil.h"
#include "testutil.h"
#include "worker/workerthread.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace ftptransfer_test_unit {

using namespace tavrel::test;

namespace {

// Both servers run on the loopback address, so the tests need no name lookup and no network beyond
// this machine.
const QString kHost = QStringLiteral("127.0.0.1");
// A folder name of 36 characters. MakeFolderAndDeleteAttempts swaps its last character for a digit
// to get a folder of its own for each case it runs.
const QString kFolder = QStringLiteral("0b5f1c3e-6a7d-4e2f-9c1a-2b3c4d5e6f70");

// Each test gets a fresh server, local folder and owner. The usual order is server->start(), then
// client(), because client() reads the port from the server. Test and transfer share two things:
// owner.cancelFlag, which a test sets to stop a transfer, and reports, which the progress callback
// fills under the mutex.
class FtpTransferTest : public ::testing::TestWithParam<FtpKind>
{
protected:
    // The server is only constructed here. Each test starts it itself, since the transfer rate is
    // handed to start() and some tests need a slow server.
    void SetUp() override
    {
        server = std::make_unique<FtpServer>(GetParam());
        server->setAccount(QStringLiteral("guest"), QStringLiteral("Pw-s3cr\u00e9t#9"));
    }
    // Makes a client for one direction that logs in with the server's account. The owner pointer
    // and the captured this stay in the client, so it must not outlive the fixture; the tests keep
    // it as a local variable.
    std::unique_ptr<ftpTransfer> client(bool download)
    {
        auto ftp = std::make_unique<ftpTransfer>(server->user(), server->password(), download);
        ftp->setPort(server->port());
        // The four texts of a report are joined with '|', which ProgressNeverZeroAndHundredOnce
        // relies on when it splits them again or filters for a field between two bars.
        ftp->setOwner(&owner, [this](const QString &m, const QString &s, const QString &p, const QString &r) {
            std::lock_guard<std::mutex> lock(mutex);
            reports << (m + QLatin1Char('|') + s + QLatin1Char('|') + p + QLatin1Char('|') + r);
        });
        ftp->setMessage(QStringLiteral("Transferring x..."));
        return ftp;
    }
    // Options with the given rate, where 0 is the default used by the tests that need no slow
    // transfer. The cancel tests pass 64 KiB, so that a file of 4 MiB is still on its way when the
    // cancel comes.
    static FtpOptions writable(int rate = 0)
    {
        FtpOptions o;
        o.rate = rate;
        return o;
    }
    // vsftpd's anonymous sessions cannot write into their chroot, the login
    // folder: only pyftpdlib takes new folders and files there.
    bool rootWritable() const { return GetParam() == FtpKind::Pyftpdlib; }
    QString local(const QString &name) const { return dir.path() + QLatin1Char('/') + name; }
    // How often the server's log shows that command line.
    int count(const QByteArray &command) const
    {
        const QByteArray l = server->log();
        // The two servers log a command in different forms. The needle includes what ends the
        // command, a line break or a closing quote, so "MKD x" does not also count "MKD x/y" or
        // "MKD xy".
        const QByteArray needle = server->kind() == FtpKind::Pyftpdlib
            ? "<- " + command + "\n"
            : "FTP command: Client \"127.0.0.1\", \"" + command + "\"";
        return int(l.count(needle));
    }

    // Declared first and so destroyed last: the local files stay until the server object is gone.
    QTemporaryDir dir;
    std::unique_ptr<FtpServer> server;
    // Not started as a thread here. It serves as the object whose cancelFlag the transfer watches.
    CWorkerThread owner;
    std::mutex mutex;
    QStringList reports;
};

// One starting state on the server and the number of MKD, DELE and STOR commands that a single
// Upload() call may leave in the log, summed over its attempts.
struct FolderCase {
    const char *name;
    bool folderExists;
    bool fileExists;
    // The last two cases share the counts 1, 1, 1 but differ in attempts: without the file the
    // failed DELE costs a second attempt and the third sends, with the file the second attempt
    // deletes and sends.
    int mkd, dele, stor;
};

TEST_P(FtpTransferTest, MakeFolderAndDeleteAttempts)
{
    const FolderCase cases[] = {
        // A new folder: MKD works, DELE fails twice, the third attempt uploads.
        { "new folder", false, false, 1, 2, 1 },
        // The folder exists without the file: MKD fails (and with it the
        // attempt, before its DELE), DELE fails, upload.
        { "folder without file", true, false, 1, 1, 1 },
        // The folder holds an older file: MKD fails, DELE removes it, upload.
        { "older file", true, true, 1, 1, 1 },
    };
    // One server and one log serve all the cases, so each needs its own folder or the counts would
    // add up. The folder name ending in "70" becomes "...70", "...71", "...72"; a skipped case
    // uses up no number.
    int n = 0;
    ASSERT_TRUE(server->start(writable()));
    for (const FolderCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The new folder would have to be made in the login folder, which only pyftpdlib allows
        // here.
        if (!c.folderExists && !rootWritable())
            continue;
        const QString folder = kFolder.left(kFolder.size() - 1) + QString::number(n++);
        if (c.folderExists)
            server->makeFolders(server->remotePath(folder));
        if (c.fileExists)
            server->putFile(folder + QStringLiteral("/clip.mxf"), "old content");
        // The new content is 50012 bytes long against 11 of the old file, so neither a leftover
        // nor an appended file could compare equal.
        const QByteArray bytes = "new content " + QByteArray(50000, 'n');
        ASSERT_TRUE(writeAll(local(QStringLiteral("clip.mxf")), bytes));
        auto ftp = client(false);
        ASSERT_TRUE(ftp->Upload(local(QStringLiteral("clip.mxf")), QStringLiteral("clip.mxf"), kHost, folder))
            << ftp->status().toStdString();
        EXPECT_EQ(ftp->status(), QStringLiteral("done"));
        EXPECT_EQ(readAll(server->remotePath(folder + QStringLiteral("/clip.mxf"))), bytes);
        const QByteArray f = folder.toUtf8();
        EXPECT_EQ(count("MKD " + f), c.mkd) << server->log().toStdString();
        EXPECT_EQ(count("DELE " + f + "/clip.mxf"), c.dele);
        EXPECT_EQ(count("STOR " + f + "/clip.mxf"), c.stor);
    }
}

TEST_P(FtpTransferTest, NoFolderSendsNoCommandsAndNamesArriveAsWritten)
{
    ASSERT_TRUE(server->start(writable()));
    server->makeFolders(server->remotePath(kFolder));
    // A blank, a '#', a '%' and letters outside ASCII. In a URL a bare '#' would start the
    // fragment and a bare '%' an escape, so these names arrive intact only if they are encoded on
    // the way and decoded once.
    for (const QString &name : { QStringLiteral("with blank.mxf"), QStringLiteral("hash#1.mxf"),
             QStringLiteral("100%.mxf"), QStringLiteral("d\u00e9j\u00e0 \u0416.mxf") }) {
        SCOPED_TRACE(name.toStdString());
        const QByteArray bytes = "bytes of " + name.toUtf8();
        ASSERT_TRUE(writeAll(local(name), bytes));
        auto ftp = client(false);
        ASSERT_TRUE(ftp->Upload(local(name), name, kHost, kFolder)) << ftp->status().toStdString();
        EXPECT_EQ(readAll(server->remotePath(kFolder + QLatin1Char('/') + name)), bytes);
        if (rootWritable()) {
            // An empty folder name means the login folder. The same client is used again, so the
            // attempts of the upload before must leave nothing behind that affects this one.
            ASSERT_TRUE(ftp->Upload(local(name), name, kHost, QString())) << ftp->status().toStdString();
            EXPECT_EQ(readAll(server->remotePath(name)), bytes);
        }
    }
    // The uploads into the login folder sent no command before STOR.
    EXPECT_EQ(count("MKD " + kFolder.toUtf8()), 4);
}

// The server is started just to get a port number and stopped again, so that nothing listens there
// when the upload tries to connect.
TEST_P(FtpTransferTest, UnreachablePortFailsAfterThreeAttempts)
{
    ASSERT_TRUE(server->start(writable()));
    const quint16 port = server->port();
    server->stop();
    ASSERT_TRUE(writeAll(local(QStringLiteral("a.mxf")), "a"));
    auto ftp = client(false);
    // client() took whatever port the stopped server reports, so the port remembered from before
    // the stop is set again.
    ftp->setPort(port);
    EXPECT_FALSE(ftp->Upload(local(QStringLiteral("a.mxf")), QStringLiteral("a.mxf"), kHost, kFolder));
    EXPECT_TRUE(ftp->status().startsWith(QStringLiteral("Error: "))) << ftp->status().toStdString();
    // The status is text meant for display, so it must not carry the password along with the
    // connection error.
    EXPECT_FALSE(ftp->status().contains(server->password()));
}

// Every call here must fail on its arguments alone. The server is running all the time, so the log
// without a USER command at the end shows that no login was even begun.
TEST_P(FtpTransferTest, UnreadableSourceAndUnsafeNamesAreRefusedBeforeConnecting)
{
    ASSERT_TRUE(server->start(writable()));
    auto ftp = client(false);
    EXPECT_FALSE(ftp->Upload(local(QStringLiteral("missing.mxf")), QStringLiteral("missing.mxf"), kHost, kFolder));
    EXPECT_EQ(ftp->status(), QStringLiteral("Error: Cannot read source file"));
    ASSERT_TRUE(writeAll(local(QStringLiteral("a.mxf")), "a"));
    // FTP commands end at a line break, so "a\r\nDELE b" would reach the server as two commands.
    // ".." and "a/b" contain no line break but would lead out of the one folder the upload is
    // meant for.
    for (const QString &folder : { QStringLiteral("a\r\nDELE b"), QStringLiteral("a\nb"), QStringLiteral(".."),
             QStringLiteral("a/b") }) {
        EXPECT_FALSE(ftp->Upload(local(QStringLiteral("a.mxf")), QStringLiteral("a.mxf"), kHost, folder));
        EXPECT_TRUE(ftp->status().startsWith(QStringLiteral("Error: ")));
    }
    // The file with the carriage return in its name really exists, so the refusal comes from the
    // name and not from an unreadable source.
    ASSERT_TRUE(writeAll(local(QStringLiteral("b\rc.mxf")), "b"));
    EXPECT_FALSE(ftp->Upload(local(QStringLiteral("b\rc.mxf")), QStringLiteral("b\rc.mxf"), kHost, kFolder));
    EXPECT_FALSE(ftp->Download(QStringLiteral("a\r\nDELE b"), local(QStringLiteral("x")), kHost));
    // Written like an IPv4 address, but 300 is above the 255 that one of its numbers can hold.
    EXPECT_FALSE(ftp->Upload(local(QStringLiteral("a.mxf")), QStringLiteral("a.mxf"),
        QStringLiteral("192.168.1.300"), kFolder));
    // User name and password travel in command lines too. This comes last because the client keeps
    // the login it is given here.
    ftp->SetLogin(QStringLiteral("guest\r\nDELE a"), QStringLiteral("x"));
    EXPECT_FALSE(ftp->Upload(local(QStringLiteral("a.mxf")), QStringLiteral("a.mxf"), kHost, kFolder));
    EXPECT_FALSE(server->log().contains("USER"));
}

TEST_P(FtpTransferTest, CancelledUploadStopsAndIsNotRetried)
{
    ASSERT_TRUE(server->start(writable(64 * 1024)));
    server->makeFolders(server->remotePath(kFolder));
    server->putFile(kFolder + QStringLiteral("/big.mxf"), "old");
    ASSERT_TRUE(writeAll(local(QStringLiteral("big.mxf")), QByteArray(4 << 20, 'b')));
    auto ftp = client(false);
    // The pause runs from the start of this thread. With the old file in place the second attempt
    // already sends, so 500 ms are meant to fall into the data phase.
    std::thread canceller([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        owner.cancelFlag = true;
    });
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(ftp->Upload(local(QStringLiteral("big.mxf")), QStringLiteral("big.mxf"), kHost, kFolder));
    const qint64 elapsed = t.elapsed();
    canceller.join();
    // The time includes the 500 ms before the cancel, which leaves about one second for the upload
    // to notice it and return.
    EXPECT_LT(elapsed, 1500);
    EXPECT_TRUE(ftp->status().startsWith(QStringLiteral("Error: "))) << ftp->status().toStdString();
    // MKD failed the first attempt, the second deleted the old file and was
    // cancelled while it sent: no third attempt.
    EXPECT_EQ(count("STOR " + kFolder.toUtf8() + "/big.mxf"), 1) << server->log().toStdString();
    EXPECT_EQ(count("DELE " + kFolder.toUtf8() + "/big.mxf"), 1);
    // Less than the 4194304 bytes of the source: the server was left with a part at most.
    EXPECT_LT(QFileInfo(server->remotePath(kFolder + QStringLiteral("/big.mxf"))).size(), 4 << 20);
    owner.cancelFlag = false;
    // A cancel before the transfer starts sends no data.
    owner.cancelFlag = true;
    ASSERT_TRUE(writeAll(local(QStringLiteral("c.mxf")), "c"));
    EXPECT_FALSE(ftp->Upload(local(QStringLiteral("c.mxf")), QStringLiteral("c.mxf"), kHost, kFolder));
    EXPECT_FALSE(QFileInfo::exists(server->remotePath(kFolder + QStringLiteral("/c.mxf"))));
    EXPECT_EQ(count("STOR " + kFolder.toUtf8() + "/c.mxf"), 0);
}

TEST_P(FtpTransferTest, CancelledUploadOfAFreshFileStopsAtTheNextRead)
{
    ASSERT_TRUE(server->start(writable(64 * 1024)));
    server->makeFolders(server->remotePath(kFolder));
    ASSERT_TRUE(writeAll(local(QStringLiteral("big.mxf")), QByteArray(4 << 20, 'b')));
    auto ftp = client(false);
    // Cancelled once the upload's data has started: the attempts before it
    // take longer on a loaded machine than any fixed pause.
    QElapsedTimer sinceCancel;
    // Polls the server's log until the STOR command appears. After 20 seconds it cancels anyway,
    // so that the join below cannot hang on an upload that sends no data.
    std::thread canceller([this, &sinceCancel] {
        QElapsedTimer waited;
        waited.start();
        while (count("STOR " + kFolder.toUtf8() + "/big.mxf") == 0 && waited.elapsed() < 20000)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Started before the flag is set, so the measured time covers the whole reaction to the
        // cancel.
        sinceCancel.start();
        owner.cancelFlag = true;
    });
    EXPECT_FALSE(ftp->Upload(local(QStringLiteral("big.mxf")), QStringLiteral("big.mxf"), kHost, kFolder));
    // Read before the join. If the upload had ended by itself, the timer would not be running yet
    // and the result is -1, which the check for at least 0 reports; after the join the timer would
    // be valid in either case.
    const qint64 afterCancel = sinceCancel.isValid() ? sinceCancel.elapsed() : -1;
    canceller.join();
    EXPECT_GE(afterCancel, 0) << "the upload ended before it was cancelled";
    EXPECT_LT(afterCancel, 1500);
    // MKD and DELE failed the first two attempts; the third was cancelled.
    EXPECT_EQ(count("STOR " + kFolder.toUtf8() + "/big.mxf"), 1);
    EXPECT_LT(QFileInfo(server->remotePath(kFolder + QStringLiteral("/big.mxf"))).size(), 4 << 20);
}

// One local file goes through a missing source, a cancelled download, a complete one and an empty
// one. The old 1000 bytes must survive the first two, and the last two must replace what stands
// there.
TEST_P(FtpTransferTest, DownloadReplacesTheFileOnlyWhenComplete)
{
    server->putFile(QStringLiteral("new.mxf"), QByteArray(300000, 'n'));
    server->putFile(QStringLiteral("empty.mxf"), QByteArray());
    server->putFile(QStringLiteral("slow.mxf"), QByteArray(4 << 20, 's'));
    ASSERT_TRUE(server->start(writable(256 * 1024)));
    const QByteArray old(1000, 'o');
    const QString target = local(QStringLiteral("clip.mxf"));
    auto ftp = client(true);

    ASSERT_TRUE(writeAll(target, old));
    EXPECT_FALSE(ftp->Download(QStringLiteral("missing.mxf"), target, kHost));
    EXPECT_TRUE(ftp->status().startsWith(QStringLiteral("Error: ")));
    EXPECT_EQ(readAll(target), old);

    std::thread canceller([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        owner.cancelFlag = true;
    });
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(ftp->Download(QStringLiteral("slow.mxf"), target, kHost));
    canceller.join();
    // Covers the 400 ms before the cancel as well, so about 1.6 seconds remain for the download to
    // stop.
    EXPECT_LT(t.elapsed(), 2000);
    // The flag stays set until someone clears it, and would stop the downloads that follow.
    owner.cancelFlag = false;
    EXPECT_EQ(readAll(target), old);
    // clip.mxf must be the one file listed, so a partial download may not stay behind under
    // another name. QDir::Files without QDir::Hidden does not list names that start with a dot.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList { QStringLiteral("clip.mxf") });

    ASSERT_TRUE(ftp->Download(QStringLiteral("new.mxf"), target, kHost)) << ftp->status().toStdString();
    EXPECT_EQ(ftp->status(), QStringLiteral("done"));
    EXPECT_EQ(readAll(target), QByteArray(300000, 'n'));
    // Qt keeps permissions as four hexadecimal digits for owner, user, group and others. 0x6644 is
    // therefore rw-r--r--, while a file of mode 0600, as temporary files usually get, would show
    // 0x6600.
    EXPECT_EQ(QFileInfo(target).permissions() & 0x7777, QFileDevice::Permissions(0x6644));

    // No data arrives for an empty file, so the target cannot depend on a first block to be
    // replaced: the 300000 bytes from before must give way to 0.
    ASSERT_TRUE(ftp->Download(QStringLiteral("empty.mxf"), target, kHost)) << ftp->status().toStdString();
    EXPECT_TRUE(QFileInfo::exists(target));
    EXPECT_EQ(QFileInfo(target).size(), 0);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList { QStringLiteral("clip.mxf") });

    // A target folder that does not exist fails at the first data.
    EXPECT_FALSE(ftp->Download(QStringLiteral("new.mxf"), local(QStringLiteral("no/clip.mxf")), kHost));
    EXPECT_TRUE(ftp->status().startsWith(QStringLiteral("Error: ")));
}

TEST_P(FtpTransferTest, ProgressNeverZeroAndHundredOnce)
{
    ASSERT_TRUE(server->start(writable(1 << 20)));
    server->makeFolders(server->remotePath(kFolder));
    ASSERT_TRUE(writeAll(local(QStringLiteral("p.mxf")), QByteArray(3 << 20, 'p')));
    auto ftp = client(false);
    ASSERT_TRUE(ftp->Upload(local(QStringLiteral("p.mxf")), QStringLiteral("p.mxf"), kHost, kFolder));
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_FALSE(reports.isEmpty());
    // The leading bar matters: "0 %" alone would also match "50 %" and "100 %".
    EXPECT_TRUE(reports.filter(QStringLiteral("|0 %|")).isEmpty());
    EXPECT_EQ(reports.filter(QStringLiteral("|100 %|")).size(), 1) << reports.join(QLatin1Char('\n')).toStdString();
    int last = 0;
    for (const QString &r : std::as_const(reports)) {
        const QStringList f = r.split(QLatin1Char('|'));
        ASSERT_EQ(f.size(), 4);
        EXPECT_EQ(f[0], QStringLiteral("Transferring x..."));
        EXPECT_EQ(f[1], QStringLiteral("Running"));
        const int p = f[2].section(QLatin1Char(' '), 0, 0).toInt();
        // Strictly greater, so the same percentage may not be reported twice either. Since last
        // starts at 0, this also rules out a report of 0.
        EXPECT_GT(p, last);
        last = p;
        EXPECT_EQ(f[3].size(), 8);
    }
}

// Calls the callback directly, without a connection. The numbers follow libcurl's order: total and
// current for the download, then total and current for the upload, which is the pair that counts
// for this uploading client.
TEST(FtpTransferProgress, TotalZeroAndAboveHundred)
{
    ftpTransfer ftp(QStringLiteral("u"), QStringLiteral("p"), false);
    QStringList seen;
    CWorkerThread owner;
    ftp.setOwner(&owner, [&](const QString &, const QString &, const QString &p, const QString &) { seen << p; });
    EXPECT_EQ(ftpTransfer::progressCallback(&ftp, 0, 0, 0, 0), 0);
    EXPECT_EQ(ftp.percentText(), QStringLiteral("..."));
    EXPECT_EQ(ftp.remainingText(), QStringLiteral("..."));
    EXPECT_EQ(ftpTransfer::progressCallback(&ftp, 0, 0, 1000, 5), 0);
    EXPECT_EQ(ftpTransfer::progressCallback(&ftp, 0, 0, 1000, 500), 0);
    EXPECT_EQ(ftpTransfer::progressCallback(&ftp, 0, 0, 1000, 500), 0);
    EXPECT_EQ(ftpTransfer::progressCallback(&ftp, 0, 0, 1000, 2000), 0);
    // Five calls give two reports. Total 0 and 5 of 1000 (half a percent) report nothing, 500 of
    // 1000 reports "50 %", the repeated 500 nothing, and 2000 of 1000 falls back to "..." rather
    // than 200 %.
    EXPECT_EQ(seen, (QStringList { QStringLiteral("50 %"), QStringLiteral("...") }));
    owner.cancelFlag = true;
    // libcurl aborts a transfer when this callback returns anything but 0, which is how the cancel
    // flag ends it.
    EXPECT_NE(ftpTransfer::progressCallback(&ftp, 0, 0, 1000, 600), 0);
}

// Runs every TEST_P above once per server. The generator puts the server's name into the test
// name, where GoogleTest accepts only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Servers, FtpTransferTest, ::testing::Values(FtpKind::Vsftpd, FtpKind::Pyftpdlib),
    [](const ::testing::TestParamInfo<FtpKind> &i) { return std::string(ftpKindName(i.param)); });

} // namespace

} // namespace ftptransfer_test_unit
