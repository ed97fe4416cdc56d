#pragma once

// One video encoder worker of a media reader: takes source pictures from the
// reader's video queue, prepares and codes them and stores the results into
// the reader's output queue. A worker runs as a thread of its own or is
// driven inline by the reader.

#include "encode/overlay.h"
#include "mediafile/encoderslot.h"

#include <QMutex>
#include <QThread>
#include <atomic>
#include <memory>

class CEncoder;
namespace Magick {
class Image;
}
class CStream;
struct SwsContext;
struct AVFrame;

class CEncodingVideoThread : public QThread, public CEncoderSlot
{
public:
    explicit CEncodingVideoThread(const int *index = nullptr);
    ~CEncodingVideoThread() override;

    // The one lock of every worker of every reader around taking packets
    // from and handing them back to a source queue; taken before the queue's
    // own lock.
    static QMutex &workersMutex();

    bool isThreaded() const override { return m_bThreaded; }
    bool isRunning() const override { return QThread::isRunning(); }
    void requestStop() override { m_bStop = true; }
    int outputMode() const override { return m_mode; }
    QString errorText() const override { return m_strError; }
    CPacket *takeSourcePacket(int *status) override;
    bool encodePacket(CPacket *packet, int destSlot) override;
    void init(CMediaFile *reader, int index, int mode, int coderThreads, bool alpha,
        FILE *statsFile) override;
    void setThreaded(bool threaded) override { m_bThreaded = threaded; }
    void setWorkerCount(int count) override { m_workerCount = count; }
    void setGeometry(QSize input, QSize scaled, QPoint crop, QPoint pad) override;
    void startWorker() override { start(QThread::InheritPriority); }

    // Gives a taken packet back to the source queue, still queued.
    void releasePacket(CPacket *packet);

    std::atomic<bool> m_bStop{false};
    QString m_strError;
    std::atomic<bool> m_bThreaded{true};

    int m_encoderThreads = 0;
    FILE *m_statsFile = nullptr; // the reader's
    int m_mode = 0;
    int m_workerCount = 0;
    QString m_paramFile;
    bool m_bAlpha = false;
    int m_destSlot = -1;
    int m_index = 0;
    CMediaFile *m_pMediaFile = nullptr;
    CStream *m_pVideoStream = nullptr;
    CPacket *m_pPacket = nullptr;
    std::unique_ptr<CEncoder> m_pEncoder;
    // Numbers burnt in by the paths that do it themselves.
    COverlay m_frameOverlay;
    bool m_bWroteFirst = false;
    SwsContext *m_pScaler = nullptr;
    bool m_bScalerReady = false;
    // The scalers were made for the fields of an interlaced picture:
    // m_pScaler the top one's, m_pFieldScaler the bottom one's.
    bool m_bScalerFields = false;
    SwsContext *m_pFieldScaler = nullptr;

    int m_padLeft = 0, m_padTop = 0, m_padRight = 0, m_padBottom = 0;
    int m_cropLeft = 0, m_cropTop = 0, m_cropRight = 0, m_cropBottom = 0;
    int m_scaledWidth = 0, m_scaledHeight = 0;
    int m_inWidth = 0, m_inHeight = 0;

protected:
    void run() override;

    // Frame preparation and coding of one packet. preparePacket decodes and
    // prepares a decode-pending picture (result > 0 on success; it may
    // store or hand back the packet itself and clear m_pPacket);
    // prepareFrame brings the picture into a planar pixel format;
    // encodeCurrent codes the packet's picture into its data buffer.
    virtual int preparePacket(CPacket *packet);
    virtual bool encodeCurrent(CPacket *packet);
    // The two families of encodeCurrent: JPEG 2000 from the packet's 16-bit
    // picture, everything else through the reader's FFmpeg encoder.
    bool encodeJp2k(CPacket *packet);
    bool encodeOther(CPacket *packet);

public:
    // Brings the packet's picture into pixelFormat at the target geometry:
    // a library picture through preparePicture, a frame through
    // scaleCropPad.
    bool prepareFrame(CPacket *packet, int pixelFormat);
    // Scales, crops and pads the packet's library picture and brings it into
    // pixelFormat (a frame for FFmpeg formats).
    bool preparePicture(CPacket *packet, int pixelFormat);
    // Scales the frame to the scaled size, crops and pads it (black pads).
    bool scaleCropPad(CPacket *packet, int pixelFormat);
    // A decoded picture already in the coder's format and size handed on
    // without a copy; false when it is not (nothing changed then).
    bool shareDecodedFrame(CPacket *packet, int pixelFormat);
    // Replaces the packet's frame and data buffer by the frame converted to
    // pixelFormat; without force a frame already in that format stays.
    bool convertFrame(CPacket *packet, const AVFrame *frame, int width, int height,
        int pixelFormat, bool force);
    // Two BGRA field pictures of width x fieldHeight into one 4:2:0 frame
    // of twice the height, the first field on the even lines.
    bool mixFieldPictures(const AVFrame *first, const AVFrame *second, int width, int fieldHeight,
        AVFrame *destination);
    // Exchanges every pair of lines of each plane in place, chroma lines
    // as the frame's format lays them out.
    static bool swapFieldLines(AVFrame *frame, int height);
    // The geometry leaves pictures as they come.
    bool geometryUnchanged() const;
    int targetWidth() const;
    int targetHeight() const;

protected:

    // Codes an encode-pending packet; a decoding worker hands it back
    // uncoded instead (m_pPacket cleared). 1, or -1 on failure.
    int encodeStep(CPacket *packet);

public:
    // Decoding of the source picture, by the reader's source kind. Each
    // works on the packet and leaves its failure in m_strError; produced
    // is 0 when the decoder took the packet without giving a picture.
    bool decodeSource(CPacket *packet, int &produced);
    bool decodeFileFrame(CPacket *packet, int &produced);
    // One JPEG 2000 codestream, or two field codestreams of a field-coded
    // source, of a width x height picture.
    bool decodeJp2kFrame(CPacket *packet, int width, int height);
    // Pictures with the 124-byte trailer (movies rendered through the
    // movie library, already opened inputs).
    bool decodeQuickTimeFrame(CPacket *packet);
    // A still picture of a sequence, named by the packet's text.
    bool decodePictureFile(CPacket *packet);
    // A Z4 unit's device frame(s) into what the destination stores.
    bool decodeDeviceFrame(CPacket *packet);
    // The packet's frame as a 16-bit R'G'B' library picture.
    bool toPicture16(CPacket *packet);

private:
    // Preparation steps of preparePacket by target codec.
    bool prepareForTarget(CPacket *packet);
    // The preparation a decoding slot left to the coding worker.
    bool prepareDeferred(CPacket *packet);
    // The packet's frame into a 1069 library picture at the input size.
    bool frameToLibrary(CPacket *packet, int width, int height, bool scaled);
    // 1068 to 1069 (or any pair) by the colour matrix of the input height.
    bool convertLibrary(CPacket *packet, int target);
    // Burns the frame number into the packet's picture, lowered by the
    // reader's burn-in offset.
    bool burnIn(CPacket *packet, int width, int height);
    // A frame over the packet's data buffer, the buffer staying the
    // packet's; false when the buffer is shorter than the picture.
    bool frameOverData(CPacket *packet, int pixelFormat, int width, int height);
    // The picture as UYVY rows of width x height in a new data buffer of the
    // packet, with a frame over them.
    bool uyvyFromPicture(CPacket *packet, Magick::Image &picture, int width, int height);
    bool decodeDeviceJp2k(CPacket *packet, int kind, bool interlaced);
    // The fields of the packet's decoded frame exchanged, in a copy of its
    // own when the decoder still holds the picture.
    bool swapDecodedFields(CPacket *packet);

    bool fail(const QString &text);
    void recyclePacket(CPacket *packet);
    void releaseDestSlot();
    bool destinationInterlaced() const;
    // Pictures are resampled field by field: source and clip are interlaced.
    bool fieldsApart() const;
    bool orderedCodec() const;
    // Only the end marker is left in the source queue.
    bool sourceEnded() const;
};
