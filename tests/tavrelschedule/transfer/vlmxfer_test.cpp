// The own transfer protocol's client: requests byte for byte as the protocol
// describes them, the DES login hash against mkpasswd's output, and the
// reply readers against the unit simulator with its faults.

#include "transfer/vlmxfer.h"

#include "vlmxfer_sim.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>
#include <vector>

namespace vlmxfer_test_unit {

using tavrel::sim::VlmxferFault;
using tavrel::sim::VlmxferSim;

namespace {

QByteArray hex(const char *text)
{
    // Spaces only group the fields for the reader; the digits become raw bytes, so "F002FFFF
    // 00000000" gives eight.
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Copies exactly n bytes, zeros included, so a comparison also covers padding and the total
// length.
QByteArray bytes(const uint8_t *b, int n)
{
    return QByteArray(reinterpret_cast<const char *>(b), n);
}

TEST(Vlmxfer, RequestsAsTheProtocolWritesThem)
{
    uint8_t b[kVlmxferBufferSize];
    EXPECT_EQ(vlmxfer_make_info(b), 16);
    EXPECT_EQ(bytes(b, 16), hex("F002FFFF 00000000 0000000000000000"));
    EXPECT_EQ(vlmxfer_make_stat(b), 16);
    EXPECT_EQ(bytes(b, 16), hex("F005FFFF 00000000 0000000000000000"));
    EXPECT_EQ(vlmxfer_make_open(b, "a.krv", 4, 0), 32);
    // The length at byte 8 counts what follows the 16-byte header: 0x10 is two 4-byte words plus
    // the path field. "a.krv" has 5 bytes and is filled with zeros to 8, which makes 32 in all.
    EXPECT_EQ(bytes(b, 32), hex("F003FFFF 00000000 0000000000000010 00000004 00000000 612E6B7276000000"));
    EXPECT_EQ(vlmxfer_make_write(b, 67108864, 1000), 24);
    // The length covers data that is not in the buffer yet: 8 bytes of offset plus 1000 of data is
    // 1008, or 0x3F0. The return value stays at 24, header and offset alone. 67108864 is
    // 0x4000000.
    EXPECT_EQ(bytes(b, 24), hex("F004FFFF 00000000 00000000000003F0 0000000004000000"));
    EXPECT_EQ(vlmxfer_make_login(b, "guest", "plinth"), 56);
    // mkpasswd -m des -S gu plinth
    EXPECT_EQ(bytes(b, 56), hex("F001FFFF 00000000 0000000000000028 00000001") + "guest" + QByteArray(11, '\0')
            + "guXQyy0S8bPDg" + QByteArray(7, '\0'));
}

TEST(Vlmxfer, PathFieldLengths)
{
    const struct {
        // The field is the next multiple of 8 above the path length, so at least one zero ends the
        // path. A path of 7 fits in 8 bytes, while one of 8 already needs 16.
        int path, field;
    } cases[] = { { 0, 8 }, { 6, 8 }, { 7, 8 }, { 8, 16 }, { 15, 16 }, { 16, 24 } };
    uint8_t b[kVlmxferBufferSize];
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(vlmxfer_path_field(c.path), c.field);
        const QByteArray path(c.path, 'p');
        EXPECT_EQ(vlmxfer_make_open(b, path, 42, 420), 24 + c.field);
        // Seven zero bytes and one low byte form the 8-byte big-endian length. The largest case is
        // 8 + 24 = 32, so one byte is enough.
        EXPECT_EQ(bytes(b + 8, 8), hex("00000000000000") + char(8 + c.field));
        EXPECT_EQ(bytes(b + 24, c.field), path + QByteArray(c.field - c.path, '\0'));
    }
}

TEST(Vlmxfer, LoginHashesLikeMkpasswd)
{
    // Vectors from mkpasswd -m des -S <salt> <password> (whois).
    const struct {
        const char *user, *password, *hash;
    } cases[] = {
        { "guest", "plinth", "guXQyy0S8bPDg" },
        { "guest", "", "gu5LDMa2Yo.JA" },
        { "admin", "plinth", "adWPKLDB0wa0M" },
        { "ab", "plinth", "ab5lNTJLqTIk." },
        // One character: salt "g." and the first character repeated.
        { "g", "plinth", "ggB/BnsOtkDAY" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.user);
        // The password comes first here and the user second, the reverse of vlmxfer_make_login.
        EXPECT_EQ(vlmxfer_crypt(c.password, c.user), QByteArray(c.hash));
        uint8_t b[64];
        vlmxfer_make_login(b, c.user, c.password);
        // The hash starts at 36: 16 bytes of header, the 4-byte word and the 16-byte user field.
        EXPECT_EQ(bytes(b + 36, 13), QByteArray(c.hash));
    }
    // A user of 15 or more characters is cut to 15 and still terminated.
    uint8_t b[64];
    vlmxfer_make_login(b, "abcdefghijklmnopqrst", "plinth");
    EXPECT_EQ(bytes(b + 20, 16), QByteArray("abcdefghijklmno") + '\0');
}

TEST(Vlmxfer, HashIsSafeFromSeveralThreads)
{
    std::vector<std::thread> threads;
    // The threads count mismatches here instead of asserting, and the test checks the total once
    // they have ended.
    std::atomic<int> wrong { 0 };
    for (int t = 0; t < 5; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                if (vlmxfer_crypt("plinth", "gu") != "guXQyy0S8bPDg")
                    ++wrong;
        });
    // Joining comes before the count is read and before the locals captured by reference go away.
    // Destroying a thread that is still joinable would end the process.
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(Vlmxfer, AddressesMustBeDottedIpv4)
{
    // 300 does not fit in an octet, and the next address is a host name; both give -1 instead of a
    // socket.
    EXPECT_EQ(vlmxfer_connect(QStringLiteral("192.168.1.300"), 8080, 200), -1);
    EXPECT_EQ(vlmxfer_connect(QStringLiteral("unit.local"), 8080, 200), -1);
    // Nothing listens on port 1.
    EXPECT_EQ(vlmxfer_connect(QStringLiteral("127.0.0.1"), 1, 2000), -1);
}

struct ReaderCase {
    const char *name;
    VlmxferFault fault;
    // Expected return values of vlmxfer_read_info and vlmxfer_read_stat. Where one is 0, the test
    // also checks the values the reader filled in.
    int info, stat;
};

TEST(Vlmxfer, ReadersAgainstTheSimulator)
{
    QTemporaryDir dir;
    VlmxferSim sim(dir.path(), "plinth", 2);
    ASSERT_TRUE(sim.start());
    QFile f(dir.filePath(QStringLiteral("clip.krv")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(5000, 'k'));
    // Closing flushes the 5000 bytes to disk before a stat request asks for the size.
    f.close();
    const ReaderCase cases[] = {
        { "whole", VlmxferFault::None, 0, 0 },
        { "split", VlmxferFault::SplitReply, 0, 0 },
        { "status -1", VlmxferFault::StatusMinusOne, -1, -1 },
        { "wrong length", VlmxferFault::WrongPayloadLength, kVlmxferNoReply, kVlmxferNoReply },
        { "silence", VlmxferFault::Silence, kVlmxferNoReply, kVlmxferNoReply },
        { "late", VlmxferFault::Late, kVlmxferNoReply, kVlmxferNoReply },
    };
    for (const ReaderCase &c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t b[kVlmxferBufferSize];
        // Each fault is tried on two batches: login and information, then login, open and stat.
        // Each round sets the fault again and uses its own connection, so nothing unread carries
        // over.
        for (int which = 0; which < 2; ++which) {
            sim.setFault(c.fault, 1, 1500);
            int n = vlmxfer_make_login(b, "guest", "plinth");
            if (which == 0) {
                n += vlmxfer_make_info(b + n);
            } else {
                n += vlmxfer_make_open(b + n, "clip.krv", 4, 0);
                n += vlmxfer_make_stat(b + n);
            }
            const int s = vlmxfer_connect(QStringLiteral("127.0.0.1"), sim.port());
            ASSERT_GE(s, 0);
            // The whole batch goes out in one send before anything is read, and a single reader
            // call follows.
            ASSERT_EQ(vlmxfer_send(s, b, n), n);
            if (which == 0) {
                // Start values that cannot pass the check below: 7 >> 16 is 0, so a reader that
                // returns 0 without filling the words is noticed.
                uint32_t words[2] = { 7, 7 };
                EXPECT_EQ(vlmxfer_read_info(s, words, 500), c.info);
                if (c.info == 0) {
                    EXPECT_EQ(words[1] >> 16, 2u);
                }
            } else {
                uint64_t size = 0;
                uint32_t further = 9;
                EXPECT_EQ(vlmxfer_read_stat(s, &size, &further, 500), c.stat);
                if (c.stat == 0) {
                    EXPECT_EQ(size, 5000u);
                }
            }
            vlmxfer_close(s);
        }
    }
    // A header-only reply to the information request is no answer.
    EXPECT_TRUE(sim.errors().isEmpty()) << sim.errors().join(QLatin1Char('\n')).toStdString();
    sim.stop();
}

TEST(Vlmxfer, SilenceIsPrintedWithItsTimeOut)
{
    QTemporaryDir dir;
    VlmxferSim sim(dir.path(), "plinth", 2);
    ASSERT_TRUE(sim.start());
    sim.setFault(VlmxferFault::Silence, 1);
    uint8_t b[kVlmxferBufferSize];
    int n = vlmxfer_make_login(b, "guest", "plinth");
    n += vlmxfer_make_info(b + n);
    const int s = vlmxfer_connect(QStringLiteral("127.0.0.1"), sim.port());
    ASSERT_GE(s, 0);
    vlmxfer_send(s, b, n);
    // Capturing starts after connecting and sending, so the exact comparison sees just what
    // vlmxfer_read_status prints, including the 300 passed to it.
    testing::internal::CaptureStdout();
    EXPECT_EQ(vlmxfer_read_status(s, 300), kVlmxferNoReply);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "vlmxfer_read_chunk() timeout 300\n");
    vlmxfer_close(s);
}

} // namespace

} // namespace vlmxfer_test_unit
