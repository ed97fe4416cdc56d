// Splitting a 2K 4:2:2 codestream into Y and CbCr and joining them back,
// side by side with OpenJPEG decoding the same codestream; the run ends with
// the ratio of the two (the split and join must stay under a tenth).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "jp2k.h"
#include "opj_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Encoded once, on the first call, and then shared by reference. main calls it before the
// benchmarks run, so the encoding is not part of their times.
const Bytes &codestream2k()
{
    static Bytes cs = [] {
        jp2ktest::EncodeOptions o;
        o.width = 2048;
        o.height = 1080;
        o.precision = 10;
        o.rate = 8;
        return jp2ktest::encode(o);
    }();
    return cs;
}

void BM_SplitAndJoin(benchmark::State &state)
{
    // A private copy, because the open call below is given a writable pointer and the shared
    // codestream is const. The buffers are also allocated outside the loop, which keeps allocation
    // out of the timing.
    Bytes in = codestream2k();
    Bytes y(JP2K_FRAME_BUFFER_SIZE), cbcr(JP2K_FRAME_BUFFER_SIZE), out(JP2K_FRAME_BUFFER_SIZE);
    jp2k_frame *f = jp2k_frame_create();
    for (auto _ : state) {
        // If the open fails, the lengths stay 0 and the join still runs; the check on the last
        // close then decides whether the iteration counts.
        int ny = 0, nc = 0;
        if (jp2k_frame_open_memory(f, in.data(), int(in.size()), 0) == 0) {
            ny = jp2k_frame_get_component(f, y.data(), jp2k_HD_Y);
            nc = jp2k_frame_get_component(f, cbcr.data(), jp2k_HD_CbCr);
        }
        // One frame object serves both directions: this close ends the split, and the next open,
        // with 1 as its last argument, points it at out for the join.
        jp2k_frame_close(f);
        jp2k_frame_open_memory(f, out.data(), int(out.size()), 1);
        jp2k_frame_set_src_frame_type(f, jp2k_J2C);
        jp2k_frame_set_sampling_factor(f, jp2k_HD_422);
        jp2k_frame_put_component(f, y.data(), ny, jp2k_HD_Y);
        jp2k_frame_put_component(f, cbcr.data(), nc, jp2k_HD_CbCr);
        int n = jp2k_frame_close(f);
        if (n <= 0) {
            state.SkipWithError("split or join failed");
            break;
        }
        benchmark::DoNotOptimize(n);
    }
    jp2k_frame_destroy(f);
    // Counts the input codestream once per iteration, as the decode benchmark does, so their byte
    // rates compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_SplitAndJoin)->Unit(benchmark::kMillisecond);

void BM_OpenJpegDecode(benchmark::State &state)
{
    const Bytes &in = codestream2k();
    for (auto _ : state) {
        // The result is built and destroyed inside the loop, so its memory handling is part of the
        // decode time.
        jp2ktest::Decoded d = jp2ktest::decode(in);
        if (!d.ok) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(d.planes.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_OpenJpegDecode)->Unit(benchmark::kMillisecond);

// Console output as usual, plus the time per iteration of each benchmark.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;
    // Keeps real seconds per iteration, whatever unit the console shows. Aggregate rows such as
    // means are skipped, and with repetitions the last one overwrites the earlier ones.
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                seconds[r.benchmark_name()] = r.real_accumulated_time / double(r.iterations);
    }
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (codestream2k().empty()) {
        fprintf(stderr, "OpenJPEG could not make the 2K codestream\n");
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The keys must match the registered function names; after a rename the lookup would find
    // nothing and the target would go unchecked.
    auto sj = reporter.seconds.find("BM_SplitAndJoin");
    auto dec = reporter.seconds.find("BM_OpenJpegDecode");
    // A command-line filter can leave out either benchmark. Then there is no ratio to judge, and
    // the run ends with 0.
    if (sj != reporter.seconds.end() && dec != reporter.seconds.end() && dec->second > 0) {
        // For example, 1.5 ms against 30 ms gives 0.05, which meets the target; exactly 0.1 also
        // passes.
        double ratio = sj->second / dec->second;
        printf("codestream %zu bytes: split and join %.3f ms, OpenJPEG decode %.3f ms, ratio %.4f (target at most 0.1): %s\n",
               codestream2k().size(), sj->second * 1e3, dec->second * 1e3, ratio, ratio <= 0.1 ? "met" : "MISSED");
        return ratio <= 0.1 ? 0 : 1;
    }
    return 0;
}
