// Essence copy: an OP-Atom MXF track file copied frame by frame into a new
// track file whose header metadata (format values, asset UUID) comes from the
// clip record. The essence bytes, and for MPEG-2, AVC and VC-1 each frame's
// index values and the profile-and-level byte, are taken from the source
// unchanged (SMPTE ST 377-1 header metadata, ST 381/429-4/429-3 mappings).

#include "copythread.h"

#include "clipdb/krvmedia.h"
#include "mediafile/myfile.h"
#include "mxf/AS_DCP.h"
#include "mxf/AS_DCP_AVC.h"
#include "mxf/AS_DCP_VC1.h"

#include <QFile>

int CCopyThread::copyEssence(QString source, QString destination, const KrvMedia *media, bool audio)
{
    if (!media)
        return 0;
    MyFile reader;
    MyFile writer;
    int result = 0;
    qint64 copied = 0;
    qint64 lastPercent = 0;
    bool writerOpen = false;

    ASDCP::EssenceType_t type = ASDCP::ESS_UNKNOWN;
    if (!ASDCP_SUCCESS(ASDCP::EssenceType(QFile::encodeName(source).constData(), type)))
        return 0;

    int readKind = -1;
    int writeKind = -1;
    switch (type) {
    case ASDCP::ESS_MPEG2_VES:
        readKind = writeKind = FILE_MXF_MPEG2;
        break;
    case ASDCP::ESS_JPEG_2000:
        readKind = writeKind = FILE_MXF_JP2K;
        break;
    case ASDCP::ESS_PCM_24b_48k:
        readKind = FILE_MXF_PCM;
        writeKind = media->mpeg_gop_struct == 0 ? FILE_MXF_PCM_JP2K : FILE_MXF_PCM_AVC;
        break;
    case ASDCP::ESS_AVC_VES:
        readKind = writeKind = FILE_MXF_AVC;
        break;
    case ASDCP::ESS_VC1_VES:
        readKind = writeKind = FILE_MXF_VC1;
        break;
    default:
        return 0;
    }
    const bool coded = type == ASDCP::ESS_MPEG2_VES || type == ASDCP::ESS_AVC_VES || type == ASDCP::ESS_VC1_VES;
    const QString message = QStringLiteral("Copying %1")
                                .arg(type == ASDCP::ESS_PCM_24b_48k ? media->audio_path : media->video_path);

    if (!reader.Open(readKind, source))
        return 0;
    int profile = 0;
    int level = 0;
    if (coded) {
        const ASDCP::MPEG2::VideoDescriptor *desc = reader.GetVideoDescriptor();
        if (!desc) {
            reader.Close(0);
            return 0;
        }
        profile = (desc->ProfileAndLevel >> 4) & 0x0F;
        level = desc->ProfileAndLevel & 0x0F;
    }
    if (writer.OpenWrite(writeKind, destination, media, profile, level, media)) {
        writerOpen = true;
        const qint64 n = qint64(audio ? media->audio_frames : media->video_frames) + 1;
        result = 1;
        // One picture buffer for the whole track: a fresh one per frame
        // costs a large allocation and its page faults every frame.
        ASDCP::JP2K::FrameBuffer jp2kBuffer;
        if (type == ASDCP::ESS_JPEG_2000)
            jp2kBuffer.Capacity(kCopyJp2kCapacity);
        for (qint64 i = 0; i < n; ++i) {
            qint64 size = 0;
            bool ok = false;
            switch (type) {
            case ASDCP::ESS_MPEG2_VES: {
                ASDCP::MPEG2::FrameBuffer buffer(kCopyVideoCapacity);
                ok = reader.ReadFrame(i, buffer);
                if (ok) {
                    buffer.temporalOffsetKnown(true);
                    ok = writer.WriteFrame(i, buffer.RoData(), buffer.Size(), nullptr, 0, &buffer);
                    size = buffer.Size();
                }
                break;
            }
            case ASDCP::ESS_AVC_VES: {
                ASDCP::AVC::FrameBuffer buffer(kCopyVideoCapacity);
                ok = reader.ReadFrame(i, buffer);
                if (ok) {
                    buffer.temporalOffsetKnown(true);
                    ok = writer.WriteFrame(i, buffer.RoData(), buffer.Size(), nullptr, 0, nullptr, &buffer);
                    size = buffer.Size();
                }
                break;
            }
            case ASDCP::ESS_VC1_VES: {
                ASDCP::VC1::FrameBuffer buffer(kCopyVideoCapacity);
                ok = reader.ReadFrame(i, buffer);
                if (ok) {
                    buffer.temporalOffsetKnown(true);
                    ok = writer.WriteFrame(
                        i, buffer.RoData(), buffer.Size(), nullptr, 0, nullptr, nullptr, &buffer);
                    size = buffer.Size();
                }
                break;
            }
            case ASDCP::ESS_JPEG_2000: {
                ok = reader.ReadFrame(i, jp2kBuffer)
                    && writer.WriteFrame(i, jp2kBuffer.RoData(), jp2kBuffer.Size());
                size = jp2kBuffer.Size();
                break;
            }
            default: {
                ASDCP::PCM::FrameBuffer buffer;
                ok = reader.ReadFrame(i, buffer) && writer.WriteFrame(i, buffer.RoData(), buffer.Size());
                size = buffer.Size();
                break;
            }
            }
            if (!ok) {
                result = 0;
                break;
            }
            ++copied;
            m_copiedSize += size;
            // Every essence kind is cancellable after each frame, not only sound.
            if (checkCancelled()) {
                result = -1;
                break;
            }
            progressStep(lastPercent, message);
        }
    }

    if (writerOpen) {
        // A stereoscopic clip's video holds a left and a right frame per
        // picture: its duration counts pictures.
        const int duration = (media->dual3d != 0 && !audio) ? int(copied / 2) : 0;
        // A track without frames cannot be finalised by the writer; only a
        // track that holds frames fails the copy when its close fails.
        if (!writer.Close(duration) && result == 1 && copied > 0) {
            writeLog(QStringLiteral("Error: Cannot finalise file %1.").arg(destination), 4);
            result = 0;
        }
    }
    reader.Close(0);
    return result;
}
