#pragma once

// Asks for the audio delay of the selected unit, -30 to +30; the caller puts
// the start value into sbAudioDelay and sends the value of an accepted run.

#include "ui_dlgaudiodelay.h"

#include <QDialog>

class DlgAudioDelay : public QDialog, public Ui::DlgAudioDelay
{
    Q_OBJECT

public:
    explicit DlgAudioDelay(QWidget *parent = nullptr);
    ~DlgAudioDelay() override;

public slots:
    virtual void on_pbOk_clicked();
    virtual void on_pbCancel_clicked();

protected:
    void changeEvent(QEvent *event) override;
};
