#pragma once

// The executor's copy worker: one long-lived thread object owned by the
// window, running one copy job at a time. A job adds a clip of another clip
// database (a content.dbc path) or a clip stored on a Korvel unit (an
// "ftp://" address) to the current database, or splits a stereoscopic clip
// into a left and a right clip, copying, downloading, splitting or
// converting its files into a temporary clip folder first.
//
// The base's flags stand for the worker's own: busyFlag is "busy" (set by the
// window at the hand-over, cleared by the worker on every way out of a job),
// cancelFlag is the cancel request (set by the window, read and cleared by
// checkCancelled). The base's parentWindow() and fullTask() are the owner
// window and the job in progress; isBusy() also covers the moment between
// the job clearing busyFlag and the thread actually ending.
//
// Every copy, split and conversion routine returns 1 done, 0 failed, -1
// cancelled; a cancellation has already been logged and reported by
// checkCancelled.

#include "transfer/ftptransfer.h"
#include "worker/workerthread.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>

// Frame buffers of the essence copies: a long-GOP video frame, a JPEG 2000
// frame.
inline constexpr quint32 kCopyVideoCapacity = 2097152;
inline constexpr quint32 kCopyJp2kCapacity = 14000000;

class CFullTask;
struct KrvMedia;
struct KrvUuid;
struct DbClipJob;

class CCopyThread : public CWorkerThread
{
    Q_OBJECT

public:
    // ---- the worker: hand-over, thread body, reports, cancel and source checks

    CCopyThread();
    // Waits for a running job: the run reaches the derived members.
    ~CCopyThread() override;

    // Hand-over by the window: false, and nothing started, while busy.
    // Otherwise marks the worker busy, clears the cancel request, stores the
    // task, reports "Pre-processing task..." and starts the thread with the
    // caller's priority.
    bool startJob(CFullTask *fullTask);

    // The thread's body, callable on the current thread (tests): the Korvel
    // clip add for an "ftp://" source, the database clip add otherwise.
    void runJob();

    // One status line to the task's report and the status to the window;
    // nothing at all while the worker has no window.
    void reportProgress(const QString &message, const QString &status, const QString &progress,
        const QString &remaining);
    // True once per cancel request, after logging and reporting it.
    bool checkCancelled();
    // True with the file's size when it exists and can be measured;
    // otherwise logs and reports the failure, clears busyFlag, returns false.
    bool checkSourceFile(const QString &path, qint64 &size);

    // The start of every add operation: resets the job's counters and texts,
    // sets m_running, starts m_jobTimer and reports "Copying files...".
    void beginJob();
    // A line of the task's log (1 plain, 3 warning, 4 error).
    void writeLog(const QString &text, int level);
    // A failed job: the message logged at the error level and reported with
    // "Failed", busyFlag cleared.
    void failJob(const QString &message);
    // Time since beginJob as "hh:mm:ss".
    QString elapsedText() const;

    // Bytes the job has to copy, summed by the add operation before copying.
    std::atomic<qint64> m_totalSize { 0 };
    // Bytes copied so far in the job.
    std::atomic<qint64> m_copiedSize { 0 };
    // Last remaining time ("hh:mm:ss") and progress ("%1 %") reported.
    QString m_remainingText;
    QString m_progressText;
    // Started when an add operation begins.
    QElapsedTimer m_jobTimer;
    // Set when an add operation begins and left set.
    std::atomic<bool> m_running { false };

    // ---- Korvel clip add: five FTP downloads into a temporary clip folder

    void addKrvClip();
    // True when the file was downloaded. On failure the reason has been
    // logged and reported, busyFlag and cancelFlag cleared and, when not
    // empty, the cleanup path removed.
    bool downloadFromKorvel(const QString &remotePath, const QString &localPath, const QString &hostPart,
        const QString &cleanupPath, const QString &message);
    // The units' FTP port and speed limits, unless a test runs its own
    // server or shortens them.
    void setFtpPort(quint16 port) { m_ftpPort = port; }
    void setFtpLimits(const ftpTransfer::Limits &limits) { m_ftpLimits = limits; }
    quint16 m_ftpPort = 21;
    ftpTransfer::Limits m_ftpLimits;

    // ---- database clip add, and the two-pass 3D split

    void addDbClip();

    // ---- database clip file plan; clip description, package and final move
    // (part of addDbClip: its helpers are declared here)

    enum class PlanRoutine { None, CopyFile, CopyEssence, ConvertContainer, SplitEssence, SplitIndexed };

    // What one pass of a database clip add writes into its temporary folder
    // and what the new description records. Paths are empty for a file the
    // pass does not write.
    struct ClipFilePlan {
        QString video;
        PlanRoutine videoRoutine = PlanRoutine::None;
        bool newVideoUuid = false;
        // The per-eye index a split of an indexed clip writes.
        QString splitVideoIndex;
        // The whole clip's video index, copied for types 5 and 8.
        QString videoIndex;
        QString extData;
        QString extIndex;
        QString audio;
        PlanRoutine audioRoutine = PlanRoutine::None;
        bool newAudioUuid = false;
        // False when the sound lies inside the video file or a split has
        // already placed it.
        bool copyAudio = false;
        QString audioIndex;
        // Names recorded in the new description.
        QString videoName;
        QString videoIndexName;
        QString audioName;
        QString audioIndexName;
    };

    // ".MJ2", ".Z4V", ".MOV" ...: the video file name's last four characters
    // in capitals.
    static QString videoSuffix(const KrvMedia &media);
    static bool isRawContainer(const KrvMedia &media);
    static QString videoIndexSuffix(const KrvMedia &media);
    static QString audioIndexSuffix(const KrvMedia &media);
    // The plan of pass `pass` (0 left or single, 1 right). `media` is the
    // source record (audio already cleared when no audio stream is
    // selected); `videoUuid` and `audioUuid` are the pass's new UUIDs, used
    // where the plan gives the file a new one.
    static ClipFilePlan planClipFiles(const KrvMedia &media, bool split, int pass, bool sourceIsAvc,
        const QString &folder, const QString &title, const KrvUuid &videoUuid, const KrvUuid &audioUuid);
    // The compressed bit-rate code of one eye: half the source's rate in the
    // table of the clip's standard. -1 for a standard outside the table.
    static int halfBitrateCode(int code, int standardIndex);
    // True for the stream types whose BITRATE holds a code of the table
    // (the Z4 kinds); the others store bit/s.
    static bool storesBitrateCode(int streamType);
    // One eye's BITRATE of a stereoscopic clip described by `pair`: half
    // the pair's rate, as a code where the stream type stores codes; -1 for
    // a standard outside the table.
    static int eyeBitrate(const KrvMedia &pair);

    // One pass's description rewrite, hashes, package and thumbnail in its
    // temporary folder: 1 done, 0 failed (already logged and reported), -1
    // cancelled.
    int writeClipDescription(DbClipJob &job, int pass);
    // The pass's audio and audio index files: the same results.
    int copyPassAudio(DbClipJob &job, int pass);

    // ---- file copy with job-wide progress and remaining time

    int copyFile(QString source, QString destination);
    // Job percentage and remaining time after `m_copiedSize` has grown: a
    // "Running" report with `message` whenever the percentage has moved by 2
    // points or more from `lastPercent`, the call's last reported value.
    void progressStep(qint64 &lastPercent, const QString &message);
    // "hh:mm:ss" of the time left when `done` of `total` bytes took
    // `elapsedMs`, modulo 24 hours; empty when no estimate can be made.
    static QString remainingTimeText(qint64 total, qint64 done, qint64 elapsedMs);

    // ---- essence copy through MXF frame buffers

    int copyEssence(QString source, QString destination, const KrvMedia *media, bool audio);

    // ---- 3D essence split and the MXF pair split

    int splitEssence(const QString &source, const QString &left, const QString &right, KrvMedia *media,
        const KrvUuid &leftUuid, const KrvUuid &rightUuid);
    int splitMxfPair(const QString &sourceVideo, const QString &sourceAudio, const QString &leftVideo,
        const QString &rightVideo, KrvMedia *media);
    // The asset UUIDs the last MXF pair split gave its outputs, [0] left,
    // [1] right: each eye's video and audio files carry UUIDs of their own.
    quint8 m_pairVideoUuid[2][16] = {};
    quint8 m_pairAudioUuid[2][16] = {};
    // Pictures of each eye's track the last split wrote, [0] left, [1]
    // right; 0 when it did not finish.
    qint64 m_eyePictures[2] = { 0, 0 };

    // ---- indexed file split

    int splitIndexedFile(const QString &sourceData, const QString &sourceAudio, const QString &sourceIndex,
        const QString &leftData, const QString &rightData, const QString &leftIndex,
        const QString &rightIndex, KrvMedia *media);

    // ---- indexed essence conversion of .MJ2/.Z4V containers

    int convertVideoIndex(QString container, QString destination, KrvMedia *media);
    int convertAudioIndex(QString container, QString destination, KrvMedia *media);

protected:
    void run() override;
};
