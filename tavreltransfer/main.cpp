// TavrelTransfer: one copy per user. A first start reads its mode and inputs,
// sets its window up and runs until the window closes; a second start hands
// its inputs to the running copy and ends.

#include "platform/platform.h"
#include "mainwindow.h"
#include "startup.h"

#include "gui/stylesheet.h"
#include "media/ffwrappers.h"
#include "picture/imagelib.h"
#include "platform/singleinstance.h"
#include "settings/settings.h"

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

int main(int argc, char **argv)
{
    tavrel::platform::ignoreSigpipe();
    QtSingleApplication app(tavreltransfer::kTransferChannel, argc, argv);
    // Decoded by Qt from the locale (UTF-8), so any path arrives intact.
    const tavreltransfer::StartCommand command = tavreltransfer::parseStartCommand(QCoreApplication::arguments());
    tavrel::platform::silenceStandardStreams();

    if (app.isRunning()) {
        return tavreltransfer::runSecondStart(
            command, [&app](const QString &message, int timeout) { return app.sendMessage(message, timeout); },
            nullptr);
    }

    auto window = std::make_unique<MainWindow>();
    globalSettings().initDefaults();
    globalSettings().loadQuickTimeLibrary();
    QObject::connect(&app, &QtSingleApplication::messageReceived, window.get(), &MainWindow::myon_messageReceived);
    applyStyleSheet();
    if (command.hasArguments) {
        image_lib_initialize(argv[0]);
        ffInitialize();
    }

    window->m_qsMode = command.mode;
    window->m_qsTaskType = command.taskType;
    if (!tavreltransfer::checkStartCommand(command, window.get()))
        return 0;
    if (!window->init(command.hasArguments))
        return 0;
    if (!tavreltransfer::buildStartSources(command,
            { &window->m_dbManager, &window->m_listSources, &window->m_profileManager, window.get() }))
        return 0;
    window->assignDefaultProfiles(0);
    window->scanSources(0);

    window->show();
    window->raise();
    window->buildStartSourceTree();
    window->setupForMode();
    window->m_bInitDone = true;
    // Requests that came while the window was being set up.
    window->serveAddRequests();

    QObject::connect(&app, &QGuiApplication::lastWindowClosed, &app, &QCoreApplication::quit);
    app.exec();
    const int code = window->m_iExitCode;
    window.reset();
    return code;
}
