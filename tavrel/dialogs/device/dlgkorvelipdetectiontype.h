#pragma once

// How to reach the Korvel unit whose network settings are to change: the
// current device's network link, or a serial port. Reads the settings, lets
// the user edit them, writes them back, follows a new address in the device
// list when the user agrees, and reboots the unit when anything changed.

#include "ui_dlgkorvelipdetectiontype.h"

#include <QDialog>

class DialogHost;

class DlgKorvelIpDetectionType : public QDialog, public Ui::DlgKorvelIpDetectionType
{
    Q_OBJECT

public:
    // The current device's way is offered when it is a connected Korvel unit;
    // otherwise the serial port is chosen.
    DlgKorvelIpDetectionType(QWidget *parent, DialogHost *host);
    ~DlgKorvelIpDetectionType() override;

    DialogHost *mainWindow;

private slots:
    void on_pbCancel_clicked();
    void on_pbOk_clicked();

protected:
    void changeEvent(QEvent *e) override;
};
