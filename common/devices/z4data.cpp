// Z4 data channel and the socket layer under it.

#include "z4data.h"

#include "ipv4address.h"

#include <QByteArray>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

// ---------------------------------------------------------------- sockets

bool sock_startup()
{
    // POSIX sockets need no process-wide set-up, so there is nothing here that can fail.
    return true;
}

void sock_cleanup() {}

int sock_open(int family, int type, int protocol)
{
    // SOCK_CLOEXEC keeps the descriptor from being inherited by programs this process starts.
    const int s = ::socket(family, type | SOCK_CLOEXEC, protocol);
    if (s < 0)
        std::printf("open errno: %d\r\n", errno);
    return s;
}

int sock_bind(int sock, const sockaddr *address, socklen_t length)
{
    const int r = ::bind(sock, address, length);
    if (r < 0)
        std::printf("bind errno: %d\r\n", errno);
    return r;
}

int sock_connect(int sock, const sockaddr *address, socklen_t length)
{
    int r;
    do {
        r = ::connect(sock, address, length);
    } while (r < 0 && errno == EINTR);
    return r;
}

int sock_close(int sock)
{
    return ::close(sock);
}

int sock_listen(int sock, int backlog)
{
    return ::listen(sock, backlog);
}

ssize_t sock_send(int sock, const void *bytes, size_t count)
{
    // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error; without it SIGPIPE would end
    // the process by default. The result can be less than count, so callers have to compare it.
    return ::send(sock, bytes, count, MSG_NOSIGNAL);
}

ssize_t sock_recv(int sock, void *buffer, size_t size)
{
    return ::recv(sock, buffer, size, 0);
}

ssize_t sock_sendto(int sock, const void *bytes, size_t count, const sockaddr *to, socklen_t length)
{
    return ::sendto(sock, bytes, count, MSG_NOSIGNAL, to, length);
}

ssize_t sock_recvfrom(int sock, void *buffer, size_t size, sockaddr *from, socklen_t *length)
{
    return ::recvfrom(sock, buffer, size, 0, from, length);
}

// Returns poll's own result: 1 when there is something to act on, 0 when the time ran out, -1 on
// failure. A hang-up or socket error also gives 1, and the receive or send that follows then
// reports it.
static int waitFor(int sock, short events, int ms, bool reportFailure)
{
    // poll skips negative descriptors, so without this test a bad socket would sit out the whole
    // time, or wait forever when ms is negative.
    if (sock < 0)
        return -1;
    pollfd p{sock, events, 0};
    int r;
    do {
        // Any negative time means no limit. A wait interrupted by a signal starts again with the
        // full time, so signals can stretch it.
        r = ::poll(&p, 1, ms < 0 ? -1 : ms);
    } while (r < 0 && errno == EINTR);
    if (r < 0 && reportFailure)
        std::fprintf(stderr, "select: %s\n", std::strerror(errno));
    return r;
}

int sock_wait_readable(int sock, int ms)
{
    return waitFor(sock, POLLIN, ms, false);
}

int sock_wait_writable(int sock, int ms)
{
    return waitFor(sock, POLLOUT, ms, true);
}

ssize_t sock_recv_timeout(int sock, void *buffer, size_t size, int ms, int *selectResult)
{
    const int r = sock_wait_readable(sock, ms);
    if (selectResult)
        *selectResult = r;
    // A wait that failed is reported as a time-out as well; selectResult tells the two apart, 0
    // for time run out and -1 for a failure.
    if (r <= 0)
        return kSockTimedOut;
    return ::recv(sock, buffer, size, 0);
}

ssize_t sock_recvfrom_timeout(int sock, void *buffer, size_t size, int ms, int *selectResult, sockaddr *from,
                              socklen_t *length)
{
    const int r = sock_wait_readable(sock, ms);
    if (selectResult)
        *selectResult = r;
    if (r <= 0)
        return kSockTimedOut;
    return ::recvfrom(sock, buffer, size, 0, from, length);
}

// Throws away whatever has already arrived, so that the next receive starts at the answer to the
// next request and not in the rest of an old one. It never waits for more: the result is 0 once
// nothing is pending, -1 when the wait fails, and positive when the receive ended the loop.
int sock_drain(int sock)
{
    int r;
    char scrap[1000];
    while ((r = sock_wait_readable(sock, 0)) > 0) {
        // A closed connection stays readable and gives 0 each time, so without this break the loop
        // would never end. MSG_DONTWAIT covers data that is gone again by the time of the receive.
        if (::recv(sock, scrap, sizeof scrap, MSG_DONTWAIT) <= 0)
            break;
    }
    return r;
}

// ---------------------------------------------------------------- channel

void z4data_pack_header(quint8 out[kZ4HeaderSize], const char tag[4], quint32 value1, quint32 value2)
{
    // Layout: tag in bytes 0-3, value1 in 4-7, value2 in 8-11, both numbers big-endian, so a
    // value1 of 3 becomes 00 00 00 03. memcpy is used because the buffer need not be aligned for
    // 32-bit access.
    std::memcpy(out, tag, 4);
    const quint32 a = htonl(value1);
    const quint32 b = htonl(value2);
    std::memcpy(out + 4, &a, 4);
    std::memcpy(out + 8, &b, 4);
}

Z4Header z4data_unpack_header(const quint8 in[kZ4HeaderSize])
{
    Z4Header h;
    std::memcpy(h.tag, in, 4);
    quint32 a;
    quint32 b;
    std::memcpy(&a, in + 4, 4);
    std::memcpy(&b, in + 8, 4);
    h.value1 = ntohl(a);
    h.value2 = ntohl(b);
    return h;
}

namespace {

// Call it straight after the failed call: errno is read here, and another system call in between
// could replace it.
QString lastErrorText(const char *what, long result)
{
    return QStringLiteral("Error: Failed to %1 device. Returns %2 and WSAGetLastError = %3")
        .arg(QLatin1String(what))
        .arg(result)
        .arg(errno);
}

// Reads a whole answer header, each receive within the time-out. Returns
// 12, kSockTimedOut, or the failing receive's result (0 when the peer closed).
ssize_t recvHeader(int sock, quint8 out[kZ4HeaderSize], int *selectResult)
{
    // TCP may deliver the header in pieces: after 5 bytes, the next pass asks for the other 7 at
    // out + 5. Asking only for what is missing leaves any data behind the header in the socket.
    size_t got = 0;
    while (got < static_cast<size_t>(kZ4HeaderSize)) {
        const ssize_t n = sock_recv_timeout(sock, out + got, kZ4HeaderSize - got, kZ4AnswerTimeoutMs, selectResult);
        if (n == kSockTimedOut)
            return kSockTimedOut;
        if (n <= 0)
            return n;
        got += static_cast<size_t>(n);
    }
    return kZ4HeaderSize;
}

// Hands back the raw send result through sent, so the caller can put it in its error text; a short
// send counts as failure.
bool sendHeader(int sock, const char tag[4], quint32 v1, quint32 v2, ssize_t *sent)
{
    quint8 h[kZ4HeaderSize];
    z4data_pack_header(h, tag, v1, v2);
    *sent = sock_send(sock, h, sizeof h);
    return *sent == kZ4HeaderSize;
}

// One request and one answer: a header with the tag and two zeros goes out, and the unit must
// reply with the same tag and the count in value1. Returns 1 on success and 0 on failure, with the
// count already set to 0 so that a failed query leaves no old number behind.
int queryCount(int sock, const char tag[4], quint64 *count, QString *error)
{
    if (count)
        *count = 0;
    // Has to come before the request; afterwards it could swallow the answer itself.
    sock_drain(sock);
    ssize_t sent = 0;
    if (!sendHeader(sock, tag, 0, 0, &sent)) {
        if (error)
            *error = lastErrorText("retrieve data from", static_cast<long>(sent));
        return 0;
    }
    quint8 answer[kZ4HeaderSize];
    int sel = 0;
    const ssize_t r = recvHeader(sock, answer, &sel);
    if (r == kSockTimedOut) {
        if (error)
            *error = QStringLiteral("Error: Failed to retrieve data from device. Timeout error. (Selectin = %1)").arg(sel);
        return 0;
    }
    if (r != kZ4HeaderSize) {
        if (error)
            *error = lastErrorText("retrieve data from", static_cast<long>(r));
        return 0;
    }
    const Z4Header h = z4data_unpack_header(answer);
    if (std::memcmp(h.tag, tag, 4) != 0) {
        if (error)
            *error = QStringLiteral(
                "Error: Failed to retrieve data from device. Hard disks might not be ready or not mounted.");
        return 0;
    }
    if (count)
        *count = h.value1;
    return 1;
}

// Wraps three command bytes in an "s9p " message whose value1 gives their number. The callers pass
// the sum of the first two bytes as the third: 0x20 + 0x0F = 0x2F and 0x30 + 0x07 = 0x37.
bool sendNinePin(int sock, quint8 a, quint8 b, quint8 c)
{
    sock_drain(sock);
    quint8 msg[15];
    z4data_pack_header(msg, "s9p ", 3, 0);
    msg[12] = a;
    msg[13] = b;
    msg[14] = c;
    if (sock_send(sock, msg, sizeof msg) != static_cast<ssize_t>(sizeof msg))
        return false;
    int sel = 0;
    // The answer overwrites the request in msg and its content is not looked at, so a true result
    // does not say that the unit accepted the command.
    const ssize_t n = sock_recv_timeout(sock, msg, sizeof msg, kZ4AnswerTimeoutMs, &sel);
    return n != kSockTimedOut && n >= 0;
}

} // namespace

// Returns a connected socket that the caller owns and must close, or -1. The address is parsed
// first, so a bad one never opens a descriptor.
int z4data_connect(const QString &ip, quint16 port)
{
    quint8 octets[4];
    if (!parseIpv4Address(ip, octets))
        return -1;
    const int s = sock_open(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    std::memcpy(&to.sin_addr, octets, 4); // network order is first octet first
    if (sock_connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        // The caller only sees -1 and could not close the socket, so it would leak without this.
        sock_close(s);
        return -1;
    }
    return s;
}

// Only sends and does not wait; if the unit answers, the drain at the start of the next request
// discards it.
bool z4data_keepalive(int sock)
{
    ssize_t sent = 0;
    return sendHeader(sock, "aliv", 0, 0, &sent);
}

bool z4data_send_eject(int sock)
{
    return sendNinePin(sock, 0x20, 0x0F, 0x2F);
}

bool z4data_send_3007(int sock)
{
    return sendNinePin(sock, 0x30, 0x07, 0x37);
}

int z4data_query_cggc(int sock, quint64 *count, QString *error)
{
    return queryCount(sock, "cggc", count, error);
}

int z4data_query_pggc(int sock, quint64 *count, QString *error)
{
    return queryCount(sock, "pggc", count, error);
}

// The buffer must have room for count bytes, and count must match what the unit sends, as the data
// is read without a header of its own. A failure can leave the buffer partly filled. With a count
// of 0 the request still goes out and the result is 1.
int z4data_read_data(int sock, quint8 *buffer, quint64 count, QString *error)
{
    sock_drain(sock);
    ssize_t sent = 0;
    if (!sendHeader(sock, "data", 0, 0, &sent)) {
        if (error)
            *error = lastErrorText("retrieve data from", static_cast<long>(sent));
        return 0;
    }
    quint64 got = 0;
    while (got < count) {
        int sel = 0;
        const quint64 missing = count - got;
        // Each receive asks for at most 1 MiB: with 2500000 bytes missing it asks for 1048576. The
        // time-out applies to each receive, not the whole read, so a long transfer may go on while
        // data keeps coming.
        const size_t ask = static_cast<size_t>(std::min<quint64>(missing, 1u << 20));
        const ssize_t n = sock_recv_timeout(sock, buffer + got, ask, kZ4AnswerTimeoutMs, &sel);
        if (n == kSockTimedOut) {
            if (error)
                *error = QStringLiteral("Error: Failed to retrieve data from device. Timeout error. (Selectin = %1)")
                             .arg(sel);
            return 0;
        }
        if (n <= 0) {
            if (error)
                *error = lastErrorText("retrieve data from", static_cast<long>(n));
            return 0;
        }
        got += static_cast<quint64>(n);
    }
    if (got != count) {
        if (error)
            *error = QStringLiteral("Error: Failed to retrieve data from device. Mismatch frame size");
        return 0;
    }
    return 1;
}

// Sends one block in four steps: the "pgop" header with block number and size, the unit's "pgac"
// go-ahead, the bytes, and the unit's closing "egop". Returns 1 after "egop", kSockTimedOut when
// the wait for either answer runs out or fails, and 0 for any other failure.
int z4data_put_gop(int sock, const quint8 *bytes, quint32 count, quint32 gopNumber, QString *error)
{
    // Stores the text if wanted and passes the code through, so each exit below can report and
    // return in one statement.
    const auto fail = [error](const QString &text, int code) {
        if (error)
            *error = text;
        return code;
    };
    sock_drain(sock);
    ssize_t sent = 0;
    if (!sendHeader(sock, "pgop", gopNumber, count, &sent))
        return fail(lastErrorText("send data to", static_cast<long>(sent)), 0);
    quint8 answer[kZ4HeaderSize];
    int sel = 0;
    ssize_t r = recvHeader(sock, answer, &sel);
    if (r == kSockTimedOut)
        return fail(QStringLiteral("Error: 1.Failed to send data to device. Timeout error. (Selectin = %1)").arg(sel),
                    kSockTimedOut);
    if (r != kZ4HeaderSize)
        return fail(lastErrorText("send data to", static_cast<long>(r)), 0);
    Z4Header h = z4data_unpack_header(answer);
    // Any other tag is a refusal, with the reason in value1. None of the block's bytes have been
    // sent at this point.
    if (std::memcmp(h.tag, "pgac", 4) != 0) {
        if (h.value1 == 1)
            return fail(QStringLiteral("Error: Failed to send data to device. Device may be in read only mode or "
                                       "device hard disks are full."),
                        0);
        if (h.value1 == 2)
            return fail(
                QStringLiteral("Error: Failed to send data to device. Incompatible frame according to clip settings."),
                0);
        return fail(QStringLiteral("Error: Failed to send data to device. Unknown error"), 0);
    }
    quint64 done = 0;
    // The first two bytes travel in a send of their own and the loop takes the rest: a count of 5
    // goes out as 2 bytes, then 3 from bytes + 2. A count of 1 is left to the loop, and 0 sends
    // nothing.
    if (count >= 2) {
        const ssize_t n = sock_send(sock, bytes, 2);
        if (n != 2)
            return fail(lastErrorText("send data to", static_cast<long>(n)), 0);
        done = 2;
    }
    while (done < count) {
        // send may accept only part of the block, so each pass resumes at the first byte not yet
        // taken.
        const ssize_t n = sock_send(sock, bytes + done, count - done);
        if (n <= 0)
            return fail(lastErrorText("send data to", static_cast<long>(n)), 0);
        done += static_cast<quint64>(n);
    }
    if (done != count)
        return fail(QStringLiteral("Error: Failed to send data to device. Mismatch frame size"), 0);
    // A completed send only means the local system took the bytes; success has to wait for the
    // unit's own closing message.
    r = recvHeader(sock, answer, &sel);
    if (r == kSockTimedOut)
        return fail(QStringLiteral("Error: 2.Failed to send data to device. Timeout error. (Selectin = %1").arg(sel),
                    kSockTimedOut);
    if (r != kZ4HeaderSize)
        return fail(lastErrorText("send data to", static_cast<long>(r)), 0);
    h = z4data_unpack_header(answer);
    if (std::memcmp(h.tag, "egop", 4) != 0)
        return fail(QStringLiteral("Error: Application did not receive end GOP message."), 0);
    return 1;
}
