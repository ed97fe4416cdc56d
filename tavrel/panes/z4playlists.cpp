// Z4 segment playlists: chains of numbered segments on the unit.

#include "shell/mainwindow.h"

bool MainWindow::writeZ4Playlist() { return true; }
void MainWindow::openZ4Playlist(QListWidgetItem *) {}
void MainWindow::startZ4Playlist() {}
void MainWindow::deleteZ4Playlists(const QList<QListWidgetItem *> &) {}
