// Raw code-block frames made from a codestream's packet headers.
#include "raw_frame.h"

#include "jp2k_internal.h"

namespace jp2ktest {

namespace {

void put16(std::vector<uint8_t> &b, unsigned v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

void put32(std::vector<uint8_t> &b, uint32_t v)
{
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}

} // namespace

std::vector<uint8_t> rawFrameFrom(const std::vector<uint8_t> &codestream, int type, bool advHeader)
{
    std::vector<uint8_t> in(codestream);
    jp2k_frame *f = jp2k_frame_create();
    if (!f || jp2k_frame_open_memory(f, in.data(), int(in.size()), 0) != 0) {
        jp2k_frame_destroy(f);
        return {};
    }
    std::vector<int> comps;
    if (type == jp2k_HD_Y)
        comps = {0};
    else if (type == jp2k_HD_Cb)
        comps = {1};
    else if (type == jp2k_HD_Cr)
        comps = {2};
    else
        comps = {1, 2};

    // Parse each component again, this time keeping its code-blocks.
    bool ok = true;
    for (int c : comps) {
        jp2k_cmpnt *cm = &f->component[c];
        if (c >= f->components || jp2k_init_cmpnt(f, c) != 0) {
            ok = false;
            break;
        }
        cm->stream = jp2k_open_stream(cm->data, cm->offset, 0);
        jp2k_stream_set_limit(cm->stream, size_t(cm->dataSize));
        for (int r = 0; ok && r < cm->resolutionCount; ++r)
            ok = jp2k_parse_packet(f, c, r, 0, 0) == 0;
    }

    std::vector<uint8_t> out;
    if (ok) {
        if (advHeader) {
            const uint8_t adv[16] = {0xFF, 0xFF, 0xFF, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
            out.insert(out.end(), adv, adv + 16);
        }
        size_t base = out.size();
        int n = int(comps.size());
        put16(out, 0xFF4F);
        put16(out, 0xFF51);
        put16(out, unsigned(38 + 3 * n));
        put16(out, 0);
        put32(out, uint32_t(f->width));
        put32(out, uint32_t(f->height));
        put32(out, 0);
        put32(out, 0);
        put32(out, uint32_t(f->width));
        put32(out, uint32_t(f->height));
        put32(out, 0);
        put32(out, 0);
        put16(out, unsigned(n));
        for (int c : comps) {
            out.push_back(uint8_t(f->bitDepth - 1));
            out.push_back(c == 0 || f->samplingFactor == jp2k_HD_444 ? 1 : 2);
            out.push_back(1);
        }
        put16(out, 0xFF52);
        put16(out, 12);
        const uint8_t cod[10] = {0, 4, 0, 1, 0, uint8_t(f->resolutions - 1), 5, 3, 0, 0};
        out.insert(out.end(), cod, cod + 10);
        put16(out, 0xFF5C);
        put16(out, unsigned(6 * f->resolutions - 1));
        out.push_back(uint8_t(f->guardBits << 5 | f->quantStyle));
        for (int i = 0; i < 3 * f->resolutions - 2; ++i)
            put16(out, f->stepSizes[i]);
        put16(out, 0xFF61);
        put16(out, 2);
        if ((out.size() - base) & 1)
            out.push_back(0);
        std::vector<uint8_t> bodies;
        for (int c : comps) {
            jp2k_cmpnt *cm = &f->component[c];
            int cattr = type == jp2k_HD_CbCr ? (c == 1 ? 1 : 2) : 0;
            for (int r = 0; r < cm->resolutionCount; ++r) {
                jp2k_resolution *res = &cm->resolutionRecords[r];
                for (int b = 0; b < res->bandCount; ++b) {
                    jp2k_precinct *pr = &res->bands[b].precincts[0];
                    for (int i = 0; i < pr->blockCount; ++i) {
                        const jp2k_cblk &k = pr->blocks[i];
                        int zbp = k.passes > 0 ? k.zeroBitPlanes : 0;
                        if (zbp > 15 || k.passes > 63 || k.length > 0xFFFF)
                            ok = false;
                        put32(out, rawWord(cm->resolutionCount - 1 - r, cattr, zbp, k.passes,
                                           k.passes > 0 ? k.length : 0));
                        if (k.passes > 0)
                            bodies.insert(bodies.end(), k.data, k.data + k.length);
                    }
                }
            }
        }
        out.insert(out.end(), bodies.begin(), bodies.end());
        put16(out, 0xFFD9);
    }
    for (int c : comps) {
        jp2k_release_stream(f->component[c].stream);
        f->component[c].stream = nullptr;
        jp2k_release_cmpnt_tree(&f->component[c]);
    }
    jp2k_frame_close(f);
    jp2k_frame_destroy(f);
    return ok ? out : std::vector<uint8_t>{};
}

} // namespace jp2ktest
