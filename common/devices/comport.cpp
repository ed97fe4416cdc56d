// Control ports: serial lines over QSerialPort, the UDP port over a plain
// POSIX socket, the port registry and the serial port table.

#include "comport.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QSerialPortInfo>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

// ---------------------------------------------------------------- ComPort

int ComPort::allocChannel(int *channel, int)
{
    // The base class defaults succeed without any I/O: channel 0 is handed out, no bytes are
    // reported and writes go nowhere.
    if (channel)
        *channel = 0;
    return PORT_OK;
}

int ComPort::bytesAvailable(quint32 *count, int)
{
    if (count)
        *count = 0;
    return PORT_OK;
}

int ComPort::read(quint32 *count, quint8 *, int)
{
    if (count)
        *count = 0;
    return PORT_OK;
}

int ComPort::sendDatagram(quint16, const quint8 *, const quint16 *)
{
    return PORT_OK;
}

int ComPort::write(quint32, const quint8 *, quint16)
{
    return PORT_OK;
}

// With nothing to wait on, this sleeps at most 5 ms per call, which keeps the loop in waitForBytes
// from spinning. A request for 200 ms sleeps 5 ms, after which the caller looks again.
bool ComPort::waitForInput(int, int ms)
{
    if (ms > 0)
        ::usleep(static_cast<useconds_t>(std::min(ms, 5)) * 1000);
    return false;
}

// Polls bytesAvailable until `minimum` bytes are there or `ms` has run out. On success the channel
// stays allocated for the caller to read and release. After an error or timeout it is already
// released, so the bytes behind a short count can no longer be read.
quint32 ComPort::waitForBytes(int channel, quint32 ms, quint32 minimum)
{
    QElapsedTimer timer;
    timer.start();
    quint32 count = 0;
    // Always one look, so that a wait of 0 takes what has already come.
    for (;;) {
        if (bytesAvailable(&count, channel) != PORT_OK) {
            releaseChannel(channel);
            return 0;
        }
        if (count >= minimum)
            return count;
        const qint64 left = static_cast<qint64>(ms) - timer.elapsed();
        if (left <= 0)
            break;
        waitForInput(channel, static_cast<int>(left));
    }
    // A timeout can take twice `ms`: with ms = 100 the first loop waits 100 ms and this one 100 ms
    // more. A reply arriving after the release could otherwise be mistaken for the answer to the
    // next request.
    if (count < minimum) {
        // Let a late reply arrive, then throw it away with the channel.
        QElapsedTimer late;
        late.start();
        while (static_cast<quint64>(late.elapsed()) < ms) {
            const qint64 left = static_cast<qint64>(ms) - late.elapsed();
            if (left > 0)
                waitForInput(channel, static_cast<int>(left));
            quint32 ignored = 0;
            if (bytesAvailable(&ignored, channel) != PORT_OK)
                break;
        }
        releaseChannel(channel);
    }
    return count;
}

// ---------------------------------------------------------------- SerialPort

SerialPort::SerialPort(const QString &name, qint16 number) : ComPort(number), m_name(name)
{
    failureCounter = 5;
}

SerialPort::~SerialPort()
{
    close();
}

// Opening an open port again only sets the flag. After a failure m_port is null, which the other
// methods test for before any I/O.
int SerialPort::open()
{
    if (m_port && m_port->isOpen()) {
        openFlag = true;
        return PORT_OK;
    }
    delete m_port;
    m_port = new QSerialPort;
    m_port->setPortName(m_name);
    if (!m_port->open(QIODevice::ReadWrite)) {
        delete m_port;
        m_port = nullptr;
        return PORT_UNAVAILABLE;
    }
    m_port->setBaudRate(QSerialPort::Baud38400);
    m_port->setDataBits(QSerialPort::Data8);
    m_port->setFlowControl(QSerialPort::NoFlowControl);
    m_port->setStopBits(QSerialPort::OneStop);
    m_port->setParity(QSerialPort::OddParity);
    openFlag = true;
    return PORT_OK;
}

// May be called repeatedly; the destructor relies on that when deletePort has already closed the
// port.
int SerialPort::close()
{
    if (m_port) {
        if (m_port->isOpen())
            m_port->close();
        delete m_port;
        m_port = nullptr;
    }
    openFlag = false;
    return PORT_OK;
}

int SerialPort::allocChannel(int *channel, int)
{
    if (channel && m_port && m_port->isOpen())
        *channel = 0;
    return PORT_OK;
}

// A closed port reports 0 bytes with PORT_OK, so waitForBytes on it runs to its timeout instead of
// stopping on an error.
int SerialPort::bytesAvailable(quint32 *count, int)
{
    quint32 n = 0;
    if (m_port && m_port->isOpen()) {
        // Take in what the driver holds without blocking.
        m_port->waitForReadyRead(0);
        const qint64 a = m_port->bytesAvailable();
        n = a > 0 ? static_cast<quint32>(a) : 0;
    }
    if (count)
        *count = n;
    return PORT_OK;
}

bool SerialPort::waitForInput(int, int ms)
{
    if (!m_port || !m_port->isOpen())
        return ComPort::waitForInput(0, ms);
    return m_port->waitForReadyRead(ms);
}

// `count` goes in as the room in `dest` and comes out as the number of bytes copied.
int SerialPort::read(quint32 *count, quint8 *dest, int)
{
    if (!count)
        return PORT_OK;
    if (!m_port || !m_port->isOpen() || !dest) {
        *count = 0;
        return PORT_OK;
    }
    const qint64 got = m_port->read(reinterpret_cast<char *>(dest), *count);
    *count = got > 0 ? static_cast<quint32>(got) : 0;
    return PORT_OK;
}

// Empties the input in 256-byte pieces while more keeps arriving. A read that yields nothing ends
// the loop, so a failing device cannot hold it here.
void SerialPort::drainInput()
{
    if (!m_port || !m_port->isOpen())
        return;
    char scrap[256];
    while (m_port->waitForReadyRead(0) || m_port->bytesAvailable() > 0) {
        if (m_port->read(scrap, sizeof scrap) <= 0)
            break;
    }
    m_port->clear(QSerialPort::Input);
}

// A serial line has no per-channel state, so a release only discards unread input and pushes out
// pending output; the port stays open.
int SerialPort::releaseChannel(int)
{
    drainInput();
    if (m_port && m_port->isOpen())
        m_port->flush();
    return PORT_OK;
}

// Unread input is dropped first, so that an old reply is not read as the answer to this command.
// QSerialPort only queues the bytes in write(), and the wait of up to 1000 ms gets them out
// without an event loop.
int SerialPort::write(quint32 count, const quint8 *bytes, quint16)
{
    if (!m_port || !m_port->isOpen())
        return PORT_OK;
    releaseChannel(0);
    if (count && bytes) {
        m_port->write(reinterpret_cast<const char *>(bytes), count);
        m_port->waitForBytesWritten(1000);
    }
    return PORT_OK;
}

// Header and payload go out as one block, in the byte order they have in memory. Unlike write,
// this leaves unread input in place.
int SerialPort::sendPacket(PortPacket &packet)
{
    if (!m_port || !m_port->isOpen())
        return PORT_OK;
    QByteArray out(reinterpret_cast<const char *>(packet.header), kDatagramHeaderSize);
    out.append(reinterpret_cast<const char *>(packet.payload), packet.length);
    m_port->write(out);
    m_port->waitForBytesWritten(1000);
    return PORT_OK;
}

// On an open port this returns the number of bytes taken, not a status. It waits once, up to 32
// ms, and keeps what has come: with 4 bytes, the header's start is filled, its rest stays zero and
// the payload keeps its old contents.
int SerialPort::receivePacket(PortPacket &packet)
{
    std::memset(packet.header, 0, sizeof packet.header);
    if (!m_port || !m_port->isOpen())
        return PORT_CLOSED;
    m_port->waitForReadyRead(32);
    // Never past the packet record: header and payload area only.
    const qint64 room = kDatagramHeaderSize + static_cast<qint64>(sizeof packet.payload);
    QByteArray got = m_port->read(room);
    const int n = static_cast<int>(got.size());
    const int inHeader = std::min(n, kDatagramHeaderSize);
    std::memcpy(packet.header, got.constData(), inHeader);
    if (n > kDatagramHeaderSize)
        std::memcpy(packet.payload, got.constData() + kDatagramHeaderSize, n - kDatagramHeaderSize);
    m_port->clear(QSerialPort::Input);
    return n;
}

// ---------------------------------------------------------------- EthernetPort

EthernetPort::EthernetPort(qint16 number) : ComPort(number)
{
    failureCounter = 3;
    currentPeer = -1;
}

EthernetPort::~EthernetPort()
{
    close();
}

// A known peer gets its existing slot back, so it never takes two. Empty addresses are refused
// because an empty entry marks a free slot. A full table also gives -1.
int EthernetPort::addPeer(const PeerAddress &peer)
{
    if (peer.isEmpty())
        return -1;
    const int found = findPeer(peer);
    if (found >= 0)
        return found;
    for (int i = 0; i < kPeerTableSize; ++i) {
        if (m_peers[i].isEmpty()) {
            m_peers[i] = peer;
            return i;
        }
    }
    return -1;
}

int EthernetPort::findPeer(const PeerAddress &peer) const
{
    for (int i = 0; i < kPeerTableSize; ++i) {
        if (m_peers[i] == peer)
            return i;
    }
    return -1;
}

// The slot is emptied in place, so the indices of the other peers stay valid. If currentPeer
// pointed here, sends fail until another peer is chosen.
void EthernetPort::removePeer(int index)
{
    if (index >= 0 && index < kPeerTableSize)
        m_peers[index] = PeerAddress::empty();
}

PeerAddress EthernetPort::peerAt(int index) const
{
    if (index < 0 || index >= kPeerTableSize)
        return PeerAddress::empty();
    return m_peers[index];
}

// Only sets the flag; connectAndSend creates the socket once a peer is known. Until the first
// send, bytesAvailable and receivePacket report PORT_NET_FAILED.
int EthernetPort::open()
{
    openFlag = true;
    return PORT_OK;
}

bool EthernetPort::ensureSocket()
{
    if (m_fd >= 0)
        return true;
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return m_fd >= 0;
}

// A non-null buffer marks a channel as taken. The channel owns it until releaseChannel frees it,
// so each successful call needs a release or the slots run out.
int EthernetPort::allocChannel(int *channel, int)
{
    for (int i = 0; i < kNetworkChannels; ++i) {
        Channel &c = m_channels[i];
        if (c.buffer)
            continue;
        c.buffer = static_cast<quint8 *>(std::calloc(kChannelBufferSize, 1));
        if (!c.buffer)
            return PORT_UNAVAILABLE;
        c.count = 0;
        c.position = 0;
        c.hasData = false;
        if (channel)
            *channel = i;
        return PORT_OK;
    }
    return PORT_UNAVAILABLE;
}

// Never blocks. POLLIN is tested as well, because poll also returns a positive value for a mere
// socket error.
bool EthernetPort::hasPendingDatagram() const
{
    if (m_fd < 0)
        return false;
    pollfd p{m_fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

bool EthernetPort::waitForInput(int, int ms)
{
    if (m_fd < 0)
        return ComPort::waitForInput(0, ms);
    pollfd p{m_fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

// Loads at most one datagram into the channel, then reports what is left of it. While hasData is
// set the socket is not touched and later datagrams stay queued. A fresh count includes the
// header, which read skips.
int EthernetPort::bytesAvailable(quint32 *count, int channel)
{
    quint32 dummy = 0;
    quint32 &out = count ? *count : dummy;
    out = 0;
    if (channel < 0 || channel >= kNetworkChannels)
        return PORT_NET_FAILED;
    Channel &c = m_channels[channel];
    if (c.hasData) {
        out = c.count > c.position ? c.count - c.position : 0;
        return PORT_OK;
    }
    if (m_fd < 0)
        return PORT_NET_FAILED;
    if (!hasPendingDatagram())
        return PORT_OK;
    quint8 datagram[kChannelBufferSize];
    const ssize_t peek = ::recv(m_fd, datagram, sizeof datagram, MSG_PEEK | MSG_DONTWAIT);
    if (peek >= 0 && peek <= kDatagramHeaderSize)
        return PORT_OK; // too short to carry a frame; the next drain drops it
    const ssize_t n = ::recv(m_fd, datagram, sizeof datagram, MSG_DONTWAIT);
    if (n < 0 || !c.buffer)
        return PORT_NET_FAILED;
    // Cleared first because read may copy past the end of the datagram, and those bytes must be
    // zeros.
    std::memset(c.buffer, 0, kChannelBufferSize);
    std::memcpy(c.buffer, datagram, static_cast<size_t>(n));
    c.count = static_cast<quint32>(n);
    c.position = 0;
    c.hasData = n != 0;
    out = c.count;
    return PORT_OK;
}

// `position` counts the bytes handed out after the header, so repeated reads continue where the
// last one stopped: after a read of 8, the next starts 8 bytes past the header.
int EthernetPort::read(quint32 *count, quint8 *dest, int channel)
{
    if (!count)
        return PORT_OK;
    if (channel < 0 || channel >= kNetworkChannels || !dest || !m_channels[channel].buffer) {
        *count = 0;
        return PORT_OK;
    }
    Channel &c = m_channels[channel];
    // Bytes past the datagram read as zeros; never past the buffer.
    const quint32 from = c.position + kDatagramHeaderSize;
    // Compared before subtracting, since the unsigned difference would wrap to a huge room once
    // `from` lies beyond the buffer.
    const quint32 room = from < kChannelBufferSize ? kChannelBufferSize - from : 0;
    const quint32 n = std::min(*count, room);
    std::memcpy(dest, c.buffer + from, n);
    c.position += n;
    *count = n;
    return PORT_OK;
}

// Thirty bytes are enough for a datagram of any length, since recv discards the part that does not
// fit. Each pass removes one whole datagram.
void EthernetPort::drainInput()
{
    if (m_fd < 0)
        return;
    quint8 scrap[30];
    while (hasPendingDatagram()) {
        if (::recv(m_fd, scrap, sizeof scrap, MSG_DONTWAIT) < 0)
            break;
    }
}

// All channels share one socket, so releasing one also discards every datagram still queued there.
// Data already loaded into other channels is kept.
int EthernetPort::releaseChannel(int channel)
{
    if (channel < 0 || channel >= kNetworkChannels)
        return PORT_OK;
    drainInput();
    Channel &c = m_channels[channel];
    c.position = 0;
    c.count = 0;
    c.hasData = false;
    std::free(c.buffer);
    c.buffer = nullptr;
    return PORT_OK;
}

int EthernetPort::releaseAllChannels()
{
    for (int i = 0; i < kNetworkChannels; ++i)
        releaseChannel(i);
    return PORT_OK;
}

// Rebuilds the socket only when the destination changes. `address` is in network byte order,
// `port` in host order.
qint64 EthernetPort::connectAndSend(quint32 address, quint16 port, const quint8 *bytes, quint32 count)
{
    if (address != m_connectedAddress || port != m_connectedPort) {
        m_connectedAddress = address;
        m_connectedPort = port;
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        if (!ensureSocket()) {
            // Forgetting the port makes the next call for this peer see a mismatch and build a new
            // socket; the failed connect below does the same.
            m_connectedPort = 0;
            return -1;
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = address;
        to.sin_port = htons(port);
        // A connected datagram socket only receives from this unit.
        if (::connect(m_fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0) {
            m_connectedPort = 0;
            return 0;
        }
    }
    // Removes old datagrams before the request goes out, so that a reply to an earlier one is not
    // taken for its answer.
    drainInput();
    const ssize_t n = ::send(m_fd, bytes, count, MSG_NOSIGNAL);
    if (n >= 0)
        ++m_sent;
    return n;
}

// The five header words go out high byte first on any host: 0x0203 is sent as 02 03. Success means
// the whole datagram was accepted.
int EthernetPort::sendDatagram(quint16 length, const quint8 *payload, const quint16 header[5])
{
    if (currentPeer < 0 || currentPeer >= kPeerTableSize || m_peers[currentPeer].isEmpty())
        return PORT_NET_FAILED;
    const PeerAddress peer = m_peers[currentPeer];
    std::vector<quint8> out(length + kDatagramHeaderSize);
    for (int i = 0; i < 5; ++i) {
        out[2 * i] = static_cast<quint8>(header[i] >> 8);
        out[2 * i + 1] = static_cast<quint8>(header[i]);
    }
    if (length && payload)
        std::memcpy(out.data() + kDatagramHeaderSize, payload, length);
    const qint64 n = connectAndSend(peer.address, ntohs(peer.port), out.data(),
                                    static_cast<quint32>(out.size()));
    return n == static_cast<qint64>(out.size()) ? PORT_OK : PORT_NET_FAILED;
}

// `kind` goes into the first header word and the byte count into the second. The limit is checked
// before the casts to 16 bits, which would turn 65537 into 1.
int EthernetPort::write(quint32 count, const quint8 *bytes, quint16 kind)
{
    if (count > 0xFFFFu - kDatagramHeaderSize)
        return PORT_NET_FAILED;
    const quint16 header[5] = {kind, static_cast<quint16>(count), 0, 0, 0};
    return sendDatagram(static_cast<quint16>(count), bytes, header);
}

// Overwrites the first four header entries, even when it then fails for lack of a peer.
int EthernetPort::sendPacket(PortPacket &packet)
{
    packet.header[0] = 0;
    packet.header[1] = DATAGRAM_PACKET;
    packet.header[2] = 0;
    packet.header[3] = packet.length;
    if (currentPeer < 0 || currentPeer >= kPeerTableSize || m_peers[currentPeer].isEmpty())
        return PORT_NET_FAILED;
    const PeerAddress peer = m_peers[currentPeer];
    std::vector<quint8> out(kDatagramHeaderSize + packet.length);
    std::memcpy(out.data(), packet.header, kDatagramHeaderSize);
    std::memcpy(out.data() + kDatagramHeaderSize, packet.payload, packet.length);
    const qint64 n = connectAndSend(peer.address, ntohs(peer.port), out.data(),
                                    static_cast<quint32>(out.size()));
    return n < 0 ? PORT_NET_FAILED : PORT_OK;
}

// Waits up to 32 ms and accepts only a datagram of exactly 522 bytes. The size is peeked first, so
// one of another size stays queued instead of being consumed.
int EthernetPort::receivePacket(PortPacket &packet)
{
    std::memset(packet.header, 0, sizeof packet.header);
    if (m_fd < 0)
        return PORT_NET_FAILED;
    pollfd p{m_fd, POLLIN, 0};
    ::poll(&p, 1, 32);
    quint8 datagram[kChannelBufferSize];
    const ssize_t peek = ::recv(m_fd, datagram, sizeof datagram, MSG_PEEK | MSG_DONTWAIT);
    if (peek != 522)
        return PORT_BAD_PACKET;
    const ssize_t n = ::recv(m_fd, datagram, sizeof datagram, MSG_DONTWAIT);
    if (n != 522)
        return PORT_BAD_PACKET;
    std::memcpy(packet.header, datagram, kDatagramHeaderSize);
    std::memcpy(packet.payload, datagram + kDatagramHeaderSize, 522 - kDatagramHeaderSize);
    return PORT_OK;
}

// The cached address and port must go with the socket. If they stayed, the next send to the same
// peer would skip the reconnect and use descriptor -1.
int EthernetPort::close()
{
    releaseAllChannels();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_connectedPort = 0;
    m_connectedAddress = 0;
    return PORT_OK;
}

// ---------------------------------------------------------------- DList

DList::~DList()
{
    // The list owns its nodes, not the items; only clearAndDelete passes the items to a deleter.
    clear();
}

int DList::prepend(void *item)
{
    Node *n = new Node{item, nullptr, m_first};
    if (m_first)
        m_first->prev = n;
    else
        m_last = n;
    m_first = n;
    ++m_count;
    return 0;
}

// Returns the new item's index, which is the count before the increment: 2 for a list of two.
int DList::append(void *item)
{
    Node *n = new Node{item, m_last, nullptr};
    if (m_last)
        m_last->next = n;
    else
        m_first = n;
    m_last = n;
    return m_count++;
}

// Returns the index the item ends up at, or -1 with nothing inserted when `before` is not in the
// list. A null `before` appends.
int DList::insertBefore(void *item, void *before)
{
    if (!before)
        return append(item);
    // With the head handled here, a match in the loop below always has a predecessor, so n->prev
    // needs no test.
    if (m_first && m_first->item == before)
        return prepend(item);
    int index = 0;
    for (Node *n = m_first; n; n = n->next, ++index) {
        if (n->item != before)
            continue;
        Node *ins = new Node{item, n->prev, n};
        n->prev->next = ins;
        n->prev = ins;
        ++m_count;
        return index;
    }
    return -1;
}

// Unlinks the first node holding `item`; duplicates stay and the item itself is not freed.
void DList::remove(void *item)
{
    for (Node *n = m_first; n; n = n->next) {
        if (n->item != item)
            continue;
        (n->prev ? n->prev->next : m_first) = n->next;
        (n->next ? n->next->prev : m_last) = n->prev;
        delete n;
        --m_count;
        return;
    }
}

void DList::clear()
{
    Node *n = m_first;
    while (n) {
        Node *next = n->next;
        delete n;
        n = next;
    }
    m_first = m_last = nullptr;
    m_count = 0;
}

// The deleter must not change this list, because the loop still reads n->next after each call.
void DList::clearAndDelete(void (*deleter)(void *))
{
    if (deleter) {
        for (Node *n = m_first; n; n = n->next)
            deleter(n->item);
    }
    clear();
}

int DList::indexOf(const void *item) const
{
    int i = 0;
    for (Node *n = m_first; n; n = n->next, ++i) {
        if (n->item == item)
            return i;
    }
    return -1;
}

void *DList::at(qint16 index) const
{
    if (index < 0 || index >= m_count)
        return nullptr;
    Node *n = m_first;
    for (int i = 0; i < index && n; ++i)
        n = n->next;
    return n ? n->item : nullptr;
}

void DList::forEach(void (*fn)(void *, void *), void *user) const
{
    for (Node *n = m_first; n; n = n->next)
        fn(n->item, user);
}

void *DList::findIf(bool (*pred)(void *, void *), void *user) const
{
    for (Node *n = m_first; n; n = n->next) {
        if (pred(n->item, user))
            return n->item;
    }
    return nullptr;
}

// ---------------------------------------------------------------- registry

namespace {

// Owns the registered ports. Null until initPorts or addSerialPort creates it, and again after
// closeAllPorts.
DList *g_ports = nullptr;
std::vector<SerialPortEntry> g_serialTable;

void deletePort(void *item)
{
    ComPort *port = static_cast<ComPort *>(item);
    port->close();
    delete port;
}

bool samePortNumber(void *item, void *key)
{
    return static_cast<ComPort *>(item)->portNumber == *static_cast<qint16 *>(key);
}

} // namespace

// Opens every port in the list, so serial ports added earlier are opened too; one added later must
// be opened separately.
void initPorts()
{
    if (!g_ports)
        g_ports = new DList;
    auto *net = new EthernetPort(0);
    g_ports->append(net);
    g_ports->forEach([](void *item, void *) { static_cast<ComPort *>(item)->open(); }, nullptr);
}

// Returns the position in the list, not the port number: added right after the first initPorts on
// an empty registry, a port numbered 7 gives 1.
int addSerialPort(const QString &name, qint16 number)
{
    if (!g_ports)
        g_ports = new DList;
    return g_ports->append(new SerialPort(name, number));
}

// Deletes the ports and the list, so pointers obtained from portList or findPortByNumber must not
// be used afterwards.
void closeAllPorts()
{
    if (!g_ports)
        return;
    g_ports->clearAndDelete(deletePort);
    delete g_ports;
    g_ports = nullptr;
}

DList *portList()
{
    return g_ports;
}

// If two ports share a number, the one earlier in the list is returned. The registry keeps
// ownership.
ComPort *findPortByNumber(qint16 number)
{
    if (!g_ports)
        return nullptr;
    return static_cast<ComPort *>(g_ports->findIf(samePortNumber, &number));
}

// Replaces the whole table. Entries rejected by name do not count towards kMaxSerialPorts, as the
// limit is checked against those kept.
void enumerateSerialPortsFrom(const std::vector<SerialPortEntry> &found)
{
    g_serialTable.clear();
    for (const SerialPortEntry &e : found) {
        if (static_cast<int>(g_serialTable.size()) >= kMaxSerialPorts)
            break;
        // Windows names (case-sensitive "COM") and device paths on Linux.
        if (!e.portName.startsWith(QLatin1String("COM")) && !e.portName.startsWith(QLatin1String("/dev/")))
            continue;
        SerialPortEntry kept{e.portName.left(259), e.friendlyName.left(259)};
        g_serialTable.push_back(kept);
    }
}

// Passes systemLocation because the name filter needs the full path: on Linux "/dev/ttyUSB0" is
// kept, while the bare port name "ttyUSB0" would be rejected.
void enumerateSerialPorts()
{
    std::vector<SerialPortEntry> found;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        QString friendly = info.description();
        if (friendly.isEmpty())
            friendly = info.portName();
        found.push_back({info.systemLocation(), friendly});
    }
    enumerateSerialPortsFrom(found);
}

// The reference is to the live table, so the next enumeration changes its contents and invalidates
// iterators into it.
const std::vector<SerialPortEntry> &serialPortTable()
{
    return g_serialTable;
}
