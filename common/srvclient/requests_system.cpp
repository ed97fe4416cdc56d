/* Product information and certificate, TLS version, time, S9P pass-through,
 * data disk usage and the SM log. */
#include "srv_api_util.h"

// Turns the product, clock, certificate, S9P, disk usage and SM log calls into single request and
// reply exchanges with the server. A function that talks to the server checks its pointers first,
// fills a request structure and gives srvapi::exchange a callback that takes what the caller wants
// out of the reply. The reply is released as soon as that callback returns, so no pointer into it
// may be kept and variable-length data is copied or written to a file. The SM log query is the one
// object that lives between calls: it is created, filled by its setters, passed to a log call and
// then freed.
int srv_get_data_disk_space_usage(srv_client *h, uint64_t *total, uint64_t *available, uint64_t *third)
{
    if (!h || !total || !available || !third)
        return SRV_ERR_NULL;
    return srvapi::exchange<REPLY_GETDATADISKSPACEUSAGE>(h, srv_request_getdatadiskspaceusage,
                                                 srv_release_getdatadiskspaceusage, CMD_GETDATADISKSPACEUSAGE{},
                                                 [&](const REPLY_GETDATADISKSPACEUSAGE &rep) {
                                                     *total = rep.total;
                                                     *available = rep.available;
                                                     *third = rep.u64_a;
                                                     return SRV_OK;
                                                 });
}

namespace {
/* Each product function makes its own exchange of CMD_GETPRODUCTINFO. */
template <typename Use> int productInfo(srv_client *h, Use use)
{
    return srvapi::exchange<REPLY_GETPRODUCTINFO>(h, srv_request_getproductinfo, srv_release_getproductinfo,
                                          CMD_GETPRODUCTINFO{}, use);
}

// Shared by the two certificate functions, which differ only in what their callback does with the
// data. The selector is cut to one byte, so 0x102 asks for the same certificate as 2.
template <typename Use> int certificate(srv_client *h, uint32_t selector, Use use)
{
    CMD_GETPRODUCTCERT req{};
    req.cert_select = srvapi::lowByte(selector);
    return srvapi::exchange<REPLY_GETPRODUCTCERT>(h, srv_request_getproductcert, srv_release_getproductcert, req, use);
}
} // namespace

int srv_get_product_text_a(srv_client *h, char *text, uint32_t len)
{
    if (!h || !text)
        return SRV_ERR_NULL;
    // The field's width bounds the search for the terminator, so a text that fills the whole field
    // is still read correctly. A text longer than len gives SRV_ERR_RANGE and leaves the caller's
    // buffer untouched. With len 10, a text of 10 characters is accepted and 11 bytes are written.
    return productInfo(h, [&](const REPLY_GETPRODUCTINFO &rep) {
        return srvapi::copyFieldText(rep.text_a, sizeof rep.text_a, text, len);
    });
}

int srv_get_product_text_b(srv_client *h, char *text, uint32_t len)
{
    if (!h || !text)
        return SRV_ERR_NULL;
    return productInfo(h, [&](const REPLY_GETPRODUCTINFO &rep) {
        return srvapi::copyFieldText(rep.text_b, sizeof rep.text_b, text, len);
    });
}

int srv_get_product_uuid_a(srv_client *h, char *text)
{
    if (!h || !text)
        return SRV_ERR_NULL;
    // There is no length to check here: the buffer must already have room for 36 characters and
    // the terminator.
    return productInfo(h, [&](const REPLY_GETPRODUCTINFO &rep) { return srvapi::uuidText(rep.uuid_a, text); });
}

int srv_get_software_version(srv_client *h, uint32_t *a, uint32_t *b, uint32_t *c, uint32_t *d)
{
    if (!h || !a || !b || !c || !d)
        return SRV_ERR_NULL;
    // The outputs are written only in the callback, so a failed exchange leaves all four as they
    // were.
    return productInfo(h, [&](const REPLY_GETPRODUCTINFO &rep) {
        *a = rep.software_version_1;
        *b = rep.software_version_2;
        *c = rep.software_version_3;
        *d = rep.software_version_4;
        return SRV_OK;
    });
}

int srv_get_hardware_version(srv_client *h, uint32_t *a, uint32_t *b, uint32_t *c, uint32_t *d)
{
    if (!h || !a || !b || !c || !d)
        return SRV_ERR_NULL;
    // A reply holding 1, 2, 3, 4 in hardware_version_1 to hardware_version_4 gives a = 1, b = 2, c
    // = 4 and d = 3, unlike the software version, which keeps the reply's order.
    return productInfo(h, [&](const REPLY_GETPRODUCTINFO &rep) {
        /* The last two hardware numbers come out swapped; callers rely on it. */
        *a = rep.hardware_version_1;
        *b = rep.hardware_version_2;
        *c = rep.hardware_version_4;
        *d = rep.hardware_version_3;
        return SRV_OK;
    });
}

int srv_get_product_cert(srv_client *h, uint32_t selector, uint32_t *size, uint8_t **data)
{
    if (!h || !size || !data)
        return SRV_ERR_NULL;
    return certificate(h, selector, [&](const REPLY_GETPRODUCTCERT &rep) {
        // The reply's own block is gone once the callback returns, hence the copy. An empty
        // certificate still yields a one-byte block with size 0, so NULL here can only mean that
        // memory ran out. Size and data are set after this check and never one without the other.
        uint8_t *copy = srvapi::copyBlock(rep.data, rep.data_count);
        if (!copy)
            return SRV_ERR_NOMEM;
        *size = rep.data_count;
        *data = copy;
        return SRV_OK;
    });
}

int srv_get_product_cert_to_file(srv_client *h, uint32_t selector, const char *path)
{
    if (!h || !path)
        return SRV_ERR_NULL;
    // The file is written while the reply is still held, so no second copy of the data is needed.
    // The write's status becomes the result of the whole call.
    return certificate(h, selector,
                       [&](const REPLY_GETPRODUCTCERT &rep) { return srvapi::writeFile(path, rep.data, rep.data_count); });
}

int srv_product_cert_free(uint8_t *data)
{
    // The block came from calloc in copyBlock, so free is the matching release, and NULL is
    // accepted.
    free(data);
    return SRV_OK;
}

int srv_get_tls_protocol_version(srv_client *h, uint32_t *a, uint32_t *b, uint32_t *c)
{
    if (!h || !a || !b || !c)
        return SRV_ERR_NULL;
    return srvapi::exchange<REPLY_GETTLSPROTOCOLVERSION>(h, srv_request_gettlsprotocolversion,
                                                 srv_release_gettlsprotocolversion, CMD_GETTLSPROTOCOLVERSION{},
                                                 [&](const REPLY_GETTLSPROTOCOLVERSION &rep) {
                                                     *a = rep.version_1;
                                                     *b = rep.version_2;
                                                     *c = rep.version_3;
                                                     return SRV_OK;
                                                 });
}

int srv_get_time(srv_client *h, uint64_t *time, uint32_t selector)
{
    if (!h || !time)
        return SRV_ERR_NULL;
    CMD_GETTIME req{};
    // Selector 0x100 is sent as 0, because the higher bytes are dropped without an error.
    req.flag = srvapi::lowByte(selector);
    return srvapi::exchange<REPLY_GETTIME>(h, srv_request_gettime, srv_release_gettime, req, [&](const REPLY_GETTIME &rep) {
        *time = rep.time;
        return SRV_OK;
    });
}

int srv_set_time(srv_client *h, uint64_t time, uint32_t selector)
{
    if (!h)
        return SRV_ERR_NULL;
    CMD_SETTIME req{};
    req.flag = srvapi::lowByte(selector);
    req.time = time;
    // Without a callback the reply is just released, and the exchange's status is the whole
    // result.
    return srvapi::exchange<REPLY_SETTIME>(h, srv_request_settime, srv_release_settime, req);
}

int srv_get_date_time(srv_client *h, char *text, uint32_t len, uint32_t selector)
{
    if (!h || !text)
        return SRV_ERR_NULL;
    CMD_GETDATETIME req{};
    req.flag = srvapi::lowByte(selector);
    return srvapi::exchange<REPLY_GETDATETIME>(h, srv_request_getdatetime, srv_release_getdatetime, req,
                                       [&](const REPLY_GETDATETIME &rep) {
                                           return srvapi::copyFieldText(rep.date_time, sizeof rep.date_time, text, len);
                                       });
}

int srv_set_date_time(srv_client *h, const char *text, uint32_t selector)
{
    if (!h || !text)
        return SRV_ERR_NULL;
    CMD_SETDATETIME req{};
    req.flag = srvapi::lowByte(selector);
    // A text that is too long is cut silently here, while the getter refuses one that does not
    // fit. The rest of the field is zeroed, so the text sent is terminated.
    srvapi::putFieldText(req.date_time, sizeof req.date_time, text);
    return srvapi::exchange<REPLY_SETDATETIME>(h, srv_request_setdatetime, srv_release_setdatetime, req);
}

int srv_send_s9p(srv_client *h, const uint8_t *data, uint32_t length, uint8_t *destination, uint32_t capacity,
                 uint32_t *reply_length)
{
    // A NULL data pointer is accepted when length is 0, and a NULL destination when capacity is 0,
    // so a caller can send nothing or expect an empty reply. The reply length is required in
    // either case.
    if (!h || (!data && length) || !reply_length || (!destination && capacity))
        return SRV_ERR_NULL;
    CMD_SENDS9P req{};
    req.data_count = length;
    // The caller's bytes are passed by pointer and not copied here, so they must stay valid until
    // the call returns. The cast only fits the field's type.
    req.data = const_cast<uint8_t *>(data);
    return srvapi::exchange<REPLY_SENDS9P>(h, srv_request_sends9p, srv_release_sends9p, req, [&](const REPLY_SENDS9P &rep) {
        // The size is checked before anything is written: with capacity 16 and a reply of 20
        // bytes, both destination and reply_length keep their old values.
        if (rep.data_count > capacity)
            return SRV_ERR_RANGE;
        // An empty reply may come with a NULL destination, which memcpy must not be given even for
        // zero bytes.
        if (rep.data_count)
            memcpy(destination, rep.data, rep.data_count);
        *reply_length = rep.data_count;
        return SRV_OK;
    });
}

/* SM log */
struct srv_sm_log_query {
    CMD_GET_SM_LOG q;
};

srv_sm_log_query *srv_sm_log_query_new(void)
{
    // Zeroed memory means that a field whose setter is not called is sent as zero, with 16 zero
    // bytes for a UUID. The result is NULL when memory runs out.
    return static_cast<srv_sm_log_query *>(calloc(1, sizeof(srv_sm_log_query)));
}

int srv_sm_log_query_free(srv_sm_log_query *query)
{
    free(query);
    return SRV_OK;
}

int srv_sm_log_query_set_u8_a(srv_sm_log_query *query, uint32_t value)
{
    if (!query)
        return SRV_ERR_NULL;
    query->q.u8_a = srvapi::lowByte(value);
    return SRV_OK;
}

int srv_sm_log_query_set_u8_b(srv_sm_log_query *query, uint32_t value)
{
    if (!query)
        return SRV_ERR_NULL;
    query->q.u8_b = srvapi::lowByte(value);
    return SRV_OK;
}

int srv_sm_log_query_set_u32_a_b(srv_sm_log_query *query, uint32_t u32_a, uint32_t u32_b)
{
    if (!query)
        return SRV_ERR_NULL;
    // Both values are replaced together, so a caller changing one must pass the other again.
    query->q.u32_a = u32_a;
    query->q.u32_b = u32_b;
    return SRV_OK;
}

int srv_sm_log_query_set_u64_a_b(srv_sm_log_query *query, uint32_t u64_a, uint32_t u64_b)
{
    if (!query)
        return SRV_ERR_NULL;
    query->q.u64_a = u64_a;
    query->q.u64_b = u64_b;
    return SRV_OK;
}

int srv_sm_log_query_set_uuid_a(srv_sm_log_query *query, const char *text)
{
    if (!query)
        return SRV_ERR_NULL;
    // The query is checked before its field is touched. A NULL text gives SRV_ERR_NULL from the
    // parser helper, and a text that is not a UUID gives SRV_ERR_UUID.
    return srvapi::parseUuid(text, query->q.uuid_a);
}

int srv_sm_log_query_set_uuid_b(srv_sm_log_query *query, const char *text)
{
    if (!query)
        return SRV_ERR_NULL;
    return srvapi::parseUuid(text, query->q.uuid_b);
}

namespace {
// Dereferences query, so callers must reject NULL before coming here. The query is only read, and
// one query can serve several log calls.
template <typename Use> int smLog(srv_client *h, const srv_sm_log_query *query, Use use)
{
    return srvapi::exchange<REPLY_GET_SM_LOG>(h, srv_request_get_sm_log, srv_release_get_sm_log, query->q, use);
}
} // namespace

int srv_get_sm_log(srv_client *h, const srv_sm_log_query *query, uint32_t *size, uint8_t **data, uint32_t *value)
{
    if (!h || !query || !size || !data || !value)
        return SRV_ERR_NULL;
    return smLog(h, query, [&](const REPLY_GET_SM_LOG &rep) {
        // Copied for the same reason as a certificate: the block must outlive the reply. All three
        // outputs are set only once the copy exists.
        uint8_t *copy = srvapi::copyBlock(rep.data, rep.data_count);
        if (!copy)
            return SRV_ERR_NOMEM;
        *size = rep.data_count;
        *data = copy;
        *value = rep.u8_a;
        return SRV_OK;
    });
}

int srv_get_sm_log_to_file(srv_client *h, const srv_sm_log_query *query, const char *path, uint32_t *value)
{
    if (!h || !query || !path || !value)
        return SRV_ERR_NULL;
    return smLog(h, query, [&](const REPLY_GET_SM_LOG &rep) {
        int st = srvapi::writeFile(path, rep.data, rep.data_count);
        // The value is reported only when the file was written, so after a failure the caller's
        // variable is unchanged.
        if (st == SRV_OK)
            *value = rep.u8_a;
        return st;
    });
}

int srv_sm_log_data_free(uint8_t *data)
{
    free(data);
    return SRV_OK;
}
