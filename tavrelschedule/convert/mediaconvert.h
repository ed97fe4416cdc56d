#pragma once

// The conversion engine of one import, merge or movie-export run: it opens
// the sources through its media readers, writes the clip's essence and index
// files into the work folder and reports its progress on the task's status
// report. The worker creates one per run, calls one run operation, reads the
// error text and the warnings and deletes it.

#include "mediafile/mediafile.h"
#include "mediafile/myfile.h"

#include "clipdb/krvmedia.h"
#include "clipdb/mediaidx.h"
#include "media/h264parser.h"
#include "media/vc1parser.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWaitCondition>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

struct AVFormatContext;
class CDbManager;
class CFullTask;
class CMyInputSource;
class CPacket;
class CWorkerThread;
class WorkerWindow;

// Destination database types whose clips are cinema packages, and those of
// the JPEG 2000 units.
inline bool isCinemaType(const QString &type)
{
    return type == QLatin1String("DCP/PLX") || type == QLatin1String("Vestaline");
}
inline bool isJp2kDeviceType(const QString &type)
{
    return type == QLatin1String("Z4_HD") || type == QLatin1String("QRT");
}

// Audio channels of a Z4 clip, whatever the source carries.
inline constexpr int kZ4Channels = 8;

// The audio file's own write error, or one of ours when it gave none (a file
// that was never opened fails silently).
QString audioWriteFailure(const MyFile &file);

class CMediaConvert
{
public:
    // An entry of the open GOP, in decoding order: the .idx entry and what
    // the reorder step needs to give it its temporal offset.
    struct GopEntry {
        MediaIndexEntry entry;
        int32_t temporalRef = 0;
        int32_t wrap = 0;
        int32_t displayBase = 0;
        int32_t gopPosition = 0;
    };

    static constexpr int kDisplaySlots = 250;

    // The picture writer's GOP bookkeeping of the eye that is not being
    // written: the pictures of a stereoscopic pair alternate in the one
    // track, each eye with GOPs and a display order of its own.
    struct EyeGop {
        bool trackingStarted = false;
        int32_t prevTemporalRef = 0;
        int32_t temporalRefWrap = 0;
        int32_t temporalRef = 0;
        int32_t gopPosition = 0;
        std::array<int32_t, kDisplaySlots> displaySlots;
        std::vector<std::unique_ptr<GopEntry>> entries;
        EyeGop() { displaySlots.fill(-1); }
    };
    // What the pair's track indexes for both eyes: the left picture's
    // coding type, temporal reference and GOP start.
    struct LeftPicture {
        int type = 0;
        int32_t temporalRef = 0;
        bool gopStart = false;
    };
    static constexpr int kZeroBufferSize = 96000;
    static constexpr int kAudioBufferSize = 192000;

    // `task` and `owner` may be null. The creator fills m_taskId afterwards.
    CMediaConvert(CFullTask *task, const QString &workFolder, const QString &clipFolder,
        WorkerWindow *window, CWorkerThread *owner, bool audioNeedsConverter, bool noExtraFiles,
        int passIndex);
    virtual ~CMediaConvert();
    CMediaConvert(const CMediaConvert &) = delete;
    CMediaConvert &operator=(const CMediaConvert &) = delete;

    // --- Import run ---
    // Allocates the run's two audio buffers, then runs import.
    bool startImport();
    // One import of the task's one or two inputs into the work folder: true
    // when the essence, index, description and package files are complete.
    bool import();
    // Zeroes what a run counts and tracks (frames, offsets, GOP state,
    // warnings, the description): an import and a merge start clean.
    void resetRunState();
    // Where a run of a clip from a unit keeps what it fetched for the next
    // run: beside the database's temporary folder that holds the work
    // folder, under the same clip folder name. Empty when the work folder
    // is not inside one (a destination that is not a database).
    QString resumeFolderOfWork() const;

    // --- Single-input frame loop ---
    // `mode` 0: loop until the input is finished. 1 finished, ended by a
    // writer or cancelled; negative on failure with m_errorText.
    int processOneInput(int input, int mode);
    // A threaded encoder slot of the input's reader could take another packet.
    bool HasFreeEncoder(int input);

    // --- Two-input frame loop ---
    int processTwoInputs();

    // --- 3D merge ---
    // Merges the two clips of `clips` (left, right) into one 3D clip.
    bool merge(CDbManager *clips);
    // The audio of one frame, then its left and right picture: 1, or -1.
    int mergeFrame();
    // One frame of the merged clip's sound (already in the destination's
    // layout) with its index entry where the type has one: 1, or -1.
    int writeMergeAudio(const uint8_t *data, qint64 bytes);
    // Closes the three readers and the four files; `complete`: the
    // description holds the final counts. False when a file does not close.
    bool closeMergeFiles(bool complete);

    // --- Reporting and checks ---
    // A step's message on the task's log and status report and in the
    // window's task list; with two inputs it names the input.
    void reportStatus(int input, const QString &message, const QString &status,
        const QString &progress, const QString &remaining);
    bool isCancelled();
    // A reader's text that merely warns: it never fails a step.
    static bool isWarningText(const QString &text);
    // Waits at most 50 ms for a reader's wake: the readers wake m_frameReady
    // without a lock of ours, so a wake can be missed and is never relied on.
    void waitForFrame();
    // 1, or -1 with m_errorText. `input` -1 checks the video alone.
    int checkWrittenFrames(int input);
    int saveDbFile(const QString &folder, KrvMedia *media);
    // GOP entries at the end of a clip that cannot be shown whole.
    static int countIncompleteTail(const int32_t *displaySlots, int count);
    void padOddFrameCount(int enable, int *count);

    // --- Source and decoder opening ---
    int prepareSource(int input);
    int openSource(int input);
    bool checkRemoteDiskSpace(int input);
    int openCodecs(int input);

    // --- Destination essence and index files ---
    int createVideoDestination(int input, KrvMedia *media);
    bool openVideoFiles(int input, KrvMedia *readerMedia, const QString &videoPath,
        const QString &indexPath, QString &error, KrvMedia *media);
    int createAudioDestination(int input, KrvMedia *media);
    bool openAudioFiles(KrvMedia *readerMedia, const QString &audioPath, const QString &indexPath,
        QString &error, KrvMedia *media);
    int closeDestinationFiles();

    // --- Helpers of source opening and of the destination files ---
    // The timing probe reads at most this much of a file.
    static constexpr int64_t kProbeBytes = 50000000;
    // Room kept free beyond a remote clip's estimated size.
    static constexpr int64_t kRemoteSpaceMargin = 5242880;
    // Bytes a remote unit clip needs in the work folder: its pictures by
    // recording bit-rate code (10-bit only with a 10-bit profile) and eight
    // channels of 16-bit sound at 48 kHz.
    static int64_t remoteClipBytesNeeded(int64_t frames, int standard, int bitrateCode, bool tenBits);
    // Input record `input` of the job, or null.
    CMyInputSource *inputRecord(int input) const;
    // False, with the text set, for an index that names no reader.
    bool validInput(int input);
    // The destination database type of the task's profile, or empty.
    QString destinationDbType() const;
    // The encoding family (VIDEO_CODEC) of the task's first step, or empty.
    QString destinationFamily() const;
    // The clip title, once it is known to be usable as a file name.
    bool destinationTitle(QString &title);
    // The file names, inside the work folder, of input `input`'s picture
    // (`video`) or sound essence and its index (empty when none).
    bool destinationNames(int input, const KrvMedia *media, bool video, QString &essence, QString &index);

    // --- Compressed picture writer and GOP index ---
    int writeCompressedPicture(int input);
    int writeJpeg2000Picture(int input);
    void trimMpeg2Stuffing(const uint8_t *packet, int *skip, int *size);
    bool reorderGop(int codec, int32_t *displaySlots);
    // Makes `input`'s GOP bookkeeping the writer's own (the members below),
    // keeping the other eye's aside.
    void useGopOf(int input);
    // Two inputs whose pictures go, left then right, into one MXF track.
    bool pairInOneTrack() const;
    bool isGopComplete(int count);
    bool flushGopIndex();

    // --- Progress and remaining time ---
    // After each written frame: one status line whenever the percentage
    // text in `progress` (the stored one, m_progressText) changes.
    void reportProgress(int input, AVFormatContext *format, QString &progress);
    // "hh:mm:ss" (modulo 24 hours) still needed from `done` to `total` at
    // the pace of `elapsedMs`, plus `queueSeconds`; one blank when nothing
    // is done yet.
    static QString remainingTimeText(int64_t total, int64_t done, int64_t elapsedMs, int64_t queueSeconds);
    bool isMergeTask() const;
    void writeProgressLine(const QString &message, const QString &progress, const QString &remaining);

    // --- Audio frame writers ---
    int ProcessAudio(CMediaFile *reader);
    int processAudioOfInput(int input);
    // Takes sound frame `frame` of the input off its queues unwritten: 1, or
    // -1 with m_errorText.
    int dropAudioFrame(int input, int64_t frame);
    // Sound goes no further than the pictures read (`pictureFrames` frames,
    // -1 when the source does not count them): 0 when the ready sound frame
    // m_audioFrames may go on, 1 when it waits for its picture, 2 when every
    // picture is read and it was dropped (`*dropped` counts those; kept
    // queued, it would leave the reader waiting for room for ever), -1 with
    // m_errorText.
    int holdSoundBeyondPictures(int input, int64_t pictureFrames, bool allPictures, int64_t *dropped);
    // Once the sound has ended (its last frame completed with silence) and
    // for frames of no samples, a sound frame is always ready: one ahead of
    // the `shown` frames of pictures written waits for them.
    bool soundWaitsForPictures(const CMediaFile &reader, int64_t shown) const;
    int writeKorvelAudio(int input);
    int writeMxfAudio(int input);

    // --- Audio completion ---
    bool completeAudio(int input);
    bool completeAudioKorvel(int input);
    bool completeAudioMxf(int input);
    bool completeAudioZ4(int input);

    // --- Audio writers and completion: shared steps ---
    // The rate whose cadence the MXF sound of cinema clips follows: 23.98
    // and 29.97 count as 24 and 30 when the profile plays them so.
    static QString mxfAudioRateText(const CMediaFile &reader);
    // The samples each edit unit of the MXF sound holds: those of the rate
    // above, or of the output rate when integer-rate material plays at the
    // NTSC rate (its frames are lengthened to it).
    static int mxfEditUnitSamples(const CMediaFile &reader, int frame);
    int writeKorvelAc3(int input, int samples);
    // Indexes the AC-3 bytes written since the last entry and pads them to 16.
    bool closeAc3Entry();
    bool writeAudioIndexEntry(int size);
    // Zero bytes appended to a raw data file, any length.
    bool writeZeros(MyFile &file, qint64 bytes);
    // The run's buffers, made here when the run entry point has not.
    uint8_t *audioBuffer();
    // One frame's samples read into the work buffer; null (with the error
    // text set) on failure.
    int16_t *readAudioFrame(CMediaFile &reader, int samples, int channels);
    const uint8_t *zeroBuffer();

    // --- Clip description of an import ---
    // Completes `media` from the reader of `input`, the engine's counters and
    // the task, after the last frame and before the files are closed.
    // `excludedFrames` trailing frames are left out of the clip. 1, or -1.
    int fillClipDescription(int input, KrvMedia *media, int excludedFrames);
    // 0 undefined, 1 I only, 2 I and P, 3 I, P and B, 4 I and B: from the
    // profile's GOP text, or from the pictures counted when it is empty.
    static int gopStructureCode(const QString &gopOption, int countI, int countP, int countB);

    // --- Essence digests, package XML and clip file ---
    // Cinema-style types only ("DCP/PLX", "Vestaline", "QRT"); any other type
    // succeeds at once. 1, or -1 with m_errorText.
    int writePackageFiles(int input, KrvMedia *media, const QString &dbFolder, bool clearHashes);
    // SHA-1 of an essence file named in the clip description, looked for in
    // the final clip folder and then in the work folder.
    int hashEssence(const QString &fileName, quint8 *digest);

    // --- Z4 pictures, extended-line data and Z4 audio frames ---
    // 1 written, 5 frame dropped (both pictures of a 3D pair), 0 input
    // finished (audio), -1 failure with m_errorText.
    int processZ4AudioOfInput(int input, bool *moreAudio);
    int Z4_ProcessAudio(CMediaFile *reader, bool *moreAudio);
    int writeZ4Frame(int input, bool *moreAudio);
    int writeZ4Picture(int input);
    int writeZ4PictureData(int input);
    // The frame's packets (two for a 3D input) looked up in `packets`: their
    // count, 5 when one is unusable (all are dropped), -1 when one is missing.
    int z4FramePackets(int input, CPacket **packets);
    bool openExtendedLineFiles(CMediaFile &reader);
    bool writeExtendedLines(CMediaFile &reader, uint8_t *data, uint64_t size, quint32 number);

    // --- Two-input frame loop: stereoscopic combination, readers in step ---
    // Korvel: packs the right eye into the left picture of the current
    // frame (over-under or side by side). 1 handed on, 5 dropped in both
    // inputs, -1 with m_errorText when a packet is missing.
    int packStereoPicture();
    // Korvel: once every picture of the left eye has gone to its coder, the
    // coder's drain (which pairs with no right picture) is handed on to it.
    // True while that drain still has pictures to give.
    bool handOnLeftDrain();
    // Z4_HD post-processing: mixes the lines of frames n and n + 1 of both
    // eyes into two new pictures and lets the writers drop frames n + 1.
    bool postProcessFieldPairs(int64_t n);
    // Korvel: the decoded picture waits, free, for packing; other types: the
    // picture is in the reader's written-out queue.
    bool isFrameAvailable(int input, int64_t frame);
    // Reads once from each input that does not yet hold input 0's current
    // frame. A failing input's result is negative (m_errorText set) and the
    // input after it is not read.
    void readInputsStep(bool *bothReady, int *result0, int *result1);

    // --- Members ---
    CWorkerThread *m_pThread = nullptr;
    QString m_taskId;
    WorkerWindow *m_pWindow = nullptr;
    QStringList m_warnings;
    CMediaFile m_reader[2];
    H264StreamInfo m_h264Parser[2] {};
    Vc1Parser m_vc1Parser[2];
    QString m_destVideoPath;
    KrvMedia m_media {};
    QString m_progressText;
    std::atomic<bool> m_cancelled { false };
    CFullTask *m_pTask = nullptr;
    bool m_audioNeedsConverter = false;
    QWaitCondition m_frameReady;
    std::atomic<bool> m_ok { true };
    QString m_errorText;
    // The first error reported with the "Failed" status: what the final
    // failure line of the run names.
    QString failureCause() const;
    // True when that error came before the run was asked to stop: the run
    // failed of itself, whatever a later cancel says.
    bool failedBeforeCancel() const;
    QString m_workFolder;
    QString m_clipFolder;
    QElapsedTimer m_runTime;
    QElapsedTimer m_reportTime;
    int32_t m_reorderCount = 0;
    int32_t m_passIndex = -1;
    bool m_noExtraFiles = false;
    // The file name of the clip's description in its folder; a movie
    // export names it after its movie.
    QString m_descriptionName = QStringLiteral("content.dbc");
    mutable QMutex m_causeLock;
    QString m_failureCause;
    bool m_failedBeforeCancel = false;
    bool m_trackingStarted = false;
    bool m_ac3Pending = false;
    int32_t m_ac3Samples = 0;
    int32_t m_prevTemporalRef = 0;
    int32_t m_videoFrames = 0;
    int32_t m_audioFrames = 0;
    int32_t m_mergeFrames = 0;
    int32_t m_temporalRefWrap = 0;
    int32_t m_countB = 0;
    int32_t m_countP = 0;
    int32_t m_countI = 0;
    MyFile m_videoFile;
    MyFile m_videoIndexFile;
    MyFile m_audioFile;
    MyFile m_audioIndexFile;
    CDbManager *m_pMergeClips = nullptr;
    CMediaFile m_mergeReader;
    CMyInputSource *m_pMergeSource = nullptr;
    QList<CMyInputSource *> *m_pInputs = nullptr;
    int32_t m_gopPosition = 0;
    std::array<int32_t, kDisplaySlots> m_displaySlots {};
    int64_t m_videoOffset = 0;
    int64_t m_audioOffset = 0;
    int32_t m_audioEntryBytes = 0;
    int32_t m_audioSamplesDue = 0;
    // Both buffers come from malloc (the run entry points); the destructor
    // frees them.
    uint8_t *m_zeroBuffer = nullptr;
    std::array<int32_t, 4> m_pictureInfo {};
    uint8_t *m_audioBuffer = nullptr;
    std::vector<std::unique_ptr<GopEntry>> m_gopEntries;
    // The input whose GOP bookkeeping the members above hold, the other
    // eye's, and the left eye's last picture.
    int m_gopEye = 0;
    EyeGop m_otherEyeGop;
    LeftPicture m_leftPicture;
};
