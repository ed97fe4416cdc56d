#pragma once

// One clip of a clip database in memory: what the database list shows of it,
// the provenance of its description file and, by value, its identity, paths
// and media description. The record reads and writes the clip's description
// file (content.dbc), loads and upgrades clip folders and renames a clip's
// files when its title changes.

#include "krvmedia.h"

#include <QImage>
#include <QString>

class QDomElement;
class QTreeWidgetItem;

class CEntry
{
public:
    CEntry();
    virtual ~CEntry() = default;

    // Every field back to its default; the media gets three new UUIDs.
    void reset();

    QString m_uuid;
    QString m_durationDesc;
    QString m_videoDesc;
    QString m_audioDesc;
    QString m_lastModified;
    KrvMedia m_media;
    QString m_oid;
    bool m_valid = true;
    QString m_folder;
    QString m_invalidReason;
    QString m_cplPath;
    QString m_pklPath;
    QString m_dbcPath;
    QString m_krvPath;
};

class myCDB
{
public:
    myCDB();
    virtual ~myCDB() = default;

    bool m_selected = false;
    bool m_expanded = true;
    QTreeWidgetItem *m_treeItem = nullptr; // owned by the list view
    QString m_category;
    QString m_featureTitle;
    CEntry m_entry;
    QImage m_thumbnail;
    QString m_thumbnailName;
    bool m_locked = false;
    bool m_thumbnailLoaded = false;
    QString m_creator;
    QString m_issueDate;
    QString m_issuer;

    // Thumbnail for the list, 45 pixels high, with the 3D mark on
    // stereoscopic clips; the built-in movie picture when there is no file.
    void loadThumbnail();

    // Description file.
    // False, with `error` set and the file untouched, when the title or a
    // file name holds a character that XML cannot hold.
    bool writeContentDbc(const QString &path, const KrvMedia &media, QString *error = nullptr);
    // Both refuse a description that joins a name to its clip folder which
    // is not one plain name there, and the load one whose clip folder holds
    // a link out of it: false, with `m_valid` cleared and the file named in
    // `m_invalidReason`.
    bool parseContentDbc(const QString &dbFolder, const QDomElement &db, KrvMedia &media);
    bool loadContentDbc(const QString &path, KrvMedia &media);
    // A failed load's message: `text`, then ": " and the cause the load
    // recorded (a file outside the clip folder, a missing file), or
    // `noCauseEnd` when it recorded none.
    QString withLoadCause(const QString &text, const QString &noCauseEnd = QString()) const;
    QString contentDbcWithLock() const;
    // The same as the bytes of the list file (Latin-1, references beyond).
    QByteArray listEntry() const;
    bool readDbInfoXml(const QString &path);

    // Conversion results and Korvel descriptors. The description goes into
    // `folder` under `fileName`, one plain name; false when it is not one.
    bool writeNewContentDbc(const QString &folder, KrvMedia &media,
        const QString &fileName = QStringLiteral("content.dbc"));
    bool importKrvMedia();
    bool hasExpectedFileNames() const;

    static bool checkMergeable(const myCDB &a, const myCDB &b, QString &error);

    // Renaming after a change of title, OID or category.
    bool renameClipFiles(QString title, QString oid, QString category, QString *error, bool force);
    bool updateFiles(QString title, QString oid, QString category, QString *error, bool force);

    // Clip folders.
    bool loadFolder(int dbVersion, QString folder);
    bool checkFilesPresent();
    bool isCompatibleWith(const QString &dbType) const;

    // The clip's row in a database list.
    void fillTreeItem(bool withThumbnail, const QString &dbType);

    // The same for an element read with the light tree of the list reader.
    bool parseDb(const QString &dbFolder, const struct XmlNode &db, KrvMedia &media);

private:
    void deriveFromMedia(KrvMedia &media, bool *lowered);
    // After a load from the description in `readFolder`: the clip folder it
    // names is no link, and no link in either folder leads out of it.
    bool filesStayInClipFolder(const QString &readFolder);
    // False, with the record marked invalid, when `name` is not null: a file
    // of the record lies outside its clip folder.
    bool refuseOutside(const QString &name);

    // The text of the description file as last read, with the file's size
    // and change time then: the list file takes it from here while the file
    // is unchanged, instead of reading every clip again.
    QByteArray m_dbcEntry;
    QString m_dbcEntryPath;
    qint64 m_dbcSize = -1;
    qint64 m_dbcTime = -1;
};

// For tests: makes the mutating step numbered `step` (from 0) of the next
// renames fail; -1 turns the fault off.
void myCDBSetFaultAtForTesting(int step);

// Shared by the clip code: encoding groups and the package encodings.
bool isPackageEncoding(const QString &encType);
bool isCinemaEncoding(const QString &encType);
bool isVestalineEncoding(const QString &encType);
bool isJpeg2000Encoding(const QString &encType);

// 36 lower-case hex digits in stored byte order, 8-4-4-4-12, no prefix.
QString uuidText(const KrvUuid &uuid);
// A well-formed clip UUID text: 8-4-4-4-12 hexadecimal digits.
bool isWellFormedUuidText(const QString &text);
// The clip folder a description names, when it may be touched: the UUID is
// well formed, the title one plain path component, and the folder lies
// directly inside the database folder. Empty otherwise, with `error` set.
QString safeClipFolder(const QString &dbFolder, const QString &title, const QString &uuid, QString *error);
// Why a clip cannot take this title as a new one, empty when it can: its
// folder "title-uuid" must be one plain, visible name of at most 255 bytes
// (a name beginning with "." is hidden and left out of every scan).
QString newClipTitleRefusal(const QString &title);
