/*
 * Generates, for each entry of the request list, a function that runs the exchange and one that
 * releases the reply record.
 */
#include "srv_requests.h"

// The release stub ORs ID_REPLY_FLAG into the request id, so the reply's layout is used to free
// the record, not the request's.
#define SRV_DEFINE_REQUEST(id, NAME, lower) \
    int srv_request_##lower(srv_protocol *ctx, const void *request, void *reply) \
    { \
        return ProtocolExchange(ctx, id, request, reply); \
    } \
    void srv_release_##lower(srv_protocol *ctx, void *reply) \
    { \
        ProtocolFreePack(ctx, (id) | ID_REPLY_FLAG, reply); \
    }

extern "C" {
SRV_REQUEST_LIST(SRV_DEFINE_REQUEST)
}

#undef SRV_DEFINE_REQUEST
