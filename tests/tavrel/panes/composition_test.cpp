// The composition playlist pane over a cinema database: adding matching
// clips at the right places, moves, removal, save and load, the hand-over to
// TavrelTransfer and the "CPL" export task read back.

#include "dbP_fixture.h"
#include "dbH_fixture.h"

#include "sources/taskwriter.h"
#include "tasks/task.h"

#include <QComboBox>
#include <QProcess>
#include <QTest>
#include <QUuid>

namespace composition_test_unit {

using namespace dbP_test;
using tavrel::test::ScriptedPrompts;

namespace
{

// Drives the composition playlist pane: its table, its playlist files, the send to TavrelTransfer
// and the export task. SetUp makes nine clips, three that go together and six that each differ
// from them in one fact. Tests fill the table directly or through the add button, press a button
// and compare the rows, the boxes and cplPlaylistFile. That member names the file that matches the
// table: saving and loading set it, changing the table clears it, and sending uses it or asks for
// a new file when it is empty. CompositionExport adds folders and fixed task values, while
// CompositionSend starts a real child process.
class Composition : public PlaylistPane
{
protected:
    void SetUp() override
    {
        PlaylistPane::SetUp();
        // List order follows the folders' scan; the UUIDs keep it known.
        int uuid = 0x10;
        // The seed is raised before use, so A, B and C get 0x20, 0x30 and 0x40 and the last clip,
        // Broken, gets 0xA0. The tests use 0xE0 for a clip that is not in the database, so it must
        // stay unused here.
        for (const char *t : { "A", "B", "C" })
            addClip({ QString::fromLatin1(t) }, uuid += 0x10);
        // From here on each clip departs from A, B and C in a single fact, so a refusal can be
        // traced to that fact alone.
        ClipFacts mpeg { QStringLiteral("Mpeg") };
        mpeg.encType = QStringLiteral("MPEG2 FOR DCINEMA");
        addClip(mpeg, uuid += 0x10);
        ClipFacts eight { QStringLiteral("Eight") };
        eight.tracks = 8;
        addClip(eight, uuid += 0x10);
        ClipFacts other { QStringLiteral("OtherStd") };
        other.standard = 34;
        addClip(other, uuid += 0x10);
        ClipFacts interop { QStringLiteral("Interop") };
        interop.packaging = 0;
        addClip(interop, uuid += 0x10);
        ClipFacts trailer { QStringLiteral("Trailer") };
        trailer.category = QStringLiteral("trailer");
        addClip(trailer, uuid += 0x10);
        ClipFacts broken { QStringLiteral("Broken") };
        broken.missingFile = true;
        addClip(broken, uuid += 0x10);
        // Comes after the last addClip, so that the list read from disk holds all nine clips.
        openDatabase();
        files = m_dir.filePath(QStringLiteral("lists"));
        QDir().mkpath(files);
        window->show();
    }

    QStringList cplTitles() const
    {
        QStringList titles;
        for (const QStringList &r : rowsOf(window->tableCPL, 1))
            titles << r[0];
        return titles;
    }

    // Rows in the table as adding these clips would make them.
    void fillCpl(const QStringList &titles)
    {
        // Duration and UUID come from the clip's own record, so each title must be in the
        // database. Rows for clips that are gone have to be set by hand.
        QList<QStringList> rows;
        for (const QString &t : titles)
            rows << QStringList { t, clipTitled(t)->m_entry.m_durationDesc, uuidOf(t) };
        setCplRows(rows);
    }

    // The order of the clip list.
    QStringList listOrder() const
    {
        // Tests take the expected order from here instead of assuming that clips are listed
        // alphabetically or as created.
        QStringList titles;
        for (int i = 0; i < window->dbManager->clipCount(); ++i)
            titles << window->dbManager->itemAt(i)->m_entry.m_media.title;
        return titles;
    }

    QString files;
};

TEST_F(Composition, DatabaseHoldsTheFixtureClips)
{
    // The other tests depend on these two facts: A must pass the validity check of the add and
    // Broken must fail it.
    EXPECT_TRUE(clipTitled(QStringLiteral("A"))->m_entry.m_valid)
        << clipTitled(QStringLiteral("A"))->m_entry.m_invalidReason.toStdString();
    EXPECT_FALSE(clipTitled(QStringLiteral("Broken"))->m_entry.m_valid);
}

TEST_F(Composition, AddAppendsSelectedClipsInListOrder)
{
    // Selected as C, A, B on purpose: the rows must come out in the order of the clip list and not
    // in the order of selection.
    selectClips({ QStringLiteral("C"), QStringLiteral("A"), QStringLiteral("B") });
    // Only a remembered name, no file is needed. A successful add has to clear it, because the
    // table no longer matches that file.
    window->cplPlaylistFile = QStringLiteral("/old.cpl");
    ScriptedPrompts prompts;
    press(window->pbAddToCPL);
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join(u'\n').toStdString();
    QStringList expected;
    for (const QString &t : listOrder())
        if (t == QLatin1String("A") || t == QLatin1String("B") || t == QLatin1String("C"))
            expected << t;
    EXPECT_EQ(cplTitles(), expected);
    const QList<QStringList> rows = rowsOf(window->tableCPL, 3);
    EXPECT_EQ(rows[0][1], QStringLiteral("00:00:10:00"));
    EXPECT_EQ(rows[0][2], uuidOf(expected[0]));
    // Three rows were added to an empty table, so the last one, row 2, becomes current and is
    // selected without the others.
    EXPECT_EQ(window->tableCPL->currentRow(), 2);
    EXPECT_TRUE(window->tableCPL->item(2, 0)->isSelected());
    EXPECT_FALSE(window->tableCPL->item(0, 0)->isSelected());
    EXPECT_EQ(window->cbCPLCategory->currentText(), QStringLiteral("feature"));
    EXPECT_TRUE(window->cplPlaylistFile.isEmpty());
}

TEST_F(Composition, AddInsertsAfterTheCurrentRowAndAllowsDuplicates)
{
    fillCpl({ QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C") });
    // With B in row 1 current, the new clips go to rows 2 and 3 and the old C moves to row 4. Both
    // new clips are already on the playlist, which is allowed.
    window->tableCPL->setCurrentCell(1, 0);
    selectClips({ QStringLiteral("C"), QStringLiteral("A") });
    ScriptedPrompts prompts;
    press(window->pbAddToCPL);
    const bool aFirst = listOrder().indexOf(QStringLiteral("A")) < listOrder().indexOf(QStringLiteral("C"));
    const QStringList inserted = aFirst ? QStringList { "A", "C" } : QStringList { "C", "A" };
    EXPECT_EQ(cplTitles(), QStringList({ "A", "B" }) + inserted + QStringList { "C" });
    EXPECT_EQ(window->tableCPL->currentRow(), 3);
}

TEST_F(Composition, MismatchingClipsAreRefusedBeforeAnyChange)
{
    const struct {
        const char *clip;
        const char *message;
    } cases[] = {
        { "Broken", "Error: Database Broken is not valid" },
        { "Trailer", "Error: All files must have the same content kind" },
        { "Mpeg", "Error: All files must have the same video format" },
        { "OtherStd", "Error: All files must have the same video format" },
        { "Eight", "Error: All files must have the same number of audio tracks" },
        { "Interop", "Error: All files must have the same mxf packaging format" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.clip);
        // Runs each mismatch twice, first against A in the table and then with an empty table. B
        // and C agree with A, so the odd clip is the only possible reason for the refusal.
        for (bool emptyTable : { false, true }) {
            if (emptyTable)
                setCplRows({});
            else
                fillCpl({ QStringLiteral("A") });
            // A refused add must keep this name as well as the rows, so the name may only be
            // cleared after all the checks have passed.
            window->cplPlaylistFile = QStringLiteral("/kept.cpl");
            selectClips({ QStringLiteral("B"), QString::fromLatin1(c.clip), QStringLiteral("C") });
            ScriptedPrompts prompts;
            prompts.answer(QMessageBox::Ok);
            // With an empty table the reference is the first selected clip
            // in list order: the one mismatch is found either way.
            press(window->pbAddToCPL);
            EXPECT_EQ(prompts.texts(), QStringList { QString::fromLatin1(c.message) });
            EXPECT_EQ(cplTitles(), emptyTable ? QStringList() : QStringList { "A" });
            EXPECT_EQ(window->cplPlaylistFile, QStringLiteral("/kept.cpl"));
        }
    }
}

// A clip whose sound file goes is marked by the next refresh, whichever
// answer the refresh gets, and whole again once the file is back.
TEST_F(Composition, RefreshMarksAClipWithAMissingFileAndTheAddRefusesIt)
{
    // The refresh has to work on this test's own database, so the settings are pointed at it and
    // loaded again before the first click.
    globalSettings().setValue(QStringLiteral("/settings/Database"), db + QLatin1Char('/'));
    globalSettings().load(false, false);
    window->tabWidget->setCurrentIndex(1);
    const QString audio = clipTitled(QStringLiteral("A"))->m_entry.m_folder + QStringLiteral("/A_audio.mxf");
    // The content is kept so that exactly the same file can be put back, which also lets the
    // second round start from a whole clip.
    const QByteArray kept = cdbtest::slurp(audio);
    for (int answer : { 0, 1 }) {
        SCOPED_TRACE(answer == 0 ? "Ok" : "Cancel");
        ASSERT_TRUE(QFile::remove(audio));
        {
            ScriptedPrompts prompts;
            prompts.answer(answer);
            QTest::mouseClick(window->pbRefreshDb, Qt::LeftButton);
            EXPECT_EQ(prompts.messages.size(), 1);
        }
        // Looked up again after each refresh, since a record found before it may have been
        // replaced.
        myCDB *a = clipTitled(QStringLiteral("A"));
        ASSERT_NE(a, nullptr);
        EXPECT_FALSE(a->m_entry.m_valid);
        ASSERT_NE(a->m_treeItem, nullptr);
        // The pale red marks an invalid clip in the list. Once the file is back and the list
        // refreshed, the same cell must be white.
        EXPECT_EQ(a->m_treeItem->background(1).color(), QColor(255, 128, 128));
        EXPECT_TRUE(clipTitled(QStringLiteral("B"))->m_entry.m_valid);
        // In the second round the table still holds the A added at the end of the first, so it is
        // emptied before the add is tried.
        setCplRows({});
        selectClips({ QStringLiteral("A") });
        {
            ScriptedPrompts prompts;
            prompts.answer(QMessageBox::Ok);
            press(window->pbAddToCPL);
            EXPECT_EQ(prompts.texts(), QStringList { "Error: Database A is not valid" });
        }
        EXPECT_TRUE(cplTitles().isEmpty());

        // Restoring the file alone changes nothing in the record; the refresh below has to find
        // the clip whole.
        cdbtest::touch(audio, kept);
        {
            ScriptedPrompts prompts;
            prompts.answer(answer);
            QTest::mouseClick(window->pbRefreshDb, Qt::LeftButton);
        }
        a = clipTitled(QStringLiteral("A"));
        EXPECT_TRUE(a->m_entry.m_valid) << a->m_entry.m_invalidReason.toStdString();
        EXPECT_EQ(a->m_treeItem->background(1).color(), QColor(255, 255, 255));
        selectClips({ QStringLiteral("A") });
        press(window->pbAddToCPL);
        EXPECT_EQ(cplTitles(), QStringList { "A" });
    }
}

TEST_F(Composition, EmptySelectionsAndAMissingFirstRowAddNothing)
{
    window->lwDb->clearSelection();
    setComboText(window->cbCPLCategory, QStringLiteral("trailer"));
    // One script without any answers covers all three parts, and the check at the end shows that
    // none of them raised a box.
    ScriptedPrompts prompts;
    // Invoked by name so that the slot runs even if its button is disabled. The return value is
    // checked because a slot name that does not exist would otherwise pass as "nothing added".
    EXPECT_TRUE(QMetaObject::invokeMethod(window.get(), "on_pbAddToCPL_clicked"));
    EXPECT_EQ(window->tableCPL->rowCount(), 0);
    // The add sets the category when it fills an empty table, so an add without clips must leave
    // the user's choice alone.
    EXPECT_EQ(window->cbCPLCategory->currentText(), QStringLiteral("trailer"));

    fillCpl({ QStringLiteral("A") });
    window->cplPlaylistFile = QStringLiteral("/kept.cpl");
    EXPECT_TRUE(QMetaObject::invokeMethod(window.get(), "on_pbAddToCPL_clicked"));
    EXPECT_EQ(cplTitles(), QStringList { "A" });
    EXPECT_EQ(window->cplPlaylistFile, QStringLiteral("/kept.cpl"));

    // A first row that left the database blocks additions silently.
    setCplRows({ { QStringLiteral("Gone"), QStringLiteral("00:00:01:00"), cdbtest::uuidFrom(0xE0) } });
    // A itself is valid, so the only obstacle is the first row, whose UUID belongs to no clip and
    // which therefore cannot serve as the reference.
    selectClips({ QStringLiteral("A") });
    press(window->pbAddToCPL);
    EXPECT_EQ(cplTitles(), QStringList { "Gone" });
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join(u'\n').toStdString();
}

TEST_F(Composition, MovesExchangeRowsAndForgetTheFile)
{
    fillCpl({ QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C") });
    const QString file = QStringLiteral("/lists/show.cpl");
    window->cplPlaylistFile = file;

    // The first row cannot go up and the last cannot go down. As nothing changes, the remembered
    // file name has to survive both presses.
    window->tableCPL->setCurrentCell(0, 0);
    press(window->pbMoveUpCPL);
    window->tableCPL->setCurrentCell(2, 0);
    press(window->pbMoveDownCPL);
    EXPECT_EQ(cplTitles(), QStringList({ "A", "B", "C" }));
    EXPECT_EQ(window->cplPlaylistFile, file);

    // Row 2 is still current from the step above, so C changes places with B and the list reads A,
    // C, B.
    press(window->pbMoveUpCPL);
    EXPECT_EQ(cplTitles(), QStringList({ "A", "C", "B" }));
    EXPECT_EQ(rowsOf(window->tableCPL, 3)[1][2], uuidOf(QStringLiteral("C")));
    EXPECT_EQ(window->tableCPL->currentRow(), 1);
    // The selection moves with the clip across all three columns, so pressing the button again
    // would move the same clip further.
    for (int col = 0; col < 3; ++col)
        EXPECT_TRUE(window->tableCPL->item(1, col)->isSelected()) << col;
    EXPECT_FALSE(window->tableCPL->item(2, 0)->isSelected());
    EXPECT_TRUE(window->cplPlaylistFile.isEmpty());

    // Set again before each step, since the step before cleared it and the check would otherwise
    // prove nothing.
    window->cplPlaylistFile = file;
    window->tableCPL->setCurrentCell(0, 0);
    press(window->pbMoveDownCPL);
    EXPECT_EQ(cplTitles(), QStringList({ "C", "A", "B" }));
    EXPECT_EQ(window->tableCPL->currentRow(), 1);
    EXPECT_TRUE(window->cplPlaylistFile.isEmpty());

    window->cplPlaylistFile = file;
    // Row 1 is current after the move down, so it is A that goes and C, B that remain.
    press(window->pbRemoveClipCPL);
    EXPECT_EQ(cplTitles(), QStringList({ "C", "B" }));
    EXPECT_TRUE(window->cplPlaylistFile.isEmpty());

    window->cplPlaylistFile = file;
    press(window->pbClearCPL);
    EXPECT_EQ(window->tableCPL->rowCount(), 0);
    EXPECT_TRUE(window->cplPlaylistFile.isEmpty());
    // An empty playlist cannot be saved, so clearing also has to refresh the buttons.
    EXPECT_FALSE(window->pbSaveAsCPL->isEnabled());
}

TEST_F(Composition, ClickInTheTableRefreshesTheButtons)
{
    window->updateUiState();
    EXPECT_FALSE(window->pbSaveAsCPL->isEnabled());
    fillCpl({ QStringLiteral("A"), QStringLiteral("B") });
    window->tableCPL->setCurrentCell(1, 0);
    // Changing the current cell from code does not refresh the buttons. The signal emitted next is
    // what a mouse click would send, and it brings them up to date.
    EXPECT_FALSE(window->pbMoveUpCPL->isEnabled());
    emit window->tableCPL->cellClicked(1, 0);
    EXPECT_TRUE(window->pbMoveUpCPL->isEnabled());
    EXPECT_TRUE(window->pbRemoveClipCPL->isEnabled());
    EXPECT_TRUE(window->pbSaveAsCPL->isEnabled());
    EXPECT_TRUE(window->pbLoadCPL->isEnabled());
}

TEST_F(Composition, SwapExchangesTextsAndOnZ4UnitsTheSegmentChoices)
{
    QTableWidget *pl = window->tablePl;
    const auto fill = [pl] {
        // Dropping all rows also drops the cell widgets. Each new text reads "row.column", so
        // "1.3" found in row 0 shows where it came from.
        pl->setRowCount(0);
        for (int row = 0; row < 2; ++row) {
            pl->insertRow(row);
            for (int col = 0; col < 5; ++col)
                pl->setItem(row, col, new QTableWidgetItem(QStringLiteral("%1.%2").arg(row).arg(col)));
        }
    };
    const auto texts = [pl](int row, int columns) {
        QStringList t;
        for (int col = 0; col < columns; ++col)
            t << pl->item(row, col)->text();
        return t;
    };
    fill();
    CDevice *unit = connectKorvel({});
    window->swapTableRows(pl, 0, 1);
    EXPECT_EQ(texts(0, 5), QStringList({ "1.0", "1.1", "1.2", "1.3", "1.4" }));
    // On a Korvel unit column 4 is a loop count: "0.4" counts 0, which reads 1.
    EXPECT_EQ(texts(1, 5), QStringList({ "0.0", "0.1", "0.2", "0.3", "1" }));
    // Row 2 and row -1 do not exist, so both calls must leave the table alone and row 0 still
    // starts with "1.0".
    window->swapTableRows(pl, 1, 2);
    window->swapTableRows(pl, -1, 0);
    EXPECT_EQ(texts(0, 1), QStringList { "1.0" });

    fill();
    // With this type on the same unit, the swap handles column 4 as a choice box and no longer as
    // text.
    unit->type = 3;
    auto *first = new QComboBox;
    first->addItems({ QStringLiteral("0001"), QStringLiteral("0003") });
    first->setCurrentIndex(0);
    auto *second = new QComboBox;
    second->addItems({ QStringLiteral("0002") });
    second->setEnabled(false);
    // The table takes ownership of the boxes, so the test does not delete them.
    pl->setCellWidget(0, 4, first);
    pl->setCellWidget(1, 4, second);
    window->swapTableRows(pl, 0, 1);
    EXPECT_EQ(texts(0, 4), QStringList({ "1.0", "1.1", "1.2", "1.3" }));
    // The boxes stay in their rows and exchange their entries, current choice and enabled state.
    // The one in row 0 had two entries and now shows the single "0002", disabled like the other
    // box was.
    EXPECT_EQ(first->count(), 1);
    EXPECT_EQ(first->currentText(), QStringLiteral("0002"));
    EXPECT_FALSE(first->isEnabled());
    EXPECT_EQ(second->count(), 2);
    EXPECT_EQ(second->currentText(), QStringLiteral("0001"));
    EXPECT_TRUE(second->isEnabled());
}

TEST_F(Composition, SaveAddsTheExtensionCaseSensitively)
{
    fillCpl({ QStringLiteral("A") });
    const struct {
        const char *chosen;
        const char *written;
    } cases[] = {
        { "/show.CPL", "/show.CPL.cpl" },
        { "/show", "/show.cpl" },
        { "/other.cpl", "/other.cpl" },
    };
    // Only a lower-case ".cpl" counts as the extension: "/show.CPL" gets a second one, while
    // "/other.cpl" is left as chosen.
    for (const auto &c : cases) {
        ScriptedPrompts prompts;
        prompts.choose(files + QLatin1String(c.chosen));
        press(window->pbSaveAsCPL);
        const QString written = files + QLatin1String(c.written);
        EXPECT_TRUE(QFileInfo::exists(written)) << c.written;
        EXPECT_EQ(window->cplPlaylistFile, written);
        ASSERT_EQ(prompts.fileRequests.size(), 1);
        EXPECT_EQ(prompts.fileRequests[0].caption, QStringLiteral("Save playlist file"));
        EXPECT_EQ(prompts.fileRequests[0].filter, QStringLiteral("cpl file (*.cpl)"));
        // The dialog starts in the playlist folder from the settings, even after a file was saved
        // somewhere else.
        EXPECT_EQ(prompts.fileRequests[0].dir, globalSettings().playlistFolder());
    }
    EXPECT_FALSE(QFileInfo::exists(files + QStringLiteral("/show.CPL")));

    // A failed write forgets the file.
    ScriptedPrompts prompts;
    // The folder "missing" was never made, so the file cannot be written. The name remembered from
    // the last save above must then go too.
    prompts.choose(files + QStringLiteral("/missing/x.cpl"));
    prompts.answer(QMessageBox::Ok);
    press(window->pbSaveAsCPL);
    EXPECT_TRUE(window->cplPlaylistFile.isEmpty());
}

TEST_F(Composition, LoadChecksEveryRowAgainstTheDatabase)
{
    fillCpl({ QStringLiteral("B"), QStringLiteral("A") });
    setComboText(window->cbCPLCategory, QStringLiteral("feature"));
    const QString good = files + QStringLiteral("/good.cpl");
    // Writes the file without the dialog, so that this test depends only on the loading side.
    ASSERT_TRUE(window->writeCplPlaylistFile(good));
    const QList<QStringList> saved = rowsOf(window->tableCPL, 3);

    // Another clip is put in the table so that the load has to replace the rows; appending to them
    // or leaving them would show.
    fillCpl({ QStringLiteral("C") });
    ScriptedPrompts prompts;
    prompts.choose(good);
    press(window->pbLoadCPL);
    EXPECT_EQ(rowsOf(window->tableCPL, 3), saved);
    EXPECT_EQ(window->cplPlaylistFile, good);
    EXPECT_EQ(prompts.fileRequests[0].caption, QStringLiteral("Choose a playlist file"));

    const QString empty = files + QStringLiteral("/empty.cpl");
    // A file with no clips and no category is still a valid playlist. It empties the table and is
    // remembered like any other.
    cdbtest::touch(empty, "<CPL_PLAYLIST><CLIPLIST/></CPL_PLAYLIST>");
    prompts.choose(empty);
    press(window->pbLoadCPL);
    EXPECT_EQ(window->tableCPL->rowCount(), 0);
    EXPECT_EQ(window->cplPlaylistFile, empty);

    const QString stale = files + QStringLiteral("/stale.cpl");
    // The first clip is in the database and the second is not. One unknown clip refuses the whole
    // file, so A must not be left in the table either.
    cdbtest::touch(stale,
        "<CPL_PLAYLIST><CLIPLIST><CLIP TITLE=\"A\" DURATION=\"x\" UUID=\"" + uuidOf(QStringLiteral("A")).toLatin1()
            + "\"/><CLIP TITLE=\"Gone\" DURATION=\"x\" UUID=\"" + cdbtest::uuidFrom(0xE0).toLatin1()
            + "\"/></CLIPLIST></CPL_PLAYLIST>");
    prompts.choose(stale);
    prompts.answer(QMessageBox::Ok);
    press(window->pbLoadCPL);
    EXPECT_EQ(prompts.texts(), QStringList { QStringLiteral("Error: Failed to find playlist item Gone.") });
    EXPECT_EQ(window->tableCPL->rowCount(), 0);
    EXPECT_TRUE(window->cplPlaylistFile.isEmpty());

    // Cancelled: nothing changes.
    fillCpl({ QStringLiteral("A") });
    window->cplPlaylistFile = good;
    // An empty choice stands for a cancelled dialog.
    prompts.choose(QString());
    press(window->pbLoadCPL);
    EXPECT_EQ(cplTitles(), QStringList { "A" });
    EXPECT_EQ(window->cplPlaylistFile, good);
}

TEST_F(Composition, SendUsesTheLoadedFileOrAsksForANewOne)
{
    fillCpl({ QStringLiteral("A"), QStringLiteral("B") });
    const QString loaded = files + QStringLiteral("/loaded.cpl");
    ASSERT_TRUE(window->writeCplPlaylistFile(loaded));
    ScriptedPrompts prompts;
    prompts.choose(loaded);
    press(window->pbLoadCPL);
    // The table still matches the file just loaded, so it is sent as it is. The single file
    // request counted below is the one from loading.
    press(window->pbTransfertCPLToTavrel);
    ASSERT_EQ(window->launches.size(), 1);
    EXPECT_EQ(window->launches[0], (QStringList { QStringLiteral("-cpl_sendto"), loaded }));
    EXPECT_EQ(prompts.fileRequests.size(), 1);

    // A change asks for a new file first.
    window->tableCPL->setCurrentCell(1, 0);
    // The move clears the remembered name, which is what makes the next send ask for a file.
    press(window->pbMoveUpCPL);
    prompts.choose(files + QStringLiteral("/moved"));
    press(window->pbTransfertCPLToTavrel);
    ASSERT_EQ(window->launches.size(), 2);
    // The user chose "/moved" but the argument is "/moved.cpl": the name actually written is
    // passed on, not the one typed.
    EXPECT_EQ(window->launches[1], (QStringList { QStringLiteral("-cpl_sendto"), files + QStringLiteral("/moved.cpl") }));
    EXPECT_EQ(prompts.fileRequests.last().caption, QStringLiteral("Save playlist file"));

    // Cancelling that dialog starts nothing and says nothing.
    press(window->pbRemoveClipCPL);
    prompts.choose(QString());
    press(window->pbTransfertCPLToTavrel);
    EXPECT_EQ(window->launches.size(), 2);
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join(u'\n').toStdString();
    // Nothing pending means the cancelled choice was used up, so the dialog did appear.
    EXPECT_FALSE(prompts.pending());
}

TEST_F(Composition, SendIsRefusedWhileTheWindowsChildRuns)
{
    fillCpl({ QStringLiteral("A") });
    // Without a remembered name the send would have to ask for a file. That no request was made
    // shows that the check for a running child comes first.
    window->cplPlaylistFile.clear();
    // The process is never started; a pointer that is not null is enough to count as running.
    window->childProcess = new QProcess(window.get());
    ScriptedPrompts prompts;
    prompts.answer(QMessageBox::Ok);
    press(window->pbTransfertCPLToTavrel);
    EXPECT_EQ(prompts.texts(),
        QStringList { QStringLiteral("A similar process is already running. Cannot execute operation") });
    EXPECT_TRUE(prompts.fileRequests.isEmpty());
    EXPECT_TRUE(window->launches.isEmpty());
    // Only the pointer is reset. The process object has the window as its parent and is deleted
    // with it.
    window->childProcess = nullptr;
}

// Lets the export write real task files into the test's own database, with a fixed clock and
// counted UUIDs, so that they can be read back and compared.
class CompositionExport : public Composition
{
protected:
    void SetUp() override
    {
        Composition::SetUp();
        // The task files and reports of this test's own database.
        globalSettings().setValue(QStringLiteral("/settings/Database"), db + u'/');
        globalSettings().load(false, false);
        // With a relative path the folders and task files would land in the working directory of
        // the test run.
        ASSERT_TRUE(QDir::isAbsolutePath(globalSettings().tasksFolder()));
        ASSERT_TRUE(QDir().mkpath(globalSettings().tasksFolder()));
        for (const char *reports : { "/_Reports/Conversion", "/_Reports/Transfer", "/_Logs" })
            ASSERT_TRUE(QDir().mkpath(globalSettings().databaseFolder() + QLatin1String(reports)));
        TaskWriterHooks hooks;
        hooks.now = [] { return QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89)); };
        // The counter is raised before use and padded to two digits, so the first UUID ends in 01
        // and the second in 02. The lambda keeps a pointer to this fixture.
        hooks.newUuid = [this] { return QUuid(QStringLiteral("{7b0e6a7e-0000-4000-8000-0000000000%1}").arg(++m_uuids, 2, 10, QLatin1Char('0'))); };
        setTaskWriterHooks(hooks);
        out = m_dir.filePath(QStringLiteral("out"));
        QDir().mkpath(out);
    }
    void TearDown() override
    {
        // The hooks are global and newUuid refers to this object, so they must be reset before the
        // fixture is destroyed.
        setTaskWriterHooks({});
        Composition::TearDown();
    }

    QStringList taskFiles() const
    {
        return QDir(globalSettings().tasksFolder()).entryList({ QStringLiteral("*.xml") }, QDir::Files);
    }

    int m_uuids = 0;
    QString out;
};

TEST_F(CompositionExport, TaskCarriesTheTitleClipIdAndEveryRow)
{
    // B appears twice to show that the task keeps repeated rows and their order, without merging
    // them.
    fillCpl({ QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("B") });
    ScriptedPrompts prompts;
    prompts.choose(out + QStringLiteral("/My Feature.cpl"));
    press(window->pbExportCPL);
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join(u'\n').toStdString();
    ASSERT_EQ(prompts.fileRequests.size(), 1);
    EXPECT_EQ(prompts.fileRequests[0].caption, QStringLiteral("Select export location and title for CPL"));
    EXPECT_EQ(prompts.fileRequests[0].dir, globalSettings().videosFolder());

    const QStringList tasks = taskFiles();
    ASSERT_EQ(tasks.size(), 1);
    CTask task;
    // Read back from disk, so the checks below are about what was written and not about what the
    // window holds in memory.
    ASSERT_TRUE(task.readTaskFile(globalSettings().tasksFolder() + u'/' + tasks[0])) << task.errorText.toStdString();
    EXPECT_EQ(task.type, QStringLiteral("CPL"));
    EXPECT_EQ(task.priority, QStringLiteral("Normal"));
    // The title keeps the full path and loses only the extension, so it carries both the export
    // folder and the name.
    EXPECT_EQ(task.job.title, out + QStringLiteral("/My Feature"));
    // The clip ID is the file name in capitals, cut to eight characters including the space: "My
    // Feature" gives "MY FEATU".
    EXPECT_EQ(task.job.clipId(), QStringLiteral("MY FEATU"));
    EXPECT_EQ(task.job.destination.m_category, QStringLiteral("feature"));
    EXPECT_EQ(task.job.profile.m_mxfPackagingFormat, 1);
    EXPECT_TRUE(task.destIsDatabase);
    // The new composition needs a UUID of its own; taking one from a source clip would make two
    // entries look like the same clip.
    const QString uuid = task.job.destination.m_entry.m_uuid;
    EXPECT_TRUE(isWellFormedUuidText(uuid)) << uuid.toStdString();
    for (const char *t : { "A", "B" })
        EXPECT_NE(uuid, uuidOf(QString::fromLatin1(t)));
    ASSERT_EQ(task.job.inputCount(), 3);
    // Each input is the folder of a clip and not one of its files.
    EXPECT_EQ(task.sourceFile(0), clipTitled(QStringLiteral("B"))->m_entry.m_folder);
    EXPECT_EQ(task.sourceFile(1), clipTitled(QStringLiteral("A"))->m_entry.m_folder);
    EXPECT_EQ(task.sourceFile(2), clipTitled(QStringLiteral("B"))->m_entry.m_folder);
    EXPECT_EQ(window->taskManager->fullTaskCount(), 1);
}

TEST_F(CompositionExport, AMissingRowOrABadTitleWritesNoTask)
{
    ScriptedPrompts prompts;
    prompts.answerAllWith(QMessageBox::Ok);
    fillCpl({ QStringLiteral("A"), QStringLiteral("B") });
    // The row is built by hand because fillCpl looks each title up in the database, where this
    // clip does not exist.
    window->tableCPL->insertRow(2);
    window->tableCPL->setItem(2, 0, new QTableWidgetItem(QStringLiteral("Gone")));
    window->tableCPL->setItem(2, 2, new QTableWidgetItem(cdbtest::uuidFrom(0xE0)));
    prompts.choose(out + QStringLiteral("/Show.cpl"));
    press(window->pbExportCPL);
    EXPECT_EQ(prompts.texts(), QStringList { QStringLiteral("Error: Failed to find database for Gone clip.") });

    // With the unknown row gone, the remaining rows are good and only the title can make the
    // export fail.
    window->tableCPL->removeRow(2);
    // All these names begin with a dot. In "/.cpl" nothing is left for a title once the extension
    // is taken off.
    for (const char *bad : { "/.cpl", "/..cpl", "/.hidden" }) {
        // Clears the boxes of the round before, so the comparison sees only the one raised by this
        // name.
        prompts.messages.clear();
        prompts.choose(out + QLatin1String(bad));
        press(window->pbExportCPL);
        EXPECT_EQ(prompts.texts(), QStringList { QStringLiteral("Error: Failed to create export CPL task.") }) << bad;
    }

    prompts.messages.clear();
    prompts.choose(QString());
    press(window->pbExportCPL);
    EXPECT_TRUE(prompts.messages.isEmpty());
    // Covers all the attempts above: neither the refusals nor the cancelled dialog left a task
    // file behind.
    EXPECT_TRUE(taskFiles().isEmpty());
    EXPECT_EQ(window->taskManager->fullTaskCount(), 0);
}

TEST_F(Composition, ShowHideActionStoresTheChoice)
{
    for (bool shown : { true, false }) {
        // trigger() flips a checkable action, so it is first set to the opposite. setChecked alone
        // does not send the triggered signal.
        window->action_Show_Hide_CPL_playlist->setChecked(!shown);
        window->action_Show_Hide_CPL_playlist->trigger();
        // isHidden tells whether the widget itself was hidden. isVisible would also depend on the
        // tab that happens to be in front.
        EXPECT_EQ(!window->gbCPL_playlist->isHidden(), shown);
        EXPECT_EQ(!window->pbAddToCPL->isHidden(), shown);
        EXPECT_EQ(globalSettings().displayCplPlaylist(), shown);
        // A second settings object reads the stored value, so the check does not rest on what
        // globalSettings holds in memory.
        QSettings store(QString::fromLatin1(CSettings::kOrganization), QString::fromLatin1(CSettings::kApplication));
        EXPECT_EQ(store.value(QStringLiteral("/settings/DisplayCPL_playlist")).toString(),
            shown ? QStringLiteral("1") : QStringLiteral("0"));
    }
}

TEST_F(Composition, PaneShot)
{
    window->resize(1280, 860);
    // Finds the tab through the table it contains, so the test keeps working if tabs are added or
    // reordered.
    for (int i = 0; i < window->tabWidget->count(); ++i)
        if (window->tabWidget->widget(i)->isAncestorOf(window->tableCPL))
            window->tabWidget->setCurrentIndex(i);
    window->action_Show_Hide_CPL_playlist->setChecked(false);
    window->action_Show_Hide_CPL_playlist->trigger();
    selectClips({ QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C") });
    press(window->pbAddToCPL);
    window->tableCPL->setCurrentCell(1, 0);
    window->updateUiState();
    // Handles the pending layout and paint events before the window is grabbed for the picture.
    QApplication::processEvents();
    EXPECT_TRUE(window->pbMoveUpCPL->isEnabled());
    EXPECT_TRUE(window->pbExportCPL->isEnabled());
    const QByteArray folder = qgetenv("TAVREL_SCREENSHOT_DIR");
    // Without the environment variable the picture goes to the test's own folder.
    const QString dir = folder.isEmpty() ? m_dir.path() : QString::fromLocal8Bit(folder);
    EXPECT_TRUE(window->grab().save(dir + QStringLiteral("/composition_pane.png")));
}

// The hand-over through the stand-in TavrelTransfer.
class CompositionSend : public dbH_test::Handoff
{
protected:
    // Fills the row by hand, as this fixture does not derive from Composition and has no fillCpl.
    // It needs only one clip, since the content of the file is not compared here.
    void fillWithClipA()
    {
        addClip(QStringLiteral("A"), "JPEG 2000", 0x10);
        openDatabase(QStringLiteral("Z4_HD"));
        QTableWidget *t = window->tableCPL;
        t->insertRow(0);
        t->setItem(0, 0, new QTableWidgetItem(QStringLiteral("A")));
        t->setItem(0, 1, new QTableWidgetItem(QStringLiteral("00:00:04:00")));
        t->setItem(0, 2, new QTableWidgetItem(clipTitled(QStringLiteral("A"))->m_entry.m_uuid));
    }

    ScriptedPrompts prompts;
    const QString busy = QStringLiteral("A similar process is already running. Cannot execute operation");
};

TEST_F(CompositionSend, TavrelTransferReadsTheSavedFileOneAtATime)
{
    fillWithClipA();
    const QString list = m_dir.filePath(QStringLiteral("show"));
    prompts.choose(list);
    emit window->pbTransfertCPLToTavrel->clicked();
    // The child starts on its own time, so its arguments can only be read once it has reported the
    // start.
    ASSERT_TRUE(waitForEvent("start"));
    EXPECT_EQ(starts(), (QList<QStringList> { { QStringLiteral("-cpl_sendto"), list + QStringLiteral(".cpl") } }));
    EXPECT_TRUE(QFileInfo::exists(list + QStringLiteral(".cpl")));
    ASSERT_NE(window->childProcess, nullptr);

    // Busy: refused before the user is asked for a file.
    window->cplPlaylistFile.clear();
    prompts.answer(QMessageBox::Ok);
    emit window->pbTransfertCPLToTavrel->clicked();
    EXPECT_EQ(prompts.texts(), QStringList { busy });
    // Still the one request from the first send.
    EXPECT_EQ(prompts.fileRequests.size(), 1);
    // Killed once it owns the channel: a copy killed while it takes the
    // channel's lock can leave the lock behind.
    ASSERT_TRUE(waitForEvent("ready"));
    window->childProcess->kill();
    // Waits until the window has let go of its child. Otherwise the next refusal could come from
    // this process and not from the copy started below.
    ASSERT_TRUE(waitForChildGone());

    // This copy does not belong to the window, so childProcess stays null. The send must still be
    // refused, which shows that the pointer is not the only thing it checks.
    startUserCopy("serve");
    prompts.messages.clear();
    prompts.answer(QMessageBox::Ok);
    emit window->pbTransfertCPLToTavrel->clicked();
    EXPECT_EQ(prompts.texts(), QStringList { busy });
    EXPECT_EQ(prompts.fileRequests.size(), 1);
    EXPECT_EQ(window->childProcess, nullptr);
    // The two starts are the first send and the user's copy, so neither refused send launched
    // anything.
    EXPECT_EQ(count("start"), 2);
}

} // namespace

} // namespace composition_test_unit
