/*
 * Checks how CProfile reads the older PROFILE format, where elements are recognised by their
 * position as well as their tag. The fixture wraps element lines into a file in a temporary folder
 * and reads it into one shared record, whose preset markers show which fields a read leaves alone.
 * A field missing from the file either takes a default or keeps what the record held, so the order
 * of reads within a test matters. Later tests go through load, which also converts an older file
 * by saving it in the current format under the profile's own name. The last test feeds damaged
 * files of both formats to load.
 */
#include "settings/profile.h"
#include "profile_testutil.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace profile_oldformat_test_unit {

using tavrel::test::dataPath;
using tavrel::test::firstDifference;
using tavrel::test::readAll;
using tavrel::test::writeAll;

namespace
{

// Children must end their lines with a bare \n. The replacement runs once over the finished text,
// so a \r\n passed in would come out as \r\r\n.
QByteArray oldFile(const QByteArray &children)
{
    QByteArray text
        = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<PROFILE>\n" + children + "</PROFILE>\n";
    return text.replace("\n", "\r\n");
}

// The positions every older file must have, up to the rule.
QByteArray head(const char *format, const QByteArray &beforeSd = {})
{
    // The text stops just before the rule element, so a caller has to append one. Used alone it is
    // an incomplete file, which FailingFiles relies on.
    return "<NAME>Old</NAME>\n<IS_DEFAULT>0</IS_DEFAULT>\n<FORMAT>" + QByteArray(format) + "</FORMAT>\n"
        + beforeSd + "<SD_BITRATE>20</SD_BITRATE>\n<HD_BITRATE>40</HD_BITRATE>\n<GOP>I only</GOP>\n";
}

// GoogleTest builds a new object for each TEST_F, so the folder and the marked record last for one
// test. Repeated calls of read within a test work on the same p and see what the earlier call left
// in it.
class OldFormat : public ::testing::Test
{
protected:
    // Reads `children` as an older file into a Korvel factory record whose
    // scaling and leading/trailing fields carry markers.
    bool read(const QByteArray &children)
    {
        if (!writeAll(m_dir.filePath("old.pro"), oldFile(children)))
            return false;
        // readOldXml is given a bare file name, so the folder has to be in the record before the
        // call.
        p.m_folder = m_dir.path();
        // 7 is a marker. A successful read must replace it with 0, which the packaging test
        // checks.
        p.m_formatVersion = 7;
        return p.readOldXml("old.pro");
    }

    QTemporaryDir m_dir;
    // The lambda builds the record in place because makeProfile sets only the factory values. The
    // four changes after it are markers that differ from what an older file without those elements
    // would set, so kept and reset fields can be told apart.
    CProfile p = [] {
        CProfile r = makeProfile("Korvel", "MPEG2");
        r.m_scaling = "Fill";
        r.m_leadingTrailingDuration = 9;
        r.m_leadingTrailingFrameFile = "keep.png";
        r.m_importIntegerRatesAsNtsc = true;
        return r;
    }();
};

// With no element, the packaging comes from the codec: 2 for MPEG2, 0 for the JPEG 2000 and H264
// codecs tried here. A stored 2 is kept for UNCOMP but becomes 0 for JPEG 2000 and JPEG 2000 FOR
// QRT, while a stored 1 is taken as it is.
TEST_F(OldFormat, MxfPackagingDefaultsByCodec)
{
    struct Case {
        const char *format;
        const char *mxf;
        int expected;
    } cases[] = {
        { "JP2K FOR DCINEMA", nullptr, 0 },
        { "MPEG2", nullptr, 2 },
        { "JPEG 2000", "2", 0 },
        { "UNCOMP", "2", 2 },
        { "UNCOMP", "1", 1 },
        { "H264 FOR VESTALINE", nullptr, 0 },
        { "JPEG 2000 FOR QRT", "2", 0 },
        { "MPEG2 FOR DCINEMA", "1", 1 },
    };
    for (const Case &c : cases) {
        QByteArray children
            = "<NAME>Old</NAME>\n<IS_DEFAULT>0</IS_DEFAULT>\n<FORMAT>" + QByteArray(c.format) + "</FORMAT>\n";
        // The packaging element belongs directly after FORMAT and before SD_BITRATE. A null mxf
        // leaves the position out altogether, which is a different case from an empty element.
        if (c.mxf)
            children += "<MXF_PACKAGING_FORMAT>" + QByteArray(c.mxf) + "</MXF_PACKAGING_FORMAT>\n";
        children += "<SD_BITRATE>20</SD_BITRATE>\n<HD_BITRATE>40</HD_BITRATE>\n<GOP>I only</GOP>\n"
                    "<DONOTREENCODE>1</DONOTREENCODE>\n";
        ASSERT_TRUE(read(children)) << c.format;
        EXPECT_EQ(p.m_mxfPackagingFormat, c.expected) << c.format << " " << (c.mxf ? c.mxf : "-");
        EXPECT_EQ(p.m_formatVersion, 0);
    }
}

// The rule position accepts two tags with different meanings. DONOTREENCODE is inverted: the text
// 1 gives rule 0 and other text, such as 0 or yes, gives rule 1. ENCODING_OPTION is read as a
// number, so 2 gives rule 2 and x gives 0.
TEST_F(OldFormat, RuleFromEitherElement)
{
    struct Case {
        const char *element;
        int rule;
    } cases[] = {
        { "<DONOTREENCODE>1</DONOTREENCODE>", 0 },
        { "<DONOTREENCODE>0</DONOTREENCODE>", 1 },
        { "<DONOTREENCODE>yes</DONOTREENCODE>", 1 },
        { "<ENCODING_OPTION>2</ENCODING_OPTION>", 2 },
        { "<ENCODING_OPTION>x</ENCODING_OPTION>", 0 },
    };
    for (const Case &c : cases) {
        // 5 is not an expected result, so a read that left the rule alone, or a value carried over
        // from the previous case, would show.
        p.m_rule = 5;
        ASSERT_TRUE(read(head("MPEG2") + c.element + "\n")) << c.element;
        EXPECT_EQ(p.m_rule, c.rule) << c.element;
    }
    // A third tag in the rule position is an error, not a missing optional element.
    EXPECT_FALSE(read(head("MPEG2") + "<RULE>1</RULE>\n"));
}

// The file ends right after the rule. Most later fields then take fixed defaults, but the
// leading/trailing fields keep the fixture's 9 and keep.png, and the scaling depends on the codec.
TEST_F(OldFormat, MissingOptionalPositionsTakeTheirDefaults)
{
    ASSERT_TRUE(read(head("MPEG2") + "<DONOTREENCODE>1</DONOTREENCODE>\n"));
    EXPECT_EQ(p.m_name, "Old");
    EXPECT_EQ(p.m_sdBitrate, 20);
    EXPECT_EQ(p.m_hdBitrate, 40);
    EXPECT_EQ(p.m_forceResolution, 0);
    EXPECT_FALSE(p.m_import2398At24);
    EXPECT_EQ(p.m_frameRate, "29.97");
    EXPECT_FALSE(p.m_interlaced);
    EXPECT_FALSE(p.m_tenBitsSupport);
    EXPECT_EQ(p.m_leadingTrailingDuration, 9);
    EXPECT_EQ(p.m_leadingTrailingFrameFile, "keep.png");
    // Unlike the leading/trailing fields, this one is reset: the fixture set it to true.
    EXPECT_FALSE(p.m_importIntegerRatesAsNtsc);
    EXPECT_EQ(p.m_scaling, "Fill"); // MPEG2 keeps its scaling

    // The second read uses the same record, whose scaling is still Fill. Both results below
    // therefore come from the codec: UNCOMP turns ten-bit support on and sets the scaling to
    // Aspect.
    ASSERT_TRUE(read(head("UNCOMP") + "<DONOTREENCODE>1</DONOTREENCODE>\n"));
    EXPECT_TRUE(p.m_tenBitsSupport);
    EXPECT_EQ(p.m_scaling, "Aspect");
}

// After the rule, a node with the wrong tag is used up by the position it stands in, and the
// reader does not try it again at the next position.
TEST_F(OldFormat, PassedOverPositionsConsumeTheirNode)
{
    // INTERLACED fills the frame-rate position and is not read as interlaced.
    ASSERT_TRUE(read(head("MPEG2") + "<DONOTREENCODE>1</DONOTREENCODE>\n<INTERLACED>1</INTERLACED>\n"));
    EXPECT_EQ(p.m_frameRate, "29.97");
    EXPECT_FALSE(p.m_interlaced);

    // With the frame rate in its place, INTERLACED lands in its own position and is read. The
    // stored 0 for ten bits also wins over the default of true that UNCOMP gets when the element
    // is absent.
    ASSERT_TRUE(read(head("UNCOMP")
        + "<DONOTREENCODE>1</DONOTREENCODE>\n"
          "<FRAME_RATE_IMAGE_SEQUENCE>25</FRAME_RATE_IMAGE_SEQUENCE>\n"
          "<INTERLACED>1</INTERLACED>\n"
          "<TEN_BITS_SUPPORT>0</TEN_BITS_SUPPORT>\n"));
    EXPECT_EQ(p.m_frameRate, "25");
    EXPECT_TRUE(p.m_interlaced);
    EXPECT_FALSE(p.m_tenBitsSupport);
}

// The elements are listed in the order the reader expects, so moving one changes what the later
// ones are matched with. The final IGNORED element shows that extra nodes after the last position
// do not make the read fail.
TEST_F(OldFormat, EveryPositionPresent)
{
    ASSERT_TRUE(read("<NAME>Full</NAME>\n<IS_DEFAULT>1</IS_DEFAULT>\n<FORMAT>JPEG 2000 FOR QRT</FORMAT>\n"
                     "<MXF_PACKAGING_FORMAT>1</MXF_PACKAGING_FORMAT>\n"
                     "<FORCE_RESOLUTION_MODE>5</FORCE_RESOLUTION_MODE>\n"
                     "<CONVERT_2398_TO_24>1</CONVERT_2398_TO_24>\n"
                     "<SD_BITRATE>100</SD_BITRATE>\n<HD_BITRATE>110</HD_BITRATE>\n<GOP>Long GOP</GOP>\n"
                     "<ENCODING_OPTION>1</ENCODING_OPTION>\n"
                     "<FRAME_RATE_IMAGE_SEQUENCE>59.94</FRAME_RATE_IMAGE_SEQUENCE>\n"
                     "<INTERLACED>1</INTERLACED>\n"
                     "<IS_3D_FORMAT>1</IS_3D_FORMAT>\n"
                     "<TEN_BITS_SUPPORT>1</TEN_BITS_SUPPORT>\n"
                     "<LEADING_TRAILING_DURATION>4</LEADING_TRAILING_DURATION>\n"
                     "<LEADING_TRAILING_FRAME_TYPE>1</LEADING_TRAILING_FRAME_TYPE>\n"
                     "<LEADING_TRAILING_FRAME_POS>2</LEADING_TRAILING_FRAME_POS>\n"
                     "<LEADING_TRAILING_FRAME_FILE>C:/slate.png</LEADING_TRAILING_FRAME_FILE>\n"
                     "<FPS_STRETCH>1</FPS_STRETCH>\n"
                     "<CANVAS>1</CANVAS>\n"
                     "<SCALING_OPTION>No Scaling</SCALING_OPTION>\n"
                     "<IGNORED>1</IGNORED>\n"));
    EXPECT_EQ(p.m_name, "Full");
    EXPECT_TRUE(p.m_isDefault);
    EXPECT_EQ(p.m_videoCodec, "JPEG 2000 FOR QRT");
    EXPECT_EQ(p.m_mxfPackagingFormat, 1);
    EXPECT_EQ(p.m_forceResolution, 5);
    EXPECT_TRUE(p.m_import2398At24);
    EXPECT_EQ(p.m_sdBitrate, 100);
    EXPECT_EQ(p.m_hdBitrate, 110);
    // The current format's reader turns this same text into Single Pass Closed GOP.
    EXPECT_EQ(p.m_gop, "Long GOP"); // taken as it stands
    EXPECT_EQ(p.m_rule, 1);
    EXPECT_EQ(p.m_frameRate, "59.94");
    EXPECT_TRUE(p.m_interlaced);
    EXPECT_TRUE(p.m_tenBitsSupport);
    EXPECT_EQ(p.m_leadingTrailingDuration, 4);
    EXPECT_EQ(p.m_leadingTrailingFrameType, 1);
    EXPECT_EQ(p.m_leadingTrailingFramePos, 2);
    EXPECT_EQ(p.m_leadingTrailingFrameFile, "C:/slate.png");
    // A file that ends before FPS_STRETCH gives false here even though the fixture starts with
    // true; with FPS_STRETCH at 1 the result is true.
    EXPECT_TRUE(p.m_importIntegerRatesAsNtsc);
    EXPECT_EQ(p.m_scaling, "No Scaling");
}

TEST_F(OldFormat, FailingFiles)
{
    const QByteArray rule = "<DONOTREENCODE>1</DONOTREENCODE>\n";
    // NAME must be the first element and IS_DEFAULT the second; here they are swapped.
    EXPECT_FALSE(read("<IS_DEFAULT>0</IS_DEFAULT>\n<NAME>Old</NAME>\n<FORMAT>MPEG2</FORMAT>\n"));
    // Once LEADING_TRAILING_DURATION is present, the frame type has to follow it. Here the frame
    // position comes next, so the read fails instead of skipping a step.
    EXPECT_FALSE(read(head("MPEG2") + rule
        + "<FRAME_RATE_IMAGE_SEQUENCE>25</FRAME_RATE_IMAGE_SEQUENCE>\n"
          "<INTERLACED>0</INTERLACED>\n<TEN_BITS_SUPPORT>0</TEN_BITS_SUPPORT>\n"
          "<LEADING_TRAILING_DURATION>2</LEADING_TRAILING_DURATION>\n"
          "<LEADING_TRAILING_FRAME_POS>1</LEADING_TRAILING_FRAME_POS>\n"));
    // A comment takes a position: here the one of SD_BITRATE.
    EXPECT_FALSE(read("<NAME>Old</NAME>\n<IS_DEFAULT>0</IS_DEFAULT>\n<FORMAT>MPEG2</FORMAT>\n<!-- rates -->\n"
                      "<SD_BITRATE>20</SD_BITRATE>\n<HD_BITRATE>40</HD_BITRATE>\n<GOP>I only</GOP>\n"
        + rule));
    // The file may not end before the bit rates, nor, in the next check, before the rule.
    EXPECT_FALSE(read("<NAME>Old</NAME>\n<IS_DEFAULT>0</IS_DEFAULT>\n<FORMAT>MPEG2</FORMAT>\n"));
    EXPECT_FALSE(read(head("MPEG2")));

    // Not XML, or another root: the record is left alone.
    p.m_formatVersion = 3;
    // These two files are written directly because read would wrap them in a PROFILE root and set
    // the version back to 7. The version staying 3 shows that the record is not touched until the
    // root element has been accepted.
    ASSERT_TRUE(writeAll(m_dir.filePath("bad.pro"), "<PROFILE><NAME>x</PROFILE>"));
    EXPECT_FALSE(p.readOldXml("bad.pro"));
    ASSERT_TRUE(writeAll(m_dir.filePath("v2.pro"), "<PROFILE_V2><NAME>x</NAME></PROFILE_V2>"));
    EXPECT_FALSE(p.readOldXml("v2.pro"));
    EXPECT_EQ(p.m_formatVersion, 3);
}

// Text that is not a number gives 0, and so does an empty element; neither falls back to the
// factory rates of 25 and 50. The flag accepts 1 and treats the word true as false.
TEST_F(OldFormat, BadNumbersAndWordFlags)
{
    ASSERT_TRUE(read("<NAME>Old</NAME>\n<IS_DEFAULT>true</IS_DEFAULT>\n<FORMAT>MPEG2</FORMAT>\n"
                     "<SD_BITRATE>fast</SD_BITRATE>\n<HD_BITRATE></HD_BITRATE>\n<GOP>I only</GOP>\n"
                     "<DONOTREENCODE>1</DONOTREENCODE>\n"));
    EXPECT_FALSE(p.m_isDefault);
    EXPECT_EQ(p.m_sdBitrate, 0);
    EXPECT_EQ(p.m_hdBitrate, 0);
}

TEST_F(OldFormat, FolderWithTrailingSlash)
{
    ASSERT_TRUE(
        writeAll(m_dir.filePath("old.pro"), oldFile(head("MPEG2") + "<DONOTREENCODE>1</DONOTREENCODE>\n")));
    // The fixture's read would set the folder without the slash, so the file is written and read
    // by hand here.
    p.m_folder = m_dir.path() + "/";
    EXPECT_TRUE(p.readOldXml("old.pro"));
}

// A complete older file shared by the conversion and damage tests. Its NAME is Old, so its
// converted form goes to Old.pro, and the converted golden file has to match these values.
const QByteArray kConvertible = oldFile("<NAME>Old</NAME>\n<IS_DEFAULT>1</IS_DEFAULT>\n"
                                        "<FORMAT>MPEG2 FOR VESTALINE</FORMAT>\n"
                                        "<FORCE_RESOLUTION_MODE>2</FORCE_RESOLUTION_MODE>\n"
                                        "<CONVERT_2398_TO_24>1</CONVERT_2398_TO_24>\n"
                                        "<SD_BITRATE>30</SD_BITRATE>\n<HD_BITRATE>45</HD_BITRATE>\n"
                                        "<GOP>Single Pass Closed GOP</GOP>\n"
                                        "<ENCODING_OPTION>2</ENCODING_OPTION>\n"
                                        "<FRAME_RATE_IMAGE_SEQUENCE>23.98</FRAME_RATE_IMAGE_SEQUENCE>\n"
                                        "<INTERLACED>1</INTERLACED>\n"
                                        "<IS_3D_FORMAT>0</IS_3D_FORMAT>\n"
                                        "<TEN_BITS_SUPPORT>1</TEN_BITS_SUPPORT>\n"
                                        "<LEADING_TRAILING_DURATION>2</LEADING_TRAILING_DURATION>\n"
                                        "<LEADING_TRAILING_FRAME_TYPE>0</LEADING_TRAILING_FRAME_TYPE>\n"
                                        "<LEADING_TRAILING_FRAME_POS>1</LEADING_TRAILING_FRAME_POS>\n"
                                        "<LEADING_TRAILING_FRAME_FILE></LEADING_TRAILING_FRAME_FILE>\n"
                                        "<FPS_STRETCH>1</FPS_STRETCH>\n"
                                        "<CANVAS>1</CANVAS>\n"
                                        "<SCALING_OPTION>Canvas</SCALING_OPTION>\n");

TEST(OldFormatConversion, LoadRewritesTheFileInTheCurrentFormat)
{
    QTemporaryDir dir;
    ASSERT_TRUE(writeAll(dir.filePath("Old.pro"), kConvertible));
    QString type, codec;
    // The constructor may rewrite its arguments, so it needs named strings; empty ones select its
    // default record.
    CProfile p(type, codec);
    ASSERT_TRUE(p.load(dir.path(), "Old.pro"));
    // readOldXml alone leaves 0 here. Load ends with 1 because the record now matches a file in
    // the current format.
    EXPECT_EQ(p.m_formatVersion, 1);
    EXPECT_TRUE(p.m_tenBitsSupport); // read from the older file, not stored for this codec
    const QByteArray expected = readAll(dataPath("settings/golden/profiles/converted-old.pro"));
    const QByteArray actual = readAll(dir.filePath("Old.pro"));
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(actual, expected) << firstDifference(expected, actual).toStdString();
    // Hidden files are listed too, so a temporary or backup file left by the rewrite would be
    // noticed.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList { "Old.pro" });
}

// Conversion saves under the profile's NAME, not under the name of the file being loaded.
// Renamed.pro therefore stays byte for byte as it was, Old.pro appears beside it, and load returns
// false for the name that was asked for.
TEST(OldFormatConversion, NameOtherThanFileNameWritesASecondFileAndFails)
{
    QTemporaryDir dir;
    ASSERT_TRUE(writeAll(dir.filePath("Renamed.pro"), kConvertible));
    QString type, codec;
    CProfile p(type, codec);
    EXPECT_FALSE(p.load(dir.path(), "Renamed.pro"));
    EXPECT_EQ(readAll(dir.filePath("Renamed.pro")), kConvertible);
    EXPECT_EQ(
        readAll(dir.filePath("Old.pro")), readAll(dataPath("settings/golden/profiles/converted-old.pro")));

    CProfile again(type, codec);
    EXPECT_TRUE(again.load(dir.path(), "Old.pro"));
    // 23.98 can only come from the converted file, as the default record has 24.
    EXPECT_EQ(again.m_frameRate, "23.98");
}

// The profiles folder sits one level down so that a name of ../Old would produce Old.pro in dir,
// where the test can look for it.
TEST(OldFormatConversion, UnsafeNameIsNotWrittenAnywhere)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir("profiles"));
    QByteArray bytes = kConvertible;
    // The search text must match kConvertible exactly, because replace changes nothing when it
    // finds no match.
    bytes.replace("<NAME>Old</NAME>", "<NAME>../Old</NAME>");
    ASSERT_TRUE(writeAll(dir.filePath("profiles/x.pro"), bytes));
    QString type, codec;
    CProfile p(type, codec);
    QString error;
    EXPECT_FALSE(p.load(dir.filePath("profiles"), "x.pro", &error));
    EXPECT_TRUE(error.startsWith("Error: ")) << error.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath("Old.pro")));
    EXPECT_EQ(QDir(dir.filePath("profiles")).entryList(QDir::Files | QDir::Hidden), QStringList { "x.pro" });
}

} // namespace

namespace
{

// Damaged files of both formats (every cut of the file, and bytes replaced
// along it) load or fail cleanly, and a listing of them never crashes.
TEST(ProfileRobustness, DamagedFilesNeverCrash)
{
    QTemporaryDir dir;
    const QByteArray samples[] = {
        kConvertible,
        readAll(dataPath("settings/golden/profiles/all-options.pro")),
    };
    int loaded = 0;
    for (const QByteArray &sample : samples) {
        ASSERT_FALSE(sample.isEmpty());
        // Cuts advance by 5 bytes. An odd cut such as 5 leaves a file of just the first 5 bytes;
        // an even one such as 10 keeps 10 bytes, puts 0xff in place of the next and appends the
        // rest from byte 11.
        for (qsizetype cut = 0; cut < sample.size(); cut += 5) {
            QByteArray damaged = sample.left(cut);
            if (cut % 2 == 0 && cut < sample.size())
                damaged += '\xff' + sample.mid(cut + 1);
            ASSERT_TRUE(writeAll(dir.filePath("d.pro"), damaged));
            QString type, codec;
            CProfile p(type, codec);
            loaded += p.load(dir.path(), "d.pro") ? 1 : 0;
        }
    }
    // Some damage must still load, for example a byte replaced inside an element's text. Without
    // this check the loop would also pass if load rejected everything.
    EXPECT_GT(loaded, 0);

    // 5,242,880 spaces hold no root element, so load has to return false.
    ASSERT_TRUE(writeAll(dir.filePath("big.pro"), QByteArray(5 * 1024 * 1024, ' ')));
    QString type, codec;
    CProfile p(type, codec);
    EXPECT_FALSE(p.load(dir.path(), "big.pro"));
}

} // namespace

} // namespace profile_oldformat_test_unit
