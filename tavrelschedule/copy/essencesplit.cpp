// The 3D split of MXF essence: a stereoscopic track file whose stored
// pictures alternate left, right is written into a left and a right track
// file, picture bytes unchanged (SMPTE ST 377-1, ST 429-4 JPEG 2000, ST 381
// MPEG-2 mappings). The video/audio pair of the Z4 database types goes
// through splitMxfPair, whose audio is written anew for each eye.

#include "copythread.h"

#include "clipdb/krvmedia.h"
#include "mediafile/myfile.h"
#include "mxf/AS_DCP.h"
#include "mxf/AS_DCP_AVC.h"
#include "mxf/AS_DCP_VC1.h"
#include "settings/utils.h"

#include <QFile>

#include <cstring>

namespace {

// Reads stored picture `frame` and writes it as `outFrame` of `writer`,
// with the frame buffer of the essence kind; the picture's size in `size`.
bool movePicture(int kind, MyFile &reader, qint64 frame, MyFile &writer, qint64 outFrame, qint64 &size)
{
    switch (kind) {
    case FILE_MXF_MPEG2: {
        ASDCP::MPEG2::FrameBuffer buffer(kCopyVideoCapacity);
        if (!reader.ReadFrame(frame, buffer))
            return false;
        buffer.temporalOffsetKnown(true);
        size = buffer.Size();
        return writer.WriteFrame(outFrame, buffer.RoData(), buffer.Size(), nullptr, 0, &buffer);
    }
    case FILE_MXF_AVC: {
        ASDCP::AVC::FrameBuffer buffer(kCopyVideoCapacity);
        if (!reader.ReadFrame(frame, buffer))
            return false;
        buffer.temporalOffsetKnown(true);
        size = buffer.Size();
        return writer.WriteFrame(outFrame, buffer.RoData(), buffer.Size(), nullptr, 0, nullptr, &buffer);
    }
    case FILE_MXF_VC1: {
        ASDCP::VC1::FrameBuffer buffer(kCopyVideoCapacity);
        if (!reader.ReadFrame(frame, buffer))
            return false;
        buffer.temporalOffsetKnown(true);
        size = buffer.Size();
        return writer.WriteFrame(
            outFrame, buffer.RoData(), buffer.Size(), nullptr, 0, nullptr, nullptr, &buffer);
    }
    default: {
        ASDCP::JP2K::FrameBuffer buffer(kCopyJp2kCapacity);
        if (!reader.ReadFrame(frame, buffer))
            return false;
        size = buffer.Size();
        return writer.WriteFrame(outFrame, buffer.RoData(), buffer.Size());
    }
    }
}

// The cinema stream type (11) covers every picture coding of a cinema
// server's clip: the track file's essence says which one it holds.
int cinemaTrackKind(const QString &path)
{
    ASDCP::EssenceType_t type = ASDCP::ESS_UNKNOWN;
    if (ASDCP_FAILURE(ASDCP::EssenceType(QFile::encodeName(path).constData(), type)))
        return FILE_MXF_JP2K;
    switch (type) {
    case ASDCP::ESS_MPEG2_VES:
        return FILE_MXF_MPEG2;
    case ASDCP::ESS_AVC_VES:
        return FILE_MXF_AVC;
    case ASDCP::ESS_VC1_VES:
        return FILE_MXF_VC1;
    default:
        return FILE_MXF_JP2K;
    }
}

} // namespace

int CCopyThread::splitEssence(const QString &source, const QString &left, const QString &right, KrvMedia *media,
    const KrvUuid &leftUuid, const KrvUuid &rightUuid)
{
    if (!media)
        return 0;
    const QString message = QStringLiteral("Splitting %1").arg(media->video_path);
    media->video_uuid.clear();
    m_eyePictures[0] = m_eyePictures[1] = 0;

    int kind = FILE_MXF_JP2K;
    if (media->stream_type == 12)
        kind = FILE_MXF_MPEG2;
    else if (media->stream_type == 14)
        kind = FILE_MXF_AVC;
    else if (media->stream_type == 15)
        kind = FILE_MXF_VC1;
    else
        kind = cinemaTrackKind(source);

    MyFile reader;
    MyFile writers[2];
    bool opened[2] = { false, false };
    qint64 written[2] = { 0, 0 };
    qint64 lastPercent = 0;
    int result = 0;

    if (reader.Open(kind, source)) {
        result = 1;
        const QString paths[2] = { left, right };
        const KrvUuid *uuids[2] = { &leftUuid, &rightUuid };
        // Each eye's track states the eye's bit rate, not the pair's.
        KrvMedia eyeMedia = *media;
        eyeMedia.video_bitrate = qMax(0, eyeBitrate(*media));
        for (int eye = 0; eye < 2 && result == 1; ++eye) {
            media->video_uuid = *uuids[eye];
            eyeMedia.video_uuid = *uuids[eye];
            opened[eye] = writers[eye].OpenWrite(kind, paths[eye], &eyeMedia, 0, 0, &eyeMedia);
            if (!opened[eye])
                result = 0;
        }
        for (qint64 base = 0; result == 1 && base <= media->video_frames; base += 2) {
            for (int eye = 0; eye < 2; ++eye) {
                qint64 size = 0;
                if (!movePicture(kind, reader, base + eye, writers[eye], written[eye], size)) {
                    result = 0;
                    break;
                }
                ++written[eye];
                m_copiedSize += size;
                if (checkCancelled()) {
                    result = -1;
                    break;
                }
                progressStep(lastPercent, message);
            }
        }
    }

    const QString paths[2] = { left, right };
    for (int eye = 0; eye < 2; ++eye) {
        if (opened[eye] && !writers[eye].Close(0) && result == 1 && written[eye] > 0) {
            writeLog(QStringLiteral("Error: Cannot finalise file %1.").arg(paths[eye]), 4);
            result = 0;
        }
    }
    reader.Close(0);
    if (result == 1) {
        m_eyePictures[0] = written[0];
        m_eyePictures[1] = written[1];
    }
    return result;
}

int CCopyThread::splitMxfPair(const QString &sourceVideo, const QString &sourceAudio, const QString &leftVideo,
    const QString &rightVideo, KrvMedia *media)
{
    if (!media)
        return 0;
    const QString message = QStringLiteral("Splitting %1").arg(media->video_path);
    if (media->video_standard < 0 || media->video_standard >= kVideoStandardCount - 1) {
        writeLog(QStringLiteral("Error: Unknown video standard %1.").arg(media->video_standard), 4);
        return 0;
    }
    const bool interlaced = videoStandards[media->video_standard].interlaced == 1;
    m_eyePictures[0] = m_eyePictures[1] = 0;

    MyFile reader;
    if (!reader.Open(FILE_MXF_JP2K, sourceVideo))
        return 0;

    MyFile writers[2];
    bool opened[2] = { false, false };
    qint64 written[2] = { 0, 0 };
    qint64 lastPercent = 0;
    int result = 1;
    const QString paths[2] = { leftVideo, rightVideo };

    // Each eye's track file is an asset of its own.
    for (int eye = 0; eye < 2; ++eye) {
        KrvUuid uuid;
        krv_uuid_generate(uuid);
        std::memcpy(m_pairVideoUuid[eye], uuid.bytes, 16);
        krv_uuid_generate(uuid);
        std::memcpy(m_pairAudioUuid[eye], uuid.bytes, 16);
    }
    for (int eye = 0; eye < 2 && result == 1; ++eye) {
        std::memcpy(media->video_uuid.bytes, m_pairVideoUuid[eye], 16);
        media->dual3d = 0;
        opened[eye] = writers[eye].OpenWrite(FILE_MXF_JP2K, paths[eye], media, 0, 0, media);
        media->dual3d = 1;
        if (!opened[eye])
            result = 0;
    }

    if (result == 1) {
        qint64 n = qint64(media->video_frames) + 1;
        if (interlaced)
            n *= 2;
        for (qint64 i = 0; i < n; ++i) {
            const int eye = interlaced ? int((i % 4) / 2) : int(i % 2);
            qint64 size = 0;
            if (!movePicture(FILE_MXF_JP2K, reader, i, writers[eye], written[eye], size)) {
                result = 0;
                break;
            }
            ++written[eye];
            if (checkCancelled()) {
                result = -1;
                break;
            }
            m_copiedSize += size;
            progressStep(lastPercent, message);
        }
    }

    for (int eye = 0; eye < 2; ++eye) {
        if (opened[eye] && !writers[eye].Close(0) && result == 1 && written[eye] > 0) {
            writeLog(QStringLiteral("Error: Cannot finalise file %1.").arg(paths[eye]), 4);
            result = 0;
        }
    }
    reader.Close(0);

    // The pair's sound is written again for each eye under the eye's own
    // audio UUID, not copied byte for byte under the source's one.
    for (int eye = 0; eye < 2 && result == 1; ++eye) {
        QString audioPath = paths[eye];
        audioPath.replace(QStringLiteral(".vid.mxf"), QStringLiteral(".aud.mxf"));
        KrvMedia audio = *media;
        std::memcpy(audio.audio_uuid.bytes, m_pairAudioUuid[eye], 16);
        audio.dual3d = 0;
        const int r = copyEssence(sourceAudio, audioPath, &audio, true);
        if (r != 1)
            result = r;
    }
    // An interlaced eye holds two fields a picture.
    if (result == 1) {
        for (int eye = 0; eye < 2; ++eye)
            m_eyePictures[eye] = interlaced ? written[eye] / 2 : written[eye];
    }
    return result;
}
