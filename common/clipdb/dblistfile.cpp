// The database type file DB_type.xml, the database list file db_content.xml
// and the list lock: the list file renamed to db_content.lock while one
// program changes it. The rename refuses an existing target
// (renameat2 RENAME_NOREPLACE), so two programs never hold the lock together.
// A holder of this suite also keeps an exclusive flock on the lock file from
// before it is in place until after it is gone; the system drops it when the
// holder ends, however it ends. A lock file nobody has flocked was left by a
// program that is gone, or is held by one that locks by the rename alone (a
// database shared with another installation): only its age tells them
// apart, so it is taken over once it has not changed for the stale time.
// While it is held the list is replaced whole (a new file renamed over the
// lock file), so a kill leaves either the old list or the new one.

#include "dbmanager.h"

#include "clipdbnames.h"
#include "settings/fileops.h"
#include "settings/utils.h"
#include "xmlnode.h"
#include "xmltext.h"

#include <QDateTime>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProgressDialog>
#include <QSaveFile>
#include <QDir>
#include <QHash>
#include <QSet>
#include <QSplashScreen>
#include <QThread>
#include <QTreeWidgetItem>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace
{

QByteArray generatedComment(const char *version)
{
    char comment[160];
    std::snprintf(comment, sizeof comment, "<!-- Generated with %s version %s (xml task version %s) -->",
        kProductName, kProgramVersion, version);
    return QByteArray(comment);
}

bool renameNoReplace(const QString &from, const QString &to)
{
    const QByteArray a = QFile::encodeName(from);
    const QByteArray b = QFile::encodeName(to);
    if (::syscall(SYS_renameat2, AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without the flag: a hard link refuses an existing target too.
    if (::link(a.constData(), b.constData()) != 0)
        return false;
    ::unlink(a.constData());
    return true;
}

// The outcome of taking a file's exclusive flock.
enum class Claim { Taken, Busy, Unsupported };

// The file at `path` opened with its exclusive flock taken, or -1 when it
// does not open or another open file holds the flock. A file system that
// keeps no flocks (a network share without a lock service) gives the file
// unclaimed, with `claim` Unsupported: nobody's liveness shows there.
int openClaimed(const QString &path, int flags, Claim *claim = nullptr)
{
    Claim ignored;
    Claim &c = claim ? *claim : ignored;
    c = Claim::Busy;
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            c = Claim::Unsupported;
            return fd;
        }
        ::close(fd);
        return -1;
    }
    c = Claim::Taken;
    return fd;
}

// Whether `fd` is the file that `path` names now.
bool isFileAt(int fd, const QString &path)
{
    struct stat a {}, b {};
    return ::fstat(fd, &a) == 0 && ::stat(QFile::encodeName(path).constData(), &b) == 0 && a.st_dev == b.st_dev
        && a.st_ino == b.st_ino;
}

// Milliseconds since the file open as `fd` last changed: renamed, written or
// given other attributes (a rename changes the change time, a write both).
// Negative for a time ahead of the clock.
qint64 msSinceChange(int fd)
{
    struct stat s {};
    struct timespec now {};
    if (::fstat(fd, &s) != 0 || ::clock_gettime(CLOCK_REALTIME, &now) != 0)
        return 0;
    const auto ms = [](const struct timespec &t) { return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000; };
    return ms(now) - std::max(ms(s.st_ctim), ms(s.st_mtim));
}

// A new file beside `path`, flocked, for a file that is to take that name:
// its descriptor, and its own name in `temp`; -1 on failure.
int createClaimedTemp(const QString &path, QByteArray &temp)
{
    temp = QFile::encodeName(path) + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return -1;
    ::fchmod(fd, 0644);
    // A new file nobody else has open: only a file system without flocks
    // refuses, and there the file goes unclaimed.
    ::flock(fd, LOCK_EX | LOCK_NB);
    return fd;
}

} // namespace

// ---------------------------------------------------------------------------
// DB_type.xml

bool CDbManager::writeDbTypeXml(const QString &path, const QString &type, int version)
{
    QByteArray out;
    out += "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n";
    out += "<DB_TYPE>\n";
    out += "<DEVICE_DB_TYPE>" + toLatin1Xml(type) + "</DEVICE_DB_TYPE>\n";
    out += "<DB_VERSION>" + QByteArray::number(version == -1 ? 4 : version) + "</DB_VERSION>\n";
    out += "</DB_TYPE>\n";
    out += generatedComment("2.0") + '\n';
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(out);
    if (!file.commit())
        return false;
    // Current only once the file is in place, whatever version it carries.
    m_dbVersion = 4;
    return true;
}

QString CDbManager::readDbType(const QString &path, bool &ok, QString &newLocation)
{
    QString result = QStringLiteral("DCP/PLX");
    newLocation.clear();
    ok = false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return result;
    QDomDocument doc;
    if (!doc.setContent(&file))
        return result;
    file.close();
    const QDomElement root = doc.documentElement();
    if (root.tagName() != QLatin1String("DB_TYPE"))
        return result;
    bool versionSeen = false;
    int version = m_dbVersion;
    for (QDomElement c = root.firstChildElement(); !c.isNull(); c = c.nextSiblingElement()) {
        const QString n = c.tagName();
        if (n == QLatin1String("DEVICE_DB_TYPE")) {
            const QString t = elementText(c);
            if (t == QLatin1String("DCP") || t == QLatin1String("PLX")) {
                writeDbTypeXml(path, QStringLiteral("DCP/PLX"), 1);
                result = QStringLiteral("DCP/PLX");
            } else if (t == QLatin1String("Z4_UHD")) {
                if (writeDbTypeXml(path, QStringLiteral("Z4_UNCOMPRESSED"), 1))
                    result = QStringLiteral("Z4_UNCOMPRESSED");
            } else if (t == QLatin1String("DCP/PLX") || t == QLatin1String("Vestaline") ||
                       t == QLatin1String("Z4_UNCOMPRESSED") || t == QLatin1String("Z4_HD") ||
                       t == QLatin1String("QRT") || t == QLatin1String("Z4_JPEG2000") ||
                       // Written back by a rebuild of a Korvel database: it
                       // must read as one again, not as the default.
                       t == QLatin1String("Korvel")) {
                result = t;
            }
        } else if (n == QLatin1String("NEW_Z4_DATABASE_LOCATION")) {
            newLocation = elementText(c);
        } else if (n == QLatin1String("DB_VERSION")) {
            bool isNumber = false;
            version = elementText(c).toInt(&isNumber, 10);
            if (!isNumber)
                version = 0;
            versionSeen = true;
        }
    }
    ok = true;
    // The rewrite above set the version to 4; what the old file said counts.
    m_dbVersion = versionSeen ? version : 1;
    return result;
}

// ---------------------------------------------------------------------------
// The lock.

QString CDbManager::lockFilePath() const
{
    return m_dbFolder + QStringLiteral("/db_content.lock");
}

bool CDbManager::isLocked() const
{
    return QFileInfo::exists(lockFilePath());
}

bool CDbManager::lock(bool &waited, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    waited = false;
    const QString lockPath = lockFilePath();
    for (;;) {
        if (QFileInfo::exists(lockPath)) {
            waited = true;
            // A lock file left by a program that is gone holds the list (or
            // what is left of it): this program takes it over and makes it
            // a whole list again before it goes on.
            if (takeOverStaleLock()) {
                repairLockedList();
                return true;
            }
        } else if (claimList()) {
            return true;
        }
        QThread::msleep(1);
        if (timer.elapsed() >= timeoutMs)
            return false;
    }
}

bool CDbManager::claimList()
{
    // The flock first, then the rename: the lock file is never in place
    // without its holder's flock.
    const int fd = openClaimed(m_listPath, O_RDONLY);
    if (fd < 0)
        return false;
    if (!isFileAt(fd, m_listPath) || !renameNoReplace(m_listPath, lockFilePath())) {
        ::close(fd);
        return false;
    }
    releaseClaim();
    m_lockFd = fd;
    return true;
}

bool CDbManager::takeOverStaleLock()
{
    // Only a lock file that no open file has flocked, that is still the file
    // at the lock's name once this program holds the flock, and that has not
    // changed for the stale time: a holder that locks by the rename alone
    // shows no flock, only its renames and writes. Where the file system
    // keeps no flocks the age alone tells.
    const QString lockPath = lockFilePath();
    Claim claim;
    const int fd = openClaimed(lockPath, O_RDONLY, &claim);
    if (fd < 0)
        return false;
    if (!isFileAt(fd, lockPath) || msSinceChange(fd) < m_staleLockMs) {
        ::close(fd);
        return false;
    }
    releaseClaim();
    m_lockFd = fd;
    if (claim != Claim::Taken)
        return true;
    // Files a holder that is gone was writing, never put in place.
    const QString prefix = QFileInfo(lockPath).fileName() + QLatin1Char('.');
    const QStringList leftovers =
        QDir(m_dbFolder).entryList({ prefix + QStringLiteral("??????") }, QDir::Files | QDir::Hidden);
    for (const QString &name : leftovers) {
        const QString path = m_dbFolder + QLatin1Char('/') + name;
        Claim unused;
        const int other = openClaimed(path, O_RDONLY, &unused);
        if (other < 0)
            continue; // being written by a program that is alive
        if (unused == Claim::Taken)
            ::unlink(QFile::encodeName(path).constData());
        ::close(other);
    }
    return true;
}

bool CDbManager::createLockFile()
{
    QByteArray temp;
    const int fd = createClaimedTemp(lockFilePath(), temp);
    return fd >= 0 && placeClaimed(fd, temp, false);
}

bool CDbManager::placeClaimed(int fd, const QByteArray &temp, bool replace)
{
    const QString lockPath = lockFilePath();
    const bool placed = replace ? ::rename(temp.constData(), QFile::encodeName(lockPath).constData()) == 0
                                : renameNoReplace(QFile::decodeName(temp), lockPath);
    if (!placed) {
        ::unlink(temp.constData());
        ::close(fd);
        return false;
    }
    // The new file is claimed before it takes the name and the old claim
    // goes only after: the lock never stands unclaimed while its holder lives.
    releaseClaim();
    m_lockFd = fd;
    return true;
}

void CDbManager::releaseClaim()
{
    if (m_lockFd >= 0)
        ::close(m_lockFd);
    m_lockFd = -1;
}

void CDbManager::unlock()
{
    renamePath(lockFilePath(), m_listPath);
    releaseClaim();
}

bool CDbManager::lockForScan(bool &stale)
{
    stale = false;
    const QString lockPath = lockFilePath();
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (QFileInfo::exists(m_listPath)) {
            if (claimList())
                return true;
        } else if (!QFileInfo::exists(lockPath)) {
            // No list yet: the lock file made in place is the lock.
            if (createLockFile())
                return true;
        }
        // A lock file that nobody has flocked and that has not changed for
        // the stale time was left by a program that ended; a holder that is
        // alive is waited for.
        if (QFileInfo::exists(lockPath) && takeOverStaleLock()) {
            stale = true;
            return true;
        }
        if (timer.elapsed() >= m_staleLockMs + 1000)
            return false;
        QThread::msleep(1);
    }
}

bool CDbManager::createFirstList()
{
    if (!createLockFile())
        return QFileInfo::exists(lockFilePath()); // another program holds the list: wait for it
    // Holding the lock file, no other program can put a list in place; one
    // put there since the caller looked is theirs and stays.
    if (QFileInfo::exists(m_listPath)) {
        ::unlink(QFile::encodeName(lockFilePath()).constData());
        releaseClaim();
        return true;
    }
    if (!writeDbList(lockFilePath(), nullptr, nullptr)) {
        ::unlink(QFile::encodeName(lockFilePath()).constData());
        releaseClaim();
        return false;
    }
    unlock();
    return true;
}

bool CDbManager::isWholeList(const QString &path)
{
    QList<XmlNode> top;
    if (!readXmlFile(path, top))
        return false;
    for (const XmlNode &n : std::as_const(top))
        if (n.name == QLatin1String("DB_LIST"))
            return true;
    return false;
}

bool CDbManager::replaceListFile(const QString &path, const QByteArray &bytes)
{
    if (path != lockFilePath() || m_lockFd < 0) {
        QSaveFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
    }
    // The held lock file: a new list, claimed, renamed over it.
    QByteArray temp;
    const int fd = createClaimedTemp(path, temp);
    if (fd < 0)
        return false;
    QFile file;
    const bool written = file.open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle)
        && file.write(bytes) == bytes.size() && file.flush() && ::fdatasync(fd) == 0;
    file.close();
    if (!written) {
        ::unlink(temp.constData());
        ::close(fd);
        return false;
    }
    return placeClaimed(fd, temp, true);
}

// ---------------------------------------------------------------------------
// The list file.

bool CDbManager::writeDocument(const QString &path, const QDomDocument &doc)
{
    return replaceListFile(path, toLatin1Xml(xmlNodeText(doc)));
}

bool CDbManager::writeDbList(const QString &path, QSplashScreen *splash, QProgressDialog *progress)
{
    if (progress)
        progress->setLabelText(tr("Updating xml database"));
    QByteArray out = listHead();
    for (int i = 0; i < clipCount();) {
        const int percent = int(qint64(i) * 100 / clipCount());
        if (splash)
            splash->showMessage(QStringLiteral("Updating xml database [%1 %]...").arg(percent),
                Qt::AlignTop | Qt::AlignRight, QColor(255, 255, 255, 255));
        else if (progress)
            progress->setValue(percent);
        const QByteArray entry = m_clips[size_t(i)]->listEntry();
        if (entry.isEmpty()) {
            removeAt(i);
            continue;
        }
        out += entry;
        ++i;
    }
    out += listTail();
    // A write that fails on the way (a full disk) is a failed save, and the
    // file that was there stays.
    return replaceListFile(path, out);
}

QByteArray CDbManager::listHead()
{
    return QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<DB_LIST>\n<DB_VERSION>4</DB_VERSION>\n");
}

QByteArray CDbManager::listTail()
{
    return QByteArrayLiteral("</DB_LIST>\n") + generatedComment("2.0") + '\n';
}

void CDbManager::readDbList(const QString &path, QSplashScreen *splash, QProgressDialog *progress)
{
    QElapsedTimer timer;
    timer.start();
    // Read whole before anything changes: a malformed file changes nothing.
    QList<XmlNode> top;
    if (!readXmlFile(path, top))
        return;
    QHash<QString, myCDB *> byFolder;
    byFolder.reserve(clipCount());
    for (const std::unique_ptr<myCDB> &c : m_clips)
        byFolder.insert(QDir::cleanPath(c->m_entry.m_folder), c.get());
    QSet<QString> uuids;
    QSet<QString> features(m_featureTitleList.begin(), m_featureTitleList.end());
    QSet<QString> categories(m_categoryList.begin(), m_categoryList.end());
    for (const XmlNode &list : std::as_const(top)) {
        if (list.name != QLatin1String("DB_LIST"))
            continue;
        const int n = int(list.children.size());
        int i = 0;
        for (const XmlNode &c : list.children) {
            if (c.name == QLatin1String("DB_VERSION")) {
                if (c.text.toInt() < 4)
                    return;
            } else if (c.name == QLatin1String("DB")) {
                auto record = std::make_unique<myCDB>();
                if (record->parseDb(m_dbFolder, c, record->m_entry.m_media)) {
                    uuids.insert(record->m_entry.m_uuid);
                    const QString key = QDir::cleanPath(record->m_entry.m_folder);
                    myCDB *kept = byFolder.value(key);
                    if (kept) {
                        if (kept->m_entry.m_lastModified != record->m_entry.m_lastModified ||
                            kept->m_locked != record->m_locked) {
                            kept->parseDb(m_dbFolder, c, kept->m_entry.m_media);
                            if (kept->m_treeItem) {
                                fillRow(kept);
                                kept->m_treeItem->setHidden(!matchesFilter(kept));
                            }
                        }
                    } else {
                        kept = record.get();
                        appendItem(std::move(record));
                        byFolder.insert(key, kept);
                    }
                    if (!features.contains(kept->m_featureTitle)) {
                        features.insert(kept->m_featureTitle);
                        m_featureTitleList << kept->m_featureTitle;
                    }
                    if (!categories.contains(kept->m_category)) {
                        categories.insert(kept->m_category);
                        m_categoryList << kept->m_category;
                    }
                }
                const int percent = n > 0 ? int(qint64(i) * 100 / n) : 0;
                if (splash)
                    splash->showMessage(QStringLiteral("Loading database [%1 %]...").arg(percent),
                        Qt::AlignTop | Qt::AlignRight, QColor(255, 255, 255, 255));
                else if (progress && timer.elapsed() > 3000)
                    progress->setValue(percent);
                ++i;
            }
        }
    }
    for (int i = clipCount() - 1; i >= 0; --i) {
        if (!uuids.contains(m_clips[size_t(i)]->m_entry.m_uuid))
            removeAt(i); // also forgets it as the current clip
    }
    m_categoryList.removeDuplicates();
    m_featureTitleList.removeDuplicates();
}

bool CDbManager::updateDbListEntry(const QString &path, myCDB *clip)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QDomDocument doc;
    if (!doc.setContent(&file))
        return false;
    file.close();

    auto newEntry = [&](QDomElement &out) {
        const QString text = clip->contentDbcWithLock();
        if (text.isEmpty())
            return false;
        QDomDocument entry;
        if (!entry.setContent(QStringLiteral("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n") + text))
            return false;
        out = doc.importNode(entry.documentElement(), true).toElement();
        return !out.isNull();
    };

    for (QDomNode top = doc.firstChild(); !top.isNull(); top = top.nextSibling()) {
        if (!top.isElement() || top.nodeName() != QLatin1String("DB_LIST"))
            continue;
        for (QDomElement c = top.firstChildElement(); !c.isNull(); c = c.nextSiblingElement()) {
            if (c.tagName() == QLatin1String("DB_VERSION")) {
                if (elementText(c).toInt() < 4)
                    return false;
            } else if (c.tagName() == QLatin1String("DB")) {
                const QDomElement uuid = c.firstChildElement(QStringLiteral("UUID"));
                if (uuid.isNull() || elementText(uuid) != clip->m_entry.m_uuid)
                    continue;
                QDomElement replacement;
                if (!newEntry(replacement))
                    return false;
                if (top.removeChild(c).isNull())
                    return false;
                if (top.appendChild(replacement).isNull())
                    return false;
                return writeDocument(path, doc);
            }
        }
    }
    QDomElement replacement;
    if (!newEntry(replacement))
        return false;
    if (doc.documentElement().appendChild(replacement).isNull())
        return false;
    return writeDocument(path, doc);
}

void CDbManager::storeDbListStamp(QString &stamp)
{
    if (m_dbFolder.isEmpty())
        return;
    const QFileInfo info(m_listPath);
    if (!info.exists())
        return;
    stamp = info.lastModified().toString(QStringLiteral("yy/MM/dd hh:mm:ss"));
    if (stamp == m_listStamp)
        m_listSize = info.size();
}

bool CDbManager::isDbListChanged() const
{
    if (m_dbFolder.isEmpty())
        return false;
    const QFileInfo info(m_listPath);
    if (!info.exists())
        return false;
    return info.size() != m_listSize ||
           info.lastModified().toString(QStringLiteral("yy/MM/dd hh:mm:ss")) != m_listStamp;
}
