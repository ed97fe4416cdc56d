// What the options view shows and enables for the database type, the codec
// and the current source, and the profile buttons it enables.

#include "toenc_fixture.h"

#include <functional>

namespace optionsview_test {

// Reads the widget's own hidden flag. isVisible() would also be false for a widget whose parent or
// window is not on screen, so a child of a hidden tab widget could not be judged by itself.
bool shown(const QWidget *w)
{
    return !w->isHidden();
}

struct ViewCase
{
    // Becomes part of the test name through the generator at the instantiation, so it has to be
    // unique in the table and made of letters, digits or underscores.
    const char *label;
    const char *dbType;
    // Must equal an item text of cbFormat for this database type; findText matches exactly by
    // default, and the test aborts when it finds nothing.
    const char *codec;
    const char *kind; // null: no source at all
    const char *file;
    // Optional: a null entry gives an empty std::function, which tests false and is skipped. The
    // source argument is null in a row without a kind.
    std::function<void(MainWindow &, CMySource *)> prepare;
    std::function<void(MainWindow &)> check;
};

class View : public toenc_fixture::ToencTest, public ::testing::WithParamInterface<ViewCase>
{
};

TEST_P(View, ShowsAndEnablesWhatSuits)
{
    const ViewCase &c = GetParam();
    MainWindow &w = openWindow(QLatin1String(c.dbType));
    // findText returns -1 for an unknown codec and setCurrentIndex(-1) merely clears the
    // selection, hence the assertion that follows.
    w.cbFormat->setCurrentIndex(w.cbFormat->findText(QLatin1String(c.codec)));
    ASSERT_GE(w.cbFormat->currentIndex(), 0);
    CMySource *source = nullptr;
    if (c.kind) {
        source = addSource(QLatin1String(c.kind), QLatin1String(c.file));
        w.m_iCurrentSource = 0;
    }
    // Runs after the source exists and before the update, so it can alter both the media entry and
    // the widgets. What it sets is the state the update has to correct or leave alone.
    if (c.prepare)
        c.prepare(w, source);
    w.updateEncodingOptionsView();
    c.check(w);
}

const ViewCase kViews[] = {
    { "NoSource", "DCP/PLX", "JP2K FOR DCINEMA", nullptr, nullptr,
        [](MainWindow &w, CMySource *) {
            // Each of these is a state the update could overwrite. The two docks are expected to
            // come back enabled, which shows that the update acts on them, while the scaling tab
            // has to stay disabled as long as there is no source.
            w.tabWidgetEncodingOptions->setTabEnabled(w.m_iTabScaling, false);
            w.dwProfile->setEnabled(false);
            w.dwSummary->setEnabled(false);
        },
        [](MainWindow &w) {
            EXPECT_TRUE(shown(w.cbDefaultMxfCategory));
            EXPECT_TRUE(shown(w.tlDefaultMxfCategory));
            // The list type is spelled out because the widgets have different classes and a bare
            // braced list would not deduce QWidget pointers. The object name in the message tells
            // which one failed.
            for (QWidget *x : std::initializer_list<QWidget *> { w.rbTwoInputSources, w.tlRightEye, w.tlLeftEye,
                     w.cbLeftEye, w.pbBrowseRighteye, w.tlUser3DKorvelWarning_3 })
                EXPECT_FALSE(shown(x)) << x->objectName().toStdString();
            EXPECT_TRUE(w.dwProfile->isEnabled());
            EXPECT_TRUE(w.dwSummary->isEnabled());
            EXPECT_TRUE(w.dwTransfer->isEnabled());
            EXPECT_FALSE(w.tabWidgetEncodingOptions->isTabEnabled(w.m_iTabScaling));
            EXPECT_FALSE(w.actionRemove->isVisible());
            EXPECT_TRUE(w.cb3DaudioSel->isEnabled());
            EXPECT_FALSE(shown(w.gbSummaryProfileInformation));
        } },
    { "DatabaseClipByDescription", "DCP/PLX", "JP2K FOR DCINEMA", "Database ", "/db/clip/content.dbc", nullptr,
        [](MainWindow &w) {
            // The kind string of this row ends in a space and is distinct from the "Database" of
            // the next row. Both hide the option tabs and disable the profile dock, but here the
            // encoding tab itself is disabled as well.
            EXPECT_FALSE(shown(w.tabWidgetEncodingOptions));
            EXPECT_FALSE(shown(w.gbProfileList));
            EXPECT_FALSE(w.dwProfile->isEnabled());
            EXPECT_FALSE(shown(w.gbSummaryProfileInformation));
            EXPECT_FALSE(w.tabWidgetEncodingOptions->isTabEnabled(w.m_iTabEncoding));
            EXPECT_FALSE(w.tabWidgetEncodingOptions->isTabEnabled(w.m_iTabScaling));
            EXPECT_FALSE(shown(w.cbDefaultMxfCategory));
            EXPECT_TRUE(shown(w.cbLeftEye));
        } },
    { "DatabaseRecord", "Korvel", "MPEG2", "Database", "/db/clip", nullptr,
        [](MainWindow &w) {
            EXPECT_FALSE(shown(w.tabWidgetEncodingOptions));
            EXPECT_FALSE(w.dwProfile->isEnabled());
            EXPECT_FALSE(shown(w.gbSummaryProfileInformation));
            // A tab keeps its own enabled flag while the whole tab widget is hidden, so this can
            // be true although nothing of the tab is on view.
            EXPECT_TRUE(w.tabWidgetEncodingOptions->isTabEnabled(w.m_iTabEncoding));
        } },
    { "KorvelClipOnAUnit", "Korvel", "MPEG2", "Remote", "192.0.2.1/clips/A.krv", nullptr,
        [](MainWindow &w) {
            EXPECT_FALSE(shown(w.tabWidgetEncodingOptions));
            EXPECT_FALSE(shown(w.gbProfileList));
            EXPECT_FALSE(w.dwProfile->isEnabled());
            EXPECT_TRUE(shown(w.gbSummaryProfileInformation));
            EXPECT_FALSE(shown(w.gbVideoOption));
            EXPECT_FALSE(shown(w.gbBurnFrameNumber));
            EXPECT_FALSE(shown(w.gbInterlaceOption));
        } },
    { "Z4ClipDisablesScaling", "Z4_HD", "JPEG 2000", "Remote", "tcp://192.0.2.2/CLIP0001", nullptr,
        [](MainWindow &w) {
            EXPECT_TRUE(shown(w.tabWidgetEncodingOptions));
            EXPECT_FALSE(w.tabWidgetEncodingOptions->isTabEnabled(w.m_iTabScaling));
            EXPECT_TRUE(w.tabWidgetEncodingOptions->isTabEnabled(w.m_iTabEncoding));
            // A unit's clip keeps its profile list out of sight.
            EXPECT_FALSE(shown(w.gbProfileList));
            EXPECT_TRUE(shown(w.gbTimecodeOptions));
        } },
    { "HighRateZ4ClearsStereoscopic", "Z4_HD", "JPEG 2000", "File", "/media/a.mov",
        [](MainWindow &w, CMySource *s) {
            // The value decides the outcome: with 50 the update removes the tick set on the next
            // line, while the following row uses 47 and keeps it. The tick must be set here, since
            // an unticked box would pass without the rule running.
            s->destination.m_entry.m_media.video_standard = 50;
            w.cbStereoscopic->setChecked(true);
        },
        [](MainWindow &w) { EXPECT_FALSE(w.cbStereoscopic->isChecked()); } },
    { "NormalRateZ4KeepsStereoscopic", "Z4_HD", "JPEG 2000", "File", "/media/a.mov",
        [](MainWindow &w, CMySource *s) {
            s->destination.m_entry.m_media.video_standard = 47;
            w.cbStereoscopic->setChecked(true);
            // With two input sources the right eye's browse button is usable, while the even/odd
            // choice and the left identifier are disabled. The picture folder row further down
            // shows the case where even/odd is enabled.
            w.rbTwoInputSources->setChecked(true);
        },
        [](MainWindow &w) {
            EXPECT_TRUE(w.cbStereoscopic->isChecked());
            EXPECT_TRUE(w.rbTwoInputSources->isEnabled());
            EXPECT_TRUE(w.pbBrowseRighteye->isEnabled());
            EXPECT_FALSE(w.rbEvenOdd->isEnabled());
            EXPECT_FALSE(w.leLeftIdentifier->isEnabled());
            EXPECT_TRUE(w.cb3DaudioSel->isEnabled());
        } },
    { "HighRateAlphaAloneChangesNothing", "Z4_HD", "JPEG 2000", "File", "/media/a.mov",
        [](MainWindow &w, CMySource *s) {
            s->destination.m_entry.m_media.video_standard = 50;
            w.cbImportAlpha->setChecked(true);
        },
        [](MainWindow &w) {
            EXPECT_TRUE(w.cbImportAlpha->isChecked());
            EXPECT_FALSE(w.cbStereoscopic->isChecked());
        } },
    { "CinemaMpeg2LongGop", "DCP/PLX", "MPEG2 FOR DCINEMA", "File", "/media/a.mov",
        [](MainWindow &w, CMySource *) {
            w.cbGop->setCurrentIndex(w.cbGop->findText(QStringLiteral("Dual Pass Open GOP")));
        },
        [](MainWindow &w) {
            EXPECT_TRUE(shown(w.cbEncode));
            EXPECT_FALSE(w.cbEncode->isEnabled());
            EXPECT_TRUE(shown(w.cbGop));
            EXPECT_TRUE(shown(w.gbMxfOption));
            EXPECT_FALSE(shown(w.gbBurnFrameNumber));
        } },
    { "CinemaH264NoRateRow", "DCP/PLX", "H264 FOR DCINEMA", "File", "/media/a.mov", nullptr,
        [](MainWindow &w) {
            for (QWidget *x : std::initializer_list<QWidget *> { w.tlBitRateHd, w.sbBitRateHD, w.tlBitRateHd2,
                     w.tlBitRateSd, w.sbBitRateSD, w.tlBitRateSd2 })
                EXPECT_FALSE(shown(x)) << x->objectName().toStdString();
            EXPECT_FALSE(shown(w.cbEncode));
            EXPECT_TRUE(shown(w.cbInterlaced));
        } },
    { "CinemaJp2kHdRowOnly", "DCP/PLX", "JP2K FOR DCINEMA", "File", "/media/a.mov", nullptr,
        [](MainWindow &w) {
            EXPECT_TRUE(shown(w.sbBitRateHD));
            EXPECT_TRUE(shown(w.tlBitRateHd2));
            EXPECT_FALSE(shown(w.sbBitRateSD));
            EXPECT_FALSE(shown(w.cbInterlaced));
            EXPECT_FALSE(shown(w.gbInterlaceOption));
            EXPECT_TRUE(shown(w.cbImport2398at24));
            EXPECT_TRUE(shown(w.cbConvertToXYZprime));
            EXPECT_TRUE(shown(w.gbFrameRate));
            EXPECT_TRUE(shown(w.gb3D));
        } },
    { "UncompressedRows", "Z4_UNCOMPRESSED", "UNCOMP", "File", "/media/a.mov", nullptr,
        [](MainWindow &w) {
            EXPECT_TRUE(shown(w.sbBitRateSD));
            EXPECT_FALSE(shown(w.sbBitRateHD));
            EXPECT_TRUE(shown(w.cb10bits));
            EXPECT_TRUE(shown(w.gbBurnFrameNumber));
            // The group stays in view but cannot be used, which differs from the MPEG2 cinema row
            // where it is hidden.
            EXPECT_FALSE(w.gbBurnFrameNumber->isEnabled());
            EXPECT_TRUE(shown(w.gbInterlaceOption));
            EXPECT_TRUE(w.gbInterlaceOption->isEnabled());
            EXPECT_FALSE(shown(w.gbMxfOption));
            EXPECT_FALSE(shown(w.gb3D));
            EXPECT_FALSE(shown(w.gbFrameRate));
        } },
    { "UserDefinedWithForcedResolution", "DCP/PLX", "JP2K FOR DCINEMA", "File", "/media/a.mov",
        [](MainWindow &w, CMySource *) {
            // This row and the next differ in the force resolution index: user defined scaling
            // opens its parameter group with index 0 below, and a forced resolution at index 2
            // keeps it closed.
            w.cbScaling->setCurrentIndex(w.cbScaling->findText(QStringLiteral("User defined")));
            w.cbForceResolutionMode->setCurrentIndex(2);
        },
        [](MainWindow &w) { EXPECT_FALSE(w.gbUser_defined_scale_and_resolution_parameters->isEnabled()); } },
    { "UserDefinedAuto", "DCP/PLX", "JP2K FOR DCINEMA", "File", "/media/a.mov",
        [](MainWindow &w, CMySource *) {
            w.cbScaling->setCurrentIndex(w.cbScaling->findText(QStringLiteral("User defined")));
            w.cbForceResolutionMode->setCurrentIndex(0);
        },
        [](MainWindow &w) {
            EXPECT_TRUE(w.gbUser_defined_scale_and_resolution_parameters->isEnabled());
            EXPECT_TRUE(w.tabWidgetEncodingOptions->isTabEnabled(w.m_iTabScaling));
        } },
    { "PictureFolder", "Korvel", "MPEG2", "Picture folder", "/media/seq",
        [](MainWindow &w, CMySource *) {
            // A single folder with the stereoscopic tick enables both even/odd orders; the next
            // row marks the source itself as a pair through set3D and finds even/odd disabled.
            w.cbStereoscopic->setChecked(true);
        },
        [](MainWindow &w) {
            EXPECT_TRUE(w.tabWidgetEncodingOptions->isTabEnabled(w.m_iTabSequence));
            EXPECT_TRUE(shown(w.gbImageSequenceOption));
            EXPECT_TRUE(shown(w.gbImageSequenceOption2));
            EXPECT_FALSE(w.gbFrameRate->isEnabled());
            EXPECT_TRUE(w.rbEvenOdd->isEnabled());
            EXPECT_TRUE(w.rbOddEven->isEnabled());
            EXPECT_FALSE(w.gbInterlaceOption->isEnabled());
            // The left eye box lists the input by its last path part: one input, /media/seq, gives
            // the single entry "seq".
            EXPECT_EQ(w.cbLeftEye->count(), 1);
            EXPECT_EQ(w.cbLeftEye->itemText(0), QStringLiteral("seq"));
        } },
    { "PictureFolderPair", "Korvel", "MPEG2", "Picture folder", "/media/seq",
        [](MainWindow &, CMySource *s) { s->set3D(true); },
        [](MainWindow &w) {
            EXPECT_FALSE(shown(w.gbImageSequenceOption2));
            EXPECT_FALSE(w.rbEvenOdd->isEnabled());
        } },
};

INSTANTIATE_TEST_SUITE_P(Situations, View, ::testing::ValuesIn(kViews),
    [](const ::testing::TestParamInfo<ViewCase> &info) { return std::string(info.param.label); });

class OptionsView : public toenc_fixture::ToencTest
{
};

TEST_F(OptionsView, RemovalIsOfferedWithMoreThanOneSource)
{
    MainWindow &w = openWindow(QStringLiteral("DCP/PLX"));
    addSource(QStringLiteral("File"), QStringLiteral("/media/a.mov"));
    w.updateEncodingOptionsView();
    EXPECT_FALSE(w.actionRemove->isVisible());
    addSource(QStringLiteral("File"), QStringLiteral("/media/b.mov"));
    w.updateEncodingOptionsView();
    EXPECT_TRUE(w.actionRemove->isVisible());
    // Sources, none current: only the source-independent docks stay usable.
    w.m_iCurrentSource = -1;
    w.updateEncodingOptionsView();
    // Differs from the row without sources, where both docks end up enabled: what closes them here
    // is a filled list with no current entry.
    EXPECT_FALSE(w.dwSummary->isEnabled());
    EXPECT_FALSE(w.dwProfile->isEnabled());
    EXPECT_FALSE(w.gbTransferDestOptions->isEnabled());
}

// The profile buttons for a name field, a selected row, the edit mode and a
// listed current profile.
struct ButtonCase
{
    const char *label;
    const char *name;
    const char *row; // null: no row selected
    bool editing;
    bool current;
    // load, set default, add, save, delete, edit
    bool enabled[6];
};

class Buttons : public toenc_fixture::ToencTest, public ::testing::WithParamInterface<ButtonCase>
{
};

TEST_P(Buttons, FollowTheProfileButtonRule)
{
    const ButtonCase &c = GetParam();
    MainWindow &w = openWindow(QStringLiteral("Korvel"));
    listRows({ QStringLiteral("Mine"), QStringLiteral("Default 29.97"), QStringLiteral("User defined") });
    // Lives on this stack frame while the window holds its address, which is why the pointer is
    // cleared before the test returns.
    CProfile listed = toenc_fixture::factoryProfile(QStringLiteral("Korvel"));
    // Selecting a row loads its profile, which writes the name field: the
    // name is typed after the selection, as a user would.
    if (c.row) {
        const QList<QTableWidgetItem *> rows = w.lbProfile->findItems(QLatin1String(c.row), Qt::MatchExactly);
        ASSERT_EQ(rows.size(), 1);
        rows.first()->setSelected(true);
    }
    {
        // Keeps textChanged from reaching the window's slots, so nothing but the explicit update
        // below reacts to the name. The blocker ends with the braces.
        const QSignalBlocker block(w.EdProfileName);
        w.EdProfileName->setText(QLatin1String(c.name));
    }
    w.m_bLoadingProfile = c.editing;
    w.m_pCurrentProfile = c.current ? &listed : nullptr;
    w.updateEncodingOptionsView();
    // The order here has to match the columns of the enabled array, since both are indexed by the
    // same i.
    QPushButton *buttons[] = { w.pbLoadProfile, w.pbSetDefaultProfile, w.pbAddProfile, w.pbSaveProfile,
        w.pbDeleteProfile, w.pbEditProfile };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(buttons[i]->isEnabled(), c.enabled[i]) << buttons[i]->objectName().toStdString();
    EXPECT_TRUE(w.pbImport->isEnabled());
    EXPECT_TRUE(w.pbExport->isEnabled());
    w.m_pCurrentProfile = nullptr;
}

// Read against the first row, which enables all six buttons, the others show what each input
// controls. Leaving the edit mode drops save; having no current profile drops delete; a selected
// factory row drops save, delete and edit. A typed name that merely contains a factory name drops
// add as well, though load stays. The name "User defined" leaves set default alone, and no
// selected row leaves add alone.
INSTANTIATE_TEST_SUITE_P(Rule, Buttons,
    ::testing::Values(ButtonCase { "OwnRowEditing", "Mine", "Mine", true, true, { 1, 1, 1, 1, 1, 1 } },
        ButtonCase { "OwnRowNotEditing", "Mine", "Mine", false, true, { 1, 1, 1, 0, 1, 1 } },
        ButtonCase { "OwnRowNotCurrent", "Mine", "Mine", true, false, { 1, 1, 1, 1, 0, 1 } },
        ButtonCase { "FactoryRow", "Mine", "Default 29.97", true, true, { 1, 1, 1, 0, 0, 0 } },
        ButtonCase { "FactoryNameInsideTypedName", "My Default 29.97 copy", "Mine", true, true,
            { 1, 1, 0, 0, 0, 0 } },
        ButtonCase { "UserDefinedName", "User defined", "Mine", true, true, { 0, 1, 0, 0, 0, 0 } },
        ButtonCase { "NoRow", "Mine", nullptr, true, true, { 0, 0, 1, 0, 0, 0 } }),
    [](const ::testing::TestParamInfo<ButtonCase> &info) { return std::string(info.param.label); });

} // namespace optionsview_test
