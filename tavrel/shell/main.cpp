// Tavrel: one copy per user. A second start brings the running copy's
// window forward and ends; the first shows a splash screen while the
// libraries and the window start up, then runs until Quit or "Tavrel_quit"
// (SIGTERM and SIGINT end it the same way).

#include "platform/platform.h"
#include "shell/mainwindow.h"

#include "devices/z4data.h"
#include "gui/stylesheet.h"
#include "media/ffwrappers.h"
#include "picture/imagelib.h"
#include "platform/singleinstance.h"
#include "settings/settings.h"

#include <QFile>
#include <QPixmap>
#include <QSocketNotifier>
#include <QSplashScreen>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace
{

// TAVREL_STARTUP_TRACE names a file that gets one line per start-up text
// and the window's first state, so a test can follow a run it cannot see.
class StartupTrace
{
public:
    StartupTrace()
    {
        const QString path = qEnvironmentVariable("TAVREL_STARTUP_TRACE");
        if (!path.isEmpty()) {
            m_file.setFileName(path);
            if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append))
                m_file.setFileName(QString());
        }
    }
    void line(const QString &text)
    {
        if (!m_file.isOpen())
            return;
        m_file.write(text.toUtf8() + '\n');
        m_file.flush();
    }

private:
    QFile m_file;
};

} // namespace

int main(int argc, char **argv)
{
    const int stopSignals = tavrel::platform::catchStopSignals();
    tavrel::platform::ignoreSigpipe();
    QtSingleApplication app(QStringLiteral("Tavrel.exe"), argc, argv);
    // Before the window: a second copy must not open the serial links or
    // load the settings that the running one holds.
    if (app.isRunning()) {
        app.sendMessage(QStringLiteral("Tavrel_Wnd_visible"), 1000);
        return 0;
    }

    int code = -1;
    {
        MainWindow window;
        globalSettings().initDefaults();
        QObject::connect(&app, &QtSingleApplication::messageReceived, &window, &MainWindow::myon_messageReceived);

        StartupTrace trace;
        QObject::connect(&app, &QtSingleApplication::messageReceived, [&trace, &window](const QString &text) {
            trace.line(QStringLiteral("message %1 visible=%2 minimized=%3")
                           .arg(text, QString::number(int(window.isVisible())),
                               QString::number(int(window.isMinimized()))));
        });
        tavrel::platform::silenceStandardStreams();

        auto splash = std::make_unique<QSplashScreen>(QPixmap(QStringLiteral(":/images/SplashScreenTavrel.png")));
        QObject::connect(splash.get(), &QSplashScreen::messageChanged, [&trace](const QString &text) {
            trace.line(QStringLiteral("splash ") + text);
        });
        splash->show();
        MainWindow::showSplashMessage(splash.get(), QObject::tr("Starting application..."));
        QCoreApplication::processEvents();

        MainWindow::showSplashMessage(splash.get(), QObject::tr("Initializing image libraries..."));
        image_lib_initialize(argv[0]);
        applyStyleSheet();

        MainWindow::showSplashMessage(splash.get(), QObject::tr("Initializing video libraries..."));
        ffInitialize();
        sock_startup();

        if (!window.initialize(splash.get())) {
            trace.line(QStringLiteral("failed"));
            // The window goes before the application object.
            return -1;
        }

        const bool hidden = argc == 2 && std::strcmp(argv[1], "-hide") == 0;
        if (hidden)
            window.hide();
        else
            window.show();
        app.setQuitOnLastWindowClosed(false);
        splash->finish(&window);
        splash.reset();
        window.raise();
        // Only now: a "Tavrel_quit" handled before the loop runs would be lost.
        trace.line(hidden ? QStringLiteral("hidden") : QStringLiteral("shown"));

        // A stop signal (also one that came during the start-up) ends the
        // loop as "Tavrel_quit" does, so the window's destructor runs.
        std::unique_ptr<QSocketNotifier> stopNotifier;
        if (stopSignals >= 0) {
            stopNotifier = std::make_unique<QSocketNotifier>(stopSignals, QSocketNotifier::Read);
            QObject::connect(stopNotifier.get(), &QSocketNotifier::activated, &window, [&window, stopSignals] {
                tavrel::platform::drainStopSignals(stopSignals);
                window.myon_messageReceived(QStringLiteral("Tavrel_quit"));
            });
        }

        code = app.exec();
        sock_cleanup();
        trace.line(QStringLiteral("ended %1").arg(code));
    }
    return code;
}
