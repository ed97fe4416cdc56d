// Probing of inputs: database clips, clips on simulated Korvel and Z4 units,
// and local media made here with FFmpeg and our MXF writer (MPEG-2 16:15,
// H.264 4:2:2, AC-3 with PCM, DV 1280x1080, ProRes, a 16-bit TIFF sequence
// that starts black, JPEG 2000 track files with and without description,
// JPEG 2000 movies in QuickTime and MJ2).

#include "qt_printers.h"
#include "sources/jobmodel.h"
#include "testutil.h"

#include "../devices/devtest_support.h"
#include "../media/media_testclips.h"
#include "devices/devcommands.h"
#include "media/thumbnail.h"
#include "media/vlmqtclient.h"
#include "settings/settings.h"
#include "settings/utils.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace probe_test_unit {

using namespace tavrel::test;
using tavrel::sim::SimClip;
using tavrel::sim::UnitKind;
using tavrel::sim::UnitSim;


namespace {

// Probes inputs of each kind, from database records, simulated units and local media, and checks
// what CMyInputSource::probe leaves in the stream list, the media entry, the thumbnail and
// checkState, which ends at 1 or, after a failure, at -1. record() flattens a stream into one line
// of text, so a test can compare all its properties at once and a mismatch prints whole. Database
// and unit inputs are filled in by hand, local files pass through parseLocation first, and picture
// sequences also need scanPictureFolder before the probe. probe takes path and error by reference
// and may change both. Tests that look at a picture or thumbnail pass false as its second
// argument.
QString record(const SourceStream &s)
{
    return QStringLiteral("%1|%2|sel%3|sup%4|c%5|ch%6|i%7|h%8")
        .arg(s.type, s.desc)
        .arg(int(s.selected))
        .arg(int(s.supported))
        .arg(s.videoCodecId)
        .arg(s.audioChannels)
        .arg(s.index)
        .arg(int(s.h264Chroma420));
}

// The lines keep the order of the stream list, so comparing two lists also checks that video and
// audio come in the expected order.
QStringList records(const CMyInputSource &in)
{
    QStringList out;
    for (const SourceStream &s : in.streams)
        out << record(s);
    return out;
}

// The whole field is cleared first, so a shorter identifier ends in zeros instead of the rest of
// an older one. At most eight bytes are copied and no terminating zero; CLIPB002 fills the eight
// exactly.
void setOid(KrvMedia &m, const char *id)
{
    std::fill(std::begin(m.id83), std::end(m.id83), quint8(0));
    std::memcpy(m.id83, id, std::min<size_t>(8, std::strlen(id)));
}

} // namespace

// ---------------------------------------------------------------------------
// Database clips.

struct DbRow {
    const char *name;
    // The trailing blank separates two kinds of input. With it the records are worded from the
    // chroma and audio type of the entry; without it the video text leaves the chroma out and the
    // audio text is the entry's own description.
    const char *kind;   // "Database " or "Database"
    const char *enc;
    // In the described rows 0 and 1 read as 4.2.0 and 2 as 4.2.2, or as 4.4.4 when the encoding is
    // JP2K FOR DCINEMA. In the open H.264 row 0 clears the last flag of the record.
    int chroma;
    // The described rows name 0 as PCM, 2 as AC3 and 13 as DolbyE. With zero tracks no audio
    // record is made, whatever the type.
    int audioType;
    int tracks;
    // The %1 in each text is filled with the codec number, so the lines do not depend on the
    // values of FFmpeg's enumeration.
    QStringList expected;
};

TEST(ProbeDatabase, StreamRecordsFollowEncodingAndAudioType)
{
    const int J = AV_CODEC_ID_JPEG2000, M = AV_CODEC_ID_MPEG2VIDEO, H = AV_CODEC_ID_H264;
    // AC-3 is taken along with an MPEG2 clip, but is neither supported nor selected beside JP2K
    // FOR DCINEMA or VC-1. The last two rows show the same rule for open clips, although their
    // text says PCM and their audio codec is 0: the audio type decides, not the description.
    const DbRow rows[] = {
        { "DescribedMpeg2Ac3", "Database ", "MPEG2", 1, 2, 2,
            { QStringLiteral("Video|Video: MPEG2, 4.2.0, 720x576, 25.00|sel1|sup1|c%1|ch0|i0|h1").arg(M),
                QStringLiteral("Audio|Audio: AC3 48 kHz|sel1|sup1|c%1|ch2|i1|h1").arg(AV_CODEC_ID_AC3) } },
        { "DescribedCinemaAc3", "Database ", "JP2K FOR DCINEMA", 2, 2, 6,
            { QStringLiteral("Video|Video: JP2K FOR DCINEMA, 4.4.4, 720x576, 25.00|sel1|sup1|c%1|ch0|i0|h1").arg(J),
                QStringLiteral("Audio|Audio: AC3 48 kHz|sel0|sup0|c%1|ch6|i1|h1").arg(AV_CODEC_ID_AC3) } },
        { "DescribedDolbyE", "Database ", "JPEG 2000", 2, 13, 2,
            { QStringLiteral("Video|Video: JPEG 2000, 4.2.2, 720x576, 25.00|sel1|sup1|c%1|ch0|i0|h1").arg(J),
                QStringLiteral("Audio|Audio: DolbyE, 2 channel(s)|sel0|sup0|c%1|ch2|i1|h1").arg(AV_CODEC_ID_PCM_S16BE) } },
        { "DescribedVestalinePcm", "Database ", "H264 FOR VESTALINE", 0, 0, 8,
            { QStringLiteral("Video|Video: H264 FOR VESTALINE, 4.2.0, 720x576, 25.00|sel1|sup1|c%1|ch0|i0|h1").arg(H),
                QStringLiteral("Audio|Audio: PCM, 8 channel(s)|sel1|sup1|c%1|ch8|i1|h1").arg(AV_CODEC_ID_PCM_S24LE) } },
        { "DescribedUncompressedNoAudio", "Database ", "UNCOMP", 2, 0, 0,
            { QStringLiteral("Video|Video: UNCOMP, 4.2.2, 720x576, 25.00|sel1|sup1|c%1|ch0|i0|h1").arg(AV_CODEC_ID_RAWVIDEO) } },
        { "OpenH264Chroma0", "Database", "H264 FOR DCINEMA", 0, 0, 2,
            { QStringLiteral("Video|Video: H264 FOR DCINEMA, 720x576, 25.00|sel1|sup1|c%1|ch0|i0|h0").arg(H),
                QStringLiteral("Audio|Audio: PCM 24 bits|sel1|sup1|c0|ch2|i1|h1") } },
        { "OpenVc1Ac3", "Database", "VC-1 FOR VESTALINE", 1, 2, 2,
            { QStringLiteral("Video|Video: VC-1 FOR VESTALINE, 720x576, 25.00|sel1|sup1|c%1|ch0|i0|h1").arg(AV_CODEC_ID_VC1),
                QStringLiteral("Audio|Audio: PCM 24 bits|sel0|sup0|c0|ch2|i1|h1") } },
        { "OpenMpeg2Ac3", "Database", "MPEG2", 1, 2, 2,
            { QStringLiteral("Video|Video: MPEG2, 720x576, 25.00|sel1|sup1|c%1|ch0|i0|h1").arg(M),
                QStringLiteral("Audio|Audio: PCM 24 bits|sel1|sup1|c0|ch2|i1|h1") } },
    };
    for (const DbRow &r : rows) {
        SCOPED_TRACE(r.name);
        // The path does not exist, so success shows that the records come from the entry alone and
        // that no essence is opened.
        CMyInputSource in(QStringLiteral("/nowhere/clip/content.dbc"), false, QString());
        in.type = QString::fromLatin1(r.kind);
        KrvMedia &m = in.clip.m_entry.m_media;
        m.enc_type = QString::fromLatin1(r.enc);
        m.video_chroma = r.chroma;
        m.audio_type = r.audioType;
        m.audio_tracks = r.tracks;
        m.video_width = 720;
        m.video_height = 576;
        m.frame_rate_num = 25;
        m.frame_rate_den = 1;
        m.video_standard = 0;
        m.video_path = QStringLiteral("clip.mxf");
        in.clip.m_entry.m_audioDesc = QStringLiteral("PCM 24 bits");
        // A wrong value left on purpose, which the probe must replace by the real width of 720.
        in.scaleWidth = 1;
        QString path = QStringLiteral("unchanged");
        // An old message must not outlive a successful probe, so the text is expected to be empty
        // afterwards.
        QString error = QStringLiteral("stale");
        ASSERT_TRUE(in.probe(path, true, QStringLiteral("DCP/PLX"), error, QString()));
        EXPECT_EQ(error, QString());
        EXPECT_EQ(records(in), r.expected);
        // A zero pixel aspect ratio reads as square pixels.
        EXPECT_EQ(m.pixel_aspect_ratio_num, 1);
        EXPECT_EQ(m.pixel_aspect_ratio_den, 1);
        EXPECT_EQ(in.scaleWidth, 720);
        EXPECT_EQ(in.scaleHeight, 576);
        EXPECT_EQ(in.checkState, 1);
        if (in.type == QLatin1String("Database ")) {
            // The path changes from the description file to the essence: the folder of content.dbc
            // joined with video_path. An open clip leaves the caller's path alone.
            EXPECT_EQ(path, QStringLiteral("/nowhere/clip/clip.mxf"));
            EXPECT_EQ(in.interlaced, 1); // PAL row
        } else {
            EXPECT_EQ(path, QStringLiteral("unchanged"));
        }
    }
}

// The two heights lie on either side of the limit: 46 rows are used as they are, 45 are too few
// and send the probe to the essence. The essence is missing on purpose, so the failure tells which
// way was taken.
TEST(ProbeDatabase, OpenClipThumbnailFileTallerThan45IsKept)
{
    QTemporaryDir dir;
    for (int height : { 46, 45 }) {
        SCOPED_TRACE(height);
        CMyInputSource in(dir.path(), false, QString());
        in.type = QStringLiteral("Database");
        in.clip.m_entry.m_folder = dir.path();
        KrvMedia &m = in.clip.m_entry.m_media;
        m.enc_type = QStringLiteral("MPEG2");
        m.video_path = QStringLiteral("missing.m2v");
        QImage png(80, height, QImage::Format_RGB32);
        png.fill(Qt::red);
        // The ready picture is looked up in the clip's folder under the essence's name with .png
        // added.
        ASSERT_TRUE(png.save(dir.filePath("missing.m2v.png"), "PNG"));
        QString path;
        QString error;
        const bool ok = in.probe(path, false, QString(), error, QString());
        if (height == 46) {
            ASSERT_TRUE(ok) << qPrintable(error);
            EXPECT_EQ(in.picture.size(), QSize(80, 46));
            // Both sides shrink by 45 / 240: 80 becomes 15, and 46 becomes 8.625, cut to 8.
            EXPECT_EQ(in.thumbnail.size(), QSize(15, 8)); // 80 x 45 / 240 wide box
            ASSERT_NE(in.thumbnailPicture, nullptr);
        } else {
            // Too small: decoded from the essence, which is missing.
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, QStringLiteral("Error: Cannot create thumbnail."));
            EXPECT_EQ(in.checkState, -1);
            EXPECT_EQ(in.streams.size(), 1); // the video record stays
        }
    }
}

// ---------------------------------------------------------------------------
// Clips on units.

class ProbeRemote : public ::testing::Test {
protected:
    void SetUp() override
    {
        SimClip a;
        a.id = "CLIPA001";
        a.standard = 5; // 1080 50i
        a.rateMbps = 50;
        a.chroma = 0;
        a.audioTracks = 4;
        // The second clip is a copy that differs only in its name and in having no audio, so a
        // probe of it must give a single video record.
        SimClip b = a;
        b.id = "CLIPB002";
        b.audioTracks = 0;
        fx.sim.state().clips = { a, b };
    }
    void TearDown() override { fx.finish(); }

    // The kind is put into the simulator's state before the link starts, so that the unit answers
    // as that kind from the first query on. Tests that need other clips or another status set them
    // before this call as well.
    bool start(UnitKind kind)
    {
        fx.sim.state().kind = kind;
        return fx.start(Transport::Udp);
    }

    // The values that parseLocation would work out are set by hand. The address is given apart
    // from the location, so a test can name a unit that does not exist.
    CMyInputSource remote(const char *location, const char *oid, const char *ip = "127.0.0.1")
    {
        CMyInputSource in(QString::fromLatin1(location), false, QString());
        in.type = QStringLiteral("Remote");
        in.remoteIp = QString::fromLatin1(ip);
        setOid(in.clip.m_entry.m_media, oid);
        return in;
    }

    LinkFixture fx;
};

TEST_F(ProbeRemote, KorvelClipIsDescribedFromTheUnit)
{
    ASSERT_TRUE(start(UnitKind::Korvel));
    // The clip without audio is probed first, which allows the whole stream list to be compared
    // with one line. Its text is made up of the unit's own values: standard 5 reads as 1080 50i
    // and the rate as 50 Mb/s.
    CMyInputSource in = remote("ftp://127.0.0.1/CLIPB.krv/CLIPB002", "CLIPB002");
    QString path;
    QString error;
    ASSERT_TRUE(in.probe(path, false, QString(), error, QString())) << qPrintable(error);
    const KrvMedia &m = in.clip.m_entry.m_media;
    EXPECT_EQ(m.video_standard, 5);
    EXPECT_EQ(m.video_width, 1920);
    EXPECT_EQ(m.video_height, 1080);
    // 50i means 50 fields a second, which are 25 whole pictures.
    EXPECT_EQ(m.frame_rate_num, 25);
    EXPECT_EQ(in.frameRateText, QStringLiteral("25.00"));
    EXPECT_EQ(records(in),
        QStringList{ QStringLiteral("Video|Video: Mpeg2 4.2.2 1080 50i 50 Mb/s|sel1|sup1|c%1|ch0|i0|h1")
                         .arg(AV_CODEC_ID_MPEG2VIDEO) });

    // path and error are used again; the first probe succeeded and left no message.
    CMyInputSource withAudio = remote("ftp://127.0.0.1/CLIPA.krv/CLIPA001", "CLIPA001");
    ASSERT_TRUE(withAudio.probe(path, false, QString(), error, QString())) << qPrintable(error);
    ASSERT_EQ(withAudio.streams.size(), 2);
    EXPECT_EQ(withAudio.streams[1].type, QStringLiteral("Audio"));
    EXPECT_TRUE(withAudio.streams[1].desc.startsWith(QStringLiteral("Audio: "))) << qPrintable(withAudio.streams[1].desc);
    EXPECT_EQ(withAudio.streams[1].audioChannels, 4);
    EXPECT_EQ(withAudio.streams[1].videoCodecId, 0);
    EXPECT_EQ(withAudio.scaleWidth, 1920);
}

TEST_F(ProbeRemote, KorvelFailures)
{
    ASSERT_TRUE(start(UnitKind::Korvel));
    QString path;
    QString error;
    // The unit answers but has no such clip, so the whole list is searched in vain and the message
    // names the identifier.
    CMyInputSource missing = remote("ftp://127.0.0.1/X.krv/NOTTHERE", "NOTTHERE");
    EXPECT_FALSE(missing.probe(path, false, QString(), error, QString()));
    EXPECT_EQ(error, QStringLiteral("Error: Failed to find clip ID NOTTHERE"));
    EXPECT_EQ(missing.checkState, -1);

    // The end-of-list mark in the first reply ends the search at once.
    fx.sim.setReply(hex("A0 14"), UnitSim::frame(7, 0x14, hex("94 00 00 00 00 00 00 00")));
    // Clearing the record of frames now makes the count below cover just the next probe.
    fx.sim.clearReceived();
    // This clip does exist on the unit and another test finds it there, so here only the replaced
    // reply can make the search fail.
    CMyInputSource marked = remote("ftp://127.0.0.1/X.krv/CLIPA001", "CLIPA001");
    EXPECT_FALSE(marked.probe(path, false, QString(), error, QString()));
    EXPECT_EQ(error, QStringLiteral("Error: Failed to find clip ID CLIPA001"));
    // Counts the queries for the first and for the following list entries. The low half of the
    // first byte is masked out, so only its upper half and the second byte decide. One query means
    // that none was sent after the mark.
    int listQueries = 0;
    for (const QByteArray &f : fx.sim.received())
        if (f.size() >= 2 && (quint8(f[0]) & 0xF0) == 0xA0 && (f[1] == 0x14 || f[1] == 0x15))
            ++listQueries;
    EXPECT_EQ(listQueries, 1);

    // There is no host of this name, so the probe already ends at the connection, and the message
    // names the address instead of the clip.
    CMyInputSource noUnit = remote("ftp://no-unit/X.krv/CLIPA001", "CLIPA001", "no-unit");
    EXPECT_FALSE(noUnit.probe(path, false, QString(), error, QString()));
    EXPECT_EQ(error, QStringLiteral("Error: Failed to connect to device no-unit"));
}

// Builds a format block of eleven bytes that are zero unless set here. The callers vary the
// compression, the picture standard, the number of audio tracks and the width of the samples.
QByteArray z4Format(quint8 rateCode, quint8 standard, quint8 tracks, bool wideAudio)
{
    QByteArray f(11, '\0');
    f[0] = char(rateCode);
    f[1] = char(standard);
    f[4] = 1;
    f[5] = char(tracks);
    f[10] = wideAudio ? 1 : 0;
    return f;
}

// One JPEG 2000 clip with wide audio and one uncompressed clip without audio cover both
// compressions, a progressive and an interlaced standard, and a list with and without an audio
// record.
TEST_F(ProbeRemote, Z4ClipsByCompression)
{
    SimClip j;
    j.id = "Z4JPEG01";
    j.videoFormat = z4Format(3, 6, 2, true); // JPEG 2000, 1080 23.98p
    j.z4Duration = 100;
    SimClip u;
    u.id = "Z4UNC002";
    u.videoFormat = z4Format(2, 5, 0, false); // uncompressed, 1080 50i
    u.z4Duration = 100;
    fx.sim.state().clips = { j, u };
    // A clip on a Z4 is probed by having the unit load it, so the status must already report a
    // clip as ready.
    fx.sim.state().status[2] = 0x01; // clip loaded and cued
    fx.sim.state().status[4] = 0x01;
    ASSERT_TRUE(start(UnitKind::Z4));
    QString path;
    QString error;

    CMyInputSource jp = remote("tcp://127.0.0.1/Z4JPEG01", "Z4JPEG01");
    ASSERT_TRUE(jp.probe(path, false, QString(), error, QString())) << qPrintable(error);
    EXPECT_TRUE(jp.z4qDevice); // the simulator answers type 20 54
    const KrvMedia &m = jp.clip.m_entry.m_media;
    EXPECT_EQ(m.video_standard, 6);
    // 24000 / 1001 is about 23.976, which the text rounds to 23.98.
    EXPECT_EQ(m.frame_rate_num, 24000);
    EXPECT_EQ(m.frame_rate_den, 1001);
    EXPECT_EQ(m.pixel_aspect_ratio_num, 1);
    EXPECT_EQ(jp.interlaced, 0);
    EXPECT_EQ(jp.frameRateText, QStringLiteral("23.98"));
    ASSERT_EQ(jp.streams.size(), 2);
    // The rate part of the text is taken from bitrateCodeName with the same code and standard as
    // the clip, so this line checks that the two reach the description, not how that function
    // words them.
    EXPECT_EQ(record(jp.streams[0]),
        QStringLiteral("Video|Video: %1, 1920x1080, 23.98|sel1|sup1|c%2|ch0|i0|h1")
            .arg(bitrateCodeName(3, 6).prepend(QStringLiteral("JPEG 2000 ")))
            .arg(AV_CODEC_ID_JPEG2000));
    // The two channels come from the track count and the 32 bits from the wide-audio byte, while
    // the codec number stays that of 24-bit PCM.
    EXPECT_EQ(record(jp.streams[1]),
        QStringLiteral("Audio|Audio: 2 channel(s), 32 bits|sel1|sup1|c%1|ch2|i1|h1").arg(AV_CODEC_ID_PCM_S24BE));

    CMyInputSource un = remote("tcp://127.0.0.1/Z4UNC002", "Z4UNC002");
    ASSERT_TRUE(un.probe(path, false, QString(), error, QString())) << qPrintable(error);
    // With zero tracks in the format block no audio record is added.
    ASSERT_EQ(un.streams.size(), 1);
    EXPECT_EQ(un.streams[0].videoCodecId, AV_CODEC_ID_RAWVIDEO);
    EXPECT_FALSE(un.deviceClip.formatFlag);
    EXPECT_EQ(un.interlaced, 1);

    // A clip the unit does not have fails to load.
    CMyInputSource none = remote("tcp://127.0.0.1/NOCLIP00", "NOCLIP00");
    EXPECT_FALSE(none.probe(path, false, QString(), error, QString()));
    EXPECT_EQ(error, QStringLiteral("Error: Failed to load clip NOCLIP00"));
    EXPECT_EQ(none.checkState, -1);
}

TEST_F(ProbeRemote, MarkerInCapitalsIsAKorvelClip)
{
    ASSERT_TRUE(start(UnitKind::Korvel));
    CMyInputSource in = remote("TCP://127.0.0.1/CLIPB002", "CLIPB002");
    QString path;
    QString error;
    ASSERT_TRUE(in.probe(path, false, QString(), error, QString())) << qPrintable(error);
    EXPECT_TRUE(in.streams[0].desc.startsWith(QStringLiteral("Video: Mpeg2 ")));
}

// ---------------------------------------------------------------------------
// Local media.

class ProbeLocal : public ::testing::Test {
protected:
    // The commands are chained, so the first that fails skips the rest and leaves ok false. Each
    // test asserts ok before it touches a file, because a missing master would otherwise look like
    // a failed probe.
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        const QString d = dir->path();
        const QString test = QStringLiteral("testsrc=s=320x240:r=25");
        // Some options matter to later tests. The ilme and ildct flags make a file interlaced. In
        // mix.mov AC-3 comes before PCM, and in pr.mov the sound before the video. In seq, 0.12
        // seconds at 25 pictures a second give three black pictures and 0.08 seconds two more with
        // a test pattern, numbered from 10 to 14. The folder dark holds two black ones.
        ok = ffmpegOrFail({ "-f", "lavfi", "-i", "testsrc=s=720x576:r=25", "-frames:v", "3", "-c:v", "mpeg2video",
                 "-aspect", "4:3", "-flags", "+ilme+ildct", d + "/m2.mpg" })
            && ffmpegOrFail({ "-f", "lavfi", "-i", test, "-frames:v", "3", "-c:v", "libx264", "-pix_fmt", "yuv422p",
                "-f", "mpegts", d + "/h422.ts" })
            && ffmpegOrFail({ "-f", "lavfi", "-i", test, "-f", "lavfi", "-i", "sine=r=48000", "-f", "lavfi", "-i",
                "sine=r=48000:f=500", "-frames:v", "3", "-t", "0.12", "-map", "0:v", "-map", "1:a", "-map", "2:a",
                "-c:v", "mpeg2video", "-c:a:0", "ac3", "-c:a:1", "pcm_s16be", d + "/mix.mov" })
            && ffmpegOrFail({ "-f", "lavfi", "-i", "testsrc=s=1280x1080:r=30000/1001", "-frames:v", "2", "-c:v",
                "dvvideo", "-pix_fmt", "yuv422p", "-flags", "+ilme+ildct", d + "/dv.dv" })
            && ffmpegOrFail({ "-f", "lavfi", "-i", "sine=r=48000", "-f", "lavfi", "-i", test, "-t", "0.12", "-map",
                "0:a", "-map", "1:v", "-c:v", "prores", "-c:a", "pcm_s16le", d + "/pr.mov" })
            && QDir().mkpath(d + "/seq")
            && ffmpegOrFail({ "-f", "lavfi", "-i", "color=black:s=64x48:r=25:d=0.12", "-f", "lavfi", "-i",
                "testsrc=s=64x48:r=25:d=0.08", "-filter_complex", "[0][1]concat=n=2:v=1,format=rgb48le", "-c:v",
                "tiff", "-start_number", "10", d + "/seq/pic%04d.tif" })
            && QDir().mkpath(d + "/dark")
            && ffmpegOrFail({ "-f", "lavfi", "-i", "color=black:s=64x48:r=25:d=0.08", "-pix_fmt", "rgb48le", "-c:v",
                "tiff", d + "/dark/pic%02d.tif" });
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }

    // Lets parseLocation work out the type from the path, as a probe needs it; title and id are
    // not used. It checks with EXPECT because the ASSERT macros cannot be used in a function that
    // returns a value.
    static CMyInputSource input(const QString &file)
    {
        CMyInputSource in(file, false, QString());
        QString title;
        QString id;
        QString error;
        EXPECT_TRUE(in.parseLocation(nullptr, title, id, error)) << qPrintable(error);
        return in;
    }

    // Declared inline so that the shared members need no separate definition outside the class.
    static inline QTemporaryDir *dir = nullptr;
    static inline bool ok = false;
};

// A 4:3 picture of 720 x 576 has pixels of 16:15, since 4/3 divided by 720/576 is 16/15. A
// destination of MPEG2 keeps them, while for JP2K FOR DCINEMA the text shows the width in square
// pixels: 720 x 16 / 15 = 768.
TEST_F(ProbeLocal, Mpeg2PixelAspectKeptOnlyForEncodingsThatKeepIt)
{
    ASSERT_TRUE(ok);
    const QString file = dir->filePath("m2.mpg");
    for (const char *codec : { "MPEG2", "JP2K FOR DCINEMA" }) {
        SCOPED_TRACE(codec);
        CMyInputSource in = input(file);
        QString path = file;
        QString error;
        ASSERT_TRUE(in.probe(path, true, QString(), error, QString::fromLatin1(codec))) << qPrintable(error);
        ASSERT_EQ(in.streams.size(), 1);
        const SourceStream &v = in.streams[0];
        EXPECT_EQ(v.videoCodecId, AV_CODEC_ID_MPEG2VIDEO);
        EXPECT_TRUE(v.supported && v.selected);
        EXPECT_TRUE(v.desc.startsWith(QStringLiteral("Video: mpeg2video"))) << qPrintable(v.desc);
        EXPECT_TRUE(v.desc.endsWith(QStringLiteral(" 25.00 fps"))) << qPrintable(v.desc);
        if (QLatin1String(codec) == QLatin1String("MPEG2"))
            EXPECT_TRUE(v.desc.contains(QStringLiteral("720x576 PAR 16:15"))) << qPrintable(v.desc);
        else
            EXPECT_TRUE(v.desc.contains(QStringLiteral("768x576 PAR 1:1"))) << qPrintable(v.desc);
        const KrvMedia &m = in.clip.m_entry.m_media;
        // Only the description follows the destination. The entry keeps 16:15 and the scale size
        // stays at 720 x 576 for both codecs.
        EXPECT_EQ(m.pixel_aspect_ratio_num, 16);
        EXPECT_EQ(m.pixel_aspect_ratio_den, 15);
        EXPECT_EQ(m.frame_rate_num, 25);
        EXPECT_EQ(in.frameRateText, QStringLiteral("25.00"));
        EXPECT_EQ(in.probeFrameRateText, QStringLiteral("25.00"));
        EXPECT_EQ(in.interlaced, 1);
        EXPECT_EQ(in.scaleWidth, 720);
        EXPECT_EQ(in.scaleHeight, 576);
        EXPECT_EQ(in.checkState, 1);
    }
}

TEST_F(ProbeLocal, H264Of422InMp4ClearsThe420Flag)
{
    ASSERT_TRUE(ok);
    // The sequence parameters sit in the sample description, not in the packets.
    const QString file = dir->filePath("h422.mp4");
    // The stream is copied and not encoded again, so this file and the transport stream hold the
    // same video and differ only in where the parameters are stored.
    ASSERT_TRUE(ffmpegOrFail({ "-i", dir->filePath("h422.ts"), "-c", "copy", file }));
    CMyInputSource in = input(file);
    QString path = file;
    QString error;
    ASSERT_TRUE(in.probe(path, true, QString(), error, QStringLiteral("H264 FOR VESTALINE"))) << qPrintable(error);
    ASSERT_EQ(in.streams.size(), 1);
    EXPECT_FALSE(in.streams[0].h264Chroma420);
    EXPECT_TRUE(in.streams[0].desc.contains(QStringLiteral("yuv422p"))) << qPrintable(in.streams[0].desc);
}

// The counterpart to the MP4 case: a transport stream has no sample description, so the parameters
// must be found in the packets themselves.
TEST_F(ProbeLocal, H264Of422ClearsThe420Flag)
{
    ASSERT_TRUE(ok);
    const QString file = dir->filePath("h422.ts");
    CMyInputSource in = input(file);
    QString path = file;
    QString error;
    ASSERT_TRUE(in.probe(path, false, QString(), error, QStringLiteral("H264 FOR VESTALINE"))) << qPrintable(error);
    ASSERT_EQ(in.streams.size(), 1);
    EXPECT_EQ(in.streams[0].videoCodecId, AV_CODEC_ID_H264);
    EXPECT_FALSE(in.streams[0].h264Chroma420);
    EXPECT_TRUE(in.streams[0].desc.contains(QStringLiteral("yuv422p"))) << qPrintable(in.streams[0].desc);
    EXPECT_TRUE(in.streams[0].desc.contains(QStringLiteral("320x240 PAR 1:1"))) << qPrintable(in.streams[0].desc);
    EXPECT_EQ(in.interlaced, 0);
    EXPECT_EQ(in.picture.size(), QSize(320, 240));
    // 320 x 240 shrinks by 45 / 240 to 60 x 45.
    EXPECT_EQ(in.thumbnail.size(), QSize(60, 45));
    EXPECT_NE(in.thumbnailPicture, nullptr);
}

// Only one audio stream is selected, the first that the destination supports. For MPEG2 that is
// the AC-3 stream, so PCM is supported but left out; JP2K FOR DCINEMA rules AC-3 out and the
// choice moves on to PCM.
TEST_F(ProbeLocal, Ac3AndPcmSelectionDependsOnTheDestination)
{
    ASSERT_TRUE(ok);
    const QString file = dir->filePath("mix.mov");
    struct Row {
        const char *codec;
        bool ac3Supported, ac3Selected, pcmSupported, pcmSelected;
    } rows[] = {
        { "MPEG2", true, true, true, false },
        { "JP2K FOR DCINEMA", false, false, true, true },
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.codec);
        CMyInputSource in = input(file);
        QString path = file;
        QString error;
        ASSERT_TRUE(in.probe(path, true, QString(), error, QString::fromLatin1(r.codec))) << qPrintable(error);
        // The video stream comes first, so the two audio streams stand at 1 and 2 in the order in
        // which they were mapped.
        ASSERT_EQ(in.streams.size(), 3);
        const SourceStream &ac3 = in.streams[1];
        const SourceStream &pcm = in.streams[2];
        EXPECT_EQ(ac3.type, QStringLiteral("Audio"));
        EXPECT_EQ(ac3.videoCodecId, AV_CODEC_ID_AC3);
        EXPECT_TRUE(ac3.desc.contains(QStringLiteral("ac3"))) << qPrintable(ac3.desc);
        EXPECT_EQ(ac3.audioChannels, 1);
        EXPECT_EQ(ac3.index, 1);
        EXPECT_EQ(ac3.supported, r.ac3Supported);
        EXPECT_EQ(ac3.selected, r.ac3Selected);
        EXPECT_EQ(pcm.videoCodecId, AV_CODEC_ID_PCM_S16BE);
        EXPECT_EQ(pcm.supported, r.pcmSupported);
        EXPECT_EQ(pcm.selected, r.pcmSelected);
        // Without the movie library the QuickTime file is read by FFmpeg alone.
        EXPECT_EQ(in.frameRateText, QStringLiteral("25.00"));
    }
}

TEST_F(ProbeLocal, DvOf1280x1080HasPixelAspect3To2)
{
    ASSERT_TRUE(ok);
    const QString file = dir->filePath("dv.dv");
    CMyInputSource in = input(file);
    QString path = file;
    QString error;
    ASSERT_TRUE(in.probe(path, true, QString(), error, QStringLiteral("JP2K FOR DCINEMA"))) << qPrintable(error);
    ASSERT_EQ(in.streams.size(), 1);
    EXPECT_EQ(in.streams[0].videoCodecId, AV_CODEC_ID_DVVIDEO);
    const KrvMedia &m = in.clip.m_entry.m_media;
    // Pixels of 3:2 widen 1280 to 1920, which gives the 1920x1080 with square pixels in the
    // description below.
    EXPECT_EQ(m.pixel_aspect_ratio_num, 3);
    EXPECT_EQ(m.pixel_aspect_ratio_den, 2);
    EXPECT_EQ(in.frameRateText, QStringLiteral("29.97"));
    EXPECT_TRUE(in.streams[0].desc.contains(QStringLiteral("1920x1080 PAR 1:1"))) << qPrintable(in.streams[0].desc);
    EXPECT_TRUE(in.streams[0].supported);
}

// Without the movie library the ProRes track cannot be decoded. The file has its sound first, so
// the audio stream is already listed and selected when the probe stops at the video, and it stays
// in the list.
TEST_F(ProbeLocal, ProResFailsAndKeepsTheStreamsBefore)
{
    ASSERT_TRUE(ok);
    const QString file = dir->filePath("pr.mov");
    CMyInputSource in = input(file);
    QString path = file;
    QString error;
    EXPECT_FALSE(in.probe(path, true, QString(), error, QStringLiteral("MPEG2")));
    EXPECT_EQ(error, QStringLiteral("Error: Application has failed to open Apple ProRes video decoder."));
    EXPECT_EQ(in.checkState, -1);
    ASSERT_EQ(in.streams.size(), 1);
    EXPECT_EQ(in.streams[0].type, QStringLiteral("Audio"));
    EXPECT_TRUE(in.streams[0].selected);
}

TEST_F(ProbeLocal, OpenAndStreamFailures)
{
    ASSERT_TRUE(ok);
    const QString empty = dir->filePath("empty.mpg");
    // This file exists and can be opened, but holds nothing by which a container could be
    // recognised. It gets the same message as a missing file.
    ASSERT_TRUE(writeAll(empty, QByteArray()));
    struct Row {
        QString file;
        QString kind;
        bool expected;
        QString message;
    } rows[] = {
        { dir->filePath("absent.mpg"), QStringLiteral("File"), false,
            QStringLiteral("Error: Failed to open input file %1").arg(dir->filePath("absent.mpg")) },
        { QString(), QStringLiteral("File"), false, QStringLiteral("Error: Failed to open input file ") },
        { QString(), QStringLiteral("Plugin"), true, QString() },
        { empty, QStringLiteral("File"), false, QStringLiteral("Error: Failed to open input file %1").arg(empty) },
    };
    // The row is not const because probe takes the file name by reference. The type is set by
    // hand, as an empty or missing name should reach the probe itself. A Plugin input without a
    // file passes with no streams at all.
    for (Row &r : rows) {
        SCOPED_TRACE(qPrintable(r.kind + QLatin1Char(' ') + r.file));
        CMyInputSource in(r.file, false, QString());
        in.type = r.kind;
        QString error;
        EXPECT_EQ(in.probe(r.file, true, QString(), error, QString()), r.expected);
        EXPECT_EQ(error, r.message);
        EXPECT_TRUE(in.streams.isEmpty());
    }
}

TEST_F(ProbeLocal, SixteenBitTiffSequenceSkipsBlackLeadingPictures)
{
    ASSERT_TRUE(ok);
    const QString first = dir->filePath("seq/pic0010.tif");
    CMyInputSource in = input(first);
    QString error;
    // The scan must come before the probe: it turns the input into a picture folder and counts the
    // sequence, which the search for a picture that is not black relies on.
    ASSERT_TRUE(in.scanPictureFolder(first, QString(), error, -1)) << qPrintable(error);
    ASSERT_EQ(in.type, QStringLiteral("Picture folder"));
    ASSERT_EQ(in.pictureSequence.pictureCount, 5);
    // The index starts at zero while the numbers start at 10, so index 4 is picture 14.
    EXPECT_EQ(in.pictureFileName(4), dir->filePath("seq/pic0014.tif"));
    QString path = first;
    ASSERT_TRUE(in.probe(path, false, QString(), error, QString())) << qPrintable(error);
    ASSERT_EQ(in.streams.size(), 1);
    // The codec number is 0, as a picture record carries no FFmpeg codec.
    EXPECT_EQ(record(in.streams[0]), QStringLiteral("Video|Video: TIF picture : 64x48 16 bits.|sel1|sup1|c0|ch0|i0|h1"));
    const KrvMedia &m = in.clip.m_entry.m_media;
    EXPECT_EQ(m.pixel_aspect_ratio_num, 1);
    EXPECT_EQ(m.video_width, 64);
    // Pictures 10 to 12 are black, so a picture that is not black must come from 13 or later. The
    // check is made on the preview and again below on the thumbnail picture, because the two are
    // kept separately.
    EXPECT_FALSE(CThumbnail::isBlack(in.picture));
    ASSERT_NE(in.thumbnailPicture, nullptr);
    QString blackError;
    EXPECT_FALSE(image_lib_is_black(*in.thumbnailPicture, blackError));

    // All black: the first picture stays and the probe succeeds.
    const QString dark = dir->filePath("dark/pic01.tif");
    CMyInputSource allDark = input(dark);
    ASSERT_TRUE(allDark.scanPictureFolder(dark, QString(), error, -1));
    path = dark;
    ASSERT_TRUE(allDark.probe(path, false, QString(), error, QString())) << qPrintable(error);
    EXPECT_TRUE(CThumbnail::isBlack(allDark.picture));
    EXPECT_EQ(allDark.picture.size(), QSize(64, 48));

    // A count below one fails the search.
    allDark.pictureSequence.pictureCount = 0;
    EXPECT_FALSE(allDark.probe(path, false, QString(), error, QString()));
    EXPECT_EQ(error, QStringLiteral("Error: Cannot create thumbnail."));
}

// The first picture is black, which sends the search on to the others, and none of those can be
// read. It has to give up after the fourth and still succeed with what it has.
TEST_F(ProbeLocal, PictureFolderSearchStopsAtTheLastPicture)
{
    ASSERT_TRUE(ok);
    // 8-bit pictures go through FFmpeg; the folder's first picture is
    // readable for the survey, every later one is not a picture at all.
    QTemporaryDir d;
    ASSERT_TRUE(ffmpegOrFail({ "-f", "lavfi", "-i", "color=black:s=64x48", "-frames:v", "1", d.filePath("p1.png") }));
    for (int n = 2; n <= 4; ++n)
        ASSERT_TRUE(writeAll(d.filePath(QStringLiteral("p%1.png").arg(n)), "not a picture"));
    CMyInputSource in = input(d.filePath("p1.png"));
    QString error;
    ASSERT_TRUE(in.scanPictureFolder(d.filePath("p1.png"), QString(), error, -1));
    ASSERT_EQ(in.pictureSequence.pictureCount, 4);
    QString path = d.filePath("p1.png");
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(in.probe(path, false, QString(), error, QString())) << qPrintable(error);
    // A generous limit of 20 seconds. It is there to notice a search that runs on past the last
    // picture, not to measure speed.
    EXPECT_LT(t.elapsed(), 20000);
    EXPECT_FALSE(in.alpha);

}

TEST_F(ProbeLocal, Jpeg2000TrackFileWithoutDescription)
{
    ASSERT_TRUE(ok);
    QTemporaryDir d;
    // A tail of null means that the rate in the text is worked out from the size of the file. A
    // bitrate of 8 marks the row whose entry holds a small code instead of bits per second.
    struct Row {
        const char *name;
        bool ycc;
        int frames;
        int bitrate;
        const char *tail;
    } rows[] = {
        { "clip.vid.mxf", true, 4, 8, " 125 Mbits/s" },
        { "clip.mxf", false, 4, 0, nullptr },
        { "one.mxf", false, 1, 0, " 0 Mbits/s" },
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // Each row gets a new folder for its track file, so no description file or clip of another
        // row lies beside it.
        QTemporaryDir sub;
        const QString mxf = sub.filePath(QString::fromLatin1(r.name));
        ASSERT_TRUE(mediatest::writeJp2kClip(d.path(), mxf, r.frames, 0, r.ycc));
        CMyInputSource in = input(mxf);
        QString path = mxf;
        QString error;
        ASSERT_TRUE(in.probe(path, false, QString(), error, QString())) << qPrintable(error);
        ASSERT_EQ(in.streams.size(), 1);
        // The expected rate divides in whole numbers and in a fixed order: size by 3, the four
        // frames less the first, times 25, by 131072. Another order could round to a different
        // number.
        EXPECT_EQ(record(in.streams[0]),
            QStringLiteral("Video|Video: Jpeg 2000, 64x48 PAR 1:1 25.00 fps%1|sel1|sup1|c%2|ch0|i0|h1")
                .arg(r.tail ? QString::fromLatin1(r.tail)
                            : QStringLiteral(" %1 Mbits/s").arg(QFileInfo(mxf).size() / 3 * 25 / 131072))
                .arg(AV_CODEC_ID_JPEG2000));
        const KrvMedia &m = in.clip.m_entry.m_media;
        // Bytes per second over the frames after the first, in Mbit of 131072 bytes.
        const qint64 mbit = r.frames > 1 ? QFileInfo(mxf).size() / (r.frames - 1) * 25 / 1 / 131072 : 0;
        if (r.bitrate == 8)
            EXPECT_EQ(m.video_bitrate, mbit <= 124 ? 8 : 7);
        else
            EXPECT_EQ(m.video_bitrate, mbit * 1000000);
        // The entry holds one less than the number of frames written, so four frames give 3 and
        // one gives 0.
        EXPECT_EQ(m.video_frames, r.frames - 1);
        EXPECT_EQ(m.frame_rate_num, 25);
        EXPECT_TRUE(in.dcinemaCompatible);
    }
}

// The pictures are 64 x 48 at 25 a second while the description says 1998 x 1080 at 24. Since the
// two disagree, the result shows that content.dbc beside the track file is preferred to the track
// file's own values.
TEST_F(ProbeLocal, Jpeg2000TrackFileTakesItsDescriptionFile)
{
    ASSERT_TRUE(ok);
    QTemporaryDir d;
    const QString mxf = d.filePath("clip.mxf");
    ASSERT_TRUE(mediatest::writeJp2kClip(d.path(), mxf, 3, 0, false));
    KrvMedia media;
    krv_media_init(&media);
    media.title = QStringLiteral("Described");
    // Only the stream type is set here. The encoding name JP2K FOR DCINEMA, expected after the
    // probe, is not given and has to be worked out when the description is read.
    media.stream_type = 11;
    media.video_width = 1998;
    media.video_height = 1080;
    media.frame_rate_num = 24;
    media.frame_rate_den = 1;
    media.video_standard = 33;
    // Zero is written on purpose; after the probe it must read as 1, which means square pixels.
    media.pixel_aspect_ratio_num = 0;
    media.video_path = QStringLiteral("clip.mxf");
    myCDB writer;
    ASSERT_TRUE(writer.writeContentDbc(d.filePath("content.dbc"), media));
    CMyInputSource in = input(mxf);
    QString path = mxf;
    QString error;
    ASSERT_TRUE(in.probe(path, false, QString(), error, QString())) << qPrintable(error);
    const KrvMedia &m = in.clip.m_entry.m_media;
    EXPECT_EQ(m.title, QStringLiteral("Described"));
    EXPECT_EQ(m.enc_type, QStringLiteral("JP2K FOR DCINEMA"));
    EXPECT_EQ(m.pixel_aspect_ratio_num, 1);
    // Unlike the text for a track file without a description, this one ends at the rate and gives
    // no Mbits/s.
    EXPECT_EQ(records(in),
        QStringList{ QStringLiteral("Video|Video: Jpeg 2000, 1998x1080 PAR 1:1 24.00 fps|sel1|sup1|c%1|ch0|i0|h1")
                         .arg(AV_CODEC_ID_JPEG2000) });
    EXPECT_EQ(in.interlaced, 0);
    EXPECT_EQ(in.scaleWidth, 1998);
}

// JPEG 2000 movies made by OpenJPEG from 12-bit X'Y'Z' pictures, in QuickTime
// and in MP4 with the MJ2 brand: the first frame's codestream profile tells
// digital-cinema compatibility and the container's field information the
// interlace flag, as a track file's descriptor does.
TEST_F(ProbeLocal, Jpeg2000MoviesTakeProfileAndFieldsFromTheFirstFrame)
{
    ASSERT_TRUE(ok);
    QTemporaryDir d;
    const QStringList mj2 = { "-f", "mp4", "-brand", "mjp2" };
    const QStringList cinema = { "-profile:v", "cinema2k" };
    // The rows vary the container, the form of the samples, the profile and the field order. The
    // field order differs between top and bottom first, but both must only give interlaced 1.
    struct Row {
        const char *name;
        QStringList options;
        int rsiz; // as written in the SIZ marker segment
        int interlaced;
    } rows[] = {
        { "cinema.mov", cinema, 3, 0 },
        { "cinema.mj2", cinema + mj2, 3, 0 },
        // Bare codestreams as samples rather than JP2 files.
        { "bare.mov", cinema + QStringList{ "-format", "j2k" }, 3, 0 },
        { "fields.mov", cinema + QStringList{ "-field_order", "tt" }, 3, 1 },
        { "fields.mj2", cinema + QStringList{ "-field_order", "bb" } + mj2, 3, 1 },
        // Field information that only the container's own header carries.
        { "fields.mkv", cinema + QStringList{ "-field_order", "tt" }, 3, 1 },
        { "plain.mov", {}, 0, 0 },
        { "plain.mj2", mj2, 0, 0 },
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const QString file = d.filePath(QString::fromLatin1(r.name));
        // The row's options follow the common ones and the file name closes the list, because
        // FFmpeg applies output options to the file named after them.
        ASSERT_TRUE(ffmpegOrFail(QStringList{ "-f", "lavfi", "-i", "testsrc=s=64x48:r=24", "-frames:v", "2",
                                     "-pix_fmt", "xyz12le", "-c:v", "libopenjpeg" }
            + r.options + QStringList{ file }));
        // The movie holds the profile it is meant to: SOC, SIZ, Lsiz, Rsiz.
        const QByteArray bytes = readAll(file);
        // The marker SIZ directly follows SOC at the start of a codestream. After these four bytes
        // come two of length and two of Rsiz, high byte first, so Rsiz lies at offsets 6 and 7; 00
        // 03 there reads as 3.
        const qsizetype soc = bytes.indexOf(QByteArray("\xFF\x4F\xFF\x51", 4));
        ASSERT_GE(soc, 0);
        // Makes sure that the two bytes at offsets 6 and 7 exist before they are read.
        ASSERT_GE(bytes.size(), soc + 8);
        EXPECT_EQ((quint8(bytes[soc + 6]) << 8) | quint8(bytes[soc + 7]), r.rsiz);

        CMyInputSource in = input(file);
        QString path = file;
        QString error;
        ASSERT_TRUE(in.probe(path, false, QString(), error, QString())) << qPrintable(error);
        ASSERT_EQ(in.streams.size(), 1);
        EXPECT_EQ(in.streams[0].videoCodecId, AV_CODEC_ID_JPEG2000);
        EXPECT_TRUE(in.streams[0].selected);
        // The profile alone decides: at 64 x 48 the picture is far from a cinema size and still
        // counts as compatible when Rsiz is 3.
        EXPECT_EQ(in.dcinemaCompatible, r.rsiz == 3);
        EXPECT_EQ(in.interlaced, r.interlaced);
        EXPECT_EQ(in.picture.size(), QSize(64, 48));
    }
}

// With the movie library loaded (TavrelSchedule, TavrelTransfer) a QuickTime
// file is rendered by it: ProRes becomes readable and the track's own
// description and picture size are taken.
TEST_F(ProbeLocal, QuickTimeMovieRenderedByTheMovieLibrary)
{
    ASSERT_TRUE(ok);
    CSettings &settings = globalSettings();
    // The library is loaded into the global settings, so it must not be there yet; otherwise the
    // tests that rely on FFmpeg alone would have run under other conditions.
    ASSERT_FALSE(settings.hasQuickTime());
    settings.loadQuickTimeLibrary(QStringLiteral(TAVREL_BIN_DIR "/libVlmQt.so"));
    ASSERT_TRUE(settings.hasQuickTime()) << settings.quickTimeLibrary.errorString().toStdString();
    // The other tests run without the library.
    struct Unload {
        ~Unload()
        {
            CSettings &s = globalSettings();
            // The handle was made by the library and goes back to the library's own delete
            // function. It is then set to null, so nothing uses it afterwards.
            if (auto del = reinterpret_cast<QtDeleteFn>(s.quickTimeLibrary.resolve("QT_delete")))
                del(s.quickTimeHandle);
            s.quickTimeHandle = nullptr;
        }
    } unload;

    const QString file = dir->filePath("pr.mov");
    QtTrackInfo track;
    {
        // The reader has its own block and is gone before the probe opens the same movie. It
        // supplies the description of track 1, the video after the sound, to compare with.
        VlmQtClient reader(settings.quickTimeHandle, &settings.quickTimeLibrary);
        ASSERT_TRUE(reader.load(file));
        ASSERT_TRUE(reader.getTrackInfo(1, &track));
    }
    CMyInputSource in = input(file);
    QString path = file;
    QString error;
    ASSERT_TRUE(in.probe(path, false, QString(), error, QStringLiteral("JP2K FOR DCINEMA"))) << qPrintable(error);
    // Without the library the same file stops after its audio stream; now the video stream is
    // listed as well.
    ASSERT_EQ(in.streams.size(), 2);
    const SourceStream &v = in.streams[1];
    EXPECT_EQ(v.videoCodecId, AV_CODEC_ID_PRORES);
    EXPECT_TRUE(v.supported && v.selected);
    EXPECT_EQ(v.desc, track.description);
    EXPECT_EQ(in.qtFrameRateText, QString());
    EXPECT_EQ(in.frameRateText, QStringLiteral("25.00"));
    const KrvMedia &m = in.clip.m_entry.m_media;
    EXPECT_EQ(m.video_width, 320);
    EXPECT_EQ(m.video_height, 240);
    EXPECT_EQ(m.pixel_aspect_ratio_num, 1);
    EXPECT_EQ(in.picture.size(), QSize(320, 240));
}

// A second video stream is not listed once one was accepted; MP3 audio is
// listed but never supported.
TEST_F(ProbeLocal, SecondVideoSkippedAndMp3Unsupported)
{
    ASSERT_TRUE(ok);
    const QString file = dir->filePath("two.mkv");
    // The mapping fixes the order in the file: two video streams at 0 and 1, then the sound at 2.
    ASSERT_TRUE(ffmpegOrFail({ "-f", "lavfi", "-i", "testsrc=s=160x120:r=25", "-f", "lavfi", "-i",
        "testsrc=s=160x120:r=25", "-f", "lavfi", "-i", "sine=r=48000", "-frames:v", "2", "-t", "0.08", "-map", "0:v",
        "-map", "1:v", "-map", "2:a", "-c:v", "mpeg2video", "-c:a", "libmp3lame", file }));
    CMyInputSource in = input(file);
    QString path = file;
    QString error;
    ASSERT_TRUE(in.probe(path, true, QString(), error, QStringLiteral("MPEG2"))) << qPrintable(error);
    ASSERT_EQ(in.streams.size(), 2);
    EXPECT_EQ(in.streams[0].index, 0);
    EXPECT_EQ(in.streams[0].type, QStringLiteral("Video"));
    // The index is the stream's number in the file and not its place in the list. The skipped
    // second video leaves a gap, so the second entry carries 2.
    EXPECT_EQ(in.streams[1].index, 2);
    EXPECT_EQ(in.streams[1].videoCodecId, AV_CODEC_ID_MP3);
    EXPECT_FALSE(in.streams[1].supported);
    EXPECT_FALSE(in.streams[1].selected);
}


// MP4 names MPEG-1 audio of every layer by one object type, which FFmpeg
// reads as MP3: a Layer II stream is named MP2 by its frame headers, as in
// a transport stream, and imported; Layer III stays MP3, never supported.
TEST_F(ProbeLocal, MpegAudioInMp4IsNamedByItsLayer)
{
    ASSERT_TRUE(ok);
    // taken stands for supported and selected alike, as the two agree in each row. The names end
    // in a blank so that the codec name is matched as a whole word.
    struct Row {
        const char *file, *encoder;
        AVCodecID codec;
        const char *name;
        bool taken;
    } rows[] = {
        { "layer2.mp4", "mp2", AV_CODEC_ID_MP2, "Audio: mp2 ", true },
        { "layer2.ts", "mp2", AV_CODEC_ID_MP2, "Audio: mp2 ", true },
        { "layer3.mp4", "libmp3lame", AV_CODEC_ID_MP3, "Audio: mp3 ", false },
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.file);
        const QString file = dir->filePath(QLatin1String(r.file));
        // Container and encoder are the only things that change between rows, so a different codec
        // name can come only from them. The transport stream shows what the MP4 file with the same
        // encoder must match.
        ASSERT_TRUE(ffmpegOrFail({ "-f", "lavfi", "-i", "testsrc=s=160x120:r=25", "-f", "lavfi", "-i", "sine=r=48000",
            "-t", "0.2", "-c:v", "mpeg2video", "-c:a", r.encoder, file }));
        CMyInputSource in = input(file);
        QString path = file;
        QString error;
        ASSERT_TRUE(in.probe(path, true, QString(), error, QStringLiteral("MPEG2"))) << qPrintable(error);
        ASSERT_EQ(in.streams.size(), 2);
        const SourceStream &sound = in.streams[1];
        EXPECT_EQ(sound.videoCodecId, r.codec);
        EXPECT_TRUE(sound.desc.startsWith(QLatin1String(r.name))) << qPrintable(sound.desc);
        EXPECT_EQ(sound.supported, r.taken);
        EXPECT_EQ(sound.selected, r.taken);
    }
}

} // namespace probe_test_unit
