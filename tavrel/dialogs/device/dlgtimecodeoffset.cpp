/*
 * Offers three exclusive choices and a timecode field that follows them, then closes with accept
 * or reject for the caller to read the widgets.
 */
#include "dialogs/device/dlgtimecodeoffset.h"

#include "dialogs/device/deviceresources.h"

#include <QEvent>
#include <QIcon>

DlgTimecodeOffset::DlgTimecodeOffset(QWidget *parent)
    : QDialog(parent)
{
    initDeviceDialogResources();
    setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/images/Tavrel.png")));
    setWindowTitle(QStringLiteral("Tavrel"));
    // rb_clicked() compares these numbers, so they must change together.
    buttonGroup->setId(rbCurrentPos, 0);
    buttonGroup->setId(rbStartPos, 1);
    buttonGroup->setId(rbRevert, 2);
    // idClicked does not fire for setChecked(), so code that preselects a button must set the
    // field's state too.
    connect(buttonGroup, &QButtonGroup::idClicked, this, &DlgTimecodeOffset::rb_clicked);
}

DlgTimecodeOffset::~DlgTimecodeOffset() = default;

void DlgTimecodeOffset::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslateUi(this);
}

void DlgTimecodeOffset::rb_clicked(int id)
{
    edTCOffset->setEnabled(id == 0 || id == 1);
}

void DlgTimecodeOffset::on_pbOk_clicked()
{
    accept();
}

void DlgTimecodeOffset::on_pbCancel_clicked()
{
    reject();
}
