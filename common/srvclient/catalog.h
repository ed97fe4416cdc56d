/* The message catalogue: one descriptor per message and element type, the
 * descriptor table PackerTbl (protocol.h) and the four codec operations of
 * every message. */
#pragma once

#include <stdint.h>

#include "protocol.h"
#include "srv_messages.h"

/* Number of requests; PackerTbl holds twice as many entries plus NULL. */
#define SRV_REQUEST_COUNT 134

#define SRV_CATALOG_DECLARE(M)                                          \
    extern const srv_message_descriptor M##_Descriptor;                 \
    void M##_Init(void *record);                                        \
    void M##_Free(void *record);                                        \
    int M##_Pack(srv_protocol *ctx, const void *record, membuf *buf);   \
    int M##_Unpack(srv_protocol *ctx, void *record, membuf *buf);

/* Element types of pack lists (not in PackerTbl). */
SRV_CATALOG_DECLARE(MYUUID)
SRV_CATALOG_DECLARE(PLAYBACK_ELEMENT_STATUS)
SRV_CATALOG_DECLARE(JOB_ITEM)
SRV_CATALOG_DECLARE(ASSET_COUNTER)
SRV_CATALOG_DECLARE(MARKER)

#define SRV_PAIR(BASE, id, group, number, version, REQ, REP) \
    SRV_CATALOG_DECLARE(CMD_##BASE) SRV_CATALOG_DECLARE(REPLY_##BASE)
#include "srv_messages.def"
#undef SRV_PAIR

/* Bytes that the decoded record of a descriptor takes in this process's
 * memory. NBytes is the size the protocol states for the record (pointers
 * counted as 4 bytes), which is less than the real record where a message
 * holds a list or array on a 64-bit build: whoever allocates a record from a
 * descriptor must allocate this many bytes. 0 for an unknown descriptor. */
uint32_t srv_message_record_size(const srv_message_descriptor *d);

/* Field table of a descriptor, for code that walks records generically
 * (simulators, tests): fields in wire order, ended by SRV_FIELD_END. */
enum srv_field_kind {
    SRV_FIELD_END,
    SRV_FIELD_U8,
    SRV_FIELD_U16,
    SRV_FIELD_U32,
    SRV_FIELD_U64,
    SRV_FIELD_BYTES, /* fixed bytes: size */
    SRV_FIELD_LIST,  /* pack list: count at offset, pointer at pointer_offset, element */
    SRV_FIELD_ARRAY, /* raw array: count at offset, pointer at pointer_offset, item size */
};
typedef struct srv_field_info {
    uint8_t kind;
    uint32_t offset;
    uint32_t pointer_offset;
    uint32_t size;
    const srv_message_descriptor *element;
} srv_field_info;
/* NULL for an unknown descriptor. */
const srv_field_info *srv_message_fields(const srv_message_descriptor *d);

/* Descriptor of an element type by id (0x8087..0x808B), or NULL. */
const srv_message_descriptor *srv_element_descriptor(uint32_t id);
