// Progress lines of a running import or merge: the percentage measured the
// way the input is read, and the remaining time estimated from the run timer.

#include "mediaconvert.h"

#include "clipdb/cdb.h"
#include "clipdb/dbmanager.h"
#include "settings/report.h"
#include "sources/jobmodel.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"

#include <QTime>
#include <algorithm>
#include <cmath>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

// p = done x 100 / total, above 100 taken as 100; -1 when there is nothing
// to measure against (the call then writes nothing).
int64_t percentOf(int64_t done, int64_t total)
{
    if (total <= 0)
        return -1;
    // The division truncates, so 999 of 1000 is still 99 and 100 appears only once everything
    // counted is done.
    const int64_t p = done * 100 / total;
    return p > 100 ? 100 : p;
}

QString percentText(int64_t p)
{
    return QStringLiteral("%1 %").arg(p);
}

// The video stream of a reader, found without touching its error text.
CStream *videoStreamOf(CMediaFile &reader)
{
    // Takes the first stream of kind 0. Empty places in the table are skipped, and the callers
    // have to accept a null result.
    for (int i = 0; i < reader.m_nbStreams && i < CMediaFile::kMaxStreams; ++i) {
        CStream *s = reader.m_streams[size_t(i)].get();
        if (s && s->m_kind == 0)
            return s;
    }
    return nullptr;
}

// The share of the video stream's slots already drained, as a percentage
// text, while the last packets are being processed.
QString drainText(CStream *video)
{
    // With 200 slots and 50 packets still queued the text is "75 %". A stream without a slot limit
    // counts as drained, and the clamp covers a queue longer than its limit.
    const int64_t slotCount = video->m_slotLimit;
    int64_t p = 100;
    if (slotCount > 0)
        p = 100 - video->QueuedCount() * 100 / slotCount;
    return percentText(std::clamp<int64_t>(p, 0, 100));
}

} // namespace

// Assumes the rest runs at the average speed so far. 250 of 1000 after 60 s gives 240 s in total,
// so 180 s remain; with 20 s for the queue the text is 00:03:20. Before anything is done there is
// no speed to go by, and a blank is returned.
QString CMediaConvert::remainingTimeText(int64_t total, int64_t done, int64_t elapsedMs, int64_t queueSeconds)
{
    if (done <= 0 || total <= 0)
        return QStringLiteral(" ");
    const double e = double(elapsedMs);
    double r = std::trunc((double(total) / double(done) * e - e) / 1000.0);
    // Past the end (more done than counted) nothing is left to wait for.
    if (!std::isfinite(r) || r < 0)
        r = 0;
    // A time of day cannot hold more than 24 hours, so whole days are dropped: 90000 s shows as
    // 01:00:00.
    r = std::fmod(r + double(queueSeconds < 0 ? 0 : queueSeconds), 86400.0);
    return QTime(0, 0).addSecs(int(r)).toString(QStringLiteral("hh:mm:ss"));
}

// The caller keeps progress between calls: it holds the last text and decides whether a new line
// is due. The branches set the text, message and remaining time, most of them leaving the writing
// to the end of the method. A return on the way leaves the last line standing.
void CMediaConvert::reportProgress(int input, AVFormatContext *format, QString &progress)
{
    if (input < 0 || input > 1)
        return;
    CMediaFile &reader = m_reader[input];
    const CMyInputSource *first = m_pInputs && !m_pInputs->isEmpty() ? m_pInputs->first() : nullptr;
    const int inputCount = m_pInputs ? int(m_pInputs->size()) : 0;
    const QString dbType = dbTypeOfProfile(m_pTask);
    const int64_t elapsed = m_runTime.isValid() ? m_runTime.elapsed() : 0;
    CStream *video = videoStreamOf(reader);

    // Written pictures; a two-input Z4_HD or QRT clip writes two per frame.
    int64_t written = m_videoFrames;
    if (inputCount == 2 && (dbType == QLatin1String("Z4_HD") || dbType == QLatin1String("QRT")))
        written /= 2;
    // The average time per picture multiplied by the pictures still queued: 60000 ms for 1500
    // pictures is 40 ms each, so 50 queued ones add 2 s.
    const int64_t queueSeconds =
        written > 0 && video ? (elapsed / written) * video->QueuedCount() / 1000 : 0;

    QString message;
    QString remaining;
    QString text;
    int64_t p = -1;

    // The counters are read once, so that the tests and the percentage below work with the same
    // values even if encoding goes on meanwhile.
    const int64_t leadTotal = reader.m_leadCount;
    const int64_t leadDone = reader.m_leadFramesEncoded.load();
    const int64_t trailTotal = reader.m_trailCount;
    const int64_t trailDone = reader.m_trailFramesEncoded.load();
    const bool inLeader = leadDone > 0 && leadDone != leadTotal;
    const bool inTrailer = trailDone > 0 && trailDone != trailTotal;

    if (inLeader || inTrailer) {
        // The trailer is shown only once the leader is complete, which includes a clip without a
        // leader, where both counts are 0. No remaining time is set in this branch.
        p = inTrailer && leadDone == leadTotal ? percentOf(trailDone, trailTotal) : percentOf(leadDone, leadTotal);
        if (p < 0)
            return;
        text = percentText(p);
        message = QStringLiteral("Importing leading/trailing frames...");
    } else if (reader.m_sourceType == 2) {
        if (!first)
            return;
        // Both trim points belong to the range: 100 to 199 is 100 frames. The position counts from
        // trimIn, so remote frame 150 gives 50 %.
        const int64_t length = first->trim.trimOut + 1 - first->trim.trimIn;
        const int64_t position = reader.m_remoteFrame - first->trim.trimIn;
        p = percentOf(position, length);
        if (p < 0)
            return;
        text = percentText(p);
        remaining = remainingTimeText(length, position, elapsed, 0);
        message = QStringLiteral("Importing file %1 (Z4_Frame %2/%3).")
                      .arg(first->baseFile)
                      .arg(position)
                      .arg(length);
    } else if (reader.m_sourceType == 3 && !isMergeTask()) {
        // A merge with this source type does not come here; it is measured by the branches below.
        const int64_t frames = int64_t(reader.m_media.video_frames) + 1;
        p = percentOf(reader.m_frameCounter, frames);
        if (p < 0)
            return;
        text = percentText(p);
        remaining = remainingTimeText(frames, reader.m_frameCounter, elapsed, 0);
        message = QStringLiteral("Importing file %1.").arg(first ? first->file : QString());
    } else if (!reader.m_bExtendedPictures) {
        int64_t position = 0;
        int64_t size = 0;
        if (format && format->pb) {
            position = avio_tell(format->pb);
            size = avio_size(format->pb);
        }
        // Without a format context the input is a plug-in or a merge. With one, a position and
        // size that are both non-zero mean a file measured by its bytes, and anything else is
        // treated as a picture folder.
        if (!format || (position != 0 && size != 0)) {
            if (reader.m_sourceType == 4) {
                const int64_t total = reader.m_pluginTotalBytes;
                const int64_t done = reader.m_pluginDoneBytes;
                p = percentOf(done, total);
                if (p < 0)
                    return;
                // Once all bytes have been delivered the percentage would stand still at 100, so
                // the text follows the emptying queue instead. It can therefore drop back from a
                // high value.
                text = p == 100 && video ? drainText(video) : percentText(p);
                // A plug-in may stall for long: the line is refreshed every
                // 30 s even when the percentage stays.
                const int64_t sinceReport = m_reportTime.isValid() ? m_reportTime.elapsed() : 0;
                // The two limits agree: an unchanged text gets through only when the timer has
                // passed 30 s, and the next test then restarts it.
                if (text == progress && sinceReport < 30001)
                    return;
                if (sinceReport > 30000)
                    m_reportTime.restart();
                if (progress.isEmpty()) {
                    progress = text;
                    return;
                }
                remaining = remainingTimeText(total, done, elapsed, queueSeconds);
                if (p == 100 && video)
                    message = QStringLiteral("Processing last plugin data...");
                else
                    message = QStringLiteral("Processing plugin data [%1/").arg(done) + QStringLiteral("%1]").arg(total);
                progress = text;
                // Written here and not at the end of the method, where an unchanged text is
                // dropped and the 30 s refresh would be lost.
                writeProgressLine(message, progress, remaining);
                return;
            }
            if (!format) {
                // A merge: two pictures are written per frame.
                if (inputCount != 2 || !first)
                    return;
                // 300 written pictures are 150 merged frames; against a trim range of 600 frames
                // that is 25 %.
                const int64_t length = first->trim.trimOut + 1 - first->trim.trimIn;
                const int64_t frames = int64_t(m_videoFrames) / 2;
                p = percentOf(frames, length);
                if (p < 0)
                    return;
                text = percentText(p);
                remaining = remainingTimeText(length, frames, elapsed, 0);
                const myCDB *left = m_pMergeClips ? m_pMergeClips->itemAt(0) : nullptr;
                const myCDB *right = m_pMergeClips ? m_pMergeClips->itemAt(1) : nullptr;
                const QString leftName = left ? left->m_entry.m_media.title : QString();
                const QString rightName = right ? right->m_entry.m_media.title : QString();
                if (leftName == rightName)
                    message = QStringLiteral("Merging left and right parts of %1.").arg(leftName);
                else
                    message = QStringLiteral("Merging %1 and %2.").arg(leftName, rightName);
            } else {
                // Bytes are the default measure. For a loaded QuickTime video both values are
                // replaced by frame counts, since a mixture of the two units would give a
                // meaningless percentage.
                int64_t total = size;
                int64_t done = position;
                if (reader.m_bQuickTimeVideo && reader.m_qt.loaded) {
                    const int64_t count = reader.m_qt.getVideoFrameCount();
                    if (count >= 1) {
                        total = count;
                        done = reader.m_qt.getVideoFrameCurrent();
                    }
                }
                p = percentOf(done, total);
                if (p < 0)
                    return;
                text = p == 100 && video ? drainText(video) : percentText(p);
                if (text == progress)
                    return;
                // The first measure only sets the base: nothing is shown
                // before the percentage moves.
                if (progress.isEmpty()) {
                    progress = text;
                    return;
                }
                remaining = remainingTimeText(total, done, elapsed, queueSeconds);
                const QString path = first ? first->file : QString();
                if (p == 100 && video)
                    message = QStringLiteral("Processing last data for file %1.").arg(path);
                else
                    message = QStringLiteral("Processing file %1.").arg(path);
            }
        } else {
            // A picture folder: pictures handed on, against the folder's count.
            int64_t processed = reader.m_picturesQueued - (video ? video->QueuedCount() : 0);
            if (processed < 0)
                processed = 0;
            const int64_t count = reader.m_demuxLastPicture - reader.m_demuxFirstPicture + 1;
            p = percentOf(processed, count);
            if (p < 0)
                return;
            // The dots are kept in progress like a percentage, so this line is written once and
            // not again until 1 % is reached.
            if (p == 0) {
                text = QStringLiteral("...");
                message = QStringLiteral("Processing frames...");
            } else {
                text = percentText(p);
                remaining = remainingTimeText(count, processed, elapsed, 0);
                message = QStringLiteral("Processing picture number %1").arg(processed) +
                    QStringLiteral("/%1.").arg(count);
            }
        }
    } else {
        // Both ends are included. With the first picture at 1001 and 10 written, the message names
        // 1010, the picture written last.
        const int64_t count = reader.m_lastPicture - reader.m_firstPicture + 1;
        p = percentOf(written, count);
        if (p < 0)
            return;
        text = percentText(p);
        remaining = remainingTimeText(count, written, elapsed, 0);
        message = QStringLiteral("Processing picture number %1.").arg(reader.m_firstPicture + written - 1);
    }

    if (text == progress)
        return;
    progress = text;
    writeProgressLine(message, progress, remaining);
}

// Judged by the first task alone; without a task list or a first task the answer is false.
bool CMediaConvert::isMergeTask() const
{
    const CTask *first = m_pTask ? m_pTask->taskAt(0) : nullptr;
    return first && first->type == QLatin1String("Merge");
}

void CMediaConvert::writeProgressLine(const QString &message, const QString &progress, const QString &remaining)
{
    if (!m_pTask || !m_pTask->report)
        return;
    QString shown = remaining;
    // -1 stands for a run without passes. Index 0 puts "[Pass 1/2] " before the remaining time,
    // even when that time is empty.
    if (m_passIndex != -1)
        shown = QStringLiteral("[Pass %1/2] ").arg(m_passIndex + 1) + remaining;
    m_pTask->report->writeStatus(message, progress, shown, QStringLiteral("Running"));
}
