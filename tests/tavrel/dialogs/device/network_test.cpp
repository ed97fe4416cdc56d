// Korvel network configuration over the network link and over a serial line
// (a pseudo-terminal), against the unit simulator: unchanged settings, mask
// or gateway only, an address another unit has, refused writes and reads,
// no serial port; and the serial port choice.

#include "dialogs/device/dlgkorvelip.h"
#include "dialogs/device/dlgkorvelipdetectiontype.h"
#include "dialogs/device/dlgselectcom.h"

#include "devdlg_testutil.h"
#include "gui/prompt_testutil.h"
#include "testutil.h"

#include "gui/stylesheet.h"
#include "settings/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QEvent>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

namespace network_test_unit {

using namespace tavrel::test;

namespace {

using tavrel::sim::UnitSim;

// Lets the frames below be written as spaced hex pairs: "49 BD 01" gives three bytes.
QByteArray hexBytes(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Requests of that frame start the simulator received.
int count(const UnitSim &sim, const QByteArray &start)
{
    // Compares only the start of each frame, so the data that follows and the checksum do not
    // matter.
    const std::vector<QByteArray> r = sim.received();
    return static_cast<int>(std::count_if(r.begin(), r.end(), [&](const QByteArray &f) { return f.startsWith(start); }));
}

// In the 9-pin protocol the low half of the first byte is the number of data bytes. Here it is 9:
// the 01 and eight more, room for a four-byte address and a four-byte mask.
const QByteArray kWriteIpMask = hexBytes("49 BD 01");
// Five data bytes by the same count: the 08 and the four of the gateway.
const QByteArray kWriteGateway = hexBytes("45 BD 08");
const QByteArray kReboot = hexBytes("34 09");

// Runs each test over both ways to reach a unit. Over UDP the unit is the host's current device;
// over the serial line the host has no device, and the dialog has to find the unit through the
// port choice.
class NetworkTest : public ::testing::TestWithParam<SimUnit::Transport>
{
protected:
    void SetUp() override
    {
        // Comes before the settings are touched, so that the defaults and the device list belong
        // to the profile made for this test.
        profile = std::make_unique<ScopedUserProfile>();
        globalSettings().initDefaults();
        // The folder has to exist before a changed device list can be saved into it.
        QDir().mkpath(QFileInfo(globalSettings().deviceListFile()).path());
        // A fatal failure in SetUp() keeps the test body from running against a unit that is not
        // there.
        ASSERT_TRUE(unit.start(GetParam()));
        if (GetParam() == SimUnit::Udp) {
            device = addCurrentUnit(host, unit.link, QStringLiteral("Unit A"),
                {CDevice(QStringLiteral("Other"), QStringLiteral("10.0.0.9"), 0, QStringLiteral("Default"), 1)});
            host.devices.unitUdpPort = unit.sim.port();
        }
        // The serial line's port is closed after every use; a closed port
        // reopens on the next check.
    }
    // Runs the dialog's Ok with the settings dialog edited by `edit`.
    void run(DlgKorvelIpDetectionType &d, std::function<void(DlgKorvelIp *)> edit)
    {
        // Both handlers have to be set up before the click at the end, because that click returns
        // only when the dialogs it opens are closed. On the serial line the port choice comes
        // first, and the preselected port is taken.
        if (GetParam() == SimUnit::Pty)
            whenShown<DlgSelectCom>([](DlgSelectCom *c) { c->buttonBox->button(QDialogButtonBox::Ok)->click(); });
        // `edit` changes the boxes after the dialog has filled them with the unit's settings, and
        // Ok then submits the result.
        whenShown<DlgKorvelIp>([edit](DlgKorvelIp *ip) {
            edit(ip);
            ip->pbOk->click();
        });
        d.pbOk->click();
    }

    SlotGuard slotGuard;
    std::unique_ptr<ScopedUserProfile> profile;
    TestHost host;
    SimUnit unit;
    // Null on the serial line, so tests that run over both ways have to check it before use.
    CDevice *device = nullptr;
};

TEST_P(NetworkTest, UnchangedSettingsAreWrittenWithoutQuestionOrReboot)
{
    ScriptedPrompts prompts;
    DlgKorvelIpDetectionType d(nullptr, &host);
    // The preselected way follows from the host: the network when its current unit is connected,
    // otherwise the serial line.
    EXPECT_EQ(d.radioButton1->isChecked(), GetParam() == SimUnit::Udp);
    EXPECT_EQ(d.radioButton2->isChecked(), GetParam() == SimUnit::Pty);
    d.show();
    // Filled inside the handler, while the settings dialog is still open.
    QString shown;
    run(d, [&](DlgKorvelIp *ip) {
        shown = ip->ip() + QLatin1Char(' ') + ip->mask() + QLatin1Char(' ') + ip->gateway();
        screenshot(ip, QStringLiteral("korvel_ip"));
    });
    EXPECT_EQ(shown, QStringLiteral("10.0.0.5 255.255.255.0 10.0.0.1"));
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_TRUE(prompts.messages.isEmpty());
    // Ok writes both settings even when nothing was changed; only the question and the reboot are
    // left out.
    EXPECT_EQ(count(unit.sim, kWriteIpMask), 1);
    EXPECT_EQ(count(unit.sim, kWriteGateway), 1);
    EXPECT_EQ(unit.sim.rebootCount(), 0);
}

// One setting to change; `name` labels the round in a failure message.
struct Change {
    const char *name;
    int box; // 0 mask, 1 gateway
};

TEST_P(NetworkTest, MaskOrGatewayOnlyAsksOnceAndReboots)
{
    for (const Change c : {Change{"mask", 0}, Change{"gateway", 1}}) {
        SCOPED_TRACE(c.name);
        unit.sim.clearReceived();
        // The simulator's reboot count runs on through both rounds, so each is measured from its
        // own start.
        const int reboots = unit.sim.rebootCount();
        ScriptedPrompts prompts;
        // Answers are indexes of buttons here: 0 is "&Yes", 1 is "&No".
        prompts.answer(0);
        DlgKorvelIpDetectionType d(nullptr, &host);
        // A gateway of the /25 subnet the mask change makes.
        run(d, [&](DlgKorvelIp *ip) { (c.box == 0 ? ip->sb_subnetMask4 : ip->sb_gateway4)->setValue(c.box == 0 ? 128 : 126); });
        EXPECT_EQ(d.result(), QDialog::Accepted);
        ASSERT_EQ(prompts.messages.size(), 1);
        EXPECT_EQ(prompts.messages[0].icon, QMessageBox::Information);
        EXPECT_EQ(prompts.messages[0].text,
            QStringLiteral("Are you sure you want to modify device network settings (Warning! Device will reboot) ?"));
        EXPECT_EQ(prompts.messages[0].buttonTexts, (QStringList{QStringLiteral("&Yes"), QStringLiteral("&No")}));
        EXPECT_EQ(unit.sim.rebootCount(), reboots + 1);
        // The reboot has to be the last frame sent; the settings must be with the unit before it
        // restarts.
        EXPECT_EQ(unit.sim.received().back(), UnitSim::frame(3, 0x09, "ASAP"));
    }
    // Read after the second round, so this also shows that changing the gateway did not write the
    // old mask back.
    EXPECT_EQ(unit.sim.state().mask[3], 128);
    EXPECT_EQ(unit.sim.state().gateway[3], 126);
    // The address stayed the same, so neither the record nor its link may have been touched.
    if (device) {
        EXPECT_EQ(device->ip, QStringLiteral("127.0.0.1"));
        EXPECT_EQ(device->link, unit.link);
    }
}

TEST_P(NetworkTest, WritesRefusedThreeTimes)
{
    unit.sim.refuseNetworkWrites(-1);
    ScriptedPrompts prompts;
    // The first answer is for the reboot question, the second for the error box after the failed
    // writes.
    prompts.answer(0);
    prompts.answer(QMessageBox::Ok);
    DlgKorvelIpDetectionType d(nullptr, &host);
    d.show();
    run(d, [](DlgKorvelIp *ip) { ip->sb_gateway4->setValue(99); });
    ASSERT_EQ(prompts.messages.size(), 2);
    EXPECT_EQ(prompts.messages[1].title, QStringLiteral("Error"));
    EXPECT_EQ(prompts.messages[1].text, QStringLiteral("Failed to set network settings."));
    // The write is tried three times before the dialog gives up.
    EXPECT_EQ(count(unit.sim, kWriteIpMask), 3);
    // No reboot after a failure, as the unit did not take the new settings.
    EXPECT_EQ(unit.sim.rebootCount(), 0);
    // The dialog stays open, so the user can try again without starting over.
    EXPECT_TRUE(d.isVisible());
    EXPECT_NE(d.result(), QDialog::Accepted);
    EXPECT_EQ(unit.sim.state().gateway[3], 1);
}

// Presses Ok on the settings dialog whenever it shows while the program runs
// (and Cancel when Ok is refused).
class OkWhenShown
{
public:
    // Polls instead of waiting for the dialog, because in the test that uses this the dialog
    // should not appear at all. The timer also runs inside the event loop of an open dialog, where
    // the code that made the click is still blocked.
    OkWhenShown()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                // The cast gives null for top-level widgets of other types, so message boxes are
                // left alone.
                if (auto *ip = qobject_cast<DlgKorvelIp *>(w); ip && ip->isVisible()) {
                    // Noted before Ok is pressed, as the click can close the dialog.
                    shown = ip->ip() + QLatin1Char(' ') + ip->mask() + QLatin1Char(' ') + ip->gateway();
                    QTest::mouseClick(ip->pbOk, Qt::LeftButton);
                    // Settings Ok refuses end the run instead of repeating.
                    if (ip->isVisible())
                        QTest::mouseClick(ip->pbCancel, Qt::LeftButton);
                }
            }
        });
        m_timer.start(10);
    }
    // Empty as long as no settings dialog has come up.
    QString shown;

private:
    // A member, so it stops with the object and its lambda cannot run on a destroyed `this`.
    QTimer m_timer;
};

// The start of a read request and the reply the simulator gives to it in place of the settings.
struct UnreadCase {
    const char *request;
    const char *name;
    QByteArray reply;
};

// A read refused, answered with no data (an ACK) or with the reply of
// another read is a failed read: its zeros are never shown, and Ok can never
// write them to the unit.
TEST_P(NetworkTest, ReadsWithoutTheSettingsAreFailures)
{
    // Each of the two reads fails in turn while the other is answered normally, so one good reply
    // is not enough to open the settings. The disk space reply is a valid BD frame that differs by
    // its first data byte, 06; a reader has to check that byte and not just the command.
    const UnreadCase cases[] = {
        {"61 BD 01", "nak", UnitSim::nak()},
        {"61 BD 07", "nak", UnitSim::nak()},
        {"61 BD 01", "ack", UnitSim::ack()},
        {"61 BD 07", "ack", UnitSim::ack()},
        // Another read's reply (the disk space) is no answer either.
        {"61 BD 07", "disk space", UnitSim::frame(7, 0xBD, hexBytes("06 00 00 00 00 00 00 03 E8"))},
        {"61 BD 01", "disk space", UnitSim::frame(7, 0xBD, hexBytes("06 00 00 00 00 00 00 03 E8"))},
    };
    for (const UnreadCase &c : cases) {
        SCOPED_TRACE(std::string(c.request) + " " + c.name);
        // Without this the bad reply of the round before would stay in force, and the current case
        // would no longer test one read alone.
        unit.sim.clearReplies();
        unit.sim.clearReceived();
        unit.sim.setReply(hexBytes(c.request), c.reply);
        ScriptedPrompts prompts;
        prompts.answer(QMessageBox::Ok);
        DlgKorvelIpDetectionType d(nullptr, &host);
        if (GetParam() == SimUnit::Pty)
            whenShown<DlgSelectCom>([](DlgSelectCom *c) { c->buttonBox->button(QDialogButtonBox::Ok)->click(); });
        // Has to exist before the click below, which returns only when the whole exchange is over.
        OkWhenShown ok;
        QTest::mouseClick(d.pbOk, Qt::LeftButton);
        // Empty: the settings dialog never opened, so there was nothing a user could have
        // confirmed.
        EXPECT_EQ(ok.shown, QString());
        ASSERT_EQ(prompts.messages.size(), 1);
        EXPECT_EQ(prompts.messages[0].title, QStringLiteral("Error"));
        EXPECT_EQ(prompts.messages[0].text, QStringLiteral("Failed to get network settings."));
        EXPECT_EQ(count(unit.sim, kWriteIpMask), 0);
        EXPECT_EQ(count(unit.sim, kWriteGateway), 0);
        EXPECT_EQ(unit.sim.rebootCount(), 0);
        EXPECT_NE(d.result(), QDialog::Accepted);
    }
    // After all rounds the unit still has its address 10.x and not the zeros of a failed read.
    EXPECT_EQ(unit.sim.state().ip[0], 10);
}

// Types a number into a spin box as a user does: select all, type.
void typeInto(QSpinBox *box, const char *text)
{
    // Real key events pass through the box's own input checks, which setValue() would skip. Ctrl+A
    // selects the old number so that the new one replaces it instead of being added to its digits.
    box->setFocus();
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(box, QString::fromLatin1(text));
}

// Boxes not listed in a case keep what was read from the unit, so a case names only what it
// changes.
struct Typed {
    const char *name;
    // Pointers to members, because the table is built before any dialog exists; the loop applies
    // them to the dialog once it is shown.
    std::vector<std::pair<QSpinBox *DlgKorvelIp::*, const char *>> boxes;
    const char *message;
};

// Settings the unit could not be reached with again are refused on Ok, and
// nothing is written.
TEST_P(NetworkTest, TypedSettingsAreChecked)
{
    const Typed cases[] = {
        {"AddressZero", {{&DlgKorvelIp::sb_ip1, "0"}, {&DlgKorvelIp::sb_ip2, "0"}, {&DlgKorvelIp::sb_ip3, "0"},
                            {&DlgKorvelIp::sb_ip4, "0"}},
            "Invalid IP address 0.0.0.0."},
        {"AddressBroadcast", {{&DlgKorvelIp::sb_ip1, "255"}, {&DlgKorvelIp::sb_ip2, "255"},
                                 {&DlgKorvelIp::sb_ip3, "255"}, {&DlgKorvelIp::sb_ip4, "255"}},
            "Invalid IP address 255.255.255.255."},
        {"SubnetBroadcast", {{&DlgKorvelIp::sb_ip4, "255"}}, "Invalid IP address 10.0.0.255."},
        {"MaskWithAGap", {{&DlgKorvelIp::sb_subnetMask2, "0"}}, "Invalid subnet mask 255.0.255.0."},
        {"MaskZero", {{&DlgKorvelIp::sb_subnetMask1, "0"}, {&DlgKorvelIp::sb_subnetMask2, "0"},
                         {&DlgKorvelIp::sb_subnetMask3, "0"}, {&DlgKorvelIp::sb_subnetMask4, "0"}},
            "Invalid subnet mask 0.0.0.0."},
        {"GatewayZero", {{&DlgKorvelIp::sb_gateway1, "0"}, {&DlgKorvelIp::sb_gateway2, "0"},
                            {&DlgKorvelIp::sb_gateway3, "0"}, {&DlgKorvelIp::sb_gateway4, "0"}},
            "Invalid gateway IP address 0.0.0.0."},
        {"GatewayBroadcast", {{&DlgKorvelIp::sb_gateway1, "255"}, {&DlgKorvelIp::sb_gateway2, "255"},
                                 {&DlgKorvelIp::sb_gateway3, "255"}, {&DlgKorvelIp::sb_gateway4, "255"}},
            "Invalid gateway IP address 255.255.255.255."},
        {"GatewaySubnetBroadcast", {{&DlgKorvelIp::sb_gateway4, "255"}}, "Invalid gateway IP address 10.0.0.255."},
    };
    for (const Typed &c : cases) {
        SCOPED_TRACE(c.name);
        unit.sim.clearReceived();
        ScriptedPrompts prompts;
        prompts.answer(QMessageBox::Ok);
        DlgKorvelIpDetectionType d(nullptr, &host);
        if (GetParam() == SimUnit::Pty)
            whenShown<DlgSelectCom>([](DlgSelectCom *c) { c->buttonBox->button(QDialogButtonBox::Ok)->click(); });
        // Refused settings leave the dialog open. It is then cancelled by hand, as the outer click
        // below cannot return before it closes.
        bool stayed = false;
        whenShown<DlgKorvelIp>([&](DlgKorvelIp *ip) {
            for (const auto &[box, text] : c.boxes)
                typeInto(ip->*box, text);
            QTest::mouseClick(ip->pbOk, Qt::LeftButton);
            stayed = ip->isVisible();
            QTest::mouseClick(ip->pbCancel, Qt::LeftButton);
        });
        QTest::mouseClick(d.pbOk, Qt::LeftButton);
        EXPECT_TRUE(stayed);
        // Compares the whole list, so just one message may appear: the all-zero mask, for example,
        // must not bring a second complaint about the gateway.
        EXPECT_EQ(prompts.texts(), QStringList{QString::fromLatin1(c.message)});
        EXPECT_EQ(count(unit.sim, kWriteIpMask), 0);
        EXPECT_EQ(count(unit.sim, kWriteGateway), 0);
        EXPECT_EQ(unit.sim.rebootCount(), 0);
    }
}

// The four parts as they are typed, and whether Ok has to accept them.
struct GatewayCase {
    const char *name;
    const char *gateway[4];
    bool taken;
};

// A gateway is another host of the unit's subnet (10.0.0.5/24 on the
// simulator): its own address, the subnet's address, the subnet's broadcast
// and any address outside it are refused with the dialog's message, typed
// and clicked with the program's style sheet; a host of the subnet is
// written.
TEST_P(NetworkTest, GatewayIsAnotherHostOfTheUnitsSubnet)
{
    // The resources are set up before the style sheet is applied.
    initGuiResources();
    applyStyleSheet();
    const GatewayCase cases[] = {
        {"SubnetAddress", {"10", "0", "0", "0"}, false},
        {"UnitsOwnAddress", {"10", "0", "0", "5"}, false},
        {"OutsideTheSubnet", {"192", "168", "1", "1"}, false},
        {"NextSubnet", {"10", "0", "1", "1"}, false},
        {"SubnetBroadcast", {"10", "0", "0", "255"}, false},
        {"LastHost", {"10", "0", "0", "254"}, true},
        {"FirstHost", {"10", "0", "0", "1"}, true},
    };
    for (const GatewayCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QString typed = QStringLiteral("%1.%2.%3.%4").arg(QLatin1String(c.gateway[0]), QLatin1String(c.gateway[1]),
            QLatin1String(c.gateway[2]), QLatin1String(c.gateway[3]));
        // Starts each round from a gateway that no case types. Otherwise FirstHost would type the
        // simulator's initial value, which is no change and brings no question, and a round would
        // inherit what the one before it wrote.
        unit.sim.state().gateway[3] = 9;
        unit.sim.clearReceived();
        ScriptedPrompts prompts;
        // An accepted gateway leads to the reboot question, answered with "&Yes"; a refused one
        // leads to an error box with Ok.
        prompts.answer(c.taken ? 0 : QMessageBox::Ok);
        DlgKorvelIpDetectionType d(nullptr, &host);
        d.show();
        if (GetParam() == SimUnit::Pty)
            whenShown<DlgSelectCom>([](DlgSelectCom *c) { c->buttonBox->button(QDialogButtonBox::Ok)->click(); });
        bool stayed = false;
        whenShown<DlgKorvelIp>([&](DlgKorvelIp *ip) {
            QSpinBox *const boxes[4] = {ip->sb_gateway1, ip->sb_gateway2, ip->sb_gateway3, ip->sb_gateway4};
            for (int i = 0; i < 4; ++i)
                typeInto(boxes[i], c.gateway[i]);
            QTest::mouseClick(ip->pbOk, Qt::LeftButton);
            // After an accepted Ok the dialog is closed, so Cancel is pressed only when it is
            // still there.
            stayed = ip->isVisible();
            if (stayed)
                QTest::mouseClick(ip->pbCancel, Qt::LeftButton);
        });
        QTest::mouseClick(d.pbOk, Qt::LeftButton);
        if (c.taken) {
            EXPECT_FALSE(stayed);
            EXPECT_EQ(d.result(), QDialog::Accepted);
            EXPECT_EQ(count(unit.sim, kWriteGateway), 1);
            // Read from the simulator's state, so the four parts have to arrive in the right order
            // and not merely be sent.
            EXPECT_EQ(QStringLiteral("%1.%2.%3.%4").arg(unit.sim.state().gateway[0]).arg(unit.sim.state().gateway[1])
                          .arg(unit.sim.state().gateway[2]).arg(unit.sim.state().gateway[3]),
                typed);
        } else {
            EXPECT_TRUE(stayed);
            EXPECT_EQ(prompts.texts(), QStringList{QStringLiteral("Invalid gateway IP address %1.").arg(typed)});
            EXPECT_EQ(count(unit.sim, kWriteIpMask), 0);
            EXPECT_EQ(count(unit.sim, kWriteGateway), 0);
            EXPECT_EQ(unit.sim.rebootCount(), 0);
        }
    }
    // The style sheet belongs to the application, so it would change the tests that follow. The
    // loop above uses only EXPECT checks, which do not return early, so this line is reached after
    // a failure too.
    qApp->setStyleSheet(QString());
}

INSTANTIATE_TEST_SUITE_P(Links, NetworkTest, ::testing::Values(SimUnit::Udp, SimUnit::Pty),
    [](const ::testing::TestParamInfo<SimUnit::Transport> &i) { return std::string(i.param == SimUnit::Udp ? "Udp" : "Pty"); });

// A suite name of its own lets these tests be instantiated for UDP alone. They use `device`
// without a null check, and it is set only there.
class NetworkAddressTest : public NetworkTest {};

TEST_P(NetworkAddressTest, NewAddressFollowsInTheDeviceList)
{
    ScriptedPrompts prompts;
    // The first answer agrees to the reboot, the second to the change in the device list.
    prompts.answer(0);
    prompts.answer(0);
    DlgKorvelIpDetectionType d(nullptr, &host);
    run(d, [](DlgKorvelIp *ip) { ip->sb_ip4->setValue(77); });
    EXPECT_EQ(d.result(), QDialog::Accepted);
    ASSERT_EQ(prompts.messages.size(), 2);
    EXPECT_EQ(prompts.messages[1].icon, QMessageBox::Warning);
    EXPECT_EQ(prompts.messages[1].text,
        QStringLiteral("Do you also want to update Velmora Tavrel information about selected device Unit A (Change ip "
                       "address from 127.0.0.1 to 10.0.0.77 under device list) ?"));
    // The record follows the unit: new address, and a new link named after it, as the old one
    // leads to the previous address.
    EXPECT_EQ(device->ip, QStringLiteral("10.0.0.77"));
    ASSERT_NE(device->link, nullptr);
    EXPECT_NE(device->link, unit.link);
    EXPECT_STREQ(device->link->name, "10.0.0.77");
    // The change has to be saved, not only made in memory.
    EXPECT_TRUE(readAll(globalSettings().deviceListFile()).contains("10.0.0.77"));
    // The reboot went through the link the settings were read on.
    EXPECT_EQ(unit.sim.rebootCount(), 1);
    EXPECT_EQ(unit.sim.state().ip[3], 77);
}

TEST_P(NetworkAddressTest, AddressOfAnotherUnitIsAppliedWithoutListUpdate)
{
    ScriptedPrompts prompts;
    prompts.answer(0);
    prompts.answer(0);
    prompts.answer(0);
    DlgKorvelIpDetectionType d(nullptr, &host);
    run(d, [](DlgKorvelIp *ip) { ip->sb_ip4->setValue(9); });
    EXPECT_EQ(d.result(), QDialog::Accepted);
    ASSERT_EQ(prompts.messages.size(), 3);
    EXPECT_EQ(prompts.messages[2].text,
        QStringLiteral("Warning ! Ip address 10.0.0.9 is already assigned to device Other. Application cannot update "
                       "device information. Do you still want to apply new network settings (Device will reboot) ?"));
    // The unit has the new address, but the list keeps the old one; two records with the same
    // address are avoided this way.
    EXPECT_EQ(device->ip, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(device->link, unit.link);
    EXPECT_EQ(unit.sim.state().ip[3], 9);
    EXPECT_EQ(unit.sim.rebootCount(), 1);

    // "&No" to the last question changes nothing at all.
    unit.sim.state().ip[3] = 5;
    // Clears the frames of the first half, so that the count below covers only the second. The
    // simulator's reboot count is not reset by this and stays at 1.
    unit.sim.clearReceived();
    prompts.answer(0);
    prompts.answer(0);
    // 1 is "&No". The refusal comes after two answers of yes, so nothing may be written before the
    // last question is settled.
    prompts.answer(1);
    DlgKorvelIpDetectionType again(nullptr, &host);
    again.show();
    run(again, [](DlgKorvelIp *ip) { ip->sb_ip4->setValue(9); });
    EXPECT_EQ(count(unit.sim, kWriteIpMask), 0);
    EXPECT_EQ(unit.sim.rebootCount(), 1);
}

TEST_P(NetworkAddressTest, UnitThatDoesNotAnswer)
{
    // No reply at all, unlike the refused reads above, which bring a different message.
    unit.sim.setFault(tavrel::sim::UnitFault::Silence);
    ScriptedPrompts prompts;
    prompts.answer(QMessageBox::Ok);
    DlgKorvelIpDetectionType d(nullptr, &host);
    // Clicked directly and not through run(), as no settings dialog will open for its handler to
    // find.
    d.pbOk->click();
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0].title, QStringLiteral("Connection error"));
    EXPECT_EQ(prompts.messages[0].text, QStringLiteral("Unable to connect to current device"));
}

INSTANTIATE_TEST_SUITE_P(Udp, NetworkAddressTest, ::testing::Values(SimUnit::Udp),
    [](const ::testing::TestParamInfo<SimUnit::Transport> &) { return std::string("Udp"); });

// Covers the cases where neither way leads to a unit: first no device and no port, then a listed
// unit that is not connected.
TEST(NetworkNoWay, NoSerialPortAndNoDevice)
{
    SlotGuard guard;
    enumerateSerialPortsFrom({});
    TestHost host;
    ScriptedPrompts prompts;
    DlgKorvelIpDetectionType d(nullptr, &host);
    // Without a current device the network choice is disabled, so the serial line is preselected
    // even though there is no port.
    EXPECT_FALSE(d.radioButton1->isEnabled());
    EXPECT_TRUE(d.radioButton2->isChecked());
    d.show();
    screenshot(&d, QStringLiteral("korvel_ip_way"));
    prompts.answer(QMessageBox::Ok);
    d.pbOk->click();
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0].text, QStringLiteral("No serial ports have been detected on this computer."));
    // The message does not close the dialog.
    EXPECT_TRUE(d.isVisible());
    // A listed unit that is not connected is not offered either.
    host.devices.groups.push_back(CGroup(QStringLiteral("Default")));
    // The last argument is 0 here and 1 for the connected records of the other tests.
    host.devices.groups[0].addDevice(CDevice(QStringLiteral("Off"), QStringLiteral("10.0.0.5"), 0, QStringLiteral("Default"), 0));
    host.devices.setCurrentDevice(host.devices.groups[0].deviceAt(0));
    DlgKorvelIpDetectionType off(nullptr, &host);
    EXPECT_FALSE(off.radioButton1->isEnabled());
    // Forces the disabled choice, to show that Ok checks for the device itself and does not rely
    // on the button state.
    off.radioButton1->setEnabled(true);
    off.radioButton1->setChecked(true);
    prompts.answer(QMessageBox::Ok);
    off.pbOk->click();
    // The second message of the same prompts object; the first was the one about the serial ports.
    EXPECT_EQ(prompts.messages.value(1).text, QStringLiteral("Unable to find selected device"));
    off.pbCancel->click();
    EXPECT_EQ(off.result(), QDialog::Rejected);

    // Sent by hand, which makes the dialog set its texts again. The title and the group caption
    // have to be there afterwards.
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(&d, &change);
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Tavrel"));
    EXPECT_EQ(d.buttonGroup5->title(), QStringLiteral("Device network configuration using: "));
}

TEST(SelectCom, ListsThePortsAndKeepsThemOnLanguageChange)
{
    SlotGuard guard;
    // Two pseudo-terminals give two real device paths without any serial hardware.
    UnitSim a, b;
    ASSERT_TRUE(a.startPty());
    ASSERT_TRUE(b.startPty());
    // Three entries go in and two come out: "ttyS9" is no path, so it is left out. The other two
    // share one description, so only the path tells them apart in the list.
    enumerateSerialPortsFrom({{a.serialPath(), QStringLiteral("USB serial")}, {b.serialPath(), QStringLiteral("USB serial")},
        {QStringLiteral("ttyS9"), QStringLiteral("not a device path")}});
    DlgSelectCom d;
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Select COM port"));
    ASSERT_EQ(d.cbCom->count(), 2);
    EXPECT_EQ(d.cbCom->itemText(0), QStringLiteral("USB serial (%1)").arg(a.serialPath()));
    EXPECT_EQ(d.cbCom->itemText(1), QStringLiteral("USB serial (%1)").arg(b.serialPath()));
    EXPECT_EQ(d.cbCom->currentIndex(), 0);
    d.cbCom->setCurrentIndex(1);
    // The choice is returned as the bare path, not as the text shown with its description.
    EXPECT_EQ(d.chosenPort(), b.serialPath());
    d.show();
    screenshot(&d, QStringLiteral("select_com"));
    // Setting the texts again must neither empty the port list nor add the ports a second time.
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(&d, &change);
    EXPECT_EQ(d.cbCom->count(), 2);
    EXPECT_EQ(d.cbCom->itemText(1), QStringLiteral("USB serial (%1)").arg(b.serialPath()));
    d.buttonBox->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);

    DlgSelectCom cancelled;
    cancelled.show();
    // Escape and the Cancel button both have to end in Rejected, so that a caller can tell them
    // from a chosen port.
    QTest::keyClick(&cancelled, Qt::Key_Escape);
    EXPECT_EQ(cancelled.result(), QDialog::Rejected);
    DlgSelectCom viaButton;
    viaButton.buttonBox->button(QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(viaButton.result(), QDialog::Rejected);
    // Leaves an empty port list behind in place of the two simulator paths, whose simulators end
    // with this test.
    enumerateSerialPortsFrom({});
}

} // namespace

} // namespace network_test_unit
