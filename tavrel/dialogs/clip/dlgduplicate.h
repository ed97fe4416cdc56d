#pragma once

// The duplicate dialog: names the database clip selected for a duplicate or
// split and offers to leave its audio tracks out.

#include "ui_dlgduplicate.h"

#include <QDialog>

class DlgDuplicate : public QDialog, public Ui::DlgDuplicate
{
    Q_OBJECT

public:
    explicit DlgDuplicate(QWidget *parent = nullptr);
    ~DlgDuplicate() override;

protected:
    void changeEvent(QEvent *event) override;
};
