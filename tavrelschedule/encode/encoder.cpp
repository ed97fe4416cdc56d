#include "encoder.h"

#include "jpeg2000/myjp2k.h"
#include "packet/packet.h"
#include "picture/imagelib.h"
#include "settings/utils.h"

#include <Magick++.h>

#include <climits>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

namespace {

const QLatin1String kDci("JP2K FOR DCINEMA");
const QLatin1String kDevice("JPEG 2000");
const QLatin1String kDeviceQrt("JPEG 2000 FOR QRT");
// The first intra-only MPEG-2 picture is coded this many times, so that
// the rate control has settled when the kept coding is made.
constexpr int kPrimingCodings = 10;

// Opens a new MPEG-2 encoder with the settings of one that failed and puts
// it in the failed one's place. False leaves the old one where it was.
bool reopenMpeg2(AVCodecContext **context)
{
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
    AVCodecContext *old = *context;
    AVCodecContext *fresh = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!fresh)
        return false;
    fresh->codec_type = old->codec_type;
    fresh->width = old->width;
    fresh->height = old->height;
    fresh->pix_fmt = old->pix_fmt;
    fresh->time_base = old->time_base;
    fresh->framerate = old->framerate;
    fresh->sample_aspect_ratio = old->sample_aspect_ratio;
    fresh->field_order = old->field_order;
    fresh->bit_rate = old->bit_rate;
    fresh->bit_rate_tolerance = old->bit_rate_tolerance;
    fresh->rc_max_rate = old->rc_max_rate;
    fresh->rc_min_rate = old->rc_min_rate;
    fresh->rc_buffer_size = old->rc_buffer_size;
    fresh->rc_initial_buffer_occupancy = old->rc_initial_buffer_occupancy;
    fresh->gop_size = old->gop_size;
    fresh->max_b_frames = old->max_b_frames;
    fresh->flags = old->flags;
    fresh->flags2 = old->flags2;
    fresh->mb_decision = old->mb_decision;
    fresh->trellis = old->trellis;
    fresh->qmin = old->qmin;
    fresh->qmax = old->qmax;
    fresh->global_quality = old->global_quality;
    fresh->thread_count = old->thread_count;
    fresh->thread_type = old->thread_type;
    fresh->color_primaries = old->color_primaries;
    fresh->color_trc = old->color_trc;
    fresh->colorspace = old->colorspace;
    fresh->color_range = old->color_range;
    fresh->chroma_sample_location = old->chroma_sample_location;
    fresh->strict_std_compliance = old->strict_std_compliance;
    // The statistics of a second pass stay the reader's.
    fresh->stats_in = old->stats_in;
    // The encoder's own options (GOP timecode, lambda limit, ...).
    if (old->priv_data && fresh->priv_data &&
        *static_cast<const AVClass *const *>(old->priv_data) ==
            *static_cast<const AVClass *const *>(fresh->priv_data))
        av_opt_copy(fresh->priv_data, old->priv_data);
    if (avcodec_open2(fresh, codec, nullptr) < 0) {
        avcodec_free_context(&fresh);
        return false;
    }
    avcodec_free_context(context);
    *context = fresh;
    return true;
}

} // namespace

CEncoder::CEncoder(const QString &codecName, float rate, int64_t byteLimit, const KrvMedia *media,
    int threadCount, FILE *statsFile, const QString &parameterFile, const float *inputTable,
    const float *outputTable)
    : statsFile(statsFile), parameterFile(parameterFile), threadCount(threadCount), rate(rate),
      byteLimit(byteLimit), codecName(codecName), media(media), inputTable(inputTable),
      outputTable(outputTable)
{
    // The coding threads' heaps are set up when the threads make them.
    if (codecName == QLatin1String("JP2K FOR DCINEMA"))
        myjp2k::prepareCinemaHeap();
}

CEncoder::~CEncoder() = default;

bool CEncoder::interlacedStandard() const
{
    const int row = media ? media->video_standard : -1;
    return row >= 0 && row < kVideoStandardCount && videoStandards[row].interlaced == 1;
}

int CEncoder::encode(CPacket *packet, AVCodecContext **context, bool priming, int width,
    int height, bool burnFrameNumber, bool toXyz)
{
    if (!packet) {
        errorText = QStringLiteral("Error: Packet NULL.");
        return -1;
    }
    if (!scratch) {
        scratch.reset(static_cast<uint8_t *>(std::malloc(kScratchSize)));
        if (!scratch) {
            errorText = QStringLiteral("Error: Temp buffer NULL.");
            return -1;
        }
    }
    if (codecName == kDci || codecName == kDevice || codecName == kDeviceQrt)
        return encodeJpeg2000(packet, width, height, burnFrameNumber, toXyz);
    return encodeVideo(packet, context, priming, burnFrameNumber);
}

int CEncoder::encodeJpeg2000(CPacket *packet, int width, int height, bool burnFrameNumber,
    bool toXyz)
{
    myjp2k driver(threadCount, inputTable, outputTable);
    errorText.clear();
    const QString frame = QString::number(packet->m_frameNumber);
    // The driver takes the limit as a 32-bit int.
    if (byteLimit < 0 || byteLimit > INT_MAX) {
        errorText = QStringLiteral("Error: JPEG2000 byte limit %1 is too large.").arg(byteLimit);
        return -1;
    }
    if (burnFrameNumber &&
        !frameNumberOverlay.burnFrameNumber(packet, packet->m_pixelFormat, width, height)) {
        errorText = QStringLiteral("Error: Failed to add frame number to frame %1").arg(frame);
        return -1;
    }
    // From here the picture is coded from the 16-bit picture only, and the
    // data buffer receives the coded bytes.
    packet->m_pFrame.reset();
    packet->freeBuffer();
    if (!packet->m_pPicture) {
        errorText = QStringLiteral("Error: Missing 16 bits RGB data (frame %1)").arg(frame);
        return -1;
    }
    const QString failed = QStringLiteral("Error: Failed to convert frame %1 to JPEG2000").arg(frame);
    // The driver's text (the coding kit's, as "Debug: ...") follows ours on
    // the same report line: a sentence end keeps the two apart.
    auto failedWith = [&failed](const QString &driverText) {
        return driverText.isEmpty() ? failed : failed + QStringLiteral(". ") + driverText;
    };
    uint8_t *out = scratch.get();
    uint64_t coded = 0;
    int start = 0;

    if (codecName == kDci) {
        if (driver.encode(width, height, rate, int(byteLimit), packet, errorText, out, coded, start,
                codecName, 3, 32, true, parameterFile, toXyz) < 0) {
            errorText = failedWith(errorText);
            return -1;
        }
    } else if (!interlacedStandard()) {
        if (driver.encodeYCbCr(width, height, rate, int(byteLimit), packet, errorText, out, coded,
                codecName) < 0) {
            errorText = failedWith(errorText);
            return -1;
        }
    } else {
        // Field by field: lines 0, 2, 4 ... then 1, 3, 5 ...; an odd last
        // line is not coded.
        const int fieldHeight = height / 2;
        QString libraryText;
        CPacket field;
        field.m_pPicture.reset(
            image_lib_from_rgb_planes(width, fieldHeight, nullptr, nullptr, nullptr, libraryText)
                .release());
        if (!field.m_pPicture) {
            errorText = libraryText;
            return -1;
        }
        for (int f = 0; f < 2; ++f) {
            if (!image_lib_fill_field(f, *packet->m_pPicture, *field.m_pPicture, libraryText)) {
                errorText = libraryText;
                return -1;
            }
            // The driver turns the samples into its components in place and
            // marks them so; every field starts from R'G'B' again.
            field.m_pixelFormat = PF_RGB48_EXTENDED;
            if (f == 1 && !m_fieldScratch) {
                m_fieldScratch.reset(static_cast<uint8_t *>(std::malloc(kScratchSize)));
                if (!m_fieldScratch) {
                    errorText = failed;
                    return -1;
                }
            }
            uint8_t *target = f == 0 ? out : m_fieldScratch.get();
            uint64_t fieldSize = 0;
            const int rc = driver.encodeYCbCr(width, fieldHeight, rate * 0.5f,
                int(byteLimit / 2), &field, errorText, target, fieldSize, codecName);
            if (f == 0)
                packet->m_indexEntry.aux_value = uint32_t(fieldSize);
            if (rc < 0 || fieldSize == 0 || fieldSize > kScratchSize - coded) {
                errorText = failed;
                return -1;
            }
            if (f == 1)
                std::memcpy(out + coded, target, size_t(fieldSize));
            coded += fieldSize;
        }
    }

    if (coded < uint64_t(start) || !packet->copyBuffer(out + start, coded - uint64_t(start))) {
        errorText = QStringLiteral("Error: Failed to allocate memory for encoded JPEG2000 frame");
        return -1;
    }
    return 1;
}

int CEncoder::receiveOne(AVCodecContext *context)
{
    AVPacket *coded = av_packet_alloc();
    if (!coded)
        return AVERROR(ENOMEM);
    int rc = avcodec_receive_packet(context, coded);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) {
        rc = 0;
    } else if (rc >= 0) {
        if (coded->size < 0 || uint64_t(coded->size) > kScratchSize) {
            rc = AVERROR(ENOSPC);
        } else {
            std::memcpy(scratch.get(), coded->data, size_t(coded->size));
            rc = coded->size;
        }
    }
    av_packet_free(&coded);
    return rc;
}

int CEncoder::codeOnce(AVCodecContext *context, const AVFrame *frame)
{
    int rc = avcodec_send_frame(context, frame);
    if (rc == AVERROR(EAGAIN)) {
        // A coded picture is waiting: it is this call's output, and the
        // picture goes in behind it.
        const int n = receiveOne(context);
        if (n < 0)
            return n;
        rc = avcodec_send_frame(context, frame);
        return rc < 0 ? rc : n;
    }
    // A drain asked for again once the encoder is draining.
    if (rc == AVERROR_EOF && !frame)
        rc = 0;
    if (rc < 0)
        return rc;
    return receiveOne(context);
}

int CEncoder::encodeVideo(CPacket *packet, AVCodecContext **context, bool priming,
    bool burnFrameNumber)
{
    errorText.clear();
    AVCodecContext *ctx = context ? *context : nullptr;
    if (!ctx) {
        errorText = QStringLiteral("Error: Failed to get encoder.");
        return -1;
    }
    const bool drain = packet->m_kind == CPacket::kDrainKind;
    if (!packet->m_pFrame && !drain) {
        errorText = QStringLiteral("Error: Unknown error : Frame NULL.");
        return -1;
    }
    const QString frameText = QString::number(packet->m_frameNumber);
    if (burnFrameNumber && !drain &&
        !frameNumberOverlay.burnFrameNumber(packet, packet->m_pixelFormat, ctx->width, ctx->height)) {
        errorText = QStringLiteral("Error: Failed to add frame number to frame %1").arg(frameText);
        return -1;
    }
    AVFrame *frame = packet->m_pFrame.get();
    if (frame) {
        frame->pict_type = AV_PICTURE_TYPE_NONE;
        frame->pts = AV_NOPTS_VALUE;
        // x264's rate control gives a picture the bits of the time up to
        // the next one: pictures without times get none and come out flat.
        if (ctx->codec_id == AV_CODEC_ID_H264)
            frame->pts = m_h264Pictures++;
        frame->interlaced_frame = packet->m_dbTypeFlag;
        frame->top_field_first = packet->m_readerMark;
        if (!interlacedStandard()) {
            frame->top_field_first = 1;
            frame->interlaced_frame = 0;
        }
    }

    // A coder reads its own picture size from the frame: a smaller frame
    // is read past its end, and libx264 keeps the picture buffer it took
    // for a frame it refuses. Such a frame never reaches the coder.
    if (frame && (frame->width < ctx->width || frame->height < ctx->height)) {
        errorText = QStringLiteral("Error: Failed to encode video frame %1").arg(frameText);
        return -1;
    }

    const bool intraMpeg2 = ctx->codec_id == AV_CODEC_ID_MPEG2VIDEO && ctx->gop_size == 0;
    int result = 0;
    if (intraMpeg2 && priming) {
        for (int i = 0; i < kPrimingCodings; ++i)
            result = codeOnce(ctx, frame);
    } else {
        result = codeOnce(ctx, frame);
        if (result < 0 && intraMpeg2) {
            // A new encoder gets one more try; after a second failure the
            // next picture starts on a fresh one again.
            if (reopenMpeg2(context)) {
                ctx = *context;
                result = codeOnce(ctx, frame);
                if (result < 0 && reopenMpeg2(context))
                    ctx = *context;
            }
        }
        if (statsFile && ctx->stats_out && ctx->stats_out[0])
            std::fputs(ctx->stats_out, statsFile);
    }

    if (result < 0) {
        errorText = QStringLiteral("Error: Failed to encode video frame %1").arg(frameText);
        return -1;
    }
    if (result == 0)
        return 0;
    if (!packet->copyBuffer(scratch.get(), uint64_t(result))) {
        errorText =
            QStringLiteral("Error: Failed to allocate memory for encoded frame %1").arg(frameText);
        return -1;
    }
    // The frame's planes lay in the buffer that now holds the coded bytes.
    packet->m_pFrame.reset();
    return 1;
}
