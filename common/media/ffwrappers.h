#pragma once

// Thin wrappers through which the programs reach FFmpeg.

#include "streaminfo/streaminfo.h"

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

// Frees *ptr when it is set and clears it.
void ffFree(void **ptr);
template <class T> void ffFree(T **ptr) { ffFree(reinterpret_cast<void **>(ptr)); }
void ffFree(AVFrame **frame);

// One-shot conversion of a whole picture; 0, or -1 without a scaling context.
// With `fields` each field of an interlaced picture is converted on its own
// lines (ffScaleFields), where the fields split in both formats.
int ffConvertPicture(FFPicture *dst, AVPixelFormat dstFormat, const FFPicture *src,
                     AVPixelFormat srcFormat, int width, int height, bool fields = false);

// A decoded picture into a 32-bit RGB picture of its size (made or resized
// as needed); false when the frame is empty or cannot be converted.
bool ffFrameToImage(const AVFrame *frame, QImage &image);

// True when the context's codec is the 10-bit 4:2:2 uncompressed V210 codec.
bool isV210Codec(const AVCodecContext *ctx);
// Bits per audio sample of a sample format.
int sampleFormatBits(int sampleFormat);

// Error text of an FFmpeg error code.
QString ffErrorText(int err);
