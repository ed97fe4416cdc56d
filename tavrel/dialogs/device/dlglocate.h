#pragma once

// The transport window: cue the selected unit to a typed timecode, step it a
// frame, rewind, fast-forward, and shuttle it with a spring-loaded slider.
// Every action goes at once to the unit selected in the main window; the
// window keeps no device state. The main window owns the one instance.

#include "ui_dlglocate.h"

#include <QDialog>

class DialogHost;

class DlgLocate : public QDialog, public Ui::DlgLocate
{
    Q_OBJECT

public:
    DlgLocate(DialogHost *host, QWidget *parent = nullptr);
    ~DlgLocate() override;

    // Shows rewind, fast forward and the shuttle only for units that have
    // them; the owner calls it before showing the window.
    virtual void updateControls();

    // True while the user holds the slider handle.
    bool shuttleDragging = false;

protected:
    void changeEvent(QEvent *event) override;

private slots:
    void on_buttonBox_rejected();
    void on_sliderShuttle_2_sliderPressed();
    void on_sliderShuttle_2_valueChanged(int value);
    void on_sliderShuttle_2_sliderMoved(int position);
    void on_sliderShuttle_2_sliderReleased();
    void on_pbPlusplus_2_clicked();
    void on_pbMinusMinus_2_clicked();
    void on_pbRewind_2_clicked();
    void on_pbFF_2_clicked();
    void on_buttonBox_accepted();
    void on_pbLocate_2_clicked();

private:
    DialogHost *m_host;
};
