#pragma once

// One open clip database as a program sees it: its folder and device type,
// its clips read from the list file db_content.xml or by scanning the clip
// folders, the list lock that the programs share (the list file renamed to
// db_content.lock), the upkeep that changes clips on disk, the list view with
// its filters, and the background job that reads thumbnails.

#include "cdb.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QComboBox;
class QDomDocument;
class QProgressDialog;
class QSplashScreen;
class QTreeWidget;
class QWidget;

class CDbManager : public QObject
{
    Q_OBJECT

public:
    // The parent, when there is one, is the list view that shows the clips.
    CDbManager(QObject *parent, QComboBox *cplCategoryCombo, QComboBox *categoryCombo, QComboBox *formatCombo,
        bool rescanOutdated);
    ~CDbManager() override;

    CDbManager(const CDbManager &) = delete;
    CDbManager &operator=(const CDbManager &) = delete;

    void setLocation(const QString &folder);
    QString dbFolder() const { return m_dbFolder; }
    QString listPath() const { return m_listPath; }

    // Device database type and layout version of the open database. The
    // type is read by a load; a program's start-up may set it before one.
    QString dbType() const { return m_dbType; }
    void setDbType(const QString &type) { m_dbType = type; }
    int dbVersion() const { return m_dbVersion; }

    // List view and filters.
    void refreshItem(myCDB *clip);
    bool matchesFilter(const myCDB *clip) const;
    void applyFilter(const QString &category, const QString &priority, const QString &format,
        const QString &durationMin, const QString &durationMax, const QString &modifiedSince);
    void resetFilterLists();
    void setShowThumbnails(bool show) { m_showThumbnails = show; }
    bool showThumbnails() const { return m_showThumbnails; }
    QStringList categoryList() const { return m_categoryList; }
    QStringList featureTitleList() const { return m_featureTitleList; }
    QStringList formatList() const { return m_formatList; }
    // The clip selected by the owner: null or a listed clip.
    myCDB *current() const { return m_pCurrent; }
    void setCurrent(myCDB *clip);

    // Clip list. The manager owns its clips; the pointers handed out stay
    // valid while the clip is listed. Changes of the list are made with
    // mutex() held.
    bool addClipFolder(const QString &folder);
    void appendItem(std::unique_ptr<myCDB> clip);
    void clear();
    void clearGuarded();
    myCDB *findByFolder(const QString &folder) const;
    void removeItem(const QString &uuid);
    void removeAt(int index);
    myCDB *itemAt(int index) const;
    int clipCount() const { return int(m_clips.size()); }
    // The listed clips in list order.
    QList<myCDB *> clips() const;
    bool containsTitle(const QString &title) const;
    bool containsUuid(const QString &uuid) const;
    bool containsOid(QString &oid) const;
    // A clip made of `source` in `encType`: its source text is `source`, or,
    // for a clip made when a file's text was its folder, that folder with
    // `title` as its title. A match whose folder is gone is dropped.
    bool containsGeneratedFrom(const QString &source, const QString &encType, const QString &title = QString());
    bool hasNoSelection() const;
    // Guards the list against the thumbnail job.
    std::mutex &mutex() const { return m_mutex; }
    // Counted up by every load; the thumbnail job's results carry it.
    int loadCount() const { return m_loadCount.load(); }

    // Type file.
    bool writeDbTypeXml(const QString &path, const QString &type, int version = -1);
    QString readDbType(const QString &path, bool &ok, QString &newLocation);

    // List file and its lock.
    QString lockFilePath() const;
    bool lock(bool &waited, int timeoutMs);
    void unlock();
    bool isLocked() const;
    bool writeDbList(const QString &path, QSplashScreen *splash, QProgressDialog *progress);
    void readDbList(const QString &path, QSplashScreen *splash, QProgressDialog *progress);
    bool updateDbListEntry(const QString &path, myCDB *clip);
    void storeDbListStamp(QString &stamp);
    // Records the list file's state as the manager's own.
    void storeDbListStamp() { storeDbListStamp(m_listStamp); }
    bool isDbListChanged() const;
    // The age after which a lock file nobody has flocked counts as left by a
    // program that is gone; a scan waits that long and a second more.
    void setStaleLockMs(int ms) { m_staleLockMs = ms; }

    // Opening and updating.
    // TavrelSchedule and TavrelTransfer keep the reduced form of the manager:
    // it opens only databases of the current layout, never scans them and
    // never makes or removes a lock file. The main program's form is the
    // default.
    void setReducedForm(bool reduced) { m_reducedForm = reduced; }
    bool isReducedForm() const { return m_reducedForm; }
    bool load(const QString &folder, QSplashScreen *splash, QWidget *dialogParent, bool rescan);
    // A read load that waits for the list lock as a scan does: for a holder
    // to let go, or for a lock file left by a program that is gone to grow
    // stale. For a start-up, which would otherwise show no clips.
    bool loadWaitingForLock(const QString &folder, QSplashScreen *splash, QString *message = nullptr);
    bool loadDatabase(QString folder, QSplashScreen *splash, QWidget *dialogParent, bool rescan, QString *message);
    bool addFolders(const QStringList &folders);
    bool setItemLocked(const QString &uuid, bool locked);
    bool saveItem(myCDB *clip, QString *error, QWidget *parent);
    bool updateItemFiles(myCDB *clip, const QString &title, const QString &oid, const QString &category,
        QString *error, bool force, QWidget *parent);
    bool removeItems(QList<myCDB *> &clips, QString *error, QWidget *parent);

    // Thumbnail job.
    void startPixmapJob();
    void waitPixmapJob();
    void readPixmapsJob();
    bool isPixmapJobRunning() const { return m_pixmapJobRunning.load(); }
    bool isPixmapJobCancelled() const { return m_cancelPixmapJob.load(); }

    // Time-out of the list lock for changes, and the age after which a lock
    // file nobody has flocked counts as stale: a holder is given the time
    // every change waits for it.
    static constexpr int kChangeTimeoutMs = 10000;

signals:
    void read_pixmap_done(myCDB *pDb, int dbListId);
    void updated_dblist();

public slots:
    void on_read_pixmap_done(myCDB *pDb, int dbListId);

private:
    bool writeListEntry(myCDB *clip, QWidget *parent, QString *errorText);
    bool changeItem(myCDB *clip, QString *error, QWidget *parent, const QString &lockFailure,
        const std::function<bool(QString &)> &change);
    // True when the clip's folder and description file are its own folder
    // directly inside this database; otherwise `error` says why.
    bool isOwnClipFolder(const myCDB *clip, QString *error) const;
    QTreeWidget *listView() const;
    // The view's model has deleted every row: the clips forget theirs.
    void forgetRows();
    int indexOf(const myCDB *clip) const;
    // Fills a row; the caller holds m_mutex (the job writes thumbnails).
    void fillRow(myCDB *clip);
    // Marks every listed clip whose files are missing, and whole again a
    // clip whose files came back; changed rows are redrawn.
    void checkClipFiles();
    // Column headers as the database type fills the columns.
    void labelColumns(QTreeWidget *view);
    // Every text column as wide as its texts; the name's within the list.
    void fitColumns(QTreeWidget *view);
    void fillRowLocked(myCDB *clip);
    // Takes the list lock for a scan: waits for a live holder up to the
    // change time-out and takes a lock file whose holder is gone over.
    // `stale` tells that a lock file was taken over.
    bool lockForScan(bool &stale);
    // Makes the first, empty list under a lock file created exclusively;
    // leaves a list or lock of another program alone.
    bool createFirstList();
    bool writeDocument(const QString &path, const QDomDocument &doc);
    // The list lock by renaming the list, with the list file's flock taken
    // first; false when another program holds it or there is no list.
    bool claimList();
    // The lock file as this program's lock when nobody has flocked it and it
    // has not changed for the stale time (its holder ended without letting
    // it go); false otherwise.
    bool takeOverStaleLock();
    // A lock file made in place, already claimed, when there is none.
    bool createLockFile();
    // Lets go of the flock that marks this program as the holder.
    void releaseClaim();
    // Puts the claimed new file `temp` (open as `fd`) at the lock's name,
    // over the held one when `replace`, and makes it this program's claim.
    bool placeClaimed(int fd, const QByteArray &temp, bool replace);
    static bool isWholeList(const QString &path);
    // Writes the list of every clip folder of the current layout into the
    // held lock file: what is left of a list whose holder ended mid-way.
    bool rebuildLockedList();
    // Adds to the held lock file, a whole list, the clip folders of the
    // current layout that it lacks: clips its holder had finished but not
    // listed yet when it ended.
    bool completeLockedList();
    // A lock file taken over made a whole list of every clip again.
    bool repairLockedList();
    // Replaces the file at `path` whole; the held lock file keeps its claim.
    bool replaceListFile(const QString &path, const QByteArray &bytes);
    static QByteArray listHead();
    static QByteArray listTail();
    // addClipFolder without the look-up, for a folder known to be new.
    bool addNewClipFolder(const QString &folder);
    // Lists a clip already read from its folder, when it suits the type.
    bool addLoadedClip(std::unique_ptr<myCDB> clip);

    int m_staleLockMs = kChangeTimeoutMs;
    // Holds the exclusive flock on the lock file while this manager holds
    // the list lock; -1 otherwise.
    int m_lockFd = -1;
    QStringList m_categoryList;
    QStringList m_featureTitleList;
    // A standard mutex, so that thread checkers see every hand-over.
    mutable std::mutex m_mutex;
    int m_dbVersion = 1;
    std::atomic<int> m_loadCount { 0 };
    QString m_listPath;
    QString m_dbFolder;
    QStringList m_formatList;
    bool m_showThumbnails = false;
    // The list view, until its model (and with it every row) is destroyed.
    QPointer<QTreeWidget> m_view;
    QComboBox *m_pCplCategoryCombo = nullptr;
    QComboBox *m_pCategoryCombo = nullptr;
    QComboBox *m_pFormatCombo = nullptr;
    QString m_filterCategory;
    QString m_filterPriority;
    QString m_filterFormat;
    QString m_filterDurationMin;
    QString m_filterDurationMax;
    QString m_filterModifiedSince;
    bool m_rescanOutdated = false;
    bool m_reducedForm = false;
    myCDB *m_pCurrent = nullptr;
    QString m_dbType;
    QString m_listStamp;
    qint64 m_listSize = 0;
    std::vector<std::unique_ptr<myCDB>> m_clips;
    std::atomic<bool> m_cancelPixmapJob { false };
    QFuture<void> m_pixmapJob;
    std::atomic<bool> m_pixmapJobRunning { false };
    // Counted up before each start; the job reads it first, so everything
    // the owner did before the start is visible to the job.
    std::atomic<int> m_pixmapJobStarts { 0 };
};

// For tests: runs in addFolders between its look for a list file and the
// creation of the first one, where another program may create it; an empty
// function removes it.
void dbManagerSetFirstListHookForTesting(std::function<void()> hook);
