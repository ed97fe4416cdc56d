#pragma once

// Tavrel's main window: the form with its three pages, the open clip
// database, the task list, the device list and the three polling timers,
// the messages of the other programs on the "Tavrel.exe" channel, the saved
// window state and the interface state derived from the selected unit.

#include "shell/dialoghost.h"
#include "ui_mainwindow.h"

#include "devices/devicemanager.h"
#include "settings/profilemanager.h"

#include <QMainWindow>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <atomic>
#include <functional>

class CDbManager;
class CFullTask;
class CTask;
class CTaskManager;
class DeviceClip;
class DlgAudioDubbing;
class DlgDbInfos;
class DlgExport;
class DlgMerge;
class DlgMergeLeftRight;
class DlgDeviceStatus;
class DlgKorvelSettings;
class DlgLocate;
class DlgSendCommand;
class DlgZ4Settings;
class QListWidgetItem;
class QMenu;
class QProgressDialog;
class QTableWidgetItem;
class QTreeWidgetItem;
class QTimer;
class QSplashScreen;
class QUrl;
class myCDB;

class MainWindow : public QMainWindow, public Ui::MainWindow, public DialogHost
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Enables and shows the buttons, actions and pages for the selected
    // unit, the selections and the database type. Reads memory only.
    void updateUiState();
    // The controls of the device pane that updateUiState shows only for a
    // current unit (of some type), hidden while none is.
    QList<QWidget *> unitControls() const;
    // Moves the window to the middle of its screen.
    void centerOnScreen();
    bool saveDeviceList(const QString &path, bool force);
    // The window-state file "<settings folder>/Tavrel.ini".
    static QString windowStateFile();

    DeviceManager *hostDeviceManager() override { return &deviceManager; }
    CDevice *hostCurrentDevice() override { return deviceManager.currentDevice(); }
    QString hostDatabaseType() const override;
    CDbManager *hostDbManager() override { return dbManager; }
    CTaskManager *hostTaskManager() override { return taskManager; }

    CProfileManager profiles;
    CDbManager *dbManager = nullptr;
    CTaskManager *taskManager = nullptr;
    DeviceClip *selectedDeviceClip = nullptr;
    QListWidgetItem *selectedPlaylistItem = nullptr;
    DeviceManager deviceManager;
    bool deviceStatusHold = false;
    int tcOffsetRateIndex = 0;
    QProcess *childProcess = nullptr;
    QTimer *connectionTimer = nullptr;
    QTimer *deviceStatusTimer = nullptr;
    QTimer *eventTimer = nullptr;
    bool startupDone = false;
    bool duplicateCheckRunning = false;
    QStringList clipIdCandidates;
    QString cplPlaylistFile;
    bool logPaneVisible = false;
    bool playlistTableEditable = false;
    bool thumbnailQuestionAsked = false;
    int clipFrameRate = 0;
    int pollGroupIndex = -1;
    int pollDeviceIndex = -1;
    QString playlistName;
    QString playlistOptions[3];
    DlgLocate *dlgLocate = nullptr;
    DlgZ4Settings *dlgZ4Settings = nullptr;
    DlgKorvelSettings *dlgKorvelSettings = nullptr;
    DlgDeviceStatus *dlgDeviceStatus = nullptr;
    DlgSendCommand *dlgSendCommand = nullptr;
    QMenu *databaseMenu = nullptr;
    QMenu *taskMenu = nullptr;
    QMenu *deviceClipMenu = nullptr;
    QAction *action_priority_low = nullptr;
    QAction *action_priority_normal = nullptr;
    QAction *action_priority_high = nullptr;

    // Device pane operations the pane's shares call on one another.
    void resetDevicePane();
    void clearDeviceClipPane();
    void fillDeviceTree();
    void loadKorvelThumbnail(CDevice *device, const QString &clipName);
    bool loadKorvelSettingsFromDevice(CDevice *device);
    void updateDeviceStatus();
    void refreshDeviceClipList();
    void setClipListHeader();
    DeviceClip *findDeviceClip(const QString &text);
    void fillDevicePlaylistList();
    void showDeviceInfo();
    void readNewRecordingSettings();
    // Reads of a cinema server's own information, off the GUI thread; the
    // latest request is the only one whose answer is shown.
    std::atomic<quint64> unitInfoRequest{0};
    QThreadPool unitInfoPool;
    // The clip list of a cinema server or QRT unit, read the same way: once
    // per request, the latest one shown, its progress behind a dialog whose
    // Cancel ends the scan with the playlists read so far.
    void startServerClipScan(CDevice *device);
    void showServerClipScanProgress(quint64 request, int done, int count);
    void finishServerClipScan(quint64 request, const QString &name, const QString &ip, const QVector<DeviceClip> &clips);
    std::atomic<quint64> serverClipRequest{0};
    std::atomic<quint64> serverClipCancelled{0};
    // The request whose list has not come yet; 0 when none.
    quint64 serverClipPending = 0;
    QPointer<QProgressDialog> serverClipDialog;
    QThreadPool serverClipPool;

    // Database pane operations the pane's shares call on one another.
    // Appends the clips of a device playlist or CPL playlist file to its table.
    void readPlaylistFile(const QString &path);
    // Writes tableCPL to a CPL playlist file; true when written.
    bool writeCplPlaylistFile(const QString &path);
    void swapTableRows(QTableWidget *table, int rowA, int rowB);
    // Starts TavrelTransfer with these arguments as the window's one child;
    // false, after telling the user, when refused or not started.
    bool startTransferChild(const QStringList &arguments);

public slots:
    virtual void OnDuplicate();
    virtual void OnSplit();
    virtual void OnAudioDubbing();
    void OnMerge();
    void myon_messageReceived(const QString &str);
    void OnTimerCheckEvents();
    void OnTimerUpdateDeviceStatus();
    void OnSetTaskPriorityLow();
    void OnSetTaskPriorityNormal();
    void OnSetTaskPriorityHigh();
    void change_timer_state(bool bStart);
    void on_tabWidget_currentChanged(int index);
    virtual void OnTimerUpdateConnectionStatus();
    virtual void ExtProcessExited(int exitCode, QProcess::ExitStatus exitStatus);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void changeEvent(QEvent *event) override;

    // The three polling timers, with the window as parent, not started.
    void createTimers();

private slots:
    void on_tablePl_itemChanged(QTableWidgetItem *item);
    void on_pbUpdateDeviceClipList_clicked();
    void on_twDevice_itemClicked(QTreeWidgetItem *item, int column);

private:
    // Menu actions run on triggered(); the handlers keep the names they were
    // known by (on_<action>_activated).
    void connectActionHandlers();
    void on_action_Quit_activated();
    void on_action_About_activated();
    void on_action_Logo_manager_activated();
    void on_action_Device_status_activated();
    void on_action_Send_command_activated();

    // The texts and lists the constructor puts over the form's; applied
    // again after a language change has put the form's back.
    void applyFormReplacements();
    void fillRecordSettingsLists();

    bool hasCurrentDatabaseClip() const;

    // Device status panel, clip list and transport, device clip views
public:
    // The description of the unit's loaded clip (the "Info" page).
    void showDeviceClipInfo();
    // Rebuilds the clip tree and the playlist editor's clip table from the
    // current unit's clip list, marking the clip loaded on the unit. An
    // empty list is read first (a cinema server's unless its reading is on
    // its way), unless `rescanEmpty` is false.
    void fillDeviceClipViews(bool rescanEmpty = true);

private slots:
    void on_twDevice_itemSelectionChanged();
    void on_lwClipList_itemClicked(QTreeWidgetItem *item, int column);
    void on_lwClipList_itemDoubleClicked(QTreeWidgetItem *item, int column);
    void on_lwClipList_itemSelectionChanged();
    void on_tabClip_currentChanged(int index);
    void on_pbLoadClip_clicked();
    void on_pbDeleteClip_clicked();
    void on_pbPlay_clicked();
    void on_pbStop_clicked();
    void on_pbStart_clicked();
    void on_pbEnd_clicked();
    void on_pbLocate_clicked();
    void on_cbRemoteLocal_activated(int index);

private:
    void connectDeviceClipActions();
    void on_action_Update_clip_list_activated();
    void on_action_Load_selected_clip_activated();
    void on_action_Delete_selected_clip_activated();
    void on_action_Goto_start_activated();
    void on_action_Goto_end_activated();
    void on_action_Play_activated();
    void on_action_Stop_activated();
    // The connected, current unit, or null.
    CDevice *connectedDevice() const;
    // The clip's row in lwClipList; null when it has none (any more).
    QTreeWidgetItem *deviceClipRow(const DeviceClip &clip) const;
    // selectedDeviceClip when it still points into the current unit's list.
    DeviceClip *currentDeviceClip() const;
    void setPlaylistColumnHeader();
    // The column titles that depend on the unit, after a language change.
    void retranslateDevicePane();
    // Unit playlists, unit information and recording settings, transfer watch
public:
    // Offers each row of the playlist table that may be renumbered the event
    // numbers that no other row and no segment of the unit uses.
    virtual void refreshEventNumberChoices();
    // Marks the units that running tasks send clips to or read clips from;
    // false, doing nothing, when the open database is not a Z4 one.
    virtual bool checkEvents();
    // A Z4 unit's playlists rebuilt from its segments' next and previous
    // numbers.
    static void rebuildZ4Playlists(CDevice *device);

private slots:
    void on_pbUpdateNewRecSettings_clicked();
    void on_item_8_0_activated(int index);
    void on_item_8_1_activated(int index);

private:
    void showOutputSettings(CDevice *device);

    // Device tree and list, connection polling, Korvel file exchanges and
    // device list editing.
public:
    // Reads the device list file of the settings; up to ten tries.
    bool loadDeviceList();
    // One step of the connection poll: a few units of one group per tick.
    void updateConnectionStatus();
    virtual void rememberDeviceExpandState(QTreeWidgetItem *item, bool expanded);
    virtual bool isDeviceUsedByTasks(const CDevice *device);
    virtual bool isGroupUsedByTasks(const CGroup *group);
    // The local wall-clock time that names a folder of fetched unit logs.
    virtual QDateTime currentLocalTime() const;
    // FTP port of the Korvel units (the protocol's port; tests use their own).
    quint16 korvelFtpPort = 21;
    // Pause after a failed read of the device list.
    int deviceListRetryMs = 200;
    // The unit the Z4 settings dialog last loaded its pages from.
    QString z4SettingsUnitName;
    QString z4SettingsUnitIp;

private slots:
    void on_twDevice_itemExpanded(QTreeWidgetItem *item);
    void on_twDevice_itemCollapsed(QTreeWidgetItem *item);
    void on_action_Display_only_devices_compatible_with_database_toggled(bool checked);
    void on_pbNewGroup_clicked();
    void on_pbEdit_clicked();
    void on_pbNewDevice_clicked();
    void on_pbRemove_clicked();
    void on_pbDeviceSettings_clicked();

private:
    void connectDeviceListActions();
    void pollDeviceConnection(CDevice *device, bool *rebuildTree, bool *saveList, bool *reloadClips);
    void on_action_New_group_activated();
    void on_action_New_device_activated();
    void on_action_Remove_activated();
    void on_action_Edit_activated();
    void on_action_IP_address_activated();
    void on_action_Firmware_update_activated();
    void on_action_Device_settings_activated();
    void on_action_Retrieve_log_files_from_Korvel_activated();
    void on_action_Date_and_time_settings_activated();

    // Database pane: clip list, filter, clip properties and removal
public:
    // "hh:mm:ss" from a duration edit's text: blanks read as 0, each part
    // capped at 23, 59 and 59.
    static QString normalizedFilterTime(const QString &text);
    // Hands the filter box's criteria to the database manager.
    void applyDatabaseFilter();
    virtual void editClipProperties(const QString &folder);
    // A clip ID as stored: eight upper-case characters, padded with blanks.
    static QString normalizedClipId(const QString &id);
    bool isClipOnCompositionPlaylist(const QString &uuid) const;
    bool isClipIdTakenByTask(const QString &id, const QString &uuid) const;

public slots:
    void OnProperties();

private slots:
    void on_checkBDuration_toggled(bool on);
    void on_cboxCat_clicked();
    void on_cboxPriority_clicked();
    void on_cboxFormat_clicked();
    void on_checkBDate_clicked();
    void on_edFrom_textChanged(const QString &text);
    void on_edTo_textChanged(const QString &text);
    void on_pbSort_clicked();
    void on_pbProperties_clicked();

protected:
    // Runs the properties dialog modally; true when it was accepted.
    virtual bool runClipPropertiesDialog(DlgDbInfos *dialog);

private:
    void connectDatabasePaneActions();
    void on_action_Clear_selection_activated();

    // Database pane: clip list, context menu, thumbnails, refresh, export and merge tasks
public:
    // Makes the thumbnail files of the listed clips that have none, after
    // asking once per run.
    virtual void createMissingThumbnails();
    void UpdateCollapseExpandStateDb(QTreeWidgetItem *item, bool expanded);
    // The first listed clip whose row is `item`, or null.
    myCDB *clipOfRow(const QTreeWidgetItem *item) const;

public slots:
    void myon_updated_dblist();
    void on_pbRemoveSelectionFromDb_clicked();
    void on_pbExport_clicked();
    void on_pbMerge_clicked();

private slots:
    void on_lwDb_itemClicked(QTreeWidgetItem *item, int column);
    void on_lwDb_itemSelectionChanged();
    void on_lwDb_customContextMenuRequested(const QPoint &pos);
    void on_lwDb_itemDoubleClicked(QTreeWidgetItem *item, int column);
    void on_lwDb_itemExpanded(QTreeWidgetItem *item);
    void on_lwDb_itemCollapsed(QTreeWidgetItem *item);
    void on_pbRefreshDb_clicked();
    void on_action_Show_Hide_thumbnails_toggled(bool on);

protected:
    // Modal runs of the pane's menu and dialogs; tests answer in their place.
    virtual void runDatabaseMenu(const QPoint &globalPos);
    virtual bool runExportDialog(DlgExport *dialog);
    virtual bool runMergeLeftRightDialog(DlgMergeLeftRight *dialog);
    virtual bool runMergeDialog(DlgMerge *dialog);

private:
    void connectDatabaseListActions();
    // (end of list pane block)

    // Database pane: hand-offs to TavrelTransfer, import from a unit, split and dubbing
public:
    // Media files for TavrelTransfer to import: by message when it runs,
    // else as the arguments of a new child.
    void addFilesThroughTransfer(const QStringList &paths);
    // A TavrelTransfer answers on its channel, or the window's child lives.
    bool isTransferRunning();

private slots:
    void on_pbTransfertToTavrel_clicked();
    void on_pbAddClipToDb_clicked();
    void on_pbDuplicate_clicked();
    void on_pbImportToDatabase_clicked();
    void on_pbSplit_clicked();
    void on_pbAudioDubbing_clicked();
    void on_action_Send_to_Velmora_devices_triggered();
    void on_action_Add_to_database_triggered();
    void on_action_Duplicate_triggered();
    void on_action_Import_to_database_triggered();
    void on_action_Split_triggered();
    void on_action_Audio_dubbing_triggered();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    // Runs the audio dubbing dialog modally; true when it was accepted.
    virtual bool runAudioDubbingDialog(DlgAudioDubbing *dialog);

private:
    // Starts the program of the settings as the window's child, without
    // the presence test.
    bool launchTransferChild(const QStringList &arguments);
    // Sends the paths in "-add" messages; false, after telling the user,
    // when one was not taken.
    bool sendFilesToTransfer(const QStringList &paths);
    // TavrelTransfer holds its drop lock.
    static bool isDropLocked();
    // (end of hand-off block)

    // Database pane: playlist files and clip removal
public:
    // Writes tablePl as a device playlist file; true when written. Tells the
    // user and writes nothing when a row's clip is not on the unit.
    bool writeDevicePlaylistFile(const QString &path);

    // (end of playlist block)

    // Database pane: composition playlist and CPL composition
public:
    // Shows or hides the pane as its menu action is ticked, and stores that.
    void on_action_Show_Hide_CPL_playlist_activated();

public slots:
    // Asks for a file and writes the table to it; also run by the send.
    virtual void on_pbSaveAsCPL_clicked();

protected:
    // Hands the playlist file to TavrelTransfer as the window's child.
    virtual bool startCplTransfer(const QStringList &arguments);

private slots:
    void on_action_Show_Hide_CPL_playlist_triggered();
    void on_pbMoveUpCPL_clicked();
    void on_pbMoveDownCPL_clicked();
    void on_pbRemoveClipCPL_clicked();
    void on_pbClearCPL_clicked();
    void on_tableCPL_cellClicked(int row, int column);
    void on_pbLoadCPL_clicked();
    void on_pbTransfertCPLToTavrel_clicked();
    void on_pbExportCPL_clicked();
    void on_pbAddToCPL_clicked();

private:
    // Removes every row of tableCPL, last first.
    void removeAllCplRows();
    // (end of composition block)

    // Unit playlists: Korvel playlists on the unit and playlist durations
    // (korvelplaylists.cpp, playlistedit.cpp)
public:
    // Rewrites every playlist row's duration from its in and out points (and,
    // on a Korvel unit, its loop count).
    virtual void updatePlaylistDurations();
    // Pause between two listings while the unit takes a playlist (tests
    // shorten it).
    int playlistPollMs = 500;

private slots:
    void on_lvPlaylist_itemClicked(QListWidgetItem *item);
    void on_lvPlaylist_itemDoubleClicked(QListWidgetItem *item);
    void on_pbGet_clicked();
    void on_pbSavePlaylist_clicked();
    void on_pbSend_clicked();
    void on_pbDelete_clicked();
    void on_pbUpdate_clicked();
    void on_pbStart_2_clicked();
    void on_pbEnd_2_clicked();
    void on_tablePl_cellChanged(int row, int column);
    void on_pbClear_clicked();

private:
    // Lists the unit's playlists until their number differs from `noted`,
    // at most 31 times; `pauseFirst` pauses before each listing, else after.
    void waitForPlaylistCount(int noted, bool pauseFirst);
    // Deletes the playlist the unit lists as `lookup`, then lists them again.
    void deleteUnitPlaylist(CDevice *device, const QString &lookup);
    // (end of Korvel playlist block)

    // Unit playlists: Z4 segment playlists and the playlist table
    // (z4playlists.cpp, playlisttable.cpp)
public:
    // Writes the playlist table to the selected Z4 unit as segments; false
    // only when two rows share a segment number (nothing written).
    virtual bool writeZ4Playlist();
    // The Z4 branches of the playlist list's slots.
    void openZ4Playlist(QListWidgetItem *item);
    void startZ4Playlist();
    void deleteZ4Playlists(const QList<QListWidgetItem *> &items);
    // Inserts the clip of the clip table's row into the playlist table at
    // `position`.
    void insertPlaylistClip(int clipRow, int position);
    // Loop cells editable or not, and the edit mode recorded.
    void setPlaylistEditMode(bool on);
    // Greys the clip table's clips that do not match the playlist's first
    // clip.
    void markIncompatibleClips();

protected:
    // Runs the in/out point dialog modally; true when it was accepted.
    virtual bool runTimecodeDialog(class DlgTimecode *dialog);

private slots:
    void on_pbInsertAbove_clicked();
    void on_pbInsertBelow_clicked();
    void on_tablePlClipList_cellDoubleClicked(int row, int column);
    void on_tablePlClipList_cellClicked(int row, int column);
    void on_pbMoveUp_clicked();
    void on_pbMoveDown_clicked();
    void on_pbRemoveClip_clicked();
    void on_pbNewPlaylist_clicked();
    void on_pbEditPlaylist_clicked();
    void on_pbAbortPlaylist_clicked();
    void on_tablePl_cellDoubleClicked(int row, int column);
    void on_tablePl_cellClicked(int row, int column);

private:
    // Plays one playlist row through the scratch segment.
    void previewZ4Row(int row, const DeviceClip &clip);
    // (end of Z4 playlist block)

    // Unit clip and recording commands (unitcommands.cpp)
public:
    // Pauses of the commands: before the clip list is read again after a
    // file was created, and before the applied recording settings are read
    // back.
    int createFileSettleMs = 500;
    int applySettleMs = 2000;

protected:
    // Modal runs of the commands' dialogs and of the clip list's menu; tests
    // answer in their place. True when the dialog was accepted.
    virtual bool runUnitCommandDialog(class QDialog *dialog);
    virtual void runClipListMenu(const QPoint &globalPos);

private slots:
    void on_pbCreateFile_clicked();
    void on_pbApplyNewRecSettings_clicked();
    void on_pbModifyTCOffset_clicked();
    void on_pbModifyAudioDelay_clicked();
    void on_lwClipList_customContextMenuRequested(const QPoint &pos);

private:
    // Page 8 of a Z4 unit as the settings dialogs hold it (byte 0 the page
    // number, byte n + 1 page byte n); false when no such page came back.
    static bool readRecordingPage(DeviceLink *link, quint8 record[15]);
    // Writes page bytes 0-11 of the record and has the unit apply them;
    // false unless both were taken.
    static bool writeRecordingPage(DeviceLink *link, const quint8 record[15]);
    class DlgZ4CreateFile *dlgZ4CreateFile = nullptr;
    // (end of unit command block)
    // Task pane: the task list, its selection and menu, the task actions
    // (owner: task pane share; bodies in tavrel/panes/taskpane.cpp)
public:
    // Makes sure TavrelSchedule runs: an empty message on its channel, and a
    // detached start from its configured path when nobody answers.
    void startDaemon();
    // The task manager's current job and step from a row of lvTask (none
    // deselects), then the buttons and the log pane.
    void selectTaskItem(QTreeWidgetItem *item);
    // Gives the job or step shown by `item` its expanded flag.
    virtual void rememberTaskExpandState(QTreeWidgetItem *item, bool expanded);
    // Rewrites the priority of the selected step, or of every step of the
    // selected job, while it is pending.
    virtual void setTaskPriority(const QString &priority);
    // Shows or hides the task information box, and stores that.
    void on_actionShow_Hide_log_information_activated();

public slots:
    void myon_updated_tasklist();
    void myon_updated_log();
    void on_pbRefreshTaskList_clicked();
    void on_pbRemoveDoneTask_clicked();
    void on_pbRemoveFailedTask_clicked();
    void on_pbRemoveCancelledTask_clicked();
    void on_pbRemoveTask_clicked();
    void on_pbCancelTask_clicked();
    void on_pbShowLogfile_clicked();

protected:
    // Modal run of the task context menu; tests answer in its place.
    virtual void runTaskMenu(const QPoint &globalPos);
    // Hands a task's log file to the desktop, `failed` running when nothing
    // opens it; tests record it instead.
    virtual void openTaskLogUrl(const QUrl &url, std::function<void()> failed);

private slots:
    void on_lvTask_itemExpanded(QTreeWidgetItem *item);
    void on_lvTask_itemCollapsed(QTreeWidgetItem *item);
    void on_lvTask_itemSelectionChanged();
    void on_lvTask_customContextMenuRequested(const QPoint &pos);
    void on_action_Show_log_triggered();
    void on_actionShow_Hide_log_information_triggered();
    void on_action_Display_warning_messages_toggled(bool checked);
    void on_action_Display_information_messages_toggled(bool checked);
    void on_action_Display_error_messages_toggled(bool checked);
    void on_actionDisplay_only_tasks_from_current_user_toggled(bool checked);
    void on_action_Remove_Task_triggered();
    void on_action_Cancel_triggered();
    void on_action_Remove_failed_task_s_triggered();
    void on_action_Remove_done_task_s_triggered();
    void on_action_Remove_cancelled_task_s_triggered();

private:
    // The task manager's signals to the pane's slots.
    void connectTaskPane();
    // One reload at a time: a reload asked for meanwhile runs after it.
    void reloadTaskList();
    // Writes "DeleteTask" into the own steps `pick` chooses; true when one
    // was written.
    bool deleteOwnSteps(const std::function<bool(const CFullTask *, const CTask *)> &pick);
    bool taskListReloading = false;
    bool taskListReloadPending = false;
    // (end of task pane block)

    // Database check and upgrade, clip uniqueness, task restart
    // (owner: task check share)
public:
    // Whether the database in `folder` may be opened: false for a type no
    // longer supported or when the user declines its upgrade. *upgrade is set
    // when opening it will upgrade it; the tasks on it have then been
    // cancelled or removed.
    bool checkDatabase(const QString &folder, bool *upgrade);
    // The database tab's label from the open database's type.
    void showDatabaseType();
    // Reports clips of the open database that share an ID or a title and
    // opens the properties of one of the two.
    virtual void checkClipUniqueness();
    void on_action_Restart_activated();
    // How long an upgrade waits for TavrelSchedule to take the tasks off the
    // database, and the pause after a pass that changed nothing; one tick of
    // the reboot wait (tests shorten them).
    int upgradeCleanupMs = 15000;
    int upgradeCleanupPauseMs = 1000;
    int rebootWaitTickMs = 1000;

public slots:
    // Puts the selected failed or cancelled job, or one step of it, back
    // into TavrelSchedule's queue.
    virtual void on_pbRestart_clicked();

protected:
    // Runs the reboot wait modally.
    virtual void runRebootWaitDialog(class DlgKorvelProgressWait *dialog);

private slots:
    void on_action_Restart_triggered();
    // (end of task check block)
    // Program start-up, manuals and side programs (owner: start-up share)
public:
    // The start-up sequence after the single-instance test: settings, device
    // list, tasks, database check and load, timers, TavrelSchedule. False
    // when the program cannot run.
    bool initialize(QSplashScreen *splash);
    // A start-up progress text, white in the top right corner.
    static void showSplashMessage(QSplashScreen *splash, const QString &text);
    // Hands a manual's file URL to the desktop; tests record it instead.
    std::function<bool(const QUrl &)> openManualUrl;

private:
    // Menu handlers, connected to triggered() by connectSideProgramActions.
    void on_action_VelmoraTavrel_manual_activated();
    void on_action_Korvel_manual_activated();
    void on_action_Z4_Quick_reference_activated();
    void on_actionStart_Sendrell_activated();
    void on_action_Profiles_activated();
    void connectSideProgramActions();
    void openManual(const QString &fileName);
    // The database part of the start-up; false when it must end at once.
    bool checkAndLoadStartupDatabase(QSplashScreen *splash);
    // Restores geometry, dock state and sort indicators; false without them.
    bool restoreWindowState();
    // (end of start-up block)

    // Options dialog run and database switch (owner: options share)
public:
    // Runs the options dialog and, when it accepted another database, switches
    // the window to it. True when it switched; for a database that passed the
    // check unchanged, true only during start-up. *daemonFlag is set to false
    // when this run started TavrelSchedule again, and is never set to true.
    bool runOptionsDialog(bool *daemonFlag);
    void on_action_Options_activated();
    // Waits of the stop of TavrelSchedule before a switch: the quit message,
    // the pause after it, each ping (tests shorten them).
    int daemonQuitTimeoutMs = 5000;
    int daemonQuitPauseMs = 1500;
    int daemonPingTimeoutMs = 1000;

protected:
    // Runs the options dialog modally; tests drive it in its place.
    virtual void runOptionsDialogModal(class DlgOption *dialog);

private slots:
    void on_action_Options_triggered();

private:
    // Quit message, pause, then empty pings until TavrelSchedule is silent.
    void stopDaemonForSwitch();
    // (end of options block)
};
