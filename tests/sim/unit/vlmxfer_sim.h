// Korvel unit's file transfer server (own protocol, TCP on 127.0.0.1, port
// chosen by the system): checks the login hash, the opcodes, the open flags
// and modes, the padded path field and every payload length; stores files
// under a root folder; answers server information and size queries. Faults
// on request: split or late replies, status -1, a wrong payload length,
// silence, a connection closed in the middle of the data. A raw sink mode
// (the peer of throughput comparisons) stores whatever a connection sends.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrel::sim {

enum class VlmxferFault {
    None,
    SplitReply,        // the reply goes out one byte at a time
    StatusMinusOne,    // the final reply has status -1 and no payload
    WrongPayloadLength,// the final reply's payload is 8 bytes longer than due
    Silence,           // no reply at all
    Late,              // the reply waits lateMs
    CloseAfterBytes,   // the connection closes after closeAfter data bytes of a write
};

class VlmxferSim {
public:
    VlmxferSim(const QString &root, const QByteArray &password, int level = 2);
    ~VlmxferSim();
    bool start();
    // --- e2e2: runs of the real program, which asks the fixed port ---
    bool startAt(quint16 port);
    // --- end e2e2 ---
    void stop();
    quint16 port() const { return m_port; }

    void setFault(VlmxferFault fault, int count = 1, int lateMs = 0, qint64 closeAfter = 0);
    // A closed connection (CloseAfterBytes) holds from the write request of
    // this index on (0 the first write to arrive), so that a cut can fall on
    // a later part or file.
    void setFaultFromWrite(int index);
    // A slow unit: each stored 64 KiB of write data is followed by this pause.
    void setDataDelayUs(int us) { m_dataDelayUs = us; }
    // Raw sink: no protocol at all; every byte of each connection is written
    // to `name` under the root folder, as writes are stored, and counted.
    // An empty name turns the mode off.
    void setRawSink(const QString &name);
    quint64 sinkBytes() const { return m_sinkBytes.load(); }
    // Called on the serving thread at every open for writing, before the
    // file is touched: its name and flags (tests look at the other files
    // the unit holds at that moment).
    void setOpenHook(std::function<void(const QString &name, int flags)> hook);
    // Protocol errors seen (wrong hash, opcode, flags, mode, path field or
    // length); empty while the client spoke correctly.
    QStringList errors() const;
    // One line per request: "login guest", "info", "open 42 420 a.krv",
    // "stat", "write <offset> <data length>".
    QStringList requests() const;
    int connections() const { return m_connections.load(); }
    // --- e2e3: a unit that stops taking data, so a test can kill the sender ---
    // The next write into file `name` stores data up to byte `at` of the
    // file and then takes nothing more: the connection is held open until
    // releaseHold(), then closed. One hold only.
    void holdWrites(const QString &name, quint64 at);
    bool held() const { return m_held.load(); }
    void releaseHold() { m_holdReleased = true; }
    // --- end e2e3 ---

private:
    void serve(int fd);
    void sink(int fd);
    void reply(int fd, int32_t status, const QByteArray &payload);
    void error(const QString &text);
    bool takeFault(VlmxferFault f);

    QString m_root;
    QByteArray m_password;
    int m_level;
    int m_listen = -1;
    quint16 m_port = 0;
    std::thread m_acceptor;
    std::vector<std::thread> m_workers;
    std::atomic<bool> m_stop { false };
    std::atomic<int> m_connections { 0 };
    mutable std::mutex m_mutex;
    QStringList m_errors;
    QStringList m_requests;
    VlmxferFault m_fault = VlmxferFault::None;
    int m_faultCount = 0;
    int m_lateMs = 0;
    qint64 m_closeAfter = 0;
    int m_faultFromWrite = 0;
    int m_writes = 0;
    QString m_sinkName;
    std::function<void(const QString &, int)> m_openHook;
    std::atomic<quint64> m_sinkBytes { 0 };
    std::atomic<int> m_dataDelayUs { 0 };
    quint16 m_fixedPort = 0; // e2e2: 0 lets the system choose
    // --- e2e3 ---
    QString m_holdName;
    quint64 m_holdAt = 0;
    std::atomic<bool> m_held { false };
    std::atomic<bool> m_holdReleased { false };
    // --- end e2e3 ---
};

} // namespace tavrel::sim
