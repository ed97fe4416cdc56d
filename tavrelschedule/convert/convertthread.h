#pragma once

// The executor's import worker: one long-lived thread object owned by the
// window, running one import, import-and-transfer, merge or QuickTime movie
// export at a time. Each run creates one conversion engine, and does what
// surrounds it: the passes of a dual-pass encode, the working clip folder, the
// free-space check, the thumbnail, the move into the database, the final
// status and the "Audio_dub" sub-task.
//
// The base's flags stand for the worker's own: busyFlag is busy, cancelFlag
// interrupted (quit or the Cancel button), commandCancelFlag cancelled (a
// cancel command in the task file).

#include "worker/workerthread.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>

class CDbManager;
class CFullTask;
class CMediaConvert;
class myCDB;

class CConvertThread : public CWorkerThread
{
    Q_OBJECT

public:
    CConvertThread();
    ~CConvertThread() override;

    // Hand-over by the window: false, and nothing started, while busy.
    // Otherwise marks the worker busy, clears both stop requests (a request
    // made after this belongs to the new task), stores the task and its
    // identifier and starts the thread.
    bool startJob(CFullTask *fullTask, bool audioNeedsConverter);

    // Sets interrupted and notes "Warning : Import interrupted." in the
    // task's log; with `wait`, blocks until the thread has finished.
    void cancel(const QString &reason, bool wait);
    void cancelJob() override;
    bool takesAudioFromConverter() const override { return audioNeedsConverter; }

    // The thread's body, callable on the current thread (tests).
    void runTask();
    // One run of the task: pass -1 single, 0 and 1 dual-pass. True on success.
    bool runImport(int pass);
    // Writes the "Audio_dub" sub-task for the freshly imported clip; the new
    // task's identifier, or empty on failure.
    QString createDubTask(myCDB &clip);
    // The QuickTime movie exports "Mov file" and "Uncompressed mov file".
    void exportMov();

    // Paths of a run, from the task's destination (empty when unusable).
    QString finalClipFolder() const;
    QString workingClipFolder() const;
    QString resumeFolder() const;
    // The same, with the "Error: " text of a title or UUID that cannot name
    // a folder of the database.
    QString finalClipFolder(QString *error) const;
    // Where the coder of input `input` keeps its first-pass statistics: the
    // settings' temporary folder + "/Tavrel_twopass.log" for input 0, a file
    // of its own beside it for each other input (the right eye of a pair),
    // as two coders cannot share one.
    static QString firstPassLogPath(int input = 0);

    QString taskId;
    std::atomic<bool> audioNeedsConverter { false };
    // Process exit code in worker mode: 0 done, -50 failed, -128 interrupted.
    std::atomic<int> exitCode { 0 };
    bool twoPass = false;
    std::atomic<bool> started { false };
    QElapsedTimer timer;
    // "_tMp", or "_tMpPlugin" for a task made by a plug-in.
    QString tempFolderName = QStringLiteral("_tMp");
    // The engine of the running pass (null between runs); read by tests.
    CMediaConvert *engine = nullptr;

protected:
    void run() override;
    // The engine's part of the run: the import, or the merge of the two
    // clips of `mergeClips`. Tests put a made-up engine run in its place.
    virtual bool runEngine(CMediaConvert &engine, CDbManager *mergeClips);

private:
    void reportLine(const QString &message, const QString &progress, const QString &remaining,
        const QString &status);
    void logLine(const QString &text, int level);
    void showStatus(const QString &status);
    // Reports a failed run with `message` (none when empty); the working
    // folder has already been dealt with.
    bool failRun(const QString &message, const QString &status, int level);
    // The working folder of a run that did not end well: kept for a resumed
    // import of a unit clip, removed otherwise.
    void dropWorkingFolder(const QString &working, bool fromUnit);
    // The clip folder of the running task inside `folder`, or empty with
    // the error text.
    QString clipFolderIn(const QString &folder, QString *error) const;
};
