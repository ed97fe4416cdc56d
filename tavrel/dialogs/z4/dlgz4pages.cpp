// The pages of the Z4 settings dialog: for each page the lists it builds, how
// a record's bytes are shown in its widgets and how the widgets are read back.
// A list shows "Undefined" for a byte it has no item for, and a list left on
// "Undefined" keeps the byte as it was. Bytes that no visible widget edits go
// back to the unit as they came.

#include "dialogs/z4/dlgz4settings.h"

#include "devices/devvalues.h"
#include "settings/utils.h"

#include <QComboBox>
#include <QLabel>
#include <QSpinBox>

#include <initializer_list>

namespace {

// Position of `value` in `values`, or -1.
int indexIn(std::initializer_list<int> values, int value)
{
    // The first match wins. The result serves as an item position, so it is right only while the
    // table keeps the order of its list: indexIn(kEmulation, 37) passes 80 at position 0 and
    // returns 1, the place of "BVW75".
    int i = 0;
    for (int v : values) {
        if (v == value)
            return i;
        ++i;
    }
    return -1;
}

// The byte an item position stands for, or -1 past the list.
int valueAt(std::initializer_list<int> values, int index)
{
    // Takes the result of ownIndex as it comes: -1 fails this test and leaves as -1 again, which
    // the read methods treat as "leave the byte alone".
    if (index < 0 || index >= int(values.size()))
        return -1;
    return values.begin()[index];
}

bool isUndefined(const QComboBox *c)
{
    // Goes by the text, so it works wherever the entry stands in the list.
    return c->currentText() == kZ4UndefinedItem;
}

// The current position when it is one of the first `count` items (the
// page's own), else -1 ("Undefined" or nothing current).
int ownIndex(const QComboBox *c, int count)
{
    // Callers pass the number of items they filled in. With a count of 3, positions 0 to 2 pass
    // and an entry added at 3 gives -1; the text test is a second bar for an "Undefined" inside
    // that range.
    const int i = c->currentIndex();
    return i >= 0 && i < count && !isUndefined(c) ? i : -1;
}

void fill(QComboBox *c, std::initializer_list<const char *> items)
{
    // Clearing drops the selection together with any "Undefined" entry added earlier, so after a
    // build method has run, the page's bytes must be shown again before its widgets are read.
    c->clear();
    for (const char *item : items)
        c->addItem(DlgZ4Settings::tr(item));
}

void setTip(QWidget *label, QWidget *widget, const char *tip)
{
    // The tip goes on both, so it appears over the name as well as over the field. It does not
    // pass through tr and reads the same in every language.
    label->setToolTip(QString::fromLatin1(tip));
    widget->setToolTip(QString::fromLatin1(tip));
}

// These tables hold the bytes in the order of the items in their lists. They serve both ways,
// through indexIn when a record is shown and valueAt when it is read, so an item added or moved in
// a fill call needs the same change here. Otherwise the dialog shows one setting and stores
// another.
constexpr std::initializer_list<int> kEmulation = {80, 37, 0, 85, 128, 96, 112};
constexpr std::initializer_list<int> kSyncRef = {0, 1, 2, 6};
constexpr std::initializer_list<int> kMode = {80, 84, 82};
constexpr std::initializer_list<int> kChase = {0, 1, 2, 4, 5};
constexpr std::initializer_list<int> kBiphase = {1, 2, 4, 10};
constexpr std::initializer_list<int> kStepRecord = {0, 1, 3};
constexpr std::initializer_list<int> kAudioTracks = {1, 2, 4, 8};

const char kTimeModeTip[] =
    "Selects the time code used as a reference.\n LTC will cause the Z4 to use the A-time as if it was LTC.\n This "
    "is used when the LTC is missing /corrupted or if the external Controller requires that the Z4 be in LTC mode.";
const char kAudioSourceTip[] = "Selects the audio input source.\nEmbedded SDI audio is only available when the input "
                               "video input source is set to SDI as well.";
const char kChaseTip[] = "In chase mode the Z4 playback is guided by an external time code (LTC, Serial time code) "
                         "or biphase reference.";

} // namespace

// The show methods work out an item position or -1, and this turns -1 into "Undefined". The upper
// end is not checked, so a caller must hold the byte against the length of the list first, as
// `r[6] <= 5` does for a list of six.
void DlgZ4Settings::selectIndex(QComboBox *combo, int index)
{
    if (index >= 0)
        combo->setCurrentIndex(index);
    else
        selectUndefined(combo);
}

// For a list whose items can shift, where a fixed position would pick the wrong one. The match
// covers the whole text, so "A-Time" does not find "A-Time drop"; a text that is absent gives -1
// and so "Undefined".
void DlgZ4Settings::selectText(QComboBox *combo, const QString &text)
{
    selectIndex(combo, combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

// Copies the position, not the text, so both lists must be filled with the same items in the same
// order. If the source stands on an entry the target lacks, such as position 5 against a target of
// five items, or on nothing, the target shows "Undefined".
void DlgZ4Settings::copyTwin(QComboBox *from, QComboBox *to)
{
    const int index = from->currentIndex();
    if (index >= 0 && index < to->count())
        to->setCurrentIndex(index);
    else
        selectUndefined(to);
}

// ---------------------------------------------------------------- page 0

void DlgZ4Settings::buildPage0()
{
    ui.textLabel1->setText(tr("Control"));
    fill(ui.item_0_0, {QT_TR_NOOP("Remote"), QT_TR_NOOP("Local")});
    ui.textLabel2->setText(tr("Time Mode"));
    // "A-Time drop" must be at position 1: applyDropFrameRule looks for it there, and inserts and
    // removes it there. Filling the list brings the entry back whatever the standard is, so that
    // rule has to run again afterwards.
    fill(ui.item_0_3, {QT_TR_NOOP("A-Time"), QT_TR_NOOP("A-Time drop"), QT_TR_NOOP("LTC"), QT_TR_NOOP("ATC")});
    setTip(ui.textLabel2, ui.item_0_3, kTimeModeTip);
    ui.textLabel1_2_2->setText(tr("Sync. Ref"));
    fill(ui.item_0_2, {QT_TR_NOOP("Auto/Bilevel"), QT_TR_NOOP("TriLevel"), QT_TR_NOOP("Input"), QT_TR_NOOP("Internal")});
    setTip(ui.textLabel1_2_2, ui.item_0_2, "Selects the Sync source during Playback mode.");
    ui.textLabel4_4->setText(tr("NetPos"));
    fill(ui.item_0_12, {QT_TR_NOOP("None")});
    ui.textLabel4_5->setText(tr("Mode"));
    fill(ui.item_0_13, {QT_TR_NOOP("1R/P"), QT_TR_NOOP("1R-1P"), QT_TR_NOOP("1P-1P")});
    ui.textLabel10->setText(tr("GPIO"));
    fill(ui.item_0_11, {QT_TR_NOOP("Off"), QT_TR_NOOP("On")});
    ui.textLabel8->setText(tr("Port 1"));
    fill(ui.item_0_9, {QT_TR_NOOP("P2"), QT_TR_NOOP("LD")});
    setTip(ui.textLabel8, ui.item_0_9, "Sets the communication on Port-1 to P2 protocol or LD Protocol.");
    ui.textLabel9->setText(tr("Port2"));
    fill(ui.item_0_10, {QT_TR_NOOP("P2"), QT_TR_NOOP("LD")});
    ui.textLabel6->setText(tr("Emulation Mode"));
    // Same order as kEmulation. on_item_0_7_activated also relies on Panasonic being at position 4
    // and Louth at 6.
    fill(ui.item_0_7, {QT_TR_NOOP("Z4"), QT_TR_NOOP("BVW75"), QT_TR_NOOP("DVW500"), QT_TR_NOOP("Korveldev"),
                          QT_TR_NOOP("Panasonic"), QT_TR_NOOP("Korveldev Limited"), QT_TR_NOOP("Louth")});
    setTip(ui.textLabel6, ui.item_0_7, "Selects the Z4 response to a 00.11 command.");
    ui.textLabel4->setText(tr("Burning Window Position"));
    fill(ui.item_0_5, {QT_TR_NOOP("Top Left"), QT_TR_NOOP("Top Center"), QT_TR_NOOP("Top Right"),
                          QT_TR_NOOP("Bottom Right"), QT_TR_NOOP("Bottom Center"), QT_TR_NOOP("Bottom Left")});
    ui.textLabel5->setText(tr("Burning Window Mode"));
    fill(ui.item_0_6, {QT_TR_NOOP("White/Black"), QT_TR_NOOP("White/Background"), QT_TR_NOOP("Black/White"),
                          QT_TR_NOOP("Black/Background"), QT_TR_NOOP("Disable")});
    setTip(ui.textLabel5, ui.item_0_6, "Sets the color of the Burn In Window or disable it.");
    ui.textLabel4_2_2_4_2->setText(tr("Audio Input Source"));
    // Twin of item_2_5 on page 2; copyTwin needs the same items in the same order in both.
    fill(ui.item_2_5_2, {QT_TR_NOOP("Analog Audio"), QT_TR_NOOP("AES/EBU"), QT_TR_NOOP("SDI Audio")});
    setTip(ui.textLabel4_2_2_4_2, ui.item_2_5_2, kAudioSourceTip);
    ui.textLabel1_2->setText(tr("Loop Mde Act"));
    fill(ui.item_0_1, {QT_TR_NOOP("Off"), QT_TR_NOOP("On")});
    ui.textLabel3->setText(tr("Drop Frame"));
    fill(ui.item_0_4, {QT_TR_NOOP("Non Drop"), QT_TR_NOOP("Drop")});
    ui.textLabel7->setText(tr("Auto Sync."));
    fill(ui.item_0_8, {QT_TR_NOOP("Off"), QT_TR_NOOP("On")});
}

// Louth (112) and Panasonic (128) drive both ports with their own protocol.
void DlgZ4Settings::setPortLists(int emulation)
{
    // Rebuilds both lists from nothing, so whatever was selected is lost and the caller has to
    // select again. A locked port gets one item that only names the protocol; it stands for no
    // byte, and readPage0 leaves bytes 10 and 11 alone for these two emulations.
    for (QComboBox *port : {ui.item_0_9, ui.item_0_10}) {
        port->clear();
        if (emulation == 112 || emulation == 128) {
            port->addItem(emulation == 112 ? QStringLiteral("VDCP") : QStringLiteral("Panasonic"));
            port->setEnabled(false);
        } else {
            port->setEnabled(true);
            port->addItem(tr("P2"));
            port->addItem(tr("LD"));
        }
    }
}

void DlgZ4Settings::showPage0(const quint8 *r)
{
    // Any byte other than 0 shows as "Local", and readPage0 writes "Local" back as 1.
    ui.item_0_0->setCurrentIndex(r[1] == 0 ? 0 : 1);
    // 1 and 255 both mean "On" here, while readPage0 writes 255 for it.
    selectIndex(ui.item_0_1, r[2] == 0 ? 0 : (r[2] == 1 || r[2] == 255) ? 1 : -1);
    // 9 and 0 both show "Auto/Bilevel", which is read back as 0. The rest goes through kSyncRef: 6
    // stands at position 3, "Internal", while 3 has no entry and shows "Undefined".
    selectIndex(ui.item_0_2, r[3] == 9 ? 0 : indexIn(kSyncRef, r[3]));
    // By text: "A-Time drop" is in the list only while page 8's standard
    // allows it; without it the mode shows "Undefined" and its bytes stay.
    switch (r[4]) {
    // 0 and 3 both show "LTC"; readPage0 writes 3 for it.
    case 0:
    case 3: selectText(ui.item_0_3, QStringLiteral("LTC")); break;
    // Mode byte 1 needs byte 5 to tell the two A-Time items apart: 1 with 0 is "A-Time", 1 with
    // 255 is "A-Time drop".
    case 1: selectText(ui.item_0_3, r[5] != 0 ? QStringLiteral("A-Time drop") : QStringLiteral("A-Time")); break;
    case 5: selectText(ui.item_0_3, QStringLiteral("ATC")); break;
    default: selectUndefined(ui.item_0_3); break;
    }
    selectIndex(ui.item_0_4, r[5] == 0 ? 0 : (r[5] == 1 || r[5] == 255) ? 1 : -1);
    // Six items whose positions are the bytes themselves, so 0 to 5 are shown and 6 upwards is
    // "Undefined".
    selectIndex(ui.item_0_5, r[6] <= 5 ? r[6] : -1);
    selectIndex(ui.item_0_6, r[7] <= 4 ? r[7] : -1);
    selectIndex(ui.item_0_7, indexIn(kEmulation, r[8]));
    ui.item_0_8->setEnabled(false);
    ui.item_0_8->setCurrentIndex(0);
    ui.textLabel7->setEnabled(false);
    // Has to come before the ports are selected, because it empties and refills both lists.
    setPortLists(r[8]);
    if (r[8] != 112 && r[8] != 128)
        selectIndex(ui.item_0_9, r[10] <= 1 ? r[10] : -1);
    if (r[11] <= 1)
        ui.item_0_10->setCurrentIndex(r[11]);
    else
        selectUndefined(ui.item_0_10);
    // Only 0 and 255 are known here; unlike bytes 2 and 5, a 1 shows "Undefined".
    selectIndex(ui.item_0_11, r[12] == 0 ? 0 : r[12] == 255 ? 1 : -1);
    selectIndex(ui.item_0_12, r[13] == 0 ? 0 : -1);
    selectIndex(ui.item_0_13, indexIn(kMode, r[14]));
}

void DlgZ4Settings::readPage0(quint8 *r)
{
    // Has no "Undefined" case, since showPage0 always finds one of the two items for this byte.
    r[1] = ui.item_0_0->currentIndex() == 0 ? 0 : 1;
    if (const int i = ownIndex(ui.item_0_1, 2); i >= 0)
        r[2] = i == 0 ? 0 : 255;
    // The pattern for lists with a table: position, then byte, with -1 passing through both calls.
    // "Internal" is at position 3, which kSyncRef turns into 6.
    if (const int v = valueAt(kSyncRef, ownIndex(ui.item_0_2, 4)); v >= 0)
        r[3] = quint8(v);
    const QString mode = ui.item_0_3->currentText();
    if (mode == QLatin1String("A-Time")) {
        r[4] = 1;
        r[5] = 0;
    } else if (mode == QLatin1String("A-Time drop")) {
        r[4] = 1;
        r[5] = 255;
    } else if (mode == QLatin1String("LTC")) {
        r[4] = 3;
    } else if (mode == QLatin1String("ATC")) {
        r[4] = 5;
    }
    // This second write to byte 5 wins over the one made with the time mode above. For "LTC" and
    // "ATC", which do not touch byte 5 there, it is the only one.
    if (const int i = ownIndex(ui.item_0_4, 2); i >= 0)
        r[5] = i == 0 ? 0 : 255;
    if (const int i = ownIndex(ui.item_0_5, 6); i >= 0)
        r[6] = quint8(i);
    if (const int i = ownIndex(ui.item_0_6, 5); i >= 0)
        r[7] = quint8(i);
    // Must be written before the ports: the test below looks at r[8] and so follows the emulation
    // now selected, not the one that was loaded.
    if (const int v = valueAt(kEmulation, ownIndex(ui.item_0_7, 7)); v >= 0)
        r[8] = quint8(v);
    // Byte 9 (Auto Sync.) is never shown and goes back as it came.
    if (r[8] != 112 && r[8] != 128) {
        if (const int i = ownIndex(ui.item_0_9, 2); i >= 0)
            r[10] = quint8(i);
        if (const int i = ownIndex(ui.item_0_10, 2); i >= 0)
            r[11] = quint8(i);
    }
    if (const int i = ownIndex(ui.item_0_11, 2); i >= 0)
        r[12] = i == 0 ? 0 : 255;
    // The list has one item for byte 0, so there is nothing else to store; with "Undefined"
    // showing, the byte keeps its value.
    if (ownIndex(ui.item_0_12, 1) == 0)
        r[13] = 0;
    if (const int v = valueAt(kMode, ownIndex(ui.item_0_13, 3)); v >= 0)
        r[14] = quint8(v);
}

void DlgZ4Settings::on_item_0_3_activated(int)
{
    if (filling)
        return;
    // The hidden Drop Frame list follows the time mode.
    const QString mode = ui.item_0_3->currentText();
    // Matters because readPage0 takes byte 5 from this list last. "LTC" and "ATC" leave the list
    // where it was.
    if (mode == QLatin1String("A-Time"))
        ui.item_0_4->setCurrentIndex(0);
    else if (mode == QLatin1String("A-Time drop"))
        ui.item_0_4->setCurrentIndex(1);
    modified[0] = true;
    updateTabs();
}

void DlgZ4Settings::on_item_0_7_activated(int)
{
    if (filling)
        return;
    const int index = ui.item_0_7->currentIndex();
    // Positions 6 and 4 are Louth and Panasonic in kEmulation. For the others the exact byte makes
    // no difference to setPortLists, so -1 stands for "neither".
    setPortLists(index == 6 ? 112 : index == 4 ? 128 : -1);
    if (index != 6 && index != 4) {
        // setPortLists has just emptied the list, so Port 1 starts again from the stored record
        // rather than from what the user had selected.
        const quint8 port1 = pageRecords[0][10];
        selectIndex(ui.item_0_9, port1 <= 1 ? port1 : -1);
        ui.item_0_10->setCurrentIndex(0);
    }
    modified[0] = true;
    updateTabs();
}

// The General tab's twins of page 2 byte 6 and page 5 byte 1.
void DlgZ4Settings::on_item_2_5_2_activated(int)
{
    // readPage2 looks only at item_2_5, so this copy is what carries a choice on the General tab
    // into byte 6. It runs ahead of the `filling` test to keep the twins equal in both cases.
    // Setting the index from code does not emit activated, so the two handlers do not call each
    // other in turn.
    copyTwin(ui.item_2_5_2, ui.item_2_5);
    if (filling)
        return;
    // The setting is seen on two pages, so both are marked as changed.
    modified[0] = modified[2] = true;
    updateTabs();
}

void DlgZ4Settings::on_item_2_5_activated(int)
{
    // The way back: item_2_5_2 is not read into any record here and only has to show the same
    // choice.
    copyTwin(ui.item_2_5, ui.item_2_5_2);
    if (filling)
        return;
    modified[0] = modified[2] = true;
    updateTabs();
}

void DlgZ4Settings::on_item_5_0_2_activated(int)
{
    // readPage5 looks only at item_5_0, so a choice made in the General tab's list reaches byte 1
    // through this copy.
    copyTwin(ui.item_5_0_2, ui.item_5_0);
    if (filling)
        return;
    modified[0] = modified[5] = true;
    updateTabs();
}

void DlgZ4Settings::on_item_5_0_activated(int)
{
    copyTwin(ui.item_5_0, ui.item_5_0_2);
    if (filling)
        return;
    modified[0] = modified[5] = true;
    updateTabs();
}

// ---------------------------------------------------------------- pages 1, 2

void DlgZ4Settings::buildPages12()
{
    ui.textLabel1_3->setText(tr("Jog Speed Limitation"));
    // Stored as 0x00 and 0xFF, not as the positions 0 and 1. "Fast speed" below does the same,
    // while the other lists of this page store the position.
    fill(ui.item_1_0, {QT_TR_NOOP("No Limit"), QT_TR_NOOP("100%")});
    ui.textLabel1_2_3->setText(tr("Play single field"));
    setTip(ui.textLabel1_2_3, ui.item_1_1,
        "To avoid 3:2 pull down effect at slower speed,\n it is better to just play a single field during slow speed "
        "operations.\n This parameter sets the percentage of the speed under which the Z4 will play a single "
        "field.\n For sports slomo operations, this parameter should be set to 0\n so the unit will always play 2 "
        "fields.\n This parameter is only valid if Frame Mode is OFF.");
    ui.textLabel1_2_2_2->setText(tr("Frame mode"));
    fill(ui.item_1_2, {QT_TR_NOOP("Off"), QT_TR_NOOP("On"), QT_TR_NOOP("Play Only")});
    setTip(ui.textLabel1_2_2_2, ui.item_1_2,
        "This setting will affect the video playback during stop and slow speed play.\nOFF, the Z4 will stop on a "
        "field and follow the setting above in slow motion play.\nON, the z4 will stop on a frame and play frame by "
        "frame at any speed.\nPlay Only, the Z4 will stop on a field and play frame by frame at any speed.");
    ui.textLabel2_2->setText(tr("Fast speed"));
    fill(ui.item_1_3, {QT_TR_NOOP("Normal"), QT_TR_NOOP("Enhanced")});
    setTip(ui.textLabel2_2, ui.item_1_3,
        "This sets the fast wind speed mode (>100%).\nIn normal mode, the   Z4 will play a block of continuous "
        "frames then jump to the next block.\nThe number of frames in a block is dependent on the compression ratio "
        "and size of memory on the unit.\nIn enhanced mode, the Z4 will play only one frame before "
        "incrementing.\nThis feature requires fast seek time on the disk drive used.\nMost of the new drives can "
        "handle such requirements.\nAll units sharing storage should be in Normal.");
    ui.textLabel3_2->setText(tr("Stop Mode"));
    fill(ui.item_1_4, {QT_TR_NOOP("Still Mode"), QT_TR_NOOP("EE Mode")});
    setTip(ui.textLabel3_2, ui.item_1_4,
        "When the Z4 receives a Stop command, it will either be in EE or showing a still from storage.");
    ui.textLabel4_2->setText(tr("Scrub Audio Channels"));
    fill(ui.item_1_5, {QT_TR_NOOP("Audio 1&2"), QT_TR_NOOP("Audio 3&4"), QT_TR_NOOP("Audio 5&6"),
                          QT_TR_NOOP("Audio 7&8")});
    setTip(ui.textLabel4_2, ui.item_1_5,
        "At slow speeds the Z4 can only Jog/Shuttle 2 audio tracks.\nThis setting will select which audio pair to "
        "use at slow speeds (<100%).");
    ui.textLabel4_2_3->setText(tr("Speed limit"));
    fill(ui.item_1_6, {QT_TR_NOOP("No limit"), QT_TR_NOOP("limit to 500"), QT_TR_NOOP("limit to 1000"),
                          QT_TR_NOOP("limit to 1500"), QT_TR_NOOP("limit to 2000")});
    ui.textLabel4_2_3_2->setText(tr("Play limit"));
    fill(ui.item_1_7, {QT_TR_NOOP("Whole duration"), QT_TR_NOOP("Play recording only")});

    ui.textLabel1_3_2->setText(tr("Edit In"));
    setTip(ui.textLabel1_3_2, ui.item_2_0,
        "Sets the time in fields between receiving the Edit IN command and the Edit  start.\nAcceptable values are "
        "between 4 and 10 fields.\nIt must be an even number.");
    ui.textLabel1_2_3_2->setText(tr("Edit Out"));
    setTip(ui.textLabel1_2_3_2, ui.item_2_1,
        "Sets the time in fields between receiving the Edit OFF command and the Edit end.\nAcceptable values are "
        "between 4 and 10 fields.\nIt must be an even number.");
    // The presets have a name but get no list here, in line with readPage2, which passes their
    // bytes 3 and 4 through.
    ui.textLabel1_2_2_2_2->setText(tr("Edit Preset 1"));
    ui.textLabel2_2_2->setText(tr("Edit Preset 2"));
    ui.textLabel3_2_2->setText(tr("Step Record"));
    // Same order as kStepRecord, where "Video Only" at position 2 is byte 3, not 2.
    fill(ui.item_2_4, {QT_TR_NOOP("Off"), QT_TR_NOOP("All"), QT_TR_NOOP("Video Only")});
    setTip(ui.textLabel3_2_2, ui.item_2_4,
        "Sets the recording mode of the Z4 when it receives a crash record command:\nOFF, Normal Recording "
        "mode\nAll, The Z4 will record a single frame and replaces the existing audio\nVideo Only,\nThe Z4 will "
        "record a single frame and keeps the previously recorded audio.\nIn step mode, the Z4 will replace the "
        "existing frame if it is cued at field 1 of the Frame.\nIt will replace the next frame if cued at field 2.");
    ui.textLabel4_2_2->setText(tr("Audio Input Source"));
    // Keep in step with the list of item_2_5_2 in buildPage0.
    fill(ui.item_2_5, {QT_TR_NOOP("Analog Audio"), QT_TR_NOOP("AES/EBU"), QT_TR_NOOP("SDI Audio")});
    setTip(ui.textLabel4_2_2, ui.item_2_5, kAudioSourceTip);
    ui.textLabel4_2_2_2->setText(tr("Disk Access"));
    fill(ui.item_2_6, {QT_TR_NOOP("Play & Record"), QT_TR_NOOP("Play Only")});
    setTip(ui.textLabel4_2_2_2, ui.item_2_6,
        "Writes a parameter on the disk that makes it a read only or allow read/write operations.\nThis parameter "
        "is only visible by the Z4.\nIf the disk is on a different device, it will allow read write operations.");
    ui.textLabel4_2_2_2_3->setText(tr("Record"));
    fill(ui.item_2_7, {QT_TR_NOOP("Current position"), QT_TR_NOOP("End of recording")});
}

void DlgZ4Settings::showPage1(const quint8 *r)
{
    selectIndex(ui.item_1_0, r[1] == 0x00 ? 0 : r[1] == 0xFF ? 1 : -1);
    // Above 100 the setting cannot be shown: greyed out, the byte stays.
    ui.item_1_1->setEnabled(r[2] <= 100);
    // The box keeps its old number when the byte is out of range. That number is not read back,
    // because readPage1 skips a disabled box.
    if (r[2] <= 100)
        ui.item_1_1->setValue(r[2]);
    selectIndex(ui.item_1_2, r[3] <= 2 ? r[3] : -1);
    selectIndex(ui.item_1_3, r[4] == 0x00 ? 0 : r[4] == 0xFF ? 1 : -1);
    selectIndex(ui.item_1_4, r[5] <= 1 ? r[5] : -1);
    selectIndex(ui.item_1_5, r[6] <= 3 ? r[6] : -1);
    selectIndex(ui.item_1_6, r[7] <= 4 ? r[7] : -1);
    selectIndex(ui.item_1_7, r[8] <= 1 ? r[8] : -1);
}

void DlgZ4Settings::readPage1(quint8 *r)
{
    if (const int i = ownIndex(ui.item_1_0, 2); i >= 0)
        r[1] = i == 0 ? 0x00 : 0xFF;
    // The enabled state doubles as the mark for a usable value: a byte of 150 disables the box in
    // showPage1, so 150 is still in the record after this.
    if (ui.item_1_1->isEnabled())
        r[2] = quint8(ui.item_1_1->value());
    if (const int i = ownIndex(ui.item_1_2, 3); i >= 0)
        r[3] = quint8(i);
    if (const int i = ownIndex(ui.item_1_3, 2); i >= 0)
        r[4] = i == 0 ? 0x00 : 0xFF;
    if (const int i = ownIndex(ui.item_1_4, 2); i >= 0)
        r[5] = quint8(i);
    if (const int i = ownIndex(ui.item_1_5, 4); i >= 0)
        r[6] = quint8(i);
    if (const int i = ownIndex(ui.item_1_6, 5); i >= 0)
        r[7] = quint8(i);
    if (const int i = ownIndex(ui.item_1_7, 2); i >= 0)
        r[8] = quint8(i);
}

void DlgZ4Settings::showPage2(const quint8 *r)
{
    // The spin boxes keep 4 to 10: a byte outside shows as the nearer bound.
    ui.item_2_0->setValue(r[1]);
    ui.item_2_1->setValue(r[2]);
    // Byte 3 stands at position 2, "Video Only"; byte 2 is not in the table and shows "Undefined".
    selectIndex(ui.item_2_4, indexIn(kStepRecord, r[5]));
    // Worked out once for both twins, so that the General tab and this page start on the same
    // item.
    const int source = r[6] <= 2 ? r[6] : -1;
    selectIndex(ui.item_2_5, source);
    selectIndex(ui.item_2_5_2, source);
    // Any byte other than 0 shows as "Play Only" and is read back as 1.
    ui.item_2_6->setCurrentIndex(r[7] == 0 ? 0 : 1);
    selectIndex(ui.item_2_7, r[8] <= 1 ? r[8] : -1);
}

void DlgZ4Settings::readPage2(quint8 *r)
{
    // The box holds 4 to 10, so what it stores is the shown number: a byte of 12 shows as 10 and
    // goes back as 10 while the box is enabled. The lists differ in this and keep a byte they do
    // not know.
    if (ui.item_2_0->isEnabled())
        r[1] = quint8(ui.item_2_0->value());
    if (ui.item_2_1->isEnabled())
        r[2] = quint8(ui.item_2_1->value());
    // Bytes 3 and 4 (the edit presets) are never interpreted.
    if (const int v = valueAt(kStepRecord, ownIndex(ui.item_2_4, 3)); v >= 0)
        r[5] = quint8(v);
    if (const int i = ownIndex(ui.item_2_5, 3); i >= 0)
        r[6] = quint8(i);
    if (const int i = ownIndex(ui.item_2_6, 2); i >= 0)
        r[7] = quint8(i);
    if (const int i = ownIndex(ui.item_2_7, 2); i >= 0)
        r[8] = quint8(i);
}

// ---------------------------------------------------------------- pages 3, 4

void DlgZ4Settings::buildPages34()
{
    ui.textLabel1_3_2_2->setText(tr("Input Source"));
    ui.textLabel1_2_3_2_2->setText(tr("Luma Bright"));
    ui.textLabel1_2_2_2_2_2->setText(tr("Luma Contrast"));
    ui.textLabel2_2_2_2->setText(tr("Chroma Sat."));
    ui.textLabel3_2_2_2->setText(tr("Chroma Hue"));
    ui.textLabel4_2_2_3->setText(tr("Component Bright"));
    ui.textLabel4_2_2_2_2->setText(tr("Component Contrast"));
    ui.textLabel4_2_2_2_2_2->setText(tr("Component Saturation"));
    ui.textLabel4_2_2_2_2_2_2->setText(tr("Segmented Frame In"));
    ui.textLabel4_2_2_2_2_2_2_2->setText(tr("Comb Filter"));
    fill(ui.item_3_0, {QT_TR_NOOP("Composite"), QT_TR_NOOP("YUV (YPbPr)"), QT_TR_NOOP("RGB"), QT_TR_NOOP("SVHS"),
                          QT_TR_NOOP("SDI (HD-SDI)")});
    fill(ui.item_3_8, {QT_TR_NOOP("Off"), QT_TR_NOOP("On")});
    fill(ui.item_3_9, {QT_TR_NOOP("Enable"), QT_TR_NOOP("Disable")});
    setTip(ui.textLabel4_2_2_2_2_2_2, ui.item_3_8,
        "This will affect the High Definition HD-SDI or YPbPr outputs.\nSets the segmented frame mode for the "
        "output to ON (SF) or OFF (Progressive).");

    ui.textLabel1_4->setText(tr("Output Mode"));
    ui.textLabel1_2_4->setText(tr("Color Bars"));
    ui.textLabel1_2_2_3->setText(tr("Black IRE Level"));
    ui.textLabel2_3->setText(tr("PAL Switch"));
    ui.textLabel3_3->setText(tr("Chroma Phase"));
    ui.textLabel4_3->setText(tr("HTRIG Mode"));
    ui.textLabel5_2->setText(tr("HTRIG Value"));
    ui.textLabel6_2->setText(tr("Screen Saver Delay"));
    ui.textLabel7_2->setText(tr("Segmented Frame Out"));
    ui.textLabel8_2->setText(tr("VTRIG Value"));
    fill(ui.item_4_0, {QT_TR_NOOP("YUV"), QT_TR_NOOP("RGB"), QT_TR_NOOP("S-VIDEO")});
    fill(ui.item_4_1, {QT_TR_NOOP("Off"), QT_TR_NOOP("On")});
    fill(ui.item_4_2, {QT_TR_NOOP("IRE0"), QT_TR_NOOP("IRE7.5")});
    fill(ui.item_4_3, {QT_TR_NOOP("Off"), QT_TR_NOOP("On")});
    // "On" comes first here, the reverse of "Color Bars" above. Position 0 is therefore the
    // nonzero byte, and showPage4 and readPage4 both turn it round.
    fill(ui.item_4_5, {QT_TR_NOOP("On"), QT_TR_NOOP("Off")});
    fill(ui.item_4_8, {QT_TR_NOOP("On"), QT_TR_NOOP("Off")});
    setTip(ui.textLabel1_2_4, ui.item_4_1, "When ON, the Z4 displays color bars on all its outputs.");
    setTip(ui.textLabel6_2, ui.item_4_7,
        "Delay before going in screen saver mode. From 0 to 3FFF in multiple of 20ms.\nA 0 value will disable the "
        "screen saver.");
}

void DlgZ4Settings::showPage3(const quint8 *r)
{
    // The input source and the seven levels are blanked and greyed, so the 0 they show says
    // nothing about the record.
    ui.item_3_0->setCurrentIndex(0);
    QSpinBox *const spins[] = {ui.item_3_1, ui.item_3_2, ui.item_3_3, ui.item_3_4, ui.item_3_5, ui.item_3_6,
        ui.item_3_7};
    for (QSpinBox *s : spins)
        s->setValue(0);
    ui.item_3_0->setEnabled(false);
    // Needed for more than looks: readPage3 skips disabled boxes, and that keeps the zeros set
    // above from overwriting bytes 2 to 8.
    for (QSpinBox *s : spins)
        s->setEnabled(false);
    for (QLabel *l : {ui.textLabel1_3_2_2, ui.textLabel1_2_3_2_2, ui.textLabel1_2_2_2_2_2, ui.textLabel2_2_2_2,
             ui.textLabel3_2_2_2, ui.textLabel4_2_2_3, ui.textLabel4_2_2_2_2, ui.textLabel4_2_2_2_2_2})
        l->setEnabled(false);
    // Byte 9 is the one setting of this page that is shown from the record and can be edited.
    selectIndex(ui.item_3_8, r[9] <= 1 ? r[9] : -1);
    ui.item_3_9->setEnabled(false);
    ui.textLabel4_2_2_2_2_2_2_2->setEnabled(false);
    ui.item_3_9->setCurrentIndex(0);
}

void DlgZ4Settings::readPage3(quint8 *r)
{
    // Bytes 1 (input source) and 10 (comb filter) are never shown and go
    // back as they came.
    QSpinBox *const spins[] = {ui.item_3_1, ui.item_3_2, ui.item_3_3, ui.item_3_4, ui.item_3_5, ui.item_3_6,
        ui.item_3_7};
    // The place in the array fixes the byte: item_3_1 at 0 goes to byte 2 and item_3_7 at 6 to
    // byte 8. Reordering the array would move values to other settings.
    for (int i = 0; i < 7; ++i) {
        if (spins[i]->isEnabled())
            r[2 + i] = quint8(spins[i]->value());
    }
    if (const int i = ownIndex(ui.item_3_8, 2); i >= 0)
        r[9] = quint8(i);
}

void DlgZ4Settings::showPage4(const quint8 *r)
{
    ui.item_4_0->setEnabled(false);
    ui.textLabel1_4->setEnabled(false);
    ui.item_4_0->setCurrentIndex(0);
    // Only 0 and 255 are known; another value shows "Undefined" and stays in the record.
    selectIndex(ui.item_4_1, r[2] == 0 ? 0 : r[2] == 255 ? 1 : -1);
    ui.item_4_2->setEnabled(false);
    ui.textLabel1_2_2_3->setEnabled(false);
    ui.item_4_2->setCurrentIndex(0);
    ui.item_4_3->setEnabled(false);
    ui.textLabel2_3->setEnabled(false);
    ui.item_4_3->setCurrentIndex(0);
    ui.item_4_4->setEnabled(false);
    ui.textLabel3_3->setEnabled(false);
    ui.item_4_4->setValue(0);
    // Any byte other than 0 is "On", which is at position 0, and it is read back as 1.
    ui.item_4_5->setCurrentIndex(r[6] != 0 ? 0 : 1);
    // Two bytes, high byte first, with a sign. The cast to 16 bits makes the top bit the sign:
    // 0xFF and 0xFE form 65534, which becomes -2. Without it the box would be given 65534.
    ui.item_4_6->setValue(qint16(quint16(r[7] << 8 | r[8])));
    // Also high byte first but without a sign: 0x3F and 0xFF give 16383, the 3FFF named in the
    // tip.
    ui.item_4_7->setValue(r[9] << 8 | r[10]);
    ui.item_4_8->setEnabled(false);
    ui.textLabel7_2->setEnabled(false);
    ui.item_4_8->setCurrentIndex(0);
    // One signed byte: 0xF6 is shown as -10, not 246.
    ui.item_4_9->setValue(qint8(r[12]));
}

void DlgZ4Settings::readPage4(quint8 *r)
{
    // Bytes 1, 3, 4 and 11 are never shown and go back as they came.
    if (const int i = ownIndex(ui.item_4_1, 2); i >= 0)
        r[2] = i == 0 ? 0 : 255;
    // showPage4 disables this box and sets it to 0, so byte 5 keeps the unit's value as long as
    // the box stays disabled.
    if (ui.item_4_4->isEnabled())
        r[5] = quint8(ui.item_4_4->value());
    if (const int i = ownIndex(ui.item_4_5, 2); i >= 0)
        r[6] = i == 0 ? 1 : 0;
    if (ui.item_4_6->isEnabled()) {
        // The reverse of showPage4: -2 becomes 0xFFFE, stored as 0xFF and then 0xFE.
        const quint16 v = quint16(qint16(ui.item_4_6->value()));
        r[7] = quint8(v >> 8);
        r[8] = quint8(v);
    }
    if (ui.item_4_7->isEnabled()) {
        const int v = ui.item_4_7->value();
        r[9] = quint8(v >> 8);
        r[10] = quint8(v);
    }
    // Going through qint8 keeps the low eight bits: -10 is stored as 0xF6.
    if (ui.item_4_9->isEnabled())
        r[12] = quint8(qint8(ui.item_4_9->value()));
}

// ---------------------------------------------------------------- pages 5, 6

void DlgZ4Settings::buildPages56()
{
    ui.textLabel1_5->setText(tr("Chase Mode"));
    // Same order as kChase, and the same items as item_5_0_2 below, its twin on the General tab.
    fill(ui.item_5_0, {QT_TR_NOOP("Chase Off"), QT_TR_NOOP("LTC"), QT_TR_NOOP("Serial TC"), QT_TR_NOOP("Biphase"),
                          QT_TR_NOOP("Playlock mode")});
    setTip(ui.textLabel1_5, ui.item_5_0, kChaseTip);
    ui.textLabel1_5_2->setText(tr("Chase Mode"));
    fill(ui.item_5_0_2, {QT_TR_NOOP("Chase Off"), QT_TR_NOOP("LTC"), QT_TR_NOOP("Serial TC"),
                            QT_TR_NOOP("Biphase"), QT_TR_NOOP("Playlock mode")});
    setTip(ui.textLabel1_5_2, ui.item_5_0_2, kChaseTip);
    ui.textLabel1_2_2_4->setText(tr("Biphase Ticks"));
    // The items are the numbers themselves but are still looked up in kBiphase: "10" is at
    // position 3 and stands for byte 10.
    fill(ui.item_5_2, {QT_TR_NOOP("1"), QT_TR_NOOP("2"), QT_TR_NOOP("4"), QT_TR_NOOP("10")});
    setTip(ui.textLabel1_2_2_4, ui.item_5_2,
        "Specifies how many clicks the Z4 should receive before it increments by 1 frame when chasing to Biphase.");
    ui.textLabel1_2_5->setText(tr("Stop Chase Period"));
    setTip(ui.textLabel1_2_5, ui.item_5_1,
        "This menu determines how many frames of no time code or repetitive time code The Z4 receives before it "
        "stops chasing.\nA value of 0 will cause the Z4 to never stop chasing.");

    ui.textLabel3_5->setText(tr("SCSI Termination"));
    fill(ui.item_6_4, {QT_TR_NOOP("On"), QT_TR_NOOP("Off")});
    ui.textLabel1_2_6->setText(tr("Bus Frequency"));
    fill(ui.item_6_1, {QT_TR_NOOP("10 Mhz"), QT_TR_NOOP("20 Mhz"), QT_TR_NOOP("40 Mhz")});
    ui.textLabel2_5->setText(tr("Z4 Type"));
    // "Recorder / Player" comes first but is byte 1, and "Player Only" is byte 0, so showPage6 and
    // readPage6 swap the two.
    fill(ui.item_6_3, {QT_TR_NOOP("Recorder / Player"), QT_TR_NOOP("Player Only")});
    ui.textLabel1_2_2_5->setText(tr("Bus Width"));
    fill(ui.item_6_2, {QT_TR_NOOP("8 bits"), QT_TR_NOOP("16 bits")});
    ui.textLabel1_6->setText(tr("SCSI ID"));
}

void DlgZ4Settings::showPage5(const quint8 *r)
{
    // The bytes skip 3: 4 is at position 3, "Biphase", and 5 at position 4, "Playlock mode". A
    // byte of 3 is not in kChase and puts both twins on "Undefined".
    const int chase = indexIn(kChase, r[1]);
    selectIndex(ui.item_5_0, chase);
    selectIndex(ui.item_5_0_2, chase);
    ui.item_5_1->setValue(r[2]);
    selectIndex(ui.item_5_2, indexIn(kBiphase, r[3]));
}

void DlgZ4Settings::readPage5(quint8 *r)
{
    // Reads this list alone; the handlers of the two chase lists keep its twin equal.
    if (const int v = valueAt(kChase, ownIndex(ui.item_5_0, 5)); v >= 0)
        r[1] = quint8(v);
    if (ui.item_5_1->isEnabled())
        r[2] = quint8(ui.item_5_1->value());
    if (const int v = valueAt(kBiphase, ownIndex(ui.item_5_2, 4)); v >= 0)
        r[3] = quint8(v);
}

void DlgZ4Settings::showPage6(const quint8 *r)
{
    // Everything on this page except the Z4 type is greyed and shows a fixed first value in place
    // of the unit's. readPage6 leaves those bytes alone: the SCSI ID because its box is disabled,
    // the others because they are not read at all.
    ui.textLabel1_6->setEnabled(false);
    ui.item_6_0->setEnabled(false);
    ui.item_6_0->setValue(0);
    ui.textLabel1_2_6->setEnabled(false);
    ui.item_6_1->setEnabled(false);
    ui.item_6_1->setCurrentIndex(0);
    ui.textLabel1_2_2_5->setEnabled(false);
    ui.item_6_2->setEnabled(false);
    ui.item_6_2->setCurrentIndex(0);
    selectIndex(ui.item_6_3, r[4] == 1 ? 0 : r[4] == 0 ? 1 : -1);
    ui.textLabel3_5->setEnabled(false);
    ui.item_6_4->setEnabled(false);
    ui.item_6_4->setCurrentIndex(0);
}

void DlgZ4Settings::readPage6(quint8 *r)
{
    // Bus frequency, width and termination (bytes 2, 3 and 5) and byte 6 are
    // never shown and go back as they came.
    if (ui.item_6_0->isEnabled())
        r[1] = quint8(ui.item_6_0->value());
    if (const int i = ownIndex(ui.item_6_3, 2); i >= 0)
        r[4] = i == 0 ? 1 : 0;
}

// ---------------------------------------------------------------- page 8

void DlgZ4Settings::buildPage8()
{
    ui.textLabel1_2_7->setText(tr("Video Standard"));
    // The positions are those of z4RecordStandardIndex and z4RecordStandardCode, and the number of
    // items must agree with kZ4RecordStandardCount, which bounds the position when the list is
    // read.
    fill(ui.item_8_1, {QT_TR_NOOP("PAL"), QT_TR_NOOP("NTSC"), QT_TR_NOOP("1080 59.94i"), QT_TR_NOOP("1080 60i"),
                          QT_TR_NOOP("1080 25p"), QT_TR_NOOP("1080 50i"), QT_TR_NOOP("1080 23.98p"),
                          QT_TR_NOOP("1080 24p"), QT_TR_NOOP("720 59.94p"), QT_TR_NOOP("720 60p"),
                          QT_TR_NOOP("1080 29.97p"), QT_TR_NOOP("1080 30p"), QT_TR_NOOP("1080 47.95i"),
                          QT_TR_NOOP("1080 48i"), QT_TR_NOOP("480 30p"), QT_TR_NOOP("480 29.97p"),
                          QT_TR_NOOP("576 25p"), QT_TR_NOOP("720 50p"), QT_TR_NOOP("2K 23.98p"), QT_TR_NOOP("2K 24p"),
                          QT_TR_NOOP("2K 47.95i"), QT_TR_NOOP("2K 48i")});
    ui.textLabel2_6->setText(tr("Color space"));
    fill(ui.item_8_3, {QT_TR_NOOP("422"), QT_TR_NOOP("411"), QT_TR_NOOP("400"), QT_TR_NOOP("444")});
    ui.textLabel1_7->setText(tr("Bit rate"));
    // Holds the three uncompressed rates only. A record with a higher rate byte, say 5, shows
    // "Undefined" and keeps its 5.
    fill(ui.item_8_0, {QT_TR_NOOP("Uncompressed 8 bits"), QT_TR_NOOP("Uncompressed 10 bits"),
                          QT_TR_NOOP("Uncompressed 12 bits")});
    ui.textLabel1_2_2_6->setText(tr("Number of lines"));
    fill(ui.item_8_2, {QT_TR_NOOP("Standard"), QT_TR_NOOP("Extended")});
    ui.textLabel4_6->setText(tr("Number Audio Track"));
    fill(ui.item_8_5, {QT_TR_NOOP("No Audio Track"), QT_TR_NOOP("2 Audio Tracks"), QT_TR_NOOP("4 Audio Tracks"),
                          QT_TR_NOOP("8 Audio Tracks")});
    ui.textLabel5_5_2_4->setText(tr("Audio samples"));
    fill(ui.item_8_10, {QT_TR_NOOP("16 bits"), QT_TR_NOOP("32 bits")});
    ui.textLabel5_5_2_5->setText(tr("Header size type"));
    fill(ui.item_8_11, {QT_TR_NOOP("Standard"), QT_TR_NOOP("Extended")});
    ui.textLabel3_6->setText(tr("Bit precision"));
    fill(ui.item_8_4, {QT_TR_NOOP("8 bits"), QT_TR_NOOP("10 bits")});
    ui.textLabel5_5->setText(tr("File System"));
    fill(ui.item_8_6, {QT_TR_NOOP("Multi File System")});
    ui.textLabel5_5_2_3->setText(tr("Encoding type"));
    fill(ui.item_8_9, {QT_TR_NOOP("PC"), QT_TR_NOOP("Z4")});
    ui.textLabel5_5_2_2->setText(tr("Inverse color transfer"));
    fill(ui.item_8_8, {QT_TR_NOOP("Off"), QT_TR_NOOP("On")});
    ui.textLabel5_5_2->setText(tr("Drop"));
    fill(ui.item_8_7, {QT_TR_NOOP("Non drop"), QT_TR_NOOP("Drop frame")});
}

// Adds "A-Time drop" to page 0's time mode list or takes it out, depending on the standard's rate.
// It can be called any number of times, because it looks at what the list holds before changing
// it. `code` is the byte of the record, not a list position.
void DlgZ4Settings::applyDropFrameRule(int code)
{
    const QString drop = QStringLiteral("A-Time drop");
    // Has to be settled first, because only a code that has a list position is used as an index
    // into videoStandards. A code without one leaves the drop mode on offer.
    bool allowed = z4RecordStandardIndex(code) < 0;
    if (!allowed) {
        const double rate = videoStandards[code].rate;
        // An exact comparison, which holds only for table entries written as these same decimals;
        // a rate computed as 30000/1001 would not be equal to 29.97.
        allowed = rate == 29.97 || rate == 59.94;
    }
    QComboBox *mode = ui.item_0_3;
    const bool offered = mode->count() > 1 && mode->itemText(1) == drop;
    if (allowed) {
        if (!offered) {
            const int current = mode->currentIndex();
            const QString text = mode->currentText();
            mode->insertItem(1, tr("A-Time drop"));
            // Selected again by text because the insertion shifts what follows: "LTC" moves from
            // position 1 to 2. A list with nothing selected is left that way.
            if (current >= 0)
                selectText(mode, text);
        }
        return;
    }
    // Moves the selection away before the entry goes, so that the result does not depend on which
    // item the combo box picks after a removal.
    if (mode->currentText() == drop)
        selectText(mode, QStringLiteral("A-Time"));
    if (offered)
        mode->removeItem(1);
}

void DlgZ4Settings::showPage8(const quint8 *r)
{
    selectIndex(ui.item_8_0, r[1] <= 2 ? r[1] : -1);
    selectIndex(ui.item_8_1, z4RecordStandardIndex(r[2]));
    // Uses the byte of the record rather than the list, which has no code to give when the
    // standard shows "Undefined".
    applyDropFrameRule(r[2]);
    selectIndex(ui.item_8_2, r[3] <= 1 ? r[3] : -1);
    selectIndex(ui.item_8_3, r[4] <= 3 ? r[4] : -1);
    selectIndex(ui.item_8_4, r[5] <= 1 ? r[5] : -1);
    // The byte is a count, not a position: 8 is the fourth entry of kAudioTracks and gives
    // position 3. 0 is answered ahead of the lookup because the table does not hold it.
    selectIndex(ui.item_8_5, r[6] == 0 ? 0 : r[6] == 1 ? -1 : indexIn(kAudioTracks, r[6]));
    ui.item_8_6->setCurrentIndex(0);
    QComboBox *const pairs[] = {ui.item_8_7, ui.item_8_8, ui.item_8_9, ui.item_8_10, ui.item_8_11};
    // The five two-item lists cover bytes 8 to 12 in array order: item_8_7 is byte 8 and item_8_11
    // is byte 12.
    for (int i = 0; i < 5; ++i)
        selectIndex(pairs[i], r[8 + i] <= 1 ? r[8 + i] : -1);
}

void DlgZ4Settings::readPage8(quint8 *r)
{
    if (const int i = ownIndex(ui.item_8_0, 3); i >= 0)
        r[1] = quint8(i);
    // A list on "Undefined" hands -1 to the lookup; byte 2 is written only for a code of 0 or
    // more.
    if (const int v = z4RecordStandardCode(ownIndex(ui.item_8_1, kZ4RecordStandardCount)); v >= 0)
        r[2] = quint8(v);
    if (const int i = ownIndex(ui.item_8_2, 2); i >= 0)
        r[3] = quint8(i);
    if (const int i = ownIndex(ui.item_8_3, 4); i >= 0)
        r[4] = quint8(i);
    if (const int i = ownIndex(ui.item_8_4, 2); i >= 0)
        r[5] = quint8(i);
    // "No Audio Track" is stored as 1.
    if (const int v = valueAt(kAudioTracks, ownIndex(ui.item_8_5, 4)); v >= 0)
        r[6] = quint8(v);
    // Byte 7 (file system) is never shown and goes back as it came.
    QComboBox *const pairs[] = {ui.item_8_7, ui.item_8_8, ui.item_8_9, ui.item_8_10, ui.item_8_11};
    for (int i = 0; i < 5; ++i) {
        if (const int p = ownIndex(pairs[i], 2); p >= 0)
            r[8 + i] = quint8(p);
    }
}

void DlgZ4Settings::on_item_8_1_activated(int)
{
    if (filling)
        return;
    const int code = z4RecordStandardCode(ownIndex(ui.item_8_1, kZ4RecordStandardCount));
    // With "Undefined" selected there is no code, so the rule goes by the standard in the stored
    // record, which is also the one readPage8 would keep.
    applyDropFrameRule(code >= 0 ? code : pageRecords[8][2]);
    modified[8] = true;
    updateTabs();
}

// ---------------------------------------------------------------- pages 9, 10

void DlgZ4Settings::buildPages910()
{
    ui.textLabel1_8->setText(tr("Audio Input 1"));
    ui.textLabel1_2_8->setText(tr("Audio Input 2"));
    ui.textLabel1_2_2_7->setText(tr("Audio Input 3"));
    ui.textLabel2_7->setText(tr("Audio Input 4"));
    // The numbers in the label names do not follow the inputs: textLabel6_6 is input 8 and
    // textLabel3_7 is input 5. Go by the text when changing one.
    ui.textLabel6_6->setText(tr("Audio Input 8"));
    ui.textLabel3_7->setText(tr("Audio Input 5"));
    ui.textLabel4_7->setText(tr("Audio Input 6"));
    ui.textLabel5_6->setText(tr("Audio Input 7"));

    const std::initializer_list<const char *> lines = {QT_TR_NOOP("Auto"), QT_TR_NOOP("7"), QT_TR_NOOP("8"),
        QT_TR_NOOP("9"), QT_TR_NOOP("10"), QT_TR_NOOP("11"), QT_TR_NOOP("12"), QT_TR_NOOP("13"), QT_TR_NOOP("14"),
        QT_TR_NOOP("15"), QT_TR_NOOP("16"), QT_TR_NOOP("17"), QT_TR_NOOP("18"), QT_TR_NOOP("19"), QT_TR_NOOP("20")};
    const std::initializer_list<const char *> onOff = {QT_TR_NOOP("On"), QT_TR_NOOP("Off")};
    // The same two words stand for opposite bytes. For "Close Caption" (byte 5, through onFirst)
    // "Enable" is 1; for "VANC user data OUT", "ATC out" and "Embedded LTC in" the position is the
    // byte, so "Enable" is 0.
    const std::initializer_list<const char *> enable = {QT_TR_NOOP("Enable"), QT_TR_NOOP("Disable")};
    ui.textLabel3_8_2_7_2->setText(tr("ANC reader line2 number"));
    fill(ui.item_10_12, lines);
    ui.textLabel3_8_2_2->setText(tr("Alternate BIW position"));
    fill(ui.item_10_6, onOff);
    ui.textLabel3_8_2_7->setText(tr("ANC reader line1 number"));
    fill(ui.item_10_11, lines);
    ui.textLabel3_8_2_3->setText(tr("VANC user data OUT"));
    fill(ui.item_10_7, enable);
    ui.textLabel3_8->setText(tr("Close Caption"));
    ui.item_10_4->clear();
    setTip(ui.textLabel3_8, ui.item_10_4,
        "NTSC only, the Z4 always decodes close caption and records the information to disk.\nWhen ON, close "
        "caption will be on the output signal.");
    fill(ui.item_10_4, enable);
    ui.textLabel3_8_2_5->setText(tr("ATC out"));
    fill(ui.item_10_9, enable);
    ui.textLabel3_8_2->setText(tr("Blank VBI lines"));
    fill(ui.item_10_5, {QT_TR_NOOP("All"), QT_TR_NOOP("None")});
    ui.textLabel2_8->setText(tr("VITC IN Line"));
    ui.textLabel1_9->setText(tr("VITC Out"));
    fill(ui.item_10_0, onOff);
    ui.textLabel1_2_2_8->setText(tr("VITC In"));
    fill(ui.item_10_2, onOff);
    ui.textLabel1_2_9->setText(tr("VITC Out Line"));
    ui.textLabel3_8_2_4->setText(tr("VANC user data IN"));
    fill(ui.item_10_8, enable);
    ui.textLabel3_8_2_6->setText(tr("Embedded LTC in"));
    fill(ui.item_10_10, enable);
}

void DlgZ4Settings::showPage9(const quint8 *r)
{
    QSpinBox *const levels[] = {ui.item_9_0, ui.item_9_1, ui.item_9_2, ui.item_9_3, ui.item_9_4, ui.item_9_5,
        ui.item_9_6, ui.item_9_7};
    // Box 0 takes byte 1 and box 7 takes byte 8; byte 0 is not part of the levels. readPage9
    // repeats the array and must keep its order.
    for (int i = 0; i < 8; ++i)
        levels[i]->setValue(r[1 + i]);
}

void DlgZ4Settings::readPage9(quint8 *r)
{
    QSpinBox *const levels[] = {ui.item_9_0, ui.item_9_1, ui.item_9_2, ui.item_9_3, ui.item_9_4, ui.item_9_5,
        ui.item_9_6, ui.item_9_7};
    for (int i = 0; i < 8; ++i) {
        if (levels[i]->isEnabled())
            r[1 + i] = quint8(levels[i]->value());
    }
}

namespace {

// 1 = first item ("On", "Enable"), 0 = second: the lists of bytes 1, 5, 7.
int onFirst(quint8 b)
{
    // The "first" item is at position 0, hence the swap: byte 1 gives 0 and byte 0 gives 1. Any
    // other byte gives -1 and shows "Undefined".
    return b == 1 ? 0 : b == 0 ? 1 : -1;
}

// ANC reader lines: "Auto" = 0, then lines 7 to 20.
int lineIndex(quint8 b)
{
    return b == 0 ? 0 : (b >= 7 && b <= 20) ? b - 6 : -1;
}

} // namespace

void DlgZ4Settings::showPage10(const quint8 *r)
{
    selectIndex(ui.item_10_0, onFirst(r[1]));
    // From here to byte 4 the widgets are greyed with a fixed value. For the two line numbers the
    // disabled state is what makes readPage10 skip bytes 2 and 4; the "VITC In" list is not read
    // at all.
    ui.textLabel1_2_9->setEnabled(false);
    ui.item_10_1->setEnabled(false);
    ui.item_10_1->setValue(0);
    ui.textLabel1_2_2_8->setEnabled(false);
    ui.item_10_2->setEnabled(false);
    ui.item_10_2->setCurrentIndex(0);
    ui.textLabel2_8->setEnabled(false);
    ui.item_10_3->setEnabled(false);
    ui.item_10_3->setValue(0);
    selectIndex(ui.item_10_4, onFirst(r[5]));
    ui.textLabel3_8_2->setEnabled(false);
    ui.item_10_5->setEnabled(false);
    ui.item_10_5->setCurrentIndex(0);
    selectIndex(ui.item_10_6, onFirst(r[7]));
    // Position and byte are the same for this list and for bytes 10 and 11, so onFirst would turn
    // their meaning round.
    selectIndex(ui.item_10_7, r[8] <= 1 ? r[8] : -1);
    ui.textLabel3_8_2_4->setEnabled(false);
    ui.item_10_8->setEnabled(false);
    ui.item_10_8->setCurrentIndex(0);
    selectIndex(ui.item_10_9, r[10] <= 1 ? r[10] : -1);
    selectIndex(ui.item_10_10, r[11] <= 1 ? r[11] : -1);
    selectIndex(ui.item_10_11, lineIndex(r[12]));
    selectIndex(ui.item_10_12, lineIndex(r[13]));
}

void DlgZ4Settings::readPage10(quint8 *r)
{
    // Bytes 3, 6 and 9 (VITC in, blanking, VANC in) are never shown and go
    // back as they came, as do the line numbers of bytes 2 and 4.
    if (const int i = ownIndex(ui.item_10_0, 2); i >= 0)
        r[1] = i == 0 ? 1 : 0;
    if (ui.item_10_1->isEnabled())
        r[2] = quint8(ui.item_10_1->value());
    if (ui.item_10_3->isEnabled())
        r[4] = quint8(ui.item_10_3->value());
    // The reverse of onFirst, as for bytes 1 and 7: position 0 is stored as 1.
    if (const int i = ownIndex(ui.item_10_4, 2); i >= 0)
        r[5] = i == 0 ? 1 : 0;
    if (const int i = ownIndex(ui.item_10_6, 2); i >= 0)
        r[7] = i == 0 ? 1 : 0;
    if (const int i = ownIndex(ui.item_10_7, 2); i >= 0)
        r[8] = quint8(i);
    if (const int i = ownIndex(ui.item_10_9, 2); i >= 0)
        r[10] = quint8(i);
    if (const int i = ownIndex(ui.item_10_10, 2); i >= 0)
        r[11] = quint8(i);
    if (const int i = ownIndex(ui.item_10_11, 15); i >= 0)
        r[12] = quint8(i == 0 ? 0 : i + 6);
    if (const int i = ownIndex(ui.item_10_12, 15); i >= 0)
        r[13] = quint8(i == 0 ? 0 : i + 6);
}
