// The database type dialog: one choice, "DCP/PLX", confirmed with Ok.

#include "dlgsetdbtype.h"

#include <QEvent>

dlgsetdbtype::dlgsetdbtype(QWidget *parent, const QString &programIcon)
    : QDialog(parent)
{
    setupUi(this);
    setWindowIcon(QIcon(programIcon));
    setWindowTitle(QStringLiteral("Tavrel"));
    cbType->clear();
    cbType->addItem(QStringLiteral("DCP/PLX"));
}

dlgsetdbtype::~dlgsetdbtype() = default;

QString dlgsetdbtype::dbType() const
{
    return cbType->currentText();
}

void dlgsetdbtype::on_buttonBox_accepted()
{
    accept();
}

void dlgsetdbtype::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        // The form's own two items come back, with the form's texts.
        cbType->clear();
        cbType->addItem(QString());
        cbType->addItem(QString());
        retranslateUi(this);
    }
}
