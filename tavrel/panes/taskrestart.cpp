// Restart of a failed or cancelled job, or of one step of it: the command
// goes into the step's task file for TavrelSchedule to act on. Every step is
// checked before the first command is written, so a refusal leaves all task
// files as they were. A Z4 unit that a failed import read from and that no
// longer answers may be rebooted first.

#include "shell/mainwindow.h"

#include "panetable.h"
#include "dialogs/device/dlgkorvelprogresswait.h"

#include "devices/devlink.h"
#include "gui/prompts.h"
#include "settings/settings.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"
#include "tasks/taskstatus.h"

namespace taskrestart
{

const QString kRestartTask = QStringLiteral("RestartTask");
const QString kRestartTransferTask = QStringLiteral("RestartTransferTask");

bool isStopped(const QString &status)
{
    return status == QLatin1String("Failed") || status == QLatin1String("Cancelled");
}

bool isListed(const CTaskManager *tasks, const CFullTask *fullTask)
{
    for (int i = 0; i < tasks->fullTaskCount(); ++i)
        if (tasks->fullTaskAt(i) == fullTask)
            return true;
    return false;
}

// The listed job of that identifier and destination, or null.
CFullTask *findJob(const CTaskManager *tasks, const QString &identifier, const QString &uuid)
{
    for (int i = 0; i < tasks->fullTaskCount(); ++i) {
        CFullTask *ft = tasks->fullTaskAt(i);
        if (ft && ft->identifier == identifier && ft->uuid == uuid)
            return ft;
    }
    return nullptr;
}

bool confirmRestart(QWidget *parent)
{
    return gui::askButtons(parent, QMessageBox::Question, panes::kMessageTitle,
               QStringLiteral("Are you sure you want to restart selected task ?"),
               { QStringLiteral("&Yes"), QStringLiteral("&No") })
        == 0;
}

// The steps of a job restart and the refusal of the first one that may not
// be restarted (empty when all may).
struct JobPlan {
    QList<CTask *> steps;
    QString refusal;
};

JobPlan planJobRestart(const CFullTask *fullTask, const QString &host)
{
    JobPlan plan;
    if (isStopped(fullTask->status)) {
        for (CTask *step : fullTask->tasks) {
            if (step->isCreatedByPlugin()) {
                plan.refusal = QStringLiteral("Error: Cannot restart a plugin task.");
                break;
            }
            if (step->issuer != host) {
                plan.refusal = QStringLiteral("Error: Cannot execute operation. Task issuer (%1) does not match with %2")
                                   .arg(step->issuer, host);
                break;
            }
            plan.steps << step;
        }
    } else if (tavrel::tasks::isDoneStatus(fullTask->status)) {
        for (CTask *step : fullTask->tasks) {
            if (!step->isTransfer() || !isStopped(step->status))
                continue;
            if (step->issuer != host) {
                plan.refusal = QStringLiteral("Error: Cannot restart task. Issuer is different");
                break;
            }
            plan.steps << step;
        }
    }
    if (!plan.refusal.isEmpty())
        plan.steps.clear();
    return plan;
}

// Writes the command; false, after telling the user, when the file could
// not be rewritten.
bool writeCommand(QWidget *parent, CTaskManager *tasks, CTask *step, const QString &command)
{
    tasks->setTaskCommand(step, command);
    if (step->errorText.isEmpty())
        return true;
    panes::refuse(parent, step->errorText);
    return false;
}

} // namespace taskrestart

void MainWindow::runRebootWaitDialog(DlgKorvelProgressWait *dialog)
{
    dialog->exec();
}

void MainWindow::on_action_Restart_triggered()
{
    on_action_Restart_activated();
}

void MainWindow::on_action_Restart_activated()
{
    on_pbRestart_clicked();
}

void MainWindow::on_pbRestart_clicked()
{
    using namespace taskrestart;
    startDaemon();
    if (!taskManager)
        return;
    CFullTask *fullTask = taskManager->selectedFullTask();
    CTask *step = taskManager->selectedTask();
    // The selection is kept as plain pointers: only what is still listed.
    if (!fullTask || !isListed(taskManager, fullTask) || (step && !fullTask->tasks.contains(step)))
        return;
    const QString host = globalSettings().hostName();

    if (step) {
        const bool finished =
            step->isTransfer() ? tavrel::tasks::isDoneStatus(fullTask->status) && tavrel::tasks::isDoneStatus(step->status) : tavrel::tasks::isDoneStatus(fullTask->status);
        if (finished || !confirmRestart(this))
            return;
        // The list may have been reloaded while the question was open.
        if (!isListed(taskManager, fullTask) || !fullTask->tasks.contains(step))
            return;
        QString command;
        if (!step->isTransfer()) {
            if (!isStopped(fullTask->status))
                return;
            if (step->isCreatedByPlugin()) {
                panes::refuse(this, QStringLiteral("Error: Cannot restart a plugin task."));
                return;
            }
            command = kRestartTask;
        } else if (isStopped(fullTask->status)) {
            command = kRestartTask;
        } else if (isStopped(step->status)) {
            command = kRestartTransferTask;
        } else {
            return;
        }
        if (step->issuer != host) {
            panes::refuse(this, QStringLiteral("Error: Cannot restart task. Issuer is different"));
            return;
        }
        writeCommand(this, taskManager, step, command);
        return;
    }

    if (!confirmRestart(this))
        return;
    if (!isListed(taskManager, fullTask))
        return;
    JobPlan plan = planJobRestart(fullTask, host);
    if (!plan.refusal.isEmpty()) {
        panes::refuse(this, plan.refusal);
        return;
    }

    if (fullTask->status == QLatin1String("Failed")) {
        // The reboot offers, step by step. The wait dialog runs an event loop
        // in which the task list may be reloaded: the job is looked up again
        // by its identifiers afterwards.
        const QString identifier = fullTask->identifier;
        const QString uuid = fullTask->uuid;
        QStringList paths;
        for (const CTask *s : std::as_const(plan.steps))
            paths << s->taskFilePath;
        bool reloaded = false;
        for (const QString &path : std::as_const(paths)) {
            CTask *current = reloaded ? taskManager->findTask(path) : plan.steps.value(paths.indexOf(path));
            const CMyInputSource *input = current ? current->job.input(0) : nullptr;
            if (!input || !input->file.contains(QLatin1String("tcp://")))
                continue;
            const QString address = input->remoteIp;
            const bool first = findLiveLink(address) != nullptr;
            const bool second = findLiveLink(address) != nullptr;
            if ((first && second) || !input->z4qDevice)
                continue;
            if (gui::askButtons(this, QMessageBox::Warning, panes::kMessageTitle,
                    QStringLiteral("Application has detected that the previous attempt to import the file has failed "
                                   "and the device does not seem to respond. Do you want the application tries to "
                                   "reboot the device ?"),
                    { QStringLiteral("&Yes"), QStringLiteral("&No") })
                != 0)
                continue;
            auto *wait = new DlgKorvelProgressWait(this);
            wait->rebootMode = true;
            wait->tickMs = rebootWaitTickMs;
            rebootLinkByName(address);
            wait->StartTimer(address);
            change_timer_state(false);
            runRebootWaitDialog(wait);
            change_timer_state(true);
            delete wait;
            reloaded = true;
            if (!findJob(taskManager, identifier, uuid))
                return;
        }
        if (reloaded) {
            fullTask = findJob(taskManager, identifier, uuid);
            if (!fullTask)
                return;
            plan = planJobRestart(fullTask, host);
            if (!plan.refusal.isEmpty()) {
                panes::refuse(this, plan.refusal);
                return;
            }
        }
    }
    for (CTask *s : std::as_const(plan.steps))
        if (!writeCommand(this, taskManager, s, kRestartTask))
            return;
}
