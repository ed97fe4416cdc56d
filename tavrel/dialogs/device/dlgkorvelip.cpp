#include "dialogs/device/dlgkorvelip.h"

#include "devices/ipv4address.h"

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

void DlgKorvelIp::on_pbOk_clicked()
{
    accept();
}

void DlgKorvelIp::changeEvent(QEvent *e)
{
    QDialog::changeEvent(e);
    if (e->type() == QEvent::LanguageChange) {
        const QString title = windowTitle();
        retranslateUi(this);
        setWindowTitle(title);
    }
}

