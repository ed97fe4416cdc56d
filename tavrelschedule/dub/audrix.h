#pragma once

// The driver of the audio converter "Audrix": before an audio dubbing task
// runs, the Windows Media sources that FFmpeg cannot decode are extracted one
// after another into a folder of the run under the Temp folder, the tracks
// are pointed at the extracted files and the dubbing worker is started. Lives
// on the window's thread; the converter is one child process at a time.

#include "worker/workerthread.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <vector>

class CAudioDubThread;
class CFullTask;

struct AudrixFilePair {
    QString source;
    QString target;
};

class Audrix : public CWorkerThread
{
    Q_OBJECT

public:
    Audrix();
    // Kills and waits for a converter that still runs, and removes the
    // run's folder.
    ~Audrix() override;

    bool IsBusy() const { return !m_idle; }
    bool HasWindowsMediaSources(CFullTask *task);
    // The entry of the current run (also between runs: the last one asked).
    CFullTask *currentFullTask() const { return m_task; }
    bool Start(CWorkerThread *importWorker, CAudioDubThread *audioDubWorker);
    void Cancel();
    void cancelJob() override { Cancel(); }
    int IndexOfSource(const QString &path) const;
    void ReportStatus(const QString &message, const QString &status, const QString &progress,
        const QString &remainingTime);

    const std::vector<AudrixFilePair> &fileList() const { return m_files; }
    // The folder of the current run (empty between runs).
    QString runFolder() const { return m_runDir ? m_runDir->path() : QString(); }

    // Seams: whether FFmpeg decodes a file (isNotWmaProFile by default), the
    // folder the converter is taken from (the program's own by default) and
    // the Temp folder (the settings' by default). Null or empty restores.
    static void setDecodableProbe(std::function<bool(const QString &)> probe);
    static void setProgramFolder(const QString &folder);
    static void setTempFolder(const QString &folder);
    static QString programPath();

private slots:
    void ConvertReadyReadStdOut();
    void ConvertReadyReadStdErr();
    void ConvertProcessExited(int exitCode, QProcess::ExitStatus exitStatus);
    void dubFinished();

private:
    void readStdOut();
    void releaseProcess();
    void removeRunFolder();

    CFullTask *m_task = nullptr;
    bool m_idle = true;
    QProcess *m_process = nullptr;
    CWorkerThread *m_importWorker = nullptr;
    CAudioDubThread *m_dubWorker = nullptr;
    bool m_failed = false;
    int m_index = 0;
    std::vector<AudrixFilePair> m_files;
    std::unique_ptr<QTemporaryDir> m_runDir;
    // Folders of earlier runs whose worker was still reading them.
    std::vector<std::unique_ptr<QTemporaryDir>> m_retired;
    QString m_dbType;
};
