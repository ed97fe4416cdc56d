// Placeholder until the owning share is merged; deleted then.

#include "shell/mainwindow.h"

void MainWindow::updateDeviceStatus()
{
}

void MainWindow::on_pbUpdateDeviceClipList_clicked()
{
}

void MainWindow::on_twDevice_itemClicked(QTreeWidgetItem *, int)
{
}
