// Re-wrap imports through the conversion engine's whole import run (source
// opened and demuxed, pictures re-wrapped, sound decoded and written as
// 24-bit PCM, GOP index, clip description, package files and digests),
// against `ffmpeg -i in -c:v copy -c:a pcm_s24le -ar 48000 -f mxf out.mxf`
// on the same file, in paired rounds (alternating order), warm page cache.
// Two transport streams with stereo MP2 sound are made at start by FFmpeg:
// 1080p24 H.264 (4:2:0) imported into "DCP/PLX" with "H264 FOR DCINEMA",
// and 1080p25 MPEG-2 4:2:0 imported into "Vestaline" with "MPEG2 FOR
// VESTALINE". Each output is synced and removed
// outside the timing. The ratio is our throughput / ffmpeg's (higher is
// better; target at least 0.8 for each source, exits 2 below it).
// Usage: bench_convert_import [rounds=3] [folder on disk=/var/tmp] [seconds=120]

#include "convert/mediaconvert.h"

#include "settings/profile.h"
#include "settings/report.h"
#include "settings/settings.h"
#include "sources/jobmodel.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"

#include "paired.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

std::string shellQuoted(const std::string &path)
{
    return "'" + path + "'";
}

// Bytes below `folder`, every file synced and removed, the folder too.
long long syncAndRemoveTree(const QString &folder)
{
    long long bytes = 0;
    QDir dir(folder);
    for (const QFileInfo &f : dir.entryInfoList(QDir::Files | QDir::Hidden)) {
        bytes += f.size();
        const int fd = ::open(QFile::encodeName(f.filePath()).constData(), O_RDONLY);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }
    dir.removeRecursively();
    return bytes;
}

struct Source {
    const char *label;
    const char *dbType;
    const char *family;
    std::string path;
    std::string make; // ffmpeg arguments before the output
    QString taskFile;
};

// The job as the import window makes it: the source analysed under the
// factory profile of the family, then written as a task file.
bool writeTask(Source &source, const QString &dir, const QString &db)
{
    QString deviceType = QLatin1String(source.dbType);
    QString family = QLatin1String(source.family);
    CProfile profile(deviceType, family);
    CMySource job(QString::fromStdString(source.path), &profile, 0, QLatin1String(source.dbType), nullptr,
        QStringLiteral("Import"), QStringLiteral("-add"));
    if (!job.analyse(QString(), true, 0)) {
        std::fprintf(stderr, "%s: %s\n", source.label, qPrintable(job.errorText));
        return false;
    }
    job.title = QStringLiteral("Bench");
    job.destination.m_entry.m_uuid = QStringLiteral("0b3c1d52-6a0e-4f7c-9a55-3f1f2e4d5c6b");
    job.destination.m_category = QStringLiteral("feature");
    const QString tasks = dir + QStringLiteral("/_Tasks");
    QDir().mkpath(tasks);
    if (!job.writeTaskFile(tasks, source.taskFile, QString(), QString(), QStringLiteral("Normal"), db, false, false,
            true)) {
        std::fprintf(stderr, "%s: %s\n", source.label, qPrintable(job.errorText));
        return false;
    }
    return true;
}

// One import of `source` into `work`; seconds, or -1 with the reason printed.
double importOnce(const Source &source, const QString &work, int &frames)
{
    CFullTask full;
    auto *step = new CTask;
    full.tasks.append(step);
    if (!step->readTaskFile(source.taskFile)) {
        std::fprintf(stderr, "%s: task file: %s\n", source.label, qPrintable(step->errorText));
        return -1.0;
    }
    full.identifier = step->identifier;
    full.uuid = step->job.destination.m_entry.m_uuid;
    full.title = step->job.title;
    full.encoding = step->profileCodec();
    full.report = new CReport(work + QStringLiteral(".rep"), false);
    full.log = new CReport(work + QStringLiteral(".txt"), false);

    QDir().mkpath(work);
    CMediaConvert engine(&full, work, work, nullptr, nullptr, false, false, -1);
    engine.m_taskId = full.identifier;
    const double t0 = benchutil::now();
    const bool ok = engine.startImport();
    const double t = benchutil::now() - t0;
    frames = engine.m_videoFrames;
    if (!ok || !engine.m_warnings.isEmpty()) {
        std::fprintf(stderr, "%s: import %s: %s %s\n", source.label, ok ? "warned" : "failed",
            qPrintable(engine.m_errorText), qPrintable(engine.m_warnings.join(QLatin1Char('|'))));
        QFile log(full.log->path());
        if (log.open(QIODevice::ReadOnly))
            std::fprintf(stderr, "%s\n", log.readAll().right(2000).constData());
    }
    QFile::remove(full.report->path());
    QFile::remove(full.log->path());
    return ok ? t : -1.0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    const std::string base = argc > 2 ? argv[2] : "/var/tmp";
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 120;
    std::string tmpl = base + "/bench_convert_import_XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
        std::fprintf(stderr, "cannot make a folder in %s\n", base.c_str());
        return 1;
    }
    const std::string dir = tmpl;
    const QString qdir = QString::fromStdString(dir);
    // The settings and work root of this run live in the bench folder.
    const QString home = qdir + QStringLiteral("/home");
    QDir().mkpath(home);
    qputenv("USERPROFILE", QFile::encodeName(home));
    QStandardPaths::setTestModeEnabled(true);
    globalSettings().load(false, true);
    QDir().mkpath(globalSettings().transferReportsFolder());
    const QString db = qdir + QStringLiteral("/DB");
    QDir().mkpath(db);
    CTask::setKnownDatabaseFolders({ db });
    const std::string len = std::to_string(seconds);
    Source sources[] = {
        { "H.264 .ts into DCP/PLX", "DCP/PLX", "H264 FOR DCINEMA", dir + "/in_h264.ts",
            "-f lavfi -i testsrc2=size=1920x1080:rate=24 -f lavfi -i sine=frequency=440:sample_rate=48000 -t " + len
                + " -ac 2 -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 24 -bf 0 -b:v 20M -c:a mp2 -b:a 256k "
                  "-f mpegts",
            QString() },
        { "MPEG-2 4:2:0 .ts into Vestaline", "Vestaline", "MPEG2 FOR VESTALINE", dir + "/in_mpeg2.ts",
            "-f lavfi -i testsrc2=size=1920x1080:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t " + len
                + " -ac 2 -c:v mpeg2video -g 12 -bf 2 -b:v 25M -maxrate 25M -bufsize 9M -pix_fmt yuv420p -c:a mp2 "
                  "-b:a 256k -f mpegts",
            QString() },
    };
    for (Source &s : sources) {
        const std::string make = "ffmpeg -nostdin -v error -y " + s.make + " " + shellQuoted(s.path);
        if (std::system(make.c_str()) != 0) {
            std::fprintf(stderr, "ffmpeg could not make %s\n", s.path.c_str());
            return 1;
        }
        if (!writeTask(s, qdir, db))
            return 1;
    }

    int status = 0;
    for (const Source &s : sources) {
        const QString work = QString::fromStdString(dir) + QStringLiteral("/work");
        const std::string peer = dir + "/peer.mxf";
        int frames = 0;
        long long oursBytes = 0, peerBytes = 0;
        auto runOurs = [&]() {
            const double t = importOnce(s, work, frames);
            oursBytes = syncAndRemoveTree(work);
            return t;
        };
        auto runPeer = [&]() {
            const std::string c = "ffmpeg -nostdin -v quiet -y -i " + shellQuoted(s.path)
                + " -c:v copy -c:a pcm_s24le -ar 48000 -f mxf " + shellQuoted(peer);
            const double t0 = benchutil::now();
            const int rc = std::system(c.c_str());
            const double t = benchutil::now() - t0;
            const int fd = ::open(peer.c_str(), O_RDONLY);
            if (fd >= 0) {
                ::fsync(fd);
                ::close(fd);
            }
            struct stat st;
            peerBytes = ::stat(peer.c_str(), &st) == 0 ? (long long)st.st_size : 0;
            ::unlink(peer.c_str());
            return rc == 0 ? t : -1.0;
        };
        // Once through ffmpeg, so that both sides find the source warm.
        runPeer();

        benchutil::Paired paired;
        double bestOurs = 1e9, bestPeer = 1e9;
        for (int r = 0; r < rounds; ++r) {
            double a, b;
            if (r % 2 == 0) {
                a = runOurs();
                b = runPeer();
            } else {
                b = runPeer();
                a = runOurs();
            }
            if (a <= 0 || b <= 0) {
                std::fprintf(stderr, "%s: a side failed\n", s.label);
                status = 1;
                break;
            }
            bestOurs = std::min(bestOurs, a);
            bestPeer = std::min(bestPeer, b);
            // Throughput ratio: the same source, so the inverse ratio of times.
            paired.add(b / a);
            std::printf("%s, round %d: ours %.3f s, ffmpeg %.3f s, ratio %.3f\n", s.label, r + 1, a, b, b / a);
        }
        if (paired.ratios.empty())
            continue;
        struct stat st;
        const double mib = ::stat(s.path.c_str(), &st) == 0 ? double(st.st_size) / (1024.0 * 1024.0) : 0;
        const std::string workText = std::string(s.label) + ", " + std::to_string(seconds) + " s, "
            + std::to_string(frames) + " frames, " + std::to_string(int(mib)) + " MiB, written in " + base;
        benchutil::report("re-wrap import (engine import run) / ffmpeg copy into MXF with 24-bit PCM",
            "ffmpeg -i in -c:v copy -c:a pcm_s24le -ar 48000 -f mxf out.mxf", workText,
            "throughput ratio (higher is better)", paired, "warm");
        std::printf("   best: ours %.1f MiB/s, ffmpeg %.1f MiB/s; output: ours %lld bytes, ffmpeg %lld bytes\n",
            mib / bestOurs, mib / bestPeer, oursBytes, peerBytes);
        if (paired.median() < 0.8) {
            std::printf("   below the target of 0.8\n");
            if (status == 0)
                status = 2;
        }
    }
    QDir(qdir).removeRecursively();
    return status;
}
