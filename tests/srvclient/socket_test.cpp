/*
 * Checks the client's byte transport at two levels: plain reads and writes over a local socket
 * pair, and a TLS connection to the cinema simulator. The socket tests drive one end through
 * srv_socket_io and play the peer on the other. The TLS tests first set the file names and then
 * build a context; these calls take no handle, so the settings are shared by the process, and each
 * test sets its own files and frees the contexts at the end. The tests expect -1 for a failure and
 * -2 for a TLS read that merely times out.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "cinema_sim.h"
#include "srv_client.h"
#include "test_messages.h"
#include "test_pki.h"

namespace socket_test_unit {

namespace {

// Socket number 0 is a socket like any other.
TEST(Socket, NumberZeroIsValid)
{
    // The kernel hands out the lowest free descriptor, so closing 0 makes the socket pair start
    // there. Standard input is kept in a copy and put back at the end for the tests that follow.
    const int savedStdin = ::dup(0);
    ASSERT_GE(savedStdin, 0);
    ::close(0);
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    EXPECT_EQ(sv[0], 0);
    const char msg[] = "abc";
    ASSERT_EQ(::write(sv[1], msg, 3), 3);
    srv_socket_io io{sv[0], 500};
    EXPECT_GT(srv_wait_readable(sv[0], 100), 0);
    char buf[8] = {};
    EXPECT_EQ(srv_socket_read(&io, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(srv_socket_write(&io, "xy", 2), 2);
    ::close(sv[1]);
    // the peer has gone: a closed connection is a failure, never 0 bytes
    EXPECT_EQ(srv_socket_read(&io, buf, sizeof buf), -1);
    ::close(sv[0]);
    ::dup2(savedStdin, 0);
    ::close(savedStdin);
}

// Nothing is written to the pair, so the read can end only by its 200 ms limit. The lower bound of
// 190 leaves room for timer rounding, the upper one for a busy machine.
TEST(Socket, ReadTimesOutAfterTheReceiveTimeOut)
{
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    srv_socket_io io{sv[0], 200};
    char buf[4];
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(srv_socket_read(&io, buf, sizeof buf), -1);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, 190);
    EXPECT_LT(ms, 2000);
    EXPECT_EQ(srv_wait_readable(sv[0], 0), 0);
    ::close(sv[0]);
    ::close(sv[1]);
}

// Reads and writes of one TLS connection: a read time-out leaves it usable,
// any other failure ends it for good.
TEST(Tls, ReadTimeOutKeepsTheConnectionOtherFailuresEndIt)
{
    const auto &pki = tavrel::sim::testPki();
    ASSERT_FALSE(pki.dir.empty());
    tavrel::sim::CinemaSim sim(srvtest::testTable);
    sim.setHandler(srvtest::ID_LOGOUT, [](const void *, void *) { return 0; });
    ASSERT_TRUE(sim.startTls({pki.serverCert, pki.serverKey, pki.caCert}));
    tls_set_file(TLS_CLIENT_CERT_FILE, pki.clientCert.c_str());
    tls_set_file(TLS_CLIENT_KEY_FILE, pki.clientKey.c_str());
    tls_set_ca_file(pki.caCert.c_str());
    ASSERT_EQ(tls_init_context(TLS_CLIENT), 0);
    const std::string address = "127.0.0.1:" + std::to_string(sim.tlsPort());
    tls_conn *c = tls_client_connect(address.c_str());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(tls_set_timeout(c, 1), 0);
    EXPECT_EQ(tls_get_timeout_ms(c), 1000);

    uint8_t buf[64];
    EXPECT_EQ(tls_read(c, buf, sizeof buf, 1), -2); // nothing sent yet
    // CMD_LOGOUT with sequence number 7
    const uint8_t request[] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x0A, 0x0E, 0x10, 0x01, 0x01,
                               0x01, 0x0E, 0x03, 0x00, 0x83, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x07};
    EXPECT_EQ(tls_write(c, request, sizeof request, 1), static_cast<long>(sizeof request));
    size_t got = 0;
    // A TLS read may return less than asked, so the loop collects 16 key + 4 length + 4 sequence +
    // 1 status = 25 bytes; the assertion on r ends it if the connection fails.
    while (got < 25) {
        long r = tls_read(c, buf + got, sizeof buf - got, 2);
        ASSERT_GT(r, 0);
        got += static_cast<size_t>(r);
    }
    EXPECT_EQ(got, 25u); // key, 0x83 length, sequence number, status byte
    // Byte 14 of the key is 0x03 in the request and 0x04 in the reply; byte 23 is the low end of
    // the echoed sequence number.
    EXPECT_EQ(buf[14], 0x04);
    EXPECT_EQ(buf[23], 0x07);
    EXPECT_EQ(buf[24], 0x00);

    sim.stop(); // the server goes away
    EXPECT_EQ(tls_read(c, buf, sizeof buf, 2), -1);
    EXPECT_EQ(tls_read(c, buf, sizeof buf, 2), -1);
    EXPECT_EQ(tls_write(c, request, sizeof request, 1), -1);
    tls_close(c);
    tls_free_contexts();
}

TEST(Tls, SimulatorRequiresAClientCertificate)
{
    const auto &pki = tavrel::sim::testPki();
    ASSERT_FALSE(pki.dir.empty());
    tavrel::sim::CinemaSim sim(srvtest::testTable);
    sim.setHandler(srvtest::ID_LOGOUT, [](const void *, void *) { return 0; });
    ASSERT_TRUE(sim.startTls({pki.serverCert, pki.serverKey, pki.caCert}));
    tls_set_file(TLS_CLIENT_CERT_FILE, nullptr);
    tls_set_file(TLS_CLIENT_KEY_FILE, nullptr);
    tls_set_ca_file(pki.caCert.c_str());
    ASSERT_EQ(tls_init_context(TLS_CLIENT), 0);
    const std::string address = "127.0.0.1:" + std::to_string(sim.tlsPort());
    testing::internal::CaptureStdout();
    tls_conn *c = tls_client_connect(address.c_str());
    // Either outcome of the connect is accepted, since the refusal may arrive during the handshake
    // or after it.
    if (c) {
        // TLS 1.3 finishes the client's side first; the refusal comes with the next read.
        const uint8_t request[] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x0A, 0x0E, 0x10, 0x01, 0x01,
                                   0x01, 0x0E, 0x03, 0x00, 0x83, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x07};
        tls_write(c, request, sizeof request, 2);
        uint8_t buf[32];
        EXPECT_EQ(tls_read(c, buf, sizeof buf, 2), -1);
        tls_close(c);
    }
    testing::internal::GetCapturedStdout();
    tls_free_contexts();
    sim.stop();
    EXPECT_EQ(sim.tlsConnections(), 0);
    EXPECT_TRUE(sim.requests().empty());
}

} // namespace

} // namespace socket_test_unit
