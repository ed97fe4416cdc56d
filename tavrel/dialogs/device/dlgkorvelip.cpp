/*
 * Edits address, mask and gateway as three groups of four spin boxes and refuses combinations that
 * do not fit together. fill() spreads a text over a group, text() joins it again, and value()
 * packs it into one number for the subnet checks. setAddresses() has to run before the dialog is
 * shown, because it also records the gateway that on_pbOk_clicked() compares with. Nothing is sent
 * from here; the creator reads the getters after acceptance.
 */
#include "dialogs/device/dlgkorvelip.h"

#include "devices/ipv4address.h"
#include "gui/prompts.h"

#include <QEvent>
#include <QIcon>

namespace {

void fill(QSpinBox *const boxes[4], const QString &text)
{
    quint8 o[4] = {0, 0, 0, 0};
    parseIpv4Address(text, o);
    for (int i = 0; i < 4; ++i)
        boxes[i]->setValue(o[i]);
}

QString text(const QSpinBox *const boxes[4])
{
    return QString::asprintf("%d.%d.%d.%d", boxes[0]->value(), boxes[1]->value(), boxes[2]->value(), boxes[3]->value());
}

quint32 value(const QSpinBox *const boxes[4])
{
    return quint32(boxes[0]->value()) << 24 | quint32(boxes[1]->value()) << 16 | quint32(boxes[2]->value()) << 8
        | quint32(boxes[3]->value());
}

// One run of ones from the top, at least one and not all of them.
bool validMask(quint32 mask)
{
    return mask != 0 && mask != 0xFFFFFFFFu && (~mask & (~mask + 1)) == 0;
}

// A host's address: not 0.0.0.0, broadcast or multicast, and neither the
// network nor the broadcast address of its subnet.
bool validHost(quint32 address, quint32 mask)
{
    if (address == 0 || address == 0xFFFFFFFFu || (address >> 24) == 0 || (address >> 24) >= 224)
        return false;
    const quint32 host = address & ~mask;
    return host != 0 && host != ~mask;
}

// The unit reaches its gateway directly: another host of its own subnet.
bool validGateway(quint32 gateway, quint32 address, quint32 mask)
{
    return validHost(gateway, mask) && (gateway & mask) == (address & mask) && gateway != address;
}

} // namespace

DlgKorvelIp::DlgKorvelIp(QWidget *parent)
    : QDialog(parent)
{
    setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/images/Tavrel.png")));
    setWindowTitle(QStringLiteral("Device network configuration"));
}

DlgKorvelIp::~DlgKorvelIp() = default;

void DlgKorvelIp::setAddresses(const QString &address, const QString &subnet, const QString &gw)
{
    // Kept in canonical form because it is later compared as text with what text() builds from the
    // boxes.
    m_readGateway = canonicalIpv4Address(gw);
    QSpinBox *const a[4] = {sb_ip1, sb_ip2, sb_ip3, sb_ip4};
    QSpinBox *const m[4] = {sb_subnetMask1, sb_subnetMask2, sb_subnetMask3, sb_subnetMask4};
    QSpinBox *const g[4] = {sb_gateway1, sb_gateway2, sb_gateway3, sb_gateway4};
    fill(a, address);
    fill(m, subnet);
    fill(g, gw);
}

QString DlgKorvelIp::ip() const
{
    const QSpinBox *const a[4] = {sb_ip1, sb_ip2, sb_ip3, sb_ip4};
    return text(a);
}

QString DlgKorvelIp::mask() const
{
    const QSpinBox *const m[4] = {sb_subnetMask1, sb_subnetMask2, sb_subnetMask3, sb_subnetMask4};
    return text(m);
}

QString DlgKorvelIp::gateway() const
{
    const QSpinBox *const g[4] = {sb_gateway1, sb_gateway2, sb_gateway3, sb_gateway4};
    return text(g);
}

void DlgKorvelIp::on_pbCancel_clicked()
{
    reject();
}

// Settings a unit cannot be reached with again are refused here, before
// anything is written. A gateway is another host of the unit's subnet.
void DlgKorvelIp::on_pbOk_clicked()
{
    QSpinBox *const a[4] = {sb_ip1, sb_ip2, sb_ip3, sb_ip4};
    QSpinBox *const m[4] = {sb_subnetMask1, sb_subnetMask2, sb_subnetMask3, sb_subnetMask4};
    QSpinBox *const g[4] = {sb_gateway1, sb_gateway2, sb_gateway3, sb_gateway4};
    const quint32 address = value(a);
    const quint32 subnet = value(m);
    const quint32 gw = value(g);
    QString refusal;
    // The mask comes first, since the host and gateway checks split addresses by it. One refusal
    // is reported at a time, and the dialog stays open with the entries as typed.
    if (!validMask(subnet))
        refusal = QStringLiteral("Invalid subnet mask %1.").arg(text(m));
    else if (!validHost(address, subnet))
        refusal = QStringLiteral("Invalid IP address %1.").arg(text(a));
    else if (gw == 0 ? text(g) != m_readGateway : !validGateway(gw, address, subnet))
        refusal = QStringLiteral("Invalid gateway IP address %1.").arg(text(g));
    if (!refusal.isEmpty()) {
        gui::critical(this, QStringLiteral("Tavrel"), refusal);
        return;
    }
    accept();
}

void DlgKorvelIp::changeEvent(QEvent *e)
{
    QDialog::changeEvent(e);
    if (e->type() == QEvent::LanguageChange) {
        // Keeps the title set in the constructor across the reload of the form's texts.
        const QString title = windowTitle();
        retranslateUi(this);
        setWindowTitle(title);
    }
}

