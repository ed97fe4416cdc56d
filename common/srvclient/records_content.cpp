/* Content information records: CPL, KDM, SPL, asset, asset parents, asset URI. */
#include "srv_api_util.h"

// Holds the decoded reply by value. r.uuid_list is a block of the record's own, made by
// takeWithList and released by srv_cpl_info_free.
struct srv_cpl_info {
    REPLY_GETCPL2 r;
};
struct srv_kdm_info {
    REPLY_GETKDM r;
};
// Owns no separate block, so the reply is taken over by plain assignment and freeing the record is
// enough. The same goes for srv_asset_info and srv_asset_parent.
struct srv_spl_info {
    REPLY_GETSPL r;
};
struct srv_asset_info {
    REPLY_GETASSET r;
};
struct srv_asset_parent {
    REPLY_GETASSETPARENT r;
};
// Unlike the others it does not embed the reply: uri is a block of uri_count bytes owned by the
// record, and is NULL whenever uri_count is 0.
struct srv_asset_uri {
    uint8_t asset_uuid[16];
    uint32_t uri_count;
    uint8_t *uri;
};

namespace {

/* Copies a reply that holds a UUID list into the record, which keeps its own
 * copy of the list: 0, or 1002 with the list left empty. */
template <typename Rep> int takeWithList(Rep *dst, const Rep &rep)
{
    // The old list has to be remembered before the assignment below overwrites the only pointer to
    // it. In a fresh record it is NULL, and free(NULL) does nothing.
    MYUUID *old = dst->uuid_list;
    *dst = rep;
    // The assignment also copied the reply's list pointer. Clearing it at once keeps the record
    // from ever freeing the reply's list, even on an early return.
    dst->uuid_list = nullptr;
    dst->uuid_list_count = 0;
    free(old);
    if (rep.uuid_list_count == 0)
        return SRV_OK;
    // calloc also guards the multiplication: a byte size beyond size_t gives NULL, not a short
    // block. On failure the other fields are already the new ones.
    MYUUID *copy = static_cast<MYUUID *>(calloc(rep.uuid_list_count, sizeof(MYUUID)));
    if (!copy)
        return SRV_ERR_NOMEM;
    memcpy(copy, rep.uuid_list, static_cast<size_t>(rep.uuid_list_count) * sizeof(MYUUID));
    // Pointer and count change together only after the copy is complete, so uuid_list_count never
    // promises more entries than the block has.
    dst->uuid_list = copy;
    dst->uuid_list_count = rep.uuid_list_count;
    return SRV_OK;
}

// Shared by the CPL and KDM lists. Valid indexes are 0 to count - 1: with 3 entries index 2 works
// and 3 gives SRV_ERR_RANGE, as does any index on an empty list. A null text is reported before
// the index is looked at.
int listItem(const MYUUID *items, uint32_t count, uint32_t index, char *text)
{
    if (!text)
        return SRV_ERR_NULL;
    if (index >= count || !items)
        return SRV_ERR_RANGE;
    return srvapi::uuidText(items[index].uuid, text);
}

} // namespace

/* new and free of a record that owns at most one block. */
#define SRV_RECORD_LIFE(T, block)                                      \
    T *T##_new(void) { return static_cast<T *>(calloc(1, sizeof(T))); } \
    int T##_free(T *p)                                                 \
    {                                                                  \
        if (p) {                                                       \
            block;                                                     \
            free(p);                                                   \
        }                                                              \
        return SRV_OK;                                                 \
    }

// expr is evaluated only after the null check, so it may go through p. A null text is passed on to
// uuidText.
#define SRV_GET_UUID(T, fn, expr)                 \
    int fn(const T *p, char *text)                \
    {                                             \
        if (!p)                                   \
            return SRV_ERR_NULL;                  \
        return srvapi::uuidText(expr, text);              \
    }
// Out is the type callers see and may be wider than the stored field. On an error *value is not
// touched.
#define SRV_GET_NUM(T, fn, Out, expr)             \
    int fn(const T *p, Out *value)                \
    {                                             \
        if (!p || !value)                         \
            return SRV_ERR_NULL;                  \
        *value = static_cast<Out>(expr);          \
        return SRV_OK;                            \
    }
// sizeof(field) bounds the copy, so field must be an array member; with a pointer it would be the
// pointer's size. That is why the URI, a separate block, has its own getter.
#define SRV_GET_TEXT(T, fn, field)                                 \
    int fn(const T *p, char *text, uint32_t len)                   \
    {                                                              \
        if (!p)                                                    \
            return SRV_ERR_NULL;                                   \
        return srvapi::copyFieldText(field, sizeof(field), text, len);     \
    }
#define SRV_GET_TIME(T, fn, field)                                 \
    int fn(const T *p, char *text, uint32_t len)                   \
    {                                                              \
        if (!p)                                                    \
            return SRV_ERR_NULL;                                   \
        return srvapi::timeText(field, text, len);                         \
    }

/* Fetch of a record by UUID: copy applies the reply to the record and
 * gives the status. */
#define SRV_FETCH(T, fn, BASE, lower, uuidfield, copy)                                     \
    int fn(srv_client *h, const char *uuid, T *p)                                          \
    {                                                                                      \
        if (!h || !p)                                                                      \
            return SRV_ERR_NULL;                                                           \
        CMD_##BASE req{};                                                                  \
        int st = srvapi::parseUuid(uuid, req.uuidfield);                                           \
        if (st != SRV_OK)                                                                  \
            return st;                                                                     \
        return srvapi::exchange<REPLY_##BASE>(h, srv_request_##lower, srv_release_##lower, req,    \
                                      [p](const REPLY_##BASE &rep) { return copy; });      \
    }

/* CPL information */
SRV_RECORD_LIFE(srv_cpl_info, free(p->r.uuid_list))
SRV_FETCH(srv_cpl_info, srv_get_cpl_info, GETCPL2, getcpl2, cpl_uuid, takeWithList(&p->r, rep))
SRV_GET_UUID(srv_cpl_info, srv_cpl_info_get_uuid, p->r.cpl_uuid)
SRV_GET_NUM(srv_cpl_info, srv_cpl_info_get_u8_a, uint32_t, p->r.u8_a)
SRV_GET_TEXT(srv_cpl_info, srv_cpl_info_get_title, p->r.title)
SRV_GET_NUM(srv_cpl_info, srv_cpl_info_get_u8_b, uint32_t, p->r.u8_b)
SRV_GET_NUM(srv_cpl_info, srv_cpl_info_get_duration, uint32_t, p->r.duration)
SRV_GET_NUM(srv_cpl_info, srv_cpl_info_get_coding, uint32_t, p->r.coding)
SRV_GET_NUM(srv_cpl_info, srv_cpl_info_get_width, uint16_t, p->r.width)
SRV_GET_NUM(srv_cpl_info, srv_cpl_info_get_height, uint16_t, p->r.height)
SRV_GET_NUM(srv_cpl_info, srv_cpl_info_get_u8_c, uint32_t, p->r.u8_c)
SRV_GET_NUM(srv_cpl_info, srv_cpl_info_get_u8_d, uint32_t, p->r.u8_d)
SRV_GET_NUM(srv_cpl_info, srv_cpl_info_get_audio_tracks, uint32_t, p->r.audio_tracks)
SRV_GET_NUM(srv_cpl_info, srv_cpl_info_get_u8_e, uint32_t, p->r.u8_e)
SRV_GET_NUM(srv_cpl_info, srv_cpl_info_get_u8_f, uint32_t, p->r.u8_f)
SRV_GET_NUM(srv_cpl_info, srv_cpl_info_get_u8_j, uint32_t, p->r.u8_j)
SRV_GET_NUM(srv_cpl_info, srv_cpl_info_list_count, uint32_t, p->r.uuid_list_count)

int srv_cpl_info_get_edit_rate(const srv_cpl_info *p, uint32_t *numerator, uint32_t *denominator)
{
    // Checking all pointers before the first write leaves both outputs untouched on an error. The
    // rate is passed on as stored: a record never fetched gives 0 and 0, so check before dividing.
    if (!p || !numerator || !denominator)
        return SRV_ERR_NULL;
    *numerator = p->r.edit_rate_num;
    *denominator = p->r.edit_rate_den;
    return SRV_OK;
}

int srv_cpl_info_get_size(const srv_cpl_info *p, uint16_t *width, uint16_t *height)
{
    if (!p || !width || !height)
        return SRV_ERR_NULL;
    *width = p->r.width;
    *height = p->r.height;
    return SRV_OK;
}

// index runs from 0 up to the value of srv_cpl_info_list_count less one. A later fetch into the
// same record replaces the list, so the count has to be read again then.
int srv_cpl_info_list_item(const srv_cpl_info *p, uint32_t index, char *text)
{
    if (!p)
        return SRV_ERR_NULL;
    return listItem(p->r.uuid_list, p->r.uuid_list_count, index, text);
}

/* KDM information */
SRV_RECORD_LIFE(srv_kdm_info, free(p->r.uuid_list))
SRV_FETCH(srv_kdm_info, srv_get_kdm_info, GETKDM, getkdm, kdm_uuid, takeWithList(&p->r, rep))
SRV_GET_UUID(srv_kdm_info, srv_kdm_info_get_uuid, p->r.kdm_uuid)
SRV_GET_UUID(srv_kdm_info, srv_kdm_info_get_uuid_a, p->r.uuid_a)
SRV_GET_NUM(srv_kdm_info, srv_kdm_info_get_time_a, uint64_t, p->r.time_a)
SRV_GET_TIME(srv_kdm_info, srv_kdm_info_get_time_a_text, p->r.time_a)
SRV_GET_NUM(srv_kdm_info, srv_kdm_info_get_time_b, uint64_t, p->r.time_b)
SRV_GET_TIME(srv_kdm_info, srv_kdm_info_get_time_b_text, p->r.time_b)
SRV_GET_NUM(srv_kdm_info, srv_kdm_info_list_count, uint32_t, p->r.uuid_list_count)

int srv_kdm_info_list_item(const srv_kdm_info *p, uint32_t index, char *text)
{
    if (!p)
        return SRV_ERR_NULL;
    return listItem(p->r.uuid_list, p->r.uuid_list_count, index, text);
}

/* SPL information */
SRV_RECORD_LIFE(srv_spl_info, (void)0)
SRV_FETCH(srv_spl_info, srv_get_spl_info, GETSPL, getspl, spl_uuid, (p->r = rep, SRV_OK))
SRV_GET_UUID(srv_spl_info, srv_spl_info_get_uuid, p->r.spl_uuid)
SRV_GET_NUM(srv_spl_info, srv_spl_info_get_u32_a, uint32_t, p->r.u32_a)

int srv_spl_info_get_title(const srv_spl_info *p, char *text)
{
    // There is no length parameter: text must have room for the full size of the title field,
    // which is passed as both source and target size.
    if (!p)
        return SRV_ERR_NULL;
    return srvapi::copyFieldText(p->r.title, sizeof(p->r.title), text, sizeof(p->r.title));
}

/* Asset information */
SRV_RECORD_LIFE(srv_asset_info, (void)0)
SRV_FETCH(srv_asset_info, srv_get_asset_info, GETASSET, getasset, asset_uuid, (p->r = rep, SRV_OK))
SRV_GET_UUID(srv_asset_info, srv_asset_info_get_uuid, p->r.asset_uuid)
SRV_GET_TEXT(srv_asset_info, srv_asset_info_get_text_a, p->r.text_a)
SRV_GET_NUM(srv_asset_info, srv_asset_info_get_u8_a, uint32_t, p->r.u8_a)

/* Asset parents */
SRV_RECORD_LIFE(srv_asset_parent, (void)0)
SRV_FETCH(srv_asset_parent, srv_get_asset_parent, GETASSETPARENT, getassetparent, asset_uuid, (p->r = rep, SRV_OK))
SRV_GET_UUID(srv_asset_parent, srv_asset_parent_get_asset_uuid, p->r.asset_uuid)
SRV_GET_UUID(srv_asset_parent, srv_asset_parent_get_uuid_a, p->r.uuid_a)
SRV_GET_UUID(srv_asset_parent, srv_asset_parent_get_uuid_b, p->r.uuid_b)

/* Asset URI */
namespace {
int takeUri(srv_asset_uri *p, const REPLY_GETASSETURI &rep)
{
    // The UUID is taken over first, so after SRV_ERR_NOMEM the record names the new asset but
    // holds no URI.
    memcpy(p->asset_uuid, rep.asset_uuid, sizeof p->asset_uuid);
    // Released and cleared before the copy: if that fails, the record is left with NULL and 0
    // rather than a pointer to freed memory.
    free(p->uri);
    p->uri = nullptr;
    p->uri_count = 0;
    if (rep.uri_count == 0)
        return SRV_OK;
    p->uri = srvapi::copyBlock(rep.uri, rep.uri_count);
    if (!p->uri)
        return SRV_ERR_NOMEM;
    p->uri_count = rep.uri_count;
    return SRV_OK;
}
} // namespace

// A bad UUID text makes the fetch below return before a request is sent, leaving an earlier URI in
// the record as it was.
SRV_RECORD_LIFE(srv_asset_uri, free(p->uri))
SRV_FETCH(srv_asset_uri, srv_get_asset_uri, GETASSETURI, getasseturi, asset_uuid, takeUri(p, rep))
SRV_GET_UUID(srv_asset_uri, srv_asset_uri_get_uuid, p->asset_uuid)

int srv_asset_uri_get_uri(const srv_asset_uri *p, char *text, uint32_t len)
{
    if (!p)
        return SRV_ERR_NULL;
    // The block's length goes along because sizeof of a pointer says nothing about it; a record
    // without a URI passes NULL and 0.
    return srvapi::copyBlockText(p->uri, p->uri_count, text, len);
}

#undef SRV_RECORD_LIFE
#undef SRV_GET_UUID
#undef SRV_GET_NUM
#undef SRV_GET_TEXT
#undef SRV_GET_TIME
#undef SRV_FETCH
