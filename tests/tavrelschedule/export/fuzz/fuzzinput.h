#pragma once

// What the export fuzz targets share: the application and the scratch
// folder made once per process, and files written from the fuzzed bytes.

#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavutil/log.h>
}

namespace exportfuzz
{

// The scratch folder, made with the application (FFmpeg kept quiet) on
// first use; null when it could not be made.
inline const QTemporaryDir *scratch()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = { name, nullptr };
    static QCoreApplication *app = [] {
        av_log_set_level(AV_LOG_QUIET);
        return new QCoreApplication(argc, argv);
    }();
    (void)app;
    static QTemporaryDir *dir = new QTemporaryDir;
    return dir->isValid() ? dir : nullptr;
}

inline void put(const QString &path, const uint8_t *data, size_t size)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(reinterpret_cast<const char *>(data), qint64(size));
}

} // namespace exportfuzz
