// The raw command window: the frame built from the three fields with its
// checksum and the texts of every refusal, sending to the unit simulator and
// the reply log, oversized input, and a window without a connected unit.

#include "dialogs/device/dlgsendcommand.h"
#include "servicedlg_fixture.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

namespace dlgsendcommand_test_unit {

namespace
{

using namespace servicedlg_test;

// Copies the log from top to bottom, so tests can compare its full contents and order at once.
QStringList replyLines(const DlgSendCommand &d)
{
    QStringList out;
    for (int i = 0; i < d.lvReply->count(); ++i)
        out << d.lvReply->item(i)->text();
    return out;
}

class SendCommandTest : public UnitFixture
{
};

TEST_F(SendCommandTest, Form)
{
    SlotWarnings warnings;
    DlgSendCommand d(&host);
    EXPECT_TRUE(warnings.unmatched().isEmpty()) << warnings.unmatched().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(d.windowTitle(), "Send command");
    // X accepts any character that is not blank, letters included. The mask therefore does not
    // vouch for digits, and the dialog has to refuse "01a20304" itself.
    EXPECT_EQ(d.leTC->inputMask(), "XX:XX:XX:XX");
    // An empty masked field still returns its separators, so isEmpty() on the text does not tell
    // that nothing was typed.
    EXPECT_EQ(d.leTC->text(), ":::");
    EXPECT_TRUE(d.leFullCommand->isReadOnly());
    // Send starts enabled although there is no frame yet; the first click is what disables it, as
    // SendBeforeTypingSendsNothing shows.
    EXPECT_TRUE(d.pbSend->isEnabled());
    EXPECT_TRUE(d.pbSend->isDefault());
    EXPECT_EQ(d.commandLength, 0);
    EXPECT_TRUE(d.statusText.isEmpty());
}

// One set of field contents with the frame or the refusal it leads to. An empty status marks an
// accepted row, and just one of full and status is filled.
struct BuildCase {
    const char *name;
    const char *command;
    const char *timecode; // typed into the masked field; null leaves it
    const char *fileName;
    const char *full;     // the shown frame; empty when refused
    const char *status;
};

class SendCommandBuild : public UnitFixture, public ::testing::WithParamInterface<BuildCase>
{
};

TEST_P(SendCommandBuild, FrameAndVerdict)
{
    const BuildCase &c = GetParam();
    DlgSendCommand d(&host);
    if (c.timecode)
        QTest::keyClicks(d.leTC, QString::fromUtf8(c.timecode));
    d.leFilename->setText(QString::fromUtf8(c.fileName));
    // Filled last, so that the verdict checked below is given with the three fields in place.
    d.leCommand->setText(QString::fromUtf8(c.command));
    EXPECT_EQ(d.leFullCommand->text(), QString::fromLatin1(c.full));
    EXPECT_EQ(d.statusText, QString::fromLatin1(c.status));
    // Looks at the first character of the status: a terminating zero there means an empty text,
    // hence an accepted frame.
    EXPECT_EQ(d.pbSend->isEnabled(), *c.status == 0);
    if (*c.status == 0) {
        // The frame the window holds is the one it shows.
        EXPECT_EQ(d.commandBytes.toHex('.'), QByteArray(c.full));
        // The length leaves out the checksum: 20.01.21 is held as three bytes with a length of 2.
        EXPECT_EQ(d.commandLength, d.commandBytes.size() - 1);
    }
}

// The low digit of the first byte announces the number of data bytes. a1.b announces one and
// brings none, and the last row brings sixteen where 2f announces fifteen; both end as "Bad
// checksum". A timecode adds four bytes, frames first, and a name adds eight, in capitals and
// filled up with 20 hex. 2c.40 with both therefore needs twelve, the c in 2c. The euro sign, which
// Latin-1 lacks, goes out as 3f.
INSTANTIATE_TEST_SUITE_P(Syntax, SendCommandBuild,
    ::testing::Values(BuildCase { "Play", "20.01", nullptr, "", "20.01.21", "" },
        BuildCase { "TrailingPoint", "20.01.", nullptr, "", "20.01.21", "" },
        BuildCase { "ShuttleWithData", "21.13.40", nullptr, "", "21.13.40.74", "" },
        BuildCase { "OneDigitPieces", "20.1", nullptr, "", "20.01.21", "" },
        BuildCase { "UpperCaseDigits", "21.13.4A", nullptr, "", "21.13.4a.7e", "" },
        BuildCase { "LeadingPoint", ".20.01", nullptr, "", "", "Command syntax error" },
        BuildCase { "TwoWithPoint", "2.", nullptr, "", "", "Command syntax error" },
        BuildCase { "DoublePoint", "20..01", nullptr, "", "", "Command syntax error" },
        BuildCase { "LetterG", "20.0g", nullptr, "", "", "Command syntax error" },
        BuildCase { "Blank", "20 01", nullptr, "", "", "Command syntax error" },
        BuildCase { "OnePiece", "2001", nullptr, "", "", "Not enough data" },
        BuildCase { "OneByte", "20", nullptr, "", "", "Not enough data" },
        BuildCase { "CountAnnounced", "a1.b", nullptr, "", "", "Bad checksum" },
        BuildCase { "Timecode", "24.31", "01020304", "", "24.31.04.03.02.01.5f", "" },
        BuildCase { "HalfTimecode", "24.31", "0102", "", "", "Timecode syntax error" },
        BuildCase { "LetterTimecode", "24.31", "01a20304", "", "", "Timecode syntax error" },
        BuildCase { "FileName", "28.40", nullptr, "ab", "28.40.41.42.20.20.20.20.20.20.ab", "" },
        BuildCase { "AccentedName", "28.40", nullptr, "\xc3\xa9", "28.40.c9.20.20.20.20.20.20.20.11", "" },
        BuildCase { "OutsideLatin1", "28.40", nullptr, "\xe2\x82\xac", "28.40.3f.20.20.20.20.20.20.20.87", "" },
        BuildCase { "TimecodeAndName", "2c.40", "00000010", "abcdefgh",
            "2c.40.10.00.00.00.41.42.43.44.45.46.47.48.a0", "" },
        BuildCase { "Longest", "2f.01.01.02.03.04.05.06.07.08.09.0a.0b.0c.0d.0e.0f", nullptr, "",
            "2f.01.01.02.03.04.05.06.07.08.09.0a.0b.0c.0d.0e.0f.a8", "" },
        BuildCase { "OneTooMany", "2f.01.01.02.03.04.05.06.07.08.09.0a.0b.0c.0d.0e.0f.10", nullptr, "", "",
            "Bad checksum" }),
    [](const ::testing::TestParamInfo<BuildCase> &info) { return std::string(info.param.name); });

TEST_F(SendCommandTest, FileNameIsShownInCapitals)
{
    DlgSendCommand d(&host);
    QTest::keyClicks(d.leFilename, QStringLiteral("ab"));
    // Inserted by a call, not by key presses, so capitals must also apply to text that arrives
    // this way and to letters outside ASCII.
    d.leFilename->insert(QStringLiteral("\u00e9"));
    EXPECT_EQ(d.leFilename->text(), QStringLiteral("AB\u00c9"));
}

TEST_F(SendCommandTest, OversizedInputIsRefusedWhole)
{
    // 300 bytes typed in each field the frame is built from.
    QString bytes;
    // The mask keeps each piece to two digits: 255 gives "ff." and 256 starts over with "00."
    // instead of "100.".
    for (int i = 0; i < 300; ++i)
        bytes += QStringLiteral("%1.").arg(i & 0xFF, 2, 16, QLatin1Char('0'));
    DlgSendCommand d(&host);
    d.leCommand->setText(QStringLiteral("2f.") + bytes);
    EXPECT_EQ(d.statusText, "Bad checksum");
    EXPECT_TRUE(d.leFullCommand->text().isEmpty());
    EXPECT_FALSE(d.pbSend->isEnabled());
    // Refused input must not pile up in the buffer either: of the 301 bytes typed, at most one
    // more than the frame limit may be held.
    EXPECT_LE(d.commandBytes.size(), DlgSendCommand::kMaxFrameBytes + 1);

    d.leCommand->setText(QStringLiteral("2f.40"));
    // The command is short again, so this time the excess comes from the name field alone.
    d.leFilename->setText(QString(300, QLatin1Char('A')));
    EXPECT_EQ(d.statusText, "Bad checksum");
    EXPECT_LE(d.commandBytes.size(), DlgSendCommand::kMaxFrameBytes + 1);

    QTest::mouseClick(d.pbSend, Qt::LeftButton); // disabled: nothing
    // Enabling the button by hand gets past the first barrier and reaches the check in the send
    // step itself. That one logs the refusal and sends nothing.
    d.pbSend->setEnabled(true);
    QTest::mouseClick(d.pbSend, Qt::LeftButton);
    EXPECT_EQ(replyLines(d), QStringList({ "Bad checksum" }));
    EXPECT_TRUE(received().empty());
}

TEST_F(SendCommandTest, SendAndReplyLog)
{
    DlgSendCommand d(&host);
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    d.leCommand->setText(QStringLiteral("20.01"));
    QTest::mouseClick(d.pbSend, Qt::LeftButton);
    EXPECT_EQ(framesText(received()), std::vector<std::string>({ hexText(hex("20 01 21")) }));
    // The sent frame is logged with 0x before each byte, the received one without it but with a
    // verdict in brackets.
    EXPECT_EQ(replyLines(d), QStringList({ "Message sent.", "0x20.0x01.0x21", "Message received :", "10.01.11 [ACK]" }));

    // A sense with its data answer, typed with a timecode.
    sim.clearReceived();
    // The reply needs a checksum of its own: 11 + 12 + 00 = 23 hex.
    sim.setReply(hex("24 31"), hex("11 12 00 23"));
    d.leCommand->setText(QStringLiteral("24.31"));
    QTest::keyClicks(d.leTC, QStringLiteral("01020304"));
    // Return in a line edit presses the dialog's default button, so this is the keyboard way to
    // Send.
    QTest::keyClick(d.leCommand, Qt::Key_Return);
    EXPECT_EQ(framesText(received()), std::vector<std::string>({ hexText(hex("24 31 04 03 02 01 5f")) }));
    // The four lines of the first exchange are gone: the log holds the latest send, not a history.
    EXPECT_EQ(replyLines(d),
        QStringList({ "Message sent.", "0x24.0x31.0x04.0x03.0x02.0x01.0x5f", "Message received :",
            "11.12.00.23 [NAK : Undefined]" }));

    // A unit that does not answer.
    sim.clearReceived();
    // The send below has to wait this long before it gives up, so the value also bounds how long
    // the test takes.
    link->port->replyTimeout = 200;
    sim.setFault(tavrel::sim::UnitFault::Silence);
    d.pbClearTimecode->click();
    EXPECT_EQ(d.leTC->text(), ":::");
    // 24.31 is still in the command field and announces four data bytes, which the cleared
    // timecode no longer supplies.
    EXPECT_EQ(d.statusText, "Bad checksum");
    d.leCommand->setText(QStringLiteral("20.00"));
    QTest::mouseClick(d.pbSend, Qt::LeftButton);
    EXPECT_EQ(framesText(received()), std::vector<std::string>({ hexText(hex("20 00 20")) }));
    // Without an answer the "Message received :" line is left out and "Timeout" takes its place.
    EXPECT_EQ(replyLines(d), QStringList({ "Message sent.", "0x20.0x00.0x20", "Timeout" }));
}

TEST_F(SendCommandTest, SendBeforeTypingSendsNothing)
{
    DlgSendCommand d(&host);
    ASSERT_TRUE(d.pbSend->isEnabled());
    // The click rebuilds from empty fields, which leaves nothing to send. Unlike a faulty frame,
    // this writes no refusal into the log, but it does disable the button.
    QTest::mouseClick(d.pbSend, Qt::LeftButton);
    EXPECT_TRUE(replyLines(d).isEmpty());
    EXPECT_FALSE(d.pbSend->isEnabled());
    EXPECT_TRUE(received().empty());
}

TEST_F(SendCommandTest, WithoutConnectedUnitNothingIsRebuiltOrSent)
{
    DlgSendCommand d(&host);
    d.leCommand->setText(QStringLiteral("20.01"));
    ASSERT_EQ(d.leFullCommand->text(), "20.01.21");

    device.state = 0;
    d.leCommand->setText(QStringLiteral("a1.b"));
    // With a unit online, a1.b would blank the frame and show "Bad checksum". Offline the edit has
    // no effect, so the window goes on showing a frame that no longer matches the command field.
    EXPECT_EQ(d.leFullCommand->text(), "20.01.21");
    EXPECT_TRUE(d.pbSend->isEnabled());
    EXPECT_TRUE(d.statusText.isEmpty());
    QTest::mouseClick(d.pbSend, Qt::LeftButton);
    EXPECT_TRUE(replyLines(d).isEmpty());

    host.current = nullptr;
    QTest::mouseClick(d.pbSend, Qt::LeftButton);
    EXPECT_TRUE(received().empty());

    // Back online, Send rebuilds from the fields first and refuses.
    host.current = &device;
    device.state = 1;
    QTest::mouseClick(d.pbSend, Qt::LeftButton);
    // Had Send used the frame still on display, 20.01.21 would have gone out although the field
    // reads a1.b.
    EXPECT_EQ(replyLines(d), QStringList({ "Bad checksum" }));
    EXPECT_TRUE(d.leFullCommand->text().isEmpty());
    EXPECT_TRUE(received().empty());
}

TEST_F(SendCommandTest, ClearButtonsAndClose)
{
    DlgSendCommand d(&host);
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    d.leCommand->setText(QStringLiteral("20.01"));
    d.leFilename->setText(QStringLiteral("X"));
    d.pbClearCommand->click();
    EXPECT_TRUE(d.leCommand->text().isEmpty());
    // Clearing also moves the focus to the emptied field, ready for typing. focusWidget() reports
    // this even if the window is not the active one.
    EXPECT_EQ(d.focusWidget(), d.leCommand);
    EXPECT_TRUE(d.leFullCommand->text().isEmpty());
    d.pbClearFilename->click();
    EXPECT_TRUE(d.leFilename->text().isEmpty());
    EXPECT_EQ(d.focusWidget(), d.leFilename);

    d.leCommand->setText(QStringLiteral("20.01"));
    d.buttonBox->button(QDialogButtonBox::Close)->click();
    EXPECT_TRUE(d.isHidden());
    d.show();
    // Closing merely hides the window, so the command and its frame are still there when it comes
    // back.
    EXPECT_EQ(d.leFullCommand->text(), "20.01.21");
    // Here the accepted signal does hide the window, unlike in the locate window.
    emit d.buttonBox->accepted();
    EXPECT_TRUE(d.isHidden());
    d.show();
    QTest::keyClick(&d, Qt::Key_Escape);
    EXPECT_TRUE(d.isHidden());
    EXPECT_TRUE(received().empty());
}

TEST_F(SendCommandTest, LanguageChangeKeepsTheFields)
{
    DlgSendCommand d(&host);
    QTest::keyClicks(d.leTC, QStringLiteral("01020304"));
    d.leCommand->setText(QStringLiteral("24.31"));
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(&d, &change);
    EXPECT_EQ(d.leTC->text(), "01:02:03:04");
    // The frame is compared too, because it is derived from the fields: a retranslation that
    // emptied one of them would alter or blank it.
    EXPECT_EQ(d.leFullCommand->text(), "24.31.04.03.02.01.5f");
    EXPECT_EQ(d.pbSend->text(), "Send");
}

TEST_F(SendCommandTest, Picture)
{
    DlgSendCommand d(&host);
    const quint8 bytes[10] = { 0x00, 0x81, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00 };
    // Has to be in the simulator before Send, since the reply is made from these ten bytes.
    std::copy(bytes, bytes + 10, sim.state().status);
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    d.leCommand->setText(QStringLiteral("61.20.0a"));
    QTest::mouseClick(d.pbSend, Qt::LeftButton);
    EXPECT_EQ(replyLines(d).value(3), "7a.20.00.81.01.00.00.00.01.00.00.00.1d");
    screenshot(&d, QStringLiteral("dlgsendcommand.png"));
}

} // namespace

} // namespace dlgsendcommand_test_unit
