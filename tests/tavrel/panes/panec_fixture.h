#pragma once

// The main window in a private work root with one selected unit that talks
// to a simulated unit on 127.0.0.1, for the unit playlist list, the Info tab
// and the transfer watch.

#include "../shell/window_testutil.h"
#include "shell/mainwindow.h"
#include "testutil.h"
#include "unit_sim.h"

#include "devices/comport.h"
#include "devices/devlink.h"
#include "settings/settings.h"

#include <QComboBox>
#include <QSettings>
#include <QStringList>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>

#include "qt_printers.h"

namespace paneC_test
{

inline QStringList itemsOf(const QComboBox *combo)
{
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

inline QStringList itemsOf(const QListWidget *list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

class TestWindow : public MainWindow
{
public:
    using MainWindow::createTimers;
};

class PaneWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_profile = tavrel::test::freshProfileAndStore();
        window = tavrel::test::makeWindowWithValidConnections<TestWindow>();
        initPorts();
    }

    void TearDown() override
    {
        window.reset();
        closeAllLinks();
        closeAllPorts();
        for (auto &sim : sims)
            sim->stop();
        m_profile.reset();
    }

    // A unit of the device list (group "G") on a simulator of that kind;
    // `select` makes it the current unit.
    CDevice *addUnit(tavrel::sim::UnitKind kind, DeviceType type, const QString &name, const QString &ip,
        bool select = true)
    {
        auto sim = std::make_unique<tavrel::sim::UnitSim>();
        sim->state() = tavrel::sim::UnitState::forKind(kind);
        EXPECT_TRUE(sim->startUdp());
        DeviceLink *link = openLinkByAddress(QStringLiteral("127.0.0.1"), sim->port());
        EXPECT_NE(link, nullptr);
        if (link)
            link->port->replyTimeout = 1000;
        if (!window->deviceManager.findGroup(QStringLiteral("G")))
            window->deviceManager.groups.append(CGroup(QStringLiteral("G")));
        CGroup *group = window->deviceManager.findGroup(QStringLiteral("G"));
        group->addDevice(CDevice(name, ip, type, QStringLiteral("G"), 1));
        CDevice *device = group->findDevice(name);
        device->link = link;
        if (select)
            window->deviceManager.setCurrentDevice(device);
        sims.push_back(std::move(sim));
        return device;
    }
    tavrel::sim::UnitSim &sim(int i = 0) { return *sims.at(size_t(i)); }

    std::unique_ptr<tavrel::test::ScopedUserProfile> m_profile;
    std::unique_ptr<TestWindow> window;
    std::vector<std::unique_ptr<tavrel::sim::UnitSim>> sims;
};

} // namespace paneC_test
