#pragma once

// The device status window: the ten status bytes of the selected unit, one
// row each, with the byte in hexadecimal and the names of its set bits. The
// main window owns the one instance, keeps it hidden or shown and refreshes
// it from its status poll.

#include "ui_dlgdevicestatus.h"

#include <QDialog>

class DialogHost;
class QAbstractButton;

class DlgDeviceStatus : public QDialog, public Ui::DlgDeviceStatus
{
    Q_OBJECT

public:
    DlgDeviceStatus(DialogHost *host, QWidget *parent = nullptr);
    ~DlgDeviceStatus() override;

    // Fills the table from the status bytes of the selected unit's last
    // status sense; every cell empty while no connected unit is selected.
    void updateStatus();

    // The names of the 80 status bits, bit 7 first in each row; "??" for a
    // bit without a name.
    static const char *const statusBitNames[10][8];

public slots:
    // Hides the window and hands the focus back to the main window.
    void reject() override;

protected:
    void changeEvent(QEvent *event) override;

private slots:
    void on_buttonBox_clicked(QAbstractButton *button);

private:
    void setAllCells(const QString &text);

    DialogHost *m_host;
};
