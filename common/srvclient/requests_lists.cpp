/* Identifier lists and whole-document transfers. */
#include "srv_api_util.h"

using namespace srvapi;

namespace {

/* Replaces *items with a copy of count items of size bytes: 0 or 1002 (the
 * list is then empty). */
template <typename Item>
int replaceItems(Item **items, uint32_t *count, const void *src, uint32_t n, size_t size)
{
    Item *copy = nullptr;
    if (n) {
        copy = static_cast<Item *>(calloc(n, size));
        if (!copy) {
            free(*items);
            *items = nullptr;
            *count = 0;
            return SRV_ERR_NOMEM;
        }
        memcpy(copy, src, static_cast<size_t>(n) * size);
    }
    free(*items);
    *items = copy;
    *count = n;
    return SRV_OK;
}

/* Identifiers of a raw array travel least significant byte first. */
uint64_t readLittleEndian(const uint8_t *p, unsigned width)
{
    uint64_t v = 0;
    for (unsigned i = width; i-- > 0;)
        v = (v << 8) | p[i];
    return v;
}

/* The schedule list request's two u64 fields are not the caller's to choose:
 * ask for the whole range. */
constexpr uint64_t kScheduleRangeFrom = 0;
constexpr uint64_t kScheduleRangeTo = UINT64_MAX;

} // namespace

#define SRV_UUID_LIST_IMPL(kind, getter, BASE, lower)                                      \
    struct srv_##kind##_list {                                                             \
        uint32_t count;                                                                    \
        MYUUID *items;                                                                     \
    };                                                                                     \
    srv_##kind##_list *srv_##kind##_list_new(void)                                         \
    {                                                                                      \
        return static_cast<srv_##kind##_list *>(calloc(1, sizeof(srv_##kind##_list)));     \
    }                                                                                      \
    int getter(srv_client *h, srv_##kind##_list *list)                                     \
    {                                                                                      \
        if (!h || !list)                                                                   \
            return SRV_ERR_NULL;                                                           \
        CMD_##BASE req{};                                                                  \
        REPLY_##BASE rep;                                                                  \
        int st = srv_request_##lower(ctx(h), &req, &rep);                                  \
        if (st != SRV_OK)                                                                  \
            return st;                                                                     \
        st = replaceItems(&list->items, &list->count, rep.uuid_list, rep.uuid_list_count,  \
                          sizeof(MYUUID));                                                 \
        srv_release_##lower(ctx(h), &rep);                                                 \
        return st;                                                                         \
    }                                                                                      \
    int srv_##kind##_list_count(const srv_##kind##_list *list, uint32_t *count)            \
    {                                                                                      \
        if (!list || !count)                                                               \
            return SRV_ERR_NULL;                                                           \
        *count = list->count;                                                              \
        return SRV_OK;                                                                     \
    }                                                                                      \
    int srv_##kind##_list_item(const srv_##kind##_list *list, uint32_t index, char *text)  \
    {                                                                                      \
        if (!list || !text)                                                                \
            return SRV_ERR_NULL;                                                           \
        if (index >= list->count || !list->items)                                          \
            return SRV_ERR_RANGE;                                                          \
        return uuidText(list->items[index].uuid, text);                                    \
    }                                                                                      \
    int srv_##kind##_list_free(srv_##kind##_list *list)                                    \
    {                                                                                      \
        if (list) {                                                                        \
            free(list->items);                                                             \
            free(list);                                                                    \
        }                                                                                  \
        return SRV_OK;                                                                     \
    }

SRV_UUID_LIST_IMPL(cpl, srv_get_cpl_list, GETCPLLIST, getcpllist)
SRV_UUID_LIST_IMPL(kdm, srv_get_kdm_list, GETKDMLIST, getkdmlist)
SRV_UUID_LIST_IMPL(spl, srv_get_spl_list, GETSPLLIST, getspllist)
SRV_UUID_LIST_IMPL(asset, srv_get_asset_list, GETASSETLIST, getassetlist)
SRV_UUID_LIST_IMPL(macro_cue, srv_get_macro_cue_list, GETMACROCUELIST, getmacrocuelist)
SRV_UUID_LIST_IMPL(trigger_cue, srv_get_trigger_cue_list, GETTRIGGERCUELIST, gettriggercuelist)

/* Lists of numeric identifiers, decoded from their raw arrays. */
#define SRV_ID_LIST_IMPL(kind, getter, Item, width, BASE, lower, field, FILL)                \
    struct srv_##kind##_list {                                                             \
        uint32_t count;                                                                    \
        Item *items;                                                                       \
    };                                                                                     \
    srv_##kind##_list *srv_##kind##_list_new(void)                                         \
    {                                                                                      \
        return static_cast<srv_##kind##_list *>(calloc(1, sizeof(srv_##kind##_list)));     \
    }                                                                                      \
    int getter(srv_client *h, srv_##kind##_list *list)                                     \
    {                                                                                      \
        if (!h || !list)                                                                   \
            return SRV_ERR_NULL;                                                           \
        CMD_##BASE req{};                                                                  \
        FILL;                                                                              \
        REPLY_##BASE rep;                                                                  \
        int st = srv_request_##lower(ctx(h), &req, &rep);                                  \
        if (st != SRV_OK)                                                                  \
            return st;                                                                     \
        Item *items = nullptr;                                                             \
        uint32_t n = rep.field##_count;                                                    \
        if (n) {                                                                           \
            items = static_cast<Item *>(calloc(n, sizeof(Item)));                          \
            if (!items) {                                                                  \
                srv_release_##lower(ctx(h), &rep);                                         \
                free(list->items);                                                         \
                list->items = nullptr;                                                     \
                list->count = 0;                                                           \
                return SRV_ERR_NOMEM;                                                      \
            }                                                                              \
            for (uint32_t i = 0; i < n; ++i)                                               \
                items[i] = static_cast<Item>(readLittleEndian(rep.field + i * (width), width)); \
        }                                                                                  \
        free(list->items);                                                                 \
        list->items = items;                                                               \
        list->count = n;                                                                   \
        srv_release_##lower(ctx(h), &rep);                                                 \
        return SRV_OK;                                                                     \
    }                                                                                      \
    int srv_##kind##_list_count(const srv_##kind##_list *list, uint32_t *count)            \
    {                                                                                      \
        if (!list || !count)                                                               \
            return SRV_ERR_NULL;                                                           \
        *count = list->count;                                                              \
        return SRV_OK;                                                                     \
    }                                                                                      \
    int srv_##kind##_list_item(const srv_##kind##_list *list, uint32_t index, Item *id)    \
    {                                                                                      \
        if (!list || !id)                                                                  \
            return SRV_ERR_NULL;                                                           \
        if (index >= list->count || !list->items)                                          \
            return SRV_ERR_RANGE;                                                          \
        *id = list->items[index];                                                          \
        return SRV_OK;                                                                     \
    }                                                                                      \
    int srv_##kind##_list_free(srv_##kind##_list *list)                                    \
    {                                                                                      \
        if (list) {                                                                        \
            free(list->items);                                                             \
            free(list);                                                                    \
        }                                                                                  \
        return SRV_OK;                                                                     \
    }

SRV_ID_LIST_IMPL(schedule, srv_get_schedule_list, uint64_t, 8, GETSCHEDULELIST, getschedulelist,
                 schedule_ids, (req.u64_a = kScheduleRangeFrom, req.u64_b = kScheduleRangeTo))
SRV_ID_LIST_IMPL(ingest_event, srv_ingest_get_event_list, uint32_t, 4, INGESTGETEVENTLIST,
                 ingestgeteventlist, event_ids, (void)0)

/* Transfers of whole documents. */
#define SRV_TRANSFER_IMPL(kind, RETR, retr, STOR, stor, uuidfield)                          \
    int srv_retr_##kind(srv_client *h, const char *uuid, uint32_t *size, uint8_t **data)    \
    {                                                                                      \
        if (!h || !size || !data)                                                          \
            return SRV_ERR_NULL;                                                           \
        CMD_##RETR req{};                                                                  \
        int st = parseUuid(uuid, req.uuidfield);                                           \
        if (st != SRV_OK)                                                                  \
            return st;                                                                     \
        REPLY_##RETR rep;                                                                  \
        st = srv_request_##retr(ctx(h), &req, &rep);                                       \
        if (st != SRV_OK)                                                                  \
            return st;                                                                     \
        uint8_t *copy = copyBlock(rep.data, rep.data_count);                               \
        if (!copy) {                                                                       \
            srv_release_##retr(ctx(h), &rep);                                              \
            return SRV_ERR_NOMEM;                                                          \
        }                                                                                  \
        *size = rep.data_count;                                                            \
        *data = copy;                                                                      \
        srv_release_##retr(ctx(h), &rep);                                                  \
        return SRV_OK;                                                                     \
    }                                                                                      \
    int srv_retr_##kind##_to_file(srv_client *h, const char *uuid, const char *path)        \
    {                                                                                      \
        if (!h || !path)                                                                   \
            return SRV_ERR_NULL;                                                           \
        CMD_##RETR req{};                                                                  \
        int st = parseUuid(uuid, req.uuidfield);                                           \
        if (st != SRV_OK)                                                                  \
            return st;                                                                     \
        REPLY_##RETR rep;                                                                  \
        st = srv_request_##retr(ctx(h), &req, &rep);                                       \
        if (st != SRV_OK)                                                                  \
            return st;                                                                     \
        st = writeFile(path, rep.data, rep.data_count);                                    \
        srv_release_##retr(ctx(h), &rep);                                                  \
        return st;                                                                         \
    }                                                                                      \
    int srv_stor_##kind(srv_client *h, uint32_t size, const uint8_t *data)                  \
    {                                                                                      \
        if (!h || (!data && size))                                                         \
            return SRV_ERR_NULL;                                                           \
        CMD_##STOR req{};                                                                  \
        req.data_count = size;                                                             \
        req.data = const_cast<uint8_t *>(data);                                            \
        REPLY_##STOR rep;                                                                  \
        int st = srv_request_##stor(ctx(h), &req, &rep);                                   \
        if (st == SRV_OK)                                                                  \
            srv_release_##stor(ctx(h), &rep);                                              \
        return st;                                                                         \
    }                                                                                      \
    int srv_stor_##kind##_from_file(srv_client *h, const char *path)                        \
    {                                                                                      \
        if (!h || !path)                                                                   \
            return SRV_ERR_NULL;                                                           \
        uint8_t *data;                                                                     \
        uint32_t size;                                                                     \
        int st = readFile(path, &data, &size);                                             \
        if (st != SRV_OK)                                                                  \
            return st;                                                                     \
        CMD_##STOR req{};                                                                  \
        req.data_count = size;                                                             \
        req.data = data;                                                                   \
        REPLY_##STOR rep;                                                                  \
        st = srv_request_##stor(ctx(h), &req, &rep);                                       \
        if (st == SRV_OK)                                                                  \
            srv_release_##stor(ctx(h), &rep);                                              \
        free(data);                                                                        \
        return st;                                                                         \
    }                                                                                      \
    int srv_##kind##_data_free(uint8_t *data)                                              \
    {                                                                                      \
        free(data);                                                                        \
        return SRV_OK;                                                                     \
    }

SRV_TRANSFER_IMPL(cpl, RETRCPL, retrcpl, STORCPL, storcpl, cpl_uuid)
SRV_TRANSFER_IMPL(kdm, RETRKDM, retrkdm, STORKDM, storkdm, kdm_uuid)
SRV_TRANSFER_IMPL(spl, RETRSPL, retrspl, STORSPL, storspl, spl_uuid)
SRV_TRANSFER_IMPL(asset, RETRASSET, retrasset, STORASSET, storasset, asset_uuid)

/* Requests that carry one UUID and have no reply fields. */
#define SRV_BY_UUID_IMPL(fn, BASE, lower, uuidfield)                                       \
    int fn(srv_client *h, const char *uuid)                                                \
    {                                                                                      \
        if (!h)                                                                            \
            return SRV_ERR_NULL;                                                           \
        CMD_##BASE req{};                                                                  \
        int st = parseUuid(uuid, req.uuidfield);                                           \
        if (st != SRV_OK)                                                                  \
            return st;                                                                     \
        REPLY_##BASE rep;                                                                  \
        st = srv_request_##lower(ctx(h), &req, &rep);                                      \
        if (st == SRV_OK)                                                                  \
            srv_release_##lower(ctx(h), &rep);                                             \
        return st;                                                                         \
    }

SRV_BY_UUID_IMPL(srv_delete_cpl, DELETECPL, deletecpl, cpl_uuid)
SRV_BY_UUID_IMPL(srv_delete_kdm, DELETEKDM, deletekdm, kdm_uuid)
SRV_BY_UUID_IMPL(srv_delete_spl, DELETESPL, deletespl, spl_uuid)
SRV_BY_UUID_IMPL(srv_load_spl_uuid, LOADSPLUUID, loadspluuid, spl_uuid)

int srv_load_spl_from_file(srv_client *h, const char *path)
{
    if (!h || !path)
        return SRV_ERR_NULL;
    uint8_t *data;
    uint32_t size;
    int st = readFile(path, &data, &size);
    if (st != SRV_OK)
        return st;
    CMD_LOADSPL req{};
    req.data_count = size;
    req.data = data;
    REPLY_LOADSPL rep;
    st = srv_request_loadspl(ctx(h), &req, &rep);
    if (st == SRV_OK)
        srv_release_loadspl(ctx(h), &rep);
    free(data);
    return st;
}
