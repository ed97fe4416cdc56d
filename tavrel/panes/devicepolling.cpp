// Connection polling of the listed units, a few per timer tick, with the
// tree rebuilt when a state changed and the list saved when a unit turned
// out to be of another type; and the two operations that empty the device
// pane when the current unit changes or goes.

#include "shell/mainwindow.h"

#include "dialogs/device/dlgdevicestatus.h"
#include "dialogs/device/dlgkorvelsettings.h"
#include "dialogs/device/dlglocate.h"
#include "dialogs/device/dlgsendcommand.h"
#include "dialogs/z4/dlgz4settings.h"
#include "settings/settings.h"

void MainWindow::OnTimerUpdateConnectionStatus()
{
    updateConnectionStatus();
}

void MainWindow::pollDeviceConnection(CDevice *device, bool *rebuildTree, bool *saveList, bool *reloadClips)
{
    const int before = device->state;
    bool typeChanged = false;
    const bool unchanged = device->updateConnection(&typeChanged);
    if (!unchanged || device->state != before)
        *rebuildTree = true;
    if (typeChanged)
        *saveList = true;
    if (device == deviceManager.currentDevice()) {
        if (device->state != 1)
            clearDeviceClipPane();
        else if (before == 0)
            *reloadClips = true;
    }
}

void MainWindow::updateConnectionStatus()
{
    bool rebuildTree = false;
    bool saveList = false;
    bool reloadClips = false;

    if (pollGroupIndex == -1 && pollDeviceIndex == -1) {
        for (int g = 0; g < deviceManager.groupCount(); ++g) {
            CGroup *group = deviceManager.groupAt(g);
            for (int d = 0; group && d < group->devices.size(); ++d)
                pollDeviceConnection(group->deviceAt(d), &rebuildTree, &saveList, &reloadClips);
        }
        pollGroupIndex = 0;
        pollDeviceIndex = 0;
    } else {
        if (deviceManager.groupCount() == 0)
            return;
        for (;;) {
            if (pollGroupIndex >= deviceManager.groupCount()) {
                pollGroupIndex = 0;
                pollDeviceIndex = 0;
                break;
            }
            CGroup *group = deviceManager.groupAt(pollGroupIndex);
            const int count = int(group->devices.size());
            if (count == 0 || pollDeviceIndex >= count) {
                ++pollGroupIndex;
                pollDeviceIndex = 0;
                continue;
            }
            const int first = pollDeviceIndex;
            int polled = 0;
            // The list of the group may change under a poll (a dialog), so
            // each unit is looked up again.
            for (int d = first; d < first + 3; ++d) {
                CDevice *device = group->deviceAt(d);
                if (!device)
                    break;
                pollDeviceConnection(device, &rebuildTree, &saveList, &reloadClips);
                ++polled;
            }
            if (polled == 3 && first + 3 < group->devices.size()) {
                pollDeviceIndex = first + 3;
            } else {
                ++pollGroupIndex;
                pollDeviceIndex = 0;
            }
            break;
        }
    }

    if (rebuildTree) {
        fillDeviceTree();
        updateUiState();
    }
    if (saveList)
        saveDeviceList(globalSettings().deviceListFile(), false);
    if (reloadClips)
        on_pbUpdateDeviceClipList_clicked();
}

void MainWindow::clearDeviceClipPane()
{
    lwClipList->clear();
    const QList<QDialog *> dialogs = { dlgKorvelSettings, dlgZ4Settings, dlgLocate, dlgDeviceStatus,
        dlgSendCommand };
    for (QDialog *dlg : dialogs) {
        if (dlg && !dlg->isHidden())
            dlg->reject();
    }
    if (tabClip->currentIndex() != 0)
        tabClip->setCurrentIndex(0);
}

void MainWindow::resetDevicePane()
{
    for (int row = tablePlClipList->rowCount() - 1; row >= 0; --row)
        tablePlClipList->removeRow(row);
    for (int row = tablePl->rowCount() - 1; row >= 0; --row)
        tablePl->removeRow(row);
    playlistTableEditable = false;
    clearDeviceClipPane();
    loadKorvelThumbnail(nullptr, QString());
    edFile->setText(QString());
    // No figure of another unit stays shown.
    tlDiskFreeSpace->clear();
}
