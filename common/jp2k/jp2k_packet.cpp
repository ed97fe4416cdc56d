// Component trees (resolutions, bands, precincts, code-blocks), packet-header
// parsing (ISO/IEC 15444-1 B.6, B.9, B.10) and the raw code-block table of the
// devices' coder. With one tile, one layer, CPRL and no precinct partition a
// component has one packet per resolution and each band is one precinct.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "jp2k_internal.h"

namespace {

// Largest picture side a tree is built for; bounds every allocation below.
constexpr int kMaxSide = 16384;

} // namespace

extern "C" {

// Frees whatever part of a component tree exists, so it serves both finished trees and ones whose
// building stopped halfway: calloc leaves unbuilt pointers null, and the null checks skip those
// levels. Block bodies are not freed, since each block's data pointer only points into the
// component's input buffer. packetCount and packetLengths survive the call, so packet lengths can
// still be read once the tree is gone.
void jp2k_release_cmpnt_tree(jp2k_cmpnt *c)
{
    if (c->resolutionRecords) {
        for (int r = 0; r < c->resolutionCount; ++r) {
            jp2k_resolution *res = &c->resolutionRecords[r];
            if (!res->bands)
                continue;
            for (int b = 0; b < res->bandCount; ++b) {
                jp2k_band *band = &res->bands[b];
                if (!band->precincts)
                    continue;
                for (int p = 0; p < band->precinctCount; ++p) {
                    jp2k_precinct *pr = &band->precincts[p];
                    free(pr->blocks);
                    jp2k_tagtree_release(pr->inclusion);
                    jp2k_tagtree_release(pr->zeroBitPlanes);
                }
                free(band->precincts);
            }
            free(res->bands);
        }
        free(c->resolutionRecords);
        // Nulling the pointers makes a second release harmless and marks the component as having
        // no tree, which jp2k_parse_packet tests before it reads.
        c->resolutionRecords = nullptr;
    }
    free(c->widths);
    free(c->heights);
    c->widths = nullptr;
    c->heights = nullptr;
    // The tree builder adds to this count band by band, so it has to be zero before a rebuild.
    c->blockCount = 0;
}

// Fills four slots per resolution, in the order LL, HL, LH, HH, by halving the component size from
// the highest resolution down. The low half takes the odd sample: a height of 1080 with six
// resolutions goes 540, 270, 135, then splits into 68 low and 67 high, then 34 and 34, leaving an
// LL band 34 high. On a failed allocation the caller frees whichever array was obtained.
static int jp2k_init_level_dimensions(jp2k_cmpnt *c)
{
    int R = c->resolutionCount;
    c->widths = static_cast<int *>(calloc(size_t(R) * 4, sizeof(int)));
    c->heights = static_cast<int *>(calloc(size_t(R) * 4, sizeof(int)));
    if (!c->widths || !c->heights)
        return -1;
    int lowW = c->width, lowH = c->height;
    for (int r = R - 1; r >= 1; --r) {
        // A side of 1 gives a low half of 1 and a high half of 0, so bands with no samples, and
        // hence no blocks, can occur.
        int lw = (lowW + 1) / 2, hw = lowW / 2;
        int lh = (lowH + 1) / 2, hh = lowH / 2;
        int *w = &c->widths[r * 4];
        int *h = &c->heights[r * 4];
        w[0] = lw, w[1] = hw, w[2] = lw, w[3] = hw;
        h[0] = lh, h[1] = lh, h[2] = hh, h[3] = hh;
        lowW = lw;
        lowH = lh;
    }
    // The lowest resolution holds the LL band alone.
    for (int i = 0; i < 4; ++i) {
        c->widths[i] = lowW;
        c->heights[i] = lowH;
    }
    return 0;
}

// Derives the component size from the frame. Components 1 and 2 get half the width, rounded down,
// for the SD and HD 4:2:2 sampling factors and the full width otherwise; the height is never
// reduced.
int jp2k_init_cmpnt(jp2k_frame *frame, int component)
{
    int width = frame->width;
    if (component > 0 && (frame->samplingFactor == jp2k_SD || frame->samplingFactor == jp2k_HD_422))
        width = frame->width / 2;
    return jp2k_init_cmpnt_size(frame, component, width, frame->height);
}

// Builds the whole tree for one component, replacing the one it had. Because the old tree is
// released first, the component's pointers must be either null or valid on entry. Any failure
// after the index check, a rejected size included, frees the partial tree and returns JP2K_ENOMEM,
// so a caller never sees a half-built tree.
int jp2k_init_cmpnt_size(jp2k_frame *frame, int component, int width, int height)
{
    if (component < 0 || component > 2)
        return JP2K_EINVAL;
    jp2k_cmpnt *c = &frame->component[component];
    jp2k_release_cmpnt_tree(c);
    c->width = width;
    c->height = height;
    c->resolutionCount = frame->resolutions;
    int bw = jp2k_cblk_width(frame->codeBlockSize);
    int bh = jp2k_cblk_height(frame->codeBlockSize);

    bool ok = c->resolutionCount >= 1 && c->resolutionCount <= JP2K_MAX_RESOLUTIONS && bw > 0 &&
              c->width >= 1 && c->height >= 1 && c->width <= kMaxSide && c->height <= kMaxSide;
    if (ok && jp2k_init_level_dimensions(c) < 0)
        ok = false;
    if (!ok) {
        JP2K_ERROR("Failed to init level dimensions.\n");
        JP2K_ERROR("Failed to init component %d\n", component);
        jp2k_release_cmpnt_tree(c);
        return JP2K_ENOMEM;
    }

    int R = c->resolutionCount;
    // calloc matters here: the zeroed band and block cursors, pass counts and child pointers are
    // the starting state that the release walk and both parsers rely on.
    c->resolutionRecords = static_cast<jp2k_resolution *>(calloc(size_t(R), sizeof(jp2k_resolution)));
    ok = c->resolutionRecords != nullptr;
    long packets = 0;
    for (int r = 0; ok && r < R; ++r) {
        jp2k_resolution *res = &c->resolutionRecords[r];
        res->bandCount = r == 0 ? 1 : 3;
        res->bands = static_cast<jp2k_band *>(calloc(size_t(res->bandCount), sizeof(jp2k_band)));
        if (!res->bands) {
            ok = false;
            break;
        }
        for (int b = 0; ok && b < res->bandCount; ++b) {
            jp2k_band *band = &res->bands[b];
            // LL at resolution 0; HL, LH, HH above it.
            int idx = r == 0 ? 0 : b + 1;
            band->width = c->widths[r * 4 + idx];
            band->height = c->heights[r * 4 + idx];
            band->precinctCount = 1;
            band->precincts = static_cast<jp2k_precinct *>(calloc(1, sizeof(jp2k_precinct)));
            if (!band->precincts) {
                ok = false;
                break;
            }
            jp2k_precinct *pr = &band->precincts[0];
            // Rounds up so that a partial block at the right or bottom edge counts: a band 67
            // samples wide with 64-wide blocks gives (67 + 63) / 64 = 2 blocks across.
            pr->blocksAcross = (band->width + bw - 1) / bw;
            pr->blocksDown = (band->height + bh - 1) / bh;
            pr->blockCount = pr->blocksAcross * pr->blocksDown;
            // A band without blocks still gets one element, so that a null pointer can only mean
            // that the allocation failed.
            pr->blocks = static_cast<jp2k_cblk *>(calloc(size_t(pr->blockCount ? pr->blockCount : 1),
                                                         sizeof(jp2k_cblk)));
            pr->inclusion = jp2k_tagtree_create(pr->blocksAcross, pr->blocksDown);
            pr->zeroBitPlanes = jp2k_tagtree_create(pr->blocksAcross, pr->blocksDown);
            if (!pr->blocks || !pr->inclusion || !pr->zeroBitPlanes) {
                ok = false;
                break;
            }
            // Every block's length indicator starts at 3, and jp2k_parse_packet raises it as the
            // header asks.
            for (int i = 0; i < pr->blockCount; ++i)
                pr->blocks[i].lblock = 3;
            c->blockCount += pr->blockCount;
        }
        // All bands of a resolution share one packet, so only the first band's precincts are
        // counted. With one precinct per band the total equals the number of resolutions.
        packets += res->bands[0].precinctCount;
    }
    // packetLengths is a fixed array filled one entry per packet, so a component needing more
    // entries is refused here.
    if (ok && packets > JP2K_MAX_PACKETS) {
        JP2K_ERROR("Number of packets (%lu) exceeds maximum (%d).\n", (unsigned long)packets,
                   JP2K_MAX_PACKETS);
        ok = false;
    }
    if (!ok) {
        JP2K_ERROR("Failed to init component %d\n", component);
        jp2k_release_cmpnt_tree(c);
        return JP2K_ENOMEM;
    }
    c->packetCount = int(packets);
    c->packetIndex = 0;
    memset(c->packetLengths, 0, sizeof c->packetLengths);
    return 0;
}

// Reads one packet header, stores passes, lengths and body pointers in the blocks, records the
// packet's total length and moves the component's stream past header and body. It needs a built
// tree and an open c->stream standing at the packet's first byte. A block may be included only
// once per tree, so parsing the same resolution again needs a fresh tree.
int jp2k_parse_packet(jp2k_frame *frame, int component, int resolution, int precinct, int layer)
{
    (void)layer;
    if (component < 0 || component > 2)
        return JP2K_EINVAL;
    jp2k_cmpnt *c = &frame->component[component];
    if (!c->resolutionRecords || !c->stream || resolution < 0 || resolution >= c->resolutionCount ||
        precinct != 0)
        return JP2K_EINVAL;
    if (c->packetIndex >= JP2K_MAX_PACKETS) {
        JP2K_ERROR("Number of packets (%lu) exceeds maximum (%d).\n",
                   (unsigned long)(c->packetIndex + 1), JP2K_MAX_PACKETS);
        return JP2K_EFAIL;
    }
    size_t start = jp2k_stream_position(c->stream);
    // The header is read through a second stream opened at the same position. c->stream therefore
    // stays at the packet's start until the lengths have been checked, and then moves in one step.
    jp2k_stream *s = jp2k_open_stream(c->data, intmax_t(start), 0);
    if (!s)
        return JP2K_ENOMEM;
    jp2k_stream_set_limit(s, size_t(c->dataSize));

    int rc = 0;
    long body = 0;
    jp2k_resolution *res = &c->resolutionRecords[resolution];
    // A first bit of 0 marks an empty packet: both block loops are skipped and the packet's length
    // is that of its header alone.
    int nonEmpty = jp2k_stream_readbit(s);
    if (nonEmpty < 0)
        rc = JP2K_EINVAL;
    for (int b = 0; rc == 0 && nonEmpty == 1 && b < res->bandCount; ++b) {
        jp2k_precinct *pr = &res->bands[b].precincts[0];
        for (int i = 0; rc == 0 && i < pr->blockCount; ++i) {
            jp2k_cblk *blk = &pr->blocks[i];
            if (blk->passes > 0) {
                JP2K_ERROR("Internal error::cblk already included.\n");
                rc = JP2K_EFAIL;
                break;
            }
            // With a single layer, a block is either in this packet or in none, so one query with
            // threshold 1 settles inclusion.
            int inc = jp2k_tagtree_decode(s, pr->inclusion, i, 1);
            if (inc < 0) {
                rc = JP2K_EINVAL;
                break;
            }
            if (!inc)
                continue;
            // Zero bit-planes: raise the threshold until the value is known.
            int t = 1, known = 0;
            // The decoder only tells whether the value is below the threshold. A value of 3
            // answers 0 for thresholds 1 to 3 and 1 for threshold 4, after which the leaf node
            // holds it. Values above 63 end the loop undecided and are rejected together with read
            // failures.
            for (; t <= 64; ++t) {
                known = jp2k_tagtree_decode(s, pr->zeroBitPlanes, i, t);
                if (known != 0)
                    break;
            }
            if (known != 1) {
                rc = JP2K_EINVAL;
                break;
            }
            blk->zeroBitPlanes = pr->zeroBitPlanes->nodes[i].value;
            int passes = jp2k_read_pass_nr(s);
            if (passes < 0) {
                rc = JP2K_EINVAL;
                break;
            }
            int bit;
            // Each 1 bit widens the length field by one and a 0 bit ends the run. The cap at 31
            // stops a long run of ones from growing the field past what an int can hold.
            while ((bit = jp2k_stream_readbit(s)) == 1)
                if (++blk->lblock > 31) {
                    bit = -1;
                    break;
                }
            if (bit < 0) {
                rc = JP2K_EINVAL;
                break;
            }
            // The field also grows with the number of passes. For example, 5 passes after a single
            // 1 bit give 4 + floor(log2 5) = 6 bits, so the length can be at most 63.
            int n = blk->lblock + jp2k_floor_log2(unsigned(passes));
            int len = n < 32 ? jp2k_stream_readbits(s, n) : -1;
            if (len < 0) {
                rc = JP2K_EINVAL;
                break;
            }
            // Passes are stored only after the length was read, so a positive count also means
            // that the block's length is valid; the body walk below depends on that.
            blk->passes = passes;
            blk->length = len;
            body += len;
        }
    }
    // The header is padded to a whole byte, and the first body begins there, so the header size
    // may be taken only after aligning.
    if (rc == 0 && jp2k_stream_align(s) < 0)
        rc = JP2K_EINVAL;
    size_t header = rc == 0 ? jp2k_stream_position(s) - start : 0;
    jp2k_release_stream(s);
    if (rc != 0)
        return rc;
    // The packet must end inside the component's data.
    if (body > long(c->dataSize) || long(start + header) + body > long(c->dataSize))
        return JP2K_EINVAL;

    // Where each included block's body lies, in band and raster order.
    const uint8_t *p = c->data + start + header;
    // Bodies can be located only now because they follow the complete header, back to back, in the
    // order in which the header listed the blocks.
    for (int b = 0; nonEmpty == 1 && b < res->bandCount; ++b) {
        jp2k_precinct *pr = &res->bands[b].precincts[0];
        for (int i = 0; i < pr->blockCount; ++i)
            if (pr->blocks[i].passes > 0) {
                pr->blocks[i].data = p;
                p += pr->blocks[i].length;
            }
    }
    long length = long(header) + body;
    c->packetLengths[c->packetIndex++] = int(length);
    if (jp2k_stream_skip(c->stream, size_t(length)) < 0)
        return JP2K_EINVAL;
    return 0;
}

// Measures a component's packets, lowest resolution first, starting at c->offset within c->data.
// The tree and the stream are temporary and gone on return, whatever the result; what remains is
// packetLengths, packetCount and, on success, c->size, the number of bytes the packets span.
int jp2k_parse_component_packets(jp2k_frame *frame, int component)
{
    jp2k_cmpnt *c = &frame->component[component];
    if (jp2k_init_cmpnt(frame, component) < 0) {
        JP2K_ERROR("Failed to init frame of component %d\n", component);
        return JP2K_EFAIL;
    }
    c->stream = c->offset >= 0 && c->offset <= c->dataSize
                    ? jp2k_open_stream(c->data, c->offset, 0)
                    : nullptr;
    if (!c->stream) {
        JP2K_ERROR("Failed to open stream of cmpnt %d.\n", component);
        jp2k_release_cmpnt_tree(c);
        return JP2K_EFAIL;
    }
    jp2k_stream_set_limit(c->stream, size_t(c->dataSize));
    int rc = 0;
    for (int r = 0; r < c->resolutionCount; ++r) {
        if (jp2k_parse_packet(frame, component, r, 0, 0) < 0) {
            JP2K_ERROR("Invalid file::Failed to parse packet header (cmpnt = %02d - lvl = %02d)\n",
                       component, r);
            rc = JP2K_EINVAL;
            break;
        }
    }
    if (rc == 0)
        c->size = int(jp2k_stream_position(c->stream)) - c->offset;
    jp2k_release_stream(c->stream);
    c->stream = nullptr;
    jp2k_release_cmpnt_tree(c);
    return rc;
}

// Builds trees for one component, or for Cb and Cr together, from a table of 32-bit big-endian
// words, one per code-block. A first pass hands the words to blocks, a second assigns the bodies
// that follow the table. On success the trees stay with the frame and their blocks point into
// data, which must outlive them; on failure the trees of the components involved are released.
int jp2k_parse_raw_PPT(jp2k_frame *frame, const uint8_t *data, size_t length, size_t tableOffset,
                       int type)
{
    int comps[2];
    int n;
    switch (type) {
    case jp2k_HD_Y: comps[0] = 0, n = 1; break;
    case jp2k_HD_Cb: comps[0] = 1, n = 1; break;
    case jp2k_HD_Cr: comps[0] = 2, n = 1; break;
    case jp2k_HD_CbCr: comps[0] = 1, comps[1] = 2, n = 2; break;
    default:
        JP2K_ERROR("Invalid component type (%d)\n", type);
        return JP2K_EINVAL;
    }
    long words = 0;
    for (int k = n - 1; k >= 0; --k) {
        if (jp2k_init_cmpnt(frame, comps[k]) < 0) {
            JP2K_ERROR("Failed to parse RAW header.\n");
            for (int j = 0; j < n; ++j)
                jp2k_release_cmpnt_tree(&frame->component[comps[j]]);
            return JP2K_ENOMEM;
        }
        words += frame->component[comps[k]].blockCount;
    }
    auto fail = [&](int rc) {
        for (int j = 0; j < n; ++j)
            jp2k_release_cmpnt_tree(&frame->component[comps[j]]);
        return rc;
    };
    // Testing the offset first keeps the subtraction from wrapping, and dividing the remainder by
    // 4 avoids multiplying the word count before it is known to fit.
    if (tableOffset > length || size_t(words) > (length - tableOffset) / 4) {
        JP2K_ERROR("Invalid file::Code-block table runs past the end of the frame.\n");
        return fail(JP2K_EINVAL);
    }
    const int R = frame->resolutions;
    const uint8_t *w = data + tableOffset;
    for (long i = 0; i < words; ++i, w += 4) {
        uint32_t word = jp2k_be32(w);
        // Example: 0x10850040 has level 1, component attribute 0, 2 zero bit-planes, 5 passes and
        // a length of 64 bytes. The top bit is ignored.
        int level = int((word >> 28) & 7);
        int cattr = int((word >> 26) & 3);
        if (level >= R) {
            JP2K_ERROR("Parsed invalid level attribute (%d).\n", level);
            return fail(JP2K_EINVAL);
        }
        int target;
        if (cattr == 3 || (type != jp2k_HD_CbCr && cattr != 0)) {
            JP2K_ERROR("Parsed invalid component attribute (%d).\n", cattr);
            return fail(JP2K_EINVAL);
        }
        target = type == jp2k_HD_CbCr ? (cattr == 1 ? 1 : 2) : comps[0];
        // Levels count down from full size while records count up from the lowest resolution. With
        // six resolutions, level 0 is record 5 and level 5 is record 0.
        jp2k_resolution *res = &frame->component[target].resolutionRecords[R - 1 - level];
        jp2k_cblk *blk = nullptr;
        // Words name a resolution but no band or block, so each takes the next free block there,
        // in band and raster order. Words of different resolutions may be interleaved. As there
        // are as many words as blocks and a full resolution is an error, success means every block
        // was filled exactly once.
        while (res->currentBand < res->bandCount) {
            jp2k_precinct *pr = &res->bands[res->currentBand].precincts[0];
            if (pr->currentBlock < pr->blockCount) {
                blk = &pr->blocks[pr->currentBlock++];
                break;
            }
            res->currentBand++;
        }
        if (!blk) {
            JP2K_ERROR("Parsed invalid level attribute (%d).\n", level);
            return fail(JP2K_EINVAL);
        }
        blk->zeroBitPlanes = int((word >> 22) & 15);
        blk->passes = int((word >> 16) & 63);
        blk->length = int(word & 0xFFFF);
    }
    size_t tableEnd = tableOffset + size_t(words) * 4;
    size_t pos = tableEnd;
    // Bodies are laid out by component, then resolution from the lowest up, band and block,
    // whatever order the table words had. That is why their positions are assigned in a separate
    // pass, once all lengths are known.
    for (int k = 0; k < n; ++k) {
        jp2k_cmpnt *c = &frame->component[comps[k]];
        // Holds the offset from the start of data to this component's first body. With a table
        // ending at 140 and 500 bytes of Cb bodies, Cb gets 140 and Cr 640, so the first
        // component's rawBodyBytes must be complete before the second is handled.
        c->rawTableLength = int(k == 0 ? tableEnd : tableEnd + size_t(frame->component[comps[0]].rawBodyBytes));
        c->rawBodyBytes = 0;
        for (int r = 0; r < c->resolutionCount; ++r) {
            jp2k_resolution *res = &c->resolutionRecords[r];
            for (int b = 0; b < res->bandCount; ++b) {
                jp2k_precinct *pr = &res->bands[b].precincts[0];
                for (int i = 0; i < pr->blockCount; ++i) {
                    jp2k_cblk *blk = &pr->blocks[i];
                    // pos never exceeds length, as the table was checked to fit and each step
                    // passes this test, so the subtraction cannot wrap.
                    if (size_t(blk->length) > length - pos) {
                        JP2K_ERROR("Invalid file::Code-block data runs past the end of the frame.\n");
                        return fail(JP2K_EINVAL);
                    }
                    blk->data = data + pos;
                    pos += size_t(blk->length);
                    c->rawBodyBytes += blk->length;
                }
            }
        }
        c->data = data;
        c->dataSize = int(length);
        c->offset = 0;
        c->size = 0;
        c->present = 1;
    }
    return 0;
}

} // extern "C"
