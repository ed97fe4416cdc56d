#pragma once

// The executor's export worker: runs one export task on its own thread,
// loads the task's source clip, dispatches on the export format name and
// writes the task's final status. The exports share the progress members
// below; every file they deliver appears under its name only once complete.

#include "worker/workerthread.h"

#include "clipdb/cdb.h"

#include <QElapsedTimer>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <functional>

class IndexedEssence;
class MyFile;

class CExportThread : public CWorkerThread
{
    Q_OBJECT

public:
    CExportThread();
    ~CExportThread() override;

    // Sets the cancel flag and notes the interruption in the task's log.
    void cancelJob() override;
    // The same, then waits until the thread has finished.
    void cancel();

    // The thread's body, callable on the current thread.
    void runTask();

    // One status line in the task's report, and the status to the window.
    void setStatus(const QString &message, const QString &status, const QString &progress,
        const QString &remaining);

    // 1 copied, 0 failed (errorText set), -1 cancelled. The destination is
    // replaced only by a complete copy.
    int copyFileWithProgress(const QString &source, const QString &destination);

    bool exportPackage(bool asset);
    bool exportCpl();
    bool exportMovCopy();
    bool exportM2v();
    bool exportAc3();
    bool exportWav();
    bool exportSaf();
    bool exportJpeg2000Sequence();
    bool exportMxfOpAtom();
    bool exportMxf();
    bool exportMxf3D();
    bool exportMj2();
    bool exportMpg();

    // "hh:mm:ss" of a number of seconds, counted from midnight (wraps).
    static QString clockText(qint64 seconds);

    myCDB clip;
    QString errorText;
    QString progressText;
    QString remainingTime;
    QElapsedTimer exportTimer;
    qint64 totalBytes = 0;
    qint64 copiedBytes = 0;
    std::atomic<bool> started { false };

protected:
    void run() override;
    // The progress line after frame n of a frame loop; the cancel request
    // is read after it returns (tests act on a given frame here).
    virtual void frameProgress(const QString &text, qint64 n, qint64 lastFrame);

private:
    // How one frame of a frame loop went: on to the next, the export ended
    // early with success, or failed.
    enum class FrameStep { Next, End, Failed };
    // What a stream export's reader gives for one frame.
    enum class StreamFrame { Bytes, Skip, End, Failed };
    using StreamReader = std::function<StreamFrame(qint64 n, quint8 *&data, qint64 &size)>;

    void log(const QString &text, int level);
    void announce(const QString &text);
    void succeed(const QString &text);
    QString destination() const;
    bool frameLoop(qint64 last, const std::function<FrameStep(qint64 n)> &step);
    bool streamFrames(MyFile &out, qint64 last, const QString &text, const StreamReader &next);
    // The stream exports' buffer; `buffer` of indexedFrame holds as much.
    static constexpr qint64 kTransferBuffer = 768768;
    StreamFrame indexedFrame(
        IndexedEssence &in, qint64 n, bool longEntries, quint8 *buffer, quint8 *&data, qint64 &size);
    bool finishMxf(MyFile &writer, bool created, qint64 written, bool ok);
};

// The image sequence's file name of stored frame i in `folder` (ending in
// its separator): fields and eyes as they follow each other in the track,
// left top, left bottom, right top, right bottom; numbers of six digits
// or more.
QString sequencePictureName(const QString &folder, const QString &title, const QString &ext, qint64 i, int fields,
    bool stereo);

// Ticks of the 90 kHz clock of frame n at the clip's frame-rate text; 0 for
// a rate without an entry.
int frameDurationTicks(const QString &rate, qint64 n);

// Takes `count` channels from `first` on out of interleaved big-endian
// 16-bit samples of `perFrame` channels, in host order; stops when the
// `words` source words are used up, whole frames or not. Words written.
int extractChannels(qint16 *destination, const quint8 *source, qint64 words, int first, int count,
    int perFrame);
