#pragma once

// The modeless settings dialog of one Korvel unit: the unit's configuration
// file fetched over FTP and shown on two pages, read back into the record and
// sent to the unit to take over, to keep as its defaults or to reload;
// settings files exported and imported on the PC; the unit's playlists,
// autostart and logo choices listed from the unit; reboot. The dialog stays
// bound to the unit it was opened for, whatever the window selects meanwhile.

#include "dlgkorvelsettingsform.h"

#include "devices/devicesettings.h"
#include "devices/ftpaddress.h"

#include <QDialog>
#include <QString>

#include <functional>

class CDevice;
class DialogHost;
class QListWidgetItem;

class DlgKorvelSettings : public QDialog, public Ui::DlgKorvelSettings
{
    Q_OBJECT

public:
    DlgKorvelSettings(QWidget *parent, DialogHost *host);
    ~DlgKorvelSettings() override;

    // What the settings button does for a Korvel unit: show the dialog and,
    // unless it already shows that unit, bind it to the unit and read the
    // unit's settings.
    void showForUnit(CDevice *device);
    // Adapts the pages to the unit's firmware and takes its version texts.
    void updateFeatures();

    // Fills the pages from a configuration file (through `settings`); false
    // when refused or the file could not be read.
    bool showConfiguration(const QString &path);
    // Stores the pages into `settings`; always 0.
    int collectConfiguration();
    // Refills the autostart choices (and the playlist page) from the unit.
    void fillAutostartList();

    // The unit the dialog works on: the one bound by showForUnit (or whose
    // address was set), else the window's current unit. Null when gone.
    CDevice *unit() const;

    QString deviceAddress;
    bool transferBusy = false;
    bool savingDefaults = false;
    bool timeModeChanged = false;
    QListWidgetItem *selectedPlaylist = nullptr;
    CDeviceSettings settings;
    DialogHost *host;
    QString ftpUser;
    QString ftpPassword;
    bool wipeSyncArmed = true;
    QString remoteSettingsFile;
    QString localSettingsFile;

    // The window's video standard (a row of videoStandards), the reference
    // of the wipe duration in frames.
    int videoStandardIndex = 0;
    // FTP port and the unit's settle time after a command (tests shorten it).
    quint16 ftpPort = kFtpPort;
    int unitSettleMs = 1000;

    // What the dialog asks of the window beyond the host interface; each may
    // be left empty.
    std::function<QString()> firmwareVersionLine; // "Firmware version : ..."
    std::function<QString()> sdiVersionLine;      // "KRVSDI version : ..."
    std::function<void()> refreshConnections;     // after a reboot
    std::function<void()> reloadDeviceClips;      // after a time-mode change

public slots:
    void on_pbDiscard_clicked();
    void on_pbSaveSettings_clicked();
    void on_pbSave_clicked();
    void on_pbSaveDefaults_clicked();
    void on_pbLoadSettings_clicked();
    void on_pbReboot_clicked();
    void on_pbSend_clicked();
    void on_pbGet_clicked();
    void on_pbDelete_clicked();
    void on_pbStart_clicked();
    void on_pbClose_clicked();
    void on_pbUpdate_clicked();
    void reject() override;

protected:
    void changeEvent(QEvent *event) override;

private slots:
    void on_cbFormat_textActivated(const QString &text);
    void on_cbTime_textActivated(const QString &text);
    void on_sbWipeDelayFrame_valueChanged(int);
    void on_sbWipeDelay_valueChanged(int);
    void on_cbWipeTrigger_activated(int index);
    void on_cbBIWHDSDI_ext_activated(int);
    void on_lvPlaylist_itemDoubleClicked(QListWidgetItem *item);
    void on_lvPlaylist_itemClicked(QListWidgetItem *item);
    void on_cbTypeAutostart_activated(int);

private:
    // The bound unit when it is connected and has a control link, else null.
    CDevice *connectedUnit() const;
    bool refuseUnconnected(CDevice **device);
    double frameRate() const;
    QString settingsFolder() const;
    void setSettingsPaths();
    // Apply and Save as defaults: write, upload, the commands, read back.
    void sendSettings(bool defaults);
    // The pages hold the configuration read from the unit the dialog works on.
    bool pagesHoldUnit() const;
    // A read that failed: pages holding another unit's values are emptied, so
    // that nothing of that unit can reach this one.
    void readFailed();
    void clearPages();
    void setSendEnabled(bool enabled);

    void showLogoChoice(CDevice *device);
    void showAutostartChoices(CDevice *device);
    void collectLogoChoice();
    void collectAutostartChoices();
    int formatShownIndex() const;

    QString m_boundName;
    // Name and address of the unit whose configuration the pages hold.
    QString m_readName;
    QString m_readAddress;
};
