#pragma once

// Asks for one in-point or out-point of a device playlist entry, within the
// bounds the caller gives, and can cue the selected unit to it first. Run
// modally by the main window, which reads edTC back after an accepted run.

#include "ui_dlgtimecode.h"

#include <QDialog>
#include <QString>

class DialogHost;

class DlgTimecode : public QDialog, public Ui::DlgTimecode
{
    Q_OBJECT

public:
    DlgTimecode(DialogHost *host, QWidget *parent = nullptr);
    ~DlgTimecode() override;

    // An out-point: 00:00:00:00 is refused.
    bool isOutPoint = false;
    // Bounds as timecode texts HH:MM:SS:FF (':' or ';' separators); an
    // empty bound counts as 0.
    QString maxTimecode;
    QString minTimecode;
    // The clip on the unit that Locate cues.
    QString clipId;

public slots:
    void on_pbCancel_clicked();
    void on_pbApply_clicked();
    void on_pbLocate_clicked();

protected:
    void changeEvent(QEvent *event) override;

private:
    DialogHost *m_host;
};
