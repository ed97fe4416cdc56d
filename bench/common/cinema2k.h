#pragma once

// Real JPEG 2000 material for the benchmarks: DCI 2K pictures coded by
// OpenJPEG with the 2K cinema profile, different for every index so that
// no two frames compress alike.

#include <openjpeg.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace benchutil {

const uint32_t kCinema2kWidth = 2048, kCinema2kHeight = 1080;

// One 12-bit X'Y'Z' picture (a moving gradient with noise, a moving checker
// grid over it when `grid`) coded at the 24 frames a second limit into the
// file `path` with `threads` coding threads. False when OpenJPEG failed.
inline bool encodeCinema2k(uint32_t index, bool grid, int threads, const std::string &path)
{
    const uint32_t w = kCinema2kWidth, h = kCinema2kHeight;
    opj_image_cmptparm_t cp[3];
    std::memset(cp, 0, sizeof cp);
    for (auto &c : cp) {
        c.dx = c.dy = 1;
        c.w = w;
        c.h = h;
        c.prec = 12;
    }
    opj_image_t *image = opj_image_create(3, cp, OPJ_CLRSPC_SYCC);
    if (!image)
        return false;
    image->x1 = w;
    image->y1 = h;
    std::mt19937 rng(index + 1);
    for (uint32_t c = 0; c < 3; ++c) {
        OPJ_INT32 *d = image->comps[c].data;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                int v = int((x * 3 + y * (c + 1) + index * 97) % 4096);
                if (grid && ((x + index * 8) / 64 + y / 64) % 2)
                    v = 4095 - v;
                v += int(rng() % 256) - 128;
                d[y * w + x] = std::clamp(v, 0, 4095);
            }
    }
    opj_cparameters_t p;
    opj_set_default_encoder_parameters(&p);
    p.rsiz = OPJ_PROFILE_CINEMA_2K; // brings 32x32 blocks, CPRL, tile-parts
    // OpenJPEG's rate control can end a few bytes past its target.
    p.max_cs_size = OPJ_CINEMA_24_CS - 256;
    p.max_comp_size = OPJ_CINEMA_24_COMP;
    p.tcp_mct = 1;
    p.irreversible = 1;
    p.numresolution = 6;
    p.tcp_numlayers = 1;
    p.tcp_rates[0] = 0;
    p.cp_disto_alloc = 1;
    opj_codec_t *codec = opj_create_compress(OPJ_CODEC_J2K);
    bool ok = codec && opj_setup_encoder(codec, &p, image);
    if (ok)
        opj_codec_set_threads(codec, threads);
    opj_stream_t *s = ok ? opj_stream_create_default_file_stream(path.c_str(), OPJ_FALSE) : nullptr;
    ok = s && opj_start_compress(codec, image, s) && opj_encode(codec, s) && opj_end_compress(codec, s);
    if (s)
        opj_stream_destroy(s);
    if (codec)
        opj_destroy_codec(codec);
    opj_image_destroy(image);
    return ok;
}

// The whole file; empty when it cannot be read.
inline std::vector<unsigned char> readBytes(const std::string &path)
{
    std::vector<unsigned char> out;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return out;
    unsigned char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

} // namespace benchutil
