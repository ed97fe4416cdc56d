#pragma once

// The Z4 data channel (TCP, port 5000 by default): 12-byte big-endian
// headers {tag, value, value} before every request and answer, picture and
// GOP transfers; and the thin blocking socket layer under it (poll-based
// time-outs). The caller owns the socket; nothing here closes it.

#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <sys/socket.h>

constexpr quint16 kZ4DataPort = 5000;
constexpr int kZ4HeaderSize = 12;
// A receive that did not become readable in time.
constexpr int kSockTimedOut = -999;
constexpr int kZ4AnswerTimeoutMs = 5000;

// ---- socket layer ----
bool sock_startup();
void sock_cleanup();
int sock_open(int family, int type, int protocol);
int sock_bind(int sock, const sockaddr *address, socklen_t length);
int sock_connect(int sock, const sockaddr *address, socklen_t length);
int sock_close(int sock);
int sock_listen(int sock, int backlog);
ssize_t sock_send(int sock, const void *bytes, size_t count);
ssize_t sock_recv(int sock, void *buffer, size_t size);
ssize_t sock_sendto(int sock, const void *bytes, size_t count, const sockaddr *to, socklen_t length);
ssize_t sock_recvfrom(int sock, void *buffer, size_t size, sockaddr *from, socklen_t *length);
// Poll result: 1 ready, 0 timed out, -1 error or negative socket. A negative
// time waits without limit.
int sock_wait_readable(int sock, int ms);
int sock_wait_writable(int sock, int ms);
// kSockTimedOut when nothing came within ms, else one receive's result.
ssize_t sock_recv_timeout(int sock, void *buffer, size_t size, int ms, int *selectResult);
ssize_t sock_recvfrom_timeout(int sock, void *buffer, size_t size, int ms, int *selectResult,
                              sockaddr *from, socklen_t *length);
int sock_drain(int sock);

// ---- data channel ----
struct Z4Header {
    char tag[4];
    quint32 value1;
    quint32 value2;
};
void z4data_pack_header(quint8 out[kZ4HeaderSize], const char tag[4], quint32 value1, quint32 value2);
Z4Header z4data_unpack_header(const quint8 in[kZ4HeaderSize]);

// Socket connected to the unit, or -1 (also, before any socket is made, for
// an address that is not dotted IPv4).
int z4data_connect(const QString &ip, quint16 port = kZ4DataPort);
bool z4data_keepalive(int sock);
bool z4data_send_eject(int sock);
bool z4data_send_3007(int sock);
int z4data_query_cggc(int sock, quint64 *count, QString *error);
int z4data_query_pggc(int sock, quint64 *count, QString *error);
int z4data_read_data(int sock, quint8 *buffer, quint64 count, QString *error);
// 1 stored, kSockTimedOut an answer timed out, 0 any other failure.
int z4data_put_gop(int sock, const quint8 *bytes, quint32 count, quint32 gopNumber, QString *error);
