// TavrelSchedule: the executor that runs the task queue from the tray, or
// one of the two one-shot modes a plug-in starts ("-export", "-merge"), or
// a maintenance option that acts and ends ("-init", "-quit").

#include "platform/platform.h"
#include "mainwindow.h"

#include "devices/z4data.h"
#include "media/ffwrappers.h"
#include "picture/imagelib.h"
#include "platform/singleinstance.h"
#include "settings/settings.h"

#include <QSocketNotifier>

#include <curl/curl.h>

#include <csignal>
#include <fcntl.h>
#include <malloc.h>
#include <memory>
#include <unistd.h>

namespace {

enum class Mode { Executor, Export, Merge };

constexpr int kExecutorArenas = 4;

} // namespace

int main(int argc, char **argv)
{
    const int stopSignals = tavrel::platform::catchStopSignals();
    tavrel::platform::ignoreSigpipe();

    const auto arg = [&](int i) { return i < argc ? QString::fromLocal8Bit(argv[i]) : QString(); };
    Mode mode = Mode::Executor;
    if (argc == 7 && arg(1) == QLatin1String("-export"))
        mode = Mode::Export;
    else if (argc == 12 && arg(1) == QLatin1String("-merge"))
        mode = Mode::Merge;

    QString identifier = QStringLiteral("TavrelSchedule.exe");
    QString exportTaskPath;
    QStringList mergeValues;
    bool showWindow = false;
    bool showLog = false;
    bool autoClose = false;
    bool extraFiles = false;
    if (mode == Mode::Export) {
        identifier = arg(2);
        exportTaskPath = arg(3).replace(u'\\', u'/');
        showWindow = arg(4) == QLatin1String("show_velmora_wnd=1");
        showLog = arg(5) == QLatin1String("show_velmora_log=1");
        autoClose = arg(6) == QLatin1String("autoclose=1");
    } else if (mode == Mode::Merge) {
        identifier = arg(2);
        for (int i = 3; i <= 7; ++i)
            mergeValues << arg(i);
        showWindow = arg(8) == QLatin1String("show_velmora_wnd=1");
        showLog = arg(9) == QLatin1String("show_velmora_log=1");
        autoClose = arg(10) == QLatin1String("autoclose=1");
        extraFiles = arg(11) == QLatin1String("extra_files=1");
    }
    const bool workerMode = mode != Mode::Executor;
    if (!workerMode) {
        // Every thread that codes gets an allocator arena of its own, and an
        // arena keeps what its threads freed for their next frames: a tray
        // program idle all day would hold the arenas of every coding thread
        // it ever ran. Few arenas, shared, are given back once idle.
        mallopt(M_ARENA_MAX, kExecutorArenas);
    }

    QtSingleApplication app(identifier, argc, argv);
    // The window goes before the application object on every path.
    auto window = std::make_unique<MainWindow>(nullptr, workerMode ? 1 : 0);

    std::unique_ptr<QSocketNotifier> stopNotifier;
    if (stopSignals >= 0) {
        stopNotifier = std::make_unique<QSocketNotifier>(stopSignals, QSocketNotifier::Read);
        QObject::connect(stopNotifier.get(), &QSocketNotifier::activated, [&window, stopSignals] {
            tavrel::platform::drainStopSignals(stopSignals);
            if (window)
                window->stopOnSignal();
            else
                QCoreApplication::exit(0);
        });
    }

    globalSettings().initDefaults();

    bool showMainProgram = false;
    if (!workerMode) {
        globalSettings().loadQuickTimeLibrary();
        if (argc == 2) {
            const QString option = arg(1);
            if (option == QLatin1String("-quit"))
                return 0;
            if (option == QLatin1String("-init")) {
                // Unlike a plain start, a setup that cannot be made is an error.
                if (!globalSettings().load(true, true))
                    return -1;
                if (!window->chooseStartupDatabase(true))
                    return -1;
                globalSettings().setValue(QStringLiteral("/settings/Version"), QString::fromLatin1(CSettings::kVersion));
                return 0;
            }
            if (option == QLatin1String("-maingui"))
                showMainProgram = true;
        } else if (argc != 1) {
            return -1;
        }
    }

    if (app.isRunning())
        return 0;

    tavrel::platform::silenceStandardStreams();
    image_lib_initialize(argv[0]);
    app.setQuitOnLastWindowClosed(false);
    curl_global_init(CURL_GLOBAL_ALL);
    MainWindow::loadStyleSheet();
    ffInitialize();
    sock_startup();
    QObject::connect(&app, &QtSingleApplication::messageReceived, window.get(), &MainWindow::myon_messageReceived);

    int code = -1;
    bool run = false;
    if (!workerMode) {
        if (window->startExecutor(showMainProgram)) {
            window->hide();
            run = true;
        }
    } else {
        if (!showWindow) {
            window->setAutoCloseChecked(true);
            window->hide();
        } else {
            window->setShowTaskInformationsChecked(showLog);
            window->setAutoCloseChecked(autoClose);
            window->show();
        }
        window->setShowWindow(showWindow);
        if (window->startExecutor(false)) {
            if (mode == Mode::Merge)
                run = window->runMergeJob(identifier, mergeValues.at(1), mergeValues.at(0), mergeValues.at(2),
                    mergeValues.at(3), mergeValues.at(4), extraFiles);
            else
                run = window->runExportJob(exportTaskPath);
        }
    }
    if (run)
        code = app.exec();

    sock_cleanup();
    curl_global_cleanup();
    window.reset();
    return code;
}
