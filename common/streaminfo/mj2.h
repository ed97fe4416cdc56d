#pragma once

// Motion JPEG 2000 (ISO/IEC 15444-3, boxes of ISO/IEC 14496-12): finds the
// first sample of the first video track by walking the boxes ourselves, as
// OpenJPEG has no MJ2 reader. Every offset and length is checked against the
// file before it is used.

#include <cstdint>

struct Mj2Sample {
    const uint8_t *codestream = nullptr;
    uint64_t length = 0;
    bool sycc = false; // the sample description's colour box names sYCC
};

// True when the data start with the JPEG 2000 signature box and an "ftyp"
// whose brand is "mjp2".
bool mj2IsMotionJpeg2000(const uint8_t *data, uint64_t length);
// The first sample of the first video track that holds one; false when
// there is none or the boxes are malformed.
bool mj2FirstSample(const uint8_t *data, uint64_t length, Mj2Sample &sample);
// The content of the first top-level box of `type` (JP2 boxes, ISO/IEC
// 15444-1 Annex I); false when there is none or a box on the way does not fit.
bool jp2FindTopBox(const uint8_t *data, uint64_t length, const char *type, const uint8_t **content,
    uint64_t *contentLength);
