// Shared by the JPEG 2000 driver tests: pictures in the forms the encoder
// takes, a codestream marker walk (ISO/IEC 15444-1 Annex A) and a hand-built
// MJ2 file (ISO/IEC 15444-3 boxes).
#pragma once

#include "jpeg2000/myjp2k.h"
#include "picture/imagelib.h"
#include "packet/packet.h"

#include "opj_util.h"

#include <Magick++.h>
#include <QString>
#include <grok.h>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

namespace j2test {

using Bytes = std::vector<uint8_t>;

struct MagickInit {
    MagickInit() { image_lib_initialize(nullptr); }
};
inline const MagickInit magickInit;

inline uint32_t be32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline unsigned be16(const uint8_t *p)
{
    return (unsigned(p[0]) << 8) | p[1];
}
inline void put32(Bytes &b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(uint8_t(v >> s));
}
inline void put16(Bytes &b, unsigned v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
inline void tag(Bytes &b, const char *t)
{
    b.insert(b.end(), t, t + 4);
}

// A smooth test pattern with some detail, value range 0..max.
inline int pattern(int x, int y, int c, int max)
{
    return ((x * 7 + y * 3 + c * 50) % 256) * max / 255;
}

// A 16-bit R'G'B' picture (pixel format 1069) in a packet.
inline void rgbPacket(CPacket &p, int w, int h)
{
    std::vector<uint16_t> r(size_t(w) * size_t(h)), g(r.size()), b(r.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            size_t i = size_t(y) * size_t(w) + size_t(x);
            r[i] = uint16_t(pattern(x, y, 0, 65535));
            g[i] = uint16_t(pattern(x, y, 1, 65535));
            b[i] = uint16_t(pattern(x, y, 2, 65535));
        }
    QString err;
    p.m_pPicture.reset(image_lib_from_rgb_planes(w, h, r.data(), g.data(), b.data(), err).release());
    p.m_pixelFormat = PF_RGB48_EXTENDED;
}

// A planar 8-bit 4:2:2 decoded frame in a packet.
inline void yuvPacket(CPacket &p, int w, int h)
{
    AVFrame *f = av_frame_alloc();
    f->width = w;
    f->height = h;
    f->format = 4; // AV_PIX_FMT_YUV422P
    av_frame_get_buffer(f, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            f->data[0][y * f->linesize[0] + x] = uint8_t(16 + pattern(x, y, 0, 219));
        for (int x = 0; x < w / 2; ++x) {
            f->data[1][y * f->linesize[1] + x] = uint8_t(100 + (x % 40));
            f->data[2][y * f->linesize[2] + x] = uint8_t(140 - (y % 30));
        }
    }
    p.m_pFrame.reset(f);
    p.m_pixelFormat = 4;
}

// One call of myjp2k::encode with its outputs.
struct Encoded {
    int rc = 0;
    QString message;
    std::vector<uint8_t> out = std::vector<uint8_t>(kJp2kBufferSize);
    uint64_t length = 0;
    int offset = 0;
    const uint8_t *codestream() const { return out.data() + offset; }
    size_t size() const { return size_t(length - uint64_t(offset)); }
};
inline Encoded encode(myjp2k &drv, CPacket &p, int w, int h, float rate, int limit,
    const QString &settings = QString(), bool release = false, const QString &format = "JP2K FOR DCINEMA",
    int components = 3)
{
    Encoded e;
    e.rc = drv.encode(w, h, rate, limit, &p, e.message, e.out.data(), e.length, e.offset, format, components, 32,
        release, settings, false);
    return e;
}

// A JP2 file or a bare codestream decoded by Grok (after the inverse
// component transform the codestream announces).
inline jp2ktest::Decoded grokDecode(const uint8_t *data, size_t n)
{
    jp2ktest::Decoded out;
    static const bool started = grk_initialize(nullptr, 1) || true;
    (void)started;
    grk_decompress_core_params core;
    grk_decompress_set_default_params(&core);
    std::vector<uint8_t> copy(data, data + n);
    grk_stream_params sp;
    memset(&sp, 0, sizeof sp);
    sp.buf = copy.data();
    sp.len = copy.size();
    grk_codec *codec = grk_decompress_init(&sp, &core);
    if (!codec)
        return out;
    grk_header_info info;
    memset(&info, 0, sizeof info);
    grk_image *img = nullptr;
    if (grk_decompress_read_header(codec, &info) && grk_decompress(codec, nullptr))
        img = grk_decompress_get_composited_image(codec);
    if (img && img->numcomps > 0) {
        out.width = int(img->comps[0].w);
        out.height = int(img->comps[0].h);
        out.ok = true;
        for (uint16_t c = 0; c < img->numcomps; ++c) {
            const grk_image_comp &k = img->comps[c];
            std::vector<int32_t> plane(size_t(k.w) * k.h);
            for (uint32_t r = 0; r < k.h && k.data; ++r)
                memcpy(plane.data() + size_t(r) * k.w, k.data + size_t(r) * k.stride, size_t(k.w) * 4);
            out.ok = out.ok && k.data;
            out.planes.push_back(std::move(plane));
            out.dx.push_back(k.dx);
        }
    }
    grk_object_unref(codec);
    return out;
}

// Marker segments of a main header and the tile-parts after it.
struct Marker {
    unsigned code;
    size_t pos;    // of the marker
    Bytes content; // without the length field
};
struct Parsed {
    std::vector<Marker> header;
    std::vector<Marker> sots;
    bool endsWithEoc = false;
    const Marker *find(unsigned code) const
    {
        for (const Marker &m : header)
            if (m.code == code)
                return &m;
        return nullptr;
    }
};
inline Parsed parse(const uint8_t *c, size_t n)
{
    Parsed out;
    size_t pos = 2;
    while (pos + 4 <= n) {
        unsigned code = be16(c + pos);
        size_t len = be16(c + pos + 2);
        Marker m{code, pos, Bytes(c + pos + 4, c + pos + 2 + len)};
        if (code == 0xFF90) {
            // Walk tile-parts by Psot.
            while (pos + 12 <= n && be16(c + pos) == 0xFF90) {
                Marker s{0xFF90, pos, Bytes(c + pos + 4, c + pos + 12)};
                out.sots.push_back(s);
                uint32_t psot = be32(c + pos + 6);
                if (psot == 0)
                    break;
                pos += psot;
            }
            out.endsWithEoc = pos + 2 == n && c[pos] == 0xFF && c[pos + 1] == 0xD9;
            return out;
        }
        out.header.push_back(m);
        pos += 2 + len;
    }
    return out;
}

// An MJ2 file: signature, ftyp "mjp2", moov with one track of the given
// handler whose first sample is a jp2c box holding `codestream`; with
// `samples` 0 the track holds no frame.
inline Bytes box(const char *type, const Bytes &content)
{
    Bytes b;
    put32(b, uint32_t(content.size() + 8));
    tag(b, type);
    b.insert(b.end(), content.begin(), content.end());
    return b;
}
inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes b;
    for (const Bytes &p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}
inline Bytes mj2File(const Bytes &codestream, const char *handler = "vide", uint32_t samples = 1)
{
    Bytes sig = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    Bytes ftypC;
    tag(ftypC, "mjp2");
    put32(ftypC, 0);
    tag(ftypC, "mjp2");
    Bytes ftyp = box("ftyp", ftypC);
    Bytes sample = box("jp2c", codestream);
    Bytes hdlrC(8, 0);
    tag(hdlrC, handler);
    hdlrC.insert(hdlrC.end(), 13, 0);
    Bytes stszC(4, 0);
    put32(stszC, uint32_t(sample.size()));
    put32(stszC, samples);
    // stco's offset is filled in once the layout is known.
    auto build = [&](uint32_t offset) {
        Bytes stcoC(4, 0);
        put32(stcoC, 1);
        put32(stcoC, offset);
        Bytes stbl = box("stbl", cat({box("stsz", stszC), box("stco", stcoC)}));
        Bytes minf = box("minf", stbl);
        Bytes mdia = box("mdia", cat({box("hdlr", hdlrC), minf}));
        Bytes moov = box("moov", box("trak", mdia));
        return cat({sig, ftyp, moov});
    };
    Bytes head = build(0);
    head = build(uint32_t(head.size() + 8));
    return cat({head, box("mdat", sample)});
}

} // namespace j2test
