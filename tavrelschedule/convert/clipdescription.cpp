// The clip description of a finished import: the destination's picture
// facts, 3D marking, GOP structure, frame counts, start timecode and the
// descriptive texts of the task, taken after the last frame is written and
// before the destination files are closed with these counts.

#include "mediaconvert.h"

#include "settings/profile.h"
#include "settings/timecode.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"

namespace
{

// Collects what the import knows about its finished clip into the KrvMedia handed in by the
// caller. Picture facts are copied from the reader's media, then bit rate, GOP code and frame
// counts are worked out from the profile and the engine's counters. The start timecode follows, by
// a route that depends on the destination and source, and the task supplies the texts last. The
// order matters in one place: the reader's drop-frame flag is corrected before the timecode is
// computed from it.
bool isNtscRate(const KrvMedia &m)
{
    return m.frame_rate_den == 1001 && (m.frame_rate_num == 30000 || m.frame_rate_num == 60000);
}

// 24, 25, 29.97: the rate without trailing zeros.
QString shortRateText(const KrvMedia &m)
{
    // Expects a text with decimals, from which "25.000" becomes "25" and "29.970" becomes "29.97";
    // the point goes only after the zeros behind it.
    QString text = frameRateText(m.frame_rate_num, m.frame_rate_den);
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

} // namespace

int CMediaConvert::gopStructureCode(const QString &gopOption, int countI, int countP, int countB)
{
    if (gopOption.isEmpty()) {
        if (countI < 1)
            return 0;
        if (countP == 0 && countB == 0)
            return 1;
        if (countB == 0)
            return 2;
        return countP == 0 ? 4 : 3;
    }
    if (gopOption == QLatin1String("I only"))
        return 1;
    if (gopOption == QLatin1String("IB"))
        return 4;
    if (gopOption == QLatin1String("IP"))
        return 2;
    if (gopOption == QLatin1String("Single Pass Closed GOP") || gopOption == QLatin1String("Dual Pass Open GOP"))
        return 3;
    return 0;
}

int CMediaConvert::fillClipDescription(int input, KrvMedia *media, int excludedFrames)
{
    if (!validInput(input))
        return -1;
    if (!media) {
        m_errorText = QStringLiteral("Error: No clip description.");
        return -1;
    }
    CMediaFile &reader = m_reader[input];
    const KrvMedia &out = reader.m_media;

    krv_uuid_generate(media->cpl_uuid);
    krv_uuid_generate(media->pkl_uuid);
    media->video_standard = out.video_standard;
    media->video_width = out.video_width;
    media->video_height = out.video_height;
    media->video_chroma = out.video_chroma;
    media->frame_rate_num = out.frame_rate_num;
    media->frame_rate_den = out.frame_rate_den;
    media->video_fps = out.video_fps;
    media->bit_precision = out.bit_precision;
    media->stream_type = out.stream_type;
    media->pixel_aspect_ratio_num = out.pixel_aspect_ratio_num;
    media->pixel_aspect_ratio_den = out.pixel_aspect_ratio_den;
    media->audio_frame_rate = out.audio_frame_rate;
    media->z4_extended_line = out.z4_extended_line;
    media->packaging_format = out.packaging_format;
    media->dual3d = out.dual3d;

    // A target bit rate of 0 means none was set. With two inputs this value is replaced below by
    // the sum of both readers' rates.
    media->video_bitrate = reader.m_targetBitRate != 0 ? reader.m_targetBitRate : out.video_bitrate;
    const int inputCount = m_pInputs ? int(m_pInputs->size()) : 1;
    if (inputCount >= 2) {
        media->dual3d = 1;
        const CTask *first = m_pTask ? m_pTask->taskAt(0) : nullptr;
        media->dual3d_mode = reader.m_dbType == QLatin1String("Korvel") && first ? first->job.profile.korvelPacking() : 2;
        media->video_bitrate = m_reader[1].m_media.video_bitrate + m_reader[0].m_media.video_bitrate;
    }

    media->mpeg_gop_struct = gopStructureCode(reader.m_gopText, m_countI, m_countP, m_countB);

    // The stored value is one less than the frames written, so 240 frames give 239; the lower
    // bound keeps an empty track at 0.
    int videoFrames = std::max(m_videoFrames - excludedFrames - 1, 0);
    int audioFrames = std::max(m_audioFrames - 1, 0);
    // Above 30 frames per second the counts keep whole frame pairs.
    if (reader.m_frameRateText.toDouble() > 30.0) {
        // Only the shorter track is trimmed, or the video when both are equal. As the value is one
        // below the count, an even one means an unpaired last frame: 241 frames give 240, which
        // becomes 239, or 120 whole pairs.
        if (audioFrames < videoFrames) {
            if (audioFrames != 0 && audioFrames % 2 == 0)
                --audioFrames;
        } else if (videoFrames != 0 && videoFrames % 2 == 0) {
            --videoFrames;
        }
    }
    media->video_frames = media->video_frames_intrinsic = videoFrames;
    media->audio_frames = media->audio_frames_intrinsic = audioFrames;

    // The start timecode: the first GOP header's, as the reader found it.
    const Mpeg2GopHeader &tc = reader.m_mpeg2Gop;
    int pictures = tc.time_code_pictures;
    // Only the whole part of the rate counts: at "59.94" picture 44 becomes 22, while "29.97" and
    // "30" leave it alone.
    if (reader.m_frameRateText.left(2).toInt() > 30)
        pictures /= 2;
    const QString tcText = QString::asprintf("%02d:%02d:%02d:%02d", tc.time_code_hours, tc.time_code_minutes,
        tc.time_code_seconds, pictures);

    // Drop frame exists only at 29.97 and 59.94.
    if (!isNtscRate(out) && out.timecode_drop == 1)
        reader.m_media.timecode_drop = 0;
    // `out` refers to the reader's own media and is not a copy, so a flag cleared just above
    // already reads as 0 here.
    const bool readerDrop = out.timecode_drop != 0;

    const QString taskType = destinationDbType();
    const auto dayFrames = [&](bool drop) {
        return timecodeToFrames(QStringLiteral("24:00:00:00"), media->video_fps, drop);
    };
    if ((reader.m_dbType == QLatin1String("DCP/PLX") || reader.m_dbType == QLatin1String("Vestaline"))
        && reader.m_bMpeg2Source) {
        // As above: a drop flag at a rate without drop frames is ignored.
        const bool drop = tc.drop_frame_flag != 0 && isNtscRate(out);
        int offset = timecodeToFrames(tcText, media->video_fps, drop) - reader.m_leadCount;
        // Lead frames can put the start before midnight, so it wraps into the previous day. At 25
        // frames per second, 00:00:00:00 with 2 lead frames gives -2, which becomes 2159998.
        if (offset < 0)
            offset += dayFrames(drop);
        media->timecode_offset = offset;
        media->timecode_drop = drop ? 1 : 0;
    } else if (taskType == QLatin1String("Z4_UNCOMPRESSED") || taskType == QLatin1String("QRT")
        || taskType == QLatin1String("Z4_HD")) {
        // A clip made from a Z4 clip keeps that clip's start and drop flag. Other sources start at
        // zero, with drop frame only if the profile asks for it and the rate allows it.
        if (reader.m_sourceType == 2) {
            media->timecode_offset = out.timecode_offset;
            media->timecode_drop = out.timecode_drop;
        } else {
            media->timecode_offset = 0;
            media->timecode_drop = reader.m_pProfile && reader.m_pProfile->m_dropFrameTimecode && isNtscRate(out) ? 1 : 0;
        }
    } else {
        // This also serves cinema clips whose source is not MPEG-2. The drop flag comes from the
        // reader's media here, not from the GOP header.
        int offset = timecodeToFrames(tcText, media->video_fps, readerDrop) - reader.m_leadCount;
        if (offset < 0)
            offset += dayFrames(readerDrop);
        media->timecode_offset = offset;
        media->timecode_drop = readerDrop ? 1 : 0;
    }

    media->title = m_pTask ? m_pTask->title : QString();
    // Without a first task the fields set below keep what the caller had in them.
    const CTask *first = m_pTask ? m_pTask->taskAt(0) : nullptr;
    if (first) {
        const myCDB &dest = first->job.destination;
        media->priority = dest.m_entry.m_media.priority;
        const QString feature = dest.m_featureTitle.isEmpty() ? QStringLiteral("Undefined") : dest.m_featureTitle;
        media->comment = feature + QLatin1Char('/') + dest.m_category;
        media->validity = dest.m_entry.m_media.validity;
        media->enc_type = reader.m_pProfile ? reader.m_pProfile->m_videoCodec : QString();
        const QList<CMyInputSource *> &inputs = first->job.inputs;
        if (reader.m_sourceType == 2 && !inputs.isEmpty()) {
            media->generated_from = QStringLiteral("Z4 Clip: %1").arg(inputs[0]->clip.m_entry.m_media.title);
        } else if (inputs.size() == 2) {
            // Two inputs from the same file are named once.
            media->generated_from = inputs[0]->file == inputs[1]->file
                ? inputs[0]->file
                : inputs[0]->file + QStringLiteral(" and ") + inputs[1]->file;
        } else if (!inputs.isEmpty()) {
            // A file is named by its own path, so that a drop-in folder
            // knows the clip it made of it; other sources by their location.
            media->generated_from = inputs[0]->type == QLatin1String("File") ? inputs[0]->file : inputs[0]->location;
        }
    }

    if (reader.IsIntegerFrameRate())
        reportStatus(input,
            QStringLiteral("Application has imported a %1 fps file at %2 fps according to profile option")
                .arg(reader.m_source.frameRateText, shortRateText(out)),
            QStringLiteral("Running"), m_progressText, QString());
    return 1;
}
