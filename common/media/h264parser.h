#pragma once

// Parser of H.264 Annex B byte streams: parameter sets, slice headers and
// picture order counts. It decodes no pictures.

#include <cstddef>
#include <cstdint>
#include <vector>

// Parser state a caller keeps per stream (value-initialise before first use).
struct H264StreamInfo {
    // sequence parameter set
    int32_t chroma_format_idc;
    uint32_t log2_max_frame_num_minus4;
    uint32_t pic_order_cnt_type;
    uint32_t log2_max_pic_order_cnt_lsb_minus4;
    uint8_t delta_pic_order_always_zero_flag;
    int32_t offset_for_non_ref_pic;
    int32_t offset_for_top_to_bottom_field;
    uint32_t num_ref_frames_in_pic_order_cnt_cycle;
    int16_t offset_for_ref_frame[256];
    uint8_t frame_mbs_only_flag;
    uint8_t mb_adaptive_frame_field_flag;
    // picture parameter set
    uint8_t pic_order_present_flag;
    uint8_t redundant_pic_cnt_present_flag;
    uint8_t weighted_pred_flag;
    uint8_t weighted_bipred_idc;
    uint32_t num_ref_idx_l0_default_minus1;
    uint32_t num_ref_idx_l1_default_minus1;
    // header of the last NAL unit
    uint8_t nal_ref_idc;
    uint8_t nal_unit_type;
    // last slice header
    uint32_t slice_type;
    uint32_t frame_num;
    uint8_t field_pic_flag;
    uint8_t bottom_field_flag;
    uint32_t idr_pic_id;
    uint32_t pic_order_cnt_lsb;
    int32_t delta_pic_order_cnt_bottom;
    int32_t delta_pic_order_cnt[2];
    // results
    int32_t sliceKind;     // 1 I/SI, 2 P/SP, 3 B, 0 none in this buffer
    uint8_t keyFrame;      // IDR unit carrying an I or SI slice
    int32_t picStructure;  // 1 top field, 2 bottom field, 3 frame
    int32_t picOrderCount; // of the last slice
    // picture order state
    int32_t PicOrderCntMsb;
    int32_t prevPicOrderCntMsb;
    uint32_t prevPicOrderCntLsb;
    uint32_t prevFrameNum;
    int32_t FrameNumOffset;
    int32_t prevFrameNumOffset;
};

enum BitstreamErr_t { BitstreamTooManyBits = 0, BitstreamEnd = 1 };

// Reads bits most significant first from a byte area; throws BitstreamErr_t.
struct H264BitReader {
    const uint8_t *data = nullptr;
    size_t size = 0;   // bytes
    uint64_t pos = 0;  // bits read
};

void h264BitReaderInit(H264BitReader *br, const uint8_t *data, size_t size);
uint32_t h264ReadBits(H264BitReader *br, int n);
uint32_t h264PeekBits(H264BitReader *br, int n);
uint32_t h264ReadUe(H264BitReader *br);
int32_t h264ReadSe(H264BitReader *br);

// Walks the NAL units of one input buffer.
struct H264NalReader {
    const uint8_t *input = nullptr;
    size_t inputSize = 0;
    size_t taken = 0;          // input bytes moved into the work buffer
    std::vector<uint8_t> work; // the current unit starts at work[start]
    size_t start = 0;
    size_t valid = 0;          // valid bytes in work from start on
    size_t unitLength = 0;     // length of the unit returned last
};

void h264NalReaderInit(H264NalReader *reader, const uint8_t *data, size_t size);
// Makes the next unit (with its start code) available at h264NalUnitData,
// reader->unitLength bytes long; false when the input is exhausted.
bool h264NextNalUnit(H264NalReader *reader);
inline const uint8_t *h264NalUnitData(const H264NalReader *reader)
{
    return reader->work.data() + reader->start;
}

// The syntax decoders take one NAL unit with its start code; 0 or -1.
int h264DecodeSps(const uint8_t *unit, size_t size, H264StreamInfo *info);
int h264DecodePps(const uint8_t *unit, size_t size, H264StreamInfo *info);
int h264DecodeSliceHeader(const uint8_t *unit, size_t size, H264StreamInfo *info);

// First sequence parameter set of the buffer into info: 1, or -1.
int h264FindSps(const uint8_t *data, size_t size, H264StreamInfo *info);
// Every NAL unit of the buffer: 1 when a slice was parsed, else -1.
int h264ParseBuffer(const uint8_t *data, size_t size, H264StreamInfo *info);
// One NAL unit: 1 begins a new access unit, 0 does not, -1 rejected (the
// state is then unchanged).
int h264ParseNalUnit(const uint8_t *unit, size_t size, H264StreamInfo *info);
