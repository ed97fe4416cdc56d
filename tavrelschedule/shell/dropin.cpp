// The drop-in folder watcher.

#include "mainwindow.h"

void MainWindow::OnCheckDropInFolder() {}
