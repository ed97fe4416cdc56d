// The device and group dialogs as the main window drives them: the type and
// account presets by database, the address boxes, the name and address
// refusals (addresses compared as numbers), the unchanged-edit clash, the
// missing-group refusal and the group expanded after an add.

#include "dialogs/device/dgladddevice.h"
#include "dialogs/device/dlgaddgroup.h"
#include "ui_dlgaddgroup.h"

#include "devdlg_testutil.h"
#include "gui/prompt_testutil.h"

#include "devices/deviceaccounts.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace adddevice_test_unit {

using namespace tavrel::test;

namespace {

// Every test gets its own copy of this list: Korvel A and Server B in group 0 (Default), C in
// group 1 (Studio). The tests reach these units by index, so another order or an extra unit here
// changes which one they edit and what the refusals quote.
class DeviceDialogs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        DeviceManager &dm = host.devices;
        dm.groups.push_back(CGroup(QStringLiteral("Default")));
        dm.groups.push_back(CGroup(QStringLiteral("Studio")));
        dm.groups[0].addDevice(CDevice(QStringLiteral("Korvel A"), QStringLiteral("010.000.000.001"), 0,
            QStringLiteral("Default"), 1));
        // The server is given its account before it joins the list, because the edit tests expect
        // the listed unit to fill the login and password fields.
        CDevice server(QStringLiteral("Server B"), QStringLiteral("10.0.0.2"), 4, QStringLiteral("Default"), 1);
        server.login = QStringLiteral("projection");
        server.password = QStringLiteral("Booth-Pw-77");
        dm.groups[0].addDevice(server);
        dm.groups[1].addDevice(CDevice(QStringLiteral("C"), QStringLiteral("10.0.0.3"), 0, QStringLiteral("Studio"), 1));
        // Both groups start collapsed, so an expanded group later in a test can only be the
        // dialog's doing.
        for (CGroup &g : dm.groups)
            g.expanded = false;
    }
    // The values go straight into the boxes without key events. A box still signals when its value
    // changes, and that is how the Add button follows the address.
    static void setAddress(DglAddDevice &d, int a, int b, int c, int e)
    {
        d.sb1->setValue(a);
        d.sb2->setValue(b);
        d.sb3->setValue(c);
        d.sb4->setValue(e);
    }

    // Declared ahead of the host, so it is constructed first and destroyed last.
    SlotGuard slotGuard;
    // The dialogs hold a pointer to this host. They are locals of the test bodies, so they are
    // gone before it is.
    TestHost host;
};

// One row ties a database name to the type number the new record must carry and says whether that
// type starts with an account.
struct TypeCase {
    // Becomes the suffix of the test's name, so it must be unique in the table and hold only
    // letters, digits or underscores.
    const char *name;
    QString database;
    DeviceType type;
    bool login;
};

// Joining the fixture with the parameter interface lets each row run against the same seeded list
// as the plain tests.
class NewDeviceType : public DeviceDialogs, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(NewDeviceType, TakesTheDatabaseType)
{
    const TypeCase &c = GetParam();
    // Set before the dialog is built and initialised, since the one entry of the type box comes
    // from it.
    host.databaseType = c.database;
    ScriptedPrompts prompts;
    DglAddDevice d(nullptr, &host);
    // Mode 0 means a new device and 1 an edit. Mode and record are both handed over before
    // myInit(), which fills the fields from them and tells whether the dialog may open.
    d.setEditDevice(0);
    d.setDevice(CDevice(QString(), QStringLiteral("000.000.000.000"), c.type, QStringLiteral("Default"), 0));
    ASSERT_TRUE(d.myInit());
    EXPECT_EQ(d.windowTitle(), QStringLiteral("New device :"));
    EXPECT_EQ(d.pbAdd->text(), QStringLiteral("Add"));
    ASSERT_EQ(d.cbType->count(), 1);
    EXPECT_EQ(d.cbType->currentText(), c.database);
    EXPECT_EQ(d.cbGroup->count(), 2);
    // The name is empty and the address is all zeros, and either alone keeps Add off.
    EXPECT_FALSE(d.pbAdd->isEnabled());
    EXPECT_EQ(d.leLogin->isEnabled(), c.login);
    EXPECT_EQ(d.lePassword->echoMode(), QLineEdit::Password);
    // The expected account is asked for and not spelled out, so a changed default does not break
    // this test.
    const DeviceAccount account = defaultServerAccount();
    EXPECT_EQ(d.leLogin->text(), c.login ? account.login : QString());
    EXPECT_EQ(d.lePassword->text(), c.login ? account.password : QString());

    QTest::keyClicks(d.edName, QStringLiteral("New unit"));
    setAddress(d, 10, 0, 0, 9);
    // A click on a disabled button is ignored, so the checks after it would fail for a misleading
    // reason if this were not asserted first.
    ASSERT_TRUE(d.pbAdd->isEnabled());
    d.pbAdd->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    const CDevice r = d.getDevice();
    EXPECT_EQ(r.name, QStringLiteral("New unit"));
    // The boxes 10, 0, 0, 9 are joined without padding zeros, unlike the address the record came
    // in with.
    EXPECT_EQ(r.ip, QStringLiteral("10.0.0.9"));
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.group, QStringLiteral("Default"));
    EXPECT_EQ(r.login, c.login ? account.login : QString());
    EXPECT_EQ(r.password, c.login ? account.password : QString());
    EXPECT_TRUE(prompts.messages.isEmpty());
    // The picture has one fixed name, so a single row of the table takes it.
    if (c.type == 4) {
        d.show();
        screenshot(&d, QStringLiteral("add_device_server"));
    }
}

// For example, the Vestaline row expects type 5 with the login field enabled and filled with the
// default account, while the QRT row expects type 6 with the field disabled and empty.
INSTANTIATE_TEST_SUITE_P(Table, NewDeviceType,
    ::testing::Values(TypeCase{"Korvel", "Korvel", 0, false}, TypeCase{"Z4Hd", "Z4_HD", 3, false},
        TypeCase{"Z4Uncompressed", "Z4_UNCOMPRESSED", 2, false}, TypeCase{"CinemaServer", "DCP/PLX", 4, true},
        TypeCase{"Vestaline", "Vestaline", 5, true}, TypeCase{"Qrt", "QRT", 6, false}),
    [](const ::testing::TestParamInfo<TypeCase> &i) { return std::string(i.param.name); });

TEST_F(DeviceDialogs, AddressBoxesAndLoginDecideTheButton)
{
    host.databaseType = QStringLiteral("DCP/PLX");
    DglAddDevice d(nullptr, &host);
    // Type 4 arrives with a login already filled in, so at first only the name and the address
    // hold Add back.
    d.setDevice(CDevice(QString(), QStringLiteral("000.000.000.000"), 4, QStringLiteral("Default"), 0));
    ASSERT_TRUE(d.myInit());
    EXPECT_EQ(d.sb1->value() + d.sb2->value() + d.sb3->value() + d.sb4->value(), 0);
    QTest::keyClicks(d.edName, QStringLiteral("Booth 2"));
    EXPECT_FALSE(d.pbAdd->isEnabled());
    for (QSpinBox *sb : {d.sb1, d.sb2, d.sb3, d.sb4}) {
        sb->setValue(7);
        EXPECT_TRUE(d.pbAdd->isEnabled()) << sb->objectName().toStdString();
        sb->setValue(0);
        EXPECT_FALSE(d.pbAdd->isEnabled());
    }
    // Leaves a valid address standing, so that from here on the login alone decides.
    d.sb4->setValue(40);
    EXPECT_TRUE(d.pbAdd->isEnabled());
    // A cinema server needs its login, also when it is the last field cleared.
    d.leLogin->setFocus();
    QTest::keyClick(d.leLogin, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(d.leLogin, Qt::Key_Backspace);
    ASSERT_TRUE(d.leLogin->text().isEmpty());
    EXPECT_FALSE(d.pbAdd->isEnabled());
    QTest::keyClicks(d.leLogin, QStringLiteral("booth"));
    EXPECT_TRUE(d.pbAdd->isEnabled());
    QTest::keyClick(d.leLogin, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(d.leLogin, Qt::Key_Backspace);
    EXPECT_FALSE(d.pbAdd->isEnabled());
    // Only the last letter goes, so the name is still filled. A change to the name must look at
    // the empty login too and not switch Add on.
    QTest::keyClick(d.edName, Qt::Key_Backspace);
    EXPECT_FALSE(d.pbAdd->isEnabled());

    // A stored text that is no address shows 0.0.0.0 and cannot be added.
    DglAddDevice bad(nullptr, &host);
    // 300 does not fit an address byte. The whole text is dropped and not cut to 10.0.0.255. Name
    // and type are fine here, so only the address can keep Add off.
    bad.setDevice(CDevice(QStringLiteral("Odd"), QStringLiteral("10.0.0.300"), 0, QStringLiteral("Default"), 0));
    ASSERT_TRUE(bad.myInit());
    EXPECT_EQ(QString::asprintf("%d.%d.%d.%d", bad.sb1->value(), bad.sb2->value(), bad.sb3->value(), bad.sb4->value()),
        QStringLiteral("0.0.0.0"));
    EXPECT_FALSE(bad.pbAdd->isEnabled());
}

TEST_F(DeviceDialogs, AddRefusesAnAddressInUseWhateverItsZeros)
{
    ScriptedPrompts prompts;
    DglAddDevice d(nullptr, &host);
    // The new unit is meant for Studio while the address belongs to a unit in Default, so the
    // search has to cover all groups.
    d.setDevice(CDevice(QString(), QStringLiteral("000.000.000.000"), 0, QStringLiteral("Studio"), 0));
    ASSERT_TRUE(d.myInit());
    d.show();
    QTest::keyClicks(d.edName, QStringLiteral("Korvel D"));
    setAddress(d, 10, 0, 0, 1);
    // The answer is queued before the press because the message box opens and must be closed while
    // click() is still running.
    prompts.answer(QMessageBox::Ok);
    d.pbAdd->click();
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0].icon, QMessageBox::Critical);
    EXPECT_EQ(prompts.messages[0].title, QStringLiteral("Tavrel"));
    // The refusal shows the address as the boxes give it, without the stored zeros, and names the
    // unit that holds it.
    EXPECT_EQ(prompts.messages[0].text, QStringLiteral("10.0.0.1 Ip address is already used (Group Default, Name : Korvel A)"));
    // A refusal leaves the dialog open with its entries, so the user can correct them and press
    // again.
    EXPECT_TRUE(d.isVisible());
    EXPECT_NE(d.result(), QDialog::Accepted);

    // A name in use anywhere is refused as well.
    setAddress(d, 10, 0, 0, 20);
    // The address is free by now, which leaves the name as the only possible clash.
    d.edName->setText(QStringLiteral("C"));
    prompts.answer(QMessageBox::Ok);
    d.pbAdd->click();
    // value() returns an empty entry when there is no second message, so the comparison fails
    // cleanly instead of reading past the end.
    EXPECT_EQ(prompts.messages.value(1).text, QStringLiteral("C name is already used (Group Studio, Ip : 10.0.0.3)"));
    EXPECT_TRUE(d.isVisible());
}

// Exactly one of refusal and saved is set in each row; refusal decides which set of checks runs.
struct BlankNameCase {
    const char *name;
    int editMode;
    const char *typed;
    const char *refusal; // nullptr: taken
    const char *saved;
};

// Blanks around a name are no part of it: a name that differs from a listed
// one only by them is refused as that name, and a name is kept without them.
TEST_F(DeviceDialogs, NamesAreTakenWithoutTheirBlanks)
{
    // A hand-edited list may hold a name with blanks around it.
    host.devices.groups[1].addDevice(CDevice(QStringLiteral(" Booth "), QStringLiteral("10.0.0.8"), 0,
        QStringLiteral("Studio"), 1));
    // "Booth" against the listed " Booth " shows that the listed name loses its blanks for the
    // comparison as well as the typed one. "Server B " in edit mode comes down to the unit's own
    // name and is no clash.
    const BlankNameCase cases[] = {
        {"TrailingBlank", 0, "C ", "C name is already used (Group Studio, Ip : 10.0.0.3)", nullptr},
        {"LeadingBlank", 0, " C", "C name is already used (Group Studio, Ip : 10.0.0.3)", nullptr},
        {"BlanksAround", 0, "  C  ", "C name is already used (Group Studio, Ip : 10.0.0.3)", nullptr},
        {"ListedWithBlanks", 0, "Booth", "Booth name is already used (Group Studio, Ip : 10.0.0.8)", nullptr},
        {"NewName", 0, " Korvel D  ", nullptr, "Korvel D"},
        {"EditToAnotherUnitsName", 1, "Korvel A ", "Korvel A name is already used (Group Default, Ip : 010.000.000.001)",
            nullptr},
        {"EditOwnName", 1, "Server B ", nullptr, "Server B"},
    };
    for (const BlankNameCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each row, so the messages of one row are not counted in the next.
        ScriptedPrompts prompts;
        DglAddDevice d(nullptr, &host);
        d.setEditDevice(c.editMode);
        // Edit rows open Server B, the second unit of Default; the others start from an empty
        // record.
        d.setDevice(c.editMode ? host.devices.groups[0].devices[1]
                               : CDevice(QString(), QStringLiteral("000.000.000.000"), 0, QStringLiteral("Studio"), 0));
        ASSERT_TRUE(d.myInit());
        d.show();
        d.edName->setFocus();
        // Selecting everything first makes the typed text replace the name that edit mode filled
        // in.
        QTest::keyClick(d.edName, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(d.edName, QString::fromLatin1(c.typed));
        if (c.editMode == 0) {
            for (QSpinBox *sb : {d.sb1, d.sb2, d.sb3, d.sb4}) {
                sb->setFocus();
                QTest::keyClick(sb, Qt::Key_A, Qt::ControlModifier);
                QTest::keyClicks(sb, sb == d.sb1 ? QStringLiteral("10") : sb == d.sb4 ? QStringLiteral("30") : QStringLiteral("0"));
            }
        }
        ASSERT_TRUE(d.pbAdd->isEnabled());
        if (c.refusal)
            prompts.answer(QMessageBox::Ok);
        QTest::mouseClick(d.pbAdd, Qt::LeftButton);
        if (c.refusal) {
            // Comparing the whole list also proves that the user is asked once and not twice.
            EXPECT_EQ(prompts.texts(), QStringList{QString::fromLatin1(c.refusal)});
            EXPECT_TRUE(d.isVisible());
            EXPECT_NE(d.result(), QDialog::Accepted);
        } else {
            EXPECT_TRUE(prompts.messages.isEmpty());
            EXPECT_EQ(d.result(), QDialog::Accepted);
            EXPECT_EQ(d.getDevice().name, QString::fromLatin1(c.saved));
        }
    }
}

TEST_F(DeviceDialogs, EditKeepsAddressTypeAndGroupAndRefusesAnotherUnitsName)
{
    ScriptedPrompts prompts;
    CDevice &listed = host.devices.groups[0].devices[1];
    DglAddDevice d(nullptr, &host);
    d.setEditDevice(1);
    d.setDevice(listed);
    ASSERT_TRUE(d.myInit());
    d.show();
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Edit device Server B"));
    EXPECT_EQ(d.pbAdd->text(), QStringLiteral("Update"));
    // Type, address and group are fixed once a unit exists; an edit reaches its name and account.
    for (QWidget *w : std::initializer_list<QWidget *>{d.cbType, d.sb1, d.sb2, d.sb3, d.sb4, d.cbGroup})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    // The text comes from the unit's own type 4; this test sets no database type.
    EXPECT_EQ(d.cbType->currentText(), QStringLiteral("DCP/PLX"));
    EXPECT_EQ(d.leLogin->text(), QStringLiteral("projection"));
    EXPECT_EQ(d.lePassword->text(), QStringLiteral("Booth-Pw-77"));
    EXPECT_EQ(d.lePassword->echoMode(), QLineEdit::Password);
    screenshot(&d, QStringLiteral("edit_device"));

    d.edName->setText(QStringLiteral("C"));
    prompts.answer(QMessageBox::Ok);
    d.pbAdd->click();
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0].text, QStringLiteral("C name is already used (Group Studio, Ip : 10.0.0.3)"));
    EXPECT_TRUE(d.isVisible());

    // Its own name, and an address another unit has, are no clash in edit mode.
    d.edName->setText(QStringLiteral("Server B"));
    // The login is changed along with the name check so that the returned record shows an edited
    // field beside the untouched ones.
    d.leLogin->setText(QStringLiteral("operator"));
    d.pbAdd->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    // Still the one message from the refused rename: the second press raised none.
    EXPECT_EQ(prompts.messages.size(), 1);
    const CDevice r = d.getDevice();
    EXPECT_EQ(r.ip, QStringLiteral("10.0.0.2"));
    EXPECT_EQ(r.type, 4);
    EXPECT_EQ(r.group, QStringLiteral("Default"));
    EXPECT_EQ(r.login, QStringLiteral("operator"));
}

TEST_F(DeviceDialogs, UnknownTypeStaysUnknown)
{
    host.devices.groups[1].addDevice(CDevice(QStringLiteral("Mystery"), QStringLiteral("10.0.0.8"), -1,
        QStringLiteral("Studio"), 1));
    DglAddDevice d(nullptr, &host);
    d.setEditDevice(1);
    // C comes first in Studio, so the unit just added has index 1.
    d.setDevice(host.devices.groups[1].devices[1]);
    ASSERT_TRUE(d.myInit());
    EXPECT_EQ(d.cbType->currentText(), QStringLiteral("Unknown"));
    d.pbAdd->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    // An edit must hand back -1 as it was and not swap it for one of the known types.
    EXPECT_EQ(d.getDevice().type, -1);
}

TEST_F(DeviceDialogs, UnchangedEditStillMeetsTheNameCheck)
{
    // A hand-edited list may hold one name twice.
    host.devices.groups[1].addDevice(CDevice(QStringLiteral("Korvel A"), QStringLiteral("10.0.0.4"), 0,
        QStringLiteral("Studio"), 1));
    ScriptedPrompts prompts;
    DglAddDevice d(nullptr, &host);
    d.setEditDevice(1);
    // Nothing is typed in this test. The unit meets its namesake in Studio, so an edit without
    // changes does not skip the check.
    d.setDevice(host.devices.groups[0].devices[0]);
    ASSERT_TRUE(d.myInit());
    d.show();
    // The second press shows that a refusal leaves nothing behind that would let the same name
    // through next time.
    for (int press = 0; press < 2; ++press) {
        prompts.answer(QMessageBox::Ok);
        d.pbAdd->click();
        EXPECT_TRUE(d.isVisible());
        EXPECT_NE(d.result(), QDialog::Accepted);
    }
    ASSERT_EQ(prompts.messages.size(), 2);
    EXPECT_EQ(prompts.messages[1].text, QStringLiteral("Korvel A name is already used (Group Studio, Ip : 10.0.0.4)"));
}

TEST_F(DeviceDialogs, MissingGroupOrDeviceRefusesToOpen)
{
    ScriptedPrompts prompts;
    DglAddDevice add(nullptr, &host);
    add.setDevice(CDevice(QString(), QStringLiteral("000.000.000.000"), 0, QStringLiteral("Gone"), 0));
    prompts.answer(QMessageBox::Ok);
    EXPECT_FALSE(add.myInit());
    // After a failed myInit(), exec() has to return by itself. Nobody is there to close the
    // dialog, so one that really opened would hang the test.
    EXPECT_EQ(add.exec(), QDialog::Rejected);

    DglAddDevice edit(nullptr, &host);
    edit.setEditDevice(1);
    // Here the group exists but holds no such unit, which is refused just like a missing group.
    edit.setDevice(CDevice(QStringLiteral("Removed"), QStringLiteral("10.0.0.7"), 0, QStringLiteral("Default"), 1));
    prompts.answer(QMessageBox::Ok);
    EXPECT_FALSE(edit.myInit());
    EXPECT_EQ(edit.exec(), QDialog::Rejected);

    DlgAddGroup group(nullptr, &host);
    group.setEditGroup(1);
    group.setGroup(CGroup(QStringLiteral("Gone")));
    prompts.answer(QMessageBox::Ok);
    EXPECT_FALSE(group.myInit());
    EXPECT_EQ(group.exec(), QDialog::Rejected);
    // One message for each dialog that would not open; the exec() calls add none.
    EXPECT_EQ(prompts.messages.size(), 3);
}

TEST_F(DeviceDialogs, GroupOfTheRecordIsExpandedAfterAnAdd)
{
    DglAddDevice d(nullptr, &host);
    d.setDevice(CDevice(QString(), QStringLiteral("000.000.000.000"), 0, QStringLiteral("Default"), 0));
    ASSERT_TRUE(d.myInit());
    d.edName->setText(QStringLiteral("Korvel E"));
    setAddress(d, 10, 0, 0, 50);
    // The record came with Default and the box now says Studio. The two differ so the checks below
    // can tell them apart: the new unit goes to Studio, yet the group expanded is the one the
    // record came with.
    d.cbGroup->setCurrentIndex(1);
    d.pbAdd->click();
    ASSERT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.getDevice().group, QStringLiteral("Studio"));
    EXPECT_TRUE(host.devices.groups[0].expanded);
    EXPECT_FALSE(host.devices.groups[1].expanded);
}

TEST_F(DeviceDialogs, LanguageChangeKeepsWhatWasFilled)
{
    DglAddDevice d(nullptr, &host);
    d.setEditDevice(1);
    d.setDevice(host.devices.groups[0].devices[1]);
    ASSERT_TRUE(d.myInit());
    d.edName->setText(QStringLiteral("Renamed"));
    // sendEvent() delivers at once and does not take the event over, so one object on the stack
    // serves both dialogs.
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(&d, &change);
    // The title keeps the name the unit was opened with, although the field already says Renamed.
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Edit device Server B"));
    EXPECT_EQ(d.pbAdd->text(), QStringLiteral("Update"));
    EXPECT_EQ(d.edName->text(), QStringLiteral("Renamed"));
    EXPECT_EQ(d.leLogin->text(), QStringLiteral("projection"));
    // Setting the texts again must not append the groups a second time, which would give 4.
    EXPECT_EQ(d.cbGroup->count(), 2);
    EXPECT_EQ(d.cbType->currentText(), QStringLiteral("DCP/PLX"));
    EXPECT_EQ(d.textLabel4->text(), QStringLiteral("IP address :"));

    DlgAddGroup g(nullptr, &host);
    g.setEditGroup(1);
    g.setGroup(host.devices.groups[1]);
    ASSERT_TRUE(g.myInit());
    g.form()->edName->setText(QStringLiteral("Studio 2"));
    QCoreApplication::sendEvent(&g, &change);
    // As with devices, the title shows the name the group came with and the field keeps the typed
    // one.
    EXPECT_EQ(g.windowTitle(), QStringLiteral("Edit group Studio :"));
    EXPECT_EQ(g.form()->edName->text(), QStringLiteral("Studio 2"));
    EXPECT_EQ(g.form()->pbModify->text(), QStringLiteral("Update"));
}

TEST_F(DeviceDialogs, EverySlotFires)
{
    // Without a host the form's two types stay, so the type box can be driven.
    DglAddDevice d(nullptr, nullptr);
    d.show();
    d.edName->setFocus();
    QTest::keyClicks(d.edName, QStringLiteral("X"));
    for (QSpinBox *sb : {d.sb1, d.sb2, d.sb3, d.sb4})
        sb->setValue(sb->value() + 1);
    EXPECT_TRUE(d.pbAdd->isEnabled());
    // Starts from the first entry, so that Down has a next one to move to.
    d.cbType->setCurrentIndex(0);
    d.cbType->setFocus();
    QTest::keyClick(d.cbType, Qt::Key_Down);
    EXPECT_EQ(d.cbType->currentText(), QStringLiteral("PLX"));
    d.pbCancel->click();
    EXPECT_EQ(d.result(), QDialog::Rejected);
    DglAddDevice add(nullptr, nullptr);
    add.edName->setText(QStringLiteral("Y"));
    // myInit() was not called and the name alone is set, so the button is switched on by hand; a
    // click on a disabled one would do nothing.
    add.pbAdd->setEnabled(true);
    add.pbAdd->click();
    // Without a host there is no list to clash with, and the press is accepted.
    EXPECT_EQ(add.result(), QDialog::Accepted);

    DlgAddGroup g(nullptr, &host);
    ASSERT_TRUE(g.myInit());
    g.form()->pbCancel->click();
    EXPECT_EQ(g.result(), QDialog::Rejected);
}

// Blanks name no device and log in as nobody, as a group name of blanks
// is refused: Add stays off, and neither Return nor a forced press adds.
TEST_F(DeviceDialogs, DeviceNameOrLoginOfBlanksIsRefused)
{
    ScriptedPrompts prompts;
    host.databaseType = QStringLiteral("DCP/PLX");
    DglAddDevice d(nullptr, &host);
    d.setDevice(CDevice(QString(), QStringLiteral("000.000.000.000"), 4, QStringLiteral("Default"), 0));
    ASSERT_TRUE(d.myInit());
    d.show();
    // If the preset login were blank, Add would be off because of it and the name checks below
    // would prove nothing.
    ASSERT_FALSE(d.leLogin->text().trimmed().isEmpty());
    setAddress(d, 10, 0, 0, 50);
    // Replaces the whole text through key events, as a user would, so the field sends its usual
    // signals.
    const auto retype = [](QLineEdit *field, const QString &text) {
        field->setFocus();
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, text);
    };
    // Even a press on a button forced on adds nothing.
    const auto forcedAddIsRefused = [&] {
        EXPECT_FALSE(d.pbAdd->isEnabled());
        d.pbAdd->setEnabled(true);
        QTest::mouseClick(d.pbAdd, Qt::LeftButton);
        EXPECT_TRUE(d.isVisible());
        EXPECT_NE(d.result(), QDialog::Accepted);
    };
    retype(d.edName, QStringLiteral("   "));
    // Return in a line edit can trigger a dialog's default button, a second way to add besides the
    // mouse.
    QTest::keyClick(d.edName, Qt::Key_Return);
    forcedAddIsRefused();

    retype(d.edName, QStringLiteral("Booth 3"));
    EXPECT_TRUE(d.pbAdd->isEnabled());
    // Add is on at this point, so the check that follows also sees the login change switch it off.
    retype(d.leLogin, QStringLiteral("  "));
    forcedAddIsRefused();

    retype(d.leLogin, QStringLiteral("booth"));
    EXPECT_TRUE(d.pbAdd->isEnabled());
    QTest::mouseClick(d.pbAdd, Qt::LeftButton);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.getDevice().name, QStringLiteral("Booth 3"));
    EXPECT_EQ(d.getDevice().login, QStringLiteral("booth"));
    // Blank fields are refused without a message, unlike a name or address already in use.
    EXPECT_TRUE(prompts.messages.isEmpty());
}

// A name of blanks only is no group name: Add stays off and Return does nothing.
TEST_F(DeviceDialogs, GroupNameOfBlanksIsRefused)
{
    ScriptedPrompts prompts;
    DlgAddGroup g(nullptr, &host);
    g.setEditGroup(0);
    ASSERT_TRUE(g.myInit());
    g.show();
    QTest::keyClicks(g.form()->edName, QStringLiteral("   "));
    EXPECT_FALSE(g.form()->pbModify->isEnabled());
    QTest::keyClick(g.form()->edName, Qt::Key_Return);
    QTest::mouseClick(g.form()->pbModify, Qt::LeftButton);
    EXPECT_TRUE(g.isVisible());
    EXPECT_NE(g.result(), QDialog::Accepted);
    // Neither Return nor the press may have put a group into the list.
    EXPECT_EQ(host.devices.groupCount(), 2);
    // The blanks are still in front, so the field holds "   Booths"; a single visible letter is
    // enough to enable the button.
    QTest::keyClicks(g.form()->edName, QStringLiteral("Booths"));
    EXPECT_TRUE(g.form()->pbModify->isEnabled());
}

TEST_F(DeviceDialogs, GroupNamesAreUnique)
{
    ScriptedPrompts prompts;
    DlgAddGroup g(nullptr, &host);
    g.setEditGroup(0);
    ASSERT_TRUE(g.myInit());
    g.show();
    EXPECT_EQ(g.windowTitle(), QStringLiteral("New group :"));
    EXPECT_EQ(g.form()->pbModify->text(), QStringLiteral("Add"));
    EXPECT_FALSE(g.form()->pbModify->isEnabled());
    QTest::keyClicks(g.form()->edName, QStringLiteral("Studio"));
    EXPECT_TRUE(g.form()->pbModify->isEnabled());
    screenshot(&g, QStringLiteral("add_group"));
    prompts.answer(QMessageBox::Ok);
    g.form()->pbModify->click();
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0].text, QStringLiteral("Group name already exists."));
    EXPECT_TRUE(g.isVisible());
    g.form()->edName->clear();
    EXPECT_FALSE(g.form()->pbModify->isEnabled());
    QTest::keyClicks(g.form()->edName, QStringLiteral("Outside"));
    g.form()->pbModify->click();
    ASSERT_EQ(g.result(), QDialog::Accepted);
    EXPECT_EQ(g.getGroup().name, QStringLiteral("Outside"));
    // A new group is returned expanded, so its units show as soon as it is listed.
    EXPECT_TRUE(g.getGroup().expanded);

    // Renames: keeping its own name passes, another group's name does not,
    // whichever comes first in the list.
    for (int edited : {0, 1}) {
        DlgAddGroup e(nullptr, &host);
        e.setEditGroup(1);
        e.setGroup(host.devices.groups[edited]);
        ASSERT_TRUE(e.myInit());
        e.show();
        // 1 - edited picks the other group: editing 0 clashes with a later entry, editing 1 with
        // an earlier one.
        e.form()->edName->setText(host.devices.groups[1 - edited].name);
        prompts.answer(QMessageBox::Ok);
        e.form()->pbModify->click();
        EXPECT_TRUE(e.isVisible());
        // The messages pile up over the whole test, so only the newest belongs to this press.
        EXPECT_EQ(prompts.messages.last().text, QStringLiteral("Group name already exists."));
        e.form()->edName->setText(host.devices.groups[edited].name);
        e.form()->pbModify->click();
        EXPECT_EQ(e.result(), QDialog::Accepted);
        // A rename hands back the group with its units, 2 for Default and 1 for Studio; losing
        // them here would empty the group.
        EXPECT_EQ(e.getGroup().devices.size(), host.devices.groups[edited].devices.size());
    }
}

struct BlankGroupCase {
    const char *name;
    // Serves as both mode and index: -1 opens an empty dialog, 1 opens Studio for a rename.
    int edited; // -1: a new group
    const char *typed;
    bool refused; // "Group name already exists."
    const char *saved;
};

// Blanks around a group name are no part of it, as around a device name: a
// name that differs from another group's only by them is refused, and a
// name is kept without them.
TEST_F(DeviceDialogs, GroupNamesAreTakenWithoutTheirBlanks)
{
    // A hand-edited list may hold a name with blanks around it.
    host.devices.groups.push_back(CGroup(QStringLiteral(" Booths ")));
    // "  Default  " is refused as Default, while " Hall 2  " is kept as "Hall 2": blanks go at the
    // ends only, not inside the name. " Studio " typed over Studio is the group's own name and
    // passes.
    const BlankGroupCase cases[] = {
        {"TrailingBlank", -1, "Studio ", true, nullptr},
        {"LeadingBlank", -1, " Studio", true, nullptr},
        {"BlanksAround", -1, "  Default  ", true, nullptr},
        {"ListedWithBlanks", -1, "Booths", true, nullptr},
        {"NewName", -1, " Hall 2  ", false, "Hall 2"},
        {"RenameToAnotherGroupsName", 1, "Default ", true, nullptr},
        {"RenameToOwnName", 1, " Studio ", false, "Studio"},
    };
    for (const BlankGroupCase &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPrompts prompts;
        DlgAddGroup g(nullptr, &host);
        g.setEditGroup(c.edited >= 0 ? 1 : 0);
        if (c.edited >= 0)
            g.setGroup(host.devices.groups[c.edited]);
        ASSERT_TRUE(g.myInit());
        g.show();
        QLineEdit *name = g.form()->edName;
        name->setFocus();
        QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(name, QString::fromLatin1(c.typed));
        // Blanks around real letters must not switch the button off; whether the name is taken is
        // decided at the press.
        ASSERT_TRUE(g.form()->pbModify->isEnabled());
        if (c.refused)
            prompts.answer(QMessageBox::Ok);
        QTest::mouseClick(g.form()->pbModify, Qt::LeftButton);
        if (c.refused) {
            EXPECT_EQ(prompts.texts(), QStringList{QStringLiteral("Group name already exists.")});
            EXPECT_TRUE(g.isVisible());
            EXPECT_NE(g.result(), QDialog::Accepted);
        } else {
            EXPECT_TRUE(prompts.messages.isEmpty());
            EXPECT_EQ(g.result(), QDialog::Accepted);
            EXPECT_EQ(g.getGroup().name, QString::fromLatin1(c.saved));
        }
    }
}

// The Add and Cancel buttons of both dialogs, as the device pane opens them,
// show pictures from the program's resources, whatever the working folder.
TEST_F(DeviceDialogs, ButtonsShowTheirPictures)
{
    DglAddDevice d(nullptr, &host);
    d.setEditDevice(0);
    d.setDevice(CDevice(QString(), QStringLiteral("000.000.000.000"), 0, QStringLiteral("Default"), 0));
    ASSERT_TRUE(d.myInit());
    DlgAddGroup g(nullptr, &host);
    g.setEditGroup(0);
    ASSERT_TRUE(g.myInit());
    for (QPushButton *b : {d.pbAdd, d.pbCancel, g.form()->pbModify, g.form()->pbCancel}) {
        // The same two checks run on four buttons, so the trace tells which dialog and button
        // failed.
        SCOPED_TRACE(b->window()->objectName().toStdString() + " " + b->objectName().toStdString());
        // An icon made from a file that cannot be found is not null in Qt, so the test asks for
        // its sizes and then for a real pixmap at the size the button draws.
        EXPECT_FALSE(b->icon().availableSizes().isEmpty());
        EXPECT_FALSE(b->icon().pixmap(b->iconSize()).isNull());
    }
}

} // namespace

} // namespace adddevice_test_unit
