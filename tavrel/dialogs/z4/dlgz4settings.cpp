// The frame of the Z4 settings dialog: tabs and modes, modified flags and
// Commit buttons, the exchanges with the unit and the settings file. The
// contents of the pages are in dlgz4pages.cpp.

#include "dialogs/z4/dlgz4settings.h"

#include "devices/devcommands.h"
#include "devices/device.h"
#include "gui/prompts.h"
#include "settings/fileops.h"
#include "shell/dialoghost.h"

#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QIcon>
#include <QLayout>
#include <QStyle>
#include <QTabBar>
#include <QSaveFile>
#include <QSpinBox>

#include <cstring>

namespace {

const QString kTitle = QStringLiteral("Z4-UHD Device settings - %1");
const QString kFilter = QStringLiteral("Device Description File (*.xml)");

// Page number of a page widget from its object name ("item_3_8" is page 3).
int pageOfWidget(const QObject *w)
{
    // An object whose name does not start with "item_" gets -1, which changeEvent uses to skip
    // combo boxes that belong to no page.
    const QString name = w->objectName();
    if (!name.startsWith(QLatin1String("item_")))
        return -1;
    bool ok = false;
    // Section 1 is the text between the first and second underscore, so a longer name works too:
    // "item_5_0_2" gives 5. Text that is not a number leaves ok false and ends in -1.
    const int page = name.section(u'_', 1, 1).toInt(&ok);
    return ok ? page : -1;
}

void showError(const QString &text)
{
    gui::critical(nullptr, QStringLiteral("Tavrel"), text);
}

} // namespace

DlgZ4Settings::DlgZ4Settings(DialogHost *host, QWidget *parent)
    : QDialog(parent)
    , pageRecords(z4::blankRecords())
    , m_host(host)
{
    ui.setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/images/Tavrel.png")));
    ui.tabWidget2->setCurrentIndex(0);
    setWindowTitle(kTitle.arg(QStringLiteral("Untitled")));
    // The tabs are recorded while the form still has all of them. updateTabs removes and adds tabs
    // from this list, so it has to be filled before the first call.
    tabCount = ui.tabWidget2->count();
    for (int i = 0; i < tabCount && i < 10; ++i) {
        tabs[i].widget = ui.tabWidget2->widget(i);
        tabs[i].text = ui.tabWidget2->tabText(i);
    }
    // Wide enough for the whole tab bar of expert mode, so that no tab hides
    // behind the scroll buttons at the default size.
    const QMargins margins = layout() ? layout()->contentsMargins() : QMargins();
    const int frame = 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, ui.tabWidget2);
    // Tab bar, layout margins, both frame edges and 8 pixels to spare: a 600 pixel bar with
    // margins of 9 and a frame width of 2 needs 600 + 18 + 4 + 8 = 630. This has to be measured
    // before updateTabs can take tabs away, and it only widens the dialog.
    const int needed = ui.tabWidget2->tabBar()->sizeHint().width() + margins.left() + margins.right() + frame + 8;
    if (needed > width())
        resize(needed, height());
    for (QWidget *gb : {ui.gb0, ui.gb8, ui.gb10, ui.gb3, ui.gb4})
        gb->setVisible(false);
    // getPageFromDevice checks replies against these sizes and sendPage takes its byte count from
    // them, so they are set before any exchange.
    for (int p = 0; p < z4::kPageCount; ++p)
        pageSizes[p] = z4::pageSize(p);
    buildPages();
    updateTabs();
}

DlgZ4Settings::~DlgZ4Settings() = default;

// QDialog sends both Escape and the window's close button here. Hiding without calling the base
// class sets no result and emits no rejected signal, and the edits in the widgets stay for the
// next time the dialog is shown.
void DlgZ4Settings::reject()
{
    hide();
}

void DlgZ4Settings::changeEvent(QEvent *e)
{
    QDialog::changeEvent(e);
    if (e->type() != QEvent::LanguageChange)
        return;
    // The form's texts come back with the form's own lists, whose positions
    // do not match the bytes: the pages' lists are built again and every
    // page shown before is shown again from what its widgets held.
    const QString title = windowTitle();
    // The widgets are read into a copy, because pageRecords must not take on edits just because
    // the language changed.
    z4::PageRecords scratch = pageRecords;
    QList<QPair<QComboBox *, int>> positions;
    for (int p = 0; p < z4::kPageCount; ++p) {
        if (shown[p])
            readPage(p, scratch[p].data());
    }
    // A page that was never shown has no widget values worth reading into a record, so for its
    // combo boxes only the chosen position is carried over the rebuild.
    for (QComboBox *c : findChildren<QComboBox *>()) {
        const int page = pageOfWidget(c);
        if (page >= 0 && page < z4::kPageCount && !shown[page])
            positions.append({c, c->currentIndex()});
    }
    // Rebuilding the lists is not an edit. The flags are put back afterwards, and while filling is
    // set, itemChanged and updateTabs return at once.
    bool flags[z4::kPageCount];
    std::memcpy(flags, modified, sizeof flags);
    const bool wasFilling = filling;
    filling = true;
    ui.retranslateUi(this);
    for (int i = 0; i < tabCount && i < 10; ++i) {
        // A tab taken out by updateTabs is not in the tab widget, so indexOf gives -1 and its text
        // waits in tabs[i] until the tab is added again.
        const int at = ui.tabWidget2->indexOf(tabs[i].widget);
        if (at >= 0)
            ui.tabWidget2->setTabText(at, tabs[i].text);
    }
    buildPages();
    for (int p = 0; p < z4::kPageCount; ++p) {
        if (shown[p])
            showPage(p, scratch[p].data());
    }
    for (const auto &[combo, index] : positions) {
        // The rebuilt list may be shorter than the form's own, and -1 means nothing was selected;
        // in both cases the combo box keeps what buildPages gave it.
        if (index >= 0 && index < combo->count())
            combo->setCurrentIndex(index);
    }
    // This has to come before updateTabs, which does nothing while filling is set. The old value
    // is restored rather than false, in case the event arrived during a fill.
    filling = wasFilling;
    std::memcpy(modified, flags, sizeof flags);
    setWindowTitle(title);
    updateTabs();
}

// Selects the entry for a value the list does not offer, adding it at the end only if it is not
// there yet. A list of 3 gets it at index 3, and a second call finds it there instead of adding
// another. With an empty list, last is -1 and the entry becomes index 0.
void DlgZ4Settings::selectUndefined(QComboBox *combo)
{
    const int last = combo->count() - 1;
    if (last >= 0 && combo->itemText(last) == kZ4UndefinedItem) {
        combo->setCurrentIndex(last);
        return;
    }
    combo->addItem(kZ4UndefinedItem);
    combo->setCurrentIndex(combo->count() - 1);
}

// Fills the widgets of one page from its record r. Page 7 has no case, so it returns before shown
// is set, and changeEvent never tries to read or show it.
void DlgZ4Settings::showPage(int page, const quint8 *r)
{
    switch (page) {
    case 0: showPage0(r); break;
    case 1: showPage1(r); break;
    case 2: showPage2(r); break;
    case 3: showPage3(r); break;
    case 4: showPage4(r); break;
    case 5: showPage5(r); break;
    case 6: showPage6(r); break;
    case 8: showPage8(r); break;
    case 9: showPage9(r); break;
    case 10: showPage10(r); break;
    default: return;
    }
    shown[page] = true;
}

// The reverse of showPage: the widgets' values go into the record r. A number without a case
// leaves r untouched.
void DlgZ4Settings::readPage(int page, quint8 *r)
{
    switch (page) {
    case 0: readPage0(r); break;
    case 1: readPage1(r); break;
    case 2: readPage2(r); break;
    case 3: readPage3(r); break;
    case 4: readPage4(r); break;
    case 5: readPage5(r); break;
    case 6: readPage6(r); break;
    case 8: readPage8(r); break;
    case 9: readPage9(r); break;
    case 10: readPage10(r); break;
    default: break;
    }
}

// Runs once from the constructor and again after each retranslateUi, which puts the form's own
// list texts back.
void DlgZ4Settings::buildPages()
{
    buildPage0();
    buildPages12();
    buildPages34();
    buildPages56();
    buildPage8();
    buildPages910();
}

void DlgZ4Settings::showAllPages()
{
    for (int p = 0; p < z4::kPageCount; ++p) {
        if (!z4::isSettingsPage(p))
            continue;
        // Cleared before the page is filled, not after: when the caller has not set filling, as in
        // loadFile, a spin box that changes during showPage can set the flag again.
        modified[p] = false;
        showPage(p, pageRecords[p].data());
    }
}

// Overwrites every settings page's record with what the widgets hold. Callers check
// requireAllKnown first, so that widgets never filled from real data do not end up in the records.
void DlgZ4Settings::readAllPages()
{
    for (int p = 0; p < z4::kPageCount; ++p) {
        if (z4::isSettingsPage(p))
            readPage(p, pageRecords[p].data());
    }
}

void DlgZ4Settings::updateTabs()
{
    // Callers that set filling must clear it before they call this, or tabs and buttons stay as
    // they were.
    if (filling)
        return;
    // These are visible only outside expert mode, when just the first tab is left. They include
    // items of pages 2 and 5, which is why the first Commit and Refresh buttons then handle pages
    // 0, 2 and 5 together.
    QWidget *const twins[] = {ui.textLabel4_2_2_4_2, ui.item_2_5_2, ui.textLabel1_5_2, ui.item_5_0_2};
    QWidget *const expertOnly[] = {ui.textLabel4, ui.item_0_5, ui.textLabel5, ui.item_0_6, ui.textLabel6,
        ui.item_0_7, ui.textLabel8, ui.item_0_9, ui.textLabel9, ui.item_0_10, ui.textLabel10, ui.item_0_11,
        ui.textLabel4_5, ui.item_0_13, ui.textLabel4_4, ui.item_0_12};
    for (QWidget *w : twins)
        w->setVisible(!expert);
    for (QWidget *w : expertOnly)
        w->setVisible(expert);
    if (expert) {
        // The count is also the index of the next missing tab. Coming from one tab, it adds
        // tabs[1], then tabs[2] and so on, which restores the original order.
        while (ui.tabWidget2->count() < tabCount) {
            const Tab &t = tabs[ui.tabWidget2->count()];
            ui.tabWidget2->addTab(t.widget, t.text);
        }
    } else if (ui.tabWidget2->count() > 1) {
        for (int i = 1; i < tabCount; ++i) {
            // Positions shift with each removal, so every tab is looked up by its widget.
            // removeTab does not delete the page widget, so its values survive and it can be added
            // again.
            const int at = ui.tabWidget2->indexOf(tabs[i].widget);
            if (at >= 0)
                ui.tabWidget2->removeTab(at);
        }
    }
    // Indexed by page number; page 7 has no button, so its place holds a null pointer to keep the
    // later ones aligned.
    QPushButton *const commits[z4::kPageCount] = {ui.pbCommit0, ui.pbCommit1, ui.pbCommit2, ui.pbCommit3,
        ui.pbCommit4, ui.pbCommit5, ui.pbCommit6, nullptr, ui.pbCommit8, ui.pbCommit9, ui.pbCommit10};
    for (int p = 0; p < z4::kPageCount; ++p) {
        if (commits[p])
            commits[p]->setEnabled(modified[p]);
    }
}

// ---------------------------------------------------------------- the unit

DeviceLink *DlgZ4Settings::connectedLink() const
{
    // Only a current device whose state is 1 counts as connected. Null means there is nothing to
    // talk to, and callers then return without a message.
    CDevice *device = m_host ? m_host->hostCurrentDevice() : nullptr;
    if (!device || device->state != 1)
        return nullptr;
    return device->link;
}

bool DlgZ4Settings::getPageFromDevice(int page, quint8 *record)
{
    quint8 buffer[kReplySize] = {};
    DeviceLink *link = connectedLink();
    if (!link || !z4::isSettingsPage(page))
        return false;
    const qint16 code = devctl_z4_read_settings_page(link, quint8(page), buffer);
    // The reply must be the page asked for, with its whole record: anything
    // else leaves the record as it was.
    const int size = pageSizes[page];
    // The low half of the first byte is the length and the high half must be 7. For a page 3
    // record of 9 bytes, 0x79 passes: 0x79 >> 4 is 7 and 0x79 & 0x0F is 9. Then 0xC0 and the page
    // number 3 must follow.
    const int count = buffer[0] & 0x0F;
    if (code != DEVCTL_OK || (buffer[0] >> 4) != 7 || buffer[1] != 0xC0 || count < size || buffer[2] != page) {
        // Errors are collected, not shown here, so that a run over many pages ends in a single box
        // from reportErrors.
        m_errors << tr("Error: cannot read settings page %1 from the unit").arg(page);
        return false;
    }
    // The copy starts at the page number, so byte 0 of a record is its page and the settings
    // follow from byte 1.
    std::memcpy(record, buffer + 2, size_t(size));
    known[page] = true;
    return true;
}

void DlgZ4Settings::getAllPagesFromDevice()
{
    // A page that fails keeps its old record and does not stop the others from being read.
    for (int p = 0; p < z4::kPageCount; ++p) {
        if (z4::isSettingsPage(p))
            getPageFromDevice(p, pageRecords[p].data());
    }
}

bool DlgZ4Settings::sendPage(DeviceLink *link, int page)
{
    const int size = pageSizes[page];
    // The page number goes as its own argument, so byte 0 of the record is skipped: a record of 9
    // bytes sends 8, starting at index 1.
    qint16 code = devctl_z4_write_settings_page(link, quint8(page), pageRecords[page].data() + 1, size - 1);
    if (code != DEVCTL_OK || devctl_reply_is_nak(link)) {
        m_errors << tr("Error: cannot write settings page %1 to the unit").arg(page);
        return false;
    }
    // Writing and applying are separate commands; a page is applied only after the unit accepted
    // the write.
    code = devctl_z4_apply_page(link, quint8(page));
    if (code != DEVCTL_OK || devctl_reply_is_nak(link)) {
        m_errors << tr("Error: the unit did not apply settings page %1").arg(page);
        return false;
    }
    return true;
}

void DlgZ4Settings::commitPage(int page)
{
    DeviceLink *link = connectedLink();
    if (!link || !z4::isSettingsPage(page))
        return;
    // The edits have to reach the record first, since sendPage sends from the record and not from
    // the widgets.
    readPage(page, pageRecords[page].data());
    // A page the unit did not take stays modified, so it can be sent again.
    if (sendPage(link, page))
        modified[page] = false;
    updateTabs();
}

void DlgZ4Settings::commitAllPages()
{
    // Sends the records as they stand, so callers run readAllPages beforehand. A page that fails
    // adds its error and the loop goes on.
    DeviceLink *link = connectedLink();
    if (!link)
        return;
    for (int p = 0; p < z4::kPageCount; ++p) {
        if (z4::isSettingsPage(p))
            sendPage(link, p);
    }
}

void DlgZ4Settings::refreshPage(int page)
{
    DeviceLink *link = connectedLink();
    if (!link || !z4::isSettingsPage(page))
        return;
    devctl_z4_refresh_settings(link);
    // If the read fails, the record is unchanged and the page is shown from the values it held
    // before.
    getPageFromDevice(page, pageRecords[page].data());
    // Without this flag, each spin box that changes would mark the page as modified through its
    // valueChanged slot.
    filling = true;
    showPage(page, pageRecords[page].data());
    filling = false;
    modified[page] = false;
    updateTabs();
}

void DlgZ4Settings::loadFromDevice()
{
    DeviceLink *link = connectedLink();
    if (!link)
        return;
    // One refresh request serves the whole read; refreshPage sends one for each page instead.
    devctl_z4_refresh_settings(link);
    getAllPagesFromDevice();
    filling = true;
    showAllPages();
    filling = false;
    updateTabs();
    reportErrors();
}

// Keeps blank records from being sent or saved. If pages 0, 2 and 5 are asked for and only 0 is
// known, one message names "2, 5" and the result is false.
bool DlgZ4Settings::requireKnown(std::initializer_list<int> pages)
{
    QStringList missing;
    for (int p : pages) {
        if (!known[p])
            missing << QString::number(p);
    }
    if (missing.isEmpty())
        return true;
    showError(missing.size() == 1
            ? tr("Error: settings page %1 was not read from the unit or loaded from a file yet").arg(missing[0])
            : tr("Error: settings pages %1 were not read from the unit or loaded from a file yet")
                  .arg(missing.join(QStringLiteral(", "))));
    return false;
}

bool DlgZ4Settings::requireAllKnown()
{
    return requireKnown({0, 1, 2, 3, 4, 5, 6, 8, 9, 10});
}

void DlgZ4Settings::reportErrors()
{
    if (m_errors.isEmpty())
        return;
    const QString text = m_errors.join(u'\n');
    // Emptied before the box opens, so nothing that runs while it is open can report the same
    // errors again.
    m_errors.clear();
    showError(text);
}

void DlgZ4Settings::commitPages(std::initializer_list<int> pages)
{
    // All pages of the group must be known before the first one is sent, so a missing page stops
    // the whole group and not just its own part.
    if (!connectedLink() || !requireKnown(pages))
        return;
    for (int p : pages)
        commitPage(p);
    reportErrors();
}

void DlgZ4Settings::refreshPages(std::initializer_list<int> pages)
{
    for (int p : pages)
        refreshPage(p);
    reportErrors();
}

// ---------------------------------------------------------------- buttons

void DlgZ4Settings::on_pbCommit0_clicked()
{
    if (expert)
        commitPages({0});
    else
        commitPages({0, 2, 5});
}

void DlgZ4Settings::on_pbCommit1_clicked() { commitPages({1}); }
void DlgZ4Settings::on_pbCommit2_clicked() { commitPages({2}); }
void DlgZ4Settings::on_pbCommit3_clicked() { commitPages({3}); }
void DlgZ4Settings::on_pbCommit4_clicked() { commitPages({4}); }
void DlgZ4Settings::on_pbCommit5_clicked() { commitPages({5}); }
void DlgZ4Settings::on_pbCommit6_clicked() { commitPages({6}); }
void DlgZ4Settings::on_pbCommit8_clicked() { commitPages({8}); }
void DlgZ4Settings::on_pbCommit9_clicked() { commitPages({9}); }
void DlgZ4Settings::on_pbCommit10_clicked() { commitPages({10}); }

void DlgZ4Settings::on_pbRefresh0_clicked()
{
    if (expert)
        refreshPages({0});
    else
        refreshPages({0, 2, 5});
}

void DlgZ4Settings::on_pbRefresh1_clicked() { refreshPages({1}); }
void DlgZ4Settings::on_pbRefresh2_clicked() { refreshPages({2}); }
void DlgZ4Settings::on_pbRefresh3_clicked() { refreshPages({3}); }
void DlgZ4Settings::on_pbRefresh4_clicked() { refreshPages({4}); }
void DlgZ4Settings::on_pbRefresh5_clicked() { refreshPages({5}); }
void DlgZ4Settings::on_pbRefresh6_clicked() { refreshPages({6}); }
void DlgZ4Settings::on_pbRefresh8_clicked() { refreshPages({8}); }
void DlgZ4Settings::on_pbRefresh9_clicked() { refreshPages({9}); }
void DlgZ4Settings::on_pbRefresh10_clicked() { refreshPages({10}); }

void DlgZ4Settings::on_pbRefreshAll_clicked()
{
    refreshPages({0, 1, 2, 3, 4, 5, 6, 8, 9, 10});
}

void DlgZ4Settings::on_pb_ExportToDevice_2_clicked()
{
    // Has to come before readAllPages, which would otherwise fill the records of unknown pages
    // from widgets that show no real settings.
    if (!requireAllKnown())
        return;
    readAllPages();
    commitAllPages();
    reportErrors();
}

void DlgZ4Settings::on_pbSaveDefaults_clicked()
{
    DeviceLink *link = connectedLink();
    if (!link || !requireAllKnown())
        return;
    readAllPages();
    commitAllPages();
    // Pages the unit did not take are not stored as its defaults.
    if (m_errors.isEmpty()) {
        const qint16 code = devctl_z4_save_default_settings(link);
        if (code != DEVCTL_OK || devctl_reply_is_nak(link))
            m_errors << tr("Error: the unit did not store the settings as its defaults");
    }
    reportErrors();
}

void DlgZ4Settings::on_pbDiscard_clicked()
{
    DeviceLink *link = connectedLink();
    if (!link)
        return;
    const qint16 code = devctl_z4_discard_settings(link);
    if (code != DEVCTL_OK || devctl_reply_is_nak(link))
        m_errors << tr("Error: the unit did not recall its default settings");
    // Each page is applied and then read back, so that the records and widgets follow what the
    // unit now holds. This runs even if the recall reported an error.
    for (int p = 0; p < z4::kPageCount; ++p) {
        if (!z4::isSettingsPage(p))
            continue;
        devctl_z4_apply_page(link, quint8(p));
        getPageFromDevice(p, pageRecords[p].data());
    }
    filling = true;
    showAllPages();
    filling = false;
    updateTabs();
    reportErrors();
}

void DlgZ4Settings::on_pbExpertMode_toggled(bool checked)
{
    // Nothing changes if the mode is already the one asked for, so the tabs are not rearranged for
    // nothing.
    if (checked == expert)
        return;
    expert = checked;
    updateTabs();
}

// ---------------------------------------------------------------- file

void DlgZ4Settings::on_pb_SaveAs_clicked()
{
    // The file is made from all the records, so every settings page must hold real values before a
    // name is even asked for.
    if (!requireAllKnown())
        return;
    QString path = gui::getSaveFileName(this, tr("Save Configuration file"), QString(), kFilter);
    toForwardSlashes(path);
    if (path.isEmpty())
        return;
    if (!path.contains(QLatin1String(".xml")))
        path += QLatin1String(".xml");
    saveFile(path);
}

void DlgZ4Settings::on_pb_Open_clicked()
{
    QString path = gui::getOpenFileName(this, tr("Open Configuration file"), QString(), kFilter);
    toForwardSlashes(path);
    if (path.isEmpty())
        return;
    loadFile(path);
}

void DlgZ4Settings::saveFile(const QString &path)
{
    // The file gets what the widgets show, including edits not yet sent. The modified flags stay
    // as they are, because saving to a file sends nothing to the unit.
    readAllPages();
    const QByteArray bytes = z4::settingsFileBytes(pageRecords);
    QSaveFile file(path);
    // QSaveFile replaces the target only in commit(), so a failed open or a short write leaves an
    // existing file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        showError(tr("Cannot create file"));
        return;
    }
    fileName = path;
    setWindowTitle(kTitle.arg(path));
}

void DlgZ4Settings::loadFile(const QString &path)
{
    // A whole settings file is about 2 KB; anything far larger is not one.
    constexpr qint64 kMaxFileSize = 1 << 20;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFileSize) {
        showError(tr("Cannot open file"));
        return;
    }
    // The read is limited as well, since the file can grow after its size was checked.
    const QByteArray bytes = file.read(kMaxFileSize);
    file.close();
    z4::PageFlags inFile{};
    switch (z4::parseSettingsFile(bytes, &pageRecords, &inFile)) {
    case z4::LoadResult::CannotOpen:
        showError(tr("Cannot open file"));
        return;
    case z4::LoadResult::InvalidFormat:
        showError(tr("Invalid file format"));
        return;
    case z4::LoadResult::Ok:
        break;
    }
    // A page counts as known from either source: one read from the unit earlier stays known even
    // if this file does not contain it.
    for (int p = 0; p < z4::kPageCount; ++p)
        known[p] = known[p] || inFile[p];
    // Not under the fill flag: spin boxes whose value the file changes mark
    // their pages, as a change by the user would.
    showAllPages();
    fileName = path;
    setWindowTitle(kTitle.arg(path));
    updateTabs();
}

// ---------------------------------------------------------------- items

void DlgZ4Settings::itemChanged(int page)
{
    // Changes made by the program during a fill are ignored; any other change marks the page, and
    // updateTabs then enables its Commit button.
    if (filling)
        return;
    modified[page] = true;
    updateTabs();
}

// setupUi connects slots by name, so on_item_3_8_activated is tied to the object item_3_8 without
// a connect call. A number that matches no object still compiles but leaves the slot unconnected.
// Qt emits activated only when the user picks an entry, while valueChanged also comes from changes
// made in code, which is what the filling flag is for.
#define Z4_ACTIVATED_SLOT(p, n) \
    void DlgZ4Settings::on_item_##p##_##n##_activated(int) { itemChanged(p); }
#define Z4_VALUE_SLOT(p, n) \
    void DlgZ4Settings::on_item_##p##_##n##_valueChanged(int) { itemChanged(p); }

// The first number chooses the page that is marked as well as the object: (2, 4) handles item_2_4
// and marks page 2. Combo boxes need the activated form and spin boxes the value form.
Z4_ACTIVATED_SLOT(0, 0)
Z4_ACTIVATED_SLOT(0, 2)
Z4_ACTIVATED_SLOT(0, 5)
Z4_ACTIVATED_SLOT(0, 6)
Z4_ACTIVATED_SLOT(0, 9)
Z4_ACTIVATED_SLOT(0, 10)
Z4_ACTIVATED_SLOT(0, 11)
Z4_ACTIVATED_SLOT(1, 0)
Z4_ACTIVATED_SLOT(1, 2)
Z4_ACTIVATED_SLOT(1, 3)
Z4_ACTIVATED_SLOT(1, 4)
Z4_ACTIVATED_SLOT(1, 5)
Z4_ACTIVATED_SLOT(1, 6)
Z4_ACTIVATED_SLOT(1, 7)
Z4_VALUE_SLOT(1, 1)
Z4_ACTIVATED_SLOT(2, 4)
Z4_ACTIVATED_SLOT(2, 6)
Z4_ACTIVATED_SLOT(2, 7)
Z4_VALUE_SLOT(2, 0)
Z4_VALUE_SLOT(2, 1)
Z4_ACTIVATED_SLOT(3, 8)
Z4_VALUE_SLOT(3, 1)
Z4_VALUE_SLOT(3, 2)
Z4_VALUE_SLOT(3, 3)
Z4_VALUE_SLOT(3, 4)
Z4_VALUE_SLOT(3, 5)
Z4_VALUE_SLOT(3, 6)
Z4_VALUE_SLOT(3, 7)
Z4_ACTIVATED_SLOT(4, 1)
Z4_ACTIVATED_SLOT(4, 5)
Z4_VALUE_SLOT(4, 4)
Z4_VALUE_SLOT(4, 6)
Z4_VALUE_SLOT(4, 7)
Z4_VALUE_SLOT(4, 9)
Z4_ACTIVATED_SLOT(5, 2)
Z4_VALUE_SLOT(5, 1)
Z4_ACTIVATED_SLOT(6, 1)
Z4_ACTIVATED_SLOT(6, 2)
Z4_ACTIVATED_SLOT(6, 3)
Z4_ACTIVATED_SLOT(6, 4)
Z4_VALUE_SLOT(6, 0)
Z4_ACTIVATED_SLOT(8, 0)
Z4_ACTIVATED_SLOT(8, 2)
Z4_ACTIVATED_SLOT(8, 3)
Z4_ACTIVATED_SLOT(8, 5)
Z4_ACTIVATED_SLOT(8, 10)
Z4_ACTIVATED_SLOT(8, 11)
Z4_VALUE_SLOT(9, 0)
Z4_VALUE_SLOT(9, 1)
Z4_VALUE_SLOT(9, 2)
Z4_VALUE_SLOT(9, 3)
Z4_VALUE_SLOT(9, 4)
Z4_VALUE_SLOT(9, 5)
Z4_VALUE_SLOT(9, 6)
Z4_VALUE_SLOT(9, 7)
Z4_ACTIVATED_SLOT(10, 4)
Z4_ACTIVATED_SLOT(10, 6)
Z4_ACTIVATED_SLOT(10, 7)
Z4_ACTIVATED_SLOT(10, 9)
Z4_ACTIVATED_SLOT(10, 11)
Z4_ACTIVATED_SLOT(10, 12)

#undef Z4_ACTIVATED_SLOT
#undef Z4_VALUE_SLOT
