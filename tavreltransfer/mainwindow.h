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

class QCloseEvent;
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

public slots:
    void accept();
    void reject();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

public:
    // --- end set-up and window state ---

    // --- start-up modes and hand-off ---
    // --- end start-up modes and hand-off ---

    // --- source list, editing and default profiles ---
    // --- end source list, editing and default profiles ---

    // --- forms and widgets ---
    // --- end forms and widgets ---
};
