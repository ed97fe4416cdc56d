// Feeds arbitrary bytes to the drop-in list reader, stored passwords
// included: it must neither crash nor size anything from the bytes unchecked.
#include "tasks/dropin.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cstdint>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString dir = QStringLiteral("/tmp/fuzz_dropin_%1").arg(::getpid());
    static const bool made = [] {
        // A private key folder, so the user's own key is never touched.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir + QStringLiteral("/config")));
        return QDir().mkpath(dir);
    }();
    if (!made)
        return 0;
    const QString base = dir + QStringLiteral("/DropinFolderList.xml");
    QFile f(CDropinManager::listFilePath(base, QStringLiteral("Korvel")));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || f.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
        return 0;
    f.close();
    CDropinManager m;
    m.load(base, QStringLiteral("Korvel"), nullptr);
    (void)m.findCheckedForDevice(QStringLiteral("10.1.1.1"));
    return 0;
}
