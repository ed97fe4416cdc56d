// Codestream writing: one component type cut out of a reading frame, and the
// codestream of a writing frame built from J2C components or from packet
// headers made here for raw code-block frames (ISO/IEC 15444-1 A.4 to A.7,
// B.10; JP2 boxes of Annex I). Marker segments are big-endian.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "jp2k_internal.h"

namespace {

using Bytes = std::vector<uint8_t>;

const char kComment[] = "Created with Velmora JP2K lib v0.2.7";

void put8(Bytes &b, unsigned v)
{
    b.push_back(uint8_t(v));
}
void put16(Bytes &b, unsigned v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
void put32(Bytes &b, uint32_t v)
{
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}
void putText(Bytes &b, const char *s)
{
    while (*s)
        b.push_back(uint8_t(*s++));
}


// SIZ, COD and QCD for the components `xrsiz` lists (their horizontal
// subsampling), with `mct` in COD.
void writeSizCodQcd(Bytes &b, const jp2k_frame *f, const std::vector<int> &xrsiz, unsigned mct)
{
    size_t n = xrsiz.size();
    put16(b, 0xFF51);
    // A segment length counts its own two bytes but not the marker: 38 fixed bytes plus 3 per
    // component, so 47 for three.
    put16(b, unsigned(38 + 3 * n));
    put16(b, 0);
    put32(b, uint32_t(f->width));
    put32(b, uint32_t(f->height));
    // Image and tile offsets are 0 and the tile is as large as the image, so there is one tile;
    // the tile index 0 in SOT and TLM relies on this.
    put32(b, 0);
    put32(b, 0);
    put32(b, uint32_t(f->width));
    put32(b, uint32_t(f->height));
    put32(b, 0);
    put32(b, 0);
    put16(b, unsigned(n));
    for (int xr : xrsiz) {
        put8(b, unsigned(f->bitDepth - 1));
        put8(b, unsigned(xr));
        put8(b, 1);
    }
    // Exponents are stored less 2: code 1 gives 4 and 3, that is 64 x 32. A code outside 0 to 3
    // falls back to 128 x 32.
    static const uint8_t xcb[4] = {3, 4, 4, 5};
    static const uint8_t ycb[4] = {3, 3, 4, 3};
    int code = f->codeBlockSize >= 0 && f->codeBlockSize < 4 ? f->codeBlockSize : 3;
    put16(b, 0xFF52);
    put16(b, 12);
    put8(b, 0);
    // With this progression order the packets of one component lie together, which lets the
    // callers copy each component as one block.
    put8(b, jp2k_CPRL);
    put16(b, 1);
    put8(b, mct);
    put8(b, unsigned(f->resolutions - 1));
    put8(b, xcb[code]);
    put8(b, ycb[code]);
    put8(b, f->codeBlockStyle);
    put8(b, unsigned(f->transform));
    put16(b, 0xFF5C);
    // One base band plus three bands per further resolution makes 3 * r - 2 steps of two bytes;
    // with the length and style bytes that is 6 * r - 1. Six resolutions give 16 steps and a
    // length of 35.
    put16(b, unsigned(6 * f->resolutions - 1));
    put8(b, unsigned(f->guardBits << 5 | (f->quantStyle & 0x1F)));
    for (int i = 0; i < 3 * f->resolutions - 2 && i < JP2K_MAX_STEP_SIZES; ++i)
        put16(b, f->stepSizes[i]);
}

// Components in the order they are stored, grouped by tile-part. tileParts repeats parts.size()
// and has to be updated with it.
struct Layout {
    int tileParts;
    std::vector<std::vector<int>> parts; // components of each tile-part
};

// Returns false and leaves the layout alone for an unknown sampling factor. In each layout the
// component numbers rise, matching the progression order in COD.
bool tileLayout(int samplingFactor, Layout &l)
{
    switch (samplingFactor) {
    case jp2k_SD: l.parts = {{0, 1, 2}}; break;
    case jp2k_HD_MONO: l.parts = {{0}}; break;
    case jp2k_HD_422: l.parts = {{0}, {1, 2}}; break;
    case jp2k_HD_444: l.parts = {{0}, {1}, {2}}; break;
    default: return false;
    }
    l.tileParts = int(l.parts.size());
    return true;
}

} // namespace

extern "C" {

// Both entry points report under their own names.
static int jp2k_get_component_as(const char *fn, jp2k_frame *frame, uint8_t *out, size_t capacity, int type)
{
    // Failures return 0, not a negative code, so a caller tests for a positive length. The frame
    // must be open in mode 0 with its buffer in place.
    if (!frame || !out || !frame->isOpen || frame->mode != 0 || !frame->buffer) {
        jp2k_log(stderr, "Error", fn, "Source is not read-only.\n");
        return 0;
    }
    std::vector<int> comps;
    switch (type) {
    case jp2k_SD_YCbCr: comps = {0, 1, 2}; break;
    case jp2k_HD_Y: comps = {0}; break;
    case jp2k_HD_Cb: comps = {1}; break;
    case jp2k_HD_Cr: comps = {2}; break;
    case jp2k_HD_CbCr: comps = {1, 2}; break;
    default:
        jp2k_log(stderr, "Error", fn, "Asked to extract invalid component type (%d).\n", type);
        return 0;
    }
    for (int c : comps)
        if (c >= frame->components) {
            jp2k_log(stderr, "Error", fn, "Asked to extract invalid component (%d) from file with %d components.\n",
                     c, frame->components);
            return 0;
        }
    std::vector<int> xrsiz;
    size_t packets = 0;
    for (size_t i = 0; i < comps.size(); ++i) {
        // Component 0 (luma) is never subsampled, whatever the frame.
        bool full = comps[i] == 0 || frame->samplingFactor == jp2k_HD_MONO ||
                    frame->samplingFactor == jp2k_HD_444;
        xrsiz.push_back(full ? 1 : 2);
        packets += size_t(frame->component[comps[i]].size);
    }
    Bytes b;
    put16(b, 0xFF4F);
    writeSizCodQcd(b, frame, xrsiz, 0);
    put16(b, 0xFF90);
    put16(b, 10);
    put16(b, 0);
    // The tile-part length counts its own header: 12 bytes of SOT and 2 of SOD before the packets.
    put32(b, uint32_t(packets + 14));
    put8(b, 0);
    put8(b, 1);
    put16(b, 0xFF93);
    size_t total = b.size() + packets + 2;
    // Tested before the first copy, so out is untouched on failure. total includes the two-byte
    // end marker.
    if (total > capacity) {
        jp2k_log(stderr, "Error", fn, "Allocated size (%zd) too small to store complete frame (%zd bytes)\n",
                 capacity, total);
        return 0;
    }
    memcpy(out, b.data(), b.size());
    size_t pos = b.size();
    for (int c : comps) {
        const jp2k_cmpnt &cm = frame->component[c];
        memcpy(out + pos, frame->buffer + cm.offset, size_t(cm.size));
        pos += size_t(cm.size);
    }
    out[pos++] = 0xFF;
    out[pos++] = 0xD9;
    return int(pos);
}

// The caller's buffer size is not asked for, so out must have room for JP2K_FRAME_BUFFER_SIZE
// bytes. jp2k_frame_get_component_n takes the real size instead.
int jp2k_frame_get_component(jp2k_frame *frame, uint8_t *out, int type)
{
    return jp2k_get_component_as(__func__, frame, out, JP2K_FRAME_BUFFER_SIZE, type);
}

int jp2k_frame_get_component_n(jp2k_frame *frame, uint8_t *out, size_t capacity, int type)
{
    return jp2k_get_component_as(__func__, frame, out, capacity, type);
}

// Turns the code-block records of each component into packets, one per resolution, in a stream of
// its own, and then points data, offset and size at the result. Components without resolution
// records are left as they are. Only the first precinct of each band is coded.
int jp2k_packetize_raw(jp2k_frame *frame)
{
    for (int ci = 0; ci < frame->components; ++ci) {
        jp2k_cmpnt *c = &frame->component[ci];
        if (!c->resolutionRecords)
            continue;
        jp2k_release_stream(c->stream);
        c->stream = jp2k_create_stream(size_t(frame->capacity), 1);
        if (!c->stream) {
            JP2K_ERROR("Failed to create stream for component %d\n", ci);
            JP2K_ERROR("Failed to packetize RAW JP2K frame\n");
            return JP2K_ENOMEM;
        }
        jp2k_stream *s = c->stream;
        c->packetIndex = 0;
        const char *failure = nullptr;
        for (int r = 0; r < c->resolutionCount && !failure; ++r) {
            jp2k_resolution *res = &c->resolutionRecords[r];
            size_t start = jp2k_stream_position(s);
            if (jp2k_stream_writebits(s, 1, 1) < 0) {
                failure = "Failed to write packet inclusion bit to stream.\n";
                break;
            }
            // Both trees are filled completely before the first tree bit is coded, because inner
            // nodes hold the minimum over their leaves and a later setvalue could lower one
            // already sent. Blocks without passes keep INT_MAX in the inclusion tree.
            for (int b = 0; b < res->bandCount; ++b) {
                jp2k_precinct *pr = &res->bands[b].precincts[0];
                jp2k_tagtree_reset(pr->inclusion);
                jp2k_tagtree_reset(pr->zeroBitPlanes);
                for (int i = 0; i < pr->blockCount; ++i) {
                    jp2k_tagtree_setvalue(pr->zeroBitPlanes, i, pr->blocks[i].zeroBitPlanes);
                    if (pr->blocks[i].passes > 0)
                        jp2k_tagtree_setvalue(pr->inclusion, i, 0);
                }
            }
            for (int b = 0; b < res->bandCount && !failure; ++b) {
                jp2k_precinct *pr = &res->bands[b].precincts[0];
                for (int i = 0; i < pr->blockCount; ++i) {
                    jp2k_cblk *blk = &pr->blocks[i];
                    // Threshold 1 asks whether the block is included in layer 0, the only layer.
                    // In a tree of one leaf an included block costs a 1 and a skipped one a 0.
                    if (jp2k_tagtree_encode(s, pr->inclusion, i, 1) < 0) {
                        failure = "Failed to write inclusion tree to stream.\n";
                        break;
                    }
                    if (blk->passes <= 0)
                        continue;
                    // One above the value, so that the closing 1 is written and the decoder learns
                    // the exact number: 2 needs threshold 3.
                    if (jp2k_tagtree_encode(s, pr->zeroBitPlanes, i, blk->zeroBitPlanes + 1) < 0) {
                        failure = "Failed to write significance tree to stream.\n";
                        break;
                    }
                    if (jp2k_write_pass_nr(s, blk->passes) < 0) {
                        failure = "Failed to number of included passes to stream.\n";
                        break;
                    }
                    // The length field has lblock + floor(log2(passes)) bits, and lblock is raised
                    // when that is too few. Length 300 with 10 passes and lblock 3 needs 9 bits
                    // but has 6, so growth is 3: 1110 is written, then 300 in 9 bits. The block's
                    // lblock must come in at the value a decoder starts from.
                    int k = blk->length > 0 ? jp2k_floor_log2(unsigned(blk->length)) + 1 : 0;
                    int bits = blk->lblock + jp2k_floor_log2(unsigned(blk->passes));
                    int growth = 0;
                    if (bits < k) {
                        growth = k - bits;
                        blk->lblock += growth;
                    } else {
                        // A field wider than needed is kept, since the decoder computes the same
                        // width: length 20 with the same passes and lblock goes out in 6 bits.
                        k = bits;
                    }
                    bool ok = true;
                    for (int g = 0; g < growth && ok; ++g)
                        ok = jp2k_stream_writebits(s, 1, 1) == 0;
                    ok = ok && jp2k_stream_writebits(s, 0, 1) == 0 &&
                         jp2k_stream_writebits(s, uint32_t(blk->length), k) == 0;
                    if (!ok) {
                        failure = "Failed to number of included passes to stream.\n";
                        break;
                    }
                }
            }
            if (failure)
                break;
            if (jp2k_stream_align(s) < 0) {
                failure = "Failed to write packet inclusion bit to stream.\n";
                break;
            }
            // Bodies follow in the band and block order of the header, as the decoder finds them
            // only by adding up the lengths. Blocks without passes have no length there and are
            // skipped here too.
            for (int b = 0; b < res->bandCount && !failure; ++b) {
                jp2k_precinct *pr = &res->bands[b].precincts[0];
                for (int i = 0; i < pr->blockCount; ++i) {
                    jp2k_cblk *blk = &pr->blocks[i];
                    if (blk->passes > 0 &&
                        jp2k_stream_append_bytes(s, blk->data, size_t(blk->length)) < 0) {
                        failure = "Failed to append codeblock payload\n";
                        break;
                    }
                }
            }
            if (failure)
                break;
            if (c->packetIndex >= JP2K_MAX_PACKETS) {
                JP2K_ERROR("Number of packets (%lu) exceeds maximum (%d).\n",
                           (unsigned long)(c->packetIndex + 1), JP2K_MAX_PACKETS);
                JP2K_ERROR("Failed to packetize RAW JP2K frame\n");
                return JP2K_EFAIL;
            }
            c->packetLengths[c->packetIndex++] = int(jp2k_stream_position(s) - start);
        }
        if (failure) {
            JP2K_ERROR("%s", failure);
            JP2K_ERROR("Failed to packetize RAW JP2K frame\n");
            return JP2K_EFAIL;
        }
        // data points into the stream's buffer, so the stream must live until the frame has been
        // assembled.
        c->data = s->base;
        c->offset = 0;
        c->size = int(jp2k_stream_position(s));
    }
    return 0;
}

static int jp2k_append_TLM_marker(Bytes &b, const jp2k_frame *frame, const Layout &l,
                                  const std::vector<size_t> &partBytes)
{
    if (frame->samplingFactor < jp2k_SD || frame->samplingFactor > jp2k_HD_444) {
        JP2K_ERROR("Invalid sampling factor (%d)\n", frame->samplingFactor);
        return JP2K_EFAIL;
    }
    put16(b, 0xFF55);
    // The fixed part takes 4 bytes, and each entry has a one-byte tile index and a four-byte
    // length: 3 tile-parts give 19. The 0x50 below announces that entry shape.
    put16(b, unsigned(4 + 5 * l.tileParts));
    put8(b, 0);
    put8(b, 0x50);
    for (int t = 0; t < l.tileParts; ++t) {
        put8(b, 0);
        put32(b, uint32_t(partBytes[size_t(t)] + 14));
    }
    return 0;
}

// Packet lengths of one component in 7-bit groups, most significant first;
// the bytes written, or -1 when they would be more than 255.
int jp2k_append_cmpnt_PLM_data(uint8_t *out, size_t capacity, const jp2k_cmpnt *c)
{
    Bytes b;
    for (int p = 0; p < c->packetCount && p < JP2K_MAX_PACKETS; ++p) {
        uint32_t v = uint32_t(c->packetLengths[p]);
        uint8_t groups[5];
        int n = 0;
        // Low groups come out first, so they are collected and then emitted backwards, with the
        // high bit set on all but the last byte. 300 splits into 2 and 44 and becomes 0x82 0x2C.
        // Five groups cover 32 bits, and 0 still gives one byte.
        do {
            groups[n++] = uint8_t(v & 0x7F);
            v >>= 7;
        } while (v);
        while (n > 1)
            b.push_back(uint8_t(groups[--n] | 0x80));
        b.push_back(groups[0]);
    }
    if (b.size() > 255 || b.size() > capacity) {
        JP2K_ERROR("Invalid number of bytes for component contribution.\n");
        return -1;
    }
    memcpy(out, b.data(), b.size());
    return int(b.size());
}

// Builds the segment in body and appends it to b only when complete. A result of 1 means that the
// lengths did not fit their one-byte counts and the segment is left out, which the caller does not
// treat as an error.
static int jp2k_append_PLM_marker(Bytes &b, const jp2k_frame *frame, const Layout &l)
{
    if (frame->samplingFactor != jp2k_SD && frame->samplingFactor != jp2k_HD_422 &&
        frame->samplingFactor != jp2k_HD_444) {
        JP2K_ERROR("Invalid sampling factor (%d)\n", frame->samplingFactor);
        return JP2K_EFAIL;
    }
    Bytes body;
    put8(body, 0); // Zplm
    for (const auto &part : l.parts) {
        Bytes iplm;
        for (int c : part) {
            uint8_t bytes[255];
            int n = jp2k_append_cmpnt_PLM_data(bytes, sizeof bytes, &frame->component[c]);
            if (n < 0)
                return 1; // dropped
            iplm.insert(iplm.end(), bytes, bytes + n);
        }
        if (iplm.size() > 255) {
            JP2K_ERROR("Invalid number of bytes for tile-part contribution.\n");
            return 1;
        }
        put8(body, unsigned(iplm.size()));
        body.insert(body.end(), iplm.begin(), iplm.end());
    }
    put16(b, 0xFF57);
    put16(b, unsigned(body.size() + 2));
    b.insert(b.end(), body.begin(), body.end());
    return 0;
}

// Writes 14 bytes, SOT and SOD, at out; the caller makes room and advances by 14. count can be
// lower than the layout's number, as when all components were merged into one tile-part.
static int jp2k_append_SOT_header(uint8_t *out, int samplingFactor, int index, int count,
                                  size_t packetBytes)
{
    Layout l;
    if (!tileLayout(samplingFactor, l)) {
        JP2K_ERROR("Invalid sampling factor (%d)\n", samplingFactor);
        return JP2K_EFAIL;
    }
    if (index < 0 || index >= count) {
        JP2K_ERROR("Invalid tile-part index (%d)\n", index);
        return JP2K_EFAIL;
    }
    Bytes b;
    put16(b, 0xFF90);
    put16(b, 10);
    put16(b, 0);
    put32(b, uint32_t(packetBytes + 14));
    put8(b, unsigned(index));
    put8(b, unsigned(count));
    put16(b, 0xFF93);
    memcpy(out, b.data(), b.size());
    return 0;
}

// Builds all headers in a growing vector, checks the total against the frame's capacity, and only
// then copies headers, tile-parts and the end marker into frame->buffer. Returns the byte count or
// an error code.
int jp2k_create_j2c_frame(jp2k_frame *frame)
{
    Layout l;
    if (!tileLayout(frame->samplingFactor, l)) {
        JP2K_ERROR("Invalid sampling factor (%d)\n", frame->samplingFactor);
        return JP2K_EFAIL;
    }
    int ncomp = frame->samplingFactor == jp2k_HD_MONO ? 1 : 3;
    for (int c = 0; c < ncomp; ++c)
        if (!frame->component[c].present) {
            JP2K_ERROR("Component %d missing.\n", c);
            return JP2K_EFAIL;
        }
    if (frame->resolutions < 1 || frame->resolutions > JP2K_MAX_RESOLUTIONS)
        return JP2K_EFAIL;
    // Packets are made first, because the component sizes feed the tile-part lengths below.
    if (frame->srcFrameType == jp2k_ADV2x2_RAW) {
        int rc = jp2k_packetize_raw(frame);
        if (rc < 0)
            return rc;
    }
    // Without the later tile-part headers everything is one tile-part.
    if (!frame->addExtraSot && l.tileParts > 1) {
        std::vector<int> all;
        for (const auto &p : l.parts)
            all.insert(all.end(), p.begin(), p.end());
        l.parts = {all};
        l.tileParts = 1;
    }
    std::vector<size_t> partBytes;
    size_t packets = 0;
    for (const auto &p : l.parts) {
        size_t n = 0;
        for (int c : p)
            n += size_t(frame->component[c].size);
        partBytes.push_back(n);
        packets += n;
    }

    Bytes b;
    size_t jp2cAt = 0;
    if (frame->destFrameType == jp2k_JP2) {
        static const uint8_t sig[12] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
        b.insert(b.end(), sig, sig + 12);
        // Box lengths include the eight bytes of length and type: ftyp is 8 + 12 = 20, and jp2h is
        // 8 + 22 + 15 = 45 with ihdr and colr inside it.
        put32(b, 20);
        putText(b, "ftyp");
        putText(b, "jp2 ");
        put32(b, 0);
        putText(b, "jp2 ");
        put32(b, 45);
        putText(b, "jp2h");
        put32(b, 22);
        putText(b, "ihdr");
        put32(b, uint32_t(frame->height));
        put32(b, uint32_t(frame->width));
        put16(b, 3);
        put8(b, unsigned(frame->bitDepth - 1));
        put8(b, 7);
        put8(b, 1);
        put8(b, 0);
        put32(b, 15);
        putText(b, "colr");
        put8(b, 1);
        put8(b, 0);
        put8(b, 0);
        // Enumerated colour spaces of the JP2 format: 17 is greyscale, 16 sRGB and 18 sYCC.
        unsigned cs = frame->samplingFactor == jp2k_HD_MONO ? 17 : frame->samplingFactor == jp2k_HD_444 ? 16 : 18;
        put32(b, cs);
        // The codestream's size is not known yet, so the position is kept and the zero is
        // overwritten at the end.
        jp2cAt = b.size();
        put32(b, 0);
        putText(b, "jp2c");
    }
    size_t codestreamStart = b.size();
    put16(b, 0xFF4F);
    std::vector<int> xrsiz;
    for (int c = 0; c < ncomp; ++c)
        xrsiz.push_back(c == 0 ? 1
                               : (frame->samplingFactor == jp2k_SD || frame->samplingFactor == jp2k_HD_422)
                                     ? 2
                                     : 1);
    // The colour transform combines three components of equal size, so it is passed on for 4:4:4
    // only.
    writeSizCodQcd(b, frame, xrsiz, frame->samplingFactor == jp2k_HD_444 ? frame->colourTransform : 0);
    put16(b, 0xFF64);
    put16(b, unsigned(4 + strlen(kComment)));
    put16(b, 1);
    putText(b, kComment);
    if (frame->addTlm && jp2k_append_TLM_marker(b, frame, l, partBytes) < 0) {
        JP2K_ERROR("Failed to add TLM marker segment.\n");
        return JP2K_EFAIL;
    }
    if (frame->addPlm && frame->addExtraSot) {
        Bytes plm;
        int rc = jp2k_append_PLM_marker(plm, frame, l);
        if (rc < 0) {
            JP2K_ERROR("Failed to add PLM marker segment.\n");
            return JP2K_EFAIL;
        }
        if (rc == 0)
            b.insert(b.end(), plm.begin(), plm.end());
    }
    // Each tile-part adds 14 bytes of SOT and SOD, and the end marker 2; two tile-parts add 30
    // bytes to headers and packets.
    size_t needed = b.size() + packets + 14 * size_t(l.tileParts) + 2;
    if (size_t(frame->capacity) < needed || !frame->buffer) {
        JP2K_ERROR("Allocated size (%zd) too small to store complete frame (%zd bytes)\n",
                   size_t(frame->capacity), needed);
        return JP2K_ENOMEM;
    }
    uint8_t *out = frame->buffer;
    memcpy(out, b.data(), b.size());
    size_t pos = b.size();
    for (int t = 0; t < l.tileParts; ++t) {
        if (jp2k_append_SOT_header(out + pos, frame->samplingFactor, t, l.tileParts,
                                   partBytes[size_t(t)]) < 0) {
            JP2K_ERROR("Failed to add SOT header.\n");
            return JP2K_EFAIL;
        }
        pos += 14;
        for (int c : l.parts[size_t(t)]) {
            const jp2k_cmpnt &cm = frame->component[c];
            // An empty component may have no data pointer, so memcpy is not called for it.
            if (cm.size > 0)
                memcpy(out + pos, cm.data + cm.offset, size_t(cm.size));
            pos += size_t(cm.size);
        }
    }
    out[pos++] = 0xFF;
    out[pos++] = 0xD9;
    if (frame->destFrameType == jp2k_JP2) {
        // The box length covers its own eight-byte header as well as the codestream, and is stored
        // big-endian.
        uint32_t len = uint32_t(pos - codestreamStart + 8);
        out[jp2cAt] = uint8_t(len >> 24);
        out[jp2cAt + 1] = uint8_t(len >> 16);
        out[jp2cAt + 2] = uint8_t(len >> 8);
        out[jp2cAt + 3] = uint8_t(len);
    }
    return int(pos);
}

// Builds the frame, writes it when a file is attached, then releases the component trees and
// closes the file, also after a failure. The trees must outlast the building, which reads their
// blocks. Errors come back as JP2K_EFAIL, success as the byte count.
int jp2k_frame_close_write(jp2k_frame *frame)
{
    int n = jp2k_create_j2c_frame(frame);
    if (n < 0) {
        JP2K_ERROR("Failed to create J2C frame.\n");
        n = JP2K_EFAIL;
    }
    if (n >= 0 && frame->sourceKind == 1 && frame->fd >= 0) {
        size_t done = 0;
        while (done < size_t(n)) {
            // write may take only part of the data, so the loop goes on from done. An interrupting
            // signal causes a retry; a result of 0 counts as failure, or the loop might never end.
            ssize_t w = write(frame->fd, frame->buffer + done, size_t(n) - done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                JP2K_ERROR("Failed to write data to file.\n");
                n = JP2K_EFAIL;
                break;
            }
            done += size_t(w);
        }
    }
    for (jp2k_cmpnt &c : frame->component)
        jp2k_release_cmpnt_tree(&c);
    if (frame->sourceKind == 1 && frame->fd >= 0) {
        // A delayed write error can show up only at close, so a failed close turns the result into
        // an error.
        if (close(frame->fd) != 0) {
            JP2K_WARNING("Failed to close file.\n");
            n = JP2K_EFAIL;
        }
        frame->fd = -1;
    }
    return n;
}

} // extern "C"
