/*
 * Asks for confirmation before a clip is duplicated or split, and whether its audio tracks are
 * left out.
 */
#include "dlgduplicate.h"

#include <QEvent>
#include <QIcon>

DlgDuplicate::DlgDuplicate(QWidget *parent)
    : QDialog(parent)
{
    setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/images/Tavrel.png")));
    // The form leaves its buttons unconnected; a run must be able to end.
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

DlgDuplicate::~DlgDuplicate() = default;

void DlgDuplicate::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    // Sets only the fixed captions again; retranslateUi would also put back the form's text in the
    // other widgets.
    if (event->type() == QEvent::LanguageChange) {
        setWindowTitle(tr("Dialog"));
        textLabel1->setText(tr("Database selected :"));
        cbAudio->setText(tr("Do not duplicate audio track(s)"));
    }
}
