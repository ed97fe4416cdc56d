// The new recording file dialog: its defaults, the clip ID field, the page 8
// bytes it shows and reads back, and the bit-rate lists per video standard.

#include "dialogs/z4/dlgz4createfile.h"

#include "z4test_support.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPushButton>
#include <QTest>

namespace dlgz4createfile_test_unit {

namespace {

// Each test builds its own dialog, which needs no host and no unit: values go in through the
// public pageRecord array or the widgets, and come back the same way. The usual path is setRecord,
// then showPage to fill the lists, then user-like choices, then readPage to write the lists back
// into pageRecord. U is the list entry for a byte value that has no name in its list. The table
// kShowCases feeds that round trip with single values; the other tests cover typing, list changes,
// retranslation and closing.
const QString U = QStringLiteral("Undefined");

// Keeps list order and duplicates, so counting U in the result reveals an entry added twice.
QStringList items(const QComboBox *c)
{
    QStringList t;
    for (int i = 0; i < c->count(); ++i)
        t << c->itemText(i);
    return t;
}

// Wipes the record before applying the given index and value pairs, so nothing carries over from
// the dialog's defaults. {{2, 7}, {1, 6}} gives 8, 6, 7, 0, 0 and so on: index 0 holds the page
// number and the settings start at index 1. Indexes are not checked and must lie inside
// pageRecord.
void setRecord(DlgZ4CreateFile &d, std::initializer_list<std::pair<int, int>> bytes)
{
    std::fill(std::begin(d.pageRecord), std::end(d.pageRecord), quint8(0));
    d.pageRecord[0] = 8;
    for (const auto &[b, v] : bytes)
        d.pageRecord[b] = quint8(v);
}

TEST(DlgZ4CreateFile, Defaults)
{
    DlgZ4CreateFile d;
    EXPECT_EQ(d.windowTitle(), "Z4 create file");
    EXPECT_EQ(d.item_8_1->currentText(), "PAL");
    EXPECT_EQ(d.item_8_3->currentText(), "422");
    EXPECT_EQ(d.item_8_0->currentText(), "Uncompressed 8 bits");
    // The untouched dialog lists 13 rates beside PAL; the PAL list of 9 appears once showPage has
    // run with byte 2 at 0, as in the pal_rate5 case.
    EXPECT_EQ(d.item_8_0->count(), 13);
    EXPECT_EQ(d.item_8_2->currentText(), "Standard");
    EXPECT_EQ(d.item_8_5->currentText(), "No Audio Track");
    EXPECT_EQ(d.item_8_10->currentText(), "16 bits");
    EXPECT_EQ(d.item_8_11->currentText(), "Standard");
    EXPECT_EQ(d.textLabel4_6->text(), "Number Audio Track");
    EXPECT_TRUE(d.leOID->text().isEmpty());
    EXPECT_FALSE(d.pbApply->isEnabled());
    // The dialog is not on screen here, so isVisible() would be false for every child; isHidden()
    // tells the ones hidden on purpose.
    EXPECT_TRUE(d.teDuration->isHidden());
    EXPECT_TRUE(d.textLabel5_5_2_5_2->isHidden());
    EXPECT_EQ(items(d.item_8_1).size(), 22);
    EXPECT_FALSE(items(d.item_8_1).contains(U));
    // The buttons carry the form's pictures, compiled into the library.
    EXPECT_FALSE(d.pbApply->icon().isNull());
    EXPECT_FALSE(d.pbCancel->icon().isNull());
}

TEST(DlgZ4CreateFile, ClipIdField)
{
    DlgZ4CreateFile d;
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    QTest::keyClicks(d.leOID, QStringLiteral("a"));
    EXPECT_TRUE(d.pbApply->isEnabled());
    QTest::keyClick(d.leOID, Qt::Key_Backspace);
    EXPECT_FALSE(d.pbApply->isEnabled());

    // Typed key by key: each refused character turns into "_" as it comes.
    d.leOID->clear();
    QTest::keyClicks(d.leOID, QStringLiteral("a(b)"));
    EXPECT_EQ(d.leOID->text(), "a_b_");
    EXPECT_EQ(d.leOID->cursorPosition(), 4);
    d.leOID->clear();
    // Nine keys leave eight characters: the field is full and drops the ninth.
    QTest::keyClicks(d.leOID, QStringLiteral("ABCDEFGHI"));
    EXPECT_EQ(d.leOID->text(), "ABCDEFGH");

    // A text put in at once: the cursor stands after the first place of the
    // last refused character found (in the filter's order), or of the first
    // character outside printable ASCII.
    const struct {
        QString put;
        QString text;
        // For "$a/b\" the backslash at index 4 decides, giving 5. For the euro sign followed by
        // "1*" the non-ASCII character at index 0 wins over the star at index 2, giving 1. With
        // nothing refused, as in "ab_cd 1", the cursor ends after the text, at 7.
        int cursor;
    } cases[] = {
        {QStringLiteral("a*b"), QStringLiteral("a_b"), 2},
        {QStringLiteral("a(b)"), QStringLiteral("a_b_"), 4},
        {QStringLiteral("x:y;z,"), QStringLiteral("x_y_z_"), 6},
        {QStringLiteral("$a/b\\"), QStringLiteral("_a_b_"), 5},
        {QStringLiteral("ab_cd 1"), QStringLiteral("ab_cd 1"), 7},
        {QString::fromUtf8("caf\xc3\xa9"), QStringLiteral("cafe"), 4},
        {QString::fromUtf8("\xe2\x82\xac" "1*"), QStringLiteral("_1_"), 1},
        {QString::fromUtf8("a\xe6\x97\xa5\xe6\x9c\xac"), QStringLiteral("a__"), 2},
        {QString::fromUtf8("x\tz"), QStringLiteral("x_z"), 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.put.toStdString());
        d.leOID->setText(c.put);
        EXPECT_EQ(d.leOID->text(), c.text);
        EXPECT_EQ(d.leOID->cursorPosition(), c.cursor);
        EXPECT_TRUE(d.pbApply->isEnabled());
    }
    d.reject();
}

// One round trip. The same rate byte means different things per standard: byte 1 = 5 reads "JPEG
// 2000 50 MBits/s" when byte 2 is 0 and "JPEG 2000 220 MBits/s" when it is 7.
struct ShowCase {
    // Becomes part of the test's name, so it must be unique and hold just letters, digits and
    // underscores.
    const char *name;
    std::vector<std::pair<int, int>> bytes;
    // Object name of a combo box and the text it must show; the lookup result is used unchecked,
    // so the name has to exist in the form.
    std::vector<std::pair<const char *, QString>> shows;
    // Kept apart from bytes because a value need not return as it went in: no_tracks puts 0 in
    // byte 6 and reads back 1.
    std::vector<std::pair<int, int>> back;
    // A rate without a name adds one entry: 9 becomes 10 in pal_rate10, and 13 becomes 14 in
    // hd_rate13.
    int bitRates; // items in the bit-rate list, "Undefined" included
};

const ShowCase kShowCases[] = {
    {"code21", {{2, 21}}, {{"item_8_1", "720 50p"}}, {{2, 21}}, 13},
    {"code17", {{2, 17}}, {{"item_8_1", U}}, {{2, 17}}, 13},
    {"code35", {{2, 35}}, {{"item_8_1", "2K 48i"}}, {{2, 35}}, 13},
    {"pal_rate5", {{2, 0}, {1, 5}}, {{"item_8_0", "JPEG 2000 50 MBits/s"}}, {{1, 5}}, 9},
    {"hd_rate5", {{2, 7}, {1, 5}}, {{"item_8_0", "JPEG 2000 220 MBits/s"}}, {{1, 5}}, 13},
    {"pal_rate10", {{2, 0}, {1, 10}}, {{"item_8_0", U}}, {{1, 10}}, 10},
    {"hd_rate13", {{2, 7}, {1, 13}}, {{"item_8_0", U}}, {{1, 13}}, 14},
    {"no_tracks", {{6, 0}}, {{"item_8_5", "No Audio Track"}}, {{6, 1}}, 9},
    {"one_track", {{6, 1}}, {{"item_8_5", U}}, {{6, 1}}, 9},
    {"eight_tracks", {{6, 8}}, {{"item_8_5", "8 Audio Tracks"}}, {{6, 8}}, 9},
    {"no_fallback_shown", {{2, 2}, {1, 2}}, {{"item_8_0", "Uncompressed 12 bits"}}, {{1, 2}}, 13},
    {"no_fallback_pal", {{2, 0}, {1, 2}}, {{"item_8_0", "Uncompressed 12 bits"}}, {{1, 2}}, 9},
    {"others", {{3, 1}, {4, 3}, {11, 1}, {12, 1}},
     {{"item_8_2", "Extended"}, {"item_8_3", "444"}, {"item_8_10", "32 bits"}, {"item_8_11", "Extended"}},
     {{3, 1}, {4, 3}, {11, 1}, {12, 1}}, 9},
    {"others_undefined", {{3, 2}, {4, 9}, {11, 2}, {12, 7}},
     {{"item_8_2", U}, {"item_8_3", U}, {"item_8_10", U}, {"item_8_11", U}},
     {{3, 2}, {4, 9}, {11, 2}, {12, 7}}, 9},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ShowCase; without it a failure would print the struct's raw bytes.
void PrintTo(const ShowCase &c, std::ostream *os)
{
    *os << c.name;
}

class CreateFileShow : public ::testing::TestWithParam<ShowCase>
{
};

TEST_P(CreateFileShow, ShowsAndReadsBack)
{
    const ShowCase &c = GetParam();
    DlgZ4CreateFile d;
    setRecord(d, {});
    for (const auto &[b, v] : c.bytes)
        d.pageRecord[b] = quint8(v);
    // Bytes the dialog does not show carry values of their own.
    for (int b : {0, 5, 7, 8, 9, 10, 13, 14})
        d.pageRecord[b] = quint8(200 + b);
    // By now the bytes without a widget hold 200 plus their index, for example 205 in byte 5. None
    // of these indexes occurs in a case, so the marks cannot overwrite a tested value.
    d.showPage();
    for (const auto &[name, text] : c.shows)
        EXPECT_EQ(d.findChild<QComboBox *>(QString::fromLatin1(name))->currentText(), text) << name;
    EXPECT_EQ(d.item_8_0->count(), c.bitRates);
    d.readPage();
    for (const auto &[b, v] : c.back)
        EXPECT_EQ(d.pageRecord[b], v) << "byte " << b;
    // readPage must write just the bytes it has widgets for; a changed mark means it touched a
    // setting the user never saw.
    for (int b : {0, 5, 7, 8, 9, 10, 13, 14})
        EXPECT_EQ(d.pageRecord[b], 200 + b) << "byte " << b;
    // Shown twice: still one "Undefined" per list.
    d.showPage();
    d.showPage();
    for (QComboBox *combo : d.findChildren<QComboBox *>())
        EXPECT_LE(items(combo).count(U), 1) << combo->objectName().toStdString();
}

INSTANTIATE_TEST_SUITE_P(DlgZ4CreateFile, CreateFileShow, ::testing::ValuesIn(kShowCases),
    [](const ::testing::TestParamInfo<ShowCase> &info) { return std::string(info.param.name); });

TEST(DlgZ4CreateFile, BitRateListsFollowTheStandard)
{
    DlgZ4CreateFile d;
    setRecord(d, {{2, 7}, {1, 6}});
    d.showPage();
    EXPECT_EQ(d.item_8_0->currentText(), "JPEG 2000 300 MBits/s");
    // Leaving a 13-entry standard for a 9-entry one rebuilds the rate list and puts the rate back
    // to its first entry, whatever was chosen before.
    z4test::chooseText(d.item_8_1, "NTSC");
    EXPECT_EQ(d.item_8_0->count(), 9);
    EXPECT_EQ(d.item_8_0->currentText(), "Uncompressed 8 bits");
    EXPECT_EQ(d.item_8_0->itemText(8), "JPEG 2000 60 MBits/s");
    // The 12-bit rate falls back to 10 bits for PAL and NTSC only.
    z4test::choose(d.item_8_0, 2);
    EXPECT_EQ(d.item_8_0->currentText(), "Uncompressed 10 bits");
    z4test::chooseText(d.item_8_1, "1080 24p");
    EXPECT_EQ(d.item_8_0->count(), 13);
    EXPECT_EQ(d.item_8_0->itemText(12), "JPEG 2000 75 MBits/s");
    // Leaves the rate at index 2, so that the reset checked next is a real change.
    z4test::choose(d.item_8_0, 2);
    EXPECT_EQ(d.item_8_0->currentText(), "Uncompressed 12 bits");
    // Choosing the standard already shown resets the rate too.
    z4test::chooseText(d.item_8_1, "1080 24p");
    EXPECT_EQ(d.item_8_0->currentIndex(), 0);
    // Byte 1 was loaded as 6 and must now be 0, the index of the first rate, while 7 is again the
    // code of "1080 24p".
    d.readPage();
    EXPECT_EQ(d.pageRecord[2], 7);
    EXPECT_EQ(d.pageRecord[1], 0);
}

TEST(DlgZ4CreateFile, LanguageChangeKeepsListsAndClipId)
{
    DlgZ4CreateFile d;
    // Colour value 9 has no name, so that list carries an extra "Undefined" entry which
    // retranslating could easily lose.
    setRecord(d, {{2, 0}, {1, 7}, {4, 9}, {6, 4}});
    d.showPage();
    d.leOID->setText(QStringLiteral("CLIP1"));
    const QString before = d.item_8_0->currentText() + d.item_8_3->currentText() + d.item_8_5->currentText();
    const int colours = d.item_8_3->count();
    QEvent change(QEvent::LanguageChange);
    // sendEvent delivers before it returns, so the checks can follow at once.
    QCoreApplication::sendEvent(&d, &change);
    EXPECT_EQ(d.item_8_0->currentText() + d.item_8_3->currentText() + d.item_8_5->currentText(), before);
    EXPECT_EQ(d.item_8_3->count(), colours);
    EXPECT_EQ(d.leOID->text(), "CLIP1");
    EXPECT_TRUE(d.pbApply->isEnabled());
    EXPECT_EQ(d.windowTitle(), "Z4 create file");
    EXPECT_EQ(d.textLabel1_2_7->text(), "Video Standard");
    // Equal texts are not enough: the number behind "Undefined" must survive too, so byte 4 has to
    // come back as 9.
    d.readPage();
    EXPECT_EQ(d.pageRecord[1], 7);
    EXPECT_EQ(d.pageRecord[4], 9);
}

TEST(DlgZ4CreateFile, OkAndCancelEndTheDialog)
{
    DlgZ4CreateFile d;
    // Without a clip ID pbApply is disabled, and click() on a disabled button does nothing.
    d.leOID->setText(QStringLiteral("X"));
    d.show();
    d.pbApply->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    // The same dialog is opened again, so Rejected has to replace the Accepted left from the first
    // round.
    d.show();
    d.pbCancel->click();
    EXPECT_EQ(d.result(), QDialog::Rejected);
}

// The Ok and Cancel pictures are resources of the program that shows them.
TEST(DlgZ4CreateFile, ButtonPicturesAreResources)
{
    DlgZ4CreateFile d;
    for (QPushButton *b : {d.pbApply, d.pbCancel}) {
        EXPECT_FALSE(b->icon().isNull()) << b->objectName().toStdString();
        // Asks for at least one size, so an icon object with no picture behind it fails as well.
        EXPECT_FALSE(b->icon().availableSizes().isEmpty()) << b->objectName().toStdString();
    }
}

TEST(DlgZ4CreateFile, Screenshot)
{
    DlgZ4CreateFile d;
    setRecord(d, {{2, 2}, {1, 4}, {6, 4}, {11, 1}});
    d.showPage();
    d.leOID->setText(QStringLiteral("NEWS0417"));
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    // Without the variable the test still fills, shows and closes the dialog. The folder must
    // already exist, since save() does not create it.
    const QString folder = qEnvironmentVariable("TAVREL_SCREENSHOT_DIR");
    if (!folder.isEmpty()) {
        EXPECT_TRUE(d.grab().save(folder + "/dlgz4createfile.png"));
    }
    d.reject();
}

} // namespace

} // namespace dlgz4createfile_test_unit
