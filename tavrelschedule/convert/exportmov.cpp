// The QuickTime movie exports of the conversion worker: the movie is written
// by an ordinary import into the folder the task names, and a "Mov file"
// gets the source clip's sound afterwards through an audio dubbing task.

#include "convertthread.h"
#include "exportmov.h"
#include "mediaconvert.h"

#include "worker/workerwindow.h"

#include "settings/fileops.h"
#include "settings/report.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"

#include <memory>

namespace
{

// Only a minimum for starting; the size of the finished movie is not estimated.
constexpr quint64 kExportFreeSpace = 5242880; // 5 MiB

} // namespace

void CConvertThread::exportMov()
{
    // With no sub-task there is nothing to report on, but the worker must still be released, or
    // startJob would refuse each later task.
    CFullTask *entry = fullTask();
    CTask *first = entry ? entry->taskAt(0) : nullptr;
    if (!first) {
        busyFlag = false;
        return;
    }
    WorkerWindow *window = parentWindow();
    auto setStatus = [&](const QString &status) {
        if (window)
            window->setFullTaskStatus(taskId, status);
    };
    auto log = [&](const QString &text, int level) {
        if (entry->log)
            entry->log->writeLog(text, level);
    };
    auto line = [&](const QString &text, const QString &progress, const QString &remaining, const QString &status) {
        if (entry->report)
            entry->report->writeStatus(text, progress, remaining, status);
    };
    // Reports first and clears busyFlag last, because startJob may hand over another task once it
    // is false.
    auto fail = [&](const QString &error) {
        log(error, 4);
        line(error, QStringLiteral("..."), QStringLiteral(" "), QStringLiteral("Failed"));
        setStatus(QStringLiteral("Failed"));
        busyFlag = false;
    };

    QString folder, name, error;
    // The title of an export task holds the movie's path. A bad path is reported only after the
    // "Running" lines, so the log shows which export failed.
    const bool pathOk = movexport::splitMoviePath(entry->title, folder, name, error);
    // The engine builds its file name from the title and accepts only a plain path component, so
    // the folder part has to be gone before the run.
    if (pathOk)
        entry->title = name;

    const QString text = QStringLiteral("Exporting uncompressed mov file %1").arg(name);
    line(text, QString(), QString(), QStringLiteral("Running"));
    setStatus(QStringLiteral("Running"));
    log(text, 1);

    if (!pathOk) {
        fail(error);
        return;
    }
    if (!hasFreeDiskSpace(folder, kExportFreeSpace)) {
        fail(QStringLiteral("Error: Disk is full."));
        return;
    }

    // Both export types share this run. The type decides whether index files are written and
    // whether a dubbing task follows.
    const bool movFile = first->type == QLatin1String("Mov file");
    // The uncompressed movie is the whole export: no index files beside it.
    auto run = std::make_unique<CMediaConvert>(entry, folder, folder, window, this, false,
        first->type == QLatin1String("Uncompressed mov file"), -1);
    run->m_taskId = first->identifier;
    run->m_descriptionName = movexport::movieDescriptionName(name);
    // Published only while the run lasts, and set back to null before the object is destroyed, so
    // the member never points at a deleted engine.
    engine = run.get();
    const bool imported = runEngine(*run, nullptr);
    engine = nullptr;
    run.reset();

    if (!imported) {
        // An interruption is tested before a cancel command, so it decides the log text when both
        // are set. Both end as "Cancelled"; only a run with neither flag counts as "Failed".
        if (cancelFlag) {
            log(QStringLiteral("Warning : Process has been cancelled (?)."), 3);
            line(text, QStringLiteral("..."), QStringLiteral(" "), QStringLiteral("Cancelled"));
            setStatus(QStringLiteral("Cancelled"));
        } else if (commandCancelFlag) {
            log(QStringLiteral("Warning : Export has been cancelled."), 3);
            line(text, QStringLiteral("..."), QStringLiteral(" "), QStringLiteral("Cancelled"));
            setStatus(QStringLiteral("Cancelled"));
        } else {
            log(QStringLiteral("Error: Process has failed."), 4);
            line(text, QStringLiteral("..."), QStringLiteral(" "), QStringLiteral("Failed"));
            setStatus(QStringLiteral("Failed"));
        }
        return;
    }

    // The movie stays where the import put it whatever happens to the task.
    if (movFile && !movexport::writeAudioDubTask(*entry, folder, error)) {
        // The export is reported as failed although the movie itself is complete on disk.
        fail(error);
        log(QStringLiteral("Error: Failed to create database for %1.").arg(first->sourceFile(0)), 4);
        return;
    }

    const QString done = QStringLiteral("Mov file has been successfully created.");
    line(done, QStringLiteral("100%"), QString(), QStringLiteral("Done"));
    setStatus(QStringLiteral("Done"));
    log(done, 1);
    // Cleared after the last use of entry, since a new task can be accepted from here on.
    busyFlag = false;
}
