// Composing the title from the widgets: every input's slot fires when the
// widget changes, the fields join in their fixed order, and the label shows
// the coloured parse of a valid title and the plain text of any other.

#include "naming_testutil.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTextDocument>
#include <gtest/gtest.h>

namespace composition_test_unit {

using namespace naming_test;

namespace
{

using F = NamingField;

// GoogleTest builds a new fixture object, and with it a new dialog, for each test, so no combo
// position carries over from one test to the next.
class Composition : public ::testing::Test
{
protected:
    // Gives the tests a known start: the film title SUNRISE and a date of 1 June 2015. With no
    // other field chosen, this composes to "SUNRISE_20150601".
    void SetUp() override
    {
        dialog.initTables();
        // Today is pinned to a date other than the one put in the field, so an expected title
        // tells which of the two was used.
        dialog.setToday(QDate(2026, 12, 17));
        dialog.le_film_title->setText("SUNRISE");
        // The date differs from the 2000-01-01 the form is built with, so the field really changes
        // and its slot fires.
        dialog.de_date->setDate(QDate(2015, 6, 1));
    }
    // Moves the combo box as a user's choice would: setCurrentIndex() signals the change and the
    // slot composes. A position that is already current signals nothing. The field's enum value is
    // the index into comboNames(), so the two orders must agree.
    void set(F field, int position)
    {
        dialog.findChild<QComboBox *>(comboNames()[static_cast<int>(field)])->setCurrentIndex(position);
    }
    // The composition example: TLR, 2, 3D, S, EN-FR, FR-12, 51, 2K, i3D, OV.
    void setExample()
    {
        set(F::ContentType, 2);
        set(F::Version, 2);
        set(F::Identifier, 2);
        set(F::AspectRatio, 2);
        set(F::LanguageAudio, 18);
        set(F::LanguageSubtitle, 23);
        set(F::Territory, 25);
        set(F::Rating, 71);
        set(F::AudioType, 1);
        set(F::Resolution, 1);
        set(F::Specs3D, 3);
        set(F::PackageType, 1);
    }
    DlgNameConvention dialog { nullptr };
};

TEST_F(Composition, FilmTitleAndDateAlone)
{
    // Fields without a code add neither text nor a separator; one underscore joins the two that
    // are set.
    EXPECT_EQ(dialog.clipTitle(), "SUNRISE_20150601");
    // Each field has its own colour, and the underscore between them stays outside the FONT tags.
    EXPECT_EQ(dialog.label_clip_title_name->text(),
        font("ff0000", "SUNRISE") + "_" + font("7f845f", "20150601"));
}

TEST_F(Composition, TheFullExample)
{
    // setExample() sets the content type before version and identifier, because a later change of
    // content type would put those two back to position 0.
    setExample();
    EXPECT_EQ(dialog.clipTitle(), "SUNRISE_TLR2-3D_S_EN-FR_FR-12_51_2K_20150601_i3D_OV");
    // For a valid title setClipTitle() returns the coloured parse, so the label is held against
    // the parser's own result rather than a second hand-written copy. The next check pins its
    // beginning in full.
    EXPECT_EQ(dialog.label_clip_title_name->text(),
        dialog.setClipTitle("SUNRISE_TLR2-3D_S_EN-FR_FR-12_51_2K_20150601_i3D_OV"));
    EXPECT_TRUE(dialog.label_clip_title_name->text().startsWith("<FONT COLOR=\"#ff0000\">SUNRISE</FONT>_"));

    set(F::Identifier, 0);
    // The version's place depends on the identifier: with both, the code reads TLR2-3D; without
    // the identifier, the version moves behind the hyphen as TLR-2.
    EXPECT_EQ(dialog.clipTitle(), "SUNRISE_TLR-2_S_EN-FR_FR-12_51_2K_20150601_i3D_OV");
    set(F::PackageType, 0);
    // Position 0 has an empty code, so the field at the end goes together with its underscore.
    EXPECT_EQ(dialog.clipTitle(), "SUNRISE_TLR-2_S_EN-FR_FR-12_51_2K_20150601_i3D");
}

TEST_F(Composition, VersionAndIdentifierNeedAContentType)
{
    set(F::Version, 2);
    set(F::Identifier, 2);
    // The code is kept although the title leaves it out: without a content type there is nothing
    // for version and identifier to attach to.
    EXPECT_EQ(dialog.fieldCode(F::Version), "2");
    EXPECT_EQ(dialog.clipTitle(), "SUNRISE_20150601");
    set(F::ContentType, 1);
    set(F::Identifier, 2);
    // Going from no content type to FTR reset both neighbours. The identifier was set again and
    // shows; the version was not, so no 2 appears.
    EXPECT_EQ(dialog.clipTitle(), "SUNRISE_FTR-3D_20150601");
}

// Rating without territory composes as "-12"; the title is refused, so the
// label shows it plain.
TEST_F(Composition, RefusedTitleShowsPlain)
{
    set(F::Rating, 71);
    EXPECT_EQ(dialog.clipTitle(), "SUNRISE_-12_20150601");
    EXPECT_EQ(dialog.label_clip_title_name->text(), "SUNRISE_-12_20150601");
    set(F::Rating, 0);
    set(F::LanguageSubtitle, 23);
    // The same happens with a subtitle language and no audio language: the pair keeps its hyphen
    // and the empty half leaves "-FR".
    EXPECT_EQ(dialog.clipTitle(), "SUNRISE_-FR_20150601");
}

TEST_F(Composition, EmptyFilmTitleAndTypedBlanks)
{
    dialog.le_film_title->clear();
    EXPECT_EQ(dialog.filmTitle(), QString());
    // The film title's place is kept even when it is empty, so the title begins with the
    // separator.
    EXPECT_EQ(dialog.clipTitle(), "_20150601");
    // Key clicks go through the field one character at a time, so the slot runs on each partial
    // text, unlike one setText().
    QTest::keyClicks(dialog.le_film_title, "MY FILM_2");
    EXPECT_EQ(dialog.le_film_title->text(), "MY FILM_2");
    // The blank and the underscore are dropped from the film title, as an underscore separates
    // fields, while the input field keeps what was typed: "MY FILM_2" gives "MYFILM2".
    EXPECT_EQ(dialog.filmTitle(), "MYFILM2");
    EXPECT_EQ(dialog.clipTitle(), "MYFILM2_20150601");
}

TEST_F(Composition, TypingStopsAtFourteenCharacters)
{
    dialog.le_film_title->clear();
    // Seventeen letters are typed; the field takes the first fourteen, A to N, and ignores O, P
    // and Q.
    QTest::keyClicks(dialog.le_film_title, "ABCDEFGHIJKLMNOPQ");
    EXPECT_EQ(dialog.filmTitle(), "ABCDEFGHIJKLMN");
    set(F::ContentType, 1); // a later composition keeps all of it
    EXPECT_EQ(dialog.clipTitle(), "ABCDEFGHIJKLMN_FTR_20150601");
}

TEST_F(Composition, MarkupInTheFilmTitleShowsAsTyped)
{
    dialog.le_film_title->setText("<b>A&B");
    EXPECT_EQ(dialog.clipTitle(), "<b>A&B_20150601");
    // The title itself holds the raw characters; they are escaped just for the label, where a bare
    // <b> would be taken as a tag.
    EXPECT_EQ(dialog.label_clip_title_name->text(),
        font("ff0000", "&lt;b&gt;A&amp;B") + "_" + font("7f845f", "20150601"));
    // Reading the label's text back as HTML shows what a user would see, which must equal the
    // composed title.
    QTextDocument doc;
    doc.setHtml(dialog.label_clip_title_name->text());
    EXPECT_EQ(doc.toPlainText(), "<b>A&B_20150601");

    // Refused and plain, the markup still is not taken for rich text.
    set(F::Rating, 71);
    doc.setHtml(dialog.label_clip_title_name->text());
    EXPECT_EQ(doc.toPlainText().trimmed(), "<b>A&B_-12_20150601");
}

// This test does without the fixture because SetUp() sets a date, and here the date must still be
// unset at the first composition.
TEST(CompositionToday, EmptyDateBecomesTodayAndStays)
{
    DlgNameConvention dialog(nullptr);
    dialog.initTables();
    dialog.setToday(QDate(2026, 12, 17));
    dialog.le_film_title->setText("X");
    EXPECT_EQ(dialog.clipTitle(), "X_20261217");
    // The first composition took 2026-12-17 as the date. Moving today on to 2027 must not alter
    // it, or a dialog left open past midnight would change its title.
    dialog.setToday(QDate(2027, 1, 1));
    dialog.le_film_title->setText("Y");
    EXPECT_EQ(dialog.clipTitle(), "Y_20261217");
}

TEST_F(Composition, ContentTypeGovernsVersionAndIdentifier)
{
    QComboBox *version = dialog.cb_content_type_version;
    QComboBox *identifier = dialog.cb_content_type_identifier;
    set(F::ContentType, 1);
    set(F::Version, 2);
    set(F::Identifier, 2);
    EXPECT_EQ(dialog.clipTitle(), "SUNRISE_FTR2-3D_20150601");

    set(F::ContentType, 2); // TLR
    // Going from one content type to another, here position 1 to 2, resets both neighbours but
    // leaves them enabled. Their codes must be emptied too, or the title would still carry the old
    // 2 and 3D.
    EXPECT_EQ(version->currentIndex(), 0);
    EXPECT_EQ(identifier->currentIndex(), 0);
    EXPECT_TRUE(version->isEnabled());
    EXPECT_TRUE(identifier->isEnabled());
    EXPECT_EQ(dialog.fieldCode(F::Version), QString());
    EXPECT_EQ(dialog.fieldCode(F::Identifier), QString());
    EXPECT_EQ(dialog.fieldCode(F::ContentType), "TLR");

    set(F::ContentType, 6); // RTG-T
    // This content type takes neither version nor identifier, so both boxes are disabled. The
    // hyphen in RTG-T belongs to the code itself.
    EXPECT_FALSE(version->isEnabled());
    EXPECT_FALSE(identifier->isEnabled());
    EXPECT_EQ(dialog.fieldCode(F::ContentType), "RTG-T");
    EXPECT_EQ(dialog.clipTitle(), "SUNRISE_RTG-T_20150601");
    set(F::ContentType, 7); // SHR
    // Choosing a type that does take them enables the boxes again, at their first item.
    EXPECT_TRUE(version->isEnabled());
    EXPECT_EQ(version->currentIndex(), 0);
    set(F::ContentType, 0);
    // No content type disables them as well, in line with the title leaving them out.
    EXPECT_FALSE(version->isEnabled());
    EXPECT_FALSE(identifier->isEnabled());
    EXPECT_EQ(dialog.fieldCode(F::ContentType), QString());
}

// Slots called with an index outside their list keep the code and still
// compose; the content type one also enables and resets its neighbours.
TEST_F(Composition, IndexOutsideTheListKeepsTheCode)
{
    // The table follows the order of NamingField, since the loop uses one index for the field, its
    // slot and its combo box.
    const char *slotNames[kNamingFieldCount] = {
        "on_cb_content_type_currentIndexChanged",
        "on_cb_content_type_version_currentIndexChanged",
        "on_cb_content_type_identifier_currentIndexChanged",
        "on_cb_projector_aspect_ratio_currentIndexChanged",
        "on_cb_language_audio_currentIndexChanged",
        "on_cb_language_subtitle_currentIndexChanged",
        "on_cb_territory_currentIndexChanged",
        "on_cb_rating_currentIndexChanged",
        "on_cb_audio_type_currentIndexChanged",
        "on_cb_narrative_description_currentIndexChanged",
        "on_cb_resolution_currentIndexChanged",
        "on_cb_studio_currentIndexChanged",
        "on_cb_facility_currentIndexChanged",
        "on_cb_3d_specs_currentIndexChanged",
        "on_cb_package_type_currentIndexChanged",
    };
    setExample();
    set(F::Studio, 3);
    set(F::Facility, 9);
    set(F::NarrativeDescription, 18);
    for (int f = 0; f < kNamingFieldCount; ++f) {
        const auto field = static_cast<F>(f);
        // Read anew in each round, because the content type slot in the first round resets the
        // version and identifier codes.
        const QString before = dialog.fieldCode(field);
        const int last = dialog.findChild<QComboBox *>(comboNames()[f])->count() - 1;
        // One index below the list, the first one past its end, and one far beyond it.
        for (int index : { -1, last + 1, 100000 }) {
            // invokeMethod() returns false when no slot has this name and signature. Without the
            // assertion a misspelt name would pass, as a slot that did not run also leaves the
            // code alone.
            ASSERT_TRUE(QMetaObject::invokeMethod(&dialog, slotNames[f], Q_ARG(int, index))) << slotNames[f];
            EXPECT_EQ(dialog.fieldCode(field), before) << slotNames[f] << " " << index;
        }
    }
    // The content type slot took -1: neighbours enabled and reset.
    EXPECT_TRUE(dialog.cb_content_type_version->isEnabled());
    EXPECT_EQ(dialog.fieldCode(F::ContentType), "TLR");

    // Composition runs even when no code changed.
    DlgNameConvention fresh(nullptr);
    fresh.initTables();
    fresh.setToday(QDate(2026, 12, 17));
    ASSERT_TRUE(QMetaObject::invokeMethod(&fresh, "on_cb_rating_currentIndexChanged", Q_ARG(int, -1)));
    // A newly built dialog has an empty title, so a title with today's date shows that the slot
    // composed despite the index of -1.
    EXPECT_EQ(fresh.clipTitle(), "_20261217");
}

// Changing one of the format fields leaves every other code as it was.
TEST_F(Composition, EachComboChangesOnlyItsOwnCode)
{
    setExample();
    for (int f = 0; f < kNamingFieldCount; ++f) {
        // This leaves out the first three fields: content type, version and identifier.
        if (f <= static_cast<int>(F::Identifier))
            continue; // the content type resets its neighbours
        QString before[kNamingFieldCount];
        for (int g = 0; g < kNamingFieldCount; ++g)
            before[g] = dialog.fieldCode(static_cast<F>(g));
        auto *combo = dialog.findChild<QComboBox *>(comboNames()[f]);
        // Picks a position other than the current one, since setting the same one would fire no
        // slot: resolution goes from 1 to 2, rating from 71 to 1.
        combo->setCurrentIndex(combo->currentIndex() == 1 ? 2 : 1);
        for (int g = 0; g < kNamingFieldCount; ++g) {
            if (g != f) {
                EXPECT_EQ(dialog.fieldCode(static_cast<F>(g)), before[g]) << comboNames()[f].toStdString();
            }
        }
        // This relies on the old and the new item having different codes, so a change to the item
        // lists can affect it.
        EXPECT_NE(dialog.fieldCode(static_cast<F>(f)), before[f]) << comboNames()[f].toStdString();
    }
}

TEST_F(Composition, IndexGettersReadTheCombos)
{
    // Parsing a title saves the positions found in it but leaves the combo boxes where they are,
    // which is what tells the getters' source apart below.
    dialog.setClipTitle("SUNRISE_FTR_20150601");
    set(F::Rating, 71);
    // A combo box index is -1 or more, so -5 would reveal a call that returned nothing.
    int value = -5;
    ASSERT_TRUE(QMetaObject::invokeMethod(&dialog, "retRatingIndexIndex", Q_RETURN_ARG(int, value)));
    EXPECT_EQ(value, 71);
    ASSERT_TRUE(QMetaObject::invokeMethod(&dialog, "retContentTypeIndex", Q_RETURN_ARG(int, value)));
    EXPECT_EQ(value, 0); // the combo, not the saved position 1
    EXPECT_EQ(dialog.savedPosition(F::ContentType), 1);
    // The other thirteen getters belong to boxes that were left alone, so each must return 0.
    const char *getters[] = { "retContentTypeVersionIndex", "retContentTypeIdentifierIndex", "retAspectRatioIndex",
        "retLanguageAudioIndex", "retLanguageSubtitleIndex", "retTerritoryIndexIndex", "retAudioTypeIndexIndex",
        "retNarrativeDescriptionIndex", "retResolutionIndex", "retStudioIndex", "retFacilityIndex",
        "ret3DSpecsIndex", "retPackTypeIndex" };
    for (const char *getter : getters) {
        value = -5;
        ASSERT_TRUE(QMetaObject::invokeMethod(&dialog, getter, Q_RETURN_ARG(int, value))) << getter;
        EXPECT_EQ(value, 0) << getter;
    }
}

} // namespace

} // namespace composition_test_unit
