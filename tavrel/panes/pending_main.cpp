// Placeholders until the owning shares are merged; deleted then. Each owner
// removes the lines of its own operations from this file.
#include "shell/mainwindow.h"

bool MainWindow::startTransferChild(const QStringList &) { return false; }
void MainWindow::OnDuplicate() {}
void MainWindow::OnSplit() {}
void MainWindow::OnAudioDubbing() {}
void MainWindow::OnMerge() {}
