#pragma once

// The about box of the windowed programs: the program's picture as window
// icon, its name as title and a "<name>, Release version <version>" line.
// The caller names the program, so Tavrel and TavrelTransfer share it.

#include "ui_dlgabout.h"

#include <QDialog>
#include <QString>

class DlgAbout : public QDialog, public Ui::DlgAbout
{
    Q_OBJECT

public:
    DlgAbout(const QString &iconPath, const QString &programName, const QString &version,
        QWidget *parent = nullptr);
    ~DlgAbout() override;

protected:
    void changeEvent(QEvent *e) override;

private slots:
    void on_buttonBox_accepted();
};
