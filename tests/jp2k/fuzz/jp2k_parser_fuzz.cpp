// Feeds arbitrary bytes to the codestream parsers. The first byte picks the
// path: 0 (or any value without a meaning) opens a reading frame and cuts
// every component type out of it; 2..5 puts the rest as a J2C component of
// that type into a writing frame; with bit 7 set, as a raw code-block frame.
// The writing frame is then closed, which builds the codestream.
#include <cstdint>
#include <vector>

#include "jp2k.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > (1u << 22))
        return 0;
    uint8_t tag = data[0];
    std::vector<uint8_t> in(data + 1, data + size);
    jp2k_frame *f = jp2k_frame_create();
    if (!f)
        return 0;
    int type = tag & 0x7F;
    if (type >= jp2k_HD_Y && type <= jp2k_HD_CbCr) {
        std::vector<uint8_t> out(1u << 18);
        if (jp2k_frame_open_memory(f, out.data(), int(out.size()), 1) == 0) {
            jp2k_frame_set_src_frame_type(f, (tag & 0x80) ? jp2k_ADV2x2_RAW : jp2k_J2C);
            jp2k_frame_set_sampling_factor(f, type == jp2k_HD_CbCr || type == jp2k_HD_Y ? jp2k_HD_422 : jp2k_HD_444);
            jp2k_frame_put_component(f, in.data(), int(in.size()), type);
        }
        jp2k_frame_close(f);
    } else {
        std::vector<uint8_t> out(in.size() + 4096);
        if (jp2k_frame_open_memory(f, in.data(), int(in.size()), 0) == 0)
            for (int t = jp2k_SD_YCbCr; t <= jp2k_HD_CbCr; ++t)
                jp2k_frame_get_component_n(f, out.data(), out.size(), t);
        jp2k_frame_close(f);
    }
    jp2k_frame_destroy(f);
    return 0;
}
