// A handful of the protocol's messages, coded by hand from the message
// rules, so the byte layer, the exchange and the simulator can be tested on
// their own. Ids, keys and record sizes are those of the real messages.
#pragma once

#include <cstdint>

#include "protocol.h"

namespace srvtest {

struct MyUuid {
    uint8_t uuid[16];
};
struct Marker {
    uint8_t label[16];
    uint32_t offset;
};
struct JobItem {
    uint64_t job_id;
    uint16_t u16_a;
    uint8_t u8_a;
    uint8_t u8_b;
};
struct Empty {
    uint8_t unused;
};
struct UuidRequest {
    uint8_t cpl_uuid[16];
};
struct UuidListReply {
    uint32_t count;
    MyUuid *uuid_list;
};
struct MarkerListReply {
    uint32_t count;
    Marker *marker_list;
};
struct JobListReply {
    uint32_t count;
    JobItem *job_list;
};
struct SizeReply {
    uint64_t size;
};
struct Block {
    uint32_t count;
    uint8_t *data;
};
struct ScheduleListRequest {
    uint64_t u64_a;
    uint64_t u64_b;
};
struct ScheduleListReply {
    uint32_t count;
    uint64_t *schedule_ids;
};
struct LoginRequest {
    uint8_t user_name[16];
    uint8_t password[16];
};
struct LoginReply {
    uint8_t u8_a;
    uint8_t u8_b;
};

enum : uint32_t {
    ID_LOGIN = 1,
    ID_LOGOUT = 2,
    ID_GETCPLLIST = 7,
    ID_GETCPL2 = 12,
    ID_RETRCPL = 13,
    ID_GETSIZEOFCPL = 16,
    ID_GETCPLMARKER = 17,
    ID_GETSCHEDULELIST = 55,
    ID_INGESTGETJOBLIST = 91,
    ID_SENDS9P = 97,
};

extern const srv_message_descriptor myUuidDesc;
extern const srv_message_descriptor markerDesc;
extern const srv_message_descriptor jobItemDesc;

// NULL-terminated, requests each followed by its reply (CMD_GETCPL2 has no reply here).
extern const srv_message_descriptor *const testTable[];

} // namespace srvtest
