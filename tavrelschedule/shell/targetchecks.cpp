// Checks of a transfer's target unit before the transfer starts.

#include "mainwindow.h"

MainWindow::TargetCheck MainWindow::checkTransferTarget(CFullTask *, CTask *, CTransferThread *, CDevice *, DeviceLink *)
{
    return TargetCheck::Postponed;
}
