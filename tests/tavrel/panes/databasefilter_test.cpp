// The database pane's filter box: switches, the duration edits kept to valid
// times, and the criteria applied to the clip list.

#include "dbA_fixture.h"

#include <QTest>

namespace databasefilter_test_unit {

using namespace dbA_test;

namespace
{

// Typing into an edit with its mask, as a user does.
void typeInto(QLineEdit *edit, const QString &keys)
{
    edit->setFocus();
    edit->setCursorPosition(0);
    QTest::keyClicks(edit, keys);
}

// A whole time pasted over the edit's text.
void pasteInto(QLineEdit *edit, const QString &text)
{
    // With the whole text selected, insert() replaces it and still passes the new text through the
    // input mask, so a short paste such as "9" leaves gaps behind it.
    edit->selectAll();
    edit->insert(text);
}

TEST_F(DbPane, DurationEditsAreCappedAndKeepTheCursor)
{
    // Each part is capped by itself and nothing carries over: "24:00:60" gives 23:00:59. A gap
    // after a digit reads as zero, so "1:2:3" becomes 10:20:30, and "9" becomes 90 hours, which is
    // then capped to 23.
    const struct {
        const char *typed;
        const char *shown;
    } cases[] = {
        { "25:61:99", "23:59:59" },
        { "01:23:45", "01:23:45" },
        { "23:59:59", "23:59:59" },
        { "24:00:60", "23:00:59" },
        { "9", "23:00:00" },
        { "1:2:3", "10:20:30" },
    };
    for (QLineEdit *edit : { window->edFrom, window->edTo }) {
        // setChecked() rather than click(): the second pass needs the box still on, and a click
        // would switch it off and disable the edits.
        window->checkBDuration->setChecked(true);
        for (const auto &c : cases) {
            pasteInto(edit, QString::fromLatin1(c.typed));
            EXPECT_EQ(edit->text(), QString::fromLatin1(c.shown)) << c.typed;
        }
        // Typed digit by digit: a capped part is put back and the cursor
        // stays where typing left it.
        edit->setText(QStringLiteral("00:00:00"));
        // "20" is a valid hour, so nothing is rewritten and the cursor rests where plain typing
        // puts it. That position is the reference for the capped "25" below.
        typeInto(edit, QStringLiteral("20"));
        const int uncapped = edit->cursorPosition();
        edit->setText(QStringLiteral("00:00:00"));
        typeInto(edit, QStringLiteral("25"));
        EXPECT_EQ(edit->text(), QStringLiteral("23:00:00"));
        // Replacing the text with setText() moves a line edit's cursor to the end. A user typing
        // on would then miss the minutes, so the capped entry must end at the same position as the
        // valid one.
        EXPECT_EQ(edit->cursorPosition(), uncapped);
    }
    // The raw text of a half-filled mask: "2 " reads as 20, "6 " as 60 and is capped to 59, and
    // two blanks read as 00.
    EXPECT_EQ(MainWindow::normalizedFilterTime(QStringLiteral("2 :6 :  ")), QStringLiteral("20:59:00"));
    EXPECT_EQ(MainWindow::normalizedFilterTime(QStringLiteral("::")), QStringLiteral("00:00:00"));
}

TEST_F(DbPane, SwitchesEnableTheirFieldsOnly)
{
    openDatabase(QStringLiteral("Korvel"));
    const struct {
        QAbstractButton *box;
        // A list because the duration switch governs two edits, while the other switches have one
        // field each.
        std::vector<QWidget *> fields;
    } switches[] = {
        { window->checkBDuration, { window->edFrom, window->edTo } },
        { window->cboxCat, { window->cbCategory } },
        { window->cboxPriority, { window->cbPriority } },
        { window->cboxFormat, { window->cbFormat } },
        { window->checkBDate, { window->dateTimeEdit } },
    };
    for (const auto &s : switches) {
        for (QWidget *f : s.fields)
            EXPECT_FALSE(f->isEnabled()) << s.box->objectName().toStdString();
        // click() toggles, so this one switches on and the next one off again. The next switch in
        // the table therefore starts with the earlier ones off.
        s.box->click();
        for (QWidget *f : s.fields)
            EXPECT_TRUE(f->isEnabled()) << s.box->objectName().toStdString();
        s.box->click();
        for (QWidget *f : s.fields)
            EXPECT_FALSE(f->isEnabled()) << s.box->objectName().toStdString();
    }
}

// Tests of the filter's result. They set the database type, add rows with chosen values, work the
// filter box and compare the titles from shown() with the expected ones.
class FilterRows : public DbPane
{
protected:
    // Clips in memory with the durations, priorities and dates given.
    void addRow(const QString &title, const QString &duration, int priority = 100,
        const QString &modified = QStringLiteral("2026/12/01 10:00:00"), const QString &category = QStringLiteral("feature"))
    {
        auto clip = std::make_unique<myCDB>();
        clip->m_entry.m_media.title = title;
        clip->m_entry.m_media.enc_type = QStringLiteral("MPEG2");
        clip->m_entry.m_media.priority = priority;
        clip->m_entry.m_durationDesc = duration;
        clip->m_entry.m_lastModified = modified;
        // The title serves as the uuid too, so rows of one test need different titles to have
        // different uuids.
        clip->m_entry.m_uuid = title;
        clip->m_category = category;
        // The manager takes ownership here; the clip must not be touched through this pointer
        // afterwards.
        window->dbManager->appendItem(std::move(clip));
    }

    // Titles of the clips whose rows are visible, in the manager's order and not the view's. A
    // filtered clip stays in the manager with its row hidden, so the expected lists follow the
    // order of the addRow() calls.
    QStringList shown() const
    {
        QStringList out;
        for (myCDB *c : window->dbManager->clips())
            if (c->m_treeItem && !c->m_treeItem->isHidden())
                out << c->m_entry.m_media.title;
        return out;
    }
};

TEST_F(FilterRows, DurationBoundsAndUntouchedFrom)
{
    window->dbManager->setDbType(QStringLiteral("Korvel"));
    // The rows sit right at the bounds 00:10:00 and 00:20:00 used below. The fourth part of the
    // duration counts: 00:09:59:24 is just below From and 00:20:00:01 just above To.
    addRow(QStringLiteral("short"), QStringLiteral("00:09:59:24"));
    addRow(QStringLiteral("low"), QStringLiteral("00:10:00:00"));
    addRow(QStringLiteral("top"), QStringLiteral("00:20:00:00"));
    addRow(QStringLiteral("over"), QStringLiteral("00:20:00:01"));
    addRow(QStringLiteral("unknown"), QStringLiteral("Unknown"));
    const QStringList all { "short", "low", "top", "over", "unknown" };
    ASSERT_EQ(shown(), all);

    // Switching alone changes no row.
    window->checkBDuration->click();
    // Digits alone are enough, as the mask steps over its colons: "001000" fills in 00:10:00.
    typeInto(window->edFrom, QStringLiteral("001000"));
    typeInto(window->edTo, QStringLiteral("002000"));
    EXPECT_EQ(shown(), all);

    window->pbSort->click();
    // Both bounds are inclusive, and a clip of unknown duration is kept because it cannot be
    // compared.
    EXPECT_EQ(shown(), (QStringList { "low", "top", "unknown" }));

    // From at the start of the day: every clip up to To stays.
    typeInto(window->edFrom, QStringLiteral("000000"));
    // The menu action applies the same criteria as the button. "short" comes back, while "over" is
    // still cut off by To.
    window->action_Filter->trigger();
    EXPECT_EQ(shown(), (QStringList { "short", "low", "top", "unknown" }));

    // With the switch off the bounds are ignored, although the edits still hold their times; the
    // rows return at the next click on the button.
    window->checkBDuration->click();
    window->pbSort->click();
    EXPECT_EQ(shown(), all);
}

TEST_F(FilterRows, UntouchedEditsReadAsMidnight)
{
    window->dbManager->setDbType(QStringLiteral("Korvel"));
    EXPECT_EQ(window->edFrom->text(), QStringLiteral("00:00:00"));
    EXPECT_EQ(window->edTo->text(), QStringLiteral("00:00:00"));
    addRow(QStringLiteral("zero"), QStringLiteral("00:00:00:00"));
    addRow(QStringLiteral("one"), QStringLiteral("00:00:01:00"));
    addRow(QStringLiteral("unknown"), QStringLiteral("Unknown"));
    // To at 00:00:00 is a real upper bound and not "no limit": a clip of one second is hidden, and
    // the clip of zero length stays.
    window->checkBDuration->click();
    window->pbSort->click();
    EXPECT_EQ(shown(), (QStringList { "zero", "unknown" }));
}

TEST_F(FilterRows, PriorityCategoryAndDate)
{
    window->dbManager->setDbType(QStringLiteral("QRT"));
    addRow(QStringLiteral("a"), QStringLiteral("00:00:10:00"), 10, QStringLiteral("2026/11/30 23:59:59"));
    addRow(QStringLiteral("b"), QStringLiteral("00:00:10:00"), 50, QStringLiteral("2026/12/01 00:00:00"), "trailer");
    addRow(QStringLiteral("c"), QStringLiteral("00:00:10:00"), 90, QStringLiteral("2026/12/02 08:00:00"));
    // The manager fills the category box when it loads; these clips are
    // added by hand.
    window->cbCategory->addItems({ QStringLiteral("All"), QStringLiteral("feature"), QStringLiteral("trailer") });

    window->cboxPriority->click();
    window->cbPriority->setCurrentText(QStringLiteral("50"));
    window->pbSort->click();
    // The priority is a lower bound that includes its own value: 50 and 90 stay, 10 goes.
    EXPECT_EQ(shown(), (QStringList { "b", "c" }));

    window->checkBDate->click();
    window->dateTimeEdit->setDate(QDate(2026, 12, 2));
    window->pbSort->click();
    // The criteria combine. Priority alone would keep "b", but its date of December 1 lies before
    // the chosen December 2.
    EXPECT_EQ(shown(), (QStringList { "c" }));

    // The two earlier switches go off first; otherwise their criteria would still apply and "b"
    // would stay hidden by its date.
    window->checkBDate->click();
    window->cboxPriority->click();
    window->cboxCat->click();
    window->cbCategory->setCurrentText(QStringLiteral("trailer"));
    window->pbSort->click();
    EXPECT_EQ(shown(), (QStringList { "b" }));
}

TEST_F(FilterRows, FilterClearsTheSelectionEvenUnchanged)
{
    window->dbManager->setDbType(QStringLiteral("Korvel"));
    addRow(QStringLiteral("a"), QStringLiteral("00:00:10:00"));
    addRow(QStringLiteral("b"), QStringLiteral("00:00:10:00"));
    myCDB *b = window->dbManager->itemAt(1);
    // The selection lives in three places, the clip's flag, the tree row and the manager's current
    // clip. Set them together, so that the checks below show each of them being cleared.
    b->m_selected = true;
    b->m_treeItem->setSelected(true);
    window->dbManager->setCurrent(b);
    // No criterion is switched on, so no row changes its visibility; the selection must go all the
    // same.
    window->pbSort->click();
    EXPECT_EQ(window->dbManager->current(), nullptr);
    EXPECT_FALSE(b->m_selected);
    EXPECT_TRUE(window->lwDb->selectedItems().isEmpty());
    EXPECT_EQ(shown(), (QStringList { "a", "b" }));
}

} // namespace

} // namespace databasefilter_test_unit
