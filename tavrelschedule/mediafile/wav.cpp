// RIFF WAVE files (Microsoft/IBM RIFF, WAVE_FORMAT_PCM) of 16-bit samples,
// written by FFmpeg's "wav" muxer.

#include "wav.h"

#include "diskfull.h"

#include "settings/utils.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace
{

// AVERROR codes are negated errno values, and essenceDiskFull is given the positive errno; 0
// stands for no error.
int errnoOf(int averror)
{
    return averror < 0 ? AVUNERROR(averror) : 0;
}

// A fresh temporary file beside `target`, created empty with mode 0644.
QString makeTempBeside(const QString &target)
{
    // mkstemp replaces the six X in the array itself, so the array then holds the real name. It
    // creates the file with mode 0600, hence the fchmod below. Staying in the target's directory
    // keeps both names on one file system, which rename needs.
    QByteArray tmpl = QFile::encodeName(target) + ".XXXXXX";
    int fd = ::mkstemp(tmpl.data());
    // The suffix adds 7 bytes: a 250-byte name becomes 257, over the usual limit of 255. The short
    // name avoids that and stays in the same directory.
    if (fd < 0 && errno == ENAMETOOLONG) {
        tmpl = QFile::encodeName(QFileInfo(target).absolutePath()) + "/.wav-XXXXXX";
        fd = ::mkstemp(tmpl.data());
    }
    if (fd < 0)
        return QString();
    ::fchmod(fd, 0644);
    ::close(fd);
    return QFile::decodeName(tmpl);
}

} // namespace

CWav::CWav(const QString &path)
    : m_path(path)
{
    Close();
}

CWav::~CWav()
{
    // A file still open is finished and renamed into place here too, but the result of that is
    // lost; call Close to learn it.
    Close();
}

// Drops everything without finishing the file: the temporary file goes, the target name is not
// touched. The I/O context is closed first because avformat_free_context does not close it. The
// stream belongs to the format context, so its pointer is just cleared.
void CWav::discard()
{
    if (m_context) {
        if (m_fileOpen)
            avio_closep(&m_context->pb);
        avformat_free_context(m_context);
        m_context = nullptr;
    }
    avcodec_free_context(&m_codec);
    m_stream = nullptr;
    m_fileOpen = false;
    if (!m_tempPath.isEmpty()) {
        ::unlink(QFile::encodeName(m_tempPath).constData());
        m_tempPath.clear();
    }
}

// Sets up muxer, stream and parameters, then opens the temporary file and writes the header. The
// encoder only supplies the stream's parameters; WriteSamples hands its samples to the muxer
// directly. A file still open from an earlier Create is discarded unfinished.
bool CWav::Create(int channels)
{
    m_errorText.clear();
    auto fail = [this](const QString &text) {
        m_errorText = text;
        discard();
        return false;
    };
    if (m_path.isEmpty()) {
        m_errorText = QStringLiteral("Filename is empty.");
        return false;
    }
    discard();
    m_failed = false;
    m_samplesWritten = 0;
    m_channels = channels;

    m_format = av_guess_format("wav", nullptr, nullptr);
    if (!m_format)
        return fail(QStringLiteral("Could not find suitable output format"));
    if (avformat_alloc_output_context2(&m_context, m_format, nullptr, nullptr) < 0 || !m_context)
        return fail(QStringLiteral("Memory error.Unable to allocate memory for creating file %1").arg(m_path));
    // The format context frees its url itself, so the new one must come from FFmpeg's allocator.
    av_freep(&m_context->url);
    m_context->url = av_strdup(QFile::encodeName(m_path).constData());

    m_stream = avformat_new_stream(m_context, nullptr);
    if (!m_stream)
        return fail(QStringLiteral("Failed to create audio stream"));
    const AVCodec *encoder = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
    m_codec = encoder ? avcodec_alloc_context3(encoder) : nullptr;
    if (!m_codec)
        return fail(QStringLiteral("Failed to open audio encoder"));
    // An index outside the table, such as the initial -1, falls back to the last row.
    const int row = m_standard >= 0 && m_standard < kVideoStandardCount ? m_standard : kVideoStandardCount - 1;
    m_codec->codec_type = AVMEDIA_TYPE_AUDIO;
    m_codec->codec_id = AV_CODEC_ID_PCM_S16LE;
    m_codec->sample_rate = 48000;
    m_codec->sample_fmt = AV_SAMPLE_FMT_S16;
    // A bare channel count, as the clips carry no speaker layout: the muxer
    // then writes a plain PCM format chunk for any count.
    m_codec->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
    m_codec->ch_layout.nb_channels = channels > 0 ? channels : 0;
    m_codec->width = 0;
    m_codec->height = 0;
    m_codec->gop_size = 12;
    m_codec->pix_fmt = AV_PIX_FMT_NONE;
    m_codec->flags = 0;
    m_codec->time_base = AVRational { videoStandards[row].rateDen, videoStandards[row].rateNum };
    // Only a proposal: a muxer may choose another time base while writing the header, so
    // WriteSamples reads the stream's value afresh.
    m_stream->time_base = m_codec->time_base;
    if (channels <= 0 || avcodec_open2(m_codec, encoder, nullptr) < 0)
        return fail(QStringLiteral("Failed to open audio encoder"));
    if (avcodec_parameters_from_context(m_stream->codecpar, m_codec) < 0)
        return fail(QStringLiteral("Invalid output format parameters\n"));

    if (!(m_format->flags & AVFMT_NOFILE)) {
        m_tempPath = makeTempBeside(m_path);
        // "file:" keeps a ':' in the name from being read as a protocol.
        if (m_tempPath.isEmpty()
            || avio_open(&m_context->pb, ("file:" + QFile::encodeName(m_tempPath)).constData(), AVIO_FLAG_WRITE) < 0)
            return fail(QStringLiteral("Cannot open '%1'").arg(m_path));
        // Set only once the file is open. If the opening fails, m_tempPath alone makes discard
        // remove the empty file.
        m_fileOpen = true;
    }
    int rc = avformat_write_header(m_context, nullptr);
    // The header may still sit in the I/O buffer; the flush brings a write error to light now.
    if (rc >= 0 && m_context->pb) {
        avio_flush(m_context->pb);
        rc = m_context->pb->error;
    }
    if (rc < 0) {
        const bool full = essenceDiskFull(errnoOf(rc), m_path, kDiskFullMargin + 1024);
        return fail(full ? QStringLiteral("Error: Failed to write wav header. Disk is full.")
                         : QStringLiteral("Error writing wav header."));
    }
    return true;
}

qint64 CWav::WriteSamples(quint8 *samples, qint64 size)
{
    m_errorText.clear();
    if (size < 0)
        return size;
    if (size == 0)
        return 0;
    if (!m_context || !m_stream || !samples || size > INT_MAX) {
        m_errorText = QStringLiteral("Error: Failed to write audio frame.");
        return -1;
    }
    // The bytes 12 34 become 34 12, and an odd last byte stays. The caller's buffer is changed
    // even if the write then fails, so the same buffer must not be passed again.
    for (qint64 i = 0; i + 1 < size; i += 2)
        std::swap(samples[i], samples[i + 1]);

    AVPacket *pkt = av_packet_alloc();
    if (!pkt) {
        m_errorText = QStringLiteral("Error: Failed to write audio frame.");
        return -1;
    }
    pkt->flags |= AV_PKT_FLAG_KEY;
    pkt->stream_index = 0;
    // The packet points at the caller's buffer without owning it, so av_packet_free leaves the
    // samples alone.
    pkt->data = samples;
    pkt->size = int(size);
    // Bytes of one sample across all channels. With 8 channels that is 16, so 30720 bytes are 1920
    // samples, a 25th of a second at 48 kHz.
    const qint64 frameBytes = 2 * qMax(1, m_channels);
    pkt->pts = pkt->dts = av_rescale_q(m_samplesWritten, AVRational { 1, 48000 }, m_stream->time_base);
    pkt->duration = av_rescale_q(size / frameBytes, AVRational { 1, 48000 }, m_stream->time_base);
    int rc = av_write_frame(m_context, pkt);
    av_packet_free(&pkt);
    // Flushed per packet, so that a failed write is told now and not at some
    // later call.
    if (rc >= 0 && m_context->pb) {
        avio_flush(m_context->pb);
        rc = m_context->pb->error;
    }
    if (rc < 0) {
        // Makes Close skip the trailer and the rename, so that the incomplete file is removed.
        m_failed = true;
        const bool full = essenceDiskFull(errnoOf(rc), m_path, quint64(size) + kDiskFullMargin);
        m_errorText = full ? QStringLiteral("Error: Failed to write frame. Disk is full.")
                           : QStringLiteral("Error: Failed to write audio frame.");
        return -1;
    }
    // Counted after success only, as the next packet's time is derived from it.
    m_samplesWritten += size / frameBytes;
    return size;
}

qint64 CWav::Close()
{
    if (!m_context) {
        discard();
        return 0;
    }
    int rc = 0;
    // The order matters: trailer, flush, close, then rename, so the target name appears only on a
    // complete file. After a failed write all of this is skipped and discard removes the temporary
    // file.
    if (m_fileOpen && !m_failed) {
        rc = av_write_trailer(m_context);
        if (rc >= 0 && m_context->pb) {
            avio_flush(m_context->pb);
            rc = m_context->pb->error;
        }
        // Closed even when the trailer failed; the earlier error is the one kept.
        const int closed = avio_closep(&m_context->pb);
        if (rc >= 0)
            rc = closed;
        m_fileOpen = false;
        if (rc >= 0) {
            // rename replaces an existing target in one step. Clearing m_tempPath afterwards keeps
            // discard from unlinking a name that is no longer ours.
            if (::rename(QFile::encodeName(m_tempPath).constData(), QFile::encodeName(m_path).constData()) == 0)
                m_tempPath.clear();
            else
                rc = AVERROR(errno);
        }
    }
    const bool failed = rc < 0;
    if (failed) {
        const bool full = essenceDiskFull(errnoOf(rc), m_path, kDiskFullMargin);
        m_errorText = full ? QStringLiteral("Error: Failed to write frame. Disk is full.")
                           : QStringLiteral("Error: Failed to write audio frame.");
    }
    discard();
    return failed ? -1 : 0;
}

qint64 CWav::GetWrittenSize() const
{
    if (!m_context || !m_context->pb)
        return 0;
    // The position reached in the file itself, without bytes still buffered; Create and
    // WriteSamples flush, so the two agree after each of them.
    return m_context->pb->pos;
}
