// Builds raw code-block frames of the devices' coder (header, empty PPT,
// one table word per code-block, then the bodies) from the code-blocks of a
// standard codestream, so the raw path can be checked against OpenJPEG.
#pragma once

#include <cstdint>
#include <vector>

namespace jp2ktest {

// `type` is jp2k_HD_Y, jp2k_HD_Cb, jp2k_HD_Cr or jp2k_HD_CbCr; with
// `advHeader` the 16-byte stream header of the devices comes first.
// Empty on failure.
std::vector<uint8_t> rawFrameFrom(const std::vector<uint8_t> &codestream, int type,
                                  bool advHeader = false);

// Table word: resolution attribute, component attribute, zero bit-planes,
// passes, body length.
inline uint32_t rawWord(int level, int comp, int zbp, int passes, int length)
{
    return uint32_t(level & 7) << 28 | uint32_t(comp & 3) << 26 | uint32_t(zbp & 15) << 22 |
           uint32_t(passes & 63) << 16 | uint32_t(length & 0xFFFF);
}

} // namespace jp2ktest
