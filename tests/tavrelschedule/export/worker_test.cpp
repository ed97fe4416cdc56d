// The export worker's run: dispatch by format name, the free-space test,
// cancels, the busy state, and the two small helpers of the exports.

#include "exportfixture.h"

#include "../mediafile/essencefixture.h"

#include <QSemaphore>

#include <vector>

namespace worker_test_unit {

using namespace exporttest;

namespace
{

// Takes a task through the worker's complete run and then looks at what it left behind: the last
// report line, the log, the statuses sent to the window and the destination file.
class Worker : public ExportTest
{
protected:
    // A clip whose video is a movie: the copy export takes it.
    QString movClip()
    {
        KrvMedia m = media(QStringLiteral("Movie"), 1);
        // Together with the .mov path this makes a clip that the copy export accepts. The audio
        // fields are cleared so that the clip describes no sound file.
        m.stream_type = 8;
        m.enc_type = QStringLiteral("UNCOMP");
        m.video_path = QStringLiteral("Movie.mov");
        m.audio_path.clear();
        m.audio_frames = 0;
        m.audio_tracks = 0;
        // Kept in a member so that a test can compare the copy with the source after the clip was
        // made, and even after its file was removed.
        movBytes = pattern(70000, 3);
        return makeClip(m, { { m.video_path, movBytes } });
    }
    QByteArray movBytes;
};

// The format name is compared with case and trailing spaces. "Mov file " with one space at the end
// is the copy export, "Mov file" without it is refused, and "mov file " is unknown. The bad source
// shows the order of the steps: where the name is refused at once the load error does not appear,
// otherwise it comes before the unknown format.
TEST_F(Worker, DispatchesByTheExactFormatName)
{
    const QString clip = movClip();
    // A path inside the database folder at which no clip was made.
    const QString missing = db + QStringLiteral("/Gone-00000000-0000-4000-8000-000000000000");
    struct Case {
        const char *name;
        bool goodSource;
        const char *status;
        QString message;
    };
    const QString mov = QStringLiteral("Error: Export to mov file is not supported in this thread");
    const QString unknown = QStringLiteral("Error: Unknown export format");
    const QString loadError = QStringLiteral("Error: Failed to read database source ") + missing;
    const Case cases[] = {
        { "Mov file", true, "Failed", mov },
        // Not loaded: the bad source path is never read.
        { "Mov file", false, "Failed", mov },
        { "Uncompressed mov file", false, "Failed", mov },
        { "Mov file ", true, "Done", QStringLiteral("Mov file has been successfully created.") },
        { "mov file ", true, "Failed", unknown },
        { "ASSET ", true, "Failed", unknown },
        { "wav file", true, "Failed", unknown },
        { "M2V file  ", true, "Failed", unknown },
        // Loaded first: a bad source reports the load.
        { "mov file ", false, "Failed", loadError },
        { "", true, "Failed", unknown },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("\"") + c.name + "\" " + (c.goodSource ? "good" : "bad") + " source");
        const QString dest = out + QStringLiteral("/copy.mov");
        // Removed before each case, so that the check for its existence speaks of this run and not
        // of an earlier copy.
        QFile::remove(dest);
        task(QString::fromLatin1(c.name), { c.goodSource ? clip : missing }, dest);
        runNow();
        const ReportLine last = lastLine();
        EXPECT_EQ(last.status, QString::fromLatin1(c.status));
        EXPECT_EQ(last.report, c.message);
        // Whatever the outcome, the run gives up its task and is no longer busy, so the next case
        // can use the same worker.
        EXPECT_FALSE(worker.busyFlag);
        EXPECT_EQ(worker.fullTask(), nullptr);
        EXPECT_EQ(QFile::exists(dest), QString::fromLatin1(c.status) == QLatin1String("Done"));
        // The window gets the task's identifier with the final status, and nothing after it.
        EXPECT_EQ(window.taken().last(), fullTask->identifier + QLatin1Char('=') + QString::fromLatin1(c.status));
        if (last.status == QLatin1String("Failed")) {
            // Failures stand in the log in red with the same text as in the report.
            EXPECT_TRUE(logText().contains(QStringLiteral("<font color=\"#ff0000\">") + c.message)) << logText().toStdString();
        }
    }
    // The copy made by the one good case was removed before the next case, and the cases after it
    // must not bring it back.
    EXPECT_EQ(tavrel::test::readAll(out + QStringLiteral("/copy.mov")), QByteArray());
}

// A cancel matters as long as the export has not succeeded. Raised after success it changes
// nothing; raised before a failure it replaces the failure's status and text.
TEST_F(Worker, CancelAfterTheLastPollIsDoneAndDuringAFailureIsCancelled)
{
    const QString clip = movClip();
    const QString dest = out + QStringLiteral("/copy.mov");
    // Told "Done" by the export: the cancel comes too late to matter.
    window.onStatus = [&](int) {
        // The list is tested for being empty first, because last() must not be called on an empty
        // list.
        if (window.statuses.size() && window.statuses.last().endsWith(QLatin1String("=Done")))
            worker.cancelFlag = true;
    };
    task(QStringLiteral("Mov file "), { clip }, dest);
    runNow();
    // Shows that the flag was really raised during the run, so the "Done" below is not due to a
    // cancel that never came.
    EXPECT_TRUE(worker.cancelFlag);
    EXPECT_EQ(lastLine().status, QStringLiteral("Done"));
    EXPECT_EQ(tavrel::test::readAll(dest), movBytes);

    // The export fails for its own reason while a cancel is pending.
    window.onStatus = [&](int) { worker.cancelFlag = true; };
    // The folder does not exist, so the copy cannot succeed. The flag is raised at each status,
    // and the user sees the cancel instead of the error about the file.
    task(QStringLiteral("Mov file "), { clip }, out + QStringLiteral("/no/such/folder/copy.mov"));
    runNow();
    EXPECT_EQ(lastLine().status, QStringLiteral("Cancelled"));
    EXPECT_EQ(lastLine().report, QStringLiteral("Warning ! Export cancelled by user."));
    EXPECT_TRUE(logText().contains(QStringLiteral("Warning ! Export cancelled by user.")));
}

TEST_F(Worker, MovCopyReplacesTheDestinationAndNamesTheEssenceFile)
{
    const QString clip = movClip();
    const QString dest = out + QStringLiteral("/movie.mov");
    // The older content must vanish completely; the comparison after the run would fail if the
    // copy were appended.
    ASSERT_TRUE(tavrel::test::writeAll(dest, "an older file"));
    task(QStringLiteral("Mov file "), { clip }, dest);
    runNow();
    EXPECT_EQ(lastLine().status, QStringLiteral("Done"));
    EXPECT_EQ(tavrel::test::readAll(dest), movBytes);
    QStringList texts;
    for (const ReportLine &l : report())
        texts << l.report;
    EXPECT_EQ(texts.first(), QStringLiteral("Exporting mov file from database Movie"));
    EXPECT_TRUE(texts.contains(QStringLiteral("Copying file Movie.mov...")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Exporting database Movie to ") + dest));

    // The essence file goes but the description stays, so the clip still loads and the error can
    // name the file that is missing.
    QFile::remove(clip + QStringLiteral("/Movie.mov"));
    task(QStringLiteral("Mov file "), { clip }, dest);
    runNow();
    EXPECT_EQ(lastLine().status, QStringLiteral("Failed"));
    EXPECT_EQ(lastLine().report, QStringLiteral("Error: Failed to find file ") + clip + QStringLiteral("/Movie.mov"));
    // The destination still has the bytes of the first copy: a missing source is noticed before
    // the existing file is touched.
    EXPECT_EQ(tavrel::test::readAll(dest), movBytes);
}

// tmpfs counts whole 4 KiB pages: 1280 of them are exactly 5 MiB, the
// least the run asks for; 1279 are too few.
TEST_F(Worker, FreeSpaceAtTheDestinationFolder)
{
    // The clip lies outside the small file system, so its own files take no space there.
    const QString clip = movClip();
    for (int kilobytes : { 5120, 5116 }) {
        SCOPED_TRACE(kilobytes);
        const QStringList lines = essencetest::inSmallFileSystem(kilobytes, [&](const QString &fs) {
            task(QStringLiteral("Mov file "), { clip }, fs + QStringLiteral("/copy.mov"));
            runNow();
            // The outcome is passed back as strings, and the checks follow after the small file
            // system has been left.
            return QStringList { lastLine().status, lastLine().report };
        });
        ASSERT_EQ(lines.size(), 2) << lines.join('|').toStdString();
        if (kilobytes == 5120) {
            EXPECT_EQ(lines[0], QStringLiteral("Done")) << lines[1].toStdString();
        } else {
            EXPECT_EQ(lines[0], QStringLiteral("Failed"));
            // The movie has 70000 bytes and would fit many times into 5116 KiB. The refusal comes
            // from the fixed minimum, not from the size of the copy.
            EXPECT_EQ(lines[1], QStringLiteral("Error: Disk is full."));
        }
    }
}

TEST_F(Worker, CancelAtQuitNotesTheInterruption)
{
    task(QStringLiteral("Mov file "), { movClip() }, out + QStringLiteral("/c.mov"));
    // The worker has its task but was never started, so the flag and the log entry below come from
    // cancel() alone.
    worker.setFullTask(fullTask.get());
    worker.cancel();
    EXPECT_TRUE(worker.cancelFlag);
    EXPECT_TRUE(logText().contains(QStringLiteral("Warning : Export interrupted."))) << logText().toStdString();
}

// Holds the thread after the export ended, as a slow thread end would.
class HeldWorker : public CExportThread
{
public:
    // Starts without permits, so acquire() blocks until the test calls release().
    QSemaphore release;

protected:
    void run() override
    {
        // The export is complete when this returns, but the thread goes on living. That opens the
        // gap between the two states which the test looks at.
        runTask();
        release.acquire();
    }
};

// There are two signs of being busy. busyFlag drops when the export ends, while isBusy() stays
// true until the thread itself has finished.
TEST_F(Worker, BusyUntilTheThreadHasFinished)
{
    HeldWorker held;
    held.setParentWindow(&window);
    task(QStringLiteral("Mov file "), { movClip() }, out + QStringLiteral("/t.mov"));
    // Set before the start, since the loop below waits for the run to clear it and would otherwise
    // end at once.
    held.busyFlag = true;
    held.setFullTask(fullTask.get());
    held.start();
    // Waits for at most 1000 * 10 ms, which is 10 seconds.
    for (int i = 0; i < 1000 && held.busyFlag; ++i)
        QThread::msleep(10);
    ASSERT_FALSE(held.busyFlag);
    EXPECT_TRUE(held.started);
    // The export is over and its flag is down, but the thread still waits at the semaphore, so the
    // worker must not count as free.
    EXPECT_TRUE(held.isBusy());
    held.release.release();
    ASSERT_TRUE(held.wait(10000));
    EXPECT_FALSE(held.isBusy());
    EXPECT_EQ(lastLine().status, QStringLiteral("Done"));
}

// A frame lasts 90000 / rate ticks. Where that is not a whole number, the durations vary with the
// frame number so that a cycle adds up exactly.
TEST(FrameDuration, TicksOfTheNinetyKilohertzClock)
{
    // At 24000/1001 frames a second a frame is 3753.75 ticks long. Three frames of 3754 and one of
    // 3753 make 15015, which is 4 * 3753.75.
    EXPECT_EQ((std::vector<int> { frameDurationTicks("23.98", 0), frameDurationTicks("23.98", 1),
                  frameDurationTicks("23.98", 2), frameDurationTicks("23.98", 3) }),
        (std::vector<int> { 3754, 3753, 3754, 3754 }));
    // Each row sums one full cycle: 8 frames of 1876.875 ticks at 47.95 give 15015, 2 of 1501.5 at
    // 59.94 give 3003. The rate is matched as text, so "24" and "23.976" give 0 although they look
    // like known rates.
    struct Case {
        const char *rate;
        int frames;
        int sum;
    } cases[] = { { "24.00", 1, 3750 }, { "23.98", 4, 15015 }, { "25.00", 1, 3600 }, { "30.00", 1, 3000 },
        { "29.97", 1, 3003 }, { "47.95", 8, 15015 }, { "48.00", 1, 1875 }, { "60.00", 1, 1500 },
        { "50.00", 1, 1800 }, { "59.94", 2, 3003 }, { "23.976", 1, 0 }, { "24", 1, 0 }, { "", 1, 0 } };
    for (const Case &c : cases) {
        int sum = 0;
        // Starting at frame 100 instead of 0 checks that the cycle goes on repeating.
        for (int n = 100; n < 100 + c.frames; ++n)
            sum += frameDurationTicks(QString::fromLatin1(c.rate), n);
        EXPECT_EQ(sum, c.sum) << c.rate;
    }
    EXPECT_EQ(frameDurationTicks("47.95", 0), 1876);
    EXPECT_EQ(frameDurationTicks("47.95", 1), 1877);
    EXPECT_EQ(frameDurationTicks("59.94", 0), 1501);
}

// Whole days are dropped: 25 hours show as 01:00:00. A negative time shows as zero and does not
// wrap backwards to 23:59:55.
TEST(RemainingTime, ShownAsATimeOfDayThatWraps)
{
    const struct {
        qint64 seconds;
        const char *text;
    } cases[] = { { 0, "00:00:00" }, { 59, "00:00:59" }, { 3661, "01:01:01" }, { 86399, "23:59:59" },
        { 86400, "00:00:00" }, { 25 * 3600, "01:00:00" }, { -5, "00:00:00" } };
    for (const auto &c : cases)
        EXPECT_EQ(CExportThread::clockText(c.seconds), QString::fromLatin1(c.text)) << c.seconds;
}

// From each frame of perFrame words, count words are taken starting at word first, and the return
// value is the number written. The source may end anywhere: with 11 words of 8 per frame the
// second frame stops after channel 2, so 102 is written and 103 is not. With first 6 and 4 words
// per frame, words 6 and 7 are taken, which are channels 2 and 3 of the second frame.
TEST(ExtractChannels, TakesChannelsOfWholeAndPartialFrames)
{
    struct Case {
        const char *name;
        int words, first, count, perFrame;
        std::vector<int> channelsOut; // (frame * 100 + channel) of each word written
    } cases[] = {
        { "two frames", 16, 2, 2, 8, { 2, 3, 102, 103 } },
        { "half a frame more", 12, 2, 2, 8, { 2, 3, 102, 103 } },
        { "ends inside the copy", 11, 2, 2, 8, { 2, 3, 102 } },
        { "ends inside the skip", 9, 2, 2, 8, { 2, 3 } },
        { "past the frame", 8, 6, 2, 4, { 102, 103 } },
        { "all channels", 4, 0, 2, 2, { 0, 1, 100, 101 } },
        { "nothing to walk", 8, 0, 0, 0, {} },
    };
    for (const Case &c : cases) {
        // Exactly the source words, so that a read past them is caught.
        std::vector<quint8> src(size_t(c.words) * 2);
        for (int w = 0; w < c.words; ++w) {
            // The last case has 0 words per frame, which would divide by zero here. The function
            // has to return 0 for it.
            const int frame = c.perFrame > 0 ? w / c.perFrame : 0;
            const int channel = c.perFrame > 0 ? w % c.perFrame : 0;
            const quint16 v = quint16(0xA000 + frame * 100 + channel);
            // The source words are big-endian, with the high byte first, and the result is read in
            // the machine's own order.
            src[size_t(w) * 2] = quint8(v >> 8);
            src[size_t(w) * 2 + 1] = quint8(v & 0xFF);
        }
        // Larger than the output of any case, of which the longest has 4 words.
        std::vector<qint16> dst(64, 0);
        const int n = extractChannels(dst.data(), src.data(), c.words, c.first, c.count, c.perFrame);
        std::vector<int> got;
        // The marker 0xA000 sets the sign bit, so the value has to go through quint16 before the
        // marker is subtracted.
        for (int i = 0; i < n; ++i)
            got.push_back(int(quint16(dst[size_t(i)])) - 0xA000);
        EXPECT_EQ(got, c.channelsOut) << c.name;
    }
}

} // namespace

} // namespace worker_test_unit
