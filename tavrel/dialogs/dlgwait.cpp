/*
 * Builds the waiting box from its generated form, which the dialog holds by pointer and deletes
 * itself, and sets its texts again when Qt reports a change of language.
 */
#include "dialogs/dlgwait.h"

#include "ui_dlgwait.h"

#include <QEvent>
#include <QIcon>

DlgWait::DlgWait(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::DlgWait)
{
    ui->setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/images/Tavrel.png")));
    setWindowTitle(QStringLiteral("Tavrel"));
}

DlgWait::~DlgWait()
{
    delete ui;
}

void DlgWait::changeEvent(QEvent *e)
{
    QDialog::changeEvent(e);
    if (e->type() == QEvent::LanguageChange) {
        setWindowTitle(QCoreApplication::translate("DlgWait", "Dialog"));
        ui->label->setText(QCoreApplication::translate("DlgWait", "Please wait..."));
    }
}
