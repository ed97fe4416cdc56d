// FFmpeg's stream probe, bounded for JPEG 2000 streams.
#include "streaminfo.h"

#include "j2kbounds.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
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
        std::string why;
        const int verdict = j2kCheckHeader(packet->data, uint64_t(packet->size), &why);
        if (verdict == 0)
            continue;
        if (verdict < 0) {
            if (reason)
                *reason = QString::fromStdString(why).trimmed();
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

int ffProbeStreamInfo(AVFormatContext *ctx, QString *refusal)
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
    return r;
}

int ffFindStreamInfo(AVFormatContext *ctx, QString *refusal)
{
    const int r = ffProbeStreamInfo(ctx, refusal);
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
