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
