// Reads a digital cinema package into a job: the asset map, its packing
// lists and the first composition playlist that reads, then one "File"
// input per picture and sound track file the composition plays.
//
// Formats: SMPTE ST 429-9 (asset map), ST 429-8 (packing list), ST 429-7
// (composition playlist), ST 429-10 (stereoscopic picture), and the Interop
// documents that preceded them (PROTO-ASDCP-AM/PKL/CPL). Elements are matched
// by local name, so prefixed and unprefixed files read alike.
//
// Asset map paths come from outside: each must be relative, without "..",
// and resolve inside the package folder, or the package is refused.

#include "jobmodel.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>

#include <limits>

namespace {

// Package XML files are small; anything larger is not one.
constexpr qint64 kMaxPackageXml = 64 * 1024 * 1024;

bool named(const QDomElement &e, const char *name)
{
    return e.localName() == QLatin1String(name);
}

QString qualifiedName(const QDomElement &e)
{
    return e.prefix().isEmpty() ? e.localName() : e.prefix() + QLatin1Char(':') + e.localName();
}

QString dcpElementText(const QDomElement &e)
{
    return e.text();
}

// Every child element of `parent` with this local name, in document order.
template <typename F> void forEachChild(const QDomElement &parent, const char *name, F &&f)
{
    for (QDomElement c = parent.firstChildElement(); !c.isNull(); c = c.nextSiblingElement())
        if (!name || named(c, name))
            f(c);
}

bool parseFile(const QString &path, QDomDocument &doc)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = f.size();
    if (size > kMaxPackageXml)
        return false;
    // No more than the size just checked, even if the file grows meanwhile.
    return bool(doc.setContent(f.read(size), true));
}

// Sets the input's kind and location and parses its file, whose root must be
// `rootName`. The asset map reader takes the location first, the others
// after the root check.
bool openPackageXml(CMyInputSource &in, QDomDocument &doc, const char *rootName, const QString &rootError,
    const char *kind, bool locationFirst, QString &error)
{
    const auto locate = [&]() {
        in.type = QLatin1String(kind);
        QString title;
        QString clipId;
        return in.parseLocation(nullptr, title, clipId, error);
    };
    if (locationFirst && !locate())
        return false;
    if (!parseFile(in.file, doc)) {
        error = QStringLiteral("Error : Failed to read file %1").arg(in.file);
        return false;
    }
    if (!named(doc.documentElement(), rootName)) {
        error = rootError;
        return false;
    }
    return locationFirst || locate();
}

// All SMPTE package namespaces begin with this.
int smpteOf(const QDomDocument &doc)
{
    return doc.toString(-1).contains(QLatin1String("http://www.smpte")) ? 1 : 0;
}

// The form in which two asset ids are compared.
QString idKey(const QString &id)
{
    QString key = id.trimmed().toLower();
    if (key.startsWith(QLatin1String("urn:uuid:")))
        key.remove(0, 9);
    return key;
}

bool isUnsafeAssetPath(const QString &path)
{
    const QString p = path.trimmed();
    if (p.isEmpty() || p.contains(QLatin1String("..")) || p.contains(QChar(0)) || QDir::isAbsolutePath(p)
        || p.startsWith(QLatin1Char('/')) || p.startsWith(QLatin1Char('\\')))
        return true;
    // A drive letter ("C:...") is absolute on the system that wrote it.
    return p.size() >= 2 && p.at(1) == QLatin1Char(':') && p.at(0).isLetter();
}

// The file an asset map path names, or empty when it would leave the
// package folder (through a symbolic link, for one).
QString resolveAssetPath(const QString &folder, const QString &path)
{
    if (isUnsafeAssetPath(path))
        return QString();
    const QString joined = QDir::cleanPath(folder + QLatin1Char('/') + path.trimmed());
    const QFileInfo target(joined);
    if (!target.exists())
        return joined;
    const QString root = QFileInfo(folder).canonicalFilePath();
    const QString real = target.canonicalFilePath();
    if (root.isEmpty() || real.isEmpty() || !real.startsWith(root + QLatin1Char('/')))
        return QString();
    return joined;
}

const DcpAsset *findById(const QList<DcpAsset> &assets, const QString &id, qsizetype from = 0)
{
    const QString key = idKey(id);
    for (qsizetype i = from; i < assets.size(); ++i)
        if (idKey(assets[i].id) == key)
            return &assets[i];
    return nullptr;
}

} // namespace

bool CMyInputSource::readAssetMap(QString &error)
{
    QDomDocument doc;
    if (!openPackageXml(*this, doc, "AssetMap", QStringLiteral("Error : Unrecognized Assetmap file %1").arg(file),
            "ASSETMAP", true, error))
        return false;
    const QDomElement root = doc.documentElement();
    dcp.smpte = smpteOf(doc);
    QList<DcpAsset> found;
    QString unsafe;
    forEachChild(root, "AssetList", [&](const QDomElement &list) {
        forEachChild(list, "Asset", [&](const QDomElement &asset) {
            DcpAsset a;
            forEachChild(asset, nullptr, [&](const QDomElement &c) {
                if (named(c, "Id")) {
                    a.id = dcpElementText(c);
                } else if (named(c, "PackingList")) {
                    a.packingList = true;
                } else if (named(c, "ChunkList")) {
                    forEachChild(c, "Chunk", [&](const QDomElement &chunk) {
                        forEachChild(chunk, "Path", [&](const QDomElement &p) {
                            a.path = dcpElementText(p).remove(QLatin1String("file://"));
                            if (unsafe.isEmpty() && isUnsafeAssetPath(a.path))
                                unsafe = a.path;
                        });
                    });
                }
            });
            found.append(a);
        });
    });
    if (!unsafe.isEmpty()) {
        error = QStringLiteral("Error : Unsafe asset path %1 in %2").arg(unsafe, file);
        return false;
    }
    dcp.assets += found;
    return true;
}

bool CMyInputSource::readPackingList(QString &error)
{
    QDomDocument doc;
    if (!openPackageXml(*this, doc, "PackingList", QStringLiteral("Error : Failed to find PackingList tag"), "PKL",
            false, error))
        return false;
    const QDomElement root = doc.documentElement();
    dcp.smpte = smpteOf(doc);
    forEachChild(root, "AssetList", [&](const QDomElement &list) {
        forEachChild(list, "Asset", [&](const QDomElement &asset) {
            DcpAsset a;
            forEachChild(asset, nullptr, [&](const QDomElement &c) {
                if (named(c, "Id"))
                    a.id = dcpElementText(c);
                else if (named(c, "Type"))
                    a.type = dcpElementText(c);
            });
            dcp.assets.append(a);
        });
    });
    return true;
}

bool CMyInputSource::readCompositionPlaylist(QString &error)
{
    QDomDocument doc;
    if (!openPackageXml(*this, doc, "CompositionPlaylist",
            QStringLiteral("Error : Failed to find CompositionPlaylist tag"), "CPL", false, error))
        return false;
    const QDomElement root = doc.documentElement();
    dcp.smpte = smpteOf(doc);
    forEachChild(root, nullptr, [&](const QDomElement &c) {
        if (named(c, "ContentTitleText")) {
            dcp.title = dcpElementText(c);
        } else if (named(c, "ContentKind")) {
            dcp.kind = dcpElementText(c);
        } else if (named(c, "ReelList")) {
            forEachChild(c, "Reel", [&](const QDomElement &reelElement) {
                DcpReel reel;
                forEachChild(reelElement, "AssetList", [&](const QDomElement &list) {
                    forEachChild(list, nullptr, [&](const QDomElement &asset) {
                        DcpAsset a;
                        a.type = qualifiedName(asset);
                        forEachChild(asset, nullptr, [&](const QDomElement &f) {
                            if (named(f, "Id")) {
                                a.id = dcpElementText(f);
                            } else if (named(f, "KeyId")) {
                                a.encrypted = true;
                            } else if (named(f, "Duration")) {
                                bool ok = false;
                                const qint64 d = dcpElementText(f).trimmed().toLongLong(&ok);
                                a.duration = ok ? d : 0;
                            }
                        });
                        reel.assets.append(a);
                    });
                });
                dcp.reels.append(reel);
            });
        }
    });
    return true;
}

bool CMySource::loadDcp()
{
    CMyInputSource *map = input(0);
    if (!map)
        return false;
    if (!map->readAssetMap(errorText))
        return false;
    const QString folder = QFileInfo(map->file).absolutePath();
    // Resolved once, so a refused path ends the load before anything is read.
    const auto pathOf = [&](const DcpAsset &a, QString &out) {
        out = resolveAssetPath(folder, a.path);
        if (out.isEmpty())
            errorText = QStringLiteral("Error : Unsafe asset path %1 in %2").arg(a.path, map->file);
        return !out.isEmpty();
    };

    // Copies: reading may add inputs, and the asset map's list must not move.
    const QList<DcpAsset> mapAssets = map->dcp.assets;
    bool anyPackingList = false;
    for (const DcpAsset &a : mapAssets) {
        if (!a.packingList)
            continue;
        anyPackingList = true;
        QString path;
        if (!pathOf(a, path))
            return false;
        auto *pkl = new CMyInputSource(path, false, QString());
        addInput(pkl);
        if (!pkl->readPackingList(errorText))
            return false;
    }
    if (!anyPackingList) {
        errorText = QStringLiteral("Error : Failed to find PKL");
        return false;
    }

    bool haveComposition = false;
    for (int i = 0; i < inputCount() && !haveComposition; ++i) {
        const CMyInputSource *pkl = input(i);
        if (pkl->type != QLatin1String("PKL"))
            continue;
        const QList<DcpAsset> pklAssets = pkl->dcp.assets;
        const bool smpte = pkl->dcp.smpte == 1;
        for (const DcpAsset &a : pklAssets) {
            const bool composition = smpte ? a.type == QLatin1String("text/xml")
                                           : a.type.contains(QLatin1String("asdcpKind=CPL"));
            if (!composition)
                continue;
            const DcpAsset *mapped = findById(mapAssets, a.id);
            if (!mapped)
                continue;
            QString path;
            if (!pathOf(*mapped, path))
                return false;
            auto *cpl = new CMyInputSource(path, false, QString());
            if (!cpl->readCompositionPlaylist(errorText)) {
                delete cpl;
                continue;
            }
            destination.m_entry.m_media.title = cpl->dcp.title;
            destination.m_category = cpl->dcp.kind;
            addInput(cpl);
            haveComposition = true;
            break;
        }
    }

    for (int i = 0; i < inputCount(); ++i) {
        if (input(i)->type != QLatin1String("CPL"))
            continue;
        const QList<DcpReel> reels = input(i)->dcp.reels;
        for (const DcpReel &reel : reels) {
            for (const DcpAsset &a : reel.assets) {
                const QString kind = a.type.mid(a.type.lastIndexOf(QLatin1Char(':')) + 1);
                if (kind != QLatin1String("MainPicture") && kind != QLatin1String("MainSound")
                    && !a.type.contains(QLatin1String("MainStereoscopicPicture")))
                    continue;
                for (qsizetype k = 0; k < mapAssets.size(); ++k) {
                    const DcpAsset *mapped = findById(mapAssets, a.id, k);
                    if (!mapped)
                        break;
                    k = mapped - mapAssets.constData();
                    QString path;
                    if (!pathOf(*mapped, path))
                        return false;
                    bool known = false;
                    for (const CMyInputSource *in : std::as_const(inputs))
                        known = known || in->file == path;
                    if (known)
                        continue;
                    auto *track = new CMyInputSource(path, a.encrypted, a.type);
                    // Duration comes from the file: bounded before it becomes a frame number.
                    const qint64 frames = qBound(qint64(0), a.duration, qint64(std::numeric_limits<qint32>::max()));
                    const qint32 last = qint32(frames - 1);
                    KrvMedia &m = track->clip.m_entry.m_media;
                    if (a.type.contains(QLatin1String("Sound")))
                        m.audio_frames = last;
                    else
                        m.video_frames = last;
                    track->type = QStringLiteral("File");
                    QString title;
                    QString clipId;
                    if (!track->parseLocation(nullptr, title, clipId, errorText)) {
                        delete track;
                        return false;
                    }
                    addInput(track);
                    break;
                }
            }
        }
    }

    for (const CMyInputSource *in : std::as_const(inputs))
        if (in->type == QLatin1String("File"))
            return true;
    return false;
}
