#pragma once

// The executor's audio dubbing worker: replaces the audio of one database
// clip with a composition of new tracks and silences, writes the new audio
// in the form of the clip database's type, puts it in place of the old audio
// (or into the clip's movie) and updates the clip's description and package
// files. One object lives as long as the window; it runs one job at a time.

#include "worker/workerthread.h"

#include "clipdb/cdb.h"
#include "clipdb/krvmedia.h"
#include "clipdb/mediaidx.h"
#include "media/audiodubbing.h"
#include "mediafile/mediafile.h"
#include "mediafile/myfile.h"

#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

class CProfile;

class CAudioDubThread : public CWorkerThread
{
    Q_OBJECT

public:
    static constexpr int kMaxInputs = 20;
    static constexpr int kFrameBufferSize = 192000;
    static constexpr int k24BitBufferSize = 96096;
    static constexpr int kZeroBufferSize = 64000;

    // What the run keeps of each input besides its reader.
    struct InputInfo {
        int slot = -1;         // -1: the entry is free
        QString key;           // AUDIO_FILE_ID of its tracks, "Silence" for a silence
        QString path;          // "NA" for a silence
        int audioType = 1;     // 1 PCM, 2 AC-3, 13 Dolby E
        int trackCount = 0;
        int sourceKind = 0;    // 0 media file, 1 database clip
        int endSilence = 0;
        bool ended = false;    // the reader has given its last packet
    };

    CAudioDubThread();
    ~CAudioDubThread() override;

    // Hand-over by the window (or by the converter driver after the
    // extraction): clears the cancel request, stores the task, marks the
    // worker busy and starts the thread. False, and nothing started, while
    // the worker is busy.
    bool startJob(CFullTask *fullTask, bool audioExtracted);

    void cancelJob() override;

    // Consumes a cancel request: logs it, writes the "Cancelled" status and
    // answers true once per request.
    bool checkCancel();
    void setStatus(const QString &reportText, const QString &status, const QString &progress,
        const QString &remaining);
    void updateProgress();

    // One video frame of new audio: 1 with `length` bytes in `buffer` (at
    // least kFrameBufferSize bytes), 0 when the inputs have ended, -1 on a
    // failure.
    int readAudioFrame(uint8_t *buffer, int *length);
    // Writes a block and, with `pad`, zeros up to a multiple of 16 bytes;
    // the bytes written, 0 for an empty block, -1 with `error` set.
    qint64 writeAudioData(MyFile &writer, const void *data, qint64 length, bool pad, QString *error);
    bool openInputStreams(int input);
    int findInputByKey(const QString &key, int n) const;
    void releaseInput(int input);
    void closeInputs();
    // Decoders for the AC-3 streams of a media file input, which the reader
    // otherwise hands on as they are.
    bool openAc3Decoders(CMediaFile &input);

    // Puts the new audio (data file `dub`, its index `dubIndex`) into the
    // clip's movie `movie`: in place when old and new audio are both PCM,
    // otherwise by writing a new movie beside it and renaming it over.
    bool overdubMovie(const QString &dub, const QString &dubIndex, const QString &movie, QString *error);
    bool overdubInPlace(const QString &dub, const QString &dubIndex, const QString &movie, QString *error);
    bool rebuildMovie(const QString &dub, const QString &dubIndex, const QString &movie, QString *error);

    // The job's clip, loaded by the window before the start.
    myCDB clip;
    bool forExport = false;
    std::atomic<bool> audioExtracted { false };

    // Run state (read by the tests between steps).
    QList<QString> warnings;
    int frameCount = 0;
    int framesDone = 0;
    CAudioDubbing dubbing;
    int addEndSilence = 0;
    int channelCount = 0;
    int lastReportedPercent = -1;
    QString progressText;
    MyFile audioFile;
    MyFile indexFile;
    QElapsedTimer startTime;
    QString frameRateText;
    bool started = false;
    std::array<std::unique_ptr<CMediaFile>, kMaxInputs> inputs;
    std::array<InputInfo, kMaxInputs> inputInfo;
    int inputCount = 0;
    qint64 audioBytesWritten = 0;
    KrvMedia dubbedAudioInfo;
    KrvMedia savedClipInfo;
    MediaIndexHeader indexHeader;
    MediaIndexEntry indexEntry;
    int passes = 1;
    // The database type of the running job ("Korvel" when no task is set).
    QString dbType = QStringLiteral("Korvel");

    // Test seams: a failure at finishing step `step` (see run), and a hook
    // called at every frame of the frame loop and of the overdub.
    static void setFaultAtForTesting(int step);
    using FrameHook = void (*)(int phase, int frame);
    static void setFrameHookForTesting(FrameHook hook);

protected:
    void run() override;

private:
    void setWantedAudioBytes(int samples);
    int readPassThroughFrame(uint8_t *buffer, int *length);
    int inputsReady(int samples);
    int fillInputs(int samples);
    bool mixInputs(uint8_t *buffer, int samples);
    // An ended input whose end silence is on: zeros up to the frame.
    bool padEndedInput(int input);
    static void callFrameHook(int phase, int frame);
    void logLine(const QString &text, int level);
    QString elapsedText() const;

    std::unique_ptr<uint8_t[]> m_zeroBuffer;
    // The reader's profile for a job without a task step (tests).
    std::unique_ptr<CProfile> m_fallbackProfile;
};
