/* Message codecs driven by one field table per message. Every field goes
 * through the field codec of the protocol context; lists and raw arrays go
 * through the protocol layer's list operations. */
#include "catalog.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

namespace {

// K_END closes each table. The loops below stop at nothing else, so a table without it would be
// read past its end.
constexpr uint8_t K_END = SRV_FIELD_END, K_U8 = SRV_FIELD_U8, K_U16 = SRV_FIELD_U16, K_U32 = SRV_FIELD_U32,
                  K_U64 = SRV_FIELD_U64, K_FB = SRV_FIELD_BYTES, K_LIST = SRV_FIELD_LIST, K_ARR = SRV_FIELD_ARRAY;

/* kind; offset of the value (or of a list's or array's count); offset of the
 * pointer of a list or array; N of fixed bytes or item size of an array. */
using Field = srv_field_info;

/* Record size as the protocol states it: natural alignment with 4-byte
 * pointers (a list or array is a u32 count and a 4-byte pointer). */
constexpr uint32_t statedSize(const Field *f)
{
    // Example: a u8, a u64 and a u16 end at 1, at 8 + 8 = 16 and at 18, which the largest
    // alignment, 8, rounds up to 24. A table without fields gives 0.
    uint32_t off = 0;
    uint32_t align = 1;
    for (; f->kind != K_END; ++f) {
        uint32_t sz = 0;
        uint32_t al = 1;
        switch (f->kind) {
        case K_U8: sz = 1; al = 1; break;
        case K_U16: sz = 2; al = 2; break;
        case K_U32: sz = 4; al = 4; break;
        case K_U64: sz = 8; al = 8; break;
        case K_FB: sz = f->size; al = 1; break;
        // Fixed at 8 bytes whatever the pointer size of this build, so the result can differ from
        // sizeof of the C++ record.
        case K_LIST:
        case K_ARR: sz = 8; al = 4; break;
        default: break;
        }
        off = (off + al - 1) / al * al + sz;
        if (al > align)
            align = al;
    }
    return (off + align - 1) / align * align;
}

// The closing K_END is not counted, so 0 means a record without fields. Being constexpr, it can
// fill the descriptors at compile time.
constexpr uint32_t fieldCount(const Field *f)
{
    uint32_t n = 0;
    for (; f->kind != K_END; ++f)
        ++n;
    return n;
}

// Copying the bytes avoids reading through a cast pointer, which would break the aliasing rules;
// store() does the same the other way.
template <typename T> T load(const uint8_t *p)
{
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

template <typename T> void store(uint8_t *p, T v) { memcpy(p, &v, sizeof v); }

// Fields are written in table order, not in order of their offsets. The order of the rows is thus
// the order on the wire, and both ends must agree on it.
int packFields(srv_protocol *ctx, const Field *f, const void *record, membuf *buf)
{
    const srv_field_codec_ops &c = ctx->pack;
    const uint8_t *r = static_cast<const uint8_t *>(record);
    for (; f->kind != K_END; ++f) {
        switch (f->kind) {
        case K_U8: c.put_u8(buf, load<uint8_t>(r + f->offset)); break;
        case K_U16: c.put_u16(buf, load<uint16_t>(r + f->offset)); break;
        case K_U32: c.put_u32(buf, load<uint32_t>(r + f->offset)); break;
        case K_U64: c.put_u64(buf, load<uint64_t>(r + f->offset)); break;
        case K_FB: c.put_bytes(buf, r + f->offset, f->size); break;
        case K_LIST:
            // For lists and arrays f->offset leads to the count and f->pointer_offset to the
            // pointer. A list hands over the descriptor of its element type, while an array has
            // only an item size.
            ProtocolPackList(ctx, load<const void *>(r + f->pointer_offset), load<uint32_t>(r + f->offset),
                             f->element, buf);
            break;
        case K_ARR:
            ProtocolPackItems(ctx, load<const void *>(r + f->pointer_offset), load<uint32_t>(r + f->offset),
                              f->size, buf);
            break;
        default: break;
        }
    }
    /* A failed write leaves the buffer failed; the exchange reports it. */
    return 0;
}

// Reads the fields in the same order as packFields() and does not stop at a failure: the remaining
// fields are still read and the error is returned at the end. After a failed unpack the record may
// therefore be partly filled and still has to be freed.
int unpackFields(srv_protocol *ctx, const Field *f, void *record, membuf *buf)
{
    const srv_field_codec_ops &c = ctx->pack;
    uint8_t *r = static_cast<uint8_t *>(record);
    uint8_t error = 0; /* shared by all fields: the last failure wins */
    for (; f->kind != K_END; ++f) {
        uint8_t *p = r + f->offset;
        switch (f->kind) {
        // The value already in the record is passed to the codec, so the record must be
        // initialised before it is unpacked.
        case K_U8: store(p, c.get_u8(buf, load<uint8_t>(p), &error)); break;
        case K_U16: store(p, c.get_u16(buf, load<uint16_t>(p), &error)); break;
        case K_U32: store(p, c.get_u32(buf, load<uint32_t>(p), &error)); break;
        case K_U64: store(p, c.get_u64(buf, load<uint64_t>(p), &error)); break;
        case K_FB: c.get_bytes(buf, p, f->size, &error); break;
        case K_LIST:
        case K_ARR: {
            // Starting from null and 0 means a list reader that fails without setting them leaves
            // a record that freeFields() can handle.
            void *items = nullptr;
            uint32_t count = 0;
            int st = f->kind == K_LIST
                         ? ProtocolUnpackPackList(ctx, &items, &count, f->element, buf)
                         : ProtocolUnpackList(ctx, &items, &count, f->size, buf);
            // The status is cut to one byte to fit the shared error, so callers should test for
            // nonzero and not for a certain value: -1 comes back as 255.
            if (st != 0)
                error = static_cast<uint8_t>(st);
            store(p, count);
            // The former pointer is overwritten, not freed. A record that already holds lists must
            // go through its Free operation before it is unpacked again.
            store(r + f->pointer_offset, items);
            break;
        }
        default: break;
        }
    }
    return error;
}

// Releases the one block behind each list or array and does not look inside the items, so an item
// type that owned memory itself would need more than this. The blocks must come from the malloc
// family.
void freeFields(const Field *f, void *record, size_t size)
{
    uint8_t *r = static_cast<uint8_t *>(record);
    for (; f->kind != K_END; ++f) {
        if (f->kind == K_LIST || f->kind == K_ARR)
            free(load<void *>(r + f->pointer_offset));
    }
    // Clears the pointers along with everything else, so a second Free finds only nulls, which
    // free() ignores. The size is that of the C++ record, not the one from statedSize().
    memset(record, 0, size);
}

// Sixteen bytes, of which only the last three differ between messages. A reply uses its request's
// group and version with the number raised by one.
#define SRV_KEY(group, number, version) \
    {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x0A, 0x0E, 0x10, 0x01, 0x01, 0x01, group, number, version}

/* Field tables: one class per record, whose REC alias the field macros use. */
#define F_NONE
// Each row brings its own trailing comma, so rows are written side by side without separators, and
// F_NONE can expand to nothing and leave a table with only its end row.
#define F_U8(n) {K_U8, offsetof(REC, n), 0, 1, nullptr},
#define F_U16(n) {K_U16, offsetof(REC, n), 0, 2, nullptr},
#define F_U32(n) {K_U32, offsetof(REC, n), 0, 4, nullptr},
#define F_U64(n) {K_U64, offsetof(REC, n), 0, 8, nullptr},
#define F_FB(n, N) {K_FB, offsetof(REC, n), 0, N, nullptr},
// Relies on naming: F_LIST(items, MARKER) needs the members items and items_count in the record
// and points to MARKER_Descriptor. Only the address is taken, so a declaration of the descriptor
// is enough at this point.
#define F_LIST(n, E) {K_LIST, offsetof(REC, n##_count), offsetof(REC, n), 0, &E##_Descriptor},
// Follows the same _count naming, but the items are S raw bytes each and have no descriptor.
#define F_ARR(n, S) {K_ARR, offsetof(REC, n##_count), offsetof(REC, n), S, nullptr},

// The struct gives each table a REC of its own, so the same field macros serve every record. The
// macro has to be variadic because the expanded rows contain commas, which braces do not shield
// from the preprocessor.
#define SRV_TABLE(M, ...)                                                   \
    struct M##_T {                                                          \
        using REC = M;                                                      \
        static constexpr Field fields[] = {__VA_ARGS__{K_END, 0, 0, 0, nullptr}}; \
    };

// The element records hold only numbers and fixed bytes, no lists, which is what lets freeFields()
// release a list with a single free().
SRV_TABLE(MYUUID, F_FB(uuid, 16))
SRV_TABLE(PLAYBACK_ELEMENT_STATUS, F_FB(uuid, 16) F_U8(status))
SRV_TABLE(JOB_ITEM, F_U64(job_id) F_U16(u16_a) F_U8(u8_a) F_U8(u8_b))
SRV_TABLE(ASSET_COUNTER, F_U32(u32_a) F_U32(u32_b))
SRV_TABLE(MARKER, F_FB(label, 16) F_U32(offset))

#define SRV_PAIR(BASE, id, group, number, version, REQ, REP) \
    SRV_TABLE(CMD_##BASE, REQ) SRV_TABLE(REPLY_##BASE, REP)
#include "srv_messages.def"
#undef SRV_PAIR

} // namespace

/* The four operations of one record; a record without fields has nothing to
 * clear, so init and free leave it alone. */
#define SRV_OPS(M)                                                             \
    void M##_Init(void *record)                                                \
    {                                                                          \
        if (fieldCount(M##_T::fields) > 0)                                     \
            memset(record, 0, sizeof(M));                                      \
    }                                                                          \
    void M##_Free(void *record)                                                \
    {                                                                          \
        if (fieldCount(M##_T::fields) > 0)                                     \
            freeFields(M##_T::fields, record, sizeof(M));                      \
    }                                                                          \
    int M##_Pack(srv_protocol *ctx, const void *record, membuf *buf)           \
    {                                                                          \
        return packFields(ctx, M##_T::fields, record, buf);                    \
    }                                                                          \
    int M##_Unpack(srv_protocol *ctx, void *record, membuf *buf)               \
    {                                                                          \
        return unpackFields(ctx, M##_T::fields, record, buf);                  \
    }

// The values are positional and must follow the member order of srv_message_descriptor. The name
// is stored as text, and fieldCount leaves out the end row.
#define SRV_DESCRIPTOR(M, id, key, nbytes)                                               \
    const srv_message_descriptor M##_Descriptor = {M##_Init, M##_Free, M##_Pack, M##_Unpack, \
                                                   id, key, nbytes, fieldCount(M##_T::fields), #M};

/* Element types: NBytes is the item size word of their lists, pinned here. */
SRV_OPS(MYUUID)
SRV_OPS(PLAYBACK_ELEMENT_STATUS)
SRV_OPS(JOB_ITEM)
SRV_OPS(ASSET_COUNTER)
SRV_OPS(MARKER)
#define SRV_ELEMENT_KEY(n) {n, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}
SRV_DESCRIPTOR(MYUUID, ID_MYUUID, SRV_ELEMENT_KEY(0x01), SRV_NBYTES_MYUUID)
SRV_DESCRIPTOR(PLAYBACK_ELEMENT_STATUS, ID_PLAYBACK_ELEMENT_STATUS, SRV_ELEMENT_KEY(0x02),
               SRV_NBYTES_PLAYBACK_ELEMENT_STATUS)
SRV_DESCRIPTOR(JOB_ITEM, ID_JOB_ITEM, SRV_ELEMENT_KEY(0x03), SRV_NBYTES_JOB_ITEM)
SRV_DESCRIPTOR(ASSET_COUNTER, ID_ASSET_COUNTER, SRV_ELEMENT_KEY(0x04), SRV_NBYTES_ASSET_COUNTER)
SRV_DESCRIPTOR(MARKER, ID_MARKER, SRV_ELEMENT_KEY(0x05), SRV_NBYTES_MARKER)

/* Messages: NBytes is the record size the protocol states for the layout. */
#define SRV_PAIR(BASE, id, group, number, version, REQ, REP)                                 \
    SRV_OPS(CMD_##BASE)                                                                      \
    SRV_OPS(REPLY_##BASE)                                                                    \
    SRV_DESCRIPTOR(CMD_##BASE, id, SRV_KEY(group, number, version),                          \
                   statedSize(CMD_##BASE##_T::fields))                                       \
    SRV_DESCRIPTOR(REPLY_##BASE, (id) | ID_REPLY_FLAG, SRV_KEY(group, (number) + 1, version), \
                   statedSize(REPLY_##BASE##_T::fields))
#include "srv_messages.def"
#undef SRV_PAIR

const srv_message_descriptor *const PackerTbl[] = {
#define SRV_PAIR(BASE, id, group, number, version, REQ, REP) &CMD_##BASE##_Descriptor, &REPLY_##BASE##_Descriptor,
#include "srv_messages.def"
#undef SRV_PAIR
    nullptr};

// The one extra entry is the closing null pointer. A pair added to srv_messages.def without a
// matching SRV_REQUEST_COUNT stops the build here.
static_assert(sizeof(PackerTbl) / sizeof(PackerTbl[0]) == 2 * SRV_REQUEST_COUNT + 1, "134 requests and replies");

namespace {
/* Table order is id order: entry 2k is request k + 1. */
constexpr uint32_t requestIds[] = {
#define SRV_PAIR(BASE, id, group, number, version, REQ, REP) id,
#include "srv_messages.def"
#undef SRV_PAIR
};
// Requires the ids to run 1, 2, 3 and so on without gaps, so a message can be found by arithmetic:
// request 5 is PackerTbl[8] and its reply is PackerTbl[9].
constexpr bool idsInOrder()
{
    for (uint32_t i = 0; i < sizeof(requestIds) / sizeof(requestIds[0]); ++i)
        if (requestIds[i] != i + 1)
            return false;
    return true;
}
static_assert(idsInOrder(), "requests are listed in id order");

// Holds the size a record really has in this build, next to the size stated in its descriptor.
// With 8-byte pointers a record that holds a list is larger than statedSize() says.
struct RecordSize {
    const srv_message_descriptor *d;
    uint32_t size;
    const Field *fields;
};
// Built from the same message list as PackerTbl, so new messages appear here by themselves, while
// a new element type needs its row added by hand.
const RecordSize recordSizes[] = {
    {&MYUUID_Descriptor, sizeof(MYUUID), MYUUID_T::fields},
    {&PLAYBACK_ELEMENT_STATUS_Descriptor, sizeof(PLAYBACK_ELEMENT_STATUS), PLAYBACK_ELEMENT_STATUS_T::fields},
    {&JOB_ITEM_Descriptor, sizeof(JOB_ITEM), JOB_ITEM_T::fields},
    {&ASSET_COUNTER_Descriptor, sizeof(ASSET_COUNTER), ASSET_COUNTER_T::fields},
    {&MARKER_Descriptor, sizeof(MARKER), MARKER_T::fields},
#define SRV_PAIR(BASE, id, group, number, version, REQ, REP)                 \
    {&CMD_##BASE##_Descriptor, sizeof(CMD_##BASE), CMD_##BASE##_T::fields}, \
        {&REPLY_##BASE##_Descriptor, sizeof(REPLY_##BASE), REPLY_##BASE##_T::fields},
#include "srv_messages.def"
#undef SRV_PAIR
};
} // namespace

// Gives the room a record buffer needs: Init and Free clear this many bytes when the record has
// fields, so a buffer sized by the descriptor's stated size could be overrun. The match is by
// address, so a copy of a descriptor, like null, gives 0.
uint32_t srv_message_record_size(const srv_message_descriptor *d)
{
    for (const RecordSize &r : recordSizes)
        if (r.d == d)
            return r.size;
    return 0;
}

// Null means an unknown descriptor. A known message without fields gives a table that holds only
// its end row, so the two cases can be told apart.
const srv_field_info *srv_message_fields(const srv_message_descriptor *d)
{
    for (const RecordSize &r : recordSizes)
        if (r.d == d)
            return r.fields;
    return nullptr;
}

// Knows the element types only; the messages are reached through PackerTbl. A new element type
// needs a case here besides its table, operations, descriptor and recordSizes row, or its id gives
// null.
const srv_message_descriptor *srv_element_descriptor(uint32_t id)
{
    switch (id) {
    case ID_MYUUID: return &MYUUID_Descriptor;
    case ID_PLAYBACK_ELEMENT_STATUS: return &PLAYBACK_ELEMENT_STATUS_Descriptor;
    case ID_JOB_ITEM: return &JOB_ITEM_Descriptor;
    case ID_ASSET_COUNTER: return &ASSET_COUNTER_Descriptor;
    case ID_MARKER: return &MARKER_Descriptor;
    default: return nullptr;
    }
}

#undef SRV_KEY
#undef F_NONE
#undef F_U8
#undef F_U16
#undef F_U32
#undef F_U64
#undef F_FB
#undef F_LIST
#undef F_ARR
#undef SRV_TABLE
#undef SRV_OPS
#undef SRV_DESCRIPTOR
#undef SRV_ELEMENT_KEY
