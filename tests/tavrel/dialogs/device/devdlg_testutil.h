#pragma once

// What the device dialog tests share: a host standing in for the main
// window, a simulated Korvel unit reached over UDP or a pseudo-terminal with
// its control link, a guard that fails on slots Qt 6 cannot connect, and the
// screenshot folder.

#include "shell/dialoghost.h"

#include "devices/comport.h"
#include "devices/devicemanager.h"
#include "devices/devlink.h"
#include "unit_sim.h"

#include <QApplication>
#include <QByteArray>
#include <QTimer>
#include <QDialog>
#include <QString>

#include <gtest/gtest.h>

#include <functional>

namespace tavrel::test {

class TestHost : public DialogHost
{
public:
    DeviceManager *hostDeviceManager() override { return &devices; }
    CDevice *hostCurrentDevice() override { return devices.currentDevice(); }
    QString hostDatabaseType() const override { return databaseType; }

    DeviceManager devices;
    QString databaseType = QStringLiteral("Korvel");
};

// Fails the test on Qt's warning about an auto-connected slot without a
// signal, for as long as it lives.
class SlotGuard
{
public:
    SlotGuard() { m_previous = qInstallMessageHandler(&SlotGuard::handler); }
    ~SlotGuard() { qInstallMessageHandler(m_previous); }

private:
    static void handler(QtMsgType, const QMessageLogContext &, const QString &text)
    {
        if (text.contains(QLatin1String("No matching signal")))
            ADD_FAILURE() << text.toStdString();
    }
    QtMessageHandler m_previous = nullptr;
};

// A simulated Korvel unit and the link that reaches it.
class SimUnit
{
public:
    enum Transport { Udp, Pty };

    bool start(Transport t = Udp, quint32 replyTimeout = 300)
    {
        initPorts();
        if (t == Udp) {
            if (!sim.startUdp())
                return false;
            link = openLinkByAddress(QStringLiteral("127.0.0.1"), sim.port());
        } else {
            if (!sim.startPty())
                return false;
            enumerateSerialPortsFrom({{sim.serialPath(), QStringLiteral("Korvel serial line")}});
            openSerialLinksFromTable();
            link = findLiveLink(sim.serialPath());
        }
        if (!link)
            return false;
        link->port->replyTimeout = replyTimeout;
        return true;
    }
    ~SimUnit()
    {
        closeAllLinks();
        closeAllPorts();
        enumerateSerialPortsFrom({});
        sim.stop();
    }

    tavrel::sim::UnitSim sim;
    DeviceLink *link = nullptr;
};

// A host whose device list holds one connected Korvel unit on that link,
// selected as the current device.
// `others` are listed after it in the same group.
inline CDevice *addCurrentUnit(TestHost &host, DeviceLink *link, const QString &name = QStringLiteral("Unit A"),
    const QVector<CDevice> &others = {})
{
    host.devices.groups.clear();
    host.devices.groups.push_back(CGroup(QStringLiteral("Default")));
    CDevice d(name, QStringLiteral("127.0.0.1"), 0, QStringLiteral("Default"), 1);
    d.link = link;
    host.devices.groups[0].addDevice(d);
    for (const CDevice &o : others)
        host.devices.groups[0].addDevice(o);
    CDevice *current = host.devices.groups[0].deviceAt(0);
    host.devices.setCurrentGroup(&host.devices.groups[0]);
    host.devices.setCurrentDevice(current);
    return current;
}

// Saves a picture of the widget into TAVREL_SCREENSHOT_DIR when it is set.
inline void screenshot(QWidget *w, const QString &name)
{
    const QByteArray folder = qgetenv("TAVREL_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    EXPECT_TRUE(w->grab().save(QString::fromLocal8Bit(folder) + QLatin1Char('/') + name + QStringLiteral(".png")));
}

// Acts on the next window of that class once it shows (a dialog that the
// code under test runs modally); fails the test when none comes.
template <typename T> void whenShown(std::function<void(T *)> act, int tries = 500)
{
    QTimer::singleShot(10, [act, tries] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *t = qobject_cast<T *>(w); t && t->isVisible()) {
                act(t);
                return;
            }
        }
        if (tries > 0)
            whenShown<T>(act, tries - 1);
        else
            ADD_FAILURE() << "no " << T::staticMetaObject.className() << " showed";
    });
}

} // namespace tavrel::test
