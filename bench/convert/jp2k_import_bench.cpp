// A whole JPEG 2000 import through the real TavrelSchedule, against the same
// work scripted by hand with the open tools, in paired rounds.
//
// Ours: TavrelSchedule, offscreen in a private work root, imports a generated
// source into "Default JP2K 250Mbps"; timed from the task's report appearing
// to its "Done" line. A source of a kind drop-in folders take is dropped into
// one; another (.mp4) gets the task file the import window writes. Its peak
// memory is VmHWM read before it is stopped.
// The hand pipeline, timed whole: ffmpeg decoding the pictures to 12-bit RGB
// planes (raw files in /dev/shm: both coders take a 16-bit picture file as 16
// bits and leave the cinema profile, coding four bit-planes more) and the
// sound to 24-bit PCM, then the faster of the two
// open coders (both timed every round), then the codestreams and sound
// wrapped into MXF: `asdcp-wrap` when it is on PATH, else ffmpeg's MXF
// muxer. Its peak memory is that of its largest process. 2K:
// `grk_compress -w 24` (its own threads, one process) and `opj_compress
// -cinema2K 24` (one process per core); 4K: `grk_compress -H 1 -cinema4k 24`
// and `opj_compress -cinema4K`, both one process per core.
//
// Sources: 1920x1080 24p MPEG-2 transport streams with stereo MP2, grainy
// (testsrc2 with temporal noise, 40 Mb/s) and clean (testsrc2); a 4096x2160
// 24p ProRes 422 HQ .mov with 5.1 PCM and a 3840x2160 24p H.264 .mp4 with
// stereo AAC (both testsrc2). Ratio per round: hand time / our time (above 1
// means ours is faster); exits 1 when a source's median is under 1.1.
// After the rounds of the 4K ProRes source, one more import of it by ours
// under an address-space limit (RLIMIT_AS) must end "Done": the coders the
// program starts are bounded by the memory it may take, so a machine with
// fewer gigabytes than processors finishes, more slowly; its time and peak
// memory (VmHWM, VmPeak) are printed. Exits 1 when it fails.
// Usage: bench_convert_jp2k_import [rounds=3] [seconds=10] [folder on disk=/var/tmp] [4K seconds=3]
//   [4K address-space limit in GiB=6]
// (0 seconds leaves the 2K sources out, 0 4K seconds the 4K ones, 0 GiB the
// limited import.)

#include "executor.h"
#include "paired.h"

#include "settings/profile.h"
#include "settings/profilemanager.h"
#include "settings/settings.h"
#include "sources/jobmodel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSettings>
#include <QThread>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

std::string quoted(const std::string &s)
{
    return "'" + s + "'";
}

std::string loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return "?";
    return f.readAll().simplified().split(' ').mid(0, 3).join(' ').toStdString();
}

int coresAvailable()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return ::sched_getaffinity(0, sizeof set, &set) == 0 ? std::max(1, CPU_COUNT(&set)) : 1;
}

// Every file below `folder` synced, then the folder removed.
void syncAndRemove(const QString &folder)
{
    QDir dir(folder);
    for (const QFileInfo &f : dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (f.isDir()) {
            syncAndRemove(f.filePath());
            continue;
        }
        const int fd = ::open(QFile::encodeName(f.filePath()).constData(), O_RDONLY);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }
    dir.removeRecursively();
}

// A shell command to its end; seconds, or -1 when it failed. `peakKiB`
// grows to the largest process of the command (wait4 reports the largest
// of the shell and everything it waited for).
double timedShell(const std::string &command, long &peakKiB)
{
    const double t0 = benchutil::now();
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid)
        return -1;
    const double t = benchutil::now() - t0;
    peakKiB = std::max(peakKiB, long(usage.ru_maxrss));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "failed (%d): %s\n", status, command.c_str());
        return -1;
    }
    return t;
}

// User plus system seconds the process used so far.
double processorSeconds(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = f.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // Fields 14 and 15 of the line, counted after the name.
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(::sysconf(_SC_CLK_TCK));
}

struct Side {
    double seconds = -1;
    double cpu = 0;
    long peakKiB = 0;
    long mappedPeakKiB = 0;
};

const char kProfile[] = "Default JP2K 250Mbps";

// The task file the import window writes for `source`, into the task folder
// of the work root below `home`; run in a child process of its own, whose
// settings are that work root's. 0 when written.
int writeTaskMain(const QString &home, const QString &source)
{
    qputenv("USERPROFILE", QFile::encodeName(home));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home + QStringLiteral("/.config"));
    globalSettings().initDefaults();
    if (!globalSettings().load(false, true)) {
        std::fprintf(stderr, "the settings of %s do not load\n", qPrintable(home));
        return 1;
    }
    const QString dbType = QStringLiteral("DCP/PLX");
    CProfileManager profiles;
    profiles.load(globalSettings().profilesFolder(), dbType);
    const CProfile *profile = profiles.findProfile(QLatin1String(kProfile));
    if (!profile) {
        std::fprintf(stderr, "no profile \"%s\"\n", kProfile);
        return 1;
    }
    CMySource job(source, profile, 0, dbType, nullptr, QStringLiteral("Import"), QStringLiteral("-add"));
    if (!job.analyse(QString(), true, 0)) {
        std::fprintf(stderr, "the source was refused: %s\n", qPrintable(job.errorText));
        return 1;
    }
    job.title = QFileInfo(source).completeBaseName();
    job.destination.m_category = profile->m_mxfDefaultCategory;
    QString path;
    if (!job.writeTaskFile(globalSettings().tasksFolder(), path, QString(), QString(), QStringLiteral("Normal"),
            globalSettings().databaseFolder(), false, false, true)) {
        std::fprintf(stderr, "the task file was not written: %s\n", qPrintable(job.errorText));
        return 1;
    }
    return 0;
}

// One import by the real program in a fresh work root below `base`: the
// source dropped into a drop-in folder, or given a task file when `dropIn`
// is false.
Side importOnce(const QString &base, const QString &source, bool dropIn, quint64 addressSpaceLimit = 0)
{
    Side out;
    const QString root = base + QStringLiteral("/ours");
    benchutil::ExecutorRoot executor;
    executor.addressSpaceLimit = addressSpaceLimit;
    QProcess program;
    if (!executor.prepare(root, QLatin1String(kProfile)) || !executor.start(program))
        return out;
    const QString &dropin = executor.dropin;
    const QString &db = executor.db;
    const qint64 pid = program.processId();
    if (dropIn) {
        // Dropped whole, as a move within one volume is.
        if (::link(QFile::encodeName(source).constData(),
                QFile::encodeName(dropin + QLatin1Char('/') + QFileInfo(source).fileName()).constData())
            != 0) {
            std::fprintf(stderr, "cannot drop the source\n");
            return out;
        }
    } else {
        QProcess writer;
        writer.setProcessEnvironment(executor.env);
        writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        writer.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--task"), executor.home, source });
        if (!writer.waitForFinished(120000) || writer.exitStatus() != QProcess::NormalExit || writer.exitCode() != 0) {
            std::fprintf(stderr, "the task file for %s was not written\n", qPrintable(source));
            return out;
        }
    }
    const QDir reports(db + QStringLiteral("_Reports/Conversion"));
    QString report;
    double t0 = 0, cpu0 = 0;
    const double deadline = benchutil::now() + 1800;
    while (benchutil::now() < deadline && program.state() == QProcess::Running) {
        if (report.isEmpty()) {
            const QStringList found = reports.entryList({ QStringLiteral("*.rep") }, QDir::Files);
            if (!found.isEmpty()) {
                t0 = benchutil::now();
                cpu0 = processorSeconds(pid);
                report = reports.filePath(found.first());
            }
        }
        if (!report.isEmpty()) {
            const QString status = benchutil::lastReportStatus(report);
            if (status.startsWith(QLatin1String("Done"))) {
                out.seconds = benchutil::now() - t0;
                out.cpu = processorSeconds(pid) - cpu0;
                out.peakKiB = benchutil::statusKiB(pid, "VmHWM:");
                out.mappedPeakKiB = benchutil::statusKiB(pid, "VmPeak:");
                break;
            }
            if (status == QLatin1String("Failed") || status == QLatin1String("Cancelled")) {
                std::fprintf(stderr, "the import ended \"%s\": %s\n", qPrintable(status),
                    qPrintable(benchutil::lastReportText(report)));
                break;
            }
        }
        QThread::msleep(report.isEmpty() ? 5 : 20);
    }
    benchutil::ExecutorRoot::stop(program);
    syncAndRemove(root);
    return out;
}

struct Hand {
    double seconds = -1, decode = 0, grk = 0, opj = 0, wrap = 0;
    long peakKiB = 0;
};

std::string wrapper()
{
    return QStandardPaths::findExecutable(QStringLiteral("asdcp-wrap")).isEmpty() ? "ffmpeg MXF muxer (-f mxf)"
                                                                                    : "asdcp-wrap";
}

// Whether a coder's codestream carries the cinema profile the import writes
// (Rsiz 3 or 4, 12-bit components): a tool that leaves the profile codes
// other work, and its time says nothing.
bool cinemaCodestream(const std::string &file, bool fourK)
{
    QFile f(QString::fromStdString(file));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = f.read(4096);
    const qsizetype siz = head.indexOf(QByteArray("\xff\x51", 2));
    if (siz < 0 || head.size() < siz + 40 + 9)
        return false;
    const auto byte = [&](qsizetype i) { return uint8_t(head[siz + i]); };
    const int rsiz = byte(4) << 8 | byte(5), comps = byte(38) << 8 | byte(39);
    bool twelve = comps == 3;
    for (int c = 0; c < 3 && twelve; ++c)
        twelve = byte(40 + 3 * c) == 11;
    return rsiz == (fourK ? 4 : 3) && twelve;
}

// The hand pipeline once: pictures in a private folder of /dev/shm, the
// wrapped output in `base`; both coders timed, the faster one counted.
Hand handOnce(const std::string &base, const std::string &source, int round, int cores, bool fourK, int width,
    int height)
{
    Hand h;
    std::string shm = "/dev/shm/bench_jp2k_import_XXXXXX";
    if (!::mkdtemp(shm.data()))
        return h;
    const std::string pics = shm + "/pics", grk = shm + "/grk", opj = shm + "/opj", sound = shm + "/sound.wav";
    QDir().mkpath(QString::fromStdString(pics));
    QDir().mkpath(QString::fromStdString(grk));
    QDir().mkpath(QString::fromStdString(opj));
    auto done = [&](Hand r) {
        QDir(QString::fromStdString(shm)).removeRecursively();
        return r;
    };
    // Planes in R, G, B order, big-endian, as the coders read a raw file (the
    // output format named again: else ffmpeg writes four 16-bit planes).
    h.decode = timedShell("ffmpeg -nostdin -v error -y -i " + quoted(source)
            + " -map 0:v:0 -vf format=gbrp12be,shuffleplanes=2:0:1 -pix_fmt gbrp12be -c:v rawvideo -f image2 "
            + quoted(pics + "/%06d.raw")
            + " -map 0:a:0 -c:a pcm_s24le -ar 48000 " + quoted(sound),
        h.peakKiB);
    const std::string raw = " -F " + std::to_string(width) + "," + std::to_string(height) + ",3,12,u";
    if (h.decode < 0)
        return done(Hand {});
    if (QFileInfo(QString::fromStdString(pics + "/000001.raw")).size() != qint64(width) * height * 6) {
        std::fprintf(stderr, "ffmpeg did not write three 16-bit planes of %dx%d\n", width, height);
        return done(Hand {});
    }
    // One process per picture, as many at a time as there are cores.
    auto perCore = [&](const std::string &coder) {
        return "cd " + quoted(pics) + " && for f in *.raw; do echo \"${f%.raw}\"; done | xargs -P "
            + std::to_string(cores) + " -I{} " + coder + " >/dev/null 2>&1";
    };
    auto runGrk = [&] {
        h.grk = timedShell(fourK ? perCore("grk_compress -H 1 -cinema4k 24" + raw + " -i {}.raw -o " + quoted(grk) + "/{}.j2k")
                                 : "grk_compress -y " + quoted(pics) + " -a " + quoted(grk) + raw
                    + " -O j2k -w 24 >/dev/null 2>&1",
            h.peakKiB);
    };
    auto runOpj = [&] {
        h.opj = timedShell(perCore(std::string(fourK ? "opj_compress -cinema4K" : "opj_compress -cinema2K 24")
                               + raw + " -i {}.raw -o " + quoted(opj) + "/{}.j2c"),
            h.peakKiB);
    };
    if (round % 2 == 0) {
        runGrk();
        runOpj();
    } else {
        runOpj();
        runGrk();
    }
    if (h.grk < 0 || h.opj < 0)
        return done(Hand {});
    for (const std::string &first : { grk + "/000001.j2k", opj + "/000001.j2c" })
        if (!cinemaCodestream(first, fourK)) {
            std::fprintf(stderr, "%s does not carry the cinema profile\n", first.c_str());
            return done(Hand {});
        }
    const bool grkFaster = h.grk <= h.opj;
    const std::string codestreams = grkFaster ? grk : opj;
    const std::string pattern = codestreams + (grkFaster ? "/%06d.j2k" : "/%06d.j2c");
    const std::string out = base + "/hand";
    QDir().mkpath(QString::fromStdString(out));
    if (wrapper() == "asdcp-wrap")
        h.wrap = timedShell("asdcp-wrap " + quoted(codestreams) + " " + quoted(out + "/picture.mxf") + " && asdcp-wrap "
                + quoted(sound) + " " + quoted(out + "/sound.mxf"),
            h.peakKiB);
    else
        h.wrap = timedShell("ffmpeg -nostdin -v error -y -f image2 -c:v jpeg2000 -framerate 24 -i "
                + quoted(pattern) + " -i " + quoted(sound) + " -map 0:v -map 1:a -c copy -f mxf "
                + quoted(out + "/clip.mxf"),
            h.peakKiB);
    if (h.wrap < 0)
        return done(Hand {});
    h.seconds = h.decode + std::min(h.grk, h.opj) + h.wrap;
    syncAndRemove(QString::fromStdString(out));
    return done(h);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "--task") == 0)
        return writeTaskMain(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int seconds = argc > 2 ? std::max(0, std::atoi(argv[2])) : 10;
    const std::string disk = argc > 3 ? argv[3] : "/var/tmp";
    const int seconds4k = argc > 4 ? std::max(0, std::atoi(argv[4])) : 3;
    const int limitGiB = argc > 5 ? std::max(0, std::atoi(argv[5])) : 6;
    const int cores = coresAvailable();
    for (const char *tool : { "ffmpeg", "grk_compress", "opj_compress" })
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) {
            std::fprintf(stderr, "%s is missing\n", tool);
            return 1;
        }
    if (!QFileInfo(benchutil::schedulePath()).isExecutable()) {
        std::fprintf(stderr, "no TavrelSchedule at %s\n", qPrintable(benchutil::schedulePath()));
        return 1;
    }
    std::string tmpl = disk + "/bench_jp2k_import_XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
        std::fprintf(stderr, "cannot make a folder in %s\n", disk.c_str());
        return 1;
    }
    const std::string dir = tmpl;
    const QString qdir = QString::fromStdString(dir);
    const std::string sine = " -f lavfi -i sine=frequency=440:sample_rate=48000 ";
    const std::string mpeg2 = " -c:v mpeg2video -g 12 -bf 2 -pix_fmt yuv420p -c:a mp2 -b:a 256k -ac 2 -f mpegts";
    struct Content {
        const char *label, *file;
        std::string input, coding, description;
        int seconds;
        bool fourK, dropIn;
        int width, height;
    } contents[] = {
        { "grainy", "Grainy.ts", "testsrc2=size=1920x1080:rate=24",
            " -vf noise=alls=20:allf=t+u -b:v 40M -maxrate 40M -bufsize 16M" + mpeg2,
            "1920x1080 24p MPEG-2 .ts with stereo MP2", seconds, false, true, 1920, 1080 },
        { "clean", "Clean.ts", "testsrc2=size=1920x1080:rate=24", " -b:v 40M -maxrate 40M -bufsize 16M" + mpeg2,
            "1920x1080 24p MPEG-2 .ts with stereo MP2", seconds, false, true, 1920, 1080 },
        { "ProRes 4K", "ProRes4K.mov", "testsrc2=size=4096x2160:rate=24",
            " -c:v prores_ks -profile:v 3 -pix_fmt yuv422p10le -ac 6 -c:a pcm_s24le -f mov",
            "4096x2160 24p ProRes 422 HQ .mov with 5.1 PCM", seconds4k, true, true, 4096, 2160 },
        { "H.264 UHD", "H264UHD.mp4", "testsrc2=size=3840x2160:rate=24",
            " -c:v libx264 -preset fast -b:v 40M -maxrate 40M -bufsize 20M -pix_fmt yuv420p -c:a aac -b:a 256k -ac 2"
            " -movflags +faststart -f mp4",
            "3840x2160 24p H.264 .mp4 with stereo AAC", seconds4k, true, false, 3840, 2160 },
    };
    std::printf("TavrelSchedule %s; %d cores; wrapper: %s\n", qPrintable(benchutil::schedulePath()), cores, wrapper().c_str());
    int status = 0;
    for (const Content &c : contents) {
        if (c.seconds <= 0)
            continue;
        const std::string source = dir + "/" + c.file;
        const std::string len = std::to_string(c.seconds);
        const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i " + c.input + sine + "-t " + len + c.coding
            + " " + quoted(source);
        long ignored = 0;
        if (timedShell(make, ignored) < 0) {
            std::fprintf(stderr, "ffmpeg could not make %s\n", source.c_str());
            QDir(qdir).removeRecursively();
            return 1;
        }
        const int frames = c.seconds * 24;
        benchutil::Paired paired;
        for (int r = 0; r < rounds; ++r) {
            const std::string load = loadAverage();
            Side ours;
            Hand hand;
            benchutil::inAlternateOrder(
                r, [&] { ours = importOnce(qdir, QString::fromStdString(source), c.dropIn); },
                [&] { hand = handOnce(dir, source, r, cores, c.fourK, c.width, c.height); });
            if (ours.seconds <= 0 || hand.seconds <= 0) {
                std::fprintf(stderr, "%s, round %d: a side failed\n", c.label, r + 1);
                status = 1;
                break;
            }
            const double ratio = hand.seconds / ours.seconds;
            paired.add(ratio);
            std::printf("%s, round %d (load %s, %s first): ours %.2f s (%.2f frames/s, processor %.1f s, peak %ld MiB); "
                        "hand %.2f s (%.2f frames/s, peak %ld MiB: decode %.2f, grk_compress %.2f, opj_compress %.2f, "
                        "wrap %.2f); ratio %.3f\n",
                c.label, r + 1, load.c_str(), r % 2 == 0 ? "ours" : "hand", ours.seconds, frames / ours.seconds,
                ours.cpu, ours.peakKiB / 1024, hand.seconds, frames / hand.seconds, hand.peakKiB / 1024, hand.decode,
                hand.grk, hand.opj, hand.wrap, ratio);
            std::fflush(stdout);
        }
        if (paired.ratios.empty())
            continue;
        const std::string coders = c.fourK
            ? "faster of grk_compress -H 1 -cinema4k 24 and opj_compress -cinema4K, " + std::to_string(cores)
                + " processes at a time"
            : "faster of grk_compress -w 24 and opj_compress -cinema2K 24 x " + std::to_string(cores);
        benchutil::report("whole JPEG 2000 import (TavrelSchedule, report to \"Done\") / hand pipeline",
            ("ffmpeg to 12-bit RGB planes in /dev/shm, " + coders + ", " + wrapper()).c_str(),
            std::string(c.label) + ", " + len + " s " + c.description + ", " + std::to_string(frames)
                + " frames, into \"" + kProfile + "\"" + (c.dropIn ? " (drop-in folder)" : " (task file)"),
            "time ratio hand / ours (higher is better)", paired, "warm");
        if (paired.median() < 1.1) {
            std::printf("   below the target of 1.1\n");
            status = 1;
        }
        if (c.fourK && c.dropIn && limitGiB > 0) {
            const Side limited = importOnce(qdir, QString::fromStdString(source), c.dropIn,
                quint64(limitGiB) << 30);
            if (limited.seconds > 0)
                std::printf("%s under an address-space limit of %d GiB: \"Done\" in %.2f s (%.2f frames/s, "
                            "processor %.1f s, peak %ld MiB resident, %ld MiB mapped)\n",
                    c.label, limitGiB, limited.seconds, frames / limited.seconds, limited.cpu,
                    limited.peakKiB / 1024, limited.mappedPeakKiB / 1024);
            else {
                std::printf("%s under an address-space limit of %d GiB: did not end \"Done\"\n", c.label,
                    limitGiB);
                status = 1;
            }
            std::fflush(stdout);
        }
        QFile::remove(QString::fromStdString(source));
    }
    QDir(qdir).removeRecursively();
    return status;
}
