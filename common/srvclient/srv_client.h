/* Client handle of the cinema-server management client. */
#ifndef TAVREL_SRVCLIENT_SRV_CLIENT_H
#define TAVREL_SRVCLIENT_SRV_CLIENT_H

#include <stdint.h>

#include "protocol.h"
#include "srv_socket.h"
#include "srv_status.h"
#include "tls.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SRV_HOST_MAX 63  /* characters of the host text */
#define SRV_PATH_MAX 255 /* characters of a certificate, key or CA path */
#define SRV_DEFAULT_RECV_TIMEOUT_MS 100
/* Overall limit of one request and its reply: long enough for the largest
   reply (16 MiB) over a slow link, short enough that a peer trickling its
   bytes is given up. A positive number of milliseconds in the environment
   variable below sets the default of the handles a process makes. */
#define SRV_DEFAULT_EXCHANGE_TIMEOUT_MS 60000
#define SRV_EXCHANGE_TIMEOUT_ENV "TAVREL_SRV_EXCHANGE_MS"

typedef struct srv_client srv_client;

srv_client *srv_client_new(void);
void srv_client_init(srv_client *h);
/* 0, or 1000 for NULL. Closes the connection and frees the handle. */
int srv_client_free(srv_client *h);
/* 0; 1000 for a NULL handle; 1006 for a path longer than 255 characters
   (the stored path is then left unchanged). NULL or "" clears the path. */
int srv_set_cert_file(srv_client *h, const char *path);
int srv_set_key_file(srv_client *h, const char *path);
/* File of trusted certificates for verifying the server (empty: the
   system's default locations). Same results as srv_set_cert_file. */
int srv_set_ca_file(srv_client *h, const char *path);
/* Ports to dial (defaults 11730 and 11731); the probe goes to the plain port. */
int srv_set_ports(srv_client *h, int port, int tls_port);
/* 0 with the TLS flag set (both paths) or cleared (neither); 1001 when only one is set. */
int srv_check_tls_config(srv_client *h);
/* 0, 1000, 1001, 1005 (1006 for a host longer than 63 characters). The host
   is a dotted IPv4 address as ipv4_parse reads it; any other text gives 1005
   before anything is dialled. */
int srv_connect(srv_client *h, const char *host, int recv_timeout_ms);
void srv_protocol_setup(srv_protocol *ctx);
/* 0, or 1000 for NULL. Limit of each exchange in milliseconds (0 or less:
   none); it holds across connects, and each connect (TCP connect and TLS
   handshake) is held to it too. */
int srv_set_exchange_timeout(srv_client *h, int ms);
int srv_get_exchange_timeout(const srv_client *h);
/* 0, or 1000 for NULL. `stop` is asked before every read and write of an
   exchange; non-zero ends the exchange with status 1. A connect asks it too,
   at least every 100 ms, and ends with 1005. It is called on the thread
   that uses the handle. NULL removes it. */
int srv_set_stop_check(srv_client *h, int (*stop)(void *user), void *user);

/* The handle's protocol context, for the request stubs; NULL for NULL. */
srv_protocol *srv_client_context(srv_client *h);
int srv_client_is_tls(const srv_client *h);

/* Attach/detach routine of a stand-alone shared build: 1, or 0 on failure. */
int srv_dll_entry(void *module, unsigned long reason, void *reserved);

#ifdef __cplusplus
}
#endif

#endif
