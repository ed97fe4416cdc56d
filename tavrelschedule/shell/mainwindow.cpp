// The window's life: construction and destruction in both modes, stopping
// the workers, the report form, the database slots and the status setters.

#include "mainwindow.h"

#include "dropzone.h"
#include "ui_mainwindow.h"

#include "convert/convertthread.h"
#include "copy/copythread.h"
#include "dub/audiodubthread.h"
#include "dub/audrix.h"
#include "export/exportthread.h"
#include "transfer/transferthread.h"
#include "worker/workerthread.h"

#include "devices/comport.h"
#include "devices/devlink.h"
#include "platform/singleinstance.h"
#include "settings/report.h"
#include "settings/settings.h"
#include "tasks/task.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QProcess>
#include <QPushButton>
#include <QThread>
#include <QTimer>

MainWindow::MainWindow(QWidget *parent, int workerMode)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
    , m_iWorkerMode(workerMode)
    , m_dbManager(nullptr, nullptr, nullptr, nullptr, false)
    , m_taskManager(nullptr, CTaskManager::Program::Schedule)
{
    initShellResources();
    m_dbManager.setReducedForm(true);
    ui->setupUi(this);
    m_qsTrayMessage.clear();
    setWindowIcon(QIcon(QStringLiteral(":/images/TavrelSchedule.png")));
    // Read by the conversion worker's thread; the box itself is the GUI's.
    connect(ui->cbAutoClose, &QCheckBox::toggled, this, [this](bool on) { m_autoClose = on; });
    m_autoClose = ui->cbAutoClose->isChecked();

    // The import worker runs the one-shot jobs too.
    m_pConvertThread = new CConvertThread();
    wireWorker(m_pConvertThread);

    if (!m_iWorkerMode) {
        // Clips of another database or of a Korvel unit, and 3D splits.
        m_pCopyThread = new CCopyThread();
        wireWorker(m_pCopyThread);
        // The export worker reports statuses only; it adds no clips.
        m_pExportThread = new CExportThread();
        m_pExportThread->setParentWindow(this);
        m_pAudioDubThread = new CAudioDubThread;
        wireWorker(m_pAudioDubThread);
        // The dispatcher tells each transfer worker the window as it starts it.
        for (CWorkerThread *&t : m_pTransferThreads)
            t = new CTransferThread();
        m_pDropZone = std::make_unique<DropZone>(nullptr);
        connect(m_pDropZone->dropZone, &myDropBox::changed, this, &MainWindow::dropzone_addNewContents);
        m_pDropZone->lWarning->setText(QStringLiteral("Drag & drop might be disabled.<br> Please check documentation."));
        initPorts();
        openSerialLinks();
    }
    m_pAudrix = new Audrix;
    if (m_pAudrix)
        m_pAudrix->setParentWindow(this);
    m_taskManager.setVanishedStepHook([this](CFullTask *ft, CTask *step) { return holdVanishedStep(ft, step); });
}

MainWindow::~MainWindow()
{
    // A one-shot job may have changed the database: the main program reloads
    // its list on this, whether or not the job succeeded.
    if (m_iWorkerMode)
        MainWindow::sendToProgram(QStringLiteral("Tavrel.exe"), QStringLiteral("Tavrel_UpdateDB"), 500);
    MainWindow::cancelAllWorkers();
    m_bShowWindow = false;
    for (CWorkerThread **w : { &m_pCopyThread, &m_pConvertThread, &m_pExportThread, &m_pAudioDubThread }) {
        delete *w;
        *w = nullptr;
    }
    for (auto it = m_pTransferThreads.rbegin(); it != m_pTransferThreads.rend(); ++it) {
        delete *it;
        *it = nullptr;
    }
    delete m_pAudrix;
    m_pAudrix = nullptr;
    if (m_pTrayIcon)
        m_pTrayIcon->hide();
    if (!m_iWorkerMode) {
        closeAllLinks();
        closeAllPorts();
    }
    m_pDropZone.reset();
}

void MainWindow::wireWorker(CWorkerThread *worker)
{
    if (!worker)
        return;
    worker->setParentWindow(this);
    connect(worker, &CWorkerThread::updated_db, this, &MainWindow::myon_updated_db);
    connect(worker, &CWorkerThread::setLockDb, this, &MainWindow::myon_setLockDb);
}

void MainWindow::cancelAllWorkers()
{
    // A copy that downloads over FTP stops at its transfer's next callback
    // once the flag is set; it is waited for like the others, since a
    // running thread must not be destroyed.
    // A target check gives up at its next exchange.
    abandonTargetCheck();
    auto stop = [](CWorkerThread *worker) {
        if (!worker || !worker->isBusy())
            return;
        worker->cancelJob();
        worker->wait();
    };
    stop(m_pCopyThread);
    stop(m_pConvertThread);
    stop(m_pExportThread);
    stop(m_pAudioDubThread);
    for (CWorkerThread *t : m_pTransferThreads)
        stop(t);
}

// --------------------------------------------------------------- report form

void MainWindow::setAutoCloseChecked(bool on)
{
    ui->cbAutoClose->setChecked(on);
    m_autoClose = on;
}

void MainWindow::setShowTaskInformationsChecked(bool on)
{
    ui->cbShowTaskInformations->setChecked(on);
}

void MainWindow::on_cbShowTaskInformations_clicked()
{
    ui->gbTaskInformations->setVisible(ui->cbShowTaskInformations->isChecked());
    // The layouts learn of the change at once, so the shrink sees the new
    // smallest size.
    ui->gridLayout_3->activate();
    if (layout())
        layout()->activate();
    resize(0, 0);
}

QString MainWindow::cancelButtonText() const
{
    QPushButton *button = ui->pbCancel->button(QDialogButtonBox::Cancel);
    return button ? button->text() : QString();
}

void MainWindow::setCancelButtonText(const QString &text)
{
    auto apply = [this, text] {
        if (QPushButton *button = ui->pbCancel->button(QDialogButtonBox::Cancel))
            button->setText(text);
    };
    if (QThread::currentThread() == thread())
        apply();
    else
        QMetaObject::invokeMethod(this, apply, Qt::QueuedConnection);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (m_iWorkerMode && m_pConvertThread && m_pConvertThread->isBusy())
        event->ignore();
    else
        event->accept();
    saveDropBoxState();
}

void MainWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
}

void MainWindow::myon_updated_log()
{
    queueListChange([this] {
        if (CFullTask *ft = m_taskManager.fullTaskAt(0))
            m_taskManager.showTaskInfo(ui->teLog, ft, nullptr);
    });
}

// ------------------------------------------------------------ database slots

void MainWindow::myon_updated_db(const QStringList &folders)
{
    QMutexLocker locker(&m_mutex);
    if (!folders.isEmpty())
        m_dbManager.addFolders(folders);
    else if (m_dbManager.isDbListChanged())
        m_dbManager.load(QString(), nullptr, nullptr, false);
}

void MainWindow::myon_setLockDb(const QString &uuid, bool lock)
{
    QMutexLocker locker(&m_mutex);
    m_dbManager.setItemLocked(uuid, lock);
}

// ----------------------------------------------------------- status setters

void MainWindow::queueListChange(std::function<void()> change)
{
    {
        std::lock_guard<std::mutex> guard(m_changesMutex);
        m_listChanges.push_back(std::move(change));
    }
    if (QThread::currentThread() == thread())
        applyListChanges();
    else
        QMetaObject::invokeMethod(this, &MainWindow::applyListChanges, Qt::QueuedConnection);
}

void MainWindow::applyListChanges()
{
    // The list is locked by the status job for a pass, and by a load that
    // may be delivering this very event: try again shortly rather than wait.
    if (!m_taskManager.lock().tryLock()) {
        if (!m_retryArmed) {
            m_retryArmed = true;
            QTimer::singleShot(20, this, [this] {
                m_retryArmed = false;
                applyListChanges();
            });
        }
        return;
    }
    std::vector<std::function<void()>> changes;
    {
        std::lock_guard<std::mutex> guard(m_changesMutex);
        changes.swap(m_listChanges);
    }
    for (const auto &change : changes)
        change();
    m_taskManager.lock().unlock();
}

void MainWindow::setFullTaskStatus(const QString &identifier, const QString &status)
{
    if (identifier.isEmpty())
        return;
    const int listId = m_taskManager.taskListId();
    queueListChange([this, identifier, status, listId] {
        if (listId != m_taskManager.taskListId())
            return;
        for (int i = 0; i < m_taskManager.fullTaskCount(); ++i) {
            CFullTask *ft = m_taskManager.fullTaskAt(i);
            if (ft->identifier == identifier) {
                ft->status = status;
                return;
            }
        }
    });
}

void MainWindow::setTaskStatus(const QString &taskFilePath, const QString &status)
{
    if (taskFilePath.isEmpty())
        return;
    const int listId = m_taskManager.taskListId();
    queueListChange([this, taskFilePath, status, listId] {
        if (listId != m_taskManager.taskListId())
            return;
        for (int i = 0; i < m_taskManager.fullTaskCount(); ++i) {
            CFullTask *ft = m_taskManager.fullTaskAt(i);
            for (int j = 0; j < ft->taskCount(); ++j) {
                CTask *t = ft->taskAt(j);
                if (t->taskFilePath == taskFilePath) {
                    t->setStatus(status);
                    break;
                }
            }
        }
    });
}

// ----------------------------------------------------- desktop, replaceable

bool MainWindow::hasSystemTray() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

int MainWindow::showMessageBox(QWidget *parent, QMessageBox::Icon icon, const QString &title,
    const QString &text, const QStringList &buttons)
{
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    QList<QAbstractButton *> made;
    if (buttons.isEmpty())
        made << box.addButton(QMessageBox::Ok);
    for (const QString &b : buttons)
        made << box.addButton(b, made.isEmpty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
    box.exec();
    return int(made.indexOf(box.clickedButton()));
}

QString MainWindow::chooseDatabaseFolder()
{
    return QFileDialog::getExistingDirectory(
        nullptr, QStringLiteral("Please select existing/new database"), QString(), QFileDialog::ShowDirsOnly);
}

bool MainWindow::sendToProgram(const QString &channel, const QString &message, int timeoutMs)
{
    QtLocalPeer peer(nullptr, channel);
    return peer.sendMessage(message, timeoutMs);
}

bool MainWindow::startProgram(const QString &program, const QStringList &arguments)
{
    return QProcess::startDetached(program, arguments);
}

void MainWindow::showTrayBalloon(const QString &text, QSystemTrayIcon::MessageIcon icon)
{
    if (m_pTrayIcon)
        m_pTrayIcon->showMessage(QStringLiteral("Tavrel"), text, icon, 500);
}

void MainWindow::quitEventLoop(int code)
{
    QCoreApplication::exit(code);
}
