/*
 * Shows the delay form and ends accepted or rejected by its two buttons, leaving the entered value
 * in the form's spin box.
 */
#include "dialogs/device/dlgaudiodelay.h"

#include "dialogs/device/deviceresources.h"

#include <QEvent>
#include <QIcon>

DlgAudioDelay::DlgAudioDelay(QWidget *parent)
    : QDialog(parent)
{
    // Comes before setupUi, since the form can name pictures of this library; repeating the call
    // for each new dialog does no harm.
    initDeviceDialogResources();
    setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/images/Tavrel.png")));
    setWindowTitle(QStringLiteral("Audio delay"));
}

DlgAudioDelay::~DlgAudioDelay() = default;

void DlgAudioDelay::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    // Other changes, such as a font or style change, need only the base class.
    if (event->type() != QEvent::LanguageChange)
        return;
    setWindowTitle(QCoreApplication::translate("DlgAudioDelay", "Dialog"));
    textLabel2_2_2_2_3_3->setText(QCoreApplication::translate("DlgAudioDelay", "Audio delay :"));
    pbOk->setText(QCoreApplication::translate("DlgAudioDelay", "Apply"));
    pbCancel->setText(QCoreApplication::translate("DlgAudioDelay", "Cancel"));
}

void DlgAudioDelay::on_pbOk_clicked()
{
    accept();
}

void DlgAudioDelay::on_pbCancel_clicked()
{
    reject();
}
