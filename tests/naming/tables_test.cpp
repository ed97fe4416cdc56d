// Every combo's items and every code table against the item fixtures, and
// the counts, repeats and odd codes that the lists are known for.

#include "naming_testutil.h"

#include <QComboBox>
#include <QMap>
#include <gtest/gtest.h>

namespace tables_test_unit {

using namespace naming_test;

namespace
{

// GoogleTest builds a new fixture object for each test, so each one starts from its own dialog,
// and an index or title set in one test cannot reach the next.
class NamingTables : public ::testing::Test
{
protected:
    // Runs after the dialog is constructed and before each test body, so the bodies can read items
    // and tables at once. Only the second-init test calls it again.
    void SetUp() override { dialog.initTables(); }
    // The lookup goes by Qt object name and gives null when no child has that name. The item text
    // test asserts on that; the other tests use the pointer directly.
    QComboBox *combo(int field) { return dialog.findChild<QComboBox *>(comboNames()[field]); }
    DlgNameConvention dialog { nullptr };
};

TEST_F(NamingTables, ItemTextsMatchTheFixturesExactly)
{
    // One number serves as the index into comboNames() and, through the cast, as the NamingField
    // value. The two orders must agree, or a combo is compared with another field's fixture.
    for (int f = 0; f < kNamingFieldCount; ++f) {
        const QString name = comboNames()[f];
        SCOPED_TRACE(name.toStdString());
        const auto items = readItems(static_cast<NamingField>(f));
        // Without this check an empty fixture would make the text loop below pass without
        // comparing anything.
        ASSERT_FALSE(items.empty());
        QComboBox *box = combo(f);
        ASSERT_NE(box, nullptr);
        // An ASSERT here ends the whole test, not just this field, so the remaining combos go
        // unchecked after a count mismatch.
        ASSERT_EQ(box->count(), static_cast<int>(items.size()));
        for (const FixtureItem &item : items)
            EXPECT_EQ(box->itemText(item.position), item.text) << "position " << item.position;
    }
}

TEST_F(NamingTables, ItemCountsAndInsertions)
{
    // Both arrays follow the field order, and a missing entry would silently become 0. The first
    // counts item 0 too, the second counts distinct codes without it: for Rating, 364 items hold
    // 363 coded positions but only 106 different codes.
    const int items[kNamingFieldCount] = { 12, 9, 3, 4, 58, 59, 84, 364, 5, 58, 4, 24, 70, 4, 11 };
    const int distinct[kNamingFieldCount] = { 11, 8, 2, 3, 55, 56, 83, 106, 4, 55, 3, 20, 69, 3, 10 };
    int insertions = 0;
    for (int f = 0; f < kNamingFieldCount; ++f) {
        SCOPED_TRACE(comboNames()[f].toStdString());
        EXPECT_EQ(combo(f)->count(), items[f]);
        EXPECT_EQ(dialog.tableSize(static_cast<NamingField>(f)), distinct[f]);
        // Item 0 has no table entry, so it is left out of the sum.
        insertions += combo(f)->count() - 1;
    }
    // The combos hold 769 items in total; taking off item 0 of each of the 15 gives 754.
    EXPECT_EQ(insertions, 754);
}

// Each position gives the fixture's code through its combo's slot, and each
// table holds every code at the last position that carries it.
TEST_F(NamingTables, SlotsGiveTheFixtureCodesAndTablesKeepTheLastPosition)
{
    for (int f = 0; f < kNamingFieldCount; ++f) {
        const auto field = static_cast<NamingField>(f);
        SCOPED_TRACE(comboNames()[f].toStdString());
        const auto items = readItems(field);
        QMap<QString, int> last;
        // Walk down so every position is a real change, ending on item 0.
        for (auto it = items.rbegin(); it != items.rend(); ++it) {
            // No event loop runs before the next line, so the slot must have stored the new code
            // by the time setCurrentIndex returns.
            combo(f)->setCurrentIndex(it->position);
            EXPECT_EQ(dialog.fieldCode(field), it->code) << "position " << it->position;
        }
        // Items are visited in fixture order and a later one overwrites an earlier one, which is
        // how the last position wins. Rating "12" is at 71 and again at 198, so its entry ends as
        // 198.
        for (const FixtureItem &item : items) {
            if (item.position > 0)
                last[item.code] = item.position;
        }
        // Equal sizes together with a match for each expected key rule out extra codes in the
        // dialog's table.
        EXPECT_EQ(dialog.tableSize(field), last.size());
        for (auto it = last.cbegin(); it != last.cend(); ++it)
            EXPECT_EQ(dialog.tablePosition(field, it.key()), it.value()) << it.key().toStdString();
        // A null string is no code, so it must give 0, the same answer as for an unknown code.
        EXPECT_EQ(dialog.tablePosition(field, QString()), 0);
    }
}

TEST_F(NamingTables, KnownRepeatsAndOddCodes)
{
    struct Case {
        NamingField field;
        const char *code;
        int position; // 0: no such code
    };
    // Repeated codes are expected at their last position, and near misses such as "KFI" beside
    // "FKI" must give 0. Each field is looked up in its own table: "TCF" is 5 for Studio and 64
    // for Facility. The subtitle list has "XX" at 1, and its other codes here sit one past their
    // audio positions, as with "IND" at 31 and 30.
    const Case cases[] = {
        { NamingField::ContentType, "RTG-F", 5 },
        { NamingField::ContentType, "POL", 11 },
        { NamingField::Version, "8", 8 },
        { NamingField::Identifier, "2D", 1 },
        { NamingField::Identifier, "3D", 2 },
        { NamingField::AspectRatio, "F", 1 },
        { NamingField::AspectRatio, "S", 2 },
        { NamingField::AspectRatio, "C", 3 },
        { NamingField::AudioType, "20", 4 },
        { NamingField::Resolution, "48", 3 },
        { NamingField::Specs3D, "i3D-nbg", 2 },
        { NamingField::Specs3D, "i3D-ngb", 0 },
        { NamingField::PackageType, "VF8", 10 },
        { NamingField::LanguageAudio, "IND", 30 },
        { NamingField::LanguageAudio, "MSA", 36 },
        { NamingField::LanguageSubtitle, "IND", 31 },
        { NamingField::LanguageSubtitle, "MSA", 37 },
        { NamingField::LanguageSubtitle, "XX", 1 },
        { NamingField::LanguageAudio, "XX", 0 },
        { NamingField::NarrativeDescription, "XX", 0 },
        { NamingField::NarrativeDescription, "IND", 30 },
        { NamingField::NarrativeDescription, "MSA", 36 },
        { NamingField::LanguageAudio, "LAS", 48 },
        { NamingField::LanguageAudio, "QSM", 49 },
        { NamingField::LanguageSubtitle, "LAS", 49 },
        { NamingField::LanguageSubtitle, "QSM", 50 },
        { NamingField::Territory, "INT", 1 },
        { NamingField::Territory, "AE", 77 },
        { NamingField::Territory, "UA", 78 },
        { NamingField::Territory, "FR", 25 },
        { NamingField::Territory, "GB", 0 },
        { NamingField::Studio, "WC", 23 },
        { NamingField::Studio, "PC", 15 },
        { NamingField::Studio, "TCF", 5 },
        { NamingField::Facility, "TCF", 64 },
        { NamingField::Facility, "PT", 44 },
        { NamingField::Facility, "FKI", 26 },
        { NamingField::Facility, "KFI", 0 },
        { NamingField::Facility, "NCP", 42 },
        { NamingField::Facility, "NVP", 0 },
        { NamingField::Facility, "MI", 67 },
        { NamingField::Facility, "MPI", 0 },
        { NamingField::Facility, "PFC", 49 },
        { NamingField::Facility, "PFN", 55 },
        { NamingField::Rating, "TD", 1 },
        { NamingField::Rating, "TL", 2 },
        { NamingField::Rating, "18", 356 },
        { NamingField::Rating, "16", 333 },
        { NamingField::Rating, "G", 357 },
        { NamingField::Rating, "AA", 321 },
        { NamingField::Rating, "12", 198 },
        { NamingField::Rating, "BN", 340 },
        { NamingField::Rating, "PG", 359 },
        { NamingField::Rating, "07", 324 },
        { NamingField::Rating, "06", 200 },
        { NamingField::Rating, "X", 74 },
        { NamingField::Rating, "A", 119 },
        { NamingField::Rating, "P5", 281 },
        { NamingField::Rating, "AL", 197 },
        { NamingField::Rating, "K5", 63 },
        { NamingField::Rating, "I", 99 },
        { NamingField::Rating, "P9", 147 },
        { NamingField::Rating, "RB", 363 },
        { NamingField::Rating, "6", 0 },
        { NamingField::Rating, "7", 0 },
        { NamingField::Rating, "1", 0 },
        { NamingField::Rating, "K15", 0 },
        { NamingField::Rating, "R5", 0 },
    };
    for (const Case &c : cases)
        EXPECT_EQ(dialog.tablePosition(c.field, QString::fromLatin1(c.code)), c.position)
            << comboNames()[static_cast<int>(c.field)].toStdString() << " " << c.code;
}

TEST_F(NamingTables, RatingCodesByLength)
{
    // This test reads the fixture alone, not the dialog. The three groups hold 18, 62 and 26
    // codes, which add up to the 106 distinct ratings the table must have, so no code has another
    // length.
    const auto items = readItems(NamingField::Rating);
    QMap<int, QStringList> byLength;
    QMap<QString, int> seen;
    for (const FixtureItem &item : items) {
        // Only the first sight of a code is kept, so repeats do not swell the groups.
        if (item.position > 0 && !seen.contains(item.code)) {
            seen[item.code] = 1;
            byLength[item.code.size()] << item.code;
        }
    }
    // The sort is by character value, digits before letters, so the joined strings do not depend
    // on the order of the items.
    for (QStringList &codes : byLength)
        codes.sort();
    EXPECT_EQ(byLength[1].join(' '), "3 A B C D E G I J K L M P R S T U X");
    EXPECT_EQ(byLength[2].size(), 62);
    EXPECT_EQ(byLength[3].join(' '),
        "013 12A 15A 18R 21X BTL IM8 J14 K10 K13 K17 K18 M12 M16 M18 N12 N14 N15 N16 N18 RC8 U10 U16 XXX "
        "Y12 Y16");
}

TEST_F(NamingTables, SecondInitKeepsTablesAndResetsState)
{
    QComboBox *rating = combo(static_cast<int>(NamingField::Rating));
    // Position 71 is an earlier item with code "12". The code comes from the chosen item, while
    // the table answers 198 for the same code.
    rating->setCurrentIndex(71);
    EXPECT_EQ(dialog.fieldCode(NamingField::Rating), "12");
    // Parsing stores the table's position, 198, as the saved one but leaves the combo at 71, as
    // the last check of this test confirms.
    dialog.setClipTitle("SUNRISE_FTR_EN-FR_FR-12_20150601");
    EXPECT_EQ(dialog.savedPosition(NamingField::Rating), 198);
    const QString titleBefore = dialog.clipTitle();
    // The second call must not change the table entries, yet it clears the field codes, the date
    // and the saved positions. Afterwards the combo still shows item 71 while the field code is
    // empty.
    dialog.initTables();
    EXPECT_EQ(dialog.tableSize(NamingField::Rating), 106);
    EXPECT_EQ(dialog.tablePosition(NamingField::Rating, "12"), 198);
    EXPECT_EQ(dialog.fieldCode(NamingField::Rating), QString());
    EXPECT_EQ(dialog.dateCode(), QString());
    EXPECT_EQ(dialog.savedPosition(NamingField::Rating), 0);
    EXPECT_EQ(dialog.clipTitle(), titleBefore); // nothing composed
    EXPECT_EQ(rating->currentIndex(), 71);      // no widget touched
}

} // namespace

} // namespace tables_test_unit
