// Second process for the single-instance channel tests. Modes:
//   serve <id>        owns the channel, prints "ready" and "got:<message>" per
//                     message, ends on the message "quit"
//   stall <id>        owns the channel, prints "ready", never answers
//   crash <id>        owns the channel, prints "ready", dies by SIGKILL
//   send <id> <text> <ms>   exit code 0 when the text was delivered
//   lock <path>       holds a write lock on the file, prints "ready"
//   app <id> <text>   starts as a single-instance program (see runAsProgram)

#include "platform/singleinstance.h"

#include <QCoreApplication>
#include <QThread>

#include <csignal>
#include <cstring>
#include <cstdio>
#include <unistd.h>

static void say(const QString &text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// As a program starts: the first copy serves, a second one hands its
// message to the first and ends with 5 (sent) or 6 (not sent).
static int runAsProgram(int argc, char **argv)
{
    QtSingleApplication app(QString::fromLocal8Bit(argv[2]), argc, argv);
    if (app.isRunning())
        return app.sendMessage(QString::fromLocal8Bit(argv[3]), 5000) ? 5 : 6;
    QObject::connect(&app, &QtSingleApplication::messageReceived, &app, [&app](const QString &message) {
        say(QStringLiteral("got:") + message);
        if (message == QLatin1String("quit"))
            app.quit();
    });
    say(QStringLiteral("ready"));
    return app.exec();
}

int main(int argc, char **argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "app") == 0)
        return runAsProgram(argc, argv);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return 2;
    const QString mode = args[1];
    if (mode == QLatin1String("send") && args.size() >= 5) {
        QtLocalPeer peer(nullptr, args[2]);
        return peer.sendMessage(args[3], args[4].toInt()) ? 0 : 1;
    }
    if (mode == QLatin1String("lock")) {
        QtLockedFile file(args[2]);
        if (!file.open(QIODevice::ReadWrite) || !file.lock(QtLockedFile::WriteLock, false))
            return 3;
        say(QStringLiteral("ready"));
        QThread::sleep(60);
        return 0;
    }
    QtLocalPeer peer(nullptr, args[2]);
    if (peer.isClient()) {
        say(QStringLiteral("client"));
        return 3;
    }
    if (!peer.errorString().isEmpty()) {
        say(QStringLiteral("error:") + peer.errorString());
        return 4;
    }
    QObject::connect(&peer, &QtLocalPeer::messageReceived, &app, [&app](const QString &message) {
        say(QStringLiteral("got:") + message);
        if (message == QLatin1String("quit"))
            app.quit();
    });
    say(QStringLiteral("ready"));
    if (mode == QLatin1String("crash"))
        ::kill(::getpid(), SIGKILL);
    if (mode == QLatin1String("stall")) {
        QThread::sleep(60);
        return 0;
    }
    return app.exec();
}
