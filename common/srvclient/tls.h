/* TLS connections of the management client (OpenSSL), with a server side. */
#ifndef TAVREL_SRVCLIENT_TLS_H
#define TAVREL_SRVCLIENT_TLS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TLS_CLIENT 1
#define TLS_SERVER 2

/* tls_set_file types */
#define TLS_SERVER_KEY 1        /* an EVP_PKEY*, not a path */
#define TLS_SERVER_CERT_FILE 2  /* PEM chain file */
#define TLS_SERVER_VERIFY_CB 3  /* int (*)(int preverify_ok, X509_STORE_CTX *) */
#define TLS_CLIENT_KEY_FILE 4   /* PEM */
#define TLS_CLIENT_CERT_FILE 5  /* PEM chain file */

typedef struct tls_conn tls_conn;
struct srv_limit;

/* Registers a process-wide setting; the value must stay valid until the next
   context set-up. 0, or -1 for a type outside 1..5. */
int tls_set_file(int type, const void *value);
/* File of trusted certificates against which the client verifies the
   server's chain (and the server the client's); NULL: the system's default
   locations. The text is copied. */
void tls_set_ca_file(const char *path);
/* Builds the contexts named by type (TLS_CLIENT and/or TLS_SERVER): 0 or -1. */
int tls_init_context(int type);
void tls_free_contexts(void);

/* address: "host:port". The server's chain is verified; when its
   certificate names addresses or host names, host must be one of them. */
tls_conn *tls_client_connect(const char *address);
/* The same, its TCP connect and handshake ending also at the limit (see
   srv_socket.h); NULL: 10 s per wait of the handshake, no overall limit. */
tls_conn *tls_client_connect_limited(const char *address, const struct srv_limit *limit);
/* > 0 bytes, -2 read time-out (connection stays usable), -1 failure. */
long tls_read(tls_conn *c, void *buf, uint32_t n, int timeout_s);
long tls_write(tls_conn *c, const void *buf, uint32_t n, int timeout_s);
void tls_close(tls_conn *c);
/* Timeouts: 0 means no limit. Returns the previous value. */
int tls_set_timeout(tls_conn *c, int seconds);
int tls_set_timeout_ms(tls_conn *c, int ms);
int tls_get_timeout_ms(const tls_conn *c);

/* Adapters for the protocol context: user data is the tls_conn; they wait
   with the connection's own timeout. */
long tls_io_read(void *user, void *dst, uint32_t n);
long tls_io_write(void *user, const void *src, uint32_t n);

/* Server side. The listening object keeps the server context that was
   current when it was created. "host:port"; port 0 picks a free port. */
tls_conn *tls_listen(const char *address);
int tls_listen_port(const tls_conn *listener);
tls_conn *tls_accept(tls_conn *listener);
/* Socket of a connection or listener (-1 when none). */
int tls_socket(const tls_conn *c);

int tls_thread_setup(void);
int tls_thread_cleanup(void);
void tls_fatal(const char *file, int line, const char *text);

#ifdef __cplusplus
}
#endif

#endif
