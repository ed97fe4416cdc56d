/*
 * Runs request/reply exchanges over caller-supplied read and write routines, with messages framed
 * as a 16-byte key, a length and a value. ProtocolExchange packs a sequence number and the record
 * into a buffer, ProtocolEncode puts the frame in front, ProtocolWriteAll sends it, and
 * exchange_receive reads the reply, whose value holds the number, the record and a status byte.
 * ProtocolServer is the opposite side: it reads one request, calls its handler and answers.
 * Descriptors in PackerTbl tie ids, keys and codecs together. ProtocolInit must come before other
 * use of a context.
 */
#include "protocol.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "catalog.h"
#include "klv.h"
#include "srv_socket.h"

namespace {

// A message starts with its 16-byte key and a length in 0x83 + three bytes.
constexpr uint32_t kMessageHeaderSize = 20;

// Process-wide; atomic so that two threads never take the same number.
std::atomic<uint32_t> g_sequence{1};

// True when the exchange must not go on: its caller asked it to stop, or
// its time is up.
bool exchange_over(const srv_protocol *ctx)
{
    srv_limit limit{};
    limit.deadline_ms = ctx->deadline_ms;
    limit.stop = ctx->stop;
    limit.stop_user = ctx->stop_user;
    return srv_limit_reached(&limit, "Exchange") != 0;
}

// Reads exactly n more bytes into buf through the context's read routine.
int read_exact(srv_protocol *ctx, membuf *buf, uint32_t n)
{
    if (!membuf_grow(buf, n)) {
        std::printf("ERROR: Unable to prepare message buffer to accept data\n");
        return SRV_PROTO_NOMEM;
    }
    uint32_t left = n;
    while (left > 0) {
        if (exchange_over(ctx))
            return SRV_PROTO_IO;
        long r = ctx->read(ctx->user, buf->data + buf->windex, left);
        // Short reads are normal: for n = 17 a read of 10 leaves 7. A result of 0 must count as
        // failure, or the loop would spin.
        if (r <= 0) {
            std::printf("ERROR: IOHandlerRead() FAILED - Read failure\n");
            return SRV_PROTO_IO;
        }
        assert(static_cast<uint64_t>(r) <= left && "ndone <= nleft");
        buf->windex += static_cast<uint32_t>(r);
        left -= static_cast<uint32_t>(r);
    }
    return SRV_PROTO_OK;
}

// Bytes one element takes on the wire: the pack of a zeroed record, since
// elements hold fixed-width fields only.
int element_wire_size(srv_protocol *ctx, const srv_message_descriptor *element, uint32_t *size)
{
    void *rec = std::calloc(1, element->NBytes);
    if (!rec)
        return SRV_PROTO_NOMEM;
    if (element->init)
        element->init(rec);
    membuf tmp;
    membuf_init(&tmp);
    int st = element->pack(ctx, rec, &tmp);
    if (st == 0)
        st = membuf_status(&tmp);
    *size = tmp.windex;
    membuf_free(&tmp);
    if (element->free)
        element->free(rec);
    std::free(rec);
    return st;
}

const srv_despatch_entry *find_handler(const srv_protocol *ctx, uint32_t id)
{
    assert(ctx->DespatchTbl && "protocol->DespatchTbl");
    for (const srv_despatch_entry *e = ctx->DespatchTbl; e->handler; ++e)
        if (e->id == id)
            return e;
    return nullptr;
}

} // namespace

extern "C" {

const uint8_t srv_key_prefix[13] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x0A, 0x0E, 0x10, 0x01, 0x01, 0x01};

// Only peeks at the counter: ProtocolExchange takes the number with fetch_add, so another thread
// may use it before the caller does.
uint32_t ProtocolNextSequence(void)
{
    return g_sequence.load();
}

// Clears the whole context, so user, read, write, the time-out and the stop routine have to be set
// after this call. The codec operations are copied, but the two tables are kept as pointers and
// must outlive the context.
void ProtocolInit(srv_protocol *ctx, const srv_message_descriptor *const *packerTbl, const srv_field_codec_ops *pack,
                  const srv_despatch_entry *despatchTbl)
{
    assert(ctx && "p");
    assert(pack && "pack");
    assert(packerTbl && "packerTbl");
    std::memset(ctx, 0, sizeof *ctx);
    ctx->PackerTbl = packerTbl;
    ctx->DespatchTbl = despatchTbl;
    ctx->pack = *pack;
}

void ProtocolRelease(srv_protocol *ctx)
{
    assert(ctx && "p");
    (void)ctx;
}

const srv_message_descriptor *ProtocolFindPack(const srv_protocol *ctx, uint32_t id)
{
    assert(ctx && "p");
    assert(ctx->PackerTbl && "protocol->PackerTbl");
    for (const srv_message_descriptor *const *d = ctx->PackerTbl; *d; ++d)
        if ((*d)->id == id)
            return *d;
    return nullptr;
}

// Compares all 16 key bytes. The result 0 means unknown, which works only while no descriptor uses
// id 0.
uint32_t ProtocolKeyToId(const srv_protocol *ctx, const uint8_t key[16])
{
    assert(ctx && "p");
    assert(ctx->PackerTbl && "protocol->PackerTbl");
    for (const srv_message_descriptor *const *d = ctx->PackerTbl; *d; ++d)
        if (std::memcmp((*d)->key, key, 16) == 0)
            return (*d)->id;
    std::printf("ERROR: Unknown protocol UL key\n");
    return 0;
}

// Turns buf from a bare value into a complete message in place. Everything from data[0] to windex
// counts as the value, so it must run once, after the last field.
int ProtocolEncode(srv_protocol *ctx, uint32_t id, membuf *buf)
{
    assert(buf && "p");
    const srv_message_descriptor *d = ProtocolFindPack(ctx, id);
    if (!d) {
        std::printf("ERROR: No UL key for ID 0x%08lX", static_cast<unsigned long>(id));
        assert(!"no descriptor for message id");
        return SRV_PROTO_UNKNOWN;
    }
    if (membuf_status(buf))
        return SRV_PROTO_NOMEM;
    // The length always goes out in three bytes: a longer value cannot be sent.
    if (buf->windex > SRV_MAX_REQUEST_VALUE) {
        std::printf("ERROR: Message too long (%lu bytes)\n", static_cast<unsigned long>(buf->windex));
        return SRV_PROTO_LENGTH;
    }
    // Key and length go in front of the body inside the same buffer, so a
    // large message is neither copied nor allocated a second time.
    uint8_t head[kMessageHeaderSize];
    // A value of 300 bytes (0x00012C) gives the length bytes 83 00 01 2C and a message of 320
    // bytes.
    std::memcpy(head, d->key, 16);
    head[16] = 0x83; // the length always takes three bytes
    head[17] = static_cast<uint8_t>(buf->windex >> 16);
    head[18] = static_cast<uint8_t>(buf->windex >> 8);
    head[19] = static_cast<uint8_t>(buf->windex);
    if (!membuf_grow(buf, kMessageHeaderSize))
        return SRV_PROTO_NOMEM;
    // Source and target overlap once the value exceeds 20 bytes, hence memmove. Copying the header
    // in first would overwrite the value's start.
    std::memmove(buf->data + kMessageHeaderSize, buf->data, buf->windex);
    std::memcpy(buf->data, head, kMessageHeaderSize);
    buf->windex += kMessageHeaderSize;
    buf->rindex = 0;
    return SRV_PROTO_OK;
}

// Consumes key and length, leaving rindex on the first byte of the value. A zero length is
// refused; failures leave *id 0.
int ProtocolDecodeHeader(srv_protocol *ctx, uint32_t *id, membuf *buf)
{
    assert(id && "pId");
    assert(buf && "p");
    *id = 0;
    uint8_t key[16];
    uint32_t len = 0;
    if (membuf_read(buf, key, 16) != 16 || !klv_read_length(buf, &len) || len == 0) {
        std::printf("ERROR: ProtocolDecodeHeader - Failed to read KLV length\n");
        return SRV_PROTO_LENGTH;
    }
    *id = ProtocolKeyToId(ctx, key);
    return *id ? SRV_PROTO_OK : SRV_PROTO_UNKNOWN;
}

// Repeats the write, since the routine may accept fewer bytes than offered. On failure (1, equal
// to SRV_PROTO_IO) part of the message may already be out.
int ProtocolWriteAll(srv_protocol *ctx, const void *bytes, uint32_t n)
{
    assert(ctx && "p");
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    uint32_t left = n;
    while (left > 0) {
        if (exchange_over(ctx))
            return 1;
        long r = ctx->write(ctx->user, p, left);
        if (r <= 0)
            return 1;
        assert(static_cast<uint64_t>(r) <= left && "ndone <= nleft");
        p += r;
        left -= static_cast<uint32_t>(r);
    }
    return 0;
}

// Reads one reply packet and leaves reply's rindex at the start of the value. No byte past the
// packet is requested, as it would belong to the next one. A length that is 0 or cannot be decoded
// returns OK with *rid 0, which ProtocolExchange then turns into SRV_PROTO_UNEXPECTED.
static int exchange_receive(srv_protocol *ctx, membuf *reply, uint32_t *rid)
{
    *rid = 0;
    int st = read_exact(ctx, reply, 17);
    if (st)
        return st;
    const uint8_t first = reply->data[16];
    // With the top bit set, the low seven bits count further length bytes: 0x83 asks for 3 more.
    // Without it the byte is the length itself, so 0x05 means a 5-byte value.
    if ((first & 0x80) && (first & 0x7F) <= 4) {
        st = read_exact(ctx, reply, first & 0x7F);
        if (st)
            return st;
    }
    uint8_t key[16];
    uint32_t len = 0;
    membuf_read(reply, key, 16);
    if ((first & 0x80) && (first & 0x7F) > 4) {
        std::printf("ERROR: Failed to read KLV length\n");
        return SRV_PROTO_OK; // id 0: the id check reports it
    }
    if (!klv_read_length(reply, &len) || len == 0) {
        std::printf("ERROR: Failed to read KLV length\n");
        return SRV_PROTO_OK;
    }
    if (len > SRV_MAX_REPLY_VALUE) {
        std::printf("ERROR: Reply too long (%lu bytes)\n", static_cast<unsigned long>(len));
        return SRV_PROTO_LENGTH;
    }
    uint32_t id = 0;
    for (const srv_message_descriptor *const *d = ctx->PackerTbl; *d; ++d)
        if (std::memcmp((*d)->key, key, 16) == 0) {
            id = (*d)->id;
            break;
        }
    if (!id) {
        std::printf("ERROR: Unknown protocol UL key\n");
        // Drain the value so the next exchange starts at the next packet.
        uint8_t scratch[4];
        uint32_t left = len;
        while (left > 0) {
            if (exchange_over(ctx))
                return SRV_PROTO_IO;
            uint32_t k = left < 4 ? left : 4;
            long r = ctx->read(ctx->user, scratch, k);
            if (r <= 0) {
                std::printf("ERROR: IOHandlerRead() FAILED - Read failure\n");
                return SRV_PROTO_IO;
            }
            assert(static_cast<uint64_t>(r) <= k && "ndone <= nleft");
            left -= static_cast<uint32_t>(r);
        }
        return SRV_PROTO_UNKNOWN;
    }
    st = read_exact(ctx, reply, len);
    if (st)
        return st;
    *rid = id;
    return SRV_PROTO_OK;
}

// Sends request id and waits for the reply with ID_REPLY_FLAG added: 5 is answered by 0x8005. The
// first error stays in st and skips the remaining steps. On success the blocks in out belong to
// the caller, who releases them with ProtocolFreePack; on failure they are released here.
int ProtocolExchange(srv_protocol *ctx, uint32_t id, const void *in, void *out)
{
    assert(ctx && "p");
    const srv_message_descriptor *ipack = ProtocolFindPack(ctx, id);
    const srv_message_descriptor *opack = ProtocolFindPack(ctx, id | ID_REPLY_FLAG);
    assert((in || !ipack) && "in || !ipack");
    assert((out || !opack) && "out || !opack");
    if (!ipack || !opack)
        return SRV_PROTO_UNKNOWN;
    // Zeroes out without releasing anything, so a record reused from an earlier exchange has to be
    // freed before the call.
    opack->init(out);

    const uint32_t seq = g_sequence.fetch_add(1);
    ctx->deadline_ms = ctx->exchange_timeout_ms > 0 ? srv_clock_ms() + ctx->exchange_timeout_ms : 0;

    membuf request, reply;
    membuf_init(&request);
    membuf_init(&reply);
    // The flag keeps a trailing list from swallowing the status byte, which is read after unpack.
    reply.flags |= MEMBUF_FLAG_STATUS_BYTE;

    int st = SRV_PROTO_OK;
    ctx->pack.put_u32(&request, seq);
    st = ipack->pack(ctx, in, &request);
    if (st == SRV_PROTO_OK) {
        if (membuf_status(&request) || membuf_status(&reply))
            st = SRV_PROTO_NOMEM;
    }
    if (st == SRV_PROTO_OK)
        st = ProtocolEncode(ctx, id, &request);
    if (st == SRV_PROTO_OK) {
        membuf_trace(&request);
        if (ProtocolWriteAll(ctx, request.data, request.windex))
            st = SRV_PROTO_IO;
    }
    // Answers one request from the peer before waiting for the own reply. Its result is dropped:
    // the exchange goes on either way.
    if (st == SRV_PROTO_OK && ctx->serve_first)
        (void)ProtocolServer(ctx);

    uint32_t rid = 0;
    if (st == SRV_PROTO_OK) {
        st = exchange_receive(ctx, &reply, &rid);
        if (st)
            std::printf("ERROR: FAILED - message decoding (error = %u)\n", static_cast<unsigned>(st));
    }
    if (st == SRV_PROTO_OK) {
        membuf_trace(&reply);
        if (membuf_status(&reply))
            st = SRV_PROTO_NOMEM;
    }
    if (st == SRV_PROTO_OK && rid != (id | ID_REPLY_FLAG)) {
        std::printf("ERROR: Unexpected reply ID %d\n", static_cast<int>(rid));
        st = SRV_PROTO_UNEXPECTED;
    }
    if (st == SRV_PROTO_OK) {
        uint8_t err = 0;
        // The reply must echo the request's number; a leftover reply to an earlier request would
        // carry another one.
        uint32_t rseq = ctx->pack.get_u32(&reply, 0, &err);
        if (err)
            st = err;
        else if (rseq != seq)
            st = SRV_PROTO_UNEXPECTED;
    }
    if (st == SRV_PROTO_OK)
        st = opack->unpack(ctx, out, &reply);
    // The status byte follows the record, so it can be read only after unpack. Non-zero fails the
    // exchange even though the record decoded.
    if (st == SRV_PROTO_OK) {
        uint8_t err = 0;
        uint8_t status = ctx->pack.get_u8(&reply, 0, &err);
        if (err)
            st = err;
        else
            st = status == 0 ? SRV_PROTO_OK : SRV_PROTO_FAILED;
    }
    membuf_free(&request);
    membuf_free(&reply);
    // Cleared so that a later ProtocolWriteAll outside an exchange is not held to an old deadline.
    ctx->deadline_ms = 0;
    if (st != SRV_PROTO_OK)
        opack->free(out);
    return st;
}

void ProtocolFreePack(srv_protocol *ctx, uint32_t id, void *out)
{
    assert((id & ID_REPLY_FLAG) && "id & ID_REPLY_FLAG");
    const srv_message_descriptor *d = ProtocolFindPack(ctx, id);
    assert(d && "pack");
    if (d && out)
        d->free(out);
}

// Serves one request. The return value tells whether a reply went out, not whether the handler
// succeeded: a failing handler still ends in SRV_PROTO_OK, with status byte 1 sent to the peer.
// Unknown or malformed packets get no reply.
int ProtocolServer(srv_protocol *ctx)
{
    assert(ctx && "p");
    membuf in, outb;
    membuf_init(&in);
    membuf_init(&outb);
    int st = SRV_PROTO_OK;
    void *req = nullptr;
    void *rep = nullptr;
    const srv_message_descriptor *ipack = nullptr;
    const srv_message_descriptor *opack = nullptr;
    uint32_t id = 0;

    // Read exactly one packet: never more than the check says is missing.
    for (;;) {
        uint32_t need = 0;
        int c = klv_check(&in, &need);
        if (c == KLV_COMPLETE)
            break;
        if (c == KLV_BAD_LENGTH || c == KLV_TOO_MUCH) {
            st = SRV_PROTO_BADPACKET;
            goto done;
        }
        if (c != KLV_NEED_MORE) {
            std::printf("ERROR: KLV_??? - Unknown state\n");
            st = SRV_PROTO_BADPACKET;
            goto done;
        }
        // Checked before the buffer grows, so an announced length cannot push one packet past
        // 16777215 + 21 = 16777236 bytes.
        if (static_cast<uint64_t>(membuf_readable(&in)) + need > SRV_MAX_REQUEST_VALUE + 21u) {
            st = SRV_PROTO_BADPACKET;
            goto done;
        }
        // Growing by at most 256 bytes a round ties memory to the data that has arrived, not to
        // the length the peer announces.
        uint32_t piece = need < 256 ? need : 256;
        if (!membuf_grow(&in, piece)) {
            st = SRV_PROTO_NOMEM;
            goto done;
        }
        long r = ctx->read(ctx->user, in.data + in.windex, piece);
        if (r <= 0) {
            std::printf("ERROR: ProtocolServer: Read failed\n");
            st = SRV_PROTO_IO;
            goto done;
        }
        assert(static_cast<uint64_t>(r) <= piece && "ndone <= nleft");
        in.windex += static_cast<uint32_t>(r);
    }

    st = ProtocolDecodeHeader(ctx, &id, &in);
    if (st)
        goto done;
    {
        // The inner block ends the scope of its initialised locals before the done label; C++ does
        // not allow a goto past them otherwise.
        ipack = ProtocolFindPack(ctx, id);
        opack = ProtocolFindPack(ctx, id | ID_REPLY_FLAG);
        const srv_despatch_entry *h = find_handler(ctx, id);
        if (!ipack || !opack || !h) {
            st = SRV_PROTO_UNKNOWN;
            goto done;
        }
        // NBytes counts pointers as 4 bytes; the real record may be larger.
        req = std::calloc(1, std::max({srv_message_record_size(ipack), ipack->NBytes, 1u}));
        rep = std::calloc(1, std::max({srv_message_record_size(opack), opack->NBytes, 1u}));
        if (!req || !rep) {
            st = SRV_PROTO_NOMEM;
            goto done;
        }
        ipack->init(req);
        opack->init(rep);
        uint8_t err = 0;
        uint32_t seq = ctx->pack.get_u32(&in, 0, &err);
        int result = err;
        if (!result)
            result = ipack->unpack(ctx, req, &in);
        // A request that does not decode is answered as a failure.
        if (!result)
            result = h->handler(req, rep, h->arg);
        // Same order as ProtocolExchange reads: number, record, status. The record is packed after
        // a failure too, because the reader unpacks it before it gets to the status.
        ctx->pack.put_u32(&outb, seq);
        opack->pack(ctx, rep, &outb);
        ctx->pack.put_u8(&outb, result ? 1 : 0);
        if (membuf_status(&in) || membuf_status(&outb)) {
            st = SRV_PROTO_NOMEM;
            goto done;
        }
    }
    st = ProtocolEncode(ctx, id | ID_REPLY_FLAG, &outb);
    if (st == SRV_PROTO_OK && ProtocolWriteAll(ctx, outb.data, outb.windex))
        st = SRV_PROTO_IO;

done:
    if (req) {
        ipack->free(req);
        std::free(req);
    }
    if (rep) {
        opack->free(rep);
        std::free(rep);
    }
    membuf_free(&in);
    membuf_free(&outb);
    return st;
}

// Writes a count, an item size word and the items one by one. The array is walked in steps of
// NBytes, so NBytes must be the element's size in memory.
int ProtocolPackList(srv_protocol *ctx, const void *items, uint32_t count, const srv_message_descriptor *element,
                     membuf *buf)
{
    assert(ctx && "p");
    assert(element && "pack");
    assert(element->NFields > 0 && "pack->NFields > 0");
    assert(element->NBytes > 0 && "pack->NBytes > 0");
    if (!items)
        count = 0;
    // Room for the whole list at once, and for what the message still adds
    // around it (a status byte, the key and length put in front): growing
    // item by item, or once more for the framing, reallocates and copies the
    // message over and over for long lists.
    uint32_t wire = 0;
    if (count && element_wire_size(ctx, element, &wire) == SRV_PROTO_OK) {
        // 100 items of 16 wire bytes reserve 8 + 1600 + 20 + 16 = 1644 bytes. A list too large for
        // one message skips the reservation, and ProtocolEncode later refuses it.
        const uint64_t need = 8 + static_cast<uint64_t>(count) * wire + kMessageHeaderSize + 16;
        if (need <= SRV_MAX_REQUEST_VALUE + kMessageHeaderSize + 16)
            membuf_grow(buf, static_cast<uint32_t>(need));
    }
    ctx->pack.put_u32(buf, count);
    ctx->pack.put_u32(buf, (ctx->pack.flags & SRV_CODEC_FLAG_FIELD_COUNT) ? element->NFields : element->NBytes);
    const uint8_t *p = static_cast<const uint8_t *>(items);
    for (uint32_t i = 0; i < count; ++i, p += element->NBytes) {
        int st = element->pack(ctx, p, buf);
        if (st)
            return st;
    }
    return membuf_status(buf);
}

// Counterpart of ProtocolPackList. An error leaves *items NULL and *count 0. An old *items is
// overwritten, not freed.
int ProtocolUnpackPackList(srv_protocol *ctx, void **items, uint32_t *count, const srv_message_descriptor *element,
                           membuf *buf)
{
    assert(ctx && "p");
    assert(items && "pItems");
    assert(count && "pNItems");
    assert(element && "pack");
    assert(element->NBytes > 0 && "pack->NBytes > 0");
    *items = nullptr;
    *count = 0;
    uint8_t err = 0;
    const uint32_t n = ctx->pack.get_u32(buf, 0, &err);
    if (err)
        return err;
    const uint32_t size = ctx->pack.get_u32(buf, 0, &err);
    if (err)
        return err;
    if (!(ctx->pack.flags & SRV_CODEC_FLAG_FIELD_COUNT) && size != element->NBytes) {
        std::printf("ERROR: Unexpected pack item size!\n");
        return SRV_PROTO_LENGTH;
    }
    if (n == 0)
        return SRV_PROTO_OK;
    // The count comes from the peer: it must fit in the bytes that remain
    // before it may size an allocation.
    uint32_t wire = 0;
    int st = element_wire_size(ctx, element, &wire);
    if (st)
        return st;
    uint64_t avail = membuf_readable(buf);
    if ((buf->flags & MEMBUF_FLAG_STATUS_BYTE) && avail > 0)
        avail -= 1;
    // With 33 readable bytes, the last a status byte, and 16 per item, 2 items pass and 3 are
    // refused. A wire size of 0 counts as 1 so that the count stays bounded.
    if (static_cast<uint64_t>(n) * (wire ? wire : 1) > avail) {
        std::printf("ERROR: Unexpected length (expected %llu: read %llu)\n",
                    static_cast<unsigned long long>(n) * (wire ? wire : 1), static_cast<unsigned long long>(avail));
        return SRV_PROTO_LENGTH;
    }
    uint8_t *block = static_cast<uint8_t *>(std::calloc(n, element->NBytes));
    if (!block)
        return SRV_PROTO_NOMEM;
    for (uint32_t i = 0; i < n; ++i) {
        void *rec = block + static_cast<size_t>(i) * element->NBytes;
        element->init(rec);
        st = element->unpack(ctx, rec, buf);
        if (st) {
            // Includes record i, which was initialised before its unpack failed; the records after
            // it were never initialised and are left out.
            for (uint32_t j = 0; j <= i; ++j)
                element->free(block + static_cast<size_t>(j) * element->NBytes);
            std::free(block);
            return st;
        }
    }
    *items = block;
    *count = n;
    return SRV_PROTO_OK;
}

// Writes raw bytes with no count in front. ProtocolUnpackList takes all remaining bytes as the
// list, so this must be a message's last field.
int ProtocolPackItems(srv_protocol *ctx, const void *items, uint32_t count, uint32_t itemsize, membuf *buf)
{
    assert(ctx && "p");
    if (!items)
        return membuf_status(buf);
    const uint64_t total = static_cast<uint64_t>(count) * itemsize;
    if (total > UINT32_MAX)
        return SRV_PROTO_LENGTH;
    ctx->pack.put_bytes(buf, items, static_cast<uint32_t>(total));
    return membuf_status(buf);
}

// Takes the remaining bytes as one list and derives the count from their number: 48 bytes with
// itemsize 16 give 3. The caller owns the block.
int ProtocolUnpackList(srv_protocol *ctx, void **items, uint32_t *count, uint32_t itemsize, membuf *buf)
{
    assert(ctx && "p");
    assert(itemsize > 0 && "itemsize > 0");
    assert(items && "pItems");
    assert(count && "pNItems");
    *items = nullptr;
    *count = 0;
    uint8_t err = 0;
    uint32_t len = 0;
    void *block = ctx->pack.get_rest(buf, &len, &err);
    if (!block || err) {
        std::free(block);
        return err ? err : SRV_PROTO_NOMEM;
    }
    *items = block;
    *count = len / itemsize;
    return SRV_PROTO_OK;
}

} // extern "C"
