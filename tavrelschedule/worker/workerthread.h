#pragma once

// The base of the executor's workers (conversion, copy, export, audio
// dubbing, transfer, and the driver of the audio converter): the job they
// run and the flags the window and the workers share across threads.

#include <QStringList>
#include <QThread>

#include <atomic>

class CFullTask;
class CTask;
class WorkerWindow;

class CWorkerThread : public QThread
{
    Q_OBJECT

public:
    explicit CWorkerThread(QObject *parent = nullptr);
    // Stops and waits for a thread that still runs: a QThread destroyed
    // while running takes the process down.
    ~CWorkerThread() override;

    // The window the worker reports to; it outlives the worker.
    void setParentWindow(WorkerWindow *window) { m_window = window; }
    WorkerWindow *parentWindow() const { return m_window; }

    // The task-list entry the worker runs (conversion, copy, export, audio
    // dubbing) or the step (transfer). Not owned.
    void setFullTask(CFullTask *fullTask) { m_fullTask = fullTask; }
    CFullTask *fullTask() const { return m_fullTask; }
    void setTask(CTask *task) { m_task = task; }
    CTask *task() const { return m_task; }

    // Busy while a job is assigned (the flag) or while the thread has been
    // started and has not finished.
    bool isBusy() const { return busyFlag || isRunning(); }

    // What the window does to a busy worker before waiting for it. Sets the
    // cancel flag; a worker that stops otherwise overrides it.
    virtual void cancelJob();

    // True when the job's audio comes through the audio converter, whose
    // dubbing worker is then cancelled along with this one.
    virtual bool takesAudioFromConverter() const { return false; }

    // Set by the start operations, cleared by the worker when its job ends.
    std::atomic<bool> busyFlag { false };
    // Polled by the job: stop as soon as possible.
    std::atomic<bool> cancelFlag { false };
    // A cancel asked for by a command of the task file or the report window.
    std::atomic<bool> commandCancelFlag { false };

signals:
    // Clip folders added to the open database (empty: the list may have
    // changed on disk).
    void updated_db(const QStringList &folders);
    // A clip of the open database is locked or released.
    void setLockDb(const QString &uuid, bool lock);

private:
    std::atomic<WorkerWindow *> m_window { nullptr };
    std::atomic<CFullTask *> m_fullTask { nullptr };
    std::atomic<CTask *> m_task { nullptr };
};
