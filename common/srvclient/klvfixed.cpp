/*
 * Encodes and decodes message fields as fixed-width big-endian integers or plain byte runs on a
 * membuf. The integer puts share one writer, and the gets rest on klvfixed_read, which does the
 * bounds checks, the copy and the advance of the read index. Errors go into a byte that success
 * does not touch, so one byte cleared beforehand can cover a run of gets. The table at the end
 * offers the functions as a set of pointers.
 */
#include "klvfixed.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {

// Sends the low width bytes of v, highest first: 0x1234 with width 4 becomes 00 00 12 34. Bits
// above the width are dropped.
int klvfixed_write_int(membuf *buf, uint64_t v, unsigned width)
{
    assert(buf && "p");
    assert(width >= 1 && width <= 8);
    uint8_t b[8];
    for (unsigned i = 0; i < width; ++i)
        b[i] = static_cast<uint8_t>(v >> (8 * (width - 1 - i)));
    return membuf_write(buf, b, width) >= 0;
}

int klvfixed_put_u64(membuf *buf, uint64_t v) { return klvfixed_write_int(buf, v, 8); }
int klvfixed_put_u32(membuf *buf, uint32_t v) { return klvfixed_write_int(buf, v, 4); }
int klvfixed_put_u16(membuf *buf, uint16_t v) { return klvfixed_write_int(buf, v, 2); }
int klvfixed_put_u8(membuf *buf, uint8_t v) { return klvfixed_write_int(buf, v, 1); }

int klvfixed_put_bytes(membuf *buf, const void *src, uint32_t n)
{
    assert(buf && "p");
    assert((src || !n) && "b || !nbytes");
    return membuf_write(buf, src, n) >= 0;
}

// Fills its slot in the table but must not be called: the assert stops debug builds, and abort
// stops those built with NDEBUG.
int klvfixed_put_var_bytes(membuf *, const void *, uint32_t)
{
    assert(!"variable-length fields are not supported by this codec");
    std::abort();
}

void *klvfixed_read(membuf *buf, void *dst, uint32_t nexpected, uint32_t *len, uint8_t *error)
{
    assert(buf && "p");
    assert(len && "pLen");
    assert(error && "pError");
    assert(!(nexpected && !dst) && "! (nexpected && !buf)");
    *len = 0;
    uint32_t a = membuf_readable(buf);
    uint32_t count;
    // Reading the rest leaves the last byte in place when the flag is set: with 10 bytes left, 9
    // are taken. Reads of a given size do not hold it back.
    if ((buf->flags & MEMBUF_FLAG_STATUS_BYTE) && nexpected == 0)
        count = a > 1 ? a - 1 : 0;
    else if (nexpected > 0)
        count = a < nexpected ? a : nexpected;
    else
        count = a;
    // No data and too little data get different codes. Neither case consumes anything, so the read
    // index stays where the field began.
    if (nexpected > 0 && count == 0) {
        std::printf("ERROR: Incomplete data!\n");
        *error = 5;
        return nullptr;
    }
    if (count < nexpected) {
        std::printf("ERROR: Unexpected length (expected %lu: read %lu)\n", static_cast<unsigned long>(nexpected),
                    static_cast<unsigned long>(count));
        *error = 4;
        return nullptr;
    }
    if (!dst) {
        // malloc(0) may return NULL; one spare byte keeps an empty block distinct from failure.
        dst = std::malloc(count ? count : 1);
        if (!dst) {
            *error = 2;
            return nullptr;
        }
    }
    // Skipping the copy at count 0 matters for a failed buffer, whose data is NULL.
    if (count)
        std::memcpy(dst, buf->data + buf->rindex, count);
    buf->rindex += count;
    *len = count;
    return dst;
}

void *klvfixed_get_rest(membuf *buf, uint32_t *len, uint8_t *error)
{
    return klvfixed_read(buf, nullptr, 0, len, error);
}

// Rebuilds the value from the highest byte down, so 01 02 gives 0x0102. When the read fails, b is
// not filled and dflt is returned instead.
static uint64_t klvfixed_get_int(membuf *buf, unsigned width, uint64_t dflt, uint8_t *error)
{
    uint8_t b[8];
    uint32_t len = 0;
    if (!klvfixed_read(buf, b, width, &len, error))
        return dflt;
    uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i)
        v = (v << 8) | b[i];
    return v;
}

uint64_t klvfixed_get_u64(membuf *buf, uint64_t dflt, uint8_t *error)
{
    return klvfixed_get_int(buf, 8, dflt, error);
}

uint32_t klvfixed_get_u32(membuf *buf, uint32_t dflt, uint8_t *error)
{
    return static_cast<uint32_t>(klvfixed_get_int(buf, 4, dflt, error));
}

uint16_t klvfixed_get_u16(membuf *buf, uint16_t dflt, uint8_t *error)
{
    return static_cast<uint16_t>(klvfixed_get_int(buf, 2, dflt, error));
}

uint8_t klvfixed_get_u8(membuf *buf, uint8_t dflt, uint8_t *error)
{
    return static_cast<uint8_t>(klvfixed_get_int(buf, 1, dflt, error));
}

void *klvfixed_get_bytes(membuf *buf, void *dst, uint32_t n, uint8_t *error)
{
    assert(dst && "buf");
    uint32_t len = 0;
    // Must return before klvfixed_read, where a size of 0 means all remaining bytes and could
    // overrun dst.
    if (n == 0)
        return dst;
    if (!klvfixed_read(buf, dst, n, &len, error)) {
        // klvfixed_read leaves dst untouched on failure, so it is cleared here to give the field
        // defined contents.
        std::memset(dst, 0, n);
        return nullptr;
    }
    return dst;
}

// Entries are matched by position, so their order must follow srv_field_codec_ops; the leading 0
// is the flags word.
const srv_field_codec_ops srv_field_codec = {
    0,
    klvfixed_put_u64,
    klvfixed_put_u32,
    klvfixed_put_u16,
    klvfixed_put_u8,
    klvfixed_put_bytes,
    klvfixed_put_var_bytes,
    klvfixed_get_u64,
    klvfixed_get_u32,
    klvfixed_get_u16,
    klvfixed_get_u8,
    klvfixed_get_bytes,
    klvfixed_get_rest,
};

} // extern "C"
