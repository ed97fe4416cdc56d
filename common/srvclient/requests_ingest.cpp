/* Ingest (events, remote ingest, cancel, status) and macro and trigger cues. */
#include "ipv4text.h"

#include "srv_api_util.h"

// Caller-owned record for one ingest event. It starts zeroed from srv_ingest_event_new, can be
// refilled by srv_ingest_get_event any number of times, and is read through the getters without
// contacting the server. The text is a separate heap block that belongs to the record, so a plain
// struct copy would leave two owners of one pointer.
struct srv_ingest_event {
    uint32_t u32_a;
    char *text; /* terminated copy of the event's text; NULL when none */
};

// calloc leaves text NULL, which the first refill and srv_ingest_event_free both rely on when they
// free it. Returns NULL when memory runs out.
srv_ingest_event *srv_ingest_event_new(void)
{
    return static_cast<srv_ingest_event *>(calloc(1, sizeof(srv_ingest_event)));
}

int srv_ingest_event_free(srv_ingest_event *event)
{
    if (event) {
        // The text goes first, as its pointer is lost once the record is freed. free accepts NULL,
        // so an event that was never filled needs no special case.
        free(event->text);
        free(event);
    }
    return SRV_OK;
}

int srv_ingest_get_event(srv_client *h, uint32_t id, srv_ingest_event *event)
{
    if (!h || !event)
        return SRV_ERR_NULL;
    CMD_INGESTGETEVENT req{};
    req.event_id = id;
    return srvapi::exchange<REPLY_INGESTGETEVENT>(
        h, srv_request_ingestgetevent, srv_release_ingestgetevent, req, [event](const REPLY_INGESTGETEVENT &rep) {
            event->u32_a = rep.u32_a;
            // The record may still hold an earlier event. Its text is released before the pointer
            // is overwritten, so one record can be reused for many ids without leaking.
            free(event->text);
            // The reply's text is handled as counted bytes, so one more is reserved for the
            // terminator. A text of 5 bytes takes 6, with the zero at index 5; an empty text takes
            // 1. If malloc fails, text is NULL and the event can still be read and freed.
            event->text = static_cast<char *>(malloc(static_cast<size_t>(rep.text_count) + 1));
            if (!event->text)
                return SRV_ERR_NOMEM;
            // Skipped at a count of 0, since memcpy requires valid pointers even for zero bytes
            // and nothing here checks rep.text.
            if (rep.text_count)
                memcpy(event->text, rep.text, rep.text_count);
            event->text[rep.text_count] = '\0';
            return SRV_OK;
        });
}

int srv_ingest_event_get_u32_a(const srv_ingest_event *event, uint32_t *value)
{
    if (!event || !value)
        return SRV_ERR_NULL;
    *value = event->u32_a;
    return SRV_OK;
}

int srv_ingest_event_get_text(const srv_ingest_event *event, char *text, uint32_t len)
{
    if (!event)
        return SRV_ERR_NULL;
    // An event without text reads as an empty string, not as an error. The length comes from
    // strlen, so a zero byte inside the text ends what callers see: the bytes 41 42 00 43 come out
    // as "AB".
    const char *t = event->text ? event->text : "";
    return srvapi::copyBlockText(reinterpret_cast<const uint8_t *>(t), static_cast<uint32_t>(strlen(t)), text, len);
}

int srv_ingest_remote_asset(srv_client *h, const char *text_a, const char *text_b, const char *host,
                            uint16_t port, const char *path)
{
    // These checks run before anything is allocated, so the early returns down to the path copy
    // have nothing to release.
    if (!h || !text_a || !text_b || !host || !path)
        return SRV_ERR_NULL;
    uint8_t octets[4];
    // octets has no initial value and must not be read unless the parse succeeded.
    if (!ipv4_parse_text(host, octets))
        return SRV_ERR_NULL;
    CMD_INGESTREMOTEASSET req{};
    /* The server reads the address with its first octet in the lowest byte,
     * so the octets travel last octet first (10.0.0.1 as 01 00 00 0A). */
    req.ip_address = static_cast<uint32_t>(octets[0]) | static_cast<uint32_t>(octets[1]) << 8 |
                     static_cast<uint32_t>(octets[2]) << 16 | static_cast<uint32_t>(octets[3]) << 24;
    req.port = port;
    srvapi::putFieldText(req.text_a, sizeof req.text_a, text_a);
    srvapi::putFieldText(req.text_b, sizeof req.text_b, text_b);
    size_t n = strlen(path);
    // The path must leave 38 bytes of kMaxDocument unused; a length of exactly kMaxDocument - 38
    // still passes. The test is made on the size_t, before the casts below narrow the length to 32
    // bits.
    if (n > srvapi::kMaxDocument - 38)
        return SRV_ERR_RANGE;
    // The request points at a private block instead of the caller's const string. The block stays
    // owned by this function.
    uint8_t *copy = srvapi::copyBlock(reinterpret_cast<const uint8_t *>(path), static_cast<uint32_t>(n));
    if (!copy)
        return SRV_ERR_NOMEM;
    req.path_count = static_cast<uint32_t>(n);
    req.path = copy;
    int st = srvapi::exchange<REPLY_INGESTREMOTEASSET>(h, srv_request_ingestremoteasset, srv_release_ingestremoteasset, req);
    // Reached whether the exchange succeeded or failed. An early return added between copyBlock
    // and this line would leak the block.
    free(copy);
    return st;
}

int srv_ingest_cancel(srv_client *h)
{
    if (!h)
        return SRV_ERR_NULL;
    // No callback is passed because no reply field is used; the caller learns the outcome from the
    // status alone.
    return srvapi::exchange<REPLY_INGESTCANCEL>(h, srv_request_ingestcancel, srv_release_ingestcancel, CMD_INGESTCANCEL{});
}

// Keeps a whole status reply by value. The getters read this copy, so their results stay the same
// until srv_get_ingest_status is called again with the same record.
struct srv_ingest_status {
    REPLY_INGESTGETSTATUS r;
};

srv_ingest_status *srv_ingest_status_new(void)
{
    // Zero-filled, so a getter called before the first fetch reads zeros and not indeterminate
    // memory.
    return static_cast<srv_ingest_status *>(calloc(1, sizeof(srv_ingest_status)));
}

int srv_ingest_status_free(srv_ingest_status *status)
{
    free(status);
    return SRV_OK;
}

int srv_get_ingest_status(srv_client *h, srv_ingest_status *status)
{
    if (!h || !status)
        return SRV_ERR_NULL;
    return srvapi::exchange<REPLY_INGESTGETSTATUS>(h, srv_request_ingestgetstatus, srv_release_ingestgetstatus,
                                           CMD_INGESTGETSTATUS{}, [status](const REPLY_INGESTGETSTATUS &rep) {
                                               // Plain struct assignment is enough for the getters:
                                               // the numbers and the fixed-size text_a lie inside
                                               // the struct, so they do not depend on the reply
                                               // after this callback.
                                               status->r = rep;
                                               return SRV_OK;
                                           });
}

int srv_ingest_status_get_u8_a(const srv_ingest_status *p, uint32_t *value)
{
    if (!p || !value)
        return SRV_ERR_NULL;
    *value = p->r.u8_a;
    return SRV_OK;
}

int srv_ingest_status_get_u16_a_b(const srv_ingest_status *p, uint16_t *u16_a, uint16_t *u16_b)
{
    if (!p || !u16_a || !u16_b)
        return SRV_ERR_NULL;
    *u16_a = p->r.u16_a;
    *u16_b = p->r.u16_b;
    return SRV_OK;
}

int srv_ingest_status_get_u32_a(const srv_ingest_status *p, uint32_t *value)
{
    if (!p || !value)
        return SRV_ERR_NULL;
    *value = p->r.u32_a;
    return SRV_OK;
}

int srv_ingest_status_get_text_a(const srv_ingest_status *p, uint32_t *u8_b, uint32_t *u8_c, char *text,
                                 uint32_t len)
{
    // text is not checked here but passed on to copyFieldText. Both numbers are written before
    // that call, so they are set even when the text copy reports an error.
    if (!p || !u8_b || !u8_c)
        return SRV_ERR_NULL;
    *u8_b = p->r.u8_b;
    *u8_c = p->r.u8_c;
    return srvapi::copyFieldText(p->r.text_a, sizeof p->r.text_a, text, len);
}

/* Cues */
struct srv_macro_cue {
    REPLY_GETMACROCUE r;
};
struct srv_trigger_cue {
    REPLY_GETTRIGGERCUE r;
};

// Generates the functions both cue kinds share. T names the record and prefixes its functions,
// BASE picks the CMD_ and REPLY_ structs, and lower picks the request and release functions. The
// fetch parses the UUID first, so one that does not parse returns its error before any exchange
// and leaves the record as it was.
#define SRV_CUE_IMPL(T, fetch, BASE, lower)                                            \
    T *T##_new(void) { return static_cast<T *>(calloc(1, sizeof(T))); }                 \
    int T##_free(T *p)                                                                 \
    {                                                                                  \
        free(p);                                                                       \
        return SRV_OK;                                                                 \
    }                                                                                  \
    int fetch(srv_client *h, const char *uuid, T *p)                                   \
    {                                                                                  \
        if (!h || !p)                                                                  \
            return SRV_ERR_NULL;                                                       \
        CMD_##BASE req{};                                                              \
        int st = srvapi::parseUuid(uuid, req.cue_uuid);                                        \
        if (st != SRV_OK)                                                              \
            return st;                                                                 \
        return srvapi::exchange<REPLY_##BASE>(h, srv_request_##lower, srv_release_##lower, req, \
                                      [p](const REPLY_##BASE &rep) {                   \
                                          p->r = rep;                                  \
                                          return SRV_OK;                               \
                                      });                                              \
    }                                                                                  \
    int T##_get_uuid(const T *p, char *text)                                           \
    {                                                                                  \
        if (!p)                                                                        \
            return SRV_ERR_NULL;                                                       \
        return srvapi::uuidText(p->r.cue_uuid, text);                                          \
    }                                                                                  \
    int T##_get_name(const T *p, char *text, uint32_t len)                             \
    {                                                                                  \
        if (!p)                                                                        \
            return SRV_ERR_NULL;                                                       \
        return srvapi::copyFieldText(p->r.name, sizeof p->r.name, text, len);                  \
    }

// Yields srv_macro_cue_new, _free, _get_uuid and _get_name plus srv_get_macro_cue, and the same
// five for trigger cues. Both reply structs must therefore have cue_uuid and name.
SRV_CUE_IMPL(srv_macro_cue, srv_get_macro_cue, GETMACROCUE, getmacrocue)
SRV_CUE_IMPL(srv_trigger_cue, srv_get_trigger_cue, GETTRIGGERCUE, gettriggercue)

int srv_macro_cue_get_u32_a(const srv_macro_cue *p, uint32_t *value)
{
    // Kept outside the macro because u32_a is read for macro cues only.
    if (!p || !value)
        return SRV_ERR_NULL;
    *value = p->r.u32_a;
    return SRV_OK;
}

#undef SRV_CUE_IMPL
