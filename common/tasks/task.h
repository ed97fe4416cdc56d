#pragma once

// One task of the task queue in memory: what its task file says, the report
// and log objects through which its status travels, the file stamp that
// tells whether the task file changed, and its row in the task list.

#include "sources/jobmodel.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

class CReport;
class QTreeWidgetItem;

class CTask : public QObject
{
    Q_OBJECT

public:
    CTask();
    ~CTask() override;

    // Fills the record from a task file and creates the report and log
    // objects. False when the file cannot be parsed, its root is not TASK,
    // the reports folder cannot be made, or a name, UUID, address or folder
    // in it is unsafe (then `errorText` says why and nothing is written).
    bool readTaskFile(const QString &path);
    void updateFileStamp();
    static QString tmpFilePath(const QString &path);
    // Writes a command word into the file's EXTRA_STATUS (and clears the
    // SPECIAL_LOG after it) and, once written, into `extraStatus`. A task of
    // a drop-in folder is never restarted: a restart becomes "DeleteTask".
    // False, with `errorText` set and the file unchanged, when the file
    // could not be rewritten.
    bool setExtraStatus(const QString &command);

    const CAudioDubbing &audioDubbing() const { return job.audioDubbing; }
    bool isCreatedByPlugin() const { return createdByPlugin; }
    QString profileCodec() const { return job.profile.m_videoCodec; }
    // Empty for an index past the inputs the file carried.
    QString sourceFile(int i) const { return job.input(i) ? job.input(i)->file : QString(); }
    QDateTime scheduleTime() const { return job.transfer.schedule; }
    QString transferIp() const;
    QString transferIpOrNoDevice() const;
    void setStatus(const QString &text) { status = text; }

    // Rewrites the cells, expanded state and icon of a transfer step's row.
    void updateTreeItem();
    void refreshTreeItem() { updateTreeItem(); }
    // Icon resource of a step's row for its status.
    static QString statusIconPath(const QString &status);

    bool isSplit3D() const;
    bool isDatabaseSource(int i) const;
    bool isTransfer() const;
    bool isAudioDub() const;
    bool isExport() const;
    int priorityLevel() const;
    bool isVisibleForCurrentUser(const QString &name) const;

    // Rich text for the task list's information pane. Rewrites the inputs'
    // trim texts as the short input descriptions do.
    QString describeHtml();

    // The main program lets the show-only-this-host's-tasks setting decide
    // visibility; the other programs compare the issuer only.
    static void setUsesVisibilitySetting(bool on);
    // Folders a task may name as its destination database, besides the
    // configured database folder.
    static void setKnownDatabaseFolders(const QStringList &folders);

    CReport *report = nullptr; // owned
    CReport *log = nullptr;    // owned
    QTreeWidgetItem *treeItem = nullptr; // not owned
    bool sourceLoadFailed = false;
    bool noExtraFiles = false;
    qint64 resumeFrame = -1;
    QString priority = QStringLiteral("Normal");
    bool createdByPlugin = false;
    CMySource job;
    QString issuer;
    QString identifier;
    QString type = QStringLiteral("Import");
    qint64 pluginVersion = 0;
    QString taskFilePath;
    QString status = QStringLiteral("Pending");
    QString progress;
    QString extraStatus;
    QString message;
    QDateTime fileModified;
    qint64 fileSize = 0;
    QString createdText;
    QString dropinFolder;
    // The source check's log a drop-in folder attaches to a task whose
    // check failed (HTML, as the check writes it).
    QString specialLog;
    QString remainingTime;
    QString destFolder;
    bool destIsDatabase = true;
    bool itemExpanded = false;
    // Why the last read refused the file; empty after a successful read.
    QString errorText;
    // Where a refusal of the file's contents is reported: the paths of its
    // job's conversion report and log, empty when its identifier and UUID
    // cannot name them.
    QString refusalReportPath;
    QString refusalLogPath;

private:
    struct PathValues {
        QString identifier, uuid, folder, title;
        bool isDatabase = true;
    };
    PathValues pathValuesOf(const class QDomElement &root) const;
    static bool isKnownDatabaseFolder(const QString &folder);
    bool checkSafe(const class QDomElement &root);
    bool checkSafeValues(const class QDomElement &root, const PathValues &values);
};
