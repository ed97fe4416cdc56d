// The database clip add: one clip of another clip database, named by its
// content.dbc, taken into the current database; or, for a "Split_3D" task,
// a stereoscopic clip made into a left and a right clip.
//
// Every pass is built in its own folder under the database's "_tMp" folder
// and only the finished folders are moved into the database, each in one
// step. A split moves both clips or neither: a failure anywhere, also in the
// second move, leaves the database folder as it was.

#include "copythread.h"
#include "dbclipjob.h"

#include "mxf/AS_DCP.h"
#include "settings/fileops.h"
#include "settings/report.h"
#include "settings/settings.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace {


// The database type that takes a clip of this stream type; empty for a
// type any database takes.
QString databaseTypeFor(int streamType)
{
    // Types that share a label share a database type, so 12, 14 and 15 all need "Vestaline". A
    // type not listed, such as 6, gives the empty string, which addDbClip() takes as no
    // restriction.
    switch (streamType) {
    case 5:
        return QStringLiteral("Korvel");
    case 7:
    case 11:
        return QStringLiteral("DCP/PLX");
    case 8:
        return QStringLiteral("Z4_UNCOMPRESSED");
    case 9:
    case 10:
        return QStringLiteral("Z4_HD");
    case 12:
    case 14:
    case 15:
        return QStringLiteral("Vestaline");
    case 13:
        return QStringLiteral("QRT");
    default:
        return QString();
    }
}

bool isAvcFile(const QString &path)
{
    // The kind starts as unknown and counts only when the probe succeeds, so a file that cannot be
    // read is reported as not AVC rather than as an error.
    ASDCP::EssenceType_t kind = ASDCP::ESS_UNKNOWN;
    return ASDCP_SUCCESS(ASDCP::EssenceType(QFile::encodeName(path).constData(), kind))
        && kind == ASDCP::ESS_AVC_VES;
}

// A killed split leaves its passes under random UUIDs that no later run
// names again: every folder of the pass title and some UUID goes.
void removeLeftovers(const QString &tempRoot, const QString &title)
{
    // UUID text without braces is 36 characters long. For the title "Film_left" the prefix is 10
    // characters, so only names of exactly 46 are considered. That length test keeps a longer
    // title such as "Film_left-b" out, although it starts with the same prefix.
    const QString prefix = title + QLatin1Char('-');
    // Hidden folders are listed too, because a title that starts with a dot gives a hidden folder
    // on Unix. Symbolic links are left out, so a link is not taken for a leftover folder.
    const QFileInfoList entries =
        QDir(tempRoot).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::Hidden);
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        if (name.size() == prefix.size() + 36 && name.startsWith(prefix)
            && !QUuid::fromString(QStringView(name).mid(prefix.size())).isNull())
            removePath(entry.filePath());
    }
}

} // namespace

void CCopyThread::addDbClip()
{
    DbClipJob job;

    // A pass's tempFolder stays empty until its folder has been made, so this can run at any point
    // and skips passes that were not set up yet.
    auto removeTemps = [&job]() {
        for (int p = 0; p < 2; ++p)
            if (!job.tempFolder[p].isEmpty())
                removePath(job.tempFolder[p]);
    };
    // For failures once temporary folders may exist; the earlier checks call failJob() directly.
    // The folders go first, so that on a full disk there is room again when the message is logged.
    auto fail = [&](const QString &message) {
        cancelFlag = false;
        removeTemps();
        failJob(message);
    };
    // A cancelled job ends without an error message. The request is cleared here, and busyFlag
    // falls last, after the folders are gone.
    auto endCancelled = [&]() {
        removeTemps();
        cancelFlag = false;
        busyFlag = false;
    };
    // A routine's result: 1 goes on, 0 fails with `message`, -1 ends cancelled.
    auto settle = [&](int result, const QString &message) {
        // When this returns false the job has already been ended and cleaned up, so the caller
        // must do nothing but return. Any result other than 1 or 0 takes the cancelled branch.
        if (result == 1)
            return true;
        if (result == 0)
            fail(message);
        else
            endCancelled();
        return false;
    };
    auto copyFailed = [](const QString &source, const QString &destination) {
        return QStringLiteral("Error: Cannot copy file %1 to %2.").arg(source, destination);
    };

    beginJob();
    writeLog(QStringLiteral("Application: %1 %2").arg(QStringLiteral("Tavrel Version"), QStringLiteral("5.2.11")), 1);

    CFullTask *fullTask = this->fullTask();
    job.step = fullTask ? fullTask->taskAt(0) : nullptr;
    if (!parentWindow() || !job.step) {
        reportProgress(QStringLiteral("Error: Pointer null"), QStringLiteral("Failed"), QString(), QString());
        busyFlag = false;
        return;
    }
    CTask *step = job.step;
    job.split = step->isSplit3D();
    job.passes = job.split ? 2 : 1;
    job.sourceDbc = step->sourceFile(0);
    // A task titled "Film" gives the clips "Film_left" and "Film_right". The different titles also
    // matter further down, where the leftover sweep for the right eye must not match the left
    // eye's new folder.
    if (job.split) {
        job.title[0] = step->job.title + QStringLiteral("_left");
        job.title[1] = step->job.title + QStringLiteral("_right");
    } else {
        job.title[0] = step->job.title;
        writeLog(QStringLiteral("Adding %1 to Velmora database...").arg(job.sourceDbc), 1);
    }

    reportProgress(QStringLiteral("Copying files..."), kReportRunning, QString(), QString());

    // The comparison ignores case, so "CONTENT.DBC" is accepted as well.
    if (job.sourceDbc.right(4).toLower() != QLatin1String(".dbc")) {
        writeLog(QStringLiteral("Error: Source file %1 is not a db file.").arg(job.sourceDbc), 4);
        reportProgress(QStringLiteral("Error: File is not a db file"), QStringLiteral("Failed"), QString(), QString());
        busyFlag = false;
        return;
    }
    qint64 size = 0;
    if (!checkSourceFile(job.sourceDbc, size))
        return;
    // m_totalSize collects the bytes the job is expected to write and later decides the disk space
    // check. The description counts twice in a split because each of the two clips gets its own.
    m_totalSize += job.split ? 2 * size : size;

    writeLog(QStringLiteral("Debug: Reading db file %1 ").arg(job.sourceDbc), 0);
    if (!job.cdb.loadContentDbc(job.sourceDbc, job.media)) {
        writeLog(QStringLiteral("Error: Cannot read db file %1 ").arg(job.sourceDbc), 4);
        reportProgress(QStringLiteral("Error: Cannot read db file %1").arg(job.sourceDbc), QStringLiteral("Failed"),
            QString(), QString());
        busyFlag = false;
        return;
    }

    // A type with a fixed database type must match the current profile exactly. This is settled
    // before any folder is made, so a refused clip leaves nothing to clean up.
    const QString requiredType = databaseTypeFor(job.media.stream_type);
    if (!requiredType.isEmpty() && dbTypeOfProfile(fullTask) != requiredType) {
        failJob(QStringLiteral("Error: db file %1 is not compatible with current database").arg(job.sourceDbc));
        return;
    }
    // Only a stereoscopic clip has two eyes to split: any other would give
    // two clips of alternate pictures.
    if (job.split && job.media.dual3d == 0) {
        failJob(QStringLiteral("Error: Selected database is not a 3D file."));
        return;
    }

    // Names read from the description are plain names inside its folder.
    job.sourceFolder = QFileInfo(job.sourceDbc).absolutePath();
    // Rejects a name that is more than a single path component, such as "../other.mxf", so that
    // the description cannot point outside its own folder. It reports the failure itself; callers
    // only return.
    auto sourcePath = [&job, this](const QString &name, QString &path) {
        if (!isPlainPathComponent(name)) {
            failJob(QStringLiteral("Error: Invalid file name %1 in db file %2").arg(name, job.sourceDbc));
            return false;
        }
        path = job.sourceFolder + QLatin1Char('/') + name;
        return true;
    };

    if (!sourcePath(job.media.video_path, job.videoPath))
        return;
    if (!checkSourceFile(job.videoPath, size))
        return;
    // Counted once even for a split, since each stored picture goes to one eye only and the two
    // files together hold about as much as the source.
    m_totalSize += size;
    // The name must have at least four characters: "a.b" is refused, "a.bc" passes.
    if (job.media.video_path.size() <= 3) {
        failJob(QStringLiteral("Invalid string filename length"));
        return;
    }
    QString extData;
    // These two names are not in the description but derived from the video's: "film.vid" needs
    // "film.vid.ext" and "film.vid.ext.idx" beside it. Both must exist when the flag is set, and
    // they count once because only the first clip receives them.
    if (job.media.stream_type == 8 && job.media.z4_extended_line == 1) {
        extData = job.videoPath + QStringLiteral(".ext");
        if (!checkSourceFile(extData, size))
            return;
        m_totalSize += size;
        if (!checkSourceFile(extData + QStringLiteral(".idx"), size))
            return;
        m_totalSize += size;
    }
    const int type = job.media.stream_type;
    QString videoIndexSource;
    // For types 11, 12, 14 and 15 a video index is ignored even if the description names one. A
    // missing name is no error yet: videoIndexSource stays empty, and types 5 and 8 are checked
    // for it just before the index copy.
    if (type != 11 && type != 12 && type != 14 && type != 15 && !job.media.video_index_path.isEmpty()) {
        if (!sourcePath(job.media.video_index_path, videoIndexSource) || !checkSourceFile(videoIndexSource, size))
            return;
        m_totalSize += size;
    }
    // The input count is tested first because input 0 can only be asked about when the task has
    // one. Unselected sound is cleared from the record here, ahead of the checks below, which go
    // by the record's audio path.
    job.audioSelected = step->job.inputCount() > 0 && step->job.hasSelectedAudio(0);
    if (!job.audioSelected)
        krv_media_clear_audio(&job.media);
    if (!job.media.audio_path.isEmpty()) {
        QString path;
        // Sound held in the video file itself was already checked and counted with it. Separate
        // sound counts twice in a split, as both eyes get the whole track.
        if (job.media.audio_path != job.media.video_path) {
            if (!sourcePath(job.media.audio_path, path) || !checkSourceFile(path, size))
                return;
            m_totalSize += job.split ? 2 * size : size;
        }
        if (type == 5 || type == 8) {
            if (!job.media.audio_index_path.isEmpty()) {
                if (!sourcePath(job.media.audio_index_path, path) || !checkSourceFile(path, size))
                    return;
                m_totalSize += job.split ? 2 * size : size;
            }
        }
    }
    // Must come after the sound selection and before the video stage, which changes dual3d or the
    // video UUID in job.media. The later passes can still see the source's values here.
    job.sourceMedia = job.media;
    // The file is probed last, and only for types 7 and 11 with a nonzero mpeg_gop_struct. The
    // answer feeds the file plan of each pass.
    job.sourceIsAvc = (type == 7 || type == 11) && job.media.mpeg_gop_struct != 0 && isAvcFile(job.videoPath);

    // Folders.
    job.dbFolder = step->destFolder.isEmpty() ? globalSettings().databaseFolder() : step->destFolder;
    // The temporary root is made by appending to this path. "/data/db/" would give
    // "/data/db/_tMp", inside the database, instead of "/data/db_tMp" beside it. A lone "/" is
    // kept.
    while (job.dbFolder.size() > 1 && job.dbFolder.endsWith(QLatin1Char('/')))
        job.dbFolder.chop(1);
    const QString tempRoot = job.dbFolder + QStringLiteral("_tMp");
    for (int p = 0; p < job.passes; ++p) {
        // A split makes two clips from one task entry, so each eye needs a new UUID. A plain add
        // uses the UUID the task already holds, so running it again leads to the same folder
        // names.
        job.uuidText[p] = job.split ? QUuid::createUuid().toString(QUuid::WithoutBraces)
                                    : step->job.destination.m_entry.m_uuid;
        QString error;
        job.clipFolder[p] = safeClipFolder(job.dbFolder, job.title[p], job.uuidText[p], &error);
        // An empty clipFolder makes this empty too, so the single test below covers a refusal of
        // either path.
        const QString temp = job.clipFolder[p].isEmpty()
            ? QString()
            : safeClipFolder(tempRoot, job.title[p], job.uuidText[p], &error);
        // A folder left by a killed run is emptied: nothing stale is reused.
        // Only the last level is made: a database without "_tMp" fails here.
        if (!temp.isEmpty() && job.split)
            removeLeftovers(tempRoot, job.title[p]);
        // The empty test has to stay first: it keeps removePath() and makeFolder() from being
        // called with an empty path.
        if (temp.isEmpty() || !removePath(temp) || !makeFolder(temp)
            || !QFileInfo(temp).isDir()) {
            writeLog(QStringLiteral("%1: %2.").arg(QStringLiteral("Error: Cannot create database folder"),
                         temp.isEmpty() ? job.title[p] : temp),
                4);
            reportProgress(QStringLiteral("Error: Cannot create database folder"), QStringLiteral("Failed"),
                QString(), QString());
            cancelFlag = false;
            removeTemps();
            busyFlag = false;
            return;
        }
        // Recorded only once the folder exists, which hands it to removeTemps(). If the second
        // pass fails above, the first pass's folder is still removed.
        job.tempFolder[p] = temp;
        krv_uuid_generate(job.videoUuid[p]);
        krv_uuid_generate(job.audioUuid[p]);
        job.plan[p] = planClipFiles(job.media, job.split, p, job.sourceIsAvc, temp, job.title[p],
            job.videoUuid[p], job.audioUuid[p]);
    }

    if (checkCancelled()) {
        endCancelled();
        return;
    }

    const ClipFilePlan &first = job.plan[0];
    // The margin is 5 * 1024 * 1024 bytes, so sources of 1,000,000,000 bytes ask for
    // 1,005,242,880. From here on temporary folders exist, so errors must go through fail() or
    // settle(), not failJob().
    if (!hasFreeDiskSpace(job.tempFolder[0], quint64(m_totalSize.load()) + 5242880)) {
        fail(QStringLiteral("Error: Cannot execute operation. Insufficient disk space."));
        return;
    }

    // The video.
    if (job.split) {
        reportProgress(QStringLiteral("Splitting video file..."), kReportRunning, QString(), QString());
        writeLog(QStringLiteral("Splitting video file %1").arg(job.videoPath), 1);
        int result;
        if (first.videoRoutine == PlanRoutine::SplitEssence) {
            // splitEssence() copies this record into each eye's track header, and an eye on its
            // own is not stereoscopic. sourceMedia keeps the original value.
            job.media.dual3d = 0;
            result = splitEssence(job.videoPath, job.plan[0].video, job.plan[1].video, &job.media, job.videoUuid[0],
                job.videoUuid[1]);
        } else {
            // The audio name passed sourcePath() earlier, or equals the video name that did, so it
            // can be joined to the folder directly. Without sound the path stays empty.
            QString audioSource;
            if (!job.media.audio_path.isEmpty())
                audioSource = job.sourceFolder + QLatin1Char('/') + job.media.audio_path;
            result = splitIndexedFile(job.videoPath, audioSource, videoIndexSource, job.plan[0].video,
                job.plan[1].video, job.plan[0].splitVideoIndex, job.plan[1].splitVideoIndex, &job.media);
        }
        if (!settle(result, QStringLiteral("Error: Cannot split file %1.").arg(job.videoPath)))
            return;
    } else {
        reportProgress(QStringLiteral("Copying video file..."), kReportRunning, QString(), QString());
        writeLog(QStringLiteral("Copying video file %1").arg(job.videoPath), 1);
        // Set before the copy, because copyEssence() writes the new track's header from this
        // record.
        if (first.newVideoUuid)
            job.media.video_uuid = job.videoUuid[0];
        int result;
        switch (first.videoRoutine) {
        case PlanRoutine::ConvertContainer:
            result = convertVideoIndex(job.videoPath, first.video, &job.media);
            break;
        case PlanRoutine::CopyEssence:
            // The last argument selects the video frame count. video_frames is the index of the
            // last frame, so 239 means 240 frames are copied; for a stereoscopic clip the track is
            // then closed with a duration of 120 pictures.
            result = copyEssence(job.videoPath, first.video, &job.media, false);
            break;
        default:
            result = copyFile(job.videoPath, first.video);
            break;
        }
        if (!settle(result, copyFailed(job.videoPath, first.video)))
            return;
    }

    // Extended-line files, into the first clip only.
    if (!first.extData.isEmpty()) {
        reportProgress(QStringLiteral("Copying data file for extended line support..."), kReportRunning, m_progressText,
            m_remainingText);
        writeLog(QStringLiteral("Copying data file for extended line support: %1").arg(extData), 1);
        if (!settle(copyFile(extData, first.extData), copyFailed(extData, first.extData)))
            return;
        const QString extIndex = extData + QStringLiteral(".idx");
        reportProgress(QStringLiteral("Copying data file index for extended line support..."), kReportRunning,
            m_progressText, m_remainingText);
        writeLog(QStringLiteral("Copying data file index for extended line support: %1").arg(extIndex), 1);
        if (!settle(copyFile(extIndex, first.extIndex), copyFailed(extIndex, first.extIndex)))
            return;
    }

    // The whole clip's video index (a split has written each eye's own).
    if ((type == 5 || type == 8) && !job.split) {
        // The earlier check let a missing index name pass, but these two types cannot do without
        // the file.
        if (job.media.video_index_path.isEmpty()) {
            writeLog(QStringLiteral("Cannot find video file index %1").arg(job.media.video_index_path), 4);
            fail(QStringLiteral("Error: Cannot find video file index"));
            return;
        }
        if (checkCancelled()) {
            endCancelled();
            return;
        }
        reportProgress(QStringLiteral("Copying video index file..."), kReportRunning, m_progressText, m_remainingText);
        writeLog(QStringLiteral("Copying video index file %1").arg(videoIndexSource), 1);
        if (!settle(copyFile(videoIndexSource, first.videoIndex), copyFailed(videoIndexSource, first.videoIndex)))
            return;
    }

    // The passes: each clip complete in its temporary folder first.
    for (int p = 0; p < job.passes; ++p) {
        int result = copyPassAudio(job, p);
        // The description is written only after the pass's sound has succeeded. Either step may
        // fail or be cancelled, and since nothing has been moved yet, dropping the temporary
        // folders also discards a first pass that was already complete.
        if (result == 1)
            result = writeClipDescription(job, p);
        if (result != 1) {
            if (result == 0)
                fail(job.failure);
            else
                endCancelled();
            return;
        }
    }

    // Into the database, all or nothing.
    bool replaced[2] = { false, false };
    for (int p = 0; p < job.passes; ++p) {
        // There is no cancel check in this loop, so a split cannot be stopped between its two
        // moves. replaced[p] records whether an older clip was exchanged into the temporary
        // folder, which the undo below needs to know.
        if (moveIntoPlace(job.tempFolder[p], job.clipFolder[p], &replaced[p]))
            continue;
        const QString message =
            QStringLiteral("Error: Cannot move folder %1 to %2").arg(job.tempFolder[p], job.clipFolder[p]);
        // If the second move fails (p = 1), this takes the first clip out again; if the first
        // fails, it does nothing. It must run before fail(), which deletes the temporary folders,
        // and one of them may hold the older clip that has to go back.
        for (int q = p - 1; q >= 0; --q)
            takeOutOfPlace(job.tempFolder[q], job.clipFolder[q], replaced[q]);
        fail(message);
        return;
    }
    // The clips replaced, exchanged out of the database.
    for (int p = 0; p < job.passes; ++p)
        removePath(job.tempFolder[p]);

    writeLog(QStringLiteral("Process completed. Elapsed time: %1").arg(elapsedText()), 1);
    QStringList folders;
    for (int p = 0; p < job.passes; ++p)
        folders << job.clipFolder[p];
    // Sent only when all clips are in place, with one folder for a plain add and two for a split.
    emit updated_db(folders);
    writeLog(QStringLiteral("Process done."), 1);
    reportProgress(QStringLiteral("Process done."), QStringLiteral("Done"), QStringLiteral("100%"), QString());
    busyFlag = false;
}
