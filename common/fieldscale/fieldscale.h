#pragma once

// Resampling an interlaced picture field by field with swscale: its two
// fields are two moments, so no line of one may mix into the other. Below
// the media utilities and the movie library, which both convert pictures.

#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
}

struct SwsContext;

// Whether a picture of `height` lines in `format` splits into two fields of
// whole lines in every plane, so that each can be resampled as a picture of
// its own.
bool ffFieldsSplit(AVPixelFormat format, int height);

// sws_scale of a whole picture of `srcHeight` lines; with `fields`, of each
// field on its own (every other line of every plane, the context made for
// field heights) into the same field of dst. 0, or -1 when the fields do
// not split.
int ffScaleFields(SwsContext *sws, const uint8_t *const src[4], const int srcStride[4],
                  AVPixelFormat srcFormat, int srcHeight, uint8_t *const dst[4],
                  const int dstStride[4], AVPixelFormat dstFormat, int dstHeight, bool fields);
