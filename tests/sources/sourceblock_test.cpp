// The SOURCE block: the writer against blocks written by hand from the task
// file format, and the reader's treatment of each element.

#include "sources/jobmodel.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <QDomDocument>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace sourceblock_test_unit {

using namespace tavrel::test;

namespace {

// Builds inputs in code and holds the bytes of sourceXml() against stored golden files, then feeds
// those files and short inline blocks to readSourceXml(). expectGolden serves the writing side,
// readBlock the reading side, and fileInput with stream fills in an input by hand. The golden
// files are what the two sides share: a change in the written format has to be made in them too,
// or the writer tests and the read-back test fail together.
QByteArray golden(const char *name)
{
    return readAll(dataPath(QStringLiteral("sources/golden/%1").arg(QLatin1String(name))));
}

void expectGolden(const CMyInputSource &in, const char *name)
{
    const QByteArray expected = golden(name);
    // An empty golden file would equal an empty result of the writer, so it fails here. ASSERT
    // leaves this helper only; the calling test goes on with its next block.
    ASSERT_FALSE(expected.isEmpty()) << name;
    // The comparison is made on Latin-1 bytes, so the golden files have to be kept in that
    // encoding and their text within its characters.
    const QByteArray actual = in.sourceXml().toLatin1();
    EXPECT_EQ(actual, expected) << name << ": " << firstDifference(expected, actual).toStdString();
}

// Drops the result of readSourceXml, so the caller gets an input even from a block the reader
// reports as failed. A test that needs the result calls the reader itself, as
// MissingClipFolderIsReported does.
std::unique_ptr<CMyInputSource> readBlock(const QByteArray &xml)
{
    QDomDocument doc;
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and so do not
    // compile in a function that returns one.
    EXPECT_TRUE(doc.setContent(xml));
    auto in = std::make_unique<CMyInputSource>(QString(), false, QString());
    in->readSourceXml(doc.documentElement());
    return in;
}

SourceStream stream(int index, bool selected, const char *type, const char *desc, int codec = 0, int channels = 0)
{
    SourceStream s;
    s.index = index;
    s.selected = selected;
    s.type = QLatin1String(type);
    s.desc = QString::fromLatin1(desc);
    s.videoCodecId = codec;
    s.audioChannels = channels;
    return s;
}

// The name holds &, < and >, which XML text has to escape, and the size of 5000000000 is above
// 4294967295, so a 32-bit step in the writer or reader would show up as a wrong number.
CMyInputSource fileInput()
{
    CMyInputSource in(QStringLiteral("/media/in/My & <Movie>.mov"), false, QString());
    in.baseFile = QStringLiteral("My");
    in.location = QStringLiteral("/media/in");
    in.created = QStringLiteral("26/12/01");
    in.lastModified = QStringLiteral("26/12/02");
    in.size = 5000000000LL;
    in.dcinemaCompatible = true;
    // Zero is a set trim point; an input without a trim has -1, as the empty block in ReaderQuirks
    // shows.
    in.trim.trimIn = 0;
    in.trim.trimOut = 0;
    in.interlaced = 1;
    KrvMedia &m = in.clip.m_entry.m_media;
    m.dual3d = 1;
    m.video_width = 1920;
    m.video_height = 1080;
    m.frame_rate_num = 25;
    m.frame_rate_den = 1;
    m.pixel_aspect_ratio_num = 1;
    m.pixel_aspect_ratio_den = 1;
    in.streams = { stream(0, true, "Video", "Video: h264, PAR 1:1", AV_CODEC_ID_H264),
        stream(1, false, "Audio", "Audio: pcm & more", 0, 2), stream(2, false, "Data", "Data") };
    return in;
}

} // namespace

TEST(SourceBlock, FileInputMatchesGolden)
{
    expectGolden(fileInput(), "source_file.txt");
}

TEST(SourceBlock, RemoteAndOtherKindsMatchGolden)
{
    CMyInputSource korvel(QStringLiteral("ftp://10.0.0.5/CLIP0001.krv/CLIP0001"), false, QString());
    QString title, id, error;
    // The kinds further down get type, baseFile and location by hand. For the two remote inputs
    // nothing of that is set here, so parseLocation has to run on the address before the block is
    // written.
    ASSERT_TRUE(korvel.parseLocation(nullptr, title, id, error));
    korvel.size = 99; // never written for a remote clip
    korvel.streams.clear();
    expectGolden(korvel, "source_korvel.txt");

    CMyInputSource z4(QStringLiteral("tcp://10.0.0.7/AB"), false, QString());
    ASSERT_TRUE(z4.parseLocation(nullptr, title, id, error));
    z4.z4PostProcess = true;
    z4.z4qDevice = true;
    // The timecodes agree with the frame numbers at 25 frames per second: 100 / 25 = 4 seconds and
    // 250 / 25 = 10 seconds.
    z4.trim = { 100, 250, QStringLiteral("00:00:04:00"), QStringLiteral("00:00:10:00") };
    z4.scaleWidth = 1920;
    z4.scaleHeight = 1080;
    z4.cropLeft = 4;
    z4.cropTop = 2;
    z4.cropRight = 77; // not stored
    z4.padTop = 8;
    expectGolden(z4, "source_z4.txt");

    CMyInputSource db(QStringLiteral("/db/Clip_1"), false, QString());
    db.type = QStringLiteral("Database");
    db.baseFile = QStringLiteral("Clip 1");
    db.location = QStringLiteral("/db");
    db.clip.m_entry.m_folder = QStringLiteral("/db/Clip_1");
    db.clip.m_entry.m_media.dual3d = 2; // only 1 writes DUAL
    expectGolden(db, "source_database.txt");

    CMyInputSource pic(QStringLiteral("/seq/"), false, QString());
    pic.type = QStringLiteral("Picture folder");
    pic.baseFile = QStringLiteral("seq");
    pic.location = QStringLiteral("/");
    pic.created = pic.lastModified = QStringLiteral("26/11/30");
    // "/seq/img_" has nine characters, so the digits of the name start at offset 9. The numbers
    // run from 9 to 12, which makes 12 - 9 + 1 = 4 pictures, and each number is four digits wide.
    pic.pictureSequence = { QStringLiteral("/seq/img_0009.dpx"), QStringLiteral("/seq/img_0012.dpx"), 9, 9, 12, 4, 4 };
    pic.trim.trimIn = -1;
    pic.trim.trimOut = 5; // one negative value: no TRIM
    expectGolden(pic, "source_picture.txt");

    CMyInputSource plugin(QStringLiteral("plugin-clip"), false, QString());
    plugin.type = QStringLiteral("Plugin");
    plugin.baseFile = QStringLiteral("plugin-clip");
    KrvMedia &m = plugin.clip.m_entry.m_media;
    m.video_width = 1280;
    m.video_height = 720;
    m.frame_rate_num = 60000;
    m.frame_rate_den = 1001;
    m.pixel_aspect_ratio_num = 1;
    SourceStream v = stream(0, true, "Video", "Video: v210", AV_CODEC_ID_V210);
    v.frameSpecificFormat = 1;
    // Above the 32-bit range, like the size in fileInput, so the frame count has to stay 64 bits
    // wide up to the written text.
    v.remoteQuickTimeFrameCount = 6000000000LL;
    plugin.streams = { v };
    expectGolden(plugin, "source_plugin.txt");
}

TEST(SourceBlock, ClipDescriptionInputWritesNeitherLocationNorScaling)
{
    CMyInputSource in(QStringLiteral("/x/content.dbc"), false, QString());
    // The trailing space is part of the type: this is another value than the "Database" of the
    // golden test, and trimming it would bring back the elements this test expects to be absent.
    in.type = QStringLiteral("Database ");
    // A folder is set so that the missing DATABASE_LOCATION comes from the type and not from an
    // empty path.
    in.clip.m_entry.m_folder = QStringLiteral("/x");
    const QString xml = in.sourceXml();
    EXPECT_FALSE(xml.contains(QLatin1String("DATABASE_LOCATION")));
    EXPECT_FALSE(xml.contains(QLatin1String("<SCALE>")));
    EXPECT_TRUE(xml.contains(QLatin1String("<SIZE>0</SIZE>")));
}

TEST(SourceBlock, ReadsBackWhatItWrites)
{
    // source_database.txt is not in the list, since reading a block of that type depends on a clip
    // folder that exists on disk.
    for (const char *name : { "source_file.txt", "source_z4.txt", "source_picture.txt", "source_plugin.txt",
             "source_korvel.txt" }) {
        auto in = readBlock(golden(name));
        EXPECT_EQ(in->sourceXml().toLatin1(), golden(name)) << name;
    }
    // Equal text after a round trip does not tell which field a value went to, so some fields are
    // looked at directly.
    auto in = readBlock(golden("source_file.txt"));
    EXPECT_EQ(in->file, QStringLiteral("/media/in/My & <Movie>.mov"));
    EXPECT_EQ(in->streams[0].videoCodecId, int(AV_CODEC_ID_H264));
    EXPECT_EQ(in->streams[1].desc, QStringLiteral("Audio: pcm & more"));
    EXPECT_EQ(in->size, 5000000000LL);
    auto pic = readBlock(golden("source_picture.txt"));
    EXPECT_EQ(pic->pictureSequence.firstPicturePosDigit, 9);
    EXPECT_EQ(pic->pictureSequence.pictureCount, 4);
    EXPECT_EQ(pic->pictureSequence.lastPictureFileName, QStringLiteral("/seq/img_0012.dpx"));
}

TEST(SourceBlock, ReaderQuirks)
{
    // The bracketed in and out points set the trim at TYPE; a later TRIM wins.
    auto z4 = readBlock("<SOURCE><FILE>tcp://10.0.0.7[100,250]/AB</FILE><TYPE>Remote</TYPE>"
                        "<REMOTE_OID>ABCDEFGHIJ</REMOTE_OID><Z4Q_DEVICE>yes</Z4Q_DEVICE></SOURCE>");
    EXPECT_EQ(z4->trim.trimIn, 100);
    EXPECT_EQ(z4->trim.trimOut, 250);
    EXPECT_EQ(z4->remoteIp, QStringLiteral("10.0.0.7"));
    // The bracketed part is cut out of the address once it has been read, so the kept name can be
    // parsed again as a plain address.
    EXPECT_EQ(z4->file, QStringLiteral("tcp://10.0.0.7/AB"));
    // Ten characters are given and eight are kept. The cast reads the field as a C string, so it
    // also needs a zero byte after the eighth.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(z4->clip.m_entry.m_media.id83)), QByteArray("ABCDEFGH"));
    EXPECT_FALSE(z4->z4qDevice);
    auto z4b = readBlock("<SOURCE><FILE>tcp://10.0.0.7[100,250]/AB</FILE><TYPE>Remote</TYPE>"
                         "<TRIM><IN>5</IN><OUT>6</OUT></TRIM><REMOTE_IP>10.0.0.9</REMOTE_IP></SOURCE>");
    EXPECT_EQ(z4b->trim.trimIn, 5);
    EXPECT_EQ(z4b->trim.trimOut, 6);
    EXPECT_EQ(z4b->remoteIp, QStringLiteral("10.0.0.9"));

    auto s = readBlock("<SOURCE><SIZE/><Z4_POSTPROCESS>0</Z4_POSTPROCESS><CROP><WIDTH>7</WIDTH><LEFT>3</LEFT></CROP>"
                       "<STREAMLIST><STREAM><TYPE>Video</TYPE><EXTENDED_BITS_PER_PIXEL>1</EXTENDED_BITS_PER_PIXEL>"
                       "<WIDTH>720</WIDTH></STREAM><STREAM><TYPE>Video</TYPE>"
                       "<EXTENDED_BITS_PER_PIXEL>10</EXTENDED_BITS_PER_PIXEL><WIDTH>1280</WIDTH>"
                       "<VIDEO_CODEC_ID>2</VIDEO_CODEC_ID></STREAM></STREAMLIST><BOGUS>1</BOGUS></SOURCE>");
    EXPECT_EQ(s->size, 0);
    // The text "0" still switches this flag on, while "yes" left z4qDevice off above: the two
    // flags are not read by one rule.
    EXPECT_TRUE(s->z4PostProcess);
    // The WIDTH inside CROP must not end up in the scale width, although the element has the same
    // name as the one in a stream.
    EXPECT_EQ(s->scaleWidth, -1);
    EXPECT_EQ(s->cropLeft, 3);
    ASSERT_EQ(s->streams.size(), 2);
    EXPECT_EQ(s->streams[0].frameSpecificFormat, 1);
    EXPECT_EQ(s->streams[1].frameSpecificFormat, 0);
    EXPECT_EQ(s->streams[1].videoCodecId, int(AV_CODEC_ID_MPEG2VIDEO));
    EXPECT_EQ(s->streams[0].remoteQuickTimeFrameCount, -1);
    // Both video streams carry a WIDTH, 720 and then 1280, and the later one stays in the clip's
    // format.
    EXPECT_EQ(s->clip.m_entry.m_media.video_width, 1280);

    auto empty = readBlock("<SOURCE/>");
    EXPECT_EQ(empty->type, QStringLiteral("File"));
    EXPECT_EQ(empty->location, QStringLiteral("Unknown"));
    EXPECT_EQ(empty->trim.trimIn, -1);
}

TEST(SourceBlock, MissingClipFolderIsReported)
{
    QDomDocument doc;
    ASSERT_TRUE(doc.setContent(QByteArray("<SOURCE><TYPE>Database</TYPE>"
                                          "<DATABASE_LOCATION>/nonexistent/clip</DATABASE_LOCATION></SOURCE>")));
    CMyInputSource in(QString(), false, QString());
    EXPECT_FALSE(in.readSourceXml(doc.documentElement()));
    // The type read before the failure stays in the input, so a failed read does not put it back
    // to the default "File".
    EXPECT_EQ(in.type, QStringLiteral("Database"));
}

} // namespace sourceblock_test_unit
