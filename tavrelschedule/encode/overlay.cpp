/*
 * Turns a frame number into a small picture and stamps it, unblended, at the bottom centre of a
 * packet's image. burnFrameNumber runs the whole path: it renders the number, fits it to the
 * target size and then splits by packet type. A library picture gets the number through
 * image_lib_overlay; a frame gets it through place, which computes the clipped rectangle, and
 * drawInto, which copies rows inside it. The members hold the last number's state between calls.
 */
#include "overlay.h"

#include "media/ffwrappers.h"
#include "packet/packet.h"

#include <Magick++.h>

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

// Q_INIT_RESOURCE must not be used inside a namespace, hence this free function at global scope.
static void initResources()
{
    Q_INIT_RESOURCE(encode);
}

COverlay::COverlay() = default;

COverlay::~COverlay()
{
    av_frame_free(&numberFrame);
    numberPicture.reset();
}

// Reads x, y, numberWidth and numberHeight, so they must be set first. Clamping keeps drawInto
// inside the picture.
void COverlay::place(int width, int height)
{
    pictureWidth = width;
    pictureHeight = height;
    pictureStride = width * 4;
    numberStride = numberWidth * 4;
    left = x;
    top = y;
    right = x + numberWidth;
    bottom = y + numberHeight;
    clipLeft = std::clamp(left, 0, width);
    clipTop = std::clamp(top, 0, height);
    clipRight = std::clamp(right, 0, width);
    clipBottom = std::clamp(bottom, 0, height);
}

void COverlay::drawInto(uint8_t *pixels, int stride) const
{
    // The box replaces what lies under it: no blending.
    for (int row = clipTop; row < clipBottom; ++row) {
        const uint8_t *src = numberImage.constScanLine(row - top) + size_t(clipLeft - left) * 4;
        std::memcpy(pixels + size_t(row) * size_t(stride) + size_t(clipLeft) * 4, src,
            size_t(clipRight - clipLeft) * 4);
    }
}

bool COverlay::burnFrameNumber(CPacket *packet, int pixelFormat, int width, int height)
{
    if (!templateLoaded) {
        initResources();
        digitTemplate.load(QStringLiteral(":/images/00000000.png"));
        templateLoaded = true;
    }
    numberPicture.reset();
    if (!packet || width <= 0 || height <= 0)
        return false;

    const int64_t number = packet->m_frameNumber + 1 - packet->m_reserved;
    QString error;
    numberPicture = image_lib_get_frame_number(number, digitTemplate, error);
    if (!numberPicture)
        return false;
    std::unique_ptr<QImage> drawn = image_lib_to_qimage(*numberPicture);
    if (!drawn || drawn->isNull())
        return false;

    // Into a box of a third of the width and the whole height, keeping the
    // number's proportions.
    const int box = width / 3;
    const int w0 = drawn->width(), h0 = drawn->height();
    // Width decides first: a number of 800x100 in a 1920x1080 picture has a box of 640 and becomes
    // 640x80. In a picture only 50 high the height decides instead: 50 * 800 / 100 = 400 fits the
    // box, giving 400x50.
    int w = box, h = int(int64_t(box) * h0 / w0);
    if (int64_t(height) * w0 / h0 <= box) {
        h = height;
        w = int(int64_t(height) * w0 / h0);
    }
    if (w <= 0 || h <= 0)
        return false;
    numberImage = drawn->scaled(w, h, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                      .convertToFormat(QImage::Format_RGBA8888);
    numberWidth = numberImage.width();
    numberHeight = numberImage.height();
    if ((numberWidth != w0 || numberHeight != h0) &&
        !image_lib_scale(*numberPicture, numberWidth, numberHeight, 0, 0, 0, 0, 0, 0, 0, 0, error,
            false))
        return false;
    drawn.reset();

    if (!packet->m_pPicture) {
        av_frame_free(&numberFrame);
        numberFrame = av_frame_alloc();
        if (!numberFrame)
            return false;
        // The frame only borrows these pixels; numberImage owns them, so av_frame_free releases
        // just the frame structure.
        numberFrame->data[0] = numberImage.bits();
        numberFrame->linesize[0] = int(numberImage.bytesPerLine());
        numberFrame->format = AV_PIX_FMT_RGBA;
        numberFrame->width = numberWidth;
        numberFrame->height = numberHeight;
    }

    ready = true;
    x = (width - numberWidth) / 2;
    y = height - numberHeight;

    if (packet->m_pPicture)
        return image_lib_overlay(*packet->m_pPicture, x, y, *numberPicture, error);

    AVFrame *frame = packet->m_pFrame.get();
    if (!frame || !frame->data[0])
        return false;
    place(width, height);
    if (pixelFormat == AV_PIX_FMT_RGBA) {
        drawInto(frame->data[0], frame->linesize[0]);
        return true;
    }
    const int size = ffPictureGetSize(AV_PIX_FMT_RGBA, width, height);
    if (size <= 0)
        return false;
    std::vector<uint8_t> rgba(static_cast<size_t>(size));
    FFPicture tmp, pic;
    ffPictureFill(&tmp, rgba.data(), AV_PIX_FMT_RGBA, width, height);
    // pic borrows the packet's own planes, so the second conversion below writes the stamped
    // picture straight back into the packet's frame.
    for (int i = 0; i < 4; ++i) {
        pic.data[i] = frame->data[i];
        pic.linesize[i] = frame->linesize[i];
    }
    if (ffConvertPicture(&tmp, AV_PIX_FMT_RGBA, &pic, AVPixelFormat(pixelFormat), width, height) < 0)
        return false;
    drawInto(tmp.data[0], tmp.linesize[0]);
    return ffConvertPicture(&pic, AVPixelFormat(pixelFormat), &tmp, AV_PIX_FMT_RGBA, width, height) >= 0;
}
