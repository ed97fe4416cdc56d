/*
 * Implements a growable byte buffer with two indexes: writes append at windex, reads take from
 * rindex, and rindex <= windex <= nbuffer holds throughout. When growing fails, the block is
 * released and data becomes NULL, which marks the buffer as failed; later writes and reads then
 * return -1 until it is initialised again. Callers can therefore make a run of writes and check
 * the status once at the end.
 */
#include "membuf.h"

#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define MEMBUF_CHECK(p) assert((p)->windex <= (p)->nbuffer && "(p)->windex <= (p)->nbuffer")

extern "C" {

// Use it only on a buffer that owns no block, because the old data pointer is overwritten without
// being freed. If malloc fails, the buffer starts out failed with capacity 0.
void membuf_init(membuf *buf)
{
    assert(buf && "p");
    buf->data = static_cast<uint8_t *>(std::malloc(MEMBUF_INITIAL_SIZE));
    buf->nbuffer = buf->data ? MEMBUF_INITIAL_SIZE : 0;
    buf->rindex = 0;
    buf->windex = 0;
    buf->flags = 0;
}

void membuf_free(membuf *buf)
{
    assert(buf && "p");
    std::free(buf->data);
    buf->data = nullptr;
    buf->nbuffer = 0;
    buf->windex = 0;
    buf->rindex = 0;
}

int membuf_status(const membuf *buf)
{
    assert(buf && "p");
    return buf->data ? 0 : 2;
}

// Both indexes go to 0 along with data, so windex - rindex is 0 and membuf_skip needs no test for
// a failed buffer.
static void membuf_fail(membuf *buf)
{
    std::free(buf->data);
    buf->data = nullptr;
    buf->nbuffer = 0;
    buf->rindex = 0;
    buf->windex = 0;
}

// Makes room for n more bytes after windex. The block may move, so pointers into data must be
// fetched again afterwards.
int membuf_grow(membuf *buf, uint32_t n)
{
    assert(buf && "p");
    if (!buf->data)
        return 0;
    MEMBUF_CHECK(buf);
    // Written as a subtraction because windex + n could wrap in 32 bits, while windex never
    // exceeds nbuffer.
    if (buf->nbuffer - buf->windex >= n)
        return 1;
    // Sizes are computed in 64 bits so that doubling can never wrap; the
    // capacity field is 32 bits, so anything beyond that fails the buffer.
    const uint64_t need = static_cast<uint64_t>(buf->windex) + n;
    uint64_t cap = buf->nbuffer ? buf->nbuffer : MEMBUF_INITIAL_SIZE;
    // With capacity 1024, windex 1000 and n = 3000, need is 4000 and cap goes to 2048, then 4096.
    while (cap < need)
        cap *= 2;
    if (cap > UINT32_MAX) {
        // Doubling can overshoot 32 bits while need still fits; the capacity is then clamped, and
        // only a need that is itself too large fails the buffer.
        if (need > UINT32_MAX) {
            membuf_fail(buf);
            return 0;
        }
        cap = UINT32_MAX;
    }
    void *p = std::realloc(buf->data, static_cast<size_t>(cap));
    if (!p) {
        // A failed realloc leaves the old block allocated, so it is released here.
        membuf_fail(buf);
        return 0;
    }
    buf->data = static_cast<uint8_t *>(p);
    buf->nbuffer = static_cast<uint32_t>(cap);
    return 1;
}

long membuf_write(membuf *buf, const void *src, uint32_t n)
{
    assert(buf && "p");
    if (!membuf_grow(buf, n))
        return -1;
    if (n) {
        assert(src && "b || !nbytes");
        std::memcpy(buf->data + buf->windex, src, n);
    }
    buf->windex += n;
    MEMBUF_CHECK(buf);
    return static_cast<long>(n);
}

long membuf_read(membuf *buf, void *dst, uint32_t n)
{
    assert(buf && "p");
    if (!buf->data)
        return -1;
    uint32_t avail = buf->windex - buf->rindex;
    uint32_t k = n < avail ? n : avail;
    if (k) {
        assert(dst && "buf");
        std::memcpy(dst, buf->data + buf->rindex, k);
    }
    buf->rindex += k;
    return static_cast<long>(k);
}

int membuf_read_byte(membuf *buf)
{
    assert(buf && "p");
    if (!buf->data || buf->rindex >= buf->windex)
        return -1;
    // The byte comes back as 0 to 255, which keeps 0xFF distinct from the -1 for no data.
    return buf->data[buf->rindex++];
}

uint32_t membuf_readable(const membuf *buf)
{
    assert(buf && "p");
    return buf->data ? buf->windex - buf->rindex : 0;
}

uint32_t membuf_space(const membuf *buf)
{
    assert(buf && "p");
    return buf->data ? buf->nbuffer - buf->windex : 0;
}

void membuf_skip(membuf *buf, uint32_t n)
{
    assert(buf && "p");
    uint32_t avail = buf->windex - buf->rindex;
    buf->rindex += n < avail ? n : avail;
}

// Copies src from offset 0 up to windex, including bytes already read, and dst restarts with
// rindex 0. The flags of dst stay as they were, and a dst that had already failed gives 2.
int MemBufAssign(membuf *dst, const membuf *src)
{
    assert(dst && src && "p");
    if (dst->data) {
        dst->rindex = 0;
        dst->windex = 0;
    }
    if (!src->data || membuf_write(dst, src->data, src->windex) < 0) {
        std::printf("ERROR: MemBufAssign failed!\n");
        return 2;
    }
    return 0;
}

void membuf_dump(const membuf *buf, int enable)
{
    if (!enable)
        return;
    std::printf("MEMBUF:%p: buffer %p for %lu bytes, windex = %lu, rindex = %lu", static_cast<const void *>(buf),
                static_cast<const void *>(buf->data), static_cast<unsigned long>(buf->nbuffer),
                static_cast<unsigned long>(buf->windex), static_cast<unsigned long>(buf->rindex));
    if (!buf->data) {
        std::printf("\n\t<failed>");
    } else if (buf->windex == 0) {
        std::printf("\n\t<empty>");
    } else {
        for (uint32_t i = 0; i < buf->windex; ++i) {
            if (i % 16 == 0)
                std::printf("\n\t%08lX: ", static_cast<unsigned long>(i));
            std::printf("%02X ", buf->data[i]);
        }
    }
    std::printf("\n");
}

void membuf_trace(const membuf *buf)
{
    membuf_dump(buf, 0);
}

} // extern "C"

#undef MEMBUF_CHECK
