// Side by side: a 2048 x 1080 full-range RGB48 picture to 12-bit X'Y'Z'
// encoder planes through the picture library, and FFmpeg's swscale doing
// RGB48 to XYZ12 on the same pixels, two ways:
//  1. each worker thread converts its own picture, as the encoder threads
//     do (frames per second of all threads together);
//  2. one picture converted by all threads together, each thread a band of
//     rows, against swscale's own slice threading (its "threads" option)
//     on the same picture, for 1, 2, 4 and 8 threads.
// Every comparison runs in paired rounds and prints the ratios per round's
// minimum and median.
//
// Usage: bench_media_xyz [seconds per measurement, default 5; split over
// five paired rounds]

#include "picture/imagelib.h"
#include "paired.h"

#include <Magick++.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <QString>

#include <algorithm>
#include <barrier>
#include <functional>
#include <string>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

// Times two converters on the same synthetic picture and reports the ratio of their frame rates.
// In the first part measure() gives each Work item its own thread and counts frames until a stop
// flag is set. In the second part framesPerSecond() drives one frame at a time, with Team and
// BandedLibrary splitting it for the picture library and SlicedSwscale leaving the split to
// swscale. The tables and the source pixels are made once and shared read-only, so they must
// outlive the objects that refer to them. Both parts swap which side goes first from round to
// round.
constexpr int kWidth = 2048;
constexpr int kHeight = 1080;
constexpr size_t kPixels = size_t(kWidth) * kHeight;
constexpr int kRounds = 5;

// Deterministic content: gradients with some noise, full range.
std::vector<uint16_t> makeRgb48()
{
    std::vector<uint16_t> rgb(kPixels * 3);
    // A fixed seed and unsigned arithmetic, which wraps modulo 2^32, give the same noise in every
    // run.
    uint32_t seed = 12345;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const size_t i = (size_t(y) * kWidth + x) * 3;
            // The products stay inside int: 2047 * 65535 is about 134 million. The mask wraps sums
            // above 65535; at x = 2047 the ramp is 65503, and noise of 255 gives 65758, stored as
            // 222.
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
            // Input 65535 gives (48 / 52.37)^(1 / 2.6) = 0.96704, which times 4095 rounds to 3960.
            // The table keeps 3960 / 4095 as a float, so its entries already sit on 12-bit steps.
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

// The clock covers only the thread that asks, so it has to be read inside the worker itself; time
// spent sleeping or waiting is not counted.
double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Each item is used by one thread at a time: first by the caller for the untimed run, then by its
// own worker. Wall time runs from before the threads start until all are joined, so frames
// finished after the stop flag are matched by the time they took.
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
            // Relaxed order is enough: the flag carries no other data, and join() makes the
            // results visible to the caller.
            while (!stop.load(std::memory_order_relaxed)) {
                if (!(*item)()) {
                    failed = true;
                    break;
                }
                // Counted locally and added once at the end, so the threads do not contend for the
                // shared counter on every frame.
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
    // Processor time is summed over the threads: 4 threads busy for 1 s with 200 frames between
    // them give 200 fps and 1000 * 4 / 200 = 20 ms a frame.
    return { double(frames) / elapsed, 1000.0 * cpu / double(frames) };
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

// Owns its context and releases it in the destructor, so an item must not be copied; main keeps
// each one behind a unique_ptr. The source pixels are only referred to.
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
        // Packed pixels use the first plane alone: three 16-bit components make 6 bytes a pixel,
        // 12288 a row.
        const int srcStride[4] = { kWidth * 6, 0, 0, 0 };
        uint8_t *dst[4] = { reinterpret_cast<uint8_t *>(out.data()), nullptr, nullptr, nullptr };
        const int dstStride[4] = { kWidth * 6, 0, 0, 0 };
        return sws_scale(ctx, src, srcStride, 0, kHeight, dst, dstStride) == kHeight;
    }
};

// One picture split into bands of rows, one per thread, converted into the
// same encoder planes. The bands are separate pictures made once, before
// timing (a picture's pixel cache must not be read from several threads).
struct BandedLibrary {
    const Tables &tables;
    std::vector<ImageLibPicture> bands;
    std::vector<int> firstRow;
    std::vector<uint8_t> planes[3];
    BandedLibrary(const Tables &t, const std::vector<uint16_t> &rgb, int threads)
        : tables(t)
    {
        for (auto &p : planes)
            p.resize(kPixels * 2);
        for (int i = 0; i < threads; ++i) {
            // Neighbouring bands share the same boundary expression, so no row is lost or done
            // twice. Band 3 of 8 runs from 1080 * 3 / 8 = 405 up to, not including, 540.
            const int y0 = kHeight * i / threads, y1 = kHeight * (i + 1) / threads;
            const size_t n = size_t(y1 - y0) * kWidth;
            std::vector<uint16_t> r(n), g(n), b(n);
            for (size_t k = 0; k < n; ++k) {
                const size_t src = size_t(y0) * kWidth + k;
                r[k] = rgb[3 * src];
                g[k] = rgb[3 * src + 1];
                b[k] = rgb[3 * src + 2];
            }
            QString err;
            bands.push_back(image_lib_from_rgb_planes(kWidth, y1 - y0, r.data(), g.data(), b.data(), err));
            firstRow.push_back(y0);
        }
    }
    // Called from several threads at once, each with a different i. A call uses its own picture
    // and writes its own rows of the shared planes, so the calls need no lock between them.
    bool band(int i)
    {
        int32_t code = PF_RGB48_EXTENDED;
        QString err;
        // Bytes to the band's first row: row 135 starts at 135 * 2048 * 2 = 552960 in each plane.
        const size_t offset = size_t(firstRow[i]) * kWidth * 2;
        return image_lib_get_buffers2(*bands[i], &code, true, true, tables.linearise.data(), tables.encode.data(),
            planes[0].data() + offset, planes[1].data() + offset, planes[2].data() + offset, err);
    }
};

// A fixed team of threads that converts one frame per call of run(), the
// calling thread doing band 0.
class Team {
public:
    // Both barriers count the caller as well as the threads - 1 workers; with one thread the pool
    // stays empty and the barriers open at once. The workers start in the constructor body, when
    // every member is already initialised.
    Team(int threads, std::function<bool(int)> work)
        : size(threads)
        , job(std::move(work))
        , start(threads)
        , done(threads)
    {
        for (int i = 1; i < threads; ++i)
            pool.emplace_back([this, i] {
                for (;;) {
                    start.arrive_and_wait();
                    if (stop)
                        return;
                    if (!job(i))
                        failed = true;
                    done.arrive_and_wait();
                }
            });
    }
    // Needs every worker parked at the start barrier, so it must not overlap a run(). The flag is
    // set before the barrier opens; the workers see it as they come through and return without
    // going to the done barrier.
    ~Team()
    {
        stop = true;
        start.arrive_and_wait();
        for (auto &t : pool)
            t.join();
    }
    // Band 0 runs on the caller between the two barriers. Past the second one all bands are
    // finished, so failed can be read. It is not cleared: one failed worker band makes later calls
    // return false too.
    bool run()
    {
        start.arrive_and_wait();
        const bool ok = job(0);
        done.arrive_and_wait();
        return ok && !failed;
    }

private:
    int size;
    std::function<bool(int)> job;
    std::barrier<> start, done;
    std::vector<std::thread> pool;
    std::atomic<bool> stop { false };
    std::atomic<bool> failed { false };
};

// swscale with its own slice threads, through the frame interface (the one
// that uses them).
struct SlicedSwscale {
    SwsContext *ctx = nullptr;
    AVFrame *src = nullptr;
    AVFrame *dst = nullptr;
    SlicedSwscale(const std::vector<uint16_t> &rgb, int threads)
    {
        ctx = sws_alloc_context();
        av_opt_set_int(ctx, "srcw", kWidth, 0);
        av_opt_set_int(ctx, "srch", kHeight, 0);
        av_opt_set_int(ctx, "dstw", kWidth, 0);
        av_opt_set_int(ctx, "dsth", kHeight, 0);
        av_opt_set_int(ctx, "src_format", AV_PIX_FMT_RGB48LE, 0);
        av_opt_set_int(ctx, "dst_format", AV_PIX_FMT_XYZ12LE, 0);
        av_opt_set_int(ctx, "sws_flags", SWS_POINT, 0);
        av_opt_set_int(ctx, "threads", threads, 0);
        // The options have to be set before this call. A null ctx marks the object as unusable,
        // which operator() turns into false.
        if (sws_init_context(ctx, nullptr, nullptr) < 0) {
            sws_freeContext(ctx);
            ctx = nullptr;
        }
        src = av_frame_alloc();
        dst = av_frame_alloc();
        src->format = AV_PIX_FMT_RGB48LE;
        dst->format = AV_PIX_FMT_XYZ12LE;
        src->width = dst->width = kWidth;
        src->height = dst->height = kHeight;
        if (av_frame_get_buffer(src, 0) < 0 || av_frame_get_buffer(dst, 0) < 0) {
            sws_freeContext(ctx);
            ctx = nullptr;
            return;
        }
        // Copied row by row, as linesize may be larger than the 12288 bytes of pixels because of
        // alignment.
        for (int y = 0; y < kHeight; ++y)
            std::memcpy(src->data[0] + size_t(y) * src->linesize[0], rgb.data() + size_t(y) * kWidth * 3,
                size_t(kWidth) * 6);
    }
    ~SlicedSwscale()
    {
        sws_freeContext(ctx);
        av_frame_free(&src);
        av_frame_free(&dst);
    }
    bool operator()() { return ctx && sws_scale_frame(ctx, dst, src) >= 0; }
};

// Frames per second of f over about `seconds`, after one untimed call;
// negative on failure.
template <typename F> double framesPerSecond(F &&f, double seconds)
{
    if (!f())
        return -1;
    long n = 0;
    const auto t0 = Clock::now();
    double t = 0;
    do {
        if (!f())
            return -1;
        ++n;
        // The clock is read after each whole frame, so the last one counts fully and at least one
        // is timed even for zero seconds.
        t = std::chrono::duration<double>(Clock::now() - t0).count();
    } while (t < seconds);
    return double(n) / t;
}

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
    // The default of 5 s gives each side 1 s per round.
    const double slice = seconds / kRounds;
    std::printf("2048x1080 RGB48 -> 12-bit X'Y'Z', %.1f s per measurement in %d paired rounds, %d cores\n", seconds,
        kRounds, cores);

    // 1. Each thread its own picture.
    for (int threads = 1; threads <= std::max(cores, 1); threads *= 2) {
        // Thread counts double up to the core count: 12 cores give 1, 2, 4 and 8. An unknown core
        // count is reported as 0 and treated as 1.
        std::vector<std::unique_ptr<Work>> lib, sws;
        for (int t = 0; t < threads; ++t) {
            lib.push_back(std::make_unique<LibraryWork>(tables, rgb));
            sws.push_back(std::make_unique<SwscaleWork>(rgb));
        }
        benchutil::Paired paired;
        double cpuOurs = 0, cpuTheirs = 0;
        for (int round = 0; round < kRounds; ++round) {
            Result ours, theirs;
            // Alternating the order keeps a drift in clock speed or load from always hitting the
            // same side.
            if (round % 2 == 0) {
                ours = measure(lib, slice);
                theirs = measure(sws, slice);
            } else {
                theirs = measure(sws, slice);
                ours = measure(lib, slice);
            }
            std::printf("  %d thread(s), own picture each, round %d: image_lib %.1f fps (%.1f ms cpu/frame), "
                        "swscale %.1f fps (%.1f ms)\n",
                threads, round, ours.fps, ours.cpuMs, theirs.fps, theirs.cpuMs);
            paired.add(ours.fps / theirs.fps);
            cpuOurs += ours.cpuMs / kRounds;
            cpuTheirs += theirs.cpuMs / kRounds;
        }
        const std::string work = std::to_string(threads) + " thread(s), each converting its own 2048x1080 frame; cpu "
            + std::to_string(cpuOurs).substr(0, 5) + " vs " + std::to_string(cpuTheirs).substr(0, 5) + " ms/frame";
        benchutil::report("RGB48 to X'Y'Z' encoder planes, one picture per thread",
            "swscale RGB48LE -> XYZ12LE, one context per thread", work, "frames/s image_lib / swscale", paired,
            "not involved (memory only)");
        std::fflush(stdout);
    }

    // 2. One picture, all threads together.
    for (int threads : { 1, 2, 4, 8 }) {
        // Declared before the team, which calls into it: the team is destroyed first and joins its
        // threads while the bands still exist.
        BandedLibrary banded(tables, rgb, threads);
        Team team(threads, [&banded](int i) { return banded.band(i); });
        SlicedSwscale sliced(rgb, threads);
        benchutil::Paired paired;
        for (int round = 0; round < kRounds; ++round) {
            double ours = 0, theirs = 0;
            if (round % 2 == 0) {
                ours = framesPerSecond([&] { return team.run(); }, slice);
                theirs = framesPerSecond(sliced, slice);
            } else {
                theirs = framesPerSecond(sliced, slice);
                ours = framesPerSecond([&] { return team.run(); }, slice);
            }
            if (ours <= 0 || theirs <= 0) {
                std::fprintf(stderr, "conversion failed\n");
                return 1;
            }
            std::printf("  %d thread(s) on one picture, round %d: image_lib %.1f fps, swscale %.1f fps\n", threads,
                round, ours, theirs);
            paired.add(ours / theirs);
        }
        benchutil::report("RGB48 to X'Y'Z' encoder planes, one picture split over the threads",
            "swscale RGB48LE -> XYZ12LE with its own slice threads (\"threads\" option, sws_scale_frame)",
            std::to_string(threads) + " thread(s) on one 2048x1080 frame", "frames/s image_lib / swscale", paired,
            "not involved (memory only)");
        std::fflush(stdout);
    }
    return 0;
}
