// Placeholders until the owning shares are merged; deleted then. Each owner
// removes the lines of its own operations from this file.
#include "shell/mainwindow.h"

void MainWindow::readPlaylistFile(const QString &) {}
bool MainWindow::writeCplPlaylistFile(const QString &) { return false; }
void MainWindow::swapTableRows(QTableWidget *, int, int) {}
