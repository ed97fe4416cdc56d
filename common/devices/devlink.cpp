// Control links, frames and the exchange every command goes through.

#include "devlink.h"

#include "devcommands.h"
#include "ipv4address.h"

#include <QByteArray>

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <vector>

namespace {

// Keeps a registry of links, each tying a port to one peer address, and runs the request and reply
// exchanges over them. devctl_transact builds a short frame, selects the link's peer on the port,
// takes a reply channel, writes, and leaves the answer in the link, where devctl_decode_sense
// picks out its fields. devctl_send_frame and devctl_receive_frame split the same work into two
// calls on a caller's buffer. Failures are counted on the port but mark the link, and a marked
// link refuses waiting commands until a link check clears it. The reply buffer is reused, so a
// reply must be read before the link's next exchange.
DList *g_links = nullptr;
// Links taken out by closeLinkByName: device records may still hold them, so
// they live until closeAllLinks.
std::vector<DeviceLink *> g_closedLinks;

DList *links()
{
    // Made on first use, and again after closeAllLinks, which deletes the list and sets the
    // pointer back to null.
    if (!g_links)
        g_links = new DList;
    return g_links;
}

void selectPeer(DeviceLink *link)
{
    // Links on one port share its current peer, so it is set again before each exchange; otherwise
    // it would still be the peer of the link used last.
    link->port->currentPeer = static_cast<qint16>(link->port->findPeer(link->peer));
}

// Failure counting shared by the exchanges: the port's counter marks the
// link failed once it stands above 2.
qint16 countFailure(DeviceLink *link, qint16 code)
{
    // The counter is tested before it is raised: starting from 0, three failures in a row pass and
    // the fourth, which finds 3, marks the link. Failures of different links on the same port add
    // up.
    if (link->port->failureCounter > 2)
        link->failed = true;
    // Stops at the largest signed 16-bit value instead of wrapping to a negative count, which
    // would no longer stand above 2.
    if (link->port->failureCounter < 0x7FFF)
        ++link->port->failureCounter;
    return code;
}

// Writes a short frame (byte 0, command, data, sum over the data bytes that
// byte 0's count announces) into `frame`; returns its length.
quint32 buildFrame(quint8 *frame, quint8 byte0, quint8 command, int count, const quint8 *data)
{
    // `frame` needs room for count + 3 bytes. Byte 0 = 0x61, command 0x0C and one data byte 0x01
    // give the checksum 0x6E and a length of 4.
    frame[0] = byte0;
    frame[1] = command;
    if (data && count)
        std::memcpy(frame + 2, data, static_cast<size_t>(count));
    quint8 sum = static_cast<quint8>(frame[0] + frame[1]);
    // A raw user command may announce another count than it carries, so both limits apply. With
    // byte 0 = 0x61 and three data bytes only the first is summed, yet the checksum still goes
    // after the third.
    for (int i = 0; i < (byte0 & 0x0F) && i < count; ++i)
        sum = static_cast<quint8>(sum + frame[2 + i]);
    frame[2 + count] = sum;
    return static_cast<quint32>(count + 3);
}

// Waits for `want` more frame bytes; returns how many the unit really sent
// (the network count includes the datagram header that read skips, and
// bytes past the datagram would read as zeros).
quint32 waitForFrameBytes(ComPort *port, int channel, quint32 ms, quint32 want)
{
    const quint32 got = port->waitForBytes(channel, ms, want);
    if (port->portNumber != 0)
        return got;
    // The counts are unsigned, so a value not above the header size has to become 0 here rather
    // than wrap to a huge number of bytes.
    return got > kDatagramHeaderSize ? got - kDatagramHeaderSize : 0;
}

QString hexDump(const quint8 *bytes, int n)
{
    QString s;
    for (int i = 0; i < n; ++i)
        s += QString::asprintf(i == 0 ? "%02x" : ".%02x", bytes[i]);
    return s;
}

// Reads up to `want` waiting bytes into the reply from `offset` on, never
// past the reply buffer.
quint32 readInto(DeviceLink *link, int channel, int offset, quint32 want)
{
    // The offset must not exceed kReplySize, or the unsigned room would wrap. From offset 3 there
    // is room for 255 bytes.
    const quint32 room = static_cast<quint32>(kReplySize - offset);
    quint32 n = std::min(want, room);
    link->port->read(&n, link->reply + offset, channel);
    return n;
}

} // namespace

bool devctl_reply_is_nak(const DeviceLink *link)
{
    return link->reply[0] == 0x11 && link->reply[1] == 0x12;
}

bool devctl_reply_is_ack(const DeviceLink *link)
{
    return link->reply[0] == 0x10 && link->reply[1] == 0x01;
}

// Resets every field first, which also puts udpPort back to its default, so a caller with another
// port sets it afterwards, as openLinkByAddress does. The port is only pointed to; deleting a link
// leaves it alone.
void devctl_link_init(DeviceLink *link, ComPort *port, const PeerAddress &peer, const char *name)
{
    *link = DeviceLink();
    link->port = port;
    link->peer = peer;
    if (name) {
        std::strncpy(link->name, name, sizeof link->name - 1);
        link->name[sizeof link->name - 1] = 0;
    }
}

// ---------------------------------------------------------------- registry

void openSerialLinksFromTable()
{
    const std::vector<SerialPortEntry> &table = serialPortTable();
    for (size_t i = 0; i < table.size(); ++i) {
        // Serial ports are numbered from 1 in table order, because number 0 is the network port.
        const qint16 number = static_cast<qint16>(i + 1);
        ComPort *port = findPortByNumber(number);
        if (!port) {
            addSerialPort(table[i].portName, number);
            // Looked up again to learn whether the port was really added; if it was not, this
            // table entry gets no link and the loop goes on.
            port = findPortByNumber(number);
        }
        if (!port)
            continue;
        auto *link = new DeviceLink;
        PeerAddress none;
        // A serial line has no network address, so an all-zero peer is registered on its port for
        // selectPeer to find later.
        none.address = 0;
        none.port = 0;
        devctl_link_init(link, port, none, table[i].portName.toUtf8().constData());
        port->currentPeer = static_cast<qint16>(port->addPeer(none));
        links()->append(link);
    }
}

void openSerialLinks()
{
    links();
    enumerateSerialPorts();
    openSerialLinksFromTable();
}

DeviceLink *openLinkByAddress(const QString &ip, quint16 udpPort)
{
    // Named by the address without leading zeros, so that every spelling
    // of one unit finds its one link.
    quint8 octets[4];
    QString canonical;
    if (!parseIpv4Address(ip, octets, &canonical))
        return nullptr;
    const QByteArray name = canonical.toLatin1();
    struct Key {
        const QByteArray *name;
        quint16 port;
    } key{&name, udpPort};
    // Name and UDP port must both match, so one address with two UDP ports has two separate links.
    void *found = links()->findIf(
        [](void *item, void *user) {
            const auto *l = static_cast<DeviceLink *>(item);
            const auto *k = static_cast<Key *>(user);
            return l->udpPort == k->port && std::strcmp(l->name, k->name->constData()) == 0;
        },
        &key);
    if (found)
        return static_cast<DeviceLink *>(found);
    ComPort *net = findPortByNumber(0);
    if (!net)
        return nullptr;
    in_addr addr{};
    std::memcpy(&addr, octets, 4); // network order is first octet first
    PeerAddress peer;
    peer.address = addr.s_addr;
    // The peer holds address and port in network byte order, while link->udpPort keeps the host
    // order that the search above compares.
    peer.port = htons(udpPort);
    auto *link = new DeviceLink;
    devctl_link_init(link, net, peer, name.constData());
    link->udpPort = udpPort;
    net->currentPeer = static_cast<qint16>(net->addPeer(peer));
    links()->append(link);
    return link;
}

// Network links carry the address without leading zeros, serial links their
// port's name: an address finds its link however it is written.
static QByteArray registeredName(const QString &name)
{
    const QString canonical = canonicalIpv4Address(name);
    return (canonical.isEmpty() ? name : canonical).toLatin1();
}

bool closeLinkByName(const QString &name)
{
    if (!g_links)
        return false;
    const QByteArray n = registeredName(name);
    bool taken = false;
    // One address may have several links on different UDP ports, so the search repeats until none
    // is left. It starts afresh after each removal, so the list is not changed in the middle of a
    // walk.
    for (;;) {
        void *item = g_links->findIf(
            [](void *it, void *user) {
                return std::strcmp(static_cast<DeviceLink *>(it)->name,
                                   static_cast<QByteArray *>(user)->constData()) == 0;
            },
            const_cast<QByteArray *>(&n));
        if (!item)
            break;
        g_links->remove(item);
        g_closedLinks.push_back(static_cast<DeviceLink *>(item));
        taken = true;
    }
    return taken;
}

// Returns the first link of that name whose check succeeds. The checks talk to the unit and block,
// so each silent link ahead of the right one costs its waiting time.
static DeviceLink *firstNamed(const QString &name, bool (*check)(DeviceLink *))
{
    if (!g_links)
        return nullptr;
    const QByteArray n = registeredName(name);
    for (int i = 0; i < g_links->count(); ++i) {
        auto *l = static_cast<DeviceLink *>(g_links->at(static_cast<qint16>(i)));
        if (l && std::strcmp(l->name, n.constData()) == 0 && check(l))
            return l;
    }
    return nullptr;
}

DeviceLink *findLiveLink(const QString &name)
{
    return firstNamed(name, devctl_link_alive);
}

DeviceLink *rebootLinkByName(const QString &name)
{
    // Stops at the first link that takes the command, so other links with the same name are not
    // rebooted.
    return firstNamed(name, devctl_reboot);
}

// Deletes the registered links and those set aside by closeLinkByName. Pointers to links kept
// elsewhere are invalid afterwards, so their holders must be done with them first.
void closeAllLinks()
{
    if (g_links) {
        g_links->clearAndDelete([](void *item) { delete static_cast<DeviceLink *>(item); });
        delete g_links;
        g_links = nullptr;
    }
    for (DeviceLink *l : g_closedLinks)
        delete l;
    g_closedLinks.clear();
}

int linkCount()
{
    return g_links ? g_links->count() : 0;
}

// ---------------------------------------------------------------- checks

static bool checkLink(DeviceLink *link, bool reboot)
{
    if (!link || !link->port)
        return false;
    // Has to come before the exchange: devctl_transact refuses a waiting command on a marked link,
    // so without this a marked link could never be found alive again.
    link->failed = false;
    const bool serial = link->port->portNumber != 0;
    // Only a serial port is opened here. The network port is shared by the links of many units and
    // is neither opened nor closed by a check.
    if (serial && link->port->open() != PORT_OK)
        return false;
    // An answer that is not the time (a late acknowledge of an earlier
    // command on the network port) still shows the unit is there; only its
    // time is not taken.
    const qint16 code = reboot ? devctl_reboot_now(link) : devctl_current_time_sense_03(link);
    const bool ok = code == DEVCTL_OK || (!reboot && code == DEVCTL_WRONG_REPLY);
    // After a successful check the serial port stays open for the commands that follow; after a
    // failed one it is closed again.
    if (!ok && serial)
        link->port->close();
    return ok;
}

bool devctl_link_alive(DeviceLink *link)
{
    return checkLink(link, false);
}

bool devctl_reboot(DeviceLink *link)
{
    return checkLink(link, true);
}

// ---------------------------------------------------------------- exchanges

qint16 devctl_transact(DeviceLink *link, int group, quint8 command, int count, const quint8 *data,
                       bool wait)
{
    if (!link || !link->port)
        return DEVCTL_NO_PORT;
    // A count the 4-bit field cannot carry would make a malformed frame.
    if (count < 0 || count > 15)
        return DEVCTL_NO_PORT;
    ComPort *port = link->port;
    quint32 ignored = 0;
    port->bytesAvailable(&ignored, 0);
    selectPeer(link);

    quint8 frame[kReplySize] = {};
    // Group 6 with one data byte makes byte 0 = 0x61. The range check on count above keeps the low
    // four bits equal to the real count, so checksum and data agree.
    const quint32 length =
        buildFrame(frame, static_cast<quint8>((group & 0x0F) << 4 | (count & 0x0F)), command, count, data);

    // Without waiting, no channel is taken and no failure is counted, and the frame goes out even
    // on a marked link. The result tells only how the write went.
    if (!wait)
        return static_cast<qint16>(port->write(length, frame, DATAGRAM_FRAME));
    if (link->failed)
        return DEVCTL_TIMEOUT;
    // devctl_receive_reply has paths that return without releasing their channel, so channel 0 is
    // freed before a new one is asked for.
    port->releaseChannel(0);
    int channel = 0;
    qint16 code = static_cast<qint16>(port->allocChannel(&channel, kReplySize));
    if (code == DEVCTL_OK) {
        code = static_cast<qint16>(port->write(length, frame, DATAGRAM_FRAME));
        if (code == DEVCTL_OK)
            code = devctl_receive_reply(link, channel);
    }
    if (code == DEVCTL_OK) {
        // One good exchange on any link of the port restarts the count, so only failures in a row
        // lead to a mark. A NAK arrives as a well-formed reply and therefore counts as success
        // here.
        port->failureCounter = 0;
        link->failed = false;
        return DEVCTL_OK;
    }
    // Write errors, timeouts, checksum errors and a refused channel all count alike, and the
    // original code is passed on to the caller.
    return countFailure(link, code);
}

qint16 devctl_receive_reply(DeviceLink *link, int channel, QStringList *log)
{
    ComPort *port = link->port;
    // Cleared first so that after a timeout the caller finds zeros, not the previous reply, which
    // could still look like an ACK.
    std::memset(link->reply, 0, kReplySize);
    const auto say = [log](const QString &s) {
        if (log)
            log->append(s);
    };
    // Three bytes are the shortest frame: byte 0, the command and the checksum of a reply without
    // data.
    if (waitForFrameBytes(port, channel, port->replyTimeout, 3) < 3) {
        say(QStringLiteral("Timeout"));
        return DEVCTL_TIMEOUT;
    }
    quint32 n = 3;
    port->read(&n, link->reply, channel);
    say(QStringLiteral("Message received :"));
    quint8 *r = link->reply;
    int count = 0;
    if ((r[0] & 0xE0) == 0xE0) {
        // Brings byte 0 into the short layout with the group in the high half and count 0: 0xE7
        // becomes 0x70, which devctl_decode_sense reads as group 7.
        r[0] = static_cast<quint8>(r[0] << 4);
        // Taken now because the two reads below put the command and the byte after it over r[1]
        // and r[2]. Bytes 0x2C and 0x01 give 300, which is above the 255 that fit and is refused.
        const quint32 length = static_cast<quint32>(r[2]) * 256u + r[1];
        // Command and first byte after it (checksum when there is no data).
        if (waitForFrameBytes(port, channel, port->replyTimeout, 2) < 2) {
            say(QStringLiteral("Some data are missing..."));
            return DEVCTL_TIMEOUT;
        }
        quint32 one = 1;
        port->read(&one, r + 1, channel);
        one = 1;
        port->read(&one, r + 2, channel);
        if (length != 0) {
            // A length the reply buffer cannot hold is a broken reply; its
            // wait is bounded by that buffer too.
            if (length > static_cast<quint32>(kReplySize - 3)) {
                port->releaseChannel(channel);
                say(QStringLiteral("Some data are missing..."));
                return DEVCTL_TIMEOUT;
            }
            // One byte after the command is already in r[2], so `length` bytes remain: the other
            // data bytes and the checksum. With 4 data bytes that is 3 + 1, and the wait is 16 ms
            // for each, 64 ms.
            const quint32 got = waitForFrameBytes(port, channel, length * 16, length);
            if (got < length) {
                say(QStringLiteral("Some data are missing..."));
                return DEVCTL_TIMEOUT;
            }
            readInto(link, channel, 3, got);
            port->releaseChannel(channel);
        }
    } else {
        // The first three bytes already include one data byte or the checksum, so exactly `count`
        // bytes are still to come. A reply starting with 0x74 is 7 bytes long: 3 read, 4 awaited.
        count = r[0] & 0x0F;
        if (count != 0) {
            const quint32 want = static_cast<quint32>(count);
            const quint32 got = waitForFrameBytes(port, channel, want * 16, want);
            if (got < want) {
                // The part that did arrive is still read so that the log can show the broken
                // frame.
                quint32 seen = readInto(link, channel, 3, got);
                say(QStringLiteral("Warning ! some data are missing : ") +
                    hexDump(r, 3 + static_cast<int>(seen)));
                return DEVCTL_TIMEOUT;
            }
            readInto(link, channel, 3, got);
            port->releaseChannel(channel);
        }
        quint8 sum = 0;
        // The sum covers byte 0, the command and the data, and wraps at 8 bits. An ACK, 10 01,
        // must carry 0x11 in r[2].
        for (int i = 0; i < 2 + count; ++i)
            sum = static_cast<quint8>(sum + r[i]);
        if (r[2 + count] != sum) {
            say(QStringLiteral("Checksum error."));
            return DEVCTL_CHECKSUM;
        }
    }
    // For an extended reply `count` is still 0, so the log shows only its first three bytes in the
    // short layout.
    if (log) {
        QString line = hexDump(r, 2);
        for (int i = 0; i < count + 1; ++i)
            line += QString::asprintf(".%02x", r[2 + i]);
        if (r[0] == 0x10 && r[1] == 0x01)
            line += QStringLiteral(" [ACK]");
        else if (r[0] == 0x11 && r[1] == 0x12)
            line += QStringLiteral(" [NAK : Undefined]");
        log->append(line);
    }
    return DEVCTL_OK;
}

// Works on the reply left in the link, so it must follow a successful exchange directly. Only a
// group 7 reply to a group 6 request is stored; an ACK to such a request gives 0 with nothing
// stored, so callers that need data must check the count themselves.
int devctl_decode_sense(DeviceLink *link, int requestGroup, quint8 command, quint8 *dest)
{
    const quint8 *r = link->reply;
    const int group = r[0] >> 4;
    const int count = r[0] & 0x0F;
    const quint8 *data = r + 2;
    if (requestGroup == 0) {
        if (group != 1 || r[1] != 0x11)
            return 4;
        // High byte first: data bytes 0x01 and 0x02 give 0x0102. devctl_timecode_text later tests
        // a bit of the high byte.
        link->deviceType = static_cast<quint16>(data[0] << 8 | data[1]);
    } else if (requestGroup == 6 && group == 7) {
        // The layout is chosen by the command that was sent. Fixed-size fields go into the link,
        // the others into the caller's `dest`.
        switch (command) {
        case 0x0C:
            std::memcpy(link->currentTime, data, 4);
            break;
        case 0x20:
            std::memcpy(link->status, data, 10);
            break;
        case 0x36:
            link->timerMode = data[0];
            break;
        case 0x78:
            std::memcpy(link->sense78, data, 4);
            break;
        case 0x98:
            if (!dest || count < 2)
                return 5;
            std::memcpy(dest, data, 2);
            break;
        case 0x9A:
            if (!dest || count < 1)
                return 5;
            std::memcpy(dest, data, static_cast<size_t>(count));
            break;
        case 0x9F:
            if (!dest || count < 8)
                return 5;
            std::memcpy(dest, data, static_cast<size_t>(count));
            break;
        case 0xA2:
            if (!dest || count < 4)
                return 5;
            // The count can reach 15 and a zero is put after the data, so `dest` needs up to 16
            // bytes.
            std::memcpy(dest, data, static_cast<size_t>(count));
            dest[count] = 0;
            break;
        default:
            // Other commands may be decoded without a destination; then only the NAK test at the
            // end matters.
            if (dest) {
                std::memcpy(dest, data, static_cast<size_t>(count));
                dest[count] = 0;
            }
            break;
        }
    }
    return devctl_reply_is_nak(link) ? 1 : 0;
}

// `length` counts the short frame without its checksum. The bytes 61 0C 01 (length 3) become E6 01
// 00 0C 01 with the sum F4, and fb->length is 6.
void devctl_build_extended_frame(DeviceLink *, DevFrameBuffer *fb, const quint8 *shortFrame, int length)
{
    // Refused input leaves the buffer as it was, its old length included. The limit allows at most
    // 251 data bytes, which is why the high length byte below can be a constant 0.
    if (!fb || !shortFrame || length < 2 || length + 3 > static_cast<int>(sizeof fb->frame))
        return;
    quint8 *f = fb->frame;
    f[0] = static_cast<quint8>(0xE0 | (shortFrame[0] >> 4));
    f[1] = static_cast<quint8>(length - 2);
    f[2] = 0;
    f[3] = shortFrame[1];
    std::memcpy(f + 4, shortFrame + 2, static_cast<size_t>(length - 2));
    quint8 sum = 0;
    for (int i = 0; i < length + 2; ++i)
        sum = static_cast<quint8>(sum + f[i]);
    f[length + 2] = sum;
    fb->length = length + 3;
}

// Returns as soon as the frame is written. The channel number handed back must go to
// devctl_receive_frame, which releases it after reading. Failed sends are counted like those of
// devctl_transact.
qint16 devctl_send_frame(DeviceLink *link, DevFrameBuffer *fb, int *channel)
{
    if (!fb || !link || !link->port)
        return DEVCTL_NO_PORT;
    if (link->failed)
        return DEVCTL_TIMEOUT;
    ComPort *port = link->port;
    selectPeer(link);
    port->releaseChannel(0);
    int ch = 0;
    qint16 code = static_cast<qint16>(port->allocChannel(&ch, kReplySize));
    if (channel)
        *channel = ch;
    if (code == DEVCTL_OK)
        code = static_cast<qint16>(port->write(static_cast<quint32>(fb->length), fb->frame, DATAGRAM_FRAME));
    if (code != DEVCTL_OK)
        return countFailure(link, code);
    return DEVCTL_OK;
}

// Puts the reply into `fb` and leaves link->reply untouched, so devctl_decode_sense and the ACK
// and NAK tests do not see it. Its failures are not counted. On an early return fb->length stays
// 0.
qint16 devctl_receive_frame(DeviceLink *link, DevFrameBuffer *fb, int channel)
{
    if (!fb || !link || !link->port)
        return DEVCTL_NO_PORT;
    ComPort *port = link->port;
    std::memset(fb->frame, 0, sizeof fb->frame);
    fb->length = 0;
    if (waitForFrameBytes(port, channel, port->replyTimeout, 3) < 3)
        return DEVCTL_TIMEOUT;
    quint32 n = 3;
    qint16 code = static_cast<qint16>(port->read(&n, fb->frame, channel));
    if (code != DEVCTL_OK) {
        port->releaseChannel(channel);
        return code;
    }
    // What the frame still needs after its first 3 bytes, from its own
    // count or length; more than the frame area holds is a broken reply.
    const bool extended = fb->frame[0] >= 0xE0;
    // An extended frame is 4 bytes of head, the data and a checksum, so after 3 bytes the length
    // plus 2 remain. With 4 data bytes the frame has 9 bytes and 6 are still needed.
    const quint32 need = extended ? static_cast<quint32>(fb->frame[1] | fb->frame[2] << 8) + 2
                                  : static_cast<quint32>(fb->frame[0] & 0x0F);
    if (need > sizeof fb->frame - 3) {
        port->releaseChannel(channel);
        return DEVCTL_TIMEOUT;
    }
    if (need) {
        const quint32 got = waitForFrameBytes(port, channel, need * 16, need);
        if (got < need) {
            port->releaseChannel(channel);
            return DEVCTL_TIMEOUT;
        }
        n = need;
        code = static_cast<qint16>(port->read(&n, fb->frame + 3, channel));
        if (code != DEVCTL_OK || n < need) {
            port->releaseChannel(channel);
            return code != DEVCTL_OK ? code : static_cast<qint16>(DEVCTL_TIMEOUT);
        }
    }
    port->releaseChannel(channel);
    fb->length = static_cast<int>(3 + need);
    // Turns the extended head into the short one by dropping the two length bytes; areas overlap,
    // hence memmove. Nine bytes E7 04 00, command, 4 data, checksum become seven starting with
    // 0x70. Count is then 0, so the data size is fb->length - 3, and the checksum is still that of
    // the extended frame.
    if (extended) {
        fb->frame[0] = static_cast<quint8>(fb->frame[0] << 4);
        fb->frame[1] = fb->frame[3];
        std::memmove(fb->frame + 2, fb->frame + 4, static_cast<size_t>(fb->length - 4));
        fb->length -= 2;
    }
    return DEVCTL_OK;
}

qint16 devctl_send_user_command(DeviceLink *link, quint16 groupCommand, int count,
                                const quint8 *data, bool wait, QStringList *log)
{
    if (!link || !link->port)
        return DEVCTL_NO_PORT;
    // The frame needs three bytes besides the data, so 255 data bytes are the most that fit. The
    // 15-byte limit of devctl_transact does not apply here.
    if (count < 0 || count > kReplySize - 3)
        return DEVCTL_NO_PORT;
    ComPort *port = link->port;
    std::memset(link->reply, 0, kReplySize);
    selectPeer(link);
    quint8 frame[kReplySize] = {};
    const quint32 length = buildFrame(frame, static_cast<quint8>(groupCommand >> 8),
                                      static_cast<quint8>(groupCommand), count, data);
    if (log) {
        log->clear();
        log->append(QStringLiteral("Message sent."));
        QString line = QString::asprintf("0x%02x.0x%02x", frame[0], frame[1]);
        for (int i = 0; i < count + 1; ++i)
            line += QString::asprintf(".0x%02x", frame[2 + i]);
        log->append(line);
    }
    if (!wait)
        return static_cast<qint16>(port->write(length, frame, DATAGRAM_FRAME));
    if (link->failed)
        return DEVCTL_TIMEOUT;
    port->releaseChannel(0);
    int channel = 0;
    port->allocChannel(&channel, kReplySize);
    const qint16 code = static_cast<qint16>(port->write(length, frame, DATAGRAM_FRAME));
    // The outcome of the receive goes only to the log and link->reply; the value returned tells
    // whether the frame was written.
    if (code == DEVCTL_OK)
        devctl_receive_reply(link, channel, log);
    return code;
}

static const char *hdRate(int rateClass, int code)
{
    static const char *const class1[] = {"Uncompressed 8 bits", "Uncompressed 10 bits", nullptr,
                                         "15 Mb/s", "30 Mb/s", "50 Mb/s", "100 Mb/s"};
    static const char *const class2[] = {"Uncompressed 8 bits", "Uncompressed 10 bits",
                                         "Uncompressed 12 bits", "100 Mb/s", "160 Mb/s", "220 Mb/s",
                                         "300 Mb/s", "250 Mb/s", "125 Mb/s", "40 Mb/s", "50 Mb/s",
                                         "75 Mb/s"};
    // Code 2 has no name in this class; its null entry falls through to "Unknown".
    if (rateClass == 1 && code >= 0 && code < 7 && class1[code])
        return class1[code];
    if (rateClass == 2 && code >= 0 && code < 12)
        return class2[code];
    return "Unknown";
}

int devctl_query_identity(DeviceLink *link)
{
    if (!link || !link->port)
        return DEVCTL_NO_PORT;
    // The identity datagram exists on the network port only.
    if (std::strcmp(link->name, "Com1") == 0 || std::strcmp(link->name, "Com2") == 0 ||
        link->port->portNumber != 0)
        return DEVCTL_NO_PORT;
    selectPeer(link);
    PortPacket packet;
    packet.header[5] = 1; // word 2
    packet.length = 0;
    link->port->sendPacket(packet);
    PortPacket answer;
    // Without an answer the payload is zeroed, so no family code matches: the family becomes 0,
    // the rate text empty, and the result is still DEVCTL_OK. Callers tell an unknown unit by its
    // family.
    if (link->port->receivePacket(answer) != PORT_OK)
        std::memset(answer.payload, 0, sizeof answer.payload);
    // The top bit of the first byte is no part of the letter: 0xC3 becomes 0x43, "C". The zero at
    // the end lets strcmp compare the four characters.
    char code[5] = {static_cast<char>(answer.payload[0] & 0x7F), static_cast<char>(answer.payload[1]),
                    static_cast<char>(answer.payload[2]), static_cast<char>(answer.payload[3]), 0};
    const int standard = answer.payload[84];
    const int rate = answer.payload[85];
    const char *text = "Unknown";
    int family = 0;
    if (!std::strcmp(code, "C_HD") || !std::strcmp(code, "HDTV") || !std::strcmp(code, "Z4U ")) {
        // The three codes accepted here differ in their first letter, so that letter alone picks
        // the family.
        family = code[0] == 'C' ? 6 : code[0] == 'H' ? 4 : 3;
        if (standard >= 36) {
            link->rateClass = 0;
        } else {
            const bool sd = standard == 0 || standard == 1 || (standard >= 14 && standard <= 19) ||
                            standard == 30 || standard == 31;
            link->rateClass = sd ? 1 : 2;
            text = hdRate(link->rateClass, rate);
        }
    } else if (!std::strcmp(code, "MPEG")) {
        family = 2;
        static const char *const mpeg[] = {"5 MBits/s", "8 MBits/s", "10 MBits/s", "12 MBits/s",
                                           "15 MBits/s", "20 MBits/s", "25 MBits/s", "30 MBits/s",
                                           "35 MBits/s", "40 MBits/s", "45 MBits/s", "50 MBits/s"};
        // The rate comes from an unsigned byte, so only the upper end needs a check; a higher
        // value keeps "Unknown".
        if (rate <= 11)
            text = mpeg[rate];
    } else if (!std::strcmp(code, "nrov")) {
        family = 1;
        static const char *const ratio[] = {"4:1", "5:1", "6:1", "7:1", "8:1", "9:1",
                                            "10:1", "12:1", "14:1", "16:1", "20:1", "24:1",
                                            "34:1", "2:1", "2.5:1", "3:1", "3.5:1"};
        if (rate <= 16)
            text = ratio[rate];
    }
    link->family = family;
    // Copies at most 20 characters, so the zero set in the last byte by the link's initialisation
    // stays. The longest names, such as "Uncompressed 10 bits", have exactly 20.
    std::strncpy(link->rateText, family ? text : "", sizeof link->rateText - 1);
    return DEVCTL_OK;
}
