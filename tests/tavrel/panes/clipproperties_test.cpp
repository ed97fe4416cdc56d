// Clip properties from the database pane: ID normalisation, refusals for the
// composition playlist and clashes, the store, and a failed store leaving
// the record as the folder holds it.

#include "dbA_fixture.h"

#include <QTableWidget>
#include <QTest>

namespace clipproperties_test_unit {

using namespace dbA_test;
using tavrel::test::ScriptedPrompts;

namespace
{

// An edit of the dialog's widgets, accepted with its OK button.
std::function<bool(DlgDbInfos *)> accept(std::function<void(DlgDbInfos *)> change)
{
    // The change is copied into the returned function, which runs later, while editClipProperties
    // has the dialog open. Clicking OK runs the dialog's own checks, and result() then tells
    // whether the dialog took the values.
    return [change](DlgDbInfos *d) {
        change(d);
        d->pbOk->click();
        return d->result() == QDialog::Accepted;
    };
}

// "ab12" is put in upper case and filled with four spaces to eight characters; "abcdefghij" has
// ten, so its last two are cut off. Both cases edit the same clip in turn, so the second one
// replaces the ID stored by the first.
TEST_F(DbPane, ClipIdIsStoredUpperCasePaddedToEight)
{
    const struct {
        const char *typed;
        const char *stored;
    } cases[] = {
        { "ab12", "AB12    " },
        { "abcdefghij", "ABCDEFGH" },
    };
    addClip(QStringLiteral("A"), "JPEG 2000", 0x10, QStringLiteral("OLDID001"));
    openDatabase(QStringLiteral("Z4_HD"));
    myCDB *clip = clipTitled(QStringLiteral("A"));
    ASSERT_NE(clip, nullptr);
    for (const auto &c : cases) {
        ScriptedPrompts prompts;
    prompts.answerAllWith(QMessageBox::Ok);
        // Capturing c by reference is fine here because the edit runs inside the
        // editClipProperties call that follows, within the same loop round.
        window->edits.push_back(accept([&](DlgDbInfos *d) { d->edOID->setText(QString::fromLatin1(c.typed)); }));
        window->editClipProperties(clip->m_entry.m_folder);
        EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join(u'\n').toStdString();
        // The clip is looked up by title again after the store, so neither the checks nor the next
        // round depend on the earlier pointer.
        clip = clipTitled(QStringLiteral("A"));
        ASSERT_NE(clip, nullptr);
        EXPECT_EQ(clip->m_entry.m_oid, QString::fromLatin1(c.stored));
        EXPECT_EQ(reread(clip).m_entry.m_oid, QString::fromLatin1(c.stored));
    }
    // An empty ID becomes eight spaces, so it has the same length as the others.
    EXPECT_EQ(MainWindow::normalizedClipId(QStringLiteral("")), QStringLiteral("        "));
}

// The clip counts as used when its UUID stands in column 2 of the playlist table. The dialog
// itself opens and accepts the edit; the refusal comes afterwards and, unlike a title or ID clash,
// does not open the dialog again.
TEST_F(DbPane, ClipOnTheCompositionPlaylistIsNotChanged)
{
    addClip(QStringLiteral("A"), "JPEG 2000", 0x10);
    openDatabase(QStringLiteral("Z4_HD"));
    myCDB *clip = clipTitled(QStringLiteral("A"));
    ASSERT_NE(clip, nullptr);
    const int priority = clip->m_entry.m_media.priority;
    // The row has to exist before setItem, because QTableWidget ignores an item for a cell outside
    // its range.
    window->tableCPL->setRowCount(1);
    window->tableCPL->setItem(0, 2, new QTableWidgetItem(clip->m_entry.m_uuid));
    ScriptedPrompts prompts;
    prompts.answerAllWith(QMessageBox::Ok);
    window->edits.push_back(accept([](DlgDbInfos *d) { d->sbPriority->setValue(7); }));
    window->editClipProperties(clip->m_entry.m_folder);
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0].text, QStringLiteral("Error: Cannot update A. Item is used on playlist"));
    EXPECT_EQ(prompts.messages[0].title, QStringLiteral("Tavrel"));
    EXPECT_EQ(prompts.messages[0].icon, QMessageBox::Critical);
    EXPECT_EQ(window->dialogRuns, 1);
    EXPECT_EQ(clip->m_entry.m_media.priority, priority);
    EXPECT_EQ(reread(clip).m_entry.m_media.priority, priority);
}

// The typed "bbbb" clashes because it is normalised to "BBBB    " before the comparison; the
// message shows the padded forms, hence the runs of spaces in it.
TEST_F(DbPane, ClashingTitleOrIdReopensTheDialogWithStoredValues)
{
    const struct {
        const char *what;
        std::function<void(DlgDbInfos *)> edit;
        const char *message;
    } cases[] = {
        { "title", [](DlgDbInfos *d) { d->edTitle->setText(QStringLiteral("B")); },
            "Error: Cannot update title from A to B. B already exists in database." },
        { "id", [](DlgDbInfos *d) { d->edOID->setText(QStringLiteral("bbbb")); },
            "Error: Cannot update ID from AAAA     to BBBB    . BBBB     already exists in database." },
    };
    addClip(QStringLiteral("A"), "JPEG 2000", 0x10, QStringLiteral("AAAA    "));
    addClip(QStringLiteral("B"), "JPEG 2000", 0x30, QStringLiteral("BBBB    "));
    openDatabase(QStringLiteral("Z4_HD"));
    for (const auto &c : cases) {
        myCDB *clip = clipTitled(QStringLiteral("A"));
        ASSERT_NE(clip, nullptr);
        ScriptedPrompts prompts;
    prompts.answerAllWith(QMessageBox::Ok);
        // The window lives through both cases, so its run count and list of titles start again for
        // each one.
        window->dialogRuns = 0;
        window->shownTitles.clear();
        // One edit is queued for two runs of the dialog. The second run finds none and ends as
        // cancelled, which stops the sequence of refusal and reopening.
        window->edits.push_back(accept(c.edit));
        window->editClipProperties(clip->m_entry.m_folder);
        // Refused, then shown again from the stored clip and cancelled.
        EXPECT_EQ(window->dialogRuns, 2) << c.what;
        // The second "A" shows that the reopened dialog is filled from the stored clip and not
        // from the refused "B".
        EXPECT_EQ(window->shownTitles, (QStringList { "A", "A" })) << c.what;
        EXPECT_EQ(prompts.texts(), QStringList { QString::fromLatin1(c.message) }) << c.what;
        EXPECT_EQ(clip->m_entry.m_oid, QStringLiteral("AAAA    "));
        EXPECT_EQ(reread(clip).m_entry.m_media.title, QStringLiteral("A"));
    }
}

// No other field changes, so the store must notice the drop flag by itself and must not shift the
// timecode offset along with it.
TEST_F(DbPane, DropFrameChangeAloneIsSaved)
{
    addClip(QStringLiteral("A"), "JPEG 2000", 0x10);
    openDatabase(QStringLiteral("Z4_HD"));
    myCDB *clip = clipTitled(QStringLiteral("A"));
    ASSERT_NE(clip, nullptr);
    ASSERT_EQ(clip->m_entry.m_media.timecode_drop, 0);
    const qint32 offset = clip->m_entry.m_media.timecode_offset;
    ScriptedPrompts prompts;
    prompts.answerAllWith(QMessageBox::Ok);
    // The flag is set in the dialog's entry directly, without a widget or the OK button, and
    // returning true reports the dialog as accepted.
    window->edits.push_back([](DlgDbInfos *d) {
        d->entry.m_media.timecode_drop = 1;
        return true;
    });
    window->editClipProperties(clip->m_entry.m_folder);
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join(u'\n').toStdString();
    const myCDB disk = reread(clip);
    EXPECT_EQ(disk.m_entry.m_media.timecode_drop, 1);
    EXPECT_EQ(disk.m_entry.m_media.timecode_offset, offset);
    EXPECT_EQ(clip->m_entry.m_media.timecode_drop, 1);
}

// After the failure the record in memory must agree with the one read back from the folder, so an
// edit already applied in memory has to be undone.
TEST_F(DbPane, FailedStoreLeavesTheRecordAsTheFolderHoldsIt)
{
    addClip(QStringLiteral("A"), "JPEG 2000", 0x10);
    openDatabase(QStringLiteral("Z4_HD"));
    myCDB *clip = clipTitled(QStringLiteral("A"));
    ASSERT_NE(clip, nullptr);
    const int priority = clip->m_entry.m_media.priority;
    // If the clip started at 42, an unchanged priority would not show that the edit was dropped.
    ASSERT_NE(priority, 42);
    ScriptedPrompts prompts;
    prompts.answerAllWith(QMessageBox::Ok);
    // The list file turned into a folder while the dialog is open: the
    // manager cannot mark the clip in it, also for root.
    const QString list = window->dbManager->listPath();
    // The swap happens inside the edit because the database has to open with an intact list first.
    // The path is captured by value, as the function is kept in the queue.
    window->edits.push_back(accept([list](DlgDbInfos *d) {
        QFile::remove(list);
        QDir().mkpath(list);
        d->sbPriority->setValue(42);
    }));
    window->editClipProperties(clip->m_entry.m_folder);
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_TRUE(prompts.messages[0].text.startsWith(QStringLiteral("Error: "))) << prompts.messages[0].text.toStdString();
    const myCDB disk = reread(clip);
    EXPECT_EQ(disk.m_entry.m_media.priority, priority);
    EXPECT_EQ(clip->m_entry.m_media.priority, disk.m_entry.m_media.priority);
    EXPECT_EQ(clip->m_entry.m_media.title, disk.m_entry.m_media.title);
    EXPECT_EQ(clip->m_entry.m_media.comment, disk.m_entry.m_media.comment);
    EXPECT_EQ(clip->m_featureTitle, disk.m_featureTitle);
}

// The title field emptied and typed into, then OK clicked, as a user does.
std::function<bool(DlgDbInfos *)> typeTitle(const QString &typed)
{
    // Ctrl+A and Delete clear the old title before the new one is typed. Real key events go
    // through the field's own key handling, which setText() would skip, and the result is read
    // after a real mouse click on OK.
    return [typed](DlgDbInfos *d) {
        d->show();
        d->edTitle->setFocus();
        QTest::keyClick(d->edTitle, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(d->edTitle, Qt::Key_Delete);
        QTest::keyClicks(d->edTitle, typed);
        QTest::mouseClick(d->pbOk, Qt::LeftButton);
        return d->result() == QDialog::Accepted;
    };
}

// The search covers the whole list, so one locked entry of any clip is enough for true. A list
// that cannot be opened gives false.
bool listHoldsLockedEntry(const QString &listPath)
{
    QFile f(listPath);
    return f.open(QIODevice::ReadOnly) && f.readAll().contains("<LOCKED>1</LOCKED>");
}

// A title whose folder would be hidden or longer than a file name can be is
// refused before anything is stored; the dialog opens again on the clip as
// it was. The longest title that fits is taken.
TEST_F(DbPane, TitlesThatCannotNameTheClipFolderAreRefusedBeforeStoring)
{
    // The folder name is the title, a dash and the 36 characters of the UUID, so 37 characters are
    // added to the title. That leaves 255 - 37 = 218 for it; one more T makes 256 and is refused.
    const QString fits(255 - 37, u'T');
    // In "../../esc" the slashes become underscores before the check, so the title is refused for
    // its leading dot and not for a path. The title that fits has to come last, because storing it
    // renames the clip and a later round would no longer find "A".
    const struct {
        QString typed;
        const char *message; // empty: stored
    } cases[] = {
        { QStringLiteral(".hidden"), "Error: Invalid clip title .hidden. A title cannot begin with \".\"" },
        { QStringLiteral("../../esc"), "Error: Invalid clip title .._.._esc. A title cannot begin with \".\"" },
        { fits + u'T', "Error: Invalid clip title %1. The title is too long for its folder name" },
        { fits, "" },
    };
    addClip(QStringLiteral("A"), "JPEG 2000", 0x10);
    openDatabase(QStringLiteral("Z4_HD"));
    const QString folderA = clipTitled(QStringLiteral("A"))->m_entry.m_folder;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed.left(20).toStdString());
        myCDB *clip = clipTitled(QStringLiteral("A"));
        ASSERT_NE(clip, nullptr);
        ScriptedPrompts prompts;
        prompts.answerAllWith(QMessageBox::Ok);
        window->dialogRuns = 0;
        window->edits.push_back(typeTitle(c.typed));
        window->editClipProperties(clip->m_entry.m_folder);
        // This holds for refused and stored titles alike: no lock may remain in the list once the
        // call returns.
        EXPECT_FALSE(listHoldsLockedEntry(window->dbManager->listPath()));
        if (*c.message) {
            // The long title is filled in at %1; the other messages have no such place and pass
            // through arg() unchanged.
            EXPECT_EQ(prompts.texts(), QStringList { QString::fromLatin1(c.message).arg(c.typed) });
            EXPECT_EQ(window->dialogRuns, 2);
            EXPECT_EQ(clip->m_entry.m_folder, folderA);
            EXPECT_EQ(reread(clip).m_entry.m_media.title, QStringLiteral("A"));
            // Hidden folders have to be asked for explicitly, or a stray one such as ".hidden-"
            // with the UUID would not be counted. A count of one means the clip's own folder is
            // the sole one there.
            EXPECT_EQ(QDir(db).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden).size(), 1);
            continue;
        }
        EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join(u'\n').toStdString();
        clip = clipTitled(fits);
        ASSERT_NE(clip, nullptr);
        // The length is taken from the encoded name, since file systems commonly limit the bytes
        // of a name and not its characters. The result is exactly 255, the longest that is
        // allowed.
        EXPECT_EQ(QFile::encodeName(QFileInfo(clip->m_entry.m_folder).fileName()).size(), 255);
        EXPECT_EQ(reread(clip).m_entry.m_media.title, fits);
    }
}

// A rename that fails on the way (the new folder name is taken by a file)
// leaves the clip unlocked in the list and in the view.
TEST_F(DbPane, FailedRenameLeavesTheClipUnlocked)
{
    addClip(QStringLiteral("A"), "JPEG 2000", 0x10);
    openDatabase(QStringLiteral("Z4_HD"));
    myCDB *clip = clipTitled(QStringLiteral("A"));
    ASSERT_NE(clip, nullptr);
    const QString taken = db + QStringLiteral("/B-") + clip->m_entry.m_uuid;
    ASSERT_TRUE(cdbtest::touch(taken));
    ScriptedPrompts prompts;
    prompts.answerAllWith(QMessageBox::Ok);
    window->edits.push_back(typeTitle(QStringLiteral("B")));
    window->editClipProperties(clip->m_entry.m_folder);
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_TRUE(prompts.messages[0].text.startsWith(QStringLiteral("Error: "))) << prompts.messages[0].text.toStdString();
    EXPECT_EQ(clip->m_entry.m_media.title, QStringLiteral("A"));
    // The lock is checked in three places: in the record in memory, in the text of the list file,
    // and in the record found after the list has been loaded again.
    EXPECT_FALSE(clip->m_locked);
    EXPECT_FALSE(listHoldsLockedEntry(window->dbManager->listPath()));
    // The list read again shows it unlocked too.
    ASSERT_TRUE(window->dbManager->loadDatabase(QString(), nullptr, nullptr, false, nullptr));
    clip = clipTitled(QStringLiteral("A"));
    ASSERT_NE(clip, nullptr);
    EXPECT_FALSE(clip->m_locked);
}

// A clip folder that is already hidden is listed with the others.
TEST_F(DbPane, HiddenClipFoldersAreListed)
{
    // The folders are made directly, since the properties dialog would refuse a title that begins
    // with a dot. They and the type file must be in place before loadDatabase runs.
    addClip(QStringLiteral("Seen"), "JPEG 2000", 0x10);
    addClip(QStringLiteral(".old"), "JPEG 2000", 0x30);
    ASSERT_TRUE(window->dbManager->writeDbTypeXml(db + QStringLiteral("/DB_type.xml"), QStringLiteral("Z4_HD"), 4));
    ASSERT_TRUE(window->dbManager->loadDatabase(db, nullptr, nullptr, true, nullptr));
    EXPECT_NE(clipTitled(QStringLiteral("Seen")), nullptr);
    EXPECT_NE(clipTitled(QStringLiteral(".old")), nullptr);
}

TEST_F(DbPane, PropertiesButtonNeedsACurrentClip)
{
    addClip(QStringLiteral("A"), "JPEG 2000", 0x10);
    openDatabase(QStringLiteral("Z4_HD"));
    window->dbManager->setCurrent(nullptr);
    // A disabled button ignores click(), so it is enabled by hand to make sure the click gets
    // through. The lack of a current clip is then the reason why no dialog opens.
    window->pbProperties->setEnabled(true);
    window->pbProperties->click();
    EXPECT_EQ(window->dialogRuns, 0);
    window->dbManager->setCurrent(clipTitled(QStringLiteral("A")));
    window->pbProperties->setEnabled(true);
    // No edit is queued, so the dialog is shown once with the title of the current clip and ends
    // as cancelled.
    window->pbProperties->click();
    EXPECT_EQ(window->dialogRuns, 1);
    EXPECT_EQ(window->shownTitles, QStringList { "A" });
}

} // namespace

} // namespace clipproperties_test_unit
