/*
 * Builds the descriptor table that the tests give to the simulator. Each descriptor bundles four
 * functions, which clear, release, pack and unpack one record type, with the message's id, 16-byte
 * key, record size, field count and name. Fixed-size records have hand-written pack and unpack
 * functions, while messages that carry an array share templates steered by a pointer to the array
 * member. List elements have descriptors too, which the list templates pass on by address and
 * which stay out of testTable. Pack and unpack must handle the fields in the same order, as the
 * bytes carry no field names.
 */
#include "test_messages.h"

#include <cstdlib>
#include <cstring>

namespace srvtest {
namespace {

// Clears a record, and doubles as the release function of those that own no memory. T must be a
// plain struct for which all zero bytes is a valid state.
template <typename T> void zero(void *r)
{
    std::memset(r, 0, sizeof(T));
}
// List elements use this as their release function because list_free drops the whole array at
// once; messages without fields use it for clearing as well.
void noop(void *) {}
int pack_none(srv_protocol *, const void *, membuf *) { return 0; }
int unpack_none(srv_protocol *, void *, membuf *) { return 0; }

// The first 13 key bytes are the same for every message, and only group, number and version vary:
// CMD_LOGOUT with 0x0E, 0x03 and 0 gets a key ending in 0x01, 0x0E, 0x03, 0x00.
constexpr srv_message_descriptor desc(srv_record_fn i, srv_record_fn f, srv_pack_fn p, srv_unpack_fn u, uint32_t id,
                                      uint8_t group, uint8_t number, uint8_t version, uint32_t nbytes,
                                      uint32_t nfields, const char *name)
{
    return srv_message_descriptor{
        i, f, p, u, id,
        {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x0A, 0x0E, 0x10, 0x01, 0x01, 0x01, group, number, version},
        nbytes, nfields, name};
}

// Elements
int myuuid_pack(srv_protocol *c, const void *r, membuf *b)
{
    c->pack.put_bytes(b, static_cast<const MyUuid *>(r)->uuid, 16);
    return 0;
}
// The error byte starts at 0 and the read reports trouble through it, so the return value is 0 on
// success. The other field-by-field unpack functions work the same way and hand one byte to all
// their reads.
int myuuid_unpack(srv_protocol *c, void *r, membuf *b)
{
    uint8_t e = 0;
    c->pack.get_bytes(b, static_cast<MyUuid *>(r)->uuid, 16, &e);
    return e;
}
int marker_pack(srv_protocol *c, const void *r, membuf *b)
{
    auto m = static_cast<const Marker *>(r);
    c->pack.put_bytes(b, m->label, 16);
    c->pack.put_u32(b, m->offset);
    return 0;
}
int marker_unpack(srv_protocol *c, void *r, membuf *b)
{
    auto m = static_cast<Marker *>(r);
    uint8_t e = 0;
    c->pack.get_bytes(b, m->label, 16, &e);
    m->offset = c->pack.get_u32(b, m->offset, &e);
    return e;
}
// The members take 8 + 2 + 1 + 1 = 12 bytes, yet jobItemDesc states 16, because a descriptor gives
// the size of the struct in memory, tail padding included.
int job_pack(srv_protocol *c, const void *r, membuf *b)
{
    auto j = static_cast<const JobItem *>(r);
    c->pack.put_u64(b, j->job_id);
    c->pack.put_u16(b, j->u16_a);
    c->pack.put_u8(b, j->u8_a);
    c->pack.put_u8(b, j->u8_b);
    return 0;
}
int job_unpack(srv_protocol *c, void *r, membuf *b)
{
    auto j = static_cast<JobItem *>(r);
    uint8_t e = 0;
    j->job_id = c->pack.get_u64(b, j->job_id, &e);
    j->u16_a = c->pack.get_u16(b, j->u16_a, &e);
    j->u8_a = c->pack.get_u8(b, j->u8_a, &e);
    j->u8_b = c->pack.get_u8(b, j->u8_b, &e);
    return e;
}

// Messages
int uuidreq_pack(srv_protocol *c, const void *r, membuf *b)
{
    c->pack.put_bytes(b, static_cast<const UuidRequest *>(r)->cpl_uuid, 16);
    return 0;
}
int uuidreq_unpack(srv_protocol *c, void *r, membuf *b)
{
    uint8_t e = 0;
    c->pack.get_bytes(b, static_cast<UuidRequest *>(r)->cpl_uuid, 16, &e);
    return e;
}

// Items is a pointer to member that picks the array field, so one body serves each record with a
// count and an array. The array must come from malloc, and its elements must own nothing. Clearing
// the record afterwards leaves a null pointer, so a second release does nothing.
template <typename R, typename E, E *R::*Items> void list_free(void *r)
{
    auto rec = static_cast<R *>(r);
    std::free(rec->*Items);
    std::memset(rec, 0, sizeof(R));
}
template <typename R, typename E, E *R::*Items, const srv_message_descriptor *El>
int list_pack(srv_protocol *c, const void *r, membuf *b)
{
    auto rec = static_cast<const R *>(r);
    ProtocolPackList(c, rec->*Items, rec->count, El, b);
    return 0;
}
// The call needs a void pointer to fill, hence the local variable. The result is stored whatever
// the status, so list_free finds anything the call left there. An array already held by the record
// would be overwritten, so the record must be cleared or released first.
template <typename R, typename E, E *R::*Items, const srv_message_descriptor *El>
int list_unpack(srv_protocol *c, void *r, membuf *b)
{
    auto rec = static_cast<R *>(r);
    void *items = nullptr;
    int st = ProtocolUnpackPackList(c, &items, &rec->count, El, b);
    rec->*Items = static_cast<E *>(items);
    return st;
}
// For arrays of plain numbers: the items have no descriptor, only a size of S bytes, which is 1
// for Block and 8 for the schedule ids.
template <typename R, typename E, E *R::*Items, uint32_t S> int array_pack(srv_protocol *c, const void *r, membuf *b)
{
    auto rec = static_cast<const R *>(r);
    ProtocolPackItems(c, rec->*Items, rec->count, S, b);
    return 0;
}
template <typename R, typename E, E *R::*Items, uint32_t S> int array_unpack(srv_protocol *c, void *r, membuf *b)
{
    auto rec = static_cast<R *>(r);
    void *items = nullptr;
    int st = ProtocolUnpackList(c, &items, &rec->count, S, b);
    rec->*Items = static_cast<E *>(items);
    return st;
}

int size_pack(srv_protocol *c, const void *r, membuf *b)
{
    c->pack.put_u64(b, static_cast<const SizeReply *>(r)->size);
    return 0;
}
int size_unpack(srv_protocol *c, void *r, membuf *b)
{
    uint8_t e = 0;
    auto s = static_cast<SizeReply *>(r);
    s->size = c->pack.get_u64(b, s->size, &e);
    return e;
}
int sched_req_pack(srv_protocol *c, const void *r, membuf *b)
{
    auto s = static_cast<const ScheduleListRequest *>(r);
    c->pack.put_u64(b, s->u64_a);
    c->pack.put_u64(b, s->u64_b);
    return 0;
}
int sched_req_unpack(srv_protocol *c, void *r, membuf *b)
{
    uint8_t e = 0;
    auto s = static_cast<ScheduleListRequest *>(r);
    s->u64_a = c->pack.get_u64(b, s->u64_a, &e);
    s->u64_b = c->pack.get_u64(b, s->u64_b, &e);
    return e;
}
int login_pack(srv_protocol *c, const void *r, membuf *b)
{
    auto l = static_cast<const LoginRequest *>(r);
    c->pack.put_bytes(b, l->user_name, 16);
    c->pack.put_bytes(b, l->password, 16);
    return 0;
}
int login_unpack(srv_protocol *c, void *r, membuf *b)
{
    uint8_t e = 0;
    auto l = static_cast<LoginRequest *>(r);
    c->pack.get_bytes(b, l->user_name, 16, &e);
    c->pack.get_bytes(b, l->password, 16, &e);
    return e;
}
int login_reply_pack(srv_protocol *c, const void *r, membuf *b)
{
    auto l = static_cast<const LoginReply *>(r);
    c->pack.put_u8(b, l->u8_a);
    c->pack.put_u8(b, l->u8_b);
    return 0;
}
int login_reply_unpack(srv_protocol *c, void *r, membuf *b)
{
    uint8_t e = 0;
    auto l = static_cast<LoginReply *>(r);
    l->u8_a = c->pack.get_u8(b, l->u8_a, &e);
    l->u8_b = c->pack.get_u8(b, l->u8_b, &e);
    return e;
}

// Expands to the first four arguments of desc in their order: clear, release, pack, unpack. The
// element descriptor is a template argument passed by address, so it must be an object with static
// storage.
#define LIST_OPS(R, E, F, EL)                                                                                     \
    zero<R>, list_free<R, E, &R::F>, list_pack<R, E, &R::F, &EL>, list_unpack<R, E, &R::F, &EL>
#define ARRAY_OPS(R, E, F, S)                                                                                     \
    zero<R>, list_free<R, E, &R::F>, array_pack<R, E, &R::F, S>, array_unpack<R, E, &R::F, S>

} // namespace

// Elements share an all-zero group, number and version and so have the same key; their ids tell
// them apart.
const srv_message_descriptor myUuidDesc = desc(zero<MyUuid>, noop, myuuid_pack, myuuid_unpack, 0x8087, 0, 0, 0, 16, 1,
                                               "MYUUID");
const srv_message_descriptor markerDesc = desc(zero<Marker>, noop, marker_pack, marker_unpack, 0x808B, 0, 0, 0, 20, 2,
                                               "MARKER");
const srv_message_descriptor jobItemDesc = desc(zero<JobItem>, noop, job_pack, job_unpack, 0x8089, 0, 0, 0, 16, 4,
                                                "JOB_ITEM");

namespace {

// Request and reply are paired by number: the reply's id is the request's plus 0x8000, and its key
// number is one higher. CMD_GETCPLMARKER, for instance, has id 17 (0x11) and number 0x0F, its
// reply 0x8011 and 0x10.
const srv_message_descriptor cmdLogin =
    desc(zero<LoginRequest>, zero<LoginRequest>, login_pack, login_unpack, 1, 0x0E, 0x01, 0, 32, 2, "CMD_LOGIN");
const srv_message_descriptor replyLogin = desc(zero<LoginReply>, zero<LoginReply>, login_reply_pack,
                                               login_reply_unpack, 0x8001, 0x0E, 0x02, 0, 2, 2, "REPLY_LOGIN");
const srv_message_descriptor cmdLogout = desc(noop, noop, pack_none, unpack_none, 2, 0x0E, 0x03, 0, 0, 0, "CMD_LOGOUT");
const srv_message_descriptor replyLogout =
    desc(noop, noop, pack_none, unpack_none, 0x8002, 0x0E, 0x04, 0, 0, 0, "REPLY_LOGOUT");
const srv_message_descriptor cmdGetCplList =
    desc(noop, noop, pack_none, unpack_none, 7, 0x01, 0x01, 0, 0, 0, "CMD_GETCPLLIST");
// Count and pointer together are one field, hence 16 bytes and 1 field: 4 for the count, 4 of
// padding and 8 for the pointer on a 64-bit platform.
const srv_message_descriptor replyGetCplList = desc(LIST_OPS(UuidListReply, MyUuid, uuid_list, myUuidDesc), 0x8007,
                                                    0x01, 0x02, 0, 16, 1, "REPLY_GETCPLLIST");
const srv_message_descriptor cmdGetCpl2 = desc(zero<UuidRequest>, zero<UuidRequest>, uuidreq_pack, uuidreq_unpack, 12,
                                               0x01, 0x03, 1, 16, 1, "CMD_GETCPL2");
const srv_message_descriptor cmdRetrCpl = desc(zero<UuidRequest>, zero<UuidRequest>, uuidreq_pack, uuidreq_unpack, 13,
                                               0x01, 0x07, 0, 16, 1, "CMD_RETRCPL");
const srv_message_descriptor replyRetrCpl =
    desc(ARRAY_OPS(Block, uint8_t, data, 1), 0x800D, 0x01, 0x08, 0, 16, 1, "REPLY_RETRCPL");
const srv_message_descriptor cmdGetSizeOfCpl = desc(zero<UuidRequest>, zero<UuidRequest>, uuidreq_pack,
                                                    uuidreq_unpack, 16, 0x01, 0x0D, 0, 16, 1, "CMD_GETSIZEOFCPL");
const srv_message_descriptor replyGetSizeOfCpl = desc(zero<SizeReply>, zero<SizeReply>, size_pack, size_unpack,
                                                      0x8010, 0x01, 0x0E, 0, 8, 1, "REPLY_GETSIZEOFCPL");
const srv_message_descriptor cmdGetCplMarker = desc(zero<UuidRequest>, zero<UuidRequest>, uuidreq_pack,
                                                    uuidreq_unpack, 17, 0x01, 0x0F, 0, 16, 1, "CMD_GETCPLMARKER");
const srv_message_descriptor replyGetCplMarker = desc(LIST_OPS(MarkerListReply, Marker, marker_list, markerDesc),
                                                      0x8011, 0x01, 0x10, 0, 16, 1, "REPLY_GETCPLMARKER");
const srv_message_descriptor cmdGetScheduleList =
    desc(zero<ScheduleListRequest>, zero<ScheduleListRequest>, sched_req_pack, sched_req_unpack, 55, 0x04, 0x05, 0,
         16, 2, "CMD_GETSCHEDULELIST");
const srv_message_descriptor replyGetScheduleList = desc(ARRAY_OPS(ScheduleListReply, uint64_t, schedule_ids, 8),
                                                         0x8037, 0x04, 0x06, 0, 16, 1, "REPLY_GETSCHEDULELIST");
const srv_message_descriptor cmdIngestGetJobList =
    desc(noop, noop, pack_none, unpack_none, 91, 0x07, 0x23, 0, 0, 0, "CMD_INGESTGETJOBLIST");
const srv_message_descriptor replyIngestGetJobList = desc(LIST_OPS(JobListReply, JobItem, job_list, jobItemDesc),
                                                          0x805B, 0x07, 0x24, 0, 16, 1, "REPLY_INGESTGETJOBLIST");
const srv_message_descriptor cmdSendS9p =
    desc(ARRAY_OPS(Block, uint8_t, data, 1), 97, 0x09, 0x01, 0, 16, 1, "CMD_SENDS9P");
const srv_message_descriptor replySendS9p =
    desc(ARRAY_OPS(Block, uint8_t, data, 1), 0x8061, 0x09, 0x02, 0, 16, 1, "REPLY_SENDS9P");

} // namespace

// The null entry marks the end, as the table carries no count; new messages go in front of it.
const srv_message_descriptor *const testTable[] = {
    &cmdLogin,           &replyLogin,           &cmdLogout,          &replyLogout,         &cmdGetCplList,
    &replyGetCplList,    &cmdGetCpl2,           &cmdRetrCpl,         &replyRetrCpl,        &cmdGetSizeOfCpl,
    &replyGetSizeOfCpl,  &cmdGetCplMarker,      &replyGetCplMarker,  &cmdGetScheduleList,  &replyGetScheduleList,
    &cmdIngestGetJobList, &replyIngestGetJobList, &cmdSendS9p,       &replySendS9p,        nullptr,
};

} // namespace srvtest
