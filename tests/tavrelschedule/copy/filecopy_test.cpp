// Whole-file copies of the copy worker: the copy itself, the job-wide
// progress at 2-point steps with its clamp and remaining time, a source that
// grows or shrinks under the copy, cancel, and the failures with their log
// lines.

#include "copyfixture.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <limits>

namespace filecopy_test_unit {

using namespace copytest;
using tavrel::test::readAll;
using tavrel::test::writeAll;

namespace {

// The step by which these tests expect the copy to advance: the cancel tests find exactly this
// many bytes in the destination, and sizes given in blocks are multiples of it. It has to match
// the worker's own block, or the expected percentages and cut-off points shift.
constexpr qint64 kBlock = 524288;

// Repeatable pseudo-random bytes from a xorshift generator. The same seed gives the same stream,
// so a shorter result is a prefix of a longer one; a different seed makes old or appended bytes
// distinguishable from the expected ones. The state must not start at zero, since xorshift would
// then yield only zeros; the small seeds used here stay far from that.
QByteArray pattern(qint64 size, int seed = 1)
{
    // Uninitialized is fine because the loop below writes each byte. The size goes through int, so
    // it must stay below 2 GiB.
    QByteArray out(int(size), Qt::Uninitialized);
    quint32 x = 2463534242u + quint32(seed);
    for (char &c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    return out;
}

// Runs copyFile directly on the test's own thread, with no thread started, so window callbacks can
// change the source or raise the cancel flag at a known point between two blocks.
class FileCopy : public ::testing::Test
{
protected:
    void SetUp() override
    {
        worker.setParentWindow(&window);
        worker.setFullTask(&job.full);
        window.watched = &worker;
        src = folder.path() + QStringLiteral("/source.bin");
        dst = folder.path() + QStringLiteral("/dest.bin");
    }
    // Keeps only the Running calls, in the order they arrived, so a closing status such as
    // Cancelled does not mix into the list of percentages.
    QStringList progressTexts() const
    {
        QStringList out;
        for (const StatusCall &c : window.callsOf(QStringLiteral("Running")))
            out.append(c.progress);
        return out;
    }

    QTemporaryDir folder;
    Job job;
    RecordingWindow window;
    // Declared after the folder, the job and the window because it is given pointers to the last
    // two: members are destroyed in reverse order, so the worker goes first.
    CCopyThread worker;
    QString src, dst;
};

TEST_F(FileCopy, CopiesTheWholeFileOverAnExistingOneAndCountsItsBytes)
{
    // 655360 bytes, one full block and a quarter, so the last read is a partial one.
    const QByteArray data = pattern(kBlock + kBlock / 4);
    ASSERT_TRUE(writeAll(src, data));
    // The old destination is longer than the source and has another seed: any tail left behind by
    // a missing truncation would show up in the comparison.
    ASSERT_TRUE(writeAll(dst, pattern(3 * kBlock, 7)));
    worker.m_totalSize = 10 * kBlock;
    // Starts at one block instead of zero to tell adding from assigning: the end value must be
    // 524288 + 655360 = 1179648.
    worker.m_copiedSize = kBlock;
    EXPECT_EQ(worker.copyFile(src, dst), 1);
    EXPECT_EQ(readAll(dst), data);
    EXPECT_EQ(worker.m_copiedSize, kBlock + data.size());
    // Compares the whole log, so an extra warning about the copied size would fail the test as
    // well.
    EXPECT_EQ(job.log(), QStringList { QStringLiteral("Debug: Copying source.bin (Size: %1)").arg(data.size()) });
}

TEST_F(FileCopy, AnEmptySourceMakesAnEmptyFileWithoutWarning)
{
    ASSERT_TRUE(writeAll(src, QByteArray()));
    ASSERT_TRUE(writeAll(dst, "old"));
    // A non-zero total, so that the missing window calls come from the empty file and not from a
    // job without a total, which reports nothing either.
    worker.m_totalSize = 100;
    EXPECT_EQ(worker.copyFile(src, dst), 1);
    EXPECT_TRUE(QFileInfo::exists(dst));
    EXPECT_EQ(QFileInfo(dst).size(), 0);
    EXPECT_EQ(job.log(), QStringList { QStringLiteral("Debug: Copying source.bin (Size: 0)") });
    EXPECT_TRUE(window.calls.isEmpty());
}

// --- progress over the whole job ---

struct ProgressCase {
    const char *name;
    qint64 doneBefore; // blocks
    qint64 total;      // blocks
    qint64 fileBlocks;
    // The exact texts in order; a report too many fails the case just like a missing one.
    QStringList reported;
};

class FileCopyProgress : public FileCopy, public ::testing::WithParamInterface<ProgressCase>
{
};

TEST_P(FileCopyProgress, ReportsOnlyWhenThePercentageMovedByTwoPoints)
{
    const ProgressCase &c = GetParam();
    ASSERT_TRUE(writeAll(src, pattern(c.fileBlocks * kBlock)));
    worker.m_totalSize = c.total * kBlock;
    worker.m_copiedSize = c.doneBefore * kBlock;
    worker.m_jobTimer.start();
    EXPECT_EQ(worker.copyFile(src, dst), 1);
    EXPECT_EQ(progressTexts(), c.reported);
    // The count is not clamped, only the text is: PastTheTotal ends at 8 blocks although the job's
    // total is 4.
    EXPECT_EQ(worker.m_copiedSize, (c.doneBefore + c.fileBlocks) * kBlock);
    static const QRegularExpression hms(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$"));
    const auto running = window.callsOf(QStringLiteral("Running"));
    for (const StatusCall &call : running) {
        EXPECT_EQ(call.identifier, job.full.identifier);
        // remainingTimeText gives an empty text while no millisecond has passed, so a quick first
        // block may have no estimate; both forms are accepted.
        EXPECT_TRUE(hms.match(call.remaining).hasMatch() || call.remaining.isEmpty()) << qPrintable(call.remaining);
    }
    // Every report names the file being copied.
    for (const StatusLine &l : job.lines())
        EXPECT_EQ(l.report, QStringLiteral("Copying source.bin"));
}

// With a total of 100 blocks each block is one point. From the start, block 1 moves 0 to 1 and
// stays silent, block 2 reaches 2 and is reported. Half done, block 1 gives 51, far from 0, so it
// is reported; 52 is silent, 53 is reported, and the final 60 is silent again. Without a total
// there is no percentage and so no report, yet the file is still copied and counted.
INSTANTIATE_TEST_SUITE_P(Cases, FileCopyProgress,
    ::testing::Values(
        ProgressCase { "FromTheStart", 0, 100, 10,
            { "2 %", "4 %", "6 %", "8 %", "10 %" } },
        // Each call compares from 0: a job already half done reports at once.
        ProgressCase { "HalfwayThroughTheJob", 50, 100, 10,
            { "51 %", "53 %", "55 %", "57 %", "59 %" } },
        // More than the job's total: clamped, and said again for each block.
        ProgressCase { "PastTheTotal", 0, 4, 8,
            { "25 %", "50 %", "75 %", "100 %", "100 %", "100 %", "100 %", "100 %" } },
        ProgressCase { "NoTotal", 0, 0, 3, {} }),
    [](const ::testing::TestParamInfo<ProgressCase> &info) { return std::string(info.param.name); });

// total and done share one unit, whatever it is, since only their ratio matters; elapsedMs is the
// time spent on done.
struct RemainingCase {
    const char *name;
    qint64 total, done, elapsedMs;
    const char *text;
};

class RemainingTime : public ::testing::TestWithParam<RemainingCase>
{
};

TEST_P(RemainingTime, IsTheRestAtTheSpeedSoFarModulo24Hours)
{
    const RemainingCase &c = GetParam();
    EXPECT_EQ(CCopyThread::remainingTimeText(c.total, c.done, c.elapsedMs), QString::fromLatin1(c.text));
}

// The estimate is (total - done) * elapsed / done. Quarter: 75 * 60000 / 25 = 180000 ms, three
// minutes. Truncated: 4 * 1000 / 3 = 1333 ms, shown as one second. JustUnderADay: 999 * 86486 =
// 86399514 ms, the last second before the wrap to zero. More done than planned counts as nothing
// left, while zero time or zero done gives an empty text, which also avoids dividing by zero.
INSTANTIATE_TEST_SUITE_P(Cases, RemainingTime,
    ::testing::Values(
        RemainingCase { "Half", 100, 50, 1500, "00:00:01" },
        RemainingCase { "Quarter", 100, 25, 60000, "00:03:00" },
        RemainingCase { "Truncated", 7, 3, 1000, "00:00:01" },
        RemainingCase { "JustUnderADay", 1000, 1, 86486, "23:59:59" },
        RemainingCase { "TwentyFiveHours", 26, 1, 3600000, "01:00:00" },
        // Beyond what a 32-bit count of milliseconds holds.
        RemainingCase { "FiftyDaysAndAnHour", 50 * 86400000LL + 3723000 + 1, 1, 1, "01:02:03" },
        RemainingCase { "MoreThanPlanned", 100, 150, 5000, "00:00:00" },
        RemainingCase { "Done", 100, 100, 5000, "00:00:00" },
        RemainingCase { "NoTimeYet", 100, 10, 0, "" },
        RemainingCase { "NothingDone", 100, 0, 5000, "" }),
    [](const ::testing::TestParamInfo<RemainingCase> &info) { return std::string(info.param.name); });

TEST(RemainingTimeLimits, AnEstimateBeyondTheCounterStillGivesATime)
{
    // The rest times the elapsed time exceeds 64 bits here. Only the length of HH:MM:SS is
    // checked, as the exact time has no meaning at this size.
    const QString text = CCopyThread::remainingTimeText(std::numeric_limits<qint64>::max(), 1, 1000000);
    EXPECT_EQ(text.size(), 8);
}

TEST_F(FileCopy, WithoutAnEstimateTheLastRemainingTimeIsReportedAgain)
{
    worker.m_totalSize = 1000;
    worker.m_copiedSize = 500;
    // Nothing in this test starts m_jobTimer, so no new estimate can be made and the text stored
    // here has to be reported.
    worker.m_remainingText = QStringLiteral("00:00:07");
    // Passed by reference: progressStep compares with it and stores the percentage it reported,
    // here 500 of 1000 as 50. The caller keeps it between blocks.
    qint64 last = 0;
    worker.progressStep(last, QStringLiteral("Converting video..."));
    EXPECT_EQ(last, 50);
    const auto lines = job.lines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].progress, QStringLiteral("50 %"));
    EXPECT_EQ(lines[0].remaining, QStringLiteral("00:00:07"));
    EXPECT_EQ(lines[0].report, QStringLiteral("Converting video..."));
    EXPECT_EQ(lines[0].status, QStringLiteral("Running"));
    // One point further is not reported; the last value stays.
    worker.m_copiedSize = 519;
    // 519 of 1000 is 51.9 %, which counts as 51. Rounding it to 52 would be a move of two points
    // and cause a second report.
    worker.progressStep(last, QStringLiteral("Converting video..."));
    EXPECT_EQ(last, 50);
    EXPECT_EQ(window.calls.size(), 1);
}

// --- a source that changes under the copy ---

TEST_F(FileCopy, ASourceThatGrowsIsCopiedToTheEndOfTheBlockPastItsSizeWithAWarning)
{
    const QByteArray data = pattern(2 * kBlock + kBlock / 2);
    // Another seed than the original data, so the comparison also proves where the appended bytes
    // begin.
    const QByteArray more = pattern(2 * kBlock, 3);
    ASSERT_TRUE(writeAll(src, data));
    worker.m_totalSize = data.size();
    bool grown = false;
    window.onStatus = [&](const QString &) {
        // The callback runs on each status, but the source may grow only once; otherwise the
        // expected content would depend on the number of reports.
        if (grown)
            return;
        grown = true;
        QFile f(src);
        // An ASSERT inside a lambda leaves only the lambda, not the test, and requires it to
        // return void.
        ASSERT_TRUE(f.open(QIODevice::Append));
        ASSERT_EQ(f.write(more), more.size());
    };
    EXPECT_EQ(worker.copyFile(src, dst), 1);
    EXPECT_TRUE(grown);
    // The source had 2.5 blocks at the start and now has 4.5. The third read finds a full block
    // instead of half a one, and the copy stops there because the original size is reached: 3
    // blocks, 1572864 bytes.
    EXPECT_EQ(readAll(dst), (data + more).left(int(3 * kBlock)));
    const auto lines = logLines(job.logPath());
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.last().text, QStringLiteral("Warning: Data size copied may not be valid"));
    EXPECT_FALSE(lines.last().colour.isEmpty());
}

TEST_F(FileCopy, ASourceThatShrinksFailsTheCopy)
{
    const QByteArray data = pattern(2 * kBlock + kBlock / 2);
    ASSERT_TRUE(writeAll(src, data));
    worker.m_totalSize = data.size();
    bool shrunk = false;
    // Runs after the first block is copied. Cutting the file to one block plus 1000 bytes leaves
    // the second read 1000 bytes, and the next one finds the end before the 1310720 bytes
    // announced. shrunk becomes true only if truncate succeeded.
    window.onStatus = [&](const QString &) {
        if (!shrunk)
            shrunk = ::truncate(QFile::encodeName(src).constData(), kBlock + 1000) == 0;
    };
    EXPECT_EQ(worker.copyFile(src, dst), 0);
    EXPECT_TRUE(shrunk);
    // The partial destination stays on disk after the failure, with the bytes read up to then.
    EXPECT_EQ(readAll(dst), data.left(int(kBlock + 1000)));
    const QStringList log = job.log();
    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(log.last(),
        QStringLiteral("Error: Source file %1 ended after %2 of %3 bytes.").arg(src).arg(kBlock + 1000).arg(data.size()));
    EXPECT_FALSE(log.contains(QStringLiteral("Warning: Data size copied may not be valid")));
}

// --- cancel ---

TEST_F(FileCopy, ACancelSetBeforeTheCallEndsItAfterTheFirstBlock)
{
    const QByteArray data = pattern(3 * kBlock);
    ASSERT_TRUE(writeAll(src, data));
    worker.m_totalSize = data.size();
    // copyFile does not clear a flag raised before it starts. It looks at the flag after writing a
    // block, hence one block in the destination and not none.
    worker.cancelFlag = true;
    EXPECT_EQ(worker.copyFile(src, dst), -1);
    EXPECT_EQ(readAll(dst), data.left(int(kBlock)));
    // The cancel is consumed, so the same worker can copy again without stopping at once.
    EXPECT_FALSE(worker.cancelFlag);
    EXPECT_TRUE(job.log().contains(QStringLiteral("Warning: Copy has been cancelled")));
    ASSERT_FALSE(job.lines().isEmpty());
    EXPECT_EQ(job.lines().last().status, QStringLiteral("Cancelled"));
    EXPECT_EQ(window.calls.last().status, QStringLiteral("Cancelled"));
}

TEST_F(FileCopy, ACancelDuringTheCopyEndsItAtTheBlockThatSawIt)
{
    const QByteArray data = pattern(6 * kBlock);
    ASSERT_TRUE(writeAll(src, data));
    worker.m_totalSize = data.size();
    window.onStatus = [&](const QString &status) {
        // Limited to Running, since the Cancelled report would otherwise raise the flag again
        // after the copy has cleared it. The Running report of a block comes before that block's
        // check of the flag, so no second block is written.
        if (status == QStringLiteral("Running"))
            worker.cancelFlag = true;
    };
    EXPECT_EQ(worker.copyFile(src, dst), -1);
    EXPECT_EQ(readAll(dst), data.left(int(kBlock)));
    EXPECT_EQ(window.callsOf(QStringLiteral("Running")).size(), 1);
    EXPECT_EQ(window.callsOf(QStringLiteral("Cancelled")).size(), 1);
}

// --- failures ---

struct FailureCase {
    // setup may redirect src and dst through its references and puts descriptors that must stay
    // open during the copy into fds.
    const char *name;
    // Sets up source and destination in `dir`; returns the expected log
    // line.
    std::function<QString(const QString &dir, QString &src, QString &dst, std::vector<int> &fds)> setup;
    // What the destination must still hold afterwards (null: not checked).
    QByteArray destinationAfter;
};

class FileCopyFailure : public FileCopy, public ::testing::WithParamInterface<FailureCase>
{
};

// Opens the file, creating it if needed, and takes a flock on it. Such a lock belongs to the open
// file description, so it conflicts with the worker's own open even within one process. The caller
// owns the descriptor; closing it releases the lock. Returns -1 on failure.
int lockFile(const QString &path, int how)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // LOCK_NB makes a lock that cannot be had fail at once instead of hanging the test.
    if (fd >= 0 && ::flock(fd, how | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST_P(FileCopyFailure, FailsWithItsLogLineAndLeavesTheOtherFileAlone)
{
    const FailureCase &c = GetParam();
    std::vector<int> fds;
    QString s = src, d = dst;
    const QString expected = c.setup(folder.path(), s, d, fds);
    worker.m_totalSize = 10;
    EXPECT_EQ(worker.copyFile(s, d), 0);
    // Closed only after the copy, because the locks have to hold while copyFile runs.
    for (int fd : fds)
        ::close(fd);
    const auto lines = logLines(job.logPath());
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.last().text, expected);
    EXPECT_FALSE(lines.last().colour.isEmpty());
    // Null and empty differ here: a default QByteArray() skips the check, while an empty but
    // non-null one would demand an empty file.
    if (!c.destinationAfter.isNull()) {
        EXPECT_EQ(readAll(d), c.destinationAfter);
    }
    // copyFile tells of a failure by returning 0 and by the log; it sends no Failed status to the
    // window itself.
    EXPECT_TRUE(window.callsOf(QStringLiteral("Failed")).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, FileCopyFailure,
    ::testing::Values(
        FailureCase { "MissingSource",
            [](const QString &, QString &s, QString &, std::vector<int> &) {
                // The fixture only builds the path and creates no file, so nothing has to be set
                // up.
                return QStringLiteral("Error: Cannot find source file %1.").arg(s);
            },
            QByteArray() },
        FailureCase { "SourceIsAFolder",
            [](const QString &, QString &s, QString &, std::vector<int> &) {
                QDir().mkpath(s);
                return QStringLiteral("Error: Cannot get file size %1.").arg(s);
            },
            QByteArray() },
        FailureCase { "SourceLockedByAnotherWriter",
            [](const QString &, QString &s, QString &, std::vector<int> &fds) {
                writeAll(s, "abc");
                fds.push_back(lockFile(s, LOCK_EX));
                return QStringLiteral("Error: Cannot open file %1.").arg(s);
            },
            QByteArray() },
        FailureCase { "DestinationFolderMissing",
            [](const QString &dir, QString &s, QString &d, std::vector<int> &) {
                writeAll(s, "abc");
                d = dir + QStringLiteral("/none/dest.bin");
                return QStringLiteral("Error: Cannot create file %1.").arg(d);
            },
            QByteArray() },
        // The file is neither emptied nor written while another holds it.
        FailureCase { "DestinationLockedByAnother",
            [](const QString &, QString &s, QString &d, std::vector<int> &fds) {
                writeAll(s, "abc");
                writeAll(d, "kept");
                // A shared lock conflicts only with an exclusive one, so this case shows that the
                // destination is wanted exclusively. The content must survive, so emptying the
                // file may come only after the lock is held.
                fds.push_back(lockFile(d, LOCK_SH));
                return QStringLiteral("Error: Cannot create file %1.").arg(d);
            },
            QByteArray("kept") },
        // A copy onto itself would empty the source before reading it.
        FailureCase { "DestinationIsTheSource",
            [](const QString &, QString &s, QString &d, std::vector<int> &) {
                writeAll(s, "source bytes");
                d = s;
                return QStringLiteral("Error: Cannot create file %1.").arg(d);
            },
            QByteArray("source bytes") },
        FailureCase { "DiskFull",
            [](const QString &, QString &s, QString &d, std::vector<int> &) {
                writeAll(s, "abc");
                // On Linux this device opens normally but each write fails with "no space left",
                // so the error arises at the write and not at the open.
                d = QStringLiteral("/dev/full");
                return QStringLiteral("Error: Cannot create file /dev/full. Error 112. Disk full ?");
            },
            QByteArray() }),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

} // namespace

} // namespace filecopy_test_unit
