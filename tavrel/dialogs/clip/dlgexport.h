#pragma once

// The export dialog: how one database clip is exported and where to. It
// offers the export kinds and file formats that fit the clip's stream type
// and audio, asks for each destination, and hands back one or two pairs of
// destination and export format name for the main window to turn into
// export tasks.

#include "ui_dlgexport.h"

#include <QDialog>
#include <QString>

class myCDB;

class DlgExport : public QDialog, public Ui::DlgExport
{
    Q_OBJECT

public:
    explicit DlgExport(QWidget *parent = nullptr);
    ~DlgExport() override;

    // Fills the dialog for `clip`; called once before the run.
    virtual void myInit();
    // Enables the format lists for the ticked export kind.
    virtual void updateChoices();

    // Set by the caller before myInit (not owned).
    myCDB *clip = nullptr;
    // Per pass: -1 until a known format was chosen, 0 audio file, 1 other.
    int passKinds[2] = { -1, -1 };
    // Pass 0: the only export or the video of a separate one; pass 1: the
    // audio of a separate export. A folder export hands back the chosen
    // folder; the export itself adds the clip's title below it.
    QString destinations[2];
    QString formats[2];
    bool hasAudio = false;
    // Where the choosers start; follows every chosen destination.
    QString exportFolder;

protected:
    void changeEvent(QEvent *event) override;

private slots:
    void on_rbExportVideo_clicked();
    void on_rbExportAudio_clicked();
    void on_rbExportAudioVideoToMov_clicked();
    void on_rbExportAudioVideoSeparately_clicked();
    void on_rbExportToMpg_clicked();
    void on_rbExportLocation_clicked();
    void on_rbExportDCP_clicked();
    void on_buttonBox_accepted();
    void on_buttonBox_rejected();

private:
    // One pass of the acceptance; false when it stopped.
    bool runPass(int pass);
};
