/* Playback control, loop mode and show status. */
#include "srv_api_util.h"

namespace {
/* The jump functions take no distance from their callers; one unit of the
 * server's own measure is sent. */
constexpr uint32_t kJumpAmount = 1;

// Shared path for commands whose reply fields are not read. It holds the handle check for its
// callers, so they can build their request first and pass h on untested. Rep appears in no
// parameter and has to be named explicitly.
template <typename Req, typename Rep> int command(srv_client *h, srvapi::RequestFn request, srvapi::ReleaseFn release, const Req &req)
{
    if (!h)
        return SRV_ERR_NULL;
    return srvapi::exchange<Rep>(h, request, release, req);
}

// Builds a jump request with every other field zero. The direction lies in the request type, not
// in the amount's sign, so forward and backward send the same number.
template <typename Req> Req jump()
{
    Req req{};
    req.amount = kJumpAmount;
    return req;
}
} // namespace

// Defines a public function that takes nothing but the handle. req is an expression pasted into
// the body, so a fresh request is built on each call; it must not contain a comma outside
// parentheses, or the preprocessor would split it.
#define SRV_TRANSPORT(fn, BASE, lower, req)                                                            \
    int fn(srv_client *h)                                                                              \
    {                                                                                                  \
        return command<CMD_##BASE, REPLY_##BASE>(h, srv_request_##lower, srv_release_##lower, req);    \
    }

// Play, pause, eject and skip send a zeroed request. The two jumps are the exception and use
// jump() to fill in the amount.
SRV_TRANSPORT(srv_play_spl, PLAYSPL, playspl, CMD_PLAYSPL{})
SRV_TRANSPORT(srv_pause_spl, PAUSESPL, pausespl, CMD_PAUSESPL{})
SRV_TRANSPORT(srv_eject_spl, EJECTSPL, ejectspl, CMD_EJECTSPL{})
SRV_TRANSPORT(srv_skip_forward, SKIPFORWARD, skipforward, CMD_SKIPFORWARD{})
SRV_TRANSPORT(srv_skip_backward, SKIPBACKWARD, skipbackward, CMD_SKIPBACKWARD{})
SRV_TRANSPORT(srv_jump_forward, JUMPFORWARD, jumpforward, jump<CMD_JUMPFORWARD>())
SRV_TRANSPORT(srv_jump_backward, JUMPBACKWARD, jumpbackward, jump<CMD_JUMPBACKWARD>())

int srv_get_loop_mode(srv_client *h, uint32_t *mode)
{
    if (!h || !mode)
        return SRV_ERR_NULL;
    // *mode is written only in the callback, so a NULL argument is refused before any exchange
    // takes place.
    return srvapi::exchange<REPLY_GETLOOPMODE>(h, srv_request_getloopmode, srv_release_getloopmode, CMD_GETLOOPMODE{},
                                       [mode](const REPLY_GETLOOPMODE &rep) {
                                           *mode = rep.loop_mode;
                                           return SRV_OK;
                                       });
}

int srv_set_loop_mode(srv_client *h, uint32_t mode)
{
    CMD_LOOPMODE req{};
    // The caller's 32-bit mode passes through lowByte before it is stored. The handle is tested
    // afterwards, in command, which is harmless as building the request does not use it.
    req.loop_mode = srvapi::lowByte(mode);
    return command<CMD_LOOPMODE, REPLY_LOOPMODE>(h, srv_request_loopmode, srv_release_loopmode, req);
}

// Snapshot of one show status reply. Reading several getters in a row gives values from the same
// reply; to see a change, the caller has to run srv_get_show_status again.
struct srv_show_status {
    REPLY_SHOWSTATUS r;
};

srv_show_status *srv_show_status_new(void)
{
    // Zeroed memory gives the getters defined values even before the first fetch.
    return static_cast<srv_show_status *>(calloc(1, sizeof(srv_show_status)));
}

int srv_show_status_free(srv_show_status *status)
{
    free(status);
    return SRV_OK;
}

int srv_get_show_status(srv_client *h, srv_show_status *status)
{
    if (!h || !status)
        return SRV_ERR_NULL;
    return srvapi::exchange<REPLY_SHOWSTATUS>(h, srv_request_showstatus, srv_release_showstatus, CMD_SHOWSTATUS{},
                                      [status](const REPLY_SHOWSTATUS &rep) {
                                          // Replaces the whole snapshot at once, so fields of an
                                          // older reply never mix with those of the new one.
                                          status->r = rep;
                                          return SRV_OK;
                                      });
}

// Getter for a number field. The result is handed out as uint32_t whatever the field's own width,
// so u8_a and u32_a have the same calling pattern. *value is unchanged when an argument is NULL.
#define SRV_SHOW_NUM(fn, field)                                   \
    int fn(const srv_show_status *p, uint32_t *value)             \
    {                                                             \
        if (!p || !value)                                         \
            return SRV_ERR_NULL;                                  \
        *value = p->r.field;                                      \
        return SRV_OK;                                            \
    }
// Getter for a UUID field, written as text. It takes no length, so the buffer must hold all that
// uuidText writes; text itself is passed on without a check here.
#define SRV_SHOW_UUID(fn, field)                                  \
    int fn(const srv_show_status *p, char *text)                  \
    {                                                             \
        if (!p)                                                   \
            return SRV_ERR_NULL;                                  \
        return srvapi::uuidText(p->r.field, text);                        \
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

#undef SRV_TRANSPORT
#undef SRV_SHOW_NUM
#undef SRV_SHOW_UUID
