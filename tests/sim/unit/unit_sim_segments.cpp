/*
 * Links entries of the simulated unit's event table into chains through their in and out points,
 * follows such chains, and builds checksum-free request prefixes of the form UnitSim matches.
 */
#include "unit_sim_segments.h"

#include <set>

namespace tavrel::sim
{

void addSegmentChain(
    UnitState &state, int first, int count, const QByteArray &clipId, quint32 in, quint32 out, bool loop)
{
    for (int i = 0; i < count; ++i) {
        const int number = first + i;
        SimEvent &segment = state.events[number];
        segment.clipId = clipId;
        segment.value1 = in;
        segment.value2 = out;
        // The first segment names itself as its predecessor and 0 ends the chain: first 5, count 3
        // gives in points 5, 5, 6 and out points 6, 7, 0, or 5 last when looping.
        segment.inPoint = i == 0 ? number : number - 1;
        segment.outPoint = i + 1 < count ? number + 1 : (loop ? first : 0);
    }
}

std::vector<int> segmentChain(const UnitState &state, int first)
{
    std::vector<int> chain;
    std::set<int> seen;
    // Without the seen set a looped chain would never end.
    for (int number = first; number != 0 && !seen.count(number);) {
        const auto it = state.events.find(number);
        if (it == state.events.end())
            break;
        chain.push_back(number);
        seen.insert(number);
        number = it->second.outPoint;
    }
    return chain;
}

QByteArray segmentRequestPrefix(int group, quint8 command, int dataSize, int segment, int value)
{
    // Two digits per byte: 1234 becomes 12 34 hex; digits above 9999 are dropped.
    const auto bcd = [](int v) {
        QByteArray b;
        b.append(static_cast<char>(((v / 1000) % 10) << 4 | ((v / 100) % 10)));
        b.append(static_cast<char>(((v / 10) % 10) << 4 | (v % 10)));
        return b;
    };
    QByteArray prefix;
    prefix.append(static_cast<char>((group & 0x0F) << 4 | (dataSize & 0x0F)));
    prefix.append(static_cast<char>(command));
    prefix.append(bcd(segment));
    // A negative value is left out, so the prefix matches whatever value follows.
    if (value >= 0)
        prefix.append(bcd(value));
    return prefix;
}

} // namespace tavrel::sim
