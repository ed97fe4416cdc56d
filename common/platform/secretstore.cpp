// Per-user secret protection over OpenSSL's AES-256-GCM. The key file is
// written to a private temporary name and linked into place, so two programs
// starting at once agree on one key and nobody reads a half-written file.

#include "secretstore.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtGlobal>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrel::platform {

namespace {

// Nonce, ciphertext and tag are stored back to back without length fields, so these sizes define
// the stored layout. The key size is also the exact length the key file must have. Changing one of
// them makes existing secrets or key files unusable.
constexpr int kKeySize = 32;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;
// Tells protected text from an old clear password. A clear password that happened to start with
// these characters would be taken for a protected one.
const char kMarker[] = "{AES256GCM}";
// Authenticated with each secret but not stored. Both directions must pass the same bytes, so a
// change here makes earlier secrets fail the tag check.
const char kAad[] = "tavrel-secret-1";

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// Opens first and then checks the open descriptor, so the file that was checked is the one that is
// read. After a false result `key` may be partly filled and must not be used.
bool readKey(const QByteArray &path, unsigned char *key, QString *error)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        setError(error, QStringLiteral("Error: Cannot read the key file %1. %2")
                            .arg(QFile::decodeName(path), QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    struct stat st {};
    // Any permission bit for group or others rules the file out: 0600 & 077 is 0 and passes, 0640
    // & 077 is 040 and fails.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()
        && (st.st_mode & 077) == 0 && st.st_size == kKeySize;
    if (ok) {
        ssize_t got = 0;
        while (got < kKeySize) {
            const ssize_t n = ::read(fd, key + got, size_t(kKeySize - got));
            // A read may deliver fewer bytes than asked, so the loop goes on until all 32 are
            // there. End of file or a real error leaves `got` short, while an interrupted call is
            // repeated.
            if (n <= 0) {
                if (n < 0 && errno == EINTR)
                    continue;
                break;
            }
            got += n;
        }
        ok = got == kKeySize;
    }
    ::close(fd);
    if (!ok)
        setError(error, QStringLiteral("Error: The key file %1 is not a private key file of this user.")
                            .arg(QFile::decodeName(path)));
    return ok;
}

// True means that some key now stands at `path`, not necessarily the one generated here. The
// caller therefore has to read the file back.
bool createKey(const QByteArray &path, QString *error)
{
    unsigned char key[kKeySize];
    if (RAND_bytes(key, kKeySize) != 1) {
        setError(error, QStringLiteral("Error: No random bytes for a new key."));
        return false;
    }
    // mkostemp overwrites the six X in this buffer, so `temp` holds the real name afterwards. The
    // name lies beside `path` because a hard link cannot cross file systems.
    QByteArray temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        setError(error, QStringLiteral("Error: Cannot create the key file %1. %2")
                            .arg(QFile::decodeName(path), QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    // A short write counts as a failure. The data is synced before link() gives it the final name.
    bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, key, kKeySize) == kKeySize && ::fsync(fd) == 0;
    // close() stands on the left of && so that it runs even when an earlier step failed.
    ok = ::close(fd) == 0 && ok;
    OPENSSL_cleanse(key, sizeof key);
    // link() refuses an existing name: whoever links first wins, the others
    // read the winner's key.
    if (ok && ::link(temp.constData(), path.constData()) != 0 && errno != EEXIST)
        ok = false;
    ::unlink(temp.constData());
    if (!ok)
        setError(error, QStringLiteral("Error: Cannot create the key file %1.").arg(QFile::decodeName(path)));
    return ok;
}

bool loadKey(unsigned char *key, QString *error)
{
    const QString path = secretKeyFilePath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        setError(error, QStringLiteral("Error: Cannot create folder %1").arg(QFileInfo(path).absolutePath()));
        return false;
    }
    const QByteArray encoded = QFile::encodeName(path);
    struct stat st {};
    // lstat also finds a dangling link, which readKey then refuses. Only a missing entry leads to
    // a new key; an unsuitable key file is reported and not replaced, since secrets encrypted with
    // it would be lost.
    if (::lstat(encoded.constData(), &st) != 0) {
        if (errno != ENOENT || !createKey(encoded, error))
            return false;
    }
    return readKey(encoded, key, error);
}

} // namespace

QString secretKeyFilePath()
{
    // A relative XDG_CONFIG_HOME is ignored, otherwise the key would depend on the working
    // directory.
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/VelmoraLabs/tavrel-secret.key");
}

bool isProtectedSecret(const QString &stored)
{
    return stored.startsWith(QLatin1String(kMarker));
}

// Each call draws a new nonce, so the same password gives a different text every time. Compare
// secrets after decryption, not in their stored form.
QString protectSecret(const QString &clear, QString *error)
{
    if (error)
        error->clear();
    if (clear.isEmpty())
        return QString();
    unsigned char key[kKeySize];
    if (!loadKey(key, error))
        return QString();

    const QByteArray plain = clear.toUtf8();
    // An 8-byte password needs 12 + 8 + 16 = 36 bytes, which become 48 base64 characters after the
    // marker.
    QByteArray out(kNonceSize + plain.size() + kTagSize, '\0');
    auto *bytes = reinterpret_cast<unsigned char *>(out.data());
    bool ok = RAND_bytes(bytes, kNonceSize) == 1;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    // The order is fixed: cipher, nonce length, key and nonce, associated data (null output),
    // text, final step, tag. The nonce length must be set before the nonce is loaded, and the tag
    // exists only after the final step. The first failure skips the rest.
    ok = ok && ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1
        && EVP_EncryptInit_ex(ctx, nullptr, nullptr, key, bytes) == 1
        && EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char *>(kAad),
               int(sizeof kAad - 1)) == 1
        && EVP_EncryptUpdate(ctx, bytes + kNonceSize, &len,
               reinterpret_cast<const unsigned char *>(plain.constData()), int(plain.size())) == 1
        && EVP_EncryptFinal_ex(ctx, bytes + kNonceSize + len, &len) == 1
        && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, bytes + kNonceSize + plain.size()) == 1;
    EVP_CIPHER_CTX_free(ctx);
    OPENSSL_cleanse(key, sizeof key);
    if (!ok) {
        setError(error, QStringLiteral("Error: Cannot encrypt the password."));
        return QString();
    }
    return QLatin1String(kMarker) + QString::fromLatin1(out.toBase64());
}

// `clear` must not point to the string passed as `stored`, because it is emptied before `stored`
// is read.
bool unprotectSecret(const QString &stored, QString *clear, QString *error)
{
    if (error)
        error->clear();
    if (!clear)
        return false;
    clear->clear();
    if (!isProtectedSecret(stored)) {
        *clear = stored;
        return true;
    }
    // fromBase64 skips characters outside its alphabet instead of failing, so damage shows up as a
    // short result here or as a failed tag check below.
    const QByteArray raw = QByteArray::fromBase64(stored.mid(int(sizeof kMarker - 1)).toLatin1());
    // Exactly 28 bytes pass this test and mean an empty ciphertext.
    if (raw.size() < kNonceSize + kTagSize) {
        setError(error, QStringLiteral("Error: The stored password is damaged."));
        return false;
    }
    unsigned char key[kKeySize];
    if (!loadKey(key, error))
        return false;
    const int cipherSize = int(raw.size()) - kNonceSize - kTagSize;
    const auto *bytes = reinterpret_cast<const unsigned char *>(raw.constData());
    QByteArray plain(cipherSize, '\0');
    unsigned char tag[kTagSize];
    std::memcpy(tag, bytes + kNonceSize + cipherSize, kTagSize);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    // Mirrors the order of protectSecret, except that the tag is supplied before the final step,
    // which is the one that checks it. Until that step succeeds, `plain` is unverified and must
    // not reach the caller.
    bool ok = ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1
        && EVP_DecryptInit_ex(ctx, nullptr, nullptr, key, bytes) == 1
        && EVP_DecryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char *>(kAad),
               int(sizeof kAad - 1)) == 1
        && EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char *>(plain.data()), &len, bytes + kNonceSize,
               cipherSize) == 1
        && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1
        && EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(plain.data()) + len, &len) == 1;
    EVP_CIPHER_CTX_free(ctx);
    OPENSSL_cleanse(key, sizeof key);
    if (!ok) {
        // Wipes the unverified output; `clear` is still empty from the start of the call.
        OPENSSL_cleanse(plain.data(), size_t(plain.size()));
        setError(error, QStringLiteral("Error: The stored password cannot be decrypted with this user's key."));
        return false;
    }
    *clear = QString::fromUtf8(plain);
    OPENSSL_cleanse(plain.data(), size_t(plain.size()));
    return true;
}

} // namespace tavrel::platform
