/*
 * Wraps FFmpeg's picture, audio and error calls behind small functions that report failure by a
 * negative number, null or false. Picture helpers pass FFPicture plane pointers around without
 * owning the pixels, so the buffers must outlive them. Audio packets go through
 * ffDecodeAudioPacket(), which drains the decoder and turns each sample into 16 bits with toS16();
 * ffDecodeAudio3() adds a fixed-size output buffer and the separate 302M route. Whole-picture
 * conversion, also used by ffFrameToImage(), runs through ffConvertPicture(), which makes and
 * frees its scaling contexts on each call.
 */
#include "ffwrappers.h"

#include "s302m.h"

#include "fieldscale/fieldscale.h"

#include "settings/fileops.h"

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

// The log level is global to the process, so this silences FFmpeg for other code in the program
// too.
void ffInitialize()
{
    av_log_set_level(AV_LOG_QUIET);
}

// The alignment of 1 must match the one in ffPictureGetSize(), or a buffer of the size reported
// there would not fit the planes laid out here.
int ffPictureFill(FFPicture *pic, const uint8_t *ptr, AVPixelFormat fmt, int width, int height)
{
    return av_image_fill_arrays(pic->data, pic->linesize, ptr, fmt, width, height, 1);
}

int ffPictureGetSize(AVPixelFormat fmt, int width, int height)
{
    return av_image_get_buffer_size(fmt, width, height, 1);
}

namespace {

// Refuses formats whose pixels cannot be reached by adding whole bytes to a plane pointer:
// hardware surfaces, bit-packed formats, and palettes, whose second plane is a colour table and
// not picture rows.
const AVPixFmtDescriptor *plainDescriptor(AVPixelFormat fmt)
{
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(fmt);
    if (!d || (d->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_PAL)))
        return nullptr;
    return d;
}

// A step of 1 means that each component has a plane to itself. NV12 fails here because its two
// chroma components alternate in one plane with a step of 2, which the one-value fill in
// ffPicturePad() could not paint.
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

// No pixels are copied: dst points into src's memory and keeps its line sizes, so src's buffer
// must stay alive. In 4:2:0, a topBand of 5 and a leftBand of 6 move luma by 5 rows and 6 samples,
// and chroma by 2 rows and 3 samples; odd bands round down.
int ffPictureCrop(FFPicture *dst, const FFPicture *src, AVPixelFormat fmt, int topBand,
                  int leftBand)
{
    const AVPixFmtDescriptor *d = plainDescriptor(fmt);
    if (!d || topBand < 0 || leftBand < 0)
        return -1;
    // Bytes from one pixel to the next in each plane. A packed BGRA picture has a step of 4, so a
    // leftBand of 10 moves its pointer by 40 bytes.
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

// height comes before width, and both are the size of dst with its borders; the source size is
// what the four margins leave. A null src paints the whole of dst with the colour.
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
        // Example for a halved plane: width 9 with margins of 1 and 1 leaves a source width of 7.
        // Then w is 5, left is 0 and innerW is 4, so one border sample remains on the right.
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
            // Equal pointers mean that the picture already lies in its place inside dst, as when
            // src was made from dst by ffPictureCrop() with the same margins. Then just the
            // borders are painted.
            if (in != row + left)
                std::memmove(row + left, in, static_cast<size_t>(innerW));
            std::memset(row + left + innerW, fill, static_cast<size_t>(w - left - innerW));
        }
    }
    return 0;
}

// Unsupported formats give null before swscale sees them. The caller frees the context with
// sws_freeContext().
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

// Reads one sample of one channel. Wider integers keep their top 16 bits, and unsigned 8-bit is
// centred first: 128 becomes 0 and 255 becomes 32512. A format not listed yields silence.
int16_t toS16(const AVFrame *frame, int channel, int index, int channels)
{
    const auto fmt = static_cast<AVSampleFormat>(frame->format);
    const bool planar = av_sample_fmt_is_planar(fmt);
    // extended_data and not data, because data has room for just eight planes and planar audio may
    // have more channels.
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
        // The second clamp is for full scale: 1.0 times 32768 is 32768, one more than 16 bits can
        // hold, and becomes 32767.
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
    // The room has to be saved first, since *frameSize is both input and output and must read 0 on
    // the early error returns.
    const int room = std::max(*frameSize, 0);
    *frameSize = 0;
    if (!ctx || !packet)
        return AVERROR(EINVAL);
    if (ctx->codec_id == AV_CODEC_ID_S302M) {
        if (!s302m)
            return AVERROR(EINVAL);
        // bytes carries the room into the decoder, and its value after the call is reported as the
        // frame size.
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
    // The room is in bytes and the samples take two each. With 4096 bytes of room and a packet of
    // 1152 stereo samples, 2048 of the 2304 values are copied, *frameSize is 4096 and the result
    // is AVERROR(ENOSPC).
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
    // One packet can yield several frames or none. Reading until the decoder asks for more input
    // also leaves it ready to accept the next packet.
    for (;;) {
        ret = avcodec_receive_frame(ctx, frame);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            break;
        // Frames converted before the error stay in samples, so a caller has to look at the result
        // before using them.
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
    // The send call takes a packet whole, so there is no partial count to report.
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
        // Every coefficient is equal, so the layout of the matrix does not matter: mono to stereo
        // gives two entries of 1.0, and six channels to one give six of 1/6. Other combinations,
        // such as six to two, keep swresample's own mix.
        std::vector<double> matrix(static_cast<size_t>(inputChannels * outputChannels),
                                   inputChannels == 1 ? 1.0 : 1.0 / inputChannels);
        // The matrix and the options below must be set before swr_init(), which builds the mixer
        // and filter from them.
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

// On failure avformat_open_input() frees a context passed in through *ctx and sets it to null.
int ffOpenInputFile(AVFormatContext **ctx, const QString &path, const AVInputFormat *format,
                    AVDictionary **options)
{
    const QByteArray name = QFile::encodeName(path);
    return avformat_open_input(ctx, name.constData(), format, options);
}


void ffFree(void **ptr)
{
    if (ptr && *ptr) {
        av_free(*ptr);
        *ptr = nullptr;
    }
}

// Overload resolution prefers this to the template for a frame pointer. That matters because
// av_free() would release the struct alone and leak the buffers it refers to.
void ffFree(AVFrame **frame)
{
    if (frame && *frame)
        av_frame_free(frame);
}

int ffConvertPicture(FFPicture *dst, AVPixelFormat dstFormat, const FFPicture *src,
                     AVPixelFormat srcFormat, int width, int height, bool fields)
{
    // swscale asserts on formats it does not know instead of failing.
    if (!sws_isSupportedInput(srcFormat) || !sws_isSupportedOutput(dstFormat) || width <= 0 ||
        height <= 0)
        return -1;
    // The fields are handled separately only if both formats allow it at this height; otherwise
    // the picture is converted as a whole and the call does not fail.
    fields = fields && ffFieldsSplit(srcFormat, height) && ffFieldsSplit(dstFormat, height);
    // Both start as null because the second stays unused for a whole picture, and
    // sws_freeContext() accepts null.
    SwsContext *sws[2] = {nullptr, nullptr};
    if (fields) {
        for (int f = 0; f < 2; ++f)
            sws[f] = ffFieldContext(f, width, height, srcFormat, width, height, dstFormat, SWS_BICUBIC);
    } else {
        sws[0] = sws_getContext(width, height, srcFormat, width, height, dstFormat, SWS_BICUBIC,
                                nullptr, nullptr, nullptr);
    }
    const int r = ffScaleFields(sws, src->data, src->linesize, srcFormat, height, dst->data,
                                dst->linesize, dstFormat, height, fields);
    sws_freeContext(sws[0]);
    sws_freeContext(sws[1]);
    return r;
}

bool isV210Codec(const AVCodecContext *ctx)
{
    return ctx && ctx->codec_id == AV_CODEC_ID_V210;
}

int sampleFormatBits(int sampleFormat)
{
    // Planar formats have the sample size of their packed twins.
    const int bytes = av_get_bytes_per_sample(AVSampleFormat(sampleFormat));
    // An unknown format has a size of 0 and is treated as 16-bit. Planar float has 4 bytes and
    // gives 32.
    return bytes > 0 ? bytes * 8 : 16;
}

// The named codes are tested before the errno range, so EIO or ENOMEM get the fixed texts and
// never reach errnoText(). Zero and positive values end as the unknown error.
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
    // The other codes of a failed system call carry its cause (a file gone,
    // a folder this user may not read); FFmpeg's own codes lie far below.
    if (err < 0 && err > -4096)
        return errnoText(-err);
    return QStringLiteral("Unknown error");
}

bool ffFrameToImage(const AVFrame *frame, QImage &image)
{
    if (!frame || frame->width <= 0 || frame->height <= 0)
        return false;
    // A caller that passes the same image for frame after frame keeps its allocation while the
    // size and format stay the same.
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
    // On a little-endian machine Format_RGB32 lies in memory as blue, green, red and a fourth
    // byte, which is FFmpeg's BGRA order.
    return ffConvertPicture(&dst, AV_PIX_FMT_BGRA, &src, AVPixelFormat(frame->format), frame->width, frame->height)
        >= 0;
}
