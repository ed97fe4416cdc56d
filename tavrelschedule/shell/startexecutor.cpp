// Start-up of the executor and of the one-shot modes, and the task check.

#include "mainwindow.h"

#include "settings/utils.h"

bool MainWindow::startExecutor(bool) { return false; }
void MainWindow::loadStyleSheet() {}
bool MainWindow::OnCheckTask() { return true; }
void MainWindow::waitMs(int milliseconds) { sleepMs(milliseconds); }
