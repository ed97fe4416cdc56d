// Feeds arbitrary bytes to the reader of the cinema playlist that
// TavrelTransfer is started with: it must neither crash nor trust the bytes.
#include "startup.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cstdint>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString dir = QStringLiteral("/tmp/fuzz_playlist_%1").arg(::getpid());
    static const bool made = QDir().mkpath(dir);
    if (!made)
        return 0;
    const QString path = dir + QStringLiteral("/playlist.xml");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || f.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
        return 0;
    f.close();
    tavreltransfer::Playlist playlist;
    tavreltransfer::readPlaylist(path, &playlist);
    tavreltransfer::playlistBaseName(path);
    return 0;
}
