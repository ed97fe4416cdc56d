#pragma once

// Adds a unit to the device list or edits a listed one: name, IPv4 address,
// group, type (that of the open clip database for a new unit) and, for cinema
// servers and Vestaline units, the login and password (shown masked). A name
// that another listed unit bears, and when adding an address another unit
// has, are refused with a message and the dialog stays open.

#include "devices/device.h"
#include "ui_dgladddevice.h"

#include <QDialog>

class DialogHost;

class DglAddDevice : public QDialog, public Ui::DglAddDevice
{
    Q_OBJECT

public:
    DglAddDevice(QWidget *parent, DialogHost *host);
    ~DglAddDevice() override;

    // 0 add, 1 edit; before myInit.
    void setEditDevice(int mode) { editMode = mode; }
    void setDevice(const CDevice &d) { device = d; }
    // Fills the widgets from the record. False, after a message, when the
    // record's group (or, when editing, the listed unit) is not in the device
    // list: exec() then returns Rejected at once.
    bool myInit();
    CDevice getDevice() const { return device; }

    int exec() override;

private slots:
    void on_sb4_valueChanged(int);
    void on_sb3_valueChanged(int);
    void on_sb2_valueChanged(int);
    void on_sb1_valueChanged(int);
    void on_edName_textEdited(const QString &);
    void on_cbType_activated(int);
    void on_pbCancel_clicked();
    void on_pbAdd_clicked();

protected:
    void changeEvent(QEvent *e) override;

private:
    void checkFields();
    QString addressText() const;

    DialogHost *m_host;
    int editMode = 0;
    int groupIndex = -1;
    int deviceIndex = -1;
    CDevice device;
    bool m_refused = false;
};
