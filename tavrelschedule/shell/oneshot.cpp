// The one-shot "-export" and "-merge" jobs and the report window's button.

#include "mainwindow.h"

bool MainWindow::runExportJob(const QString &) { return false; }
bool MainWindow::runMergeJob(const QString &, const QString &, const QString &, const QString &, const QString &,
    const QString &, bool)
{
    return false;
}
void MainWindow::on_pbCancel_clicked(QAbstractButton *) {}
