// The output preview of the "Scaling && resolution" page: the current
// source's thumbnail scaled, cropped and padded as the import will do it,
// framed in green in the source's own size when the output is not larger,
// and the label with the output size and pixel aspect ratio.

#include "mainwindow.h"

#include "picture/imagelib.h"

#include <Magick++.h>

#include <QApplication>
#include <QCursor>

#include <algorithm>
#include <memory>

namespace outputpreview_impl {

// The picture shown when there is nothing to preview.
QImage outputPreviewPlaceholder()
{
    return QImage(QStringLiteral(":/images/BigClip.png"));
}

// Scales, crops, pads and frames `picture`; false when it leaves no picture.
bool outputPreviewShape(Magick::Image &picture, const int *scale, const int *crop, const int *pad, int videoWidth,
    int videoHeight, int &outWidth, int &outHeight)
{
    // Each array holds the horizontal value first, then the vertical one. Crop and pad apply to
    // both opposite sides: 1920x1080 with a top crop of 140 leaves 1920x800, and a top pad of 140
    // brings it back to 1920x1080. The output sizes are written only on success.
    int width = scale[0];
    int height = scale[1];
    if (width < 1 || height < 1)
        return false;
    if (int(picture.columns()) != width || int(picture.rows()) != height) {
        Magick::Geometry exact { size_t(width), size_t(height) };
        // Makes the resize hit exactly this size; otherwise ImageMagick keeps the proportions and
        // fits the picture inside it.
        exact.aspect(true);
        picture.resize(exact);
        width = int(picture.columns());
        height = int(picture.rows());
    }
    const int cropLeft = crop[0];
    const int cropTop = crop[1];
    // One positive value is enough to enter; a negative partner is taken as 0.
    if (cropLeft > 0 || cropTop > 0) {
        const int keptWidth = width - 2 * std::max(cropLeft, 0);
        const int keptHeight = height - 2 * std::max(cropTop, 0);
        if (keptWidth < 1 || keptHeight < 1)
            return false;
        // Crop offsets are measured on the image's virtual page, so the page is set to the picture
        // itself first.
        picture.page(Magick::Geometry(size_t(width), size_t(height), 0, 0));
        picture.crop(Magick::Geometry(size_t(keptWidth), size_t(keptHeight), std::max(cropLeft, 0),
            std::max(cropTop, 0)));
        // Drops the page offset that the crop leaves behind, so it cannot affect the steps after
        // it.
        picture.page(Magick::Geometry(0, 0, 0, 0));
    }
    const int padLeft = std::max(pad[0], 0);
    const int padTop = std::max(pad[1], 0);
    if (padLeft > 0 || padTop > 0) {
        picture.borderColor(Magick::ColorRGB(0.0, 0.0, 0.0));
        picture.border(Magick::Geometry(size_t(padLeft), size_t(padTop)));
    }
    // Measured before the green frame is added, so the label gives the real output size.
    outWidth = int(picture.columns());
    outHeight = int(picture.rows());
    if (outWidth <= videoWidth && outHeight <= videoHeight) {
        // Whole-number halves: an output 1881 wide in a 1920 source gets 19 on each side, 1919 in
        // all. An output larger in either direction gets no frame.
        const int frameX = (videoWidth - outWidth) / 2;
        const int frameY = (videoHeight - outHeight) / 2;
        if (frameX > 0 || frameY > 0) {
            picture.borderColor(Magick::ColorRGB(0.0, 1.0, 0.0));
            picture.border(Magick::Geometry(size_t(frameX), size_t(frameY)));
        }
    }
    return true;
}

} // namespace outputpreview_impl

void MainWindow::on_tabWidgetEncodingOptions_currentChanged(int index)
{
    // Catches up when the page comes to the front, since updateOutputPreview returns early while
    // another page is showing.
    if (index == m_iTabScaling)
        updateOutputPreview();
}

void MainWindow::updateOutputPreview()
{
    if (tabWidgetEncodingOptions->currentIndex() != m_iTabScaling)
        return;
    // Each path after the page test ends here, which keeps the stored image and the displayed one
    // the same.
    auto show = [this](const QImage &image) {
        m_imgOutputPreview = image;
        movie_screen_capture->setStill(image);
        movie_screen_capture->repaint();
    };
    if (m_iCurrentSource < 0 || m_iCurrentSource >= m_listSources.size()) {
        // Without a source the size comes from the spin boxes, counting pad and crop twice: height
        // 1080, pad 0 and crop 140 give 1080 + 2 * (0 - 140) = 800.
        const int width = sbWidth->value() + 2 * (sbPadLeft->value() - sbCropLeft->value());
        const int height = sbHeight->value() + 2 * (sbPadTop->value() - sbCropTop->value());
        tlUserScaleAcceptable->setText(tr("Output : %1x%2").arg(width).arg(height));
        show(outputpreview_impl::outputPreviewPlaceholder());
        return;
    }
    CMySource *source = m_listSources.at(m_iCurrentSource);
    // One unchecked input, or one without a thumbnail, is enough for the placeholder.
    bool ready = source->inputCount() > 0;
    for (int i = 0; ready && i < source->inputCount(); ++i)
        ready = source->isChecked(i) && source->thumbnailPicture(i);
    if (!ready) {
        show(outputpreview_impl::outputPreviewPlaceholder());
        return;
    }
    // Override cursors stack, so this needs the matching restore at the end. The catch block lets
    // failures reach it as well.
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    QImage shown;
    try {
        const int *scale = source->scale(0);
        Magick::Image picture;
        // For MPEG2 both views share one frame. In the other cases only input 0 is previewed.
        if (source->inputCount() == 2 && cbFormat->currentText() == QLatin1String("MPEG2")) {
            const int width = scale[0];
            const int height = scale[1];
            // Below 2 pixels a half would come out as 0.
            if (width < 2 || height < 2)
                throw Magick::ErrorOption("no room for a pair");
            // The black canvas shows where halves do not fill it: at width 1921 each view takes
            // 960 and the last column stays black.
            picture = Magick::Image(Magick::Geometry(size_t(width), size_t(height)), Magick::Color("black"));
            const bool sideBySide = cb3DMode->currentIndex() == 0;
            Magick::Geometry half = sideBySide ? Magick::Geometry(size_t(width / 2), size_t(height))
                                               : Magick::Geometry(size_t(width), size_t(height / 2));
            half.aspect(true);
            for (int eye = 0; eye < 2; ++eye) {
                // A copy, so that resizing leaves the source's own thumbnail unchanged.
                Magick::Image view(*source->thumbnailPicture(eye));
                view.resize(half);
                // At width 1920 the second view starts at x = 960; stacked, it starts at half the
                // height instead.
                const ssize_t x = sideBySide ? eye * (width / 2) : 0;
                const ssize_t y = sideBySide ? 0 : eye * (height / 2);
                picture.composite(view, x, y, Magick::OverCompositeOp);
            }
        } else {
            picture = *source->thumbnailPicture(0);
        }
        int outWidth = 0;
        int outHeight = 0;
        // A pair already has the scaled size, so the resize step is skipped for it. Crop and pad
        // are those of input 0.
        if (!outputpreview_impl::outputPreviewShape(picture, scale, source->crop(0), source->pad(0),
                source->videoWidth(0), source->videoHeight(0), outWidth, outHeight))
            throw Magick::ErrorOption("nothing left of the picture");
        const KrvMedia &media = source->destination.m_entry.m_media;
        const int num = media.pixel_aspect_ratio_num;
        const int den = media.pixel_aspect_ratio_den;
        std::unique_ptr<QImage> image = image_lib_to_qimage(picture, QStringLiteral("BMP"));
        if (!image || image->isNull())
            throw Magick::ErrorOption("no image");
        // Reached only after the conversion succeeded, so a failure leaves the previous label. The
        // size is given before the stretch for the pixel aspect ratio.
        tlUserScaleAcceptable->setText(tr("Output : %1x%2 PAR %3:%4").arg(outWidth).arg(outHeight).arg(num).arg(den));
        // Square pixels on screen; a ratio without a denominator shows as is.
        if (num < 1 || den < 1) {
            shown = *image;
        } else {
            // Only the width is stretched: 720 at 16:15 becomes 768. The product is formed in 64
            // bits so that a large numerator cannot overflow, and the clamp bounds the size of the
            // image.
            const qint64 width = std::clamp<qint64>(qint64(image->width()) * num / den, 1, 16384);
            shown = image->scaled(int(width), image->height(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
        }
    } catch (const std::exception &) {
        shown = outputpreview_impl::outputPreviewPlaceholder();
    }
    show(shown);
    QApplication::restoreOverrideCursor();
}
