// Handing a task-list entry to the conversion-side workers.

#include "mainwindow.h"

bool MainWindow::startImportTask(CFullTask *) { return false; }
void MainWindow::startExportTask(CFullTask *) {}
void MainWindow::startAudioDubTask(CFullTask *) {}
