/*
 * Shows single pictures of a video clip, read either from a local file or from a remote unit over
 * a data socket. openFile or openRemote sets up the source. After that seek asks showFrame for a
 * picture, showFrame picks the reader for that source, and the reader leaves the result in
 * m_picture for paintEvent to scale and draw. The readers share one decoded frame (m_frame) and
 * tell seek by their Step result whether to stop, fail or try a neighbouring frame. m_firstPicture
 * is 0 until a first picture is tried, then 1 or -1, and openFile loops on it. A source has to be
 * opened before seek, which refuses to work while the status is GMFailed or GMNoClip.
 */
#include "qmymovie.h"

#include "clipdb/krvmedia.h"
#include "devices/devcommands.h"
#include "devices/devvalues.h"
#include "devices/z4data.h"
#include "ffwrappers.h"
#include "jpeg2000/myjp2k.h"
#include "settings/utils.h"

#include <QFile>
#include <QPainter>
#include <QThread>
#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Largest frame we take from a unit or an uncompressed clip (a 4K 16-bit
// 4:2:2 picture is 35 MB).
constexpr quint64 kMaxDeviceFrame = 64ull << 20;
// Also keeps the fixed header reads of deviceFrameLayout, which reach up to byte 47, inside the
// buffer.
constexpr quint64 kMinDeviceFrame = 512;
constexpr uint32_t kMaxPictureSide = 8192;

// Big-endian read. Each byte is widened before its shift, because a top byte of 0x80 or more would
// overflow a signed int.
uint32_t be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

} // namespace

// Finds the picture bytes inside a block read from a unit. The outputs are written only on
// success, so a caller must not use them after false. A fieldBytes of 0 means the payload has no
// fixed size and is taken whole.
bool deviceFrameLayout(const uint8_t *bytes, uint64_t total, bool jp2k, uint64_t fieldBytes, uint64_t *offset,
    uint64_t *size, uint32_t *secondPartCount)
{
    if (!bytes || total < kMinDeviceFrame)
        return false;
    uint64_t o = be32(bytes + 32);
    // Held in 64 bits, so adding the second length below cannot wrap past the range check.
    uint64_t n = be32(bytes + 38);
    uint32_t count = 0;
    if (jp2k) {
        count = uint32_t(bytes[20]) << 8 | bytes[21];
        if (count != 0)
            n += be32(bytes + 44);
    }
    // The offset is compared with total first; otherwise total - o could wrap to a huge value and
    // let a bad length through.
    if (n == 0 || o > total || n > total - o)
        return false;
    if (fieldBytes > 0) {
        if (n < fieldBytes)
            return false;
        // Keeps the last fieldBytes of the payload and skips what precedes them. With o = 512, n =
        // 1000 and fieldBytes = 900 the result is offset 612, size 900.
        o += n - fieldBytes;
        n = fieldBytes;
    }
    *offset = o;
    *size = n;
    *secondPartCount = count;
    return true;
}

// Our own default picture for a clip that shows nothing yet.
static void initPreviewResources()
{
    static bool done = false;
    if (!done) {
        // This macro declares a function of the resource file, so it has to be expanded outside a
        // namespace; that is why this helper is not in the unnamed one above.
        Q_INIT_RESOURCE(media);
        done = true;
    }
}

QMyMovie::QMyMovie(QWidget *parent)
    : QFrame(parent)
    , m_owner(parent)
{
    initPreviewResources();
    m_pixmap = QPixmap(QStringLiteral(":/images/PreviewNotAvailable.png"));
    // Tells Qt not to clear the background before painting; paintEvent therefore erases the whole
    // rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(true);
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &QMyMovie::nextVideoFrame);
    // May be null when memory is short. Both open functions test it before they report success.
    m_frame = av_frame_alloc();
}

QMyMovie::~QMyMovie() { closeStreams(); }

bool QMyMovie::isJp2kFamily() const { return ClipMxf::isJp2kFamily(m_family); }

bool QMyMovie::isLongGopMxf() const { return m_clip.isLongGop(); }

void QMyMovie::emitStatus(GMStatus status)
{
    // Stored before the signal goes out, so a directly connected slot that looks at the status
    // sees the new one.
    m_status = status;
    emit statusChanged(status);
}

void QMyMovie::stop()
{
    // A failed or missing clip keeps its status; stopping must not make it look usable to seek.
    if (m_status == GMFailed || m_status == GMNoClip)
        return;
    m_timer->stop();
    emitStatus(GMStopped);
}

// Returns 0 on failure, otherwise the status. Success means that a first picture has really been
// decoded, not merely that the files could be opened.
int QMyMovie::openFile(const QString &path, const QString &family, int bitDepth, int standard)
{
    m_family = family;
    m_path = path;
    m_bitDepth = bitDepth;
    m_standard = std::clamp(standard, 0, kVideoStandardCount - 1);
    stop();
    m_width = videoStandards[m_standard].width;
    m_height = videoStandards[m_standard].height;
    const QByteArray local = QFile::encodeName(path);

    if (ClipMxf::kindOf(family) != ClipMxf::None && !m_clip.open(path, family))
        return 0;

    if (isJp2kFamily()) {
        // The sizes come from the file and feed the buffer size below. At the limit of 8192 x 8192
        // that is 335,544,374 bytes, still under the INT32_MAX that loadBmp accepts.
        if (m_clip.jp2kDesc.StoredWidth == 0 || m_clip.jp2kDesc.StoredHeight == 0 || m_clip.jp2kDesc.StoredWidth > kMaxPictureSide
            || m_clip.jp2kDesc.StoredHeight > kMaxPictureSide)
            return 0;
        m_width = int(m_clip.jp2kDesc.StoredWidth);
        m_height = int(m_clip.jp2kDesc.StoredHeight);
        if (m_bmp.empty())
            m_bmp.resize(size_t(m_width) * size_t(m_height) * 5 + 54);
    } else {
        if (isLongGopMxf()) {
            // Our MXF readers hand over the essence; the decoder comes by family.
            if (!(m_decoder = m_clip.openDecoder()))
                return 0;
            m_decoderOpen = true;
            // The stored size replaces that of the video standard only if it is plausible;
            // otherwise the standard's size stays in force.
            if (m_clip.kind() == ClipMxf::Mpeg2 && m_clip.mpeg2Desc.StoredWidth > 0 && m_clip.mpeg2Desc.StoredWidth <= kMaxPictureSide
                && m_clip.mpeg2Desc.StoredHeight > 0 && m_clip.mpeg2Desc.StoredHeight <= kMaxPictureSide) {
                m_width = int(m_clip.mpeg2Desc.StoredWidth);
                m_height = int(m_clip.mpeg2Desc.StoredHeight);
            }
        } else {
            if (ffOpenInputFile(&m_input, path, nullptr, nullptr) < 0)
                return 0;
            // A JPEG 2000 first frame no picture can be is refused unread.
            QString refusal;
            if (ffFindStreamInfo(m_input, &refusal) < 0) {
                if (!refusal.isEmpty())
                    m_lastError = refusal;
                return 0;
            }
            // The first video stream wins; further ones are ignored.
            for (unsigned i = 0; i < m_input->nb_streams; ++i) {
                if (m_input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
                    m_videoStream = int(i);
                    break;
                }
            }
            if (m_videoStream < 0)
                return 0;
            const AVCodecParameters *par = m_input->streams[m_videoStream]->codecpar;
            const AVCodec *codec = avcodec_find_decoder(par->codec_id);
            if (!codec || !(m_decoder = avcodec_alloc_context3(codec))
                || avcodec_parameters_to_context(m_decoder, par) < 0 || avcodec_open2(m_decoder, codec, nullptr) < 0)
                return 0;
            m_decoderOpen = true;
            if (par->width > 0 && par->height > 0 && uint32_t(par->width) <= kMaxPictureSide
                && uint32_t(par->height) <= kMaxPictureSide) {
                m_width = par->width;
                m_height = par->height;
            }
            // These two families are positioned through an index file beside the clip, so a
            // missing index makes the open fail. For UNCOMP a name ending in .MOV gets .vid.idx
            // appended, as in a.mov.vid.idx; the rest get .idx, as in a.mpg.idx.
            if (family == QLatin1String("MPEG2") || family == QLatin1String("UNCOMP")) {
                const bool mov = family == QLatin1String("UNCOMP") && path.right(4).toUpper() == QLatin1String(".MOV");
                m_indexFd = ::open(QFile::encodeName(path + (mov ? ".vid.idx" : ".idx")).constData(), O_RDONLY | O_CLOEXEC);
                if (m_indexFd < 0)
                    return 0;
                if (family == QLatin1String("UNCOMP")) {
                    // A second handle on the clip: showUncompressed reads frames straight from the
                    // offsets in the index, without going through the demuxer.
                    m_rawFd = ::open(local.constData(), O_RDONLY | O_CLOEXEC);
                    if (m_rawFd < 0)
                        return 0;
                }
            }
        }
    }
    m_picture = QImage(m_width, m_height, QImage::Format_RGB32);
    m_picture.fill(Qt::black);
    if (!m_frame)
        return 0;

    // Has to come before the loop: stop() leaves an earlier GMFailed or GMNoClip in place, and
    // seek would then return -1 at once.
    m_status = GMStopped;
    while (m_firstPicture == 0)
        nextVideoFrame();
    if (m_firstPicture == -1)
        return 0;
    stop();
    return m_status;
}

// Returns 0 on failure, otherwise the status. No picture is fetched here; the first one comes with
// the first seek. A null link is allowed and means that showDeviceFrame reads without positioning
// the unit.
int QMyMovie::openRemote(DeviceLink *link, const QString &clipName, const QString &address, int bitDepth,
    int standard, int positionsPerFrame, int, quint16 port)
{
    m_link = link;
    m_path = clipName;
    m_bitDepth = bitDepth;
    // The upper limit is one lower than in openFile, so the last row of videoStandards cannot be
    // chosen for a unit.
    m_standard = std::clamp(standard, 0, kVideoStandardCount - 2);
    m_positionsPerFrame = std::max(1, positionsPerFrame);
    // A clip opened again (each time its source becomes current) must not
    // keep the data channel and decoder of the previous open.
    if (m_v210)
        avcodec_free_context(&m_v210);
    if (m_socket >= 0)
        sock_close(m_socket);
    m_socket = z4data_connect(address, port);
    if (m_socket < 0)
        return 0;
    m_status = GMStopped;
    m_width = videoStandards[m_standard].width;
    m_height = videoStandards[m_standard].height;
    m_picture = QImage(m_width, m_height, QImage::Format_RGB32);
    m_picture.fill(Qt::black);
    if (!m_frame)
        return 0;
    // JPEG 2000 units need no decoder context here, since myjp2k does that work. This one serves
    // 10-bit pictures, which are repacked to v210 first.
    if (!m_deviceJp2k) {
        const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_V210);
        if (!codec || !(m_v210 = avcodec_alloc_context3(codec)))
            return 0;
        m_v210->width = m_width;
        m_v210->height = m_height;
        if (avcodec_open2(m_v210, codec, nullptr) < 0)
            return 0;
    }
    return m_status;
}

// Also the slot of m_timer. Families that go through seek show m_firstFrame; the rest decode the
// next picture at the demuxer's current position.
void QMyMovie::nextVideoFrame()
{
    if (isJp2kFamily() || m_family == QLatin1String("UNCOMP")) {
        // A failed seek counts as a failed open only while no picture has been tried; a later
        // failure leaves the earlier result alone.
        if (seek(m_firstFrame, 0) < 0 && m_firstPicture == 0)
            m_firstPicture = -1;
        return;
    }
    if (isLongGopMxf()) {
        // Long-GOP track files: the first intra picture from the start.
        if (seek(m_firstFrame, 0) < 0 && m_firstPicture == 0)
            m_firstPicture = -1;
        return;
    }
    if (!m_input) {
        m_firstPicture = -1;
        return;
    }
    AVPacket *packet = av_packet_alloc();
    while (packet) {
        if (av_read_frame(m_input, packet) < 0) {
            m_firstPicture = -1;
            break;
        }
        if (packet->stream_index != m_videoStream) {
            av_packet_unref(packet);
            continue;
        }
        int rc = avcodec_send_packet(m_decoder, packet);
        av_packet_unref(packet);
        if (rc >= 0 || rc == AVERROR(EAGAIN))
            rc = avcodec_receive_frame(m_decoder, m_frame);
        // The decoder wants more data before it can give a picture, so the next packet is read.
        if (rc == AVERROR(EAGAIN))
            continue;
        if (rc < 0) {
            m_lastError = QStringLiteral("Error in avcodec_decode_video");
            // GMFailed is lasting: seek then returns -1 and stop() does not clear it.
            emitStatus(GMFailed);
            m_firstPicture = -1;
            break;
        }
        emitStatus(GMStopped);
        m_firstPicture = 1;
        convertFrame();
        update();
        break;
    }
    av_packet_free(&packet);
}

// Each undecodable frame moves the search one frame; the walk is a loop
// bounded by the clip's length (a turn at the last frame included).
int64_t QMyMovie::seek(int64_t lFrame, int iFlags, QString qsOutfile)
{
    bool backward = iFlags == 1;
    int64_t frame = lFrame;
    // Number of frames in the clip, both ends included. For frames 0 to 9 it is 10, which allows
    // 22 turns; the longest walk, up from 0 and back down from 9, needs 21 with the turn that
    // falls below the first frame.
    const int64_t span = std::max<int64_t>(0, m_lastFrame - m_firstFrame) + 1;
    for (int64_t tries = 0; tries <= 2 * span + 1; ++tries) {
        if (m_status == GMFailed || m_status == GMNoClip || frame < m_firstFrame)
            return -1;
        // Past the end the search turns round at the last frame instead of failing. The frame
        // returned can therefore differ from the one asked for.
        if (frame > m_lastFrame) {
            frame = m_lastFrame;
            backward = true;
        }
        m_showStill = false;
        switch (showFrame(frame, backward, qsOutfile)) {
        case Shown:
            m_firstPicture = 1;
            update();
            return frame;
        case Fail:
            return -1;
        case StepBack:
            frame -= 1;
            // The direction stays reversed for the rest of the search. Otherwise an unreadable
            // frame 5 and a frame 4 that steps on would send the search to and fro between them.
            backward = true;
            break;
        case StepOn:
            frame += backward ? -1 : 1;
            break;
        }
    }
    return -1;
}

QMyMovie::Step QMyMovie::showFrame(int64_t frame, bool backward, const QString &outFile)
{
    // Tested before the family, so an open data socket takes precedence over a family left from an
    // earlier openFile.
    if (m_socket >= 0)
        return showDeviceFrame(frame, outFile);
    if (m_family == QLatin1String("MPEG2"))
        return showMpeg2Es(frame);
    if (m_family == QLatin1String("UNCOMP"))
        return showUncompressed(frame);
    if (isJp2kFamily())
        return showJp2kMxf(frame);
    if (isLongGopMxf())
        return showLongGopMxf(frame, backward);
    return Fail;
}

bool QMyMovie::convertFrame()
{
    return ffFrameToImage(m_frame, m_picture);
}

// One packet through the stream decoder; drain asks for the picture held
// back by the decoder when no more data follow.
QMyMovie::Decoded QMyMovie::decodeCurrent(const uint8_t *data, int size, bool drain)
{
    AVPacket *packet = av_packet_alloc();
    if (!packet)
        return DecodeError;
    // The packet only borrows the caller's memory: it has no buffer reference, so freeing the
    // packet leaves the data alone.
    packet->data = const_cast<uint8_t *>(data);
    packet->size = size;
    int rc = avcodec_send_packet(m_decoder, packet);
    av_packet_free(&packet);
    if (rc < 0 && rc != AVERROR(EAGAIN))
        return DecodeError;
    rc = avcodec_receive_frame(m_decoder, m_frame);
    // A decoder may hold a picture back until it sees more input. The null packet tells it that
    // none will follow, which releases that picture.
    if (rc == AVERROR(EAGAIN) && drain) {
        avcodec_send_packet(m_decoder, nullptr);
        rc = avcodec_receive_frame(m_decoder, m_frame);
        // After a drain the decoder refuses new packets until it is flushed.
        avcodec_flush_buffers(m_decoder);
    }
    if (rc >= 0)
        return Picture;
    // No picture is kept apart from an error because showLongGopMxf searches on after the first
    // and gives up after the second.
    return rc == AVERROR(EAGAIN) || rc == AVERROR_EOF ? NoPicture : DecodeError;
}

QMyMovie::Step QMyMovie::showMpeg2Es(int64_t frame)
{
    MediaIndexEntry entry;
    entry.long_entry = 0;
    if (mediaidx_read_entry_fd(m_indexFd, frame, &entry) != 0)
        return StepBack;
    m_entry = entry;
    // Entries of these types are passed over, and seek tries the neighbour in its current
    // direction. Decoding starts with an empty decoder, so the chosen entry has to yield a picture
    // without earlier ones.
    if (entry.picture_type == 0 || entry.picture_type == 2 || entry.picture_type == 3)
        return StepOn;
    if (av_seek_frame(m_input, m_videoStream, int64_t(entry.offset), AVSEEK_FLAG_BYTE) < 0)
        return Fail;
    // Drops pictures and references from the old position, which would otherwise mix with data
    // from the new one.
    avcodec_flush_buffers(m_decoder);
    AVPacket *packet = av_packet_alloc();
    bool got = false;
    while (packet && !got) {
        if (av_read_frame(m_input, packet) < 0) {
            // End of the file: a picture still held in the decoder is drained, so the last entries
            // of a clip can be shown too.
            avcodec_send_packet(m_decoder, nullptr);
            got = avcodec_receive_frame(m_decoder, m_frame) >= 0;
            avcodec_flush_buffers(m_decoder);
            break;
        }
        if (packet->stream_index == m_videoStream) {
            const int rc = avcodec_send_packet(m_decoder, packet);
            if (rc >= 0 || rc == AVERROR(EAGAIN))
                got = avcodec_receive_frame(m_decoder, m_frame) >= 0;
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    if (!got || !convertFrame())
        return Fail;
    return Shown;
}

QMyMovie::Step QMyMovie::showUncompressed(int64_t frame)
{
    MediaIndexEntry entry;
    entry.long_entry = 1;
    if (mediaidx_read_entry_fd(m_indexFd, frame, &entry) != 0)
        return StepBack;
    m_entry = entry;
    // The entry's size comes from a file: bounded by the essence file and
    // by the largest frame we read.
    const off_t fileSize = lseek(m_rawFd, 0, SEEK_END);
    // The offset is checked before it is subtracted from the file size, so the difference cannot
    // wrap. The 64 MiB limit also keeps the size within the int passed to decodeCurrent.
    if (fileSize < 0 || entry.size == 0 || entry.size > kMaxDeviceFrame || entry.offset > uint64_t(fileSize)
        || entry.size > uint64_t(fileSize) - entry.offset)
        return Fail;
    const size_t planar = size_t(m_width) * size_t(m_height) * 2 * 2;
    // FFmpeg decoders may read a little past the end of their input, hence the padding, which the
    // vector fills with zeros.
    std::vector<uint8_t> buffer(std::max<size_t>(entry.size, planar) + AV_INPUT_BUFFER_PADDING_SIZE);
    if (pread(m_rawFd, buffer.data(), entry.size, off_t(entry.offset)) != ssize_t(entry.size))
        return Fail;
    avcodec_flush_buffers(m_decoder);
    if (decodeCurrent(buffer.data(), int(entry.size), true) != Picture || !convertFrame())
        return Fail;
    return Shown;
}

// Replaces m_picture only on success. The new picture may have another size than m_width x
// m_height, so later code has to ask the picture itself.
bool QMyMovie::loadBmp(const uint8_t *bmp, uint64_t size, bool interlacedField)
{
    QImage img;
    if (size > uint64_t(INT32_MAX) || !img.loadFromData(bmp, int(size), "BMP"))
        return false;
    img = img.convertToFormat(QImage::Format_RGB32);
    if (interlacedField) {
        const VideoStandard &s = videoStandards[m_standard];
        // A field holds half the lines, so it is stretched to full frame size. A 1920 x 540 field
        // becomes 1920 x 1080 by repeating lines, without smoothing.
        img = img.scaled(s.width, s.height, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    }
    m_picture = img;
    return true;
}

QMyMovie::Step QMyMovie::showJp2kMxf(int64_t frame)
{
    const bool interlaced = videoStandards[m_standard].interlaced != 0;
    // The track stores one entry per field and per eye. Frame 10 of an interlaced stereo clip is
    // entry 40; just that one entry is decoded, so a single field of one eye is shown.
    int64_t mxfFrame = frame * (interlaced ? 2 : 1) * (m_stereo ? 2 : 1);
    if (mxfFrame < 0 || mxfFrame > INT32_MAX)
        return StepBack;
    m_lastMxfFrame = mxfFrame;
    ASDCP::JP2K::FrameBuffer buffer{uint32_t(kJp2kBufferSize)};
    if (!m_clip.jp2kReader.ReadFrame(uint32_t(mxfFrame), buffer).Success())
        return StepBack;
    myjp2k driver(2, nullptr, nullptr);
    const uint8_t *data = buffer.RoData();
    uint64_t size = buffer.Size();
    std::vector<uint8_t> jp2;
    // Apart from this family, the raw codestream is first wrapped as JP2, with picture size and
    // bit depth supplied from the clip's settings. The 85 extra bytes are the room for that
    // wrapping.
    if (m_family != QLatin1String("JP2K FOR DCINEMA")) {
        jp2.resize(size + 85);
        uint64_t jp2Size = 0;
        if (driver.j2cToJp2(data, size, m_height, m_width, m_bitDepth, jp2.data(), &jp2Size, jp2.size()) < 0) {
            m_firstPicture = -1;
            return Fail;
        }
        data = jp2.data();
        size = jp2Size;
    }
    uint64_t bmpSize = 0;
    // A picture that was read but cannot be decoded ends the search, unlike a failed read, which
    // steps back.
    if (driver.decodeToBmp(data, size, m_bmp.data(), &bmpSize, true, m_bmp.size()) < 0
        || !loadBmp(m_bmp.data(), bmpSize, interlaced)) {
        m_firstPicture = -1;
        return Fail;
    }
    return Shown;
}

QMyMovie::Step QMyMovie::showLongGopMxf(int64_t frame, bool backward)
{
    // Stereo doubles the entry number, except for MPEG-2 clips of families other than the one
    // named here, whose frames are counted singly.
    const bool doubled = m_stereo && (m_clip.kind() != ClipMxf::Mpeg2 || m_family == QLatin1String("MPEG2 FOR VESTALINE"));
    const int64_t mxfFrame = frame * (doubled ? 2 : 1);
    if (mxfFrame < 0 || mxfFrame >= int64_t(m_clip.frameCount()))
        return StepBack;
    m_lastMxfFrame = mxfFrame;
    bool intra = false;
    const uint8_t *data = nullptr;
    uint32_t size = 0;
    if (!m_clip.readLongGop(uint32_t(mxfFrame), &intra, &data, &size))
        return StepBack;
    if (!intra)
        return StepOn;
    // Each intra frame is decoded by itself, so nothing from an earlier position may remain in the
    // decoder.
    avcodec_flush_buffers(m_decoder);
    // An intra frame that does not decode ends the search; one that gives
    // no picture is passed over like any other frame.
    switch (decodeCurrent(data, int(size), true)) {
    case DecodeError:
        return Fail;
    case NoPicture:
        // At entry 0 with the search going down there is no earlier frame to try.
        return backward && mxfFrame == 0 ? Fail : StepOn;
    case Picture:
        break;
    }
    return convertFrame() ? Shown : Fail;
}

QMyMovie::Step QMyMovie::showDeviceFrame(int64_t frame, const QString &outFile)
{
    if (m_link) {
        // A unit may count several positions per frame: frame 100 at 2 positions per frame is
        // position 200.
        const quint32 target = quint32(frame * m_positionsPerFrame);
        for (int i = 0; i < 3; ++i) {
            devctl_goto_frame(m_link, target);
            // The cue must be reported complete and the position must match, since either alone
            // can hold for an earlier command. After three attempts the read goes ahead all the
            // same.
            if (devctl_wait_cue_complete(m_link, 1000, 10) && devctl_get_position_a2(m_link) == qint32(target))
                break;
            QThread::msleep(30);
        }
    }
    quint64 total = 0;
    QString error;
    // The size is announced by the unit, so it is bounded before memory is allocated for it.
    if (z4data_query_pggc(m_socket, &total, &error) != 1 || total > kMaxDeviceFrame)
        return Fail;
    if (total < kMinDeviceFrame)
        return Fail;
    std::vector<uint8_t> bytes(total);
    if (z4data_read_data(m_socket, bytes.data(), total, &error) != 1)
        return Fail;

    const VideoStandard &s = videoStandards[m_standard];
    const bool interlaced = s.interlaced != 0;
    const int lines = interlaced ? s.height / 2 : s.height;
    // Bytes in one line of 4:2:2: 2.5 per pixel at 10 bits, 2 at 8 bits. A 1920 line takes 4800 or
    // 3840 bytes, so a 10-bit field of 540 lines is 2,592,000 bytes.
    const uint64_t lineBytes = m_bitDepth == 10 ? uint64_t(s.width) * 10 / 4 : uint64_t(s.width) * 2;
    uint64_t offset = 0, size = 0;
    uint32_t count = 0;
    // JPEG 2000 data vary in length, hence fieldBytes 0. For uncompressed data the exact field
    // size is demanded, which the line copy further down relies on.
    if (!deviceFrameLayout(bytes.data(), total, m_deviceJp2k, m_deviceJp2k ? 0 : lineBytes * uint64_t(lines), &offset,
            &size, &count))
        return Fail;
    if (m_deviceJp2k) {
        const int height = interlaced ? s.height / 2 : s.height;
        std::vector<uint8_t> jp2(kJp2kBufferSize);
        uint64_t jp2Size = 0;
        QString message;
        myjp2k driver(2, nullptr, nullptr);
        if (myjp2k::joinComponents(&driver, message, m_frameFormat != 0, bytes.data() + offset, size, true,
                jp2.data(), jp2Size, jp2.size(), count != 0, false, nullptr, 0, nullptr, 0, height < 360,
                m_bitDepth, height, s.width)
            <= 0)
            return Fail;
        // The file gets the joined JPEG 2000 picture before it is decoded, so it can exist even
        // when this call fails. Uncompressed units do not write outFile.
        if (!outFile.isEmpty()) {
            QFile f(outFile);
            if (!f.open(QIODevice::WriteOnly) || f.write(reinterpret_cast<const char *>(jp2.data()), qint64(jp2Size)) != qint64(jp2Size))
                return Fail;
        }
        // A local buffer, because m_bmp is sized by openFile and may be empty for a remote clip.
        std::vector<uint8_t> bmp(size_t(s.width) * size_t(s.height) * 5 + 54);
        uint64_t bmpSize = 0;
        if (driver.decodeToBmp(jp2.data(), jp2Size, bmp.data(), &bmpSize, true, bmp.size()) < 0
            || !loadBmp(bmp.data(), bmpSize, interlaced))
            return Fail;
        return Shown;
    }

    // Uncompressed: one field (interlaced) or frame of 8-bit UYVY or packed
    // 10-bit 4:2:2, each field line shown twice.
    const uint8_t *field = bytes.data() + offset;
    const int repeat = interlaced ? 2 : 1;
    std::vector<uint8_t> full(size_t(lineBytes) * size_t(s.height));
    for (int y = 0; y < s.height; ++y)
        memcpy(full.data() + size_t(y) * lineBytes, field + size_t(y / repeat) * lineBytes, size_t(lineBytes));
    // An earlier loadBmp may have left a picture of another size; the conversion below writes
    // s.height rows of s.width pixels into this memory.
    if (m_picture.width() != s.width || m_picture.height() != s.height)
        m_picture = QImage(s.width, s.height, QImage::Format_RGB32);
    FFPicture dst;
    // bits() gives the picture its own copy if it is shared, so other holders of the image are not
    // overwritten.
    dst.data[0] = m_picture.bits();
    dst.linesize[0] = int(m_picture.bytesPerLine());
    if (m_bitDepth != 10) {
        FFPicture src;
        src.data[0] = full.data();
        src.linesize[0] = int(lineBytes);
        return ffConvertPicture(&dst, AV_PIX_FMT_BGRA, &src, AV_PIX_FMT_UYVY422, s.width, s.height) >= 0 ? Shown : Fail;
    }
    // v210 lines are padded to 128 bytes for every 48 pixels started. A width of 1920 gives 40
    // groups and 5120 bytes, against 4800 in the packed input.
    const int v210Line = (s.width + 47) / 48 * 128;
    std::vector<uint8_t> v210(size_t(v210Line) * size_t(s.height) + AV_INPUT_BUFFER_PADDING_SIZE);
    if (packed10ToV210(full.data(), int(lineBytes), s.width, s.height, v210Line, v210.data()) != v210Line * s.height)
        return Fail;
    // The context is missing if the last openRemote took the unit for JPEG 2000.
    if (!m_v210)
        return Fail;
    AVPacket *packet = av_packet_alloc();
    if (!packet)
        return Fail;
    packet->data = v210.data();
    packet->size = v210Line * s.height;
    int rc = avcodec_send_packet(m_v210, packet);
    av_packet_free(&packet);
    if (rc < 0 || avcodec_receive_frame(m_v210, m_frame) < 0)
        return Fail;
    return convertFrame() ? Shown : Fail;
}

void QMyMovie::paintEvent(QPaintEvent *)
{
    // When fitting, the parent's size is the limit; the widget's own size was set by the previous
    // paint and would keep it from growing again.
    const QSize area = m_fitToParent && parentWidget() ? parentWidget()->size() : size();
    if (m_showStill) {
        m_pixmap = QPixmap::fromImage(m_still.scaled(area, Qt::KeepAspectRatio, Qt::FastTransformation));
    } else if (!m_picture.isNull()) {
        // Falls back to square pixels when there is no media record or its ratio is unusable.
        int num = 1, den = 1;
        if (m_media && m_media->pixel_aspect_ratio_num != 0 && m_media->pixel_aspect_ratio_den > 0) {
            num = m_media->pixel_aspect_ratio_num;
            den = m_media->pixel_aspect_ratio_den;
        }
        // Pixel aspect is applied to the width alone, before the scaling that keeps proportions. A
        // width of 720 at 12/11 becomes 785. The product is formed in 64 bits, and the clamp keeps
        // the width at 1 or more and bounds the memory used.
        const int width = std::clamp<int64_t>(int64_t(m_picture.width()) * num / den, 1, 16384);
        const QImage stretched = m_picture.scaled(width, m_picture.height(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
        m_pixmap = QPixmap::fromImage(stretched.scaled(area, Qt::KeepAspectRatio, Qt::FastTransformation));
    }
    QPainter painter(this);
    painter.eraseRect(rect());
    if (m_fitToParent && parentWidget()) {
        // Resizing causes another paint event. The test ends that chain once the widget already
        // has the size of the pixmap.
        if (size() != m_pixmap.size())
            resize(m_pixmap.size());
        move((area.width() - m_pixmap.width()) / 2, (area.height() - m_pixmap.height()) / 2);
        painter.drawPixmap(0, 0, m_pixmap);
    } else {
        painter.drawPixmap((width() - m_pixmap.width()) / 2, (height() - m_pixmap.height()) / 2, m_pixmap);
    }
}

void QMyMovie::closeStreams()
{
    // This also sets m_frame to null, so both open functions return 0 afterwards unless a new
    // frame is allocated.
    av_frame_free(&m_frame);
    m_bmp.clear();
    if (m_v210)
        avcodec_free_context(&m_v210);
    closeClipFiles(&m_decoder, &m_input, &m_indexFd, &m_rawFd);
    m_decoderOpen = false;
    if (m_socket >= 0)
        sock_close(m_socket);
    // Marks the socket as closed, which prevents a second close and stops showFrame from choosing
    // the unit.
    m_socket = -1;
}
