// Messages, packet-header bit streams, pass-count codewords and tag trees
// (ISO/IEC 15444-1 B.10.1, B.10.2, Table B.4).
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "jp2k_internal.h"

extern "C" {

void jp2k_log(FILE *out, const char *level, const char *function, const char *fmt, ...)
{
    // One write per line so that lines of frames on other threads do not mix.
    char line[1024];
    int n = snprintf(line, sizeof line, "JP2K::%s::%s()::", level, function);
    if (n < 0)
        return;
    // snprintf returns the length the prefix wanted, not what fitted; without this test a long
    // function name would put line + n past the buffer.
    if (size_t(n) < sizeof line) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(line + n, sizeof line - size_t(n), fmt, ap);
        va_end(ap);
    }
    fputs(line, out);
    fflush(out);
}

// Opens a reading stream over bytes that stay the caller's: calloc leaves ownsBuffer and writes at
// 0, so release does not free data and align takes the reading branch. Until jp2k_stream_set_limit
// is called, reads return -1.
jp2k_stream *jp2k_open_stream(const uint8_t *data, intmax_t offset, int flag)
{
    if (offset < 0) {
        JP2K_ERROR("Invalid offset (%jd)\n", offset);
        return nullptr;
    }
    if (flag != 0) {
        JP2K_ERROR("Only read-only streams are supported.\n");
        return nullptr;
    }
    auto *s = static_cast<jp2k_stream *>(calloc(1, sizeof(jp2k_stream)));
    if (!s)
        return nullptr;
    s->base = const_cast<uint8_t *>(data);
    s->position = size_t(offset);
    s->start = size_t(offset);
    s->cur = s->base + offset;
    s->limit = size_t(offset); // nothing readable until the caller sets the bound
    s->bitsLeft = 0;
    s->lastByte = -1;
    return s;
}

jp2k_stream *jp2k_create_stream(size_t size, int flag)
{
    if (flag != 1) {
        JP2K_ERROR("Only write-only streams are supported.\n");
        return nullptr;
    }
    auto *s = static_cast<jp2k_stream *>(calloc(1, sizeof(jp2k_stream)));
    if (!s)
        return nullptr;
    // malloc(0) may return null, which would look like a failed allocation, so an empty stream
    // still gets one byte.
    s->base = static_cast<uint8_t *>(malloc(size ? size : 1));
    if (!s->base) {
        free(s);
        return nullptr;
    }
    s->ownsBuffer = 1;
    s->writes = 1;
    s->cur = s->base;
    s->limit = size;
    s->bitsLeft = 8;
    s->lastByte = -1;
    return s;
}

// The limit is an index from base, like position, not a count from the opening offset. The caller
// must keep it within the buffer.
void jp2k_stream_set_limit(jp2k_stream *s, size_t limit)
{
    s->limit = limit;
}

void jp2k_release_stream(jp2k_stream *s)
{
    if (!s)
        return;
    if (s->ownsBuffer)
        free(s->base);
    free(s);
}

size_t jp2k_stream_position(const jp2k_stream *s)
{
    return s->position;
}

// Bits come out from the highest down. With bitsLeft at 7 the top bit of the byte is passed over:
// 0x7F after 0xFF yields seven ones.
int jp2k_stream_readbit(jp2k_stream *s)
{
    if (s->bitsLeft == 0) {
        if (s->position >= s->limit)
            return -1;
        // After 0xFF only seven bits carry data.
        s->bitsLeft = s->lastByte == 0xFF ? 7 : 8;
        s->bitBuffer = s->base[s->position++];
        s->cur = s->base + s->position;
        s->lastByte = int(s->bitBuffer);
    }
    s->bitsLeft--;
    return int((s->bitBuffer >> s->bitsLeft) & 1u);
}

int jp2k_stream_readbits(jp2k_stream *s, int n)
{
    // At most 31 bits keep the result non-negative, so -1 can only mean failure; n = 0 gives 0.
    if (n < 0 || n >= 32)
        return -1;
    int v = 0;
    for (int i = 0; i < n; ++i) {
        int b = jp2k_stream_readbit(s);
        if (b < 0)
            return -1;
        v = (v << 1) | b;
    }
    return v;
}

static int jp2k_stream_store(jp2k_stream *s, uint8_t byte)
{
    if (s->position >= s->limit)
        return -1;
    s->base[s->position++] = byte;
    s->cur = s->base + s->position;
    s->lastByte = byte;
    return 0;
}

// Call it between a packet header and its body. When writing, it stores the pending byte with its
// unused low bits at 0: the bits 1, 0, 1 become 0xA0. bitsUsed decides this because a full byte
// also waits in bitBuffer until the next bit arrives.
int jp2k_stream_align(jp2k_stream *s)
{
    if (s->writes) {
        if (s->bitsUsed > 0) {
            if (jp2k_stream_store(s, uint8_t(s->bitBuffer)) < 0)
                return -1;
        }
        // A header may not end on 0xFF: the stuffed byte follows.
        if (s->lastByte == 0xFF && jp2k_stream_store(s, 0) < 0)
            return -1;
        s->bitBuffer = 0;
        s->bitsUsed = 0;
        s->bitsLeft = 8;
        s->lastByte = -1;
        return 0;
    }
    s->bitsLeft = 0;
    if (s->lastByte == 0xFF) {
        if (s->position >= s->limit)
            return -1;
        s->position++;
        s->cur = s->base + s->position;
    }
    s->lastByte = -1;
    return 0;
}

int jp2k_stream_skip(jp2k_stream *s, size_t n)
{
    // If position is already past limit the subtraction wraps to a huge number, and the second
    // test is the one that refuses.
    if (n > s->limit - s->position || s->position > s->limit)
        return -1;
    s->position += n;
    s->cur = s->base + s->position;
    s->bitsLeft = 0;
    s->lastByte = -1;
    return 0;
}

// A full byte is stored only when one more bit arrives, since its value decides how many bits the
// next may hold. After 0xFF bitsLeft starts at 7, which leaves the top bit 0.
static int jp2k_stream_putbit(jp2k_stream *s, int bit)
{
    if (s->bitsLeft == 0) {
        uint8_t byte = uint8_t(s->bitBuffer);
        if (jp2k_stream_store(s, byte) < 0)
            return -1;
        s->bitsLeft = byte == 0xFF ? 7 : 8;
        s->bitBuffer = 0;
        s->bitsUsed = 0;
    }
    s->bitsLeft--;
    s->bitBuffer |= unsigned(bit & 1) << s->bitsLeft;
    s->bitsUsed++;
    return 0;
}

int jp2k_stream_writebits(jp2k_stream *s, uint32_t value, int n)
{
    if (n > 32) {
        JP2K_ERROR("Can't write more than 32 bits at the same time.\n");
        return -1;
    }
    for (int i = n - 1; i >= 0; --i) {
        if (jp2k_stream_putbit(s, int((value >> i) & 1u)) < 0) {
            JP2K_ERROR("Can't write bit to stream.\n");
            return -1;
        }
    }
    return 0;
}

int jp2k_stream_append_bytes(jp2k_stream *s, const uint8_t *data, size_t n)
{
    if (s->bitsUsed != 0 || s->bitsLeft != 8) {
        JP2K_ERROR("Tried to append byte-aligned data to non byte-aligned stream.\n");
        return -1;
    }
    if (n > s->limit - s->position)
        return -1;
    if (n)
        memcpy(s->base + s->position, data, n);
    s->position += n;
    s->cur = s->base + s->position;
    // Body bytes do not count for stuffing: a body that ends on 0xFF must not make a later align
    // add a zero byte.
    s->lastByte = -1;
    return 0;
}

// Each longer codeword starts with the all-ones escape of the shorter one, so a range ends one
// value early: 5 is 1110, and 1111 opens the next group. Ten passes give 15 << 5 | 4, written 1111
// 00100. The top is 37 + 127 = 164; zero or fewer writes nothing.
int jp2k_write_pass_nr(jp2k_stream *s, int passes)
{
    if (passes > 164) {
        JP2K_ERROR("Found codeblock with too many passes (%d). Data is corrupted.\n", passes);
        return JP2K_EINVAL;
    }
    if (passes <= 0)
        return 0;
    int rc;
    if (passes == 1)
        rc = jp2k_stream_writebits(s, 0, 1);
    else if (passes == 2)
        rc = jp2k_stream_writebits(s, 2, 2);
    else if (passes <= 5)
        rc = jp2k_stream_writebits(s, (3u << 2) | uint32_t(passes - 3), 4);
    else if (passes <= 36)
        rc = jp2k_stream_writebits(s, (15u << 5) | uint32_t(passes - 6), 9);
    else
        rc = jp2k_stream_writebits(s, (511u << 7) | uint32_t(passes - 37), 16);
    if (rc < 0) {
        JP2K_ERROR("Failed to write to stream.\n");
        return -1;
    }
    return 0;
}

// Inverse of jp2k_write_pass_nr: an all-ones field means that a longer field follows. For 1111
// 00100 the two-bit field reads 3, the five-bit field reads 4, and the result is 6 + 4 = 10.
int jp2k_read_pass_nr(jp2k_stream *s)
{
    int b = jp2k_stream_readbit(s);
    if (b <= 0)
        return b < 0 ? -1 : 1;
    b = jp2k_stream_readbit(s);
    if (b <= 0)
        return b < 0 ? -1 : 2;
    b = jp2k_stream_readbits(s, 2);
    if (b < 0)
        return -1;
    if (b != 3)
        return 3 + b;
    b = jp2k_stream_readbits(s, 5);
    if (b < 0)
        return -1;
    if (b != 31)
        return 6 + b;
    b = jp2k_stream_readbits(s, 7);
    if (b < 0)
        return -1;
    return 37 + b;
}

// All levels share one array, leaves first in raster order and the root last: 5 x 3 leaves take 15
// + 6 + 2 + 1 = 24 nodes. A tree with a zero side has no nodes, and reset and release accept it.
jp2k_tagtree *jp2k_tagtree_create(int across, int down)
{
    if (across < 0 || down < 0)
        return nullptr;
    auto *t = static_cast<jp2k_tagtree *>(calloc(1, sizeof(jp2k_tagtree)));
    if (!t)
        return nullptr;
    t->leavesAcross = across;
    t->leavesDown = down;
    if (across == 0 || down == 0)
        return t;
    // Node count of every level from the leaves down to the single root.
    long total = 0;
    int w = across, h = down;
    for (;;) {
        total += long(w) * h;
        if (w == 1 && h == 1)
            break;
        w = (w + 1) / 2;
        h = (h + 1) / 2;
    }
    if (total > INT_MAX / 2) {
        free(t);
        return nullptr;
    }
    t->nodeCount = int(total);
    t->nodes = static_cast<jp2k_tagtree_node *>(calloc(size_t(total), sizeof(jp2k_tagtree_node)));
    if (!t->nodes) {
        free(t);
        return nullptr;
    }
    jp2k_tagtree_node *level = t->nodes;
    w = across;
    h = down;
    while (!(w == 1 && h == 1)) {
        int pw = (w + 1) / 2, ph = (h + 1) / 2;
        jp2k_tagtree_node *parent = level + long(w) * h;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                level[long(y) * w + x].parent = &parent[long(y / 2) * pw + x / 2];
        level = parent;
        w = pw;
        h = ph;
    }
    level->parent = nullptr;
    jp2k_tagtree_reset(t);
    return t;
}

void jp2k_tagtree_release(jp2k_tagtree *t)
{
    if (!t)
        return;
    free(t->nodes);
    free(t);
}

// INT_MAX stands for a value not set or not yet decoded; setvalue and decode both depend on it.
void jp2k_tagtree_reset(jp2k_tagtree *t)
{
    for (int i = 0; i < t->nodeCount; ++i) {
        t->nodes[i].value = INT_MAX;
        t->nodes[i].low = 0;
        t->nodes[i].known = 0;
    }
}

// Keeps each node at the minimum of the leaves set below it. The climb stops at the first node
// already as small, since its ancestors are no larger. Values can only go down until the next
// reset.
void jp2k_tagtree_setvalue(jp2k_tagtree *t, int leaf, int value)
{
    if (leaf < 0 || leaf >= t->leavesAcross * t->leavesDown)
        return;
    for (jp2k_tagtree_node *n = &t->nodes[leaf]; n && n->value > value; n = n->parent)
        n->value = value;
}

} // extern "C"

// Visits the nodes from the root down to a leaf, carrying the lower bound
// down the path (B.10.2); `step` moves `low` at one node, -1 stops the walk.
template <typename Step>
static int jp2k_tagtree_walk(jp2k_tagtree *t, int leaf, Step step)
{
    if (leaf < 0 || leaf >= t->leavesAcross * t->leavesDown)
        return -1;
    // A tree over at most 2^31 leaves is at most 32 levels deep.
    jp2k_tagtree_node *path[40];
    int depth = 0;
    for (jp2k_tagtree_node *n = &t->nodes[leaf]; n && depth < 40; n = n->parent)
        path[depth++] = n;
    int low = 0;
    for (int i = depth - 1; i >= 0; --i) {
        jp2k_tagtree_node *n = path[i];
        // A child is never smaller than its parent, so the walk goes on with the larger of the
        // inherited bound and the node's own.
        if (low > n->low)
            n->low = low;
        else
            low = n->low;
        if (step(n, low) < 0)
            return -1;
        // Kept for the next call, which resumes here and codes only what is new.
        n->low = low;
    }
    return 0;
}

extern "C" {

// Writes a 0 for each step of the bound, then a single 1 when it reaches the node's value. One
// node of value 2 with threshold 3 gives 0, 0, 1, and a repeated call writes nothing, because
// known is set.
int jp2k_tagtree_encode(jp2k_stream *s, jp2k_tagtree *t, int leaf, int threshold)
{
    return jp2k_tagtree_walk(t, leaf, [&](jp2k_tagtree_node *n, int &low) {
        while (low < threshold) {
            if (low >= n->value) {
                if (!n->known) {
                    if (jp2k_stream_writebits(s, 1, 1) < 0)
                        return -1;
                    n->known = 1;
                }
                break;
            }
            if (jp2k_stream_writebits(s, 0, 1) < 0)
                return -1;
            ++low;
        }
        return 0;
    });
}

// A 1 fixes the node's value at the current bound and so ends the loop. Bits 0, 0, 1 with
// threshold 3 set a single node to 2 and return 1; a result of 0 says only that the leaf is at or
// above threshold.
int jp2k_tagtree_decode(jp2k_stream *s, jp2k_tagtree *t, int leaf, int threshold)
{
    int rc = jp2k_tagtree_walk(t, leaf, [&](jp2k_tagtree_node *n, int &low) {
        while (low < threshold && low < n->value) {
            int b = jp2k_stream_readbit(s);
            if (b < 0)
                return -1;
            if (b)
                n->value = low;
            else
                ++low;
        }
        return 0;
    });
    if (rc < 0)
        return -1;
    return t->nodes[leaf].value < threshold ? 1 : 0;
}

// Together with jp2k_cblk_height, codes 0 to 3 mean 32 x 32, 64 x 32, 64 x 64 and 128 x 32. The
// xcb and ycb tables in writeSizCodQcd repeat these sizes and must change with them.
int jp2k_cblk_width(int code)
{
    static const int w[4] = {32, 64, 64, 128};
    return code >= 0 && code < 4 ? w[code] : 0;
}

int jp2k_cblk_height(int code)
{
    static const int h[4] = {32, 32, 64, 32};
    return code >= 0 && code < 4 ? h[code] : 0;
}

} // extern "C"
