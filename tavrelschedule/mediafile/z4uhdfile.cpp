// Z4 UHD essence files over FFmpeg's QuickTime muxer (ISO/IEC 14496-12 boxes;
// uncompressed 4:2:2 as "2vuy" / "v210" samples, Motion JPEG 2000 per
// ISO/IEC 15444-3), and the Z4 GOP layout the units take over their data
// channel: 512-byte big-endian header, sound area, picture area.

#include "z4uhdfile.h"

#include "cadence.h"
#include "diskfull.h"

#include "clipdb/cdb.h"
#include "devices/devvalues.h"
#include "jpeg2000/myjp2k.h"
#include "packet/packet.h"
#include "settings/timecode.h"
#include "settings/utils.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace {

// Compared with the encoded path, so it counts bytes and not characters.
constexpr int kMaxMuxerPath = 1023;

// The rate as text for audioSamplesPerFrame, which is asked by text: 30000/1001 gives "29.97" with
// two decimals. A zero denominator counts as 1.
QString rateText(int num, int den, const char *format)
{
    if (den == 0)
        den = 1;
    return QString::asprintf(format, double(num) / double(den));
}

void put16(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

// Big-endian whatever the host's byte order, as the block header demands: 512 is stored as 00 00
// 02 00.
void put32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

uint32_t tag4(const char *t)
{
    return MKTAG(t[0], t[1], t[2], t[3]);
}

// The muxer refuses a tag it does not know for the codec; keep its own then.
uint32_t acceptedTag(const AVOutputFormat *format, AVCodecID codec, uint32_t tag)
{
    return format && format->codec_tag && av_codec_get_id(format->codec_tag, tag) == codec ? tag : 0;
}

// Where the first field's codestream of a field pair ends: just after its
// end-of-codestream marker (0xFFD9 cannot occur inside coded data).
uint64_t firstFieldLength(const uint8_t *data, uint64_t size)
{
    // With the marker in bytes 4998 and 4999 the result is 5000, the offset at which the second
    // field starts. Without a marker the whole size is returned, which leaves nothing for a second
    // field.
    for (uint64_t i = 0; i + 1 < size; ++i) {
        if (data[i] == 0xFF && data[i + 1] == 0xD9)
            return i + 2;
    }
    return size;
}

} // namespace

void Z4GopBuffer::FreeDeleter::operator()(uint8_t *p) const
{
    // BuildGop gets its work memory from malloc, so it must go back through free and not delete.
    std::free(p);
}

CZ4UHD_file::CZ4UHD_file(const QString &fileName, int videoStandard)
    : m_fileName(fileName)
    , m_iVideoStandard(videoStandard)
{
    Close();
}

CZ4UHD_file::~CZ4UHD_file()
{
    for (Z4GopBuffer &slot : m_gop) {
        slot.data.reset();
        slot.scratch.reset();
    }
    Close();
}

// Builds the container in the order the muxer needs: format, streams, codecs, file, header. A
// failure returns at once and leaves what was already made in place; Close releases it, and has to
// run before another attempt, since an existing format context is refused.
bool CZ4UHD_file::Create(bool ac3, int channels, int sampleRate, bool eightBit, int fileKind, bool noAudio)
{
    m_error.clear();
    // One sound stream for the QuickTime form; the Motion JPEG 2000 form below changes this to
    // four stereo streams, or none.
    m_nAudioStreams = 1;
    m_iKind = fileKind;
    m_bEightBit = eightBit;
    m_bAc3 = ac3;
    if (m_fileName.isEmpty()) {
        m_error = QStringLiteral("Filename is empty.");
        return false;
    }
    if (m_pFormatContext) {
        m_error = QStringLiteral("Error: The file is already open.");
        return false;
    }
    const VideoStandard *row = videoStandardRow(m_iVideoStandard);
    if (!row) {
        m_error = QStringLiteral("Error: Invalid video standard.");
        return false;
    }
    const VideoStandard &std = *row;
    const char *brand = nullptr;
    if (quickTimeForm()) {
        m_pOutputFormat = av_guess_format("mov", nullptr, nullptr);
        m_videoCodec = eightBit ? AV_CODEC_ID_RAWVIDEO : AV_CODEC_ID_V210;
        m_audioCodec = ac3 ? AV_CODEC_ID_AC3 : AV_CODEC_ID_PCM_S16BE;
    } else {
        // FFmpeg 5.1 has no muxer of its own for Motion JPEG 2000: the
        // QuickTime muxer writes the same boxes under the "mjp2" brand.
        m_pOutputFormat = av_guess_format("mj2", nullptr, nullptr);
        if (!m_pOutputFormat) {
            m_pOutputFormat = av_guess_format("mov", nullptr, nullptr);
            brand = "mjp2";
        }
        m_videoCodec = AV_CODEC_ID_JPEG2000;
        m_audioCodec = AV_CODEC_ID_PCM_S16LE;
        m_nAudioStreams = 4;
        // Sixteen bytes are one sample of 8 channels at 16 bits. With 1920 samples per frame, a
        // frame holds 30720 bytes and the staging area 61440, room for two frames.
        m_nFrameAudioBytes =
            16 * int64_t(audioSamplesPerFrame(QStringLiteral("Z4_HD"), rateText(std.rateNum, std.rateDen, "%.02f"), 0));
        m_stagingCapacity = 2 * m_nFrameAudioBytes;
        m_pAudioStaging.reset(new (std::nothrow) uint8_t[size_t(std::max<int64_t>(m_stagingCapacity, 1))]);
        if (!m_pAudioStaging) {
            m_error = QStringLiteral("Memory error.Unable to allocate memory for creating file %1").arg(m_fileName);
            return false;
        }
        m_nAudioPending = 0;
        if (noAudio)
            m_nAudioStreams = 0;
    }
    if (!m_pOutputFormat) {
        m_error = QStringLiteral("Could not find suitable output format");
        return false;
    }
    const QByteArray path = QFile::encodeName(m_fileName);
    if (path.size() > kMaxMuxerPath) {
        m_error = QStringLiteral("Error: File name is too long: %1").arg(m_fileName);
        return false;
    }
    if (avformat_alloc_output_context2(&m_pFormatContext, m_pOutputFormat, nullptr, path.constData()) < 0
        || !m_pFormatContext) {
        m_error = QStringLiteral("Memory error.Unable to allocate memory for creating file %1").arg(m_fileName);
        return false;
    }
    // Has to be set before the header is written, as the brand goes into the first box of the
    // file.
    if (brand)
        av_opt_set(m_pFormatContext->priv_data, "brand", brand, 0);

    // The video stream is added first and so has index 0; writePacket relies on that to tell
    // pictures from sound, and sound stream i gets index i + 1.
    m_pVideoStream = AddVideoStream(m_videoCodec);
    if (!m_pVideoStream) {
        m_error = QStringLiteral("Could not alloc video stream");
        return false;
    }
    if (channels > 0) {
        for (int i = 0; i < m_nAudioStreams; ++i) {
            m_pAudioStreams[i] = AddAudioStream(m_audioCodec, i + 1, ac3, channels, sampleRate);
            if (!m_pAudioStreams[i]) {
                m_error = QStringLiteral("Could not alloc video stream");
                return false;
            }
            // AC-3 data arrives already coded, so its context only describes the stream and no
            // encoder is opened.
            if (!ac3 && !OpenCodec(m_pAudioStreams[i], m_audioContexts[i]))
                return false;
        }
    }
    // JPEG 2000 pictures likewise arrive coded; only the two uncompressed forms open a video
    // codec.
    if (m_videoCodec == AV_CODEC_ID_RAWVIDEO || m_videoCodec == AV_CODEC_ID_V210) {
        if (!OpenCodec(m_pVideoStream, m_videoContext))
            return false;
    }
    if (!(m_pOutputFormat->flags & AVFMT_NOFILE)) {
        if (avio_open(&m_pFormatContext->pb, path.constData(), AVIO_FLAG_WRITE) < 0) {
            m_error = QStringLiteral("Cannot open '%1'").arg(m_fileName);
            return false;
        }
    }
    // False until the header is out: writePacket refuses packets and Close writes no trailer
    // before that, since the muxer allows neither.
    m_headerWritten = false;
    m_nPicturesWritten = 0;
    if (avformat_write_header(m_pFormatContext, nullptr) < 0) {
        if (essenceDiskFull(0, m_fileName, kDiskFullMargin))
            m_error = QStringLiteral("Error: Failed to write header. Disk is full.");
        else
            m_error = QStringLiteral("Failed to write header for '%1'").arg(m_fileName);
        return false;
    }
    m_headerWritten = true;
    return true;
}

// Describes the video by a codec context and copies it into the stream. The context is kept in
// m_videoContext, separate from the stream, and Close frees it also when a later step fails.
AVStream *CZ4UHD_file::AddVideoStream(int codecId)
{
    AVStream *st = avformat_new_stream(m_pFormatContext, nullptr);
    if (!st)
        return nullptr;
    st->id = 0;
    const VideoStandard *row = videoStandardRow(m_iVideoStandard);
    if (!row)
        return nullptr;
    const VideoStandard &std = *row;
    const AVCodec *codec = avcodec_find_encoder(AVCodecID(codecId));
    m_videoContext = avcodec_alloc_context3(codec);
    if (!m_videoContext)
        return nullptr;
    AVCodecContext *c = m_videoContext;
    c->codec_type = AVMEDIA_TYPE_VIDEO;
    c->codec_id = AVCodecID(codecId);
    c->bit_rate = 400000;
    // The time base is the length of one frame, the inverse of the rate: 25/1 frames per second
    // give 1/25.
    c->time_base = AVRational { std.rateDen, std.rateNum };
    c->framerate = AVRational { std.rateNum, std.rateDen };
    c->width = std.width;
    c->height = std.height;
    c->gop_size = 12;
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (std.interlaced)
        c->flags |= AV_CODEC_FLAG_INTERLACED_DCT;
    uint32_t tag = 0;
    if (codecId == AV_CODEC_ID_RAWVIDEO) {
        c->pix_fmt = AV_PIX_FMT_UYVY422;
        tag = tag4("2Vuy");
    } else if (codecId == AV_CODEC_ID_V210) {
        // The v210 encoder takes 10-bit planar 4:2:2 (it refuses 16-bit).
        c->pix_fmt = AV_PIX_FMT_YUV422P10;
        tag = tag4("v210");
    } else {
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        tag = tag4("mjp2");
        // A sample of an interlaced standard holds two fields, the top one
        // first: the sample description says so.
        if (std.interlaced)
            c->field_order = AV_FIELD_TT;
    }
    // A result of 0 leaves the choice of tag to the muxer.
    c->codec_tag = acceptedTag(m_pOutputFormat, AVCodecID(codecId), tag);
    st->time_base = c->time_base;
    st->avg_frame_rate = c->framerate;
    if (avcodec_parameters_from_context(st->codecpar, c) < 0)
        return nullptr;
    return st;
}

// The channels and sampleRate arguments matter for AC-3 only; PCM is fixed at 48000 Hz with 8
// channels in one QuickTime stream or 2 in each Motion JPEG 2000 stream.
AVStream *CZ4UHD_file::AddAudioStream(int codecId, int streamId, bool ac3, int channels, int sampleRate)
{
    AVStream *st = avformat_new_stream(m_pFormatContext, nullptr);
    if (!st)
        return nullptr;
    st->id = streamId;
    const VideoStandard *row = videoStandardRow(m_iVideoStandard);
    if (!row)
        return nullptr;
    const VideoStandard &std = *row;
    const AVCodec *codec = avcodec_find_encoder(AVCodecID(codecId));
    AVCodecContext *c = avcodec_alloc_context3(codec);
    if (!c)
        return nullptr;
    // Stream ids start at 1 and the array at 0. Stored before anything else can fail, so that
    // Close can free it.
    m_audioContexts[streamId - 1] = c;
    c->codec_type = AVMEDIA_TYPE_AUDIO;
    c->codec_id = AVCodecID(codecId);
    c->sample_rate = 48000;
    const int nb = quickTimeForm() ? 8 : 2;
    av_channel_layout_default(&c->ch_layout, nb);
    c->time_base = AVRational { std.rateDen, std.rateNum };
    c->gop_size = 12;
    c->sample_fmt = codec && codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    uint32_t tag = quickTimeForm() ? tag4("twos") : tag4("raw ");
    if (ac3) {
        tag = MKTAG('m', 's', 0x20, 0x00);
        // The default layout set above is released before another one is written over it.
        av_channel_layout_uninit(&c->ch_layout);
        av_channel_layout_default(&c->ch_layout, channels);
        c->sample_rate = sampleRate;
        // An AC-3 frame holds 1536 samples per channel whatever its bit rate.
        c->frame_size = 1536;
        c->bit_rate = 64000;
    }
    c->codec_tag = acceptedTag(m_pOutputFormat, AVCodecID(codecId), tag);
    st->time_base = AVRational { 1, c->sample_rate > 0 ? c->sample_rate : 48000 };
    if (avcodec_parameters_from_context(st->codecpar, c) < 0)
        return nullptr;
    if (ac3)
        st->codecpar->frame_size = 1536;
    return st;
}

// Works from the context's codec id alone. The stream's parameters were copied before this call
// and are not renewed after it.
bool CZ4UHD_file::OpenCodec(AVStream *, AVCodecContext *context)
{
    const AVCodec *codec = context ? avcodec_find_encoder(context->codec_id) : nullptr;
    if (!codec) {
        m_error = QStringLiteral("Error :codec not found");
        return false;
    }
    if (avcodec_open2(context, codec, nullptr) < 0) {
        m_error = QStringLiteral("Error :Failed to open codec.");
        return false;
    }
    return true;
}

// The one way into the muxer for pictures and sound. It writes finished data as a single packet
// and encodes nothing. On failure m_error is the caller's text, or a disk-full message when
// essenceDiskFull says so.
bool CZ4UHD_file::writePacket(int stream, const uint8_t *data, int64_t size, const char *failure)
{
    // The stream test also catches sound written to a file that was created without sound streams.
    // The size has to fit the packet's int.
    if (!m_pFormatContext || !m_headerWritten || stream >= int(m_pFormatContext->nb_streams) || size < 0
        || size > INT_MAX) {
        m_error = QString::fromLatin1(failure);
        return false;
    }
    AVPacket *pkt = av_packet_alloc();
    if (!pkt) {
        m_error = QString::fromLatin1(failure);
        return false;
    }
    pkt->stream_index = stream;
    pkt->flags |= AV_PKT_FLAG_KEY;
    // The cast only satisfies the field's type. The packet does not own the bytes, so the caller
    // keeps the buffer and av_packet_free leaves it alone.
    pkt->data = const_cast<uint8_t *>(data);
    pkt->size = int(size);
    // Only pictures get time stamps here; sound packets go to the muxer without any.
    if (stream == 0) {
        // Each picture at its index in frames of the standard, one frame
        // long, in whatever time base the muxer chose for the stream.
        const VideoStandard *row = videoStandardRow(m_iVideoStandard);
        if (!row) {
            av_packet_free(&pkt);
            m_error = QStringLiteral("Error: Invalid video standard.");
            return false;
        }
        const AVRational frame { row->rateDen, row->rateNum };
        const AVRational base = m_pFormatContext->streams[0]->time_base;
        // The duration is the distance to the next picture's rounded time, so rounding leaves no
        // gap. At 30000/1001 in a 1/1000 base the pictures start at 0, 33 and 67, and the first
        // two last 33 and 34.
        pkt->pts = pkt->dts = av_rescale_q(m_nPicturesWritten, frame, base);
        pkt->duration = av_rescale_q(m_nPicturesWritten + 1, frame, base) - pkt->pts;
    }
    const int r = av_write_frame(m_pFormatContext, pkt);
    av_packet_free(&pkt);
    // A failed picture does not advance the index; the next one takes its place in time.
    if (r >= 0 && stream == 0)
        ++m_nPicturesWritten;
    if (r < 0) {
        if (essenceDiskFull(0, m_fileName, quint64(size) + kDiskFullMargin))
            m_error = QStringLiteral("Error: Failed to write frame. Disk is full.");
        else
            m_error = QString::fromLatin1(failure);
        return false;
    }
    return true;
}

int64_t CZ4UHD_file::WriteVideoFrame(const void *data, int64_t size)
{
    m_error.clear();
    if (!writePacket(0, static_cast<const uint8_t *>(data), size, "Error: Failed to write video frame."))
        return -1;
    return size;
}

int64_t CZ4UHD_file::writeSplitAudio(const uint8_t *frame, int64_t bytes)
{
    // 8 channels of 16-bit big-endian samples: each stereo pair becomes one
    // little-endian packet of its stream.
    const int64_t samples = bytes / 16;
    // Any bytes beyond a multiple of 16 are dropped by the division above. The buffer is reused
    // for all four pairs, as av_write_frame passes each packet to the muxer without queueing it.
    std::unique_ptr<uint8_t[]> pair(new (std::nothrow) uint8_t[size_t(std::max<int64_t>(samples * 4, 1))]);
    if (!pair) {
        m_error = QStringLiteral("Error: Failed to write audio frame.");
        return -1;
    }
    int64_t written = 0;
    for (int s = 0; s < 4; ++s) {
        for (int64_t i = 0; i < samples; ++i) {
            // Pair s starts at byte s * 4 of each 16-byte sample. For s = 2, channels 5 and 6,
            // that is bytes 8 to 11, and 12 34 56 78 is written as 34 12 78 56.
            const uint8_t *in = frame + i * 16 + s * 4;
            uint8_t *out = pair.get() + i * 4;
            out[0] = in[1];
            out[1] = in[0];
            out[2] = in[3];
            out[3] = in[2];
        }
        // A missing stream is skipped and its bytes are not counted in the result.
        if (!m_pAudioStreams[s])
            continue;
        if (!writePacket(s + 1, pair.get(), samples * 4, "Error: Failed to write audio frame."))
            return -1;
        written += samples * 4;
    }
    return written;
}

// The QuickTime form writes the block as it comes. The other form collects bytes and writes whole
// frames, so the result is what this call wrote and not what it took: with 30720-byte frames, a
// first block of 20000 bytes returns 0, and a second returns 30720 and leaves 9280 waiting.
int64_t CZ4UHD_file::WriteAudioFrame(const void *data, int64_t size)
{
    m_error.clear();
    if (size < 0 || (size > 0 && !data)) {
        m_error = QStringLiteral("Error: Failed to write audio frame.");
        return -1;
    }
    if (quickTimeForm()) {
        if (!writePacket(1, static_cast<const uint8_t *>(data), size, "Error: Failed to write audio frame."))
            return -1;
        return size;
    }
    // The staging area exists only between a Create in the Motion JPEG 2000 form and the next
    // Close.
    if (!m_pAudioStaging || m_nFrameAudioBytes <= 0) {
        m_error = QStringLiteral("Error: Failed to write audio frame.");
        return -1;
    }
    // A block larger than the room left grows the staging area.
    if (m_nAudioPending + size > m_stagingCapacity) {
        const int64_t capacity = m_nAudioPending + size;
        std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[size_t(capacity)]);
        if (!grown) {
            m_error = QStringLiteral("Error: Failed to write audio frame.");
            return -1;
        }
        // The waiting bytes must be copied before the assignment below frees the old area.
        std::memcpy(grown.get(), m_pAudioStaging.get(), size_t(m_nAudioPending));
        m_pAudioStaging = std::move(grown);
        m_stagingCapacity = capacity;
    }
    std::memcpy(m_pAudioStaging.get() + m_nAudioPending, data, size_t(size));
    m_nAudioPending += size;
    int64_t written = 0;
    // A large block can complete several frames in one call.
    while (m_nAudioPending >= m_nFrameAudioBytes) {
        const int64_t r = writeSplitAudio(m_pAudioStaging.get(), m_nFrameAudioBytes);
        if (r < 0)
            return -1;
        written += r;
        m_nAudioPending -= m_nFrameAudioBytes;
        // memmove, because the rest can overlap its new place at the front when more than one
        // frame was waiting.
        std::memmove(m_pAudioStaging.get(), m_pAudioStaging.get() + m_nFrameAudioBytes, size_t(m_nAudioPending));
    }
    return written;
}

// Writes the sound short of a whole frame as one last, shorter packet per stream. The QuickTime
// form stages nothing and gets -1; an empty staging area gives 0.
int64_t CZ4UHD_file::FlushAudio()
{
    if (quickTimeForm())
        return -1;
    if (m_nAudioPending <= 0 || !m_pAudioStaging)
        return 0;
    const int64_t pending = m_nAudioPending;
    // Cleared before the write, so that a failure is not repeated by the next flush.
    m_nAudioPending = 0;
    if (writeSplitAudio(m_pAudioStaging.get(), pending) < 0)
        return -1;
    return pending;
}

// Finishes the file and releases all that Create made. The flush comes first because it needs the
// open muxer, and the trailer comes before the file is closed. A failed flush shows as -1 in
// audioBytesFlushed and does not change the result. With nothing open it returns true, so it may
// be called repeatedly.
bool CZ4UHD_file::Close(int64_t &audioBytesFlushed)
{
    audioBytesFlushed = 0;
    if (!quickTimeForm() && m_pAudioStaging && m_pFormatContext && m_headerWritten)
        audioBytesFlushed = FlushAudio();
    m_pAudioStaging.reset();
    m_nAudioPending = 0;
    m_stagingCapacity = 0;
    bool ok = true;
    if (m_pFormatContext) {
        // The trailer holds the sample tables: a file without it is lost.
        if (m_headerWritten && av_write_trailer(m_pFormatContext) < 0)
            ok = false;
        // Cleared so that no later call writes a second trailer or another packet.
        m_headerWritten = false;
        if (!(m_pFormatContext->oformat->flags & AVFMT_NOFILE) && m_pFormatContext->pb
            && avio_closep(&m_pFormatContext->pb) < 0)
            ok = false;
        if (!ok)
            m_error = essenceDiskFull(0, m_fileName, kDiskFullMargin)
                ? QStringLiteral("Error: Failed to write trailer. Disk is full.")
                : QStringLiteral("Error: Failed to write trailer.");
        avformat_free_context(m_pFormatContext);
        m_pFormatContext = nullptr;
    }
    // Codec contexts are separate from the format context and need their own release, whereas the
    // streams went with it and only their pointers are cleared.
    avcodec_free_context(&m_videoContext);
    for (AVCodecContext *&c : m_audioContexts)
        avcodec_free_context(&c);
    m_pVideoStream = nullptr;
    for (AVStream *&s : m_pAudioStreams)
        s = nullptr;
    return ok;
}

int64_t CZ4UHD_file::GetWrittenSize() const
{
    if (!m_pFormatContext || !m_pFormatContext->pb)
        return 0;
    // The logical position, which includes bytes still in the I/O buffer.
    return avio_tell(m_pFormatContext->pb);
}

AVCodecContext *CZ4UHD_file::GetVideoCodecContext() const
{
    // Still owned by this object, and null before Create and after Close.
    return m_videoContext;
}

// Builds one block in `out`: header, sound, extension line, picture, then the second picture of a
// 3D clip. Returns its size, or -1 with `out` untouched, as all checks come before the first write
// to it. `out` must hold Z4GopBuffer::kDataSize bytes, the limit the total is checked against;
// `scratch` is needed for 10-bit pictures only.
int64_t CZ4UHD_file::BuildGop(uint8_t *out, const CEntry &clip, const CPacket *first, const CPacket *second,
    const uint8_t *audio, int64_t audioBytes, int64_t frameNumber, uint8_t *scratch, int interlaced, int field)
{
    const KrvMedia &m = clip.m_media;
    const int W = m.video_width;
    const int H = m.video_height;
    if (!out || !first || W <= 0 || H <= 0 || m.frame_rate_den <= 0 || m.frame_rate_num <= 0)
        return -1;
    if (field != 1 && field != 2)
        field = 1;
    const QString rate = rateText(m.frame_rate_num, m.frame_rate_den, "%.2f");
    const bool stereo = m.dual3d != 0;
    const bool jp2k = m.stream_type == 10;
    const uint64_t capacity = Z4GopBuffer::kDataSize;

    // Pictures.
    std::unique_ptr<uint8_t, Z4GopBuffer::FreeDeleter> work;
    // Points into the packet, the scratch buffer or the work memory, depending on the format; it
    // is not owned and is copied from at the end.
    const uint8_t *picture = nullptr;
    uint64_t lineBytes = 0;
    uint64_t pictureBytes = 0;
    uint64_t secondBytes = 0; // R
    uint64_t totalJp2k = 0;   // T
    uint64_t extBytes = 0;    // E
    const uint8_t *ext = nullptr;
    bool lineByLine = false;
    if (jp2k) {
        if (stereo && !second)
            return -1;
        const uint8_t *a = first->data();
        uint64_t aLen = first->dataSize();
        const uint8_t *b = stereo ? second->data() : nullptr;
        uint64_t bLen = stereo ? second->dataSize() : 0;
        int lines = H;
        // An interlaced packet holds the codestreams of both fields in a row. Field 1 keeps the
        // part up to the split and field 2 the rest, for each eye on its own.
        if (interlaced) {
            lines = H / 2;
            const uint64_t aSplit = firstFieldLength(a, aLen);
            const uint64_t bSplit = b ? firstFieldLength(b, bLen) : 0;
            if (field == 1) {
                aLen = aSplit;
                bLen = bSplit;
            } else {
                a += aSplit;
                aLen -= aSplit;
                if (b) {
                    b += bSplit;
                    bLen -= bSplit;
                }
            }
        }
        // Sized from the whole packets, even when only one field is used. A single picture of
        // 1000000 bytes gets (1000000 + 1024) * 2 = 2002048 bytes. The driver is given this size
        // along with the buffer.
        const uint64_t workSize = stereo ? 4 * std::max(first->dataSize(), second->dataSize()) + 2048
                                         : (first->dataSize() + 1024) * 2;
        work.reset(static_cast<uint8_t *>(std::malloc(size_t(workSize))));
        if (!work)
            return -1;
        myjp2k driver(2, nullptr, nullptr);
        const int64_t r = driver.buildZ4Frame(a, aLen, b, bLen, interlaced ? field : 1, W, lines, 0, 0, work.get(),
            &totalJp2k, workSize);
        // The driver returns the second picture's bytes and gives the sum of both in totalJp2k.
        // With 900 in all and 400 returned, the first picture has 500. A larger return value would
        // make the subtraction wrap round.
        if (r < 0 || uint64_t(r) > totalJp2k)
            return -1;
        secondBytes = uint64_t(r);
        pictureBytes = totalJp2k - secondBytes;
        picture = work.get();
    } else if (m.video_bitrate == 8) {
        // Two bytes per pixel in 8-bit 4:2:2: 1920 pixels make 3840 bytes a line. The picture is
        // used straight from the packet.
        lineBytes = uint64_t(W) * 2;
        pictureBytes = lineBytes * uint64_t(H);
        if (first->dataSize() < pictureBytes || !first->data())
            return -1;
        picture = first->data();
    } else {
        lineBytes = uint64_t(W) * 10 / 4;
        pictureBytes = lineBytes * uint64_t(H);
        if (pictureBytes % 16 != 0 || !scratch || pictureBytes > Z4GopBuffer::kScratchSize)
            return -1;
        // A v210 line is padded to whole groups of 48 pixels in 128 bytes: 1920 pixels give 40
        // groups or 5120 bytes, and 1280 pixels round up to 27 groups or 3456 bytes.
        const uint64_t v210Stride = uint64_t((W + 47) / 48) * 128;
        if (!first->data() || first->dataSize() < v210Stride * uint64_t(H))
            return -1;
        const int n = v210ToPacked10(first->data(), int(v210Stride), W, H, int(lineBytes), scratch);
        if (n < 0 || uint64_t(n) != pictureBytes)
            return -1;
        picture = scratch;
    }
    if (!jp2k) {
        if (interlaced) {
            // From here on the size is that of one field, while `picture` still points at the full
            // frame; its lines are picked out when copying.
            pictureBytes /= 2;
            lineByLine = true;
        }
        if (m.z4_extended_line == 1) {
            // Each field has its own extension line; a progressive picture uses the first unless
            // field 2 is asked for. Without a buffer the size is forced to 0, so nothing is copied
            // from null.
            extBytes = field == 2 ? first->m_extLineSize2 : first->m_extLineSize1;
            ext = field == 2 ? first->m_pExtLine2.get() : first->m_pExtLine1.get();
            if (!ext)
                extBytes = 0;
        }
    }

    // Timecode at the whole-number rate, not drop frame.
    const int wholeRate = int(std::lround(double(m.frame_rate_num) / m.frame_rate_den));
    // A rate of 29.97 counts as 30. The last 11 characters are read as two-digit groups at offsets
    // 0, 3, 6 and 9.
    const QString tc = framesToTimecode(frameNumber, wholeRate, false).right(11);
    const int hh = tc.mid(0, 2).toInt();
    const int mm = tc.mid(3, 2).toInt();
    const int ss = tc.mid(6, 2).toInt();
    const int ff = tc.mid(9, 2).toInt();

    // Sound area.
    int64_t L = 0;
    // L is the room reserved for sound, audioBytes what was supplied. With 1920 samples and 8
    // tracks L is 30720, and a field gets half of both, 15360. Without sound L stays 0 and the
    // picture follows the header directly.
    if (audioBytes > 0) {
        const int S = audioSamplesPerFrame(QStringLiteral("Z4_UNCOMPRESSED"), rate, 0);
        L = m.audio_type == 1 ? int64_t(S) * m.audio_tracks * 2 : int64_t(S) * 16;
        if (interlaced) {
            L /= 2;
            audioBytes /= 2;
        }
    }

    const uint64_t total = 512 + uint64_t(L) + extBytes + pictureBytes + secondBytes;
    if (total > capacity)
        return -1;
    // Clearing first leaves zeros in unset header bytes and in any part of the sound area that the
    // supplied sound does not fill.
    std::memset(out, 0, size_t(total));

    // Header.
    out[0] = uint8_t(ff);
    out[1] = uint8_t(ss);
    out[2] = uint8_t(mm);
    out[3] = uint8_t(hh);
    uint8_t fieldByte = uint8_t(field);
    // Progressive rates above 30 mark frames in pairs by their parity: frame 6 gets 1 and frame 7
    // gets 2.
    if (!interlaced && wholeRate > 30)
        fieldByte = (frameNumber & 1) ? 2 : 1;
    out[4] = fieldByte;
    out[5] = interlaced ? 0 : 2;
    // For 3D the length here is 0 although the sound area is still present; bytes 32 to 35 and 36
    // to 37 describe it in both cases.
    put32(out + 6, stereo ? 0 : uint32_t(L));
    // Everything after the sound area, whereas the value at byte 38 leaves out the second picture.
    put32(out + 10, uint32_t(extBytes + pictureBytes + secondBytes));
    // The timecode and the two field bytes are repeated right behind themselves, so this must
    // follow their final values.
    std::memcpy(out + 14, out, 4);
    std::memcpy(out + 18, out + 4, 2);
    put16(out + 20, (stereo || m.z4_extended_line != 0) ? 0x40 : 0);
    put16(out + 22, 1);
    put32(out + 24, 0x10000000);
    put32(out + 28, 512);
    // Offset of the picture area: 512 + 15360 = 15872 for the field in the example above.
    put32(out + 32, uint32_t(512 + L));
    put16(out + 36, uint32_t(audioBytes > 0 ? audioBytes : 0) & 0xFFFF);
    put32(out + 38, uint32_t(extBytes + pictureBytes));
    if (stereo) {
        out[42] = 0;
        out[43] = 0;
        put32(out + 44, uint32_t(secondBytes));
    }

    // Sound: never more than the area holds.
    if (audioBytes > 0 && m.audio_type == 1 && audio) {
        // audioBytes was already halved for a field, so it is also the offset of the second
        // field's sound. Other audio types keep the cleared area.
        const int64_t from = (interlaced && field == 2) ? audioBytes : 0;
        std::memcpy(out + 512, audio + from, size_t(std::min<int64_t>(audioBytes, L)));
    }

    // Pictures.
    uint8_t *video = out + 512 + L;
    if (extBytes)
        std::memcpy(video, ext, size_t(extBytes));
    video += extBytes;
    if (jp2k) {
        // The work memory holds both pictures one after the other, so one copy brings over the
        // second picture too.
        std::memcpy(video, picture, size_t(totalJp2k));
    } else if (lineByLine) {
        const int lines = H / 2;
        for (int i = 0; i < lines; ++i)
            std::memcpy(video + uint64_t(i) * lineBytes, picture + uint64_t(2 * i + (field == 2 ? 1 : 0)) * lineBytes,
                size_t(lineBytes));
    } else {
        std::memcpy(video, picture, size_t(pictureBytes));
    }
    return int64_t(total);
}
