/*
 * Plays the device end of two protocols on the local machine: framed commands over UDP or a
 * pseudo-terminal, and tagged blocks over TCP. In UnitSim a start method opens the channel and
 * launches a worker thread, which records each request, has answer() build the reply from m_state
 * and passes command replies through applyFault() before sending. Z4DataSim likewise has one
 * thread, which accepts connections and serves them one after the other. Test settings and
 * recordings are shared with the worker under m_mutex. Both classes stop the same way: raise
 * m_stop, join the thread, then close the descriptors.
 */
#include "unit_sim.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace tavrel::sim {

namespace {

// Upper limit for one poll() call, and so roughly how long stop() waits for an idle worker to
// notice m_stop.
const int kPollMs = 50;

// Most significant byte first: 0x01020304 becomes 01 02 03 04.
QByteArray be32(quint32 v)
{
    QByteArray b(4, '\0');
    b[0] = static_cast<char>(v >> 24);
    b[1] = static_cast<char>(v >> 16);
    b[2] = static_cast<char>(v >> 8);
    b[3] = static_cast<char>(v);
    return b;
}

// Inverse of be32(). A buffer that ends too early gives 0, which the caller can't tell from a real
// zero, so callers check the size first where that matters.
quint32 rd32(const QByteArray &b, int at)
{
    if (b.size() < at + 4)
        return 0;
    // Read as unsigned bytes; a plain char of 0x80 or more could be sign-extended and spoil the
    // higher bytes.
    const auto *p = reinterpret_cast<const quint8 *>(b.constData() + at);
    return static_cast<quint32>(p[0]) << 24 | static_cast<quint32>(p[1]) << 16 | static_cast<quint32>(p[2]) << 8 | p[3];
}

// Packs four decimal digits into two bytes: 1234 becomes 12 34 in hex. Higher digits are lost, so
// 12345 becomes 23 45.
QByteArray bcd2(int v)
{
    QByteArray b(2, '\0');
    b[0] = static_cast<char>(((v / 1000) % 10) << 4 | ((v / 100) % 10));
    b[1] = static_cast<char>(((v / 10) % 10) << 4 | (v % 10));
    return b;
}

// Inverse of bcd2(): hex 12 34 gives 12 * 100 + 34 = 1234. A buffer that is too short gives 0.
int fromBcd2(const QByteArray &b, int at)
{
    if (b.size() < at + 2)
        return 0;
    const auto d = [](quint8 x) { return (x >> 4) * 10 + (x & 0x0F); };
    return d(static_cast<quint8>(b[at])) * 100 + d(static_cast<quint8>(b[at + 1]));
}

QByteArray raw(const quint8 *p, int n)
{
    return QByteArray(reinterpret_cast<const char *>(p), n);
}

// Returns exactly n bytes, cutting a longer value and filling a shorter one with zeros. Replies
// rely on it for fixed-width fields, and findClip() for comparing ids.
QByteArray pad(const QByteArray &b, int n)
{
    QByteArray r = b.left(n);
    r.append(QByteArray(n - r.size(), '\0'));
    return r;
}

// Binds a socket to 127.0.0.1 on a port the system picks; returns the port
// (0 on failure).
quint16 bindLoopback(int fd)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        return 0;
    // The port was left at zero for bind(), so the number chosen has to be read back from the
    // socket.
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    return ntohs(a.sin_port);
}

// Length of the first frame in `buf`, or 0 when it is not complete yet.
int frameLength(const QByteArray &buf)
{
    if (buf.isEmpty())
        return 0;
    const quint8 b0 = static_cast<quint8>(buf[0]);
    // The top three bits mark an extended frame. Its length is then in the next two bytes, low
    // byte first, and not in the low nibble, which holds the group.
    if ((b0 & 0xE0) == 0xE0) {
        if (buf.size() < 3)
            return 0;
        const int len = static_cast<quint8>(buf[1]) | static_cast<quint8>(buf[2]) << 8;
        // Five bytes surround the data: marker, two length bytes, command and checksum. A length
        // of 09 00 gives a frame of 14 bytes.
        const int total = 5 + len;
        return buf.size() >= total ? total : 0;
    }
    // A short frame has its data length in the low nibble, plus the first byte, command and
    // checksum. 0x6A announces 10 data bytes, so 13 in total.
    const int total = 3 + (b0 & 0x0F);
    return buf.size() >= total ? total : 0;
}

// ---- Korvel playlists ----

// A playlist name as the unit compares it: 8 bytes, trailing blanks and
// zeros dropped.
QByteArray playlistKey(const QByteArray &name)
{
    QByteArray k = name.left(8);
    while (!k.isEmpty() && (k.endsWith('\0') || k.endsWith(' ')))
        k.chop(1);
    return k;
}

// 4 BE 57 (delete) and 4 BE 70 (save) on the unit's playlists.
void korvelPlaylistCommand(UnitState &s, quint8 sub, const QByteArray &data)
{
    if (sub == 0x57) {
        // The first data byte is the sub-command; the name follows it. List and file map are both
        // purged by key, so that a deleted playlist doesn't linger in one of them.
        const QByteArray key = playlistKey(data.mid(1));
        std::erase_if(s.playlists, [&key](const QByteArray &n) { return playlistKey(n) == key; });
        std::erase_if(s.playlistFiles, [&key](const auto &entry) { return playlistKey(entry.first) == key; });
    } else if (sub == 0x70 && s.savesListed) {
        // The list gets the name in upper case while the file keeps the case that was sent: "show"
        // is listed as "SHOW" with the file "show.vcl".
        const QByteArray name = data.mid(1).toUpper();
        const QByteArray key = playlistKey(name);
        // Saving a name that is already listed refreshes its file entry without adding a second
        // list entry.
        const bool listed = std::any_of(s.playlists.begin(), s.playlists.end(),
                                        [&key](const QByteArray &n) { return playlistKey(n) == key; });
        if (!listed)
            s.playlists.push_back(name);
        s.playlistFiles[name] = data.mid(1) + ".vcl";
    }
}

// 6 BE 57: the file name of a playlist; false when the unit keeps none.
bool korvelPlaylistFile(const UnitState &s, const QByteArray &name, QByteArray *file)
{
    const QByteArray key = playlistKey(name);
    // The map is keyed by the name as saved, possibly with padding, so a direct lookup could miss
    // it; the trimmed keys are compared instead.
    for (const auto &[listed, f] : s.playlistFiles) {
        if (playlistKey(listed) == key) {
            *file = f;
            return true;
        }
    }
    return false;
}

// A listing (BE 50) brings a file sent without a save into the list.
void korvelPlaylistListing(UnitState &s)
{
    // Negative means that no file is on its way. Otherwise it is the number of listings that still
    // go without it: with 2, the third listing is the first to show the playlist, after which the
    // value drops to -1.
    if (s.arrivingAfterListings < 0)
        return;
    if (s.arrivingAfterListings == 0) {
        s.playlists.push_back(s.arrivingPlaylist);
        s.arrivingAfterListings = -1;
    } else {
        --s.arrivingAfterListings;
    }
}

} // namespace

// Korvel keeps the defaults declared in UnitState; the other kinds replace the texts that version,
// product and identity requests report.
UnitState UnitState::forKind(UnitKind kind)
{
    UnitState s;
    s.kind = kind;
    switch (kind) {
    case UnitKind::Korvel:
        break;
    case UnitKind::Z4:
        s.productName = "Z4HD";
        s.version95 = "Z4.5.2";
        s.sdiVersion = "HD-SDI 3";
        s.identityCode = "Z4U ";
        break;
    case UnitKind::Vestaline:
        s.productName = "VESTLINE";
        s.version95 = "2.1.3-7";
        s.identityCode = "MPEG";
        break;
    case UnitKind::CinemaControl:
        s.productName = "ORV500";
        s.version95 = "3.0.0-1";
        s.identityCode = "nrov";
        break;
    }
    return s;
}

UnitSim::UnitSim() = default;

// The worker uses this object's members, and destroying a std::thread that is still joinable ends
// the process.
UnitSim::~UnitSim()
{
    stop();
}

// Short frame: group and data size share the first byte, then come command, data and the sum of
// the preceding bytes modulo 256. The size has to fit four bits, so data must not exceed 15 bytes.
// Groups 14 and 15 would read as the extended marker.
QByteArray UnitSim::frame(int group, quint8 command, const QByteArray &data)
{
    QByteArray f;
    f.append(static_cast<char>((group & 0x0F) << 4 | (data.size() & 0x0F)));
    f.append(static_cast<char>(command));
    f.append(data);
    quint8 sum = 0;
    for (char c : f)
        sum = static_cast<quint8>(sum + static_cast<quint8>(c));
    f.append(static_cast<char>(sum));
    return f;
}

// The form for data beyond 15 bytes. The group moves to the low nibble of the marker and the size
// takes two bytes, low byte first: 300 bytes are announced as 2C 01.
QByteArray UnitSim::extendedFrame(int group, quint8 command, const QByteArray &data)
{
    QByteArray f;
    f.append(static_cast<char>(0xE0 | (group & 0x0F)));
    f.append(static_cast<char>(data.size() & 0xFF));
    f.append(static_cast<char>((data.size() >> 8) & 0xFF));
    f.append(static_cast<char>(command));
    f.append(data);
    quint8 sum = 0;
    for (char c : f)
        sum = static_cast<quint8>(sum + static_cast<quint8>(c));
    f.append(static_cast<char>(sum));
    return f;
}

// Without data this is 10 01 11, three bytes, the last being the sum of the first two.
QByteArray UnitSim::ack()
{
    return frame(1, 0x01);
}

QByteArray UnitSim::nak(quint8 reason)
{
    return frame(1, 0x12, QByteArray(1, static_cast<char>(reason)));
}

// A positive count is the number of replies to spoil, zero switches the fault off and a negative
// count keeps it on until the next call. lateMs matters for UnitFault::Late alone.
void UnitSim::setFault(UnitFault fault, int count, int lateMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fault = fault;
    m_faultCount = count;
    m_lateMs = lateMs;
}

// --- taskcheck ---
void UnitSim::delayFault(int answered)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // That many replies go out untouched first; applyFault() counts them down while a fault is
    // set.
    m_faultDelay = answered;
}
// --- end taskcheck ---

void UnitSim::setRebootResult(int silentMs, const QByteArray &version95, const quint8 firmware[4], quint8 b002)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rebootSilentMs = silentMs;
    m_rebootVersion95 = version95;
    // The array parameter is really a pointer, so the caller must supply at least four bytes.
    std::memcpy(m_rebootFirmware, firmware, 4);
    m_rebootB002 = b002;
    // Without this flag a reboot leaves the reported versions as they were.
    m_rebootVersions = true;
}

int UnitSim::rebootCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reboots;
}

bool UnitSim::rebooting() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::chrono::steady_clock::now() < m_silentUntil;
}

// A positive count is used up by refused address and gateway writes; a negative one refuses them
// until it is changed.
void UnitSim::refuseNetworkWrites(int count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refuseNetworkWrites = count;
}

// The prefix is compared with the request bytes without their checksum, and the longest match
// wins. The reply is returned as given, so it has to bring its own checksum; an empty one means
// that nothing is sent.
void UnitSim::setReply(const QByteArray &requestPrefix, const QByteArray &replyFrame)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replies[requestPrefix] = replyFrame;
}

void UnitSim::clearReplies()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replies.clear();
}

// Returns a copy made under the lock, so a test can walk through it while the worker keeps
// appending.
std::vector<QByteArray> UnitSim::received() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

void UnitSim::clearReceived()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_received.clear();
    m_datagrams.clear();
}

std::vector<QByteArray> UnitSim::datagrams() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_datagrams;
}

// Ids are compared padded to 8 bytes, so "AB" matches "AB" followed by zeros. The pointer leads
// into the clips vector and must not be used after a clip is added or removed.
const SimClip *UnitSim::findClip(const QByteArray &id) const
{
    const QByteArray key = pad(id, 8);
    for (const SimClip &c : m_state.clips) {
        if (pad(c.id, 8) == key)
            return &c;
    }
    return nullptr;
}

// ---- requests left unanswered ----

void UnitSim::leaveUnanswered(const QByteArray &requestPrefix, int count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A positive count drops that many matching requests, a negative one drops them until cleared,
    // and zero drops none.
    m_unanswered[requestPrefix] = count;
}

void UnitSim::clearUnanswered()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_unanswered.clear();
}

int UnitSim::unansweredCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_unansweredCount;
}

// The caller must hold m_mutex; locking it here again would deadlock.
bool UnitSim::takeUnanswered(const QByteArray &request)
{
    // The longest prefix that still has requests to drop decides.
    auto best = m_unanswered.end();
    for (auto it = m_unanswered.begin(); it != m_unanswered.end(); ++it) {
        // A used-up entry is passed over, so it no longer hides a shorter prefix that still has
        // requests to drop.
        if (it->second != 0 && request.startsWith(it->first)
            && (best == m_unanswered.end() || it->first.size() > best->first.size()))
            best = it;
    }
    if (best == m_unanswered.end())
        return false;
    // Negative counts stay as they are and so don't run out.
    if (best->second > 0)
        --best->second;
    ++m_unansweredCount;
    return true;
}

// Splits the request into group, command and data, then asks in this order: is the unit rebooting,
// is the request to be dropped, is there a set reply. After that comes the built-in behaviour
// based on m_state. An empty result tells the worker to send nothing.
QByteArray UnitSim::answer(const QByteArray &request)
{
    if (request.size() < 3)
        return QByteArray();
    const quint8 b0 = static_cast<quint8>(request[0]);
    const bool extended = (b0 & 0xE0) == 0xE0;
    int group;
    quint8 cmd;
    QByteArray data;
    QByteArray key;
    if (extended) {
        group = b0 & 0x0F;
        const int len = static_cast<quint8>(request[1]) | static_cast<quint8>(request[2]) << 8;
        cmd = request.size() > 3 ? static_cast<quint8>(request[3]) : 0;
        data = request.mid(4, len);
        // Marker, two length bytes and command make four, then the data; the checksum is left out
        // so that prefixes can be written without regard to it.
        key = request.left(4 + len);
    } else {
        group = b0 >> 4;
        cmd = static_cast<quint8>(request[1]);
        data = request.mid(2, b0 & 0x0F);
        key = request.left(2 + (b0 & 0x0F));
    }
    {
        // This scope must end before the switch below: the reboot and network-write cases lock the
        // same mutex again, which would deadlock if it were still held.
        std::lock_guard<std::mutex> lock(m_mutex);
        // A rebooting unit hears nothing.
        if (std::chrono::steady_clock::now() < m_silentUntil)
            return QByteArray();
        if (takeUnanswered(key))
            return QByteArray();
        const QByteArray *best = nullptr;
        // Starting at -1 lets an empty prefix match too, as a reply for whatever no longer prefix
        // covers.
        int bestLen = -1;
        for (const auto &[prefix, reply] : m_replies) {
            if (key.startsWith(prefix) && prefix.size() > bestLen) {
                best = &reply;
                bestLen = static_cast<int>(prefix.size());
            }
        }
        if (best)
            return *best;
    }
    UnitState &s = m_state;
    const quint8 sub = data.isEmpty() ? 0 : static_cast<quint8>(data[0]);
    // Clip id of requests that put a sub-command first. Commands such as D5 and D6 carry the bare
    // id and pass data itself.
    const QByteArray clipArg = data.mid(1, 8);

    // Extended requests read a clip's long fields. An unknown clip or an empty title or text is
    // refused, while an empty uuid still goes out as 16 zeros.
    if (extended) {
        const SimClip *c = findClip(clipArg);
        if (group == 6 && cmd == 0xBE && sub == 0x10 && c && !c->title.isEmpty())
            return extendedFrame(7, 0xBE, QByteArray(1, 0x10) + c->title);
        if (group == 6 && cmd == 0xBD && sub == 0x20 && c)
            return extendedFrame(7, 0xBD, QByteArray(1, 0x20) + pad(c->uuid, 16));
        if (group == 6 && cmd == 0xBE && sub == 0x11 && c && !c->text.isEmpty())
            return extendedFrame(7, 0xBE, QByteArray(1, 0x11) + c->text);
        return nak();
    }

    // Group 6 alone leaves this switch for the sense requests further down; the other groups are
    // answered in here, unknown ones with an ack.
    switch (group) {
    case 0:
        if (cmd == 0x11)
            return frame(1, 0x11, QByteArray("\x20\x54", 2));
        return ack();
    case 2:
        if (cmd == 0x9D && data.size() >= 4) {
            if (m_refuseGoto)
                return nak();
            // The target is recorded even if gotoMoves is off and the position stays put. It is
            // kept unsigned here and signed in position: FF FF FF FF gives 4294967295 here and -1
            // there.
            m_lastGoto = qint64(rd32(data, 0));
            if (s.gotoMoves)
                s.position = qint32(rd32(data, 0));
        }
        if (cmd == 0xAC && data.size() >= 10) {
            // Two BCD bytes of event number, then two 4-byte values. The [] operator creates an
            // event that doesn't exist yet.
            SimEvent &e = s.events[fromBcd2(data, 0)];
            e.value1 = rd32(data, 2);
            e.value2 = rd32(data, 6);
        }
        return ack();
    case 3:
        if (cmd == 0x09 && data == "ASAP") {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_reboots;
            // The silence check has already passed for this request, so its own ack still goes
            // out; the requests after it meet the silence.
            m_silentUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_rebootSilentMs);
            if (m_rebootVersions) {
                s.version95 = m_rebootVersion95;
                // Byte 0 of b0firmware stays; the four firmware bytes follow it in the 6 B0 01
                // reply.
                std::memcpy(s.b0firmware + 1, m_rebootFirmware, 4);
                s.b002 = m_rebootB002;
            }
        }
        return ack();
    case 4:
        if (cmd == 0xBD && (sub == 0x01 || sub == 0x08)) {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Tested before anything is stored, so a refused write leaves address, mask and
            // gateway unchanged. The clock write, sub-command 02, isn't affected.
            if (m_refuseNetworkWrites != 0) {
                if (m_refuseNetworkWrites > 0)
                    --m_refuseNetworkWrites;
                return nak();
            }
        }
        if (cmd == 0xBD && sub == 0x01 && data.size() >= 9) {
            // Byte 0 is the sub-command, followed by four address bytes and four mask bytes, hence
            // the minimum of 9.
            std::memcpy(s.ip, data.constData() + 1, 4);
            std::memcpy(s.mask, data.constData() + 5, 4);
        } else if (cmd == 0xBD && sub == 0x08 && data.size() >= 5) {
            std::memcpy(s.gateway, data.constData() + 1, 4);
        } else if (cmd == 0xBD && sub == 0x02 && data.size() >= 5) {
            s.clock = rd32(data, 1);
        } else if (cmd == 0x98 && data.size() >= 10)
            s.events[fromBcd2(data, 0)].clipId = data.mid(2, 8);
        else if (cmd == 0x96 && data.size() >= 4)
            s.events[fromBcd2(data, 0)].inPoint = fromBcd2(data, 2);
        else if (cmd == 0x97 && data.size() >= 4)
            s.events[fromBcd2(data, 0)].outPoint = fromBcd2(data, 2);
        else if (cmd == 0x9B && data.size() >= 2)
            s.events.erase(fromBcd2(data, 0));
        else if (cmd == 0xBE && !data.isEmpty())
            korvelPlaylistCommand(s, sub, data);
        else if (cmd == 0xC0 && !data.isEmpty()) {
            // Refused before the page is touched, so a later read still returns the old content.
            if (s.refusePageWrites)
                return nak();
            s.pages[sub] = data.mid(1);
        } else if (cmd == 0xC1 && !data.isEmpty())
            s.appliedPages.push_back(sub);
        else if (cmd == 0xC2)
            s.defaultPages = s.pages;
        else if (cmd == 0xC3)
            ++s.settingsRefreshes;
        else if (cmd == 0xC4)
            s.pages = s.defaultPages;
        // Unknown commands and those with too little data arrive here as well, so an ack doesn't
        // prove that something was stored.
        return ack();
    case 0xA: {
        // Kept between requests: 0x14 starts the clip list at the first entry and 0x15 steps on
        // from wherever the last request left it.
        size_t &cursor = m_cursor;
        // --- tchk: unit-style clip list entries and recording clips ---
        if (s.clipListEntries && (cmd == 0x14 || (cmd == 0x15 && data.isEmpty()))) {
            // In this style an entry comes back as 8 14 for both commands, and the end of the list
            // is a 7 frame with two fixed bytes instead of a nak.
            cursor = cmd == 0x14 ? 0 : cursor + 1;
            if (cursor >= s.clips.size())
                return frame(7, cmd, QByteArray("\x94\x24", 2));
            return frame(8, 0x14, pad(s.clips[cursor].id, 8));
        }
        if (s.createMakesClip && cmd == 0x02 && data.size() == 8) {
            // A failed create is still acknowledged; the client can tell from the two bits missing
            // in the 6 20 status reply. The masks clear bit 0 and leave the other bits alone.
            if (s.createFailures > 0) {
                // Not ready to record: the two status bits stay clear.
                --s.createFailures;
                s.status[4] &= quint8(~1u);
                s.status[2] &= quint8(~1u);
            } else {
                // Creating an id that already exists sets the status bits without adding a second
                // clip.
                if (!findClip(data)) {
                    SimClip made;
                    made.id = data;
                    s.clips.push_back(made);
                }
                s.status[4] |= 1;
                s.status[2] |= 1;
            }
            return ack();
        }
        // --- end tchk ---
        if (cmd == 0x14 || cmd == 0x15) {
            if (cmd == 0x14)
                cursor = 0;
            else if (!data.isEmpty())
                return ack();
            else
                ++cursor;
            // The cursor stays past the end, so further 0x15 requests are refused too until 0x14
            // restarts the list.
            if (cursor >= s.clips.size())
                return nak();
            return frame(7, cmd, pad(s.clips[cursor].id, 8));
        }
        if (cmd == 0x18) {
            const SimClip *c = findClip(data);
            return c ? frame(7, 0x18, QByteArray(1, static_cast<char>(c->clipState))) : nak();
        }
        if (cmd == 0x10) {
            const QByteArray id = pad(data, 8);
            for (auto it = s.clips.begin(); it != s.clips.end(); ++it) {
                if (pad(it->id, 8) == id) {
                    // erase() invalidates the iterator, so the loop has to end here. Deleting an
                    // unknown id is acknowledged all the same.
                    s.clips.erase(it);
                    break;
                }
            }
        }
        return ack();
    }
    case 6:
        break;
    default:
        return ack();
    }

    // Sense requests.
    switch (cmd) {
    case 0x0C:
        return frame(7, 0x0C, raw(s.currentTime, 4));
    case 0x20:
        return frame(7, 0x20, raw(s.status, 10));
    case 0x36:
        return frame(7, 0x36, QByteArray(1, static_cast<char>(s.timerMode)));
    case 0x78:
        return frame(7, 0x78, raw(s.sense78, 4));
    case 0x95:
        // Cut to 15 bytes because the length nibble of a short frame can't express more.
        if (data.isEmpty())
            return frame(7, 0x95, s.version95.left(15));
        return frame(7, 0x95, QByteArray(1, static_cast<char>(sub)) + QByteArray("x2"));
    case 0x96:
    case 0x97: {
        // Uses find() rather than [], so that asking about an unknown event doesn't create it and
        // change the count reported by 0x98.
        auto it = s.events.find(fromBcd2(data, 0));
        if (it == s.events.end())
            return nak();
        return frame(7, cmd, bcd2(cmd == 0x96 ? it->second.inPoint : it->second.outPoint));
    }
    case 0x98:
        return frame(7, 0x98, bcd2(static_cast<int>(s.events.size())));
    case 0x9A: {
        auto it = s.events.find(fromBcd2(data, 0));
        if (it == s.events.end())
            return nak();
        return frame(7, 0x9A, be32(it->second.value1) + be32(it->second.value2));
    }
    case 0x9B: {
        auto it = s.events.find(fromBcd2(data, 0));
        // An event can exist without a clip, for example when just its in point was written; that
        // is refused like an unknown event.
        if (it == s.events.end() || it->second.clipId.isEmpty())
            return nak();
        return frame(7, 0x9B, pad(it->second.clipId, 8));
    }
    case 0x9F:
        return frame(7, 0x9F, be32(1) + be32(2));
    case 0xA1:
        return frame(7, 0xA1, QByteArray("TEXT"));
    case 0xA2:
        // A negative position travels as two's complement: -1 is sent as FF FF FF FF.
        return frame(7, 0xA2, be32(static_cast<quint32>(s.position)));
    case 0xAC:
        return frame(7, 0xAC, QByteArray("\x01\x02\x03\x04", 4));
    case 0xB0:
        if (sub == 0)
            return frame(7, 0xB0, raw(s.b0, 3));
        if (sub == 1)
            return frame(7, 0xB0, raw(s.b0firmware, 5));
        return frame(7, 0xB0, QByteArray(1, 2) + QByteArray(1, static_cast<char>(s.b002)));
    case 0xB1:
        return frame(7, 0xB1, pad(s.productName, 8));
    case 0xB6:
        return frame(7, 0xB6, s.sdiVersion.left(15));
    case 0xBB: {
        if (sub == 0x01 || sub == 0x02) {
            // A lone sub-command gets a fixed text; with a clip id after it, the same request
            // reports that clip's format (01) or its in and out frames (02).
            if (data.size() == 1)
                return frame(7, 0xBB, QByteArray(1, static_cast<char>(sub)) + QByteArray("OUT"));
            const SimClip *c = findClip(clipArg);
            if (!c)
                return nak();
            if (sub == 0x01) {
                QByteArray d(1, 0x01);
                d.append(static_cast<char>(c->standard));
                d.append(static_cast<char>(c->rateMbps));
                d.append(static_cast<char>(c->chroma));
                d.append(static_cast<char>(c->gop));
                return frame(7, 0xBB, d);
            }
            return frame(7, 0xBB, QByteArray(1, 0x02) + be32(static_cast<quint32>(c->inFrame)) +
                                      be32(static_cast<quint32>(c->outFrame)));
        }
        if (sub == 0x40)
            return frame(7, 0xBB, QByteArray("\x40\x01", 2));
        return frame(7, 0xBB, QByteArray(1, static_cast<char>(sub)) + QByteArray("OUT"));
    }
    case 0xBC: {
        if (sub == 0x01) {
            const SimClip *c = findClip(clipArg);
            if (!c)
                return nak();
            QByteArray d(1, 0x01);
            d.append(static_cast<char>(c->audioTracks));
            d.append(static_cast<char>(c->audioParam));
            d.append(static_cast<char>(c->audioFormat));
            d.append(be32(c->audioRate));
            d.append('\x07');
            return frame(7, 0xBC, d);
        }
        return frame(7, 0xBC, QByteArray(1, static_cast<char>(sub)) + QByteArray("BC"));
    }
    case 0xBD: {
        const QByteArray s1(1, static_cast<char>(sub));
        switch (sub) {
        case 0x00:
            return frame(7, 0xBD, s1 + be32(s.clock));
        case 0x01:
            return frame(7, 0xBD, s1 + raw(s.ip, 4) + raw(s.mask, 4));
        case 0x06:
            // A Z4 reports one 64-bit byte count, high half first: 5 GiB is 00 00 00 01 40 00 00
            // 00. The other kinds send free and total space as two 32-bit numbers of MiB.
            if (s.kind == UnitKind::Z4)
                return frame(7, 0xBD, s1 + be32(static_cast<quint32>(s.diskBytes >> 32)) +
                                          be32(static_cast<quint32>(s.diskBytes)));
            return frame(7, 0xBD, s1 + be32(s.diskFreeMiB) + be32(s.diskTotalMiB));
        case 0x07:
            return frame(7, 0xBD, s1 + raw(s.gateway, 4));
        case 0x13:
            return frame(7, 0xBD, s1 + be32(0x01020304));
        default:
            return frame(7, 0xBD, s1 + QByteArray(1, 1));
        }
    }
    case 0xBE: {
        const QByteArray s1(1, static_cast<char>(sub));
        const SimClip *c = findClip(clipArg);
        switch (sub) {
        case 0x14:
            return c ? frame(7, 0xBE, s1 + be32(static_cast<quint32>(c->tcOffset))) : nak();
        case 0x17:
            return c ? frame(7, 0xBE, s1 + QByteArray("CLIP.MXF")) : nak();
        case 0x18:
            return c ? frame(7, 0xBE, s1 + QByteArray(1, c->tcOffsetFlag ? 1 : 0) +
                                          be32(static_cast<quint32>(c->tcOffset)))
                     : nak();
        case 0x40:
        case 0x41:
        case 0x50:
        case 0x51: {
            // 40 and 41 list logos, 50 and 51 playlists. The even one starts at the first entry,
            // the odd one continues at the index in its data.
            const bool logo = sub == 0x40 || sub == 0x41;
            // Runs before the names are looked up, so a playlist that arrives with this listing is
            // already part of it.
            if (sub == 0x50)
                korvelPlaylistListing(s);
            const std::vector<QByteArray> &names = logo ? s.logos : s.playlists;
            quint32 index = 0;
            if ((sub == 0x41 || sub == 0x51) && data.size() >= 5) {
                index = static_cast<quint32>(static_cast<quint8>(data[1])) << 24 |
                        static_cast<quint32>(static_cast<quint8>(data[2])) << 16 |
                        static_cast<quint32>(static_cast<quint8>(data[3])) << 8 | static_cast<quint8>(data[4]);
                // Stepping back makes the list repeat: a request with index 1 gets names[0] and
                // the next index 1 again, so a client that follows the index stays on that entry.
                if (s.listing == UnitState::Listing::Repeating)
                    index = index > 0 ? index - 1 : 0;
            }
            QByteArray name;
            // Past the stored names, Normal ends the list with a bare sub-command. The other modes
            // invent a name, such as "E3" for index 3, so following the index brings no end.
            if (index < names.size())
                name = names[index];
            else if (s.listing != UnitState::Listing::Normal && index > 0)
                name = "E" + QByteArray::number(index);
            else
                return frame(7, 0xBE, s1); // no (further) entry
            // A logo name longer than 8 fills the frame up to its 15 data bytes.
            const QByteArray field = logo && name.size() > 8 ? name.left(10) : pad(name, 8);
            // The index sent is that of the next entry, which the client puts into its following
            // request. Sub-command, index and at most 10 name bytes fill the 15 that fit.
            return frame(7, 0xBE, s1 + be32(index + 1) + field);
        }
        case 0x46:
            return frame(7, 0xBE, s1 + pad(s.logoOnScreen, 8));
        case 0x55:
            return s.reportedPlaylist.isEmpty() ? frame(7, 0xBE, s1) : frame(7, 0xBE, s1 + pad(s.reportedPlaylist, 8));
        case 0x57: {
            QByteArray file;
            // With the sub-command in front, 14 bytes of file name are what a short frame can
            // hold.
            if (korvelPlaylistFile(s, data.mid(1), &file))
                return frame(7, 0xBE, s1 + file.left(14));
            return frame(7, 0xBE, s1 + QByteArray("PLAYLIST"));
        }
        default:
            return frame(7, 0xBE, s1 + QByteArray(8, '\x11'));
        }
    }
    case 0xC0: {
        // pageReadAnswers lets a read of one page return another. With 3 mapped to 5, a request
        // for page 3 gets page 5, and the first data byte says 5. A page that was not written
        // reads as 14 zeros.
        const auto other = s.pageReadAnswers.find(sub);
        const int answered = other == s.pageReadAnswers.end() ? sub : other->second;
        auto it = s.pages.find(answered);
        QByteArray page = it == s.pages.end() ? QByteArray(14, '\0') : pad(it->second, 14);
        return frame(7, 0xC0, QByteArray(1, static_cast<char>(answered)) + page);
    }
    case 0xC1:
        return frame(7, 0xC1, QByteArray("\x01\x01", 2));
    case 0xD2:
        return frame(7, 0xD2, QByteArray(1, static_cast<char>(sub)) + QByteArray("\x56\x34\x12", 3));
    case 0xD5: {
        const SimClip *c = findClip(data);
        if (!c)
            return nak();
        return frame(7, 0xD5, pad(c->videoFormat, 11));
    }
    case 0xD6: {
        const SimClip *c = findClip(data);
        if (!c)
            return nak();
        return frame(7, 0xD6, be32(static_cast<quint32>(c->z4In)) + be32(static_cast<quint32>(c->z4Out)) +
                                  be32(static_cast<quint32>(c->z4Duration)));
    }
    default:
        // A sense command without a case of its own gets a single zero byte, not a nak.
        return frame(7, cmd, QByteArray(1, 0));
    }
}

// Damages the reply itself for checksum and length faults; the other faults are reported through
// the flags for the worker to carry out when sending. The flags are reset on every call. The
// serial worker calls this for empty replies too, so there an unanswered request also uses up a
// count.
QByteArray UnitSim::applyFault(QByteArray reply, bool *silent, int *lateMs, bool *otherAddress, bool *shortDatagram)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    *silent = false;
    *lateMs = 0;
    *otherAddress = false;
    *shortDatagram = false;
    if (m_fault == UnitFault::None || m_faultCount == 0)
        return reply;
    // taskcheck: replies still to go out before the fault sets in.
    if (m_faultDelay > 0) {
        --m_faultDelay;
        return reply;
    }
    // A negative count isn't touched, which keeps the fault on.
    if (m_faultCount > 0)
        --m_faultCount;
    switch (m_fault) {
    case UnitFault::Late:
        *lateMs = m_lateMs;
        break;
    case UnitFault::BadChecksum:
        // XOR with a value other than zero changes the byte whatever it was, so the checksum no
        // longer fits.
        if (!reply.isEmpty())
            reply[reply.size() - 1] = static_cast<char>(reply[reply.size() - 1] ^ 0x5A);
        break;
    case UnitFault::Silence:
        *silent = true;
        break;
    case UnitFault::OversizedLength:
        if (!reply.isEmpty()) {
            // Raises the announced length to the most its form can express, 65535 or 15, without
            // adding data or renewing the checksum.
            if ((static_cast<quint8>(reply[0]) & 0xE0) == 0xE0) {
                reply[1] = '\xFF';
                reply[2] = '\xFF';
            } else {
                reply[0] = static_cast<char>(static_cast<quint8>(reply[0]) | 0x0F);
            }
        }
        break;
    case UnitFault::OtherAddress:
        *otherAddress = true;
        break;
    case UnitFault::ShortDatagram:
        *shortDatagram = true;
        break;
    case UnitFault::None:
        break;
    }
    return reply;
}

bool UnitSim::startUdp()
{
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The second socket has its own port; replies for UnitFault::OtherAddress leave from it, so
    // the client sees an unexpected sender.
    m_otherFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0 || m_otherFd < 0)
        return false;
    m_port = bindLoopback(m_fd);
    if (m_port == 0 || bindLoopback(m_otherFd) == 0)
        return false;
    // Cleared before the thread starts, since an earlier stop() leaves it set and the loop would
    // end at once.
    m_stop = false;
    m_thread = std::thread([this] { runUdp(); });
    return true;
}

// --- e2e2: runs of the real program, which asks the fixed port ---
bool UnitSim::startUdpAt(quint16 port)
{
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    m_otherFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0 || m_otherFd < 0)
        return false;
    int one = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    // Unlike startUdp(), this fails if the requested port is taken. The sockets then stay in the
    // members until stop() closes them.
    if (::bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || bindLoopback(m_otherFd) == 0)
        return false;
    m_port = port;
    m_stop = false;
    m_thread = std::thread([this] { runUdp(); });
    return true;
}
// --- end e2e2 ---

bool UnitSim::startPty()
{
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return false;
    // Raw mode keeps the terminal layer from echoing, translating or line-buffering the binary
    // frames.
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    m_fd = master;
    // Our own descriptor for the slave side stays open, so that reads on the master don't fail
    // when a client closes the device between two sessions.
    m_slaveFd = slave;
    m_ptyPath = QString::fromLocal8Bit(::ttyname(slave));
    m_stop = false;
    m_thread = std::thread([this] { runPty(); });
    return true;
}

// The thread is joined before the descriptors are closed, because its loop still polls them.
// Setting them to -1 allows a second call, such as the one from the destructor.
void UnitSim::stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    for (int *fd : {&m_fd, &m_otherFd, &m_slaveFd}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void UnitSim::runUdp()
{
    quint8 buf[2048];
    while (!m_stop) {
        pollfd p{m_fd, POLLIN, 0};
        // A timeout and an error both lead back to the m_stop test.
        if (::poll(&p, 1, kPollMs) <= 0)
            continue;
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n = ::recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fromLen);
        // Ten bytes is the size of the header; a shorter datagram is ignored and not counted.
        if (n < 10)
            continue;
        ++m_requests;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_datagrams.push_back(QByteArray(reinterpret_cast<const char *>(buf), static_cast<int>(n)));
        }
        // Header bytes 0 and 1 give the kind, bytes 2 and 3 the payload length, both high byte
        // first.
        const quint16 kind = static_cast<quint16>(buf[0] << 8 | buf[1]);
        const int len = buf[2] << 8 | buf[3];
        QByteArray reply;
        QByteArray out;
        if (kind == 3) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_received.push_back(QByteArray(reinterpret_cast<const char *>(buf), static_cast<int>(n)));
            }
            // The identity reply is a 10-byte header with 512 payload bytes. This branch calls
            // neither answer() nor applyFault(), so reboots, dropped requests and faults have no
            // effect on it.
            out = QByteArray(522, '\0');
            out[1] = 3;
            out[2] = 0x02;
            out[3] = 0x00; // 512 payload bytes
            // Exactly four bytes, so that replace() doesn't change the size of the datagram.
            const QByteArray code = pad(m_state.identityCode, 4);
            out.replace(10, 4, code);
            out[10 + 84] = static_cast<char>(m_state.identityStandard);
            out[10 + 85] = static_cast<char>(m_state.identityRate);
        } else {
            // The length field may claim more than has arrived, so it is capped at the bytes
            // behind the header: 100 claimed in a 15-byte datagram gives 5.
            const QByteArray request(reinterpret_cast<const char *>(buf + 10), std::min<int>(len, static_cast<int>(n) - 10));
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_received.push_back(request);
            }
            reply = answer(request);
            if (reply.isEmpty())
                continue;
            out = QByteArray(10, '\0');
            out[1] = 1;
            out[2] = static_cast<char>(reply.size() >> 8);
            out[3] = static_cast<char>(reply.size());
        }
        bool silent, other, shortDg;
        int late;
        const QByteArray faulted = kind == 3 ? QByteArray() : applyFault(reply, &silent, &late, &other, &shortDg);
        if (kind != 3) {
            if (silent)
                continue;
            out.append(faulted);
            // Six bytes cut the datagram off inside its own 10-byte header.
            if (shortDg)
                out = out.left(6);
            // The sleep holds up the worker itself, so requests that arrive meanwhile wait as
            // well.
            if (late > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(late));
        } else {
            other = false;
        }
        ::sendto(other ? m_otherFd : m_fd, out.constData(), static_cast<size_t>(out.size()), 0,
                 reinterpret_cast<sockaddr *>(&from), fromLen);
    }
}

void UnitSim::runPty()
{
    // A serial line has no message borders: one read may bring half a frame or several, so bytes
    // gather here until frameLength() finds a complete one.
    QByteArray pending;
    char buf[512];
    while (!m_stop) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0)
            continue;
        const ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n <= 0) {
            // poll() may keep reporting the descriptor while read() fails; the pause stops the
            // loop from spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        pending.append(buf, static_cast<int>(n));
        for (int len; (len = frameLength(pending)) > 0;) {
            const QByteArray request = pending.left(len);
            // Removed before the request is handled, so that the continue below can't meet the
            // same frame again.
            pending.remove(0, len);
            ++m_requests;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_received.push_back(request);
            }
            QByteArray reply = answer(request);
            bool silent, other, shortDg;
            int late;
            reply = applyFault(reply, &silent, &late, &other, &shortDg);
            if (silent || reply.isEmpty())
                continue;
            if (late > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(late));
            // Two bytes are less than the shortest frame, which has three.
            if (shortDg)
                reply = reply.left(2);
            ssize_t done = 0;
            // write() may accept just part of the reply; the rest is offered again until it is out
            // or an error occurs.
            while (done < reply.size()) {
                const ssize_t w = ::write(m_fd, reply.constData() + done, static_cast<size_t>(reply.size() - done));
                if (w <= 0)
                    break;
                done += w;
            }
        }
        // A garbage byte that can never start a frame would block the rest.
        if (pending.size() > 4096)
            pending.clear();
    }
}

// ---------------------------------------------------------------- Z4 data

Z4DataSim::Z4DataSim() = default;

Z4DataSim::~Z4DataSim()
{
    stop();
}

bool Z4DataSim::start()
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0)
        return false;
    int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port is known and the socket listening before the thread starts, so a client may connect
    // as soon as start() returns.
    m_port = bindLoopback(m_listen);
    if (m_port == 0 || ::listen(m_listen, 4) != 0)
        return false;
    m_stop = false;
    m_thread = std::thread([this] { run(); });
    return true;
}

void Z4DataSim::stop()
{
    // Same order as in UnitSim::stop(): the loop must have ended before its listening socket is
    // closed.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listen >= 0)
        ::close(m_listen);
    m_listen = -1;
}

void Z4DataSim::setFault(Z4Fault fault, quint32 refuseCode)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fault = fault;
    m_refuseCode = refuseCode;
}

// Zero turns the fault off for all requests and a negative number leaves it on. A positive number
// goes down with "pgop" requests alone, though other requests show the fault meanwhile.
void Z4DataSim::setFaultCount(int count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faultCount = count;
}

void Z4DataSim::setAnswerDelayMs(int ms)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answerDelayMs = ms;
}

// Compared with the number of blocks stored in m_gops, so it depends on m_keepGops being set. It
// works once and then switches itself off; a negative value means no drop.
void Z4DataSim::setDropAfterGops(int gops)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dropAfter = gops;
}

// While a source is set, its blocks replace the picture from setPicture() for "pggc" and the
// "data" requests that follow.
void Z4DataSim::setBlockSource(std::function<QByteArray()> source)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_blockSource = std::move(source);
}

void Z4DataSim::setPicture(const QByteArray &bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_picture = bytes;
}

std::vector<QByteArray> Z4DataSim::gops() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_gops;
}

std::vector<QByteArray> Z4DataSim::headers() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_headers;
}

std::vector<QByteArray> Z4DataSim::ninePinFrames() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ninePin;
}

void Z4DataSim::run()
{
    while (!m_stop) {
        pollfd p{m_listen, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0)
            continue;
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ++m_connections;
        // Returns when the peer leaves, a request ends the session or stop() is called. Until then
        // further clients wait in the listen queue.
        serve(fd);
        ::close(fd);
    }
}

void Z4DataSim::serve(int fd)
{
    // Sink mode reads and counts bytes without parsing or answering them, in steps of up to 1 MiB.
    if (m_sink) {
        std::vector<char> buffer(1 << 20);
        while (!m_stop) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, kPollMs) <= 0)
                continue;
            const ssize_t r = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (r <= 0)
                return;
            m_sinkBytes += quint64(r);
        }
        return;
    }
    // Reads exactly n bytes; false when the peer went away or we stop.
    const auto readAll = [&](char *dst, size_t n) {
        size_t got = 0;
        while (got < n && !m_stop) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, kPollMs) <= 0)
                continue;
            // Asks for the missing bytes only, so the start of the next request stays in the
            // socket.
            const ssize_t r = ::recv(fd, dst + got, n - got, 0);
            if (r <= 0)
                return false;
            got += static_cast<size_t>(r);
        }
        return got == n;
    };
    // With split set, the bytes leave one by one, 2 ms apart, so the receiver has to cope with
    // partial headers. MSG_NOSIGNAL turns a closed peer into an error return instead of a signal
    // that would end the process.
    const auto sendAll = [&](const QByteArray &b, bool split) {
        if (split) {
            for (char c : b) {
                if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1)
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            return;
        }
        ssize_t done = 0;
        while (done < b.size()) {
            const ssize_t w = ::send(fd, b.constData() + done, static_cast<size_t>(b.size() - done), MSG_NOSIGNAL);
            if (w <= 0)
                return;
            done += w;
        }
    };
    // Twelve bytes: a four-character tag and two numbers, high byte first. Requests have the same
    // layout.
    const auto header = [](const char *tag, quint32 v1, quint32 v2) {
        return QByteArray(tag, 4) + be32(v1) + be32(v2);
    };
    char h[12];
    // The block fetched by the latest "pggc", kept so that the "data" request after it returns the
    // bytes whose size was announced.
    QByteArray current;
    while (!m_stop && readAll(h, sizeof h)) {
        const QByteArray req(h, 12);
        Z4Fault fault;
        QByteArray picture;
        quint32 refuse;
        int delayMs;
        bool drop = false;
        std::function<QByteArray()> source;
        {
            // The settings are copied here and used without the lock, so the sleeps and socket
            // calls below don't block the test thread.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_headers.push_back(req);
            source = m_blockSource;
            // Read before the count goes down, so with a count of 1 this request still gets the
            // fault.
            fault = m_faultCount == 0 ? Z4Fault::None : m_fault;
            if (req.startsWith("pgop") && m_faultCount > 0)
                --m_faultCount;
            picture = m_picture;
            refuse = m_refuseCode;
            delayMs = m_answerDelayMs;
            // With a limit of 2 and two blocks stored, the third "pgop" loses its connection.
            // Resetting the limit lets a repeated attempt go through.
            if (req.startsWith("pgop") && m_dropAfter >= 0 && int(m_gops.size()) >= m_dropAfter) {
                drop = true;
                m_dropAfter = -1;
            }
        }
        const auto delay = [&] {
            if (delayMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        };
        const bool split = fault == Z4Fault::SplitHeaders;
        const QByteArray tag = req.left(4);
        if (tag == "aliv")
            continue;
        if (tag == "s9p ") {
            char f[3];
            // Three bytes follow this header. They are read even when the reply is to be withheld,
            // otherwise they would be taken for the start of the next header.
            if (!readAll(f, 3))
                return;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_ninePin.push_back(QByteArray(f, 3));
            }
            // The 3 is the size of the ack frame that follows the header.
            if (fault != Z4Fault::Silence)
                sendAll(header("s9p ", 3, 0) + UnitSim::ack(), split);
            continue;
        }
        if (fault == Z4Fault::Silence)
            continue;
        // Called without the lock held, so the source may itself use the setters of this class.
        if (tag == "pggc" && source)
            current = source();
        if ((tag == "pggc" || tag == "data") && source)
            picture = current;
        if (tag == "cggc" || tag == "pggc") {
            const char *answerTag = fault == Z4Fault::WrongTag ? "nope" : tag.constData();
            // Announces the size and nothing more; the bytes go out, without a header, on the
            // "data" request.
            sendAll(header(answerTag, static_cast<quint32>(picture.size()), 0), split);
            continue;
        }
        if (tag == "data") {
            // The size announced before was the full one, so a client that waits for it is left
            // short by half.
            if (fault == Z4Fault::ShortData)
                sendAll(picture.left(picture.size() / 2), false);
            else
                sendAll(picture, false);
            continue;
        }
        if (tag == "pgop") {
            const quint32 count = rd32(req, 8);
            if (fault == Z4Fault::RefuseGop) {
                // Refused before any block data is read; the connection stays open for the next
                // request.
                sendAll(header("perr", refuse, 0), split);
                continue;
            }
            delay();
            // Tells the client to go ahead, before the block itself is read.
            sendAll(header("pgac", 0, 0), split);
            // Checked before the buffer is allocated: a count above 64 MiB ends the connection.
            if (count > (64u << 20))
                return;
            QByteArray gop(static_cast<int>(count), '\0');
            if (count && !readAll(gop.data(), count))
                return;
            // The block has arrived in full but is neither stored nor confirmed, so the client
            // can't know its fate.
            if (drop)
                return;
            delay();
            if (m_keepGops) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_gops.push_back(gop);
            }
            // Goes up whether or not the block was kept, so transfers can be counted without
            // holding their data.
            ++m_gopCount;
            // For NoEndGop the block has been counted like any other; just the closing tag is
            // wrong.
            sendAll(header(fault == Z4Fault::NoEndGop ? "oops" : "egop", 0, 0), split);
            continue;
        }
    }
}

} // namespace tavrel::sim
