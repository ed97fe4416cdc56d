/*
 * Runs the converter over the sources of a dubbing task and then passes the task on to the dubbing
 * worker. HasWindowsMediaSources must come first, since it builds the list that Start works
 * through. Start launches one child process and returns; the end of that process arrives in
 * ConvertProcessExited, which calls Start for the next file or, after the last, rewrites the
 * tracks and starts the worker. m_index marks the file in work and m_idle tells whether a run is
 * on. The run's folder outlives the extraction and is removed in dubFinished, or at once on a
 * failure or a cancel.
 */
#include "audrix.h"

#include "audiodubthread.h"

#include "worker/workerwindow.h"

#include "media/audiodubbing.h"
#include "platform/platform.h"
#include "settings/fileops.h"
#include "settings/report.h"
#include "settings/settings.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"

#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

namespace
{

// Guards the three overrides below, which are static and so shared by all drivers.
QMutex g_seamMutex;
std::function<bool(const QString &)> g_probe;
QString g_programFolder;
QString g_tempFolder;

// The probe runs with the mutex held, and the mutex is not recursive: a probe must not call one of
// the setters.
bool decodable(const QString &path)
{
    QMutexLocker lock(&g_seamMutex);
    return g_probe ? g_probe(path) : isNotWmaProFile(path);
}

// The lock covers just the override, so the settings are read without it.
QString tempFolder()
{
    {
        QMutexLocker lock(&g_seamMutex);
        if (!g_tempFolder.isEmpty())
            return g_tempFolder;
    }
    return CSettings().tempFolder();
}

// Text up to the first NUL, split at line feeds with empty pieces kept.
QStringList outputPieces(const QByteArray &bytes)
{
    const int nul = bytes.indexOf('\0');
    const QByteArray text = nul >= 0 ? bytes.left(nul) : bytes;
    return QString::fromLocal8Bit(text).split(QLatin1Char('\n'));
}

} // namespace

void Audrix::setDecodableProbe(std::function<bool(const QString &)> probe)
{
    QMutexLocker lock(&g_seamMutex);
    g_probe = std::move(probe);
}

void Audrix::setProgramFolder(const QString &folder)
{
    QMutexLocker lock(&g_seamMutex);
    g_programFolder = folder;
}

void Audrix::setTempFolder(const QString &folder)
{
    QMutexLocker lock(&g_seamMutex);
    g_tempFolder = folder;
}

QString Audrix::programPath()
{
    QString folder;
    {
        QMutexLocker lock(&g_seamMutex);
        folder = g_programFolder;
    }
    if (folder.isEmpty())
        folder = tavrel::platform::programFolder();
    return folder + QStringLiteral("/Audrix");
}

Audrix::Audrix() = default;

// Disconnected before the kill so that no end notification enters an object being destroyed. The
// wait has no time limit: the folder is removed only after the converter has stopped writing to
// it.
Audrix::~Audrix()
{
    if (m_process) {
        m_process->disconnect(this);
        m_process->kill();
        m_process->waitForFinished(-1);
    }
    delete m_process;
    m_process = nullptr;
    // The window stops its workers before it deletes the driver.
    for (auto &dir : m_retired)
        removeFolderTree(dir->path());
    removeRunFolder();
}

// Compares the path exactly as the task gives it; -1 when it is not listed. It serves both to drop
// duplicates and to find the target of a track.
int Audrix::IndexOfSource(const QString &path) const
{
    for (size_t i = 0; i < m_files.size(); ++i)
        if (m_files[i].source == path)
            return int(i);
    return -1;
}

// Replaces the list and the index, so it must not be called while a run is on:
// ConvertProcessExited still uses both. A task that is not an audio dub leaves the list empty and
// answers false.
bool Audrix::HasWindowsMediaSources(CFullTask *task)
{
    m_task = task;
    m_files.clear();
    m_index = 0;
    CTask *step = task ? task->taskAt(0) : nullptr;
    if (!step || !step->isAudioDub())
        return false;
    const CAudioDubbing dubbing = step->audioDubbing();
    for (const AudioDubTrackPair &pair : dubbing.pairs) {
        for (const AudioDubTrack &t : pair.track) {
            if (!t.used || t.type == AUDIO_DUB_SILENCE)
                continue;
            // The last four characters are compared in upper case, so "a.wma" and "a.WMA" both
            // count.
            const QString ext = t.file.right(4).toUpper();
            if (ext != QLatin1String(".WMA") && ext != QLatin1String(".WMV"))
                continue;
            if (decodable(t.file))
                continue;
            // A file used by several tracks is extracted once; all of these tracks are later
            // pointed at the same target.
            if (IndexOfSource(t.file) >= 0)
                continue;
            // The target is named when the run's folder exists (Start).
            m_files.push_back({ t.file, QString() });
        }
    }
    return !m_files.empty();
}

// The log and the report are each optional, but without a task nothing is told at all.
void Audrix::ReportStatus(const QString &message, const QString &status, const QString &progress,
    const QString &remainingTime)
{
    if (!m_task)
        return;
    if (m_task->log)
        m_task->log->writeLog(message, -1);
    if (m_task->report)
        m_task->report->writeStatus(message, progress, remainingTime, status);
    if (WorkerWindow *w = parentWindow())
        w->setFullTaskStatus(m_task->identifier, status);
}

void Audrix::releaseProcess()
{
    if (!m_process)
        return;
    m_process->disconnect(this);
    // Released from inside its own end notification: deleted once that
    // notification has returned.
    m_process->deleteLater();
    m_process = nullptr;
}

void Audrix::removeRunFolder()
{
    if (!m_runDir)
        return;
    // Links inside are removed as links, never followed.
    removeFolderTree(m_runDir->path());
    // The folder is already gone, so QTemporaryDir need not try to remove it again.
    m_runDir->setAutoRemove(false);
    m_runDir.reset();
}

// Handles the file at m_index: the window calls it for the first one, ConvertProcessExited for the
// others. True means that the converter is running, not that it has finished; after false the
// driver is idle again.
bool Audrix::Start(CWorkerThread *importWorker, CAudioDubThread *audioDubWorker)
{
    m_importWorker = importWorker;
    m_dubWorker = audioDubWorker;
    m_idle = false;
    busyFlag = true;
    m_failed = false;
    ReportStatus(QStringLiteral("Pre-processing task..."), QStringLiteral("Running"), QString(), QString());
    if (m_index < 0 || m_index >= int(m_files.size())) {
        m_idle = true;
        busyFlag = false;
        return false;
    }
    const QString source = m_files[size_t(m_index)].source;
    // One way out for each failed step; it also drops what earlier files of the same run have
    // extracted.
    auto failStart = [&]() {
        ReportStatus(QStringLiteral("Error: Failed to extract data from %1...").arg(source), QStringLiteral("Failed"),
            QString(), QString());
        releaseProcess();
        removeRunFolder();
        m_idle = true;
        busyFlag = false;
        return false;
    };
    releaseProcess();
    // Only the first file of a run changes folders; the later ones go on using the folder made for
    // index 0. A retired folder is removed by dubFinished.
    if (m_index == 0 && m_runDir) {
        // The folder of an earlier run goes unless its worker still reads it.
        if (m_dubWorker && m_dubWorker->isBusy())
            m_retired.push_back(std::move(m_runDir));
        else
            removeRunFolder();
    }
    if (!m_runDir) {
        // Each run extracts into a folder of its own under the Temp folder:
        // nothing else there is ever touched.
        const QString temp = tempFolder();
        if (temp.isEmpty() || !makeFolder(temp))
            return failStart();
        m_runDir = std::make_unique<QTemporaryDir>(temp + QStringLiteral("/Audrix-XXXXXX"));
        if (!m_runDir->isValid()) {
            // Dropped before failStart, so that removeRunFolder is not given the path of a folder
            // that was never made.
            m_runDir.reset();
            return failStart();
        }
        // Numbered, so that sources of the same name in different folders
        // stay apart.
        for (size_t i = 0; i < m_files.size(); ++i)
            m_files[i].target = m_runDir->path() + QStringLiteral("/%1_").arg(i) +
                QFileInfo(m_files[i].source).fileName() + QStringLiteral(".aif");
        m_dbType = dbTypeOfProfile(m_task);
    }
    m_process = new QProcess;
    connect(m_process, &QProcess::readyReadStandardOutput, this, &Audrix::ConvertReadyReadStdOut);
    connect(m_process, &QProcess::readyReadStandardError, this, &Audrix::ConvertReadyReadStdErr);
    connect(m_process, &QProcess::finished, this, &Audrix::ConvertProcessExited);
    // Each option is one argument, so a path with spaces stays whole. For the second file "b.wma"
    // the target is "1_b.wma.aif" in the run's folder.
    const QStringList args { QStringLiteral("if=%1").arg(source),
        QStringLiteral("of=%1").arg(m_files[size_t(m_index)].target), QStringLiteral("/f:wav"),
        QStringLiteral("DBType:%1").arg(m_dbType) };
    // Started directly, never through a shell.
    m_process->start(programPath(), args, QIODevice::ReadWrite);
    // Blocks the calling thread for up to ten seconds.
    if (!m_process->waitForStarted(10000))
        return failStart();
    ReportStatus(QStringLiteral("Extracting data from %1...").arg(source), QStringLiteral("Running"), QString(),
        QString());
    return true;
}

void Audrix::readStdOut()
{
    if (!m_process)
        return;
    const QStringList pieces = outputPieces(m_process->readAllStandardOutput());
    for (const QString &piece : pieces) {
        if (piece.isEmpty())
            continue;
        // The text of the output decides as well as the exit code: one such line fails the file
        // even if the converter exits with 0.
        if (piece.contains(QLatin1String("failed"), Qt::CaseInsensitive) ||
            piece.contains(QLatin1String("Error"), Qt::CaseInsensitive))
            m_failed = true;
        if (m_task && m_task->report)
            m_task->report->writeStatus(piece, QStringLiteral("..."), QStringLiteral(" "), QStringLiteral("Running"));
    }
}

void Audrix::ConvertReadyReadStdOut()
{
    readStdOut();
}

void Audrix::ConvertReadyReadStdErr()
{
    if (!m_process)
        return;
    const QStringList pieces = outputPieces(m_process->readAllStandardError());
    for (const QString &piece : pieces)
        if (piece.contains(QLatin1String("failed")) || piece.contains(QLatin1String("Error")))
            m_failed = true;
}

void Audrix::ConvertProcessExited(int exitCode, QProcess::ExitStatus)
{
    // Output still waiting in the pipe is read before the verdict, as it may hold the line that
    // sets m_failed.
    readStdOut();
    if (exitCode != 0)
        m_failed = true;
    if (m_failed) {
        ReportStatus(QStringLiteral("Error: Failed to extract data from %1...").arg(m_files[size_t(m_index)].source),
            QStringLiteral("Failed"), QString(), QString());
        releaseProcess();
        removeRunFolder();
        m_idle = true;
        busyFlag = false;
        return;
    }
    ++m_index;
    if (m_index < int(m_files.size())) {
        // The result can be ignored, because Start reports its own failure and returns the driver
        // to idle.
        Start(m_importWorker, m_dubWorker);
        return;
    }
    releaseProcess();
    CTask *step = m_task ? m_task->taskAt(0) : nullptr;
    // Without a worker that can take the task nobody will read the extracted files, so they go at
    // once.
    if (!m_dubWorker || !step || m_dubWorker->isBusy()) {
        removeRunFolder();
        m_idle = true;
        busyFlag = false;
        return;
    }
    CAudioDubbing dubbing = step->audioDubbing();
    // Tracks whose file is not in the list keep their path. The changed copy has to be stored back
    // in the job, where the worker looks for it.
    for (AudioDubTrackPair &pair : dubbing.pairs)
        for (AudioDubTrack &t : pair.track)
            if (const int i = IndexOfSource(t.file); i >= 0)
                t.file = m_files[size_t(i)].target;
    step->job.audioDubbing = dubbing;
    // The run's folder goes once the worker has read it.
    connect(m_dubWorker, &QThread::finished, this, &Audrix::dubFinished, Qt::UniqueConnection);
    // Started only after the finished signal is connected, so that even a very short job leads to
    // dubFinished.
    m_dubWorker->startJob(m_task, true);
    m_idle = true;
    busyFlag = false;
}

void Audrix::dubFinished()
{
    if (m_dubWorker)
        disconnect(m_dubWorker, &QThread::finished, this, &Audrix::dubFinished);
    for (auto &dir : m_retired) {
        removeFolderTree(dir->path());
        dir->setAutoRemove(false);
    }
    m_retired.clear();
    // A new run may have begun before this notification arrives; m_runDir then belongs to that run
    // and has to stay.
    if (m_idle)
        removeRunFolder();
}

// Does nothing once the dubbing worker has taken over, since m_idle is true by then. The process
// is disconnected before the kill, otherwise its end would be reported as a failure. It can be
// deleted directly because this is not one of its own notifications.
void Audrix::Cancel()
{
    if (m_idle)
        return;
    if (m_process) {
        m_process->disconnect(this);
        m_process->kill();
        m_process->waitForFinished(-1);
        delete m_process;
        m_process = nullptr;
    }
    ReportStatus(QStringLiteral("Warning : Import interrupted."), QStringLiteral("Cancelled"), QString(), QString());
    removeRunFolder();
    m_idle = true;
    busyFlag = false;
}
