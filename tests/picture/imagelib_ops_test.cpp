// Picture reading, Qt exchange and picture operations.

#include "imagelib_support.h"
#include "picture/imagelib.h"

#include <Magick++.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLibraryInfo>
#include <QProcess>
#include <QResource>
#include <QTemporaryDir>

#include <array>
#include <vector>

namespace imagelib_ops_test_unit {

namespace
{

using imagelib_test::Px;

using imagelib_test::pixelAt;

// A picture whose pixel (x, y) is (x * 1000 + y, y, 7).
ImageLibPicture numbered(int width, int height)
{
    // Samples go row by row, x fastest, which is the order the plane functions expect. In a 6 x 4
    // picture, pixel (4, 2) is (4002, 2, 7), so red names the source pixel and green its row. Keep
    // x small: from x = 66 on, red would wrap in 16 bits.
    std::vector<uint16_t> r, g, b;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            r.push_back(uint16_t(x * 1000 + y));
            g.push_back(uint16_t(y));
            b.push_back(7);
        }
    QString err;
    auto pic = image_lib_from_rgb_planes(width, height, r.data(), g.data(), b.data(), err);
    // A non-fatal check, because ASSERT macros need a function that returns void. After a failure
    // the caller still receives the null picture.
    EXPECT_TRUE(pic) << err.toStdString();
    return pic;
}

// Picture files written by ImageMagick into a temporary folder.
class PictureFiles : public ::testing::Test
{
protected:
    // gtest builds a new fixture object for each test, so no test sees files left by another. The
    // folder goes away with the object.
    QTemporaryDir dir;

    QString path(const QString &name) const { return dir.filePath(name); }

    // 4 x 3 picture written in `format` at `depth`, with or without alpha.
    QString write(const QString &name, const std::string &format, size_t depth, bool alpha)
    {
        // The picture is encoded in memory under an explicit format and then saved with QFile.
        // ImageMagick therefore does not see the name, and a test can store PNG data as
        // "plain.tiff" or use a name that looks like a coder prefix.
        Magick::Image pic(Magick::Geometry(4, 3), Magick::Color(0, 0, 0));
        // Image objects can share their data, so this makes the data private before the raw pixels
        // are written.
        pic.modifyImage();
        Magick::PixelPacket *px = pic.getPixels(0, 0, 4, 3);
        for (int i = 0; i < 12; ++i) {
            // Pixel i lies at (i % 4, i / 4). The highest red is 11 * 5000 = 55000, which still
            // fits in 16 bits.
            px[i].red = uint16_t(i * 5000);
            px[i].green = 1000;
            px[i].blue = 65535;
            // In this pixel type 0 means opaque and 65535 fully transparent, the reverse of an
            // alpha value.
            px[i].opacity = 0;
        }
        if (alpha) {
            // The alpha channel goes on before the opacities are set, since turning it on may
            // reset them. The pixels are then fetched again rather than reusing the earlier
            // pointer.
            pic.matte(true);
            px = pic.getPixels(0, 0, 4, 3);
            for (int i = 0; i < 12; ++i)
                px[i].opacity = i == 0 ? 65535 : 0; // first pixel transparent
        }
        // Hands the edited pixels back to the picture; this has to come before encoding.
        pic.syncPixels();
        pic.depth(depth);
        Magick::Blob blob;
        pic.write(&blob, format);
        // The file object is destroyed on return, which flushes and closes it before the caller
        // opens the path.
        QFile f(path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(static_cast<const char *>(blob.data()), qint64(blob.length()));
        return path(name);
    }
};

TEST_F(PictureFiles, ExtendedPictureTest)
{
    // The plain case: 8 bits, no alpha and an ordinary name. The cases that should be extended
    // each change one of these three things.
    const QString png8 = write("plain.png", "PNG", 8, false);
    EXPECT_FALSE(image_lib_is_extended_picture(png8));
    // The name decides for TIFF, TGA and DPX, whatever the content.
    for (const char *name : { "plain.tiff", "PLAIN.TIFF", "plain.Tif", "plain.tga", "plain.DPX" })
        EXPECT_TRUE(image_lib_is_extended_picture(write(name, "PNG", 8, false))) << name;
    EXPECT_TRUE(image_lib_is_extended_picture(write("deep.png", "PNG", 16, false)));
    EXPECT_TRUE(image_lib_is_extended_picture(write("alpha.png", "PNG", 8, true)));
    // A file that cannot be read is not extended, whatever its name.
    EXPECT_FALSE(image_lib_is_extended_picture(path("missing.tga")));
    // The name alone would qualify as TIFF, so the refusal has to come from the failed read.
    QFile junk(path("junk.tif"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a picture at all");
    junk.close();
    EXPECT_FALSE(image_lib_is_extended_picture(junk.fileName()));
}

TEST_F(PictureFiles, InfoText)
{
    QString text;
    int w = 0, h = 0;
    // Starts as true so that the later check for false proves the function wrote it.
    bool alpha = true;
    ASSERT_TRUE(image_lib_get_info(write("a.b.png", "PNG", 8, false), text, w, h, alpha));
    EXPECT_EQ(text, QStringLiteral("Video: PNG picture : 4x3 8 bits."));
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 3);
    EXPECT_FALSE(alpha);
    // The mixed-case extension must not show in the text, which names the format as PNG for both
    // files.
    ASSERT_TRUE(image_lib_get_info(write("deep.Png", "PNG", 16, true), text, w, h, alpha));
    EXPECT_EQ(text, QStringLiteral("Video: PNG picture : 4x3 16 bits."));
    EXPECT_TRUE(alpha);

    // Marker values show that a failed call leaves the text and the width as they were.
    text = QStringLiteral("untouched");
    w = -1;
    EXPECT_FALSE(image_lib_get_info(path("missing.png"), text, w, h, alpha));
    EXPECT_EQ(text, QStringLiteral("untouched"));
    EXPECT_EQ(w, -1);
}

TEST_F(PictureFiles, ReadsByContentAndTgaByName)
{
    // TGA has no signature: the extension tells the format.
    const QString tga = write("pic.tga", "TGA", 8, false);
    // Old error text must be cleared by a successful read, not just left alone.
    QString err = QStringLiteral("stale");
    auto pic = image_lib_read_picture(tga, err, false);
    ASSERT_TRUE(pic) << err.toStdString();
    EXPECT_TRUE(err.isEmpty());
    // 8 bits per sample in the file: 5000 and 1000 round to 19 and 4.
    EXPECT_EQ(pixelAt(*pic, 1, 0), (Px { 19 * 257, 4 * 257, 65535 }));
    EXPECT_EQ(QString::fromStdString(pic->fileName()), tga);

    // A PNG under a JPEG name is still read as what it is.
    const QString disguised = write("pic.jpg", "PNG", 16, false);
    pic = image_lib_read(disguised);
    ASSERT_TRUE(pic);
    // At 16 bits nothing is rounded: the third pixel keeps red 2 * 5000 and green 1000 exactly,
    // unlike the TGA above.
    EXPECT_EQ(pixelAt(*pic, 2, 0), (Px { 10000, 1000, 65535 }));
}

TEST_F(PictureFiles, PathTextIsNeverAnImageMagickCommand)
{
    const QString marker = path("created");
    // ImageMagick gives these forms a special meaning: a command to run, a file holding a list of
    // names, a built-in plain colour and a forced format. "xc:red" would even succeed without a
    // file. Here each is just the path of a file that does not exist.
    for (const QString &p : { QStringLiteral("|touch ") + marker, QStringLiteral("@") + marker,
             QStringLiteral("xc:red"), QStringLiteral("png:") + marker }) {
        QString err;
        EXPECT_FALSE(image_lib_read_picture(p, err, false)) << p.toStdString();
        // The message must repeat the path unchanged, special characters included.
        EXPECT_TRUE(err.startsWith(QStringLiteral("Error: Failed to read ") + p + QStringLiteral(" : ")))
            << err.toStdString();
        EXPECT_FALSE(image_lib_read(p)) << p.toStdString();
    }
    // The touch command would have created this file, so its absence shows that nothing was run.
    EXPECT_FALSE(QFile::exists(marker));

    // A real file whose name looks like a coder prefix and a frame range.
    const QString odd = write("png:odd[1].png", "PNG", 8, false);
    EXPECT_TRUE(image_lib_read(odd));
}

TEST_F(PictureFiles, NameNeverSelectsAScriptCoder)
{
    // An ImageMagick script that would write a file if it ran.
    const QString marker = path("written.png");
    // The script reads a real picture, made by write() while the text is put together. If it ran,
    // it would find its input and leave the marker file behind.
    QFile script(path("script.msl"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<image>\n"
                                "<read filename=\"%1\" />\n<write filename=\"%2\" />\n</image>\n")
                     .arg(write("in.png", "PNG", 8, false), marker)
                     .toUtf8());
    script.close();
    // The results are ignored on purpose: both ways of reading are tried, and what counts is that
    // the marker file does not appear.
    image_lib_read(script.fileName());
    QString err;
    image_lib_read_picture(script.fileName(), err, false);
    EXPECT_FALSE(QFile::exists(marker));
}

TEST_F(PictureFiles, KeyTurnsOpacityIntoGrey)
{
    const QString file = write("key.png", "PNG", 16, true);
    QString err;
    // The last argument asks for the key instead of the picture's own colours.
    auto key = image_lib_read_picture(file, err, true);
    ASSERT_TRUE(key) << err.toStdString();
    const Magick::PixelPacket *px = key->getConstPixels(0, 0, 2, 1);
    EXPECT_EQ(px[0].red, 65535); // transparent: white key
    EXPECT_EQ(px[0].green, 65535);
    EXPECT_EQ(px[0].blue, 65535);
    // The key itself is opaque; the transparency has moved into the colour samples.
    EXPECT_EQ(px[0].opacity, 0);
    EXPECT_EQ(px[1].red, 0); // opaque: black key
    // This pixel was written with blue 65535, so 0 shows that the source colour has been replaced.
    EXPECT_EQ(px[1].blue, 0);
}

TEST(ImageLibOps, QImageRoundTrip)
{
    QImage image(5, 2, QImage::Format_RGB32);
    image.fill(QColor(10, 20, 30));
    // The marked pixel is the last of the last row, so a picture that arrives flipped or shifted
    // would fail the checks. BMP normally stores its rows bottom up.
    image.setPixel(4, 1, qRgb(255, 128, 0));
    // Both formats are lossless, which is why the colours can be compared exactly in both
    // directions.
    for (const QString &format : { QStringLiteral("BMP"), QStringLiteral("PNG") }) {
        auto pic = image_lib_from_qimage(image, format);
        ASSERT_TRUE(pic) << format.toStdString();
        EXPECT_EQ(pic->columns(), 5u);
        EXPECT_EQ(pic->rows(), 2u);
        EXPECT_EQ(pixelAt(*pic, 0, 0), (Px { 10 * 257, 20 * 257, 30 * 257 }));
        EXPECT_EQ(pixelAt(*pic, 4, 1), (Px { 65535, 128 * 257, 0 }));
        auto back = image_lib_to_qimage(*pic, format);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->size(), image.size());
        EXPECT_EQ(back->pixel(0, 0), qRgb(10, 20, 30));
        EXPECT_EQ(back->pixel(4, 1), qRgb(255, 128, 0));
    }
    // A null image gives a null picture, not an empty one.
    EXPECT_FALSE(image_lib_from_qimage(QImage(), QStringLiteral("BMP")));
}

TEST(ImageLibOps, QImageOfAnAlphaPictureIsFlattened)
{
    QString err;
    // The temporary vectors live until the end of this full expression, so their pointers are
    // valid during the call but not after it.
    auto pic = image_lib_from_rgb_planes(2, 1, std::vector<uint16_t> { 65535, 0 }.data(),
        std::vector<uint16_t> { 0, 0 }.data(), std::vector<uint16_t> { 0, 65535 }.data(), err);
    ASSERT_TRUE(pic);
    pic->matte(true);
    pic->modifyImage();
    Magick::PixelPacket *px = pic->getPixels(0, 0, 2, 1);
    px[0].opacity = 0; // opaque red
    px[1].opacity = 65535; // fully transparent blue
    pic->syncPixels();
    auto image = image_lib_to_qimage(*pic, QStringLiteral("BMP"));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixel(0, 0), qRgb(255, 0, 0));
    // The test fixes no background colour; it requires just that the hidden blue does not come
    // through.
    EXPECT_NE(image->pixel(1, 0), qRgb(0, 0, 255)); // the background shows instead
    EXPECT_TRUE(pic->matte()); // the caller's picture keeps its alpha
}

TEST(ImageLibOps, ScaleCropPadSizes)
{
    QString err;
    // Null planes give a black picture of the requested size.
    auto hd = image_lib_from_rgb_planes(1920, 1080, nullptr, nullptr, nullptr, err);
    ASSERT_TRUE(hd);
    // After the target size come four padding margins and then four crop margins. The crop of 8 is
    // taken from left and right, 1440 - 16 = 1424, and the padding of 4 is added above and below,
    // 1080 + 8 = 1088.
    ASSERT_TRUE(image_lib_scale(*hd, 1440, 1080, 0, 4, 0, 0, 8, 0, 0, 0, err, false)) << err.toStdString();
    EXPECT_EQ(hd->columns(), 1424u);
    EXPECT_EQ(hd->rows(), 1088u);
}

TEST(ImageLibOps, CropIsSymmetricAndPadTakesTheColourModel)
{
    for (bool yuv : { false, true }) {
        // Scaling changes the picture in place, so each colour model starts from a new one.
        auto pic = numbered(6, 4);
        QString err;
        // Right and bottom margins are not used.
        ASSERT_TRUE(image_lib_scale(*pic, 6, 4, 2, 1, 99, 99, 1, 1, 99, 99, err, yuv)) << err.toStdString();
        ASSERT_EQ(pic->columns(), 6u - 2 + 4);
        ASSERT_EQ(pic->rows(), 4u - 2 + 2);
        // The inner picture is the original's (1..4, 1..2).
        EXPECT_EQ(pixelAt(*pic, 2, 1), (Px { 1 * 1000 + 1, 1, 7 }));
        EXPECT_EQ(pixelAt(*pic, 5, 2), (Px { 4 * 1000 + 2, 2, 7 }));
        // In YUV the two colour samples of black sit at mid-range, 32768. Zeros there would give a
        // strong tint.
        const Px black = yuv ? Px { 0, 32768, 32768 } : Px { 0, 0, 0 };
        EXPECT_EQ(pixelAt(*pic, 0, 0), black);
        EXPECT_EQ(pixelAt(*pic, 1, 2), black);
        EXPECT_EQ(pixelAt(*pic, 7, 3), black);
        EXPECT_EQ(pixelAt(*pic, 3, 0), black);
    }
}

TEST(ImageLibOps, ScaleToTheSameSizeChangesNothing)
{
    auto pic = numbered(6, 4);
    QString err;
    // Every pixel is compared exactly, so even a slight resampling blur would show.
    ASSERT_TRUE(image_lib_scale(*pic, 6, 4, 0, 0, 0, 0, 0, 0, 0, 0, err, false));
    EXPECT_EQ(pic->columns(), 6u);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(pixelAt(*pic, x, y), (Px { uint16_t(x * 1000 + y), uint16_t(y), 7 }));
}

TEST(ImageLibOps, CropThatLeavesNothingFails)
{
    auto pic = numbered(6, 4);
    QString err;
    // A crop of 3 from both the left and the right uses up the whole width of 6.
    EXPECT_FALSE(image_lib_scale(*pic, 6, 4, 0, 0, 0, 0, 3, 0, 0, 0, err, false));
    EXPECT_TRUE(err.startsWith(QStringLiteral("Error: Failed to apply scale operation to  : ")))
        << err.toStdString();
}

TEST(ImageLibOps, OverlayAtPosition)
{
    QString err;
    auto base = image_lib_from_rgb_planes(4, 4, nullptr, nullptr, nullptr, err);
    // One vector of 2 * 2 samples serves for all three planes, since white has equal components.
    std::vector<uint16_t> white(4, 65535);
    auto top = image_lib_from_rgb_planes(2, 2, white.data(), white.data(), white.data(), err);
    ASSERT_TRUE(base && top);
    // The overlay covers x 1 to 2 and y 2 to 3. The last three checks probe just outside its left,
    // top and right edges.
    ASSERT_TRUE(image_lib_overlay(*base, 1, 2, *top, err));
    EXPECT_EQ(pixelAt(*base, 1, 2), (Px { 65535, 65535, 65535 }));
    EXPECT_EQ(pixelAt(*base, 2, 3), (Px { 65535, 65535, 65535 }));
    EXPECT_EQ(pixelAt(*base, 0, 2), (Px { 0, 0, 0 }));
    EXPECT_EQ(pixelAt(*base, 1, 1), (Px { 0, 0, 0 }));
    EXPECT_EQ(pixelAt(*base, 3, 3), (Px { 0, 0, 0 }));
}

TEST(ImageLibOps, SwapFieldsKeepsAnOddLastLine)
{
    auto pic = numbered(2, 3);
    image_lib_swap_fields(*pic);
    EXPECT_EQ(pixelAt(*pic, 1, 0)[1], 1);
    EXPECT_EQ(pixelAt(*pic, 1, 1)[1], 0);
    EXPECT_EQ(pixelAt(*pic, 1, 2)[1], 2);
    // Red 1001 belongs to source pixel (1, 1), so the colour components move together and the
    // column is kept.
    EXPECT_EQ(pixelAt(*pic, 1, 0)[0], 1001);
}

TEST(ImageLibOps, MixFields)
{
    // A's lines carry green 0..4, B's 100..104.
    auto a = numbered(3, 5);
    auto b = numbered(3, 5);
    QString err;
    std::vector<uint16_t> r(15, 0), g(15), bl(15, 0);
    // With three pixels to a row, i / 3 is the row number, so sample 7 gets green 102. Red is zero
    // throughout, which tells B's pixels from A's.
    for (int i = 0; i < 15; ++i)
        g[i] = uint16_t(100 + i / 3);
    ASSERT_TRUE(image_lib_set_rgb_planes(*b, r.data(), g.data(), bl.data(), err));
    ImageLibPicture p, q;
    ASSERT_TRUE(image_lib_mix_fields(*a, *b, p, q, err)) << err.toStdString();
    ASSERT_TRUE(p && q);
    // P: black, B1, A2, B3, A4.  Q: A1, B2, A3, B4, black.
    const int pGreen[5] = { 0, 101, 2, 103, 4 };
    const int qGreen[5] = { 1, 102, 3, 104, 0 };
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(pixelAt(*p, 2, k)[1], pGreen[k]) << "P line " << k;
        EXPECT_EQ(pixelAt(*q, 2, k)[1], qGreen[k]) << "Q line " << k;
    }
    EXPECT_EQ(pixelAt(*p, 2, 0), (Px { 0, 0, 0 }));
    EXPECT_EQ(pixelAt(*q, 2, 4), (Px { 0, 0, 0 }));
    // Red 2002 can come only from A, whose pixel (2, 2) has it, because B's red was set to zero.
    EXPECT_EQ(pixelAt(*p, 2, 2)[0], 2002);

    // One row fewer than A is enough for the mix to be refused.
    auto small = numbered(3, 4);
    EXPECT_FALSE(image_lib_mix_fields(*a, *small, p, q, err));
    EXPECT_TRUE(err.startsWith(QStringLiteral("Error: Failed to create new image : ")));
}

TEST(ImageLibOps, FillField)
{
    auto src = numbered(2, 5);
    QString err;
    // Of five source rows, field 0 has rows 0, 2 and 4 and field 1 has rows 1 and 3, hence
    // destinations of three and two rows. Destination row i takes source row 2 * i plus the field
    // number.
    auto even = image_lib_from_rgb_planes(2, 3, nullptr, nullptr, nullptr, err);
    auto odd = image_lib_from_rgb_planes(2, 2, nullptr, nullptr, nullptr, err);
    ASSERT_TRUE(image_lib_fill_field(0, *src, *even, err)) << err.toStdString();
    ASSERT_TRUE(image_lib_fill_field(1, *src, *odd, err)) << err.toStdString();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(pixelAt(*even, 1, i)[1], 2 * i);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(pixelAt(*odd, 1, i)[1], 2 * i + 1);
    // A destination of half the rows drops the odd last line of field 0.
    auto half = image_lib_from_rgb_planes(2, 2, nullptr, nullptr, nullptr, err);
    ASSERT_TRUE(image_lib_fill_field(0, *src, *half, err));
    EXPECT_EQ(pixelAt(*half, 0, 1)[1], 2);

    // The widths must match, 1 against 2 here; the picture is not cropped or stretched to fit.
    auto narrow = image_lib_from_rgb_planes(1, 3, nullptr, nullptr, nullptr, err);
    EXPECT_FALSE(image_lib_fill_field(0, *src, *narrow, err));
    EXPECT_TRUE(err.startsWith(QStringLiteral("Error: Failed to fill field : ")));
}

TEST(ImageLibOps, BlackTest)
{
    QString err;
    // 4 x 4: the limit is (12 * 5) / 100 = 0, so one bright pixel is enough.
    auto pic = image_lib_from_rgb_planes(4, 4, nullptr, nullptr, nullptr, err);
    EXPECT_TRUE(image_lib_is_black(*pic, err));
    std::vector<uint16_t> r(16, 14025), g(16, 14025), b(16, 14025);
    ASSERT_TRUE(image_lib_set_rgb_planes(*pic, r.data(), g.data(), b.data(), err));
    EXPECT_TRUE(image_lib_is_black(*pic, err)); // 14025 is not above the threshold
    // A single component above the threshold makes a pixel bright. Index 9 is pixel (1, 2).
    b[9] = 14026;
    ASSERT_TRUE(image_lib_set_rgb_planes(*pic, r.data(), g.data(), b.data(), err));
    EXPECT_FALSE(image_lib_is_black(*pic, err));
    // "Not black" is a normal answer and leaves the error text empty.
    EXPECT_TRUE(err.isEmpty());

    // 40 x 10: limit ((400 * 3) >> 2) * 5 / 100 = 15 bright pixels.
    for (int bright : { 14, 15 }) {
        std::vector<uint16_t> red(400, 0), zero(400, 0);
        for (int i = 0; i < bright; ++i)
            red[i * 20] = 65535;
        auto p = image_lib_from_rgb_planes(40, 10, red.data(), zero.data(), zero.data(), err);
        EXPECT_EQ(image_lib_is_black(*p, err), bright < 15) << bright;
    }
}

// The digit pictures live in the program's resources; the test builds a
// resource file of its own with one solid colour per digit.
class FrameNumber : public ::testing::Test
{
protected:
    // Static because the folder and the resource file are built once and shared by the tests of
    // this fixture.
    static inline QTemporaryDir *dir = nullptr;
    static inline QString rccFile;

    // Gives nine distinct colours, from (20, 235, 3) for 1 to (180, 75, 3) for 9. None equals the
    // background, so a colour identifies its digit.
    static QColor digitColour(int d) { return QColor(d * 20, 255 - d * 20, 3); }

    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        QDir(dir->path()).mkdir(QStringLiteral("images"));
        QString qrc = QStringLiteral("<RCC><qresource prefix=\"/\">\n");
        // There is no picture for 0, as a zero is shown by leaving the background. Each digit is
        // 10 pixels wide, so eight fill the 80 pixel background.
        for (int d = 1; d <= 9; ++d) {
            QImage digit(10, 6, QImage::Format_RGB32);
            digit.fill(digitColour(d));
            ASSERT_TRUE(digit.save(dir->filePath(QStringLiteral("images/%1.png").arg(d))));
            qrc += QStringLiteral("<file>images/%1.png</file>\n").arg(d);
        }
        qrc += QStringLiteral("</qresource></RCC>\n");
        QFile f(dir->filePath(QStringLiteral("digits.qrc")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(qrc.toUtf8());
        // The list must be on disk before the separate rcc process reads it.
        f.close();
        rccFile = dir->filePath(QStringLiteral("digits.rcc"));
        // Taken from the folder of the Qt installation in use, so the test does not depend on the
        // search path.
        const QString rcc = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + QStringLiteral("/rcc");
        QProcess proc;
        // The list and the pictures it names are given as relative paths, which rcc resolves from
        // here.
        proc.setWorkingDirectory(dir->path());
        proc.start(
            rcc, { QStringLiteral("-binary"), QStringLiteral("digits.qrc"), QStringLiteral("-o"), rccFile });
        // This also fails if rcc could not be started, so the exit code is read only after a real
        // run.
        ASSERT_TRUE(proc.waitForFinished(30000));
        ASSERT_EQ(proc.exitCode(), 0) << proc.readAllStandardError().toStdString();
        ASSERT_TRUE(QResource::registerResource(rccFile));
    }

    static void TearDownTestSuite()
    {
        // The resource file is released before its folder is deleted.
        QResource::unregisterResource(rccFile);
        delete dir;
        dir = nullptr;
    }

    // Digit drawn in each of the eight cells (0 where the background shows).
    static std::vector<int> cells(Magick::Image &pic)
    {
        std::vector<int> out;
        for (int i = 0; i < 8; ++i) {
            // Samples the centre of each cell, x = 5, 15 up to 75, so the picture must be at least
            // 76 pixels wide.
            const Px p = pixelAt(pic, size_t(i * 10 + 5), 3);
            int found = 0;
            for (int d = 1; d <= 9; ++d)
                if (p[0] == digitColour(d).red() * 257 && p[1] == digitColour(d).green() * 257)
                    found = d;
            out.push_back(found);
        }
        return out;
    }

    static QImage background()
    {
        QImage bg(80, 6, QImage::Format_RGB32);
        bg.fill(QColor(1, 2, 3));
        return bg;
    }
};

TEST_F(FrameNumber, DrawsNonZeroDigitsInTheirCells)
{
    QString err;
    auto pic = image_lib_get_frame_number(205, background(), err);
    ASSERT_TRUE(pic) << err.toStdString();
    EXPECT_EQ(pic->columns(), 80u);
    // The number is aligned to the right: 205 fills cells 5, 6 and 7. Its middle zero is not
    // drawn, and neither are the unused cells before it.
    EXPECT_EQ(cells(*pic), (std::vector<int> { 0, 0, 0, 0, 0, 2, 0, 5 }));
    EXPECT_EQ(pixelAt(*pic, 65, 3), (Px { 257, 2 * 257, 3 * 257 })); // background
}

TEST_F(FrameNumber, LongNumbersShowTheirFirstEightDigits)
{
    QString err;
    // Of nine digits the last one, 9, is dropped, so the start of the number is shown rather than
    // its end.
    auto pic = image_lib_get_frame_number(123456789, background(), err);
    ASSERT_TRUE(pic) << err.toStdString();
    EXPECT_EQ(cells(*pic), (std::vector<int> { 1, 2, 3, 4, 5, 6, 7, 8 }));
    // Zero still yields a picture, with just the background in it.
    pic = image_lib_get_frame_number(0, background(), err);
    ASSERT_TRUE(pic);
    EXPECT_EQ(cells(*pic), std::vector<int>(8, 0));
}

TEST_F(FrameNumber, NoBackgroundGivesNoPicture)
{
    QString err;
    EXPECT_FALSE(image_lib_get_frame_number(1, QImage(), err));
    EXPECT_TRUE(err.startsWith(QStringLiteral("Error: image_lib_get_frame_number() : ")));
}

} // namespace

} // namespace imagelib_ops_test_unit
