#pragma once

// TavrelTransfer's window: the sources, the clip database manager, the
// profiles, the task list and the device list of one run.

#include "ui_mainwindow.h"

#include "clipdb/dbmanager.h"
#include "devices/devicemanager.h"
#include "settings/profilemanager.h"
#include "sources/jobmodel.h"
#include "tasks/taskmanager.h"

#include <QList>
#include <QMainWindow>
#include <QString>
#include <QStringList>

class QAction;
class QCloseEvent;
class QDockWidget;
class QEvent;
class QMenu;
class QTimer;

class MainWindow : public QMainWindow, public Ui::MainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // --- set-up and window state ---
    // Reads the settings, opens the database (or with `loadDatabase` false
    // only reads its type), loads devices, tasks and profiles and starts the
    // check timer. False after a failure; the window must then not be shown.
    bool init(bool loadDatabase);
    // Lays the window out for its mode and its sources at start and restores
    // the stored window state of that situation.
    void setupForMode();
    // The size of a start without a saved one.
    void resizeForFirstStart();
    // Key prefix of the window-state file for a mode, the number of sources
    // at start and the first source (null when there is none).
    static QString windowStateKeyPrefix(const QString &mode, int startSourceCount, const CMySource *first);
    // "<settings folder>/TavrelTransfer.ini".
    static QString windowStateFilePath();

    QString m_qsTaskType;
    QString m_qsMode;
    CDbManager m_dbManager;
    QList<CMySource *> m_listSources; // owned
    CProfileManager m_profileManager;
    int m_iExitCode = 0;
    bool m_bInitDone = false;
    int m_iTabInformation = 0;
    int m_iTabEncoding = 1;
    int m_iTabStereo = 2;
    int m_iTabScaling = 3;
    int m_iTabSequence = 4;
    int m_iTabTrimming = 5;
    int m_iTabExtras = 6;
    bool m_bRemovingSources = false;
    bool m_bSaveWindowState = true;
    QMenu *m_pSourceMenu = nullptr;
    int m_iStartSourceCount = 0;
    int m_iCurrentSource = -1;
    CTaskManager m_taskManager;
    DeviceManager m_deviceManager;
    QTimer *m_pCheckTimer = nullptr;
    CProfile *m_pCurrentProfile = nullptr;
    bool m_bApplyingProfile = false;
    qint64 m_lCurrentFrame = 0;
    bool m_bLoadingProfile = false;

    // Codec list of the encoding page for a database type, in list order.
    static QStringList codecsForDatabaseType(const QString &dbType);

public slots:
    void accept();
    void reject();
    void OnTimerCheckEvents();
    void on_actionQuit_triggered();
    void on_actionSummary_window_triggered();
    void on_actionTransfer_options_triggered();
    void on_actionProfile_encoding_options_triggered();
    void on_actionSource_list_triggered();
    void on_action_About_triggered();
    void on_actionDrop_window_triggered();
    void on_PbClose_clicked();
    void on_actionReset_window_positions_triggered();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // The option lists the window fills itself (the form's items replaced).
    void fillOwnLists();
    // The codec list and the rows that depend on the database type.
    void setupForDatabaseType();
    void setSourceTreeHeaders();
    // Hides a dock and takes its View action out of the menu.
    void hideDockWithAction(QDockWidget *dock, QAction *action);

public:
    // --- end set-up and window state ---

    // --- start-up modes and hand-off ---
    // Fills the source list once at start-up, in the order of the sources,
    // and selects what the mode starts with.
    void buildStartSourceTree();

public slots:
    // Writes the task files of the chosen sources, makes sure TavrelSchedule
    // runs and closes the window; a refused name or a failed write keeps it.
    void on_pbOk_clicked();

public:
    // --- end start-up modes and hand-off ---

    // --- source list, editing and default profiles ---
public:
    // Scans the sources from `first` to the end under a progress dialog;
    // a cancel drops the source being scanned and every later one.
    void scanSources(int first);
    // Appends the rows of the source at `index` to the source tree.
    void addSourceItem(int index);
    void refreshCurrentSourceItem();
    void refreshCurrentSourceViews();
    // The profile of every source from `first` on, by its kind and the
    // database type.
    void assignDefaultProfiles(int first);
    void selectSourceOfItem(QTreeWidgetItem *item);
    void updateErrorIndicator();
    // Keeps the error indicator as wide as its text: the style sheet's
    // minimum button width would let a narrow dock cut it.
    void fitErrorIndicator();
    void updateSummary();
    // Serves the waiting add requests in order once start-up has finished,
    // no scan runs and the drop lock could be taken.
    void serveAddRequests();
    // True while the window holds the drop lock.
    bool isDropLockHeld() const;

public slots:
    void myon_messageReceived(const QString &message);
    void dropzone_addNewContents(const QMimeData *data);
    void on_actionRemove_triggered();
    void on_twSrcList_itemSelectionChanged();
    void on_twSrcList_itemClicked(QTreeWidgetItem *item, int column);
    void on_twSrcList_itemChanged(QTreeWidgetItem *item, int column);
    void on_twSrcList_customContextMenuRequested(const QPoint &pos);
    void on_pbEditUsingNameConvention();
    void on_pbWarning_clicked();
    void on_twSrcList_itemDoubleClicked(QTreeWidgetItem *item, int column);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void appendSources(const QStringList &paths);
    void finishIntake(int first, int count);
    void chooseStreams(QTreeWidgetItem *row);
    bool takeDropLock();
    void releaseDropLock();
    QTimer *addRequestRetryTimer();
    QTimer *dropLockReleaseTimer();

    QList<QStringList> m_listAddRequests; // paths of the waiting requests
    bool m_bScanning = false;
    bool m_bServingAddRequest = false;
    class QtLockedFile *m_pDropLock = nullptr; // child of the window while held
    QTimer *m_pAddRequestRetry = nullptr;
    QTimer *m_pDropLockRelease = nullptr;

public:
    // --- end source list, editing and default profiles ---

    // --- forms and widgets ---
    // The form's texts again, for a language change: the combo boxes that
    // have items in the form get exactly those items back (the window refills
    // its own lists afterwards). Hides the form's own, which only renames.
    void retranslateUi(QMainWindow *window);
    void escapeDockTitles();
    // --- end forms and widgets ---

    // --- encoding options and options view ---
    // Reads the option pages into `profile`, its name from the name field.
    // False, with nothing read, when the name field is empty.
    bool gatherProfile(CProfile &profile);
    // Puts a profile into the option pages; false for null.
    bool showProfile(const CProfile *profile);
    // Every option change ends here: outside the edit mode the window leaves
    // the listed profile, the options go into the current source, and the
    // views follow.
    void onOptionChanged();
    void applyCodecChange(bool userAction);
    // Shows and enables what suits the database type, codec and source.
    void updateEncodingOptionsView();
    // Enables the profile buttons for the name field and `rowText`, the text
    // of the profile row that counts (current or first selected).
    void updateProfileButtons(const QString &rowText);

public slots:
    void on_cbFormat_activated(int index);
    void on_cbMXFpackaging_activated(int index);
    void on_cbGop_activated(int index);
    void on_cbEncode_activated(int index);
    void on_sbDuration_valueChanged(int value);
    void on_cbImportAlpha_clicked();
    void on_cbFormat_2_activated(int index);
    void on_cbInterlaced_clicked();
    void on_cbForceResolutionMode_activated(int index);
    void on_cbScaling_activated(int index);
    void on_sbWidth_valueChanged(int value);
    void on_sbHeight_valueChanged(int value);
    void on_sbCropLeft_valueChanged(int value);
    void on_sbCropTop_valueChanged(int value);
    void on_sbPadLeft_valueChanged(int value);
    void on_sbPadTop_valueChanged(int value);
    void on_cbConvertToInterlace_clicked();
    void on_cbTimeCodeDrop_clicked();
    void on_cbChroma_activated(int index);
    void on_cbConvertToXYZprime_clicked();
    void on_cbImport2398at24_clicked();
    void on_cbStretchFps_clicked();
    void on_cb10bits_activated(int index);
    void on_sbBitRateSD_valueChanged(int value);
    void on_sbBitRateHD_valueChanged(int value);

private:
    // A scale, crop or pad spin box's value into the current source.
    enum class GeometryValue { ScaleWidth, ScaleHeight, CropLeft, CropTop, PadLeft, PadTop };
    void applyGeometryValue(GeometryValue which, int value);

public:
    // --- end encoding options and options view ---

    // --- profiles and source switch ---
    // Rebuilds the profile table from the profiles folder and makes the row
    // of the current profile (or of the default profile) current, which
    // applies that profile to the window.
    void updateProfileList();
    // Shows the source at `index` (-1 for none) after storing the window's
    // options into the source it leaves; `force` shows the current source
    // again without storing.
    void setCurrentSource(int index, bool force);

public slots:
    void on_EdProfileName_textChanged(const QString &text);
    void on_pbAddProfile_clicked();
    void on_pbSaveProfile_clicked();
    void on_pbDeleteProfile_clicked();
    void on_pbSetDefaultProfile_clicked();
    void on_pbLoadProfile_clicked();
    void on_pbEditProfile_clicked();
    void on_pbImport_clicked();
    void on_pbExport_clicked();
    void on_lbProfile_itemClicked(QTableWidgetItem *item);
    void on_lbProfile_itemDoubleClicked(QTableWidgetItem *item);
    void on_lbProfile_itemSelectionChanged();

private:
    // The name of a profile that is about to name a file: false, after
    // telling the user, when it is not one plain file name.
    bool checkProfileFileName(const QString &name);
    QString firstSelectedProfileRow() const;
    bool isProfileListed(const QString &name) const;
    void endProfileEditMode();

public:
    // --- end profiles and source switch ---

    // --- destination and remote preview ---
public:
    // Fills `m_deviceManager` from the device list file, retrying briefly
    // while the main program rewrites it.
    bool loadDeviceList();
    // Rebuilds `lvUnits` for the database type; every unit starts unticked.
    void fillUnitsTree();
    // Records the expansion of a group or unit item for the next rebuild.
    void setUnitItemExpanded(QTreeWidgetItem *item, bool expanded);
    // Schedule, offset and ticked units of the current source.
    void showDestinationSettings();
    // Polls every unit and rebuilds the tree when any changed.
    void updateUnitConnections();
    // Loads the current source's clip on its Z4 unit and shows its first frame.
    void loadRemotePreview();
    void updatePreviewDisplay();

    // Port of the units' data channel for the preview (tests use their own).
    quint16 m_iPreviewDataPort = 5000;

public slots:
    void lvUnits_expanded(QTreeWidgetItem *item);
    void lvUnits_collapsed(QTreeWidgetItem *item);
    void on_lvUnits_itemClicked(QTreeWidgetItem *item, int column);
    void on_lvUnits_itemSelectionChanged();
    void on_pbApplySelectiontoAll_clicked();
    void on_pbUpdateConnectionStatus_clicked();
    void on_cbSchedule_clicked();
    void on_EdDateTime_dateTimeChanged(const QDateTime &dateTime);
    void on_cbTimeCodeOffset_clicked();
    void on_leTCOffset_editingFinished();
    void on_slider_movie_valueChanged(int value);
    void on_slider_movie_2_sliderPressed();
    void on_slider_movie_2_valueChanged(int value);
    void on_pbLocate_2_clicked();
    // The create/append choice stays hidden: every source creates a new clip.
    void gbZ4TRansfer_clicked(int id);

public:
    // --- end destination and remote preview ---

    // --- picture range, output preview and stereoscopic pairs ---
    // First and last picture, count, and the scale, crop and pad boxes of the
    // current source.
    void updatePictureRange();
    // Crop and pad upper limits from input 0's scale and probed size.
    void updateCropPadLimits();
    // Output size label and picture of the scaling page, while it is shown.
    void updateOutputPreview();
    // The picture last handed to the preview widget.
    QImage m_imgOutputPreview;

public slots:
    void on_pbChangefirstPicture_clicked();
    void on_pbChangeLastPicture_clicked();
    void on_tabWidgetEncodingOptions_currentChanged(int index);
    void on_cbStereoscopic_clicked();
    void gb3D_clicked(int id);
    // Return in the field or leaving it after an edit.
    void on_leLeftIdentifier_editingFinished();
    void on_leRightIdentifier_editingFinished();
    void on_pbBrowseRighteye_clicked();
    void on_cb3DMode_activated(int index);
    void on_cb3DaudioSel_activated(int index);

private:
    // Rescans input 0 after a new first (`first`) or last picture was chosen.
    void changePictureRange(bool first);
    void identifierEdited(bool left);

public:
    // --- end picture range, output preview and stereoscopic pairs ---
};
