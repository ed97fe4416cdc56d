/*
 * Gives the simulated cinema server fixed, recognisable answers. The CannedServer constructor
 * fills the lists and documents; installCannedReplies() then registers a pattern reply for every
 * request in PackerTbl and afterwards replaces many of them with handlers that give meaningful
 * content. A handler returns 0 for success or 1 for a refused request, and it fills the reply with
 * heap blocks that belong to the reply from then on. Handlers keep a reference to the
 * CannedServer, so it must outlive them, and changes a test makes to its lists show up in later
 * replies. Its mutex guards the state that handlers modify.
 */
#include "cinema_canned.h"

#include <cstdlib>
#include <cstring>

#include "catalog.h"

namespace tavrel::sim {

namespace canned {
// Nearly all bytes within this identifier and the next four differ, so a shifted or reversed copy
// cannot compare equal.
const Uuid kCplA = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
const Uuid kCplB = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};
const Uuid kKdm = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
const Uuid kSpl = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF};
// The three assets differ only in their last byte, so a comparison that stops early would confuse
// them.
const Uuid kAsset0 = {0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
const Uuid kAsset1 = {0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02};
const Uuid kAsset2 = {0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x03};
const Uuid kMacroCue = {0xD0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
const Uuid kTriggerCue0 = {0xE0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
const Uuid kTriggerCue1 = {0xE0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02};
const Uuid kProduct = {0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};
// The constructor puts this one in no list and gives it no document, so handlers that look an
// identifier up answer 1 for it.
const Uuid kUnknown = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
} // namespace canned

using namespace canned;

namespace {

// Copies the text without its terminator, so the length of a block is exactly the number of
// visible bytes.
std::vector<uint8_t> bytesOf(const char *text)
{
    return std::vector<uint8_t>(text, text + std::strlen(text));
}

// Turns the raw field of a request into a value that can be compared with == and used as a map
// key. The pointer must have 16 readable bytes.
Uuid uuidOf(const uint8_t *p)
{
    Uuid u;
    std::memcpy(u.data(), p, 16);
    return u;
}

// Fills a fixed-width field: the text first, zeros after it. A text as long as the field or longer
// is cut to the width and then has no terminator, so readers must stop at the width.
void setText(uint8_t *field, size_t width, const char *text)
{
    std::memset(field, 0, width);
    std::memcpy(field, text, std::min(width, std::strlen(text)));
}

// Allocates the array and stores its address in the reply without freeing what was there before.
// At least one element is requested, so an empty list still gets a block of its own, with count 0.
void setList(uint32_t *count, MYUUID **items, const std::vector<Uuid> &uuids)
{
    *count = static_cast<uint32_t>(uuids.size());
    *items = static_cast<MYUUID *>(std::calloc(uuids.size() ? uuids.size() : 1, sizeof(MYUUID)));
    // Copied element by element, because the reply holds MYUUID structures and the source holds
    // Uuid values.
    for (size_t i = 0; i < uuids.size(); ++i)
        std::memcpy((*items)[i].uuid, uuids[i].data(), 16);
}

// The byte counterpart of setList(), with the same ownership: the old pointer is overwritten and
// the new block goes to the reply.
void setBlock(uint32_t *count, uint8_t **data, const std::vector<uint8_t> &bytes)
{
    *count = static_cast<uint32_t>(bytes.size());
    *data = static_cast<uint8_t *>(std::malloc(bytes.size() ? bytes.size() : 1));
    // An empty vector may return a null pointer, which memcpy must not be given even for a length
    // of zero.
    if (!bytes.empty())
        std::memcpy(*data, bytes.data(), bytes.size());
}

// Raw arrays of identifiers travel least significant byte first.
void setLittleEndianIds(uint32_t *count, uint8_t **data, const std::vector<uint64_t> &ids, unsigned width)
{
    // Shifting makes the order independent of the host: the id 0x0102 with width 4 becomes 02 01
    // 00 00. Bits above the width are dropped.
    std::vector<uint8_t> bytes;
    for (uint64_t id : ids)
        for (unsigned i = 0; i < width; ++i)
            bytes.push_back(static_cast<uint8_t>(id >> (8 * i)));
    // setBlock() stores the number of bytes, but the reply wants the number of identifiers, so the
    // count is replaced right after. Two ids of width 8 occupy 16 bytes and are reported as 2.
    setBlock(count, data, bytes);
    *count = static_cast<uint32_t>(ids.size());
}

// Takes no lock itself; callers such as byUuid already hold the mutex, and locking it again here
// would block them.
bool known(const std::vector<Uuid> &list, const uint8_t *uuid)
{
    for (const Uuid &u : list)
        if (std::memcmp(u.data(), uuid, 16) == 0)
            return true;
    return false;
}

// Walks the field table of a message and gives the fields consecutive values. The seed is a
// reference, so numbering runs on through nested records and neighbouring fields differ. It wraps
// from 255 to 0, so long messages repeat values.
void fillFields(const srv_message_descriptor *d, uint8_t *rec, uint8_t &seed)
{
    // A message without a field table is simply left as it is.
    for (const srv_field_info *f = srv_message_fields(d); f && f->kind != SRV_FIELD_END; ++f) {
        uint8_t *p = rec + f->offset;
        switch (f->kind) {
        case SRV_FIELD_U8: *p = seed++; break;
        case SRV_FIELD_U16: {
            // The fixed upper part shows the width and the low byte comes from the seed: with seed
            // 1 this is 0x1101, and the 32-bit form would be 0x11223301. memcpy keeps the write
            // free of alignment assumptions.
            uint16_t v = static_cast<uint16_t>(0x1100 + seed++);
            std::memcpy(p, &v, 2);
            break;
        }
        case SRV_FIELD_U32: {
            uint32_t v = 0x11223300u + seed++;
            std::memcpy(p, &v, 4);
            break;
        }
        case SRV_FIELD_U64: {
            uint64_t v = 0x1122334455667700ull + seed++;
            std::memcpy(p, &v, 8);
            break;
        }
        case SRV_FIELD_BYTES:
            for (uint32_t i = 0; i < f->size; ++i)
                p[i] = seed++;
            break;
        case SRV_FIELD_LIST: {
            uint32_t count = 2;
            // Each list gets two records. The zeroed memory matters, because padding and fields of
            // unhandled kinds are not written by the recursive call.
            uint8_t *items = static_cast<uint8_t *>(std::calloc(count, f->element->NBytes));
            for (uint32_t i = 0; i < count; ++i)
                fillFields(f->element, items + i * f->element->NBytes, seed);
            std::memcpy(p, &count, 4);
            // The pointer has its own place in the record, measured from the start of the record
            // and not from the count.
            std::memcpy(rec + f->pointer_offset, &items, sizeof items);
            break;
        }
        case SRV_FIELD_ARRAY: {
            uint32_t count = 3;
            // Here the elements are plain values of f->size bytes with no descriptor, so all bytes
            // are numbered in sequence: three 4-byte elements use up twelve seed values.
            uint8_t *items = static_cast<uint8_t *>(std::calloc(count, f->size));
            for (uint32_t i = 0; i < count * f->size; ++i)
                items[i] = seed++;
            std::memcpy(p, &count, 4);
            std::memcpy(rec + f->pointer_offset, &items, sizeof items);
            break;
        }
        // Other kinds keep their bytes and use up no seed value.
        default: break;
        }
    }
}

// Wraps a function with typed arguments as a handler taking untyped pointers. The casts are not
// checked, so Req and Rep must be the structures that belong to the id it is registered for.
template <typename Req, typename Rep, typename F> CinemaSim::Handler typed(F f)
{
    return [f](const void *rq, void *rp) -> int { return f(*static_cast<const Req *>(rq), *static_cast<Rep *>(rp)); };
}

} // namespace

// Restarting the seed at 1 makes the result depend only on the descriptor, so a test can build the
// expected record with a second call. List and array pointers in the record are overwritten with
// new allocations that the owner of the record has to free.
void fillPattern(const srv_message_descriptor *d, void *record)
{
    uint8_t seed = 1;
    fillFields(d, static_cast<uint8_t *>(record), seed);
}

CannedServer::CannedServer()
{
    // These vectors are the source for the list replies. Some detail handlers compare with
    // constants instead, so adding an identifier here does not by itself make its details
    // available.
    cpls = {kCplA, kCplB};
    kdms = {kKdm};
    spls = {kSpl};
    assets = {kAsset0, kAsset1, kAsset2};
    macroCues = {kMacroCue};
    triggerCues = {kTriggerCue0, kTriggerCue1};
    schedules = {kScheduleA, kScheduleB};
    ingestEvents = {kEventA, kEventB};
    documents[kCplA] = bytesOf("<CompositionPlaylist>Feature One</CompositionPlaylist>\n");
    // An existing but empty document: retrieving it succeeds with a length of 0, which differs
    // from an unknown identifier, where the request is refused.
    documents[kCplB] = {};
    documents[kKdm] = bytesOf("<DCinemaSecurityMessage/>\n");
    documents[kSpl] = bytesOf("<ShowPlaylist>Evening Show</ShowPlaylist>\n");
    // Larger than 65535 bytes, so a length kept in 16 bits would show. The other two assets are
    // listed but have no document.
    documents[kAsset0] = std::vector<uint8_t>(70000);
    // The byte values repeat only after 256 positions, which exposes lost or swapped pieces. Index
    // 37 holds 259 reduced to 3.
    for (size_t i = 0; i < documents[kAsset0].size(); ++i)
        documents[kAsset0][i] = static_cast<uint8_t>(i * 7);
}

void installCannedReplies(CinemaSim &sim, CannedServer &s)
{
    // Registers a handler and remembers its id in s.specific, so both stay in step as long as
    // registration goes through here.
    auto set = [&sim, &s](uint32_t id, CinemaSim::Handler h) {
        s.specific.insert(id);
        sim.setHandler(id, std::move(h));
    };

    // Every request first gets the pattern reply; the ones the client's
    // public functions send are replaced below.
    for (size_t i = 0; PackerTbl[i]; i += 2) {
        // The table holds pairs, request first and reply second, and ends at a null request; hence
        // the step of 2. The reply descriptor is captured by value because the loop variable is
        // gone when the handler runs.
        const srv_message_descriptor *reply = PackerTbl[i + 1];
        set(PackerTbl[i]->id, [reply](const void *, void *rp) {
            fillPattern(reply, rp);
            return 0;
        });
    }
    // The loop has put every id in the set. Emptying it here leaves only the ids registered below,
    // so this must stay between the two stages.
    s.specific.clear();

    // Lists
    auto uuidList = [&](uint32_t id, std::vector<Uuid> CannedServer::*member) {
        set(id, [&s, member](const void *, void *rp) {
            std::lock_guard<std::mutex> g(s.mutex);
            auto *rep = static_cast<REPLY_GETCPLLIST *>(rp); // every list reply has this shape
            // The member pointer is followed when the request arrives, so the reply shows the list
            // as it is at that moment, not as it was at installation.
            setList(&rep->uuid_list_count, &rep->uuid_list, s.*member);
            return 0;
        });
    };
    // The shared cast relies on the count and the pointer lying at the same offsets in all list
    // replies. A reply of another shape needs a handler of its own.
    static_assert(sizeof(REPLY_GETCPLLIST) == sizeof(REPLY_GETMACROCUELIST));
    uuidList(ID_CMD_GETCPLLIST, &CannedServer::cpls);
    uuidList(ID_CMD_GETKDMLIST, &CannedServer::kdms);
    uuidList(ID_CMD_GETSPLLIST, &CannedServer::spls);
    uuidList(ID_CMD_GETASSETLIST, &CannedServer::assets);
    uuidList(ID_CMD_GETMACROCUELIST, &CannedServer::macroCues);
    uuidList(ID_CMD_GETTRIGGERCUELIST, &CannedServer::triggerCues);
    set(ID_CMD_GETSCHEDULELIST, typed<CMD_GETSCHEDULELIST, REPLY_GETSCHEDULELIST>(
                                               [&s](const CMD_GETSCHEDULELIST &, REPLY_GETSCHEDULELIST &rep) {
                                                   std::lock_guard<std::mutex> g(s.mutex);
                                                   // Schedule identifiers take eight bytes each on the
                                                   // way out, unlike the four bytes of ingest events.
                                                   setLittleEndianIds(&rep.schedule_ids_count, &rep.schedule_ids,
                                                                      s.schedules, 8);
                                                   return 0;
                                               }));
    set(ID_CMD_INGESTGETEVENTLIST,
                   typed<CMD_INGESTGETEVENTLIST, REPLY_INGESTGETEVENTLIST>(
                       [&s](const CMD_INGESTGETEVENTLIST &, REPLY_INGESTGETEVENTLIST &rep) {
                           std::lock_guard<std::mutex> g(s.mutex);
                           // Widened to 64 bits only to suit the shared helper; the width of 4
                           // passed next brings them back to their size in the message.
                           std::vector<uint64_t> ids(s.ingestEvents.begin(), s.ingestEvents.end());
                           setLittleEndianIds(&rep.event_ids_count, &rep.event_ids, ids, 4);
                           return 0;
                       }));

    // Documents: retrieve by UUID, store and load (kept by request id), delete.
    auto retr = [&](uint32_t id) {
        set(id, [&s](const void *rq, void *rp) {
            std::lock_guard<std::mutex> g(s.mutex);
            // All four retrieve requests are read through CMD_RETRCPL, so they must keep the
            // identifier in the same place. They also share one document map: the kind of request
            // does not restrict which document is found.
            auto it = s.documents.find(uuidOf(static_cast<const CMD_RETRCPL *>(rq)->cpl_uuid));
            if (it == s.documents.end())
                return 1;
            auto *rep = static_cast<REPLY_RETRCPL *>(rp);
            // The document is copied while the lock is held, so the reply stays valid if the map
            // changes afterwards.
            setBlock(&rep->data_count, &rep->data, it->second);
            return 0;
        });
    };
    retr(ID_CMD_RETRCPL);
    retr(ID_CMD_RETRKDM);
    retr(ID_CMD_RETRSPL);
    retr(ID_CMD_RETRASSET);
    auto stor = [&](uint32_t id) {
        set(id, [&s, id](const void *rq, void *) {
            std::lock_guard<std::mutex> g(s.mutex);
            auto *req = static_cast<const CMD_STORCPL *>(rq);
            // Keyed by command, so a second store of the same kind replaces the first. The copy is
            // needed because the request's data is not kept here, and the document map is left
            // alone: a stored document cannot be retrieved through it.
            s.stored[id] = std::vector<uint8_t>(req->data, req->data + req->data_count);
            return 0;
        });
    };
    stor(ID_CMD_STORCPL);
    stor(ID_CMD_STORKDM);
    stor(ID_CMD_STORSPL);
    stor(ID_CMD_STORASSET);
    stor(ID_CMD_LOADSPL);
    auto byUuid = [&](uint32_t id, std::vector<Uuid> CannedServer::*member) {
        set(id, [&s, id, member](const void *rq, void *) {
            std::lock_guard<std::mutex> g(s.mutex);
            const uint8_t *uuid = static_cast<const CMD_DELETECPL *>(rq)->cpl_uuid;
            // Checked before anything is recorded, so a refused request leaves the last accepted
            // argument in place.
            if (!known(s.*member, uuid))
                return 1;
            // Only the argument is remembered. The identifier stays in its list, so deleting the
            // same one twice succeeds both times.
            s.uuidArgs[id] = uuidOf(uuid);
            return 0;
        });
    };
    byUuid(ID_CMD_DELETECPL, &CannedServer::cpls);
    byUuid(ID_CMD_DELETEKDM, &CannedServer::kdms);
    byUuid(ID_CMD_DELETESPL, &CannedServer::spls);
    // Loading by identifier needs the same check and the same record, only under its own command
    // id.
    byUuid(ID_CMD_LOADSPLUUID, &CannedServer::spls);

    // Content information
    set(ID_CMD_GETCPL2, typed<CMD_GETCPL2, REPLY_GETCPL2>([](const CMD_GETCPL2 &req, REPLY_GETCPL2 &rep) {
                       Uuid u = uuidOf(req.cpl_uuid);
                       if (u != kCplA && u != kCplB)
                           return 1;
                       // The pattern goes in first, so the fields not set below still carry
                       // recognisable values instead of zeros.
                       fillPattern(&REPLY_GETCPL2_Descriptor, &rep);
                       // The pattern has allocated a list of its own, and setList() below replaces
                       // the pointer without freeing it. Leaving this out would leak that block
                       // with every request.
                       std::free(rep.uuid_list);
                       std::memcpy(rep.cpl_uuid, u.data(), 16);
                       rep.u8_a = 1;
                       // The first title is short and zero-padded. The second fills the whole
                       // field with T and has no terminator, so a reader that ignores the width
                       // runs on into the next field.
                       if (u == kCplA)
                           setText(rep.title, sizeof rep.title, "Feature One");
                       else
                           std::memset(rep.title, 'T', sizeof rep.title);
                       rep.u8_b = 2;
                       rep.duration = 1440;
                       rep.edit_rate_num = 24;
                       rep.edit_rate_den = 1;
                       rep.coding = u == kCplA ? 2 : 7;
                       rep.width = 1998;
                       rep.height = 1080;
                       rep.u8_c = 3;
                       rep.u8_d = 4;
                       rep.audio_tracks = 6;
                       rep.u8_e = 5;
                       rep.u8_f = 6;
                       // The second composition gets an empty list, so both a filled and an empty
                       // array are covered by this one request.
                       setList(&rep.uuid_list_count, &rep.uuid_list,
                               u == kCplA ? std::vector<Uuid>{kAsset0, kAsset1} : std::vector<Uuid>{});
                       rep.u8_j = 9;
                       return 0;
                   }));
    set(ID_CMD_GETKDM, typed<CMD_GETKDM, REPLY_GETKDM>([](const CMD_GETKDM &req, REPLY_GETKDM &rep) {
                       // Compared with the constant and not with s.kdms: an identifier that a test
                       // adds to the list is listed, but its details are refused.
                       if (uuidOf(req.kdm_uuid) != kKdm)
                           return 1;
                       std::memcpy(rep.kdm_uuid, kKdm.data(), 16);
                       std::memcpy(rep.uuid_a, kCplA.data(), 16);
                       rep.time_a = 0;
                       rep.time_b = 1700000000;
                       setList(&rep.uuid_list_count, &rep.uuid_list, {kCplA, kCplB});
                       return 0;
                   }));
    set(ID_CMD_GETSPL, typed<CMD_GETSPL, REPLY_GETSPL>([](const CMD_GETSPL &req, REPLY_GETSPL &rep) {
                       if (uuidOf(req.spl_uuid) != kSpl)
                           return 1;
                       std::memcpy(rep.spl_uuid, kSpl.data(), 16);
                       setText(rep.title, sizeof rep.title, "Evening Show");
                       // A plain marker value, so a client test can tell that this field arrived
                       // and was not left at zero.
                       rep.u32_a = 42;
                       return 0;
                   }));
    set(ID_CMD_GETASSET,
                   typed<CMD_GETASSET, REPLY_GETASSET>([&s](const CMD_GETASSET &req, REPLY_GETASSET &rep) {
                       // Looked up in the list, so an asset added by a test is accepted. Apart
                       // from the echoed identifier, all assets get the same answer.
                       if (!known(s.assets, req.asset_uuid))
                           return 1;
                       std::memcpy(rep.asset_uuid, req.asset_uuid, 16);
                       setText(rep.text_a, sizeof rep.text_a, "picture.mxf");
                       rep.u8_a = 1;
                       return 0;
                   }));
    set(ID_CMD_GETASSETPARENT, typed<CMD_GETASSETPARENT, REPLY_GETASSETPARENT>(
                                              [](const CMD_GETASSETPARENT &req, REPLY_GETASSETPARENT &rep) {
                                                  // No check takes place here: any identifier is
                                                  // echoed and gets the same two parents.
                                                  std::memcpy(rep.asset_uuid, req.asset_uuid, 16);
                                                  std::memcpy(rep.uuid_a, kCplA.data(), 16);
                                                  std::memcpy(rep.uuid_b, kSpl.data(), 16);
                                                  return 0;
                                              }));
    set(ID_CMD_GETASSETURI,
                   typed<CMD_GETASSETURI, REPLY_GETASSETURI>([](const CMD_GETASSETURI &req, REPLY_GETASSETURI &rep) {
                       std::memcpy(rep.asset_uuid, req.asset_uuid, 16);
                       // Only the first asset has an address. For the others the request still
                       // succeeds and the fields for it are left as they came in.
                       if (uuidOf(req.asset_uuid) == kAsset0)
                           setBlock(&rep.uri_count, &rep.uri, bytesOf("file:///assets/picture.mxf"));
                       return 0;
                   }));

    // Playback
    for (uint32_t id : {ID_CMD_PLAYSPL, ID_CMD_PAUSESPL, ID_CMD_EJECTSPL, ID_CMD_SKIPFORWARD, ID_CMD_SKIPBACKWARD,
                        ID_CMD_JUMPFORWARD, ID_CMD_JUMPBACKWARD}) {
        set(id, [&s, id](const void *, void *) {
            std::lock_guard<std::mutex> g(s.mutex);
            // The commands are recorded in order of arrival, so a test can check the sequence and
            // not just that a command came. The id is captured by value, since one lambda serves
            // seven commands.
            s.transport.push_back(id);
            return 0;
        });
    }
    set(ID_CMD_LOOPMODE, typed<CMD_LOOPMODE, REPLY_LOOPMODE>([&s](const CMD_LOOPMODE &req, REPLY_LOOPMODE &) {
                       std::lock_guard<std::mutex> g(s.mutex);
                       // Kept so that GETLOOPMODE returns what was last set, which allows a round
                       // trip through both messages.
                       s.loopMode = req.loop_mode;
                       return 0;
                   }));
    set(ID_CMD_GETLOOPMODE,
                   typed<CMD_GETLOOPMODE, REPLY_GETLOOPMODE>([&s](const CMD_GETLOOPMODE &, REPLY_GETLOOPMODE &rep) {
                       std::lock_guard<std::mutex> g(s.mutex);
                       rep.loop_mode = s.loopMode;
                       return 0;
                   }));
    set(ID_CMD_SHOWSTATUS,
                   typed<CMD_SHOWSTATUS, REPLY_SHOWSTATUS>([](const CMD_SHOWSTATUS &, REPLY_SHOWSTATUS &rep) {
                       // The four numbers and the four identifiers all differ, so two swapped
                       // fields cannot go unnoticed.
                       rep.u8_a = 1;
                       std::memcpy(rep.uuid_a, kSpl.data(), 16);
                       rep.u32_a = 100;
                       rep.u32_b = 200;
                       std::memcpy(rep.uuid_b, kCplA.data(), 16);
                       std::memcpy(rep.uuid_c, kCplB.data(), 16);
                       std::memcpy(rep.uuid_d, kAsset0.data(), 16);
                       rep.u32_c = 300;
                       rep.u32_d = 400;
                       return 0;
                   }));

    // Schedules
    set(ID_CMD_GETSCHEDULE,
                   typed<CMD_GETSCHEDULE, REPLY_GETSCHEDULE>([](const CMD_GETSCHEDULE &req, REPLY_GETSCHEDULE &rep) {
                       // Schedule B is in the initial list but is refused here, which gives a case
                       // of an entry that is listed and yet has no details.
                       if (req.schedule_id != kScheduleA)
                           return 1;
                       rep.schedule_id = kScheduleA;
                       std::memcpy(rep.spl_uuid, kSpl.data(), 16);
                       rep.start_time = 1700000000;
                       // Exactly 3600 more than the start time, so the two cannot be mistaken for
                       // each other.
                       rep.time_b = 1700003600;
                       rep.u8_a = 1;
                       setText(rep.title, sizeof rep.title, "Matinee");
                       return 0;
                   }));
    set(ID_CMD_ADDSCHEDULE,
                   typed<CMD_ADDSCHEDULE, REPLY_ADDSCHEDULE>([&s](const CMD_ADDSCHEDULE &, REPLY_ADDSCHEDULE &rep) {
                       std::lock_guard<std::mutex> g(s.mutex);
                       // The number is reported, stored and advanced under one lock, so two
                       // requests at the same time cannot get the same one. Starting from 7, the
                       // reply and the list get 7 and the next request gets 8.
                       rep.schedule_id = s.nextScheduleId;
                       s.schedules.push_back(s.nextScheduleId++);
                       return 0;
                   }));
    set(ID_CMD_DELSCHEDULE,
                   typed<CMD_DELSCHEDULE, REPLY_DELSCHEDULE>([&s](const CMD_DELSCHEDULE &req, REPLY_DELSCHEDULE &) {
                       std::lock_guard<std::mutex> g(s.mutex);
                       for (auto it = s.schedules.begin(); it != s.schedules.end(); ++it)
                           if (*it == req.schedule_id) {
                               // Erasing invalidates the iterator, so the loop has to be left at
                               // once. Only the first match is removed.
                               s.schedules.erase(it);
                               return 0;
                           }
                       return 1;
                   }));
    set(ID_CMD_GETCURRSCHEDULE, typed<CMD_GETCURRSCHEDULE, REPLY_GETCURRSCHEDULE>(
                                               [](const CMD_GETCURRSCHEDULE &, REPLY_GETCURRSCHEDULE &rep) {
                                                   // A fixed answer: deleting this schedule from the
                                                   // list does not change what is reported as current,
                                                   // and the same holds for the next one below.
                                                   rep.schedule_id = kScheduleA;
                                                   return 0;
                                               }));
    set(ID_CMD_GETNEXTSCHEDULE, typed<CMD_GETNEXTSCHEDULE, REPLY_GETNEXTSCHEDULE>(
                                               [](const CMD_GETNEXTSCHEDULE &, REPLY_GETNEXTSCHEDULE &rep) {
                                                   rep.schedule_id = kScheduleB;
                                                   return 0;
                                               }));
    set(ID_CMD_SETSCHEDULERENABLE,
                   typed<CMD_SETSCHEDULERENABLE, REPLY_SETSCHEDULERENABLE>(
                       [&s](const CMD_SETSCHEDULERENABLE &req, REPLY_SETSCHEDULERENABLE &) {
                           std::lock_guard<std::mutex> g(s.mutex);
                           s.schedulerEnabled = req.enabled;
                           return 0;
                       }));
    set(ID_CMD_GETSCHEDULERENABLE,
                   typed<CMD_GETSCHEDULERENABLE, REPLY_GETSCHEDULERENABLE>(
                       [&s](const CMD_GETSCHEDULERENABLE &, REPLY_GETSCHEDULERENABLE &rep) {
                           std::lock_guard<std::mutex> g(s.mutex);
                           // Reads back what SETSCHEDULERENABLE stored; the flag has no effect on
                           // the schedule replies.
                           rep.enabled = s.schedulerEnabled;
                           return 0;
                       }));

    // Ingest and cues
    set(ID_CMD_INGESTGETEVENT, typed<CMD_INGESTGETEVENT, REPLY_INGESTGETEVENT>(
                                              [](const CMD_INGESTGETEVENT &req, REPLY_INGESTGETEVENT &rep) {
                                                  if (req.event_id == kEventA) {
                                                      rep.u32_a = 70;
                                                      // The first event carries a text. The second one
                                                      // sets only its number and leaves the text fields as
                                                      // they came in, so the client also meets an event
                                                      // without text.
                                                      setBlock(&rep.text_count, &rep.text, bytesOf("Ingest started"));
                                                      return 0;
                                                  }
                                                  if (req.event_id == kEventB) {
                                                      rep.u32_a = 71;
                                                      return 0;
                                                  }
                                                  return 1;
                                              }));
    set(ID_CMD_INGESTREMOTEASSET, [](const void *, void *) { return 0; });
    set(ID_CMD_INGESTCANCEL, [](const void *, void *) { return 0; });
    set(ID_CMD_INGESTGETSTATUS, typed<CMD_INGESTGETSTATUS, REPLY_INGESTGETSTATUS>(
                                               [](const CMD_INGESTGETSTATUS &, REPLY_INGESTGETSTATUS &rep) {
                                                   // Six different small numbers in fields of mixed
                                                   // width, so a field read at the wrong size or
                                                   // position gives a wrong value.
                                                   rep.u8_a = 1;
                                                   rep.u16_a = 2;
                                                   rep.u16_b = 3;
                                                   rep.u32_a = 4;
                                                   rep.u8_b = 5;
                                                   rep.u8_c = 6;
                                                   setText(rep.text_a, sizeof rep.text_a, "Ingesting reel 1");
                                                   return 0;
                                               }));
    set(ID_CMD_GETMACROCUE,
                   typed<CMD_GETMACROCUE, REPLY_GETMACROCUE>([](const CMD_GETMACROCUE &req, REPLY_GETMACROCUE &rep) {
                       // Like the other constant comparisons, this ignores s.macroCues, while the
                       // trigger cues below are looked up in their list.
                       if (uuidOf(req.cue_uuid) != kMacroCue)
                           return 1;
                       std::memcpy(rep.cue_uuid, kMacroCue.data(), 16);
                       setText(rep.name, sizeof rep.name, "House lights down");
                       rep.u32_a = 12;
                       return 0;
                   }));
    set(ID_CMD_GETTRIGGERCUE, typed<CMD_GETTRIGGERCUE, REPLY_GETTRIGGERCUE>(
                                             [&s](const CMD_GETTRIGGERCUE &req, REPLY_GETTRIGGERCUE &rep) {
                                                 if (!known(s.triggerCues, req.cue_uuid))
                                                     return 1;
                                                 std::memcpy(rep.cue_uuid, req.cue_uuid, 16);
                                                 setText(rep.name, sizeof rep.name, "Start of credits");
                                                 return 0;
                                             }));

    // Product, system and logs
    set(ID_CMD_GETDATADISKSPACEUSAGE,
                   typed<CMD_GETDATADISKSPACEUSAGE, REPLY_GETDATADISKSPACEUSAGE>(
                       [](const CMD_GETDATADISKSPACEUSAGE &, REPLY_GETDATADISKSPACEUSAGE &rep) {
                           // These are 4 and 1 binary terabytes, 2 to the power of 42 and of 40.
                           // Their low 32 bits are zero, so a value cut to 32 bits would read 0.
                           rep.total = 4398046511104ull;
                           rep.available = 1099511627776ull;
                           rep.u64_a = 12345;
                           return 0;
                       }));
    set(ID_CMD_GETPRODUCTINFO, typed<CMD_GETPRODUCTINFO, REPLY_GETPRODUCTINFO>(
                                              [](const CMD_GETPRODUCTINFO &, REPLY_GETPRODUCTINFO &rep) {
                                                  setText(rep.text_a, sizeof rep.text_a, "Velmora IMB");
                                                  setText(rep.text_b, sizeof rep.text_b, "SN-0042");
                                                  std::memcpy(rep.uuid_a, kProduct.data(), 16);
                                                  rep.software_version_1 = 3;
                                                  rep.software_version_2 = 1;
                                                  rep.software_version_3 = 4;
                                                  rep.software_version_4 = 1;
                                                  rep.hardware_version_1 = 2;
                                                  rep.hardware_version_2 = 7;
                                                  rep.hardware_version_3 = 1;
                                                  rep.hardware_version_4 = 8;
                                                  return 0;
                                              }));
    set(ID_CMD_GETPRODUCTCERT, typed<CMD_GETPRODUCTCERT, REPLY_GETPRODUCTCERT>(
                                              [](const CMD_GETPRODUCTCERT &req, REPLY_GETPRODUCTCERT &rep) {
                                                  // Just the selections 0 and 1 exist, each with its
                                                  // own text, so a test can see which one was asked
                                                  // for.
                                                  if (req.cert_select > 1)
                                                      return 1;
                                                  setBlock(&rep.data_count, &rep.data,
                                                           bytesOf(req.cert_select == 0 ? "-----CERT 0-----\n"
                                                                                        : "-----CERT 1-----\n"));
                                                  return 0;
                                              }));
    set(ID_CMD_GETTLSPROTOCOLVERSION,
                   typed<CMD_GETTLSPROTOCOLVERSION, REPLY_GETTLSPROTOCOLVERSION>(
                       [](const CMD_GETTLSPROTOCOLVERSION &, REPLY_GETTLSPROTOCOLVERSION &rep) {
                           // Three different parts, so their order in the client's result can be
                           // checked.
                           rep.version_1 = 1;
                           rep.version_2 = 0;
                           rep.version_3 = 2;
                           return 0;
                       }));
    set(ID_CMD_GETTIME, typed<CMD_GETTIME, REPLY_GETTIME>([](const CMD_GETTIME &req, REPLY_GETTIME &rep) {
                       // Adding the flag proves that it reached the handler: a flag of 1 gives
                       // 1700000001.
                       rep.time = 1700000000ull + req.flag;
                       return 0;
                   }));
    set(ID_CMD_SETTIME, typed<CMD_SETTIME, REPLY_SETTIME>([&s](const CMD_SETTIME &req, REPLY_SETTIME &) {
                       std::lock_guard<std::mutex> g(s.mutex);
                       // Recorded for the test only; GETTIME goes on answering from its constant.
                       s.timeSet = req.time;
                       return 0;
                   }));
    set(ID_CMD_GETDATETIME,
                   typed<CMD_GETDATETIME, REPLY_GETDATETIME>([](const CMD_GETDATETIME &, REPLY_GETDATETIME &rep) {
                       // The same moment as the 1700000000 of GETTIME when that is read as Unix
                       // seconds, so both forms of the clock agree.
                       setText(rep.date_time, sizeof rep.date_time, "2023-11-14T22:13:20+00:00");
                       return 0;
                   }));
    set(ID_CMD_SETDATETIME,
                   typed<CMD_SETDATETIME, REPLY_SETDATETIME>([&s](const CMD_SETDATETIME &req, REPLY_SETDATETIME &) {
                       std::lock_guard<std::mutex> g(s.mutex);
                       // Reading stops after 32 bytes, because a text that fills the field has no
                       // terminator to stop at.
                       s.dateTimeSet.assign(reinterpret_cast<const char *>(req.date_time),
                                            strnlen(reinterpret_cast<const char *>(req.date_time), 32));
                       return 0;
                   }));
    set(ID_CMD_SENDS9P, typed<CMD_SENDS9P, REPLY_SENDS9P>([](const CMD_SENDS9P &req, REPLY_SENDS9P &rep) {
                       // Answers with "OK" followed by the request's bytes.
                       std::vector<uint8_t> out = bytesOf("OK");
                       // The answer is always two bytes longer than the request, and an empty
                       // request gives just "OK". Any byte values are echoed, zeros included,
                       // since the length decides and not a terminator.
                       out.insert(out.end(), req.data, req.data + req.data_count);
                       setBlock(&rep.data_count, &rep.data, out);
                       return 0;
                   }));
    set(ID_CMD_GET_SM_LOG,
                   typed<CMD_GET_SM_LOG, REPLY_GET_SM_LOG>([](const CMD_GET_SM_LOG &req, REPLY_GET_SM_LOG &rep) {
                       // Returning the request's value plus one shows that it was read; 255 wraps
                       // to 0 through the cast.
                       rep.u8_a = static_cast<uint8_t>(req.u8_a + 1);
                       setBlock(&rep.data_count, &rep.data, bytesOf("2023-11-14 SM started\n"));
                       return 0;
                   }));
}

} // namespace tavrel::sim
