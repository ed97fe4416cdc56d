#include "ffwrappers.h"

#include "s302m.h"

#include "jpeg2000/myjp2k.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

void ffInitialize()
{
    av_log_set_level(AV_LOG_QUIET);
}

int ffPictureFill(FFPicture *pic, const uint8_t *ptr, AVPixelFormat fmt, int width, int height)
{
    return av_image_fill_arrays(pic->data, pic->linesize, ptr, fmt, width, height, 1);
}

int ffPictureGetSize(AVPixelFormat fmt, int width, int height)
{
    return av_image_get_buffer_size(fmt, width, height, 1);
}

namespace {

const AVPixFmtDescriptor *plainDescriptor(AVPixelFormat fmt)
{
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(fmt);
    if (!d || (d->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_PAL)))
        return nullptr;
    return d;
}

bool isPlanarYuv8(const AVPixFmtDescriptor *d)
{
    if (!d || !(d->flags & AV_PIX_FMT_FLAG_PLANAR) || (d->flags & AV_PIX_FMT_FLAG_RGB))
        return false;
    for (int c = 0; c < d->nb_components; ++c) {
        if (d->comp[c].depth != 8 || d->comp[c].step != 1)
            return false;
    }
    return d->nb_components >= 3;
}

} // namespace

int ffPictureCrop(FFPicture *dst, const FFPicture *src, AVPixelFormat fmt, int topBand,
                  int leftBand)
{
    const AVPixFmtDescriptor *d = plainDescriptor(fmt);
    if (!d || topBand < 0 || leftBand < 0)
        return -1;
    int steps[4] = {0, 0, 0, 0};
    av_image_fill_max_pixsteps(steps, nullptr, d);
    const int planes = av_pix_fmt_count_planes(fmt);
    for (int p = 0; p < 4; ++p) {
        if (p >= planes || !src->data[p]) {
            dst->data[p] = nullptr;
            dst->linesize[p] = 0;
            continue;
        }
        const bool chroma = p == 1 || p == 2;
        const int y = chroma ? topBand >> d->log2_chroma_h : topBand;
        const int x = chroma ? leftBand >> d->log2_chroma_w : leftBand;
        dst->data[p] = src->data[p] + static_cast<ptrdiff_t>(y) * src->linesize[p] +
                       static_cast<ptrdiff_t>(x) * steps[p];
        dst->linesize[p] = src->linesize[p];
    }
    return 0;
}

int ffPicturePad(FFPicture *dst, const FFPicture *src, int height, int width, AVPixelFormat fmt,
                 int padTop, int padBottom, int padLeft, int padRight, const int *color)
{
    const AVPixFmtDescriptor *d = plainDescriptor(fmt);
    if (!isPlanarYuv8(d) || !color || padTop < 0 || padBottom < 0 || padLeft < 0 ||
        padRight < 0 || width - padLeft - padRight <= 0 || height - padTop - padBottom <= 0)
        return -1;
    const int srcWidth = width - padLeft - padRight, srcHeight = height - padTop - padBottom;
    for (int p = 0; p < 3; ++p) {
        const int xs = p ? d->log2_chroma_w : 0;
        const int ys = p ? d->log2_chroma_h : 0;
        const int w = AV_CEIL_RSHIFT(width, xs);
        const int h = AV_CEIL_RSHIFT(height, ys);
        // Odd sizes round a sub-sampled plane up: the source's own rounded-up
        // count of samples goes after the rounded-down top and left margins
        // (it always fits), and the rest of the plane is border.
        const int top = padTop >> ys, left = padLeft >> xs;
        const int innerW = AV_CEIL_RSHIFT(srcWidth, xs);
        const int innerH = AV_CEIL_RSHIFT(srcHeight, ys);
        const auto fill = static_cast<uint8_t>(color[p]);
        for (int y = 0; y < h; ++y) {
            uint8_t *row = dst->data[p] + static_cast<ptrdiff_t>(y) * dst->linesize[p];
            if (y < top || y >= top + innerH || !src) {
                std::memset(row, fill, static_cast<size_t>(w));
                continue;
            }
            std::memset(row, fill, static_cast<size_t>(left));
            const uint8_t *in = src->data[p] + static_cast<ptrdiff_t>(y - top) * src->linesize[p];
            if (in != row + left)
                std::memmove(row + left, in, static_cast<size_t>(innerW));
            std::memset(row + left + innerW, fill, static_cast<size_t>(w - left - innerW));
        }
    }
    return 0;
}

SwsContext *ffSwsGetContext(int srcW, int srcH, AVPixelFormat srcFormat, int dstW, int dstH,
                            AVPixelFormat dstFormat, int flags, SwsFilter *srcFilter,
                            SwsFilter *dstFilter, const double *param)
{
    if (!sws_isSupportedInput(srcFormat) || !sws_isSupportedOutput(dstFormat))
        return nullptr;
    return sws_getContext(srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter,
                          dstFilter, param);
}

namespace {

int16_t toS16(const AVFrame *frame, int channel, int index, int channels)
{
    const auto fmt = static_cast<AVSampleFormat>(frame->format);
    const bool planar = av_sample_fmt_is_planar(fmt);
    const uint8_t *base = planar ? frame->extended_data[channel] : frame->extended_data[0];
    const int pos = planar ? index : index * channels + channel;
    switch (av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_U8:
        return static_cast<int16_t>((base[pos] - 128) << 8);
    case AV_SAMPLE_FMT_S16:
        return reinterpret_cast<const int16_t *>(base)[pos];
    case AV_SAMPLE_FMT_S32:
        return static_cast<int16_t>(reinterpret_cast<const int32_t *>(base)[pos] >> 16);
    case AV_SAMPLE_FMT_S64:
        return static_cast<int16_t>(reinterpret_cast<const int64_t *>(base)[pos] >> 48);
    case AV_SAMPLE_FMT_FLT: {
        const float v = std::clamp(reinterpret_cast<const float *>(base)[pos], -1.0f, 1.0f);
        return static_cast<int16_t>(std::clamp(static_cast<int>(v * 32768.0f), -32768, 32767));
    }
    case AV_SAMPLE_FMT_DBL: {
        const double v = std::clamp(reinterpret_cast<const double *>(base)[pos], -1.0, 1.0);
        return static_cast<int16_t>(std::clamp(static_cast<int>(v * 32768.0), -32768, 32767));
    }
    default:
        return 0;
    }
}

} // namespace

int ffDecodeAudio3(AVCodecContext *ctx, int16_t *samples, int *frameSize, const AVPacket *packet,
                   S302mCodecState *s302m)
{
    const int room = std::max(*frameSize, 0);
    *frameSize = 0;
    if (!ctx || !packet)
        return AVERROR(EINVAL);
    if (ctx->codec_id == AV_CODEC_ID_S302M) {
        if (!s302m)
            return AVERROR(EINVAL);
        int bytes = room;
        const int used = s302mDecode(s302m, reinterpret_cast<uint8_t *>(samples), &bytes,
                                     packet->data, packet->size);
        *frameSize = bytes;
        return used;
    }

    std::vector<int16_t> all;
    const int used = ffDecodeAudioPacket(ctx, all, packet);
    if (used < 0)
        return used;
    const size_t fits = std::min(all.size(), size_t(room / 2));
    std::copy_n(all.begin(), fits, samples);
    *frameSize = int(fits * 2);
    return fits < all.size() ? AVERROR(ENOSPC) : used;
}

int ffDecodeAudioPacket(AVCodecContext *ctx, std::vector<int16_t> &samples, const AVPacket *packet)
{
    samples.clear();
    if (!ctx || !packet)
        return AVERROR(EINVAL);
    int ret = avcodec_send_packet(ctx, packet);
    if (ret < 0 && ret != AVERROR(EAGAIN))
        return ret;
    AVFrame *frame = av_frame_alloc();
    if (!frame)
        return AVERROR(ENOMEM);
    for (;;) {
        ret = avcodec_receive_frame(ctx, frame);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            break;
        if (ret < 0) {
            av_frame_free(&frame);
            return ret;
        }
        const int channels = frame->ch_layout.nb_channels;
        size_t at = samples.size();
        samples.resize(at + size_t(frame->nb_samples) * size_t(std::max(channels, 0)));
        for (int i = 0; i < frame->nb_samples; ++i)
            for (int c = 0; c < channels; ++c)
                samples[at++] = toS16(frame, c, i, channels);
        av_frame_unref(frame);
    }
    av_frame_free(&frame);
    return packet->size;
}

SwrContext *ffAudioResampleInit(int outputChannels, int inputChannels, int outputRate,
                                int inputRate, AVSampleFormat outFormat, AVSampleFormat inFormat,
                                int filterLength, int log2PhaseCount, int linear, double cutoff)
{
    AVChannelLayout outLayout, inLayout;
    av_channel_layout_default(&outLayout, outputChannels);
    av_channel_layout_default(&inLayout, inputChannels);
    SwrContext *swr = nullptr;
    if (swr_alloc_set_opts2(&swr, &outLayout, outFormat, outputRate, &inLayout, inFormat,
                            inputRate, 0, nullptr) < 0 || !swr)
        return nullptr;
    // One channel goes to every output channel at full level, and several
    // into one are averaged, as the old resampler did.
    if (inputChannels != outputChannels && (inputChannels == 1 || outputChannels == 1) &&
        inputChannels > 0 && outputChannels > 0 && inputChannels <= 64 && outputChannels <= 64) {
        std::vector<double> matrix(static_cast<size_t>(inputChannels * outputChannels),
                                   inputChannels == 1 ? 1.0 : 1.0 / inputChannels);
        if (swr_set_matrix(swr, matrix.data(), inputChannels) < 0) {
            swr_free(&swr);
            return nullptr;
        }
    }
    av_opt_set_int(swr, "filter_size", filterLength, 0);
    av_opt_set_int(swr, "phase_shift", log2PhaseCount, 0);
    av_opt_set_int(swr, "linear_interp", linear, 0);
    av_opt_set_double(swr, "cutoff", cutoff, 0);
    if (swr_init(swr) < 0) {
        swr_free(&swr);
        return nullptr;
    }
    return swr;
}

int ffOpenInputFile(AVFormatContext **ctx, const QString &path, const AVInputFormat *format,
                    AVDictionary **options)
{
    const QByteArray name = QFile::encodeName(path);
    return avformat_open_input(ctx, name.constData(), format, options);
}

namespace {

// The codec of an MPEG audio frame header (ISO/IEC 11172-3 2.4.1.3 and
// 13818-3: syncword, version, layer, bit rate and sampling frequency
// indexes), or AV_CODEC_ID_NONE when the bytes are no valid header.
AVCodecID mpegAudioLayerCodec(const uint8_t *h)
{
    const int version = (h[1] >> 3) & 3;
    const int layer = (h[1] >> 1) & 3;
    const int bitrate = h[2] >> 4;
    const int rate = (h[2] >> 2) & 3;
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0 || version == 1 || layer == 0 || bitrate == 15 || rate == 3)
        return AV_CODEC_ID_NONE;
    return layer == 3 ? AV_CODEC_ID_MP1 : layer == 2 ? AV_CODEC_ID_MP2 : AV_CODEC_ID_MP3;
}

} // namespace

namespace
{

// FFmpeg's JPEG 2000 decoder sets up every tile, precinct and code-block a
// header declares before it decodes, and the stream probe decodes frames
// until it knows the picture format: a first frame of 64,800 tiles held
// the probe for half a minute and gigabytes before our decoder could
// refuse it. The probe is kept from opening a decoder for these streams by
// a whitelist naming none.
constexpr const char *kNoDecoder = "none";

// How far the second opening reads for a stream's first frame.
constexpr int64_t kFirstFrameBytes = 64 * 1024 * 1024;
constexpr int kFirstFramePackets = 1000;

bool isJpeg2000Stream(const AVStream *st)
{
    return st && st->codecpar && st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO
        && st->codecpar->codec_id == AV_CODEC_ID_JPEG2000;
}

// A bare codestream (SOC, SIZ) or a JP2 file (its signature box): what
// FFmpeg's decoder and ours read.
bool holdsJpeg2000(const uint8_t *d, int n)
{
    static const uint8_t sig[12] = { 0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A };
    return d
        && ((n >= 4 && d[0] == 0xFF && d[1] == 0x4F && d[2] == 0xFF && d[3] == 0x51)
            || (n >= 12 && memcmp(d, sig, 12) == 0));
}

// The demuxer options the input was opened with (an image sequence's first
// number, its rate), for a second opening of the same input.
AVDictionary *demuxerOptions(const AVFormatContext *ctx)
{
    AVDictionary *options = nullptr;
    void *priv = ctx->priv_data;
    if (!priv || !ctx->iformat || !ctx->iformat->priv_class)
        return nullptr;
    for (const AVOption *o = av_opt_next(priv, nullptr); o; o = av_opt_next(priv, o)) {
        if (o->type == AV_OPT_TYPE_CONST || o->type == AV_OPT_TYPE_BINARY || o->type == AV_OPT_TYPE_DICT
            || !(o->flags & AV_OPT_FLAG_DECODING_PARAM) || av_opt_is_set_to_default(priv, o) != 0)
            continue;
        // A number outside the option's own range (an unsigned default kept
        // in a signed field) would be refused when given again.
        int64_t whole = 0;
        double real = 0;
        if ((o->type == AV_OPT_TYPE_INT || o->type == AV_OPT_TYPE_INT64 || o->type == AV_OPT_TYPE_BOOL)
            && (av_opt_get_int(priv, o->name, 0, &whole) < 0 || double(whole) < o->min
                || double(whole) > o->max))
            continue;
        if ((o->type == AV_OPT_TYPE_DOUBLE || o->type == AV_OPT_TYPE_FLOAT)
            && (av_opt_get_double(priv, o->name, 0, &real) < 0 || real < o->min || real > o->max))
            continue;
        uint8_t *value = nullptr;
        if (av_opt_get(priv, o->name, 0, &value) >= 0 && value)
            av_dict_set(&options, o->name, reinterpret_cast<char *>(value), AV_DICT_DONT_STRDUP_VAL);
    }
    return options;
}

struct InputDel {
    void operator()(AVFormatContext *c) const { avformat_close_input(&c); }
};
struct PacketDel {
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};
struct CodecContextDel {
    void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
struct FrameDel {
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};
struct ParametersDel {
    void operator()(AVCodecParameters *p) const { avcodec_parameters_free(&p); }
};

// The first packet of stream `index` of `peek`, within the bound; false when
// there is none.
bool firstPacket(AVFormatContext *peek, int index, AVPacket *packet)
{
    for (unsigned i = 0; i < peek->nb_streams; ++i)
        peek->streams[i]->discard = int(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    for (int n = 0; n < kFirstFramePackets && av_read_frame(peek, packet) >= 0; ++n) {
        if (packet->stream_index == index && packet->data && packet->size > 0)
            return true;
        av_packet_unref(packet);
        if (peek->pb && avio_tell(peek->pb) > kFirstFrameBytes)
            break;
    }
    return false;
}

using Parameters = std::unique_ptr<AVCodecParameters, ParametersDel>;

// Decodes one checked frame with FFmpeg's decoder, as the probe would have;
// what the decoder found, null when it found nothing.
Parameters decodedParameters(const AVCodecParameters *from, const AVPacket *packet)
{
    const AVCodec *codec = avcodec_find_decoder(from->codec_id);
    std::unique_ptr<AVCodecContext, CodecContextDel> dec(codec ? avcodec_alloc_context3(codec) : nullptr);
    std::unique_ptr<AVFrame, FrameDel> frame(av_frame_alloc());
    Parameters got(avcodec_parameters_alloc());
    if (!dec || !frame || !got || avcodec_parameters_to_context(dec.get(), from) < 0)
        return nullptr;
    dec->thread_count = 1;
    if (avcodec_open2(dec.get(), codec, nullptr) < 0 || avcodec_send_packet(dec.get(), packet) < 0)
        return nullptr;
    int r = avcodec_receive_frame(dec.get(), frame.get());
    if (r == AVERROR(EAGAIN) && avcodec_send_packet(dec.get(), nullptr) >= 0)
        r = avcodec_receive_frame(dec.get(), frame.get());
    if (r < 0 || avcodec_parameters_from_context(got.get(), dec.get()) < 0 || got->width <= 0
        || got->height <= 0)
        return nullptr;
    return got;
}

// What the probe's decoder would have set: its findings over the container's.
void takeDecoded(const AVCodecParameters *got, AVCodecParameters *par)
{
    par->width = got->width;
    par->height = got->height;
    if (got->format >= 0)
        par->format = got->format;
    if (got->bits_per_raw_sample > 0)
        par->bits_per_raw_sample = got->bits_per_raw_sample;
    if (got->profile != FF_PROFILE_UNKNOWN)
        par->profile = got->profile;
    if (got->level != FF_LEVEL_UNKNOWN)
        par->level = got->level;
    if (got->color_range != AVCOL_RANGE_UNSPECIFIED)
        par->color_range = got->color_range;
    if (got->color_primaries != AVCOL_PRI_UNSPECIFIED)
        par->color_primaries = got->color_primaries;
    if (got->color_trc != AVCOL_TRC_UNSPECIFIED)
        par->color_trc = got->color_trc;
    if (got->color_space != AVCOL_SPC_UNSPECIFIED)
        par->color_space = got->color_space;
    if (got->chroma_location != AVCHROMA_LOC_UNSPECIFIED)
        par->chroma_location = got->chroma_location;
}

// The check of ffCheckJpeg2000Frames; with `decoded`, each checked first
// frame is decoded too, and what its decoder found kept by stream.
int checkJpeg2000Frames(AVFormatContext *ctx, QString *reason, std::vector<Parameters> *decoded)
{
    if (reason)
        reason->clear();
    if (!ctx || !ctx->iformat)
        return 0;
    if (decoded)
        decoded->resize(ctx->nb_streams);
    bool any = false;
    for (unsigned i = 0; i < ctx->nb_streams; ++i)
        any = any || isJpeg2000Stream(ctx->streams[i]);
    // Only a file or an image sequence is opened a second time.
    const bool file
        = (ctx->iformat->flags & AVFMT_NOFILE) || (ctx->pb && (ctx->pb->seekable & AVIO_SEEKABLE_NORMAL));
    if (!any || !file || !ctx->url || !*ctx->url || (ctx->flags & AVFMT_FLAG_CUSTOM_IO))
        return 0;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        if (!isJpeg2000Stream(ctx->streams[i]))
            continue;
        // With the demuxer's options where they can be given again (some do
        // not read back as they were set), else without.
        AVFormatContext *opened = nullptr;
        AVDictionary *options = demuxerOptions(ctx);
        int r = avformat_open_input(&opened, ctx->url, ctx->iformat, &options);
        av_dict_free(&options);
        if (r < 0)
            r = avformat_open_input(&opened, ctx->url, ctx->iformat, nullptr);
        if (r < 0)
            return 0;
        std::unique_ptr<AVFormatContext, InputDel> peek(opened);
        std::unique_ptr<AVPacket, PacketDel> packet(av_packet_alloc());
        if (!packet || i >= peek->nb_streams || !isJpeg2000Stream(peek->streams[i])
            || !firstPacket(peek.get(), int(i), packet.get()) || !holdsJpeg2000(packet->data, packet->size))
            continue;
        // A header the check cannot read is left to the reader that decodes
        // the frames (FFmpeg's probe did not get far with it either), and
        // not decoded here: its bounds are unknown.
        myjp2k driver(1, nullptr, nullptr);
        const int verdict = driver.checkHeader(packet->data, uint64_t(packet->size));
        if (verdict == 0)
            continue;
        if (verdict < 0) {
            if (reason) {
                *reason = driver.lastError();
                if (reason->startsWith(QLatin1String("Debug: ")))
                    reason->remove(0, 7);
                *reason = reason->trimmed();
            }
            return AVERROR_INVALIDDATA;
        }
        if (decoded)
            (*decoded)[i] = decodedParameters(peek->streams[i]->codecpar, packet.get());
    }
    return 0;
}

} // namespace

int ffCheckJpeg2000Frames(AVFormatContext *ctx, QString *reason)
{
    return checkJpeg2000Frames(ctx, reason, nullptr);
}

int ffFindStreamInfo(AVFormatContext *ctx, QString *refusal)
{
    if (refusal)
        refusal->clear();
    QString why;
    std::vector<Parameters> decoded;
    if (checkJpeg2000Frames(ctx, &why, &decoded) < 0) {
        if (refusal)
            *refusal = why;
        return AVERROR_INVALIDDATA;
    }
    // The probe reads as many packets as it would have: a stream whose
    // container gives no size (an image sequence) takes the decoded one, so
    // that the probe does not read on for it; the rest of what the decoder
    // found is put over the probe's findings afterwards, as its own decode
    // would have.
    std::vector<AVDictionary *> options(ctx->nb_streams, nullptr);
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        if (!isJpeg2000Stream(ctx->streams[i]))
            continue;
        av_dict_set(&options[i], "codec_whitelist", kNoDecoder, 0);
        AVCodecParameters *par = ctx->streams[i]->codecpar;
        if (i < decoded.size() && decoded[i] && (par->width <= 0 || par->height <= 0)) {
            par->width = decoded[i]->width;
            par->height = decoded[i]->height;
        }
    }
    const int r = avformat_find_stream_info(ctx, options.empty() ? nullptr : options.data());
    for (AVDictionary *&d : options)
        av_dict_free(&d);
    for (unsigned i = 0; r >= 0 && i < decoded.size() && i < ctx->nb_streams; ++i)
        if (decoded[i])
            takeDecoded(decoded[i].get(), ctx->streams[i]->codecpar);
    if (r < 0 || !ctx->pb)
        return r;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        AVStream *st = ctx->streams[i];
        if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO || st->codecpar->codec_id != AV_CODEC_ID_MP3)
            continue;
        // The first frame, where the container's index places it; the
        // reader goes back to where it was.
        const AVIndexEntry *first = avformat_index_get_entry(st, 0);
        if (!first || first->pos < 0)
            continue;
        const int64_t back = avio_tell(ctx->pb);
        uint8_t header[4];
        if (avio_seek(ctx->pb, first->pos, SEEK_SET) == first->pos && avio_read(ctx->pb, header, 4) == 4) {
            const AVCodecID codec = mpegAudioLayerCodec(header);
            if (codec != AV_CODEC_ID_NONE)
                st->codecpar->codec_id = codec;
        }
        if (back >= 0)
            avio_seek(ctx->pb, back, SEEK_SET);
    }
    return r;
}

void ffFree(void **ptr)
{
    if (ptr && *ptr) {
        av_free(*ptr);
        *ptr = nullptr;
    }
}

void ffFree(AVFrame **frame)
{
    if (frame && *frame)
        av_frame_free(frame);
}

int ffConvertPicture(FFPicture *dst, AVPixelFormat dstFormat, const FFPicture *src,
                     AVPixelFormat srcFormat, int width, int height)
{
    // swscale asserts on formats it does not know instead of failing.
    if (!sws_isSupportedInput(srcFormat) || !sws_isSupportedOutput(dstFormat) || width <= 0 ||
        height <= 0)
        return -1;
    SwsContext *sws = sws_getContext(width, height, srcFormat, width, height, dstFormat,
                                     SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!sws)
        return -1;
    sws_scale(sws, src->data, src->linesize, 0, height, dst->data, dst->linesize);
    sws_freeContext(sws);
    return 0;
}

bool isV210Codec(const AVCodecContext *ctx)
{
    return ctx && ctx->codec_id == AV_CODEC_ID_V210;
}

int sampleFormatBits(int sampleFormat)
{
    // Planar formats have the sample size of their packed twins.
    const int bytes = av_get_bytes_per_sample(AVSampleFormat(sampleFormat));
    return bytes > 0 ? bytes * 8 : 16;
}

QString ffErrorText(int err)
{
    // The texts the executor has always shown, by meaning of the code.
    if (err == AVERROR(EIO))
        return QStringLiteral("i/o error.");
    if (err == AVERROR(ENOMEM))
        return QStringLiteral("Not enough memory");
    if (err == AVERROR_INVALIDDATA || err == AVERROR(EINVAL))
        return QStringLiteral("Invalid data found.");
    if (err == AVERROR(EDOM))
        return QStringLiteral("Number syntax expected in filename.");
    if (err == AVERROR(ENOSYS))
        return QStringLiteral("Operation not supported.");
    if (err == AVERROR_DEMUXER_NOT_FOUND)
        return QStringLiteral("Unknown format.");
    return QStringLiteral("Unknown error");
}

bool ffFrameToImage(const AVFrame *frame, QImage &image)
{
    if (!frame || frame->width <= 0 || frame->height <= 0)
        return false;
    if (image.width() != frame->width || image.height() != frame->height || image.format() != QImage::Format_RGB32)
        image = QImage(frame->width, frame->height, QImage::Format_RGB32);
    if (image.isNull())
        return false;
    FFPicture dst;
    dst.data[0] = image.bits();
    dst.linesize[0] = int(image.bytesPerLine());
    FFPicture src;
    for (int i = 0; i < 4; ++i) {
        src.data[i] = frame->data[i];
        src.linesize[i] = frame->linesize[i];
    }
    return ffConvertPicture(&dst, AV_PIX_FMT_BGRA, &src, AVPixelFormat(frame->format), frame->width, frame->height)
        >= 0;
}
