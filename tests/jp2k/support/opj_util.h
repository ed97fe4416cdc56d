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

// The options of a 1920 x 1080 4:4:4 picture as opj_compress codes it by
// default (64 x 64 code-blocks, six resolutions), at compression ratio `rate`.
EncodeOptions fullHd(float rate);

struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<std::vector<int32_t>> planes;
    std::vector<int> dx;
    bool ok = false;
};

// A codestream rewritten the way a hostile file would be (ISO/IEC 15444-1
// A.5.1, A.6.1): the main header with the changes asked for, the first
// tile-part as it was (Psot grown by a COD put into its header), then EOC.
// Empty when `cs` has no SIZ, COD or first tile-part.
struct Rewrite {
    int components = 0;     // SIZ: this many components, each `precision`
    int precision = 12;     //   bits at 1:1 (0 keeps SIZ's components)
    int subsampling = 0;    // SIZ: component 1 sub-sampled this much across
    int tileWidth = 0;      // SIZ: tiles of this size (0 keeps them)
    int tileHeight = 0;
    uint32_t width = 0;     // SIZ: a picture of this size (0 keeps it)
    uint32_t height = 0;
    int blockExponent = -1; // COD: code-blocks of 2^e x 2^e
    int precinctExponent = -1; // COD: precincts of 2^e x 2^e
    int layers = 0;         // COD: quality layers
    bool inTilePart = false; // the COD changes go into the first tile-part
};
std::vector<uint8_t> rewrite(const std::vector<uint8_t> &cs, const Rewrite &r);

// Decodes a bare codestream or a JP2 file.
Decoded decode(const uint8_t *data, size_t size);
inline Decoded decode(const std::vector<uint8_t> &v) { return decode(v.data(), v.size()); }

} // namespace jp2ktest
