// Destination format: every documented case of the scale/crop/pad fitting and
// of the standard choice, with the exact texts.

#include "destformat/destformat.h"
#include "settings/utils.h"

#include <gtest/gtest.h>

namespace destformat_test_unit {

namespace {

// Turns a standard's name into its index in videoStandards by a linear search with an exact,
// case-sensitive comparison, so the tables can use names and do not depend on the order of that
// array. An unknown name records a test failure without stopping the test and gives -1.
int std_(const char *name)
{
    for (int i = 0; i < kVideoStandardCount; ++i)
        if (qstrcmp(videoStandards[i].name, name) == 0)
            return i;
    ADD_FAILURE() << "no standard " << name;
    return -1;
}

// One row of the fitting table: the arguments of computeScaleCropPad first, then what it must
// return and fill in. The rows are initialised by position, so a field moved here shifts the
// meaning of the numbers in kScp without a compile error.
struct ScpCase {
    const char *label;
    int sw, sh, pn, pd;
    const char *codec;
    const char *mode;
    const char *standard;
    // Changes the final size of a DCinema picture. With 3 the 2K row ends at 2048 by 854 + 2 * 2 =
    // 858, with 2 at 1998 by 832 + 2 * 124 = 1080, and with 0 the picture stays at 2048 by 854
    // without padding.
    int force;
    // The expected return value. A false here does not switch off the other checks:
    // W704_Mpeg2_Fails still states the geometry left in the output, 672 by 552 with 12 at the top
    // and 1 at the left.
    bool ok;
    // Crop and pad are amounts for one side and apply to both. In Hd_Mpeg2_Aspect 406 + 2 * 85
    // gives the 576 lines of PAL, and in Hd_Mpeg2_FitV 1024 - 2 * 152 gives its 720 columns.
    int rw, rh, cropTop, cropLeft, padTop, padLeft, outN, outD;
};

void PrintTo(const ScpCase &c, std::ostream *os) { *os << c.label; }

class ScaleCropPadTable : public testing::TestWithParam<ScpCase> {};

TEST_P(ScaleCropPadTable, Reproduces)
{
    const ScpCase &c = GetParam();
    ScaleCropPad out;
    const bool ok = computeScaleCropPad(c.sw, c.sh, std_(c.standard), c.pn, c.pd, QString::fromLatin1(c.codec),
        QString::fromLatin1(c.mode), c.force, out);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(out.resizeWidth, c.rw);
    EXPECT_EQ(out.resizeHeight, c.rh);
    EXPECT_EQ(out.cropTop, c.cropTop);
    EXPECT_EQ(out.cropLeft, c.cropLeft);
    EXPECT_EQ(out.padTop, c.padTop);
    EXPECT_EQ(out.padLeft, c.padLeft);
    EXPECT_EQ(out.outParNum, c.outN);
    EXPECT_EQ(out.outParDen, c.outD);
}

// Several neighbouring rows differ in one input to pin down one rule. The PAL picture, 720 * 16 /
// 15 = 768 by 576 in square pixels, grows to 1440 by 1080 in the first two rows, but JPEG 2000
// adds 240 columns on either side to reach 1920 and the DCinema codec adds none. In TieGoesDown
// the scaled width of 1080 lies midway between 1072 and 1088, the nearest multiples of 16, and the
// lower one is expected.
const ScpCase kScp[] = {
    { "Pal_Dcinema_Container", 720, 576, 16, 15, "JP2K FOR DCINEMA", "Aspect", "1080 25p", 0, true, 1440, 1080, 0, 0, 0, 0, 1, 1 },
    { "Pal_Jpeg2000_Pillarbox", 720, 576, 16, 15, "JPEG 2000", "Aspect", "1080 25p", 0, true, 1440, 1080, 0, 0, 0, 240, 1, 1 },
    { "Pal_Mpeg2_Untouched", 720, 576, 16, 15, "MPEG2", "Aspect", "PAL", 0, true, 720, 576, 0, 0, 0, 0, 16, 15 },
    { "Pal608_Mpeg2_Untouched", 720, 608, 16, 15, "MPEG2", "Aspect", "PAL", 0, true, 720, 608, 0, 0, 0, 0, 16, 15 },
    { "W704_Mpeg2_Fails", 704, 576, 16, 15, "MPEG2", "Aspect", "PAL", 0, false, 672, 552, 0, 0, 12, 1, 16, 15 },
    { "Hd_Mpeg2_Aspect", 1920, 1080, 1, 1, "MPEG2", "Aspect", "PAL", 0, true, 720, 406, 0, 0, 85, 0, 1, 1 },
    { "Hd_Mpeg2_Canvas", 1920, 1080, 1, 1, "MPEG2", "Canvas", "PAL", 0, true, 720, 406, 0, 0, 85, 0, 1, 1 },
    { "Hd_Mpeg2_FitH", 1920, 1080, 1, 1, "MPEG2", "Fit Horizontally", "PAL", 0, true, 720, 406, 0, 0, 85, 0, 1, 1 },
    { "Hd_Mpeg2_FitV", 1920, 1080, 1, 1, "MPEG2", "Fit Vertically", "PAL", 0, true, 1024, 576, 0, 152, 0, 0, 1, 1 },
    { "Hd_Mpeg2_Fill", 1920, 1080, 1, 1, "MPEG2", "Fill", "PAL", 0, true, 720, 576, 0, 0, 0, 0, 1, 1 },
    { "Scope_Jpeg2000_Aspect", 1920, 800, 1, 1, "JPEG 2000", "Aspect", "1080 23.98p", 0, true, 1920, 800, 0, 0, 140, 0, 1, 1 },
    { "Scope_Jpeg2000_FitH", 1920, 800, 1, 1, "JPEG 2000", "Fit Horizontally", "1080 23.98p", 0, true, 1920, 800, 0, 0, 140, 0, 1, 1 },
    { "Scope_Jpeg2000_FitV", 1920, 800, 1, 1, "JPEG 2000", "Fit Vertically", "1080 23.98p", 0, true, 2592, 1080, 0, 336, 0, 0, 1, 1 },
    { "Scope_Jpeg2000_Canvas", 1920, 800, 1, 1, "JPEG 2000", "Canvas", "1080 23.98p", 0, true, 2592, 1080, 0, 336, 0, 0, 1, 1 },
    { "Scope_Dcinema_Force0", 1920, 800, 1, 1, "JP2K FOR DCINEMA", "Aspect", "2K 23.98p", 0, true, 2048, 854, 0, 0, 0, 0, 1, 1 },
    { "Scope_Dcinema_Force3", 1920, 800, 1, 1, "JP2K FOR DCINEMA", "Aspect", "2K 23.98p", 3, true, 2048, 854, 0, 0, 2, 0, 1, 1 },
    { "Scope_Dcinema_Force2", 1920, 800, 1, 1, "JP2K FOR DCINEMA", "Aspect", "2K 23.98p", 2, true, 1998, 832, 0, 0, 124, 0, 1, 1 },
    { "Hd_Dcinema_Fill_Force3", 1920, 1080, 1, 1, "JP2K FOR DCINEMA", "Fill", "1080 25p", 3, true, 1920, 858, 0, 0, 0, 0, 1, 1 },
    { "Film_Jpeg2000_Canvas", 2048, 1556, 1, 1, "JPEG 2000", "Canvas", "2K 24p", 0, true, 1422, 1080, 0, 0, 0, 313, 1, 1 },
    { "Anamorphic_Vestaline_Untouched", 1440, 1080, 4, 3, "H264 FOR VESTALINE", "Aspect", "1080 23.98p", 0, true, 1440, 1080, 0, 0, 0, 0, 4, 3 },
    { "Anamorphic_Jpeg2000_Square", 1440, 1080, 4, 3, "JPEG 2000", "Aspect", "1080 23.98p", 0, true, 1920, 1080, 0, 0, 0, 0, 1, 1 },
    { "Wide_Vestaline_Fill_Restart", 720, 576, 64, 45, "H264 FOR VESTALINE", "Fill", "NTSC", 0, true, 720, 480, 0, 0, 0, 0, 1, 1 },
    { "Ntsc_Mpeg2_TieGoesDown", 720, 480, 10, 11, "MPEG2", "Aspect", "720 59.94p", 0, true, 1072, 720, 0, 0, 0, 168, 10, 11 },
    { "ExtendedPrecision_765", 646, 608, 1, 1, "JPEG 2000", "Fit Vertically", "720 60p", 0, true, 766, 720, 0, 0, 0, 257, 1, 1 },
};

// The label replaces the running number gtest would give, so a row keeps its name when others are
// added above it. gtest requires these names to be unique and made of ASCII letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ScaleCropPadTable, testing::ValuesIn(kScp),
    [](const testing::TestParamInfo<ScpCase> &i) { return std::string(i.param.label); });

TEST(DestFormat, ComplianceAndPixelAspect)
{
    const QString warn = QStringLiteral("Warning : Generated package may not be DCinema compliant");
    EXPECT_EQ(dcinemaComplianceWarning(2048, 858, 24, 1), QString());
    EXPECT_EQ(dcinemaComplianceWarning(1998, 1080, 24, 1), QString());
    EXPECT_EQ(dcinemaComplianceWarning(1440, 1080, 24, 1), QString());
    EXPECT_EQ(dcinemaComplianceWarning(4096, 1716, 24, 1), QString());
    EXPECT_EQ(dcinemaComplianceWarning(1920, 1080, 24000, 1001), warn);
    // From here on each size lies just past an accepted one: 1718 lines against 1716, 1081 lines
    // against 1080, and a width of 2050 against 2048.
    EXPECT_EQ(dcinemaComplianceWarning(4096, 1718, 24, 1), warn);
    EXPECT_EQ(dcinemaComplianceWarning(2048, 1081, 24, 1), warn);
    EXPECT_EQ(dcinemaComplianceWarning(2050, 1080, 24, 1), warn);

    for (const char *c : { "MPEG2", "MPEG2 FOR VESTALINE", "VC-1 FOR VESTALINE", "H264 FOR VESTALINE" })
        EXPECT_TRUE(codecKeepsPixelAspect(QString::fromLatin1(c))) << c;
    // The names that must not match include near misses: lower-case mpeg2 shows that the
    // comparison respects case, and MPEG2 FOR DCINEMA that beginning with an accepted name is not
    // enough.
    for (const char *c : { "MPEG2 FOR DCINEMA", "mpeg2", "H264 FOR DCINEMA", "JP2K FOR DCINEMA", "JPEG 2000",
             "JPEG 2000 FOR QRT", "UNCOMP" })
        EXPECT_FALSE(codecKeepsPixelAspect(QString::fromLatin1(c))) << c;
}

// The extended-precision case: the double-precision product falls one short.
TEST(DestFormat, DoublePrecisionWouldDiffer)
{
    // 646 * 720 / 608 is exactly 765, but 720 / 608 has no finite binary form. As a double
    // multiplied by 646 it lands just under 765, and the conversion to int cuts that to 764. The
    // ExtendedPrecision_765 row expects the exact product, which becomes the even width 766, and
    // 766 + 2 * 257 = 1280.
    const double q = 720.0 / 608.0;
    EXPECT_EQ(int(q * 646.0), 764);
}

struct TfCase {
    const char *label;
    // The last number decides between scan variants of one size and rate: 1920 by 1080 at 25/1 for
    // Korvel gives 1080 50i with 1 and 1080 25p with 0. In Hd25_UnknownScan a 2 also leads to 1080
    // 50i.
    int sw, sh, rn, rd, pn, pd, scan;
    const char *codec;
    const char *db;
    const char *mode;
    int force;
    bool ok;
    const char *standard; // null: 63
    int rw, rh, cropTop, cropLeft, padTop, padLeft, outN, outD; // rw < 0: not checked
    // Compared as a whole, punctuation and spacing included. A text does not imply a failure: the
    // two conversion warnings come with ok set to true.
    const char *text;
};

void PrintTo(const TfCase &c, std::ostream *os) { *os << c.label; }

class TargetFormatTable : public testing::TestWithParam<TfCase> {};

TEST_P(TargetFormatTable, Reproduces)
{
    const TfCase &c = GetParam();
    // The outputs start with values that no row expects, so a path that returns without writing
    // the standard or the text shows up. Many rows expect an empty text, which an empty start
    // value would hide.
    int standard = -5;
    ScaleCropPad g;
    QString text = QStringLiteral("stale");
    const bool ok = computeTargetFormat(c.sw, c.sh, c.rn, c.rd, c.pn, c.pd, c.scan, false,
        QString::fromLatin1(c.codec), QString::fromLatin1(c.db), QString::fromLatin1(c.mode), c.force, standard,
        g, text);
    EXPECT_EQ(ok, c.ok);
    // Rows without a standard must still see 63 written. A failure alone does not imply 63:
    // W704_Korvel_Aspect returns false and yet names PAL, because there the fitting fails and not
    // the choice.
    EXPECT_EQ(standard, c.standard ? std_(c.standard) : 63);
    EXPECT_EQ(text, QString::fromLatin1(c.text));
    // A negative width marks rows that check the result, the standard and the text alone, with
    // zeros as fillers for the remaining numbers.
    if (c.rw >= 0) {
        EXPECT_EQ(g.resizeWidth, c.rw);
        EXPECT_EQ(g.resizeHeight, c.rh);
        EXPECT_EQ(g.cropTop, c.cropTop);
        EXPECT_EQ(g.cropLeft, c.cropLeft);
        EXPECT_EQ(g.padTop, c.padTop);
        EXPECT_EQ(g.padLeft, c.padLeft);
        EXPECT_EQ(g.outParNum, c.outN);
        EXPECT_EQ(g.outParDen, c.outD);
    }
}

const char *kNoMatch = "Error: Failed to find matching video format.";
const char *kI2P = "Warning: Source file may have to be converted from interlace to progressive format.";
const char *kP2I = "Warning: Source file may have to be converted from progressive to interlace format.";

// Neighbouring rows show where a choice turns. The 1920 by 800 picture goes to 1080 24p with 2 *
// 140 lines of padding when force is 0, and to 2K 24p as 2048 by 854 + 2 * 2 lines when it is 3. A
// width of 2050 falls to 1920 at rate 25 but to 2048 at rate 24.
const TfCase kTf[] = {
    { "Pal_Korvel_Aspect", 720, 576, 25, 1, 16, 15, 1, "MPEG2", "Korvel", "Aspect", 0, true, "PAL", 720, 576, 0, 0, 0, 0, 16, 15, "" },
    { "Pal608_Korvel_NoScaling", 720, 608, 25, 1, 16, 15, 1, "MPEG2", "Korvel", "No Scaling", 0, true, "PAL", 720, 608, 0, 0, 0, 0, 1, 1, "" },
    { "W704_Korvel_Aspect", 704, 576, 25, 1, 16, 15, 1, "MPEG2", "Korvel", "Aspect", 0, false, "PAL", -1, 0, 0, 0, 0, 0, 0, 0, "Error: Please try other scale/crop/pad settings." },
    { "Hd_Interlaced_Korvel", 1920, 1080, 25, 1, 1, 1, 1, "MPEG2", "Korvel", "Aspect", 0, true, "1080 50i", 1920, 1080, 0, 0, 0, 0, 1, 1, "" },
    { "Hd_Progressive_Korvel", 1920, 1080, 25, 1, 1, 1, 0, "MPEG2", "Korvel", "Aspect", 0, true, "1080 25p", 1920, 1080, 0, 0, 0, 0, 1, 1, "" },
    { "Hd_2398_Dcp", 1920, 1080, 24000, 1001, 1, 1, 0, "JP2K FOR DCINEMA", "DCP/PLX", "Aspect", 0, true, "1080 23.98p", -1, 0, 0, 0, 0, 0, 0, 0, "" },
    { "Flat_Dcp_NoScaling", 1998, 1080, 24, 1, 1, 1, 0, "JP2K FOR DCINEMA", "DCP/PLX", "No Scaling", 0, true, "2K 24p", 1998, 1080, 0, 0, 0, 0, 1, 1, "" },
    { "Flat_Dcp_Aspect", 1998, 1080, 24, 1, 1, 1, 0, "JP2K FOR DCINEMA", "DCP/PLX", "Aspect", 0, true, "2K 24p", 1998, 1080, 0, 0, 0, 0, 1, 1, "" },
    { "Scope_Dcp_Force0", 1920, 800, 24, 1, 1, 1, 0, "JP2K FOR DCINEMA", "DCP/PLX", "Aspect", 0, true, "1080 24p", 1920, 800, 0, 0, 140, 0, 1, 1, "" },
    { "Scope_Dcp_Force3", 1920, 800, 24, 1, 1, 1, 0, "JP2K FOR DCINEMA", "DCP/PLX", "Aspect", 3, true, "2K 24p", 2048, 854, 0, 0, 2, 0, 1, 1, "" },
    { "Uhd_Dcp_Aspect", 3840, 2160, 25, 1, 1, 1, 0, "JP2K FOR DCINEMA", "DCP/PLX", "Aspect", 0, true, "4K 25p", 3840, 2160, 0, 0, 0, 0, 1, 1, "" },
    { "Pal_Dcp_Jp2k", 720, 576, 25, 1, 16, 15, 1, "JP2K FOR DCINEMA", "DCP/PLX", "Aspect", 0, true, "1080 25p", 1440, 1080, 0, 0, 0, 0, 1, 1, kI2P },
    { "Pal_Dcp_Mpeg2", 720, 576, 25, 1, 16, 15, 1, "MPEG2 FOR DCINEMA", "DCP/PLX", "Aspect", 0, true, "1080 50i", 1440, 1080, 0, 0, 0, 240, 1, 1, "" },
    { "Hd48_Dcp_Mpeg2", 1920, 1080, 48, 1, 1, 1, 0, "MPEG2 FOR DCINEMA", "DCP/PLX", "Aspect", 0, false, nullptr, -1, 0, 0, 0, 0, 0, 0, 0, kNoMatch },
    { "Hd5994_Z4Unc_NoScaling", 1920, 1080, 60000, 1001, 1, 1, 0, "UNCOMP", "Z4_UNCOMPRESSED", "No Scaling", 0, false, nullptr, -1, 0, 0, 0, 0, 0, 0, 0, kNoMatch },
    { "Hd5994_Z4Hd_NoScaling", 1920, 1080, 60000, 1001, 1, 1, 0, "JPEG 2000", "Z4_HD", "No Scaling", 0, true, "1080 59.94p", 1920, 1080, 0, 0, 0, 0, 1, 1, "" },
    { "Hd50_Z4Unc_Aspect", 1920, 1080, 50, 1, 1, 1, 0, "JPEG 2000", "Z4_UNCOMPRESSED", "Aspect", 0, true, "720 50p", 1280, 720, 0, 0, 0, 0, 1, 1, "" },
    { "Hd25_UnknownScan", 1920, 1080, 25, 1, 1, 1, 2, "JPEG 2000", "Z4_UNCOMPRESSED", "Aspect", 0, true, "1080 50i", -1, 0, 0, 0, 0, 0, 0, 0, "" },
    { "Ntsc_Z4_Jpeg2000", 720, 480, 30000, 1001, 10, 11, 0, "JPEG 2000", "Z4_UNCOMPRESSED", "Aspect", 0, true, "NTSC", 654, 480, 0, 0, 0, 33, 1, 1, kP2I },
    { "Ntsc30_Korvel", 720, 480, 30, 1, 10, 11, 1, "MPEG2", "Korvel", "Aspect", 0, true, "720 60i", 1072, 720, 0, 0, 0, 168, 10, 11, "" },
    { "Qhd_Vestaline_2398", 960, 540, 24000, 1001, 1, 1, 0, "H264 FOR VESTALINE", "Vestaline", "Aspect", 0, true, "720 23.98p", 1280, 720, 0, 0, 0, 0, 1, 1, "" },
    { "Square1000_Korvel", 1000, 1000, 25, 1, 1, 1, 0, "MPEG2", "Korvel", "No Scaling", 0, false, nullptr, -1, 0, 0, 0, 0, 0, 0, 0, kNoMatch },
    { "UnknownRate", 720, 576, 26, 1, 1, 1, 0, "MPEG2", "Korvel", "Aspect", 0, false, nullptr, -1, 0, 0, 0, 0, 0, 0, 0, "Error: Unknown frame rate : 26.00 fps." },
    { "Hd_WidePar_NoScaling", 1920, 1080, 25, 1, 64, 45, 1, "MPEG2", "Korvel", "No Scaling", 0, true, "1080 50i", 1920, 1080, 0, 0, 0, 0, 1, 1, "" },
    { "Full2k_Dcp", 2048, 1080, 25, 1, 1, 1, 0, "JP2K FOR DCINEMA", "DCP/PLX", "Aspect", 0, true, "2K 25p", 2048, 1080, 0, 0, 0, 0, 1, 1, "" },
    { "W2050_Dcp_25", 2050, 1080, 25, 1, 1, 1, 0, "JP2K FOR DCINEMA", "DCP/PLX", "Aspect", 0, true, "1080 25p", 1920, 1012, 0, 0, 34, 0, 1, 1, "" },
    { "W2050_Dcp_24", 2050, 1080, 24, 1, 1, 1, 0, "JP2K FOR DCINEMA", "DCP/PLX", "Aspect", 0, true, "2K 24p", 2048, 1078, 0, 0, 0, 0, 1, 1, "" },
    { "W4096_Dcp_NoScaling", 4096, 1080, 24, 1, 1, 1, 0, "JP2K FOR DCINEMA", "DCP/PLX", "No Scaling", 0, true, "4K 24p", 4096, 1080, 0, 0, 0, 0, 1, 1, "" },
    { "Hd60_Qrt_NoScaling", 1920, 1080, 60, 1, 1, 1, 0, "JPEG 2000 FOR QRT", "QRT", "No Scaling", 0, false, nullptr, -1, 0, 0, 0, 0, 0, 0, 0, kNoMatch },
    { "Hd60_Qrt_Aspect", 1920, 1080, 60, 1, 1, 1, 0, "JPEG 2000 FOR QRT", "QRT", "Aspect", 0, false, nullptr, -1, 0, 0, 0, 0, 0, 0, 0, kNoMatch },
    { "Qhd25_Z4_Refused", 960, 540, 25, 1, 1, 1, 0, "JPEG 2000", "Z4_UNCOMPRESSED", "Aspect", 0, false, nullptr, -1, 0, 0, 0, 0, 0, 0, 0, kNoMatch },
    { "Hd720_Vestaline_FitH", 1280, 720, 25, 1, 1, 1, 0, "H264 FOR VESTALINE", "Vestaline", "Fit Horizontally", 0, true, "1080 25p", 1920, 1080, 0, 0, 0, 0, 1, 1, "" },
    // Fitting vertically, any KV type may keep a 720-line picture at 25.
    { "Hd720_Vestaline_FitV", 1280, 720, 25, 1, 1, 1, 0, "H264 FOR VESTALINE", "Vestaline", "Fit Vertically", 0, true, "720 25p", 1280, 720, 0, 0, 0, 0, 1, 1, "" },
    { "Hd720_Korvel_FitH", 1280, 720, 25, 1, 1, 1, 0, "MPEG2", "Korvel", "Fit Horizontally", 0, true, "720 25p", 1280, 720, 0, 0, 0, 0, 1, 1, "" },
    { "Sd24_Korvel_NoScaling", 720, 576, 24, 1, 1, 1, 0, "MPEG2", "Korvel", "No Scaling", 0, true, "576 24", 720, 576, 0, 0, 0, 0, 1, 1, "" },
    { "Korvel_Width_Modulo16", 1912, 1080, 25, 1, 1, 1, 0, "MPEG2", "Korvel", "No Scaling", 0, false, nullptr, -1, 0, 0, 0, 0, 0, 0, 0, "Error: Source width 1912  must be modulo 16." },
};

INSTANTIATE_TEST_SUITE_P(Cases, TargetFormatTable, testing::ValuesIn(kTf),
    [](const testing::TestParamInfo<TfCase> &i) { return std::string(i.param.label); });

TEST(DestFormat, UserDefinedGeometryIsKeptAndOddSizeRefused)
{
    int standard = 0;
    // Here the geometry is an input as well: in the User defined mode the caller fills it in and
    // the function keeps it. The numbers are chosen so that 1000 + 2 * 40 = 1080 lines which, with
    // 1920 columns and rate 25, fit 1080 25p.
    ScaleCropPad g;
    g.resizeWidth = 1920;
    g.resizeHeight = 1000;
    g.padTop = 40;
    QString text;
    ASSERT_TRUE(computeTargetFormat(720, 576, 25, 1, 1, 1, 0, false, QStringLiteral("JPEG 2000"),
        QStringLiteral("Z4_HD"), QStringLiteral("User defined"), 0, standard, g, text));
    EXPECT_EQ(standard, std_("1080 25p"));
    EXPECT_EQ(g.resizeWidth, 1920);
    EXPECT_EQ(g.padTop, 40);

    // Starts from a fresh object so that the 40 lines of padding set above do not enter the second
    // frame size. The odd width of 1919 is then what the error text refers to.
    g = ScaleCropPad();
    g.resizeWidth = 1919;
    g.resizeHeight = 1080;
    g.padLeft = 0;
    EXPECT_FALSE(computeTargetFormat(720, 576, 25, 1, 1, 1, 0, false, QStringLiteral("JPEG 2000"),
        QStringLiteral("Vestaline"), QStringLiteral("User defined"), 0, standard, g, text));
    EXPECT_EQ(text, QStringLiteral("Error: Final frame size (Width and height) must be a multiple of 2."));
}

TEST(DestFormat, PixelAspectLimit)
{
    int standard = 0;
    ScaleCropPad g;
    QString text;
    // A 2048-wide frame with non-square pixels for a codec that keeps them.
    EXPECT_FALSE(computeTargetFormat(2048, 1080, 25, 1, 4, 3, 1, false, QStringLiteral("MPEG2"),
        QStringLiteral("Korvel"), QStringLiteral("No Scaling"), 0, standard, g, text));
    // The picture has 1080 lines and is not scaled, so the width of 2048 is enough for the refusal
    // although the text names the height as well.
    EXPECT_EQ(text, QStringLiteral("Error: Source file with PAR different than [1:1] cannot have a target with > 1920 "
                                   "and a target height > 1080"));
}

} // namespace

} // namespace destformat_test_unit
