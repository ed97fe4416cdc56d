// The movie reader over damaged movies: load, describe, render a few frames
// in the layout the input picks, extract a few sound blocks.
#include "vlmqtapi.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

// Puts each input into a scratch file, since QT_load takes a path, and takes one handle through
// its whole life. A failed load goes straight to close and delete. Results only decide how far to
// go on; the run is there to expose crashes. The input's length picks layout and sound rate: 9
// bytes give BGRA and 44100 Hz, 8 give the other layout and 48000 Hz.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Set up once per process; the process id keeps parallel fuzzers off each other's file.
    static const QString path = [] {
        av_log_set_level(AV_LOG_QUIET);
        return QDir::temp().filePath(QStringLiteral("vlmqt_fuzz_%1.mov").arg(qint64(getpid())));
    }();
    {
        // The enclosing block closes the file, which flushes it before the load.
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char *>(data), static_cast<qint64>(size));
    }

    void *handle = QT_create();
    if (QT_load(handle, path) == kQtOk) {
        const int tracks = QT_get_nb_tracks(handle);
        // Runs one index past the last track on purpose, to exercise the refusal.
        for (int i = 0; i <= tracks; ++i) {
            QtTrackInfo info;
            QT_getTrackInfo(handle, i, &info);
        }
        int width = 0;
        int height = 0;
        QT_getDims(handle, &width, &height);
        // Pictures a real movie could have; bigger ones only cost memory here.
        const bool bgra = size % 2 == 1;
        if (width > 0 && height > 0 && int64_t(width) * height <= 1 << 20
            && QT_try_to_render_video(handle, bgra) == kQtOk) {
            // The size is read again because the buffer below must fit the pictures as now set up.
            QT_getDims(handle, &width, &height);
            if (int64_t(width) * height <= 1 << 20) {
                // Eight bytes a pixel fits the larger layout; BGRA needs four.
                const int64_t capacity = int64_t(width) * height * 8 + kQtTrailerSize;
                std::vector<uint8_t> frame(static_cast<size_t>(capacity));
                for (int i = 0; i < 3; ++i) {
                    uint8_t *dst = frame.data();
                    int64_t got = 0;
                    if (QT_read_video_frame(handle, &dst, &got, capacity) != kQtOk)
                        break;
                }
            }
        }
        if (QT_try_to_render_audio(handle, size % 3 == 0 ? 44100.0 : 48000.0) == kQtOk) {
            for (int i = 0; i < 4; ++i) {
                uint8_t *block = nullptr;
                int64_t got = 0;
                const int r = QT_read_audio_frame(handle, &block, &got);
                // The caller owns the block, and freeing null does nothing if none came.
                std::free(block);
                if (r != kQtOk)
                    break;
            }
        }
        QT_getLastError(handle);
    }
    QT_close(handle);
    QT_delete(handle);
    return 0;
}
