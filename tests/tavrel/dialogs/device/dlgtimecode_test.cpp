// The timecode dialogs: bounds and the out-point rule with their messages,
// the half-typed field, Locate's cue frame on the unit simulator, and the
// offset dialog's choices.

#include "dialogs/device/dlgtimecode.h"
#include "dialogs/device/dlgtimecodeoffset.h"
#include "dialogs/device/dlgaudiodelay.h"
#include "prompt_testutil.h"
#include "servicedlg_fixture.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

namespace dlgtimecode_test_unit {

namespace
{

using namespace servicedlg_test;
using tavrel::test::ScriptedPrompts;

// The limits given to the dialog, the text in its field and the message that Ok must answer with.
struct BoundCase {
    const char *name;
    const char *min;
    const char *max;
    bool outPoint;
    const char *typed;
    const char *message; // empty: accepted
};

// Derives from plain TestWithParam, since Ok can be checked without a simulated unit.
class TimecodeBounds : public ::testing::TestWithParam<BoundCase>
{
};

TEST_P(TimecodeBounds, OkChecksAndAccepts)
{
    const BoundCase &c = GetParam();
    ScriptedPrompts prompts;
    // With no host there is no clip to take a rate from, so frames are allowed up to 29, as the
    // refusal in the last row states.
    DlgTimecode d(nullptr);
    // The limits and the out-point flag are plain members that the caller fills in before Ok is
    // pressed.
    d.minTimecode = QString::fromLatin1(c.min);
    d.maxTimecode = QString::fromLatin1(c.max);
    d.isOutPoint = c.outPoint;
    d.edTC->setText(QString::fromLatin1(c.typed));
    d.show();
    if (*c.message)
        prompts.answer(QMessageBox::Ok);
    QTest::mouseClick(d.pbApply, Qt::LeftButton);
    if (*c.message == 0) {
        EXPECT_TRUE(prompts.messages.isEmpty());
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_TRUE(d.isHidden());
        return;
    }
    // ASSERT, because the lines below index the first message and must not run on an empty list.
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0].icon, QMessageBox::Critical);
    EXPECT_EQ(prompts.messages[0].title, "Tavrel");
    EXPECT_EQ(prompts.messages[0].text, QString::fromLatin1(c.message));
    EXPECT_TRUE(d.isVisible());
    // A refusal leaves the dialog open with the text untouched, so that it can be corrected.
    EXPECT_EQ(d.edTC->text(), QString::fromLatin1(c.typed));
}

// The upper limit itself passes and one frame more is refused. A limit written with a semicolon
// counts like one with a colon, so 00:00:10:00 meets 00:00:10;00, while the message quotes the
// limit as it was given. Zero is within the range of ZeroOutPoint and is refused by the out-point
// rule alone; the same value passes as an in point.
INSTANTIATE_TEST_SUITE_P(Cases, TimecodeBounds,
    ::testing::Values(
        BoundCase { "Inside", "00:00:00:00", "00:01:00:00", false, "00:00:59:24", "" },
        BoundCase { "UpperBound", "00:00:00:00", "00:01:00:00", false, "00:01:00:00", "" },
        BoundCase { "Above", "00:00:00:00", "00:01:00:00", false, "00:01:00:01",
            "Timecode value must be between 00:00:00:00 and 00:01:00:00" },
        BoundCase { "DropBoundIs1000", "00:00:10;00", "00:01:00:00", false, "00:00:10:00", "" },
        BoundCase { "BelowDropBound", "00:00:10;00", "00:01:00:00", false, "00:00:09:24",
            "Timecode value must be between 00:00:10;00 and 00:01:00:00" },
        BoundCase { "ZeroOutPoint", "00:00:00:00", "00:01:00:00", true, "00:00:00:00",
            "00:00:00:00 value is not valid for TC out." },
        BoundCase { "ZeroInPoint", "00:00:00:00", "00:01:00:00", false, "00:00:00:00", "" },
        BoundCase { "EmptyUpperZero", "00:00:00:00", "", false, "00:00:00:00", "" },
        BoundCase { "EmptyUpper", "00:00:00:00", "", false, "00:00:00:01",
            "Timecode value must be between 00:00:00:00 and " },
        BoundCase { "OutPointInRange", "00:00:10:00", "00:01:00:00", true, "00:00:30:00", "" },
        // Below the upper bound as a number, but no timecode at all.
        BoundCase { "SecondsPastTheMinute", "00:00:00:00", "00:01:00:00", false, "00:00:75:00",
            "Invalid timecode 00:00:75:00: hours run from 00 to 23, minutes and seconds from 00 to 59, frames from "
            "00 to 29." },
        BoundCase { "FramesPastAnyRate", "00:00:00:00", "00:01:00:00", true, "00:00:10:45",
            "Invalid timecode 00:00:10:45: hours run from 00 to 23, minutes and seconds from 00 to 59, frames from "
            "00 to 29." }),
    [](const ::testing::TestParamInfo<BoundCase> &info) { return std::string(info.param.name); });

TEST(DlgTimecode, FormAndHalfTypedField)
{
    SlotWarnings warnings;
    ScriptedPrompts prompts;
    DlgTimecode d(nullptr);
    EXPECT_TRUE(warnings.unmatched().isEmpty()) << warnings.unmatched().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(d.windowTitle(), "Tavrel");
    EXPECT_EQ(d.edTC->inputMask(), "99:99:99:99");
    EXPECT_EQ(d.edTC->text(), ":::");
    // The dialog opens with one character selected at index 1, not at the start. Typing would
    // replace that one first, which is why tests that type digits set the cursor to 0 beforehand.
    EXPECT_EQ(d.edTC->selectionStart(), 1);
    EXPECT_EQ(d.edTC->selectedText().size(), 1);
    // Return in this dialog means Locate, not Ok.
    EXPECT_TRUE(d.pbLocate->isDefault());
    EXPECT_FALSE(d.isOutPoint);
    EXPECT_TRUE(d.minTimecode.isEmpty() && d.maxTimecode.isEmpty() && d.clipId.isEmpty());

    d.maxTimecode = QStringLiteral("01:00:00:00");
    d.show();
    d.edTC->setText(QStringLiteral("00:00"));
    // A half-typed field makes Ok do nothing, with no message. The locate window differs here: it
    // answers an incomplete timecode with a prompt.
    QTest::mouseClick(d.pbApply, Qt::LeftButton);
    EXPECT_TRUE(d.isVisible());
    EXPECT_TRUE(prompts.messages.isEmpty());
}

TEST(DlgTimecode, CancelEscapeAndLanguageChange)
{
    DlgTimecode d(nullptr);
    d.edTC->setText(QStringLiteral("00:00:12:00"));
    d.show();
    QTest::mouseClick(d.pbCancel, Qt::LeftButton);
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_TRUE(d.isHidden());
    // Cancel has already left Rejected behind. Setting Accepted first makes sure that the next
    // Rejected comes from Escape.
    d.setResult(QDialog::Accepted);
    d.show();
    QTest::keyClick(&d, Qt::Key_Escape);
    EXPECT_EQ(d.result(), QDialog::Rejected);

    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(&d, &change);
    EXPECT_EQ(d.edTC->text(), "00:00:12:00");
    EXPECT_EQ(d.pbApply->text(), "Ok");
}

class TimecodeLocate : public UnitFixture
{
};

TEST_F(TimecodeLocate, CuesTheClipAtTheTypedTimecode)
{
    // The unit reports the clip cued at once.
    sim.state().status[2] = 0x01;
    DlgTimecode d(&host);
    // The cue carries this id, so it has to be set before Locate is pressed.
    d.clipId = QStringLiteral("CLIP0001");
    d.edTC->setText(QStringLiteral("00:00:10:05"));
    QTest::mouseClick(d.pbLocate, Qt::LeftButton);
    // What comes before the cue reads the clip's rate.
    std::vector<QByteArray> frames = received();
    // Drops the frames before the first cue, however many reads there were. The test for empty
    // comes first because front() on an empty vector is undefined.
    while (!frames.empty() && !frames.front().startsWith(hex("4c 14")))
        frames.erase(frames.begin());
    // Stops here if the cue or its follow-up is missing, since the next lines index both.
    ASSERT_GE(frames.size(), 2u) << ::testing::PrintToString(framesText(received()));
    // Twelve data bytes, the c in 4c: the timecode 00:00:10:05 in BCD from frames to hours, 05 10
    // 00 00, then the eight characters of the clip id. The sum is 25e hex, of which 5e is kept.
    EXPECT_EQ(hexText(frames[0]), hexText(hex("4c 14 05 10 00 00 43 4c 49 50 30 30 30 31 5e")));
    // Locate goes on to ask the unit for its status, ten bytes by 0a; the status byte set at the
    // start is part of what answers it.
    EXPECT_EQ(hexText(frames[1]), hexText(hex("61 20 0a 8b")));
    // Locate leaves the dialog open and the field as it was.
    EXPECT_EQ(d.edTC->text(), "00:00:10:05");
}

TEST_F(TimecodeLocate, NothingSentWhileHalfTypedOrDisconnected)
{
    DlgTimecode d(&host);
    d.clipId = QStringLiteral("CLIP0001");
    d.edTC->setText(QStringLiteral("00:00:1"));
    QTest::mouseClick(d.pbLocate, Qt::LeftButton);
    // Not even the clip's rate was asked for, so the check for a complete field comes before the
    // first exchange with the unit.
    EXPECT_TRUE(received().empty());

    // Fields out of range are refused, not cued.
    ScriptedPrompts prompts;
    prompts.answer(QMessageBox::Ok);
    d.show();
    d.edTC->setFocus();
    d.edTC->setCursorPosition(0);
    QTest::keyClicks(d.edTC, QStringLiteral("12996020"));
    QTest::mouseClick(d.pbLocate, Qt::LeftButton);
    EXPECT_EQ(prompts.texts(), QStringList({ QStringLiteral("Invalid timecode 12:99:60:20: hours run from 00 to 23, "
                                                            "minutes and seconds from 00 to 59, frames from 00 to 29.") }));
    // Only the clip's rate was read.
    for (const QByteArray &f : received())
        EXPECT_FALSE(f.startsWith(hex("4c 14"))) << hexText(f);
    EXPECT_TRUE(d.isVisible());
    // Removes the rate reads of the refused attempt, so that the last check speaks for the
    // disconnected clicks alone.
    sim.clearReceived();

    // A valid timecode again, so that the silence below can come from nothing but the missing
    // unit.
    d.edTC->setText(QStringLiteral("00:00:10:05"));
    device.state = 0;
    QTest::mouseClick(d.pbLocate, Qt::LeftButton);
    host.current = nullptr;
    QTest::mouseClick(d.pbLocate, Qt::LeftButton);
    EXPECT_TRUE(received().empty());
}

// A clip's standard on a unit type and the last frame label of a second that follows from it. The
// standard is an int here because quint8 could not hold the -1 for a clip that is not listed.
struct ClipRateCase {
    const char *name;
    DeviceType type;
    int standard; // of the entry's clip on the unit; -1: the unit lists no such clip
    int lastFrame;
};

class TimecodeRates : public UnitFixture, public ::testing::WithParamInterface<ClipRateCase>
{
};

// Ok and Locate count frames at the rate of the entry's clip on the unit, as
// the timecode fields do: the last label of a second passes (Locate cues it),
// the next one is refused with its range and nothing is cued.
TEST_P(TimecodeRates, FramesCountedAtTheClipsRate)
{
    const ClipRateCase &c = GetParam();
    device.type = c.type;
    // For -1 the simulator keeps the clip list it has, and the dialog has to manage without a rate
    // for its clip.
    if (c.standard >= 0) {
        tavrel::sim::SimClip clip;
        clip.id = "CLIP0001";
        clip.standard = static_cast<quint8>(c.standard);
        clip.videoFormat = QByteArray(11, '\0');
        clip.videoFormat[1] = static_cast<char>(c.standard);
        sim.state().clips = { clip };
    }
    // The unit reports the clip cued at once.
    sim.state().status[2] = 0x01;
    // Pointers to members, not to buttons, because a new dialog is made in each pass; d.*button
    // then picks the button of the current one.
    for (QPushButton *DlgTimecode::*button : { &DlgTimecode::pbApply, &DlgTimecode::pbLocate }) {
        for (int frame : { c.lastFrame, c.lastFrame + 1 }) {
            const bool locate = button == &DlgTimecode::pbLocate;
            SCOPED_TRACE(std::string(locate ? "Locate " : "Ok ") + std::to_string(frame));
            sim.clearReceived();
            ScriptedPrompts prompts;
            DlgTimecode d(&host);
            d.minTimecode = QStringLiteral("00:00:00:00");
            // An hour is far above the typed 00:00:10, so the range check lets both labels through
            // and a refusal can only concern the frames.
            d.maxTimecode = QStringLiteral("01:00:00:00");
            d.clipId = QStringLiteral("CLIP0001");
            d.show();
            d.edTC->setFocus();
            d.edTC->setCursorPosition(0);
            // With 24 as the last frame this types 00001024 and then 00001025, which the mask
            // shows as 00:00:10:24 and 00:00:10:25.
            QTest::keyClicks(d.edTC, QStringLiteral("000010%1").arg(frame, 2, 10, QLatin1Char('0')));
            const bool refused = frame > c.lastFrame;
            if (refused)
                prompts.answer(QMessageBox::Ok);
            QTest::mouseClick(d.*button, Qt::LeftButton);
            // Reads of the clip's rate may also be among the received frames, so just the cues are
            // picked out for comparison.
            std::vector<QByteArray> cues;
            for (const QByteArray &f : received())
                if (f.startsWith(hex("4c 14")))
                    cues.push_back(f);
            if (refused) {
                EXPECT_EQ(prompts.texts(),
                    QStringList({ QStringLiteral("Invalid timecode 00:00:10:%1: hours run from 00 to 23, minutes and "
                                                 "seconds from 00 to 59, frames from 00 to %2.")
                                      .arg(frame, 2, 10, QLatin1Char('0'))
                                      .arg(c.lastFrame, 2, 10, QLatin1Char('0')) }));
                EXPECT_TRUE(cues.empty()) << ::testing::PrintToString(framesText(cues));
                EXPECT_TRUE(d.isVisible());
                // The message alone is not enough: the dialog must not count as accepted either,
                // or a caller would take over the refused timecode.
                EXPECT_NE(d.result(), QDialog::Accepted);
                continue;
            }
            EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join(QLatin1Char('\n')).toStdString();
            if (locate) {
                const quint8 bcd = static_cast<quint8>((frame / 10) << 4 | (frame % 10));
                // Frames in BCD come first, then 10 for the seconds and zeros for minutes and
                // hours, then the clip id. Frame 24 starts the data as 24 10 00 00.
                const QByteArray want = tavrel::sim::UnitSim::frame(4, 0x14,
                    QByteArray(1, static_cast<char>(bcd)) + hex("10 00 00") + QByteArray("CLIP0001"));
                EXPECT_EQ(framesText(cues), std::vector<std::string>({ hexText(want) }));
                // Locate is a preview from the caller's side: it sends the cue and leaves the
                // dialog open, while Ok closes it and sends no cue.
                EXPECT_TRUE(d.isVisible());
            } else {
                EXPECT_EQ(d.result(), QDialog::Accepted);
                EXPECT_TRUE(cues.empty());
            }
        }
    }
}

// The rows show that 29.97 counts labels up to 29 like 30. The last row has no clip to look up, so
// the limit falls back to 29.
INSTANTIATE_TEST_SUITE_P(Units, TimecodeRates,
    ::testing::Values(ClipRateCase { "Korvel_1080_25p", 0, 4, 24 }, ClipRateCase { "Korvel_1080_50i", 0, 5, 24 },
        ClipRateCase { "Korvel_1080_30p", 0, 11, 29 }, ClipRateCase { "Korvel_1080_29_97p", 0, 10, 29 },
        ClipRateCase { "Korvel_NTSC", 0, 1, 29 }, ClipRateCase { "Korvel_1080_24p", 0, 7, 23 },
        ClipRateCase { "Vestaline_2K_25p", 5, 42, 24 }, ClipRateCase { "Z4_HD_1080_25p", 3, 4, 24 },
        ClipRateCase { "ClipNotOnTheUnit", 0, -1, 29 }),
    [](const ::testing::TestParamInfo<ClipRateCase> &info) { return std::string(info.param.name); });

TEST_F(TimecodeLocate, Picture)
{
    DlgTimecode d(&host);
    d.edTC->setText(QStringLiteral("00:12:30:05"));
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    // Taken once the window is exposed, so that the picture shows a dialog already on screen.
    screenshot(&d, QStringLiteral("dlgtimecode.png"));
}

// The Ok and Cancel pictures of the two value dialogs are resources, found
// whatever the working folder.
TEST(DeviceValueDialogs, ButtonPicturesAreResources)
{
    DlgTimecodeOffset offset;
    DlgAudioDelay delay;
    // Both dialogs are built without a parent or a unit, as the icons are set by their
    // constructors.
    for (QPushButton *b : {offset.pbOk, offset.pbCancel, delay.pbOk, delay.pbCancel}) {
        EXPECT_FALSE(b->icon().isNull()) << b->objectName().toStdString();
        // The sizes matter here: a QIcon made from a file name is not null even when the file
        // cannot be found, but it then has no sizes to offer.
        EXPECT_FALSE(b->icon().availableSizes().isEmpty()) << b->objectName().toStdString();
    }
}

TEST(DlgTimecodeOffset, ChoicesAndField)
{
    SlotWarnings warnings;
    DlgTimecodeOffset d;
    EXPECT_TRUE(warnings.unmatched().isEmpty()) << warnings.unmatched().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(d.windowTitle(), "Tavrel");
    EXPECT_EQ(d.edTCOffset->text(), "00:00:00.00");
    EXPECT_EQ(d.edTCOffset->inputMask(), "99:99:99.99");
    // The ids follow no visible order: 0 is the current position, 1 the start position, which is
    // preselected, and 2 the revert. Code that reads checkedId() depends on these numbers.
    EXPECT_TRUE(d.rbStartPos->isChecked());
    EXPECT_EQ(d.buttonGroup->checkedId(), 1);
    EXPECT_EQ(d.buttonGroup->id(d.rbCurrentPos), 0);
    EXPECT_EQ(d.buttonGroup->id(d.rbRevert), 2);
    EXPECT_TRUE(d.buttonGroup->exclusive());
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));

    // Set before the clicks, so the loop can show that changing the choice leaves the drop box as
    // it is.
    d.cbDrop->setChecked(true);
    // Revert comes up twice, before each of the other choices, so both are seen to switch the
    // field back on. A revert takes no typed value, hence the disabled field.
    const struct {
        QRadioButton *button;
        int id;
        bool fieldEnabled;
    } steps[] = { { d.rbRevert, 2, false }, { d.rbCurrentPos, 0, true }, { d.rbRevert, 2, false },
        { d.rbStartPos, 1, true } };
    for (const auto &s : steps) {
        QTest::mouseClick(s.button, Qt::LeftButton);
        EXPECT_EQ(d.buttonGroup->checkedId(), s.id);
        EXPECT_EQ(d.edTCOffset->isEnabled(), s.fieldEnabled) << s.button->objectName().toStdString();
        EXPECT_TRUE(d.cbDrop->isChecked());
    }
}

TEST(DlgTimecodeOffset, ApplyCancelAndLanguageChange)
{
    DlgTimecodeOffset d;
    d.edTCOffset->setText(QStringLiteral("10:00:00.00"));
    d.show();
    QTest::mouseClick(d.pbOk, Qt::LeftButton);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    d.show();
    // Follows an accepted run on the same dialog, so the earlier Accepted must be overwritten when
    // it is used again.
    QTest::mouseClick(d.pbCancel, Qt::LeftButton);
    EXPECT_EQ(d.result(), QDialog::Rejected);
    // Put back to Accepted, or the Rejected left by Cancel would satisfy the check even if Escape
    // did nothing.
    d.setResult(QDialog::Accepted);
    d.show();
    QTest::keyClick(&d, Qt::Key_Escape);
    EXPECT_EQ(d.result(), QDialog::Rejected);

    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(&d, &change);
    // Differs from the initial 00:00:00.00, so a language change that restored the form's own text
    // would be noticed.
    EXPECT_EQ(d.edTCOffset->text(), "10:00:00.00");
    EXPECT_EQ(d.rbRevert->text(), "Revert to original timecode");
}

TEST(DlgTimecodeOffset, Picture)
{
    DlgTimecodeOffset d;
    d.edTCOffset->setText(QStringLiteral("10:00:00.00"));
    // The box starts the picture checked and the offset is not zero, so both show a value other
    // than the initial field text or an empty box.
    d.cbDrop->setChecked(true);
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    screenshot(&d, QStringLiteral("dlgtimecodeoffset.png"));
}

} // namespace

} // namespace dlgtimecode_test_unit
