// The VlmQt client: one look-up by name per call, no caching, so a library
// that lacks a function only loses that function. Every movie call goes to
// the client's own session.

#include "media/vlmqtclient.h"

#include <QLibrary>

// The parameters hide the members of the same name, so the initializers copy them across before
// the body runs.
VlmQtClient::VlmQtClient(void *handle, QLibrary *library)
    : handle(handle)
    , library(library)
{
    // openSession reads the members, so it can only run once both are set.
    openSession();
}

VlmQtClient::~VlmQtClient()
{
    // close needs m_session, which releaseSession sets to null, so the movie is closed first.
    close();
    releaseSession();
}

void VlmQtClient::attach(void *newHandle, QLibrary *newLibrary)
{
    // Testing m_session too lets a repeated call with the same pair try again when no session
    // could be made before.
    if (newHandle == handle && newLibrary == library && m_session)
        return;
    // QT_delete is looked up through the old library, so the session goes before the members
    // change, and the old QLibrary must still exist here.
    releaseSession();
    handle = newHandle;
    library = newLibrary;
    openSession();
}

void VlmQtClient::openSession()
{
    // The settings' handle says the library was started; the movie itself
    // lives in a session of this client's own.
    if (!handle || !library)
        return;
    // Without this export m_session stays null and load answers false.
    if (auto create = resolve<QtCreateFn>("QT_create"))
        m_session = create();
}

void VlmQtClient::releaseSession()
{
    if (!m_session)
        return;
    if (auto del = resolve<QtDeleteFn>("QT_delete"))
        del(m_session);
    m_session = nullptr;
}

template <typename Fn>
Fn VlmQtClient::resolve(const char *name) const
{
    if (!library)
        return nullptr;
    // The cast is unchecked: Fn must match the export's real signature. QLibrary::resolve gives
    // null for an unknown name, which callers test before calling.
    return reinterpret_cast<Fn>(library->resolve(name));
}

bool VlmQtClient::load(const QString &path)
{
    if (!handle || !library)
        return false;
    loaded = false;
    auto loadFn = resolve<QtLoadFn>("QT_load");
    if (!loadFn || !m_session)
        return false;
    if (loadFn(m_session, path) == kQtOk) {
        auto dimsFn = resolve<QtGetDimsFn>("QT_getDims");
        // A library without QT_getDims still loads the movie, with width and height left as they
        // were; if the function exists but fails, the load fails.
        if (!dimsFn) {
            loaded = true;
        } else {
            // Locals keep a failed query from overwriting the last good size.
            int w = 0;
            int h = 0;
            if (dimsFn(m_session, &w, &h) == kQtOk) {
                width = w;
                height = h;
                loaded = true;
            }
        }
    }
    return loaded;
}

int VlmQtClient::getNbTracks()
{
    auto fn = resolve<QtGetNbTracksFn>("QT_get_nb_tracks");
    // -1 tells a missing function apart from a movie with 0 tracks.
    return fn ? fn(m_session) : -1;
}

bool VlmQtClient::getTrackInfo(int index, QtTrackInfo *info)
{
    auto fn = resolve<QtGetTrackInfoFn>("QT_getTrackInfo");
    return fn && fn(m_session, index, info) == kQtOk;
}

bool VlmQtClient::tryToRenderVideo(bool bgra)
{
    auto fn = resolve<QtTryToRenderVideoFn>("QT_try_to_render_video");
    // The flag holds the outcome of the latest attempt only; a missing export counts as a failed
    // one.
    videoRendered = fn && fn(m_session, bgra) == kQtOk;
    return videoRendered;
}

int VlmQtClient::getRenderedFrameFormat()
{
    auto fn = resolve<QtGetRenderedFrameFormatFn>("QT_getRenderedFrameFormat");
    // The fallback 0 is also the value for 4 bytes a pixel.
    return fn ? fn(m_session) : 0;
}

int64_t VlmQtClient::getVideoFrameCount()
{
    auto fn = resolve<QtGetVideoFrameCountFn>("QT_getVideoFrameCount");
    return fn ? fn(m_session) : -1;
}

int64_t VlmQtClient::getVideoFrameCurrent()
{
    auto fn = resolve<QtGetVideoFrameCurrentFn>("QT_getVideoFrameCurrent");
    return fn ? fn(m_session) : -1;
}

int VlmQtClient::readVideoFrame(uint8_t **dst, int64_t *size, int64_t capacity)
{
    auto fn = resolve<QtReadVideoFrameFn>("QT_read_video_frame");
    return fn ? fn(m_session, dst, size, capacity) : kQtFailed;
}

bool VlmQtClient::tryToRenderAudio(double sampleRate)
{
    auto fn = resolve<QtTryToRenderAudioFn>("QT_try_to_render_audio");
    audioRendered = fn && fn(m_session, sampleRate) == kQtOk;
    return audioRendered;
}

int VlmQtClient::readAudioFrame(uint8_t **block, int64_t *size)
{
    auto fn = resolve<QtReadAudioFrameFn>("QT_read_audio_frame");
    // When the export is missing, block and size are not written.
    return fn ? fn(m_session, block, size) : kQtFailed;
}

QString VlmQtClient::getLastError()
{
    auto fn = resolve<QtGetLastErrorFn>("QT_getLastError");
    return fn ? fn(m_session) : QString();
}

void VlmQtClient::close()
{
    // Only the movie is closed; m_session remains until releaseSession.
    if (!m_session)
        return;
    if (auto fn = resolve<QtCloseFn>("QT_close"))
        fn(m_session);
}
