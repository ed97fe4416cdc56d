/*
 * Prepares the merge of a left-eye and a right-eye clip into one 3D clip, with a preview, a slider
 * and in, out and sync points for each side. myInit needs both clips set; it fixes the drop-frame
 * mode, opens the previews and makes a first synchronisation. In and out points are kept as frame
 * numbers with timecode fields showing them, while the sync frames exist only as text in their
 * fields. Slots that change a point end in updateStatus, which picks the message and enables Ok.
 * Ok then checks the names against the database and the task list.
 */
#include "dlgmerge.h"

#include "clipdb/cdb.h"
#include "clipdb/dbmanager.h"
#include "gui/fieldwidth.h"
#include "gui/prompts.h"
#include "gui/waitcursor.h"
#include "naming/dlgnameconvention.h"
#include "settings/timecode.h"
#include "settings/utils.h"
#include "shell/dialoghost.h"
#include "tasks/taskmanager.h"

#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QIcon>
#include <QLineEdit>
#include <QSignalBlocker>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

const QString kMergeTitle = QStringLiteral("Tavrel");

// Clips of these types are merged without an ID from the user: myInit hides the field, and
// updateStatus and on_pbOk_clicked skip the ID checks.
bool isIdlessStreamType(int type)
{
    return type == 7 || type == 11 || type == 12 || type == 14 || type == 15;
}

// Gives null for a missing clip, an index outside the table and the table's last row, so callers
// must test the result.
const VideoStandard *standardOf(const myCDB *clip)
{
    if (!clip)
        return nullptr;
    const int index = clip->m_entry.m_media.video_standard;
    return index >= 0 && index < kVideoStandardCount - 1 ? &videoStandards[index] : nullptr;
}

// Shown while a preview opens or decodes.
} // namespace

// The cast gives null when the parent is no DialogHost, so each use of mainWindow tests it first.
DlgMerge::DlgMerge(QWidget *parent) : QDialog(parent), mainWindow(dynamic_cast<DialogHost *>(parent))
{
    setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/images/Tavrel.png")));
    setWindowTitle(tr("Merge"));
    // The point, sync and position fields hold whole timecodes, hours
    // included, however narrow the panels get.
    for (QLineEdit *field : { leIn, leOut, leSynch, edTC, leIn2, leOut2, leSynch2, edTC2 })
        keepRoomFor(field, QStringLiteral("00:00:00:00"));
}

DlgMerge::~DlgMerge() = default;

void DlgMerge::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() != QEvent::LanguageChange)
        return;
    // The form would put back its samples over what the dialog and the
    // user filled in: those are kept.
    const QList<QLineEdit *> edits = findChildren<QLineEdit *>();
    QList<QString> editTexts;
    // The blockers live until the function returns. Without them each setText would run the name
    // filters and updateStatus while other fields still hold the form's samples.
    std::vector<std::unique_ptr<QSignalBlocker>> blocks;
    for (QLineEdit *e : edits) {
        editTexts << e->text();
        blocks.push_back(std::make_unique<QSignalBlocker>(e));
    }
    QLabel *const own[] = { tlDuration1, tlDuration2, tlIn1, tlIn2, tlOut1, tlOut2, tlError };
    QList<QString> labelTexts;
    for (QLabel *l : own)
        labelTexts << l->text();
    retranslateUi(this);
    setWindowTitle(tr("Merge"));
    for (int i = 0; i < edits.size(); ++i)
        edits[i]->setText(editTexts[i]);
    for (int i = 0; i < int(std::size(own)); ++i)
        own[i]->setText(labelTexts[i]);
}

void DlgMerge::paintEvent(QPaintEvent *event)
{
    QDialog::paintEvent(event);
    if (VideoBox1->isLoaded())
        VideoBox1->update();
    if (VideoBox2->isLoaded())
        VideoBox2->update();
}

void DlgMerge::OnTimer()
{
}

// The left clip's rate serves both sides, so that equal timecodes mean equal frame numbers. It is
// 0 when that clip has no usable standard.
int DlgMerge::frameRate() const
{
    const VideoStandard *s = standardOf(m_pLeftDb);
    return s ? s->fps : 0;
}

QString DlgMerge::tc(qint64 n) const
{
    return framesToTimecode(n, frameRate(), m_bDropFrame != 0);
}

// Must use the same rate and drop mode as tc, because points travel through the text fields and
// are read back from there.
qint64 DlgMerge::frames(const QString &text) const
{
    return timecodeToFrames(text, frameRate(), m_bDropFrame != 0);
}

// This is the number of the last frame, not a count: 99 means frames 0 to 99, so durations are
// shown with 1 added.
qint64 DlgMerge::leftLast() const
{
    return m_pLeftDb ? m_pLeftDb->m_entry.m_media.video_frames : 0;
}

qint64 DlgMerge::rightLast() const
{
    return m_pRightDb ? m_pRightDb->m_entry.m_media.video_frames : 0;
}

bool DlgMerge::leftHasNoId() const
{
    return m_pLeftDb && isIdlessStreamType(m_pLeftDb->m_entry.m_media.stream_type);
}

void DlgMerge::myInit()
{
    if (!m_pLeftDb || !m_pRightDb)
        return;
    const KrvMedia &left = m_pLeftDb->m_entry.m_media;
    const KrvMedia &right = m_pRightDb->m_entry.m_media;

    // The drop mode must be settled before the first tc call below. For these three database types
    // it comes from the left clip, otherwise from its standard's rate.
    const QString type = mainWindow ? mainWindow->hostDatabaseType() : QString();
    if (type == QLatin1String("Z4_HD") || type == QLatin1String("QRT") || type == QLatin1String("Z4_UNCOMPRESSED")) {
        m_bDropFrame = left.timecode_drop;
    } else if (const VideoStandard *s = standardOf(m_pLeftDb)) {
        if (s->rate == 29.97 || s->rate == 59.94)
            m_bDropFrame = 1;
    }

    tlDuration1->setText(tr("Duration : ") + tc(leftLast() + 1));
    // Both out points start at the last frame of the shorter clip. With last frames 99 and 149
    // both become 99, so the durations can match from the start.
    const qint64 m = std::min(leftLast(), rightLast());
    m_lLeftOut = m;
    m_lRightOut = m;
    leOut->setText(tc(m));
    leOut2->setText(tc(m));
    tlOut1->setText(tc(leftLast()));
    tlOut2->setText(tc(rightLast()));
    tlDuration2->setText(tr("Duration : ") + tc(rightLast() + 1));

    const bool leftAudio = left.audio_frames >= 1;
    const bool rightAudio = right.audio_frames >= 1;
    cbUseAudio->setChecked(false);
    cbUseAudio2->setChecked(false);
    // The ticked box names the side that supplies the audio. The user can choose only when both
    // clips have audio, with the left one as default; with audio on one side its box is ticked and
    // both are disabled.
    if (leftAudio) {
        cbUseAudio->setChecked(true);
        cbUseAudio->setEnabled(rightAudio);
        cbUseAudio2->setEnabled(rightAudio);
    } else if (!rightAudio) {
        cbUseAudio->hide();
        cbUseAudio2->hide();
    } else {
        cbUseAudio2->setChecked(true);
        cbUseAudio->setEnabled(false);
        cbUseAudio2->setEnabled(false);
    }

    VideoBox1->setLoaded(true);
    VideoBox2->setLoaded(true);
    leSource->setText(left.title);
    leSource2->setText(right.title);
    leDuration->setText(tc(leftLast() + 1));
    leDuration2->setText(tc(rightLast() + 1));
    const VideoStandard *ls = standardOf(m_pLeftDb);
    const VideoStandard *rs = standardOf(m_pRightDb);
    leVideoFormat->setText(ls ? QString::fromLatin1(ls->name) : QString());
    leVideoFormat2->setText(rs ? QString::fromLatin1(rs->name) : QString());

    openPreview(false);
    openPreview(true);

    // A clip of stream type 9 is not previewed.
    if (left.stream_type == 9)
        VideoBox1->setStill(QImage());
    if (right.stream_type == 9)
        VideoBox2->setStill(QImage());

    // The fixed text fills the hidden ID field.
    if (leftHasNoId()) {
        edOID->setText(QStringLiteral("3DMERGED"));
        edOID->hide();
        textLabel2_2->hide();
    }
    // Comes after openPreview, which fills edTC and edTC2; the sync frames are taken from those
    // fields.
    on_pbSetSynchPoints_clicked();
    updateStatus();
}

// Opens one side's video and shows its first frame. The clip must not be null, which myInit has
// checked.
void DlgMerge::openPreview(bool right)
{
    myCDB *clip = right ? m_pRightDb : m_pLeftDb;
    QMyMovie *movie = right ? VideoBox2 : VideoBox1;
    QSlider *bar = right ? slider2 : slider;
    const KrvMedia &m = clip->m_entry.m_media;
    const QString path =
        QStringLiteral("%1/%2").arg(clip->m_entry.m_folder, QFileInfo(m.video_path).fileName());
    {
        const gui::WaitCursor wait;
        movie->setLastFrame(m.video_frames);
        movie->openFile(path, m.enc_type, m.bit_precision, m.video_standard);
    }
    // A negative frame number would give an upside-down range, so the upper end is kept at 0 or
    // above.
    bar->setRange(0, std::max(0, m.video_frames));
    // A negative result means that no frame was shown; the position is then taken as 0.
    const qint64 first = movie->seek(0, 0, QString());
    const qint64 position = first < 0 ? 0 : first;
    (right ? m_lRightPos : m_lLeftPos) = position;
    // The position is stored before the slider moves, so the slider's slot finds it unchanged and
    // does not seek again.
    bar->setValue(int(position));
    (right ? edTC2 : edTC)->setText(tc(position));
}

void DlgMerge::on_slider_valueChanged(int iPos)
{
    // Also ends the nested call made by setValue below. If the slider goes from 50 to 60 and seek
    // lands on 58, the position becomes 58, the slider is set to 58, and the slot it triggers
    // returns here.
    if (iPos == m_lLeftPos)
        return;
    qint64 position = m_lLeftPos;
    {
        const gui::WaitCursor wait;
        if (m_pLeftDb && m_pLeftDb->m_entry.m_media.stream_type == 9) {
            position = iPos;
        } else {
            // The second argument is 1 when moving back and 0 otherwise. After a negative result
            // the old position stands, and the slider goes back to it.
            const qint64 shown = VideoBox1->seek(iPos, iPos < m_lLeftPos ? 1 : 0, QString());
            if (shown >= 0)
                position = shown;
        }
        m_lLeftPos = position;
        slider->setValue(int(position));
        edTC->setText(tc(position));
    }
    // The left position decides whether the sync button is enabled, so the status is worked out
    // again.
    updateStatus();
}

// Works like the left slot but needs no updateStatus, which does not read the right position.
void DlgMerge::on_slider2_valueChanged(int iPos)
{
    if (iPos == m_lRightPos)
        return;
    qint64 position = m_lRightPos;
    const gui::WaitCursor wait;
    if (m_pRightDb && m_pRightDb->m_entry.m_media.stream_type == 9) {
        position = iPos;
    } else {
        const qint64 shown = VideoBox2->seek(iPos, iPos < m_lRightPos ? 1 : 0, QString());
        if (shown >= 0)
            position = shown;
    }
    m_lRightPos = position;
    slider2->setValue(int(position));
    edTC2->setText(tc(position));
}

void DlgMerge::on_slider_sliderPressed()
{
    updateStatus();
}

void DlgMerge::on_slider_sliderReleased()
{
    updateStatus();
}

void DlgMerge::on_slider2_sliderPressed()
{
}

void DlgMerge::on_slider2_sliderReleased()
{
}

// The step buttons only move the slider; its slot seeks and updates the position and timecode.
// Steps beyond the first or last frame are ignored.
void DlgMerge::on_pbPlusplus_clicked()
{
    if (slider->value() + 1 <= leftLast())
        slider->setValue(slider->value() + 1);
}

void DlgMerge::on_pbMinusMinus_clicked()
{
    if (slider->value() - 1 >= 0)
        slider->setValue(slider->value() - 1);
}

void DlgMerge::on_pbPlusplus2_clicked()
{
    if (slider2->value() + 1 <= rightLast())
        slider2->setValue(slider2->value() + 1);
}

void DlgMerge::on_pbMinusMinus2_clicked()
{
    if (slider2->value() - 1 >= 0)
        slider2->setValue(slider2->value() - 1);
}

void DlgMerge::on_pbLocate_clicked()
{
    qint64 f = frames(edTC->text());
    // The field is corrected here because a slider already at the last frame does not change, so
    // its slot would not rewrite the text.
    if (f > leftLast()) {
        edTC->setText(tc(leftLast()));
        f = leftLast();
    }
    slider->setValue(int(f));
}

void DlgMerge::on_pbLocate2_clicked()
{
    qint64 f = frames(edTC2->text());
    if (f > rightLast()) {
        edTC2->setText(tc(rightLast()));
        f = rightLast();
    }
    slider2->setValue(int(f));
}

void DlgMerge::on_pbIn_clicked()
{
    // The point comes from the text, so a timecode that was typed but not yet located counts too.
    // Its order against the other point is not checked here; updateStatus reports it.
    const QString t = edTC->text();
    m_lLeftIn = frames(t);
    leIn->setText(t);
    updateStatus();
}

void DlgMerge::on_pbOut_clicked()
{
    const QString t = edTC->text();
    m_lLeftOut = frames(t);
    leOut->setText(t);
    updateStatus();
}

void DlgMerge::on_pbIn2_clicked()
{
    const QString t = edTC2->text();
    m_lRightIn = frames(t);
    leIn2->setText(t);
    updateStatus();
}

void DlgMerge::on_pbOut2_clicked()
{
    const QString t = edTC2->text();
    m_lRightOut = frames(t);
    leOut2->setText(t);
    updateStatus();
}

void DlgMerge::on_pbSynch_clicked()
{
    // The left sync frame is held within the in and out points: with 10 and 90, position 5 gives
    // 10 and position 95 gives 90. The right side is then aligned to it.
    const qint64 f = frames(edTC->text());
    if (f < m_lLeftIn)
        leSynch->setText(tc(m_lLeftIn));
    else if (f > m_lLeftOut)
        leSynch->setText(tc(m_lLeftOut));
    else
        leSynch->setText(edTC->text());
    on_pbSynch2_clicked();
    updateStatus();
}

void DlgMerge::on_pbSynch2_clicked()
{
    // The right points are the left ones shifted by the distance between the
    // two sync frames; the left points give way as far as the right clip
    // needs. Two corrections at most.
    for (int round = 0; round < 3; ++round) {
        const qint64 ls = frames(leSynch->text());
        const qint64 rs = frames(edTC2->text());
        leSynch2->setText(edTC2->text());
        // Example with left points 10 to 90, sync frames 20 and 5, and 70 as the last right frame:
        // d is -15. As 10 - 15 is negative, left in becomes 15. Next, 90 - 15 = 75 exceeds 70, so
        // left out becomes 85. The third round sets the right points to 0 and 70.
        const qint64 d = rs - ls;
        if (m_lLeftIn + d < 0) {
            m_lLeftIn = ls - rs;
            leIn->setText(tc(m_lLeftIn));
            updateStatus();
            continue;
        }
        if (m_lLeftOut + d <= rightLast()) {
            m_lRightIn = m_lLeftIn + d;
            m_lRightOut = m_lLeftOut + d;
            leIn2->setText(tc(m_lRightIn));
            leOut2->setText(tc(m_lRightOut));
            updateStatus();
            return;
        }
        // Puts the shifted out point exactly on the last right frame, so this correction is not
        // needed twice; the same holds for the in point, which lands on 0.
        m_lLeftOut = rightLast() - d;
        leOut->setText(tc(m_lLeftOut));
        updateStatus();
    }
}

void DlgMerge::on_pbSetSynchPoints_clicked()
{
    on_pbSynch_clicked();
    on_pbSynch2_clicked();
}

void DlgMerge::updateStatus()
{
    const qint64 f = frames(edTC->text());
    // L and R are distances between points, one less than the number of frames: points 0 and 99
    // give 99 and are shown as a duration of 100 frames.
    const qint64 L = m_lLeftOut - m_lLeftIn;
    const qint64 R = m_lRightOut - m_lRightIn;
    pbSetSynchPoints->setEnabled(L > 0 && m_lLeftIn <= f && f <= m_lLeftOut);

    // The first problem found keeps the message: points first, then unequal durations, then the
    // left and the right sync frame. The later checks still clear the usable flags, on which Ok
    // depends.
    QString message;
    if (L <= 0 || R <= 0)
        message = tr("Warning : Please check in/out points.");
    else if (L != R)
        message = tr("Warning : Duration of the clips does not match.");
    bool leftUsable = L >= 0;
    bool rightUsable = R >= 0;
    tlDuration1->setText(tr("Duration : ") + (leftUsable ? tc(L + 1) : QStringLiteral("NA")));
    tlDuration2->setText(tr("Duration : ") + (rightUsable ? tc(R + 1) : QStringLiteral("NA")));
    const qint64 ls = frames(leSynch->text());
    if (ls < m_lLeftIn || ls > m_lLeftOut) {
        leftUsable = false;
        if (message.isEmpty())
            message = tr("Warning : Invalid sync value for left eye.");
    }
    const qint64 rs = frames(leSynch2->text());
    if (rs < m_lRightIn || rs > m_lRightOut) {
        rightUsable = false;
        if (message.isEmpty())
            message = tr("Warning : Invalid sync value for right eye.");
    }
    if (leftUsable && rightUsable && L == R && message.isEmpty())
        message = tr("Duration of the clips matches.");
    tlError->setText(message);
    // Both eyes must give the same number of frames.
    pbOk->setEnabled(!edName->text().isEmpty() && (!edOID->text().isEmpty() || leftHasNoId()) && leftUsable &&
                     rightUsable && L == R);
}

void DlgMerge::filterName(QLineEdit *field, const QString &text)
{
    QString t = removeAccents(text);
    int cursor = -1;
    if (!t.isEmpty()) {
        static const char kRefused[] = "*\"$/\\#'(){[}]:;,";
        for (const char *c = kRefused; *c; ++c) {
            const int p = int(t.indexOf(QLatin1Char(*c)));
            if (p < 0)
                continue;
            t.replace(QLatin1Char(*c), QLatin1Char('_'));
            // Remembers the place behind the replaced character, since setText moves the cursor to
            // the end. Typing "/" in "a/b" gives "a_b" with the cursor before "b".
            cursor = p + 1;
        }
    }
    if (t != text) {
        // Keeps setText from running this filter again through textChanged.
        const QSignalBlocker block(field);
        field->setText(t);
        if (cursor >= 0)
            field->setCursorPosition(cursor);
    }
    updateStatus();
}

void DlgMerge::on_edName_textChanged(QString qstext)
{
    filterName(edName, qstext);
}

void DlgMerge::on_edOID_textChanged(QString qsText)
{
    filterName(edOID, qsText);
}

void DlgMerge::on_cbUseAudio_clicked()
{
    // The boxes act as a pair with one side ticked. setChecked does not emit clicked, so the two
    // slots do not call each other.
    cbUseAudio2->setChecked(!cbUseAudio->isChecked());
}

void DlgMerge::on_cbUseAudio2_clicked()
{
    cbUseAudio->setChecked(!cbUseAudio2->isChecked());
}

void DlgMerge::on_pbEditDCNC_clicked()
{
    DlgNameConvention naming(this);
    naming.initTables();
    QString title = edName->text();
    if (title.isEmpty())
        title = QStringLiteral("untitled");
    bool usePresets = false;
    // A title that does not follow the convention is reduced to a short start text and presets are
    // asked for: "My Test_Clip Number One" becomes "MyTestClipNumb", the first 14 characters
    // without spaces and underscores.
    if (!naming.isValidClipTitle(title)) {
        title.remove(QLatin1Char(' '));
        title.remove(QLatin1Char('_'));
        title = title.left(14);
        usePresets = true;
    }
    naming.setClipTitle(title);
    naming.loadSettings(usePresets);
    naming.setModal(true);
    // Setting the name fires textChanged, so the result also passes through filterName and
    // updateStatus.
    if (naming.exec() == QDialog::Accepted)
        edName->setText(naming.clipTitle());
}

void DlgMerge::on_pbOk_clicked()
{
    CDbManager *db = mainWindow ? mainWindow->hostDbManager() : nullptr;
    CTaskManager *tasks = mainWindow ? mainWindow->hostTaskManager() : nullptr;
    const bool noId = leftHasNoId();
    const QString typedId = edOID->text();
    QString refusal;
    QString upperId = typedId.toUpper();
    // Only the first refusal is shown, and the dialog stays open. The database is asked for the
    // whole ID in capitals, the task list for exactly eight characters: "ab12" is padded with four
    // spaces and "abcdefghij" is cut to "ABCDEFGH". A check is skipped when the host or its
    // manager is null.
    if (!noId && db && db->containsOid(upperId))
        refusal = tr("Clip ID %1 already exists in database.").arg(typedId);
    else if (db && db->containsTitle(edName->text()))
        refusal = tr("Clip name %1 already exists in database.").arg(edName->text());
    else if (!noId && tasks && tasks->findUnfinishedByOid(typedId.toUpper().left(8).leftJustified(8, QLatin1Char(' '))))
        refusal = tr("Clip ID %1 already exists in task list.").arg(typedId);
    if (!refusal.isEmpty()) {
        gui::critical(this, kMergeTitle, refusal, QMessageBox::Ok);
        return;
    }
    accept();
}

void DlgMerge::on_pbCancel_clicked()
{
    reject();
}
