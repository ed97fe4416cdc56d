// The file plan of a database clip add: for each file of the source clip,
// the name it takes in the new clip folder, the routine that writes it, the
// UUIDs that change and the names the new description records, decided by
// the stream type and the suffix of the video file name.
//
// The names recorded are always those of the files the pass writes, so a
// description never names a file that is not there.

#include "copythread.h"

#include "clipdb/cdb.h"
#include "clipdb/krvmedia.h"
#include "settings/utils.h"

#include <QFileInfo>

namespace {

bool isOneOf(int value, std::initializer_list<int> values)
{
    for (int v : values)
        if (v == value)
            return true;
    return false;
}

QString inFolder(const QString &folder, const QString &name)
{
    return QStringLiteral("%1/%2").arg(folder, name);
}

} // namespace

QString CCopyThread::videoSuffix(const KrvMedia &media)
{
    return media.video_path.right(4).toUpper();
}

bool CCopyThread::isRawContainer(const KrvMedia &media)
{
    const QString suffix = videoSuffix(media);
    return suffix == QLatin1String(".MJ2") || suffix == QLatin1String(".Z4V");
}

QString CCopyThread::videoIndexSuffix(const KrvMedia &media)
{
    const QString suffix = videoSuffix(media);
    if (suffix == QLatin1String(".MOV"))
        return QStringLiteral(".mov.vid.idx");
    if (suffix == QLatin1String(".Z4V"))
        return QStringLiteral(".z4v.vid.idx");
    if (suffix == QLatin1String(".MJ2"))
        return QStringLiteral(".mj2.vid.idx");
    return QStringLiteral(".m2v.idx");
}

QString CCopyThread::audioIndexSuffix(const KrvMedia &media)
{
    const QString suffix = videoSuffix(media);
    if (suffix == QLatin1String(".MOV"))
        return QStringLiteral(".mov.aud.idx");
    if (suffix == QLatin1String(".MJ2"))
        return QStringLiteral(".mj2.aud.idx");
    if (suffix == QLatin1String(".Z4V"))
        return QStringLiteral(".wav.aud.idx");
    return QStringLiteral(".aif.idx");
}

CCopyThread::ClipFilePlan CCopyThread::planClipFiles(const KrvMedia &media, bool split, int pass,
    bool sourceIsAvc, const QString &folder, const QString &title, const KrvUuid &videoUuid,
    const KrvUuid &audioUuid)
{
    ClipFilePlan plan;
    const int type = media.stream_type;
    const QString suffix = videoSuffix(media);
    const bool raw = isRawContainer(media);
    const bool cinema = type == 7 || type == 11;
    const bool vestaline = isOneOf(type, { 12, 14, 15 });
    const bool mxfTrack = isOneOf(type, { 7, 11, 12, 13, 14, 15 });

    // Video.
    if (cinema) {
        const char *kind = media.mpeg_gop_struct == 0 ? "jp2k" : sourceIsAvc ? "h264" : "mpeg2";
        plan.videoName = QStringLiteral("%1_%2_vid%3").arg(QLatin1String(kind), uuidText(videoUuid), QStringLiteral(".mxf"));
        plan.newVideoUuid = true;
    } else if (vestaline) {
        plan.videoName = title + QStringLiteral(".v.mxf");
        plan.newVideoUuid = split;
    } else if (type == 13 || type == 10 || raw) {
        plan.videoName = title + QStringLiteral(".vid.mxf");
    } else if (suffix == QLatin1String(".MOV")) {
        plan.videoName = title + QStringLiteral(".mov");
        plan.videoIndexName = title + QStringLiteral(".mov.vid.idx");
    } else {
        plan.videoName = title + QStringLiteral(".m2v");
        plan.videoIndexName = title + QStringLiteral(".m2v.idx");
    }
    // An index name is recorded only for an index this clip gets.
    if (type != 5 && type != 8 && !split)
        plan.videoIndexName.clear();
    plan.video = inFolder(folder, plan.videoName);
    if (split) {
        plan.videoRoutine = (cinema || vestaline) ? PlanRoutine::SplitEssence : PlanRoutine::SplitIndexed;
        // The index of each eye's data file, under the pass's own title.
        if (plan.videoRoutine == PlanRoutine::SplitIndexed && type != 10 && type != 13) {
            plan.splitVideoIndex = folder + QLatin1Char('/') + title + videoIndexSuffix(media);
            plan.videoIndexName = QFileInfo(plan.splitVideoIndex).fileName();
        }
    } else if (raw) {
        plan.videoRoutine = PlanRoutine::ConvertContainer;
    } else if (mxfTrack) {
        plan.videoRoutine = PlanRoutine::CopyEssence;
    } else {
        plan.videoRoutine = PlanRoutine::CopyFile;
    }

    // Files copied once, into the first pass's folder.
    if (pass == 0) {
        if (type == 8 && media.z4_extended_line == 1) {
            plan.extData = folder + QLatin1Char('/') + title + QStringLiteral(".ext");
            plan.extIndex = plan.extData + QStringLiteral(".idx");
        }
        // A split has written each eye's own index already.
        if ((type == 5 || type == 8) && !split)
            plan.videoIndex = folder + QLatin1Char('/') + title + videoIndexSuffix(media);
    }

    // Audio.
    if (media.audio_path.isEmpty())
        return plan;
    if (cinema) {
        plan.audioName = QStringLiteral("wav_%1_aud%2").arg(uuidText(audioUuid), QStringLiteral(".mxf"));
        plan.newAudioUuid = true;
    } else if (vestaline) {
        plan.audioName = title + QStringLiteral(".a.mxf");
        plan.newAudioUuid = true;
    } else if (type == 13) {
        plan.audioName = title + QStringLiteral(".aud.mxf");
        plan.newAudioUuid = true;
    } else if (type == 10 || raw) {
        plan.audioName = title + QStringLiteral(".aud.mxf");
    } else {
        plan.audioName = title + QStringLiteral(".aif");
        plan.audioIndexName = title + (suffix == QLatin1String(".MOV") ? QStringLiteral(".mov.aud.idx")
                                                                      : QStringLiteral(".aif.idx"));
    }
    plan.copyAudio = (suffix == QLatin1String(".MJ2") || media.audio_path != media.video_path)
        && !(type == 10 && split);
    if (plan.copyAudio) {
        plan.audio = inFolder(folder, plan.audioName);
        plan.audioRoutine = raw ? PlanRoutine::ConvertContainer
            : mxfTrack          ? PlanRoutine::CopyEssence
                                : PlanRoutine::CopyFile;
    } else if (!(type == 10 && split)) {
        // The sound stays inside the new video file: record that file.
        plan.audioName = plan.videoName;
        plan.newAudioUuid = false;
    }
    if (type == 5 || type == 8) {
        plan.audioIndex = folder + QLatin1Char('/') + title + audioIndexSuffix(media);
        if (!plan.audioIndexName.isEmpty())
            plan.audioIndexName = QFileInfo(plan.audioIndex).fileName();
    } else {
        plan.audioIndexName.clear();
    }
    return plan;
}

bool CCopyThread::storesBitrateCode(int streamType)
{
    return streamType == 8 || streamType == 9 || streamType == 10;
}

int CCopyThread::eyeBitrate(const KrvMedia &pair)
{
    if (storesBitrateCode(pair.stream_type))
        return halfBitrateCode(pair.video_bitrate, pair.video_standard);
    return pair.video_bitrate / 2;
}

int CCopyThread::halfBitrateCode(int code, int standardIndex)
{
    if (code >= 0 && code <= 2)
        return code;
    if (standardIndex < 0 || standardIndex >= kVideoStandardCount - 1)
        return -1;
    const int half = bitrateCodeValue(code, standardIndex) / 2;
    int exact = -1;
    int below = -1;
    int belowValue = -1;
    int lowest = -1;
    int lowestValue = 0;
    // Codes past the table read as "Unknown", like the rows an SD standard
    // does not have.
    for (int c = 3; c < 256; ++c) {
        if (bitrateCodeName(c, standardIndex) == QLatin1String("Unknown"))
            continue;
        const int value = bitrateCodeValue(c, standardIndex);
        if (value == half && exact < 0)
            exact = c;
        if (value < half && value > belowValue) {
            below = c;
            belowValue = value;
        }
        if (lowest < 0 || value < lowestValue) {
            lowest = c;
            lowestValue = value;
        }
    }
    if (exact >= 0)
        return exact;
    if (below >= 0)
        return below;
    return lowest;
}
