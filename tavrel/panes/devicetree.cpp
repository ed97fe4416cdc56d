// The device tree and the device list behind it: loading and saving the list,
// rebuilding the tree (with the filter by the open database's type and the
// kept expand state), new and edited groups and units, and the checks that
// tell whether a listed task still sends to a unit or a group.

#include "shell/mainwindow.h"

#include "dialogs/device/dgladddevice.h"
#include "dialogs/device/dlgaddgroup.h"
#include "settings/settings.h"
#include "settings/utils.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"

#include <QSignalBlocker>
#include <QThread>

namespace
{

bool isFinishedStatus(const QString &status)
{
    return status == QLatin1String("Failed") || status == QLatin1String("Done") || status == QLatin1String("Done ")
        || status == QLatin1String("Cancelled");
}

} // namespace

bool MainWindow::loadDeviceList()
{
    const QString path = globalSettings().deviceListFile();
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (deviceManager.load(path))
            return true;
        QThread::msleep(static_cast<unsigned long>(deviceListRetryMs));
    }
    return false;
}

void MainWindow::fillDeviceTree()
{
    {
        // A rebuild passes through an empty selection, which the selection
        // slot would take for the user deselecting the current unit.
        const QSignalBlocker quiet(twDevice);
        twDevice->clear();
        deviceManager.fillTree(twDevice, hostDatabaseType(), !globalSettings().displayAllDevice(), false);
    }
    updateUiState();
}

void MainWindow::rememberDeviceExpandState(QTreeWidgetItem *item, bool expanded)
{
    if (!item)
        return;
    if (QTreeWidgetItem *parent = item->parent()) {
        CGroup *group = deviceManager.findGroup(parent->text(0));
        if (!group)
            return;
        if (CDevice *device = group->findDevice(item->text(0)))
            device->expanded = expanded;
        return;
    }
    if (CGroup *group = deviceManager.findGroup(item->text(0)))
        group->expanded = expanded;
}

void MainWindow::on_twDevice_itemExpanded(QTreeWidgetItem *item)
{
    rememberDeviceExpandState(item, true);
}

void MainWindow::on_twDevice_itemCollapsed(QTreeWidgetItem *item)
{
    rememberDeviceExpandState(item, false);
}

void MainWindow::on_action_Display_only_devices_compatible_with_database_toggled(bool checked)
{
    const QString value = checked ? QStringLiteral("0") : QStringLiteral("1");
    globalSettings().setValue(QStringLiteral("/settings/DisplayAllDevice"), value);
    globalSettings().setDisplayAllDevice(value == QLatin1String("1"));
    fillDeviceTree();
}

void MainWindow::on_pbNewGroup_clicked()
{
    DlgAddGroup dlg(this, this);
    dlg.setEditGroup(0);
    dlg.myInit();
    change_timer_state(false);
    const int result = dlg.exec();
    change_timer_state(true);
    if (result != QDialog::Accepted)
        return;
    const CGroup group = dlg.getGroup();
    deviceManager.clearSelection();
    deviceManager.groups.append(group);
    resetDevicePane();
    deviceManager.selectGroupByName(group.name);
    saveDeviceList(globalSettings().deviceListFile(), false);
    fillDeviceTree();
    updateUiState();
}

void MainWindow::on_pbEdit_clicked()
{
    CDevice *device = deviceManager.currentDevice();
    CGroup *group = deviceManager.currentGroup();
    if (!device && !group)
        return;
    if (!device) {
        DlgAddGroup dlg(this, this);
        dlg.setEditGroup(1);
        dlg.setGroup(*group);
        dlg.myInit();
        change_timer_state(false);
        const int result = dlg.exec();
        change_timer_state(true);
        // The dialog may have run a while: the group must still be listed.
        group = deviceManager.currentGroup();
        if (result == QDialog::Accepted && group) {
            // The dialog edits the name only; the unit records stay where
            // they are (the selection and the dialogs point at them).
            const CGroup edited = dlg.getGroup();
            group->name = edited.name;
            group->expanded = edited.expanded;
            for (CDevice &d : group->devices)
                d.group = group->name;
        }
    } else {
        DglAddDevice dlg(this, this);
        dlg.setEditDevice(1);
        dlg.setDevice(*device);
        dlg.myInit();
        change_timer_state(false);
        const int result = dlg.exec();
        change_timer_state(true);
        device = deviceManager.currentDevice();
        if (result == QDialog::Accepted && device) {
            QTreeWidgetItem *item = device->treeItem;
            *device = dlg.getDevice();
            device->treeItem = item;
        }
    }
    saveDeviceList(globalSettings().deviceListFile(), false);
    fillDeviceTree();
}

bool MainWindow::isDeviceUsedByTasks(const CDevice *device)
{
    if (!device || !taskManager)
        return false;
    for (int i = 0; i < taskManager->fullTaskCount(); ++i) {
        const CFullTask *job = taskManager->fullTaskAt(i);
        if (!job || isFinishedStatus(job->status))
            continue;
        for (const CTask *step : job->tasks) {
            if (isFinishedStatus(step->status))
                continue;
            if (step->transferIp() == device->ip)
                return true;
        }
    }
    return false;
}

bool MainWindow::isGroupUsedByTasks(const CGroup *group)
{
    if (!group || !taskManager)
        return false;
    for (int i = 0; i < taskManager->fullTaskCount(); ++i) {
        const CFullTask *job = taskManager->fullTaskAt(i);
        if (!job)
            continue;
        for (const CTask *step : job->tasks) {
            const QString address = step->transferIp();
            for (const CDevice &d : group->devices) {
                if (address == d.ip)
                    return true;
            }
        }
    }
    return false;
}
