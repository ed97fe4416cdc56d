/*
 * Opens IPv4 TCP connections, waits on them and moves bytes over them. Connects start non-blocking
 * and end in a poll for writability, after which SO_ERROR decides success. Waits share one poll
 * loop; the limited variants cut it into slices so that a deadline and a stop callback are looked
 * at in between. The read and write routines take a srv_socket_io as user data and may transfer
 * fewer bytes than asked, so a caller needing an exact count has to repeat them.
 */
#include "srv_socket.h"

#include "ipv4text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A steady clock is used because deadlines are compared across waits: setting the system time must
// not shorten or extend them.
long long now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Fills the address before checking it, so its content counts only when true is returned. The
// range check uses the int port, not the narrowed one: 70000 would be cut to 4464 by the cast, but
// is rejected here.
bool make_addr(const char *host, int port, sockaddr_in *sa)
{
    std::memset(sa, 0, sizeof *sa);
    sa->sin_family = AF_INET;
    sa->sin_port = htons(static_cast<uint16_t>(port));
    uint8_t octets[4];
    if (!ipv4_parse_text(host, octets) || port <= 0 || port >= 65536)
        return false;
    std::memcpy(&sa->sin_addr, octets, 4); // network order is first octet first
    return true;
}

// poll with EINTR retries; the remaining time shrinks across retries.
int wait_events(int sock, short events, int ms, const char *who)
{
    if (sock < 0) {
        std::printf("%s(), invalid fd\n", who);
        return -1;
    }
    // A fixed end time is computed once, so repeated signals cannot restart the full wait. With ms
    // at 1000 and a signal after 400 ms, the next poll gets about 600.
    long long deadline = ms >= 0 ? now_ms() + ms : 0;
    for (;;) {
        pollfd p{};
        p.fd = sock;
        p.events = events;
        int left = -1;
        if (ms >= 0) {
            long long rest = deadline - now_ms();
            // With the time used up, poll still runs once with 0, so an event that is already
            // pending is reported rather than lost.
            left = rest > 0 ? static_cast<int>(rest) : 0;
        }
        int r = ::poll(&p, 1, left);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            std::printf("select: %s\n", std::strerror(errno));
            return -errno;
        }
        // poll reports a descriptor that is not open as an event, not as an error. POLLERR and
        // POLLHUP do pass as a positive result; the following recv or SO_ERROR query reveals the
        // failure.
        if (r > 0 && (p.revents & POLLNVAL))
            return -1;
        return r;
    }
}

// How often a limited wait asks the caller's stop check.
constexpr long long kStopPollMs = 100;

// wait_events in slices that end at the limit's deadline and let its stop
// check be asked; 0 when the limit is reached first.
int wait_limited(int sock, short events, int ms, const srv_limit *limit, const char *who)
{
    if (!limit)
        return wait_events(sock, events, ms, who);
    const long long end = ms >= 0 ? now_ms() + ms : 0;
    for (;;) {
        // Checked before every slice, the first included, so a limit that has already passed ends
        // the wait without polling.
        if (srv_limit_reached(limit, "Connect"))
            return 0;
        const long long now = now_ms();
        // A slice is the shortest of the time left of ms, the time left to the deadline and the
        // stop interval; -1 means unbounded so far. With ms -1, a stop check and a deadline 250 ms
        // away, the slices are about 100, 100 and 50 ms, and then the limit check returns 0.
        long long slice = ms >= 0 ? std::max(0LL, end - now) : -1;
        if (limit->deadline_ms > 0) {
            const long long rest = std::max(0LL, limit->deadline_ms - now);
            slice = slice < 0 ? rest : std::min(slice, rest);
        }
        if (limit->stop)
            slice = slice < 0 ? kStopPollMs : std::min(slice, kStopPollMs);
        const int r = wait_events(sock, events, static_cast<int>(slice), who);
        // A result of 0 usually means just that the slice ran out, so the loop goes on unless ms
        // itself has elapsed. Events and errors are returned at once.
        if (r != 0 || (ms >= 0 && now_ms() >= end))
            return r;
    }
}

} // namespace

extern "C" {

long long srv_clock_ms(void)
{
    return now_ms();
}

// The stop check is asked before the deadline is compared, so when both apply the line printed
// says stopped. The callback can run many times during one wait.
int srv_limit_reached(const srv_limit *limit, const char *what)
{
    if (!limit)
        return 0;
    if (limit->stop && limit->stop(limit->stop_user)) {
        std::printf("ERROR: %s stopped\n", what);
        return 1;
    }
    if (limit->deadline_ms > 0 && now_ms() >= limit->deadline_ms) {
        std::printf("ERROR: %s time limit reached\n", what);
        return 1;
    }
    return 0;
}

int srv_wait_readable_limited(int sock, int ms, const srv_limit *limit)
{
    return wait_limited(sock, POLLIN, ms, limit, "selectin");
}

int srv_wait_writable_limited(int sock, int ms, const srv_limit *limit)
{
    return wait_limited(sock, POLLOUT, ms, limit, "selectout");
}

// Adds the flag to those already set, and returns 1 for success where fcntl returns 0.
int srv_set_nonblocking(int sock)
{
    int fl = ::fcntl(sock, F_GETFL, 0);
    if (fl < 0)
        return 0;
    return ::fcntl(sock, F_SETFL, fl | O_NONBLOCK) == 0 ? 1 : 0;
}

int srv_wait_readable(int sock, int ms)
{
    return wait_events(sock, POLLIN, ms, "selectin");
}

int srv_wait_writable(int sock, int ms)
{
    return wait_events(sock, POLLOUT, ms, "selectout");
}

// The socket is closed whatever the outcome: the probe only tells whether the port answers, and
// the real connection is dialled separately.
int srv_probe_port(const char *host, int port)
{
    sockaddr_in sa;
    if (!make_addr(host, port, &sa))
        return 0;
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return 0;
    if (!srv_set_nonblocking(s)) {
        ::close(s);
        return 0;
    }
    int ok = 0;
    int r = ::connect(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    if (r == 0) {
        ok = 1;
    } else if (errno == EINPROGRESS || errno == EINTR) {
        if (srv_wait_writable(s, SRV_PROBE_MS) == 1) {
            // Writable also means "failed": only SO_ERROR tells the two apart.
            int err = 0;
            socklen_t len = sizeof err;
            if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
                ok = 1;
        }
    }
    ::close(s);
    return ok;
}

int srv_probe(const char *host)
{
    return srv_probe_port(host, SRV_PORT);
}

// The limit is asked once before a socket exists, so a caller that has already stopped dials
// nothing.
int srv_tcp_connect_limited(const char *host, int port, const srv_limit *limit)
{
    sockaddr_in sa;
    if (!make_addr(host, port, &sa) || srv_limit_reached(limit, "Connect"))
        return -1;
    // Started without blocking, so that the wait for it keeps the limit.
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0)
        return -1;
    // An interrupted connect carries on in the background like one in progress, so both are waited
    // for instead of being started again. The wait has no time-out of its own: the limit or the
    // system's connect time-out ends it.
    int r = ::connect(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    if (r < 0 && (errno == EINPROGRESS || errno == EINTR)) {
        int err = 0;
        socklen_t len = sizeof err;
        if (srv_wait_writable_limited(s, -1, limit) == 1 && ::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) == 0 &&
            err == 0)
            r = 0;
    }
    // The connection's reads and writes block as they always have.
    const int fl = r == 0 ? ::fcntl(s, F_GETFL, 0) : -1;
    // A failed connect leaves fl at -1, so this one branch closes the socket for connect and fcntl
    // failures alike.
    if (fl < 0 || ::fcntl(s, F_SETFL, fl & ~O_NONBLOCK) != 0) {
        ::close(s);
        return -1;
    }
    // Turns off the delay that gathers small writes, so short requests leave at once. The result
    // is ignored: the connection works without the option.
    int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return s;
}

int srv_tcp_connect(const char *host, int port)
{
    return srv_tcp_connect_limited(host, port, nullptr);
}

// The time-out covers the wait for the first available bytes of this call, not a whole message; a
// peer sending a byte now and then renews it with each read. Asking for 0 bytes gives -1, as recv
// then returns 0.
long srv_socket_read(void *user, void *dst, uint32_t n)
{
    srv_socket_io *io = static_cast<srv_socket_io *>(user);
    if (!io || io->sock < 0)
        return -1;
    int w = srv_wait_readable(io->sock, io->recv_timeout_ms);
    if (w <= 0)
        return -1;
    for (;;) {
        ssize_t r = ::recv(io->sock, dst, n, 0);
        if (r < 0 && errno == EINTR)
            continue;
        // 0 is the peer closing the connection: a failure, never "no bytes".
        return r > 0 ? static_cast<long>(r) : -1;
    }
}

long srv_socket_write(void *user, const void *src, uint32_t n)
{
    srv_socket_io *io = static_cast<srv_socket_io *>(user);
    if (!io || io->sock < 0)
        return -1;
    for (;;) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE would by default end the process.
        ssize_t r = ::send(io->sock, src, n, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR)
            continue;
        return r > 0 ? static_cast<long>(r) : -1;
    }
}

} // extern "C"
