/*
 * Pulls bit fields out of a byte buffer that holds an MPEG-2 elementary stream. Each parser
 * searches for its own start code with mpeg2_find_start_code, checks that enough bytes remain, and
 * indexes from the first byte of the code, so b[4] is the first payload byte.
 * mpeg2_find_sequence_or_gop finds the next header of interest and reports which kind it is. No
 * call depends on an earlier one.
 */
#include "mpeg2headers.h"

int mpeg2_find_start_code(const quint8 *data, int count, quint8 mask, quint8 value, quint8 *code)
{
    if (!data)
        return -1;
    // A code takes four bytes, so a prefix within the last three bytes is not reported, and a
    // count below 4 finds nothing.
    for (int i = 0; i + 3 < count; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (data[i + 3] & mask) == value) {
            if (code)
                *code = data[i + 3];
            return i;
        }
    }
    return -1;
}

int mpeg2_find_sequence_or_gop(const quint8 *data, int count, quint8 *code)
{
    int pos = 0;
    while (pos < count) {
        quint8 c = 0;
        // Mask 0 with value 0 matches whatever code comes next; slices and extensions are then
        // stepped over, while picture codes stop the search too.
        const int at = mpeg2_find_start_code(data + pos, count - pos, 0, 0, &c);
        if (at < 0)
            return -1;
        if (c == MPEG2_PICTURE_START_CODE || c == MPEG2_SEQUENCE_HEADER_CODE || c == MPEG2_GOP_START_CODE) {
            if (code)
                *code = c;
            return pos + at;
        }
        pos += at + 4;
    }
    return -1;
}

int mpeg2_parse_sequence_header(const quint8 *data, int count, Mpeg2SequenceHeader *seq)
{
    const int s = mpeg2_find_start_code(data, count, 0xFF, MPEG2_SEQUENCE_HEADER_CODE);
    if (s < 0 || count - s < 12)
        return -1;
    const quint8 *b = data + s;
    // Sizes are 12 bits each and share b[5]: 78 04 38 gives 0x780 = 1920 and 0x438 = 1080.
    seq->horizontal_size_value = b[4] << 4 | b[5] >> 4;
    seq->vertical_size_value = (b[5] & 0x0F) << 8 | b[6];
    seq->aspect_ratio_information = b[7] >> 4;
    seq->frame_rate_code = b[7] & 0x0F;
    const qint32 bitRateValue = b[8] << 10 | b[9] << 2 | b[10] >> 6;
    seq->vbv_buffer_size_value = (b[10] & 0x1F) << 5 | b[11] >> 3;

    // Optional quantiser matrices may sit before the extension, so it is searched for, not read at
    // a fixed offset; e counts from b.
    const int e = mpeg2_find_start_code(b, count - s, 0xFF, MPEG2_EXTENSION_START_CODE);
    // An extension cut off by the buffer end counts as absent.
    if (e >= 0 && count - s - e >= 8) {
        const quint8 *x = b + e;
        seq->profile = x[4] & 0x07;
        seq->level = x[5] >> 4;
        seq->progressive_sequence = (x[5] >> 3) & 1;
        seq->chroma_format = (x[5] >> 1) & 3;
        seq->bit_rate = ((x[7] >> 1) << 18 | bitRateValue) * 400;
    } else {
        seq->bit_rate = bitRateValue * 400;
        seq->profile = 0;
        seq->level = 0;
    }
    return 0;
}

int mpeg2_parse_gop_header(const quint8 *data, int count, Mpeg2GopHeader *gop)
{
    const int g = mpeg2_find_start_code(data, count, 0xFF, MPEG2_GOP_START_CODE);
    if (g < 0 || count - g < 8)
        return -1;
    const quint8 *b = data + g;
    // The time code straddles bytes with a marker bit inside b[5]: 29 4B C6 00 reads as 10:20:30,
    // picture 12.
    gop->drop_frame_flag = b[4] >> 7;
    gop->time_code_hours = (b[4] >> 2) & 0x1F;
    gop->time_code_minutes = (b[4] & 3) << 4 | b[5] >> 4;
    gop->time_code_seconds = (b[5] & 7) << 3 | b[6] >> 5;
    gop->time_code_pictures = (b[6] & 0x1F) << 1 | b[7] >> 7;
    gop->closed_gop = (b[7] >> 6) & 1;
    return 0;
}

int mpeg2_parse_picture_header(const quint8 *data, int count, Mpeg2PictureHeader *pic)
{
    const int p = mpeg2_find_start_code(data, count, 0xFF, MPEG2_PICTURE_START_CODE);
    if (p < 0 || count - p < 6)
        return -1;
    const quint8 *b = data + p;
    pic->temporal_reference = b[4] << 2 | b[5] >> 6;
    pic->picture_coding_type = (b[5] >> 3) & 7;
    pic->picture_structure = 0;
    const int e = mpeg2_find_start_code(b, count - p, 0xFF, MPEG2_EXTENSION_START_CODE);
    // The two fields above are already stored when a missing extension makes the call fail.
    if (e < 0 || count - p - e < 7)
        return -1;
    if (b[e + 4] & 0x80)
        pic->picture_structure = b[e + 6] & 3;
    return 0;
}
