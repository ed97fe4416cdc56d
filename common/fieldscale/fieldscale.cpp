#include "fieldscale.h"

#include <cstddef>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

bool ffFieldsSplit(AVPixelFormat format, int height)
{
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(format);
    if (!desc || height <= 0 || height % 2 || (desc->flags & AV_PIX_FMT_FLAG_PAL))
        return false;
    // A field of a 4:2:0 picture takes every other colour line, one for
    // each pair of its lines.
    return desc->log2_chroma_h == 0 || height % (2 << desc->log2_chroma_h) == 0;
}

int ffScaleFields(SwsContext *sws, const uint8_t *const src[4], const int srcStride[4],
                  AVPixelFormat srcFormat, int srcHeight, uint8_t *const dst[4],
                  const int dstStride[4], AVPixelFormat dstFormat, int dstHeight, bool fields)
{
    if (!sws)
        return -1;
    if (!fields) {
        sws_scale(sws, src, srcStride, 0, srcHeight, dst, dstStride);
        return 0;
    }
    if (!ffFieldsSplit(srcFormat, srcHeight) || !ffFieldsSplit(dstFormat, dstHeight))
        return -1;
    for (int field = 0; field < 2; ++field) {
        const uint8_t *in[4] = {nullptr, nullptr, nullptr, nullptr};
        uint8_t *out[4] = {nullptr, nullptr, nullptr, nullptr};
        int inStride[4] = {0, 0, 0, 0}, outStride[4] = {0, 0, 0, 0};
        for (int p = 0; p < 4; ++p) {
            if (src[p]) {
                in[p] = src[p] + ptrdiff_t(field) * srcStride[p];
                inStride[p] = 2 * srcStride[p];
            }
            if (dst[p]) {
                out[p] = dst[p] + ptrdiff_t(field) * dstStride[p];
                outStride[p] = 2 * dstStride[p];
            }
        }
        sws_scale(sws, in, inStride, 0, srcHeight / 2, out, outStride);
    }
    return 0;
}
