#pragma once

// Resampling an interlaced picture field by field with swscale: its two
// fields are two moments, so no line of one may mix into the other. Below
// the media utilities and the movie library, which both convert pictures.
// The fields are taken as FFmpeg's scale filter takes them in its
// interlaced mode, so that its output is the reference.

#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
}

struct SwsContext;

// Whether a picture of `height` lines in `format` splits into two fields of
// whole lines in every plane, so that each can be resampled as a picture of
// its own.
bool ffFieldsSplit(AVPixelFormat format, int height);

// Sets, on a context not yet initialised, where the colour lines of field
// `field` (0 top, 1 bottom) of an interlaced 4:2:0 picture sit: a quarter
// of a line of the field below its first line in the top field, three
// quarters in the bottom one. Other formats keep swscale's siting.
void ffSetFieldSiting(SwsContext *sws, int field, AVPixelFormat srcFormat, AVPixelFormat dstFormat);

// A context for field `field` of pictures of srcW x srcH into dstW x dstH
// (whole-picture sizes); null when swscale refuses it. Free with
// sws_freeContext.
SwsContext *ffFieldContext(int field, int srcW, int srcH, AVPixelFormat srcFormat, int dstW, int dstH,
                           AVPixelFormat dstFormat, int flags);

// sws_scale of a whole picture of `srcHeight` lines with sws[0]; with
// `fields`, of each field on its own with its context (every other line of
// every plane) into the same field of dst. 0, or -1 without a context or
// when the fields do not split.
int ffScaleFields(SwsContext *const sws[2], const uint8_t *const src[4], const int srcStride[4],
                  AVPixelFormat srcFormat, int srcHeight, uint8_t *const dst[4],
                  const int dstStride[4], AVPixelFormat dstFormat, int dstHeight, bool fields);
