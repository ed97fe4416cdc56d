#pragma once

// Thin wrappers through which the programs reach FFmpeg.

#include <QImage>
#include <QString>
#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixfmt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

struct S302mCodecState;

// Start-up of every program before any media is opened: FFmpeg needs no
// registration any more (302M is handled by our own code), and its log is
// silenced.
void ffInitialize();

// Plane pointers and line sizes of one picture.
struct FFPicture {
    uint8_t *data[4] = {nullptr, nullptr, nullptr, nullptr};
    int linesize[4] = {0, 0, 0, 0};
};

// Points the planes of pic into the buffer ptr (no padding between rows).
// The size of the picture in bytes, or a negative error.
int ffPictureFill(FFPicture *pic, const uint8_t *ptr, AVPixelFormat fmt, int width, int height);
int ffPictureGetSize(AVPixelFormat fmt, int width, int height);
// Points dst into src, topBand rows and leftBand columns in. 0, or -1 for a
// format that cannot be cropped this way.
int ffPictureCrop(FFPicture *dst, const FFPicture *src, AVPixelFormat fmt, int topBand,
                  int leftBand);
// Copies src into the middle of dst (height x width) and fills the borders
// with color (one value a plane). Planar 8-bit YUV only; 0 or -1.
int ffPicturePad(FFPicture *dst, const FFPicture *src, int height, int width, AVPixelFormat fmt,
                 int padTop, int padBottom, int padLeft, int padRight, const int *color);
SwsContext *ffSwsGetContext(int srcW, int srcH, AVPixelFormat srcFormat, int dstW, int dstH,
                            AVPixelFormat dstFormat, int flags, SwsFilter *srcFilter,
                            SwsFilter *dstFilter, const double *param);

// Decodes one audio packet, every frame FFmpeg gives for it, into
// interleaved signed 16-bit samples; `samples` becomes exactly those. Returns
// the packet bytes consumed or a negative error.
int ffDecodeAudioPacket(AVCodecContext *ctx, std::vector<int16_t> &samples, const AVPacket *packet);

// Decodes one audio packet into interleaved signed 16-bit samples.
// *frameSize holds the room of samples in bytes on entry and the bytes
// written on return. A stream FFmpeg reports as AV_CODEC_ID_S302M goes to our
// own decoder with s302m (the packet must be one parsed 302M frame).
// Returns the packet bytes consumed or a negative error; a packet that
// decodes to more than the room is AVERROR(ENOSPC), never cut silently.
int ffDecodeAudio3(AVCodecContext *ctx, int16_t *samples, int *frameSize, const AVPacket *packet,
                   S302mCodecState *s302m = nullptr);

// Resampler that converts interleaved audio between channel counts, rates
// and sample formats. Null on failure; free with swr_free.
SwrContext *ffAudioResampleInit(int outputChannels, int inputChannels, int outputRate,
                                int inputRate, AVSampleFormat outFormat, AVSampleFormat inFormat,
                                int filterLength, int log2PhaseCount, int linear, double cutoff);

int ffOpenInputFile(AVFormatContext **ctx, const QString &path, const AVInputFormat *format,
                    AVDictionary **options);

// The first frame of each JPEG 2000 stream of an opened input, read from a
// second opening of the same input and checked as our decoder checks a
// frame before it decodes: a header that declares what no picture can be
// (thousands of tiles, thousands of components) is refused with what it
// declares in `reason` (a negative result), before any decoder sets it up.
// A frame that passes is decoded once, for the size and picture format the
// container does not give. 0 when nothing is refused.
int ffCheckJpeg2000Frames(AVFormatContext *ctx, QString *reason);

// avformat_find_stream_info, after which a stream FFmpeg calls MP3 is named
// by the layer its first frame header gives: MP4's object type for MPEG-1
// audio covers layers I to III, and FFmpeg's MP4 reader calls every such
// stream MP3 where other containers say MP2. JPEG 2000 streams are checked
// first (ffCheckJpeg2000Frames, its reason in `refusal`), and FFmpeg's probe
// decodes none of their frames. Its result.
int ffFindStreamInfo(AVFormatContext *ctx, QString *refusal = nullptr);

// Frees *ptr when it is set and clears it.
void ffFree(void **ptr);
template <class T> void ffFree(T **ptr) { ffFree(reinterpret_cast<void **>(ptr)); }
void ffFree(AVFrame **frame);

// One-shot conversion of a whole picture; 0, or -1 without a scaling context.
int ffConvertPicture(FFPicture *dst, AVPixelFormat dstFormat, const FFPicture *src,
                     AVPixelFormat srcFormat, int width, int height);

// A decoded picture into a 32-bit RGB picture of its size (made or resized
// as needed); false when the frame is empty or cannot be converted.
bool ffFrameToImage(const AVFrame *frame, QImage &image);

// True when the context's codec is the 10-bit 4:2:2 uncompressed V210 codec.
bool isV210Codec(const AVCodecContext *ctx);
// Bits per audio sample of a sample format.
int sampleFormatBits(int sampleFormat);

// Error text of an FFmpeg error code.
QString ffErrorText(int err);
