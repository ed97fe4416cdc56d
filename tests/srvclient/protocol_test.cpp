/*
 * Drives the client and server halves of the KLV protocol over an in-memory connection, so that
 * the bytes sent and the status returned can be checked. ProtocolExchange sends a request under
 * the next sequence number, then reads, checks and unpacks one reply; ProtocolServer reads one
 * request, calls its handler from the despatch table and writes the reply. A packet is a 16-byte
 * key, a length, a 4-byte sequence number, the fields and, in replies, a closing status byte.
 * Tests that prepare a reply ask ProtocolNextSequence for the coming number, which does not use it
 * up.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "protocol.h"
#include "test_messages.h"

namespace protocol_test_unit {

using namespace srvtest;
using Bytes = std::vector<uint8_t>;

namespace {

// In-memory connection: replies come from `in`, requests go to `out`.
struct MemIo {
    Bytes in;
    size_t pos = 0;
    // Largest number of bytes one read hands out. A small value forces the protocol code to loop
    // over short reads.
    size_t chunk = SIZE_MAX;
    Bytes out;

    // Hands out the smallest of what was asked for, what is left and chunk. Once the input is used
    // up it returns -1, so a truncated packet looks like a closed connection and not like an
    // endless wait.
    static long read(void *user, void *dst, uint32_t n)
    {
        auto *io = static_cast<MemIo *>(user);
        if (io->pos >= io->in.size())
            return -1; // closed
        size_t k = std::min<size_t>({n, io->in.size() - io->pos, io->chunk});
        std::memcpy(dst, io->in.data() + io->pos, k);
        io->pos += k;
        return static_cast<long>(k);
    }
    // Takes the whole block in one go, so short writes do not occur in these tests.
    static long write(void *user, const void *src, uint32_t n)
    {
        auto *io = static_cast<MemIo *>(user);
        const uint8_t *p = static_cast<const uint8_t *>(src);
        io->out.insert(io->out.end(), p, p + n);
        return n;
    }
};

struct Proto {
    srv_protocol ctx;
    MemIo io;
    explicit Proto(const srv_despatch_entry *despatch = nullptr)
    {
        ProtocolInit(&ctx, testTable, &srv_field_codec, despatch);
        // ctx keeps a pointer to the io member beside it, so a Proto must stay where it was built.
        ctx.user = &io;
        ctx.read = MemIo::read;
        ctx.write = MemIo::write;
    }
};

Bytes key(uint8_t group, uint8_t number, uint8_t version)
{
    // The first 13 bytes are shared by the messages used here. Group and number name the message,
    // and a reply has the number after its request's, as 0E 03 and 0E 04 for the logout.
    return {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x0A, 0x0E, 0x10, 0x01, 0x01, 0x01, group, number, version};
}

Bytes be32(uint32_t v)
{
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes r;
    for (const auto &p : parts)
        r.insert(r.end(), p.begin(), p.end());
    return r;
}

// A packet with its length in the 0x83 form.
Bytes packet(const Bytes &k, const Bytes &value)
{
    // Three length bytes hold at most 2^24 - 1, so the cases with longer or malformed lengths put
    // their header together by hand.
    uint32_t n = static_cast<uint32_t>(value.size());
    return cat({k, {0x83, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)}, value});
}

const Bytes kUuid = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

TEST(Protocol, GetCpl2RequestPacketIsByteExact)
{
    Proto p;
    membuf b;
    membuf_init(&b);
    UuidRequest req;
    std::memcpy(req.cpl_uuid, kUuid.data(), 16);
    // The order matters: the sequence number first, then the fields through the descriptor's pack,
    // and last ProtocolEncode, which puts key and length in front of what is there. 4 + 16 bytes
    // give the length 0x14.
    p.ctx.pack.put_u32(&b, 5);
    ASSERT_EQ(ProtocolFindPack(&p.ctx, ID_GETCPL2)->pack(&p.ctx, &req, &b), 0);
    ASSERT_EQ(ProtocolEncode(&p.ctx, ID_GETCPL2, &b), 0);
    const Bytes expected = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x0A, 0x0E, 0x10, 0x01, 0x01, 0x01, 0x01,
                            0x03, 0x01, 0x83, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x05, 0x00, 0x11, 0x22, 0x33,
                            0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    EXPECT_EQ(Bytes(b.data, b.data + b.windex), expected);
    membuf_free(&b);
}

TEST(Protocol, RequestWithoutFieldsCarriesTheSequenceNumberAlone)
{
    Proto p;
    const uint32_t seq = ProtocolNextSequence();
    // The reply has to lie ready before the exchange starts, because the in-memory read cannot
    // wait for one.
    p.io.in = packet(key(0x0E, 0x04, 0), cat({be32(seq), {0x00}}));
    Empty req{}, rep{};
    ASSERT_EQ(ProtocolExchange(&p.ctx, ID_LOGOUT, &req, &rep), 0);
    EXPECT_EQ(p.io.out, cat({key(0x0E, 0x03, 0), {0x83, 0x00, 0x00, 0x04}, be32(seq)}));
    EXPECT_EQ(ProtocolNextSequence(), seq + 1);
}

TEST(Protocol, EachExchangeTakesTheNextSequenceNumber)
{
    Proto p;
    const uint32_t seq = ProtocolNextSequence();
    p.io.in = cat({packet(key(0x0E, 0x04, 0), cat({be32(seq), {0}})), packet(key(0x0E, 0x04, 0), cat({be32(seq + 1), {0}}))});
    Empty req{}, rep{};
    EXPECT_EQ(ProtocolExchange(&p.ctx, ID_LOGOUT, &req, &rep), 0);
    EXPECT_EQ(ProtocolExchange(&p.ctx, ID_LOGOUT, &req, &rep), 0);
    // Two requests of 16 + 4 + 4 bytes, so the sequence numbers start at 20 and 44.
    ASSERT_EQ(p.io.out.size(), 48u);
    EXPECT_EQ(Bytes(p.io.out.begin() + 20, p.io.out.begin() + 24), be32(seq));
    EXPECT_EQ(Bytes(p.io.out.begin() + 44, p.io.out.begin() + 48), be32(seq + 1));
}

// REPLY_GETCPLLIST with one UUID answering sequence number 5, as the server writes it.
const Bytes kCplListReply = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x0A, 0x0E, 0x10, 0x01, 0x01, 0x01, 0x01,
                             0x02, 0x00, 0x83, 0x00, 0x00, 0x1D, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x01,
                             0x00, 0x00, 0x00, 0x10, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99,
                             0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00};

// Handler that fills the reply record. The list comes from calloc and is handed over with the
// record; nothing in the test frees it.
int oneCpl(const void *, void *reply, void *)
{
    auto *r = static_cast<UuidListReply *>(reply);
    r->uuid_list = static_cast<MyUuid *>(std::calloc(1, sizeof(MyUuid)));
    std::memcpy(r->uuid_list[0].uuid, kUuid.data(), 16);
    r->count = 1;
    return 0;
}

TEST(Protocol, ServerWritesTheGetCplListReplyByteExact)
{
    // The entry with ID 0 ends the table.
    const srv_despatch_entry table[] = {{ID_GETCPLLIST, oneCpl, nullptr}, {0, nullptr, nullptr}};
    Proto p(table);
    p.io.in = packet(key(0x01, 0x01, 0), be32(5));
    p.io.chunk = 1; // the request arrives one byte at a time
    EXPECT_EQ(ProtocolServer(&p.ctx), 0);
    // Behind key and length come sequence number 5, count 1, item size 16, the UUID and status 0:
    // 4 + 4 + 4 + 16 + 1 = 29, the 0x1D of the length.
    EXPECT_EQ(p.io.out, kCplListReply);
}

TEST(Protocol, ServerAnswersAFailingHandlerWithStatusOne)
{
    auto fail = [](const void *, void *, void *) { return 7; };
    const srv_despatch_entry table[] = {{ID_LOGOUT, fail, nullptr}, {0, nullptr, nullptr}};
    Proto p(table);
    p.io.in = packet(key(0x0E, 0x03, 0), be32(9));
    // A failing handler is not a failure of the server: the call returns 0, and the handler's 7
    // reaches the client as the plain status 1.
    EXPECT_EQ(ProtocolServer(&p.ctx), 0);
    EXPECT_EQ(p.io.out, packet(key(0x0E, 0x04, 0), cat({be32(9), {0x01}})));
}

TEST(Protocol, ServerRefusesUnusablePackets)
{
    const srv_despatch_entry table[] = {{ID_LOGOUT, oneCpl, nullptr}, {0, nullptr, nullptr}};
    struct Case {
        // The last row announces 0x7F000000 bytes and supplies none. Its status is not the one for
        // a closed connection, so the refusal comes before the value is read.
        Bytes in;
        int status;
    } cases[] = {
        {cat({key(0x0E, 0x03, 0), {0x85, 0, 0, 0, 0, 4}, be32(1)}), SRV_PROTO_BADPACKET},
        {packet(key(0x01, 0x01, 0), be32(1)), SRV_PROTO_UNKNOWN},  // no handler
        {packet(key(0x7F, 0x01, 0), be32(1)), SRV_PROTO_UNKNOWN},  // no such key
        {cat({key(0x0E, 0x03, 0), {0x80}}), SRV_PROTO_LENGTH},      // zero length
        {cat({key(0x0E, 0x03, 0), {0x83, 0, 0}}), SRV_PROTO_IO},    // closed early
        {cat({key(0x0E, 0x03, 0), {0x84, 0x7F, 0, 0, 0}}), SRV_PROTO_BADPACKET}, // 2 GiB announced
    };
    for (const auto &c : cases) {
        Proto p(table);
        p.io.in = c.in;
        testing::internal::CaptureStdout();
        EXPECT_EQ(ProtocolServer(&p.ctx), c.status);
        testing::internal::GetCapturedStdout();
        // No reply goes out, not even one with a failure status. The caller learns of the refusal
        // from the return value alone.
        EXPECT_TRUE(p.io.out.empty());
    }
}

TEST(Protocol, ClientDecodesTheGetCplListReply)
{
    Proto p;
    const uint32_t seq = ProtocolNextSequence();
    Bytes reply = kCplListReply;
    // The sequence number sits behind the 16-byte key and the 4-byte length. The canned 5 is
    // replaced, since a reply with another number would be refused.
    std::copy_n(be32(seq).begin(), 4, reply.begin() + 20);
    p.io.in = reply;
    Empty req{};
    UuidListReply rep{};
    ASSERT_EQ(ProtocolExchange(&p.ctx, ID_GETCPLLIST, &req, &rep), 0);
    ASSERT_EQ(rep.count, 1u);
    EXPECT_EQ(Bytes(rep.uuid_list[0].uuid, rep.uuid_list[0].uuid + 16), kUuid);
    // The unpacked list belongs to the caller until this call, which also resets count and
    // pointer. A reply's ID is that of its request with ID_REPLY_FLAG set.
    ProtocolFreePack(&p.ctx, ID_GETCPLLIST | ID_REPLY_FLAG, &rep);
    EXPECT_EQ(rep.count, 0u);
    EXPECT_EQ(rep.uuid_list, nullptr);
}

TEST(Protocol, ListHeadersCarryTheRecordSizeNotTheWireSize)
{
    Proto p;
    struct Case {
        const srv_message_descriptor *element;
        // A null list counts as empty whatever count says: the last row passes 3 and expects count
        // 0, still followed by the item size.
        const void *items;
        uint32_t count;
        Bytes expected;
    };
    MyUuid two[2];
    for (int i = 0; i < 16; ++i) {
        two[0].uuid[i] = uint8_t(i);
        two[1].uuid[i] = uint8_t(0xF0 + i);
    }
    // Packs to 8 + 2 + 1 + 1 = 12 bytes, yet its header says 16, the size of the padded record in
    // memory. Reader and writer must agree on that figure, not on the packed one.
    JobItem job{0x0102030405060708ull, 0x0A0B, 0x0C, 0x0D};
    Marker marker{};
    // marker{} has zeroed the rest of the label, and the expected bytes take in all 16.
    std::memcpy(marker.label, "REEL 1", 6);
    marker.offset = 0x11223344;
    Bytes twoBytes(two[0].uuid, two[0].uuid + 16);
    twoBytes.insert(twoBytes.end(), two[1].uuid, two[1].uuid + 16);
    Bytes markerBytes(marker.label, marker.label + 16);
    markerBytes.insert(markerBytes.end(), {0x11, 0x22, 0x33, 0x44});
    const Case cases[] = {
        {&myUuidDesc, two, 2, cat({be32(2), be32(16), twoBytes})},
        {&jobItemDesc, &job, 1, cat({be32(1), be32(16), {1, 2, 3, 4, 5, 6, 7, 8, 0x0A, 0x0B, 0x0C, 0x0D}})},
        {&markerDesc, &marker, 1, cat({be32(1), be32(20), markerBytes})},
        {&myUuidDesc, nullptr, 3, cat({be32(0), be32(16)})},
    };
    for (const auto &c : cases) {
        membuf b;
        membuf_init(&b);
        EXPECT_EQ(ProtocolPackList(&p.ctx, c.items, c.count, c.element, &b), 0);
        EXPECT_EQ(Bytes(b.data, b.data + b.windex), c.expected) << c.element->name;
        // and back
        b.flags |= MEMBUF_FLAG_STATUS_BYTE;
        // Stands for the closing status of a reply. With the flag set, the unpacking must leave
        // exactly this byte unread.
        const uint8_t status = 0;
        membuf_write(&b, &status, 1);
        void *items = nullptr;
        uint32_t count = 99;
        EXPECT_EQ(ProtocolUnpackPackList(&p.ctx, &items, &count, c.element, &b), 0);
        EXPECT_EQ(count, c.items ? c.count : 0u);
        if (c.items) {
            EXPECT_EQ(std::memcmp(items, c.items, size_t(c.count) * c.element->NBytes), 0);
        }
        EXPECT_EQ(membuf_readable(&b), 1u);
        std::free(items);
        membuf_free(&b);
    }
}

TEST(Protocol, ScheduleIdentifiersAreReadLeastSignificantByteFirst)
{
    struct Case {
        // Eight bytes make one identifier, lowest byte first, so 02 01 00 and five more zeros are
        // 0x0102. The count is the size divided by 8 with the remainder dropped: 12 bytes give
        // one.
        Bytes value;
        std::vector<uint64_t> ids;
    } cases[] = {
        {{1, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE}, {1, 0xFEDCBA9876543210ull}},
        {{2, 1, 0, 0, 0, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD}, {0x0102}}, // 4 bytes left over
        {{}, {}},
    };
    for (const auto &c : cases) {
        Proto p;
        const uint32_t seq = ProtocolNextSequence();
        p.io.in = packet(key(0x04, 0x06, 0), cat({be32(seq), c.value, {0}}));
        ScheduleListRequest req{3, 4};
        ScheduleListReply rep{};
        ASSERT_EQ(ProtocolExchange(&p.ctx, ID_GETSCHEDULELIST, &req, &rep), 0);
        ASSERT_EQ(rep.count, c.ids.size());
        for (size_t i = 0; i < c.ids.size(); ++i)
            EXPECT_EQ(rep.schedule_ids[i], c.ids[i]);
        ProtocolFreePack(&p.ctx, ID_GETSCHEDULELIST | ID_REPLY_FLAG, &rep);
        // request: the two u64 fields big-endian after the sequence number
        EXPECT_EQ(Bytes(p.io.out.begin() + 24, p.io.out.end()),
                  (Bytes{0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 4}));
    }
}

// Replies that must fail, each with its status and what is printed.
TEST(Protocol, BrokenRepliesFailWithTheirStatus)
{
    struct Case {
        const char *what;
        uint32_t id;
        // Builds the reply from the sequence number the request is about to use, which is not
        // known until the case runs.
        Bytes (*reply)(uint32_t seq);
        int status;
        const char *printed; // nullptr: nothing
    } cases[] = {
        {"other sequence number", ID_GETSIZEOFCPL,
         [](uint32_t s) { return packet(key(0x01, 0x0E, 0), cat({be32(s + 1), Bytes(8, 1), {0}})); },
         SRV_PROTO_UNEXPECTED, nullptr},
        {"reply of another message", ID_GETSIZEOFCPL,
         [](uint32_t s) { return packet(key(0x0E, 0x04, 0), cat({be32(s), {0}})); }, SRV_PROTO_UNEXPECTED,
         "ERROR: Unexpected reply ID 32770\n"},
        {"status byte 1", ID_GETSIZEOFCPL,
         [](uint32_t s) { return packet(key(0x01, 0x0E, 0), cat({be32(s), Bytes(8, 1), {1}})); }, SRV_PROTO_FAILED,
         nullptr},
        {"length 0x80", ID_GETSIZEOFCPL, [](uint32_t) { return cat({key(0x01, 0x0E, 0), {0x80}}); },
         SRV_PROTO_UNEXPECTED, "ERROR: Failed to read KLV length\n"},
        {"five length bytes", ID_GETSIZEOFCPL,
         [](uint32_t) { return cat({key(0x01, 0x0E, 0), {0x85, 0, 0, 0, 0, 1}}); }, SRV_PROTO_UNEXPECTED,
         "ERROR: Failed to read KLV length\n"},
        {"16 MiB + 1", ID_GETSIZEOFCPL,
         [](uint32_t s) { return cat({key(0x01, 0x0E, 0), {0x84, 0x01, 0x00, 0x00, 0x01}, be32(s)}); },
         SRV_PROTO_LENGTH, "ERROR: FAILED - message decoding (error = 4)\n"},
        {"field short by 5 bytes", ID_GETSIZEOFCPL,
         [](uint32_t s) { return packet(key(0x01, 0x0E, 0), cat({be32(s), {1, 2, 3}, {0}})); }, SRV_PROTO_LENGTH,
         "ERROR: Unexpected length (expected 8: read 4)\n"},
        {"item size 17", ID_GETCPLLIST,
         [](uint32_t s) { return packet(key(0x01, 0x02, 0), cat({be32(s), be32(1), be32(17), Bytes(16, 7), {0}})); },
         SRV_PROTO_LENGTH, "ERROR: Unexpected pack item size!\n"},
        {"count beyond the value", ID_GETCPLLIST,
         [](uint32_t s) {
             // 0x10000000 items of 16 bytes are exactly 2^32, which wraps to 0 in 32 bits. The
             // count has to be held against the bytes present without such a product.
             return packet(key(0x01, 0x02, 0), cat({be32(s), be32(0x10000000), be32(16), Bytes(16, 7), {0}}));
         },
         SRV_PROTO_LENGTH, nullptr},
        {"closed in the value", ID_GETSIZEOFCPL,
         [](uint32_t s) {
             Bytes b = packet(key(0x01, 0x0E, 0), cat({be32(s), Bytes(8, 1), {0}}));
             // Cuts the status byte and two value bytes, while the length in the header still
             // counts them.
             b.resize(b.size() - 3);
             return b;
         },
         SRV_PROTO_IO, "ERROR: IOHandlerRead() FAILED - Read failure\n"},
        {"unknown key", ID_GETSIZEOFCPL,
         [](uint32_t s) { return packet(key(0x7F, 0x02, 0), cat({be32(s), Bytes(9, 1)})); }, SRV_PROTO_UNKNOWN,
         "ERROR: Unknown protocol UL key\n"},
    };
    for (const auto &c : cases) {
        Proto p;
        const uint32_t seq = ProtocolNextSequence();
        p.io.in = c.reply(seq);
        UuidRequest req{};
        UuidListReply rep{}; // large enough for every reply record used here
        testing::internal::CaptureStdout();
        EXPECT_EQ(ProtocolExchange(&p.ctx, c.id, &req, &rep), c.status) << c.what;
        const std::string out = testing::internal::GetCapturedStdout();
        // A given text may appear anywhere in the output. Without one, silence is demanded for an
        // unexpected or failed reply, but not for a wrong length.
        if (c.printed) {
            EXPECT_NE(out.find(c.printed), std::string::npos) << c.what << ": " << out;
        } else if (c.status == SRV_PROTO_UNEXPECTED || c.status == SRV_PROTO_FAILED) {
            EXPECT_EQ(out, "") << c.what;
        }
        // After a failure the record holds no list, so there is nothing for the caller to free.
        EXPECT_EQ(rep.count, 0u) << c.what;
        EXPECT_EQ(rep.uuid_list, nullptr) << c.what;
    }
}

TEST(Protocol, UnknownKeyIsDrainedSoTheNextReplyIsRead)
{
    Proto p;
    const uint32_t seq = ProtocolNextSequence();
    // The packet with the unknown key must be read away to the end, or its 11 value bytes would be
    // taken for the next header. The failed exchange also uses up its sequence number, hence seq +
    // 1 in the second packet.
    p.io.in = cat({packet(key(0x7F, 0x02, 0), Bytes(11, 0xEE)),
                   packet(key(0x01, 0x0E, 0), cat({be32(seq + 1), {0, 0, 0, 0, 0, 0, 0x12, 0x34}, {0}}))});
    // 11 is no multiple of 3, so draining has to cope with a last short piece.
    p.io.chunk = 3;
    UuidRequest req{};
    SizeReply rep{};
    testing::internal::CaptureStdout();
    EXPECT_EQ(ProtocolExchange(&p.ctx, ID_GETSIZEOFCPL, &req, &rep), SRV_PROTO_UNKNOWN);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ProtocolExchange(&p.ctx, ID_GETSIZEOFCPL, &req, &rep), 0);
    EXPECT_EQ(rep.size, 0x1234u);
}

TEST(Protocol, LengthIsReadInAnyForm)
{
    // Form 0 is a single length byte, form n is 0x80 | n and n big-endian bytes. The value has 4 +
    // 8 + 1 = 13 bytes, so form 3 gives 83 00 00 0D.
    for (int form : {0, 1, 2, 3, 4}) {
        Proto p;
        const uint32_t seq = ProtocolNextSequence();
        Bytes value = cat({be32(seq), {0, 0, 0, 0, 0, 0, 0, 42}, {0}});
        Bytes len;
        if (form == 0)
            len = {uint8_t(value.size())};
        else {
            len.push_back(uint8_t(0x80 | form));
            for (int i = form - 1; i >= 0; --i)
                len.push_back(uint8_t(value.size() >> (8 * i)));
        }
        p.io.in = cat({key(0x01, 0x0E, 0), len, value});
        UuidRequest req{};
        SizeReply rep{};
        EXPECT_EQ(ProtocolExchange(&p.ctx, ID_GETSIZEOFCPL, &req, &rep), 0) << form;
        EXPECT_EQ(rep.size, 42u);
        EXPECT_EQ(p.io.pos, p.io.in.size()); // nothing read past the packet
    }
}

TEST(Protocol, RequestLongerThanTheLengthFieldIsNotSent)
{
    Proto p;
    Block req{};
    std::vector<uint8_t> data(16777212, 0x5A); // + 4 bytes of sequence number = 2^24
    req.data = data.data();
    req.count = static_cast<uint32_t>(data.size());
    Block rep{};
    testing::internal::CaptureStdout();
    // 2^24 needs a fourth length byte. The refusal has to come before the first write, because a
    // packet once begun cannot be taken back.
    EXPECT_EQ(ProtocolExchange(&p.ctx, ID_SENDS9P, &req, &rep), SRV_PROTO_LENGTH);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(p.io.out.empty());
    // one byte less still fits
    req.count -= 1;
    // Asked after the refused exchange, so it is right whether or not that one used up a number.
    const uint32_t seq = ProtocolNextSequence();
    p.io.in = packet(key(0x09, 0x02, 0), cat({be32(seq), {1, 2}, {0}}));
    EXPECT_EQ(ProtocolExchange(&p.ctx, ID_SENDS9P, &req, &rep), 0);
    // 16777211 data bytes and the sequence number make 2^24 - 1, the largest length that the three
    // bytes can carry.
    ASSERT_EQ(p.io.out.size(), 16u + 4u + 16777215u);
    EXPECT_EQ(Bytes(p.io.out.begin() + 16, p.io.out.begin() + 20), (Bytes{0x83, 0xFF, 0xFF, 0xFF}));
    ASSERT_EQ(rep.count, 2u);
    EXPECT_EQ(rep.data[1], 2);
    ProtocolFreePack(&p.ctx, ID_SENDS9P | ID_REPLY_FLAG, &rep);
}

TEST(Protocol, LookupsByIdAndKey)
{
    Proto p;
    EXPECT_STREQ(ProtocolFindPack(&p.ctx, ID_GETCPLLIST | ID_REPLY_FLAG)->name, "REPLY_GETCPLLIST");
    // An ID without a descriptor gives null, so a caller has to check before it uses the result.
    EXPECT_EQ(ProtocolFindPack(&p.ctx, 999), nullptr);
    EXPECT_EQ(ProtocolKeyToId(&p.ctx, key(0x01, 0x03, 1).data()), ID_GETCPL2);
    testing::internal::CaptureStdout();
    // The version byte is part of the match: the same group and number with version 2 name no
    // message.
    EXPECT_EQ(ProtocolKeyToId(&p.ctx, key(0x01, 0x03, 2).data()), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: Unknown protocol UL key\n");
}

} // namespace

} // namespace protocol_test_unit
