// The switch of the current source: what is stored into the source left,
// the question about a profile the table does not list, repeated, forced and
// empty switches, and the refusal of a source that failed its check.

#include "toprof_fixture.h"

#include <QSignalBlocker>

namespace sourceswitch_test {

// Each test opens a window with two sources whose stored profiles differ, switches between them,
// and reads back both the widgets and the profile kept in the source. A value seen in one place
// alone would not tell whether it was stored or merely shown.
class SourceSwitch : public toprof_fixture::ToprofWindow
{
protected:
    // A window with the sources "one" (Alpha) and "two" (Beta), "one" current.
    MainWindow &withTwoSources()
    {
        MainWindow &w = openWindow();
        first = addSource(m_profile->path() + "/one.mov", QStringLiteral("Alpha"));
        second = addSource(m_profile->path() + "/two.mov", QStringLiteral("Beta"));
        // Goes through the function under test, so the two expectations below confirm the starting
        // state before a test builds on it.
        w.setCurrentSource(0, false);
        EXPECT_EQ(w.m_iCurrentSource, 0);
        EXPECT_EQ(w.EdProfileName->text(), QStringLiteral("Alpha"));
        return w;
    }

    // Both point to the sources of the window opened last. A loop that resets the window must call
    // withTwoSources() again before it reads them.
    CMySource *first = nullptr;
    CMySource *second = nullptr;
};

TEST_F(SourceSwitch, LeavingStoresTheOptionsAndShowsTheNewSource)
{
    // Listed names and "User defined" are stored without a question.
    for (const char *name : { "Beta", "User defined" }) {
        SCOPED_TRACE(name);
        // The turn before left the first source with another profile name and bit rate, so each
        // name needs a new window and an empty list of messages.
        window.reset();
        m_prompts.reset();
        MainWindow &w = withTwoSources();
        w.sbBitRateHD->setValue(40);
        // Set after the bit rate, because changing an option may itself rename the profile and
        // overwrite the name under test.
        w.EdProfileName->setText(QString::fromLatin1(name));
        w.setCurrentSource(1, false);
        EXPECT_TRUE(prompts().messages.isEmpty());
        EXPECT_EQ(first->profile.m_name, QString::fromLatin1(name));
        EXPECT_EQ(first->profile.m_hdBitrate, 40);
        EXPECT_EQ(w.m_iCurrentSource, 1);
        EXPECT_EQ(w.EdProfileName->text(), QStringLiteral("Beta"));
        // 60 differs from the 40 typed above, which shows that the spin box was refilled from the
        // second source's profile.
        EXPECT_EQ(w.sbBitRateHD->value(), 60);
        EXPECT_TRUE(second->listItem->isSelected());
        EXPECT_FALSE(first->listItem->isSelected());
        EXPECT_FALSE(w.m_bLoadingProfile);

        // Back on the first source, its stored options are shown.
        w.setCurrentSource(0, false);
        EXPECT_EQ(w.sbBitRateHD->value(), 40);
        EXPECT_EQ(w.EdProfileName->text(), QString::fromLatin1(name));
    }
}

TEST_F(SourceSwitch, UnlistedNameIsOfferedForSaving)
{
    const struct
    {
        int answer; // 0 "&Yes", 1 "&No"
        // The name expected in the source left: "No" replaces the typed name with "User defined",
        // "Yes" keeps "Typed".
        const char *stored;
        bool written;
    } cases[] = {
        { 1, "User defined", false },
        { 0, "Typed", true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer);
        window.reset();
        m_prompts.reset();
        // The "Yes" turn writes this file, and the "No" turn expects it to be absent, so neither
        // may find one left from before.
        QFile::remove(profileFile(QStringLiteral("Typed")));
        MainWindow &w = withTwoSources();
        w.EdProfileName->setText(QStringLiteral("Typed"));
        // The question is asked inside setCurrentSource(), so its answer has to be scripted before
        // the call.
        prompts().answer(c.answer);
        w.setCurrentSource(1, false);
        ASSERT_EQ(prompts().messages.size(), 1);
        const auto &m = prompts().messages.first();
        EXPECT_EQ(m.text, QStringLiteral("Typed profile has not been saved. would you like to save it ?"));
        EXPECT_EQ(m.title, QStringLiteral("Tavrel"));
        EXPECT_EQ(m.buttonTexts, QStringList({ QStringLiteral("&Yes"), QStringLiteral("&No") }));
        EXPECT_EQ(first->profile.m_name, QString::fromLatin1(c.stored));
        EXPECT_EQ(QFileInfo::exists(profileFile(QStringLiteral("Typed"))), c.written);
        // A negative row means the table does not list the name, so saving must produce the file
        // and the table row together, and "No" neither of them.
        EXPECT_EQ(rowOf(QStringLiteral("Typed")) >= 0, c.written);
        EXPECT_EQ(w.m_iCurrentSource, 1);
        EXPECT_EQ(w.EdProfileName->text(), QStringLiteral("Beta"));
    }
}

TEST_F(SourceSwitch, UnlistedNameThatIsNoFileNameIsNotWritten)
{
    MainWindow &w = withTwoSources();
    const QStringList before = profileFiles();
    w.EdProfileName->setText(QStringLiteral("../Typed"));
    prompts().answer(0);
    // Two boxes come in turn: 0 answers the question with "Yes", then Ok closes the error about
    // the name. That error is therefore message 1, not 0.
    prompts().answer(QMessageBox::Ok);
    w.setCurrentSource(1, false);
    EXPECT_EQ(prompts().texts().value(1), QStringLiteral("Error: Invalid profile name \"../Typed\"."));
    EXPECT_EQ(profileFiles(), before);
    // The folder listing alone could miss this file, since "../Typed" would put it one level above
    // the profiles folder.
    EXPECT_FALSE(QFileInfo::exists(profilesFolder() + "/../Typed.pro"));
    EXPECT_EQ(first->profile.m_name, QStringLiteral("User defined"));
}

TEST_F(SourceSwitch, EmptyNameIsStoredAsUserDefined)
{
    MainWindow &w = withTwoSources();
    w.EdProfileName->setText(QString());
    w.sbBitRateHD->setValue(30);
    // Changing an option outside the edit mode may already have named it.
    w.EdProfileName->setText(QString());
    w.setCurrentSource(1, false);
    EXPECT_TRUE(prompts().messages.isEmpty());
    EXPECT_EQ(first->profile.m_name, QStringLiteral("User defined"));
    // Only the empty name is replaced; the options themselves are stored as they were set.
    EXPECT_EQ(first->profile.m_hdBitrate, 30);
    w.setCurrentSource(0, false);
    EXPECT_EQ(w.EdProfileName->text(), QStringLiteral("User defined"));
}

TEST_F(SourceSwitch, RepeatedForcedAndEmptySwitches)
{
    MainWindow &w = withTwoSources();

    // The current source again: nothing, not even the question.
    w.EdProfileName->setText(QStringLiteral("Typed"));
    w.setCurrentSource(0, false);
    EXPECT_TRUE(prompts().messages.isEmpty());
    EXPECT_EQ(w.EdProfileName->text(), QStringLiteral("Typed"));
    // The typed name lives in the edit field alone until a switch stores it, so the source still
    // has "Alpha".
    EXPECT_EQ(first->profile.m_name, QStringLiteral("Alpha"));

    // Forced: the stored profile is shown again, nothing is stored.
    w.setCurrentSource(0, true);
    EXPECT_TRUE(prompts().messages.isEmpty());
    EXPECT_EQ(first->profile.m_name, QStringLiteral("Alpha"));
    // The unlisted "Typed" is thrown away without a question, because a forced switch to the same
    // source only reloads.
    EXPECT_EQ(w.EdProfileName->text(), QStringLiteral("Alpha"));
    EXPECT_EQ(w.sbBitRateHD->value(), first->profile.m_hdBitrate);
    EXPECT_EQ(w.m_iCurrentSource, 0);
    EXPECT_TRUE(first->listItem->isSelected());

    // -1: the options go into the source left, and none is current.
    w.EdProfileName->setText(QStringLiteral("Beta"));
    w.sbBitRateHD->setValue(20);
    // Set a second time because the new bit rate may have renamed the profile. "Beta" is listed,
    // so the switch asks nothing.
    w.EdProfileName->setText(QStringLiteral("Beta"));
    w.setCurrentSource(-1, false);
    EXPECT_EQ(w.m_iCurrentSource, -1);
    EXPECT_EQ(first->profile.m_name, QStringLiteral("Beta"));
    EXPECT_EQ(first->profile.m_hdBitrate, 20);
    EXPECT_TRUE(prompts().messages.isEmpty());

    // And from none to none nothing happens.
    w.setCurrentSource(-1, false);
    EXPECT_EQ(w.m_iCurrentSource, -1);
}

TEST_F(SourceSwitch, FailedSourceIsRefused)
{
    for (const bool hadCurrent : { false, true }) {
        SCOPED_TRACE(hadCurrent);
        window.reset();
        m_prompts.reset();
        MainWindow &w = openWindow();
        first = addSource(m_profile->path() + "/one.mov", QStringLiteral("Alpha"));
        second = addSource(m_profile->path() + "/two.mov", QStringLiteral("Beta"));
        if (hadCurrent)
            w.setCurrentSource(0, false);
        // A failed check is imitated by hand: -1 on the input plus an error text. The row is also
        // ticked and selected, so that the test can see the refusal undo both.
        second->inputs[0]->checkState = -1;
        second->errorText = QStringLiteral("Error: no video");
        second->listItem->setCheckState(0, Qt::Checked);
        {
            // With its signals on, the list could start the switch from this selection, before the
            // answer to the error box is scripted.
            const QSignalBlocker quiet(w.twSrcList);
            second->listItem->setSelected(true);
        }
        prompts().answer(QMessageBox::Ok);
        w.setCurrentSource(1, false);
        ASSERT_EQ(prompts().messages.size(), 1);
        EXPECT_EQ(prompts().messages.first().text,
            QStringLiteral("Error detected !\r\nLast error message was : Error: no video"));
        EXPECT_EQ(prompts().messages.first().title, QStringLiteral("TavrelTransfer"));
        EXPECT_EQ(prompts().messages.first().icon, QMessageBox::Critical);
        // The refusal does not fall back to the source left: even when "one" was current, no
        // source is current afterwards.
        EXPECT_EQ(w.m_iCurrentSource, -1);
        EXPECT_EQ(second->listItem->checkState(0), Qt::Unchecked);
        EXPECT_TRUE(w.twSrcList->selectedItems().isEmpty());
        if (hadCurrent) {
            EXPECT_EQ(first->profile.m_name, QStringLiteral("Alpha"));
        }
    }
}

TEST_F(SourceSwitch, SourceListClickSwitches)
{
    MainWindow &w = withTwoSources();
    w.EdProfileName->setText(QStringLiteral("Beta"));
    // Calls the function with the row instead of sending a mouse click. The source left must
    // receive its options just as with setCurrentSource(1, false).
    w.selectSourceOfItem(second->listItem);
    EXPECT_EQ(w.m_iCurrentSource, 1);
    EXPECT_EQ(first->profile.m_name, QStringLiteral("Beta"));
    EXPECT_EQ(w.EdProfileName->text(), QStringLiteral("Beta"));
    EXPECT_TRUE(prompts().messages.isEmpty());
}

} // namespace sourceswitch_test
