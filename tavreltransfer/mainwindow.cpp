#include "mainwindow.h"

#include "devices/comport.h"
#include "devices/devlink.h"

#include <QCloseEvent>
#include <QEvent>

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , m_dbManager(nullptr, nullptr, nullptr, nullptr, false)
    , m_taskManager(nullptr, CTaskManager::Program::Transfer)
{
    m_dbManager.setReducedForm(true);
    setupUi(this);
    m_qsTaskType = QStringLiteral("Import");
    m_qsMode = QStringLiteral("-add_and_sendto");
    initPorts();
    openSerialLinks();
}

MainWindow::~MainWindow()
{
    closeAllLinks();
    closeAllPorts();
    qDeleteAll(m_listSources);
    m_listSources.clear();
}

void MainWindow::accept()
{
    close();
}

void MainWindow::reject()
{
    m_iExitCode = -128;
    close();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    QMainWindow::closeEvent(event);
}

void MainWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslateUi(this);
}
