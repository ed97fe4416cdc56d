#pragma once

// What the export benchmarks share: shell quoting, file sizes, outputs
// synced and removed outside the timing, and the paired rounds of an export
// against its peer in alternating order.

#include "export/exportthread.h"

#include "settings/report.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"

#include "paired.h"

#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace exportbench
{

inline std::string quoted(const std::string &path)
{
    return "'" + path + "'";
}

// A new folder for the clip and the outputs in `base`; empty (and said on
// standard error) when it cannot be made.
inline std::string scratchFolder(const std::string &base, const char *name)
{
    std::string tmpl = base + "/" + name + "_XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
        std::fprintf(stderr, "cannot make a folder in %s\n", base.c_str());
        return std::string();
    }
    return tmpl;
}

inline long long fileSize(const std::string &path)
{
    struct stat st {
    };
    return ::stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

inline void syncAndRemove(const std::string &path)
{
    benchutil::evict(path); // fsync first: the next side starts with nothing dirty
    ::unlink(path.c_str());
}

// Seconds a shell command took, or -1 when it failed.
inline double timedCommand(const std::string &command)
{
    const double t0 = benchutil::now();
    const int rc = std::system(command.c_str());
    const double t = benchutil::now() - t0;
    return rc == 0 ? t : -1.0;
}

// Seconds an export of the worker took for the clip `media` in `folder`,
// writing `dest`, or -1 when it failed (its text on standard error).
inline double timedExport(const std::string &folder, const KrvMedia &media, const std::string &dest,
    bool (CExportThread::*exportRun)())
{
    CFullTask task;
    task.report = new CReport(QString::fromStdString(folder + "/bench.rep"), false);
    task.log = new CReport(QString::fromStdString(folder + "/bench.txt"), false);
    task.title = QString::fromStdString(dest);
    CExportThread worker;
    worker.clip.m_entry.m_folder = QString::fromStdString(folder);
    worker.clip.m_entry.m_media = media;
    worker.setFullTask(&task);
    const double t0 = benchutil::now();
    const bool ok = (worker.*exportRun)();
    const double t = benchutil::now() - t0;
    worker.setFullTask(nullptr);
    if (!ok)
        std::fprintf(stderr, "export failed: %s\n", qPrintable(worker.errorText));
    return ok ? t : -1.0;
}

// One side of a comparison: a timed run (seconds, or below 0 on failure)
// that writes `output`; the best time and the last output size.
struct Side {
    std::function<double()> run;
    std::string output;
    double best = 1e9;
    long long size = 0;
};

// Paired rounds after one untimed run of the peer (both sides then find
// the source in the page cache), ours first in even rounds and second in
// odd ones; each output is measured, synced and removed outside the timing.
// Same work on both sides, so each ratio of throughputs is the peer's time
// over ours. False when a side failed.
inline bool pairedRounds(int rounds, Side &ours, Side &peer, benchutil::Paired &paired)
{
    peer.run();
    syncAndRemove(peer.output);
    auto once = [](Side &s) {
        const double t = s.run();
        s.size = fileSize(s.output);
        syncAndRemove(s.output);
        s.best = std::min(s.best, t);
        return t;
    };
    for (int r = 0; r < rounds; ++r) {
        double a, b;
        if (r % 2 == 0) {
            a = once(ours);
            b = once(peer);
        } else {
            b = once(peer);
            a = once(ours);
        }
        if (a <= 0 || b <= 0) {
            std::fprintf(stderr, "a side failed\n");
            return false;
        }
        paired.add(b / a);
    }
    return true;
}

} // namespace exportbench
