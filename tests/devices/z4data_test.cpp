// The Z4 data channel against its simulator on 127.0.0.1: headers, counts,
// picture reads, GOP sends and every error text.

#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "address_cases.h"
#include "unit_sim.h"
#include "z4data.h"

namespace z4data_test_unit {

using tavrel::sim::Z4DataSim;
using tavrel::sim::Z4Fault;

namespace {

// Runs the data channel functions over a real TCP connection to a simulator that records the
// headers, GOPs and 9-pin frames it receives. The fixture starts the simulator and connects one
// socket; a test sets the picture or fault first, makes its calls, then compares the return value,
// the error text and the simulator's records. Queries, reads and GOP sends return 1 on success and
// 0 on failure with a text in error. The socket tests at the end work without the fixture and also
// check that failed connections leave no descriptor open.
QByteArray header(const char *tag, quint32 v1, quint32 v2)
{
    quint8 h[kZ4HeaderSize];
    z4data_pack_header(h, tag, v1, v2);
    return QByteArray(reinterpret_cast<char *>(h), kZ4HeaderSize);
}

// The count includes the "." and ".." entries and the descriptor that opendir itself uses, so only
// the difference between two calls means anything.
int openFds()
{
    int n = 0;
    if (DIR *d = ::opendir("/proc/self/fd")) {
        while (::readdir(d))
            ++n;
        ::closedir(d);
    }
    return n;
}

struct Z4Channel : testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(sim.start());
        sock = z4data_connect(QStringLiteral("127.0.0.1"), sim.port());
        ASSERT_GE(sock, 0);
    }
    void TearDown() override
    {
        // TearDown also runs when an assertion in SetUp fails, and then sock may still be
        // negative.
        if (sock >= 0)
            sock_close(sock);
        sim.stop();
    }
    Z4DataSim sim;
    int sock = -1;
};

TEST(Z4Header, BigEndianFields)
{
    // Every byte of the values differs, so a swapped or misplaced byte shows. The header is 12
    // bytes: four of tag, then two 32-bit values with the high byte first.
    const QByteArray h = header("pgop", 0x01020304, 0xA0B0C0D0);
    EXPECT_EQ(h, QByteArray::fromHex("70676f70 01020304 a0b0c0d0"));
    const Z4Header back = z4data_unpack_header(reinterpret_cast<const quint8 *>(h.constData()));
    // The tag is compared by its explicit length of four, without relying on a terminating zero.
    EXPECT_EQ(QByteArray(back.tag, 4), QByteArray("pgop"));
    EXPECT_EQ(back.value1, 0x01020304u);
    EXPECT_EQ(back.value2, 0xA0B0C0D0u);
}

TEST_F(Z4Channel, PictureQueryAndRead)
{
    // 70000 does not fit in 16 bits, so a count cut to that width would be caught.
    const QByteArray picture(70000, 'p');
    sim.setPicture(picture);
    quint64 count = 0;
    QString error;
    EXPECT_EQ(z4data_query_pggc(sock, &count, &error), 1);
    EXPECT_EQ(count, 70000u);
    QByteArray got(70000, '\0');
    EXPECT_EQ(z4data_read_data(sock, reinterpret_cast<quint8 *>(got.data()), count, &error), 1);
    EXPECT_EQ(got, picture);
    EXPECT_EQ(z4data_query_cggc(sock, &count, &error), 1);
    const auto h = sim.headers();
    // One header per call: the read sends its own "data" request, and the query before it only
    // supplies the count.
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h[0], header("pggc", 0, 0));
    EXPECT_EQ(h[1], header("data", 0, 0));
    EXPECT_EQ(h[2], header("cggc", 0, 0));
}

TEST_F(Z4Channel, HeadersArrivingInPiecesAreAssembled)
{
    sim.setPicture(QByteArray(1234, 'x'));
    // The answer's header comes in several parts, so the query must go on reading until it has all
    // 12 bytes.
    sim.setFault(Z4Fault::SplitHeaders);
    quint64 count = 0;
    QString error;
    EXPECT_EQ(z4data_query_cggc(sock, &count, &error), 1) << error.toStdString();
    EXPECT_EQ(count, 1234u);
}

TEST_F(Z4Channel, AnswerWithAnotherTag)
{
    sim.setPicture(QByteArray(10, 'x'));
    sim.setFault(Z4Fault::WrongTag);
    // Preset to 5 to show that a failed query sets the count to 0 and does not leave the old
    // value.
    quint64 count = 5;
    QString error;
    EXPECT_EQ(z4data_query_cggc(sock, &count, &error), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(error, QStringLiteral(
                         "Error: Failed to retrieve data from device. Hard disks might not be ready or not mounted."));
}

TEST_F(Z4Channel, GopSentAndStored)
{
    QString error;
    const QByteArray gop(5000, 'g');
    // The number 17 travels as the header's first value and the size 5000 as its second, as the
    // last check confirms.
    EXPECT_EQ(z4data_put_gop(sock, reinterpret_cast<const quint8 *>(gop.constData()), 5000, 17, &error), 1);
    const quint8 one = 0x42;
    // A single byte is the smallest GOP tried here, and it must arrive as a GOP of its own.
    EXPECT_EQ(z4data_put_gop(sock, &one, 1, 18, &error), 1);
    const auto gops = sim.gops();
    ASSERT_EQ(gops.size(), 2u);
    EXPECT_EQ(gops[0], gop);
    EXPECT_EQ(gops[1], QByteArray(1, 0x42));
    EXPECT_EQ(sim.headers()[0], header("pgop", 17, 5000));
}

TEST_F(Z4Channel, GopRefusals)
{
    struct Case {
        quint32 code;
        const char *text;
    } cases[] = {
        {1, "Error: Failed to send data to device. Device may be in read only mode or device hard disks are full."},
        {2, "Error: Failed to send data to device. Incompatible frame according to clip settings."},
        {9, "Error: Failed to send data to device. Unknown error"},
    };
    const quint8 gop[4] = {1, 2, 3, 4};
    // All cases share one socket, so a refusal must leave the connection usable for the next send.
    // Codes 1 and 2 have their own texts; 9 stands for a code without one.
    for (const Case &c : cases) {
        sim.setFault(Z4Fault::RefuseGop, c.code);
        QString error;
        EXPECT_EQ(z4data_put_gop(sock, gop, 4, 1, &error), 0);
        EXPECT_EQ(error, QString::fromLatin1(c.text));
    }
    EXPECT_TRUE(sim.gops().empty());
    // Replaces the refusal fault: this time the closing message is missing, which is a failure
    // with its own text.
    sim.setFault(Z4Fault::NoEndGop);
    QString error;
    EXPECT_EQ(z4data_put_gop(sock, gop, 4, 1, &error), 0);
    EXPECT_EQ(error, QStringLiteral("Error: Application did not receive end GOP message."));
}

TEST_F(Z4Channel, KeepAliveAndEject)
{
    EXPECT_TRUE(z4data_keepalive(sock));
    EXPECT_TRUE(z4data_send_eject(sock));
    const auto f = sim.ninePinFrames();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0], QByteArray::fromHex("200f2f"));
    const auto h = sim.headers();
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0], header("aliv", 0, 0));
    // The tag is padded with a space to four characters, and the first value, 3, is the length of
    // the frame 20 0f 2f that follows.
    EXPECT_EQ(h[1], header("s9p ", 3, 0));
}

TEST_F(Z4Channel, ShortDataTimesOut)
{
    sim.setPicture(QByteArray(100, 'd'));
    // Fewer than the 100 bytes asked for arrive, so the read ends by timeout. The 0 in the error
    // text is the result of select when time runs out.
    sim.setFault(Z4Fault::ShortData);
    QByteArray got(100, '\0');
    QString error;
    EXPECT_EQ(z4data_read_data(sock, reinterpret_cast<quint8 *>(got.data()), 100, &error), 0);
    EXPECT_EQ(error, QStringLiteral("Error: Failed to retrieve data from device. Timeout error. (Selectin = 0)"));
}

TEST(Z4Socket, ReceiveTimeoutReportsSelectZero)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    char buf[4];
    // Preset to 7, so a 0 afterwards was really written by the call. Nothing is ever sent on the
    // pair, so the wait can only time out.
    int sel = 7;
    EXPECT_EQ(sock_recv_timeout(pair[0], buf, sizeof buf, 50, &sel), kSockTimedOut);
    EXPECT_EQ(sel, 0);
    EXPECT_EQ(sock_wait_readable(-1, 0), -1);
    ::close(pair[0]);
    ::close(pair[1]);
}

TEST(Z4Socket, UnreachableUnitLeavesNoSocket)
{
    // A port nobody listens on: take one, then close it.
    Z4DataSim sim;
    ASSERT_TRUE(sim.start());
    const quint16 port = sim.port();
    sim.stop();
    // Taken after the simulator has stopped, so its own descriptors do not disturb the comparison.
    const int before = openFds();
    EXPECT_EQ(z4data_connect(QStringLiteral("127.0.0.1"), port), -1);
    EXPECT_EQ(openFds(), before);
    EXPECT_EQ(z4data_connect(QStringLiteral("not an address"), port), -1);
}

TEST(Z4Socket, OnlyDottedAddressesAreDialled)
{
    Z4DataSim sim;
    ASSERT_TRUE(sim.start());
    // Taken with the simulator already running, so its listening socket is in both counts.
    const int before = openFds();
    // Each would reach the simulator if it were misread.
    for (const char *bad : tavrel::test::kNotLoopbackAddresses)
        EXPECT_EQ(z4data_connect(QString::fromLatin1(bad), sim.port()), -1) << '"' << bad << '"';
    EXPECT_EQ(openFds(), before);

    const int sock = z4data_connect(QString::fromLatin1(tavrel::test::kPaddedLoopback), sim.port());
    ASSERT_GE(sock, 0);
    // Because the call returns only after the answer, the frame is already recorded when the
    // socket closes. A count of 1 also shows that none of the rejected addresses delivered one.
    EXPECT_TRUE(z4data_send_eject(sock)); // waits for the answer
    sock_close(sock);
    EXPECT_EQ(sim.ninePinFrames().size(), 1u);
}

} // namespace

} // namespace z4data_test_unit
