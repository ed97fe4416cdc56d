/* Playback control, loop mode and show status. */
#include "srv_api_util.h"

using namespace srvapi;

namespace {
/* The jump functions take no distance from their callers; one unit of the
 * server's own measure is sent. */
constexpr uint32_t kJumpAmount = 1;
} // namespace

/* One exchange of a request; fill sets its fields, use reads the reply. */
#define SRV_SIMPLE(fn, params, check, BASE, lower, fill, use) \
    int fn params                                             \
    {                                                         \
        if (check)                                            \
            return SRV_ERR_NULL;                              \
        CMD_##BASE req{};                                     \
        fill;                                                 \
        REPLY_##BASE rep;                                     \
        int st = srv_request_##lower(ctx(h), &req, &rep);     \
        if (st != SRV_OK)                                     \
            return st;                                        \
        use;                                                  \
        srv_release_##lower(ctx(h), &rep);                    \
        return SRV_OK;                                        \
    }

SRV_SIMPLE(srv_play_spl, (srv_client * h), !h, PLAYSPL, playspl, (void)0, (void)0)
SRV_SIMPLE(srv_pause_spl, (srv_client * h), !h, PAUSESPL, pausespl, (void)0, (void)0)
SRV_SIMPLE(srv_eject_spl, (srv_client * h), !h, EJECTSPL, ejectspl, (void)0, (void)0)
SRV_SIMPLE(srv_skip_forward, (srv_client * h), !h, SKIPFORWARD, skipforward, (void)0, (void)0)
SRV_SIMPLE(srv_skip_backward, (srv_client * h), !h, SKIPBACKWARD, skipbackward, (void)0, (void)0)
SRV_SIMPLE(srv_jump_forward, (srv_client * h), !h, JUMPFORWARD, jumpforward, req.amount = kJumpAmount, (void)0)
SRV_SIMPLE(srv_jump_backward, (srv_client * h), !h, JUMPBACKWARD, jumpbackward, req.amount = kJumpAmount,
           (void)0)
SRV_SIMPLE(srv_get_loop_mode, (srv_client * h, uint32_t *mode), !h || !mode, GETLOOPMODE, getloopmode, (void)0,
           *mode = rep.loop_mode)
SRV_SIMPLE(srv_set_loop_mode, (srv_client * h, uint32_t mode), !h, LOOPMODE, loopmode,
           req.loop_mode = static_cast<uint8_t>(mode & 0xFF), (void)0)

struct srv_show_status {
    REPLY_SHOWSTATUS r;
};

srv_show_status *srv_show_status_new(void)
{
    return static_cast<srv_show_status *>(calloc(1, sizeof(srv_show_status)));
}

int srv_show_status_free(srv_show_status *status)
{
    free(status);
    return SRV_OK;
}

SRV_SIMPLE(srv_get_show_status, (srv_client * h, srv_show_status *status), !h || !status, SHOWSTATUS, showstatus,
           (void)0, status->r = rep)

#define SRV_SHOW_NUM(fn, field)                                   \
    int fn(const srv_show_status *p, uint32_t *value)             \
    {                                                             \
        if (!p || !value)                                         \
            return SRV_ERR_NULL;                                  \
        *value = p->r.field;                                      \
        return SRV_OK;                                            \
    }
#define SRV_SHOW_UUID(fn, field)                                  \
    int fn(const srv_show_status *p, char *text)                  \
    {                                                             \
        if (!p)                                                   \
            return SRV_ERR_NULL;                                  \
        return uuidText(p->r.field, text);                        \
    }

SRV_SHOW_NUM(srv_show_status_get_u8_a, u8_a)
SRV_SHOW_UUID(srv_show_status_get_uuid_a, uuid_a)
SRV_SHOW_NUM(srv_show_status_get_u32_a, u32_a)
SRV_SHOW_NUM(srv_show_status_get_u32_b, u32_b)
SRV_SHOW_UUID(srv_show_status_get_uuid_b, uuid_b)
SRV_SHOW_UUID(srv_show_status_get_uuid_c, uuid_c)
SRV_SHOW_UUID(srv_show_status_get_uuid_d, uuid_d)
SRV_SHOW_NUM(srv_show_status_get_u32_c, u32_c)
SRV_SHOW_NUM(srv_show_status_get_u32_d, u32_d)
