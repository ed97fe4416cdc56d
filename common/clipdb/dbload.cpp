// Opening a database from its list file or by scanning its clip folders, and
// the changes of single clips (save, rewrite of files, lock flag, new clip
// folders, removal) made under the list lock while other programs work on
// the same database.

#include "dbmanager.h"
#include "xmlnode.h"

#include "settings/fileops.h"
#include "settings/listcolumns.h"
#include "settings/settings.h"

#include <QComboBox>
#include <QDir>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <mutex>
#include <QProgressDialog>
#include <QSet>
#include <QSplashScreen>
#include <QThread>
#include <QTreeWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace
{

// Releases the list lock on every path out of a scope that took it.
class ListLock
{
public:
    explicit ListLock(CDbManager *manager)
        : m_manager(manager)
    {
    }
    ~ListLock() { release(); }
    void held() { m_held = true; }
    void release()
    {
        if (m_held) {
            m_held = false;
            m_manager->unlock();
        }
    }

private:
    CDbManager *m_manager;
    bool m_held = false;
};

// Reads clip folders of the current layout on a few worker threads, ahead
// of the scan that lists them in folder order. Workers stay for the whole
// scan: a reader and its buffers are set up once per thread.
class FolderReadAhead
{
public:
    explicit FolderReadAhead(const QStringList &paths)
        : m_paths(paths)
        , m_clips(size_t(paths.size()))
        , m_ready(size_t(paths.size()))
    {
        const int threads = qBound(1, QThread::idealThreadCount(), 8);
        m_workers.reserve(size_t(threads));
        for (int t = 0; t < threads; ++t)
            m_workers.emplace_back([this] { work(); });
    }
    ~FolderReadAhead()
    {
        m_stop.store(true);
        for (std::thread &t : m_workers)
            t.join();
    }
    FolderReadAhead(const FolderReadAhead &) = delete;
    FolderReadAhead &operator=(const FolderReadAhead &) = delete;

    // The clip read from folder i; empty when it is no readable clip.
    std::unique_ptr<myCDB> take(int i)
    {
        m_ready[size_t(i)].wait(false, std::memory_order_acquire);
        return std::move(m_clips[size_t(i)]);
    }

private:
    void work()
    {
        const int n = int(m_paths.size());
        for (int i = m_next++; i < n && !m_stop.load(); i = m_next++) {
            auto clip = std::make_unique<myCDB>();
            if (clip->loadFolder(4, m_paths.at(i)))
                m_clips[size_t(i)] = std::move(clip);
            m_ready[size_t(i)].store(true, std::memory_order_release);
            m_ready[size_t(i)].notify_one();
        }
    }

    const QStringList m_paths;
    std::vector<std::unique_ptr<myCDB>> m_clips;
    std::vector<std::atomic<bool>> m_ready;
    std::atomic<int> m_next{0};
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_workers;
};

std::function<void()> g_firstListHook;

void refill(QComboBox *combo, const QStringList &items)
{
    int index = combo->currentIndex();
    combo->clear();
    combo->addItems(items);
    combo->setCurrentIndex(index < 0 ? 0 : index);
}

} // namespace

void dbManagerSetFirstListHookForTesting(std::function<void()> hook)
{
    g_firstListHook = std::move(hook);
}

bool CDbManager::load(const QString &folder, QSplashScreen *splash, QWidget *dialogParent, bool rescan)
{
    return loadDatabase(folder, splash, dialogParent, rescan, nullptr);
}

bool CDbManager::loadDatabase(
    QString folder, QSplashScreen *splash, QWidget *dialogParent, bool rescan, QString *messageOut)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    QString message;
    QElapsedTimer timer;
    timer.start();
    ++m_loadCount;
    QTreeWidget *view = listView();
    if (view)
        view->setEnabled(false);
    std::unique_ptr<QProgressDialog> progress;
    if (dialogParent && !splash) {
        progress = std::make_unique<QProgressDialog>(tr("Scanning database..."), tr("Cancel"), 0, 100, dialogParent);
        progress->setWindowModality(Qt::WindowModal);
        progress->setMinimumDuration(0);
    }
    bool result = false;
    auto finish = [&](bool r) {
        if (view)
            view->setEnabled(true);
        if (messageOut)
            *messageOut = message;
        return r;
    };

    if (folder.isEmpty())
        folder = m_dbFolder;
    if (folder.isEmpty())
        folder = globalSettings().databaseFolder();
    if (!QFileInfo(folder).isDir()) {
        message = QStringLiteral("Error: Database folder %1 does not exist").arg(folder);
        return finish(false);
    }

    if (folder != m_dbFolder) {
        bool ok = false;
        QString newLocation;
        const QString type = readDbType(folder + QStringLiteral("/DB_type.xml"), ok, newLocation);
        if (!ok) {
            clear();
            message = QStringLiteral("Error: Cannot read database type file %1").arg(folder + QStringLiteral("/DB_type.xml"));
            // A database without a readable type file is not opened.
            return finish(false);
        }
        m_dbType = type;
        clear();
        if (m_pCplCategoryCombo && m_pCategoryCombo && m_pFormatCombo) {
            m_pCplCategoryCombo->clear();
            m_pCategoryCombo->clear();
            m_pFormatCombo->clear();
        }
        result = true;
    }
    if (m_dbVersion != 4) {
        // The reduced form leaves an outdated database alone: the location
        // stays as it was and nothing is read or scanned.
        if (m_reducedForm)
            return finish(result);
        rescan = m_rescanOutdated;
    }
    setLocation(folder);

    if (rescan && m_reducedForm) {
        // Never scans: with the flag set nothing is read either.
    } else if (rescan) {
        bool stale = false;
        if (!lockForScan(stale)) {
            message = QStringLiteral("Warning: Failed to lock database xml file.");
            return finish(false);
        }
        if (stale)
            message = QStringLiteral("Warning: The database xml file should not be locked (previous crash application ?)");
        ListLock guard(this);
        guard.held();
        if (progress)
            progress->setCancelButton(nullptr);
        // Hidden folders too: a clip titled ".x" before such titles were refused.
        const QStringList names =
            QDir(m_dbFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Unsorted);
        // The folders already listed, looked up by whole path.
        QSet<QString> listed;
        listed.reserve(clipCount());
        for (const std::unique_ptr<myCDB> &c : m_clips)
            listed.insert(QDir::cleanPath(c->m_entry.m_folder));
        QStringList paths;
        paths.reserve(names.size());
        for (const QString &name : names) {
            const QString path = m_dbFolder + QLatin1Char('/') + name;
            if (!listed.contains(QDir::cleanPath(path)))
                paths << path;
        }
        const int n = int(paths.size());
        // Folders of the current layout are only read, so they are read
        // ahead on worker threads; older layouts are upgraded on disk and go
        // one by one. Clips are listed in folder order either way.
        std::unique_ptr<FolderReadAhead> ahead;
        if (m_dbVersion == 4 && n > 1)
            ahead = std::make_unique<FolderReadAhead>(paths);
        for (int i = 0; i < n; ++i) {
            const QString &path = paths.at(i);
            std::unique_ptr<myCDB> loaded = ahead ? ahead->take(i) : nullptr;
            // An earlier folder may have claimed this one.
            if (listed.contains(QDir::cleanPath(path)))
                continue;
            const bool added = ahead ? (loaded && addLoadedClip(std::move(loaded))) : addNewClipFolder(path);
            if (added) {
                result = true;
                listed.insert(QDir::cleanPath(m_clips.back()->m_entry.m_folder));
            }
            const int percent = int(qint64(i) * 100 / n);
            if (splash)
                splash->showMessage(QStringLiteral("Loading database [%1 %]...").arg(percent),
                    Qt::AlignTop | Qt::AlignRight, QColor(255, 255, 255, 255));
            else if (progress && timer.elapsed() > 3000)
                progress->setValue(percent);
        }
        ahead.reset();
        if (!writeDbList(lockFilePath(), splash, progress.get()))
            message = QStringLiteral("Warning: Failed to save locked database xml file.");
        guard.release();
        if (m_dbVersion != 4)
            writeDbTypeXml(folder + QStringLiteral("/DB_type.xml"), m_dbType, -1);
    } else {
        ListLock guard(this);
        if (isLocked()) {
            // A program that ended while it held the list left it behind:
            // once stale, this load takes it over and puts the list back,
            // rebuilt from the clip folders when only part of it is there
            // and with the clips it had finished. A holder that is alive,
            // or a lock that is not stale yet, keeps it.
            if (!takeOverStaleLock()) {
                message = QStringLiteral("Warning: Cannot read database content because database xml file is locked");
                return finish(false);
            }
            guard.held();
            message = QStringLiteral("Warning: The database xml file should not be locked (previous crash application ?)");
            repairLockedList();
        } else {
            bool waited = false;
            if (!lock(waited, 0)) {
                message = QStringLiteral("Warning: Failed to lock database xml file.");
                return finish(false);
            }
            guard.held();
        }
        readDbList(lockFilePath(), splash, progress.get());
        guard.release();
        result = true;
    }
    checkClipFiles();
    if (view) {
        labelColumns(view);
        fitColumns(view);
    }
    storeDbListStamp(m_listStamp);
    if (m_pCplCategoryCombo && m_pCategoryCombo && m_pFormatCombo) {
        refill(m_pCplCategoryCombo, m_categoryList);
        QStringList withAll = m_categoryList;
        if (!withAll.contains(QStringLiteral("All")))
            withAll << QStringLiteral("All");
        refill(m_pCategoryCombo, withAll);
        refill(m_pFormatCombo, m_formatList);
    }
    return finish(result);
}

bool CDbManager::loadWaitingForLock(const QString &folder, QSplashScreen *splash, QString *messageOut)
{
    QElapsedTimer timer;
    timer.start();
    QString message;
    for (;;) {
        const bool loaded = loadDatabase(folder, splash, nullptr, false, &message);
        const bool lockedOut =
            message == QLatin1String("Warning: Cannot read database content because database xml file is locked")
            || message == QLatin1String("Warning: Failed to lock database xml file.");
        if (loaded || !lockedOut || !isLocked() || timer.elapsed() >= m_staleLockMs + 1000) {
            if (messageOut)
                *messageOut = message;
            return loaded;
        }
        QThread::msleep(20);
    }
}

bool CDbManager::repairLockedList()
{
    return isWholeList(lockFilePath()) ? completeLockedList() : rebuildLockedList();
}

bool CDbManager::completeLockedList()
{
    const QString lockPath = lockFilePath();
    QList<XmlNode> top;
    if (!readXmlFile(lockPath, top))
        return false;
    QSet<QString> listed;
    QSet<QString> uuids;
    for (const XmlNode &list : std::as_const(top)) {
        if (list.name != QLatin1String("DB_LIST"))
            continue;
        for (const XmlNode &c : list.children) {
            if (c.name == QLatin1String("DB_VERSION") && c.text.toInt() < 4)
                return true; // an old list: a scan upgrades it
            myCDB entry;
            if (c.name == QLatin1String("DB") && entry.parseDb(m_dbFolder, c, entry.m_entry.m_media)) {
                listed.insert(QDir::cleanPath(entry.m_entry.m_folder));
                uuids.insert(entry.m_entry.m_uuid);
            }
        }
    }
    QStringList paths;
    for (const QString &name : QDir(m_dbFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
        const QString path = m_dbFolder + QLatin1Char('/') + name;
        if (!listed.contains(QDir::cleanPath(path)))
            paths << path;
    }
    if (paths.isEmpty())
        return true;
    QByteArray entries;
    {
        FolderReadAhead ahead(paths);
        for (int i = 0; i < int(paths.size()); ++i) {
            const std::unique_ptr<myCDB> clip = ahead.take(i);
            if (!clip || uuids.contains(clip->m_entry.m_uuid)
                || (!m_dbType.isEmpty() && !clip->isCompatibleWith(m_dbType)))
                continue;
            uuids.insert(clip->m_entry.m_uuid);
            entries += clip->listEntry();
        }
    }
    if (entries.isEmpty())
        return true;
    // The entries go in as the list file has them, before the list's end.
    QFile file(lockPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray bytes = file.readAll();
    file.close();
    const qsizetype end = bytes.lastIndexOf("</DB_LIST>");
    if (end < 0)
        return false;
    bytes.insert(end, entries);
    return replaceListFile(lockPath, bytes);
}

bool CDbManager::rebuildLockedList()
{
    const QStringList names = QDir(m_dbFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    QStringList paths;
    paths.reserve(names.size());
    for (const QString &name : names)
        paths << m_dbFolder + QLatin1Char('/') + name;
    QByteArray out = listHead();
    {
        // Only read: a rebuild never upgrades or renames anything.
        FolderReadAhead ahead(paths);
        for (int i = 0; i < int(paths.size()); ++i) {
            const std::unique_ptr<myCDB> clip = ahead.take(i);
            if (clip && (m_dbType.isEmpty() || clip->isCompatibleWith(m_dbType)))
                out += clip->listEntry();
        }
    }
    out += listTail();
    return replaceListFile(lockFilePath(), out);
}

void CDbManager::checkClipFiles()
{
    for (const std::unique_ptr<myCDB> &c : m_clips) {
        CEntry &e = c->m_entry;
        const bool wasValid = e.m_valid;
        const QString wasReason = e.m_invalidReason;
        e.m_valid = true;
        c->checkFilesPresent();
        if ((e.m_valid != wasValid || e.m_invalidReason != wasReason) && c->m_treeItem)
            fillRow(c.get());
    }
}

bool CDbManager::addFolders(const QStringList &folders)
{
    myCDB scratch;
    if (m_clips.empty() && !QFileInfo::exists(m_listPath) && !isLocked()) {
        if (g_firstListHook)
            g_firstListHook();
        if (!createFirstList())
            return false;
    }
    bool waited = false;
    if (!lock(waited, kChangeTimeoutMs))
        return false;
    ListLock guard(this);
    guard.held();
    if (folders.isEmpty())
        return false;
    bool result = false;
    for (const QString &folder : folders) {
        if (!scratch.loadFolder(4, folder))
            return false;
        result = updateDbListEntry(lockFilePath(), &scratch);
    }
    return result;
}

bool CDbManager::setItemLocked(const QString &uuid, bool locked)
{
    myCDB *clip = nullptr;
    for (const std::unique_ptr<myCDB> &c : m_clips) {
        if (c->m_entry.m_uuid == uuid) {
            clip = c.get();
            break;
        }
    }
    if (!clip)
        return true;
    clip->m_locked = locked;
    bool waited = false;
    if (!lock(waited, kChangeTimeoutMs))
        return false;
    ListLock guard(this);
    guard.held();
    return updateDbListEntry(lockFilePath(), clip);
}

bool CDbManager::saveItem(myCDB *clip, QString *error, QWidget *parent)
{
    return changeItem(clip, error, parent, QStringLiteral("Error: Failed to lock database xml list"),
        [clip](QString &text) {
            if (clip->writeContentDbc(clip->m_entry.m_dbcPath, clip->m_entry.m_media))
                return true;
            text = QStringLiteral("Error: Failed to update db file %1").arg(clip->m_entry.m_dbcPath);
            return false;
        });
}

// The clip is marked locked in the list while `change` runs, then its entry
// is written back unlocked, also when a step fails; the first step that
// fails leaves its text.
bool CDbManager::changeItem(myCDB *clip, QString *error, QWidget *parent, const QString &lockFailure,
    const std::function<bool(QString &)> &change)
{
    if (error)
        error->clear();
    if (!clip)
        return false;
    QString text;
    // The folder is named by list or file contents: one that is not the
    // clip's own inside this database gets nothing written, not even the
    // lock flag.
    if (isOwnClipFolder(clip, &text)) {
        if (!setItemLocked(clip->m_entry.m_uuid, true))
            text = lockFailure;
        else if (change(text) && writeListEntry(clip, parent, &text))
            return true;
        // A clip left marked would stay disabled in every list.
        setItemLocked(clip->m_entry.m_uuid, false);
        clip->m_locked = false;
        refreshItem(clip);
    }
    if (error)
        *error = text;
    return false;
}

bool CDbManager::isOwnClipFolder(const myCDB *clip, QString *error) const
{
    const CEntry &e = clip->m_entry;
    const QString folder = safeClipFolder(m_dbFolder, e.m_media.title, e.m_uuid, error);
    if (folder.isEmpty())
        return false;
    const QString own = QFileInfo(folder).absoluteFilePath();
    if (QFileInfo(QDir::cleanPath(e.m_folder)).absoluteFilePath() != own ||
        QFileInfo(QDir::cleanPath(e.m_dbcPath)).absoluteFilePath() != own + QStringLiteral("/content.dbc")) {
        if (error)
            *error = QStringLiteral("Error: Clip folder %1 is not the folder of clip %2 in %3")
                         .arg(e.m_folder, e.m_media.title, m_dbFolder);
        return false;
    }
    return true;
}

// The clip's entry written into the list under the lock. When another
// program held the lock meanwhile the whole list is read again; otherwise
// the clip's row is refreshed and the list's stamp recorded.
bool CDbManager::writeListEntry(myCDB *clip, QWidget *parent, QString *errorText)
{
    bool waited = false;
    if (!lock(waited, kChangeTimeoutMs)) {
        *errorText = QStringLiteral("Error: Failed to lock database");
        return false;
    }
    clip->m_locked = false;
    bool ok;
    {
        ListLock guard(this);
        guard.held();
        ok = updateDbListEntry(lockFilePath(), clip);
    }
    if (!ok) {
        *errorText = QStringLiteral("Error: Failed to update node for %1").arg(clip->m_entry.m_media.title);
        return false;
    }
    if (waited) {
        loadDatabase(QString(), nullptr, parent, false, nullptr);
    } else {
        refreshItem(clip);
        std::lock_guard<std::mutex> locker(m_mutex);
        storeDbListStamp(m_listStamp);
    }
    return true;
}

bool CDbManager::updateItemFiles(myCDB *clip, const QString &title, const QString &oid, const QString &category,
    QString *error, bool force, QWidget *parent)
{
    return changeItem(clip, error, parent, QStringLiteral("Error: Failed to lock database item"),
        [&](QString &text) { return clip->updateFiles(title, oid, category, &text, force); });
}

bool CDbManager::removeItems(QList<myCDB *> &clips, QString *error, QWidget *parent)
{
    if (error)
        error->clear();
    if (clips.isEmpty())
        return true;
    bool waited = false;
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        if (!lock(waited, kChangeTimeoutMs)) {
            if (error)
                *error = QStringLiteral("Error: Failed to lock database xml list");
            return false;
        }
        ListLock guard(this);
        guard.held();
        QDomDocument doc;
        {
            QFile file(lockFilePath());
            if (!file.open(QIODevice::ReadOnly) || !doc.setContent(&file)) {
                if (error)
                    *error = QStringLiteral("Error: Failed to read xml database");
                return false;
            }
        }
        myCDB *current = clips.contains(m_pCurrent) ? nullptr : m_pCurrent;
        m_pCurrent = nullptr;
        bool removed = false;
        QStringList failures;
        for (QDomNode top = doc.firstChild(); !top.isNull() && !clips.isEmpty(); top = top.nextSibling()) {
            if (!top.isElement() || top.nodeName() != QLatin1String("DB_LIST"))
                continue;
            QDomElement c = top.firstChildElement();
            while (!c.isNull() && !clips.isEmpty()) {
                QDomElement next = c.nextSiblingElement();
                if (c.tagName() == QLatin1String("DB_VERSION")) {
                    if (c.text().toInt() <= 3) {
                        m_pCurrent = current;
                        if (error)
                            *error = QStringLiteral("Error: Database xml list %1 is of an older version")
                                         .arg(lockFilePath());
                        return false;
                    }
                } else if (c.tagName() == QLatin1String("DB")) {
                    myCDB scratch;
                    if (scratch.parseContentDbc(m_dbFolder, c, scratch.m_entry.m_media)) {
                        myCDB *match = nullptr;
                        for (myCDB *r : std::as_const(clips))
                            if (r->m_entry.m_uuid == scratch.m_entry.m_uuid)
                                match = r;
                        if (match) {
                            // The folder named in the file is removed only
                            // when it is what it claims to be.
                            QString why;
                            const QString folder = safeClipFolder(m_dbFolder, scratch.m_entry.m_media.title,
                                scratch.m_entry.m_uuid, &why);
                            if (folder.isEmpty()) {
                                failures << why;
                            } else {
                                clips.removeAll(match);
                                removeItem(scratch.m_entry.m_uuid);
                                if (!removePath(folder, &why))
                                    failures << why;
                                top.removeChild(c);
                                removed = true;
                            }
                        }
                    }
                }
                c = next;
            }
        }
        if (removed)
            writeDocument(lockFilePath(), doc);
        m_pCurrent = current;
        guard.release();
        if (!waited)
            storeDbListStamp(m_listStamp);
        if (!failures.isEmpty()) {
            if (error)
                *error = failures.join(QLatin1Char('\n'));
            return false;
        }
    }
    if (waited)
        loadDatabase(QString(), nullptr, parent, false, nullptr);
    return true;
}
