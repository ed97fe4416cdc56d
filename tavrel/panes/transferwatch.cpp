// The transfer watch: while TavrelSchedule sends a clip to a Z4 unit or
// reads one from it, that unit is busy: neither polled nor commanded. The
// busy flags are derived anew from the task list on every tick of the
// 1500 ms timer, and the pane follows the selected unit's changes.

#include "shell/mainwindow.h"

#include "clipdb/dbmanager.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"

namespace
{

bool isRunning(const QString &status)
{
    return status == QLatin1String("Running");
}

// Only clips of these codecs go to Z4 units or come from them.
bool isZ4Codec(const QString &codec)
{
    return codec == QLatin1String("UNCOMP") || codec == QLatin1String("JPEG 2000");
}

// The address row under a unit's row in the device tree.
QTreeWidgetItem *addressRow(QTreeWidget *tree, const CDevice *device)
{
    for (int g = 0; g < tree->topLevelItemCount(); ++g) {
        QTreeWidgetItem *group = tree->topLevelItem(g);
        for (int u = 0; u < group->childCount(); ++u) {
            QTreeWidgetItem *unit = group->child(u);
            if (unit != device->treeItem && unit->text(0) != device->name)
                continue;
            for (int c = 0; c < unit->childCount(); ++c) {
                if (unit->child(c)->text(0) == device->ip)
                    return unit->child(c);
            }
        }
    }
    return nullptr;
}

} // namespace

void MainWindow::OnTimerCheckEvents()
{
    checkEvents();
}

bool MainWindow::checkEvents()
{
    CDevice *current = deviceManager.currentDevice();
    const bool wasBusy = current && current->busy;

    const QString dbType = hostDatabaseType();
    if (dbType != QLatin1String("Z4_UNCOMPRESSED") && dbType != QLatin1String("Z4_HD"))
        return false;

    deviceManager.clearBusyFlags();
    for (int f = 0; taskManager && f < taskManager->fullTaskCount(); ++f) {
        const CFullTask *job = taskManager->fullTaskAt(f);
        if (!job)
            continue;
        for (const CTask *step : job->tasks) {
            if (!step->isTransfer() || !isRunning(step->status) || !isZ4Codec(step->profileCodec()))
                continue;
            const QString address = step->transferIp();
            CDevice *unit = address.isEmpty() ? nullptr : deviceManager.findDeviceByIp(address);
            if (!unit)
                continue;
            unit->busy = true;
            if (unit == current)
                resetDevicePane();
        }

        const CTask *first = job->taskAt(0);
        if (!first || !isRunning(job->status) || !isZ4Codec(job->encoding))
            continue;
        if (!first->sourceFile(0).contains(QLatin1String("tcp:/")))
            continue;
        const QString address = first->job.input(0) ? first->job.input(0)->remoteIp : QString();
        CDevice *source = address.isEmpty() ? nullptr : deviceManager.findDeviceByIp(address);
        if (!source)
            continue;
        source->busy = true;
        // The selected clip must not outlive the list it points into.
        for (const DeviceClip &clip : std::as_const(source->clips.items)) {
            if (&clip == selectedDeviceClip)
                selectedDeviceClip = nullptr;
        }
        source->clips = CDeviceClipList();
    }

    if (current && current->busy != wasBusy) {
        if (current->busy) {
            resetDevicePane();
            tabClip->setCurrentIndex(0);
        } else if (QTreeWidgetItem *row = addressRow(twDevice, current)) {
            // The row is disabled, so no view selects it: it goes the way of
            // a click on it, which selects the unit and reloads the pane.
            Q_EMIT twDevice->itemClicked(row, 0);
        }
        fillDeviceTree();
    }
    return true;
}
