/*
 * Writes and reads BER lengths, optionally after a key, and tells whether a buffer holds one whole
 * packet. The write side sends its bytes through membuf, whose failure makes the functions return
 * 0. The read side decodes from plain memory first and moves the read index only once the whole
 * length field has been understood. The completeness test consumes nothing, so it can be repeated
 * as more bytes arrive.
 */
#include "klv.h"

#include <cassert>

extern "C" {

static int klv_put_be(membuf *buf, uint32_t v, unsigned nbytes)
{
    uint8_t b[4];
    for (unsigned i = 0; i < nbytes; ++i)
        b[i] = static_cast<uint8_t>(v >> (8 * (nbytes - 1 - i)));
    return membuf_write(buf, b, nbytes) >= 0;
}

int klv_write_header(membuf *buf, const uint8_t *key, uint32_t keylen, uint32_t len, int lenbytes)
{
    assert(buf && "p");
    // Reserve key, length and value at once so the value needs no further growth.
    const uint64_t reserve = static_cast<uint64_t>(keylen) + len + 5;
    // The 5 in the sum is the longest length field: a lead byte and four length bytes.
    if (reserve > UINT32_MAX || !membuf_grow(buf, static_cast<uint32_t>(reserve)))
        return 0;
    if (keylen) {
        assert(key && "key");
        if (membuf_write(buf, key, keylen) < 0)
            return 0;
    }
    int ok = 1;
    if (lenbytes < 0) {
        if (len < 128) {
            ok = klv_put_be(buf, len, 1);
        } else {
            // Picks the fewest bytes that hold len: 300 needs two, so the field becomes 82 01 2C.
            unsigned n = len < 256 ? 1 : len < 65536 ? 2 : len < 16777216 ? 3 : 4;
            uint8_t lead = static_cast<uint8_t>(0x80 | n);
            ok = membuf_write(buf, &lead, 1) >= 0 && klv_put_be(buf, len, n);
        }
    } else if (lenbytes == 0) {
        if (len < 128)
            ok = klv_put_be(buf, len, 1);
    } else if (lenbytes <= 4) {
        const unsigned n = static_cast<unsigned>(lenbytes);
        // The test for 4 comes first because shifting a 32-bit value by 32 is undefined, and a
        // uint32_t fits in 4 bytes anyway.
        if (n == 4 || len < (1u << (8 * n))) {
            uint8_t lead = static_cast<uint8_t>(0x80 | n);
            ok = membuf_write(buf, &lead, 1) >= 0 && klv_put_be(buf, len, n);
        }
    }
    return ok && membuf_status(buf) == 0;
}

int klv_write_value(membuf *buf, const void *value, uint32_t len, int lenbytes)
{
    assert((value || !len) && "b || !nbytes");
    if (!klv_write_header(buf, nullptr, 0, len, lenbytes))
        return 0;
    return membuf_write(buf, value, len) >= 0;
}

int klv_decode_length(const uint8_t *bytes, uint32_t avail, uint32_t *len)
{
    assert(len && "pLen");
    if (!bytes || avail < 1)
        return 0;
    const uint8_t b = bytes[0];
    if (b < 0x80) {
        *len = b;
        return 1;
    }
    const unsigned n = b & 0x7F;
    // More than 4 bytes would overflow the 32-bit result, and the second test keeps the loop
    // inside avail.
    if (n > 4 || avail < 1 + n)
        return 0;
    uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i)
        v = (v << 8) | bytes[1 + i];
    *len = v;
    return 1;
}

int klv_read_length(membuf *buf, uint32_t *len)
{
    assert(buf && "p");
    assert(len && "pLen");
    const uint32_t avail = membuf_readable(buf);
    if (avail < 1)
        return 0;
    const uint8_t *p = buf->data + buf->rindex;
    if (!klv_decode_length(p, avail, len))
        return 0;
    // p still points at the lead byte, as decoding moved nothing; 82 01 2C advances by 3.
    membuf_skip(buf, p[0] < 0x80 ? 1 : 1 + (p[0] & 0x7F));
    return 1;
}

int klv_check(const membuf *buf, uint32_t *n)
{
    assert(buf && "p");
    assert(n && "pLen");
    const uint32_t readable = membuf_readable(buf);
    // 17 is the 16-byte key plus the first length byte, the least needed to learn how long the
    // length field is.
    if (readable < 17) {
        *n = 17 - readable;
        return KLV_NEED_MORE;
    }
    // Positions count from the start of the data while readable counts from rindex, so call this
    // before anything has been consumed.
    const uint8_t *p = buf->data;
    uint64_t total;
    if (p[16] < 0x80) {
        total = 17u + p[16];
    } else {
        const unsigned nb = p[16] & 0x7F;
        if (readable < 17 + nb) {
            *n = 17 + nb - readable;
            return KLV_NEED_MORE;
        }
        if (nb > 4)
            return KLV_BAD_LENGTH;
        uint32_t v = 0;
        for (unsigned i = 0; i < nb; ++i)
            v = (v << 8) | p[17 + i];
        // Added in 64 bits, as a length near 4 GiB plus the header would wrap. A field of 82 01 00
        // gives 17 + 2 + 256 = 275.
        total = 17u + nb + static_cast<uint64_t>(v);
    }
    if (readable < total) {
        const uint64_t missing = total - readable;
        *n = missing > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(missing);
        return KLV_NEED_MORE;
    }
    if (readable > total) {
        *n = 0;
        return KLV_TOO_MUCH;
    }
    *n = static_cast<uint32_t>(total);
    return KLV_COMPLETE;
}

} // extern "C"
