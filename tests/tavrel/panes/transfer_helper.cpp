// Stands in for TavrelTransfer in the database pane's hand-off tests. It is
// started by the main window (as its child) or by a test (as a copy the user
// started), and appends one JSON line per event to the file named by
// TRANSFER_HELPER_LOG:
//   {"event":"start","args":[...]}     its arguments, at once
//   {"event":"ready"}                  the mode's set-up is done
//   {"event":"client"}                 another copy owns the channel
//   {"event":"message","text":"..."}   a message on its channel
// Modes (TRANSFER_HELPER_MODE):
//   serve  owns the channel "TavrelTransfer.exe", records its messages, ends
//          on "quit" or after 30 s (the default)
//   exit   ends at once
//   stall  owns the channel but never answers, for 30 s
//   lock   holds the drop lock, for 30 s

#include "platform/addrequest.h"
#include "platform/singleinstance.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QTimer>

namespace
{

void record(const QJsonObject &event)
{
    QFile log(qEnvironmentVariable("TRANSFER_HELPER_LOG"));
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    log.write(QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n');
}

void recordEvent(const char *name)
{
    record(QJsonObject { { QStringLiteral("event"), QLatin1String(name) } });
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    record(QJsonObject { { QStringLiteral("event"), QStringLiteral("start") },
        { QStringLiteral("args"), QJsonArray::fromStringList(args) } });
    const QString mode = qEnvironmentVariable("TRANSFER_HELPER_MODE", QStringLiteral("serve"));
    if (mode == QLatin1String("exit"))
        return 0;
    if (mode == QLatin1String("lock")) {
        QtLockedFile file(tavrel::platform::dropLockPath());
        if (!tavrel::platform::openDropLock(file, true) || !file.lock(QtLockedFile::WriteLock, false))
            return 3;
        recordEvent("ready");
        QThread::sleep(30);
        return 0;
    }
    QtLocalPeer peer(nullptr, QStringLiteral("TavrelTransfer.exe"));
    if (peer.isClient()) {
        recordEvent("client");
        return 3;
    }
    recordEvent("ready");
    if (mode == QLatin1String("stall")) {
        QThread::sleep(30);
        return 0;
    }
    QObject::connect(&peer, &QtLocalPeer::messageReceived, &app, [&app](const QString &message) {
        record(QJsonObject { { QStringLiteral("event"), QStringLiteral("message") },
            { QStringLiteral("text"), message } });
        if (message == QLatin1String("quit"))
            app.quit();
    });
    QTimer::singleShot(30000, &app, &QCoreApplication::quit);
    return app.exec();
}
