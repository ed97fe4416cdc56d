// The task list's background jobs: the folder watch, which signals that the
// task folder changed, and the status job, which follows the report and log
// files of the listed tasks. What they find reaches the GUI thread as queued
// signals that name the step by its task file path and the job by its
// identifier and UUID, with the list id; the slots drop stale ids.

#include "taskmanager.h"

#include "task.h"
#include "taskstatus.h"

#include "settings/report.h"
#include "settings/settings.h"
#include "settings/utils.h"

#include "platform/platform.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QThreadPool>
#include <QTreeWidgetItem>
#include <QtConcurrent/QtConcurrentRun>

using tavrel::tasks::isDoneStatus;
using tavrel::tasks::reportDiffers;

void CTaskManager::startOnPool(QFuture<void> &handle, void (CTaskManager::*body)())
{
    handle = QtConcurrent::run(tavrel::platform::longJobPool(), [this, body] { (this->*body)(); });
}

void CTaskManager::startFolderWatch()
{
    waitFolderWatch();
    startOnPool(m_folderWatch, &CTaskManager::folderWatchJob);
}

// The GUI thread must not hold the lock here: the job takes it before it
// looks at its flag.
void CTaskManager::stopJob(QFuture<void> &job, std::atomic<bool> &stop)
{
    if (job.isValid() && !job.isFinished()) {
        stop = true;
        job.waitForFinished();
    }
    stop = false;
}

void CTaskManager::waitFolderWatch()
{
    stopJob(m_folderWatch, m_folderWatchStop);
}

void CTaskManager::startStatusJob()
{
    waitStatusJob();
    if (m_program != Program::Schedule) {
        // Queued when emitted from the job's thread; made once however often
        // the job is restarted.
        connect(this, &CTaskManager::updated_task, this, &CTaskManager::on_updated_task, Qt::UniqueConnection);
        connect(this, &CTaskManager::updated_fulltask, this, &CTaskManager::on_updated_fulltask,
            Qt::UniqueConnection);
    }
    startOnPool(m_statusJob, &CTaskManager::statusJob);
}

void CTaskManager::waitStatusJob()
{
    stopJob(m_statusJob, m_statusJobStop);
}

void CTaskManager::folderWatchJob()
{
    m_folderWatchRunning = true;
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (m_folderWatchStop) {
            m_folderWatchRunning = false;
            return;
        }
        if (timer.elapsed() <= 3000) {
            sleepMs(20);
            continue;
        }
        QMutexLocker locker(&m_lock);
        timer.restart();
        if (isTaskFolderChanged())
            emit updated_tasklist();
    }
}

void CTaskManager::statusJob()
{
    m_statusJobRunning = true;
    QElapsedTimer scanTimer;
    QElapsedTimer forceTimer;
    QElapsedTimer existenceTimer;
    scanTimer.start();
    forceTimer.start();
    existenceTimer.start();
    int lastSeenId = m_taskListId;
    while (!m_statusJobStop) {
        if (scanTimer.elapsed() <= 1000) {
            sleepMs(20);
            continue;
        }
        Emissions found;
        bool more = true;
        {
            QMutexLocker locker(&m_lock);
            scanTimer.restart();
            if (m_statusJobStop)
                break;
            bool existence = false;
            if (existenceTimer.elapsed() > 30000) {
                existence = true;
                existenceTimer.restart();
            }
            bool force = false;
            if (m_taskListId != lastSeenId || forceTimer.elapsed() > 10000) {
                force = true;
                forceTimer.restart();
            }
            lastSeenId = m_taskListId;
            more = scan(force, existence, found);
        }
        for (const auto &emitOne : found)
            emitOne();
        if (!more)
            break;
        sleepMs(20);
    }
    m_statusJobRunning = false;
}

void CTaskManager::refreshStatuses(bool force)
{
    if (m_busy)
        return;
    Emissions found;
    {
        QMutexLocker locker(&m_lock);
        bool existence = false;
        scan(force, existence, found);
    }
    // On this thread the connected slots run at once and take the lock.
    for (const auto &emitOne : found)
        emitOne();
}

// One pass over the list, under the lock; what changed goes into `found`,
// for the caller to signal once the lock is released. False when asked to
// stop.
bool CTaskManager::scan(bool force, bool &existenceCheck, Emissions &found)
{
    const QString host = globalSettings().hostName();
    const bool filtered = m_program != Program::Schedule && tree() != nullptr;
    const int id = m_taskListId;
    // A row hidden by the current-user filter is not polled in the main
    // program. Decided from the filter itself: widgets are not read here.
    auto hiddenRow = [&](const CTask *t, const QTreeWidgetItem *item) {
        return filtered && t->issuer != host && item && !t->isVisibleForCurrentUser(m_currentUser);
    };
    // The texts are copied now: the signal goes out after the lock is let go.
    auto signalTask = [&](const QString &path, const QString &status, const QString &progress,
                          const QString &message, const QString &remaining) {
        found.push_back([=, this] { emit updated_task(path, status, progress, message, remaining, id); });
    };
    auto signalFullTask = [&](const CFullTask *ft, const QString &status, const QString &progress,
                              const QString &message, const QString &remaining) {
        found.push_back([=, this, identifier = ft->identifier, uuid = ft->uuid] {
            emit updated_fulltask(identifier, uuid, status, progress, message, remaining, id);
        });
    };

    for (CFullTask *ft : std::as_const(m_fullTasks)) {
        for (CTask *t : std::as_const(ft->tasks)) {
            if (m_statusJobStop)
                return false;
            if (existenceCheck && !QFileInfo::exists(t->taskFilePath)) {
                storeFolderStamp(m_folderStamp);
                found.push_back([this] { emit updated_tasklist(); });
                existenceCheck = false;
            }
            if (!t->isTransfer() || hiddenRow(t, t->treeItem) || !t->report)
                continue;
            if (!force && isDoneStatus(t->status))
                continue;
            const bool read = t->report->readLastStatus(force);
            const bool changed = read
                || (force && reportDiffers(*t->report, t->status, t->progress, t->message, t->remainingTime));
            if (changed) {
                const CReport &r = *t->report;
                signalTask(t->taskFilePath, r.status(), r.progress(), r.reportText(), r.remainingTime());
                signalFullTask(ft, ft->status, ft->progress, ft->message, ft->remainingTime);
            }
            if (m_selectedTask.load() == t && t->log && t->log->hasChanged(true))
                found.push_back([this] { emit updated_log(); });
        }

        CTask *first = ft->taskAt(0);
        if (first && hiddenRow(first, ft->treeItem))
            continue;
        if (m_program == Program::Schedule && first && first->isCreatedByPlugin()) {
            // A "CancelTask" written into a plug-in's task file by another
            // program reaches the in-memory step here.
            const QFileInfo info(first->taskFilePath);
            const QDateTime modified = info.exists() ? info.lastModified() : QDateTime();
            if (modified != first->fileModified) {
                CTask fresh;
                if (fresh.readTaskFile(first->taskFilePath) && fresh.extraStatus == QLatin1String("CancelTask"))
                    first->extraStatus = fresh.extraStatus;
            }
        }
        if (!force && isDoneStatus(ft->status))
            continue;
        if (ft->report) {
            const bool read = ft->report->readLastStatus(force);
            const bool changed = read
                || (force
                    && reportDiffers(*ft->report, ft->status, ft->progress, ft->message, ft->remainingTime));
            const CReport &r = *ft->report;
            if (changed)
                signalFullTask(ft, r.status(), r.progress(), r.reportText(), r.remainingTime());
        }
        if (m_selectedFullTask.load() == ft && ft->log && ft->log->hasChanged(true))
            found.push_back([this] { emit updated_log(); });
        if (m_statusJobStop)
            return false;
    }
    return true;
}

void CTaskManager::applyOrQueue(const PendingUpdate &u)
{
    if (m_busy) {
        m_pending.append(u);
        return;
    }
    QMutexLocker locker(&m_lock);
    applyTaskUpdate(u);
}

void CTaskManager::on_updated_task(const QString &taskPath, const QString &qsStatus, const QString &qsProgress,
    const QString &qsMsg, const QString &qsRemainingTime, int taskListId)
{
    PendingUpdate u;
    u.key = taskPath;
    u.texts = { qsStatus, qsProgress, qsMsg, qsRemainingTime };
    u.taskListId = taskListId;
    applyOrQueue(u);
}

void CTaskManager::on_updated_fulltask(const QString &identifier, const QString &uuid, const QString &qsStatus,
    const QString &qsProgress, const QString &qsMsg, const QString &qsRemainingTime, int taskListId)
{
    PendingUpdate u;
    u.fullTask = true;
    u.key = identifier;
    u.uuid = uuid;
    u.texts = { qsStatus, qsProgress, qsMsg, qsRemainingTime };
    u.taskListId = taskListId;
    applyOrQueue(u);
}

// The caller holds the lock.
void CTaskManager::applyTaskUpdate(const PendingUpdate &u)
{
    if (u.taskListId != m_taskListId)
        return;
    if (u.fullTask) {
        CFullTask *ft = findFullTask(u.key, u.uuid);
        if (!ft)
            return;
        ft->status = u.texts[0];
        ft->progress = u.texts[1];
        ft->message = u.texts[2];
        ft->remainingTime = u.texts[3];
        updateFullTaskItem(ft);
        return;
    }
    CTask *t = findTask(u.key);
    if (!t)
        return;
    t->setStatus(u.texts[0]);
    t->progress = u.texts[1];
    t->message = u.texts[2];
    t->remainingTime = u.texts[3];
    t->updateTreeItem();
}

// Updates that arrived while a load or check held the lock, applied once it
// is free; a load in between makes them stale.
void CTaskManager::applyPendingUpdates()
{
    if (m_busy || m_pending.isEmpty())
        return;
    QMutexLocker locker(&m_lock);
    const QList<PendingUpdate> pending = std::exchange(m_pending, {});
    for (const PendingUpdate &u : pending)
        applyTaskUpdate(u);
}
