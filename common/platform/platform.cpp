/*
 * Answers questions about the machine and the process (folders, disk space, processors, memory),
 * and handles signals, standard streams and desktop launches. The memory answer takes the longest
 * path: memoryRoom reads the address-space limit, memoryRoomFrom matches the process's cgroup
 * lines to the mounts that show them, and cgroupRoom climbs from there, each step only able to
 * lower the result. For stops, catchStopSignals comes first, as drainStopSignals needs the
 * descriptor it returns; the signal handler writes to the same pipe.
 */
#include "platform/platform.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QThreadPool>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace tavrel::platform {

QString userProfileFolder()
{
    QString profile = qEnvironmentVariable("USERPROFILE");
    if (profile.isEmpty())
        profile = qEnvironmentVariable("HOME");
    if (profile.isEmpty())
        profile = QDir::homePath();
    // "/home/a//" becomes "/home/a"; the size test keeps a lone "/" from becoming empty.
    while (profile.size() > 1 && profile.endsWith(QLatin1Char('/')))
        profile.chop(1);
    return profile;
}

bool volumeSpace(const QString &path, quint64 *freeBytes, quint64 *totalBytes)
{
    QString probe = path.isEmpty() ? QStringLiteral(".") : path;
    QFileInfo info(probe);
    // The root is its own parent, which ends the climb even when nothing on the way exists.
    while (!info.exists()) {
        const QString parent = info.absolutePath();
        if (parent == info.absoluteFilePath())
            break;
        info = QFileInfo(parent);
    }
    struct statvfs st {};
    if (::statvfs(QFile::encodeName(info.absoluteFilePath()).constData(), &st) != 0)
        return false;
    // f_bavail leaves out the blocks reserved for root, and f_frsize is the unit of both counts.
    // The outputs are written only after statvfs has succeeded.
    if (freeBytes)
        *freeBytes = quint64(st.f_bavail) * quint64(st.f_frsize);
    if (totalBytes)
        *totalBytes = quint64(st.f_blocks) * quint64(st.f_frsize);
    return true;
}

int processorCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask counts the processors this process may run on: pinned to 2 of 8, it gives
    // 2 where sysconf would say 8. The call fails when the kernel's mask is larger than cpu_set_t,
    // hence the fallback.
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0)
            return n;
    }
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? int(n) : 1;
}

namespace
{

// A file that cannot be opened gives empty text, which the number parsers below reject.
QByteArray readSmallFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    // These files are a few kilobytes at most: more is not theirs.
    return f.read(1 << 20);
}

// The value after `key` on its line ("MemAvailable:   123 kB"), in the
// line's unit; false when the key is missing or the value is not a number.
bool keyedNumber(const QByteArray &text, const QByteArray &key, quint64 *value)
{
    for (const QByteArray &line : text.split('\n')) {
        // The whole key: "inactive_file" is not "inactive_file_other".
        if (!line.startsWith(key) || (line.size() > key.size() && !std::isspace(uchar(line[key.size()]))))
            continue;
        // "   123 kB" is simplified to "123 kB", whose first piece is "123". The first line with
        // the key decides; if its value is no number, *value becomes 0.
        bool ok = false;
        *value = line.mid(key.size()).simplified().split(' ').value(0).toULongLong(&ok);
        return ok;
    }
    return false;
}

// Saturates instead of wrapping: 2^54 KiB would be 2^64 bytes, which wraps to 0 and would read as
// no memory left.
quint64 kibToBytes(quint64 kib)
{
    return kib > kNoMemoryBound / 1024 ? kNoMemoryBound : kib * 1024;
}

// A single number in a cgroup file; "max" and v1's page-rounded 2^63 mean
// no limit.
bool cgroupNumber(const QByteArray &text, quint64 *value)
{
    bool ok = false;
    const quint64 v = text.trimmed().toULongLong(&ok);
    if (!ok || v >= (quint64(1) << 62))
        return false;
    *value = v;
    return true;
}

// mountinfo writes blanks, tabs, new lines and backslashes as octal escapes.
QByteArray unescapeMountField(const QByteArray &field)
{
    QByteArray out;
    for (qsizetype i = 0; i < field.size(); ++i) {
        // "\040" is octal for 32, a blank. A backslash without three octal digits after it is kept
        // as it is.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            bool ok = false;
            const int c = digits.toInt(&ok, 8);
            if (ok && digits.size() == 3) {
                out += char(c);
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// `root` is the part of the cgroup hierarchy that the mount shows, `point` the folder where it
// appears. An empty `point` means that no such mount was found.
struct CgroupMount {
    QByteArray root, point;
};

// The cgroup2 mount and the v1 mount holding the memory controller.
void cgroupMounts(const QByteArray &mountinfo, CgroupMount *v2, CgroupMount *v1)
{
    for (const QByteArray &line : mountinfo.split('\n')) {
        // The number of optional fields before " - " varies, so each side is counted from its own
        // start: root and mount point on the left, file system type and super options (where v1
        // names its controllers) on the right.
        const qsizetype dash = line.indexOf(" - ");
        if (dash < 0)
            continue;
        const QList<QByteArray> head = line.left(dash).split(' ');
        const QList<QByteArray> tail = line.mid(dash + 3).split(' ');
        if (head.size() < 5 || tail.size() < 3)
            continue;
        const CgroupMount mount{unescapeMountField(head[3]), unescapeMountField(head[4])};
        if (tail[0] == "cgroup2" && v2->point.isEmpty())
            *v2 = mount;
        else if (tail[0] == "cgroup" && tail[2].split(',').contains("memory") && v1->point.isEmpty())
            *v1 = mount;
    }
}

// The folder of the process's cgroup `path` below `mount`; empty when the
// mount does not show it.
QString cgroupFolder(const QString &fsRoot, const CgroupMount &mount, const QByteArray &path)
{
    if (mount.point.isEmpty() || !path.startsWith('/'))
        return QString();
    QByteArray rel = path;
    if (mount.root != "/") {
        // With root "/a/b", the path "/a/b/c" gives "/c", while "/a/bc" is refused because no
        // slash follows the root.
        if (!path.startsWith(mount.root) ||
            (path.size() > mount.root.size() && path[mount.root.size()] != '/'))
            return QString();
        rel = path.mid(mount.root.size());
    }
    // cgroupRoom climbs by cutting text, so a ".." would lead it through folders that are not the
    // cgroup's parents.
    if (rel.split('/').contains(".."))
        return QString();
    return fsRoot + QFile::decodeName(mount.point + rel);
}

// The least room any cgroup from `folder` up to `top` leaves below its
// limit; its file cache not yet used again counts as free, as the kernel
// takes it back before it refuses memory.
quint64 cgroupRoom(QString folder, const QString &top, const char *limitFile, const char *usageFile,
    const QByteArray &inactiveKey)
{
    quint64 room = kNoMemoryBound;
    while (folder.startsWith(top)) {
        quint64 limit = 0, usage = 0, inactive = 0;
        if (cgroupNumber(readSmallFile(folder + QLatin1Char('/') + QLatin1String(limitFile)), &limit)) {
            if (!cgroupNumber(readSmallFile(folder + QLatin1Char('/') + QLatin1String(usageFile)), &usage))
                usage = 0;
            // With limit 1000, usage 900 and inactive 300, usage drops to 600 and the room is 400.
            // Taking the smaller of the two keeps the unsigned subtraction from wrapping when the
            // files were read at different moments.
            if (keyedNumber(readSmallFile(folder + QStringLiteral("/memory.stat")), inactiveKey, &inactive))
                usage -= std::min(usage, inactive);
            room = std::min(room, limit > usage ? limit - usage : 0);
        }
        if (folder.size() <= top.size())
            break;
        // Cuts the last component but never goes shorter than `top`, so the mount point itself is
        // still read before the loop ends.
        folder = folder.left(std::max<qsizetype>(folder.lastIndexOf(QLatin1Char('/')), top.size()));
    }
    return room;
}

} // namespace

MemoryRoom memoryRoomFrom(const QString &procSelf, const QString &meminfo, const QString &fsRoot,
    quint64 addressLimit)
{
    MemoryRoom room;
    quint64 value = 0;
    if (keyedNumber(readSmallFile(meminfo), "MemAvailable:", &value))
        room.resident = kibToBytes(value);

    CgroupMount v2, v1;
    cgroupMounts(readSmallFile(procSelf + QStringLiteral("/mountinfo")), &v2, &v1);
    for (const QByteArray &line : readSmallFile(procSelf + QStringLiteral("/cgroup")).split('\n')) {
        // hierarchy:controllers:path, the path holding any further colons.
        const qsizetype a = line.indexOf(':'), b = a < 0 ? -1 : line.indexOf(':', a + 1);
        if (b < 0)
            continue;
        const QByteArray controllers = line.mid(a + 1, b - a - 1), path = line.mid(b + 1);
        // A v2 line looks like "0::/x", a v1 line like "5:memory:/x". Both kinds can be present,
        // and the smaller room wins.
        const bool unified = line.left(a) == "0" && controllers.isEmpty();
        const CgroupMount &mount = unified ? v2 : v1;
        if (!unified && !controllers.split(',').contains("memory"))
            continue;
        const QString folder = cgroupFolder(fsRoot, mount, path);
        if (folder.isEmpty())
            continue;
        const QString top = fsRoot + QFile::decodeName(mount.point);
        room.resident = std::min(room.resident,
            unified ? cgroupRoom(folder, top, "memory.max", "memory.current", "inactive_file")
                    : cgroupRoom(folder, top, "memory.limit_in_bytes", "memory.usage_in_bytes",
                          "total_inactive_file"));
    }

    if (addressLimit != kNoMemoryBound) {
        // Without a readable VmSize this stays 0 and the whole limit counts as room.
        quint64 mapped = 0;
        keyedNumber(readSmallFile(procSelf + QStringLiteral("/status")), "VmSize:", &mapped);
        mapped = kibToBytes(mapped);
        room.addressSpace = addressLimit > mapped ? addressLimit - mapped : 0;
    }
    return room;
}

MemoryRoom memoryRoom()
{
    struct rlimit limit {};
    quint64 addressLimit = kNoMemoryBound;
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        addressLimit = quint64(limit.rlim_cur);
    return memoryRoomFrom(QStringLiteral("/proc/self"), QStringLiteral("/proc/meminfo"), QString(),
        addressLimit);
}

QString programFolder()
{
    QString dir;
    if (QCoreApplication::instance())
        dir = QCoreApplication::applicationDirPath();
    // applicationDirPath needs an application object; before there is one, the link to the running
    // executable gives the folder.
    if (dir.isEmpty()) {
        const QFileInfo exe(QStringLiteral("/proc/self/exe"));
        dir = QFileInfo(exe.symLinkTarget()).absolutePath();
    }
    return dir;
}

QString vlmQtLibraryPath()
{
    return programFolder() + QStringLiteral("/libVlmQt.so");
}

void sleepMs(unsigned long milliseconds)
{
    QThread::msleep(milliseconds);
}

QThreadPool *longJobPool()
{
    // Never a wait for a free thread: every job here lives until stopped.
    static QThreadPool pool;
    // The static initializer raises the thread limit exactly once, even when several threads make
    // the first call together. The pool's destructor waits for running jobs, so they must be
    // stopped before the program exits.
    static const bool unbounded = [] {
        pool.setMaxThreadCount(1024);
        return true;
    }();
    Q_UNUSED(unbounded);
    return &pool;
}

void ignoreSigpipe()
{
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}

namespace
{

// Read end, then write end; -1 until catchStopSignals has made the pipe. Global because a signal
// handler receives no context of its own.
int g_stopPipe[2] = { -1, -1 };

void onStopSignal(int)
{
    const char byte = 1;
    // Nothing to do when the pipe is full: a stop is already pending.
    [[maybe_unused]] const ssize_t n = ::write(g_stopPipe[1], &byte, 1);
}

} // namespace

int catchStopSignals()
{
    if (g_stopPipe[0] >= 0)
        return g_stopPipe[0];
    // The pipe is made before the handlers are installed, so that onStopSignal has a valid
    // descriptor to write to. O_NONBLOCK keeps the handler from hanging on a full pipe and lets
    // drainStopSignals finish on an empty one.
    if (::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return -1;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    return g_stopPipe[0];
}

void drainStopSignals(int fd)
{
    char buffer[16];
    // Ends when read reports an empty pipe, so `fd` must be non-blocking. Several stops may be
    // taken in one call.
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
}

void openWithDesktop(const QUrl &url, QObject *context, std::function<void()> failed)
{
    const QPointer<QObject> guard(context);
    // A null guard alone could mean either that no context was given or that it has been
    // destroyed; only the second suppresses the report.
    const bool watched = context != nullptr;
    const auto report = [guard, watched, failed = std::move(failed)] {
        if (failed && (!watched || guard))
            failed();
    };
    // QDesktopServices starts the launcher detached and only learns whether
    // it could start: a launcher that finds no program says so in its exit
    // status alone.
    const QString launcher = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (launcher.isEmpty()) {
        if (!QDesktopServices::openUrl(url))
            report();
        return;
    }
    // No parent: the program the launcher runs must outlive a closed window.
    auto *process = new QProcess;
    process->setProgram(launcher);
    process->setArguments({ url.toString(QUrl::FullyEncoded) });
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // After FailedToStart no finished signal follows, so the report and the deletion happen here.
    // A crash is followed by finished, and handling it here too would report it twice. deleteLater
    // is needed because the process is still emitting the signal.
    QObject::connect(process, &QProcess::errorOccurred, process, [process, report](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        report();
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::finished, process,
        [process, report](int code, QProcess::ExitStatus status) {
            if (status != QProcess::NormalExit || code != 0)
                report();
            process->deleteLater();
        });
    // Started only after both connections exist, so no early failure is missed.
    process->start();
}

void silenceStandardStreams()
{
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0)
        return;
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    // If stdout or stderr was closed, open may have returned 1 or 2 itself; closing that number
    // would free it again for a later file.
    if (null > STDERR_FILENO)
        ::close(null);
}

} // namespace tavrel::platform
