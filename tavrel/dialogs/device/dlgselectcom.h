#pragma once

// Picks one of the serial ports found when the program started; item i of
// cbCom stands for entry i of the serial port table.

#include "ui_dlgselectcom.h"

#include <QDialog>

class DlgSelectCom : public QDialog, public Ui::DlgSelectCom
{
    Q_OBJECT

public:
    explicit DlgSelectCom(QWidget *parent = nullptr);
    ~DlgSelectCom() override;

    // Port name of the chosen entry; empty when the choice names none.
    QString chosenPort() const;

private slots:
    void on_buttonBox_rejected();
    void on_buttonBox_accepted();

protected:
    void changeEvent(QEvent *e) override;
};
