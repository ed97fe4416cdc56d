// Outside bytes through the MJ2 box walk and decoding to BMP (bare
// codestreams, JP2 and MJ2 files) and the JP2 wrapping of short inputs.
#include "streaminfo/mj2.h"
#include "jpeg2000/myjp2k.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Mj2Sample s;
    if (mj2FirstSample(data, size, s) && (s.codestream < data || s.codestream + s.length > data + size))
        __builtin_trap();
    static myjp2k drv(1, nullptr, nullptr);
    static std::vector<uint8_t> out(4 << 20);
    uint64_t len = 0;
    drv.decodeToBmp(data, size, out.data(), &len, true, out.size());
    drv.j2cToJp2(data, size, 16, 16, 8, out.data(), &len, out.size());
    return 0;
}
