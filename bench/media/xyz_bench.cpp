// Side by side: a 2048 x 1080 full-range RGB48 picture to 12-bit X'Y'Z'
// encoder planes through the picture library, and FFmpeg's swscale doing
// RGB48 to XYZ12 on the same pixels. Each worker thread converts its own
// picture, as the encoder threads do; the figures are frames per second of
// all threads together.
//
// Usage: bench_media_xyz [seconds per measurement, default 5; taken in five
// alternating rounds, best round counts]

#include "picture/imagelib.h"

#include <Magick++.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

constexpr int kWidth = 2048;
constexpr int kHeight = 1080;
constexpr size_t kPixels = size_t(kWidth) * kHeight;
constexpr int kRounds = 5;

// Deterministic content: gradients with some noise, full range.
std::vector<uint16_t> makeRgb48()
{
    std::vector<uint16_t> rgb(kPixels * 3);
    uint32_t seed = 12345;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const size_t i = (size_t(y) * kWidth + x) * 3;
            rgb[i] = uint16_t((x * 65535 / kWidth + (seed >> 24)) & 0xFFFF);
            rgb[i + 1] = uint16_t((y * 65535 / kHeight + (seed >> 16 & 0xFF)) & 0xFFFF);
            rgb[i + 2] = uint16_t(((x + y) * 65535 / (kWidth + kHeight)) & 0xFFFF);
        }
    return rgb;
}

// Linearisation with a 2.6 gamma, encoding to the digital-cinema curve
// (48 / 52.37 normalisation, 1 / 2.6) quantised to 12 bits.
struct Tables {
    std::vector<float> linearise = std::vector<float>(65536);
    std::vector<float> encode = std::vector<float>(65536);
    Tables()
    {
        for (int i = 0; i < 65536; ++i) {
            linearise[i] = float(std::pow(i / 65535.0, 2.6));
            const double e = std::pow(i / 65535.0 * 48.0 / 52.37, 1.0 / 2.6);
            encode[i] = float(std::lround(e * 4095.0) / 4095.0);
        }
    }
};

using Clock = std::chrono::steady_clock;

struct Work {
    virtual ~Work() = default;
    virtual bool operator()() = 0;
};

// Runs each work item on its own thread for about `seconds`; answers frames
// per second over all threads. Each item has run once before the clock starts.
struct Result {
    double fps = 0; // frames per wall-clock second, all threads
    double cpuMs = 1e30; // processor time per frame
};

double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

Result measure(const std::vector<std::unique_ptr<Work>> &works, double seconds)
{
    for (const auto &w : works)
        if (!(*w)()) {
            std::fprintf(stderr, "conversion failed\n");
            std::exit(1);
        }
    std::atomic<bool> stop { false };
    std::atomic<long> frames { 0 };
    std::atomic<bool> failed { false };
    std::mutex cpuLock;
    double cpu = 0;
    std::vector<std::thread> pool;
    const auto start = Clock::now();
    for (const auto &w : works)
        pool.emplace_back([&, item = w.get()] {
            const double cpuStart = threadCpuSeconds();
            long n = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                if (!(*item)()) {
                    failed = true;
                    break;
                }
                ++n;
            }
            frames += n;
            const std::lock_guard<std::mutex> lock(cpuLock);
            cpu += threadCpuSeconds() - cpuStart;
        });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto &th : pool)
        th.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (failed || frames == 0) {
        std::fprintf(stderr, "conversion failed\n");
        std::exit(1);
    }
    return { double(frames) / elapsed, 1000.0 * cpu / double(frames) };
}

Result best(const Result &a, const Result &b)
{
    return { std::max(a.fps, b.fps), std::min(a.cpuMs, b.cpuMs) };
}

struct LibraryWork : Work {
    const Tables &tables;
    ImageLibPicture picture;
    std::vector<uint8_t> planes[3];
    explicit LibraryWork(const Tables &t, const std::vector<uint16_t> &rgb)
        : tables(t)
    {
        std::vector<uint16_t> r(kPixels), g(kPixels), b(kPixels);
        for (size_t i = 0; i < kPixels; ++i) {
            r[i] = rgb[3 * i];
            g[i] = rgb[3 * i + 1];
            b[i] = rgb[3 * i + 2];
        }
        QString err;
        picture = image_lib_from_rgb_planes(kWidth, kHeight, r.data(), g.data(), b.data(), err);
        for (auto &p : planes)
            p.resize(kPixels * 2);
    }
    bool operator()() override
    {
        int32_t code = PF_RGB48_EXTENDED;
        QString err;
        return image_lib_get_buffers2(*picture, &code, true, true, tables.linearise.data(),
            tables.encode.data(), planes[0].data(), planes[1].data(), planes[2].data(), err);
    }
};

struct SwscaleWork : Work {
    const std::vector<uint16_t> &rgb;
    SwsContext *ctx = nullptr;
    std::vector<uint16_t> out = std::vector<uint16_t>(kPixels * 3);
    explicit SwscaleWork(const std::vector<uint16_t> &source)
        : rgb(source)
    {
        ctx = sws_getContext(kWidth, kHeight, AV_PIX_FMT_RGB48LE, kWidth, kHeight, AV_PIX_FMT_XYZ12LE,
            SWS_POINT, nullptr, nullptr, nullptr);
    }
    ~SwscaleWork() override { sws_freeContext(ctx); }
    bool operator()() override
    {
        const uint8_t *src[4] = { reinterpret_cast<const uint8_t *>(rgb.data()), nullptr, nullptr, nullptr };
        const int srcStride[4] = { kWidth * 6, 0, 0, 0 };
        uint8_t *dst[4] = { reinterpret_cast<uint8_t *>(out.data()), nullptr, nullptr, nullptr };
        const int dstStride[4] = { kWidth * 6, 0, 0, 0 };
        return sws_scale(ctx, src, srcStride, 0, kHeight, dst, dstStride) == kHeight;
    }
};

} // namespace

int main(int argc, char **argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    image_lib_initialize(argv[0]);
    if (!sws_isSupportedInput(AV_PIX_FMT_RGB48LE) || !sws_isSupportedOutput(AV_PIX_FMT_XYZ12LE)) {
        std::fprintf(stderr, "swscale cannot convert RGB48LE to XYZ12LE\n");
        return 1;
    }
    const Tables tables;
    const std::vector<uint16_t> rgb = makeRgb48();
    const int cores = int(std::thread::hardware_concurrency());

    std::printf("2048x1080 RGB48 -> 12-bit X'Y'Z' (%.1f s per measurement, %d cores)\n", seconds, cores);
    std::printf("fps: frames per second of all threads together; cpu: processor ms per frame\n");
    std::printf("%8s %24s %24s %12s\n", "threads", "image_lib fps (cpu)", "swscale fps (cpu)", "fps ratio");
    for (int threads = 1; threads <= std::max(cores, 1); threads *= 2) {
        std::vector<std::unique_ptr<Work>> lib, sws;
        for (int t = 0; t < threads; ++t) {
            lib.push_back(std::make_unique<LibraryWork>(tables, rgb));
            sws.push_back(std::make_unique<SwscaleWork>(rgb));
        }
        // Alternate the two in short rounds and keep the best of each, so
        // that load from other processes hits both alike.
        Result ours, theirs;
        for (int round = 0; round < kRounds; ++round) {
            ours = best(ours, measure(lib, seconds / kRounds));
            theirs = best(theirs, measure(sws, seconds / kRounds));
        }
        std::printf("%8d %14.1f (%5.1f ms) %14.1f (%5.1f ms) %12.2f\n", threads, ours.fps, ours.cpuMs,
            theirs.fps, theirs.cpuMs, ours.fps / theirs.fps);
        std::fflush(stdout);
    }
    return 0;
}
