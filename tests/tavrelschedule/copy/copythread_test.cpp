// The copy worker itself: hand-over and busy test, the report to the task
// and the window, the cancel check, the source check, the start and failure
// of a job, and the executor's window that creates the worker.

#include "copyfixture.h"

#include "shell/mainwindow.h"

#include <QDir>
#include <QRegularExpression>
#include <QSemaphore>

#include <gtest/gtest.h>

namespace copythread_test_unit {

using namespace copytest;
using tavrel::test::writeAll;

namespace {

// A worker whose job is played by the test: it begins like every add
// operation, ends its job, and then holds its thread until released.
class HeldWorker : public CCopyThread
{
public:
    // The test's thread waits on `began` and `ended` to learn how far run() has come, and releases
    // `release` to let it return. All three start at zero, so an acquire waits for its matching
    // release.
    QSemaphore began, ended, release;

protected:
    void run() override
    {
        // `began` is released only after beginJob(), so a test that has acquired it knows that the
        // job's start has been carried out.
        beginJob();
        began.release();
        // The flag is cleared before `ended` is released, so the test reads it as false once it
        // has acquired `ended`. The thread then blocks, which holds the state "job over, thread
        // still running" for as long as the test needs it.
        busyFlag = false;
        ended.release();
        release.acquire();
    }
};

class CopyWorker : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Window and task are set directly instead of through startJob(), so no thread starts. The
        // members under test run on the test's thread and their results can be read as soon as
        // they return.
        worker.setParentWindow(&window);
        worker.setFullTask(&job.full);
    }

    // Job and window are declared before the worker, so the worker, which is given pointers to
    // both, is destroyed first.
    Job job;
    RecordingWindow window;
    CCopyThread worker;
};

TEST(CopyWorkerNew, StartsIdleWithNothingSet)
{
    CCopyThread w;
    EXPECT_FALSE(w.isBusy());
    EXPECT_FALSE(w.busyFlag);
    EXPECT_FALSE(w.cancelFlag);
    EXPECT_FALSE(w.m_running);
    EXPECT_EQ(w.parentWindow(), nullptr);
    EXPECT_EQ(w.fullTask(), nullptr);
    EXPECT_EQ(w.m_totalSize, 0);
    EXPECT_EQ(w.m_copiedSize, 0);
    EXPECT_TRUE(w.m_progressText.isEmpty());
    EXPECT_TRUE(w.m_remainingText.isEmpty());
    EXPECT_FALSE(w.m_jobTimer.isValid());
}

// Two equal reports give one line in the task's report but two calls to the window. Whoever counts
// reports must therefore count the window's calls, as the fault tests of the clip add do.
TEST_F(CopyWorker, ReportsGoToTheReportAndTheWindowAndRepeatsOnlyToTheWindow)
{
    worker.reportProgress(QStringLiteral("Copying a.mxf"), QStringLiteral("Running"), QStringLiteral("4 %"),
        QStringLiteral("00:01:02"));
    worker.reportProgress(QStringLiteral("Copying a.mxf"), QStringLiteral("Running"), QStringLiteral("4 %"),
        QStringLiteral("00:01:02"));
    const auto lines = job.lines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].status, QStringLiteral("Running"));
    EXPECT_EQ(lines[0].progress, QStringLiteral("4 %"));
    EXPECT_EQ(lines[0].report, QStringLiteral("Copying a.mxf"));
    EXPECT_EQ(lines[0].remaining, QStringLiteral("00:01:02"));
    ASSERT_EQ(window.calls.size(), 2);
    for (const StatusCall &c : window.calls) {
        EXPECT_EQ(c.identifier, job.full.identifier);
        EXPECT_EQ(c.status, QStringLiteral("Running"));
    }
}

TEST_F(CopyWorker, WithoutAWindowNothingIsReported)
{
    // The task is still set here. Without a window neither a progress report nor a failure adds a
    // status line to its report.
    worker.setParentWindow(nullptr);
    worker.reportProgress(QStringLiteral("Process done."), QStringLiteral("Done"), QStringLiteral("100%"), QString());
    worker.failJob(QStringLiteral("Error: Pointer null"));
    EXPECT_TRUE(job.lines().isEmpty());
    EXPECT_TRUE(window.calls.isEmpty());
}

TEST_F(CopyWorker, ACancelRequestIsReportedOnceAndCleared)
{
    // With no request pending the check returns false and leaves no trace in the log, the report
    // or the window.
    EXPECT_FALSE(worker.checkCancelled());
    EXPECT_TRUE(job.log().isEmpty());
    EXPECT_TRUE(job.lines().isEmpty());
    EXPECT_TRUE(window.calls.isEmpty());

    // Two requests before the check are one cancellation.
    worker.cancelFlag = true;
    worker.cancelFlag = true;
    EXPECT_TRUE(worker.checkCancelled());
    // The check consumes the request. If the flag stayed set, the next call would report the same
    // cancellation again.
    EXPECT_FALSE(worker.cancelFlag);
    EXPECT_FALSE(worker.checkCancelled());
    const auto log = logLines(job.logPath());
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log[0].text, QStringLiteral("Warning: Copy has been cancelled"));
    EXPECT_FALSE(log[0].colour.isEmpty());
    const auto lines = job.lines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].status, QStringLiteral("Cancelled"));
    EXPECT_EQ(lines[0].report, QStringLiteral("Warning: Copy has been cancelled"));
    EXPECT_TRUE(lines[0].progress.isEmpty());
    EXPECT_TRUE(lines[0].remaining.isEmpty());

    // A request after the clearing, here a cancel command of the task, is
    // a new one.
    worker.commandCancelFlag = true;
    EXPECT_TRUE(worker.checkCancelled());
    // The command flag is consumed like the other one. The window has now seen two cancellations,
    // one for each request that a check found.
    EXPECT_FALSE(worker.commandCancelFlag);
    EXPECT_EQ(window.callsOf(QStringLiteral("Cancelled")).size(), 2);
    // The job that called the check unwinds and clears it itself.
    worker.busyFlag = true;
    worker.cancelFlag = true;
    EXPECT_TRUE(worker.checkCancelled());
    EXPECT_TRUE(worker.busyFlag);
}

// One row of the source check. The name becomes part of the test's name, so it must be unique and
// made of letters and digits.
struct SourceCase {
    const char *name;
    const char *file; // relative to the folder; a trailing '/' makes a folder
    qint64 bytes;     // -1: not made
    const char *message; // %1 = the path; empty when the check passes
};

class SourceCheck : public CopyWorker, public ::testing::WithParamInterface<SourceCase>
{
};

TEST_P(SourceCheck, PassesAFileWithItsSizeAndFailsTheJobOtherwise)
{
    const SourceCase &c = GetParam();
    QTemporaryDir dir;
    QString path = dir.path() + QLatin1Char('/') + QString::fromLatin1(c.file);
    if (path.endsWith(QLatin1Char('/'))) {
        // The slash only marks the row as a folder. It is cut off so that the path under test, and
        // the one in the expected message, look like a file's: "video.mxf/" makes a folder called
        // "video.mxf".
        path.chop(1);
        ASSERT_TRUE(QDir().mkpath(path));
    } else if (c.bytes >= 0) {
        // A size of 0 makes an empty file, which must pass; -1 skips this branch, so nothing
        // exists at the path.
        ASSERT_TRUE(writeAll(path, QByteArray(int(c.bytes), 'x')));
    }
    worker.busyFlag = true;
    // 77 is the size of none of the rows' files, so it shows whether the check has written to
    // `size`.
    qint64 size = 77;
    const QString message = QString::fromLatin1(c.message).arg(path);
    if (message.isEmpty()) {
        EXPECT_TRUE(worker.checkSourceFile(path, size));
        EXPECT_EQ(size, c.bytes);
        EXPECT_TRUE(worker.busyFlag);
        EXPECT_TRUE(job.log().isEmpty());
        EXPECT_TRUE(window.calls.isEmpty());
        return;
    }
    EXPECT_FALSE(worker.checkSourceFile(path, size));
    // A failed check leaves the caller's size as it was.
    EXPECT_EQ(size, 77);
    EXPECT_FALSE(worker.busyFlag);
    const auto log = logLines(job.logPath());
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log[0].text, message);
    EXPECT_FALSE(log[0].colour.isEmpty());
    ASSERT_EQ(job.lines().size(), 1);
    EXPECT_EQ(job.lines()[0].status, QStringLiteral("Failed"));
    EXPECT_EQ(job.lines()[0].report, message);
    EXPECT_TRUE(job.lines()[0].progress.isEmpty());
    EXPECT_EQ(window.calls.last().status, QStringLiteral("Failed"));
}

// The messages are compared whole, so the blank after %1 in the "Missing" row counts. The last
// argument names each instance after its row.
INSTANTIATE_TEST_SUITE_P(Cases, SourceCheck,
    ::testing::Values(SourceCase { "File", "video.mxf", 1234, "" },
        SourceCase { "EmptyFile", "audio.mxf", 0, "" },
        SourceCase { "Missing", "video.mxf", -1, "Error: Cannot find file %1 " },
        SourceCase { "Folder", "video.mxf/", -1, "Error: Cannot get file size for file %1" }),
    [](const ::testing::TestParamInfo<SourceCase> &info) { return std::string(info.param.name); });

TEST_F(CopyWorker, AJobBeginsWithItsCountersAndTextsReset)
{
    // Values as a former job could leave them, so that the reset is visible.
    worker.m_totalSize = 5;
    worker.m_copiedSize = 6;
    worker.m_progressText = QStringLiteral("40 %");
    worker.m_remainingText = QStringLiteral("00:00:09");
    worker.beginJob();
    EXPECT_TRUE(worker.busyFlag);
    EXPECT_TRUE(worker.m_running);
    EXPECT_EQ(worker.m_totalSize, 0);
    EXPECT_EQ(worker.m_copiedSize, 0);
    EXPECT_TRUE(worker.m_progressText.isEmpty());
    EXPECT_TRUE(worker.m_remainingText.isEmpty());
    EXPECT_TRUE(worker.m_jobTimer.isValid());
    // The timer has only just started, so less than one whole second shows as zero.
    EXPECT_EQ(worker.elapsedText(), QStringLiteral("00:00:00"));
    ASSERT_EQ(job.lines().size(), 1);
    EXPECT_EQ(job.lines()[0].report, QStringLiteral("Copying files..."));
    EXPECT_EQ(job.lines()[0].status, QStringLiteral("Running"));
    EXPECT_TRUE(job.lines()[0].progress.isEmpty());
}

TEST_F(CopyWorker, AFailedJobIsLoggedReportedAndNoLongerBusy)
{
    // Set by hand because no job was begun; otherwise the check below could not tell that
    // failJob() clears it.
    worker.busyFlag = true;
    worker.failJob(QStringLiteral("Error: Cannot create database folder"));
    EXPECT_FALSE(worker.busyFlag);
    EXPECT_EQ(job.log(), QStringList { QStringLiteral("Error: Cannot create database folder") });
    ASSERT_EQ(job.lines().size(), 1);
    EXPECT_EQ(job.lines()[0].status, QStringLiteral("Failed"));
    EXPECT_TRUE(job.lines()[0].remaining.isEmpty());
}

// --- hand-over and the busy test ---

TEST(CopyWorkerHandOver, BusyFromTheHandOverUntilTheThreadHasFinished)
{
    RecordingWindow window;
    Job job;
    Job other;
    HeldWorker worker;
    worker.setParentWindow(&window);
    // Requests left from before the hand-over. startJob() has to drop them, or the new job would
    // be cancelled at its first check.
    worker.cancelFlag = true;
    worker.commandCancelFlag = true;

    ASSERT_TRUE(worker.startJob(&job.full));
    EXPECT_TRUE(worker.isBusy());
    EXPECT_FALSE(worker.cancelFlag);
    EXPECT_FALSE(worker.commandCancelFlag);
    EXPECT_EQ(worker.fullTask(), &job.full);
    EXPECT_EQ(worker.task(), job.step);
    ASSERT_TRUE(worker.began.tryAcquire(1, 30000));
    ASSERT_TRUE(worker.ended.tryAcquire(1, 30000));

    // The job has ended but its thread still runs: no second job yet.
    EXPECT_FALSE(worker.busyFlag);
    // isBusy() stays true although busyFlag is false, so it also covers a thread that has not
    // finished yet.
    EXPECT_TRUE(worker.isBusy());
    // A refused hand-over returns false and changes nothing: the worker keeps its first task and
    // the other task's report gets no line.
    EXPECT_FALSE(worker.startJob(&other.full));
    EXPECT_EQ(worker.fullTask(), &job.full);
    EXPECT_TRUE(other.lines().isEmpty());

    worker.release.release();
    ASSERT_TRUE(worker.wait(30000));
    EXPECT_FALSE(worker.isBusy());
    // m_running is still true after the thread has finished, so it cannot serve as the busy test.
    EXPECT_TRUE(worker.m_running);

    // The hand-over's own report line comes before the job's.
    const auto lines = job.lines();
    // One line comes from startJob(), the other from beginJob() in the held run().
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].report, QStringLiteral("Pre-processing task..."));
    EXPECT_EQ(lines[0].progress, QStringLiteral("..."));
    EXPECT_EQ(lines[0].remaining, QStringLiteral(" "));
    EXPECT_EQ(lines[0].status, QStringLiteral("Running"));
    EXPECT_EQ(lines[1].report, QStringLiteral("Copying files..."));
    ASSERT_FALSE(window.calls.isEmpty());
    EXPECT_EQ(window.calls[0].identifier, job.full.identifier);
    EXPECT_EQ(window.calls[0].status, QStringLiteral("Running"));

    // Idle again: the next job is taken.
    ASSERT_TRUE(worker.startJob(&other.full));
    // The semaphore keeps its count, so this release works even if run() has not reached its
    // acquire yet.
    worker.release.release();
    ASSERT_TRUE(worker.wait(30000));
    EXPECT_EQ(other.lines().size(), 2);
}

TEST(CopyWorkerHandOver, ATaskWithoutStepsEndsTheJobAtOnce)
{
    RecordingWindow window;
    CFullTask empty;
    CCopyThread worker;
    worker.setParentWindow(&window);
    // A task without steps is still accepted, and the thread must come to its end without any help
    // from the test.
    ASSERT_TRUE(worker.startJob(&empty));
    ASSERT_TRUE(worker.wait(30000));
    EXPECT_FALSE(worker.isBusy());
}

// --- the executor's window ---

class CopyWindow : public MainWindow
{
public:
    explicit CopyWindow(int mode)
        : MainWindow(nullptr, mode)
    {
    }
    using MainWindow::m_pCopyThread;

protected:
    // Replaces the window's sending with a plain refusal, so nothing leaves the test through it.
    bool sendToProgram(const QString &, const QString &, int) override { return false; }
};

TEST(CopyWorkerWindow, TheExecutorCreatesTheWorkerAndTakesItsClipsTheOneShotModeDoesNot)
{
    {
        CopyWindow w(0);
        // The cast proves which kind of worker the window created, beyond the pointer being set.
        auto *copy = dynamic_cast<CCopyThread *>(w.m_pCopyThread);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->parentWindow(), static_cast<WorkerWindow *>(&w));
        EXPECT_FALSE(copy->isBusy());
        // Connected once, to the window's slot.
        EXPECT_TRUE(QObject::disconnect(copy, &CWorkerThread::updated_db, &w, &MainWindow::myon_updated_db));
        EXPECT_FALSE(QObject::disconnect(copy, &CWorkerThread::updated_db, &w, &MainWindow::myon_updated_db));
    }
    CopyWindow oneShot(1);
    EXPECT_EQ(oneShot.m_pCopyThread, nullptr);
}

} // namespace

} // namespace copythread_test_unit
