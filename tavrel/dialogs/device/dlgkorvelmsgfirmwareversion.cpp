// The too-old-firmware message: one centred label and an Ok button.

#include "dlgkorvelmsgfirmwareversion.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>

// Builds the form by hand in the pattern of a generated Ui class. The layout, label and button box
// are created on the dialog, which therefore owns them.
void Ui_DlgKorvelMsgFirmwareVersion::setupUi(QDialog *dialog)
{
    if (dialog->objectName().isEmpty())
        dialog->setObjectName(QStringLiteral("DlgKorvelMsgFirmwareVersion"));
    dialog->resize(596, 73);
    gridLayout = new QGridLayout(dialog);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    label = new QLabel(dialog);
    label->setObjectName(QStringLiteral("label"));
    label->setAlignment(Qt::AlignCenter);
    gridLayout->addWidget(label, 0, 0);
    buttonBox = new QDialogButtonBox(dialog);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setStandardButtons(QDialogButtonBox::Ok);
    buttonBox->setCenterButtons(true);
    gridLayout->addWidget(buttonBox, 1, 0);
    retranslateUi(dialog);
    // Connects on_buttonBox_accepted() through the object name "buttonBox". It must come after the
    // children are created and named; with another name Ok would no longer reach the slot.
    QMetaObject::connectSlotsByName(dialog);
}

void Ui_DlgKorvelMsgFirmwareVersion::retranslateUi(QDialog *dialog)
{
    dialog->setWindowTitle(QCoreApplication::translate("DlgKorvelMsgFirmwareVersion", "Dialog"));
    label->setText(QCoreApplication::translate("DlgKorvelMsgFirmwareVersion",
        "The current firmware does not support Device Settings, please upgrade your unit to version "
        "1.4.27-67\nor higher."));
}

DlgKorvelMsgFirmwareVersion::DlgKorvelMsgFirmwareVersion(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::DlgKorvelMsgFirmwareVersion)
{
    ui->setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/images/Tavrel.png")));
}

DlgKorvelMsgFirmwareVersion::~DlgKorvelMsgFirmwareVersion()
{
    // Frees just the struct of pointers; the widgets themselves are destroyed by the dialog as its
    // children.
    delete ui;
}

void DlgKorvelMsgFirmwareVersion::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    // Title and label both come from retranslateUi(), so no text set elsewhere has to be saved
    // around it.
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
}

// Ok closes the message as Escape does, so the caller's timers run again.
void DlgKorvelMsgFirmwareVersion::on_buttonBox_accepted()
{
    accept();
}
