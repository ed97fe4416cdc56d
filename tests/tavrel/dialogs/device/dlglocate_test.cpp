// The locate window against the unit simulator: the cue frame of a typed
// timecode, the frame steps and winds, the spring-loaded shuttle (drag,
// release, groove click), the controls by unit type and firmware, and
// nothing sent without a connected unit.

#include "dialogs/device/dlglocate.h"
#include "servicedlg_fixture.h"
#include "gui/prompt_testutil.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QWheelEvent>

#include <functional>

namespace dlglocate_test_unit {

namespace
{

using namespace servicedlg_test;

// Adds nothing to UnitFixture; it gives the plain tests a suite name of their own. The tables
// below need separate fixtures, since GetParam comes from WithParamInterface.
class LocateTest : public UnitFixture
{
};

TEST_F(LocateTest, Form)
{
    // Has to exist before the dialog, so that it covers what is reported while the constructor
    // runs.
    SlotWarnings warnings;
    DlgLocate d(&host);
    EXPECT_TRUE(warnings.unmatched().isEmpty()) << warnings.unmatched().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(d.windowTitle(), "Locate timecode");
    EXPECT_FALSE(d.shuttleDragging);
    EXPECT_EQ(d.edTC->inputMask(), "99:99:99.99");
    // Zero sits in the middle of the range, so the sign of the value gives the direction and zero
    // is where the handle springs back to.
    EXPECT_EQ(d.sliderShuttle_2->minimum(), -1000);
    EXPECT_EQ(d.sliderShuttle_2->maximum(), 1000);
    EXPECT_EQ(d.sliderShuttle_2->value(), 0);
    // With tracking on, QSlider reports value changes while the handle is being dragged, not just
    // once at the release.
    EXPECT_TRUE(d.sliderShuttle_2->hasTracking());
    EXPECT_TRUE(d.pbLocate_2->isDefault());
    // An autoDefault button becomes the default when it gets the focus. With that off here, Return
    // still means Locate after a click on a frame step.
    EXPECT_FALSE(d.pbPlusplus_2->autoDefault());
    EXPECT_FALSE(d.pbMinusMinus_2->autoDefault());
    EXPECT_EQ(d.groupBox21->title(), "Shuttle");
}

// One unit and whether it gets the winds and the shuttle. The firmware numbers decide among the
// type 0 rows: 1.4 hides, 1.5 shows, 4.2 hides again and 5.0 shows. A plain "1.5 or later"
// comparison would therefore fail on the 4.2 row.
struct ControlCase {
    const char *name;
    DeviceType type;
    int major;
    int minor;
    bool shown;
};

class LocateControls : public UnitFixture, public ::testing::WithParamInterface<ControlCase>
{
};

TEST_P(LocateControls, ShownByTypeAndFirmware)
{
    const ControlCase &c = GetParam();
    device.type = c.type;
    device.firmwareMajor = c.major;
    device.firmwareMinor = c.minor;
    DlgLocate d(&host);
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    // Taken before updateControls runs, as the height to compare with once controls have been
    // hidden.
    const int fullHeight = d.height();
    d.updateControls();
    // The casts give the list a single element type, since a button pointer and a group box
    // pointer do not deduce to one. isHidden looks at the widget's own hidden state, not at
    // whether its parents are on screen.
    for (QWidget *w : { static_cast<QWidget *>(d.pbRewind_2), static_cast<QWidget *>(d.pbFF_2),
             static_cast<QWidget *>(d.groupBox21) })
        EXPECT_EQ(w->isHidden(), !c.shown) << w->objectName().toStdString();
    EXPECT_FALSE(d.pbPlusplus_2->isHidden());
    EXPECT_FALSE(d.pbMinusMinus_2->isHidden());
    EXPECT_FALSE(d.edTC->isHidden());
    EXPECT_FALSE(d.pbLocate_2->isHidden());
    if (!c.shown) {
        // Hiding the controls must also shrink the window, not leave a gap where they were.
        EXPECT_LT(d.height(), fullHeight);
    }

    // A unit that is no longer connected leaves the controls as they are.
    device.type = c.shown ? 4 : 2;
    // The type just set would turn the result round: 4 is a hiding type in the table and 2 a
    // showing one. If updateControls ignored the state, the group box would flip and the check
    // below would fail.
    device.state = 0;
    d.updateControls();
    EXPECT_EQ(d.groupBox21->isHidden(), !c.shown);
}

// The lambda turns the row names into test names, so they have to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Units, LocateControls,
    ::testing::Values(ControlCase { "Korvel_1_4", 0, 1, 4, false }, ControlCase { "Korvel_4_2", 0, 4, 2, false },
        ControlCase { "Korvel_1_5", 0, 1, 5, true }, ControlCase { "Korvel_5_0", 0, 5, 0, true },
        ControlCase { "Korvel_unread", 0, 0, 0, false }, ControlCase { "Z4_UNCOMPRESSED", 2, 0, 0, true },
        ControlCase { "Z4_HD", 3, 0, 0, true }, ControlCase { "QRT", 6, 0, 0, true },
        ControlCase { "CinemaServer", 4, 5, 0, false }, ControlCase { "Vestaline", 5, 1, 5, false }),
    [](const ::testing::TestParamInfo<ControlCase> &info) { return std::string(info.param.name); });

// One typed timecode with its outcome. A null frame means that a refusal is expected; rows that
// leave out the last field get the text for an incomplete timecode through the default
// initializer.
struct LocateCase {
    const char *name;
    const char *typed;
    // Goes into the link's deviceType, not the type of the device entry. The two OneFrameDigit
    // rows differ in this value alone and must be refused alike.
    quint16 deviceType;
    const char *frame;
    const char *refusal = "Incomplete timecode: please type HH:MM:SS.FF.";
};

// The refusal of fields out of range, as the timecode fields of the windows
// give it; without a loaded clip's rate no unit counts more than 30 frame
// labels a second.
const char kRangeRefusal[] =
    "Invalid timecode %1: hours run from 00 to 23, minutes and seconds from 00 to 59, frames from 00 to 29.";

// The cue frames (25 31) the unit received; the reads before them ask for
// the rate of the loaded clip.
std::vector<QByteArray> cueFrames(const std::vector<QByteArray> &frames)
{
    // Order and repeats are kept, so a cue sent twice shows up as two entries and fails an exact
    // comparison.
    std::vector<QByteArray> out;
    for (const QByteArray &f : frames)
        if (f.startsWith(hex("25 31")))
            out.push_back(f);
    return out;
}

class LocateFrames : public UnitFixture, public ::testing::WithParamInterface<LocateCase>
{
protected:
    std::vector<QByteArray> cues() const { return cueFrames(received()); }
};

TEST_P(LocateFrames, CueFrame)
{
    const LocateCase &c = GetParam();
    link->deviceType = c.deviceType;
    tavrel::test::ScriptedPrompts prompts;
    DlgLocate d(&host);
    d.show();
    d.edTC->setFocus();
    // Typing starts at the cursor and the mask skips its own separators, so "01020304" ends up as
    // 01:02:03.04.
    d.edTC->setCursorPosition(0);
    QTest::keyClicks(d.edTC, QString::fromLatin1(c.typed));
    if (!c.frame)
        prompts.answer(QMessageBox::Ok);
    // The prompt comes up inside this click, which is why its answer is queued beforehand.
    QTest::mouseClick(d.pbLocate_2, Qt::LeftButton);
    if (c.frame) {
        EXPECT_TRUE(prompts.messages.isEmpty());
        EXPECT_EQ(framesText(cues()), std::vector<std::string>({ hexText(hex(c.frame)) }));
    } else {
        // Anything short of all eight digits is refused (the digits would
        // shift into the wrong fields), and so is a field out of range.
        QString refusal = QString::fromLatin1(c.refusal);
        // The incomplete text has no place marker, and QString::arg warns when it finds none. The
        // range text quotes the field with its separators, such as 12:99:60.20.
        if (refusal.contains(QLatin1String("%1")))
            refusal = refusal.arg(d.edTC->text());
        EXPECT_EQ(prompts.texts(), QStringList({ refusal }));
        // value(0) yields a default message when the list is empty, so a missing prompt fails the
        // check instead of stopping the run.
        EXPECT_EQ(prompts.messages.value(0).icon, QMessageBox::Critical);
        EXPECT_TRUE(cues().empty());
    }
}

// The data bytes run from frames to hours in BCD, followed by a zero byte: 01:02:03.04 becomes 04
// 03 02 01 00. The low digit of 25 counts these five bytes, and the last byte is the sum of the
// others modulo 256: 25 + 31 + 04 + 03 + 02 + 01 = 60 hex.
INSTANTIATE_TEST_SUITE_P(Timecodes, LocateFrames,
    ::testing::Values(LocateCase { "Full", "01020304", 0, "25 31 04 03 02 01 00 60" },
        LocateCase { "Blank", "", 0, nullptr },
        LocateCase { "NoFrames", "010203", 0, nullptr },
        LocateCase { "OneFrameDigit", "1234562", 0x0000, nullptr },
        LocateCase { "OneFrameDigitHoursFlag", "1234562", 0x0100, nullptr },
        LocateCase { "LastLabelOfTheDay", "23595929", 0, "25 31 29 59 59 23 00 54" },
        LocateCase { "MinutesAndSecondsPastTheirRange", "12996020", 0, nullptr, kRangeRefusal },
        LocateCase { "HoursPastTheDay", "24000000", 0, nullptr, kRangeRefusal },
        LocateCase { "SecondsPastTheMinute", "00006000", 0, nullptr, kRangeRefusal },
        LocateCase { "FramesPastAnyRate", "00000030", 0, nullptr, kRangeRefusal }),
    [](const ::testing::TestParamInfo<LocateCase> &info) { return std::string(info.param.name); });

// A loaded clip's standard on a given unit type, with the highest frame number that still passes;
// the test tries that number and the next one.
struct RateCase {
    const char *name;
    DeviceType type;
    quint8 standard; // of the clip the unit has loaded
    int lastFrame;
};

class LocateRates : public UnitFixture, public ::testing::WithParamInterface<RateCase>
{
};

// Frames are counted at the rate of the clip the unit has loaded, as the
// timecode fields count them: the last label of a second is cued, the next
// one refused with its range, and nothing reaches the unit.
TEST_P(LocateRates, FramesCountedAtTheLoadedClipsRate)
{
    const RateCase &c = GetParam();
    device.type = c.type;
    tavrel::sim::SimClip clip;
    clip.id = "CLIP0001";
    clip.standard = c.standard;
    clip.videoFormat = QByteArray(11, '\0');
    // The standard is stored twice, in clip.standard and in byte 1 of the format block; the two
    // have to agree for the row to describe one clip.
    clip.videoFormat[1] = static_cast<char>(c.standard);
    sim.state().clips = { clip };
    // Names the clip the unit has loaded. The id must match the entry put into the simulator
    // above, which is where the standard is found.
    sim.setReply(hex("61 C1 01"), tavrel::sim::UnitSim::frame(7, 0xC1, "CLIP0001"));
    for (int frame : { c.lastFrame, c.lastFrame + 1 }) {
        SCOPED_TRACE(frame);
        // The simulator outlives the pass through the loop, while the prompts and the dialog are
        // made anew. Frames left from the accepted label would otherwise count against the refused
        // one.
        sim.clearReceived();
        tavrel::test::ScriptedPrompts prompts;
        DlgLocate d(&host);
        d.show();
        d.edTC->setFocus();
        d.edTC->setCursorPosition(0);
        QTest::keyClicks(d.edTC, QStringLiteral("000000%1").arg(frame, 2, 10, QLatin1Char('0')));
        const bool refused = frame > c.lastFrame;
        if (refused)
            prompts.answer(QMessageBox::Ok);
        QTest::mouseClick(d.pbLocate_2, Qt::LeftButton);
        const std::vector<QByteArray> cues = cueFrames(received());
        if (refused) {
            EXPECT_TRUE(cues.empty());
            EXPECT_EQ(prompts.texts(),
                QStringList({ QStringLiteral("Invalid timecode %1: hours run from 00 to 23, minutes and seconds from 00 "
                                             "to 59, frames from 00 to %2.")
                                  .arg(d.edTC->text())
                                  .arg(c.lastFrame, 2, 10, QLatin1Char('0')) }));
        } else {
            EXPECT_TRUE(prompts.messages.isEmpty());
            // Tens go into the high half and units into the low half, so frame 24 becomes 24 hex
            // and not 18 hex.
            const quint8 bcd = static_cast<quint8>((frame / 10) << 4 | (frame % 10));
            // Frames come first, then zeros for seconds, minutes, hours and the closing byte.
            // Label 24 gives 25 31 24 00 00 00 00 7a.
            const QByteArray want = tavrel::sim::UnitSim::frame(2, 0x31, QByteArray(1, static_cast<char>(bcd)) + QByteArray(4, '\0'));
            EXPECT_EQ(framesText(cues), std::vector<std::string>({ hexText(want) }));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Units, LocateRates,
    ::testing::Values(RateCase { "Korvel_1080_50i", 0, 5, 24 }, RateCase { "Korvel_1080_25p", 0, 4, 24 },
        RateCase { "Korvel_720_50p", 0, 21, 24 }, RateCase { "Korvel_1080_30p", 0, 11, 29 },
        RateCase { "Korvel_NTSC", 0, 1, 29 }, RateCase { "Korvel_1080_29_97p", 0, 10, 29 },
        RateCase { "Korvel_1080_24p", 0, 7, 23 }, RateCase { "Vestaline_2K_25p", 5, 42, 24 },
        RateCase { "Z4_HD_1080_25p", 3, 4, 24 }, RateCase { "Z4_UNCOMPRESSED_PAL", 2, 0, 24 }),
    [](const ::testing::TestParamInfo<RateCase> &info) { return std::string(info.param.name); });

TEST_F(LocateTest, StepAndWindButtons)
{
    DlgLocate d(&host);
    // These commands carry no data, so the third byte is just the sum of the first two: 20 + 14 =
    // 34 hex.
    const struct {
        QPushButton *button;
        const char *frame;
    } cases[] = { { d.pbPlusplus_2, "20 14 34" }, { d.pbMinusMinus_2, "20 24 44" }, { d.pbRewind_2, "20 20 40" },
        { d.pbFF_2, "20 10 30" } };
    for (const auto &c : cases) {
        sim.clearReceived();
        QTest::mouseClick(c.button, Qt::LeftButton);
        // Compares everything received, not just cues, so a step or a wind must not read the
        // clip's rate first.
        EXPECT_EQ(framesText(received()), std::vector<std::string>({ hexText(hex(c.frame)) }))
            << c.button->objectName().toStdString();
    }
}

TEST_F(LocateTest, DragShuttlesAndReleaseSpringsBack)
{
    DlgLocate d(&host);
    QSlider *s = d.sliderShuttle_2;
    // Stands in for a press on the handle: QSlider emits sliderPressed here and sliderReleased
    // when the flag is cleared.
    s->setSliderDown(true);
    EXPECT_TRUE(d.shuttleDragging);
    s->setSliderPosition(250);
    s->setSliderPosition(-50);
    s->setSliderDown(false);
    // The sign picks the second byte, 13 or 23, and the distance picks the speed byte: 250 gives
    // 13 3c. At -50 the speed is 00 but the direction is still 23. The release adds one more
    // frame, 13 with speed 00.
    EXPECT_EQ(framesText(received()),
        std::vector<std::string>({ hexText(hex("21 13 3c 70")), hexText(hex("21 23 00 44")), hexText(hex("21 13 00 34")) }));
    EXPECT_EQ(s->value(), 0);
    EXPECT_FALSE(d.shuttleDragging);
}

TEST_F(LocateTest, SpeedsAcrossTheSlider)
{
    DlgLocate d(&host);
    QSlider *s = d.sliderShuttle_2;
    s->setSliderDown(true);
    // Nine positions and the release make ten frames. 99 and 100 both map to speed 00 and are
    // still sent separately; 299 and 300 lie on either side of the step from 3f to 40; 900 and
    // 1000 share 60. Only the direction byte and the checksum change at -1000.
    for (int position : { 99, 100, 299, 300, 500, 700, 900, 1000, -1000 })
        s->setSliderPosition(position);
    s->setSliderDown(false);
    EXPECT_EQ(framesText(received()),
        std::vector<std::string>({ hexText(hex("21 13 00 34")), hexText(hex("21 13 00 34")),
            hexText(hex("21 13 3f 73")), hexText(hex("21 13 40 74")), hexText(hex("21 13 4a 7e")),
            hexText(hex("21 13 56 8a")), hexText(hex("21 13 60 94")), hexText(hex("21 13 60 94")),
            hexText(hex("21 23 60 a4")), hexText(hex("21 13 00 34")) }));
}

// Only a held handle shuttles the unit. A key, the wheel or a click on the
// groove would leave it running at that speed: they send nothing and the
// handle springs back.
TEST_F(LocateTest, KeysWheelAndGrooveLeaveTheUnitAlone)
{
    DlgLocate d(&host);
    QSlider *s = d.sliderShuttle_2;
    // Puts the middle of the slider at x = 200, so the wheel and the click at x = 300 land on the
    // groove, clear of the handle resting at zero.
    s->setFixedWidth(401);
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    // std::function gives the lambdas, which have different types, one common type for the array.
    const struct {
        const char *name;
        std::function<void()> act;
    } cases[] = {
        { "Right", [&] { QTest::keyClick(s, Qt::Key_Right); } },
        { "Left", [&] { QTest::keyClick(s, Qt::Key_Left); } },
        { "PageUp", [&] { QTest::keyClick(s, Qt::Key_PageUp); } },
        { "End", [&] { QTest::keyClick(s, Qt::Key_End); } },
        { "Home", [&] { QTest::keyClick(s, Qt::Key_Home); } },
        { "Wheel",
            [&] {
                const QPointF at(300, s->height() / 2);
                // An angle delta of 120 is one notch of an ordinary wheel, enough for a slider to
                // move if nothing held it back.
                QWheelEvent wheel(at, s->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
                QCoreApplication::sendEvent(s, &wheel);
            } },
        { "GrooveClick",
            [&] {
                const QPoint at(300, s->height() / 2);
                // A simulated click delivers its events without moving the system cursor. Moving
                // it as well keeps QCursor in agreement with the event position.
                QCursor::setPos(s->mapToGlobal(at));
                QTest::mouseClick(s, Qt::LeftButton, Qt::NoModifier, at);
            } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sim.clearReceived();
        s->setFocus();
        c.act();
        // Checked after each action, so one that left the handle displaced is named by the trace
        // and not blamed on the next.
        EXPECT_EQ(s->value(), 0);
        EXPECT_FALSE(d.shuttleDragging);
        EXPECT_TRUE(received().empty()) << framesText(received()).size();
    }
    // A drag still shuttles and springs back afterwards.
    s->setSliderDown(true);
    s->setSliderPosition(250);
    s->setSliderDown(false);
    EXPECT_EQ(framesText(received()), std::vector<std::string>({ hexText(hex("21 13 3c 70")), hexText(hex("21 13 00 34")) }));
    EXPECT_EQ(s->value(), 0);
}

TEST_F(LocateTest, DisconnectedUnitGetsNothing)
{
    device.state = 0;
    DlgLocate d(&host);
    // A complete timecode within range, so that a missing cue is due to the connection and not to
    // a refusal of the text.
    d.edTC->setText(QStringLiteral("01:02:03.04"));
    for (QPushButton *b : { d.pbLocate_2, d.pbPlusplus_2, d.pbMinusMinus_2, d.pbRewind_2, d.pbFF_2 })
        QTest::mouseClick(b, Qt::LeftButton);
    QSlider *s = d.sliderShuttle_2;
    s->setSliderDown(true);
    s->setSliderPosition(300);
    s->setSliderDown(false);
    // The released handle stays where it was let go.
    EXPECT_EQ(s->value(), 300);
    EXPECT_TRUE(d.shuttleDragging);
    // The other way to have no unit: the host has no current device at all, where before there was
    // one with state 0.
    host.current = nullptr;
    QTest::mouseClick(d.pbLocate_2, Qt::LeftButton);
    EXPECT_TRUE(received().empty()) << ::testing::PrintToString(framesText(received()));
}

TEST_F(LocateTest, CloseAndEscapeHide)
{
    DlgLocate d(&host);
    d.edTC->setText(QStringLiteral("01:02:03.04"));
    d.show();
    d.buttonBox->button(QDialogButtonBox::Close)->click();
    EXPECT_TRUE(d.isHidden());
    // The Close button ends with Accepted, so a caller cannot tell from the result that the window
    // was merely closed.
    EXPECT_EQ(d.result(), QDialog::Accepted);
    d.show();
    QTest::keyClick(&d, Qt::Key_Escape);
    EXPECT_TRUE(d.isHidden());
    d.show();
    // Hiding keeps the dialog and its fields, so the timecode is there when the window is shown
    // again.
    EXPECT_EQ(d.edTC->text(), "01:02:03.04");
    // The box has no accepting button; its signal does nothing.
    emit d.buttonBox->accepted();
    EXPECT_TRUE(d.isVisible());
    EXPECT_TRUE(received().empty());
}

TEST_F(LocateTest, LanguageChangeKeepsTheTimecode)
{
    DlgLocate d(&host);
    d.edTC->setText(QStringLiteral("10:00:00.00"));
    QEvent change(QEvent::LanguageChange);
    // Sent straight to the dialog, which puts its texts in again. The typed timecode must survive
    // that, while the button captions are set anew.
    QCoreApplication::sendEvent(&d, &change);
    EXPECT_EQ(d.edTC->text(), "10:00:00.00");
    EXPECT_EQ(d.pbRewind_2->text(), "Rewind");
}

TEST_F(LocateTest, Picture)
{
    device.type = 0;
    device.firmwareMajor = 5;
    DlgLocate d(&host);
    d.edTC->setText(QStringLiteral("10:00:12.05"));
    d.updateControls();
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    d.sliderShuttle_2->setSliderDown(true);
    // The picture is taken with the handle held, because the release sends it back to zero.
    d.sliderShuttle_2->setSliderPosition(350);
    screenshot(&d, QStringLiteral("dlglocate.png"));
    d.sliderShuttle_2->setSliderDown(false);
}

} // namespace

} // namespace dlglocate_test_unit
