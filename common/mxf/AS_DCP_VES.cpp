/*
 * Works out the display order of a GOP's queued frames and passes them to the writer's index,
 * converts picture types to index flags and back, and prints frames as text. Both flush functions
 * push the whole list as it stands when they find given temporal offsets; otherwise they settle
 * the Display values first, because ComputeGOPTemporalOffsets runs on the list after that.
 */
#include <algorithm>
#include <cctype>

#include "AS_DCP_VES_internal.h"

namespace ASDCP {

ui8_t PictureTypeFlags(int frame_type) {
  switch (frame_type) {
    case 2: return 0x22;  // P
    case 3: return 0x33;  // B
    default: return 0x00;
  }
}

// The mask drops the 0x40 and 0x80 GOP bits: 0x33 gives 3 (B), and 0xC0 gives 1 (I).
int PictureTypeOfFlags(ui8_t flags) {
  static const int types[4] = {1, 0, 2, 3};
  return types[(flags >> 4) & 3];
}

void FlushAVCGOPEntries(h__Writer& w, std::vector<GOPEntry>& list, bool final_flush) {
  if (list.empty())
    return;
  // Given offsets are looked for up to the first odd picture order value;
  // when there is none, the values step by 2 and are halved.
  bool given = false, allEven = true;
  for (const GOPEntry& e : list) {
    if (e.Given) {
      given = true;
      break;
    }
    if (e.Display % 2 != 0) {
      allEven = false;
      break;
    }
  }
  if (given) {
    PushGOPEntries(w, list, list.size());
    return;
  }
  // Values 0, 4, 2 become 0, 2, 1, so that neighbouring pictures differ by 1.
  if (allEven)
    for (GOPEntry& e : list)
      e.Display /= 2;
  size_t n = ComputeGOPTemporalOffsets(list, final_flush);
  PushGOPEntries(w, list, n);
}

void FlushVC1GOPEntries(h__Writer& w, std::vector<GOPEntry>& list, bool final_flush) {
  if (list.empty())
    return;
  for (const GOPEntry& e : list)
    if (e.Given) {
      PushGOPEntries(w, list, list.size());
      return;
    }
  // A B frame is shown at once; any other frame is shown when the next
  // non-B frame arrives (or at the end of the GOP).
  std::vector<size_t> order;
  order.reserve(list.size());
  bool pending = false;
  size_t anchor = 0;
  for (size_t j = 0; j < list.size(); ++j) {
    if (list[j].Entry.Flags == 0x33) {
      order.push_back(j);
    } else {
      if (pending)
        order.push_back(anchor);
      anchor = j;
      pending = true;
    }
  }
  if (pending)
    order.push_back(anchor);
  // For stored frames I P B B the order is 0, 2, 3, 1, which gives them the Display values 0, 3,
  // 1, 2.
  for (size_t i = 0; i < order.size(); ++i)
    list[order[i]].Display = i32_t(i);
  size_t n = ComputeGOPTemporalOffsets(list, final_flush);
  PushGOPEntries(w, list, n);
}

void HexDump(const byte_t* p, ui32_t len, FILE* stream) {
  FILE* s = stream ? stream : stderr;
  for (ui32_t line = 0; line < len; line += 16) {
    fprintf(s, "%06x: ", line);
    // The last line may be short: with len 20 it has 4 bytes, and the 12 empty columns are padded
    // to keep the text aligned.
    ui32_t n = std::min<ui32_t>(16, len - line);
    for (ui32_t i = 0; i < 16; ++i) {
      if (i < n)
        fprintf(s, "%02x ", p[line + i]);
      else
        fputs("   ", s);
    }
    for (ui32_t i = 0; i < n; ++i)
      fputc(std::isprint(p[line + i]) ? p[line + i] : '.', s);
    fputc('\n', s);
  }
}

void DumpVESFrame(FILE* stream, ui32_t frame_number, int frame_type, i32_t temporal_offset, ui32_t size,
                  bool gop_start, bool closed_gop, const byte_t* data, ui32_t dump_len) {
  FILE* s = stream ? stream : stderr;
  static const char letters[4] = {'U', 'I', 'P', 'B'};
  // Types outside 1 to 3 print as U, which also keeps the index within letters.
  char letter = (frame_type >= 1 && frame_type <= 3) ? letters[frame_type] : 'U';
  fprintf(s, "Frame: %06u, %c%-2hu, %7u bytes", frame_number, letter, (unsigned short)temporal_offset, size);
  if (gop_start)
    fprintf(s, " (start %s GOP)", closed_gop ? "closed" : "open");
  fputc('\n', s);
  if (dump_len && data)
    HexDump(data, std::min(dump_len, size), s);
}

}  // namespace ASDCP
