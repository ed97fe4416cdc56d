#pragma once

// Before a 3D merge: which of the two selected clips is the left eye. The
// two choices never name the same clip.

#include "ui_dlgmergeleftright.h"

#include <QDialog>

class DlgMergeLeftRight : public QDialog, public Ui::DlgMergeLeftRight
{
    Q_OBJECT

public:
    explicit DlgMergeLeftRight(QWidget *parent);
    ~DlgMergeLeftRight() override;

    void updateOkButton();

public slots:
    void on_cbLeft_activated(int iPos);
    void on_cbRight_activated(int iPos);
    void on_pbOk_clicked();
    void on_pbCancel_clicked();

protected:
    void changeEvent(QEvent *event) override;
};
