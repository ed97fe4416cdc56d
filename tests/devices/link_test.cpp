// Links against the simulated unit: failure counting and the failed mark,
// the exchange's log texts, misbehaving units, the identity datagram, the
// datagram header and the link registry.

#include <QTest>

#include <thread>

#include <cstring>

#include <gtest/gtest.h>

#include "address_cases.h"
#include "devcommands.h"
#include "devtest_support.h"

namespace link_test_unit {

using namespace tavrel::test;
using tavrel::sim::UnitFault;
using tavrel::sim::UnitSim;

namespace {

// Drives links against a simulated unit: a test sets a fault or a canned reply, sends commands,
// then checks the return code, the link's failed mark and what was stored or logged. The
// LinkFailures tests run over both transports, the NetworkLink tests over UDP alone. The failure
// counter belongs to the port and the mark to the link, so the order of calls matters. After a
// failure a test clears the mark by hand, or through the alive check, before it expects a waiting
// command to be sent again.
struct LinkFailures : testing::TestWithParam<Transport> {
    void SetUp() override { ASSERT_TRUE(fx.start(GetParam())); }
    void TearDown() override { fx.finish(); }
    LinkFixture fx;
};

TEST_P(LinkFailures, FirstFailureAfterStartMarksTheLink)
{
    // Serial ports start counting at 5, the network port at 3.
    EXPECT_EQ(fx.link->port->failureCounter, GetParam() == Transport::Udp ? 3 : 5);
    fx.sim.setFault(UnitFault::Silence);
    // One failure is enough here because the counter does not start at 0: from 3 it reaches 4, the
    // count that marks a link in the next test.
    EXPECT_EQ(devctl_status_sense(fx.link), DEVCTL_TIMEOUT);
    EXPECT_TRUE(fx.link->failed);

    // Marked: waiting commands are refused unsent.
    fx.sim.clearReceived();
    EXPECT_EQ(devctl_play(fx.link), DEVCTL_TIMEOUT);
    EXPECT_TRUE(fx.sim.received().empty());
    // Commands that do not wait still go out.
    EXPECT_EQ(devctl_transact(fx.link, 2, 0x00, 0, nullptr, false), DEVCTL_OK);
    // The command did not wait for an answer, so it may reach the unit after the call has
    // returned; the test gives it up to two seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fx.sim.received().size() == 1; }, 2000));

    // The alive check clears the mark and tries again.
    fx.sim.setFault(UnitFault::None);
    EXPECT_TRUE(devctl_link_alive(fx.link));
    EXPECT_FALSE(fx.link->failed);
    EXPECT_EQ(fx.link->port->failureCounter, 0);
    EXPECT_EQ(devctl_play(fx.link), DEVCTL_OK);
}

TEST_P(LinkFailures, AfterASuccessFourFailuresMarkTheLink)
{
    // This success takes the counter from its starting value to 0. Without it the first silent
    // command would already mark the link.
    ASSERT_EQ(devctl_stop(fx.link), DEVCTL_OK);
    fx.sim.setFault(UnitFault::Silence);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(devctl_stop(fx.link), DEVCTL_TIMEOUT);
        EXPECT_FALSE(fx.link->failed) << "failure " << i + 1;
    }
    EXPECT_EQ(devctl_stop(fx.link), DEVCTL_TIMEOUT);
    EXPECT_TRUE(fx.link->failed);
}

TEST_P(LinkFailures, SilentUnitFailsTheAliveCheck)
{
    fx.sim.setFault(UnitFault::Silence);
    EXPECT_FALSE(devctl_link_alive(fx.link));
    if (GetParam() == Transport::Pty) {
        EXPECT_FALSE(fx.link->port->isOpen()); // reopened by the next check
    }
    fx.sim.setFault(UnitFault::None);
    EXPECT_TRUE(devctl_link_alive(fx.link));
    EXPECT_TRUE(fx.link->port->isOpen());
}

// The alive check asks whether the unit answers: an acknowledge (a late one
// of an earlier command, on the network port) still counts, though its
// bytes are not taken for the time; a refusal does not.
TEST_P(LinkFailures, AnyAnswerButARefusalPassesTheAliveCheck)
{
    // A filler that shows whether the time was written: it must survive the acknowledge, and the
    // unit's real answer at the end replaces it.
    std::memset(fx.link->currentTime, 0xEE, 4);
    fx.sim.setReply(hex("61 0C"), tavrel::sim::UnitSim::ack());
    EXPECT_TRUE(devctl_link_alive(fx.link));
    EXPECT_EQ(fx.link->currentTime[0], 0xEE);
    fx.sim.setReply(hex("61 0C"), tavrel::sim::UnitSim::nak());
    EXPECT_FALSE(devctl_link_alive(fx.link));
    fx.sim.clearReplies();
    EXPECT_TRUE(devctl_link_alive(fx.link));
    EXPECT_EQ(fx.link->currentTime[0], 0x01);
}

TEST_P(LinkFailures, BadChecksumGivesThree)
{
    fx.sim.setFault(UnitFault::BadChecksum, 1);
    EXPECT_EQ(devctl_status_sense(fx.link), DEVCTL_CHECKSUM);
    EXPECT_TRUE(fx.link->failed);
    // The checksum failure marked the link, so the alive check has to clear it before the status
    // request can go out.
    EXPECT_TRUE(devctl_link_alive(fx.link));
    EXPECT_EQ(devctl_status_sense(fx.link), DEVCTL_OK);
}

TEST_P(LinkFailures, LateReplyIsDroppedAndTheNextCommandGetsItsOwn)
{
    // The reply comes 300 ms after the link has given up, so it can turn up while the next command
    // is waiting.
    fx.sim.setFault(UnitFault::Late, 1, int(fx.replyTimeout) + 300);
    EXPECT_EQ(devctl_status_sense(fx.link), DEVCTL_TIMEOUT);
    // Cleared by hand: a marked link would refuse the version request unsent, and the late reply
    // would never meet it.
    fx.link->failed = false;
    QString version;
    EXPECT_EQ(devctl_get_version_b0(fx.link, &version), DEVCTL_OK);
    EXPECT_EQ(version, QStringLiteral("2.7"));
}

TEST_P(LinkFailures, OversizedLengthsAreDataMissing)
{
    QStringList log;
    fx.sim.setFault(UnitFault::OversizedLength, 1);
    devctl_send_user_command(fx.link, 0x2001, 0, nullptr, true, &log);
    ASSERT_EQ(log.size(), 4);
    // The acknowledge 10 01 11 arrives with 1f in front. The low digit of the first byte is the
    // data count, so fifteen bytes are announced and none follow.
    EXPECT_TRUE(log[3].startsWith(QStringLiteral("Warning ! some data are missing : 1f.01.11"))) << log[3].toStdString();

    // An extended reply claiming 65535 bytes ends at once as missing data.
    tavrel::sim::SimClip c;
    c.id = "CLIP0001";
    c.title = "Title";
    fx.sim.state().clips = {c};
    fx.sim.setFault(UnitFault::OversizedLength, 1);
    fx.sim.setReply(hex("E6 09 00 BE 10"), UnitSim::extendedFrame(7, 0xBE, QByteArray("\x10Title", 6)));
    EXPECT_TRUE(devctl_get_clip_title(fx.link, "CLIP0001").isEmpty());
    // The title request failed and may have marked the link; the next part must start from an
    // unmarked one.
    fx.link->failed = false;
    // A normal status request whose reply is extended and oversized.
    fx.sim.setReply(hex("61 20 0A"), UnitSim::extendedFrame(7, 0x20, QByteArray(10, '\0')));
    fx.sim.setFault(UnitFault::OversizedLength, 1);
    log.clear();
    // The raw command returns OK even for a cut reply, so the last log line is what tells a caller
    // that data is missing.
    EXPECT_EQ(devctl_send_user_command(fx.link, 0x6120, 1, reinterpret_cast<const quint8 *>("\x0A"), true, &log),
              DEVCTL_OK);
    EXPECT_EQ(log.last(), QStringLiteral("Some data are missing..."));
}

TEST_P(LinkFailures, ExchangeLogTexts)
{
    QStringList log;
    // ACK.
    EXPECT_EQ(devctl_send_user_command(fx.link, 0x2001, 0, nullptr, true, &log), DEVCTL_OK);
    // The last byte is the low byte of the sum of those before it: 20 + 01 = 21 for the command,
    // 10 + 01 = 11 for the reply.
    EXPECT_EQ(log, QStringList({"Message sent.", "0x20.0x01.0x21", "Message received :", "10.01.11 [ACK]"}));
    // NAK.
    fx.sim.setReply(hex("20 0F"), withSum(hex("11 12 00")));
    devctl_send_user_command(fx.link, 0x200F, 0, nullptr, true, &log);
    EXPECT_EQ(log.last(), QStringLiteral("11.12.00.23 [NAK : Undefined]"));
    // Data bytes and the checksum are listed as sent.
    const quint8 data[1] = {0x0A};
    devctl_send_user_command(fx.link, 0x6120, 1, data, true, &log);
    EXPECT_EQ(log[1], QStringLiteral("0x61.0x20.0x0a.0x8b"));
    // Checksum error.
    fx.sim.setFault(UnitFault::BadChecksum, 1);
    devctl_send_user_command(fx.link, 0x2001, 0, nullptr, true, &log);
    EXPECT_EQ(log.last(), QStringLiteral("Checksum error."));
    // Nothing at all.
    fx.sim.setFault(UnitFault::Silence, 1);
    devctl_send_user_command(fx.link, 0x2001, 0, nullptr, true, &log);
    // The whole list is compared, which shows that each call starts the log afresh although the
    // same list is passed every time.
    EXPECT_EQ(log, QStringList({"Message sent.", "0x20.0x01.0x21", "Timeout"}));
    // The raw command counts no failures.
    EXPECT_FALSE(fx.link->failed);
}

TEST_P(LinkFailures, ReceiveReplyChecksTheSum)
{
    // 10 01 11 passes, 10 01 12 fails.
    fx.sim.setReply(hex("20 01"), hex("10 01 12"));
    EXPECT_EQ(devctl_play(fx.link), DEVCTL_CHECKSUM);
    fx.sim.setReply(hex("20 01"), hex("10 01 11"));
    fx.link->failed = false;
    EXPECT_EQ(devctl_play(fx.link), DEVCTL_OK);
    EXPECT_TRUE(devctl_reply_is_ack(fx.link));
    // A NAK is still a reply: code 0.
    fx.sim.setReply(hex("20 01"), hex("11 12 00 23"));
    // OK means only that a well-formed reply came. A caller that needs to know whether the unit
    // obeyed must look at the stored reply.
    EXPECT_EQ(devctl_play(fx.link), DEVCTL_OK);
    EXPECT_TRUE(devctl_reply_is_nak(fx.link));
}

TEST_P(LinkFailures, CountBeyondTheBytesSentIsMissingData)
{
    // Fifteen announced data bytes that never come: zeros in their place
    // would even pass the sum (1F + E1 = 100).
    fx.sim.setReply(hex("20 01"), hex("1F E1 00"));
    // A cut reply counts as a timeout, not as a checksum error.
    EXPECT_EQ(devctl_play(fx.link), DEVCTL_TIMEOUT);
}

TEST_P(LinkFailures, ExtendedReplyWithoutDataIsStoredNormalised)
{
    // The sum holds on the wire: E7 + 20 = 107, low byte 07. In the stored form E7 becomes 70 and
    // the two zero length bytes are dropped, but 07 is kept. It no longer fits the stored bytes
    // (70 + 20 = 90), so the sum has to be checked before the reply is rewritten.
    fx.sim.setReply(hex("20 01"), hex("E7 00 00 20 07"));
    EXPECT_EQ(devctl_play(fx.link), DEVCTL_OK);
    EXPECT_EQ(fx.link->reply[0], 0x70);
    EXPECT_EQ(fx.link->reply[1], 0x20);
    EXPECT_EQ(fx.link->reply[2], 0x07);
}

INSTANTIATE_TEST_SUITE_P(Transports, LinkFailures, testing::Values(Transport::Udp, Transport::Pty), transportName);

// ---------------------------------------------------------------- network only

struct NetworkLink : testing::Test {
    void SetUp() override { ASSERT_TRUE(fx.start(Transport::Udp)); }
    void TearDown() override { fx.finish(); }
    LinkFixture fx;
};

TEST_F(NetworkLink, DatagramHeaderCountsThePayload)
{
    fx.sim.clearReceived();
    devctl_status_sense(fx.link);
    const auto d = fx.sim.datagrams();
    ASSERT_EQ(d.size(), 1u);
    // Ten header bytes come before the command. The count 00 04 covers the four bytes 61 20 0A 8B
    // and leaves the header out.
    EXPECT_EQ(d[0], hex("00 01 00 04 00 00 00 00 00 00 61 20 0A 8B"));
}

TEST_F(NetworkLink, RepliesFromAnotherAddressAreIgnored)
{
    fx.sim.setFault(UnitFault::OtherAddress, 1);
    EXPECT_EQ(devctl_status_sense(fx.link), DEVCTL_TIMEOUT);
    // The timeout marked the link, and the second request must really be sent to show that the
    // fault was the only obstacle.
    fx.link->failed = false;
    EXPECT_EQ(devctl_status_sense(fx.link), DEVCTL_OK);
}

TEST_F(NetworkLink, DatagramsShorterThanTheHeaderAreDropped)
{
    fx.sim.setFault(UnitFault::ShortDatagram, 1);
    EXPECT_EQ(devctl_status_sense(fx.link), DEVCTL_TIMEOUT);
    fx.link->failed = false;
    EXPECT_EQ(devctl_status_sense(fx.link), DEVCTL_OK);
}

TEST_F(NetworkLink, TwoUnitsShareTheFailureCounter)
{
    UnitSim other;
    ASSERT_TRUE(other.startUdp());
    DeviceLink *b = openLinkByAddress(QStringLiteral("127.0.0.1"), other.port());
    ASSERT_NE(b, fx.link);
    // Brings the shared counter to 0, so that all four failures below are needed to mark the link.
    ASSERT_EQ(devctl_stop(fx.link), DEVCTL_OK);
    fx.sim.setFault(UnitFault::Silence);
    for (int i = 0; i < 4; ++i)
        devctl_stop(fx.link);
    EXPECT_TRUE(fx.link->failed);
    // The other unit answers: the shared counter resets, the mark stays.
    EXPECT_EQ(devctl_stop(b), DEVCTL_OK);
    // A success on one link clears the count for every link on this port, but it says nothing
    // about the silent unit, whose own mark must stay.
    EXPECT_EQ(fx.link->port->failureCounter, 0);
    EXPECT_TRUE(fx.link->failed);
    EXPECT_FALSE(b->failed);
    // Each send went to its own unit.
    EXPECT_EQ(other.received().size(), 1u);
    other.stop();
}

TEST_F(NetworkLink, IdentityDatagram)
{
    // The same rate number means different things in different families: 3 reads as 15 Mb/s for
    // "Z4U " and as Unknown for "C_HD". The codes are four characters long, hence the blank at the
    // end of "Z4U ".
    struct Case {
        const char *code;
        quint8 standard;
        quint8 rate;
        int family;
        int rateClass;
        const char *text;
    } cases[] = {
        {"HDTV", 5, 4, 4, 2, "160 Mb/s"},
        {"Z4U ", 0, 3, 3, 1, "15 Mb/s"},
        {"C_HD", 40, 3, 6, 0, "Unknown"},
        {"MPEG", 0, 11, 2, 0, "50 MBits/s"},
        {"nrov", 0, 14, 1, 0, "2.5:1"},
        {"nrov", 0, 17, 1, 0, "Unknown"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        fx.sim.state().identityCode = c.code;
        fx.sim.state().identityStandard = c.standard;
        fx.sim.state().identityRate = c.rate;
        // One link serves all rows, so the class is reset; otherwise the 1 from the "Z4U " row
        // could still be there when "C_HD" expects 0.
        fx.link->rateClass = 0;
        fx.sim.clearReceived();
        EXPECT_EQ(devctl_query_identity(fx.link), 0);
        EXPECT_EQ(fx.link->family, c.family);
        EXPECT_EQ(fx.link->rateClass, c.rateClass);
        EXPECT_STREQ(fx.link->rateText, c.text);
        ASSERT_EQ(fx.sim.datagrams().size(), 1u);
        // The identity request is a bare header with a payload count of 00 00; no command bytes or
        // checksum follow.
        EXPECT_EQ(fx.sim.datagrams()[0], hex("00 03 00 00 00 01 00 00 00 00"));
    }
}

TEST_F(NetworkLink, RegistryReturnsTheSameLinkForTheSameUnit)
{
    auto *net = static_cast<EthernetPort *>(findPortByNumber(0));
    const int links = linkCount();
    EXPECT_EQ(openLinkByAddress(QStringLiteral("127.0.0.1"), fx.sim.port()), fx.link);
    EXPECT_EQ(linkCount(), links);
    int used = 0;
    // Adds one for each peer slot in use. Opening the same unit twice must not take a second slot.
    for (int i = 0; i < kPeerTableSize; ++i)
        used += !net->peerAt(i).isEmpty();
    EXPECT_EQ(used, 1);

    EXPECT_EQ(findLiveLink(QStringLiteral("127.0.0.1")), fx.link);
    // Closing takes the link out of the registry, so a second close finds nothing, but it does not
    // free the record.
    EXPECT_TRUE(closeLinkByName(QStringLiteral("127.0.0.1")));
    EXPECT_FALSE(closeLinkByName(QStringLiteral("127.0.0.1")));
    EXPECT_EQ(findLiveLink(QStringLiteral("127.0.0.1")), nullptr);
    // The record stays usable for whoever still holds it.
    EXPECT_EQ(devctl_stop(fx.link), DEVCTL_OK);
    DeviceLink *again = openLinkByAddress(QStringLiteral("127.0.0.1"), fx.sim.port());
    // Opening after a close makes a new record instead of reviving the old one, so two records now
    // address the same unit.
    EXPECT_NE(again, fx.link);
    EXPECT_EQ(devctl_stop(again), DEVCTL_OK);
}

TEST_F(NetworkLink, OnlyDottedAddressesGetALink)
{
    const int links = linkCount();
    for (const char *bad : kNotLoopbackAddresses)
        EXPECT_EQ(openLinkByAddress(QString::fromLatin1(bad), fx.sim.port()), nullptr) << '"' << bad << '"';
    // Refused addresses must leave no half-made entry behind.
    EXPECT_EQ(linkCount(), links);

    // The padded text is the same unit: its link, named without the zeros.
    fx.sim.clearReceived();
    EXPECT_EQ(openLinkByAddress(QString::fromLatin1(kPaddedLoopback), fx.sim.port()), fx.link);
    EXPECT_EQ(linkCount(), links);
    EXPECT_STREQ(fx.link->name, "127.0.0.1");
    EXPECT_EQ(devctl_stop(fx.link), DEVCTL_OK);
    EXPECT_EQ(fx.sim.received().size(), 1u);
    EXPECT_EQ(findLiveLink(QString::fromLatin1(kPaddedLoopback)), fx.link);
    // The lookup is as strict as opening: blanks around the address are not trimmed, and a field
    // of four digits is refused rather than shortened.
    for (const char *bad : { " 127.0.0.1", "127.0.0.1 ", "0177.0.0.1" })
        EXPECT_EQ(findLiveLink(QString::fromLatin1(bad)), nullptr) << '"' << bad << '"';
    EXPECT_TRUE(closeLinkByName(QString::fromLatin1(kPaddedLoopback)));
    EXPECT_EQ(linkCount(), links - 1);
}

TEST_F(NetworkLink, PortMadeOnOneThreadServesAnother)
{
    // A value the test does not expect, so a result the worker never wrote cannot pass for
    // DEVCTL_OK.
    qint16 code = -99;
    QString version;
    std::thread worker([&] {
        code = devctl_get_version_b0(fx.link, &version);
    });
    // The join must come before the checks, since the worker writes both variables through
    // references.
    worker.join();
    EXPECT_EQ(code, DEVCTL_OK);
    EXPECT_EQ(version, QStringLiteral("2.7"));
}

TEST_F(NetworkLink, UnitKindsAnswerTheirProductNames)
{
    for (auto kind : {tavrel::sim::UnitKind::Z4, tavrel::sim::UnitKind::CinemaControl}) {
        // Swaps the unit's whole state while the link stays open, so one link sees both kinds.
        fx.sim.state() = tavrel::sim::UnitState::forKind(kind);
        quint8 buffer[kReplySize];
        ASSERT_EQ(devctl_get_product_name(fx.link, buffer), DEVCTL_OK);
        // The name starts after two bytes of the reply. The length is given because the buffer
        // need not hold a terminating zero.
        const QByteArray name(reinterpret_cast<char *>(buffer + 2), 8);
        EXPECT_TRUE(name.startsWith(kind == tavrel::sim::UnitKind::Z4 ? "Z4HD" : "ORV500"));
    }
}

TEST_F(NetworkLink, RebootByName)
{
    fx.sim.clearReceived();
    EXPECT_EQ(rebootLinkByName(QStringLiteral("127.0.0.1")), fx.link);
    ASSERT_EQ(fx.sim.received().size(), 1u);
    // The low digit of 34 announces the four data bytes after 09. The bytes add up to 162, so
    // withSum appends 62.
    EXPECT_EQ(fx.sim.received()[0], withSum(hex("34 09 41 53 41 50")));
}

} // namespace

} // namespace link_test_unit
