// Korvel clip add: a clip stored on a Korvel unit, described by its .krv
// descriptor, is downloaded over FTP into a temporary clip folder under the
// database's "_tMp" folder, described and put into the database in one step.
// The unit's files are only read.

#include "copythread.h"

#include "transfer/ftptransfer.h"
#include "worker/workerwindow.h"

#include "clipdb/cdb.h"
#include "clipdb/krvfile.h"
#include "clipdb/krvmedia.h"
#include "devices/deviceaccounts.h"
#include "media/thumbnail.h"
#include "settings/fileops.h"
#include "settings/report.h"
#include "settings/settings.h"
#include "sources/jobmodel.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"

#include <QFileInfo>

#include <cstring>

// Fetches one file of the unit to localPath and answers true once it is there. On false the job
// has already been wound up here: the outcome is logged and reported, both cancel flags and
// busyFlag are cleared and cleanupPath is removed. The caller therefore only returns and must not
// report a second time.
bool CCopyThread::downloadFromKorvel(const QString &remotePath, const QString &localPath, const QString &hostPart,
    const QString &cleanupPath, const QString &message)
{
    // The host part is the unit's address, then the descriptor's folder on
    // the unit when there is one; remote paths are relative to that folder.
    const int slash = hostPart.indexOf(QLatin1Char('/'));
    // With the host part "unit/clips" and the remote path "a.krv" the address is "unit" and the
    // file asked for is "clips/a.krv"; with plain "unit" it stays "a.krv".
    const QString address = slash < 0 ? hostPart : hostPart.left(slash);
    const QString remote = slash < 0 ? remotePath : hostPart.mid(slash + 1) + QLatin1Char('/') + remotePath;

    ftpTransfer ftp(QStringLiteral("guest"), korvelGuestPassword(), true);
    ftp.setPort(m_ftpPort);
    ftp.setLimits(m_ftpLimits);
    ftp.setMessage(message);
    // The progress and remaining time are kept in members as well as shown, because addKrvClip
    // repeats them in the status lines it writes between two downloads.
    ftp.setOwner(this, [this](const QString &m, const QString &s, const QString &p, const QString &r) {
        m_progressText = p;
        m_remainingText = r;
        reportProgress(m, s, p, r);
    });
    if (ftp.Download(remote, localPath, address))
        return true;

    // Read before the flags are cleared below: they are all that tells a cancelled download from a
    // failed one.
    if (cancelFlag.load() || commandCancelFlag.load()) {
        writeLog(QStringLiteral("Warning: Download has been cancelled"), 3);
        reportProgress(QStringLiteral("Download has been cancelled"), QStringLiteral("Cancelled"), QString(), QString());
    } else {
        // The transfer's status may span several lines; it is flattened to fit a single log line.
        QString status = ftp.status();
        status.replace(QLatin1Char('\n'), QLatin1Char(' '));
        status = status.trimmed();
        writeLog(QStringLiteral("Error: Cannot download file %1 (%2).").arg(remotePath, status), 4);
        // The cause the log has, in the line the user reads.
        QString cause = status;
        // The seven characters of "Error: " are cut because the text in front already starts with
        // them: "Error: timeout" ends up as "Error: Failed to download file a.krv: timeout".
        if (cause.startsWith(QLatin1String("Error: ")))
            cause.remove(0, 7);
        const QString failed = QStringLiteral("Error: Failed to download file %1").arg(remotePath);
        reportProgress(cause.isEmpty() ? failed + QLatin1Char('.') : failed + QStringLiteral(": ") + cause, kReportFailed,
            QString(), QString());
    }
    // Cleared whatever the cause of the failure was, so that a request made for this job does not
    // outlive it.
    cancelFlag = false;
    commandCancelFlag = false;
    busyFlag = false;
    if (!cleanupPath.isEmpty())
        removePath(cleanupPath);
    return false;
}

// Builds the clip in the temporary folder and hands it to the database only in moveIntoPlace. The
// descriptor is fetched first because it names the other files; the video, its index and the
// selected audio follow, then content.dbc and the thumbnail are made beside them. Every way out
// clears busyFlag, either here or in downloadFromKorvel.
void CCopyThread::addKrvClip()
{
    beginJob();
    CFullTask *ft = fullTask();
    CTask *step = ft ? ft->taskAt(0) : nullptr;
    // The last component of the source entry is cut off; what remains has to be the address of the
    // descriptor itself, ending in ".krv".
    QString location = step ? step->sourceFile(0) : QString();
    location = location.left(location.lastIndexOf(QLatin1Char('/')));

    writeLog(QStringLiteral("Application: %1 %2").arg(QStringLiteral("Tavrel Version"), QStringLiteral("5.2.11")), 1);
    writeLog(QStringLiteral("Adding %1 to Velmora Tavrel database...").arg(location), 1);
    // step is also null when there is no full task, so this one test lets the code below use ft
    // freely.
    if (!parentWindow() || !step) {
        reportProgress(QStringLiteral("Error: Pointer null"), kReportFailed, QString(), QString());
        busyFlag = false;
        return;
    }

    if (location.right(4).toLower() != QLatin1String(".krv")) {
        writeLog(QStringLiteral("Error: Source file %1 is not a krv file.").arg(location), 4);
        reportProgress(QStringLiteral("File is not a .krv file"), kReportFailed, QString(), QString());
        busyFlag = false;
        return;
    }
    const QString descriptorName = location.mid(location.lastIndexOf(QLatin1Char('/')) + 1);
    const int hostStart = 6; // after "ftp://"
    const QString hostPart = location.mid(hostStart, location.lastIndexOf(QLatin1Char('/')) - hostStart);

    // Folders: the title and UUID come from the task; a name that would
    // leave the database fails like a folder that cannot be made.
    const QString title = ft->title;
    const QString uuid = ft->uuid;
    // A destination set in the task wins over the database folder of the settings.
    QString dbFolder = step->destFolder.isEmpty() ? globalSettings().databaseFolder() : step->destFolder;
    // Trailing slashes must go before "_tMp" is appended: "/db/" would give "/db/_tMp" inside the
    // database instead of "/db_tMp" beside it. A lone "/" is kept.
    while (dbFolder.size() > 1 && dbFolder.endsWith(QLatin1Char('/')))
        dbFolder.chop(1);
    QString error;
    // An empty result means the name was refused; temp then stays empty too, so the single test
    // below covers both folders.
    const QString clipFolder = safeClipFolder(dbFolder, title, uuid, &error);
    const QString temp =
        clipFolder.isEmpty() ? QString() : safeClipFolder(dbFolder + QStringLiteral("_tMp"), title, uuid, &error);
    // A folder left by an earlier run is emptied: nothing stale is reused.
    // Only the last level is made: a database without "_tMp" fails here.
    if (temp.isEmpty() || !removePath(temp) || !makeFolder(temp) || !QFileInfo(temp).isDir()) {
        writeLog(QStringLiteral("%1: %2.").arg(QStringLiteral("Error: Cannot create database folder"),
                     clipFolder.isEmpty() ? title : clipFolder),
            4);
        reportProgress(QStringLiteral("Error: Cannot create database folder"), kReportFailed, QString(), QString());
        busyFlag = false;
        return;
    }

    // Every failure from here on takes the temporary folder with it.
    auto fail = [&](const QString &logText, const QString &reportText) {
        // The same wind-up that downloadFromKorvel does for a failed transfer, for the steps that
        // are not downloads.
        writeLog(logText, 4);
        reportProgress(reportText, kReportFailed, QString(), QString());
        cancelFlag = false;
        commandCancelFlag = false;
        removePath(temp);
        busyFlag = false;
    };

    // The local files are named after the title, not after the names on the unit: the title "News"
    // gives News.m2v and News.m2v.idx, the same names the record receives further down.
    const QString base = temp + QLatin1Char('/') + title;
    const QString localKrv = base + QStringLiteral(".krv");
    const QString localVideo = base + QStringLiteral(".m2v");
    const QString localVideoIndex = base + QStringLiteral(".m2v.idx");
    const QString localAudio = base + QStringLiteral(".aif");
    const QString localAudioIndex = base + QStringLiteral(".aif.idx");

    if (!downloadFromKorvel(descriptorName, localKrv, hostPart, temp, QStringLiteral("Downloading .krv file...")))
        return;

    KrvMedia media;
    if (!krv_media_load_file(localKrv, &media)) {
        const QString message = QStringLiteral("Error: Cannot read .krv file ") + descriptorName;
        fail(message, message);
        return;
    }
    const QString videoEntry = media.video_path;
    const QString videoIndexEntry = media.video_index_path;
    // The input count is tested first because the question is about input 0.
    const bool audioSelected = step->job.inputCount() > 0 && step->job.hasSelectedAudio(0);
    // Emptying the entry is enough to leave the sound out: an empty audioEntry is what the later
    // steps take to mean that there is no audio.
    if (!audioSelected)
        krv_media_clear_audio(&media);
    const QString audioEntry = media.audio_path;
    // An index named without an audio file is dropped, so it is neither checked nor fetched.
    const QString audioIndexEntry = audioEntry.isEmpty() ? QString() : media.audio_index_path;
    // Sound inside the video file: no separate audio file is fetched.
    const bool audioInVideo = !audioEntry.isEmpty() && audioEntry == videoEntry;

    if (videoEntry.isEmpty()) {
        fail(QStringLiteral("Cannot find video file %1").arg(videoEntry),
            QStringLiteral("Error: Cannot find video file"));
        return;
    }
    // The descriptor names files beside it: plain names only.
    for (const QString &entry : { videoEntry, videoIndexEntry, audioEntry, audioIndexEntry }) {
        // Each name is joined to a remote folder, so a name with a path in it could lead out of
        // the descriptor's folder. Empty names pass here; a missing index is caught at its own
        // step.
        if (!entry.isEmpty() && !isPlainPathComponent(entry)) {
            const QString message = QStringLiteral("Error: Invalid file name %1 in .krv file").arg(entry);
            fail(message, message);
            return;
        }
    }

    reportProgress(QStringLiteral("Downloading video file..."), kReportRunning, m_progressText, m_remainingText);
    writeLog(QStringLiteral("Downloading video file %1").arg(videoEntry), 1);
    if (!downloadFromKorvel(videoEntry, localVideo, hostPart, temp, QStringLiteral("Downloading video file...")))
        return;

    if (videoIndexEntry.isEmpty()) {
        fail(QStringLiteral("Cannot find video file index %1").arg(videoIndexEntry),
            QStringLiteral("Error: Cannot find video file index"));
        return;
    }
    reportProgress(QStringLiteral("Downloading video file index ..."), kReportRunning, m_progressText, m_remainingText);
    writeLog(QStringLiteral("Downloading video file index %1").arg(videoIndexEntry), 1);
    if (!downloadFromKorvel(videoIndexEntry, localVideoIndex, hostPart, temp,
            QStringLiteral("Downloading video file index...")))
        return;

    if (!audioEntry.isEmpty()) {
        if (!audioInVideo) {
            reportProgress(QStringLiteral("Downloading audio file ..."), kReportRunning, m_progressText, m_remainingText);
            writeLog(QStringLiteral("Downloading audio file %1").arg(audioEntry), 1);
            if (!downloadFromKorvel(audioEntry, localAudio, hostPart, temp, QStringLiteral("Downloading audio file...")))
                return;
        }
        // The audio index is fetched even when the sound is inside the video file, since it is a
        // file of its own in both cases.
        reportProgress(QStringLiteral("Downloading audio file index..."), kReportRunning, m_progressText, m_remainingText);
        writeLog(QStringLiteral("Downloading audio file index %1").arg(audioIndexEntry), 1);
        if (audioIndexEntry.isEmpty()) {
            fail(QStringLiteral("Error: Cannot find audio file index"), QStringLiteral("Cannot find audio file index"));
            return;
        }
        if (!downloadFromKorvel(audioIndexEntry, localAudioIndex, hostPart, temp,
                QStringLiteral("Downloading audio index file...")))
            return;
    }

    // The record as the unit wrote it, then this database's identity.
    media = KrvMedia();
    // Read a second time because the first copy may have had its audio cleared. Fields that are
    // not overwritten below keep the values of the unit.
    if (!krv_media_load_file(localKrv, &media)) {
        const QString message = QStringLiteral("Unable to read .krv file %1. Cannot modify krv file").arg(localKrv);
        fail(QStringLiteral("Error: ") + message, message);
        return;
    }
    const myCDB &destination = step->job.destination;
    // A feature title "News" in the category "Sport" gives "News/Sport".
    media.comment = destination.m_featureTitle + QLatin1Char('/') + destination.m_category;
    media.generated_from = QStringLiteral("Korvel (Ip: %1)").arg(hostPart);
    media.enc_type = ft->encoding;
    // The cut counts bytes after the conversion, not characters. The field is zeroed first, so a
    // shorter id is followed by zeros.
    const QByteArray id = step->job.clipId().toLocal8Bit().left(8);
    std::memset(media.id83, 0, sizeof(media.id83));
    std::memcpy(media.id83, id.constData(), size_t(id.size()));
    krv_uuid_parse(media.uuid, uuid);
    media.title = title;
    // Names without a folder stay valid when the whole folder is moved into the database.
    media.video_path = title + QStringLiteral(".m2v");
    media.video_index_path = title + QStringLiteral(".m2v.idx");
    if (!audioEntry.isEmpty()) {
        // Only names of files that were written.
        media.audio_path = audioInVideo ? media.video_path : title + QStringLiteral(".aif");
        // Keeps the ".aif.idx" name even where audio_path is the video file, because that is the
        // name the index was downloaded under.
        media.audio_index_path = title + QStringLiteral(".aif.idx");
    } else {
        krv_media_clear_audio(&media);
    }
    // Priority and validity are taken from the job's destination, not from the unit's descriptor.
    media.priority = destination.m_entry.m_media.priority;
    media.validity = destination.m_entry.m_media.validity;

    myCDB record;
    const QString dbc = temp + QStringLiteral("/content.dbc");
    if (!record.writeNewContentDbc(temp, media)) {
        const QString message = QStringLiteral("Cannot save updated db file %1").arg(dbc);
        fail(QStringLiteral("Error: ") + message, message);
        return;
    }
    // The descriptor has now been read for the last time; left here it would move into the
    // database along with the clip.
    removePath(localKrv);

    // Made before the move, while the video is still at localVideo; the picture, such as
    // News.m2v.png, then travels with the folder.
    CThumbnail thumbnail;
    // A clip without a thumbnail is still a clip.
    thumbnail.saveThumbnail(localVideo, localVideo + QStringLiteral(".png"), step->profileCodec(), 0, &media, 240);

    // One step into the database: an older clip of that name is exchanged
    // out, never deleted first.
    bool replaced = false;
    if (!moveIntoPlace(temp, clipFolder, &replaced)) {
        const QString message = QStringLiteral("Error: Cannot move folder %1 to %2").arg(temp, clipFolder);
        fail(message, message);
        return;
    }
    // Clears whatever the exchange left at the temporary path. It must not run before the move has
    // succeeded, because until then temp holds the new clip.
    removePath(temp);

    writeLog(QStringLiteral("Process completed. Elapsed time: %1").arg(elapsedText()), 1);
    writeLog(QStringLiteral("Process done."), 1);
    reportProgress(QStringLiteral("Process done."), QStringLiteral("Done"), QStringLiteral("100%"), QString());
    // The worker is marked free before the signal goes out, and updated_db is emitted on success
    // alone.
    busyFlag = false;
    emit updated_db(QStringList { clipFolder });
}
