#pragma once

// The small modal dialog that asks for the device database type of a new
// clip database folder.

#include <QDialog>

#include "ui_dlgsetdbtype.h"

class dlgsetdbtype : public QDialog, public Ui::dlgsetdbtype
{
    Q_OBJECT

public:
    // `programIcon` is the program's own window icon.
    explicit dlgsetdbtype(QWidget *parent = nullptr, const QString &programIcon = QStringLiteral(":/images/Tavrel.png"));
    ~dlgsetdbtype() override;

    QString dbType() const;

protected:
    void changeEvent(QEvent *event) override;

private slots:
    void on_buttonBox_accepted();
};
