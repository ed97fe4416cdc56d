// The transfer dock: which units of the device list each source goes to,
// when (the schedule) and, for Z4 units, with which timecode offset. The
// lasting choice lives in each source and reaches the units only through
// its task file; the tick marks of the tree just show the current source.

#include "mainwindow.h"

#include "settings/settings.h"
#include "settings/utils.h"

#include <QApplication>
#include <QCursor>
#include <QSignalBlocker>
#include <QTimer>

#include <cmath>

namespace destination_impl {

bool isZ4Type(const QString &type)
{
    return type == QLatin1String("Z4_UNCOMPRESSED") || type == QLatin1String("Z4_HD");
}

// Frames per second of the source's timecode, 0 when not known.
int timecodeRate(const KrvMedia &media)
{
    // Rounds to the nominal rate: 30000/1001 is 29.97 and gives 30. Without a usable fraction the
    // media's `video_fps` is taken instead.
    if (media.frame_rate_num > 0 && media.frame_rate_den > 0)
        return int(std::lround(double(media.frame_rate_num) / media.frame_rate_den));
    return media.video_fps;
}

} // namespace destination_impl

// A failed load is tried again, ten times in all with a pause after each failure, so giving up
// takes about two seconds.
bool MainWindow::loadDeviceList()
{
    const QString path = globalSettings().deviceListFile();
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (m_deviceManager.load(path))
            return true;
        sleepMs(200);
    }
    return false;
}

void MainWindow::fillUnitsTree()
{
    // Without the blocker, clearing and refilling could run slots such as lvUnits_expanded() and
    // on_lvUnits_itemSelectionChanged() while the tree is half built.
    const QSignalBlocker blocker(lvUnits);
    lvUnits->clear();
    m_deviceManager.fillTree(lvUnits, m_dbManager.dbType(), true, true);
}

// An item with a parent is a unit, looked up by name within its group; a top-level item is the
// group itself. The state is kept in the device manager's entries because fillUnitsTree() deletes
// the tree items.
void MainWindow::setUnitItemExpanded(QTreeWidgetItem *item, bool expanded)
{
    if (!item)
        return;
    if (QTreeWidgetItem *parent = item->parent()) {
        CGroup *group = m_deviceManager.findGroup(parent->text(0));
        if (!group)
            return;
        if (CDevice *device = group->findDevice(item->text(0)))
            device->expanded = expanded;
        return;
    }
    if (CGroup *group = m_deviceManager.findGroup(item->text(0)))
        group->expanded = expanded;
}

void MainWindow::lvUnits_expanded(QTreeWidgetItem *item)
{
    setUnitItemExpanded(item, true);
}

void MainWindow::lvUnits_collapsed(QTreeWidgetItem *item)
{
    setUnitItemExpanded(item, false);
}

// Copies the current source's stored choice into the widgets. Without a valid current source they
// stay as they were.
void MainWindow::showDestinationSettings()
{
    if (m_iCurrentSource < 0 || m_iCurrentSource >= m_listSources.size())
        return;
    CMySource *source = m_listSources.at(m_iCurrentSource);
    const TransferSettings &transfer = source->transfer;
    // Must come before EdDateTime is set, whose handler stores the state of this box along with
    // the date. When moving from a scheduled source to an unscheduled one, the reverse order would
    // mark the new one as scheduled. setChecked() does not emit clicked(), so
    // on_cbSchedule_clicked() stays out of it.
    cbSchedule->setChecked(transfer.scheduled);
    cbTimeCodeOffset->setChecked(transfer.z4OffsetSet);
    // The field shows the separator of the source's timecode kind and
    // checks the frames against its rate.
    const bool hasInput = source->inputCount() > 0;
    leTCOffset->setDropFrame(hasInput && source->mediaInfo(0).timecode_drop == 1);
    leTCOffset->setFrameRate(hasInput ? destination_impl::timecodeRate(source->mediaInfo(0)) : 0);
    leTCOffset->setMessageTitle(QStringLiteral("TavrelTransfer"));
    leTCOffset->setTimecode(source->transfer.z4Offset);
    leTCOffset->setEnabled(source->transfer.z4OffsetSet);
    // button() gives null for a mode without a button; the group then keeps its previous choice.
    if (QAbstractButton *button = buttonGroup_2->button(source->transfer.z4WriteMode))
        button->setChecked(true);

    // A changed date-time runs its handler, which stores it again.
    EdDateTime->setDateTime(source->transfer.schedule);
    EdDateTime->setEnabled(source->transfer.scheduled);

    lvUnits->clearSelection();
    const QStringList units = source->transfer.destinations;
    for (CGroup &group : m_deviceManager.groups) {
        for (CDevice &device : group.devices) {
            if (device.treeItem)
                device.treeItem->setCheckState(0, units.contains(device.ip) ? Qt::Checked : Qt::Unchecked);
        }
    }
}

// Collects the addresses from every tick in the tree, not just the clicked item, and gives them to
// each source whose row is both selected and ticked. The current source gets them only if its own
// row qualifies.
void MainWindow::on_lvUnits_itemClicked(QTreeWidgetItem *, int)
{
    if (m_iCurrentSource < 0 || m_iCurrentSource >= m_listSources.size()) {
        lvUnits->clearSelection();
        return;
    }
    QStringList addresses;
    for (CGroup &group : m_deviceManager.groups) {
        for (CDevice &device : group.devices) {
            if (!device.treeItem || device.treeItem->checkState(0) == Qt::Unchecked)
                continue;
            // Only a unit in state 1 is accepted here; the tick of another is taken back at once.
            // setCheckState() raises itemChanged, not itemClicked, so this handler is not entered
            // again.
            if (device.state == 1)
                addresses.append(device.ip);
            else
                device.treeItem->setCheckState(0, Qt::Unchecked);
        }
    }
    const QDateTime when = EdDateTime->dateTime();
    for (CMySource *source : std::as_const(m_listSources)) {
        QTreeWidgetItem *row = source->listItem;
        if (!row || !row->isSelected() || row->checkState(0) != Qt::Checked)
            continue;
        source->setSchedule(cbSchedule->isChecked(), &when, &addresses);
        source->check();
    }
    updateSummary();
    updateErrorIndicator();
    updateEncodingOptionsView();
}

void MainWindow::on_lvUnits_itemSelectionChanged()
{
    updateEncodingOptionsView();
}

// Unlike a click in the tree, this reaches every source, selected or not, and hands each one its
// own schedule back with the new destinations.
void MainWindow::on_pbApplySelectiontoAll_clicked()
{
    QStringList addresses;
    for (CGroup &group : m_deviceManager.groups) {
        for (CDevice &device : group.devices) {
            if (device.treeItem && device.treeItem->checkState(0) == Qt::Checked)
                addresses.append(device.ip);
        }
    }
    for (CMySource *source : std::as_const(m_listSources)) {
        // A copy, so that the pointer given to setSchedule() does not point into the source being
        // changed.
        const QDateTime when = source->transfer.schedule;
        source->setSchedule(source->transfer.scheduled, &when, &addresses);
        source->check();
    }
    updateSummary();
    updateErrorIndicator();
}

void MainWindow::on_pbUpdateConnectionStatus_clicked()
{
    // Keeps the periodic timer from running during this check; the restart below puts its next
    // tick 500 ms after the end.
    if (m_pCheckTimer)
        m_pCheckTimer->stop();
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    updateUnitConnections();
    showDestinationSettings();
    QApplication::restoreOverrideCursor();
    if (m_pCheckTimer)
        m_pCheckTimer->start(500);
}

void MainWindow::updateUnitConnections()
{
    const bool z4Db = destination_impl::isZ4Type(m_dbManager.dbType());
    bool changed = false;
    for (CGroup &group : m_deviceManager.groups) {
        for (CDevice &device : group.devices) {
            const int before = device.state;
            bool typeChanged = false;
            const bool same = device.updateConnection(&typeChanged);
            // Either a false result or a state that differs from the one before the call counts as
            // a change. Clip lists are refreshed only when both the database and the unit are of a
            // Z4 type.
            if (!same || device.state != before) {
                changed = true;
                if (z4Db && destination_impl::isZ4Type(device.typeName()))
                    device.refreshClipList(this);
            }
        }
    }
    if (changed) {
        fillUnitsTree();
        updateEncodingOptionsView();
    }
    if (m_iCurrentSource >= 0 && m_iCurrentSource < m_listSources.size()) {
        cbTimeCodeOffset->setEnabled(true);
        onOptionChanged();
        // Needed after a refill, which replaced the tree items: it sets the ticks of the current
        // source again.
        showDestinationSettings();
    }
}

void MainWindow::on_cbSchedule_clicked()
{
    EdDateTime->setEnabled(cbSchedule->isChecked());
    const QDateTime when = EdDateTime->dateTime();
    for (CMySource *source : std::as_const(m_listSources)) {
        QTreeWidgetItem *row = source->listItem;
        if (!row || !row->isSelected() || row->checkState(0) != Qt::Checked)
            continue;
        // No address list goes along, as this handler has only the schedule to change.
        source->setSchedule(cbSchedule->isChecked(), &when, nullptr);
        source->check();
    }
    updateSummary();
}

// Runs on an edit and also when showDestinationSettings() changes the field, where it writes the
// date back to the source it came from. It changes the current source alone, while the check box
// acts on all rows selected and ticked.
void MainWindow::on_EdDateTime_dateTimeChanged(const QDateTime &dateTime)
{
    if (m_iCurrentSource < 0 || m_iCurrentSource >= m_listSources.size())
        return;
    CMySource *source = m_listSources.at(m_iCurrentSource);
    source->setSchedule(cbSchedule->isChecked(), &dateTime, nullptr);
    source->check();
    updateSummary();
}

void MainWindow::on_cbTimeCodeOffset_clicked()
{
    if (m_iCurrentSource < 0 || m_iCurrentSource >= m_listSources.size())
        return;
    CMySource *source = m_listSources.at(m_iCurrentSource);
    // Only the flag is new; the stored offset is handed back with it.
    source->setZ4Offset(cbTimeCodeOffset->isChecked(), source->transfer.z4Offset);
    onOptionChanged();
    showDestinationSettings();
}

void MainWindow::on_leTCOffset_editingFinished()
{
    if (m_iCurrentSource < 0 || m_iCurrentSource >= m_listSources.size())
        return;
    // A refused value is taken back by the field; nothing new is stored.
    if (!leTCOffset->check())
        return;
    CMySource *source = m_listSources.at(m_iCurrentSource);
    // The reverse of the check box: the flag stays as stored and only the text is new.
    source->setZ4Offset(source->transfer.z4OffsetSet, leTCOffset->text());
    onOptionChanged();
    showDestinationSettings();
}

void MainWindow::gbZ4TRansfer_clicked(int)
{
}
