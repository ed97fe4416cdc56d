// Request assembly and reply decoding of the management protocol: a list
// of UUIDs packed into a packet, and a list reply decoded through a whole
// exchange over an in-memory connection.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "klv.h"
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

void BM_PackUuidListPacket(benchmark::State &state)
{
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    std::vector<Uuid> items(n);
    srv_protocol ctx;
    ProtocolInit(&ctx, kTable, &srv_field_codec, nullptr);
    UuidList list{n, items.data()};
    for (auto _ : state) {
        membuf b;
        membuf_init(&b);
        srv_field_codec.put_u32(&b, 1);
        kReply.pack(&ctx, &list, &b);
        ProtocolEncode(&ctx, 0x8007, &b);
        benchmark::DoNotOptimize(b.windex);
        membuf_free(&b);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * n * 16);
}
BENCHMARK(BM_PackUuidListPacket)->Arg(10)->Arg(1000)->Arg(100000);

void BM_DecodeUuidListReply(benchmark::State &state)
{
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    srv_protocol ctx;
    ProtocolInit(&ctx, kTable, &srv_field_codec, nullptr);
    MemIo io;
    ctx.user = &io;
    ctx.read = MemIo::read;
    ctx.write = MemIo::write;
    std::vector<Uuid> items(n);
    UuidList list{n, items.data()};
    for (auto _ : state) {
        state.PauseTiming();
        membuf b;
        membuf_init(&b);
        srv_field_codec.put_u32(&b, ProtocolNextSequence());
        kReply.pack(&ctx, &list, &b);
        srv_field_codec.put_u8(&b, 0);
        ProtocolEncode(&ctx, 0x8007, &b);
        io.in.assign(b.data, b.data + b.windex);
        io.pos = 0;
        membuf_free(&b);
        state.ResumeTiming();
        uint8_t req = 0;
        UuidList out{};
        int st = ProtocolExchange(&ctx, 7, &req, &out);
        benchmark::DoNotOptimize(st);
        kReply.free(&out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * n * 16);
}
BENCHMARK(BM_DecodeUuidListReply)->Arg(10)->Arg(1000)->Arg(100000);

} // namespace

BENCHMARK_MAIN();
