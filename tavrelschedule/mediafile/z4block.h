#pragma once

// The data blocks a Z4 unit sends for each field or picture of a clip: a
// 512-byte big-endian header (laid out as a GOP header) before the sound
// and picture areas. What the importer takes from the header, checked
// against the block's size, and the block's sound as a database keeps it.

#include <cstdint>
#include <vector>

constexpr int kZ4BlockHeader = 512;
// The largest block a unit sends (two 4K JPEG 2000 pictures, or one 4K
// 10-bit field with its sound, fit well within it).
constexpr int64_t kZ4MaxBlockSize = 64ll << 20;

struct Z4BlockFacts {
    uint32_t soundOffset = 0;
    uint32_t soundBytes = 0;
    bool threeD = false;
};

// False when the block is shorter than its header or its sound area runs
// past its end. For JPEG 2000 3D blocks the second picture's sound bytes
// count too when `addSecondSound`.
bool z4BlockFacts(const uint8_t *block, int64_t size, bool jpeg2000, bool addSecondSound, Z4BlockFacts &facts);

// The sound area, swapped per 16-bit word when `swap`, and with only the
// first two bytes of each 4-byte sample when `cut32`. False when memory runs out.
bool z4BlockSound(const uint8_t *block, const Z4BlockFacts &facts, bool swap, bool cut32, std::vector<uint8_t> &out);
