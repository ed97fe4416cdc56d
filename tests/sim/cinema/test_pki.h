// Throw-away certificates for TLS tests: a CA, a server and a client
// certificate signed by it, and a second, untrusted CA with its own server
// certificate. Generated with OpenSSL at test time into a temporary folder.
#pragma once

#include <string>
#include <vector>

namespace tavrel::sim {

struct TestPki {
    std::string dir;
    std::string caCert;          // trusted CA
    std::string serverCert;      // chain: server certificate (SAN IP 127.0.0.1), then CA
    std::string serverKey;
    std::string clientCert;      // chain: client certificate, then CA
    std::string clientKey;
    std::string rogueCaCert;     // a CA nobody trusts
    std::string rogueServerCert; // server certificate signed by the rogue CA
    std::string rogueServerKey;
    std::string otherIpServerCert; // trusted, but names only 10.11.12.13
    std::string otherIpServerKey;
    std::string noNameServerCert;  // trusted, names no address or host
    std::string noNameServerKey;
};

// Built once per process (RSA keys take a moment); empty dir on failure.
const TestPki &testPki();

} // namespace tavrel::sim
