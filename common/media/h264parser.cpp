/*
 * Splits an H.264 byte stream into NAL units, decodes the parameter sets and slice headers, and
 * works out picture boundaries and picture order counts. The bit reader throws at the end of the
 * data or on an oversized code; the syntax decoders catch that and return -1, which also bounds
 * loops whose counts come from the stream. H264StreamInfo carries state from unit to unit, so SPS
 * and PPS have to be parsed before the slices that depend on them. h264ParseNalUnit() decodes into
 * a copy and commits it at the end, using the old contents as the previous picture.
 */
#include "h264parser.h"

#include <algorithm>
#include <cstring>

// ---------------------------------------------------------------------------
// Bit reader

void h264BitReaderInit(H264BitReader *br, const uint8_t *data, size_t size)
{
    // A null buffer gets size 0, so the first real read throws BitstreamEnd and does not touch the
    // pointer. pos counts bits, not bytes.
    br->data = data;
    br->size = data ? size : 0;
    br->pos = 0;
}

// Returns the next n bits, first bit highest, without moving. Asking for 0 bits works even at the
// end of the data.
uint32_t h264PeekBits(H264BitReader *br, int n)
{
    if (n < 0 || n > 32)
        throw BitstreamTooManyBits;
    if (n == 0)
        return 0;
    // Checked for the whole request before any byte is read, so a failed peek or read leaves the
    // position unchanged.
    if (br->pos + static_cast<uint64_t>(n) > static_cast<uint64_t>(br->size) * 8)
        throw BitstreamEnd;
    uint64_t value = 0;
    uint64_t pos = br->pos;
    int left = n;
    while (left > 0) {
        const uint8_t byte = br->data[pos >> 3];
        const int bitInByte = static_cast<int>(pos & 7);
        const int avail = 8 - bitInByte;
        const int take = std::min(avail, left);
        // Takes what the current byte still offers. Example: 4 bits from position 6 of 03 C0 take
        // the last two bits of 03, giving 3, then the top two of C0, giving 15.
        const unsigned bits = (byte >> (avail - take)) & ((1u << take) - 1);
        value = (value << take) | bits;
        pos += static_cast<uint64_t>(take);
        left -= take;
    }
    return static_cast<uint32_t>(value);
}

uint32_t h264ReadBits(H264BitReader *br, int n)
{
    const uint32_t v = h264PeekBits(br, n);
    br->pos += static_cast<uint64_t>(n);
    return v;
}

// Unsigned Exp-Golomb code: count the leading zeros, read that many bits plus one, subtract 1. For
// 00101 there are two zeros, then 101 is 5, so the value is 4.
uint32_t h264ReadUe(H264BitReader *br)
{
    int zeros = 0;
    while (h264PeekBits(br, 1) == 0) {
        ++zeros;
        ++br->pos;
        // At most 31 zeros may pass, because the read below takes zeros + 1 bits and the reader's
        // limit is 32.
        if (zeros >= 32)
            throw BitstreamTooManyBits;
    }
    const uint64_t v = h264ReadBits(br, zeros + 1);
    return static_cast<uint32_t>(v - 1);
}

// Maps the unsigned codes 0, 1, 2, 3, 4 to 0, 1, -1, 2, -2. The 64-bit k keeps k + 1 from
// overflowing.
int32_t h264ReadSe(H264BitReader *br)
{
    const int64_t k = h264ReadUe(br);
    return static_cast<int32_t>((k & 1) ? (k + 1) / 2 : -(k / 2));
}

// ---------------------------------------------------------------------------
// Start codes and NAL units

namespace {

inline bool isStartCode(const uint8_t *p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }

// Offset of the first zero byte of the next start code in [from, len), a
// start code right at from not counted; 0 when there is none.
size_t findNextStartCode(const uint8_t *data, size_t len, size_t from)
{
    // Returning 0 for "none" is unambiguous because h264NextNalUnit() searches from offset 4.
    if (len < 4 || from >= len)
        return 0;
    size_t i = from;
    if (from + 2 < len && isStartCode(data + from))
        i = from + 3;
    // The final 01 must lie before the last three bytes of the range.
    for (; i + 6 <= len; ++i) {
        if (data[i + 2] > 1) {
            i += 2; // no start code can end before this byte
            continue;
        }
        // A zero byte before the three-byte code belongs to the next unit. With 00 00 00 01 at
        // offset 10 the match is at 11 and the result is 10, so the unit before it does not gain a
        // stray zero.
        if (isStartCode(data + i))
            return (i > from && data[i - 1] == 0) ? i - 1 : i;
    }
    return 0;
}

// Offset of the start code and of the NAL header byte of a unit.
bool nalHeaderOffset(const uint8_t *unit, size_t size, size_t *header)
{
    if (!unit)
        return false;
    // The minimum sizes of 4 and 5 guarantee that the header byte after the start code exists,
    // which also keeps the subtraction in copyPayload() from wrapping below zero.
    if (size >= 4 && isStartCode(unit)) {
        *header = 3;
        return true;
    }
    if (size >= 5 && unit[0] == 0 && isStartCode(unit + 1)) {
        *header = 4;
        return true;
    }
    return false;
}

// Payload after the NAL header, at most maxBytes of it, with emulation
// prevention bytes removed except among the last three bytes copied.
bool copyPayload(const uint8_t *unit, size_t size, size_t maxBytes, uint8_t *out, size_t *outLen)
{
    size_t header = 0;
    if (!nalHeaderOffset(unit, size, &header))
        return false;
    const uint8_t *src = unit + header + 1;
    // out must have room for maxBytes. The output cannot grow beyond n, since bytes are copied or
    // dropped and none are added.
    const size_t n = std::min(size - header - 1, maxBytes);
    size_t o = 0, i = 0;
    int zeros = 0;
    for (; i + 3 < n; ++i) {
        const uint8_t b = src[i];
        // An encoder puts 03 after two zeros so that the payload cannot imitate a start code. Thus
        // 00 00 03 01 becomes 00 00 01; the zero count restarts after the dropped byte.
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        out[o++] = b;
        zeros = b == 0 ? zeros + 1 : 0;
    }
    for (; i < n; ++i)
        out[o++] = src[i];
    *outLen = o;
    return true;
}

// Size of the stack buffer and also the cut: a parameter set whose needed fields lie beyond it
// runs into BitstreamEnd and is refused.
constexpr size_t kParamSetBytes = 2048;
// A slice needs its header alone, so the picture data that follows does not have to be copied.
constexpr size_t kSliceHeaderBytes = 512;

// Walks through the list just to find where it ends, as the number of codes depends on their
// values. A first delta of -8 makes nextScale 0, which ends the list after one code.
void skipScalingList(H264BitReader *br, int size)
{
    int lastScale = 8, nextScale = 8;
    for (int j = 0; j < size; ++j) {
        if (nextScale != 0) {
            const int32_t delta = h264ReadSe(br);
            nextScale = static_cast<int>((static_cast<int64_t>(lastScale) + delta + 256) % 256);
            // The remainder of a negative number is negative in C++, so it is brought back into 0
            // to 255.
            if (nextScale < 0)
                nextScale += 256;
            if (nextScale == 0)
                break;
        }
        lastScale = nextScale == 0 ? lastScale : nextScale;
    }
}

// The values are not kept; they must be read because the fields behind them can be found in no
// other way. The 64-bit count keeps the + 1 from wrapping, and a huge count stops when the data
// runs out.
void decodeHrd(H264BitReader *br)
{
    const uint64_t count = static_cast<uint64_t>(h264ReadUe(br)) + 1;
    h264ReadBits(br, 4);
    h264ReadBits(br, 4);
    for (uint64_t i = 0; i < count; ++i) {
        h264ReadUe(br);
        h264ReadUe(br);
        h264ReadBits(br, 1);
    }
    // Four length fields of 5 bits each, skipped together.
    h264ReadBits(br, 20);
}

void decodeVui(H264BitReader *br)
{
    if (h264ReadBits(br, 1)) {
        // 255 announces an explicit sample aspect ratio, whose width and height of 16 bits each
        // follow.
        if (h264ReadBits(br, 8) == 255)
            h264ReadBits(br, 32);
    }
    if (h264ReadBits(br, 1))
        h264ReadBits(br, 1);
    if (h264ReadBits(br, 1)) {
        // Three bits of video format and one of range; the 24 bits below are three colour
        // description bytes.
        h264ReadBits(br, 4);
        if (h264ReadBits(br, 1))
            h264ReadBits(br, 24);
    }
    if (h264ReadBits(br, 1)) {
        h264ReadUe(br);
        h264ReadUe(br);
    }
    if (h264ReadBits(br, 1)) {
        h264ReadBits(br, 32);
        h264ReadBits(br, 32);
        h264ReadBits(br, 1);
    }
    // Both flags are kept because the low-delay bit further down exists if at least one of the two
    // HRD blocks was sent.
    const bool nal = h264ReadBits(br, 1);
    if (nal)
        decodeHrd(br);
    const bool vcl = h264ReadBits(br, 1);
    if (vcl)
        decodeHrd(br);
    if (nal || vcl)
        h264ReadBits(br, 1);
    h264ReadBits(br, 1);
    if (h264ReadBits(br, 1)) {
        h264ReadBits(br, 1);
        for (int i = 0; i < 6; ++i)
            h264ReadUe(br);
    }
}

} // namespace

void h264NalReaderInit(H264NalReader *reader, const uint8_t *data, size_t size)
{
    // Just the pointer is stored. The caller's buffer has to stay valid until the first
    // h264NextNalUnit(), which copies it into work.
    reader->input = data;
    reader->inputSize = data ? size : 0;
    reader->taken = 0;
    reader->work.clear();
    reader->start = 0;
    reader->valid = 0;
    reader->unitLength = 0;
}

// Moves to the next unit, described by start and unitLength with its start code included. valid
// counts the bytes from start to the end. The step over the current unit is made on the following
// call, so the unit stays available in between.
bool h264NextNalUnit(H264NalReader *reader)
{
    if (reader->taken < reader->inputSize) {
        // First call: take the input and drop what comes before the first start code.
        reader->work.assign(reader->input, reader->input + reader->inputSize);
        reader->taken = reader->inputSize;
        reader->valid = 0;
        reader->unitLength = 0;
        const size_t len = reader->work.size();
        // Stays at len when no start code exists, which makes valid 0 and the result false.
        size_t first = len;
        for (size_t i = 0; i + 3 <= len; ++i) {
            if (isStartCode(reader->work.data() + i)) {
                first = (i > 0 && reader->work[i - 1] == 0) ? i - 1 : i;
                break;
            }
        }
        reader->start = first;
        reader->valid = len - first;
    } else if (reader->unitLength > 0) {
        reader->start += reader->unitLength;
        reader->valid -= reader->unitLength;
        reader->unitLength = 0;
    }
    if (reader->valid == 0)
        return false;
    // Searching from 4 passes over this unit's own start code. With 40 valid bytes and the next
    // code at 12, unitLength is 12, and the next call leaves 28. A result of 0 makes the rest of
    // the buffer the last unit.
    const size_t next = findNextStartCode(h264NalUnitData(reader), reader->valid, 4);
    reader->unitLength = next ? next : reader->valid;
    return true;
}

// ---------------------------------------------------------------------------
// Syntax decoders

int h264DecodeSps(const uint8_t *unit, size_t size, H264StreamInfo *info)
{
    uint8_t buf[kParamSetBytes];
    size_t len = 0;
    if (!copyPayload(unit, size, kParamSetBytes, buf, &len))
        return -1;
    H264BitReader br;
    h264BitReaderInit(&br, buf, len);
    try {
        // The first byte is the profile; constraint flags, level and the set's id are passed over.
        // As the id is not kept, a later SPS replaces an earlier one whatever its number.
        const uint32_t profile = h264ReadBits(&br, 8);
        h264ReadBits(&br, 8);
        h264ReadBits(&br, 8);
        h264ReadUe(&br);
        // These profiles send no chroma format, which by the standard means 4:2:0, value 1.
        if (profile == 66 || profile == 77 || profile == 88) {
            info->chroma_format_idc = 1;
        } else if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 ||
                   profile == 83 || profile == 86 || profile == 118 || profile == 128 || profile == 138 ||
                   profile == 139 || profile == 134 || profile == 135 || profile == 144) {
            // The profiles whose SPS carries the chroma format (H.264 7.3.2.1.1).
            info->chroma_format_idc = static_cast<int32_t>(h264ReadUe(&br));
            // With 4:4:4 one more flag follows. Missing it would shift the fields after it by a
            // bit.
            if (info->chroma_format_idc == 3)
                h264ReadBits(&br, 1);
            // Luma and chroma bit depths, then the transform bypass flag, none of which are needed
            // later.
            h264ReadUe(&br);
            h264ReadUe(&br);
            h264ReadBits(&br, 1);
            if (h264ReadBits(&br, 1)) {
                const int lists = info->chroma_format_idc == 3 ? 12 : 8;
                for (int i = 0; i < lists; ++i) {
                    // The first six lists are 4x4 with 16 entries and the others 8x8 with 64.
                    // 4:4:4 has six of the larger ones in place of two, hence 12 lists.
                    if (h264ReadBits(&br, 1))
                        skipScalingList(&br, i < 6 ? 16 : 64);
                }
            }
        }
        info->log2_max_frame_num_minus4 = h264ReadUe(&br);
        info->pic_order_cnt_type = h264ReadUe(&br);
        if (info->pic_order_cnt_type == 0) {
            info->log2_max_pic_order_cnt_lsb_minus4 = h264ReadUe(&br);
        } else if (info->pic_order_cnt_type == 1) {
            info->delta_pic_order_always_zero_flag = static_cast<uint8_t>(h264ReadBits(&br, 1));
            info->offset_for_non_ref_pic = h264ReadSe(&br);
            info->offset_for_top_to_bottom_field = h264ReadSe(&br);
            info->num_ref_frames_in_pic_order_cnt_cycle = h264ReadUe(&br);
            // The whole cycle is read, even past the table, to reach the fields behind it. Entries
            // from 255 on share the last slot. Each code takes at least one bit of a buffer of
            // 2048 bytes, so a false count ends in BitstreamEnd.
            for (uint64_t i = 0; i < info->num_ref_frames_in_pic_order_cnt_cycle; ++i) {
                const int32_t v = h264ReadSe(&br);
                info->offset_for_ref_frame[std::min<uint64_t>(i, 255)] = static_cast<int16_t>(v);
            }
        }
        // Reference frame count, gap flag, width and height, passed over to reach the frame/field
        // flag that slice headers depend on.
        h264ReadUe(&br);
        h264ReadBits(&br, 1);
        h264ReadUe(&br);
        h264ReadUe(&br);
        info->frame_mbs_only_flag = static_cast<uint8_t>(h264ReadBits(&br, 1));
        if (!info->frame_mbs_only_flag)
            info->mb_adaptive_frame_field_flag = static_cast<uint8_t>(h264ReadBits(&br, 1));
        h264ReadBits(&br, 1);
        if (h264ReadBits(&br, 1)) {
            for (int i = 0; i < 4; ++i)
                h264ReadUe(&br);
        }
        if (h264ReadBits(&br, 1))
            decodeVui(&br);
    } catch (BitstreamErr_t) {
        // Fields stored before the error stay in info. h264ParseNalUnit() therefore passes a copy,
        // while h264FindSps() passes its caller's struct directly.
        return -1;
    }
    return 0;
}

// Keeps the flags and default counts that decide which fields a slice header contains. Both ids
// are skipped, so the PPS parsed last applies to the slices after it.
int h264DecodePps(const uint8_t *unit, size_t size, H264StreamInfo *info)
{
    uint8_t buf[kParamSetBytes];
    size_t len = 0;
    if (!copyPayload(unit, size, kParamSetBytes, buf, &len))
        return -1;
    H264BitReader br;
    h264BitReaderInit(&br, buf, len);
    try {
        h264ReadUe(&br);
        h264ReadUe(&br);
        h264ReadBits(&br, 1);
        info->pic_order_present_flag = static_cast<uint8_t>(h264ReadBits(&br, 1));
        const uint32_t groupsMinus1 = h264ReadUe(&br);
        if (groupsMinus1 > 0) {
            // The standard allows eight slice groups, so a larger number means damaged data.
            if (groupsMinus1 > 7)
                return -1;
            const uint32_t mapType = h264ReadUe(&br);
            // Each map type has its own layout. Type 1 carries no data and needs no branch.
            if (mapType == 0) {
                for (uint32_t i = 0; i <= groupsMinus1; ++i)
                    h264ReadUe(&br);
            } else if (mapType == 2) {
                // One group fewer than for type 0: these are rectangles, two corners each, and the
                // last group is whatever remains.
                for (uint32_t i = 0; i < groupsMinus1; ++i) {
                    h264ReadUe(&br);
                    h264ReadUe(&br);
                }
            } else if (mapType >= 3 && mapType <= 5) {
                h264ReadBits(&br, 1);
                h264ReadUe(&br);
            } else if (mapType == 6) {
                const uint64_t units = static_cast<uint64_t>(h264ReadUe(&br)) + 1;
                int bits = 0;
                // Smallest width that can number the groups: three groups need 2 bits, as 1 << 1
                // is too small and 1 << 2 is enough. groupsMinus1 is at least 1 here, so the
                // result is at least 1.
                while ((1u << bits) < groupsMinus1 + 1)
                    ++bits;
                for (uint64_t i = 0; i < units; ++i)
                    h264ReadBits(&br, bits == 0 ? 1 : bits);
            }
        }
        info->num_ref_idx_l0_default_minus1 = h264ReadUe(&br);
        info->num_ref_idx_l1_default_minus1 = h264ReadUe(&br);
        info->weighted_pred_flag = static_cast<uint8_t>(h264ReadBits(&br, 1));
        info->weighted_bipred_idc = static_cast<uint8_t>(h264ReadBits(&br, 2));
        // Two starting quantizer values and the chroma quantizer offset; then the deblocking and
        // constrained intra flags. They are read to reach the last flag, which adds a field to the
        // slice header.
        h264ReadSe(&br);
        h264ReadSe(&br);
        h264ReadSe(&br);
        h264ReadBits(&br, 1);
        h264ReadBits(&br, 1);
        info->redundant_pic_cnt_present_flag = static_cast<uint8_t>(h264ReadBits(&br, 1));
    } catch (BitstreamErr_t) {
        return -1;
    }
    return 0;
}

namespace {

void skipRefPicListReordering(H264BitReader *br, bool isI, bool isB)
{
    const int lists = isI ? 0 : (isB ? 2 : 1);
    for (int list = 0; list < lists; ++list) {
        if (!h264ReadBits(br, 1))
            continue;
        for (;;) {
            // Ends this list quietly at the end of the data, where the next read would throw.
            if (br->pos >= static_cast<uint64_t>(br->size) * 8)
                break;
            const uint32_t idc = h264ReadUe(br);
            if (idc == 3)
                break;
            if (idc <= 2)
                h264ReadUe(br);
        }
    }
}

void skipPredWeightTable(H264BitReader *br, const H264StreamInfo &s, uint32_t refsL0,
                         uint32_t refsL1, bool isB)
{
    h264ReadUe(br);
    const bool chroma = s.chroma_format_idc != 0;
    if (chroma)
        h264ReadUe(br);
    for (int list = 0; list < (isB ? 2 : 1); ++list) {
        // The counts arrive as "minus 1" values, so 0 means one reference. The caller has limited
        // both to 31.
        const uint32_t refs = (list == 0 ? refsL0 : refsL1) + 1;
        for (uint32_t i = 0; i < refs; ++i) {
            if (h264ReadBits(br, 1)) {
                h264ReadSe(br);
                h264ReadSe(br);
            }
            // Two chroma planes, each with a weight and an offset; monochrome video has neither
            // them nor the flag.
            if (chroma && h264ReadBits(br, 1)) {
                for (int j = 0; j < 2; ++j) {
                    h264ReadSe(br);
                    h264ReadSe(br);
                }
            }
        }
    }
}

} // namespace

// The widths and presence of fields here come from the SPS and PPS values already in s; with the
// wrong sets the header is misread without an error being certain. On -1 some fields of s may
// already have changed.
int h264DecodeSliceHeader(const uint8_t *unit, size_t size, H264StreamInfo *s)
{
    uint8_t buf[kSliceHeaderBytes];
    size_t len = 0;
    size_t header = 0;
    if (!nalHeaderOffset(unit, size, &header) || !copyPayload(unit, size, kSliceHeaderBytes, buf, &len))
        return -1;
    const uint8_t nalType = unit[header] & 0x1F;
    const uint8_t nalRefIdc = (unit[header] >> 5) & 0x03;
    // These fields are optional in the stream and count as 0 when absent. s still holds the
    // previous slice's values, so they must be cleared first.
    s->field_pic_flag = 0;
    s->bottom_field_flag = 0;
    s->delta_pic_order_cnt_bottom = 0;
    s->delta_pic_order_cnt[0] = 0;
    s->delta_pic_order_cnt[1] = 0;
    H264BitReader br;
    h264BitReaderInit(&br, buf, len);
    try {
        h264ReadUe(&br);
        s->slice_type = h264ReadUe(&br);
        h264ReadUe(&br);
        // The cap avoids an overflow in the sum and still leaves a width of 68 for absurd values,
        // which the bit reader refuses. A stored 0 means 4 bits, so frame_num runs from 0 to 15.
        s->frame_num = h264ReadBits(&br, static_cast<int>(std::min<uint32_t>(s->log2_max_frame_num_minus4, 64) + 4));
        if (s->frame_mbs_only_flag) {
            s->picStructure = 3;
        } else {
            s->field_pic_flag = static_cast<uint8_t>(h264ReadBits(&br, 1));
            if (s->field_pic_flag) {
                s->bottom_field_flag = static_cast<uint8_t>(h264ReadBits(&br, 1));
                // picStructure is 1 for a top field, 2 for a bottom field and 3 for a frame.
                s->picStructure = s->bottom_field_flag ? 2 : 1;
            } else {
                s->picStructure = 3;
            }
        }
        const uint32_t st = s->slice_type;
        const bool known = st <= 9;
        // Types 5 to 9 repeat 0 to 4 with the promise that the whole picture uses that type, so 7
        // and 2 both mean I. The switching types 3 and 4 are handled as P and I.
        const uint32_t base = st % 5;
        const bool isI = known && (base == 2 || base == 4);
        const bool isB = known && base == 1;
        const bool isP = known && (base == 0 || base == 3);
        // Kind 1 is I, 2 is P and 3 is B. An unknown type leaves the earlier kind in place.
        if (known)
            s->sliceKind = isI ? 1 : (isB ? 3 : 2);
        if (nalType == 5)
            s->idr_pic_id = h264ReadUe(&br);
        if (s->pic_order_cnt_type == 0) {
            s->pic_order_cnt_lsb = h264ReadBits(&br, static_cast<int>(std::min<uint32_t>(s->log2_max_pic_order_cnt_lsb_minus4, 64) + 4));
            if (s->pic_order_present_flag && !s->field_pic_flag)
                s->delta_pic_order_cnt_bottom = h264ReadSe(&br);
        } else if (s->pic_order_cnt_type == 1) {
            if (!s->delta_pic_order_always_zero_flag) {
                s->delta_pic_order_cnt[0] = h264ReadSe(&br);
                if (s->pic_order_present_flag && !s->field_pic_flag)
                    s->delta_pic_order_cnt[1] = h264ReadSe(&br);
            }
        }
        if (s->redundant_pic_cnt_present_flag)
            h264ReadUe(&br);
        if (isB)
            h264ReadBits(&br, 1);
        // The PPS defaults hold unless the slice sends its own counts.
        uint32_t refsL0 = s->num_ref_idx_l0_default_minus1;
        uint32_t refsL1 = s->num_ref_idx_l1_default_minus1;
        if (isP || isB) {
            if (h264ReadBits(&br, 1)) {
                refsL0 = h264ReadUe(&br);
                if (isB)
                    refsL1 = h264ReadUe(&br);
            }
        }
        skipRefPicListReordering(&br, isI, isB);
        // Weighted bi-prediction mode 2 derives its weights from picture distances and sends no
        // table, so B slices have one just for mode 1.
        if ((isP && s->weighted_pred_flag) || (isB && s->weighted_bipred_idc == 1)) {
            if (refsL0 > 31 || refsL1 > 31)
                return -1;
            skipPredWeightTable(&br, *s, refsL0, refsL1, isB);
        }
        // Reference marking is sent for reference pictures alone. Its values are not kept; they
        // are read as a check, and an impossible one rejects the slice.
        if (nalRefIdc != 0) {
            if (nalType == 5) {
                h264ReadBits(&br, 1);
                h264ReadBits(&br, 1);
            } else if (h264ReadBits(&br, 1)) {
                // The operations run until a 0. The limit of 66 ends the loop if none comes.
                for (int n = 0; n < 66; ++n) {
                    const uint32_t op = h264ReadUe(&br);
                    if (op == 0)
                        break;
                    if (op > 6)
                        return -1;
                    if (op == 1 || op == 3)
                        h264ReadUe(&br);
                    if (op == 2 || op == 3 || op == 4 || op == 6) {
                        const uint32_t arg = h264ReadUe(&br);
                        // Arguments go up to 15, but operation 2 in a field picture may name 31,
                        // since 16 frames have 32 fields.
                        if (arg > 31 || (arg > 15 && !(op == 2 && s->field_pic_flag)))
                            return -1;
                    }
                }
            }
        }
    } catch (BitstreamErr_t) {
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// NAL units and picture order counts

namespace {

// The previous picture's values become the reference for the next one.
void startAccessUnit(H264StreamInfo *s, const H264StreamInfo &prev)
{
    s->prevFrameNumOffset = prev.FrameNumOffset;
    if (!(prev.pic_order_cnt_type == 2 && prev.nal_ref_idc == 0))
        s->prevFrameNum = prev.frame_num;
    // The low and high parts of the order count are predicted from the last reference picture, so
    // a non-reference picture leaves them unchanged.
    if (prev.nal_ref_idc != 0) {
        s->prevPicOrderCntLsb = prev.pic_order_cnt_lsb;
        s->prevPicOrderCntMsb = prev.PicOrderCntMsb;
    }
}

// Sum of the first count cycle offsets; entries past the table repeat the last.
uint64_t cycleSum(const H264StreamInfo &s, uint64_t count)
{
    uint64_t sum = 0;
    const uint64_t stored = std::min<uint64_t>(count, 256);
    for (uint64_t i = 0; i < stored; ++i)
        sum += static_cast<uint64_t>(static_cast<int64_t>(s.offset_for_ref_frame[i]));
    // With a count of 300, the loop adds 256 entries and this adds the last one 44 times.
    // Multiplying avoids a loop whose length the stream could set to billions.
    if (count > 256)
        sum += (count - 256) * static_cast<uint64_t>(static_cast<int64_t>(s.offset_for_ref_frame[255]));
    return sum;
}

// Wrapping 32-bit arithmetic carried in unsigned 64 bits.
inline int32_t wrap32(uint64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
// A negative value becomes its two's complement, so adding it subtracts. Unlike signed arithmetic,
// overflow is defined here, and wrap32() brings the result back.
inline uint64_t u(int64_t v) { return static_cast<uint64_t>(v); }

// Relies on the prev fields, so for a new picture startAccessUnit() must have run first. For a
// frame the result is the smaller of its two fields' counts.
void computePictureOrderCount(H264StreamInfo *s)
{
    const bool idr = s->nal_unit_type == 5;
    const uint64_t maxFrameNum = 1ull << std::min<uint32_t>(s->log2_max_frame_num_minus4 + 4, 32);
    if (idr) {
        s->FrameNumOffset = 0;
        s->prevPicOrderCntMsb = 0;
        s->prevPicOrderCntLsb = 0;
    } else {
        // frame_num wraps at maxFrameNum. With a maximum of 16, going from 15 to 0 raises the
        // offset by 16, so the sum of both keeps growing.
        s->FrameNumOffset = wrap32(u(s->prevFrameNumOffset) + (s->frame_num < s->prevFrameNum ? maxFrameNum : 0));
    }
    const bool field = s->field_pic_flag != 0;
    switch (s->pic_order_cnt_type) {
    case 0: {
        const uint64_t maxLsb = 1ull << std::min<uint32_t>(s->log2_max_pic_order_cnt_lsb_minus4 + 4, 32);
        const uint64_t lsb = s->pic_order_cnt_lsb, prevLsb = s->prevPicOrderCntLsb;
        uint64_t msb = u(s->prevPicOrderCntMsb);
        // Just the low bits are sent, so a jump of half the range or more is taken as a wrap. With
        // maxLsb 16 and msb 0, going from 14 to 2 gives 18, and going from 2 to 14 gives -2.
        if (lsb < prevLsb && prevLsb - lsb >= maxLsb / 2)
            msb += maxLsb;
        else if (lsb > prevLsb && lsb - prevLsb > maxLsb / 2)
            msb -= maxLsb;
        s->PicOrderCntMsb = wrap32(msb);
        const int32_t top = wrap32(msb + lsb);
        if (field) {
            s->picOrderCount = top;
        } else {
            const int32_t bottom = wrap32(u(top) + u(s->delta_pic_order_cnt_bottom));
            s->picOrderCount = std::min(top, bottom);
        }
        break;
    }
    case 1: {
        const uint64_t cycle = s->num_ref_frames_in_pic_order_cnt_cycle;
        // A cycle length of 0 forces 0 here, which also keeps the division below from being
        // reached with a zero divisor.
        uint64_t absFrameNum = cycle != 0 ? static_cast<uint32_t>(wrap32(u(s->FrameNumOffset) + s->frame_num)) : 0;
        if (s->nal_ref_idc == 0 && absFrameNum > 0)
            absFrameNum -= 1;
        uint64_t expected = 0;
        if (absFrameNum > 0) {
            // Full cycles already passed, plus the place in the current one. With offsets 2 and 4
            // and absFrameNum 5, there are two full cycles of 6 and one more entry of 2, so
            // expected is 14.
            const uint64_t cycles = (absFrameNum - 1) / cycle;
            const uint64_t inCycle = (absFrameNum - 1) % cycle;
            expected = cycles * cycleSum(*s, cycle) + cycleSum(*s, inCycle + 1);
        }
        if (s->nal_ref_idc == 0)
            expected += u(s->offset_for_non_ref_pic);
        const int32_t top = wrap32(expected + u(s->delta_pic_order_cnt[0]));
        if (!field) {
            const int32_t bottom =
                wrap32(u(top) + u(s->offset_for_top_to_bottom_field) + u(s->delta_pic_order_cnt[1]));
            s->picOrderCount = std::min(top, bottom);
        } else if (!s->bottom_field_flag) {
            s->picOrderCount = top;
        } else {
            s->picOrderCount = wrap32(expected + u(s->offset_for_top_to_bottom_field) +
                                      u(s->delta_pic_order_cnt[0]));
        }
        break;
    }
    case 2:
        if (idr) {
            s->picOrderCount = 0;
        } else {
            // In type 2 output follows decoding order. With frame_num 5 and no offset a reference
            // picture gets 10 and a non-reference one 9.
            uint64_t v = 2 * (u(s->FrameNumOffset) + s->frame_num);
            if (s->nal_ref_idc == 0)
                v -= 1;
            s->picOrderCount = wrap32(v);
        }
        break;
    default:
        s->picOrderCount = 0;
        break;
    }
}

bool isSliceType(uint8_t nalType) { return nalType >= 1 && nalType <= 5; }

// Compares fields on which the slices of one picture must agree; one difference is enough.
bool beginsNewPicture(const H264StreamInfo &cur, const H264StreamInfo &prev)
{
    if (cur.frame_num != prev.frame_num || cur.field_pic_flag != prev.field_pic_flag ||
        cur.bottom_field_flag != prev.bottom_field_flag)
        return true;
    // Two non-zero values may differ within a picture. Only a change between zero and non-zero
    // marks a new one, so 1 against 2 passes and 0 against 1 does not.
    if (cur.nal_ref_idc != prev.nal_ref_idc && (cur.nal_ref_idc == 0 || prev.nal_ref_idc == 0))
        return true;
    if ((cur.nal_unit_type == 5) != (prev.nal_unit_type == 5))
        return true;
    if (cur.pic_order_cnt_type == prev.pic_order_cnt_type) {
        if (cur.pic_order_cnt_type == 0 &&
            (cur.pic_order_cnt_lsb != prev.pic_order_cnt_lsb ||
             cur.delta_pic_order_cnt_bottom != prev.delta_pic_order_cnt_bottom))
            return true;
        if (cur.pic_order_cnt_type == 1 &&
            (cur.delta_pic_order_cnt[0] != prev.delta_pic_order_cnt[0] ||
             cur.delta_pic_order_cnt[1] != prev.delta_pic_order_cnt[1]))
            return true;
    }
    // Two IDR pictures in a row can match in everything above, as both restart their counters; the
    // id tells them apart.
    return cur.nal_unit_type == 5 && prev.nal_unit_type == 5 && cur.idr_pic_id != prev.idr_pic_id;
}

} // namespace

// Returns 1 when the unit opens a new access unit, 0 when it continues the current one, and -1
// when it is refused.
int h264ParseNalUnit(const uint8_t *unit, size_t size, H264StreamInfo *info)
{
    size_t header = 0;
    if (!nalHeaderOffset(unit, size, &header))
        return -1;
    // prev is a reference to *info and shows the old values until the copy is assigned back at the
    // end. An error return before that leaves the caller's state whole.
    const H264StreamInfo &prev = *info;
    H264StreamInfo s = prev;
    s.nal_ref_idc = (unit[header] >> 5) & 0x03;
    s.nal_unit_type = unit[header] & 0x1F;
    int newAccessUnit = 0;
    if (isSliceType(s.nal_unit_type)) {
        if (h264DecodeSliceHeader(unit, size, &s) < 0)
            return -1;
        // Set and not cleared here, so one such slice marks the whole buffer; h264ParseBuffer()
        // resets it before it begins.
        if (s.nal_unit_type == 5 && (s.slice_type == 2 || s.slice_type == 4 || s.slice_type == 7 ||
                                     s.slice_type == 9))
            s.keyFrame = 1;
        // If a unit that is not a slice came in between, it has already opened the access unit,
        // and this slice must not count it twice.
        if (isSliceType(prev.nal_unit_type) && beginsNewPicture(s, prev))
            newAccessUnit = 1;
        if (newAccessUnit)
            startAccessUnit(&s, prev);
        // Has to follow startAccessUnit(), which supplies the reference values for this picture.
        computePictureOrderCount(&s);
    } else {
        if (s.nal_unit_type == 7 && h264DecodeSps(unit, size, &s) < 0)
            return -1;
        if (s.nal_unit_type == 8)
            h264DecodePps(unit, size, &s);
        // Delimiters and end markers always open a new unit. The others do so just after a slice,
        // so in a row of SPS, PPS and SEI the first one counts.
        if (s.nal_unit_type >= 9 && s.nal_unit_type <= 11)
            newAccessUnit = 1;
        else
            newAccessUnit = prev.nal_unit_type <= 5 ? 1 : 0;
        if (newAccessUnit)
            startAccessUnit(&s, prev);
    }
    *info = s;
    return newAccessUnit;
}

// The first SPS decides the result: if it cannot be decoded, later ones are not tried.
int h264FindSps(const uint8_t *data, size_t size, H264StreamInfo *info)
{
    H264NalReader reader;
    h264NalReaderInit(&reader, data, size);
    while (h264NextNalUnit(&reader)) {
        const uint8_t *unit = h264NalUnitData(&reader);
        size_t header = 0;
        if (!nalHeaderOffset(unit, reader.unitLength, &header))
            continue;
        if ((unit[header] & 0x1F) == 7)
            return h264DecodeSps(unit, reader.unitLength, info) == 0 ? 1 : -1;
    }
    return -1;
}

// Clears just the slice kind and key frame mark, so parameter sets and counters from earlier
// buffers still serve this one. Refused units are passed over, and the last slice of a known type
// sets the kind. Without such a slice the result is -1, even if the buffer held a valid SPS.
int h264ParseBuffer(const uint8_t *data, size_t size, H264StreamInfo *info)
{
    info->sliceKind = 0;
    info->keyFrame = 0;
    H264NalReader reader;
    h264NalReaderInit(&reader, data, size);
    while (h264NextNalUnit(&reader))
        h264ParseNalUnit(h264NalUnitData(&reader), reader.unitLength, info);
    return info->sliceKind != 0 ? 1 : -1;
}
