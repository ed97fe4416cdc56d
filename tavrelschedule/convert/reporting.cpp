// What the engine tells the user, the cancellation test and the checks of a
// finished run: written frame counts, the clip description file and the
// frames left out at the end of a clip.

#include "mediaconvert.h"

#include "worker/workerthread.h"
#include "worker/workerwindow.h"

#include "clipdb/cdb.h"
#include "settings/report.h"
#include "sources/jobmodel.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"

#include <QMutex>

#include <algorithm>
#include <cstring>

// Passes messages on to the task's log, its report and the window, and settles whether a run
// failed, was cancelled or ended well. The first failure is kept under m_causeLock, so that
// failureCause() and failedBeforeCancel() can be asked from another thread. The checks of a
// finished run report nothing themselves: they leave their text in m_errorText and return -1, or
// return 1. The last two functions only do arithmetic on frame counts for the end of a clip.
void CMediaConvert::reportStatus(int input, const QString &message, const QString &status,
    const QString &progress, const QString &remaining)
{
    if (message.isEmpty())
        return;
    QString text = message;
    // Only a job of several inputs needs to say which one spoke.
    if (input != -1 && m_pInputs && m_pInputs->size() > 1 && input >= 0 && input < m_pInputs->size()) {
        if (const CMyInputSource *source = m_pInputs->at(input))
            text = QStringLiteral("[") + source->baseFile + QStringLiteral("] ") + message;
    }
    if (status == kReportFailed && text.contains(QLatin1String("Error"), Qt::CaseInsensitive)) {
        QMutexLocker lock(&m_causeLock);
        // The first error wins; later ones are still logged but do not replace the cause.
        if (m_failureCause.isEmpty()) {
            m_failureCause = text;
            // Taken at the moment of the failure, because a cancel that comes later must not turn
            // a real error into a cancelled run.
            m_failedBeforeCancel = !m_pThread || !(m_pThread->cancelFlag.load() || m_pThread->commandCancelFlag.load());
        }
    }
    if (m_pTask) {
        if (m_pTask->log)
            m_pTask->log->writeLog(text, -1);
        if (m_pTask->report)
            m_pTask->report->writeStatus(text, progress, remaining, status);
    }
    if (m_pWindow)
        m_pWindow->setFullTaskStatus(m_taskId, status);
}

QString CMediaConvert::failureCause() const
{
    QMutexLocker lock(&m_causeLock);
    return m_failureCause;
}

bool CMediaConvert::failedBeforeCancel() const
{
    QMutexLocker lock(&m_causeLock);
    return !m_failureCause.isEmpty() && m_failedBeforeCancel;
}

bool CMediaConvert::isWarningText(const QString &text)
{
    return !text.isEmpty() && text.toUpper().contains(QLatin1String("WARNING"));
}

// The mutex is local and guards no data; the wait condition just needs a locked one. The wait also
// ends after 50 ms without a wake, so the caller must test again for what it waits for.
void CMediaConvert::waitForFrame()
{
    QMutex mutex;
    QMutexLocker lock(&mutex);
    m_frameReady.wait(&mutex, 50);
}

// Not a pure test: with a thread, each call that finds a cancel flag set adds the sentence to
// m_warnings, so a loop should leave at the first true.
bool CMediaConvert::isCancelled()
{
    if (!m_pThread)
        return m_cancelled.load();
    if (m_pThread->cancelFlag.load() || m_pThread->commandCancelFlag.load()) {
        m_warnings.append(QStringLiteral(". Import has been cancelled."));
        return true;
    }
    return false;
}

int CMediaConvert::checkWrittenFrames(int input)
{
    if (m_videoFrames == 0) {
        m_errorText = QStringLiteral("Error: 0 video frames written. Possible unsupported video codec");
        return -1;
    }
    if (m_videoFrames < 5) {
        m_errorText = QStringLiteral("Error: Importing clips that are shorter than 5 frames is not allowed.");
        return -1;
    }
    // Other input numbers have no reader here, so the picture counts are the whole check.
    if (input < 0 || input > 1)
        return 1;
    const CMediaFile &reader = m_reader[input];
    if (reader.m_bHasAudio && m_audioFrames == 0) {
        m_errorText = QStringLiteral("Error: 0 audio frames written. Possible unsupported video codec");
        return -1;
    }
    if (reader.m_media.frame_rate_den == 0) {
        m_errorText = QStringLiteral("Error: Frame rate base NULL.");
        return -1;
    }
    return 1;
}

int CMediaConvert::saveDbFile(const QString &folder, KrvMedia *media)
{
    if (!media) {
        m_errorText = QStringLiteral("Error: Cannot save db file.");
        return -1;
    }
    QString clipId = QStringLiteral("UNTITLED");
    const CTask *first = m_pTask ? m_pTask->taskAt(0) : nullptr;
    if (first)
        clipId = first->job.clipId();

    // The ID is an 8-character name: blanks up to 8, zero bytes after it. The
    // field is cut before its last byte, which always stays zero.
    const QByteArray id = clipId.toLocal8Bit();
    constexpr int kField = int(sizeof media->id83);
    std::fill(std::begin(media->id83), std::end(media->id83), quint8(0));
    const int length = std::min<int>(int(id.size()), kField - 1);
    std::memcpy(media->id83, id.constData(), size_t(length));
    for (int i = length; i <= 10 && i < kField; ++i)
        media->id83[i] = i < 8 ? quint8(' ') : quint8(0);

    if (m_pTask)
        krv_uuid_parse(media->uuid, m_pTask->uuid);
    // Copied after the parse, so that both identifiers of the record agree.
    media->cpl_id = media->uuid;

    // The record is already filled in here, so the caller can use it even when no description file
    // is written.
    if (m_noExtraFiles)
        return 1;
    myCDB clip;
    if (!clip.writeNewContentDbc(folder, *media, m_descriptionName)) {
        m_errorText = QStringLiteral("Error: Cannot save db file.");
        return -1;
    }
    return 1;
}

// Finds the lowest display number that is missing and counts the pictures from the first one shown
// at or after that gap. For {0, 1, 4, 2}, number 3 is missing and position 2 holds 4, so 4 - 2 = 2
// are left out.
int CMediaConvert::countIncompleteTail(const int32_t *displaySlots, int count)
{
    if (count <= 0 || !displaySlots)
        return 0;
    // Only the display range exists; positions past it are never shown.
    const int scan = std::min(count, kDisplaySlots);
    int missing = -1;
    for (int g = 0; g < scan && missing < 0; ++g) {
        if (std::find(displaySlots, displaySlots + scan, g) == displaySlots + scan)
            missing = g;
    }
    if (missing < 0)
        return 0;
    // The gap lies at or before the first picture's own number, so nothing is kept: {3, 0, 1}
    // lacks 2 and gives 3.
    if (missing == 0 || missing <= displaySlots[0])
        return count;
    for (int j = 1; j < scan; ++j) {
        if (displaySlots[j] >= missing)
            return count - j;
    }
    // Reached when numbers repeat: {0, 1, 1} lacks 2, but nothing is shown after it.
    return 1;
}

void CMediaConvert::padOddFrameCount(int enable, int *count)
{
    if (enable != 1 || !count)
        return;
    // The parity is that of the pictures written, not of *count.
    if (dbTypeOfProfile(m_pTask) != QLatin1String("Korvel") && (m_videoFrames & 1) != 0)
        *count += 1;
}
