// The status display: the tray icon's sum of the task list in the executor,
// and the report window that follows the one job of a worker mode.

#include "mainwindow.h"

#include "ui_mainwindow.h"

#include "worker/workerthread.h"

#include "settings/report.h"
#include "settings/settings.h"
#include "tasks/task.h"

namespace {

// The states rank by the order in which trayState decides them: a failure ends the scan at once,
// Running beats Warning, and Success is what remains, also for an empty list.
enum class TrayState { Success, Warning, Running, Failed };

// Stands in m_qsTrayMessage for the silent state, so two silent ticks compare equal. It is never
// displayed: the tooltip becomes empty and no balloon is shown.
const QString kNoMessage = QStringLiteral("NO MESSAGE");
const QString kTaskInProgress = QStringLiteral("Task in progress");
const QString kWaiting = QStringLiteral("Waiting for new tasks to process");

// Database types whose tasks carry a profile of their own type; every
// other database runs Korvel profiles.
bool hasOwnProfileType(const QString &dbType)
{
    static const QStringList types { QStringLiteral("DCP/PLX"), QStringLiteral("Z4_UNCOMPRESSED"),
        QStringLiteral("Z4_HD"), QStringLiteral("QRT"), QStringLiteral("Vestaline") };
    return types.contains(dbType);
}

// The first task decides for the whole full task. One without a first task, or whose first task a
// plug-in created, is left out of the sum.
bool counts(const CFullTask *ft, const QString &dbType, bool onlyThisHost, const QString &host)
{
    const CTask *first = ft->taskAt(0);
    if (!first || first->isCreatedByPlugin())
        return false;
    if (!first->isExport()) {
        // A database of type "QRT" wants "QRT" profiles, while a type outside the list wants
        // "Korvel". Exports skip this test.
        const QString wanted = hasOwnProfileType(dbType) ? dbType : QStringLiteral("Korvel");
        if (dbTypeOfProfile(ft) != wanted)
            return false;
    }
    // A full task that begins with a transfer passes here whichever host issued it; trayState then
    // filters its tasks one by one.
    if (!first->isTransfer() && onlyThisHost && first->issuer != host)
        return false;
    return true;
}

// Walks the list without locking it, so the caller must hold the list lock, as updateTrayStatus
// does.
TrayState trayState(const CTaskManager &list, const QString &dbType)
{
    const bool onlyThisHost = globalSettings().displayOnlyTasksForCurrentUser();
    const QString host = globalSettings().hostName();
    bool running = false;
    bool warning = false;
    // Returns true only for a failure, which lets the loop stop early; other statuses just set a
    // flag.
    auto note = [&](const QString &status) {
        if (status == QLatin1String("Failed"))
            return true;
        // "Done " with its trailing blank is the word for a job that finished with warnings. Plain
        // "Done" sets neither flag, so the blank must survive wherever statuses are copied.
        if (status == QLatin1String("Running"))
            running = true;
        else if (status == QLatin1String("Done "))
            warning = true;
        return false;
    };
    for (int i = 0; i < list.fullTaskCount(); ++i) {
        const CFullTask *ft = list.fullTaskAt(i);
        if (!counts(ft, dbType, onlyThisHost, host))
            continue;
        for (int j = 0; j < ft->taskCount(); ++j) {
            const CTask *t = ft->taskAt(j);
            if (onlyThisHost && t->issuer != host)
                continue;
            // The full task's own status is looked at once, with its first task; transfers then
            // add their own status.
            if (j == 0 && note(ft->status))
                return TrayState::Failed;
            if (t->isTransfer() && note(t->status))
                return TrayState::Failed;
        }
    }
    if (running)
        return TrayState::Running;
    return warning ? TrayState::Warning : TrayState::Success;
}

} // namespace

void MainWindow::updateTrayStatus()
{
    // A load that holds the list is followed by another tick soon enough.
    if (!m_taskManager.lock().tryLock())
        return;
    // The result is a plain value, so the lock can go before the slower work on icons and
    // balloons.
    const TrayState state = trayState(m_taskManager, m_dbManager.dbType());
    m_taskManager.lock().unlock();
    if (!m_pTrayIcon)
        return;

    QString picture;
    QString text;
    QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::Information;
    switch (state) {
    case TrayState::Failed:
        picture = QStringLiteral(":/images/tavrel_TaskFailed.png");
        text = QStringLiteral("One or more tasks have failed");
        icon = QSystemTrayIcon::Critical;
        break;
    case TrayState::Running:
        picture = QStringLiteral(":/images/tavrel_TaskRunning.png");
        text = kTaskInProgress;
        break;
    case TrayState::Warning:
        picture = QStringLiteral(":/images/tavrel_Warning.png");
        text = kWaiting;
        break;
    case TrayState::Success:
        picture = QStringLiteral(":/images/tavrel_TaskSuccess.png");
        // After Running, the first Success tick announces the waiting text. The next tick finds
        // that text stored, picks kNoMessage and clears the tooltip.
        text = m_qsTrayMessage == kTaskInProgress ? kWaiting : kNoMessage;
        break;
    }
    // The stored text is the memory between ticks: with the same text again, icon, tooltip and
    // balloon stay as they are.
    if (text == m_qsTrayMessage)
        return;
    m_qsTrayMessage = text;
    m_pTrayIcon->setToolTip(text == kNoMessage ? QString() : text);
    const QIcon pictureIcon(picture);
    m_pTrayIcon->setIcon(pictureIcon);
    setWindowIcon(pictureIcon);
    if (text != kNoMessage)
        showTrayBalloon(text, icon);
}

void MainWindow::myon_updated_fulltask(const QString &identifier, const QString &uuid, const QString &qsStatus,
    const QString &qsProgress, const QString &qsMsg, const QString &qsRemainingTime, int taskListId)
{
    // The order is a contract with applyFullTaskUpdate, which reads status, progress, message and
    // remaining time as entries 0 to 3.
    const QStringList texts { qsStatus, qsProgress, qsMsg, qsRemainingTime };
    queueListChange([this, identifier, uuid, texts, taskListId] {
        // Checked when the queued change runs, not when it is queued, so an update meant for
        // another task list is dropped.
        if (taskListId != m_taskManager.taskListId())
            return;
        applyFullTaskUpdate(identifier, uuid, texts);
    });
}

// The caller holds the list lock.
void MainWindow::applyFullTaskUpdate(const QString &identifier, const QString &uuid, const QStringList &texts)
{
    CFullTask *ft = m_taskManager.findFullTask(identifier, uuid);
    if (!ft)
        return;
    ft->status = texts[0];
    ft->progress = texts[1];
    ft->message = texts[2];
    ft->remainingTime = texts[3];
    ui->tlReport->setText(ft->message);
    ui->leStatus->setText(ft->status);

    // A plug-in's cancel request written into the task file, acted on once.
    const CTask *first = ft->taskAt(0);
    // Only the busy worker that runs this very task is cancelled. Testing commandCancelFlag first
    // keeps repeated updates from cancelling again.
    CWorkerThread *worker = m_pConvertThread;
    if (first && first->extraStatus == QLatin1String("CancelTask") && worker && worker->isBusy()
        && worker->fullTask() && worker->fullTask()->identifier == ft->identifier && !worker->commandCancelFlag) {
        worker->commandCancelFlag = true;
        if (worker->takesAudioFromConverter() && m_pAudioDubThread)
            m_pAudioDubThread->cancelFlag = true;
    }

    // "45 %" becomes 45; a text without a number, such as "...", converts to 0 and empties the
    // bar.
    QString progress = ft->progress;
    progress.remove(u'%');
    ui->progressBar->setValue(progress.trimmed().toInt());

    const QString remaining = ft->report ? ft->report->remainingTime() : ft->remainingTime;
    const QString title = QStringLiteral("%1 - Remaining time : %2").arg(QStringLiteral("Velmora plugin"), remaining);
    if (windowTitle() != title)
        setWindowTitle(title);
}
