#pragma once

// The codec numbers that clip records, task files and the movie reader store
// (the numbering of the FFmpeg the files were first written with), and their
// conversion to and from the AVCodecID of the FFmpeg we link. The one place
// that knows both numberings; everything else converts at the boundary.

#include <cstdint>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace tavrel::codecmap {

// Stored numbers. 0 means no codec given.
enum StoredCodec : int {
    kNone = 0,
    kMpeg2Video = 2,
    kRawVideo = 14,
    kDvVideo = 25,
    kH264 = 28,
    kVc1 = 73,
    kWmv3 = 74,
    kJpeg2000 = 91,
    kDnxhd = 103,
    kV210 = 133,
    kProRes = 152,
    kPcmS16Be = 65537,
    kPcmS24Le = 65548,
    kPcmS24Be = 65549,
    kMp3 = 86017,
    kAc3 = 86019,
    // Our own SMPTE 302M decoder's number, outside the ranges FFmpeg assigned.
    kS302m = 0x16001,
};

// The stored number of an FFmpeg codec; kNone for a codec no stored file
// names.
int toStored(AVCodecID id);

// The FFmpeg codec of a stored number; AV_CODEC_ID_NONE for a number the
// table does not hold.
AVCodecID fromStored(int stored);

} // namespace tavrel::codecmap
