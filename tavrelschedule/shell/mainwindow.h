#pragma once

// TavrelSchedule's window. In the executor it is never shown: it owns the
// managers, the workers, the drop box and the tray icon, and its slots take
// the workers' signals. In the one-shot worker modes it is the small report
// window of the one job. Workers reach it through the WorkerWindow
// interface from their own threads; every change of the task list or of a
// widget is carried over to the GUI thread.

#include "worker/workerwindow.h"

#include "clipdb/dbmanager.h"
#include "devices/devicemanager.h"
#include "settings/profilemanager.h"
#include "tasks/taskmanager.h"

#include <QDateTime>
#include <QMainWindow>
#include <QMimeData>
#include <QMessageBox>
#include <QMutex>
#include <QElapsedTimer>
#include <QSystemTrayIcon>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Ui {
class MainWindow;
}

class CDevice;
class CTransferThread;
class CWorkerThread;
struct DeviceLink;
class DropZone;
class QAbstractButton;
class QAction;
class QMenu;
class QTimer;

class MainWindow : public QMainWindow, public WorkerWindow
{
    Q_OBJECT

public:
    MainWindow(QWidget *parent, int workerMode);
    ~MainWindow() override;

    // --- What the workers call (any thread) ---
    void setFullTaskStatus(const QString &identifier, const QString &status) override;
    void setTaskStatus(const QString &taskFilePath, const QString &status) override;
    bool isAutoCloseChecked() const override { return m_autoClose; }
    void setCancelButtonText(const QString &text) override;
    int workerMode() const override { return m_iWorkerMode; }

    // --- Report window (GUI thread) ---
    void setAutoCloseChecked(bool on);
    void setShowTaskInformationsChecked(bool on);
    void setShowWindow(bool on) { m_bShowWindow = on; }
    bool showWindow() const { return m_bShowWindow; }
    QString cancelButtonText() const;

    // --- Start-up and the task check ---
    // The executor's or a one-shot mode's start-up; false ends the process.
    virtual bool startExecutor(bool showMainProgram);
    // The style sheet of the whole application, from the resources.
    static void loadStyleSheet();

    // --- Task commands written into task files ---
    virtual void processTaskCommands(bool bFullPass);

    // --- Dispatcher ---
    virtual void dispatchTasks();

    // --- Checks of a transfer's target before its start ---
    enum class TargetCheck { Passed, Failed, Postponed };
    // What the checks of one step go by, copied from the step, its entry and
    // the unit on the GUI thread, so that the checks may run on another.
    struct TargetCheckJob {
        QString entryTitle;
        QString stepType;
        QString taskFilePath;
        QStringList sources; // FILE of every input
        QString clipTitle;   // the step's destination TITLE and UUID
        QString clipUuid;
        QString clipId;
        QString z4Offset;
        QString address; // the step's transfer address
        qint64 resumeFrame = -1;
        QString reportPath;
        QString logPath;
        QString unitType;
        QString unitIp;
        int serverPort = 11730;
        int serverTlsPort = 11731;
        DeviceLink *link = nullptr;
        QString databaseFolder;
        // The conversion worker reads its source from a Z4 unit.
        bool convertReadsFromUnit = false;
    };
    // What the checks leave for the step and its worker.
    struct TargetCheckOutcome {
        TargetCheck result = TargetCheck::Failed;
        // The first source passed: the step goes to the worker.
        bool handOver = false;
        QList<myCDB> clips;
        QStringList warnings;
        QString status; // the step's new status; empty: unchanged
        qint64 resumeFrame = -1;
    };
    TargetCheckJob makeTargetCheckJob(CFullTask *entry, CTask *task, CDevice *device, DeviceLink *link);
    // Runs the checks for every source of the job on the calling thread (any
    // thread: it touches no widget, step or worker), writing the step's
    // report and log. `stop` set makes it give up, the step pending.
    virtual TargetCheckOutcome runTargetCheck(const TargetCheckJob &job, const std::atomic<bool> &stop);
    // The step's status and resume frame, and the worker's step, account,
    // clips and warnings, as the checks left them (GUI thread).
    static void applyTargetCheck(const TargetCheckOutcome &outcome, CTask *task, CTransferThread *worker,
        const QString &login, const QString &password);
    // The checks of `task` on the calling thread, applied; `entry` is the
    // step's task-list entry.
    TargetCheck checkTransferTarget(CFullTask *entry, CTask *task, CTransferThread *worker, CDevice *device,
        DeviceLink *link);
    // True while the dispatcher's check of a transfer target runs.
    bool targetCheckRunning() const { return m_targetCheck != nullptr; }

    // --- Worker start-up ---
    virtual bool startImportTask(CFullTask *fullTask);
    virtual void startExportTask(CFullTask *fullTask);
    virtual void startAudioDubTask(CFullTask *fullTask);

    // --- One-shot modes ---
    virtual bool runExportJob(const QString &qsTaskPath);
    virtual bool runMergeJob(const QString &qsId, const QString &qsTitle, const QString &qsDestFolder,
        const QString &qsLeftFolder, const QString &qsRightFolder, const QString &qsAudioFolder,
        bool bExtraFiles);

    // Stops every busy worker and waits for it, without a time limit.
    virtual void cancelAllWorkers();

    // Makes sure the settings name a database folder that exists, asking
    // for one when they do not; `prepareDefault` first makes the default
    // database under the work root. True when a usable folder is set.
    virtual bool chooseStartupDatabase(bool prepareDefault);

    // Sums the task list up in the tray icon's picture, tool tip and balloon.
    virtual void updateTrayStatus();

    // Reads the device list (the settings' file; `path` is not used), up to
    // ten tries 200 ms apart.
    virtual bool reloadDeviceList(const QString &path = QString());

    // The tray's actions, then its menu and icon; nothing without a tray.
    void createTrayActions();
    void createTrayIcon();

    // Drop box position, always-on-top and visibility in the executor's INI
    // file; nothing without a drop box.
    void saveDropBoxState();
    void restoreDropBoxState();
    static QString dropBoxStateFile();

    // The XDG autostart entry that starts the executor at log-on.
    static QString autostartEntryPath();
    // True when an entry exists whose Exec is not empty.
    static bool isStartAtLoginSet();
    // The Exec line's value that starts `program` without arguments.
    static QString autostartExec(const QString &program);
    void setStartAtLogin(bool on);
    bool startAtLogin() const { return m_bStartAtLogin; }

    CDbManager &dbManager() { return m_dbManager; }
    CTaskManager &taskManager() { return m_taskManager; }
    DeviceManager &deviceManager() { return m_deviceManager; }
    CProfileManager &profileManager() { return m_profileManager; }
    DropZone *dropZone() const { return m_pDropZone.get(); }
    QSystemTrayIcon *trayIcon() const { return m_pTrayIcon; }
    QMenu *trayMenu() const { return m_pTrayIconMenu; }
    QString trayMessage() const { return m_qsTrayMessage; }
    bool isDropBoxOnTop() const { return m_bDropBoxOnTop; }

    QAction *m_pShowHideDropBoxAction = nullptr;
    QAction *m_pAlwaysOnTopAction = nullptr;
    QAction *m_pShowAction = nullptr;
    QAction *m_pHideAction = nullptr;
    QAction *m_pStartAtStartupAction = nullptr;
    QAction *m_pQuitAction = nullptr;

public slots:
    void OnIconTrayShowVelmoraTavrel();
    void OnIconTrayHideVelmoraTavrel();
    void OnIconTrayQuit();
    void OnIconTrayStartTavrelAtStartup();
    void OnIconTrayShowHideDropBox();
    void OnIconTrayAlwaysOnTopDropBox();
    void reject() {}

    void myon_messageReceived(const QString &message);
    // SIGTERM or SIGINT: the executor quits; a one-shot job that runs is
    // interrupted and the process ends with -128.
    void stopOnSignal();
    void myon_updated_db(const QStringList &folders);
    void myon_setLockDb(const QString &uuid, bool lock);
    void dropzone_addNewContents(const QMimeData *mimeData);
    // The task list's update of one entry (worker modes).
    void myon_updated_fulltask(const QString &identifier, const QString &uuid, const QString &qsStatus,
        const QString &qsProgress, const QString &qsMsg, const QString &qsRemainingTime, int taskListId);
    void myon_updated_log();
    void iconActivated(QSystemTrayIcon::ActivationReason reason);
    void on_cbShowTaskInformations_clicked();
    void on_pbCancel_clicked(QAbstractButton *button);
    bool OnCheckTask();
    void OnCheckDropInFolder();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

    // --- The desktop, as the window meets it (tests replace these) ---
    virtual bool hasSystemTray() const;
    // A modal message box; `buttons` empty gives one Ok button. The index
    // of the button pressed, -1 when the box was closed.
    virtual int showMessageBox(QWidget *parent, QMessageBox::Icon icon, const QString &title,
        const QString &text, const QStringList &buttons = QStringList());
    // The directory chooser of the start-up database; empty when cancelled.
    virtual QString chooseDatabaseFolder();
    // One message over a program's single-instance channel; true when taken.
    virtual bool sendToProgram(const QString &channel, const QString &message, int timeoutMs);
    // Starts a program on its own, without a shell; true when it started.
    virtual bool startProgram(const QString &program, const QStringList &arguments);
    virtual void showTrayBalloon(const QString &text, QSystemTrayIcon::MessageIcon icon);
    // Ends the event loop.
    virtual void quitEventLoop(int code);

    // A fixed pause of the dispatcher and its checks (tests shorten it).
    virtual void waitMs(int milliseconds);

    // --- Drop-in watcher state ---
    struct DropInCandidate {
        quint64 size = 0;
        QString path;
        QString modified;
    };
    std::vector<DropInCandidate> m_dropInFiles;
    // Whether an entry of the list already imports the dropped file `path`
    // with that profile; `modified` is the file's last change, `readable`
    // whether this user may open it now.
    bool hasDropInTask(
        const QString &path, const QString &profileName, const QDateTime &modified, bool readable) const;

    // --- Task check state ---
    QTimer *m_pTaskTimer = nullptr;
    QTimer *m_pDropInTimer = nullptr;
    QElapsedTimer m_fullPassClock;
    bool m_bFirstCommandPass = true;
    // Once every worker is idle again after a job, what the jobs' threads
    // freed goes back to the system (see releaseMemoryOnceIdle).
    void releaseMemoryOnceIdle();
    bool m_workersWereBusy = false;

    // --- tchk: target checks ---
    // Milliseconds of a monotonic clock that times the checks' status polls
    // (tests advance their own with waitMs).
    virtual qint64 checkClockMs();
    // --- end tchk ---

    // --- disp: the dispatcher's passes ---
    // True when a conversion-side job was handed to a worker (or its start
    // declined); the call then ends.
    bool dispatchConversion();
    void dispatchTransfer();
    // Prepares the chosen step on `worker`; its target check then runs off
    // the GUI thread and starts it when it passes.
    void startTransfer(CFullTask *entry, CTask *step, CTransferThread *worker);
    void startTargetCheck(CFullTask *entry, CTask *step, CTransferThread *worker, CDevice *device, DeviceLink *link);
    void finishTargetCheck(quint64 number, const TargetCheckOutcome &outcome);
    // Stops a running check, waits for its thread and frees its worker; its
    // result is dropped.
    void abandonTargetCheck();
    void launchTransfer(CTask *step, CTransferThread *worker);
    bool conversionWorkersIdle() const;
    // The conversion worker reads its source from a Z4 unit.
    bool conversionReadsFromUnit() const;
    int busyTransferCount() const;
    // --- end disp ---

    // --- cmds: the commands of one step ---
    void cancelTask(CFullTask *ft, CTask *step);
    // For a step whose task file is gone: true while a worker holds it or
    // its entry, and then the worker running it is told to stop.
    bool holdVanishedStep(CFullTask *ft, CTask *step);
    void restartTask(CFullTask *ft, CTask *step);
    void restartTransferTask(CTask *step, const QString &dbType);
    // True when the step's task file was deleted; false while a worker runs
    // it or when the file could not be deleted.
    bool deleteTask(CFullTask *ft, CTask *step, const QString &dbFolder);
    // Removes the temporary clip folder of an entry the crash repair failed.
    void removeCrashedWorkFolder(CFullTask *ft);
    // --- end cmds ---

    // Sets a worker's window and connects its database signals.
    void wireWorker(CWorkerThread *worker);

    // Workers (owned). Each is made by its own library; until then the slot
    // stays empty and every operation here finds it absent.
    CWorkerThread *m_pConvertThread = nullptr;
    CWorkerThread *m_pCopyThread = nullptr;
    CWorkerThread *m_pExportThread = nullptr;
    CWorkerThread *m_pAudioDubThread = nullptr;
    std::array<CWorkerThread *, 5> m_pTransferThreads {};
    CWorkerThread *m_pAudrix = nullptr;

private:
    // Runs `change` on the GUI thread with the task list locked, after every
    // change queued before it.
    void queueListChange(std::function<void()> change);
    void applyListChanges();
    void applyFullTaskUpdate(const QString &identifier, const QString &uuid, const QStringList &texts);

    std::unique_ptr<Ui::MainWindow> ui;
    std::unique_ptr<DropZone> m_pDropZone;
    const int m_iWorkerMode;
    bool m_bShowWindow = false;
    CProfileManager m_profileManager;
    CDbManager m_dbManager;
    CTaskManager m_taskManager;
    bool m_bStartAtLogin = false;
    bool m_bDropBoxOnTop = true;
    QMutex m_mutex; // around the database manager in the two database slots
    DeviceManager m_deviceManager;
    QSystemTrayIcon *m_pTrayIcon = nullptr;
    QMenu *m_pTrayIconMenu = nullptr;
    QString m_qsTrayMessage;
    std::atomic<bool> m_autoClose { false };

    // The target check off the GUI thread: one at a time. Its worker is held
    // for its step (busy, the step set) while it runs, so the dispatcher
    // neither gives the worker nor starts the step elsewhere, a cancel and a
    // vanished task file reach the worker, and the step is not freed.
    struct RunningTargetCheck {
        quint64 number = 0;
        CFullTask *entry = nullptr;
        CTask *step = nullptr;
        CTransferThread *worker = nullptr;
        QString login;
        QString password;
        // It talks over a control link: the GUI thread leaves the links alone.
        bool usesLink = false;
        std::atomic<bool> stop { false };
        std::thread thread;
    };
    std::unique_ptr<RunningTargetCheck> m_targetCheck;
    quint64 m_targetChecks = 0;

    std::mutex m_changesMutex;
    std::vector<std::function<void()>> m_listChanges;
    bool m_retryArmed = false;
};

// --- cmds: drop-in watcher ---
// True when the file exists and its size reads the same before and after a
// pause of 3000 ms (`wait` takes the pause; by default the thread sleeps).
bool isFileReady(const QString &path);
bool isFileReady(const QString &path, const std::function<void(int)> &wait);
// --- end cmds ---
