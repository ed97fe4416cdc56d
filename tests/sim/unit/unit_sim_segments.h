// Z4 segment chains on the simulated unit: numbered segments (1 to 999 on a
// real unit) naming a clip, linked to their previous and next segment, as
// the playlist tests set them up, follow them and script refusals of them.
#pragma once

#include "unit_sim.h"

#include <QByteArray>

#include <vector>

namespace tavrel::sim
{

// Adds `count` segments numbered `first`, `first` + 1, ... that name
// `clipId` with the in and out counts, chained in number order: the first is
// its own previous segment, the last has next 0, or the first with `loop`.
void addSegmentChain(UnitState &state, int first, int count, const QByteArray &clipId, quint32 in,
    quint32 out, bool loop = false);

// The numbers of the chain starting at `first`, following the next links
// until 0, a segment the unit does not hold or one met before.
std::vector<int> segmentChain(const UnitState &state, int first);

// The start of a request frame whose data begins with the segment number
// (control byte with the data length, command, the number in BCD), and the
// value that follows it when `value` is not negative, for UnitSim::setReply.
QByteArray segmentRequestPrefix(int group, quint8 command, int dataSize, int segment, int value = -1);

} // namespace tavrel::sim
