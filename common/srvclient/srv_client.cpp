#include "srv_client.h"

#include "ipv4text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <openssl/ssl.h>

struct srv_client {
    char host[SRV_HOST_MAX + 1];
    srv_protocol protocol;
    srv_socket_io io; // socket and receive time-out of plain mode
    tls_conn *tls;
    uint32_t tls_flag;
    char cert_file[SRV_PATH_MAX + 1];
    char key_file[SRV_PATH_MAX + 1];
    char ca_file[SRV_PATH_MAX + 1];
    int port;
    int tls_port;
    int exchange_timeout_ms;
    int (*stop)(void *);
    void *stop_user;
};

namespace {

int set_path(char *field, const char *path)
{
    if (!path) {
        field[0] = '\0';
        return SRV_OK;
    }
    if (std::strlen(path) > SRV_PATH_MAX)
        return SRV_ERR_RANGE;
    std::strcpy(field, path);
    return SRV_OK;
}

int default_exchange_timeout()
{
    const char *text = std::getenv(SRV_EXCHANGE_TIMEOUT_ENV);
    if (text && *text) {
        char *end = nullptr;
        const long ms = std::strtol(text, &end, 10);
        if (end && *end == '\0' && ms > 0 && ms <= 24L * 3600 * 1000)
            return static_cast<int>(ms);
    }
    return SRV_DEFAULT_EXCHANGE_TIMEOUT_MS;
}

// The handle's limits go into its context after every set-up of it.
void bind_limits(srv_client *h)
{
    h->protocol.exchange_timeout_ms = h->exchange_timeout_ms;
    h->protocol.stop = h->stop;
    h->protocol.stop_user = h->stop_user;
}

// A connect is held to the limit and stop check of one exchange, from its
// start: a peer that trickles its handshake, or one that never completes
// the TCP connect after the probe, is given up as a trickling reply is.
srv_limit connect_limit(const srv_client *h)
{
    srv_limit limit{};
    limit.deadline_ms = h->exchange_timeout_ms > 0 ? srv_clock_ms() + h->exchange_timeout_ms : 0;
    limit.stop = h->stop;
    limit.stop_user = h->stop_user;
    return limit;
}

} // namespace

extern "C" {

void srv_client_init(srv_client *h)
{
    if (!h)
        return;
    std::memset(h, 0, sizeof *h);
    h->io.sock = -1;
    h->io.recv_timeout_ms = SRV_DEFAULT_RECV_TIMEOUT_MS;
    h->tls = nullptr;
    h->port = SRV_PORT;
    h->tls_port = SRV_TLS_PORT;
    // An unconnected handle fails its exchanges with status 1 instead of
    // reaching an uninitialised context.
    h->exchange_timeout_ms = default_exchange_timeout();
    srv_protocol_setup(&h->protocol);
    bind_limits(h);
    h->protocol.user = &h->io;
    h->protocol.read = srv_socket_read;
    h->protocol.write = srv_socket_write;
}

srv_client *srv_client_new(void)
{
    srv_client *h = static_cast<srv_client *>(std::malloc(sizeof(srv_client)));
    if (h)
        srv_client_init(h);
    return h;
}

int srv_client_free(srv_client *h)
{
    if (!h)
        return SRV_ERR_NULL;
    if (h->protocol.PackerTbl)
        ProtocolRelease(&h->protocol);
    if (h->tls_flag) {
        if (h->tls)
            tls_close(h->tls);
        tls_free_contexts();
    } else if (h->io.sock >= 0) {
        ::close(h->io.sock);
    }
    std::free(h);
    return SRV_OK;
}

int srv_set_cert_file(srv_client *h, const char *path)
{
    return h ? set_path(h->cert_file, path) : SRV_ERR_NULL;
}

int srv_set_key_file(srv_client *h, const char *path)
{
    return h ? set_path(h->key_file, path) : SRV_ERR_NULL;
}

int srv_set_ca_file(srv_client *h, const char *path)
{
    return h ? set_path(h->ca_file, path) : SRV_ERR_NULL;
}

int srv_set_ports(srv_client *h, int port, int tls_port)
{
    if (!h)
        return SRV_ERR_NULL;
    if (port <= 0 || port > 65535 || tls_port <= 0 || tls_port > 65535)
        return SRV_ERR_RANGE;
    h->port = port;
    h->tls_port = tls_port;
    return SRV_OK;
}

int srv_check_tls_config(srv_client *h)
{
    if (!h)
        return SRV_ERR_NULL;
    const bool cert = h->cert_file[0] != '\0';
    const bool key = h->key_file[0] != '\0';
    if (cert != key)
        return SRV_ERR_TLS_CONFIG;
    h->tls_flag = cert ? 1 : 0;
    return SRV_OK;
}

void srv_protocol_setup(srv_protocol *ctx)
{
    ProtocolInit(ctx, PackerTbl, &srv_field_codec, nullptr);
}

int srv_set_exchange_timeout(srv_client *h, int ms)
{
    if (!h)
        return SRV_ERR_NULL;
    h->exchange_timeout_ms = ms > 0 ? ms : 0;
    bind_limits(h);
    return SRV_OK;
}

int srv_get_exchange_timeout(const srv_client *h)
{
    return h ? h->exchange_timeout_ms : 0;
}

int srv_set_stop_check(srv_client *h, int (*stop)(void *user), void *user)
{
    if (!h)
        return SRV_ERR_NULL;
    h->stop = stop;
    h->stop_user = stop ? user : nullptr;
    bind_limits(h);
    return SRV_OK;
}

srv_protocol *srv_client_context(srv_client *h)
{
    return h ? &h->protocol : nullptr;
}

int srv_client_is_tls(const srv_client *h)
{
    return h && h->tls_flag ? 1 : 0;
}

int srv_connect(srv_client *h, const char *host, int recv_timeout_ms)
{
    if (!h || !host)
        return SRV_ERR_NULL;
    if (std::strlen(host) > SRV_HOST_MAX)
        return SRV_ERR_RANGE;
    // Kept without leading zeros: the TLS layer resolves the text again and
    // matches it against the server's certificate.
    uint8_t octets[4];
    if (!ipv4_parse_text(host, octets))
        return SRV_ERR_CONNECT;
    ipv4_format(octets, h->host);
    const srv_limit limit = connect_limit(h);
    if (!srv_probe_port(h->host, h->port))
        return SRV_ERR_CONNECT;
    int st = srv_check_tls_config(h);
    if (st)
        return st;
    if (h->tls_flag) {
        tls_set_file(TLS_CLIENT_CERT_FILE, h->cert_file);
        tls_set_file(TLS_CLIENT_KEY_FILE, h->key_file);
        tls_set_ca_file(h->ca_file[0] ? h->ca_file : nullptr);
        if (tls_init_context(TLS_CLIENT) != 0)
            return SRV_ERR_CONNECT;
        char address[64];
        int n = std::snprintf(address, sizeof address, "%s:%d", h->host, h->tls_port);
        if (n < 0 || n >= static_cast<int>(sizeof address))
            return SRV_ERR_CONNECT;
        tls_conn *c = tls_client_connect_limited(address, &limit);
        if (!c)
            return SRV_ERR_CONNECT; // never falls back to the clear port
        h->tls = c;
        // Milliseconds as in plain mode: 0 must not turn into "no limit",
        // a negative time-out waits without one.
        tls_set_timeout_ms(c, recv_timeout_ms > 0 ? recv_timeout_ms : recv_timeout_ms == 0 ? 1 : 0);
        h->io.recv_timeout_ms = recv_timeout_ms;
        srv_protocol_setup(&h->protocol);
        bind_limits(h);
        h->protocol.user = c;
        h->protocol.read = tls_io_read;
        h->protocol.write = tls_io_write;
        return SRV_OK;
    }
    srv_protocol_setup(&h->protocol);
    bind_limits(h);
    h->io.recv_timeout_ms = recv_timeout_ms;
    h->protocol.user = &h->io;
    h->protocol.read = srv_socket_read;
    h->protocol.write = srv_socket_write;
    int s = srv_tcp_connect_limited(h->host, h->port, &limit);
    if (s < 0)
        return SRV_ERR_CONNECT;
    h->io.sock = s;
    return SRV_OK;
}

int srv_dll_entry(void *, unsigned long reason, void *)
{
    // No socket layer start-up on this platform; attach loads the TLS
    // library's algorithms and error strings.
    if (reason == 1) {
        std::printf("WSAStartup\n");
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    } else if (reason == 0) {
        std::printf("WSACleanup\n");
    }
    return 1;
}

} // extern "C"
