// The client's TLS context still reaches servers that speak only TLS 1.0
// with AES128-SHA, the peers' historical setting.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "cinema_sim.h"
#include "srv_client.h"
#include "test_messages.h"
#include "test_pki.h"

namespace tls_legacy_test_unit {

namespace {

// A TLS server for a single connection: start prepares the listening socket and a thread, which
// accepts one client, shakes hands, records the outcome and ends. The results are to be read after
// the thread is joined, since cipher is a plain string with no lock of its own.
struct LegacyServer {
    int listenFd = -1;
    int port = 0;
    std::thread thread;
    std::atomic<int> version{0};
    std::string cipher;

    bool start(const tavrel::sim::TestPki &pki, int maxVersion)
    {
        SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
        // Level 0 is needed because OpenSSL's higher security levels can rule out TLS 1.0 and its
        // SHA-1 signatures.
        SSL_CTX_set_security_level(ctx, 0);
        SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
        // A maximum of 0 means the highest version the library supports, which the last test case
        // uses. The cipher list below governs TLS 1.2 and lower only, so that case expects no
        // particular cipher.
        SSL_CTX_set_max_proto_version(ctx, maxVersion);
        if (SSL_CTX_set_cipher_list(ctx, "AES128-SHA") != 1 ||
            SSL_CTX_use_certificate_chain_file(ctx, pki.serverCert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, pki.serverKey.c_str(), SSL_FILETYPE_PEM) != 1) {
            SSL_CTX_free(ctx);
            return false;
        }
        // No port is set, so bind picks a free one and getsockname reads it back. Listening begins
        // before the thread starts, so a client can connect before accept is reached.
        listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        ::bind(listenFd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        ::listen(listenFd, 1);
        ::getsockname(listenFd, reinterpret_cast<sockaddr *>(&sa), &len);
        port = ntohs(sa.sin_port);
        // The thread takes over ctx and frees it. It also uses this object's members, so the
        // object must stay in place until the thread is joined.
        thread = std::thread([this, ctx] {
            int fd = ::accept(listenFd, nullptr, nullptr);
            if (fd >= 0) {
                SSL *ssl = SSL_new(ctx);
                SSL_set_fd(ssl, fd);
                if (SSL_accept(ssl) == 1) {
                    cipher = SSL_get_cipher_name(ssl);
                    version = SSL_version(ssl);
                }
                SSL_free(ssl);
                ::close(fd);
            }
            SSL_CTX_free(ctx);
        });
        return true;
    }
    ~LegacyServer()
    {
        if (thread.joinable())
            thread.join();
        if (listenFd >= 0)
            ::close(listenFd);
    }
};

// Server limits and what the handshake must end with: the highest version
// both sides know.
TEST(TlsLegacy, ClientNegotiatesTheHighestCommonVersion)
{
    const auto &pki = tavrel::sim::testPki();
    ASSERT_FALSE(pki.dir.empty());
    struct Case {
        int serverMax;
        int version;
        const char *cipher; // nullptr: any
    } cases[] = {
        {TLS1_VERSION, TLS1_VERSION, "AES128-SHA"},
        {TLS1_2_VERSION, TLS1_2_VERSION, "AES128-SHA"},
        {0, TLS1_3_VERSION, nullptr},
    };
    for (const auto &c : cases) {
        tavrel::sim::CinemaSim probeTarget(srvtest::testTable);
        ASSERT_TRUE(probeTarget.start());
        LegacyServer server;
        ASSERT_TRUE(server.start(pki, c.serverMax));

        srv_client *h = srv_client_new();
        // The simulator stands in on the plain port, and the legacy server takes the TLS port.
        srv_set_ports(h, probeTarget.port(), server.port);
        srv_set_cert_file(h, pki.clientCert.c_str());
        srv_set_key_file(h, pki.clientKey.c_str());
        srv_set_ca_file(h, pki.caCert.c_str());
        testing::internal::CaptureStdout();
        const int st = srv_connect(h, "127.0.0.1", 500);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(st, 0) << out;
        srv_client_free(h);
        // Joining first guarantees that version and cipher are final; the destructor then finds
        // nothing left to join.
        server.thread.join();
        EXPECT_EQ(server.version, c.version);
        if (c.cipher) {
            EXPECT_EQ(server.cipher, c.cipher);
        }
    }
}

} // namespace

} // namespace tls_legacy_test_unit
