/*
 * Fills the clip properties dialog from a copied database entry, previews the clip and collects
 * the user's edits in that copy. The caller hands over the database and then the entry before
 * myInit(), which settles drop-frame mode first because every timecode conversion depends on it.
 * The clip's video is opened only when the preview tab is first selected, and after that the
 * buttons move through the slider, whose slot does the seeking. Title, ID and offset reach the
 * entry when OK is pressed, while a new thumbnail goes to disk at once and stays there after
 * Cancel.
 */
#include "dlgdbinfos.h"

#include "clipdb/dbmanager.h"
#include "gui/prompts.h"
#include "gui/waitcursor.h"
#include "naming/dlgnameconvention.h"
#include "picture/imagelib.h"
#include "platform/platform.h"
#include "settings/fileops.h"
#include "settings/timecode.h"
#include "settings/utils.h"
#include "tasks/taskmanager.h"

#include <Magick++.h>

#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QIcon>
#include <QSaveFile>
#include <QUrl>

#include <algorithm>

// Stays at global scope because Q_INIT_RESOURCE cannot be used inside a namespace, so it must not
// move into the anonymous one below.
static void initClipDialogResources()
{
    // Static libraries register their pictures only when asked.
    Q_INIT_RESOURCE(clipinfo);
    Q_INIT_RESOURCE(clipdb);
}

// One value for all dialogs: each myInit() overwrites it, so it follows the clip that was filled
// last.
QChar DlgDbInfos::frameSeparator = QLatin1Char(':');

namespace {

// Compares the whole encoding name, case included, so a longer name that merely starts with
// "MPEG2" does not match. The answer decides both the GOP text and, through m_intraOnly, which
// stepping controls are shown.
bool isLongGopFamily(const QString &enc)
{
    static const char *const families[] = { "MPEG2 FOR DCINEMA", "MPEG2", "H264 FOR VESTALINE", "VC-1 FOR VESTALINE",
        "H264 FOR DCINEMA", "MPEG2 FOR VESTALINE" };
    return std::any_of(std::begin(families), std::end(families), [&](const char *f) { return enc == QLatin1String(f); });
}

// A thumbnail as the General tab shows it: 45 pixels high when it was made
// 240 high.
QImage smallThumbnail(const QImage &picture)
{
    // A 320x240 picture becomes 60x45 and a 426x240 one 79x45 (426 * 45 / 240, rounded down). Any
    // other height is returned unscaled.
    if (picture.height() == 240)
        return picture.scaled(picture.width() * 45 / 240, 45, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return picture;
}

// The clip's thumbnail file name may only name a file inside the clip folder.
bool isPlainFileName(const QString &name)
{
    // Both kinds of slash are refused on every platform, as are the two dot names and an embedded
    // null character. replaceThumbnail() relies on this before it builds the path it writes to.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

} // namespace

DlgDbInfos::DlgDbInfos(QWidget *parent)
    : QDialog(parent)
{
    // Must come before setupUi() and the window icon, since both can look up pictures in these
    // resources.
    initClipDialogResources();
    setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/images/Tavrel.png")));
    setWindowTitle(tr("Properties"));
    // Equal texts mean "no offset change" to the OK handler; fillTimecodeTab() later replaces both
    // with the clip's real offset.
    offsetAtOpen = QStringLiteral("00:00:00:00");
    offsetToApply = QStringLiteral("00:00:00:00");
    tabWidget3->setCurrentIndex(0);
}

DlgDbInfos::~DlgDbInfos() = default;

void DlgDbInfos::setEntry(const CEntry &clipEntry, const QString &clipFeatureTitle, const QString &clipCategory)
{
    // Only the copies change here; the widgets keep their old content until myInit() runs.
    entry = clipEntry;
    featureTitle = clipFeatureTitle;
    category = clipCategory;
}

// Without a database the type is empty, so none of the type comparisons in myInit() match and the
// general rules apply.
QString DlgDbInfos::databaseType() const { return m_database ? m_database->dbType() : QString(); }

int DlgDbInfos::timecodeBase() const
{
    // A clip stored without a standard is shown as the "ERROR" row.
    const VideoStandard *row = videoStandardRow(entry.m_media.video_standard);
    // The last row of the table stands in for an unknown standard, so there is a frame rate to
    // count with in either case.
    return (row ? *row : videoStandards[kVideoStandardCount - 1]).fps;
}

// The inverse of frames(). Both use the same base and drop-frame mode, so dropFrame has to be
// settled before either is called, or texts and frame numbers stop matching.
QString DlgDbInfos::timecode(qint64 frame) const { return framesToTimecode(frame, timecodeBase(), dropFrame == 1); }

int DlgDbInfos::frames(const QString &text) const { return timecodeToFrames(text, timecodeBase(), dropFrame == 1); }

void DlgDbInfos::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() != QEvent::LanguageChange)
        return;
    // The form's texts come back; what the dialog and the user filled stays.
    const QString title = windowTitle();
    // retranslateUi() writes the form's own texts over these widgets, so their content is saved
    // before it and put back after.
    const QString oid = edOID->text();
    const QString location = edDBLocation->text();
    const QString tc = leTC->text();
    const QString offset = leTCOffset->text();
    const QString tcIn = tlTCin->text();
    const QString tcOut = tlTCout->text();
    const int stream = cbStream->currentIndex();
    retranslateUi(this);
    setWindowTitle(title);
    edOID->setText(oid);
    edDBLocation->setText(location);
    leTC->setText(tc);
    leTCOffset->setText(offset);
    tlTCin->setText(tcIn);
    tlTCout->setText(tcOut);
    // Setting the index from code does not emit activated(), so restoring the stream does not
    // start a seek.
    cbStream->setCurrentIndex(stream);
    // Has to follow retranslateUi(), which has just put the form's wording back on the two labels.
    applyOwnLabels();
}

void DlgDbInfos::applyOwnLabels()
{
    // An empty string means the fill step left the form's label alone, so there is nothing to put
    // back.
    if (!m_idLabel.isEmpty())
        textLabel1_2->setText(m_idLabel);
    if (!m_bitrateLabel.isEmpty())
        textLabel1_2_2_3_2->setText(m_bitrateLabel);
}

void DlgDbInfos::paintEvent(QPaintEvent *event)
{
    QDialog::paintEvent(event);
    // update() only queues a repaint of the preview, so nothing is painted from inside this
    // handler.
    if (tabWidget3->currentIndex() == 3 && VideoBox->isLoaded())
        VideoBox->update();
}

// ---------------------------------------------------------------------------
// Filling

void DlgDbInfos::myInit()
{
    const KrvMedia &m = entry.m_media;
    const QString type = databaseType();

    // Three database types carry an explicit drop flag; for the others it follows from the
    // standard's rate, where exactly 29.97 or 59.94 gives 1 and a rate such as 25 gives 0. This
    // comes first because the timecode texts below are built with it.
    dropFrame = 0;
    if (type == QLatin1String("Z4_UNCOMPRESSED") || type == QLatin1String("QRT") || type == QLatin1String("Z4_HD")) {
        dropFrame = m.timecode_drop != 0 ? 1 : 0;
    } else {
        const VideoStandard *row = videoStandardRow(m.video_standard);
        const double rate = (row ? *row : videoStandards[kVideoStandardCount - 1]).rate;
        dropFrame = rate == 29.97 || rate == 59.94 ? 1 : 0;
    }
    frameSeparator = dropFrame == 1 ? QLatin1Char(';') : QLatin1Char(':');
    // Both fields learn the counting mode and rate before any timecode is put into them.
    for (TimecodeEdit *field : { leTC, leTCOffset }) {
        field->setDropFrame(dropFrame == 1);
        field->setFrameRate(timecodeBase());
        field->setMessageTitle(QStringLiteral("Tavrel"));
    }
    extractFolder.clear();
    // The dialog can be filled again for a clip of another type, so labels changed by the previous
    // fill are first returned to their default wording.
    m_idLabel.clear();
    m_bitrateLabel.clear();
    textLabel1_2->setText(tr("ID :"));
    textLabel1_2_2_3_2->setText(tr("Bitrate :"));

    // General tab.
    pbExtractFrame->hide();
    // This fires the textChanged slot, so a stored title with forbidden characters appears already
    // cleaned, and OK then saves the cleaned form.
    edTitle->setText(m.title);

    // Korvel and Z4 databases keep no category list: their category is
    // typed freely and the stored one is shown, so confirming keeps it.
    const bool freeCategory = type == QLatin1String("Korvel") || type == QLatin1String("Z4_UNCOMPRESSED")
        || type == QLatin1String("Z4_HD");
    // A combo box can show text that is missing from its list only while it is editable, so it is
    // opened for the fill and closed again below unless the category is typed freely.
    cbCategory->setEditable(true);
    cbCategory->clear();
    if (m_database)
        cbCategory->addItems(m_database->categoryList());
    setComboText(cbCategory, category);
    if (!freeCategory)
        cbCategory->setEditable(false);

    cbFeatureTitle->clear();
    if (m_database)
        cbFeatureTitle->addItems(m_database->featureTitleList());
    setComboText(cbFeatureTitle, featureTitle);
    sbPriority->setValue(m.priority);
    const bool korvel = type == QLatin1String("Korvel");
    tlFeatureTitle->setVisible(korvel);
    cbFeatureTitle->setVisible(korvel);

    // The ID box is borrowed to show the encoding: "MPEG2 FOR DCINEMA" is shown as "MPEG2 ".
    // Disabling the box also tells the OK handler not to read it back as the clip's ID.
    if (type == QLatin1String("DCP/PLX")) {
        m_idLabel = tr("Format:");
        QString format = m.enc_type;
        format.remove(QLatin1String("FOR DCINEMA"));
        format.remove(QLatin1String("FOR VESTALINE"));
        edOID->setText(format);
        edOID->setEnabled(false);
    } else {
        edOID->setText(entry.m_oid);
        edOID->setEnabled(true);
    }
    const bool package = type == QLatin1String("DCP/PLX") || type == QLatin1String("Vestaline");
    textLabel1_2_2_2_2_3_2->setVisible(package);
    edPackagingFormat->setVisible(package);
    edPackagingFormat->setText(m.packaging_format == 1 ? QStringLiteral("Smpte") : QStringLiteral("Interop"));
    edDBLocation->setText(entry.m_folder);
    edSource->setText(m.generated_from);
    textLabel1_4->hide();
    cbStream->hide();

    // video_frames is the number of the last frame, counted from 0, so the count is one more: 99
    // is shown as 100 frames. A dual clip holds two pictures per position: 199 gives an out point
    // at frame 99 and a duration of 100 positions, with 200 frames listed.
    const qint64 lastVideo = m.video_frames;
    if (m.dual3d == 1 && m.stream_type != 5) {
        tlTCout->setText(timecode(lastVideo / 2));
        edVideoDuration->setText(QStringLiteral("%1 (%2 frames (dual))").arg(timecode((lastVideo + 1) / 2)).arg(lastVideo + 1));
    } else {
        tlTCout->setText(timecode(lastVideo));
        edVideoDuration->setText(QStringLiteral("%1 (%2 frames)").arg(timecode(lastVideo + 1)).arg(lastVideo + 1));
    }
    // Zero means no audio here, so it is shown as 0 frames; any other value is a last frame number
    // and gets one added, as for video.
    if (m.audio_frames != 0)
        edAudioDuration->setText(
            QStringLiteral("%1 (%2 frames)").arg(timecode(qint64(m.audio_frames) + 1)).arg(qint64(m.audio_frames) + 1));
    else
        edAudioDuration->setText(QStringLiteral("%1 (0 frames)").arg(timecode(0)));
    edTimecodeType->setText(dropFrame == 1 ? QStringLiteral("Drop") : QStringLiteral("Non drop"));
    showThumbnailFile();

    // Video tab.
    if (m.video_standard >= 0 && m.video_standard < kVideoStandardCount - 1)
        edVideoStandard->setText((m.dual3d == 1 ? QStringLiteral("3D ") : QString())
            + QLatin1String(videoStandards[m.video_standard].name));
    else
        edVideoStandard->setText(QStringLiteral("Unknown"));
    // A zero denominator is shown as 0.00 instead of being divided by.
    const double rate = m.frame_rate_den != 0 ? double(m.frame_rate_num) / m.frame_rate_den : 0.0;
    edFrameRate->setText(QString::asprintf("%.2f", rate));
    edWidth->setText(QString::number(m.video_width));
    edHeight->setText(QString::number(m.video_height));
    // The meaning of video_bitrate depends on the stream type: bits for type 8, a code to be
    // turned into a name for types 9 and 10, and otherwise a plain number that is left blank below
    // 1.
    if (m.stream_type == 8) {
        m_bitrateLabel = tr("Comp ratio :");
        edBitRate->setText(QStringLiteral("Uncompressed %1 bits.").arg(m.video_bitrate));
    } else if (m.stream_type == 9 || m.stream_type == 10) {
        edBitRate->setText(QStringLiteral("%1 %2 bits precision")
                               .arg(bitrateCodeName(m.video_bitrate, m.video_standard))
                               .arg(m.bit_precision));
    } else {
        edBitRate->setText(m.video_bitrate < 1 ? QString() : QString::number(m.video_bitrate));
    }
    if (m.enc_type == QLatin1String("JP2K FOR DCINEMA"))
        edChroma->setText(QStringLiteral("4.4.4"));
    else
        edChroma->setText(m.video_chroma == 2 ? QStringLiteral("4.2.2") : QStringLiteral("4.2.0"));
    // Stays "Undefined" for encodings outside the long-GOP list and for structure values other
    // than 1 to 4.
    QString gop = QStringLiteral("Undefined");
    if (isLongGopFamily(m.enc_type)) {
        switch (m.mpeg_gop_struct) {
        case 1: gop = QStringLiteral("I only"); break;
        case 2: gop = QStringLiteral("IP"); break;
        case 3: gop = QStringLiteral("IBBP"); break;
        case 4: gop = QStringLiteral("IB"); break;
        default: break;
        }
    }
    edGop->setText(gop);
    m_intraOnly = gop == QLatin1String("I only") || !isLongGopFamily(m.enc_type);
    edPAR->setText(m.pixel_aspect_ratio_num != 0
            ? QStringLiteral("%1:%2").arg(m.pixel_aspect_ratio_num).arg(m.pixel_aspect_ratio_den)
            : QStringLiteral("Undefined"));

    // Audio tab.
    if (m.audio_frames > 0) {
        // Any audio type other than 2 and 13 is listed as PCM.
        edAudioType->setText(m.audio_type == 2 ? QStringLiteral("AC3")
                : m.audio_type == 13           ? QStringLiteral("Dolby E")
                                               : QStringLiteral("PCM"));
        edSamplingRate->setText(QStringLiteral("%1 kHz").arg(m.audio_sample_rate / 1000));
        edTracks->setText(m.audio_type == 2 ? QStringLiteral("AC3 tracks") : QString::number(m.audio_tracks));
    } else {
        edAudioType->clear();
        edSamplingRate->clear();
        edTracks->clear();
    }

    // Needed once both label strings are final, because the code above only stores them and does
    // not touch the labels.
    applyOwnLabels();
    fillTimecodeTab();
    groupBox4->adjustSize();
}

void DlgDbInfos::showThumbnailFile()
{
    const KrvMedia &m = entry.m_media;
    QImage picture;
    // With no readable picture the method leaves pixThumbnail as it is.
    if (!picture.load(QStringLiteral("%1/%2.png").arg(entry.m_folder, m.video_path)))
        return;
    picture = smallThumbnail(picture);
    // Dual clips get the 3D mark in the lower left corner, its top edge at picture height minus
    // mark height. If any step of the overlay fails, the plain thumbnail is shown instead.
    if (m.dual3d == 1) {
        image_lib_initialize(nullptr);
        const QImage mark(QStringLiteral(":/images/3D.png"));
        ImageLibPicture base = image_lib_from_qimage(picture, QStringLiteral("PNG"));
        ImageLibPicture over = image_lib_from_qimage(mark, QStringLiteral("PNG"));
        QString error;
        if (base && over && image_lib_overlay(*base, 0, picture.height() - mark.height(), *over, error)) {
            std::unique_ptr<QImage> result = image_lib_to_qimage(*base, QStringLiteral("BMP"));
            if (result && !result->isNull())
                picture = *result;
        }
    }
    pixThumbnail->setPixmap(QPixmap::fromImage(picture));
}

void DlgDbInfos::fillTimecodeTab()
{
    const KrvMedia &m = entry.m_media;
    textLabel1_4->hide();
    cbStream->hide();
    pbExtractFrame->hide();
    // Both offsets start from the same text, so OK asks about a change only if one of the offset
    // buttons has altered offsetToApply. Typing in the field alone does not count.
    offsetAtOpen = timecode(m.timecode_offset);
    offsetToApply = offsetAtOpen;
    leTCOffset->setTimecode(offsetAtOpen);

    const bool offsetEditable = m.enc_type == QLatin1String("MPEG2") || m.enc_type == QLatin1String("UNCOMP")
        || m.enc_type == QLatin1String("JPEG 2000");
    leTCOffset->setVisible(offsetEditable);
    pbOffsetCurrentLocation->setVisible(offsetEditable);
    pbOffsetBeginingFile->setVisible(offsetEditable);
    pbOffsetCurrentLocation->setEnabled(true);
    // Tab 3 is the preview, and disabling it for stream type 9 keeps the user from triggering the
    // opening of the video there.
    tabWidget3->setTabEnabled(3, m.stream_type != 9);

    // Long-GOP clips are only stepped with the slider; an MPEG-2 one takes
    // its offset from the first frame only.
    pbPrevframe->setVisible(m_intraOnly);
    leTC->setVisible(m_intraOnly);
    pbNextFrame->setVisible(m_intraOnly);
    pbLocate->setVisible(m_intraOnly);
    if (!m_intraOnly && m.enc_type == QLatin1String("MPEG2"))
        pbOffsetCurrentLocation->setEnabled(false);
}

// ---------------------------------------------------------------------------
// Editable fields

void DlgDbInfos::cleanNameField(QLineEdit *field, const QString &text)
{
    // Accents go first, then each forbidden character becomes an underscore. The result is
    // compared with the input at the end, so either kind of change leads to a rewrite.
    QString result = removeAccents(text);
    int cursor = -1;
    if (!result.isEmpty()) {
        static const char forbidden[] = { '*', '"', '$', '/', '\\', '#', '\'', '(', ')', '{', '[', '}', ']', ':', ';', ',' };
        for (char c : forbidden) {
            const qsizetype first = result.indexOf(QLatin1Char(c));
            if (first < 0)
                continue;
            result.replace(QLatin1Char(c), QLatin1Char('_'));
            // Puts the cursor just after the first replaced character: "a:b" becomes "a_b" with
            // the cursor at 2. With several kinds of forbidden character, the last one found in
            // table order decides.
            cursor = int(first) + 1;
        }
    }
    // Ends the recursion: setText() below emits textChanged and comes back here with the cleaned
    // text, which no longer differs.
    if (result == text)
        return;
    field->setText(result);
    if (cursor >= 0)
        field->setCursorPosition(cursor);
}

// textChanged also fires for text set by code, so titles from the fill step and the naming dialog
// pass through the same cleaning as typed ones.
void DlgDbInfos::on_edTitle_textChanged(const QString &text) { cleanNameField(edTitle, text); }

void DlgDbInfos::on_edOID_textChanged(const QString &text) { cleanNameField(edOID, text); }

void DlgDbInfos::on_cbCategory_currentTextChanged(const QString &text)
{
    // The replacement changes the text and fires this slot again; that second call finds no slash
    // and stops.
    if (text.contains(QLatin1Char('/')))
        setComboText(cbCategory, QString(text).replace(QLatin1Char('/'), QLatin1Char('_')));
}

void DlgDbInfos::on_cbFeatureTitle_currentTextChanged(const QString &text)
{
    if (text.contains(QLatin1Char('/')))
        setComboText(cbFeatureTitle, QString(text).replace(QLatin1Char('/'), QLatin1Char('_')));
    // Read again from the box because the replacement above may have made the argument outdated.
    // Longer titles are cut to their first 110 characters.
    const QString now = cbFeatureTitle->currentText();
    if (now.size() > 110)
        setComboText(cbFeatureTitle, now.left(110));
}

void DlgDbInfos::on_pbEditDCNC_clicked()
{
    DlgNameConvention naming(this);
    naming.start(edTitle->text());
    naming.setModal(true);
    if (naming.exec() == QDialog::Accepted)
        edTitle->setText(naming.clipTitle());
}

void DlgDbInfos::on_pbOpen_clicked() { tavrel::platform::openWithDesktop(QUrl::fromLocalFile(entry.m_folder)); }

void DlgDbInfos::on_pbOk_clicked()
{
    entry.m_media.title = edTitle->text();
    // A disabled box shows the encoding rather than an ID, so the stored ID must be kept.
    if (edOID->isEnabled())
        entry.m_oid = edOID->text();
    // Leaves the dialog open. The entry has already taken the edited texts by now, so callers
    // should read it only after an accepted run.
    if (entry.m_oid.isEmpty() || entry.m_media.title.isEmpty())
        return;
    // Answering No, which is the default, still accepts the dialog but keeps the stored offset and
    // drop flag. On Yes both are written together, since the frame number was counted in that drop
    // mode.
    if (offsetAtOpen != offsetToApply) {
        const QMessageBox::StandardButton answer = gui::question(this, QStringLiteral("Tavrel"),
            tr("Apply timecode offset change ?"), QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer == QMessageBox::Yes) {
            entry.m_media.timecode_offset = frames(offsetToApply);
            entry.m_media.timecode_drop = dropFrame;
        }
    }
    accept();
}

void DlgDbInfos::on_pbCancel_clicked() { reject(); }

// ---------------------------------------------------------------------------
// Preview and position

void DlgDbInfos::on_tabWidget3_currentChanged(int index)
{
    // The loaded flag is set before opening, so the clip is opened at most once through this slot,
    // even when opening fails.
    if (index != 3 || VideoBox->isLoaded())
        return;
    const KrvMedia &m = entry.m_media;
    VideoBox->setLoaded(true);
    const QString path = QStringLiteral("%1/%2").arg(entry.m_folder, m.video_path);
    {
        gui::WaitCursor wait;
        const bool dual = m.dual3d == 1 && m.stream_type != 5;
        // Uses the same halving as the out point on the General tab, so for a dual clip with last
        // picture 199 the slider ends at 99.
        m_lastFrame = dual ? qint64(m.video_frames) / 2 : m.video_frames;
        VideoBox->setLastFrame(m_lastFrame);
        VideoBox->setStereoscopic(dual);
        // Hands over the address of this dialog's own entry, not of a temporary copy.
        VideoBox->setMedia(&entry.m_media);
        VideoBox->openFile(path, m.enc_type, m.bit_precision, m.video_standard);
    }
    if (!VideoBox->isReady())
        return;
    // The slider works with int, so the 64-bit frame number is clamped first; a negative last
    // frame leaves only position 0.
    slider->setRange(0, int(std::clamp<qint64>(m_lastFrame, 0, INT_MAX)));
    const qint64 first = VideoBox->seek(0, 0);
    // Set before the slider moves, so the slider's slot compares its target with the frame now
    // shown. A negative result from seek() means failure and falls back to 0.
    currentFrame = first < 0 ? 0 : first;
    slider->setValue(int(currentFrame));
    leTC->setText(timecode(currentFrame));
}

void DlgDbInfos::on_slider_valueChanged(int)
{
    const qint64 value = slider->value();
    qint64 shown = -1;
    {
        gui::WaitCursor wait;
        m_showingStill = false;
        const bool forward = value > currentFrame;
        // Tries up to three frames, each retry one step nearer to where the user came from. Going
        // from 40 to 100 tries 100, 99 and 98; going from 160 to 100 tries 100, 101 and 102. The
        // second argument of seek() is 0 for forward moves and 1 for backward ones.
        for (int step = 0; step < 3 && shown < 0; ++step)
            shown = forward ? VideoBox->seek(value - step, 0) : VideoBox->seek(value + step, 1);
        if (shown >= 0)
            currentFrame = shown;
    }
    // Moves the slider to the frame really shown, or back to the previous one if all tries failed.
    // A differing value fires this slot again; the chain ends once slider and currentFrame agree,
    // because setting an unchanged value emits nothing.
    slider->setValue(int(currentFrame));
    leTC->setText(timecode(currentFrame));
}

void DlgDbInfos::on_pbPrevframe_clicked() { slider->setValue(std::max(0, slider->value() - 1)); }

void DlgDbInfos::on_pbNextFrame_clicked()
{
    // The addition is done in 64 bits so that it cannot overflow before the cap at the last frame
    // is applied.
    slider->setValue(int(std::min<qint64>(qint64(slider->value()) + 1, m_lastFrame)));
}

void DlgDbInfos::on_pbLocate_clicked()
{
    if (!leTC->check())
        return;
    // A timecode past the end goes to the last frame. Setting the slider is enough, as its slot
    // seeks and rewrites the timecode field.
    slider->setValue(int(std::min<qint64>(frames(leTC->text()), m_lastFrame)));
}

void DlgDbInfos::on_leTC_returnPressed() { on_pbLocate_clicked(); }

void DlgDbInfos::on_pbOffsetBeginingFile_clicked()
{
    if (!leTCOffset->check())
        return;
    // Converting to frames and back brings the typed text into the form timecode() produces, so
    // the comparison in the OK handler is between like texts. The entry itself is not touched yet.
    offsetToApply = timecode(frames(leTCOffset->text()));
    leTCOffset->setText(offsetToApply);
}

void DlgDbInfos::on_pbOffsetCurrentLocation_clicked()
{
    if (!leTCOffset->check() || !leTC->check())
        return;
    const QString typed = leTCOffset->text();
    leTCOffset->setText(timecode(frames(typed)));
    const qint64 shown = frames(leTC->text());
    const qint64 wanted = frames(leTCOffset->text());
    // The typed timecode belongs to the shown frame, so the first frame lies that many frames
    // earlier. At 25 frames per second without drop, 10:00:00:00 at frame 250 gives 900000 - 250 =
    // 899750, or 09:59:50:00.
    qint64 first = wanted - shown;
    // Wraps below midnight by adding one day: 00:00:00:00 at frame 250 gives -250 + 2160000 =
    // 2159750, or 23:59:50:00 at 25 frames per second.
    if (first < 0)
        first += frames(QStringLiteral("24:00:00:00"));
    offsetToApply = timecode(first);
    gui::information(this, QStringLiteral("Tavrel"), tr("Timecode offset for first frame will be set to %1").arg(offsetToApply));
}

// ---------------------------------------------------------------------------
// Thumbnail and frame extraction

bool DlgDbInfos::replaceThumbnail(const QImage &source)
{
    const KrvMedia &m = entry.m_media;
    // Also covers a preview that has no picture to give: a null image is refused before any file
    // is opened.
    if (!isPlainFileName(m.video_path) || source.isNull())
        return false;
    // The frame is stretched to the display shape, ignoring its own proportions. The height must
    // stay 240, since smallThumbnail() shrinks only pictures of that height.
    const QSize size = krv_media_aspect(&m) == 2 ? QSize(320, 240) : QSize(426, 240);
    const QImage picture = source.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QString path = QStringLiteral("%1/%2.png").arg(entry.m_folder, m.video_path);
    // QSaveFile writes to a temporary file and replaces the target on commit(), so a failed save
    // leaves the old thumbnail intact.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !picture.save(&file, "PNG") || !file.commit())
        return false;
    QImage saved;
    // Shows what was actually stored by reading it back. The changed flag is set only if that
    // works, while the method reports success either way.
    if (saved.load(path)) {
        pixThumbnail->setPixmap(QPixmap::fromImage(smallThumbnail(saved)));
        thumbnailChanged = true;
    }
    return true;
}

void DlgDbInfos::on_pbUpdateThumbnail_clicked()
{
    // Takes the picture loaded from a file while it is on display, otherwise the current video
    // frame.
    replaceThumbnail(m_showingStill ? m_still : VideoBox->currentPicture());
}

void DlgDbInfos::on_pbPixmapFromFile_clicked()
{
    QString path = gui::getOpenFileName(this, tr("Choose a picture file"), QString(),
        tr("Image file (*.jpg *.jpeg *.bmp *.png)"));
    if (path.isEmpty())
        return;
    toForwardSlashes(path);
    QImage picture;
    if (!picture.load(path)) {
        gui::critical(this, QStringLiteral("Tavrel"), tr("Failed to load file."));
        return;
    }
    // Kept so that the update button can use it again; moving the slider to another position
    // clears the flag and returns to video frames.
    m_still = picture;
    m_showingStill = true;
    VideoBox->setStill(picture);
    VideoBox->update();
    replaceThumbnail(picture);
}

void DlgDbInfos::on_pbExtractFrame_clicked()
{
    QString path = gui::getSaveFileName(this, tr("Save jp2 file as"), extractFolder, tr("jp2 file (*.jp2)"));
    if (path.isEmpty())
        return;
    toForwardSlashes(path);
    if (!path.endsWith(QLatin1String(".jp2")))
        path += QLatin1String(".jp2");
    qint64 shown = -1;
    {
        gui::WaitCursor wait;
        // Saving is done by seeking to the current frame once more with a target path; a negative
        // result means that nothing usable was produced.
        shown = VideoBox->seek(currentFrame, 0, path);
    }
    if (shown < 0) {
        gui::critical(nullptr, QStringLiteral("Tavrel"), tr("Failed to save jp2 file"));
        return;
    }
    m_showingStill = false;
    currentFrame = shown;
    slider->setValue(int(currentFrame));
    leTC->setText(timecode(currentFrame));
    // Offered as the starting folder for the next extraction, until myInit() clears it.
    extractFolder = QFileInfo(path).absolutePath();
}

void DlgDbInfos::on_cbStream_activated(int index)
{
    m_videoStream = index;
    {
        gui::WaitCursor wait;
        m_showingStill = false;
        const qint64 value = slider->value();
        // Follows the slider's rule for direction but makes a single attempt; on failure
        // currentFrame is kept and the slider goes back to it.
        const qint64 shown = value <= currentFrame ? VideoBox->seek(value, 1) : VideoBox->seek(value, 0);
        if (shown >= 0)
            currentFrame = shown;
    }
    slider->setValue(int(currentFrame));
    leTC->setText(timecode(currentFrame));
}
