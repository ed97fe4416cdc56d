#pragma once

// Helpers shared by the side-by-side benchmarks: paired rounds (both sides
// timed in the same round, the ratio taken per round), the summary line
// every comparison prints, and eviction of a file from the page cache so
// that "cold" really means read from the device.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace benchutil {

inline double now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Writes back and drops the file's pages; false when the kernel refused.
inline bool evict(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    ::close(fd);
    return ok;
}

// ratio = ours / peer per round, for throughput (higher is better) or for
// time (lower is better): the caller decides which and says so in `what`.
struct Paired {
    std::vector<double> ratios;

    void add(double ratio) { ratios.push_back(ratio); }

    double min() const { return ratios.empty() ? 0 : *std::min_element(ratios.begin(), ratios.end()); }
    double median() const
    {
        if (ratios.empty())
            return 0;
        std::vector<double> r = ratios;
        std::sort(r.begin(), r.end());
        const size_t n = r.size();
        return n % 2 ? r[n / 2] : (r[n / 2 - 1] + r[n / 2]) / 2;
    }
};

// One line per comparison: what was compared with what, on which work,
// the paired ratios and whether the page cache was cold.
inline void report(const char *comparison, const char *peer, const std::string &work, const char *what,
                   const Paired &p, const char *cache)
{
    std::printf("== %s\n   peer: %s\n   work: %s\n   %s over %zu paired rounds: min %.3f, median %.3f\n"
                "   page cache: %s\n",
                comparison, peer, work.c_str(), what, p.ratios.size(), p.min(), p.median(), cache);
}

// Runs both sides of round `round`, ours first in even rounds and second in
// odd ones, so that neither side always inherits the other's cache state.
template <class Ours, class Peer>
void inAlternateOrder(int round, Ours ours, Peer peer)
{
    for (int side = 0; side < 2; ++side) {
        if ((side == 0) == (round % 2 == 0))
            ours();
        else
            peer();
    }
}

} // namespace benchutil
