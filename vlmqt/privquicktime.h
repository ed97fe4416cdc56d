#pragma once

// The movie object behind a VlmQt handle: one QuickTime movie opened through
// FFmpeg's mov demuxer, its tracks described as QtTrackInfo records, its video
// decoded frame by frame into the caller's memory as BGRA or b64a pixels, and
// its sound decoded, resampled and handed out as big-endian 16-bit blocks.

#include "movietiming.h"
#include "vlmqtapi.h"

#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwsContext;

class AudioExtraction;

class CPrivQuicktime : public QObject
{
public:
    CPrivQuicktime();
    ~CPrivQuicktime() override;

    int load(const QString &path);
    int trackCount() const { return static_cast<int>(m_trackList.size()); }
    int trackInfo(int index, QtTrackInfo *info) const;
    void dims(int *width, int *height) const;

    int tryToRenderVideo(bool bgra);
    int renderedFormat() const { return m_renderedFormat; }
    int64_t frameCount() const { return m_frameCount; }
    int64_t currentFrame() const { return m_currentFrame; }
    int readVideoFrame(uint8_t **dst, int64_t *size, int64_t capacity);

    int tryToRenderAudio(double sampleRate);
    int readAudioFrame(uint8_t **block, int64_t *size);

    QString lastError() const { return m_lastError; }
    void close();

private:
    bool buildTrackList();
    bool describeTrack(AVStream *st, int trackId, QtTrackInfo &rec);
    void measureRate(QtTrackInfo &rec);
    double firstPictureTime() const;
    AVStream *renderedVideoStream() const;
    bool setUpRendering();
    void releaseRendering();
    bool decodeNextFrame(AVFrame *out, int *error);
    bool convertFrame(const AVFrame *frame, uint8_t *dst);

    QString m_lastError;
    bool m_videoReady = false;
    int m_height = 0;
    int m_width = 0;
    int64_t m_frameCount = 0;
    int64_t m_currentFrame = 0;
    int m_interlaced = 0;
    // 0 when the bottom field comes first in time, as the trailer tells it.
    int m_topFieldFirst = 1;
    int m_renderedFormat = 1;
    AVFormatContext *m_movie = nullptr;
    QString m_path;
    // The movie's own timing (edit lists, media durations); `m_timed` false
    // when it could not be read and FFmpeg's view stands.
    MovieTiming m_timing;
    bool m_timed = false;
    // Time in seconds of the last frame delivered; the audio starts there.
    double m_movieTime = 0.0;

    // Video decoding state, alive while rendering is set up.
    int m_videoStream = -1;
    AVCodecContext *m_videoDecoder = nullptr;
    SwsContext *m_scaler = nullptr;
    // What m_scaler was set up for.
    int m_scalerWidth = 0;
    int m_scalerHeight = 0;
    int m_scalerFormat = -1;
    int m_scalerTarget = -1;
    bool m_scalerFields = false;
    SwsContext *m_fieldScaler = nullptr; // the bottom field's, beside m_scaler
    AVPacket *m_packet = nullptr;
    AVFrame *m_frame = nullptr;
    bool m_pendingFrame = false;  // m_frame holds the frame the set-up decoded
    bool m_demuxEnd = false;
    bool m_flushed = false;

    std::unique_ptr<AudioExtraction> m_audioSession;
    bool m_audioEnd = false;
    int64_t m_remainingFrames = 0;
    int64_t m_deliveredFrames = 0;
    int64_t m_totalFrames = 0;
    double m_audioDuration = 0.0;

    QList<QtTrackInfo> m_trackList;
};
