// The current unit's clips: reloading them, the clip tree and the playlist
// editor's clip table, the columns by unit type, selecting, loading and
// deleting clips, the transport and locate controls and the rules of the
// clip tabs by unit type.

#include "shell/mainwindow.h"

#include "devices/deviceclip.h"

#include "dialogs/device/dlglocate.h"
#include "devices/devcommands.h"
#include "devices/devlink.h"
#include "gui/prompts.h"
#include "settings/listcolumns.h"
#include "settings/utils.h"

#include <QApplication>
#include <QHeaderView>
#include <QIcon>
#include <QProgressDialog>
#include <QSignalBlocker>
#include <QThread>

#include <functional>

namespace
{

// The last frame a goto can ask for.
constexpr quint32 kLastFrame = 0x7FFFFFFF;

// Covers types 2 and 3, the numbers deviceTypeForDatabase() gives for Z4_UNCOMPRESSED and Z4_HD.
bool isZ4(DeviceType type)
{
    return type == 2 || type == 3;
}

// Units read through the management service. Their clip list arrives later from a worker, so
// callers must not expect it to be filled when refreshDeviceClipList() returns.
bool isServer(const CDevice *device)
{
    return device->type == 4 || device->type == 6;
}

// Matches major 5 with any minor, and exactly 1.5: 5.0 and 1.5 count as old, 1.6 does not. The tab
// rules close tab 2 for these.
bool oldKorvelFirmware(const CDevice *device)
{
    return device->firmwareMajor == 5 || (device->firmwareMajor == 1 && device->firmwareMinor == 5);
}

// Leaving out Qt::ItemIsEditable keeps a double click from opening an editor in the cell. The
// table takes ownership once the cell is passed to setItem().
QTableWidgetItem *clipTableCell(const QString &text)
{
    auto *cell = new QTableWidgetItem(text);
    cell->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return cell;
}

} // namespace

// The handlers are named for an "activated" signal, which QAction lacks, so Qt's connecting by
// name would not join them and the table does it. Run it once only: a second pass would connect
// every action twice, and one Play would send two commands.
void MainWindow::connectDeviceClipActions()
{
    const struct {
        QAction *Ui_MainWindow::*action;
        void (MainWindow::*handler)();
    } handlers[] = {
        { &Ui_MainWindow::action_Update_clip_list, &MainWindow::on_action_Update_clip_list_activated },
        { &Ui_MainWindow::action_Load_selected_clip, &MainWindow::on_action_Load_selected_clip_activated },
        { &Ui_MainWindow::action_Delete_selected_clip, &MainWindow::on_action_Delete_selected_clip_activated },
        { &Ui_MainWindow::action_Goto_start, &MainWindow::on_action_Goto_start_activated },
        { &Ui_MainWindow::action_Goto_end, &MainWindow::on_action_Goto_end_activated },
        { &Ui_MainWindow::action_Play, &MainWindow::on_action_Play_activated },
        { &Ui_MainWindow::action_Stop, &MainWindow::on_action_Stop_activated },
    };
    for (const auto &h : handlers)
        connect(this->*h.action, &QAction::triggered, this, h.handler);
}

void MainWindow::on_action_Update_clip_list_activated()
{
    on_pbUpdateDeviceClipList_clicked();
}

void MainWindow::on_action_Load_selected_clip_activated()
{
    on_pbLoadClip_clicked();
}

// The question to the user is asked in the button's handler, so the menu cannot bypass it.
void MainWindow::on_action_Delete_selected_clip_activated()
{
    on_pbDeleteClip_clicked();
}

void MainWindow::on_action_Goto_start_activated()
{
    on_pbStart_clicked();
}

void MainWindow::on_action_Goto_end_activated()
{
    on_pbEnd_clicked();
}

void MainWindow::on_action_Play_activated()
{
    on_pbPlay_clicked();
}

void MainWindow::on_action_Stop_activated()
{
    on_pbStop_clicked();
}

// Works in two ways. A server unit only gets a scan started, and its list is still empty on
// return; any other unit is read here, with the GUI blocked until its list is complete. Without a
// connected unit nothing changes.
void MainWindow::refreshDeviceClipList()
{
    CDevice *device = connectedDevice();
    if (!device)
        return;
    if (isServer(device)) {
        // The management service may hold its answer: read off the GUI
        // thread, the views filled when the list comes.
        selectedDeviceClip = nullptr;
        startServerClipScan(device);
        showDeviceInfo();
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    change_timer_state(false);
    // The selection points into the list about to be reloaded, so it has to go first.
    selectedDeviceClip = nullptr;
    device->refreshClipList(this);
    // For a Z4 unit this also rereads the recording settings, for types 0 and 5 the output
    // settings.
    showDeviceInfo();
    QApplication::restoreOverrideCursor();
    change_timer_state(true);
}

// Empties the unit's lists, then reads the clips on a worker under a new request number. The
// number ties the steps together: progress and result come back to the GUI thread with it, and are
// dropped there once a newer request exists.
void MainWindow::startServerClipScan(CDevice *device)
{
    device->clips = CDeviceClipList();
    device->events = CDeviceClipList();
    const quint64 request = ++serverClipRequest;
    serverClipPending = request;
    // QProgressDialog emits canceled when closed, which marks the old request as cancelled. The
    // new one has a higher number and is not affected.
    if (serverClipDialog)
        serverClipDialog->close();
    // The worker gets copies, never the CDevice itself: the user may remove or change the unit
    // while the scan runs.
    const QString name = device->name;
    const QString ip = device->ip;
    const int port = device->serverPort;
    const int tlsPort = device->serverTlsPort;
    // One thread, so scans run one after another and never overlap.
    serverClipPool.setMaxThreadCount(1);
    serverClipPool.start([this, request, name, ip, port, tlsPort] {
        // A later request, a Cancel or the window's end makes this one stale.
        const std::function<bool()> stale = [this, request] {
            return request != serverClipRequest || request == serverClipCancelled;
        };
        // Catches requests that went stale while queued. With 5 running and 6 and 7 waiting, 6
        // leaves here without contacting the service and 7 is read.
        if (stale())
            return;
        // Called on the worker, where widgets may not be touched, so each report is queued to the
        // GUI thread.
        const auto progress = [this, request](int done, int count) {
            QMetaObject::invokeMethod(
                this, [this, request, done, count] { showServerClipScanProgress(request, done, count); },
                Qt::QueuedConnection);
        };
        const QVector<DeviceClip> clips = readServerClips(ip, port, tlsPort, progress, stale);
        // Posted after a Cancel too. finishServerClipScan() must run for the latest request in any
        // case, or serverClipPending would stay set and block the rescan of an empty list.
        QMetaObject::invokeMethod(
            this, [this, request, name, ip, clips] { finishServerClipScan(request, name, ip, clips); },
            Qt::QueuedConnection);
    });
}

// Reports of a replaced or finished request are ignored, since finishing sets the pending number
// to 0. A late report therefore cannot bring the dialog back.
void MainWindow::showServerClipScanProgress(quint64 request, int done, int count)
{
    if (request != serverClipRequest || request != serverClipPending)
        return;
    // Made at the first report, because only then is the count known; a scan that reports nothing
    // shows no dialog. Later counts do not change the maximum.
    if (!serverClipDialog) {
        serverClipDialog = new QProgressDialog(QStringLiteral("Scanning..."), QStringLiteral("Cancel"), 0, count, this);
        serverClipDialog->setAttribute(Qt::WA_DeleteOnClose);
        serverClipDialog->setWindowModality(Qt::WindowModal);
        // Without this Qt would hold the dialog back for its default four seconds.
        serverClipDialog->setMinimumDuration(0);
        connect(serverClipDialog, &QProgressDialog::canceled, this, [this, request] { serverClipCancelled = request; });
        serverClipDialog->show();
    }
    // On a modal dialog setValue() also processes events, so a queued finishServerClipScan() may
    // run inside this call and close the dialog. Do not use the dialog after this line.
    serverClipDialog->setValue(done);
}

void MainWindow::finishServerClipScan(quint64 request, const QString &name, const QString &ip,
    const QVector<DeviceClip> &clips)
{
    if (request != serverClipRequest)
        return;
    serverClipPending = 0;
    if (serverClipDialog)
        serverClipDialog->close();
    // The answer belongs to the unit it was asked of, while it is shown.
    CDevice *device = connectedDevice();
    // The unit is looked up again and matched by name and address, as the user may have switched
    // units during the scan. An answer for another unit is dropped.
    if (!device || device->name != name || device->ip != ip || !isServer(device))
        return;
    device->clips.items = clips;
    selectedDeviceClip = nullptr;
    // False is essential: the pending number is already 0, so a server without clips would
    // otherwise be scanned again after every empty answer, without end.
    fillDeviceClipViews(false);
    fillDevicePlaylistList();
    updateUiState();
}

// For a server unit the views are filled twice: empty here, then with the clips from
// finishServerClipScan().
void MainWindow::on_pbUpdateDeviceClipList_clicked()
{
    change_timer_state(false);
    refreshDeviceClipList();
    fillDeviceClipViews();
    fillDevicePlaylistList();
    updateUiState();
    change_timer_state(true);
}

// Rebuilds the clip tree and the playlist table from the unit's list, and links each clip to its
// tree row through treeItem, which clicking and deleting rely on. With rescanEmpty an empty list
// is first read again from the unit.
void MainWindow::fillDeviceClipViews(bool rescanEmpty)
{
    CDevice *device = connectedDevice();
    if (!device)
        return;

    // Reset before the rows go: clearing the tree can emit a selection change, and its handler
    // should find no selected clip.
    selectedDeviceClip = nullptr;
    device->clearClipMarks();
    lwClipList->clear();
    tablePlClipList->setRowCount(0);

    // The call's result is not checked. Zeroing the buffer keeps stray stack bytes from being
    // taken for a clip ID when nothing is written.
    quint8 reply[kReplySize] = {};
    devctl_clip_status(device->link, 0, QByteArray(), reply);
    const QString loadedId = loadedClipIdFromReply(reply);

    // A cinema server's list on its way is not asked for a second time.
    if (device->clips.items.isEmpty() && rescanEmpty && !(isServer(device) && serverClipPending))
        refreshDeviceClipList();

    const QIcon loadedIcon(QStringLiteral(":/images/Clip16x16Loaded.png"));
    const QIcon plainIcon(QStringLiteral(":/images/Clip16x16.png"));
    const QString typeText = device->typeName();
    // The columns follow the type's text. A text outside these forms leaves the row with its title
    // only, and no playlist row.
    const bool korvelForm = typeText == QLatin1String("Korvel") || typeText == QLatin1String("Vestaline");
    const bool z4Form = typeText == QLatin1String("Z4_UNCOMPRESSED") || typeText == QLatin1String("QRT")
        || typeText == QLatin1String("Z4_HD");
    const bool serverForm = typeText == QLatin1String("DCP/PLX");

    // Rows go in unsorted, so each lands where the loop put it.
    const bool sorting = lwClipList->isSortingEnabled();
    lwClipList->setSortingEnabled(false);
    // By reference, since treeItem must be stored in the unit's own entry and not in a copy.
    for (DeviceClip &clip : device->clips.items) {
        // The constructor appends the row and the tree owns it; the clip only borrows the pointer.
        auto *row = new QTreeWidgetItem(lwClipList);
        clip.treeItem = row;
        row->setText(0, clip.media.title);
        // IDs are compared in the units' own form: 8 characters, blank-padded.
        const bool loaded = !loadedId.isEmpty() && clip.name.left(8).leftJustified(8, QLatin1Char(' ')) == loadedId;
        // For example, the name "AB12" is compared with four blanks added, and "ABCDEFGHIJ" as
        // "ABCDEFGH". An empty loaded ID marks no clip.
        row->setIcon(0, loaded ? loadedIcon : plainIcon);

        // The order has to match setClipListHeader(): with the title in column 0, seven texts here
        // fill the eight Korvel columns and four fill the five of a Z4.
        QStringList columns;
        QStringList tableRow;
        if (korvelForm) {
            columns = { clip.name, videoStandardRowName(clip.media.video_standard), clip.rateText, clip.gopText,
                clip.audioText, clip.durationText, clip.tcOffsetText };
            tableRow = { clip.media.title, clip.description, clip.audioText, clip.durationText };
        } else if (z4Form) {
            const QString standard = videoStandardRowName(clip.media.video_standard);
            columns = { clip.media.dual3d ? QStringLiteral("3D ") + standard : standard, clip.description,
                clip.audioText, clip.durationText };
            // Keeps only what stands before the bracket: "12 [34]" becomes "12 ", and a text
            // without a bracket is taken whole.
            const int bracket = clip.durationText.indexOf(QLatin1Char('['));
            tableRow = { clip.name, clip.description, clip.audioText,
                bracket < 0 ? clip.durationText : clip.durationText.left(bracket) };
        } else if (serverForm) {
            columns = { clip.uuid, clip.description, clip.audioText, clip.durationText };
        }
        for (int i = 0; i < columns.size(); ++i)
            row->setText(i + 1, columns[i]);
        // Server clips set no table row, so they never appear in the playlist table.
        if (!tableRow.isEmpty()) {
            const int at = tablePlClipList->rowCount();
            tablePlClipList->insertRow(at);
            for (int i = 0; i < tableRow.size(); ++i)
                tablePlClipList->setItem(at, i, clipTableCell(tableRow[i]));
        }
    }
    // Turning sorting back on sorts the finished rows at once by the header's current column.
    lwClipList->setSortingEnabled(sorting);

    for (int column = 1; column < lwClipList->columnCount(); ++column)
        lwClipList->resizeColumnToContents(column);
    fitNameColumn(lwClipList, 0);
    tablePlClipList->sortItems(0, Qt::AscendingOrder);
    if (tablePlClipList->rowCount() > 0)
        tablePlClipList->resizeColumnToContents(1);
    // Greying the rows that do not fit the playlist being edited belongs to
    // the playlist editor.
}

// Uses the current unit, connected or not, so the titles are right before any clip is read. An
// unknown type keeps the earlier titles and shows eight columns.
void MainWindow::setClipListHeader()
{
    const CDevice *device = deviceManager.currentDevice();
    if (!device)
        return;
    int shown = 8;
    switch (device->type) {
    case 0:
    case 5:
        lwClipList->setHeaderLabels({ tr("Name"), tr("ID"), tr("Format"), tr("Bitrate"), tr("Gop"), tr("Audio"),
            tr("Duration"), tr("Timecode") });
        break;
    case 2:
    case 3:
        lwClipList->setHeaderLabels({ tr("ID"), tr("Format"), tr("Video information"), tr("Audio"), tr("Duration") });
        shown = 5;
        break;
    case 4:
    case 6:
        lwClipList->setHeaderLabels({ tr("Name"), tr("ID"), tr("Format"), tr("Audio"), tr("Duration") });
        shown = 5;
        break;
    default:
        break;
    }
    // setHeaderLabels() with five titles may leave only five columns. The count is raised to eight
    // before the loop, so each column exists to be hidden or shown.
    if (lwClipList->columnCount() < 8)
        lwClipList->setColumnCount(8);
    // Also shows again what an earlier unit had hidden: with shown at 5, columns 5 to 7 go; with 8
    // they return.
    for (int column = 0; column < lwClipList->columnCount(); ++column)
        lwClipList->setColumnHidden(column, column >= shown);
    // Titles whole before any clip is listed; a width the user set stays.
    fitColumnTitles(lwClipList->header());
}

// Type 0 is searched by title, the others by name, with an exact match and the first hit winning.
// The pointer leads into the unit's list and ends with the next reload.
DeviceClip *MainWindow::findDeviceClip(const QString &text)
{
    CDevice *device = deviceManager.currentDevice();
    if (!device)
        return nullptr;
    for (DeviceClip &clip : device->clips.items) {
        const QString &key = device->type == 0 ? clip.media.title : clip.name;
        if (key == text)
            return &clip;
    }
    return nullptr;
}

QTreeWidgetItem *MainWindow::deviceClipRow(const DeviceClip &clip) const
{
    // The link outlives a cleared list: only a row still in the list counts
    // (the pointer is compared, never followed, before that).
    if (!clip.treeItem || lwClipList->indexOfTopLevelItem(clip.treeItem) < 0)
        return nullptr;
    return clip.treeItem;
}

// Compares addresses without following the stored pointer, so a selection that belongs to another
// unit's list gives null.
DeviceClip *MainWindow::currentDeviceClip() const
{
    CDevice *device = deviceManager.currentDevice();
    if (!device || !selectedDeviceClip)
        return nullptr;
    for (DeviceClip &clip : device->clips.items) {
        if (&clip == selectedDeviceClip)
            return &clip;
    }
    return nullptr;
}

void MainWindow::on_lwClipList_itemClicked(QTreeWidgetItem *item, int)
{
    CDevice *device = deviceManager.currentDevice();
    if (!device)
        return;
    // A Ctrl+click can also deselect the row; then the clip must not become the selected one.
    if (item && item->isSelected()) {
        for (DeviceClip &clip : device->clips.items) {
            if (clip.treeItem == item) {
                selectedDeviceClip = &clip;
                break;
            }
        }
    }
    updateUiState();
}

void MainWindow::on_lwClipList_itemDoubleClicked(QTreeWidgetItem *, int)
{
    on_pbLoadClip_clicked();
}

// Only the empty selection is handled here; which clip is selected is set by the click handler.
void MainWindow::on_lwClipList_itemSelectionChanged()
{
    if (lwClipList->selectedItems().isEmpty())
        selectedDeviceClip = nullptr;
    updateUiState();
}

// Needs both a connected unit and a clip chosen in the tree; otherwise it returns without a
// message.
void MainWindow::on_pbLoadClip_clicked()
{
    CDevice *device = connectedDevice();
    const DeviceClip *clip = currentDeviceClip();
    if (!device || !clip)
        return;
    devctl_load_clip(device->link, 8, clip->name.toLatin1().left(8));
    updateUiState();
}

void MainWindow::on_pbPlay_clicked()
{
    if (CDevice *device = connectedDevice())
        devctl_play(device->link);
    updateUiState();
}

void MainWindow::on_pbStop_clicked()
{
    if (CDevice *device = connectedDevice())
        devctl_stop(device->link);
    updateUiState();
}

void MainWindow::on_pbStart_clicked()
{
    if (CDevice *device = connectedDevice())
        devctl_goto_frame(device->link, 0);
}

// No clip length is looked up: the highest frame a goto can ask for, 2147483647, stands for the
// end.
void MainWindow::on_pbEnd_clicked()
{
    if (CDevice *device = connectedDevice())
        devctl_goto_frame(device->link, kLastFrame);
}

// Qt emits activated only for a choice by the user, so setting the box from code sends no command.
// A text matching neither name sends nothing.
void MainWindow::on_cbRemoteLocal_activated(int index)
{
    CDevice *device = connectedDevice();
    if (!device)
        return;
    // The item's text decides: "Remote" sends 00 0C (local control off),
    // "Local" 00 1D.
    const QString text = cbRemoteLocal->itemText(index);
    if (text == QCoreApplication::translate("MainWindow", "Remote"))
        devctl_set_remote(device->link, true);
    else if (text == QCoreApplication::translate("MainWindow", "Local"))
        devctl_set_remote(device->link, false);
}

void MainWindow::on_pbLocate_clicked()
{
    // The shown time is reduced to the bare timecode: "F1 01:02:03:04" loses its blanks, then the
    // "F1", and leaves "01:02:03:04".
    QString time = edTC->text();
    time.remove(QLatin1Char(' ')).remove(QLatin1String("F1")).remove(QLatin1String("F2"));
    dlgLocate->edTC->setText(time);
    dlgLocate->edTC->setCursorPosition(1);
    // Selects the single character at position 1, the second hour digit in "01:02:03:04", so that
    // typing replaces it.
    dlgLocate->edTC->setSelection(1, 1);
    dlgLocate->updateControls();
    dlgLocate->show();
    dlgLocate->setFocus(Qt::OtherFocusReason);
    dlgLocate->edTC->setFocus(Qt::OtherFocusReason);
}

// Deletes every selected clip after one question for all of them. The loaded clip is refused with
// a message and the rest still go.
void MainWindow::on_pbDeleteClip_clicked()
{
    CDevice *device = connectedDevice();
    if (!device)
        return;
    if (gui::information(this, QStringLiteral("Tavrel"), tr("Are you sure you want to delete selection ?"),
            QMessageBox::Yes | QMessageBox::Cancel)
        != QMessageBox::Yes)
        return;

    QApplication::setOverrideCursor(Qt::WaitCursor);
    const QString loaded = edFile->text().left(8);
    bool deleted = false;
    for (const DeviceClip &clip : device->clips.items) {
        const QTreeWidgetItem *row = deviceClipRow(clip);
        if (!row || !row->isSelected())
            continue;
        if (clip.name == loaded) {
            // The wait cursor is lifted for the message and set again afterwards, which keeps the
            // set and restore calls in pairs.
            QApplication::restoreOverrideCursor();
            gui::critical(this, QStringLiteral("Tavrel"), tr("Cannot delete current loaded clip."));
            QApplication::setOverrideCursor(Qt::WaitCursor);
            continue;
        }
        device->deleteClip(&clip);
        // Blocks the GUI for 300 ms after each delete, so ten clips take at least three seconds.
        QThread::msleep(300);
        deleted = true;
    }
    QApplication::restoreOverrideCursor();
    // Reloads once, after the loop: a reload replaces the very list the loop walks through.
    if (deleted)
        on_pbUpdateDeviceClipList_clicked();
}

// Applies the tab rules whenever the tab changes. Each setCurrentIndex() that changes the tab
// re-enters this method before returning, so the index is read afresh at every test instead of
// being kept.
void MainWindow::on_tabClip_currentChanged(int)
{
    CDevice *device = deviceManager.currentDevice();
    if (tabClip->currentIndex() == 2) {
        if (device && device->type != 0) {
            if (isZ4(device->type))
                refreshDeviceClipList();
            else
                tabClip->setCurrentIndex(0);
        } else if (!device) {
            tabClip->setCurrentIndex(0);
        }
    }
    if (device && device->type == 0) {
        const bool old = oldKorvelFirmware(device);
        // Leaves tab 2 before it is disabled below.
        if (old && tabClip->currentIndex() == 2)
            tabClip->setCurrentIndex(0);
        tabClip->setTabEnabled(2, !old);
        tabClip->setTabEnabled(1, true);
    } else if (device && isZ4(device->type)) {
        if (tabClip->currentIndex() == 1) {
            if (device->busy) {
                // Back to the clip list without reading anything from a
                // unit that a task is using.
                const QSignalBlocker block(tabClip);
                // Unblocked, this would re-enter the method and take the branch for tab 0, which
                // reloads the clips from the busy unit.
                tabClip->setCurrentIndex(0);
                return;
            }
            readNewRecordingSettings();
        } else if (tabClip->currentIndex() == 0) {
            // A Z4 unit's clips are read again each time its clip list tab comes up.
            on_pbUpdateDeviceClipList_clicked();
        }
    }
    updateUiState();
}
