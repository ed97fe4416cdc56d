// Own transfer protocol, client side. Requests: a 16-byte header (u32
// opcode, u32 reserved, u64 payload length) and the payload; replies: a
// 16-byte header (i32 status, u32 reserved, u64 payload length) and the
// payload; all big-endian. The login carries a traditional DES crypt(3)
// hash of the password, never the password.

#include "transfer/vlmxfer.h"

#include <arpa/inet.h>
#include <crypt.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// Shifting puts the most significant byte first on any host and needs no alignment of `p`:
// 0xF001FFFF goes out as F0 01 FF FF.
void put32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

void put64(uint8_t *p, uint64_t v)
{
    put32(p, uint32_t(v >> 32));
    put32(p + 4, uint32_t(v));
}

uint32_t get32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint64_t get64(const uint8_t *p)
{
    return (uint64_t(get32(p)) << 32) | get32(p + 4);
}

void header(uint8_t *p, uint32_t opcode, uint64_t payload)
{
    put32(p, opcode);
    put32(p + 4, 0);
    put64(p + 8, payload);
}

} // namespace

// Lays the value out big-endian and reads those bytes back in host order: on a little-endian host
// 1 becomes 0x0100000000000000, on a big-endian one nothing changes.
uint64_t vlmxfer_swap64(uint64_t value)
{
    uint8_t b[8];
    put64(b, value);
    uint64_t out;
    std::memcpy(&out, b, 8);
    return out;
}

int vlmxfer_path_field(int pathLength)
{
    // The extra byte leaves room for a terminating zero before rounding up to a multiple of 8: 7
    // characters fill 8 bytes, 8 characters need 16.
    const int n = pathLength + 1;
    return (n + 7) / 8 * 8;
}

QByteArray vlmxfer_crypt(const QByteArray &password, const QByteArray &salt)
{
    // '.' is the value 0 in the crypt(3) salt alphabet, so an empty salt hashes as ".." and the
    // salt "a" as "a.".
    char s[3] = { '.', '.', 0 };
    const bool single = salt.size() == 1;
    if (!salt.isEmpty())
        s[0] = salt[0];
    if (salt.size() >= 2)
        s[1] = salt[1];
    // Storage per call: the workers hash at the same time.
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    const char *r = crypt_r(password.constData(), s, data.get());
    // A DES result has 2 salt and 11 hash characters. crypt_r() reports failure through null or a
    // string starting with '*'; both give an empty array here.
    if (!r || std::strlen(r) != 13 || r[0] == '*')
        return QByteArray();
    QByteArray out(r, 13);
    // Changes only the text, after hashing: the salt "a" gives a hash made with "a." that begins
    // "aa".
    if (single)
        out[1] = out[0];
    return out;
}

// Needs 56 bytes: the header, a word at 16, the user name in 20 to 35 and the hash in 36 to 55.
// Clearing them first leaves the rest of both text fields zero, and the cut to 15 bytes keeps a
// zero after the longest name.
int vlmxfer_make_login(uint8_t *buffer, const QByteArray &userName, const QByteArray &password)
{
    std::memset(buffer, 0, 56);
    header(buffer, 0xF001FFFF, 40);
    put32(buffer + 16, 1);
    const QByteArray user = userName.left(15);
    std::memcpy(buffer + 20, user.constData(), size_t(user.size()));
    const QByteArray hash = vlmxfer_crypt(password, user.left(2));
    std::memcpy(buffer + 36, hash.constData(), size_t(qMin<qsizetype>(hash.size(), 13)));
    return 56;
}

int vlmxfer_make_info(uint8_t *buffer)
{
    std::memset(buffer, 0, 16);
    header(buffer, 0xF002FFFF, 0);
    return 16;
}

// Needs room for 24 bytes plus the padded path: a 10-byte path takes a 16-byte field, which makes
// the payload 24 and the request 40 bytes.
int vlmxfer_make_open(uint8_t *buffer, const QByteArray &path, uint32_t flags, uint32_t mode)
{
    const int field = vlmxfer_path_field(int(path.size()));
    std::memset(buffer, 0, size_t(24 + field));
    header(buffer, 0xF003FFFF, uint64_t(8 + field));
    put32(buffer + 16, flags);
    put32(buffer + 20, mode);
    std::memcpy(buffer + 24, path.constData(), size_t(path.size()));
    return 24 + field;
}

// Builds only the header and the offset; the data has to follow on the socket. The announced
// payload covers both: 4096 bytes of data give 4104.
int vlmxfer_make_write(uint8_t *buffer, uint64_t offset, uint32_t dataLength)
{
    std::memset(buffer, 0, 24);
    header(buffer, 0xF004FFFF, uint64_t(dataLength) + 8);
    put64(buffer + 16, offset);
    return 24;
}

int vlmxfer_make_stat(uint8_t *buffer)
{
    std::memset(buffer, 0, 16);
    header(buffer, 0xF005FFFF, 0);
    return 16;
}

int vlmxfer_connect(const QString &address, quint16 port, int timeoutMs, const std::atomic<bool> *cancel)
{
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (inet_pton(AF_INET, address.toLatin1().constData(), &a.sin_addr) != 1)
        return -1;
    // Non-blocking from the start, so that connect() returns at once and the loop below can watch
    // the cancel flag and the clock.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        std::printf("open errno: %d\r\n", errno);
        return -1;
    }
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        if (errno != EINPROGRESS) {
            ::close(fd);
            return -1;
        }
        // Waits in slices so that a cancel is seen within 100 ms.
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            if ((cancel && cancel->load()) || clock.elapsed() >= timeoutMs) {
                ::close(fd);
                return -1;
            }
            pollfd p { fd, POLLOUT, 0 };
            const int n = ::poll(&p, 1, 100);
            if (n < 0 && errno != EINTR) {
                ::close(fd);
                return -1;
            }
            if (n > 0)
                break;
        }
        // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded.
        int error = 0;
        socklen_t len = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
            ::close(fd);
            // Set after close(), which may change errno itself.
            errno = error;
            return -1;
        }
    }
    return fd;
}

// The clock starts anew with each call, so `stallMs` limits one wait for room, not a whole
// transfer.
int vlmxfer_wait_writable(int socket, const std::atomic<bool> *cancel, int stallMs)
{
    // Slices of 100 ms: a cancel is seen within them.
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (cancel && cancel->load())
            return kVlmxferCancelled;
        if (clock.elapsed() >= stallMs) {
            errno = ETIMEDOUT;
            return -1;
        }
        pollfd p { socket, POLLOUT, 0 };
        const int n = ::poll(&p, 1, 100);
        if (n < 0 && errno != EINTR)
            return -1;
        if (n > 0) {
            if (p.revents & (POLLERR | POLLNVAL))
                return -1;
            return 1;
        }
    }
}

// Sends first and waits only when the socket takes nothing, so the cancel flag is looked at only
// then. After a failure or a cancel, part of the request may already be out.
int vlmxfer_send(int socket, const uint8_t *buffer, int length, const std::atomic<bool> *cancel, int stallMs)
{
    int sent = 0;
    while (sent < length) {
        // MSG_NOSIGNAL turns a connection closed by the unit into an EPIPE error; a SIGPIPE would
        // by default end the process.
        const ssize_t n = ::send(socket, buffer + sent, size_t(length - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const int w = vlmxfer_wait_writable(socket, cancel, stallMs);
            if (w != 1)
                return w;
            continue;
        }
        if (n <= 0)
            return -1;
        sent += int(n);
    }
    return sent;
}

int vlmxfer_close(int socket)
{
    if (socket >= 0)
        ::close(socket);
    return 0;
}

bool vlmxfer_recv_all(int socket, uint8_t *buffer, int length, int timeoutMs, const std::atomic<bool> *cancel)
{
    QElapsedTimer clock;
    clock.start();
    int got = 0;
    while (got < length) {
        if (cancel && cancel->load())
            return false;
        // Worked out again each round, so bytes that trickle in do not extend the limit.
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0)
            return false;
        pollfd p { socket, POLLIN, 0 };
        // With a cancel flag the wait is cut into slices of 100 ms, and an empty slice just goes
        // round again; without one, poll() gets all the time left and 0 means that it is used up.
        const int n = ::poll(&p, 1, cancel ? int(std::min<qint64>(left, 100)) : int(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 && cancel)
            continue;
        if (n <= 0)
            return false;
        const ssize_t r = ::recv(socket, buffer + got, size_t(length - got), MSG_DONTWAIT);
        if (r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (r <= 0)
            return false;
        got += int(r);
    }
    return true;
}

namespace {

int readChunk(int socket, VlmxferReply *reply, int timeoutMs, const std::atomic<bool> *cancel)
{
    uint8_t b[16];
    if (!vlmxfer_recv_all(socket, b, 16, timeoutMs, cancel)) {
        // vlmxfer_recv_all() gives the same false for a cancel, a time-out and a closed
        // connection, so the flag is read again to tell a cancel apart.
        if (cancel && cancel->load())
            return kVlmxferCancelled;
        std::printf("vlmxfer_read_chunk() timeout %d\n", timeoutMs);
        std::fflush(stdout);
        return -1;
    }
    reply->status = int32_t(get32(b));
    std::memcpy(&reply->reserved, b + 4, 4);
    reply->payloadLength = get64(b + 8);
    return 0;
}

} // namespace

int vlmxfer_read_chunk(int socket, VlmxferReply *reply, int timeoutMs)
{
    return readChunk(socket, reply, timeoutMs, nullptr);
}

namespace {

// Header, status and the exact payload length; 0 with the payload read.
int readReply(int socket, uint8_t *payload, uint64_t expected, int timeoutMs,
    const std::atomic<bool> *cancel = nullptr)
{
    VlmxferReply r;
    const int chunk = readChunk(socket, &r, timeoutMs, cancel);
    if (chunk == kVlmxferCancelled)
        return kVlmxferCancelled;
    if (chunk != 0)
        return kVlmxferNoReply;
    // Checked before the length: a refusal is passed on as the unit's status whatever length comes
    // with it, and its payload stays unread.
    if (r.status != 0)
        return r.status;
    if (r.payloadLength != expected)
        return kVlmxferNoReply;
    // The time-out starts again for the payload, so a whole reply may take nearly twice
    // `timeoutMs`.
    if (expected && !vlmxfer_recv_all(socket, payload, int(expected), timeoutMs))
        return kVlmxferNoReply;
    return 0;
}

} // namespace

int vlmxfer_read_info(int socket, uint32_t words[2], int timeoutMs)
{
    uint8_t p[8];
    const int r = readReply(socket, p, 8, timeoutMs);
    if (r != 0)
        return r;
    words[0] = get32(p);
    words[1] = get32(p + 4);
    return 0;
}

int vlmxfer_read_stat(int socket, uint64_t *size, uint32_t *further, int timeoutMs)
{
    // The size is in bytes 0 to 7 and the further word in 8 to 11; the last 4 are read to complete
    // the reply but not used.
    uint8_t p[16];
    const int r = readReply(socket, p, 16, timeoutMs);
    if (r != 0)
        return r;
    *size = get64(p);
    *further = get32(p + 8);
    return 0;
}

// Expects a bare header: with status 0, a payload length other than 0 gives kVlmxferNoReply, and
// the null buffer is never written.
int vlmxfer_read_status(int socket, int timeoutMs, const std::atomic<bool> *cancel)
{
    return readReply(socket, nullptr, 0, timeoutMs, cancel);
}
