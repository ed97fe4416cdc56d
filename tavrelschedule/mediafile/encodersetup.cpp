// The reader's video encoder set-up: whether a job's pictures are encoded
// again or re-wrapped as they are, the destination's picture figures and bit
// budgets, the FFmpeg encoder of the MPEG family, and the encoder slots with
// their modes. The slots are reached through CEncoderSlot only.
//
// MPEG-2 video is ISO/IEC 13818-2 (FFmpeg's mpeg2video), H.264 is
// ISO/IEC 14496-10 (libx264). FFmpeg carries no VC-1 encoder.

#include "mediafile.h"

#include "settings/profile.h"
#include "settings/utils.h"

#include <QFile>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace
{

const QLatin1String kNeedsEncoding("File needs to be encoded");
const QLatin1String kNoEncoding("File does not need to be encoded");
const QLatin1String kSecondPassRefused(
    "Error: Please retry with a different bitrate. Desired bitrate can be too low or too high "
    "according to the complexity of the source file.");
const QLatin1String kAlreadyIntra("File does not need to be encoded. Source is already I-only");

// 340 x FF_QP2LAMBDA: the largest Lagrange factor the MPEG-2 encoder may use.
constexpr int kLambdaMax = 40120;
// A scene-change threshold no picture reaches: no extra I pictures.
constexpr int kNoSceneChange = 1000000000;

bool isJpeg2000Format(const QString &f)
{
    return f == QLatin1String("JP2K FOR DCINEMA") || f == QLatin1String("JPEG 2000 FOR QRT") ||
        f == QLatin1String("JPEG 2000");
}

bool isMpegFamily(const QString &f)
{
    for (const char *t : {"MPEG2 FOR DCINEMA", "MPEG2 FOR VESTALINE", "H264 FOR VESTALINE",
             "VC-1 FOR VESTALINE", "H264 FOR DCINEMA", "MPEG2"})
        if (f == QLatin1String(t))
            return true;
    return false;
}

bool isH264Format(const QString &f)
{
    return f == QLatin1String("H264 FOR VESTALINE") || f == QLatin1String("H264 FOR DCINEMA");
}

int clampToInt(int64_t v)
{
    return int(std::clamp<int64_t>(v, INT_MIN, INT_MAX));
}

// Bit/s from the first "Video" stream description that names "Mbits/s": the
// number that ends two characters before it ("250 Mbits/s"). 0 when the
// description names the unit without a number.
bool describedBitRate(const CMyInputSource &source, int64_t *bitRate)
{
    for (const SourceStream &s : source.streams) {
        if (s.type != QLatin1String("Video"))
            continue;
        const qsizetype unit = s.desc.indexOf(QLatin1String("Mbits/s"));
        if (unit < 0)
            return false;
        int64_t value = 0, scale = 1;
        for (qsizetype i = unit - 2; i >= 0 && s.desc.at(i).isDigit() && scale <= 1000000000;
             --i, scale *= 10)
            value += s.desc.at(i).digitValue() * scale;
        *bitRate = value * 1000000;
        return true;
    }
    return false;
}

bool firstVideoDescContains(const CMyInputSource &source, const char *text)
{
    for (const SourceStream &s : source.streams)
        if (s.type == QLatin1String("Video"))
            return s.desc.contains(QLatin1String(text));
    return false;
}

// FFmpeg's MPEG-2 rate control aborts the process on a record whose picture
// number it cannot read or that lies outside the file: such statistics are
// refused before they reach it. Records end in ';' and start with "in:n".
bool usableMpeg2Statistics(const char *text, size_t size, int bFrames)
{
    const QByteArray all = QByteArray::fromRawData(text, qsizetype(size));
    const qsizetype records = all.count(';');
    if (records < 1)
        return false;
    qsizetype start = 0;
    for (qsizetype i = 0; i < records; ++i) {
        const qsizetype end = all.indexOf(';', start);
        const QByteArray record = all.mid(start, end - start).trimmed();
        start = end + 1;
        if (!record.startsWith("in:"))
            return false;
        qsizetype digits = 3;
        while (digits < record.size() && digits < 12 && std::isdigit(uchar(record.at(digits))))
            ++digits;
        if (digits == 3 || digits == 12 || (digits < record.size() && record.at(digits) != ' '))
            return false;
        if (record.mid(3, digits - 3).toLongLong() >= records + bFrames)
            return false;
    }
    return true;
}

bool setPrivate(AVCodecContext *ctx, const char *name, const char *value)
{
    return ctx->priv_data && av_opt_set(ctx->priv_data, name, value, 0) >= 0;
}

bool setPrivateInt(AVCodecContext *ctx, const char *name, int64_t value)
{
    return ctx->priv_data && av_opt_set_int(ctx->priv_data, name, value, 0) >= 0;
}

} // namespace

void CMediaFile::resetEncoderSetup()
{
    m_bLongGop = false;
    m_mpegProfile = 4;
    m_mpegLevel = 4;
    m_bFieldPairs = false;
}

void CMediaFile::releaseEncoderContexts()
{
    for (auto &s : m_streams)
        avcodec_free_context(&s->m_pEncoder);
    m_pPassLogData.reset();
}

void CMediaFile::TargetKindFromFormat(const QString &format)
{
    static const struct {
        const char *format;
        int kind;
    } kinds[] = {
        {"JP2K FOR DCINEMA", 11}, {"H264 FOR DCINEMA", 11}, {"MPEG2 FOR DCINEMA", 11},
        {"JP2K FOR PLX", 11}, {"MPEG2 FOR PLX", 11}, {"UNCOMP", 8}, {"JPEG 2000", 10},
        {"MPEG2 FOR VESTALINE", 12}, {"H264 FOR VESTALINE", 14}, {"VC-1 FOR VESTALINE", 15},
        {"JPEG 2000 FOR QRT", 13},
    };
    m_media.stream_type = 5;
    for (const auto &k : kinds)
        if (format == QLatin1String(k.format))
            m_media.stream_type = k.kind;
}

bool CMediaFile::SetEncoderFrameRate(AVCodecContext *encoder, const QString &rateText)
{
    QString name = rateText;
    int num = 0, den = 1;
    frameRateFromName(name, num, den);
    m_bFieldPairs = false;
    if (name == QLatin1String("47.95")) {
        num = 24000;
        den = 1001;
        m_bFieldPairs = true;
    } else if (name == QLatin1String("48.00")) {
        num = 24;
        den = 1;
        m_bFieldPairs = true;
    }
    if (!encoder)
        return true;
    encoder->time_base = AVRational{den, num};
    encoder->framerate = AVRational{num, den};
    if (m_bFieldPairs) {
        // Each frame holds two pictures, the first as its top field.
        encoder->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
        encoder->field_order = AV_FIELD_TT;
    }
    return true;
}

bool CMediaFile::OpenVideoEncoder(QString *messageOut, bool startEncoders, int inputCount,
    bool alpha)
{
    QString unused;
    QString &message = messageOut ? *messageOut : unused;
    m_inputCount = inputCount;
    m_errorText.clear();
    // Every count below 1 is refused: the figures below divide by it.
    if (inputCount < 1) {
        m_errorText = QStringLiteral("Error: OpenVideoEncoder() Invalid parameters.");
        return false;
    }
    const int threadsPerInput = std::max(1, m_nbProcessors / inputCount);
    if (!m_pProfile) {
        m_errorText = QStringLiteral("Error: Profile NULL.");
        return false;
    }
    CProfile &profile = *m_pProfile;
    const QString format = profile.m_videoCodec;
    const bool postProduction = format == QLatin1String("MPEG2") &&
        m_dbType == QLatin1String("Korvel") && isPostProductionProfile();

    CStream *video = GetVideoStream();
    if (!video) {
        m_errorText = QStringLiteral("Error: Failed to find video stream.");
        return false;
    }
    avcodec_free_context(&video->m_pEncoder);
    video->m_bEncoderOpen = false;

    const AVCodecParameters *source = nullptr;
    if (m_sourceType != 2 && m_sourceType != 4 && !m_bExtendedPictures) {
        if (!m_pVideoInput) {
            m_errorText = QStringLiteral("Error: Ffmpeg AVFormatContext NULL");
            return false;
        }
        if (video->m_streamIndex >= 0 && unsigned(video->m_streamIndex) < m_pVideoInput->nb_streams)
            source = m_pVideoInput->streams[video->m_streamIndex]->codecpar;
        // A TIFF whose size FFmpeg could not find is one it cannot decode.
        if (!source ||
            ((source->width <= 0 || source->height <= 0) && source->codec_id == AV_CODEC_ID_TIFF)) {
            m_errorText = QStringLiteral("Error: Unsupported video codec : Unknown codec");
            return false;
        }
    }

    const int width = m_padLeft + m_scaleWidth + m_padRight - m_cropLeft - m_cropRight;
    const int height = m_padTop + m_scaleHeight + m_padBottom - m_cropTop - m_cropBottom;
    const VideoStandard *row = videoStandardRow(m_media.video_standard);
    if (!row) {
        m_errorText = QStringLiteral("Error: Invalid video standard.");
        return false;
    }
    const VideoStandard &standard = *row;
    m_media.video_width = width;
    m_media.video_height = height;
    m_media.frame_rate_num = standard.rateNum;
    m_media.frame_rate_den = standard.rateDen;
    m_frameRateText = frameRateText(standard.rateNum, standard.rateDen);
    m_timecodeRate = standard.fps;

    const KrvMedia &input = m_source.clip.m_entry.m_media;
    const bool resized = m_scaleWidth != input.video_width || m_scaleHeight != input.video_height ||
        m_cropTop > 0 || m_cropLeft > 0 || m_padTop > 0 || m_padLeft > 0;
    if (resized && profile.m_rule != 1)
        profile.m_rule = 1;

    const bool jpeg2000Source = source && source->codec_id == AV_CODEC_ID_JPEG2000;
    const double fps = m_frameRateText.toDouble();
    // Bits per picture element and bytes per picture of a JPEG 2000 target.
    auto setBudget = [&](int64_t rate) {
        const double pixels = fps * width * height;
        m_bitsPerPixel = pixels > 0 ? float(double(rate) / pixels) : 0.0f;
        if (standard.interlaced)
            m_bitsPerPixel *= 2;
        m_bytesPerFrame = fps > 0 ? int64_t(double(rate) / (fps * 8)) : 0;
    };
    auto startSlots = [&](int count) { return startEncoders ? StartEncoders(count, alpha) : true; };

    if (format == QLatin1String("JP2K FOR DCINEMA")) {
        video->m_bEncode = true;
        m_media.video_chroma = 3;
        m_targetBitRate = clampToInt(int64_t(profile.m_hdBitrate) * 1000000 / inputCount);
        m_media.video_bitrate = m_targetBitRate;
        if (jpeg2000Source && !resized && !profile.m_burnFrameNumber &&
            !profile.m_convertToXyzPrim && m_source.dcinemaCompatible) {
            int64_t described = 250000000;
            describedBitRate(m_source, &described);
            m_targetBitRate = clampToInt(described);
            m_media.video_bitrate = m_targetBitRate;
            message = kNoEncoding;
            video->m_bEncode = false;
        } else {
            message = kNeedsEncoding;
        }
        setBudget(m_targetBitRate);
        if (profile.m_convertToXyzPrim) {
            BuildGammaTables();
            if (!m_linearTable || !m_xyzGammaTable) {
                m_errorText = QStringLiteral("Failed to init gamma luts");
                return false;
            }
        }
        return startSlots(inputCount);
    }

    if (format == QLatin1String("JPEG 2000 FOR QRT")) {
        m_media.video_chroma = 2;
        video->m_bEncode = true;
        m_media.bit_precision = 8;
        m_targetBitRate = m_media.video_bitrate = 125000000;
        if (!resized && !profile.m_burnFrameNumber && jpeg2000Source &&
            m_source.file.contains(QLatin1String(".vid.mxf"))) {
            m_targetBitRate = firstVideoDescContains(m_source, "125") ? 125000000 : 250000000;
            m_media.video_bitrate = m_targetBitRate;
            video->m_bEncode = false;
            message = kNoEncoding;
        } else {
            message = kNeedsEncoding;
        }
        if (m_inputCount > 1 || m_media.dual3d == 1)
            m_targetBitRate = 125000000;
        setBudget(m_targetBitRate);
        return startSlots(inputCount);
    }

    if (format == QLatin1String("UNCOMP")) {
        video->m_bEncode = true;
        m_media.video_chroma = 2;
        int depth = 8;
        if (m_sourceType == 2) {
            const int code = m_source.deviceClip.compressionCode;
            depth = code == 0 ? 8 : code == 1 ? 10 : code;
            m_media.bit_precision = m_source.deviceClip.bitDepth;
        } else {
            if (m_bExtendedPictures || m_sourceType == 4)
                depth = profile.m_tenBitsSupport ? 10 : 8;
            else if (m_bQuickTimeVideo)
                depth = m_qt.getRenderedFrameFormat() == 1 ? 10 : 8;
            else
                depth = source && source->codec_id == AV_CODEC_ID_V210 && profile.m_tenBitsSupport ? 10 : 8;
            m_media.bit_precision = depth;
        }
        m_targetBitRate = m_media.video_bitrate = depth;
        message = kNeedsEncoding;
        return startSlots(inputCount);
    }

    if (format == QLatin1String("JPEG 2000")) {
        m_media.video_chroma = 2;
        video->m_bEncode = true;
        int code = 8;
        if (m_sourceType == 2) {
            code = m_source.deviceClip.compressionCode;
            m_media.bit_precision = m_source.deviceClip.bitDepth;
        } else {
            m_media.bit_precision = 8;
        }
        m_targetBitRate = m_media.video_bitrate = code;
        if (m_sourceType != 2 && m_sourceType != 4 && !resized && !profile.m_burnFrameNumber &&
            jpeg2000Source && m_source.file.contains(QLatin1String(".vid.mxf"))) {
            code = firstVideoDescContains(m_source, "125") ? 8 : 7;
            m_targetBitRate = m_media.video_bitrate = code;
            video->m_bEncode = false;
            message = kNoEncoding;
        } else {
            message = kNeedsEncoding;
        }
        if (m_sourceType != 2) {
            // 80 % of the recording rate, in whole bits.
            const int64_t rate = int64_t(bitrateCodeValue(m_targetBitRate, m_media.video_standard)) *
                1000000 / 100 * 80;
            setBudget(rate);
            if (m_inputCount > 1 || m_media.dual3d == 1)
                m_targetBitRate = 7;
        }
        return startSlots(inputCount);
    }

    if (!isMpegFamily(format)) {
        m_errorText = QStringLiteral("Error: Unknown DB format %1").arg(format);
        return false;
    }

    // The MPEG family.
    m_bLongGop = false;
    AVCodecID codecId = AV_CODEC_ID_MPEG2VIDEO;
    AVPixelFormat pixelFormat = profile.chromaFormat() == 2 ? AV_PIX_FMT_YUV422P : AV_PIX_FMT_YUV420P;
    const AVCodec *encoder = nullptr;
    if (isH264Format(format)) {
        codecId = AV_CODEC_ID_H264;
        pixelFormat = AV_PIX_FMT_YUV420P;
        encoder = avcodec_find_encoder_by_name("libx264");
    } else if (format == QLatin1String("VC-1 FOR VESTALINE")) {
        codecId = AV_CODEC_ID_VC1;
        pixelFormat = AV_PIX_FMT_YUV420P;
        encoder = avcodec_find_encoder(AV_CODEC_ID_VC1);
    } else {
        encoder = avcodec_find_encoder_by_name("mpeg2video");
    }
    AVCodecContext *ctx = avcodec_alloc_context3(encoder);
    if (!ctx) {
        m_errorText = QStringLiteral("Error: Failed to open video encoder. Incorrect encoding parameters?");
        return false;
    }
    video->m_pEncoder = ctx;
    auto fail = [&](const QString &text) {
        avcodec_free_context(&video->m_pEncoder);
        m_pPassLogData.reset();
        m_errorText = text;
        return false;
    };
    setGopTimecodeStart(ctx, 0);
    ctx->codec_type = AVMEDIA_TYPE_VIDEO;
    ctx->codec_id = codecId;
    ctx->pix_fmt = pixelFormat;

    bool chromaMatch = false;
    if (source && source->format == AV_PIX_FMT_YUV420P) {
        chromaMatch = true;
        m_media.video_chroma = 1;
    } else if (source && source->format == AV_PIX_FMT_YUV422P) {
        chromaMatch = true;
        m_media.video_chroma = 2;
    }
    ctx->width = width;
    ctx->height = height;
    SetEncoderFrameRate(ctx, m_frameRateText);
    const int interlaceFlags = AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
    if (m_source.interlaced == 1 || profile.m_convertProgToInterlaced)
        ctx->flags |= interlaceFlags;

    if (m_sourceType == 4 && isH264Format(format)) {
        avcodec_free_context(&video->m_pEncoder);
        if (profile.m_rule == 0 && m_pluginFrameKind == 3) {
            message = kNoEncoding;
            return startSlots(inputCount);
        }
        m_errorText = QStringLiteral("Error: Plugin should give H264 frames.");
        return false;
    }

    bool encode = true;
    QLatin1String rewrapText = kNoEncoding;
    if (source && source->codec_id == codecId) {
        m_targetBitRate = m_media.video_bitrate = clampToInt(source->bit_rate);
        const bool source422 = source->format != AV_PIX_FMT_YUV420P;
        const bool dcinemaMpeg2 = format == QLatin1String("MPEG2 FOR DCINEMA");
        const bool chromaRefused = source422 && format != QLatin1String("MPEG2");
        if (inputCount == 1 && profile.m_rule == 0) {
            encode = postProduction || dcinemaMpeg2 || !chromaMatch || chromaRefused;
        } else if (profile.m_rule != 2) {
            encode = true;
        } else if (!m_bIntraOnly) {
            encode = true;
        } else if (m_dbType == QLatin1String("Korvel") && profile.m_leadingTrailingDuration > 0) {
            const int wanted = profile.chromaFormat() == 2 ? AV_PIX_FMT_YUV422P : AV_PIX_FMT_YUV420P;
            if (source->format == wanted)
                m_bPassThrough = true;
            encode = true;
        } else {
            encode = inputCount != 1 || postProduction || !chromaMatch || dcinemaMpeg2 ||
                (m_source.interlaced == 0 && profile.m_convertProgToInterlaced) || chromaRefused;
            rewrapText = kAlreadyIntra;
        }
    }

    if (!encode) {
        video->m_bEncode = false;
        if (isH264Format(format) || format == QLatin1String("VC-1 FOR VESTALINE")) {
            // The compressed pictures are read from the file, not rendered;
            // the packet path needs the stream's decoder context, which the
            // movie library's path never opened.
            if (m_bQuickTimeVideo) {
                m_qt.loaded = false;
                m_bQuickTimeVideo = false;
                AVStream *st = m_pVideoInput && video->m_streamIndex >= 0 &&
                        unsigned(video->m_streamIndex) < m_pVideoInput->nb_streams
                    ? m_pVideoInput->streams[video->m_streamIndex]
                    : nullptr;
                // Packets are copied, not decoded: the context naming the
                // codec is what the packet path needs.
                if (openStreamDecoder(st) == 0)
                    video->m_bVideoDecoderOpen = true;
                else if (!video->m_pDecoder) {
                    m_errorText = QStringLiteral(
                        "Error: Failed to open video decoder. Video format might not be supported");
                    return false;
                }
            }
        }
        message = rewrapText;
        avcodec_free_context(&video->m_pEncoder);
        return startSlots(1);
    }

    m_media.video_chroma = profile.chromaFormat();
    const int64_t bitRate = int64_t(ctx->height > 649 ? profile.m_hdBitrate : profile.m_sdBitrate) * 1000000;
    ctx->bit_rate = bitRate;
    m_targetBitRate = m_media.video_bitrate = clampToInt(bitRate);
    ctx->sample_aspect_ratio = m_media.pixel_aspect_ratio_den > 0
        ? AVRational{m_media.pixel_aspect_ratio_num, m_media.pixel_aspect_ratio_den}
        : AVRational{0, 1};
    ctx->rc_buffer_size = clampToInt(int64_t(double(bitRate / 1000000 * 40) / 1.15 * 8 * 1024));
    ctx->rc_initial_buffer_occupancy = clampToInt(int64_t(ctx->rc_buffer_size) * 3 / 4);
    m_mpegProfile = ctx->profile;
    m_mpegLevel = ctx->level;
    m_gopText = profile.m_gop;
    const bool mpeg2 = codecId == AV_CODEC_ID_MPEG2VIDEO;
    if (mpeg2)
        setPrivate(ctx, "mpv_flags", "+strict_gop");
    ctx->flags |= AV_CODEC_FLAG_CLOSED_GOP;

    const bool h264 = codecId == AV_CODEC_ID_H264;
    auto common = [&] {
        ctx->mb_decision = FF_MB_DECISION_RD;
        ctx->trellis = 1;
        if (mpeg2) {
            setPrivateInt(ctx, "lmax", kLambdaMax);
            setPrivate(ctx, "motion_est", "epzs");
            setPrivateInt(ctx, "sc_threshold", kNoSceneChange);
            setPrivate(ctx, "mpv_flags", "+cbp_rd+mv0");
        } else if (h264) {
            // x264's own form of "no scene-change I pictures".
            setPrivateInt(ctx, "sc_threshold", 0);
        }
    };

    const QString &gop = profile.m_gop;
    if (gop == QLatin1String("I only")) {
        ctx->rc_max_rate = ctx->rc_min_rate = bitRate;
        ctx->gop_size = 0;
        ctx->max_b_frames = 0;
        // Without it FFmpeg's MPEG-2 encoder holds every picture back by one
        // call, and a picture's packet would carry the picture before it.
        if (mpeg2)
            ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
        // The encoder's option goes no lower than -1: the reader keeps it.
        m_gopTimecodeStart = -9;
        common();
    } else if (gop == QLatin1String("Single Pass Closed GOP")) {
        ctx->rc_max_rate = bitRate;
        ctx->rc_min_rate = 0;
        ctx->gop_size = 10;
        ctx->max_b_frames = 2;
        setGopTimecodeStart(ctx, 0);
        m_bLongGop = true;
        common();
    } else if (gop == QLatin1String("Dual Pass Open GOP")) {
        // Field pairs stay interlaced whatever else is cleared.
        ctx->flags = m_bFieldPairs ? interlaceFlags : 0;
        const QByteArray path = QFile::encodeName(m_passLogPath);
        if (m_encodePass == 0 && !m_passLogPath.isEmpty()) {
            if (m_pPassLogFile)
                std::fclose(m_pPassLogFile);
            m_pPassLogFile = nullptr;
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd >= 0 && ::fchmod(fd, 0600) == 0)
                m_pPassLogFile = ::fdopen(fd, "w");
            if (!m_pPassLogFile) {
                if (fd >= 0)
                    ::close(fd);
                return fail(QStringLiteral("Error: Failed to create passlog file %1").arg(m_passLogPath));
            }
            ctx->flags |= AV_CODEC_FLAG_PASS1;
        } else if (m_encodePass == 1 && !m_passLogPath.isEmpty()) {
            const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
            struct stat st {};
            if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
                if (fd >= 0)
                    ::close(fd);
                return fail(QStringLiteral("Error: Failed to read passlog file %1").arg(m_passLogPath));
            }
            const size_t size = size_t(st.st_size);
            // Two ending zeros: FFmpeg's record count looks one byte past
            // the end of an empty text.
            m_pPassLogData.reset(static_cast<uint8_t *>(std::calloc(size + 2, 1)));
            if (!m_pPassLogData) {
                ::close(fd);
                return fail(QStringLiteral("Error: Failed to allocate memory for passlog file %1")
                                .arg(m_passLogPath));
            }
            size_t done = 0;
            while (done < size) {
                const ssize_t n = ::read(fd, m_pPassLogData.get() + done, size - done);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                done += size_t(n);
            }
            ::close(fd);
            if (done != size)
                return fail(QStringLiteral("Error: Failed to read passlog file %1").arg(m_passLogPath));
            ctx->stats_in = reinterpret_cast<char *>(m_pPassLogData.get());
            if (mpeg2 && !usableMpeg2Statistics(ctx->stats_in, size, 2))
                return fail(kSecondPassRefused);
            ctx->flags |= AV_CODEC_FLAG_PASS2;
        }
        // x264 keeps its statistics in a file of its own, by name.
        if (h264 && (ctx->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2)))
            setPrivate(ctx, "stats", path.constData());
        ctx->rc_max_rate = ctx->rc_min_rate = 0;
        ctx->gop_size = 10;
        ctx->max_b_frames = 2;
        setGopTimecodeStart(ctx, 0);
        m_bLongGop = true;
        ctx->rc_buffer_size = 0;
        ctx->rc_initial_buffer_occupancy = 0;
        ctx->mb_decision = FF_MB_DECISION_RD;
        if (mpeg2) {
            setPrivateInt(ctx, "lmax", kLambdaMax);
            setPrivate(ctx, "motion_est", "epzs");
            setPrivateInt(ctx, "sc_threshold", kNoSceneChange);
            setPrivate(ctx, "mpv_flags", "-strict_gop");
        } else if (h264) {
            setPrivateInt(ctx, "sc_threshold", 0);
        }
        ctx->flags2 = 0;
    } else {
        return fail(QStringLiteral("Error: Unknown desired GOP option."));
    }

    if (!encoder)
        return fail(QStringLiteral("Error: Video encoder not found."));
    ctx->thread_count = threadsPerInput;
    // A constant rate pads every picture smaller than its share with
    // stuffing. FFmpeg's MPEG-2 coder on one slice thread gives a picture a
    // buffer that grows only with its coded bytes, not for that stuffing: a
    // plain picture fails ("stuffing too large") and leaves the rate
    // control broken for the rest. On two or more it takes the buffer of
    // the largest picture, whatever the processors.
    if (mpeg2 && ctx->rc_min_rate > 0)
        ctx->thread_count = std::max(2, threadsPerInput);
    if (avcodec_open2(ctx, encoder, nullptr) < 0) {
        return fail(m_encodePass == 1
                ? QString(kSecondPassRefused)
                : QStringLiteral("Error: Failed to open video encoder. Incorrect encoding parameters?"));
    }
    video->m_bEncode = true;
    video->m_bEncoderOpen = true;
    message = kNeedsEncoding;
    return startSlots(inputCount);
}

// What one slot adds to the process while it codes, resident and in
// address space (its own malloc arena, thread stacks and the coder's
// buffers), and what the reader, the queues and the writer take beside the
// slots, in MiB. Measured on whole imports of the optimised build into
// "Default JP2K 250Mbps" with 2, 4, 8 and 15 processors (VmHWM and VmPeak at
// "Done"): 4096x2160 ProRes, 340-356 MiB resident and 423-456 MiB of address
// space per slot above about 450 and 880 for the rest; 1920x1080 MPEG-2,
// 98-120 resident and 97-129 address space per slot. Rounded up, so that
// what the kernel or a limit refuses is never near.
int CMediaFile::SlotsForMemory(int wanted, bool fourK, const tavrel::platform::MemoryRoom &room)
{
    constexpr quint64 kMiB = 1024 * 1024;
    constexpr quint64 kResidentPerSlot4K = 384 * kMiB, kAddressPerSlot4K = 480 * kMiB;
    constexpr quint64 kResidentPerSlot2K = 128 * kMiB, kAddressPerSlot2K = 160 * kMiB;
    constexpr quint64 kReserve4K = 768 * kMiB, kReserve2K = 256 * kMiB;

    const quint64 reserve = fourK ? kReserve4K : kReserve2K;
    auto fit = [&](quint64 bytes, quint64 perSlot) {
        if (bytes == tavrel::platform::kNoMemoryBound)
            return quint64(INT_MAX);
        return bytes > reserve ? (bytes - reserve) / perSlot : 0;
    };
    const quint64 held = std::min(fit(room.resident, fourK ? kResidentPerSlot4K : kResidentPerSlot2K),
        fit(room.addressSpace, fourK ? kAddressPerSlot4K : kAddressPerSlot2K));
    return int(std::clamp<quint64>(held, 1, quint64(std::max(1, wanted))));
}

bool CMediaFile::StartEncoders(int inputCount, bool alpha)
{
    const int inputs = std::max(1, inputCount);
    const VideoStandard *row = videoStandardRow(m_media.video_standard);
    if (!row) {
        m_errorText = QStringLiteral("Error: Invalid video standard.");
        return false;
    }
    const VideoStandard &standard = *row;
    const bool fourK = standard.width == 4096;
    const int coderThreads = fourK ? 4 : 2;
    // A 4K frame keeps its four coding threads busy for only about a third
    // of its coding (OpenJPEG's rate allocation runs on one): with a coder
    // per processor, as for 2K, the other frames' threads fill the rest
    // (two coders for three processors left a fifth of them idle).
    int wanted = std::max(1, m_nbProcessors / inputs);
    // No more slots than the memory holds: the inputs share it.
    bool memoryBound = false;
    if (wanted > 1 && m_readMemoryRoom) {
        tavrel::platform::MemoryRoom room = m_readMemoryRoom();
        if (room.resident != tavrel::platform::kNoMemoryBound)
            room.resident /= quint64(inputs);
        if (room.addressSpace != tavrel::platform::kNoMemoryBound)
            room.addressSpace /= quint64(inputs);
        const int held = SlotsForMemory(wanted, fourK, room);
        memoryBound = held < wanted;
        wanted = held;
    }
    m_nbEncoders = 0;

    const QString format = m_pProfile ? m_pProfile->m_videoCodec : QString();
    const bool jpeg2000 = isJpeg2000Format(format);
    CStream *video = GetVideoStream();
    bool jpeg2000Source = false;
    if (m_pVideoInput && video && video->m_streamIndex >= 0 &&
        unsigned(video->m_streamIndex) < m_pVideoInput->nb_streams)
        jpeg2000Source = m_pVideoInput->streams[video->m_streamIndex]->codecpar->codec_id ==
            AV_CODEC_ID_JPEG2000;
    const bool encoded = video && video->m_bEncode;
    const bool localFile = m_sourceType == 0;

    // Slot 0 and the slots after it: mode, coder threads, threaded.
    struct Plan {
        int mode, threads;
        bool threaded;
    };
    Plan first{0, 1, true};
    Plan rest{0, 1, true};
    bool hasRest = true;
    bool none = false;
    auto all = [&](Plan p) {
        first = rest = p;
    };
    auto split = [&](Plan a, Plan b) {
        first = a;
        rest = b;
    };
    if (wanted == 1) {
        // One slot that decodes and codes; where the memory alone left it
        // alone, it codes with the threads a coder of its size has.
        first = {0, memoryBound ? coderThreads : 1, !(localFile && !m_bExtendedPictures)};
        hasRest = false;
    } else if (m_sourceType == 4) {
        if (jpeg2000)
            split({1, 1, false}, {3, coderThreads, true});
        else
            split({3, 1, false}, {1, 1, true});
    } else if (localFile && m_bQuickTimeVideo && jpeg2000) {
        split({1, 1, true}, {3, coderThreads, true});
    } else if (localFile && m_bExtendedPictures && jpeg2000) {
        all({0, coderThreads, true});
    } else if (localFile && (m_bExtendedPictures || m_bQuickTimeVideo)) {
        split({3, 1, true}, {1, 1, true});
    } else if (localFile) {
        if (jpeg2000) {
            split({1, 1, false}, {3, coderThreads, true});
        } else {
            first = {0, 1, false};
            hasRest = false;
        }
    } else if (m_sourceType == 1) {
        first = {0, 1, true};
        hasRest = false;
    } else if (m_sourceType == 2) {
        if (jpeg2000)
            all({0, coderThreads, true});
        else
            split({3, 1, true}, {1, 1, true});
    } else if (m_sourceType == 3) {
        if (jpeg2000Source && encoded && !jpeg2000)
            split({3, 1, true}, {1, 1, true});
        else if (jpeg2000Source)
            all({0, coderThreads, true});
        else {
            first = {0, 1, true};
            hasRest = false;
        }
    } else {
        none = true;
    }

    const int count = none ? 0 : hasRest ? wanted : 1;
    for (int i = 0; i < count && i < m_maxEncoders; ++i) {
        CEncoderSlot *slot = EncoderSlot(i);
        if (!slot)
            break;
        const Plan &p = i == 0 ? first : rest;
        slot->init(this, i, p.mode, p.threads, alpha, m_pPassLogFile);
        slot->setThreaded(p.threaded);
        ++m_nbEncoders;
    }

    if (video) {
        // Where the memory bounds the slots, so does it the pictures queued
        // for them: one each, as the slot figures were measured.
        const int limit = m_queueLimit > 3 && !memoryBound ? std::max(m_nbEncoders, m_queueLimit / 2)
                                                           : std::max(m_nbEncoders, 2);
        video->setQueueLimit(limit);
    }
    const KrvMedia &input = m_source.clip.m_entry.m_media;
    for (int i = 0; i < m_nbEncoders; ++i) {
        CEncoderSlot *slot = EncoderSlot(i);
        slot->setWorkerCount(m_nbEncoders);
        slot->setGeometry(QSize(input.video_width, input.video_height),
            QSize(m_scaleWidth, m_scaleHeight), QPoint(m_cropLeft, m_cropTop),
            QPoint(m_padLeft, m_padTop));
        if (slot->isThreaded())
            slot->startWorker();
    }
    return true;
}
