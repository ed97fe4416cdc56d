/* Decoded records of every message of the cinema-server management protocol
 * and of the element types that appear inside its lists. Fields are declared
 * in wire order; a list or raw array is a count followed by a pointer to a
 * block that the record owns (released by the message's free operation). */
#pragma once

#include <stddef.h>
#include <stdint.h>

/* Element types of pack lists. Their in-memory size is the item size word
 * that travels in every list of that type, so it is pinned below. */
typedef struct MYUUID {
    uint8_t uuid[16];
} MYUUID;

typedef struct PLAYBACK_ELEMENT_STATUS {
    uint8_t uuid[16];
    uint8_t status;
} PLAYBACK_ELEMENT_STATUS;

typedef struct alignas(8) JOB_ITEM {
    uint64_t job_id;
    uint16_t u16_a;
    uint8_t u8_a;
    uint8_t u8_b;
} JOB_ITEM;

typedef struct ASSET_COUNTER {
    uint32_t u32_a;
    uint32_t u32_b;
} ASSET_COUNTER;

typedef struct MARKER {
    uint8_t label[16];
    uint32_t offset;
} MARKER;

enum {
    SRV_NBYTES_MYUUID = 16,
    SRV_NBYTES_PLAYBACK_ELEMENT_STATUS = 17,
    SRV_NBYTES_JOB_ITEM = 16,
    SRV_NBYTES_ASSET_COUNTER = 8,
    SRV_NBYTES_MARKER = 20,
};

static_assert(sizeof(MYUUID) == SRV_NBYTES_MYUUID, "MYUUID layout");
static_assert(sizeof(PLAYBACK_ELEMENT_STATUS) == SRV_NBYTES_PLAYBACK_ELEMENT_STATUS,
              "PLAYBACK_ELEMENT_STATUS layout");
static_assert(sizeof(JOB_ITEM) == SRV_NBYTES_JOB_ITEM, "JOB_ITEM layout");
static_assert(sizeof(ASSET_COUNTER) == SRV_NBYTES_ASSET_COUNTER, "ASSET_COUNTER layout");
static_assert(sizeof(MARKER) == SRV_NBYTES_MARKER, "MARKER layout");

/* One record type per message. */
#define F_NONE
#define F_U8(n) uint8_t n;
#define F_U16(n) uint16_t n;
#define F_U32(n) uint32_t n;
#define F_U64(n) uint64_t n;
#define F_FB(n, N) uint8_t n[N];
#define F_LIST(n, E) uint32_t n##_count; E *n;
#define F_ARR(n, S) uint32_t n##_count; uint8_t *n;
#define SRV_PAIR(BASE, id, group, number, version, REQ, REP) \
    typedef struct CMD_##BASE { REQ } CMD_##BASE;               \
    typedef struct REPLY_##BASE { REP } REPLY_##BASE;
#include "srv_messages.def"
#undef SRV_PAIR
#undef F_NONE
#undef F_U8
#undef F_U16
#undef F_U32
#undef F_U64
#undef F_FB
#undef F_LIST
#undef F_ARR

/* Message ids: requests 1 to 134, replies with 0x8000 added. */
enum srv_message_id {
#define SRV_PAIR(BASE, id, group, number, version, REQ, REP) \
    ID_CMD_##BASE = id, ID_REPLY_##BASE = (id) | 0x8000,
#include "srv_messages.def"
#undef SRV_PAIR
    ID_MYUUID = 0x8087,
    ID_PLAYBACK_ELEMENT_STATUS = 0x8088,
    ID_JOB_ITEM = 0x8089,
    ID_ASSET_COUNTER = 0x808A,
    ID_MARKER = 0x808B,
};
