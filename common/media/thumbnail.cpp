/*
 * Searches a clip, file or loaded movie for a picture that is not black and keeps it as an image.
 * The public calls store their arguments in members, then run() opens the source, opens a decoder
 * where one is needed, and enters one of three loops: MXF, movie or FFmpeg. Each decoded picture
 * passes through setPicture, which overwrites m_thumbnail, and the loops stop at a picture that
 * isBlack rejects or at a limit. If all tested pictures are black, the last one decoded remains.
 * The media and movie pointers are borrowed and must stay valid during the call.
 */
#include "thumbnail.h"

#include "clipdb/krvmedia.h"
#include "clipdb/mediaidx.h"
#include "ffwrappers.h"
#include "jpeg2000/myjp2k.h"
#include "settings/utils.h"
#include "vlmqtclient.h"

#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <fcntl.h>
#include <mutex>
#include <vector>

namespace {

// Bounds of every thumbnail search, so a user never waits long.
constexpr qint64 kReadMs = 29999;
// The time limits are tested between reads, so one slow read can still run past them.
constexpr qint64 kMovieMs = 59999;
// Indexes run from 0 to 300, so a loop that tests at multiples of ten can also test at its last
// index.
constexpr int kMaxFrames = 301;
// Largest JPEG 2000 picture we size a work buffer for (8K by 4320 lines).
constexpr uint32_t kMaxJp2kWidth = 8192;
constexpr uint32_t kMaxJp2kHeight = 4320;

bool standardInterlaced(const KrvMedia *media)
{
    // The last table index counts as not interlaced, like a null media or an index out of range.
    return media && media->video_standard >= 0 && media->video_standard < kVideoStandardCount - 1
        && videoStandards[media->video_standard].interlaced;
}

bool stereoscopic(const KrvMedia *media) { return media && media->dual3d != 0; }

} // namespace

// The default picture lives in the clip database's resources.
static void initResources()
{
    // This function sits outside the unnamed namespace because Q_INIT_RESOURCE cannot be used
    // inside one.
    static std::once_flag once;
    std::call_once(once, [] { Q_INIT_RESOURCE(clipdb); });
}

CThumbnail::CThumbnail()
{
    initResources();
    m_thumbnail = QImage(QStringLiteral(":/images/Movie128x128.png"));
}

CThumbnail::~CThumbnail() { close(); }

bool CThumbnail::isJp2kFamily() const { return ClipMxf::isJp2kFamily(m_family); }

bool CThumbnail::isBlack(const QImage &picture)
{
    const QImage img = picture.format() == QImage::Format_RGB32 || picture.format() == QImage::Format_ARGB32
        ? picture
        : picture.convertToFormat(QImage::Format_RGB32);
    // For 1920x1080 there are 2073600 pixels: the top 1555200 are scanned and the 77760th lit one
    // ends the scan with false. An empty picture has nothing to scan and counts as black.
    const int64_t pixels = int64_t(img.width()) * img.height();
    const int64_t scan = pixels * 3 / 4;
    const int64_t needed = pixels * 3 / 80;
    int64_t lit = 0;
    int64_t done = 0;
    for (int y = 0; y < img.height() && done < scan; ++y) {
        const uchar *row = img.constScanLine(y);
        for (int x = 0; x < img.width() && done < scan; ++x, ++done) {
            const uchar *p = row + size_t(x) * 4;
            if (p[0] > 55 || p[1] > 55 || p[2] > 55) {
                if (++lit >= needed)
                    return false;
            }
        }
    }
    return true;
}

bool CThumbnail::getThumbnail(const QString &path, QImage &out, const QString &family, int height,
    const KrvMedia *media, VlmQtClient *movie)
{
    m_path = path;
    m_family = family;
    m_height = height;
    m_media = media;
    m_movie = movie;
    m_startFrame = 0;
    const bool ok = run();
    // On failure the caller's image is left as it was.
    if (ok)
        out = m_thumbnail;
    return ok;
}

bool CThumbnail::saveThumbnail(const QString &path, const QString &outFile, const QString &family, int startFrame,
    const KrvMedia *media, int height)
{
    m_path = path;
    m_family = family;
    m_height = height;
    m_media = media;
    m_movie = nullptr;
    // A negative start would become a huge frame number in the unsigned loop of decodeFromMxf, the
    // one place that uses it.
    m_startFrame = std::max(0, startFrame);
    const bool ok = run();
    // An MXF clip keeps a thumbnail even when none of its pictures decoded.
    if (!ok && !m_mxf)
        return false;
    return m_thumbnail.save(outFile, "PNG");
}

// True when a thumbnail was made; for MXF clips the stored picture is valid
// either way (m_mxf tells the caller).
bool CThumbnail::run()
{
    m_decoderOpen = false;
    m_mxf = false;
    m_jp2kExamined = 0;
    bool ok = false;
    if (openSource()) {
        if (openVideoStream()) {
            if (m_mxf)
                ok = decodeFromMxf();
            else if (m_movie)
                ok = decodeFromMovie() > 0;
            else
                ok = decodeWithFfmpeg() > 0;
        }
        close();
    } else {
        close();
        // After a failed open saveThumbnail must not write a file, so the flag is cleared. When
        // the open worked but decoding did not, it stays set and the stored picture is saved. For
        // that reason close() leaves it alone.
        m_mxf = false;
    }
    return ok;
}

bool CThumbnail::openSource()
{
    // The last four characters serve as the extension, so a shorter path cannot name a source.
    if (m_path.size() <= 3)
        return false;
    const QString ext = m_path.right(4).toUpper();
    const QByteArray local = QFile::encodeName(m_path);
    const bool file = m_family == QLatin1String("File");
    if (m_movie)
        return m_movie->loaded;
    if (ext == QLatin1String(".MXF") && !file) {
        if (!m_clip.open(m_path, m_family))
            return false;
        m_mxf = true;
        // The long-GOP decoders are chosen by family: the essence comes
        // frame by frame from our MXF readers, not through FFmpeg's demuxer.
        return true;
    }
    if (!file) {
        const bool stereo = stereoscopic(m_media);
        // A mono clip.m2v uses clip.m2v.idx, while clip.mov uses clip.mov.vid.idx, as does a
        // stereoscopic clip whose stream type is not 5. The stereo test comes first because it
        // also proves that m_media is not null.
        const bool plainIndex = ext != QLatin1String(".MOV") && (!stereo || m_media->stream_type == 5);
        const QByteArray index = QFile::encodeName(m_path + (plainIndex ? ".idx" : ".vid.idx"));
        m_indexFd = ::open(index.constData(), O_RDONLY | O_CLOEXEC);
        if (m_indexFd < 0)
            return false;
        if (m_family == QLatin1String("UNCOMP")) {
            m_rawFd = ::open(local.constData(), O_RDONLY | O_CLOEXEC);
            if (m_rawFd < 0)
                return false;
        }
        // Success here leaves m_input null. openVideoStream then fails, or, for a JPEG 2000
        // family, readUntilPicture does.
        if (!m_media || (stereo && m_media->stream_type != 5))
            return true;
    }
    if (ffOpenInputFile(&m_input, m_path, nullptr, nullptr) < 0)
        return false;
    if (ffFindStreamInfo(m_input) < 0)
        return false;
    for (unsigned i = 0; i < m_input->nb_streams; ++i) {
        if (m_input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            m_videoStream = int(i);
            return true;
        }
    }
    return false;
}

bool CThumbnail::openVideoStream()
{
    // JPEG 2000 pictures are decoded by myjp2k in decodePacket, so no codec context is needed and
    // m_decoderOpen stays false.
    if (m_family != QLatin1String("File") && isJp2kFamily())
        return true;
    if (m_movie)
        return true;
    if (m_mxf) {
        m_decoder = m_clip.openDecoder();
        m_decoderOpen = m_decoder != nullptr;
        return m_decoderOpen;
    }
    if (!m_input || m_videoStream < 0)
        return false;
    const AVCodecParameters *par = m_input->streams[m_videoStream]->codecpar;
    const AVCodec *codec = avcodec_find_decoder(par->codec_id);
    if (!codec)
        return false;
    m_decoder = avcodec_alloc_context3(codec);
    // Early returns leave the context in m_decoder, since run() calls close() on failure as well.
    if (!m_decoder || avcodec_parameters_to_context(m_decoder, par) < 0)
        return false;
    if (avcodec_open2(m_decoder, codec, nullptr) < 0)
        return false;
    m_decoderOpen = true;
    return true;
}

void CThumbnail::setPicture(const QImage &work)
{
    if (m_height == -1) {
        m_thumbnail = work;
    } else {
        // The width follows the clip's aspect, not the decoded pixels: at height 90 it is 120 for
        // aspect 2 and 160 otherwise, so a 720x576 picture is stretched to fit.
        const int width = krv_media_aspect(m_media) == 2 ? 4 * m_height / 3 : 16 * m_height / 9;
        m_thumbnail = work.scaled(width, m_height, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    }
}

// Returns 1 when a picture was stored through setPicture, 0 when the decoder gave none, and -1 for
// data or a picture that could not be used. Callers go on to the next packet for both 0 and -1.
int CThumbnail::decodePacket(const uint8_t *data, int64_t size)
{
    if (isJp2kFamily()) {
        const uint32_t w = m_clip.jp2kDesc.StoredWidth;
        const uint32_t h = m_clip.jp2kDesc.StoredHeight;
        // These sizes come from the clip's descriptor and set the allocation below, so they are
        // bounded first.
        if (w == 0 || h == 0 || w > kMaxJp2kWidth || h > kMaxJp2kHeight)
            return -1;
        // A thumbnail of a given height needs no more of the picture than
        // the resolution level at or just above that height.
        int reduce = 0;
        // With 1080 lines and a height of 128 the halves 540, 270 and 135 still suffice but 67
        // does not, so reduce is 3. A 1920x1080 picture then needs a buffer for 240x135 pixels,
        // 162054 bytes. Height -1 keeps the full resolution.
        if (m_height > 0)
            while (reduce < 5 && (h >> (reduce + 1)) >= uint32_t(m_height))
                ++reduce;
        const uint64_t rw = (uint64_t(w) + (1u << reduce) - 1) >> reduce;
        const uint64_t rh = (uint64_t(h) + (1u << reduce) - 1) >> reduce;
        uint64_t capacity = rw * rh * 5 + 54;
        std::unique_ptr<uint8_t[]> bmp(new (std::nothrow) uint8_t[capacity]);
        if (!bmp)
            return -1;
        myjp2k driver(2, nullptr, nullptr);
        uint64_t bmpSize = 0;
        // A reported size above the capacity asks for a larger buffer and gets one retry. A size
        // within it means a real decoding failure, and one above the full-size budget is refused,
        // so the stream cannot demand unlimited memory.
        if (driver.decodeToBmp(data, uint64_t(size), bmp.get(), &bmpSize, true, capacity, reduce) < 0) {
            // Fewer levels than asked for: the picture came out larger, up to
            // the full size.
            if (bmpSize <= capacity || bmpSize > uint64_t(w) * h * 5 + 54)
                return -1;
            capacity = bmpSize;
            bmp.reset(new (std::nothrow) uint8_t[capacity]);
            if (!bmp || driver.decodeToBmp(data, uint64_t(size), bmp.get(), &bmpSize, true, capacity, reduce) < 0)
                return -1;
        }
        QImage work;
        if (!work.loadFromData(bmp.get(), int(bmpSize), "BMP"))
            return -1;
        work = work.convertToFormat(QImage::Format_RGB32);
        // The line count is corrected before setPicture, because with height -1 the picture is
        // kept at exactly this size. Without an interlaced standard, frame layout 1 doubles the
        // lines: 540 become 1080.
        if (standardInterlaced(m_media)) {
            const VideoStandard &s = videoStandards[m_media->video_standard];
            work = work.scaled(s.width, s.height, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        } else if (m_clip.jp2kDesc.FrameLayout == 1) {
            work = work.scaled(work.width(), work.height() * 2, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        }
        setPicture(work);
        return 1;
    }

    if (!m_decoderOpen)
        return 0;
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    int result = 0;
    if (packet && frame) {
        // The packet only borrows the caller's bytes: it has no reference-counted buffer, so
        // av_packet_free leaves them alone.
        packet->data = const_cast<uint8_t *>(data);
        packet->size = int(std::min<int64_t>(size, INT32_MAX));
        int rc = avcodec_send_packet(m_decoder, packet);
        // EAGAIN from the send means that output is waiting, so a receive is still worth trying.
        if (rc >= 0 || rc == AVERROR(EAGAIN)) {
            rc = avcodec_receive_frame(m_decoder, frame);
            if (rc == AVERROR(EAGAIN) && m_mxf) {
                // Only intra frames are fed: drain to get this one out.
                avcodec_send_packet(m_decoder, nullptr);
                // Once drained, a decoder accepts no more packets until it is flushed, so the next
                // intra frame depends on the flush after this receive.
                rc = avcodec_receive_frame(m_decoder, frame);
                avcodec_flush_buffers(m_decoder);
            }
            if (rc >= 0 && frame->width > 0 && frame->height > 0) {
                QImage work;
                if (!ffFrameToImage(frame, work)) {
                    result = -1;
                } else {
                    setPicture(work);
                    result = 1;
                }
            }
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    return result;
}

bool CThumbnail::readUntilPicture()
{
    if (!m_input)
        return false;
    QElapsedTimer timer;
    timer.start();
    AVPacket *packet = av_packet_alloc();
    bool got = false;
    // The read comes last in the condition, so no packet is fetched after a stop condition and
    // left without its unref. The timer is new for each call, so a call begun just before the
    // caller's limit can overrun it.
    while (packet && !got && timer.elapsed() <= kReadMs && av_read_frame(m_input, packet) >= 0) {
        if (packet->stream_index == m_videoStream && decodePacket(packet->data, packet->size) > 0)
            got = true;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return got;
}

int CThumbnail::decodeWithFfmpeg()
{
    QElapsedTimer timer;
    timer.start();
    if (!readUntilPicture())
        return 0;
    // From here on the result is 1, even if no better picture turns up: a black thumbnail still
    // counts as one.
    m_black = isBlack(m_thumbnail);
    if (!m_black)
        return 1;
    const bool file = m_family == QLatin1String("File");
    // Pictures still held from the sequential read are dropped before the loop seeks back to index
    // entry 0.
    if (!file && m_decoderOpen)
        avcodec_flush_buffers(m_decoder);
    for (int i = 0; i < kMaxFrames && timer.elapsed() <= kReadMs; ++i) {
        // A plain file has no index and simply reads on from where the first picture ended.
        // Database clips seek to byte offsets taken from the index, and entries of type 0, 2 or 3
        // are not decoded but still use up an index.
        if (!file) {
            MediaIndexEntry entry;
            if (mediaidx_read_entry_fd(m_indexFd, i, &entry) != 0)
                break;
            if (av_seek_frame(m_input, m_videoStream, int64_t(entry.offset), AVSEEK_FLAG_BYTE) < 0)
                break;
            if (entry.picture_type == 0 || entry.picture_type == 2 || entry.picture_type == 3)
                continue;
        }
        if (!readUntilPicture())
            break;
        if (i % 10 == 0) {
            m_black = isBlack(m_thumbnail);
            if (!m_black)
                break;
        }
    }
    return 1;
}

// Movies come through the movie library, 4 or 8 bytes a pixel as rendered.
int CThumbnail::decodeFromMovie()
{
    const int w = m_movie->width;
    const int h = m_movie->height;
    // At both limits and 8 bytes a pixel the buffer exceeds 2 GB, hence the 64-bit arithmetic for
    // its size.
    if (w <= 0 || h <= 0 || w > 16384 || h > 16384)
        return -1;
    const bool wide = m_movie->getRenderedFrameFormat() == 1;
    const int64_t bytesPerPixel = wide ? 8 : 4;
    const int64_t capacity = int64_t(w) * h * bytesPerPixel + 124;
    std::vector<uint8_t> buffer;
    try {
        buffer.resize(size_t(capacity));
    } catch (const std::bad_alloc &) {
        return -1;
    }
    QElapsedTimer timer;
    timer.start();
    int frames = 0;
    while (timer.elapsed() <= kMovieMs) {
        uint8_t *dst = buffer.data();
        int64_t size = 0;
        const int rc = m_movie->readVideoFrame(&dst, &size, capacity);
        // Code -2 ends the search and keeps the frames read so far; any other code but 1 makes the
        // whole call fail, even after earlier frames.
        if (rc == -2)
            break;
        if (rc != 1)
            return 0;
        QImage work(w, h, QImage::Format_RGB32);
        if (wide) {
            // b64a: A, R, G, B as big-endian 16-bit values.
            for (int y = 0; y < h; ++y) {
                // Each value is cut to its high byte: s[2], s[4] and s[6] are the upper halves of
                // R, G and B, so 0x8040 becomes 0x80.
                const uint8_t *s = buffer.data() + size_t(y) * size_t(w) * 8;
                auto *d = reinterpret_cast<QRgb *>(work.scanLine(y));
                for (int x = 0; x < w; ++x, s += 8)
                    d[x] = qRgb(s[2], s[4], s[6]);
            }
        } else {
            for (int y = 0; y < h; ++y)
                memcpy(work.scanLine(y), buffer.data() + size_t(y) * size_t(w) * 4, size_t(w) * 4);
        }
        setPicture(work);
        const int index = frames++;
        // Frames 0, 10, 20 and so on are tested; those between are stored without a test.
        if (index % 10 == 0) {
            m_black = isBlack(m_thumbnail);
            if (!m_black)
                break;
        }
        if (index >= kMaxFrames - 1)
            break;
    }
    return frames > 0 ? 1 : -1;
}

bool CThumbnail::decodeFromMxf()
{
    QElapsedTimer timer;
    timer.start();
    if (m_clip.isLongGop()) {
        const uint32_t duration = m_clip.frameCount();
        // Frames that are not intra, or fail to read or decode, are passed over but count towards
        // the limit. Every picture that does decode is tested for black.
        for (uint32_t i = 0; i < duration && i < uint32_t(kMaxFrames) && timer.elapsed() <= kReadMs; ++i) {
            bool intra = false;
            const uint8_t *data = nullptr;
            uint32_t size = 0;
            if (!m_clip.readLongGop(i, &intra, &data, &size) || !intra || decodePacket(data, size) <= 0)
                continue;
            m_black = isBlack(m_thumbnail);
            if (!m_black)
                break;
        }
        return true;
    }
    if (m_clip.kind() != ClipMxf::Jp2k)
        return false;
    const uint32_t duration = m_clip.frameCount();
    ASDCP::JP2K::FrameBuffer frame{uint32_t(kJp2kBufferSize)};
    myjp2k wrapper(2, nullptr, nullptr);
    // Except for this one family, frames are bare codestreams that j2cToJp2 wraps before
    // decodePacket sees them.
    const bool raw = m_family != QLatin1String("JP2K FOR DCINEMA");
    const int bitDepth = m_media ? m_media->bit_precision : 8;
    for (uint32_t i = uint32_t(m_startFrame); i < duration && timer.elapsed() <= kReadMs; ++i) {
        // From 50 frames up only multiples of ten are examined, so a start at 15 first looks at
        // frame 20. Shorter clips have every frame examined, and here time is the only other
        // limit.
        if (duration >= 50 && i % 10 != 0)
            continue;
        ++m_jp2kExamined;
        if (!m_clip.jp2kReader.ReadFrame(i, frame).Success())
            continue;
        const uint8_t *data = frame.RoData();
        uint64_t size = frame.Size();
        std::vector<uint8_t> jp2;
        if (raw) {
            try {
                // The vector lives until the end of this round, so data may point into it while
                // decodePacket runs.
                jp2.resize(size + 85);
            } catch (const std::bad_alloc &) {
                return false;
            }
            uint64_t jp2Size = 0;
            if (wrapper.j2cToJp2(data, size, int(m_clip.jp2kDesc.StoredHeight), int(m_clip.jp2kDesc.StoredWidth), bitDepth,
                    jp2.data(), &jp2Size, jp2.size())
                < 0)
                continue;
            data = jp2.data();
            size = jp2Size;
        }
        if (decodePacket(data, int64_t(size)) <= 0)
            continue;
        m_black = isBlack(m_thumbnail);
        if (!m_black)
            break;
    }
    return true;
}

void CThumbnail::close()
{
    closeClipFiles(&m_decoder, &m_input, &m_indexFd, &m_rawFd);
    // The object can be used for another source, so no state of the closed decoder may carry over.
    m_decoderOpen = false;
    m_videoStream = -1;
}
