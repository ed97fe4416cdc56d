// Probing of media files: the first byte picks the file name's extension
// (which steers the MXF refinement and FFmpeg's guess), the rest is the
// file. The input is probed with thumbnails, as the windows do.

#include "sources/jobmodel.h"

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavutil/log.h>
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = { name, nullptr };
    static QGuiApplication *app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        av_log_set_level(AV_LOG_QUIET);
        return new QGuiApplication(argc, argv);
    }();
    (void)app;
    static QTemporaryDir *dir = new QTemporaryDir;
    if (size < 1)
        return 0;
    static const char *const kinds[] = { "mpg", "ts", "mov", "mxf", "dv", "vid.mxf" };
    const QString path = dir->filePath(QStringLiteral("input.") + QLatin1String(kinds[data[0] % 6]));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    file.write(reinterpret_cast<const char *>(data + 1), qint64(size - 1));
    file.close();
    CMyInputSource in(path, false, QString());
    in.size = qint64(size - 1);
    QString location = path;
    QString error;
    in.probe(location, false, QString(), error, QStringLiteral("MPEG2"));
    QFile::remove(path);
    return 0;
}
