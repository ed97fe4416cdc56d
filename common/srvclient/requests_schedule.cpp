/* Schedules: one schedule as a record, adding, deleting, current and next,
 * and the scheduler's switch. */
#include "srv_api_util.h"

using namespace srvapi;

struct srv_schedule {
    REPLY_GETSCHEDULE r;
};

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
    REPLY_GETSCHEDULE rep;
    int st = srv_request_getschedule(ctx(h), &req, &rep);
    if (st != SRV_OK)
        return st;
    schedule->r = rep;
    srv_release_getschedule(ctx(h), &rep);
    return SRV_OK;
}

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
    return timeText(p->r.start_time, text, len);
}

int srv_schedule_get_time_b_text(const srv_schedule *p, char *text, uint32_t len)
{
    if (!p)
        return SRV_ERR_NULL;
    return timeText(p->r.time_b, text, len);
}

int srv_schedule_get_title(const srv_schedule *p, char *text, uint32_t len)
{
    if (!p)
        return SRV_ERR_NULL;
    return copyFieldText(p->r.title, sizeof p->r.title, text, len);
}

int srv_schedule_get_spl_uuid(const srv_schedule *p, char *text)
{
    if (!p)
        return SRV_ERR_NULL;
    return uuidText(p->r.spl_uuid, text);
}

int srv_schedule_set_spl_uuid(srv_schedule *p, const char *text)
{
    if (!p || !text)
        return SRV_ERR_NULL;
    uint8_t bytes[16];
    int st = parseUuid(text, bytes);
    if (st != SRV_OK)
        return st;
    memcpy(p->r.spl_uuid, bytes, sizeof bytes);
    return SRV_OK;
}

int srv_schedule_set_start_time_text(srv_schedule *p, const char *text)
{
    if (!p || !text)
        return SRV_ERR_NULL;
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
    putFieldText(p->r.title, sizeof p->r.title, text);
    return SRV_OK;
}

int srv_add_schedule(srv_client *h, const srv_schedule *schedule, uint64_t *id)
{
    if (!h || !schedule || !id)
        return SRV_ERR_NULL;
    CMD_ADDSCHEDULE req{};
    memcpy(req.spl_uuid, schedule->r.spl_uuid, sizeof req.spl_uuid);
    req.start_time = schedule->r.start_time;
    memcpy(req.title, schedule->r.title, sizeof req.title);
    REPLY_ADDSCHEDULE rep{};
    int st = srv_request_addschedule(ctx(h), &req, &rep);
    /* A failed exchange has zeroed the reply. */
    *id = rep.schedule_id;
    if (st == SRV_OK)
        srv_release_addschedule(ctx(h), &rep);
    return st;
}

int srv_del_schedule(srv_client *h, uint64_t id)
{
    if (!h)
        return SRV_ERR_NULL;
    CMD_DELSCHEDULE req{};
    req.schedule_id = id;
    REPLY_DELSCHEDULE rep;
    int st = srv_request_delschedule(ctx(h), &req, &rep);
    if (st == SRV_OK)
        srv_release_delschedule(ctx(h), &rep);
    return st;
}

#define SRV_SCHED_ID(fn, BASE, lower)                            \
    int fn(srv_client *h, uint64_t *id)                          \
    {                                                            \
        if (!h || !id)                                           \
            return SRV_ERR_NULL;                                 \
        CMD_##BASE req{};                                        \
        REPLY_##BASE rep;                                        \
        int st = srv_request_##lower(ctx(h), &req, &rep);        \
        if (st != SRV_OK)                                        \
            return st;                                           \
        *id = rep.schedule_id;                                   \
        srv_release_##lower(ctx(h), &rep);                       \
        return SRV_OK;                                           \
    }

SRV_SCHED_ID(srv_get_curr_schedule, GETCURRSCHEDULE, getcurrschedule)
SRV_SCHED_ID(srv_get_next_schedule, GETNEXTSCHEDULE, getnextschedule)

int srv_set_scheduler_enable(srv_client *h, uint32_t value)
{
    if (!h)
        return SRV_ERR_NULL;
    CMD_SETSCHEDULERENABLE req{};
    req.enabled = static_cast<uint8_t>(value & 0xFF);
    REPLY_SETSCHEDULERENABLE rep;
    int st = srv_request_setschedulerenable(ctx(h), &req, &rep);
    if (st == SRV_OK)
        srv_release_setschedulerenable(ctx(h), &rep);
    return st;
}

int srv_get_scheduler_enable(srv_client *h, uint32_t *value)
{
    if (!h || !value)
        return SRV_ERR_NULL;
    CMD_GETSCHEDULERENABLE req{};
    REPLY_GETSCHEDULERENABLE rep;
    int st = srv_request_getschedulerenable(ctx(h), &req, &rep);
    if (st != SRV_OK)
        return st;
    *value = rep.enabled;
    srv_release_getschedulerenable(ctx(h), &rep);
    return SRV_OK;
}
