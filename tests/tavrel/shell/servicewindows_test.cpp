// The window's modeless unit windows: made once in the constructor with the
// window as parent and host, hidden, and shown by the menu actions.

#include "shell_fixture.h"

#include "dialogs/device/dlgdevicestatus.h"
#include "dialogs/device/dlglocate.h"
#include "dialogs/device/dlgsendcommand.h"

#include <QLineEdit>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QTest>

namespace servicewindows_test_unit {

using namespace shell_test;

namespace
{

// Triggers the window's menu actions and looks at the dialogs through the window's own pointers,
// before and after they are closed with reject(). A dialog that was rebuilt at each opening, or
// that lost its input while hidden, would fail here. Each test builds its window through the
// shared fixture.
class ServiceWindows : public ShellTest
{
};

TEST_F(ServiceWindows, MadeOnceHiddenWithTheWindowAsParent)
{
    TestWindow &w = makeWindow();
    ASSERT_NE(w.dlgLocate, nullptr);
    ASSERT_NE(w.dlgDeviceStatus, nullptr);
    ASSERT_NE(w.dlgSendCommand, nullptr);
    // The three pointers have different types, and the braced list needs a single one, hence the
    // casts.
    for (QDialog *d : { static_cast<QDialog *>(w.dlgLocate), static_cast<QDialog *>(w.dlgDeviceStatus),
             static_cast<QDialog *>(w.dlgSendCommand) }) {
        EXPECT_EQ(d->parentWidget(), &w);
        EXPECT_TRUE(d->isHidden());
        EXPECT_FALSE(d->isModal());
    }
    EXPECT_EQ(w.dlgLocate->windowTitle(), "Locate timecode");
}

TEST_F(ServiceWindows, DeviceStatusActionShowsTheSameInstance)
{
    TestWindow &w = makeWindow();
    DlgDeviceStatus *status = w.dlgDeviceStatus;
    // Without a selected unit the refresh empties the table.
    status->updateStatus();
    ASSERT_TRUE(status->tableStatus->item(0, 0)->text().isEmpty());
    w.action_Device_status->trigger();
    EXPECT_TRUE(status->isVisible());
    EXPECT_FALSE(status->isModal());
    // Triggering the action while the dialog is already open must leave it open; it does not work
    // as a toggle.
    w.action_Device_status->trigger();
    EXPECT_TRUE(status->isVisible());
    status->reject();
    EXPECT_TRUE(status->isHidden());
    w.action_Device_status->trigger();
    EXPECT_EQ(w.dlgDeviceStatus, status);
    EXPECT_TRUE(status->isVisible());
    EXPECT_TRUE(status->tableStatus->item(0, 0)->text().isEmpty());
    status->reject();
}

TEST_F(ServiceWindows, SendCommandActionFocusesTheCommand)
{
    TestWindow &w = makeWindow();
    w.dlgSendCommand->leCommand->setText(QStringLiteral("20.01"));
    w.action_Send_command->trigger();
    EXPECT_TRUE(w.dlgSendCommand->isVisible());
    // Asks the dialog for its focus widget instead of the application, so the check does not
    // depend on the desktop activating the window.
    EXPECT_EQ(w.dlgSendCommand->focusWidget(), w.dlgSendCommand->leCommand);
    w.dlgSendCommand->reject();
    EXPECT_TRUE(w.dlgSendCommand->isHidden());
    w.action_Send_command->trigger();
    // The text typed before the first opening survives closing and reopening.
    EXPECT_EQ(w.dlgSendCommand->leCommand->text(), "20.01");
    w.dlgSendCommand->reject();
}

} // namespace

} // namespace servicewindows_test_unit
