// Outside bytes decoded as the encoder worker decodes a clip's 2K frame:
// into the frame's own rows (1920 x 1080, four bytes a pixel), so that a
// header the fuzzer grows or multiplies meets the bounds at a real size.
// Bare codestreams, JP2 and MJ2 files.
#include "jpeg2000/myjp2k.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static myjp2k drv(2, nullptr, nullptr);
    static std::vector<uint8_t> rows(size_t(1920) * 1080 * 4);
    uint64_t len = 0;
    drv.decodeToBmp(data, size, rows.data(), &len, false, rows.size());
    return 0;
}
