/*
 * Plays the server side of a file transfer protocol for tests: start() opens a loopback listener,
 * an acceptor thread gives each connection its own worker, and the worker runs serve() or, in raw
 * sink mode, sink(). Requests are big-endian with a 16-byte header; login and open get no reply,
 * while an information, size or write request is answered through reply() and ends the connection.
 * Settings and logs shared between threads are guarded by m_mutex, and the flags and counters
 * polled from outside are atomics. A worker waiting for data ends when its client closes, so
 * clients must close before stop() can return.
 */
#include "vlmxfer_sim.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <arpa/inet.h>
#include <crypt.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>

namespace tavrel::sim {

namespace {

uint32_t be32(const uint8_t *p)
{
    // Each byte is widened before the shift, because a plain uint8_t would promote to signed int
    // and a first byte of 0x80 or more would not fit after the shift by 24.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint64_t be64(const uint8_t *p)
{
    return (uint64_t(be32(p)) << 32) | be32(p + 4);
}

void put32(QByteArray &b, uint32_t v)
{
    // Goes from the highest byte to the lowest, the char cast keeping the low 8 bits: 0x00020000
    // is appended as 00 02 00 00.
    for (int s = 24; s >= 0; s -= 8)
        b.append(char(v >> s));
}

void put64(QByteArray &b, uint64_t v)
{
    put32(b, uint32_t(v >> 32));
    put32(b, uint32_t(v));
}

bool readAllBytes(int fd, uint8_t *p, size_t n)
{
    size_t got = 0;
    while (got < n) {
        // recv may return fewer bytes than asked for, so the rest is requested until n have
        // arrived. A result of 0 means the peer closed; that and an error both end the read as a
        // failure, with what came so far left in the buffer.
        const ssize_t r = ::recv(fd, p + got, n - got, 0);
        if (r <= 0)
            return false;
        got += size_t(r);
    }
    return true;
}

// The traditional DES crypt(3) of the password with the user's first two
// characters as salt (a one-character user: second salt value 0, first
// character repeated).
QByteArray desHash(const QByteArray &password, const QByteArray &user)
{
    char salt[3] = { user.isEmpty() ? '.' : user[0], user.size() >= 2 ? user[1] : '.', 0 };
    // crypt_data is a large structure, so it lives on the heap and not on a worker's stack, and it
    // must be zeroed before the first crypt_r. The reentrant call is needed because several
    // workers can check logins at once.
    auto d = std::make_unique<crypt_data>();
    std::memset(d.get(), 0, sizeof(crypt_data));
    const char *r = crypt_r(password.constData(), salt, d.get());
    // A failed hash gives an empty result, which can never equal the 13 bytes taken from a login,
    // so that login is refused.
    QByteArray out = r ? QByteArray(r) : QByteArray();
    // For the user "a" the salt is "a." and the hash begins with these two characters; the second
    // is then overwritten, so the expected hash begins with "aa".
    if (user.size() == 1 && out.size() == 13)
        out[1] = out[0];
    return out;
}

} // namespace

VlmxferSim::VlmxferSim(const QString &root, const QByteArray &password, int level)
    : m_root(root)
    , m_password(password)
    , m_level(level)
{
}

VlmxferSim::~VlmxferSim()
{
    // The threads must be joined before their std::thread members are destroyed. A second stop()
    // after an explicit one finds nothing left to join or close.
    stop();
}

// --- e2e2: runs of the real program, which asks the fixed port ---
bool VlmxferSim::startAt(quint16 port)
{
    // The port stays set, so a later start() also binds it and not one chosen by the system.
    m_fixedPort = port;
    return start();
}
// --- end e2e2 ---

// --- e2e3 ---
void VlmxferSim::holdWrites(const QString &name, quint64 at)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_holdName = name;
    m_holdAt = at;
    // Both flags are cleared here, so a releaseHold() made before this call does not count for the
    // new hold.
    m_held = false;
    m_holdReleased = false;
}
// --- end e2e3 ---

bool VlmxferSim::start()
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(m_fixedPort); // e2e2
    if (::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(m_listen, 16) != 0)
        return false;
    // With port 0 the system picks the port at bind, so the real number has to be asked for
    // afterwards. port() is 0 until this has run.
    socklen_t len = sizeof a;
    ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len);
    m_port = ntohs(a.sin_port);
    m_acceptor = std::thread([this] {
        while (!m_stop) {
            pollfd p { m_listen, POLLIN, 0 };
            // The wait is limited to 50 ms so that the loop looks at m_stop regularly; a blocking
            // accept would keep stop() waiting for another connection.
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ++m_connections;
            std::lock_guard<std::mutex> lock(m_mutex);
            // The mode is fixed when the connection is accepted: a later setRawSink() affects new
            // connections, not the ones already running.
            const bool raw = !m_sinkName.isEmpty();
            m_workers.emplace_back([this, fd, raw] {
                if (raw)
                    sink(fd);
                else
                    serve(fd);
                ::close(fd);
            });
        }
    });
    return true;
}

void VlmxferSim::stop()
{
    m_stop = true;
    // The acceptor goes first, since it is the one that adds workers; after this join the list can
    // no longer grow.
    if (m_acceptor.joinable())
        m_acceptor.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The list is taken out under the lock but joined without it, because running workers
        // still need m_mutex to log, to record errors and to take faults.
        workers.swap(m_workers);
    }
    for (std::thread &t : workers)
        t.join();
    if (m_listen >= 0)
        ::close(m_listen);
    m_listen = -1;
}

void VlmxferSim::setFault(VlmxferFault fault, int count, int lateMs, qint64 closeAfter)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fault = fault;
    // A positive count is used up one by one, 0 turns the fault off and a negative count never
    // runs out, as takeFault() only lowers positive values.
    m_faultCount = count;
    m_lateMs = lateMs;
    m_closeAfter = closeAfter;
}

void VlmxferSim::setFaultFromWrite(int index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faultFromWrite = index;
}

void VlmxferSim::setOpenHook(std::function<void(const QString &, int)> hook)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_openHook = std::move(hook);
}

void VlmxferSim::setRawSink(const QString &name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sinkName = name;
    m_sinkBytes = 0;
}

void VlmxferSim::sink(int fd)
{
    QString name;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        name = m_sinkName;
    }
    QFile file(m_root + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Truncate))
        return;
    // The same buffer and file writes as the data of a write request.
    std::vector<char> buf(1 << 16);
    for (;;) {
        const ssize_t r = ::recv(fd, buf.data(), buf.size(), 0);
        if (r <= 0)
            break;
        file.write(buf.data(), qint64(r));
        // Counts over all connections since the last setRawSink(). The count can reach the total
        // before the file holds every byte, as the flush comes only after the connection ends.
        m_sinkBytes += quint64(r);
    }
    file.flush();
}

bool VlmxferSim::takeFault(VlmxferFault f)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Tests and consumes in one step under the lock, so a fault with count 1 hits exactly one
    // request even when several workers ask. The caller must not hold m_mutex, which is not
    // recursive.
    if (m_fault != f || m_faultCount == 0)
        return false;
    if (m_faultCount > 0)
        --m_faultCount;
    return true;
}

QStringList VlmxferSim::errors() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_errors;
}

QStringList VlmxferSim::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void VlmxferSim::error(const QString &text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_errors << text;
}

void VlmxferSim::reply(int fd, int32_t status, const QByteArray &payload)
{
    if (takeFault(VlmxferFault::Silence))
        return;
    QByteArray b;
    QByteArray body = payload;
    if (takeFault(VlmxferFault::StatusMinusOne)) {
        status = -1;
        body.clear();
    } else if (takeFault(VlmxferFault::WrongPayloadLength)) {
        // The length field below is computed from the extended body, so the frame agrees with
        // itself and is only longer than due: an information reply announces 16 bytes, not 8.
        body.append(QByteArray(8, '\0'));
    }
    // Reply layout: status, a zero word, the payload length in 8 bytes, then the payload. A reply
    // without payload is thus 16 bytes.
    put32(b, uint32_t(status));
    put32(b, 0);
    put64(b, uint64_t(body.size()));
    b += body;
    int late = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        late = m_fault == VlmxferFault::Late && m_faultCount != 0 ? m_lateMs : 0;
    }
    // The delay was read under the lock, but the sleep happens outside it, so other connections go
    // on meanwhile.
    if (late && takeFault(VlmxferFault::Late))
        std::this_thread::sleep_for(std::chrono::milliseconds(late));
    if (takeFault(VlmxferFault::SplitReply)) {
        for (char c : b) {
            ::send(fd, &c, 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return;
    }
    ::send(fd, b.constData(), size_t(b.size()), MSG_NOSIGNAL);
}

void VlmxferSim::serve(int fd)
{
    // Login state and the open file belong to this connection alone, so every connection has to
    // log in and name its file again.
    bool loggedIn = false;
    QFile file;
    for (;;) {
        uint8_t h[16];
        if (!readAllBytes(fd, h, 16))
            return;
        const uint32_t op = be32(h);
        if (be32(h + 4) != 0)
            error(QStringLiteral("reserved word not 0"));
        const uint64_t length = be64(h + 8);
        auto log = [this](const QString &line) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests << line;
        };
        if (op == 0xF001FFFF) {
            uint8_t p[40];
            if (length != 40 || !readAllBytes(fd, p, 40)) {
                error(QStringLiteral("login length %1").arg(length));
                return;
            }
            if (be32(p) != 1)
                error(QStringLiteral("login word not 1"));
            // The 40 bytes are a word, 16 bytes of user name at 4, 13 hash characters at 20 and
            // padding from 33 on. Byte 19 is the last of the name field and has to be its
            // terminator.
            if (p[4 + 15] != 0)
                error(QStringLiteral("user field not terminated"));
            const QByteArray user(reinterpret_cast<const char *>(p + 4));
            const QByteArray hash(reinterpret_cast<const char *>(p + 20), 13);
            for (int i = 33; i < 40; ++i)
                if (p[i] != 0)
                    error(QStringLiteral("hash field not padded"));
            // A wrong hash gets no answer here and the connection goes on; the refusal shows in
            // the status of the later request: -1 for information, -2 for size, -3 for a write.
            loggedIn = hash == desHash(m_password, user);
            if (!loggedIn)
                error(QStringLiteral("wrong login hash for ") + QString::fromLatin1(user));
            log(QStringLiteral("login ") + QString::fromLatin1(user));
        } else if (op == 0xF002FFFF) {
            if (length != 0)
                error(QStringLiteral("info length %1").arg(length));
            log(QStringLiteral("info"));
            QByteArray b;
            put32(b, 0);
            // The level sits in the upper 16 bits: level 2 is sent as 0x00020000.
            put32(b, uint32_t(m_level) << 16);
            reply(fd, loggedIn ? 0 : -1, loggedIn ? b : QByteArray());
            return;
        } else if (op == 0xF003FFFF) {
            if (length < 16 || length > 4096 || (length - 8) % 8 != 0) {
                error(QStringLiteral("open length %1").arg(length));
                return;
            }
            QByteArray p(int(length), '\0');
            if (!readAllBytes(fd, reinterpret_cast<uint8_t *>(p.data()), size_t(length)))
                return;
            const uint32_t flags = be32(reinterpret_cast<const uint8_t *>(p.constData()));
            const uint32_t mode = be32(reinterpret_cast<const uint8_t *>(p.constData()) + 4);
            const QByteArray field = p.mid(8);
            const QByteArray name(field.constData());
            // The name and its terminator are rounded up to a multiple of 8: 5 or 7 characters
            // need 8 bytes, 8 characters need 16.
            if (field.size() != ((name.size() + 1 + 7) / 8) * 8)
                error(QStringLiteral("path field of %1 bytes for %2").arg(field.size()).arg(name.size()));
            for (int i = name.size(); i < field.size(); ++i)
                if (field[i] != 0)
                    error(QStringLiteral("path field not padded"));
            if (!(flags == 42 && mode == 420) && !(flags == 8 && mode == 420) && !(flags == 4 && mode == 0))
                error(QStringLiteral("open flags %1 mode %2").arg(flags).arg(mode));
            if (name.isEmpty() || name.contains('/') || name == "." || name == "..")
                error(QStringLiteral("bad name"));
            log(QStringLiteral("open %1 %2 %3").arg(flags).arg(mode).arg(QString::fromUtf8(name)));
            if (flags == 42 || flags == 8) {
                std::function<void(const QString &, int)> hook;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    // The hook is copied under the lock and called after it is released, so it may
                    // call requests() or errors() on this object without a deadlock.
                    hook = m_openHook;
                }
                if (hook)
                    hook(QString::fromUtf8(name), int(flags));
            }
            file.setFileName(m_root + QLatin1Char('/') + QString::fromUtf8(name));
            // Flags 42 empty the file, while flags 8 keep what is there, so that further
            // connections can add their parts at other offsets. With flags 4 only the name is set,
            // which is enough for a size query.
            if (flags == 42)
                file.open(QIODevice::ReadWrite | QIODevice::Truncate);
            else if (flags == 8)
                file.open(QIODevice::ReadWrite);
        } else if (op == 0xF005FFFF) {
            if (length != 0)
                error(QStringLiteral("stat length %1").arg(length));
            log(QStringLiteral("stat"));
            if (!loggedIn || !file.exists()) {
                reply(fd, -2, QByteArray());
                return;
            }
            QByteArray b;
            put64(b, uint64_t(file.size()));
            put32(b, 0);
            put32(b, 0);
            reply(fd, 0, b);
            return;
        } else if (op == 0xF004FFFF) {
            uint8_t o[8];
            if (length < 8 || !readAllBytes(fd, o, 8))
                return;
            const uint64_t offset = be64(o);
            const uint64_t data = length - 8;
            log(QStringLiteral("write %1 %2").arg(offset).arg(data));
            qint64 closeAfter = -1;
            int index = 0;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // The index counts writes over all connections in order of arrival.
                index = m_writes++;
            }
            // The index is tested first, so that earlier writes do not use up the fault's count.
            if (index >= m_faultFromWrite && takeFault(VlmxferFault::CloseAfterBytes)) {
                std::lock_guard<std::mutex> lock(m_mutex);
                closeAfter = m_closeAfter;
            }
            // When this is false the data is still read to its end before status -3 goes out, so
            // the client can finish sending.
            const bool ok = loggedIn && file.isOpen() && file.seek(qint64(offset));
            // e2e3: a hold on this file that this write reaches.
            qint64 holdAfter = -1;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // The write must contain the byte: offset 65536 with 65536 bytes matches a hold at
                // 100000, and holdAfter becomes 34464. A hold at 131072 belongs to the next write.
                // Clearing the name makes the hold work once.
                if (!m_holdName.isEmpty() && QFileInfo(file.fileName()).fileName() == m_holdName
                    && offset <= m_holdAt && m_holdAt < offset + data) {
                    holdAfter = qint64(m_holdAt - offset);
                    m_holdName.clear();
                }
            }
            std::vector<char> buf(1 << 16);
            uint64_t left = data;
            uint64_t taken = 0;
            while (left > 0) {
                size_t want = size_t(std::min<uint64_t>(left, buf.size()));
                // With closeAfter 100000 the chunks are 65536 and 34464, then want is 0 and the
                // connection closes without a reply. A closeAfter equal to the data length or
                // above cuts nothing, and the reply is sent.
                if (closeAfter >= 0 && taken + want > uint64_t(closeAfter))
                    want = size_t(uint64_t(closeAfter) - taken);
                // e2e3: the data stops at the hold; the connection stays open
                // until the test lets it go.
                if (holdAfter >= 0 && taken + want >= uint64_t(holdAfter)) {
                    want = size_t(uint64_t(holdAfter) - taken);
                    if (want > 0 && readAllBytes(fd, reinterpret_cast<uint8_t *>(buf.data()), want) && ok)
                        file.write(buf.data(), qint64(want));
                    // Flushed before m_held is set, so a test that sees held() finds the bytes
                    // before the hold in the file.
                    file.flush();
                    m_held = true;
                    while (!m_holdReleased && !m_stop)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    return;
                }
                // A chunk is stored only once it is complete: a client that closes after 100000 of
                // 131072 bytes leaves 65536 stored.
                if (want == 0 || !readAllBytes(fd, reinterpret_cast<uint8_t *>(buf.data()), want)) {
                    file.write(buf.data(), 0);
                    file.flush();
                    return;
                }
                if (ok)
                    file.write(buf.data(), qint64(want));
                left -= want;
                taken += want;
                if (const int delay = m_dataDelayUs.load()) {
                    // The flush makes the stored part visible to other readers of the file during
                    // the pause.
                    file.flush();
                    std::this_thread::sleep_for(std::chrono::microseconds(delay));
                }
            }
            file.flush();
            reply(fd, ok ? 0 : -3, QByteArray());
            return;
        } else {
            error(QStringLiteral("opcode %1").arg(op, 8, 16));
            return;
        }
    }
}

} // namespace tavrel::sim
