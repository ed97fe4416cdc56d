/*
 * Turns the chosen export kind into one or two pairs of format name and destination. myInit needs
 * `clip` set and fits the kinds and format lists to its stream type and audio; every click on a
 * kind then goes through updateChoices. Ok calls runPass once, or twice for a separate export, and
 * the dialog closes only when each pass gave a destination. Pass 0 and pass 1 share the arrays
 * declared in the header, and both move exportFolder along.
 */
#include "dlgexport.h"

#include "clipdb/cdb.h"
#include "gui/prompts.h"
#include "settings/fileops.h"
#include "settings/timecode.h"
#include "settings/utils.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QIcon>
#include <QPixmap>

namespace {

// `folder` picks a directory chooser instead of a save dialog, and `audio` sets the pass kind.
// `filter` and `extension` are read for file formats only. The names must equal the combo box
// texts, as runPass looks them up by text.
struct ExportFormat {
    const char *name;
    bool audio;
    bool folder;
    const char *filter;
    const char *extension;
};

// The export worker's vocabulary, with how each destination is chosen.
const ExportFormat kFormats[] = {
    { "M2V file", false, false, "M2V file (*.m2v)", ".m2v" },
    { "SAF", false, false, "SAF file (*.saf)", ".saf" },
    { "Uncompressed mov file", false, false, "MOV file (*.mov)", ".mov" },
    { "JPEG 2000 image sequence", false, true, "", ".jp2" },
    { "MXF OPatom file", false, false, "mxf file (*.mxf)", ".mxf" },
    { "AC3 file", true, false, "AC3 file (*.ac3)", ".ac3" },
    { "WAV file", true, false, "WAV file (*.wav)", ".wav" },
    { "Mpeg file", false, false, "MPEG file (*.mpg)", ".mpg" },
    { "ASSET", false, true, "", "" },
    { "Digital Cinema Package", false, true, "", "" },
};

// The match is exact, case included. An empty or unknown name gives null, which stops the pass in
// runPass.
const ExportFormat *findFormat(const QString &name)
{
    for (const ExportFormat &f : kFormats)
        if (name == QLatin1String(f.name))
            return &f;
    return nullptr;
}

} // namespace

DlgExport::DlgExport(QWidget *parent)
    : QDialog(parent)
{
    setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/images/Tavrel.png")));
    setWindowTitle(tr("Export"));
}

DlgExport::~DlgExport() = default;

void DlgExport::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() != QEvent::LanguageChange)
        return;
    // The form would put back its own audio list and title; the lists the
    // dialog built stay as they are.
    QStringList audioItems;
    for (int i = 0; i < cbChoiceAudio->count(); ++i)
        audioItems << cbChoiceAudio->itemText(i);
    const int audioIndex = cbChoiceAudio->currentIndex();
    const QString title = windowTitle();
    retranslateUi(this);
    cbChoiceAudio->clear();
    cbChoiceAudio->addItems(audioItems);
    // Goes last because clear() drops the current index and addItems() selects the first entry.
    cbChoiceAudio->setCurrentIndex(audioIndex);
    setWindowTitle(title);
}

void DlgExport::myInit()
{
    rbExportAudioVideoToMov->hide();
    rbExportLocation->setChecked(false);
    rbExportDCP->setChecked(true);
    cbChoiceVideo->clear();
    rbExportVideo->setEnabled(false);
    cbChoiceAudio->clear();
    cbChoiceAudio->addItem(QStringLiteral("WAV file"));
    rbExportToMpg->hide();
    // Without a clip the WAV entry stays, but hasAudio is still false, so updateChoices keeps the
    // audio list disabled.
    if (!clip) {
        updateChoices();
        return;
    }
    const KrvMedia &m = clip->m_entry.m_media;

    // The picture is named after the whole video file name: "a.m2v" is looked up as "a.m2v.png".
    // If it cannot be loaded, the label keeps what it shows.
    QPixmap thumbnail;
    if (thumbnail.load(QStringLiteral("%1/%2.png").arg(clip->m_entry.m_folder, m.video_path)))
        pixThumbnail->setPixmap(thumbnail);

    // A clip stored without a standard is shown as the "ERROR" row.
    const VideoStandard *standard = videoStandardRow(m.video_standard);
    const VideoStandard &row = standard ? *standard : videoStandards[kVideoStandardCount - 1];
    const bool drop = row.rate == 29.97 || row.rate == 59.94;
    edTitle->setText(m.title);
    // video_frames is the number of the last frame, so a stored 99 means 100 frames. Audio is
    // counted the same way, except that 0 means no audio and shows a zero duration instead of one
    // frame.
    edVideoDuration->setText(framesToTimecode(qint64(m.video_frames) + 1, row.fps, drop));
    edAudioDuration->setText(framesToTimecode(m.audio_frames > 0 ? qint64(m.audio_frames) + 1 : 0, row.fps, drop));
    hasAudio = m.audio_frames > 0;

    const auto noAudioList = [this] {
        cbChoiceAudio->clear();
        rbExportAudio->setEnabled(false);
    };
    // The stream type decides which video formats are offered. rbExportVideo was disabled above,
    // so a type not listed here leaves it disabled and the video list empty.
    switch (m.stream_type) {
    case 5:
        rbExportToMpg->show();
        rbExportVideo->setEnabled(true);
        cbChoiceVideo->addItems({ QStringLiteral("M2V file"), QStringLiteral("MXF OPatom file") });
        if (!hasAudio) {
            noAudioList();
            rbExportAudioVideoSeparately->setEnabled(false);
        } else {
            // Audio type 2 replaces the default WAV entry with AC3, so the clip's audio is offered
            // in that one format.
            if (m.audio_type == 2) {
                cbChoiceAudio->clear();
                cbChoiceAudio->addItem(QStringLiteral("AC3 file"));
                rbExportAudioVideoToMov->setEnabled(false);
            } else if (m.audio_type == 13) {
                noAudioList();
            }
            rbExportAudioVideoSeparately->setEnabled(true);
        }
        break;
    case 7:
    case 11:
        rbExportVideo->setEnabled(true);
        // Types 7 and 11 share a case, so the encoder name decides: the two MPEG2 names give an
        // M2V file, any other name a JPEG 2000 sequence.
        if (m.enc_type == QLatin1String("MPEG2 FOR DCINEMA") || m.enc_type == QLatin1String("MPEG2 FOR VESTALINE"))
            cbChoiceVideo->addItem(QStringLiteral("M2V file"));
        else
            cbChoiceVideo->addItem(QStringLiteral("JPEG 2000 image sequence"));
        if (!hasAudio)
            noAudioList();
        break;
    case 8:
        rbExportVideo->setEnabled(true);
        cbChoiceVideo->addItems({ QStringLiteral("Uncompressed mov file"), QStringLiteral("SAF") });
        if (hasAudio && m.audio_type == 2) {
            cbChoiceAudio->clear();
            cbChoiceAudio->addItem(QStringLiteral("AC3 file"));
        }
        break;
    case 10:
    case 13:
        rbExportVideo->setEnabled(true);
        cbChoiceVideo->addItem(QStringLiteral("JPEG 2000 image sequence"));
        break;
    case 12:
        rbExportVideo->setEnabled(true);
        cbChoiceVideo->addItems({ QStringLiteral("M2V file"), QStringLiteral("Uncompressed mov file") });
        // The first entry added to an empty combo box becomes current, which would be M2V; the mov
        // entry is preferred here.
        setComboText(cbChoiceVideo, QStringLiteral("Uncompressed mov file"));
        if (!hasAudio)
            noAudioList();
        break;
    case 14:
    case 15:
        // rbExportVideo stays disabled for these types, so this list comes into use through the
        // separate export.
        cbChoiceVideo->addItem(QStringLiteral("Uncompressed mov file"));
        setComboText(cbChoiceVideo, QStringLiteral("Uncompressed mov file"));
        if (!hasAudio)
            noAudioList();
        break;
    default:
        break;
    }
    // Holds for all stream types, so it follows the switch: both kinds need an audio track to
    // combine or to split off.
    if (!hasAudio) {
        rbExportAudioVideoToMov->setEnabled(false);
        rbExportAudioVideoSeparately->setEnabled(false);
    }
    updateChoices();
    adjustSize();
}

void DlgExport::updateChoices()
{
    // A format list is live for its own kind and for a separate export, which uses both; the audio
    // list also needs audio in the clip. The whole group is hidden for kinds whose format does not
    // come from a list.
    const bool separate = rbExportAudioVideoSeparately->isChecked();
    cbChoiceVideo->setEnabled(rbExportVideo->isChecked() || separate);
    cbChoiceAudio->setEnabled((rbExportAudio->isChecked() || separate) && hasAudio);
    gbExportformat->setVisible(!(rbExportAudioVideoToMov->isChecked() || rbExportToMpg->isChecked()
        || rbExportLocation->isChecked() || rbExportDCP->isChecked()));
    adjustSize();
}

void DlgExport::on_rbExportVideo_clicked() { updateChoices(); }
void DlgExport::on_rbExportAudio_clicked() { updateChoices(); }
void DlgExport::on_rbExportAudioVideoToMov_clicked() { updateChoices(); }
void DlgExport::on_rbExportAudioVideoSeparately_clicked() { updateChoices(); }
void DlgExport::on_rbExportToMpg_clicked() { updateChoices(); }
void DlgExport::on_rbExportLocation_clicked() { updateChoices(); }
void DlgExport::on_rbExportDCP_clicked() { updateChoices(); }

void DlgExport::on_buttonBox_rejected() { reject(); }

void DlgExport::on_buttonBox_accepted()
{
    const bool separate = rbExportAudioVideoSeparately->isChecked();
    // A pass that stops, for instance on a cancelled chooser, leaves the dialog open for another
    // try.
    if (!runPass(0))
        return;
    if (!separate) {
        if (!destinations[0].isEmpty())
            accept();
        return;
    }
    // The audio destination is asked for only after the video one was given. If this pass stops
    // and the user then cancels the dialog, pass 0 keeps its values, so the dialog's result, not
    // the strings, tells whether to export.
    if (runPass(1) && !destinations[0].isEmpty() && !destinations[1].isEmpty())
        accept();
}

bool DlgExport::runPass(int pass)
{
    // Cleared first, so that a pass that stops leaves an empty destination even if an earlier try
    // had filled it.
    formats[pass].clear();
    destinations[pass].clear();
    passKinds[pass] = -1;
    const bool separate = rbExportAudioVideoSeparately->isChecked();

    QString choice;
    // An audio export uses the audio list in pass 0. A separate export reads the video list in
    // pass 0 and the audio list in pass 1.
    if (rbExportAudio->isChecked() || (pass == 1 && separate))
        choice = cbChoiceAudio->currentText();
    else if (rbExportVideo->isChecked() || (pass == 0 && separate))
        choice = cbChoiceVideo->currentText();
    else if (rbExportToMpg->isChecked())
        choice = QStringLiteral("Mpeg file");
    else if (rbExportLocation->isChecked())
        choice = QStringLiteral("ASSET");
    else if (rbExportDCP->isChecked())
        choice = QStringLiteral("Digital Cinema Package");
    const ExportFormat *format = findFormat(choice);
    if (!format)
        return false;
    passKinds[pass] = format->audio ? 0 : 1;
    // Refused before a chooser opens, so the user does not pick a path for nothing.
    if (choice == QLatin1String("Uncompressed mov file") && clip && clip->m_entry.m_media.dual3d == 1) {
        gui::critical(this, QStringLiteral("Tavrel"),
            tr("Error: 3D clips cannot be exported to uncompressed files. You can split a 3D clip into two clips then "
               "export them to uncompressed files."));
        return false;
    }

    if (!format->folder) {
        formats[pass] = choice;
        QString path = gui::getSaveFileName(this, tr("Save file"), exportFolder, QLatin1String(format->filter));
        toForwardSlashes(path);
        if (path.isEmpty())
            return false;
        const QString extension = QLatin1String(format->extension);
        // "clip" becomes "clip.m2v", while "clip.M2V" stays as typed because case is ignored.
        if (!path.endsWith(extension, Qt::CaseInsensitive))
            path += extension;
        destinations[pass] = path;
        exportFolder = QFileInfo(path).absolutePath();
        return true;
    }

    const QString caption = choice == QLatin1String("JPEG 2000 image sequence")
        ? tr("Select destination folder for image sequence")
        : tr("Select destination folder for asset");
    QString folder = gui::getExistingDirectory(this, caption, exportFolder);
    toForwardSlashes(folder);
    if (folder.isEmpty())
        return false;
    const QString name = clip ? clip->m_entry.m_media.title : QString();
    // This path serves only the question below. With folder "D:/out" and title "Trailer" it is
    // "D:/out/Trailer", while "D:/out" is handed back. A folder that already ends in a slash, such
    // as "D:/", gets no second one. Without a title the path would be the chosen folder itself, so
    // the question is skipped.
    const QString target = folder + (folder.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + name;
    if (!name.isEmpty() && QFileInfo(target).isDir()) {
        const int answer = gui::askButtons(this, QMessageBox::Question, QStringLiteral("Tavrel"),
            tr("Destination folder %1 already exists. Do you want to overwrite it ?.").arg(target),
            { tr("&Yes"), tr("&Cancel") });
        // Any answer but 0 stops the pass before the destination and exportFolder are set.
        if (answer != 0)
            return false;
    }
    destinations[pass] = folder;
    exportFolder = folder;
    formats[pass] = choice;
    return true;
}
