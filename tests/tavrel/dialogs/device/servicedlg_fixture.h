// Shared set-up for the service dialog tests: a host standing in for the main
// window, a selected device whose control link talks to the unit simulator on
// 127.0.0.1, a guard that fails on slots Qt could not connect, and the
// screenshot folder.
#pragma once

#include "shell/dialoghost.h"

#include "devices/comport.h"
#include "devices/device.h"
#include "devices/devicemanager.h"
#include "devices/devlink.h"
#include "unit_sim.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <QtGlobal>
#include <gtest/gtest.h>

#include <vector>

namespace servicedlg_test
{

// Bytes from a hex text ("25 31 04"); blanks are ignored.
inline QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

inline std::string hexText(const QByteArray &bytes)
{
    return bytes.toHex(' ').toStdString();
}

// The frames the unit received, as hex texts, for readable failures.
inline std::vector<std::string> framesText(const std::vector<QByteArray> &frames)
{
    std::vector<std::string> out;
    for (const QByteArray &f : frames)
        out.push_back(hexText(f));
    return out;
}

class TestHost : public DialogHost
{
public:
    DeviceManager *hostDeviceManager() override { return &manager; }
    CDevice *hostCurrentDevice() override { return current; }
    QString hostDatabaseType() const override { return QStringLiteral("Korvel"); }

    DeviceManager manager;
    CDevice *current = nullptr;
};

// Records what Qt says while a dialog connects its slots by name; a slot
// whose signal Qt 6 no longer has shows up as "No matching signal".
class SlotWarnings
{
public:
    SlotWarnings()
    {
        s_messages.clear();
        m_previous = qInstallMessageHandler(&SlotWarnings::handler);
    }
    ~SlotWarnings() { qInstallMessageHandler(m_previous); }
    SlotWarnings(const SlotWarnings &) = delete;
    SlotWarnings &operator=(const SlotWarnings &) = delete;

    QStringList unmatched() const
    {
        QStringList out;
        for (const QString &m : s_messages)
            if (m.contains(QLatin1String("No matching signal")) || m.contains(QLatin1String("connectSlotsByName")))
                out << m;
        return out;
    }

private:
    static void handler(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        s_messages << message;
    }
    static inline QStringList s_messages;
    QtMessageHandler m_previous = nullptr;
};

// A selected Korvel device whose link reaches the simulator over UDP.
class UnitFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        initPorts();
        ASSERT_TRUE(sim.startUdp());
        link = openLinkByAddress(QStringLiteral("127.0.0.1"), sim.port());
        ASSERT_NE(link, nullptr);
        // The simulator is a thread of this process and may be scheduled
        // late on a loaded machine.
        link->port->replyTimeout = 1000;
        device = CDevice(QStringLiteral("unit"), QStringLiteral("127.0.0.1"), 0, QStringLiteral("Default"), 1);
        device.setLink(link);
        host.current = &device;
    }
    void TearDown() override
    {
        host.current = nullptr;
        closeAllLinks();
        closeAllPorts();
        sim.stop();
    }

    std::vector<QByteArray> received() const { return sim.received(); }

    tavrel::sim::UnitSim sim;
    DeviceLink *link = nullptr;
    CDevice device;
    TestHost host;
};

// Saves a picture of the widget into TAVREL_SCREENSHOT_DIR when it is set.
inline void screenshot(QWidget *widget, const QString &name)
{
    const QByteArray folder = qgetenv("TAVREL_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    EXPECT_TRUE(widget->grab().save(QString::fromLocal8Bit(folder) + QLatin1Char('/') + name));
}

} // namespace servicedlg_test
