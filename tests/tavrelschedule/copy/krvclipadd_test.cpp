// The Korvel clip add against a real FTP server (pyftpdlib) serving a unit's
// descriptor and files: where the files are fetched from, what the clip
// folder and its description hold, the failures with what they leave in the
// database, an older clip exchanged out, and a cancel while the server gives
// no size.

#include "copyfixture.h"

#include "clipdb/cdb.h"
#include "clipdb/krvfile.h"
#include "clipdb/krvmedia.h"
#include "devices/deviceaccounts.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpSocket>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

namespace krvclipadd_test_unit {

using namespace copytest;
using tavrel::test::readAll;
using tavrel::test::writeAll;

namespace {

// Adds clips from a local FTP server to a temporary database and checks both ends: the server's
// log for what was fetched, and the clip folder, its description and the job's reports for what
// was made. A test lays out files on a KorvelUnit, starts it, calls makeJob and then run, which
// performs the whole add on the calling thread. The order matters because the port is known only
// after the start. Files are gathered in a folder under the "_tMp" sibling of the database and
// appear as a clip folder on success; failed or cancelled jobs must leave neither.
const QString kUuid = QStringLiteral("5b0e6f0a-3c1d-4e2f-9a8b-7c6d5e4f3a2b");
const QString kPassword = QStringLiteral("Gst-4k#v");

// The unit: pyftpdlib with the guest account, its folder laid out by the test.
class KorvelUnit
{
public:
    // The served folder exists from the start, so tests can lay out files before the server runs.
    KorvelUnit() { QDir().mkpath(root()); }
    // The server is ended and waited for before the members go, so it no longer uses the temporary
    // folder when that is deleted.
    ~KorvelUnit()
    {
        if (m_process) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    // The served folder is a subfolder, which keeps the password file and the log beside it out of
    // the server's tree.
    QString root() const { return m_dir.path() + QStringLiteral("/root"); }
    quint16 port() const { return m_port; }
    QByteArray log() const { return readAll(m_dir.path() + QStringLiteral("/server.log")); }
    // Matches a whole log line. The closing line break keeps UNIT0001.m2v from matching
    // UNIT0001.m2v.idx, and the text right before the path keeps a file in the root apart from one
    // of the same name in a folder.
    bool retrieved(const QString &path) const { return log().contains("<- RETR " + path.toUtf8() + "\n"); }

    void put(const QString &relative, const QByteArray &bytes)
    {
        const QString path = root() + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).path());
        writeAll(path, bytes);
    }
    // The record is taken by value, so the caller's copy can't be changed by krv_media_save, which
    // gets a pointer to it.
    void putDescriptor(const QString &relative, KrvMedia media)
    {
        const QString path = root() + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).path());
        ASSERT_TRUE(krv_media_save(path, &media));
    }

    // `trickle` "N,S": every download goes N bytes at a time, S seconds apart.
    bool start(int rate = 0, bool noSize = false, const QString &trickle = QString())
    {
        // The server gets its password through a file, so it does not appear among the process
        // arguments.
        const QString passwordFile = m_dir.path() + QStringLiteral("/password");
        writeAll(passwordFile, kPassword.toUtf8());
        QStringList args { tavrel::test::dataPath(QStringLiteral("common/ftpserver.py")),
            QStringLiteral("--root"), root(), QStringLiteral("--user"), QStringLiteral("guest"),
            QStringLiteral("--read-only"), QStringLiteral("--password-file"), passwordFile,
            QStringLiteral("--log"), m_dir.path() + QStringLiteral("/server.log") };
        if (rate > 0)
            args << QStringLiteral("--rate") << QString::number(rate);
        if (noSize)
            args << QStringLiteral("--no-size");
        if (!trickle.isEmpty())
            args << QStringLiteral("--trickle") << trickle;
        m_process = std::make_unique<QProcess>();
        m_process->start(QStringLiteral("/usr/bin/python3"), args);
        // The server's first output is its ready line, which also carries the port. Waiting for it
        // is bounded, so a server that fails to come up makes start() return false.
        if (!m_process->waitForStarted(5000) || !m_process->waitForReadyRead(15000))
            return false;
        const QByteArray line = m_process->readLine().trimmed();
        if (!line.startsWith("ready "))
            return false;
        // The port follows the six characters of "ready ", so "ready 2121" gives 2121.
        m_port = quint16(line.mid(6).toUInt());
        // The ready line alone is not relied on. A connection is tried up to 100 times until the
        // FTP greeting with code 220 arrives, so a test does not begin against a server that can't
        // answer yet.
        for (int i = 0; i < 100; ++i) {
            QTcpSocket s;
            s.connectToHost(QStringLiteral("127.0.0.1"), m_port);
            if (s.waitForConnected(200) && s.waitForReadyRead(2000) && s.readAll().startsWith("220"))
                return true;
            QThread::msleep(50);
        }
        return false;
    }

private:
    // Declared before the process, so it is destroyed after it.
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
};

// The descriptor a unit writes for a clip with or without sound.
KrvMedia unitDescriptor(bool withAudio, bool withAudioIndex = true)
{
    KrvMedia m;
    krv_media_init(&m);
    // Title and comment are set to values that the finished clip must not show, because the add
    // replaces them with those of the job.
    m.title = QStringLiteral("UNIT0001");
    m.video_path = QStringLiteral("UNIT0001.m2v");
    m.video_index_path = QStringLiteral("UNIT0001.m2v.idx");
    m.video_standard = 1;
    m.frame_rate_num = 25;
    m.frame_rate_den = 1;
    m.video_width = 720;
    m.video_height = 576;
    m.video_frames = 24;
    m.stream_type = 5;
    m.comment = QStringLiteral("Unit/Feature");
    if (withAudio) {
        m.audio_path = QStringLiteral("UNIT0001.aif");
        // An empty index path beside a set audio path is the broken descriptor that the
        // missing-audio-index failure needs.
        m.audio_index_path = withAudioIndex ? QStringLiteral("UNIT0001.aif.idx") : QString();
        m.audio_tracks = 2;
        m.audio_sample_rate = 48000;
        m.audio_frames = 24;
    }
    return m;
}

// The explicit length of 15 is needed because the data begins with zero bytes, at which a plain C
// string would end. Repeated 200 times it gives 3000 bytes. The index contents are plain text,
// since the tests expect these files to be carried over unchanged.
const QByteArray kVideo = QByteArray("\x00\x00\x01\xb3video-bytes", 15).repeated(200);
const QByteArray kVideoIndex = QByteArray("video-index").repeated(10);
const QByteArray kAudio = QByteArray("audio-bytes").repeated(300);
const QByteArray kAudioIndex = QByteArray("audio-index").repeated(10);

// The unit's clip files in `folder` (empty: the unit's root).
void putClipFiles(KorvelUnit &unit, const QString &folder, bool withAudio)
{
    // For the root the prefix stays empty, as a leading slash would change the paths the server
    // log is searched for.
    const QString prefix = folder.isEmpty() ? QString() : folder + QLatin1Char('/');
    unit.put(prefix + QStringLiteral("UNIT0001.m2v"), kVideo);
    unit.put(prefix + QStringLiteral("UNIT0001.m2v.idx"), kVideoIndex);
    if (withAudio) {
        unit.put(prefix + QStringLiteral("UNIT0001.aif"), kAudio);
        unit.put(prefix + QStringLiteral("UNIT0001.aif.idx"), kAudioIndex);
    }
}

// Holds one unit, one database and one worker per test. The job is created separately by makeJob,
// which may be called again within a test to run the same worker on a new job.
class KorvelClipAdd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The account's password must be the one the server is started with, so it is set before
        // any job can log in.
        setKorvelGuestPassword(kPassword);
        db = dbDir.path() + QStringLiteral("/Database");
        ASSERT_TRUE(QDir().mkpath(db));
        // The root for temporary folders lies beside the database, not in it. The add expects to
        // find it, and one of the failure cases removes it for that reason.
        ASSERT_TRUE(QDir().mkpath(db + QStringLiteral("_tMp")));
        // Connected here and not in makeJob, because a test that makes two jobs would otherwise
        // record each signal twice.
        connect();
    }
    // A job whose source is `location` on the unit; input 0 with or without
    // a selected audio stream.
    void makeJob(const QString &location, bool audioSelected = true)
    {
        // Replaces and destroys an earlier job, so the worker needs the new task's address below
        // before it runs again.
        job = std::make_unique<Job>(location, db);
        job->full.uuid = kUuid;
        job->full.title = QStringLiteral("Clip");
        job->full.encoding = QStringLiteral("MPEG2");
        job->step->job.destination.m_featureTitle = QStringLiteral("Feature");
        job->step->job.destination.m_category = QStringLiteral("trailer");
        // Priority, validity, feature title and category belong to the job, and the description of
        // the finished clip must take them from here and not from the unit's descriptor.
        job->step->job.destination.m_entry.m_media.priority = 7;
        job->step->job.destination.m_entry.m_media.validity = QStringLiteral("2027-01-01");
        QString id = QStringLiteral("KRV01");
        job->step->job.setClipId(id);
        SourceStream video;
        video.type = QStringLiteral("Video");
        video.selected = true;
        SourceStream audio;
        audio.type = QStringLiteral("Audio");
        audio.selected = audioSelected;
        job->step->job.input(0)->streams = { video, audio };
        worker.setParentWindow(&window);
        worker.setFullTask(&job->full);
        // The port is 0 until the unit has started, so start() has to come before makeJob.
        worker.setFtpPort(unit.port());
    }
    void connect()
    {
        QObject::connect(&worker, &CWorkerThread::updated_db, [this](const QStringList &f) { emitted << f; });
    }
    void run()
    {
        // The flag is set as for a worker that has been given a job. The tests then check that
        // addKrvClip clears it on success, failure and cancel alike.
        worker.busyFlag = true;
        worker.addKrvClip();
    }
    QString clipFolder() const { return db + QStringLiteral("/Clip-") + kUuid; }
    QString tempFolder() const { return db + QStringLiteral("_tMp/Clip-") + kUuid; }
    // The location is the descriptor's path followed by one more segment with the clip's name. For
    // clips/UNIT0001.krv the worker must take off the last segment to reach the file.
    QString location(const QString &descriptorPath) const
    {
        return QStringLiteral("ftp://127.0.0.1/%1/UNIT0001").arg(descriptorPath);
    }
    // Gives an empty status when nothing was reported, so a comparison fails with a message
    // instead of reading from an empty list.
    StatusLine last() const
    {
        const auto lines = job->lines();
        return lines.isEmpty() ? StatusLine() : lines.last();
    }

    // Members are destroyed from the bottom up, so the worker goes before the window and the job
    // it points to.
    KorvelUnit unit;
    QTemporaryDir dbDir;
    QString db;
    std::unique_ptr<Job> job;
    RecordingWindow window;
    CCopyThread worker;
    QStringList emitted;
};

// The two sound flags are independent: sound is expected only if the descriptor names it and the
// job has the audio stream selected.
struct AddCase {
    const char *name;
    const char *folder;     // the descriptor's folder on the unit, "" for its root
    const char *descriptor; // its name
    bool descriptorAudio;
    bool audioSelected;
    // The descriptor's audio entry names the video file itself.
    bool audioInVideo = false;
};

class KorvelClipAddCases : public KorvelClipAdd, public ::testing::WithParamInterface<AddCase>
{
};

// One body covers the successful adds. It derives the expected files from the case, runs the job
// and then compares the downloads, the folder and the stored description with them.
TEST_P(KorvelClipAddCases, DownloadsDescribesAndPlacesTheClip)
{
    const AddCase &c = GetParam();
    const QString folder = QString::fromLatin1(c.folder);
    const QString prefix = folder.isEmpty() ? QString() : folder + QLatin1Char('/');
    KrvMedia descriptor = unitDescriptor(c.descriptorAudio);
    if (c.audioInVideo)
        descriptor.audio_path = descriptor.video_path;
    unit.putDescriptor(prefix + QLatin1String(c.descriptor), descriptor);
    putClipFiles(unit, folder, c.descriptorAudio);
    ASSERT_TRUE(unit.start());
    makeJob(location(prefix + QLatin1String(c.descriptor)), c.audioSelected);

    run();

    EXPECT_FALSE(worker.busyFlag);
    EXPECT_EQ(last().status, "Done") << last().report.toStdString();
    EXPECT_EQ(last().progress, "100%");
    // The database change is announced once, with the final clip folder and not the temporary one.
    EXPECT_EQ(emitted, QStringList { clipFolder() });
    EXPECT_FALSE(QFileInfo::exists(tempFolder()));
    // Paths on the unit are relative to the descriptor's folder.
    EXPECT_TRUE(unit.retrieved(prefix + QLatin1String(c.descriptor)));
    EXPECT_TRUE(unit.retrieved(prefix + QStringLiteral("UNIT0001.m2v")));
    EXPECT_TRUE(unit.retrieved(prefix + QStringLiteral("UNIT0001.m2v.idx")));
    const bool sound = c.descriptorAudio && c.audioSelected;
    // When the sound is inside the video file, the separate .aif that also lies on the unit must
    // be left alone.
    EXPECT_EQ(unit.retrieved(prefix + QStringLiteral("UNIT0001.aif")), sound && !c.audioInVideo);
    // In that case picture and sound name the same file, which must still be downloaded just once.
    EXPECT_EQ(int(unit.log().count("<- RETR " + (prefix + QStringLiteral("UNIT0001.m2v")).toUtf8() + "\n")), 1);

    const QString clip = clipFolder() + QLatin1Char('/');
    EXPECT_EQ(readAll(clip + QStringLiteral("Clip.m2v")), kVideo);
    EXPECT_EQ(readAll(clip + QStringLiteral("Clip.m2v.idx")), kVideoIndex);
    EXPECT_EQ(QFileInfo::exists(clip + QStringLiteral("Clip.aif")), sound && !c.audioInVideo);
    // The sound index is a file of its own even when the sound is inside the video file, so it
    // depends on sound alone.
    EXPECT_EQ(QFileInfo::exists(clip + QStringLiteral("Clip.aif.idx")), sound);
    if (sound && !c.audioInVideo) {
        EXPECT_EQ(readAll(clip + QStringLiteral("Clip.aif")), kAudio);
        EXPECT_EQ(readAll(clip + QStringLiteral("Clip.aif.idx")), kAudioIndex);
    }
    // The descriptor is fetched to be read, but it does not become part of the clip.
    EXPECT_TRUE(QDir(clipFolder()).entryList({ QStringLiteral("*.krv"), QStringLiteral("*.KRV") }).isEmpty());

    myCDB record;
    KrvMedia media;
    ASSERT_TRUE(record.loadContentDbc(clip + QStringLiteral("content.dbc"), media));
    EXPECT_EQ(media.title, "Clip");
    EXPECT_EQ(media.video_path, "Clip.m2v");
    EXPECT_EQ(media.video_index_path, "Clip.m2v.idx");
    // Only names of files that exist.
    EXPECT_EQ(media.audio_path,
        sound ? (c.audioInVideo ? QStringLiteral("Clip.m2v") : QStringLiteral("Clip.aif")) : QString());
    EXPECT_EQ(media.audio_index_path, sound ? QStringLiteral("Clip.aif.idx") : QString());
    EXPECT_EQ(media.comment, "Feature/trailer");
    const QString host = folder.isEmpty() ? QStringLiteral("127.0.0.1") : QStringLiteral("127.0.0.1/") + folder;
    EXPECT_EQ(media.generated_from, QStringLiteral("Korvel (Ip: %1)").arg(host));
    EXPECT_EQ(media.enc_type, "MPEG2");
    EXPECT_EQ(uuidText(media.uuid), kUuid);
    // The id has a fixed width of 8 bytes, so the five characters of KRV01 are followed by three
    // spaces.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(media.id83), 8), "KRV01   ");
    EXPECT_EQ(media.priority, 7);
    EXPECT_EQ(media.validity, "2027-01-01");
    EXPECT_EQ(media.video_frames, 24);

    // The completion line carries this job's own elapsed time.
    const QStringList log = job->log();
    // The pattern allows times below one minute, so a duration counted from a wrong or unset start
    // would not match.
    const int done = int(log.indexOf(QRegularExpression(QStringLiteral("^Process completed\\. Elapsed time: .*"))));
    ASSERT_GE(done, 0);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Process completed\\. Elapsed time: 00:00:[0-5][0-9]$"))
                    .match(log.at(done))
                    .hasMatch())
        << log.at(done).toStdString();
    EXPECT_EQ(log.value(done + 1), "Process done.");
    // The log names sources and errors, and the account's password must not get into it with them.
    EXPECT_FALSE(log.join(QLatin1Char('\n')).contains(kPassword));
}

// The last parameter turns the case name into the test's name, so names must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Korvel, KorvelClipAddCases,
    ::testing::Values(AddCase { "InAFolderWithSound", "clips", "UNIT0001.krv", true, true },
        AddCase { "InTheRootFolder", "", "UNIT0001.krv", true, true },
        AddCase { "CapitalSuffix", "clips/day1", "UNIT0001.KRV", false, true },
        AddCase { "NoAudioStreamSelected", "clips", "UNIT0001.krv", true, false },
        AddCase { "DescriptorWithoutAudio", "clips", "UNIT0001.krv", false, true },
        AddCase { "SoundInsideTheVideoFile", "clips", "UNIT0001.krv", true, true, true }),
    [](const ::testing::TestParamInfo<AddCase> &info) { return std::string(info.param.name); });

TEST_F(KorvelClipAdd, AnOlderClipOfTheSameNameIsExchangedOut)
{
    unit.putDescriptor(QStringLiteral("clips/UNIT0001.krv"), unitDescriptor(false));
    putClipFiles(unit, QStringLiteral("clips"), false);
    ASSERT_TRUE(unit.start());
    ASSERT_TRUE(QDir().mkpath(clipFolder()));
    // A file the new clip does not have. It would survive if the new files were merely copied over
    // the old folder, so its absence shows that the whole folder was exchanged.
    writeAll(clipFolder() + QStringLiteral("/old.txt"), "old");
    makeJob(location(QStringLiteral("clips/UNIT0001.krv")));

    run();

    EXPECT_EQ(last().status, "Done");
    EXPECT_FALSE(QFileInfo::exists(clipFolder() + QStringLiteral("/old.txt")));
    EXPECT_EQ(readAll(clipFolder() + QStringLiteral("/Clip.m2v")), kVideo);
    EXPECT_FALSE(QFileInfo::exists(tempFolder()));
}

// A stale temporary folder of an earlier run is emptied, not reused.
TEST_F(KorvelClipAdd, AStaleTemporaryFolderIsEmptiedFirst)
{
    unit.putDescriptor(QStringLiteral("UNIT0001.krv"), unitDescriptor(false));
    putClipFiles(unit, QString(), false);
    ASSERT_TRUE(unit.start());
    ASSERT_TRUE(QDir().mkpath(tempFolder()));
    // The clip has no sound, so this file would not be overwritten by the download. Unless the
    // folder is emptied first, it would end up in the finished clip.
    writeAll(tempFolder() + QStringLiteral("/Clip.aif"), "stale");
    makeJob(location(QStringLiteral("UNIT0001.krv")));

    run();

    EXPECT_EQ(last().status, "Done");
    EXPECT_FALSE(QFileInfo::exists(clipFolder() + QStringLiteral("/Clip.aif")));
}

// An empty logLine skips the log check. The report is compared in full, as it is the text the user
// gets to see.
struct FailCase {
    const char *name;
    const char *locationPath; // descriptor path in the location
    int layout;               // what the unit holds, see below
    const char *report;
    const char *logLine;      // a line the log must hold
    bool removeTmpRoot = false;
    const char *title = "Clip";
};

// Full changes nothing on the unit, for the cases that fail through the location, the title or the
// folders. The other values each break one thing in the descriptor or the files.
enum Layout { Full, NoVideoEntry, NoVideoIndexEntry, NoAudioIndexEntry, VideoMissing, NoDescriptor, ClimbingEntry,
    Unreadable };

class KorvelClipAddFailures : public KorvelClipAdd, public ::testing::WithParamInterface<FailCase>
{
};

// The unit is first laid out completely and then spoiled in one place, so the expected message can
// come from that fault alone. The database listing taken before the run is the measure for what
// may be left afterwards.
TEST_P(KorvelClipAddFailures, FailLeavingTheDatabaseAsItWas)
{
    const FailCase &c = GetParam();
    KrvMedia media = unitDescriptor(true, c.layout != NoAudioIndexEntry);
    if (c.layout == NoVideoEntry)
        media.video_path.clear();
    if (c.layout == NoVideoIndexEntry)
        media.video_index_path.clear();
    // The entry climbs from clips to the unit's root, where secret.m2v is put below. The file
    // exists, so it is the name check that must stop the download and not a missing file.
    if (c.layout == ClimbingEntry)
        media.video_path = QStringLiteral("../secret.m2v");
    if (c.layout == Unreadable) {
        // A descriptor cut short in the middle of a value.
        const QByteArray whole = krv_media_serialize(&media);
        unit.put(QStringLiteral("clips/UNIT0001.krv"), whole.left(whole.size() / 2 + 3));
    } else if (c.layout != NoDescriptor) {
        unit.putDescriptor(QStringLiteral("clips/UNIT0001.krv"), media);
    }
    putClipFiles(unit, QStringLiteral("clips"), true);
    unit.put(QStringLiteral("secret.m2v"), "secret");
    if (c.layout == VideoMissing)
        QFile::remove(unit.root() + QStringLiteral("/clips/UNIT0001.m2v"));
    if (c.removeTmpRoot) {
        ASSERT_TRUE(QDir(db + QStringLiteral("_tMp")).removeRecursively());
    }
    ASSERT_TRUE(unit.start());
    makeJob(QStringLiteral("ftp://127.0.0.1/%1/UNIT0001").arg(QLatin1String(c.locationPath)));
    job->full.title = QString::fromUtf8(c.title);
    // Taken after all the preparation and right before the run, so a difference afterwards is the
    // job's doing.
    const QStringList before = QDir(db).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    run();

    EXPECT_FALSE(worker.busyFlag);
    EXPECT_FALSE(worker.cancelFlag);
    EXPECT_EQ(last().status, "Failed");
    EXPECT_EQ(last().report, QString::fromUtf8(c.report)) << last().report.toStdString();
    if (*c.logLine) {
        // The list is searched for an equal entry, not for a part of one, so the trailing spaces
        // in some of the expected lines count.
        EXPECT_TRUE(job->log().contains(QString::fromUtf8(c.logLine))) << job->log().join('\n').toStdString();
    }
    EXPECT_TRUE(emitted.isEmpty());
    // No clip, no temporary folder, nothing else in the database.
    EXPECT_EQ(QDir(db).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    // In the case without a temporary root the folder may stay absent; where it exists, it must be
    // empty.
    if (QFileInfo::exists(db + QStringLiteral("_tMp"))) {
        EXPECT_TRUE(QDir(db + QStringLiteral("_tMp")).isEmpty());
    }
    EXPECT_FALSE(unit.retrieved(QStringLiteral("secret.m2v")));
}

// Report and log line are given separately because their wording differs, for instance in which of
// the two carries the "Error: " prefix.
INSTANTIATE_TEST_SUITE_P(Korvel, KorvelClipAddFailures,
    ::testing::Values(
        FailCase { "NoDescriptorPath", "", Full, "File is not a .krv file",
            "Error: Source file ftp://127.0.0.1/ is not a krv file." },
        FailCase { "NoTemporaryRoot", "clips/UNIT0001.krv", Full, "Error: Cannot create database folder",
            "", true },
        FailCase { "TitleLeavingTheDatabase", "clips/UNIT0001.krv", Full, "Error: Cannot create database folder",
            "Error: Cannot create database folder: ../Clip.", false, "../Clip" },
        FailCase { "DescriptorNotOnTheUnit", "clips/UNIT0001.krv", NoDescriptor,
            "Error: Failed to download file UNIT0001.krv: The file does not exist", "" },
        FailCase { "DescriptorUnreadable", "clips/UNIT0001.krv", Unreadable,
            "Error: Cannot read .krv file UNIT0001.krv", "Error: Cannot read .krv file UNIT0001.krv" },
        FailCase { "NoVideoEntry", "clips/UNIT0001.krv", NoVideoEntry, "Error: Cannot find video file",
            "Cannot find video file " },
        FailCase { "NoVideoIndexEntry", "clips/UNIT0001.krv", NoVideoIndexEntry,
            "Error: Cannot find video file index", "Cannot find video file index " },
        FailCase { "NoAudioIndexEntry", "clips/UNIT0001.krv", NoAudioIndexEntry, "Cannot find audio file index",
            "Error: Cannot find audio file index" },
        FailCase { "VideoNotOnTheUnit", "clips/UNIT0001.krv", VideoMissing,
            "Error: Failed to download file UNIT0001.m2v: The file does not exist", "" },
        FailCase { "EntryLeavingTheFolder", "clips/UNIT0001.krv", ClimbingEntry,
            "Error: Invalid file name ../secret.m2v in .krv file",
            "Error: Invalid file name ../secret.m2v in .krv file" }),
    [](const ::testing::TestParamInfo<FailCase> &info) { return std::string(info.param.name); });

// A cancel during the video download, from the window's thread or by a
// command of the task file, while the unit gives no size: the transfer
// stops, the task ends "Cancelled", and the temporary folder goes.
class KorvelClipAddCancel : public KorvelClipAdd, public ::testing::WithParamInterface<bool>
{
};

TEST_P(KorvelClipAddCancel, CancelDuringADownloadWithoutSize)
{
    // The worker has two cancel flags, and the parameter chooses which one is raised. Both must
    // lead to the same result.
    std::atomic<bool> &flag = GetParam() ? worker.commandCancelFlag : worker.cancelFlag;
    unit.putDescriptor(QStringLiteral("clips/UNIT0001.krv"), unitDescriptor(false));
    unit.put(QStringLiteral("clips/UNIT0001.m2v"), QByteArray(4 * 1024 * 1024, 'v'));
    unit.put(QStringLiteral("clips/UNIT0001.m2v.idx"), kVideoIndex);
    // The large file and the limited rate keep the video download running long enough for the
    // other thread to cancel in the middle of it.
    ASSERT_TRUE(unit.start(64 * 1024, true));
    makeJob(location(QStringLiteral("clips/UNIT0001.krv")));

    // Cancels once the video's partial file has data in it.
    std::atomic<bool> stop { false };
    // The partial file carries a suffix after Clip.m2v. Waiting until it has data makes sure that
    // the transfer has really begun, so the cancel does not fall before it.
    std::thread canceller([&] {
        while (!stop) {
            const QStringList partial =
                QDir(tempFolder()).entryList({ QStringLiteral("Clip.m2v.*") }, QDir::Files);
            if (!partial.isEmpty() && QFileInfo(tempFolder() + QLatin1Char('/') + partial.first()).size() > 0) {
                flag = true;
                return;
            }
            QThread::msleep(5);
        }
    });
    run();
    // Ends the polling even if no partial file ever appeared. The join must follow, since
    // destroying a thread that is still joinable ends the program.
    stop = true;
    canceller.join();

    EXPECT_EQ(last().status, "Cancelled");
    EXPECT_EQ(last().report, "Download has been cancelled");
    EXPECT_TRUE(job->log().contains(QStringLiteral("Warning: Download has been cancelled")))
        << job->log().join(QLatin1Char('\n')).toStdString();
    // The transfer never knew its size: no percentage was reported.
    for (const StatusLine &line : job->lines()) {
        EXPECT_FALSE(line.progress.contains(QLatin1Char('%'))) << line.progress.toStdString();
    }
    // Both flags are cleared at the end, so the next job of this worker is not cancelled at once.
    EXPECT_FALSE(worker.cancelFlag);
    EXPECT_FALSE(worker.commandCancelFlag);
    EXPECT_FALSE(worker.busyFlag);
    EXPECT_FALSE(QFileInfo::exists(tempFolder()));
    EXPECT_FALSE(QFileInfo::exists(clipFolder()));
    // The index comes after the video, so a cancelled video download must also keep the following
    // files from being fetched.
    EXPECT_FALSE(unit.retrieved(QStringLiteral("clips/UNIT0001.m2v.idx")));
    EXPECT_TRUE(emitted.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Korvel, KorvelClipAddCancel, ::testing::Bool(),
    [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "ByCommand" : "ByWindow"; });

// A unit that sends 2 bytes every 1.5 s: the download is cut, by the speed
// floor or, when the floor is measured over a longer time than the file
// may take, by the bound its size gives; the job fails and leaves nothing.
// The limits are shortened for the test, in proportion.
TEST_F(KorvelClipAdd, TricklingDownloadIsCut)
{
    // The two cases swap the times of 2 and 600 s, so that one limit trips early while the other
    // stays out of reach. The server sends less than 2 bytes per second, far below the floor of
    // 1024.
    const struct {
        const char *name;
        ftpTransfer::Limits limits;
        const char *cause; // in the log's error line
    } cases[] = {
        // libcurl's own text for its speed floor.
        { "speed floor", { 1024, 2, 600 }, "Operation too slow" },
        { "bound from the size", { 1024, 600, 2 }, "Transfer slower than 1024 bytes per second" },
    };
    unit.putDescriptor(QStringLiteral("clips/UNIT0001.krv"), unitDescriptor(false));
    putClipFiles(unit, QStringLiteral("clips"), false);
    // One server start serves both cases; the job is new for each and the limits are set again on
    // the shared worker.
    ASSERT_TRUE(unit.start(0, false, QStringLiteral("2,1.5")));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        makeJob(location(QStringLiteral("clips/UNIT0001.krv")));
        worker.setFtpLimits(c.limits);
        QElapsedTimer clock;
        clock.start();
        run();
        // Ten seconds leave room for the 2 s limit and the clean-up, but not for the limit of 600
        // s.
        EXPECT_LT(clock.elapsed(), 10000);
        EXPECT_EQ(last().status, "Failed");
        // The descriptor is the first file to be fetched, so it is the one named in the error, and
        // the download must be reported as failed just once.
        const QStringList why = job->log().filter(QStringLiteral("Error: Cannot download file UNIT0001.krv"));
        ASSERT_EQ(why.size(), 1) << job->log().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(why[0].contains(QLatin1String(c.cause))) << why[0].toStdString();
        // The report line the user reads gives the same cause.
        EXPECT_TRUE(last().report.startsWith(QStringLiteral("Error: Failed to download file UNIT0001.krv: ") + c.cause))
            << last().report.toStdString();
        // Takes the cause off the report by cutting its fixed beginning and looks for it in the
        // log line, so both texts must agree to the end and not just in the first words.
        EXPECT_TRUE(why[0].contains(last().report.mid(QStringLiteral("Error: Failed to download file UNIT0001.krv: ").size())))
            << why[0].toStdString() << '\n' << last().report.toStdString();
        EXPECT_FALSE(worker.busyFlag);
        EXPECT_FALSE(QFileInfo::exists(tempFolder()));
        EXPECT_FALSE(QFileInfo::exists(clipFolder()));
        EXPECT_TRUE(emitted.isEmpty());
    }
}

// No window: nothing is reported and nothing is made.
TEST_F(KorvelClipAdd, WithoutAWindowNothingIsMade)
{
    // The unit is running and could be reached, so the missing download at the end shows that the
    // job stopped by itself.
    ASSERT_TRUE(unit.start());
    makeJob(location(QStringLiteral("clips/UNIT0001.krv")));
    worker.setParentWindow(nullptr);

    run();

    // Even this early return must clear the flag that run() has set.
    EXPECT_FALSE(worker.busyFlag);
    EXPECT_TRUE(job->lines().isEmpty());
    EXPECT_TRUE(QDir(db + QStringLiteral("_tMp")).isEmpty());
    EXPECT_FALSE(unit.log().contains("RETR"));
}

} // namespace

} // namespace krvclipadd_test_unit
