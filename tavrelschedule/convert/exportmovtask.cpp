// The movie path of a QuickTime export and its audio dubbing task.

#include "exportmov.h"

#include "clipdb/cdb.h"
#include "media/audiodubbing.h"
#include "settings/fileops.h"
#include "settings/settings.h"
#include "sources/jobmodel.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"

#include <QDir>
#include <QFileInfo>

namespace movexport
{

bool splitMoviePath(const QString &path, QString &folder, QString &title, QString &error)
{
    const QFileInfo info(path);
    folder = QDir::cleanPath(info.absolutePath());
    // Less the last suffix only: "Reel.1.mov" and "Reel.2.mov" are two
    // movies, and so are their descriptions and indexes.
    title = info.completeBaseName();
    const QString name = info.fileName();
    // The title names the movie and its side files inside the folder.
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || !isPlainPathComponent(name) || !isPlainPathComponent(title)
        || path.endsWith(QLatin1Char('/')) || !QFileInfo(folder).isDir()) {
        error = QStringLiteral("Error: Invalid movie path %1").arg(path);
        return false;
    }
    return true;
}

QString movieDescriptionName(const QString &title)
{
    return title + QStringLiteral(".mov.dbc");
}

bool writeAudioDubTask(const CFullTask &entry, const QString &folder, QString &error, QString *taskFile)
{
    const CTask *first = entry.taskAt(0);
    const QString sourceFile = first ? first->sourceFile(0) : QString();
    const QString clipFolder = QFileInfo(sourceFile).absolutePath();
    myCDB source;
    if (sourceFile.isEmpty() || !source.loadFolder(4, clipFolder)) {
        error = QStringLiteral("Error: Failed to read source database %1.").arg(sourceFile);
        return false;
    }

    const CProfile &profile = first->job.profile;
    // Each export's dub reads its own movie's description.
    const QString description = folder + QLatin1Char('/') + movieDescriptionName(entry.title);
    CMySource dub(description, &profile, 0, profile.m_videoCodec, &source, QStringLiteral("Audio_dub_for_export"),
        QStringLiteral("-add"));

    // The name comes from the clip's description: it must stay inside the clip.
    const QString audioName = source.m_entry.m_media.audio_path;
    if (!isPlainPathComponent(audioName)
        || !dub.audioDubbing.addTracksFromFile(clipFolder + QLatin1Char('/') + audioName)) {
        error = QStringLiteral("Error: Failed to read source file for dub task with mov export.");
        return false;
    }
    dub.destination.m_entry.m_uuid = entry.uuid;
    dub.destination.m_category = first->job.destination.m_category;

    // Without a task folder the file would land wherever the path points.
    const QString tasks = globalSettings().tasksFolder();
    QString path;
    if (tasks.isEmpty()
        || !dub.writeTaskFile(tasks, path, QString(), QString(), QStringLiteral("Normal"),
            QString(), false, false, true)) {
        error = QStringLiteral("Error: Failed to create dub task for mov export.");
        return false;
    }
    if (taskFile)
        *taskFile = path;
    return true;
}

} // namespace movexport
