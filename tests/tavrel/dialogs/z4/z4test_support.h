// Shared set-up of the Z4 dialog tests: the settings dialog with its inner
// operations in reach, a host whose current device talks to a simulated Z4
// unit on 127.0.0.1, and helpers that act as the user does.
#pragma once

#include "dialogs/z4/dlgz4settings.h"
#include "shell/dialoghost.h"

#include "devices/comport.h"
#include "devices/device.h"
#include "devices/devlink.h"
#include "unit_sim.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>
#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <vector>

#include "qt_printers.h"

namespace z4test {

class TestDlg : public DlgZ4Settings
{
public:
    using DlgZ4Settings::DlgZ4Settings;
    using DlgZ4Settings::commitPage;
    using DlgZ4Settings::expert;
    using DlgZ4Settings::fileName;
    using DlgZ4Settings::filling;
    using DlgZ4Settings::known;
    using DlgZ4Settings::loadFile;
    using DlgZ4Settings::modified;
    using DlgZ4Settings::pageRecords;
    using DlgZ4Settings::readPage;
    using DlgZ4Settings::saveFile;
    using DlgZ4Settings::showPage;

    template <class T>
    T *w(const char *name)
    {
        T *found = findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QComboBox *combo(const char *name) { return w<QComboBox>(name); }
    QSpinBox *spin(const char *name) { return w<QSpinBox>(name); }
    QPushButton *button(const char *name) { return w<QPushButton>(name); }

    // A record for `page`: byte 0 the page number, the given settings bytes
    // from byte 1, zeros after.
    static z4::PageRecord record(int page, std::initializer_list<int> settings)
    {
        z4::PageRecord r{};
        r[0] = quint8(page);
        int i = 1;
        for (int v : settings)
            r[i++] = quint8(v);
        return r;
    }
    void showRecord(const z4::PageRecord &r)
    {
        filling = true;
        showPage(r[0], r.data());
        filling = false;
    }
    z4::PageRecord readBack(const z4::PageRecord &r)
    {
        z4::PageRecord out = r;
        readPage(r[0], out.data());
        return out;
    }
    QStringList tabTitles()
    {
        QStringList t;
        auto *tabsWidget = w<QTabWidget>("tabWidget2");
        for (int i = 0; i < tabsWidget->count(); ++i)
            t << tabsWidget->tabText(i);
        return t;
    }
    QStringList items(const char *name)
    {
        QStringList t;
        QComboBox *c = combo(name);
        for (int i = 0; i < c->count(); ++i)
            t << c->itemText(i);
        return t;
    }
};

// What a user's choice in a list does: the item becomes current and the list
// reports the choice, also when the item was current already.
inline void choose(QComboBox *c, int index)
{
    c->setCurrentIndex(index);
    Q_EMIT c->activated(index);
}

inline void chooseText(QComboBox *c, const QString &text)
{
    const int i = c->findText(text);
    ASSERT_GE(i, 0) << text.toStdString();
    choose(c, i);
}

class Host : public DialogHost
{
public:
    DeviceManager *hostDeviceManager() override { return nullptr; }
    CDevice *hostCurrentDevice() override { return device; }
    QString hostDatabaseType() const override { return QStringLiteral("Z4_HD"); }
    CDevice *device = nullptr;
};

// A Z4 unit on 127.0.0.1 and a connected current device that talks to it.
class UnitFixture
{
public:
    bool start(quint32 replyTimeout = 1000)
    {
        initPorts();
        sim.state() = tavrel::sim::UnitState::forKind(tavrel::sim::UnitKind::Z4);
        if (!sim.startUdp())
            return false;
        link = openLinkByAddress(QStringLiteral("127.0.0.1"), sim.port());
        if (!link)
            return false;
        link->port->replyTimeout = replyTimeout;
        device.state = 1;
        device.link = link;
        device.type = 0;
        host.device = &device;
        return true;
    }
    ~UnitFixture()
    {
        closeAllLinks();
        closeAllPorts();
        sim.stop();
    }
    // Every page of the unit filled: page p, settings byte b = value(p, b).
    template <class F>
    void setPages(F value)
    {
        for (int p = 0; p <= 10; ++p) {
            if (p == 7)
                continue;
            QByteArray bytes(14, '\0');
            for (int b = 1; b <= 14; ++b)
                bytes[b - 1] = char(value(p, b));
            sim.state().pages[p] = bytes;
        }
    }
    // Requests received as "group/command page" texts ("4C0 2" a write of
    // page 2, "6C0 3" a read of page 3, "4C3" a refresh).
    std::vector<QString> requests()
    {
        std::vector<QString> out;
        for (const QByteArray &f : sim.received()) {
            const int count = quint8(f[0]) & 0x0F;
            QString t = QString::asprintf("%X%02X", quint8(f[0]) >> 4, quint8(f[1]));
            if (count > 0)
                t += QString::asprintf(" %d", quint8(f[2]));
            out.push_back(t);
        }
        return out;
    }

    tavrel::sim::UnitSim sim;
    DeviceLink *link = nullptr;
    CDevice device;
    Host host;
};

} // namespace z4test
