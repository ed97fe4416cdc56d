// Timed command: digital-cinema 2K frames from 16-bit X'Y'Z' planes, coded
// frame-parallel with myjp2k on 1, 2, 4 and 8 threads and on all cores,
// beside opj_compress and grk_compress (-cinema2K 24) run one process per
// core on the same frames (12-bit raw files). Prints frames per second, the
// ratio to the faster tool, and peak memory.
//
//   bench_jpeg2000 [frames] [width] [height]
#include "jpeg2000/myjp2k.h"
#include "picture/imagelib.h"
#include "packet/packet.h"

#include <Magick++.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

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

// Our encoder: `threads` workers, each with its own driver object (thread
// count 1), take frames from a shared counter.
double runOurs(const std::vector<Frame> &frames, int w, int h, int threads, uint64_t &bytes)
{
    std::atomic<size_t> next{0};
    std::atomic<uint64_t> total{0};
    std::atomic<bool> failed{false};
    auto start = Clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            myjp2k drv(1, nullptr, nullptr);
            std::vector<uint8_t> out(kJp2kBufferSize);
            for (size_t i; (i = next++) < frames.size();) {
                CPacket p;
                QString err;
                p.m_pPicture.reset(image_lib_from_rgb_planes(w, h, frames[i].x.data(), frames[i].y.data(),
                    frames[i].z.data(), err).release());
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
    bytes = total;
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    return failed ? -1 : s;
}

// One tool process per core over the raw files; the peak memory of one
// process comes back in maxRssKb.
double runTool(const QString &tool, const QStringList &inputs, const QString &outDir, int w, int h, int parallel,
    long &maxRssKb)
{
    maxRssKb = 0;
    auto start = Clock::now();
    int running = 0;
    int index = 0;
    bool ok = true;
    auto reap = [&] {
        int status = 0;
        struct rusage ru {};
        if (wait4(-1, &status, 0, &ru) > 0) {
            --running;
            maxRssKb = std::max(maxRssKb, ru.ru_maxrss);
            ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
    };
    const std::string format = std::to_string(w) + "," + std::to_string(h) + ",3,12,u";
    for (const QString &in : inputs) {
        while (running >= parallel)
            reap();
        std::string i = in.toStdString();
        std::string o = (outDir + "/" + QString::number(index++) + ".j2k").toStdString();
        std::string t = tool.toStdString();
        std::vector<std::string> args = {t, "-i", i, "-o", o, "-F", format, "-cinema2K", "24"};
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid;
        if (posix_spawnp(&pid, t.c_str(), &fa, nullptr, argv.data(), environ) == 0)
            ++running;
        else
            ok = false;
        posix_spawn_file_actions_destroy(&fa);
    }
    while (running > 0)
        reap();
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    return ok ? s : -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    image_lib_initialize(argv[0]);
    const int n = argc > 1 ? atoi(argv[1]) : 48;
    const int w = argc > 2 ? atoi(argv[2]) : 2048;
    const int h = argc > 3 ? atoi(argv[3]) : 1080;
    const int cores = int(std::thread::hardware_concurrency());
    printf("frames %d, %dx%d, %d cores\n", n, w, h, cores);
    auto frames = makeFrames(n, w, h);

    // 12-bit raw files (big-endian, planar) for the command-line tools: the
    // same samples as the 12-bit codes our reader takes.
    QTemporaryDir dir;
    QStringList inputs;
    for (int f = 0; f < n; ++f) {
        QString path = dir.filePath(QString("f%1.raw").arg(f));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        std::vector<uint8_t> buf(size_t(w) * size_t(h) * 2 * 3);
        size_t k = 0;
        for (const auto *plane : {&frames[size_t(f)].x, &frames[size_t(f)].y, &frames[size_t(f)].z})
            for (uint16_t v : *plane) {
                uint16_t c = uint16_t(v >> 4);
                buf[k++] = uint8_t(c >> 8);
                buf[k++] = uint8_t(c);
            }
        file.write(reinterpret_cast<const char *>(buf.data()), qint64(buf.size()));
        inputs << path;
    }

    double best = 0;
    for (const char *tool : {"opj_compress", "grk_compress"}) {
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            printf("%-14s not installed\n", tool);
            continue;
        }
        QDir(dir.path()).mkpath(tool);
        long rss = 0;
        double s = runTool(tool, inputs, dir.filePath(tool), w, h, cores, rss);
        if (s <= 0) {
            printf("%-14s failed\n", tool);
            continue;
        }
        printf("%-14s %3d processes  %7.2f frames/s  peak %ld MiB per process\n", tool, cores, n / s, rss / 1024);
        best = std::max(best, n / s);
    }
    double all = 0;
    for (int t : {1, 2, 4, 8, cores}) {
        uint64_t bytes = 0;
        double s = runOurs(frames, w, h, t, bytes);
        if (s <= 0)
            return 1;
        printf("myjp2k         %3d threads    %7.2f frames/s  %llu bytes per frame\n", t, n / s,
            (unsigned long long)(bytes / uint64_t(n)));
        if (t == cores)
            all = n / s;
    }
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    printf("myjp2k peak %ld MiB for %d threads (planes %zu MiB and a %llu MiB buffer per frame in flight)\n",
        ru.ru_maxrss / 1024, cores, size_t(w) * size_t(h) * 6 / (1 << 20),
        (unsigned long long)(kJp2kBufferSize >> 20));
    if (best > 0)
        printf("ratio to the faster tool: %.2f (target 1.10)\n", all / best);
    return 0;
}
