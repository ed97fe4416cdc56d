#pragma once

// Linux stand-ins for the few operating-system facilities the programs use.

#include <QString>
#include <QtGlobal>

#include <functional>

class QObject;
class QThreadPool;
class QUrl;

namespace tavrel::platform {

// USERPROFILE when set and not empty, else HOME.
QString userProfileFolder();

// Free bytes available to this user and the total size of the volume that
// holds `path` (the nearest existing parent is asked when `path` does not
// exist yet). False when the volume cannot be asked.
bool volumeSpace(const QString &path, quint64 *freeBytes, quint64 *totalBytes);

// Logical processors available to this process (at least 1).
int processorCount();

// Memory this process may still take, in bytes. `resident`: the least of
// the physical memory available (MemAvailable of /proc/meminfo) and what
// each memory cgroup above the process leaves below its limit (v2
// memory.max less memory.current, v1 memory.limit_in_bytes less
// memory.usage_in_bytes). `addressSpace`: what the address-space limit
// (RLIMIT_AS) leaves above the address space already mapped (VmSize).
// kNoMemoryBound where nothing bounds it or it cannot be read.
inline constexpr quint64 kNoMemoryBound = ~quint64(0);
struct MemoryRoom {
    quint64 resident = kNoMemoryBound;
    quint64 addressSpace = kNoMemoryBound;
};
MemoryRoom memoryRoom();
// The same from the files below `procSelf` (cgroup, mountinfo, status), the
// meminfo file `meminfo`, cgroup mount points taken below `fsRoot` (empty:
// as mounted) and the address-space limit `addressLimit` (kNoMemoryBound:
// none).
MemoryRoom memoryRoomFrom(const QString &procSelf, const QString &meminfo, const QString &fsRoot,
    quint64 addressLimit);

// Folder of the running program (no trailing slash).
QString programFolder();

// Absolute path of the movie reader library beside the program.
QString vlmQtLibraryPath();

// Sleeps the calling thread.
void sleepMs(unsigned long milliseconds);

// Threads for jobs that run as long as a window (folder watches, status
// passes, thumbnail readers). On the global pool they could hold every
// thread that Qt's painting borrows there on a machine with few processors,
// and the window would wait on them for ever.
QThreadPool *longJobPool();

// Opens a file, folder or manual with the program the desktop has for it.
// The desktop's launcher ("xdg-open" on PATH) runs without a shell, with the
// URL as its one argument; `failed`, when given, runs on the GUI thread when
// the launcher cannot start or ends without success (it may run the program
// it found until that program ends), unless `context` is gone by then.
// Without a launcher Qt's own desktop services try, and `failed` runs at once
// when they cannot.
void openWithDesktop(const QUrl &url, QObject *context = nullptr, std::function<void()> failed = {});

// For the programs' start: a closed peer never ends the process; standard
// output and error stay open (a later file must never take their numbers)
// but lead to /dev/null.
void ignoreSigpipe();
void silenceStandardStreams();

// SIGTERM and SIGINT caught from the very start and turned into a byte on a
// pipe, so that a stop that arrives early still reaches the first event loop
// that runs. The pipe's read end, -1 when it could not be made.
int catchStopSignals();
// Reads away the stops that the pipe holds.
void drainStopSignals(int fd);

} // namespace tavrel::platform
