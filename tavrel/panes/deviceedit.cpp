// Changes to the device list from the window's buttons and menu: adding a
// unit, removing a unit or a group (refused while a drop-in folder or a task
// still sends to it), and the unit's network, firmware and settings dialogs.

#include "shell/mainwindow.h"

#include "devices/devlink.h"
#include "dialogs/device/dgladddevice.h"
#include "dialogs/device/dlgkorvelfirmwareupdate.h"
#include "dialogs/device/dlgkorvelipdetectiontype.h"
#include "dialogs/device/dlgkorvelmsgfirmwareversion.h"
#include "dialogs/device/dlgkorvelsettings.h"
#include "dialogs/z4/dlgz4settings.h"
#include "gui/prompts.h"
#include "settings/settings.h"
#include "tasks/dropin.h"

namespace
{

// Exact, case-sensitive match: "Z4_HD" gives 3, while "z4_hd" or any unknown text falls through to
// 0. The result is only the starting type of a new unit.
DeviceType deviceTypeForDatabase(const QString &dbType)
{
    if (dbType == QLatin1String("DCP/PLX"))
        return 4;
    if (dbType == QLatin1String("Vestaline"))
        return 5;
    if (dbType == QLatin1String("Z4_UNCOMPRESSED"))
        return 2;
    if (dbType == QLatin1String("Z4_HD"))
        return 3;
    if (dbType == QLatin1String("QRT"))
        return 6;
    return 0;
}

} // namespace

// Every handler takes no arguments, so the checked flag of triggered is dropped. As with the clip
// actions, a second call would make each action run twice.
void MainWindow::connectDeviceListActions()
{
    const struct {
        QAction *Ui_MainWindow::*action;
        void (MainWindow::*handler)();
    } handlers[] = {
        { &Ui_MainWindow::action_New_group, &MainWindow::on_action_New_group_activated },
        { &Ui_MainWindow::action_New_device, &MainWindow::on_action_New_device_activated },
        { &Ui_MainWindow::action_Remove, &MainWindow::on_action_Remove_activated },
        { &Ui_MainWindow::action_Edit, &MainWindow::on_action_Edit_activated },
        { &Ui_MainWindow::action_IP_address, &MainWindow::on_action_IP_address_activated },
        { &Ui_MainWindow::action_Firmware_update, &MainWindow::on_action_Firmware_update_activated },
        { &Ui_MainWindow::action_Device_settings, &MainWindow::on_action_Device_settings_activated },
        { &Ui_MainWindow::action_Retrieve_log_files_from_Korvel,
            &MainWindow::on_action_Retrieve_log_files_from_Korvel_activated },
        { &Ui_MainWindow::action_Date_and_time_settings, &MainWindow::on_action_Date_and_time_settings_activated },
    };
    for (const auto &h : handlers)
        connect(this->*h.action, &QAction::triggered, this, h.handler);
}

void MainWindow::on_action_New_group_activated()
{
    on_pbNewGroup_clicked();
}

void MainWindow::on_action_New_device_activated()
{
    on_pbNewDevice_clicked();
}

void MainWindow::on_action_Remove_activated()
{
    on_pbRemove_clicked();
}

void MainWindow::on_action_Edit_activated()
{
    on_pbEdit_clicked();
}

void MainWindow::on_action_Device_settings_activated()
{
    on_pbDeviceSettings_clicked();
}

// Lets the user describe a unit, then adds it, makes it current and reads its clips. Nothing is
// changed until the dialog is accepted, the group is found and a link is open.
void MainWindow::on_pbNewDevice_clicked()
{
    // Only a group selected by itself is offered as the target. With a unit selected, the new one
    // starts in the default group, whatever group the selected unit is in.
    CGroup *current = deviceManager.currentDevice() ? nullptr : deviceManager.currentGroup();
    const QString groupName = current ? current->name : deviceManager.defaultGroup()->name;
    const CDevice fresh(QString(), QStringLiteral("000.000.000.000"), deviceTypeForDatabase(hostDatabaseType()),
        groupName, 0);

    DglAddDevice dlg(this, this);
    dlg.setEditDevice(0);
    dlg.setDevice(fresh);
    dlg.myInit();
    change_timer_state(false);
    const int result = dlg.exec();
    change_timer_state(true);
    if (result != QDialog::Accepted)
        return;

    CDevice device = dlg.getDevice();
    // Looked up by the name the dialog returned, since the user may have picked another group.
    // Without a group no link is opened.
    CGroup *group = deviceManager.findGroup(device.group);
    DeviceLink *link = group ? openLinkByAddress(device.ip, deviceManager.unitUdpPort) : nullptr;
    if (!group || !link)
        return;
    device.setLink(link);
    // Drops the pointer to the current unit before the group's list grows, in case growing moves
    // the units.
    deviceManager.clearSelection();
    group->addDevice(device);
    // The current unit has to be the group's own entry; the local device ends with this method.
    CDevice *added = group->deviceAt(int(group->devices.size()) - 1);
    resetDevicePane();
    deviceManager.setCurrentDevice(added);
    added->updateConnection(nullptr);
    saveDeviceList(globalSettings().deviceListFile(), false);
    fillDeviceTree();
    on_pbUpdateDeviceClipList_clicked();
    updateDeviceStatus();
    updateUiState();
}

// Removes the selected unit, or the selected group if no unit is selected. A refusal is only noted
// on the way and shown at the end, and it never comes together with a removal.
void MainWindow::on_pbRemove_clicked()
{
    CDevice *device = deviceManager.currentDevice();
    CGroup *group = deviceManager.currentGroup();
    if (!device && !group)
        return;

    change_timer_state(false);
    CDropinManager dropins;
    // Read from the file at each removal, so the check works on the saved drop-in folders.
    dropins.load(globalSettings().dropinListFile(), hostDatabaseType(), &deviceManager);
    const QStringList yesNo = { tr("&Yes"), tr("&No") };

    QString refusal;
    bool removed = false;
    if (device) {
        // Both checks come before the question, so the user is not asked about a unit that cannot
        // go.
        if (dropins.findCheckedForDevice(device->ip)) {
            refusal = tr("%1 device is used as destination device for drop-in folder option.").arg(device->name);
        } else if (isDeviceUsedByTasks(device)) {
            refusal = tr("%1 device is still used on task manager.").arg(device->name);
        } else {
            const QString question = tr("Are you sure you want to delete device %1 from group %2 (Ip : %3) ?")
                                         .arg(device->name, device->group, device->ip);
            // The answer is the button's index in yesNo, so 0 means Yes. Changing the order of
            // that list would turn the answer round.
            if (gui::askButtons(this, QMessageBox::Information, QStringLiteral("Tavrel"), question, yesNo) == 0) {
                CGroup *owner = deviceManager.findGroup(device->group);
                // The unit is gone from its group after this, so the current pointer is cleared
                // and device must not be used again.
                if (owner && owner->removeDevice(device))
                    deviceManager.setCurrentDevice(nullptr);
                removed = true;
            }
        }
    } else {
        if (isGroupUsedByTasks(group)) {
            refusal = tr("%1 group is used on task manager. Cannot remove group.").arg(group->name);
        } else if (gui::askButtons(this, QMessageBox::Information, QStringLiteral("Tavrel"),
                       tr("Are you sure you want to delete group %1 ?").arg(group->name), yesNo)
            == 0) {
            // One unit that a drop-in folder sends to keeps the whole group. The first one found
            // is named in the refusal, and this check runs only after the user has said Yes.
            for (const CDevice &d : group->devices) {
                if (dropins.findCheckedForDevice(d.ip)) {
                    refusal = tr("%1 device is used as destination device for drop-in folder option.").arg(d.name);
                    break;
                }
            }
            if (refusal.isEmpty()) {
                deviceManager.removeGroup(group);
                deviceManager.clearSelection();
                removed = true;
            }
        }
    }

    if (removed) {
        // The list is saved first, then the pane is emptied and the tree rebuilt without the
        // removed entry.
        saveDeviceList(globalSettings().deviceListFile(), true);
        resetDevicePane();
        fillDeviceTree();
        updateDeviceStatus();
    }
    if (!refusal.isEmpty())
        gui::critical(this, QStringLiteral("Tavrel"), refusal, QMessageBox::Ok);
    change_timer_state(true);
}

// The dialog's result is ignored: the connection is checked again even after a Cancel.
void MainWindow::on_action_IP_address_activated()
{
    DlgKorvelIpDetectionType dlg(this, this);
    change_timer_state(false);
    dlg.exec();
    updateConnectionStatus();
    change_timer_state(true);
    updateDeviceStatus();
}

// Does nothing unless the unit's state is 1, the same state readNewRecordingSettings() asks for.
void MainWindow::on_action_Firmware_update_activated()
{
    CDevice *device = deviceManager.currentDevice();
    if (!device || device->state != 1)
        return;
    DlgKorvelFirmwareUpdate dlg(this, this);
    dlg.deviceAddress = device->ip;
    dlg.ftpPort = korvelFtpPort;
    change_timer_state(false);
    if (dlg.exec() == QDialog::Accepted) {
        // The unit runs new firmware: its clip description and the shown
        // clip page are read again.
        updateDeviceStatus();
        // Setting the same index again would emit nothing, so the signal is sent by hand. It runs
        // the tab rules once more, and a unit that went from firmware 1.5 to a newer one can get
        // tab 2 back.
        emit tabClip->currentChanged(tabClip->currentIndex());
    }
    change_timer_state(true);
}

// Opens the settings dialog that fits the unit: the Z4 dialog for the two Z4 types, the Korvel
// dialog for the others. A unit without extendedInfo gets only the firmware message.
void MainWindow::on_pbDeviceSettings_clicked()
{
    CDevice *device = deviceManager.currentDevice();
    if (!device)
        return;
    if (!device->extendedInfo) {
        DlgKorvelMsgFirmwareVersion msg(this);
        change_timer_state(false);
        msg.exec();
        change_timer_state(true);
        return;
    }
    const QString type = device->typeName();
    if (type == QLatin1String("Z4_UNCOMPRESSED") || type == QLatin1String("Z4_HD")) {
        // A dialog already showing this unit keeps its pages (and what the
        // user changed in them); otherwise the unit's pages are read.
        const bool sameUnit = dlgZ4Settings->isVisible() && z4SettingsUnitName == device->name
            && z4SettingsUnitIp == device->ip;
        // Must come after sameUnit is worked out: once shown, the dialog is always visible, and a
        // unit opened earlier would wrongly keep its old pages.
        dlgZ4Settings->show();
        dlgZ4Settings->raise();
        if (!sameUnit) {
            // The unit is remembered by name and address, not by pointer, so the comparison still
            // holds after the device list has changed.
            z4SettingsUnitName = device->name;
            z4SettingsUnitIp = device->ip;
            dlgZ4Settings->loadFromDevice();
        }
        return;
    }
    dlgKorvelSettings->ftpPort = korvelFtpPort;
    dlgKorvelSettings->showForUnit(device);
}
