/*
 * Fills in or edits one device record and checks it against the host's device list. The caller
 * sets mode and record, then calls myInit and exec, and reads the result with getDevice. myInit
 * finds the group, and when editing also the unit, by name and keeps their indexes, which
 * on_pbAdd_clicked needs to tell the edited unit from the others. Edits of name, address, type and
 * login run through checkFields, which switches Add and the login fields. Without a host there is
 * no list to check against.
 */
#include "dialogs/device/dgladddevice.h"

#include "dialogs/device/deviceresources.h"

#include "shell/dialoghost.h"

#include "devices/deviceaccounts.h"
#include "devices/devicemanager.h"
#include "devices/ipv4address.h"
#include "gui/prompts.h"
#include "settings/utils.h"

#include <QEvent>
#include <QIcon>

DglAddDevice::DglAddDevice(QWidget *parent, DialogHost *host)
    : QDialog(parent)
    , m_host(host)
    , device(QString(), QStringLiteral("000.000.000.000"), 0, QString(), 0)
{
    initDeviceDialogResources();
    setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/images/Tavrel.png")));
    setWindowTitle(QStringLiteral("Add device"));
    // A login cleared last must switch Add off too.
    connect(leLogin, &QLineEdit::textEdited, this, [this] { checkFields(); });
    if (!m_host) {
        cbGroup->addItem(QStringLiteral("Default"));
        cbType->addItems({QStringLiteral("Korvel"), QStringLiteral("PLX")});
        return;
    }
    // The one type offered is that of the open database.
    cbType->addItem(QStringLiteral("DCP/PLX"));
    setComboText(cbType, m_host->hostDatabaseType());
    for (const CGroup &g : m_host->hostDeviceManager()->groups)
        cbGroup->addItem(g.name);
}

DglAddDevice::~DglAddDevice() = default;

// Decides for the whole dialog whether a type needs an account: checkFields enables or empties the
// login fields by it, and on_pbAdd_clicked demands a login.
static bool takesLogin(const QString &type)
{
    return type == QLatin1String("DCP/PLX") || type == QLatin1String("Vestaline");
}

bool DglAddDevice::myInit()
{
    if (!m_host)
        return true;
    DeviceManager *dm = m_host->hostDeviceManager();
    // Searched anew on each call, so an index from an earlier record cannot remain.
    groupIndex = -1;
    for (int i = 0; i < dm->groupCount(); ++i) {
        if (dm->groups[i].name == device.group) {
            groupIndex = i;
            break;
        }
    }
    if (groupIndex < 0) {
        gui::critical(this, QStringLiteral("Tavrel"), QStringLiteral("Group %1 is not in the device list.").arg(device.group));
        m_refused = true;
        return false;
    }
    if (editMode == 0) {
        setWindowTitle(QStringLiteral("New device :"));
        pbAdd->setText(QStringLiteral("Add"));
        const QString type = cbType->currentText();
        if (takesLogin(type) || type == QLatin1String("QRT")) {
            const DeviceAccount account = defaultServerAccount();
            leLogin->setText(account.login);
            lePassword->setText(account.password);
        }
    } else {
        setWindowTitle(QStringLiteral("Edit device %1").arg(device.name));
        pbAdd->setText(QStringLiteral("Update"));
        // Type, address and group are locked when editing, which leaves the name and the account
        // to change.
        cbType->setEnabled(false);
        for (QSpinBox *sb : {sb1, sb2, sb3, sb4})
            sb->setEnabled(false);
        cbGroup->setEnabled(false);
        deviceIndex = -1;
        const StableList<CDevice> &devices = dm->groups[groupIndex].devices;
        for (int i = 0; i < devices.size(); ++i) {
            if (devices[i].name == device.name) {
                deviceIndex = i;
                break;
            }
        }
        if (deviceIndex < 0) {
            gui::critical(this, QStringLiteral("Tavrel"),
                QStringLiteral("Device %1 is not in the device list.").arg(device.name));
            m_refused = true;
            return false;
        }
        leLogin->setText(device.login);
        lePassword->setText(device.password);
    }
    edName->setText(device.name);
    // A stored address that is no address shows as 0.0.0.0, which cannot be added.
    quint8 octets[4] = {0, 0, 0, 0};
    parseIpv4Address(device.ip, octets);
    QSpinBox *const boxes[4] = {sb1, sb2, sb3, sb4};
    for (int i = 0; i < 4; ++i) {
        // Blocked because each setValue would run checkFields on a half-filled address, and with
        // the type box not yet set to the record's type that could empty the login filled in
        // above.
        const QSignalBlocker block(boxes[i]);
        boxes[i]->setValue(octets[i]);
    }
    setComboText(cbType, device.typeName());
    if (!device.group.isEmpty())
        setComboText(cbGroup, device.group);
    // Has to follow the setting of the type, since it clears login and password for a type that
    // takes none.
    checkFields();
    return true;
}

int DglAddDevice::exec()
{
    // A caller that ignores the result of myInit still gets Rejected, without the dialog being
    // shown. The flag is not reset, so a refused dialog object stays refused.
    if (m_refused)
        return QDialog::Rejected;
    return QDialog::exec();
}

QString DglAddDevice::addressText() const
{
    return QString::asprintf("%d.%d.%d.%d", sb1->value(), sb2->value(), sb3->value(), sb4->value());
}

// Blanks alone name nothing and log in as nobody.
static bool blank(const QString &text)
{
    return text.trimmed().isEmpty();
}

// Name and address decide first; the login can then only switch Add off, not on again.
void DglAddDevice::checkFields()
{
    pbAdd->setEnabled(!blank(edName->text()) && addressText() != QLatin1String("0.0.0.0"));
    if (takesLogin(cbType->currentText())) {
        if (blank(leLogin->text()))
            pbAdd->setEnabled(false);
        leLogin->setEnabled(true);
        lePassword->setEnabled(true);
    } else {
        leLogin->setEnabled(false);
        lePassword->setEnabled(false);
        // The typed account is lost here: going to a type without login and back leaves both
        // fields empty. clear() emits no textEdited, so this method is not entered again.
        leLogin->clear();
        lePassword->clear();
    }
}

void DglAddDevice::on_sb4_valueChanged(int) { checkFields(); }
void DglAddDevice::on_sb3_valueChanged(int) { checkFields(); }
void DglAddDevice::on_sb2_valueChanged(int) { checkFields(); }
void DglAddDevice::on_sb1_valueChanged(int) { checkFields(); }
void DglAddDevice::on_edName_textEdited(const QString &) { checkFields(); }
void DglAddDevice::on_cbType_activated(int) { checkFields(); }

void DglAddDevice::on_pbCancel_clicked()
{
    reject();
}

// The match is exact, including case, and any other text gives -1. A type newly offered in cbType
// needs its line here too.
static DeviceType typeFromText(const QString &t)
{
    if (t == QLatin1String("Z4_UNCOMPRESSED"))
        return 2;
    if (t == QLatin1String("Z4_HD"))
        return 3;
    if (t == QLatin1String("QRT"))
        return 6;
    if (t == QLatin1String("DCP/PLX"))
        return 4;
    if (t == QLatin1String("Korvel"))
        return 0;
    if (t == QLatin1String("Vestaline"))
        return 5;
    return -1;
}

void DglAddDevice::on_pbAdd_clicked()
{
    // Checked again although checkFields disables Add in these cases, so that no incomplete record
    // gets through however the slot is reached.
    if (blank(edName->text()))
        return;
    if (takesLogin(cbType->currentText()) && blank(leLogin->text()))
        return;
    const QString address = addressText();
    if (address == QLatin1String("0.0.0.0"))
        return;
    if (editMode == 0)
        device.ip = address;
    // "C1 " is the name "C1": blanks around a name are no part of it.
    device.name = edName->text().trimmed();
    // The record is overwritten before the duplicate check, so after a refusal it already holds
    // the new entries. getDevice gives a valid choice only after an accepted run.
    device.type = typeFromText(cbType->currentText());
    device.group = cbGroup->currentText();
    device.login = leLogin->text();
    device.password = lePassword->text();
    if (!m_host) {
        accept();
        return;
    }
    DeviceManager *dm = m_host->hostDeviceManager();
    // Names and addresses are compared across all groups, not just within the chosen one.
    for (int g = 0; g < dm->groupCount(); ++g) {
        const CGroup &group = dm->groups[g];
        for (int i = 0; i < group.devices.size(); ++i) {
            // Without this, saving a unit under its unchanged name would collide with itself. Both
            // indexes date from myInit and are right only while the list keeps its order.
            if (editMode == 1 && g == groupIndex && i == deviceIndex)
                continue;
            const CDevice &other = group.devices[i];
            if (sameListName(other.name, device.name)) {
                gui::critical(this, QStringLiteral("Tavrel"),
                    QStringLiteral("%1 name is already used (Group %2, Ip : %3)").arg(device.name, group.name, other.ip));
                return;
            }
            // Compared as numbers: "010.000.000.001" is 10.0.0.1.
            if (editMode == 0 && sameIpv4Address(other.ip, address)) {
                gui::critical(this, QStringLiteral("Tavrel"),
                    QStringLiteral("%1 Ip address is already used (Group %2, Name : %3)").arg(address, group.name, other.name));
                return;
            }
        }
    }
    if (CGroup *g = dm->groupAt(groupIndex))
        g->expanded = true;
    accept();
}

void DglAddDevice::changeEvent(QEvent *e)
{
    QDialog::changeEvent(e);
    if (e->type() == QEvent::LanguageChange) {
        // The form's texts again; what the dialog and the user filled stays.
        const QString title = windowTitle();
        // myInit set title and button text to suit the mode; retranslateUi overwrites both, so
        // they are kept and put back.
        const QString add = pbAdd->text();
        retranslateUi(this);
        setWindowTitle(title);
        pbAdd->setText(add);
    }
}
