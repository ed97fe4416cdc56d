// The clip name dialog: the characters it refuses, the name an accepted run
// hands back, Cancel, and the rename title.

#include "dialogs/device/dlgclipname.h"
#include "prompt_testutil.h"
#include "servicedlg_fixture.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace dlgclipname_test_unit {

namespace
{

using namespace servicedlg_test;
using tavrel::test::ScriptedPrompts;

// Feeds names to the clip name dialog and checks what leaves it. Each case types a name and
// presses OK: an accepted one closes the dialog and lands in clipName, a refused one raises a
// message and leaves the dialog open with clipName as it was. Message boxes are answered from a
// script, so no test waits for a user. The remaining tests cover Cancel, Escape, the titles and a
// picture.
struct NameCase {
    const char *name;
    const char *typed; // UTF-8
    bool accepted;
};

class ClipNames : public ::testing::TestWithParam<NameCase>
{
};

TEST_P(ClipNames, CheckedOnOk)
{
    const NameCase &c = GetParam();
    ScriptedPrompts prompts;
    DlgClipName d;
    // A known earlier name, so a refused run can be shown to leave it alone.
    d.clipName = QStringLiteral("OLD_NAME");
    d.show();
    d.edClipName->setText(QString::fromUtf8(c.typed));
    // The answer has to be in place before the click, because the message comes up while the click
    // is handled.
    if (!c.accepted)
        prompts.answer(QMessageBox::Ok);
    QTest::mouseClick(d.buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
    if (c.accepted) {
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_EQ(d.clipName, QString::fromUtf8(c.typed));
        EXPECT_TRUE(prompts.messages.isEmpty());
        return;
    }
    // Exactly one message is asserted first, since the checks below index into the list.
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0].icon, QMessageBox::Information);
    EXPECT_EQ(prompts.messages[0].title, "Tavrel");
    EXPECT_EQ(prompts.messages[0].text,
        "Please check clip name. Characters like '*', '#', space (...) are not allowed.");
    // A refusal keeps the dialog open with the typed text, so the user can correct it.
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.edClipName->text(), QString::fromUtf8(c.typed));
    EXPECT_EQ(d.clipName, "OLD_NAME");
}

// The dialog lets an empty name through, so a caller has to deal with that itself. The "Section"
// literal is split in two because a hex escape takes as many digits as follow, and would swallow
// the 1.
INSTANTIATE_TEST_SUITE_P(Names, ClipNames,
    ::testing::Values(NameCase { "Letters", "Trailer", true }, NameCase { "LettersDigitsUnderscores", "Ad_2024_v3", true },
        NameCase { "Empty", "", true }, NameCase { "Accented", "Caf\xc3\xa9", true },
        NameCase { "Space", "my clip", false }, NameCase { "FullStop", "clip.mov", false },
        NameCase { "HyphenMinus", "a-b", false }, NameCase { "Percent", "50%", false },
        NameCase { "Section", "\xc2\xa7" "1", false }, NameCase { "Semicolon", "a;b", false },
        NameCase { "Comma", "a,b", false }, NameCase { "Exclamation", "a!", false },
        NameCase { "Question", "a?", false }, NameCase { "Asterisk", "*", false },
        NameCase { "Dollar", "$a", false }, NameCase { "Ampersand", "a&b", false },
        NameCase { "Slash", "a/b", false }, NameCase { "Backslash", "a\\b", false },
        NameCase { "NumberSign", "#1", false }),
    [](const ::testing::TestParamInfo<NameCase> &info) { return std::string(info.param.name); });

TEST(DlgClipName, FormCancelAndTitles)
{
    SlotWarnings warnings;
    ScriptedPrompts prompts;
    DlgClipName d;
    EXPECT_TRUE(warnings.unmatched().isEmpty()) << warnings.unmatched().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(d.windowTitle(), "New clip name");
    // Null rather than empty, so the same check after Cancel shows that nothing was assigned, not
    // even an empty text.
    EXPECT_TRUE(d.clipName.isNull());
    EXPECT_TRUE(d.edClipName->text().isEmpty());

    d.show();
    d.edClipName->setText(QStringLiteral("NEW"));
    QTest::mouseClick(d.buttonBox->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_TRUE(d.isHidden());
    EXPECT_TRUE(d.clipName.isNull());
    // Puts the result back to Accepted, so Escape has to reject by itself.
    d.setResult(QDialog::Accepted);
    d.show();
    QTest::keyClick(&d, Qt::Key_Escape);
    EXPECT_EQ(d.result(), QDialog::Rejected);

    d.clipName = QStringLiteral("TRAILER");
    // The title is built from clipName, so the name is set before this call.
    d.setRenameTitle();
    EXPECT_EQ(d.windowTitle(), "Rename TRAILER file :");
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(&d, &change);
    EXPECT_EQ(d.windowTitle(), "Dialog");
    // The text typed before Cancel outlasts both closings and the language change.
    EXPECT_EQ(d.edClipName->text(), "NEW");
}

TEST(DlgClipName, Picture)
{
    DlgClipName d;
    d.edClipName->setText(QStringLiteral("TRAILER_2024"));
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    screenshot(&d, QStringLiteral("dlgclipname.png"));
}

} // namespace

} // namespace dlgclipname_test_unit
