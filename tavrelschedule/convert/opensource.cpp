// Opening of an input before its frames are converted: the reader is reset
// and told its kind of source, the source is opened, its streams found and
// (for files) its start timing probed, then its decoder and encoders set up.

#include "mediaconvert.h"
#include "convertthread.h"

#include "settings/fileops.h"
#include "settings/profile.h"
#include "settings/report.h"
#include "settings/settings.h"
#include "settings/utils.h"
#include "sources/jobmodel.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"

#include <QPoint>
#include <QSize>

#include <algorithm>

namespace
{


CTask *firstTask(CFullTask *task)
{
    return task ? task->taskAt(0) : nullptr;
}

} // namespace

// Gives null when there is no list or the index is outside it, so an index that passes validInput
// can still have no record, and callers test the result. The record is the shared one: openSource
// stores alpha through it and openCodecs reads that back.
CMyInputSource *CMediaConvert::inputRecord(int input) const
{
    if (!m_pInputs || input < 0 || input >= m_pInputs->size())
        return nullptr;
    return m_pInputs->at(input);
}

// Guards the indexing of m_reader. It sets m_errorText itself, so callers only have to return
// their own failure value.
bool CMediaConvert::validInput(int input)
{
    if (input == 0 || input == 1)
        return true;
    m_errorText = QStringLiteral("Error: Invalid input %1.").arg(input);
    return false;
}

// Must run before openSource, which takes the kind of source from the reader. The fields are set
// after Init so that the reset cannot undo them.
int CMediaConvert::prepareSource(int input)
{
    if (!validInput(input))
        return -1;
    CMediaFile &reader = m_reader[input];
    reader.Init();
    reader.m_pOwnerCondition = &m_frameReady;
    const CMyInputSource *in = inputRecord(input);
    // An input without a record is treated like one with no audio selected: its sound is ignored.
    reader.m_bIgnoreAudio = !(in && in->hasSelectedAudio());
    int kind = 0;
    if (in && in->file.contains(QLatin1String("tcp://")))
        kind = 2;
    else if (in && in->type == QLatin1String("Plugin"))
        kind = 4;
    reader.m_sourceType = kind;
    return 1;
}

// Returns 1, or -1 with the reason in m_errorText. Files go through the loop below twice, other
// kinds once.
int CMediaConvert::openSource(int input)
{
    if (!validInput(input))
        return -1;
    CMediaFile &reader = m_reader[input];
    reader.m_readerIndex = input;
    CTask *task = firstTask(m_pTask);
    if (!task) {
        m_errorText = QStringLiteral("Error: No task to import.");
        return -1;
    }
    CProfile *profile = &task->job.profile;
    CMyInputSource *in = inputRecord(input);
    const int kind = reader.m_sourceType;
    // A picture folder's sizes come from its task alone: the pictures' own
    // and the one they are scaled to.
    const CMyInputSource *first = task->job.input(0);
    // The scaled size is read from the task's first input even when the second is being opened,
    // while the pictures' own size comes from the record of this input.
    if (in && first && in->type == QLatin1String("Picture folder")) {
        const KrvMedia &pictures = in->clip.m_entry.m_media;
        if (pictures.video_width <= 0 || pictures.video_height <= 0 || first->scaleWidth <= 0 ||
            first->scaleHeight <= 0) {
            m_errorText = QStringLiteral("Error: The task gives no picture size for picture folder %1.").arg(in->file);
            return -1;
        }
    }
    if (!reader.Open(kind, in, profile, false)) {
        m_errorText = reader.m_errorText;
        return -1;
    }
    // Has to come before the packaging format is set: profile values 0 and 1 replace what the job
    // gives, and any other value leaves it alone.
    task->job.destinationMediaInfo(reader.m_media);
    // The package follows the task's profile, also for a task not read from
    // a task file (only the task file reader copies it to the destination).
    if (profile->m_mxfPackagingFormat == 0 || profile->m_mxfPackagingFormat == 1)
        reader.m_media.packaging_format = profile->m_mxfPackagingFormat;
    // Both eyes (or the picture and its separate sound) take the geometry of
    // the first input.
    if (first) {
        reader.SetScaleCropPad(QSize(first->scaleWidth, first->scaleHeight),
            QPoint(first->cropLeft, first->cropTop), QPoint(first->padLeft, first->padTop));
    }

    // A file is opened a second time after its timing probe, so that the
    // conversion starts from its beginning.
    bool firstPass = true;
    // Ends the loop after the second pass. A file goes FindStreams(true), probe, close, reopen,
    // attempt = 2, FindStreams(false), then breaks before a second probe.
    int attempt = 0;
    for (;;) {
        if (!reader.FindStreams(firstPass)) {
            m_errorText = reader.m_errorText;
            return -1;
        }
        if (CMediaConvert::isWarningText(reader.m_errorText))
            reportStatus(input, reader.m_errorText, kReportRunning, kReportUndetermined, kReportNoTime);
        if (firstPass) {
            // openCodecs needs this flag in the record to decide whether the second input keeps
            // its alpha channel.
            if (in)
                in->alpha = reader.m_source.alpha;
            // Placed after FindStreams because the estimate uses the clip description held by the
            // reader. Remote sources leave the loop in this first pass, so one check is enough.
            if (!checkRemoteDiskSpace(input))
                return -1;
        }
        if (kind == 2 || kind == 4 || reader.m_bExtendedPictures || attempt != 0)
            break;
        if (!reader.ProbeTiming(kProbeBytes)) {
            m_errorText = reader.m_errorText;
            return -1;
        }
        // Warnings from the probe are kept for the end of the run; other text is only shown as
        // status and does not stop the opening.
        if (CMediaConvert::isWarningText(reader.m_errorText))
            m_warnings.append(reader.m_errorText);
        else if (!reader.m_errorText.isEmpty())
            reportStatus(input, reader.m_errorText, kReportRunning, kReportUndetermined, kReportNoTime);
        reader.Close();
        attempt = 2;
        firstPass = false;
        // The reader keeps the copy of the input it took at the first opening.
        if (!reader.Open(kind, nullptr, profile, false)) {
            m_errorText = reader.m_errorText;
            return -1;
        }
    }
    reader.TargetKindFromFormat(task->profileCodec());
    return 1;
}

// Estimates picture bytes plus sound bytes plus a fixed margin. With code 0, 100 frames of
// 1920x1080 at 25 fps need 414,720,000 bytes of picture and 3,072,000 of sound before the margin.
int64_t CMediaConvert::remoteClipBytesNeeded(int64_t frames, int standard, int bitrateCode, bool tenBits)
{
    // A standard outside the table falls back to its last row, so the index stays in bounds.
    const VideoStandard &row =
        videoStandards[(standard >= 0 && standard < kVideoStandardCount) ? standard : kVideoStandardCount - 1];
    const double fps = row.rate;
    const int64_t w = row.width;
    const int64_t h = row.height;
    int64_t video = 0;
    if (bitrateCode > 2) {
        // The factor 131072 is 2^20 / 8, turning units of 2^20 bits into bytes: a value of 50 at
        // 25 fps gives 262144 bytes per frame. A rate of zero gives 0 instead of a division by
        // zero.
        const int64_t perFrame =
            fps > 0 ? int64_t((double(bitrateCodeValue(bitrateCode, standard)) * 131072.0) / fps) : 0;
        video = perFrame * frames;
    } else if (bitrateCode == 0 || !tenBits) {
        // Two bytes per pixel. Code 0 comes here even when ten bits are on.
        video = w * 2 * frames * h;
    } else if (bitrateCode == 1) {
        // Each line is rounded up to whole groups of 48 pixels in 128 bytes: a width of 1280 takes
        // 27 groups, 3456 bytes, and 1920 takes exactly 40, 5120 bytes.
        video = ((w + 47) / 48) * 128 * frames * h;
    }
    const double audio = fps > 0 ? (double(frames) / fps) * 48000.0 * 2.0 * 8.0 : 0.0;
    return int64_t(double(video) + audio) + kRemoteSpaceMargin;
}

bool CMediaConvert::checkRemoteDiskSpace(int input)
{
    if (!validInput(input))
        return false;
    const CMediaFile &reader = m_reader[input];
    if (reader.m_sourceType != 2)
        return true;
    // The reader's copy of the input, which the unit's own description of
    // the clip has completed.
    const CMyInputSource &in = reader.m_source;
    const int64_t first = in.trim.trimIn < 0 ? 0 : in.trim.trimIn;
    // trimOut is the last frame included, hence the + 1: in 10 and out 19 make 10 frames, and an
    // unset in of -1 with out 99 makes 100.
    const int64_t frames = in.trim.trimOut + 1 - first;
    const bool tenBits = reader.m_pProfile && reader.m_pProfile->m_tenBitsSupport;
    const int64_t needed = remoteClipBytesNeeded(frames, in.deviceClip.media.video_standard,
        in.deviceClip.compressionCode, tenBits);
    // A trim that ends before it starts can make the estimate negative; cast to unsigned
    // unclamped, it would become a huge demand and fail the check.
    if (!hasFreeDiskSpace(m_workFolder, quint64(std::max<int64_t>(needed, 0)))) {
        m_errorText = QStringLiteral("Error: Cannot execute operation : Insufficient disk space.");
        return false;
    }
    return true;
}

// Runs after openSource, whose profile, media description and source copy in the reader it uses.
// The decoder is opened before the encoder, and kinds 2 and 4 get no decoder here.
int CMediaConvert::openCodecs(int input)
{
    if (!validInput(input))
        return -1;
    CMediaFile &reader = m_reader[input];
    if (!reader.m_pProfile) {
        m_errorText = QStringLiteral("Error: Profile NULL.");
        return -1;
    }
    const CProfile &profile = *reader.m_pProfile;
    QString rateText = profile.m_frameRate;
    const int kind = reader.m_sourceType;
    if (kind != 2 && kind != 4) {
        if (!reader.OpenVideoDecoder()) {
            m_errorText = reader.m_errorText;
            return -1;
        }
        if (CMediaConvert::isWarningText(reader.m_errorText))
            reportStatus(input, reader.m_errorText, kReportRunning, kReportUndetermined, kReportNoTime);
        reportStatus(input,
            reader.m_bQuickTimeVideo ? QStringLiteral("Quicktime video decoder opened successfully.")
                                     : QStringLiteral("Video decoder opened successfully."),
            kReportRunning, kReportUndetermined, kReportNoTime);
    }
    // Brings a whole rate to two decimals, "25" to "25.00", because it is compared as text with
    // outRate below.
    if (rateText.size() == 2)
        rateText += QLatin1String(".00");
    // Both passes of a two-pass encoding share one statistics file; each
    // input's coder has its own.
    if (m_passIndex != -1)
        reader.m_passLogPath = CConvertThread::firstPassLogPath(input);
    const CMyInputSource *second = inputRecord(1);
    // Only the second input can keep alpha, and only if openSource found it there and the profile
    // asks for it; the first input always passes false.
    const bool preserveAlpha = input == 1 && second && second->alpha && profile.m_preserveAlphaChannel;
    const int inputCount = m_pInputs ? int(m_pInputs->size()) : 1;
    QString message;
    if (!reader.OpenVideoEncoder(&message, true, inputCount, preserveAlpha)) {
        m_errorText = reader.m_errorText;
        return -1;
    }
    if (!message.isEmpty())
        reportStatus(input, message, kReportRunning, kReportUndetermined, kReportNoTime);
    if (CMediaConvert::isWarningText(reader.m_errorText))
        reportStatus(input, reader.m_errorText, kReportRunning, kReportUndetermined, kReportNoTime);
    if (reader.m_source.type == QLatin1String("Picture folder") && !reader.PicturePattern().isEmpty()) {
        const int den = reader.m_media.frame_rate_den;
        // Two decimals hide the fraction: 30000/1001 becomes "29.97" and matches a profile that
        // says so. A zero denominator gives "0.00".
        const QString outRate =
            QString::asprintf("%.02f", den ? double(reader.m_media.frame_rate_num) / double(den) : 0.0);
        // A mismatch is only reported; the import goes on at the rate in the reader's media
        // description.
        if (outRate != rateText) {
            reportStatus(input,
                QStringLiteral("Warning ! Frame rate of profile %1 (%2 fps) is not compatible with database "
                               "type and resolution. File will be imported with the following frame rate : "
                               "%3 fps")
                    .arg(profile.m_name, rateText, outRate),
                kReportRunning, kReportUndetermined, kReportNoTime);
        }
    }
    // The encoder's warning was already shown as status above; here it is also kept with the
    // warnings of the run.
    if (CMediaConvert::isWarningText(reader.m_errorText))
        m_warnings.append(reader.m_errorText);
    return 1;
}
