// Ports without a unit: the peer table, the pointer list, the serial port
// table and how the network port takes datagrams into its channels.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include "comport.h"
#include "devtest_support.h"

namespace port_test_unit {

using namespace tavrel::test;

namespace {

// Exercises the ports without hardware: the peer table and pointer list directly, the serial table
// from made-up entries, a serial link over the simulator's pseudo-terminal, and the network port
// over UDP on the loopback address. The datagram tests follow one path: write a frame to the
// selected peer, let a RawUnit answer the sender, then look at what a channel received. That path
// needs the port open, a peer added and its index stored in currentPeer before the write.
// Addresses are given in host order and converted here, so 0x7F000001 means 127.0.0.1.
PeerAddress peer(quint32 address, quint16 port)
{
    PeerAddress p;
    p.address = htonl(address);
    p.port = htons(port);
    return p;
}

TEST(PeerTable, AddFindRemove)
{
    EthernetPort net;
    EXPECT_EQ(net.addPeer(PeerAddress::empty()), -1);
    EXPECT_EQ(net.addPeer(peer(0x7F000001, 1000)), 0);
    EXPECT_EQ(net.addPeer(peer(0x7F000002, 1000)), 1);
    // Adding a known peer again returns its existing index and takes no new slot.
    EXPECT_EQ(net.addPeer(peer(0x7F000001, 1000)), 0);
    EXPECT_EQ(net.findPeer(peer(0x7F000002, 1000)), 1);
    // Address and port both have to match, so the same address with port 1001 is unknown.
    EXPECT_EQ(net.findPeer(peer(0x7F000002, 1001)), -1);
    // Slots 0 and 1 are taken, so starting at 2 makes each new index equal i until the table is
    // full.
    for (quint32 i = 2; i < kPeerTableSize; ++i)
        EXPECT_EQ(net.addPeer(peer(0x0A000000 + i, 1)), static_cast<int>(i));
    // The 257th distinct address finds no room.
    EXPECT_EQ(net.addPeer(peer(0x0B000000, 1)), -1);
    // Removing a peer frees its slot without moving the others; the address refused a moment ago
    // now gets index 1.
    net.removePeer(1);
    EXPECT_EQ(net.findPeer(peer(0x7F000002, 1000)), -1);
    EXPECT_EQ(net.addPeer(peer(0x0B000000, 1)), 1);
}

TEST(PointerList, Operations)
{
    DList list;
    int a = 1, b = 2, c = 3, d = 4;
    EXPECT_EQ(list.append(&a), 0);
    EXPECT_EQ(list.at(1), nullptr);
    EXPECT_EQ(list.at(-1), nullptr);
    // Removal goes by pointer, not by index, and leaves an empty list that can be filled again.
    list.remove(&a);
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.at(0), nullptr);
    EXPECT_EQ(list.prepend(&b), 0);
    EXPECT_EQ(list.append(&c), 1);
    EXPECT_EQ(list.prepend(&a), 0);
    // The list is a, b, c here, so d goes in at c's old index 2 and c moves to 3.
    EXPECT_EQ(list.insertBefore(&d, &c), 2);
    // The address of the list itself is not an item in it, so there is no place to insert before:
    // -1, and the count stays 4.
    EXPECT_EQ(list.insertBefore(&d, &list), -1);
    EXPECT_EQ(list.count(), 4);
    EXPECT_EQ(list.indexOf(&d), 2);
    EXPECT_EQ(list.at(3), &c);
    list.remove(&c);
    EXPECT_EQ(list.at(2), &d);
    EXPECT_EQ(list.append(&c), 3);
    int sum = 0;
    list.forEach([](void *item, void *user) { *static_cast<int *>(user) += *static_cast<int *>(item); }, &sum);
    EXPECT_EQ(sum, 10);
    // Order is now a, b, d, c. Both d (4) and c (3) pass the test, so getting d shows that the
    // search returns the first match from the front.
    EXPECT_EQ(list.findIf([](void *item, void *) { return *static_cast<int *>(item) > 2; }, nullptr), &d);
    list.clear();
    EXPECT_EQ(list.count(), 0);
}

TEST(SerialPortTable, KeepsComNamesAndDevicePaths)
{
    // The lower-case com5 and LPT1 are dropped; the two kept entries close up and stay in the
    // order given.
    enumerateSerialPortsFrom({{"COM3", "Communications Port (COM3)"},
                              {"com5", "lower case"},
                              {"/dev/ttyUSB0", "USB serial"},
                              {"LPT1", "printer"}});
    const auto &t = serialPortTable();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].portName, QStringLiteral("COM3"));
    EXPECT_EQ(t[0].friendlyName, QStringLiteral("Communications Port (COM3)"));
    EXPECT_EQ(t[1].portName, QStringLiteral("/dev/ttyUSB0"));

    // All 300 entries share one name, so reaching the cap also shows that duplicates are not
    // merged.
    std::vector<SerialPortEntry> many(300, SerialPortEntry{"COM1", "x"});
    enumerateSerialPortsFrom(many);
    EXPECT_EQ(serialPortTable().size(), static_cast<size_t>(kMaxSerialPorts));
    // Each enumeration replaces the table, so an empty list clears it.
    enumerateSerialPortsFrom({});
    EXPECT_TRUE(serialPortTable().empty());
}

TEST(SerialLinks, OneLinkPerSerialPortBesideTheNetworkPort)
{
    tavrel::sim::UnitSim sim;
    ASSERT_TRUE(sim.startPty());
    initPorts();
    enumerateSerialPortsFrom({{sim.serialPath(), "pty"}});
    openSerialLinksFromTable();
    EXPECT_EQ(portList()->count(), 2);
    EXPECT_EQ(linkCount(), 1);
    ComPort *serial = findPortByNumber(1);
    ASSERT_NE(serial, nullptr);
    // Serial ports stay closed until a link check opens them.
    EXPECT_FALSE(serial->isOpen());
    // The counter already stands at 5 before the test has asked for any link check.
    EXPECT_EQ(serial->failureCounter, 5);
    ASSERT_NE(findPortByNumber(0), nullptr);
    EXPECT_TRUE(findPortByNumber(0)->isOpen());
    // This lookup is the link check: it opens the serial port and returns the link that was made
    // for it.
    DeviceLink *link = findLiveLink(sim.serialPath());
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(serial->isOpen());
    EXPECT_EQ(link->port, serial);
    // Links go before ports because each link holds a pointer to its port. The simulator stops
    // last, so the other end of the line exists until the port is closed.
    closeAllLinks();
    closeAllPorts();
    EXPECT_EQ(portList(), nullptr);
    sim.stop();
}

// A bare UDP socket on 127.0.0.1 standing in for a unit.
struct RawUnit {
    // Binding with port 0 lets the system pick a free one; getsockname then reads back which, for
    // use as the peer's port.
    RawUnit()
    {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~RawUnit() { ::close(fd); }
    // Answers the next datagram with `bytes`.
    bool answer(const QByteArray &bytes)
    {
        // Waits up to two seconds, so a datagram that was never sent fails the test instead of
        // hanging it. What arrives is read only to learn the sender's address.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0)
            return false;
        char buf[2048];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
        return ::sendto(fd, bytes.constData(), static_cast<size_t>(bytes.size()), 0,
                        reinterpret_cast<sockaddr *>(&from), len) == bytes.size();
    }
    int fd;
    quint16 port;
};

// An open network port whose peer is a RawUnit, with one channel taken and
// a frame to send.
class NetworkChannel : public ::testing::Test {
protected:
    void SetUp() override
    {
        net.open();
        net.currentPeer = static_cast<qint16>(net.addPeer(peer(0x7F000001, unit.port)));
        ASSERT_EQ(net.allocChannel(&ch, 258), PORT_OK);
    }
    // Declared before net, so it is destroyed after it and the peer's socket outlives the port.
    RawUnit unit;
    EthernetPort net;
    int ch = -1;
    const quint8 frame[3] = {0x20, 0x00, 0x20};
};

TEST_F(NetworkChannel, ShortDatagramNeverEntersAChannel)
{
    ASSERT_EQ(net.write(3, frame, DATAGRAM_FRAME), PORT_OK);
    // Eight bytes are fewer than the ten that precede the data in a whole datagram. The call still
    // reports PORT_OK, and the 99 preset in count must be overwritten with 0.
    ASSERT_TRUE(unit.answer(hex("00 01 00 00 00 00 00 00")));
    ::usleep(50000);
    quint32 count = 99;
    EXPECT_EQ(net.bytesAvailable(&count, ch), PORT_OK);
    EXPECT_EQ(count, 0u);
    // A whole datagram counts with its header; read skips the header.
    net.drainInput();
    ASSERT_EQ(net.write(3, frame, DATAGRAM_FRAME), PORT_OK);
    ASSERT_TRUE(unit.answer(hex("00 01 00 03 00 00 00 00 00 00 10 01 11")));
    // Asking for 3 bytes returns 13, because the result counts the 10 header bytes too. The read
    // below then asks for 3 and gets only the data, 10 01 11.
    EXPECT_EQ(net.waitForBytes(ch, 500, 3), 13u);
    quint8 got[3] = {};
    quint32 n = 3;
    net.read(&n, got, ch);
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(got), 3), hex("10 01 11"));
    EXPECT_EQ(net.datagramsSent(), 2u);
}

TEST_F(NetworkChannel, WaitOfZeroTakesWhatIsThereWithoutBlocking)
{
    // Nothing there: one look, no wait.
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(net.waitForBytes(ch, 0, 3), 0u);
    EXPECT_LT(timer.elapsed(), 100);

    // Overwrites ch, so the rest of the test uses the channel taken by this call.
    ASSERT_EQ(net.allocChannel(&ch, 258), PORT_OK);
    ASSERT_EQ(net.write(3, frame, DATAGRAM_FRAME), PORT_OK);
    ASSERT_TRUE(unit.answer(hex("00 01 00 03 00 00 00 00 00 00 10 01 11")));
    quint32 count = 0;
    // Polls until the whole datagram is counted, so the zero wait below cannot fail merely because
    // the answer is still on its way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return net.bytesAvailable(&count, ch) == PORT_OK && count == 13; }, 2000));
    EXPECT_EQ(net.waitForBytes(ch, 0, 3), 13u);
    quint8 got[3] = {};
    quint32 n = 3;
    EXPECT_EQ(net.read(&n, got, ch), PORT_OK);
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(got), 3), hex("10 01 11"));
}

TEST(NetworkChannels, ReleasedChannelLosesTheDatagram)
{
    RawUnit unit;
    EthernetPort net;
    net.open();
    net.currentPeer = static_cast<qint16>(net.addPeer(peer(0x7F000001, unit.port)));
    const quint8 frame[3] = {0x20, 0x00, 0x20};
    // Sending needs no channel; only receiving does. The pause after the answer lets the datagram
    // arrive before the first look.
    ASSERT_EQ(net.write(3, frame, DATAGRAM_FRAME), PORT_OK);
    ASSERT_TRUE(unit.answer(hex("00 01 00 03 00 00 00 00 00 00 10 01 11")));
    ::usleep(50000);
    quint32 count = 0;
    EXPECT_EQ(net.bytesAvailable(&count, 0), PORT_NET_FAILED);
    EXPECT_EQ(count, 0u);
    int ch = -1;
    // A channel taken after the datagram came in starts empty: nothing is kept back for a later
    // owner.
    ASSERT_EQ(net.allocChannel(&ch, 258), PORT_OK);
    EXPECT_EQ(net.bytesAvailable(&count, ch), PORT_OK);
    EXPECT_EQ(count, 0u);
}

TEST(NetworkChannels, FiveChannelsAtMost)
{
    // The port is never opened, as handing out channels does not depend on it.
    EthernetPort net;
    int ch = 0;
    for (int i = 0; i < kNetworkChannels; ++i) {
        ASSERT_EQ(net.allocChannel(&ch, 258), PORT_OK);
        EXPECT_EQ(ch, i);
    }
    EXPECT_EQ(net.allocChannel(&ch, 258), PORT_UNAVAILABLE);
    // With the others still held, 2 is the only free number, so the next request must return it.
    net.releaseChannel(2);
    EXPECT_EQ(net.allocChannel(&ch, 258), PORT_OK);
    EXPECT_EQ(ch, 2);
}

TEST(NetworkChannels, NoPeerSelectedSendsNothing)
{
    EthernetPort net;
    const quint8 frame[3] = {0x20, 0x00, 0x20};
    // The port has neither been opened nor given a peer, and the failure is reported through the
    // return value.
    EXPECT_EQ(net.write(3, frame, DATAGRAM_FRAME), PORT_NET_FAILED);
}

} // namespace

} // namespace port_test_unit
