// The check of a whole job against its destination database type and
// encoding profile, and the HTML import log the user reads before a task is
// written. Every rule runs; each problem becomes one log line and the job's
// valid flag (checkPassed) is the single verdict. On the way the destination
// format is written into the job for the task file writer.

#include "jobmodel.h"

#include "destformat/destformat.h"
#include "settings/utils.h"

#include <QRegularExpression>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace {

const QString kLogHeader = QStringLiteral("<u><b><font color=\"#0000ff\">Log information:</font></b></u><br>");

enum class Colour {
    Orange,
    Red,
    RedByKeyword, // red when the text says ERROR, plain otherwise
    ByKeyword,    // logged only when it says WARNING or ERROR, coloured by them
};

QString orange(const QString &text)
{
    return QStringLiteral("<b><font color=\"#ffaa00\">") + text + QStringLiteral("</font></b><br>");
}

QString red(const QString &text)
{
    return QStringLiteral("<b><font color=\"#ff0000\">") + text + QStringLiteral("</font></b><br>");
}

bool saysWarning(const QString &text)
{
    return text.toUpper().contains(QLatin1String("WARNING"));
}

bool saysError(const QString &text)
{
    return text.toUpper().contains(QLatin1String("ERROR"));
}

// One run of the check: the working values that live for one call.
class CheckRun
{
public:
    explicit CheckRun(CMySource &job)
        : m_job(job)
    {
    }

    void run(const CProfile *givenProfile);

private:
    void checkInput(int i);
    // Runs the video rules; false when the codec rule refused the stream.
    bool videoRules(int i, const SourceStream &s);
    void audioRules(int i, int position, const SourceStream &s);
    void stereoscopicSource(const CMyInputSource &in);

    // Decorates `text` in place and appends it to the log. `input` is the
    // input whose base file name prefixes the text in a job of two or more
    // inputs, or null for no prefix.
    void log(QString &text, const CMyInputSource *input, Colour colour);
    // Logs the job's error text, which keeps the decorated form.
    void logError(const QString &message, const CMyInputSource *input, Colour colour)
    {
        m_job.errorText = message;
        log(m_job.errorText, input, colour);
    }
    void fail() { m_job.checkPassed = false; }

    CMySource &m_job;
    qint64 m_audioChannels = 0;
    int m_audioInput = -1;
    ScaleCropPad m_geometry; // kept from one video stream to the next
};

void CheckRun::log(QString &text, const CMyInputSource *input, Colour colour)
{
    // The colour follows the message itself, never the file name in front
    // of it: a file called "error" must not turn a warning into an error
    // for a reader that looks for the word.
    const bool warning = saysWarning(text);
    const bool error = saysError(text);
    if (colour == Colour::ByKeyword && !warning && !error)
        return;
    if (input && m_job.inputs.size() >= 2)
        text = QLatin1Char('[') + input->baseFile.toHtmlEscaped() + QStringLiteral("] ") + text;
    switch (colour) {
    case Colour::Orange:
        text = orange(text);
        break;
    case Colour::Red:
        text = red(text);
        break;
    case Colour::RedByKeyword:
        if (error)
            text = red(text);
        break;
    case Colour::ByKeyword:
        if (warning)
            text = orange(text);
        if (error)
            text = red(text);
        break;
    }
    if (m_job.checkLog.isEmpty())
        m_job.checkLog += kLogHeader;
    m_job.checkLog += text;
}

void CheckRun::run(const CProfile *givenProfile)
{
    CMySource &job = m_job;
    job.checkLog.clear();
    job.checkPassed = true;
    if (givenProfile)
        job.profile = *givenProfile;
    job.destination.m_entry.m_media.enc_type = job.profile.m_videoCodec;
    job.errorText.clear();

    for (int i = 0; i < job.inputs.size(); ++i)
        checkInput(i);

    bool audioWithinLimit = true;
    qint64 limit = -1;
    if (jobTextIs(job.dbType, "Korvel"))
        limit = 6;
    else if (jobTextIs(job.dbType, "QRT") || jobTextIs(job.dbType, "Z4_UNCOMPRESSED") || jobTextIs(job.dbType, "Z4_HD"))
        limit = 8;
    else if (jobTextIs(job.dbType, "DCP/PLX") || jobTextIs(job.dbType, "Vestaline"))
        limit = 16;
    if (limit >= 0 && m_audioChannels > limit) {
        logError(QStringLiteral("Error: Import is limited to %1 audio tracks").arg(limit), nullptr, Colour::Red);
        fail();
        audioWithinLimit = false;
    }

    if (audioWithinLimit && job.checkPassed) {
        // May add a right eye and check the job again from the start; the
        // log and the valid flag are then those of that nested run.
        job.errorText.clear();
        if (!job.check3D())
            fail();
        log(job.errorText, nullptr, Colour::ByKeyword);
    }
    if (audioWithinLimit && job.checkPassed) {
        job.errorText.clear();
        if (job.destination.m_category.isEmpty()) {
            job.errorText = QStringLiteral("Error: Category is null.");
            fail();
        } else if ((jobTextIs(job.taskType, "Import") || jobTextIs(job.taskType, "Import_and_transfer"))
            && job.clipId().trimmed().isEmpty()) {
            // A new clip needs an ID; a name without Latin letters gives none.
            job.errorText = QStringLiteral("Error: ID is empty.");
            fail();
        }
        log(job.errorText, nullptr, Colour::ByKeyword);
    }

    if (jobTextIs(job.mode, "-db_sendto") || jobTextIs(job.mode, "-cpl_sendto") || jobTextIs(job.mode, "-add_and_sendto")) {
        if (job.transfer.destinations.isEmpty()) {
            logError(QStringLiteral("Error: Destination device list is null."), nullptr, Colour::RedByKeyword);
            fail();
        }
        if (job.transfer.z4WriteMode == 1 && job.transfer.z4AppendClip.name.isEmpty()) {
            logError(QStringLiteral("Error: Destination clip is not valid."), nullptr, Colour::RedByKeyword);
            fail();
        }
    }

    if (!job.checkLog.isEmpty())
        job.checkLog += QStringLiteral("<br>");
    // The summary describes inputs; a job without any has nothing to show.
    if (!job.inputs.isEmpty())
        job.checkLog += job.summaryHtml();
}

void CheckRun::checkInput(int i)
{
    CMySource &job = m_job;
    CMyInputSource &in = *job.inputs[i];
    const CProfile &profile = job.profile;
    KrvMedia &dst = job.destination.m_entry.m_media;
    if (!in.readError.isEmpty()) {
        // Plain text that names the file, the clip or the unit.
        logError(in.readError.toHtmlEscaped(), &in, Colour::RedByKeyword);
        fail();
        return;
    }

    // A: audio stream types and the frame-rate options.
    QString working;
    in.checkAudioStreams(working);
    if (!working.isEmpty())
        log(working, &in, Colour::Orange);
    if (jobTextIs(in.type, "File") && in.file.contains(QLatin1String(".mov")) && !in.qtFrameRateText.isEmpty()
        && in.qtFrameRateText != in.probeFrameRateText) {
        logError(QStringLiteral("Warning : Framerate conflict between detected framerates (%1 and %2). Used "
                                "framerate is %3 fps.")
                     .arg(in.qtFrameRateText.toHtmlEscaped(), in.probeFrameRateText.toHtmlEscaped(),
                         in.frameRateText.toHtmlEscaped()),
            &in, Colour::Orange);
    }
    if (jobTextIs(in.type, "Picture folder")) {
        in.interlaced = profile.m_interlaced ? 1 : 0;
        if (profile.m_import2398At24) {
            logError(QStringLiteral("Warning : \"Import 23.98/29.97 fps files as 24/30 fps files\" option will not "
                                    "be used with image sequence source"),
                &in, Colour::Orange);
        }
        if (profile.m_importIntegerRatesAsNtsc) {
            logError(QStringLiteral("Warning : \"Import 24/30/60 fps files as23.98/29.97/59.94 fps files\" option "
                                    "will not be used with image sequence source"),
                &in, Colour::Orange);
        }
    }

    // B: the destination frame rate before a standard is chosen.
    in.importFrameRate(profile, dst.frame_rate_num, dst.frame_rate_den);

    // C: streams, unless an earlier input already failed.
    if (job.checkPassed) {
        job.errorText.clear();
        for (int s = 0; s < in.streams.size(); ++s) {
            const SourceStream stream = in.streams[s];
            if (stream.selected && !stream.supported) {
                logError(QStringLiteral("Error: Selected stream %1 (%2) is not supported. Please uncheck it.")
                             .arg(s)
                             .arg(stream.desc.toHtmlEscaped()),
                    &in, Colour::RedByKeyword);
                fail();
                continue;
            }
            if (jobTextIs(stream.type, "Video")) {
                if (!videoRules(i, stream))
                    continue;
            } else if (jobTextIs(stream.type, "Audio") && stream.selected) {
                audioRules(i, s, stream);
            } else if (jobTextIs(stream.type, "Audio") && audioLeftOut(stream.videoCodecId, stream.supported, job.dbType)) {
                // Probing leaves it unselected: the clip is made without it.
                logError(audioNotImportedWarning(stream.videoCodecId, s, stream.desc.toHtmlEscaped()), &in,
                    Colour::Orange);
            }
            stereoscopicSource(in);
        }
    }

    // D: the trim of a clip on a Z4 unit.
    if (jobTextIs(in.type, "Remote") && in.file.contains(QLatin1String("tcp://"))) {
        // Unsigned difference: trims read from a task file may be anything,
        // and OUT - IN must not overflow.
        const qint64 a = in.trim.trimIn;
        const qint64 b = in.trim.trimOut;
        if (b < a || quint64(b) - quint64(a) < 4) {
            logError(QStringLiteral("Error: Invalid trim values"), &in, Colour::RedByKeyword);
            fail();
        }
    }
}

void CheckRun::stereoscopicSource(const CMyInputSource &in)
{
    CMySource &job = m_job;
    if (in.clip.m_entry.m_media.dual3d == 1 && jobTextIs(job.inputs[0]->type, "File")
        && (jobTextIs(job.dbType, "Korvel") || jobTextIs(job.dbType, "Z4_UNCOMPRESSED"))) {
        logError(QStringLiteral("Error: Importing 3D file is not supported"), nullptr, Colour::Red);
        fail();
    }
}

bool CheckRun::videoRules(int i, const SourceStream &s)
{
    CMySource &job = m_job;
    CMyInputSource &in = *job.inputs[i];
    CProfile &profile = job.profile;
    KrvMedia &dst = job.destination.m_entry.m_media;
    job.errorText.clear();

    // The codec families some profiles accept.
    const QString &codec = profile.m_videoCodec;
    int required = AV_CODEC_ID_NONE;
    bool flag = false;
    QString flagMessage;
    QString wrongSource;
    if (jobTextIs(codec, "H264 FOR DCINEMA") || jobTextIs(codec, "H264 FOR VESTALINE")) {
        required = AV_CODEC_ID_H264;
        flag = s.h264Chroma420;
        flagMessage = QStringLiteral("Error: Only 420 H264 files are supported for %1 database.").arg(codec);
        wrongSource = QStringLiteral("Error: Source must be a H264 file.");
    } else if (jobTextIs(codec, "VC-1 FOR VESTALINE")) {
        required = AV_CODEC_ID_VC1;
        flag = s.vc1AdvancedProfile;
        flagMessage = QStringLiteral("Error: Only VC-1 advanced profile is supported for %1 database.").arg(codec);
        wrongSource = QStringLiteral("Error: Source must be a VC-1 file.");
    }
    if (required != AV_CODEC_ID_NONE) {
        QString refusal;
        if (s.videoCodecId == required && !flag)
            refusal = flagMessage;
        else if (jobTextIs(in.type, "Picture folder"))
            refusal = wrongSource;
        else if (jobTextIs(in.type, "File") && s.videoCodecId != required)
            refusal = wrongSource;
        if (!refusal.isEmpty()) {
            logError(refusal, &in, Colour::RedByKeyword);
            fail();
            return false;
        }
    }

    if (jobTextIs(job.taskType, "Transfer") || jobTextIs(job.taskType, "Audio_dub") || jobTextIs(job.taskType, "Audio_dub_for_export")
        || jobTextIs(job.taskType, "Split_3D") || jobTextIs(job.taskType, "Merge"))
        profile.m_scaling = QStringLiteral("No Scaling");
    if (jobTextIs(profile.m_scaling, "User defined")) {
        m_geometry.resizeWidth = profile.m_resizeWidth;
        m_geometry.resizeHeight = profile.m_resizeHeight;
        m_geometry.cropTop = profile.m_crop.top;
        m_geometry.cropLeft = profile.m_crop.left;
        m_geometry.padTop = profile.m_pad.top;
        m_geometry.padLeft = profile.m_pad.left;
    }

    const KrvMedia &src = in.clip.m_entry.m_media;
    int standard = dst.video_standard;
    const bool ok = computeTargetFormat(src.video_width, src.video_height, dst.frame_rate_num, dst.frame_rate_den,
        src.pixel_aspect_ratio_num, src.pixel_aspect_ratio_den, in.interlaced, profile.m_convertProgToInterlaced,
        profile.m_videoCodec, job.dbType, profile.m_scaling, profile.m_forceResolution, standard, m_geometry,
        job.errorText);
    dst.video_standard = standard;
    dst.pixel_aspect_ratio_num = m_geometry.outParNum;
    dst.pixel_aspect_ratio_den = m_geometry.outParDen;
    if (!ok)
        fail();
    if (ok && standard >= 0 && standard < kVideoStandardCount) {
        const ScaleCropPad &g = m_geometry;
        in.scaleWidth = g.resizeWidth;
        in.scaleHeight = g.resizeHeight;
        in.cropLeft = in.cropRight = g.cropLeft;
        in.cropTop = in.cropBottom = g.cropTop;
        in.padLeft = in.padRight = g.padLeft;
        in.padTop = in.padBottom = g.padTop;
        // Wide sums: user-defined amounts come from profile files.
        dst.video_width = qint32(qint64(in.scaleWidth) - in.cropLeft - in.cropRight + in.padLeft + in.padRight);
        dst.video_height = qint32(qint64(in.scaleHeight) - in.cropTop - in.cropBottom + in.padTop + in.padBottom);
        const VideoStandard &row = videoStandards[standard];
        dst.video_fps = row.fps;
        dst.frame_rate_num = row.rateNum;
        dst.frame_rate_den = row.rateDen;
        if (jobTextIs(profile.m_videoCodec, "JP2K FOR DCINEMA") && profile.m_hdBitrate > 250 && row.fps <= 30) {
            job.errorText = QStringLiteral("Error: Bitrate bigger than %1 Mbs is allowed only when the source has a "
                                           "frame rate > 30 fps")
                                .arg(250);
            fail();
        }
    }
    log(job.errorText, &in, Colour::ByKeyword);

    job.errorText = dcinemaComplianceWarning(dst.video_width, dst.video_height, dst.frame_rate_num, dst.frame_rate_den);
    if (saysWarning(job.errorText))
        log(job.errorText, &in, Colour::Orange);
    return true;
}

void CheckRun::audioRules(int i, int position, const SourceStream &s)
{
    CMySource &job = m_job;
    m_audioChannels += s.audioChannels;
    if (!jobTextIs(job.dbType, "Korvel") && s.videoCodecId == AV_CODEC_ID_AC3)
        logError(audioNotImportedWarning(s.videoCodecId, position, s.desc.toHtmlEscaped()), job.inputs[i],
            Colour::Orange);
    if (m_audioInput < 0 || m_audioInput == i || job.inputs.size() != 2 || jobTextIs(job.mode, "-cpl_sendto")) {
        m_audioInput = i;
    } else {
        logError(QStringLiteral("Error: Please select audio from left eye OR right eye"), nullptr, Colour::Red);
        fail();
    }
}

} // namespace

bool audioLeftOut(int codecId, bool supported, const QString &dbType)
{
    return !supported || (codecId == AV_CODEC_ID_AC3 && !jobTextIs(dbType, "Korvel"));
}

QString audioNotImportedWarning(int codecId, int position, const QString &description)
{
    const QString codec = QString::fromLatin1(avcodec_get_name(AVCodecID(codecId))).toUpper();
    return QStringLiteral("Warning : %1 is not supported for this kind of database. Audio stream %2 (%3) is not "
                          "imported.")
        .arg(codec)
        .arg(position)
        .arg(description);
}

namespace {

// The plain text of one line of a check log.
QString plainLogText(QString line)
{
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    line.remove(tags);
    line.replace(QLatin1String("&lt;"), QLatin1String("<"));
    line.replace(QLatin1String("&gt;"), QLatin1String(">"));
    line.replace(QLatin1String("&quot;"), QLatin1String("\""));
    line.replace(QLatin1String("&#39;"), QLatin1String("'"));
    line.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return line.trimmed();
}

} // namespace

QString checkLogError(const QString &log)
{
    // The message behind the input's "[name] ", if any; the name may hold
    // "] " itself, so each split is tried.
    static const QRegularExpression error(QStringLiteral("^(?:\\[.*\\] )?Error\\s*:"),
        QRegularExpression::CaseInsensitiveOption);
    const QString redLine = QStringLiteral("<b><font color=\"#ff0000\">");
    for (const QString &line : log.split(QLatin1String("<br>"))) {
        if (!line.startsWith(redLine))
            continue;
        const QString text = plainLogText(line);
        if (error.match(text).hasMatch())
            return text;
    }
    return QString();
}

QString checkLogPairCut(const QString &log)
{
    // As the pairing words it; orange, or orange in red when a name holds
    // "error".
    static const QRegularExpression cut(QStringLiteral(
        "^Warning : The left eye .* has \\d+ pictures and the right eye .* \\d+: the pair is cut to \\d+ pictures\\.$"));
    for (const QString &line : log.split(QLatin1String("<br>"))) {
        if (!line.startsWith(QLatin1String("<b><font color=")))
            continue;
        const QString text = plainLogText(line);
        if (cut.match(text).hasMatch())
            return text;
    }
    return QString();
}

bool CMySource::check(const CProfile *givenProfile)
{
    CheckRun(*this).run(givenProfile);
    return checkPassed;
}
