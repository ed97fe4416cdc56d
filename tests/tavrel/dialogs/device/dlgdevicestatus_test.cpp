// The device status window: the status bytes of a simulated unit with their
// bit names, the empty table without an answering unit, and hiding with the
// focus rules of Close and Escape.

#include "dialogs/device/dlgdevicestatus.h"
#include "servicedlg_fixture.h"

#include "devices/devcommands.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QVBoxLayout>

namespace dlgdevicestatus_test_unit {

namespace
{

using namespace servicedlg_test;

QStringList rowTexts(const DlgDeviceStatus &d, int row)
{
    QStringList out;
    for (int column = 0; column < 9; ++column)
        out << d.tableStatus->item(row, column)->text();
    return out;
}

// Counts matching cells over the whole 10 by 9 table, so 90 means that every cell holds the text.
// Each cell must already have an item, because item() is dereferenced without a null test.
int cellsWithText(const DlgDeviceStatus &d, const QString &text)
{
    int n = 0;
    for (int row = 0; row < 10; ++row)
        for (int column = 0; column < 9; ++column)
            n += d.tableStatus->item(row, column)->text() == text;
    return n;
}

class DeviceStatusTest : public UnitFixture
{
};

TEST_F(DeviceStatusTest, FormBeforeFirstRefresh)
{
    SlotWarnings warnings;
    DlgDeviceStatus d(&host);
    EXPECT_TRUE(warnings.unmatched().isEmpty()) << warnings.unmatched().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(d.objectName(), "DlgDeviceStatus");
    EXPECT_EQ(d.windowTitle(), "Device status");
    EXPECT_TRUE(d.isHidden());
    ASSERT_EQ(d.tableStatus->rowCount(), 10);
    ASSERT_EQ(d.tableStatus->columnCount(), 9);
    const QStringList headers = { "Byte value", "bit-7", "bit-6", "bit-5", "bit-4", "bit-3", "bit-2", "bit-1",
        "bit-0" };
    for (int c = 0; c < 9; ++c)
        EXPECT_EQ(d.tableStatus->horizontalHeaderItem(c)->text(), headers[c]);
    for (int r = 0; r < 10; ++r)
        EXPECT_EQ(d.tableStatus->verticalHeaderItem(r)->text(), QString::number(r));
    // Before the first refresh each cell holds a placeholder, which differs from the empty cells
    // shown when no unit answers.
    EXPECT_EQ(cellsWithText(d, "Undefined"), 90);
    EXPECT_EQ(d.buttonBox->standardButtons(), QDialogButtonBox::Close);
}

TEST_F(DeviceStatusTest, BytesFromTheUnitWithTheirBitNames)
{
    quint8 *status = sim.state().status;
    const quint8 bytes[10] = { 0x00, 0x81, 0x01, 0x40, 0x10, 0x20, 0x00, 0xFF, 0x19, 0x03 };
    std::copy(bytes, bytes + 10, status);
    // The bytes have so far been changed only inside the simulator; the sense command brings them
    // across before the dialog is refreshed.
    ASSERT_EQ(devctl_status_sense(link), 0);

    DlgDeviceStatus d(&host);
    d.updateStatus();
    // A null QString compares equal to an empty one, so it stands for a blank cell in the rows
    // below.
    const QString e;
    EXPECT_EQ(rowTexts(d, 0), QStringList({ "0x00", e, e, e, e, e, e, e, e }));
    // Bit n sits in column 8 - n. 0x81 has bits 7 and 0 set, so the names appear in columns 1 and
    // 8.
    EXPECT_EQ(rowTexts(d, 1), QStringList({ "0x81", "StandBy", e, e, e, e, e, e, "Play" }));
    EXPECT_EQ(rowTexts(d, 2), QStringList({ "0x01", e, e, e, e, e, e, e, "Cued" }));
    EXPECT_EQ(rowTexts(d, 3), QStringList({ "0x40", e, "Freeze", e, e, e, e, e, e }));
    EXPECT_EQ(rowTexts(d, 4), QStringList({ "0x10", e, e, e, "Edit", e, e, e, e }));
    EXPECT_EQ(rowTexts(d, 5), QStringList({ "0x20", e, e, "Assemble", e, e, e, e, e }));
    EXPECT_EQ(rowTexts(d, 7), QStringList({ "0xFF", "??", "??", "??", "??", "??", "??", "??", "??" }));
    // 0x19 is bits 4, 3 and 0, which fall in columns 4, 5 and 8.
    EXPECT_EQ(rowTexts(d, 8), QStringList({ "0x19", e, e, e, "EOT", "CFL", e, e, "NoREC" }));
    EXPECT_EQ(rowTexts(d, 9), QStringList({ "0x03", e, e, e, e, e, e, "PreviewOut", "PreviewIn" }));

    // Every name, all bits set: the table as the unit's manual lists it.
    std::fill(status, status + 10, 0xFF);
    // A second sense is needed, since filling the simulator's array does not reach the link by
    // itself.
    ASSERT_EQ(devctl_status_sense(link), 0);
    d.updateStatus();
    EXPECT_EQ(rowTexts(d, 0), QStringList({ "0xFF", "Busy", "Msg", "No Disc", "RefMis", "NoReady", "Err", "??", "Local" }));
    EXPECT_EQ(rowTexts(d, 1), QStringList({ "0xFF", "StandBy", "Tension", "Stop", "Eject", "RW", "FF", "Rec", "Play" }));
    EXPECT_EQ(rowTexts(d, 2),
        QStringList({ "0xFF", "ServoLock", "??", "Shuttle", "Jog", "VarPlay", "Direction", "Still", "Cued" }));
    EXPECT_EQ(rowTexts(d, 3), QStringList({ "0xFF", "AutoMode", "Freeze", "??", "??", "AOut", "AIn", "Out", "In" }));
    EXPECT_EQ(rowTexts(d, 4),
        QStringList({ "0xFF", "EE", "Full EE", "??", "Edit", "Review", "AutoEdit", "Preview", "Preroll" }));
    EXPECT_EQ(rowTexts(d, 5), QStringList({ "0xFF", "??", "Insert", "Assemble", "VBit", "A4", "TCBit", "A2", "A1" }));
    EXPECT_EQ(rowTexts(d, 6),
        QStringList({ "0xFF", "??", "StillLed", "FWLed", "RWLed", "??", "ChaseLed", "RepeatLed", "PlayLed" }));
    EXPECT_EQ(rowTexts(d, 8), QStringList({ "0xFF", "??", "LostLock", "??", "EOT", "CFL", "??", "??", "NoREC" }));
    EXPECT_EQ(rowTexts(d, 9), QStringList({ "0xFF", "??", "??", "??", "??", "??", "??", "PreviewOut", "PreviewIn" }));
}

TEST_F(DeviceStatusTest, NoAnsweringUnitEmptiesEveryCell)
{
    sim.state().status[1] = 0x81;
    // A non-zero byte is fetched first, so there is something to show and the empty cells below
    // come from the missing device.
    ASSERT_EQ(devctl_status_sense(link), 0);
    DlgDeviceStatus d(&host);

    // No device selected.
    host.current = nullptr;
    d.updateStatus();
    EXPECT_EQ(cellsWithText(d, QString()), 90);

    // A unit that stops answering: the connection poll marks it.
    host.current = &device;
    // Filling the table again proves that the next emptying is due to the silent unit and not left
    // over from the previous step.
    d.updateStatus();
    EXPECT_EQ(d.tableStatus->item(1, 0)->text(), "0x81");
    // Limits how long the poll waits for a reply that will not come.
    link->port->replyTimeout = 200;
    sim.setFault(tavrel::sim::UnitFault::Silence);
    bool typeChanged = false;
    device.updateConnection(&typeChanged);
    // State 1 is the connected state. If the poll had left it, the check on empty cells would say
    // nothing about a lost unit.
    ASSERT_NE(device.state, 1);
    d.updateStatus();
    EXPECT_EQ(cellsWithText(d, QString()), 90);
}

TEST_F(DeviceStatusTest, CloseKeepsFocusEscapeHandsItToTheOwner)
{
    QWidget owner;
    auto *edit = new QLineEdit(&owner);
    auto *layout = new QVBoxLayout(&owner);
    layout->addWidget(edit);
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    // Gives the owner a focused child, so the two ways of closing can be told apart by where its
    // focus ends up.
    edit->setFocus();

    // Owned by the parent widget on the stack, which deletes it at the end of the test.
    auto *d = new DlgDeviceStatus(&host, &owner);
    sim.state().status[1] = 0x81;
    ASSERT_EQ(devctl_status_sense(link), 0);
    d->show();
    d->updateStatus();

    d->buttonBox->button(QDialogButtonBox::Close)->click();
    EXPECT_TRUE(d->isHidden());
    // The Close button leaves the owner's focus on the line edit.
    EXPECT_EQ(owner.focusWidget(), edit);

    d->show();
    // No refresh was asked for since the window was hidden, so this is the earlier content.
    EXPECT_EQ(d->tableStatus->item(1, 1)->text(), "StandBy");
    QTest::keyClick(d, Qt::Key_Escape);
    EXPECT_TRUE(d->isHidden());
    // Escape moves the focus from the line edit to the owner itself.
    EXPECT_EQ(owner.focusWidget(), &owner);

    // The same instance comes back with its last contents.
    d->show();
    EXPECT_EQ(d->tableStatus->item(1, 0)->text(), "0x81");
    // Hiding and showing again reuses the one child and creates no second window.
    EXPECT_EQ(owner.findChildren<DlgDeviceStatus *>().size(), 1);
}

TEST_F(DeviceStatusTest, LanguageChangeKeepsTheBytes)
{
    sim.state().status[7] = 0xFF;
    ASSERT_EQ(devctl_status_sense(link), 0);
    DlgDeviceStatus d(&host);
    d.updateStatus();
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(&d, &change);
    // New texts are applied to the headers without writing over the cells.
    EXPECT_EQ(d.tableStatus->item(7, 0)->text(), "0xFF");
    EXPECT_EQ(d.tableStatus->horizontalHeaderItem(1)->text(), "bit-7");
}

TEST_F(DeviceStatusTest, Picture)
{
    const quint8 bytes[10] = { 0x01, 0x81, 0x81, 0x03, 0x80, 0x40, 0x09, 0x00, 0x10, 0x00 };
    std::copy(bytes, bytes + 10, sim.state().status);
    ASSERT_EQ(devctl_status_sense(link), 0);
    DlgDeviceStatus d(&host);
    d.updateStatus();
    // Columns are fitted after the refresh, so their widths suit the names in the picture.
    d.tableStatus->resizeColumnsToContents();
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    screenshot(&d, QStringLiteral("dlgdevicestatus.png"));
}

} // namespace

} // namespace dlgdevicestatus_test_unit
