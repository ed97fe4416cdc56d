// The transfer worker: its busy state, the failures of the package plan with
// their exact texts, and package deliveries to real FTP servers (one clip,
// a playlist with its own package, retries, cancel).

#include "transfer/transferthread.h"

#include "ftpserver_testutil.h"
#include "testutil.h"
#include "worker/workerwindow.h"

#include "settings/report.h"
#include "settings/settings.h"
#include "tasks/task.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace transferthread_test_unit {

using namespace tavrel::test;

namespace {

// The job's destination id. The fixture puts it in its task, and the tests use it for two paths:
// the folder on the server where delivered files are looked up, and the package folder below
// playlistFolder() when a run has several clips.
const QString kUuid = QStringLiteral("0b5f1c3e-6a7d-4e2f-9c1a-2b3c4d5e6f70");

// Keeps the statuses the worker sends, in the order of arrival. During a run setTaskStatus is
// called from the worker's thread while the test reads from its own, so both lists are touched
// only under the mutex.
class RecordingWindow : public WorkerWindow
{
public:
    void setFullTaskStatus(const QString &, const QString &) override {}
    void setTaskStatus(const QString &path, const QString &status) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            statuses << status;
            paths << path;
        }
        // Called after the inner block has released the lock: a callback that used all() under the
        // lock would deadlock, because std::mutex is not recursive. It runs on the thread that
        // reported the status.
        if (onStatus)
            onStatus(status);
    }
    bool isAutoCloseChecked() const override { return false; }
    void setCancelButtonText(const QString &) override {}
    int workerMode() const override { return 0; }
    // Hands out a copy taken under the lock, so a test can compare it while the worker may still
    // be adding statuses.
    QStringList all()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return statuses;
    }
    std::mutex mutex;
    QStringList statuses;
    QStringList paths;
    // Not covered by the mutex, so a test has to set it before the thread starts. Left empty,
    // statuses are only recorded.
    std::function<void(const QString &)> onStatus;
};

// One worker with its task, window and temporary folder. Members are destroyed in reverse order,
// so the thread goes before the window it reports to and the folder that holds its files; keep dir
// and window declared above it.
struct Fixture {
    QTemporaryDir dir;
    RecordingWindow window;
    CTransferThread thread;
    // Owned by the fixture. The worker only gets the pointer through SetTransfer and drops it when
    // a run ends.
    CTask *task = new CTask;

    Fixture()
    {
        task->job.transfer.destinations = QStringList { QStringLiteral("127.0.0.1") };
        task->taskFilePath = dir.filePath(QStringLiteral("t.tsk"));
        task->report = new CReport(dir.filePath(QStringLiteral("t.rep")), false);
        task->log = new CReport(dir.filePath(QStringLiteral("t.txt")), false);
        task->job.title = QStringLiteral("Feature");
        task->job.destination.m_entry.m_uuid = kUuid;
        task->identifier = QStringLiteral("ID42");
        // The pause set here does not show in the log text: the retry tests still expect "Retry in
        // 5 seconds".
        thread.setRetryPause(100);
    }
    ~Fixture()
    {
        // A test that leaves early may have a run going, and the worker still uses the task then,
        // so the wait has to come before the delete. For a thread that was not started wait()
        // returns at once.
        thread.wait();
        delete task;
    }
    // A clip folder with its essence and package files.
    myCDB clip(const QString &name, const QString &type, bool audio = true, bool package = true)
    {
        // The folder is named after the clip, so clips used together in one test need different
        // names or the later one overwrites the files of the earlier.
        const QString folder = dir.filePath(QStringLiteral("db/") + name);
        QDir().mkpath(folder);
        myCDB c;
        c.m_entry.m_folder = folder;
        KrvMedia &m = c.m_entry.m_media;
        m.title = name;
        m.enc_type = type;
        m.video_path = name + QStringLiteral("_v.mxf");
        // The name is part of the content, so a mix-up between clips shows when the bytes are
        // compared. For "one" the file is 12 + 20000 = 20012 bytes.
        writeAll(folder + QLatin1Char('/') + m.video_path, "video of " + name.toUtf8() + QByteArray(20000, 'v'));
        m.video_frames = 24;
        m.frame_rate_num = 24;
        m.video_standard = 20;
        m.packaging_format = 1; // SMPTE
        // Clips of a database carry their essence hashes.
        std::fill(std::begin(m.video_hash), std::end(m.video_hash), quint8(0x11));
        std::fill(std::begin(m.audio_hash), std::end(m.audio_hash), quint8(0x22));
        // Without audio no name is set and no file is written, and the delivery then sends the
        // video alone, as for clip "b" in the playlist test.
        if (audio) {
            m.audio_path = name + QStringLiteral("_a.mxf");
            writeAll(folder + QLatin1Char('/') + m.audio_path, "audio of " + name.toUtf8());
            m.audio_frames = 24;
            m.audio_tracks = 2;
        }
        // The four files a one-clip delivery sends after the essence. The playlist test leaves
        // them out, as the worker writes a new package for several clips.
        if (package) {
            c.m_entry.m_cplPath = folder + QStringLiteral("/CPL.xml");
            c.m_entry.m_pklPath = folder + QStringLiteral("/PKL.xml");
            for (const char *f : { "CPL.xml", "PKL.xml", "VOLINDEX", "ASSETMAP" })
                writeAll(folder + QLatin1Char('/') + QLatin1String(f), QByteArray(f) + " of " + name.toUtf8());
        }
        return c;
    }
    // The order matters: SetTransfer empties the database list, so the clips go in after it. The
    // caller raises busyFlag before start(), and the worker lowers it when it ends. As wait()
    // comes last, tests can read the files and fields directly afterwards.
    void run(const QList<myCDB> &clips, bool cancelFirst = false)
    {
        thread.SetTransfer(task, QStringLiteral("guest"), QStringLiteral("Pw-s3cr3t"));
        thread.databases = clips;
        thread.setParentWindow(&window);
        if (cancelFirst)
            thread.cancelFlag = true;
        thread.busyFlag = true;
        thread.start();
        thread.wait();
    }
    // Lines end in CR LF, and skipping empty parts makes last() the last written line instead of
    // the empty piece behind the final line end. An empty text gives an empty list, on which
    // first() and last() must not be called.
    QStringList lines(const char *file)
    {
        return QString::fromLocal8Bit(readAll(dir.filePath(QLatin1String(file))))
            .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }
    QString text(const char *file) { return QString::fromLocal8Bit(readAll(dir.filePath(QLatin1String(file)))); }
};

TEST(TransferThread, BusyFromHandOverUntilTheThreadHasFinished)
{
    Fixture f;
    EXPECT_FALSE(f.thread.IsBusy());
    // A clip and a warning are planted to show what a hand-over clears: the old list goes, while
    // the warnings stay until the run has ended.
    f.thread.databases << myCDB();
    f.thread.warnings << QStringLiteral("audio tracks dropped");
    f.thread.SetTransfer(f.task, QStringLiteral("u"), QStringLiteral("p"));
    EXPECT_TRUE(f.thread.databases.isEmpty());
    EXPECT_EQ(f.thread.warnings.size(), 1);
    f.thread.setParentWindow(&f.window);
    f.thread.busyFlag = true;
    EXPECT_TRUE(f.thread.IsBusy());
    f.thread.start();
    f.thread.wait();
    EXPECT_FALSE(f.thread.IsBusy());
    // The worker lets go of the task without deleting it; the fixture still does that.
    EXPECT_EQ(f.thread.task(), nullptr);
    EXPECT_TRUE(f.thread.warnings.isEmpty());
    // The empty list failed the run.
    EXPECT_EQ(f.window.all(), QStringList { QStringLiteral("Failed") });
}

TEST(TransferThread, WithoutAWindowNothingIsWritten)
{
    // The steps of Fixture::run without setParentWindow. Both a direct progress report and a
    // complete run must then leave the report and the log uncreated, and the run must still lower
    // busyFlag.
    Fixture f;
    f.thread.SetTransfer(f.task, QStringLiteral("u"), QStringLiteral("p"));
    f.thread.ReportFtpProgress(QStringLiteral("x"), QStringLiteral("Running"), QStringLiteral("5 %"),
        QStringLiteral("00:00:01"));
    f.thread.busyFlag = true;
    f.thread.start();
    f.thread.wait();
    EXPECT_FALSE(f.thread.IsBusy());
    EXPECT_FALSE(QFileInfo::exists(f.dir.filePath(QStringLiteral("t.rep"))));
    EXPECT_FALSE(QFileInfo::exists(f.dir.filePath(QStringLiteral("t.txt"))));
}

TEST(TransferThread, MissingLocalFileSizeIsReported)
{
    Fixture f;
    f.thread.SetTransfer(f.task, QStringLiteral("u"), QStringLiteral("p"));
    f.thread.setParentWindow(&f.window);
    // GetLocalFileSize is called directly, without starting the thread. The flag is raised first
    // so that the check below can see the failure lower it.
    f.thread.busyFlag = true;
    quint64 size = 7;
    const QString missing = f.dir.filePath(QStringLiteral("missing.mxf"));
    EXPECT_FALSE(f.thread.GetLocalFileSize(missing, size));
    EXPECT_FALSE(f.thread.busyFlag);
    EXPECT_TRUE(f.text("t.txt").contains(QStringLiteral("Error: Cannot get file size for ") + missing));
    EXPECT_TRUE(f.lines("t.rep").last().contains(QStringLiteral("Failed")));
    EXPECT_EQ(f.window.all(), QStringList { QStringLiteral("Failed") });
}

// One way to break a good clip, with the texts it must cause. The two differ in places: a missing
// video has a full stop only in the report, and an unknown type has "Error: " only in the log.
struct PlanFailure {
    const char *name;
    // Runs after the clip's files are written and before the run, so it can change the entry, the
    // disk or the list itself.
    std::function<void(QList<myCDB> &)> spoil;
    const char *log;
    const char *report;
};

TEST(TransferThread, PlanFailuresEndTheRunWithTheirTexts)
{
    const PlanFailure cases[] = {
        { "empty list", [](QList<myCDB> &l) { l.clear(); }, "Error: Database list for transfer is empty.",
            "Error: Database list for transfer is empty." },
        { "no video name", [](QList<myCDB> &l) { l[0].m_entry.m_media.video_path.clear(); },
            "Error: Unable to find video file in db file.", "Error: Unable to find video file in db file." },
        { "video missing",
            [](QList<myCDB> &l) {
                // Only the file goes and its name stays in the entry; with the name gone too, the
                // run would stop at the "no video name" error instead.
                QFile::remove(l[0].m_entry.m_folder + QLatin1Char('/') + l[0].m_entry.m_media.video_path);
            },
            "Error: Unable to find video file in database folder",
            "Error: Unable to find video file in database folder." },
        { "audio missing",
            [](QList<myCDB> &l) {
                QFile::remove(l[0].m_entry.m_folder + QLatin1Char('/') + l[0].m_entry.m_media.audio_path);
            },
            "Error: Unable to find audio file in database folder.",
            "Error: Unable to find audio file in database folder." },
        { "CPL missing", [](QList<myCDB> &l) { QFile::remove(l[0].m_entry.m_cplPath); },
            "Error: Unable to find CPL file in database folder.", "Error: Unable to find CPL file in database folder." },
        { "PKL missing", [](QList<myCDB> &l) { l[0].m_entry.m_pklPath.clear(); },
            "Error: Unable to find PKL file in database folder.", "Error: Unable to find PKL file in database folder." },
        { "VOLINDEX missing", [](QList<myCDB> &l) { QFile::remove(l[0].m_entry.m_folder + "/VOLINDEX"); },
            "Error: Unable to find VOLINDEX file in database folder.",
            "Error: Unable to find VOLINDEX file in database folder." },
        { "ASSETMAP missing", [](QList<myCDB> &l) { QFile::remove(l[0].m_entry.m_folder + "/ASSETMAP"); },
            "Error: Unable to find ASSETMAP file in database folder.",
            "Error: Unable to find ASSETMAP file in database folder." },
        { "unknown type", [](QList<myCDB> &l) { l[0].m_entry.m_media.enc_type = QStringLiteral("DV"); },
            "Error: Unknown device/database type", "Unknown device/database type" },
    };
    for (const PlanFailure &c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case gives an empty folder, so the first and last lines read
        // below belong to this case alone.
        Fixture f;
        QList<myCDB> clips { f.clip(QStringLiteral("one"), QStringLiteral("JP2K FOR DCINEMA")) };
        c.spoil(clips);
        f.run(clips);
        const QStringList log = f.lines("t.txt");
        ASSERT_FALSE(log.isEmpty());
        EXPECT_TRUE(log.first().contains(QStringLiteral("Application: Tavrel Version 5.2.11")));
        EXPECT_TRUE(log.last().contains(QLatin1String(c.log))) << log.last().toStdString();
        const QString last = f.lines("t.rep").last();
        // The report line is compared whole, built by the same function with the same four parts,
        // while the log line is only searched for its text.
        EXPECT_EQ(last, CReport::statusLine(QLatin1String(c.report), QStringLiteral("..."), QStringLiteral(" "),
                            QStringLiteral("Failed")));
        EXPECT_EQ(f.window.all(), QStringList { QStringLiteral("Failed") });
        EXPECT_FALSE(f.thread.IsBusy());
    }
}

// Deliveries to a real server. Each test body runs once for each server kind, so expectations have
// to hold for both.
class PackageDelivery : public ::testing::TestWithParam<FtpKind>
{
protected:
    void start(int rate = 0)
    {
        server = std::make_unique<FtpServer>(GetParam());
        server->setAccount(QStringLiteral("guest"), QStringLiteral("Pw-s3cr3t"));
        FtpOptions o;
        o.rate = rate;
        ASSERT_TRUE(server->start(o));
        // vsftpd's anonymous sessions cannot make folders in their login
        // folder; the unit's folder for the package is made beforehand.
        if (GetParam() == FtpKind::Vsftpd)
            server->makeFolders(server->remotePath(kUuid));
        // The port is read once the server is running. Tests that want failing connections set
        // another port after start().
        f.thread.setFtpPort(server->port());
        if (GetParam() == FtpKind::Vsftpd)
            user = QStringLiteral("anonymous");
    }
    // Same order of steps as Fixture::run, but with the login that fits the server kind.
    void run(const QList<myCDB> &clips, bool cancelFirst = false)
    {
        f.thread.SetTransfer(f.task, user, server->password());
        f.thread.databases = clips;
        f.thread.setParentWindow(&f.window);
        if (cancelFirst)
            f.thread.cancelFlag = true;
        f.thread.busyFlag = true;
        f.thread.start();
        f.thread.wait();
    }
    // The files stored on the server, in the order of their STOR commands.
    QStringList stored() const
    {
        QStringList names;
        const QString log = QString::fromUtf8(server->log());
        // The two servers log an upload differently: one writes <- STOR and the path, the other
        // puts command and path in quotes. The closing quote is cut off and the part after the
        // last slash kept, so "STOR x/one_v.mxf" gives one_v.mxf. Commands are counted, not
        // finished uploads: a file sent twice is listed twice, and a broken-off one is listed too.
        const QString marker = GetParam() == FtpKind::Pyftpdlib ? QStringLiteral("<- STOR ")
                                                                 : QStringLiteral("\"STOR ");
        for (QString line : log.split(QLatin1Char('\n'))) {
            const int at = line.indexOf(marker);
            if (at < 0)
                continue;
            line = line.mid(at + marker.size());
            if (line.endsWith(QLatin1Char('"')))
                line.chop(1);
            names << line.section(QLatin1Char('/'), -1);
        }
        return names;
    }
    void expectOnServer(const QString &local)
    {
        EXPECT_EQ(readAll(server->remotePath(kUuid + QLatin1Char('/') + QFileInfo(local).fileName())), readAll(local))
            << local.toStdString();
    }

    Fixture f;
    // Empty until start() has run, so run(), stored() and expectOnServer() need start() first.
    std::unique_ptr<FtpServer> server;
    QString user = QStringLiteral("guest");
};

TEST_P(PackageDelivery, OneClipSendsItsOwnPackageAssetMapLast)
{
    start();
    const myCDB c = f.clip(QStringLiteral("one"), QStringLiteral("JPEG 2000 FOR QRT"));
    run({ c });
    const QString folder = c.m_entry.m_folder;
    // The list is in upload order, so this checks the sequence as well as the set: essence first,
    // ASSETMAP last.
    EXPECT_EQ(stored(), (QStringList { QStringLiteral("one_v.mxf"), QStringLiteral("one_a.mxf"),
                            QStringLiteral("CPL.xml"), QStringLiteral("PKL.xml"), QStringLiteral("VOLINDEX"),
                            QStringLiteral("ASSETMAP") }));
    for (const char *n : { "one_v.mxf", "one_a.mxf", "CPL.xml", "PKL.xml", "VOLINDEX", "ASSETMAP" })
        expectOnServer(folder + QLatin1Char('/') + QLatin1String(n));
    EXPECT_EQ(f.window.all().last(), QStringLiteral("Done"));
    // "Feature" is the title of the job, not the name of the clip, which is "one".
    EXPECT_EQ(f.lines("t.rep").last(), CReport::statusLine(QStringLiteral("Feature transferred successfully."),
                                           QStringLiteral("100 %"), QStringLiteral(" "), QStringLiteral("Done")));
    const QString log = f.text("t.txt");
    EXPECT_TRUE(log.contains(QStringLiteral("Transferring database Feature to device 127.0.0.1 (Location %1)").arg(folder)));
    EXPECT_TRUE(log.contains(QStringLiteral("Transferring ASSETMAP...")));
    EXPECT_TRUE(log.contains(QStringLiteral("Feature transferred successfully. Time 00:00:")));
    // The clip's folder is left as it was.
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/ASSETMAP")));
    // The account's password appears nowhere.
    EXPECT_FALSE(readAll(f.dir.filePath(QStringLiteral("t.txt"))).contains("s3cr3t"));
    EXPECT_FALSE(readAll(f.dir.filePath(QStringLiteral("t.rep"))).contains("s3cr3t"));
}

TEST_P(PackageDelivery, ThreeClipsGetANewPackageThatIsRemovedAfterwards)
{
    start();
    // Creates the parent folder; the worker's package folder, named by the UUID, belongs below it.
    QDir().mkpath(globalSettings().playlistFolder());
    QList<myCDB> clips { f.clip(QStringLiteral("a"), QStringLiteral("JP2K FOR DCINEMA"), true, false),
        f.clip(QStringLiteral("b"), QStringLiteral("JP2K FOR DCINEMA"), false, false),
        f.clip(QStringLiteral("c"), QStringLiteral("JP2K FOR DCINEMA"), true, false) };
    f.thread.warnings << QStringLiteral("a warning");
    run(clips);
    const QStringList names = stored();
    // Three videos, two audio files (clip "b" has none) and four package files make nine. An
    // ASSERT, because names[5] and names[6] are read below.
    ASSERT_EQ(names.size(), 9) << f.text("t.txt").toStdString();
    EXPECT_EQ(names.mid(0, 5), (QStringList { "a_v.mxf", "a_a.mxf", "b_v.mxf", "c_v.mxf", "c_a.mxf" }));
    EXPECT_TRUE(names[5].startsWith(QStringLiteral("CPL_")));
    EXPECT_TRUE(names[6].startsWith(QStringLiteral("PKL_")));
    EXPECT_EQ(names.mid(7), (QStringList { "VOLINDEX", "ASSETMAP" }));
    EXPECT_TRUE(server->remotePath(kUuid + QStringLiteral("/ASSETMAP")).size() > 0);
    EXPECT_TRUE(QString::fromUtf8(readAll(server->remotePath(kUuid + QStringLiteral("/ASSETMAP")))).contains(QStringLiteral("AssetMap")));
    EXPECT_FALSE(QFileInfo::exists(globalSettings().playlistFolder() + QLatin1Char('/') + kUuid));
    // The trailing space is part of the status here and is compared exactly, unlike the plain
    // "Done" of the one-clip deliveries.
    EXPECT_EQ(f.window.all().last(), QStringLiteral("Done "));
    EXPECT_TRUE(f.text("t.txt").contains(QStringLiteral("Transferring playlist Feature to device 127.0.0.1")));
    for (const myCDB &c : f.thread.databases)
        EXPECT_TRUE(c.m_entry.m_media.video_index_path.isEmpty());
}

TEST_P(PackageDelivery, TwoFailedAttemptsThenSuccess)
{
    start();
    const quint16 good = server->port();
    // Nothing listens on this port until the second retry notice.
    f.thread.setFtpPort(1);
    int notices = 0;
    // Attempt 1 fails on port 1 and gives the first "Running"; attempt 2 fails and gives the
    // second, on which the good port is set; attempt 3 gets through. Later "Running" statuses push
    // the count past 2 and change nothing.
    f.window.onStatus = [&](const QString &status) {
        if (status == QLatin1String("Running") && ++notices == 2)
            f.thread.setFtpPort(good); // on the worker's own thread
    };
    const myCDB c = f.clip(QStringLiteral("one"), QStringLiteral("H264 FOR VESTALINE"), false);
    run({ c });
    const QStringList log = f.lines("t.txt");
    EXPECT_EQ(log.filter(QStringLiteral("Connection error. Error: ")).size(), 2);
    EXPECT_EQ(log.filter(QStringLiteral("Retry in 5 seconds [1/3]")).size(), 1);
    EXPECT_EQ(log.filter(QStringLiteral("Retry in 5 seconds [2/3]")).size(), 1);
    EXPECT_EQ(f.window.all().last(), QStringLiteral("Done"));
    expectOnServer(c.m_entry.m_folder + QStringLiteral("/one_v.mxf"));
}

TEST_P(PackageDelivery, ThirdFailureEndsTheRun)
{
    start();
    f.thread.setFtpPort(1);
    run({ f.clip(QStringLiteral("one"), QStringLiteral("MPEG2 FOR DCINEMA")) });
    const QStringList rep = f.lines("t.rep");
    EXPECT_TRUE(rep.last().contains(QStringLiteral("Connection error. Error: ")));
    // Two retry notices for three attempts: the third failure goes straight to "Failed".
    EXPECT_EQ(f.window.all(), (QStringList { "Running", "Running", "Failed" }));
}

TEST_P(PackageDelivery, CancelEndsTheRunWithoutRetry)
{
    start(64 * 1024);
    const myCDB c = f.clip(QStringLiteral("one"), QStringLiteral("JP2K FOR DCINEMA"), false);
    // Replaces the small video of the fixture. 4 MiB at 64 KiB/s is 64 seconds, which leaves time
    // to cancel in the middle.
    writeAll(c.m_entry.m_folder + QStringLiteral("/one_v.mxf"), QByteArray(4 << 20, 'v'));
    // Cancel once the upload is under way (the server holds part of the
    // file), however long a busy machine takes to get there.
    const QString remote = server->remotePath(kUuid + QStringLiteral("/one_v.mxf"));
    std::atomic<bool> started { false };
    std::thread canceller([this, &remote, &started] {
        QElapsedTimer wait;
        wait.start();
        // A new QFileInfo in each round, since one object caches the size it has read. After 120
        // seconds the loop gives up and cancels anyway, so run() can return.
        while (QFileInfo(remote).size() <= 0 && wait.elapsed() < 120000)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        started = QFileInfo(remote).size() > 0;
        f.thread.cancelFlag = true;
    });
    run({ c });
    // Joined before the ASSERT, which may leave the test: destroying a std::thread that is still
    // joinable ends the program.
    canceller.join();
    ASSERT_TRUE(started) << f.text("t.txt").toStdString();
    // At 64 KiB/s the whole file takes about a minute: a cancel that was
    // not obeyed leaves it whole on the server.
    EXPECT_LT(QFileInfo(remote).size(), qint64(4 << 20));
    EXPECT_EQ(f.window.all().last(), QStringLiteral("Cancelled"));
    EXPECT_TRUE(f.text("t.txt").contains(QStringLiteral("Warning : Transfer cancelled by user")));
    // A single STOR shows that the cancelled file was not sent again and no package file followed.
    EXPECT_EQ(stored(), QStringList { QStringLiteral("one_v.mxf") });
    EXPECT_FALSE(f.text("t.txt").contains(QStringLiteral("Retry")));
}

TEST_P(PackageDelivery, CancelBeforeTheStartSendsNothing)
{
    start();
    run({ f.clip(QStringLiteral("one"), QStringLiteral("JP2K FOR DCINEMA")) }, true);
    EXPECT_EQ(f.window.all(), QStringList { QStringLiteral("Cancelled") });
    EXPECT_TRUE(stored().isEmpty());
    // USER opens an FTP login, so its absence shows the run ended before logging in.
    EXPECT_FALSE(server->log().contains("USER"));
}

TEST_P(PackageDelivery, AMalformedUuidDeletesAndSendsNothing)
{
    start();
    // A folder beside the playlist folder, which is just where playlistFolder() + "/../victim"
    // leads. If the UUID were used as a folder name unchecked, clearing or writing the package
    // folder would hit the "keep" file.
    const QString victim = QFileInfo(globalSettings().playlistFolder()).path() + QStringLiteral("/victim");
    QDir().mkpath(victim);
    writeAll(victim + QStringLiteral("/keep"), "keep");
    f.task->job.destination.m_entry.m_uuid = QStringLiteral("../victim");
    run({ f.clip(QStringLiteral("a"), QStringLiteral("JP2K FOR DCINEMA")),
        f.clip(QStringLiteral("b"), QStringLiteral("JP2K FOR DCINEMA")) });
    EXPECT_EQ(readAll(victim + QStringLiteral("/keep")), "keep");
    EXPECT_EQ(f.window.all(), QStringList { QStringLiteral("Failed") });
    EXPECT_TRUE(f.text("t.txt").contains(QStringLiteral("Error: Invalid UUID ../victim")));
    EXPECT_FALSE(server->log().contains("USER"));
}

TEST_P(PackageDelivery, AFailingPackageWriterRemovesTheFolder)
{
    start();
    QDir().mkpath(globalSettings().playlistFolder());
    // A file where the package folder should be: nothing can be written there.
    const QString blocked = globalSettings().playlistFolder() + QLatin1Char('/') + kUuid;
    writeAll(blocked, "x");
    QList<myCDB> clips { f.clip(QStringLiteral("a"), QStringLiteral("JP2K FOR DCINEMA"), false, false),
        f.clip(QStringLiteral("b"), QStringLiteral("JP2K FOR DCINEMA"), false, false) };
    run(clips);
    EXPECT_TRUE(f.text("t.txt").contains(QStringLiteral("Error: Failed to create xml playlist files.")));
    // exists() is true for files as well as folders, so the cleanup must also remove the plain
    // file that blocked the package folder.
    EXPECT_FALSE(QFileInfo::exists(blocked));
    EXPECT_EQ(f.window.all(), QStringList { QStringLiteral("Failed") });
    EXPECT_TRUE(stored().isEmpty());
    for (const myCDB &c : f.thread.databases)
        EXPECT_TRUE(c.m_entry.m_media.video_index_path.isEmpty());
}

// The last argument names the runs after the server kind. GoogleTest needs these names to be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Servers, PackageDelivery, ::testing::Values(FtpKind::Vsftpd, FtpKind::Pyftpdlib),
    [](const ::testing::TestParamInfo<FtpKind> &i) { return std::string(ftpKindName(i.param)); });

} // namespace

} // namespace transferthread_test_unit
