// Raw code-block frames made from a codestream's packet headers.
#include "raw_frame.h"

#include "jp2k_internal.h"
#include "jp2k_testutil.h"

namespace jp2ktest {


// Opens the codestream for its layout and quantisation, parses the wanted components' packets
// again to reach their code-blocks, then writes header, table words and bodies. A failure on the
// way still passes through the cleanup at the end.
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
    // A component the codestream lacks fails here, for example Cb asked of a grey picture.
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
        // Evenness is measured from the start of the codestream, not from the start of `out`.
        size_t base = out.size();
        Header h;
        h.width = uint32_t(f->width);
        h.height = uint32_t(f->height);
        h.xrsiz.clear();
        h.ssiz.clear();
        for (int c : comps) {
            h.xrsiz.push_back(c == 0 || f->samplingFactor == jp2k_HD_444 ? 1 : 2);
            h.ssiz.push_back(f->bitDepth - 1);
        }
        h.levels = f->resolutions - 1;
        // Guard bits take the top three bits of the byte: 2 guard bits with style 2 give 0x42.
        h.sqcd = f->guardBits << 5 | f->quantStyle;
        // One step for the lowest band and three for each further resolution: 6 resolutions give
        // 16, the count `mainHeader` writes for 5 levels.
        h.steps.assign(f->stepSizes, f->stepSizes + 3 * f->resolutions - 2);
        Bytes head = mainHeader(h);
        out.insert(out.end(), head.begin(), head.end());
        be16(out, 0xFF61);
        be16(out, 2);
        if ((out.size() - base) & 1)
            out.push_back(0);
        // The bodies are gathered apart because the table words of all chosen components come
        // before the first body.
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
                        // A block without passes gets zeros for bit-planes and length, and adds no
                        // body.
                        int zbp = k.passes > 0 ? k.zeroBitPlanes : 0;
                        // These are the field widths of `rawWord`, which masks larger values
                        // silently. A block that doesn't fit therefore fails the whole frame.
                        if (zbp > 15 || k.passes > 63 || k.length > 0xFFFF)
                            ok = false;
                        // The level counts down as `r` goes up: with 6 resolutions, `r` 0 is
                        // written as 5 and `r` 5 as 0.
                        be32(out, rawWord(cm->resolutionCount - 1 - r, cattr, zbp, k.passes,
                                           k.passes > 0 ? k.length : 0));
                        if (k.passes > 0)
                            bodies.insert(bodies.end(), k.data, k.data + k.length);
                    }
                }
            }
        }
        out.insert(out.end(), bodies.begin(), bodies.end());
        be16(out, 0xFFD9);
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
