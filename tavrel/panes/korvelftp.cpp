// Files fetched from Korvel units over FTP: the thumbnail of a clip, the
// unit's current settings file and its log files; and the clock dialog of
// the unit. The "guest" account serves thumbnails and settings, "admin" the
// logs; both passwords are settings and never leave the FTP login.

#include "shell/mainwindow.h"

#include "devices/devcommands.h"
#include "devices/deviceaccounts.h"
#include "dialogs/device/dlgkorveldatetime.h"
#include "dialogs/device/dlgkorvelsettings.h"
#include "dialogs/device/myftp.h"
#include "gui/prompts.h"
#include "platform/platform.h"
#include "settings/fileops.h"
#include "settings/settings.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QPixmap>
#include <QUrl>

namespace
{

// Fetches a unit's files over FTP sessions that each live for one block or one loop pass, and
// opens the clock dialog. A thumbnail goes to the temp folder, the settings file to the settings
// folder, and the logs named in this list to a new folder under one the user picks. Transfers and
// the dialog run between change_timer_state(false) and change_timer_state(true), so a new exit in
// between has to restore the timer itself. The thumbnail and settings methods act only on devices
// of type 0.
const char *const kKorvelLogFiles[] = { "update.log", "xferlog", "korveldevd.log", "korveldevd.log.gz",
    "korveldevd.log.gz.1", "korveldevd.log.gz.2", "korveldevd.log.gz.3", "korveldevd.log.gz.4",
    "korveldevd.log.gz.5" };

} // namespace

void MainWindow::loadKorvelThumbnail(CDevice *device, const QString &clipName)
{
    // While the settings dialog is transferring, no second transfer is started here; the preview
    // is just cleared.
    const bool dialogTransfers = dlgKorvelSettings && dlgKorvelSettings->transferBusy;
    // The clip name comes from the unit: it must name one file of the
    // unit's clip folder, nothing above or beside it.
    if (dialogTransfers || !device || device->type != 0 || !isPlainPathComponent(clipName)) {
        pixPreview->setPixmap(QPixmap());
        return;
    }
    MyFtp ftp(this, device->ip, QStringLiteral("guest"), korvelGuestPassword(), korvelFtpPort);
    // Clip "A1" is fetched as "A1.m2v.png".
    const QString remote = clipName + QStringLiteral(".m2v.png");
    change_timer_state(false);
    const QString local = globalSettings().tempFolder() + QStringLiteral("/thumbnail.png");
    if (ftp.get(remote, local, true)) {
        QPixmap picture(local);
        // The picture is fitted into 300 by 67 with its shape kept: 1920x1080 is bound by the
        // height and becomes 119x67. A file that arrived but cannot be decoded gives a null pixmap
        // and clears the preview.
        pixPreview->setPixmap(picture.isNull() ? QPixmap()
                                               : picture.scaled(300, 67, Qt::KeepAspectRatio, Qt::FastTransformation));
    } else {
        pixPreview->setPixmap(QPixmap());
    }
    change_timer_state(true);
}

// True means that the settings were read and differ from those held before. A failed command,
// transfer or read gives false, and so does an unchanged file, so false is no proof of an error.
bool MainWindow::loadKorvelSettingsFromDevice(CDevice *device)
{
    if (!device || device->type != 0 || device->state != 1 || !device->link)
        return false;
    // A copy, because readConfigurationFile works on device->settings itself and the comparison
    // needs the old values.
    const CDeviceSettings before = device->settings;
    change_timer_state(false);
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    bool result = false;
    // The unit has to answer this command with 0 before its CURRENT.xml is fetched.
    if (devctl_korvel_load_settings(device->link, QStringLiteral("CURRENT.xml")) == 0) {
        MyFtp ftp(this, device->ip, QStringLiteral("guest"), korvelGuestPassword(), korvelFtpPort);
        const QString local = QStringLiteral("%1/CURRENT.xml").arg(globalSettings().settingsFolder());
        // The size limit must be set before get() starts, as the file comes from the unit.
        ftp.setMaxDownloadBytes(CDeviceSettings::kMaxConfigurationFileSize);
        if (ftp.get(QStringLiteral("settings/CURRENT.xml"), local, true)
            && device->settings.readConfigurationFile(local) == 0)
            result = !(device->settings == before);
    }
    QGuiApplication::restoreOverrideCursor();
    lwClipList->setFocus(Qt::OtherFocusReason);
    change_timer_state(true);
    return result;
}

void MainWindow::on_action_Retrieve_log_files_from_Korvel_activated()
{
    // The name is built before the folder dialog opens, so it carries the time of the click:
    // 14:07:09 gives the ending "140709".
    const QString folderName = QStringLiteral("Korvel_log_") + currentLocalTime().toString(QStringLiteral("yyMMdd-hhmmss"));
    CDevice *device = deviceManager.currentDevice();
    if (!device) {
        gui::critical(this, QStringLiteral("Tavrel"), tr("Device disconnected ?"), QMessageBox::Ok);
        return;
    }
    QString folder = gui::getExistingDirectory(this, tr("Select destination folder for log files :"), QString(),
        QFileDialog::ShowDirsOnly);
    if (folder.isEmpty())
        return;
    toForwardSlashes(folder);
    // A drive root such as "C:/" already ends in a slash; adding one only when needed avoids a
    // double slash.
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    folder += folderName;
    makeFolder(folder);

    change_timer_state(false);
    // The result of a transfer is not tested, so a log the unit does not have does not stop the
    // ones after it.
    for (const char *name : kKorvelLogFiles) {
        const QString file = QString::fromLatin1(name);
        // Each file lands in the chosen folder and nowhere else.
        const QString local = QStringLiteral("%1/%2").arg(folder, file);
        if (!isPlainPathComponent(file) || !isPathInside(folder, local))
            continue;
        MyFtp ftp(this, device->ip, QStringLiteral("admin"), korvelAdminPassword(), korvelFtpPort);
        ftp.get(QStringLiteral("/log/%1").arg(file), local, true);
    }
    change_timer_state(true);
    tavrel::platform::openWithDesktop(QUrl::fromLocalFile(folder));
}

QDateTime MainWindow::currentLocalTime() const
{
    return QDateTime::currentDateTime();
}

void MainWindow::on_action_Date_and_time_settings_activated()
{
    DlgKorvelDateTime dlg(this, this);
    change_timer_state(false);
    dlg.exec();
    change_timer_state(true);
}
