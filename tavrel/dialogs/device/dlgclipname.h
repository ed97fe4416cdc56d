#pragma once

// Asks for a new clip name and refuses names holding characters unfit for
// clip and file names.

#include "ui_dlgclipname.h"

#include <QDialog>
#include <QString>

class DlgClipName : public QDialog, public Ui::DlgClipName
{
    Q_OBJECT

public:
    explicit DlgClipName(QWidget *parent = nullptr);
    ~DlgClipName() override;

    // Title "Rename <clipName> file :".
    void setRenameTitle();

    // The name of an accepted run; set only by a name that passed the check.
    QString clipName;

    // True when the name holds none of the refused characters.
    static bool isValidName(const QString &name);

protected:
    void changeEvent(QEvent *event) override;

private slots:
    void on_buttonBox_accepted();
    void on_buttonBox_rejected();
};
