/* Schedules: one schedule as a record, adding, deleting, current and next,
 * and the scheduler's switch. */
#include "srv_api_util.h"

// Serves in both directions: srv_get_schedule fills it from the server, and the setters prepare it
// for srv_add_schedule. The setters change only this local copy; nothing is sent until the record
// is added.
struct srv_schedule {
    REPLY_GETSCHEDULE r;
};

// A new record is all zeros, so a field that no setter has touched goes out as zero when the
// record is added.
srv_schedule *srv_schedule_new(void) { return static_cast<srv_schedule *>(calloc(1, sizeof(srv_schedule))); }

int srv_schedule_free(srv_schedule *schedule)
{
    free(schedule);
    return SRV_OK;
}

int srv_get_schedule(srv_client *h, uint64_t id, srv_schedule *schedule)
{
    if (!h || !schedule)
        return SRV_ERR_NULL;
    CMD_GETSCHEDULE req{};
    req.schedule_id = id;
    return srvapi::exchange<REPLY_GETSCHEDULE>(h, srv_request_getschedule, srv_release_getschedule, req,
                                       [schedule](const REPLY_GETSCHEDULE &rep) {
                                           // Overwrites the whole record, including values put
                                           // there earlier by the setters.
                                           schedule->r = rep;
                                           return SRV_OK;
                                       });
}

// Out is the type the caller receives, given separately from the field: 64 bits for the id and
// both times, 32 bits for u8_a.
#define SRV_SCHED_NUM(fn, Out, field)                      \
    int fn(const srv_schedule *p, Out *value)              \
    {                                                      \
        if (!p || !value)                                  \
            return SRV_ERR_NULL;                           \
        *value = p->r.field;                               \
        return SRV_OK;                                     \
    }

SRV_SCHED_NUM(srv_schedule_get_schedule_id, uint64_t, schedule_id)
SRV_SCHED_NUM(srv_schedule_get_start_time, uint64_t, start_time)
SRV_SCHED_NUM(srv_schedule_get_time_b, uint64_t, time_b)
SRV_SCHED_NUM(srv_schedule_get_u8_a, uint32_t, u8_a)

int srv_schedule_get_start_time_text(const srv_schedule *p, char *text, uint32_t len)
{
    if (!p)
        return SRV_ERR_NULL;
    // Formats the stored number on each call, so the text follows a later
    // srv_schedule_set_start_time_text. The numeric getter returns the same field unformatted.
    return srvapi::timeText(p->r.start_time, text, len);
}

int srv_schedule_get_time_b_text(const srv_schedule *p, char *text, uint32_t len)
{
    if (!p)
        return SRV_ERR_NULL;
    return srvapi::timeText(p->r.time_b, text, len);
}

int srv_schedule_get_title(const srv_schedule *p, char *text, uint32_t len)
{
    if (!p)
        return SRV_ERR_NULL;
    // The title sits in a fixed-size array within the record, so the field's size is passed along
    // with the caller's own buffer length.
    return srvapi::copyFieldText(p->r.title, sizeof p->r.title, text, len);
}

int srv_schedule_get_spl_uuid(const srv_schedule *p, char *text)
{
    if (!p)
        return SRV_ERR_NULL;
    return srvapi::uuidText(p->r.spl_uuid, text);
}

int srv_schedule_set_spl_uuid(srv_schedule *p, const char *text)
{
    if (!p || !text)
        return SRV_ERR_NULL;
    return srvapi::parseUuid(text, p->r.spl_uuid); /* unchanged on failure */
}

int srv_schedule_set_start_time_text(srv_schedule *p, const char *text)
{
    if (!p || !text)
        return SRV_ERR_NULL;
    // Kept signed until it is tested, because the field is unsigned and -1 would become
    // 18446744073709551615 there. A result of 0 is accepted; a negative one leaves the old start
    // time in place.
    int64_t t = srv_time_from_text(text);
    /* A text that does not convert must not turn into a start time of -1. */
    if (t < 0)
        return SRV_ERR_UUID;
    p->r.start_time = static_cast<uint64_t>(t);
    return SRV_OK;
}

int srv_schedule_set_title(srv_schedule *p, const char *text)
{
    if (!p || !text)
        return SRV_ERR_NULL;
    // The field's size is passed so that the text is stored with regard to the room in the record,
    // not to the length of the input.
    srvapi::putFieldText(p->r.title, sizeof p->r.title, text);
    return SRV_OK;
}

int srv_add_schedule(srv_client *h, const srv_schedule *schedule, uint64_t *id)
{
    if (!h || !schedule || !id)
        return SRV_ERR_NULL;
    CMD_ADDSCHEDULE req{};
    // Only the SPL UUID, the start time and the title are sent. The record's schedule_id, time_b
    // and u8_a are left out, so a schedule fetched earlier can be added again and its new id comes
    // back through id. The copy lengths are those of the request's fields, which the record's
    // fields must not fall short of.
    memcpy(req.spl_uuid, schedule->r.spl_uuid, sizeof req.spl_uuid);
    req.start_time = schedule->r.start_time;
    memcpy(req.title, schedule->r.title, sizeof req.title);
    REPLY_ADDSCHEDULE rep{};
    // Calls the request function directly and not through exchange, because *id is to be written
    // on failure as well.
    int st = srv_request_addschedule(srvapi::ctx(h), &req, &rep);
    /* A failed exchange has zeroed the reply. */
    *id = rep.schedule_id;
    // The id has been copied out by now, so the reply can be released. This is done only after
    // success.
    if (st == SRV_OK)
        srv_release_addschedule(srvapi::ctx(h), &rep);
    return st;
}

int srv_del_schedule(srv_client *h, uint64_t id)
{
    if (!h)
        return SRV_ERR_NULL;
    CMD_DELSCHEDULE req{};
    // The id is the number used by srv_get_schedule and handed out by srv_add_schedule, not an
    // index into a schedule list.
    req.schedule_id = id;
    return srvapi::exchange<REPLY_DELSCHEDULE>(h, srv_request_delschedule, srv_release_delschedule, req);
}

namespace {
// Shared by the queries for the current and the next schedule, which differ only in their types
// and function pair. Both replies must have a schedule_id field.
template <typename Req, typename Rep> int scheduleId(srv_client *h, srvapi::RequestFn request, srvapi::ReleaseFn release, uint64_t *id)
{
    if (!h || !id)
        return SRV_ERR_NULL;
    // Req{} sends a zeroed request. *id is set from inside the callback, unlike in
    // srv_add_schedule, where it is written after a failure too.
    return srvapi::exchange<Rep>(h, request, release, Req{}, [id](const Rep &rep) {
        *id = rep.schedule_id;
        return SRV_OK;
    });
}
} // namespace

int srv_get_curr_schedule(srv_client *h, uint64_t *id)
{
    return scheduleId<CMD_GETCURRSCHEDULE, REPLY_GETCURRSCHEDULE>(h, srv_request_getcurrschedule,
                                                                  srv_release_getcurrschedule, id);
}

int srv_get_next_schedule(srv_client *h, uint64_t *id)
{
    return scheduleId<CMD_GETNEXTSCHEDULE, REPLY_GETNEXTSCHEDULE>(h, srv_request_getnextschedule,
                                                                  srv_release_getnextschedule, id);
}

int srv_set_scheduler_enable(srv_client *h, uint32_t value)
{
    if (!h)
        return SRV_ERR_NULL;
    CMD_SETSCHEDULERENABLE req{};
    // The 32-bit argument is passed through lowByte first, as with the loop mode.
    req.enabled = srvapi::lowByte(value);
    return srvapi::exchange<REPLY_SETSCHEDULERENABLE>(h, srv_request_setschedulerenable, srv_release_setschedulerenable, req);
}

int srv_get_scheduler_enable(srv_client *h, uint32_t *value)
{
    if (!h || !value)
        return SRV_ERR_NULL;
    // The reply's enabled field is handed back as a number, without being reduced to 0 or 1 here.
    return srvapi::exchange<REPLY_GETSCHEDULERENABLE>(h, srv_request_getschedulerenable, srv_release_getschedulerenable,
                                              CMD_GETSCHEDULERENABLE{}, [value](const REPLY_GETSCHEDULERENABLE &rep) {
                                                  *value = rep.enabled;
                                                  return SRV_OK;
                                              });
}

#undef SRV_SCHED_NUM
