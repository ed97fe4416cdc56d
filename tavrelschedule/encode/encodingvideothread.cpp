/*
 * Turns the queued source pictures of a media reader into coded pictures in its output queue, with
 * several workers side by side. run() reserves an output slot, takes a source packet and passes
 * both to encodePacket(), which prepares the picture, codes it through the worker's own CEncoder
 * and queues the result. A mode 1 worker stops after the preparation and hands the packet back,
 * while modes 0 and 3 go on to write. init() and setGeometry() belong before the start of the
 * thread. m_pPacket and m_destSlot record what the worker still has to give back.
 */
#include "encodingvideothread.h"

#include "encoder.h"
#include "mediafile/mediafile.h"
#include "mediafile/stream.h"
#include "settings/profile.h"
#include "fieldscale/fieldscale.h"
#include "media/ffwrappers.h"
#include "picture/imagelib.h"
#include "settings/utils.h"

#include <Magick++.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace {
// Upper bounds in milliseconds for one wait. The loop in run() tests m_bStop again after each
// wait, so a stop request without a wake-up is still noticed.
constexpr int kSlotWaitMs = 50;
constexpr int kPacketWaitMs = 500;
} // namespace

// The index is copied during construction and the pointer is not kept, so it may point to a local
// variable, as it does in the factory. Null leaves the member's initial value.
CEncodingVideoThread::CEncodingVideoThread(const int *index) : QThread(nullptr)
{
    if (index)
        m_index = *index;
}

CEncodingVideoThread::~CEncodingVideoThread()
{
    // The owner stops its workers first; a thread still running here would
    // outlive the object it runs on.
    m_bStop = true;
    wait();
    // The scalers are freed only after the wait, because run() scales with them. A null context is
    // accepted here.
    sws_freeContext(m_pScaler);
    sws_freeContext(m_pFieldScaler);
}

// One mutex for the workers of all readers in the process. It covers taking, freeing, recycling
// and returning source packets, and is held for that one queue call, not during coding. It is not
// recursive: calling releasePacket() or recyclePacket() with it held would deadlock.
QMutex &CEncodingVideoThread::workersMutex()
{
    static QMutex mutex;
    return mutex;
}

// Binds the worker to a reader and builds a new coder from the reader's settings. The coder
// borrows the reader's media description and colour tables, so the reader must outlive it. With a
// null reader the worker is left without coder and stream.
void CEncodingVideoThread::init(CMediaFile *reader, int index, int mode, int coderThreads,
    bool alpha, FILE *statsFile)
{
    m_pMediaFile = reader;
    m_index = index;
    m_mode = mode;
    m_encoderThreads = coderThreads;
    m_bAlpha = alpha;
    m_statsFile = statsFile;
    m_bStop = false;
    m_bWroteFirst = false;
    m_pEncoder.reset();
    m_pVideoStream = reader ? reader->GetVideoStream() : nullptr;
    if (!reader)
        return;
    m_paramFile = reader->m_paramFile;
    const QString codec = reader->m_pProfile ? reader->m_pProfile->m_videoCodec : QString();
    m_pEncoder = std::make_unique<CEncoder>(codec, reader->m_bitsPerPixel,
        reader->m_bytesPerFrame, &reader->m_media, m_encoderThreads, m_statsFile, m_paramFile,
        reader->m_linearTable.get(), reader->m_xyzGammaTable.get());
}

// Crop and padding are symmetric: one value serves both opposite sides. A crop of (8, 0) therefore
// takes 16 columns off the scaled picture and no lines.
void CEncodingVideoThread::setGeometry(QSize input, QSize scaled, QPoint crop, QPoint pad)
{
    m_inWidth = input.width();
    m_inHeight = input.height();
    m_scaledWidth = scaled.width();
    m_scaledHeight = scaled.height();
    m_cropLeft = m_cropRight = crop.x();
    m_cropTop = m_cropBottom = crop.y();
    m_padLeft = m_padRight = pad.x();
    m_padTop = m_padBottom = pad.y();
}

bool CEncodingVideoThread::orderedCodec() const
{
    const QString codec =
        m_pMediaFile && m_pMediaFile->m_pProfile ? m_pMediaFile->m_pProfile->m_videoCodec : QString();
    // A long-GOP coder takes its pictures in order; so does the H.264 one,
    // which codes a resized movie's pictures again.
    return codec.contains(QLatin1String("MPEG2")) || codec == QLatin1String("UNCOMP") ||
        codec == QLatin1String("H264 FOR DCINEMA") || codec == QLatin1String("H264 FOR VESTALINE");
}

// The reader must be set, as it is not tested here. A row outside the table of video standards
// counts as progressive.
bool CEncodingVideoThread::destinationInterlaced() const
{
    const int row = m_pMediaFile->m_media.video_standard;
    return row >= 0 && row < kVideoStandardCount && videoStandards[row].interlaced;
}

bool CEncodingVideoThread::fieldsApart() const
{
    // The two fields of an interlaced picture are two moments: a picture
    // that stays interlaced is resampled field by field.
    return m_pMediaFile && m_pMediaFile->m_source.interlaced == 1 && destinationInterlaced();
}

// Picks the next source packet this worker may handle. Status -1 ends the worker's loop, and 0
// means that nothing is available yet. Without a reader or stream the answer is null with status
// 0.
CPacket *CEncodingVideoThread::takeSourcePacket(int *status)
{
    int dummy = 0;
    if (!status)
        status = &dummy;
    *status = 0;
    if (!m_pMediaFile || !m_pVideoStream)
        return nullptr;
    const bool match = orderedCodec();
    // Still pictures read through the picture library come in any order.
    const bool plainFile = m_pMediaFile->m_sourceType == 0 && !m_pMediaFile->m_bExtendedPictures;
    bool inOrder = false, undecodedOnly = false, decodedOnly = false;
    if (plainFile || match) {
        // Mode 1 takes undecoded pictures, in order for a plain file. Mode 3 with MPEG2 takes them
        // in order without the decoded-only limit, while with JPEG 2000 it takes decoded pictures
        // in any order. The other modes handle plain files and ordered codecs strictly in order.
        switch (m_mode) {
        case 1:
            inOrder = plainFile;
            undecodedOnly = true;
            break;
        case 3:
            inOrder = match;
            decodedOnly = !match;
            break;
        default:
            inOrder = true;
            break;
        }
    }
    // The queue's own mode 3 takes undecoded pictures only, so a coding
    // worker would never see what the decoding workers handed back; its
    // general test (undecoded, or decoded and not held) fits mode 3 here.
    const int queueMode = m_mode == 3 ? 0 : m_mode;
    QMutexLocker lock(&workersMutex());
    return m_pVideoStream->TakeNextPacket(queueMode, inOrder, undecodedOnly, decodedOnly, status);
}

bool CEncodingVideoThread::sourceEnded() const
{
    // Nothing is queued after the end marker, so once it is there the count
    // only falls: marker first, then the count, gives no false end.
    return m_pVideoStream && m_pVideoStream->HasEndMarker() && m_pVideoStream->QueuedCount() == 1;
}

// Hands the packet back with its contents, so that another worker can go on with it.
// recyclePacket() is for packets whose work is over.
void CEncodingVideoThread::releasePacket(CPacket *packet)
{
    if (!packet || !m_pVideoStream)
        return;
    QMutexLocker lock(&workersMutex());
    m_pVideoStream->MarkPacketFree(packet);
}

void CEncodingVideoThread::recyclePacket(CPacket *packet)
{
    if (!packet || !m_pVideoStream)
        return;
    {
        // The lock ends with this block, before the wake-up below, so that a woken worker does not
        // run straight into the held mutex.
        QMutexLocker lock(&workersMutex());
        m_pVideoStream->RecyclePacket(packet);
    }
    // With strict frame order the next picture becomes free only now; the
    // workers waiting for it need not sit out their time-out.
    if (m_pMediaFile)
        m_pMediaFile->WakeUp();
}

// Gives back a reserved slot that was not filled and wakes the workers waiting for one. Without a
// reservation it does nothing, so it may be called twice.
void CEncodingVideoThread::releaseDestSlot()
{
    if (m_destSlot != -1 && m_pMediaFile) {
        m_pMediaFile->m_videoQueue.MarkSlotFree(m_destSlot);
        m_pMediaFile->m_slotFreed.wakeAll();
    }
    m_destSlot = -1;
}

// Common failure exit of encodePacket(). An empty text keeps the message a deeper step has already
// set. The packet is recycled here, but the output slot stays reserved until finish() in run()
// releases it.
bool CEncodingVideoThread::fail(const QString &text)
{
    if (!text.isEmpty())
        m_strError = text;
    recyclePacket(m_pPacket);
    m_pPacket = nullptr;
    return false;
}

// Returns 1 on success and -1 on failure. In mode 1 the packet is handed back uncoded with
// m_readerFlag still set, and m_pPacket becomes null, which tells encodePacket() not to touch the
// packet again.
int CEncodingVideoThread::encodeStep(CPacket *packet)
{
    if (m_mode == 1) {
        m_pPacket = nullptr;
        releasePacket(packet);
        m_pMediaFile->WakeUp();
        return 1;
    }
    if (!encodeCurrent(packet))
        return -1;
    // Cleared only after successful coding; encodePacket() refuses to queue a packet that still
    // has this flag.
    packet->m_readerFlag = 0;
    return 1;
}

bool CEncodingVideoThread::encodeCurrent(CPacket *packet)
{
    // Numbers of pictures a late decoder swallowed are skipped, so the
    // first picture shows 1; the packet carries the offset only for this
    // call.
    const int64_t offset = m_pMediaFile->m_burnOffset.load();
    // The offset is limited in 64 bits before it is narrowed: a negative one becomes 0 and one
    // above INT32_MAX becomes INT32_MAX, so the conversion cannot wrap.
    packet->m_reserved = int32_t(offset > 0 ? std::min<int64_t>(offset, INT32_MAX) : 0);
    const QString codec = m_pMediaFile->m_pProfile ? m_pMediaFile->m_pProfile->m_videoCodec : QString();
    const bool jpeg2000 = codec == QLatin1String("JP2K FOR DCINEMA") ||
        codec == QLatin1String("JPEG 2000") || codec == QLatin1String("JPEG 2000 FOR QRT");
    const bool ok = jpeg2000 ? encodeJp2k(packet) : encodeOther(packet);
    packet->m_reserved = 0;
    // A general message, used only when the failing step has left no text of its own.
    if (!ok && m_strError.isEmpty())
        m_strError = QStringLiteral("Error: Failed to find encoding function().");
    return ok;
}

// Codes one picture by JPEG 2000. No FFmpeg context is involved, and the picture size comes from
// the reader's media description instead.
bool CEncodingVideoThread::encodeJp2k(CPacket *packet)
{
    const CProfile *profile = m_pMediaFile->m_pProfile;
    const bool toXyz = profile && profile->m_convertToXyzPrim;
    const bool burn = profile && profile->m_burnFrameNumber;
    // The X'Y'Z' conversion works on a 16-bit library picture, so a packet that carries only a
    // frame gets one first.
    if (toXyz && !packet->m_pPicture && !toPicture16(packet))
        return false;
    const int rc = m_pEncoder->encode(packet, nullptr, packet->m_frameNumber == 0,
        m_pMediaFile->m_media.video_width, m_pMediaFile->m_media.video_height, burn, toXyz);
    if (rc < 0) {
        m_strError = m_pEncoder->errorText;
        return false;
    }
    if (rc == 0)
        packet->m_hasOutput = 0;
    return true;
}

// Codes one picture by FFmpeg. The context is passed as the address of the owner's pointer,
// because the coder may replace a failed encoder by a new one and the owner must then see the new
// pointer.
bool CEncodingVideoThread::encodeOther(CPacket *packet)
{
    const CProfile *profile = m_pMediaFile->m_pProfile;
    const bool uncompressed = profile && profile->m_videoCodec == QLatin1String("UNCOMP");
    AVCodecContext **context =
        uncompressed ? &m_pMediaFile->m_pTargetContext : &m_pVideoStream->m_pEncoder;
    // Uncompressed pictures already in the output's form need no coding;
    // the v210 working format still has to be packed. Without an output
    // encoder the form follows the bit depth, as the preparation's does.
    const int outputFormat = *context ? int((*context)->pix_fmt)
        : m_pMediaFile->m_targetBitRate == 10 ? int(AV_PIX_FMT_YUV422P10)
                                              : int(AV_PIX_FMT_UYVY422);
    // For example, with no encoder open and a bit depth of 8 the output form is UYVY422, and a
    // packet already in that format is queued as it is. At a depth of 10 the form is YUV422P10,
    // which always goes on to the coder.
    if (uncompressed && packet->m_pixelFormat == outputFormat &&
        packet->m_pixelFormat != AV_PIX_FMT_YUV422P10)
        return true;
    // Priming applies until this worker has queued its first picture, and only while the reader
    // has counted no leading filler pictures.
    const bool priming = !m_bWroteFirst && m_pMediaFile->m_leadFramesEncoded.load() == 0;
    const int rc = m_pEncoder->encode(packet, context, priming, 0, 0,
        profile && profile->m_burnFrameNumber, false);
    if (rc < 0) {
        m_strError = m_pEncoder->errorText;
        return false;
    }
    // The coder took the picture but gave no data, so the packet's buffer holds no coded picture.
    // For a drain packet this also ends the draining, as encodePacket() then recycles it.
    if (rc == 0)
        packet->m_hasOutput = 0;
    return true;
}

// Takes one packet through preparation, coding and queueing. True means that the packet has been
// dealt with, not that a picture was written: it may have been handed back for another worker.
// Each way out disposes of the packet; ways that end without writing also release the slot, except
// failures, which leave it to run().
bool CEncodingVideoThread::encodePacket(CPacket *packet, int destSlot)
{
    m_strError.clear();
    m_destSlot = destSlot;
    if (!packet) {
        m_strError = QStringLiteral("Error: Packet source is NULL.");
        return false;
    }
    m_pPacket = packet;
    if (!m_pMediaFile)
        return fail(QStringLiteral("Error: CEncodingVideoThread::m_pMediaFile NULL."));
    if (!m_pEncoder)
        return fail(
            QStringLiteral("Error: CEncodingVideoThread::Failed to allocate memory for encoder."));
    if (!m_pVideoStream)
        return fail(QStringLiteral("Error: CEncodingVideoThread::m_pVideoStream NULL."));
    // Only modes 0 and 3 put pictures into the output queue, so only they need a slot.
    const bool writes = m_mode == 0 || m_mode == 3;
    if (writes && destSlot == -1)
        return fail(QStringLiteral("Error: Destination packet pos is not defined."));

    if (destinationInterlaced())
        packet->m_dbTypeFlag = 1;

    if (packet->m_pending) {
        // A drain packet has nothing to prepare. It is only marked as no longer pending and handed
        // back, so that it is taken again later for the coding step.
        if (packet->m_kind == CPacket::kDrainKind) {
            packet->m_pending = 0;
            m_pPacket = nullptr;
            releasePacket(packet);
            releaseDestSlot();
            return true;
        }
        // The error text was set during the preparation, hence the empty one here. Success with a
        // null m_pPacket means that the packet has already been given away and must not be used
        // further.
        if (preparePacket(packet) <= 0)
            return fail(QString());
        if (!m_pPacket) {
            releaseDestSlot();
            return true;
        }
    }
    if (!prepareDeferred(packet))
        return fail(QString());

    if (packet->m_encoded) {
        // Held for the reader: never written by a worker.
        releaseDestSlot();
        // m_pPacket is cleared before the release, since from then on another worker may own the
        // packet.
        m_pPacket = nullptr;
        releasePacket(packet);
        return true;
    }

    // A set m_readerFlag means that the picture still has to be coded.
    if (packet->m_readerFlag) {
        const CProfile *profile = m_pMediaFile->m_pProfile;
        // With two inputs, an MPEG-2 picture is first brought to the chroma format of the profile:
        // 4:2:0 for chromaFormat() 1, otherwise 4:2:2.
        if (profile && profile->m_videoCodec == QLatin1String("MPEG2") &&
            m_pMediaFile->m_inputCount == 2 && packet->m_kind != CPacket::kDrainKind) {
            if (!prepareFrame(packet, profile->chromaFormat() == 1 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV422P))
                return fail(QString());
        }
        if (encodeStep(packet) < 0)
            return fail(QString());
        if (!m_pPacket) {
            releaseDestSlot();
            return true;
        }
    }

    // Reached in mode 1 when there was nothing to code. The packet goes back to the queue, and the
    // wake-up lets a coding worker find it at once.
    if (m_mode == 1) {
        m_pPacket = nullptr;
        releasePacket(packet);
        m_pMediaFile->WakeUp();
        return true;
    }

    // Only a packet that is fully prepared and coded may reach the output. One that is not is
    // recycled and its slot becomes free for another picture.
    if (packet->m_pending || packet->m_readerFlag) {
        recyclePacket(packet);
        m_pPacket = nullptr;
        releaseDestSlot();
        return true;
    }

    // The library picture is not needed after coding; only the packet's data goes to the output.
    packet->m_pPicture.reset();
    // For example, a drain packet that has just yielded a picture keeps m_hasOutput and goes round
    // again, until the encoder gives nothing and encodeOther() clears the flag.
    const bool drainMore = packet->m_kind == CPacket::kDrainKind && packet->m_hasOutput;
    // A drain packet that may still yield goes back to the source queue, so
    // its buffer is copied rather than handed over.
    if (!m_pMediaFile->QueueVideoPacket(packet, m_destSlot, !drainMore))
        return fail(QStringLiteral("Error: Failed to add destination packet"));
    // The slot now holds a picture. Forgetting it here keeps a later releaseDestSlot() from
    // marking a filled slot as free.
    m_destSlot = -1;
    // Leading and trailing filler pictures are counted by the reader.
    if (packet->m_kind == 1)
        ++m_pMediaFile->m_leadFramesEncoded;
    else if (packet->m_kind == 2)
        ++m_pMediaFile->m_trailFramesEncoded;
    // From here on encodeOther() no longer asks for priming.
    m_bWroteFirst = true;
    m_pPacket = nullptr;
    if (drainMore) {
        {
            QMutexLocker lock(&workersMutex());
            // The return follows the queueing, because another worker may take the drain packet as
            // soon as it is back and would then change the buffer while it is being copied.
            m_pVideoStream->ReturnDrainPacket(packet);
        }
        m_pMediaFile->WakeUp();
    } else {
        recyclePacket(packet);
    }
    return true;
}

// The worker's loop. It ends on a stop request, at the end of the source or at the first picture
// that fails, whose reason stays in m_strError.
void CEncodingVideoThread::run()
{
    m_strError.clear();
    // Scalers of an earlier run may have been built for other sizes, so the first scaled picture
    // makes new ones.
    m_bScalerReady = false;
    // Gives back whatever the worker still holds. Both calls accept an empty state, so this is
    // right after each way out of the loop.
    auto finish = [this] {
        releaseDestSlot();
        recyclePacket(m_pPacket);
        m_pPacket = nullptr;
    };
    if (!m_pMediaFile) {
        m_strError = QStringLiteral("Error: CEncodingVideoThread::m_pMediaFile NULL.");
        return finish();
    }
    if (!m_pEncoder) {
        m_strError =
            QStringLiteral("Error: CEncodingVideoThread::Failed to allocate memory for encoder.");
        return;
    }
    if (!m_pVideoStream) {
        m_strError = QStringLiteral("Error: CEncodingVideoThread::m_pVideoStream NULL.");
        return finish();
    }
    CStream &output = m_pMediaFile->m_videoQueue;
    const bool writes = m_mode == 0 || m_mode == 3;
    while (!m_bStop) {
        // A slot reserved in an earlier round is kept while the worker waits for a packet, so it
        // is not reserved twice.
        if (writes && m_destSlot == -1) {
            // Reserve only while enough slots stay free for the other
            // workers, so reservations cannot fill the queue ahead of the
            // consumer.
            const int n = output.FreeSlots();
            // With four workers a slot is taken only while at least three are free; a single
            // worker needs just one.
            if (n >= 1 && n >= m_workerCount - 1)
                m_destSlot = output.FindFreeSlot();
            if (m_destSlot == -1) {
                // Ending needs no slot: the end is seen even while nobody
                // takes frames out of a full output queue.
                if (sourceEnded())
                    break;
                waitForCondition(m_pMediaFile->m_slotFreed, kSlotWaitMs);
                continue;
            }
        }
        int status = 0;
        m_pPacket = takeSourcePacket(&status);
        if (status == -1)
            break;
        if (status == 0 || !m_pPacket) {
            // Cleared so that finish() has nothing to recycle if the worker is stopped during the
            // wait.
            m_pPacket = nullptr;
            waitForCondition(m_pMediaFile->m_packetReady, kPacketWaitMs);
            continue;
        }
        if (!encodePacket(m_pPacket, m_destSlot))
            break;
        // encodePacket() has by now filled or released the slot and disposed of the packet, so the
        // next round starts with neither.
        m_destSlot = -1;
        m_pPacket = nullptr;
    }
    finish();
}

// ---- Frame preparation of decoded pictures ----

namespace {

// A frame of the given format and size over a malloc'd buffer of its own,
// lines without padding, as packets carry them.
bool allocFrame(AVPixelFormat format, int width, int height, CPacket::FramePtr &frame, CPacket::Bytes &buffer,
    int &size)
{
    // Alignment 1 gives lines without padding: a 1920x1080 4:2:0 picture takes 1920 * 1080 * 3 / 2
    // = 3110400 bytes.
    size = av_image_get_buffer_size(format, width, height, 1);
    if (size <= 0)
        return false;
    frame.reset(av_frame_alloc());
    buffer.reset(static_cast<uint8_t *>(std::malloc(size_t(size))));
    if (!frame || !buffer)
        return false;
    // The planes only point into the buffer and the frame does not own it, so frame and buffer
    // must stay together; installFrame() hands both to the packet.
    if (av_image_fill_arrays(frame->data, frame->linesize, buffer.get(), format, width, height, 1) < 0)
        return false;
    frame->format = format;
    frame->width = width;
    frame->height = height;
    return true;
}

// A 4:2:0 work frame for a scale or crop step; the frame object and its
// picture buffer fail with texts of their own.
bool allocWorkFrame(int width, int height, const char *operation, CPacket::FramePtr &out, CPacket::Bytes &buffer,
    int &size, QString &error)
{
    if (allocFrame(AV_PIX_FMT_YUV420P, width, height, out, buffer, size))
        return true;
    error = out ? QStringLiteral("Error: Failed to allocate dest frame for scale operation.")
                : QStringLiteral("Error: Failed to allocate frame for %1 operation.").arg(QLatin1String(operation));
    return false;
}

// Makes the new picture the packet's own. Frame and buffer are replaced together, because the
// frame's planes lie in that buffer. The old frame is gone afterwards, so all reading from it must
// be finished before the call.
void installFrame(CPacket *packet, CPacket::FramePtr frame, CPacket::Bytes buffer, int size)
{
    if (frame) {
        // The old frame's flags travel with the picture.
        if (packet->m_pFrame) {
            frame->interlaced_frame = packet->m_pFrame->interlaced_frame;
            frame->top_field_first = packet->m_pFrame->top_field_first;
        }
        packet->m_pixelFormat = frame->format;
    }
    packet->m_pFrame.reset(frame.release());
    packet->setBuffer(buffer.release(), uint64_t(size));
}

// A black last line: luma 16, and the last line of each half-height chroma
// plane 128.
void blackLastLine(AVFrame *frame, int height)
{
    if (height < 2 || !frame->data[0])
        return;
    std::memset(frame->data[0] + size_t(height - 1) * size_t(frame->linesize[0]), 16,
        size_t(frame->linesize[0]));
    const int chromaLine = height / 2 - 1;
    for (int p = 1; p < 3; ++p)
        if (frame->data[p] && chromaLine >= 0)
            std::memset(frame->data[p] + size_t(chromaLine) * size_t(frame->linesize[p]), 128,
                size_t(frame->linesize[p]));
}

} // namespace

// True when scaling, cropping and padding would all leave the picture as it is, which allows a
// direct conversion or sharing the decoder's planes.
bool CEncodingVideoThread::geometryUnchanged() const
{
    return m_inWidth == m_scaledWidth && m_inHeight == m_scaledHeight && !m_padLeft && !m_padTop &&
        !m_padRight && !m_padBottom && !m_cropLeft && !m_cropTop && !m_cropRight && !m_cropBottom;
}

// Follows the order of the steps: scale, then crop, then pad. A scaled width of 1998 with a crop
// of 39 on each side gives 1920.
int CEncodingVideoThread::targetWidth() const
{
    return m_scaledWidth - m_cropLeft - m_cropRight + m_padLeft + m_padRight;
}

int CEncodingVideoThread::targetHeight() const
{
    return m_scaledHeight - m_cropTop - m_cropBottom + m_padTop + m_padBottom;
}

// Brings the packet's picture to the target size and format. A library picture takes precedence
// over a frame, as the two are handled by different routines.
bool CEncodingVideoThread::prepareFrame(CPacket *packet, int pixelFormat)
{
    if (packet->m_pPicture)
        return preparePicture(packet, pixelFormat);
    return scaleCropPad(packet, pixelFormat);
}

// Converts a frame without changing its size and installs the result in the packet. With force
// set, a frame already in the wanted format is copied as well, which puts the picture into a
// buffer of the packet's own, without line padding. Without it such a frame is left alone.
bool CEncodingVideoThread::convertFrame(CPacket *packet, const AVFrame *frame, int width,
    int height, int pixelFormat, bool force)
{
    if (!frame) {
        m_strError = QStringLiteral("Error: source frame is NULL.");
        return false;
    }
    if (!force && frame->format == pixelFormat)
        return true;
    CPacket::FramePtr out;
    CPacket::Bytes buffer;
    int size = 0;
    if (!allocFrame(AVPixelFormat(pixelFormat), width, height, out, buffer, size)) {
        // allocFrame() sets the frame before it checks the buffer, so a null frame here tells
        // which of the two texts fits.
        m_strError = out ? QStringLiteral("Error: Failed to allocate memory.")
                         : QStringLiteral("Error: Failed to allocate frame.");
        return false;
    }
    FFPicture src, dst;
    for (int i = 0; i < 4; ++i) {
        src.data[i] = frame->data[i];
        src.linesize[i] = frame->linesize[i];
        dst.data[i] = out->data[i];
        dst.linesize[i] = out->linesize[i];
    }
    if (ffConvertPicture(&dst, AVPixelFormat(pixelFormat), &src, AVPixelFormat(frame->format),
            width, height, fieldsApart()) < 0) {
        m_strError = QStringLiteral("Error: Failed to convert video frame.");
        return false;
    }
    // The source is usually the packet's present frame, which is freed here; it must not be used
    // after this call.
    installFrame(packet, std::move(out), std::move(buffer), size);
    return true;
}

// Hands the decoded picture on without a copy. False means only that sharing is not possible: no
// error text is set, and the packet is unchanged because the new frame is completed before it is
// installed. The packet's data buffer is not filled.
bool CEncodingVideoThread::shareDecodedFrame(CPacket *packet, int pixelFormat)
{
    const AVFrame *in = packet->m_pFrame.get();
    // The size must match as well as the format, since nothing is converted here. A frame without
    // buf[0] is not reference-counted, and one with extended_buf has more buffers than the loop
    // below would take over.
    if (!in || packet->m_pPicture || !geometryUnchanged() || in->format != pixelFormat ||
        in->width != m_inWidth || in->height != m_inHeight || !in->buf[0] || in->extended_buf)
        return false;
    // A new frame over the decoder's reference-counted planes: FFmpeg's
    // coder then takes a reference instead of copying the picture, and, as
    // with a copy, the decoder's side data and properties stay behind.
    CPacket::FramePtr out(av_frame_alloc());
    if (!out)
        return false;
    for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
        // Negative line sizes describe pictures stored bottom-up, and such frames are left to the
        // copying way.
        if (in->data[i] && in->linesize[i] <= 0)
            return false;
        if (in->buf[i] && !(out->buf[i] = av_buffer_ref(in->buf[i])))
            return false;
        out->data[i] = in->data[i];
        out->linesize[i] = in->linesize[i];
    }
    out->format = in->format;
    out->width = in->width;
    out->height = in->height;
    out->interlaced_frame = in->interlaced_frame;
    out->top_field_first = in->top_field_first;
    // Dropping the decoder's frame does not free the planes, because the new frame now holds its
    // own references to them.
    packet->m_pFrame.reset(out.release());
    packet->m_pixelFormat = pixelFormat;
    return true;
}

// Applies the geometry in the order scale, crop, pad and ends with the wanted pixel format. The
// steps in between work in 8-bit 4:2:0, and width and height follow the picture through them.
bool CEncodingVideoThread::scaleCropPad(CPacket *packet, int pixelFormat)
{
    const int64_t n = packet->m_frameNumber;
    // A remote unit's pictures are already in their coded form.
    const bool remote = m_pMediaFile && m_pMediaFile->m_sourceType == 2;
    // Without geometry work one conversion is enough. It is forced for local sources, so that the
    // packet gets its own buffer even when the format fits already.
    if (packet->m_encoded || geometryUnchanged())
        return convertFrame(packet, packet->m_pFrame.get(), m_inWidth, m_inHeight, pixelFormat,
            !remote);
    if (!convertFrame(packet, packet->m_pFrame.get(), m_inWidth, m_inHeight, AV_PIX_FMT_YUV420P,
            false))
        return false;

    int width = m_inWidth, height = m_inHeight;
    if (m_inWidth != m_scaledWidth || m_inHeight != m_scaledHeight) {
        // Scaling by fields needs both heights to be divisible into fields; otherwise the picture
        // is scaled as a whole even though it is interlaced.
        const bool fields = fieldsApart() && ffFieldsSplit(AV_PIX_FMT_YUV420P, m_inHeight) &&
            ffFieldsSplit(AV_PIX_FMT_YUV420P, m_scaledHeight);
        // The contexts are kept from picture to picture and made again only after a failure, at a
        // new run or when the choice between field and frame scaling changes. A new geometry alone
        // does not renew them.
        if (!m_bScalerReady || fields != m_bScalerFields) {
            sws_freeContext(m_pScaler);
            sws_freeContext(m_pFieldScaler);
            m_pFieldScaler = nullptr;
            if (fields) {
                m_pScaler = ffFieldContext(0, m_inWidth, m_inHeight, AV_PIX_FMT_YUV420P,
                    m_scaledWidth, m_scaledHeight, AV_PIX_FMT_YUV420P, SWS_BICUBIC);
                m_pFieldScaler = ffFieldContext(1, m_inWidth, m_inHeight, AV_PIX_FMT_YUV420P,
                    m_scaledWidth, m_scaledHeight, AV_PIX_FMT_YUV420P, SWS_BICUBIC);
            } else {
                m_pScaler = sws_getContext(m_inWidth, m_inHeight, AV_PIX_FMT_YUV420P,
                    m_scaledWidth, m_scaledHeight, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr,
                    nullptr, nullptr);
            }
            // The ready flag is cleared so that the next call does not scale with an incomplete
            // pair.
            if (!m_pScaler || (fields && !m_pFieldScaler)) {
                m_bScalerReady = false;
                m_strError = QStringLiteral("Error: Cannot get resampling context.");
                return false;
            }
            m_bScalerReady = true;
            m_bScalerFields = fields;
        }
        CPacket::FramePtr out;
        CPacket::Bytes buffer;
        int size = 0;
        if (!allocWorkFrame(m_scaledWidth, m_scaledHeight, "scale", out, buffer, size, m_strError))
            return false;
        const AVFrame *in = packet->m_pFrame.get();
        // One scaler for each field; for a whole picture the second is null and the fields
        // argument is false.
        SwsContext *const scalers[2] = {m_pScaler, m_pFieldScaler};
        ffScaleFields(scalers, in->data, in->linesize, AV_PIX_FMT_YUV420P, m_inHeight, out->data,
            out->linesize, AV_PIX_FMT_YUV420P, m_scaledHeight, fields);
        installFrame(packet, std::move(out), std::move(buffer), size);
        width = m_scaledWidth;
        height = m_scaledHeight;
    }
    // Uses the height after scaling, as that is the size of the frame now in the packet.
    if (m_inHeight % 2)
        blackLastLine(packet->m_pFrame.get(), height);

    if (m_cropLeft || m_cropTop || m_cropRight || m_cropBottom) {
        AVFrame *f = packet->m_pFrame.get();
        FFPicture src, cropped;
        for (int i = 0; i < 4; ++i) {
            src.data[i] = f->data[i];
            src.linesize[i] = f->linesize[i];
        }
        // The crop must leave at least one column and one line: 360 on each side of a picture 720
        // wide is refused.
        if (m_cropLeft + m_cropRight >= width || m_cropTop + m_cropBottom >= height ||
            ffPictureCrop(&cropped, &src, AV_PIX_FMT_YUV420P, m_cropTop, m_cropLeft) < 0) {
            m_strError = QStringLiteral("Error: Failed to crop picture %1.").arg(n);
            return false;
        }
        // Cropping copies nothing. The plane pointers move into the picture while the line sizes
        // stay those of the wider one, so the frame no longer matches a packed buffer until a
        // later step copies it.
        for (int i = 0; i < 4; ++i)
            f->data[i] = cropped.data[i];
        width -= m_cropLeft + m_cropRight;
        height -= m_cropTop + m_cropBottom;
        f->width = width;
        f->height = height;
    }

    if (m_padLeft || m_padTop || m_padRight || m_padBottom) {
        const int padWidth = width + m_padLeft + m_padRight;
        const int padHeight = height + m_padTop + m_padBottom;
        CPacket::FramePtr out;
        CPacket::Bytes buffer;
        int size = 0;
        if (!allocWorkFrame(padWidth, padHeight, "crop", out, buffer, size, m_strError))
            return false;
        const AVFrame *in = packet->m_pFrame.get();
        FFPicture src, dst;
        for (int i = 0; i < 4; ++i) {
            src.data[i] = in->data[i];
            src.linesize[i] = in->linesize[i];
            dst.data[i] = out->data[i];
            dst.linesize[i] = out->linesize[i];
        }
        // Black in video range: luma 16 and neutral chroma 128.
        static const int black[3] = {16, 128, 128};
        if (ffPicturePad(&dst, &src, padHeight, padWidth, AV_PIX_FMT_YUV420P, m_padTop,
                m_padBottom, m_padLeft, m_padRight, black) < 0) {
            m_strError = QStringLiteral("Error: Failed to pad picture %1.").arg(n);
            return false;
        }
        installFrame(packet, std::move(out), std::move(buffer), size);
        width = padWidth;
        height = padHeight;
        // The padded frame has a new height, so its last line is blackened again.
        if (m_inHeight % 2)
            blackLastLine(packet->m_pFrame.get(), height);
    }

    // Checks the sizes followed through the steps against the sum of the geometry before the
    // picture is passed on.
    if (width != targetWidth() || height != targetHeight()) {
        m_strError = QStringLiteral("Error: Scale error for picture %1.").arg(n);
        return false;
    }
    // Forced, because a cropped frame still points into the larger picture. The copy gives it a
    // buffer of exactly its own size.
    return convertFrame(packet, packet->m_pFrame.get(), width, height, pixelFormat, true);
}

bool CEncodingVideoThread::swapFieldLines(AVFrame *frame, int height)
{
    if (!frame || !frame->data[0] || frame->linesize[0] <= 0)
        return false;
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    // A palette is no picture lines.
    const int planes = desc && (desc->flags & AV_PIX_FMT_FLAG_PAL) ? 1 : 4;
    std::vector<uint8_t> scratch;
    for (int p = 0; p < planes && frame->data[p]; ++p) {
        const int line = frame->linesize[p];
        if (line <= 0)
            continue;
        // A chroma plane has as many lines as its format keeps: all of them
        // in 4:2:2 and 4:1:1, half in 4:2:0. A frame of no known format is
        // taken to have them in the ratio of its line lengths.
        int lines = height;
        // With 1080 lines, 4:2:0 has a vertical chroma shift of 1 and gives 540 lines, while 4:2:2
        // has 0 and gives 1080. Rounding up keeps the last chroma line of an odd height.
        if (desc && p > 0 && (desc->comp[1].plane == p || desc->comp[2].plane == p))
            lines = AV_CEIL_RSHIFT(height, int(desc->log2_chroma_h));
        else if (!desc && p > 0)
            lines = int(int64_t(height) * line / frame->linesize[0]);
        scratch.resize(size_t(line));
        for (int y = 0; y + 1 < lines; y += 2) {
            uint8_t *a = frame->data[p] + size_t(y) * size_t(line);
            uint8_t *b = a + line;
            std::memcpy(scratch.data(), a, size_t(line));
            std::memcpy(a, b, size_t(line));
            std::memcpy(b, scratch.data(), size_t(line));
        }
    }
    return true;
}

// Weaves two BGRA pictures, one per field, into one 4:2:0 frame. The destination must already have
// planes for the given width and twice fieldHeight lines; this is not checked.
bool CEncodingVideoThread::mixFieldPictures(const AVFrame *first, const AVFrame *second, int width,
    int fieldHeight, AVFrame *destination)
{
    if (!first || !second || !destination || width <= 0 || fieldHeight <= 0) {
        m_strError = QStringLiteral("Error: Failed to convert colorspace.");
        return false;
    }
    const int size = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, width, fieldHeight, 1);
    if (size <= 0) {
        m_strError = QStringLiteral("Error: Failed to convert colorspace.");
        return false;
    }
    std::vector<uint8_t> buffer(static_cast<size_t>(size));
    const AVFrame *fields[2] = {first, second};
    for (int field = 0; field < 2; ++field) {
        FFPicture src, yuv;
        for (int i = 0; i < 4; ++i) {
            src.data[i] = fields[field]->data[i];
            src.linesize[i] = fields[field]->linesize[i];
        }
        // Points the planes of yuv into the work buffer, which is used again for the second field.
        // Converting each field on its own keeps the chroma of the two moments apart.
        ffPictureFill(&yuv, buffer.data(), AV_PIX_FMT_YUV420P, width, fieldHeight);
        if (ffConvertPicture(&yuv, AV_PIX_FMT_YUV420P, &src, AV_PIX_FMT_BGRA, width, fieldHeight) < 0) {
            m_strError = QStringLiteral("Error: Failed to convert colorspace.");
            return false;
        }
        for (int y = 0; y < fieldHeight; ++y)
            std::memcpy(destination->data[0] + size_t(2 * y + field) * size_t(destination->linesize[0]),
                yuv.data[0] + size_t(y) * size_t(yuv.linesize[0]), size_t(width));
        // Chroma is woven in the same way at half size: 540 field lines give 270 chroma lines per
        // field, each 960 bytes long at a width of 1920.
        for (int y = 0; y < fieldHeight / 2; ++y)
            for (int p = 1; p < 3; ++p)
                std::memcpy(destination->data[p] + size_t(2 * y + field) * size_t(destination->linesize[p]),
                    yuv.data[p] + size_t(y) * size_t(yuv.linesize[p]), size_t((width + 1) / 2));
    }
    return true;
}

// Scales a 16-bit library picture and converts it to the wanted format, either within the library
// or through a frame. The colour matrix follows the height of the source, not of the result: a
// 576-line source enlarged to 1080 still uses BT.601.
bool CEncodingVideoThread::preparePicture(CPacket *packet, int pixelFormat)
{
    if (!packet || !packet->m_pPicture) {
        m_strError = QStringLiteral("Error: 16 bits frame is NULL.");
        return false;
    }
    Magick::Image &picture = *packet->m_pPicture;
    QString error;
    const bool yuv = packet->m_pixelFormat == PF_YUV48 || packet->m_pixelFormat == 1070;
    const auto scale = fieldsApart() ? image_lib_scale_fields : image_lib_scale;
    if (m_scaledWidth > 0 && m_scaledHeight > 0 &&
        !scale(picture, m_scaledWidth, m_scaledHeight, m_padLeft, m_padTop, m_padRight,
            m_padBottom, m_cropLeft, m_cropTop, m_cropRight, m_cropBottom, error, yuv)) {
        m_strError = error;
        return false;
    }
    // Tested only after scaling, since a picture in the right format may still need another size.
    if (packet->m_pixelFormat == pixelFormat)
        return true;
    // Read after scaling, so these are the final sizes. They are copies, which remain usable when
    // the picture itself is dropped below.
    const int width = int(picture.columns()), height = int(picture.rows());

    // Copies the library picture into a frame of an intermediate format and lets convertFrame() do
    // the rest. The library picture is given up only after the copy has succeeded.
    auto libraryToFrame = [&](AVPixelFormat format, auto copy) {
        CPacket::FramePtr frame;
        CPacket::Bytes buffer;
        int size = 0;
        if (!allocFrame(format, width, height, frame, buffer, size)) {
            m_strError = frame ? QStringLiteral("Error: Failed to allocate memory.")
                               : QStringLiteral("Error: Failed to allocate frame.");
            return false;
        }
        if (!copy(frame.get())) {
            m_strError = error;
            return false;
        }
        // After this the reference named picture is no longer valid; the following steps use the
        // frame alone.
        packet->m_pPicture.reset();
        installFrame(packet, std::move(frame), std::move(buffer), size);
        return convertFrame(packet, packet->m_pFrame.get(), width, height, pixelFormat, true);
    };

    // Goes through 16-bit RGB, so the 10-bit target is made from the full sample depth.
    if (packet->m_pixelFormat == PF_RGB48_EXTENDED && pixelFormat == AV_PIX_FMT_YUV422P10)
        return libraryToFrame(AV_PIX_FMT_RGB48LE, [&](AVFrame *f) {
            return image_lib_get_rgb48(picture, reinterpret_cast<uint16_t *>(f->data[0]), error);
        });
    // The 8-bit targets go through 4:4:4 of 8 bits; the three components land in the Y, U and V
    // planes, and convertFrame() then reduces the chroma.
    if (packet->m_pixelFormat == PF_YUV48 &&
        (pixelFormat == AV_PIX_FMT_YUV420P || pixelFormat == AV_PIX_FMT_YUV422P))
        return libraryToFrame(AV_PIX_FMT_YUV444P, [&](AVFrame *f) {
            uint8_t *const planes[3] = {f->data[0], f->data[1], f->data[2]};
            const int lines[3] = {f->linesize[0], f->linesize[1], f->linesize[2]};
            return image_lib_get_planar_rgb24(picture, planes, lines, error);
        });
    // Library to library: BT.709 from 720 lines up, BT.601 below.
    const bool ok = m_inHeight >= 720
        ? image_lib_convert_709(picture, &packet->m_pixelFormat, pixelFormat, error)
        : image_lib_convert_601(picture, &packet->m_pixelFormat, pixelFormat, error);
    if (!ok)
        m_strError = error;
    return ok;
}
