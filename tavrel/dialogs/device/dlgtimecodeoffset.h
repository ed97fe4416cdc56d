#pragma once

// Chooses how the timecode of the clip loaded on the selected unit changes:
// a timecode for the current frame (0), for the first frame (1), or back to
// the clip's own timecode (2), with a drop-frame choice. The main window
// fills it, runs it and applies what it reads back; the dialog sends nothing.

#include "ui_dlgtimecodeoffset.h"

#include <QDialog>

class DlgTimecodeOffset : public QDialog, public Ui::DlgTimecodeOffset
{
    Q_OBJECT

public:
    explicit DlgTimecodeOffset(QWidget *parent = nullptr);
    ~DlgTimecodeOffset() override;

public slots:
    // A revert needs no timecode: the field is enabled for choices 0 and 1.
    void rb_clicked(int id);
    void on_pbOk_clicked();
    void on_pbCancel_clicked();

protected:
    void changeEvent(QEvent *event) override;
};
