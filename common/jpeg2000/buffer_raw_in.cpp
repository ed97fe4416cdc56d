// Memory image reader: rows are read from memory only as the compressor asks
// for them, and handed over piece by piece.
#include "buffer_raw_in.h"

#include <cstring>

// Serves the samples of one image component out of a caller-owned memory buffer, row by row. The
// constructor settles the geometry. After that, get() moves the read position one row forward
// whenever no partly delivered row is waiting for the requested piece. Rows in flight stay queued
// until their last column is handed over, then their storage is recycled. rewind() goes back to
// the first row for a second pass. The buffer's length is not known here, so the caller must keep
// rows * cols * sampleBytes readable bytes alive behind the offset.
buffer_raw_in::buffer_raw_in(const uint8_t *buffer, kdu_image_dims &dims, int &nextComponent, int64_t offset,
    bool littleEndian_)
    : littleEndian(littleEndian_)
{
    if (!buffer)
        kdu_error("Unable to read buffer (NULL).");
    source = first = offset > 0 ? buffer + offset : buffer;
    componentIndex = nextComponent++;
    if (componentIndex < 0 || componentIndex > 16383)
        kdu_error("Invalid image component index.");
    // Missing entries repeat the last one: with one entry and index 2, two copies are appended.
    while (int(dims.size()) <= componentIndex)
        dims.push_back(dims.empty() ? kdu_image_dim() : dims.back());
    const kdu_image_dim &d = dims[size_t(componentIndex)];
    rows = d.height;
    cols = d.width;
    // The sign of bitDepth carries signedness: -12 means signed samples of 12 bits.
    precision = d.bitDepth < 0 ? -d.bitDepth : d.bitDepth;
    isSigned = d.bitDepth < 0;
    if (rows <= 0 || cols <= 0 || precision <= 0)
        kdu_error("To use the raw image input file format, you must explicitly supply image component "
                  "dimensions, image sample bit-depth and signed/unsigned information, using \"Sdims\", in "
                  "conjunction with \"Sprecision\" and \"Ssigned\" or \"Mprecision\" and \"Msigned\", as "
                  "appropriate.");
    if (precision > 32)
        kdu_error("Current implementation does not support image sample bit-depths in excess of 32 bits!");
    remainingRows = rows;
    // Rounds up to whole bytes: 8 bits take 1, 12 take 2, 17 take 3.
    sampleBytes = (precision + 7) / 8;
}

buffer_raw_in::~buffer_raw_in()
{
    if (remainingRows > 0 || !incompleteLines.empty())
        kdu_warning("Not all rows of image component " + std::to_string(componentIndex) + " were consumed!");
}

bool buffer_raw_in::rewind()
{
    // tilesAcross is kept, since the row layout is the same on a second pass. Recycled lines need
    // no clearing here because get() resets their counters on reuse.
    source = first;
    remainingRows = rows;
    while (!incompleteLines.empty()) {
        freeLines.push_back(std::move(incompleteLines.front()));
        incompleteLines.pop_front();
    }
    return true;
}

bool buffer_raw_in::get(int, kdu_line_buf &line, int pieceIndex)
{
    // The piece count is learned from the first completed row; later requests beyond it succeed
    // without touching the line.
    if (tilesAcross > 0 && pieceIndex >= tilesAcross)
        return true;
    // A whole row asked for at once, as the coder asks for every row of the
    // picture: 12-bit codes of 16-bit big-endian words taken straight from
    // the buffer.
    if (incompleteLines.empty() && pieceIndex == 0 && line.width >= cols && line.samples && sampleBytes == 2 &&
        !littleEndian && !isSigned) {
        if (remainingRows == 0)
            return false;
        // For precision 12 the shift is 4: bytes AB C0 form 0xABC0 and give 0xABC.
        const int shift = 16 - precision;
        const uint8_t *p = source;
        for (int i = 0; i < cols; ++i)
            line.samples[i] = int32_t(uint32_t(p[2 * i] << 8 | p[2 * i + 1]) >> shift);
        source += size_t(cols) * 2;
        --remainingRows;
        if (tilesAcross == 0)
            tilesAcross = 1;
        return true;
    }
    Line *current = nullptr;
    auto it = incompleteLines.begin();
    // New rows are appended at the back, so the oldest row waiting for this piece wins. Every
    // queued row has already given piece 0, so asking for piece 0 starts a new row.
    for (; it != incompleteLines.end(); ++it)
        if ((*it)->nextPiece == pieceIndex) {
            current = it->get();
            break;
        }
    if (!current) {
        if (remainingRows == 0)
            return false;
        std::unique_ptr<Line> l;
        if (!freeLines.empty()) {
            l = std::move(freeLines.front());
            freeLines.pop_front();
        } else {
            l = std::make_unique<Line>();
            l->bytes.resize(size_t(cols) * size_t(sampleBytes));
        }
        memcpy(l->bytes.data(), source, l->bytes.size());
        source += l->bytes.size();
        --remainingRows;
        l->delivered = 0;
        l->nextPiece = 0;
        current = l.get();
        incompleteLines.push_back(std::move(l));
        it = std::prev(incompleteLines.end());
    }
    // The last piece is clipped to the columns left; line samples beyond n stay as they were.
    int n = line.width;
    if (n > cols - current->delivered)
        n = cols - current->delivered;
    const uint8_t *p = current->bytes.data() + size_t(current->delivered) * size_t(sampleBytes);
    for (int i = 0; i < n; ++i, p += sampleBytes) {
        uint32_t v = 0;
        for (int b = 0; b < sampleBytes; ++b)
            v = (v << 8) | (littleEndian ? p[sampleBytes - 1 - b] : p[b]);
        // Samples fill their bytes from the most significant end: the
        // 16-bit encoder planes give 12-bit codes for precision 12.
        v >>= (8 * sampleBytes - precision);
        int32_t s = int32_t(v);
        // Sign extension: at precision 12, 0xFFF becomes 4095 - 4096 = -1. At 32 bits the cast
        // above already yields the signed value.
        if (isSigned && precision < 32 && (v >> (precision - 1)) & 1)
            s = int32_t(int64_t(v) - (int64_t(1) << precision));
        if (line.samples)
            line.samples[i] = s;
    }
    current->delivered += n;
    ++current->nextPiece;
    if (current->delivered >= cols) {
        if (tilesAcross == 0)
            tilesAcross = current->nextPiece;
        // The row must be moved out before its list node is erased.
        freeLines.push_back(std::move(*it));
        incompleteLines.erase(it);
    }
    return true;
}

buffer_image_in::buffer_image_in(const uint8_t *buffer, kdu_image_dims &dims, int &nextComponent,
    bool &verticalFlip, const void *, int64_t offset)
{
    verticalFlip = false;
    m_reader = std::make_unique<buffer_raw_in>(buffer, dims, nextComponent, offset, false);
}
