// Request assembly and reply decoding of the management protocol: a list
// of UUIDs packed into a packet, and a list reply decoded through a whole
// exchange over an in-memory connection. Both should cost in proportion to
// the item count (see bench/README.md for the bound on packing).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "klv.h"
#include "paired.h"
#include "protocol.h"

namespace {

struct Uuid {
    uint8_t b[16];
};
struct UuidList {
    uint32_t count;
    Uuid *items;
};

void noop(void *) {}
int uuid_pack(srv_protocol *c, const void *r, membuf *b)
{
    c->pack.put_bytes(b, static_cast<const Uuid *>(r)->b, 16);
    return 0;
}
int uuid_unpack(srv_protocol *c, void *r, membuf *b)
{
    uint8_t e = 0;
    c->pack.get_bytes(b, static_cast<Uuid *>(r)->b, 16, &e);
    return e;
}
const srv_message_descriptor kUuid = {noop, noop, uuid_pack, uuid_unpack, 0x8087,
                                      {1}, 16, 1, "MYUUID"};

void list_init(void *r) { std::memset(r, 0, sizeof(UuidList)); }
void list_free(void *r)
{
    std::free(static_cast<UuidList *>(r)->items);
    list_init(r);
}
int list_pack(srv_protocol *c, const void *r, membuf *b)
{
    auto l = static_cast<const UuidList *>(r);
    return ProtocolPackList(c, l->items, l->count, &kUuid, b);
}
int list_unpack(srv_protocol *c, void *r, membuf *b)
{
    auto l = static_cast<UuidList *>(r);
    void *items = nullptr;
    int st = ProtocolUnpackPackList(c, &items, &l->count, &kUuid, b);
    l->items = static_cast<Uuid *>(items);
    return st;
}
int none_pack(srv_protocol *, const void *, membuf *) { return 0; }
int none_unpack(srv_protocol *, void *, membuf *) { return 0; }

#define KEY(g, n)                                                                                                  \
    {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x0A, 0x0E, 0x10, 0x01, 0x01, 0x01, g, n, 0}
const srv_message_descriptor kCmd = {noop, noop, none_pack, none_unpack, 7, KEY(1, 1), 0, 0, "CMD_GETCPLLIST"};
const srv_message_descriptor kReply = {list_init, list_free, list_pack, list_unpack, 0x8007, KEY(1, 2), 16, 1,
                                       "REPLY_GETCPLLIST"};
const srv_message_descriptor *const kTable[] = {&kCmd, &kReply, nullptr};

struct MemIo {
    std::vector<uint8_t> in;
    size_t pos = 0;
    static long read(void *u, void *dst, uint32_t n)
    {
        auto io = static_cast<MemIo *>(u);
        size_t k = std::min<size_t>(n, io->in.size() - io->pos);
        if (!k)
            return -1;
        std::memcpy(dst, io->in.data() + io->pos, k);
        io->pos += k;
        return static_cast<long>(k);
    }
    static long write(void *, const void *, uint32_t n) { return n; }
};

// One packed and framed list of n items; false on failure.
bool packOnce(srv_protocol *ctx, const UuidList &list)
{
    membuf b;
    membuf_init(&b);
    srv_field_codec.put_u32(&b, 1);
    const bool ok = kReply.pack(ctx, &list, &b) == 0 && ProtocolEncode(ctx, 0x8007, &b) == 0;
    benchmark::DoNotOptimize(b.data);
    membuf_free(&b);
    return ok;
}

// A list reply of n items decoded through a whole exchange.
struct Decoder {
    srv_protocol ctx;
    MemIo io;
    uint32_t n = 0;

    explicit Decoder(uint32_t count) : n(count)
    {
        ProtocolInit(&ctx, kTable, &srv_field_codec, nullptr);
        ctx.user = &io;
        ctx.read = MemIo::read;
        ctx.write = MemIo::write;
        // The reply is framed once; each exchange only gets the sequence
        // number it is about to use written into it (bytes 20-23), so the
        // timer never pauses and measures the exchange alone.
        std::vector<Uuid> items(n);
        UuidList list{n, items.data()};
        membuf b;
        membuf_init(&b);
        srv_field_codec.put_u32(&b, 0);
        kReply.pack(&ctx, &list, &b);
        srv_field_codec.put_u8(&b, 0);
        if (ProtocolEncode(&ctx, 0x8007, &b) == 0)
            io.in.assign(b.data, b.data + b.windex);
        membuf_free(&b);
    }

    bool once()
    {
        if (io.in.size() < 24)
            return false;
        const uint32_t seq = ProtocolNextSequence();
        io.in[20] = uint8_t(seq >> 24);
        io.in[21] = uint8_t(seq >> 16);
        io.in[22] = uint8_t(seq >> 8);
        io.in[23] = uint8_t(seq);
        io.pos = 0;
        uint8_t req = 0;
        UuidList out{};
        const bool ok = ProtocolExchange(&ctx, 7, &req, &out) == 0 && out.count == n;
        benchmark::DoNotOptimize(out.items);
        kReply.free(&out);
        return ok;
    }
};

void BM_PackUuidListPacket(benchmark::State &state)
{
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    std::vector<Uuid> items(n);
    srv_protocol ctx;
    ProtocolInit(&ctx, kTable, &srv_field_codec, nullptr);
    const UuidList list{n, items.data()};
    for (auto _ : state) {
        if (!packOnce(&ctx, list)) {
            state.SkipWithError("packing failed");
            break;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_PackUuidListPacket)->Arg(10)->Arg(1000)->Arg(100000);

void BM_DecodeUuidListReply(benchmark::State &state)
{
    Decoder d(static_cast<uint32_t>(state.range(0)));
    for (auto _ : state) {
        if (!d.once()) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * d.n);
}
BENCHMARK(BM_DecodeUuidListReply)->Arg(10)->Arg(1000)->Arg(100000);

// Seconds per call of f, over enough calls to fill about 50 ms; negative
// when a call fails.
template <typename F> double perCall(F &&f)
{
    int calls = 0;
    const double t0 = benchutil::now();
    double t = t0;
    do {
        if (!f())
            return -1;
        ++calls;
        t = benchutil::now();
    } while (t - t0 < 0.05);
    return (t - t0) / calls;
}

class FailureWatch : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs)
            failed = failed || r.error_occurred;
        ConsoleReporter::ReportRuns(runs);
    }
    bool failed = false;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    FailureWatch watch;
    benchmark::RunSpecifiedBenchmarks(&watch);
    benchmark::Shutdown();
    if (watch.failed) {
        std::fprintf(stderr, "a benchmark failed\n");
        return 1;
    }

    // Paired rounds: the large and the small list timed in the same round,
    // in alternating order, the ratio taken per round.
    const int rounds = 11;
    std::vector<Uuid> small(1000), large(100000);
    srv_protocol ctx;
    ProtocolInit(&ctx, kTable, &srv_field_codec, nullptr);
    Decoder dSmall(1000), dLarge(100000);
    benchutil::Paired pack, decode;
    for (int r = 0; r < rounds; ++r) {
        double ps = 0, pl = 0, ds = 0, dl = 0;
        for (int side = 0; side < 2; ++side) {
            if ((side == 0) == (r % 2 == 0)) {
                ps = perCall([&] { return packOnce(&ctx, {1000, small.data()}); });
                ds = perCall([&] { return dSmall.once(); });
            } else {
                pl = perCall([&] { return packOnce(&ctx, {100000, large.data()}); });
                dl = perCall([&] { return dLarge.once(); });
            }
        }
        if (ps <= 0 || pl <= 0 || ds <= 0 || dl <= 0) {
            std::fprintf(stderr, "packing or an exchange failed\n");
            return 1;
        }
        pack.add(pl / ps);
        decode.add(dl / ds);
    }
    benchutil::report("packing a UUID list into a framed packet", "the same with 1,000 items",
                      "100,000 items (1.6 MB) against 1,000 items (16 kB)",
                      "time of 100,000 / time of 1,000", pack, "not involved (memory only)");
    benchutil::report("decoding a UUID list reply through an exchange", "the same with 1,000 items",
                      "100,000 items (1.6 MB) against 1,000 items (16 kB)",
                      "time of 100,000 / time of 1,000", decode, "not involved (memory only)");
    // Linear packing: 100 times the items may cost at most 120 times as much.
    const bool bounded = pack.median() <= 120.0;
    std::printf("packing bound (median ratio <= 120): %s\n", bounded ? "met" : "NOT met");
    return bounded ? 0 : 1;
}
