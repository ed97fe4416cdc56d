#pragma once

// Waits for a Korvel unit to come back after a reboot: reboots it through its
// control link, then polls it once a tick. After a firmware upgrade it
// reports the new firmware and SDI board versions (or the failure); in reboot
// mode it only waits, at most 180 ticks, and ends silently. Escape and the
// window's close button do not end a wait.

#include "ui_dlgkorvelprogresswait.h"

#include <QDialog>
#include <QString>

class DlgKorvelFirmwareUpdate;
class QTimer;

class DlgKorvelProgressWait : public QDialog, public Ui::DlgKorvelProgressWait
{
    Q_OBJECT

public:
    explicit DlgKorvelProgressWait(QWidget *parent = nullptr);
    ~DlgKorvelProgressWait() override;

    // Seconds (ticks) since StartTimer.
    int tickCount = 0;
    // Upgrade mode: the dialog whose package path the wait reports on.
    DlgKorvelFirmwareUpdate *firmwareDialog = nullptr;
    bool rebootMode = false;
    QTimer *timer = nullptr;
    // The unit's control link name (its address text, or a serial port).
    QString address;
    QString packagePath;
    // Length of one tick; a second on a unit (tests shorten it).
    int tickMs = 1000;

    // True when a package of that path is for the unit's SDI board.
    static bool isSdiPackage(const QString &path);
    // The version text of a 95 sense reply buffer: its data bytes up to the
    // first NUL.
    static QString versionText(const quint8 *reply);

public slots:
    void reject() override;
    virtual void ontimer();
    virtual void StartTimer(QString unitAddress);

protected:
    void changeEvent(QEvent *e) override;

private:
    void finish();

    bool m_waitCursor = false;
    // The unit took the reboot command; it has been silent since; the
    // firmware version it reported before.
    bool m_rebootAcknowledged = false;
    bool m_wentSilent = false;
    QString m_versionBefore;
};
