/*
 * Tests the message catalogue by packing records into wire bytes and decoding them back. The
 * fixture sets up one protocol context for each test, and its helpers wrap the descriptor
 * functions at three levels: fields alone, decoding of a value, and a whole framed packet. The
 * first tests compare packets and field blocks with byte strings written out by hand, then others
 * check failures, stated sizes, keys and the order of the message table. The last part runs a
 * parameterised round trip over the descriptor table and the list element descriptors, walking
 * each record through its field table. Records own their lists after decoding, so a test that
 * decodes a list frees it before reusing the record.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "catalog.h"
#include "cinema_canned.h"
#include "klvfixed.h"
#include "membuf.h"
#include "protocol.h"

namespace catalog_test_unit {

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the bytes written so far, from the start of the buffer up to the write index. The copy
// stays valid after the caller frees the buffer.
Bytes held(const membuf &b) { return Bytes(b.data, b.data + b.windex); }

// Joins the parts in order, so that an expected packet can be written as key, length, sequence
// number and fields on separate lines.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Parentheses matter here: they select the constructor that makes n copies of v, where braces
// would be read as a list of two elements.
Bytes repeat(uint8_t v, size_t n) { return Bytes(n, v); }

// All sixteen bytes differ, so a swapped, shifted or truncated identifier cannot compare equal.
const Bytes kUuid = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                     0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

class Catalog : public ::testing::Test {
protected:
    void SetUp() override { ProtocolInit(&ctx, PackerTbl, &srv_field_codec, nullptr); }

    // Packs the fields alone, with no key, length, sequence number or status byte. It returns a
    // value, so it must use EXPECT macros: the ASSERT ones need a function returning void.
    Bytes pack(const srv_message_descriptor &d, const void *rec)
    {
        membuf b;
        membuf_init(&b);
        EXPECT_EQ(d.pack(&ctx, rec, &b), 0);
        EXPECT_EQ(membuf_status(&b), 0);
        Bytes out = held(b);
        membuf_free(&b);
        return out;
    }

    // Decodes a value as the exchange does: a reply carries a trailing
    // status byte that the fields must leave in place.
    int unpack(const srv_message_descriptor &d, void *rec, const Bytes &value, bool reply, uint32_t *left = nullptr)
    {
        // The value passed in leaves out the sequence number, so decoding starts at the first
        // field.
        membuf b;
        membuf_init(&b);
        membuf_write(&b, value.data(), static_cast<uint32_t>(value.size()));
        // The flag tells the decoder that the last byte is not field data. Tests of replies
        // therefore find one readable byte left after a full decode.
        if (reply) {
            uint8_t status = 0;
            membuf_write(&b, &status, 1);
            b.flags |= MEMBUF_FLAG_STATUS_BYTE;
        }
        // Callers pass records with indeterminate contents, so init has to run before the decoder.
        // It also overwrites any list pointer still in the record, which is why a caller frees a
        // decoded list before passing the same record again.
        d.init(rec);
        int st = d.unpack(&ctx, rec, &b);
        // The count of unread bytes has to be taken before the buffer is freed.
        if (left)
            *left = membuf_readable(&b);
        membuf_free(&b);
        return st;
    }

    // A whole packet: sequence number, fields, optional status byte, framed.
    Bytes packet(const srv_message_descriptor &d, const void *rec, uint32_t seq, bool reply)
    {
        membuf b;
        membuf_init(&b);
        // Order matters: the sequence number goes in first and the status byte last, and only then
        // is the buffer framed, so that the encoded length covers all three parts.
        klvfixed_put_u32(&b, seq);
        d.pack(&ctx, rec, &b);
        if (reply)
            klvfixed_put_u8(&b, 0);
        // Framing works on the same buffer, which afterwards holds the 16-byte key and 4-byte
        // length ahead of the body.
        EXPECT_EQ(ProtocolEncode(&ctx, d.id, &b), 0);
        Bytes out = held(b);
        membuf_free(&b);
        return out;
    }

    srv_protocol ctx;
};

// The length 0x14 is 20: 4 bytes of sequence number and 16 of UUID. A request carries no status
// byte.
TEST_F(Catalog, GetCpl2RequestPacketIsTheWorkedExample)
{
    CMD_GETCPL2 req{};
    memcpy(req.cpl_uuid, kUuid.data(), 16);
    const Bytes expected = cat({{0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x0A, 0x0E, 0x10, 0x01, 0x01, 0x01,
                                 0x01, 0x03, 0x01},
                                {0x83, 0x00, 0x00, 0x14},
                                {0x00, 0x00, 0x00, 0x05},
                                kUuid});
    EXPECT_EQ(packet(CMD_GETCPL2_Descriptor, &req, 5, false), expected);
}

TEST_F(Catalog, GetCplListReplyIsTheWorkedExample)
{
    const Bytes key = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x0A,
                       0x0E, 0x10, 0x01, 0x01, 0x01, 0x01, 0x02, 0x00};
    // A list is its count, then its item size, then the items: here 1, 16 and one UUID, 24 bytes
    // in all. With 4 bytes of sequence number and 1 of status the length is 29, or 0x1D.
    const Bytes fields = cat({{0x00, 0x00, 0x00, 0x01}, {0x00, 0x00, 0x00, 0x10}, kUuid});
    const Bytes expected = cat({key, {0x83, 0x00, 0x00, 0x1D}, {0x00, 0x00, 0x00, 0x05}, fields, {0x00}});

    MYUUID item;
    memcpy(item.uuid, kUuid.data(), 16);
    // The list points at a local item, so this record must not go to the Free function; only the
    // decoded copy below owns its block.
    REPLY_GETCPLLIST rep{};
    rep.uuid_list_count = 1;
    rep.uuid_list = &item;
    EXPECT_EQ(packet(REPLY_GETCPLLIST_Descriptor, &rep, 5, true), expected);

    REPLY_GETCPLLIST back;
    uint32_t left = 0;
    ASSERT_EQ(unpack(REPLY_GETCPLLIST_Descriptor, &back, fields, true, &left), 0);
    // The one byte left over is the status byte, which the list decoder must not consume.
    EXPECT_EQ(left, 1u);
    ASSERT_EQ(back.uuid_list_count, 1u);
    EXPECT_EQ(Bytes(back.uuid_list[0].uuid, back.uuid_list[0].uuid + 16), kUuid);
    REPLY_GETCPLLIST_Free(&back);
    EXPECT_EQ(back.uuid_list, nullptr);
}

// A long list is packed in place: the same bytes as item by item, framed
// with the three-byte length.
TEST_F(Catalog, LongListReplyPacketsByteForByte)
{
    const uint32_t n = 100000;
    std::vector<MYUUID> items(n);
    // Twelve leading bytes: sequence number 9, count 100000 (0x000186A0) and item size 16.
    Bytes body = {0x00, 0x00, 0x00, 0x09, 0x00, 0x01, 0x86, 0xA0, 0x00, 0x00, 0x00, 0x10};
    for (uint32_t i = 0; i < n; ++i) {
        // Writes the index into the UUID four times, low byte first, so each item is distinct and
        // a misplaced or repeated item shows up. Item 258 (0x0102) starts 02 01 00 00.
        for (int k = 0; k < 16; ++k)
            items[i].uuid[k] = static_cast<uint8_t>(i >> (8 * (k % 4)));
        body.insert(body.end(), items[i].uuid, items[i].uuid + 16);
    }
    body.push_back(0x00);
    const uint32_t len = static_cast<uint32_t>(body.size()); // 1,600,013
    const Bytes expected = cat({{0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x0A, 0x0E, 0x10, 0x01, 0x01, 0x01,
                                 0x01, 0x02, 0x00},
                                {0x83, static_cast<uint8_t>(len >> 16), static_cast<uint8_t>(len >> 8),
                                 static_cast<uint8_t>(len)},
                                body});
    REPLY_GETCPLLIST rep{};
    rep.uuid_list_count = n;
    rep.uuid_list = items.data();
    EXPECT_EQ(packet(REPLY_GETCPLLIST_Descriptor, &rep, 9, true), expected);
}

// Whole packets of a login, a schedule add and a remote ingest, byte by byte.
TEST_F(Catalog, LoginScheduleAddAndIngestPackets)
{
    // The record starts zeroed and the text is copied without a terminator, so the zero padding
    // comes from the initialiser. Both texts fill 16 bytes on the wire: 4 + 16 + 16 gives the
    // length 36, or 0x24.
    CMD_LOGIN login{};
    memcpy(login.user_name, "operator", 8);
    memcpy(login.password, "secret", 6);
    EXPECT_EQ(packet(CMD_LOGIN_Descriptor, &login, 7, false),
              cat({{0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x0A, 0x0E, 0x10, 0x01, 0x01, 0x01, 0x0E, 0x01, 0x00},
                   {0x83, 0x00, 0x00, 0x24},
                   {0x00, 0x00, 0x00, 0x07},
                   {'o', 'p', 'e', 'r', 'a', 't', 'o', 'r'}, repeat(0, 8),
                   {'s', 'e', 'c', 'r', 'e', 't'}, repeat(0, 10)}));
    REPLY_LOGIN lrep;
    uint32_t left = 0;
    ASSERT_EQ(unpack(REPLY_LOGIN_Descriptor, &lrep, {0x01, 0x02}, true, &left), 0);
    EXPECT_EQ(lrep.u8_a, 1);
    EXPECT_EQ(lrep.u8_b, 2);
    EXPECT_EQ(left, 1u);

    // The length 0x9C is 156: 4 of sequence number, 16 of UUID, 8 of start time and 128 of title.
    // The 7 letters of the title are followed by 121 zeros.
    CMD_ADDSCHEDULE add{};
    memcpy(add.spl_uuid, kUuid.data(), 16);
    add.start_time = 1700000000; // 2023-11-14T22:13:20Z
    memcpy(add.title, "Matinee", 7);
    EXPECT_EQ(packet(CMD_ADDSCHEDULE_Descriptor, &add, 0x0102, false),
              cat({{0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x0A, 0x0E, 0x10, 0x01, 0x01, 0x01, 0x04, 0x01, 0x00},
                   {0x83, 0x00, 0x00, 0x9C},
                   {0x00, 0x00, 0x01, 0x02},
                   kUuid,
                   {0x00, 0x00, 0x00, 0x00, 0x65, 0x53, 0xF1, 0x00},
                   {'M', 'a', 't', 'i', 'n', 'e', 'e'}, repeat(0, 121)}));

    CMD_INGESTREMOTEASSET ingest{};
    // Integers go out high byte first, so this value leaves as 01 00 00 0A, while port 8080 leaves
    // as 1F 90.
    ingest.ip_address = 0x0100000A; // 10.0.0.1 with its first octet in the low byte
    ingest.port = 8080;
    memcpy(ingest.text_a, "alpha", 5);
    memcpy(ingest.text_b, "beta", 4);
    uint8_t path[10];
    memcpy(path, "/dcp/reel1", 10);
    // The path is borrowed from a local array and has no terminator, so path_count alone sets its
    // extent. On the wire it has neither a count nor an item size before it and simply runs to the
    // end: 4 + 4 + 2 + 16 + 16 + 10 gives 52, or 0x34.
    ingest.path = path;
    ingest.path_count = 10;
    EXPECT_EQ(packet(CMD_INGESTREMOTEASSET_Descriptor, &ingest, 3, false),
              cat({{0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x0A, 0x0E, 0x10, 0x01, 0x01, 0x01, 0x07, 0x05, 0x00},
                   {0x83, 0x00, 0x00, 0x34},
                   {0x00, 0x00, 0x00, 0x03},
                   {0x01, 0x00, 0x00, 0x0A},
                   {0x1F, 0x90},
                   {'a', 'l', 'p', 'h', 'a'}, repeat(0, 11),
                   {'b', 'e', 't', 'a'}, repeat(0, 12),
                   {'/', 'd', 'c', 'p', '/', 'r', 'e', 'e', 'l', '1'}}));
}

// The item size in a list header comes from the element's stated size. For the job item it is 16
// although its fields take 8 + 2 + 1 + 1 = 12 bytes, so a reader cannot use it as the wire stride
// there. For the other elements in this test the two sizes agree.
TEST_F(Catalog, ListsCarryTheStatedItemSizeNotTheWireSize)
{
    // One job: count 1, item size 16, then 12 bytes of fields.
    JOB_ITEM job{0x0102030405060708ull, 0x090A, 0x0B, 0x0C};
    REPLY_INGESTGETJOBLIST jobs{};
    jobs.job_list_count = 1;
    jobs.job_list = &job;
    EXPECT_EQ(pack(REPLY_INGESTGETJOBLIST_Descriptor, &jobs),
              (Bytes{0, 0, 0, 1, 0, 0, 0, 16, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));

    MARKER markers[2] = {};
    memset(markers[0].label, 'A', 16);
    markers[0].offset = 0x11223344;
    memset(markers[1].label, 'B', 16);
    markers[1].offset = 7;
    REPLY_GETCPLMARKER m{};
    m.marker_list_count = 2;
    m.marker_list = markers;
    EXPECT_EQ(pack(REPLY_GETCPLMARKER_Descriptor, &m),
              cat({{0, 0, 0, 2, 0, 0, 0, 20}, repeat('A', 16), {0x11, 0x22, 0x33, 0x44}, repeat('B', 16),
                   {0, 0, 0, 7}}));

    PLAYBACK_ELEMENT_STATUS el[2] = {};
    memset(el[0].uuid, 1, 16);
    el[0].status = 9;
    memset(el[1].uuid, 2, 16);
    el[1].status = 8;
    REPLY_SHOWELEMENTSSTATUS s{};
    s.element_list_count = 2;
    s.element_list = el;
    EXPECT_EQ(pack(REPLY_SHOWELEMENTSSTATUS_Descriptor, &s),
              cat({{0, 0, 0, 2, 0, 0, 0, 17}, repeat(1, 16), {9}, repeat(2, 16), {8}}));

    ASSET_COUNTER counter{5, 6};
    REPLY_GETASSETCOUNTER c{};
    c.counter_list_count = 1;
    c.counter_list = &counter;
    EXPECT_EQ(pack(REPLY_GETASSETCOUNTER_Descriptor, &c), (Bytes{0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0, 5, 0, 0, 0, 6}));

    // Two UUIDs: count 2, item size 16 and 32 bytes.
    MYUUID two[2];
    memset(two, 0x5A, sizeof two);
    REPLY_GETCPLLIST l{};
    l.uuid_list_count = 2;
    l.uuid_list = two;
    EXPECT_EQ(pack(REPLY_GETCPLLIST_Descriptor, &l), cat({{0, 0, 0, 2, 0, 0, 0, 16}, repeat(0x5A, 32)}));
}

// A list in the middle of a record moves every field behind it. Without items, the 8-byte list
// header sits at 168 and the next field at 176; three UUIDs add 48 bytes, which moves that field
// to 224.
TEST_F(Catalog, GetCpl2FieldsFollowTheList)
{
    MYUUID three[3];
    memset(three, 0x33, sizeof three);
    REPLY_GETCPL2 rep{};
    rep.u8_f = 0x66;
    rep.u8_g = 0xAB;
    rep.u32_h = 0xDEADBEEF;
    Bytes empty = pack(REPLY_GETCPL2_Descriptor, &rep);
    ASSERT_EQ(empty.size(), 176u + 54u);
    EXPECT_EQ(empty[167], 0x66);
    // An empty list still writes its header, with count 0 and item size 16.
    EXPECT_EQ(Bytes(empty.begin() + 168, empty.begin() + 176), (Bytes{0, 0, 0, 0, 0, 0, 0, 16}));
    EXPECT_EQ(empty[176], 0xAB);

    rep.uuid_list_count = 3;
    rep.uuid_list = three;
    Bytes full = pack(REPLY_GETCPL2_Descriptor, &rep);
    ASSERT_EQ(full.size(), 224u + 54u);
    EXPECT_EQ(full[224], 0xAB);
    EXPECT_EQ(Bytes(full.end() - 4, full.end()), (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
}

// These arrays have no count on the wire. The decoder derives it from the bytes that remain, less
// the status byte: 16 bytes of 8-byte identifiers give a count of 2.
TEST_F(Catalog, RawArraysRunToTheStatusByte)
{
    const Bytes ids = {1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
    REPLY_GETSCHEDULELIST rep;
    uint32_t left = 0;
    ASSERT_EQ(unpack(REPLY_GETSCHEDULELIST_Descriptor, &rep, ids, true, &left), 0);
    EXPECT_EQ(left, 1u);
    ASSERT_EQ(rep.schedule_ids_count, 2u);
    EXPECT_EQ(Bytes(rep.schedule_ids, rep.schedule_ids + 16), ids);
    // The same record is decoded into again below, and init would overwrite the pointer, so the
    // block must be released first.
    REPLY_GETSCHEDULELIST_Free(&rep);

    // 12 bytes hold one 8-byte identifier; the rest is ignored.
    ASSERT_EQ(unpack(REPLY_GETSCHEDULELIST_Descriptor, &rep, Bytes(ids.begin(), ids.begin() + 12), true), 0);
    EXPECT_EQ(rep.schedule_ids_count, 1u);
    REPLY_GETSCHEDULELIST_Free(&rep);

    // An empty document: the value is the sequence number and the status byte.
    REPLY_RETRCPL doc;
    ASSERT_EQ(unpack(REPLY_RETRCPL_Descriptor, &doc, {}, true, &left), 0);
    EXPECT_EQ(doc.data_count, 0u);
    EXPECT_EQ(left, 1u);
    REPLY_RETRCPL_Free(&doc);
}

TEST_F(Catalog, ShortFieldsAndWrongItemSizesFail)
{
    REPLY_GETSIZEOFCPL size;
    // Google Test allows one stdout capture at a time, so each capture has to be ended before the
    // next one begins.
    testing::internal::CaptureStdout();
    EXPECT_EQ(unpack(REPLY_GETSIZEOFCPL_Descriptor, &size, {1, 2, 3}, true), 4);
    std::string out = testing::internal::GetCapturedStdout();
    // The 4 bytes reported are the 3 supplied plus the status byte. Nothing is stored when the
    // field is short, so the size stays at zero.
    EXPECT_NE(out.find("ERROR: Unexpected length (expected 8: read 4)"), std::string::npos) << out;
    EXPECT_EQ(size.size, 0u);

    REPLY_GETCPLLIST list;
    testing::internal::CaptureStdout();
    // The 17 bytes of item data match the stated item size, so it is the mismatch with the 16-byte
    // UUID element that causes the failure, not a lack of data.
    EXPECT_EQ(unpack(REPLY_GETCPLLIST_Descriptor, &list, cat({{0, 0, 0, 1, 0, 0, 0, 17}, repeat(9, 17)}), true), 4);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ERROR: Unexpected pack item size!"), std::string::npos) << out;
    // A refused list leaves the record empty with a null pointer, so the record can be decoded
    // into again without a Free.
    EXPECT_EQ(list.uuid_list_count, 0u);
    EXPECT_EQ(list.uuid_list, nullptr);

    // A count that the remaining bytes cannot hold is refused before any
    // allocation of that size.
    testing::internal::CaptureStdout();
    EXPECT_NE(unpack(REPLY_GETCPLLIST_Descriptor, &list, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 16}, true), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(list.uuid_list_count, 0u);
    EXPECT_EQ(list.uuid_list, nullptr);

    // Every field is attempted: a value with nothing in it reports no data.
    REPLY_GETDATADISKSPACEUSAGE disk;
    testing::internal::CaptureStdout();
    // An empty value gives 5, distinct from the 4 of a field that is cut short. No status byte is
    // added here, so the buffer really holds nothing.
    EXPECT_EQ(unpack(REPLY_GETDATADISKSPACEUSAGE_Descriptor, &disk, {}, false), 5);
    testing::internal::GetCapturedStdout();
}

// The stated size and field count of one descriptor. The stated size is a catalogue figure and
// need not equal the wire size: REPLY_GETSCHEDULE states 176 but packs to 169 bytes.
struct SizeCase {
    const srv_message_descriptor *d;
    uint32_t nbytes;
    uint32_t nfields;
};

TEST_F(Catalog, StatedRecordSizesAndFieldCounts)
{
    const SizeCase cases[] = {
        {&REPLY_GETCPL2_Descriptor, 236, 30},
        {&REPLY_WHOAMI_Descriptor, 17, 2},
        {&CMD_LOGOUT_Descriptor, 0, 0},
        {&REPLY_SHOWSTATUS_Descriptor, 84, 9},
        {&REPLY_GETSCHEDULE_Descriptor, 176, 6},
        {&CMD_GET_SM_LOG_Descriptor, 64, 8},
        {&REPLY_GETKDM_Descriptor, 56, 5},
        {&MYUUID_Descriptor, 16, 1},
        {&PLAYBACK_ELEMENT_STATUS_Descriptor, 17, 2},
        {&JOB_ITEM_Descriptor, 16, 4},
        {&ASSET_COUNTER_Descriptor, 8, 2},
        {&MARKER_Descriptor, 20, 2},
    };
    for (const SizeCase &c : cases) {
        EXPECT_EQ(c.d->NBytes, c.nbytes) << c.d->name;
        EXPECT_EQ(c.d->NFields, c.nfields) << c.d->name;
        // Only a lower bound: the record in memory may be larger than the stated size but must not
        // be smaller.
        EXPECT_GE(srv_message_record_size(c.d), c.nbytes) << c.d->name;
    }
}

// The number of bytes the fields take when the record is all zeros, so lists and arrays have no
// items.
struct WireCase {
    const srv_message_descriptor *d;
    size_t bytes;
};

// Zeroed records show the fixed part of each layout. CMD_INGESTREMOTEASSET gives 4 + 2 + 16 + 16 =
// 38 because its path is empty and adds nothing.
TEST_F(Catalog, WireSizesOfZeroedRecords)
{
    const WireCase cases[] = {
        {&CMD_ADDSCHEDULE_Descriptor, 152},  {&REPLY_GETSCHEDULE_Descriptor, 169},
        {&REPLY_GETPRODUCTINFO_Descriptor, 56}, {&CMD_SETDATETIME_Descriptor, 33},
        {&REPLY_GETDATADISKSPACEUSAGE_Descriptor, 24}, {&CMD_GET_SM_LOG_Descriptor, 58},
        {&REPLY_SHOWSTATUS_Descriptor, 81},  {&CMD_INGESTREMOTEASSET_Descriptor, 38},
        {&CMD_JUMPFORWARD_Descriptor, 4},    {&CMD_GETCPL2_Descriptor, 16},
        {&CMD_LOGOUT_Descriptor, 0},         {&REPLY_PING_Descriptor, 0},
        {&REPLY_STORCPL_Descriptor, 0},      {&REPLY_INGESTGETSTATUS_Descriptor, 139},
        {&REPLY_GETLOGLASTID_Descriptor, 12}, {&CMD_GETLOG_Descriptor, 24},
    };
    for (const WireCase &c : cases) {
        // The extra byte keeps the vector non-empty for any record size, so data() always points
        // at real storage.
        std::vector<uint8_t> rec(srv_message_record_size(c.d) + 1, 0);
        EXPECT_EQ(pack(*c.d, rec.data()).size(), c.bytes) << c.d->name;
    }
}

// Identifier and the last three key bytes of one message. The first 13 bytes are the same for all
// messages listed, so they are checked once against a common prefix.
struct KeyCase {
    const srv_message_descriptor *d;
    uint32_t id;
    uint8_t group, number, version;
};

// A second form of a message keeps group and number and changes the version: CMD_GETCPL and
// CMD_GETCPL2 both use 01 03, with versions 0 and 1. The identifiers still differ, 11 and 12, so a
// lookup by key has to compare the last byte too.
TEST_F(Catalog, KeysAndIds)
{
    const KeyCase cases[] = {
        {&CMD_LOGIN_Descriptor, 1, 0x0E, 0x01, 0},
        {&REPLY_LOGIN_Descriptor, 0x8001, 0x0E, 0x02, 0},
        {&CMD_GETCPL_Descriptor, 11, 0x01, 0x03, 0},
        {&CMD_GETCPL2_Descriptor, 12, 0x01, 0x03, 1},
        {&REPLY_GETKDM2_Descriptor, 0x8013, 0x02, 0x04, 1},
        {&CMD_DELETECPL_Descriptor, 27, 0x01, 0x05, 0},
        {&CMD_SKIPTOEVENT_Descriptor, 35, 0x03, 0x21, 0},
        {&REPLY_GETPLAYBACKLOCK2_Descriptor, 0x8033, 0x03, 0x2A, 1},
        {&CMD_INGESTCANCEL_Descriptor, 79, 0x07, 0x07, 0},
        {&CMD_INGESTCANCELJOB_Descriptor, 83, 0x07, 0x17, 0},
        {&CMD_GETTLSPROTOCOLVERSION_Descriptor, 103, 0x05, 0x05, 0},
        {&REPLY_SENDS9P_Descriptor, 0x8061, 0x09, 0x02, 0},
        {&CMD_LOAD_SPL_PROGRESS_Descriptor, 132, 0x03, 0x31, 0},
        {&REPLY_GETLOGLASTID_Descriptor, 0x8086, 0x11, 0x04, 0},
    };
    const Bytes prefix = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x0A, 0x0E, 0x10, 0x01, 0x01, 0x01};
    for (const KeyCase &c : cases) {
        EXPECT_EQ(c.d->id, c.id) << c.d->name;
        EXPECT_EQ(Bytes(c.d->key, c.d->key + 13), prefix) << c.d->name;
        EXPECT_EQ(c.d->key[13], c.group) << c.d->name;
        EXPECT_EQ(c.d->key[14], c.number) << c.d->name;
        EXPECT_EQ(c.d->key[15], c.version) << c.d->name;
    }
    // List elements take the identifiers 0x8087 to 0x808B, directly after the last reply, 0x8086.
    // Their keys lack the common prefix: the first byte counts from 1 to 5 and the rest are zero.
    // The array order must follow the identifiers.
    const srv_message_descriptor *elements[] = {&MYUUID_Descriptor, &PLAYBACK_ELEMENT_STATUS_Descriptor,
                                                &JOB_ITEM_Descriptor, &ASSET_COUNTER_Descriptor, &MARKER_Descriptor};
    for (uint8_t i = 0; i < 5; ++i) {
        EXPECT_EQ(elements[i]->id, 0x8087u + i);
        EXPECT_EQ(elements[i]->key[0], i + 1);
        EXPECT_EQ(Bytes(elements[i]->key + 1, elements[i]->key + 16), repeat(0, 15));
        EXPECT_EQ(srv_element_descriptor(0x8087u + i), elements[i]);
    }
}

TEST_F(Catalog, TableHoldsEveryRequestFollowedByItsReply)
{
    std::set<Bytes> keys;
    size_t n = 0;
    // The table ends with a null entry, which is what stops this count.
    while (PackerTbl[n])
        ++n;
    // This has to be an ASSERT, because the loop below indexes 134 pairs without looking for the
    // end of the table.
    ASSERT_EQ(n, 268u);
    for (uint32_t k = 0; k < 134; ++k) {
        // Request k + 1 sits at index 2k and its reply right after it. For k = 11 these are
        // entries 22 and 23, with identifiers 12 and 0x800C.
        const srv_message_descriptor *req = PackerTbl[2 * k];
        const srv_message_descriptor *rep = PackerTbl[2 * k + 1];
        EXPECT_EQ(req->id, k + 1);
        EXPECT_EQ(rep->id, (k + 1) | 0x8000u);
        // Dropping the four characters of "CMD_" and adding "REPLY_" must give the reply's name,
        // so a pair with mismatched entries is caught even if the identifiers fit.
        EXPECT_EQ(std::string(rep->name), "REPLY_" + std::string(req->name).substr(4)) << req->name;
        EXPECT_EQ(std::string(req->name).substr(0, 4), "CMD_");
        EXPECT_EQ(rep->key[13], req->key[13]);
        // Requests have odd numbers and each reply takes the next even one, so the two never share
        // a key within a group.
        EXPECT_EQ(rep->key[14], req->key[14] + 1);
        EXPECT_EQ(rep->key[15], req->key[15]);
        EXPECT_EQ(req->key[14] % 2, 1) << req->name;
        keys.insert(Bytes(req->key, req->key + 16));
        keys.insert(Bytes(rep->key, rep->key + 16));
        EXPECT_EQ(ProtocolFindPack(&ctx, req->id), req);
        EXPECT_EQ(ProtocolKeyToId(&ctx, req->key), req->id);
    }
    // A set drops duplicates, so reaching 268 proves that no two messages share a key.
    EXPECT_EQ(keys.size(), 268u);
}

// ---- Round trip of every descriptor, filled through its field table ----

class RoundTrip : public Catalog, public ::testing::WithParamInterface<const srv_message_descriptor *> {};

TEST_P(RoundTrip, PacksAndUnpacksEveryField)
{
    const srv_message_descriptor *d = GetParam();
    ASSERT_NE(srv_message_fields(d), nullptr);
    const uint32_t size = srv_message_record_size(d);
    ASSERT_GT(size, 0u);
    // Vectors of bytes start at zero. The third one is never written and serves as the reference
    // for a cleared record at the end.
    std::vector<uint8_t> a(size), b(size), zero(size);
    d->init(a.data());
    tavrel::sim::fillPattern(d, a.data());
    const Bytes wire = pack(*d, a.data());

    // Requests decode on the server side without a status byte, replies
    // with one.
    const bool reply = (d->id & ID_REPLY_FLAG) && d->id < 0x8087;
    uint32_t left = 0;
    ASSERT_EQ(unpack(*d, b.data(), wire, reply, &left), 0) << d->name;
    EXPECT_EQ(left, reply ? 1u : 0u) << d->name;
    // Packing the decoded record again must give the same bytes, which also covers the order of
    // fields and the list headers.
    EXPECT_EQ(pack(*d, b.data()), wire) << d->name;

    // Fixed fields come back byte for byte; lists and arrays item by item.
    for (const srv_field_info *f = srv_message_fields(d); f->kind != SRV_FIELD_END; ++f) {
        if (f->kind == SRV_FIELD_LIST || f->kind == SRV_FIELD_ARRAY) {
            uint32_t ca, cb;
            uint8_t *pa, *pb;
            // The records are plain byte buffers, so counts and pointers are copied out with
            // memcpy rather than read through a cast pointer. For these two kinds, offset locates
            // the 32-bit count and pointer_offset the block.
            memcpy(&ca, a.data() + f->offset, 4);
            memcpy(&cb, b.data() + f->offset, 4);
            memcpy(&pa, a.data() + f->pointer_offset, sizeof pa);
            memcpy(&pb, b.data() + f->pointer_offset, sizeof pb);
            // Has to stop the test on a mismatch, since the comparison below uses one count for
            // both blocks.
            ASSERT_EQ(ca, cb) << d->name;
            // A list is compared at the element's stated size, which for a job item is 16 bytes
            // although 12 travel. The remaining bytes must therefore also match in both blocks.
            const uint32_t item = f->kind == SRV_FIELD_LIST ? f->element->NBytes : f->size;
            EXPECT_EQ(memcmp(pa, pb, ca * item), 0) << d->name;
        } else {
            // Integer kinds have an implied width; for the remaining fixed kinds the table gives
            // it in size.
            const uint32_t width = f->kind == SRV_FIELD_U8    ? 1
                                   : f->kind == SRV_FIELD_U16 ? 2
                                   : f->kind == SRV_FIELD_U32 ? 4
                                   : f->kind == SRV_FIELD_U64 ? 8
                                                              : f->size;
            EXPECT_EQ(memcmp(a.data() + f->offset, b.data() + f->offset, width), 0) << d->name;
        }
    }

    // Free releases the blocks and leaves a record that init would give;
    // a second free is harmless.
    d->free(a.data());
    d->free(b.data());
    d->free(b.data());
    // A record without fields still has a non-zero size but no field that free could reset, so its
    // bytes are not compared.
    if (d->NFields > 0) {
        EXPECT_EQ(a, zero) << d->name;
        EXPECT_EQ(b, zero) << d->name;
    }
}

// Gathers the table up to its null entry and then the five element descriptors, which the table
// does not contain. A new element identifier has to extend the range here, and also the bound in
// the round trip that separates elements from replies.
std::vector<const srv_message_descriptor *> allDescriptors()
{
    std::vector<const srv_message_descriptor *> all;
    for (size_t i = 0; PackerTbl[i]; ++i)
        all.push_back(PackerTbl[i]);
    for (uint32_t id = 0x8087; id <= 0x808B; ++id)
        all.push_back(srv_element_descriptor(id));
    return all;
}

INSTANTIATE_TEST_SUITE_P(EveryMessage, RoundTrip, ::testing::ValuesIn(allDescriptors()),
                         [](const ::testing::TestParamInfo<const srv_message_descriptor *> &info) {
                             // The message name becomes the test's suffix, so a failure names its
                             // message. Google Test requires these suffixes to be unique and made
                             // of letters, digits and underscores, which binds the descriptor
                             // names too.
                             return std::string(info.param->name);
                         });

} // namespace

} // namespace catalog_test_unit
