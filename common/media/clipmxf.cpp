/*
 * Picks one of four AS-DCP track readers from a clip's encoding family name and hides the choice
 * behind a common frame count and long-GOP read. open() has to come first: it sets m_kind, on
 * which the other methods branch, and fills the descriptor that frameCount() reads. openDecoder()
 * itself reads frames through readLongGop() for VC-1, so it reuses the same frame buffer as the
 * caller's own reads. JPEG 2000 has no long-GOP path here; its reader and descriptor are public
 * members instead.
 */
#include "clipmxf.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

// Capacity of a long-GOP frame buffer.
constexpr uint32_t kLongGopBuffer = 2097152;
// How far into a VC-1 clip we look for its sequence header.
constexpr uint32_t kVc1HeaderSearchFrames = 30;
// Sequence header and entry point with room for their HRD parameters.
constexpr size_t kVc1MaxHeaders = 65536;

} // namespace

// The names are compared whole and with their case, so a variant spelling gives None, for which
// open() returns false.
ClipMxf::Kind ClipMxf::kindOf(const QString &family)
{
    if (family == QLatin1String("MPEG2 FOR DCINEMA") || family == QLatin1String("MPEG2 FOR VESTALINE"))
        return Mpeg2;
    if (family == QLatin1String("H264 FOR VESTALINE") || family == QLatin1String("H264 FOR DCINEMA"))
        return Avc;
    if (family == QLatin1String("VC-1 FOR VESTALINE"))
        return Vc1;
    if (isJp2kFamily(family))
        return Jp2k;
    return None;
}

bool ClipMxf::isJp2kFamily(const QString &family)
{
    return family == QLatin1String("JP2K FOR DCINEMA") || family == QLatin1String("JPEG 2000 FOR QRT")
        || family == QLatin1String("JPEG 2000");
}

// m_kind is set before the file is touched, so it keeps the family's kind even when opening fails.
// The descriptor is filled only after OpenRead() has succeeded.
bool ClipMxf::open(const QString &path, const QString &family)
{
    m_kind = kindOf(family);
    const QByteArray local = QFile::encodeName(path);
    switch (m_kind) {
    case Mpeg2:
        return m_mpeg2Reader.OpenRead(local.constData()).Success() && m_mpeg2Reader.FillVideoDescriptor(mpeg2Desc).Success();
    case Avc:
        return m_avcReader.OpenRead(local.constData()).Success() && m_avcReader.FillVideoDescriptor(avcDesc).Success();
    case Vc1:
        return m_vc1Reader.OpenRead(local.constData()).Success() && m_vc1Reader.FillVideoDescriptor(vc1Desc).Success();
    case Jp2k:
        return jp2kReader.OpenRead(local.constData()).Success() && jp2kReader.FillPictureDescriptor(jp2kDesc).Success();
    case None:
        break;
    }
    return false;
}

uint32_t ClipMxf::frameCount() const
{
    switch (m_kind) {
    case Mpeg2:
        return mpeg2Desc.ContainerDuration;
    case Avc:
        return avcDesc.ContainerDuration;
    case Vc1:
        return vc1Desc.ContainerDuration;
    case Jp2k:
        return jp2kDesc.ContainerDuration;
    case None:
        break;
    }
    return 0;
}

// The last branch also catches Jp2k and None, so the answer means something only while isLongGop()
// is true, which openDecoder() checks first.
AVCodecID ClipMxf::codecId() const
{
    return m_kind == Mpeg2 ? AV_CODEC_ID_MPEG2VIDEO : m_kind == Avc ? AV_CODEC_ID_H264 : AV_CODEC_ID_VC1;
}

// Each kind's buffer is made on the first read and then reused. *data points into it, so the bytes
// must be used or copied before the next read. On failure the three outputs are left as they were.
bool ClipMxf::readLongGop(uint32_t n, bool *intra, const uint8_t **data, uint32_t *size)
{
    if (m_kind == Mpeg2) {
        if (!m_mpeg2Frame)
            m_mpeg2Frame = std::make_unique<ASDCP::MPEG2::FrameBuffer>(kLongGopBuffer);
        if (!m_mpeg2Reader.ReadFrame(n, *m_mpeg2Frame).Success())
            return false;
        *intra = m_mpeg2Frame->FrameType() == ASDCP::MPEG2::FRAME_I;
        *data = m_mpeg2Frame->RoData();
        *size = m_mpeg2Frame->Size();
        return true;
    }
    if (m_kind == Avc) {
        if (!m_avcFrame)
            m_avcFrame = std::make_unique<ASDCP::AVC::FrameBuffer>(kLongGopBuffer);
        if (!m_avcReader.ReadFrame(n, *m_avcFrame).Success())
            return false;
        *intra = m_avcFrame->FrameType() == ASDCP::AVC::FRAME_I;
        *data = m_avcFrame->RoData();
        *size = m_avcFrame->Size();
        return true;
    }
    if (m_kind == Vc1) {
        if (!m_vc1Frame)
            m_vc1Frame = std::make_unique<ASDCP::VC1::FrameBuffer>(kLongGopBuffer);
        if (!m_vc1Reader.ReadFrame(n, *m_vc1Frame).Success())
            return false;
        *intra = m_vc1Frame->FrameType() == ASDCP::VC1::FRAME_I;
        *data = m_vc1Frame->RoData();
        *size = m_vc1Frame->Size();
        return true;
    }
    return false;
}

// Example: in 00 00 01 0F aa bb 00 00 01 0E cc 00 00 01 0D the start is 0 and the frame code is
// found at 11, so 11 bytes come back, the entry point (0E) among them.
QByteArray vc1SequenceHeaders(const uint8_t *data, uint32_t size)
{
    int64_t start = -1;
    for (uint32_t i = 0; i + 3 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
            continue;
        if (start < 0 && data[i + 3] == 0x0F)
            start = i;
        else if (start >= 0 && data[i + 3] == 0x0D)
            return QByteArray(reinterpret_cast<const char *>(data + start), int(i - uint32_t(start)));
    }
    return start >= 0 ? QByteArray(reinterpret_cast<const char *>(data + start), int(size - uint32_t(start)))
                      : QByteArray();
}

// The caller owns the returned context and frees it with avcodec_free_context().
AVCodecContext *ClipMxf::openDecoder()
{
    if (!isLongGop())
        return nullptr;
    const AVCodec *codec = avcodec_find_decoder(codecId());
    if (!codec)
        return nullptr;
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    if (!ctx)
        return nullptr;
    if (m_kind == Vc1) {
        QByteArray headers;
        const uint32_t frames = std::min(frameCount(), kVc1HeaderSearchFrames);
        for (uint32_t i = 0; i < frames && headers.isEmpty(); ++i) {
            bool intra = false;
            const uint8_t *data = nullptr;
            uint32_t size = 0;
            if (readLongGop(i, &intra, &data, &size) && intra)
                headers = vc1SequenceHeaders(data, size);
        }
        if (headers.isEmpty() || size_t(headers.size()) > kVc1MaxHeaders) {
            avcodec_free_context(&ctx);
            return nullptr;
        }
        // The context owns its extradata and frees it with FFmpeg's allocator, hence av_mallocz.
        // The zeroed padding is needed because FFmpeg's bit readers may read past the end.
        ctx->extradata = static_cast<uint8_t *>(av_mallocz(size_t(headers.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!ctx->extradata) {
            avcodec_free_context(&ctx);
            return nullptr;
        }
        memcpy(ctx->extradata, headers.constData(), size_t(headers.size()));
        ctx->extradata_size = int(headers.size());
    }
    // avcodec_free_context() also nulls ctx, so a decoder that fails to open is returned as null.
    if (avcodec_open2(ctx, codec, nullptr) < 0)
        avcodec_free_context(&ctx);
    return ctx;
}

// Since each handle is reset to null or -1, a second call does nothing.
void closeClipFiles(AVCodecContext **decoder, AVFormatContext **input, int *indexFd, int *rawFd)
{
    if (*decoder)
        avcodec_free_context(decoder);
    if (*input)
        avformat_close_input(input);
    if (*indexFd >= 0)
        ::close(*indexFd);
    *indexFd = -1;
    if (*rawFd >= 0)
        ::close(*rawFd);
    *rawFd = -1;
}
