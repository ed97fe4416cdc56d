/*
 * Runs the srv_client C interface against a simulated server in the same process, and against bare
 * sockets where a peer must refuse or stay mute. The ClientSim fixture starts a fresh simulator
 * per test, connect() makes a handle aimed at it, and getSize() sends one request whose answer
 * shows whether it arrived intact. Tests that need a misbehaving peer pick a fault on the
 * simulator before the exchange, then compare the status, the printed diagnostic and the elapsed
 * time. TLS tests must call startTls() before connecting, because SetUp() opens the clear port
 * only.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "address_cases.h"
#include "cinema_sim.h"
#include "srv_client.h"
#include "srv_requests.h"
#include "test_messages.h"
#include "test_pki.h"

namespace client_test_unit {

using namespace srvtest;
using tavrel::test::kNotLoopbackAddresses;
using tavrel::test::kPaddedLoopback;
using tavrel::sim::CinemaSim;
using tavrel::sim::testPki;
using Clock = std::chrono::steady_clock;

namespace {

// The last byte, 0xFF, is the one the size handler echoes back, so changing it changes the sizes
// expected throughout the tests.
const uint8_t kUuid[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                           0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

// Measured on a steady clock, so a change of the system time can't upset the limits, and cut down
// to whole milliseconds.
long long msSince(Clock::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// A port on 127.0.0.1 where nothing listens.
int closedPort()
{
    // The port in sa stays 0, so bind() lets the kernel choose a free one and getsockname() reads
    // it back. Closing the socket without listen() leaves a port that refuses connections.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    ::bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    ::getsockname(s, reinterpret_cast<sockaddr *>(&sa), &len);
    ::close(s);
    return ntohs(sa.sin_port);
}

// A listener on 127.0.0.1 that never accepts, with an accept queue of one:
// once a connection waits there, the next are dropped unanswered. The
// socket, its port in *port.
int unacceptedListener(int *port)
{
    // The caller owns the returned socket and closes it. The checks here are EXPECT, since ASSERT
    // returns without a value and can't be used in a function that returns an int.
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    // On Linux a backlog of 0 still lets one completed connection wait, which gives the queue of
    // one.
    EXPECT_EQ(::listen(s, 0), 0);
    ::getsockname(s, reinterpret_cast<sockaddr *>(&sa), &len);
    *port = ntohs(sa.sin_port);
    return s;
}

// Reads the big-endian sequence number that follows the 16-byte key and a 4-byte length field:
// bytes 00 00 01 02 at offsets 20 to 23 give 258.
uint32_t seqOf(const std::vector<uint8_t> &request)
{
    EXPECT_GE(request.size(), 24u);
    return uint32_t(request[20]) << 24 | uint32_t(request[21]) << 16 | uint32_t(request[22]) << 8 | request[23];
}

// GoogleTest builds a new fixture object for each test, so request and connection counts start
// from zero and a fault set in one test does not reach the next.
class ClientSim : public testing::Test {
protected:
    // Built on the same testTable that connect() puts into the client's context, so both ends
    // agree on the messages.
    CinemaSim sim{testTable};

    void SetUp() override
    {
        // With kUuid the result is 0x1122334455667700 | 0xFF = 0x11223344556677FF. Eight different
        // bytes also show up a wrong byte order.
        sim.setHandler(ID_GETSIZEOFCPL, [](const void *req, void *rep) {
            auto *r = static_cast<const UuidRequest *>(req);
            // The size tells the test which UUID arrived.
            static_cast<SizeReply *>(rep)->size = 0x1122334455667700ull | r->cpl_uuid[15];
            return 0;
        });
        // The two entries differ, so a decoder that swapped them or repeated one would be noticed.
        sim.setHandler(ID_GETCPLLIST, [](const void *, void *rep) {
            auto *r = static_cast<UuidListReply *>(rep);
            r->uuid_list = static_cast<MyUuid *>(std::calloc(2, sizeof(MyUuid)));
            std::memcpy(r->uuid_list[0].uuid, kUuid, 16);
            std::memset(r->uuid_list[1].uuid, 0xAB, 16);
            r->count = 2;
            return 0;
        });
        // A handler result other than 0 makes the simulator report failure, which the client
        // returns as SRV_PROTO_FAILED.
        sim.setHandler(ID_LOGOUT, [](const void *, void *) { return 1; });
        // A fatal failure in SetUp() keeps the test body from running without a server.
        ASSERT_TRUE(sim.start());
    }

    // A connected handle speaking the hand-coded messages.
    srv_client *connect(int timeoutMs = 2000, bool tls = false, const char *host = "127.0.0.1")
    {
        srv_client *h = srv_client_new();
        EXPECT_NE(h, nullptr);
        // A plain handle gets a closed TLS port, so it can't succeed by dialling the wrong one.
        srv_set_ports(h, sim.port(), tls ? sim.tlsPort() : closedPort());
        if (tls) {
            // The files have to be set before srv_connect(), since a certificate and key on the
            // handle are what select TLS.
            const auto &pki = testPki();
            srv_set_cert_file(h, pki.clientCert.c_str());
            srv_set_key_file(h, pki.clientKey.c_str());
            srv_set_ca_file(h, pki.caCert.c_str());
        }
        EXPECT_EQ(srv_connect(h, host, timeoutMs), 0);
        // Has to happen before the first request, which looks its message up in this table. The
        // caller frees the returned handle.
        srv_client_context(h)->PackerTbl = testTable;
        return h;
    }

    // The reply starts zeroed, so *size is 0 after an exchange that decoded nothing; the failure
    // tests rely on that. The value is copied out before the reply is released.
    static int getSize(srv_client *h, uint64_t *size)
    {
        UuidRequest req{};
        std::memcpy(req.cpl_uuid, kUuid, 16);
        SizeReply rep{};
        int st = srv_request_getsizeofcpl(srv_client_context(h), &req, &rep);
        *size = rep.size;
        srv_release_getsizeofcpl(srv_client_context(h), &rep);
        return st;
    }

    // Takes the certificate as a parameter but always pairs it with serverKey. Returns false when
    // the test PKI has no directory, so callers wrap it in ASSERT_TRUE.
    bool startTls(const std::string &cert)
    {
        const auto &pki = testPki();
        if (pki.dir.empty())
            return false;
        return sim.startTls({cert, pki.serverKey, pki.caCert});
    }
};

TEST(ClientHandle, StatusCodesWithoutAServer)
{
    EXPECT_EQ(srv_client_free(nullptr), SRV_ERR_NULL);
    EXPECT_EQ(srv_connect(nullptr, "127.0.0.1", 100), SRV_ERR_NULL);
    EXPECT_EQ(srv_set_cert_file(nullptr, "a"), SRV_ERR_NULL);
    EXPECT_EQ(srv_set_key_file(nullptr, "a"), SRV_ERR_NULL);
    EXPECT_EQ(srv_check_tls_config(nullptr), SRV_ERR_NULL);
    EXPECT_EQ(srv_client_context(nullptr), nullptr);

    srv_client *h = srv_client_new();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(srv_connect(h, nullptr, 100), SRV_ERR_NULL);
    // 256 characters are refused and 255 accepted, which pins the longest path at 255.
    EXPECT_EQ(srv_set_cert_file(h, std::string(256, 'p').c_str()), SRV_ERR_RANGE);
    EXPECT_EQ(srv_set_cert_file(h, std::string(255, 'p').c_str()), SRV_OK);
    // A certificate without a key is a configuration error; adding the key on the next line
    // completes the pair and turns TLS on.
    EXPECT_EQ(srv_check_tls_config(h), SRV_ERR_TLS_CONFIG);
    EXPECT_EQ(srv_set_key_file(h, "key.pem"), SRV_OK);
    EXPECT_EQ(srv_check_tls_config(h), SRV_OK);
    EXPECT_EQ(srv_client_is_tls(h), 1);
    EXPECT_EQ(srv_set_cert_file(h, ""), SRV_OK);
    EXPECT_EQ(srv_set_key_file(h, nullptr), SRV_OK);
    EXPECT_EQ(srv_check_tls_config(h), SRV_OK);
    EXPECT_EQ(srv_client_is_tls(h), 0);
    // A 64-character address is rejected as too long, a different status from an address that
    // fails to connect.
    EXPECT_EQ(srv_connect(h, std::string(64, '1').c_str(), 100), SRV_ERR_RANGE);
    EXPECT_EQ(srv_set_ports(h, 0, 1), SRV_ERR_RANGE);
    // nothing listens: the probe fails
    EXPECT_EQ(srv_set_ports(h, closedPort(), closedPort()), SRV_OK);
    EXPECT_EQ(srv_connect(h, "127.0.0.1", 100), SRV_ERR_CONNECT);
    EXPECT_EQ(srv_client_free(h), 0);
    // an unconnected handle frees too
    EXPECT_EQ(srv_client_free(srv_client_new()), 0);
}

TEST(ClientHandle, DefaultPortsAreTheProtocols)
{
    // Compared with literal numbers, so a changed constant fails here instead of passing
    // unnoticed.
    EXPECT_EQ(SRV_PORT, 11730);
    EXPECT_EQ(SRV_TLS_PORT, 11731);
}

TEST(Probe, RefusedPortAnswersAtOnce)
{
    auto t0 = Clock::now();
    EXPECT_EQ(srv_probe_port("127.0.0.1", closedPort()), 0);
    // A refusal comes back at once on loopback, so the probe must not use up its 300 ms wait.
    EXPECT_LT(msSince(t0), 300);
    EXPECT_EQ(srv_probe_port("not an address", 11730), 0);
}

TEST(Probe, UnansweredConnectGivesUpAfter300Ms)
{
    // A listener whose accept queue is full drops further connection attempts.
    int port = 0;
    const int l = unacceptedListener(&port);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    std::vector<int> fillers;
    // One of these takes the single place in the queue and the others stay unanswered. They are
    // non-blocking so that the test itself does not hang in connect().
    for (int i = 0; i < 4; ++i) {
        int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        fillers.push_back(s);
    }
    ::usleep(50 * 1000);
    auto t0 = Clock::now();
    const int r = srv_probe_port("127.0.0.1", port);
    const long long ms = msSince(t0);
    EXPECT_EQ(r, 0);
    // The window around 300 ms allows for timer rounding below and a busy machine above. The lower
    // bound proves that the probe waited and was not refused.
    EXPECT_GE(ms, 250);
    EXPECT_LT(ms, 1500);
    for (int s : fillers)
        ::close(s);
    ::close(l);
}

TEST(SocketWait, InvalidSocketSaysSo)
{
    testing::internal::CaptureStdout();
    // A negative result keeps an invalid socket apart from a plain time-out.
    EXPECT_LT(srv_wait_readable(-1, 10), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "selectin(), invalid fd\n");
}

TEST_F(ClientSim, PlainExchangesThroughTheRequestStubs)
{
    srv_client *h = connect();
    EXPECT_EQ(srv_client_is_tls(h), 0);
    uint64_t size = 0;
    EXPECT_EQ(getSize(h, &size), 0);
    EXPECT_EQ(size, 0x11223344556677FFull);

    Empty req{};
    UuidListReply rep{};
    ASSERT_EQ(srv_request_getcpllist(srv_client_context(h), &req, &rep), 0);
    ASSERT_EQ(rep.count, 2u);
    EXPECT_EQ(std::memcmp(rep.uuid_list[0].uuid, kUuid, 16), 0);
    EXPECT_EQ(rep.uuid_list[1].uuid[15], 0xAB);
    // The release call frees the decoded list and clears the pointer, so the list must be checked
    // before this line.
    srv_release_getcpllist(srv_client_context(h), &rep);
    EXPECT_EQ(rep.uuid_list, nullptr);

    // the server's failure status
    EXPECT_EQ(srv_request_logout(srv_client_context(h), &req, &req), SRV_PROTO_FAILED);
    EXPECT_EQ(srv_client_free(h), 0);
    // The failed logout counts too: the server received it and answered with a failure status.
    EXPECT_EQ(sim.requests().size(), 3u);
}

// A handler set between two calls answers the very next request.
TEST_F(ClientSim, HandlerChangeAppliesToTheNextRequest)
{
    srv_client *h = connect();
    uint64_t size = 0;
    EXPECT_EQ(getSize(h, &size), 0);
    EXPECT_EQ(size, 0x11223344556677FFull);
    sim.setHandler(ID_GETSIZEOFCPL, [](const void *, void *rep) {
        static_cast<SizeReply *>(rep)->size = 42;
        return 0;
    });
    EXPECT_EQ(getSize(h, &size), 0);
    EXPECT_EQ(size, 42u);
    // The handler leaves the reply alone and only its result changes, so the status must come from
    // that.
    sim.setHandler(ID_GETSIZEOFCPL, [](const void *, void *) { return 1; });
    EXPECT_EQ(getSize(h, &size), SRV_PROTO_FAILED);
    EXPECT_EQ(srv_client_free(h), 0);
}

TEST_F(ClientSim, SequenceNumbersContinueAcrossHandles)
{
    uint64_t size = 0;
    srv_client *a = connect();
    EXPECT_EQ(getSize(a, &size), 0);
    EXPECT_EQ(getSize(a, &size), 0);
    srv_client_free(a);
    srv_client *b = connect();
    EXPECT_EQ(getSize(b, &size), 0);
    srv_client_free(b);
    auto reqs = sim.requests();
    ASSERT_EQ(reqs.size(), 3u);
    // The counter belongs to the process, not to a handle: if the first request carries n, the
    // second carries n + 1 and the one from handle b carries n + 2. Only differences are compared,
    // since earlier tests may have advanced it.
    EXPECT_EQ(seqOf(reqs[1]), seqOf(reqs[0]) + 1);
    EXPECT_EQ(seqOf(reqs[2]), seqOf(reqs[0]) + 2);
}

TEST_F(ClientSim, CertificateWithoutKeyGives1001AfterTheProbe)
{
    srv_client *h = srv_client_new();
    srv_set_ports(h, sim.port(), closedPort());
    srv_set_cert_file(h, "client.pem");
    // The port is probed before the TLS settings are checked, so the simulator sees one connection
    // although no exchange can start.
    EXPECT_EQ(srv_connect(h, "127.0.0.1", 500), SRV_ERR_TLS_CONFIG);
    srv_client_free(h);
    // The simulator may count the probe a little after srv_connect() returns, so this polls for up
    // to 50 x 10 ms = 500 ms.
    for (int i = 0; i < 50 && sim.connections() < 1; ++i)
        ::usleep(10 * 1000);
    EXPECT_EQ(sim.connections(), 1); // the probe only
    EXPECT_TRUE(sim.requests().empty());
}

TEST_F(ClientSim, ReceiveTimeOutIsHonoured)
{
    // Silence withholds the reply only; connecting still succeeds, so the wait measured below is
    // that of the read.
    sim.setFault(CinemaSim::Fault::Silence);
    srv_client *h = connect(300);
    uint64_t size = 0;
    testing::internal::CaptureStdout();
    auto t0 = Clock::now();
    EXPECT_EQ(getSize(h, &size), SRV_PROTO_IO);
    const long long ms = msSince(t0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR: IOHandlerRead() FAILED - Read failure\n"),
              std::string::npos);
    EXPECT_GE(ms, 250);
    EXPECT_LT(ms, 3000);
    EXPECT_EQ(size, 0u);
    srv_client_free(h);
}

// A server that answers with a length of 0xFFFFFF and then one byte just
// inside each read's wait: the exchange ends at its overall limit, set on
// the handle or by the process's environment, not when the reply is whole.
TEST_F(ClientSim, TricklingReplyEndsAtTheExchangeLimit)
{
    sim.setFault(CinemaSim::Fault::Trickle);
    sim.setTrickle(150, 60); // 9 s of bytes at most, then it holds
    struct Case {
        const char *name;
        const char *environment;
        int limitMs;
    } cases[] = {
        {"set on the handle", nullptr, 800},
        {"from the environment", "800", -1},
    };
    // Both routes must end at the same 800 ms. A limitMs of -1 means that the handle keeps what it
    // took from the environment.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.environment)
            ::setenv(SRV_EXCHANGE_TIMEOUT_ENV, c.environment, 1);
        // The 1000 ms receive time-out is longer than the 150 ms between bytes, so no single read
        // expires and only the overall limit can end the exchange. The variable is removed
        // straight after, which shows that the handle keeps its own copy.
        srv_client *h = connect(1000);
        ::unsetenv(SRV_EXCHANGE_TIMEOUT_ENV);
        if (c.limitMs > 0)
            EXPECT_EQ(srv_set_exchange_timeout(h, c.limitMs), 0);
        EXPECT_EQ(srv_get_exchange_timeout(h), 800);
        uint64_t size = 0;
        testing::internal::CaptureStdout();
        // The simulator's counter runs on across the cases, so progress is judged against its
        // value before this one.
        const int trickledBefore = sim.trickledBytes();
        auto t0 = Clock::now();
        EXPECT_EQ(getSize(h, &size), SRV_PROTO_IO);
        const long long ms = msSince(t0);
        const std::string out = testing::internal::GetCapturedStdout();
        // The text tells the overall limit from a read time-out, which gives the same SRV_PROTO_IO
        // status.
        EXPECT_NE(out.find("ERROR: Exchange time limit reached\n"), std::string::npos) << out;
        EXPECT_GE(ms, 750);
        EXPECT_LT(ms, 2000);
        EXPECT_GT(sim.trickledBytes(), trickledBefore) << "the server did send";
        EXPECT_EQ(size, 0u);
        srv_client_free(h);
    }
    // Without a word from the environment a handle has the long default.
    srv_client *h = srv_client_new();
    EXPECT_EQ(srv_get_exchange_timeout(h), SRV_DEFAULT_EXCHANGE_TIMEOUT_MS);
    srv_client_free(h);
}

// A caller that gives up (a program shutting down) ends the exchange at the
// next read, whatever the time left.
TEST_F(ClientSim, StopCheckEndsTheExchangeAtItsNextRead)
{
    sim.setFault(CinemaSim::Fault::Trickle);
    sim.setTrickle(150, 60);
    srv_client *h = connect(1000);
    // Written by the stopper thread while the client reads it through the callback, hence atomic.
    // It has to outlive the exchange, as the handle holds only its address.
    std::atomic<bool> stop{false};
    EXPECT_EQ(srv_set_stop_check(
                  h, [](void *user) { return static_cast<std::atomic<bool> *>(user)->load() ? 1 : 0; }, &stop),
              0);
    // With a byte about every 150 ms, a flag set at 400 ms is noticed around the byte due at 450
    // ms, well inside the window checked below.
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        stop = true;
    });
    uint64_t size = 0;
    testing::internal::CaptureStdout();
    auto t0 = Clock::now();
    EXPECT_EQ(getSize(h, &size), SRV_PROTO_IO);
    const long long ms = msSince(t0);
    // Joined before the function can end, because destroying a joinable std::thread terminates the
    // program.
    stopper.join();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR: Exchange stopped\n"), std::string::npos);
    EXPECT_GE(ms, 350);
    EXPECT_LT(ms, 1200);
    srv_client_free(h);
}

// Peers that never let a connect finish: a TLS server that trickles its
// handshake, a byte just inside each wait, and a plain port that takes the
// probe into its queue of one and never answers the connect after it. The
// connect ends at the exchange's limit, or soon after the caller gives up.
TEST_F(ClientSim, ConnectEndsAtTheExchangeLimitOrTheStopCheck)
{
    ASSERT_TRUE(startTls(testPki().serverCert));
    sim.setFault(CinemaSim::Fault::TrickleHandshake);
    sim.setTrickle(150, 60); // 9 s of bytes at most, then it holds
    struct Case {
        const char *name;
        bool tls;
        bool stop; // the caller gives up after 400 ms; else the limit is 800 ms
        const char *printed;
    } cases[] = {
        {"TLS handshake at the limit", true, false, "ERROR: Connect time limit reached\n"},
        {"TLS handshake stopped", true, true, "ERROR: Connect stopped\n"},
        {"plain connect at the limit", false, false, "ERROR: Connect time limit reached\n"},
        {"plain connect stopped", false, true, "ERROR: Connect stopped\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        srv_client *h = srv_client_new();
        int fullPort = 0;
        // A new listener for each case, because the probe of an earlier plain case would already
        // fill the queue and the next probe would fail instead.
        const int full = unacceptedListener(&fullPort);
        if (c.tls) {
            const auto &pki = testPki();
            srv_set_ports(h, sim.port(), sim.tlsPort());
            srv_set_cert_file(h, pki.clientCert.c_str());
            srv_set_key_file(h, pki.clientKey.c_str());
            srv_set_ca_file(h, pki.caCert.c_str());
        } else {
            srv_set_ports(h, fullPort, closedPort());
        }
        // The stop cases get the long default, so the limit can't be what ends them.
        EXPECT_EQ(srv_set_exchange_timeout(h, c.stop ? SRV_DEFAULT_EXCHANGE_TIMEOUT_MS : 800), 0);
        std::atomic<bool> stop{false};
        if (c.stop) {
            srv_set_stop_check(
                h, [](void *user) { return static_cast<std::atomic<bool> *>(user)->load() ? 1 : 0; }, &stop);
        }
        // Runs in the limit cases as well, where no callback is registered and the flag has no
        // effect.
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            stop = true;
        });
        const int trickledBefore = sim.trickledBytes();
        testing::internal::CaptureStdout();
        auto t0 = Clock::now();
        EXPECT_EQ(srv_connect(h, "127.0.0.1", 1000), SRV_ERR_CONNECT);
        const long long ms = msSince(t0);
        const std::string out = testing::internal::GetCapturedStdout();
        stopper.join();
        EXPECT_NE(out.find(c.printed), std::string::npos) << out;
        EXPECT_GE(ms, c.stop ? 350 : 750);
        EXPECT_LT(ms, 2000);
        if (c.tls) {
            EXPECT_GT(sim.trickledBytes(), trickledBefore) << "the server did send";
        }
        EXPECT_EQ(srv_client_free(h), 0);
        ::close(full);
    }
    // No handshake was completed, so none of the attempts counts as a TLS connection.
    EXPECT_EQ(sim.tlsConnections(), 0);
}

TEST_F(ClientSim, MisbehavingServerGivesItsStatus)
{
    struct Case {
        CinemaSim::Fault fault;
        int status;
    } cases[] = {
        {CinemaSim::Fault::SplitReply, 0},
        {CinemaSim::Fault::ShortReads, 0},
        {CinemaSim::Fault::WrongSequence, SRV_PROTO_UNEXPECTED},
        {CinemaSim::Fault::WrongKey, SRV_PROTO_UNKNOWN},
        {CinemaSim::Fault::OversizedLength, SRV_PROTO_LENGTH},
        {CinemaSim::Fault::TruncateClose, SRV_PROTO_IO},
        {CinemaSim::Fault::TruncateHold, SRV_PROTO_IO},
        {CinemaSim::Fault::Silence, SRV_PROTO_IO},
    };
    // Replies that arrive whole but in pieces must still decode; the others must give their own
    // status and leave the size at 0. A new handle per case keeps remains of a broken stream out
    // of the next.
    for (const auto &c : cases) {
        sim.setFault(c.fault);
        srv_client *h = connect(300);
        uint64_t size = 0;
        testing::internal::CaptureStdout();
        EXPECT_EQ(getSize(h, &size), c.status) << int(c.fault);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(size, c.status ? 0u : 0x11223344556677FFull) << int(c.fault);
        srv_client_free(h);
    }
}

TEST_F(ClientSim, ConnectionClosedMidReplyFailsAtOnce)
{
    sim.setFault(CinemaSim::Fault::TruncateClose);
    srv_client *h = connect(5000);
    uint64_t size = 0;
    testing::internal::CaptureStdout();
    auto t0 = Clock::now();
    EXPECT_EQ(getSize(h, &size), SRV_PROTO_IO);
    EXPECT_LT(msSince(t0), 2000); // not the 5 s receive time-out
    testing::internal::GetCapturedStdout();
    srv_client_free(h);
}

TEST_F(ClientSim, ReplyOfAnotherMessageGives6)
{
    // This key belongs to a message in the client's table, so the result is SRV_PROTO_UNEXPECTED,
    // where an unlisted key gives SRV_PROTO_UNKNOWN.
    const uint8_t logoutReply[16] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x0A,
                                     0x0E, 0x10, 0x01, 0x01, 0x01, 0x0E, 0x04, 0x00};
    sim.setFaultKey(logoutReply);
    sim.setFault(CinemaSim::Fault::WrongKey);
    srv_client *h = connect(300);
    uint64_t size = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(getSize(h, &size), SRV_PROTO_UNEXPECTED);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR: Unexpected reply ID 32770\n"), std::string::npos);
    srv_client_free(h);
}

TEST_F(ClientSim, RawReplyInShortForm)
{
    srv_client *h = connect(500);
    // Gives the number the next request will carry without using it up. A request sent between
    // here and getSize() would make the prepared reply stale.
    const uint32_t seq = ProtocolNextSequence();
    // The length is the single byte 13: 4 for the sequence number, 8 for the size and 1 for the
    // status. Six zero bytes followed by 01 02 make the size 0x0102, and the final 0 is success.
    sim.setRawReply({0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x0A, 0x0E, 0x10, 0x01, 0x01, 0x01, 0x01, 0x0E, 0x00,
                     13, uint8_t(seq >> 24), uint8_t(seq >> 16), uint8_t(seq >> 8), uint8_t(seq), 0, 0, 0, 0, 0, 0,
                     0x01, 0x02, 0x00});
    uint64_t size = 0;
    EXPECT_EQ(getSize(h, &size), 0);
    EXPECT_EQ(size, 0x0102u);
    srv_client_free(h);
}

TEST_F(ClientSim, TlsWithClientCertificate)
{
    ASSERT_TRUE(startTls(testPki().serverCert));
    srv_client *h = connect(2000, true);
    EXPECT_EQ(srv_client_is_tls(h), 1);
    uint64_t size = 0;
    EXPECT_EQ(getSize(h, &size), 0);
    EXPECT_EQ(size, 0x11223344556677FFull);
    Empty req{};
    UuidListReply rep{};
    ASSERT_EQ(srv_request_getcpllist(srv_client_context(h), &req, &rep), 0);
    EXPECT_EQ(rep.count, 2u);
    srv_release_getcpllist(srv_client_context(h), &rep);
    EXPECT_EQ(srv_client_free(h), 0);
    EXPECT_EQ(sim.tlsConnections(), 1);
}

TEST_F(ClientSim, OnlyDottedAddressesAreDialled)
{
    for (const char *bad : kNotLoopbackAddresses) {
        SCOPED_TRACE(bad);
        srv_client *h = srv_client_new();
        // The simulator really listens on this port, so an address wrongly taken for loopback
        // would connect and be counted.
        srv_set_ports(h, sim.port(), closedPort());
        EXPECT_EQ(srv_connect(h, bad, 500), SRV_ERR_CONNECT);
        EXPECT_EQ(srv_client_free(h), 0);
        EXPECT_EQ(srv_probe_port(bad, sim.port()), 0);
        EXPECT_EQ(srv_tcp_connect(bad, sim.port()), -1);
    }
    EXPECT_EQ(sim.connections(), 0);

    // Leading zeros are decimal, in the clear and over TLS (whose check of
    // the server's certificate sees the address without them).
    ASSERT_TRUE(startTls(testPki().serverCert));
    for (bool tls : {false, true}) {
        srv_client *h = connect(2000, tls, kPaddedLoopback);
        uint64_t size = 0;
        EXPECT_EQ(getSize(h, &size), 0) << tls;
        EXPECT_EQ(size, 0x11223344556677FFull);
        EXPECT_EQ(srv_client_free(h), 0);
    }
    // Two passes ran, but only the second used TLS.
    EXPECT_EQ(sim.tlsConnections(), 1);
}

TEST_F(ClientSim, TlsReceiveTimeOutIsHonoured)
{
    ASSERT_TRUE(startTls(testPki().serverCert));
    // The handshake still completes under this fault, so the 300 ms wait is tested on a read
    // through TLS.
    sim.setFault(CinemaSim::Fault::Silence);
    srv_client *h = connect(300, true);
    uint64_t size = 0;
    testing::internal::CaptureStdout();
    auto t0 = Clock::now();
    EXPECT_EQ(getSize(h, &size), SRV_PROTO_IO);
    const long long ms = msSince(t0);
    testing::internal::GetCapturedStdout();
    EXPECT_GE(ms, 250);
    EXPECT_LT(ms, 3000);
    srv_client_free(h);
}

// Server certificates the client must refuse, and one it must take.
TEST_F(ClientSim, TlsVerifiesTheServer)
{
    const auto &pki = testPki();
    ASSERT_FALSE(pki.dir.empty());
    struct Case {
        std::string cert;
        int status;
        const char *printed;
    } cases[] = {
        {pki.rogueServerCert, SRV_ERR_CONNECT, "certificate verify failed"}, // chain not trusted
        {pki.otherIpServerCert, SRV_ERR_CONNECT, "Server certificate does not name 127.0.0.1"},       // names another address
        {pki.noNameServerCert, SRV_OK, ""},                                  // names nothing: chain alone decides
    };
    for (const auto &c : cases) {
        // Each case has its own simulator, as the certificate differs and the connection count
        // must start at zero. The fixture's simulator takes no part.
        CinemaSim tlsSim(testTable);
        ASSERT_TRUE(tlsSim.start());
        ASSERT_TRUE(tlsSim.startTls({c.cert, pki.serverKey, pki.caCert}));
        srv_client *h = srv_client_new();
        srv_set_ports(h, tlsSim.port(), tlsSim.tlsPort());
        srv_set_cert_file(h, pki.clientCert.c_str());
        srv_set_key_file(h, pki.clientKey.c_str());
        srv_set_ca_file(h, pki.caCert.c_str());
        testing::internal::CaptureStdout();
        EXPECT_EQ(srv_connect(h, "127.0.0.1", 500), c.status) << c.cert;
        const std::string out = testing::internal::GetCapturedStdout();
        if (c.status) {
            EXPECT_NE(out.find(c.printed), std::string::npos) << out;
        }
        srv_client_free(h);
        tlsSim.stop();
        // never a fall-back to the clear port: it saw the probe and nothing else
        EXPECT_EQ(tlsSim.connections(), 1) << c.cert;
        EXPECT_TRUE(tlsSim.requests().empty()) << c.cert;
    }
}

TEST_F(ClientSim, TlsWithAKeyThatDoesNotMatchTheCertificateFails)
{
    const auto &pki = testPki();
    ASSERT_TRUE(startTls(pki.serverCert));
    srv_client *h = srv_client_new();
    srv_set_ports(h, sim.port(), sim.tlsPort());
    srv_set_cert_file(h, pki.clientCert.c_str());
    // The server's key is usable in itself but does not belong to the client certificate, so the
    // failure comes while loading it, before any handshake.
    srv_set_key_file(h, pki.serverKey.c_str());
    srv_set_ca_file(h, pki.caCert.c_str());
    testing::internal::CaptureStdout();
    EXPECT_EQ(srv_connect(h, "127.0.0.1", 500), SRV_ERR_CONNECT);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Error loading client private key"), std::string::npos);
    srv_client_free(h);
}

TEST(Tls, SetFileRefusesUnknownTypes)
{
    // Raw numbers, so giving either value a meaning as a file type would fail here.
    EXPECT_EQ(tls_set_file(0, "x"), -1);
    EXPECT_EQ(tls_set_file(6, "x"), -1);
}

} // namespace

} // namespace client_test_unit
