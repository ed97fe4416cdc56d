#pragma once

// Control links: one per unit (network) or per serial line, the registry of
// links, the 9-pin style control frames with the maker's extended frames, and
// the one exchange every command goes through. A link keeps the last reply
// for its caller to read. Exchanges block the calling thread.
//
// Frame: byte 0 = group << 4 | data count (0-15), byte 1 = command, the data,
// then an 8-bit sum of the bytes before it (Sony 9-pin VTR protocol layout).
// Extended frame: 0xE0 | group, 16-bit little-endian data length, command,
// data, 8-bit sum.

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "comport.h"

// Codes of the exchanges.
enum : qint16 {
    DEVCTL_OK = 0,              // a reply came (it may still be a NAK)
    DEVCTL_TIMEOUT = 2,         // no reply in time, data missing, or link marked failed
    DEVCTL_CHECKSUM = 3,        // reply checksum wrong
    DEVCTL_WRONG_REPLY = 4,     // a read was answered, but not with its reply (an ACK, another
                                // command's reply, too few data bytes)
    DEVCTL_SEND_FAILED = 220,   // network send failed
    DEVCTL_NO_PORT = -1,        // no port, no frame buffer, refused
    DEVCTL_UNAVAILABLE = -36,   // port or channel unavailable
};

constexpr int kReplySize = 258;

struct DeviceLink {
    ComPort *port = nullptr;
    // Any set flag makes the timecode text read "00:00:00:00".
    quint8 errorFlags[6] = {};
    // Set by failure counting; waiting commands are refused while set.
    bool failed = false;
    // Unit family from the identity query (6, 4, 2, 3, 1; 0 unknown).
    qint32 family = 0;
    PeerAddress peer;
    // Serial port name or IPv4 address text; the registry key.
    char name[270] = {};
    // UDP port of the unit (network links).
    quint16 udpPort = kControlUdpPort;
    char rateText[21] = {};
    qint32 rateClass = 0;
    // Data bytes 0 (high) and 1 (low) of a device-type reply.
    quint16 deviceType = 0;
    quint8 timerMode = 0;
    // Frames, seconds, minutes, hours (BCD) of the last current-time sense.
    quint8 currentTime[4] = {};
    quint8 status[10] = {};
    quint8 sense78[4] = {};
    // The last reply: byte 0 group/count, byte 1 command, data, checksum.
    // Extended replies are stored with count 0 in byte 0.
    quint8 reply[kReplySize] = {};
};

// Data byte n of the link's last reply.
inline quint8 devctl_data(const DeviceLink *link, int n) { return link->reply[n + 2]; }
// The last reply is a NAK (11 12) / an ACK (10 01).
bool devctl_reply_is_nak(const DeviceLink *link);
bool devctl_reply_is_ack(const DeviceLink *link);

// Buffer of an extended exchange: the frame bytes and their length.
struct DevFrameBuffer {
    quint8 reserved[16] = {};
    quint8 frame[256] = {};
    int length = 0;
};

// ---- link registry (no locks; one thread at a time) ----
void devctl_link_init(DeviceLink *link, ComPort *port, const PeerAddress &peer, const char *name);
// One link per serial port found; needs initPorts first.
void openSerialLinks();
// The same over the serial port table as it stands (no new enumeration).
void openSerialLinksFromTable();
// The link of a unit address (made on the network port when new). The unit
// listens on `udpPort`; an address and port already registered give the same
// link, whatever leading zeros the address is written with. Null for a text
// that is not a dotted IPv4 address, and without a network port.
DeviceLink *openLinkByAddress(const QString &ip, quint16 udpPort = kControlUdpPort);
// Takes every link with that name out of the registry; the records stay.
bool closeLinkByName(const QString &name);
DeviceLink *findLiveLink(const QString &name);
DeviceLink *rebootLinkByName(const QString &name);
void closeAllLinks();
int linkCount();

// ---- link checks ----
// Clears the failed mark, opens a serial port, sends the current-time sense.
bool devctl_link_alive(DeviceLink *link);
// The same with the reboot command in place of the sense.
bool devctl_reboot(DeviceLink *link);

// ---- exchanges ----
qint16 devctl_transact(DeviceLink *link, int group, quint8 command, int count, const quint8 *data,
                       bool wait);
qint16 devctl_receive_reply(DeviceLink *link, int channel, QStringList *log = nullptr);
// 0 decoded, 1 NAK, 4 device-type request answered otherwise, 5 reply too short
// or no destination.
int devctl_decode_sense(DeviceLink *link, int requestGroup, quint8 command, quint8 *dest = nullptr);
void devctl_build_extended_frame(DeviceLink *link, DevFrameBuffer *fb, const quint8 *shortFrame,
                                 int length);
qint16 devctl_send_frame(DeviceLink *link, DevFrameBuffer *fb, int *channel);
qint16 devctl_receive_frame(DeviceLink *link, DevFrameBuffer *fb, int channel);
// Raw command dialog: `groupCommand` high byte = group and count as typed,
// low byte = command. Counts no failures.
qint16 devctl_send_user_command(DeviceLink *link, quint16 groupCommand, int count,
                                const quint8 *data, bool wait, QStringList *log);
// Family and rate text from the unit's identity datagram; -1 refused.
int devctl_query_identity(DeviceLink *link);
