#pragma once

// The device pane's status panel and clip list tests: a main window in a
// private work root (built while a guard fails on slots Qt 6 cannot
// connect), simulated units on 127.0.0.1 with the links that reach them,
// and a few helpers to read frames and icons.

#include "../shell/shell_fixture.h"

#include "devices/comport.h"
#include "devices/devlink.h"
#include "unit_sim.h"

#include <QIcon>
#include <QImage>
#include <QSignalBlocker>
#include <QTreeWidgetItem>
#include <QWidget>

#include <gtest/gtest.h>

#include <deque>
#include <memory>

namespace paneB_test
{

using tavrel::sim::SimClip;
using tavrel::sim::UnitKind;
using tavrel::sim::UnitSim;

// Bytes from a hex text ("61 20 0A"), blanks ignored, with their 8-bit sum
// appended: a control frame as it goes out.
inline QByteArray frame(const char *text)
{
    QByteArray bytes = QByteArray::fromHex(QByteArray(text).replace(' ', ""));
    quint8 sum = 0;
    for (char c : bytes)
        sum = quint8(sum + quint8(c));
    return bytes + char(sum);
}

// Frames received by the unit whose first bytes are `prefix` (hex).
inline int countFrames(const UnitSim &sim, const char *prefix)
{
    const QByteArray p = QByteArray::fromHex(QByteArray(prefix).replace(' ', ""));
    int n = 0;
    for (const QByteArray &f : sim.received())
        n += f.startsWith(p) ? 1 : 0;
    return n;
}

inline bool sameIcon(const QIcon &icon, const char *resource)
{
    return !icon.isNull() && icon.pixmap(16, 16).toImage() == QIcon(QLatin1String(resource)).pixmap(16, 16).toImage();
}

inline bool loadedIcon(const QTreeWidgetItem *row)
{
    return sameIcon(row->icon(0), ":/images/Clip16x16Loaded.png");
}

inline bool plainIcon(const QTreeWidgetItem *row)
{
    return sameIcon(row->icon(0), ":/images/Clip16x16.png");
}

// Fails the test on Qt's warning about an auto-connected slot without a
// signal while it lives.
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

// Saves a picture of the widget into TAVREL_SCREENSHOT_DIR when it is set.
inline void screenshot(QWidget *w, const QString &name)
{
    const QByteArray folder = qgetenv("TAVREL_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    EXPECT_TRUE(w->grab().save(QString::fromLocal8Bit(folder) + QLatin1Char('/') + name + QStringLiteral(".png")));
}

class Pane : public shell_test::ShellTest
{
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        initPorts();
        {
            SlotGuard guard;
            makeWindow();
        }
    }
    void TearDown() override
    {
        // The window closes the links and ports; the units go after it.
        ShellTest::TearDown();
        units.clear();
    }

    // A unit of that kind answering on 127.0.0.1.
    UnitSim &startUnit(UnitKind kind)
    {
        units.push_back(std::make_unique<UnitSim>());
        UnitSim &sim = *units.back();
        sim.state() = tavrel::sim::UnitState::forKind(kind);
        EXPECT_TRUE(sim.startUdp());
        return sim;
    }

    // A connected unit of the device list on the simulator's link, in the
    // named group (made when missing).
    CDevice *addUnit(UnitSim &sim, const QString &name, DeviceType type, const QString &groupName = QStringLiteral("Default"))
    {
        DeviceManager &dm = window->deviceManager;
        CGroup *group = dm.findGroup(groupName);
        if (!group) {
            dm.groups.append(CGroup(groupName));
            group = dm.findGroup(groupName);
        }
        CDevice d(name, QStringLiteral("127.0.0.1"), type, groupName, 1);
        d.link = openLinkByAddress(QStringLiteral("127.0.0.1"), sim.port());
        EXPECT_NE(d.link, nullptr);
        if (d.link)
            d.link->port->replyTimeout = 1000;
        group->addDevice(d);
        return group->deviceAt(group->devices.size() - 1);
    }

    // Makes the unit current as a click would, without the click's own
    // exchanges.
    void select(CDevice *device)
    {
        window->deviceManager.setCurrentGroup(nullptr);
        window->deviceManager.setCurrentDevice(device);
    }

    // The Update button of the clip list.
    void reload() { emit window->pbUpdateDeviceClipList->clicked(); }

    // Rebuilds the tree as the window does: without passing through an
    // empty selection, which would deselect the unit.
    void fillTree()
    {
        const QSignalBlocker quiet(window->twDevice);
        window->twDevice->clear();
        window->deviceManager.fillTree(window->twDevice, QString(), false, false);
    }

    QTreeWidgetItem *groupRow(const QString &name) const
    {
        const auto found = window->twDevice->findItems(name, Qt::MatchExactly, 0);
        return found.isEmpty() ? nullptr : found.first();
    }

    QTreeWidgetItem *unitRow(const QString &name) const
    {
        const auto found = window->twDevice->findItems(name, Qt::MatchExactly | Qt::MatchRecursive, 0);
        for (QTreeWidgetItem *item : found)
            if (item->parent())
                return item;
        return nullptr;
    }

    // The clip tree row whose column 0 reads `title`.
    QTreeWidgetItem *clipRow(const QString &title) const
    {
        const auto found = window->lwClipList->findItems(title, Qt::MatchExactly, 0);
        return found.isEmpty() ? nullptr : found.first();
    }

    static SimClip korvelClip(const char *id, const char *title = "")
    {
        SimClip c;
        c.id = QByteArray(id);
        c.title = QByteArray(title);
        return c;
    }

    // A Z4 clip: rate code, standard, chroma code and 3D flag in the 11
    // bytes of its video format.
    static SimClip z4Clip(const char *id, quint8 rateCode, quint8 standard, bool stereo = false)
    {
        SimClip c;
        c.id = QByteArray(id);
        QByteArray f(11, '\0');
        f[0] = char(rateCode);
        f[1] = char(standard);
        f[2] = char(stereo ? 1 : 0);
        f[4] = 1; // 10 bits above rate code 2
        f[5] = 4; // audio tracks
        c.videoFormat = f;
        c.z4In = 0;
        c.z4Out = 249;
        c.z4Duration = 300;
        return c;
    }

    // The unit reports this clip as loaded (61 C1 01 answered with the ID).
    static void reportLoaded(UnitSim &sim, const QByteArray &id)
    {
        sim.setReply(QByteArray::fromHex("61C101"), UnitSim::frame(7, 0xC1, id));
    }

    std::deque<std::unique_ptr<UnitSim>> units;
};

} // namespace paneB_test
