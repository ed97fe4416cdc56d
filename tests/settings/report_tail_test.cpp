// Reading a report's last line a chunk at a time from the end: lines longer
// than a chunk, and line ends at the chunk border, give the same line as a
// byte-by-byte scan would.

#include "settings/report.h"

#include "testutil.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace report_tail_test_unit {

using tavrel::test::writeAll;

TEST(ReportTail, LinesAcrossChunkBorders)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("long.rep"));
    const QByteArray first = "<param status=\"Running\" progress=\"1 %\" report=\"a\" remaining_time=\" \"/>\r\n";
    // Message lengths that put the last line's start below, at and above
    // one and two chunks from the end.
    for (int length : { 10, 4000, 4017, 4018, 4019, 4096, 9000 }) {
        const QByteArray message(length, 'm');
        const QByteArray last = "<param status=\"Done\" progress=\"100 %\" report=\"" + message
            + "\" remaining_time=\"00:00:01\"/>";
        for (const QByteArray &tail : { QByteArray("\r\n"), QByteArray("\r\n\r\n\r\n") }) {
            ASSERT_TRUE(writeAll(path, first + last + tail));
            CReport report(path);
            EXPECT_EQ(report.status(), QStringLiteral("Done")) << length;
            EXPECT_EQ(report.reportText().size(), length) << length;
            EXPECT_EQ(report.remainingTime(), QStringLiteral("00:00:01")) << length;
        }
        // The only line of the file, ending at its start.
        ASSERT_TRUE(writeAll(path, last + "\r\n"));
        EXPECT_EQ(CReport(path).reportText().size(), length) << length;
    }
}

} // namespace report_tail_test_unit

namespace report_tail_test_unit {

// A report line is short: the last line is read from a bounded tail of the
// file, and a longer one is an unreadable report, as a file that does not
// open is: no value changes and the stamp is taken, so the next poll only
// reads again once the file changes.
TEST(ReportTail, LongerLastLineIsAnUnreadableReport)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("long.rep"));
    const QByteArray head = "<param status=\"Done\" progress=\"100 %\" report=\"";
    const QByteArray tail = "\" remaining_time=\" \"/>";
    const QByteArray earlier = "<param status=\"Running\" progress=\"5 %\" report=\"a\" remaining_time=\" \"/>\r\n";
    const auto lineOf = [&](qsizetype length) {
        return head + QByteArray(length - head.size() - tail.size(), 'm') + tail;
    };
    struct Case {
        const char *name;
        qsizetype length;
        bool read;
    } cases[] = {
        { "at the cap", kMaxReportLineBytes, true },
        { "one byte over", kMaxReportLineBytes + 1, false },
        { "far over", 4 * kMaxReportLineBytes, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeAll(path, earlier + lineOf(c.length) + "\r\n"));
        CReport report(path, false);
        EXPECT_EQ(report.readLastStatus(true), c.read);
        // Never the line before: that is not the task's state.
        EXPECT_EQ(report.status(), c.read ? QStringLiteral("Done") : QStringLiteral("Pending"));
        EXPECT_EQ(report.progress(), c.read ? QStringLiteral("100 %") : QStringLiteral("0 %"));
        EXPECT_FALSE(report.readLastStatus(false)) << "the stamp was taken";
        // A short line after it is read again.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("<param status=\"Failed\" progress=\"7 %\" report=\"Error: x\" remaining_time=\" \"/>\r\n");
        f.close();
        EXPECT_TRUE(report.readLastStatus(false));
        EXPECT_EQ(report.status(), QStringLiteral("Failed"));
        EXPECT_EQ(report.reportText(), QStringLiteral("Error: x"));
    }

    // Trailing line ends beyond a few are no status line either.
    ASSERT_TRUE(writeAll(path, earlier + QByteArray(4 * kMaxReportLineBytes, '\n')));
    EXPECT_EQ(CReport(path).status(), QStringLiteral("Pending"));
}

// A line of 64 MiB beside a task (a sparse file, so the test writes little):
// reading it costs only the bounded tail, for the task list and for the
// resume of a transfer, which looks for its last frame line by line.
TEST(ReportTail, HugeLineIsNeverReadWhole)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("huge.rep"));
    const QByteArray frameLine = "<param status=\"Running\" progress=\"5 %\" report=\"Transferring Z4_frame 817 [818/900]\" "
                                 "remaining_time=\" \"/>\r\n";
    const QByteArray head = "<param status=\"Done\" progress=\"100 %\" report=\"Transferring Z4_frame 99 ";
    const QByteArray tail = "\" remaining_time=\" \"/>\r\n";
    const qint64 huge = qint64(64) << 20;
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(frameLine + head);
        ASSERT_TRUE(f.resize(f.size() + huge)); // zero bytes, not written
        ASSERT_TRUE(f.seek(f.size()));
        f.write(tail);
    }
    CReport report(path);
    EXPECT_EQ(report.status(), QStringLiteral("Pending"));
    EXPECT_EQ(report.reportText(), QString());
    // The frame line before it still counts; the huge line is no frame line.
    EXPECT_EQ(report.lastTransferredFrame(), 817);
}

} // namespace report_tail_test_unit
