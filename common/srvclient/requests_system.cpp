/* Product information and certificate, TLS version, time, S9P pass-through,
 * data disk usage and the SM log. */
#include "srv_api_util.h"

using namespace srvapi;

int srv_get_data_disk_space_usage(srv_client *h, uint64_t *total, uint64_t *available, uint64_t *third)
{
    if (!h || !total || !available || !third)
        return SRV_ERR_NULL;
    CMD_GETDATADISKSPACEUSAGE req{};
    REPLY_GETDATADISKSPACEUSAGE rep;
    int st = srv_request_getdatadiskspaceusage(ctx(h), &req, &rep);
    if (st != SRV_OK)
        return st;
    *total = rep.total;
    *available = rep.available;
    *third = rep.u64_a;
    srv_release_getdatadiskspaceusage(ctx(h), &rep);
    return SRV_OK;
}

namespace {
/* One exchange of CMD_GETPRODUCTINFO. */
int productInfo(srv_client *h, REPLY_GETPRODUCTINFO *out)
{
    CMD_GETPRODUCTINFO req{};
    REPLY_GETPRODUCTINFO rep;
    int st = srv_request_getproductinfo(ctx(h), &req, &rep);
    if (st != SRV_OK)
        return st;
    *out = rep;
    srv_release_getproductinfo(ctx(h), &rep);
    return SRV_OK;
}
} // namespace

int srv_get_product_text_a(srv_client *h, char *text, uint32_t len)
{
    if (!h || !text)
        return SRV_ERR_NULL;
    REPLY_GETPRODUCTINFO info;
    int st = productInfo(h, &info);
    return st != SRV_OK ? st : copyFieldText(info.text_a, sizeof info.text_a, text, len);
}

int srv_get_product_text_b(srv_client *h, char *text, uint32_t len)
{
    if (!h || !text)
        return SRV_ERR_NULL;
    REPLY_GETPRODUCTINFO info;
    int st = productInfo(h, &info);
    return st != SRV_OK ? st : copyFieldText(info.text_b, sizeof info.text_b, text, len);
}

int srv_get_product_uuid_a(srv_client *h, char *text)
{
    if (!h || !text)
        return SRV_ERR_NULL;
    REPLY_GETPRODUCTINFO info;
    int st = productInfo(h, &info);
    return st != SRV_OK ? st : uuidText(info.uuid_a, text);
}

int srv_get_software_version(srv_client *h, uint32_t *a, uint32_t *b, uint32_t *c, uint32_t *d)
{
    if (!h || !a || !b || !c || !d)
        return SRV_ERR_NULL;
    REPLY_GETPRODUCTINFO info;
    int st = productInfo(h, &info);
    if (st != SRV_OK)
        return st;
    *a = info.software_version_1;
    *b = info.software_version_2;
    *c = info.software_version_3;
    *d = info.software_version_4;
    return SRV_OK;
}

int srv_get_hardware_version(srv_client *h, uint32_t *a, uint32_t *b, uint32_t *c, uint32_t *d)
{
    if (!h || !a || !b || !c || !d)
        return SRV_ERR_NULL;
    REPLY_GETPRODUCTINFO info;
    int st = productInfo(h, &info);
    if (st != SRV_OK)
        return st;
    /* The last two hardware numbers come out swapped; callers rely on it. */
    *a = info.hardware_version_1;
    *b = info.hardware_version_2;
    *c = info.hardware_version_4;
    *d = info.hardware_version_3;
    return SRV_OK;
}

int srv_get_product_cert(srv_client *h, uint32_t selector, uint32_t *size, uint8_t **data)
{
    if (!h || !size || !data)
        return SRV_ERR_NULL;
    CMD_GETPRODUCTCERT req{};
    req.cert_select = static_cast<uint8_t>(selector & 0xFF);
    REPLY_GETPRODUCTCERT rep;
    int st = srv_request_getproductcert(ctx(h), &req, &rep);
    if (st != SRV_OK)
        return st;
    uint8_t *copy = copyBlock(rep.data, rep.data_count);
    if (copy) {
        *size = rep.data_count;
        *data = copy;
    } else {
        st = SRV_ERR_NOMEM;
    }
    srv_release_getproductcert(ctx(h), &rep);
    return st;
}

int srv_get_product_cert_to_file(srv_client *h, uint32_t selector, const char *path)
{
    if (!h || !path)
        return SRV_ERR_NULL;
    CMD_GETPRODUCTCERT req{};
    req.cert_select = static_cast<uint8_t>(selector & 0xFF);
    REPLY_GETPRODUCTCERT rep;
    int st = srv_request_getproductcert(ctx(h), &req, &rep);
    if (st != SRV_OK)
        return st;
    st = writeFile(path, rep.data, rep.data_count);
    srv_release_getproductcert(ctx(h), &rep);
    return st;
}

int srv_product_cert_free(uint8_t *data)
{
    free(data);
    return SRV_OK;
}

int srv_get_tls_protocol_version(srv_client *h, uint32_t *a, uint32_t *b, uint32_t *c)
{
    if (!h || !a || !b || !c)
        return SRV_ERR_NULL;
    CMD_GETTLSPROTOCOLVERSION req{};
    REPLY_GETTLSPROTOCOLVERSION rep;
    int st = srv_request_gettlsprotocolversion(ctx(h), &req, &rep);
    if (st != SRV_OK)
        return st;
    *a = rep.version_1;
    *b = rep.version_2;
    *c = rep.version_3;
    srv_release_gettlsprotocolversion(ctx(h), &rep);
    return SRV_OK;
}

int srv_get_time(srv_client *h, uint64_t *time, uint32_t selector)
{
    if (!h || !time)
        return SRV_ERR_NULL;
    CMD_GETTIME req{};
    req.flag = static_cast<uint8_t>(selector & 0xFF);
    REPLY_GETTIME rep;
    int st = srv_request_gettime(ctx(h), &req, &rep);
    if (st != SRV_OK)
        return st;
    *time = rep.time;
    srv_release_gettime(ctx(h), &rep);
    return SRV_OK;
}

int srv_set_time(srv_client *h, uint64_t time, uint32_t selector)
{
    if (!h)
        return SRV_ERR_NULL;
    CMD_SETTIME req{};
    req.flag = static_cast<uint8_t>(selector & 0xFF);
    req.time = time;
    REPLY_SETTIME rep;
    int st = srv_request_settime(ctx(h), &req, &rep);
    if (st == SRV_OK)
        srv_release_settime(ctx(h), &rep);
    return st;
}

int srv_get_date_time(srv_client *h, char *text, uint32_t len, uint32_t selector)
{
    if (!h || !text)
        return SRV_ERR_NULL;
    CMD_GETDATETIME req{};
    req.flag = static_cast<uint8_t>(selector & 0xFF);
    REPLY_GETDATETIME rep;
    int st = srv_request_getdatetime(ctx(h), &req, &rep);
    if (st != SRV_OK)
        return st;
    st = copyFieldText(rep.date_time, sizeof rep.date_time, text, len);
    srv_release_getdatetime(ctx(h), &rep);
    return st;
}

int srv_set_date_time(srv_client *h, const char *text, uint32_t selector)
{
    if (!h || !text)
        return SRV_ERR_NULL;
    CMD_SETDATETIME req{};
    req.flag = static_cast<uint8_t>(selector & 0xFF);
    putFieldText(req.date_time, sizeof req.date_time, text);
    REPLY_SETDATETIME rep;
    int st = srv_request_setdatetime(ctx(h), &req, &rep);
    if (st == SRV_OK)
        srv_release_setdatetime(ctx(h), &rep);
    return st;
}

int srv_send_s9p(srv_client *h, const uint8_t *data, uint32_t length, uint8_t *destination, uint32_t capacity,
                 uint32_t *reply_length)
{
    if (!h || (!data && length) || !reply_length || (!destination && capacity))
        return SRV_ERR_NULL;
    CMD_SENDS9P req{};
    req.data_count = length;
    req.data = const_cast<uint8_t *>(data);
    REPLY_SENDS9P rep;
    int st = srv_request_sends9p(ctx(h), &req, &rep);
    if (st != SRV_OK)
        return st;
    if (rep.data_count > capacity) {
        st = SRV_ERR_RANGE;
    } else {
        if (rep.data_count)
            memcpy(destination, rep.data, rep.data_count);
        *reply_length = rep.data_count;
    }
    srv_release_sends9p(ctx(h), &rep);
    return st;
}

/* SM log */
struct srv_sm_log_query {
    CMD_GET_SM_LOG q;
};

srv_sm_log_query *srv_sm_log_query_new(void)
{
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
    query->q.u8_a = static_cast<uint8_t>(value & 0xFF);
    return SRV_OK;
}

int srv_sm_log_query_set_u8_b(srv_sm_log_query *query, uint32_t value)
{
    if (!query)
        return SRV_ERR_NULL;
    query->q.u8_b = static_cast<uint8_t>(value & 0xFF);
    return SRV_OK;
}

int srv_sm_log_query_set_u32_a_b(srv_sm_log_query *query, uint32_t u32_a, uint32_t u32_b)
{
    if (!query)
        return SRV_ERR_NULL;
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
    uint8_t bytes[16];
    int st = parseUuid(text, bytes);
    if (st == SRV_OK)
        memcpy(query->q.uuid_a, bytes, sizeof bytes);
    return st;
}

int srv_sm_log_query_set_uuid_b(srv_sm_log_query *query, const char *text)
{
    if (!query)
        return SRV_ERR_NULL;
    uint8_t bytes[16];
    int st = parseUuid(text, bytes);
    if (st == SRV_OK)
        memcpy(query->q.uuid_b, bytes, sizeof bytes);
    return st;
}

int srv_get_sm_log(srv_client *h, const srv_sm_log_query *query, uint32_t *size, uint8_t **data, uint32_t *value)
{
    if (!h || !query || !size || !data || !value)
        return SRV_ERR_NULL;
    REPLY_GET_SM_LOG rep;
    int st = srv_request_get_sm_log(ctx(h), &query->q, &rep);
    if (st != SRV_OK)
        return st;
    uint8_t *copy = copyBlock(rep.data, rep.data_count);
    if (copy) {
        *size = rep.data_count;
        *data = copy;
        *value = rep.u8_a;
    } else {
        st = SRV_ERR_NOMEM;
    }
    srv_release_get_sm_log(ctx(h), &rep);
    return st;
}

int srv_get_sm_log_to_file(srv_client *h, const srv_sm_log_query *query, const char *path, uint32_t *value)
{
    if (!h || !query || !path || !value)
        return SRV_ERR_NULL;
    REPLY_GET_SM_LOG rep;
    int st = srv_request_get_sm_log(ctx(h), &query->q, &rep);
    if (st != SRV_OK)
        return st;
    st = writeFile(path, rep.data, rep.data_count);
    if (st == SRV_OK)
        *value = rep.u8_a;
    srv_release_get_sm_log(ctx(h), &rep);
    return st;
}

int srv_sm_log_data_free(uint8_t *data)
{
    free(data);
    return SRV_OK;
}
