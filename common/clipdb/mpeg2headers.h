#pragma once

// Start codes and the sequence, GOP and picture headers of an MPEG-2 video
// elementary stream, read from one buffer without keeping state.

#include <QtGlobal>

struct Mpeg2SequenceHeader {
    qint32 horizontal_size_value = 0;
    qint32 vertical_size_value = 0;
    qint32 aspect_ratio_information = 0;
    qint32 frame_rate_code = 0;
    qint32 bit_rate = 0;
    qint32 vbv_buffer_size_value = 0;
    qint32 profile = 0;
    qint32 level = 0;
    qint32 progressive_sequence = 0;
    qint32 chroma_format = 0;
};

struct Mpeg2GopHeader {
    qint32 drop_frame_flag = 0;
    qint32 time_code_hours = 0;
    qint32 time_code_minutes = 0;
    qint32 time_code_seconds = 0;
    qint32 time_code_pictures = 0;
    qint32 closed_gop = 0;
};

struct Mpeg2PictureHeader {
    qint32 picture_coding_type = 0;
    qint32 picture_structure = 0;
    qint32 temporal_reference = 0;
};

enum : quint8 {
    MPEG2_PICTURE_START_CODE = 0x00,
    MPEG2_SEQUENCE_HEADER_CODE = 0xB3,
    MPEG2_EXTENSION_START_CODE = 0xB5,
    MPEG2_GOP_START_CODE = 0xB8,
};

// Offset of the first 00 00 01 c with (c & mask) == value, or -1.
int mpeg2_find_start_code(const quint8 *data, int count, quint8 mask, quint8 value, quint8 *code = nullptr);
int mpeg2_find_sequence_or_gop(const quint8 *data, int count, quint8 *code = nullptr);
// 0, or -1 when the header is absent or cut off by the end of the buffer.
int mpeg2_parse_sequence_header(const quint8 *data, int count, Mpeg2SequenceHeader *seq);
int mpeg2_parse_gop_header(const quint8 *data, int count, Mpeg2GopHeader *gop);
int mpeg2_parse_picture_header(const quint8 *data, int count, Mpeg2PictureHeader *pic);
