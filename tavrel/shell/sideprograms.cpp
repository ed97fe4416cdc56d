// The Help menu's manuals, the uploader Sendrell and the Profiles command
// (TavrelTransfer without arguments).

#include "shell/mainwindow.h"

#include "clipdb/dbmanager.h"
#include "gui/prompts.h"
#include "platform/platform.h"

#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace sideprograms
{

// The match is exact and case-sensitive, so an empty type counts as not Z4, and openManual then
// gets the other manual.
bool isZ4Type(const QString &type)
{
    return type == QLatin1String("Z4_UNCOMPRESSED") || type == QLatin1String("Z4_HD");
}

} // namespace sideprograms

void MainWindow::connectSideProgramActions()
{
    // Each row pairs a pointer to an action member with its handler. The action pointers are read
    // when the loop runs, so the window's actions must exist before this call. A second call would
    // connect every handler twice, and one click would then run it twice.
    const struct {
        QAction *Ui_MainWindow::*action;
        void (MainWindow::*handler)();
    } handlers[] = {
        { &Ui_MainWindow::action_VelmoraTavrel_manual, &MainWindow::on_action_VelmoraTavrel_manual_activated },
        { &Ui_MainWindow::action_Korvel_manual, &MainWindow::on_action_Korvel_manual_activated },
        { &Ui_MainWindow::action_Z4_Quick_reference, &MainWindow::on_action_Z4_Quick_reference_activated },
        { &Ui_MainWindow::actionStart_Sendrell, &MainWindow::on_actionStart_Sendrell_activated },
        { &Ui_MainWindow::action_Profiles, &MainWindow::on_action_Profiles_activated },
    };
    for (const auto &h : handlers)
        connect(this->*h.action, &QAction::triggered, this, h.handler);
}

void MainWindow::openManual(const QString &fileName)
{
    // A missing file or viewer is the desktop's to report.
    const QUrl url = QUrl::fromLocalFile(tavrel::platform::programFolder() + u'/' + fileName);
    // When openManualUrl is set it receives the URL instead of the desktop, so no viewer is
    // started from here.
    if (openManualUrl)
        openManualUrl(url);
    else
        tavrel::platform::openWithDesktop(url);
}

void MainWindow::on_action_VelmoraTavrel_manual_activated()
{
    openManual(QStringLiteral("Tavrel_UserManual_000488_v1_7.pdf"));
}

void MainWindow::on_action_Korvel_manual_activated()
{
    openManual(sideprograms::isZ4Type(hostDatabaseType()) ? QStringLiteral("Z4HD_User_Manual_000160_v5_0.pdf")
                                                          : QStringLiteral("KorvelManual_000105_v3_0.pdf"));
}

void MainWindow::on_action_Z4_Quick_reference_activated()
{
    // With any other database type the command does nothing and shows no message.
    if (sideprograms::isZ4Type(hostDatabaseType()))
        openManual(QStringLiteral("Z4quick440.pdf"));
}

void MainWindow::on_actionStart_Sendrell_activated()
{
    // Beside TavrelSchedule; started on its own, it outlives this program.
    const QString path = tavrel::platform::programFolder() + QStringLiteral("/Sendrell");
    actionStart_Sendrell->setEnabled(false);
    const QFileInfo info(path);
    // The checks run left to right, so a start is only tried on an existing executable file. A
    // missing file, a folder, a file without execute permission and a failed start all end in the
    // same message.
    const bool started = info.isFile() && info.isExecutable() && QProcess::startDetached(path, QStringList());
    actionStart_Sendrell->setEnabled(true);
    if (!started)
        gui::critical(this, QStringLiteral("Tavrel"), tr("Cannot execute Sendrell application"), QMessageBox::Ok);
}

void MainWindow::on_action_Profiles_activated()
{
    startTransferChild(QStringList());
}
