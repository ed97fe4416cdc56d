/*
 * Creates a small set of X.509 test certificates with OpenSSL, writes them as PEM files into a
 * fresh temporary folder and hands out their paths. testPki() runs build() on first use; build()
 * makes the RSA keys, then the two CAs, then the certificates those CAs sign, writes the files and
 * frees the OpenSSL objects, so paths are what remains. The folder name is also kept in g_dir,
 * from which an exit handler deletes the folder. A failure at any step shows as an empty dir in
 * the result.
 */
#include "test_pki.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace tavrel::sim {
namespace {

struct Cert {
    X509 *x = nullptr;
    EVP_PKEY *key = nullptr;
};

bool add_ext(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context names issuer and subject, because "hash" is computed from the subject's key and
    // "keyid" is taken from the issuer. X509_add_ext stores a copy, so the extension is freed here
    // either way.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        return false;
    bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// Self-signed when issuer is null.
X509 *make_cert(EVP_PKEY *key, const char *cn, const Cert *issuer, bool ca, const char *san, long serial)
{
    X509 *x = X509_new();
    // The version field counts from zero: 2 means X.509 v3, which extensions need.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
    // Valid from an hour ago, so a slightly slow clock still accepts it, until 30 days ahead.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600L * 24 * 30);
    X509_set_pubkey(x, key);
    X509_NAME *name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("Tavrel tests"), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(cn), -1, -1, 0);
    X509 *iss = issuer ? issuer->x : x;
    X509_set_issuer_name(x, X509_get_subject_name(iss));
    // The subject key identifier goes in before the authority one: a self-signed certificate is
    // its own issuer, and "keyid" is copied from the issuer's subject key identifier.
    bool ok = add_ext(x, iss, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE") &&
              add_ext(x, iss, NID_subject_key_identifier, "hash") &&
              add_ext(x, iss, NID_authority_key_identifier, "keyid:always") &&
              add_ext(x, iss, NID_key_usage,
                      ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature,keyEncipherment");
    if (ok && san)
        ok = add_ext(x, iss, NID_subject_alt_name, san);
    if (ok && !ca)
        ok = add_ext(x, iss, NID_ext_key_usage, "serverAuth,clientAuth");
    // Signing comes last, since the signature covers the fields and extensions set above;
    // X509_sign returns 0 on failure.
    if (!ok || X509_sign(x, issuer ? issuer->key : key, EVP_sha256()) == 0) {
        X509_free(x);
        return nullptr;
    }
    return x;
}

bool write_file(const std::string &path, const std::vector<X509 *> &chain, EVP_PKEY *key)
{
    FILE *f = std::fopen(path.c_str(), "w");
    if (!f)
        return false;
    bool ok = true;
    for (X509 *x : chain)
        ok = ok && PEM_write_X509(f, x) == 1;
    if (key)
        ok = ok && PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // The file is closed even after a failed write, and the result of fclose counts because
    // buffered data may fail to reach the disk here.
    return std::fclose(f) == 0 && ok;
}

std::string g_dir;

void remove_dir()
{
    if (!g_dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(g_dir, ec);
    }
}

TestPki build()
{
    TestPki p;
    char tmpl[] = "/tmp/tavrel-pki-XXXXXX";
    if (!mkdtemp(tmpl))
        return p;
    const std::string dir = tmpl;
    // Set before the later steps can fail, so that a half-filled folder is removed at exit too.
    g_dir = dir;
    std::atexit(remove_dir);

    // RSA keys: the legacy cipher AES128-SHA uses RSA key exchange.
    Cert ca{nullptr, EVP_RSA_gen(2048)};
    Cert rogue{nullptr, EVP_RSA_gen(2048)};
    EVP_PKEY *serverKey = EVP_RSA_gen(2048);
    EVP_PKEY *clientKey = EVP_RSA_gen(2048);
    bool ok = ca.key && rogue.key && serverKey && clientKey;
    X509 *server = nullptr, *client = nullptr, *rogueServer = nullptr, *otherIp = nullptr, *noName = nullptr;
    if (ok) {
        ca.x = make_cert(ca.key, "Tavrel Test CA", nullptr, true, nullptr, 1);
        rogue.x = make_cert(rogue.key, "Rogue Test CA", nullptr, true, nullptr, 2);
        ok = ca.x && rogue.x;
    }
    if (ok) {
        server = make_cert(serverKey, "SM.test-server", &ca, false, "IP:127.0.0.1", 10);
        client = make_cert(clientKey, "Tavrel client", &ca, false, nullptr, 11);
        // One key pair serves all four server certificates, which is why their key paths below all
        // name server.key.
        rogueServer = make_cert(serverKey, "SM.rogue-server", &rogue, false, "IP:127.0.0.1", 12);
        otherIp = make_cert(serverKey, "SM.elsewhere", &ca, false, "IP:10.11.12.13,DNS:cinema.invalid", 13);
        noName = make_cert(serverKey, "SM.unnamed", &ca, false, nullptr, 14);
        ok = server && client && rogueServer && otherIp && noName;
    }
    if (ok) {
        p.caCert = dir + "/ca.pem";
        p.serverCert = dir + "/server.pem";
        p.serverKey = dir + "/server.key";
        p.clientCert = dir + "/client.pem";
        p.clientKey = dir + "/client.key";
        p.rogueCaCert = dir + "/rogue-ca.pem";
        p.rogueServerCert = dir + "/rogue-server.pem";
        p.rogueServerKey = p.serverKey;
        p.otherIpServerCert = dir + "/other-ip-server.pem";
        p.otherIpServerKey = p.serverKey;
        p.noNameServerCert = dir + "/no-name-server.pem";
        p.noNameServerKey = p.serverKey;
        ok = write_file(p.caCert, {ca.x}, nullptr) && write_file(p.serverCert, {server, ca.x}, nullptr) &&
             write_file(p.serverKey, {}, serverKey) && write_file(p.clientCert, {client, ca.x}, nullptr) &&
             write_file(p.clientKey, {}, clientKey) && write_file(p.rogueCaCert, {rogue.x}, nullptr) &&
             write_file(p.rogueServerCert, {rogueServer, rogue.x}, nullptr) &&
             write_file(p.otherIpServerCert, {otherIp, ca.x}, nullptr) &&
             write_file(p.noNameServerCert, {noName, ca.x}, nullptr);
    }
    // Both free functions accept null, so this cleanup also fits a build that stopped halfway.
    for (X509 *x : {ca.x, rogue.x, server, client, rogueServer, otherIp, noName})
        X509_free(x);
    for (EVP_PKEY *k : {ca.key, rogue.key, serverKey, clientKey})
        EVP_PKEY_free(k);
    // The paths may be filled in although a write failed, so callers have to check dir.
    if (ok)
        p.dir = dir;
    return p;
}

} // namespace

const TestPki &testPki()
{
    // Initialised once even with several threads calling; a failed result is kept as well and not
    // tried again.
    static const TestPki pki = build();
    return pki;
}

} // namespace tavrel::sim
