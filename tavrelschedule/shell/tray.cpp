// The tray: its actions, menu and icon, the messages to the main program and
// TavrelTransfer, start at log-on and the device list.

#include "mainwindow.h"

#include "dropzone.h"

#include "settings/settings.h"
#include "settings/utils.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QSaveFile>
#include <QSettings>

// Has to run before createTrayIcon, which puts these actions in the menu. The two check marks are
// copied from m_bDropBoxOnTop and m_bStartAtLogin here, so both flags must hold their values by
// then. Without a system tray no action is created, which is why other methods test the pointers
// first.
void MainWindow::createTrayActions()
{
    if (!hasSystemTray())
        return;
    const QString program = QStringLiteral("Tavrel");
    m_pShowAction = new QAction(QStringLiteral("Show %1").arg(program), this);
    connect(m_pShowAction, &QAction::triggered, this, &MainWindow::OnIconTrayShowVelmoraTavrel);
    m_pHideAction = new QAction(QStringLiteral("Hide %1").arg(program), this);
    connect(m_pHideAction, &QAction::triggered, this, &MainWindow::OnIconTrayHideVelmoraTavrel);
    m_pShowHideDropBoxAction = new QAction(QStringLiteral("Show/Hide %1").arg(QStringLiteral("Drop Box")), this);
    connect(m_pShowHideDropBoxAction, &QAction::triggered, this, &MainWindow::OnIconTrayShowHideDropBox);
    m_pAlwaysOnTopAction = new QAction(QStringLiteral("Always on top"), this);
    m_pAlwaysOnTopAction->setCheckable(true);
    m_pAlwaysOnTopAction->setChecked(m_bDropBoxOnTop);
    connect(m_pAlwaysOnTopAction, &QAction::triggered, this, &MainWindow::OnIconTrayAlwaysOnTopDropBox);
    m_pStartAtStartupAction = new QAction(QStringLiteral("Load %1 at startup").arg(program), this);
    m_pStartAtStartupAction->setCheckable(true);
    m_pStartAtStartupAction->setChecked(m_bStartAtLogin);
    connect(m_pStartAtStartupAction, &QAction::triggered, this, &MainWindow::OnIconTrayStartTavrelAtStartup);
    m_pQuitAction = new QAction(QStringLiteral("&Quit %1").arg(program), this);
    connect(m_pQuitAction, &QAction::triggered, this, &MainWindow::OnIconTrayQuit);
}

void MainWindow::createTrayIcon()
{
    // The quit action is the last one createTrayActions makes, so if it exists the others do too.
    if (!hasSystemTray() || !m_pQuitAction)
        return;
    // setContextMenu does not take ownership of the menu; the window does, as its parent.
    m_pTrayIconMenu = new QMenu(this);
    m_pTrayIconMenu->addAction(m_pShowAction);
    m_pTrayIconMenu->addAction(m_pHideAction);
    m_pTrayIconMenu->addSeparator();
    QMenu *dropBox = m_pTrayIconMenu->addMenu(QStringLiteral("Drop Box"));
    dropBox->addAction(m_pShowHideDropBoxAction);
    dropBox->addAction(m_pAlwaysOnTopAction);
    m_pTrayIconMenu->addSeparator();
    m_pTrayIconMenu->addAction(m_pStartAtStartupAction);
    m_pTrayIconMenu->addSeparator();
    m_pTrayIconMenu->addAction(m_pQuitAction);

    m_pTrayIcon = new QSystemTrayIcon(this);
    m_pTrayIcon->setContextMenu(m_pTrayIconMenu);
    connect(m_pTrayIcon, &QSystemTrayIcon::activated, this, &MainWindow::iconActivated);
    // Set before show(), because a tray icon without an image is not visible.
    m_pTrayIcon->setIcon(QIcon(QStringLiteral(":/images/tavrel_TaskRunning.png")));
    m_pTrayIcon->show();
}

void MainWindow::iconActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::DoubleClick)
        OnIconTrayShowVelmoraTavrel();
}

void MainWindow::OnIconTrayShowVelmoraTavrel()
{
    // A delivered message is enough; only when sending fails is the program started, with an
    // argument that asks it to show itself.
    if (sendToProgram(QStringLiteral("Tavrel.exe"), QStringLiteral("Tavrel_Wnd_visible"), 1000))
        return;
    startProgram(globalSettings().mainProgramPath(), { QStringLiteral("-show") });
}

void MainWindow::OnIconTrayHideVelmoraTavrel()
{
    sendToProgram(QStringLiteral("Tavrel.exe"), QStringLiteral("Tavrel_Wnd_hide"), 1000);
}

// The other two programs are told to quit first, while this one still runs. The results are
// ignored, so a failed message does not stop the quit.
void MainWindow::OnIconTrayQuit()
{
    sendToProgram(QStringLiteral("Tavrel.exe"), QStringLiteral("Tavrel_quit"), 1000);
    sendToProgram(QStringLiteral("TavrelTransfer.exe"), QStringLiteral("Tavrel_Transfer_quit"), 1000);
    saveDropBoxState();
    quitEventLoop(0);
}

void MainWindow::myon_messageReceived(const QString &message)
{
    if (message == QLatin1String("Tavrel_daemon_quit"))
        quitEventLoop(0);
}

void MainWindow::OnIconTrayShowHideDropBox()
{
    if (!m_pDropZone)
        return;
    // A drop zone that is embedded in another widget is not a window of its own: it is never
    // hidden here, only shown.
    if (m_pDropZone->isVisible() && m_pDropZone->isWindow())
        m_pDropZone->hide();
    else
        m_pDropZone->show();
}

void MainWindow::OnIconTrayAlwaysOnTopDropBox()
{
    // Qt flips a checkable action before it emits triggered, so isChecked() already gives the new
    // state.
    if (m_pAlwaysOnTopAction)
        m_bDropBoxOnTop = m_pAlwaysOnTopAction->isChecked();
    if (!m_pDropZone)
        return;
    // Read before the flags change, since the window may be created anew and lose its place.
    const QRect geometry = m_pDropZone->geometry();
    // setWindowFlags replaces the whole set, so the fixed-size hint is repeated in both branches.
    if (m_bDropBoxOnTop)
        m_pDropZone->setWindowFlags(Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint);
    else
        m_pDropZone->setWindowFlags(Qt::MSWindowsFixedSizeDialogHint);
    // Changing the flags hides the window.
    m_pDropZone->setGeometry(geometry);
    // This also brings up a drop box that was hidden before the click.
    m_pDropZone->show();
}

// ------------------------------------------------------------ start at log-on

QString MainWindow::autostartEntryPath()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative path in the variable counts as unset. With home /home/u the result is then
    // /home/u/.config/autostart/TavrelSchedule.desktop.
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart/TavrelSchedule.desktop");
}

// The two passes must stay in this order, because the second also doubles the backslashes that the
// first one added. The path /opt/a$b%c becomes "/opt/a\$b%c" after quoting and "/opt/a\\$b%%c" as
// the final value; a single backslash in the path ends up as four.
QString MainWindow::autostartExec(const QString &program)
{
    // The argument is quoted, with '"', '`', '$' and '\' escaped inside the
    // quotes; then the value's own escapes apply ('\' doubled, line ends
    // written as \n and \r), and '%' is doubled so it is no field code.
    QString quoted = QStringLiteral("\"");
    for (const QChar c : program) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    quoted += u'"';
    QString value;
    for (const QChar c : std::as_const(quoted)) {
        if (c == u'\\')
            value += QLatin1String("\\\\");
        else if (c == u'\n')
            value += QLatin1String("\\n");
        else if (c == u'\r')
            value += QLatin1String("\\r");
        else if (c == u'\t')
            value += QLatin1String("\\t");
        else if (c == u'%')
            value += QLatin1String("%%");
        else
            value += c;
    }
    return value;
}

// Decides by the first Exec line inside the [Desktop Entry] group; Exec lines of other groups are
// skipped. An empty value or a file that cannot be opened means not set. The program named there
// is not compared with this one.
bool MainWindow::isStartAtLoginSet()
{
    QFile file(autostartEntryPath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    bool inEntry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u'['))
            inEntry = line == QLatin1String("[Desktop Entry]");
        else if (inEntry && line.startsWith(QLatin1String("Exec=")))
            return !line.mid(5).trimmed().isEmpty();
    }
    return false;
}

// Changes only the flag and the check mark, not the file on disk. setChecked does not emit
// triggered, so this cannot call OnIconTrayStartTavrelAtStartup again.
void MainWindow::setStartAtLogin(bool on)
{
    m_bStartAtLogin = on;
    if (m_pStartAtStartupAction)
        m_pStartAtStartupAction->setChecked(on);
}

void MainWindow::OnIconTrayStartTavrelAtStartup()
{
    const QString path = autostartEntryPath();
    // The flag still holds the state from before the click, so false means the entry is to be
    // written.
    if (!m_bStartAtLogin) {
        // QSaveFile does not create missing folders, and a new account may have no autostart
        // folder yet.
        QDir().mkpath(QFileInfo(path).absolutePath());
        // The text goes to a temporary file that replaces the entry only at commit(), so an
        // interrupted write leaves no half entry.
        QSaveFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            const QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=TavrelSchedule\nExec=%1\n")
                                     .arg(autostartExec(QCoreApplication::applicationFilePath()));
            file.write(text.toUtf8());
            file.commit();
        }
    } else {
        QFile::remove(path);
    }
    setStartAtLogin(!m_bStartAtLogin);
}

// ---------------------------------------------------------------- device list

bool MainWindow::reloadDeviceList(const QString &)
{
    // Each failed try is followed by a pause, the last one too, so a list that never loads blocks
    // the caller for about two seconds plus the load times. The path is asked for again on each
    // try.
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (m_deviceManager.load(globalSettings().deviceListFile()))
            return true;
        sleepMs(200);
    }
    return false;
}
