// MXF track files through MyFile: descriptors from the clip description,
// the writer identification, frames in and out, the temporary name and
// the single finalise, and what FFmpeg and MediaInfo make of our files.

#include "essencefixture.h"

#include "mediafile/mxftrack.h"
#include "mediafile/myfile.h"

#include "testutil.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>

namespace mxftrack_test_unit {

using namespace essencetest;
using namespace ASDCP;

namespace
{

// Every test gets an empty folder of its own, so a test can compare files() with an exact list and
// so prove that no temporary file has been left behind.
class MxfFiles : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    // The name is read as UTF-8, so that literals with letters outside ASCII reach the disk
    // unharmed; NonAsciiPathsAreUtf8 depends on it.
    QString path(const char *name) const { return dir.filePath(QString::fromUtf8(name)); }
    QStringList files() const { return names(dir.path()); }
};

// Numerator and denominator are compared one by one, so an equal value in another form, such as
// 50/2 for 25/1, fails. The text passed as what names the case in the message.
void expectRational(const Rational &r, int num, int den, const char *what)
{
    EXPECT_EQ(r.Numerator, num) << what;
    EXPECT_EQ(r.Denominator, den) << what;
}

TEST(MxfDescriptors, PicturesOfTheLongGopKinds)
{
    // Long-GOP tracks keep whole frames even when interlaced: 1080 50i stays at 25/1 with layout 1
    // and full height. 3D doubles the sample rate alone, 25 to 50 or 24000 to 48000 over 1001, and
    // the whole-number frame rate rounds 23.976 up to 24. Chroma 1 expects subsampling 2 by 2 with
    // siting 3, chroma 2 expects 2 by 1 with siting 4, and 0 and 3 expect 1 by 1 with siting 0.
    struct Case {
        const char *standard;
        int dual3d, chroma;
        int rateNum, rateDen, frameRate, sampleNum;
        int layout, content, hs, vs, siting;
    } cases[] = {
        { "1080 50i", 0, 1, 25, 1, 25, 25, 1, 2, 2, 2, 3 },
        { "1080 50i", 1, 2, 25, 1, 25, 50, 1, 2, 2, 1, 4 },
        { "1080 25p", 0, 3, 25, 1, 25, 25, 0, 1, 1, 1, 0 },
        { "1080 23.98p", 1, 0, 24000, 1001, 24, 48000, 0, 1, 1, 1, 0 },
        { "720 59.94p", 0, 2, 60000, 1001, 60, 60000, 0, 1, 2, 1, 4 },
        { "NTSC", 0, 1, 30000, 1001, 30, 30000, 1, 2, 2, 2, 3 },
    };
    for (const Case &c : cases) {
        KrvMedia m = media(c.standard);
        m.dual3d = c.dual3d;
        m.video_chroma = c.chroma;
        m.video_bitrate = 50000000;
        const MPEG2::VideoDescriptor d = Mxf::videoDescriptorFor(m, 4, 8);
        const std::string at = std::string(c.standard) + " 3d " + std::to_string(c.dual3d);
        expectRational(d.EditRate, c.rateNum, c.rateDen, at.c_str());
        EXPECT_EQ(d.FrameRate, ui32_t(c.frameRate)) << at;
        expectRational(d.SampleRate, c.sampleNum, c.rateDen, at.c_str());
        EXPECT_EQ(d.FrameLayout, c.layout) << at;
        EXPECT_EQ(d.CodedContentType, c.content) << at;
        EXPECT_EQ(d.HorizontalSubsampling, ui32_t(c.hs)) << at;
        EXPECT_EQ(d.VerticalSubsampling, ui32_t(c.vs)) << at;
        EXPECT_EQ(d.ColorSiting, c.siting) << at;
        EXPECT_EQ(d.StoredWidth, ui32_t(m.video_width));
        EXPECT_EQ(d.StoredHeight, ui32_t(m.video_height));
        EXPECT_EQ(d.ComponentDepth, 8u);
        EXPECT_FALSE(d.LowDelay);
        EXPECT_EQ(d.BitRate, 50000000u);
        // Profile 4 goes into the upper four bits and level 8 into the lower four: 4 * 16 + 8 =
        // 0x48.
        EXPECT_EQ(d.ProfileAndLevel, 0x48);
        // The length is not known while the descriptor is built, so it starts at 0. The tests
        // below that read a finished file find the real one.
        EXPECT_EQ(d.ContainerDuration, 0u);
    }
    // Aspect: 4/3 only for the aspect class 2 (a standard-definition clip
    // without a pixel aspect ratio), and profile and level share one byte.
    KrvMedia sd = media("PAL");
    EXPECT_EQ(Mxf::videoDescriptorFor(sd, 5, 15).AspectRatio, Rational(4, 3));
    EXPECT_EQ(Mxf::videoDescriptorFor(sd, 5, 15).ProfileAndLevel, 0x5F);
    EXPECT_EQ(Mxf::videoDescriptorFor(media("1080 25p"), 1, 4).AspectRatio, Rational(16, 9));
}

TEST(MxfDescriptors, JpegTwoThousandPictures)
{
    // Here an edit unit is a field: 1080 50i becomes 50/1 with 540 lines, where the long-GOP kinds
    // keep 25/1 and 1080. 3D again doubles the sample rate only, so the second row has an edit
    // rate of 50 and a sample rate of 100.
    struct Case {
        const char *standard;
        int height, dual3d, chroma;
        int editNum, editDen, sampleNum, storedHeight, layout;
    } cases[] = {
        // Interlaced standards store fields.
        { "1080 50i", 1080, 0, 2, 50, 1, 50, 540, 1 },
        { "1080 50i", 1080, 1, 2, 50, 1, 100, 540, 1 },
        { "1080 59.94i", 1080, 0, 1, 60000, 1001, 60000, 540, 1 },
        { "1080 25p", 1080, 0, 2, 25, 1, 25, 1080, 0 },
        { "1080 23.98p", 1080, 1, 1, 24000, 1001, 48000, 1080, 0 },
        { "1080 24p", 1080, 1, 1, 24, 1, 48, 1080, 0 },
    };
    for (const Case &c : cases) {
        KrvMedia m = media(c.standard, 1920, c.height);
        m.dual3d = c.dual3d;
        m.video_chroma = c.chroma;
        m.bit_precision = 10;
        const JP2K::PictureDescriptor d = Mxf::pictureDescriptorFor(m);
        const std::string at = std::string(c.standard) + " 3d " + std::to_string(c.dual3d);
        expectRational(d.EditRate, c.editNum, c.editDen, at.c_str());
        expectRational(d.SampleRate, c.sampleNum, c.editDen, at.c_str());
        EXPECT_EQ(d.StoredHeight, ui32_t(c.storedHeight)) << at;
        EXPECT_EQ(d.Ysize, ui32_t(c.storedHeight)) << at;
        EXPECT_EQ(d.YTsize, ui32_t(c.storedHeight)) << at;
        EXPECT_EQ(d.FrameLayout, c.layout) << at;
        EXPECT_EQ(d.StoredWidth, 1920u);
        EXPECT_EQ(d.Xsize, 1920u);
        EXPECT_EQ(d.XTsize, 1920u);
        // One sum checks four offsets: the values are unsigned, so short of a wraparound they add
        // up to zero only when all four are zero.
        EXPECT_EQ(d.XOsize + d.YOsize + d.XTOsize + d.YTOsize, 0u);
        EXPECT_EQ(d.Csize, 3);
        if (c.chroma == 2) {
            EXPECT_EQ(d.Rsize, 0) << at;
            // Ssize holds the bit depth less one, so 10 bits are stored as 9. The 2 under XRsize
            // for the second and third components means that chroma has half the samples across,
            // and the 1 under YRsize that it has all the lines.
            const int want[3][3] = { { 9, 1, 1 }, { 9, 2, 1 }, { 9, 2, 1 } };
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(d.ImageComponents[i].Ssize, want[i][0]) << at << " component " << i;
                EXPECT_EQ(d.ImageComponents[i].XRsize, want[i][1]) << at;
                EXPECT_EQ(d.ImageComponents[i].YRsize, want[i][2]) << at;
            }
        } else {
            // For any chroma other than 2 the expected Ssize is 11, that is 12 bits, although the
            // description says 10. In this branch bit_precision does not reach the descriptor, and
            // no component is subsampled.
            EXPECT_EQ(d.Rsize, 3) << at;
            for (const auto &comp : d.ImageComponents) {
                EXPECT_EQ(comp.Ssize, 11) << at;
                EXPECT_EQ(comp.XRsize, 1);
                EXPECT_EQ(comp.YRsize, 1);
            }
        }
    }
}

TEST(MxfDescriptors, Sound)
{
    // For types 5 and 11 odd track counts go up to whole pairs: 3 tracks give 4 channels and 1
    // gives 2. Types 10 and 13 give 8 channels for 2 or 5 tracks. The other numbers follow: type
    // 11 with 4 channels of 24 bits aligns to 4 * 3 = 12 bytes, and 12 * 48000 = 576000, so bps
    // counts bytes a second.
    struct Case {
        int streamType, tracks;
        ui32_t channels, bits, align, bps;
    } cases[] = {
        { 5, 3, 4, 16, 8, 384000 },
        { 5, 2, 2, 16, 4, 192000 },
        { 5, 1, 2, 16, 4, 192000 },
        { 10, 2, 8, 16, 16, 768000 },
        { 13, 5, 8, 16, 16, 768000 },
        { 7, 6, 6, 24, 18, 864000 },
        { 11, 3, 4, 24, 12, 576000 },
        { 12, 16, 16, 24, 48, 2304000 },
        { 14, 2, 2, 24, 6, 288000 },
        { 15, 8, 8, 24, 24, 1152000 },
    };
    for (const Case &c : cases) {
        KrvMedia m = media("1080 29.97p");
        m.stream_type = c.streamType;
        m.audio_tracks = c.tracks;
        const PCM::AudioDescriptor d = Mxf::audioDescriptorFor(m);
        EXPECT_EQ(d.ChannelCount, c.channels) << c.streamType << "/" << c.tracks;
        EXPECT_EQ(d.QuantizationBits, c.bits) << c.streamType;
        EXPECT_EQ(d.BlockAlign, c.align) << c.streamType;
        EXPECT_EQ(d.AvgBps, c.bps) << c.streamType;
        // SampleRate carries the edit rate of the picture, here 30000/1001, while the rate of the
        // sound itself stays at 48000 in AudioSamplingRate. Mixing up the two would give edit
        // units of the wrong length.
        EXPECT_EQ(d.SampleRate, Rational(30000, 1001));
        EXPECT_EQ(d.AudioSamplingRate, Rational(48000, 1));
        EXPECT_EQ(d.Locked, 0u);
        EXPECT_EQ(d.LinkedTrackID, 1u);
    }
}

// Repeatable filler whose frames all differ in length and in contents: from a size of 300 they are
// 300, 307 and 314 bytes long, and frame i starts with the value 17 * i, cut to a byte. A frame
// that is swapped, repeated or cut off therefore shows. The bytes are no decodable picture, which
// is enough for tests of the container.
std::vector<QByteArray> syntheticFrames(int count, int size)
{
    std::vector<QByteArray> frames;
    for (int i = 0; i < count; ++i) {
        QByteArray b(size + 7 * i, '\0');
        for (int k = 0; k < b.size(); ++k)
            b[k] = char((k * 31 + i * 17) & 0xFF);
        frames.push_back(b);
    }
    return frames;
}

// Writes frames through MyFile and closes it.
bool writeTrack(int type, const QString &p, const KrvMedia &m, const std::vector<QByteArray> &frames,
    int profile = 0, int level = 0)
{
    // Problems are recorded with ADD_FAILURE and a false result, because the ASSERT macros cannot
    // be used in a function that returns a value. Callers wrap the call in ASSERT_TRUE to stop
    // there.
    MyFile f;
    if (!f.OpenWrite(type, p, &m, profile, level, &m)) {
        ADD_FAILURE() << f.LastError().toStdString();
        return false;
    }
    for (size_t i = 0; i < frames.size(); ++i) {
        if (!f.WriteFrame(qint64(i), frames[i].constData(), frames[i].size())) {
            ADD_FAILURE() << f.LastError().toStdString();
            return false;
        }
    }
    // Closed by hand and not left to the destructor, so that a failed finalise reaches the test
    // with its text. With 0 the file records the length that was written;
    // DurationGivenAtCloseIsRecorded shows what another number does.
    if (!f.Close(0)) {
        ADD_FAILURE() << f.LastError().toStdString();
        return false;
    }
    return true;
}

TEST_F(MxfFiles, DescriptorsReadBackFromTheFiles)
{
    // Interlaced JPEG 2000: fields at 50/1 with 540 lines; 3D doubles the
    // sample rate.
    KrvMedia m = media("1080 50i", 256, 1080);
    m.dual3d = 1;
    // Eight codestreams give a duration of 4, since in 3D the two eyes share an edit unit. In
    // InterlacedJpegTwoThousandIsStoredAsFields the same number without 3D gives 8.
    ASSERT_TRUE(writeTrack(FILE_MXF_JPEG2000, path("v.mxf"), m, syntheticFrames(8, 300)));
    MyFile j;
    ASSERT_TRUE(j.Open(FILE_MXF_JPEG2000, path("v.mxf"))) << j.LastError().toStdString();
    ASSERT_NE(j.GetPictureDescriptor(), nullptr);
    EXPECT_EQ(j.GetPictureDescriptor()->EditRate, Rational(50, 1));
    EXPECT_EQ(j.GetPictureDescriptor()->SampleRate, Rational(100, 1));
    EXPECT_EQ(j.GetPictureDescriptor()->StoredHeight, 540u);
    EXPECT_EQ(j.GetPictureDescriptor()->FrameLayout, 1);
    EXPECT_EQ(j.GetPictureDescriptor()->ContainerDuration, 4u) << "two pictures per edit unit";
    // The descriptor of a kind that the track does not have is null, so callers must check the
    // pointer before they use it.
    EXPECT_EQ(j.GetAudioDescriptor(), nullptr);

    struct Sound {
        int streamType, tracks;
        ui32_t channels, bits;
    } sounds[] = { { 5, 3, 4, 16 }, { 10, 2, 8, 16 }, { 11, 6, 6, 24 } };
    for (const Sound &s : sounds) {
        KrvMedia a = media("1080 25p");
        a.stream_type = s.streamType;
        a.audio_tracks = s.tracks;
        // At 25 units a second a unit has 1920 samples. The first row, 3 tracks of type 5, becomes
        // 4 channels of 2 bytes, so 15360 bytes are written per unit. The size has to follow the
        // channel count in the descriptor, not the number of tracks.
        const int unit = 1920 * int(s.channels) * int(s.bits / 8);
        // Written under a type that names the picture format as well and read back under plain
        // FILE_MXF_PCM. The path is the same in every round, so each file takes the place of the
        // one before.
        ASSERT_TRUE(writeTrack(FILE_MXF_PCM_JP2K, path("a.mxf"), a, std::vector<QByteArray>(3, QByteArray(unit, 'x'))));
        MyFile r;
        ASSERT_TRUE(r.Open(FILE_MXF_PCM, path("a.mxf"))) << r.LastError().toStdString();
        ASSERT_NE(r.GetAudioDescriptor(), nullptr);
        EXPECT_EQ(r.GetAudioDescriptor()->ChannelCount, s.channels) << s.streamType;
        EXPECT_EQ(r.GetAudioDescriptor()->QuantizationBits, s.bits) << s.streamType;
        EXPECT_EQ(r.GetAudioDescriptor()->ContainerDuration, 3u);
    }

    KrvMedia v = media("1080 59.94i");
    v.video_bitrate = 40000000;
    ASSERT_TRUE(writeTrack(FILE_MXF_AVC, path("h.mxf"), v, syntheticFrames(2, 100), 6, 9));
    MyFile h;
    ASSERT_TRUE(h.Open(FILE_MXF_AVC, path("h.mxf")));
    ASSERT_NE(h.GetVideoDescriptor(), nullptr);
    // Profile 6 and level 9, given to OpenWrite through writeTrack, come back as the single byte
    // 0x69.
    EXPECT_EQ(h.GetVideoDescriptor()->ProfileAndLevel, 0x69);
    EXPECT_EQ(h.GetVideoDescriptor()->BitRate, 40000000u);
    EXPECT_EQ(h.GetVideoDescriptor()->ContainerDuration, 2u);
    EXPECT_EQ(h.GetVideoDescriptor()->FrameLayout, 1);
}

TEST_F(MxfFiles, WriterIdentification)
{
    // Packaging 1 gives SMPTE labels for JPEG 2000 and for sound, and the values 2 and 0 give
    // Interop. The MPEG-2 and VC-1 picture tracks are expected to have Interop labels even with
    // packaging 1.
    struct Case {
        int type, packaging;
        LabelSet_t labels;
    } cases[] = {
        { FILE_MXF_JPEG2000, 1, LS_MXF_SMPTE },
        { FILE_MXF_JPEG2000, 2, LS_MXF_INTEROP },
        { FILE_MXF_PCM_MPEG2, 1, LS_MXF_SMPTE },
        { FILE_MXF_PCM_AVC, 0, LS_MXF_INTEROP },
        { FILE_MXF_MPEG2, 1, LS_MXF_INTEROP },
        { FILE_MXF_VC1, 1, LS_MXF_INTEROP },
    };
    for (const Case &c : cases) {
        KrvMedia m = media("1080 25p", 256, 144);
        m.packaging_format = c.packaging;
        const QString p = path("id.mxf");
        ASSERT_TRUE(writeTrack(c.type, p, m, syntheticFrames(2, myFileIsPcmType(c.type) ? 7680 : 200)));
        WriterInfo info;
        const QByteArray name = QFile::encodeName(p);
        // Starts as a failure, so the result counts as a success only if one of the readers has
        // really opened the file. The library's readers are used directly, one class per kind of
        // essence, which checks the file without going back through MyFile.
        Result_t r = RESULT_FAIL;
        if (c.type == FILE_MXF_JPEG2000) {
            JP2K::MXFReader reader;
            r = reader.OpenRead(name.constData());
            reader.FillWriterInfo(info);
        } else if (c.type == FILE_MXF_MPEG2) {
            MPEG2::MXFReader reader;
            r = reader.OpenRead(name.constData());
            reader.FillWriterInfo(info);
        } else if (c.type == FILE_MXF_VC1) {
            VC1::MXFReader reader;
            r = reader.OpenRead(name.constData());
            reader.FillWriterInfo(info);
        } else {
            PCM::MXFReader reader;
            r = reader.OpenRead(name.constData());
            reader.FillWriterInfo(info);
        }
        ASSERT_TRUE(r.Success()) << c.type;
        // Both ids are wrapped in byte arrays so that their 16 bytes are compared; comparing the
        // arrays themselves would compare addresses.
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(info.ProductUUID), 16),
            QByteArray(reinterpret_cast<const char *>(Mxf::kProductUuid), 16));
        // The asset id has to come from the track's own kind: a sound file carries the clip's
        // audio_uuid and a picture file its video_uuid. One id for both would make the two tracks
        // of a clip look like the same asset.
        const KrvUuid &asset = myFileIsPcmType(c.type) ? m.audio_uuid : m.video_uuid;
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(info.AssetUUID), 16),
            QByteArray(reinterpret_cast<const char *>(asset.bytes), 16))
            << "type " << c.type;
        EXPECT_EQ(info.CompanyName, "Velmora Labs, Inc.");
        EXPECT_EQ(info.ProductName, "Tavrel");
        EXPECT_EQ(info.ProductVersion, "5.2.11");
        EXPECT_EQ(info.LabelSetType, c.labels) << "type " << c.type << " packaging " << c.packaging;
        EXPECT_FALSE(info.EncryptedEssence);
    }
}

TEST_F(MxfFiles, RefusedTypesTouchNothing)
{
    // A file already stands under the target name. A refused type must leave it as it is, so the
    // type has to be checked before anything at that path is opened for writing or replaced.
    const QString p = path("kept.mxf");
    ASSERT_TRUE(tavrel::test::writeAll(p, QByteArray("old contents")));
    const KrvMedia m = media("1080 25p");
    struct Case {
        int type;
        const char *text;
    } cases[] = {
        { 0, "Error: Please use PCM_JP2K or PCM_MPEG2" },
        { 99, "Error: Unknown MXF type." },
    };
    for (const Case &c : cases) {
        Mxf mxf;
        EXPECT_FALSE(mxf.Create(c.type, p, m, 0, 0, m));
        EXPECT_EQ(tavrel::test::readAll(p), QByteArray("old contents")) << c.type;
    }
    // Type 0 is refused with a different text at each level: this longer one comes from Mxf
    // itself, and the one in the table is what MyFile reports.
    Mxf zero;
    zero.Create(0, p, m, 0, 0, m);
    EXPECT_EQ(zero.ErrorText(),
        QStringLiteral("Error: Please use FILE_MXF_PCM_MPEG2 or FILE_MXF_PCM_JP2K or FILE_MXF_PCM_AVC or "
                       "FILE_MXF_PCM_VC1."));
    for (const Case &c : cases) {
        MyFile f;
        EXPECT_FALSE(f.OpenWrite(c.type, p, &m, 0, 0, &m));
        if (c.type == 0) {
            EXPECT_EQ(f.LastError(), QString::fromLatin1(c.text));
        }
        EXPECT_EQ(tavrel::test::readAll(p), QByteArray("old contents")) << c.type;
    }
    // The old file is also the only one in the folder, so the refused calls have left no temporary
    // file either.
    EXPECT_EQ(files(), QStringList { QStringLiteral("kept.mxf") });
}

TEST_F(MxfFiles, WrittenUnderATemporaryNameAndRenamedOnce)
{
    const QString p = path("clip.vid.mxf");
    // An earlier file under the final name makes it visible when the new one takes its place.
    ASSERT_TRUE(tavrel::test::writeAll(p, QByteArray("the previous take")));
    const KrvMedia m = media("1080 25p", 256, 144);
    const std::vector<QByteArray> frames = syntheticFrames(3, 500);
    MyFile f;
    ASSERT_TRUE(f.OpenWrite(FILE_MXF_JPEG2000, p, &m, 0, 0, &m));
    for (size_t i = 0; i < frames.size(); ++i)
        ASSERT_TRUE(f.WriteFrame(qint64(i), frames[i].constData(), frames[i].size()));
    // Until the finalise the old file stays, and the new one is a
    // temporary file in the same folder.
    EXPECT_EQ(tavrel::test::readAll(p), QByteArray("the previous take"));
    // Two names are expected, the old file and the temporary one. The temporary name itself is not
    // fixed by the test; what matters is that it lies in the same folder, where a rename needs no
    // copying.
    const QStringList during = files();
    ASSERT_EQ(during.size(), 2) << during.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(during.contains(QStringLiteral("clip.vid.mxf")));

    ASSERT_TRUE(f.Close(0)) << f.LastError().toStdString();
    EXPECT_EQ(files(), QStringList { QStringLiteral("clip.vid.mxf") });
    const QByteArray finished = tavrel::test::readAll(p);
    // The three frames have 500, 507 and 514 bytes, 1521 in all, so a finished file must be larger
    // than 1500.
    EXPECT_GT(finished.size(), 1500);
    // Close may be called again after the work is done: it returns true, sets no error text and
    // leaves the file alone. The same holds with a length of 25, which does not match the three
    // frames; the comparison of the bytes proves that it is not written.
    EXPECT_TRUE(f.Close(0)) << "the second close finalises nothing";
    EXPECT_TRUE(f.LastError().isEmpty());
    EXPECT_TRUE(f.Close(25));
    EXPECT_EQ(tavrel::test::readAll(p), finished);

    MyFile r;
    ASSERT_TRUE(r.Open(FILE_MXF_JPEG2000, p));
    EXPECT_EQ(r.GetPictureDescriptor()->ContainerDuration, 3u);
}

TEST_F(MxfFiles, DestructionFinalisesAndAFailedFinaliseIsReportedAndLeavesNothing)
{
    const KrvMedia m = media("1080 25p", 256, 144);
    {
        // The block ends without a Close, so the destructor has to finalise the file and give it
        // its final name; otherwise the reader below would find nothing to open.
        MyFile f;
        ASSERT_TRUE(f.OpenWrite(FILE_MXF_MPEG2, path("kept.mxf"), &m, 4, 8, &m));
        const QByteArray frame(100, 'm');
        ASSERT_TRUE(f.WriteFrame(0, frame.constData(), frame.size()));
    }
    MyFile r;
    ASSERT_TRUE(r.Open(FILE_MXF_MPEG2, path("kept.mxf")));
    EXPECT_EQ(r.GetVideoDescriptor()->ContainerDuration, 1u);

    // A writer without frames cannot finish its file.
    {
        MyFile f;
        // No frame is written, so the finalise fails and Close reports it once. The second Close
        // returns true because there is no longer a file to finish; a caller has to look at the
        // first result.
        ASSERT_TRUE(f.OpenWrite(FILE_MXF_PCM_VC1, path("empty.mxf"), &m, 0, 0, &m));
        EXPECT_FALSE(f.Close(0));
        EXPECT_EQ(f.LastError(), QStringLiteral("Error: Failed to finalize MXF audio file."));
        EXPECT_TRUE(f.Close(0)) << "not tried again";
    }
    // After the failure neither empty.mxf nor its temporary file remains.
    EXPECT_EQ(files(), QStringList { QStringLiteral("kept.mxf") });
}

TEST_F(MxfFiles, DurationGivenAtCloseIsRecorded)
{
    const KrvMedia m = media("1080 25p", 256, 144);
    MyFile f;
    ASSERT_TRUE(f.OpenWrite(FILE_MXF_JPEG2000, path("d.mxf"), &m, 0, 0, &m));
    const QByteArray frame(64, 'j');
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(f.WriteFrame(i, frame.constData(), frame.size()));
    // Five frames are written but 3 is recorded: a number other than 0 takes the place of the
    // count of frames written. The other tests pass 0 and read back the written length.
    ASSERT_TRUE(f.Close(3));
    MyFile r;
    ASSERT_TRUE(r.Open(FILE_MXF_JPEG2000, path("d.mxf")));
    EXPECT_EQ(r.GetPictureDescriptor()->ContainerDuration, 3u);
}

TEST_F(MxfFiles, NonAsciiPathsAreUtf8)
{
    const KrvMedia m = media("1080 25p", 256, 144);
    ASSERT_TRUE(writeTrack(FILE_MXF_PCM_JP2K, path("Bühne 音.aud.mxf"), m, { QByteArray(7680, 's') }));
    // The name on disk is built here from UTF-8 bytes and checked with a plain system call.
    // Reading back through MyFile alone would not do, since the same wrong conversion in writing
    // and reading would cancel itself out.
    const QByteArray onDisk = dir.path().toUtf8() + "/" + QStringLiteral("Bühne 音.aud.mxf").toUtf8();
    EXPECT_EQ(::access(onDisk.constData(), F_OK), 0);
    MyFile r;
    EXPECT_TRUE(r.Open(FILE_MXF_PCM, path("Bühne 音.aud.mxf"))) << r.LastError().toStdString();
}

// 29.97 sound: edit units of 1602 and 1601 samples in the five-unit
// cadence, 24-bit in six channels.
TEST_F(MxfFiles, SoundAt2997KeepsEveryUnitAndFFmpegReadsIt)
{
    // A missing tool fails the test and does not skip it, so the checks against other programs
    // cannot drop out unnoticed.
    ASSERT_TRUE(installed("ffmpeg") && installed("ffprobe") && installed("mediainfo"));
    KrvMedia m = media("1080 29.97p");
    m.stream_type = 11;
    m.audio_tracks = 6;
    // At 30000/1001 units a second a unit would need 48000 * 1001 / 30000 = 1601.6 samples. The
    // cadence spreads the fraction: 1602 + 1601 + 1602 + 1601 + 1602 = 8008, exactly five units'
    // worth.
    const int cadence[5] = { 1602, 1601, 1602, 1601, 1602 };
    std::vector<QByteArray> units;
    QByteArray all;
    for (int n = 0; n < 10; ++n) {
        // A sample in six channels of 3 bytes takes 18 bytes, so the units are 28836 or 28818
        // bytes long. The contents depend on n, so two units of the same length still differ.
        QByteArray u(cadence[n % 5] * 6 * 3, '\0');
        for (int k = 0; k < u.size(); ++k)
            u[k] = char((k * 7 + n * 13) & 0xFF);
        units.push_back(u);
        all += u;
    }
    const QString p = path("clip.aud.mxf");
    ASSERT_TRUE(writeTrack(FILE_MXF_PCM_JP2K, p, m, units));

    MyFile r;
    ASSERT_TRUE(r.Open(FILE_MXF_PCM, p));
    EXPECT_EQ(r.GetAudioDescriptor()->ContainerDuration, 10u);
    for (int n = 0; n < 10; ++n) {
        // The buffer comes in without any capacity and ReadFrame makes it large enough for the
        // longer unit. A unit of 1601 samples then fills 28818 of 28836 bytes, so the data must be
        // cut at Size() and not at Capacity().
        PCM::FrameBuffer fb;
        ASSERT_TRUE(r.ReadFrame(n, fb)) << n << r.LastError().toStdString();
        EXPECT_EQ(fb.Capacity(), 1602u * 18) << "one unit of the larger size";
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(fb.RoData()), int(fb.Size())), units[size_t(n)]) << n;
    }
    PCM::FrameBuffer fb;
    // The limits of the index: 10 equals the number of units, passes the range check and fails as
    // a read; 11 is stopped by the check with its own text; -1 is again reported as a failed read.
    EXPECT_FALSE(r.ReadFrame(10, fb));
    EXPECT_EQ(r.LastError(), QStringLiteral("Error: Failed to read frame 10."));
    EXPECT_FALSE(r.ReadFrame(11, fb));
    EXPECT_EQ(r.LastError(), QStringLiteral("Error: Max frame is 10"));
    EXPECT_FALSE(r.ReadFrame(-1, fb));
    EXPECT_EQ(r.LastError(), QStringLiteral("Error: Failed to read frame -1."));

    // FFmpeg writes the samples as 24-bit little-endian, the same form as the units, so the hash
    // over all units joined must agree. The first 32 characters are the digest; md5sum prints a
    // file name after it.
    const std::string decoded = run("ffmpeg -nostdin -v quiet -i " + sh(p) + " -f s24le - | md5sum");
    EXPECT_EQ(decoded.substr(0, 32), md5(all).toStdString());
    const std::string probe = run("ffprobe -v quiet -show_entries stream=codec_name,channels,sample_rate,"
                                  "duration_ts,bits_per_raw_sample -of default=nw=1 " + sh(p));
    EXPECT_NE(probe.find("codec_name=pcm_s24le"), std::string::npos) << probe;
    EXPECT_NE(probe.find("channels=6"), std::string::npos) << probe;
    EXPECT_NE(probe.find("sample_rate=48000"), std::string::npos) << probe;
    EXPECT_NE(probe.find("duration_ts=16016"), std::string::npos) << "10 units at 30000/1001: " << probe;
    const std::string mi = run("mediainfo --Inform='Audio;%Format%|%Channel(s)%|%BitDepth%|%SamplingRate%' " + sh(p));
    EXPECT_NE(mi.find("PCM|6|24|48000"), std::string::npos) << mi;
    // 16016 samples at 48000 Hz last 333.67 ms, which is shown as 334.
    const std::string mig = run("mediainfo --Inform='General;%Format_Profile%|%Duration%' " + sh(p));
    EXPECT_NE(mig.find("OP-Atom|334"), std::string::npos) << "16016 samples, in milliseconds: " << mig;
}

TEST_F(MxfFiles, Mpeg2FramesRoundTripWithTheirIndexFacts)
{
    ASSERT_TRUE(installed("ffmpeg") && installed("ffprobe") && installed("mediainfo"));
    const std::vector<Mpeg2Picture> pics = mpeg2Pictures(dir.path(), 24, 12);
    ASSERT_EQ(pics.size(), 24u);
    // The stream must contain an open GOP as well as a closed one. With one kind alone, the
    // comparison of ClosedGOP() further down could pass with a constant answer.
    const bool openGop = std::any_of(pics.begin(), pics.end(), [](const Mpeg2Picture &p) { return p.gopHeader && !p.closedGop; });
    ASSERT_TRUE(pics[0].closedGop && openGop) << "closed and open GOPs";
    KrvMedia m = media("PAL", 352, 288);
    m.video_chroma = 1;
    m.video_bitrate = 8000000;
    const QString p = path("m2v.mxf");
    {
        MyFile f;
        ASSERT_TRUE(f.OpenWrite(FILE_MXF_MPEG2, p, &m, 4, 8, &m));
        for (size_t i = 0; i < pics.size(); ++i) {
            // The first fact is the picture type and the third marks a GOP header. Whether the GOP
            // is closed is not passed in, so for MPEG-2 it has to be found in the bytes of the
            // picture.
            const int info[3] = { pics[i].type, 0, pics[i].gopHeader ? 1 : 0 };
            if (i == 5) {
                // A buffer the caller prepared goes in as it is, numbered.
                ASDCP::MPEG2::FrameBuffer fb(uint32_t(pics[i].bytes.size()));
                std::memcpy(fb.Data(), pics[i].bytes.constData(), size_t(pics[i].bytes.size()));
                fb.Size(ui32_t(pics[i].bytes.size()));
                fb.FrameType(MPEG2::FrameType_t(pics[i].type));
                fb.TemporalOffset(pics[i].temporalReference);
                // A number that is wrong on purpose: WriteFrame has to put the frame's own index,
                // 5, into the caller's buffer, and the check after the call looks for it there.
                fb.FrameNumber(999);
                ASSERT_TRUE(f.WriteFrame(qint64(i), nullptr, 0, info, 0, &fb)) << f.LastError().toStdString();
                EXPECT_EQ(fb.FrameNumber(), ui32_t(i));
                continue;
            }
            ASSERT_TRUE(f.WriteFrame(qint64(i), pics[i].bytes.constData(), pics[i].bytes.size(), info,
                pics[i].temporalReference))
                << f.LastError().toStdString();
        }
        ASSERT_TRUE(f.Close(0)) << f.LastError().toStdString();
    }
    // The file is opened for reading only after the block above has closed it, because until then
    // there is nothing under its final name.
    MyFile r;
    ASSERT_TRUE(r.Open(FILE_MXF_MPEG2, p));
    EXPECT_EQ(r.GetVideoDescriptor()->ProfileAndLevel, 0x48);
    EXPECT_EQ(r.GetVideoDescriptor()->ContainerDuration, 24u);
    for (size_t i = 0; i < pics.size(); ++i) {
        // For pictures the caller provides the room, unlike the sound buffer above, which
        // ReadFrame sizes itself. Two mebibytes are enough for these pictures of 352 by 288.
        MPEG2::FrameBuffer fb(2097152);
        ASSERT_TRUE(r.ReadFrame(qint64(i), fb)) << i;
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(fb.RoData()), int(fb.Size())), pics[i].bytes) << i;
        EXPECT_EQ(int(fb.FrameType()), pics[i].type) << i;
        EXPECT_EQ(fb.GOPStart(), pics[i].gopHeader) << i;
        EXPECT_EQ(fb.ClosedGOP(), pics[i].closedGop) << "closed GOPs from the header, " << i;
    }
    // A picture larger than the caller's buffer is a failed read.
    MPEG2::FrameBuffer small(16);
    EXPECT_FALSE(r.ReadFrame(0, small));
    EXPECT_EQ(r.LastError(), QStringLiteral("Error: Failed to read frame 0."));

    const std::string probe = run("ffprobe -v quiet -show_entries stream=codec_name,r_frame_rate:format=duration "
                                  "-of default=nw=1 " + sh(p));
    EXPECT_NE(probe.find("codec_name=mpeg2video"), std::string::npos) << probe;
    EXPECT_NE(probe.find("r_frame_rate=25/1"), std::string::npos) << probe;
    // 24 pictures at 25 a second last 0.96 seconds; the 960 expected from MediaInfo below is the
    // same length in milliseconds.
    EXPECT_NE(probe.find("duration=0.960000"), std::string::npos) << probe;
    // The hashes are compared packet by packet, so FFmpeg must find the borders between the
    // pictures where they were written, and not just the same bytes in total.
    const auto got = packetMd5s(p);
    ASSERT_EQ(got.size(), pics.size());
    for (size_t i = 0; i < pics.size(); ++i)
        EXPECT_EQ(got[i].second, md5(pics[i].bytes)) << i;
    const std::string mi = run("mediainfo --Inform='General;%Format_Profile%|%Duration%' " + sh(p));
    EXPECT_NE(mi.find("OP-Atom|960"), std::string::npos) << mi;
    const std::string miv = run("mediainfo --Inform='Video;%Format%|%Width%|%Height%' " + sh(p));
    EXPECT_NE(miv.find("MPEG Video|352|288"), std::string::npos) << miv;
}

TEST_F(MxfFiles, InterlacedJpegTwoThousandIsStoredAsFields)
{
    ASSERT_TRUE(installed("ffmpeg") && installed("ffprobe") && installed("mediainfo"));
    // Each codestream is one field of 540 lines, half of the 1080 in the clip description. Eight
    // of them make four pictures, but they are written as eight separate frames.
    const std::vector<QByteArray> fields = jpeg2000Frames(dir.path(), 256, 540, 8);
    ASSERT_EQ(fields.size(), 8u);
    KrvMedia m = media("1080 50i", 256, 1080);
    m.packaging_format = 1;
    const QString p = path("clip.vid.mxf");
    ASSERT_TRUE(writeTrack(FILE_MXF_JPEG2000, p, m, fields));

    MyFile r;
    ASSERT_TRUE(r.Open(FILE_MXF_JPEG2000, p));
    EXPECT_EQ(r.GetPictureDescriptor()->EditRate, Rational(50, 1));
    EXPECT_EQ(r.GetPictureDescriptor()->StoredHeight, 540u);
    EXPECT_EQ(r.GetPictureDescriptor()->FrameLayout, 1);
    // The duration counts fields, as the edit rate does: 8 at 50/1 is the same 0.16 seconds as 4
    // pictures at 25/1.
    EXPECT_EQ(r.GetPictureDescriptor()->ContainerDuration, 8u);
    for (size_t i = 0; i < fields.size(); ++i) {
        JP2K::FrameBuffer fb(14000000);
        ASSERT_TRUE(r.ReadFrame(qint64(i), fb));
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(fb.RoData()), int(fb.Size())), fields[i]) << i;
    }

    const std::string probe = run("ffprobe -v quiet -show_entries stream=codec_name,width,r_frame_rate "
                                  "-of default=nw=1 " + sh(p));
    EXPECT_NE(probe.find("codec_name=jpeg2000"), std::string::npos) << probe;
    EXPECT_NE(probe.find("width=256"), std::string::npos) << probe;
    // FFmpeg reports the edit rate of the track as its frame rate, so an interlaced clip of 25
    // pictures shows up with 50.
    EXPECT_NE(probe.find("r_frame_rate=50/1"), std::string::npos) << probe;
    const auto got = packetMd5s(p);
    ASSERT_EQ(got.size(), fields.size());
    for (size_t i = 0; i < fields.size(); ++i)
        EXPECT_EQ(got[i].second, md5(fields[i])) << i;
    // The expected text stops at the bar after the width, so whatever MediaInfo prints as the
    // height is left open; the scan type is checked separately.
    const std::string mi = run("mediainfo --Inform='Video;%Format%|%Width%|%Height%|%ScanType%' " + sh(p));
    EXPECT_NE(mi.find("JPEG 2000|256|"), std::string::npos) << mi;
    EXPECT_NE(mi.find("Interlaced"), std::string::npos) << mi;
}

TEST_F(MxfFiles, LongGopPicturesBuiltFromPictureFacts)
{
    // AVC and VC-1: the GOP start comes from the third fact, every GOP is
    // closed, the frame type from the first.
    const std::vector<QByteArray> frames = syntheticFrames(6, 300);
    // Rows 0 and 3 start a GOP. The first number is the frame type, and the 7 in the last row lies
    // outside 1 to 3, so that row covers the undetermined type.
    const int facts[6][3] = { { 1, 0, 1 }, { 3, 0, 0 }, { 2, 0, 0 }, { 1, 0, 1 }, { 2, 0, 0 }, { 7, 0, 0 } };
    for (int type : { FILE_MXF_AVC, FILE_MXF_VC1 }) {
        const KrvMedia m = media("1080 25p", 256, 144);
        const QString p = path(type == FILE_MXF_AVC ? "h.mxf" : "vc1.mxf");
        MyFile f;
        ASSERT_TRUE(f.OpenWrite(type, p, &m, 1, 2, &m));
        for (int i = 0; i < 6; ++i)
            ASSERT_TRUE(f.WriteFrame(i, frames[size_t(i)].constData(), frames[size_t(i)].size(), facts[i], i));
        ASSERT_TRUE(f.Close(0));
        MyFile r;
        ASSERT_TRUE(r.Open(type, p));
        for (int i = 0; i < 6; ++i) {
            bool gop = false, closed = false;
            int frameType = -1;
            QByteArray bytes;
            // ReadFrame needs the frame buffer class that matches the track, so each kind has its
            // own branch. The facts are gathered in common variables, and the checks below are
            // written once for both.
            if (type == FILE_MXF_AVC) {
                AVC::FrameBuffer fb(4096);
                ASSERT_TRUE(r.ReadFrame(i, fb));
                gop = fb.GOPStart();
                closed = fb.ClosedGOP();
                frameType = int(fb.FrameType());
                bytes = QByteArray(reinterpret_cast<const char *>(fb.RoData()), int(fb.Size()));
            } else {
                VC1::FrameBuffer fb(4096);
                ASSERT_TRUE(r.ReadFrame(i, fb));
                gop = fb.GOPStart();
                closed = fb.ClosedGOP();
                frameType = int(fb.FrameType());
                bytes = QByteArray(reinterpret_cast<const char *>(fb.RoData()), int(fb.Size()));
            }
            EXPECT_EQ(bytes, frames[size_t(i)]) << type << " " << i;
            EXPECT_EQ(gop, facts[i][2] == 1) << type << " " << i;
            // The closed flag is looked at only where a GOP starts, rows 0 and 3, since it
            // describes the GOP that begins there.
            if (gop) {
                EXPECT_TRUE(closed) << type << " " << i;
            }
            // An undetermined type is indexed as a key frame.
            EXPECT_EQ(frameType, facts[i][0] <= 3 ? facts[i][0] : 1) << type << " " << i;
        }
        // The wrong frame buffer class is a failed read, not a crash.
        JP2K::FrameBuffer wrong(4096);
        EXPECT_FALSE(r.ReadFrame(0, wrong));
    }
}

} // namespace

} // namespace mxftrack_test_unit
