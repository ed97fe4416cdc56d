/* Key-length-value headers: a key followed by a BER length. */
#ifndef TAVREL_SRVCLIENT_KLV_H
#define TAVREL_SRVCLIENT_KLV_H

#include <stdint.h>

#include "membuf.h"

#ifdef __cplusplus
extern "C" {
#endif

/* lenbytes: < 0 minimal BER form, 0 short form only, 1..3 fixed long form
   (0x80|lenbytes then lenbytes bytes). A length that does not fit the chosen
   form is not written. Returns 1, or 0 when the buffer failed. */
int klv_write_header(membuf *buf, const uint8_t *key, uint32_t keylen, uint32_t len, int lenbytes);
/* Header without key, then the len value bytes. */
int klv_write_value(membuf *buf, const void *value, uint32_t len, int lenbytes);
/* Reads a BER length (at most 4 length bytes) at rindex: 1 with *len set, 0 on failure. */
int klv_read_length(membuf *buf, uint32_t *len);
/* The same from avail bytes in memory (never reads past them): 1 or 0. */
int klv_decode_length(const uint8_t *bytes, uint32_t avail, uint32_t *len);

#define KLV_COMPLETE 0
#define KLV_NEED_MORE 1
#define KLV_BAD_LENGTH 2
#define KLV_TOO_MUCH 3
/* Completeness of one packet (16-byte key) at offset 0 of buf:
   0 complete (*n = total size), 1 more needed (*n = shortfall),
   2 length field longer than 4 bytes, 3 more bytes than one packet. */
int klv_check(const membuf *buf, uint32_t *n);

#ifdef __cplusplus
}
#endif

#endif
