// Argument lists of the built-in parameter sets, the 4K test and the user
// parameter file rules.
#include "jpeg2000_testutil.h"

#include "testutil.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace arguments_test_unit {

namespace {

using Args = std::vector<std::string>;

// The lists are compared as whole vectors, so order and spelling count as much as the values.
// Sizes are written height first, the second layer-length figure is three quarters of the first
// (1000 and 750), and the seven precinct sizes match six levels plus one.
TEST(Jpeg2000Arguments, FourKSetAtTwelveBits)
{
    Args expected = {"Clayers=1", "-num_threads", "4", "Cycc=no", "Ssigned=no,no,no", "Sprecision=12,12,12",
        "Corder=CPRL", "Cblk={32,32}", "Cuse_precincts=yes",
        "Cprecincts={256,256},{256,256},{256,256},{256,256},{256,256},{256,256},{128,128}", "ORGgen_tlm=6",
        "Porder={0,0,1,6,3,CPRL},{6,0,1,7,3,CPRL}", "Clevels=6", "Creslengths=1000", "Creslengths:C0=1000,750",
        "Creslengths:C1=1000,750", "Creslengths:C2=1000,750", "Sdims={2160,4096},{2160,4096},{2160,4096}",
        "Scomponents=3", "ORGtparts=C", "-rate", "2", "-double_buffering", "32", "Cweight:C0=1.40",
        "Cweight:C1=0.30", "Cweight:C2=0.30", "Clev_weights=0.16,1.0"};
    EXPECT_EQ(myjp2k::dciArguments(4096, 2160, 2.0f, 1000, PF_RGB48_EXTENDED, 4, 32), expected);
}

// One thread is passed on as "0", while 2 and 4 in the neighbouring tests stay as they are. Three
// quarters of 1302083 is 976562.25 and is cut to 976562. This set names no levels and has no
// Porder, and its six precinct sizes are one fewer than at 4K.
TEST(Jpeg2000Arguments, TwoKSetAtEightBitsSingleThread)
{
    Args expected = {"Clayers=1", "-num_threads", "0", "Cycc=no", "Ssigned=no,no,no", "Sprecision=8,8,8",
        "Corder=CPRL", "Cblk={32,32}", "Cuse_precincts=yes",
        "Cprecincts={256,256},{256,256},{256,256},{256,256},{256,256},{128,128}", "ORGgen_tlm=3",
        "Creslengths=1302083", "Creslengths:C0=1302083,976562", "Creslengths:C1=1302083,976562",
        "Creslengths:C2=1302083,976562", "Sdims={1080,2048},{1080,2048},{1080,2048}", "Scomponents=3",
        "ORGtparts=C", "-rate", "1.5", "-double_buffering", "32", "Cweight:C0=1.05", "Cweight:C1=0.22",
        "Cweight:C2=0.22"};
    EXPECT_EQ(myjp2k::dciArguments(2048, 1080, 1.5f, 1302083, PF_ICT48, 1, 32), expected);
}

// The value is looked up behind its switch, so this test doesn't depend on where "-rate" stands in
// the list; the thread count, however, is expected at index 2.
TEST(Jpeg2000Arguments, RateKeepsSixSignificantDigits)
{
    Args a = myjp2k::dciArguments(2048, 1080, 0.1234567f, 1000, PF_RGB48_EXTENDED, 2, 32);
    auto it = std::find(a.begin(), a.end(), "-rate");
    ASSERT_NE(it, a.end());
    EXPECT_EQ(*(it + 1), "0.123457");
    EXPECT_EQ(a[2], "2");
}

struct FourKCase {
    int width, height;
    bool fourK;
};

class Jpeg2000FourK : public ::testing::TestWithParam<FourKCase> {};

TEST_P(Jpeg2000FourK, BySizeWithTolerance)
{
    EXPECT_EQ(myjp2k::is4K(GetParam().width, GetParam().height, 32), GetParam().fourK);
}

// The sizes lie around the cinema formats: 3996 x 2150 is 10 lines short of 2160, and 4100 x 1700
// is 4 over 4096 and 16 under 1716, all within the 32 passed in. 4200 x 1716 has the right height
// but is 104 too wide.
INSTANTIATE_TEST_SUITE_P(Sizes, Jpeg2000FourK,
    ::testing::Values(FourKCase{4096, 2160, true}, FourKCase{2048, 1080, false}, FourKCase{3996, 2150, true},
        FourKCase{4100, 1700, true}, FourKCase{4200, 1716, false}),
    [](const auto &info) {
        // GoogleTest accepts only letters, digits and underscores in these names, hence
        // "4096x2160" with an x.
        return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
    });

// The end of the device list, the same for one, two and three components. It has rate 2 and 32
// buffer lines written in, so a test using it must ask for rate 2.0.
Args deviceTail()
{
    return {"Cycc=no", "Cmct=0", "Clayers=1", "Cuse_sop=no", "Cuse_eph=no", "Corder=CPRL",
        "Calign_blk_last={no,no}", "Clevels=5", "Cads=0", "Cdfs=0", "Cdecomp=B(-:-:-)", "Creversible=no",
        "Ckernels=W9X7", "Catk=0", "Cuse_precincts=no", "Cblk={32,128}", "Cmodes=0", "Qguard=2", "Qderived=no",
        "-rate", "2", "-double_buffering", "32"};
}

// Takes `a` by value, so `head` can be extended three times without being changed.
Args join(Args a, const Args &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Two components stand for Cb and Cr alone: both are 960 wide, half of 1920, with sampling {1,2},
// vertical first. Only the list for three components names a colour space, and it does so before
// the common head.
TEST(Jpeg2000Arguments, DeviceSetByComponents)
{
    const Args head = {"-num_threads", "2", "Sprofile=PROFILE2", "Scap=no", "Sextensions=0", "Ssize={1080,1920}",
        "Sorigin={0,0}", "Stiles={1080,1920}"};
    Args one = join(join(head, {"Scomponents=1", "Ssigned=no", "Sprecision=8", "Ssampling={1,1}", "Creslengths=1000",
                                   "Creslengths:C0=1000,750", "Sdims={1080,1920}"}),
        deviceTail());
    Args two = join(join(head, {"Scomponents=2", "Ssigned=no,no", "Sprecision=8,8", "Ssampling={1,2},{1,2}",
                                   "Creslengths=1000", "Creslengths:C0=1000,750", "Creslengths:C1=1000,750",
                                   "Sdims={1080,960},{1080,960}"}),
        deviceTail());
    Args three = join(join(join({"-jp2_space", "sYCC"}, head),
                          {"Scomponents=3", "Ssigned=no,no,no", "Sprecision=8,8,8", "Ssampling={1,1},{1,2},{1,2}",
                              "Creslengths=1000", "Creslengths:C0=1000,750", "Creslengths:C1=1000,750",
                              "Creslengths:C2=1000,750", "Sdims={1080,1920},{1080,960},{1080,960}"}),
        deviceTail());
    EXPECT_EQ(myjp2k::deviceArguments(1920, 1080, 2.0f, 1000, 1, 2), one);
    EXPECT_EQ(myjp2k::deviceArguments(1920, 1080, 2.0f, 1000, 2, 2), two);
    EXPECT_EQ(myjp2k::deviceArguments(1920, 1080, 2.0f, 1000, 3, 2), three);
}

// Blanks, LF and CR LF all separate tokens, and a run of them gives no empty token: a switch and
// its value may stand on different lines, as "-rate" and "2" do in the last case.
TEST(Jpeg2000ParameterFile, Tokens)
{
    EXPECT_EQ(myjp2k::parameterFileTokens("Clayers=1 Creversible=no"), (Args{"Clayers=1", "Creversible=no"}));
    EXPECT_EQ(myjp2k::parameterFileTokens("Clayers=1\r\nCreversible=no\r\n"), (Args{"Clayers=1", "Creversible=no"}));
    EXPECT_EQ(myjp2k::parameterFileTokens("Clayers=1\nCreversible=no\n"), (Args{"Clayers=1", "Creversible=no"}));
    EXPECT_EQ(myjp2k::parameterFileTokens("-rate\n  2 Cycc=no\n\n"), (Args{"-rate", "2", "Cycc=no"}));
}

// The accepted list covers a plain switch, a switch with its value and a parameter with a
// component suffix. Each refused list is tried alone, and the message has to name its first token.
TEST(Jpeg2000ParameterFile, WhitelistRefusesFileSwitchesAndUnknownTokens)
{
    QString msg;
    EXPECT_TRUE(myjp2k::checkParameterTokens({"Clayers=1", "-rate", "2", "Creslengths:C0=10,5", "-no_info"}, msg));
    for (const Args &bad : {Args{"-record", "log.txt"}, Args{"-jp2_box", "x.box"}, Args{"-roi", "mask.pgm,0.5"},
             Args{"-o", "out.jp2"}, Args{"Cbogus=1"}, Args{"loose"}}) {
        // Cleared so that the message of the case before can't satisfy the checks below.
        msg.clear();
        EXPECT_FALSE(myjp2k::checkParameterTokens(bad, msg)) << bad[0];
        EXPECT_TRUE(msg.startsWith("Debug: ")) << msg.toStdString();
        EXPECT_TRUE(msg.contains(QString::fromStdString(bad[0]))) << msg.toStdString();
    }
}

// An existing parameter file replaces the built-in set for digital cinema
// only; a refused token fails the encoding with a "Debug: " line.
TEST(Jpeg2000ParameterFile, ReplacesDciSetOnly)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("jp2k_settings.txt");
    // CR LF and blanks are mixed on purpose, and the order LRCP differs from the CPRL of the
    // built-in sets, so the codestream shows which list was used.
    ASSERT_TRUE(tavrel::test::writeAll(path,
        "Clayers=1 Cycc=no Ssigned=no,no,no Sprecision=12,12,12\r\nSdims={64,64},{64,64},{64,64} "
        "Scomponents=3 Corder=LRCP\r\n-rate 4"));
    myjp2k drv(1, nullptr, nullptr);
    CPacket p;
    j2test::rgbPacket(p, 64, 64);
    auto e = j2test::encode(drv, p, 64, 64, 2.0f, 100000, path);
    ASSERT_EQ(e.rc, 1) << e.message.toStdString();
    ASSERT_GT(e.offset, 0);
    auto parsed = j2test::parse(e.codestream(), e.size());
    // `content` starts behind the segment length: byte 0 is Scod, byte 1 the progression order.
    const auto *cod = parsed.find(0xFF52);
    ASSERT_NE(cod, nullptr);
    EXPECT_EQ(cod->content[1], 0) << "LRCP from the file";
    EXPECT_EQ(parsed.find(0xFF55), nullptr) << "no TLM: the built-in set was replaced";

    // The same path and the same `drv` are used again, so this also shows that the file is read
    // anew for each encoding.
    ASSERT_TRUE(tavrel::test::writeAll(path, "Clayers=1 -record log.txt"));
    j2test::rgbPacket(p, 64, 64);
    e = j2test::encode(drv, p, 64, 64, 2.0f, 100000, path);
    EXPECT_EQ(e.rc, -1);
    EXPECT_TRUE(e.message.startsWith("Debug: ")) << e.message.toStdString();
}

} // namespace

namespace {

// Luma gets two thirds and chroma one third of both rate and limit. The limits are cut separately,
// so 1000 gives 666 and 333, and their sum of 999 stays within the total.
TEST(Jpeg2000Arguments, DevicePictureSharesRateAndLimit)
{
    float yRate = 0, cRate = 0;
    int yLimit = 0, cLimit = 0;
    myjp2k::deviceShares(3.0f, 900, yRate, yLimit, cRate, cLimit);
    EXPECT_FLOAT_EQ(yRate, 2.0f);
    EXPECT_EQ(yLimit, 600);
    EXPECT_FLOAT_EQ(cRate, 1.0f);
    EXPECT_EQ(cLimit, 300);
    myjp2k::deviceShares(3.0f, 1000, yRate, yLimit, cRate, cLimit);
    EXPECT_EQ(yLimit, 666) << "truncated toward zero";
    EXPECT_EQ(cLimit, 333);
}

TEST(Jpeg2000Colour, YccToRgbWithHalfWidthChroma)
{
    // Y, Cb, Cr of 8 bits: grey, then a red of (Y 76, Cb 85, Cr 255).
    const int32_t y[4] = {128, 128, 76, 76};
    const int32_t cb[2] = {128, 85};
    const int32_t cr[2] = {128, 255};
    uint8_t bgra[16] = {};
    kitYccToRgb(y, cb, cr, 4, 1, 2, 1, 2, 8, bgra);
    // Bytes are in B, G, R, A order, and one chroma sample serves two pixels. For the red pair, R
    // is 76 + 1.402 * 127, about 254, while G and B come out near 0. The tolerance of 1 leaves
    // room for rounding.
    const uint8_t expected[16] = {128, 128, 128, 255, 128, 128, 128, 255, 0, 0, 254, 255, 0, 0, 254, 255};
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(bgra[i], expected[i], 1) << i;
}

} // namespace

} // namespace arguments_test_unit
