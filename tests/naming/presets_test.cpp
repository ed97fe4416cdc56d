// The calling sequence, Ok and Cancel, and the presets file: what a run
// stores, what the next run for a refused title shows, and what happens
// without a file or with positions the lists do not have.

#include "naming_testutil.h"
#include "settings/settings.h"
#include "testutil.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <gtest/gtest.h>

namespace presets_test_unit {

using namespace naming_test;

namespace
{

using F = NamingField;

// Differs from the dates stored and typed in these tests, so "20261217" in a title means that
// today was used.
const QDate kToday(2026, 12, 17);

// Runs each test in a user profile of its own, so a presets file written by one test is not there
// for the next.
class Presets : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The settings are shared by the whole process and are put back to defaults before and
        // after each test. The profile is a member, so it exists before SetUp() and outlasts
        // TearDown().
        globalSettings().initDefaults();
        QDir().mkpath(globalSettings().settingsFolder());
    }
    void TearDown() override { globalSettings().initDefaults(); }

    static QString path() { return DlgNameConvention::presetsFilePath(); }

    // Goes through the calling sequence up to showing the dialog. Today is set before start(),
    // because start() may already need it for the date.
    std::unique_ptr<DlgNameConvention> open(const QString &title)
    {
        auto dialog = std::make_unique<DlgNameConvention>(nullptr);
        dialog->setToday(kToday);
        dialog->start(title);
        return dialog;
    }
    static void set(DlgNameConvention &dialog, F field, int position)
    {
        dialog.findChild<QComboBox *>(comboNames()[static_cast<int>(field)])->setCurrentIndex(position);
    }
    // Reads the position the combo box shows, which can differ from the code used in the title.
    static int shown(DlgNameConvention &dialog, F field)
    {
        return dialog.findChild<QComboBox *>(comboNames()[static_cast<int>(field)])->currentIndex();
    }
    void writePresets(const QMap<QString, QVariant> &values)
    {
        // The local QSettings writes its values out when it is destroyed at the end of this
        // method, so a dialog opened afterwards finds them in the file.
        QSettings presets(path(), QSettings::IniFormat);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            presets.setValue(it.key(), it.value());
    }

    tavrel::test::ScopedUserProfile profile;
};

TEST_F(Presets, FileLivesInTheSettingsFolderUnderOneName)
{
    EXPECT_EQ(path(), globalSettings().settingsFolder() + "/TavrelTransfer_naming_convention.ini");
    // Guards the other tests too: the file must lie inside the temporary profile, not in the
    // user's real settings.
    EXPECT_TRUE(path().startsWith(profile.path()));
}

TEST_F(Presets, OkStoresPositionsAndDateAndTheNextRefusedTitleGetsThem)
{
    // The content type is set first because changing it resets version and identifier.
    auto first = open("untitled");
    set(*first, F::ContentType, 2);
    set(*first, F::Version, 2);
    set(*first, F::Identifier, 2);
    set(*first, F::AspectRatio, 2);
    set(*first, F::LanguageAudio, 3);     // IND (BAHASA INDONESIAN)
    set(*first, F::LanguageSubtitle, 23);
    set(*first, F::Territory, 25);
    set(*first, F::Rating, 71);           // 12 of France
    set(*first, F::AudioType, 1);
    set(*first, F::NarrativeDescription, 18);
    set(*first, F::Resolution, 1);
    set(*first, F::Studio, 3);            // PC (DREAMWORKS)
    set(*first, F::Facility, 9);
    set(*first, F::Specs3D, 3);
    set(*first, F::PackageType, 1);
    first->de_date->setDate(QDate(2015, 6, 1));
    // Shows where the joined fields go: the narrative description follows the audio type as 51-EN,
    // and the facility comes after the date.
    ASSERT_EQ(first->clipTitle(), "untitled_TLR2-3D_S_IND-FR_FR-12_51-EN_2K_PC_20150601_CIN_i3D_OV");
    // The click runs inside catchWarnings() so that an unexpected warning fails the test instead
    // of blocking it.
    EXPECT_TRUE(catchWarnings([&] { first->pb_ok->click(); }).isEmpty());
    EXPECT_EQ(first->result(), QDialog::Accepted);

    // The combos' own positions go to the file, not what a parse would pick.
    {
        // Opened in a block of its own, so this reader is gone before the next dialog uses the
        // file.
        QSettings presets(path(), QSettings::IniFormat);
        EXPECT_TRUE(presets.childGroups().isEmpty());
        const QMap<QString, int> expected = { { "contentType", 2 }, { "contentTypeVersion", 2 },
            { "contentTypeIdentifier", 2 }, { "aspectRatio", 2 }, { "languageAudio", 3 }, { "subtitleAudio", 23 },
            { "territoryAudio", 25 }, { "rating", 71 }, { "audioType", 1 }, { "narrativeDescription", 18 },
            { "resolution", 1 }, { "studio", 3 }, { "facility", 9 }, { "threeDSpecs", 3 }, { "packageType", 1 } };
        // Fifteen positions and the date.
        EXPECT_EQ(presets.allKeys().size(), 16);
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            EXPECT_EQ(presets.value(it.key()).toInt(), it.value()) << it.key().toStdString();
        const QVariant date = presets.value("date");
        // The date is stored as a typed value, not as text, which the raw "@Variant(" below
        // confirms. Writing it as text would change the file's format.
        EXPECT_EQ(date.typeId(), QMetaType::QDate);
        EXPECT_EQ(date.toDate(), QDate(2015, 6, 1));
    }
    EXPECT_TRUE(tavrel::test::readAll(path()).contains("date=@Variant("));

    // A refused title: cleaned into a film title, the fields from the file.
    auto second = open("Bad title_with__gaps and more");
    // Blanks and underscores go first, then the text is cut to fourteen characters. Cutting first
    // would leave just "Badtitlewith".
    EXPECT_EQ(second->filmTitle(), "Badtitlewithga");
    EXPECT_EQ(second->le_film_title->text(), "Badtitlewithga");
    EXPECT_EQ(second->de_date->date(), QDate(2015, 6, 1));
    EXPECT_EQ(shown(*second, F::ContentType), 2);
    EXPECT_EQ(shown(*second, F::Version), 2);
    EXPECT_EQ(shown(*second, F::Identifier), 2);
    EXPECT_EQ(shown(*second, F::LanguageAudio), 3);
    EXPECT_EQ(shown(*second, F::Rating), 71);
    EXPECT_EQ(shown(*second, F::Studio), 3);
    EXPECT_EQ(shown(*second, F::Facility), 9);
    EXPECT_EQ(shown(*second, F::PackageType), 1);
    // Apart from the film title this equals the title that was accepted, so each field came back
    // from the file.
    EXPECT_EQ(second->clipTitle(), "Badtitlewithga_TLR2-3D_S_IND-FR_FR-12_51-EN_2K_PC_20150601_CIN_i3D_OV");

    // A title that follows the convention brings its own fields; the shared
    // codes then show their last item.
    auto third = open("OTHER_FTR_IND-FR_FR-12_PC_20100101");
    EXPECT_EQ(third->de_date->date(), QDate(2010, 1, 1));
    EXPECT_EQ(shown(*third, F::ContentType), 1);
    // The file holds version 2, but a valid title decides for itself: what it does not mention
    // shows the first item.
    EXPECT_EQ(shown(*third, F::Version), 0);
    // Several items share the code IND, and a title cannot tell which was meant. The parse takes
    // the last, 30, where the file had 3; likewise FR-12 gives 198 instead of 71, and PC gives 15
    // instead of 3.
    EXPECT_EQ(shown(*third, F::LanguageAudio), 30);
    EXPECT_EQ(shown(*third, F::Rating), 198);
    EXPECT_EQ(shown(*third, F::Studio), 15);
    EXPECT_EQ(shown(*third, F::PackageType), 0);
    EXPECT_EQ(third->clipTitle(), "OTHER_FTR_IND-FR_FR-12_PC_20100101");
}

TEST_F(Presets, NoFileGivesFirstItemsAndToday)
{
    // The title below is one that reads the presets, so the file must really be missing.
    ASSERT_FALSE(QFile::exists(path()));
    auto dialog = open("A_B");
    EXPECT_EQ(dialog->filmTitle(), "AB");
    for (int f = 0; f < kNamingFieldCount; ++f)
        EXPECT_EQ(shown(*dialog, static_cast<F>(f)), 0);
    EXPECT_FALSE(dialog->cb_content_type_version->isEnabled());
    EXPECT_FALSE(dialog->cb_content_type_identifier->isEnabled());
    EXPECT_EQ(dialog->de_date->date(), kToday);
    EXPECT_EQ(dialog->clipTitle(), "AB_20261217");
    // Opening the dialog does not create the file; that is left to Ok.
    EXPECT_FALSE(QFile::exists(path()));
}

// Cleaning leaves nothing: the film title falls back on the field's text,
// blank and all, from the first composition after it.
TEST_F(Presets, TitleCleanedToNothingKeepsTheFieldsText)
{
    writePresets({ { "contentType", 1 } });
    // Made of blanks and underscores alone, so cleaning removes the whole title.
    auto dialog = open("_ _");
    EXPECT_EQ(dialog->filmTitle(), "TAVREL ");
    EXPECT_EQ(dialog->le_film_title->text(), "TAVREL ");
    // The fallback keeps the trailing blank of "TAVREL ", so it stands before the underscore.
    EXPECT_EQ(dialog->clipTitle(), "TAVREL _FTR_20261217");
    dialog->le_film_title->setText("TAVREL 2");
    // A real change of the field cleans the text again, and the blank is gone.
    EXPECT_EQ(dialog->clipTitle(), "TAVREL2_FTR_20261217");
}

TEST_F(Presets, TitlesWithoutUnderscoreDoNotReadTheFile)
{
    // These values would show in the results below if the file were read.
    writePresets({ { "contentType", 1 }, { "rating", 5 }, { "date", QDate(2015, 6, 1) } });
    struct Case {
        // What the caller passes, what the input field shows, the film title made from it, and the
        // composed title.
        QString caller, field, film, title;
    };
    const Case cases[] = {
        { "", "untitled", "untitled", "untitled_20261217" },
        { "My Movie", "My Movie", "MyMovie", "MyMovie_20261217" },
    };
    for (const Case &c : cases) {
        auto dialog = open(c.caller);
        // An empty title becomes "untitled". In "My Movie" the field keeps the blank and the film
        // title drops it.
        EXPECT_EQ(dialog->le_film_title->text(), c.field);
        EXPECT_EQ(dialog->filmTitle(), c.film);
        EXPECT_EQ(dialog->clipTitle(), c.title);
        EXPECT_EQ(shown(*dialog, F::ContentType), 0);
        EXPECT_EQ(shown(*dialog, F::Rating), 0);
        EXPECT_FALSE(dialog->cb_content_type_version->isEnabled());
    }
}

TEST_F(Presets, PositionsOutsideTheListsLoadAsFirstItem)
{
    // Covers a position past the end, a negative one and a text that is no number, next to two
    // usable ones, content type 2 and facility 69. A bad value must not spoil the others.
    writePresets({ { "contentType", 2 }, { "rating", 999 }, { "studio", -3 }, { "facility", 69 },
        { "packageType", 11 }, { "audioType", "many" }, { "date", QDate(2015, 6, 1) } });
    auto dialog = open("X_Y");
    EXPECT_EQ(shown(*dialog, F::ContentType), 2);
    EXPECT_EQ(shown(*dialog, F::Rating), 0);
    EXPECT_EQ(shown(*dialog, F::Studio), 0);
    // A high position that does lie in its list is kept, and its code YMA ends the title.
    EXPECT_EQ(shown(*dialog, F::Facility), 69);
    EXPECT_EQ(shown(*dialog, F::PackageType), 0);
    EXPECT_EQ(shown(*dialog, F::AudioType), 0);
    EXPECT_EQ(dialog->clipTitle(), "XY_TLR_20150601_YMA");
}

TEST_F(Presets, VersionStaysOutWithoutContentType)
{
    writePresets({ { "contentType", 0 }, { "contentTypeVersion", 3 }, { "date", QDate(2015, 6, 1) } });
    auto dialog = open("X_Y");
    // The stored version is shown and its code kept, yet the box is disabled and the title leaves
    // it out, as there is no content type.
    EXPECT_EQ(shown(*dialog, F::Version), 3);
    EXPECT_EQ(dialog->fieldCode(F::Version), "3");
    EXPECT_FALSE(dialog->cb_content_type_version->isEnabled());
    EXPECT_FALSE(dialog->cb_content_type_identifier->isEnabled());
    EXPECT_EQ(dialog->clipTitle(), "XY_20150601");
}

// The date field already shows 2000-01-01, so setting it fires nothing; the
// date still comes from the file, not from today.
TEST_F(Presets, DateEqualToTheFieldsStillCounts)
{
    writePresets({ { "date", QDate(2000, 1, 1) } });
    auto dialog = open("X_Y");
    EXPECT_EQ(dialog->dateCode(), "20000101");
    EXPECT_EQ(dialog->clipTitle(), "XY_20000101");
}

TEST_F(Presets, UnusableDateGivesToday)
{
    writePresets({ { "contentType", 1 }, { "date", "not a date" } });
    auto dialog = open("X_Y");
    // The text cannot be turned into a date, so today takes its place; the content type from the
    // same file is still used.
    EXPECT_EQ(dialog->de_date->date(), kToday);
    EXPECT_EQ(dialog->clipTitle(), "XY_FTR_20261217");
}

TEST_F(Presets, OkRefusesEmptyFilmTitleThenInvalidTitle)
{
    auto dialog = open("SUNRISE");
    dialog->le_film_title->clear();
    set(*dialog, F::Rating, 71); // also makes the title invalid
    // Two things are wrong here, but a single warning appears: the film title is checked first,
    // and Ok stops there.
    const QStringList first = catchWarnings([&] { dialog->pb_ok->click(); });
    EXPECT_EQ(first, QStringList { "Invalid Clip Title|Error: The Film Title Entered is invalid." });

    dialog->le_film_title->setText("SUNRISE");
    const QStringList second = catchWarnings([&] { dialog->pb_ok->click(); });
    // With the film title back, the rating without a territory remains, and the second check
    // reports it.
    EXPECT_EQ(second, QStringList { "Invalid Clip Title|Error: The Clip Title does not follow the DCNC v3.8." });
    EXPECT_NE(dialog->result(), QDialog::Accepted);
    // A refused Ok stores nothing and leaves the dialog open for correction.
    EXPECT_FALSE(QFile::exists(path()));

    set(*dialog, F::Territory, 25);
    set(*dialog, F::LanguageAudio, 18);
    set(*dialog, F::LanguageSubtitle, 23);
    // The territory completes the rating to FR-12 and the languages join as EN-FR, so the same
    // dialog can now be accepted.
    EXPECT_EQ(dialog->clipTitle(), "SUNRISE_EN-FR_FR-12_20261217");
    EXPECT_TRUE(catchWarnings([&] { dialog->pb_ok->click(); }).isEmpty());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_TRUE(QFile::exists(path()));
}

// The whole sequence as a caller runs it, modal, ended by each button.
TEST_F(Presets, CallerRunsTheDialogModally)
{
    // Cancel comes first on purpose: the file left behind by Ok would make the check for a missing
    // file fail in a later run.
    const struct {
        const char *button;
        int result;
    } runs[] = { { "pb_cancel", 0 }, { "pb_ok", 1 } };
    for (const auto &run : runs) {
        DlgNameConvention dialog(nullptr);
        dialog.setToday(kToday);
        dialog.start("SUNRISE_FTR_20150601");
        dialog.setModal(true);
        // exec() does not return until the dialog closes, so the click is queued beforehand and
        // arrives once its event loop is running.
        QTimer::singleShot(0, [&] { dialog.findChild<QPushButton *>(run.button)->click(); });
        EXPECT_EQ(dialog.exec(), run.result) << run.button;
        // The title can still be read after exec() has returned, whichever button ended it.
        EXPECT_EQ(dialog.clipTitle(), "SUNRISE_FTR_20150601");
        // Ok writes the presets file and Cancel does not.
        EXPECT_EQ(QFile::exists(path()), run.result == 1) << run.button;
    }
}

} // namespace

} // namespace presets_test_unit
