// Picture reading, Qt image exchange and the picture operations of the
// conversion path.

#include "imagelib.h"
#include "imagelib_internal.h"

#include <Magick++.h>

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QStringList>

#include <algorithm>
#include <stdexcept>

using imagelib_detail::constPixels;
using imagelib_detail::fileNameOf;
using imagelib_detail::newPicture;
using imagelib_detail::whatOf;
using imagelib_detail::writablePixels;

namespace
{

// Reads the file's bytes ourselves and hands ImageMagick only the bytes, so
// that no path text is ever taken for a coder prefix ("msl:"), a pipe ("|"),
// a file list ("@") or a frame range ("[0-9]"). The format is found from the
// bytes; the file name's extension is the hint for TGA, which has no
// signature.
std::unique_ptr<Magick::Image> readFile(const QString &path)
{
    // Kept for the error texts and the picture's file name; the file itself is opened through the
    // QString.
    const std::string shownPath = QFile::encodeName(path).toStdString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(
            "unable to open image `" + shownPath + "': " + file.errorString().toStdString());
    // The blob takes its own copy: map the file rather than read it, so that
    // a large picture is not held twice.
    Magick::Blob blob;
    const qint64 size = file.size();
    if (size <= 0)
        throw std::runtime_error("unable to read image `" + shownPath + "': empty file");
    // Mapping can fail where the file system does not support it; the else branch then reads the
    // bytes the ordinary way.
    if (const uchar *mapped = file.map(0, size)) {
        blob.update(mapped, static_cast<size_t>(size));
        // Has to wait until update() has made its copy, as the mapped pointer is invalid from here
        // on.
        file.unmap(const_cast<uchar *>(mapped));
    } else {
        const QByteArray bytes = file.readAll();
        if (bytes.isEmpty())
            throw std::runtime_error("unable to read image `" + shownPath + "': empty file");
        blob.update(bytes.constData(), static_cast<size_t>(bytes.size()));
    }

    auto picture = std::make_unique<Magick::Image>();
    // Keeps ImageMagick's warnings from being thrown, so that a file with a minor oddity still
    // loads. Errors still throw.
    picture->quiet(true);
    try {
        // The first attempt names no format, so a signature in the bytes wins over whatever the
        // extension says.
        picture->read(blob);
    } catch (const Magick::Exception &) {
        // Only raster formats without a signature are taken from the name: a
        // name never selects a script or vector coder.
        static const QStringList withoutSignature
            = { QStringLiteral("TGA"), QStringLiteral("ICB"), QStringLiteral("VDA"), QStringLiteral("VST") };
        // Only the part after the last dot counts: "shot.0001.tga" gives "TGA".
        const QString suffix = QFileInfo(path).suffix().toUpper();
        if (!withoutSignature.contains(suffix))
            throw;
        // A fresh object, so that nothing from the failed read carries over; quiet() has to be set
        // again for it.
        picture = std::make_unique<Magick::Image>();
        picture->quiet(true);
        // Names the coder before the read, since these bytes cannot identify it. An exception from
        // this second read goes on to the caller.
        picture->magick(suffix.toStdString());
        picture->read(blob);
    }
    // Bytes in memory carry no file name, and later error texts ask for one through fileNameOf().
    picture->fileName(shownPath);
    return picture;
}

// "clip.dpx" gives "DPX". Without a dot lastIndexOf() returns -1, so the whole path comes back in
// capitals.
QString suffixAfterLastDot(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('.')) + 1).toUpper();
}

} // namespace

// For callers that need only success or failure: null stands for any read error, and the reason is
// dropped.
ImageLibPicture image_lib_read(const QString &path)
{
    try {
        return readFile(path);
    } catch (const std::exception &) {
        return nullptr;
    }
}

// The same read as image_lib_read(), but the reason for a failure goes to errorText, which is
// empty after success.
ImageLibPicture image_lib_read_picture(const QString &path, QString &errorText, bool key)
{
    errorText.clear();
    try {
        auto picture = readFile(path);
        if (key) {
            // The picture becomes its own key: grey from its opacity.
            Magick::PixelPacket *px = writablePixels(*picture);
            const size_t n = picture->columns() * picture->rows();
            for (size_t i = 0; i < n; ++i) {
                // An opacity of 0 means opaque in these pixels, so opaque areas turn black and
                // fully transparent ones white.
                px[i].red = px[i].green = px[i].blue = px[i].opacity;
                // Must follow the line above, which still needs the old value. The key picture
                // itself becomes opaque.
                px[i].opacity = 0;
            }
            picture->syncPixels();
        }
        return picture;
    } catch (const std::exception &e) {
        errorText = QStringLiteral("Error: Failed to read %1 : %2").arg(path, whatOf(e));
        return nullptr;
    }
}

// Decodes the whole picture to get these few values. The outputs are set after the read, so a file
// that cannot be read leaves them as they were.
bool image_lib_get_info(const QString &path, QString &text, int &width, int &height, bool &alpha)
{
    try {
        auto picture = readFile(path);
        alpha = picture->matte();
        width = static_cast<int>(picture->columns());
        height = static_cast<int>(picture->rows());
        // The format shown comes from the file name, not from the bytes: "a.dpx" with 2048x1080
        // pixels at 10 bits gives "Video: DPX picture : 2048x1080 10 bits."
        text = QStringLiteral("Video: %1 picture : %2x%3 %4 bits.")
                   .arg(suffixAfterLastDot(path))
                   .arg(width)
                   .arg(height)
                   .arg(picture->depth());
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// The extension, a depth above 8 bits or an opacity channel each suffice. The file is read before
// its name is looked at, so an unreadable .TGA gives false.
bool image_lib_is_extended_picture(const QString &path)
{
    try {
        auto picture = readFile(path);
        // Four characters hold a dot and three letters, which is why TIFF is compared without its
        // dot.
        const QString tail = path.right(4).toUpper();
        return tail == QLatin1String(".TGA") || tail == QLatin1String(".DPX") || tail == QLatin1String("TIFF")
            || tail == QLatin1String(".TIF") || picture->depth() > 8 || picture->matte();
    } catch (const std::exception &) {
        return false;
    }
}

// Passes the picture through memory: Qt encodes it and ImageMagick decodes the bytes. The format
// must be a name that both libraries know, such as "BMP"; if either side refuses, the result is
// null.
ImageLibPicture image_lib_from_qimage(const QImage &image, const QString &format)
{
    try {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // A null QImage ends here too, as Qt cannot save it.
        if (!image.save(&buffer, format.toLatin1().constData()) || bytes.isEmpty())
            return nullptr;
        const Magick::Blob blob(bytes.constData(), static_cast<size_t>(bytes.size()));
        const std::string size = QStringLiteral("%1x%2").arg(image.width()).arg(image.height()).toStdString();
        auto picture = std::make_unique<Magick::Image>();
        picture->quiet(true);
        picture->read(blob, Magick::Geometry(size), format.toStdString());
        return picture;
    } catch (const std::exception &) {
        return nullptr;
    }
}

// The reverse of image_lib_from_qimage(), with any opacity flattened first. The caller's picture
// is not changed.
std::unique_ptr<QImage> image_lib_to_qimage(Magick::Image &picture, const QString &format)
{
    try {
        // A Magick++ copy shares its pixels until one side is modified, so this costs little.
        Magick::Image source = picture;
        if (picture.matte()) {
            // Flatten over ImageMagick's background colour.
            auto flat = newPicture(static_cast<int>(picture.columns()), static_cast<int>(picture.rows()));
            // Paints the new picture with its background colour, which then shows through wherever
            // the picture is transparent.
            flat->erase();
            flat->composite(picture, 0, 0, Magick::OverCompositeOp);
            source = *flat;
        }
        auto image = std::make_unique<QImage>(
            static_cast<int>(source.columns()), static_cast<int>(source.rows()), QImage::Format_RGB32);
        if (image->isNull())
            return nullptr;
        // Gives the image defined pixels in case the blob is empty and nothing is loaded over
        // them.
        image->fill(Qt::black);
        Magick::Blob blob;
        source.write(&blob, format.toStdString());
        if (blob.length() > 0)
            image->loadFromData(static_cast<const uchar *>(blob.data()), static_cast<int>(blob.length()),
                format.toLatin1().constData());
        return image;
    } catch (const std::exception &) {
        return nullptr;
    }
}

// BMP is only the carrier between the two libraries; the file itself can be in any format that
// image_lib_read() takes.
std::unique_ptr<QImage> image_lib_read_qimage(const QString &path)
{
    auto picture = image_lib_read(path);
    if (!picture)
        return nullptr;
    return image_lib_to_qimage(*picture, QStringLiteral("BMP"));
}

// Scales to width x height, then crops, then pads, all in place. The left and top amounts apply to
// both sides, so the right and bottom ones go unused: 1920x1080 with cropTop 140 gives 1920x800,
// and padTop 140 brings it back to 1080 rows. The crop is checked after the scale, so a picture
// may already be resized when false is returned.
bool image_lib_scale(Magick::Image &picture, int width, int height, int padLeft, int padTop, int /*padRight*/,
    int /*padBottom*/, int cropLeft, int cropTop, int /*cropRight*/, int /*cropBottom*/, QString &errorText,
    bool yuv)
{
    errorText.clear();
    try {
        if (width <= 0 || height <= 0)
            throw std::invalid_argument("invalid size");
        // An equal size skips the resampling and keeps the pixels exact.
        if (size_t(width) != picture.columns() || size_t(height) != picture.rows()) {
            Magick::Geometry size(static_cast<size_t>(width), static_cast<size_t>(height));
            size.aspect(true); // exactly that size ("%1x%2!")
            picture.scale(size);
        }
        if (cropLeft > 0 || cropTop > 0) {
            const int left = std::max(cropLeft, 0);
            const int top = std::max(cropTop, 0);
            // A zero-sized crop would mean "whole picture" to ImageMagick.
            if (width - 2 * left <= 0 || height - 2 * top <= 0)
                throw std::invalid_argument("crop leaves no picture");
            // Crop offsets count from the page, and a picture can bring a page offset from its
            // file. This puts the origin at the picture's own corner.
            picture.page(Magick::Geometry(width, height, 0, 0));
            picture.crop(Magick::Geometry(width - 2 * left, height - 2 * top, left, top));
        }
        if (padLeft > 0 || padTop > 0) {
            // Has to be set before border(), which paints with it. Black in Y'CbCr is luma 0 with
            // both chroma channels at their centre, 32768.
            picture.borderColor(yuv ? Magick::Color(0, 32768, 32768) : Magick::Color(0, 0, 0));
            // The amounts are added on both sides, so the picture grows by twice each of them.
            picture.border(Magick::Geometry(std::max(padLeft, 0), std::max(padTop, 0)));
        }
        return true;
    } catch (const std::exception &e) {
        errorText = QStringLiteral("Error: Failed to apply scale operation to %1 : %2")
                        .arg(fileNameOf(picture), whatOf(e));
        return false;
    }
}

// For interlaced pictures: scaling the whole frame would blend neighbouring rows, which belong to
// different fields. The rows are split into two half-height pictures, scaled apart and woven
// together again. On this path the caller's picture is replaced only at the end, so an error
// leaves it as it was.
bool image_lib_scale_fields(Magick::Image &picture, int width, int height, int padLeft, int padTop,
    int padRight, int padBottom, int cropLeft, int cropTop, int cropRight, int cropBottom, QString &errorText,
    bool yuv)
{
    const size_t columns = picture.columns(), rows = picture.rows();
    // Unscaled, with an even crop and pad, the frame's own steps keep the
    // fields as they are.
    const bool whole = size_t(width) == columns && size_t(height) == rows &&
        std::max(cropTop, 0) % 2 == 0 && std::max(padTop, 0) % 2 == 0;
    // Fields of equal height need an even row count before and after the scale. A height of 0 or
    // less also goes this way and is refused there, so only the width is tested below.
    if (whole || rows < 2 || rows % 2 || height < 2 || height % 2)
        return image_lib_scale(picture, width, height, padLeft, padTop, padRight, padBottom, cropLeft, cropTop,
            cropRight, cropBottom, errorText, yuv);
    errorText.clear();
    try {
        if (width <= 0)
            throw std::invalid_argument("invalid size");
        const int left = std::max(cropLeft, 0), top = std::max(cropTop, 0);
        const int padX = std::max(padLeft, 0), padY = std::max(padTop, 0);
        if (width - 2 * left <= 0 || height - 2 * top <= 0)
            throw std::invalid_argument("crop leaves no picture");
        // newPicture() gives opaque pictures; unless the flag is carried over, the copied opacity
        // values have no effect.
        const bool matte = picture.matte();
        // Each field on its own lines, scaled to half the height.
        std::unique_ptr<Magick::Image> fields[2];
        const Magick::PixelPacket *in = constPixels(picture);
        for (int f = 0; f < 2; ++f) {
            fields[f] = newPicture(int(columns), int(rows / 2));
            fields[f]->matte(matte);
            Magick::PixelPacket *out = writablePixels(*fields[f]);
            // Row y of field f is row 2 * y + f of the frame, so field 1 collects rows 1, 3, 5 and
            // so on.
            for (size_t y = 0; y < rows / 2; ++y)
                std::copy(in + (2 * y + f) * columns, in + (2 * y + f + 1) * columns, out + y * columns);
            fields[f]->syncPixels();
            // The size can be unchanged when an odd crop or pad alone led here; the lines then
            // stay exact.
            if (size_t(width) != columns || size_t(height / 2) != rows / 2) {
                Magick::Geometry size(static_cast<size_t>(width), static_cast<size_t>(height / 2));
                size.aspect(true);
                fields[f]->scale(size);
            }
        }
        // Woven again, cropped and padded: an odd number of rows off the top
        // would turn each field into the other, so the picture moves by the
        // even number below it and the odd row goes to the bottom.
        const int outWidth = width - 2 * left + 2 * padX;
        const int outHeight = height - 2 * top + 2 * padY;
        // Both are rounded down to even. With height 1080 and top 3, rows 2 to 1075 are kept, so 2
        // rows go at the top and 4 at the bottom. With padY 5 there are 4 black rows above and 6
        // below.
        const int shiftTop = top - (top & 1), placeTop = padY - (padY & 1);
        auto woven = newPicture(outWidth, outHeight);
        woven->matte(matte);
        woven->fileName(picture.fileName());
        const Magick::PixelPacket black = yuv ? Magick::Color(0, 32768, 32768) : Magick::Color(0, 0, 0);
        Magick::PixelPacket *out = writablePixels(*woven);
        // The whole area is painted first, so that whatever the loop below does not cover remains
        // as padding.
        std::fill(out, out + size_t(outWidth) * size_t(outHeight), black);
        const Magick::PixelPacket *field[2] = { constPixels(*fields[0]), constPixels(*fields[1]) };
        for (int y = 0; y < height - 2 * top; ++y) {
            const int from = y + shiftTop; // a row of the scaled frame, of the parity of y
            // Row 5 of the scaled frame is row 2 of field 1. The fields themselves are uncropped,
            // so the left crop is added here.
            const Magick::PixelPacket *row = field[from & 1] + size_t(from / 2) * size_t(width) + size_t(left);
            std::copy(row, row + (width - 2 * left), out + size_t(y + placeTop) * size_t(outWidth) + size_t(padX));
        }
        woven->syncPixels();
        // The new picture brings only the opacity flag and the file name of the old one with it.
        picture = *woven;
        return true;
    } catch (const std::exception &e) {
        errorText = QStringLiteral("Error: Failed to apply scale operation to %1 : %2")
                        .arg(fileNameOf(picture), whatOf(e));
        return false;
    }
}

// Blends by the overlay's own opacity. The picture keeps its size, and parts of the overlay
// outside it are dropped.
bool image_lib_overlay(Magick::Image &picture, int x, int y, const Magick::Image &overlay, QString &errorText)
{
    errorText.clear();
    try {
        picture.composite(overlay, x, y, Magick::OverCompositeOp);
        return true;
    } catch (const std::exception &e) {
        errorText = QStringLiteral("Error: Failed to create overlay : %1").arg(whatOf(e));
        return false;
    }
}

// Exchanges rows 0 and 1, 2 and 3, and so on, in place.
void image_lib_swap_fields(Magick::Image &picture)
{
    try {
        const size_t width = picture.columns();
        const size_t height = picture.rows();
        Magick::PixelPacket *px = writablePixels(picture);
        // The test on y + 1 leaves the last row of an odd height where it is, as it has no
        // partner.
        for (size_t y = 0; y + 1 < height; y += 2)
            std::swap_ranges(px + y * width, px + (y + 1) * width, px + (y + 1) * width);
        picture.syncPixels();
    } catch (const std::exception &) {
        // Nothing is reported: the picture stays as far as it got.
    }
}

// Builds two frames from the fields of two pictures. With 4 rows, a for current and b for next,
// first becomes black, b1, a2, b3 and second becomes a1, b2, a3, black: second takes the opposite
// rows and moves them up by one.
bool image_lib_mix_fields(const Magick::Image &current, const Magick::Image &next, ImageLibPicture &first,
    ImageLibPicture &second, QString &errorText)
{
    errorText.clear();
    try {
        const size_t width = current.columns();
        const size_t height = current.rows();
        // One width and height serve both sources below, so a smaller next would be read past its
        // end.
        if (next.columns() != width || next.rows() != height)
            throw std::invalid_argument("the two pictures differ in size");
        auto p = newPicture(static_cast<int>(width), static_cast<int>(height));
        auto q = newPicture(static_cast<int>(width), static_cast<int>(height));
        const Magick::PixelPacket *a = constPixels(current);
        const Magick::PixelPacket *b = constPixels(next);
        Magick::PixelPacket *pp = writablePixels(*p);
        Magick::PixelPacket *qq = writablePixels(*q);
        for (size_t k = 0; k < height; ++k) {
            const Magick::PixelPacket *src = (k % 2 == 0 ? a : b) + k * width;
            std::copy(src, src + width, pp + k * width);
            if (k >= 1) {
                // Row k lands at k - 1, so row 0 has no place in second and its last row gets no
                // source row.
                const Magick::PixelPacket *qs = (k % 2 == 1 ? a : b) + k * width;
                std::copy(qs, qs + width, qq + (k - 1) * width);
            }
        }
        // Blanks the row copied to the top of first and the unfilled row at the bottom of second.
        // Only the colours are set; opacity stays as it is.
        for (size_t x = 0; x < width; ++x) {
            pp[x].red = pp[x].green = pp[x].blue = 0;
            Magick::PixelPacket &last = qq[(height - 1) * width + x];
            last.red = last.green = last.blue = 0;
        }
        p->syncPixels();
        q->syncPixels();
        // Handed over once both are complete, so after an error the caller's two pointers are
        // unchanged.
        first = std::move(p);
        second = std::move(q);
        return true;
    } catch (const std::exception &e) {
        errorText = QStringLiteral("Error: Failed to create new image : %1").arg(whatOf(e));
        return false;
    }
}

// Packs the rows of one field, without gaps, into the top of destination. Rows of destination
// below them keep their content.
bool image_lib_fill_field(
    int field, const Magick::Image &source, Magick::Image &destination, QString &errorText)
{
    errorText.clear();
    try {
        const size_t width = source.columns();
        const size_t height = source.rows();
        if (field != 0 && field != 1)
            throw std::invalid_argument("field must be 0 or 1");
        // Rows are copied whole, so the widths must agree; the heights may differ.
        if (destination.columns() != width)
            throw std::invalid_argument("the pictures differ in width");
        // Lines that have no room in the destination are dropped.
        const size_t lines = std::min((height + 1 - field) / 2, size_t(destination.rows()));
        const Magick::PixelPacket *src = constPixels(source);
        Magick::PixelPacket *dst = writablePixels(destination);
        // Of 5 source rows, field 0 has 3 lines (0, 2, 4) and field 1 has 2 (1, 3), which is what
        // the rounding in the count above provides for.
        for (size_t i = 0; i < lines; ++i) {
            const Magick::PixelPacket *line = src + (2 * i + field) * width;
            std::copy(line, line + width, dst + i * width);
        }
        destination.syncPixels();
        return true;
    } catch (const std::exception &e) {
        errorText = QStringLiteral("Error: Failed to fill field : %1").arg(whatOf(e));
        return false;
    }
}

// Lays one digit picture per cell over a copy of the background. A digit that cannot be loaded
// fails the whole call, so no partly numbered picture is returned.
ImageLibPicture image_lib_get_frame_number(int64_t frameNumber, const QImage &background, QString &errorText)
{
    errorText.clear();
    QString digits = QString::number(frameNumber);
    // 1234 becomes "00001234", which gives each of the eight cells below a character to read.
    while (digits.size() < 8)
        digits.prepend(QLatin1Char('0'));
    auto result = image_lib_from_qimage(background, QStringLiteral("BMP"));
    if (!result) {
        errorText = QStringLiteral("Error: image_lib_get_frame_number() : %1")
                        .arg(QStringLiteral("cannot convert the background picture"));
        return nullptr;
    }
    try {
        // A background 1920 pixels wide has cells of 240, so the character at index 4 is drawn
        // from x = 960.
        const int cell = static_cast<int>(result->columns() / 8);
        for (int i = 0; i < 8; ++i) {
            const int d = digits.at(i).digitValue();
            // Zeros are not drawn, so the background shows in their cells. A minus sign has
            // digitValue() -1 and is passed over as well.
            if (d < 1 || d > 9)
                continue;
            auto digit = image_lib_from_qimage(
                QImage(QStringLiteral(":/images/%1.png").arg(d)), QStringLiteral("BMP"));
            if (!digit) {
                errorText = QStringLiteral("Error: image_lib_get_frame_number() : %1")
                                .arg(QStringLiteral("cannot convert the picture of digit %1").arg(d));
                return nullptr;
            }
            result->composite(*digit, i * cell, 0, Magick::OverCompositeOp);
        }
        return result;
    } catch (const std::exception &e) {
        errorText = QStringLiteral("Error: image_lib_get_frame_number() : %1").arg(whatOf(e));
        return nullptr;
    }
}

// False stands for a picture that is not black and also for a failure; only the failure fills
// errorText.
bool image_lib_is_black(Magick::Image &picture, QString &errorText)
{
    errorText.clear();
    try {
        const uint64_t width = picture.columns();
        const uint64_t height = picture.rows();
        // About 3.75 % of the pixels: 1920x1080 gives 77760. The steps round down, so with 26
        // pixels or fewer the limit is 0 and the first bright pixel decides.
        const uint64_t limit = ((width * height * 3) >> 2) * 5 / 100;
        const Magick::PixelPacket *px = constPixels(picture);
        uint64_t bright = 0;
        const uint64_t n = width * height;
        for (uint64_t i = 0; i < n; ++i) {
            // One channel above the threshold is enough, so a picture of strong pure blue does not
            // pass as black.
            if (px[i].red > 14025 || px[i].green > 14025 || px[i].blue > 14025) {
                // Ends the scan as soon as the limit is reached; only pictures that count as black
                // are read to the end.
                if (++bright >= limit)
                    return false;
            }
        }
        return true;
    } catch (const std::exception &e) {
        errorText = QStringLiteral("Error: Failed to get rgb buffers with file %1 : %2")
                        .arg(fileNameOf(picture), whatOf(e));
        return false;
    }
}
