/*
 * Runs TLS connections over OpenSSL for both ends, with every wait on a connected socket done
 * outside OpenSSL so that it can time out. Settings are first stored in globals, tls_init_context
 * then builds the client or server context from them, and only after that can
 * tls_client_connect_limited or tls_listen succeed. Both ends make the socket non-blocking and
 * share one handshake loop. Reads and writes then go through tls_transfer, which retries until
 * data moves, the time runs out or the connection fails. A failed connection stays failed and can
 * only be closed.
 */
#include "tls.h"

#include <arpa/inet.h>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "srv_socket.h"

// One type serves two roles: a connection has ssl set, a listener has bio and ctx. tls_socket and
// tls_close tell them apart by which pointers are set, so unused ones must stay null.
struct tls_conn {
    SSL *ssl;
    // Set by tls_transfer and not reset; later reads and writes then return -1 without touching
    // ssl.
    int failed;
    BIO *bio;        // accept BIO of a listener
    int timeout_ms;  // per socket wait; 0 = no limit
    SSL_CTX *ctx;    // listener: the server context it accepts with (own reference)
};

namespace {

// No lock guards these globals, so settings and contexts must not change while another thread
// connects or listens.
SSL_CTX *g_client_ctx = nullptr;
SSL_CTX *g_server_ctx = nullptr;
// Indexed by the tls_set_file types 1..5, so slot 0 stays unused. The pointers are borrowed.
const void *g_settings[6] = {};
std::string g_ca_file; // copied: the caller's text may go away

// Empties the calling thread's OpenSSL error queue as it prints, so old entries do not distort a
// later SSL_get_error.
void print_errors(const char *text)
{
    std::printf("%s\n", text);
    unsigned long e;
    char line[256];
    while ((e = ERR_get_error()) != 0) {
        ERR_error_string_n(e, line, sizeof line);
        std::printf("%s\n", line);
    }
}

// A stored time-out of 0 means no limit, which the wait functions are given as -1.
int wait_ms(int timeout_ms)
{
    return timeout_ms > 0 ? timeout_ms : -1;
}

int conn_fd(SSL *ssl)
{
    return ssl ? SSL_get_fd(ssl) : -1;
}

// Legacy peers speak TLS 1.0 with AES128-SHA: this context alone accepts
// that, while the highest version both sides know is still negotiated.
void allow_legacy(SSL_CTX *ctx)
{
    SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
    // A maximum of 0 stands for the highest version the linked OpenSSL supports.
    SSL_CTX_set_max_proto_version(ctx, 0);
    // Recent OpenSSL releases rule out TLS 1.0 at level 1 and above, so the minimum version set
    // here takes effect only at level 0.
    SSL_CTX_set_security_level(ctx, 0);
}

// Keeps OpenSSL's own verdict; returning 1 regardless would accept a chain that failed
// verification.
int pass_through_verify(int preverify_ok, X509_STORE_CTX *)
{
    return preverify_ok;
}

// A configured CA file replaces the system's default locations; the two are not combined.
bool load_trust(SSL_CTX *ctx)
{
    if (!g_ca_file.empty())
        return SSL_CTX_load_verify_locations(ctx, g_ca_file.c_str(), nullptr) == 1;
    return SSL_CTX_set_default_verify_paths(ctx) == 1;
}

SSL_CTX *build_client()
{
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx)
        return nullptr;
    allow_legacy(ctx);
    const char *chain = static_cast<const char *>(g_settings[TLS_CLIENT_CERT_FILE]);
    const char *key = static_cast<const char *>(g_settings[TLS_CLIENT_KEY_FILE]);
    bool ok = true;
    // The client certificate is optional: a null or empty path skips it. It is loaded before the
    // key because SSL_CTX_check_private_key compares the key with the certificate already in the
    // context, so a key without a chain fails.
    if (chain && *chain && SSL_CTX_use_certificate_chain_file(ctx, chain) != 1) {
        print_errors("Error loading certficate from file");
        ok = false;
    }
    if (ok && key && *key &&
        (SSL_CTX_use_PrivateKey_file(ctx, key, SSL_FILETYPE_PEM) != 1 || SSL_CTX_check_private_key(ctx) != 1)) {
        print_errors("Error loading client private key");
        ok = false;
    }
    if (ok && !load_trust(ctx)) {
        print_errors("Error loading trusted certificates");
        ok = false;
    }
    if (ok) {
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, pass_through_verify);
        SSL_CTX_set_verify_depth(ctx, 4);
        // This list governs TLS 1.2 and below; TLS 1.3 suites are configured separately and stay
        // available.
        if (SSL_CTX_set_cipher_list(ctx, "AES128-SHA") != 1) {
            print_errors("Error setting cipher list");
            ok = false;
        }
    }
    if (!ok) {
        SSL_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

SSL_CTX *build_server()
{
    SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx)
        return nullptr;
    allow_legacy(ctx);
    const char *chain = static_cast<const char *>(g_settings[TLS_SERVER_CERT_FILE]);
    // The key is an object, not a path. The context takes its own reference, so the caller still
    // owns and frees this one.
    EVP_PKEY *key = static_cast<EVP_PKEY *>(const_cast<void *>(g_settings[TLS_SERVER_KEY]));
    auto cb = reinterpret_cast<int (*)(int, X509_STORE_CTX *)>(const_cast<void *>(g_settings[TLS_SERVER_VERIFY_CB]));
    bool ok = true;
    // Unlike the client, a server cannot be built without both a chain and a key.
    if (!chain || !*chain || SSL_CTX_use_certificate_chain_file(ctx, chain) != 1) {
        print_errors("Error loading certficate from file");
        ok = false;
    }
    if (ok && (!key || SSL_CTX_use_PrivateKey(ctx, key) != 1 || SSL_CTX_check_private_key(ctx) != 1)) {
        print_errors("Error loading server private key");
        ok = false;
    }
    if (ok && !load_trust(ctx)) {
        print_errors("Error loading trusted certificates");
        ok = false;
    }
    if (ok) {
        if (!g_ca_file.empty()) {
            // These names tell clients which issuers the server accepts. The context takes
            // ownership of the list; if it cannot be loaded, set-up goes on without it, since
            // verification relies on load_trust.
            STACK_OF(X509_NAME) *names = SSL_load_client_CA_file(g_ca_file.c_str());
            if (names)
                SSL_CTX_set_client_CA_list(ctx, names);
        }
        // Without SSL_VERIFY_FAIL_IF_NO_PEER_CERT a client that sends no certificate would still
        // be let in. A registered callback replaces pass_through_verify and has the final say on
        // each verification result.
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, cb ? cb : pass_through_verify);
        SSL_CTX_set_options(ctx, SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION);
        if (SSL_CTX_set_cipher_list(ctx, "AES128-SHA") != 1) {
            print_errors("Error setting cipher list");
            ok = false;
        }
    }
    if (!ok) {
        SSL_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

// Runs a handshake step until done; 1 on success. Each wait lasts at most
// timeout_ms, and all of them end at the limit: a peer that sends a byte just
// inside every wait cannot stretch the handshake without end.
template <typename Step> int handshake(SSL *ssl, int timeout_ms, const srv_limit *limit, Step step)
{
    for (;;) {
        int r = step(ssl);
        if (r == 1)
            return 1;
        // Must directly follow the step on the same thread, because SSL_get_error also looks at
        // that thread's error queue.
        int e = SSL_get_error(ssl, r);
        if (e == SSL_ERROR_WANT_READ) {
            if (srv_wait_readable_limited(conn_fd(ssl), timeout_ms, limit) <= 0)
                return 0;
        } else if (e == SSL_ERROR_WANT_WRITE) {
            if (srv_wait_writable_limited(conn_fd(ssl), timeout_ms, limit) <= 0)
                return 0;
        } else if (e == SSL_ERROR_WANT_CONNECT || e == SSL_ERROR_WANT_ACCEPT) {
            continue;
        } else {
            return 0;
        }
    }
}

// When the certificate names addresses or host names, host must be among them.
bool peer_names_host(SSL *ssl, const std::string &host)
{
    // Returns a reference of our own, released by X509_free below.
    X509 *cert = SSL_get1_peer_certificate(ssl);
    if (!cert)
        return false;
    bool named = false;
    GENERAL_NAMES *names = static_cast<GENERAL_NAMES *>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    if (names) {
        for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
            const GENERAL_NAME *n = sk_GENERAL_NAME_value(names, i);
            if (n->type == GEN_DNS || n->type == GEN_IPADD)
                named = true;
        }
        GENERAL_NAMES_free(names);
    }
    bool ok = true;
    if (named) {
        // X509_check_ip_asc gives a negative result when host is not an IP address, so only 1
        // counts as a match and a host name goes on to the second test. The flag keeps the
        // subject's common name out of the comparison.
        ok = X509_check_ip_asc(cert, host.c_str(), 0) == 1 ||
             X509_check_host(cert, host.c_str(), host.size(), X509_CHECK_FLAG_NEVER_CHECK_SUBJECT, nullptr) == 1;
    }
    X509_free(cert);
    return ok;
}

tls_conn *new_conn()
{
    // Zeroed memory is a valid start: no ssl, no listener, not failed, no time limit.
    tls_conn *c = static_cast<tls_conn *>(std::calloc(1, sizeof(tls_conn)));
    if (!c)
        std::printf("Failed to create TLS object\n");
    return c;
}

} // namespace

extern "C" {

int tls_set_file(int type, const void *value)
{
    // Keeps the index inside g_settings; the stored value has no effect until tls_init_context
    // next runs.
    if (type < 1 || type > 5)
        return -1;
    g_settings[type] = value;
    return 0;
}

void tls_set_ca_file(const char *path)
{
    g_ca_file = path ? path : "";
}

int tls_thread_setup(void)
{
    // The library locks for itself since OpenSSL 1.1: nothing to install.
    return 1;
}

int tls_thread_cleanup(void)
{
    return 0;
}

void tls_fatal(const char *file, int line, const char *text)
{
    std::printf("%s:%d: %s\n", file, line, text);
    print_errors("TLS fatal error");
    std::exit(-1);
}

int tls_init_context(int type)
{
    assert((type & (TLS_CLIENT | TLS_SERVER)) && "(type & (TLS_CLIENT|TLS_SERVER))");
    if (!tls_thread_setup() || OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                                                nullptr) != 1)
        return -1;
    (void)RAND_load_file("/dev/urandom", 1024);
    if (type & TLS_CLIENT) {
        // Open connections and listeners hold their own references, so they outlive the replaced
        // context. If the build fails the global is left null and new connections are refused.
        SSL_CTX_free(g_client_ctx);
        g_client_ctx = build_client();
        if (!g_client_ctx) {
            print_errors("Error creating client SSL_CTX object");
            return -1;
        }
    }
    if (type & TLS_SERVER) {
        SSL_CTX_free(g_server_ctx);
        g_server_ctx = build_server();
        if (!g_server_ctx) {
            print_errors("Error creating server SSL_CTX object");
            return -1;
        }
    }
    return 0;
}

// Clearing the pointers makes a second call harmless and lets tls_client_connect and tls_listen
// return NULL until the next set-up.
void tls_free_contexts(void)
{
    SSL_CTX_free(g_client_ctx);
    SSL_CTX_free(g_server_ctx);
    g_client_ctx = nullptr;
    g_server_ctx = nullptr;
}

tls_conn *tls_client_connect(const char *address)
{
    return tls_client_connect_limited(address, nullptr);
}

tls_conn *tls_client_connect_limited(const char *address, const srv_limit *limit)
{
    if (!address || !g_client_ctx)
        return nullptr;
    std::string addr(address);
    // The last colon separates the port: "host:443" gives "host". This part serves only the
    // certificate check; the BIO gets the whole address.
    size_t colon = addr.rfind(':');
    std::string host = colon == std::string::npos ? addr : addr.substr(0, colon);
    tls_conn *c = new_conn();
    if (!c)
        return nullptr;
    BIO *bio = BIO_new_connect(address);
    if (!bio) {
        print_errors("Error creating connection BIO");
        std::free(c);
        return nullptr;
    }
    if (BIO_set_nbio(bio, 1) != 1) {
        print_errors("Failed to set non-blocking mode");
        BIO_free_all(bio);
        std::free(c);
        return nullptr;
    }
    // Without blocking, so that the wait for the connection keeps the limit.
    for (;;) {
        // On a non-blocking BIO this returns at once while the connection is pending. The socket
        // turns writable when the attempt ends either way, and the next call reports the outcome.
        // The wait itself has no time-out of its own (-1), so only limit can end it early.
        if (BIO_do_connect(bio) > 0)
            break;
        const int fd = static_cast<int>(BIO_get_fd(bio, nullptr));
        if (!BIO_should_retry(bio) || fd < 0 || srv_wait_writable_limited(fd, -1, limit) <= 0) {
            print_errors("Error connecting to server");
            BIO_free_all(bio);
            std::free(c);
            return nullptr;
        }
    }
    // The handshake depends on this: on a blocking socket SSL_connect would sit inside the read,
    // and neither the wait time nor the limit could end it.
    if (!srv_set_nonblocking(static_cast<int>(BIO_get_fd(bio, nullptr)))) {
        print_errors("Failed to set non-blocking mode");
        BIO_free_all(bio);
        std::free(c);
        return nullptr;
    }
    c->ssl = SSL_new(g_client_ctx);
    if (!c->ssl) {
        print_errors("Error creating SSL object");
        BIO_free_all(bio);
        std::free(c);
        return nullptr;
    }
    // From here ssl owns the BIO and its socket, so the failure path calls only SSL_free; freeing
    // bio as well would release it twice.
    SSL_set_bio(c->ssl, bio, bio);
    bool ok = handshake(c->ssl, 10000, limit, [](SSL *s) { return SSL_connect(s); });
    // The peer's certificate is known only after the handshake, so the name is checked before the
    // connection is handed out.
    if (ok && !peer_names_host(c->ssl, host)) {
        std::printf("Server certificate does not name %s\n", host.c_str());
        ok = false;
    }
    if (!ok) {
        print_errors("Failed to connect");
        SSL_free(c->ssl);
        std::free(c);
        return nullptr;
    }
    return c;
}

// Reads into rbuf or writes wbuf, waiting as OpenSSL asks. A read that times
// out leaves the connection usable (-2); a write that times out, or any other
// failure, marks it failed.
static long tls_transfer(tls_conn *c, void *rbuf, const void *wbuf, uint32_t n, int limit_ms)
{
    // OpenSSL takes an int length, so a larger n is cut to INT32_MAX. A read may also return fewer
    // bytes than asked, and callers must go by the returned count.
    const int len = static_cast<int>(n > INT32_MAX ? INT32_MAX : n);
    for (;;) {
        // A null rbuf is what selects writing.
        const int r = rbuf ? SSL_read(c->ssl, rbuf, len) : SSL_write(c->ssl, wbuf, len);
        if (r > 0)
            return r;
        int w;
        // The wait follows what OpenSSL asks for, not the direction of the call, as a read may
        // need to send protocol data first and a write may need to receive some.
        switch (SSL_get_error(c->ssl, r)) {
        case SSL_ERROR_WANT_READ:
            w = srv_wait_readable(conn_fd(c->ssl), limit_ms);
            break;
        case SSL_ERROR_WANT_WRITE:
            w = srv_wait_writable(conn_fd(c->ssl), limit_ms);
            break;
        // An orderly close by the peer lands here too, so end of stream is reported as -1.
        default:
            w = -1;
        }
        if (w > 0)
            continue;
        if (w == 0 && rbuf)
            return -2;
        // After a write times out, part of a record may already be on the wire, so no other data
        // could follow it correctly.
        c->failed = 1;
        return w == 0 ? -2 : -1;
    }
}

long tls_read(tls_conn *c, void *buf, uint32_t n, int timeout_s)
{
    assert(c && c->ssl);
    if (c->failed)
        return -1;
    return tls_transfer(c, buf, nullptr, n, timeout_s > 0 ? timeout_s * 1000 : -1);
}

long tls_write(tls_conn *c, const void *buf, uint32_t n, int timeout_s)
{
    assert(c && c->ssl);
    if (c->failed)
        return -1;
    return tls_transfer(c, nullptr, buf, n, timeout_s > 0 ? timeout_s * 1000 : -1);
}

// The adapters wait in milliseconds, so a short receive time-out stays short.
static long tls_io_rw(tls_conn *c, void *rbuf, const void *wbuf, uint32_t n)
{
    if (!c || !c->ssl || c->failed)
        return -1;
    const long r = tls_transfer(c, rbuf, wbuf, n, wait_ms(c->timeout_ms));
    // For the adapters -2 means "try again later", which holds only for reads; a timed-out write
    // has already marked the connection failed.
    return (r == -2 && !rbuf) ? -1 : r;
}

long tls_io_read(void *user, void *dst, uint32_t n)
{
    return tls_io_rw(static_cast<tls_conn *>(user), dst, nullptr, n);
}

long tls_io_write(void *user, const void *src, uint32_t n)
{
    return tls_io_rw(static_cast<tls_conn *>(user), nullptr, src, n);
}

void tls_close(tls_conn *c)
{
    if (!c)
        return;
    if (c->ssl) {
        // OpenSSL forbids SSL_shutdown after a fatal error, so a failed connection goes straight
        // to SSL_free. Otherwise the closing notice is sent only in answer to one already
        // received.
        if (!c->failed) {
            if (SSL_get_shutdown(c->ssl) & SSL_RECEIVED_SHUTDOWN)
                SSL_shutdown(c->ssl);
            else
                SSL_clear(c->ssl);
        }
        SSL_free(c->ssl);
    }
    // Leftover errors would otherwise be seen by the next TLS call on this thread.
    ERR_clear_error();
    if (c->bio)
        BIO_free_all(c->bio);
    // Drops the reference taken in tls_listen; for a connection ctx is null and this does nothing.
    SSL_CTX_free(c->ctx);
    std::free(c);
}

int tls_set_timeout(tls_conn *c, int seconds)
{
    assert(c);
    // Whole seconds only: 1500 ms comes back as 1, so code that restores an earlier value exactly
    // needs tls_set_timeout_ms.
    int prev = c->timeout_ms / 1000;
    c->timeout_ms = seconds > 0 ? seconds * 1000 : 0;
    return prev;
}

int tls_set_timeout_ms(tls_conn *c, int ms)
{
    assert(c);
    int prev = c->timeout_ms;
    c->timeout_ms = ms > 0 ? ms : 0;
    return prev;
}

int tls_get_timeout_ms(const tls_conn *c)
{
    return c ? c->timeout_ms : 0;
}

int tls_socket(const tls_conn *c)
{
    if (!c)
        return -1;
    // A listener has no ssl, so its socket comes from the accept BIO.
    if (c->bio) {
        long fd = BIO_get_fd(c->bio, nullptr);
        return static_cast<int>(fd);
    }
    return conn_fd(c->ssl);
}

tls_conn *tls_listen(const char *address)
{
    if (!address || !g_server_ctx)
        return nullptr;
    tls_conn *c = new_conn();
    if (!c)
        return nullptr;
    c->bio = BIO_new_accept(address);
    if (!c->bio) {
        print_errors("Error creating server socket");
        std::free(c);
        return nullptr;
    }
    BIO_set_bind_mode(c->bio, BIO_BIND_REUSEADDR);
    // The first BIO_do_accept only creates and binds the socket, which is why the bind mode is set
    // before it; later calls, in tls_accept, take connections.
    if (BIO_do_accept(c->bio) <= 0) {
        print_errors("Error binding server socket");
        BIO_free_all(c->bio);
        std::free(c);
        return nullptr;
    }
    // The extra reference keeps the context alive for this listener when tls_init_context or
    // tls_free_contexts drops the global one.
    SSL_CTX_up_ref(g_server_ctx);
    c->ctx = g_server_ctx;
    return c;
}

int tls_listen_port(const tls_conn *listener)
{
    int fd = tls_socket(listener);
    if (fd < 0)
        return -1;
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // Asks the socket itself, since with port 0 the system chose the number at bind time.
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len) != 0)
        return -1;
    return ntohs(sa.sin_port);
}

tls_conn *tls_accept(tls_conn *listener)
{
    if (!listener || !listener->bio || !listener->ctx)
        return nullptr;
    // Waiting first bounds the accept below, which would otherwise block until a client arrives.
    // Without a time-out the wait is skipped.
    if (listener->timeout_ms > 0 && srv_wait_readable(tls_socket(listener), listener->timeout_ms) <= 0) {
        print_errors("Timeout expired");
        return nullptr;
    }
    if (BIO_do_accept(listener->bio) <= 0) {
        print_errors("Error accepting connection");
        return nullptr;
    }
    // Detaches the new connection from the accept BIO, leaving the listener ready for the next one
    // and the caller owning cbio.
    BIO *cbio = BIO_pop(listener->bio);
    if (!cbio)
        return nullptr;
    if (!srv_set_nonblocking(static_cast<int>(BIO_get_fd(cbio, nullptr)))) {
        print_errors("Failed to set non-blocking mode");
        BIO_free_all(cbio);
        return nullptr;
    }
    tls_conn *c = new_conn();
    if (!c) {
        BIO_free_all(cbio);
        return nullptr;
    }
    // Copied once: a later change on the listener does not reach this connection.
    c->timeout_ms = listener->timeout_ms;
    c->ssl = SSL_new(listener->ctx);
    if (!c->ssl) {
        print_errors("Error create SSL object");
        BIO_free_all(cbio);
        std::free(c);
        return nullptr;
    }
    SSL_set_bio(c->ssl, cbio, cbio);
    // The inherited time-out applies to each wait, and no overall limit is passed. A failure here
    // costs only this connection; the listener can accept again.
    if (!handshake(c->ssl, wait_ms(c->timeout_ms), nullptr, [](SSL *s) { return SSL_accept(s); })) {
        print_errors("Failed to connect");
        SSL_free(c->ssl);
        std::free(c);
        return nullptr;
    }
    return c;
}

} // extern "C"
