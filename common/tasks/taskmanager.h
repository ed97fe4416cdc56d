#pragma once

// The task list of a program: the task files of the task folder grouped into
// one entry per job (`CFullTask`), kept in step with the folder and with the
// report files that TavrelSchedule appends to, and shown in the task pane's
// tree. Two background jobs watch the folder and the reports; what they find
// reaches the GUI thread as queued signals keyed by path or identifier.

#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <vector>

class CDbManager;
class CMySource;
class CReport;
class CTask;
class QSplashScreen;
class QTextEdit;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

class CTaskManager;

// One job of the task list: the task files sharing one IDENTIFIER and one
// destination clip UUID, with the job's own report and log files.
class CFullTask : public QObject
{
    Q_OBJECT

public:
    explicit CFullTask(QObject *parent = nullptr);
    ~CFullTask() override;

    // The step at `index`, or null outside the list.
    CTask *taskAt(int index) const;
    int taskCount() const { return int(tasks.size()); }
    // Takes ownership. Only transfer steps get a child row in the tree.
    virtual void addTask(CTask *task, QTreeWidget *tree, const QString &currentUser);
    // Removes and deletes one step; null or unknown steps are ignored.
    void removeTask(CTask *task);

    CReport *report = nullptr; // owned
    CReport *log = nullptr;    // owned
    QTreeWidgetItem *treeItem = nullptr; // owned by the tree while in it
    CTaskManager *owner = nullptr; // the list that indexes the steps, if any
    QList<CTask *> tasks;      // owned, in addTask's order
    bool expanded = true;
    QString identifier;
    QString uuid;
    QString title;
    QString progress;
    QString status = QStringLiteral("Pending");
    QString encoding = QStringLiteral("MPEG2");
    QString message;
    QString remainingTime;
};

// Fails a job: the error into its log, a "Failed" line into its report
// (either may be missing), and its status.
void failFullTask(CFullTask *job, const QString &text);

class CTaskManager : public QObject
{
    Q_OBJECT

public:
    // The three programs differ in a few points: TavrelSchedule refreshes the
    // listed tasks while it loads and polls every task whatever the filter
    // hides; TavrelTransfer's reports are not read when created.
    enum class Program { Main, Schedule, Transfer };

    // A parent that is a QTreeWidget is the tree that shows the list.
    explicit CTaskManager(QObject *parent = nullptr, Program program = Program::Main);
    ~CTaskManager() override;

    CTaskManager(const CTaskManager &) = delete;
    CTaskManager &operator=(const CTaskManager &) = delete;

    Program program() const { return m_program; }
    QTreeWidget *tree() const;
    QMutex &lock() { return m_lock; }

    // --- Loading, pruning and grouping ---

    // Reads the whole folder; true when the list changed. An empty folder
    // means the stored one, else the settings' task folder; the folder used
    // is written back.
    bool loadTasks(QString &folder, QSplashScreen *splash = nullptr, QWidget *progressParent = nullptr);
    // Adds one task file; true when it was added.
    bool loadTaskFile(const QString &path);
    // For a task file the program has just written itself.
    bool addTaskFile(const QString &path);
    // Asked by loadTasks for a step whose task file is gone: true keeps the
    // step and its entry listed (a worker still runs them; the hook stops
    // it), so that they are freed by a later load once nothing holds them.
    using VanishedStepHook = std::function<bool(CFullTask *fullTask, CTask *step)>;
    void setVanishedStepHook(VanishedStepHook hook) { m_vanishedStepHook = std::move(hook); }
    // Reloads a changed folder and refreshes the tasks of other hosts.
    void checkTasks(QWidget *progressParent = nullptr);

    CFullTask *fullTaskAt(int index) const;
    int fullTaskCount() const { return int(m_fullTasks.size()); }
    CTask *findTask(const QString &path) const;
    CFullTask *fullTaskOfTask(const CTask *task) const;
    CFullTask *findFullTaskBySource(const QString &file, const QString &profileName) const;
    // The full task with that identifier and destination UUID, or null.
    CFullTask *findFullTask(const QString &identifier, const QString &uuid) const;

    // The caller holds the lock (or no background job runs).
    void removeFullTask(CFullTask *fullTask);
    void clear();

    void setSelectedFullTask(CFullTask *fullTask);
    void setSelectedTask(CTask *task);
    CFullTask *selectedFullTask() const { return m_selectedFullTask.load(); }
    CTask *selectedTask() const { return m_selectedTask.load(); }

    void showOnlyCurrentUser();

    void storeFolderStamp(QString &stamp) const;
    bool isTaskFolderChanged() const;

    QString currentUser() const { return m_currentUser; }
    QString taskFolder() const { return m_taskFolder; }
    QString folderStamp() const { return m_folderStamp; }
    int taskListId() const { return m_taskListId.load(); }

    // --- Background jobs ---

    void startFolderWatch();
    void waitFolderWatch();
    void startStatusJob();
    void waitStatusJob();
    // One pass of the status job on the calling thread; what changed is
    // signalled as the job signals it.
    void refreshStatuses(bool force = false);
    bool isFolderWatchRunning() const { return m_folderWatchRunning.load(); }
    bool isStatusJobRunning() const { return m_statusJobRunning.load(); }

    // --- Display ---

    void updateFullTaskItem(CFullTask *fullTask);
    QIcon fullTaskIcon(const CFullTask *fullTask) const;
    // The resource path of that icon.
    static QString fullTaskIconPath(const CFullTask *fullTask);
    // Text of column 0 after the issuer: what the job does.
    static QString fullTaskTitle(const CFullTask *fullTask);
    // Clears the pane and fills it for the step, else the full task.
    void showTaskInfo(QTextEdit *pane, CFullTask *fullTask, CTask *task);
    // The paragraphs that showTaskInfo appends, in order.
    static QStringList taskInfoParagraphs(CFullTask *fullTask, CTask *task);

    // --- Task commands (implemented in taskcommands.cpp) ---

    void setTaskCommand(CTask *task, const QString &command);
    bool setTaskPriority(CTask *task, const QString &priority);
    void cancelOrDeleteTasks(QWidget *parent, const QString &command);

    // --- Task queries (implemented in taskqueries.cpp) ---

    CFullTask *findUnfinishedByTitle(const QString &title) const;
    CFullTask *findUnfinishedByOid(const QString &clipId) const;
    CFullTask *findUnfinishedByProfile(const QString &profileName) const;
    bool isClipFree(const QString &uuid, QString &error, const QString &encoding) const;
    bool isClipFreeForEncoding(const QString &uuid, const QString &encoding, QString &error) const;
    QString makeUniqueName(const QString &text, bool clipIdMode, CDbManager *database,
        const QList<CMySource *> *others, int selfIndex) const;

    // --- end of task commands and queries ---

public slots:
    void on_updated_task(const QString &taskPath, const QString &qsStatus, const QString &qsProgress,
        const QString &qsMsg, const QString &qsRemainingTime, int taskListId);
    void on_updated_fulltask(const QString &identifier, const QString &uuid, const QString &qsStatus,
        const QString &qsProgress, const QString &qsMsg, const QString &qsRemainingTime, int taskListId);

signals:
    void updated_tasklist();
    void updated_task(const QString &taskPath, const QString &qsStatus, const QString &qsProgress,
        const QString &qsMsg, const QString &qsRemainingTime, int taskListId);
    void updated_fulltask(const QString &identifier, const QString &uuid, const QString &qsStatus,
        const QString &qsProgress, const QString &qsMsg, const QString &qsRemainingTime, int taskListId);
    void updated_log();

protected:
    void folderWatchJob();
    void statusJob();

private:
    struct PendingUpdate {
        bool fullTask = false;
        QString key;
        QString uuid;
        QStringList texts;
        int taskListId = 0;
    };

    // Signals of one status pass, emitted after the lock is let go.
    using Emissions = std::vector<std::function<void()>>;
    bool scan(bool force, bool &existenceCheck, Emissions &found);
    void applyTaskUpdate(const PendingUpdate &u);
    // Applies now, or once the load that holds the list lets go of it.
    void applyOrQueue(const PendingUpdate &u);
    void applyPendingUpdates();
    // The name and date columns as wide as their texts, each time the list
    // is filled; a width the user set stays.
    void fitListColumns();
    void refreshListed(CTask *task);
    friend class CFullTask;
    void forgetTask(const CTask *task);
    void startOnPool(QFuture<void> &handle, void (CTaskManager::*body)());
    static void stopJob(QFuture<void> &job, std::atomic<bool> &stop);

    Program m_program;
    QMutex m_lock;
    QString m_currentUser;
    QString m_taskFolder;
    QString m_folderStamp;
    std::atomic<int> m_taskListId{0};
    std::atomic<CFullTask *> m_selectedFullTask{nullptr};
    std::atomic<CTask *> m_selectedTask{nullptr};
    QList<CFullTask *> m_fullTasks; // owned
    VanishedStepHook m_vanishedStepHook;
    QHash<QString, CTask *> m_taskByPath; // the listed steps by task file path
    // Task files that did not load, with the time and size they had then:
    // unchanged, they are not parsed again.
    struct FileStamp {
        QDateTime modified;
        qint64 size = -1;
        bool operator==(const FileStamp &) const = default;
    };
    QHash<QString, FileStamp> m_unreadable;
    std::atomic<bool> m_folderWatchStop{false};
    std::atomic<bool> m_folderWatchRunning{false};
    std::atomic<bool> m_statusJobStop{false};
    std::atomic<bool> m_statusJobRunning{false};
    QFuture<void> m_statusJob;
    QFuture<void> m_folderWatch;
    // The tree parent deletes its items before its children: the manager
    // then must not touch them.
    bool m_hadTree = false;
    // Set while loadTasks or checkTasks holds the lock on the GUI thread: an
    // update delivered by their progress dialog waits in m_pending.
    bool m_busy = false;
    QList<PendingUpdate> m_pending;
};

// Whether a task may run against a database of that type.
bool taskFitsDatabaseType(const CTask *task, const QString &databaseType);

// --- Task queries (implemented in taskqueries.cpp) ---
QString dbTypeOfProfile(const CFullTask *fullTask);
QString removeAccents(const QString &text);
