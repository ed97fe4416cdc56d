#pragma once

// Control ports: the serial lines and the one UDP port that carry 9-pin
// control frames to the units, the process-wide port registry and the list
// of serial ports found on this machine. Blocking I/O on the caller's thread.

#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <vector>

class QSerialPort;

// Codes of the port operations.
enum : int {
    PORT_OK = 0,
    PORT_UNAVAILABLE = -36, // cannot be opened, no free channel, no memory
    PORT_CLOSED = -1,       // packet read on a closed serial port
    PORT_NET_FAILED = 220,  // network send failed or no socket
    PORT_BAD_PACKET = 255,  // packet reply of the wrong size
};

// The UDP port every unit listens on for control datagrams.
constexpr quint16 kControlUdpPort = 32896;
// The header every datagram starts with (kind, length, three words).
constexpr int kDatagramHeaderSize = 10;
// Largest datagram a network channel takes in.
constexpr int kChannelBufferSize = 1462;
constexpr int kNetworkChannels = 5;
constexpr int kPeerTableSize = 256;

// A unit on the network port: IPv4 address and port, both in network byte
// order. The empty value marks a free peer table entry.
struct PeerAddress {
    quint32 address = 0xFFFFFFFFu;
    quint16 port = 0xFFFFu;

    static PeerAddress empty() { return PeerAddress(); }
    bool isEmpty() const { return address == 0xFFFFFFFFu && port == 0xFFFFu; }
    bool operator==(const PeerAddress &o) const { return address == o.address && port == o.port; }
    bool operator!=(const PeerAddress &o) const { return !(*this == o); }
};

// A datagram sent with sendPacket and filled by receivePacket: the 10-byte
// header (big-endian words), the payload area and the payload length.
struct PortPacket {
    quint8 header[kDatagramHeaderSize] = {};
    quint8 payload[1514] = {};
    quint8 length = 0;
};

// Datagram kinds in the header's first word.
enum : quint16 { DATAGRAM_FRAME = 1, DATAGRAM_PACKET = 3 };

class ComPort {
public:
    explicit ComPort(qint16 number) : portNumber(number) {}
    virtual ~ComPort() = default;
    ComPort(const ComPort &) = delete;
    ComPort &operator=(const ComPort &) = delete;

    virtual int addPeer(const PeerAddress &) { return 0; }
    virtual int findPeer(const PeerAddress &) const { return 0; }
    virtual void removePeer(int) {}
    virtual int open() { return 0; }
    virtual int allocChannel(int *channel, int sizeHint);
    virtual int bytesAvailable(quint32 *count, int channel);
    // Waits up to `ms` for at least `minimum` bytes on the channel; returns
    // the count seen. The channel is looked at once even when `ms` is 0. On a
    // time-out waits once more, then releases the channel so a late reply
    // cannot pass for the next command's.
    quint32 waitForBytes(int channel, quint32 ms, quint32 minimum);
    virtual int read(quint32 *count, quint8 *dest, int channel);
    virtual int releaseChannel(int) { return 0; }
    virtual int releaseAllChannels() { return 0; }
    virtual int sendDatagram(quint16 length, const quint8 *payload, const quint16 header[5]);
    virtual int write(quint32 count, const quint8 *bytes, quint16 kind);
    virtual int close() { return 0; }
    virtual int sendPacket(PortPacket &) { return 0; }
    virtual int receivePacket(PortPacket &) { return 0; }
    virtual void drainInput() {}

    bool isOpen() const { return openFlag; }

    qint16 portNumber;
    bool openFlag = false;
    qint16 currentPeer = 0;
    // Consecutive command failures on this port, shared by all its links.
    qint16 failureCounter = 5;
    // Milliseconds to wait for the first 3 bytes of a reply.
    quint32 replyTimeout = 200;

protected:
    // Blocks until input may be waiting or `ms` passed (serial: the driver's
    // wait; network: poll on the socket). False when nothing came.
    virtual bool waitForInput(int channel, int ms);
};

// One serial line (RS-422 to a unit): 38400 baud, 8 data bits, odd parity,
// 1 stop bit, no flow control. The Qt port object is made when the port
// opens, on the opening thread, and deleted when it closes.
class SerialPort : public ComPort {
public:
    SerialPort(const QString &name, qint16 number);
    ~SerialPort() override;

    int open() override;
    int allocChannel(int *channel, int sizeHint) override;
    int bytesAvailable(quint32 *count, int channel) override;
    int read(quint32 *count, quint8 *dest, int channel) override;
    int releaseChannel(int channel) override;
    int write(quint32 count, const quint8 *bytes, quint16 kind) override;
    int close() override;
    int sendPacket(PortPacket &packet) override;
    int receivePacket(PortPacket &packet) override;
    void drainInput() override;

    QString name() const { return m_name; }

protected:
    bool waitForInput(int channel, int ms) override;

private:
    QString m_name;
    QSerialPort *m_port = nullptr;
};

// The network port: one UDP socket shared by every unit, a peer table and
// five receive channels. The socket is a plain POSIX socket connected to the
// current unit, so only that unit's datagrams are received, and any thread
// may use it (one at a time).
class EthernetPort : public ComPort {
public:
    explicit EthernetPort(qint16 number = 0);
    ~EthernetPort() override;

    int addPeer(const PeerAddress &peer) override;
    int findPeer(const PeerAddress &peer) const override;
    void removePeer(int index) override;
    int open() override;
    int allocChannel(int *channel, int sizeHint) override;
    int bytesAvailable(quint32 *count, int channel) override;
    int read(quint32 *count, quint8 *dest, int channel) override;
    int releaseChannel(int channel) override;
    int releaseAllChannels() override;
    int sendDatagram(quint16 length, const quint8 *payload, const quint16 header[5]) override;
    int write(quint32 count, const quint8 *bytes, quint16 kind) override;
    int close() override;
    int sendPacket(PortPacket &packet) override;
    int receivePacket(PortPacket &packet) override;
    void drainInput() override;

    PeerAddress peerAt(int index) const;
    // Number of datagrams sent since construction (for tests and benchmarks).
    quint64 datagramsSent() const { return m_sent; }

protected:
    bool waitForInput(int channel, int ms) override;

private:
    struct Channel {
        quint8 *buffer = nullptr;
        quint32 count = 0;
        quint32 position = 0;
        bool hasData = false;
    };
    // Connects the socket to the peer when it changed, then sends; returns
    // the bytes written or -1.
    qint64 connectAndSend(quint32 address, quint16 port, const quint8 *bytes, quint32 count);
    bool ensureSocket();
    bool hasPendingDatagram() const;

    int m_fd = -1;
    PeerAddress m_peers[kPeerTableSize];
    Channel m_channels[kNetworkChannels];
    quint32 m_connectedAddress = 0; // network order
    quint16 m_connectedPort = 0;    // host order, 0 = not connected
    quint64 m_sent = 0;
};

// A doubly linked list of untyped items (the port and link registries).
class DList {
public:
    DList() = default;
    virtual ~DList();
    DList(const DList &) = delete;
    DList &operator=(const DList &) = delete;

    virtual int prepend(void *item);
    virtual int append(void *item);
    virtual int insertBefore(void *item, void *before);
    virtual void remove(void *item);
    virtual void clear();
    // Deletes every item through `deleter`, then frees the nodes.
    virtual void clearAndDelete(void (*deleter)(void *));
    virtual int count() const { return m_count; }
    virtual int indexOf(const void *item) const;
    virtual void *at(qint16 index) const;
    virtual void forEach(void (*fn)(void *item, void *user), void *user) const;
    virtual void *findIf(bool (*pred)(void *item, void *user), void *user) const;

private:
    struct Node {
        void *item;
        Node *prev;
        Node *next;
    };
    Node *m_first = nullptr;
    Node *m_last = nullptr;
    int m_count = 0;
};

// One serial port found on this machine: the device name the port opens
// and the name the selection dialog shows.
struct SerialPortEntry {
    QString portName;
    QString friendlyName;
};
constexpr int kMaxSerialPorts = 254;

// Port registry of this process (no locks; one thread at a time).
void initPorts();
int addSerialPort(const QString &name, qint16 number);
void closeAllPorts();
DList *portList();
ComPort *findPortByNumber(qint16 number);
// Fills the serial port table from the system's serial devices.
void enumerateSerialPorts();
// Fills it from a given list (name, friendly name); the same filter applies.
void enumerateSerialPortsFrom(const std::vector<SerialPortEntry> &found);
const std::vector<SerialPortEntry> &serialPortTable();
