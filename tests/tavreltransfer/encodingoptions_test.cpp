// The option pages as a profile: a profile shown and gathered again comes
// back unchanged, the rules between options move the other control, and an
// option change stores the pages into the current source.

#include "toenc_fixture.h"

#include <functional>

namespace encodingoptions_test {

// Adds nothing to the base. It exists so that the single-scenario tests run under their own suite
// name, while openWindow, hand, addSource, listRows and m_profile come from ToencTest.
class EncodingOptions : public toenc_fixture::ToencTest
{
};

// One profile to send through the pages. The strings are pointers to literals, so a case can be
// copied freely by the test framework.
struct RoundTripCase
{
    // Becomes the last part of the test name, so it must be unique within the table and hold only
    // letters, digits and underscores, as GoogleTest demands.
    const char *label;
    // Used for the window, for the profile under test and for the factory profile that is gathered
    // into, so all three agree on the type.
    const char *dbType;
    // A run of sibling elements without a common root, so it is not a complete XML document by
    // itself; hand() takes it together with a type and a name.
    const char *body;
};

// Profiles as their files hold them, one per codec family and option group.
const RoundTripCase kRoundTrips[] = {
    { "CinemaJp2kSmpteStereo", "DCP/PLX",
        "<ENCODING_PREF><VIDEO_CODEC>JP2K FOR DCINEMA</VIDEO_CODEC><SD_BITRATE>125</SD_BITRATE>"
        "<HD_BITRATE>125</HD_BITRATE><IMAGE_SEQUENCE_PREF><FRAME_RATE>24</FRAME_RATE></IMAGE_SEQUENCE_PREF>"
        "<FRAME_RATE_PREF><IMPORT_2398_AT_24>1</IMPORT_2398_AT_24></FRAME_RATE_PREF>"
        "<COLOR_FORMAT><CONVERT_TO_XYZPRIM>1</CONVERT_TO_XYZPRIM></COLOR_FORMAT></ENCODING_PREF>"
        "<MXF_PREF><MXF_PACKAGING_FORMAT>1</MXF_PACKAGING_FORMAT><MXF_DEFAULT_CATEGORY>trailer"
        "</MXF_DEFAULT_CATEGORY></MXF_PREF><SCALING_RESOLUTION_PREF><FORCE_RESOLUTION>4</FORCE_RESOLUTION>"
        "<SCALING>Fill</SCALING></SCALING_RESOLUTION_PREF><DUAL_OPTIONS><USE_IDENTIFIERS>1</USE_IDENTIFIERS>"
        "<DUAL3D_METHOD>0</DUAL3D_METHOD><LEFT_IDENTIFIER>_L</LEFT_IDENTIFIER><RIGHT_IDENTIFIER>_R"
        "</RIGHT_IDENTIFIER><AUDIO_SIDE>1</AUDIO_SIDE></DUAL_OPTIONS>" },
    { "CinemaMpeg2LongGop", "DCP/PLX",
        "<ENCODING_PREF><VIDEO_CODEC>MPEG2 FOR DCINEMA</VIDEO_CODEC><SD_BITRATE>80</SD_BITRATE>"
        "<HD_BITRATE>80</HD_BITRATE><CODEC_PREF><GOP>Dual Pass Open GOP</GOP><CHROMA>2</CHROMA><RULE>1</RULE>"
        "</CODEC_PREF></ENCODING_PREF><MXF_PREF><MXF_PACKAGING_FORMAT>0</MXF_PACKAGING_FORMAT>"
        "<MXF_DEFAULT_CATEGORY>feature</MXF_DEFAULT_CATEGORY></MXF_PREF>" },
    { "KorvelUserDefinedEvenOdd", "Korvel",
        "<ENCODING_PREF><VIDEO_CODEC>MPEG2</VIDEO_CODEC><CONVERT_PROG_TO_INTERLACED>1"
        "</CONVERT_PROG_TO_INTERLACED><SD_BITRATE>30</SD_BITRATE><HD_BITRATE>70</HD_BITRATE><CODEC_PREF>"
        "<GOP>Single Pass Closed GOP</GOP><CHROMA>1</CHROMA><RULE>1</RULE></CODEC_PREF><FRAME_RATE_PREF>"
        "<IMPORT_24_30_60_AT_2398_2997_5994>1</IMPORT_24_30_60_AT_2398_2997_5994></FRAME_RATE_PREF>"
        "</ENCODING_PREF><SCALING_RESOLUTION_PREF><FORCE_RESOLUTION>0</FORCE_RESOLUTION><SCALING>User defined"
        "</SCALING><USER_DEFINED_RESIZE_WIDTH>1280</USER_DEFINED_RESIZE_WIDTH><USER_DEFINED_RESIZE_HEIGHT>720"
        "</USER_DEFINED_RESIZE_HEIGHT><USER_DEFINED_CROP_TOP>4</USER_DEFINED_CROP_TOP><USER_DEFINED_CROP_LEFT>6"
        "</USER_DEFINED_CROP_LEFT><USER_DEFINED_PAD_TOP>8</USER_DEFINED_PAD_TOP><USER_DEFINED_PAD_LEFT>10"
        "</USER_DEFINED_PAD_LEFT></SCALING_RESOLUTION_PREF><DUAL_OPTIONS><USE_IDENTIFIERS>1</USE_IDENTIFIERS>"
        "<DUAL3D_METHOD>1</DUAL3D_METHOD><LEFT_IDENTIFIER>LEFT</LEFT_IDENTIFIER><RIGHT_IDENTIFIER>RIGHT"
        "</RIGHT_IDENTIFIER><AUDIO_SIDE>0</AUDIO_SIDE><KORVEL_MODE>1</KORVEL_MODE></DUAL_OPTIONS>"
        "<BURN_FRAME_NUMBER>1</BURN_FRAME_NUMBER>" },
    { "KorvelLeadingFrames", "Korvel",
        "<ENCODING_PREF><VIDEO_CODEC>MPEG2</VIDEO_CODEC><SD_BITRATE>20</SD_BITRATE><HD_BITRATE>50</HD_BITRATE>"
        "<CODEC_PREF><GOP>I only</GOP><CHROMA>2</CHROMA><RULE>2</RULE></CODEC_PREF></ENCODING_PREF>"
        "<SCALING_RESOLUTION_PREF><FORCE_RESOLUTION>0</FORCE_RESOLUTION><SCALING>Canvas</SCALING>"
        "</SCALING_RESOLUTION_PREF><LEADING_TRAILING_PREF><LEADING_TRAILING_DURATION>5"
        "</LEADING_TRAILING_DURATION><LEADING_TRAILING_FRAME_TYPE>0</LEADING_TRAILING_FRAME_TYPE>"
        "<LEADING_TRAILING_FRAME_POS>2</LEADING_TRAILING_FRAME_POS></LEADING_TRAILING_PREF>" },
    { "Z4UncompressedTenBits", "Z4_UNCOMPRESSED",
        "<ENCODING_PREF><VIDEO_CODEC>UNCOMP</VIDEO_CODEC><SD_BITRATE>25</SD_BITRATE><HD_BITRATE>50</HD_BITRATE>"
        "<IMAGE_SEQUENCE_PREF><FRAME_RATE>25</FRAME_RATE><INTERLACED>1</INTERLACED></IMAGE_SEQUENCE_PREF>"
        "<Z4_SPECIFIC_PREF><TEN_BITS_SUPPORT>1</TEN_BITS_SUPPORT><DROP_FRAME_TIMECODE>0</DROP_FRAME_TIMECODE>"
        "</Z4_SPECIFIC_PREF></ENCODING_PREF><SCALING_RESOLUTION_PREF><FORCE_RESOLUTION>0</FORCE_RESOLUTION>"
        "<SCALING>No Scaling</SCALING></SCALING_RESOLUTION_PREF>" },
    { "Z4HdAlphaTwoInputs", "Z4_HD",
        "<ENCODING_PREF><VIDEO_CODEC>JPEG 2000</VIDEO_CODEC><SD_BITRATE>125</SD_BITRATE>"
        "<HD_BITRATE>200</HD_BITRATE><IMAGE_SEQUENCE_PREF><FRAME_RATE>59.94</FRAME_RATE>"
        "<PRESERVE_ALPHA_CHANNEL>1</PRESERVE_ALPHA_CHANNEL></IMAGE_SEQUENCE_PREF><Z4_SPECIFIC_PREF>"
        "<TEN_BITS_SUPPORT>0</TEN_BITS_SUPPORT><DROP_FRAME_TIMECODE>1</DROP_FRAME_TIMECODE></Z4_SPECIFIC_PREF>"
        "</ENCODING_PREF><MXF_PREF><MXF_PACKAGING_FORMAT>0</MXF_PACKAGING_FORMAT><MXF_DEFAULT_CATEGORY>feature"
        "</MXF_DEFAULT_CATEGORY></MXF_PREF><DUAL_OPTIONS><USE_IDENTIFIERS>1</USE_IDENTIFIERS><DUAL3D_METHOD>3"
        "</DUAL3D_METHOD><LEFT_IDENTIFIER>LEFT</LEFT_IDENTIFIER><RIGHT_IDENTIFIER>RIGHT</RIGHT_IDENTIFIER>"
        "<AUDIO_SIDE>1</AUDIO_SIDE></DUAL_OPTIONS>" },
    { "VestalineH264", "Vestaline",
        "<ENCODING_PREF><VIDEO_CODEC>H264 FOR VESTALINE</VIDEO_CODEC><SD_BITRATE>50</SD_BITRATE>"
        "<HD_BITRATE>20</HD_BITRATE><CODEC_PREF><GOP>I only</GOP><CHROMA>1</CHROMA><RULE>0</RULE></CODEC_PREF>"
        "</ENCODING_PREF><MXF_PREF><MXF_PACKAGING_FORMAT>0</MXF_PACKAGING_FORMAT><MXF_DEFAULT_CATEGORY>short"
        "</MXF_DEFAULT_CATEGORY></MXF_PREF><SCALING_RESOLUTION_PREF><FORCE_RESOLUTION>0</FORCE_RESOLUTION>"
        "<SCALING>Fit Vertically</SCALING></SCALING_RESOLUTION_PREF>" },
};

class RoundTrip : public toenc_fixture::ToencTest, public ::testing::WithParamInterface<RoundTripCase>
{
};

// Shows a profile, reads the pages back into a second profile and compares the two as text. A new
// field in a case body is covered only if profileValues writes it out.
TEST_P(RoundTrip, ShownThenGatheredProfileComesBackUnchanged)
{
    const RoundTripCase &c = GetParam();
    const QString type = QLatin1String(c.dbType);
    MainWindow &w = openWindow(type);
    const CProfile original = hand(type, QStringLiteral("Hand made"), QLatin1String(c.body));
    // Stops here if the helper did not produce the named profile, since a comparison based on some
    // other profile would prove nothing.
    ASSERT_EQ(original.m_name, QStringLiteral("Hand made"));

    ASSERT_TRUE(w.showProfile(&original));
    // The flag marks that a profile is being put into the pages; it has to be down again once
    // showProfile returns.
    EXPECT_FALSE(w.m_bApplyingProfile);
    // Gathering starts from the factory profile and not from a copy of the original. A value that
    // gatherProfile forgets to write then keeps its factory setting and shows up as a difference
    // wherever the case uses another value.
    CProfile gathered = toenc_fixture::factoryProfile(type);
    ASSERT_TRUE(w.gatherProfile(gathered));
    // Converted to std::string so that a mismatch is printed as readable text.
    EXPECT_EQ(toenc_fixture::profileValues(gathered).toStdString(),
        toenc_fixture::profileValues(original).toStdString());
}

// Names each test by its label instead of its index, for example
// Profiles/RoundTrip.ShownThenGatheredProfileComesBackUnchanged/VestalineH264, so inserting a case
// does not rename the others.
INSTANTIATE_TEST_SUITE_P(Profiles, RoundTrip, ::testing::ValuesIn(kRoundTrips),
    [](const ::testing::TestParamInfo<RoundTripCase> &info) { return std::string(info.param.label); });

// Covers the two refusals: gathering must leave its target as it was, and showing null must still
// leave the window in its normal state.
TEST_F(EncodingOptions, GatheringRefusesAnEmptyNameAndShowingRefusesNull)
{
    MainWindow &w = openWindow(QStringLiteral("DCP/PLX"));
    w.EdProfileName->clear();
    QString type;
    QString codec;
    CProfile untouched(type, codec);
    untouched.m_name = QStringLiteral("Kept");
    untouched.m_hdBitrate = 7;
    // Gives the page a rate that differs from the 7 in the profile, so a gather that wrote the
    // rates before checking the name would turn 7 into 100 and be caught.
    w.sbBitRateHD->setValue(100);
    // Cleared again right before gathering, so the result does not depend on what the rate change
    // may have done to the name box.
    w.EdProfileName->clear();
    EXPECT_FALSE(w.gatherProfile(untouched));
    EXPECT_EQ(untouched.m_name, QStringLiteral("Kept"));
    EXPECT_EQ(untouched.m_hdBitrate, 7);

    // Raised by hand, because the point is that the early exit for null lowers the flag too. If it
    // stayed up, the window would go on as if a profile were still being applied.
    w.m_bApplyingProfile = true;
    EXPECT_FALSE(w.showProfile(nullptr));
    EXPECT_FALSE(w.m_bApplyingProfile);
}

// One profile to show and the state expected of the controls afterwards. Unlike the round trip,
// this is for values that the pages deliberately do not show as stored.
struct ShowCase
{
    const char *label;
    const char *dbType;
    // The start-up switch handed to openWindow; the stereoscopic cases depend on it, since the
    // same stored options show differently under -db_split and -add.
    const char *mode;
    const char *body;
    // Runs after showProfile has succeeded. An ASSERT inside it leaves only the lambda, which does
    // no harm as nothing follows the call in the test body.
    std::function<void(MainWindow &)> check;
};

class Show : public toenc_fixture::ToencTest, public ::testing::WithParamInterface<ShowCase>
{
};

// Puts known values into two boxes first, then shows the profile, then checks. The preset values
// let a case tell a control that was left alone from one that was set.
TEST_P(Show, ShowingAProfileSetsThePages)
{
    const ShowCase &c = GetParam();
    MainWindow &w = openWindow(QLatin1String(c.dbType), QLatin1String(c.mode));
    // What the pages held before: a packaging and an encoding choice.
    w.cbMXFpackaging->setCurrentIndex(1);
    // Index 1 is neither the stored rule nor the expected result of the duration case (stored 0,
    // expected 2), so that case cannot pass on a leftover value.
    w.cbEncode->setCurrentIndex(1);
    const CProfile p = hand(QLatin1String(c.dbType), QStringLiteral("Shown"), QLatin1String(c.body));
    ASSERT_TRUE(w.showProfile(&p));
    c.check(w);
}

// The packaging box stands at 1 before each of these profiles is shown, which matters to the case
// whose profile carries no packaging.
const ShowCase kShows[] = {
    { "CinemaH264RatesAlways80", "DCP/PLX", "-add",
        "<ENCODING_PREF><VIDEO_CODEC>H264 FOR DCINEMA</VIDEO_CODEC><SD_BITRATE>40</SD_BITRATE>"
        "<HD_BITRATE>60</HD_BITRATE></ENCODING_PREF>",
        [](MainWindow &w) {
            // The stored rates are 40 and 60, yet both boxes must read 80: for this codec the
            // profile's own numbers are not used.
            EXPECT_EQ(w.sbBitRateSD->value(), 80);
            EXPECT_EQ(w.sbBitRateHD->value(), 80);
        } },
    { "CinemaJp2kRateAbove80", "DCP/PLX", "-add",
        "<ENCODING_PREF><VIDEO_CODEC>JP2K FOR DCINEMA</VIDEO_CODEC><SD_BITRATE>400</SD_BITRATE>"
        "<HD_BITRATE>450</HD_BITRATE></ENCODING_PREF>",
        [](MainWindow &w) {
            // A Qt spin box clamps setValue to its range, so 450 and 400 arrive intact only if the
            // limits were widened for this codec before the values were set.
            EXPECT_EQ(w.sbBitRateHD->value(), 450);
            EXPECT_EQ(w.sbBitRateSD->value(), 400);
            EXPECT_EQ(w.sbBitRateHD->minimum(), 5);
        } },
    { "NoPackagingLeavesTheBox", "Korvel", "-add",
        "<ENCODING_PREF><VIDEO_CODEC>MPEG2</VIDEO_CODEC><SD_BITRATE>20</SD_BITRATE><HD_BITRATE>40</HD_BITRATE>"
        "</ENCODING_PREF>",
        [](MainWindow &w) {
            // The profile has no packaging element, so the box keeps the preset 1. The gathered
            // value is nevertheless 2, so for this type the stored format is not simply the index
            // of the box.
            EXPECT_EQ(w.cbMXFpackaging->currentIndex(), 1);
            QString type;
            QString codec;
            CProfile gathered(type, codec);
            ASSERT_TRUE(w.gatherProfile(gathered));
            EXPECT_EQ(gathered.m_mxfPackagingFormat, 2);
        } },
    { "DurationMovesTheEncodingRule", "Korvel", "-add",
        "<ENCODING_PREF><VIDEO_CODEC>MPEG2</VIDEO_CODEC><CODEC_PREF><GOP>I only</GOP><CHROMA>1</CHROMA>"
        "<RULE>0</RULE></CODEC_PREF></ENCODING_PREF><LEADING_TRAILING_PREF><LEADING_TRAILING_DURATION>3"
        "</LEADING_TRAILING_DURATION><LEADING_TRAILING_FRAME_TYPE>0</LEADING_TRAILING_FRAME_TYPE>"
        "<LEADING_TRAILING_FRAME_POS>0</LEADING_TRAILING_FRAME_POS></LEADING_TRAILING_PREF>",
        [](MainWindow &w) {
            // The stored rule is 0, but a leading or trailing duration of 3 moves it to 2, the
            // same move that the user gets when choosing the rule by hand.
            EXPECT_EQ(w.cbEncode->currentIndex(), 2);
            // Frame type 0 needs no picture file, so the button for choosing one is off; the next
            // case stores type 1 and expects it on.
            EXPECT_FALSE(w.pbSetLeadFrameLocation->isEnabled());
        } },
    { "UserFrameThatCannotBeReadShowsTheGenericPicture", "Korvel", "-add",
        "<ENCODING_PREF><VIDEO_CODEC>MPEG2</VIDEO_CODEC></ENCODING_PREF><LEADING_TRAILING_PREF>"
        "<LEADING_TRAILING_DURATION>2</LEADING_TRAILING_DURATION><LEADING_TRAILING_FRAME_TYPE>1"
        "</LEADING_TRAILING_FRAME_TYPE><LEADING_TRAILING_FRAME_POS>1</LEADING_TRAILING_FRAME_POS>"
        "<LEADING_TRAILING_FRAME_FILE>/nonexistent/frame.png</LEADING_TRAILING_FRAME_FILE>"
        "</LEADING_TRAILING_PREF>",
        [](MainWindow &w) {
            EXPECT_TRUE(w.pbSetLeadFrameLocation->isEnabled());
            // The stored path stays visible although the file cannot be loaded, so showing and
            // storing the profile again does not lose it. Only the preview falls back to another
            // picture.
            EXPECT_EQ(w.edLeadTrailFrameLocation->text(), QStringLiteral("/nonexistent/frame.png"));
            EXPECT_FALSE(w.pixLeadtrailFrame->pixmap().isNull());
        } },
    { "SplitModeKeepsStereoscopicClear", "DCP/PLX", "-db_split",
        "<ENCODING_PREF><VIDEO_CODEC>JP2K FOR DCINEMA</VIDEO_CODEC></ENCODING_PREF><DUAL_OPTIONS>"
        "<USE_IDENTIFIERS>1</USE_IDENTIFIERS><DUAL3D_METHOD>1</DUAL3D_METHOD></DUAL_OPTIONS>",
        [](MainWindow &w) {
            // Split mode ignores the stored stereoscopic flag but still shows the method, here 1
            // for even/odd. The two settings are therefore applied independently of each other.
            EXPECT_FALSE(w.cbStereoscopic->isChecked());
            EXPECT_TRUE(w.rbEvenOdd->isChecked());
        } },
    { "AddModeShowsStereoscopic", "DCP/PLX", "-add",
        "<ENCODING_PREF><VIDEO_CODEC>JP2K FOR DCINEMA</VIDEO_CODEC></ENCODING_PREF><DUAL_OPTIONS>"
        "<USE_IDENTIFIERS>1</USE_IDENTIFIERS><DUAL3D_METHOD>2</DUAL3D_METHOD></DUAL_OPTIONS>",
        [](MainWindow &w) {
            EXPECT_TRUE(w.cbStereoscopic->isChecked());
            // Method 2 selects odd/even, where method 1 in the case above selects even/odd.
            EXPECT_TRUE(w.rbOddEven->isChecked());
            EXPECT_EQ(w.pbBrowseRighteye->text(), QStringLiteral("Browse..."));
        } },
};

INSTANTIATE_TEST_SUITE_P(Profiles, Show, ::testing::ValuesIn(kShows),
    [](const ::testing::TestParamInfo<ShowCase> &info) { return std::string(info.param.label); });

// A user action on one control, and what the rules make of the others.
struct RuleCase
{
    const char *label;
    const char *dbType;
    // Holds the user's steps, kept apart from the check so that a case reads as cause and effect.
    // Order inside it matters, as the last signal is the one that sets off the rule under test.
    std::function<void(MainWindow &)> act;
    std::function<void(MainWindow &)> check;
};

class Rules : public toenc_fixture::ToencTest, public ::testing::WithParamInterface<RuleCase>
{
};

// No event loop runs between the two calls, so a rule has to take effect directly within the
// signal; one moved to a queued connection or a timer would fail here.
TEST_P(Rules, TheOtherControlMoves)
{
    const RuleCase &c = GetParam();
    MainWindow &w = openWindow(QLatin1String(c.dbType));
    c.act(w);
    c.check(w);
}

// Imitates a user's choice in a combo box. An unknown text gives index -1, which clears the box
// and trips the assertion; that assertion leaves only this helper, so the calling test carries on
// with a failure recorded.
void pick(QComboBox *box, const QString &text)
{
    box->setCurrentIndex(box->findText(text));
    ASSERT_GE(box->currentIndex(), 0) << text.toStdString();
    // Qt emits activated only for user interaction, not for setCurrentIndex, so it is sent by
    // hand. Without it the slots that listen for a user's choice would not run.
    emit box->activated(box->currentIndex());
}

const RuleCase kRules[] = {
    { "SmpteRefusedForCinemaMpeg2", "DCP/PLX",
        [](MainWindow &w) {
            // The codec comes first because the packaging choice is judged against the codec that
            // is current at that moment.
            pick(w.cbFormat, QStringLiteral("MPEG2 FOR DCINEMA"));
            pick(w.cbMXFpackaging, QStringLiteral("Smpte"));
        },
        [](MainWindow &w) { EXPECT_EQ(w.cbMXFpackaging->currentIndex(), 0); } },
    { "SmpteKeptForCinemaJp2k", "DCP/PLX",
        [](MainWindow &w) {
            // The counterpart of the case above: the same packaging choice stays at index 1 with
            // this codec, so the refusal depends on the codec and not on the type.
            pick(w.cbFormat, QStringLiteral("JP2K FOR DCINEMA"));
            pick(w.cbMXFpackaging, QStringLiteral("Smpte"));
        },
        [](MainWindow &w) { EXPECT_EQ(w.cbMXFpackaging->currentIndex(), 1); } },
    { "EncodeIfNecessaryWithDuration", "Korvel",
        [](MainWindow &w) {
            // The duration has to be nonzero before the rule is chosen. The chosen entry is index
            // 0, as the ChoiceStandsOtherwise case shows, and it ends at 2.
            w.sbDuration->setValue(4);
            pick(w.cbEncode, QStringLiteral("Encode if necessary"));
        },
        [](MainWindow &w) { EXPECT_EQ(w.cbEncode->currentIndex(), 2); } },
    { "BurnedInNumberEncodesAll", "Korvel",
        [](MainWindow &w) {
            w.cbBurnFrameNumber->setChecked(true);
            pick(w.cbEncode, QStringLiteral("Encode all files except I-Only"));
        },
        [](MainWindow &w) { EXPECT_EQ(w.cbEncode->currentIndex(), 1); } },
    { "LongGopEncodesAll", "Korvel",
        [](MainWindow &w) {
            // Starts from 0 so that the final 1 can only come from picking the long GOP.
            w.cbEncode->setCurrentIndex(0);
            pick(w.cbGop, QStringLiteral("Dual Pass Open GOP"));
        },
        [](MainWindow &w) { EXPECT_EQ(w.cbEncode->currentIndex(), 1); } },
    { "ChoiceStandsOtherwise", "Korvel",
        [](MainWindow &w) {
            // Removes the conditions that force another rule, with a zero duration and an I-only
            // GOP, so the choice must stay at index 0.
            w.sbDuration->setValue(0);
            pick(w.cbGop, QStringLiteral("I only"));
            pick(w.cbEncode, QStringLiteral("Encode if necessary"));
        },
        [](MainWindow &w) { EXPECT_EQ(w.cbEncode->currentIndex(), 0); } },
    { "InterlacedFieldRateBecomesFrameRate", "Z4_HD",
        [](MainWindow &w) {
            // Here the rate is set first and the click on the interlaced box triggers the rule:
            // 59.94 fields per second make 29.97 frames. setChecked does not emit clicked, hence
            // the explicit signal.
            w.cbFormat_2->setCurrentIndex(w.cbFormat_2->findText(QStringLiteral("59.94")));
            w.cbInterlaced->setChecked(true);
            emit w.cbInterlaced->clicked();
        },
        [](MainWindow &w) { EXPECT_EQ(w.cbFormat_2->currentText(), QStringLiteral("29.97")); } },
    { "InterlacedFrameRateStays", "Z4_HD",
        [](MainWindow &w) {
            // Takes the opposite route, with the box already checked and the rate picked last. 25
            // is a frame rate already and must not be halved.
            w.cbInterlaced->setChecked(true);
            pick(w.cbFormat_2, QStringLiteral("25"));
        },
        [](MainWindow &w) { EXPECT_EQ(w.cbFormat_2->currentText(), QStringLiteral("25")); } },
    { "AlphaClearsStereoscopic", "Z4_HD",
        [](MainWindow &w) {
            // Set first so that there is something to clear; an initially clear box would let the
            // check pass without the rule.
            w.cbStereoscopic->setChecked(true);
            w.cbImportAlpha->setChecked(true);
            emit w.cbImportAlpha->clicked();
        },
        [](MainWindow &w) { EXPECT_FALSE(w.cbStereoscopic->isChecked()); } },
    { "UserDefinedWithoutSourcesGivesAspect", "DCP/PLX",
        [](MainWindow &w) {
            // User defined scaling needs a source to take its geometry from. With none, the choice
            // falls back to Aspect and the forced resolution returns from 3 to 0.
            w.cbForceResolutionMode->setCurrentIndex(3);
            pick(w.cbScaling, QStringLiteral("User defined"));
        },
        [](MainWindow &w) {
            EXPECT_EQ(w.cbScaling->currentText(), QStringLiteral("Aspect"));
            EXPECT_EQ(w.cbForceResolutionMode->currentIndex(), 0);
        } },
    { "ForcedResolutionLeavesNoScaling", "DCP/PLX",
        [](MainWindow &w) {
            // Scaling is switched off before a resolution is forced, since forcing a size and not
            // scaling contradict each other; the scaling is the one that gives way.
            pick(w.cbScaling, QStringLiteral("No Scaling"));
            w.cbForceResolutionMode->setCurrentIndex(2);
            emit w.cbForceResolutionMode->activated(2);
        },
        [](MainWindow &w) { EXPECT_EQ(w.cbScaling->currentText(), QStringLiteral("Aspect")); } },
    { "CinemaJp2kPresetsRates", "DCP/PLX",
        [](MainWindow &w) {
            // Picks another codec first so that the second pick is a real change of codec, with
            // rates other than the preset ones to replace.
            pick(w.cbFormat, QStringLiteral("H264 FOR DCINEMA"));
            pick(w.cbFormat, QStringLiteral("JP2K FOR DCINEMA"));
        },
        [](MainWindow &w) {
            // Both rates take the same preset, and the forced resolution stays available, unlike
            // in the MPEG2 case below.
            EXPECT_EQ(w.sbBitRateHD->value(), 250);
            EXPECT_EQ(w.sbBitRateSD->value(), 250);
            EXPECT_TRUE(w.cbForceResolutionMode->isEnabled());
        } },
    { "CinemaMpeg2PresetsRatesAndAuto", "DCP/PLX",
        [](MainWindow &w) {
            // Both starting values differ from the expected ones: resolution 4 must fall to 0 and
            // the rate of 30 must rise to 80.
            w.cbForceResolutionMode->setCurrentIndex(4);
            w.sbBitRateHD->setValue(30);
            pick(w.cbFormat, QStringLiteral("MPEG2 FOR DCINEMA"));
        },
        [](MainWindow &w) {
            EXPECT_EQ(w.sbBitRateHD->value(), 80);
            EXPECT_EQ(w.sbBitRateSD->value(), 80);
            EXPECT_EQ(w.sbBitRateHD->singleStep(), 10);
            EXPECT_EQ(w.cbForceResolutionMode->currentIndex(), 0);
            // Resetting to index 0 is not enough; the box is disabled as well, so that the user
            // cannot force a resolution again with this codec.
            EXPECT_FALSE(w.cbForceResolutionMode->isEnabled());
        } },
};

INSTANTIATE_TEST_SUITE_P(Options, Rules, ::testing::ValuesIn(kRules),
    [](const ::testing::TestParamInfo<RuleCase> &info) { return std::string(info.param.label); });

// Follows the link between the pages and the listed profile. It is kept while a profile is being
// edited and cut by any other option change, but a name that the user typed survives.
TEST_F(EncodingOptions, AChangeLeavesTheListedProfileButKeepsATypedName)
{
    MainWindow &w = openWindow(QStringLiteral("DCP/PLX"));
    listRows({ QStringLiteral("Listed"), QStringLiteral("Other") });
    CProfile listed = hand(QStringLiteral("DCP/PLX"), QStringLiteral("Listed"),
        QStringLiteral("<ENCODING_PREF><VIDEO_CODEC>JP2K FOR DCINEMA</VIDEO_CODEC></ENCODING_PREF>"));
    ASSERT_TRUE(w.showProfile(&listed));
    // Showing the profile selects its row. This must hold here, or the empty selection expected
    // further down would prove nothing.
    ASSERT_EQ(w.lbProfile->selectedItems().size(), 1);
    // The window receives the address of a local variable without owning it; the second pick below
    // is expected to drop that pointer again.
    w.m_pCurrentProfile = &listed;

    // In the edit mode the window stays on the listed profile.
    w.m_bLoadingProfile = true;
    // With the loading flag up, the change counts as editing the listed profile, so name, pointer
    // and selection all stay.
    pick(w.cbScaling, QStringLiteral("Fill"));
    EXPECT_EQ(w.EdProfileName->text(), QStringLiteral("Listed"));
    EXPECT_EQ(w.m_pCurrentProfile, &listed);
    EXPECT_EQ(w.lbProfile->selectedItems().size(), 1);
    w.m_bLoadingProfile = false;

    // The same kind of change with the flag down: the pages no longer match the listed profile, so
    // its name, pointer and row are all let go.
    pick(w.cbScaling, QStringLiteral("Canvas"));
    EXPECT_EQ(w.EdProfileName->text(), QStringLiteral("User defined"));
    EXPECT_EQ(w.m_pCurrentProfile, nullptr);
    EXPECT_TRUE(w.lbProfile->selectedItems().isEmpty());
    // Without sources the description is that of the pages.
    EXPECT_TRUE(w.teProfileComments->toPlainText().contains(QStringLiteral("Canvas")))
        << w.teProfileComments->toPlainText().toStdString();

    // This name matches neither listed row, so the change has no reason to replace it by the
    // generic one.
    w.EdProfileName->setText(QStringLiteral("Typed name"));
    pick(w.cbScaling, QStringLiteral("Fill"));
    EXPECT_EQ(w.EdProfileName->text(), QStringLiteral("Typed name"));
}

// Walks through three states with two sources present: start-up unfinished, a current source, and
// none current. Only the middle one may write, and only to the source at m_iCurrentSource.
TEST_F(EncodingOptions, AChangeStoresThePagesIntoTheCurrentSourceOnly)
{
    MainWindow &w = openWindow(QStringLiteral("DCP/PLX"));
    // Sources are numbered in the order they are added, so this one is index 0 and the next is
    // index 1.
    CMySource *first = addSource(QStringLiteral("File"), m_profile->path() + QStringLiteral("/a.mov"));
    CMySource *second = addSource(QStringLiteral("File"), m_profile->path() + QStringLiteral("/b.mov"));
    w.EdProfileName->setText(QStringLiteral("Mine"));

    // Before start-up has finished nothing is stored (the scaling choice then
    // shows the source's stored profile again).
    w.m_iCurrentSource = 0;
    w.m_bInitDone = false;
    pick(w.cbScaling, QStringLiteral("Fit Horizontally"));
    // Both ends are checked: the source keeps its profile, and the name box goes from Mine back to
    // the stored name Initial.
    EXPECT_EQ(first->profile.m_name, QStringLiteral("Initial"));
    EXPECT_EQ(w.EdProfileName->text(), QStringLiteral("Initial"));
    w.m_bInitDone = true;
    // Typed again because the step above replaced it; otherwise the store below would write
    // Initial and could not be told from no store at all.
    w.EdProfileName->setText(QStringLiteral("Mine"));

    pick(w.cbScaling, QStringLiteral("Canvas"));
    EXPECT_EQ(first->profile.m_name, QStringLiteral("Mine"));
    EXPECT_EQ(first->profile.m_scaling, QStringLiteral("Canvas"));
    EXPECT_EQ(second->profile.m_name, QStringLiteral("Initial"));
    EXPECT_FALSE(w.teProfileComments->toPlainText().isEmpty());

    // Sources but none current: nothing stored, no description.
    w.m_iCurrentSource = -1;
    pick(w.cbScaling, QStringLiteral("Fill"));
    // Still Canvas from the pick before, so the Fill in the pages did not reach the source that
    // was last current.
    EXPECT_EQ(first->profile.m_scaling, QStringLiteral("Canvas"));
    EXPECT_NE(second->profile.m_scaling, QStringLiteral("Fill"));
    EXPECT_TRUE(w.teProfileComments->toPlainText().isEmpty());
}

// Gathering refuses an empty name, so the change has to fill one in first. The generic name must
// appear in both the box and the source, and the chosen scaling must be stored with it.
TEST_F(EncodingOptions, AnEmptyNameIsStoredAsUserDefined)
{
    MainWindow &w = openWindow(QStringLiteral("DCP/PLX"));
    CMySource *source = addSource(QStringLiteral("File"), m_profile->path() + QStringLiteral("/a.mov"));
    w.m_iCurrentSource = 0;
    w.EdProfileName->clear();
    pick(w.cbScaling, QStringLiteral("Fill"));
    EXPECT_EQ(w.EdProfileName->text(), QStringLiteral("User defined"));
    EXPECT_EQ(source->profile.m_name, QStringLiteral("User defined"));
    EXPECT_EQ(source->profile.m_scaling, QStringLiteral("Fill"));
}

// A second input is meaningful only for the stereoscopic method it was added under. The stored
// profile and the pages are therefore set to agree first, and then one of them is changed at a
// time.
TEST_F(EncodingOptions, StereoscopicChangesDropTheRightEye)
{
    MainWindow &w = openWindow(QStringLiteral("DCP/PLX"));
    // The last argument is the number of inputs, a left and a right eye.
    CMySource *pair = addSource(QStringLiteral("File"), m_profile->path() + QStringLiteral("/l.mov"), 2);
    pair->profile.m_useIdentifiers = true;
    pair->profile.m_dual3dMethod = 3;
    pair->set3D(true);
    w.m_iCurrentSource = 0;
    w.EdProfileName->setText(QStringLiteral("Mine"));
    w.cbStereoscopic->setChecked(true);
    // Corresponds to the method 3 stored above, so the first pick sees no change of method.
    w.rbTwoInputSources->setChecked(true);

    // Same method: the pair stays.
    pick(w.cbScaling, QStringLiteral("Fill"));
    // Must hold before going on, as the drop from two inputs to one is what the next step shows.
    ASSERT_EQ(pair->inputCount(), 2);
    // Another method: the right eye goes.
    w.rbIdentifiers->setChecked(true);
    // The radio button now differs from the stored method 3; storing the pages on this pick is
    // what removes the second input.
    pick(w.cbScaling, QStringLiteral("Canvas"));
    EXPECT_EQ(pair->inputCount(), 1);

    // A codec without pairs clears the box and the pair.
    CMySource *other = addSource(QStringLiteral("File"), m_profile->path() + QStringLiteral("/m.mov"), 2);
    other->set3D(true);
    other->profile.m_videoCodec = QStringLiteral("JP2K FOR DCINEMA");
    // The second source added, index 1. Its stored codec is JP2K, so the pick below is a change of
    // codec for it.
    w.m_iCurrentSource = 1;
    w.cbStereoscopic->setChecked(true);
    pick(w.cbFormat, QStringLiteral("H264 FOR DCINEMA"));
    EXPECT_FALSE(w.cbStereoscopic->isChecked());
    EXPECT_EQ(other->inputCount(), 1);
    EXPECT_FALSE(other->is3D());
    EXPECT_EQ(other->profile.m_videoCodec, QStringLiteral("H264 FOR DCINEMA"));
}

// One combination of window mode and scaling, with the places that the geometry spin boxes are
// expected to write to besides the left eye.
struct GeometryCase
{
    const char *label;
    const char *mode;
    const char *scaling;
    // Whether input 1 receives the same crop, pad and width as input 0. False only for the
    // playlist mode.
    bool rightEyeFollows;
    // Whether the source's own profile receives the values too. True with User defined scaling,
    // the only scaling under which a profile has a geometry of its own.
    bool profileFollows;
};

class Geometry : public toenc_fixture::ToencTest, public ::testing::WithParamInterface<GeometryCase>
{
};

// The slots' own writes, before start-up has finished (no check runs after).
TEST_P(Geometry, SpinBoxesWriteBothValuesOfAPair)
{
    const GeometryCase &c = GetParam();
    MainWindow &w = openWindow(QStringLiteral("DCP/PLX"), QLatin1String(c.mode));
    CMySource *pair = addSource(QStringLiteral("File"), m_profile->path() + QStringLiteral("/l.mov"), 2);
    w.m_iCurrentSource = 0;
    w.m_bInitDone = false;
    // Set without the activated signal, so the rules for a user's scaling choice do not run and
    // cannot change the scaling under test.
    w.cbScaling->setCurrentIndex(w.cbScaling->findText(QLatin1String(c.scaling)));
    // A picture height that leaves room for the pad once the width moves the limits.
    pair->mediaInfo(0).video_height = 1080;

    // One spin box serves both opposite sides: the left crop goes to entries 0 and 2, and the top
    // pad below goes to entries 1 and 3.
    w.sbCropLeft->setValue(12);
    w.sbPadTop->setValue(14);
    w.sbWidth->setValue(1500);
    // The untouched right eye keeps a crop of 0.
    const int right = c.rightEyeFollows ? 12 : 0;
    EXPECT_EQ(pair->crop(0)[0], 12);
    EXPECT_EQ(pair->crop(0)[2], 12);
    EXPECT_EQ(pair->pad(0)[1], 14);
    EXPECT_EQ(pair->pad(0)[3], 14);
    EXPECT_EQ(pair->scale(0)[0], 1500);
    EXPECT_EQ(pair->crop(1)[0], right);
    EXPECT_EQ(pair->crop(1)[2], right);
    EXPECT_EQ(pair->pad(1)[3], c.rightEyeFollows ? 14 : 0);
    // -1 is the width of an eye that has not been resized, so it is expected wherever the value
    // must not arrive; the profile below uses the same mark.
    EXPECT_EQ(pair->scale(1)[0], c.rightEyeFollows ? 1500 : -1);
    EXPECT_EQ(pair->profile.m_crop.left, c.profileFollows ? 12 : 0);
    EXPECT_EQ(pair->profile.m_pad.top, c.profileFollows ? 14 : 0);
    EXPECT_EQ(pair->profile.m_resizeWidth, c.profileFollows ? 1500 : -1);
}

// The first two cases differ only in scaling, and the first and third only in mode, so a failure
// shows which of the two inputs a write wrongly depends on.
INSTANTIATE_TEST_SUITE_P(Modes, Geometry,
    ::testing::Values(GeometryCase { "AddUserDefined", "-add", "User defined", true, true },
        GeometryCase { "AddAspect", "-add", "Aspect", true, false },
        GeometryCase { "PlaylistLeftEyeOnly", "-cpl_sendto", "User defined", false, true }),
    [](const ::testing::TestParamInfo<GeometryCase> &info) { return std::string(info.param.label); });

} // namespace encodingoptions_test
