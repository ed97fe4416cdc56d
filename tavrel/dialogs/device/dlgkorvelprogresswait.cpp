/*
 * Reboots a unit and keeps the user waiting until it is back or the time is up. StartTimer() notes
 * the old version, sends the reboot and starts the ticks; ontimer() then polls, either for
 * readiness in rebootMode or for a version reply after a firmware upload. rebootMode,
 * firmwareDialog and tickMs have to be set before StartTimer(). The endings stop the timer,
 * restore the cursor through finish() and accept, on failure too, so acceptance says nothing about
 * success.
 */
#include "dialogs/device/dlgkorvelprogresswait.h"

#include "dialogs/device/deviceresources.h"
#include "dialogs/device/dlgkorvelfirmwareupdate.h"

#include "devices/devcommands.h"
#include "devices/devlink.h"
#include "gui/prompts.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QIcon>
#include <QTimer>

#include <mutex>

static void registerDeviceResources()
{
    // Q_INIT_RESOURCE declares a function and cannot be used inside a namespace, which is why this
    // helper stands at global scope.
    Q_INIT_RESOURCE(korvelwait);
}

void initDeviceDialogResources()
{
    // Several dialog constructors call this before setupUi(); the flag makes later calls do
    // nothing.
    static std::once_flag once;
    std::call_once(once, registerDeviceResources);
}

DlgKorvelProgressWait::DlgKorvelProgressWait(QWidget *parent)
    : QDialog(parent)
{
    initDeviceDialogResources();
    setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/images/Tavrel.png")));
    setWindowTitle(QStringLiteral("Tavrel"));
}

DlgKorvelProgressWait::~DlgKorvelProgressWait()
{
    // Covers a dialog destroyed in mid-wait. Override cursors form a stack, so the flag prevents
    // popping one that finish() already took off.
    if (m_waitCursor)
        QApplication::restoreOverrideCursor();
}

bool DlgKorvelProgressWait::isSdiPackage(const QString &path)
{
    return QFileInfo(path).fileName().startsWith(QLatin1String("krvsdi"));
}

QString DlgKorvelProgressWait::versionText(const quint8 *reply)
{
    // Only the reply's data: the checksum after it is no part of the text.
    const int count = reply[0] & 0x0F;
    // The low four bits of the first byte count the data, which starts at offset 2: a count of 3
    // with '5', '.', '3' gives "5.3". Up to 15 bytes are copied, so the buffer must hold 17. A
    // zeroed buffer gives an empty text.
    QByteArray text(reinterpret_cast<const char *>(reply + 2), count);
    const int nul = text.indexOf('\0');
    if (nul >= 0)
        text.truncate(nul);
    return QString::fromLatin1(text);
}

void DlgKorvelProgressWait::reject()
{
    // A wait ends only when the unit is back or the time is up.
}

void DlgKorvelProgressWait::StartTimer(QString unitAddress)
{
    tickCount = 0;
    address = unitAddress;
    m_rebootAcknowledged = false;
    m_wentSilent = false;
    m_versionBefore.clear();
    // If the unit is not reachable here, no reboot is sent and the old version stays empty; its
    // first later answer is then reported as a failed reboot.
    if (DeviceLink *link = findLiveLink(address)) {
        quint8 reply[kReplySize] = {};
        // The old version has to be read before the reboot command, as ontimer() compares later
        // replies with it.
        if (devctl_get_version_95(link, reply) == DEVCTL_OK && !devctl_reply_is_nak(link))
            m_versionBefore = versionText(reply);
        m_rebootAcknowledged = devctl_reboot_now(link) == DEVCTL_OK && !devctl_reply_is_nak(link);
        // Later lookups use the name of the link that was actually found.
        address = QString::fromLatin1(link->name);
    }
    if (rebootMode) {
        textLabel2->setText(QStringLiteral("Please wait while rebooting device..."));
        textLabel2_2->setText(
            QCoreApplication::translate("DlgKorvelProgressWait", "<b>Reboot might take up to 5 minutes.</b>"));
    } else if (firmwareDialog) {
        packagePath = firmwareDialog->leFirmware->text();
    }
    if (!m_waitCursor) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        m_waitCursor = true;
    }
    progressBar1->setMaximum(30);
    progressBar1->setValue(0);
    if (!timer) {
        timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, &DlgKorvelProgressWait::ontimer);
        timer->start(tickMs);
    }
}

void DlgKorvelProgressWait::finish()
{
    if (m_waitCursor) {
        QApplication::restoreOverrideCursor();
        m_waitCursor = false;
    }
}

void DlgKorvelProgressWait::ontimer()
{
    ++tickCount;
    // The bar shows activity, not a share of the time: it runs from 0 to 29 and starts over at
    // tick 30.
    progressBar1->setValue(tickCount % 30);
    setFocus();

    if (rebootMode) {
        // This wait ends without a message, whether the unit is ready or 180 ticks have passed.
        DeviceLink *link = findLiveLink(address);
        if ((link && devctl_ready_after_reboot(link)) || tickCount >= 180) {
            // A finished wait sends nothing more to the unit.
            timer->stop();
            finish();
            accept();
        }
        return;
    }
    // The unit is polled on ticks 5, 10, 15 and so on. With a tick of 1000 ms that is every five
    // seconds, and the limit of 600 ticks is ten minutes.
    if (tickCount % 5 != 0)
        return;
    if (DeviceLink *link = findLiveLink(address)) {
        quint8 reply[kReplySize] = {};
        // The result is not tested: if the buffer stays zeroed the text is empty, and an empty
        // text never counts as a new version.
        devctl_get_version_95(link, reply);
        const QString firmware = versionText(reply);
        // Back from a reboot: it took the command and went away, or it now
        // runs another version. A unit that answers on as before did not.
        const bool newVersion = !m_versionBefore.isEmpty() && !firmware.isEmpty() && firmware != m_versionBefore;
        const bool rebooted = (m_rebootAcknowledged && m_wentSilent) || newVersion;
        // A unit that took the command but still answers as before gets until tick 600. One that
        // did not acknowledge it is reported at once.
        if (!rebooted && m_rebootAcknowledged && tickCount < 600)
            return;
        // Stopped before a message box opens, because the box runs its own event loop in which
        // further ticks would enter this slot again.
        timer->stop();
        finish();
        if (!rebooted) {
            gui::critical(this, QCoreApplication::translate("DlgKorvelProgressWait", "Firmware update error !"),
                m_rebootAcknowledged ? QStringLiteral("Upgrade Failed. Please repeat upgrade procedure.")
                                     : QStringLiteral("Korvel reboot failed. Please repeat upgrade procedure."));
            accept();
            return;
        }
        QString sdi;
        devctl_get_version_b002(link, &sdi);
        // The SDI board answers 255, or not at all, after a failed upgrade.
        const QString board = sdi.toUpper();
        // For other packages the board's answer is shown but does not decide the outcome.
        if (isSdiPackage(packagePath) && (board == QLatin1String("255") || board == QLatin1String("UNKNOWN"))) {
            gui::critical(this, QCoreApplication::translate("DlgKorvelProgressWait", "Firmware update error !"),
                QStringLiteral("Upgrade failed."));
        } else {
            gui::information(this, QStringLiteral("Tavrel"),
                QStringLiteral("Korvel rebooted successfully. Firmware version %1. KRVSDI version %2")
                    .arg(firmware, sdi));
        }
        accept();
        return;
    }
    // Reached on a poll without a live link. The silence is remembered so that a later answer can
    // count as the return from the reboot.
    m_wentSilent = true;
    // Since 600 is a multiple of 5, the limit falls on a poll tick.
    if (tickCount >= 600) {
        finish();
        timer->stop();
        gui::critical(this, QCoreApplication::translate("DlgKorvelProgressWait", "Firmware update error !"),
            QStringLiteral("Upgrade Failed. Please repeat upgrade procedure."));
        accept();
    }
}

void DlgKorvelProgressWait::changeEvent(QEvent *e)
{
    QDialog::changeEvent(e);
    if (e->type() == QEvent::LanguageChange) {
        // The form's texts again; the title and a reboot wait's texts stay.
        const QString title = windowTitle();
        retranslateUi(this);
        setWindowTitle(title);
        // An existing timer shows that StartTimer() has already replaced the form's texts.
        if (rebootMode && timer) {
            textLabel2->setText(QStringLiteral("Please wait while rebooting device..."));
            textLabel2_2->setText(
                QCoreApplication::translate("DlgKorvelProgressWait", "<b>Reboot might take up to 5 minutes.</b>"));
        }
    }
}
