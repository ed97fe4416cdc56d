/*
 * Deletes from the leaves up, because rmdir takes only an empty directory: removeTree and
 * emptyFolder call themselves on sub-folders before removing them. isRealFolder decides between
 * descending and plain removal, so a link to a directory is handled like a file.
 */
#include "cdelete.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

constexpr QDir::Filters kEverything = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;

bool isRealFolder(const QFileInfo &fi)
{
    return fi.isDir() && !fi.isSymLink();
}

} // namespace

bool CDelete::removeTree(const QString &folder)
{
    const QFileInfoList entries = QDir(folder).entryInfoList(kEverything);
    for (const QFileInfo &fi : entries) {
        if (isRealFolder(fi)) {
            if (!removeTree(fi.filePath()))
                return false;
        } else if (!QFile::remove(fi.filePath())) {
            return false;
        }
    }
    return QDir().rmdir(folder);
}

int CDelete::removePath(const QString &path)
{
    const QFileInfo fi(path);
    // exists() follows links, so a dangling one is caught by isSymLink and still removed.
    if (!fi.exists() && !fi.isSymLink())
        return 0;
    if (isRealFolder(fi))
        return removeTree(path) ? 0 : -2;
    return QFile::remove(path) ? 0 : -2;
}

int CDelete::subFolderCount(const QString &folder)
{
    const QFileInfo fi(folder);
    if (!fi.isDir())
        return -1;
    // The listing includes "." and "..", hence the subtraction: four entries mean two sub-folders.
    const qsizetype n = QDir(folder).entryList(QDir::Dirs).size();
    return n < 2 ? -1 : static_cast<int>(n - 2);
}

int CDelete::emptyFolder(const QString &folder)
{
    if (!isRealFolder(QFileInfo(folder)))
        return -1;
    const QDir dir(folder);
    for (const QFileInfo &fi : dir.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (fi.isSymLink())
            continue; // removed below as an entry of its own
        const int r = emptyFolder(fi.filePath());
        if (r != 0)
            return r;
        // A file that stayed in the sub-folder makes this fail, while one at the top level does
        // not.
        if (!QDir().rmdir(fi.filePath()))
            return -2;
    }
    for (const QFileInfo &fi : dir.entryInfoList(kEverything)) {
        if (isRealFolder(fi))
            continue;
        QFile::remove(fi.filePath()); // a file that stays is passed over
    }
    return 0;
}
