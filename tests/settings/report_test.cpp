/*
 * Tests CReport, which appends status lines to a file, reads the last one back, writes marked log
 * lines and copies statuses into a shared memory segment. Reading and writing are kept apart in
 * the object: what it writes does not change the values it reports, so round trips use a second
 * object as reader. Polling rests on a stamp of the file's time and size, which an unforced read
 * compares first. The Segment fixture creates the shared memory and plays the receiving side by
 * clearing the update word between writes.
 */
#include "settings/report.h"

#include "testutil.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

namespace report_test_unit {

using tavrel::test::readAll;
using tavrel::test::writeAll;

namespace
{

// The folder is a member, so each test gets a new one and can use the same file names.
class Report : public ::testing::Test
{
protected:
    // Only forms the path; the file does not exist until a test or a CReport writes it.
    QString file(const QString &name = QStringLiteral("task.rep")) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

// Three writes give two lines, as an object skips a line equal to its last. In the values the
// quote, "<" and "&" are escaped but ">" is not; a text that already holds "&amp;" is written as
// "&amp;amp;", so it reads back unchanged.
TEST_F(Report, StatusLinesAreByteExactAndRepeatsSkipped)
{
    CReport report(file());
    report.writeStatus("Calculating hash value for a.mxf", "50 %", "00:00:07", "Running");
    report.writeStatus("Calculating hash value for a.mxf", "50 %", "00:00:07", "Running");
    report.writeStatus("Error: x \"y\" <z> &amp;", "100 %", " ", "Failed");
    EXPECT_EQ(readAll(file()),
        QByteArray("<param status=\"Running\" progress=\"50 %\" report=\"Calculating hash value "
                   "for a.mxf\" remaining_time=\"00:00:07\"/>\r\n"
                   "<param status=\"Failed\" progress=\"100 %\" report=\"Error: x &quot;y&quot; &lt;z> &amp;amp;\" "
                   "remaining_time=\" \"/>\r\n"));
    // Writing never changes what the object read.
    EXPECT_EQ(report.status(), QStringLiteral("Pending"));
    EXPECT_EQ(report.progress(), QStringLiteral("0 %"));
    EXPECT_EQ(report.reportText(), QString());
    EXPECT_EQ(report.remainingTime(), QStringLiteral(" "));
}

// Both forms of the message have to be readable: the escaped one, and the one with bare quotes
// inside.
TEST_F(Report, EscapedValuesReadBackAndOldLinesStayReadable)
{
    {
        CReport writer(file());
        writer.writeStatus("Error: x \"y\" <z> &amp; \u00e9", "100 %", " ", "Failed");
    }
    CReport reader(file());
    EXPECT_EQ(reader.reportText(), QString::fromUtf8("Error: x \"y\" <z> &amp; \u00e9"));
    EXPECT_EQ(reader.status(), QStringLiteral("Failed"));

    // Older files wrote quotes inside the message unescaped.
    QFile f(file());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Ending the value at the first quote would give only "Error: ". It has to run on to the quote
    // that stands before remaining_time.
    f.write("<param status=\"Failed\" progress=\"100 %\" report=\"Error: \"a\" b\" remaining_time=\"00:00:01\"/>\r\n");
    f.close();
    CReport old(file());
    EXPECT_EQ(old.reportText(), QStringLiteral("Error: \"a\" b"));
    EXPECT_EQ(old.remainingTime(), QStringLiteral("00:00:01"));
    EXPECT_EQ(old.status(), QStringLiteral("Failed"));
}

// The check for repeats belongs to the object, not to the file, so equal lines from two objects
// are both written.
TEST_F(Report, TwoObjectsOnOneFileWriteTwoLines)
{
    CReport a(file()), b(file());
    a.writeStatus("r", "1 %", " ", "Running");
    b.writeStatus("r", "1 %", " ", "Running");
    EXPECT_EQ(readAll(file()).count("\r\n"), 2);
}

// Missing parent folders are not created. Both kinds of write give up silently, a forced read
// returns false and the frame lookup gives -1.
TEST_F(Report, UnopenableFileWritesNothing)
{
    CReport report(m_dir.filePath("no/such/folder/task.rep"));
    report.writeStatus("r", "1 %", " ", "Running");
    report.writeLog("text", 1);
    EXPECT_FALSE(QFile::exists(m_dir.filePath("no")));
    EXPECT_FALSE(report.readLastStatus(true));
    EXPECT_EQ(report.lastTransferredFrame(), -1);
}

// The constructor already reads the file, so the values are there without a further call. The
// empty lines at the end are skipped in the search for the last status.
TEST_F(Report, ReadsTheLastLineBackwards)
{
    ASSERT_TRUE(writeAll(file(),
        "<param status=\"Running\" progress=\"10 %\" report=\"a\" remaining_time=\" \"/>\r\n"
        "<param status=\"Done\" progress=\"100 %\" report=\"Finished\" remaining_time=\"00:00:00\"/>\r\n"
        "\r\n\r\n"));
    CReport report(file());
    EXPECT_EQ(report.status(), QStringLiteral("Done"));
    EXPECT_EQ(report.progress(), QStringLiteral("100 %"));
    EXPECT_EQ(report.reportText(), QStringLiteral("Finished"));
    EXPECT_EQ(report.remainingTime(), QStringLiteral("00:00:00"));
    // Unchanged file, no force: answered from the stamp.
    EXPECT_FALSE(report.readLastStatus(false));
    // Same values read again: false.
    EXPECT_FALSE(report.readLastStatus(true));
}

// With false as second argument the constructor neither reads nor takes the stamp, so the first
// unforced read sees the file as changed and fetches it.
TEST_F(Report, ConstructedWithoutReading)
{
    ASSERT_TRUE(writeAll(
        file(), "<param status=\"Done\" progress=\"100 %\" report=\"x\" remaining_time=\" \"/>\r\n"));
    CReport report(file(), false);
    EXPECT_EQ(report.status(), QStringLiteral("Pending"));
    EXPECT_TRUE(report.readLastStatus(false));
    EXPECT_EQ(report.status(), QStringLiteral("Done"));
}

// A missing file, or one of zero or one byte, holds no status yet. The read fails without taking
// the stamp, so the next poll tries again.
TEST_F(Report, TinyAndMissingFilesKeepTheStamp)
{
    CReport missing(file(QStringLiteral("missing.rep")));
    EXPECT_FALSE(missing.readLastStatus(true));
    for (const QByteArray &bytes : { QByteArray(), QByteArray("x") }) {
        ASSERT_TRUE(writeAll(file(), bytes));
        CReport report(file());
        EXPECT_FALSE(report.readLastStatus(true));
        EXPECT_TRUE(report.hasChanged(false)); // stamp never taken
        EXPECT_EQ(report.status(), QStringLiteral("Pending"));
    }
}

TEST_F(Report, HalfWrittenLineIsRetried)
{
    const QByteArray full
        = "<param status=\"Running\" progress=\"40 %\" report=\"r\" remaining_time=\"00:01:00\"/>\r\n";
    ASSERT_TRUE(writeAll(file(), full));
    CReport report(file());
    EXPECT_EQ(report.progress(), QStringLiteral("40 %"));

    QFile f(file());
    ASSERT_TRUE(f.open(QIODevice::Append));
    // The line stops inside remaining_time although it has a line end, so a line end alone does
    // not make it complete. The read fails and the 40 % from before stays.
    f.write("<param status=\"Running\" progress=\"50 %\" report=\"r\" remain\r\n");
    f.close();
    EXPECT_FALSE(report.readLastStatus(false));
    EXPECT_EQ(report.progress(), QStringLiteral("40 %"));

    // The writer finishes the line: only the size changes, and the next
    // unforced read takes it because the stamp was kept.
    ASSERT_TRUE(writeAll(file(),
        full + "<param status=\"Running\" progress=\"50 %\" report=\"r\" remaining_time=\"00:00:50\"/>\r\n"));
    EXPECT_TRUE(report.readLastStatus(false));
    EXPECT_EQ(report.progress(), QStringLiteral("50 %"));
    EXPECT_EQ(report.remainingTime(), QStringLiteral("00:00:50"));
}

// remaining_time comes after the text in the line, so reading it correctly shows that the inner
// quotes did not shift the attributes.
TEST_F(Report, QuoteInsideReportTextReadsBack)
{
    CReport writer(file());
    writer.writeStatus("say \"hi\"", "5 %", "00:00:01", "Running");
    CReport reader(file());
    EXPECT_EQ(reader.status(), QStringLiteral("Running"));
    EXPECT_EQ(reader.progress(), QStringLiteral("5 %"));
    EXPECT_EQ(reader.reportText(), QStringLiteral("say \"hi\""));
    EXPECT_EQ(reader.remainingTime(), QStringLiteral("00:00:01"));
}

// The euro sign does not exist in Latin-1, so the test would fail if the file were written in that
// encoding; the accented letters alone would not show it.
TEST_F(Report, NonAsciiTextRoundTrips)
{
    CReport writer(file());
    const QString text = QString::fromUtf8("Clip \xc3\xa9t\xc3\xa9 \xe2\x82\xac");
    writer.writeStatus(text, "1 %", " ", "Running");
    CReport reader(file());
    EXPECT_EQ(reader.reportText(), text);
}

// True takes the new stamp after comparing, false only compares. That is why the change from the
// second line is reported twice and gone only after the call with true.
TEST_F(Report, HasChangedFollowsTimeAndSize)
{
    CReport report(file(QStringLiteral("log.txt")));
    EXPECT_FALSE(report.hasChanged(true)); // missing file: invalid time, size 0
    report.writeLog("first", 1);
    EXPECT_TRUE(report.hasChanged(true));
    EXPECT_FALSE(report.hasChanged(false));
    // Both writes can fall into one step of the file time; the larger size still gives the change
    // away.
    report.writeLog("second", 1);
    EXPECT_TRUE(report.hasChanged(false));
    EXPECT_TRUE(report.hasChanged(true));
    EXPECT_FALSE(report.hasChanged(true));
}

// Level 0 is green, 2 bold, 3 orange, 4 red, and 1 or an unknown level leaves the text plain. With
// -1 the text decides, ignoring case, and "debug" wins over "warning" when both occur. Repeats are
// judged by the marked text, so "other" is skipped at level 7 the second time but written again in
// bold.
TEST_F(Report, LogLinesAreMarkedByLevel)
{
    CReport log(file(QStringLiteral("log.txt")));
    // Taken before and after the writes because the clock may move on to the next second in
    // between; a line may carry either time.
    const QDateTime before = QDateTime::currentDateTime();
    const struct {
        const char *text;
        int level;
        const char *marked;
    } cases[] = {
        { "plain", 1, "plain" },
        { "dbg", 0, "<font color=\"#00ff00\">dbg</font>" },
        { "bold", 2, "<b>bold</b>" },
        { "warn", 3, "<font color=\"#ffaa00\">warn</font>" },
        { "err", 4, "<font color=\"#ff0000\">err</font>" },
        { "a warning and a Debug line", -1, "<font color=\"#00ff00\">a warning and a Debug line</font>" },
        { "AN ERROR", -1, "<font color=\"#ff0000\">AN ERROR</font>" },
        { "some Warning", -1, "<font color=\"#ffaa00\">some Warning</font>" },
        { "nothing", -1, "nothing" },
        { "other", 7, "other" },
        { "other", 7, nullptr }, // same marked text again: skipped
        { "other", 2, "<b>other</b>" },
    };
    QList<QByteArray> expected;
    for (const auto &c : cases) {
        log.writeLog(QString::fromLatin1(c.text), c.level);
        if (c.marked)
            expected << QByteArray(c.marked);
    }
    const QDateTime after = QDateTime::currentDateTime();
    const QList<QByteArray> lines = readAll(file(QStringLiteral("log.txt"))).split('\n');
    // Each line ends in "\r\n", so splitting at "\n" leaves a "\r" on each piece and an empty
    // piece at the end.
    ASSERT_EQ(lines.size(), expected.size() + 1);
    EXPECT_TRUE(lines.last().isEmpty());
    for (int i = 0; i < expected.size(); ++i) {
        const QByteArray &line = lines[i];
        ASSERT_TRUE(line.endsWith('\r'));
        ASSERT_GE(line.size(), 21);
        // A line is 17 characters of time, 3 of separator, the text and a "\r". For "plain" that
        // makes 26, and 26 - 21 leaves the 5 characters of the text.
        EXPECT_EQ(line.mid(20, line.size() - 21), expected[i]);
        EXPECT_EQ(line.mid(17, 3), QByteArray(" - "));
        const QByteArray stamp = line.left(17);
        EXPECT_TRUE(stamp == before.toString("yy/MM/dd hh:mm:ss").toLatin1()
            || stamp == after.toString("yy/MM/dd hh:mm:ss").toLatin1())
            << stamp.constData();
    }
}

// The number after "Z4_frame" in the latest line that has one is the answer. Here 817 is found
// although the "Waiting" line follows it.
TEST_F(Report, LastTransferredFrame)
{
    CReport report(file());
    EXPECT_EQ(report.lastTransferredFrame(), -1); // no file yet
    report.writeStatus(
        QStringLiteral("Transferring Z4_frame %1 [%2/%3]").arg(816).arg(1).arg(2), "1 %", " ", "Running");
    report.writeStatus(
        QStringLiteral("Transferring Z4_frame %1 [%2/%3]").arg(817).arg(1).arg(2), "2 %", " ", "Running");
    report.writeStatus("Waiting", "2 %", " ", "Running");
    EXPECT_EQ(report.lastTransferredFrame(), 817);

    CReport other(file(QStringLiteral("other.rep")));
    other.writeStatus("nothing here", "1 %", " ", "Running");
    EXPECT_EQ(other.lastTransferredFrame(), -1);
    // The word without a number after it does not count as a frame.
    other.writeStatus("Z4_frame x", "1 %", " ", "Running");
    EXPECT_EQ(other.lastTransferredFrame(), -1);
    // The braces matter: with round brackets this line would declare a function instead of an
    // object.
    CReport empty { QString() };
    EXPECT_EQ(empty.lastTransferredFrame(), -1);
}

TEST_F(Report, RemoveFile)
{
    CReport report(file());
    report.writeStatus("r", "1 %", " ", "Running");
    ASSERT_TRUE(QFile::exists(file()));
    report.removeFile();
    EXPECT_FALSE(QFile::exists(file()));
    CReport empty { QString() };
    // An empty path has to be accepted quietly; the test only requires that the call returns.
    empty.removeFile();
}

// A status that is not known counts as running, code 1, and case matters: "cancelled" gives 1, not
// 2. "Done " with its trailing space is accepted like "Done". Progress is made of the digits in
// the text, so "1a2" gives 12, and a text without digits gives -1.
TEST(ReportSegment, CodesAndProgress)
{
    const struct {
        const char *status;
        int code;
    } codes[] = { { "Pending", 0 }, { "Done", 4 }, { "Done ", 4 }, { "Cancelled", 2 }, { "Failed", 3 },
        { "Running", 1 }, { "cancelled", 1 }, { "Idle", 1 } };
    for (const auto &c : codes)
        EXPECT_EQ(CReport::segmentStatusCode(QString::fromLatin1(c.status)), c.code) << c.status;
    EXPECT_EQ(CReport::segmentProgress(QStringLiteral("100 %")), 100);
    EXPECT_EQ(CReport::segmentProgress(QStringLiteral("100%")), 100);
    EXPECT_EQ(CReport::segmentProgress(QStringLiteral(" ")), -1);
    EXPECT_EQ(CReport::segmentProgress(QStringLiteral("1a2")), 12);
}

// A stand-in for the encoder's segment, under a name of this test's own.
class Segment : public ::testing::Test
{
protected:
    // The layout the tests rely on: status code at 0, update counter at 4, progress at 8, message
    // at 12 and remaining time from 1036 to the end. The message field therefore has 1036 - 12 =
    // 1024 bytes.
    static constexpr size_t kSize = 2048;
    void SetUp() override
    {
        // The process id keeps test runs that go on at the same time out of each other's segment.
        m_name = QStringLiteral("tavrel_test_status_%1").arg(::getpid());
        // shm_open wants a leading slash, while attachEncoderStatus is given the name without it.
        const QByteArray n = "/" + m_name.toLatin1();
        ::shm_unlink(n.constData());
        const int fd = ::shm_open(n.constData(), O_CREAT | O_EXCL | O_RDWR, 0600);
        ASSERT_GE(fd, 0);
        // A new segment has no size until this call, and the added bytes are zero. The tests count
        // on that: a counter of 0 means that nothing was written.
        ASSERT_EQ(::ftruncate(fd, kSize), 0);
        m_mem
            = static_cast<unsigned char *>(::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        ::close(fd);
        // mmap reports failure with MAP_FAILED, not null. The descriptor can already be closed, as
        // the mapping stays valid without it.
        ASSERT_NE(m_mem, MAP_FAILED);
    }
    // This also runs after a failed SetUp, so the pointer may still be null or be MAP_FAILED, and
    // neither may be unmapped.
    void TearDown() override
    {
        if (m_mem && m_mem != MAP_FAILED)
            ::munmap(m_mem, kSize);
        ::shm_unlink(("/" + m_name.toLatin1()).constData());
    }
    // Puts the bytes together lowest first, whatever the byte order of the machine. Four bytes of
    // 0xff give -1, the value for no progress.
    qint32 le32(size_t off) const
    {
        return qint32(quint32(m_mem[off]) | quint32(m_mem[off + 1]) << 8 | quint32(m_mem[off + 2]) << 16
            | quint32(m_mem[off + 3]) << 24);
    }
    // Stands for the receiver taking the update. Without it the next mirrored write waits about
    // three seconds for the counter to become 0.
    void takeUpdate() { std::memset(m_mem + 4, 0, 4); }
    QString m_name;
    unsigned char *m_mem = nullptr;
    QTemporaryDir m_dir;
};

// The counter value is kept by the report itself: after the word was cleared, the next status
// writes 2 and not 1.
TEST_F(Segment, MirrorsEveryStatusWithTheCounterLast)
{
    CReport report(m_dir.filePath("t.rep"));
    report.attachEncoderStatus(m_name);
    ASSERT_TRUE(report.hasEncoderStatus());

    report.writeStatus("Encoding", "42 %", "00:01:02", "Running");
    EXPECT_EQ(le32(0), 1);
    EXPECT_EQ(le32(4), 1);
    EXPECT_EQ(le32(8), 42);
    EXPECT_STREQ(reinterpret_cast<char *>(m_mem + 12), "Encoding");
    EXPECT_STREQ(reinterpret_cast<char *>(m_mem + 1036), "00:01:02");

    // The same line again is not written to the file but still mirrored.
    takeUpdate();
    report.writeStatus("Encoding", "42 %", "00:01:02", "Running");
    EXPECT_EQ(le32(4), 2);
    EXPECT_EQ(readAll(m_dir.filePath("t.rep")).count("\r\n"), 1);

    // Debug texts go to the file only.
    takeUpdate();
    report.writeStatus("Debug: detail", "43 %", " ", "Running");
    EXPECT_EQ(le32(4), 0);
    // The 43 % of the debug line must not show here; the segment keeps the last mirrored value.
    EXPECT_EQ(le32(8), 42);
    EXPECT_EQ(readAll(m_dir.filePath("t.rep")).count("\r\n"), 2);

    report.writeStatus("All done", " ", " ", "Done ");
    EXPECT_EQ(le32(0), 4);
    EXPECT_EQ(le32(8), -1);
    // 3 and not 4, because the debug line did not use up a number.
    EXPECT_EQ(le32(4), 3);
}

// Texts longer than their field are cut and still end in a zero byte, so they cannot run into the
// next field.
TEST_F(Segment, LongTextsAreCutInsideTheirFields)
{
    CReport report { QString() }; // no file, segment only
    report.attachEncoderStatus(m_name);
    ASSERT_TRUE(report.hasEncoderStatus());
    const QString longText(1500, QLatin1Char('r'));
    report.writeStatus(longText, "7 %", "12:34:56", "Running");
    // 1500 characters go into 1024 bytes: 1023 are kept and the last byte is the zero. The time
    // behind them must be intact.
    EXPECT_EQ(std::strlen(reinterpret_cast<char *>(m_mem + 12)), 1023u);
    EXPECT_EQ(m_mem[12 + 1023], 0);
    EXPECT_STREQ(reinterpret_cast<char *>(m_mem + 1036), "12:34:56");
    EXPECT_EQ(le32(8), 7);

    takeUpdate();
    const QString longTime(5000, QLatin1Char('t'));
    report.writeStatus("r", "7 %", longTime, "Running");
    // The time field runs to the end of the segment: 2048 - 1036 - 1 leaves 1011 characters.
    EXPECT_EQ(std::strlen(reinterpret_cast<char *>(m_mem + 1036)), kSize - 1036 - 1);
}

// The first write finds the counter at 0 and does not wait. It is then left untaken on purpose, so
// the second write waits for its time limit and overwrites it.
TEST_F(Segment, UntakenUpdateIsOverwrittenAfterThreeSeconds)
{
    CReport report { QString() };
    report.attachEncoderStatus(m_name);
    report.writeStatus("one", "1 %", " ", "Running");
    QElapsedTimer timer;
    timer.start();
    report.writeStatus("two", "2 %", " ", "Running");
    // Slightly less than the three seconds, to allow for timer differences.
    EXPECT_GE(timer.elapsed(), 2900);
    EXPECT_STREQ(reinterpret_cast<char *>(m_mem + 12), "two");
    EXPECT_EQ(le32(4), 2);
}

// A path that cannot be opened also stops the mirroring, unlike an empty path, with which the
// report writes to the segment only.
TEST_F(Segment, UnopenableFileSkipsTheSegmentToo)
{
    CReport report(m_dir.filePath("no/such/t.rep"));
    report.attachEncoderStatus(m_name);
    report.writeStatus("x", "9 %", " ", "Running");
    EXPECT_EQ(le32(4), 0);
    EXPECT_EQ(le32(8), 0);
}

// With neither a file nor a segment, writing a status must still return normally.
TEST(ReportSegmentMissing, AttachFailsQuietly)
{
    CReport report { QString() };
    report.attachEncoderStatus(QStringLiteral("tavrel_no_such_segment_%1").arg(::getpid()));
    EXPECT_FALSE(report.hasEncoderStatus());
    report.writeStatus("x", "1 %", " ", "Running");
}

} // namespace

} // namespace report_test_unit
