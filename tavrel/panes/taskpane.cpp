#include "shell/mainwindow.h"

void MainWindow::startDaemon()
{
}

void MainWindow::selectTaskItem(QTreeWidgetItem *)
{
}
