// Start-up of the executor and of the one-shot modes, and the task check.

#include "mainwindow.h"

#include "dropzone.h"
#include "ui_mainwindow.h"

#include "gui/stylesheet.h"
#include "settings/settings.h"
#include "settings/utils.h"

#include <QAction>
#include <QTimer>

#include <malloc.h>

bool MainWindow::startExecutor(bool showMainProgram)
{
    if (m_iWorkerMode) {
        setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint);
        setWindowTitle(QStringLiteral("Velmora plugin"));
        connect(&m_taskManager, &CTaskManager::updated_fulltask, this, &MainWindow::myon_updated_fulltask);
        if (m_bShowWindow) {
            show();
            connect(&m_taskManager, &CTaskManager::updated_log, this, &MainWindow::myon_updated_log);
        }
    } else {
        createTrayActions();
        createTrayIcon();
    }

    globalSettings().setValue(QStringLiteral("/settings/Version"), QString::fromLatin1(CSettings::kVersion));
    if (!globalSettings().load(true, true)) {
        showMessageBox(nullptr, QMessageBox::Critical, QStringLiteral("TavrelSchedule"),
            QStringLiteral("Cannot read application settings."));
        return false;
    }

    if (!m_iWorkerMode)
        restoreDropBoxState();

    on_cbShowTaskInformations_clicked();

    if (!m_iWorkerMode) {
        reloadDeviceList();
        if (!chooseStartupDatabase(false))
            return false;
        m_bStartAtLogin = isStartAtLoginSet();
        if (m_pStartAtStartupAction)
            m_pStartAtStartupAction->setChecked(m_bStartAtLogin);
        hide();

        m_qsTrayMessage = QStringLiteral("Checking database...");
        showTrayBalloon(m_qsTrayMessage, QSystemTrayIcon::Information);
        m_dbManager.load(globalSettings().databaseFolder(), nullptr, nullptr, false);

        m_qsTrayMessage = QStringLiteral("Loading tasks...");
        showTrayBalloon(m_qsTrayMessage, QSystemTrayIcon::Information);
        QString tasks = globalSettings().tasksFolder();
        m_taskManager.loadTasks(tasks);
        processTaskCommands(true);
    }

    // The main program is shown only once the task files are in.
    if (showMainProgram)
        OnIconTrayShowVelmoraTavrel();

    // In the one-shot modes no database is open yet: the type is empty.
    m_profileManager.load(globalSettings().profilesFolder(), m_dbManager.dbType());

    if (!m_iWorkerMode) {
        m_pTaskTimer = new QTimer(this);
        connect(m_pTaskTimer, &QTimer::timeout, this, &MainWindow::OnCheckTask);
        m_pTaskTimer->start(3000);
        m_pDropInTimer = new QTimer(this);
        connect(m_pDropInTimer, &QTimer::timeout, this, &MainWindow::OnCheckDropInFolder);
        m_pDropInTimer->start(7500);
        // The clock is not started yet, so this first check is a full pass.
        if (!OnCheckTask())
            return false;
    }

    m_fullPassClock.start();
    return true;
}

void MainWindow::loadStyleSheet()
{
    applyStyleSheet(QStringLiteral(":/style/black.qss"));
}

bool MainWindow::OnCheckTask()
{
    if (!m_fullPassClock.isValid() || m_fullPassClock.elapsed() > 19999) {
        m_fullPassClock.start();
        processTaskCommands(true);
    } else {
        processTaskCommands(false);
    }
    dispatchTasks();
    updateTrayStatus();
    releaseMemoryOnceIdle();
    return true;
}

void MainWindow::releaseMemoryOnceIdle()
{
    // The allocator keeps what the threads of a job freed, for their next
    // allocations; an executor that then waits for work all day would hold
    // a job's peak. Given back when the last worker is done, not while one
    // runs.
    const bool busy = !conversionWorkersIdle() || busyTransferCount() > 0;
    if (m_workersWereBusy && !busy)
        ::malloc_trim(0);
    m_workersWereBusy = busy;
}

void MainWindow::waitMs(int milliseconds) { sleepMs(milliseconds); }
