// Placeholder until the owning share is merged; deleted then.

#include "shell/mainwindow.h"

void MainWindow::resetDevicePane()
{
}

void MainWindow::clearDeviceClipPane()
{
}

void MainWindow::fillDeviceTree()
{
}

void MainWindow::loadKorvelThumbnail(CDevice *, const QString &)
{
}

bool MainWindow::loadKorvelSettingsFromDevice(CDevice *)
{
    return false;
}
