/*
 * Edits the recording format and clip ID of a new Z4 file on a copy of page 8 held in
 * `pageRecord`. showPage turns the bytes into list selections and readPage turns the selections
 * back into bytes; in several lists the item position is the byte itself, so the order of the
 * items is part of the format. The video standard decides which bit rates are listed and is
 * therefore set before the rate. A byte without an item shows "Undefined", which readPage leaves
 * alone. The clip ID is filtered as it is typed and decides whether Apply is enabled.
 */
#include "dialogs/z4/dlgz4createfile.h"

#include "devices/devvalues.h"
#include "tasks/taskmanager.h"

#include <QEvent>
#include <QIcon>

#include <cstring>
#include <initializer_list>
#include <mutex>

namespace {

const QString kCreateUndefined = QStringLiteral("Undefined");

constexpr int kCreateTrackCounts[] = {1, 2, 4, 8};

// Characters a clip ID may not hold, in the order they are replaced.
constexpr char kRefused[] = {'*', '"', '$', '/', '\\', '#', '\'', '(', ')', '{', '[', '}', ']', ':', ';', ','};

bool isCreateUndefined(const QComboBox *c)
{
    return c->currentText() == kCreateUndefined;
}

void fillCreateCombo(QComboBox *c, std::initializer_list<const char *> items)
{
    c->clear();
    for (const char *item : items)
        c->addItem(DlgZ4CreateFile::tr(item));
}

// PAL and NTSC offer their own, shorter set of bit rates.
bool isStandardDefinition(const QComboBox *standard)
{
    return standard->currentIndex() == 0 || standard->currentIndex() == 1;
}

} // namespace

static void registerZ4Resources()
{
    // Stands outside the unnamed namespace because Q_INIT_RESOURCE cannot be used inside a
    // namespace.
    Q_INIT_RESOURCE(z4dialogs);
}

DlgZ4CreateFile::DlgZ4CreateFile(QWidget *parent)
    : QDialog(parent)
{
    // The button pictures are this library's resources.
    static std::once_flag once;
    // Comes before setupUi so that the pictures are registered by the time the form asks for them.
    std::call_once(once, registerZ4Resources);
    setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/images/Tavrel.png")));
    setWindowTitle(QStringLiteral("Z4 create file"));
    textLabel5_5_2_5_2->setVisible(false);
    teDuration->setVisible(false);
    buildLists();
    updateApplyButton();
}

DlgZ4CreateFile::~DlgZ4CreateFile() = default;

void DlgZ4CreateFile::buildLists()
{
    textLabel1_2_7->setText(tr("Video Standard"));
    // The order must match the positions that z4RecordStandardIndex returns and
    // z4RecordStandardCode takes. PAL and NTSC must also stay first, since isStandardDefinition
    // tests for positions 0 and 1.
    fillCreateCombo(item_8_1, {QT_TR_NOOP("PAL"), QT_TR_NOOP("NTSC"), QT_TR_NOOP("1080 59.94i"), QT_TR_NOOP("1080 60i"),
                       QT_TR_NOOP("1080 25p"), QT_TR_NOOP("1080 50i"), QT_TR_NOOP("1080 23.98p"), QT_TR_NOOP("1080 24p"),
                       QT_TR_NOOP("720 59.94p"), QT_TR_NOOP("720 60p"), QT_TR_NOOP("1080 29.97p"),
                       QT_TR_NOOP("1080 30p"), QT_TR_NOOP("1080 47.95i"), QT_TR_NOOP("1080 48i"),
                       QT_TR_NOOP("480 30p"), QT_TR_NOOP("480 29.97p"), QT_TR_NOOP("576 25p"), QT_TR_NOOP("720 50p"),
                       QT_TR_NOOP("2K 23.98p"), QT_TR_NOOP("2K 24p"), QT_TR_NOOP("2K 47.95i"), QT_TR_NOOP("2K 48i")});
    textLabel2_6->setText(tr("Color space"));
    fillCreateCombo(item_8_3, {QT_TR_NOOP("422"), QT_TR_NOOP("411"), QT_TR_NOOP("400"), QT_TR_NOOP("444")});
    textLabel1_7->setText(tr("Bit rate"));
    // Only a starting list: showPage fills it again for the standard found in the record.
    fillBitRates(false);
    textLabel1_2_2_6->setText(tr("Number of lines"));
    fillCreateCombo(item_8_2, {QT_TR_NOOP("Standard"), QT_TR_NOOP("Extended")});
    textLabel4_6->setText(tr("Number Audio Track"));
    fillCreateCombo(item_8_5, {QT_TR_NOOP("No Audio Track"), QT_TR_NOOP("2 Audio Tracks"), QT_TR_NOOP("4 Audio Tracks"),
                       QT_TR_NOOP("8 Audio Tracks")});
    textLabel5_5_2_4->setText(tr("Audio samples"));
    fillCreateCombo(item_8_10, {QT_TR_NOOP("16 bits"), QT_TR_NOOP("32 bits")});
    textLabel5_5_2_5->setText(tr("Header size type"));
    fillCreateCombo(item_8_11, {QT_TR_NOOP("Standard"), QT_TR_NOOP("Extended")});
}

// Adds the entry at the end unless it is already there, so repeated calls leave one. It stays in
// the list until the list is filled again.
void DlgZ4CreateFile::selectUndefined(QComboBox *combo)
{
    const int last = combo->count() - 1;
    if (last < 0 || combo->itemText(last) != kCreateUndefined)
        combo->addItem(kCreateUndefined);
    combo->setCurrentIndex(combo->count() - 1);
}

void DlgZ4CreateFile::select(QComboBox *combo, int index)
{
    if (index >= 0)
        combo->setCurrentIndex(index);
    else
        selectUndefined(combo);
}

void DlgZ4CreateFile::showPage()
{
    const quint8 *r = pageRecord;
    select(item_8_1, z4RecordStandardIndex(r[2]));
    // Setting the index from code does not emit activated, so the slot is called by hand to list
    // the rates of this standard.
    on_item_8_1_activated(item_8_1->currentIndex());
    // The count is that of the list just refilled: 9 rates for PAL and NTSC, 13 otherwise. A byte
    // of 10 is therefore "Undefined" under PAL but "JPEG 2000 50 MBits/s" under 1080 25p.
    select(item_8_0, r[1] < item_8_0->count() ? r[1] : -1);
    select(item_8_2, r[3] <= 1 ? r[3] : -1);
    select(item_8_3, r[4] <= 3 ? r[4] : -1);
    select(item_8_5, r[6] == 0 ? 0 : r[6] == 2 ? 1 : r[6] == 4 ? 2 : r[6] == 8 ? 3 : -1);
    select(item_8_10, r[11] <= 1 ? r[11] : -1);
    select(item_8_11, r[12] <= 1 ? r[12] : -1);
}

void DlgZ4CreateFile::readPage()
{
    quint8 *r = pageRecord;
    // Both tests are needed: with nothing selected the text is empty, not "Undefined", and
    // position -1 would be stored as 255.
    if (!isCreateUndefined(item_8_0) && item_8_0->currentIndex() >= 0)
        r[1] = quint8(item_8_0->currentIndex());
    if (const int code = z4RecordStandardCode(item_8_1->currentIndex()); !isCreateUndefined(item_8_1) && code >= 0)
        r[2] = quint8(code);
    if (!isCreateUndefined(item_8_2) && item_8_2->currentIndex() >= 0)
        r[3] = quint8(item_8_2->currentIndex());
    if (!isCreateUndefined(item_8_3) && item_8_3->currentIndex() >= 0)
        r[4] = quint8(item_8_3->currentIndex());
    // "No Audio Track" is stored as 1.
    if (!isCreateUndefined(item_8_5) && item_8_5->currentIndex() >= 0 && item_8_5->currentIndex() < 4)
        r[6] = quint8(kCreateTrackCounts[item_8_5->currentIndex()]);
    if (!isCreateUndefined(item_8_10) && item_8_10->currentIndex() >= 0)
        r[11] = quint8(item_8_10->currentIndex());
    if (!isCreateUndefined(item_8_11) && item_8_11->currentIndex() >= 0)
        r[12] = quint8(item_8_11->currentIndex());
}

void DlgZ4CreateFile::updateApplyButton()
{
    pbApply->setEnabled(!leOID->text().isEmpty());
}

void DlgZ4CreateFile::changeEvent(QEvent *e)
{
    QDialog::changeEvent(e);
    if (e->type() != QEvent::LanguageChange)
        return;
    // The form's lists do not match the bytes: the dialog's own lists are
    // built again and show what the widgets held, the clip ID stays.
    quint8 saved[sizeof pageRecord];
    std::memcpy(saved, pageRecord, sizeof saved);
    readPage();
    const QString id = leOID->text();
    const int cursor = leOID->cursorPosition();
    retranslateUi(this);
    setWindowTitle(QStringLiteral("Z4 create file"));
    buildLists();
    showPage();
    // readPage used `pageRecord` only to carry the selections over the rebuild; the caller's bytes
    // go back unchanged.
    std::memcpy(pageRecord, saved, sizeof saved);
    leOID->setText(id);
    leOID->setCursorPosition(cursor);
    updateApplyButton();
}

void DlgZ4CreateFile::on_leOID_textChanged(const QString &)
{
    // The setText below emits textChanged again; the flag ends that inner call at once.
    if (m_filtering)
        return;
    m_filtering = true;
    const QString typed = leOID->text();
    QString text = removeAccents(typed);
    int cursor = -1;
    for (char refused : kRefused) {
        const int at = text.indexOf(QLatin1Char(refused));
        if (at >= 0) {
            text.replace(QLatin1Char(refused), u'_');
            // Puts the cursor behind the replaced character: "a/b" has the slash at 1, becomes
            // "a_b" and gets cursor position 2.
            cursor = at + 1;
        }
    }
    // Only printable ASCII reaches the unit.
    int first = -1;
    for (int i = 0; i < text.size(); ++i) {
        // Works on UTF-16 units, so a character that takes two of them becomes two underscores.
        if (text[i].unicode() < 0x20 || text[i].unicode() > 0x7E) {
            if (first < 0)
                first = i;
            text[i] = u'_';
        }
    }
    if (first >= 0)
        cursor = first + 1;
    if (text != typed) {
        leOID->setText(text);
        if (cursor >= 0)
            leOID->setCursorPosition(cursor);
    }
    m_filtering = false;
    updateApplyButton();
}

void DlgZ4CreateFile::on_teDuration_timeChanged(const QTime &) {}

void DlgZ4CreateFile::fillBitRates(bool standardDefinition)
{
    // The position is the byte that readPage stores, so new rates belong at the end. Byte 3 is 15
    // MBits/s for PAL and NTSC but 100 MBits/s for the others.
    fillCreateCombo(item_8_0, {QT_TR_NOOP("Uncompressed 8 bits"), QT_TR_NOOP("Uncompressed 10 bits"),
                       QT_TR_NOOP("Uncompressed 12 bits")});
    if (standardDefinition) {
        for (const char *rate : {QT_TR_NOOP("JPEG 2000 15 MBits/s"), QT_TR_NOOP("JPEG 2000 30 MBits/s"),
                 QT_TR_NOOP("JPEG 2000 50 MBits/s"), QT_TR_NOOP("JPEG 2000 100 MBits/s"),
                 QT_TR_NOOP("JPEG 2000 10 MBits/s"), QT_TR_NOOP("JPEG 2000 60 MBits/s")})
            item_8_0->addItem(tr(rate));
    } else {
        for (const char *rate : {QT_TR_NOOP("JPEG 2000 100 MBits/s"), QT_TR_NOOP("JPEG 2000 160 MBits/s"),
                 QT_TR_NOOP("JPEG 2000 220 MBits/s"), QT_TR_NOOP("JPEG 2000 300 MBits/s"),
                 QT_TR_NOOP("JPEG 2000 250 MBits/s"), QT_TR_NOOP("JPEG 2000 125 MBits/s"),
                 QT_TR_NOOP("JPEG 2000 40 MBits/s"), QT_TR_NOOP("JPEG 2000 50 MBits/s"),
                 QT_TR_NOOP("JPEG 2000 60 MBits/s"), QT_TR_NOOP("JPEG 2000 75 MBits/s")})
            item_8_0->addItem(tr(rate));
    }
    // Each refill ends on the first rate, so the record's own rate has to be selected afterwards.
    item_8_0->setCurrentIndex(0);
}

// Any choice of a standard, even the one shown, starts the rate over.
void DlgZ4CreateFile::on_item_8_1_activated(int)
{
    fillBitRates(isStandardDefinition(item_8_1));
}

void DlgZ4CreateFile::on_item_8_11_activated(int) {}
void DlgZ4CreateFile::on_item_8_10_activated(int) {}
void DlgZ4CreateFile::on_item_8_5_activated(int) {}
void DlgZ4CreateFile::on_item_8_2_activated(int) {}

// PAL and NTSC cannot record 12 bits uncompressed.
void DlgZ4CreateFile::on_item_8_0_activated(int)
{
    // Runs on a user's choice; a record that already holds 2 is shown as it is.
    if (isStandardDefinition(item_8_1) && item_8_0->currentIndex() == 2)
        item_8_0->setCurrentIndex(1);
}

void DlgZ4CreateFile::on_item_8_3_activated(int) {}

void DlgZ4CreateFile::on_pbCancel_clicked()
{
    reject();
}

void DlgZ4CreateFile::on_pbApply_clicked()
{
    accept();
}
