/*
 * Scales a picture with swscale, either whole or as two separate fields. ffFieldContext makes the
 * context for one field, setting its colour siting before initialising it, and ffScaleFields takes
 * the pair and runs each over its own lines. A field is reached in place, by doubling the strides
 * and starting the second field one line lower. ffFieldsSplit guards that path: both heights must
 * divide into whole field lines.
 */
#include "fieldscale.h"

#include <cstddef>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

// For 4:2:0 the height must be a multiple of 4: 1080 passes, while 1082 has 541 colour lines,
// which two fields cannot share evenly.
bool ffFieldsSplit(AVPixelFormat format, int height)
{
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(format);
    // A palette fills a plane of its own that has no picture lines to step over, so paletted
    // formats never split.
    if (!desc || height <= 0 || height % 2 || (desc->flags & AV_PIX_FMT_FLAG_PAL))
        return false;
    // A field of a 4:2:0 picture takes every other colour line, one for
    // each pair of its lines.
    return desc->log2_chroma_h == 0 || height % (2 << desc->log2_chroma_h) == 0;
}

void ffSetFieldSiting(SwsContext *sws, int field, AVPixelFormat srcFormat, AVPixelFormat dstFormat)
{
    // In 1/256 of a line of the field: MPEG-2's interlaced 4:2:0.
    const int siting = field == 0 ? 64 : 192;
    if (srcFormat == AV_PIX_FMT_YUV420P)
        av_opt_set_int(sws, "src_v_chr_pos", siting, 0);
    if (dstFormat == AV_PIX_FMT_YUV420P)
        av_opt_set_int(sws, "dst_v_chr_pos", siting, 0);
}

SwsContext *ffFieldContext(int field, int srcW, int srcH, AVPixelFormat srcFormat, int dstW, int dstH,
                           AVPixelFormat dstFormat, int flags)
{
    SwsContext *sws = sws_alloc_context();
    if (!sws)
        return nullptr;
    // Each context sees one field, hence the halved heights: 1080 lines become 540. The chain
    // stops at the first option swscale refuses.
    const bool set = av_opt_set_int(sws, "srcw", srcW, 0) >= 0 && av_opt_set_int(sws, "srch", srcH / 2, 0) >= 0
        && av_opt_set_int(sws, "src_format", srcFormat, 0) >= 0 && av_opt_set_int(sws, "dstw", dstW, 0) >= 0
        && av_opt_set_int(sws, "dsth", dstH / 2, 0) >= 0 && av_opt_set_int(sws, "dst_format", dstFormat, 0) >= 0
        && av_opt_set_int(sws, "sws_flags", flags, 0) >= 0;
    // Has to come before sws_init_context, which builds the vertical filters from the siting.
    if (set)
        ffSetFieldSiting(sws, field, srcFormat, dstFormat);
    if (!set || sws_init_context(sws, nullptr, nullptr) < 0) {
        sws_freeContext(sws);
        return nullptr;
    }
    return sws;
}

int ffScaleFields(SwsContext *const sws[2], const uint8_t *const src[4], const int srcStride[4],
                  AVPixelFormat srcFormat, int srcHeight, uint8_t *const dst[4],
                  const int dstStride[4], AVPixelFormat dstFormat, int dstHeight, bool fields)
{
    if (!sws[0])
        return -1;
    // Here sws[0] must have been set up for the full heights; one from ffFieldContext expects half
    // of them.
    if (!fields) {
        sws_scale(sws[0], src, srcStride, 0, srcHeight, dst, dstStride);
        return 0;
    }
    if (!sws[1] || !ffFieldsSplit(srcFormat, srcHeight) || !ffFieldsSplit(dstFormat, dstHeight))
        return -1;
    // Pictures of one format and size are copied by swscale with one memcpy
    // over as many bytes as the strides span, which, over every other line,
    // runs one line past the picture's end. A copy mixes no fields anyway.
    int64_t srcW = 0, dstW = 0;
    if (srcFormat == dstFormat && srcHeight == dstHeight && av_opt_get_int(sws[0], "srcw", 0, &srcW) >= 0 &&
        av_opt_get_int(sws[0], "dstw", 0, &dstW) >= 0 && srcW == dstW && srcW > 0) {
        uint8_t *to[4] = {dst[0], dst[1], dst[2], dst[3]};
        const uint8_t *from[4] = {src[0], src[1], src[2], src[3]};
        int toStride[4] = {dstStride[0], dstStride[1], dstStride[2], dstStride[3]};
        av_image_copy(to, toStride, from, srcStride, srcFormat, int(srcW), srcHeight);
        return 0;
    }
    for (int field = 0; field < 2; ++field) {
        const uint8_t *in[4] = {nullptr, nullptr, nullptr, nullptr};
        uint8_t *out[4] = {nullptr, nullptr, nullptr, nullptr};
        int inStride[4] = {0, 0, 0, 0}, outStride[4] = {0, 0, 0, 0};
        for (int p = 0; p < 4; ++p) {
            // Planes the format does not use stay null with a zero stride.
            if (src[p]) {
                in[p] = src[p] + ptrdiff_t(field) * srcStride[p];
                inStride[p] = 2 * srcStride[p];
            }
            if (dst[p]) {
                out[p] = dst[p] + ptrdiff_t(field) * dstStride[p];
                outStride[p] = 2 * dstStride[p];
            }
        }
        sws_scale(sws[field], in, inStride, 0, srcHeight / 2, out, outStride);
    }
    return 0;
}
