#include "dialogs/device/dlgselectcom.h"

#include "devices/comport.h"

#include <QEvent>
#include <QIcon>

DlgSelectCom::DlgSelectCom(QWidget *parent)
    : QDialog(parent)
{
    setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/images/Tavrel.png")));
    cbCom->clear();
    // The description alone may be shared by several ports: the device path
    // tells them apart.
    for (const SerialPortEntry &e : serialPortTable())
        cbCom->addItem(QStringLiteral("%1 (%2)").arg(e.friendlyName, e.portName));
}

DlgSelectCom::~DlgSelectCom() = default;

QString DlgSelectCom::chosenPort() const
{
    const std::vector<SerialPortEntry> &table = serialPortTable();
    const int i = cbCom->currentIndex();
    return i >= 0 && i < static_cast<int>(table.size()) ? table[static_cast<size_t>(i)].portName : QString();
}

void DlgSelectCom::on_buttonBox_rejected()
{
    reject();
}

void DlgSelectCom::on_buttonBox_accepted()
{
    accept();
}

void DlgSelectCom::changeEvent(QEvent *e)
{
    QDialog::changeEvent(e);
    // The form holds no items, so the detected ports stay listed.
    if (e->type() == QEvent::LanguageChange)
        retranslateUi(this);
}
