// Canned replies for every request of the message catalogue, installed as
// handlers on a CinemaSim. The requests that the client's public functions
// send are answered from a small simulated server (lists, documents,
// records, schedules, switches); every other request gets a reply whose
// fields are filled with a fixed pattern.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cinema_sim.h"

namespace tavrel::sim {

using Uuid = std::array<uint8_t, 16>;

struct CannedServer {
    CannedServer();

    // Served lists.
    std::vector<Uuid> cpls, kdms, spls, assets, macroCues, triggerCues;
    std::vector<uint64_t> schedules;
    std::vector<uint32_t> ingestEvents;
    // Documents by UUID, served by the retrieve requests of every kind.
    std::map<Uuid, std::vector<uint8_t>> documents;

    // What the server was told, by request id: the last document stored or
    // loaded, the last UUID deleted or loaded.
    std::map<uint32_t, std::vector<uint8_t>> stored;
    std::map<uint32_t, Uuid> uuidArgs;
    std::vector<uint32_t> transport; // ids of the transport requests received
    uint8_t loopMode = 0;
    uint8_t schedulerEnabled = 1;
    uint64_t timeSet = 0;
    std::string dateTimeSet;
    uint64_t nextScheduleId = 77;
    // Request ids answered by the simulated server rather than the pattern.
    std::set<uint32_t> specific;

    mutable std::mutex mutex;
};

// The canned facts the tests look for.
namespace canned {
extern const Uuid kCplA, kCplB, kKdm, kSpl, kAsset0, kAsset1, kAsset2, kMacroCue, kTriggerCue0, kTriggerCue1,
    kProduct, kUnknown;
constexpr uint64_t kScheduleA = 1;
constexpr uint64_t kScheduleB = 0x0102030405060708ull;
constexpr uint32_t kEventA = 7;
constexpr uint32_t kEventB = 0x01020304;
} // namespace canned

// Sets a handler for each of the 134 requests; server must outlive sim's use.
void installCannedReplies(CinemaSim &sim, CannedServer &server);

// Fills a decoded record of descriptor d with a fixed pattern (lists with
// two items, arrays with three); blocks are malloc'd for the record's free.
void fillPattern(const srv_message_descriptor *d, void *record);

} // namespace tavrel::sim
