/*
 * Checks the HTML that CProfile::toHtml builds from a profile's fields, in a full form (false) and
 * a compact form (true). Each test takes a profile from makeProfile, changes the fields it is
 * about and compares the whole text, its ending or a fragment. Spaces and line breaks count,
 * because the comparisons are exact. Much of the checking concerns which lines appear at all,
 * since that depends on the profile type, the codec and the form, and where the heading of the
 * misc section goes.
 */
#include "settings/profile.h"
#include "settings/profilemanager.h"
#include "profile_testutil.h"

#include <gtest/gtest.h>

namespace profile_html_test_unit {

namespace
{

TEST(ProfileHtml, FullFormOfTheKorvelDefault)
{
    CProfile p = makeProfile("Korvel", "MPEG2");
    p.m_name = "Default 29.97";
    p.m_isDefault = true;
    // Compared as a whole, so this also pins the order of the sections and that the default mark
    // follows the name without a space.
    const QString expected = "<b>Name:</b> Default 29.97[Default]<br>"
                             "<br><u><b>Video options:</b></u><br>"
                             "<b>Video codec:</b> MPEG2<br>"
                             "<b>Mpeg2 options:</b> Rule is \"Only encode to mpeg2 if needed\"<br>"
                             "<b>Gop:</b> I only<br>"
                             "<b>Chroma:</b> 420<br>"
                             "<b>Maximum bitrate for SD files:</b> 25 Mbs<br>"
                             "<b>Maximum bitrate for HD files:</b> 50 Mbs<br>"
                             "<br><u><b>Scaling and resolution option:</b></u><br>"
                             "<b>Force resolution mode:</b> Auto<br>"
                             "<b>Scaling option:</b> Aspect<br>"
                             "<br><u><b>Image sequence option:</b></u><br>"
                             "<b>Frame rate</b>: 29.97 fps.<br>"
                             " <b>Interlaced:</b> No<br>"
                             " <b>Preserve alpha channel:</b> No<br>";
    EXPECT_EQ(p.toHtml(false), expected);
    CProfileManager manager;
    // describeProfile gives the full form, and an empty string for a null profile.
    EXPECT_EQ(manager.describeProfile(&p), expected);
    EXPECT_EQ(manager.describeProfile(nullptr), QString());
}

TEST(ProfileHtml, CompactFormWith3DCarriesTheMiscHeadingAndEscapesTexts)
{
    CProfile p = makeProfile("Vestaline", "H264 FOR VESTALINE");
    // The name and the left identifier hold characters that HTML reserves, so both must come out
    // escaped. The right identifier is left as makeProfile set it.
    p.m_name = "A<B & C";
    p.m_useIdentifiers = true;
    p.m_leftIdentifier = "<l>";
    // The compact form drops the section headings except the misc one, ends the rule with "; " so
    // that the Gop text stays on the same line, and joins the frame rate and interlaced texts too.
    const QString expected = "<b>Name:</b> A&lt;B &amp; C<br>"
                             "<b>Mxf packaging format:</b> Interop<br>"
                             "<b>Mxf default category:</b> feature<br>"
                             "<b>Video codec:</b> H264 FOR VESTALINE<br>"
                             "<b>H264 options:</b> Rule is \"Only encode to h264 if needed\"; "
                             "<b>Gop:</b> I only<br>"
                             "<b>Chroma:</b> 420<br>"
                             "<b>Force resolution mode:</b> Auto<br>"
                             "<b>Scaling option:</b> No Scaling<br>"
                             "<b>Import image sequence using framerate</b>: 29.97 fps."
                             " <b>Interlaced:</b> No<br>"
                             " <b>Preserve alpha channel:</b> No<br>"
                             "<br><u><b>Misc options:</b></u><br>"
                             "<b>Generate 3D file using:</b> Identifiers.<br>"
                             "<b>Left identifier</b>: &lt;l&gt;<br>"
                             "<b>Right identifier</b>: RIGHT<br>"
                             "<b>Audio preference:</b> Use audio from left clip<br>";
    EXPECT_EQ(p.toHtml(true), expected);

    // Burning the frame number is not a 3D option. In the compact form its line follows the alpha
    // line directly, while in the full form it is enough to bring the misc heading.
    CProfile burn = makeProfile("Vestaline", "H264 FOR VESTALINE");
    burn.m_burnFrameNumber = true;
    EXPECT_TRUE(burn.toHtml(true).endsWith(" <b>Preserve alpha channel:</b> No<br>"
                                           "<b>Burn frame number option :</b> Enabled<br>"));
    EXPECT_FALSE(burn.toHtml(true).contains("Misc options"));
    EXPECT_TRUE(burn.toHtml(false).endsWith("<br><u><b>Misc options:</b></u><br>"
                                            "<b>Burn frame number option :</b> Enabled<br>"));
}

TEST(ProfileHtml, FullFormMiscSectionOfAKorvelProfile)
{
    // Turns on many options at once to pin the order of their lines. Scale, crop and pad values
    // all differ, so a swapped pair would show.
    CProfile p = makeProfile("Korvel", "MPEG2");
    p.m_scaling = "User defined";
    p.m_resizeWidth = 720;
    p.m_resizeHeight = 480;
    p.m_crop = { 1, 2 };
    p.m_pad = { 3, 4 };
    // Resolution 7 selects the 4K Scope text; a later test shows that 9 falls back to Auto.
    p.m_forceResolution = 7;
    p.m_leadingTrailingDuration = 5;
    // Type 1 is the user frame, whose file name is printed in brackets and must be escaped like
    // the other texts. Position 1 prints the start of the file.
    p.m_leadingTrailingFrameType = 1;
    p.m_leadingTrailingFrameFile = "/a&b.png";
    p.m_leadingTrailingFramePos = 1;
    p.m_importIntegerRatesAsNtsc = true;
    p.m_useIdentifiers = true;
    // Method 1 prints the even and odd frame sentence. The two identifier lines then stay out,
    // although m_useIdentifiers is what turns the 3D part on.
    p.m_dual3dMethod = 1;
    // Mode 1 prints Top/Bottom. This line follows the 3D method line and comes before the burn
    // line.
    p.m_korvelMode = 1;
    p.m_burnFrameNumber = true;
    p.m_convertProgToInterlaced = true;
    const QString html = p.toHtml(false);
    const QString tail
        = "<b>Force resolution mode:</b> 4096x1716 4K Scope<br>"
          "<b>Scaling option:</b> User defined<br>"
          "<b>Scale:</b> 720 x 480<br>"
          "<b>Crop: Left:</b> 1 <b>Top:</b> 2<br>"
          "<b>Pad: Left:</b> 3 <b>Top:</b> 4<br>"
          "<br><u><b>Image sequence option:</b></u><br>"
          "<b>Frame rate</b>: 29.97 fps.<br>"
          " <b>Interlaced:</b> No<br>"
          " <b>Preserve alpha channel:</b> No<br>"
          "<br><u><b>Misc options:</b></u><br>"
          "<u><b>Leading and trailing frames option:</b></u><br>"
          "<b>Frame type:</b> User frame (/a&amp;b.png)<br>"
          "<b>Duration:</b> 5 second(s)<br>"
          "<b>Position:</b> Begining of file<br>"
          "<b>\"Import 24/30/60 fps files as 23.98/29.97/59.94 fps files\"</b> option is enabled<br>"
          "<b>Generate 3D file using:</b> Even number for left eye and odd number for right eye "
          "(source image sequence only).<br>"
          "<b>3D mode :</b> Top/Bottom<br>"
          "<b>Burn frame number option :</b> Enabled<br>";
    EXPECT_TRUE(html.endsWith(tail)) << html.toStdString();
    // The interlace conversion belongs to the video options, just ahead of the SD bitrate, so it
    // is checked apart from the tail.
    EXPECT_TRUE(html.contains("<b>Convert to interlace if source file is progressive:</b> Yes<br>"
                              "<b>Maximum bitrate for SD files:</b> 25 Mbs<br>"));
    // Non-3D and 3D lines are both present here, and the full form must put one heading over them
    // all, not one for each group.
    EXPECT_EQ(html.count("Misc options"), 1);

    // Compact: no heading before the non-3D lines, one before the 3D lines.
    const QString compact = p.toHtml(true);
    EXPECT_TRUE(
        compact.contains("<b>Position:</b> Begining of file<br>"
                         "<b>\"Import 24/30/60 fps files as 23.98/29.97/59.94 fps files\"</b> option is "
                         "enabled<br><br><u><b>Misc options:</b></u><br><b>Generate 3D file using:</b>"));
    // With no heading to separate them, the leading and trailing frames part starts right after
    // the alpha line.
    EXPECT_TRUE(compact.contains("fps. <b>Interlaced:</b> No<br> <b>Preserve alpha channel:</b> No<br>"
                                 "<u><b>Leading"));
}

TEST(ProfileHtml, CodecDependentLines)
{
    // The codec "x" brings no rule line, so these checks show what the type alone decides.
    CProfile z4 = makeProfile("Z4_HD", "x");
    QString html = z4.toHtml(false);
    EXPECT_FALSE(html.contains("Mxf"));
    EXPECT_FALSE(html.contains("Rule is"));
    EXPECT_FALSE(html.contains("Maximum bitrate"));
    EXPECT_TRUE(html.contains("<b>Use drop frame timecode for 29.97 and 59.94 fps files:</b> Yes<br>"));
    EXPECT_TRUE(html.contains(" <b>Preserve alpha channel:</b> No<br>"));
    z4.m_preserveAlphaChannel = true;
    EXPECT_TRUE(z4.toHtml(false).contains(" <b>Preserve alpha channel:</b> Yes<br>"));
    // The same flag that prints Yes for Z4_HD still prints No for QRT, so the line depends on the
    // type as well as on the field.
    CProfile qrt = makeProfile("QRT", "x");
    qrt.m_preserveAlphaChannel = true;
    EXPECT_TRUE(qrt.toHtml(false).contains(" <b>Preserve alpha channel:</b> No<br>"));

    CProfile mpeg = makeProfile("DCP/PLX", "MPEG2 FOR DCINEMA");
    // For this codec the SD limit is not shown, and a stored HD value of 60 is printed as 80 Mbs,
    // so the line is not a plain copy of m_hdBitrate.
    mpeg.m_sdBitrate = 50;
    mpeg.m_hdBitrate = 60;
    mpeg.m_mxfPackagingFormat = 1;
    html = mpeg.toHtml(false);
    EXPECT_TRUE(html.contains("<b>Maximum bitrate for HD files:</b> 80 Mbs<br>"));
    EXPECT_FALSE(html.contains("SD files"));
    EXPECT_TRUE(html.contains("<br><u><b>MXF options:</b></u><br><b>Mxf packaging format:</b> Smpte<br>"));

    CProfile vc1 = makeProfile("Vestaline", "VC-1 FOR VESTALINE");
    // Values past the known choices: packaging 2 prints Unknown, chroma 3 prints no line, so Gop
    // is followed directly by the next heading, and resolution 9 prints Auto.
    vc1.m_mxfPackagingFormat = 2;
    vc1.m_chroma = 3;
    vc1.m_forceResolution = 9;
    html = vc1.toHtml(false);
    EXPECT_TRUE(html.contains("<b>Mxf packaging format:</b> Unknown<br>"));
    EXPECT_TRUE(html.contains("<b>VC-1 options:</b> Rule is \"Only encode to h264 if needed\"<br>"
                              "<b>Gop:</b> I only<br><br><u><b>Scaling and resolution option:</b></u><br>"
                              "<b>Force resolution mode:</b> Auto<br>"));
    EXPECT_FALSE(html.contains("Maximum bitrate"));

    // This type has an HD bitrate line but no SD line before it; the fragment also pins the 10
    // bits and drop frame lines ahead of it.
    CProfile unc = makeProfile("Z4_UNCOMPRESSED", "x");
    unc.m_tenBitsSupport = true;
    unc.m_dropFrameTimecode = false;
    html = unc.toHtml(false);
    EXPECT_TRUE(html.contains("<b>10 bits support:</b> Yes<br>"
                              "<b>Use drop frame timecode for 29.97 and 59.94 fps files:</b> No<br>"
                              "<b>Maximum bitrate for HD files:</b> 50 Mbs<br>"));

    // Neither option concerns the 3D method, yet in the full form they get the misc heading and
    // close the text.
    CProfile jp2k = makeProfile("DCP/PLX", "JP2K FOR DCINEMA");
    jp2k.m_import2398At24 = true;
    jp2k.m_convertToXyzPrim = true;
    EXPECT_TRUE(
        jp2k.toHtml(false).endsWith("<br><u><b>Misc options:</b></u><br>"
                                    "<b>\"Import 23.98 fps files as 24 fps files\"</b> option is enabled<br>"
                                    "<b>XYZ' (YCxCz' for 3D) color format option :</b> Enabled<br>"));
}

TEST(ProfileHtml, RuleLines)
{
    // Rule 0 prints "only if needed", 1 "all files", and both 2 and 7 "all except I-only", so a
    // number past the known rules reads like 2. The label before the rule follows the codec.
    struct Case {
        const char *type;
        const char *codec;
        int rule;
        const char *line;
    } cases[] = {
        { "DCP/PLX", "H264 FOR DCINEMA", 1, "<b>H264 options:</b> Rule is \"Encode all files\"" },
        { "DCP/PLX", "H264 FOR DCINEMA", 7,
            "<b>H264 options:</b> Rule is \"Encode all files except I-only\"" },
        { "Vestaline", "VC-1 FOR VESTALINE", 2,
            "<b>VC-1 options:</b> Rule is \"Encode all files except I-only\"" },
        { "Vestaline", "MPEG2 FOR VESTALINE", 1, "<b>Mpeg2 options:</b> Rule is \"Encode all files\"" },
        { "DCP/PLX", "MPEG2 FOR DCINEMA", 0,
            "<b>Mpeg2 options:</b> Rule is \"Only encode to mpeg2 if needed\"" },
    };
    for (const Case &c : cases) {
        CProfile p = makeProfile(c.type, c.codec);
        p.m_rule = c.rule;
        // Chroma 2 prints 422, also for VC-1, which shows that the chroma line missing in the
        // earlier VC-1 case came from its value and not from the codec.
        p.m_chroma = 2;
        // Joins the rule to the Gop and chroma lines so that nothing may stand between them. The
        // codec and rule are printed on failure to tell which row broke.
        EXPECT_TRUE(p.toHtml(false).contains(QString::fromLatin1(c.line)
            + "<br><b>Gop:</b> I only<br>"
              "<b>Chroma:</b> 422<br>"))
            << c.codec << c.rule;
    }
}

} // namespace

TEST(ProfileHtml, MiscHeadingOnlyOverALine)
{
    // A 3D method outside 0 to 3 writes no line, so no heading either,
    // unless the Korvel 3D mode line follows.
    CProfile p = makeProfile("Vestaline", "H264 FOR VESTALINE");
    p.m_useIdentifiers = true;
    // Above the range, with a type that has no 3D mode line: nothing follows, so both forms must
    // leave the heading out.
    p.m_dual3dMethod = 7;
    EXPECT_FALSE(p.toHtml(true).contains("Misc options"));
    EXPECT_FALSE(p.toHtml(false).contains("Misc options"));

    CProfile korvel = makeProfile("Korvel", "MPEG2");
    korvel.m_useIdentifiers = true;
    // Below the range, the method line is again absent, but the 3D mode line is still written and
    // brings the heading with it.
    korvel.m_dual3dMethod = -1;
    EXPECT_TRUE(korvel.toHtml(true).endsWith("<br><u><b>Misc options:</b></u><br>"
                                             "<b>3D mode :</b> Side by side<br>"));
}

} // namespace profile_html_test_unit
