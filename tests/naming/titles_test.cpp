// Validation and parsing of titles: the verdicts, the coloured rich text and
// the film title, date code and saved positions that a parse leaves.

#include "naming_testutil.h"

#include <QMap>
#include <gtest/gtest.h>

namespace titles_test_unit {

using namespace naming_test;

namespace
{

using F = NamingField;

// The hex digits stand without "#", which the rich text carries in its COLOR attribute. Related
// fields share a colour: version and identifier use the content colour, both languages one colour,
// rating that of the territory, and narrative description that of the audio type.
const char *const kFilm = "ff0000";
const char *const kContent = "0000ff";
const char *const kRatio = "00aa00";
const char *const kLanguage = "ffaa00";
const char *const kTerritory = "aa55ff";
const char *const kAudio = "00ffff";
const char *const kResolution = "19007f";
const char *const kStudio = "aa4d69";
const char *const kDate = "7f845f";
const char *const kFacility = "0d2b6f";
const char *const kSpecs = "ff00ff";
const char *const kPackage = "000034";

// The title is UTF-8, and the flag is the verdict expected from isValidClipTitle alone; what a
// parse makes of the title is tested separately below.
struct VerdictCase {
    const char *title;
    bool valid;
};

class TitleVerdict : public ::testing::TestWithParam<VerdictCase>
{
};

TEST_P(TitleVerdict, MatchesTheConvention)
{
    // Each title gets its own dialog with freshly filled tables, so no verdict can depend on a
    // title checked before it.
    DlgNameConvention dialog(nullptr);
    dialog.initTables();
    EXPECT_EQ(dialog.isValidClipTitle(QString::fromUtf8(GetParam().title)), GetParam().valid);
}

// In these cases an empty film title is accepted, as in "_20150601", but an empty piece after it
// or a trailing "_" is refused. Case and order count: "ftr" fails, and so does a ratio before the
// content type. Some codes pass only in company: "TLR2-3D" is valid and "TLR2" is not, and
// facility "PT" after the date needs more than a content type before it. "FR-3" fails although "3"
// is in the rating list. When a rule changes, check the accepted and the refused neighbours
// together.
const VerdictCase kVerdicts[] = {
    { "", false },
    { "untitled", true },
    { "My Movie", true },
    { "SUNRISE_20150601", true },
    { "SUNRISE_FTR", true },
    { "_20150601", true },
    { "SUNRISE_TLR2-3D_S_EN-FR_FR-12_51_2K_20150601_i3D_OV", true },
    { "SUNRISE_TLR-2_S_EN-FR_FR-12_51_2K_20150601_i3D_OV", true },
    { "SUNRISE_FTR-1-3D_F_EN-FR_US-PG_51_2K_20150601_OV", true },
    { "SUNRISE__20150601", false },
    { "SUNRISE_20150601_", false },
    { "A__FTR", false },
    { "SUNRISE_ftr_20150601", false },
    { "SUNRISE_F_FTR_20150601", false },
    { "SUNRISE_FTR_F_S_20150601", true },
    { "SUNRISE_FTR_EN-FR_US-PG_51_20150601_WC", false },
    { "SUNRISE_FTR_EN_US-PG_20150601", false },
    { "SUNRISE_FTR_US-12_20150601", false },
    { "SUNRISE_FTR_EN-FR_-12_20150601", false },
    { "SUNRISE_FTR_51-EN_20150601", true },
    { "SUNRISE_FTR_EN-FR_US-PG_EN_20150601", true },
    { "SUNRISE_FTR_EN-FR_FR-3_20150601", false },
    { "SUNRISE_RTG-F_20150601", true },
    { "SUNRISE_FTR_20150601_i3D-nbg", true },
    { "SUNRISE_RTG-F-1_20150601", false },
    { "SUNRISE_RTG-F-3D_20150601", false },
    { "SUNRISE_FTRX-3D_20150601", true },
    { "SUNRISE_TLR25-3D_20150601", true },
    { "SUNRISE_TLR2_20150601", false },
    { "SUNRISE_FTR_EN-FR_US-PG_20150601_PT", true },
    { "SUNRISE_FTR_20150601_PT", false },
    { "SUNRISE_TCF_20150601_TCF", true },
    { "SUNRISE_FTR_20150230", false },
    { "SUNRISE_20150601_20160101", true },
    { "SUNRISE_FTR-_20150601", true },
    { "SUN-RISE X<&>_20150601", true },
    { "SUNRISE_FTR_EN_FR_US-PG_20150601", true },
    { "MyVeryLongClipName_FTR_20150601", true },
    { "SUNRISE_2015-06-01", false },
};

INSTANTIATE_TEST_SUITE_P(Titles, TitleVerdict, ::testing::ValuesIn(kVerdicts),
    [](const ::testing::TestParamInfo<VerdictCase> &info) {
        // Test names must be unique, and replacing characters can make two titles alike, so the
        // index goes in front. Index 2, "My Movie", becomes "t2_My_Movie", and the empty title at
        // index 0 still gets a name, "t0_".
        std::string name = "t" + std::to_string(info.index) + "_";
        // Test names cannot hold "-", spaces or markup, so whatever is not a letter or digit turns
        // into "_". The cast matters because std::isalnum is undefined for negative char values.
        for (const char *c = info.param.title; *c; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

TEST(DateCheck, EightDigitsNamingARealDay)
{
    DlgNameConvention dialog(nullptr);
    // Both the form and the calendar count. "2015-06-01" names a real day but has the wrong form,
    // "20150230" has eight digits but no such day, and "20160229" passes because 2016 is a leap
    // year.
    EXPECT_TRUE(dialog.isValidDate("20150601"));
    EXPECT_FALSE(dialog.isValidDate("2015-06-01"));
    EXPECT_FALSE(dialog.isValidDate("20150230"));
    EXPECT_TRUE(dialog.isValidDate("20160229"));
    EXPECT_FALSE(dialog.isValidDate(""));
}

// One title and the full state expected after parsing it in a new dialog. For a refused or empty
// title, rich is the title unchanged, and film, date and saved positions stay empty.
struct ParseCase {
    const char *title;
    QString rich;
    const char *film;
    const char *date;
    QMap<F, int> saved; // every other saved position stays 0
};

// Each recognised piece is wrapped in its own font tag, with the separators outside the tags. The
// expected text is not always the input: the film title is cut to 14 characters, so
// "MyVeryLongClipName" loses "Name", "TLR25" keeps only the version "2", and "FTRX" loses its "X".
// Of two dates the later one stays as the date code, though both are coloured. A piece that finds
// no field is written plain and saves no position, like the second "EN" after "US-PG".
std::vector<ParseCase> parseCases()
{
    // The separator is part of this string, so a case appends its next piece directly. Titles
    // without a following "_" use font() alone.
    const QString sunrise = font(kFilm, "SUNRISE") + "_";
    const QString d0601 = font(kDate, "20150601");
    // Saved positions come from the code tables, so a repeated code gives its last item: rating
    // "12" is 198. The film title is compared as raw text, while rich holds it escaped, which is
    // why the "<b>A&B" case spells it in two ways.
    return {
        { "untitled", font(kFilm, "untitled"), "untitled", "", {} },
        { "MyVeryLongClipName", font(kFilm, "MyVeryLongClip"), "MyVeryLongClip", "", {} },
        { "MyVeryLongClipName_FTR_20150601",
            font(kFilm, "MyVeryLongClip") + "_" + font(kContent, "FTR") + "_" + d0601, "MyVeryLongClip", "20150601",
            { { F::ContentType, 1 } } },
        // The composition example, written out in full once.
        { "SUNRISE_TLR2-3D_S_EN-FR_FR-12_51_2K_20150601_i3D_OV",
            "<FONT COLOR=\"#ff0000\">SUNRISE</FONT>_<FONT COLOR=\"#0000ff\">TLR</FONT><FONT COLOR=\"#0000ff\">2</FONT>-"
            "<FONT COLOR=\"#0000ff\">3D</FONT>_<FONT COLOR=\"#00aa00\">S</FONT>_<FONT COLOR=\"#ffaa00\">EN</FONT>-"
            "<FONT COLOR=\"#ffaa00\">FR</FONT>_<FONT COLOR=\"#aa55ff\">FR</FONT>-<FONT COLOR=\"#aa55ff\">12</FONT>_"
            "<FONT COLOR=\"#00ffff\">51</FONT>_<FONT COLOR=\"#19007f\">2K</FONT>_<FONT COLOR=\"#7f845f\">20150601</FONT>_"
            "<FONT COLOR=\"#ff00ff\">i3D</FONT>_<FONT COLOR=\"#000034\">OV</FONT>",
            "SUNRISE", "20150601",
            { { F::ContentType, 2 }, { F::Version, 2 }, { F::Identifier, 2 }, { F::AspectRatio, 2 },
                { F::LanguageAudio, 18 }, { F::LanguageSubtitle, 23 }, { F::Territory, 25 }, { F::Rating, 198 },
                { F::AudioType, 1 }, { F::Resolution, 1 }, { F::Specs3D, 3 }, { F::PackageType, 1 } } },
        // A version piece is followed by "_", so the identifier stands apart.
        { "SUNRISE_FTR-1-3D_F_EN-FR_US-PG_51_2K_20150601_OV",
            sunrise + font(kContent, "FTR") + "-" + font(kContent, "1") + "_" + font(kContent, "3D") + "_"
                + font(kRatio, "F") + "_" + font(kLanguage, "EN") + "-" + font(kLanguage, "FR") + "_"
                + font(kTerritory, "US") + "-" + font(kTerritory, "PG") + "_" + font(kAudio, "51") + "_"
                + font(kResolution, "2K") + "_" + d0601 + "_" + font(kPackage, "OV"),
            "SUNRISE", "20150601",
            { { F::ContentType, 1 }, { F::Version, 1 }, { F::Identifier, 2 }, { F::AspectRatio, 1 },
                { F::LanguageAudio, 18 }, { F::LanguageSubtitle, 23 }, { F::Territory, 81 }, { F::Rating, 359 },
                { F::AudioType, 1 }, { F::Resolution, 1 }, { F::PackageType, 1 } } },
        { "SUNRISE_TLR25-3D_20150601",
            sunrise + font(kContent, "TLR") + font(kContent, "2") + "-" + font(kContent, "3D") + "_" + d0601,
            "SUNRISE", "20150601", { { F::ContentType, 2 }, { F::Version, 2 }, { F::Identifier, 2 } } },
        { "SUNRISE_FTRX-3D_20150601", sunrise + font(kContent, "FTR") + "-" + font(kContent, "3D") + "_" + d0601,
            "SUNRISE", "20150601", { { F::ContentType, 1 }, { F::Identifier, 2 } } },
        { "SUNRISE_FTR-_20150601", sunrise + font(kContent, "FTR") + "--" + d0601, "SUNRISE", "20150601",
            { { F::ContentType, 1 } } },
        // The parser takes FR as the territory and writes US plain.
        { "SUNRISE_FTR_EN_FR_US-PG_20150601",
            sunrise + font(kContent, "FTR") + "_" + font(kLanguage, "EN") + "_" + font(kTerritory, "FR") + "_US_"
                + font(kTerritory, "PG") + "_" + d0601,
            "SUNRISE", "20150601",
            { { F::ContentType, 1 }, { F::LanguageAudio, 18 }, { F::Territory, 25 }, { F::Rating, 359 } } },
        { "SUNRISE_FTR_EN-FR_US-PG_EN_20150601",
            sunrise + font(kContent, "FTR") + "_" + font(kLanguage, "EN") + "-" + font(kLanguage, "FR") + "_"
                + font(kTerritory, "US") + "-" + font(kTerritory, "PG") + "_EN_" + d0601,
            "SUNRISE", "20150601",
            { { F::ContentType, 1 }, { F::LanguageAudio, 18 }, { F::LanguageSubtitle, 23 }, { F::Territory, 81 },
                { F::Rating, 359 } } },
        { "SUNRISE_TCF_20150601_TCF", sunrise + font(kStudio, "TCF") + "_" + d0601 + "_" + font(kFacility, "TCF"),
            "SUNRISE", "20150601", { { F::Studio, 5 }, { F::Facility, 64 } } },
        { "SUNRISE_20150601_20160101", sunrise + d0601 + "_" + font(kDate, "20160101"), "SUNRISE", "20160101", {} },
        { "SUNRISE_RTG-F_20150601", sunrise + font(kContent, "RTG-F") + "_" + d0601, "SUNRISE", "20150601",
            { { F::ContentType, 5 } } },
        { "SUNRISE_FTR_20150601_i3D-nbg", sunrise + font(kContent, "FTR") + "_" + d0601 + "_" + font(kSpecs, "i3D-nbg"),
            "SUNRISE", "20150601", { { F::ContentType, 1 }, { F::Specs3D, 2 } } },
        { "SUNRISE_FTR_51-EN_20150601",
            sunrise + font(kContent, "FTR") + "_" + font(kAudio, "51") + "-" + font(kAudio, "EN") + "_" + d0601,
            "SUNRISE", "20150601", { { F::ContentType, 1 }, { F::AudioType, 1 }, { F::NarrativeDescription, 18 } } },
        // Shared codes select their last item.
        { "SUNRISE_FTR_IND-MSA_UA-AL_20150601",
            sunrise + font(kContent, "FTR") + "_" + font(kLanguage, "IND") + "-" + font(kLanguage, "MSA") + "_"
                + font(kTerritory, "UA") + "-" + font(kTerritory, "AL") + "_" + d0601,
            "SUNRISE", "20150601",
            { { F::ContentType, 1 }, { F::LanguageAudio, 30 }, { F::LanguageSubtitle, 37 }, { F::Territory, 78 },
                { F::Rating, 197 } } },
        // Markup in the film title is escaped, not passed into the rich text.
        { "<b>A&B_20150601", font(kFilm, "&lt;b&gt;A&amp;B") + "_" + d0601, "<b>A&B", "20150601", {} },
        { "", "", "", "", {} },
        { "A__FTR", "A__FTR", "", "", {} },
    };
}

TEST(TitleParse, RichTextFilmTitleDateAndSavedPositions)
{
    for (const ParseCase &c : parseCases()) {
        SCOPED_TRACE(c.title);
        // A new dialog per case is needed because a parse leaves fields that its title lacks
        // untouched, so values from the previous case would show up here.
        DlgNameConvention dialog(nullptr);
        dialog.initTables();
        // The call returns the rich text and also stores the film title, date and positions, which
        // the following lines read back.
        EXPECT_EQ(dialog.setClipTitle(QString::fromUtf8(c.title)), c.rich);
        EXPECT_EQ(dialog.filmTitle(), QString::fromUtf8(c.film));
        EXPECT_EQ(dialog.dateCode(), QString::fromLatin1(c.date));
        // All fields are checked, not just the listed ones. value() falls back to 0 for a field
        // missing from the map, so a position saved by mistake fails as well.
        for (int f = 0; f < kNamingFieldCount; ++f)
            EXPECT_EQ(dialog.savedPosition(static_cast<F>(f)), c.saved.value(static_cast<F>(f), 0))
                << comboNames()[f].toStdString();
    }
}

// What a title does not carry keeps the value of the parse before it.
TEST(TitleParse, FieldsOutsideTheTitleKeepTheirValues)
{
    // One dialog serves the whole test on purpose, since each step relies on what the step before
    // it left behind.
    DlgNameConvention dialog(nullptr);
    dialog.initTables();
    dialog.setClipTitle("SUNRISE_TLR2-3D_S_EN-FR_FR-12_51_2K_20150601_i3D_OV");
    dialog.setClipTitle("SUNRISE_TLR-2_S_EN-FR_FR-12_51_2K_20150601_i3D_OV");
    // The second title has no "3D" piece in its content part, so the 2 is still the one saved from
    // "TLR2-3D" in the first title.
    EXPECT_EQ(dialog.savedPosition(F::Identifier), 2);
    EXPECT_EQ(dialog.savedPosition(F::Version), 2);

    // This title carries only a film title and a content type. The content type moves from 2 to 1,
    // while the date and package type stay from the titles before.
    dialog.setClipTitle("OTHER_FTR");
    EXPECT_EQ(dialog.dateCode(), "20150601");
    EXPECT_EQ(dialog.filmTitle(), "OTHER");
    EXPECT_EQ(dialog.savedPosition(F::ContentType), 1);
    EXPECT_EQ(dialog.savedPosition(F::PackageType), 1);

    // A refused title changes nothing.
    EXPECT_EQ(dialog.setClipTitle("X__Y"), "X__Y");
    // The refused title comes back as it was given, and the film title of the last accepted parse
    // must survive it.
    EXPECT_EQ(dialog.filmTitle(), "OTHER");
    // The empty title is invalid too, so it follows the same path: it returns empty text and does
    // not clear the film title.
    EXPECT_EQ(dialog.setClipTitle(""), "");
    EXPECT_EQ(dialog.filmTitle(), "OTHER");
}

} // namespace

} // namespace titles_test_unit
