// Streams and pictures of one input: the one-audio-codec rule, stream
// selection, forced frame rates, the interlace probe, thumbnails with their
// check-state icon and the size text.

#include "jobmodel.h"

#include "clipdb/mpeg2headers.h"
#include "media/h264parser.h"
#include "media/vc1parser.h"
#include "settings/utils.h"

#include <Magick++.h>

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

// Stream kinds are told apart by exact, case-sensitive text. A stream whose type is neither
// "Audio" nor "Video" is left alone by the loops below that select, unselect or relabel streams.
bool isAudio(const SourceStream &s)
{
    return s.type == QLatin1String("Audio");
}

bool isVideo(const SourceStream &s)
{
    return s.type == QLatin1String("Video");
}

// Pictures fed to the decoder before a stream that shows none is taken as
// progressive: enough for a coder's reordering delay.
constexpr int kProbePictures = 32;

// The stream's own decoder, judging from the first picture it gives
// whether the pictures are interlaced: FFmpeg reads it from the picture's
// headers where the container says nothing of the fields.
class FirstPicture
{
public:
    // Any failed step (no decoder for the codec, no memory, parameters refused, open refused)
    // leaves m_open false, and feed() then answers 0, progressive, at once. The object can
    // therefore be used without asking whether it was set up.
    explicit FirstPicture(const AVCodecParameters *par)
    {
        const AVCodec *codec = avcodec_find_decoder(par->codec_id);
        m_ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
        m_frame = av_frame_alloc();
        if (m_ctx && m_frame && avcodec_parameters_to_context(m_ctx, par) >= 0) {
            // With frame threading a decoder holds back extra pictures, one for each further
            // thread, which would use up part of the kProbePictures allowance.
            m_ctx->thread_count = 1;
            m_open = avcodec_open2(m_ctx, codec, nullptr) >= 0;
        }
    }
    ~FirstPicture()
    {
        // Both calls accept a pointer to null, so an object whose constructor stopped halfway is
        // released the same way.
        av_frame_free(&m_frame);
        avcodec_free_context(&m_ctx);
    }
    // A copy would free the same context and frame a second time.
    FirstPicture(const FirstPicture &) = delete;
    FirstPicture &operator=(const FirstPicture &) = delete;

    // 1 interlaced, 0 progressive, -1 no picture yet; a null packet drains
    // the decoder. Gives up (0) after kProbePictures packets.
    int feed(const AVPacket *packet)
    {
        if (!m_open)
            return 0;
        // A packet the decoder refuses is passed over, as a player would.
        avcodec_send_packet(m_ctx, packet);
        // Every negative answer counts as "no picture", be it a request for more input, the end of
        // the stream or a decoding error.
        if (avcodec_receive_frame(m_ctx, m_frame) >= 0)
            return m_frame->interlaced_frame ? 1 : 0;
        // A null packet ends the probe without being counted. Otherwise packets 1 to 31 without a
        // picture give -1 and the 32nd gives 0.
        return !packet || ++m_fed >= kProbePictures ? 0 : -1;
    }

private:
    AVCodecContext *m_ctx = nullptr;
    AVFrame *m_frame = nullptr;
    bool m_open = false;
    int m_fed = 0;
};

} // namespace

// Works in two separate passes: the first only sets the warning, looking at every audio stream,
// selected or not; the second enforces the rule on the selected ones. The result is true when
// nothing had to be unselected, so a warning can come with true, for instance when the stream of
// the other codec was not selected.
bool CMyInputSource::checkAudioStreams(QString &warning)
{
    warning.clear();
    const SourceStream *firstAudio = nullptr;
    for (const SourceStream &s : streams) {
        if (!isAudio(s))
            continue;
        // firstAudio moves on with each audio stream, so each is compared with the one before it.
        // That still finds any mix, since a list with two codecs must change codec somewhere. The
        // codec of an audio stream is held in videoCodecId too.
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
        // The first selected audio stream in list order sets the codec. With codecs A, B, A all
        // selected, B is unselected, both A streams stay and the result is false.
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
    // Selecting everything first makes the first audio stream of the list the one that sets the
    // codec in checkAudioStreams(), whatever was selected before.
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
            // Read before it is cleared: the result tells whether any audio stream was selected on
            // entry.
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

// Searches by the stream's own index, not by its position in the list. The pointer leads into
// streams itself, so changes through it change this input, and it must not be kept while the list
// is altered. Null when no stream has the index.
SourceStream *CMyInputSource::findStream(int index)
{
    for (SourceStream &s : streams)
        if (s.index == index)
            return &s;
    return nullptr;
}

// Three answers: 1 selected, 0 present but not selected, -1 no stream with this index. Testing the
// result as a plain bool would take a missing stream for a selected one.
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
    // The rate is parsed from a copy, so the description below shows the text just as the caller
    // gave it.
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
        // Everything from the first "PAR" on is replaced, so forcing a rate again swaps the old
        // rate text for the new one instead of adding to it. A description without "PAR" is kept
        // whole and extended.
        const int par = s.desc.indexOf(QLatin1String("PAR"));
        const QString before = par < 0 ? s.desc : s.desc.left(par);
        s.desc = QStringLiteral("%1 PAR %2:%3 %4 fps (Forced fps)")
                     .arg(before)
                     .arg(m.pixel_aspect_ratio_num)
                     .arg(m.pixel_aspect_ratio_den)
                     .arg(rate);
        // Only the first video stream is relabelled.
        break;
    }
}

void CMyInputSource::setCheckState(int state)
{
    // The icon is drawn into the thumbnail itself and not kept apart, so an unchanged state must
    // not draw again.
    if (state == checkState)
        return;
    checkState = state;
    // The icons are read from ":/images", so the resources have to be set up before the first
    // QImage is loaded.
    initJobModelResources();
    // Only -1 gives the warning icon; every other state, 0 included, gives the apply icon.
    const QImage icon(state == -1 ? QStringLiteral(":/images/miniwarning.png") : QStringLiteral(":/images/miniapply.png"));
    ImageLibPicture base = image_lib_from_qimage(thumbnail, QStringLiteral("PNG"));
    ImageLibPicture mark = image_lib_from_qimage(icon, QStringLiteral("PNG"));
    // From here on a failure leaves the thumbnail as it was, while checkState already holds the
    // new state.
    if (!base || !mark)
        return;
    QString error;
    // Places the icon in the lower left corner: a 16 pixel high icon on a 45 pixel high thumbnail
    // starts at row 29.
    if (!image_lib_overlay(*base, 0, thumbnail.height() - icon.height(), *mark, error))
        return;
    if (std::unique_ptr<QImage> drawn = image_lib_to_qimage(*base, QStringLiteral("BMP")))
        thumbnail = *drawn;
}

QImage thumbnailOf(const QImage &picture)
{
    const int w = picture.width();
    const int h = picture.height();
    // Both sizes are divisors below, so an empty picture has to leave here.
    if (w <= 0 || h <= 0)
        return QImage();
    // Two limits are compared, a height of 45 and a width of 45/240 of the original. A 1920x1080
    // picture has limits of 80 and 360 and becomes 80x45. A 320x200 picture would need 72 but may
    // have only 60, so it becomes 60x37.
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

// Replaces the thumbnail with a fresh one that carries no check icon; setCheckState() draws one
// only when the state changes.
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
    // Whole units, rounded down: 1572864 bytes give "1 MB", exactly 1048576 still gives "1024 KB",
    // and anything from 1 to 1023 bytes gives "0 KB".
    if (size > 1048576)
        return QStringLiteral("%1 MB").arg(size / 1048576);
    return QStringLiteral("%1 KB").arg(size / 1024);
}

// Reads packets from the container's current position until one of them decides, and does not seek
// back, so a caller that wants those packets must seek itself. Without a decision the answer is
// false, progressive.
bool isStreamInterlaced(AVFormatContext *container, int streamIndex, int codecId, int &chromaFormat)
{
    // The value of 4:2:0 in H.264's chroma_format_idc; only an H.264 parameter set found below
    // changes it.
    chromaFormat = 1;
    // Lives outside the loop so that what one H.264 packet tells the parser is still there for the
    // next.
    H264StreamInfo parser {};
    AVPacket *packet = av_packet_alloc();
    if (!packet)
        return false;
    const bool byHeaders = codecId == AV_CODEC_ID_MPEG2VIDEO || codecId == AV_CODEC_ID_H264 ||
        codecId == AV_CODEC_ID_VC1;
    std::unique_ptr<FirstPicture> decoder;
    // The index is checked before it is used on container->streams; out of range means no decoder,
    // and the answer stays false.
    if (!byHeaders && streamIndex >= 0 && streamIndex < int(container->nb_streams))
        decoder = std::make_unique<FirstPicture>(container->streams[streamIndex]->codecpar);
    bool result = false;
    bool decided = false;
    while (!decided && av_read_frame(container, packet) >= 0) {
        // The limit is a position in the file, not an amount read, and packets of all streams move
        // it. A container without an I/O context stops at its first packet.
        if (!container->pb || avio_tell(container->pb) > 50000000) {
            av_packet_unref(packet);
            break;
        }
        if (packet->stream_index == streamIndex && packet->data && packet->size > 0) {
            if (codecId == AV_CODEC_ID_MPEG2VIDEO) {
                Mpeg2SequenceHeader seq;
                if (mpeg2_parse_sequence_header(packet->data, packet->size, &seq) == 0) {
                    // MPEG-2 clears this flag for any sequence that may hold interlaced pictures,
                    // so such a stream counts as interlaced even if its pictures happen to be
                    // progressive.
                    result = seq.progressive_sequence == 0;
                    decided = true;
                }
            } else if (codecId == AV_CODEC_ID_H264) {
                H264StreamInfo sps {};
                // Kept apart from the decision below: the chroma format may come from an earlier
                // packet than the one that settles the interlacing.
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
            } else if (decoder) {
                const int interlaced = decoder->feed(packet);
                if (interlaced >= 0) {
                    result = interlaced == 1;
                    decided = true;
                }
            }
        }
        // av_read_frame() hands over a new reference each time, so each packet is released before
        // the next read; the early break above does the same.
        av_packet_unref(packet);
    }
    // A short stream may hold its first picture in the decoder to the end.
    if (!decided && decoder)
        result = decoder->feed(nullptr) == 1;
    av_packet_free(&packet);
    return result;
}
