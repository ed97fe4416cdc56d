/* Identifier lists and whole-document transfers. */
#include "srv_api_util.h"

// Common layout of the list records. count and items change together: items is an array of count
// entries owned by the list, and a zeroed struct is a valid empty list. The helpers below take
// this base type, so one implementation serves the derived lists.
template <typename Item> struct ItemList {
    uint32_t count;
    Item *items; /* NULL until filled, or when empty */
};

// Each list kind is a distinct type, so passing a KDM list where a CPL list is expected does not
// compile. The structs must stay empty and plain: listNew creates them with calloc, without
// running a constructor, and listFree releases them through a pointer to the base.
struct srv_cpl_list : ItemList<MYUUID> {};
struct srv_kdm_list : ItemList<MYUUID> {};
struct srv_spl_list : ItemList<MYUUID> {};
struct srv_asset_list : ItemList<MYUUID> {};
struct srv_macro_cue_list : ItemList<MYUUID> {};
struct srv_trigger_cue_list : ItemList<MYUUID> {};
struct srv_schedule_list : ItemList<uint64_t> {};
struct srv_ingest_event_list : ItemList<uint32_t> {};

namespace {

/* The schedule list request's two u64 fields are not the caller's to choose:
 * ask for the whole range. */
constexpr uint64_t kScheduleRangeFrom = 0;
// Together with the lower bound of 0 this covers every value a u64 can hold, so no schedule is
// left out by the bounds sent.
constexpr uint64_t kScheduleRangeTo = UINT64_MAX;

// The zeroed memory is what makes a new list empty: count 0 and items NULL. replaceItems and
// listFree can then work on it before it was ever filled. Returns NULL when memory runs out.
template <typename L> L *listNew() { return static_cast<L *>(calloc(1, sizeof(L))); }

// Item is deduced from the base of the list passed in, so callers need no template argument. A
// list that was never filled reports 0.
template <typename Item> int listCount(const ItemList<Item> *list, uint32_t *count)
{
    if (!list || !count)
        return SRV_ERR_NULL;
    *count = list->count;
    return SRV_OK;
}

template <typename Item> int listFree(ItemList<Item> *list)
{
    if (list) {
        // The array is freed before the record that holds its pointer. A NULL list is accepted and
        // also returns SRV_OK.
        free(list->items);
        free(list);
    }
    return SRV_OK;
}

// Writes one UUID of a list as text. There is no length parameter, so the caller's buffer must
// have room for everything uuidText writes.
int uuidItem(const ItemList<MYUUID> *list, uint32_t index, char *text)
{
    if (!list || !text)
        return SRV_ERR_NULL;
    // Valid indexes run from 0 to count - 1: with 3 items, 2 is accepted and 3 gives
    // SRV_ERR_RANGE. An empty list refuses every index, 0 included.
    if (index >= list->count || !list->items)
        return SRV_ERR_RANGE;
    return srvapi::uuidText(list->items[index].uuid, text);
}

// Counterpart of uuidItem for numeric ids: the value is copied out as it is, with no text form. On
// an error *id is left unchanged.
template <typename Item> int idItem(const ItemList<Item> *list, uint32_t index, Item *id)
{
    if (!list || !id)
        return SRV_ERR_NULL;
    if (index >= list->count || !list->items)
        return SRV_ERR_RANGE;
    *id = list->items[index];
    return SRV_OK;
}

/* Replaces the list's items with n items made by itemAt (i): 0, or 1002
 * with the list left empty. */
template <typename Item, typename At> int replaceItems(ItemList<Item> *list, uint32_t n, At itemAt)
{
    // Stays NULL when n is 0. An empty reply therefore empties the list and returns SRV_OK,
    // without being mistaken for a failed allocation.
    Item *items = nullptr;
    if (n) {
        items = static_cast<Item *>(calloc(n, sizeof(Item)));
        if (!items) {
            // The old items are dropped here too, so a failed refill does not leave the previous
            // reply's entries looking like the current ones.
            free(list->items);
            list->items = nullptr;
            list->count = 0;
            return SRV_ERR_NOMEM;
        }
        // The new array is completed before the old one is released below. itemAt is called only
        // inside this loop, so it may refer to reply data that lives no longer than this call.
        for (uint32_t i = 0; i < n; ++i)
            items[i] = itemAt(i);
    }
    free(list->items);
    list->items = items;
    list->count = n;
    return SRV_OK;
}

// Fetches any UUID list whose request is sent with all fields zero. Req and Rep cannot be deduced
// and are named by the caller; Rep must have uuid_list_count and uuid_list. The list is touched
// only in the callback, which copies the entries out of the reply.
template <typename Req, typename Rep>
int getUuidList(srv_client *h, ItemList<MYUUID> *list, srvapi::RequestFn request, srvapi::ReleaseFn release)
{
    if (!h || !list)
        return SRV_ERR_NULL;
    return srvapi::exchange<Rep>(h, request, release, Req{}, [list](const Rep &rep) {
        return replaceItems(list, rep.uuid_list_count, [&rep](uint32_t i) { return rep.uuid_list[i]; });
    });
}

/* Identifiers of a raw array travel least significant byte first. */
uint64_t readLittleEndian(const uint8_t *p, unsigned width)
{
    uint64_t v = 0;
    // Starts at the highest byte and shifts it up as lower ones follow. The bytes 2A 01 00 00 with
    // width 4 give 0x012A, which is 298. Testing i before the decrement lets the unsigned counter
    // reach index 0 and then stop. width may be at most 8, or the top bytes are shifted out.
    for (unsigned i = width; i-- > 0;)
        v = (v << 8) | p[i];
    return v;
}

/* Requests that carry one document and have no reply fields. */
int sendDocument(srv_client *h, srvapi::RequestFn request, srvapi::ReleaseFn release, uint32_t size, const uint8_t *data)
{
    // The struct of one request stands in for the others, and the request function passed in
    // decides which command is sent. A request with a different layout cannot go through this
    // helper. The same reuse is made of the reply type below.
    CMD_STORCPL req{}; /* every such request has this one field */
    req.data_count = size;
    // The field is a non-const pointer, hence the cast. Nothing is copied, so data must remain
    // valid until the exchange returns; the caller keeps ownership.
    req.data = const_cast<uint8_t *>(data);
    return srvapi::exchange<REPLY_STORCPL>(h, request, release, req);
}

int sendFile(srv_client *h, srvapi::RequestFn request, srvapi::ReleaseFn release, const char *path)
{
    if (!h || !path)
        return SRV_ERR_NULL;
    uint8_t *data;
    uint32_t size;
    // Fills in data and size, which have no initial values. On failure they are neither used nor
    // freed here.
    int st = srvapi::readFile(path, &data, &size);
    if (st != SRV_OK)
        return st;
    st = sendDocument(h, request, release, size, data);
    // The file's content is needed only during the exchange and is released whatever its status
    // was.
    free(data);
    return st;
}

/* Requests that carry one UUID; the reply is handed to use. */
template <typename Rep, typename Use>
int byUuid(srv_client *h, const char *uuid, srvapi::RequestFn request, srvapi::ReleaseFn release, Use use)
{
    // h is not checked here, so each caller does that first. The UUID goes into cpl_uuid even for
    // requests about other objects, because only the layout matters.
    CMD_DELETECPL req{}; /* every such request has this one field */
    // A UUID that does not parse ends the call before any exchange, and use is not run.
    int st = srvapi::parseUuid(uuid, req.cpl_uuid);
    if (st != SRV_OK)
        return st;
    return srvapi::exchange<Rep>(h, request, release, req, use);
}

// Hands the document to the caller as a heap block, to be released with the matching
// srv_..._data_free.
int retrieve(srv_client *h, const char *uuid, srvapi::RequestFn request, srvapi::ReleaseFn release, uint32_t *size, uint8_t **data)
{
    if (!h || !size || !data)
        return SRV_ERR_NULL;
    return byUuid<REPLY_RETRCPL>(h, uuid, request, release, [size, data](const REPLY_RETRCPL &rep) {
        // The document is copied because the caller keeps it beyond the reply. size and data are
        // set only after the copy succeeded, so a failed allocation leaves both outputs as they
        // were.
        uint8_t *copy = srvapi::copyBlock(rep.data, rep.data_count);
        if (!copy)
            return SRV_ERR_NOMEM;
        *size = rep.data_count;
        *data = copy;
        return SRV_OK;
    });
}

int retrieveToFile(srv_client *h, const char *uuid, srvapi::RequestFn request, srvapi::ReleaseFn release, const char *path)
{
    if (!h || !path)
        return SRV_ERR_NULL;
    // Writes straight from the reply's buffer, without the extra copy that retrieve makes. The
    // callback hands back writeFile's status, so a failed write is not turned into SRV_OK there.
    return byUuid<REPLY_RETRCPL>(h, uuid, request, release,
                                 [path](const REPLY_RETRCPL &rep) { return srvapi::writeFile(path, rep.data, rep.data_count); });
}

int noFields(srv_client *h, const char *uuid, srvapi::RequestFn request, srvapi::ReleaseFn release)
{
    if (!h)
        return SRV_ERR_NULL;
    // byUuid needs a callback, so this one accepts the reply and reads nothing from it. Both the
    // deletions and loading by UUID go through here.
    return byUuid<REPLY_DELETECPL>(h, uuid, request, release, [](const REPLY_DELETECPL &) { return SRV_OK; });
}

} // namespace

// Generates the five public functions of one UUID list as thin calls to the helpers above. kind is
// pasted into the type and function names, while getter is given whole because its name follows
// another pattern. BASE and lower select the request's structs and its function pair.
#define SRV_UUID_LIST(kind, getter, BASE, lower)                                                          \
    srv_##kind##_list *srv_##kind##_list_new(void) { return listNew<srv_##kind##_list>(); }              \
    int getter(srv_client *h, srv_##kind##_list *list)                                                    \
    {                                                                                                     \
        return getUuidList<CMD_##BASE, REPLY_##BASE>(h, list, srv_request_##lower, srv_release_##lower); \
    }                                                                                                     \
    int srv_##kind##_list_count(const srv_##kind##_list *list, uint32_t *count)                          \
    {                                                                                                     \
        return listCount(list, count);                                                                    \
    }                                                                                                     \
    int srv_##kind##_list_item(const srv_##kind##_list *list, uint32_t index, char *text)                \
    {                                                                                                     \
        return uuidItem(list, index, text);                                                               \
    }                                                                                                     \
    int srv_##kind##_list_free(srv_##kind##_list *list) { return listFree(list); }

// This line alone gives srv_cpl_list_new, srv_get_cpl_list, srv_cpl_list_count, srv_cpl_list_item
// and srv_cpl_list_free. A further kind needs its own struct derived from ItemList<MYUUID> before
// it can be added here.
SRV_UUID_LIST(cpl, srv_get_cpl_list, GETCPLLIST, getcpllist)
SRV_UUID_LIST(kdm, srv_get_kdm_list, GETKDMLIST, getkdmlist)
SRV_UUID_LIST(spl, srv_get_spl_list, GETSPLLIST, getspllist)
SRV_UUID_LIST(asset, srv_get_asset_list, GETASSETLIST, getassetlist)
SRV_UUID_LIST(macro_cue, srv_get_macro_cue_list, GETMACROCUELIST, getmacrocuelist)
SRV_UUID_LIST(trigger_cue, srv_get_trigger_cue_list, GETTRIGGERCUELIST, gettriggercuelist)

srv_schedule_list *srv_schedule_list_new(void) { return listNew<srv_schedule_list>(); }

int srv_get_schedule_list(srv_client *h, srv_schedule_list *list)
{
    if (!h || !list)
        return SRV_ERR_NULL;
    CMD_GETSCHEDULELIST req{};
    req.u64_a = kScheduleRangeFrom;
    req.u64_b = kScheduleRangeTo;
    return srvapi::exchange<REPLY_GETSCHEDULELIST>(
        h, srv_request_getschedulelist, srv_release_getschedulelist, req, [list](const REPLY_GETSCHEDULELIST &rep) {
            // The ids arrive as raw bytes, and the count is used as a number of ids, not of bytes.
            // Each id takes 8 bytes, so the one at index 2 is read from offset 16.
            return replaceItems(list, rep.schedule_ids_count,
                                [&rep](uint32_t i) { return readLittleEndian(rep.schedule_ids + 8 * i, 8); });
        });
}

int srv_schedule_list_count(const srv_schedule_list *list, uint32_t *count) { return listCount(list, count); }
int srv_schedule_list_item(const srv_schedule_list *list, uint32_t index, uint64_t *id)
{
    return idItem(list, index, id);
}
int srv_schedule_list_free(srv_schedule_list *list) { return listFree(list); }

srv_ingest_event_list *srv_ingest_event_list_new(void) { return listNew<srv_ingest_event_list>(); }

int srv_ingest_get_event_list(srv_client *h, srv_ingest_event_list *list)
{
    if (!h || !list)
        return SRV_ERR_NULL;
    return srvapi::exchange<REPLY_INGESTGETEVENTLIST>(
        h, srv_request_ingestgeteventlist, srv_release_ingestgeteventlist, CMD_INGESTGETEVENTLIST{},
        [list](const REPLY_INGESTGETEVENTLIST &rep) {
            // Same scheme as the schedule list, with 4 bytes per id: index 3 is read from offset
            // 12. The cast loses nothing, as four bytes fill only the low 32 bits.
            return replaceItems(list, rep.event_ids_count, [&rep](uint32_t i) {
                return static_cast<uint32_t>(readLittleEndian(rep.event_ids + 4 * i, 4));
            });
        });
}

int srv_ingest_event_list_count(const srv_ingest_event_list *list, uint32_t *count) { return listCount(list, count); }
int srv_ingest_event_list_item(const srv_ingest_event_list *list, uint32_t index, uint32_t *id)
{
    // Item is uint32_t here and uint64_t for schedules; the type of id must match the list's item
    // type or deduction fails.
    return idItem(list, index, id);
}
int srv_ingest_event_list_free(srv_ingest_event_list *list) { return listFree(list); }

/* Transfers of whole documents. */
#define SRV_TRANSFER(kind, retr, stor)                                                                  \
    int srv_retr_##kind(srv_client *h, const char *uuid, uint32_t *size, uint8_t **data)                \
    {                                                                                                   \
        return retrieve(h, uuid, srv_request_##retr, srv_release_##retr, size, data);                   \
    }                                                                                                   \
    int srv_retr_##kind##_to_file(srv_client *h, const char *uuid, const char *path)                    \
    {                                                                                                   \
        return retrieveToFile(h, uuid, srv_request_##retr, srv_release_##retr, path);                   \
    }                                                                                                   \
    int srv_stor_##kind(srv_client *h, uint32_t size, const uint8_t *data)                              \
    {                                                                                                   \
        if (!h || (!data && size))                                                                      \
            return SRV_ERR_NULL;                                                                        \
        return sendDocument(h, srv_request_##stor, srv_release_##stor, size, data);                     \
    }                                                                                                   \
    int srv_stor_##kind##_from_file(srv_client *h, const char *path)                                    \
    {                                                                                                   \
        return sendFile(h, srv_request_##stor, srv_release_##stor, path);                               \
    }                                                                                                   \
    int srv_##kind##_data_free(uint8_t *data)                                                           \
    {                                                                                                   \
        free(data);                                                                                     \
        return SRV_OK;                                                                                  \
    }

// Each line gives five functions, here srv_retr_cpl, srv_retr_cpl_to_file, srv_stor_cpl,
// srv_stor_cpl_from_file and srv_cpl_data_free. Storing from memory accepts a NULL data pointer
// only together with size 0.
SRV_TRANSFER(cpl, retrcpl, storcpl)
SRV_TRANSFER(kdm, retrkdm, storkdm)
SRV_TRANSFER(spl, retrspl, storspl)
SRV_TRANSFER(asset, retrasset, storasset)

int srv_delete_cpl(srv_client *h, const char *uuid) { return noFields(h, uuid, srv_request_deletecpl, srv_release_deletecpl); }
int srv_delete_kdm(srv_client *h, const char *uuid) { return noFields(h, uuid, srv_request_deletekdm, srv_release_deletekdm); }
int srv_delete_spl(srv_client *h, const char *uuid) { return noFields(h, uuid, srv_request_deletespl, srv_release_deletespl); }
int srv_load_spl_uuid(srv_client *h, const char *uuid)
{
    // Sends just the UUID, so it has the same shape as a deletion; only the request and release
    // functions differ.
    return noFields(h, uuid, srv_request_loadspluuid, srv_release_loadspluuid);
}
int srv_load_spl_from_file(srv_client *h, const char *path)
{
    // Sends the file's whole content where srv_load_spl_uuid sends an identifier. It follows the
    // same path as storing from a file, with another request.
    return sendFile(h, srv_request_loadspl, srv_release_loadspl, path);
}

/* The shared request and reply shapes used above. */
static_assert(sizeof(CMD_RETRCPL) == sizeof(CMD_RETRASSET) && sizeof(CMD_DELETECPL) == sizeof(CMD_LOADSPLUUID) &&
                  sizeof(REPLY_RETRCPL) == sizeof(REPLY_RETRASSET) && sizeof(CMD_STORCPL) == sizeof(CMD_LOADSPL),
              "requests of one kind share one shape");

#undef SRV_UUID_LIST
#undef SRV_TRANSFER
