// A process running the worker killed in the middle of the frame loop: the
// clip keeps its old audio and description, and the next run over it
// clears what the killed one left and completes.

#include "dubfixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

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
void killChildInFrameLoop(Job &job, const char *type)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DUB_KILL_ROOT", job.base);
    env.insert("DUB_KILL_TYPE", type);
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
        EXPECT_EQ(job.window.all().last(), "T1:Done") << job.logLines().join("\n").toStdString();
        for (const QString &name : job.folderFiles())
            EXPECT_FALSE(name.contains(".tmp") || name.endsWith(".bak")) << name.toStdString();
    }
}

// The database lock a killed run had taken: the next run, of any clip,
// releases it before taking its own; a run after that finds nothing left.
TEST(DubKill, KilledRunsLockIsReleasedByTheNextRun)
{
    Job killed(QStringLiteral("DCP/PLX"));
    killed.media.uuid.bytes[15] = 1;
    dcpClip(killed);
    ASSERT_TRUE(writeWav(killed.base + "/a.wav", 1, 2, 96000));
    killChildInFrameLoop(killed, "DCP/PLX");
    if (HasFatalFailure())
        return;
    const QString stale = uuidText(killed.media.uuid);

    Job next(QStringLiteral("Korvel"));
    next.media.uuid.bytes[15] = 2;
    korvelClip(next, 10);
    const QString own = uuidText(next.media.uuid);
    ASSERT_NE(own, stale);
    QStringList locks;
    QObject::connect(&next.worker, &CWorkerThread::setLockDb, &next.worker,
        [&locks](const QString &uuid, bool lock) { locks << uuid + (lock ? ":on" : ":off"); }, Qt::DirectConnection);
    const QString a = next.dir.path() + "/a.wav";
    ASSERT_TRUE(writeWav(a, 1, 2, 48000));
    for (const QStringList &expected :
        { QStringList { stale + ":off", own + ":on", own + ":off" }, QStringList { own + ":on", own + ":off" } }) {
        locks.clear();
        next.run(composition({ track(a, "A", 0), track(a, "A", 1) }));
        EXPECT_EQ(next.window.all().last(), "T1:Done") << next.logLines().join("\n").toStdString();
        EXPECT_EQ(locks, expected);
    }
}
