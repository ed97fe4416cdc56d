// The export worker: the run with its free-space test and dispatch, the
// status and log lines, the file copy with progress, and the small helpers
// the exports share.

#include "exportthread.h"

#include "outputfile.h"

#include "worker/workerwindow.h"

#include "settings/fileops.h"
#include "settings/report.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"

#include <QFile>
#include <QFileInfo>
#include <QTime>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// A fixed minimum tested before any export starts; it does not depend on how large the output will
// be.
constexpr quint64 kRunFreeSpace = 5242880; // 5 MiB
// 512 KiB a read, which also sets how much is copied between progress updates.
constexpr qint64 kCopyBlock = 524288;

} // namespace

CExportThread::CExportThread()
    : CWorkerThread(nullptr)
{
}

CExportThread::~CExportThread() = default;

// Only raises the flag and logs; it does not wait. The frame loop and the file copy poll the flag
// and stop at their next check.
void CExportThread::cancelJob()
{
    cancelFlag = true;
    // The task can be gone already, since runTask clears it at its end.
    if (CFullTask *ft = fullTask(); ft && ft->log)
        ft->log->writeLog(QStringLiteral("Warning : Export interrupted."), 3);
}

// The flag has to be set before the wait, or the caller would be held until the export had run to
// its end.
void CExportThread::cancel()
{
    cancelJob();
    wait();
}

void CExportThread::run()
{
    runTask();
}

// Builds the output path from the task's first step: folder /out and title clip give /out/clip.
// Otherwise the title itself is taken as the path. Without a task the result is empty.
QString CExportThread::destination() const
{
    CFullTask *ft = fullTask();
    if (!ft)
        return QString();
    // A task for a plain folder names the export in that folder (its reader
    // let only a plain name through); never relative to where the program
    // runs.
    const CTask *step = ft->taskAt(0);
    if (step && !step->destIsDatabase && !step->destFolder.isEmpty() && isPlainPathComponent(ft->title))
        return step->destFolder + QLatin1Char('/') + ft->title;
    return ft->title;
}

void CExportThread::log(const QString &text, int level)
{
    if (CFullTask *ft = fullTask(); ft && ft->log)
        ft->log->writeLog(text, level);
}

// The report receives the whole line, the worker window just the state for the task's identifier.
// Note that writeStatus takes the state last, while it comes second here.
void CExportThread::setStatus(
    const QString &message, const QString &status, const QString &progress, const QString &remaining)
{
    CFullTask *ft = fullTask();
    if (!ft)
        return;
    if (ft->report)
        ft->report->writeStatus(message, progress, remaining, status);
    if (WorkerWindow *w = parentWindow())
        w->setFullTaskStatus(ft->identifier, status);
}

// Marks the start of a stage: the empty strings send no progress or remaining time with the
// message.
void CExportThread::announce(const QString &text)
{
    setStatus(text, QStringLiteral("Running"), QString(), QString());
    log(text, 1);
}

// To be called once the output is published, because it reports Done and 100% without checking
// anything.
void CExportThread::succeed(const QString &text)
{
    setStatus(text, QStringLiteral("Done"), QStringLiteral("100%"), QString());
    log(text, 1);
}

// Negative times show as 00:00:00, and whole days are dropped to stay within QTime's range: 90000
// seconds becomes 3600, shown as 01:00:00.
QString CExportThread::clockText(qint64 seconds)
{
    if (seconds < 0)
        seconds = 0;
    return QTime(0, 0).addSecs(int(seconds % 86400)).toString(QStringLiteral("hh:mm:ss"));
}

// The progress line of the frame loops: percent of frames done and the time
// left by the elapsed time per frame.
void CExportThread::frameProgress(const QString &text, qint64 n, qint64 lastFrame)
{
    const qint64 count = lastFrame + 1;
    // Integer division rounds down: frame 49 of 200 gives 4900 / 200 = 24. The last frame stays
    // below 100 too; succeed() reports the full value.
    const qint64 percent = count > 0 ? n * 100 / count : 0;
    QString remaining = clockText(0);
    // Frame 0 gives no rate to work with and would divide by zero, so the time stays at 00:00:00.
    if (n > 0) {
        const double e = double(exportTimer.elapsed());
        // Scales the elapsed time to all frames and subtracts what has passed: 10000 ms at n = 50
        // of 200 gives 40000 - 10000 = 30000 ms, shown as 00:00:30.
        remaining = clockText(qint64((e * (double(count) / double(n)) - e) / 1000.0));
    }
    progressText = QStringLiteral("%1 %").arg(percent);
    remainingTime = remaining;
    if (CFullTask *ft = fullTask(); ft && ft->report)
        ft->report->writeStatus(text, progressText, remaining, QStringLiteral("Running"));
}

// Every frame loop of the exports: the cancel request is read before the
// first frame and after every frame but the last.
bool CExportThread::frameLoop(qint64 last, const std::function<FrameStep(qint64 n)> &step)
{
    // With a negative last there is nothing to do, and the loop returns true even if a cancel is
    // pending.
    if (last >= 0 && cancelFlag)
        return false;
    for (qint64 n = 0; n <= last; ++n) {
        switch (step(n)) {
        case FrameStep::Failed:
            return false;
        // An early end counts as success, unlike a cancel, which returns false with no error text.
        case FrameStep::End:
            return true;
        case FrameStep::Next:
            break;
        }
        // The flag is not read after the last frame, so a cancel arriving that late does not turn
        // a completed loop into a failed one.
        if (n < last && cancelFlag)
            return false;
    }
    return true;
}

// Checks the free space, loads the clip and picks the export by the step's type text. The exports
// return a bool and leave their reason in errorText; the closing status for a failure or a cancel
// is written here, that for success by the exports through succeed().
void CExportThread::runTask()
{
    errorText.clear();
    started = true;
    busyFlag = true;
    CFullTask *ft = fullTask();
    // Just the first step of the task is exported.
    CTask *step = ft ? ft->taskAt(0) : nullptr;
    bool done = false;

    if (!step) {
        // Space is measured in the folder that will hold the output, since the output itself need
        // not exist yet: /out/clip is tested at /out.
        errorText = QStringLiteral("Error: Failed to export file");
    } else if (!hasFreeDiskSpace(QFileInfo(destination()).absolutePath(), kRunFreeSpace)) {
        errorText = QStringLiteral("Error: Disk is full.");
    } else {
        const QString name = step->type;
        const bool movConversion
            = name == QLatin1String("Mov file") || name == QLatin1String("Uncompressed mov file");
        const QString source = step->sourceFile(0);
        // The exports read the clip's entry without loading it, so this must come before the
        // dispatch. A mov conversion is refused below and needs no clip.
        if (!movConversion && !clip.loadFolder(4, source)) {
            errorText = clip.withLoadCause(QStringLiteral("Error: Failed to read database source %1").arg(source));
        } else if (movConversion) {
            errorText = QStringLiteral("Error: Export to mov file is not supported in this thread");
        } else if (name == QLatin1String("WAV file")) {
            done = exportWav();
        } else if (name == QLatin1String("M2V file")) {
            done = exportM2v();
        } else if (name == QLatin1String("AC3 file")) {
            done = exportAc3();
        } else if (name == QLatin1String("Mov file ")) {
            // This type text ends in a space, which alone sets it apart from the "Mov file"
            // refused above. Trimming the name would make this branch unreachable.
            done = exportMovCopy();
        } else if (name == QLatin1String("ASSET")) {
            done = exportPackage(true);
        } else if (name == QLatin1String("CPL")) {
            done = exportCpl();
        } else if (name == QLatin1String("Digital Cinema Package")) {
            done = exportPackage(false);
        } else if (name == QLatin1String("SAF")) {
            done = exportSaf();
        } else if (name == QLatin1String("JPEG 2000 image sequence")) {
            done = exportJpeg2000Sequence();
        } else if (name == QLatin1String("MXF OPatom file")) {
            done = exportMxfOpAtom();
        } else if (name == QLatin1String("MJ2 video only file")) {
            done = exportMj2();
        } else if (name == QLatin1String("Mpeg file")) {
            done = exportMpg();
        } else {
            errorText = QStringLiteral("Error: Unknown export format");
        }
    }

    if (!done) {
        // The flag is looked at before errorText, so a job that stopped after a cancel is reported
        // as cancelled even if it left an error. A job that finished in spite of a late cancel
        // does not come here.
        if (cancelFlag) {
            const QString message = QStringLiteral("Warning ! Export cancelled by user.");
            setStatus(message, QStringLiteral("Cancelled"), QString(), QString());
            log(message, 3);
        } else {
            // Some paths fail without a text, such as a failed buffer allocation in
            // copyFileWithProgress.
            if (errorText.isEmpty())
                errorText = QStringLiteral("Error: Failed to export file");
            setStatus(errorText, QStringLiteral("Failed"), QString(), QString());
            log(errorText, 4);
        }
    }
    busyFlag = false;
    // Released last: setStatus, log and destination all look the task up and do nothing useful
    // without it.
    setFullTask(nullptr);
}

// Returns 1 when the copy is published, 0 on failure and -1 on cancel. The caller sets totalBytes,
// copiedBytes and the timer; copiedBytes is added to, not reset. The data goes to a reserved file
// that replaces the destination at the very end.
int CExportThread::copyFileWithProgress(const QString &source, const QString &destination)
{
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCopyBlock]);
    if (!buffer)
        return 0;
    if (!QFileInfo::exists(source)) {
        errorText = QStringLiteral("Error: Cannot find source file %1.").arg(source);
        return 0;
    }
    quint64 size = 0;
    // The size read here is the target the loop must hit exactly; a source that changes length
    // meanwhile makes the copy fail.
    if (!getFileSize(source, size)) {
        errorText = QStringLiteral("Error: Cannot get file size %1.").arg(source);
        return 0;
    }
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        errorText = QStringLiteral("Error: Cannot open file %1.").arg(source);
        return 0;
    }
    // Replacing the source by itself would lose it (a link, or a second path).
    if (isSameFile(source, destination)) {
        ::close(in);
        errorText = QStringLiteral("Error: Cannot copy file %1 onto itself.").arg(source);
        return 0;
    }
    // Receives the descriptor of the reserved file, which has to be closed on each path below.
    int out = -1;
    const QString temp = reserveOutputFile(destination, &out);
    if (temp.isEmpty()) {
        ::close(in);
        errorText = QStringLiteral("Error: Cannot create file %1.").arg(destination);
        return 0;
    }

    auto writeError = [&](int err) {
        // A full disk and an exhausted quota share one message with a fixed number; other errors
        // show their own errno.
        if (err == ENOSPC || err == EDQUOT)
            errorText = QStringLiteral("Error: Cannot create file %1. Error %2. Disk full ?").arg(destination).arg(112);
        else
            errorText = QStringLiteral("Error: Cannot create file %1. Error %2").arg(destination).arg(err);
    };

    int result = 0;
    // Counts this file alone and decides when the copy is complete, while copiedBytes serves the
    // progress display.
    quint64 fileBytes = 0;
    qint64 lastPercent = 0;
    for (;;) {
        const ssize_t n = ::read(in, buffer.get(), size_t(kCopyBlock));
        // A read interrupted by a signal has moved no data and is simply repeated.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            errorText = QStringLiteral("Error while reading source file %1. Error %2").arg(source).arg(errno);
            break;
        }
        // An empty source does not fail here: size is 0 too, so the block passes through and the
        // comparison below sets result to 1.
        if (n == 0 && fileBytes < size) {
            // The source shrank after its size was read.
            errorText = QStringLiteral("Error: Copy size mismatch.");
            break;
        }
        bool failed = false;
        // write may accept less than it was given: if 200000 of 524288 bytes go out, the next
        // round sends the remaining 324288.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer.get() + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            // A write of zero bytes is treated as a full disk; repeating it could loop forever.
            if (w <= 0) {
                writeError(w < 0 ? errno : ENOSPC);
                failed = true;
                break;
            }
            done += w;
            if (cancelFlag) {
                result = -1;
                failed = true;
                break;
            }
        }
        if (failed)
            break;
        copiedBytes += n;
        // Without a total there is no percentage, and the test also prevents a division by zero.
        if (n > 0 && totalBytes > 0) {
            const qint64 percent = qint64(double(copiedBytes) / double(totalBytes) * 100.0);
            // Updates at steps of more than one percent, so after 10 the next line comes at 12,
            // not 11. This keeps the report from being rewritten for each block.
            if (qAbs(percent - lastPercent) > 1) {
                lastPercent = qMin<qint64>(percent, 100);
                progressText = QStringLiteral("%1 %").arg(lastPercent);
                const qint64 elapsed = exportTimer.isValid() ? exportTimer.elapsed() : 0;
                if (elapsed > 0) {
                    // Time left follows from the rate so far: with 250 of 1000 bytes copied in
                    // 10000 ms, 750 / 250 * 10000 = 30000 ms. copiedBytes is above zero here
                    // because n was just added.
                    const qint64 left
                        = qint64(double(totalBytes - copiedBytes) / double(copiedBytes) * double(elapsed));
                    remainingTime = QTime(0, 0).addMSecs(int(left % 86400000)).toString(QStringLiteral("hh:mm:ss"));
                }
                if (CFullTask *ft = fullTask(); ft && ft->report)
                    ft->report->writeStatus(QStringLiteral("Exporting database %1 to %2").arg(clip.m_entry.m_media.title, ft->title),
                        progressText, remainingTime, QStringLiteral("Running"));
            }
        }
        // Catches a cancel that came after the block's last write, so even a fully written copy is
        // given up before it is published.
        if (cancelFlag) {
            result = -1;
            break;
        }
        fileBytes += quint64(n);
        // Ends the copy as soon as the expected size is reached, without another read to find the
        // end of the file.
        if (fileBytes == size) {
            result = 1;
            break;
        }
        if (fileBytes > size) {
            errorText = QStringLiteral("Error: Copy size mismatch.");
            break;
        }
    }
    ::close(in);
    // Closing can still report a write error that was held back, so for a complete copy its result
    // counts. After a failure or cancel the file is discarded anyway.
    if (result == 1 && ::close(out) != 0) {
        writeError(errno);
        result = 0;
    } else if (result != 1) {
        ::close(out);
    }
    // The rename follows the close, so an existing destination is left in place until the new file
    // is complete.
    if (result == 1 && !publishOutputFile(temp, destination)) {
        errorText = QStringLiteral("Error: Cannot create file %1. Error %2").arg(destination).arg(errno);
        result = 0;
    }
    if (result != 1)
        discardOutputFile(temp);
    return result;
}

// Gives the length of frame n in units of 1/90000 second; 24 frames a second make 90000 / 24 =
// 3750. Where the exact length is not whole, n selects a repeating pattern whose sum is exact, so
// no drift builds up.
int frameDurationTicks(const QString &rate, qint64 n)
{
    if (n < 0)
        n = 0;
    if (rate == QLatin1String("24.00"))
        return 3750;
    // The exact length is 3753.75. Four frames of 3754, 3753, 3754 and 3754 add up to 15015, which
    // is 4 * 3753.75.
    if (rate == QLatin1String("23.98"))
        return n % 4 == 1 ? 3753 : 3754;
    if (rate == QLatin1String("25.00"))
        return 3600;
    if (rate == QLatin1String("30.00"))
        return 3000;
    if (rate == QLatin1String("29.97"))
        return 3003;
    // The exact length is 1876.875. One frame of 1876 and seven of 1877 make 15015 for eight
    // frames.
    if (rate == QLatin1String("47.95"))
        return n % 8 == 0 ? 1876 : 1877;
    if (rate == QLatin1String("48.00"))
        return 1875;
    if (rate == QLatin1String("60.00"))
        return 1500;
    if (rate == QLatin1String("50.00"))
        return 1800;
    // The exact length is 1501.5, so each pair takes 1501 + 1502 = 3003.
    if (rate == QLatin1String("59.94"))
        return n % 2 == 0 ? 1501 : 1502;
    // Rates are compared as exact text, so "24" without decimals also ends here. Callers must
    // expect 0 before dividing by the result.
    return 0;
}

// Picks count neighbouring channels, starting at first, out of interleaved big-endian 16-bit words
// and returns the number of samples written. With 6 words a frame, first 2 and count 2, 12 words
// yield words 2, 3, 8 and 9, so 4 samples. The destination must have room for them; its size is
// not checked.
int extractChannels(qint16 *destination, const quint8 *source, qint64 words, int first, int count, int perFrame)
{
    if (!destination || !source || words <= 0 || first < 0 || count < 0 || perFrame <= 0)
        return 0;
    // Words to pass over after the wanted channels, 6 - 2 - 2 = 2 in that case; held at zero so
    // the walk cannot step backwards.
    const qint64 rest = qMax(0, perFrame - first - count);
    if (qint64(first) + count + rest == 0)
        return 0;
    int written = 0;
    qint64 at = 0; // words walked
    while (at < words) {
        // Each step is capped by the words left, so a cut-off last frame gives fewer samples
        // instead of a read past the source.
        at += qMin<qint64>(first, words - at);
        const qint64 take = qMin<qint64>(count, words - at);
        // The high byte comes first: 12 34 (hex) becomes 0x1234. Going through quint16 keeps the
        // bit pattern, so FF FE becomes -2.
        for (qint64 i = 0; i < take; ++i, ++at)
            destination[written++] = qint16(quint16((source[2 * at] << 8) | source[2 * at + 1]));
        at += qMin<qint64>(rest, words - at);
    }
    return written;
}
