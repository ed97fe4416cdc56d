// Commands that other programs write into task files (cancel, restart,
// restart of a transfer, delete), the repair of statuses that an executor
// which ended abnormally left at "Running", and priority changes of pending
// steps. The programs that show the task list never talk to the workers:
// the task file is the only way in.

#include "mainwindow.h"

#include "dub/audrix.h"
#include "worker/workerthread.h"

#include "clipdb/cdb.h"
#include "settings/fileops.h"
#include "settings/report.h"
#include "settings/settings.h"
#include "tasks/task.h"
#include "tasks/taskstatus.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kCancelTask = QStringLiteral("CancelTask");
const QString kRestartTask = QStringLiteral("RestartTask");
const QString kRestartTransferTask = QStringLiteral("RestartTransferTask");
const QString kDeleteTask = QStringLiteral("DeleteTask");
const QString kIdle = QStringLiteral("Idle");

const QString kDots = QStringLiteral("...");
const QString kBlank = QStringLiteral(" ");

const QString kCrashText = QStringLiteral("Warning : Operation cancelled (Crash application ?).");
const QString kUserCancelText = QStringLiteral("Operation cancelled by user.");
const QString kTransferCancelText = QStringLiteral("Transfer cancelled by user");
const QString kTransferCancelLog = QStringLiteral("Warning ! Transfer cancelled by user.");
const QString kRestarting = QStringLiteral("Restarting...");

const int kPlainLevel = 1;
const int kErrorLevel = 4;

bool isStopped(const QString &status)
{
    return status == kReportFailed || status == kReportCancelled;
}

bool isZ4Database(const QString &type)
{
    return type == QLatin1String("Z4_UNCOMPRESSED") || type == QLatin1String("Z4_HD");
}

// A task file this executor may act on: a regular file (not a link) that
// belongs to the user the executor runs as. Another user's file in the task
// folder is not ours to rewrite or delete, whatever its ISSUER says.
bool isOwnTaskFile(const QString &path)
{
    struct stat st;
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

bool isLink(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

QString firstSourceOf(const CFullTask *fullTask)
{
    const CTask *first = fullTask->taskAt(0);
    return first ? first->sourceFile(0) : QString();
}

void writeCommandStatus(CReport *report, const QString &message, const QString &status)
{
    if (report)
        report->writeStatus(message, kDots, kBlank, status);
}

void removeReportFile(CReport *report)
{
    if (report)
        report->removeFile();
}

// The job's folder under the work folder `word` beside the open database
// ("_tMp", "_tMpResume"). Title and UUID come from a task file: the folder
// must be one plain name directly inside that work folder, and neither the
// work folder nor the clip folder may be a symbolic link, so a delete never
// reaches outside. Empty when it may not be touched.
QString jobWorkFolder(const QString &dbFolder, const QString &word, const CFullTask *fullTask)
{
    const QString base = QDir::cleanPath(dbFolder);
    if (dbFolder.isEmpty() || base.isEmpty())
        return QString();
    const QString work = base + word;
    const QString folder = safeClipFolder(work, fullTask->title, fullTask->uuid, nullptr);
    if (folder.isEmpty() || isLink(work) || isLink(folder))
        return QString();
    return folder;
}

void removeJobWorkFolder(const QString &dbFolder, const QString &word, const CFullTask *fullTask)
{
    const QString folder = jobWorkFolder(dbFolder, word, fullTask);
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        removeFolderTree(folder);
}

// Whether the job of `step` works in a temporary clip folder ("_tMp") of
// its own: a conversion, copy or split into a database, not an export, a
// movie export, an audio dubbing or a plug-in's job.
bool hasTempClipFolder(const CTask *step)
{
    return step && !step->isCreatedByPlugin() && !step->isAudioDub() && !step->isExport()
        && step->type != QLatin1String("Mov file") && step->type != QLatin1String("Uncompressed mov file");
}

bool runsFullTask(const CWorkerThread *worker, const CFullTask *fullTask)
{
    if (!worker || !worker->isBusy())
        return false;
    const CFullTask *running = worker->fullTask();
    return running && running->identifier == fullTask->identifier;
}

bool runsStep(const CWorkerThread *worker, const CTask *step)
{
    if (!worker || !worker->isBusy())
        return false;
    const CTask *running = worker->task();
    return running && (running == step || running->taskFilePath == step->taskFilePath);
}

} // namespace

void MainWindow::processTaskCommands(bool bFullPass)
{
    if (bFullPass || m_taskManager.isTaskFolderChanged()) {
        QString folder;
        m_taskManager.loadTasks(folder);
    }
    if (m_taskManager.fullTaskCount() == 0) {
        m_bFirstCommandPass = false;
        return;
    }

    const QString host = globalSettings().hostName();
    const QString dbType = m_dbManager.dbType();
    const QString dbFolder = m_dbManager.dbFolder();
    bool deleted = false;

    for (int f = 0; f < m_taskManager.fullTaskCount(); ++f) {
        CFullTask *ft = m_taskManager.fullTaskAt(f);
        if (!ft)
            continue;
        for (int s = 0; s < ft->taskCount(); ++s) {
            CTask *step = ft->taskAt(s);
            if (!step || step->issuer != host || !isOwnTaskFile(step->taskFilePath))
                continue;

            // What an executor that ended abnormally left "Running" is
            // repaired once, right after start-up. A plug-in's steps run in
            // the plug-in's process, which may still be alive.
            if (m_bFirstCommandPass && !step->isCreatedByPlugin()) {
                const QString logLine = QStringLiteral("%1 File %2 (%3))").arg(kCrashText, ft->title, firstSourceOf(ft));
                if (!step->isTransfer()) {
                    if (ft->status == kReportRunning) {
                        writeCommandStatus(ft->report, kCrashText, kReportFailed);
                        writeOptionalLog(ft->log, logLine, kErrorLevel);
                        ft->status = kReportFailed;
                        removeCrashedWorkFolder(ft);
                    }
                } else {
                    if (ft->status == kReportRunning) {
                        writeCommandStatus(ft->report, kCrashText, kReportFailed);
                        writeOptionalLog(step->log, logLine, kErrorLevel);
                        step->setStatus(kReportFailed);
                        removeCrashedWorkFolder(ft);
                    }
                    if (step->status == kReportRunning) {
                        writeOptionalLog(step->log, logLine, kPlainLevel);
                        writeCommandStatus(step->report, kCrashText, kReportCancelled);
                        step->setStatus(kReportCancelled);
                    }
                }
            }

            // Only changed files are parsed again, except in the first pass.
            const QFileInfo info(step->taskFilePath);
            if (!m_bFirstCommandPass && info.lastModified() == step->fileModified && info.size() == step->fileSize)
                continue;
            CTask fresh;
            if (!fresh.readTaskFile(step->taskFilePath))
                continue;

            if (fresh.priority != step->priority && step->status == kReportPending)
                step->priority = fresh.priority;

            const QString command = fresh.extraStatus;
            // A plug-in runs its own steps and reads their commands itself:
            // rewriting one to "Idle" here could take it away before the
            // plug-in sees it.
            if (step->isCreatedByPlugin() && command != kDeleteTask) {
                step->updateFileStamp();
                continue;
            }
            if (command == kCancelTask)
                cancelTask(ft, step);
            else if (command == kRestartTask)
                restartTask(ft, step);
            else if (command == kRestartTransferTask)
                restartTransferTask(step, dbType);
            else if (command == kDeleteTask)
                deleted = deleteTask(ft, step, dbFolder) || deleted;
            else
                continue;

            if (command != kDeleteTask) {
                m_taskManager.setTaskCommand(step, kIdle);
                step->updateFileStamp();
            }
        }
    }

    m_bFirstCommandPass = false;
    // The reload of a full pass drops the deleted steps and their reports.
    if (deleted)
        processTaskCommands(true);
}

void MainWindow::cancelTask(CFullTask *ft, CTask *step)
{
    if (!tavrel::tasks::isDoneStatus(ft->status)) {
        if (m_pAudrix && m_pAudrix->isBusy())
            m_pAudrix->cancelJob();
        if (!step->isCreatedByPlugin()) {
            if (runsFullTask(m_pCopyThread, ft)) {
                m_pCopyThread->cancelFlag = true;
            } else if (runsFullTask(m_pConvertThread, ft)) {
                m_pConvertThread->commandCancelFlag = true;
                if (m_pConvertThread->takesAudioFromConverter() && m_pAudioDubThread)
                    m_pAudioDubThread->cancelFlag = true;
            } else if (runsFullTask(m_pExportThread, ft)) {
                m_pExportThread->cancelFlag = true;
            } else if (runsFullTask(m_pAudioDubThread, ft)) {
                m_pAudioDubThread->cancelFlag = true;
            } else {
                // Nobody will write the final status: write it here. A worker
                // told to stop writes its own.
                writeCommandStatus(ft->report, kUserCancelText, kReportCancelled);
                writeOptionalLog(ft->log, QStringLiteral("%1 File %2 (%3))").arg(kUserCancelText, ft->title, firstSourceOf(ft)),
                    kPlainLevel);
                ft->status = kReportCancelled;
            }
        }
    }

    if (!step->isTransfer())
        return;
    for (CWorkerThread *worker : m_pTransferThreads) {
        if (runsStep(worker, step)) {
            worker->cancelFlag = true;
            step->setStatus(kReportCancelled);
            return;
        }
    }
    writeCommandStatus(step->report, kTransferCancelText, kReportCancelled);
    writeOptionalLog(step->log, QStringLiteral("%1 %2 (%3))").arg(kTransferCancelLog, step->taskFilePath, step->transferIp()),
        kPlainLevel);
    step->setStatus(kReportCancelled);
}

bool MainWindow::holdVanishedStep(CFullTask *ft, CTask *step)
{
    // Workers keep raw pointers to the entry and its steps until their job
    // ends: freeing them under a worker would crash it. The removal of the
    // file is taken as a cancel; the worker writes its own final status and
    // a later reload frees what it let go.
    bool held = false;
    if (auto *audrix = qobject_cast<Audrix *>(m_pAudrix); audrix && audrix->IsBusy() && audrix->currentFullTask() == ft) {
        audrix->cancelJob();
        held = true;
    }
    for (CWorkerThread *worker : { m_pCopyThread, m_pConvertThread, m_pExportThread, m_pAudioDubThread }) {
        if (!worker || !worker->isBusy() || worker->fullTask() != ft)
            continue;
        held = true;
        if (worker->task() != step && worker->task())
            continue;
        if (worker == m_pConvertThread) {
            worker->commandCancelFlag = true;
            if (worker->takesAudioFromConverter() && m_pAudioDubThread)
                m_pAudioDubThread->cancelFlag = true;
        } else {
            worker->cancelFlag = true;
        }
    }
    for (CWorkerThread *worker : m_pTransferThreads) {
        if (worker && worker->isBusy() && worker->task() == step) {
            worker->cancelFlag = true;
            held = true;
        }
    }
    // A step kept only because its entry runs must not be started later.
    if (held && step->status == kReportPending)
        step->setStatus(kReportCancelled);
    return held;
}

void MainWindow::restartTask(CFullTask *ft, CTask *step)
{
    removeReportFile(ft->log);
    removeReportFile(ft->report);
    // A transfer step that has not stopped (already restarted, or running)
    // keeps its report: nothing below writes it again.
    if (!step->isTransfer() || isStopped(step->status)) {
        removeReportFile(step->log);
        removeReportFile(step->report);
    }

    writeCommandStatus(ft->report, QString(), kReportPending);
    writeOptionalLog(ft->log, QStringLiteral("%1 File %2 (%3)").arg(kRestarting, ft->title, firstSourceOf(ft)), kPlainLevel);
    ft->status = kReportPending;

    if (step->isTransfer() && isStopped(step->status)) {
        writeOptionalLog(step->log, QStringLiteral("%1 File %2 (%3)").arg(kRestarting, step->job.title, step->sourceFile(0)),
            kPlainLevel);
        writeCommandStatus(step->report, kBlank, kReportPending);
        step->setStatus(kReportPending);
    }
}

void MainWindow::restartTransferTask(CTask *step, const QString &dbType)
{
    if (!step->isTransfer() || !isStopped(step->status))
        return;
    const bool z4 = isZ4Database(dbType);
    if (z4) {
        // Two frames back from the last one the unit acknowledged: the unit
        // may not have stored the last ones whole.
        qint64 frame = step->report ? step->report->lastTransferredFrame() : -1;
        if (frame >= 0)
            frame -= 2;
        step->resumeFrame = frame;
    }
    removeReportFile(step->log);
    // A resumed transfer keeps its earlier lines, where the frame came from.
    if (!(z4 && step->resumeFrame > 0))
        removeReportFile(step->report);
    writeCommandStatus(step->report, kBlank, kReportPending);
    writeOptionalLog(step->log, QStringLiteral("%1 File %2 (%3)").arg(kRestarting, step->job.title, step->sourceFile(0)),
        kPlainLevel);
    step->setStatus(kReportPending);
}

void MainWindow::removeCrashedWorkFolder(CFullTask *ft)
{
    // The half clip of a job that will never go on: the folder it worked
    // in, beside its own destination database. Resume folders stay.
    const CTask *first = ft->taskAt(0);
    if (hasTempClipFolder(first) && first->destIsDatabase && first->type != QLatin1String("Transfer"))
        removeJobWorkFolder(first->destFolder, QStringLiteral("_tMp"), ft);
}

bool MainWindow::deleteTask(CFullTask *ft, CTask *step, const QString &dbFolder)
{
    // A running step waits: the command stays in the file for a later pass.
    for (CWorkerThread *worker : { m_pConvertThread, m_pExportThread, m_pCopyThread, m_pAudioDubThread })
        if (runsFullTask(worker, ft))
            return false;
    for (CWorkerThread *worker : m_pTransferThreads)
        if (runsStep(worker, step))
            return false;

    if (step->job.inputCount() > 0 && step->job.fileName(0).contains(QLatin1String("tcp://")))
        removeJobWorkFolder(dbFolder, QStringLiteral("_tMpResume"), ft);

    if (ft->taskCount() == 1) {
        removeReportFile(ft->log);
        if (isStopped(ft->status) && hasTempClipFolder(step))
            removeJobWorkFolder(dbFolder, QStringLiteral("_tMp"), ft);
    }

    removePath(step->taskFilePath);
    removeReportFile(step->log);
    // A file that could not be deleted asks for no follow-up pass: that
    // pass would find the command again and call itself without end.
    return !QFileInfo::exists(step->taskFilePath);
}
