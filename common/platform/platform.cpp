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

#include <csignal>
#include <fcntl.h>
#include <sched.h>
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
    while (profile.size() > 1 && profile.endsWith(QLatin1Char('/')))
        profile.chop(1);
    return profile;
}

bool volumeSpace(const QString &path, quint64 *freeBytes, quint64 *totalBytes)
{
    QString probe = path.isEmpty() ? QStringLiteral(".") : path;
    QFileInfo info(probe);
    while (!info.exists()) {
        const QString parent = info.absolutePath();
        if (parent == info.absoluteFilePath())
            break;
        info = QFileInfo(parent);
    }
    struct statvfs st {};
    if (::statvfs(QFile::encodeName(info.absoluteFilePath()).constData(), &st) != 0)
        return false;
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
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0)
            return n;
    }
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? int(n) : 1;
}

QString programFolder()
{
    QString dir;
    if (QCoreApplication::instance())
        dir = QCoreApplication::applicationDirPath();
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
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
}

void openWithDesktop(const QUrl &url, QObject *context, std::function<void()> failed)
{
    const QPointer<QObject> guard(context);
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
    process->start();
}

void silenceStandardStreams()
{
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0)
        return;
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    if (null > STDERR_FILENO)
        ::close(null);
}

} // namespace tavrel::platform
