// Handing a task-list entry to the conversion-side workers.

#include "mainwindow.h"

#include "convert/convertthread.h"
#include "copy/copythread.h"
#include "dub/audiodubthread.h"
#include "dub/audrix.h"

#include "media/audiodubbing.h"
#include "settings/report.h"
#include "tasks/task.h"

#include <QDir>
#include <QFileInfo>

namespace {

void writeStartLine(CFullTask *entry)
{
    if (entry->report)
        entry->report->writeStatus(QStringLiteral("Pre-processing task..."), QStringLiteral("..."),
            QStringLiteral(" "), QStringLiteral("Running"));
}

// The hand-over every worker shares; the busy flag is set before the thread
// runs so the next busy test sees it even before the thread is scheduled.
void handOver(CWorkerThread *worker, CFullTask *entry)
{
    worker->busyFlag = true;
    worker->cancelFlag = false;
    worker->commandCancelFlag = false;
    worker->setFullTask(entry);
    worker->setTask(entry->taskAt(0));
}

bool goesToCopyWorker(const QString &source)
{
    return source.contains(QLatin1String("ftp://")) || source.right(4).toLower() == QLatin1String(".dbc");
}

} // namespace

bool MainWindow::startImportTask(CFullTask *fullTask)
{
    CTask *step = fullTask ? fullTask->taskAt(0) : nullptr;
    if (!step)
        return false;
    const QString source = step->sourceFile(0);

    if (goesToCopyWorker(source)) {
        if (!m_pCopyThread || m_pCopyThread->isBusy())
            return false;
        fullTask->status = QStringLiteral("Running");
        if (auto *copy = qobject_cast<CCopyThread *>(m_pCopyThread))
            return copy->startJob(fullTask); // writes the start line itself
        handOver(m_pCopyThread, fullTask);
        writeStartLine(fullTask);
        m_pCopyThread->start(QThread::InheritPriority);
        return true;
    }

    if (!m_pConvertThread || m_pConvertThread->isBusy())
        return false;
    // Audio that FFmpeg cannot decode goes through the audio converter.
    const bool viaConverter = step->job.inputCount() == 1 && step->job.input(0)->hasSelectedAudio()
        && !isNotWmaProFile(source);
    fullTask->status = QStringLiteral("Running");
    writeStartLine(fullTask);
    if (auto *convert = qobject_cast<CConvertThread *>(m_pConvertThread))
        return convert->startJob(fullTask, viaConverter);
    handOver(m_pConvertThread, fullTask);
    m_pConvertThread->start(QThread::InheritPriority);
    return true;
}

void MainWindow::startExportTask(CFullTask *fullTask)
{
    if (!fullTask || !m_pExportThread || m_pExportThread->isBusy())
        return;
    // The export worker writes every status of its job itself.
    handOver(m_pExportThread, fullTask);
    m_pExportThread->start(QThread::InheritPriority);
}

void MainWindow::startAudioDubTask(CFullTask *fullTask)
{
    CTask *step = fullTask ? fullTask->taskAt(0) : nullptr;
    if (!step || !m_pAudioDubThread || m_pAudioDubThread->isBusy())
        return;
    if (!step->job.input(0)) {
        failFullTask(fullTask, QStringLiteral("Error: Unable to find database source entry"));
        return;
    }
    const QString path = step->job.input(0)->file;
    auto *dub = qobject_cast<CAudioDubThread *>(m_pAudioDubThread);

    if (step->type == QLatin1String("Audio_dub_for_export")) {
        if (dub) {
            if (!dub->clip.loadContentDbc(path, dub->clip.m_entry.m_media)) {
                failFullTask(fullTask, QStringLiteral("Error: Failed to load temp db file"));
                return;
            }
            // The description the task names is this export's own: the run
            // removes it, and no other export's, when it ends.
            const QFileInfo description(path);
            dub->clip.m_entry.m_folder = description.absolutePath();
            dub->clip.m_entry.m_dbcPath = description.absoluteFilePath();
            dub->forExport = true;
        }
    } else {
        if (!QFileInfo(path).isDir()) {
            failFullTask(fullTask, QStringLiteral("Error: Unable to find database source entry"));
            return;
        }
        if (dub && !dub->clip.loadFolder(4, path)) {
            failFullTask(fullTask, QStringLiteral("Error: Failed to read database source entry"));
            return;
        }
        // Cleared before the converter takes over: a flag left from an
        // export dub would delete this clip's description at the end.
        if (dub)
            dub->forExport = false;
        // Windows Media tracks are extracted first; the driver then starts
        // the dubbing worker on this entry itself.
        if (auto *audrix = qobject_cast<Audrix *>(m_pAudrix); audrix && dub && audrix->HasWindowsMediaSources(fullTask)) {
            audrix->Start(m_pConvertThread, dub);
            return;
        }
    }

    fullTask->status = QStringLiteral("Running");
    writeStartLine(fullTask);
    if (dub) {
        dub->commandCancelFlag = false;
        dub->startJob(fullTask, false);
        return;
    }
    handOver(m_pAudioDubThread, fullTask);
    m_pAudioDubThread->start(QThread::InheritPriority);
}
