#pragma once

// The programs' forms as their .ui files name them: the files below a source
// folder, the class each builds, and the pictures each names, checked
// against the resources the running program has registered.

#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QStringList>

namespace tavrel::test {

// Every .ui file below `folder`, sorted.
inline QStringList uiFiles(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, { QStringLiteral("*.ui") }, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    return files;
}

inline QDomDocument uiDocument(const QString &file)
{
    QDomDocument doc;
    QFile f(file);
    if (f.open(QIODevice::ReadOnly))
        doc.setContent(&f);
    return doc;
}

// The class a .ui file builds (its <class> element).
inline QString uiClass(const QString &file)
{
    return uiDocument(file).documentElement().firstChildElement(QStringLiteral("class")).text().trimmed();
}

// Every picture a .ui file names: icon sets in each of their states and in
// the old one-text form, and pixmaps.
inline QStringList uiPictures(const QString &file)
{
    const QDomDocument doc = uiDocument(file);
    QStringList pictures;
    const auto add = [&](const QString &text) {
        const QString path = text.trimmed();
        if (!path.isEmpty() && !pictures.contains(path))
            pictures << path;
    };
    const QDomNodeList sets = doc.elementsByTagName(QStringLiteral("iconset"));
    for (int i = 0; i < sets.size(); ++i) {
        for (QDomNode n = sets.at(i).firstChild(); !n.isNull(); n = n.nextSibling()) {
            if (n.isText())
                add(n.nodeValue());
            else if (n.isElement())
                add(n.toElement().text());
        }
    }
    const QDomNodeList pixmaps = doc.elementsByTagName(QStringLiteral("pixmap"));
    for (int i = 0; i < pixmaps.size(); ++i)
        add(pixmaps.at(i).toElement().text());
    return pictures;
}

// The pictures of `file` that are no readable resource of this process:
// a name that is not a resource path is read from the working folder, if at
// all, and a button's icon made from it is not null all the same.
inline QStringList unresolvedPictures(const QString &file)
{
    QStringList missing;
    for (const QString &path : uiPictures(file)) {
        if (!path.startsWith(QLatin1String(":/")) || !QFileInfo::exists(path) || QImageReader(path).read().isNull())
            missing << QFileInfo(file).fileName() + QStringLiteral(": ") + path;
    }
    return missing;
}

} // namespace tavrel::test
