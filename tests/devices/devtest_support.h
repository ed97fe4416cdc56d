// Shared set-up for the device control tests: a simulated unit reached over
// UDP on 127.0.0.1 or over a pseudo-terminal, and the link that talks to it.
#pragma once

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include "comport.h"
#include "devlink.h"
#include "unit_sim.h"

namespace tavrel::test {

enum class Transport { Udp, Pty };

inline std::string transportName(const testing::TestParamInfo<Transport> &info)
{
    return info.param == Transport::Udp ? "Udp" : "Pty";
}

// Bytes from a hex text ("61 20 0A"); blanks are ignored.
inline QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// The frame as it must go out: the bytes plus their 8-bit sum.
inline QByteArray withSum(const QByteArray &bytes)
{
    quint8 sum = 0;
    for (char c : bytes)
        sum = static_cast<quint8>(sum + static_cast<quint8>(c));
    return bytes + QByteArray(1, static_cast<char>(sum));
}

class LinkFixture {
public:
    bool start(Transport t)
    {
        transport = t;
        initPorts();
        if (t == Transport::Udp) {
            if (!sim.startUdp())
                return false;
            link = openLinkByAddress(QStringLiteral("127.0.0.1"), sim.port());
            if (link)
                link->port->replyTimeout = replyTimeout;
            return link != nullptr;
        }
        if (!sim.startPty())
            return false;
        addSerialPort(sim.serialPath(), 1);
        ComPort *port = findPortByNumber(1);
        serialLink = new DeviceLink;
        PeerAddress none;
        none.address = 0;
        none.port = 0;
        devctl_link_init(serialLink, port, none, sim.serialPath().toUtf8().constData());
        link = serialLink;
        port->replyTimeout = replyTimeout;
        return port->open() == PORT_OK;
    }
    void finish()
    {
        closeAllLinks();
        closeAllPorts();
        delete serialLink;
        serialLink = nullptr;
        sim.stop();
    }

    // The simulator is a thread of this process: on a loaded machine it may
    // not be scheduled within the units' 200 ms, so tests wait longer (and
    // time-out tests delay relative to this).
    quint32 replyTimeout = 1000;
    Transport transport = Transport::Udp;
    tavrel::sim::UnitSim sim;
    DeviceLink *link = nullptr;
    DeviceLink *serialLink = nullptr;
};

} // namespace tavrel::test
