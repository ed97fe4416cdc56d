// The job as rich text for the user: one input (file, unit address,
// pictures, streams, trim, picture options) and the whole job (inputs,
// output format, transfers). Display only; nothing parses it back. Every
// text that comes from a file, a unit or the user is escaped.

#include "jobmodel.h"

#include "settings/timecode.h"
#include "settings/utils.h"

#include <QFileInfo>

namespace {

// Applied before a text is put into the markup, so a file name such as "a<b>.mxf" shows as typed
// instead of opening a tag. Numbers formatted here go in without it.
QString esc(const QString &text)
{
    return text.toHtmlEscaped();
}

// A difference in either dimension counts, so 1920x1080 scaled to 1920x800 is reported although
// the width is unchanged.
bool scalesPicture(const CMyInputSource &in)
{
    const KrvMedia &m = in.clip.m_entry.m_media;
    return in.scaleWidth != m.video_width || in.scaleHeight != m.video_height;
}

// Only left and top exist to test: the final size in summaryHtml takes each amount off twice, once
// for each opposite side.
bool crops(const CMyInputSource &in)
{
    return in.cropLeft != 0 || in.cropTop != 0;
}

bool pads(const CMyInputSource &in)
{
    return in.padLeft != 0 || in.padTop != 0;
}

const QString kOptionsHeading = QStringLiteral("<br><u><b>Options:</b></u><br>");

} // namespace

// Not const: showing a trimmed input can rewrite its stored timecode texts. An input without
// streams skips the name and stream part but still shows its trim and options. With
// `withoutOptions` the caller takes over printing the options.
QString CMyInputSource::toHtml(bool compact, bool withoutOptions)
{
    QString html;
    if (!streams.isEmpty()) {
        if (type == QLatin1String("Database")) {
            html += QStringLiteral("<b>Filename:</b> %1<br>").arg(esc(clip.m_entry.m_media.title));
        } else if (type == QLatin1String("Remote") || type == QLatin1String("Plugin")) {
            // Both kinds show `baseFile` rather than `file`; the address line further down is for
            // "Remote" alone, hence the second test of the type.
            html += QStringLiteral("<b>Filename:</b> %1<br>").arg(esc(baseFile));
        } else if (type == QLatin1String("Picture folder")) {
            // For a picture folder `file` is shown as the folder, so the first and last pictures
            // are cut down to their bare names.
            html += QStringLiteral("<b>Folder:</b> %1<br>").arg(esc(file));
            html += QStringLiteral("<b>First picture:</b> %1<br>")
                        .arg(esc(QFileInfo(pictureSequence.firstPictureFileName).fileName()));
            html += QStringLiteral("<b>Last picture:</b> %1<br>")
                        .arg(esc(QFileInfo(pictureSequence.lastPictureFileName).fileName()));
        } else {
            html += QStringLiteral("<b>Filename:</b> %1<br>").arg(esc(file));
        }
        if (type == QLatin1String("Remote"))
            html += QStringLiteral("<b>Ip:</b> %1<br>").arg(esc(remoteIp));
        if (type == QLatin1String("Picture folder"))
            html += QStringLiteral("<b>Total number of pictures:</b> %1<br>").arg(pictureSequence.pictureCount);
        if (!compact)
            html += QStringLiteral("<br><u><b>Stream list:</b></u><br>");
        for (int i = 0; i < streams.size(); ++i) {
            const SourceStream &s = streams[i];
            const QString mark = s.selected ? QString() : QStringLiteral("[Unselected]");
            const QString line = compact ? QStringLiteral("- Stream %1: %2%3<br>") : QStringLiteral("<b>%1</b>: %2%3<br>");
            // The description and the mark go in through one two-argument arg() call, so a "%3"
            // inside a description stays as text. Chained calls would replace it with the mark.
            // Streams are numbered from 0.
            html += line.arg(i).arg(esc(s.desc), mark);
        }
    }

    // Both ends must be set; a negative value in either one hides the whole trim line.
    if (trim.trimIn >= 0 && trim.trimOut >= 0) {
        // A Z4 unit's clip keeps the timecodes the unit gave. Without a known
        // standard there is no timecode base, so the stored texts stay too.
        const int row = clip.m_entry.m_media.video_standard;
        if (!file.contains(QLatin1String("tcp://")) && row >= 0 && row < kVideoStandardCount) {
            const VideoStandard &vs = videoStandards[row];
            // The rate is compared as text with two decimals because a double such as 30000/1001 =
            // 29.97003 does not equal 29.97 exactly; here it becomes "29.97" and matches.
            const QString rate = QString::asprintf("%.02f", vs.rate);
            const bool drop = rate == QLatin1String("29.97") || rate == QLatin1String("59.94");
            // The frame numbers are the source and the texts are derived from them, so earlier
            // texts are overwritten in the input itself, not just in the output.
            trim.strIn = framesToTimecode(trim.trimIn, vs.fps, drop);
            trim.strOut = framesToTimecode(trim.trimOut, vs.fps, drop);
        }
        html += QStringLiteral("<b>Trim in:</b> %1   <b>Trim out:</b> %2<br>").arg(esc(trim.strIn), esc(trim.strOut));
    }

    const bool noOptions = withoutOptions || type == QLatin1String("Database") || type == QLatin1String("Database ")
        || (type == QLatin1String("Remote") && file.contains(QLatin1String("ftp://")));
    if (!noOptions) {
        const QString sep = compact ? QStringLiteral("; ") : QStringLiteral("<br>");
        bool any = false;
        // Called before each option that applies, so the heading appears once and only if there is
        // something below it. Compact output has no heading but still sets `any`, which the
        // closing line break depends on.
        auto begin = [&]() {
            if (!any && !compact)
                html += kOptionsHeading;
            any = true;
        };
        if (scalesPicture(*this)) {
            begin();
            html += QStringLiteral("<b>Scaling:</b> %1x%2").arg(scaleWidth).arg(scaleHeight) + sep;
        }
        if (crops(*this)) {
            begin();
            html += QStringLiteral("<b>Cropping left:</b> %1   ").arg(cropLeft);
            html += QStringLiteral("<b>Cropping top:</b> %1").arg(cropTop) + sep;
        }
        if (pads(*this)) {
            begin();
            html += QStringLiteral("<b>Padding left:</b> %1   ").arg(padLeft);
            html += QStringLiteral("<b>Padding top:</b> %1").arg(padTop) + sep;
        }
        // Compact options are joined by "; " on one line, which needs a single break at its end;
        // in the full form each option already ends with one.
        if (compact && any)
            html += QStringLiteral("<br>");
    }
    if (!compact)
        html += QStringLiteral("<br>");
    return html;
}

// Not const in effect either, since toHtml may refresh the trim texts of each input.
QString CMySource::summaryHtml()
{
    QString html;
    const int n = int(inputs.size());
    // Two inputs count as a left and right eye unless the mode is "-cpl_sendto", where they are
    // listed as Clip 0 and Clip 1.
    const bool twoEyes = n == 2 && mode != QLatin1String("-cpl_sendto");
    // In this case toHtml leaves the options out for both eyes, and they are printed once under
    // the output, taken from input 0.
    const bool sharedOptions = twoEyes && profile.m_videoCodec == QLatin1String("MPEG2");
    for (int i = 0; i < n; ++i) {
        if (n == 1)
            html += QStringLiteral("<u><b><font color=\"#0000ff\">Source information:</font></b></u><br>");
        else if (twoEyes && i == 0)
            html += QStringLiteral("<u><b><font color=\"#0000ff\"> Left eye information:</font></b></u><br>");
        else if (twoEyes)
            html += QStringLiteral("<u><b><font color=\"#0000ff\"> Right eye information:</font></b></u><br>");
        else
            html += QStringLiteral("<u><b><font color=\"#0000ff\"> Clip %1:</font></b></u><br>").arg(i);
        html += inputs[i]->toHtml(false, sharedOptions);
    }

    const KrvMedia &dest = destination.m_entry.m_media;
    html += QStringLiteral("<u><b><font color=\"#0000ff\">Output:</font></b></u><br>");
    if (twoEyes)
        html += QStringLiteral("<b>Dual 3D:</b>Yes<br>");
    html += QStringLiteral("<b>Frame rate: </b>%1<br>").arg(frameRateText(dest.frame_rate_num, dest.frame_rate_den));

    // The lines below describe input 0; a job without inputs has none of them.
    const CMyInputSource *first = input(0);
    if (first && sharedOptions) {
        bool any = false;
        auto begin = [&]() {
            if (!any)
                html += kOptionsHeading;
            any = true;
        };
        if (scalesPicture(*first)) {
            begin();
            html += QStringLiteral("<b>Scaling:</b> %1x%2<br>").arg(first->scaleWidth).arg(first->scaleHeight);
        }
        if (crops(*first)) {
            begin();
            html += QStringLiteral("<b>Cropping left:</b> %1   ").arg(first->cropLeft);
            html += QStringLiteral("<b>Cropping top:</b> %1<br>").arg(first->cropTop);
        }
        if (pads(*first)) {
            begin();
            html += QStringLiteral("<b>Padding left:</b> %1   ").arg(first->padLeft);
            html += QStringLiteral("<b>Padding top:</b> %1<br>").arg(first->padTop);
        }
    }
    if (first) {
        // Cropping and padding are per side, so each counts twice. A 1920x1080 scaled picture with
        // cropTop 140 and no padding gives 1080 + 2 * (0 - 140) = 800 lines.
        html += QStringLiteral("<b>Final video size:</b> %1x%2 (PAR : %3:%4)<br>")
                    .arg(first->scaleWidth + 2 * (first->padLeft - first->cropLeft))
                    .arg(first->scaleHeight + 2 * (first->padTop - first->cropTop))
                    .arg(dest.pixel_aspect_ratio_num)
                    .arg(dest.pixel_aspect_ratio_den);
    }
    // -1 means no standard and prints no line; another index outside the table prints "Unknown"
    // rather than reading past the array.
    if (dest.video_standard != -1) {
        const int row = dest.video_standard;
        const QString name = row >= 0 && row < kVideoStandardCount ? QString::fromLatin1(videoStandards[row].name)
                                                                   : QStringLiteral("Unknown");
        // Either the destination or the first input can mark the format as 3D, whatever the number
        // of inputs; `first` is tested because it may be null.
        const bool dual = dest.dual3d == 1 || (first && first->clip.m_entry.m_media.dual3d == 1);
        html += (dual ? QStringLiteral("<b>Final video format:</b> 3D %1<br>")
                      : QStringLiteral("<b>Final video format:</b> %1<br>"))
                    .arg(name);
    }

    // Destinations may be filled in for other modes too, but they are shown only for the modes
    // that send.
    const bool sends = mode == QLatin1String("-db_sendto") || mode == QLatin1String("-cpl_sendto")
        || mode == QLatin1String("-add_and_sendto");
    if (sends && !transfer.destinations.isEmpty()) {
        html += QStringLiteral("<br><u><b><font color=\"#0000ff\">Transfer(s):</font></b></u><br>");
        if (transfer.z4WriteMode == 1)
            html += QStringLiteral("<b>Write mode:</b> Append to existing clip ") + esc(transfer.z4AppendClip.name)
                + QStringLiteral("<br>");
        if (transfer.z4OffsetSet)
            html += QStringLiteral("<b>Timecode offset:</b> ") + esc(transfer.z4Offset) + QStringLiteral("<br>");
        for (const QString &ip : transfer.destinations)
            html += QStringLiteral("<b>Ip:</b> ") + esc(ip) + QStringLiteral("<br>");
        if (transfer.scheduled)
            html += QStringLiteral("<b>Transfer(s) scheduled:</b> %1<br>").arg(transfer.schedule.toString(Qt::TextDate));
        html += QStringLiteral("<br>");
    }
    return html;
}
