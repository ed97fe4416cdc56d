// The client's public functions against the cinema-server simulator, each in
// the clear and over TLS with a client certificate.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstring>
#include <string>
#include <vector>

#include "address_cases.h"
#include "cinema_canned.h"
#include "cinema_sim.h"
#include "catalog.h"
#include "srv_api.h"
#include "srv_client.h"
#include "srv_requests.h"
#include "test_pki.h"

namespace requests_test_unit {

namespace {

using Bytes = std::vector<uint8_t>;
using tavrel::sim::CannedServer;
using tavrel::sim::CinemaSim;
namespace canned = tavrel::sim::canned;

// Texts of identifiers the simulator's canned replies know. Where the canned namespace has a
// constant of the same name, the text must spell the same 16 bytes, since requests on the wire are
// compared with it.
const char *const kCplA = "00112233-4455-6677-8899-aabbccddeeff";
const char *const kCplB = "01020304-0506-0708-090a-0b0c0d0e0f10";
const char *const kKdm = "a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf";
const char *const kSpl = "b0b1b2b3-b4b5-b6b7-b8b9-babbbcbdbebf";
const char *const kAsset0 = "c0000000-0000-0000-0000-000000000001";
const char *const kAsset1 = "c0000000-0000-0000-0000-000000000002";
const char *const kMacroCue = "d0000000-0000-0000-0000-000000000001";
const char *const kTriggerCue1 = "e0000000-0000-0000-0000-000000000002";
// Belongs to nothing on the server, so a request that names it comes back with the server's
// refusal.
const char *const kUnknown = "eeeeeeee-eeee-eeee-eeee-eeeeeeeeeeee";

Bytes bytesOf(const std::string &s) { return Bytes(s.begin(), s.end()); }

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes fileBytes(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened looks like an empty one. The callers compare with non-empty
    // content, so a missing file still fails the test.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray a = f.readAll();
    return Bytes(a.begin(), a.end());
}

// Runs each TEST_P twice, with false in the clear and with true over TLS. Each run gets its own
// simulator, client handle and temporary folder, so changes to the server's data do not carry over
// to the next test.
class Requests : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        // The replies go in before the server starts, so no request can meet a simulator without
        // them.
        tavrel::sim::installCannedReplies(sim, server);
        // With port 0 the simulator picks a port itself; sim.port() tells the client which one.
        ASSERT_TRUE(sim.start(0));
        h = srv_client_new();
        ASSERT_NE(h, nullptr);
        if (GetParam()) {
            const tavrel::sim::TestPki &pki = tavrel::sim::testPki();
            ASSERT_FALSE(pki.dir.empty());
            // Both sides need certificates: the server gets its own pair and the CA for the
            // client's certificate, the client gets its pair and the same CA. The client's files
            // are set before srv_connect, which uses them.
            ASSERT_TRUE(sim.startTls({pki.serverCert, pki.serverKey, pki.caCert}, 0));
            ASSERT_EQ(srv_set_cert_file(h, pki.clientCert.c_str()), 0);
            ASSERT_EQ(srv_set_key_file(h, pki.clientKey.c_str()), 0);
            ASSERT_EQ(srv_set_ca_file(h, pki.caCert.c_str()), 0);
        }
        // In a clear run the second number is not a port of this simulator, and the connect must
        // still succeed, in the clear.
        ASSERT_EQ(srv_set_ports(h, sim.port(), GetParam() ? sim.tlsPort() : 11731), 0);
        ASSERT_EQ(srv_connect(h, "127.0.0.1", 2000), 0);
        // Without this check a TLS run could pass over a clear connection.
        ASSERT_EQ(srv_client_is_tls(h), GetParam() ? 1 : 0);
        ASSERT_TRUE(dir.isValid());
    }

    void TearDown() override
    {
        // TearDown runs even when an ASSERT in SetUp has failed, so h can still be null here. The
        // client goes first, while its server is still running.
        srv_client_free(h);
        sim.stop();
        if (GetParam()) {
            // The server's own count, as a second witness besides srv_client_is_tls.
            EXPECT_GE(sim.tlsConnections(), 1);
        }
    }

    // Fields of the last request: the value after the sequence number.
    Bytes lastFields()
    {
        // A copy of the list, so the reference taken below does not depend on what the simulator
        // does meanwhile.
        auto all = sim.requests();
        if (all.empty())
            return {};
        const Bytes &p = all.back();
        // Skips 16 bytes of key, 4 of length and 4 of sequence number. This relies on the client's
        // 4-byte length form and on requests of at least 24 bytes.
        return Bytes(p.begin() + 24, p.end());
    }
    // Taken before and after a call, it shows whether the call caused any traffic.
    size_t requestCount() { return sim.requests().size(); }
    QString path(const char *name) { return dir.filePath(QString::fromLatin1(name)); }

    // Declared before sim and therefore destroyed after it, because the handlers installed in sim
    // work on this object.
    CannedServer server;
    CinemaSim sim;
    srv_client *h = nullptr;
    QTemporaryDir dir;
};

// ---- Lists ----

template <typename List>
void expectUuidList(srv_client *h, List *(*make)(), int (*get)(srv_client *, List *), int (*count)(const List *, uint32_t *),
                    int (*item)(const List *, uint32_t, char *), int (*release)(List *),
                    std::vector<std::string> expected)
{
    // The functions of one list type come in as pointers, so the same steps run for each kind of
    // UUID list.
    List *l = make();
    ASSERT_NE(l, nullptr);
    // 36 characters of UUID text and the closing zero.
    char text[37];
    EXPECT_EQ(item(l, 0, text), 1006); // never filled
    // The second round fills the same list again. The old items have to be replaced, not added to,
    // or the count would double.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(get(h, l), 0);
        uint32_t n = 99;
        ASSERT_EQ(count(l, &n), 0);
        ASSERT_EQ(n, expected.size());
        for (uint32_t i = 0; i < n; ++i) {
            ASSERT_EQ(item(l, i, text), 0);
            EXPECT_EQ(std::string(text), expected[i]);
        }
        // Index n is one past the end. It gives 1006, the status that text getters also use for a
        // buffer that is too small.
        EXPECT_EQ(item(l, n, text), 1006);
    }
    EXPECT_EQ(release(l), 0);
}

TEST_P(Requests, UuidLists)
{
    expectUuidList(h, srv_cpl_list_new, srv_get_cpl_list, srv_cpl_list_count, srv_cpl_list_item, srv_cpl_list_free,
                   {kCplA, kCplB});
    EXPECT_EQ(lastFields(), Bytes{}); // CMD_GETCPLLIST has no fields
    expectUuidList(h, srv_kdm_list_new, srv_get_kdm_list, srv_kdm_list_count, srv_kdm_list_item, srv_kdm_list_free,
                   {kKdm});
    expectUuidList(h, srv_spl_list_new, srv_get_spl_list, srv_spl_list_count, srv_spl_list_item, srv_spl_list_free,
                   {kSpl});
    expectUuidList(h, srv_asset_list_new, srv_get_asset_list, srv_asset_list_count, srv_asset_list_item,
                   srv_asset_list_free, {kAsset0, kAsset1, "c0000000-0000-0000-0000-000000000003"});
    expectUuidList(h, srv_macro_cue_list_new, srv_get_macro_cue_list, srv_macro_cue_list_count,
                   srv_macro_cue_list_item, srv_macro_cue_list_free, {kMacroCue});
    expectUuidList(h, srv_trigger_cue_list_new, srv_get_trigger_cue_list, srv_trigger_cue_list_count,
                   srv_trigger_cue_list_item, srv_trigger_cue_list_free,
                   {"e0000000-0000-0000-0000-000000000001", kTriggerCue1});

    // An empty list.
    server.cpls.clear();
    srv_cpl_list *l = srv_cpl_list_new();
    // A list without items is a success. A caller has to look at the count, not at the status, to
    // find out that there is nothing.
    ASSERT_EQ(srv_get_cpl_list(h, l), 0);
    uint32_t n = 9;
    EXPECT_EQ(srv_cpl_list_count(l, &n), 0);
    EXPECT_EQ(n, 0u);
    char text[37];
    EXPECT_EQ(srv_cpl_list_item(l, 0, text), 1006);
    srv_cpl_list_free(l);
}

TEST_P(Requests, ScheduleAndEventListsAreReadLeastSignificantByteFirst)
{
    srv_schedule_list *s = srv_schedule_list_new();
    ASSERT_EQ(srv_get_schedule_list(h, s), 0);
    // The two range fields ask for everything.
    EXPECT_EQ(lastFields(), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    uint32_t n = 0;
    ASSERT_EQ(srv_schedule_list_count(s, &n), 0);
    ASSERT_EQ(n, 2u);
    uint64_t id = 0;
    ASSERT_EQ(srv_schedule_list_item(s, 0, &id), 0);
    EXPECT_EQ(id, 1u);
    ASSERT_EQ(srv_schedule_list_item(s, 1, &id), 0);
    // Read the other way round this would be 0x0807060504030201, so the value shows the byte order
    // on its own.
    EXPECT_EQ(id, 0x0102030405060708ull);
    EXPECT_EQ(srv_schedule_list_item(s, 2, &id), 1006);
    srv_schedule_list_free(s);

    srv_ingest_event_list *e = srv_ingest_event_list_new();
    ASSERT_EQ(srv_ingest_get_event_list(h, e), 0);
    ASSERT_EQ(srv_ingest_event_list_count(e, &n), 0);
    ASSERT_EQ(n, 2u);
    // Event identifiers are 4 bytes wide, where schedule identifiers have 8.
    uint32_t ev = 0;
    ASSERT_EQ(srv_ingest_event_list_item(e, 0, &ev), 0);
    EXPECT_EQ(ev, 7u);
    ASSERT_EQ(srv_ingest_event_list_item(e, 1, &ev), 0);
    EXPECT_EQ(ev, 0x01020304u);
    EXPECT_EQ(srv_ingest_event_list_item(e, 2, &ev), 1006);
    srv_ingest_event_list_free(e);
}

// ---- Transfers ----

TEST_P(Requests, RetrievesDocuments)
{
    // The call allocates the data and the caller gives it back through the free function of the
    // same kind, which also takes null and returns 0.
    uint32_t size = 0;
    uint8_t *data = nullptr;
    ASSERT_EQ(srv_retr_cpl(h, kCplA, &size, &data), 0);
    EXPECT_EQ(lastFields(), Bytes(canned::kCplA.begin(), canned::kCplA.end()));
    EXPECT_EQ(Bytes(data, data + size), bytesOf("<CompositionPlaylist>Feature One</CompositionPlaylist>\n"));
    EXPECT_EQ(srv_cpl_data_free(data), 0);
    EXPECT_EQ(srv_cpl_data_free(nullptr), 0);

    // An empty document, and one larger than 64 KiB.
    ASSERT_EQ(srv_retr_cpl(h, kCplB, &size, &data), 0);
    EXPECT_EQ(size, 0u);
    // The pointer goes to the free function after an empty document as well; size alone says that
    // there is nothing to read.
    srv_cpl_data_free(data);
    ASSERT_EQ(srv_retr_asset(h, kAsset0, &size, &data), 0);
    ASSERT_EQ(size, 70000u);
    EXPECT_EQ(Bytes(data, data + size), server.documents[canned::kAsset0]);
    srv_asset_data_free(data);

    ASSERT_EQ(srv_retr_kdm(h, kKdm, &size, &data), 0);
    EXPECT_EQ(Bytes(data, data + size), bytesOf("<DCinemaSecurityMessage/>\n"));
    srv_kdm_data_free(data);

    ASSERT_EQ(srv_retr_spl_to_file(h, kSpl, qPrintable(path("show.xml"))), 0);
    EXPECT_EQ(fileBytes(path("show.xml")), bytesOf("<ShowPlaylist>Evening Show</ShowPlaylist>\n"));
    ASSERT_EQ(srv_retr_asset_to_file(h, kAsset0, qPrintable(path("asset.mxf"))), 0);
    EXPECT_EQ(fileBytes(path("asset.mxf")), server.documents[canned::kAsset0]);

    // A file that is replaced is replaced whole, with nothing left beside it;
    // a write that cannot finish leaves the old file as it was.
    ASSERT_EQ(srv_retr_spl_to_file(h, kSpl, qPrintable(path("show.xml"))), 0);
    EXPECT_EQ(fileBytes(path("show.xml")), bytesOf("<ShowPlaylist>Evening Show</ShowPlaylist>\n"));
    // Lists files whose name is the target's plus a suffix, hidden ones included, which is how a
    // leftover of an unfinished write would show.
    EXPECT_EQ(QDir(path(".")).entryList(QStringList{QStringLiteral("show.xml.*")}, QDir::Files | QDir::Hidden),
              QStringList());
    // A folder under the target's name makes the last step of the write impossible. The call must
    // then report 1004, keep the folder and clean up behind itself.
    ASSERT_TRUE(QDir().mkdir(path("taken")));
    EXPECT_EQ(srv_retr_spl_to_file(h, kSpl, qPrintable(path("taken"))), 1004);
    EXPECT_TRUE(QFileInfo(path("taken")).isDir());
    EXPECT_EQ(QDir(path(".")).entryList(QStringList{QStringLiteral("taken.*")}, QDir::Files | QDir::Hidden),
              QStringList());

    // The exchange succeeds, the file cannot be created.
    const size_t before = requestCount();
    EXPECT_EQ(srv_retr_cpl_to_file(h, kCplA, qPrintable(path("missing/dir/cpl.xml"))), 1004);
    // The server was asked before the file was tried, so 1004 from a retrieval does not mean that
    // no request went out.
    EXPECT_EQ(requestCount(), before + 1);

    // Server failure and bad UUID texts.
    data = nullptr;
    // 8 is the server's refusal, after an exchange. The 1003 below comes from the client itself,
    // for a text that is not a UUID.
    EXPECT_EQ(srv_retr_cpl(h, kUnknown, &size, &data), 8);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(srv_retr_kdm(h, "not-a-uuid", &size, &data), 1003);
    // Without its first character the text has 35, one too few.
    EXPECT_EQ(srv_retr_kdm_to_file(h, std::string(kKdm).substr(1).c_str(), qPrintable(path("k"))), 1003);
    // One request for the file that could not be created and one for the unknown UUID. The two bad
    // texts caused none.
    EXPECT_EQ(requestCount(), before + 2);
}

TEST_P(Requests, StoresAndLoadsDocuments)
{
    const Bytes doc = bytesOf("<CompositionPlaylist>stored</CompositionPlaylist>");
    ASSERT_EQ(srv_stor_cpl(h, static_cast<uint32_t>(doc.size()), doc.data()), 0);
    // Looks at what the handler stored and then at the raw request, so packing and unpacking
    // cannot hide each other's mistakes.
    EXPECT_EQ(server.stored[ID_CMD_STORCPL], doc);
    EXPECT_EQ(lastFields(), doc);

    QFile f(path("kdm.xml"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<KDM>from file</KDM>");
    f.close();
    ASSERT_EQ(srv_stor_kdm_from_file(h, qPrintable(path("kdm.xml"))), 0);
    EXPECT_EQ(server.stored[ID_CMD_STORKDM], bytesOf("<KDM>from file</KDM>"));
    // The content goes out as it is, without a look at its kind, which is why the file stored as a
    // KDM can be loaded as an SPL here.
    ASSERT_EQ(srv_load_spl_from_file(h, qPrintable(path("kdm.xml"))), 0);
    EXPECT_EQ(server.stored[ID_CMD_LOADSPL], bytesOf("<KDM>from file</KDM>"));

    // An empty file is an empty block: the request value is the sequence number alone.
    QFile e(path("empty.xml"));
    ASSERT_TRUE(e.open(QIODevice::WriteOnly));
    e.close();
    ASSERT_EQ(srv_stor_spl_from_file(h, qPrintable(path("empty.xml"))), 0);
    // count comes first because operator[] on the next line creates a missing entry. Without it, a
    // document that never arrived would pass as an empty one.
    EXPECT_TRUE(server.stored.count(ID_CMD_STORSPL));
    EXPECT_TRUE(server.stored[ID_CMD_STORSPL].empty());
    // 16 bytes of key, 4 of length and 4 of sequence number.
    EXPECT_EQ(sim.requests().back().size(), 24u);

    Bytes big(100000, 0x42);
    ASSERT_EQ(srv_stor_asset(h, static_cast<uint32_t>(big.size()), big.data()), 0);
    EXPECT_EQ(server.stored[ID_CMD_STORASSET], big);

    // A missing file fails before any traffic, and so does a document that
    // one packet cannot carry.
    const size_t before = requestCount();
    // Together with the 4 bytes of sequence number this is 2^24, one more than three length bytes
    // can hold.
    Bytes huge(16777212, 0x20);
    testing::internal::CaptureStdout();
    EXPECT_EQ(srv_stor_cpl(h, static_cast<uint32_t>(huge.size()), huge.data()), 4);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(srv_stor_cpl_from_file(h, qPrintable(path("nothing.xml"))), 1004);
    EXPECT_EQ(srv_load_spl_from_file(h, qPrintable(path("nothing.xml"))), 1004);
    EXPECT_EQ(srv_stor_asset_from_file(h, qPrintable(dir.path())), 1004); // a folder
    // None of the four calls above may reach the server, the oversized document included: its
    // length is refused before any byte is written.
    EXPECT_EQ(requestCount(), before);
}

TEST_P(Requests, DeletesAndLoadsByUuid)
{
    const size_t before = requestCount();
    // A text of 35 characters is refused as no UUID, while a null pointer has a status of its own,
    // 1000. Both are found before anything is sent.
    EXPECT_EQ(srv_delete_spl(h, std::string(kSpl).substr(0, 35).c_str()), 1003);
    EXPECT_EQ(srv_delete_cpl(h, nullptr), 1000);
    EXPECT_EQ(requestCount(), before);

    EXPECT_EQ(srv_delete_cpl(h, kCplB), 0);
    // What the handler received, which shows that the text became the right 16 bytes.
    EXPECT_EQ(server.uuidArgs[ID_CMD_DELETECPL], canned::kCplB);
    EXPECT_EQ(srv_delete_kdm(h, kKdm), 0);
    EXPECT_EQ(srv_delete_spl(h, kSpl), 0);
    EXPECT_EQ(srv_load_spl_uuid(h, kSpl), 0);
    EXPECT_EQ(server.uuidArgs[ID_CMD_LOADSPLUUID], canned::kSpl);
    EXPECT_EQ(lastFields(), Bytes(canned::kSpl.begin(), canned::kSpl.end()));
    // The text is well formed, so this one is sent and the server refuses it.
    EXPECT_EQ(srv_delete_kdm(h, kUnknown), 8);
}

// ---- Content information ----

TEST_P(Requests, CplInformation)
{
    srv_cpl_info *info = srv_cpl_info_new();
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(srv_get_cpl_info(h, kCplA, info), 0);
    char text[200];
    uint32_t v = 0;
    ASSERT_EQ(srv_cpl_info_get_uuid(info, text), 0);
    EXPECT_STREQ(text, kCplA);
    ASSERT_EQ(srv_cpl_info_get_title(info, text, 199), 0);
    EXPECT_STREQ(text, "Feature One");
    // The last argument counts characters without the closing zero. "Feature One" has 11, so 10 is
    // refused; a buffer therefore needs one byte more than the number passed.
    EXPECT_EQ(srv_cpl_info_get_title(info, text, 10), 1006);
    struct NumCase {
        // These getters return their value through a uint32_t, whatever the field's width in the
        // record, so one table serves them all.
        int (*get)(const srv_cpl_info *, uint32_t *);
        uint32_t want;
    };
    // Fields next to each other hold different values, so a getter that reads its neighbour is
    // noticed.
    const NumCase nums[] = {{srv_cpl_info_get_u8_a, 1},         {srv_cpl_info_get_u8_b, 2},
                            {srv_cpl_info_get_duration, 1440},  {srv_cpl_info_get_coding, 2},
                            {srv_cpl_info_get_u8_c, 3},         {srv_cpl_info_get_u8_d, 4},
                            {srv_cpl_info_get_audio_tracks, 6}, {srv_cpl_info_get_u8_e, 5},
                            {srv_cpl_info_get_u8_f, 6},         {srv_cpl_info_get_u8_j, 9},
                            {srv_cpl_info_list_count, 2}};
    for (const NumCase &c : nums) {
        ASSERT_EQ(c.get(info, &v), 0);
        EXPECT_EQ(v, c.want);
    }
    uint32_t num = 0, den = 0;
    ASSERT_EQ(srv_cpl_info_get_edit_rate(info, &num, &den), 0);
    EXPECT_EQ(num, 24u);
    EXPECT_EQ(den, 1u);
    uint16_t w = 0, hgt = 0;
    ASSERT_EQ(srv_cpl_info_get_size(info, &w, &hgt), 0);
    EXPECT_EQ(w, 1998);
    EXPECT_EQ(hgt, 1080);
    ASSERT_EQ(srv_cpl_info_get_width(info, &w), 0);
    ASSERT_EQ(srv_cpl_info_get_height(info, &hgt), 0);
    EXPECT_EQ(w, 1998);
    EXPECT_EQ(hgt, 1080);
    ASSERT_EQ(srv_cpl_info_list_item(info, 1, text), 0);
    EXPECT_STREQ(text, kAsset1);
    EXPECT_EQ(srv_cpl_info_list_item(info, 2, text), 1006);

    // A title that fills its field; a coding other than 1 and 2; a failure
    // leaves the record as it was.
    ASSERT_EQ(srv_get_cpl_info(h, kCplB, info), 0);
    ASSERT_EQ(srv_cpl_info_get_title(info, text, 128), 0);
    // The field can be full to its last byte, without a closing zero of its own. The getter adds
    // one, so 128 characters need 129 bytes in the caller's buffer.
    EXPECT_EQ(std::string(text), std::string(128, 'T'));
    EXPECT_EQ(srv_cpl_info_get_title(info, text, 127), 1006);
    ASSERT_EQ(srv_cpl_info_get_coding(info, &v), 0);
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(srv_get_cpl_info(h, kUnknown, info), 8);
    ASSERT_EQ(srv_cpl_info_get_uuid(info, text), 0);
    EXPECT_STREQ(text, kCplB);
    EXPECT_EQ(srv_get_cpl_info(h, kCplA, nullptr), 1000);
    srv_cpl_info_free(info);
    // A record that was never filled can be freed as well.
    EXPECT_EQ(srv_cpl_info_free(srv_cpl_info_new()), 0);
}

TEST_P(Requests, KdmSplAndAssetInformation)
{
    srv_kdm_info *kdm = srv_kdm_info_new();
    ASSERT_EQ(srv_get_kdm_info(h, kKdm, kdm), 0);
    char text[200];
    ASSERT_EQ(srv_kdm_info_get_uuid(kdm, text), 0);
    EXPECT_STREQ(text, kKdm);
    ASSERT_EQ(srv_kdm_info_get_uuid_a(kdm, text), 0);
    EXPECT_STREQ(text, kCplA);
    // Starts at 1, so the 0 expected below has to come from the getter.
    uint64_t t = 1;
    ASSERT_EQ(srv_kdm_info_get_time_a(kdm, &t), 0);
    EXPECT_EQ(t, 0u);
    ASSERT_EQ(srv_kdm_info_get_time_a_text(kdm, text, 63), 0);
    // Times are seconds since 1970 in UTC. As text they take 25 characters, the offset +00:00
    // included.
    EXPECT_STREQ(text, "1970-01-01T00:00:00+00:00");
    ASSERT_EQ(srv_kdm_info_get_time_b(kdm, &t), 0);
    EXPECT_EQ(t, 1700000000u);
    ASSERT_EQ(srv_kdm_info_get_time_b_text(kdm, text, 25), 0);
    EXPECT_STREQ(text, "2023-11-14T22:13:20+00:00");
    // One less than the 25 characters of the text.
    EXPECT_EQ(srv_kdm_info_get_time_b_text(kdm, text, 24), 1006);
    uint32_t n = 0;
    ASSERT_EQ(srv_kdm_info_list_count(kdm, &n), 0);
    EXPECT_EQ(n, 2u);
    ASSERT_EQ(srv_kdm_info_list_item(kdm, 1, text), 0);
    EXPECT_STREQ(text, kCplB);
    srv_kdm_info_free(kdm);

    srv_spl_info *spl = srv_spl_info_new();
    ASSERT_EQ(srv_get_spl_info(h, kSpl, spl), 0);
    // This getter takes no size, so the caller has to bring the room: 128 characters and the
    // closing zero.
    char title[129];
    ASSERT_EQ(srv_spl_info_get_title(spl, title), 0);
    EXPECT_STREQ(title, "Evening Show");
    ASSERT_EQ(srv_spl_info_get_uuid(spl, text), 0);
    EXPECT_STREQ(text, kSpl);
    uint32_t v = 0;
    ASSERT_EQ(srv_spl_info_get_u32_a(spl, &v), 0);
    EXPECT_EQ(v, 42u);
    srv_spl_info_free(spl);

    srv_asset_info *asset = srv_asset_info_new();
    ASSERT_EQ(srv_get_asset_info(h, kAsset1, asset), 0);
    ASSERT_EQ(srv_asset_info_get_uuid(asset, text), 0);
    EXPECT_STREQ(text, kAsset1);
    ASSERT_EQ(srv_asset_info_get_text_a(asset, text, 63), 0);
    EXPECT_STREQ(text, "picture.mxf");
    EXPECT_EQ(srv_asset_info_get_text_a(asset, text, 10), 1006);
    ASSERT_EQ(srv_asset_info_get_u8_a(asset, &v), 0);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(srv_get_asset_info(h, kUnknown, asset), 8);
    srv_asset_info_free(asset);

    srv_asset_parent *parent = srv_asset_parent_new();
    ASSERT_EQ(srv_get_asset_parent(h, kAsset0, parent), 0);
    ASSERT_EQ(srv_asset_parent_get_asset_uuid(parent, text), 0);
    EXPECT_STREQ(text, kAsset0);
    ASSERT_EQ(srv_asset_parent_get_uuid_a(parent, text), 0);
    EXPECT_STREQ(text, kCplA);
    ASSERT_EQ(srv_asset_parent_get_uuid_b(parent, text), 0);
    EXPECT_STREQ(text, kSpl);
    srv_asset_parent_free(parent);

    srv_asset_uri *uri = srv_asset_uri_new();
    ASSERT_EQ(srv_asset_uri_get_uri(uri, text, 100), 0); // fresh record
    EXPECT_STREQ(text, "");
    // One record serves all the calls that follow, from the fresh state through a filled one to an
    // empty URI.
    ASSERT_EQ(srv_get_asset_uri(h, kAsset0, uri), 0);
    ASSERT_EQ(srv_asset_uri_get_uri(uri, text, 100), 0);
    EXPECT_STREQ(text, "file:///assets/picture.mxf");
    // The URI has 26 characters, one more than allowed here.
    EXPECT_EQ(srv_asset_uri_get_uri(uri, text, 25), 1006);
    ASSERT_EQ(srv_asset_uri_get_uuid(uri, text), 0);
    EXPECT_STREQ(text, kAsset0);
    ASSERT_EQ(srv_get_asset_uri(h, kAsset1, uri), 0); // no URI bytes
    ASSERT_EQ(srv_asset_uri_get_uri(uri, text, 100), 0);
    // The text of the first asset must not show through after the record is filled again.
    EXPECT_STREQ(text, "");
    srv_asset_uri_free(uri);
}

// ---- Playback ----

TEST_P(Requests, TransportAndLoopMode)
{
    int (*const transport[])(srv_client *) = {srv_play_spl,      srv_pause_spl,    srv_eject_spl,
                                              srv_skip_forward,  srv_skip_backward, srv_jump_forward,
                                              srv_jump_backward};
    // Run in the order of the array. The server notes each call, and the numbers it notes are all
    // different, so two functions that send the same request would be found.
    for (auto fn : transport)
        ASSERT_EQ(fn(h), 0);
    EXPECT_EQ(server.transport, (std::vector<uint32_t>{31, 32, 33, 34, 36, 37, 38}));
    EXPECT_EQ(sim.requests().back().size(), 28u); // the jump carries one u32

    // The mode travels as one byte. 256 is 0x100, its low byte is 0, and the rest is dropped
    // without an error, so the server ends up with 0.
    ASSERT_EQ(srv_set_loop_mode(h, 256), 0);
    EXPECT_EQ(lastFields(), Bytes{0});
    uint32_t mode = 9;
    ASSERT_EQ(srv_get_loop_mode(h, &mode), 0);
    EXPECT_EQ(mode, 0u);
    ASSERT_EQ(srv_set_loop_mode(h, 3), 0);
    ASSERT_EQ(srv_get_loop_mode(h, &mode), 0);
    EXPECT_EQ(mode, 3u);
}

TEST_P(Requests, ShowStatus)
{
    srv_show_status *s = srv_show_status_new();
    ASSERT_EQ(srv_get_show_status(h, s), 0);
    uint32_t v = 0;
    char text[37];
    struct Num {
        int (*get)(const srv_show_status *, uint32_t *);
        uint32_t want;
    };
    // Five different values, so a getter that is tied to the wrong field cannot pass.
    for (const Num &n : {Num{srv_show_status_get_u8_a, 1}, Num{srv_show_status_get_u32_a, 100},
                         Num{srv_show_status_get_u32_b, 200}, Num{srv_show_status_get_u32_c, 300},
                         Num{srv_show_status_get_u32_d, 400}}) {
        ASSERT_EQ(n.get(s, &v), 0);
        EXPECT_EQ(v, n.want);
    }
    struct Text {
        int (*get)(const srv_show_status *, char *);
        const char *want;
    };
    // The four UUIDs differ from each other for the same reason as the numbers above.
    for (const Text &t : {Text{srv_show_status_get_uuid_a, kSpl}, Text{srv_show_status_get_uuid_b, kCplA},
                          Text{srv_show_status_get_uuid_c, kCplB}, Text{srv_show_status_get_uuid_d, kAsset0}}) {
        ASSERT_EQ(t.get(s, text), 0);
        EXPECT_STREQ(text, t.want);
    }
    EXPECT_EQ(srv_get_show_status(h, nullptr), 1000);
    srv_show_status_free(s);
}

// ---- Schedules ----

TEST_P(Requests, Schedules)
{
    // One record is used both ways: filled by srv_get_schedule, changed by the setters and sent
    // back by srv_add_schedule.
    srv_schedule *s = srv_schedule_new();
    ASSERT_EQ(srv_get_schedule(h, 1, s), 0);
    // In a request the identifier is big-endian, although the schedule list delivers identifiers
    // lowest byte first.
    EXPECT_EQ(lastFields(), (Bytes{0, 0, 0, 0, 0, 0, 0, 1}));
    uint64_t v = 0;
    ASSERT_EQ(srv_schedule_get_schedule_id(s, &v), 0);
    EXPECT_EQ(v, 1u);
    ASSERT_EQ(srv_schedule_get_start_time(s, &v), 0);
    EXPECT_EQ(v, 1700000000u);
    ASSERT_EQ(srv_schedule_get_time_b(s, &v), 0);
    EXPECT_EQ(v, 1700003600u);
    char text[200];
    ASSERT_EQ(srv_schedule_get_start_time_text(s, text, 63), 0);
    EXPECT_STREQ(text, "2023-11-14T22:13:20+00:00");
    ASSERT_EQ(srv_schedule_get_time_b_text(s, text, 63), 0);
    EXPECT_STREQ(text, "2023-11-14T23:13:20+00:00");
    EXPECT_EQ(srv_schedule_get_time_b_text(s, text, 10), 1006);
    uint32_t u8 = 0;
    ASSERT_EQ(srv_schedule_get_u8_a(s, &u8), 0);
    EXPECT_EQ(u8, 1u);
    ASSERT_EQ(srv_schedule_get_title(s, text, 199), 0);
    EXPECT_STREQ(text, "Matinee");
    ASSERT_EQ(srv_schedule_get_spl_uuid(s, text), 0);
    EXPECT_STREQ(text, kSpl);

    // Sent back unchanged: SPL UUID, start time, title.
    uint64_t id = 0;
    // The identifier and the second time in the record are not sent. The server hands out a new
    // identifier, here 77, and the one in the record plays no part.
    ASSERT_EQ(srv_add_schedule(h, s, &id), 0);
    EXPECT_EQ(id, 77u);
    // The title takes 128 bytes on the wire whatever its length, with zeros behind the text. 16 +
    // 8 + 128 bytes make up the fields, and 0x6553F100 is the start time 1700000000.
    Bytes title(128, 0);
    memcpy(title.data(), "Matinee", 7);
    EXPECT_EQ(lastFields(), cat({Bytes(canned::kSpl.begin(), canned::kSpl.end()),
                                 {0, 0, 0, 0, 0x65, 0x53, 0xF1, 0x00}, title}));

    // Setters.
    EXPECT_EQ(srv_schedule_set_spl_uuid(s, std::string(kCplA).substr(0, 35).c_str()), 1003);
    // A refused text must leave the UUID that was there before.
    ASSERT_EQ(srv_schedule_get_spl_uuid(s, text), 0);
    EXPECT_STREQ(text, kSpl);
    ASSERT_EQ(srv_schedule_set_spl_uuid(s, kCplA), 0);
    ASSERT_EQ(srv_schedule_set_start_time_text(s, "2024-02-29T12:00:00Z"), 0);
    ASSERT_EQ(srv_schedule_get_start_time(s, &v), 0);
    // Noon on a leap day; the Z of the text means UTC, so no local time zone may enter the result.
    EXPECT_EQ(v, 1709208000u);
    EXPECT_NE(srv_schedule_set_start_time_text(s, "2024-13-29T12:00:00Z"), 0);
    EXPECT_NE(srv_schedule_set_start_time_text(s, "yesterday"), 0);
    // Month 13 and a plain word are both refused, and the time set before them stays.
    ASSERT_EQ(srv_schedule_get_start_time(s, &v), 0);
    EXPECT_EQ(v, 1709208000u);
    ASSERT_EQ(srv_schedule_set_title(s, std::string(200, 'x').c_str()), 0);
    ASSERT_EQ(srv_schedule_get_title(s, text, 199), 0);
    // 200 characters are cut to 127 without an error, which keeps a closing zero in the 128-byte
    // field. A caller who must not lose text has to check the length first.
    EXPECT_EQ(std::string(text), std::string(127, 'x'));
    ASSERT_EQ(srv_add_schedule(h, s, &id), 0);
    EXPECT_EQ(id, 78u);

    // Failures: an unknown schedule; the identifier of a failed add is 0.
    EXPECT_EQ(srv_get_schedule(h, 5, s), 8);
    // The fetch of schedule 5 failed, so the record still carries the identifier from the first
    // call.
    ASSERT_EQ(srv_schedule_get_schedule_id(s, &v), 0);
    EXPECT_EQ(v, 1u);
    ASSERT_EQ(srv_del_schedule(h, 77), 0);
    EXPECT_EQ(lastFields(), (Bytes{0, 0, 0, 0, 0, 0, 0, 77}));
    // The first delete has removed it, so the server refuses the second.
    EXPECT_EQ(srv_del_schedule(h, 77), 8);
    // Replaces the canned handler, for this simulator only. A handler result other than 0 becomes
    // the failure status of the reply, which the client reports as 8.
    sim.setHandler(ID_CMD_ADDSCHEDULE, [](const void *, void *) { return 1; });
    // Set to 1, so the 0 expected afterwards must be written by the failing call.
    id = 1;
    EXPECT_EQ(srv_add_schedule(h, s, &id), 8);
    EXPECT_EQ(id, 0u);
    srv_schedule_free(s);

    ASSERT_EQ(srv_get_curr_schedule(h, &v), 0);
    EXPECT_EQ(v, 1u);
    ASSERT_EQ(srv_get_next_schedule(h, &v), 0);
    EXPECT_EQ(v, 0x0102030405060708ull);
    // One byte on the wire again: 0x100 arrives as 0 and leaves the scheduler off. A caller that
    // passes a flag has to set the low byte.
    ASSERT_EQ(srv_set_scheduler_enable(h, 0x100), 0);
    EXPECT_EQ(lastFields(), Bytes{0});
    ASSERT_EQ(srv_get_scheduler_enable(h, &u8), 0);
    EXPECT_EQ(u8, 0u);
    ASSERT_EQ(srv_set_scheduler_enable(h, 1), 0);
    ASSERT_EQ(srv_get_scheduler_enable(h, &u8), 0);
    EXPECT_EQ(u8, 1u);
}

// ---- Ingest and cues ----

TEST_P(Requests, IngestEventsAndStatus)
{
    srv_ingest_event *e = srv_ingest_event_new();
    char text[200];
    // A new record gives an empty text with status 0, whereas a list that was never filled answers
    // 1006.
    ASSERT_EQ(srv_ingest_event_get_text(e, text, 10), 0);
    EXPECT_STREQ(text, "");
    ASSERT_EQ(srv_ingest_get_event(h, 7, e), 0);
    EXPECT_EQ(lastFields(), (Bytes{0, 0, 0, 7}));
    uint32_t v = 0;
    ASSERT_EQ(srv_ingest_event_get_u32_a(e, &v), 0);
    EXPECT_EQ(v, 70u);
    ASSERT_EQ(srv_ingest_event_get_text(e, text, 14), 0);
    EXPECT_STREQ(text, "Ingest started");
    // "Ingest started" has 14 characters, which pass with a size of 14 and are refused with 13.
    EXPECT_EQ(srv_ingest_event_get_text(e, text, 13), 1006);
    ASSERT_EQ(srv_ingest_get_event(h, 0x01020304, e), 0);
    ASSERT_EQ(srv_ingest_event_get_text(e, text, 10), 0);
    // This event has no text, and the one from event 7 must not remain in the record.
    EXPECT_STREQ(text, "");
    EXPECT_EQ(srv_ingest_get_event(h, 3, e), 8);
    srv_ingest_event_free(e);

    srv_ingest_status *s = srv_ingest_status_new();
    ASSERT_EQ(srv_get_ingest_status(h, s), 0);
    ASSERT_EQ(srv_ingest_status_get_u8_a(s, &v), 0);
    EXPECT_EQ(v, 1u);
    uint16_t a = 0, b = 0;
    ASSERT_EQ(srv_ingest_status_get_u16_a_b(s, &a, &b), 0);
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 3);
    ASSERT_EQ(srv_ingest_status_get_u32_a(s, &v), 0);
    EXPECT_EQ(v, 4u);
    uint32_t ub = 0, uc = 0;
    // The text has 16 characters, too many for 5. The numbers beside it are valid all the same,
    // although the call reports an error.
    EXPECT_EQ(srv_ingest_status_get_text_a(s, &ub, &uc, text, 5), 1006);
    EXPECT_EQ(ub, 5u); // written before the text is refused
    EXPECT_EQ(uc, 6u);
    ASSERT_EQ(srv_ingest_status_get_text_a(s, &ub, &uc, text, 127), 0);
    EXPECT_STREQ(text, "Ingesting reel 1");
    srv_ingest_status_free(s);

    ASSERT_EQ(srv_ingest_cancel(h), 0);
    EXPECT_EQ(lastFields(), Bytes{});
}

TEST_P(Requests, RemoteIngestSendsTheAddressLastOctetFirst)
{
    ASSERT_EQ(srv_ingest_remote_asset(h, "twenty-characters-aa", "user", "10.0.0.1", 0x1F90, "/dcp/reel1"), 0);
    Bytes ta(16, 0), tb(16, 0);
    // The first text is cut to 15 characters, which leaves a zero at the end of its 16-byte field.
    // The shorter one is filled up with zeros.
    memcpy(ta.data(), "twenty-characte", 15);
    memcpy(tb.data(), "user", 4);
    const Bytes fields = lastFields();
    EXPECT_EQ(fields, cat({{0x01, 0x00, 0x00, 0x0A}, {0x1F, 0x90}, ta, tb, bytesOf("/dcp/reel1")}));
    // The path takes up the rest of the request without a length of its own: 4 + 2 + 16 + 16 + 10
    // = 48 bytes, and 52 with the sequence number.
    EXPECT_EQ(fields.size() + 4, 52u);
    EXPECT_EQ(srv_ingest_remote_asset(h, "a", "b", "10.0.0", 1, "/p"), 1000);

    // Leading zeros are decimal; anything but an address is refused unsent.
    ASSERT_EQ(srv_ingest_remote_asset(h, "a", "b", "010.000.000.019", 1, "/p"), 0);
    const Bytes padded = lastFields();
    ASSERT_GE(padded.size(), 4u);
    // The last octet is decimal 19, so 0x13 comes first; 9 is not even an octal digit.
    EXPECT_EQ(Bytes(padded.begin(), padded.begin() + 4), (Bytes{0x13, 0x00, 0x00, 0x0A}));
    const size_t sent = requestCount();
    for (const char *bad : tavrel::test::kNotAddresses)
        EXPECT_EQ(srv_ingest_remote_asset(h, "a", "b", bad, 1, "/p"), 1000) << '"' << bad << '"';
    // Each bad text was refused in the client, so the server saw none of them.
    EXPECT_EQ(requestCount(), sent);
}

TEST_P(Requests, Cues)
{
    srv_macro_cue *m = srv_macro_cue_new();
    EXPECT_EQ(srv_get_macro_cue(h, kMacroCue, nullptr), 1000);
    ASSERT_EQ(srv_get_macro_cue(h, kMacroCue, m), 0);
    char text[100];
    ASSERT_EQ(srv_macro_cue_get_uuid(m, text), 0);
    EXPECT_STREQ(text, kMacroCue);
    ASSERT_EQ(srv_macro_cue_get_name(m, text, 64), 0);
    EXPECT_STREQ(text, "House lights down");
    // "House lights down" has 17 characters, one more than allowed.
    EXPECT_EQ(srv_macro_cue_get_name(m, text, 16), 1006);
    uint32_t v = 0;
    ASSERT_EQ(srv_macro_cue_get_u32_a(m, &v), 0);
    EXPECT_EQ(v, 12u);
    srv_macro_cue_free(m);

    srv_trigger_cue *t = srv_trigger_cue_new();
    ASSERT_EQ(srv_get_trigger_cue(h, kTriggerCue1, t), 0);
    ASSERT_EQ(srv_trigger_cue_get_uuid(t, text), 0);
    EXPECT_STREQ(text, kTriggerCue1);
    ASSERT_EQ(srv_trigger_cue_get_name(t, text, 64), 0);
    EXPECT_STREQ(text, "Start of credits");
    // The record is already filled at this point; the server's refusal is reported all the same.
    EXPECT_EQ(srv_get_trigger_cue(h, kUnknown, t), 8);
    srv_trigger_cue_free(t);
}

// ---- Product, system and logs ----

TEST_P(Requests, ProductAndSystem)
{
    uint64_t total = 0, available = 0, third = 0;
    ASSERT_EQ(srv_get_data_disk_space_usage(h, &total, &available, &third), 0);
    // 2^42 and 2^40 bytes. Both have zeros in their low 32 bits, so a value cut to 32 bits would
    // read as 0.
    EXPECT_EQ(total, 4398046511104ull);
    EXPECT_EQ(available, 1099511627776ull);
    EXPECT_EQ(third, 12345u);

    char text[100] = "untouched";
    EXPECT_EQ(srv_get_product_text_a(h, text, 5), 1006);
    // The refusal must not touch the buffer, not even with the part of the text that would fit.
    EXPECT_STREQ(text, "untouched");
    ASSERT_EQ(srv_get_product_text_a(h, text, 16), 0);
    EXPECT_STREQ(text, "Velmora IMB");
    ASSERT_EQ(srv_get_product_text_b(h, text, 16), 0);
    EXPECT_STREQ(text, "SN-0042");
    ASSERT_EQ(srv_get_product_uuid_a(h, text), 0);
    EXPECT_STREQ(text, "f0f1f2f3-f4f5-f6f7-f8f9-fafbfcfdfeff");
    uint32_t a = 0, b = 0, c = 0, d = 0;
    ASSERT_EQ(srv_get_software_version(h, &a, &b, &c, &d), 0);
    EXPECT_EQ((std::vector<uint32_t>{a, b, c, d}), (std::vector<uint32_t>{3, 1, 4, 1}));
    ASSERT_EQ(srv_get_hardware_version(h, &a, &b, &c, &d), 0);
    EXPECT_EQ((std::vector<uint32_t>{a, b, c, d}), (std::vector<uint32_t>{2, 7, 8, 1}));

    uint32_t size = 0;
    uint8_t *data = nullptr;
    ASSERT_EQ(srv_get_product_cert(h, 1, &size, &data), 0);
    // The number of the certificate travels as a single byte.
    EXPECT_EQ(lastFields(), Bytes{1});
    EXPECT_EQ(Bytes(data, data + size), bytesOf("-----CERT 1-----\n"));
    srv_product_cert_free(data);
    ASSERT_EQ(srv_get_product_cert_to_file(h, 0, qPrintable(path("cert.pem"))), 0);
    EXPECT_EQ(fileBytes(path("cert.pem")), bytesOf("-----CERT 0-----\n"));
    // The folder does not exist, so the certificate arrives but cannot be written.
    EXPECT_EQ(srv_get_product_cert_to_file(h, 0, qPrintable(path("no/cert.pem"))), 1004);
    // The server has no certificate 2 and refuses; the data pointer from the earlier call was
    // freed above and is not freed again.
    EXPECT_EQ(srv_get_product_cert(h, 2, &size, &data), 8);

    ASSERT_EQ(srv_get_tls_protocol_version(h, &a, &b, &c), 0);
    EXPECT_EQ((std::vector<uint32_t>{a, b, c}), (std::vector<uint32_t>{1, 0, 2}));

    uint64_t t = 0;
    ASSERT_EQ(srv_get_time(h, &t, 3), 0);
    EXPECT_EQ(lastFields(), Bytes{3});
    // 1700000003 for the argument 3 shows that the byte reached the handler.
    EXPECT_EQ(t, 1700000003u);
    ASSERT_EQ(srv_set_time(h, 0x0102030405060708ull, 2), 0);
    // The last argument goes first, in one byte, and the time follows big-endian.
    EXPECT_EQ(lastFields(), (Bytes{2, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(server.timeSet, 0x0102030405060708ull);
    ASSERT_EQ(srv_get_date_time(h, text, 40, 0), 0);
    EXPECT_STREQ(text, "2023-11-14T22:13:20+00:00");
    // The date has 25 characters, so 24 is one too few.
    EXPECT_EQ(srv_get_date_time(h, text, 24, 0), 1006);
    const std::string forty = "2023-11-14T22:13:20.000+00:00 and more..";
    ASSERT_EQ(forty.size(), 40u);
    ASSERT_EQ(srv_set_date_time(h, forty.c_str(), 1), 0);
    // The field has 32 bytes and keeps its last one zero, so 31 of the 40 characters are sent. The
    // cut is not reported: the call returns 0.
    Bytes dt(32, 0);
    memcpy(dt.data(), forty.data(), 31);
    EXPECT_EQ(lastFields(), cat({{1}, dt}));
    EXPECT_EQ(server.dateTimeSet, forty.substr(0, 31));
}

TEST_P(Requests, S9pPassThroughHonoursTheDestinationCapacity)
{
    const Bytes msg = {0x10, 0x20, 0x30};
    uint8_t dest[5] = {0};
    uint32_t n = 0;
    ASSERT_EQ(srv_send_s9p(h, msg.data(), 3, dest, sizeof dest, &n), 0);
    EXPECT_EQ(lastFields(), msg);
    // The answer is two bytes longer than the message, and a destination of exactly that size is
    // enough, as no closing zero is added.
    ASSERT_EQ(n, 5u);
    EXPECT_EQ(Bytes(dest, dest + 5), (Bytes{'O', 'K', 0x10, 0x20, 0x30}));

    uint8_t small[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    n = 99;
    // One byte short, and the answer is refused whole: destination and n keep what they held. So n
    // does not tell the caller how much room was needed.
    EXPECT_EQ(srv_send_s9p(h, msg.data(), 3, small, sizeof small, &n), 1006);
    EXPECT_EQ(n, 99u);
    EXPECT_EQ(Bytes(small, small + 4), Bytes(4, 0xAA));
}

TEST_P(Requests, SmLog)
{
    srv_sm_log_query *q = srv_sm_log_query_new();
    ASSERT_EQ(srv_sm_log_query_set_u8_a(q, 4), 0);
    // The field is one byte, so 0x105 is sent as 5.
    ASSERT_EQ(srv_sm_log_query_set_u8_b(q, 0x105), 0);
    ASSERT_EQ(srv_sm_log_query_set_u32_a_b(q, 0x01020304, 6), 0);
    ASSERT_EQ(srv_sm_log_query_set_u64_a_b(q, 5, 6), 0);
    ASSERT_EQ(srv_sm_log_query_set_uuid_a(q, kCplA), 0);
    // A refused text does not spoil the query; the call below sets the field, and the request then
    // carries the UUID.
    EXPECT_EQ(srv_sm_log_query_set_uuid_b(q, "short"), 1003);
    ASSERT_EQ(srv_sm_log_query_set_uuid_b(q, kSpl), 0);

    uint32_t size = 0, value = 0;
    uint8_t *data = nullptr;
    ASSERT_EQ(srv_get_sm_log(h, q, &size, &data, &value), 0);
    const Bytes fields = lastFields();
    // 1 + 1 + 4 + 4 + 8 + 8 + 16 + 16 bytes without padding, the numbers big-endian and the fields
    // in the order of the setters above.
    EXPECT_EQ(fields.size(), 58u);
    EXPECT_EQ(fields, cat({{4, 5, 1, 2, 3, 4, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 6},
                           Bytes(canned::kCplA.begin(), canned::kCplA.end()),
                           Bytes(canned::kSpl.begin(), canned::kSpl.end())}));
    EXPECT_EQ(value, 5u);
    EXPECT_EQ(Bytes(data, data + size), bytesOf("2023-11-14 SM started\n"));
    srv_sm_log_data_free(data);

    // Cleared, so the 5 below has to come from the variant that writes to a file.
    value = 0;
    ASSERT_EQ(srv_get_sm_log_to_file(h, q, qPrintable(path("sm.log")), &value), 0);
    EXPECT_EQ(value, 5u);
    EXPECT_EQ(fileBytes(path("sm.log")), bytesOf("2023-11-14 SM started\n"));
    EXPECT_EQ(srv_get_sm_log(h, nullptr, &size, &data, &value), 1000);
    srv_sm_log_query_free(q);
}

// Login requests carry a password: nothing on the way prints it, whether the
// server accepts the login or refuses it.
TEST_P(Requests, LoginPasswordsAreNeverPrinted)
{
    // The requests below go through the protocol context under the handle, with their records
    // filled by hand.
    srv_protocol *ctx = srv_client_context(h);
    CMD_LOGIN login{};
    memcpy(login.user_name, "operator", 8);
    // The password fills the 16 bytes of its field, so there is no closing zero. Code that took it
    // for a string would run on into whatever follows.
    memcpy(login.password, "Sw0rdf1shSecret!", 16);
    CMD_AUTHENTICATE auth{};
    memcpy(auth.user_name, "operator", 8);
    memcpy(auth.password, "Sw0rdf1shSecret!", 16);
    REPLY_LOGIN lrep;
    REPLY_AUTHENTICATE arep;
    // Both streams are captured before the first request and read after the last, so output from
    // the accepted and from the refused login is covered.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_EQ(srv_request_login(ctx, &login, &lrep), 0);
    srv_release_login(ctx, &lrep);
    // Makes the server refuse the second request, so the failure path is searched as well.
    sim.setHandler(ID_CMD_AUTHENTICATE, [](const void *, void *) { return 1; });
    EXPECT_EQ(srv_request_authenticate(ctx, &auth, &arep), 8);
    const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    // Searches for the first part alone, which also finds a password that was printed cut short.
    EXPECT_EQ(out.find("Sw0rdf1sh"), std::string::npos) << out;
    // The password travelled: the server saw it in the request.
    const Bytes fields = lastFields();
    // The user name takes the first 16 bytes. Without this check the test would also pass if the
    // password had been dropped before sending.
    EXPECT_EQ(Bytes(fields.begin() + 16, fields.end()), bytesOf("Sw0rdf1shSecret!"));
}

// The simulator answers every request of the catalogue; the requests that no
// public function sends come back with the pattern reply.
TEST_P(Requests, EveryRequestOfTheCatalogueIsAnswered)
{
    srv_protocol *ctx = srv_client_context(h);
    // The table holds each request directly followed by its reply and ends with a null pointer,
    // hence the step of 2.
    for (size_t i = 0; PackerTbl[i]; i += 2) {
        const srv_message_descriptor *req = PackerTbl[i];
        const srv_message_descriptor *rep = PackerTbl[i + 1];
        // The extra byte keeps the vectors non-empty for records without fields, so data() points
        // at something.
        std::vector<uint8_t> in(srv_message_record_size(req) + 1), out(srv_message_record_size(rep) + 1);
        std::vector<uint8_t> want(out.size());
        req->init(in.data());
        const int st = ProtocolExchange(ctx, req->id, in.data(), out.data());
        // Requests in this set have a handler that looks at the fields. The others get a pattern
        // as their reply, which is built again below for comparison.
        if (server.specific.count(req->id)) {
            // Zero UUIDs and identifiers name nothing the server holds.
            EXPECT_TRUE(st == 0 || st == 8) << req->name << " " << st;
        } else {
            ASSERT_EQ(st, 0) << req->name;
            rep->init(want.data());
            tavrel::sim::fillPattern(rep, want.data());
            // Compares the packed forms and not the records, since records can hold pointers and
            // padding that differ between equal messages.
            membuf a, b;
            membuf_init(&a);
            membuf_init(&b);
            rep->pack(ctx, want.data(), &a);
            rep->pack(ctx, out.data(), &b);
            EXPECT_EQ(Bytes(a.data, a.data + a.windex), Bytes(b.data, b.data + b.windex)) << req->name;
            membuf_free(&a);
            membuf_free(&b);
            // Gives back what the pattern may have allocated in want. The received record is
            // released separately, below.
            rep->free(want.data());
        }
        // A failed exchange leaves nothing in the record to free.
        if (st == 0)
            ProtocolFreePack(ctx, rep->id, out.data());
    }
    // Has to be changed together with the canned replies when a handler of this kind is added or
    // removed.
    EXPECT_EQ(server.specific.size(), 60u);
}

// The suffix replaces the plain index in the test names, so a failure shows which connection it
// happened on, as in ClearAndTls/Requests.Cues/Tls.
INSTANTIATE_TEST_SUITE_P(ClearAndTls, Requests, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "Tls" : "Clear"; });

// Every public call refuses a NULL handle before any traffic.
TEST(RequestsWithoutHandle, ReturnNullStatus)
{
    char text[64];
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    uint8_t *data = nullptr;
    uint16_t u16 = 0;
    // Real records for some of the calls, so that there the null handle alone can be the cause of
    // the 1000.
    srv_cpl_list *cl = srv_cpl_list_new();
    srv_schedule *s = srv_schedule_new();
    srv_sm_log_query *q = srv_sm_log_query_new();
    // The calls run while the array is being filled, in the order written, so the number in a
    // failure message is the position in this list, counted from 0. A new function needs nothing
    // but a new entry.
    const int results[] = {
        srv_get_cpl_list(nullptr, cl),
        srv_get_kdm_list(nullptr, nullptr),
        srv_get_schedule_list(nullptr, nullptr),
        srv_ingest_get_event_list(nullptr, nullptr),
        srv_retr_cpl(nullptr, kCplA, &u32, &data),
        srv_retr_asset_to_file(nullptr, kCplA, "/tmp/x"),
        srv_stor_spl(nullptr, 0, nullptr),
        srv_stor_kdm_from_file(nullptr, "/tmp/x"),
        srv_delete_cpl(nullptr, kCplA),
        srv_load_spl_uuid(nullptr, kCplA),
        srv_load_spl_from_file(nullptr, "/tmp/x"),
        srv_get_cpl_info(nullptr, kCplA, nullptr),
        srv_get_kdm_info(nullptr, kCplA, nullptr),
        srv_get_spl_info(nullptr, kCplA, nullptr),
        srv_get_asset_info(nullptr, kCplA, nullptr),
        srv_get_asset_parent(nullptr, kCplA, nullptr),
        srv_get_asset_uri(nullptr, kCplA, nullptr),
        srv_play_spl(nullptr),
        srv_pause_spl(nullptr),
        srv_eject_spl(nullptr),
        srv_skip_forward(nullptr),
        srv_skip_backward(nullptr),
        srv_jump_forward(nullptr),
        srv_jump_backward(nullptr),
        srv_get_loop_mode(nullptr, &u32),
        srv_set_loop_mode(nullptr, 1),
        srv_get_show_status(nullptr, nullptr),
        srv_get_schedule(nullptr, 1, s),
        srv_add_schedule(nullptr, s, &u64),
        srv_del_schedule(nullptr, 1),
        srv_get_curr_schedule(nullptr, &u64),
        srv_get_next_schedule(nullptr, &u64),
        srv_set_scheduler_enable(nullptr, 1),
        srv_get_scheduler_enable(nullptr, &u32),
        srv_ingest_get_event(nullptr, 1, nullptr),
        srv_ingest_remote_asset(nullptr, "a", "b", "10.0.0.1", 1, "/p"),
        srv_ingest_cancel(nullptr),
        srv_get_ingest_status(nullptr, nullptr),
        srv_get_macro_cue(nullptr, kCplA, nullptr),
        srv_get_trigger_cue(nullptr, kCplA, nullptr),
        srv_get_data_disk_space_usage(nullptr, &u64, &u64, &u64),
        srv_get_product_text_a(nullptr, text, 10),
        srv_get_product_text_b(nullptr, text, 10),
        srv_get_product_uuid_a(nullptr, text),
        srv_get_software_version(nullptr, &u32, &u32, &u32, &u32),
        srv_get_hardware_version(nullptr, &u32, &u32, &u32, &u32),
        srv_get_product_cert(nullptr, 0, &u32, &data),
        srv_get_product_cert_to_file(nullptr, 0, "/tmp/x"),
        srv_get_tls_protocol_version(nullptr, &u32, &u32, &u32),
        srv_get_time(nullptr, &u64, 0),
        srv_set_time(nullptr, 0, 0),
        srv_get_date_time(nullptr, text, 10, 0),
        srv_set_date_time(nullptr, "x", 0),
        srv_send_s9p(nullptr, nullptr, 0, nullptr, 0, &u32),
        srv_get_sm_log(nullptr, q, &u32, &data, &u32),
        srv_get_sm_log_to_file(nullptr, q, "/tmp/x", &u32),
        // Getters and setters on NULL records.
        srv_cpl_list_count(nullptr, &u32),
        srv_cpl_info_get_width(nullptr, &u16),
        srv_schedule_set_title(nullptr, "x"),
        srv_sm_log_query_set_u8_a(nullptr, 1),
        srv_ingest_status_get_u16_a_b(nullptr, &u16, &u16),
    };
    for (size_t i = 0; i < sizeof results / sizeof results[0]; ++i)
        EXPECT_EQ(results[i], 1000) << "call " << i;
    EXPECT_EQ(srv_cpl_list_free(cl), 0);
    // The free functions are the exception to the rule above: null is accepted and gives 0.
    EXPECT_EQ(srv_cpl_list_free(nullptr), 0);
    EXPECT_EQ(srv_schedule_free(s), 0);
    EXPECT_EQ(srv_sm_log_query_free(q), 0);
    EXPECT_EQ(srv_ingest_event_free(nullptr), 0);
}

} // namespace

} // namespace requests_test_unit
