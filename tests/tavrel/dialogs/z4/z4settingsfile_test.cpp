// The Z4 settings file: the golden file loads into the records it describes
// and a save writes it again byte for byte; refused files change nothing.

#include "z4test_support.h"

#include "gui/prompt_testutil.h"
#include "testutil.h"

#include <QDir>
#include <QTemporaryDir>

namespace z4settingsfile_test_unit {

namespace {

using namespace z4test;
using tavrel::test::ScriptedPrompts;

// The settings bytes of data/settings.xml, pages 0-6, 8-10.
const std::map<int, std::vector<int>> kGolden = {
    {0, {0, 0, 1, 1, 255, 2, 3, 37, 0, 1, 0, 255, 0, 84}},
    {1, {255, 25, 2, 0, 1, 3, 4, 1}},
    {2, {6, 8, 17, 99, 3, 1, 1, 0}},
    {3, {8, 10, 20, 30, 40, 50, 60, 70, 1, 1}},
    {4, {1, 255, 1, 255, 33, 1, 0xFF, 0x38, 0x01, 0x2C, 1, 0xF6}},
    {5, {4, 7, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
    {6, {7, 12, 16, 0, 1, 9}},
    {8, {1, 2, 0, 0, 1, 4, 3, 1, 0, 1, 1, 0}},
    {9, {0, 10, 200, 30, 164, 165, 255, 70}},
    {10, {1, 30, 0, 40, 0, 1, 0, 1, 1, 1, 0, 9, 20}},
};

// The tests pass this same path to loadFile and expect it again in fileName and in the window
// title, so the dialog has to keep the path as it was given.
QString golden()
{
    return tavrel::test::dataPath(QStringLiteral("tavrel/dialogs/z4/data/settings.xml"));
}

// Byte 0 of a record is its page number, so entry b of a kGolden list belongs at r[page][b + 1]:
// page 9 starts {0, 10, ...}, which means r[9][1] is 0 and r[9][2] is 10. Bytes past the end of a
// list are not compared, and page 7 has no list.
void expectGoldenRecords(const z4::PageRecords &r)
{
    for (const auto &[page, bytes] : kGolden) {
        EXPECT_EQ(r[page][0], page);
        for (size_t b = 0; b < bytes.size(); ++b)
            EXPECT_EQ(r[page][b + 1], bytes[b]) << "page " << page << " byte " << b + 1;
    }
}

TEST(Z4SettingsFile, GoldenFileParsesIntoItsRecords)
{
    z4::PageRecords r = z4::blankRecords();
    z4::PageFlags inFile{};
    ASSERT_EQ(z4::parseSettingsFile(tavrel::test::readAll(golden()), &r, &inFile), z4::LoadResult::Ok);
    expectGoldenRecords(r);
    // Page 7 is not in the golden file, so its flag has to stay false while the other pages report
    // true.
    for (int p = 0; p < z4::kPageCount; ++p)
        EXPECT_EQ(inFile[p], p != 7) << p;
    EXPECT_EQ(z4::settingsFileBytes(r), tavrel::test::readAll(golden()));
}

// Page 6 starts with known bytes and page 7 with a zero at byte 3, so the result shows which bytes
// came from the text and which were left alone.
TEST(Z4SettingsFile, ByteValuesAndPartialPages)
{
    z4::PageRecords r = z4::blankRecords();
    r[6] = TestDlg::record(6, {1, 2, 3, 4, 5, 6});
    r[7][3] = 0;
    // Numbers may carry spaces and a sign, and a byte keeps its low eight bits: 300 becomes 300 -
    // 256 = 44 and -1 becomes 255. The unknown FOO element ends the reading of its page, so the 9
    // after it is dropped and byte 3 keeps its earlier 3. Page 7 is read after that, but the XML
    // comment ends the reading of the whole file, so page 1 stays blank.
    const QByteArray text = "<?xml version=\"1.0\"?>\n<VELMORA_Z4_SETTINGS>\n"
                            "<PAGE><ID> +6</ID><BYTE>300</BYTE><BYTE> -1 </BYTE><FOO/><BYTE>9</BYTE></PAGE>\n"
                            "<PAGE><ID>7</ID><BYTE>1</BYTE><BYTE>2</BYTE><BYTE>3</BYTE></PAGE>\n"
                            "<!-- the rest is not read -->\n"
                            "<PAGE><ID>1</ID><BYTE>77</BYTE></PAGE>\n"
                            "</VELMORA_Z4_SETTINGS>\n";
    ASSERT_EQ(z4::parseSettingsFile(text, &r, nullptr), z4::LoadResult::Ok);
    EXPECT_EQ(r[6], TestDlg::record(6, {44, 255, 3, 4, 5, 6}));
    EXPECT_EQ(r[7][3], 3);
    EXPECT_EQ(r[1], z4::blankRecords()[1]);
}

// Each test gets its own temporary folder and a fresh dialog. The host is declared before the
// dialog because the dialog takes its address, and members are destroyed in reverse order, so the
// host outlives it.
class FileDialog : public ::testing::Test
{
protected:
    QString path(const QString &name) const { return dir.filePath(name); }
    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString p = path(name);
        // An EXPECT is needed here, since the ASSERT macros of gtest return without a value and do
        // not compile in a function that returns a QString.
        EXPECT_TRUE(tavrel::test::writeAll(p, bytes));
        return p;
    }

    QTemporaryDir dir;
    Host host;
    TestDlg dlg{&host};
    ScriptedPrompts prompts;
};

// Loading the golden file first is what lets the save go ahead; without any pages read the dialog
// refuses to save.
TEST_F(FileDialog, GoldenFileLoadsAndSavesBackByteForByte)
{
    dlg.loadFile(golden());
    EXPECT_TRUE(prompts.messages.isEmpty());
    expectGoldenRecords(dlg.pageRecords);
    EXPECT_EQ(dlg.windowTitle(), "Z4-UHD Device settings - " + golden());
    EXPECT_EQ(dlg.fileName, golden());

    // The answer is set before the click because the click itself asks for the file. The chosen
    // name has no extension, so the file is written as copy.xml and the title follows the written
    // name, not the chosen one.
    prompts.choose(path(QStringLiteral("copy")));
    dlg.button("pb_SaveAs")->click();
    ASSERT_EQ(prompts.fileRequests.size(), 1);
    EXPECT_EQ(prompts.fileRequests[0].kind, gui::FileRequest::SaveFile);
    EXPECT_EQ(prompts.fileRequests[0].caption, "Save Configuration file");
    EXPECT_EQ(prompts.fileRequests[0].filter, "Device Description File (*.xml)");
    EXPECT_EQ(tavrel::test::readAll(path(QStringLiteral("copy.xml"))), tavrel::test::readAll(golden()));
    EXPECT_EQ(dlg.windowTitle(), "Z4-UHD Device settings - " + path(QStringLiteral("copy.xml")));

    // What was just saved loads again without a word.
    prompts.choose(path(QStringLiteral("copy.xml")));
    dlg.button("pb_Open")->click();
    EXPECT_EQ(prompts.fileRequests.last().caption, "Open Configuration file");
    EXPECT_TRUE(prompts.messages.isEmpty());
    expectGoldenRecords(dlg.pageRecords);
}

// The cases fit a case-sensitive search for ".xml" anywhere in the name: "settings.XML" gets a
// second extension, while "old.xml.bak" and "cfg.xmlx" contain the text already and stay as they
// are.
TEST_F(FileDialog, SaveNamesGetXmlOnlyWhenTheyHaveNoneAndBackslashesTurn)
{
    dlg.loadFile(golden());
    const struct {
        QString chosen;
        QString written;
    } cases[] = {
        {QStringLiteral("settings"), QStringLiteral("settings.xml")},
        {QStringLiteral("settings.XML"), QStringLiteral("settings.XML.xml")},
        {QStringLiteral("old.xml.bak"), QStringLiteral("old.xml.bak")},
        {QStringLiteral("cfg.xmlx"), QStringLiteral("cfg.xmlx")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.chosen.toStdString());
        // The whole path is handed over with backslashes. Where a backslash is an ordinary file
        // name character, the file reaches the temporary folder because the dialog turns them into
        // slashes.
        prompts.choose(QString(dir.path()).replace(u'/', u'\\') + u'\\' + c.chosen);
        dlg.button("pb_SaveAs")->click();
        EXPECT_TRUE(QFile::exists(path(c.written)));
        EXPECT_EQ(dlg.windowTitle(), "Z4-UHD Device settings - " + path(c.written));
    }
    // Cancelled: nothing happens.
    prompts.choose(QString());
    dlg.button("pb_SaveAs")->click();
    EXPECT_EQ(dlg.windowTitle(), "Z4-UHD Device settings - " + path(QStringLiteral("cfg.xmlx")));
    EXPECT_TRUE(prompts.messages.isEmpty());
}

// The refusal comes before the file prompt, so no request is recorded. The message lists the pages
// lacking data; page 7 is not among them, just as the golden file does without it.
TEST_F(FileDialog, SaveBeforeAnyReadIsRefused)
{
    prompts.answerAllWith(QMessageBox::Ok);
    dlg.button("pb_SaveAs")->click();
    EXPECT_TRUE(prompts.fileRequests.isEmpty());
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_TRUE(prompts.messages[0].text.startsWith("Error: settings pages 0, 1, 2, 3, 4, 5, 6, 8, 9, 10 were not"));
    EXPECT_EQ(dlg.windowTitle(), "Z4-UHD Device settings - Untitled");
}

TEST_F(FileDialog, RefusedFilesChangeNothing)
{
    prompts.answerAllWith(QMessageBox::Ok);
    dlg.loadFile(golden());
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n";
    // Text that is not complete XML gives "Cannot open file", while well-formed XML with a wrong
    // structure or value gives "Invalid file format". In "misplaced ID" and "letters" a valid byte
    // comes before the bad part, so a reader that stored bytes as it went would already have
    // changed page 1.
    const struct {
        const char *name;
        QByteArray bytes;
        QString message;
    } cases[] = {
        {"empty", QByteArray(), QStringLiteral("Cannot open file")},
        {"unclosed", head + "<VELMORA_Z4_SETTINGS><PAGE><ID>1</ID>", QStringLiteral("Cannot open file")},
        {"wrong root", head + "<Velmora_Z4_Settings></Velmora_Z4_Settings>", QStringLiteral("Invalid file format")},
        {"misplaced ID",
         head + "<VELMORA_Z4_SETTINGS><PAGE><ID>1</ID><BYTE>9</BYTE></PAGE>"
                "<PAGE><BYTE>1</BYTE><ID>2</ID></PAGE></VELMORA_Z4_SETTINGS>",
         QStringLiteral("Invalid file format")},
        {"page 11", head + "<VELMORA_Z4_SETTINGS><PAGE><ID>11</ID></PAGE></VELMORA_Z4_SETTINGS>",
         QStringLiteral("Invalid file format")},
        {"page -1", head + "<VELMORA_Z4_SETTINGS><PAGE><ID>-1</ID></PAGE></VELMORA_Z4_SETTINGS>",
         QStringLiteral("Invalid file format")},
        {"15 bytes",
         head + "<VELMORA_Z4_SETTINGS><PAGE><ID>10</ID>" + QByteArray("<BYTE>1</BYTE>").repeated(15) +
             "</PAGE></VELMORA_Z4_SETTINGS>",
         QStringLiteral("Invalid file format")},
        {"letters", head + "<VELMORA_Z4_SETTINGS><PAGE><ID>1</ID><BYTE>1</BYTE><BYTE>12a</BYTE></PAGE></VELMORA_Z4_SETTINGS>",
         QStringLiteral("Invalid file format")},
        {"empty byte", head + "<VELMORA_Z4_SETTINGS><PAGE><ID>1</ID><BYTE></BYTE></PAGE></VELMORA_Z4_SETTINGS>",
         QStringLiteral("Invalid file format")},
    };
    const z4::PageRecords before = dlg.pageRecords;
    const QString title = dlg.windowTitle();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Messages pile up across loads, so they are cleared to let the count of one hold for each
        // case.
        prompts.messages.clear();
        dlg.loadFile(write(QString::fromLatin1(c.name), c.bytes));
        ASSERT_EQ(prompts.messages.size(), 1);
        EXPECT_EQ(prompts.messages[0].text, c.message);
        EXPECT_EQ(prompts.messages[0].title, "Tavrel");
        EXPECT_EQ(prompts.messages[0].icon, QMessageBox::Critical);
        EXPECT_EQ(dlg.pageRecords, before);
        EXPECT_EQ(dlg.windowTitle(), title);
    }
    prompts.messages.clear();
    dlg.loadFile(path(QStringLiteral("missing.xml")));
    EXPECT_EQ(prompts.texts(), QStringList{QStringLiteral("Cannot open file")});
    // Far larger than any settings file: not read at all.
    QByteArray huge = tavrel::test::readAll(golden());
    // The padding is 2 << 20 = 2097152 spaces before the closing tag. Blanks there keep the XML
    // well formed, so the size alone causes the refusal.
    huge.insert(huge.indexOf("</VELMORA_Z4_SETTINGS>"), QByteArray(2 << 20, ' '));
    prompts.messages.clear();
    dlg.loadFile(write(QStringLiteral("huge.xml"), huge));
    EXPECT_EQ(prompts.texts(), QStringList{QStringLiteral("Cannot open file")});
    EXPECT_EQ(dlg.pageRecords, before);

    prompts.messages.clear();
    // The parent folders do not exist and the save does not create them. The title must stay on
    // the last file that was loaded.
    dlg.saveFile(path(QStringLiteral("no/such/folder/x.xml")));
    EXPECT_EQ(prompts.texts(), QStringList{QStringLiteral("Cannot create file")});
    EXPECT_EQ(dlg.windowTitle(), title);
}

// In the second body a comment stands before the page, which ends the reading, so its byte 5 is
// not taken. Both files still count as loaded: no message appears and the title moves to the new
// path.
TEST_F(FileDialog, EmptyRootLoadsWithoutChangingRecords)
{
    dlg.loadFile(golden());
    const z4::PageRecords before = dlg.pageRecords;
    for (const char *body : {"<VELMORA_Z4_SETTINGS/>", "<VELMORA_Z4_SETTINGS><!-- x --><PAGE><ID>1</ID><BYTE>5</BYTE></PAGE></VELMORA_Z4_SETTINGS>"}) {
        const QString p = write(QStringLiteral("empty.xml"), body);
        dlg.loadFile(p);
        EXPECT_TRUE(prompts.messages.isEmpty());
        EXPECT_EQ(dlg.pageRecords, before);
        EXPECT_EQ(dlg.windowTitle(), "Z4-UHD Device settings - " + p);
    }
}

// The golden load sets the values that the second file is compared with. Page 9 goes from 0 to 1
// in its first byte and is marked for commit. Page 5 goes from 4 to 1 in a combo box, which shows
// the new choice but leaves the page unmarked.
TEST_F(FileDialog, LoadMarksPagesWhoseSpinBoxesChanged)
{
    dlg.loadFile(golden());
    // Page 9 levels and a chase mode differ in the second file.
    QByteArray text = tavrel::test::readAll(golden());
    // The search text must match the golden file exactly, including its \r\n line ends, because
    // replace() leaves the text as it is when nothing matches.
    text.replace("<ID>9</ID>\r\n<BYTE>0</BYTE>", "<ID>9</ID>\r\n<BYTE>1</BYTE>");
    text.replace("<ID>5</ID>\r\n<BYTE>4</BYTE>", "<ID>5</ID>\r\n<BYTE>1</BYTE>");
    dlg.loadFile(write(QStringLiteral("changed.xml"), text));
    EXPECT_TRUE(prompts.messages.isEmpty());
    EXPECT_TRUE(dlg.modified[9]);
    EXPECT_FALSE(dlg.modified[5]);
    EXPECT_TRUE(dlg.button("pbCommit9")->isEnabled());
    EXPECT_FALSE(dlg.button("pbCommit5")->isEnabled());
    EXPECT_EQ(dlg.combo("item_5_0")->currentText(), "LTC");
}

} // namespace

} // namespace z4settingsfile_test_unit
