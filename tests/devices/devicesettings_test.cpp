// Korvel channel settings: value names, offset texts, and the configuration
// file against a golden file written by hand, round trips and reader edges.

#include "devices/devicesettings.h"
#include "testutil.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace devicesettings_test_unit {

using tavrel::test::dataPath;
using tavrel::test::readAll;
using tavrel::test::writeAll;

namespace {

// Checks the XML form of CDeviceSettings by writing records to a temporary folder and reading them
// back, and checks the name and offset text functions next to it. A filled record is written and
// compared with a golden file once its changing id and date are masked, then read into a fresh
// record and written again to show that nothing is lost on the way. Small handwritten XML texts
// drive the reader through reset values, odd items and failures. The tables need no files, so
// their test runs without the fixture.
CDeviceSettings sample()
{
    CDeviceSettings s;
    // The & and < must be escaped in the XML, so this text also tests that escaping on the way out
    // and back.
    s.HMAC = QStringLiteral("a&b<c");
    s.GenlockHorizontalOffset = -12;
    s.GenlockVerticalOffset = 3;
    s.SDSync = 0;
    s.SyncMode = 2;
    s.TimerMode = 1;
    s.Drop = -1;
    s.LoopMode = 0;
    s.AutoDetect = -1;
    s.PreferredMainDisplay = -1;
    s.VideoStandard = 21;
    s.AspectRatio = 10;
    s.ColorSpace = 2;
    s.BackgroundColor = -1;
    s.Rendering = 1;
    s.AudioDelay = -5;
    s.SPDIF = 0;
    s.AudioVolume = -6;
    s.AuxiliaryMode = 12;
    s.VBIShift = 0;
    s.ColorBars = 0;
    s.AutoPlay = 1;
    s.StartupLogo = QStringLiteral("LOGO0001");
    // Blank-padded to 8 characters because the reader pads names to that length; a bare "AB" would
    // not compare equal after the round trip.
    s.StartupMedia = QStringLiteral("AB      ");
    s.StartupPlaylist.clear();
    s.StartupMode = 0;
    s.StopLatency = 1;
    s.PlayLatency = 2;
    s.LTCINLatency = 3;
    s.HdBIWMode = 1;
    s.HdBIWPos = 5;
    s.HdBIWDisplay = 1;
    s.HdBIWSize = 2;
    s.SdBIWMode = 4;
    s.SdBIWDisplay = 0;
    s.LogoPos = 3;
    s.LogoMode = 1;
    s.LogoHorizontalPadding = 10;
    s.LogoVerticalPadding = 20;
    s.LogoCurrentID = QStringLiteral("CLIP0002");
    s.WipeMode = 2;
    s.WipeDelay = 500;
    s.WipeTrigger = 1;
    s.WipeRetrigger = 2;
    s.WipePolarity = 0;
    s.ChaseMode = 1;
    s.ChaseMaxDrift = 4;
    s.ControlMode = 7;
    s.AccessMode = 0;
    s.EmulationMode = 2;
    // The top bit is set, so the field holds a negative number, while the same bits read as
    // unsigned are 2147483649.
    s.DebugMode = qint32(0x80000001u);
    s.DebugLevel = 255;
    s.SoftwareVersion = QStringLiteral("1.5.3-12");
    s.FirmwareVersion = QStringLiteral("KRV<2>");
    return s;
}

// Latin-1 maps each byte to one character and back, so bytes outside the two replaced elements
// stay as they were. An id or date that does not fit its pattern is left in place and makes the
// golden comparison fail, so the format is checked too. The golden file itself is not masked and
// must contain the ID and DATE placeholders.
QByteArray masked(QByteArray bytes)
{
    QString text = QString::fromLatin1(bytes);
    text.replace(QRegularExpression(QStringLiteral(
                     "<Id>urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}</Id>")),
        QStringLiteral("<Id>ID</Id>"));
    // The day may start with a blank, as in "Jan  5", and the seconds may go beyond 59.
    text.replace(QRegularExpression(QStringLiteral(
                     "<IssueDate>(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                     "[ 1-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}</IssueDate>")),
        QStringLiteral("<IssueDate>DATE</IssueDate>"));
    return text.toLatin1();
}

// The test framework builds a new fixture for each test, so each has its own empty folder, which
// is removed with the fixture.
class KorvelFile : public testing::Test {
protected:
    QString path(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    // Overwrites the same in.xml on each call and returns the reader's result. The record is
    // handed on as it is, so values from an earlier read are still in it when the reader starts.
    // EXPECT is used since ASSERT needs a function returning void.
    int readText(const char *xml, CDeviceSettings &s)
    {
        EXPECT_TRUE(writeAll(path("in.xml"), QByteArray(xml)));
        return s.readConfigurationFile(path("in.xml"));
    }
    QTemporaryDir m_dir;
};

TEST_F(KorvelFile, WritesGoldenBytesAndReadsThemBack)
{
    const CDeviceSettings s = sample();
    ASSERT_EQ(s.writeConfigurationFile(path("CURRENT.xml")), 0);
    const QByteArray written = readAll(path("CURRENT.xml"));
    const QByteArray golden = readAll(dataPath(QStringLiteral("devices/data/korvel_config_golden.xml")));
    ASSERT_FALSE(golden.isEmpty());
    EXPECT_EQ(masked(written), golden) << tavrel::test::firstDifference(golden, masked(written)).toStdString();

    CDeviceSettings back;
    back.SoftwareVersion = QStringLiteral("kept");
    ASSERT_EQ(back.readConfigurationFile(path("CURRENT.xml")), 0);
    CDeviceSettings expected = s;
    expected.SoftwareVersion = QStringLiteral("kept");
    expected.FirmwareVersion.clear();
    // The unsigned words come back whole (0xffffffff stays -1).
    EXPECT_EQ(back.BackgroundColor, -1);
    // 2147483649 is above the signed 32-bit maximum of 2147483647, so the value must be parsed as
    // unsigned to come back.
    EXPECT_EQ(back.DebugMode, qint32(0x80000001u));
    back.FirmwareVersion.clear();
    EXPECT_EQ(back.HMAC, expected.HMAC);
    EXPECT_EQ(back.StartupMedia, expected.StartupMedia);
    EXPECT_EQ(back.StartupPlaylist, QString());
    // Every item survives: writing the read record gives the same bytes.
    back.SoftwareVersion = s.SoftwareVersion;
    back.FirmwareVersion = s.FirmwareVersion;
    // Both version strings were just copied from s, so the match below speaks for the other
    // written items.
    ASSERT_EQ(back.writeConfigurationFile(path("again.xml")), 0);
    EXPECT_EQ(masked(readAll(path("again.xml"))), golden);
}

TEST_F(KorvelFile, IdChangesOnEveryWrite)
{
    const CDeviceSettings s = sample();
    ASSERT_EQ(s.writeConfigurationFile(path("a.xml")), 0);
    ASSERT_EQ(s.writeConfigurationFile(path("b.xml")), 0);
    const QRegularExpression id(QStringLiteral("<Id>([^<]*)</Id>"));
    const QString a = id.match(QString::fromLatin1(readAll(path("a.xml")))).captured(1);
    const QString b = id.match(QString::fromLatin1(readAll(path("b.xml")))).captured(1);
    // Had only the first file lacked an id, the two texts would still differ, hence this separate
    // check.
    EXPECT_FALSE(a.isEmpty());
    EXPECT_NE(a, b);
}

// The unknown group Odd is passed over and the read still succeeds, so the output shows the values
// a read starts from.
TEST_F(KorvelFile, FileWithoutVideoSettingsWritesResetValues)
{
    CDeviceSettings s;
    ASSERT_EQ(readText("<KorvelConfigurationFile version=\"2\"><ChannelList><Channel id=\"0\">"
                       "<Odd><X value=\"1\"/></Odd></Channel></ChannelList></KorvelConfigurationFile>",
                  s),
        0);
    ASSERT_EQ(s.writeConfigurationFile(path("out.xml")), 0);
    const QByteArray out = readAll(path("out.xml"));
    EXPECT_FALSE(out.contains("PreferredMainDisplay"));
    EXPECT_TRUE(out.contains("        <AutoDetect value=\"-1\">Enable</AutoDetect>\n"));
    EXPECT_TRUE(out.contains("        <VideoStandard value=\"-1\">Unknown</VideoStandard>\n"));
    EXPECT_TRUE(out.contains("        <AspectRatio value=\"-1\">Unknown</AspectRatio>\n"));
    EXPECT_TRUE(out.contains("        <ColorSpace value=\"-1\">Unknown</ColorSpace>\n"));
    // The reset value -1 is written as its unsigned 32-bit equal, 4294967295, with the same bits
    // in hex as the text.
    EXPECT_TRUE(out.contains(
        "        <BackgroundColor value=\"4294967295\" default=\"4294967295\">0xffffffff</BackgroundColor>\n"));
    EXPECT_TRUE(out.contains("        <WipeRetrigger value=\"-1\">Off</WipeRetrigger>\n"));
    EXPECT_TRUE(out.contains("        <StartupMode value=\"0\">Unknown</StartupMode>\n"));
    EXPECT_TRUE(out.contains("        <AudioVolume value=\"-6\">-6</AudioVolume>\n"));
}

TEST_F(KorvelFile, ReaderEdges)
{
    CDeviceSettings s;
    s.SoftwareVersion = QStringLiteral("v");
    s.LoopMode = 5;
    EXPECT_EQ(s.readConfigurationFile(path("missing.xml")), -1);
    // The 5 set above is gone: the reset happens even when the file cannot be read. Not every
    // field resets to -1, and the software version is left alone.
    EXPECT_EQ(s.LoopMode, -1);
    EXPECT_EQ(s.AccessMode, 0);
    EXPECT_EQ(s.StartupMode, 0);
    EXPECT_EQ(s.AudioVolume, -6);
    EXPECT_EQ(s.SoftwareVersion, QStringLiteral("v"));

    // Items without or with a non-numeric value attribute read 0; texts are
    // padded or cut to 8; the last of a repeated item wins.
    ASSERT_EQ(readText("<KorvelConfigurationFile><Id>x</Id><Device><Vendor/><HMAC>  keep  </HMAC></Device>"
                       "<ChannelList><Channel id=\"0\">"
                       "<Loop><LoopMode>On</LoopMode></Loop>"
                       "<Chase><ChaseMode value=\"On\">On</ChaseMode><ChaseMaxDrift value=\"1\"/>"
                       "<ChaseMaxDrift value=\"9\"/></Chase>"
                       "<Latencies><StopLatency value=\"99999999999\"/></Latencies>"
                       "<StartSettings><StartupMedia>ab</StartupMedia><StartupLogo>0123456789</StartupLogo>"
                       "<StartupPlaylist></StartupPlaylist></StartSettings>"
                       "<SDSDI><BIWMode value=\"3\"/></SDSDI><HDSDI><BIWMode value=\"2\"/></HDSDI>"
                       "</Channel><Channel><Loop><LoopMode value=\"7\"/></Loop></Channel></ChannelList>"
                       "</KorvelConfigurationFile>",
                  s),
        0);
    // The text "On" does not count without a value attribute, and the 7 in the second channel does
    // not replace the first channel's result.
    EXPECT_EQ(s.LoopMode, 0);
    EXPECT_EQ(s.ChaseMode, 0);
    EXPECT_EQ(s.ChaseMaxDrift, 9);
    // 99999999999 does not fit in 32 bits and reads as 0 instead of being cut to its low bits.
    EXPECT_EQ(s.StopLatency, 0);
    EXPECT_EQ(s.StartupMedia, QStringLiteral("ab      "));
    EXPECT_EQ(s.StartupLogo, QStringLiteral("01234567"));
    // Unlike the media name, an empty playlist is not padded with blanks.
    EXPECT_EQ(s.StartupPlaylist, QString());
    // BIWMode occurs in both groups, so the enclosing element decides which field receives it.
    EXPECT_EQ(s.SdBIWMode, 3);
    EXPECT_EQ(s.HdBIWMode, 2);
    EXPECT_EQ(s.HMAC, QStringLiteral("  keep  "));

    // A comment before the channel, a wrong root, no channel list: failures.
    EXPECT_EQ(readText("<KorvelConfigurationFile><ChannelList><!-- c --><Channel/></ChannelList>"
                       "</KorvelConfigurationFile>",
                  s),
        -1);
    EXPECT_EQ(readText("<Other><ChannelList><Channel/></ChannelList></Other>", s), -1);
    EXPECT_EQ(readText("<KorvelConfigurationFile><Device><HMAC>h</HMAC></Device></KorvelConfigurationFile>", s),
        -1);
    // The read failed for want of a channel list, yet the HMAC before it was already stored. After
    // -1 a record may be partly filled.
    EXPECT_EQ(s.HMAC, QStringLiteral("h"));
    EXPECT_EQ(readText("<KorvelConfigurationFile><ChannelList><Channel>", s), -1);
    // Whitespace between elements does not matter; an empty channel reads.
    EXPECT_EQ(readText("<KorvelConfigurationFile>\n  <ChannelList>\n    <Channel id=\"0\"/>\n  </ChannelList>\n"
                       "</KorvelConfigurationFile>\n",
                  s),
        0);
}

TEST(KorvelNames, Tables)
{
    // Index 2 is a gap inside the table, while 7 and -1 lie outside it; all give the same text.
    EXPECT_STREQ(korvelSyncSourceName(2), "Unknown");
    EXPECT_STREQ(korvelSyncSourceName(0), "Unknown");
    EXPECT_STREQ(korvelSyncSourceName(7), "Unknown");
    EXPECT_STREQ(korvelSyncSourceName(-1), "Unknown");
    EXPECT_STREQ(korvelSyncSourceName(6), "Internal");
    // The flag matters for index 1 only in one direction: it is "Playlist" without it and
    // "Unknown" with it.
    EXPECT_STREQ(korvelAutostartName(1, true), "Unknown");
    EXPECT_STREQ(korvelAutostartName(1, false), "Playlist");
    EXPECT_STREQ(korvelAutostartName(2, true), "File");
    EXPECT_STREQ(korvelAspectModeName(12), "Unknown");
    EXPECT_STREQ(korvelAspectModeName(11), "Anamorphic");
    EXPECT_STREQ(korvelChromaName(0), "Unknown");
    EXPECT_STREQ(korvelChromaName(2), "4:2:2");
    EXPECT_STREQ(korvelBiwPositionName(4), "Bottom Center");
    EXPECT_STREQ(korvelControlProtocolName(0), "Velmora");
    EXPECT_EQ(CDeviceSettings::syncSourceFromText(QStringLiteral("sync in")), -1);
    // Empty text gives -1 as well, and does not match a gap in the table.
    EXPECT_EQ(CDeviceSettings::syncSourceFromText(QString()), -1);
    EXPECT_EQ(CDeviceSettings::syncSourceFromText(QStringLiteral("LTC In")), 3);
    // Zero takes a plus sign, so each offset text carries a sign.
    EXPECT_EQ(formatSignedOffset(0), QStringLiteral("+0"));
    EXPECT_EQ(formatSignedOffset(-3, "a", "b"), QStringLiteral("a-3b"));
    // A null prefix adds nothing, and a suffix that is left out, as in the next check, adds
    // nothing either.
    EXPECT_EQ(formatSignedOffset(4, nullptr, " ms"), QStringLiteral("+4 ms"));
    EXPECT_EQ(formatSignedOffset(4, "x"), QStringLiteral("x+4"));
    EXPECT_EQ(formatDelayOffset(7), QStringLiteral("DELAY: +7"));
    EXPECT_EQ(formatVerticalOffset(-2), QStringLiteral("VT: -2"));
    EXPECT_EQ(formatHorizontalOffset(0), QStringLiteral("HZ: +0"));
}

} // namespace

} // namespace devicesettings_test_unit
