#pragma once

// Shows and sets the clock of the current Korvel unit. The unit counts
// seconds since 1970-01-01 00:00:00 as a wall-clock time without a zone:
// what the dialog shows is what the unit holds, and "Synchronize with PC"
// gives it the PC's local wall-clock time. The edit is held to what the
// unit's 32-bit count holds (up to 2038-01-19 03:14:07).

#include "ui_dlgkorveldatetime.h"

#include <QDateTime>
#include <QDialog>

class DialogHost;
struct DeviceLink;

class DlgKorvelDateTime : public QDialog, public Ui::DlgKorvelDateTime
{
    Q_OBJECT

public:
    // Reads the unit's clock at once.
    DlgKorvelDateTime(QWidget *parent, DialogHost *host);
    ~DlgKorvelDateTime() override;

    // The unit's count for these wall-clock fields (milliseconds dropped); -1
    // outside 1970-01-01 00:00:00 to 2038-01-19 03:14:07.
    static qint64 unitSeconds(const QDateTime &wallClock);

private slots:
    void on_pushButton1_clicked();
    void on_pbApply_clicked();
    void on_pbCancel_clicked();
    void on_pbrefresh_clicked();
    void on_dateTimeEdit_dateTimeChanged(const QDateTime &);

protected:
    void changeEvent(QEvent *e) override;

private:
    DeviceLink *connectedLink() const;
    void write(const QDateTime &wallClock);

    DialogHost *m_host;
};
