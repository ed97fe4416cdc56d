#include "encodingvideothread.h"

#include "encoder.h"
#include "mediafile/mediafile.h"
#include "mediafile/stream.h"
#include "settings/profile.h"
#include "settings/utils.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace {
// A drain packet carries no picture; it asks the coder for one it still holds.
constexpr int kDrainKind = 5;
constexpr int kSlotWaitMs = 50;
constexpr int kPacketWaitMs = 500;
} // namespace

CEncodingVideoThread::CEncodingVideoThread(const int *index) : QThread(nullptr)
{
    if (index)
        m_index = *index;
}

CEncodingVideoThread::~CEncodingVideoThread()
{
    if (m_pScaler)
        sws_freeContext(m_pScaler);
}

QMutex &CEncodingVideoThread::workersMutex()
{
    static QMutex mutex;
    return mutex;
}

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
    const QString codec = reader->m_pProfile ? reader->m_pProfile->m_videoCodec : QString();
    m_pEncoder = std::make_unique<CEncoder>(codec, reader->m_bitsPerPixel,
        reader->m_bytesPerFrame, reader->m_media, m_encoderThreads, m_statsFile, m_paramFile,
        reader->m_linearTable.get(), reader->m_xyzGammaTable.get());
}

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
    return codec.contains(QLatin1String("MPEG2")) || codec == QLatin1String("UNCOMP");
}

bool CEncodingVideoThread::destinationInterlaced() const
{
    const int row = m_pMediaFile->m_media.video_standard;
    return row >= 0 && row < kVideoStandardCount && videoStandards[row].interlaced;
}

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
    QMutexLocker lock(&workersMutex());
    m_pVideoStream->RecyclePacket(packet);
}

void CEncodingVideoThread::releaseDestSlot()
{
    if (m_destSlot != -1 && m_pMediaFile) {
        m_pMediaFile->m_videoQueue.MarkSlotFree(m_destSlot);
        m_pMediaFile->m_slotFreed.wakeAll();
    }
    m_destSlot = -1;
}

bool CEncodingVideoThread::fail(const QString &text)
{
    if (!text.isEmpty())
        m_strError = text;
    recyclePacket(m_pPacket);
    m_pPacket = nullptr;
    return false;
}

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
    packet->m_readerFlag = 0;
    return 1;
}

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
    const bool writes = m_mode == 0 || m_mode == 3;
    if (writes && destSlot == -1)
        return fail(QStringLiteral("Error: Destination packet pos is not defined."));

    if (destinationInterlaced())
        packet->m_dbTypeFlag = 1;

    if (packet->m_pending) {
        if (packet->m_kind == kDrainKind) {
            packet->m_pending = 0;
            m_pPacket = nullptr;
            releasePacket(packet);
            releaseDestSlot();
            return true;
        }
        if (preparePacket(packet) <= 0)
            return fail(QString());
        if (!m_pPacket) {
            releaseDestSlot();
            return true;
        }
    }

    if (packet->m_encoded) {
        // Held for the reader: never written by a worker.
        releaseDestSlot();
        m_pPacket = nullptr;
        releasePacket(packet);
        return true;
    }

    if (packet->m_readerFlag) {
        const CProfile *profile = m_pMediaFile->m_pProfile;
        if (profile && profile->m_videoCodec == QLatin1String("MPEG2") &&
            m_pMediaFile->m_inputCount == 2 && packet->m_kind != kDrainKind) {
            if (!prepareFrame(packet, profile->m_chroma == 1 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV422P))
                return fail(QString());
        }
        if (encodeStep(packet) < 0)
            return fail(QString());
        if (!m_pPacket) {
            releaseDestSlot();
            return true;
        }
    }

    if (m_mode == 1) {
        m_pPacket = nullptr;
        releasePacket(packet);
        m_pMediaFile->WakeUp();
        return true;
    }

    if (packet->m_pending || packet->m_readerFlag) {
        recyclePacket(packet);
        m_pPacket = nullptr;
        releaseDestSlot();
        return true;
    }

    packet->m_pPicture.reset();
    const bool drainMore = packet->m_kind == kDrainKind && packet->m_hasOutput;
    // A drain packet that may still yield goes back to the source queue, so
    // its buffer is copied rather than handed over.
    if (!m_pMediaFile->QueueVideoPacket(packet, m_destSlot, !drainMore))
        return fail(QStringLiteral("Error: Failed to add destination packet"));
    m_destSlot = -1;
    m_bWroteFirst = true;
    m_pPacket = nullptr;
    if (drainMore) {
        packet->m_readerFlag = 1;
        ++packet->m_frameNumber;
        releasePacket(packet);
        m_pMediaFile->WakeUp();
    } else {
        recyclePacket(packet);
    }
    return true;
}

void CEncodingVideoThread::run()
{
    m_strError.clear();
    m_bScalerReady = false;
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
        if (writes && m_destSlot == -1) {
            // Reserve only while enough slots stay free for the other
            // workers, so reservations cannot fill the queue ahead of the
            // consumer.
            const int n = output.FreeSlots();
            if (n >= 1 && n >= m_workerCount - 1)
                m_destSlot = output.FindFreeSlot();
            if (m_destSlot == -1) {
                waitForCondition(m_pMediaFile->m_slotFreed, kSlotWaitMs);
                continue;
            }
        }
        int status = 0;
        m_pPacket = takeSourcePacket(&status);
        if (status == -1)
            break;
        if (status == 0 || !m_pPacket) {
            m_pPacket = nullptr;
            waitForCondition(m_pMediaFile->m_packetReady, kPacketWaitMs);
            continue;
        }
        if (!encodePacket(m_pPacket, m_destSlot))
            break;
        m_destSlot = -1;
        m_pPacket = nullptr;
    }
    finish();
}
