// The essence and frame index files a new clip gets in the work folder, by
// destination database type and encoding family: their names (UUIDs for
// digital-cinema track files, the clip title for device clips), the kinds
// they are created with, the index headers, and their closing.

#include "mediaconvert.h"

#include "clipdb/cdb.h"
#include "settings/fileops.h"
#include "settings/utils.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"

#include <QFile>

namespace
{

// Picture and sound track kinds of a cinema family; false for a family that
// has none.
bool cinemaKinds(const QString &family, int &video, int &audio)
{
    // Both results are set as a pair, so the sound track kind always follows the picture's
    // encoding: "JP2K FOR DCINEMA" gives FILE_MXF_JP2K with FILE_MXF_PCM_JP2K. The match is exact
    // and case-sensitive.
    if (family == QLatin1String("MPEG2 FOR DCINEMA") || family == QLatin1String("MPEG2 FOR VESTALINE")) {
        video = FILE_MXF_MPEG2;
        audio = FILE_MXF_PCM_MPEG2;
    } else if (family == QLatin1String("H264 FOR VESTALINE") || family == QLatin1String("H264 FOR DCINEMA")) {
        video = FILE_MXF_AVC;
        audio = FILE_MXF_PCM_AVC;
    } else if (family == QLatin1String("VC-1 FOR VESTALINE")) {
        video = FILE_MXF_VC1;
        audio = FILE_MXF_PCM_VC1;
    } else if (family == QLatin1String("JP2K FOR DCINEMA")) {
        video = FILE_MXF_JP2K;
        audio = FILE_MXF_PCM_JP2K;
    } else {
        // The two results stay untouched here, so callers must test the return value before they
        // use them.
        return false;
    }
    return true;
}

// Creates an index file and writes its header with the output frame rate.
bool createIndex(MyFile &file, const QString &path, const KrvMedia &readerMedia, bool longEntries,
    QString &error)
{
    // The rate is kept as a fraction in two 16-bit fields: 30000 over 1001 fits, while a numerator
    // above 65535 would lose its upper bits.
    MediaIndexHeader header;
    header.value64 = 0;
    header.value32 = 0;
    header.rate = quint16(readerMedia.frame_rate_num);
    header.scale = quint16(readerMedia.frame_rate_den);
    // The header is written only if the open succeeded, and either failure leaves its text in the
    // same file object. On success the file stays open for the entries until
    // closeDestinationFiles.
    if (!file.OpenWrite(FILE_INDEX, path) || !file.WriteIndexHeader(header, longEntries)) {
        error = file.LastError();
        return false;
    }
    return true;
}

} // namespace

QString CMediaConvert::destinationDbType() const
{
    // Worked out from the task at each call and not stored, so naming, opening and closing agree
    // only while the task's profile stays the same through the run.
    return m_pTask ? dbTypeOfProfile(m_pTask) : QString();
}

QString CMediaConvert::destinationFamily() const
{
    // Only the first sub-task counts. Without one the family is empty, which cinemaKinds refuses.
    const CTask *task = m_pTask ? m_pTask->taskAt(0) : nullptr;
    return task ? task->profileCodec() : QString();
}

bool CMediaConvert::destinationTitle(QString &title)
{
    title = m_pTask ? m_pTask->title : QString();
    // The title becomes a file name in the work folder.
    if (!isPlainPathComponent(title)) {
        m_errorText = QStringLiteral("Error: Invalid clip title %1").arg(title);
        return false;
    }
    return true;
}

bool CMediaConvert::destinationNames(int input, const KrvMedia *media, bool video, QString &essence,
    QString &index)
{
    // Gives bare file names, which the callers join to the work folder. The index name is written
    // only for types that have a separate index, so the caller must pass it in empty.
    if (!media) {
        m_errorText = QStringLiteral("Error: Failed to get media structure.");
        return false;
    }
    if (!validInput(input))
        return false;
    const QString type = destinationDbType();
    if (type == QLatin1String("DCP/PLX")) {
        // DCP names are built from the track's UUID and not from the title, so the text is checked
        // before it becomes part of a file name. Sound gives "wav_", the UUID and "_aud.mxf".
        const QString uuid = uuidText(video ? media->video_uuid : media->audio_uuid);
        if (!isWellFormedUuidText(uuid)) {
            m_errorText = QStringLiteral("Error: Invalid UUID %1").arg(uuid);
            return false;
        }
        if (!video) {
            essence = QLatin1String("wav_") + uuid + QLatin1String("_aud.mxf");
            return true;
        }
        // The prefix is chosen here but the file kind in cinemaKinds, so a new family has to be
        // considered in both places.
        const QString family = destinationFamily();
        const char *prefix = family == QLatin1String("JP2K FOR DCINEMA") ? "jp2k_"
            : family == QLatin1String("MPEG2 FOR DCINEMA")               ? "mpeg2_"
                                                                          : "h264_";
        essence = QLatin1String(prefix) + uuid + QLatin1String("_vid.mxf");
        return true;
    }
    QString title;
    if (!destinationTitle(title))
        return false;
    if (type == QLatin1String("Vestaline")) {
        essence = title + (video ? QLatin1String(".v.mxf") : QLatin1String(".a.mxf"));
    } else if (type == QLatin1String("Z4_UNCOMPRESSED")) {
        // One movie file holds both; each has an index of its own.
        essence = title + QLatin1String(".mov");
        // A title of "Feature" gives Feature.mov for picture and sound alike, with
        // Feature.mov.vid.idx and Feature.mov.aud.idx beside it.
        index = title + (video ? QLatin1String(".mov.vid.idx") : QLatin1String(".mov.aud.idx"));
    } else if (isJp2kDeviceType(type)) {
        essence = title + (video ? QLatin1String(".vid.mxf") : QLatin1String(".aud.mxf"));
    } else {
        // Taken by each type not matched above: "Feature" gives Feature.m2v with Feature.m2v.idx,
        // or Feature.aif with Feature.aif.idx.
        essence = title + (video ? QLatin1String(".m2v") : QLatin1String(".aif"));
        index = essence + QLatin1String(".idx");
    }
    return true;
}

int CMediaConvert::createVideoDestination(int input, KrvMedia *media)
{
    // destinationNames has to come first: it rejects a null media and a bad input number before
    // m_reader is indexed and media is written to. The result is 1 or -1, not a bool.
    QString essence, index;
    if (!destinationNames(input, media, true, essence, index))
        return -1;
    m_destVideoPath = m_workFolder + QLatin1Char('/') + essence;
    // An empty index name must stay an empty path. Joined to the folder it would look like a real
    // path to the isEmpty tests in the openers.
    const QString indexPath = index.isEmpty() ? QString() : m_workFolder + QLatin1Char('/') + index;
    if (!openVideoFiles(input, &m_reader[input].m_media, m_destVideoPath, indexPath, m_errorText, media))
        return -1;
    // Stored only once the files are open, and without the folder, unlike m_destVideoPath, which
    // holds the full path.
    media->video_path = essence;
    media->video_index_path = index;
    return 1;
}

bool CMediaConvert::openVideoFiles(int input, KrvMedia *readerMedia, const QString &videoPath,
    const QString &indexPath, QString &error, KrvMedia *media)
{
    if (!readerMedia || input < 0 || input > 1)
        return false;
    CMediaFile &reader = m_reader[input];
    const QString type = destinationDbType();
    if (isCinemaType(type)) {
        int video = 0, audio = 0;
        if (!cinemaKinds(destinationFamily(), video, audio))
            return false;
        // An older file of the same name is removed first. The result is ignored because having
        // nothing to remove is the normal case.
        QFile::remove(videoPath);
        // The reader's profile and level describe MPEG coding, so a JPEG 2000 track gets zeros
        // instead.
        const bool jp2k = video == FILE_MXF_JP2K;
        if (!m_videoFile.OpenWrite(video, videoPath, readerMedia, jp2k ? 0 : reader.m_mpegProfile,
                jp2k ? 0 : reader.m_mpegLevel, media)) {
            error = m_videoFile.LastError();
            return false;
        }
        return true;
    }
    if (type == QLatin1String("Korvel")) {
        if (!m_videoFile.OpenWrite(FILE_DATA, videoPath)) {
            error = m_videoFile.LastError();
            return false;
        }
        // With m_noExtraFiles set the index file is never opened, and the essence file alone makes
        // a success.
        if (m_noExtraFiles)
            return true;
        return createIndex(m_videoIndexFile, indexPath, *readerMedia, false, error);
    }
    if (type == QLatin1String("Z4_UNCOMPRESSED")) {
        const CTask *task = m_pTask ? m_pTask->taskAt(0) : nullptr;
        // A video-only export file has no sound track.
        const int channels = task && task->type == QLatin1String("Uncompressed mov file") ? 0 : 8;
        if (!m_videoFile.z4_openWrite(videoPath, readerMedia->video_standard, readerMedia->audio_type == 2,
                channels, reader.m_audioSampleRate, reader.m_targetBitRate == 8, 8)) {
            error = QStringLiteral("Error: Cannot create video file : %1").arg(m_videoFile.LastError());
            return false;
        }
        if (!m_noExtraFiles && !m_videoIndexFile.OpenWrite(FILE_INDEX, indexPath)) {
            error = m_videoIndexFile.LastError();
            return false;
        }
        // Available only after z4_openWrite has succeeded. It is handed to the reader before the
        // m_noExtraFiles return, since the reader needs the movie's context whether or not an
        // index is written.
        reader.m_pTargetContext = m_videoFile.GetZ4Context();
        if (m_noExtraFiles)
            return true;
        MediaIndexHeader header;
        header.rate = quint16(readerMedia->frame_rate_num);
        header.scale = quint16(readerMedia->frame_rate_den);
        // Asks for long index entries, where the "Korvel" indexes use the short form. Entries
        // written later must match the form declared in the header.
        if (!m_videoIndexFile.WriteIndexHeader(header, true)) {
            error = m_videoIndexFile.LastError();
            return false;
        }
        return true;
    }
    if (isJp2kDeviceType(type)) {
        if (!m_videoFile.OpenWrite(FILE_MXF_JP2K, videoPath, readerMedia, 0, 0, media)) {
            error = m_videoFile.LastError();
            return false;
        }
        return true;
    }
    return false;
}

int CMediaConvert::createAudioDestination(int input, KrvMedia *media)
{
    // Mirrors createVideoDestination. For "Z4_UNCOMPRESSED" the essence name is the .mov already
    // opened for the picture, so openAudioFiles opens only the index and leaves that path alone.
    QString essence, index;
    if (!destinationNames(input, media, false, essence, index))
        return -1;
    const QString type = destinationDbType();
    const QString audioPath = m_workFolder + QLatin1Char('/') + essence;
    const QString indexPath = index.isEmpty() ? QString() : m_workFolder + QLatin1Char('/') + index;
    if (!openAudioFiles(&m_reader[input].m_media, audioPath, indexPath, m_errorText, media))
        return -1;
    media->audio_path = essence;
    media->audio_index_path = index;
    // Sample and packing width are equal, so samples are stored without padding: 3 bytes each for
    // cinema types, 2 for the others.
    const int width = isCinemaType(type) ? 24 : 16;
    media->audio_sample_width = width;
    media->audio_packing_width = width;
    return 1;
}

bool CMediaConvert::openAudioFiles(KrvMedia *readerMedia, const QString &audioPath, const QString &indexPath,
    QString &error, KrvMedia *media)
{
    if (!readerMedia)
        return false;
    const QString type = destinationDbType();
    if (isCinemaType(type)) {
        int video = 0, audio = 0;
        if (!cinemaKinds(destinationFamily(), video, audio))
            return false;
        QFile::remove(audioPath);
        if (!m_audioFile.OpenWrite(audio, audioPath, readerMedia, 0, 0, media)) {
            error = m_audioFile.LastError();
            return false;
        }
        return true;
    }
    if (type == QLatin1String("Korvel")) {
        if (!m_audioFile.OpenWrite(FILE_DATA, audioPath)) {
            error = m_audioFile.LastError();
            return false;
        }
        if (indexPath.isEmpty() || m_noExtraFiles)
            return true;
        return createIndex(m_audioIndexFile, indexPath, *readerMedia, false, error);
    }
    if (type == QLatin1String("Z4_UNCOMPRESSED")) {
        // The picture file carries the sound.
        if (indexPath.isEmpty() || m_noExtraFiles)
            return true;
        // Long entries, to match the entry with long_entry set that closeDestinationFiles adds to
        // this index.
        return createIndex(m_audioIndexFile, indexPath, *readerMedia, true, error);
    }
    if (isJp2kDeviceType(type)) {
        QFile::remove(audioPath);
        // Device track files always carry eight channels.
        const qint32 tracks = readerMedia->audio_tracks;
        // readerMedia is the reader's own structure, so the count is changed only for the call and
        // put back before the result is looked at. A stereo source goes from 2 to 8 and back to 2,
        // even when the open fails.
        readerMedia->audio_tracks = 8;
        const bool ok = m_audioFile.OpenWrite(FILE_MXF_PCM_JP2K, audioPath, readerMedia, 0, 0, media);
        readerMedia->audio_tracks = tracks;
        if (!ok)
            error = m_audioFile.LastError();
        return ok;
    }
    return false;
}

int CMediaConvert::closeDestinationFiles()
{
    // Every file is closed; the first failure decides the result. A track
    // file that does not finalise is a lost clip, however whole it looked.
    QString failure;
    // Close runs while the argument is evaluated, so an earlier failure doesn't stop later files
    // from being closed. The fallback text matters because an empty string means success at the
    // end.
    auto check = [&failure](bool ok, const MyFile &file) {
        if (!ok && failure.isEmpty()) {
            failure = file.LastError();
            if (failure.isEmpty())
                failure = QStringLiteral("Error: Failed to close %1").arg(file.Path());
        }
    };
    if (destinationDbType() != QLatin1String("Z4_UNCOMPRESSED")) {
        // video_frames is one less than the count, so 99 means 100 frames. With dual3d two
        // pictures make one edit unit: 199 gives 200 / 2 = 100. That case is tested first, so it
        // is never doubled for fields; an interlaced JPEG 2000 track with 99 gives 200.
        int count = m_media.video_frames + 1;
        if (m_media.dual3d != 0)
            count = (m_media.video_frames + 1) / 2;
        // A JPEG 2000 track of an interlaced standard holds one edit unit
        // per field, and its duration counts them.
        else if (m_videoFile.Type() == FILE_MXF_JP2K && m_media.video_standard >= 0
            && m_media.video_standard < kVideoStandardCount && videoStandards[m_media.video_standard].interlaced != 0)
            count *= 2;
        check(m_videoFile.Close(count), m_videoFile);
    } else {
        // Must be read before CloseZ4File, which can still append the last sound. With 1000000
        // bytes written and 4096 added on closing, the entry gets offset 1000000 and size 4096.
        const qint64 written = m_videoFile.GetWrittenSize();
        qint64 lastBytes = 0;
        check(m_videoFile.CloseZ4File(lastBytes), m_videoFile);
        if (lastBytes > 0 && !m_noExtraFiles) {
            MediaIndexEntry entry;
            mediaidx_init_entry(&entry);
            entry.offset = quint64(written);
            entry.number = quint32(m_audioFrames + 1);
            entry.size = quint32(lastBytes);
            entry.picture_type = 1;
            entry.long_entry = 1;
            entry.reserved_a = 0;
            entry.reserved_b = 0xF6;
            entry.aux_value = 0;
            // This entry has to go in before m_audioIndexFile is closed below.
            if (!m_audioIndexFile.WriteIndex(entry)) {
                m_errorText = QStringLiteral("%1 (last audio frame)").arg(m_audioIndexFile.LastError());
                return -1;
            }
        }
    }
    // Close is also called on files this run never opened, such as the indexes under
    // m_noExtraFiles, so it has to accept that. Index files pass 0, as they have no duration to
    // record.
    check(m_videoIndexFile.Close(0), m_videoIndexFile);
    // audio_frames follows the same rule as video_frames: 99 stands for 100.
    check(m_audioFile.Close(m_media.audio_frames + 1), m_audioFile);
    check(m_audioIndexFile.Close(0), m_audioIndexFile);
    if (!failure.isEmpty()) {
        m_errorText = failure;
        return -1;
    }
    return 1;
}
