// Transfers through the real program: a cinema server on 127.0.0.1 at the
// ports the program asks (its control port over UDP, its management port,
// its FTP side served by pyftpdlib), a Korvel unit (its control port and its
// own file transfer protocol), and tasks the task writer made, as the main
// program's send dialog writes them.

#include "checks.h"
#include "harness.h"
#include "media.h"

#include "cinema_canned.h"
#include "cinema_sim.h"
#include "unit_sim.h"
#include "vlmxfer_sim.h"

#include "clipdb/cdb.h"
#include "clipdb/dbmanager.h"
#include "devices/comport.h"
#include "devices/deviceaccounts.h"
#include "devices/devicemanager.h"
#include "devices/ftpaddress.h"
#include "settings/profilemanager.h"
#include "settings/report.h"
#include "settings/settings.h"
#include "sources/jobmodel.h"
#include "srvclient/srv_client.h"
#include "srvclient/srv_socket.h"
#include "tasks/dropin.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"
#include "testutil.h"
#include "transfer/vlmxfer.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTcpSocket>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

namespace transfers_test_unit {

namespace {

using namespace e2e;
using tavrel::sim::CannedServer;
using tavrel::sim::CinemaSim;
using tavrel::sim::UnitKind;
using tavrel::sim::UnitSim;
using tavrel::sim::UnitState;
using tavrel::sim::VlmxferSim;

const QString kUnit = QStringLiteral("127.0.0.1");
const QString kUser = QStringLiteral("velmora");
const QString kPassword = QStringLiteral("ingest-2k");

// A cinema server as the program meets it: its control port, its
// management port and its FTP side, each on the protocol's own port.
class CinemaUnit
{
public:
    explicit CinemaUnit(const QString &folder)
        : m_folder(folder)
    {
    }
    ~CinemaUnit()
    {
        if (m_ftp) {
            m_ftp->kill();
            m_ftp->waitForFinished(10000);
        }
        m_control.stop();
        m_server.stop();
    }

    bool start()
    {
        m_control.state() = UnitState::forKind(UnitKind::CinemaControl);
        if (!m_control.startUdpAt(kControlUdpPort))
            return false;
        tavrel::sim::installCannedReplies(m_server, m_canned);
        if (!m_server.start(SRV_PORT))
            return false;
        QDir().mkpath(root());
        const QString passwordFile = m_folder + QStringLiteral("/password");
        tavrel::test::writeAll(passwordFile, kPassword.toUtf8());
        m_ftp = std::make_unique<QProcess>();
        m_ftp->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_ftp->start(QStringLiteral("/usr/bin/python3"),
            { tavrel::test::dataPath(QStringLiteral("common/ftpserver.py")), QStringLiteral("--root"), root(),
                QStringLiteral("--user"), kUser, QStringLiteral("--password-file"), passwordFile,
                QStringLiteral("--log"), m_folder + QStringLiteral("/ftp.log"), QStringLiteral("--port"),
                QString::number(kFtpPort) });
        if (!m_ftp->waitForStarted(5000) || !m_ftp->waitForReadyRead(15000))
            return false;
        if (!m_ftp->readLine().trimmed().startsWith("ready "))
            return false;
        for (int i = 0; i < 100; ++i) {
            QTcpSocket s;
            s.connectToHost(kUnit, kFtpPort);
            if (s.waitForConnected(200) && s.waitForReadyRead(2000) && s.readAll().startsWith("220"))
                return true;
            QThread::msleep(50);
        }
        return false;
    }

    // The management service, for its faults.
    CinemaSim &server() { return m_server; }
    // The folder the FTP account writes into.
    QString root() const { return m_folder + QStringLiteral("/ftp"); }
    QString ftpLog() const { return QString::fromUtf8(tavrel::test::readAll(m_folder + QStringLiteral("/ftp.log"))); }

    // The file of this name the unit received, wherever it was put.
    QString received(const QString &name) const
    {
        QDirIterator it(root(), { name }, QDir::Files, QDirIterator::Subdirectories);
        return it.hasNext() ? it.next() : QString();
    }

private:
    QString m_folder;
    UnitSim m_control;
    CinemaSim m_server;
    CannedServer m_canned;
    std::unique_ptr<QProcess> m_ftp;
};

// The program's device list with the one unit, its account with it. The
// password is stored under the program's configuration folder, so the test
// process writes it with that folder as its own.
void writeDeviceList(const Executor &x, DeviceType type = 4)
{
    const QByteArray old = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(x.home() + QStringLiteral("/.config")));
    DeviceManager list;
    list.groups.append(CGroup(QStringLiteral("Default")));
    CDevice unit(QStringLiteral("Screen 1"), kUnit, type, QStringLiteral("Default"));
    unit.login = kUser;
    unit.password = kPassword;
    list.groups[0].addDevice(unit);
    EXPECT_TRUE(list.save(globalSettings().deviceListFile(), true));
    if (old.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", old);
}

// The transfer report of a task file, as the task list names it.
QString transferReport(const QString &taskFile)
{
    CTask t;
    if (!t.readTaskFile(taskFile) || !t.report)
        return QString();
    return t.report->path();
}

// A "Transfer" of the database clip in `clipFolder` to the unit, written
// as the main program's send dialog writes it.
QString writeTransferTask(const Executor &x, const QString &clipFolder, QString *error,
    const QString &dbType = QStringLiteral("DCP/PLX"))
{
    myCDB clip;
    if (!clip.loadFolder(4, clipFolder)) {
        *error = QStringLiteral("no clip in ") + clipFolder;
        return QString();
    }
    clip.m_entry.m_folder = clipFolder;
    CProfileManager profiles;
    profiles.load(globalSettings().profilesFolder(), dbType);
    CMySource job(clipFolder, profiles.defaultProfile(), 0, dbType, &clip, QStringLiteral("Transfer"),
        QStringLiteral("-db_sendto"));
    job.title = clip.m_entry.m_media.title;
    job.destination.m_category = clip.m_category;
    job.destination.m_entry.m_uuid = clip.m_entry.m_uuid;
    job.transfer.destinations = QStringList { kUnit };
    QString path;
    if (!job.writeTaskFile(x.tasksFolder(), path, QString(), QString(), QStringLiteral("Normal"), x.db(), false,
            false, true)) {
        *error = job.errorText;
        return QString();
    }
    return path;
}

// An "Import_and_transfer" of a movie: the clip made in the database, then
// sent to the unit.
QString writeImportAndTransferTask(const Executor &x, const QString &source, const QString &title,
    const QString &uuid, QString *error)
{
    CProfileManager profiles;
    profiles.load(globalSettings().profilesFolder(), QStringLiteral("DCP/PLX"));
    const CProfile *profile = profiles.findProfile(QStringLiteral("Default H264"));
    if (!profile) {
        *error = QStringLiteral("no profile");
        return QString();
    }
    CMySource job(source, profile, 0, QStringLiteral("DCP/PLX"), nullptr, QStringLiteral("Import_and_transfer"),
        QStringLiteral("-add_and_sendto"));
    job.transfer.destinations = QStringList { kUnit };
    if (!job.analyse(QString(), true, 0)) {
        *error = job.errorText;
        return QString();
    }
    job.title = title;
    job.destination.m_entry.m_uuid = uuid;
    job.destination.m_category = QStringLiteral("feature");
    job.transfer.destinations = QStringList { kUnit };
    QString path;
    if (!job.writeTaskFile(x.tasksFolder(), path, QString(), QString(), QStringLiteral("Normal"), x.db(), false,
            false, true)) {
        *error = job.errorText;
        return QString();
    }
    return path;
}

// Every track file and the composition of the clip arrived whole.
void expectClipOnUnit(const CinemaUnit &unit, const QString &clip)
{
    const QStringList files = QDir(clip).entryList(
        { QStringLiteral("*.mxf"), QStringLiteral("CPL_*.xml"), QStringLiteral("PKL_*.xml") }, QDir::Files,
        QDir::Name);
    ASSERT_FALSE(files.isEmpty());
    for (const QString &name : files) {
        const QString got = unit.received(name);
        ASSERT_FALSE(got.isEmpty()) << name.toStdString() << " did not arrive\n" << unit.ftpLog().toStdString();
        EXPECT_TRUE(tavrel::test::readAll(got) == tavrel::test::readAll(clip + QLatin1Char('/') + name))
            << name.toStdString();
    }
}

TEST(Transfers, DatabaseClipToCinemaServer)
{
    Executor x;
    ASSERT_TRUE(x.init());
    CinemaUnit unit(x.root() + QStringLiteral("/unit"));
    ASSERT_TRUE(unit.start());
    writeDeviceList(x);
    QString uuid;
    const QString clip = importedClip(x, QStringLiteral("Trailer"), uuid);
    ASSERT_FALSE(clip.isEmpty());

    QString error;
    const QString task = writeTransferTask(x, clip, &error);
    ASSERT_FALSE(task.isEmpty()) << error.toStdString();
    const QString report = transferReport(task);
    ASSERT_FALSE(report.isEmpty());
    ASSERT_TRUE(x.waitFor([&] { return finished(report); }, kRunMs)) << dump(statusLines(report));
    const std::vector<Status> lines = statusLines(report);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().status.toStdString(), std::string("Done")) << dump(lines);
    expectClipOnUnit(unit, clip);
    // The clip itself stays in the database, whole.
    expectDcpClip(clip, { 6, false, true, QString() });
    EXPECT_EQ(x.terminate(), 0);
    EXPECT_EQ(x.sanitizerReports().toStdString(), std::string());
}

// A cinema clip folder that came from elsewhere, written by hand: its
// description, essence and package files.
QString handMadeCinemaClip(const Executor &x, const QString &title)
{
    KrvMedia m;
    krv_media_init(&m);
    m.title = title;
    m.enc_type = QStringLiteral("JP2K FOR DCINEMA");
    m.packaging_format = 1;
    m.video_standard = 33;
    m.frame_rate_num = 24;
    m.video_fps = 24;
    m.video_width = 2048;
    m.video_height = 1080;
    m.stream_type = 11;
    m.video_frames = 23;
    m.audio_frames = 23;
    m.audio_tracks = 2;
    m.audio_type = 1;
    m.audio_sample_rate = 48000;
    m.video_path = title + QStringLiteral("_v.mxf");
    m.audio_path = title + QStringLiteral("_a.mxf");
    m.comment = QStringLiteral("Undefined/feature");
    const QString folder = x.db() + QLatin1Char('/') + title + QLatin1Char('-') + uuidText(m.uuid);
    EXPECT_TRUE(QDir().mkpath(folder));
    for (const QString &f : { m.video_path, m.audio_path, QStringLiteral("CPL_") + uuidText(m.cpl_uuid) + ".xml",
             QStringLiteral("PKL_") + uuidText(m.pkl_uuid) + ".xml", QStringLiteral("ASSETMAP"),
             QStringLiteral("VOLINDEX") })
        EXPECT_TRUE(tavrel::test::writeAll(folder + QLatin1Char('/') + f, f.toUtf8() + QByteArray(4000, 'c')));
    myCDB c;
    EXPECT_TRUE(c.writeNewContentDbc(folder, m));
    return folder;
}

// Clip folders that name a file outside themselves, or hold a link out of
// themselves, made after their transfers were written: each transfer fails
// with an error that names the file, and the unit receives nothing, the
// outside file least of all.
TEST(Transfers, FilesOutsideTheClipFolderAreNeverSent)
{
    Executor x;
    ASSERT_TRUE(x.init());
    CinemaUnit unit(x.root() + QStringLiteral("/unit"));
    ASSERT_TRUE(unit.start());
    writeDeviceList(x);
    const QString secret = x.root() + QStringLiteral("/secret/outside_secret.bin");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(secret).absolutePath()));
    const QByteArray secretBytes = "the key that protects the stored passwords";
    ASSERT_TRUE(tavrel::test::writeAll(secret, secretBytes));

    const QString named = handMadeCinemaClip(x, QStringLiteral("Named"));
    const QString linked = handMadeCinemaClip(x, QStringLiteral("Linked"));
    QString error;
    const QString namedTask = writeTransferTask(x, named, &error);
    ASSERT_FALSE(namedTask.isEmpty()) << error.toStdString();
    const QString linkedTask = writeTransferTask(x, linked, &error);
    ASSERT_FALSE(linkedTask.isEmpty()) << error.toStdString();
    // The description names the outside file as its sound.
    QByteArray text = tavrel::test::readAll(named + QStringLiteral("/content.dbc"));
    text.replace("<BASENAME>Named_a.mxf</BASENAME>", "<BASENAME>../../../../../../../../../../.."
            + QFileInfo(secret).absoluteFilePath().toUtf8() + "</BASENAME>");
    ASSERT_TRUE(tavrel::test::writeAll(named + QStringLiteral("/content.dbc"), text));
    // The sound file is a link to it.
    ASSERT_TRUE(QFile::remove(linked + QStringLiteral("/Linked_a.mxf")));
    ASSERT_TRUE(QFile::link(secret, linked + QStringLiteral("/Linked_a.mxf")));

    ASSERT_TRUE(x.start());
    const struct {
        QString task;
        QString title;
        QString outside; // the file the report names
    } cases[] = {
        { namedTask, QStringLiteral("Named"), QStringLiteral("../../../../../../../../../../..") + QFileInfo(secret).absoluteFilePath() },
        { linkedTask, QStringLiteral("Linked"), QStringLiteral("Linked_a.mxf") },
    };
    for (const auto &c : cases) {
        const QString report = transferReport(c.task);
        ASSERT_TRUE(x.waitFor([&] { return finished(report); }, kRunMs)) << dump(statusLines(report));
        const std::vector<Status> lines = statusLines(report);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().status.toStdString(), std::string("Failed")) << dump(lines);
        // The report line says why the clip cannot be read.
        const QString &line = lines.back().report;
        EXPECT_TRUE(line.startsWith(QStringLiteral("Error: Failed to scan database for %1 (location ").arg(c.title))) << dump(lines);
        EXPECT_TRUE(line.endsWith(QStringLiteral("): File %1 is outside the clip folder.").arg(c.outside))) << dump(lines);
    }
    EXPECT_FALSE(unit.ftpLog().contains(QLatin1String("STOR"))) << unit.ftpLog().toStdString();
    QDirIterator received(unit.root(), QDir::Files, QDirIterator::Subdirectories);
    while (received.hasNext())
        EXPECT_NE(tavrel::test::readAll(received.next()), secretBytes) << received.filePath().toStdString();
    EXPECT_EQ(x.terminate(), 0);
    EXPECT_EQ(x.sanitizerReports().toStdString(), std::string());
}

TEST(Transfers, ImportAndTransferSendsOnlyTheFinishedClip)
{
    Executor x;
    ASSERT_TRUE(x.init());
    CinemaUnit unit(x.root() + QStringLiteral("/unit"));
    ASSERT_TRUE(unit.start());
    writeDeviceList(x);
    const QString movie = h264Movie(x.root() + QStringLiteral("/Feature.mov"), 6);
    ASSERT_FALSE(movie.isEmpty());
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString error;
    const QString task = writeImportAndTransferTask(x, movie, QStringLiteral("Feature"), uuid, &error);
    ASSERT_FALSE(task.isEmpty()) << error.toStdString();
    const TaskOnDisk import = readTask(task);
    const QString report = transferReport(task);
    ASSERT_FALSE(report.isEmpty());
    ASSERT_TRUE(x.start());

    // Whenever the transfer runs, its import is done.
    bool early = false;
    std::vector<Status> importAtTransferStart;
    const auto transferRan = [&] {
        for (const Status &l : statusLines(report))
            if (l.status == QLatin1String("Running") || l.status == QLatin1String("Done"))
                return true;
        return false;
    };
    ASSERT_TRUE(x.waitFor(
        [&] {
            if (!early && transferRan() && !lastStatusIs(import.report, QStringLiteral("Done"))) {
                early = true;
                importAtTransferStart = statusLines(import.report);
            }
            return finished(report);
        },
        kRunMs))
        << dump(statusLines(import.report)) << dump(statusLines(report));
    EXPECT_FALSE(early) << "the transfer began before its import was done:\n"
                        << dump(importAtTransferStart) << dump(statusLines(report));
    EXPECT_TRUE(lastStatusIs(import.report, QStringLiteral("Done"))) << dump(statusLines(import.report));
    EXPECT_TRUE(lastStatusIs(report, QStringLiteral("Done"))) << dump(statusLines(report));
    EXPECT_TRUE(x.waitForClipListed(uuid, kRunMs));
    const QString clip = expectClipInDatabase(x.db(), uuid);
    ASSERT_FALSE(clip.isEmpty());
    expectClipOnUnit(unit, clip);
    EXPECT_EQ(x.terminate(), 0);
    EXPECT_EQ(x.sanitizerReports().toStdString(), std::string());
}

// The management client's time limit of the program run, for one run.
struct ExchangeLimit {
    explicit ExchangeLimit(const char *ms) { qputenv(SRV_EXCHANGE_TIMEOUT_ENV, ms); }
    ~ExchangeLimit() { qunsetenv(SRV_EXCHANGE_TIMEOUT_ENV); }
};

// A cinema server whose management service trickles its answer to the
// asset list (a length of 0xFFFFFF, then a byte every 1.5 s, just inside each
// read's wait): the target check gives up at the client's time limit (the
// environment shortens it for these runs), a file dropped meanwhile gets its
// task, and SIGTERM ends the program while the check still waits.
TEST(Transfers, TricklingCinemaServerHoldsOnlyItsOwnCheck)
{
    for (const bool terminate : { false, true }) {
        SCOPED_TRACE(terminate ? "SIGTERM during the check" : "check to its end");
        const ExchangeLimit limit(terminate ? "60000" : "3000");
        Executor x;
        ASSERT_TRUE(x.init());
        CinemaUnit unit(x.root() + QStringLiteral("/unit"));
        ASSERT_TRUE(unit.start());
        writeDeviceList(x);
        const QString dropFolder = x.root() + QStringLiteral("/dropin");
        ASSERT_TRUE(QDir().mkpath(dropFolder));
        CDropinManager dropins;
        CDropin d;
        d.folder = dropFolder;
        d.profile = QStringLiteral("Default H264");
        dropins.append(d);
        ASSERT_TRUE(dropins.save(globalSettings().dropinListFile(), QStringLiteral("DCP/PLX")));
        QString uuid;
        const QString clip = importedClip(x, QStringLiteral("Trailer"), uuid);
        ASSERT_FALSE(clip.isEmpty());

        unit.server().setFault(CinemaSim::Fault::Trickle);
        QString error;
        const QString task = writeTransferTask(x, clip, &error);
        ASSERT_FALSE(task.isEmpty()) << error.toStdString();
        const QString report = transferReport(task);
        ASSERT_FALSE(report.isEmpty());
        ASSERT_TRUE(x.waitFor([&] { return unit.server().trickledBytes() > 0; }, kRunMs));
        QElapsedTimer clock;
        clock.start();

        if (!terminate) {
            // Two attempts, each ending at its limit, at most a byte later.
            ASSERT_TRUE(x.waitFor([&] { return finished(report); }, 60000)) << dump(statusLines(report));
            EXPECT_LT(clock.elapsed(), 15000);
            const std::vector<Status> lines = statusLines(report);
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back().status.toStdString(), std::string("Failed")) << dump(lines);
            EXPECT_EQ(lines.back().report.toStdString(), std::string("Error: Failed to retrieve ASSET list"));
            EXPECT_EQ(x.terminate(), 0);
        } else {
            const QString staged = h264Movie(x.root() + QStringLiteral("/Dropped.mov"), 2, QStringLiteral("320x240"));
            ASSERT_FALSE(staged.isEmpty());
            const QString dropped = dropFolder + QStringLiteral("/Dropped.mov");
            ASSERT_TRUE(QFile::rename(staged, dropped));
            EXPECT_TRUE(x.waitFor([&] { return !taskFor(x, dropped).file.isEmpty(); }, 45000))
                << "no task for the dropped file";
            EXPECT_FALSE(finished(report)) << "the check is still waiting\n" << dump(statusLines(report));
            QElapsedTimer stop;
            stop.start();
            EXPECT_EQ(x.terminate(30000), 0);
            EXPECT_LT(stop.elapsed(), 15000);
        }
        EXPECT_EQ(x.sanitizerReports().toStdString(), std::string());
    }
}

// ---------------------------------------------------------------- Korvel

// A Korvel unit as the program meets it: its control port over UDP and its
// own file transfer protocol, each on the port the program asks; the files
// it receives land in one folder.
class KorvelUnit
{
public:
    explicit KorvelUnit(const QString &folder)
        : m_folder(folder)
        , m_files(folder, korvelGuestPassword().toUtf8())
    {
        QDir().mkpath(folder);
    }
    ~KorvelUnit()
    {
        m_files.releaseHold();
        m_files.stop();
        m_control.stop();
    }

    bool start()
    {
        m_control.state() = UnitState::forKind(UnitKind::Korvel);
        return m_control.startUdpAt(kControlUdpPort) && m_files.startAt(kVlmxferPort);
    }

    QString received(const QString &name) const { return m_folder + QLatin1Char('/') + name; }
    VlmxferSim &files() { return m_files; }

private:
    QString m_folder;
    UnitSim m_control;
    VlmxferSim m_files;
};

bool makeKorvelDatabase(const Executor &x)
{
    return useDatabaseType(x, QStringLiteral("Korvel"));
}

// An MPEG-2 import into the Korvel database, as a plug-in's send dialog
// writes it.
QString writeKorvelImportTask(const Executor &x, const QString &source, const QString &title, const QString &uuid,
    QString *error)
{
    CProfileManager profiles;
    profiles.load(globalSettings().profilesFolder(), QStringLiteral("Korvel"));
    const CProfile *profile = profiles.findProfile(QStringLiteral("Default 25"));
    if (!profile) {
        *error = QStringLiteral("no Korvel profile");
        return QString();
    }
    return writeImportTask(x, QStringLiteral("Korvel"), *profile, source, title, uuid, error);
}

// Standard-definition MPEG-2 pictures full of noise, so that a few of them
// make a clip of some MiB, with stereo MPEG sound, in a transport stream.
QString noisyTransportStream(const QString &path, int frames)
{
    const QString seconds = QString::number(frames / 25.0 + 0.01, 'f', 2);
    const bool ok = tavrel::test::ffmpegOrFail({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("testsrc=size=720x576:rate=25:duration=%1,noise=alls=80:allf=t").arg(seconds),
        QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(seconds), QStringLiteral("-ac"),
        QStringLiteral("2"), QStringLiteral("-c:v"), QStringLiteral("mpeg2video"), QStringLiteral("-q:v"),
        QStringLiteral("2"), QStringLiteral("-g"), QStringLiteral("12"), QStringLiteral("-c:a"), QStringLiteral("mp2"),
        QStringLiteral("-frames:v"), QString::number(frames), QStringLiteral("-f"), QStringLiteral("mpegts"), path });
    return ok ? path : QString();
}

// A Korvel clip imported from a transport stream, the executor running on;
// the clip's folder.
QString importedKorvelClip(Executor &x, const QString &title, int frames)
{
    const QString source = noisyTransportStream(x.root() + QLatin1Char('/') + title + QStringLiteral(".ts"), frames);
    EXPECT_FALSE(source.isEmpty());
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString error;
    const TaskOnDisk import = readTask(writeKorvelImportTask(x, source, title, uuid, &error));
    EXPECT_FALSE(import.file.isEmpty()) << error.toStdString();
    if (import.file.isEmpty() || !x.start())
        return QString();
    EXPECT_TRUE(x.waitFor([&] { return finished(import.report); }, kRunMs));
    if (!lastStatusIs(import.report, QStringLiteral("Done"))) {
        ADD_FAILURE() << dump(statusLines(import.report));
        return QString();
    }
    EXPECT_TRUE(x.waitForClipListed(uuid, kRunMs));
    return expectClipInDatabase(x.db(), uuid);
}

// A stereoscopic Korvel clip, merged from two clips by the one-shot mode,
// split by the copy worker into a left and a right clip of its length.
TEST(KorvelSplit, StereoscopicClipBecomesTwoClips)
{
    Executor x;
    ASSERT_TRUE(x.init());
    ASSERT_TRUE(makeKorvelDatabase(x));
    QString error;
    std::vector<TaskOnDisk> imports;
    QStringList uuids;
    for (const QString &name : { QStringLiteral("Left"), QStringLiteral("Right") }) {
        const QString source = noisyTransportStream(x.root() + u'/' + name + QStringLiteral(".ts"), 10);
        ASSERT_FALSE(source.isEmpty());
        uuids << QUuid::createUuid().toString(QUuid::WithoutBraces);
        imports.push_back(readTask(writeKorvelImportTask(x, source, name, uuids.last(), &error)));
        ASSERT_FALSE(imports.back().file.isEmpty()) << error.toStdString();
    }
    ASSERT_TRUE(x.start());
    QStringList eyes;
    for (size_t i = 0; i < imports.size(); ++i) {
        ASSERT_TRUE(x.waitFor([&] { return finished(imports[i].report); }, kRunMs));
        ASSERT_TRUE(lastStatusIs(imports[i].report, QStringLiteral("Done"))) << dump(statusLines(imports[i].report));
        ASSERT_TRUE(x.waitForClipListed(uuids[int(i)], kRunMs));
        eyes << expectClipInDatabase(x.db(), uuids[int(i)]);
        ASSERT_FALSE(eyes.last().isEmpty());
    }
    const QString pairUuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    ASSERT_EQ(x.runToEnd({ QStringLiteral("-merge"), pairUuid, x.db(), QStringLiteral("Pair"), eyes[0], eyes[1],
                  eyes[0], QStringLiteral("show_velmora_wnd=0"), QStringLiteral("show_velmora_log=0"),
                  QStringLiteral("autoclose=1"), QStringLiteral("extra_files=1") },
                  kRunMs),
        0);
    const QString pair = x.db() + QStringLiteral("/Pair-") + pairUuid;
    myCDB stereo;
    ASSERT_TRUE(stereo.loadFolder(4, pair));
    ASSERT_NE(stereo.m_entry.m_media.dual3d, 0);

    // The split's own UUID is a new one: each eye gets its own again.
    const TaskOnDisk split = readTask(writeSplitTask(x, pair + QStringLiteral("/content.dbc"), QStringLiteral("Korvel"),
        QStringLiteral("Pair"), QUuid::createUuid().toString(QUuid::WithoutBraces), &error));
    ASSERT_FALSE(split.file.isEmpty()) << error.toStdString();
    ASSERT_TRUE(x.waitFor([&] { return finished(split.report); }, kRunMs));
    ASSERT_TRUE(lastStatusIs(split.report, QStringLiteral("Done"))) << dump(statusLines(split.report));

    for (const QString &side : { QStringLiteral("Pair_left-*"), QStringLiteral("Pair_right-*") }) {
        SCOPED_TRACE(side.toStdString());
        const QStringList made = QDir(x.db()).entryList({ side }, QDir::Dirs);
        ASSERT_EQ(made.size(), 1) << QDir(x.db()).entryList(QDir::Dirs).join(u' ').toStdString()
                                  << dump(statusLines(split.report));
        myCDB eye;
        ASSERT_TRUE(eye.loadFolder(4, x.db() + u'/' + made[0]));
        EXPECT_EQ(eye.m_entry.m_media.dual3d, 0);
        // Frame values are last picture numbers; the pair's counts both eyes.
        EXPECT_EQ(eye.m_entry.m_media.video_frames, (stereo.m_entry.m_media.video_frames + 1) / 2 - 1);
    }
    // The stereoscopic clip is still whole.
    myCDB after;
    ASSERT_TRUE(after.loadFolder(4, pair));
    EXPECT_NE(after.m_entry.m_media.dual3d, 0);

    EXPECT_EQ(x.terminate(), 0);
    EXPECT_EQ(x.sanitizerReports().toStdString(), std::string());
}

// The clip's files the unit is sent: the pictures, the sound and their
// indexes, by name.
QStringList korvelClipFiles(const QString &clipFolder)
{
    myCDB clip;
    if (!clip.loadFolder(4, clipFolder))
        return {};
    const KrvMedia &m = clip.m_entry.m_media;
    QStringList names;
    for (const QString &path : { m.video_path, m.video_index_path, m.audio_path, m.audio_index_path })
        if (!path.isEmpty())
            names << QFileInfo(path).fileName();
    return names;
}

void expectKorvelClipOnUnit(const KorvelUnit &unit, const QString &clipFolder)
{
    myCDB clip;
    ASSERT_TRUE(clip.loadFolder(4, clipFolder));
    const QStringList names = korvelClipFiles(clipFolder);
    ASSERT_GE(names.size(), 4) << "pictures, sound and their indexes";
    for (const QString &name : names) {
        const QString got = unit.received(name);
        ASSERT_TRUE(QFileInfo::exists(got)) << name.toStdString() << " did not arrive";
        EXPECT_TRUE(tavrel::test::readAll(got) == tavrel::test::readAll(clipFolder + QLatin1Char('/') + name))
            << name.toStdString();
    }
    // The clip's descriptor under the clip's title.
    EXPECT_TRUE(QFileInfo::exists(unit.received(clip.m_entry.m_media.title + QStringLiteral(".krv"))));
}

// The Korvel unit in the device list, a clip in the Korvel database and
// the transfer task of it; the task's report.
struct KorvelTransfer {
    QString clip, task, report;
};

KorvelTransfer korvelTransfer(Executor &x, const QString &title, int frames,
    const std::function<void(const QString &clip)> &beforeTask = {})
{
    KorvelTransfer t;
    writeDeviceList(x, 0);
    t.clip = importedKorvelClip(x, title, frames);
    if (t.clip.isEmpty())
        return t;
    if (beforeTask)
        beforeTask(t.clip);
    QString error;
    t.task = writeTransferTask(x, t.clip, &error, QStringLiteral("Korvel"));
    EXPECT_FALSE(t.task.isEmpty()) << error.toStdString();
    t.report = transferReport(t.task);
    EXPECT_FALSE(t.report.isEmpty());
    return t;
}

TEST(Transfers, DatabaseClipToKorvelUnit)
{
    Executor x;
    ASSERT_TRUE(x.init());
    ASSERT_TRUE(makeKorvelDatabase(x));
    KorvelUnit unit(x.root() + QStringLiteral("/unit"));
    ASSERT_TRUE(unit.start());
    const KorvelTransfer t = korvelTransfer(x, QStringLiteral("Trailer"), 10);
    ASSERT_FALSE(t.report.isEmpty());

    ASSERT_TRUE(x.waitFor([&] { return finished(t.report); }, kRunMs)) << dump(statusLines(t.report));
    const std::vector<Status> lines = statusLines(t.report);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().status.toStdString(), std::string("Done")) << dump(lines);
    expectKorvelClipOnUnit(unit, t.clip);
    EXPECT_EQ(unit.files().errors().join(QLatin1Char('\n')).toStdString(), std::string());
    EXPECT_EQ(x.terminate(), 0);
    EXPECT_EQ(x.sanitizerReports().toStdString(), std::string());
}

TEST(Transfers, KilledKorvelUploadResumesFromLastWholeMiB)
{
    constexpr quint64 kMiB = 1048576;
    // The unit has a MiB and a half and some bytes of the pictures when the
    // program dies.
    constexpr quint64 kHeld = kMiB + kMiB / 2 + 1000;
    Executor x;
    ASSERT_TRUE(x.init());
    ASSERT_TRUE(makeKorvelDatabase(x));
    KorvelUnit unit(x.root() + QStringLiteral("/unit"));
    ASSERT_TRUE(unit.start());
    QString video;
    quint64 videoSize = 0;
    const KorvelTransfer t = korvelTransfer(x, QStringLiteral("Feature"), 10, [&](const QString &clip) {
        myCDB c;
        if (c.loadFolder(4, clip)) {
            video = QFileInfo(c.m_entry.m_media.video_path).fileName();
            videoSize = quint64(QFileInfo(clip + QLatin1Char('/') + c.m_entry.m_media.video_path).size());
        }
        unit.files().holdWrites(video, kHeld);
    });
    ASSERT_FALSE(t.report.isEmpty());
    ASSERT_GT(videoSize, 2 * kMiB) << video.toStdString();

    ASSERT_TRUE(x.waitFor([&] { return unit.files().held(); }, kRunMs)) << dump(statusLines(t.report));
    x.kill();
    unit.files().releaseHold();
    ASSERT_EQ(quint64(QFileInfo(unit.received(video)).size()), kHeld);
    const int before = int(unit.files().requests().size());
    // What the unit holds when the program comes back for the rest.
    std::atomic<qint64> heldAtResume { -1 };
    unit.files().setOpenHook([&](const QString &name, int flags) {
        if (name == video && flags == 8)
            heldAtResume = QFileInfo(unit.received(video)).size();
    });

    // Started again, the program finds the upload broken off.
    ASSERT_TRUE(x.start());
    ASSERT_TRUE(x.waitFor([&] { return lastStatusIs(t.report, QStringLiteral("Cancelled")); }, kRunMs))
        << dump(statusLines(t.report));
    EXPECT_EQ(statusLines(t.report).back().report.toStdString(),
        std::string("Warning : Operation cancelled (Crash application ?)."));

    // Another program asks for the transfer again.
    CTask step;
    ASSERT_TRUE(step.readTaskFile(t.task));
    CTaskManager tasks;
    tasks.setTaskCommand(&step, QStringLiteral("RestartTransferTask"));
    ASSERT_TRUE(x.waitFor(
        [&] { return lastStatusIs(t.report, QStringLiteral("Done")) || lastStatusIs(t.report, QStringLiteral("Failed")); },
        kRunMs))
        << dump(statusLines(t.report));
    const std::vector<Status> lines = statusLines(t.report);
    EXPECT_EQ(lines.back().status.toStdString(), std::string("Done")) << dump(lines);

    // The pictures went on from the last whole MiB the unit held, to the end.
    EXPECT_EQ(heldAtResume.load(), qint64(kHeld));
    const QStringList requests = unit.files().requests().mid(before);
    const QString resumedOpen = QStringLiteral("open 8 420 ") + video;
    const qsizetype open = requests.indexOf(resumedOpen);
    ASSERT_GE(open, 0) << requests.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(requests.contains(QStringLiteral("open 42 420 ") + video))
        << requests.join(QLatin1Char('\n')).toStdString();
    ASSERT_LT(open + 1, requests.size());
    EXPECT_EQ(requests[open + 1].toStdString(),
        QStringLiteral("write %1 %2").arg(kMiB).arg(videoSize - kMiB).toStdString())
        << requests.join(QLatin1Char('\n')).toStdString();
    expectKorvelClipOnUnit(unit, t.clip);
    EXPECT_EQ(unit.files().errors().join(QLatin1Char('\n')).toStdString(), std::string());
    EXPECT_EQ(x.terminate(), 0);
    EXPECT_EQ(x.sanitizerReports().toStdString(), std::string());
}

// Another program deletes the task file of a running upload: the executor
// stops it as a cancel does and runs on; the step ends "Cancelled".
TEST(Transfers, RemovedTaskFileCancelsTheRunningUpload)
{
    Executor x;
    ASSERT_TRUE(x.init());
    ASSERT_TRUE(makeKorvelDatabase(x));
    KorvelUnit unit(x.root() + QStringLiteral("/unit"));
    ASSERT_TRUE(unit.start());
    // A slow unit: the upload lasts long enough to be caught on its way.
    const KorvelTransfer t = korvelTransfer(
        x, QStringLiteral("Feature"), 10, [&](const QString &) { unit.files().setDataDelayUs(500000); });
    ASSERT_FALSE(t.report.isEmpty());
    CTask step;
    ASSERT_TRUE(step.readTaskFile(t.task));
    ASSERT_NE(step.log, nullptr);
    const QString log = step.log->path();

    ASSERT_TRUE(x.waitFor(
        [&] { return lastStatusIs(t.report, QStringLiteral("Running")) && !unit.files().requests().filter(QStringLiteral("write ")).isEmpty(); },
        kRunMs))
        << dump(statusLines(t.report));
    ASSERT_TRUE(QFile::remove(t.task));
    // The step's report goes with its task file once the worker is done
    // with it; its log stays.
    bool cancelled = false;
    ASSERT_TRUE(x.waitFor(
        [&] {
            cancelled = cancelled || lastStatusIs(t.report, QStringLiteral("Cancelled"));
            return tavrel::test::readAll(log).contains("Transfer cancelled by user") && !QFileInfo::exists(t.report);
        },
        kRunMs))
        << dump(statusLines(t.report)) << tavrel::test::readAll(log).toStdString()
        << x.sanitizerReports().toStdString();
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(x.isRunning());
    unit.files().setDataDelayUs(0);
    EXPECT_EQ(x.terminate(), 0);
    EXPECT_EQ(x.sanitizerReports().toStdString(), std::string());
}

// A Korvel unit that stops taking the pictures in the middle of an upload
// and holds the connection open: a "CancelTask" that another program writes
// into the task file ends the transfer "Cancelled", and SIGTERM ends the
// program, both long before the unit would be given up for stalled.
TEST(Transfers, StalledKorvelUploadStopsOnCancelAndOnTerminate)
{
    for (const bool terminate : { false, true }) {
        SCOPED_TRACE(terminate ? "SIGTERM" : "CancelTask");
        Executor x;
        ASSERT_TRUE(x.init());
        ASSERT_TRUE(makeKorvelDatabase(x));
        KorvelUnit unit(x.root() + QStringLiteral("/unit"));
        ASSERT_TRUE(unit.start());
        const KorvelTransfer t = korvelTransfer(x, QStringLiteral("Stalled"), 10, [&](const QString &clip) {
            myCDB c;
            if (c.loadFolder(4, clip))
                unit.files().holdWrites(QFileInfo(c.m_entry.m_media.video_path).fileName(), 1048576 + 1000);
        });
        ASSERT_FALSE(t.report.isEmpty());
        ASSERT_TRUE(x.waitFor([&] { return unit.files().held(); }, kRunMs)) << dump(statusLines(t.report));
        if (terminate) {
            // The program's own wait for its workers is what SIGTERM meets.
            EXPECT_EQ(x.terminate(30000), 0);
            continue;
        }
        CTask step;
        ASSERT_TRUE(step.readTaskFile(t.task));
        CTaskManager tasks;
        tasks.setTaskCommand(&step, QStringLiteral("CancelTask"));
        // The worker's own last line: it stopped sending.
        const auto workerCancelled = [&] {
            const std::vector<Status> lines = statusLines(t.report);
            return !lines.empty() && lines.back().status == QLatin1String("Cancelled")
                && lines.back().report == QLatin1String("Warning : Transfer cancelled by user");
        };
        EXPECT_TRUE(x.waitFor(workerCancelled, 30000)) << dump(statusLines(t.report));
        EXPECT_TRUE(unit.files().held()) << "the unit let go first";
        EXPECT_EQ(x.terminate(), 0);
        EXPECT_EQ(x.sanitizerReports().toStdString(), std::string());
    }
}

} // namespace

} // namespace transfers_test_unit
