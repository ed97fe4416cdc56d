#pragma once

// The network settings of a Korvel unit in twelve spin boxes (address,
// subnet mask, gateway); its creator fills and reads them.

#include "ui_dlgkorvelip.h"

#include <QDialog>
#include <QString>

class DlgKorvelIp : public QDialog, public Ui::DlgKorvelIp
{
    Q_OBJECT

public:
    explicit DlgKorvelIp(QWidget *parent = nullptr);
    ~DlgKorvelIp() override;

    // "%d.%d.%d.%d" texts in and out; a text that is no address shows 0.0.0.0.
    void setAddresses(const QString &ip, const QString &mask, const QString &gateway);
    QString ip() const;
    QString mask() const;
    QString gateway() const;

private slots:
    void on_pbCancel_clicked();
    void on_pbOk_clicked();

protected:
    void changeEvent(QEvent *e) override;

private:
    // A gateway of 0.0.0.0 (none) passes only when the unit reported it.
    QString m_readGateway;
};
