// Streams and pictures of one input: the one-audio-codec rule, stream
// selection, forced frame rates, the interlace probe, thumbnails with their
// check-state icon and the size text.

#include "jobmodel.h"

#include "clipdb/mpeg2headers.h"
#include "media/h264parser.h"
#include "media/vc1parser.h"
#include "settings/utils.h"

#include <Magick++.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

bool isAudio(const SourceStream &s)
{
    return s.type == QLatin1String("Audio");
}

bool isVideo(const SourceStream &s)
{
    return s.type == QLatin1String("Video");
}

// Whether the DV picture in `packet` is interlaced, as FFmpeg's decoder
// reads it from the picture's own header; -1 when it decodes no picture.
int dvPictureInterlaced(const AVCodecParameters *par, const AVPacket *packet)
{
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_DVVIDEO);
    AVCodecContext *ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVFrame *frame = av_frame_alloc();
    int result = -1;
    if (ctx && frame && avcodec_parameters_to_context(ctx, par) >= 0 && avcodec_open2(ctx, codec, nullptr) >= 0
        && avcodec_send_packet(ctx, packet) >= 0 && avcodec_receive_frame(ctx, frame) >= 0)
        result = frame->interlaced_frame ? 1 : 0;
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return result;
}

} // namespace

bool CMyInputSource::checkAudioStreams(QString &warning)
{
    warning.clear();
    const SourceStream *firstAudio = nullptr;
    for (const SourceStream &s : streams) {
        if (!isAudio(s))
            continue;
        if (firstAudio && s.videoCodecId != firstAudio->videoCodecId) {
            warning = QStringLiteral("Warning : Multiple audio stream types detected, only one type can be imported.");
            break;
        }
        firstAudio = &s;
    }
    bool none = true;
    const SourceStream *kept = nullptr;
    for (SourceStream &s : streams) {
        if (!isAudio(s) || !s.selected)
            continue;
        if (!kept) {
            kept = &s;
        } else if (s.videoCodecId != kept->videoCodecId) {
            s.selected = false;
            none = false;
        }
    }
    return none;
}

void CMyInputSource::selectAllAudioStreams()
{
    for (SourceStream &s : streams)
        if (isAudio(s))
            s.selected = true;
    QString warning;
    checkAudioStreams(warning);
}

bool CMyInputSource::unselectAudioStreams()
{
    bool any = false;
    for (SourceStream &s : streams) {
        if (isAudio(s)) {
            any = any || s.selected;
            s.selected = false;
        }
    }
    return any;
}

bool CMyInputSource::hasSelectedAudio() const
{
    for (const SourceStream &s : streams)
        if (isAudio(s) && s.selected)
            return true;
    return false;
}

void CMyInputSource::unselectVideoStreams()
{
    for (SourceStream &s : streams)
        if (isVideo(s))
            s.selected = false;
}

bool CMyInputSource::hasVideoStream() const
{
    for (const SourceStream &s : streams)
        if (isVideo(s))
            return true;
    return false;
}

SourceStream *CMyInputSource::findStream(int index)
{
    for (SourceStream &s : streams)
        if (s.index == index)
            return &s;
    return nullptr;
}

int CMyInputSource::streamSelectedByIndex(int index) const
{
    for (const SourceStream &s : streams)
        if (s.index == index)
            return s.selected ? 1 : 0;
    return -1;
}

void CMyInputSource::forceFrameRate(const QString &rate)
{
    KrvMedia &m = clip.m_entry.m_media;
    QString copy = rate;
    int num = 0;
    int den = 1;
    frameRateFromName(copy, num, den);
    m.frame_rate_num = num;
    m.frame_rate_den = den;
    qtFrameRateText.clear();
    qtRawFrameRateText.clear();
    for (SourceStream &s : streams) {
        if (!isVideo(s))
            continue;
        const int par = s.desc.indexOf(QLatin1String("PAR"));
        const QString before = par < 0 ? s.desc : s.desc.left(par);
        s.desc = QStringLiteral("%1 PAR %2:%3 %4 fps (Forced fps)")
                     .arg(before)
                     .arg(m.pixel_aspect_ratio_num)
                     .arg(m.pixel_aspect_ratio_den)
                     .arg(rate);
        break;
    }
}

void CMyInputSource::setCheckState(int state)
{
    if (state == checkState)
        return;
    checkState = state;
    initJobModelResources();
    const QImage icon(state == -1 ? QStringLiteral(":/images/miniwarning.png") : QStringLiteral(":/images/miniapply.png"));
    ImageLibPicture base = image_lib_from_qimage(thumbnail, QStringLiteral("PNG"));
    ImageLibPicture mark = image_lib_from_qimage(icon, QStringLiteral("PNG"));
    if (!base || !mark)
        return;
    QString error;
    if (!image_lib_overlay(*base, 0, thumbnail.height() - icon.height(), *mark, error))
        return;
    if (std::unique_ptr<QImage> drawn = image_lib_to_qimage(*base, QStringLiteral("BMP")))
        thumbnail = *drawn;
}

QImage thumbnailOf(const QImage &picture)
{
    const int w = picture.width();
    const int h = picture.height();
    if (w <= 0 || h <= 0)
        return QImage();
    const int boxWidth = w * 45 / 240;
    const int scaledWidth = 45 * w / h;
    if (scaledWidth <= boxWidth)
        return picture.scaled(scaledWidth, 45, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    return picture.scaled(boxWidth, boxWidth * h / w, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

bool CMySource::checkAudioStreams(int i)
{
    QString warning;
    return inputs[i]->checkAudioStreams(warning);
}

void CMySource::setThumbnail(const QImage &image, int i)
{
    CMyInputSource &in = *inputs[i];
    in.picture = image;
    in.thumbnail = thumbnailOf(in.picture);
    in.thumbnailPicture = image_lib_from_qimage(in.picture, QStringLiteral("BMP"));
}

QString CMySource::sizeText(int i) const
{
    const qint64 size = inputs[i]->size;
    if (size == 0)
        return QString();
    if (size > 1048576)
        return QStringLiteral("%1 MB").arg(size / 1048576);
    return QStringLiteral("%1 KB").arg(size / 1024);
}

bool isStreamInterlaced(AVFormatContext *container, int streamIndex, int codecId, int &chromaFormat)
{
    chromaFormat = 1;
    H264StreamInfo parser {};
    AVPacket *packet = av_packet_alloc();
    if (!packet)
        return false;
    bool result = false;
    while (av_read_frame(container, packet) >= 0) {
        if (!container->pb || avio_tell(container->pb) > 50000000) {
            av_packet_unref(packet);
            break;
        }
        if (packet->stream_index == streamIndex && packet->data && packet->size > 0) {
            bool decided = false;
            if (codecId == AV_CODEC_ID_MPEG2VIDEO) {
                Mpeg2SequenceHeader seq;
                if (mpeg2_parse_sequence_header(packet->data, packet->size, &seq) == 0) {
                    result = seq.progressive_sequence == 0;
                    decided = true;
                }
            } else if (codecId == AV_CODEC_ID_H264) {
                H264StreamInfo sps {};
                if (h264FindSps(packet->data, size_t(packet->size), &sps) >= 0) {
                    chromaFormat = sps.chroma_format_idc;
                }
                if (h264ParseBuffer(packet->data, size_t(packet->size), &parser) > 0) {
                    result = sps.mb_adaptive_frame_field_flag == 1 || parser.picStructure != 3;
                    decided = true;
                }
            } else if (codecId == AV_CODEC_ID_VC1) {
                Vc1Parser vc1;
                if (vc1ProbeBuffer(packet->data, size_t(packet->size), &vc1) > 0 && vc1.sequenceHeader) {
                    result = vc1.interlace;
                    decided = true;
                }
            } else if (codecId == AV_CODEC_ID_DVVIDEO) {
                const int interlaced = dvPictureInterlaced(container->streams[streamIndex]->codecpar, packet);
                if (interlaced >= 0) {
                    result = interlaced == 1;
                    decided = true;
                }
            }
            if (decided) {
                av_packet_unref(packet);
                break;
            }
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return result;
}
