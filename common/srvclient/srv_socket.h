/* Plain TCP side of the management client: probe, waits, read and write routines. */
#ifndef TAVREL_SRVCLIENT_SRV_SOCKET_H
#define TAVREL_SRVCLIENT_SRV_SOCKET_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SRV_PORT 11730
#define SRV_TLS_PORT 11731
#define SRV_PROBE_MS 300

/* What the plain routines get as user data. */
typedef struct srv_socket_io {
    int sock;            /* -1 when none; 0 is a valid socket */
    int recv_timeout_ms; /* wait per read; < 0 no limit */
} srv_socket_io;

/* 1 when a TCP connection to host:port (dotted IPv4, as ipv4_parse reads it)
   completes within 300 ms. */
int srv_probe(const char *host);
int srv_probe_port(const char *host, int port);
int srv_set_nonblocking(int sock);
/* > 0 readable, 0 time-out, < 0 error; ms < 0 waits without limit. */
int srv_wait_readable(int sock, int ms);
int srv_wait_writable(int sock, int ms);
/* Bytes received, or -1 on time-out, error or a closed connection. */
long srv_socket_read(void *user, void *dst, uint32_t n);
/* Bytes sent, or -1 on error. */
long srv_socket_write(void *user, const void *src, uint32_t n);
/* Blocking TCP connect to host:port: the socket, or -1. */
int srv_tcp_connect(const char *host, int port);

/* What ends a connect or an exchange whatever the peer does: a deadline on
   srv_clock_ms (0: none) and the caller's stop check (NULL: none; non-zero
   stops). */
typedef struct srv_limit {
    long long deadline_ms;
    int (*stop)(void *stop_user);
    void *stop_user;
} srv_limit;

/* Milliseconds of a steady clock, for deadlines. */
long long srv_clock_ms(void);
/* 1 when the stop check answers non-zero or the deadline has passed, each
   with a line "ERROR: <what> stopped" or "ERROR: <what> time limit
   reached"; 0 otherwise, and for NULL. */
int srv_limit_reached(const srv_limit *limit, const char *what);
/* srv_wait_readable and srv_wait_writable of a connect: 0 also once the
   limit is reached; a stop check is asked at least every 100 ms. */
int srv_wait_readable_limited(int sock, int ms, const srv_limit *limit);
int srv_wait_writable_limited(int sock, int ms, const srv_limit *limit);
/* srv_tcp_connect that gives up at the limit (NULL: only at the platform's). */
int srv_tcp_connect_limited(const char *host, int port, const srv_limit *limit);

#ifdef __cplusplus
}
#endif

#endif
