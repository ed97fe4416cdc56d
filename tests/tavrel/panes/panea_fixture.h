#pragma once

// The main window in a private work root with simulated units on 127.0.0.1,
// for the tests of the device tree, the connection polling, the Korvel file
// exchanges and the device list editing: units made from the 9-pin
// simulator, modal dialogs answered from a timer, a guard against slots Qt 6
// cannot connect, and the screenshot folder.

#include "../shell/window_testutil.h"
#include "shell/mainwindow.h"
#include "testutil.h"
#include "unit_sim.h"

#include "clipdb/dbmanager.h"
#include "devices/comport.h"
#include "devices/devlink.h"
#include "settings/settings.h"
#include "tasks/taskmanager.h"

#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QTimer>
#include <QTreeWidgetItem>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace paneA_test
{

class PaneWindow : public MainWindow
{
public:
    using MainWindow::createTimers;

    QString hostDatabaseType() const override { return databaseType; }

    bool allTimersRunning() const
    {
        for (QTimer *t : { eventTimer, deviceStatusTimer, connectionTimer })
            if (!t || !t->isActive())
                return false;
        return true;
    }

    // Slots of the form, reached the way a user reaches them.
    void click(const char *button)
    {
        auto *b = findChild<QAbstractButton *>(QLatin1String(button));
        ASSERT_NE(b, nullptr) << button;
        b->setEnabled(true);
        b->click();
    }
    void trigger(QAction *action)
    {
        action->setEnabled(true);
        action->trigger();
    }

    QString databaseType = QStringLiteral("Korvel");
};

// Fails the test on Qt's warning about an auto-connected slot without a
// signal, and on any message that shows a unit password, while it lives.
class MessageGuard
{
public:
    MessageGuard()
    {
        s_active = this;
        m_previous = qInstallMessageHandler(&MessageGuard::handler);
    }
    ~MessageGuard()
    {
        qInstallMessageHandler(m_previous);
        s_active = nullptr;
    }
    QStringList secrets;
    QStringList seen;

private:
    static void handler(QtMsgType, const QMessageLogContext &, const QString &text)
    {
        if (text.contains(QLatin1String("No matching signal")))
            ADD_FAILURE() << text.toStdString();
        if (!s_active)
            return;
        s_active->seen << text;
        for (const QString &s : s_active->secrets)
            if (text.contains(s))
                ADD_FAILURE() << "a password reached the log";
    }
    static inline MessageGuard *s_active = nullptr;
    QtMessageHandler m_previous = nullptr;
};

// The timers of modal dialogs still awaited.
inline QObject *modalDrivers()
{
    static QObject *drivers = new QObject;
    return drivers;
}

// Forgets every dialog still awaited (one that never came).
inline void cancelModals()
{
    qDeleteAll(modalDrivers()->findChildren<QTimer *>(Qt::FindDirectChildrenOnly));
}

// Runs `body` on the next modal dialog of type T once it is shown; gives up
// after 10 s or at cancelModals.
template <typename T>
void onModal(std::function<void(T *)> body)
{
    auto *timer = new QTimer(modalDrivers());
    auto ticks = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, body, ticks] {
        auto *dlg = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!dlg) {
            if (++*ticks > 1000) {
                timer->stop();
                timer->deleteLater();
            }
            return;
        }
        timer->stop();
        timer->deleteLater();
        body(dlg);
    });
    timer->start(10);
}

struct Unit {
    std::unique_ptr<tavrel::sim::UnitSim> sim;
    DeviceLink *link = nullptr;
};

class PaneTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_profile = tavrel::test::freshProfileAndStore();
        initPorts();
    }
    void TearDown() override
    {
        cancelModals();
        window.reset();
        closeAllLinks();
        closeAllPorts();
        units.clear();
        m_profile.reset();
    }

    PaneWindow &makeWindow()
    {
        window = std::make_unique<PaneWindow>();
        window->createTimers();
        window->change_timer_state(true);
        return *window;
    }

    // A simulated unit of that kind with its link; quick replies.
    DeviceLink *startUnit(tavrel::sim::UnitKind kind = tavrel::sim::UnitKind::Korvel)
    {
        Unit u;
        u.sim = std::make_unique<tavrel::sim::UnitSim>();
        u.sim->state() = tavrel::sim::UnitState::forKind(kind);
        if (!u.sim->startUdp())
            return nullptr;
        u.link = openLinkByAddress(QStringLiteral("127.0.0.1"), u.sim->port());
        if (!u.link)
            return nullptr;
        u.link->port->replyTimeout = 200;
        units.push_back(std::move(u));
        return units.back().link;
    }
    tavrel::sim::UnitSim &sim(int i) { return *units[size_t(i)].sim; }

    // A unit record of the window's list; with a simulator when `kind` is
    // given, else with no link (a unit that is never asked anything).
    CDevice *addUnit(const QString &group, const QString &name, DeviceType type, const QString &ip,
        DeviceLink *link = nullptr, int state = 0)
    {
        CGroup *g = window->deviceManager.findGroup(group);
        if (!g) {
            window->deviceManager.groups.append(CGroup(group));
            g = &window->deviceManager.groups.last();
        }
        CDevice d(name, ip, type, group, state);
        d.link = link;
        g->addDevice(d);
        return &g->devices.last();
    }

    QTreeWidgetItem *treeItem(const QString &text) const
    {
        const QList<QTreeWidgetItem *> found =
            window->twDevice->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
        return found.isEmpty() ? nullptr : found.first();
    }
    // The unit names the tree lists, group by group ("G: a b").
    QStringList treeText() const
    {
        QStringList out;
        for (int i = 0; i < window->twDevice->topLevelItemCount(); ++i) {
            QTreeWidgetItem *g = window->twDevice->topLevelItem(i);
            QString line = g->text(0) + QLatin1Char(':');
            for (int j = 0; j < g->childCount(); ++j)
                line += QLatin1Char(' ') + g->child(j)->text(0);
            out << line;
        }
        return out;
    }

    QString listFile() const { return globalSettings().deviceListFile(); }

    // Watches the window's construction and every slot a test fires.
    MessageGuard guard;
    std::unique_ptr<tavrel::test::ScopedUserProfile> m_profile;
    std::vector<Unit> units;
    std::unique_ptr<PaneWindow> window;
};

// Saves a picture of the widget into TAVREL_SCREENSHOT_DIR when it is set.
inline void screenshot(QWidget *widget, const QString &name)
{
    const QString dir = qEnvironmentVariable("TAVREL_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    widget->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace paneA_test
