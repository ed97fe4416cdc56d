/*
 * Checks how the information kept beside a video file is written to and read from a small XML
 * file. A filled sample goes through write, a comparison with a golden file and a read into a
 * second object. Hand-made files then show how reading stops: fields are taken in a fixed order,
 * and those stored before a mismatch stay. The remaining tests cover files that cannot be opened
 * and characters that XML does not allow.
 */
#include "clipdb/videofileinfo.h"
#include "testutil.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace videofileinfo_test_unit {

namespace
{

// The values are chosen to be awkward: accented letters, markup, text that already looks like an
// entity, a euro sign outside Latin-1, and an empty audioInfo that must come back empty and not as
// the default NA.
CVideoFileInfo sample()
{
    CVideoFileInfo info(QString::fromUtf8("/media/in/Café & Bar.mxf"));
    info.fileName = "video.m2v";
    info.displayName = QString::fromUtf8("a <b> &amp; €");
    info.size = "1 234 567";
    info.lastModification = "26/12/16 10:11:12";
    info.duration = "00:01:00:00";
    info.gop = "IBBP";
    info.bitrate = "50 Mb/s";
    info.videoInfo = "MPEG-2 1920x1080";
    info.audioInfo = "";
    return info;
}

// The header declares Latin-1, so bodies passed in must be in that encoding; the ones used here
// are plain ASCII.
QByteArray nfo(const QByteArray &body)
{
    return "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n" + body;
}

} // namespace

TEST(VideoFileInfo, ConstructorDefaults)
{
    const CVideoFileInfo info("src");
    EXPECT_EQ(info.source, "src");
    EXPECT_EQ(info.fileName, "NA");
    EXPECT_TRUE(info.displayName.isEmpty());
    EXPECT_TRUE(info.size.isEmpty());
    EXPECT_EQ(info.bitrate, "NA");
    EXPECT_EQ(info.duration, "NA");
    EXPECT_EQ(info.gop, "NA");
    EXPECT_EQ(info.videoInfo, "NA");
    EXPECT_EQ(info.audioInfo, "NA");
}

TEST(VideoFileInfo, WritesGoldenAndReadsItBack)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("video.m2v.nfo");
    CVideoFileInfo info = sample();
    ASSERT_TRUE(info.write(path));
    const QByteArray golden = tavrel::test::readAll(tavrel::test::dataPath("clipdb/golden/video.m2v.nfo"));
    const QByteArray written = tavrel::test::readAll(path);
    EXPECT_EQ(written, golden) << tavrel::test::firstDifference(golden, written).toStdString();

    // Starts with another source, so a field that read() skips keeps a differing value and is
    // noticed.
    CVideoFileInfo back("other");
    ASSERT_TRUE(back.read(path));
    EXPECT_EQ(back.source, info.source);
    EXPECT_EQ(back.fileName, info.fileName);
    EXPECT_EQ(back.displayName, info.displayName);
    EXPECT_EQ(back.size, info.size);
    EXPECT_EQ(back.lastModification, info.lastModification);
    EXPECT_EQ(back.duration, info.duration);
    EXPECT_EQ(back.gop, info.gop);
    EXPECT_EQ(back.bitrate, info.bitrate);
    EXPECT_EQ(back.videoInfo, info.videoInfo);
    EXPECT_TRUE(back.audioInfo.isEmpty());
    // Path and time are not stored in the file; read() takes them from the file it opens.
    EXPECT_EQ(back.infoFilePath, path);
    EXPECT_EQ(
        back.infoFileTime, QFileInfo(path).lastModified().toString(QStringLiteral("yy/MM/dd hh:mm:ss")));
}

TEST(VideoFileInfo, WrongRootIsRefusedButPathIsNoted)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("x.nfo");
    tavrel::test::writeAll(path, nfo("<OTHER><SOURCE>s</SOURCE></OTHER>\r\n"));
    CVideoFileInfo info("keep");
    EXPECT_FALSE(info.read(path));
    EXPECT_EQ(info.source, "keep");
    // The path and time are set before the root element is checked, so a refused file still leaves
    // them filled while the content fields keep their old values.
    EXPECT_EQ(info.infoFilePath, path);
    EXPECT_FALSE(info.infoFileTime.isEmpty());
}

TEST(VideoFileInfo, PartialReads)
{
    // The first five elements in the order read() expects. The next place belongs to DURATION,
    // which is where the cases begin to differ.
    const QByteArray head
        = "<VELMORA_TAVREL_VIDEOFILEINFO>\r\n<SOURCE>s</SOURCE>\r\n<FILENAME>f</FILENAME>\r\n"
          "<DISPLAY_NAME>d</DISPLAY_NAME>\r\n<SIZE>1</SIZE>\r\n"
          "<LASTMODIFICATION>m</LASTMODIFICATION>\r\n";
    // Elements are matched by position, not searched by name. GOP in the sixth place, or a comment
    // there, stops the reading with duration still NA. When children run out after DURATION, the
    // value t is kept although the result is false. Elements after the tenth are ignored.
    const struct {
        const char *name;
        QByteArray body;
        bool ok;
        const char *duration;
    } cases[] = {
        { "gop before duration",
            head
                + "<GOP>g</GOP>\r\n<DURATION>t</DURATION>\r\n<BITRATE>b</BITRATE>\r\n"
                  "<STR_VIDEO_INFO>v</STR_VIDEO_INFO>\r\n<STR_AUDIO_INFO>a</STR_AUDIO_INFO>\r\n"
                  "</VELMORA_TAVREL_VIDEOFILEINFO>\r\n",
            false, "NA" },
        { "comment between elements",
            head + "<!-- x -->\r\n<DURATION>t</DURATION>\r\n</VELMORA_TAVREL_VIDEOFILEINFO>", false, "NA" },
        { "children run out", head + "<DURATION>t</DURATION>\r\n</VELMORA_TAVREL_VIDEOFILEINFO>", false,
            "t" },
        { "extra children ignored",
            head
                + "<DURATION>t</DURATION><GOP>g</GOP><BITRATE>b</BITRATE><STR_VIDEO_INFO/><STR_AUDIO_INFO/>"
                  "<MORE>z</MORE></VELMORA_TAVREL_VIDEOFILEINFO>",
            true, "t" },
        { "not well-formed", head + "<DURATION>t</DURATION>", false, "NA" },
    };
    QTemporaryDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath("p.nfo");
        tavrel::test::writeAll(path, nfo(c.body));
        CVideoFileInfo info("keep");
        EXPECT_EQ(info.read(path), c.ok);
        EXPECT_EQ(info.duration, c.duration);
        if (QByteArray(c.name) != "not well-formed") {
            EXPECT_EQ(info.source, "s");
            EXPECT_EQ(info.lastModification, "m");
        } else {
            // A missing end tag makes the whole parse fail before any field is assigned, so even
            // source, which comes first, keeps its old value.
            EXPECT_EQ(info.source, "keep");
        }
    }
}

TEST(VideoFileInfo, MissingFileAndUnwritableFolder)
{
    CVideoFileInfo info;
    EXPECT_FALSE(info.read("/nonexistent/a.nfo"));
    EXPECT_FALSE(info.write("/nonexistent/a.nfo"));
}

// Free text loses the characters XML cannot hold and reads back; the names
// of the source and the media file are refused and nothing is written.
TEST(VideoFileInfo, CharactersXmlCannotHold)
{
    // Put into two descriptive fields, this text comes back as clean: the write succeeds and only
    // the forbidden characters are gone.
    const QString bad = tavrel::test::textWithNonXmlCharacters();
    const QString clean = tavrel::test::textWithoutNonXmlCharacters();
    QTemporaryDir dir;
    const QString path = dir.filePath("video.m2v.nfo");
    CVideoFileInfo info = sample();
    info.displayName = bad;
    info.videoInfo = bad;
    QString error;
    ASSERT_TRUE(info.write(path, &error)) << error.toStdString();
    CVideoFileInfo back;
    ASSERT_TRUE(back.read(path));
    EXPECT_EQ(back.displayName, clean);
    EXPECT_EQ(back.videoInfo, clean);
    EXPECT_EQ(back.source, info.source);

    const QByteArray before = tavrel::test::readAll(path);
    // Runs the same checks on two fields through a pointer to member. A fresh sample in each pass
    // means that just one name is bad at a time, so either is enough to refuse the write.
    for (QString CVideoFileInfo::*name : { &CVideoFileInfo::source, &CVideoFileInfo::fileName }) {
        CVideoFileInfo named = sample();
        named.*name = "/media/" + bad;
        error.clear();
        EXPECT_FALSE(named.write(path, &error));
        EXPECT_TRUE(error.startsWith("Error: ")) << error.toStdString();
        // The refused write must leave the earlier file byte for byte as it was, so the names have
        // to be checked before the file is opened for writing.
        EXPECT_EQ(tavrel::test::readAll(path), before);
        EXPECT_FALSE(named.write(dir.filePath("new.nfo")));
        EXPECT_FALSE(QFileInfo::exists(dir.filePath("new.nfo")));
    }
}

} // namespace videofileinfo_test_unit
