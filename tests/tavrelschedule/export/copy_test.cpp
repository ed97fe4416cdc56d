// The file copy of the exports: its refusals, a copy onto its own source,
// a full disk, and the progress lines of a long copy with a cancel in it.

#include "exportfixture.h"

#include "../mediafile/essencefixture.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace copy_test_unit {

using namespace exporttest;

namespace
{

class Copy : public ExportTest
{
protected:
    void SetUp() override
    {
        ExportTest::SetUp();
        task(QStringLiteral("Mov file "), {}, out + QStringLiteral("/x"));
        worker.setFullTask(fullTask.get());
    }
    int copy(const QString &from, const QString &to)
    {
        worker.totalBytes = QFileInfo(from).size();
        worker.copiedBytes = 0;
        worker.exportTimer.start();
        worker.errorText.clear();
        return worker.copyFileWithProgress(from, to);
    }
};

TEST_F(Copy, RefusalsAndEdgeFiles)
{
    const QString src = tmp.filePath(QStringLiteral("src.bin"));
    const QByteArray bytes = pattern(1300000, 1);
    ASSERT_TRUE(tavrel::test::writeAll(src, bytes));
    const QString empty = tmp.filePath(QStringLiteral("empty.bin"));
    ASSERT_TRUE(tavrel::test::writeAll(empty, QByteArray()));
    const QString link = tmp.filePath(QStringLiteral("link.bin"));
    ASSERT_EQ(::link(QFile::encodeName(src).constData(), QFile::encodeName(link).constData()), 0);
    const QString missing = tmp.filePath(QStringLiteral("missing.bin"));

    struct Case {
        const char *name;
        QString from, to;
        int result;
        QString error;
    } cases[] = {
        { "whole file", src, out + "/a.bin", 1, QString() },
        { "replaces a file", src, out + "/a.bin", 1, QString() },
        { "empty source", empty, out + "/e.bin", 1, QString() },
        { "missing source", missing, out + "/m.bin", 0, "Error: Cannot find source file " + missing + "." },
        { "onto itself", src, src, 0, "Error: Cannot copy file " + src + " onto itself." },
        { "onto a hard link", src, link, 0, "Error: Cannot copy file " + src + " onto itself." },
        { "missing folder", src, out + "/none/a.bin", 0, "Error: Cannot create file " + out + "/none/a.bin." },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int before = int(report().size());
        EXPECT_EQ(copy(c.from, c.to), c.result);
        EXPECT_EQ(worker.errorText, c.error);
        if (c.result == 1) {
            EXPECT_EQ(tavrel::test::readAll(c.to), tavrel::test::readAll(c.from));
        } else if (c.from != c.to && c.to != link) {
            EXPECT_FALSE(QFile::exists(c.to));
        }
        if (c.from == empty) {
            EXPECT_EQ(int(report().size()), before) << "no progress line for an empty file";
        }
    }
    EXPECT_EQ(tavrel::test::readAll(src), bytes);
    EXPECT_EQ(tavrel::test::readAll(link), bytes);
    EXPECT_EQ(entries(out), (QStringList { "a.bin", "e.bin" }));
    // The copy of 1.3 MB in 512 KiB blocks: 40 %, 80 %, 100 %.
    QStringList progress;
    for (const ReportLine &l : report())
        progress << l.progress;
    EXPECT_TRUE(progress.join(',').startsWith("40 %,80 %,100 %,40 %,80 %,100 %")) << progress.join(',').toStdString();
    EXPECT_EQ(report().first().report, "Exporting database  to " + fullTask->title);
}

TEST_F(Copy, FullDiskLeavesNothingBehind)
{
    const QString src = tmp.filePath(QStringLiteral("big.bin"));
    ASSERT_TRUE(tavrel::test::writeAll(src, pattern(3 * 1024 * 1024, 2)));
    const QStringList lines = essencetest::inSmallFileSystem(1024, [&](const QString &fs) {
        const int r = copy(src, fs + QStringLiteral("/big.bin"));
        return QStringList { QString::number(r), worker.errorText, essencetest::names(fs).join(' ') };
    });
    ASSERT_EQ(lines.size(), 2 + (lines.size() > 2 ? 1 : 0)) << lines.join('|').toStdString();
    EXPECT_EQ(lines[0], "0");
    EXPECT_TRUE(lines[1].startsWith("Error: Cannot create file /tmp/tavrel-smallfs-")) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].endsWith("/big.bin. Error 112. Disk full ?")) << lines[1].toStdString();
    EXPECT_EQ(lines.value(2), QString()) << "nothing left on the full disk";
}

// Reads the report from a pipe, slowly: each status line waits for the
// reader, as a slow destination would make the copy wait.
class SlowReport
{
public:
    SlowReport(const QString &path, int msPerLine)
        : m_ms(msPerLine)
    {
        ::mkfifo(QFile::encodeName(path).constData(), 0600);
        // Read and write: a writer closing the pipe between lines is no end.
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
        ::fcntl(m_fd, F_SETPIPE_SZ, 4096);
        m_thread = std::thread([this] { loop(); });
    }
    ~SlowReport()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    QStringList lines()
    {
        QMutexLocker l(&m_mutex);
        return m_lines;
    }
    std::function<void(int)> onLine;

private:
    void loop()
    {
        QByteArray pending;
        for (;;) {
            pollfd p { m_fd, POLLIN, 0 };
            if (::poll(&p, 1, 50) <= 0) {
                if (m_stop)
                    return;
                continue;
            }
            char buf[8192];
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n <= 0)
                continue;
            pending.append(buf, int(n));
            qsizetype at;
            while ((at = pending.indexOf("\r\n")) >= 0) {
                int count;
                {
                    QMutexLocker l(&m_mutex);
                    m_lines << QString::fromLocal8Bit(pending.left(at));
                    count = int(m_lines.size());
                }
                pending.remove(0, at + 2);
                if (onLine)
                    onLine(count);
                QThread::msleep(m_ms);
            }
        }
    }
    int m_ms;
    int m_fd = -1;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
    QMutex m_mutex;
    QStringList m_lines;
};

// A long copy: every line of the 64 MiB copy of a movie waits 80 ms for the
// reader. Percentages rise, the time left falls towards zero, and a cancel
// ends the copy within one block.
TEST_F(Copy, LongCopyReportsFallingTimeAndStopsOnCancel)
{
    KrvMedia m = media(QStringLiteral("Long"), 2);
    m.stream_type = 8;
    m.video_path = QStringLiteral("Long.mov");
    m.audio_path.clear();
    const QString clip = makeClip(m, {});
    {
        QFile f(clip + QStringLiteral("/Long.mov"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(64LL * 1024 * 1024));
    }
    // Long destination paths make each line fill the pipe.
    QString folder = out;
    for (int i = 0; i < 8; ++i)
        folder += QLatin1Char('/') + QString(200, QChar('a' + i));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString dest = folder + QStringLiteral("/copy.mov");

    for (bool cancel : { false, true }) {
        SCOPED_TRACE(cancel ? "cancelled" : "whole");
        task(QStringLiteral("Mov file "), { clip }, dest);
        const QString reportPath = fullTask->report->path();
        delete fullTask->report;
        QFile::remove(reportPath);
        SlowReport slow(reportPath, 80);
        fullTask->report = new CReport(reportPath, false);
        if (cancel)
            slow.onLine = [&](int n) {
                if (n == 12)
                    worker.cancelFlag = true;
            };
        runNow();
        // The reader is a few lines behind.
        for (int i = 0; i < 100 && !slow.lines().value(slow.lines().size() - 1).contains("Cancelled")
             && !slow.lines().value(slow.lines().size() - 1).contains("Done");
             ++i)
            QThread::msleep(50);
        const QStringList lines = slow.lines();
        ASSERT_FALSE(lines.isEmpty());
        QList<int> percents;
        QList<int> seconds;
        for (const QString &l : lines) {
            const auto match = QRegularExpression(
                "progress=\"(\\d+) %\" report=\"Exporting database Long to [^\"]*\" remaining_time=\"(\\d\\d):(\\d\\d):(\\d\\d)\"")
                                   .match(l);
            if (!match.hasMatch())
                continue;
            percents << match.captured(1).toInt();
            seconds << match.captured(2).toInt() * 3600 + match.captured(3).toInt() * 60 + match.captured(4).toInt();
        }
        ASSERT_GE(percents.size(), 10);
        // The first line comes at once, before any time is measured; the
        // longest estimate comes early and the last third of the lines
        // expect less (a stall of a loaded machine may lift one estimate
        // over the line before it, so single steps are not compared).
        const qsizetype peak = std::max_element(seconds.begin(), seconds.end()) - seconds.begin();
        if (!cancel) {
            EXPECT_GE(seconds[peak], 2) << "early lines expect a wait";
            EXPECT_LT(peak, percents.size() / 2);
            for (qsizetype i = percents.size() * 2 / 3; i < percents.size(); ++i)
                EXPECT_LT(seconds[i], seconds[peak]) << "line " << i;
        }
        for (qsizetype i = 1; i < percents.size(); ++i)
            EXPECT_GT(percents[i], percents[i - 1]);
        if (!cancel) {
            EXPECT_EQ(percents.last(), 100);
            EXPECT_EQ(seconds.last(), 0);
            EXPECT_TRUE(lines.last().startsWith("<param status=\"Done\" progress=\"100%\""));
            EXPECT_EQ(QFileInfo(dest).size(), 64LL * 1024 * 1024);
        } else {
            EXPECT_TRUE(lines.last().startsWith("<param status=\"Cancelled\"")) << lines.last().toStdString();
            EXPECT_LT(percents.last(), 60);
            // The pipe holds a line or two beyond the one that cancelled.
            EXPECT_LE(lines.size(), 16);
            const qint64 total = 64LL * 1024 * 1024;
            EXPECT_LE(worker.copiedBytes, (percents.last() + 1) * total / 100 + 524288) << "stops within one block";
            EXPECT_FALSE(QFile::exists(dest));
        }
        EXPECT_EQ(entries(folder), cancel ? QStringList() : QStringList { "copy.mov" });
        QFile::remove(dest);
    }
}

} // namespace

} // namespace copy_test_unit
