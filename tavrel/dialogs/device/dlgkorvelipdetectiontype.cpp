/*
 * Changes a unit's network settings over the current device's link or a chosen serial port.
 * on_pbOk_clicked() does it in one pass: find the link, read the settings, edit them in
 * DlgKorvelIp, ask, write, update the device list and reboot. Reading, writing and rebooting get
 * up to three attempts each. Once a serial link is found, each way out has to call closeSerial().
 * The dialog is accepted just at the end of a full pass; a failure or a cancelled step leaves it
 * open.
 */
#include "dialogs/device/dlgkorvelipdetectiontype.h"

#include "dialogs/device/dlgkorvelip.h"
#include "dialogs/device/dlgselectcom.h"
#include "shell/dialoghost.h"

#include "devices/devcommands.h"
#include "devices/ipv4address.h"
#include "devices/devicemanager.h"
#include "devices/devlink.h"
#include "gui/prompts.h"
#include "settings/settings.h"
#include "settings/utils.h"

#include <QCoreApplication>
#include <QEvent>
#include <QIcon>

namespace {

bool answered(DeviceLink *link, qint16 code)
{
    // The command runs while the caller's argument is evaluated, so the NAK test already sees the
    // link as that command left it.
    return code == DEVCTL_OK && !devctl_reply_is_nak(link);
}

} // namespace

DlgKorvelIpDetectionType::DlgKorvelIpDetectionType(QWidget *parent, DialogHost *host)
    : QDialog(parent)
    , mainWindow(host)
{
    setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/images/Tavrel.png")));
    setWindowTitle(QStringLiteral("Tavrel"));
    const CDevice *d = mainWindow ? mainWindow->hostCurrentDevice() : nullptr;
    const bool current = d && d->state == 1 && d->type == 0;
    // Without such a device the first choice is disabled as well as unchecked, leaving the serial
    // way.
    radioButton1->setEnabled(current);
    (current ? radioButton1 : radioButton2)->setChecked(true);
}

DlgKorvelIpDetectionType::~DlgKorvelIpDetectionType() = default;

void DlgKorvelIpDetectionType::on_pbCancel_clicked()
{
    reject();
}

void DlgKorvelIpDetectionType::on_pbOk_clicked()
{
    DeviceLink *link = nullptr;
    bool serial = false;
    if (radioButton2->isChecked()) {
        if (serialPortTable().empty()) {
            gui::critical(this, QStringLiteral("Tavrel"), QStringLiteral("No serial ports have been detected on this computer."));
            return;
        }
        DlgSelectCom choice(this);
        if (choice.exec() != QDialog::Accepted)
            return;
        const QString port = choice.chosenPort();
        // Ends at the first live link. An empty port name skips the loop and ends in the same
        // message as three failed attempts.
        for (int attempt = 0; attempt < 3 && !link && !port.isEmpty(); ++attempt)
            link = findLiveLink(port);
        if (!link) {
            gui::critical(this, QStringLiteral("Connection error"),
                QStringLiteral("Error. Unable to communicate with device on serial port. Please check you serial "
                               "cable or select the proper serial port."));
            return;
        }
        // Set after the link is known to exist, because closeSerial() dereferences it.
        serial = true;
    } else {
        CDevice *d = mainWindow ? mainWindow->hostCurrentDevice() : nullptr;
        // Checked again because the device may have disconnected or changed since the constructor
        // enabled this choice.
        if (!d || d->state != 1) {
            gui::critical(this, tr("Connection error"), QStringLiteral("Unable to find selected device"));
            return;
        }
        // A device without a link object is looked up by its listed address instead.
        link = findLiveLink(d->link ? QString::fromLatin1(d->link->name) : d->ip);
        if (!link) {
            gui::critical(this, tr("Connection error"), QStringLiteral("Unable to connect to current device"));
            return;
        }
    }
    // Does nothing for the network way, so the current device's link is left open.
    const auto closeSerial = [&] {
        if (serial)
            link->port->close();
    };

    QString ip, mask, gateway;
    // One attempt needs both answers and three texts that parse. If the gateway is refused, the
    // next attempt reads address and mask again as well.
    bool read = false;
    // A refusal is no reading: its preset 0.0.0.0 must never be shown and
    // written back as the unit's address.
    for (int attempt = 0; attempt < 3 && !read; ++attempt)
        read = answered(link, devctl_korvel_get_ip_mask(link, &ip, &mask))
            && answered(link, devctl_korvel_get_gateway(link, &gateway)) && parseIpv4Address(ip)
            && parseIpv4Address(mask) && parseIpv4Address(gateway);
    if (!read) {
        gui::critical(this, tr("Error"), QStringLiteral("Failed to get network settings."));
        closeSerial();
        return;
    }

    DlgKorvelIp settings(this);
    settings.setAddresses(ip, mask, gateway);
    if (settings.exec() != QDialog::Accepted) {
        closeSerial();
        return;
    }
    const QString newIp = settings.ip();
    const QString newMask = settings.mask();
    const QString newGateway = settings.gateway();
    // Unchanged settings skip the questions and the reboot, but they are still written below.
    const bool changed = newIp != ip || newMask != mask || newGateway != gateway;

    // Stays null unless the user wants the list updated and no listed device has the new address;
    // the list itself is touched after a successful write.
    CDevice *listed = nullptr;
    if (changed) {
        // The order matters: askButtons() results are compared with 0, the index of Yes, and
        // another result counts as No.
        const QStringList yesNo{QStringLiteral("&Yes"), QStringLiteral("&No")};
        if (gui::askButtons(this, QMessageBox::Information, QStringLiteral("Tavrel"),
                QStringLiteral("Are you sure you want to modify device network settings (Warning! Device will reboot) ?"),
                yesNo)
            != 0) {
            closeSerial();
            return;
        }
        CDevice *current = mainWindow ? mainWindow->hostCurrentDevice() : nullptr;
        // On the serial way the current device need not be the unit on the cable, so the question
        // names the device and leaves the decision to the user.
        if (newIp != ip && current) {
            const int update = gui::askButtons(this, QMessageBox::Warning, QStringLiteral("Tavrel"),
                QStringLiteral("Do you also want to update Velmora Tavrel information about selected device %1 (Change "
                               "ip address from %2 to %3 under device list) ?")
                    .arg(current->name, current->ip, newIp),
                yesNo);
            // A No here leaves the device list alone but goes on with the write.
            if (update == 0) {
                if (CDevice *other = mainWindow->hostDeviceManager()->findDeviceByIp(newIp)) {
                    // The list keeps its entries in either case; Yes continues with the unit
                    // alone, while No abandons the change before anything is written.
                    const int still = gui::askButtons(this, QMessageBox::Warning, QStringLiteral("Tavrel"),
                        QStringLiteral("Warning ! Ip address %1 is already assigned to device %2. Application cannot "
                                       "update device information. Do you still want to apply new network settings "
                                       "(Device will reboot) ?")
                            .arg(newIp, other->name),
                        yesNo);
                    if (still != 0) {
                        closeSerial();
                        return;
                    }
                } else {
                    listed = current;
                }
            }
        }
    }

    // A refusal by the unit counts as a failed write.
    bool written = false;
    // Both commands must succeed in the same attempt. If the gateway is refused after the address
    // was taken, the next round sends both again.
    for (int attempt = 0; attempt < 3 && !written; ++attempt)
        written = answered(link, devctl_korvel_set_ip_mask(link, newIp, newMask))
            && answered(link, devctl_korvel_set_gateway(link, newGateway));
    if (!written) {
        gui::critical(this, tr("Error"), QStringLiteral("Failed to set network settings."));
        closeSerial();
        return;
    }

    // The entry gets a link to the new address and is saved before the reboot command, so the list
    // already holds that address if the reboot fails.
    if (listed) {
        DeviceManager *dm = mainWindow->hostDeviceManager();
        listed->setLink(openLinkByAddress(newIp, dm->unitUdpPort));
        listed->ip = newIp;
        dm->save(globalSettings().deviceListFile(), false);
    }

    if (changed) {
        bool rebooted = false;
        for (int attempt = 0; attempt < 3 && !rebooted; ++attempt)
            rebooted = devctl_reboot_now(link) == DEVCTL_OK;
        if (!rebooted) {
            gui::critical(this, tr("Error"), QStringLiteral("Failed to reboot device."));
            closeSerial();
            return;
        }
        // Leaves a second between the accepted reboot command and the closing of the serial port.
        sleepMs(1000);
    }
    closeSerial();
    accept();
}

void DlgKorvelIpDetectionType::changeEvent(QEvent *e)
{
    QDialog::changeEvent(e);
    if (e->type() == QEvent::LanguageChange) {
        // The title comes from the constructor and must survive the form's own texts.
        const QString title = windowTitle();
        retranslateUi(this);
        setWindowTitle(title);
    }
}
