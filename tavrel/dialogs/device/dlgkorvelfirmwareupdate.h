#pragma once

// Firmware upgrade of a Korvel unit: a package (".pkg") is checked against the
// unit's firmware line by its file name, confirmed by the user, uploaded over
// FTP into the unit's folder "etc/rc.once/", and the unit is rebooted and
// awaited (DlgKorvelProgressWait).

#include "devices/ftpaddress.h"
#include "ui_dlgkorvelfirmwareupdate.h"

#include <QDialog>
#include <QString>

class CDevice;
class DialogHost;

class DlgKorvelFirmwareUpdate : public QDialog, public Ui::DlgKorvelFirmwareUpdate
{
    Q_OBJECT

public:
    DlgKorvelFirmwareUpdate(QWidget *parent, DialogHost *host);
    ~DlgKorvelFirmwareUpdate() override;

    // Gives the current device.
    DialogHost *mainWindow;
    // The unit's firmware-upload account; the password is a setting.
    QString ftpPassword;
    QString ftpUser;
    // The unit's address text; set by the caller.
    QString deviceAddress;
    quint16 ftpPort = kFtpPort;
    // Tick of the wait after the upload (tests shorten it).
    int waitTickMs = 1000;

    // Units of firmware 5.x or 1.5 take the new packages, all others the old.
    static bool isNewFirmwareLine(const CDevice *device);
    // Whether a package of that path fits a unit of that line; the file name
    // alone counts, and it must begin with the marker (case-sensitive).
    static bool packageFits(const QString &path, bool newLine);

private slots:
    void on_pbBrowse_clicked();
    void on_pbOk_clicked();
    void on_pbCancel_clicked();

protected:
    void changeEvent(QEvent *e) override;
};
