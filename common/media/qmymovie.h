#pragma once

// The clip preview widget: shows the picture of a chosen frame of a database
// clip, or of a clip on a Z4 unit fetched over the data channel, searching
// for the nearest picture it can decode. It plays nothing by itself.

#include <QFrame>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <vector>

#include "clipdb/mediaidx.h"
#include "clipmxf.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct KrvMedia;
struct DeviceLink;

// Where the picture data of a unit's device frame lie: the header's data
// offset and sizes, bounded by the bytes received. For uncompressed frames
// (fieldBytes > 0) the last field's or frame's worth of bytes is chosen.
// False when the frame is too short, empty or points outside itself.
bool deviceFrameLayout(const uint8_t *bytes, uint64_t total, bool jp2k, uint64_t fieldBytes, uint64_t *offset,
    uint64_t *size, uint32_t *secondPartCount);

class QMyMovie : public QFrame {
    Q_OBJECT
public:
    enum GMStatus { GMFailed = 0, GMLoading = 1, GMRunning = 2, GMStopped = 3, GMNoClip = 4 };
    Q_ENUM(GMStatus)

    explicit QMyMovie(QWidget *parent = nullptr);
    ~QMyMovie() override;

    int openFile(const QString &path, const QString &family, int bitDepth, int standard);
    // port: the data channel's port (the unit's own unless a test says so).
    int openRemote(DeviceLink *link, const QString &clipName, const QString &address, int bitDepth, int standard,
        int positionsPerFrame, int unused, quint16 port = 5000);

    bool isReady() const { return m_status != GMFailed && m_status != GMNoClip; }
    GMStatus status() const { return m_status; }
    void setLoaded(bool loaded) { m_loaded = loaded; }
    bool isLoaded() const { return m_loaded; }
    QString lastError() const { return m_lastError; }
    bool isFailed() const { return m_status == GMFailed; }
    // The data channel of a unit's clip: a positive handle while open, else -1.
    int remoteSocket() const { return m_socket; }

    void setFirstFrame(int64_t f) { m_firstFrame = f; }
    void setLastFrame(int64_t f) { m_lastFrame = f; }
    void setStereoscopic(bool s) { m_stereo = s; }
    void setMedia(const KrvMedia *media) { m_media = media; }
    void setFitToParent(bool fit) { m_fitToParent = fit; }
    void setDeviceJp2k(bool jp2k, uint8_t frameFormat)
    {
        m_deviceJp2k = jp2k;
        m_frameFormat = frameFormat;
    }
    void setStill(const QImage &still)
    {
        m_still = still;
        m_showStill = true;
    }
    const QImage &currentPicture() const { return m_picture; }
    // The MXF frame read last (tests follow the search with it).
    int64_t lastMxfFrame() const { return m_lastMxfFrame; }

public slots:
    int64_t seek(int64_t lFrame, int iFlags, QString qsOutfile);
    int64_t seek(int64_t lFrame, int iFlags) { return seek(lFrame, iFlags, QString()); }
    void stop();

signals:
    void statusChanged(QMyMovie::GMStatus newstatus);

protected slots:
    void nextVideoFrame();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // What showing one frame came to.
    enum Step { Shown, StepBack, StepOn, Fail };
    Step showFrame(int64_t frame, bool backward, const QString &outFile);
    Step showMpeg2Es(int64_t frame);
    Step showUncompressed(int64_t frame);
    Step showJp2kMxf(int64_t frame);
    Step showLongGopMxf(int64_t frame, bool backward);
    Step showDeviceFrame(int64_t frame, const QString &outFile);
    enum Decoded { Picture, NoPicture, DecodeError };
    Decoded decodeCurrent(const uint8_t *data, int size, bool drain);
    bool convertFrame();
    bool loadBmp(const uint8_t *bmp, uint64_t size, bool interlacedField);
    void emitStatus(GMStatus status);
    void closeStreams();
    bool isJp2kFamily() const;
    bool isLongGopMxf() const;

    GMStatus m_status = GMNoClip;
    QString m_lastError;
    QString m_family = QStringLiteral("MPEG2 FOR DCINEMA");
    QString m_path;
    QImage m_picture;
    QPixmap m_pixmap;
    QImage m_still;
    bool m_showStill = false;
    bool m_fitToParent = true;
    bool m_stereo = false;
    bool m_loaded = false;
    QWidget *m_owner = nullptr;
    const KrvMedia *m_media = nullptr;
    int m_standard = 0;
    int m_bitDepth = 8;
    int m_width = 0;
    int m_height = 0;
    int64_t m_firstFrame = 0;
    int64_t m_lastFrame = 0;
    int m_firstPicture = 0;
    int64_t m_lastMxfFrame = -1;

    AVFormatContext *m_input = nullptr;
    int m_videoStream = -1;
    AVCodecContext *m_decoder = nullptr;
    bool m_decoderOpen = false;
    AVFrame *m_frame = nullptr;
    AVCodecContext *m_v210 = nullptr;

    ClipMxf m_clip;

    int m_indexFd = -1;
    MediaIndexEntry m_entry;
    int m_rawFd = -1;
    std::vector<uint8_t> m_bmp;

    DeviceLink *m_link = nullptr;
    int m_socket = -1;
    int m_positionsPerFrame = 1;
    bool m_deviceJp2k = false;
    uint8_t m_frameFormat = 0;
    QTimer *m_timer = nullptr;
};
