// The codestream parser fuzzer's input and what it does with it, shared with
// the seed maker so that it can check its seeds reach the writer.
//
// Byte 0 picks the path. Its low four bits: 1 (jp2k_SD), 3 (jp2k_HD_422) or
// 4 (jp2k_HD_444) open a writing frame with that sampling factor and put
// every component type the factor needs (SD: YCbCr; 4:2:2: Y, CbCr; 4:4:4:
// Y, Cb, Cr), then close it, which builds the codestream; any other value
// opens a reading frame on the rest and cuts every component type out of
// it. For a writing frame bit 7 takes the parts as raw code-block frames,
// bit 6 writes a JP2 file, bit 5 leaves out the later tile-part headers and
// bit 4 the TLM and PLM. The parts follow byte 0, each as a 3-byte
// big-endian length and its bytes; the last part may run short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "jp2k.h"

namespace jp2kfuzz {

inline void appendPart(std::vector<uint8_t> &input, const std::vector<uint8_t> &part)
{
    const size_t n = part.size() < 0xFFFFFF ? part.size() : 0xFFFFFF;
    input.push_back(uint8_t(n >> 16));
    input.push_back(uint8_t(n >> 8));
    input.push_back(uint8_t(n));
    input.insert(input.end(), part.begin(), part.begin() + long(n));
}

// The close result of a writing frame (the codestream's length, or negative),
// 0 for a reading frame.
inline int runOne(const uint8_t *data, size_t size)
{
    if (size < 1 || size > (1u << 22))
        return 0;
    const uint8_t tag = data[0];
    jp2k_frame *f = jp2k_frame_create();
    if (!f)
        return 0;
    const int sampling = tag & 0x0F;
    std::vector<int> types;
    if (sampling == jp2k_SD)
        types = {jp2k_SD_YCbCr};
    else if (sampling == jp2k_HD_422)
        types = {jp2k_HD_Y, jp2k_HD_CbCr};
    else if (sampling == jp2k_HD_444)
        types = {jp2k_HD_Y, jp2k_HD_Cb, jp2k_HD_Cr};
    int result = 0;
    if (!types.empty()) {
        // The frame reads the parts only when it is closed: they stay here.
        std::vector<std::vector<uint8_t>> parts;
        size_t pos = 1;
        for (size_t i = 0; i < types.size(); ++i) {
            size_t n = 0;
            if (pos + 3 <= size) {
                n = size_t(data[pos]) << 16 | size_t(data[pos + 1]) << 8 | data[pos + 2];
                pos += 3;
            } else {
                pos = size;
            }
            if (n > size - pos)
                n = size - pos;
            parts.emplace_back(data + pos, data + pos + n);
            pos += n;
        }
        std::vector<uint8_t> out(1u << 18);
        if (jp2k_frame_open_memory(f, out.data(), int(out.size()), 1) == 0) {
            jp2k_frame_set_src_frame_type(f, (tag & 0x80) ? jp2k_ADV2x2_RAW : jp2k_J2C);
            jp2k_frame_set_sampling_factor(f, sampling);
            if (tag & 0x40)
                jp2k_frame_set_dest_frame_type(f, jp2k_JP2);
            if (tag & 0x20)
                jp2k_frame_set_dest_add_extra_SOT(f, 0);
            if (tag & 0x10) {
                jp2k_frame_set_dest_add_TLM(f, 0);
                jp2k_frame_set_dest_add_PLM(f, 0);
            }
            for (size_t i = 0; i < types.size(); ++i)
                jp2k_frame_put_component(f, parts[i].data(), int(parts[i].size()), types[i]);
        }
        result = jp2k_frame_close(f);
    } else {
        std::vector<uint8_t> in(data + 1, data + size);
        std::vector<uint8_t> out(in.size() + 4096);
        if (jp2k_frame_open_memory(f, in.data(), int(in.size()), 0) == 0)
            for (int t = jp2k_SD_YCbCr; t <= jp2k_HD_CbCr; ++t)
                jp2k_frame_get_component_n(f, out.data(), out.size(), t);
        jp2k_frame_close(f);
    }
    jp2k_frame_destroy(f);
    return result;
}

} // namespace jp2kfuzz
