// The worker's building blocks: hand-over and busy, cancel, progress, the
// raw block writer and the assembly of one frame.

#include "dubfixture.h"

#include <QSemaphore>
#include <cstring>

namespace blocks_test_unit {

using namespace dubtest;

namespace
{

QSemaphore g_entered, g_release;

void holdFirstFrame(int phase, int frame)
{
    if (phase == 0 && frame == 0) {
        g_entered.release();
        g_release.acquire();
    }
}

} // namespace

// Busy from the hand-over until the thread has ended, also once the run has
// cleared the job flag; a second hand-over meanwhile is refused.
TEST(DubWorker, BusyAcrossHandOverAndThreadEnd)
{
    Job job(QStringLiteral("Korvel"));
    job.media.video_path = QStringLiteral("clip.m2v");
    job.media.video_frames = 2;
    job.media.frame_rate_num = 25;
    job.media.frame_rate_den = 1;
    job.media.stream_type = 5;
    ASSERT_TRUE(writeBytes(job.folder + "/clip.m2v", QByteArray(100, 'v')));
    ASSERT_TRUE(writeWav(job.dir.path() + "/a.wav", 1, 1, 48000));
    job.saveClip();
    job.step->job.audioDubbing = composition({ track(job.dir.path() + "/a.wav", "A", 0) });
    CAudioDubThread::setFrameHookForTesting(holdFirstFrame);
    EXPECT_FALSE(job.worker.isBusy());
    ASSERT_TRUE(job.worker.startJob(&job.full, false));
    EXPECT_TRUE(job.worker.isBusy());
    g_entered.acquire();
    EXPECT_TRUE(job.worker.isBusy());
    EXPECT_FALSE(job.worker.startJob(&job.full, false)) << "a busy worker takes no second job";
    g_release.release();
    ASSERT_TRUE(job.worker.wait(60000));
    CAudioDubThread::setFrameHookForTesting(nullptr);
    EXPECT_FALSE(job.worker.busyFlag.load());
    EXPECT_FALSE(job.worker.isBusy());
}

// A cancel request is consumed by the first check: one warning, one
// "Cancelled" line; the second check says nothing.
TEST(DubWorker, CancelIsConsumedOnce)
{
    Job job(QStringLiteral("Korvel"));
    job.worker.setFullTask(&job.full);
    EXPECT_FALSE(job.worker.checkCancel());
    job.worker.cancelJob();
    EXPECT_TRUE(job.worker.checkCancel());
    EXPECT_FALSE(job.worker.checkCancel());
    EXPECT_EQ(job.logLines().filter("Warning : Audio dub has been cancelled").size(), 1);
    EXPECT_EQ(job.window.taken(), QStringList { "T1:Cancelled" });
    EXPECT_TRUE(job.lastReport().contains("Audio dub has been cancelled"));
}

// Percentages are whole, capped at "100 %", written only when they change;
// the first one always; no frame count gives no line.
TEST(DubWorker, ProgressLines)
{
    Job job(QStringLiteral("Korvel"));
    CAudioDubThread &w = job.worker;
    w.setFullTask(&job.full);
    w.frameCount = 0;
    w.updateProgress();
    EXPECT_TRUE(job.window.taken().isEmpty());
    w.frameCount = 200;
    w.lastReportedPercent = -1;
    struct Case {
        int done;
        QString text;
        int lines;
    };
    const Case cases[] = { { 0, "0 %", 1 }, { 1, "0 %", 1 }, { 2, "1 %", 2 }, { 200, "100 %", 3 }, { 260, "100 %", 3 } };
    for (const Case &c : cases) {
        w.framesDone = c.done;
        w.updateProgress();
        EXPECT_EQ(w.progressText, c.text) << c.done;
        EXPECT_EQ(job.window.taken().size(), c.lines) << c.done;
    }
}

// With the pad flag a block is followed by zeros up to a multiple of 16.
TEST(DubWorker, RawBlocksArePaddedTo16)
{
    QTemporaryDir dir;
    CAudioDubThread w;
    MyFile f;
    ASSERT_TRUE(f.OpenWrite(FILE_DATA, dir.path() + "/a.raw"));
    const QByteArray a(6408, 'a'), b(6400, 'b');
    QString error;
    EXPECT_EQ(w.writeAudioData(f, a.constData(), a.size(), true, &error), 6416);
    EXPECT_EQ(w.writeAudioData(f, b.constData(), b.size(), true, &error), 6400);
    EXPECT_EQ(w.writeAudioData(f, a.constData(), a.size(), false, &error), 6408);
    EXPECT_EQ(w.writeAudioData(f, a.constData(), 0, true, &error), 0);
    ASSERT_TRUE(f.Close());
    const QByteArray bytes = readBytes(dir.path() + "/a.raw");
    EXPECT_EQ(bytes, a + QByteArray(8, '\0') + b + a);
}

// Frames before the audio offset are silence of the full length and read
// nothing (the input entry is not even open); at 59.94 an odd frame carries no audio; without inputs a frame
// fails.
TEST(DubWorker, FrameAssemblyWithoutReading)
{
    CAudioDubThread w;
    std::vector<uint8_t> buf(CAudioDubThread::kFrameBufferSize, 0xEE);
    int length = -1;
    EXPECT_EQ(w.readAudioFrame(buf.data(), &length), -1);

    // One input entry that would fail if it were read (nothing open).
    w.inputCount = 1;
    w.inputInfo[0].slot = 0;
    w.inputInfo[0].path = "/nonexistent.wav";
    w.channelCount = 2;
    w.dubbing.audioOffset = 3;
    w.dbType = "Korvel";
    struct Case {
        const char *rate;
        int frame;
        int length;
    };
    const Case cases[] = { { "29.97", 0, 6408 }, { "29.97", 1, 6404 }, { "59.94", 1, 0 }, { "59.94", 2, 6408 } };
    for (const Case &c : cases) {
        w.frameRateText = c.rate;
        w.framesDone = c.frame;
        std::fill(buf.begin(), buf.end(), 0xEE);
        length = -1;
        EXPECT_EQ(w.readAudioFrame(buf.data(), &length), 1) << c.rate << " " << c.frame;
        EXPECT_EQ(length, c.length) << c.rate << " " << c.frame;
        EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0; }));
    }
    w.inputCount = 0;
}

TEST(DubWorker, InputKeys)
{
    CAudioDubThread w;
    w.inputCount = 3;
    const char *keys[] = { "A", "Silence", "B" };
    for (int i = 0; i < 3; ++i) {
        w.inputInfo[size_t(i)].slot = i;
        w.inputInfo[size_t(i)].key = keys[i];
    }
    EXPECT_EQ(w.findInputByKey("B", 3), 2);
    EXPECT_EQ(w.findInputByKey("B", 2), -1);
    EXPECT_EQ(w.findInputByKey("B", 10), 2);
    EXPECT_EQ(w.findInputByKey("a", 3), -1);
    EXPECT_EQ(w.findInputByKey("A", 0), -1);
    w.inputCount = 0;
    EXPECT_EQ(w.findInputByKey("A", 3), -1);
}

namespace
{

std::atomic<CAudioDubThread *> g_cancelled { nullptr };

void cancelAtFrame3(int phase, int frame)
{
    if (phase == 0 && frame == 3)
        if (CAudioDubThread *w = g_cancelled.load())
            w->cancelJob();
}

} // namespace

// A cancel during the frame loop ends the run "Cancelled": the clip keeps
// its files, no temporary file is left and the lock is released.
TEST(DubWorker, CancelDuringTheFrameLoop)
{
    Job job(QStringLiteral("Korvel"));
    korvelClip(job, 20);
    const QString a = job.dir.path() + "/a.wav";
    ASSERT_TRUE(writeWav(a, 1, 1, 96000));
    QMap<QString, QByteArray> before;
    for (const QString &name : job.folderFiles())
        before.insert(name, readBytes(job.folder + "/" + name));
    QStringList locks;
    QObject::connect(&job.worker, &CWorkerThread::setLockDb, &job.worker,
        [&locks](const QString &, bool lock) { locks << (lock ? "on" : "off"); }, Qt::DirectConnection);
    g_cancelled = &job.worker;
    CAudioDubThread::setFrameHookForTesting(cancelAtFrame3);
    job.run(composition({ track(a, "A", 0) }));
    CAudioDubThread::setFrameHookForTesting(nullptr);
    g_cancelled = nullptr;
    EXPECT_EQ(job.window.taken().last(), "T1:Cancelled");
    EXPECT_FALSE(job.logLines().filter("Warning : Audio dub has been cancelled").isEmpty());
    QMap<QString, QByteArray> after;
    for (const QString &name : job.folderFiles())
        after.insert(name, readBytes(job.folder + "/" + name));
    EXPECT_EQ(after, before);
    EXPECT_EQ(locks, QStringList({ "on", "off" }));
}

} // namespace blocks_test_unit
