#pragma once

// The C interface of libVlmQt.so, the movie reader library: the seventeen
// exported functions, the track record they fill, and the pointer types under
// which the programs look them up at run time (they never link the library).
// Texts cross as QString values: both sides use the same Qt core library.

#include <QString>
#include <cstdint>

// Results of every call that can fail.
constexpr int kQtOk = 1;
constexpr int kQtFailed = -1;
constexpr int kQtNoMore = -2;

// Bytes that follow the pixels of every video frame.
constexpr int kQtTrailerSize = 124;

// One movie track as QT_getTrackInfo describes it. Members that do not apply
// to a track's kind carry no meaning for it.
struct QtTrackInfo {
    int codecId = 0;         // video: 25 DV, 28 H.264, 73 VC-1, 103 DNxHD, 152 ProRes, else 0
    int trackKind = -1;      // 0 video, 1 sound, 2 data, -1 other
    int width = 0;
    int height = 0;
    QString description;
    QString measuredRateText;
    QString nominalRateText;
    int rateNum = 0;
    int rateDen = 1;
    int channels = 0;
    int bitsPerSample = 0;
    int interlaced = 0;
    int topFieldFirst = 1;
    int enabled = 0;
    int parNum = 1;          // video: the pixel aspect the movie declares, reduced
    int parDen = 1;
};

#if defined(VLMQT_LIBRARY)
#define VLMQT_EXPORT __attribute__((visibility("default")))
#else
#define VLMQT_EXPORT
#endif

// QString by value is fine between our own C++ sides; only the names need
// C linkage.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
extern "C" {
VLMQT_EXPORT int QT_init();
VLMQT_EXPORT void *QT_create();
VLMQT_EXPORT int QT_load(void *handle, QString path);
VLMQT_EXPORT int QT_get_nb_tracks(void *handle);
VLMQT_EXPORT int QT_getTrackInfo(void *handle, int index, QtTrackInfo *info);
VLMQT_EXPORT int QT_getDims(void *handle, int *width, int *height);
// `bgra` asks for 8-bit BGRA pixels; otherwise b64a is tried first.
VLMQT_EXPORT int QT_try_to_render_video(void *handle, bool bgra);
VLMQT_EXPORT int QT_getRenderedFrameFormat(void *handle);
VLMQT_EXPORT int64_t QT_getVideoFrameCount(void *handle);
VLMQT_EXPORT int64_t QT_getVideoFrameCurrent(void *handle);
// Writes pixels and trailer to *dst, which holds `capacity` bytes; a frame
// that does not fit is refused.
VLMQT_EXPORT int QT_read_video_frame(void *handle, uint8_t **dst, int64_t *size, int64_t capacity);
VLMQT_EXPORT int QT_try_to_render_audio(void *handle, double sampleRate);
// The block is malloc'ed here and belongs to the caller, who frees it. It
// holds the channels of every sound track QT_getTrackInfo lists, in track
// order, enabled or not.
VLMQT_EXPORT int QT_read_audio_frame(void *handle, uint8_t **block, int64_t *size);
VLMQT_EXPORT QString QT_getLastError(void *handle);
VLMQT_EXPORT void QT_close(void *handle);
VLMQT_EXPORT int QT_delete(void *handle);
VLMQT_EXPORT void QT_terminate();
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

using QtInitFn = decltype(&QT_init);
using QtCreateFn = decltype(&QT_create);
using QtLoadFn = decltype(&QT_load);
using QtGetNbTracksFn = decltype(&QT_get_nb_tracks);
using QtGetTrackInfoFn = decltype(&QT_getTrackInfo);
using QtGetDimsFn = decltype(&QT_getDims);
using QtTryToRenderVideoFn = decltype(&QT_try_to_render_video);
using QtGetRenderedFrameFormatFn = decltype(&QT_getRenderedFrameFormat);
using QtGetVideoFrameCountFn = decltype(&QT_getVideoFrameCount);
using QtGetVideoFrameCurrentFn = decltype(&QT_getVideoFrameCurrent);
using QtReadVideoFrameFn = decltype(&QT_read_video_frame);
using QtTryToRenderAudioFn = decltype(&QT_try_to_render_audio);
using QtReadAudioFrameFn = decltype(&QT_read_audio_frame);
using QtGetLastErrorFn = decltype(&QT_getLastError);
using QtCloseFn = decltype(&QT_close);
using QtDeleteFn = decltype(&QT_delete);
using QtTerminateFn = decltype(&QT_terminate);
