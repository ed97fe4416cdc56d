// ASF encoding after a profile file, read back by FFmpeg; the profile reader.

#include "audrix_testutil.h"
#include "testutil.h"

#include "asfconverter.h"

extern "C" {
#include <libavutil/error.h>
}

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace asf_test_unit {

using namespace audrixtest;

namespace {

// Checks Audrix's ASF encoding from outside and its profile reader from inside. profileText()
// builds a profile with one audio and one video stream at the caller's bit rates. The fixture
// writes it to disk as UTF-16, audrix() encodes a sample of the shared Media set with it, and
// ffprobe() reads the result back for streams() and measuredRate(). The reader test skips the
// program and hands the same text to ParseAsfProfile() in several encodings and damaged forms. A
// failed conversion here still exits with 0, so the printed text and the output file carry the
// verdict.
QString profileText(int audioRate, int videoRate)
{
    // The second arg() fills both places of %2, the stream's bitrate and dwbitrate, so the two
    // cannot disagree.
    return QStringLiteral(R"(<profile version="589824" storageformat="1" name="Test 320" description="test profile">
  <streamconfig majortype="{73647561-0000-0010-8000-00AA00389B71}" streamnumber="1" streamname="Audio Stream" bitrate="%1" bufferwindow="-1">
    <wmmediatype subtype="{00000161-0000-0010-8000-00AA00389B71}" bfixedsizesamples="1" btemporalcompression="0">
      <waveformatex wFormatTag="353" nChannels="2" nSamplesPerSec="44100" nAvgBytesPerSec="8000" nBlockAlign="2973" wBitsPerSample="16" codecdata="008800001F0000000000"/>
    </wmmediatype>
  </streamconfig>
  <streamconfig majortype="{73646976-0000-0010-8000-00AA00389B71}" streamnumber="2" streamname="Video Stream" bitrate="%2" bufferwindow="5000">
    <videomediaprops maxkeyframespacing="80000000" quality="75"/>
    <wmmediatype subtype="{33564D57-0000-0010-8000-00AA00389B71}" bfixedsizesamples="0" btemporalcompression="1">
      <videoinfoheader dwbitrate="%2" dwbiterrorrate="0" avgtimeperframe="400000">
        <rcsource left="0" top="0" right="320" bottom="240"/>
        <rctarget left="0" top="0" right="320" bottom="240"/>
        <bitmapinfoheader biwidth="320" biheight="240" biplanes="1" bibitcount="24" bicompression="WMV3"/>
      </videoinfoheader>
    </wmmediatype>
  </streamconfig>
</profile>)")
        .arg(audioRate)
        .arg(videoRate);
}

QByteArray utf16WithBom(const QString &text)
{
    // FF FE announces little-endian text while utf16() gives units in the host's order, so the two
    // agree on a little-endian host only. Each unit takes two bytes, hence size() * 2.
    QByteArray out("\xff\xfe", 2);
    out.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    return out;
}

// codec_type,codec_name,width,height,r_frame_rate,sample_rate,channels,bit_rate per stream.
QStringList streams(const QString &file)
{
    // The compact writer prints one line of key=value fields per stream, joined by '|'. ffprobe
    // keeps its own field order whatever order is asked for, so a pattern spanning several fields
    // must put codec_name before codec_type.
    return ffprobe(file,
        { "-show_entries", "stream=codec_type,codec_name,width,height,r_frame_rate,sample_rate,channels,bit_rate",
            "-of", "compact=p=0:nk=0" })
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Bits per second of a stream's packets over the file's duration.
double measuredRate(const QString &file, const char *stream)
{
    const QStringList sizes
        = ffprobe(file, { "-select_streams", stream, "-show_entries", "packet=size", "-of", "csv=p=0" })
              .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    double bytes = 0;
    for (const QString &s : sizes)
        bytes += s.toDouble();
    const double duration
        = ffprobe(file, { "-show_entries", "format=duration", "-of", "csv=p=0" }).trimmed().toDouble();
    // 75000 bytes over 2 s give 75000 * 8 / 2 = 300000. A missing duration converts to 0 and
    // yields a rate of 0, which fails the caller's lower bound.
    return duration > 0 ? bytes * 8 / duration : 0;
}

class AsfEncoding : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp() keeps the test body from running, so the bodies can rely on
        // the media set and the profile file.
        ASSERT_TRUE(Media::get().ok());
        m_profile = m_dir.filePath(QStringLiteral("Test Profile.prx"));
        ASSERT_TRUE(tavrel::test::writeAll(m_profile, utf16WithBom(profileText(64000, 300000))));
    }
    // gtest builds a new fixture for each test, so the outputs start fresh and go away with the
    // folder.
    QTemporaryDir m_dir;
    QString m_profile;
};

// The source is 640x480 with mono sound at 48 kHz, so 320x240, 44100 Hz and two channels in the
// result come from the profile.
TEST_F(AsfEncoding, ProfileFileGivesBitRatesSizeAndRate)
{
    const QString out = m_dir.filePath(QStringLiteral("out.wmv"));
    const RunResult r = audrix(
        { "if=" + Media::get().path("source.avi"), "of=" + out, "/f:wmv", "profilename=" + m_profile }, m_dir.path());
    EXPECT_EQ(r.exitCode, 0);
    // As the exit code does not tell success from failure, this pattern does. The progress group
    // may match zero times, so a run that prints no progress passes too.
    static const QRegularExpression shape(QStringLiteral(
        "^Converting, please wait...\\nIt may take several minutes or more, this depends on size of files and "
        "selected profile.\\n(<param status=\"Running\" [^\\n]*/>\\n)*\\nConverting successfully. "
        "[0-9]{2}:[0-9]{2}:[0-9]{2} taken.$"));
    EXPECT_TRUE(shape.match(QString::fromUtf8(r.out)).hasMatch()) << r.out.toStdString();
    const QStringList s = streams(out);
    ASSERT_EQ(s.size(), 2) << s.join(QLatin1Char('|')).toStdString();
    const QString all = s.join(QLatin1Char('|'));
    // The profile asks for WMV3, but the picture is expected as wmv2.
    EXPECT_TRUE(all.contains(QStringLiteral("codec_name=wmv2|codec_type=video|width=320|height=240")))
        << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("r_frame_rate=25/1"))) << all.toStdString();
    // The two streams may be listed in either order.
    const QString audio = s[0].contains(QStringLiteral("codec_type=audio")) ? s[0] : s[1];
    for (const char *field : { "codec_name=wmav2", "sample_rate=44100", "channels=2", "bit_rate=64000" })
        EXPECT_TRUE(audio.contains(QLatin1String(field))) << field << " in " << audio.toStdString();
    const double video = measuredRate(out, "v:0");
    // Rate control only approaches its target on two seconds of picture, so 150000 to 480000 is
    // accepted around 300000.
    EXPECT_GT(video, 300000 * 0.5);
    EXPECT_LT(video, 300000 * 1.6);
}

// Input and profile both have a picture stream, so it is /f:wma that leaves a single audio stream.
TEST_F(AsfEncoding, WmaKindLeavesThePictureOut)
{
    const QString out = m_dir.filePath(QStringLiteral("out.wma"));
    const RunResult r = audrix(
        { "if=" + Media::get().path("video.wmv"), "of=" + out, "/f:wma", "profilename=" + m_profile }, m_dir.path());
    EXPECT_EQ(r.exitCode, 0);
    const QStringList s = streams(out);
    ASSERT_EQ(s.size(), 1) << s.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(s[0].contains(QStringLiteral("codec_type=audio"))) << s[0].toStdString();
    EXPECT_TRUE(s[0].contains(QStringLiteral("bit_rate=64000"))) << s[0].toStdString();
}

TEST_F(AsfEncoding, SecondAudioStreamAndBuiltInProfile)
{
    const QString out = m_dir.filePath(QStringLiteral("second.wma"));
    // Streams of /c: count from 1, so 2 is the mono stream of two44.wma. No profile file is named,
    // and the source was encoded at 96k, so the 64000 below is not its own rate.
    const RunResult r = audrix({ "if=" + Media::get().path("two44.wma"), "of=" + out, "/f:wma", "/c:2", "/v8" });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.contains("Converting successfully.")) << r.out.toStdString();
    const QStringList s = streams(out);
    ASSERT_EQ(s.size(), 1);
    EXPECT_TRUE(s[0].contains(QStringLiteral("bit_rate=64000"))) << s[0].toStdString();
    // A third stream does not exist.
    const RunResult none = audrix({ "if=" + Media::get().path("two44.wma"), "of=" + out, "/f:wma", "/c:3" });
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_TRUE(none.out.endsWith("Converting failed.\nError : the stream list selects no audio stream.\n\n"
                                  "AsfConverter:BuildGraph\n"))
        << none.out.toStdString();
}

// The profile breaks off inside its first tag. The failure must be the first thing printed, and no
// output file may be left behind.
TEST_F(AsfEncoding, UnreadableProfileFailsTheJob)
{
    const QString bad = m_dir.filePath(QStringLiteral("bad.prx"));
    ASSERT_TRUE(tavrel::test::writeAll(bad, QByteArray("<profile")));
    const QString out = m_dir.filePath(QStringLiteral("x.wma"));
    const RunResult r = audrix({ "if=" + Media::get().path("one48.wma"), "of=" + out, "/f:wma", "profilename=" + bad });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.startsWith("Converting failed.\nInvalid data found when processing input\n"))
        << r.out.toStdString();
    EXPECT_FALSE(QFile::exists(out));
}

TEST(AsfProfileReader, EncodingsAndRefusals)
{
    AsfProfileData p;
    const QString text = profileText(64000, 300000);
    const QByteArray bom = utf16WithBom(text);
    ASSERT_EQ(ParseAsfProfile(reinterpret_cast<const uint8_t *>(bom.constData()), size_t(bom.size()), &p), S_OK);
    EXPECT_EQ(p.name, "Test 320");
    // Fatal, because both pointers are dereferenced below.
    ASSERT_NE(p.Audio(), nullptr);
    ASSERT_NE(p.Video(), nullptr);
    EXPECT_EQ(p.Audio()->bitrate, 64000);
    EXPECT_EQ(p.Audio()->sampleRate, 44100);
    EXPECT_EQ(p.Audio()->channels, 2);
    EXPECT_EQ(p.Video()->bitrate, 300000);
    EXPECT_EQ(p.Video()->width, 320);
    EXPECT_EQ(p.Video()->height, 240);
    EXPECT_EQ(p.Video()->frameTime, 400000);

    // Without the mark and with a zero unit at the end, this is bare UTF-16 that the reader must
    // recognise from its contents.
    const QByteArray plain = bom.mid(2) + QByteArray(2, '\0');
    AsfProfileData q;
    EXPECT_EQ(ParseAsfProfile(reinterpret_cast<const uint8_t *>(plain.constData()), size_t(plain.size()), &q), S_OK);
    EXPECT_EQ(q.streams.size(), 2u);
    const QByteArray utf8 = text.toUtf8();
    EXPECT_EQ(ParseAsfProfile(reinterpret_cast<const uint8_t *>(utf8.constData()), size_t(utf8.size()), &q), S_OK);

    // Only AVERROR_INVALIDDATA counts as a refusal; another error code fails the check.
    auto refused = [](const QString &t) {
        const QByteArray b = t.toUtf8();
        AsfProfileData d;
        return ParseAsfProfile(reinterpret_cast<const uint8_t *>(b.constData()), size_t(b.size()), &d)
            == AVERROR_INVALIDDATA;
    };
    EXPECT_TRUE(refused(QStringLiteral("not xml")));
    // Well-formed XML, but without a single stream.
    EXPECT_TRUE(refused(QStringLiteral("<profile/>")));
    EXPECT_TRUE(refused(profileText(0, 300000)));
    // replace() changes nothing when its pattern is not found, and the still valid profile would
    // then fail this check, so the patterns must follow the wording of profileText().
    EXPECT_TRUE(refused(profileText(64000, 300000).replace(QStringLiteral("biwidth=\"320\""), QStringLiteral("biwidth=\"99999\""))));
    EXPECT_TRUE(refused(profileText(64000, 300000).replace(QStringLiteral("nChannels=\"2\""), QStringLiteral("nChannels=\"x\""))));
    const QByteArray huge(int(kMaxProfileBytes) + 2, ' ');
    EXPECT_EQ(ParseAsfProfile(reinterpret_cast<const uint8_t *>(huge.constData()), size_t(huge.size()), &q),
        AVERROR_INVALIDDATA);
}

} // namespace

} // namespace asf_test_unit
