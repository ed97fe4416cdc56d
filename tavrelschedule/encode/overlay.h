#pragma once

// The frame number burnt into encoded pictures: eight seven-segment digits,
// white on a black box, at the bottom centre. Works on the 16-bit library
// picture of a packet or on its 8-bit frame. One overlay per thread.

#include "picture/imagelib.h"

#include <QImage>
#include <cstdint>

class CPacket;
struct AVFrame;

class COverlay
{
public:
    COverlay();
    virtual ~COverlay();
    COverlay(const COverlay &) = delete;
    COverlay &operator=(const COverlay &) = delete;

    // Draws the number of the packet's picture (frame number + 1 - burn-in
    // offset) into a picture of width x height; pixelFormat is the format
    // of the packet's frame. False when nothing could be drawn.
    bool burnFrameNumber(CPacket *packet, int pixelFormat, int width, int height);
    // The number's rectangle for a picture of width x height, clipped to it.
    void place(int width, int height);

    bool ready = false;
    AVFrame *numberFrame = nullptr; // over numberImage's pixels, RGBA
    int x = 0, y = 0;
    int numberWidth = 0, numberHeight = 0;
    int pictureWidth = 0, pictureHeight = 0;
    int pictureStride = 0, numberStride = 0;
    int left = 0, top = 0, right = 0, bottom = 0;
    int clipLeft = 0, clipTop = 0, clipRight = 0, clipBottom = 0;
    QImage digitTemplate;
    QImage numberImage;
    ImageLibPicture numberPicture;
    bool templateLoaded = false;

private:
    void drawInto(uint8_t *pixels, int stride) const;
};
