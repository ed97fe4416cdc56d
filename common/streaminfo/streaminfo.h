#pragma once

// FFmpeg's stream probe with JPEG 2000 streams bounded: below the media
// utilities and the movie library, which both probe movies.

#include <QString>

extern "C" {
#include <libavformat/avformat.h>
}

// The first frame of each JPEG 2000 stream of an opened input, read from a
// second opening of the same input and checked as our decoder checks a
// frame before it decodes: a header that declares what no picture can be
// (thousands of tiles, thousands of components) is refused with what it
// declares in `reason` (a negative result), before any decoder sets it up.
// A frame that passes is decoded once, for the size and picture format the
// container does not give. 0 when nothing is refused.
int ffCheckJpeg2000Frames(AVFormatContext *ctx, QString *reason);

// avformat_find_stream_info with JPEG 2000 streams checked first
// (ffCheckJpeg2000Frames, its reason in `refusal`) and none of their frames
// decoded by FFmpeg's probe. Its result.
int ffProbeStreamInfo(AVFormatContext *ctx, QString *refusal = nullptr);

// ffProbeStreamInfo, after which a stream FFmpeg calls MP3 is named
// by the layer its first frame header gives: MP4's object type for MPEG-1
// audio covers layers I to III, and FFmpeg's MP4 reader calls every such
// stream MP3 where other containers say MP2. Its result.
int ffFindStreamInfo(AVFormatContext *ctx, QString *refusal = nullptr);
