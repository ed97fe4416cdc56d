// One task as rich text for the task list's information pane: program
// version, kind of task, its inputs in the short form, and what it makes.
// Every text taken from the task file is escaped.

#include "task.h"

#include "settings/utils.h"

namespace {

// Builds the description that the information pane shows above the log. CTask::describeHtml
// appends the parts in a fixed order: program, kind of task, inputs, then the destination. It
// returns early for kinds that show no destination, and audio dubbing lists its tracks instead of
// clip data. Strings read from the task go through this helper before they are put into the
// markup.
QString esc(const QString &text)
{
    return text.toHtmlEscaped();
}

// The words the pane uses for a task type; empty when the type has none.
QString typeWords(const QString &type)
{
    // Rows are compared exactly, case and spaces included, which is why "Mov file" and "Mov file "
    // with a trailing space each need a row.
    static const struct {
        const char *type;
        const char *words;
    } table[] = {
        { "Import_and_transfer", "Import then transfer" },
        { "Audio_dub", "Audio dubbing" },
        { "Audio_dub_for_export", "Audio dubbing" },
        { "Split_3D", "Split" },
        { "M2V file", "Export to m2v" },
        { "Mov file", "Export to uncompressed mov" },
        { "Uncompressed mov file", "Export to uncompressed mov" },
        { "Mov file ", "Export to uncompressed mov" },
        { "WAV file", "Export to wav" },
        { "Mpeg file", "Export to mpg" },
        { "AC3 file", "Export to ac3" },
        { "JPEG 2000 image sequence", "Export to jpeg2000 image sequence" },
        { "MXF OPatom file", "Export to mxf" },
        { "CPL", "Export to CPL" },
        { "ASSET", "Export database item to specified location" },
        { "Digital Cinema Package", "Export database item to Digital Cinema Package (DCP)" },
        { "SAF", "Export to saf" },
    };
    for (const auto &row : table)
        if (type == QLatin1String(row.type))
            return QString::fromLatin1(row.words);
    return QString();
}

} // namespace

QString CTask::describeHtml()
{
    const CMyInputSource *first = job.input(0);
    const bool pluginInput = first && first->type == QLatin1String("Plugin");

    QString html = QStringLiteral("<b>Application:</b> %1 %2</b><br>")
                       .arg(QStringLiteral("Tavrel Version"), QStringLiteral("5.2.11"));
    QString words = typeWords(type);
    // A type without a row falls back to the plug-in wording if the first input is a plug-in, else
    // to the type itself. Only that last text comes from the task, so only it is escaped.
    if (words.isEmpty())
        words = pluginInput ? QStringLiteral("Plugin operation") : esc(type);
    html += QStringLiteral("<b>Task type:<font color=\"#0000ff\">%1</font></b><br>").arg(words);

    const int n = job.inputCount();
    if (n > 0) {
        html += QStringLiteral("<b><u>Source information:</u></b><br>");
        for (int i = 0; i < n; ++i) {
            // Two inputs count as a left and right eye unless the task is a transfer, whose two
            // inputs read [Source 1] and [Source 2]. A single input gets no heading.
            if (n == 2 && !isTransfer())
                html += i == 0 ? QStringLiteral("<u><b>Left eye</b></u><br>") : QStringLiteral("<u><b>Right eye</b></u><br>");
            else if (n >= 2)
                html += QStringLiteral("<u><b>[Source %1]</b></u><br>").arg(i + 1);
            html += job.input(i)->toHtml(true, false);
        }
    }

    // The test is on the type word itself, not on isTransfer() as above.
    if (type == QLatin1String("Transfer") || isSplit3D() || isExport())
        return html;

    html += QStringLiteral("<b><u>Destination information:</u></b><br>");
    if (isAudioDub()) {
        const CAudioDubbing &dub = job.audioDubbing;
        if (dub.addEndSilence == 1)
            html += QStringLiteral("<b>Add silence at the end of the tracks if needed:</b> Yes<br>");
        int used = 0;
        for (int r = 0; r < dub.pairs.size(); ++r) {
            for (int s = 0; s < 2; ++s) {
                const AudioDubTrack &t = dub.pairs[r].track[s];
                if (!t.used)
                    continue;
                ++used;
                // Numbers start at 0 and run on across the pairs: the second track of the second
                // pair is 2 * 1 + 1 = 3. Unused tracks keep their number, so with only 0 and 3
                // used the list has a gap and the total is 2.
                html += QStringLiteral("<b>Track %1:</b>").arg(2 * r + s);
                if (t.type == AUDIO_DUB_SILENCE)
                    html += QStringLiteral(" Silence<br>");
                else
                    html += QStringLiteral(" %1 (track %2)<br>").arg(esc(t.file)).arg(t.trackPos);
            }
        }
        html += QStringLiteral("<b>Total number of track(s):</b> %1<br>").arg(used);
        return html;
    }

    const KrvMedia &m = job.destination.m_entry.m_media;
    // Passing all texts in one arg() call fills the places in a single pass, so a title that
    // contains "%2" is shown as it is and not replaced by the next value.
    html += QStringLiteral("<b>Title:</b> %1; <b>OID:</b> %2; <b>Priority:</b> %3; <b>Category:</b> %4; "
                           "<b>Valididity:</b> %5<br>")
                .arg(esc(job.title), esc(job.clipId()), QString::number(m.priority),
                    esc(job.destination.m_category), esc(m.validity));
    if (pluginInput)
        html += QStringLiteral("<b>Destination folder:</b> %1<br>").arg(esc(destFolder));
    // A number outside the table, negative ones included, gives "Unknown" instead of an index past
    // the array.
    const QString standard = m.video_standard >= 0 && m.video_standard < kVideoStandardCount
        ? QString::fromLatin1(videoStandards[m.video_standard].name)
        : QStringLiteral("Unknown");
    html += QStringLiteral("<b>Video resolution:</b> %1x%2; <b>Frame rate:</b> %3; <b>Video standard:</b> %4<br>")
                .arg(m.video_width)
                .arg(m.video_height)
                .arg(frameRateText(m.frame_rate_num, m.frame_rate_den), standard);
    html += QStringLiteral("<b><u>Profile information:</u></b><br>");
    html += job.profile.toHtml(true);
    return html;
}
