// OpenJPEG in memory for the codestream library's tests and benchmark.
#include "opj_util.h"

#include <algorithm>
#include <cstring>
#include <openjpeg.h>

namespace jp2ktest {

namespace {

// One cursor serves both directions. Encoding grows `bytes` and leaves `in` null; decoding walks
// the caller's buffer through `in` and `inSize`, without a copy, so that buffer has to outlive the
// stream.
struct MemStream {
    std::vector<uint8_t> bytes;
    size_t pos = 0;
    const uint8_t *in = nullptr;
    size_t inSize = 0;
};

// A write behind the end overwrites in place and one beyond it grows the vector first, so OpenJPEG
// can seek back and patch a length it has already written. With 10 bytes stored and `pos` at 4,
// writing 3 bytes keeps the size at 10 and leaves `pos` at 7.
OPJ_SIZE_T writeFn(void *buf, OPJ_SIZE_T n, void *user)
{
    auto *m = static_cast<MemStream *>(user);
    if (m->bytes.size() < m->pos + n)
        m->bytes.resize(m->pos + n);
    memcpy(m->bytes.data() + m->pos, buf, n);
    m->pos += n;
    return n;
}

OPJ_SIZE_T readFn(void *buf, OPJ_SIZE_T n, void *user)
{
    auto *m = static_cast<MemStream *>(user);
    // OpenJPEG takes -1, not 0, as the end of the stream. The test also keeps the subtraction
    // below from wrapping when a skip has moved `pos` past the end.
    if (m->pos >= m->inSize)
        return OPJ_SIZE_T(-1);
    size_t k = std::min<size_t>(n, m->inSize - m->pos);
    memcpy(buf, m->in + m->pos, k);
    m->pos += k;
    return k;
}

// Used for reading and writing alike, so the position may pass the end: the next write then fills
// the gap with zeros, and the next read reports the end of the stream.
OPJ_OFF_T skipFn(OPJ_OFF_T n, void *user)
{
    auto *m = static_cast<MemStream *>(user);
    m->pos = size_t(OPJ_OFF_T(m->pos) + n);
    return n;
}

OPJ_BOOL seekFn(OPJ_OFF_T n, void *user)
{
    static_cast<MemStream *>(user)->pos = size_t(n);
    return OPJ_TRUE;
}

void quiet(const char *, void *) {}

// With the handlers muted a failure shows only in the results: an empty vector from `encode`, `ok`
// left false by `decode`.
void silence(opj_codec_t *c)
{
    opj_set_info_handler(c, quiet, nullptr);
    opj_set_warning_handler(c, quiet, nullptr);
    opj_set_error_handler(c, quiet, nullptr);
}

} // namespace

std::vector<uint8_t> encode(const EncodeOptions &o)
{
    opj_cparameters_t p;
    opj_set_default_encoder_parameters(&p);
    p.tcp_numlayers = o.layers;
    // The rates are compression ratios, so they fall toward the last layer, which gets `o.rate`
    // itself. Three layers at rate 10 give 40, 20 and 10.
    for (int l = 0; l < o.layers; ++l)
        p.tcp_rates[l] = o.rate * float(1 << (o.layers - 1 - l));
    // Makes the encoder allocate layers by the ratios in `tcp_rates`.
    p.cp_disto_alloc = 1;
    p.numresolution = o.resolutions;
    p.cblockw_init = o.cblkWidth;
    p.cblockh_init = o.cblkHeight;
    p.prog_order = OPJ_PROG_ORDER(o.progression);
    p.irreversible = o.irreversible ? 1 : 0;
    // No colour transform: the samples already stand for YCbCr, and the transform would need three
    // components of equal size, which half-width chroma is not.
    p.tcp_mct = 0;
    // The width alone switches tiling on, so a caller who sets `tileWidth` must set `tileHeight`
    // too.
    if (o.tileWidth > 0) {
        p.tile_size_on = OPJ_TRUE;
        p.cp_tdx = o.tileWidth;
        p.cp_tdy = o.tileHeight;
    }

    std::vector<opj_image_cmptparm_t> cp(size_t(o.components));
    for (int c = 0; c < o.components; ++c) {
        memset(&cp[size_t(c)], 0, sizeof(opj_image_cmptparm_t));
        // Component 0 keeps full width whatever `chromaDx` says. The division below rounds up, so
        // a 1921 wide picture with a step of 2 gets 961 chroma samples.
        int dx = c == 0 ? 1 : o.chromaDx;
        cp[size_t(c)].dx = OPJ_UINT32(dx);
        cp[size_t(c)].dy = 1;
        cp[size_t(c)].w = OPJ_UINT32((o.width + dx - 1) / dx);
        cp[size_t(c)].h = OPJ_UINT32(o.height);
        cp[size_t(c)].prec = OPJ_UINT32(o.precision);
        cp[size_t(c)].sgnd = 0;
    }
    opj_image_t *img = opj_image_create(OPJ_UINT32(o.components), cp.data(),
                                        o.components == 1 ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SYCC);
    if (!img)
        return {};
    img->x0 = 0;
    img->y0 = 0;
    // The image area is given on the reference grid, at full luma size, not in samples of a
    // sub-sampled component.
    img->x1 = OPJ_UINT32(o.width);
    img->y1 = OPJ_UINT32(o.height);
    // Gradients, rings and noise: every band gets coded data.
    unsigned s = o.seed * 2654435761u + 1;
    int maxv = (1 << o.precision) - 1;
    for (int c = 0; c < o.components; ++c) {
        int w = int(cp[size_t(c)].w);
        for (int y = 0; y < o.height; ++y)
            for (int x = 0; x < w; ++x) {
                // Unsigned arithmetic wraps in a defined way, so one seed gives the same picture
                // on each run. `s` runs on from plane to plane, which gives the components
                // different noise.
                s = s * 1103515245u + 12345u;
                int dxs = x - w / 2, dys = y - o.height / 2;
                int v = (x * 3 + y * 2 + c * 50) % (maxv + 1);
                // The ring height grows with the sample depth: the factor is 2 at 8 bits (255 /
                // 255 + 1) and 17 at 12 bits (4095 / 255 + 1). The last modulo brings the sum back
                // into 0..maxv.
                v = (v + ((dxs * dxs + dys * dys) / 97 % 64) * (maxv / 255 + 1) + int((s >> 16) % 23)) % (maxv + 1);
                img->comps[c].data[size_t(y) * size_t(w) + size_t(x)] = v;
            }
    }

    opj_codec_t *codec = opj_create_compress(OPJ_CODEC_J2K);
    silence(codec);
    MemStream m;
    std::vector<uint8_t> out;
    if (opj_setup_encoder(codec, &p, img)) {
        opj_stream_t *st = opj_stream_create(1 << 20, OPJ_FALSE);
        opj_stream_set_user_data(st, &m, nullptr);
        opj_stream_set_write_function(st, writeFn);
        opj_stream_set_skip_function(st, skipFn);
        opj_stream_set_seek_function(st, seekFn);
        // `bytes` is taken only after `opj_end_compress`, which flushes what the stream still
        // buffers. If one of the three calls fails, `out` stays empty and the cleanup below still
        // runs.
        if (opj_start_compress(codec, img, st) && opj_encode(codec, st) && opj_end_compress(codec, st))
            out = m.bytes;
        opj_stream_destroy(st);
    }
    opj_destroy_codec(codec);
    opj_image_destroy(img);
    return out;
}

EncodeOptions fullHd(float rate)
{
    EncodeOptions o;
    o.chromaDx = 1;
    o.cblkWidth = o.cblkHeight = 64;
    o.rate = rate;
    return o;
}

// Walks the main header to find SIZ and COD, builds changed copies of both, then puts the file
// together again around the first tile-part. Later tile-parts are dropped, and the packet data is
// copied untouched, so it may contradict the new header.
std::vector<uint8_t> rewrite(const std::vector<uint8_t> &cs, const Rewrite &r)
{
    auto u16 = [&](size_t at) { return unsigned(cs[at] << 8 | cs[at + 1]); };
    auto put16 = [](std::vector<uint8_t> &b, unsigned v) {
        b.push_back(uint8_t(v >> 8));
        b.push_back(uint8_t(v));
    };
    // The scan starts behind the two SOC bytes. No segment can therefore sit at 0, which lets 0
    // mean "not found" for `siz` and `cod`.
    size_t pos = 2, siz = 0, cod = 0;
    while (pos + 4 <= cs.size() && u16(pos) != 0xFF90) {
        if (u16(pos) == 0xFF51)
            siz = pos;
        if (u16(pos) == 0xFF52)
            cod = pos;
        // A segment's length counts its own two bytes but not the marker, hence the extra 2. A SIZ
        // of three components has length 47 and takes 49 bytes.
        pos += 2 + u16(pos + 2);
    }
    // The SOT segment is 12 bytes long and must be there in full before Psot is read from it.
    if (!siz || !cod || pos + 12 > cs.size())
        return {};
    const size_t sot = pos;
    const uint32_t psot = uint32_t(cs[sot + 6]) << 24 | uint32_t(cs[sot + 7]) << 16 | uint32_t(cs[sot + 8]) << 8 |
                          cs[sot + 9];
    // Psot 0 means that the tile-part runs up to EOC, so it ends two bytes before the end of the
    // data.
    const size_t tpEnd = psot ? sot + psot : cs.size() - 2;
    if (tpEnd > cs.size())
        return {};

    // SIZ: Rsiz to YTOsiz, then the components.
    std::vector<uint8_t> sizBody(cs.begin() + long(siz) + 4, cs.begin() + long(siz) + 4 + 34);
    // Offsets count from Rsiz, as marker and length are not in `sizBody`: 2 and 6 are the
    // picture's width and height, 18 and 22 the tile's.
    auto set32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            sizBody[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
    };
    if (r.width > 0) {
        set32(2, r.width);
        set32(6, r.height);
    }
    if (r.tileWidth > 0) {
        set32(18, uint32_t(r.tileWidth));
        set32(22, uint32_t(r.tileHeight));
    }
    const unsigned oldCount = u16(siz + 38);
    std::vector<uint8_t> entries(cs.begin() + long(siz) + 40, cs.begin() + long(siz) + 40 + 3 * long(oldCount));
    // A component entry is depth minus one, then the horizontal and vertical step, so 12 bits are
    // stored as 11.
    if (r.components > 0) {
        entries.clear();
        for (int k = 0; k < r.components; ++k)
            entries.insert(entries.end(), {uint8_t(r.precision - 1), 1, 1});
    }
    // Byte 4 is the horizontal step of the second entry, so two components are needed. Coming
    // after the replacement above, it works on replaced entries as well.
    if (r.subsampling > 0 && entries.size() >= 6)
        entries[4] = uint8_t(r.subsampling);
    std::vector<uint8_t> newSiz;
    newSiz.reserve(4 + 34 + 2 + entries.size());
    put16(newSiz, 0xFF51);
    put16(newSiz, unsigned(2 + 34 + 2 + entries.size()));
    newSiz.insert(newSiz.end(), sizBody.begin(), sizBody.end());
    put16(newSiz, unsigned(entries.size() / 3));
    newSiz.insert(newSiz.end(), entries.begin(), entries.end());

    // COD: Scod, progression, layers, MCT, levels, xcb, ycb, style,
    // transform, then one precinct byte per resolution.
    std::vector<uint8_t> codBody(cs.begin() + long(cod) + 4, cs.begin() + long(cod) + 2 + long(u16(cod + 2)));
    if (r.layers > 0) {
        codBody[2] = uint8_t(r.layers >> 8);
        codBody[3] = uint8_t(r.layers);
    }
    // COD stores code-block exponents less 2: an exponent of 5, for 32 samples, is written as 3.
    if (r.blockExponent >= 0)
        codBody[6] = codBody[7] = uint8_t(r.blockExponent - 2);
    // Bit 0 of Scod announces precinct bytes. Cutting the body to its 10 fixed bytes drops old
    // ones before one per resolution is added; exponent 7 gives 0x77.
    if (r.precinctExponent >= 0) {
        codBody[0] |= 1;
        codBody.resize(10);
        for (int i = 0; i <= codBody[5]; ++i)
            codBody.push_back(uint8_t(r.precinctExponent << 4 | r.precinctExponent));
    }
    std::vector<uint8_t> newCod = {0xFF, 0x52};
    put16(newCod, unsigned(2 + codBody.size()));
    newCod.insert(newCod.end(), codBody.begin(), codBody.end());

    std::vector<uint8_t> out(cs.begin(), cs.begin() + long(siz));
    out.insert(out.end(), newSiz.begin(), newSiz.end());
    // Copies the segments between SIZ and SOT in their order. With `inTilePart` the old COD stays
    // here and the new one follows SOT, where it overrides the main header for that tile.
    for (size_t at = siz + 2 + u16(siz + 2); at < sot; at += 2 + u16(at + 2)) {
        if (at == cod && !r.inTilePart)
            out.insert(out.end(), newCod.begin(), newCod.end());
        else
            out.insert(out.end(), cs.begin() + long(at), cs.begin() + long(at) + 2 + long(u16(at + 2)));
    }
    const size_t tpStart = out.size();
    out.insert(out.end(), cs.begin() + long(sot), cs.begin() + long(sot) + 12);
    if (r.inTilePart)
        out.insert(out.end(), newCod.begin(), newCod.end());
    out.insert(out.end(), cs.begin() + long(sot) + 12, cs.begin() + long(tpEnd));
    const uint32_t length = uint32_t(out.size() - tpStart);
    // Psot counts from the SOT marker to the end of the tile-part's data, so a COD inserted there
    // has to be included. A Psot that was 0 becomes an explicit length.
    for (int i = 0; i < 4; ++i)
        out[tpStart + 6 + size_t(i)] = uint8_t(length >> (24 - 8 * i));
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

Decoded decode(const uint8_t *data, size_t size)
{
    Decoded d;
    // The first box of a JP2 file has its type in bytes 4 to 7, behind the box length. The size
    // test comes first so that shorter input is not read past its end.
    bool jp2 = size >= 8 && memcmp(data + 4, "jP  ", 4) == 0;
    opj_codec_t *codec = opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    silence(codec);
    opj_dparameters_t p;
    opj_set_default_decoder_parameters(&p);
    MemStream m;
    m.in = data;
    m.inSize = size;
    opj_stream_t *st = opj_stream_create(1 << 20, OPJ_TRUE);
    opj_stream_set_user_data(st, &m, nullptr);
    opj_stream_set_user_data_length(st, size);
    opj_stream_set_read_function(st, readFn);
    opj_stream_set_skip_function(st, skipFn);
    opj_stream_set_seek_function(st, seekFn);
    opj_image_t *img = nullptr;
    // The header call can create `img` even if a later step fails, so the image is freed outside
    // this block.
    if (opj_setup_decoder(codec, &p) && opj_read_header(st, codec, &img) &&
        opj_decode(codec, st, img) && opj_end_decompress(codec, st)) {
        d.width = int(img->x1 - img->x0);
        d.height = int(img->y1 - img->y0);
        // The samples are copied, as destroying the image frees them. Each plane has its
        // component's own size, so half-width chroma gives a shorter one.
        for (OPJ_UINT32 c = 0; c < img->numcomps; ++c) {
            size_t n = size_t(img->comps[c].w) * img->comps[c].h;
            d.planes.emplace_back(img->comps[c].data, img->comps[c].data + n);
            d.dx.push_back(int(img->comps[c].dx));
        }
        d.ok = true;
    }
    if (img)
        opj_image_destroy(img);
    opj_stream_destroy(st);
    opj_destroy_codec(codec);
    return d;
}

} // namespace jp2ktest
