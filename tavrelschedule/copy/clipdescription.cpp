// One pass of the database clip add after its video: the audio and audio
// index files, then the copied description rewritten for the new clip, the
// essence hashes and package XML of the package kinds (SMPTE ST 429-7 CPL,
// 429-8 PKL, 429-9 asset map, written by CMxfXmlFile) and the thumbnail.
// The finished folder is moved into the database by the caller, after every
// pass has finished.

#include "copythread.h"
#include "dbclipjob.h"

#include "clipdb/mxfxmlfile.h"
#include "media/thumbnail.h"
#include "settings/fileops.h"
#include "settings/hashfile.h"
#include "settings/report.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <climits>
#include <cstring>

namespace {


bool isPackageKind(int streamType)
{
    return streamType == 7 || (streamType >= 11 && streamType <= 15);
}

QString copyFailed(const QString &source, const QString &destination)
{
    return QStringLiteral("Error: Cannot copy file %1 to %2.").arg(source, destination);
}

} // namespace

int CCopyThread::copyPassAudio(DbClipJob &job, int pass)
{
    const KrvMedia &source = job.sourceMedia;
    const ClipFilePlan &plan = job.plan[pass];
    if (source.audio_path.isEmpty())
        return 1;
    const QString audioSource = job.sourceFolder + QLatin1Char('/') + source.audio_path;
    if (checkCancelled())
        return -1;
    if (plan.copyAudio) {
        reportProgress(QStringLiteral("Copying audio file..."), kReportRunning, m_progressText, m_remainingText);
        writeLog(QStringLiteral("Copying audio file %1").arg(audioSource), 1);
        // The new file carries the pass's own audio UUID where it gets one.
        KrvMedia media = source;
        if (plan.newAudioUuid)
            media.audio_uuid = job.audioUuid[pass];
        int result;
        switch (plan.audioRoutine) {
        case PlanRoutine::ConvertContainer:
            result = convertAudioIndex(audioSource, plan.audio, &media);
            break;
        case PlanRoutine::CopyEssence:
            result = copyEssence(audioSource, plan.audio, &media, true);
            break;
        default:
            result = copyFile(audioSource, plan.audio);
            break;
        }
        if (result != 1) {
            if (result == 0)
                job.failure = copyFailed(audioSource, plan.audio);
            return result;
        }
    }
    if (plan.audioIndex.isEmpty())
        return 1;
    if (source.audio_index_path.isEmpty()) {
        job.failure = QStringLiteral("Error: Cannot find audio file index");
        return 0;
    }
    const QString indexSource = job.sourceFolder + QLatin1Char('/') + source.audio_index_path;
    if (checkCancelled())
        return -1;
    reportProgress(QStringLiteral("Copying audio index file..."), kReportRunning, m_progressText, m_remainingText);
    writeLog(QStringLiteral("Copying audio index file %1").arg(indexSource), 1);
    const int result = copyFile(indexSource, plan.audioIndex);
    if (result == 0)
        job.failure = copyFailed(indexSource, plan.audioIndex);
    return result;
}

int CCopyThread::writeClipDescription(DbClipJob &job, int pass)
{
    CTask *step = job.step;
    const ClipFilePlan &plan = job.plan[pass];
    const QString &temp = job.tempFolder[pass];
    const QString &title = job.title[pass];
    KrvMedia &media = job.media;

    // 1. The description copy, read back.
    const QString dbc = temp + QStringLiteral("/content.dbc");
    if (checkCancelled())
        return -1;
    reportProgress(QStringLiteral("Copying db file..."), kReportRunning, m_progressText, m_remainingText);
    writeLog(QStringLiteral("Copying db file %1").arg(job.sourceDbc), 1);
    int result = copyFile(job.sourceDbc, dbc);
    if (result != 1) {
        if (result == 0)
            job.failure = copyFailed(job.sourceDbc, dbc);
        return result;
    }
    if (!job.cdb.loadContentDbc(dbc, media)) {
        job.failure = QStringLiteral("Error: Unable to read db file %1. Cannot modify db file").arg(dbc);
        return 0;
    }

    // 2. Identity.
    const myCDB &destination = step->job.destination;
    media.comment = destination.m_featureTitle + QLatin1Char('/') + destination.m_category;
    QByteArray id = clipIdForm(step->job.clipId()).toLocal8Bit().left(8);
    if (job.split) {
        while (id.size() < 8)
            id.append(' ');
        id[6] = '-';
        id[7] = pass == 0 ? 'L' : 'R';
    }
    std::memset(media.id83, 0, sizeof(media.id83));
    std::memcpy(media.id83, id.constData(), size_t(id.size()));
    krv_uuid_parse(media.uuid, job.uuidText[pass]);
    media.cpl_id = media.uuid;
    media.title = title;

    // 3. The names of the files this pass has written.
    media.video_path = plan.videoName;
    media.video_index_path = plan.videoIndexName;
    if (!job.audioSelected || job.sourceMedia.audio_path.isEmpty()) {
        krv_media_clear_audio(&media);
    } else {
        media.audio_path = plan.audioName;
        media.audio_index_path = plan.audioIndexName;
    }

    // 4. One eye of a stereoscopic clip.
    if (job.split) {
        media.video_frames /= 2;
        media.dual3d = 0;
        const int rate = eyeBitrate(media);
        if (rate < 0 && storesBitrateCode(media.stream_type)) {
            job.failure = QStringLiteral("Error: Unknown video standard %1").arg(media.video_standard);
            return 0;
        }
        media.video_bitrate = rate;
        // The eye's package and description count the pictures of its own
        // track, not those of the stereoscopic one.
        const qint64 pictures = m_eyePictures[pass];
        media.video_frames_intrinsic = pictures > 0 ? int(std::min<qint64>(pictures - 1, INT_MAX)) : media.video_frames;
    }

    // Each eye of a video/audio pair is an asset of its own: the split gave
    // its files their UUIDs.
    if (job.split && (media.stream_type == 10 || media.stream_type == 13)) {
        std::memcpy(media.video_uuid.bytes, m_pairVideoUuid[pass], 16);
        if (media.stream_type == 10 && !media.audio_path.isEmpty())
            std::memcpy(media.audio_uuid.bytes, m_pairAudioUuid[pass], 16);
    }

    // 5. Hashes and package.
    if (isPackageKind(media.stream_type)) {
        if (plan.newVideoUuid)
            media.video_uuid = job.videoUuid[pass];
        if (plan.newAudioUuid && !media.audio_path.isEmpty())
            media.audio_uuid = job.audioUuid[pass];
        std::memset(media.video_hash, 0, sizeof(media.video_hash));
        std::memset(media.audio_hash, 0, sizeof(media.audio_hash));
        CReport *report = fullTask() ? fullTask()->report : nullptr;
        auto hash = [&](const QString &name, quint8 *digest) {
            const QString path = temp + QLatin1Char('/') + name;
            if (!QFileInfo(path).isFile()) {
                job.failure = QStringLiteral("Error: Failed to find file %1 for hash operation").arg(path);
                return false;
            }
            QString error;
            if (hash_file(QFile::encodeName(path).constData(), digest, error, report) != 0) {
                job.failure = QStringLiteral("Error: [%1] Failed to calculate hash value: %2").arg(path, error);
                return false;
            }
            return true;
        };
        if (!hash(media.video_path, media.video_hash))
            return 0;
        if (!media.audio_path.isEmpty() && !hash(media.audio_path, media.audio_hash))
            return 0;
        krv_uuid_generate(media.cpl_uuid);
        krv_uuid_generate(media.pkl_uuid);
        CMxfXmlFile writer;
        QList<KrvMedia *> clips { &media };
        if (!writer.writePackage(job.clipFolder[pass], temp, job.uuidText[pass], clips, title,
                destination.m_category)) {
            job.failure = QStringLiteral("Error: Failed to create MXF xml files: ") + writer.errorText;
            return 0;
        }
    }

    // 6. Thumbnail: the source clip's, or one made from the video.
    const QString sourceThumbnail = job.videoPath + QStringLiteral(".png");
    const QString thumbnail = temp + QLatin1Char('/') + plan.videoName + QStringLiteral(".png");
    if (QFileInfo::exists(sourceThumbnail) && !job.split) {
        result = copyFile(sourceThumbnail, thumbnail);
        if (result != 1) {
            if (result == 0)
                job.failure = QStringLiteral("Error: Cannot copy thumbnail.");
            return result;
        }
    } else {
        const QString picture = (job.split || job.sourceMedia.stream_type == 9) ? plan.video : job.videoPath;
        CThumbnail maker;
        // A clip without a thumbnail is still a clip.
        maker.saveThumbnail(picture, thumbnail, step->job.profile.m_videoCodec, 0, &media, 240);
    }

    // 7. The raw container has become track files.
    if (media.stream_type == 9)
        media.stream_type = 10;
    media.priority = destination.m_entry.m_media.priority;
    media.validity = destination.m_entry.m_media.validity;

    if (!job.cdb.writeNewContentDbc(temp, media)) {
        job.failure = QStringLiteral("Error: Cannot save updated db file %1").arg(dbc);
        return 0;
    }
    return 1;
}
