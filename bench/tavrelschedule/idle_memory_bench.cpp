// The resident memory of an idle TavrelSchedule: at its start, after one
// import and after many, each measured once the executor has gone back to
// waiting for work. A tray program that waits all day must give back what
// an import took; what it keeps idle is what the machine lacks meanwhile.
//
// The real program runs offscreen in a private work root, with a drop-in
// folder of "Default JP2K 250Mbps"; each import is a short 1920x1080 24p
// MPEG-2 transport stream with stereo MP2 that FFmpeg makes at start, hard
// linked into the folder under a new name. Idle means its report says
// "Done" and the resident size has kept within 1 MiB over 5 seconds
// (at most 60 seconds are waited).
//
//   bench_tavrelschedule_idle_memory [imports=30] [seconds=1] [folder on disk=/var/tmp]
//
// Prints the idle resident size (VmRSS, its anonymous part RssAnon) after
// every import, the peak (VmHWM) and the import's time from its report
// appearing to its "Done" line. Exit status 2 when the idle size after
// the last import is more than 256 MiB above the idle size at start, 1
// when a run failed.

#include "executor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace
{

using benchutil::statusKiB;

constexpr long kTargetMiB = 256;

// The resident size once it keeps within 1 MiB over 5 seconds, in KiB.
long idleKiB(qint64 pid)
{
    long last = statusKiB(pid, "VmRSS:");
    int steady = 0;
    for (int s = 0; s < 60 && steady < 5; ++s) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const long now = statusKiB(pid, "VmRSS:");
        steady = std::labs(now - last) <= 1024 ? steady + 1 : 0;
        last = now;
    }
    return last;
}

void printIdle(const char *when, qint64 pid, long rss, double seconds = 0)
{
    std::printf("%-18s idle VmRSS %6ld MiB (RssAnon %6ld MiB), VmHWM %6ld MiB", when, rss / 1024,
        statusKiB(pid, "RssAnon:") / 1024, statusKiB(pid, "VmHWM:") / 1024);
    if (seconds > 0)
        std::printf("; import %.2f s", seconds);
    std::printf("\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int imports = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    const QString disk = QString::fromLocal8Bit(argc > 3 ? argv[3] : "/var/tmp");
    if (!QFileInfo(benchutil::schedulePath()).isExecutable()) {
        std::fprintf(stderr, "no TavrelSchedule at %s\n", qPrintable(benchutil::schedulePath()));
        return 1;
    }
    QByteArray tmpl = QFile::encodeName(disk + QStringLiteral("/bench_idle_memory_XXXXXX"));
    if (!::mkdtemp(tmpl.data())) {
        std::fprintf(stderr, "cannot make a folder in %s\n", qPrintable(disk));
        return 1;
    }
    const QString root = QFile::decodeName(tmpl);
    const auto done = [&](int status) {
        QDir(root).removeRecursively();
        return status;
    };
    const QString source = root + QStringLiteral("/source.ts");
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ffmpeg.start(QStringLiteral("ffmpeg"),
        { QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
            QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("testsrc2=size=1920x1080:rate=24"), QStringLiteral("-f"), QStringLiteral("lavfi"),
            QStringLiteral("-i"), QStringLiteral("sine=frequency=440:sample_rate=48000"), QStringLiteral("-t"),
            QString::number(seconds), QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:v"),
            QStringLiteral("mpeg2video"), QStringLiteral("-b:v"), QStringLiteral("20M"), QStringLiteral("-g"),
            QStringLiteral("12"), QStringLiteral("-c:a"), QStringLiteral("mp2"), QStringLiteral("-f"),
            QStringLiteral("mpegts"), source });
    if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg could not make the source\n");
        return done(1);
    }

    benchutil::ExecutorRoot executor;
    if (!executor.prepare(root, QStringLiteral("Default JP2K 250Mbps")))
        return done(1);
    const QString reports = executor.db + QStringLiteral("_Reports/Conversion");
    const QString &dropin = executor.dropin;
    QProcess program;
    if (!executor.start(program))
        return done(1);
    const qint64 pid = program.processId();
    std::printf("TavrelSchedule %s; %d imports of %d s 1920x1080 24p MPEG-2 into \"Default JP2K 250Mbps\"\n",
        qPrintable(benchutil::schedulePath()), imports, seconds);
    // Its start: the database and task list open, the first passes made.
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const long start = idleKiB(pid);
    printIdle("at start", pid, start);

    long last = start;
    int status = 0;
    for (int n = 1; n <= imports && status == 0; ++n) {
        const QStringList before = QDir(reports).entryList({ QStringLiteral("*.rep") }, QDir::Files);
        const QString name = dropin + QStringLiteral("/clip_%1.ts").arg(n, 3, 10, QLatin1Char('0'));
        if (::link(QFile::encodeName(source).constData(), QFile::encodeName(name).constData()) != 0) {
            std::fprintf(stderr, "cannot drop the source\n");
            status = 1;
            break;
        }
        QString report;
        double took = 0;
        std::chrono::steady_clock::time_point began;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(30);
        for (;;) {
            if (std::chrono::steady_clock::now() > deadline || program.state() != QProcess::Running) {
                std::fprintf(stderr, "import %d did not end\n", n);
                status = 1;
                break;
            }
            if (report.isEmpty()) {
                for (const QString &r : QDir(reports).entryList({ QStringLiteral("*.rep") }, QDir::Files))
                    if (!before.contains(r)) {
                        report = reports + QLatin1Char('/') + r;
                        began = std::chrono::steady_clock::now();
                    }
            }
            const QString s = report.isEmpty() ? QString() : benchutil::lastReportStatus(report);
            if (s.startsWith(QLatin1String("Done"))) {
                took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
                break;
            }
            if (s == QLatin1String("Failed") || s == QLatin1String("Cancelled")) {
                std::fprintf(stderr, "import %d ended \"%s\"\n", n, qPrintable(s));
                status = 1;
                break;
            }
            QThread::msleep(200);
        }
        if (status != 0)
            break;
        last = idleKiB(pid);
        printIdle(qPrintable(QStringLiteral("after %1 import%2").arg(n).arg(n == 1 ? "" : "s")), pid, last, took);
    }
    benchutil::ExecutorRoot::stop(program);
    if (status != 0)
        return done(status);
    const long grown = (last - start) / 1024;
    std::printf("== idle resident size after %d imports / at start: %ld MiB / %ld MiB, %+ld MiB (target at most "
                "+%ld MiB)\n",
        imports, last / 1024, start / 1024, grown, kTargetMiB);
    return done(grown > kTargetMiB ? 2 : 0);
}
