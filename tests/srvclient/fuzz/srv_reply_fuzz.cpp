// Feeds arbitrary bytes to the reply decoder: the whole exchange (header,
// length, key, sequence number, fields, status byte) and each reply codec
// on its own.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "protocol.h"
#include "test_messages.h"

namespace {

// The decoder's diagnostics go to standard output; the fuzzer reports on
// standard error, so the diagnostics are dropped to keep runs fast.
const bool g_quiet = [] {
    std::fflush(stdout);
    int fd = ::open("/dev/null", O_WRONLY);
    if (fd >= 0) {
        ::dup2(fd, 1);
        ::close(fd);
    }
    return true;
}();

struct Feed {
    const uint8_t *data;
    size_t size;
    size_t pos;
};

long feed_read(void *user, void *dst, uint32_t n)
{
    Feed *f = static_cast<Feed *>(user);
    if (f->pos >= f->size)
        return -1;
    size_t k = f->size - f->pos < n ? f->size - f->pos : n;
    std::memcpy(dst, f->data + f->pos, k);
    f->pos += k;
    return static_cast<long>(k);
}

long sink_write(void *, const void *, uint32_t n)
{
    return n;
}

std::vector<const srv_message_descriptor *> replies(const srv_message_descriptor *const *table)
{
    std::vector<const srv_message_descriptor *> r;
    for (const srv_message_descriptor *const *d = table; *d; ++d)
        if ((*d)->id & ID_REPLY_FLAG)
            r.push_back(*d);
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // The full catalogue when it is linked in, else the hand-coded messages.
    const srv_message_descriptor *const *table = PackerTbl[0] ? PackerTbl : srvtest::testTable;
    static const std::vector<const srv_message_descriptor *> all = replies(table);
    if (all.empty())
        return 0;
    const srv_message_descriptor *reply = all[data[1] % all.size()];
    const uint32_t request_id = reply->id & ~ID_REPLY_FLAG;
    const srv_message_descriptor *request = nullptr;
    for (const srv_message_descriptor *const *d = table; *d; ++d)
        if ((*d)->id == request_id)
            request = *d;

    srv_protocol ctx;
    ProtocolInit(&ctx, table, &srv_field_codec, nullptr);
    // NBytes counts pointers as 4 bytes: leave room for the wider record.
    std::vector<uint8_t> out(size_t(reply->NBytes) * 2 + 64, 0);

    if (data[0] & 1) {
        // The value alone, through the reply's codec.
        membuf b;
        membuf_init(&b);
        membuf_write(&b, data + 2, static_cast<uint32_t>(size - 2));
        b.flags |= MEMBUF_FLAG_STATUS_BYTE;
        reply->init(out.data());
        reply->unpack(&ctx, out.data(), &b);
        reply->free(out.data());
        membuf_free(&b);
    } else if (request) {
        // A whole reply stream; the sequence number in the input is replaced
        // by the one the exchange expects, so decoding goes past that check.
        std::vector<uint8_t> in(data + 2, data + size);
        const uint32_t seq = ProtocolNextSequence();
        if (in.size() >= 24 && in[16] == 0x83) {
            in[20] = uint8_t(seq >> 24);
            in[21] = uint8_t(seq >> 16);
            in[22] = uint8_t(seq >> 8);
            in[23] = uint8_t(seq);
        }
        Feed f{in.data(), in.size(), 0};
        ctx.user = &f;
        ctx.read = feed_read;
        ctx.write = sink_write;
        std::vector<uint8_t> req(size_t(request->NBytes) * 2 + 64, 0);
        request->init(req.data());
        if (ProtocolExchange(&ctx, request_id, req.data(), out.data()) == 0)
            ProtocolFreePack(&ctx, reply->id, out.data());
    }
    ProtocolRelease(&ctx);
    return 0;
}
