// A second program on the unit control ports: opens the port registry, the
// serial links and a network link to a unit as the windowed programs do,
// then sends `rounds` stop commands to the unit at 127.0.0.1:<port>.
// Exit code 0 when every command was answered.

#include "devices/comport.h"
#include "devices/devcommands.h"
#include "devices/devlink.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const quint16 port = quint16(QByteArray(argv[1]).toUShort());
    const int rounds = QByteArray(argv[2]).toInt();
    initPorts();
    openSerialLinks();
    DeviceLink *link = openLinkByAddress(QStringLiteral("127.0.0.1"), port);
    int answered = 0;
    for (int i = 0; link && i < rounds; ++i)
        answered += devctl_stop(link) == DEVCTL_OK;
    closeAllLinks();
    closeAllPorts();
    std::printf("%d\n", answered);
    return answered == rounds ? 0 : 1;
}
