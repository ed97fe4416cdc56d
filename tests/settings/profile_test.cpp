/*
 * Checks CProfile in the current PROFILE_V2 format, from the values its constructor sets to the
 * bytes that save writes and load reads back. A record starts from a device type and codec, toXml
 * turns it into text, save stores that text in a file named after the profile, and load fills
 * another record from it. Loading changes just the fields found in the file, so tests begin with a
 * record of a different kind to prove that a value was really read. toXml is not a pure query,
 * since for some codecs it also changes the rates in the record.
 */
#include "settings/profile.h"
#include "profile_testutil.h"
#include "testutil.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace profile_test_unit {

using tavrel::test::dataPath;
using tavrel::test::firstDifference;
using tavrel::test::readAll;
using tavrel::test::writeAll;

namespace
{

QByteArray golden(const QString &name)
{
    return readAll(dataPath(QStringLiteral("settings/golden/profiles/") + name));
}

// Wraps element lines into a PROFILE_V2 file body with Windows line ends.
QByteArray v2File(const QByteArray &children)
{
    // Children are taken as raw bytes, so a test can pass Latin-1 bytes that agree with the
    // encoding declared in the header.
    QByteArray text
        = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<PROFILE_V2>\n" + children + "</PROFILE_V2>\n";
    return text.replace("\n", "\r\n");
}

// The first two members are the constructor's inputs and the others are the expected results. Rows
// are filled by position, and sd, hd and rule are neighbouring ints, so swapping two of them
// compiles without complaint.
struct FactoryCase {
    const char *deviceType;
    const char *codec;
    const char *videoCodec;
    int sd, hd, rule;
    const char *frameRate;
    const char *scaling;
    int mxf, korvelMode;
};

class ProfileConstructor : public ::testing::TestWithParam<FactoryCase>
{
};

// Runs once for each row listed under Rows; the checks after the row's own values hold for every
// device type in it.
TEST_P(ProfileConstructor, SetsTheDeviceTypeRow)
{
    const FactoryCase &c = GetParam();
    const CProfile p = makeProfile(c.deviceType, c.codec);
    EXPECT_EQ(p.m_videoCodec, QString::fromLatin1(c.videoCodec));
    EXPECT_EQ(p.m_sdBitrate, c.sd);
    EXPECT_EQ(p.m_hdBitrate, c.hd);
    EXPECT_EQ(p.m_rule, c.rule);
    EXPECT_EQ(p.m_frameRate, QString::fromLatin1(c.frameRate));
    EXPECT_EQ(p.m_scaling, QString::fromLatin1(c.scaling));
    EXPECT_EQ(p.m_mxfPackagingFormat, c.mxf);
    EXPECT_EQ(p.m_korvelMode, c.korvelMode);
    // Common defaults.
    EXPECT_EQ(p.m_mxfDefaultCategory, "feature");
    EXPECT_EQ(p.m_gop, "I only");
    EXPECT_EQ(p.m_chroma, 1);
    EXPECT_TRUE(p.m_dropFrameTimecode);
    EXPECT_FALSE(p.m_isDefault);
    EXPECT_EQ(p.m_resizeWidth, -1);
    EXPECT_EQ(p.m_resizeHeight, -1);
    EXPECT_EQ(p.m_leftIdentifier, "LEFT");
    EXPECT_EQ(p.m_rightIdentifier, "RIGHT");
    // A newly built record has version 0 and no name or folder. load is what sets the version to 1
    // and stores the folder.
    EXPECT_EQ(p.m_formatVersion, 0);
    EXPECT_TRUE(p.m_name.isEmpty());
    EXPECT_TRUE(p.m_folder.isEmpty());
}

// Several rows cover fallbacks. DCP/PLX with plain MPEG2 gets the JPEG 2000 cinema codec,
// Vestaline with an unknown codec gets H264, and the Z4 and QRT rows get their own codec although
// x is passed. The last row shows that the case of Korvel does not matter.
INSTANTIATE_TEST_SUITE_P(Rows, ProfileConstructor,
    ::testing::Values(FactoryCase { "Z4_UNCOMPRESSED", "x", "UNCOMP", 25, 50, 1, "29.97", "Aspect", 2, 0 },
        FactoryCase { "Z4_HD", "x", "JPEG 2000", 125, 125, 1, "29.97", "Aspect", 0, 2 },
        FactoryCase { "QRT", "x", "JPEG 2000 FOR QRT", 125, 125, 1, "29.97", "Aspect", 0, 2 },
        FactoryCase { "DCP/PLX", "JP2K FOR DCINEMA", "JP2K FOR DCINEMA", 250, 250, 1, "24", "Aspect", 0, 2 },
        FactoryCase { "DCP/PLX", "MPEG2", "JP2K FOR DCINEMA", 250, 250, 1, "24", "Aspect", 0, 2 },
        FactoryCase { "DCP/PLX", "MPEG2 FOR DCINEMA", "MPEG2 FOR DCINEMA", 80, 80, 0, "24", "Aspect", 0, 0 },
        FactoryCase { "DCP/PLX", "H264 FOR DCINEMA", "H264 FOR DCINEMA", 80, 80, 0, "24", "Aspect", 0, 0 },
        FactoryCase {
            "Vestaline", "MPEG2 FOR VESTALINE", "MPEG2 FOR VESTALINE", 50, 25, 0, "29.97", "Aspect", 0, 2 },
        FactoryCase {
            "Vestaline", "VC-1 FOR VESTALINE", "VC-1 FOR VESTALINE", 50, 25, 0, "29.97", "No Scaling", 0, 2 },
        FactoryCase {
            "Vestaline", "something", "H264 FOR VESTALINE", 50, 25, 0, "29.97", "No Scaling", 0, 2 },
        FactoryCase { "Korvel", "MPEG2", "MPEG2", 25, 50, 0, "29.97", "Aspect", 2, 0 },
        FactoryCase { "korvel", "MPEG2", "MPEG2", 25, 50, 0, "29.97", "Aspect", 2, 0 }),
    [](const ::testing::TestParamInfo<FactoryCase> &info) {
        // GoogleTest accepts only letters, digits and underscores in these names, and each must be
        // unique. The fifth row, DCP/PLX with MPEG2, becomes DCP_PLX_MPEG2_4.
        std::string name = std::string(info.param.deviceType) + "_" + info.param.codec;
        // The cast matters because isalnum is undefined for a negative char.
        for (char &ch : name)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        // The index keeps names apart when two rows differ only in characters that were replaced.
        return name + "_" + std::to_string(info.index);
    });

// One empty argument is enough to discard the other: Korvel with no codec does not give a Korvel
// record. The constructor writes the choice back, so the caller's strings agree with the record.
TEST(Profile, EmptyDeviceTypeOrCodecGivesCinemaJpeg2000AndRewritesTheArguments)
{
    for (const auto &[type, codec] : { std::pair { "", "MPEG2" }, std::pair { "Korvel", "" } }) {
        // Named strings are needed, as the constructor changes them through its parameters.
        QString t = QString::fromLatin1(type);
        QString c = QString::fromLatin1(codec);
        const CProfile p(t, c);
        EXPECT_EQ(t, "DCP/PLX");
        EXPECT_EQ(c, "JP2K FOR DCINEMA");
        EXPECT_EQ(p.m_videoCodec, "JP2K FOR DCINEMA");
        EXPECT_EQ(p.m_sdBitrate, 250);
        EXPECT_EQ(p.m_hdBitrate, 250);
        EXPECT_EQ(p.m_frameRate, "24");
        EXPECT_EQ(p.m_rule, 1);
    }
}

// Origin here means the folder and the format version, which copying must carry along with the
// settings.
TEST(Profile, CopyKeepsEveryFieldIncludingOrigin)
{
    CProfile p = makeProfile("Korvel", "MPEG2");
    p.m_folder = "/profiles";
    p.m_formatVersion = 1;
    p.m_name = "A";
    p.m_crop = { 3, 4 };
    p.m_leadingTrailingFrameFile = "/x.png";
    CProfile copy(p);
    EXPECT_EQ(copy.m_folder, "/profiles");
    EXPECT_EQ(copy.m_formatVersion, 1);
    EXPECT_EQ(copy.m_crop.left, 3);
    EXPECT_EQ(copy.m_crop.top, 4);
    CProfile other = makeProfile("QRT", "x");
    other = p;
    // Comparing the XML covers every field written for this codec without listing them. Folder and
    // version would not show up in a comparison of these texts alone, so the copy above checks
    // them directly.
    EXPECT_EQ(other.toXml(QString()), p.toXml(QString()));
    // Assigning through a reference makes this a self-assignment, which must leave the strings
    // intact.
    CProfile &self = other;
    other = self;
    EXPECT_EQ(other.m_name, "A");
    EXPECT_EQ(other.m_leadingTrailingFrameFile, "/x.png");
}

// A Korvel record with the optional settings switched on, shared by the golden, read-back and
// character tests. A value changed here has to be changed in all-options.pro as well.
CProfile allOptionsProfile()
{
    CProfile p = makeProfile("Korvel", "MPEG2");
    // The name mixes characters that XML must escape with an e-acute, which ISO-8859-1 has, and a
    // euro sign, which it lacks and which can only be kept as a character reference.
    p.m_name = QStringLiteral("Caf\u00e9 <3D> & more \u20ac");
    p.m_isDefault = true;
    p.m_convertProgToInterlaced = true;
    p.m_sdBitrate = 15;
    // A negative rate has to keep its sign through writing and reading.
    p.m_hdBitrate = -40;
    p.m_gop = "Dual Pass Open GOP";
    p.m_chroma = 2;
    p.m_rule = 1;
    p.m_import2398At24 = true;
    p.m_importIntegerRatesAsNtsc = true;
    p.m_frameRate = "25";
    p.m_interlaced = true;
    p.m_preserveAlphaChannel = true;
    p.m_convertToXyzPrim = true;
    p.m_mxfPackagingFormat = 1;
    p.m_mxfDefaultCategory = "trailer";
    p.m_forceResolution = 4;
    p.m_scaling = "User defined";
    p.m_resizeWidth = 1280;
    p.m_resizeHeight = 720;
    p.m_crop = { 8, 4 };
    p.m_pad = { 6, 2 };
    p.m_leadingTrailingDuration = 3;
    p.m_leadingTrailingFrameType = 1;
    p.m_leadingTrailingFramePos = 2;
    p.m_leadingTrailingFrameFile = "/media/slates/black&white.png";
    p.m_useIdentifiers = true;
    p.m_dual3dMethod = 3;
    p.m_leftIdentifier = "L&R";
    p.m_rightIdentifier = "_right";
    p.m_audioSide = 1;
    p.m_korvelMode = 1;
    p.m_burnFrameNumber = true;
    // Written only on request elsewhere: must not appear for MPEG2.
    p.m_tenBitsSupport = true;
    return p;
}

TEST(ProfileFile, EveryOptionalElementMatchesGolden)
{
    QTemporaryDir dir;
    CProfile p = allOptionsProfile();
    QString error;
    ASSERT_TRUE(p.save(dir.path(), &error)) << error.toStdString();
    // The file name holds the characters as they are; escaping applies to the XML content and not
    // to the name.
    const QByteArray actual = readAll(dir.filePath(QStringLiteral("Caf\u00e9 <3D> & more \u20ac.pro")));
    const QByteArray expected = golden("all-options.pro");
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(actual, expected) << firstDifference(expected, actual).toStdString();
}

// The target starts as a QRT record, so its factory codec and rates differ from the saved ones and
// a field that was not read would show.
TEST(ProfileFile, ReadBackRestoresEveryWrittenField)
{
    QTemporaryDir dir;
    CProfile written = allOptionsProfile();
    ASSERT_TRUE(written.save(dir.path()));
    CProfile read = makeProfile("QRT", "x");
    ASSERT_TRUE(read.load(dir.path(), QStringLiteral("Caf\u00e9 <3D> & more \u20ac.pro")));
    EXPECT_EQ(read.m_formatVersion, 1);
    EXPECT_EQ(read.m_folder, dir.path());
    EXPECT_EQ(read.m_name, written.m_name);
    EXPECT_EQ(read.m_leadingTrailingFrameFile, written.m_leadingTrailingFrameFile);
    EXPECT_EQ(read.m_leftIdentifier, "L&R");
    EXPECT_EQ(read.m_korvelMode, 1);
    EXPECT_EQ(read.m_crop.left, 8);
    EXPECT_EQ(read.m_pad.top, 2);
    EXPECT_EQ(read.m_hdBitrate, -40);
    EXPECT_FALSE(read.m_tenBitsSupport); // not stored for MPEG2: QRT's value stays
    // The re-written element is the same text.
    read.m_tenBitsSupport = written.m_tenBitsSupport;
    read.m_folder.clear();
    // Comparing the regenerated text covers the fields not checked one by one above. Ten-bit
    // support was copied over first because the file does not carry it.
    EXPECT_EQ(read.toXml(QString()), written.toXml(QString()));
}

// For the MPEG2 cinema codec both rates become 80 whatever was set: 50 and 60 go in, 80 and 80
// come out, in the text and in the record. For JPEG 2000 cinema the HD rate is written twice, so
// 100 and 250 are stored as 250 and 250.
TEST(ProfileFile, CinemaCodecsWriteTheHdRateAsSdRate)
{
    CProfile mpeg = makeProfile("DCP/PLX", "MPEG2 FOR DCINEMA");
    mpeg.m_sdBitrate = 50;
    mpeg.m_hdBitrate = 60;
    const QString xml = mpeg.toXml(QString());
    // toXml ends its lines with \n; the \r\n seen in the saved file further down is added on the
    // way to disk.
    EXPECT_TRUE(xml.contains("<SD_BITRATE>80</SD_BITRATE>\n<HD_BITRATE>80</HD_BITRATE>\n"));
    EXPECT_EQ(mpeg.m_sdBitrate, 80);
    EXPECT_EQ(mpeg.m_hdBitrate, 80);

    QTemporaryDir dir;
    CProfile jp2k = makeProfile("DCP/PLX", "JP2K FOR DCINEMA");
    jp2k.m_name = "J";
    jp2k.m_sdBitrate = 100;
    jp2k.m_hdBitrate = 250;
    ASSERT_TRUE(jp2k.save(dir.path()));
    EXPECT_EQ(jp2k.m_sdBitrate, 100); // only the MPEG2/H264 rates change in memory
    EXPECT_TRUE(readAll(dir.filePath("J.pro"))
                    .contains("<SD_BITRATE>250</SD_BITRATE>\r\n<HD_BITRATE>250</HD_BITRATE>\r\n"));
    CProfile back = makeProfile("Korvel", "MPEG2");
    ASSERT_TRUE(back.load(dir.path(), "J.pro"));
    // The 100 still held by jp2k is lost after a save and load, since the file has only the HD
    // rate.
    EXPECT_EQ(back.m_sdBitrate, 250);
}

// The argument is the kind of source. For a picture folder the group element is still written, but
// without its contents, even though both import flags are on; for a movie file the flags appear.
TEST(ProfileFile, PictureFolderSourceWritesAnEmptyFrameRateGroup)
{
    CProfile p = makeProfile("DCP/PLX", "JP2K FOR DCINEMA");
    p.m_import2398At24 = true;
    p.m_importIntegerRatesAsNtsc = true;
    EXPECT_TRUE(p.toXml("Picture folder").contains("</HD_BITRATE>\n<FRAME_RATE_PREF>\n</FRAME_RATE_PREF>\n"));
    EXPECT_TRUE(
        p.toXml("Movie file").contains("<FRAME_RATE_PREF>\n<IMPORT_2398_AT_24>1</IMPORT_2398_AT_24>\n"));
    EXPECT_TRUE(p.toXml(QString()).endsWith("</PROFILE_V2>\n"));
    EXPECT_TRUE(p.toXml(QString()).startsWith("<PROFILE_V2>\n<NAME></NAME>\n<IS_DEFAULT>0</IS_DEFAULT>\n"));
}

// The suffix is added unless the name already ends in .pro, and that check is case-sensitive:
// Mine.pro is kept while Mine.PRO becomes Mine.PRO.pro. An empty name is allowed and gives a file
// called .pro.
TEST(ProfileFile, FileNameFollowsTheProfileName)
{
    QTemporaryDir dir;
    struct Case {
        const char *name;
        const char *file;
    } cases[] = { { "Mine.pro", "Mine.pro" }, { "Mine.PRO", "Mine.PRO.pro" }, { "", ".pro" },
        { "a b", "a b.pro" } };
    for (const Case &c : cases) {
        CProfile p = makeProfile("Korvel", "MPEG2");
        p.m_name = QString::fromLatin1(c.name);
        EXPECT_TRUE(p.save(dir.path())) << c.name;
        EXPECT_TRUE(QFile::exists(dir.filePath(QString::fromLatin1(c.file)))) << c.file;
    }
    // Hidden is needed because .pro starts with a dot and counts as hidden on Unix. Exactly four
    // files also shows that saving leaves nothing else behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 4);
}

// Separators of both kinds, the two dot names and an embedded null character are refused before
// anything is written.
TEST(ProfileFile, NamesThatAreNotOnePathComponentAreRefused)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir("profiles"));
    const QString folder = dir.filePath("profiles");
    // The explicit length of 5 keeps the null character and the x after it; without a length the
    // string would end at nul.
    for (const QString &name :
        { QStringLiteral("../escape"), QStringLiteral("sub/name"), QStringLiteral("a\\b"),
            QStringLiteral(".."), QStringLiteral("."), QString::fromLatin1("nul\0x", 5) }) {
        CProfile p = makeProfile("Korvel", "MPEG2");
        p.m_name = name;
        QString error;
        EXPECT_FALSE(p.save(folder, &error)) << name.toStdString();
        EXPECT_TRUE(error.startsWith("Error: ")) << error.toStdString();
    }
    EXPECT_TRUE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    // Had ../escape been accepted, its file would have landed here, next to the profiles folder.
    EXPECT_EQ(
        QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList { "profiles" });
}

// Characters that XML cannot hold: free text loses them and reads back; the
// profile's name and the frame file it names are refused, nothing written.
TEST(ProfileFile, CharactersXmlCannotHold)
{
    const QString bad = tavrel::test::textWithNonXmlCharacters();
    const QString clean = tavrel::test::textWithoutNonXmlCharacters();
    QTemporaryDir dir;
    CProfile p = allOptionsProfile();
    p.m_name = "P";
    // The texts tried below go with these settings: the frame file with a duration above 0, the
    // identifiers with their switch, and the category with a packaging other than 2. If
    // allOptionsProfile changed one of them, the test should stop here and not pass for the wrong
    // reason.
    ASSERT_GT(p.m_leadingTrailingDuration, 0);
    ASSERT_TRUE(p.m_useIdentifiers);
    ASSERT_NE(p.m_mxfPackagingFormat, 2);
    p.m_mxfDefaultCategory = bad;
    p.m_leftIdentifier = bad;
    QString error;
    ASSERT_TRUE(p.save(dir.path(), &error)) << error.toStdString();
    CProfile read = makeProfile("QRT", "x");
    ASSERT_TRUE(read.load(dir.path(), "P.pro"));
    EXPECT_EQ(read.m_mxfDefaultCategory, clean);
    EXPECT_EQ(read.m_leftIdentifier, clean);

    const QByteArray before = readAll(dir.filePath("P.pro"));
    // A pointer to member runs the same check on both fields, each time with a new record so that
    // only one of them is bad.
    for (QString CProfile::*name : { &CProfile::m_name, &CProfile::m_leadingTrailingFrameFile }) {
        CProfile named = allOptionsProfile();
        named.m_name = "P";
        // When the frame file is the bad field, the name is still P, so a save that went ahead
        // would overwrite P.pro. That is why its bytes are compared with the earlier copy.
        named.*name += bad;
        // Cleared so that a message from the previous pass cannot satisfy the check below.
        error.clear();
        EXPECT_FALSE(named.save(dir.path(), &error));
        EXPECT_TRUE(error.startsWith("Error: ")) << error.toStdString();
    }
    EXPECT_EQ(readAll(dir.filePath("P.pro")), before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList { "P.pro" });
}

// save does not create a missing folder; it fails and reports an error. In an existing folder it
// replaces a file of the same name completely and leaves no temporary or backup file.
TEST(ProfileFile, SaveIntoMissingFolderFailsAndReplacingKeepsOneFile)
{
    QTemporaryDir dir;
    CProfile p = makeProfile("Korvel", "MPEG2");
    p.m_name = "P";
    QString error;
    EXPECT_FALSE(p.save(dir.filePath("missing"), &error));
    EXPECT_TRUE(error.startsWith("Error: "));

    ASSERT_TRUE(writeAll(dir.filePath("P.pro"), "old contents"));
    ASSERT_TRUE(p.save(dir.path()));
    EXPECT_TRUE(
        readAll(dir.filePath("P.pro")).startsWith("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList { "P.pro" });
}

// The folder is stored exactly as given, slash included, and is not brought to one common form.
TEST(ProfileFile, FolderWithOrWithoutTrailingSlashReadsTheSameFile)
{
    QTemporaryDir dir;
    CProfile p = makeProfile("Z4_HD", "x");
    p.m_name = "Z";
    p.m_frameRate = "25";
    ASSERT_TRUE(p.save(dir.path()));
    for (const QString &folder : { dir.path(), dir.path() + "/" }) {
        CProfile q = makeProfile("Korvel", "MPEG2");
        ASSERT_TRUE(q.load(folder, "Z.pro"));
        EXPECT_EQ(q.m_folder, folder);
        EXPECT_EQ(q.m_frameRate, "25");
        EXPECT_EQ(q.m_videoCodec, "JPEG 2000");
    }
}

// Broken XML and an unknown root are failures, but an empty PROFILE_V2 is a valid file: load
// succeeds, sets the version to 1 and leaves the codec from the constructor in place.
TEST(ProfileFile, LoadFailsForMissingBrokenOrForeignFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(writeAll(dir.filePath("broken.pro"), "<PROFILE_V2><NAME>x</PROFILE_V2>"));
    ASSERT_TRUE(writeAll(dir.filePath("other.pro"), "<TASK><NAME>x</NAME></TASK>"));
    ASSERT_TRUE(writeAll(dir.filePath("empty.pro"), "<PROFILE_V2/>"));
    CProfile p = makeProfile("Korvel", "MPEG2");
    EXPECT_FALSE(p.load(dir.path(), "missing.pro"));
    EXPECT_FALSE(p.load(dir.path(), "broken.pro"));
    EXPECT_FALSE(p.load(dir.path(), "other.pro"));
    EXPECT_TRUE(p.load(dir.path(), "empty.pro"));
    EXPECT_EQ(p.m_formatVersion, 1);
    EXPECT_EQ(p.m_videoCodec, "MPEG2");
}

// One file collects the reader's special cases. Elements count only inside their proper group,
// comments and unknown elements are skipped, and a repeated element overwrites the earlier one, so
// the SD rate goes from 12 to 13.
TEST(ProfileFile, ReaderRules)
{
    QTemporaryDir dir;
    ASSERT_TRUE(writeAll(dir.filePath("r.pro"),
        v2File("<NAME></NAME>\n"
               "<GOP>Dual Pass Open GOP</GOP>\n"
               "<!-- a comment -->\n"
               "<ENCODING_PREF>\n"
               "<SD_BITRATE>12</SD_BITRATE>\n"
               "<SD_BITRATE>13</SD_BITRATE>\n"
               "<HD_BITRATE>fast</HD_BITRATE>\n"
               "<MPEG2_PREF>\n"
               "<GOP>Long GOP</GOP>\n"
               "<CHROMA>x</CHROMA>\n"
               "</MPEG2_PREF>\n"
               "<FRAME_RATE_PREF>\n"
               "<IMPORT_2398_AT_24>2</IMPORT_2398_AT_24>\n"
               "<IMPORT_24_30_60_AT_2398_2997_5994>2</IMPORT_24_30_60_AT_2398_2997_5994>\n"
               "</FRAME_RATE_PREF>\n"
               "<Z4_SPECIFIC_PREF>\n"
               "<DROP_FRAME_TIMECODE>0</DROP_FRAME_TIMECODE>\n"
               "<TEN_BITS_SUPPORT>true</TEN_BITS_SUPPORT>\n"
               "</Z4_SPECIFIC_PREF>\n"
               "<IMAGE_SEQUENCE_PREF>\n"
               "<FRAME_RATE/>\n"
               "</IMAGE_SEQUENCE_PREF>\n"
               "<UNKNOWN>1</UNKNOWN>\n"
               "</ENCODING_PREF>\n"
               "<DUAL_OPTIONS>\n"
               "<LEFT_IDENTIFIER>&lt;L &amp; &#233;&#8364;</LEFT_IDENTIFIER>\n"
               "</DUAL_OPTIONS>\n")));
    CProfile p = makeProfile("Korvel", "MPEG2");
    // These values are the opposite of what the file should produce, so a field that was not read
    // would be noticed.
    p.m_name = "before";
    p.m_import2398At24 = true;
    p.m_tenBitsSupport = true;
    ASSERT_TRUE(p.load(dir.path(), "r.pro"));
    // An element that is present but empty overwrites the old value; only an absent one leaves it
    // alone.
    EXPECT_EQ(p.m_name, "");
    EXPECT_EQ(p.m_gop, "Single Pass Closed GOP"); // top-level GOP ignored, "Long GOP" mapped
    EXPECT_EQ(p.m_sdBitrate, 13);
    EXPECT_EQ(p.m_hdBitrate, 0);
    // x is not a number, so the result is 0 and not the default of 1.
    EXPECT_EQ(p.m_chroma, 0);
    // The same text, 2, gives false here and true for the next flag, so the two do not follow one
    // rule.
    EXPECT_FALSE(p.m_import2398At24);
    EXPECT_TRUE(p.m_importIntegerRatesAsNtsc);
    EXPECT_FALSE(p.m_dropFrameTimecode);
    // The word true does not count as set, just as in the older format.
    EXPECT_FALSE(p.m_tenBitsSupport);
    // An empty element gives an empty rate here, whereas the older reader falls back to 29.97 when
    // the position has no frame rate.
    EXPECT_EQ(p.m_frameRate, "");
    EXPECT_EQ(p.m_leftIdentifier, QStringLiteral("<L & \u00e9\u20ac"));
    EXPECT_EQ(p.m_videoCodec, "MPEG2"); // untouched fields keep their value
    EXPECT_EQ(p.m_rule, 0);
}

// The byte 0xE9 before a tag is not valid UTF-8, so the name comes out right only if the encoding
// declared in the header is followed.
TEST(ProfileFile, Latin1BytesDecodeAsLatin1)
{
    QTemporaryDir dir;
    ASSERT_TRUE(writeAll(dir.filePath("l.pro"), v2File("<NAME>Caf\xe9</NAME>\n")));
    CProfile p = makeProfile("Korvel", "MPEG2");
    ASSERT_TRUE(p.load(dir.path(), "l.pro"));
    EXPECT_EQ(p.m_name, QStringLiteral("Caf\u00e9"));
}

// readXmlV2 expects the first child of the root, not the root itself, and returns false for a null
// node. It fills in fields but leaves the version at 0; setting it to 1 is left to load.
TEST(ProfileFile, ReadXmlV2NeedsANode)
{
    CProfile p = makeProfile("Korvel", "MPEG2");
    EXPECT_FALSE(p.readXmlV2(QDomNode()));
    QDomDocument doc;
    ASSERT_TRUE(
        doc.setContent(QByteArray("<PROFILE_V2><BURN_FRAME_NUMBER>1</BURN_FRAME_NUMBER></PROFILE_V2>")));
    EXPECT_TRUE(p.readXmlV2(doc.documentElement().firstChild()));
    EXPECT_TRUE(p.m_burnFrameNumber);
    EXPECT_EQ(p.m_formatVersion, 0);
}

} // namespace

} // namespace profile_test_unit
