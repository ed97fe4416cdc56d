// What each settings page shows of its record and what it reads back, as
// tables of cases; bytes that no widget edits go back unchanged for every
// value; the General tab's dependent lists and the drop-frame rule of page 8.

#include "z4test_support.h"

#include "gui/prompt_testutil.h"
#include "testutil.h"

namespace dlgz4pages_test_unit {

namespace {

using namespace z4test;

// One row of the table: the bytes put into a page's record, what some of its widgets must then
// show, and the bytes that must come back. A row may name only the widgets it cares about;
// page1_field_101 names none and checks the bytes alone.
struct PageCase {
    const char *name;
    int page;
    std::vector<int> in;                            // settings bytes from byte 1
    std::vector<std::pair<const char *, QString>> shows; // widget, text or value
    std::vector<int> back;                          // settings bytes read back
};

// Builds a whole record from the settings bytes alone. Byte 0 takes the page number, so list index
// i lands in record byte i + 1, and bytes past the end of the list stay zero. The list must fit
// the record, as nothing here checks its length.
z4::PageRecord toRecord(int page, const std::vector<int> &bytes)
{
    z4::PageRecord r{};
    r[0] = quint8(page);
    // For page 4 with {5, 255, 7} this gives r[0] = 4, r[1] = 5, r[2] = 255 and r[3] = 7.
    for (size_t i = 0; i < bytes.size(); ++i)
        r[i + 1] = quint8(bytes[i]);
    return r;
}

// Gives a widget's value as text, so that lists and number fields fit the same table column. A
// combo box gives its current text; a widget of another kind is cast to a spin box without a
// check, so the table may name only those two kinds.
QString shown(TestDlg &d, const char *name)
{
    QWidget *w = d.w<QWidget>(name);
    if (auto *c = qobject_cast<QComboBox *>(w))
        return c->currentText();
    return QString::number(static_cast<QSpinBox *>(w)->value());
}

// What a list shows when the record's byte matches none of its items. It has to stay above kCases:
// the rows copy this string during start-up, and objects in one source file are set up in the
// order they are defined.
const QString U = QStringLiteral("Undefined");

// Where "in" and "back" differ, the widget settles on one form of the value. On page 0 a 1 in byte
// 2 shows "On" and returns as 255; on page 2 a 12 in byte 2 is cut to 10. Page 4 holds signed
// pairs, high byte first: 0xFF 0x38 is -200, and 0x03 0xE8 (1000) is cut to 999, or 0x03 0xE7. A
// byte shown as "Undefined" comes back as it was. Rows with "hidden" in their name have bytes that
// the widget does not display, such as the 10 behind the "0" of item_3_1.
const PageCase kCases[] = {
    {"page0_zeros", 0, std::vector<int>(14, 0),
     {{"item_0_0", "Remote"}, {"item_0_1", "Off"}, {"item_0_2", "Auto/Bilevel"}, {"item_0_3", "LTC"},
      {"item_0_4", "Non Drop"}, {"item_0_5", "Top Left"}, {"item_0_6", "White/Black"}, {"item_0_7", "DVW500"},
      {"item_0_8", "Off"}, {"item_0_9", "P2"}, {"item_0_10", "P2"}, {"item_0_11", "Off"}, {"item_0_12", "None"},
      {"item_0_13", U}},
     {0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"page0_sync9_local", 0, {7, 0, 9, 5, 0, 0, 0, 80, 0, 0, 0, 0, 0, 80},
     {{"item_0_0", "Local"}, {"item_0_2", "Auto/Bilevel"}, {"item_0_3", "ATC"}, {"item_0_13", "1R/P"}},
     {1, 0, 0, 5, 0, 0, 0, 80, 0, 0, 0, 0, 0, 80}},
    {"page0_atime_drop", 0, {0, 1, 1, 1, 1, 5, 4, 85, 200, 1, 1, 1, 0, 0x54},
     {{"item_0_1", "On"}, {"item_0_2", "TriLevel"}, {"item_0_3", "A-Time drop"}, {"item_0_4", "Drop"},
      {"item_0_5", "Bottom Left"}, {"item_0_6", "Disable"}, {"item_0_7", "Korveldev"}, {"item_0_9", "LD"},
      {"item_0_10", "LD"}, {"item_0_11", U}, {"item_0_13", "1R-1P"}},
     {0, 255, 1, 1, 255, 5, 4, 85, 200, 1, 1, 1, 0, 0x54}},
    {"page0_ltc_drop", 0, {0, 0, 6, 3, 255, 6, 5, 96, 0, 0, 0, 255, 3, 82},
     {{"item_0_2", "Internal"}, {"item_0_3", "LTC"}, {"item_0_4", "Drop"}, {"item_0_5", U}, {"item_0_6", U},
      {"item_0_7", "Korveldev Limited"}, {"item_0_11", "On"}, {"item_0_12", U}, {"item_0_13", "1P-1P"}},
     {0, 0, 6, 3, 255, 6, 5, 96, 0, 0, 0, 255, 3, 82}},
    {"page0_louth", 0, {0, 0, 0, 3, 0, 0, 0, 112, 0, 5, 2, 0, 0, 80},
     {{"item_0_7", "Louth"}, {"item_0_9", "VDCP"}, {"item_0_10", U}},
     {0, 0, 0, 3, 0, 0, 0, 112, 0, 5, 2, 0, 0, 80}},
    {"page0_unknown_emulation", 0, {0, 0, 0, 3, 0, 0, 0, 7, 0, 1, 0, 0, 0, 80},
     {{"item_0_7", U}, {"item_0_9", "LD"}, {"item_0_10", "P2"}},
     {0, 0, 0, 3, 0, 0, 0, 7, 0, 1, 0, 0, 0, 80}},
    {"page0_odd_mode_bytes", 0, {0, 2, 3, 4, 2, 0, 0, 80, 0, 0, 0, 0, 0, 80},
     {{"item_0_1", U}, {"item_0_2", U}, {"item_0_3", U}, {"item_0_4", U}},
     {0, 2, 3, 4, 2, 0, 0, 80, 0, 0, 0, 0, 0, 80}},

    {"page1_all_items", 1, {0xFF, 25, 2, 0x00, 1, 3, 4, 1},
     {{"item_1_0", "100%"}, {"item_1_1", "25"}, {"item_1_2", "Play Only"}, {"item_1_3", "Normal"},
      {"item_1_4", "EE Mode"}, {"item_1_5", "Audio 7&8"}, {"item_1_6", "limit to 2000"},
      {"item_1_7", "Play recording only"}},
     {0xFF, 25, 2, 0x00, 1, 3, 4, 1}},
    {"page1_undefined", 1, {1, 7, 3, 1, 2, 4, 5, 2},
     {{"item_1_0", U}, {"item_1_1", "7"}, {"item_1_2", U}, {"item_1_3", U}, {"item_1_4", U}, {"item_1_5", U},
      {"item_1_6", U}, {"item_1_7", U}},
     {1, 7, 3, 1, 2, 4, 5, 2}},
    {"page1_field_101", 1, {0, 101, 0, 0, 0, 0, 0, 0}, {}, {0, 101, 0, 0, 0, 0, 0, 0}},

    {"page2_clamped", 2, {0, 12, 33, 44, 3, 2, 0x80, 1},
     {{"item_2_0", "4"}, {"item_2_1", "10"}, {"item_2_4", "Video Only"}, {"item_2_5", "SDI Audio"},
      {"item_2_5_2", "SDI Audio"}, {"item_2_6", "Play Only"}, {"item_2_7", "End of recording"}},
     {4, 10, 33, 44, 3, 2, 1, 1}},
    {"page2_odd", 2, {5, 9, 0, 0, 2, 5, 0, 2},
     {{"item_2_0", "5"}, {"item_2_1", "9"}, {"item_2_4", U}, {"item_2_5", U}, {"item_2_5_2", U},
      {"item_2_6", "Play & Record"}, {"item_2_7", U}},
     {5, 9, 0, 0, 2, 5, 0, 2}},

    {"page3_hidden_kept", 3, {8, 10, 20, 30, 40, 50, 60, 70, 1, 1},
     {{"item_3_0", "Composite"}, {"item_3_1", "0"}, {"item_3_8", "On"}, {"item_3_9", "Enable"}},
     {8, 10, 20, 30, 40, 50, 60, 70, 1, 1}},
    {"page3_undefined", 3, {0, 0, 0, 0, 0, 0, 0, 0, 2, 0}, {{"item_3_8", U}}, {0, 0, 0, 0, 0, 0, 0, 0, 2, 0}},

    {"page4_values", 4, {5, 255, 7, 9, 33, 7, 0xFF, 0x38, 0x40, 0x00, 3, 0xF6},
     {{"item_4_0", "YUV"}, {"item_4_1", "On"}, {"item_4_2", "IRE0"}, {"item_4_3", "Off"}, {"item_4_4", "0"},
      {"item_4_5", "On"}, {"item_4_6", "-200"}, {"item_4_7", "16383"}, {"item_4_8", "On"}, {"item_4_9", "-10"}},
     {5, 255, 7, 9, 33, 1, 0xFF, 0x38, 0x3F, 0xFF, 3, 0xF6}},
    {"page4_bounds", 4, {0, 1, 0, 0, 0, 0, 0x03, 0xE8, 0, 0, 0, 0x0B},
     {{"item_4_1", U}, {"item_4_5", "Off"}, {"item_4_6", "999"}, {"item_4_7", "0"}, {"item_4_9", "10"}},
     {0, 1, 0, 0, 0, 0, 0x03, 0xE7, 0, 0, 0, 0x0A}},

    {"page5_undefined_chase", 5, {3, 0, 2, 9, 8, 7, 6, 5, 4, 3, 2, 1},
     {{"item_5_0", U}, {"item_5_0_2", U}, {"item_5_1", "0"}, {"item_5_2", "2"}},
     {3, 0, 2, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
    {"page5_playlock", 5, {5, 200, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {{"item_5_0", "Playlock mode"}, {"item_5_0_2", "Playlock mode"}, {"item_5_1", "10"}, {"item_5_2", "10"}},
     {5, 10, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"page5_ticks3", 5, {0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {{"item_5_2", U}},
     {0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}},

    {"page6_hidden_kept", 6, {7, 12, 16, 0, 1, 9},
     {{"item_6_0", "0"}, {"item_6_1", "10 Mhz"}, {"item_6_2", "8 bits"}, {"item_6_3", "Player Only"},
      {"item_6_4", "On"}},
     {7, 12, 16, 0, 1, 9}},
    {"page6_type2", 6, {0, 0, 0, 2, 0, 0}, {{"item_6_3", U}}, {0, 0, 0, 2, 0, 0}},

    {"page8_720p50", 8, {2, 21, 1, 3, 1, 0, 3, 1, 1, 1, 1, 1},
     {{"item_8_0", "Uncompressed 12 bits"}, {"item_8_1", "720 50p"}, {"item_8_2", "Extended"}, {"item_8_3", "444"},
      {"item_8_4", "10 bits"}, {"item_8_5", "No Audio Track"}, {"item_8_6", "Multi File System"},
      {"item_8_7", "Drop frame"}, {"item_8_8", "On"}, {"item_8_9", "Z4"}, {"item_8_10", "32 bits"},
      {"item_8_11", "Extended"}},
     {2, 21, 1, 3, 1, 1, 3, 1, 1, 1, 1, 1}},
    {"page8_2k48i", 8, {0, 35, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0}, {{"item_8_1", "2K 48i"}, {"item_8_5", "8 Audio Tracks"}},
     {0, 35, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0}},
    {"page8_undefined", 8, {5, 17, 2, 4, 2, 1, 0, 2, 2, 2, 2, 2},
     {{"item_8_0", U}, {"item_8_1", U}, {"item_8_2", U}, {"item_8_3", U}, {"item_8_4", U}, {"item_8_5", U},
      {"item_8_7", U}, {"item_8_8", U}, {"item_8_9", U}, {"item_8_10", U}, {"item_8_11", U}},
     {5, 17, 2, 4, 2, 1, 0, 2, 2, 2, 2, 2}},

    {"page9_levels", 9, {0, 10, 20, 30, 40, 50, 255, 165},
     {{"item_9_0", "0"}, {"item_9_6", "255"}, {"item_9_7", "165"}}, {0, 10, 20, 30, 40, 50, 255, 165}},

    {"page10_values", 10, {1, 30, 0, 40, 0, 1, 0, 1, 1, 1, 0, 9, 20},
     {{"item_10_0", "On"}, {"item_10_2", "On"}, {"item_10_4", "Disable"}, {"item_10_5", "All"},
      {"item_10_6", "Off"}, {"item_10_7", "Disable"}, {"item_10_8", "Enable"}, {"item_10_9", "Disable"},
      {"item_10_10", "Enable"}, {"item_10_11", "9"}, {"item_10_12", "20"}},
     {1, 30, 0, 40, 0, 1, 0, 1, 1, 1, 0, 9, 20}},
    {"page10_lines", 10, {0, 0, 0, 0, 1, 0, 5, 0, 0, 3, 0, 0, 6},
     {{"item_10_0", "Off"}, {"item_10_4", "Enable"}, {"item_10_6", U}, {"item_10_7", "Enable"},
      {"item_10_9", U}, {"item_10_11", "Auto"}, {"item_10_12", U}},
     {0, 0, 0, 0, 1, 0, 5, 0, 0, 3, 0, 0, 6}},
    {"page10_line21", 10, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 21, 7}, {{"item_10_11", U}, {"item_10_12", "7"}, {"item_10_10", U}},
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 21, 7}},
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of PageCase. Without
// it a failing case would be printed as a raw dump of the struct's bytes.
void PrintTo(const PageCase &c, std::ostream *os)
{
    *os << c.name;
}

// Holds no state of its own: each case builds a new host and dialog, so no row depends on the rows
// before it.
class PageShowAndReadBack : public ::testing::TestWithParam<PageCase>
{
};

// Runs one row both ways, from record to widgets and from widgets to record, then shows the same
// record a second time to catch list entries that pile up.
TEST_P(PageShowAndReadBack, ShowsAndReadsBack)
{
    const PageCase &c = GetParam();
    Host host;
    TestDlg d(&host);
    const z4::PageRecord r = toRecord(c.page, c.in);
    d.pageRecords[c.page] = r;
    d.showRecord(r);
    for (const auto &[name, text] : c.shows)
        EXPECT_EQ(shown(d, name), text) << name;
    // The whole records are compared, so the page number in byte 0 and the zero bytes after the
    // listed ones must survive as well.
    EXPECT_EQ(d.readBack(r), toRecord(c.page, c.back));
    // Showing again leaves one "Undefined" per list.
    d.showRecord(r);
    // Looks at the lists of the whole dialog, not just those of the page shown, because showing
    // one page can alter a list on another.
    for (QComboBox *combo : d.findChildren<QComboBox *>())
        EXPECT_LE(d.items(combo->objectName().toLatin1().constData()).count(U), 1) << combo->objectName().toStdString();
}

// The row's name becomes the last part of the test's name, so names must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Z4Pages, PageShowAndReadBack, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<PageCase> &info) { return std::string(info.param.name); });

// A record of settings that round-trip, per page (those of the test file).
z4::PageRecords stableRecords()
{
    // The file's pages are read over blank records, so a page that the file lacks would still have
    // a defined content.
    z4::PageRecords r = z4::blankRecords();
    const z4::PageFlags none{};
    z4::PageFlags seen = none;
    // An ASSERT cannot be used in a function that returns a value, so a failed parse is reported
    // here and the test goes on with whatever the records hold.
    EXPECT_EQ(z4::parseSettingsFile(tavrel::test::readAll(tavrel::test::dataPath(
                                        QStringLiteral("tavrel/dialogs/z4/data/settings.xml"))),
                  &r, &seen),
        z4::LoadResult::Ok);
    return r;
}

// Tries all 256 values in each of 87 bytes, one byte at a time, and expects the record back
// unchanged. This covers values that have no item as well as those that do.
TEST(Z4Pages, BytesNoWidgetChangesComeBackForEveryValue)
{
    // Maps a page to record byte numbers, counted with the page number as byte 0. The bytes left
    // out are those that the table above shows being rewritten: for example page 0 byte 4, where 0
    // returns as 3, page 5 byte 2, where 200 returns as 10, and page 8 byte 6, where 0 returns as
    // 1. If a widget starts to limit or rewrite its byte, that byte no longer belongs here.
    const std::map<int, std::vector<int>> untouched = {
        {0, {6, 7, 8, 9, 10, 11, 12, 13, 14}},
        {1, {1, 2, 3, 4, 5, 6, 7, 8}},
        {2, {3, 4, 5, 6, 8}},
        {3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {4, {1, 2, 3, 4, 5, 11}},
        {5, {1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {6, {1, 2, 3, 4, 5, 6}},
        {8, {1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12}},
        {9, {1, 2, 3, 4, 5, 6, 7, 8}},
        {10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
    };
    const z4::PageRecords base = stableRecords();
    Host host;
    // One dialog serves all the values, so anything a list keeps from the value before, such as an
    // added "Undefined", must not affect the next one.
    TestDlg d(&host);
    for (const auto &[page, bytes] : untouched) {
        for (int b : bytes) {
            for (int v = 0; v < 256; ++v) {
                // Starts again from the file's record for each value, so that only byte b differs.
                // The other bytes must round-trip by themselves, or the failure would be reported
                // under the wrong byte.
                z4::PageRecord r = base[page];
                r[b] = quint8(v);
                d.pageRecords[page] = r;
                d.showRecord(r);
                const z4::PageRecord back = d.readBack(r);
                if (back != r) {
                    // The break leaves only the loop over values: each byte reports its first bad
                    // value, and the remaining bytes are still tried.
                    ADD_FAILURE() << "page " << page << " byte " << b << " value " << v << " came back as "
                                  << int(back[b]);
                    break;
                }
            }
        }
    }
}

// Follows the two port lists through three emulations: one that fixes the port, one that leaves a
// choice of two, and one that fixes it again.
TEST(Z4Pages, EmulationChoiceRebuildsThePortLists)
{
    Host host;
    TestDlg d(&host);
    // Byte 8 is 112, which selects "Louth" and locks the first port list. Bytes 10 and 11, the two
    // ports, are both 1.
    d.pageRecords[0] = toRecord(0, {0, 0, 0, 3, 0, 0, 0, 112, 0, 1, 1, 0, 0, 80});
    d.showRecord(d.pageRecords[0]);
    EXPECT_FALSE(d.combo("item_0_9")->isEnabled());
    chooseText(d.combo("item_0_7"), "BVW75");
    EXPECT_TRUE(d.combo("item_0_9")->isEnabled());
    EXPECT_EQ(d.items("item_0_9"), (QStringList{"P2", "LD"}));
    // Byte 11 came in as 1, yet the second port now stands on "P2" and reads back as 0 below. The
    // new emulation therefore decides the ports, and the bytes loaded earlier do not.
    EXPECT_EQ(d.combo("item_0_9")->currentText(), "LD");
    EXPECT_EQ(d.combo("item_0_10")->currentText(), "P2");
    EXPECT_TRUE(d.modified[0]);
    const z4::PageRecord back = d.readBack(d.pageRecords[0]);
    // The code for "BVW75" replaces the 112 that was loaded.
    EXPECT_EQ(back[8], 37);
    EXPECT_EQ(back[10], 1);
    EXPECT_EQ(back[11], 0);
    chooseText(d.combo("item_0_7"), "Panasonic");
    // With a single possible port the list keeps just that item and is disabled, as there is
    // nothing to choose.
    EXPECT_EQ(d.items("item_0_10"), QStringList{"Panasonic"});
    EXPECT_FALSE(d.combo("item_0_10")->isEnabled());
}

// "A-Time" and "A-Time drop" both write 1 into byte 4; only byte 5, the drop-frame flag behind
// item_0_4, tells them apart. The test changes just the time mode and watches both bytes.
TEST(Z4Pages, TimeModeChoiceSetsTheHiddenDropFrame)
{
    Host host;
    TestDlg d(&host);
    const z4::PageRecord r = toRecord(0, {0, 0, 0, 3, 0, 0, 0, 80, 0, 0, 0, 0, 0, 80});
    d.showRecord(r);
    chooseText(d.combo("item_0_3"), "A-Time drop");
    EXPECT_EQ(d.combo("item_0_4")->currentText(), "Drop");
    z4::PageRecord back = d.readBack(r);
    EXPECT_EQ(back[4], 1);
    EXPECT_EQ(back[5], 255);
    // Chosen while byte 5 is 255, which shows that "LTC" leaves the flag as it is instead of
    // clearing it.
    chooseText(d.combo("item_0_3"), "LTC");
    back = d.readBack(r);
    EXPECT_EQ(back[4], 3);
    EXPECT_EQ(back[5], 255);
    // Plain "A-Time" does clear the flag. If 255 stayed, the record would mean "A-Time drop".
    chooseText(d.combo("item_0_3"), "A-Time");
    back = d.readBack(r);
    EXPECT_EQ(back[4], 1);
    EXPECT_EQ(back[5], 0);
    EXPECT_TRUE(d.modified[0]);
}

// Each step builds on the lists and records left by the one before, so the steps cannot be
// reordered freely. The video standard is byte 2 of page 8, and the list it governs is item_0_3 on
// the General tab.
TEST(Z4Pages, VideoStandardDecidesWhetherATimeDropIsOffered)
{
    Host host;
    TestDlg d(&host);
    // A 1 in byte 4 together with 255 in byte 5 is what stands for "A-Time drop".
    const z4::PageRecord drop = toRecord(0, {0, 0, 0, 1, 255, 0, 0, 80, 0, 0, 0, 0, 0, 80});
    d.showRecord(drop);
    EXPECT_EQ(d.combo("item_0_3")->currentText(), "A-Time drop");
    // PAL withdraws it; the time mode turns to A-Time; page 0 is not marked.
    d.showRecord(toRecord(8, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(d.items("item_0_3"), (QStringList{"A-Time", "LTC", "ATC"}));
    EXPECT_EQ(d.combo("item_0_3")->currentText(), "A-Time");
    EXPECT_FALSE(d.modified[0]);
    // Page 0 saying A-Time drop while it is not offered: "Undefined", and
    // both bytes go back as they came; no item is renamed.
    d.showRecord(drop);
    EXPECT_EQ(d.combo("item_0_3")->currentText(), U);
    EXPECT_EQ(d.items("item_0_3"), (QStringList{"A-Time", "LTC", "ATC", U}));
    EXPECT_EQ(d.readBack(drop), drop);
    // NTSC offers it again as the second item, keeping the current one.
    chooseText(d.combo("item_0_3"), "LTC");
    d.showRecord(toRecord(8, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // The same record again: the item must not be inserted a second time when it is already
    // offered.
    d.showRecord(toRecord(8, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(d.items("item_0_3"), (QStringList{"A-Time", "A-Time drop", "LTC", "ATC", U}));
    EXPECT_EQ(d.combo("item_0_3")->currentText(), "LTC");
    // A code without an item (17) counts as offering it.
    d.showRecord(toRecord(8, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    d.showRecord(toRecord(8, {0, 17, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(d.combo("item_0_3")->itemText(1), "A-Time drop");

    // The user's choices act at once and mark page 8.
    d.modified[8] = false;
    // Takes the item away, so that the next choice has to bring it back to its place as second
    // item.
    chooseText(d.combo("item_8_1"), "1080 60i");
    EXPECT_EQ(d.combo("item_0_3")->findText("A-Time drop"), -1);
    EXPECT_TRUE(d.modified[8]);
    chooseText(d.combo("item_8_1"), "720 59.94p");
    EXPECT_EQ(d.combo("item_0_3")->itemText(1), "A-Time drop");
    // "Undefined" chosen: the rule follows the record's code (PAL here).
    d.pageRecords[8][2] = 0;
    // The code shown is 40 while the stored record holds 0, so the result tells which of the two
    // the rule reads when "Undefined" is chosen.
    d.showRecord(toRecord(8, {0, 40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    chooseText(d.combo("item_8_1"), U);
    EXPECT_EQ(d.combo("item_0_3")->findText("A-Time drop"), -1);
    // While the dialog fills, a choice changes nothing.
    d.modified[8] = false;
    d.filling = true;
    // Outside a fill, "NTSC" would bring "A-Time drop" back, so its absence below proves that the
    // choice was ignored.
    chooseText(d.combo("item_8_1"), "NTSC");
    d.filling = false;
    EXPECT_EQ(d.combo("item_0_3")->findText("A-Time drop"), -1);
    EXPECT_FALSE(d.modified[8]);
}

// A choice on the General tab's copy of a list must reach the list on the page that owns the
// setting, as that is where the byte is read from. The later steps check single lists whose
// written value is easy to get wrong.
TEST(Z4Pages, TwinChoiceWritesTheCounterpartsPage)
{
    Host host;
    TestDlg d(&host);
    // Byte 6 is 5, which has no item, so the 2 read back can only come from the choice made on the
    // twin.
    const z4::PageRecord two = toRecord(2, {4, 4, 0, 0, 0, 5, 0, 0});
    d.showRecord(two);
    chooseText(d.combo("item_2_5_2"), "SDI Audio");
    EXPECT_EQ(d.combo("item_2_5")->currentText(), "SDI Audio");
    EXPECT_EQ(d.readBack(two)[6], 2);
    const z4::PageRecord five = toRecord(5, {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    d.showRecord(five);
    chooseText(d.combo("item_5_0_2"), "LTC");
    EXPECT_EQ(d.readBack(five)[1], 1);
    // Page 0 is marked too, because the twins sit on the General tab.
    EXPECT_TRUE(d.modified[0] && d.modified[2] && d.modified[5]);
    // Choosing "Recorder / Player" on tab 6 writes 1.
    const z4::PageRecord six = toRecord(6, {0, 0, 0, 0, 0, 0});
    d.showRecord(six);
    chooseText(d.combo("item_6_3"), "Recorder / Player");
    EXPECT_EQ(d.readBack(six)[4], 1);
    EXPECT_TRUE(d.modified[6]);
    // "Disable" on "ATC out" writes 1 into byte 10.
    const z4::PageRecord ten = toRecord(10, std::vector<int>(13, 0));
    d.showRecord(ten);
    // The lists of this page do not agree on what 1 means: it is "Disable" here, but "Enable" for
    // item_10_4.
    chooseText(d.combo("item_10_9"), "Disable");
    EXPECT_EQ(d.readBack(ten)[10], 1);
    EXPECT_TRUE(d.modified[10]);
}

} // namespace

} // namespace dlgz4pages_test_unit
