/* Steps of the codestream library below the frame calls: messages, bit
   streams, tag trees, component trees, packet headers, marker and box walks,
   and the writers. Exposed with C linkage so that tests can drive each step. */
#ifndef TAVREL_JP2K_INTERNAL_H
#define TAVREL_JP2K_INTERNAL_H

#include <stdio.h>

#include "jp2k.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One line "JP2K::<level>::<function>()::<text>" on `out`, flushed. */
void jp2k_log(FILE *out, const char *level, const char *function, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

#define JP2K_ERROR(...) jp2k_log(stderr, "Error", __func__, __VA_ARGS__)
#define JP2K_WARNING(...) jp2k_log(stderr, "Warning", __func__, __VA_ARGS__)
#define JP2K_INFO(...) jp2k_log(stdout, "Info", __func__, __VA_ARGS__)

/* Bounded byte cursor for the marker and box walks. */
typedef struct jp2k_cursor {
    const uint8_t *p;
    const uint8_t *end;
} jp2k_cursor;

typedef struct jp2k_marker {
    unsigned code;       /* 0xFF00 + second byte */
    int hasLength;
    size_t length;       /* content length */
    const uint8_t *content;
} jp2k_marker;

typedef struct jp2k_box {
    uint32_t type;
    uint64_t length;     /* content length; 0 runs to the end of the data */
    int extended;
    const uint8_t *content;
} jp2k_box;

/* Streams. */
jp2k_stream *jp2k_open_stream(const uint8_t *data, intmax_t offset, int flag);
jp2k_stream *jp2k_create_stream(size_t size, int flag);
void jp2k_stream_set_limit(jp2k_stream *s, size_t limit);
void jp2k_release_stream(jp2k_stream *s);
int jp2k_stream_readbit(jp2k_stream *s);
int jp2k_stream_readbits(jp2k_stream *s, int n);
int jp2k_stream_align(jp2k_stream *s);
int jp2k_stream_skip(jp2k_stream *s, size_t n);
size_t jp2k_stream_position(const jp2k_stream *s);
int jp2k_stream_writebits(jp2k_stream *s, uint32_t value, int n);
int jp2k_stream_append_bytes(jp2k_stream *s, const uint8_t *data, size_t n);
int jp2k_write_pass_nr(jp2k_stream *s, int passes);
int jp2k_read_pass_nr(jp2k_stream *s);

/* Tag trees (ISO/IEC 15444-1 B.10.2). */
jp2k_tagtree *jp2k_tagtree_create(int across, int down);
void jp2k_tagtree_release(jp2k_tagtree *t);
void jp2k_tagtree_reset(jp2k_tagtree *t);
void jp2k_tagtree_setvalue(jp2k_tagtree *t, int leaf, int value);
int jp2k_tagtree_encode(jp2k_stream *s, jp2k_tagtree *t, int leaf, int threshold);
/* 1 when the leaf's value is below threshold, 0 when not, -1 on a read failure. */
int jp2k_tagtree_decode(jp2k_stream *s, jp2k_tagtree *t, int leaf, int threshold);

/* Component trees and packets. */
int jp2k_init_cmpnt(jp2k_frame *frame, int component);
/* The same for a component of the given size (sub-sampling taken from SIZ). */
int jp2k_init_cmpnt_size(jp2k_frame *frame, int component, int width, int height);
void jp2k_release_cmpnt_tree(jp2k_cmpnt *c);
int jp2k_parse_packet(jp2k_frame *frame, int component, int resolution, int precinct, int layer);
int jp2k_parse_component_packets(jp2k_frame *frame, int component);
int jp2k_parse_raw_PPT(jp2k_frame *frame, const uint8_t *data, size_t length, size_t tableOffset,
                       int type);

/* Header parsing. */
int jp2k_get_next_marker(jp2k_cursor *cursor, jp2k_marker *view);
int jp2k_get_next_box(jp2k_cursor *cursor, jp2k_box *view);
int jp2k_find_eoc(const uint8_t *data, size_t length, size_t *size);
int jp2k_frame_open_read_memory(jp2k_frame *frame, uint8_t *buffer, int size);
int jp2k_frame_parse_j2c_main_header(const uint8_t *data, size_t length, jp2k_frame *frame);
/* The main header of a codestream to be rewritten: the coding checks of the
   reading parser, but any one to three components, whose sizes (from Xsiz,
   Ysiz, XRsiz and YRsiz) go to widths[] and heights[] instead of a sampling
   factor. */
int jp2k_parse_rewrite_header(const uint8_t *data, size_t length, jp2k_frame *frame, int widths[3],
                              int heights[3]);
int jp2k_frame_parse_packet_headers(jp2k_frame *frame);
int jp2k_parse_main_header_cmpnt(jp2k_frame *frame, const uint8_t *data, size_t length, int type);

/* Writing. */
int jp2k_create_j2c_frame(jp2k_frame *frame);
int jp2k_frame_close_write(jp2k_frame *frame);
int jp2k_packetize_raw(jp2k_frame *frame);
int jp2k_append_cmpnt_PLM_data(uint8_t *out, size_t capacity, const jp2k_cmpnt *c);

/* Frame defaults and release of everything a frame allocated. */
void jp2k_frame_reset(jp2k_frame *frame);
void jp2k_frame_release(jp2k_frame *frame);

static inline uint16_t jp2k_be16(const uint8_t *p)
{
    return (uint16_t)(p[0] << 8 | p[1]);
}

static inline uint32_t jp2k_be32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

/* Index of the highest set bit; -1 for 0. */
static inline int jp2k_floor_log2(unsigned v)
{
    int l = -1;
    while (v) {
        v >>= 1;
        ++l;
    }
    return l;
}

/* Code-block width and height by size code. */
int jp2k_cblk_width(int code);
int jp2k_cblk_height(int code);

#ifdef __cplusplus
}
#endif

#endif
