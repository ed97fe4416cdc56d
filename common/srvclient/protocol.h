/* Request and reply exchange of the cinema-server management protocol. */
#ifndef TAVREL_SRVCLIENT_PROTOCOL_H
#define TAVREL_SRVCLIENT_PROTOCOL_H

#include <stdint.h>

#include "klvfixed.h"
#include "membuf.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ID_REPLY_FLAG 0x8000u

/* Largest value a packet may carry: requests are written with a 3-byte
   length; replies are refused above 16 MiB. */
#define SRV_MAX_REQUEST_VALUE 16777215u
#define SRV_MAX_REPLY_VALUE 16777216u

/* Protocol status codes (one byte; 0 is success). */
#define SRV_PROTO_OK 0
#define SRV_PROTO_IO 1         /* read or write routine failed, receive time-out */
#define SRV_PROTO_NOMEM 2      /* out of memory */
#define SRV_PROTO_UNKNOWN 3    /* key not in the table, no descriptor or handler */
#define SRV_PROTO_LENGTH 4     /* short field, wrong item size, bad length */
#define SRV_PROTO_INCOMPLETE 5 /* a field found no bytes */
#define SRV_PROTO_UNEXPECTED 6 /* other reply or other sequence number */
#define SRV_PROTO_FAILED 8     /* the server's status byte was not 0 */
#define SRV_PROTO_BADPACKET 9  /* server side: unusable request packet */

struct srv_protocol;

typedef void (*srv_record_fn)(void *record);
typedef int (*srv_pack_fn)(struct srv_protocol *ctx, const void *record, membuf *buf);
typedef int (*srv_unpack_fn)(struct srv_protocol *ctx, void *record, membuf *buf);

typedef struct srv_message_descriptor {
    srv_record_fn init;   /* zero every field */
    srv_record_fn free;   /* release owned blocks, then zero (not the record itself) */
    srv_pack_fn pack;     /* -> 0 */
    srv_unpack_fn unpack; /* -> 0 or the last field error */
    uint32_t id;          /* requests 1..134, replies id | ID_REPLY_FLAG */
    uint8_t key[16];
    uint32_t NBytes;  /* size of the decoded record (element types: the item size word) */
    uint32_t NFields; /* number of fields, a list or array counting as one */
    const char *name; /* "CMD_..." / "REPLY_..." / element type name */
} srv_message_descriptor;

/* Bytes 0..12 of every message key. */
extern const uint8_t srv_key_prefix[13];

/* The message table: the 134 requests, each followed by its reply, in id
   order, NULL-terminated. Defined by the message catalogue. */
extern const srv_message_descriptor *const PackerTbl[];

/* Read: (user data, destination, count) -> bytes read (1..count), negative
   on failure, time-out or a closed connection (never 0).
   Write: (user data, source, count) -> bytes written (1..count), negative on failure. */
typedef long (*IOHandlerRead)(void *user, void *dst, uint32_t n);
typedef long (*IOHandlerWrite)(void *user, const void *src, uint32_t n);

/* Server-side handler: (request record, reply record, the entry's third
   word) -> 0 for success; anything else makes the reply's status byte 1. */
typedef int (*srv_handler_fn)(const void *request, void *reply, void *arg);

typedef struct srv_despatch_entry {
    uint32_t id; /* request id */
    srv_handler_fn handler; /* NULL ends the table */
    void *arg;
} srv_despatch_entry;

typedef struct srv_protocol {
    void *user;
    IOHandlerRead read;
    IOHandlerWrite write;
    const srv_message_descriptor *const *PackerTbl;
    const srv_despatch_entry *DespatchTbl;
    uint32_t serve_first;
    srv_field_codec_ops pack; /* copied in by ProtocolInit */
    /* Overall limit of one exchange in milliseconds (0 or less: none): a
       peer that keeps each read just inside its wait cannot stretch a reply
       without end. Checked before every read and write, so an exchange ends
       at most one read wait past it. */
    int exchange_timeout_ms;
    long long deadline_ms; /* steady clock, while an exchange runs; 0 none */
    /* Asked before every read and write of an exchange; non-zero ends it
       with status 1 (the caller gives up, e.g. on shutdown). NULL: never. */
    int (*stop)(void *stop_user);
    void *stop_user;
} srv_protocol;

/* Process-wide sequence counter: the next exchange's number (starts at 1). */
uint32_t ProtocolNextSequence(void);

void ProtocolInit(srv_protocol *ctx, const srv_message_descriptor *const *packerTbl,
                  const srv_field_codec_ops *pack, const srv_despatch_entry *despatchTbl);
void ProtocolRelease(srv_protocol *ctx);
const srv_message_descriptor *ProtocolFindPack(const srv_protocol *ctx, uint32_t id);
uint32_t ProtocolKeyToId(const srv_protocol *ctx, const uint8_t key[16]);
int ProtocolEncode(srv_protocol *ctx, uint32_t id, membuf *buf);
int ProtocolDecodeHeader(srv_protocol *ctx, uint32_t *id, membuf *buf);
int ProtocolWriteAll(srv_protocol *ctx, const void *bytes, uint32_t n);
int ProtocolExchange(srv_protocol *ctx, uint32_t id, const void *in, void *out);
void ProtocolFreePack(srv_protocol *ctx, uint32_t id, void *out);
int ProtocolServer(srv_protocol *ctx);

/* List operations for the message codecs. Arrays returned through items are
   malloc blocks owned by the decoded record (its free releases them). */
int ProtocolPackList(srv_protocol *ctx, const void *items, uint32_t count,
                     const srv_message_descriptor *element, membuf *buf);
int ProtocolUnpackPackList(srv_protocol *ctx, void **items, uint32_t *count,
                           const srv_message_descriptor *element, membuf *buf);
int ProtocolPackItems(srv_protocol *ctx, const void *items, uint32_t count, uint32_t itemsize, membuf *buf);
int ProtocolUnpackList(srv_protocol *ctx, void **items, uint32_t *count, uint32_t itemsize, membuf *buf);

#ifdef __cplusplus
}
#endif

#endif
