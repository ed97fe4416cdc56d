#pragma once

// The one picture that stands for a media file or a database clip: the first
// picture that is not black, found within bounded time and frame counts,
// returned as an image or saved as PNG.

#include <QImage>
#include <QString>
#include <cstdint>
#include <memory>

#include "clipmxf.h"

struct AVFormatContext;
struct AVCodecContext;
struct KrvMedia;
class VlmQtClient;

class CThumbnail {
public:
    CThumbnail();
    virtual ~CThumbnail();
    CThumbnail(const CThumbnail &) = delete;
    CThumbnail &operator=(const CThumbnail &) = delete;

    // height -1 keeps the decoded size.
    bool getThumbnail(const QString &path, QImage &out, const QString &family, int height,
        const KrvMedia *media, VlmQtClient *movie);
    bool saveThumbnail(const QString &path, const QString &outFile, const QString &family, int startFrame,
        const KrvMedia *media, int height);

    // True when fewer than width x height x 3 / 80 of the first three
    // quarters of the pixels have a colour byte above 55.
    static bool isBlack(const QImage &picture);

    const QImage &thumbnail() const { return m_thumbnail; }
    // Frames the JPEG 2000 path looked at during the last call (tests).
    int jp2kFramesExamined() const { return m_jp2kExamined; }

private:
    bool run();
    bool openSource();
    bool openVideoStream();
    int decodePacket(const uint8_t *data, int64_t size);
    bool readUntilPicture();
    int decodeWithFfmpeg();
    int decodeFromMovie();
    bool decodeFromMxf();
    void close();
    void setPicture(const QImage &work);
    bool isJp2kFamily() const;

    QString m_path;
    QString m_family;
    QImage m_thumbnail;
    int m_height = -1;
    int m_startFrame = 0;
    const KrvMedia *m_media = nullptr;
    VlmQtClient *m_movie = nullptr;
    bool m_mxf = false;
    AVFormatContext *m_input = nullptr;
    AVCodecContext *m_decoder = nullptr;
    int m_videoStream = -1;
    bool m_decoderOpen = false;
    int m_indexFd = -1;
    int m_rawFd = -1;
    ClipMxf m_clip;
    bool m_black = true;
    int m_jp2kExamined = 0;
};
