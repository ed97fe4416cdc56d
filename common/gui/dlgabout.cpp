#include "gui/dlgabout.h"

#include "gui/stylesheet.h"

#include <QEvent>
#include <QIcon>

DlgAbout::DlgAbout(const QString &iconPath, const QString &programName, const QString &version,
    QWidget *parent)
    : QDialog(parent)
{
    initGuiResources();
    setupUi(this);
    setWindowIcon(QIcon(iconPath));
    setWindowTitle(programName);
    edVersion->setText(QString::asprintf("%s, Release version %s", programName.toUtf8().constData(),
        version.toUtf8().constData()));
}

DlgAbout::~DlgAbout() = default;

void DlgAbout::changeEvent(QEvent *e)
{
    QDialog::changeEvent(e);
    // Only the form's own texts come back; the name and version line stay
    // the form's until the dialog is built again.
    if (e->type() == QEvent::LanguageChange)
        retranslateUi(this);
}

void DlgAbout::on_buttonBox_accepted()
{
    accept();
}
