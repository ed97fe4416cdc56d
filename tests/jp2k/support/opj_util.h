// OpenJPEG in memory for the codestream library's tests, fuzz seeds and
// benchmark: encodes synthetic YCbCr pictures with chosen coding parameters
// and decodes codestreams back to sample planes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace jp2ktest {

struct EncodeOptions {
    int width = 1920;
    int height = 1080;
    int components = 3;
    int chromaDx = 2;        // horizontal subsampling of components 1 and 2
    int precision = 8;
    int resolutions = 6;     // decomposition levels + 1
    int cblkWidth = 128;
    int cblkHeight = 32;
    int progression = 4;     // 0 LRCP .. 4 CPRL
    int layers = 1;
    bool irreversible = true;
    float rate = 12.0f;      // compression ratio of the (last) layer
    int tileWidth = 0;       // 0: one tile
    int tileHeight = 0;
    unsigned seed = 1;
};

// A bare codestream, empty on failure.
std::vector<uint8_t> encode(const EncodeOptions &o);

struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<std::vector<int32_t>> planes;
    std::vector<int> dx;
    bool ok = false;
};

// Decodes a bare codestream or a JP2 file.
Decoded decode(const uint8_t *data, size_t size);
inline Decoded decode(const std::vector<uint8_t> &v) { return decode(v.data(), v.size()); }

} // namespace jp2ktest
