// Feeds arbitrary bytes to the package readers and to a package load:
// an asset map, a packing list and a composition, split by a 0x01 byte.
// Nothing may crash or size anything from the bytes unchecked.
#include "sources/jobmodel.h"

#include <QDir>
#include <QFile>

#include <cstdint>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString dir = QStringLiteral("/tmp/fuzz_dcp_%1").arg(::getpid());
    static const bool made = QDir().mkpath(dir);
    if (!made)
        return 0;
    // Up to three files separated by a marker: the asset map, then what
    // every packing list name holds, then what every composition name holds
    // (the names the fixtures' asset maps give).
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QList<QByteArray> parts = bytes.split('\x01');
    const auto part = [&](int i) { return parts.value(qMin(i, int(parts.size()) - 1)); };
    static const struct {
        const char *name;
        int part;
    } files[] = { { "ASSETMAP", 0 }, { "PKL_5a0b0c0d.xml", 1 }, { "PKL_subs.xml", 1 }, { "CPL_feature.xml", 2 },
        { "CPL_main.xml", 2 } };
    for (const auto &file : files) {
        QFile f(dir + QLatin1Char('/') + QLatin1String(file.name));
        const QByteArray content = part(file.part);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content) != content.size())
            return 0;
    }
    const QString path = dir + QStringLiteral("/ASSETMAP");
    QString error;
    CMyInputSource a(path, false, QString());
    a.readAssetMap(error);
    CMyInputSource p(dir + QStringLiteral("/PKL_subs.xml"), false, QString());
    p.readPackingList(error);
    CMyInputSource c(dir + QStringLiteral("/CPL_main.xml"), false, QString());
    c.readCompositionPlaylist(error);
    CMySource job(path, nullptr, 0, QString(), nullptr, QStringLiteral("Import"), QStringLiteral("-add"));
    job.loadDcp();
    return 0;
}
