// DbRemoval of selected clips: the confirmation, the refusals for clips that
// a task or the composition playlist uses (nothing removed then), and the
// removal of the selected clips' folders.

#include "dbL_fixture.h"

#include <QTableWidget>

namespace clipremoval_test_unit {

using namespace dbL_test;
using tavrel::test::ScriptedPrompts;

namespace
{

// Removes selected clips from a database of four and checks which clip folders are left on disk.
// SetUp creates the clips, records their folders in creation order and only then opens the
// database. Each test selects titles, queues one scripted answer per expected box, in the order
// the boxes come, and triggers the removal. The answers have to be queued before the trigger,
// because the tests compare the texts directly after it.
class DbRemoval : public ListPane
{
protected:
    void SetUp() override
    {
        ListPane::SetUp();
        int uuid = 0x10;
        for (const char *t : { "Alpha", "Bravo", "Charlie", "Delta" }) {
            // The seeds run 0x10, 0x30, 0x50, 0x70, so no two clips share a UUID. folders[0] is
            // therefore Alpha, which the failure test relies on.
            folders << addClip(QString::fromLatin1(t), "JPEG 2000", uuid);
            uuid += 0x20;
        }
        openDatabase(QStringLiteral("Z4_HD"));
        markThumbnailsRead();
        useDatabaseFolders();
    }

    QStringList remainingFolders() const
    {
        QStringList left;
        // Walks the recorded folders and not the clip list, so the result is in creation order
        // whatever order the list has. The title is the part of the folder name before the first
        // dash, which works because none of the four titles contains one.
        for (const QString &f : folders)
            if (QDir(f).exists())
                left << QFileInfo(f).fileName().section(u'-', 0, 0);
        return left;
    }

    QStringList folders;
};

TEST_F(DbRemoval, ClipUsedByATaskStopsTheWholeRemoval)
{
    CFullTask *job = addTaskOn(clipTitled(QStringLiteral("Bravo")), false);
    ASSERT_NE(job, nullptr);
    ASSERT_EQ(job->status, QStringLiteral("Pending"));
    selectTitles({ "Alpha", "Bravo", "Charlie" });
    ScriptedPrompts prompts;
    // For the question the answer is the index of its button: 0 is "&Yes" and 1 would be "&No".
    // The error box after it takes a standard button.
    prompts.answer(0);
    prompts.answer(QMessageBox::Ok);
    window->pbRemoveSelectionFromDb->click();
    EXPECT_EQ(prompts.texts(), (QStringList { "Are you sure you want to delete selection ?",
                                   "Error: Database is in use. Please check task manager." }));
    EXPECT_EQ(prompts.messages[0].buttonTexts, (QStringList { "&Yes", "&No" }));
    EXPECT_EQ(prompts.messages[0].icon, QMessageBox::Information);
    EXPECT_EQ(prompts.messages[1].icon, QMessageBox::Critical);
    EXPECT_EQ(prompts.messages[1].title, QStringLiteral("Tavrel"));
    EXPECT_EQ(remainingFolders(), (QStringList { "Alpha", "Bravo", "Charlie", "Delta" }));
    EXPECT_EQ(window->dbManager->clipCount(), 4);
    // The refusal leaves the removal half way, so it must not leave the window's timers stopped or
    // a wait cursor on screen.
    EXPECT_TRUE(lw()->allTimersRunning());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // Once the task is done the same selection goes.
    job->status = QStringLiteral("Done");
    ScriptedPrompts again;
    again.answer(0);
    // Nothing is selected again here. The click can only remove the three clips if the refusal
    // above kept the selection.
    window->pbRemoveSelectionFromDb->click();
    EXPECT_EQ(again.texts(), QStringList { "Are you sure you want to delete selection ?" });
    EXPECT_EQ(remainingFolders(), QStringList { "Delta" });
    EXPECT_EQ(window->dbManager->clipCount(), 1);
    // Delta is still in the list, but the removal does not make it the current clip.
    EXPECT_EQ(window->dbManager->current(), nullptr);
}

TEST_F(DbRemoval, ClipOnTheCompositionPlaylistIsNamedByItsPlaylistTitle)
{
    const myCDB *charlie = clipTitled(QStringLiteral("Charlie"));
    window->tableCPL->setRowCount(2);
    window->tableCPL->setItem(0, 0, new QTableWidgetItem(QStringLiteral("Reel one")));
    // Column 2 holds the UUID that ties a row to a clip. Delta is on the playlist but not
    // selected, so this row must not block anything; the row for Charlie does, and the message
    // quotes the text of its column 0.
    window->tableCPL->setItem(0, 2, new QTableWidgetItem(clipTitled(QStringLiteral("Delta"))->m_entry.m_uuid));
    window->tableCPL->setItem(1, 0, new QTableWidgetItem(QStringLiteral("Charlie in the playlist")));
    window->tableCPL->setItem(1, 2, new QTableWidgetItem(charlie->m_entry.m_uuid));
    selectTitles({ "Alpha", "Charlie" });
    ScriptedPrompts prompts;
    prompts.answer(0);
    prompts.answer(QMessageBox::Ok);
    // Goes through the menu action where the other tests use the button, so both ways in are held
    // to the same checks.
    window->action_Remove_database->trigger();
    EXPECT_EQ(prompts.texts(), (QStringList { "Are you sure you want to delete selection ?",
                                   "Error: Database item Charlie in the playlist is used on playlist" }));
    EXPECT_EQ(remainingFolders(), (QStringList { "Alpha", "Bravo", "Charlie", "Delta" }));
}

TEST_F(DbRemoval, AnsweringNoKeepsClipsAndSelection)
{
    selectTitles({ "Bravo", "Delta" });
    ScriptedPrompts prompts;
    prompts.answer(1);
    window->pbRemoveSelectionFromDb->click();
    EXPECT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(remainingFolders(), (QStringList { "Alpha", "Bravo", "Charlie", "Delta" }));
    EXPECT_TRUE(clipTitled(QStringLiteral("Bravo"))->m_selected);
    EXPECT_TRUE(clipTitled(QStringLiteral("Delta"))->m_selected);
    EXPECT_EQ(window->dbManager->current(), clipTitled(QStringLiteral("Bravo")));

    // Nothing selected: not even the question.
    window->action_Clear_selection->trigger();
    ScriptedPrompts none;
    // Calls the slot directly, so its own check for an empty selection is reached even if the
    // button is disabled by now.
    window->on_pbRemoveSelectionFromDb_clicked();
    EXPECT_TRUE(none.messages.isEmpty());
}

TEST_F(DbRemoval, FailureOfTheManagerIsShown)
{
    selectTitles({ "Alpha" });
    // The list file turned into a folder: the manager cannot take its lock,
    // also for root.
    const QString list = window->dbManager->listPath();
    // The file has to go first, since mkpath cannot make a folder where a regular file has the
    // same name.
    QFile::remove(list);
    ASSERT_TRUE(QDir().mkpath(list));
    ScriptedPrompts prompts;
    prompts.answer(0);
    prompts.answer(QMessageBox::Ok);
    window->pbRemoveSelectionFromDb->click();
    // Has to be an ASSERT, as messages[1] is read below and would be out of range if the error box
    // had not come.
    ASSERT_EQ(prompts.messages.size(), 2);
    EXPECT_TRUE(prompts.messages[1].text.startsWith(QStringLiteral("Error: "))) << prompts.messages[1].text.toStdString();
    EXPECT_EQ(prompts.messages[1].icon, QMessageBox::Critical);
    EXPECT_TRUE(QDir(folders[0]).exists());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

} // namespace

} // namespace clipremoval_test_unit
