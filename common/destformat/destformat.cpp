// Destination format: the digital-cinema container test, the scale, crop and
// pad fitting of a source into a standard's frame, and the choice of the
// standard for a database type, codec, scaling mode and frame rate.

#include "destformat.h"

#include "settings/utils.h"

#include <cstdlib>

namespace {

const QString kJp2kDcinema = QStringLiteral("JP2K FOR DCINEMA");
const QString kMpeg2 = QStringLiteral("MPEG2");

// Returns the position in videoStandards, or 63 for a name the table lacks. computeTargetFormat
// treats 63 and above as no match, so a failed lookup can be passed up unchecked.
int standardByName(const char *name)
{
    for (int i = 0; i < kVideoStandardCount; ++i) {
        if (qstrcmp(videoStandards[i].name, name) == 0)
            return i;
    }
    return 63;
}

// Tests the size alone: the denominator of 1 only opens the size tests, and the numerator is
// ignored.
bool compliant(int width, int height)
{
    return dcinemaComplianceWarning(width, height, 25, 1).isEmpty();
}

// The geometry's frame sizes are products of picture sizes; 64 bits keep
// them exact.
qint64 mul(qint64 a, qint64 b)
{
    return a * b;
}

// trunc((a / b) x c) with the quotient rounded to a 64-bit significand
// before the multiplication, as the sizes have always been computed.
int scaledTrunc(int a, int b, int c)
{
    // Truncates and never rounds up: 1920 / 2048 x 858 is 804.375 and gives 804. Callers make the
    // result even afterwards.
    const long double quotient = static_cast<long double>(a) / static_cast<long double>(b);
    const long double product = quotient * static_cast<long double>(c);
    return static_cast<int>(product);
}

} // namespace

// A size passes when one side fills a 2K or 4K container and the other is no larger and evenly
// divisible: by 2 for 2K, by 4 for 4K. So 2048x858 and 1998x1080 pass, while 1920x800 fills
// neither side and gets the warning. With a denominator other than 1, such as 24000/1001, every
// size gets it.
QString dcinemaComplianceWarning(int width, int height, int /*rateNum*/, int rateDen)
{
    if (rateDen == 1) {
        if (width == 2048 && height <= 1080 && height % 2 == 0)
            return QString();
        if (width == 4096 && height <= 2160 && height % 4 == 0)
            return QString();
        if (height == 1080 && width <= 2048 && width % 2 == 0)
            return QString();
        if (height == 2160 && width <= 4096 && width % 4 == 0)
            return QString();
    }
    return QStringLiteral("Warning : Generated package may not be DCinema compliant");
}

// For these codecs the picture stays in stored, possibly non-square pixels and the ratio travels
// with it; for the others the geometry code converts to square pixels. Widths therefore mean
// different things on the two paths.
bool codecKeepsPixelAspect(const QString &codec)
{
    return codec == QLatin1String("MPEG2") || codec == QLatin1String("MPEG2 FOR VESTALINE")
        || codec == QLatin1String("VC-1 FOR VESTALINE") || codec == QLatin1String("H264 FOR VESTALINE");
}

// Scales the source towards the target frame, then centres it with crop or pad. Crop and pad
// values are for one side and count twice in the frame size. The result is true only if the final
// frame equals the target or, for the digital-cinema codec, passes the container test; on a false
// return `out` may hold a partly computed geometry.
bool computeScaleCropPad(int sourceWidth, int sourceHeight, int videoStandard, int parNum, int parDen,
    const QString &codec, const QString &scaling, int forceResolution, ScaleCropPad &out)
{
    out = ScaleCropPad();
    if (videoStandard < 0 || videoStandard >= kVideoStandardCount || sourceWidth <= 0
        || sourceHeight <= 0 || parNum <= 0 || parDen <= 0)
        return false;

    int targetWidth = videoStandards[videoStandard].width;
    int targetHeight = videoStandards[videoStandard].height;
    // Narrows one side of the standard's frame; other values keep the row's size. scaledDcinema
    // reads the same numbers to choose between the 1080, 2K and 4K standards, so the two must
    // agree.
    switch (forceResolution) {
    case 2: targetWidth = 1998; break;
    case 3: targetHeight = 858; break;
    case 5: targetWidth = 3840; break;
    case 6: targetWidth = 3996; break;
    case 7: targetHeight = 1716; break;
    default: break;
    }

    const bool keeps = codecKeepsPixelAspect(codec);
    const bool dcinema = codec == kJp2kDcinema;
    const bool aspect = scaling == QLatin1String("Aspect");
    const bool fitH = scaling == QLatin1String("Fit Horizontally");
    const bool fitV = scaling == QLatin1String("Fit Vertically");
    const bool fill = scaling == QLatin1String("Fill");
    const bool canvas = scaling == QLatin1String("Canvas");
    if (!aspect && !fitH && !fitV && !fill && !canvas)
        return false;

    out.outParNum = keeps ? parNum : 1;
    out.outParDen = keeps ? parDen : 1;
    int num = parNum;
    int den = parDen;
    int w = sourceWidth;
    const int h = sourceHeight;

    // A second pass runs only after the output ratio fell back to 1:1, so
    // two passes are the most a computation takes.
    for (int pass = 0; pass < 2; ++pass) {
        out.cropTop = out.cropLeft = out.padTop = out.padLeft = 0;
        // Width as displayed: 720 stored pixels at 64:45 are 1024 wide.
        const int dw = int(mul(num, w) / den);
        auto keepWhole = [&]() {
            out.resizeWidth = w;
            out.resizeHeight = h;
            return true;
        };
        if (keeps && w == targetWidth && h == targetHeight)
            return keepWhole();
        // Covers a picture that matches only once displayed: 1440x1080 at 4:3 shows as 1920x1080
        // and keeps its 1440 stored pixels.
        if (keeps && dw == targetWidth && h == targetHeight)
            return keepWhole();
        // 512 and 608 lines are 32 more than 480 and 576, the same excess that computeTargetFormat
        // tolerates for MPEG2, so such pictures are not rescaled. The numbers 1 and 0 are
        // positions in videoStandards.
        if (aspect && w == 720 && (codec == kMpeg2 || codec == QLatin1String("MPEG2 FOR VESTALINE"))
            && ((h == 512 && videoStandard == 1) || (h == 608 && videoStandard == 0)))
            return keepWhole();
        // A source that already fits a container is left at its size. The output ratio of this
        // codec is 1:1, so only a source given as 1:1 qualifies.
        if (aspect && dcinema && compliant(w, h) && out.outParNum == num && out.outParDen == den
            && forceResolution == 0)
            return keepWhole();

        int nw = 0;
        int nh = 0;
        // 720x576 at 16:15 for 1080 lines: 1080 / 576 x 720 = 1350 stored pixels, then x 16 / 15 =
        // 1440 square ones. Codecs that keep the ratio stop at 1350.
        auto fitHeight = [&]() {
            nw = scaledTrunc(targetHeight, h, w);
            if (!keeps)
                nw = int(mul(nw, num) / den);
            nh = targetHeight;
        };
        auto fitWidth = [&]() {
            // The displayed width can truncate to 0 with an extreme ratio; the test avoids
            // dividing by it.
            nh = dw > 0 ? scaledTrunc(targetWidth, dw, h) : 0;
            nw = keeps ? int(mul(den, targetWidth) / num) : targetWidth;
        };
        if (aspect) {
            // Compares the two shapes by cross-multiplication, without rounding. 2048x858 for
            // 1920x1080: 2211840 > 1647360, so the picture is wider than the frame and the width
            // is fitted. That gives 1920x804, and the centring below adds 138 lines above and
            // below.
            if (mul(dw, targetHeight) <= mul(targetWidth, h))
                fitHeight();
            else
                fitWidth();
        } else if (fitH) {
            fitWidth();
        } else if (fitV) {
            fitHeight();
        } else if (fill) {
            // Both sides take the target size, so the shape of the picture may change.
            nh = targetHeight;
            nw = keeps ? int(mul(den, targetWidth) / num) : targetWidth;
        } else { // canvas
            // When both sides are too large, the one with the larger excess in pixels, not in
            // proportion, is fitted. 4096x2160 for 1920x1080 exceeds it by 2176 and 1080, so the
            // width decides and 1012 lines result. The other side may still need a crop. A picture
            // that is not too wide is fitted to the height, which also enlarges small ones.
            if (h > targetHeight && dw > targetWidth) {
                if (h - targetHeight <= dw - targetWidth)
                    fitWidth();
                else
                    fitHeight();
            } else if (dw > targetWidth) {
                fitWidth();
            } else {
                fitHeight();
            }
        }

        if (nh % 2)
            ++nh;
        if (codec == kMpeg2) {
            // MPEG2 widths go to the nearest multiple of 16: 1350 lies between 1344 and 1360 and
            // becomes 1344, while 1356 becomes 1360.
            const int down = nw - nw % 16;
            const int up = down == nw ? nw : down + 16;
            // A tie goes down.
            nw = (up - nw < nw - down) ? up : down;
        }
        if (nw % 2)
            ++nw;

        out.resizeWidth = nw;
        out.resizeHeight = nh;

        bool container = false;
        // A scaled picture that fills one side of a 2K or 4K container is complete as it is and is
        // not padded out to the standard's frame. A forced resolution asks for an exact frame, so
        // it skips this.
        if (dcinema && forceResolution == 0) {
            if (nw == 2048 && nh <= 1080 && (aspect || fitH)) {
                container = true;
            } else if (nw == 4096 && nh <= 2160 && (aspect || fitH)) {
                // The height is even by now, so a remainder means 2, and one line on each side
                // repairs it: 1714 becomes 1716. The 4K width below is treated the same way.
                out.padTop = nh % 4 ? 1 : 0;
                container = true;
            } else if (nh == 1080 && nw <= 2048 && (aspect || fitV)) {
                container = true;
            } else if (nh == 2160 && nw <= 4096 && (aspect || fitV)) {
                out.padLeft = nw % 4 ? 1 : 0;
                container = true;
            }
        }

        if (!container) {
            if (nh > targetHeight)
                out.cropTop = (nh - targetHeight) / 2;
            else if (nh < targetHeight)
                out.padTop = (targetHeight - nh) / 2;

            // The comparison is made in displayed pixels but the crop or pad is counted in stored
            // ones: a 1920 target at 4:3 is 1440 stored pixels wide.
            const qint64 displayed = mul(out.outParNum, nw) / out.outParDen;
            const int targetStored = int(mul(targetWidth, out.outParDen) / out.outParNum);
            bool restart = false;
            if (displayed > targetWidth) {
                const int d = nw - targetStored;
                // A stored difference of at most one pixel cannot be split over two sides, so the
                // output ratio falls back to 1:1 and the loop runs again. A numerator of 1 takes
                // the crop at once, which also keeps the second pass from restarting.
                if (d > 1 || out.outParNum == 1) {
                    out.cropLeft = d / 2;
                } else {
                    out.outParNum = out.outParDen = 1;
                    restart = true;
                }
            } else if (displayed < targetWidth) {
                const int d = targetStored - nw;
                if (d > 1 || out.outParNum == 1) {
                    out.padLeft = d / 2;
                } else {
                    out.outParNum = out.outParDen = 1;
                    // The next pass treats the source as a square-pixel picture of its displayed
                    // width.
                    num = den = 1;
                    w = dw;
                    restart = true;
                }
            }
            if (restart)
                continue;
        }

        // Halving an odd difference loses a pixel, so the frame is added up again here and a size
        // that misses the target is reported as a failure.
        const qint64 finalWidth
            = mul(nw + 2 * (out.padLeft - out.cropLeft), out.outParNum) / out.outParDen;
        const qint64 finalHeight = nh + 2 * (out.padTop - out.cropTop);
        if (dcinema && compliant(int(finalWidth), int(finalHeight)))
            return true;
        return finalWidth == targetWidth && finalHeight == targetHeight;
    }
    return false;
}

namespace {

// One row per accepted frame rate, holding names that standardByName looks up: progressive and
// interlaced 1080, then the 1080, 2K and 4K choices. The first two are null for the high rates, so
// pi() may be called only for normal ones; choose() and exactSize() keep to that.
struct RateStandards {
    const char *name;
    const char *p;
    const char *i;
    const char *r1;
    const char *r2;
    const char *r4;
    bool high;
};

// The first column must equal the rate as printed with two decimals, since rows are found by
// comparing that text.
const RateStandards kRates[] = {
    { "23.98", "1080 23.98p", "1080 47.95i", "1080 23.98p", "2K 23.98p", "4K 23.98p", false },
    { "24.00", "1080 24p", "1080 48i", "1080 24p", "2K 24p", "4K 24p", false },
    { "25.00", "1080 25p", "1080 50i", "1080 25p", "2K 25p", "4K 25p", false },
    { "29.97", "1080 29.97p", "1080 59.94i", "1080 29.97p", "2K 29.97p", "4K 29.97p", false },
    { "30.00", "1080 30p", "1080 60i", "1080 30p", "2K 30p", "4K 30p", false },
    { "47.95", nullptr, nullptr, "1080 47.95p", "2K 47.95p", "4K 47.95p", true },
    { "48.00", nullptr, nullptr, "1080 48p", "2K 48p", "4K 48p", true },
    { "50.00", nullptr, nullptr, "1080 50p", "2K 50p", "4K 50p", true },
    { "59.94", nullptr, nullptr, "1080 59.94p", "2K 59.94p", "4K 59.94p", true },
    { "60.00", nullptr, nullptr, "1080 60p", "2K 60p", "4K 60p", true },
};

// The inputs every selection rule looks at.
struct Selection {
    const RateStandards *rate = nullptr;
    QString rateText;
    QString codec;
    QString dbType;
    QString scaling;
    int forceResolution = 0;
    int ww = 0; // working width
    int wh = 0; // working height
    int t = 0; // line tolerance
    bool progressiveOut = false;
    bool dcinemaReady = false;

    // With the MPEG2 tolerance of 32, 1088 lines count as 1080 and 608 as 576. The ranges around
    // 480 (448 to 512) and 576 (544 to 608) do not overlap, so the order of these tests does not
    // matter.
    bool near(int n) const { return std::abs(wh - n) <= t; }
    // Height less the tolerance: hmt() <= 480 admits 512 lines for MPEG2 but only 480 for the
    // other codecs.
    int hmt() const { return wh - t; }
    bool kv() const { return dbType == QLatin1String("Korvel") || dbType == QLatin1String("Vestaline"); }
    bool is(const char *type) const { return dbType == QLatin1String(type); }
    // Decides between the progressive 576 and 480 standards and PAL or NTSC; the two JPEG 2000
    // codecs named here get PAL or NTSC even for progressive output.
    bool sdp() const
    {
        return progressiveOut && codec != QLatin1String("JPEG 2000")
            && codec != QLatin1String("JPEG 2000 FOR QRT");
    }
    bool rateIs(const char *name) const { return rateText == QLatin1String(name); }
    bool dcinema() const { return codec == kJp2kDcinema; }
    int pi() const { return standardByName(progressiveOut ? rate->p : rate->i); }
    int r1() const { return standardByName(rate->r1); }
    int r2() const { return standardByName(rate->r2); }
    int r4() const { return standardByName(rate->r4); }
    // The 720, 1080 and 480 standards of a high rate.
    int s720() const { return standardByName(rateIs("50.00") ? "720 50p" : rateIs("59.94") ? "720 59.94p" : "720 60p"); }
    int s1080() const { return r1(); }
    // Like s720(), this takes any unnamed rate as 60, so callers must deal with 47.95 and 48
    // first.
    int s480() const { return standardByName(rateIs("59.94") ? "480 59.94p" : "480 60p"); }

    // Picks the smallest of the three families that holds the unscaled picture: 1998x1080 exceeds
    // 1920 and goes to 2K. For DCP/PLX the size has passed the container test by now; other
    // database types arrive here at 47.95 and 48 without it.
    int exactDcinema() const
    {
        if (wh == 1080) {
            if (ww <= 1920)
                return r1();
            if (ww <= 2048)
                return r2();
            if (ww == 4096)
                return r4();
            return -1;
        }
        if (ww == 1920 && wh <= 1080)
            return r1();
        if (ww == 2048 && wh <= 1080)
            return r2();
        if ((wh == 2160 && ww <= 4096) || (ww == 4096 && wh <= 2160))
            return r4();
        return -1;
    }

    int scaledDcinema() const
    {
        // The size makes a first choice, which a forced resolution then overrides: 1 means 1080, 2
        // to 4 mean 2K, 5 to 8 mean 4K. Sources that fit no container get 1080 at 25, 29.97 and 30
        // whatever their size; at other rates 2048x1556 gets 2K and 4096x3112 gets 4K.
        int choice;
        if (dcinemaReady) {
            if (ww <= 1920)
                choice = r1();
            else if (ww <= 2048)
                choice = r2();
            else if (wh <= 1080)
                choice = r2();
            else
                choice = r4();
        } else if (rateIs("25.00") || rateIs("29.97") || rateIs("30.00")) {
            choice = r1();
        } else if (ww <= 1920 && wh <= 1080) {
            choice = r1();
        } else if (ww > 2048 && wh > 1080) {
            choice = r4();
        } else {
            choice = r2();
        }
        if (forceResolution >= 5 && forceResolution <= 8)
            choice = r4();
        else if (forceResolution >= 2 && forceResolution <= 4)
            choice = r2();
        else if (forceResolution == 1)
            choice = r1();
        return choice;
    }

    // "No Scaling" and "User defined". -2: the Korvel width error.
    int exactSize() const
    {
        // The first block only refuses sizes the database type cannot take; the standard is chosen
        // after it. Z4 and QRT widths and heights are checked separately, so a pair such as
        // 1920x720 gets past here and is left to the later tests.
        if (is("DCP/PLX")) {
            if (dcinema() ? !dcinemaReady
                          : !((ww == 1920 && wh == 1080) || (ww == 1280 && wh == 720)))
                return -1;
        } else if (is("Z4_UNCOMPRESSED") || is("Z4_HD") || is("QRT")) {
            if (!(wh == 1080 || wh == 720 || wh == 480 || wh == 576)
                || !(ww == 1920 || ww == 1280 || ww == 2048 || ww == 720))
                return -1;
        } else if (kv()) {
            if (!(near(720) || near(1080) || near(576) || near(480)))
                return -1;
            // Has its own result so that computeTargetFormat can name the width in the message.
            if (is("Korvel") && ww % 16 != 0)
                return -2;
        }

        int choice = -1;
        if (is("DCP/PLX")) {
            if (dcinema())
                return exactDcinema();
            // Other DCP/PLX codecs have one size per rate group: 1920x1080 at the normal rates and
            // 1280x720 from 50 up. The rates 47.95 and 48 have none.
            if (!rate->high)
                return (ww == 1920 && wh == 1080) ? pi() : -1;
            if (rateIs("47.95") || rateIs("48.00"))
                return -1;
            return (ww == 1280 && wh == 720) ? s720() : -1;
        }
        // From here on the height selects the standard, and a height that no branch names leaves
        // -1. Only Korvel and Vestaline have 720-line standards at the normal rates.
        if (rateIs("23.98")) {
            if (kv()) {
                if (near(480))
                    choice = standardByName("480 23.98p");
                else if (near(720))
                    choice = standardByName("720 23.98p");
            }
            if (near(1080))
                choice = pi();
        } else if (rateIs("24.00")) {
            if (kv()) {
                if (near(480))
                    choice = standardByName("480 24");
                else if (near(576))
                    choice = standardByName("576 24");
                else if (near(720))
                    choice = standardByName("720 24p");
            }
            if (near(1080))
                choice = pi();
        } else if (rateIs("25.00")) {
            if (near(576))
                choice = standardByName(sdp() ? "576 25p" : "PAL");
            else if (kv() && near(720))
                choice = standardByName("720 25p");
            else if (near(1080))
                choice = pi();
        } else if (rateIs("29.97")) {
            if (kv() && near(720))
                choice = standardByName("720 29.97p");
            else if (near(480))
                choice = standardByName(sdp() ? "480 29.97p" : "NTSC");
            else if (near(1080))
                choice = pi();
        } else if (rateIs("30.00")) {
            if (kv()) {
                if (near(480))
                    choice = standardByName("480 30");
                else if (near(720))
                    choice = standardByName("720 30p");
            }
            if (near(1080))
                choice = pi();
        } else if (rateIs("47.95") || rateIs("48.00")) {
            if (dcinema())
                choice = exactDcinema();
            else if ((is("Vestaline") || is("Z4_HD")) && near(1080))
                choice = r1();
        } else if (rateIs("50.00")) {
            if (is("Z4_HD")) {
                // Either side may match, and the 1080 test comes last so that it wins: 1280x1080
                // first gets the 720 standard by its width, then the 1080 one by its height.
                if (near(720) || std::abs(ww - 1280) <= t)
                    choice = s720();
                if (near(1080) || std::abs(ww - 1920) <= t)
                    choice = s1080();
            } else if (near(720)) {
                choice = s720();
            } else if (is("Vestaline") && near(1080)) {
                choice = s1080();
            }
        } else { // 59.94, 60.00
            if (kv()) {
                if (near(480))
                    choice = s480();
                else if (near(720))
                    choice = s720();
                else if (is("Vestaline") && near(1080))
                    choice = s1080();
            } else if (is("Z4_HD")) {
                if (near(720) || std::abs(ww - 1280) <= t)
                    choice = s720();
                if (near(1080) || std::abs(ww - 1920) <= t)
                    choice = s1080();
            } else {
                if (near(720))
                    choice = s720();
                if (is("QRT") && near(1080))
                    choice = s1080();
            }
        }
        return choice;
    }

    // "Aspect", "Canvas" and "Fill" at the normal rates.
    int scaledNormal() const
    {
        // At 24 and 25 this size must be tested before the 576-line limit, because 540 lines would
        // otherwise land in a 576 standard instead of 720.
        const bool r960 = ww == 960 && wh == 540;
        if (rateIs("23.98")) {
            if (!kv())
                return pi();
            if (r960)
                return standardByName("720 23.98p");
            if (hmt() <= 480)
                return standardByName("480 23.98p");
            // The limit of 752 is 720 + 32 for every codec here and at 24, whereas the faster
            // rates use hmt(), which allows the extra lines to MPEG2 only.
            if (wh <= 752 && ww <= 1280)
                return standardByName("720 23.98p");
            return pi();
        }
        if (rateIs("24.00")) {
            if (!kv())
                return pi();
            if (r960)
                return standardByName("720 24p");
            if (hmt() <= 576)
                return standardByName("576 24");
            if (wh <= 752 && ww <= 1280)
                return standardByName("720 24p");
            return pi();
        }
        if (rateIs("25.00")) {
            // Unlike the 720 test below, this is not limited to Korvel and Vestaline.
            if (r960)
                return standardByName("720 25p");
            if (hmt() <= 576)
                return standardByName(sdp() ? "576 25p" : "PAL");
            if (kv() && hmt() <= 720 && ww <= 1280)
                return standardByName("720 25p");
            return pi();
        }
        if (rateIs("29.97")) {
            if (kv() && r960)
                return standardByName("720 29.97p");
            if (hmt() <= 480)
                return standardByName(sdp() ? "480 29.97p" : "NTSC");
            if (kv() && hmt() <= 720 && ww <= 1280)
                return standardByName("720 29.97p");
            return pi();
        }
        // 30.00
        if (!kv())
            return pi();
        if (r960)
            return standardByName("720 30p");
        if (hmt() <= 480)
            return standardByName(progressiveOut ? "480 30" : "720 60i");
        if (hmt() <= 720 && ww <= 1280)
            return standardByName("720 30p");
        return pi();
    }

    // "Fit Horizontally" and "Fit Vertically" at the normal rates: they differ
    // only in what decides that a picture fits a 720-line standard.
    int fitNormal(bool horizontal) const
    {
        // Only the fitted side counts: a Korvel source of 1280x1024 at 25 gets the 720 standard
        // when fitted horizontally, since 1280 <= 1280, but 1080 when fitted vertically, since
        // 1024 > 720.
        const bool fits720Film = horizontal ? ww <= 1280 : wh <= 752;      // 23.98, 24.00
        const bool fits720Video = horizontal ? ww <= 1280 : hmt() <= 720;  // 25.00, 29.97, 30.00
        const bool types720At25 = horizontal ? is("Korvel") : kv();
        if (rateIs("23.98")) {
            if (!kv())
                return pi();
            if (hmt() <= 480)
                return standardByName("480 23.98p");
            return fits720Film ? standardByName("720 23.98p") : pi();
        }
        if (rateIs("24.00")) {
            if (!kv())
                return pi();
            if (hmt() <= 576)
                return standardByName("576 24");
            return fits720Film ? standardByName("720 24p") : pi();
        }
        if (rateIs("25.00")) {
            if (hmt() <= 576)
                return standardByName(sdp() ? "576 25p" : "PAL");
            if (types720At25 && fits720Video)
                return standardByName("720 25p");
            return pi();
        }
        if (rateIs("29.97")) {
            if (hmt() <= 480)
                return standardByName(sdp() ? "480 29.97p" : "NTSC");
            if (kv() && fits720Video)
                return standardByName("720 29.97p");
            return pi();
        }
        if (!kv())
            return pi();
        if (hmt() <= 480)
            return standardByName("480 30");
        return fits720Video ? standardByName("720 30p") : pi();
    }

    // Every scaled mode at the high rates.
    int scaledHigh(bool aspectLike) const
    {
        if (dcinema())
            return scaledDcinema();
        if (rateIs("47.95") || rateIs("48.00"))
            return (is("Vestaline") || is("Z4_HD")) ? r1() : -1;
        if (rateIs("50.00")) {
            // 720 is the default even for larger sources; only the types tested below can move up
            // to 1080. A Korvel source of 1920x1080 at 50 is thus scaled down to 720.
            int choice = s720();
            if (is("Vestaline") && near(1080))
                choice = s1080();
            if (is("Z4_HD") && (wh >= 1080 || ww > 1920))
                choice = s1080();
            return choice;
        }
        if (!kv()) {
            int choice = s720();
            if (is("QRT") && near(1080))
                choice = s1080();
            if (is("Z4_HD") && (wh >= 1080 || ww > 1920))
                choice = s1080();
            return choice;
        }
        if (aspectLike && ww == 960 && wh == 540)
            return s720();
        int choice = hmt() <= 480 ? s480() : s720();
        if (is("Vestaline") && near(1080))
            choice = s1080();
        return choice;
    }

    // Returns a position in videoStandards, 63 for a name the table lacks, -1 for no match or an
    // unknown scaling mode, or -2 for the Korvel width. High rates are split off before the
    // DCP/PLX case, which calls pi() and needs the interlaced and progressive names.
    int choose() const
    {
        const bool exact = scaling == QLatin1String("No Scaling") || scaling == QLatin1String("User defined");
        if (exact)
            return exactSize();
        const bool aspectLike = scaling == QLatin1String("Aspect") || scaling == QLatin1String("Canvas")
            || scaling == QLatin1String("Fill");
        const bool fitH = scaling == QLatin1String("Fit Horizontally");
        const bool fitV = scaling == QLatin1String("Fit Vertically");
        if (!aspectLike && !fitH && !fitV)
            return -1;
        if (rate->high)
            return scaledHigh(aspectLike);
        if (is("DCP/PLX"))
            return dcinema() ? scaledDcinema() : pi();
        if (aspectLike)
            return scaledNormal();
        return fitNormal(fitH);
    }
};

// The ranges are positions in videoStandards, so inserting or moving rows there changes what these
// types accept.
bool z4Standard(int index, bool hd)
{
    if ((index >= 0 && index <= 16) || index == 21 || (index >= 32 && index <= 35))
        return true;
    return hd && index >= 48 && index <= 52;
}

} // namespace

// Chooses the standard from the working size, computes the geometry for it, then checks the
// resulting frame against the chosen row. With "User defined", `geometry` is also an input: its
// resize, crop and pad values are used and only the output ratio is reset. A true return can still
// leave a warning in `errorText`, so the result, not the text, tells success.
bool computeTargetFormat(int sourceWidth, int sourceHeight, int rateNum, int rateDen, int parNum,
    int parDen, int scanType, bool convertToInterlace, const QString &codec, const QString &dbType,
    const QString &scaling, int forceResolution, int &videoStandard, ScaleCropPad &geometry,
    QString &errorText)
{
    errorText.clear();
    videoStandard = 63;
    geometry.outParNum = geometry.outParDen = 1;
    const QString noMatch = QStringLiteral("Error: Failed to find matching video format.");

    // Nothing calls this with an empty size or ratio; refusing them keeps the
    // divisions below defined.
    if (sourceWidth <= 0 || sourceHeight <= 0 || rateNum <= 0 || rateDen <= 0 || parNum <= 0
        || parDen <= 0) {
        errorText = noMatch;
        return false;
    }

    const bool keeps = codecKeepsPixelAspect(codec);
    Selection s;
    s.codec = codec;
    s.dbType = dbType;
    s.scaling = scaling;
    s.forceResolution = forceResolution;
    // Codecs that keep the ratio are judged by their stored width, the others by the displayed
    // one: 1440 at 4:3 counts as 1920.
    s.ww = keeps ? sourceWidth : int(qint64(sourceWidth) * parNum / parDen);
    s.wh = sourceHeight;

    // Comparing the rounded text lets different fractions meet in one row: 30000/1001 and 2997/100
    // both print as 29.97.
    s.rateText = QString::asprintf("%.02f", double(rateNum) / double(rateDen));
    for (const RateStandards &r : kRates) {
        if (s.rateText == QLatin1String(r.name))
            s.rate = &r;
    }
    if (!s.rate) {
        errorText = QStringLiteral("Error: Unknown frame rate : %1 fps.").arg(s.rateText);
        return false;
    }
    s.t = codec == kMpeg2 ? 32 : 0;

    const bool userDefined = scaling == QLatin1String("User defined");
    if (userDefined) {
        // The caller's finished frame replaces the source size: 804 lines with 138 of padding on
        // each side are judged as 1080.
        s.ww = geometry.resizeWidth + 2 * (geometry.padLeft - geometry.cropLeft);
        s.wh = geometry.resizeHeight + 2 * (geometry.padTop - geometry.cropTop);
    }
    s.progressiveOut = scanType == 0 && !convertToInterlace;
    s.dcinemaReady = dbType == QLatin1String("DCP/PLX") && codec == kJp2kDcinema && compliant(s.ww, s.wh);

    const int choice = s.choose();
    if (choice == -2) {
        errorText = QString::asprintf("Error: Source width %d  must be modulo 16.", s.ww);
        return false;
    }
    // Also catches the 63 of a standard name that was not found.
    if (choice < 0 || choice >= 63) {
        errorText = noMatch;
        return false;
    }
    // Geometry and size errors below return false with the choice still in place; only a failed
    // match puts 63 back.
    videoStandard = choice;

    // Passes the stored width in both cases, because computeScaleCropPad applies the pixel ratio
    // itself; the displayed width in s.ww would have it applied twice.
    const int scaleWidth = keeps ? s.ww : sourceWidth;
    if (scaling == QLatin1String("No Scaling")) {
        geometry = ScaleCropPad();
        geometry.resizeWidth = scaleWidth;
        geometry.resizeHeight = s.wh;
    } else if (!userDefined) {
        geometry = ScaleCropPad();
        if (!computeScaleCropPad(scaleWidth, s.wh, videoStandard, parNum, parDen, codec, scaling,
                forceResolution, geometry)) {
            errorText = QStringLiteral("Error: Please try other scale/crop/pad settings.");
            return false;
        }
    }

    // An odd side is accepted only where it equals the source and was therefore not scaled.
    if ((geometry.resizeWidth != sourceWidth && geometry.resizeWidth % 2)
        || (geometry.resizeHeight != s.wh && geometry.resizeHeight % 2)) {
        errorText = QStringLiteral("Error: Final frame size (Width and height) must be a multiple of 2.");
        return false;
    }

    const qint64 frameWidth = geometry.resizeWidth + 2 * (geometry.padLeft - geometry.cropLeft);
    const qint64 frameHeight = geometry.resizeHeight + 2 * (geometry.padTop - geometry.cropTop);
    const qint64 finalWidth = frameWidth * geometry.outParNum / geometry.outParDen;
    const qint64 finalHeight = frameHeight;

    // Applies only to codecs that keep the ratio; one side over its limit is enough to refuse.
    if (keeps && parNum >= 2 && (frameWidth > 1920 || frameHeight > 1080)) {
        errorText = QStringLiteral("Error: Source file with PAR different than [1:1] cannot have a "
                                   "target with > 1920 and a target height > 1080");
        return false;
    }

    const VideoStandard &row = videoStandards[videoStandard];
    // Korvel and Vestaline are matched by height alone, so their width may differ from the row's.
    bool match = std::abs(finalHeight - row.height) <= s.t
        && (s.kv() || std::abs(finalWidth - row.width) <= s.t);
    // DCP/PLX gets a second chance with frames that differ from the row: any container size for
    // the digital-cinema codec, such as 1998x1080, and otherwise just the two fixed sizes.
    if (!match && dbType == QLatin1String("DCP/PLX")) {
        if (codec == kJp2kDcinema)
            match = compliant(int(finalWidth), int(finalHeight));
        else
            match = (finalWidth == 1920 && finalHeight == 1080) || (finalWidth == 1280 && finalHeight == 720);
    }
    // Runs after the size tests and can only turn a match down, never create one.
    if (match && (dbType == QLatin1String("Z4_UNCOMPRESSED") || dbType == QLatin1String("Z4_HD")
                     || dbType == QLatin1String("QRT")))
        match = z4Standard(videoStandard, dbType == QLatin1String("Z4_HD"));
    if (!match) {
        videoStandard = 63;
        errorText = noMatch;
        return false;
    }

    // The scan type does not affect the match; a difference from the row is reported as a warning
    // beside a true result.
    if (scanType == 1 && !row.interlaced)
        errorText = QStringLiteral("Warning: Source file may have to be converted from interlace to progressive format.");
    else if (scanType == 0 && !convertToInterlace && row.interlaced)
        errorText = QStringLiteral("Warning: Source file may have to be converted from progressive to interlace format.");
    return true;
}
