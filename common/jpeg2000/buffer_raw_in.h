#pragma once

// Image reader over memory for the compressor: the samples of one component
// laid out as the kit's raw image format (rows one after the other, each
// sample of (precision + 7) / 8 bytes, most significant byte first).

#include "kit.h"

#include <list>
#include <memory>
#include <vector>

class buffer_raw_in : public kdu_image_in_base {
public:
    // Takes `nextComponent` as this reader's index and increments it; extends
    // `dims` up to this component. Kit errors on a null buffer or a missing
    // or unsupported description.
    buffer_raw_in(const uint8_t *buffer, kdu_image_dims &dims, int &nextComponent, int64_t offset,
        bool littleEndian);
    ~buffer_raw_in() override;
    bool get(int componentIndex, kdu_line_buf &line, int pieceIndex) override;
    bool rewind() override;

    int componentIndex = 0;
    int rows = 0;
    int cols = 0;
    int precision = 0;
    int sampleBytes = 0;
    bool isSigned = false;

private:
    struct Line {
        std::vector<uint8_t> bytes;
        int delivered = 0;
        int nextPiece = 0;
    };
    std::list<std::unique_ptr<Line>> incompleteLines;
    std::list<std::unique_ptr<Line>> freeLines;
    int remainingRows = 0;
    const uint8_t *source = nullptr;
    const uint8_t *first = nullptr;
    int tilesAcross = 0;
    bool littleEndian = false;
};

// Owns one reader; the vertical-flip flag is always cleared.
class buffer_image_in {
public:
    buffer_image_in(const uint8_t *buffer, kdu_image_dims &dims, int &nextComponent, bool &verticalFlip,
        const void *palette, int64_t offset);
    kdu_image_in_base *reader() const { return m_reader.get(); }

private:
    std::unique_ptr<buffer_raw_in> m_reader;
};
