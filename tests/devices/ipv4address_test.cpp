// The device library's reading of addresses: digits of other scripts and
// overlong texts are refused, the canonical text is what is kept.

#include <QStringList>

#include <gtest/gtest.h>

#include "address_cases.h"
#include "ipv4address.h"

namespace ipv4address_test_unit {

namespace {

TEST(Ipv4Address, CanonicalTextAndOctets)
{
    quint8 o[4] = {};
    QString canonical;
    ASSERT_TRUE(parseIpv4Address(QStringLiteral("010.000.000.001"), o, &canonical));
    EXPECT_EQ(canonical, QStringLiteral("10.0.0.1"));
    EXPECT_EQ(o[0], 10);
    EXPECT_EQ(o[3], 1);
    EXPECT_EQ(canonicalIpv4Address(QStringLiteral("192.168.001.020")), QStringLiteral("192.168.1.20"));
    EXPECT_TRUE(sameIpv4Address(QStringLiteral("10.0.0.1"), QStringLiteral("10.00.000.01")));
    EXPECT_FALSE(sameIpv4Address(QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.10")));
    EXPECT_FALSE(sameIpv4Address(QString(), QString()));
}

TEST(Ipv4Address, EverythingElseIsRefusedAndNothingSet)
{
    QStringList bad;
    for (const char *text : tavrel::test::kNotAddresses)
        bad << QString::fromLatin1(text);
    // Digits of other scripts, and texts that narrow to digits or end early.
    bad << QStringLiteral("1.2.3.\u0661") << QStringLiteral("\uFF11.2.3.4") << QStringLiteral("1.2.3.4") + QChar(0)
        << QStringLiteral("1.2.3.\u0134") << QStringLiteral("10.0.0.1") + QString(100, QLatin1Char('0'));
    for (const QString &text : bad) {
        quint8 o[4] = {7, 7, 7, 7};
        QString canonical = QStringLiteral("kept");
        EXPECT_FALSE(parseIpv4Address(text, o, &canonical)) << text.toStdString();
        EXPECT_EQ(o[0], 7);
        EXPECT_EQ(canonical, QStringLiteral("kept"));
        EXPECT_TRUE(canonicalIpv4Address(text).isEmpty());
    }
}

} // namespace

} // namespace ipv4address_test_unit
