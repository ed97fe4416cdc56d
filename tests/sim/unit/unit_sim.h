// 9-pin unit simulator: answers the control frames of a Korvel, Z4 or
// Vestaline unit, or of a cinema server's control port, from a scripted unit
// state, over UDP on 127.0.0.1 (port chosen by the system) or over a
// pseudo-terminal pair standing in for the serial line. It records every
// frame it receives and can misbehave on request.
#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrel::sim {

enum class UnitKind { Korvel, Z4, Vestaline, CinemaControl };

struct SimClip {
    QByteArray id;          // 8 bytes as listed
    QByteArray title;       // extended title answer; empty = no answer
    QByteArray uuid;        // 16 bytes; empty = all zeros
    QByteArray text;        // extended clip text answer
    // Korvel details (BB 01 / BB 02 / BC 01 / BE 14 / BE 18).
    quint8 standard = 5;
    quint8 rateMbps = 50;
    quint8 chroma = 0;
    quint8 gop = 1;
    qint32 inFrame = 0;
    qint32 outFrame = 249;
    qint32 tcOffset = 0;
    bool tcOffsetFlag = false;
    quint8 audioTracks = 4;
    quint8 audioParam = 0;
    quint8 audioFormat = 1;
    quint32 audioRate = 48000;
    // Z4 details: video format (D5, 11 data bytes) and positions (D6).
    QByteArray videoFormat;
    qint32 z4In = 0;
    qint32 z4Out = 0;
    qint32 z4Duration = 0;
    quint8 clipState = 1; // data byte 0 of the clip status reply
};

struct SimEvent {
    QByteArray clipId;
    int inPoint = 0;  // 0-9999, BCD on the wire
    int outPoint = 0;
    quint32 value1 = 0;
    quint32 value2 = 0;
};

struct UnitState {
    UnitKind kind = UnitKind::Korvel;
    QByteArray productName = "KORVEL";
    QByteArray version95 = "1.4.27-67";
    QByteArray sdiVersion = "SDI 2.1";
    quint8 b0[5] = {0, 2, 7, 0, 0};
    quint8 b0firmware[5] = {1, 1, 4, 27, 67};
    quint8 b002 = 9;
    quint8 status[10] = {};
    quint8 currentTime[4] = {0x01, 0x02, 0x03, 0x04};
    quint8 timerMode = 0;
    quint8 sense78[4] = {};
    quint32 diskFreeMiB = 1000;
    quint32 diskTotalMiB = 2000;
    quint64 diskBytes = 1024ull * 1048576ull; // Z4 free space
    quint8 ip[4] = {10, 0, 0, 5};
    quint8 mask[4] = {255, 255, 255, 0};
    quint8 gateway[4] = {10, 0, 0, 1};
    quint32 clock = 0;
    qint32 position = 0;
    // A goto (2 9D) moves `position` to its target; a unit that is stuck
    // acknowledges it and stays where it is.
    bool gotoMoves = true;
    std::vector<SimClip> clips;
    std::map<int, SimEvent> events;
    std::map<int, QByteArray> pages; // Z4 settings pages (14 bytes each)
    // Z4 settings requests: save defaults (C2) copies `pages` here, recall
    // (C4) copies them back; apply (C1) and refresh (C3) are counted.
    std::map<int, QByteArray> defaultPages;
    std::vector<int> appliedPages;
    int settingsRefreshes = 0;
    bool refusePageWrites = false;     // page writes answered with a NAK, page kept
    std::map<int, int> pageReadAnswers; // a read of page key answered with page value
    // Korvel listings: playlists (BE 50/51), logos (BE 40/41), the logo on
    // screen (BE 46) and the one playlist name of BE 55. Entry i is at
    // position i + 1.
    std::vector<QByteArray> playlists;
    std::vector<QByteArray> logos;
    QByteArray logoOnScreen;
    QByteArray reportedPlaylist;
    // Misbehaving listings: the next entry after any position is a new one
    // forever, or the same position again.
    enum class Listing { Normal, Endless, Repeating };
    Listing listing = Listing::Normal;

    // Korvel playlist files. A get (6 BE 57) answers the file name kept for
    // the playlist (name compared without its trailing blanks and zeros;
    // an empty file name answers none); a delete (4 BE 57) drops the name
    // from `playlists` and its file; a save (4 BE 70) lists the name in
    // capitals with the file "<name>.vcl" unless `savesListed` is false. A
    // file sent without a save shows as `arrivingPlaylist` once
    // `arrivingAfterListings` more listings (BE 50) have been answered.
    std::map<QByteArray, QByteArray> playlistFiles;
    bool savesListed = true;
    QByteArray arrivingPlaylist;
    int arrivingAfterListings = -1;

    // Identity datagram answer: 4-byte code, standard index, rate code.
    QByteArray identityCode = "HDTV";
    quint8 identityStandard = 5;
    quint8 identityRate = 4;

    // --- tchk: the clip list and recording clips as the transfer checks meet them ---
    // Clip list entries (A 14, A 15) answered as a unit does, "88 14" and
    // the 8 identifier bytes, the end of the list as data bytes 94 24.
    bool clipListEntries = false;
    // A clip create (A 02) adds its clip (clip state 1) when it is not
    // listed and sets bit 0 of status bytes 4 and 2, after refusing the
    // first `createFailures` creates (acknowledged, both bits cleared, no
    // clip made).
    bool createMakesClip = false;
    int createFailures = 0;
    // --- end tchk ---

    // A unit of that kind as it answers out of the box: product name,
    // version texts, disk figures and identity code.
    static UnitState forKind(UnitKind kind);
};

enum class UnitFault {
    None,
    Late,            // the reply goes out after lateMs
    BadChecksum,     // the reply's checksum byte is wrong
    Silence,         // nothing is answered
    OversizedLength, // a normal reply claims 15 data bytes, an extended one 65535
    OtherAddress,    // the reply comes from another UDP port
    ShortDatagram,   // a 6-byte datagram, shorter than the header
};

class UnitSim {
public:
    UnitSim();
    ~UnitSim();
    UnitSim(const UnitSim &) = delete;
    UnitSim &operator=(const UnitSim &) = delete;

    // UDP on 127.0.0.1; the chosen port is port().
    bool startUdp();
    // Pseudo-terminal pair; the line to open is serialPath().
    bool startPty();
    // --- e2e2: runs of the real program, which asks the fixed port ---
    // UDP on 127.0.0.1:port.
    bool startUdpAt(quint16 port);
    // --- end e2e2 ---
    void stop();

    quint16 port() const { return m_port; }
    QString serialPath() const { return m_ptyPath; }

    // The state is read by the simulator thread; change it between exchanges.
    UnitState &state() { return m_state; }
    // Fault for the next `count` replies (-1 = until cleared).
    void setFault(UnitFault fault, int count = -1, int lateMs = 0);
    // --- taskcheck: a fault that sets in after some replies ---
    // The next `answered` replies go out as usual; the fault of setFault
    // applies to the ones after them.
    void delayFault(int answered);
    // --- end taskcheck ---
    // A fixed reply (whole frame, checksum included) for requests whose frame
    // starts with `requestPrefix` (checksum excluded); longest prefix wins.
    void setReply(const QByteArray &requestPrefix, const QByteArray &replyFrame);
    void clearReplies();

    // Korvel reboot ("ASAP"): the unit acknowledges, answers nothing for
    // `silentMs`, then answers with these versions (firmware text of the 95
    // sense, firmware numbers of B0 01, SDI board byte of B0 02).
    void setRebootResult(int silentMs, const QByteArray &version95, const quint8 firmware[4], quint8 b002);
    int rebootCount() const;
    // True while a reboot keeps the unit silent.
    bool rebooting() const;
    // The next `count` address, mask and gateway writes are refused with a
    // NAK (-1: all of them); the state stays.
    void refuseNetworkWrites(int count);

    // Frames received, checksum included, oldest first.
    std::vector<QByteArray> received() const;
    void clearReceived();
    // Whole UDP datagrams received, header included.
    std::vector<QByteArray> datagrams() const;
    quint64 requestCount() const { return m_requests.load(); }
    // The field or frame of the last goto (2 9D), -1 before any.
    qint64 lastGoto() const { return m_lastGoto.load(); }
    // Goto commands are answered with a NAK while set.
    void setRefuseGoto(bool refuse) { m_refuseGoto = refuse; }

    // Frame builders (checksum added).
    static QByteArray frame(int group, quint8 command, const QByteArray &data = QByteArray());
    static QByteArray extendedFrame(int group, quint8 command, const QByteArray &data);
    static QByteArray ack();
    static QByteArray nak(quint8 reason = 0x00);

    // ---- requests left unanswered ----
    // Requests whose frame starts with `requestPrefix` (checksum excluded)
    // get no reply at all, the next `count` times (-1: until cleared); the
    // other requests are answered as usual. Holds over setReply.
    void leaveUnanswered(const QByteArray &requestPrefix, int count = -1);
    void clearUnanswered();
    // Requests left without a reply so far.
    int unansweredCount() const;

    // The reply the unit gives to one request frame (empty = no reply).
    QByteArray answer(const QByteArray &request);

private:
    void runUdp();
    void runPty();
    QByteArray applyFault(QByteArray reply, bool *silent, int *lateMs, bool *otherAddress, bool *shortDatagram);
    const SimClip *findClip(const QByteArray &id) const;
    // True, counting it, when the request is to go unanswered (lock held).
    bool takeUnanswered(const QByteArray &request);
    std::map<QByteArray, int> m_unanswered;
    int m_unansweredCount = 0;

    UnitState m_state;
    mutable std::mutex m_mutex;
    std::map<QByteArray, QByteArray> m_replies;
    std::vector<QByteArray> m_received;
    std::vector<QByteArray> m_datagrams;
    size_t m_cursor = 0; // clip listing position
    int m_rebootSilentMs = 0;
    QByteArray m_rebootVersion95;
    quint8 m_rebootFirmware[4] = {};
    quint8 m_rebootB002 = 0;
    bool m_rebootVersions = false;
    int m_reboots = 0;
    std::chrono::steady_clock::time_point m_silentUntil{};
    int m_refuseNetworkWrites = 0;
    UnitFault m_fault = UnitFault::None;
    int m_faultCount = 0;
    int m_faultDelay = 0; // taskcheck
    int m_lateMs = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<quint64> m_requests{0};
    std::atomic<qint64> m_lastGoto{-1};
    std::atomic<bool> m_refuseGoto{false};
    std::thread m_thread;
    int m_fd = -1;      // UDP socket or pty master
    int m_otherFd = -1; // second UDP socket
    int m_slaveFd = -1; // kept open so the master never reads EIO
    quint16 m_port = 0;
    QString m_ptyPath;
};

// Z4 data channel simulator on TCP 127.0.0.1: serves one connection at a time.
enum class Z4Fault {
    None,
    WrongTag,       // count queries answered with another tag
    RefuseGop,      // "pgop" answered with an error header (refuseCode)
    NoEndGop,       // the GOP is taken, "egop" replaced by another tag
    Silence,        // requests read, nothing answered
    SplitHeaders,   // answer headers go out one byte at a time
    ShortData,      // "data" sends half the announced bytes, then waits
};

class Z4DataSim {
public:
    Z4DataSim();
    ~Z4DataSim();
    bool start();
    void stop();
    quint16 port() const { return m_port; }

    void setFault(Z4Fault fault, quint32 refuseCode = 0);
    // The fault holds for the next `count` GOP requests only (-1: until
    // cleared); other requests see it while the count is not used up.
    void setFaultCount(int count);
    // Every GOP answer ("pgac", "egop") goes out after this delay.
    void setAnswerDelayMs(int ms);
    // Once `gops` GOPs are stored, the next GOP is read and the connection
    // closed without an answer (once).
    void setDropAfterGops(int gops);
    int connections() const { return m_connections.load(); }
    // A plain sink: every byte of a connection is read and counted, nothing
    // is answered (the peer of throughput comparisons).
    void setSink(bool sink) { m_sink = sink; }
    quint64 sinkBytes() const { return m_sinkBytes.load(); }
    // GOPs are counted, not kept (long transfers).
    void setKeepGops(bool keep) { m_keepGops = keep; }
    quint64 gopCount() const { return m_gopCount.load(); }
    void setPicture(const QByteArray &bytes); // announced by "cggc" and "pggc", sent by "data"
    // Called at each "pggc" for the block to announce and then send (a clip
    // served field by field); replaces the picture while set.
    void setBlockSource(std::function<QByteArray()> source);
    std::vector<QByteArray> gops() const;     // GOP bytes received, in order
    std::vector<QByteArray> headers() const;  // request headers received
    std::vector<QByteArray> ninePinFrames() const;

private:
    void run();
    void serve(int fd);

    mutable std::mutex m_mutex;
    Z4Fault m_fault = Z4Fault::None;
    quint32 m_refuseCode = 0;
    int m_faultCount = -1;
    int m_answerDelayMs = 0;
    int m_dropAfter = -1;
    std::atomic<int> m_connections{0};
    std::atomic<bool> m_sink{false};
    std::atomic<quint64> m_sinkBytes{0};
    std::atomic<bool> m_keepGops{true};
    std::atomic<quint64> m_gopCount{0};
    QByteArray m_picture;
    std::function<QByteArray()> m_blockSource;
    std::vector<QByteArray> m_gops;
    std::vector<QByteArray> m_headers;
    std::vector<QByteArray> m_ninePin;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    int m_listen = -1;
    quint16 m_port = 0;
};

} // namespace tavrel::sim
