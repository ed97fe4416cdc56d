/*
 * Lets the user put together the replacement sound tracks of a clip, from media files, other clips
 * or silence. The tracks live in composition as pairs of two slots; the tree is only a picture of
 * them, and each pair and track keeps a pointer to its row. An edit therefore changes composition
 * and ends in updateTrackList, which deletes the old rows, builds new ones and calls
 * updateInformation for the buttons and summary texts. New tracks are first scanned into a
 * separate composition and pass through chooseAndAdd. The database type of the main window sets
 * the track limit and the padding rules.
 */
#include "dlgaudiodubbing.h"

#include "dlgdblist.h"
#include "dlgsettracks.h"

#include "clipdb/cdb.h"
#include "clipdb/dbmanager.h"
#include "gui/prompts.h"
#include "settings/fileops.h"
#include "settings/settings.h"
#include "settings/utils.h"
#include "shell/dialoghost.h"

#include <QEvent>
#include <QFileInfo>
#include <QIcon>
#include <QSignalBlocker>
#include <QTreeWidgetItem>

namespace {

// The clip list dialog over the current clip database. The dialog stays
// alive with the picker, since the picked clip belongs to its list.
class DbListClipPicker : public DubClipPicker
{
public:
    // The list's clip field carries the dubbed clip in and the picked clip out, so it must be set
    // before myInit. Each call replaces the former dialog, which ends the life of the clip picked
    // there. Accepting without both a clip and an entry counts as nothing picked.
    bool pick(QWidget *parent, myCDB *dubbedClip) override
    {
        m_list = std::make_unique<DlgDbList>(parent);
        m_list->clip = dubbedClip;
        m_list->myInit();
        return m_list->exec() == QDialog::Accepted && m_list->clip && m_list->entry;
    }
    myCDB *pickedClip() const override { return m_list ? m_list->clip : nullptr; }
    CEntry *pickedEntry() const override { return m_list ? m_list->entry : nullptr; }
    QString databaseType() const override
    {
        return m_list && m_list->dbManager ? m_list->dbManager->dbType() : QString();
    }

private:
    std::unique_ptr<DlgDbList> m_list;
};

DubClipPickerFactory defaultPickerFactory()
{
    return [] { return std::make_unique<DbListClipPicker>(); };
}

// The static is handed out by reference, so setClipPickerFactory replaces the factory for all
// dialogs from then on.
DubClipPickerFactory &pickerFactory()
{
    static DubClipPickerFactory factory = defaultPickerFactory();
    return factory;
}

const QString kTitle = QStringLiteral("Tavrel");

// True when a used slot comes after a free one: the tree would stop at the
// free slot and hide the tracks behind it.
bool hasFreeSlotBeforeUsed(const CAudioDubbing &c)
{
    // Slots used, free, used give true; used, used, used, free give false, since a free end hides
    // nothing.
    bool free = false;
    for (const AudioDubTrackPair &p : c.pairs) {
        for (const AudioDubTrack &t : p.track) {
            if (!t.used)
                free = true;
            else if (free)
                return true;
        }
    }
    return false;
}

// Free slots are passed over, so a composition without tracks also gives true.
bool onlyDolbyE(const CAudioDubbing &c)
{
    for (const AudioDubTrackPair &p : c.pairs) {
        for (const AudioDubTrack &t : p.track) {
            if (t.used && t.type != AUDIO_DUB_DOLBY_E)
                return false;
        }
    }
    return true;
}

} // namespace

DlgAudioDubbing::DlgAudioDubbing(QWidget *parent) : QDialog(parent)
{
    loadDubbingPictures();
    setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/images/Tavrel.png")));
    setWindowTitle(tr("Audio dubbing"));
    cbAudioOffset->setVisible(true);
    textLabel1->setVisible(true);
    sbAudioOffset->setVisible(true);
    sbAudioOffset->setEnabled(cbAudioOffset->isChecked());
}

DlgAudioDubbing::~DlgAudioDubbing() = default;

// An empty factory brings back the default picker, so pickerFactory never holds one that cannot be
// called.
void DlgAudioDubbing::setClipPickerFactory(DubClipPickerFactory factory)
{
    pickerFactory() = factory ? std::move(factory) : defaultPickerFactory();
}

void DlgAudioDubbing::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() != QEvent::LanguageChange)
        return;
    // Both labels hold the summary written by updateInformation, which retranslateUi would
    // overwrite with the form's own texts. With rows in the tree the summary is then written again
    // in the new language; with an empty tree the saved texts stay.
    const QString audioText = textLabel2->text();
    const QString videoText = textLabel2_2->text();
    retranslateUi(this);
    setWindowTitle(tr("Audio dubbing"));
    textLabel2->setText(audioText);
    textLabel2_2->setText(videoText);
    // The tree holds texts of the dialog's own: built again, with the row
    // that was selected.
    if (lvAudioChannels->topLevelItemCount() > 0) {
        // The position must be read now: updateTrackList deletes the rows and resets selectedItem,
        // and pair and side are all that survives to select the same row again.
        int pair = -1, side = -1;
        composition.findTreeItem(selectedItem, pair, side);
        updateTrackList(pair, side);
    }
}

// Only the pointer is kept, so the clip has to stay alive as long as the dialog uses it.
void DlgAudioDubbing::setDatabase(myCDB *dubbedClip)
{
    clip = dubbedClip;
}

// Without a main window the type is empty. That gives the lowest track limit, and addAudioFromFile
// treats it like any type other than "Korvel".
QString DlgAudioDubbing::databaseType() const
{
    return mainWindow ? mainWindow->hostDatabaseType() : QString();
}

int DlgAudioDubbing::trackLimit() const
{
    const QString type = databaseType();
    if (type == QLatin1String("DCP/PLX") || type == QLatin1String("Vestaline"))
        return 16;
    if (type == QLatin1String("Z4_UNCOMPRESSED") || type == QLatin1String("QRT") || type == QLatin1String("Z4_HD"))
        return 8;
    return 6;
}

// Gives 0 without a clip or with a video standard outside the accepted range, which leaves out the
// last table entry. Callers must expect 0: an offset then becomes 0 frames, and updateInformation
// tests for it before dividing.
int DlgAudioDubbing::clipFps() const
{
    if (!clip)
        return 0;
    const int standard = clip->m_entry.m_media.video_standard;
    return standard >= 0 && standard < kVideoStandardCount - 1 ? videoStandards[standard].fps : 0;
}

// The track limit is not looked at here, so a composition filled this way can exceed it;
// on_pbOk_clicked checks it before the dialog closes.
bool DlgAudioDubbing::addAudioSource(const QString &path, const QString &name)
{
    if (path.right(4) == QLatin1String(".dbc"))
        return composition.addTracksFromClip(path, name);
    const bool added = composition.addTracksFromFile(path);
    // The file is only the clip's sound: the summary and the silence rows
    // take the dubbed clip's name and video length.
    if (clip)
        composition.takeClipVideo(dubClipInfo(clip->m_entry.m_media), name);
    return added;
}

// Must run before pairs or tracks are moved or removed, as clear() deletes the rows that the
// treeItem pointers refer to. It also changes composition itself: pairs with two free slots are
// dropped, so the indexes of later pairs can shift.
void DlgAudioDubbing::clearTrackTree()
{
    selectedItem = nullptr;
    for (AudioDubTrackPair &p : composition.pairs) {
        p.treeItem = nullptr;
        p.track[0].treeItem = nullptr;
        p.track[1].treeItem = nullptr;
    }
    // Runs from the end, so that removing a pair does not shift those still to be checked.
    for (int i = int(composition.pairs.size()) - 1; i >= 0; --i) {
        if (!composition.pairs[i].track[0].used && !composition.pairs[i].track[1].used)
            composition.pairs.removeAt(i);
    }
    lvAudioChannels->clear();
}

// Builds all rows anew from composition. The arguments name the row to select: pair 1 with side 0
// is the third channel, side -1 is the row of the pair itself, and pair -1 selects nothing.
void DlgAudioDubbing::updateTrackList(int pair, int side)
{
    clearTrackTree();
    if (!composition.pairs.isEmpty()) {
        const QIcon pairIcon(QStringLiteral(":/images/pair16x16.png"));
        const QIcon channelIcon(QStringLiteral(":/images/channel16x16.png"));
        const QIcon silenceIcon(QStringLiteral(":/images/silence26x26.png"));
        AudioDubTrackPair &first = composition.pairs[0];
        // The first slot alone decides on this form of display; later tracks get no rows when it
        // is AC-3.
        if (first.track[0].used && first.track[0].type == AUDIO_DUB_AC3) {
            // AC-3 is one stream whatever its channels: shown as one pair.
            const AudioDubTrack &ac3 = first.track[0];
            auto *pairRow = new QTreeWidgetItem(lvAudioChannels);
            pairRow->setText(0, QStringLiteral("     "));
            pairRow->setIcon(0, pairIcon);
            first.treeItem = pairRow;
            QTreeWidgetItem *rows[2];
            for (int i = 0; i < 2; ++i) {
                rows[i] = new QTreeWidgetItem(pairRow);
                rows[i]->setText(0, QStringLiteral("     "));
                rows[i]->setText(1, tr("AC3"));
                rows[i]->setText(2, ac3.durationText.left(8));
                rows[i]->setText(3, tr("Audio from %1 ").arg(ac3.name));
                rows[i]->setIcon(0, channelIcon);
                first.track[i].treeItem = rows[i];
            }
            pairRow->setExpanded(true);
            // Both channel rows stand for the same stream, so side 0 and side 1 alike select the
            // first of them.
            if (pair == 0)
                selectedItem = side == -1 ? pairRow : rows[0];
        } else {
            QTreeWidgetItem *pairRow = nullptr;
            const int slotCount = 2 * int(composition.pairs.size());
            for (int n = 0; n < slotCount; ++n) {
                const int p = n / 2;
                const int s = n % 2;
                AudioDubTrack &t = composition.pairs[p].track[s];
                if (!t.used)
                    break;
                if (s == 0) {
                    // A pair row is made at its first slot and reused for the second. Slot n = 2
                    // gives p = 1 and s = 0, hence "Pair 3-4" with "Channel 3" below it.
                    pairRow = new QTreeWidgetItem(lvAudioChannels);
                    pairRow->setText(0, tr("Pair %1-%2").arg(n + 1).arg(n + 2));
                    pairRow->setIcon(0, pairIcon);
                    pairRow->setExpanded(true);
                    composition.pairs[p].treeItem = pairRow;
                    if (pair == p && side == -1)
                        selectedItem = pairRow;
                }
                auto *row = new QTreeWidgetItem(pairRow);
                row->setText(0, tr("Channel %1").arg(n + 1));
                if (t.type == AUDIO_DUB_SILENCE) {
                    row->setText(1, tr("Silence"));
                    row->setText(2, t.durationText.left(8));
                    row->setIcon(0, silenceIcon);
                } else {
                    row->setText(1, t.type == AUDIO_DUB_AUDIO  ? tr("PCM")
                                    : t.type == AUDIO_DUB_DOLBY_E ? tr("Dolby E")
                                                                  : tr("Unknown"));
                    row->setText(2, t.durationText.left(8));
                    // A stream of -1 leaves the stream number out of the text. trackPos counts
                    // from 0, so position 0 is shown as channel 1.
                    row->setText(3, t.stream == -1 ? tr("Channel %1 from %2 ").arg(QString::number(t.trackPos + 1), t.name)
                                                   : tr("Channel %1/Stream %2  from %3 ")
                                                         .arg(QString::number(t.trackPos + 1),
                                                             QString::number(t.stream), t.name));
                    row->setIcon(0, channelIcon);
                }
                t.treeItem = row;
                if (pair == p && side == s)
                    selectedItem = row;
            }
            lvAudioChannels->expandAll();
        }
        lvAudioChannels->resizeColumnToContents(0);
        lvAudioChannels->resizeColumnToContents(1);
    }
    updateInformation();
}

// Brings the widgets in line with composition and selectedItem. The order matters: the rules for
// coded audio and for the database type first settle the padding box and the offset, and only then
// are the duration and the channel lists worked out from them.
void DlgAudioDubbing::updateInformation()
{
    const int limit = trackLimit();
    for (AudioDubTrackPair &p : composition.pairs) {
        if (p.treeItem)
            p.treeItem->setSelected(p.treeItem == selectedItem);
        for (AudioDubTrack &t : p.track) {
            if (t.treeItem)
                t.treeItem->setSelected(t.treeItem == selectedItem);
        }
    }

    const int tracks = composition.trackCount();
    const bool ac3 = composition.hasAc3Track();
    const bool dolbyE = composition.hasDolbyETrack();
    pbClear->setEnabled(tracks > 0);
    const bool editable = selectedItem && !ac3 && !dolbyE;
    pbDeleteAudio->setEnabled(editable);
    pbMoveUp->setEnabled(editable);
    pbMoveDown->setEnabled(editable);
    pbAddAudioSilence->setEnabled(tracks < limit && !ac3 && !dolbyE);
    // Unlike silence, a file or a clip can still be added to Dolby E tracks, because chooseAndAdd
    // lets in more Dolby E.
    pbAddAudioFromFile->setEnabled(tracks < limit && !ac3);
    pbAddAudioFromDB->setEnabled(tracks < limit && !ac3);

    if (ac3 || dolbyE) {
        // Coded audio is taken as it is: no padding, no offset.
        cbAddEndSilence->setChecked(false);
        composition.addEndSilence = 0;
        cbAudioOffset->setChecked(false);
        // Without the blocker, setValue would run on_sbAudioOffset_valueChanged, which marks the
        // dialog as changed and calls this method again from within.
        const QSignalBlocker block(sbAudioOffset);
        sbAudioOffset->setValue(0);
        sbAudioOffset->setEnabled(false);
        composition.audioOffset = 0;
    }
    cbAddEndSilence->setEnabled(tracks > 0 && !ac3 && !dolbyE);
    const QString type = databaseType();
    // These database types force padding, so this has to follow the coded-audio step, whose
    // unticked box it overrides. Only for Z4_UNCOMPRESSED does AC-3 lift the rule. setChecked does
    // not emit clicked, so changed stays as it was.
    if ((type == QLatin1String("Z4_UNCOMPRESSED") && !ac3) || type == QLatin1String("Z4_HD") ||
        type == QLatin1String("QRT")) {
        cbAddEndSilence->setChecked(true);
        cbAddEndSilence->setEnabled(false);
        composition.addEndSilence = 1;
    }
    // Tracks alone are not enough: OK stays off until something has been changed.
    pbOk->setEnabled(tracks > 0 && changed);

    durationFrames = -1;
    const int video = composition.defaultDurationFrames;
    const int offset = composition.audioOffset;
    QString silence;
    QString cut;
    // With padding the result is as long as the video, and tracks that end earlier are listed.
    // With a video of 1000 frames and an offset of 50, a track of 900 ends at 950 and is listed.
    // Without padding the shortest used track sets the duration.
    if (cbAddEndSilence->isChecked()) {
        composition.addEndSilence = 1;
        int n = 0;
        for (const AudioDubTrackPair &p : composition.pairs) {
            for (const AudioDubTrack &t : p.track) {
                // Free slots are counted too, so the number matches the "Channel" number in the
                // tree.
                ++n;
                if (t.used && t.durationFrames + offset < video)
                    silence += QStringLiteral(" %1,").arg(n);
            }
        }
        durationText = composition.defaultDurationText;
        durationFrames = video;
    } else {
        composition.addEndSilence = 0;
        const AudioDubTrack *shortest = nullptr;
        for (const AudioDubTrackPair &p : composition.pairs) {
            for (const AudioDubTrack &t : p.track) {
                if (t.used && (!shortest || t.durationFrames < shortest->durationFrames))
                    shortest = &t;
            }
        }
        // No track: no duration rather than the last one shown.
        durationText = shortest ? shortest->durationText : QString();
        durationFrames = shortest ? shortest->durationFrames : -1;
    }
    int n = 0;
    for (const AudioDubTrackPair &p : composition.pairs) {
        for (const AudioDubTrack &t : p.track) {
            ++n;
            // Checked with and without padding. With a video of 1000 frames and an offset of 50, a
            // track of 980 ends at 1030 and is listed; one ending exactly at 1000 is in neither
            // list.
            if (t.used && offset + t.durationFrames > video)
                cut += QStringLiteral(" %1,").arg(n);
        }
    }
    // Each entry ends in a comma, so " 1, 3," becomes " 1, 3"; an empty list is left alone.
    silence.chop(silence.endsWith(QLatin1Char(',')) ? 1 : 0);
    cut.chop(cut.endsWith(QLatin1Char(',')) ? 1 : 0);

    const QString duration = durationText.left(8);
    QString audio = ac3 ? tr("- 2 tracks.\n- Audio duration : %1\n").arg(duration)
                        : tr("- %1 track(s).\n- Audio duration : %2\n").arg(QString::number(tracks), duration);
    if (!silence.isEmpty())
        audio += tr("- Silence may be added for channel(s)%1").arg(silence);
    if (!silence.isEmpty() && !cut.isEmpty())
        audio += QLatin1Char('\n');
    if (!cut.isEmpty())
        audio += tr("- Channel(s) %1 may be cut at the end").arg(cut);
    // The offset is kept in frames and shown in seconds: 75 frames at 25 frames per second give 3.
    // The test on fps prevents a division by zero.
    const int fps = clipFps();
    if (offset > 0 && fps > 0)
        audio += tr("\nAudio offset : %1 second(s)").arg(offset / fps);
    textLabel2->setText(audio);
    textLabel2_2->setText(tr("- Database name : %1\n- Duration : %2")
                              .arg(composition.sourceName, composition.defaultDurationText.left(8)));
}

void DlgAudioDubbing::on_lvAudioChannels_itemClicked(QTreeWidgetItem *item, int)
{
    selectedItem = item;
    updateInformation();
}

void DlgAudioDubbing::on_sbAudioOffset_valueChanged(int value)
{
    // The box holds seconds, composition holds frames: 3 at 25 frames per second is stored as 75.
    // Without a known frame rate the offset is 0.
    composition.audioOffset = value * clipFps();
    changed = true;
    updateInformation();
}

void DlgAudioDubbing::on_cbAudioOffset_clicked()
{
    if (cbAudioOffset->isChecked()) {
        composition.audioOffset = sbAudioOffset->value() * clipFps();
    } else {
        // Unticking drops the entered seconds, so ticking the box again starts from 0.
        sbAudioOffset->setValue(0);
        composition.audioOffset = 0;
    }
    sbAudioOffset->setEnabled(cbAudioOffset->isChecked());
    changed = true;
    updateInformation();
}

void DlgAudioDubbing::on_cbAddEndSilence_clicked()
{
    composition.addEndSilence = cbAddEndSilence->isChecked() ? 1 : 0;
    changed = true;
    updateInformation();
}

void DlgAudioDubbing::on_pbCancel_clicked()
{
    reject();
}

void DlgAudioDubbing::on_pbOk_clicked()
{
    const int limit = trackLimit();
    const int tracks = composition.trackCount();
    // Too many tracks bring a warning and keep the dialog open, so that the user can delete some.
    if (tracks > limit) {
        gui::warning(this, kTitle, tr("Max. number of tracks is %1.").arg(limit), QMessageBox::Ok);
        return;
    }
    if (tracks == 0)
        return;
    accept();
}

void DlgAudioDubbing::moveSelected(bool down)
{
    if (!selectedItem)
        return;
    // Read before clearTrackTree, which resets selectedItem and the row pointers that findTreeItem
    // compares.
    int pair = -1, side = -1;
    composition.findTreeItem(selectedItem, pair, side);
    if (pair < 0)
        return;
    clearTrackTree();
    // The move is tried on a copy, so that a refused one leaves composition as it was. With slots
    // 1, 2 | 3, free, moving the first pair down would give 3, free | 1, 2 and is refused.
    CAudioDubbing trial = composition;
    int newPair = pair, newSide = side;
    const bool moved = down ? trial.moveTrackDown(newPair, newSide) : trial.moveTrackUp(newPair, newSide);
    // A move into a free slot, or of a pair next to a half pair, would
    // leave a gap that hides the tracks after it: not made.
    if (moved && !hasFreeSlotBeforeUsed(trial)) {
        composition.pairs = trial.pairs;
        pair = newPair;
        side = newSide;
    }
    changed = true;
    updateTrackList(pair, side);
}

void DlgAudioDubbing::on_pbMoveDown_clicked()
{
    moveSelected(true);
}

void DlgAudioDubbing::on_pbMoveUp_clicked()
{
    moveSelected(false);
}

void DlgAudioDubbing::on_pbClear_clicked()
{
    // With no pairs left, updateTrackList just empties the tree, and the track count of 0 turns OK
    // off.
    composition.pairs.clear();
    updateTrackList(-1, -1);
}

void DlgAudioDubbing::on_pbDeleteAudio_clicked()
{
    if (!selectedItem)
        return;
    int pair = -1, side = -1;
    composition.findTreeItem(selectedItem, pair, side);
    if (pair < 0)
        return;
    if (side == -1) {
        clearTrackTree();
        composition.removePair(pair);
    } else {
        // The track goes to the last slot first, so the ones after it move
        // one slot forward.
        if (composition.trackCount() != 2 * pair + side + 1) {
            // The condition above is false for the last track: pair 1, side 0 with 3 tracks gives
            // 2 + 0 + 1 = 3. Otherwise each call moves the track on and updates pair and side, so
            // that removeTrack finds it at its final place.
            do {
                clearTrackTree();
            } while (composition.moveTrackDown(pair, side));
        }
        clearTrackTree();
        composition.removeTrack(pair, side);
    }
    selectedItem = nullptr;
    changed = true;
    updateTrackList(-1, -1);
}

void DlgAudioDubbing::on_pbAddAudioSilence_clicked()
{
    // The rows go first, so that no track carries a pointer to one while composition changes.
    clearTrackTree();
    composition.addSilenceTrack(-1, -1);
    selectedItem = nullptr;
    changed = true;
    clearTrackTree();
    composition.removeNonAc3Tracks();
    updateTrackList(-1, -1);
}

void DlgAudioDubbing::on_pbAddAudioFromFile_clicked()
{
    addAudioFromFile(QString());
}

// An empty path asks the user for a file; on_pbAddAudioFromDB_clicked passes the path of a clip's
// sound file and skips the question.
void DlgAudioDubbing::addAudioFromFile(QString path)
{
    const int limit = trackLimit();
    // Scanning goes into a composition of its own, so a failed scan or a refused format leaves the
    // dialog's tracks untouched.
    CAudioDubbing scanned;
    if (path.isEmpty()) {
        path = gui::getOpenFileName(this, tr("Choose a file"), globalSettings().videosFolder(),
            tr("Audio files (*.mp2 *.mp3 *.ac3 *.wav *.wma);; Multimedia files "
               "(*.ts *.vob *.m2v *.mpg *.mpeg *.dbc *.avi *.wmv *.mxf *.mov *.m2ts *.evo);;All files (*.*)"));
        toForwardSlashes(path);
        if (path.isEmpty())
            return;
    }
    const QString folder = QFileInfo(path).absolutePath();
    // The folder in use follows only when setValue reports success.
    if (globalSettings().setValue(QStringLiteral("/settings/Videos"), folder))
        globalSettings().setVideosFolder(folder);

    if (!scanned.addTracksFromFile(path)) {
        gui::critical(this, kTitle, tr("AudioDubbing: Cannot scan file %1. %2").arg(path, scanned.lastError),
            QMessageBox::Ok);
        return;
    }
    // AC-3 and Dolby E files are accepted for "Korvel" alone and turned away before the user is
    // asked to choose tracks.
    if (databaseType() != QLatin1String("Korvel")) {
        if (scanned.hasAc3Track()) {
            gui::critical(this, kTitle, tr("Cannot import file : AC3 Audio is not compatible with this kind of database."),
                QMessageBox::Ok);
            return;
        }
        if (scanned.hasDolbyETrack()) {
            gui::critical(this, kTitle,
                tr("Cannot import file : DolbyE Audio is not compatible with this kind of database."), QMessageBox::Ok);
            return;
        }
    }
    chooseAndAdd(scanned, limit, false);
}

// Lets the user choose among the scanned tracks, checks the choice against the tracks already
// there and then adds it. Each refusal returns before composition is touched, so a choice is added
// whole or not at all.
void DlgAudioDubbing::chooseAndAdd(const CAudioDubbing &scanned, int limit, bool fromDatabase)
{
    DlgSetTracks chooser(this);
    chooser.audioDubbing = scanned;
    // Only the room that is left is offered: a limit of 6 with 4 tracks present gives 2.
    chooser.trackLimit = limit - composition.trackCount();
    chooser.myInit();
    // Taken after myInit and before the user can change the choice, to tell later whether tracks
    // were left out.
    const int initial = chooser.audioDubbing.trackCount();
    if (chooser.exec() != QDialog::Accepted)
        return;
    const CAudioDubbing &chosen = chooser.audioDubbing;
    const int count = chosen.trackCount();
    if (count == 0 && !fromDatabase)
        return;
    if (composition.hasDolbyETrack()) {
        if (!onlyDolbyE(chosen)) {
            gui::critical(this, kTitle,
                fromDatabase ? tr("Current dub audio contains Dolby E tracks. Adding more tracks is limited to "
                                  "Dolby E format only.")
                             : tr("Cannot mix Dolby E audio with other audio format."),
                QMessageBox::Ok);
            return;
        }
        // Dolby E tracks are added only as a complete set: if the chooser began with 4 tracks and
        // 2 remain, nothing is added.
        if (count != initial) {
            gui::critical(this, kTitle, tr("Cannot add these new tracks. Maximum tracks supported has been reached."),
                QMessageBox::Ok);
            return;
        }
    }
    // The opposite case: Dolby E may start an empty composition, but may not join tracks of other
    // kinds.
    if (!composition.pairs.isEmpty() && !composition.hasDolbyETrack() && chosen.hasDolbyETrack()) {
        gui::critical(this, kTitle, tr("Cannot mix Dolby E audio with other audio format."), QMessageBox::Ok);
        return;
    }
    for (const AudioDubTrackPair &p : chosen.pairs) {
        // Each track is copied, so that its row pointer can be reset without touching the chosen
        // list. Free slots are not carried over.
        for (AudioDubTrack t : p.track) {
            if (!t.used)
                continue;
            t.treeItem = nullptr;
            composition.addTrack(t);
        }
    }
    changed = true;
    clearTrackTree();
    composition.removeNonAc3Tracks();
    updateTrackList(-1, -1);
}

void DlgAudioDubbing::on_pbAddAudioFromDB_clicked()
{
    // The picker must live to the end of this method, as the picked clip and entry belong to its
    // list.
    const std::unique_ptr<DubClipPicker> list = pickerFactory()();
    if (!list || !list->pick(this, clip))
        return;
    const int limit = trackLimit();
    myCDB *picked = list->pickedClip();
    CEntry *entry = list->pickedEntry();
    if (!picked || !entry || entry->m_media.audio_tracks <= 0)
        return;
    if (!picked->loadFolder(4, picked->m_entry.m_folder))
        return;
    const KrvMedia &media = picked->m_entry.m_media;
    const QString folder = picked->m_entry.m_folder;
    const QString type = list->databaseType();
    const bool stereoscopic = media.dual3d == 1;
    // A stereoscopic clip of stream type 10 or 13 does not pass by its stream type; unless the
    // database type lets it in, its tracks are read from content.dbc below.
    if (type == QLatin1String("DCP/PLX") || type == QLatin1String("Vestaline") ||
        ((media.stream_type == 10 || media.stream_type == 13) && !stereoscopic)) {
        // These clips keep their sound in a media file of its own.
        addAudioFromFile(QStringLiteral("%1/%2").arg(folder, media.audio_path));
        return;
    }
    CAudioDubbing scanned;
    if (!scanned.addTracksFromClip(folder + QStringLiteral("/content.dbc"), media.title)) {
        gui::critical(this, kTitle, tr("AudioDubbing: Cannot scan database %1.").arg(media.title), QMessageBox::Ok);
        return;
    }
    // The last argument marks the tracks as coming from a clip, which selects the message shown
    // when they do not fit with existing Dolby E.
    chooseAndAdd(scanned, limit, true);
}
