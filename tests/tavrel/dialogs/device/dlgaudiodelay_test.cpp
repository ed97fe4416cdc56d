// The audio delay dialog: the value range, Apply and Cancel, and the frame
// the main window sends for an accepted run, on the unit simulator.

#include "dialogs/device/dlgaudiodelay.h"
#include "servicedlg_fixture.h"

#include "devices/devcommands.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

namespace dlgaudiodelay_test_unit {

namespace
{

using namespace servicedlg_test;

// Checks the audio delay dialog in two ways. The parameterised run types a start value, presses
// Apply and sends the value left in the spin box to the simulated unit, comparing the exact frame.
// The plain tests need no unit and cover the form's texts, Cancel, Escape, a language change and a
// picture.
struct DelayCase {
    const char *name;
    int start;
    int handedBack;
    const char *frame;
};

class AudioDelayRun : public UnitFixture, public ::testing::WithParamInterface<DelayCase>
{
};

// As the main window does: start value in, run, and on Apply send the value.
TEST_P(AudioDelayRun, ClampedValueReachesTheUnit)
{
    const DelayCase &c = GetParam();
    DlgAudioDelay d(nullptr);
    // The spin box does the clamping itself: 45 becomes 30 as soon as it is set, before Apply is
    // pressed.
    d.sbAudioDelay->setValue(c.start);
    d.show();
    QTest::mouseClick(d.pbOk, Qt::LeftButton);
    ASSERT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.sbAudioDelay->value(), c.handedBack);
    // The cast keeps the two's complement byte, so -30 travels as e2.
    ASSERT_EQ(devctl_korvel_set_audio_delay(link, quint8(d.sbAudioDelay->value())), 0);
    EXPECT_EQ(framesText(received()), std::vector<std::string>({ hexText(hex(c.frame)) }));
}

// The last byte is the low byte of the sum of the others: 43 + be + 15 + 00 + 1e is 134 hex, hence
// 34.
INSTANTIATE_TEST_SUITE_P(Values, AudioDelayRun,
    ::testing::Values(DelayCase { "Above", 45, 30, "43 be 15 00 1e 34" },
        DelayCase { "Below", -45, -30, "43 be 15 00 e2 f8" },
        DelayCase { "Unchanged", 7, 7, "43 be 15 00 07 1d" }),
    [](const ::testing::TestParamInfo<DelayCase> &info) { return std::string(info.param.name); });

TEST(DlgAudioDelay, FormCancelAndEscape)
{
    SlotWarnings warnings;
    DlgAudioDelay d;
    EXPECT_TRUE(warnings.unmatched().isEmpty()) << warnings.unmatched().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(d.windowTitle(), "Audio delay");
    EXPECT_EQ(d.sbAudioDelay->minimum(), -30);
    EXPECT_EQ(d.sbAudioDelay->maximum(), 30);
    EXPECT_EQ(d.sbAudioDelay->value(), 0);
    d.sbAudioDelay->setValue(12);
    d.show();
    QTest::mouseClick(d.pbCancel, Qt::LeftButton);
    EXPECT_EQ(d.result(), QDialog::Rejected);
    // Set to Accepted first, so the Rejected seen after Escape cannot be left over from Cancel.
    d.setResult(QDialog::Accepted);
    d.show();
    QTest::keyClick(&d, Qt::Key_Escape);
    EXPECT_EQ(d.result(), QDialog::Rejected);

    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(&d, &change);
    EXPECT_EQ(d.windowTitle(), "Dialog");
    EXPECT_EQ(d.textLabel2_2_2_2_3_3->text(), "Audio delay :");
    EXPECT_EQ(d.pbOk->text(), "Apply");
    // The 12 set before Cancel is still there: neither closing nor new texts reset the spin box.
    EXPECT_EQ(d.sbAudioDelay->value(), 12);
}

TEST(DlgAudioDelay, Picture)
{
    DlgAudioDelay d;
    d.sbAudioDelay->setValue(-12);
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    screenshot(&d, QStringLiteral("dlgaudiodelay.png"));
}

} // namespace

} // namespace dlgaudiodelay_test_unit
