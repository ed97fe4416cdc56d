// The copy worker itself: hand-over, thread body, reports, cancel and
// source checks, and the start and failure of a job.

#include "copythread.h"

#include "worker/workerwindow.h"

#include "settings/fileops.h"
#include "settings/report.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"

#include <QFileInfo>
#include <QTime>

#include <limits>

// Carries a job from hand-over to one of two clip-add operations, and supplies the progress, log,
// cancel and failure steps they share. startJob sets the flags and the task, then starts the
// thread; run enters runJob, which picks the operation from the first source of the task's first
// step. Status text goes to the task's report and the window, log lines to the task's log alone. A
// failure passes through failJob, which also frees the worker by clearing busyFlag.
CCopyThread::CCopyThread()
    : CWorkerThread(nullptr)
{
}

CCopyThread::~CCopyThread()
{
    // The run reaches the derived members: it must end before they go.
    cancelFlag = true;
    wait();
}

bool CCopyThread::startJob(CFullTask *fullTask)
{
    if (!fullTask || isBusy())
        return false;
    // Flags and task are set before start(), since the new thread reads them at once.
    busyFlag = true;
    cancelFlag = false;
    commandCancelFlag = false;
    setFullTask(fullTask);
    setTask(fullTask->taskAt(0));
    if (WorkerWindow *window = parentWindow())
        window->setFullTaskStatus(fullTask->identifier, QStringLiteral("Running"));
    if (fullTask->report)
        fullTask->report->writeStatus(QStringLiteral("Pre-processing task..."), QStringLiteral("..."),
            QStringLiteral(" "), QStringLiteral("Running"));
    start(InheritPriority);
    return true;
}

void CCopyThread::run()
{
    runJob();
}

void CCopyThread::runJob()
{
    CFullTask *ft = fullTask();
    CTask *step = ft ? ft->taskAt(0) : nullptr;
    // A task without a step ends unreported, but busyFlag must still drop or the next hand-over
    // would be refused.
    if (!step) {
        busyFlag = false;
        return;
    }
    if (step->sourceFile(0).contains(QLatin1String("ftp://")))
        addKrvClip();
    else
        addDbClip();
}

void CCopyThread::reportProgress(const QString &message, const QString &status, const QString &progress,
    const QString &remaining)
{
    WorkerWindow *window = parentWindow();
    if (!window)
        return;
    CFullTask *ft = fullTask();
    if (ft && ft->report)
        ft->report->writeStatus(message, progress, remaining, status);
    window->setFullTaskStatus(ft ? ft->identifier : QString(), status);
}

bool CCopyThread::checkCancelled()
{
    // Taken and cleared in one step: a request made while this one is being
    // reported stays for the next check.
    const bool byWindow = cancelFlag.exchange(false);
    // Both flags are emptied before either is tested, so a request made through both is reported
    // once. busyFlag stays set: the caller still has to end the job.
    const bool byCommand = commandCancelFlag.exchange(false);
    if (!byWindow && !byCommand)
        return false;
    const QString message = QStringLiteral("Warning: Copy has been cancelled");
    writeLog(message, 3);
    reportProgress(message, QStringLiteral("Cancelled"), QString(), QString());
    return true;
}

bool CCopyThread::checkSourceFile(const QString &path, qint64 &size)
{
    QString message;
    if (!QFileInfo::exists(path)) {
        message = QStringLiteral("Error: Cannot find file %1 ").arg(path);
    } else {
        quint64 measured = 0;
        // A size beyond the signed range would turn negative in the cast, so it counts as
        // unmeasurable.
        if (getFileSize(path, measured) && measured <= quint64(std::numeric_limits<qint64>::max())) {
            size = qint64(measured);
            return true;
        }
        message = QStringLiteral("Error: Cannot get file size for file %1").arg(path);
    }
    failJob(message);
    return false;
}

void CCopyThread::beginJob()
{
    // Set again because runJob can be called without startJob.
    busyFlag = true;
    m_totalSize = 0;
    m_copiedSize = 0;
    m_remainingText.clear();
    m_progressText.clear();
    m_running = true;
    m_jobTimer.start();
    reportProgress(QStringLiteral("Copying files..."), QStringLiteral("Running"), QString(), QString());
}

void CCopyThread::writeLog(const QString &text, int level)
{
    CFullTask *ft = fullTask();
    if (ft && ft->log)
        ft->log->writeLog(text, level);
}

void CCopyThread::failJob(const QString &message)
{
    writeLog(message, 4);
    reportProgress(message, QStringLiteral("Failed"), QString(), QString());
    busyFlag = false;
}

QString CCopyThread::elapsedText() const
{
    const qint64 ms = m_jobTimer.isValid() ? m_jobTimer.elapsed() : 0;
    // The modulo wraps at a day and keeps the value within int: 25 hours, 90,000,000 ms, leaves
    // 3,600,000 and reads "01:00:00".
    return QTime(0, 0).addMSecs(int(ms % (24 * 3600 * 1000))).toString(QStringLiteral("hh:mm:ss"));
}
