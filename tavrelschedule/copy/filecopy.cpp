// Whole-file copies of a copy job, with the job-wide progress and remaining
// time that every copy, split and conversion loop of the worker reports.
//
// The source is held with a shared lock and the destination with an
// exclusive one for the length of the copy, so that our own programs never
// write a file that is being copied, nor copy one that is being written.

#include "copythread.h"

#include "settings/fileops.h"

#include <QFile>
#include <QFileInfo>
#include <QTime>

#include <cerrno>
#include <limits>
#include <memory>
#include <new>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kBlockSize = 524288;
constexpr qint64 kDayMs = 24LL * 3600 * 1000;
// The error number our reports have always shown for a full disk.
constexpr unsigned kDiskFullError = 112;

class Fd
{
public:
    explicit Fd(int fd = -1)
        : m_fd(fd)
    {
    }
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }
    // The close's own result: a delayed write error shows up here.
    int close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd >= 0 ? ::close(fd) : 0;
    }

private:
    int m_fd;
};

bool isDiskFull(int err)
{
    return err == ENOSPC || err == EDQUOT;
}

QString writeError(const QString &destination, int err)
{
    if (isDiskFull(err))
        return QStringLiteral("Error: Cannot create file %1. Error %2. Disk full ?").arg(destination).arg(kDiskFullError);
    return QStringLiteral("Error: Cannot create file %1. Error %2").arg(destination).arg(unsigned(err));
}

} // namespace

QString CCopyThread::remainingTimeText(qint64 total, qint64 done, qint64 elapsedMs)
{
    if (elapsedMs <= 0 || done <= 0)
        return QString();
    const long double estimate = static_cast<long double>(total - done) / done * elapsedMs;
    // More copied than planned (a source that grew) leaves nothing to wait for.
    qint64 ms = 0;
    if (estimate >= static_cast<long double>(std::numeric_limits<qint64>::max()))
        ms = std::numeric_limits<qint64>::max();
    else if (estimate > 0)
        ms = static_cast<qint64>(estimate);
    return QTime(0, 0).addMSecs(int(ms % kDayMs)).toString(QStringLiteral("hh:mm:ss"));
}

void CCopyThread::progressStep(qint64 &lastPercent, const QString &message)
{
    const qint64 total = m_totalSize;
    const qint64 done = m_copiedSize;
    if (total <= 0 || done < 0)
        return;
    // Multiplied first: 53 of 100 is 53 %, not the 52.99... of 0.53 x 100.
    const long double share = static_cast<long double>(done) * 100 / total;
    const qint64 percent = share >= static_cast<long double>(std::numeric_limits<qint64>::max())
        ? std::numeric_limits<qint64>::max()
        : static_cast<qint64>(share);
    if (percent - lastPercent <= 1 && lastPercent - percent <= 1)
        return;
    lastPercent = qMin<qint64>(percent, 100);
    m_progressText = QStringLiteral("%1 %").arg(lastPercent);
    const QString remaining = remainingTimeText(total, done, m_jobTimer.isValid() ? m_jobTimer.elapsed() : 0);
    if (!remaining.isEmpty())
        m_remainingText = remaining;
    reportProgress(message, QStringLiteral("Running"), m_progressText, m_remainingText);
}

int CCopyThread::copyFile(QString source, QString destination)
{
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kBlockSize]);
    if (!buffer)
        return 0;
    if (!QFileInfo::exists(source)) {
        writeLog(QStringLiteral("Error: Cannot find source file %1.").arg(source), 4);
        return 0;
    }
    quint64 unsignedSize = 0;
    if (!getFileSize(source, unsignedSize) || unsignedSize > quint64(std::numeric_limits<qint64>::max())) {
        writeLog(QStringLiteral("Error: Cannot get file size %1.").arg(source), 4);
        return 0;
    }
    const qint64 measured = qint64(unsignedSize);
    const QString name = QFileInfo(source).fileName();
    writeLog(QStringLiteral("Debug: Copying %1 (Size: %2)").arg(name).arg(measured), 1);
    const QString message = QStringLiteral("Copying %1").arg(name);

    // Non-blocking so that a source swapped for a named pipe since it was
    // measured cannot hold the job up; only a regular file is copied.
    Fd in(::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat sourceStat {};
    if (in.get() < 0 || ::fstat(in.get(), &sourceStat) != 0 || !S_ISREG(sourceStat.st_mode)
        || ::flock(in.get(), LOCK_SH | LOCK_NB) != 0) {
        writeLog(QStringLiteral("Error: Cannot open file %1.").arg(source), 4);
        return 0;
    }
    // Emptied only once the lock is ours; the lock also refuses the source
    // itself as destination, which would otherwise be emptied before it is
    // read.
    Fd out(::open(QFile::encodeName(destination).constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644));
    struct stat st {};
    if (out.get() < 0 || ::flock(out.get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(out.get(), &st) != 0
        || (S_ISREG(st.st_mode) && ::ftruncate(out.get(), 0) != 0)) {
        writeLog(QStringLiteral("Error: Cannot create file %1.").arg(destination), 4);
        return 0;
    }

    qint64 copied = 0;
    qint64 lastPercent = 0;
    for (;;) {
        ssize_t got;
        do
            got = ::read(in.get(), buffer.get(), size_t(kBlockSize));
        while (got < 0 && errno == EINTR);
        if (got < 0) {
            const int err = errno;
            writeLog(QStringLiteral("Error while reading source file %1. Error %2").arg(source).arg(unsigned(err)), 4);
            return 0;
        }
        qint64 written = 0;
        do {
            if (written < got) {
                const ssize_t put = ::write(out.get(), buffer.get() + written, size_t(got - written));
                if (put < 0) {
                    const int err = errno;
                    if (err == EINTR)
                        continue;
                    writeLog(writeError(destination, err), 4);
                    return 0;
                }
                written += put;
            }
            if (checkCancelled())
                return -1;
        } while (written < got);
        m_copiedSize += got;
        if (got > 0)
            progressStep(lastPercent, message);
        if (checkCancelled())
            return -1;
        copied += got;
        if (got == 0 || copied >= measured)
            break;
    }
    in.close();
    if (out.close() != 0) {
        writeLog(writeError(destination, errno), 4);
        return 0;
    }
    if (copied < measured) {
        // A shortened copy would pass for the whole file.
        writeLog(QStringLiteral("Error: Source file %1 ended after %2 of %3 bytes.").arg(source).arg(copied).arg(measured), 4);
        return 0;
    }
    if (copied != measured)
        writeLog(QStringLiteral("Warning: Data size copied may not be valid"), 3);
    return 1;
}
