// A process running the worker killed in the middle of the frame loop: the
// clip keeps its old audio and description, and the next run over it
// clears what the killed one left and completes.

#include "dubfixture.h"

#include "clipdb/dbmanager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

namespace kill_test_unit {

using namespace dubtest;

namespace
{

QString g_root;

void stopAtFrame3(int phase, int frame)
{
    if (phase != 0 || frame != 3)
        return;
    writeBytes(g_root + "/ready", "1");
    for (;;)
        QThread::sleep(1);
}

QMap<QString, QByteArray> snapshot(const QString &folder)
{
    QMap<QString, QByteArray> out;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
        out.insert(name, readBytes(folder + "/" + name));
    return out;
}

void dcpClip(Job &job)
{
    job.media.video_path = QStringLiteral("video.mxf");
    job.media.audio_path = QStringLiteral("wav_00000000-0000-0000-0000-000000000001_aud.mxf");
    job.media.video_frames = 39;
    job.media.audio_frames = 39;
    job.media.frame_rate_num = 24;
    job.media.frame_rate_den = 1;
    job.media.video_standard = 7;
    job.media.stream_type = 11;
    job.media.packaging_format = 1;
    job.media.audio_tracks = 2;
    job.media.audio_type = 1;
    ASSERT_TRUE(writeBytes(job.folder + "/video.mxf", QByteArray(4000, 'v')));
    ASSERT_TRUE(writeBytes(job.folder + "/" + job.media.audio_path, QByteArray(500, 'o')));
    job.saveClip();
}

// Runs the child above on the job's clip and kills it in the frame loop.
void killChildInFrameLoop(Job &job, const char *type, bool inDatabase = false)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DUB_KILL_ROOT", job.base);
    env.insert("DUB_KILL_TYPE", type);
    if (inDatabase)
        env.insert("DUB_KILL_DB", job.folder);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(),
        { "--gtest_filter=DubKill.DISABLED_Child", "--gtest_also_run_disabled_tests" });
    ASSERT_TRUE(child.waitForStarted());
    QElapsedTimer t;
    t.start();
    while (!QFileInfo::exists(job.base + "/ready") && t.elapsed() < 120000)
        QThread::msleep(20);
    ASSERT_TRUE(QFileInfo::exists(job.base + "/ready"));
    child.kill();
    ASSERT_TRUE(child.waitForFinished(30000));
}

} // namespace

// Run by the test below in a process of its own, which it kills.
TEST(DubKill, DISABLED_Child)
{
    g_root = qEnvironmentVariable("DUB_KILL_ROOT");
    ASSERT_FALSE(g_root.isEmpty());
    Job job(qEnvironmentVariable("DUB_KILL_TYPE"), g_root);
    // A clip of a database: the lock goes into its list, as the
    // executor's window does it.
    CDbManager db(nullptr, nullptr, nullptr, nullptr, false);
    if (qEnvironmentVariableIsSet("DUB_KILL_DB")) {
        job.folder = qEnvironmentVariable("DUB_KILL_DB");
        ASSERT_TRUE(db.loadDatabase(g_root, nullptr, nullptr, false, nullptr));
        QObject::connect(&job.worker, &CWorkerThread::setLockDb, &job.worker,
            [&db](const QString &uuid, bool lock) { db.setItemLocked(uuid, lock); }, Qt::DirectConnection);
    }
    job.loadClip();
    CAudioDubThread::setFrameHookForTesting(stopAtFrame3);
    const QString a = g_root + "/a.wav";
    job.run(composition({ track(a, "A", 0), track(a, "A", 1) }));
}

TEST(DubKill, KilledFrameLoopLeavesTheClip)
{
    for (const char *type : { "Korvel", "DCP/PLX" }) {
        SCOPED_TRACE(type);
        Job job(QString::fromLatin1(type));
        if (QString(type) == "Korvel")
            korvelClip(job, 40);
        else
            dcpClip(job);
        ASSERT_TRUE(writeWav(job.base + "/a.wav", 1, 2, 96000));
        const QMap<QString, QByteArray> before = snapshot(job.folder);

        killChildInFrameLoop(job, type);
        if (HasFatalFailure())
            return;

        // Every file of the clip as it was; only the run's own temporary
        // files may be left beside them.
        QMap<QString, QByteArray> after = snapshot(job.folder);
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            EXPECT_EQ(after.value(it.key()), it.value()) << it.key().toStdString();
        for (const QString &name : after.keys())
            EXPECT_TRUE(before.contains(name) || name.contains(".tmp")) << name.toStdString();

        // The next run clears them and completes.
        job.loadClip();
        job.run(composition({ track(job.base + "/a.wav", "A", 0), track(job.base + "/a.wav", "A", 1) }));
        EXPECT_EQ(job.window.taken().last(), "T1:Done") << job.logLines().join("\n").toStdString();
        for (const QString &name : job.folderFiles())
            EXPECT_FALSE(name.contains(".tmp") || name.endsWith(".bak")) << name.toStdString();
    }
}

// The database lock a killed run had taken stays in the database list;
// the next run, of any clip, releases it before taking its own, and a run
// after that finds nothing left.
TEST(DubKill, KilledRunsLockIsReleasedByTheNextRun)
{
    // The killed run's clip in a database of its own.
    Job killed(QStringLiteral("DCP/PLX"));
    killed.media.title = QStringLiteral("Clip");
    killed.media.enc_type = QStringLiteral("JP2K FOR DCINEMA");
    killed.folder = killed.base + "/Clip-" + uuidText(killed.media.uuid);
    ASSERT_TRUE(QDir().mkpath(killed.folder));
    dcpClip(killed);
    ASSERT_TRUE(CDbManager(nullptr, nullptr, nullptr, nullptr, false)
                    .writeDbTypeXml(killed.base + "/DB_type.xml", "DCP/PLX", 4));
    CDbManager db(nullptr, nullptr, nullptr, nullptr, false);
    ASSERT_TRUE(db.loadDatabase(killed.base, nullptr, nullptr, true, nullptr));
    ASSERT_EQ(db.clipCount(), 1);
    const QString list = killed.base + "/db_content.xml";
    ASSERT_TRUE(readBytes(list).contains("<LOCKED>0</LOCKED>"));
    ASSERT_TRUE(writeWav(killed.base + "/a.wav", 1, 2, 96000));
    killChildInFrameLoop(killed, "DCP/PLX", true);
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(readBytes(list).contains("<LOCKED>1</LOCKED>")) << "the killed run held the lock";
    const QString stale = uuidText(killed.media.uuid);

    // The next run is of a clip outside that database, in this process,
    // whose window answers the lock signals with the same database.
    Job next(QStringLiteral("Korvel"));
    korvelClip(next, 10);
    const QString own = uuidText(next.media.uuid);
    ASSERT_NE(own, stale);
    QStringList locks;
    QObject::connect(&next.worker, &CWorkerThread::setLockDb, &next.worker,
        [&locks, &db](const QString &uuid, bool lock) {
            locks << uuid + (lock ? ":on" : ":off");
            db.setItemLocked(uuid, lock);
        },
        Qt::DirectConnection);
    const QString a = next.dir.path() + "/a.wav";
    ASSERT_TRUE(writeWav(a, 1, 2, 48000));
    for (const QStringList &expected :
        { QStringList { stale + ":off", own + ":on", own + ":off" }, QStringList { own + ":on", own + ":off" } }) {
        locks.clear();
        next.run(composition({ track(a, "A", 0), track(a, "A", 1) }));
        EXPECT_EQ(next.window.taken().last(), "T1:Done") << next.logLines().join("\n").toStdString();
        EXPECT_EQ(locks, expected);
        EXPECT_TRUE(readBytes(list).contains("<LOCKED>0</LOCKED>"));
        EXPECT_FALSE(readBytes(list).contains("<LOCKED>1</LOCKED>"));
    }
}

} // namespace kill_test_unit
