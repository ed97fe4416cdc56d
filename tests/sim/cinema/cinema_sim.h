// Cinema-server simulator for the management client's tests: serves the
// protocol's requests through the library's own server side, on 127.0.0.1,
// in the clear and over TLS, with canned replies and switchable faults.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol.h"

typedef struct tls_conn tls_conn;

namespace tavrel::sim {

class CinemaSim {
public:
    // (request record, reply record) -> 0 for success; anything else makes
    // the reply's status byte 1.
    using Handler = std::function<int(const void *request, void *reply)>;

    enum class Fault {
        None,
        ShortReads,      // the server reads the request one byte at a time
        SplitReply,      // the reply goes out in one-byte pieces
        OversizedLength, // the reply's length field claims 16 MiB + 1
        WrongKey,        // the reply carries faultKey() in place of its own key
        WrongSequence,   // the reply echoes another sequence number
        Silence,         // the request is read, nothing is answered
        TruncateHold,    // half the reply is sent, then nothing
        TruncateClose,   // half the reply is sent, then the connection closes
        Trickle,         // the key, a length of 0xFFFFFF, then one byte of the value per trickle interval
        // TLS port: the client's hello is answered with a handshake record
        // of the largest length, one byte of it per trickle interval.
        TrickleHandshake,
    };

    struct TlsFiles {
        std::string certChain; // server certificate chain, PEM
        std::string key;       // server private key, PEM
        std::string caFile;    // trusted certificates for client certificates
    };

    // table: the message descriptors to serve (the catalogue by default).
    explicit CinemaSim(const srv_message_descriptor *const *table = PackerTbl);
    ~CinemaSim();
    CinemaSim(const CinemaSim &) = delete;
    CinemaSim &operator=(const CinemaSim &) = delete;

    void setHandler(uint32_t requestId, Handler handler);
    void clearHandlers();

    // Listens in the clear on 127.0.0.1:port (0 picks a free port).
    bool start(int port = 0);
    // Also listens over TLS (client certificate required).
    bool startTls(const TlsFiles &files, int port = 0);
    void stop();
    int port() const { return m_port; }
    int tlsPort() const { return m_tlsPort; }

    void setFault(Fault f) { m_fault = f; }
    Fault fault() const { return m_fault; }
    void setFaultKey(const uint8_t key[16]);
    // Sent verbatim in place of every reply while not empty.
    void setRawReply(std::vector<uint8_t> bytes);

    // Pause between the bytes of a trickled reply or handshake (1500 ms
    // unless set), and the most bytes it sends before it holds (0: no such
    // end).
    void setTrickle(int intervalMs, int maxBytes = 0)
    {
        m_trickleMs = intervalMs;
        m_trickleMax = maxBytes;
    }
    // Bytes of trickled replies and handshakes sent so far.
    int trickledBytes() const { return m_trickled; }

    // --- tchk: connections closed as soon as they are accepted ---
    // The next `count` plain connections are accepted and closed unserved.
    void dropConnections(int count) { m_dropConnections = count; }
    // --- end tchk ---

    // Raw request packets received so far, in order.
    std::vector<std::vector<uint8_t>> requests() const;
    // Connections accepted (plain and TLS).
    int connections() const { return m_connections; }
    int tlsConnections() const { return m_tlsConnections; }

private:
    struct Conn;
    void acceptPlain();
    void acceptTls();
    void serve(Conn *c);
    void takeHandlers(Conn *c);
    static bool sendBytes(Conn *c, const uint8_t *p, size_t n);
    void sendReply(Conn *c, const std::vector<uint8_t> &packet);
    void trickleReply(Conn *c, const std::vector<uint8_t> &packet);
    void trickleHandshake(int fd);
    // `head` at once, then byteAt(0), byteAt(1), ... one per trickle
    // interval until the simulator stops.
    void trickle(Conn *c, const std::vector<uint8_t> &head, const std::function<uint8_t(size_t)> &byteAt);
    static long connRead(void *user, void *dst, uint32_t n);
    static long connWrite(void *user, const void *src, uint32_t n);
    static int trampoline(const void *request, void *reply, void *arg);

    const srv_message_descriptor *const *m_table;
    mutable std::mutex m_mutex;
    std::map<uint32_t, Handler> m_handlers;
    std::vector<std::vector<uint8_t>> m_requests;
    std::vector<uint8_t> m_raw;
    uint8_t m_faultKey[16];
    std::atomic<Fault> m_fault{Fault::None};
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::atomic<int> m_tlsConnections{0};
    std::atomic<int> m_dropConnections{0}; // tchk
    std::atomic<int> m_trickleMs{1500};
    std::atomic<int> m_trickleMax{0};
    std::atomic<int> m_trickled{0};
    int m_listen = -1;
    int m_port = 0;
    tls_conn *m_tlsListen = nullptr;
    int m_tlsPort = 0;
    std::thread m_plainThread;
    std::thread m_tlsThread;
    std::vector<std::thread> m_workers;
};

} // namespace tavrel::sim
