#include "media/thumbnail.h"
#include "media/vlmqtclient.h"
#include "jpeg2000/myjp2k.h"

#include <gtest/gtest.h>

#include "media_testclips.h"
#include "clipdb/krvmedia.h"
#include "clipdb/mediaidx.h"
#include "testutil.h"

#include <QFile>
#include <QImage>
#include <QLibrary>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

namespace thumbnail_test_unit {

using tavrel::test::ffmpegOrFail;

using namespace mediatest;

namespace {

// The other pixels keep a dark grey of 10, so litPixels, litFrom and value alone decide the
// result. Bytes 55 and 56 sit on either side of the brightness limit: 800 pixels of 55 still count
// as black, while 30 pixels of 56 do not.
struct BlackCase {
    const char *name;
    int width, height;
    int litPixels;   // lit from this many pixels ...
    int litFrom;     // ... starting at this pixel
    int value;       // colour byte of a lit pixel (green)
    bool black;
};

class BlackTest : public testing::TestWithParam<BlackCase> {};

// 40 x 20: 800 pixels, 600 scanned, 30 lit needed.
const BlackCase kBlackCases[] = {
    {"below_threshold", 40, 20, 29, 0, 56, true},
    {"at_threshold", 40, 20, 30, 0, 56, false},
    {"byte_55_is_dark", 40, 20, 800, 0, 55, true},
    {"lit_only_in_last_quarter", 40, 20, 200, 600, 255, true},
    {"lit_at_end_of_scan", 40, 20, 30, 570, 255, false},
    {"tiny_dark", 4, 4, 0, 0, 255, true},
    {"tiny_one_lit", 4, 4, 1, 5, 255, false},
};

TEST_P(BlackTest, CountsLitPixels)
{
    const BlackCase &c = GetParam();
    QImage img(c.width, c.height, QImage::Format_RGB32);
    img.fill(qRgb(10, 10, 10));
    // The pixels are indexed as one run across rows. This works because a Format_RGB32 row is 4
    // bytes a pixel with no padding; a narrower format could have gaps at the row ends.
    auto *px = reinterpret_cast<QRgb *>(img.bits());
    // The second condition keeps a case whose run is too long from writing past the image.
    for (int i = c.litFrom; i < c.litFrom + c.litPixels && i < c.width * c.height; ++i)
        px[i] = qRgb(0, c.value, 0);
    EXPECT_EQ(CThumbnail::isBlack(img), c.black);
}

// The name becomes part of the test name, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Thumbnail, BlackTest, testing::ValuesIn(kBlackCases),
    [](const testing::TestParamInfo<BlackCase> &i) { return std::string(i.param.name); });

KrvMedia sdMedia()
{
    KrvMedia m;
    // At a height of 240 this gives a width of 320. Tests that pass no KrvMedia expect 16:9
    // instead: 240 * 16 / 9 = 426.67, cut to 426.
    m.video_standard = 0; // PAL: 4:3 without a pixel aspect
    return m;
}

struct FileCase {
    const char *name;
    // Holds its own dot, as it is appended directly to "clip".
    const char *ext;
    QStringList codec;
};

class FileThumbnail : public testing::TestWithParam<FileCase> {};

TEST_P(FileThumbnail, SkipsBlackPicturesAndScales)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("clip") + GetParam().ext);
    ASSERT_TRUE(makeClip(path, GetParam().codec));
    CThumbnail t;
    QImage out;
    ASSERT_TRUE(t.getThumbnail(path, out, "File", -1, nullptr, nullptr));
    EXPECT_EQ(out.size(), QSize(160, 120));
    EXPECT_FALSE(CThumbnail::isBlack(out));

    const QString png = dir.filePath("thumb.png");
    ASSERT_TRUE(t.saveThumbnail(path, png, "File", 0, nullptr, 240));
    QImage saved(png, "PNG");
    EXPECT_EQ(saved.size(), QSize(426, 240));
    EXPECT_FALSE(CThumbnail::isBlack(saved));
    const KrvMedia sd = sdMedia();
    // Writes to the same path as the save above, so a width of 320 instead of 426 also proves that
    // the old file was replaced.
    ASSERT_TRUE(t.saveThumbnail(path, png, "File", 0, &sd, 240));
    EXPECT_EQ(QImage(png, "PNG").size(), QSize(320, 240));
}

INSTANTIATE_TEST_SUITE_P(Thumbnail, FileThumbnail,
    testing::Values(FileCase{"mpeg2", ".mpg", {"-c:v", "mpeg2video", "-g", "5"}},
        FileCase{"avc", ".mp4", {"-c:v", "libx264", "-g", "5", "-bf", "0"}}),
    [](const testing::TestParamInfo<FileCase> &i) { return std::string(i.param.name); });

TEST(Thumbnail, ElementaryStreamWithIndex)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("clip.m2v");
    ASSERT_TRUE(makeClip(path, {"-c:v", "mpeg2video", "-g", "5", "-bf", "2", "-f", "mpeg2video"}, 15));
    const KrvMedia sd = sdMedia();
    CThumbnail t;
    QImage out;
    // Without its index the clip cannot be opened.
    EXPECT_FALSE(t.getThumbnail(path, out, "MPEG2", 240, &sd, nullptr));
    // The index name is the full clip name plus ".idx", here clip.m2v.idx; the extension is not
    // replaced.
    ASSERT_TRUE(writeMpeg2Index(path, path + ".idx"));
    ASSERT_TRUE(t.getThumbnail(path, out, "MPEG2", 240, &sd, nullptr));
    EXPECT_EQ(out.size(), QSize(320, 240));
    EXPECT_FALSE(CThumbnail::isBlack(out));
}

// A frame index that gets descriptor 0 (standard input closed) is closed
// again like any other.
TEST(Thumbnail, IndexOnDescriptorZeroIsClosed)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("clip.m2v");
    ASSERT_TRUE(makeClip(path, {"-c:v", "mpeg2video", "-g", "5", "-f", "mpeg2video"}, 0));
    ASSERT_TRUE(writeMpeg2Index(path, path + ".idx"));
    const KrvMedia sd = sdMedia();
    // Keeps a copy of standard input before it is closed, so that the rest of the test program
    // gets it back.
    const int saved = dup(0);
    ASSERT_GE(saved, 0);
    ::close(0);
    CThumbnail t;
    QImage out;
    // An open takes the lowest free descriptor, so the first file opened in this call lands on 0.
    const bool ok = t.getThumbnail(path, out, "MPEG2", 240, &sd, nullptr);
    // fcntl fails on a closed descriptor. This has to be asked before dup2 below, which makes
    // descriptor 0 valid again.
    const bool open = fcntl(0, F_GETFD) != -1;
    if (open)
        ::close(0);
    dup2(saved, 0);
    ::close(saved);
    // The checks wait until standard input is restored, so a failure is reported with the
    // descriptors back in order.
    EXPECT_TRUE(ok);
    EXPECT_FALSE(open) << "the index stayed open on descriptor 0";
}

struct Jp2kCase {
    const char *name;
    const char *family;
    // firstLit counts from 0: the frames before it are dark, and those from it on are lit.
    int count, firstLit;
    int examined;
    bool black;
};

class Jp2kThumbnail : public testing::TestWithParam<Jp2kCase> {};

TEST_P(Jp2kThumbnail, ExaminesFramesByClipLength)
{
    const Jp2kCase &c = GetParam();
    QTemporaryDir dir;
    const QString mxf = dir.filePath("clip.mxf");
    // The family is wrapped in a QString to compare the text; comparing the bare pointers would
    // not do that. The flag is true for "JPEG 2000" and false for the digital cinema family.
    ASSERT_TRUE(writeJp2kClip(dir.path(), mxf, c.count, c.firstLit, QString(c.family) != "JP2K FOR DCINEMA"));
    CThumbnail t;
    QImage out;
    ASSERT_TRUE(t.getThumbnail(mxf, out, c.family, -1, nullptr, nullptr));
    EXPECT_EQ(t.jp2kFramesExamined(), c.examined);
    EXPECT_EQ(out.size(), QSize(64, 48));
    EXPECT_EQ(CThumbnail::isBlack(out), c.black);
}

// Below 50 frames the search steps by one: with frame 25 lit first, it looks at 0 to 25, which is
// 26 frames. From 50 on it steps by ten: 0, 10, 20 and 30 make 4, and 30 is lit. With frame 41 lit
// first, 0 to 40 make 5 dark frames and the result stays black.
INSTANTIATE_TEST_SUITE_P(Thumbnail, Jp2kThumbnail,
    testing::Values(Jp2kCase{"dcinema_49_frames_every_frame", "JP2K FOR DCINEMA", 49, 25, 26, false},
        Jp2kCase{"wrapped_49_frames_every_frame", "JPEG 2000", 49, 25, 26, false},
        Jp2kCase{"dcinema_50_frames_every_tenth", "JP2K FOR DCINEMA", 50, 25, 4, false},
        Jp2kCase{"dcinema_50_frames_lit_too_late", "JP2K FOR DCINEMA", 50, 41, 5, true}),
    [](const testing::TestParamInfo<Jp2kCase> &i) { return std::string(i.param.name); });

// Thumbnails decode JPEG 2000 at a reduced resolution: the driver renders
// 1/2^n of the picture, and no more levels than the codestream has.
TEST(Thumbnail, Jpeg2000DecodesAtReducedResolution)
{
    QTemporaryDir dir;
    const QString j2c = dir.filePath("f.j2c");
    ASSERT_TRUE(ffmpegOrFail({"-f", "lavfi", "-i", "testsrc=s=256x128", "-frames:v", "1", "-c:v", "jpeg2000",
        "-format", "j2k", "-pix_fmt", "rgb24", "-f", "rawvideo", j2c}));
    const QByteArray cs = tavrel::test::readAll(j2c);
    // Five bytes a pixel plus the 54-byte BMP header leaves room for the full-size picture at 24
    // or 32 bits a pixel.
    std::vector<uint8_t> bmp(256 * 128 * 5 + 54);
    myjp2k driver(2, nullptr, nullptr);
    // Asking for more levels than there are decodes at the smallest one.
    for (const auto &[reduce, width] : {std::pair{0, 256}, std::pair{2, 64}, std::pair{30, 0}}) {
        uint64_t n = 0;
        ASSERT_GT(driver.decodeToBmp(reinterpret_cast<const uint8_t *>(cs.constData()), uint64_t(cs.size()), bmp.data(),
                      &n, true, bmp.size(), reduce),
            0)
            << reduce;
        const QImage img = QImage::fromData(bmp.data(), int(n), "BMP");
        // A reduction of 2 gives 256 / 4 = 64. Width 0 marks the request for 30 levels, where the
        // size depends on how many levels the encoder wrote; at most 8 pixels means at least five
        // halvings, 256 / 32.
        if (width > 0)
            EXPECT_EQ(img.width(), width) << reduce;
        else
            EXPECT_TRUE(img.width() >= 1 && img.width() <= 8) << img.width();
    }
}

TEST(Thumbnail, UndecodableMxfKeepsDefaultPicture)
{
    QTemporaryDir dir;
    const QString mxf = dir.filePath("clip.mxf");
    ASSERT_TRUE(writeJunkJp2kClip(mxf, 3));
    CThumbnail t;
    const QString png = dir.filePath("t.png");
    ASSERT_TRUE(t.saveThumbnail(mxf, png, "JP2K FOR DCINEMA", 0, nullptr, 240));
    const QImage saved(png, "PNG");
    const QImage fallback(":/images/Movie128x128.png");
    // A missing resource would give a null image of size 0 x 0, which an unreadable saved file
    // would match, so the comparison below would prove nothing.
    ASSERT_FALSE(fallback.isNull());
    // The default picture is saved at its own size; the height of 240 is not applied to it.
    EXPECT_EQ(saved.size(), fallback.size());
    // A family without a reader fails on an MXF path.
    EXPECT_FALSE(t.saveThumbnail(mxf, png + "2", "PRORES", 0, nullptr, 240));
    EXPECT_FALSE(QFile::exists(png + "2"));
}

TEST(Thumbnail, LongGopTrackFilesUseIntraPictures)
{
    QTemporaryDir dir;
    QList<Unit> mpeg2, avc;
    ASSERT_TRUE(gopFiveUnits(dir.path(), mpeg2, avc));
    // VC-1: two black intra pictures before the first grey one.
    const QList<Unit> vc1 = vc1Stream("KPPPPKPPPPIPPPPIPPPP");
    const QString mpeg2Mxf = dir.filePath("mpeg2.mxf");
    const QString avcMxf = dir.filePath("avc.mxf");
    const QString vc1Mxf = dir.filePath("vc1.mxf");
    // The extra parentheses keep the commas between the template arguments from being read as
    // separate macro arguments.
    ASSERT_TRUE((writeLongGop<ASDCP::MPEG2::MXFWriter, ASDCP::MPEG2::FrameBuffer, ASDCP::MPEG2::VideoDescriptor>(
        mpeg2Mxf, mpeg2, ASDCP::LS_MXF_INTEROP)));
    ASSERT_TRUE((writeLongGop<ASDCP::AVC::MXFWriter, ASDCP::AVC::FrameBuffer, ASDCP::AVC::VideoDescriptor>(
        avcMxf, avc, ASDCP::LS_MXF_SMPTE)));
    ASSERT_TRUE((writeLongGop<ASDCP::VC1::MXFWriter, ASDCP::VC1::FrameBuffer, ASDCP::VC1::VideoDescriptor>(
        vc1Mxf, vc1, ASDCP::LS_MXF_SMPTE)));
    const struct {
        QString path;
        const char *family;
    } cases[] = {{mpeg2Mxf, "MPEG2 FOR VESTALINE"}, {avcMxf, "H264 FOR VESTALINE"}, {vc1Mxf, "VC-1 FOR VESTALINE"}};
    for (const auto &c : cases) {
        CThumbnail t;
        QImage out;
        ASSERT_TRUE(t.getThumbnail(c.path, out, c.family, 240, nullptr, nullptr)) << c.family;
        EXPECT_EQ(out.size(), QSize(426, 240)) << c.family;
        EXPECT_FALSE(CThumbnail::isBlack(out)) << c.family;
    }
    // The hand-made VC-1 pictures decode as made: the thumbnail is the first
    // grey one; the black ones are black.
    CThumbnail t;
    QImage out;
    ASSERT_TRUE(t.getThumbnail(vc1Mxf, out, "VC-1 FOR VESTALINE", -1, nullptr, nullptr));
    ASSERT_EQ(out.size(), QSize(64, 48));
    // The points lie at two opposite corners and near the middle, so a picture that is only partly
    // decoded is likely to show. The tolerance of 8 allows for rounding in the decoder and the
    // colour conversion.
    for (const QPoint p : {QPoint(0, 0), QPoint(31, 20), QPoint(63, 47)})
        EXPECT_NEAR(qGray(out.pixel(p)), 128, 8) << p.x() << "," << p.y();
    const QString blackMxf = dir.filePath("vc1black.mxf");
    ASSERT_TRUE((writeLongGop<ASDCP::VC1::MXFWriter, ASDCP::VC1::FrameBuffer, ASDCP::VC1::VideoDescriptor>(
        blackMxf, vc1Stream("KPPPP"), ASDCP::LS_MXF_SMPTE)));
    // A clip with nothing but black pictures still succeeds and returns a black one. As t and out
    // are reused after the grey clip, this also shows that the earlier picture does not linger.
    ASSERT_TRUE(t.getThumbnail(blackMxf, out, "VC-1 FOR VESTALINE", -1, nullptr, nullptr));
    EXPECT_TRUE(CThumbnail::isBlack(out));
    // Stricter than isBlack, which accepts a picture with a few bright pixels.
    EXPECT_LT(qGray(out.pixel(40, 30)), 30);
    // Saved for a database: 426 x 240 PNG.
    const QString png = dir.filePath("vc1.png");
    ASSERT_TRUE(t.saveThumbnail(vc1Mxf, png, "VC-1 FOR VESTALINE", 0, nullptr, 240));
    const QImage saved(png, "PNG");
    EXPECT_EQ(saved.size(), QSize(426, 240));
    EXPECT_FALSE(CThumbnail::isBlack(saved));
}

// An uncompressed clip in a movie file takes its index from ".vid.idx".
TEST(Thumbnail, UncompressedClipInMovieFile)
{
    QTemporaryDir dir;
    const QString mov = dir.filePath("clip.mov");
    ASSERT_TRUE(ffmpegOrFail({"-f", "lavfi", "-i", "testsrc=s=96x64:r=25:d=0.2", "-c:v", "v210", mov}));
    const KrvMedia sd = sdMedia();
    CThumbnail t;
    QImage out;
    EXPECT_FALSE(t.getThumbnail(mov, out, "UNCOMP", 240, &sd, nullptr));
    // A bare header is enough: the first picture is lit, no entry is read.
    QFile idx(mov + ".vid.idx");
    ASSERT_TRUE(idx.open(QIODevice::WriteOnly));
    MediaIndexHeader header;
    ASSERT_EQ(mediaidx_write_header_handle(&idx, &header, true), 0);
    // Closing flushes the buffered header to disk; until then the reader could find an empty file.
    idx.close();
    ASSERT_TRUE(t.getThumbnail(mov, out, "UNCOMP", 240, &sd, nullptr));
    // The clip is 96 x 64, or 3:2, so 320 x 240 shows that the shape comes from the KrvMedia and
    // not from the pixel size.
    EXPECT_EQ(out.size(), QSize(320, 240));
    EXPECT_FALSE(CThumbnail::isBlack(out));
}

// Movies come through the movie library in the format it rendered: 8 bytes
// a pixel for b64a, so the buffer must be sized for that.
TEST(Thumbnail, MovieInBothRenderedFormats)
{
    for (int mode : {5, 6}) {
        QLibrary lib(QStringLiteral(TAVREL_FAKE_VLMQT_DIR "/libVlmQt_fake%1.so").arg(mode));
        ASSERT_TRUE(lib.load()) << mode;
        // Destroying a QLibrary does not unload the library, so its state can outlive a pass of
        // this loop; the call is made before any frame is read.
        reinterpret_cast<int (*)()>(lib.resolve("fake_rewind"))();
        // Only the address matters: a client with a null handle makes no calls into the library.
        static int handle;
        VlmQtClient movie(&handle, &lib);
        // These fields are set by hand because load is not called; movie.mov does not exist, and
        // the picture size must come from here.
        movie.loaded = true;
        movie.width = 16;
        movie.height = 8;
        CThumbnail t;
        QImage out;
        ASSERT_TRUE(t.getThumbnail("movie.mov", out, "File", -1, nullptr, &movie)) << mode;
        EXPECT_EQ(out.size(), QSize(16, 8));
        // Frame 20 is the first tested frame that is lit.
        EXPECT_EQ(QColor(out.pixel(3, 3)), QColor(200, 200, 200)) << mode;
    }
}

} // namespace

} // namespace thumbnail_test_unit
