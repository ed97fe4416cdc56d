/*
 * Runs a loopback server whose accept threads, one for the plain port and one for TLS, hand
 * connections to worker threads running serve(). There the library's ProtocolServer pulls a
 * request in through connRead, calls the matching handler through trampoline, and writes its reply
 * through connWrite into a buffer, so that serve() can alter the whole reply before any byte
 * leaves. m_mutex guards the handlers, raw reply, fault key, request log and worker list, while
 * the switches and counters are atomics. start() is what clears the stop flag, so after a stop()
 * it has to come before startTls().
 */
#include "cinema_sim.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "klvfixed.h"
#include "tls.h"

namespace tavrel::sim {

// State of one connection. Either fd or tls is set, never both, and sendBytes and connRead choose
// the transport by testing tls. Those made by the accept loops are on the heap and belong to
// serve(), which deletes them.
struct CinemaSim::Conn {
    CinemaSim *sim = nullptr;
    int fd = -1;
    tls_conn *tls = nullptr;
    std::vector<uint8_t> in;  // bytes of the request being read
    std::vector<uint8_t> out; // reply written by the protocol's server side
    srv_protocol ctx{};
    // The handlers that serve the current request, and the despatch table over them.
    std::vector<Handler> handlers;
    // Entries point into handlers, so that vector must not grow or move while the table is in use.
    std::vector<srv_despatch_entry> table;
};

namespace {

const int kPollMs = 50;

// True when poll reports anything on fd, a hang-up included, so the caller's next recv or accept
// finds out what happened. A timeout or EINTR goes round again to look at stop, which is thus
// noticed within about kPollMs.
bool wait_in(int fd, const std::atomic<bool> &stop)
{
    while (!stop) {
        pollfd p{};
        p.fd = fd;
        p.events = POLLIN;
        int r = ::poll(&p, 1, kPollMs);
        if (r > 0)
            return true;
        if (r < 0 && errno != EINTR)
            return false;
    }
    return false;
}

} // namespace

CinemaSim::CinemaSim(const srv_message_descriptor *const *table) : m_table(table)
{
    // Default wrong key: a message nobody knows.
    std::memcpy(m_faultKey, srv_key_prefix, 13);
    m_faultKey[13] = 0x7F;
    m_faultKey[14] = 0x7E;
    m_faultKey[15] = 0x00;
}

CinemaSim::~CinemaSim()
{
    stop();
}

// Replaces an earlier handler for the same id. A request already arriving keeps the copies that
// takeHandlers made for it.
void CinemaSim::setHandler(uint32_t requestId, Handler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handlers[requestId] = std::move(handler);
}

void CinemaSim::clearHandlers()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handlers.clear();
}

void CinemaSim::setFaultKey(const uint8_t key[16])
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::memcpy(m_faultKey, key, 16);
}

void CinemaSim::setRawReply(std::vector<uint8_t> bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_raw = std::move(bytes);
}

std::vector<std::vector<uint8_t>> CinemaSim::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

bool CinemaSim::start(int port)
{
    m_stop = false;
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0)
        return false;
    int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (::bind(m_listen, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || ::listen(m_listen, 16) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&sa), &len) != 0) {
        ::close(m_listen);
        m_listen = -1;
        return false;
    }
    // Read back from the socket, since with port 0 the system has chosen the number.
    m_port = ntohs(sa.sin_port);
    m_plainThread = std::thread([this] { acceptPlain(); });
    return true;
}

bool CinemaSim::startTls(const TlsFiles &files, int port)
{
    FILE *f = std::fopen(files.key.c_str(), "r");
    if (!f)
        return false;
    EVP_PKEY *key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (!key)
        return false;
    tls_set_file(TLS_SERVER_KEY, key);
    tls_set_file(TLS_SERVER_CERT_FILE, files.certChain.c_str());
    tls_set_file(TLS_SERVER_VERIFY_CB, nullptr);
    tls_set_ca_file(files.caFile.c_str());
    int st = tls_init_context(TLS_SERVER);
    // Both settings are withdrawn before the key is freed, and st is tested only afterwards, so a
    // failed init cleans up in the same way.
    tls_set_file(TLS_SERVER_KEY, nullptr);
    tls_set_file(TLS_SERVER_CERT_FILE, nullptr);
    EVP_PKEY_free(key);
    if (st != 0)
        return false;
    const std::string address = "127.0.0.1:" + std::to_string(port);
    m_tlsListen = tls_listen(address.c_str());
    if (!m_tlsListen)
        return false;
    tls_set_timeout_ms(m_tlsListen, 5000); // bounds each handshake
    m_tlsPort = tls_listen_port(m_tlsListen);
    m_tlsThread = std::thread([this] { acceptTls(); });
    return true;
}

// The order matters: the accept threads are joined first because they add workers, and the
// listening sockets are closed only when no thread uses them. A second call finds nothing left to
// do.
void CinemaSim::stop()
{
    m_stop = true;
    if (m_plainThread.joinable())
        m_plainThread.join();
    if (m_tlsThread.joinable())
        m_tlsThread.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Taken out under the lock but joined without it: a worker may need m_mutex to finish its
        // request, and joining while holding it would deadlock.
        workers.swap(m_workers);
    }
    for (auto &t : workers)
        t.join();
    if (m_listen >= 0) {
        ::close(m_listen);
        m_listen = -1;
    }
    if (m_tlsListen) {
        tls_close(m_tlsListen);
        m_tlsListen = nullptr;
    }
}

void CinemaSim::acceptPlain()
{
    while (wait_in(m_listen, m_stop)) {
        int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Counted before the drop below, so dropped connections show up in connections().
        ++m_connections;
        // --- tchk: a dropped connection ---
        if (m_dropConnections > 0) {
            --m_dropConnections;
            ::close(fd);
            continue;
        }
        // --- end tchk ---
        auto *c = new Conn;
        c->sim = this;
        c->fd = fd;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_workers.emplace_back([this, c] { serve(c); });
    }
}

void CinemaSim::acceptTls()
{
    while (wait_in(tls_socket(m_tlsListen), m_stop)) {
        if (m_fault == Fault::TrickleHandshake) {
            // Accepted as a bare socket, so the TLS library never sees the client's hello and
            // tlsConnections() does not count it.
            const int fd = ::accept4(tls_socket(m_tlsListen), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_workers.emplace_back([this, fd] { trickleHandshake(fd); });
            }
            continue;
        }
        tls_conn *t = tls_accept(m_tlsListen);
        if (!t)
            continue; // handshake refused (no or untrusted client certificate)
        ++m_tlsConnections;
        // Replaces the long handshake limit, so that an idle read returns often enough for
        // connRead to check m_stop.
        tls_set_timeout_ms(t, kPollMs);
        auto *c = new Conn;
        c->sim = this;
        c->tls = t;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_workers.emplace_back([this, c] { serve(c); });
    }
}

long CinemaSim::connRead(void *user, void *dst, uint32_t n)
{
    Conn *c = static_cast<Conn *>(user);
    CinemaSim *sim = c->sim;
    if (sim->m_fault == Fault::ShortReads)
        n = 1;
    // Must be worked out before the insert below, which makes c->in non-empty.
    const bool firstBytes = c->in.empty();
    long r = -1;
    if (c->tls) {
        do {
            r = tls_io_read(c->tls, dst, n);
        } while (r == -2 && !sim->m_stop);
    } else if (wait_in(c->fd, sim->m_stop)) {
        do {
            r = ::recv(c->fd, dst, n, 0);
        } while (r < 0 && errno == EINTR);
        // recv gives 0 when the peer has closed; the protocol is told of it as a failure.
        if (r == 0)
            r = -1;
    }
    if (r > 0) {
        const uint8_t *p = static_cast<const uint8_t *>(dst);
        c->in.insert(c->in.end(), p, p + r);
        // The request has begun to arrive, so every handler change the test
        // made before sending it is in place: serve it with those handlers.
        if (firstBytes)
            sim->takeHandlers(c);
    }
    return r > 0 ? r : -1;
}

// Only collects the bytes and reports them all as written; sending is left to serve().
long CinemaSim::connWrite(void *user, const void *src, uint32_t n)
{
    Conn *c = static_cast<Conn *>(user);
    const uint8_t *p = static_cast<const uint8_t *>(src);
    c->out.insert(c->out.end(), p, p + n);
    return n;
}

int CinemaSim::trampoline(const void *request, void *reply, void *arg)
{
    return (*static_cast<Handler *>(arg))(request, reply);
}

bool CinemaSim::sendBytes(Conn *c, const uint8_t *p, size_t n)
{
    while (n > 0) {
        long r;
        if (c->tls) {
            r = tls_io_write(c->tls, p, static_cast<uint32_t>(n));
        } else {
            // MSG_NOSIGNAL turns a write to a vanished client into an error return instead of a
            // SIGPIPE that would end the test process.
            r = ::send(c->fd, p, n, MSG_NOSIGNAL);
            if (r < 0 && errno == EINTR)
                continue;
        }
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

void CinemaSim::sendReply(Conn *c, const std::vector<uint8_t> &packet)
{
    if (m_fault == Fault::SplitReply) {
        for (size_t i = 0; i < packet.size(); ++i) {
            if (!sendBytes(c, &packet[i], 1))
                return;
            // Pauses after bytes 7, 15 and so on, so a 20-byte reply has two pauses.
            if (i % 8 == 7)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return;
    }
    sendBytes(c, packet.data(), packet.size());
}

void CinemaSim::trickleReply(Conn *c, const std::vector<uint8_t> &packet)
{
    // The reply's own key with a length no reply of this size has, then its
    // value (zeros past its end) a byte at a time, each just inside a read's
    // wait; the simulator's stop ends it.
    std::vector<uint8_t> head(packet.begin(), packet.begin() + std::min<size_t>(16, packet.size()));
    head.resize(16);
    head.insert(head.end(), {0x83, 0xFF, 0xFF, 0xFF});
    // Skips the 16-byte key and a four-byte length field. A 30-byte packet thus gives ten real
    // value bytes, from index 20, before the zeros begin.
    const size_t valueAt = packet.size() >= 20 ? 20 : packet.size();
    trickle(c, head, [&](size_t i) { return valueAt + i < packet.size() ? packet[valueAt + i] : uint8_t(0); });
}

void CinemaSim::trickleHandshake(int fd)
{
    // A handshake record (RFC 8446 5.1: type 22, legacy version 3.3) of
    // the largest length a record may have, starting as a ServerHello
    // (type 2) that fills it; zeros after that. The client cannot tell
    // until the record is whole.
    Conn c;
    c.fd = fd;
    uint8_t hello[4096];
    if (wait_in(fd, m_stop) && ::recv(fd, hello, sizeof hello, 0) > 0) {
        // The record length 0x4000 is 16384; less this four-byte header that leaves 16380, which
        // is 0x3FFC.
        const uint8_t serverHello[4] = {0x02, 0x00, 0x3F, 0xFC};
        trickle(&c, {0x16, 0x03, 0x03, 0x40, 0x00}, [&](size_t i) { return i < 4 ? serverHello[i] : uint8_t(0); });
    }
    ::close(fd);
}

void CinemaSim::trickle(Conn *c, const std::vector<uint8_t> &head, const std::function<uint8_t(size_t)> &byteAt)
{
    if (!sendBytes(c, head.data(), head.size()))
        return;
    for (size_t i = 0; !m_stop; ++i) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_trickleMs.load());
        // Sleeps in short slices so that stop() need not wait out a long interval.
        while (!m_stop && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // At the limit the loop goes on without sending, which keeps the connection open. With a
        // maximum of 3, bytes 0 to 2 go out and then nothing.
        if (m_stop || (m_trickleMax > 0 && int(i) >= m_trickleMax))
            continue;
        const uint8_t byte = byteAt(i);
        if (!sendBytes(c, &byte, 1))
            return;
        ++m_trickled;
    }
}

// Copies the handlers first and takes their addresses in a second pass, when the vector has its
// final size. Runs inside ProtocolServer, called from connRead, and swaps the table in the live
// context.
void CinemaSim::takeHandlers(Conn *c)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    c->handlers.clear();
    c->table.clear();
    c->handlers.reserve(m_handlers.size());
    for (const auto &h : m_handlers)
        c->handlers.push_back(h.second);
    size_t i = 0;
    for (const auto &h : m_handlers)
        c->table.push_back({h.first, trampoline, &c->handlers[i++]});
    // The zero entry marks the end of the table.
    c->table.push_back({0, nullptr, nullptr});
    c->ctx.DespatchTbl = c->table.data();
}

void CinemaSim::serve(Conn *c)
{
    // Stands in as an empty table until takeHandlers puts the real one in place.
    const srv_despatch_entry none[] = {{0, nullptr, nullptr}};
    srv_protocol &ctx = c->ctx;
    while (!m_stop) {
        // The handlers are taken when the request's first bytes arrive
        // (connRead), not before the wait for it.
        ProtocolInit(&ctx, m_table, &srv_field_codec, none);
        ctx.user = c;
        ctx.read = connRead;
        ctx.write = connWrite;
        c->in.clear();
        c->out.clear();
        const int st = ProtocolServer(&ctx);
        ProtocolRelease(&ctx);
        if (st == SRV_PROTO_IO)
            break; // the client went away (or the simulator stops)
        std::vector<uint8_t> packet;
        uint8_t faultKey[16];
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Logged before the reply is sent, so a client holding its reply can already find the
            // request in requests(). One cut off by a read failure has left the loop above and is
            // not logged.
            m_requests.push_back(c->in);
            packet = m_raw.empty() ? c->out : m_raw;
            std::memcpy(faultKey, m_faultKey, 16);
        }
        if (packet.empty())
            continue;
        const Fault f = m_fault;
        if (f == Fault::Silence)
            continue;
        if (f == Fault::WrongKey && packet.size() >= 16)
            std::memcpy(packet.data(), faultKey, 16);
        // With 0x83 at index 16 the length takes bytes 16 to 19, so index 23 is the last of the
        // value's first four bytes. Flipping its lowest bit turns 5 into 4.
        if (f == Fault::WrongSequence && packet.size() >= 24 && packet[16] == 0x83)
            packet[23] ^= 0x01;
        if (f == Fault::OversizedLength && packet.size() >= 20) {
            // 16 MiB + 1 in the four-byte form, the value left as it was.
            const uint8_t len[5] = {0x84, 0x01, 0x00, 0x00, 0x01};
            std::vector<uint8_t> p(packet.begin(), packet.begin() + 16);
            p.insert(p.end(), len, len + 5);
            // Resumes at index 20, past the old four-byte length; the new field has five bytes, so
            // the packet grows by one.
            p.insert(p.end(), packet.begin() + 20, packet.end());
            packet.swap(p);
        }
        if (f == Fault::Trickle) {
            trickleReply(c, packet);
            break;
        }
        // Halves round down, 51 bytes to 25. TruncateHold then loops back to wait for another
        // request, leaving the connection open, while TruncateClose leaves the loop after sending.
        if (f == Fault::TruncateHold || f == Fault::TruncateClose)
            packet.resize(packet.size() / 2);
        sendReply(c, packet);
        if (f == Fault::TruncateClose)
            break;
    }
    if (c->tls)
        tls_close(c->tls);
    if (c->fd >= 0)
        ::close(c->fd);
    delete c;
}

} // namespace tavrel::sim
