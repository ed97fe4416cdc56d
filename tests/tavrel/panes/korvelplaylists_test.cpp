// Korvel playlists on the unit against the 9-pin simulator and pyftpdlib:
// opening through the file name the unit answers (folders in it, names that
// must not become local files), saving new, re-created and emptied
// playlists (the old one kept until the upload succeeded), the name limits
// of save and send, the bounded wait for the unit's list, get, delete,
// start on double click, eject and update.

#include "unitplaylist_fixture.h"

#include "settings/settings.h"

#include <QDir>
#include <QFile>

namespace korvelplaylists_test_unit {

using namespace unitpl_test;
using tavrel::test::readAll;
using tavrel::test::ScriptedPrompts;

namespace
{

// Runs the playlist page of a Korvel unit against a simulated unit and a real FTP server, and
// checks three results of each action: the commands the unit received, the files moved and the
// state of the window. SetUp gives the unit one clip and one playlist; a test changes the
// simulator's answers, scripts the prompts, clicks, and then reads back. Most tests call
// clearReceived just before the action, because the simulator also records earlier traffic. The
// last fixture swaps in a window with a stubbed writer to check saving on a Z4 unit.
QByteArray playlistFile(const char *loop, const QByteArray &clips)
{
    return QByteArray("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n"
                      "<PLAYLIST>\r\n<OPTION NAME=\"LOOPMODE\" VALUE=\"")
        + loop
        + "\"/>\r\n"
          "<OPTION NAME=\"READONLY\" VALUE=\"OFF\"/>\r\n"
          "<OPTION NAME=\"PLAYBACK_VAR\" VALUE=\"OFF\"/>\r\n"
          "<OPTION NAME=\"PLAYBACK_SPEED\" VALUE=\"100\"/>\r\n"
          "<CLIPLIST>\r\n"
        + clips + "</CLIPLIST>\r\n</PLAYLIST>\r\n";
}

// The ID is that of the clip SetUp puts on the unit, so the empty title can be filled in from
// there. The out point is inclusive: 00:00:09:24 at 25 frames is frame 249, which makes 250 frames
// or 00:00:10:00.
const QByteArray kOpeningClip = "<CLIP TITLE=\"\" ID=\"OPEN0001\" TCIN=\"00:00:00:00\" TCOUT=\"00:00:09:24\" "
                                "DURATION=\"00:00:10:00\" LOOPCOUNT=\"2\" ENABLE=\"ON\"/>\r\n";

// Group 4 command 0xBE with this sub-command and data, checksum excluded.
QByteArray playlistCommand(char sub, const QByteArray &data)
{
    const QByteArray payload = QByteArray(1, sub) + data;
    // The low half of the first byte is the payload length, so sub-command and data may have 15
    // bytes at most. For 0x57 with "PROMO   " the payload is 9 bytes and the frame starts 0x49
    // 0xBE 0x57; with the bare "PROMO" it would start 0x46.
    return QByteArray(1, char(0x40 | payload.size())) + '\xBE' + payload;
}

class KorvelPlaylists : public KorvelPlaylistTest
{
protected:
    // A unit with one clip and the playlist PROMO kept as a/b/PROMO.vcl.
    void SetUp() override
    {
        KorvelPlaylistTest::SetUp();
        unit = connectUnit(0, { { "OPEN0001", "Opening", "1080 25p" } });
        // The unit lists names padded to eight characters, while the table of file names below is
        // keyed without the padding.
        sim(0).state().playlists = { "PROMO   " };
        sim(0).state().playlistFiles = { { "PROMO", "a/b/PROMO.vcl" } };
        ftp.putFile(QStringLiteral("a/b/PROMO.vcl"), playlistFile("ON", kOpeningClip));
        // Has to follow the simulator setup, as the list widget shows what the unit answers at
        // this moment.
        window->fillDevicePlaylistList();
        folder = globalSettings().playlistFolder();
        QDir().mkpath(folder);
    }

    QListWidgetItem *item(const QString &text) const
    {
        // The match is exact and includes the padding, so "PROMO" does not find "PROMO   ". The
        // result is null when nothing matches.
        const QList<QListWidgetItem *> found = window->lvPlaylist->findItems(text, Qt::MatchExactly);
        return found.isEmpty() ? nullptr : found.first();
    }
    // Opens PROMO from the unit as a click on it does.
    void openPromo()
    {
        QListWidgetItem *promo = item(QStringLiteral("PROMO   "));
        ASSERT_NE(promo, nullptr);
        // Selecting an item in code does not emit itemClicked, so the signal is sent by hand
        // afterwards, in the order a real click gives.
        promo->setSelected(true);
        emit window->lvPlaylist->itemClicked(promo);
        ASSERT_EQ(window->tablePl->rowCount(), 1);
    }
    // The playlist commands (group 4, 0xBE) the unit received, checksum cut.
    QList<QByteArray> playlistCommands()
    {
        QList<QByteArray> out;
        for (const QByteArray &f : sim(0).received()) {
            // The upper half of the first byte is the group and the second byte the command. The
            // checksum at the end is dropped so the frames can be compared with those of
            // playlistCommand.
            if (f.size() > 2 && (quint8(f[0]) >> 4) == 4 && quint8(f[1]) == 0xBE)
                out << f.left(f.size() - 1);
        }
        return out;
    }
    // Counts how often the unit was asked for its list of playlists; the tests of the wait after a
    // save or send rely on it.
    int listings() { return int(framesStarting(QByteArray("\x61\xBE\x50", 3)).size()); }
    QStringList listed() const
    {
        QStringList out;
        // Texts are returned in list order with their padding, which lets a test tell an old
        // padded entry from a newly saved one.
        for (int i = 0; i < window->lvPlaylist->count(); ++i)
            out << window->lvPlaylist->item(i)->text();
        return out;
    }
    QStringList playlistFolderFiles() const { return QDir(folder).entryList(QDir::Files); }

    CDevice *unit = nullptr;
    QString folder;
};

TEST_F(KorvelPlaylists, OpeningReadsTheUnitsFileFromItsFoldersIntoTheTempFolder)
{
    ScriptedPrompts prompts;
    openPromo();
    EXPECT_TRUE(ftp.received("USER guest"));
    EXPECT_TRUE(ftp.received("RETR a/b/PROMO.vcl"));
    // The unit answers a/b/PROMO.vcl, but the local copy drops the folders and keeps the last part
    // of the name.
    const QString local = globalSettings().tempFolder() + QStringLiteral("/PROMO.vcl");
    EXPECT_EQ(QDir::cleanPath(window->playlistName), QDir::cleanPath(local));
    EXPECT_EQ(readAll(local), playlistFile("ON", kOpeningClip));
    // The file has an empty title, so this text can only come from looking up OPEN0001 among the
    // unit's clips.
    EXPECT_EQ(cell(0, 0), QStringLiteral("Opening"));
    EXPECT_EQ(cell(0, 2), QStringLiteral("00:00:09:24"));
    EXPECT_EQ(window->edPlaylistName->text(), QStringLiteral("PROMO"));
    EXPECT_TRUE(window->cbLoopList->isChecked());
    EXPECT_EQ(window->selectedPlaylistItem, item(QStringLiteral("PROMO   ")));
    EXPECT_TRUE(window->allTimersRunning());
    EXPECT_TRUE(prompts.messages.isEmpty());

    // The editor with the playlist open, for a look (the window takes the
    // page out of its tabs at construction).
    window->fillDeviceTree();
    window->tabClip->insertTab(2, window->tab_8, QStringLiteral("Playlist"));
    window->tabClip->setCurrentIndex(2);
    window->playlistTableEditable = true;
    window->updateUiState();
    window->resize(1280, 860);
    window->show();
    // Lets the pending layout and paint events run, so the picture shows the finished page.
    QCoreApplication::processEvents();
    paneA_test::screenshot(window.get(), QStringLiteral("plK_korvel_playlist_open"));
}

TEST_F(KorvelPlaylists, OpeningAFileTheUnitCannotServeTellsTheUser)
{
    // The name is well formed and passes the name check, but the server has no such file, so the
    // failure comes from the transfer.
    sim(0).state().playlistFiles = { { "PROMO", "a/b/GONE.vcl" } };
    ScriptedPrompts prompts;
    prompts.answer(QMessageBox::Ok);
    QListWidgetItem *promo = item(QStringLiteral("PROMO   "));
    promo->setSelected(true);
    emit window->lvPlaylist->itemClicked(promo);
    ASSERT_EQ(prompts.messages.size(), 1);
    // Just the start is compared, because the text after "Error: " comes from the transfer and can
    // vary.
    EXPECT_TRUE(prompts.messages[0].text.startsWith(QStringLiteral("Failed to get playlist ")
        + window->playlistName + QStringLiteral(" from device. Error: ")))
        << prompts.messages[0].text.toStdString();
    EXPECT_EQ(window->tablePl->rowCount(), 0);
    EXPECT_TRUE(window->allTimersRunning());
}

// One answer the unit may give for the file name. The first field becomes part of the test name,
// so it may hold only letters, digits and underscores.
struct UnitAnswerCase {
    const char *name;
    const char *file;
};

class RefusedUnitAnswer : public KorvelPlaylists, public ::testing::WithParamInterface<UnitAnswerCase>
{
};

// A name the unit answers becomes a local file only as one plain, checked
// name; anything else ends the opening without a transfer or a message.
TEST_P(RefusedUnitAnswer, OpeningEndsWithoutATransfer)
{
    sim(0).state().playlistFiles = { { "PROMO", GetParam().file } };
    // Puts the file with the thirteen-character name on the server, so that a transfer would
    // succeed if it were tried. The refusal is then due to the name alone.
    ftp.putFile(QStringLiteral("ABCDEFGHIJKLM"), playlistFile("ON", kOpeningClip));
    // A row from before the click, to show that a refused opening still empties the table.
    addRow({ QStringLiteral("Opening"), QStringLiteral("00:00:00:00"), QStringLiteral("00:00:01:00") });
    const QStringList tempBefore = QDir(globalSettings().tempFolder()).entryList(QDir::Files);
    ScriptedPrompts prompts;
    QListWidgetItem *promo = item(QStringLiteral("PROMO   "));
    promo->setSelected(true);
    emit window->lvPlaylist->itemClicked(promo);
    EXPECT_EQ(window->tablePl->rowCount(), 0);
    // The server log has no login at all, which is stricter than checking that no file was
    // fetched.
    EXPECT_FALSE(ftp.log().contains("USER")) << GetParam().file;
    EXPECT_EQ(QDir(globalSettings().tempFolder()).entryList(QDir::Files), tempBefore);
    EXPECT_TRUE(window->playlistName.isEmpty());
    EXPECT_TRUE(window->allTimersRunning());
    EXPECT_TRUE(prompts.messages.isEmpty());
}

// The cases cover an empty answer, a name one character over the limit of 12, a path with no file
// part, a last part that is the parent folder, and names with a blank, backslashes or a second
// dot.
INSTANTIATE_TEST_SUITE_P(Cases, RefusedUnitAnswer,
    ::testing::Values(UnitAnswerCase { "NoName", "" },
        UnitAnswerCase { "ThirteenCharacters", "ABCDEFGHIJKLM" }, UnitAnswerCase { "FolderOnly", "a/b/" },
        UnitAnswerCase { "ParentFolder", "a/b/.." }, UnitAnswerCase { "Blank", "a/PRO MO.vcl" },
        UnitAnswerCase { "Backslashes", "a\\..\\P.vcl" }, UnitAnswerCase { "TwoDots", "a/P.X.vcl" }),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(KorvelPlaylists, RefusedRequestEndsTheOpening)
{
    // The unit refuses the file name request.
    sim(0).setReply(QByteArray("\x69\xBE\x57", 3), tavrel::sim::UnitSim::nak());
    ScriptedPrompts prompts;
    QListWidgetItem *promo = item(QStringLiteral("PROMO   "));
    promo->setSelected(true);
    emit window->lvPlaylist->itemClicked(promo);
    EXPECT_EQ(window->tablePl->rowCount(), 0);
    EXPECT_FALSE(ftp.log().contains("USER"));
    EXPECT_TRUE(window->allTimersRunning());
}

TEST_F(KorvelPlaylists, ClickWithoutAConnectedUnitForgetsTheCurrentItem)
{
    QListWidgetItem *promo = item(QStringLiteral("PROMO   "));
    // Set beforehand so that the null pointer checked below proves a reset and not just a member
    // that was never filled.
    window->selectedPlaylistItem = promo;
    promo->setSelected(true);
    // The unit is disconnected after the list was filled, so an item is still there to be clicked.
    unit->state = 0;
    addRow({ QStringLiteral("Opening") });
    emit window->lvPlaylist->itemClicked(promo);
    EXPECT_EQ(window->selectedPlaylistItem, nullptr);
    EXPECT_TRUE(window->lvPlaylist->selectedItems().isEmpty());
    EXPECT_EQ(window->tablePl->rowCount(), 0);
    EXPECT_TRUE(framesStarting(QByteArray("\x69\xBE\x57", 3)).empty());
}

TEST_F(KorvelPlaylists, NewPlaylistNamedLikeOneOnTheUnitIsRefused)
{
    // The unit lists PROMO padded with three blanks; the name typed is promo.
    addRow({ QStringLiteral("Opening"), QStringLiteral("00:00:00:00"), QStringLiteral("00:00:09:24"),
        QStringLiteral("00:00:10:00"), QStringLiteral("1") });
    // The name differs from the listed one in case and in padding, so the refusal shows that
    // neither counts in the comparison.
    window->edPlaylistName->setText(QStringLiteral("promo"));
    sim(0).clearReceived();
    ScriptedPrompts prompts;
    prompts.answer(QMessageBox::Ok);
    window->click("pbSavePlaylist");
    ASSERT_EQ(prompts.texts(),
        QStringList { QStringLiteral("Playlist name promo already exists on destination.") });
    EXPECT_EQ(prompts.messages[0].icon, QMessageBox::Critical);
    EXPECT_EQ(prompts.messages[0].title, QStringLiteral("Tavrel"));
    EXPECT_TRUE(playlistFolderFiles().isEmpty());
    EXPECT_TRUE(playlistCommands().isEmpty());
    EXPECT_FALSE(ftp.log().contains("STOR"));
    // The row stays, so the user can pick another name and save again.
    EXPECT_EQ(window->tablePl->rowCount(), 1);
}

TEST_F(KorvelPlaylists, ReopenedPlaylistIsReplacedOnlyAfterItsUpload)
{
    ScriptedPrompts prompts;
    openPromo();
    // Switched on here so that the check after the save can show it being switched off.
    window->playlistTableEditable = true;
    // Column 4 holds the loop count. Changing it from 2 to 3 makes the saved file differ from the
    // one opened, so an unchanged copy would be noticed.
    window->tablePl->item(0, 4)->setText(QStringLiteral("3"));
    sim(0).clearReceived();
    window->click("pbSavePlaylist");
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join(u'\n').toStdString();

    const QString local = folder + QStringLiteral("/PROMO.vcl");
    ASSERT_TRUE(QFile::exists(local));
    EXPECT_TRUE(ftp.received("STOR PROMO.vcl"));
    EXPECT_EQ(readAll(ftp.root() + QStringLiteral("/PROMO.vcl")), readAll(local));
    EXPECT_TRUE(readAll(local).contains("ID=\"OPEN0001\"") && readAll(local).contains("LOOPCOUNT=\"3\""));
    // Delete with the padded name, then the save with the name as typed.
    EXPECT_EQ(playlistCommands(),
        (QList<QByteArray> { playlistCommand('\x57', "PROMO   "), playlistCommand('\x70', "PROMO") }));
    // The entry has no padding now, which shows that the list was read again after the old
    // playlist was replaced.
    EXPECT_EQ(listed(), QStringList { QStringLiteral("PROMO") });
    EXPECT_EQ(window->tablePl->rowCount(), 0);
    EXPECT_FALSE(window->playlistTableEditable);
    EXPECT_TRUE(window->allTimersRunning());
}

TEST_F(KorvelPlaylists, FailedUploadLeavesTheUnitsPlaylistAsItWas)
{
    ScriptedPrompts prompts;
    openPromo();
    // The server stops after the playlist was opened, so the upload is the step that fails.
    ftp.stop();
    sim(0).clearReceived();
    prompts.answer(QMessageBox::Ok);
    window->click("pbSavePlaylist");
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_TRUE(prompts.messages[0].text.startsWith(
        QStringLiteral("Failed to send playlist PROMO.vcl to device. Error: ")))
        << prompts.messages[0].text.toStdString();
    // Neither delete nor save may have been sent. Deleting before the upload would leave the unit
    // without the playlist at this point.
    EXPECT_TRUE(playlistCommands().isEmpty());
    EXPECT_EQ(sim(0).state().playlists, std::vector<QByteArray> { "PROMO   " });
    EXPECT_EQ(window->tablePl->rowCount(), 1);
    // The local file stays for another try.
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/PROMO.vcl")));
    EXPECT_TRUE(window->allTimersRunning());
}

TEST_F(KorvelPlaylists, EmptiedPlaylistIsDeletedOnTheUnitAndNoFileWritten)
{
    ScriptedPrompts prompts;
    openPromo();
    // The rows go but the name and the link to the opened playlist stay, and that makes the save a
    // deletion instead of an empty file.
    window->tablePl->setRowCount(0);
    sim(0).clearReceived();
    window->click("pbSavePlaylist");
    EXPECT_EQ(playlistCommands(), QList<QByteArray> { playlistCommand('\x57', "PROMO   ") });
    EXPECT_TRUE(sim(0).state().playlists.empty());
    EXPECT_TRUE(listed().isEmpty());
    EXPECT_TRUE(playlistFolderFiles().isEmpty());
    EXPECT_FALSE(ftp.log().contains("STOR"));
    EXPECT_TRUE(prompts.messages.isEmpty());
    EXPECT_TRUE(window->allTimersRunning());
}

TEST_F(KorvelPlaylists, SaveWithoutANameAsksForOne)
{
    addRow({ QStringLiteral("Opening") });
    window->edPlaylistName->clear();
    ScriptedPrompts prompts;
    prompts.answer(QMessageBox::Ok);
    window->click("pbSavePlaylist");
    EXPECT_EQ(prompts.texts(), QStringList { QStringLiteral("Please set a name for the playlist.") });
    EXPECT_TRUE(playlistFolderFiles().isEmpty());
}

TEST_F(KorvelPlaylists, RowWhoseClipIsGoneStopsTheSaveBeforeTheUnit)
{
    // The unit's one clip is called Opening, so this title has no ID that could be written to the
    // playlist file.
    addRow({ QStringLiteral("Gone"), QStringLiteral("00:00:00:00"), QStringLiteral("00:00:01:00") });
    window->edPlaylistName->setText(QStringLiteral("NEWS"));
    sim(0).clearReceived();
    ScriptedPrompts prompts;
    prompts.answer(QMessageBox::Ok);
    window->click("pbSavePlaylist");
    EXPECT_EQ(prompts.texts(), QStringList { QStringLiteral("Failed to find clip Gone") });
    EXPECT_TRUE(playlistCommands().isEmpty());
    EXPECT_FALSE(ftp.log().contains("STOR"));
}

// A playlist name and whether it may be used. Saving and sending share the same table, so both
// must follow the same rules.
struct NameCase {
    const char *label;
    const char *name;
    bool accepted;
};

// Twelve characters is the longest accepted name and thirteen the shortest refused for its length.
// The other refused names are short enough and fail because of a character. The accented one is
// given as UTF-8 bytes and has to be decoded before use.
const NameCase kNameCases[] = {
    { "TwelveCharacters", "ABCDEFGHIJKL", true },
    { "Underscore_and_dash", "news_2-b", true },
    { "ThirteenCharacters", "ABCDEFGHIJKLM", false },
    { "Slash", "a/b", false },
    { "ParentFolder", "..", false },
    { "Blank", "a b", false },
    { "Dot", "x.y", false },
    { "Backslash", "a\\b", false },
    { "Accent", "caf\xc3\xa9", false },
};

class SaveName : public KorvelPlaylists, public ::testing::WithParamInterface<NameCase>
{
};

TEST_P(SaveName, NamesOutsideTheSafeSetAreRefusedBeforeAnyFile)
{
    const NameCase &c = GetParam();
    const QString name = QString::fromUtf8(c.name);
    addRow({ QStringLiteral("Opening"), QStringLiteral("00:00:00:00"), QStringLiteral("00:00:09:24"),
        QStringLiteral("00:00:10:00"), QStringLiteral("1") });
    // The form stops typing at 8 characters; the check holds for any text
    // the field is given.
    window->edPlaylistName->setMaxLength(32);
    window->edPlaylistName->setText(name);
    sim(0).clearReceived();
    ScriptedPrompts prompts;
    if (c.accepted) {
        window->click("pbSavePlaylist");
        EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join(u'\n').toStdString();
        EXPECT_EQ(playlistFolderFiles(), QStringList { name + QStringLiteral(".vcl") });
        EXPECT_TRUE(ftp.received("STOR " + name.toLatin1() + ".vcl"));
        // A new playlist needs the save command alone. The delete seen in the test of the reopened
        // playlist belongs to replacing one.
        EXPECT_EQ(playlistCommands(), QList<QByteArray> { playlistCommand('\x70', name.toLatin1()) });
        EXPECT_EQ(window->tablePl->rowCount(), 0);
    } else {
        prompts.answer(QMessageBox::Ok);
        window->click("pbSavePlaylist");
        // The message speaks of length also when a character is the reason, so "a b" gets the same
        // text as a name of thirteen.
        EXPECT_EQ(
            prompts.texts(), QStringList { QStringLiteral("Playlist filename must be 12 characters max.") });
        EXPECT_TRUE(playlistFolderFiles().isEmpty());
        // For "a/b" a missing check could create a folder a instead of a file, which the list of
        // files would not show.
        EXPECT_TRUE(QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
        // Stronger than checking the playlist commands: the refused name must not cause any frame
        // to the unit.
        EXPECT_TRUE(sim(0).received().empty());
        EXPECT_FALSE(ftp.log().contains("USER"));
        EXPECT_EQ(window->tablePl->rowCount(), 1);
    }
    EXPECT_TRUE(window->allTimersRunning());
}

INSTANTIATE_TEST_SUITE_P(Cases, SaveName, ::testing::ValuesIn(kNameCases),
    [](const auto &info) { return std::string(info.param.label); });

class SendName : public KorvelPlaylists, public ::testing::WithParamInterface<NameCase>
{
};

TEST_P(SendName, FileNamesOutsideTheSafeSetAreRefusedBeforeAnyTransfer)
{
    const NameCase &c = GetParam();
    const QString name = QString::fromUtf8(c.name);
    // Names with a slash name a folder here; the file is what the chooser gives.
    if (name.contains(u'/') || name.contains(u'\\'))
        return;
    const QString dir = globalSettings().tempFolder() + QStringLiteral("/send");
    QDir().mkpath(dir);
    const QString path = dir + u'/' + name + QStringLiteral(".vcl");
    tavrel::test::writeAll(path, playlistFile("OFF", kOpeningClip));
    // The simulator takes up the sent file under its upper-case name, but not in its first
    // listing. The wait therefore has to ask twice: one answer is still unchanged and the second
    // has the new name.
    sim(0).state().arrivingPlaylist = name.toUpper().toLatin1();
    sim(0).state().arrivingAfterListings = 1;
    sim(0).clearReceived();
    ScriptedPrompts prompts;
    prompts.choose(path);
    if (c.accepted) {
        window->click("pbSend");
        EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join(u'\n').toStdString();
        EXPECT_EQ(
            readAll(ftp.root() + u'/' + name + QStringLiteral(".vcl")), playlistFile("OFF", kOpeningClip));
        // The unit takes the file by itself: no save command.
        EXPECT_TRUE(playlistCommands().isEmpty());
        // PROMO from SetUp and the playlist just sent.
        EXPECT_EQ(listed().size(), 2);
        EXPECT_EQ(listings(), 2);
    } else {
        prompts.answer(QMessageBox::Ok);
        window->click("pbSend");
        EXPECT_EQ(
            prompts.texts(), QStringList { QStringLiteral("Playlist filename must be 12 characters max.") });
        EXPECT_FALSE(ftp.log().contains("USER"));
        EXPECT_TRUE(sim(0).received().empty());
    }
    // Checked for both outcomes, because the name can be judged only after the file has been
    // chosen.
    ASSERT_EQ(prompts.fileRequests.size(), 1);
    EXPECT_EQ(prompts.fileRequests[0].caption, QStringLiteral("Choose a playlist file to send"));
    EXPECT_EQ(prompts.fileRequests[0].filter, QStringLiteral("Settings file (*.vcl)"));
    EXPECT_TRUE(window->allTimersRunning());
}

INSTANTIATE_TEST_SUITE_P(Cases, SendName, ::testing::ValuesIn(kNameCases),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(KorvelPlaylists, SendingAFileNamedLikeAListedPlaylistIsRefused)
{
    // The lower-case file name clashes with the padded "PROMO   " on the unit, by the same
    // comparison as when saving.
    const QString path = globalSettings().tempFolder() + QStringLiteral("/promo.vcl");
    tavrel::test::writeAll(path, playlistFile("OFF", kOpeningClip));
    sim(0).clearReceived();
    ScriptedPrompts prompts;
    prompts.choose(path);
    prompts.answer(QMessageBox::Ok);
    window->click("pbSend");
    EXPECT_EQ(prompts.texts(),
        QStringList { QStringLiteral("Playlist name promo already exists on destination.") });
    EXPECT_FALSE(ftp.log().contains("USER"));

    // No file chosen: nothing at all.
    prompts.choose(QString());
    window->click("pbSend");
    EXPECT_EQ(prompts.messages.size(), 1);
    EXPECT_FALSE(ftp.log().contains("USER"));
    EXPECT_TRUE(sim(0).received().empty());
}

// Chooses the way in: saving from the editor or sending a file. Both end in the same wait for the
// unit's list.
struct UnchangedListCase {
    const char *name;
    bool save;
};

class UnchangedList : public KorvelPlaylists, public ::testing::WithParamInterface<UnchangedListCase>
{
};

// The unit never lists the new playlist: the wait ends after 31 listings,
// without a message.
TEST_P(UnchangedList, WaitEndsAfterThirtyOneListings)
{
    // The simulator accepts the playlist but leaves it out of its list, so the wait can end only
    // by its limit.
    sim(0).state().savesListed = false;
    ScriptedPrompts prompts;
    if (GetParam().save) {
        addRow({ QStringLiteral("Opening"), QStringLiteral("00:00:00:00"), QStringLiteral("00:00:09:24"),
            QStringLiteral("00:00:10:00"), QStringLiteral("1") });
        window->edPlaylistName->setText(QStringLiteral("NEWS"));
        sim(0).clearReceived();
        window->click("pbSavePlaylist");
        EXPECT_EQ(playlistCommands(), QList<QByteArray> { playlistCommand('\x70', "NEWS") });
        // The save counts as done although the unit does not list the playlist, so the table is
        // emptied.
        EXPECT_EQ(window->tablePl->rowCount(), 0);
    } else {
        const QString path = globalSettings().tempFolder() + QStringLiteral("/NEWS.vcl");
        tavrel::test::writeAll(path, playlistFile("OFF", kOpeningClip));
        prompts.choose(path);
        sim(0).clearReceived();
        window->click("pbSend");
    }
    EXPECT_TRUE(ftp.received("STOR NEWS.vcl"));
    EXPECT_EQ(listings(), 31);
    EXPECT_EQ(listed(), QStringList { QStringLiteral("PROMO   ") });
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join(u'\n').toStdString();
    EXPECT_TRUE(window->allTimersRunning());
}

INSTANTIATE_TEST_SUITE_P(Cases, UnchangedList,
    ::testing::Values(UnchangedListCase { "Save", true }, UnchangedListCase { "Send", false }),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(KorvelPlaylists, DoubleClickStartsOnlyWhileStartIsEnabled)
{
    QListWidgetItem *promo = item(QStringLiteral("PROMO   "));
    sim(0).clearReceived();
    // With Start disabled a double click still makes the item current, but sends no command.
    window->pbStart_2->setEnabled(false);
    emit window->lvPlaylist->itemDoubleClicked(promo);
    EXPECT_EQ(window->selectedPlaylistItem, promo);
    EXPECT_TRUE(playlistCommands().isEmpty());

    window->pbStart_2->setEnabled(true);
    emit window->lvPlaylist->itemDoubleClicked(promo);
    // The start command carries the name as listed, padding included.
    EXPECT_EQ(playlistCommands(), QList<QByteArray> { playlistCommand('\x56', "PROMO   ") });
}

TEST_F(KorvelPlaylists, GetCopiesTheUnitsFileUnderItsOwnName)
{
    const QString dest = globalSettings().tempFolder() + QStringLiteral("/got");
    QDir().mkpath(dest);
    // Get works on the current playlist, so the member is set directly and no click or opening is
    // needed.
    window->selectedPlaylistItem = item(QStringLiteral("PROMO   "));
    ScriptedPrompts prompts;
    prompts.choose(dest);
    window->click("pbGet");
    EXPECT_TRUE(ftp.received("RETR a/b/PROMO.vcl"));
    EXPECT_EQ(readAll(dest + QStringLiteral("/PROMO.vcl")), playlistFile("ON", kOpeningClip));
    ASSERT_EQ(prompts.fileRequests.size(), 1);
    EXPECT_EQ(prompts.fileRequests[0].caption, QStringLiteral("Select destination folder for playlist"));
    EXPECT_TRUE(window->allTimersRunning());

    // A name that would leave the folder is not used.
    sim(0).state().playlistFiles = { { "PROMO", "a/.." } };
    prompts.choose(dest);
    window->click("pbGet");
    EXPECT_EQ(QDir(dest).entryList(QDir::Files), QStringList { QStringLiteral("PROMO.vcl") });
    EXPECT_TRUE(prompts.messages.isEmpty());

    // No folder chosen: the unit is not asked.
    sim(0).clearReceived();
    prompts.choose(QString());
    window->click("pbGet");
    // The folder is asked for first; without one the file name request is not sent.
    EXPECT_TRUE(framesStarting(QByteArray("\x69\xBE\x57", 3)).empty());
}

TEST_F(KorvelPlaylists, DeleteRemovesTheSelectedPlaylistsInListOrder)
{
    sim(0).state().playlists = { "PROMO   ", "NEWS    ", "ADS     " };
    window->fillDevicePlaylistList();
    // In this mode selecting a second item keeps the first one selected.
    window->lvPlaylist->setSelectionMode(QAbstractItemView::MultiSelection);
    // Selected from the bottom up, the reverse of list order, so the commands below prove that the
    // order comes from the list and not from the selection.
    item(QStringLiteral("ADS     "))->setSelected(true);
    item(QStringLiteral("PROMO   "))->setSelected(true);
    addRow({ QStringLiteral("Opening") });
    // The editor holds one of the playlists about to be deleted, so that its rows and name can be
    // seen to go with it.
    window->edPlaylistName->setText(QStringLiteral("PROMO"));

    ScriptedPrompts prompts;
    // The number is the index of the button, so 1 declines and 0 confirms. Declining must leave
    // the unit and the table as they are.
    prompts.answer(1); // "&No"
    sim(0).clearReceived();
    window->click("pbDelete");
    EXPECT_TRUE(playlistCommands().isEmpty());
    EXPECT_EQ(window->tablePl->rowCount(), 1);

    prompts.answer(0);
    window->click("pbDelete");
    ASSERT_EQ(prompts.messages.size(), 2);
    EXPECT_EQ(
        prompts.messages[1].text, QStringLiteral("Are you sure you want to delete selected playlist(s) ?"));
    EXPECT_EQ(
        prompts.messages[1].buttonTexts, (QStringList { QStringLiteral("&Yes"), QStringLiteral("&No") }));
    EXPECT_EQ(playlistCommands(),
        (QList<QByteArray> { playlistCommand('\x57', "PROMO   "), playlistCommand('\x57', "ADS     ") }));
    EXPECT_EQ(listed(), QStringList { QStringLiteral("NEWS    ") });
    EXPECT_EQ(window->tablePl->rowCount(), 0);
    EXPECT_TRUE(window->edPlaylistName->text().isEmpty());
    EXPECT_EQ(window->selectedPlaylistItem, nullptr);
    EXPECT_TRUE(window->allTimersRunning());
}

TEST_F(KorvelPlaylists, StartEjectAndUpdate)
{
    window->selectedPlaylistItem = item(QStringLiteral("PROMO   "));
    sim(0).clearReceived();
    window->click("pbStart_2");
    EXPECT_EQ(playlistCommands(), QList<QByteArray> { playlistCommand('\x56', "PROMO   ") });

    // Eject: the transport stops first.
    sim(0).clearReceived();
    window->click("pbEnd_2");
    std::vector<QByteArray> transport;
    for (const QByteArray &f : sim(0).received()) {
        // The explicit length is required because the first prefix contains a zero byte, at which
        // a plain C string would end. Other frames in the log are skipped.
        if (f.startsWith(QByteArray("\x20\x00", 2)) || f.startsWith(QByteArray("\x20\x0F", 2)))
            transport.push_back(f.left(2));
    }
    // The order counts: 0x20 0x00 is the stop and has to come before 0x20 0x0F, the eject.
    EXPECT_EQ(transport, (std::vector<QByteArray> { QByteArray("\x20\x00", 2), QByteArray("\x20\x0F", 2) }));

    sim(0).state().playlists = { "PROMO   ", "NEWS    " };
    addRow({ QStringLiteral("Opening") });
    window->click("pbUpdate");
    // Update discards the rows and the current playlist before the new list is shown, which is why
    // Start has nothing to send below.
    EXPECT_EQ(window->tablePl->rowCount(), 0);
    EXPECT_EQ(window->selectedPlaylistItem, nullptr);
    EXPECT_EQ(listed(), (QStringList { QStringLiteral("PROMO   "), QStringLiteral("NEWS    ") }));

    // Without a current playlist Start sends nothing.
    sim(0).clearReceived();
    window->click("pbStart_2");
    EXPECT_TRUE(playlistCommands().isEmpty());
}

// A Z4 unit's save goes through the Z4 playlist writer; its answer decides
// whether the table is kept for correction.
class Z4Window : public PaneWindow
{
public:
    // Replaces the real writer: it counts the calls and returns the result the test has set,
    // without writing anything.
    bool writeZ4Playlist() override
    {
        ++writes;
        return result;
    }
    int writes = 0;
    bool result = true;
};

// The parameter is the answer of the writer: true for written, false for refused.
class Z4Save : public UnitPlaylistTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(Z4Save, TableIsEmptiedOnlyAfterTheWriterAgreed)
{
    auto owned = std::make_unique<Z4Window>();
    // Taken before the move below, because the window member does not give access to the counter
    // and the result of Z4Window.
    Z4Window *w = owned.get();
    window = std::move(owned);
    // The swapped-in window needs its timers created and started here; otherwise the check at the
    // end would fail for a reason that has nothing to do with saving.
    window->createTimers();
    window->change_timer_state(true);
    w->result = GetParam();
    connectUnit(3, { { "CLIP0001", "Promo", "1080 25p" } });
    addSegmentRow(QStringLiteral("CLIP0001"), QStringLiteral("0005"), false);
    window->playlistTableEditable = true;
    sim(0).clearReceived();
    ScriptedPrompts prompts;
    window->click("pbSavePlaylist");
    EXPECT_EQ(w->writes, 1);
    // After a refusal the row and the edit mode stay, so the playlist can be corrected and saved
    // again.
    EXPECT_EQ(window->tablePl->rowCount(), GetParam() ? 0 : 1);
    EXPECT_EQ(window->playlistTableEditable, !GetParam());
    // The unit's clips and playlists are read again after a save.
    EXPECT_EQ(sim(0).received().empty(), !GetParam());
    EXPECT_TRUE(prompts.messages.isEmpty());
    EXPECT_TRUE(window->allTimersRunning());
}

INSTANTIATE_TEST_SUITE_P(Cases, Z4Save, ::testing::Bool(),
    [](const auto &info) { return std::string(info.param ? "Written" : "Refused"); });

} // namespace

} // namespace korvelplaylists_test_unit
