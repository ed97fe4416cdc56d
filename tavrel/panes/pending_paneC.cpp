// Placeholder until the owning share is merged; deleted then.

#include "shell/mainwindow.h"

void MainWindow::resetDevicePane() { }
void MainWindow::fillDeviceTree() { }
void MainWindow::on_pbUpdateDeviceClipList_clicked() { }
void MainWindow::on_twDevice_itemClicked(QTreeWidgetItem *, int) { }
