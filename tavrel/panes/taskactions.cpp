// The task pane's actions. The window runs no task itself: it writes
// priorities and commands into the task files and makes sure TavrelSchedule
// runs to act on them.

#include "shell/mainwindow.h"

#include "gui/prompts.h"
#include "platform/platform.h"
#include "platform/singleinstance.h"
#include "settings/fileops.h"
#include "settings/report.h"
#include "settings/settings.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"
#include "tasks/taskstatus.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include <sys/stat.h>

namespace taskactions_detail {

const QString kDeleteTask = QStringLiteral("DeleteTask");

bool isSymbolicLink(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The "_Logs" folder the task list keeps this step's logs in.
QString logsFolderOf(const CTask *step)
{
    if (step && step->destIsDatabase && !step->destFolder.isEmpty())
        return step->destFolder + QStringLiteral("_Logs");
    return globalSettings().logsFolder();
}

// The log file as it really lies, when it is a plain file (not a link)
// inside `logsFolder` once every link on the way is resolved; empty
// otherwise.
QString resolvedLogFile(const QString &logsFolder, const QString &path)
{
    if (path.isEmpty() || isSymbolicLink(path))
        return QString();
    const QFileInfo file(path);
    if (!file.isFile())
        return QString();
    const QString realFolder = QFileInfo(logsFolder).canonicalFilePath();
    const QString realFile = file.canonicalFilePath();
    if (realFolder.isEmpty() || realFile.isEmpty() || !isPathInside(realFolder, realFile))
        return QString();
    return realFile;
}

} // namespace taskactions_detail

void MainWindow::setTaskPriority(const QString &priority)
{
    CFullTask *job = taskManager->selectedFullTask();
    CTask *step = taskManager->selectedTask();
    if (step) {
        if (step->status == kReportPending && step->priority != priority
            && taskManager->setTaskPriority(step, priority))
            step->refreshTreeItem();
        return;
    }
    if (!job || job->status != kReportPending)
        return;
    bool changed = false;
    for (CTask *t : job->tasks) {
        if (t->priority != priority && taskManager->setTaskPriority(t, priority)) {
            t->refreshTreeItem();
            changed = true;
        }
    }
    // The job's row shows its first step's priority.
    if (changed)
        taskManager->updateFullTaskItem(job);
}

bool MainWindow::deleteOwnSteps(const std::function<bool(const CFullTask *, const CTask *)> &pick)
{
    const QString host = globalSettings().hostName();
    bool written = false;
    for (int f = 0; f < taskManager->fullTaskCount(); ++f) {
        CFullTask *job = taskManager->fullTaskAt(f);
        if (!job)
            continue;
        for (CTask *step : job->tasks) {
            if (step->issuer != host || !pick(job, step))
                continue;
            taskManager->setTaskCommand(step, taskactions_detail::kDeleteTask);
            written = true;
        }
    }
    return written;
}

void MainWindow::on_pbRemoveDoneTask_clicked()
{
    using namespace taskactions_detail;
    const bool written = deleteOwnSteps([](const CFullTask *job, const CTask *step) {
        return tavrel::tasks::isDoneStatus(job->status) && (!step->isTransfer() || tavrel::tasks::isDoneStatus(step->status));
    });
    if (written)
        startDaemon();
}

void MainWindow::on_pbRemoveFailedTask_clicked()
{
    using namespace taskactions_detail;
    startDaemon();
    deleteOwnSteps([](const CFullTask *job, const CTask *step) {
        return job->status == kReportFailed || (tavrel::tasks::isDoneStatus(job->status) && step->isTransfer() && step->status == kReportFailed);
    });
}

void MainWindow::on_pbRemoveCancelledTask_clicked()
{
    using namespace taskactions_detail;
    startDaemon();
    deleteOwnSteps([](const CFullTask *job, const CTask *step) {
        return job->status == kReportCancelled
            || (tavrel::tasks::isDoneStatus(job->status) && step->isTransfer() && step->status == kReportCancelled);
    });
}

void MainWindow::on_pbRemoveTask_clicked()
{
    startDaemon();
    taskManager->cancelOrDeleteTasks(this, QStringLiteral("DeleteTask"));
}

void MainWindow::on_pbCancelTask_clicked()
{
    startDaemon();
    taskManager->cancelOrDeleteTasks(this, QStringLiteral("CancelTask"));
}

void MainWindow::on_action_Remove_Task_triggered()
{
    on_pbRemoveTask_clicked();
}

void MainWindow::on_action_Cancel_triggered()
{
    on_pbCancelTask_clicked();
}

void MainWindow::on_action_Remove_failed_task_s_triggered()
{
    on_pbRemoveFailedTask_clicked();
}

void MainWindow::on_action_Remove_done_task_s_triggered()
{
    on_pbRemoveDoneTask_clicked();
}

void MainWindow::on_action_Remove_cancelled_task_s_triggered()
{
    on_pbRemoveCancelledTask_clicked();
}

void MainWindow::on_pbShowLogfile_clicked()
{
    CTask *step = taskManager->selectedTask();
    CFullTask *job = taskManager->selectedFullTask();
    const CReport *log = step ? step->log : (job ? job->log : nullptr);
    if (!step && !job)
        return;
    // Only a log the task list keeps, opened by the desktop: the path comes
    // from a task file, so a link or a name leading out of "_Logs" is not
    // followed.
    const CTask *owner = step ? step : job->taskAt(0);
    const QString file = log ? taskactions_detail::resolvedLogFile(taskactions_detail::logsFolderOf(owner), log->path())
                             : QString();
    if (file.isEmpty()) {
        gui::critical(this, QStringLiteral("Tavrel"), tr("Unable to find log file"), QMessageBox::Ok);
        return;
    }
    openTaskLogUrl(QUrl::fromLocalFile(file), [this, file] {
        gui::critical(this, QStringLiteral("Tavrel"),
            tr("No program is set to open the log file %1").arg(QDir::toNativeSeparators(file)), QMessageBox::Ok);
    });
}

void MainWindow::openTaskLogUrl(const QUrl &url, std::function<void()> failed)
{
    tavrel::platform::openWithDesktop(url, this, std::move(failed));
}

void MainWindow::startDaemon()
{
    {
        QtLocalPeer peer(this, QStringLiteral("TavrelSchedule.exe"));
        if (peer.sendMessage(QString(), 2000))
            return;
    }
    // Started directly, never through a shell, and only from a full path.
    const QString path = globalSettings().schedulePath();
    if (!QFileInfo(path).isAbsolute() || !QProcess::startDetached(path, QStringList()))
        gui::critical(nullptr, QStringLiteral("Tavrel"), tr("Unable to start deamon from %1.").arg(path),
            QMessageBox::Ok);
}
