#pragma once

// A WAV file of 16-bit little-endian PCM at 48 kHz written through FFmpeg's
// "wav" muxer: the back end of MyFile's WAV type, fed with the clips'
// big-endian samples. The file is written under a temporary name beside the
// target and renamed into place by a Close after which nothing failed; a
// failed creation or write never leaves a file under the target name.

#include <QString>
#include <QtGlobal>

struct AVCodecContext;
struct AVFormatContext;
struct AVStream;
struct AVOutputFormat;

class CWav
{
public:
    explicit CWav(const QString &path = QString());
    virtual ~CWav();
    CWav(const CWav &) = delete;
    CWav &operator=(const CWav &) = delete;

    // m_standard and m_path must be set before.
    bool Create(int channels);
    // Swaps the caller's big-endian 16-bit samples to little-endian in place
    // and writes them as one packet; the size, 0 for 0, a negative size
    // unchanged, or -1.
    qint64 WriteSamples(quint8 *samples, qint64 size);
    // Finishes and releases the file; any number of calls. 0, or -1 when
    // the trailer or the file could not be written (text set).
    qint64 Close();
    // Bytes the muxer has flushed to the file; 0 when closed.
    qint64 GetWrittenSize() const;

    QString m_errorText;
    int m_standard = -1;
    QString m_path;

private:
    void discard();

    AVStream *m_stream = nullptr;
    AVFormatContext *m_context = nullptr;
    const AVOutputFormat *m_format = nullptr;
    AVCodecContext *m_codec = nullptr;
    QString m_tempPath;
    bool m_fileOpen = false;
    bool m_failed = false;
    qint64 m_samplesWritten = 0;
    int m_channels = 0;
};
