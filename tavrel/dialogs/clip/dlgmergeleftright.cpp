/*
 * Keeps two combo boxes on different entries: a pick that equals the other box's entry moves that
 * other box, and OK is enabled only while the two indexes differ.
 */
#include "dlgmergeleftright.h"

#include <QEvent>
#include <QIcon>

DlgMergeLeftRight::DlgMergeLeftRight(QWidget *parent) : QDialog(parent)
{
    setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/images/Tavrel.png")));
    setWindowTitle(QString());
}

DlgMergeLeftRight::~DlgMergeLeftRight() = default;

void DlgMergeLeftRight::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() != QEvent::LanguageChange)
        return;
    // The combo boxes hold the caller's titles: only the form's texts.
    retranslateUi(this);
    setWindowTitle(QString());
}

// Code that fills or presets the boxes has to call this itself, because activated is emitted only
// for a user's pick.
void DlgMergeLeftRight::updateOkButton()
{
    pbOk->setEnabled(cbRight->currentIndex() != cbLeft->currentIndex());
}

void DlgMergeLeftRight::on_cbLeft_activated(int iPos)
{
    // If both boxes now stand at 1, the right one moves to 0; setCurrentIndex emits no activated,
    // so the other slot does not run in turn.
    if (iPos == cbRight->currentIndex())
        cbRight->setCurrentIndex(cbRight->currentIndex() == 0 ? 1 : 0);
    updateOkButton();
}

void DlgMergeLeftRight::on_cbRight_activated(int iPos)
{
    if (iPos == cbLeft->currentIndex())
        cbLeft->setCurrentIndex(cbLeft->currentIndex() == 0 ? 1 : 0);
    updateOkButton();
}

void DlgMergeLeftRight::on_pbOk_clicked()
{
    accept();
}

void DlgMergeLeftRight::on_pbCancel_clicked()
{
    reject();
}
