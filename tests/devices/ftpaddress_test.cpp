// FTP addresses and commands: only IPv4 hosts, path parts escaped so the
// server sees the name as written, line breaks and NUL refused before any
// byte could reach a server, and no account in any address.

#include <QStringList>

#include <gtest/gtest.h>

#include "address_cases.h"
#include "ftpaddress.h"

namespace ftpaddress_test_unit {

namespace {

// Calls buildFtpUrl, the two command builders and ftpAccount directly and compares the exact bytes
// they hand back. UrlCase rows drive the address builder through one parameterised test, while the
// commands and the account have tests of their own. The functions return success and write the
// result and the error text through pointers, so the tests also look at what a refusal leaves in
// those outputs.
struct UrlCase {
    const char *name;
    QString host;
    QString path;
    quint16 port;
    QByteArray url; // empty: refused
};

class FtpUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(FtpUrl, BuiltOrRefused)
{
    const UrlCase &c = GetParam();
    // A marker rather than an empty array: a refused call must leave it as it was, and an empty
    // one would not show whether the builder had cleared it.
    QByteArray url = "untouched";
    QString error;
    const bool ok = buildFtpUrl(c.host, c.path, &url, &error, c.port);
    if (c.url.isEmpty()) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(url, "untouched");
        EXPECT_TRUE(error.startsWith(QStringLiteral("Error: "))) << error.toStdString();
    } else {
        ASSERT_TRUE(ok) << error.toStdString();
        EXPECT_EQ(url, c.url);
    }
}

// Port 21 is left out of the address, 2121 is written. One slash joins host and path, so an
// absolute path gives two in a row. A percent sign is itself escaped: 100%25.VCL becomes
// 100%2525.VCL, which decodes back to the name given. The lambda makes the first field the test's
// name, so it must be unique and use only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, FtpUrl,
    ::testing::Values(
        UrlCase{"Plain", "10.0.0.5", "settings/CURRENT.xml", 21, "ftp://10.0.0.5/settings/CURRENT.xml"},
        UrlCase{"LeadingZerosDropped", "010.000.000.005", "a.pkg", 21, "ftp://10.0.0.5/a.pkg"},
        UrlCase{"OtherPort", "127.0.0.1", "etc/rc.once/x.pkg", 2121, "ftp://127.0.0.1:2121/etc/rc.once/x.pkg"},
        UrlCase{"AbsoluteKeepsDoubleSlash", "10.0.0.5", "/var/log/unit.log", 21, "ftp://10.0.0.5//var/log/unit.log"},
        UrlCase{"Blank", "10.0.0.5", "my clip.VCL", 21, "ftp://10.0.0.5/my%20clip.VCL"},
        UrlCase{"Hash", "10.0.0.5", "take#2.VCL", 21, "ftp://10.0.0.5/take%232.VCL"},
        UrlCase{"Percent", "10.0.0.5", "100%25.VCL", 21, "ftp://10.0.0.5/100%2525.VCL"},
        UrlCase{"TypeSuffixIsAName", "10.0.0.5", "a;type=a", 21, "ftp://10.0.0.5/a%3Btype%3Da"},
        UrlCase{"QuestionMark", "10.0.0.5", "what?.xml", 21, "ftp://10.0.0.5/what%3F.xml"},
        UrlCase{"NonAsciiAsUtf8", "10.0.0.5", QStringLiteral("d\u00e9j\u00e0/\u0416.xml"), 21,
            "ftp://10.0.0.5/d%C3%A9j%C3%A0/%D0%96.xml"},
        UrlCase{"FieldTooLarge", "10.0.0.300", "a", 21, ""},
        UrlCase{"HostName", "unit.example", "a", 21, ""},
        UrlCase{"IPv6", "::1", "a", 21, ""},
        UrlCase{"EmptyHost", "", "a", 21, ""},
        UrlCase{"EmptyPath", "10.0.0.5", "", 21, ""},
        UrlCase{"CarriageReturn", "10.0.0.5", "a\rDELE b", 21, ""},
        UrlCase{"LineFeed", "10.0.0.5", "a\nDELE b", 21, ""},
        UrlCase{"Nul", "10.0.0.5", QStringLiteral("a") + QChar(0) + QStringLiteral("b"), 21, ""}),
    [](const ::testing::TestParamInfo<UrlCase> &i) { return std::string(i.param.name); });

TEST(FtpUrl, EveryMalformedAddressIsRefused)
{
    for (const char *text : tavrel::test::kNotAddresses) {
        QByteArray url;
        // The null error pointer makes these refusals run with nowhere to put a message.
        EXPECT_FALSE(buildFtpUrl(QString::fromLatin1(text), QStringLiteral("a"), &url, nullptr)) << text;
    }
}

TEST(FtpCommand, DeleteAndMakeDirTexts)
{
    QByteArray cmd;
    QString error;
    ASSERT_TRUE(ftpDeleteCommand(QStringLiteral("etc/rc.once/korvel_patch-5.1.pkg"), &cmd, &error));
    EXPECT_EQ(cmd, "DELE etc/rc.once/korvel_patch-5.1.pkg");
    ASSERT_TRUE(ftpMakeDirCommand(QStringLiteral("/media/new folder"), &cmd, &error));
    EXPECT_EQ(cmd, "MKD /media/new folder");
    // The server sees the name as written, not escaped.
    ASSERT_TRUE(ftpDeleteCommand(QStringLiteral("50% #1 \u00e9.VCL"), &cmd, &error));
    // The accented letter goes out as the two UTF-8 bytes C3 A9. The second hex escape ends at the
    // dot; a hex digit in that place would be read as part of it.
    EXPECT_EQ(cmd, QByteArray("DELE 50% #1 \xc3\xa9.VCL"));

    for (const QString &bad : {QStringLiteral("a\r\nRMD /"), QStringLiteral("a\nb"), QStringLiteral("a\rb"),
             QStringLiteral("x") + QChar(0), QString()}) {
        // The marker is set again for each name because cmd still holds the last command built
        // above.
        cmd = "untouched";
        error.clear();
        EXPECT_FALSE(ftpDeleteCommand(bad, &cmd, &error));
        EXPECT_FALSE(ftpMakeDirCommand(bad, &cmd, &error));
        EXPECT_EQ(cmd, "untouched");
        EXPECT_TRUE(error.startsWith(QStringLiteral("Error: ")));
    }
}

TEST(FtpAccount, PasswordStaysOutOfAddressesAndErrors)
{
    // The signs # : @ / have a meaning inside an address, and the accented letter shows that the
    // secret comes back as plain UTF-8, not escaped.
    const QString password = QStringLiteral("s3cr\u00e9t#:@/pw");
    QByteArray login, secret, url;
    QString error;
    ASSERT_TRUE(ftpAccount(QStringLiteral("admin"), password, &login, &secret, &error));
    EXPECT_EQ(login, "admin");
    EXPECT_EQ(secret, password.toUtf8());
    ASSERT_TRUE(buildFtpUrl(QStringLiteral("10.0.0.5"), QStringLiteral("a"), &url, &error));
    EXPECT_FALSE(url.contains('@'));
    EXPECT_FALSE(url.contains("s3cr"));

    const QString badPassword = QStringLiteral("pw\r\nDELE x");
    EXPECT_FALSE(ftpAccount(QStringLiteral("admin"), badPassword, &login, &secret, &error));
    // The message may say that the password is refused but must not quote it, not even the part
    // before the line break.
    EXPECT_FALSE(error.contains(QStringLiteral("pw")));
    EXPECT_FALSE(ftpAccount(QStringLiteral("adm\nin"), QStringLiteral("x"), &login, &secret, &error));
}

} // namespace

} // namespace ftpaddress_test_unit
