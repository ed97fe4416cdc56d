// Timed command: digital-cinema frames from 16-bit X'Y'Z' planes coded by
// myjp2k frame-parallel (one driver object per core, thread count 1), beside
// opj_compress and grk_compress on the same frames written once as 12-bit raw
// files: opj_compress and grk_compress -H 1 one process per core, and
// grk_compress with its default threads one process at a time. Three sets:
// grainy 2K frames that fill their byte limit, clean 2K frames (FFmpeg's
// testsrc2 at 12 bits) that stay well below it, and grainy 4K frames. Then
// both 2K sets again from picture files: the same frames as 12-bit PPM files,
// which the tools read, and which ours reads through the picture library and
// codes as an import of a picture folder hands them over. Paired rounds in
// rotating order; per round the ratio of our frames per second to each
// peer's and to the faster peer's; min and median over the rounds; peak
// memory per frame in flight; our scaling over 1, 2, 4 and 8 threads. Exits 1
// when the median ratio to the faster peer is under 1.1 on a 2K set or under
// 1.0 on 4K.
//
//   bench_jpeg2000 [2K frames=16] [rounds=5] [4K frames=8]
#include "jpeg2000/myjp2k.h"
#include "paired.h"
#include "picture/imagelib.h"
#include "packet/packet.h"

#include <Magick++.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char **environ;

namespace {

struct Frame {
    std::vector<uint16_t> x, y, z;
};

std::vector<Frame> makeFrames(int n, int w, int h)
{
    std::vector<Frame> frames(static_cast<size_t>(n));
    for (int f = 0; f < n; ++f) {
        Frame &fr = frames[size_t(f)];
        fr.x.resize(size_t(w) * size_t(h));
        fr.y.resize(fr.x.size());
        fr.z.resize(fr.x.size());
        uint32_t seed = uint32_t(f) * 2654435761u + 1;
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                seed = seed * 1664525u + 1013904223u;
                size_t i = size_t(r) * size_t(w) + size_t(c);
                int base = ((c + f * 8) * 40 + r * 25) % 60000;
                fr.x[i] = uint16_t(base + int(seed >> 28) * 64);
                fr.y[i] = uint16_t((base + 9000) % 65000);
                fr.z[i] = uint16_t((base / 2 + r * 10) % 65000);
            }
    }
    return frames;
}

// Clean frames: FFmpeg's testsrc2 (smooth gradients, flat areas, sharp
// edges and text) as 12-bit planes in the upper bits of the 16-bit words.
std::vector<Frame> makeCleanFrames(int n, int w, int h)
{
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", QString("testsrc2=s=%1x%2:r=24").arg(w).arg(h),
                               "-frames:v", QString::number(n), "-pix_fmt", "gbrp12le", "-f", "rawvideo", "-"});
    const size_t plane = size_t(w) * size_t(h);
    QByteArray all;
    while (ffmpeg.waitForReadyRead(60000) || ffmpeg.state() == QProcess::Running)
        all += ffmpeg.readAllStandardOutput();
    ffmpeg.waitForFinished(60000);
    all += ffmpeg.readAllStandardOutput();
    if (ffmpeg.exitCode() != 0 || size_t(all.size()) < size_t(n) * plane * 6)
        return {};
    std::vector<Frame> frames(static_cast<size_t>(n));
    const auto *words = reinterpret_cast<const uint8_t *>(all.constData());
    for (int f = 0; f < n; ++f) {
        // gbrp: green, blue, red planes.
        std::vector<uint16_t> *to[3] = {&frames[size_t(f)].y, &frames[size_t(f)].z, &frames[size_t(f)].x};
        for (int k = 0; k < 3; ++k) {
            const uint8_t *p = words + (size_t(f) * 3 + size_t(k)) * plane * 2;
            to[k]->resize(plane);
            for (size_t i = 0; i < plane; ++i)
                (*to[k])[i] = uint16_t((p[2 * i] | p[2 * i + 1] << 8) << 4);
        }
    }
    return frames;
}

// A memory figure of this process in kB from /proc/self/status ("VmHWM:"
// the peak, "VmRSS:" the present), and the peak's reset (clear_refs).
long statusKb(const std::string &key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(key.size()));
    return 0;
}
long peakKb()
{
    return statusKb("VmHWM:");
}
long currentKb()
{
    return statusKb("VmRSS:");
}
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Run {
    double fps = 0;
    uint64_t bytesPerFrame = 0;
    long kbPerFrame = 0; // peak memory per frame in flight
};

// Our encoder: `threads` workers, each with its own driver object (thread
// count 1), take frames from a shared counter. With `files`, frame i is read
// from files[i] through the picture library, as an import of a picture
// folder reads it; otherwise it is made from its planes in memory.
Run runOurs(const std::vector<Frame> &frames, int w, int h, int threads, const QStringList &files = {})
{
    std::atomic<size_t> next{0};
    std::atomic<uint64_t> total{0};
    std::atomic<bool> failed{false};
    // As the import's coders have it before they start.
    myjp2k::prepareCinemaHeap();
    const long before = currentKb();
    resetPeak();
    const double start = benchutil::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            myjp2k drv(1, nullptr, nullptr);
            std::vector<uint8_t> out(kJp2kBufferSize);
            for (size_t i; (i = next++) < frames.size();) {
                CPacket p;
                QString err;
                p.m_pPicture.reset(files.isEmpty() ? image_lib_from_rgb_planes(w, h, frames[i].x.data(),
                                                         frames[i].y.data(), frames[i].z.data(), err).release()
                                                   : image_lib_read_picture(files[int(i)], err, false).release());
                p.m_pixelFormat = PF_RGB48_EXTENDED;
                uint64_t len = 0;
                int off = 0;
                if (drv.encode(w, h, 6.0f, 1302083, &p, err, out.data(), len, off, "JP2K FOR DCINEMA", 3, 32, true,
                        QString(), false) != 1) {
                    fprintf(stderr, "encode failed: %s\n", qPrintable(err));
                    failed = true;
                }
                total += len - uint64_t(off);
            }
        });
    for (auto &t : pool)
        t.join();
    const double s = benchutil::now() - start;
    Run r;
    if (failed)
        return r;
    r.fps = double(frames.size()) / s;
    r.bytesPerFrame = total / frames.size();
    r.kbPerFrame = (peakKb() - before) / std::min<long>(threads, long(frames.size()));
    return r;
}

// The tool's peak memory on one frame, through /usr/bin/time: a child of
// this large process would report our own peak as well.
long toolPeakKb(const std::string &tool, const std::vector<std::string> &args, const QString &tmp)
{
    const std::string report = (tmp + "/peak.txt").toStdString();
    std::vector<std::string> all = {"/usr/bin/time", "-f", "%M", "-o", report, tool};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int status = 0;
    const bool ok = posix_spawn(&pid, all[0].c_str(), &fa, nullptr, argv.data(), environ) == 0 &&
                    waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    posix_spawn_file_actions_destroy(&fa);
    long kb = 0;
    std::ifstream in(report);
    if (!ok || !(in >> kb))
        return 0;
    return kb;
}

std::vector<std::string> toolArgs(const std::string &tool, const std::vector<std::string> &extra, const QString &in,
    const QString &out, int w, int h, bool fourK)
{
    // grk_compress spells the 4K switch in lower case. A picture file says
    // its own size and precision.
    const std::string profile = !fourK ? "-cinema2K" : tool == "grk_compress" ? "-cinema4k" : "-cinema4K";
    std::vector<std::string> args = {"-i", in.toStdString(), "-o", out.toStdString(), profile, "24"};
    if (!in.endsWith(".ppm"))
        args.insert(args.begin() + 4, {"-F", std::to_string(w) + "," + std::to_string(h) + ",3,12,u"});
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// The tool over the raw files, `parallel` processes at a time.
Run runTool(const std::string &tool, const std::vector<std::string> &extra, const QStringList &inputs,
    const QString &outDir, int w, int h, bool fourK, int parallel)
{
    Run run;
    const double start = benchutil::now();
    int running = 0, index = 0;
    bool ok = true;
    auto reap = [&] {
        int status = 0;
        if (wait(&status) > 0) {
            --running;
            ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
    };
    for (const QString &in : inputs) {
        while (running >= parallel)
            reap();
        std::vector<std::string> args = toolArgs(tool, extra, in, outDir + "/" + QString::number(index++) + ".j2k", w, h, fourK);
        args.insert(args.begin(), tool);
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid;
        if (posix_spawnp(&pid, tool.c_str(), &fa, nullptr, argv.data(), environ) == 0)
            ++running;
        else
            ok = false;
        posix_spawn_file_actions_destroy(&fa);
    }
    while (running > 0)
        reap();
    const double s = benchutil::now() - start;
    if (!ok)
        return run;
    run.fps = double(inputs.size()) / s;
    uint64_t total = 0;
    for (int i = 0; i < index; ++i)
        total += uint64_t(QFile(outDir + "/" + QString::number(i) + ".j2k").size());
    run.bytesPerFrame = total / uint64_t(std::max(1, index));
    return run;
}

QStringList writeRaw(const std::vector<Frame> &frames, const QString &dir, const QString &prefix)
{
    // 12-bit big-endian planar samples: the codes our reader takes from the
    // 16-bit planes.
    QStringList inputs;
    for (size_t f = 0; f < frames.size(); ++f) {
        QString path = dir + "/" + prefix + QString::number(f) + ".raw";
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        std::vector<uint8_t> buf(frames[f].x.size() * 2 * 3);
        size_t k = 0;
        for (const auto *plane : {&frames[f].x, &frames[f].y, &frames[f].z})
            for (uint16_t v : *plane) {
                uint16_t c = uint16_t(v >> 4);
                buf[k++] = uint8_t(c >> 8);
                buf[k++] = uint8_t(c);
            }
        if (file.write(reinterpret_cast<const char *>(buf.data()), qint64(buf.size())) != qint64(buf.size()))
            return {};
        inputs << path;
    }
    return inputs;
}

QStringList writePpm(const std::vector<Frame> &frames, int w, int h, const QString &dir, const QString &prefix)
{
    // P6 with a largest value of 4095: 12-bit codes in 16-bit big-endian
    // words, red green blue per pixel.
    QStringList inputs;
    for (size_t f = 0; f < frames.size(); ++f) {
        QString path = dir + "/" + prefix + QString::number(f) + ".ppm";
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        QByteArray bytes = QStringLiteral("P6\n%1 %2\n4095\n").arg(w).arg(h).toLatin1();
        const qsizetype header = bytes.size();
        bytes.resize(header + qsizetype(frames[f].x.size()) * 6);
        char *o = bytes.data() + header;
        for (size_t i = 0; i < frames[f].x.size(); ++i)
            for (const auto *plane : {&frames[f].x, &frames[f].y, &frames[f].z}) {
                const uint16_t c = uint16_t((*plane)[i] >> 4);
                *o++ = char(c >> 8);
                *o++ = char(c);
            }
        if (file.write(bytes) != bytes.size())
            return {};
        inputs << path;
    }
    return inputs;
}

std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// Paired rounds on one picture size; true when the median ratio to the
// faster peer reaches `target`.
bool compare(const char *label, const std::vector<Frame> &frames, int w, int h, bool fourK, int rounds, int cores,
    const QString &tmp, double target, bool files = false)
{
    const QStringList inputs = files ? writePpm(frames, w, h, tmp, label) : writeRaw(frames, tmp, label);
    if (inputs.isEmpty()) {
        printf("%s: cannot write the raw frames\n", label);
        return false;
    }
    struct Side {
        std::string name;
        std::string tool; // empty: ours
        std::vector<std::string> extra;
        int parallel;
        benchutil::Paired paired; // ours / this side
        Run last;
    };
    const std::string perCore = std::to_string(cores) + " processes";
    std::vector<Side> sides = {{"myjp2k, " + std::to_string(cores) + " threads", "", {}, cores, {}, {}},
        {"opj_compress, " + perCore, "opj_compress", {}, cores, {}, {}},
        {"grk_compress -H 1, " + perCore, "grk_compress", {"-H", "1"}, cores, {}, {}},
        {"grk_compress, default threads, 1 process", "grk_compress", {}, 1, {}, {}}};
    for (size_t s = 1; s < sides.size(); ++s)
        if (QStandardPaths::findExecutable(QString::fromStdString(sides[s].tool)).isEmpty()) {
            printf("%s is not installed: no comparison\n", sides[s].tool.c_str());
            return false;
        }
    for (size_t s = 1; s < sides.size(); ++s)
        sides[s].last.kbPerFrame = toolPeakKb(
            sides[s].tool, toolArgs(sides[s].tool, sides[s].extra, inputs[0], tmp + "/peak.j2k", w, h, fourK), tmp);
    benchutil::Paired faster;
    printf("\n%s: %zu frames %dx%d, %d cores, rounds in rotating order\n", label, frames.size(), w, h, cores);
    for (int round = 0; round < rounds; ++round) {
        std::vector<double> fps(sides.size(), 0);
        for (size_t k = 0; k < sides.size(); ++k) {
            const size_t s = (k + size_t(round)) % sides.size();
            Side &side = sides[s];
            Run r;
            if (side.tool.empty()) {
                r = runOurs(frames, w, h, cores, files ? inputs : QStringList());
            } else {
                const QString out = tmp + "/" + label + "_" + QString::number(s);
                QDir().mkpath(out);
                r = runTool(side.tool, side.extra, inputs, out, w, h, fourK, side.parallel);
            }
            if (r.fps <= 0) {
                printf("%s failed\n", side.name.c_str());
                return false;
            }
            if (!side.tool.empty())
                r.kbPerFrame = side.last.kbPerFrame;
            side.last = r;
            fps[s] = r.fps;
        }
        double best = 0;
        printf("round %d (load %s):", round + 1, loadAverage().c_str());
        for (size_t s = 0; s < sides.size(); ++s) {
            printf("  %s %.2f f/s", s == 0 ? "ours" : sides[s].tool.c_str(), fps[s]);
            if (s > 0) {
                sides[s].paired.add(fps[0] / fps[s]);
                best = std::max(best, fps[s]);
            }
        }
        faster.add(fps[0] / best);
        printf("\n   ratios: opj %.3f, grk -H 1 %.3f, grk threads %.3f, faster peer %.3f\n", fps[0] / fps[1],
            fps[0] / fps[2], fps[0] / fps[3], fps[0] / best);
    }
    {
        // Whether the set fills its limit, as opj_compress codes it.
        qint64 largest = 0;
        for (int i = 0; i < inputs.size(); ++i)
            largest = std::max(largest, QFile(tmp + "/" + label + "_1/" + QString::number(i) + ".j2k").size());
        printf("   largest opj_compress frame: %lld bytes, %.1f %% of the limit\n", (long long)largest,
            100.0 * double(largest) / 1302083);
    }
    for (const Side &s : sides)
        printf("   %-44s %7.2f frames/s (last round)  %8llu bytes per frame  peak %ld MiB per frame in flight\n",
            s.name.c_str(), s.last.fps, (unsigned long long)s.last.bytesPerFrame, s.last.kbPerFrame / 1024);
    const std::string work = std::to_string(frames.size()) + " digital-cinema " + label + " frames (" +
                             std::to_string(w) + "x" + std::to_string(h) + ", 12-bit, 1302083-byte limit" +
                             (files ? ", from 12-bit PPM files)" : ")");
    for (size_t s = 1; s < sides.size(); ++s)
        benchutil::report(("myjp2k / " + sides[s].name).c_str(), sides[s].name.c_str(), work,
            "frames per second, ours / peer,", sides[s].paired, files ? "warm (picture files read by all)" : "warm (raw files read by the tools)");
    benchutil::report("myjp2k / the faster peer of the round", "opj_compress, grk_compress", work,
        "frames per second, ours / faster peer,", faster, files ? "warm (picture files read by all)" : "warm (raw files read by the tools)");
    printf("   target: median at least %.2f -> %s\n", target, faster.median() >= target ? "met" : "MISSED");
    return faster.median() >= target;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    image_lib_initialize(argv[0]);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const int n2k = argc > 1 ? atoi(argv[1]) : 16;
    const int rounds = std::max(1, argc > 2 ? atoi(argv[2]) : 5);
    const int n4k = argc > 3 ? atoi(argv[3]) : 8;
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    printf("load at start: %s\n", loadAverage().c_str());
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    bool ok = true;
    std::vector<Frame> grainy2k, clean2k;
    {
        auto frames = makeFrames(n2k, 2048, 1080);
        // Scaling of our encoder alone.
        printf("\nscaling, 2K (load %s):\n", loadAverage().c_str());
        double one = 0;
        for (int t : {1, 2, 4, 8}) {
            Run r = runOurs(frames, 2048, 1080, t);
            if (r.fps <= 0)
                return 1;
            if (t == 1)
                one = r.fps;
            printf("   myjp2k %d threads: %6.2f frames/s, %.2f x one thread, peak %ld MiB per frame in flight\n", t,
                r.fps, r.fps / one, r.kbPerFrame / 1024);
        }
        ok = compare("2K-grainy", frames, 2048, 1080, false, rounds, cores, dir.path(), 1.1) && ok;
        grainy2k = std::move(frames);
    }
    {
        auto frames = makeCleanFrames(n2k, 2048, 1080);
        if (frames.empty()) {
            printf("ffmpeg could not make the clean frames\n");
            return 1;
        }
        ok = compare("2K-clean", frames, 2048, 1080, false, rounds, cores, dir.path(), 1.1) && ok;
        clean2k = std::move(frames);
    }
    if (n4k > 0) {
        auto frames = makeFrames(n4k, 4096, 2160);
        ok = compare("4K-grainy", frames, 4096, 2160, true, rounds, cores, dir.path(), 1.0) && ok;
    }
    ok = compare("2K-grainy-files", grainy2k, 2048, 1080, false, rounds, cores, dir.path(), 1.1, true) && ok;
    ok = compare("2K-clean-files", clean2k, 2048, 1080, false, rounds, cores, dir.path(), 1.1, true) && ok;
    printf("\nload at end: %s\n", loadAverage().c_str());
    return ok ? 0 : 1;
}
