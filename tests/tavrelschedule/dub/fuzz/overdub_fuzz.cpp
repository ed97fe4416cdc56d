// The movie overdub over index and essence files it did not write: the
// clip's movie with its frame indexes, and a dubbed audio file with its
// index. The first byte picks in place or rebuild; then four parts, each
// after a 16-bit little-endian length: the movie, its audio index (also
// used as its video index), the dubbed audio, its index.

#include "dub/audiodubthread.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace
{

bool writeFile(const QString &path, const uint8_t *data, size_t size)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
        f.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = { name, nullptr };
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    (void)app;
    static QTemporaryDir *dir = new QTemporaryDir;
    if (size < 1)
        return 0;
    const bool rebuild = data[0] & 1;
    size_t at = 1;
    const uint8_t *part[4] = {};
    size_t len[4] = {};
    for (int i = 0; i < 4; ++i) {
        size_t n = 0;
        if (at + 2 <= size) {
            n = size_t(data[at]) | size_t(data[at + 1]) << 8;
            at += 2;
        }
        n = std::min(n, size - std::min(at, size));
        part[i] = data + std::min(at, size);
        len[i] = n;
        at += n;
    }
    const QString folder = dir->path();
    const QString movie = folder + QStringLiteral("/clip.mov");
    const QString dub = movie + QStringLiteral(".dub");
    const QString dubIndex = movie + QStringLiteral(".dub.idx.tmp");
    if (!writeFile(movie, part[0], len[0]) || !writeFile(movie + QStringLiteral(".aud.idx"), part[1], len[1]) ||
        !writeFile(movie + QStringLiteral(".vid.idx"), part[1], len[1]) || !writeFile(dub, part[2], len[2]) ||
        !writeFile(dubIndex, part[3], len[3]))
        return 0;
    // One worker for every run: it holds twenty input files with their
    // parser buffers, which would cost more than the overdub itself.
    static CAudioDubThread *shared = new CAudioDubThread;
    CAudioDubThread &worker = *shared;
    worker.cancelFlag = false;
    worker.clip = myCDB();
    worker.framesDone = 0;
    krv_media_init(&worker.dubbedAudioInfo);
    krv_media_init(&worker.savedClipInfo);
    worker.clip.m_entry.m_media.video_standard = 0;
    worker.clip.m_entry.m_media.stream_type = 8;
    worker.clip.m_entry.m_media.frame_rate_num = 25;
    worker.clip.m_entry.m_media.frame_rate_den = 1;
    worker.frameRateText = QStringLiteral("25.00");
    worker.dbType = QStringLiteral("Z4_UNCOMPRESSED");
    worker.channelCount = 2;
    worker.dubbedAudioInfo.audio_type = 1;
    QString error;
    if (rebuild)
        worker.rebuildMovie(dub, dubIndex, movie, &error);
    else
        worker.overdubInPlace(dub, dubIndex, movie, &error);
    return 0;
}
