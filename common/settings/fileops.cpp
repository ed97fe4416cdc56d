/*
 * Creates, removes, renames, measures and lists files and folders by calling the system directly,
 * and adds checks on file names and paths. Most work goes through the native byte form of a name,
 * since a Linux file name need not be valid text. Removal and renaming look at the entry itself
 * instead of following a link, and repeat failed attempts a few times. Replacing a folder keeps
 * the old one until the new one is in place: renamePath moves it aside, while moveIntoPlace swaps
 * the two where the file system can, which takeOutOfPlace can undo.
 */
#include "settings/fileops.h"

#include "platform/platform.h"
#include "settings/utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Pass a saved errno value when other calls come in between, as they may overwrite it.
QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

namespace
{

// Ten tries with 20 ms between them make a lasting failure in makeFolder or removePath take about
// 200 ms.
constexpr int kTries = 10;
constexpr unsigned long kPauseMs = 20;

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// lstat: the entry itself, a symbolic link is not followed.
bool entryStat(const QString &path, struct stat *st)
{
    return ::lstat(native(path).constData(), st) == 0;
}

// True for a dangling link as well, because the link itself is an entry.
bool entryExists(const QString &path)
{
    struct stat st;
    return entryStat(path, &st);
}

// Removes everything below the folder open at `dirFd` (which this call
// closes), then nothing else. Works relative to open descriptors so that a
// folder swapped for a link while we walk is never followed.
bool removeContents(int dirFd)
{
    // On success the stream owns the descriptor and closedir closes it; only a failure here leaves
    // it to be closed by hand.
    DIR *dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return false;
    }
    // Names are collected before anything is deleted, because deleting during readdir may make it
    // skip entries. Each level of nesting keeps one descriptor open.
    std::vector<std::string> names;
    while (struct dirent *entry = ::readdir(dir)) {
        const char *n = entry->d_name;
        if (std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0)
            continue;
        names.emplace_back(n);
    }
    std::sort(names.begin(), names.end(),
        [](const std::string &a, const std::string &b) { return ::strcasecmp(a.c_str(), b.c_str()) < 0; });
    bool ok = true;
    const int fd = ::dirfd(dir);
    for (const std::string &name : names) {
        struct stat st;
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Somebody else removed the entry first, which is the wanted result.
            if (errno == ENOENT)
                continue;
            ok = false;
            break;
        }
        if (S_ISDIR(st.st_mode)) {
            // O_NOFOLLOW refuses an entry that was swapped for a link after the check above.
            const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // The order is needed: a folder can be removed only once it is empty. removeContents
            // closes `sub` in every case. The first failure ends the walk, and what was already
            // removed stays removed.
            if (sub < 0 || !removeContents(sub) || ::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0) {
                ok = false;
                break;
            }
        } else if (::unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT) {
            ok = false;
            break;
        }
    }
    ::closedir(dir);
    return ok;
}

// A file rename between two volumes: copy into a temporary file beside the
// destination, put it in place in one step, then remove the source. Like
// the framework's file rename, this is done for files only.
bool moveFileAcrossVolumes(
    const QString &source, const QString &destination, mode_t mode, QString *reason, bool *placed)
{
    *placed = false;
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        *reason = in.errorString();
        return false;
    }
    // Writes under a temporary name, so the destination keeps its old content until commit()
    // succeeds.
    QSaveFile out(destination);
    if (!out.open(QIODevice::WriteOnly)) {
        *reason = out.errorString();
        return false;
    }
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(buffer.data(), buffer.size());
        if (n < 0) {
            *reason = in.errorString();
            out.cancelWriting();
            return false;
        }
        if (n == 0)
            break;
        if (out.write(buffer.constData(), n) != n) {
            *reason = out.errorString();
            out.cancelWriting();
            return false;
        }
    }
    // Past this point the destination holds the new copy even if a later step fails; `placed`
    // tells the caller so.
    if (!out.commit()) {
        *reason = out.errorString();
        return false;
    }
    *placed = true;
    ::chmod(native(destination).constData(), mode & 07777);
    in.close();
    // Both copies stay when the source cannot go: nothing is lost.
    if (::unlink(native(source).constData()) != 0) {
        *reason = errnoText(errno);
        return false;
    }
    return true;
}

} // namespace

// Creates one level only, so the parent must exist. An empty path counts as done.
bool makeFolder(const QString &path)
{
    if (path.isEmpty())
        return true;
    const QByteArray p = native(path);
    for (int i = 0; i < kTries; ++i) {
        struct stat st;
        // Anything at the path counts as present, even a file or a dangling link; callers learn
        // only that the name is taken.
        if (::stat(p.constData(), &st) == 0 || ::lstat(p.constData(), &st) == 0)
            return true;
        if (::mkdir(p.constData(), 0777) == 0 || errno == EEXIST)
            return true;
        QThread::msleep(kPauseMs);
    }
    return false;
}

// The suffixes extend the folder's own name, so the new folders stand beside it: "/data/App/"
// gives "/data/App_tMp".
void createWorkFolders(const QString &root)
{
    QString base = root;
    if (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    // "_Reports" must come before its subfolders, because makeFolder does not create parents.
    static const char *const suffixes[] = { "_tMp", "_tMpPlugin", "_tMpResume", "_Logs", "_Tasks", "_Reports",
        "_Reports/Conversion", "_Reports/Transfer" };
    for (const char *suffix : suffixes)
        makeFolder(base + QLatin1String(suffix));
}

bool removeFolderTree(const QString &folder)
{
    const QByteArray p = native(folder);
    // Fails for anything but a real folder. A link to a folder is handled below, and its target
    // stays untouched.
    const int fd = ::open(p.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A link to a folder is removed as a link.
        struct stat st;
        if (::lstat(p.constData(), &st) == 0 && S_ISLNK(st.st_mode))
            return ::unlink(p.constData()) == 0;
        return false;
    }
    if (!removeContents(fd))
        return false;
    return ::rmdir(p.constData()) == 0;
}

// An entry that is already gone counts as success. The type is looked up again on each try, since
// the entry may have changed, and `error` is written only after the last one.
bool removePath(const QString &path, QString *error)
{
    if (path.isEmpty())
        return true;
    const QByteArray p = native(path);
    QString pending;
    for (int i = 0; i < kTries; ++i) {
        struct stat st;
        if (::lstat(p.constData(), &st) != 0)
            return true;
        if (S_ISDIR(st.st_mode)) {
            if (removeFolderTree(path))
                return true;
            pending = QStringLiteral("Error: Failed to remove %1").arg(path);
        } else {
            if (::unlink(p.constData()) == 0)
                return true;
            pending = QStringLiteral("Error: Failed to remove %1. %2").arg(path, errnoText(errno));
        }
        QThread::msleep(kPauseMs);
    }
    if (error)
        *error = pending;
    return false;
}

// Equal or empty names count as done. Files, links and folders can be renamed; crossing to another
// volume works for regular files only.
bool renamePath(const QString &source, const QString &destination, QString *error)
{
    if (source.isEmpty() || destination.isEmpty() || source == destination)
        return true;
    const QByteArray src = native(source);
    const QByteArray dst = native(destination);
    struct stat srcSt;
    if (::lstat(src.constData(), &srcSt) != 0) {
        if (error)
            *error = QStringLiteral("Error: Cannot rename %1. File does not exist.").arg(source);
        return false;
    }

    // Whatever stood at the destination is only given up once the rename
    // has succeeded: files and links are replaced by rename(2) in one step;
    // a folder (or any destination when the source is a folder) is moved
    // aside first and put back when the rename fails.
    QString aside;
    struct stat dstSt;
    if (::lstat(dst.constData(), &dstSt) == 0) {
        // Source and destination may be one entry under two names, as with hard links or a change
        // of case on a file system that ignores case. Moving the destination aside would then take
        // the source away.
        const bool sameEntry = dstSt.st_dev == srcSt.st_dev && dstSt.st_ino == srcSt.st_ino;
        if (!sameEntry && (S_ISDIR(dstSt.st_mode) || S_ISDIR(srcSt.st_mode))) {
            const QFileInfo info(destination);
            for (int i = 0; i < kTries && aside.isEmpty(); ++i) {
                // The hidden name stands in the same folder, so moving aside stays on one volume.
                // "Reel" becomes, for example, ".Reel.old-0000beef".
                const QString candidate = info.absolutePath() + QStringLiteral("/.") + info.fileName()
                    + QStringLiteral(".old-%1").arg(
                        QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
                if (entryExists(candidate))
                    continue;
                if (::rename(dst.constData(), native(candidate).constData()) == 0)
                    aside = candidate;
            }
            if (aside.isEmpty()) {
                if (error)
                    *error = QStringLiteral("Error: Cannot rename %1 to %2. %3.")
                                 .arg(source, destination, errnoText(errno));
                return false;
            }
        }
    }

    QString pending;
    for (int i = 0; i < kTries; ++i) {
        if (::rename(src.constData(), dst.constData()) == 0) {
            // The old folder is deleted only now. A failure to delete it does not change the
            // result, as the rename itself is done.
            if (!aside.isEmpty())
                removePath(aside);
            return true;
        }
        // Saved at once, because the calls below may change errno.
        const int err = errno;
        // rename(2) cannot cross volumes. Repeating it would not help, so the copy is tried once
        // and the loop ends either way.
        if (err == EXDEV && S_ISREG(srcSt.st_mode)) {
            QString reason;
            bool placed = false;
            if (moveFileAcrossVolumes(source, destination, srcSt.st_mode, &reason, &placed)) {
                if (!aside.isEmpty())
                    removePath(aside);
                return true;
            }
            // The source stays; a folder moved aside goes back in place of the copy.
            if (placed && !aside.isEmpty())
                ::unlink(dst.constData());
            pending = QStringLiteral("Error: Cannot rename %1 to %2. %3.").arg(source, destination, reason);
            break;
        }
        pending
            = QStringLiteral("Error: Cannot rename %1 to %2. %3.").arg(source, destination, errnoText(err));
        // The rename may have taken effect although an error was reported, as can happen on
        // network volumes.
        if (!entryExists(source) && entryExists(destination) && aside.isEmpty())
            return true;
    }
    // Puts the old folder back under its name after a failed rename.
    if (!aside.isEmpty())
        ::rename(native(aside).constData(), dst.constData());
    if (error)
        *error = pending;
    return false;
}

bool getFileSize(const QString &path, quint64 &size)
{
    // The byte array picks the overload that does the work. Passing the QString here would call
    // back and forth without end.
    return readFileSize(native(path), size);
}

bool readFileSize(const QString &path, quint64 &size)
{
    return getFileSize(path, size);
}

bool readFileSize(const QByteArray &nativePath, quint64 &size)
{
    size = 0;
    // Non-blocking, so that a named pipe cannot hold the caller up; only a
    // regular file has a size to report.
    const int fd = ::open(nativePath.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    // Asks the open descriptor, so type and size belong to the same file.
    struct stat st;
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!ok)
        return false;
    size = quint64(st.st_size);
    return true;
}

// Turns a native name into text that can be shown and written to XML. Names that survive decoding
// and encoding unchanged are returned as they are. Others have their unusable bytes written as a
// backslash and three octal digits, and `isText` is false.
QString fileNameText(const QByteArray &name, bool *isText)
{
    const QString decoded = QFile::decodeName(name);
    if (QFile::encodeName(decoded) == name && isXmlWritable(decoded)) {
        if (isText)
            *isText = true;
        return decoded;
    }
    if (isText)
        *isText = false;
    QString out;
    const auto escape = [&out](const char *from, qsizetype count) {
        // The byte 0xFF becomes "\377". The cast to uchar keeps bytes above 127 from turning
        // negative.
        for (qsizetype k = 0; k < count; ++k)
            out += QStringLiteral("\\%1").arg(uint(uchar(from[k])), 3, 8, QLatin1Char('0'));
    };
    for (qsizetype i = 0; i < name.size();) {
        const uchar lead = uchar(name[i]);
        // The length of the UTF-8 sequence that starts here; 0 for none.
        qsizetype n = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
            : lead >= 0xF0 && lead <= 0xF4                               ? 4
                                                                          : 0;
        // Keeps the payload bits of the first byte. For C3 A9 this gives 3, and the loop makes (3
        // << 6) | 0x29 = 0xE9, the letter é.
        char32_t c = n == 1 ? lead : n == 2 ? lead & 0x1F : n == 3 ? lead & 0x0F : lead & 0x07;
        for (qsizetype k = 1; k < n; ++k) {
            // A sequence cut off by the end of the name, or by a byte that does not continue it,
            // is treated as no sequence at all.
            if (i + k >= name.size() || (uchar(name[i + k]) & 0xC0) != 0x80) {
                n = 0;
                break;
            }
            c = (c << 6) | (uchar(name[i + k]) & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are no text.
        if ((n == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) || (n == 4 && (c < 0x10000 || c > 0x10FFFF)))
            n = 0;
        if (n == 0) {
            // Only the first byte is escaped and decoding restarts at the next one, so one bad
            // byte does not swallow readable text after it.
            escape(name.constData() + i, 1);
            ++i;
            continue;
        }
        // Correct UTF-8 can still be a character XML does not allow; then all its bytes are
        // escaped. A real backslash is doubled so that it cannot be mistaken for an escape.
        if (!isXmlCharacter(c))
            escape(name.constData() + i, n);
        else if (c == U'\\')
            out += QLatin1String("\\\\");
        else
            out += QString::fromUtf8(name.constData() + i, n);
        i += n;
    }
    return out;
}

// Lists one level in the order the system delivers, unsorted. A folder that cannot be opened gives
// an empty list, the same as an empty folder.
QList<FolderFile> listFolderFiles(const QString &folder, bool untextualOnly)
{
    QList<FolderFile> out;
    const QByteArray base = native(folder);
    DIR *dir = ::opendir(base.constData());
    if (!dir)
        return out;
    while (const struct dirent *e = ::readdir(dir)) {
        const QByteArray name(e->d_name);
        // Leaves out "." and ".." along with hidden files.
        if (name.startsWith('.'))
            continue;
        FolderFile f;
        const QString text = fileNameText(name, &f.textName);
        if (untextualOnly && f.textName)
            continue;
        f.nativePath = base + '/' + name;
        struct stat st;
        // stat follows links, so a link to a regular file is listed like a file, and one to a
        // folder is left out.
        if (::stat(f.nativePath.constData(), &st) == 0) {
            if (!S_ISREG(st.st_mode))
                continue;
        } else if (::lstat(f.nativePath.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
            // The link exists but its target cannot be reached; it is listed with this mark
            // instead of being dropped.
            f.brokenLink = true;
        } else {
            continue;
        }
        // Holds the text form of the name. For a name that is not text it does not lead to the
        // file; use nativePath to open it.
        f.path = folder + QLatin1Char('/') + text;
        out.append(f);
    }
    ::closedir(dir);
    return out;
}

bool getDiskSpace(const QString &path, quint64 &totalBytes, quint64 &freeBytes)
{
    // Both results are zero when the volume cannot be asked.
    totalBytes = 0;
    freeBytes = 0;
    quint64 total = 0, avail = 0;
    if (!tavrel::platform::volumeSpace(path, &avail, &total))
        return false;
    totalBytes = total;
    freeBytes = avail;
    return true;
}

bool hasFreeDiskSpace(const QString &path, quint64 neededBytes)
{
    quint64 total = 0, freeBytes = 0;
    // An unknown amount of space counts as enough, so a failed query does not stop the caller's
    // work.
    if (!getDiskSpace(path, total, freeBytes))
        return true;
    return freeBytes >= neededBytes;
}

bool seekFile(int fd, qint64 offset)
{
    // Seeking past the end also succeeds; the call does not check the offset against the file
    // size.
    return ::lseek(fd, off_t(offset), SEEK_SET) != off_t(-1);
}

// Judges by the ending alone, in any letter case; the file is not opened.
bool isPictureFile(const QString &path)
{
    if (path.size() < 4)
        return false;
    const QString last4 = path.right(4).toUpper();
    static const char *const four[] = { ".TGA", ".BMP", ".JPG", ".TIF", ".DPX", ".PNG" };
    for (const char *ext : four)
        if (last4 == QLatin1String(ext))
            return true;
    // Endings with four letters need their own test: the last four characters of "shot.tiff" are
    // "TIFF", without the dot.
    if (path.size() >= 5) {
        const QString last5 = path.right(5).toUpper();
        if (last5 == QLatin1String(".TIFF") || last5 == QLatin1String(".JPEG"))
            return true;
    }
    return false;
}

void toForwardSlashes(QString &path)
{
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

// A backslash is refused too, since toForwardSlashes would turn it into a separator. A zero
// character would cut the name short in system calls.
bool isPlainPathComponent(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() == 0)
            return false;
    return true;
}

// Compares text only: links are not resolved and nothing has to exist. The folder itself counts as
// inside.
bool isPathInside(const QString &folder, const QString &path)
{
    const QString base = QDir::cleanPath(QDir(folder).absolutePath());
    // A relative path is taken from `folder`, and ".." is resolved before comparing: "../c" in
    // "/a/b" becomes "/a/c", which is outside.
    const QString target = QDir::cleanPath(QDir(folder).absoluteFilePath(path));
    if (target == base)
        return true;
    // The closing slash keeps "/data/reel2/x" from counting as inside "/data/reel". The root
    // folder already ends with one.
    const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    return target.startsWith(prefix);
}

// When `replaced` comes back true, the old entry now stands at `working` and is the caller's to
// keep or remove. On the fallback ways it stays false, and a replaced entry is gone for good.
bool moveIntoPlace(const QString &working, const QString &final, bool *replaced)
{
    *replaced = false;
    const QByteArray from = QFile::encodeName(working);
    const QByteArray to = QFile::encodeName(final);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // The destination is taken. An exchange swaps both names in one step, so there is no moment
    // without an entry at `final`.
    if (errno == EEXIST) {
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) == 0) {
            *replaced = true;
            return true;
        }
        // These errors mean that the exchange is not supported; any other is a real failure and
        // ends the call with both entries where they were.
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return false;
        // A file system that cannot exchange: the old folder is moved aside
        // and put back when the rename fails.
        return renamePath(working, final);
    }
    // Reached when the first call failed for a reason other than a taken name. Only missing
    // support for the flag leads on to the plain renames below.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return false;
    if (QFileInfo::exists(final))
        return renamePath(working, final);
    return ::rename(from.constData(), to.constData()) == 0;
}

// Undoes moveIntoPlace and needs the same two paths and the `replaced` value it gave. Without a
// replacement, the entry goes back to `working`, which must be free.
bool takeOutOfPlace(const QString &working, const QString &final, bool replaced)
{
    const QByteArray from = QFile::encodeName(working);
    const QByteArray to = QFile::encodeName(final);
    if (!replaced)
        return ::renameat2(AT_FDCWD, to.constData(), AT_FDCWD, from.constData(), RENAME_NOREPLACE) == 0
            || (!QFileInfo::exists(working) && ::rename(to.constData(), from.constData()) == 0);
    // Swapping again restores the old entry, so `working` must still hold it.
    return ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) == 0;
}
