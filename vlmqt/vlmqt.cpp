// The seventeen exported functions: each checks its handle and hands over to
// the movie object. No C++ exception leaves the library; one that would
// becomes the call's failure result.

#include "privquicktime.h"
#include "vlmqtapi.h"

#include <new>

namespace {

// The void pointer must be one QT_create returned and QT_delete has not yet freed; the cast checks
// nothing at run time, and null stays null.
CPrivQuicktime *movie(void *handle)
{
    return static_cast<CPrivQuicktime *>(handle);
}

// Result is deduced from onFailure unless named, as QT_create does: a bare nullptr would deduce
// std::nullptr_t, which cannot carry the object's address.
template <typename Result, typename Call>
Result guarded(Result onFailure, Call &&call)
{
    try {
        return call();
    } catch (...) {
        return onFailure;
    }
}

} // namespace

extern "C" {

int QT_init()
{
    // FFmpeg needs no start-up.
    return kQtOk;
}

void *QT_create()
{
    // Failure gives null by two routes: nothrow new returns it when memory runs out, and an
    // exception from the constructor ends in guarded's catch.
    return guarded<void *>(nullptr, [] { return static_cast<void *>(new (std::nothrow) CPrivQuicktime); });
}

int QT_load(void *handle, QString path)
{
    if (!handle)
        return kQtFailed;
    return guarded(kQtFailed, [&] { return movie(handle)->load(path); });
}

int QT_get_nb_tracks(void *handle)
{
    if (!handle)
        return kQtFailed;
    return movie(handle)->trackCount();
}

int QT_getTrackInfo(void *handle, int index, QtTrackInfo *info)
{
    if (!handle)
        return kQtFailed;
    return guarded(kQtFailed, [&] { return movie(handle)->trackInfo(index, info); });
}

int QT_getDims(void *handle, int *width, int *height)
{
    if (!handle)
        return kQtFailed;
    movie(handle)->dims(width, height);
    return kQtOk;
}

int QT_try_to_render_video(void *handle, bool bgra)
{
    if (!handle)
        return kQtFailed;
    return guarded(kQtFailed, [&] { return movie(handle)->tryToRenderVideo(bgra); });
}

int QT_getRenderedFrameFormat(void *handle)
{
    // Unlike the other int getters, a null handle gives 0 here, not kQtFailed.
    if (!handle)
        return 0;
    return movie(handle)->renderedFormat();
}

int64_t QT_getVideoFrameCount(void *handle)
{
    if (!handle)
        return kQtFailed;
    return movie(handle)->frameCount();
}

int64_t QT_getVideoFrameCurrent(void *handle)
{
    if (!handle)
        return kQtFailed;
    return movie(handle)->currentFrame();
}

int QT_read_video_frame(void *handle, uint8_t **dst, int64_t *size, int64_t capacity)
{
    if (!handle)
        return kQtFailed;
    return guarded(kQtFailed, [&] { return movie(handle)->readVideoFrame(dst, size, capacity); });
}

int QT_try_to_render_audio(void *handle, double sampleRate)
{
    if (!handle)
        return kQtFailed;
    return guarded(kQtFailed, [&] { return movie(handle)->tryToRenderAudio(sampleRate); });
}

int QT_read_audio_frame(void *handle, uint8_t **block, int64_t *size)
{
    if (!handle)
        return kQtFailed;
    return guarded(kQtFailed, [&] { return movie(handle)->readAudioFrame(block, size); });
}

QString QT_getLastError(void *handle)
{
    // A null handle reads the same as a movie with no error recorded, since m_lastError starts out
    // empty.
    if (!handle)
        return QString();
    return movie(handle)->lastError();
}

void QT_close(void *handle)
{
    // The object outlives this call, so the handle still has to go to QT_delete.
    if (handle)
        movie(handle)->close();
}

int QT_delete(void *handle)
{
    // Deleting null does nothing, so a null handle also returns kQtOk. The cast back to
    // CPrivQuicktime is what makes the destructor run.
    delete movie(handle);
    return kQtOk;
}

// Movies still open are not freed here; each needs its own QT_delete.
void QT_terminate()
{
}

} // extern "C"
