/* Helpers shared by the public functions of the management client. */
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <errno.h>
#include <unistd.h>

#include "catalog.h"
#include "srv_api.h"
#include "srv_requests.h"
#include "srv_text.h"

namespace srvapi {

/* The longest document one request can carry: the value holds the sequence
 * number too, and its length is written in three bytes. */
constexpr uint32_t kMaxDocument = SRV_MAX_REQUEST_VALUE - 4;

/* Context of a connected handle (NULL for a NULL handle). */
inline srv_protocol *ctx(srv_client *h) { return srv_client_context(h); }

using RequestFn = int (*)(srv_protocol *, const void *, void *);
using ReleaseFn = void (*)(srv_protocol *, void *);

/* One exchange of a request for a reply of type Rep. On success use (reply)
 * runs and the reply is released; the exchange's status, else use's, is
 * returned. A failed exchange has already released its reply. */
template <typename Rep, typename Req, typename Use>
int exchange(srv_client *h, RequestFn request, ReleaseFn release, const Req &req, Use use)
{
    Rep rep;
    int st = request(ctx(h), &req, &rep);
    if (st != SRV_OK)
        return st;
    st = use(rep);
    release(ctx(h), &rep);
    return st;
}

/* The same for a reply whose content the caller does not need. */
template <typename Rep, typename Req> int exchange(srv_client *h, RequestFn request, ReleaseFn release, const Req &req)
{
    return exchange<Rep>(h, request, release, req, [](const Rep &) { return SRV_OK; });
}

/* Only the low byte of a selector or switch travels. */
inline uint8_t lowByte(uint32_t v) { return static_cast<uint8_t>(v & 0xFF); }

/* A fixed text field: NUL-terminated, or filling the whole field. */
inline int copyFieldText(const uint8_t *field, size_t width, char *text, uint32_t len)
{
    if (!text)
        return SRV_ERR_NULL;
    size_t n = strnlen(reinterpret_cast<const char *>(field), width);
    if (n > len)
        return SRV_ERR_RANGE;
    memcpy(text, field, n);
    text[n] = '\0';
    return SRV_OK;
}

/* A block of n bytes as text (no terminator in the block). */
inline int copyBlockText(const uint8_t *block, uint32_t n, char *text, uint32_t len)
{
    if (!text)
        return SRV_ERR_NULL;
    if (n > len)
        return SRV_ERR_RANGE;
    if (n)
        memcpy(text, block, n);
    text[n] = '\0';
    return SRV_OK;
}

/* Copies text into a fixed field of width bytes, cut to width - 1 characters
 * and terminated; the rest of the field is zero. */
inline void putFieldText(uint8_t *field, size_t width, const char *text)
{
    memset(field, 0, width);
    size_t n = strnlen(text, width - 1);
    memcpy(field, text, n);
}

inline int uuidText(const uint8_t *bytes, char *text)
{
    if (!text)
        return SRV_ERR_NULL;
    srv_uuid_format(bytes, text);
    return SRV_OK;
}

inline int parseUuid(const char *text, uint8_t bytes[16])
{
    if (!text)
        return SRV_ERR_NULL;
    return srv_uuid_parse(text, bytes) == 0 ? SRV_OK : SRV_ERR_UUID;
}

inline int timeText(uint64_t t, char *text, uint32_t len)
{
    if (!text)
        return SRV_ERR_NULL;
    char buf[64];
    srv_time_format_iso8601(static_cast<int64_t>(t), buf, 0);
    size_t n = strlen(buf);
    if (n > len)
        return SRV_ERR_RANGE;
    memcpy(text, buf, n + 1);
    return SRV_OK;
}

/* A copy of n bytes in a new block (at least one byte is allocated, so an
 * empty document still gives a block); NULL when out of memory. */
inline uint8_t *copyBlock(const uint8_t *src, uint32_t n)
{
    uint8_t *p = static_cast<uint8_t *>(calloc(n ? n : 1, 1));
    if (p && n)
        memcpy(p, src, n);
    return p;
}

/* Writes n bytes to the file at path: 0 or 1004. The bytes go to a
 * temporary file in the same folder that is renamed over the old file only
 * once it is complete, so a failure or a crash leaves the old file whole. */
inline int writeFile(const char *path, const uint8_t *data, uint32_t n)
{
    if (!path)
        return SRV_ERR_NULL;
    const size_t len = strlen(path);
    char *temp = static_cast<char *>(malloc(len + 8));
    if (!temp)
        return SRV_ERR_NOMEM;
    memcpy(temp, path, len);
    memcpy(temp + len, ".XXXXXX", 8);
    const int fd = mkstemp(temp);
    if (fd < 0) {
        free(temp);
        return SRV_ERR_FILE;
    }
    /* The permissions a newly created file would have had. */
    const mode_t mask = umask(0);
    umask(mask);
    bool ok = fchmod(fd, 0666 & ~mask) == 0;
    uint32_t done = 0;
    while (ok && done < n) {
        const ssize_t w = write(fd, data + done, n - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            ok = false;
        else
            done += static_cast<uint32_t>(w);
    }
    ok = ok && fsync(fd) == 0;
    if (close(fd) != 0)
        ok = false;
    ok = ok && rename(temp, path) == 0;
    if (!ok)
        unlink(temp);
    free(temp);
    return ok ? SRV_OK : SRV_ERR_FILE;
}

/* Reads the whole file at path into a new zeroed block: 0, 1004 (cannot be
 * examined, opened or read whole, or larger than a request can carry) or
 * 1002. The caller releases *data. */
inline int readFile(const char *path, uint8_t **data, uint32_t *size)
{
    *data = nullptr;
    *size = 0;
    if (!path)
        return SRV_ERR_NULL;
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<uint64_t>(st.st_size) > kMaxDocument)
        return SRV_ERR_FILE;
    FILE *f = fopen(path, "rb");
    if (!f)
        return SRV_ERR_FILE;
    uint32_t n = static_cast<uint32_t>(st.st_size);
    uint8_t *buf = static_cast<uint8_t *>(calloc(n ? n : 1, 1));
    if (!buf) {
        fclose(f);
        return SRV_ERR_NOMEM;
    }
    if (n && fread(buf, 1, n, f) != n) {
        free(buf);
        fclose(f);
        return SRV_ERR_FILE;
    }
    fclose(f);
    *data = buf;
    *size = n;
    return SRV_OK;
}

} // namespace srvapi
