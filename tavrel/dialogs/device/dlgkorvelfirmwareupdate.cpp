/*
 * Takes a package from the file choice to the rebooted unit. on_pbOk_clicked() runs the whole
 * sequence: name check, question, FTP upload, then DlgKorvelProgressWait, which sends the reboot
 * and waits. The caller must set deviceAddress before the user can press Ok. A refused package, a
 * declined question or a failed upload leaves the dialog open for another try.
 */
#include "dialogs/device/dlgkorvelfirmwareupdate.h"

#include "dialogs/device/deviceresources.h"
#include "dialogs/device/dlgkorvelprogresswait.h"
#include "dialogs/device/myftp.h"

#include "shell/dialoghost.h"

#include "devices/device.h"
#include "devices/deviceaccounts.h"
#include "devices/devlink.h"
#include "gui/prompts.h"
#include "settings/fileops.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QIcon>

DlgKorvelFirmwareUpdate::DlgKorvelFirmwareUpdate(QWidget *parent, DialogHost *host)
    : QDialog(parent)
    , mainWindow(host)
    , ftpPassword(korvelAdminPassword())
    , ftpUser(QStringLiteral("admin"))
{
    initDeviceDialogResources();
    setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/images/Tavrel.png")));
    setWindowTitle(QStringLiteral("Firmware update"));
}

DlgKorvelFirmwareUpdate::~DlgKorvelFirmwareUpdate() = default;

bool DlgKorvelFirmwareUpdate::isNewFirmwareLine(const CDevice *device)
{
    // Firmware 5.3 and 1.5 give true, 1.4 and 2.0 give false. A null device gives false too and is
    // therefore held to the old packages.
    return device && (device->firmwareMajor == 5 || (device->firmwareMajor == 1 && device->firmwareMinor == 5));
}

bool DlgKorvelFirmwareUpdate::packageFits(const QString &path, bool newLine)
{
    const QString name = QFileInfo(path).fileName();
    // SDI packages are tested first because they fit both lines.
    if (DlgKorvelProgressWait::isSdiPackage(path))
        return true;
    // "korvel_patch-1.5.2.pkg" passes here but is refused for a unit of the old line.
    if (newLine)
        return name.startsWith(QLatin1String("korvel_patch-1.5")) || name.startsWith(QLatin1String("korvel_patch-5."));
    return name.startsWith(QLatin1String("korvel_patch-1.4")) || name.startsWith(QLatin1String("korvel_patch-2."));
}

void DlgKorvelFirmwareUpdate::on_pbBrowse_clicked()
{
    QString path = gui::getOpenFileName(this, QStringLiteral("Choose a firmware file"),
        QCoreApplication::applicationDirPath(), QStringLiteral("Firmware file (*.pkg)"));
    if (path.isEmpty())
        return;
    toForwardSlashes(path);
    leFirmware->setText(path);
}

void DlgKorvelFirmwareUpdate::on_pbOk_clicked()
{
    const QString path = leFirmware->text();
    if (path.isEmpty())
        return;
    CDevice *device = mainWindow ? mainWindow->hostCurrentDevice() : nullptr;
    const bool newLine = isNewFirmwareLine(device);
    if (!packageFits(path, newLine)) {
        gui::critical(this, QCoreApplication::translate("DlgKorvelFirmwareUpdate", "Firmware update error"),
            newLine ? QCoreApplication::translate("DlgKorvelFirmwareUpdate",
                          "Device can only be upgraded with 1.5.x_x or 5.x.x_x firmware version")
                    : QCoreApplication::translate("DlgKorvelFirmwareUpdate",
                          "Device can only be upgraded with 1.4.x_x or 2.x.x_x firmware version"));
        // With the field empty, Ok does nothing until another file is chosen.
        leFirmware->clear();
        return;
    }
    const QString name = QFileInfo(path).fileName();
    // The user sees which unit gets which package before anything is sent.
    const QString unit = device ? QStringLiteral("%1 (%2)").arg(device->name, deviceAddress) : deviceAddress;
    if (gui::question(this, QStringLiteral("Tavrel"),
            QStringLiteral("Upgrade the firmware of %1 with %2 ?").arg(unit, name))
        != QMessageBox::Yes)
        return;

    MyFtp ftp(this, deviceAddress, ftpUser, ftpPassword, ftpPort);
    if (!ftp.put(path, QStringLiteral("etc/rc.once/") + name, true)) {
        gui::critical(this, QStringLiteral("Tavrel"), ftp.errorText);
        return;
    }
    // Fetched again because the connection can change during the question and the upload. Without
    // a connected device no reboot is started and the dialog stays open.
    device = mainWindow ? mainWindow->hostCurrentDevice() : nullptr;
    if (!device || device->state != 1)
        return;
    DlgKorvelProgressWait wait(this);
    // These fields must be set before StartTimer(), which reads the package path through
    // firmwareDialog and starts the timer with tickMs.
    wait.firmwareDialog = this;
    wait.tickMs = waitTickMs;
    wait.StartTimer(device->link ? QString::fromLatin1(device->link->name) : device->ip);
    // If exec() returns without acceptance, for instance because the window was hidden, the wait
    // is shown again; its timer belongs to the object and keeps counting between rounds.
    do {
        wait.show();
    } while (wait.exec() != QDialog::Accepted);
    // Accepted means that the wait is over, not that the upgrade worked: the wait also accepts
    // after its failure messages.
    accept();
}

void DlgKorvelFirmwareUpdate::on_pbCancel_clicked()
{
    reject();
}

void DlgKorvelFirmwareUpdate::changeEvent(QEvent *e)
{
    QDialog::changeEvent(e);
    if (e->type() == QEvent::LanguageChange) {
        // The title was set in code, so it is saved around retranslateUi(), which may put the
        // form's own title back.
        const QString title = windowTitle();
        retranslateUi(this);
        setWindowTitle(title);
    }
}
