// One QuickTime movie read through FFmpeg: libavformat's mov demuxer for the
// tracks, libavcodec for the pictures and sound, libswscale for the BGRA and
// b64a pixels, libswresample (in audioextraction.cpp) for the PCM.
// Pixel layouts are QuickTime's: 'BGRA' bytes blue, green, red, alpha;
// 'b64a' 16-bit big-endian alpha, red, green, blue.

#include "privquicktime.h"

#include "audioextraction.h"
#include "codecmap/codecmap.h"
#include "fieldscale/fieldscale.h"
#include "streaminfo/streaminfo.h"

#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// A 4K picture takes one thread longer to decode and to convert than a
// JPEG 2000 import codes it in: both run on a few of FFmpeg's threads.
constexpr int kPictureThreads = 4;

const QString kNoRateMedia = QStringLiteral("Error: Failed to get movieMedia and movieMediaHandler values");

// The opened file never goes through any other FFmpeg protocol, whatever the
// path looks like.
QByteArray fileUrl(const QString &path)
{
    return QByteArrayLiteral("file:") + QFile::encodeName(path);
}

AVDictionary *fileOnlyOptions()
{
    AVDictionary *options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    return options;
}

bool isPicture(const AVStream *st)
{
    return st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

QString fourCharacters(uint32_t tag)
{
    QString text;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((tag >> (8 * i)) & 0xff);
        text += (c >= 0x20 && c < 0x7f) ? QChar::fromLatin1(c) : QChar(u'?');
    }
    return text;
}

struct NominalRate {
    double rate;
    const char *text;
    int num;
    int den;
};

constexpr NominalRate kNominalRates[] = {
    {23.98, "23.98", 24000, 1001},
    {24, "24.00", 24, 1},
    {25, "25.00", 25, 1},
    {29.97, "29.97", 30000, 1001},
    {30, "30.00", 30, 1},
    {50, "50.00", 50, 1},
    {59.94, "59.94", 60000, 1001},
    {60, "60.00", 60, 1},
    {47.95, "47.95", 48000, 1001},
    {48, "48", 48, 1},
};

// The standard rate nearest to a measured one. 29.97 starts as the best
// guess, and only a strictly nearer rate replaces the candidate.
void snapRate(QString text, QtTrackInfo &rec)
{
    if (text.size() < 3)
        text += QStringLiteral(".00");
    const double x = text.toDouble();
    int best = 3;
    double bestDiff = std::fabs(x - kNominalRates[best].rate);
    for (int i = 0; i < static_cast<int>(std::size(kNominalRates)); ++i) {
        const double diff = std::fabs(x - kNominalRates[i].rate);
        if (diff < bestDiff) {
            best = i;
            bestDiff = diff;
        }
    }
    rec.nominalRateText = QString::fromLatin1(kNominalRates[best].text);
    rec.rateNum = kNominalRates[best].num;
    rec.rateDen = kNominalRates[best].den;
}

// Codec number from a track's description, the upper-cased text searched in
// this order; first match wins.
int codecFromDescription(const QString &description)
{
    const QString upper = description.toUpper();
    if (upper.contains(QLatin1String("DNXHD")))
        return tavrel::codecmap::kDnxhd;
    if (upper.contains(QLatin1String("H264")) || upper.contains(QLatin1String("H.264")))
        return tavrel::codecmap::kH264;
    if (upper.contains(QLatin1String("VC-1")) || upper.contains(QLatin1String("VC1")))
        return tavrel::codecmap::kVc1;
    if (upper.contains(QLatin1String("PRORES")))
        return tavrel::codecmap::kProRes;
    if (upper.contains(QLatin1String("DV")))
        return tavrel::codecmap::kDvVideo;
    return 0;
}

// The compressor name a player would show: the one the file's sample
// description carries, else FFmpeg's name of the codec.
QString compressorName(const AVStream *st)
{
    if (const AVDictionaryEntry *e = av_dict_get(st->metadata, "encoder", nullptr, 0); e && *e->value)
        return QString::fromUtf8(e->value);
    if (const AVCodecDescriptor *d = avcodec_descriptor_get(st->codecpar->codec_id))
        return QString::fromLatin1(d->long_name ? d->long_name : d->name);
    return QStringLiteral("Unknown");
}

} // namespace

CPrivQuicktime::CPrivQuicktime() = default;

CPrivQuicktime::~CPrivQuicktime()
{
    close();
}

int CPrivQuicktime::load(const QString &path)
{
    m_trackList.clear();
    m_lastError.clear();
    if (m_movie)
        return buildTrackList() ? kQtOk : kQtFailed;

    const AVInputFormat *mov = av_find_input_format("mov");
    AVDictionary *options = fileOnlyOptions();
    AVFormatContext *ctx = nullptr;
    const int err = avformat_open_input(&ctx, fileUrl(path).constData(), mov, &options);
    av_dict_free(&options);
    if (err < 0) {
        m_lastError = QStringLiteral("Error: Failed to load mov file %1. Error %2").arg(path).arg(err);
        return kQtFailed;
    }
    // A JPEG 2000 first frame no picture can be is refused unread.
    QString refusal;
    if (ffProbeStreamInfo(ctx, &refusal) < 0) {
        avformat_close_input(&ctx);
        m_lastError = QStringLiteral("Error: 2.Failed to load mov file %1").arg(path);
        if (!refusal.isEmpty())
            m_lastError += QStringLiteral(". ") + refusal;
        return kQtFailed;
    }
    m_movie = ctx;
    m_path = path;
    m_timed = readMovieTiming(path, &m_timing);
    return buildTrackList() ? kQtOk : kQtFailed;
}

bool CPrivQuicktime::buildTrackList()
{
    int trackId = 0;
    for (unsigned i = 0; i < m_movie->nb_streams; ++i) {
        AVStream *st = m_movie->streams[i];
        // A cover picture is not a track of the movie.
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !isPicture(st))
            continue;
        QtTrackInfo rec;
        rec.measuredRateText = rec.nominalRateText = QStringLiteral("0.00");
        rec.rateNum = 0;
        if (!describeTrack(st, ++trackId, rec))
            return false;
        // The movie's size and fields are those of the track whose pictures
        // are rendered, whatever other picture tracks it holds.
        if (st == renderedVideoStream()) {
            m_width = rec.width;
            m_height = rec.height;
            m_interlaced = rec.interlaced;
            m_topFieldFirst = rec.topFieldFirst;
        }
        m_trackList.append(rec);
    }
    return true;
}

bool CPrivQuicktime::describeTrack(AVStream *st, int trackId, QtTrackInfo &rec)
{
    const AVCodecParameters *par = st->codecpar;
    rec.description.clear();
    rec.codecId = 0;
    rec.trackKind = -1;
    rec.topFieldFirst = 1;
    rec.enabled = (st->disposition & AV_DISPOSITION_DEFAULT) ? 1 : 0;

    switch (par->codec_type) {
    case AVMEDIA_TYPE_VIDEO: {
        rec.trackKind = 0;
        if (par->width <= 0 || par->height <= 0) {
            m_lastError = QStringLiteral("Error: Failed to get media sample description video track id %1")
                              .arg(trackId);
            return false;
        }
        const AVFieldOrder order = par->field_order;
        rec.interlaced = (order == AV_FIELD_TT || order == AV_FIELD_BB || order == AV_FIELD_TB
                             || order == AV_FIELD_BT)
            ? 1
            : 0;
        if (order == AV_FIELD_BB || order == AV_FIELD_BT)
            rec.topFieldFirst = 0;
        measureRate(rec);
        rec.width = par->width;
        rec.height = par->height;
        // Pictures come out at their coded size, so the pixel aspect the
        // movie declares ('pasp', or a track header wider than the coded
        // picture) goes with them.
        AVRational sar = st->sample_aspect_ratio;
        if (sar.num <= 0 || sar.den <= 0)
            sar = par->sample_aspect_ratio;
        rec.parNum = rec.parDen = 1;
        if (sar.num > 0 && sar.den > 0)
            av_reduce(&rec.parNum, &rec.parDen, sar.num, sar.den, 1 << 16);
        if (rec.parNum <= 0 || rec.parDen <= 0)
            rec.parNum = rec.parDen = 1;
        const QString size
            = QStringLiteral("%1x%2 PAR %3:%4").arg(rec.width).arg(rec.height).arg(rec.parNum).arg(rec.parDen);
        if (rec.measuredRateText == rec.nominalRateText)
            rec.description = QStringLiteral("Video: %1 %2 %3 fps").arg(compressorName(st), size, rec.nominalRateText);
        else
            rec.description = QStringLiteral("Video: %1 %2 %3 fps (%4xxx fps)")
                                  .arg(compressorName(st), size, rec.nominalRateText, rec.measuredRateText);
        rec.codecId = codecFromDescription(rec.description);
        if (rec.codecId == 0) {
            // A name that does not say the codec (an encoder's tag): the
            // codec itself decides, among the codecs the description names.
            const int stored = tavrel::codecmap::toStored(par->codec_id);
            if (stored == tavrel::codecmap::kDvVideo || stored == tavrel::codecmap::kH264
                || stored == tavrel::codecmap::kVc1 || stored == tavrel::codecmap::kDnxhd
                || stored == tavrel::codecmap::kProRes)
                rec.codecId = stored;
        }
        return true;
    }
    case AVMEDIA_TYPE_AUDIO: {
        rec.trackKind = 1;
        const int channels = par->ch_layout.nb_channels;
        if (channels <= 0 || par->sample_rate <= 0) {
            m_lastError = QStringLiteral("Error: Failed to get media sample description audio track id %1")
                              .arg(trackId);
            return false;
        }
        int bits = par->bits_per_coded_sample;
        if (bits <= 0)
            bits = av_get_bits_per_sample(par->codec_id);
        if (bits <= 0)
            bits = 16;
        rec.channels = channels;
        rec.bitsPerSample = bits;
        rec.description = QStringLiteral("Audio: %1 channels, codec '%2', %3 Hz, %4 bits")
                              .arg(QString::number(channels), fourCharacters(par->codec_tag),
                                  QString::number(par->sample_rate), QString::number(bits));
        return true;
    }
    default:
        break;
    }

    if (par->codec_tag == MKTAG('t', 'm', 'c', 'd')) {
        rec.trackKind = 2;
        rec.description = QStringLiteral("Data: Timecode track.");
    } else if (par->codec_tag == MKTAG('t', 'e', 'x', 't')) {
        rec.trackKind = 2;
        rec.description = QStringLiteral("Data: Text track.");
    } else {
        rec.description = QStringLiteral("Data: Unknown type '%1' track.").arg(fourCharacters(par->codec_tag));
    }
    return true;
}

// Rate of the movie's first enabled picture track: samples per second of its
// media, else the demuxer's average rate.
void CPrivQuicktime::measureRate(QtTrackInfo &rec)
{
    rec.rateNum = 0;
    rec.rateDen = 1;
    const AVStream *vs = nullptr;
    for (unsigned i = 0; i < m_movie->nb_streams && !vs; ++i) {
        const AVStream *st = m_movie->streams[i];
        if (isPicture(st) && (st->disposition & AV_DISPOSITION_DEFAULT))
            vs = st;
    }
    if (!vs) {
        m_lastError = kNoRateMedia;
        return;
    }
    rec.nominalRateText = QStringLiteral("0.0");
    rec.measuredRateText = QStringLiteral("0.00");
    double rate = 0.0;
    // The media's own pace: its samples over its duration. An edit list
    // changes what plays, never how fast (the demuxer's duration is the
    // edited one).
    const MovieTrackTiming *media = m_timed && vs->id > 0 ? m_timing.track(static_cast<uint32_t>(vs->id)) : nullptr;
    if (vs->nb_frames > 0 && media && media->mediaDuration > 0 && media->mediaTimeScale > 0)
        rate = static_cast<double>(vs->nb_frames) * media->mediaTimeScale / static_cast<double>(media->mediaDuration);
    else if (vs->nb_frames > 0 && vs->duration > 0 && vs->time_base.num > 0 && vs->time_base.den > 0)
        rate = static_cast<double>(vs->nb_frames) / (static_cast<double>(vs->duration) * av_q2d(vs->time_base));
    else if (vs->avg_frame_rate.num > 0 && vs->avg_frame_rate.den > 0)
        rate = av_q2d(vs->avg_frame_rate);
    // Beyond any real movie: taken as not measurable.
    if (!(rate > 0.0 && rate < 1e6))
        return;
    rec.measuredRateText = QString::asprintf("%.02f", rate);
    snapRate(rec.measuredRateText, rec);
}

int CPrivQuicktime::trackInfo(int index, QtTrackInfo *info) const
{
    if (!info || index < 0 || index >= trackCount())
        return kQtFailed;
    *info = m_trackList.at(index);
    return kQtOk;
}

void CPrivQuicktime::dims(int *width, int *height) const
{
    if (width)
        *width = m_width;
    if (height)
        *height = m_height;
}

AVStream *CPrivQuicktime::renderedVideoStream() const
{
    AVStream *first = nullptr;
    for (unsigned i = 0; i < m_movie->nb_streams; ++i) {
        AVStream *st = m_movie->streams[i];
        if (!isPicture(st))
            continue;
        if (st->disposition & AV_DISPOSITION_DEFAULT)
            return st;
        if (!first)
            first = st;
    }
    return first;
}

int CPrivQuicktime::tryToRenderVideo(bool bgra)
{
    m_lastError.clear();
    m_videoReady = false;
    bool cineForm = false;
    for (const QtTrackInfo &rec : m_trackList)
        cineForm = cineForm || rec.description.toUpper().contains(QLatin1String("CINEFORM"));
    // Both layouts come out of the same decoder; b64a is asked for unless
    // 8 bits were wanted or the codec is CineForm.
    m_renderedFormat = (!bgra && !cineForm) ? 1 : 0;
    m_videoReady = setUpRendering();
    if (!m_videoReady) {
        m_renderedFormat = 0;
        if (m_lastError.isEmpty())
            m_lastError = QStringLiteral("Error: Failed to render video. Possible unsupported codec");
    }
    return m_videoReady ? kQtOk : kQtFailed;
}

bool CPrivQuicktime::setUpRendering()
{
    if (!m_movie)
        return false;
    if (m_videoDecoder) {
        // Asked again: start over from the first frame.
        releaseRendering();
        if (av_seek_frame(m_movie, m_videoStream, INT64_MIN, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) < 0
            && avformat_seek_file(m_movie, -1, INT64_MIN, 0, 0, 0) < 0)
            return false;
    }
    AVStream *st = renderedVideoStream();
    if (!st)
        return false;
    const AVCodecParameters *par = st->codecpar;
    if (av_image_check_size(static_cast<unsigned>(par->width), static_cast<unsigned>(par->height), 0, nullptr) < 0)
        return false;
    const AVCodec *codec = avcodec_find_decoder(par->codec_id);
    if (!codec)
        return false;
    m_videoStream = st->index;
    m_videoDecoder = avcodec_alloc_context3(codec);
    m_packet = av_packet_alloc();
    m_frame = av_frame_alloc();
    if (!m_videoDecoder || !m_packet || !m_frame || avcodec_parameters_to_context(m_videoDecoder, par) < 0)
        return false;
    m_videoDecoder->pkt_timebase = st->time_base;
    m_videoDecoder->thread_count = kPictureThreads;
    if (avcodec_open2(m_videoDecoder, codec, nullptr) < 0)
        return false;
    for (unsigned i = 0; i < m_movie->nb_streams; ++i)
        m_movie->streams[i]->discard = (static_cast<int>(i) == m_videoStream) ? AVDISCARD_DEFAULT : AVDISCARD_ALL;

    m_width = par->width;
    m_height = par->height;
    m_currentFrame = 0;
    m_movieTime = 0.0;
    m_demuxEnd = m_flushed = false;

    // Frames the movie shows: its samples less those its edits leave out.
    m_frameCount = 0;
    const int entries = avformat_index_get_entries_count(st);
    for (int i = 0; i < entries; ++i)
        if (const AVIndexEntry *e = avformat_index_get_entry(st, i); e && !(e->flags & AVINDEX_DISCARD_FRAME))
            ++m_frameCount;
    if (m_frameCount == 0 && st->nb_frames > 0)
        m_frameCount = st->nb_frames;

    // Trial: the first picture must decode into something we can convert.
    if (m_frameCount > 0) {
        int error = 0;
        if (!decodeNextFrame(m_frame, &error))
            return false;
        if (!sws_isSupportedInput(static_cast<AVPixelFormat>(m_frame->format)))
            return false;
        m_pendingFrame = true;
    }
    return true;
}

void CPrivQuicktime::releaseRendering()
{
    avcodec_free_context(&m_videoDecoder);
    sws_freeContext(m_scaler);
    m_scaler = nullptr;
    sws_freeContext(m_fieldScaler);
    m_fieldScaler = nullptr;
    av_packet_free(&m_packet);
    av_frame_free(&m_frame);
    m_pendingFrame = false;
    m_videoReady = false;
}

bool CPrivQuicktime::decodeNextFrame(AVFrame *out, int *error)
{
    *error = 0;
    for (;;) {
        int err = avcodec_receive_frame(m_videoDecoder, out);
        if (err == 0)
            return true;
        if (err == AVERROR_EOF)
            return false;
        if (err != AVERROR(EAGAIN)) {
            *error = err;
            return false;
        }
        if (m_demuxEnd) {
            if (m_flushed)
                return false;
            m_flushed = true;
            avcodec_send_packet(m_videoDecoder, nullptr);
            continue;
        }
        err = av_read_frame(m_movie, m_packet);
        if (err < 0) {
            m_demuxEnd = true;
            continue;
        }
        if (m_packet->stream_index != m_videoStream) {
            av_packet_unref(m_packet);
            continue;
        }
        err = avcodec_send_packet(m_videoDecoder, m_packet);
        av_packet_unref(m_packet);
        if (err < 0 && err != AVERROR(EAGAIN)) {
            *error = err;
            return false;
        }
    }
}

bool CPrivQuicktime::convertFrame(const AVFrame *frame, uint8_t *dst)
{
    const bool wide = m_renderedFormat == 1;
    const AVPixelFormat target = wide ? AV_PIX_FMT_RGBA64BE : AV_PIX_FMT_BGRA;
    // The two fields of an interlaced picture are two moments: its colour
    // lines are spread over its lines field by field.
    const bool fields = frame->interlaced_frame && ffFieldsSplit(AVPixelFormat(frame->format), frame->height)
        && ffFieldsSplit(target, m_height);
    const int split = fields ? 2 : 1;
    // A picture whose size changed mid-stream is scaled to the movie's size,
    // so the caller's buffer always fits. Fields have a context each (the
    // top one's in m_scaler), for the siting of their colour lines.
    if (!m_scaler || m_scalerWidth != frame->width || m_scalerHeight != frame->height
        || m_scalerFormat != frame->format || m_scalerTarget != target || m_scalerFields != fields) {
        sws_freeContext(m_scaler);
        sws_freeContext(m_fieldScaler);
        m_scaler = nullptr;
        m_fieldScaler = nullptr;
        SwsContext **made[2] = { &m_scaler, &m_fieldScaler };
        for (int f = 0; f < split; ++f) {
            SwsContext *sws = sws_alloc_context();
            if (!sws)
                return false;
            *made[f] = sws;
            const std::pair<const char *, int64_t> options[] = { { "srcw", frame->width },
                { "srch", frame->height / split }, { "src_format", frame->format }, { "dstw", m_width },
                { "dsth", m_height / split }, { "dst_format", target }, { "sws_flags", SWS_BICUBIC },
                { "threads", fields ? 1 : kPictureThreads } };
            bool set = true;
            for (const auto &[name, value] : options)
                set = set && av_opt_set_int(sws, name, value, 0) >= 0;
            if (set && fields)
                ffSetFieldSiting(sws, f, AVPixelFormat(frame->format), target);
            if (!set || sws_init_context(sws, nullptr, nullptr) < 0) {
                sws_freeContext(m_scaler);
                sws_freeContext(m_fieldScaler);
                m_scaler = nullptr;
                m_fieldScaler = nullptr;
                return false;
            }
        }
        m_scalerWidth = frame->width;
        m_scalerHeight = frame->height;
        m_scalerFormat = frame->format;
        m_scalerTarget = target;
        m_scalerFields = fields;
    }
    // The picture's own matrix and range, as FFmpeg's scale filter takes them.
    // The decoder copies these fields from the stream's bits, so they may
    // hold values outside their enums: read them as plain numbers.
    int rawSpace = 0;
    int rawRange = 0;
    static_assert(sizeof rawSpace == sizeof frame->colorspace && sizeof rawRange == sizeof frame->color_range);
    std::memcpy(&rawSpace, &frame->colorspace, sizeof rawSpace);
    std::memcpy(&rawRange, &frame->color_range, sizeof rawRange);
    const int space = rawSpace <= AVCOL_SPC_UNSPECIFIED || rawSpace >= AVCOL_SPC_NB ? SWS_CS_DEFAULT : rawSpace;
    for (SwsContext *sws : { m_scaler, m_fieldScaler }) {
        int *inTable = nullptr;
        int *outTable = nullptr;
        int srcRange = 0;
        int dstRange = 0;
        int brightness = 0;
        int contrast = 0;
        int saturation = 0;
        if (sws
            && sws_getColorspaceDetails(sws, &inTable, &srcRange, &outTable, &dstRange, &brightness, &contrast,
                   &saturation)
                >= 0) {
            if (rawRange == AVCOL_RANGE_MPEG || rawRange == AVCOL_RANGE_JPEG)
                srcRange = rawRange == AVCOL_RANGE_JPEG ? 1 : 0;
            sws_setColorspaceDetails(sws, sws_getCoefficients(space), srcRange, outTable, dstRange, brightness,
                contrast, saturation);
        }
    }
    const int bytesPerPixel = wide ? 8 : 4;
    // The caller's buffer as the frame the conversion writes (its threads
    // take whole frames), never freed through it.
    AVFrame *out = av_frame_alloc();
    if (!out)
        return false;
    const size_t bytes = static_cast<size_t>(m_width) * m_height * bytesPerPixel;
    out->buf[0] = av_buffer_create(dst, bytes, [](void *, uint8_t *) {}, nullptr, 0);
    out->data[0] = dst;
    out->linesize[0] = m_width * bytesPerPixel;
    out->width = m_width;
    out->height = m_height;
    out->format = target;
    bool converted = false;
    if (fields) {
        uint8_t *const planes[4] = { dst, nullptr, nullptr, nullptr };
        const int strides[4] = { out->linesize[0], 0, 0, 0 };
        SwsContext *const scalers[2] = { m_scaler, m_fieldScaler };
        converted = ffScaleFields(scalers, frame->data, frame->linesize, AVPixelFormat(frame->format),
                        frame->height, planes, strides, target, m_height, true)
            >= 0;
    } else {
        converted = out->buf[0] && sws_scale_frame(m_scaler, out, frame) >= 0;
    }
    av_frame_free(&out);
    if (!converted)
        return false;
    if (wide) {
        // R G B A (each 16-bit big-endian) to A R G B: each 8-byte pixel
        // turned by its last two bytes.
        const size_t pixels = static_cast<size_t>(m_width) * m_height;
        for (size_t i = 0; i < pixels; ++i) {
            uint64_t v;
            std::memcpy(&v, dst + i * 8, 8);
            v = std::endian::native == std::endian::little ? std::rotl(v, 16) : std::rotr(v, 16);
            std::memcpy(dst + i * 8, &v, 8);
        }
    }
    return true;
}

int CPrivQuicktime::readVideoFrame(uint8_t **dst, int64_t *size, int64_t capacity)
{
    m_lastError.clear();
    const int64_t pixelBytes = static_cast<int64_t>(m_width) * m_height * (m_renderedFormat == 1 ? 8 : 4);
    if (size)
        *size = pixelBytes;
    if (!m_videoReady) {
        m_lastError = QStringLiteral("Error: Try to render video first.");
        return kQtFailed;
    }
    if (m_width == 0 || m_height == 0) {
        m_lastError = QStringLiteral("Error: Width or height value is NULL.");
        return kQtFailed;
    }
    if (m_currentFrame >= m_frameCount)
        return kQtNoMore;
    if (!dst || !*dst || !size || capacity < pixelBytes + kQtTrailerSize) {
        m_lastError = QStringLiteral("Error: Frame buffer of %1 bytes is too small for %2 bytes.")
                          .arg(capacity)
                          .arg(pixelBytes + kQtTrailerSize);
        return kQtFailed;
    }

    if (!m_pendingFrame) {
        av_frame_unref(m_frame);
        int error = 0;
        if (!decodeNextFrame(m_frame, &error)) {
            if (error == 0)
                m_lastError = QStringLiteral("Error: 1.Failed to read video frame %1").arg(m_currentFrame);
            else if (m_currentFrame == 0)
                m_lastError = QStringLiteral("Error: Failed to read video frame %1. Possible unsupported codec.")
                                  .arg(m_currentFrame);
            else
                m_lastError = QStringLiteral("Error: 2.Failed to read video frame %1").arg(m_currentFrame);
            return kQtFailed;
        }
    }
    m_pendingFrame = false;

    const int64_t ts = m_frame->best_effort_timestamp;
    if (ts != AV_NOPTS_VALUE)
        m_movieTime = ts * av_q2d(m_movie->streams[m_videoStream]->time_base);

    uint8_t *out = *dst;
    if (!convertFrame(m_frame, out)) {
        m_lastError = QStringLiteral("Error: 2.Failed to read video frame %1").arg(m_currentFrame);
        return kQtFailed;
    }
    uint8_t *trailer = out + pixelBytes;
    std::memset(trailer, 0, kQtTrailerSize);
    trailer[0] = m_renderedFormat == 1 ? 1 : 0;
    trailer[1] = m_interlaced ? 1 : 0;
    trailer[2] = m_topFieldFirst ? 1 : 0;
    *size = pixelBytes + kQtTrailerSize;
    ++m_currentFrame;
    return kQtOk;
}

int CPrivQuicktime::tryToRenderAudio(double sampleRate)
{
    m_lastError.clear();
    if (!m_movie) {
        m_lastError = QStringLiteral("Error: Movie NULL.");
        return kQtFailed;
    }
    if (m_audioSession) {
        m_lastError = QStringLiteral("Error: m_AudioExtractionSession should be NULL.");
        return kQtFailed;
    }

    // Length of the longest sound track on the movie's timeline, its empty
    // edits included: a track that starts late keeps its end.
    long double longest = 0;
    for (unsigned i = 0; i < m_movie->nb_streams; ++i) {
        const AVStream *st = m_movie->streams[i];
        if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        long double seconds = 0;
        const MovieTrackTiming *track = m_timed && st->id > 0 ? m_timing.track(static_cast<uint32_t>(st->id)) : nullptr;
        if (track)
            seconds = timelineDuration(m_timing, *track);
        if (seconds <= 0 && st->duration > 0 && st->time_base.den > 0)
            seconds = static_cast<long double>(st->duration) * st->time_base.num / st->time_base.den;
        if (seconds > longest)
            longest = seconds;
    }
    m_audioDuration = static_cast<double>(longest);
    // Before the first picture is read, the sound starts with it: sound
    // ahead of a late first picture is left out, as for a transport stream,
    // so that every sound stays on its picture.
    const double start = m_currentFrame == 0 ? firstPictureTime() : m_movieTime;

    auto session = std::make_unique<AudioExtraction>();
    if (!session->begin(fileUrl(m_path).constData(), m_timed ? &m_timing : nullptr)) {
        m_lastError = QStringLiteral("Error: MovieAudioExtractionBegin failed.");
        return kQtFailed;
    }
    m_audioSession = std::move(session);
    m_audioEnd = false;
    m_deliveredFrames = 0;
    if (!m_audioSession->configure(sampleRate, start)) {
        m_lastError = QStringLiteral("Error: MovieAudioExtractionSetProperty failed.");
        return kQtFailed;
    }
    if (longest > start) {
        const long double frames = std::floor((longest - start) * static_cast<long double>(sampleRate) + 1e-9L);
        m_totalFrames = frames < 9e18L ? static_cast<int64_t>(frames) : -1;
    } else {
        m_totalFrames = -1;
    }
    m_remainingFrames = m_totalFrames;
    return kQtOk;
}

// Where the first picture the movie shows lies on its timeline (a picture
// track may begin with an empty edit).
double CPrivQuicktime::firstPictureTime() const
{
    if (!m_movie)
        return 0.0;
    // The movie's own edits place it exactly; FFmpeg's time stamps are
    // rounded to the media's time scale.
    if (const AVStream *st = renderedVideoStream(); m_timed && st && st->id > 0)
        if (const MovieTrackTiming *track = m_timing.track(static_cast<uint32_t>(st->id)))
            for (const TimelineEdit &e : timelineEdits(m_timing, *track))
                if (e.mediaStart >= 0.0)
                    return e.start;
    double seconds = 0.0;
    if (m_pendingFrame && m_videoStream >= 0 && m_frame->best_effort_timestamp != AV_NOPTS_VALUE) {
        seconds = m_frame->best_effort_timestamp * av_q2d(m_movie->streams[m_videoStream]->time_base);
    } else if (const AVStream *st = renderedVideoStream(); st && st->start_time != AV_NOPTS_VALUE) {
        seconds = st->start_time * av_q2d(st->time_base);
    }
    return std::isfinite(seconds) && seconds > 0.0 ? seconds : 0.0;
}

int CPrivQuicktime::readAudioFrame(uint8_t **block, int64_t *size)
{
    m_lastError.clear();
    if (block)
        *block = nullptr;
    if (!block || !size || !m_audioSession) {
        m_lastError = QStringLiteral("Error: MovieAudioExtractionFillBuffer failed.");
        return kQtFailed;
    }
    if (m_remainingFrames == 0 || m_audioEnd) {
        m_audioEnd = true;
        return kQtNoMore;
    }
    const int64_t request = (m_remainingFrames == -1 || m_remainingFrames > 4096) ? 4096 : m_remainingFrames;
    const int64_t bytesPerFrame = m_audioSession->bytesPerFrame();
    // At least one byte, so that an empty last block is still a block.
    auto *data = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(request * bytesPerFrame) + 1));
    if (!data) {
        m_lastError = QStringLiteral("Error: dst_data mem full error.");
        return kQtFailed;
    }
    bool complete = false;
    const int64_t frames = m_audioSession->fill(data, request, &complete);
    if (frames < 0) {
        std::free(data);
        m_lastError = QStringLiteral("Error: MovieAudioExtractionFillBuffer failed.");
        return kQtFailed;
    }
    if (complete)
        m_audioEnd = true;
    *block = data;
    *size = frames * bytesPerFrame;
    if (m_remainingFrames != -1) {
        m_remainingFrames -= frames;
        m_deliveredFrames += frames;
        if (m_remainingFrames == 0)
            m_audioEnd = true;
    }
    return kQtOk;
}

void CPrivQuicktime::close()
{
    releaseRendering();
    m_audioSession.reset();
    avformat_close_input(&m_movie);
    m_path.clear();
    m_timing = MovieTiming();
    m_timed = false;
    m_lastError.clear();
    m_height = m_width = 0;
    m_frameCount = m_currentFrame = 0;
    m_interlaced = 0;
    m_topFieldFirst = 1;
    m_renderedFormat = 1;
    m_movieTime = 0.0;
    m_videoStream = -1;
    m_demuxEnd = m_flushed = false;
    m_audioEnd = false;
    m_remainingFrames = m_deliveredFrames = m_totalFrames = 0;
    m_audioDuration = 0.0;
}
