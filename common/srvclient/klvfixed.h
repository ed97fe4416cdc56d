/* Field codec: every field as a fixed-width big-endian integer or byte string. */
#ifndef TAVREL_SRVCLIENT_KLVFIXED_H
#define TAVREL_SRVCLIENT_KLVFIXED_H

#include <stdint.h>

#include "membuf.h"

#ifdef __cplusplus
extern "C" {
#endif

/* flags word bit 0: list headers carry the field count instead of the item size. */
#define SRV_CODEC_FLAG_FIELD_COUNT 0x1u

/* The thirteen slots of a field codec, in their fixed order. Puts return 1,
   or 0 when the buffer failed (the failure also stays in the buffer). Gets
   return the value read, or dflt with *error set (the caller sets it to 0
   first): 5 no data, 4 short field, 2 out of memory. */
typedef struct srv_field_codec_ops {
    uint32_t flags;
    int (*put_u64)(membuf *buf, uint64_t v);
    int (*put_u32)(membuf *buf, uint32_t v);
    int (*put_u16)(membuf *buf, uint16_t v);
    int (*put_u8)(membuf *buf, uint8_t v);
    int (*put_bytes)(membuf *buf, const void *src, uint32_t n);
    int (*put_var_bytes)(membuf *buf, const void *src, uint32_t n); /* unsupported */
    uint64_t (*get_u64)(membuf *buf, uint64_t dflt, uint8_t *error);
    uint32_t (*get_u32)(membuf *buf, uint32_t dflt, uint8_t *error);
    uint16_t (*get_u16)(membuf *buf, uint16_t dflt, uint8_t *error);
    uint8_t (*get_u8)(membuf *buf, uint8_t dflt, uint8_t *error);
    /* dst filled with exactly n bytes, or NULL with dst zero-filled. */
    void *(*get_bytes)(membuf *buf, void *dst, uint32_t n, uint8_t *error);
    /* All remaining bytes (a reply's status byte left in place) in a new
       malloc block owned by the caller; NULL and *len 0 on failure. */
    void *(*get_rest)(membuf *buf, uint32_t *len, uint8_t *error);
} srv_field_codec_ops;

/* The one codec instance (flags 0). */
extern const srv_field_codec_ops srv_field_codec;

int klvfixed_write_int(membuf *buf, uint64_t v, unsigned width);
int klvfixed_put_u64(membuf *buf, uint64_t v);
int klvfixed_put_u32(membuf *buf, uint32_t v);
int klvfixed_put_u16(membuf *buf, uint16_t v);
int klvfixed_put_u8(membuf *buf, uint8_t v);
int klvfixed_put_bytes(membuf *buf, const void *src, uint32_t n);
int klvfixed_put_var_bytes(membuf *buf, const void *src, uint32_t n);
uint64_t klvfixed_get_u64(membuf *buf, uint64_t dflt, uint8_t *error);
uint32_t klvfixed_get_u32(membuf *buf, uint32_t dflt, uint8_t *error);
uint16_t klvfixed_get_u16(membuf *buf, uint16_t dflt, uint8_t *error);
uint8_t klvfixed_get_u8(membuf *buf, uint8_t dflt, uint8_t *error);
void *klvfixed_get_bytes(membuf *buf, void *dst, uint32_t n, uint8_t *error);
/* Reads nexpected bytes (0: all remaining) into dst, or into a new malloc
   block when dst is NULL; NULL and *len 0 on failure. */
void *klvfixed_read(membuf *buf, void *dst, uint32_t nexpected, uint32_t *len, uint8_t *error);
void *klvfixed_get_rest(membuf *buf, uint32_t *len, uint8_t *error);

#ifdef __cplusplus
}
#endif

#endif
