/*
 * Takes a typed clip name and stores it in clipName only if isValidName accepts it; otherwise a
 * message appears and clipName keeps its value. setRenameTitle reads clipName, so the old name has
 * to be there first.
 */
#include "dialogs/device/dlgclipname.h"

#include "gui/prompts.h"

#include <QEvent>
#include <QIcon>

DlgClipName::DlgClipName(QWidget *parent)
    : QDialog(parent)
{
    setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/images/Tavrel.png")));
    setWindowTitle(QStringLiteral("New clip name"));
}

DlgClipName::~DlgClipName() = default;

void DlgClipName::setRenameTitle()
{
    setWindowTitle(QStringLiteral("Rename %1 file :").arg(clipName));
}

bool DlgClipName::isValidName(const QString &name)
{
    // One such character anywhere refuses the name: "A_01" passes, "A.01" fails on the dot. As a
    // blank is among them, the name needs no trimming.
    static const QString refused = QStringLiteral(" ;,-!?.*$&/\\\u00A7#%");
    for (QChar c : refused)
        if (name.contains(c))
            return false;
    return true;
}

void DlgClipName::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        setWindowTitle(QCoreApplication::translate("DlgClipName", "Dialog"));
}

void DlgClipName::on_buttonBox_accepted()
{
    const QString name = edClipName->text();
    if (!isValidName(name)) {
        gui::information(this, QStringLiteral("Tavrel"),
            QStringLiteral("Please check clip name. Characters like '*', '#', space (...) are not allowed."),
            QMessageBox::Ok);
        return;
    }
    clipName = name;
    accept();
}

void DlgClipName::on_buttonBox_rejected()
{
    reject();
}
