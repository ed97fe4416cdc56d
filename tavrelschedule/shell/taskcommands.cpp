// Commands that other programs write into task files.

#include "mainwindow.h"

void MainWindow::processTaskCommands(bool) {}
