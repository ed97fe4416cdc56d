// Feeds arbitrary bytes to the readers of the clip database's XML files: the
// clip description, the database list, the type file and the old db.xml.
// They must neither crash nor size anything from the bytes unchecked.
#include "clipdb/dbmanager.h"
#include "clipdb/xmlnode.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QXmlStreamReader>

#include <cstdint>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString dir = QStringLiteral("/tmp/fuzz_dbc_%1").arg(::getpid());
    static const bool made = QDir().mkpath(dir + QStringLiteral("/db/clip"));
    if (!made)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    // One description element, from memory.
    QXmlStreamReader reader(bytes);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement) {
            XmlNode node;
            readXmlNode(reader, node);
            myCDB clip;
            clip.parseDb(QStringLiteral("/db"), node, clip.m_entry.m_media);
            break;
        }
    }

    // The same bytes as each kind of file.
    const QString path = dir + QStringLiteral("/db/clip/content.dbc");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        return 0;
    f.close();
    myCDB clip;
    clip.loadContentDbc(path, clip.m_entry.m_media);
    clip.readDbInfoXml(path);
    CDbManager manager(nullptr, nullptr, nullptr, nullptr, false);
    manager.setLocation(dir + QStringLiteral("/db"));
    manager.readDbList(path, nullptr, nullptr);
    bool ok = false;
    QString location;
    manager.readDbType(path, ok, location);
    return 0;
}
