#pragma once

// Z4 UHD essence files and Z4 GOPs. One object writes the essence files that
// Z4 units and their databases keep outside MXF (QuickTime with uncompressed
// 4:2:2 video and one sound track, or Motion JPEG 2000 with four stereo
// tracks), and builds the GOPs (512-byte header, sound area, picture area)
// that a clip is sent to a unit as, with the double buffer and the sender
// thread of that transfer.

#include <QElapsedTimer>
#include <QString>
#include <QThread>
#include <QtGlobal>

#include <atomic>
#include <cstdint>
#include <memory>

#include "devices/z4data.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVOutputFormat;
struct AVStream;
class CEntry;
class CPacket;
class CWorkerThread;
class CZ4UHD_file;
class myCDB;

// One slot of the transfer's double buffer.
struct Z4GopBuffer {
    static constexpr uint64_t kDataSize = 11124288;
    // One 2048 x 1080 packed 10-bit picture.
    static constexpr uint64_t kScratchSize = 5529600;

    struct FreeDeleter {
        void operator()(uint8_t *p) const;
    };
    std::unique_ptr<uint8_t, FreeDeleter> data;
    std::unique_ptr<uint8_t, FreeDeleter> scratch;
    uint64_t size = 0;
    // Handed between the filling and the sending thread: written with
    // release, read with acquire.
    std::atomic<bool> free { true };
};

// The pictures and sound of the clip being sent, one frame per call.
class Z4FrameSource
{
public:
    virtual ~Z4FrameSource() = default;
    // 1 a frame (pictures and, when `audio` is asked for, its sound), 0 the
    // clip ended, -1 failed with `error`. Pointers stay valid until the next
    // call of readFrame or releaseFrame.
    virtual int readFrame(int pictures, const CPacket **first, const CPacket **second, bool wantAudio,
        const uint8_t **audio, int64_t *audioBytes, QString *error) = 0;
    virtual void releaseFrame() = 0;
};

// Sends the filled slots of its owner in turn and reports the progress.
class CCnxn_send_gop_thread : public QThread
{
public:
    explicit CCnxn_send_gop_thread(CZ4UHD_file *owner);
    void run() override;
    bool SendGop(CZ4UHD_file *owner, Z4GopBuffer &slot);
    void ReportProgress(CZ4UHD_file *owner);

    // Written by the sender; read by the worker once m_bRunning is false.
    QString m_text;
    std::atomic<bool> m_bStop { false };
    CZ4UHD_file *m_pOwner;
    std::atomic<bool> m_bRunning { true };
    int m_lastSlot = -1;
};

class CZ4UHD_file
{
public:
    CZ4UHD_file(const QString &fileName, int videoStandard);
    virtual ~CZ4UHD_file();
    CZ4UHD_file(const CZ4UHD_file &) = delete;
    CZ4UHD_file &operator=(const CZ4UHD_file &) = delete;

    bool Create(bool ac3, int channels, int sampleRate, bool eightBit, int fileKind, bool noAudio);
    int64_t WriteVideoFrame(const void *data, int64_t size);
    int64_t WriteAudioFrame(const void *data, int64_t size);
    bool Close(int64_t &audioBytesFlushed);
    bool Close()
    {
        int64_t ignored = 0;
        return Close(ignored);
    }
    int64_t GetWrittenSize() const;
    AVCodecContext *GetVideoCodecContext() const;

    // One GOP (a frame, or one field of an interlaced frame) into `out`,
    // which holds Z4GopBuffer::kDataSize bytes, `scratch` kScratchSize.
    // The GOP size, or -1.
    int64_t BuildGop(uint8_t *out, const CEntry &clip, const CPacket *first, const CPacket *second,
        const uint8_t *audio, int64_t audioBytes, int64_t frameNumber, uint8_t *scratch, int interlaced,
        int field);

    // Sends the clip (the first of the transfer worker's list) to the unit
    // of the worker's task as GOPs. True when the whole clip was delivered.
    bool SendToDevice(CWorkerThread *worker, const myCDB *clip);
    // The same over frames that the caller supplies (`clip` describes them).
    bool SendFrames(CWorkerThread *worker, const CEntry &clip, Z4FrameSource &source);

    QString m_error;
    AVStream *m_pVideoStream = nullptr;
    AVStream *m_pAudioStreams[4] = {};
    CWorkerThread *m_pTransferThread = nullptr;
    std::atomic<uint64_t> m_nGopsSent { 0 };
    int64_t m_nFramesTotal = 0;
    int m_socket = -1;
    std::unique_ptr<uint8_t[]> m_pAudioStaging;
    int64_t m_nAudioPending = 0;
    int64_t m_nFrameAudioBytes = 0;
    int64_t m_nDeviceOffset = 0;
    Z4GopBuffer m_gop[2];
    QString m_fileName;
    QString m_lastPercent;
    AVFormatContext *m_pFormatContext = nullptr;
    int m_iVideoStandard = 63;
    bool m_bEightBit = false;
    const AVOutputFormat *m_pOutputFormat = nullptr;
    QElapsedTimer m_transferTime;
    int m_nAudioStreams = 1;
    int m_iKind = 8;
    int m_nPicturesRead = 0;

    // The unit's data port (tests point it at a simulator).
    quint16 m_dataPort = kZ4DataPort;
    // Interlaced flag of the clip being sent (the sender reports frames).
    bool m_bInterlacedTransfer = false;

private:
    friend class CCnxn_send_gop_thread;
    AVStream *AddVideoStream(int codecId);
    AVStream *AddAudioStream(int codecId, int streamId, bool ac3, int channels, int sampleRate);
    bool OpenCodec(AVStream *stream, AVCodecContext *context);
    int64_t FlushAudio();
    int64_t writeSplitAudio(const uint8_t *frame, int64_t bytes);
    bool writePacket(int stream, const uint8_t *data, int64_t size, const char *failure);
    bool quickTimeForm() const { return m_iKind == 8; }

    AVCodecContext *m_videoContext = nullptr;
    AVCodecContext *m_audioContexts[4] = {};
    int m_videoCodec = 0;
    int m_audioCodec = 0;
    bool m_bAc3 = false;
    int64_t m_stagingCapacity = 0;
    // A trailer may only follow a header that was written.
    bool m_headerWritten = false;
    // Pictures written: the next one's time in frames of the standard.
    int64_t m_nPicturesWritten = 0;
};
