// The database pane's clip list: selection bookkeeping, the context menu,
// the forwarding actions, the refresh and its refusal, the reload after a
// change on disk, the thumbnail column and the missing thumbnails.

#include "dbL_fixture.h"

#include "media/media_testclips.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QTableWidget>
#include <QTest>

namespace databaselist_test_unit {

using namespace dbL_test;
using tavrel::test::ScriptedPrompts;

namespace
{

// Already in alphabetical order, so sorting rows by name keeps the order in which the clips were
// added.
const QStringList kTitles { "Alpha", "Bravo", "Charlie" };

// The base of the list tests. openThree() fills and shows a database; selectedFlags() and
// currentTitle() then read the selection from the clips and the manager, not from the view, so
// that a mismatch between the two sides shows up.
class DbClipList : public ListPane
{
protected:
    void openThree(const QString &type = QStringLiteral("Z4_HD"), const char *enc = "JPEG 2000")
    {
        // Start values 0x10, 0x30 and 0x50. Tests that add a fourth clip use 0x80, clear of these
        // three.
        int uuid = 0x10;
        for (const QString &t : kTitles) {
            addClip(t, enc, uuid);
            uuid += 0x20;
        }
        openDatabase(type);
        markThumbnailsRead();
        window->resize(1000, 700);
        window->show();
        // The list's tab must be in front and the window shown, because the mouse tests below work
        // with row rectangles and real positions, which need a laid-out view.
        window->tabWidget->setCurrentIndex(1);
        // Rows in the clips' order, whatever the sort column says.
        window->lwDb->sortItems(1, Qt::AscendingOrder);
        // Lets the pending show and layout events run before a test asks for positions.
        QApplication::processEvents();
    }

    QStringList selectedFlags() const
    {
        QStringList s;
        for (myCDB *c : window->dbManager->clips())
            if (c->m_selected)
                s << c->m_entry.m_media.title;
        // Sorted, so that a comparison depends on which clips are flagged and not on their order
        // in the manager.
        s.sort();
        return s;
    }

    QString currentTitle() const
    {
        // With no current clip the title is empty, which lets a test compare without a null check
        // of its own.
        const myCDB *c = window->dbManager->current();
        return c ? c->m_entry.m_media.title : QString();
    }

    // The "Refresh" button's slot, as its click runs it.
    void refresh() { QMetaObject::invokeMethod(window.get(), "on_pbRefreshDb_clicked", Qt::DirectConnection); }

    // On the row's name: the row runs on past the list's right edge.
    QPoint rowPoint(const QString &title)
    {
        QTreeWidget *list = window->lwDb;
        // The middle of the name column, in viewport coordinates, so that a scrolled header is
        // taken into account.
        const int x = list->header()->sectionViewportPosition(1) + list->columnWidth(1) / 2;
        return QPoint(x, list->visualItemRect(clipTitled(title)->m_treeItem).center().y());
    }

    // A right click at this point of the list's viewport, through the window
    // as the platform delivers it (press, then the context menu).
    void rightClick(const QPoint &inViewport)
    {
        // A failed ASSERT leaves this helper alone and not the calling test, which then goes on
        // and fails at its own checks.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // The click below is sent to the window handle, so the point has to be in the window's
        // coordinates and not the viewport's.
        const QPoint at = window->lwDb->viewport()->mapTo(window.get(), inViewport);
        QTest::mouseClick(window->windowHandle(), Qt::RightButton, {}, at);
        QApplication::processEvents();
    }
};

TEST_F(DbClipList, SelectionKeepsFlagsAndCurrentClipInStep)
{
    openThree();
    selectTitles({ "Bravo", "Charlie" });
    // Of several selected clips the first one becomes current, here Bravo.
    EXPECT_EQ(selectedFlags(), (QStringList { "Bravo", "Charlie" }));
    EXPECT_EQ(currentTitle(), QStringLiteral("Bravo"));
    // The current clip's row leaves the selection: the next selected clip
    // takes over.
    clipTitled(QStringLiteral("Bravo"))->m_treeItem->setSelected(false);
    EXPECT_EQ(selectedFlags(), QStringList { "Charlie" });
    EXPECT_EQ(currentTitle(), QStringLiteral("Charlie"));
    EXPECT_TRUE(window->pbProperties->isEnabled());
    // A click makes the clicked, selected clip current.
    clipTitled(QStringLiteral("Alpha"))->m_treeItem->setSelected(true);
    // Ctrl adds Bravo to the selection. A plain click would drop Alpha and Charlie, and the check
    // of three flags below would fail.
    QTest::mouseClick(window->lwDb->viewport(), Qt::LeftButton, Qt::ControlModifier, rowPoint(QStringLiteral("Bravo")));
    EXPECT_EQ(currentTitle(), QStringLiteral("Bravo"));
    EXPECT_EQ(selectedFlags(), (QStringList { "Alpha", "Bravo", "Charlie" }));
    // Clearing empties the flags, drops the current clip and disables the Properties button in one
    // go.
    window->action_Clear_selection->trigger();
    EXPECT_TRUE(selectedFlags().isEmpty());
    EXPECT_EQ(window->dbManager->current(), nullptr);
    EXPECT_FALSE(window->pbProperties->isEnabled());
}

// One database type with an encoding to match. The name becomes part of the test's name, where
// googletest accepts no characters such as the slash in "DCP/PLX"; that is why it is kept apart
// from the type.
struct TypeCase {
    const char *name;
    const char *type;
    const char *enc;
};

// Adds the parameter to the list fixture, so that openThree() can be called with the type and
// encoding of the case.
class DbClipListByType : public DbClipList, public ::testing::WithParamInterface<TypeCase>
{
};

TEST_P(DbClipListByType, ContextMenuSelectsTheRowUnderThePointer)
{
    openThree(QString::fromLatin1(GetParam().type), GetParam().enc);
    selectTitles({ "Alpha" });
    // Empty space below the rows: no menu, the selection stays.
    const QRect last = window->lwDb->visualItemRect(clipTitled(QStringLiteral("Charlie"))->m_treeItem);
    // Three row heights below the last row. The assertion that follows makes sure that no item
    // lies there, or the empty-space check would test a row instead.
    const QPoint empty(last.center().x(), last.bottom() + 3 * last.height());
    ASSERT_EQ(window->lwDb->itemAt(empty), nullptr);
    rightClick(empty);
    EXPECT_TRUE(lw()->menus.isEmpty());
    EXPECT_EQ(selectedFlags(), QStringList { "Alpha" });
    EXPECT_EQ(currentTitle(), QStringLiteral("Alpha"));

    // An unselected row joins the selection and becomes current first.
    const QPoint row = rowPoint(QStringLiteral("Charlie"));
    rightClick(row);
    // An ASSERT, since the next line reads the first entry and must not run on an empty list.
    ASSERT_EQ(lw()->menus.size(), 1);
    // The menu opens at the clicked point, recorded in screen coordinates.
    EXPECT_EQ(lw()->menus[0], window->lwDb->viewport()->mapToGlobal(row));
    EXPECT_EQ(selectedFlags(), (QStringList { "Alpha", "Charlie" }));
    EXPECT_EQ(currentTitle(), QStringLiteral("Charlie"));

    // A right click on a selected row keeps the whole selection.
    rightClick(rowPoint(QStringLiteral("Alpha")));
    ASSERT_EQ(lw()->menus.size(), 2);
    EXPECT_EQ(selectedFlags(), (QStringList { "Alpha", "Charlie" }));
    // The selection is unchanged, but the current clip moves from Charlie to the row that was
    // clicked.
    EXPECT_EQ(currentTitle(), QStringLiteral("Alpha"));

    // The menu's actions, in their order.
    QStringList names;
    // Compared by object name and in sequence: a new, renamed or moved action fails here, a
    // changed caption does not.
    for (QAction *a : window->databaseMenu->actions())
        names << a->objectName();
    EXPECT_EQ(names, (QStringList { "action_Remove_database", "action_Send_to_Velmora_devices", "action_Properties",
                          "action_Duplicate", "action_Export", "action_Audio_dubbing", "action_Merge", "action_Split" }));
}

// Runs the context menu test once for each type, with the name of the case as its suffix.
INSTANTIATE_TEST_SUITE_P(DbClipList, DbClipListByType,
    ::testing::Values(TypeCase { "Z4Hd", "Z4_HD", "JPEG 2000" }, TypeCase { "Z4Uncompressed", "Z4_UNCOMPRESSED", "UNCOMP" },
        TypeCase { "Cinema", "DCP/PLX", "JP2K FOR DCINEMA" }, TypeCase { "Vestaline", "Vestaline", "MPEG2 FOR VESTALINE" },
        TypeCase { "Qrt", "QRT", "JPEG 2000 FOR QRT" }),
    [](const ::testing::TestParamInfo<TypeCase> &i) { return std::string(i.param.name); });

TEST_F(DbClipList, ActionsAndButtonsRunTheirOperations)
{
    openThree();
    useDatabaseFolders();
    EXPECT_EQ(window->action_Send_to_Velmora_devices->shortcut(), QKeySequence(QStringLiteral("Shift+D")));
    EXPECT_EQ(window->action_Duplicate->shortcut(), QKeySequence(QStringLiteral("Shift+D")));
    // Each row names a trigger and what it must cause: the prompts shown, and how often the export
    // and the properties dialog run. An action and its button have separate rows but equal
    // expectations.
    const struct {
        const char *name;
        std::function<void()> fire;
        QStringList prompts;
        int exportRuns;
        int propertiesRuns;
    } cases[] = {
        { "remove action", [this] { window->action_Remove_database->trigger(); },
            { "Are you sure you want to delete selection ?" }, 0, 0 },
        { "properties action", [this] { window->action_Properties->trigger(); }, {}, 0, 1 },
        { "export action", [this] { window->action_Export->trigger(); }, {}, 1, 0 },
        { "export button", [this] { window->pbExport->click(); }, {}, 1, 0 },
        { "merge action", [this] { window->action_Merge->trigger(); },
            { "Please select exactly 2 items from the database." }, 0, 0 },
        { "merge button", [this] { window->pbMerge->click(); },
            { "Please select exactly 2 items from the database." }, 0, 0 },
    };
    for (const auto &c : cases) {
        // One selected clip is enough for removing, exporting and properties, but not for merging,
        // which therefore answers with its message about two items.
        selectTitles({ "Bravo" });
        ScriptedPrompts prompts;
        // Answer 1 is the second button, "&No" in the removal question, so the clips survive for
        // the cases that follow.
        prompts.answerAllWith(1);
        // The counters live in the window and outlast a case; without the reset the second export
        // case would read 2.
        lw()->exportRuns = 0;
        lw()->dialogRuns = 0;
        c.fire();
        EXPECT_EQ(prompts.texts(), c.prompts) << c.name;
        EXPECT_EQ(lw()->exportRuns, c.exportRuns) << c.name;
        EXPECT_EQ(lw()->dialogRuns, c.propertiesRuns) << c.name;
    }
    // Nothing was removed by the answered "&No".
    EXPECT_EQ(window->dbManager->clipCount(), 3);
}

TEST_F(DbClipList, DoubleClickOpensPropertiesOfEnabledRowsOnly)
{
    openThree();
    QTreeWidgetItem *row = clipTitled(QStringLiteral("Alpha"))->m_treeItem;
    // The signal is emitted by hand below, so the slot itself has to turn the disabled row away.
    row->setFlags(row->flags() & ~Qt::ItemIsEnabled);
    emit window->lwDb->itemDoubleClicked(row, 1);
    EXPECT_EQ(lw()->dialogRuns, 0);
    // The refused double click must not make the clip current either.
    EXPECT_EQ(window->dbManager->current(), nullptr);
    emit window->lwDb->itemDoubleClicked(clipTitled(QStringLiteral("Bravo"))->m_treeItem, 1);
    // Still the total for both double clicks: the disabled row added nothing.
    EXPECT_EQ(lw()->dialogRuns, 1);
    EXPECT_EQ(lw()->shownTitles, QStringList { "Bravo" });
    EXPECT_EQ(currentTitle(), QStringLiteral("Bravo"));
    EXPECT_TRUE(lw()->allTimersRunning());
}

TEST_F(DbClipList, RefreshIsRefusedWhileTasksArePendingOrRunning)
{
    openThree();
    useDatabaseFolders();
    // A transfer that finished as a job but whose step still waits, a job
    // that runs; each refuses the refresh, which then leaves the list as
    // it was although a clip folder went away on disk.
    CFullTask *transfer = addTaskOn(clipTitled(QStringLiteral("Alpha")), true);
    ASSERT_NE(transfer, nullptr);
    ASSERT_TRUE(transfer->taskAt(0)->isTransfer());
    // With Charlie's folder gone, a rescan would shorten the list. A count that stays at 3 thus
    // proves that the refused refresh read nothing.
    ASSERT_TRUE(QDir(clipTitled(QStringLiteral("Charlie"))->m_entry.m_folder).removeRecursively());
    // The job and its step are checked separately: a "Done" job with a "Pending" step blocks the
    // refresh, and so does a "Running" job whose step is "Done".
    const struct {
        const char *name;
        const char *job;
        const char *step;
    } cases[] = {
        { "pending transfer step in a finished job", "Done", "Pending" },
        { "running transfer step", "Done", "Running" },
        { "running job", "Running", "Done" },
        { "pending job", "Pending", "Done" },
    };
    for (const auto &c : cases) {
        transfer->status = QString::fromLatin1(c.job);
        transfer->taskAt(0)->status = QString::fromLatin1(c.step);
        ScriptedPrompts prompts;
        prompts.answer(QMessageBox::Ok);
        refresh();
        // Exactly one message: after the refusal the usual warning about activity must not follow.
        // The ASSERT also protects the index below.
        ASSERT_EQ(prompts.messages.size(), 1) << c.name;
        EXPECT_EQ(prompts.messages[0].text,
            QStringLiteral("Error: Cannot refresh database. Application has detected pending/running tasks"));
        EXPECT_EQ(prompts.messages[0].icon, QMessageBox::Critical);
        EXPECT_EQ(window->dbManager->clipCount(), 3) << c.name;
        EXPECT_NE(clipTitled(QStringLiteral("Charlie")), nullptr) << c.name;
        // The button must be usable again after a refusal, or the user could not retry once the
        // tasks are done.
        EXPECT_TRUE(window->pbRefreshDb->isEnabled());
        EXPECT_TRUE(lw()->allTimersRunning());
    }
    // Finished work: the warning, then the rescan drops the missing clip.
    transfer->status = QStringLiteral("Done");
    // The step's status carries a trailing space here and still counts as finished.
    transfer->taskAt(0)->status = QStringLiteral("Done ");
    ScriptedPrompts prompts;
    // For this prompt the answer is a button's position: 0 is "&Ok", 1 would be "&Cancel".
    prompts.answer(0);
    refresh();
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0].text, QStringLiteral("Please be sure that there is no activity related to the current database"));
    EXPECT_EQ(prompts.messages[0].buttonTexts, (QStringList { "&Ok", "&Cancel" }));
    EXPECT_EQ(prompts.messages[0].icon, QMessageBox::Warning);
    // Three clips less the one whose folder was removed.
    EXPECT_EQ(window->dbManager->clipCount(), 2);
    EXPECT_EQ(clipTitled(QStringLiteral("Charlie")), nullptr);
    EXPECT_NE(clipTitled(QStringLiteral("Alpha")), nullptr);
}

TEST_F(DbClipList, RefreshCancelledStillReadsTheDatabaseAgain)
{
    openThree();
    useDatabaseFolders();
    // Delta reaches the disk after the list was loaded, so it can appear in the list only if the
    // database is read again.
    addClip(QStringLiteral("Delta"), "JPEG 2000", 0x80);
    ScriptedPrompts prompts;
    // Position 1 is "&Cancel". Unlike the refusal over pending tasks, cancelling this warning does
    // not keep the old list.
    prompts.answer(1);
    refresh();
    EXPECT_EQ(prompts.texts(), QStringList { "Please be sure that there is no activity related to the current database" });
    EXPECT_NE(clipTitled(QStringLiteral("Delta")), nullptr);
    EXPECT_NE(clipTitled(QStringLiteral("Alpha")), nullptr);
}

// The Name column takes the longest title whenever the list is filled, up
// to the view's width; a width the user drags stays.
TEST_F(DbClipList, NameColumnFitsTheTitlesAndKeepsTheUsersWidth)
{
    openThree();
    useDatabaseFolders();
    // Wide enough for the whole long title; in a narrow view the column would stop at the view's
    // width, short of the text.
    window->resize(1311, 700);
    QApplication::processEvents();
    const QString longTitle = QStringLiteral("Feature presentation of the harbour lights festival");
    addClip(longTitle, "JPEG 2000", 0x80);
    ScriptedPrompts prompts;
    // The same "&Ok" has to serve two refreshes, one before and one after the drag.
    prompts.answerAllWith(0);
    QTest::mouseClick(window->pbRefreshDb, Qt::LeftButton);
    markThumbnailsRead();
    QHeaderView *header = window->lwDb->header();
    // Measured in the bold weight of the list's font. The column may be wider than the text, but
    // not narrower, and not wider than the viewport.
    QFont bold = window->lwDb->font();
    bold.setWeight(QFont::Bold);
    const int textWidth = QFontMetrics(bold).horizontalAdvance(longTitle);
    EXPECT_GE(header->sectionSize(1), textWidth);
    EXPECT_LE(header->sectionSize(1), window->lwDb->viewport()->width());

    // The user drags the column's right edge to the left.
    const int edge = header->sectionViewportPosition(1) + header->sectionSize(1) - 1;
    const int y = header->height() / 2;
    QTest::mousePress(header->viewport(), Qt::LeftButton, {}, QPoint(edge, y));
    // The move is built by hand so that it reports the left button as held; the header resizes
    // only during such a drag.
    QMouseEvent drag(QEvent::MouseMove, QPointF(edge - 150, y), header->viewport()->mapToGlobal(QPointF(edge - 150, y)),
        Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(header->viewport(), &drag);
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, QPoint(edge - 150, y));
    const int dragged = header->sectionSize(1);
    // The column must now be narrower than the title. Otherwise fitting it again would leave it as
    // wide as before, and the last check would prove nothing.
    ASSERT_LT(dragged, textWidth);
    QTest::mouseClick(window->pbRefreshDb, Qt::LeftButton);
    // Refreshing and filtering both go over the list; neither may fit the column again after the
    // user's drag.
    QTest::mouseClick(window->pbSort, Qt::LeftButton);
    EXPECT_EQ(header->sectionSize(1), dragged);
}

TEST_F(DbClipList, ChangedListOnDiskIsReadAgain)
{
    openThree();
    useDatabaseFolders();
    ScriptedPrompts prompts;
    prompts.answerAllWith(QMessageBox::Ok);
    // Another program added a clip and rewrote the list file.
    const QString folder = addClip(QStringLiteral("Delta"), "JPEG 2000", 0x80);
    // A second manager without any widgets plays the other program. It loads the same database and
    // adds Delta, while the window's own manager knows nothing of it yet.
    CDbManager other(nullptr, nullptr, nullptr, nullptr, false);
    ASSERT_TRUE(other.loadDatabase(db, nullptr, nullptr, false, nullptr));
    ASSERT_TRUE(other.addFolders({ folder }));
    // The start-up connects the manager's signal to this slot.
    window->myon_updated_dblist();
    EXPECT_NE(clipTitled(QStringLiteral("Delta")), nullptr);
    EXPECT_TRUE(lw()->allTimersRunning());
}

// A Korvel clip whose MPEG-2 video and frame index are real, so that a
// thumbnail can be made of it.
class DbThumbnails : public DbClipList
{
protected:
    // Writes the clip to disk and returns the path where its thumbnail belongs, for Alpha
    // ".../Alpha.m2v.png". That picture does not exist yet. Call this before openKorvel(), which
    // takes in the folders it finds at that moment.
    QString addPlayableClip(const QString &title, int uuidStart)
    {
        // The number is padded to four hexadecimal digits: 0x10 gives "PLAY0010".
        const QString folder = addFormattedClip(title, "MPEG2", uuidStart, QStringLiteral("PLAY%1").arg(uuidStart, 4, 16, QLatin1Char(u'0')),
            [](KrvMedia &m) { m.video_standard = 0; });
        const QString video = folder + QLatin1Char('/') + title + QStringLiteral(".m2v");
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(mediatest::makeClip(video, { "-c:v", "mpeg2video", "-g", "5", "-bf", "0", "-f", "mpeg2video" }, 3));
        EXPECT_TRUE(mediatest::writeMpeg2Index(video, video + QStringLiteral(".idx")));
        return video + QStringLiteral(".png");
    }

    // A Korvel database: its type is the one the program set before the
    // folders were added (the type file names no Korvel type).
    void openKorvel()
    {
        CDbManager *m = window->dbManager;
        ASSERT_TRUE(m->writeDbTypeXml(db + QStringLiteral("/DB_type.xml"), QStringLiteral("Korvel"), 4));
        m->setLocation(db);
        m->setDbType(QStringLiteral("Korvel"));
        // Sorted by name, so the clips come in alphabetical order whatever order the file system
        // lists them in.
        for (const QString &f : QDir(db).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
            ASSERT_TRUE(m->addClipFolder(db + QLatin1Char('/') + f)) << f.toStdString();
        // One clip for each folder; a folder that gave none would otherwise leave a later test
        // with a null clip.
        ASSERT_EQ(m->clipCount(), QDir(db).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
    }
};

TEST_F(DbThumbnails, QuestionIsAskedOncePerRunAndOnlyForAMissingThumbnail)
{
    const QString alpha = addPlayableClip(QStringLiteral("Alpha"), 0x10);
    const QString bravo = addPlayableClip(QStringLiteral("Bravo"), 0x30);
    openKorvel();
    const QString question = QStringLiteral("Do you want Tavrel create missing thumbnails for database clips ?");
    {
        // Every thumbnail there: no question.
        QFile::copy(QStringLiteral(":/images/Tavrel.png"), alpha);
        QFile::copy(QStringLiteral(":/images/Tavrel.png"), bravo);
        ScriptedPrompts prompts;
        window->createMissingThumbnails();
        EXPECT_TRUE(prompts.messages.isEmpty());
        // With nothing missing the one question of the run is not used up, so the next block can
        // still get it.
        EXPECT_FALSE(lw()->thumbnailQuestionAsked);
        // Both pictures go again, which leaves two clips without a thumbnail for the next block.
        QFile::remove(alpha);
        QFile::remove(bravo);
    }
    {
        ScriptedPrompts prompts;
        prompts.answer(QMessageBox::Yes);
        window->createMissingThumbnails();
        // Two thumbnails are missing, yet one question covers both.
        EXPECT_EQ(prompts.texts(), QStringList { question });
        EXPECT_EQ(prompts.messages[0].icon, QMessageBox::Question);
        EXPECT_EQ(QImage(alpha).size(), QSize(320, 240));
        EXPECT_EQ(QImage(bravo).size(), QSize(320, 240));
        // The new picture is not just written to disk but also loaded for the clip's row.
        EXPECT_TRUE(clipTitled(QStringLiteral("Alpha"))->m_thumbnailLoaded);
    }
    {
        // Answered once: later requests neither ask nor make anything.
        QFile::remove(alpha);
        // No answer is scripted, as none may be needed, although Alpha's picture is missing again.
        ScriptedPrompts prompts;
        window->createMissingThumbnails();
        EXPECT_TRUE(prompts.messages.isEmpty());
        EXPECT_FALSE(QFile::exists(alpha));
    }
}

TEST_F(DbThumbnails, NoEndsThePassAndTheQuestion)
{
    const QString alpha = addPlayableClip(QStringLiteral("Alpha"), 0x10);
    openKorvel();
    ScriptedPrompts prompts;
    // One answer for two calls: "No" settles the question for the second call as well.
    prompts.answer(QMessageBox::No);
    window->createMissingThumbnails();
    window->createMissingThumbnails();
    EXPECT_EQ(prompts.messages.size(), 1);
    EXPECT_FALSE(QFile::exists(alpha));
}

TEST_F(DbThumbnails, NameThatLeavesTheClipFolderIsNotWritten)
{
    addPlayableClip(QStringLiteral("Alpha"), 0x10);
    openKorvel();
    // A description naming its video file outside the clip folder.
    myCDB *alpha = clipTitled(QStringLiteral("Alpha"));
    // Seen from the clip's folder this name points one level up, to outside.png in the database
    // folder, which is the path checked below.
    alpha->m_thumbnailName = QStringLiteral("../outside.png");
    ScriptedPrompts prompts;
    window->createMissingThumbnails();
    // The clip does not count as one with a missing thumbnail, so no question comes and the
    // question of this run stays unused.
    EXPECT_TRUE(prompts.messages.isEmpty());
    EXPECT_FALSE(QFile::exists(db + QStringLiteral("/outside.png")));
    EXPECT_FALSE(lw()->thumbnailQuestionAsked);
}

TEST_F(DbThumbnails, ColumnSwitchIsSavedAndTurnsToTheTabOnlyAfterStartUp)
{
    const QString alpha = addPlayableClip(QStringLiteral("Alpha"), 0x10);
    openKorvel();
    // Starts on another tab, so that a turn to the database tab would be noticed.
    window->tabWidget->setCurrentIndex(0);
    // Opens the settings anew at each call and reads the stored value itself, apart from the copy
    // held by globalSettings().
    auto stored = [] {
        return QSettings(QString::fromLatin1(CSettings::kOrganization), QString::fromLatin1(CSettings::kApplication))
            .value(QStringLiteral("/settings/DisplayThumbnails"))
            .toString();
    };
    {
        // Before the start-up has finished: no change of tab, the missing
        // thumbnail is still offered.
        ScriptedPrompts prompts;
        prompts.answer(QMessageBox::Yes);
        // The checked state drives the slot. It saves the setting, shows column 0, tells the
        // manager and offers the missing thumbnails.
        window->action_Show_Hide_thumbnails->setChecked(true);
        EXPECT_EQ(prompts.messages.size(), 1);
        EXPECT_EQ(window->tabWidget->currentIndex(), 0);
        EXPECT_TRUE(QFile::exists(alpha));
        EXPECT_EQ(stored(), QStringLiteral("1"));
        EXPECT_TRUE(globalSettings().displayThumbnails());
        EXPECT_FALSE(window->lwDb->isColumnHidden(0));
        EXPECT_TRUE(window->dbManager->showThumbnails());
    }
    window->action_Show_Hide_thumbnails->setChecked(false);
    EXPECT_EQ(stored(), QStringLiteral("0"));
    EXPECT_FALSE(globalSettings().displayThumbnails());
    EXPECT_TRUE(window->lwDb->isColumnHidden(0));
    EXPECT_FALSE(window->dbManager->showThumbnails());
    // From here on the switch also brings the database tab to the front. No prompt is scripted,
    // because Alpha's picture exists by now and the question was already asked.
    lw()->startupDone = true;
    window->action_Show_Hide_thumbnails->setChecked(true);
    EXPECT_EQ(window->tabWidget->currentIndex(), 1);
}

TEST_F(DbThumbnails, PaneWithThumbnailsShot)
{
    addPlayableClip(QStringLiteral("Evening news"), 0x10);
    addPlayableClip(QStringLiteral("Station promo"), 0x30);
    addPlayableClip(QStringLiteral("Feature film"), 0x50);
    openKorvel();
    window->resize(1280, 860);
    window->show();
    // Lets the switch below turn to the database tab, which has to be in front for the picture.
    lw()->startupDone = true;
    ScriptedPrompts prompts;
    prompts.answer(QMessageBox::Yes);
    window->action_Show_Hide_thumbnails->setChecked(true);
    selectTitles({ "Station promo" });
    QApplication::processEvents();
    // Each row shows its clip's own picture, 45 pixels high at 4:3.
    int pictures = 0;
    for (myCDB *c : window->dbManager->clips()) {
        // itemWidget() returns null for a row without a picture, and the cast passes the null on;
        // the test of label below keeps it from being used.
        const auto *label = qobject_cast<QLabel *>(window->lwDb->itemWidget(c->m_treeItem, 0));
        // A 320x240 thumbnail scaled to a height of 45 is 45 * 4 / 3 = 60 wide.
        pictures += label && label->pixmap().size() == QSize(60, 45);
    }
    EXPECT_EQ(pictures, 3);
    const QByteArray folder = qgetenv("TAVREL_SCREENSHOT_DIR");
    // Without the variable the picture still gets saved, in the fixture's own folder, so the test
    // exercises the saving either way.
    const QString out = folder.isEmpty() ? m_dir.filePath(QStringLiteral("database_thumbnails.png"))
                                         : QString::fromLocal8Bit(folder) + QStringLiteral("/database_thumbnails.png");
    EXPECT_TRUE(window->grab().save(out));
}

} // namespace

} // namespace databaselist_test_unit
