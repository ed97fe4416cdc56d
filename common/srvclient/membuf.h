/* Growable byte buffer with separate read and write positions. */
#ifndef TAVREL_SRVCLIENT_MEMBUF_H
#define TAVREL_SRVCLIENT_MEMBUF_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* flags: the last byte held is a reply's status byte; reading "all remaining
   bytes" leaves it in place for the protocol layer. */
#define MEMBUF_FLAG_STATUS_BYTE 0x1u

/* Capacity of a fresh buffer. */
#define MEMBUF_INITIAL_SIZE 64u

typedef struct membuf {
    uint8_t *data;    /* NULL marks a failed buffer */
    uint32_t nbuffer; /* capacity of data */
    uint32_t rindex;  /* next byte to read */
    uint32_t windex;  /* next byte to write = bytes held */
    uint32_t flags;   /* MEMBUF_FLAG_* */
} membuf;

void membuf_init(membuf *buf);
void membuf_free(membuf *buf);
/* 2 (out of memory) for a failed buffer, else 0. */
int membuf_status(const membuf *buf);
/* 1 when at least n bytes are free behind windex (growing if needed), 0 on failure. */
int membuf_grow(membuf *buf, uint32_t n);
/* n, or -1 when the buffer cannot grow. */
long membuf_write(membuf *buf, const void *src, uint32_t n);
/* Bytes copied (at most what is readable), or -1 for a failed buffer. */
long membuf_read(membuf *buf, void *dst, uint32_t n);
/* The next byte (0..255), or -1 when nothing is left or the buffer failed. */
int membuf_read_byte(membuf *buf);
uint32_t membuf_readable(const membuf *buf);
uint32_t membuf_space(const membuf *buf);
void membuf_skip(membuf *buf, uint32_t n);
/* Empties dst and copies the first windex bytes of src into it: 0, or 2. */
int MemBufAssign(membuf *dst, const membuf *src);
void membuf_dump(const membuf *buf, int enable);
void membuf_trace(const membuf *buf);

#ifdef __cplusplus
}
#endif

#endif
