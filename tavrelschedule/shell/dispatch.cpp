// The dispatcher: database switch, conversion pass, transfer pass.

#include "mainwindow.h"

void MainWindow::dispatchTasks() {}
