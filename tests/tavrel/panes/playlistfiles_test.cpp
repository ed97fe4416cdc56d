// Playlist files: the device playlist and the CPL playlist against files
// written by hand from their line layout, byte for byte, read back through
// the one reader, and the reader's walk over options and clips.

#include "dbP_fixture.h"

#include "panes/playlistformat.h"

#include <QBuffer>

namespace playlistfiles_test_unit {

using namespace dbP_test;
using tavrel::test::ScriptedPrompts;

namespace
{

// The declared encoding fixes the bytes that follow: in the expected files é is the single byte
// E9, and the euro sign, which Latin-1 lacks, appears as a numeric reference.
const QByteArray kDeclaration = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n";

// Builds the option block the device writer is expected to produce, where LOOPMODE alone varies.
// Order and CRLF count, because the result is compared byte for byte.
QByteArray deviceOptions(const char *loop)
{
    // The leading QByteArray makes the additions join bytes; a plain literal plus a char pointer
    // would not compile. The closing quote literal and the three option lines merge into one
    // literal before the addition.
    return QByteArray("<OPTION NAME=\"LOOPMODE\" VALUE=\"") + loop + "\"/>\r\n"
        "<OPTION NAME=\"READONLY\" VALUE=\"OFF\"/>\r\n"
        "<OPTION NAME=\"PLAYBACK_VAR\" VALUE=\"OFF\"/>\r\n"
        "<OPTION NAME=\"PLAYBACK_SPEED\" VALUE=\"100\"/>\r\n";
}

class PlaylistFiles : public PlaylistPane
{
protected:
    void SetUp() override
    {
        // The base fixture comes first, because the lines below add to what it prepares.
        PlaylistPane::SetUp();
        addClip({ QStringLiteral("A") }, 0x10);
        // B carries its own category, while A keeps the default one.
        ClipFacts b { QStringLiteral("B") };
        b.category = QStringLiteral("trailer");
        addClip(b, 0x30);
        openDatabase();
        files = m_dir.filePath(QStringLiteral("lists"));
        QDir().mkpath(files);
    }

    // Puts a file into the lists folder and returns its full path. A failed write is recorded with
    // EXPECT, so the test goes on and still gets a path. Loops may pass the same name again to
    // replace the previous content.
    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = files + u'/' + name;
        EXPECT_TRUE(cdbtest::touch(path, bytes));
        return path;
    }

    // Reads column 0 only, so a test can compare the clips that arrived and their order without
    // spelling out timecodes.
    QStringList playlistNames() const
    {
        QStringList names;
        for (const QStringList &r : rowsOf(window->tablePl, 1))
            names << r[0];
        return names;
    }

    // Held without a trailing slash; whoever appends a file name supplies the slash.
    QString files;
};

TEST_F(PlaylistFiles, CplPlaylistIsWrittenLineByLineAndReadBack)
{
    // One title with the hard cases: markup characters, both kinds of quote, é inside Latin-1 and
    // the euro sign outside it. A hex escape runs on while hex digits follow, so the t and the
    // space after the escapes matter.
    const QString title = QString::fromUtf8("Trailer & <Promo> \"cut\" d'\xc3\xa9t\xc3\xa9 \xe2\x82\xac");
    // The second title already looks escaped. Its ampersand has to be escaped once more, giving
    // &amp;amp; in the file, or it would read back as "& stays".
    setCplRows({ { title, QStringLiteral("00:00:10:00"), uuidOf(QStringLiteral("A")) },
        { QStringLiteral("&amp; stays"), QStringLiteral("00:01:00:00"), uuidOf(QStringLiteral("B")) } });
    setComboText(window->cbCPLCategory, QStringLiteral("trailer"));
    // Stops here if the box did not take the entry; otherwise the byte comparison below would fail
    // for a reason that is hard to see.
    ASSERT_EQ(window->cbCPLCategory->currentText(), QStringLiteral("trailer"));
    const QString path = files + QStringLiteral("/show.cpl");
    ScriptedPrompts prompts;
    ASSERT_TRUE(window->writeCplPlaylistFile(path));

    // The apostrophe stays as it is, since the attribute values are delimited by double quotes.
    // The UUIDs come from the fixture's clips rather than from fixed text.
    const QByteArray golden = kDeclaration
        + "<CPL_PLAYLIST>\r\n"
          "<OPTION NAME=\"CONTENT_KIND\" VALUE=\"trailer\"/>\r\n"
          "<CLIPLIST>\r\n"
          "<CLIP TITLE=\"Trailer &amp; &lt;Promo&gt; &quot;cut&quot; d'\xe9t\xe9 &#8364;\" DURATION=\"00:00:10:00\" "
          "UUID=\""
        + uuidOf(QStringLiteral("A")).toLatin1()
        + "\"/>\r\n"
          "<CLIP TITLE=\"&amp;amp; stays\" DURATION=\"00:01:00:00\" UUID=\""
        + uuidOf(QStringLiteral("B")).toLatin1()
        + "\"/>\r\n"
          "</CLIPLIST>\r\n"
          "</CPL_PLAYLIST>\r\n";
    EXPECT_EQ(cdbtest::slurp(path), golden);

    // The rows are kept before the table is emptied, and the category is moved to another entry,
    // so a match after reading can only come from the file.
    const QList<QStringList> written = rowsOf(window->tableCPL, 3);
    window->tableCPL->setRowCount(0);
    setComboText(window->cbCPLCategory, QStringLiteral("feature"));
    window->readPlaylistFile(path);
    EXPECT_EQ(rowsOf(window->tableCPL, 3), written);
    EXPECT_EQ(window->cbCPLCategory->currentText(), QStringLiteral("trailer"));
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join(u'\n').toStdString();
    // Read items are not editable.
    EXPECT_FALSE(window->tableCPL->item(0, 0)->flags() & Qt::ItemIsEditable);
}

TEST_F(PlaylistFiles, EmptyCplTableWritesAnEmptyListThatOnlySetsTheCategory)
{
    // With no rows the CLIPLIST element is still written, with its opening and closing tags on
    // separate lines.
    setComboText(window->cbCPLCategory, QStringLiteral("trailer"));
    const QString path = files + QStringLiteral("/empty.cpl");
    ASSERT_TRUE(window->writeCplPlaylistFile(path));
    EXPECT_EQ(cdbtest::slurp(path),
        kDeclaration
            + "<CPL_PLAYLIST>\r\n<OPTION NAME=\"CONTENT_KIND\" VALUE=\"trailer\"/>\r\n<CLIPLIST>\r\n</CLIPLIST>\r\n"
              "</CPL_PLAYLIST>\r\n");
    // Moved away from the value in the file, so that finding "trailer" afterwards shows the reader
    // set it.
    setComboText(window->cbCPLCategory, QStringLiteral("feature"));
    window->readPlaylistFile(path);
    EXPECT_EQ(window->tableCPL->rowCount(), 0);
    EXPECT_EQ(window->cbCPLCategory->currentText(), QStringLiteral("trailer"));
}

TEST_F(PlaylistFiles, CplWriterRefusalsLeaveTheOldFile)
{
    // The existing content shows whether a refused write has already truncated or replaced the
    // file.
    const QString path = write(QStringLiteral("kept.cpl"), "old");
    // The first row is good and the second has a UUID that SetUp gave to no clip. The refusal thus
    // has to come before the file is touched, not when the bad row's line is reached.
    setCplRows({ { QStringLiteral("A"), QStringLiteral("00:00:10:00"), uuidOf(QStringLiteral("A")) },
        { QStringLiteral("Gone"), QStringLiteral("00:00:01:00"), cdbtest::uuidFrom(0x70) } });
    {
        // The inner scope ends this script of answers before the second one is set up below.
        ScriptedPrompts prompts;
        prompts.answer(QMessageBox::Ok);
        EXPECT_FALSE(window->writeCplPlaylistFile(path));
        ASSERT_EQ(prompts.messages.size(), 1);
        EXPECT_EQ(prompts.messages[0].text, QStringLiteral("Error: Failed to find database for Gone clip."));
        EXPECT_EQ(prompts.messages[0].icon, QMessageBox::Critical);
        EXPECT_EQ(prompts.messages[0].title, QStringLiteral("Tavrel"));
    }
    EXPECT_EQ(cdbtest::slurp(path), QByteArray("old"));

    // Without the unknown clip the rows pass the database check, and the next refusal comes from
    // creating the file.
    window->tableCPL->removeRow(1);
    ScriptedPrompts prompts;
    prompts.answer(QMessageBox::Ok);
    // The writer does not create missing folders; it reports the failure and returns false.
    EXPECT_FALSE(window->writeCplPlaylistFile(files + QStringLiteral("/no/such/folder/x.cpl")));
    EXPECT_EQ(prompts.texts(), QStringList { QStringLiteral("Failed to create playlist file.") });
}

TEST_F(PlaylistFiles, DevicePlaylistIsWrittenLineByLineAndReadBack)
{
    // The pairs are clip ID and title. The table shows titles while the file holds IDs, so the
    // writer has to look each title up on the unit; the ampersand in the second ID tests escaping
    // there.
    connectKorvel({ { QStringLiteral("OPEN0001"), QStringLiteral("Opening") },
        { QStringLiteral("ADS&0002"), QStringLiteral("Ads <2>") } });
    // Three kinds of row: a plain title, a title with markup characters, and a name with a leading
    // "!" for a clip the unit does not list. The loop texts are untidy as well: "3x" is written as
    // 3, "x" as 1 and "  12" as 12.
    const QList<QStringList> rows {
        { QStringLiteral("Opening"), QStringLiteral("00:00:00:00"), QStringLiteral("00:00:09:23"),
            QStringLiteral("00:00:10:00"), QStringLiteral("3x") },
        { QStringLiteral("Ads <2>"), QStringLiteral("00:00:01:00"), QStringLiteral("00:00:02:00"),
            QStringLiteral("00:00:01:01"), QStringLiteral("x") },
        { QStringLiteral("!GONE0003"), QStringLiteral("00:00:00:00"), QStringLiteral("00:00:00:24"),
            QStringLiteral("00:00:01:00"), QStringLiteral("  12") },
    };
    // Rows are built cell by cell, so the texts can be ones that inserting a clip would not
    // produce. The table takes ownership of the items.
    for (const QStringList &r : rows) {
        const int row = window->tablePl->rowCount();
        window->tablePl->insertRow(row);
        for (int col = 0; col < 5; ++col)
            window->tablePl->setItem(row, col, new QTableWidgetItem(r[col]));
    }
    window->cbLoopList->setChecked(false);
    // Two dots in the name, to show further down where the playlist name is cut.
    const QString path = files + QStringLiteral("/PROMO.V2.vcl");
    ScriptedPrompts prompts;
    ASSERT_TRUE(window->writeDevicePlaylistFile(path));
    // TITLE stays empty although the table holds titles. "!GONE0003" loses its mark and goes out
    // as a plain ID, without a lookup failure or a prompt.
    const QByteArray golden = kDeclaration + "<PLAYLIST>\r\n" + deviceOptions("OFF")
        + "<CLIPLIST>\r\n"
          "<CLIP TITLE=\"\" ID=\"OPEN0001\" TCIN=\"00:00:00:00\" TCOUT=\"00:00:09:23\" DURATION=\"00:00:10:00\" "
          "LOOPCOUNT=\"3\" ENABLE=\"ON\"/>\r\n"
          "<CLIP TITLE=\"\" ID=\"ADS&amp;0002\" TCIN=\"00:00:01:00\" TCOUT=\"00:00:02:00\" DURATION=\"00:00:01:01\" "
          "LOOPCOUNT=\"1\" ENABLE=\"ON\"/>\r\n"
          "<CLIP TITLE=\"\" ID=\"GONE0003\" TCIN=\"00:00:00:00\" TCOUT=\"00:00:00:24\" DURATION=\"00:00:01:00\" "
          "LOOPCOUNT=\"12\" ENABLE=\"ON\"/>\r\n"
          "</CLIPLIST>\r\n"
          "</PLAYLIST>\r\n";
    EXPECT_EQ(cdbtest::slurp(path), golden);
    EXPECT_TRUE(prompts.messages.isEmpty());

    // Table, loop box and name are all set to something the file does not say, so that each check
    // below proves the reader changed it.
    window->tablePl->setRowCount(0);
    window->cbLoopList->setChecked(true);
    window->edPlaylistName->setText(QStringLiteral("OLD"));
    prompts.answer(0); // "&Continue" for GONE0003
    window->readPlaylistFile(path);
    // One prompt for three entries: the two clips the unit lists are taken without asking.
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0].text, QStringLiteral("Cannot find clip ID GONE0003 on device Lobby"));
    EXPECT_EQ(prompts.messages[0].buttonTexts, (QStringList { QStringLiteral("&Continue"), QStringLiteral("&Cancel") }));
    // The round trip changes the loop column alone, because the file holds clean numbers. The
    // third row regains its "!", as the unit still does not list that ID.
    QList<QStringList> expected = rows;
    expected[0][4] = QStringLiteral("3");
    // A Korvel loop count of 0 reads 1, in the table as filled.
    expected[1][4] = QStringLiteral("1");
    expected[2][4] = QStringLiteral("12");
    EXPECT_EQ(rowsOf(window->tablePl, 5), expected);
    EXPECT_FALSE(window->cbLoopList->isChecked());
    // The base name ends at the first dot.
    EXPECT_EQ(window->edPlaylistName->text(), QStringLiteral("PROMO"));

    // A second write to the same path with an empty table: the shorter content has to replace the
    // old file completely, and the ticked box now gives LOOPMODE ON.
    window->cbLoopList->setChecked(true);
    window->tablePl->setRowCount(0);
    ASSERT_TRUE(window->writeDevicePlaylistFile(path));
    EXPECT_EQ(cdbtest::slurp(path),
        kDeclaration + "<PLAYLIST>\r\n" + deviceOptions("ON") + "<CLIPLIST>\r\n</CLIPLIST>\r\n</PLAYLIST>\r\n");
}

TEST_F(PlaylistFiles, DeviceRowWithoutItsClipWritesNothing)
{
    connectKorvel({ { QStringLiteral("OPEN0001"), QStringLiteral("Opening") } });
    window->tablePl->insertRow(0);
    // "Closing" has no "!" and is not on the unit, unlike the marked row in the test above, which
    // is written. The missing clip is reported and the write refused.
    window->tablePl->setItem(0, 0, new QTableWidgetItem(QStringLiteral("Closing")));
    const QString path = files + QStringLiteral("/LIST.vcl");
    ScriptedPrompts prompts;
    prompts.answer(QMessageBox::Ok);
    EXPECT_FALSE(window->writeDevicePlaylistFile(path));
    EXPECT_EQ(prompts.texts(), QStringList { QStringLiteral("Failed to find clip Closing") });
    // The refusal comes before the file is created, so no empty file is left behind.
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST_F(PlaylistFiles, ReaderWalksOptionsThenTheClipList)
{
    const QByteArray clip = "<CLIP TITLE=\"\" ID=\"OPEN0001\" TCIN=\"00:00:00:00\" TCOUT=\"00:00:09:23\" "
                            "DURATION=\"00:00:10:00\" LOOPCOUNT=\"1\" ENABLE=\"ON\"/>";
    // Options are taken up to the first other element or comment, and the clip list must follow
    // directly. With NAME in between, LOOPMODE has already ticked the box, yet no clip is read.
    // White space does not break either walk. Letter case counts for ENABLE, where "off" keeps the
    // clip, but not for LOOPMODE, where "on" ticks the box.
    const struct {
        const char *name;
        QByteArray body;
        bool loopAfter;
        QStringList names;
    } cases[] = {
        { "lower-case on ticks the loop box",
            "<PLAYLIST><OPTION NAME=\"LOOPMODE\" VALUE=\"on\"/><CLIPLIST>" + clip + "</CLIPLIST></PLAYLIST>", true,
            { "Opening" } },
        { "options after the clip list are ignored",
            "<PLAYLIST><CLIPLIST>" + clip + "</CLIPLIST><OPTION NAME=\"LOOPMODE\" VALUE=\"ON\"/></PLAYLIST>", false,
            { "Opening" } },
        { "an element between options and list reads no clip",
            "<PLAYLIST><OPTION NAME=\"LOOPMODE\" VALUE=\"ON\"/><NAME>x</NAME><CLIPLIST>" + clip
                + "</CLIPLIST></PLAYLIST>",
            true, {} },
        { "a comment between options and list reads no clip",
            "<PLAYLIST><OPTION NAME=\"LOOPMODE\" VALUE=\"ON\"/><!-- note --><CLIPLIST>" + clip
                + "</CLIPLIST></PLAYLIST>",
            true, {} },
        { "the clip walk ends at the first other node",
            "<PLAYLIST>\r\n  <CLIPLIST>\r\n    " + clip + "\r\n    <OTHER/>" + clip + "</CLIPLIST></PLAYLIST>", false,
            { "Opening" } },
        { "a disabled entry is dropped, unknown clip or not",
            "<PLAYLIST><CLIPLIST><CLIP ID=\"OPEN0001\" ENABLE=\"OFF\"/><CLIP ID=\"GONE0009\" ENABLE=\"OFF\"/>" + clip
                + "<CLIP ID=\"OPEN0001\" ENABLE=\"off\"/></CLIPLIST></PLAYLIST>",
            false, { "Opening", "Opening" } },
        { "a file that is not XML is ignored", "<PLAYLIST><CLIPLIST>" + clip, false, {} },
        { "another root is ignored", "<LIST><CLIPLIST>" + clip + "</CLIPLIST></LIST>", false, {} },
        { "an undeclared prefix does not parse",
            "<PLAYLIST><CLIPLIST><x:CLIP ID=\"OPEN0001\"/></CLIPLIST></PLAYLIST>", false, {} },
    };
    connectKorvel({ { QStringLiteral("OPEN0001"), QStringLiteral("Opening") } });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty table and a cleared box, so nothing carries over from the
        // case before, and a false loopAfter means the file did not tick it.
        window->tablePl->setRowCount(0);
        window->cbLoopList->setChecked(false);
        ScriptedPrompts prompts;
        // The case cut off in the middle has a complete clip before the break. It must not reach
        // the table, so filling has to wait until the whole document has parsed.
        window->readPlaylistFile(write(QStringLiteral("CASE.vcl"), kDeclaration + c.body));
        EXPECT_EQ(playlistNames(), c.names);
        EXPECT_EQ(window->cbLoopList->isChecked(), c.loopAfter);
        // No prompt in any case: a disabled entry with an unknown ID is dropped before the lookup
        // could ask about it, and files that do not parse are passed over silently.
        EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join(u'\n').toStdString();
    }
}

TEST_F(PlaylistFiles, MissingAttributesReadAsEmpty)
{
    connectKorvel({ { QStringLiteral("OPEN0001"), QStringLiteral("Opening") } });
    window->cbLoopList->setChecked(false);
    // No declaration, an option without name or value, and a clip with nothing but its ID. A clip
    // without ENABLE counts as enabled; just the text "OFF" drops one.
    window->readPlaylistFile(write(QStringLiteral("BARE.vcl"),
        "<PLAYLIST><OPTION/><CLIPLIST><CLIP ID=\"OPEN0001\"/></CLIPLIST></PLAYLIST>"));
    // An empty Korvel loop count reads 1.
    EXPECT_EQ(rowsOf(window->tablePl, 5), (QList<QStringList> { { "Opening", "", "", "", "1" } }));
    EXPECT_FALSE(window->cbLoopList->isChecked());
}

TEST_F(PlaylistFiles, DevicePlaylistNeedsAConnectedUnit)
{
    const QString path = write(QStringLiteral("LIST.vcl"),
        kDeclaration + "<PLAYLIST><OPTION NAME=\"LOOPMODE\" VALUE=\"ON\"/><CLIPLIST><CLIP ID=\"A\"/></CLIPLIST></PLAYLIST>");
    // No answers are scripted, since neither a missing nor a disconnected unit should raise a
    // prompt.
    ScriptedPrompts prompts;
    window->readPlaylistFile(path);
    EXPECT_EQ(window->tablePl->rowCount(), 0);
    // The file says LOOPMODE ON, so an unticked box shows that the reader stopped before applying
    // the options.
    EXPECT_FALSE(window->cbLoopList->isChecked());

    CDevice *unit = connectKorvel({});
    // State 0 is a unit that is present but not connected; it is treated like no unit at all.
    unit->state = 0;
    window->readPlaylistFile(path);
    EXPECT_EQ(window->tablePl->rowCount(), 0);
    EXPECT_FALSE(window->cbLoopList->isChecked());
    EXPECT_TRUE(prompts.messages.isEmpty());

    // The CPL playlist is read whatever the unit.
    window->readPlaylistFile(write(QStringLiteral("show.cpl"),
        kDeclaration + "<CPL_PLAYLIST><CLIPLIST><CLIP TITLE=\"T\" DURATION=\"D\" UUID=\"U\"/></CLIPLIST></CPL_PLAYLIST>"));
    EXPECT_EQ(rowsOf(window->tableCPL, 3), (QList<QStringList> { { "T", "D", "U" } }));
}

TEST_F(PlaylistFiles, CancelAtAMissingClipEmptiesBothTables)
{
    connectKorvel({ { QStringLiteral("OPEN0001"), QStringLiteral("Opening") } });
    // A row in the CPL table, to show that cancelling a device playlist empties this table as
    // well.
    setCplRows({ { QStringLiteral("A"), QStringLiteral("00:00:10:00"), uuidOf(QStringLiteral("A")) } });
    window->playlistTableEditable = true;
    window->edPlaylistName->setText(QStringLiteral("KEPT"));
    ScriptedPrompts prompts;
    // Answers are used in the order they are queued: first the question about the clip, then the
    // message that the playlist is invalid.
    prompts.answer(1); // "&Cancel"
    prompts.answer(QMessageBox::Ok);
    // The missing clip stands between two known ones, so the row already read has to be taken out
    // again and the entry after it must not be added.
    window->readPlaylistFile(write(QStringLiteral("NEW.vcl"),
        kDeclaration + "<PLAYLIST><OPTION NAME=\"LOOPMODE\" VALUE=\"ON\"/><CLIPLIST><CLIP ID=\"OPEN0001\"/>"
                       "<CLIP ID=\"GONE0002\"/><CLIP ID=\"OPEN0001\"/></CLIPLIST></PLAYLIST>"));
    EXPECT_EQ(prompts.texts(),
        (QStringList { QStringLiteral("Cannot find clip ID GONE0002 on device Lobby"), QStringLiteral("Invalid playlist") }));
    EXPECT_EQ(window->tablePl->rowCount(), 0);
    EXPECT_EQ(window->tableCPL->rowCount(), 0);
    EXPECT_FALSE(window->playlistTableEditable);
    // Cancelling does not undo the options, which were applied before the clips, while the name
    // field is not reached and keeps its text.
    EXPECT_TRUE(window->cbLoopList->isChecked());
    EXPECT_EQ(window->edPlaylistName->text(), QStringLiteral("KEPT"));
}

TEST_F(PlaylistFiles, NameFromTheFileMustPassThePlaylistNameCheck)
{
    connectKorvel({});
    // Twelve characters pass and thirteen do not; a space is refused, a hyphen and an underscore
    // are accepted. "x-1.a.b.vcl" is cut at the first dot to x-1 before the check.
    const struct {
        const char *file;
        const char *name;
    } cases[] = {
        { "PROMO.vcl", "PROMO" },
        { "EIGHT_CH.vcl", "EIGHT_CH" },
        { "TWELVE_CHARS.vcl", "TWELVE_CHARS" },
        { "THIRTEEN_CHAR.vcl", "" },
        { "my list.vcl", "" },
        { "x-1.a.b.vcl", "x-1" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        // A name that fails the check empties the field, so the old text does not stay behind
        // beside a different playlist.
        window->edPlaylistName->setText(QStringLiteral("OLD"));
        window->readPlaylistFile(write(QString::fromLatin1(c.file),
            kDeclaration + "<PLAYLIST><CLIPLIST></CLIPLIST></PLAYLIST>"));
        EXPECT_EQ(window->edPlaylistName->text(), QString::fromLatin1(c.name));
    }
}

TEST_F(PlaylistFiles, MissingFileIsReported)
{
    ScriptedPrompts prompts;
    prompts.answer(QMessageBox::Ok);
    // No unit is connected here, and a file that cannot be opened is still reported.
    window->readPlaylistFile(files + QStringLiteral("/none.cpl"));
    EXPECT_EQ(prompts.texts(), QStringList { QStringLiteral("Cannot open playlist file") });
}

TEST(PlaylistFormat, LoopCountTakesTheLeadingNumber)
{
    // Leading white space is skipped, one sign may stand directly before the digits, and the rest
    // of the text is ignored: "+4y" gives 4, "- 4" gives 0. Values beyond int stop at its limits.
    // The lowest int is written as a difference because 2147483648 does not fit an int literal.
    const struct {
        const char *text;
        int count;
    } cases[] = {
        { "3x", 3 }, { "x", 0 }, { "", 0 }, { "  7", 7 }, { "-2", -2 }, { "+4y", 4 }, { "- 4", 0 },
        { "99999999999", 2147483647 }, { "-99999999999", -2147483647 - 1 }, { "\t12 ", 12 },
    };
    for (const auto &c : cases)
        EXPECT_EQ(playlistLoopCount(QString::fromLatin1(c.text)), c.count) << c.text;
}

TEST(PlaylistFormat, EscapedValuesComeBackUnchanged)
{
    // An XML parser turns a raw tab or line break inside an attribute into a space, so these must
    // be written as character references to survive. The last character takes two UTF-16 units in
    // a QString but needs a single reference in the file.
    const QString hard = QString::fromUtf8("a\"b'c<d>&e&amp;\tf\ng\r\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xac");
    // The same text goes through the category and all three clip fields. The bytes must outlive
    // the buffer, which keeps a pointer to them and no copy.
    QByteArray bytes = cplPlaylistBytes(hard, { { hard, hard, hard } });
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    PlaylistDocument doc;
    ASSERT_TRUE(readPlaylistDocument(&buffer, doc));
    ASSERT_EQ(doc.options.size(), 1);
    EXPECT_EQ(doc.options[0].value, hard);
    ASSERT_EQ(doc.clips.size(), 1);
    EXPECT_EQ(doc.clips[0].title, hard);
    EXPECT_EQ(doc.clips[0].duration, hard);
    EXPECT_EQ(doc.clips[0].uuid, hard);
}

} // namespace

} // namespace playlistfiles_test_unit
