/*
 * Shows ten status bytes of the connected unit as a table, with the byte in hex in column 0 and
 * the names of its set bits in columns 1 to 8. The constructor gives each cell an item, and later
 * updates only change the texts of those items. Closing merely hides the dialog, so it can be
 * shown again.
 */
#include "dialogs/device/dlgdevicestatus.h"

#include "dialogs/device/serviceunit.h"

#include <QEvent>
#include <QIcon>
#include <QTableWidgetItem>

// The row is the index into the link's status bytes. Names run from the highest bit to the lowest,
// so the first belongs to 0x80 and the last to 0x01.
const char *const DlgDeviceStatus::statusBitNames[10][8] = {
    { "Busy", "Msg", "No Disc", "RefMis", "NoReady", "Err", "??", "Local" },
    { "StandBy", "Tension", "Stop", "Eject", "RW", "FF", "Rec", "Play" },
    { "ServoLock", "??", "Shuttle", "Jog", "VarPlay", "Direction", "Still", "Cued" },
    { "AutoMode", "Freeze", "??", "??", "AOut", "AIn", "Out", "In" },
    { "EE", "Full EE", "??", "Edit", "Review", "AutoEdit", "Preview", "Preroll" },
    { "??", "Insert", "Assemble", "VBit", "A4", "TCBit", "A2", "A1" },
    { "??", "StillLed", "FWLed", "RWLed", "??", "ChaseLed", "RepeatLed", "PlayLed" },
    { "??", "??", "??", "??", "??", "??", "??", "??" },
    { "??", "LostLock", "??", "EOT", "CFL", "??", "??", "NoREC" },
    { "??", "??", "??", "??", "??", "??", "PreviewOut", "PreviewIn" },
};

DlgDeviceStatus::DlgDeviceStatus(DialogHost *host, QWidget *parent)
    : QDialog(parent)
    , m_host(host)
{
    setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/images/Tavrel.png")));
    setWindowTitle(QStringLiteral("Device status"));
    // The updates skip cells without an item, so each needs one from the start; the table owns
    // them.
    for (int row = 0; row < tableStatus->rowCount(); ++row)
        for (int column = 0; column < tableStatus->columnCount(); ++column)
            tableStatus->setItem(row, column, new QTableWidgetItem(QStringLiteral("Undefined")));
    tableStatus->resizeColumnsToContents();
    adjustSize();
}

DlgDeviceStatus::~DlgDeviceStatus() = default;

void DlgDeviceStatus::setAllCells(const QString &text)
{
    for (int row = 0; row < tableStatus->rowCount(); ++row)
        for (int column = 0; column < tableStatus->columnCount(); ++column)
            if (QTableWidgetItem *cell = tableStatus->item(row, column))
                cell->setData(Qt::DisplayRole, text);
}

void DlgDeviceStatus::updateStatus()
{
    const DeviceLink *link = serviceunit::connectedLink(m_host);
    // An empty table means no connection; a connected unit with no bit set still shows 0x00 in
    // column 0.
    if (!link) {
        setAllCells(QString());
        return;
    }
    for (int row = 0; row < 10; ++row) {
        const quint8 value = link->status[row];
        if (QTableWidgetItem *cell = tableStatus->item(row, 0))
            cell->setData(Qt::DisplayRole, QString::asprintf("0x%02X", value));
        for (int k = 0; k < 8; ++k) {
            // A first byte of 0x81 gives "Busy" in column 1 (k = 0) and "Local" in column 8 (k =
            // 7), with the columns between left empty.
            const bool set = value & (0x80 >> k);
            if (QTableWidgetItem *cell = tableStatus->item(row, k + 1))
                cell->setData(Qt::DisplayRole,
                    set ? QString::fromLatin1(statusBitNames[row][k]) : QString());
        }
    }
}

// Escape and the window's close button end up here too. The base method is not called, so no
// rejected signal goes out.
void DlgDeviceStatus::reject()
{
    hide();
    if (QWidget *owner = parentWidget())
        owner->setFocus(Qt::OtherFocusReason);
}

void DlgDeviceStatus::on_buttonBox_clicked(QAbstractButton *)
{
    hide();
}

void DlgDeviceStatus::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslateUi(this);
}
