#pragma once

// How the programs use libVlmQt.so without linking it: each operation looks
// its export up by name when it runs and answers a fixed "not available"
// value when the library or the function is missing, so the caller falls
// back to its other readers. The handle and the library belong to the
// settings object; a client owns neither, only a movie session of its own
// that it makes with QT_create: a library handle holds one movie, and two
// readers on one handle would replace each other's movies.

#include "vlmqtapi.h"

#include <QString>
#include <cstdint>

class QLibrary;

class VlmQtClient
{
public:
    VlmQtClient(void *handle, QLibrary *library);
    ~VlmQtClient();
    VlmQtClient(const VlmQtClient &) = delete;
    VlmQtClient &operator=(const VlmQtClient &) = delete;

    // Binds another handle and library, leaving everything else as it is.
    // The movie session stays while both are the same.
    void attach(void *handle, QLibrary *library);

    bool load(const QString &path);
    int getNbTracks();
    bool getTrackInfo(int index, QtTrackInfo *info);
    bool tryToRenderVideo(bool bgra);
    // 1 when frames come 8 bytes a pixel (b64a), 0 for 4 (BGRA).
    int getRenderedFrameFormat();
    int64_t getVideoFrameCount();
    int64_t getVideoFrameCurrent();
    // `capacity` is the size of the memory *dst points at.
    int readVideoFrame(uint8_t **dst, int64_t *size, int64_t capacity);
    bool tryToRenderAudio(double sampleRate);
    // The block returned belongs to the caller, who frees it with free().
    int readAudioFrame(uint8_t **block, int64_t *size);
    QString getLastError();
    void close();

    bool videoRendered = false;
    bool audioRendered = false;
    bool loaded = false;
    int height = 0;
    int width = 0;
    void *handle = nullptr;
    QLibrary *library = nullptr;

private:
    template <typename Fn>
    Fn resolve(const char *name) const;
    void openSession();
    void releaseSession();

    // This client's movie object; null without a started library.
    void *m_session = nullptr;
};
