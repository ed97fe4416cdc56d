// Per-user secret protection: round trips, the private key file, older clear
// texts, and refusal of damaged texts and of a key file others could read.

#include "platform/secretstore.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace secretstore_test_unit {

using namespace tavrel::platform;

namespace {

class SecretStore : public testing::Test {
protected:
    void SetUp() override
    {
        m_old = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", m_dir.path().toUtf8());
    }
    void TearDown() override { qputenv("XDG_CONFIG_HOME", m_old); }
    QTemporaryDir m_dir;
    QByteArray m_old;
};

TEST_F(SecretStore, RoundTripWithPrivateKeyFile)
{
    QString error;
    const QString secret = QStringLiteral("tarbel \u00e9\u4e2d");
    const QString stored = protectSecret(secret, &error);
    ASSERT_FALSE(stored.isEmpty()) << error.toStdString();
    EXPECT_TRUE(isProtectedSecret(stored));
    EXPECT_FALSE(stored.contains(QLatin1String("tarbel")));
    // A fresh nonce every time.
    EXPECT_NE(protectSecret(secret), stored);

    QString clear;
    ASSERT_TRUE(unprotectSecret(stored, &clear, &error));
    EXPECT_EQ(clear, secret);

    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(secretKeyFilePath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    EXPECT_TRUE(secretKeyFilePath().startsWith(m_dir.path()));
}

TEST_F(SecretStore, ClearTextOfOlderFilesPassesThrough)
{
    QString clear;
    EXPECT_FALSE(isProtectedSecret(QStringLiteral("plain")));
    EXPECT_TRUE(unprotectSecret(QStringLiteral("plain"), &clear));
    EXPECT_EQ(clear, QStringLiteral("plain"));
    EXPECT_EQ(protectSecret(QString()), QString());
}

TEST_F(SecretStore, DamagedTextOrOtherKeyIsRefused)
{
    const QString stored = protectSecret(QStringLiteral("secret"));
    ASSERT_FALSE(stored.isEmpty());
    QString damaged = stored;
    // A character inside the ciphertext (the last ones also carry padding
    // bits that decode to nothing).
    const int middle = int(damaged.size()) - 12;
    damaged[middle] = damaged[middle] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    QString clear = QStringLiteral("x");
    QString error;
    EXPECT_FALSE(unprotectSecret(damaged, &clear, &error));
    EXPECT_TRUE(clear.isEmpty());
    EXPECT_FALSE(error.isEmpty());

    // Another user's key (another configuration folder) cannot open it.
    QTemporaryDir other;
    qputenv("XDG_CONFIG_HOME", other.path().toUtf8());
    EXPECT_FALSE(unprotectSecret(stored, &clear));
}

TEST_F(SecretStore, KeyFileReadableByOthersIsRefused)
{
    ASSERT_FALSE(protectSecret(QStringLiteral("secret")).isEmpty());
    ASSERT_EQ(::chmod(QFile::encodeName(secretKeyFilePath()).constData(), 0644), 0);
    QString error;
    EXPECT_TRUE(protectSecret(QStringLiteral("secret"), &error).isEmpty());
    EXPECT_TRUE(error.contains(QLatin1String("not a private key file"))) << error.toStdString();
}

} // namespace

} // namespace secretstore_test_unit
