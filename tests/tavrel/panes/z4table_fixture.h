#pragma once

// The playlist editor on a selected unit that talks to a simulated unit:
// Z4 clips with the standards, flags and positions the unit reports, their
// segments, rows of the playlist table and of the clip table, and scripted
// answers to the window's message boxes.

#include "panec_fixture.h"
#include "unit_sim_segments.h"

#include "../../gui/prompt_testutil.h"

#include "dialogs/device/dlgtimecode.h"

#include <QComboBox>
#include <QTableWidget>
#include <QTimer>

namespace z4table_test
{

using namespace paneC_test;
using tavrel::sim::SimClip;
using tavrel::sim::SimEvent;
using tavrel::sim::UnitKind;
using tavrel::sim::UnitSim;

// The window with its timecode dialog answered by the test.
class EditorWindow : public TestWindow
{
public:
    struct DialogSeen {
        QString value;
        QString minTimecode;
        QString maxTimecode;
        QString clipId;
        bool isOutPoint = false;
        bool timersRunning = false;
    };
    QList<DialogSeen> dialogs;
    // The text typed into the dialog; empty: the dialog is cancelled.
    QString dialogAnswer;

protected:
    bool runTimecodeDialog(DlgTimecode *dialog) override
    {
        dialogs.append({ dialog->edTC->text(), dialog->minTimecode, dialog->maxTimecode, dialog->clipId,
            dialog->isOutPoint, connectionTimer && connectionTimer->isActive() });
        if (dialogAnswer.isEmpty())
            return false;
        dialog->edTC->setText(dialogAnswer);
        return true;
    }
};

// A Z4 clip as the unit describes it: rate code 3 (JPEG 2000, 10 bits),
// 4:2:2, two audio tracks, 250 frames of the standard.
inline SimClip z4Clip(const QByteArray &id, int standard, bool dropFrame = false)
{
    SimClip clip;
    clip.id = id;
    clip.videoFormat = QByteArray(11, '\0');
    clip.videoFormat[0] = 3;
    clip.videoFormat[1] = char(standard);
    clip.videoFormat[4] = 1;
    clip.videoFormat[5] = 2;
    clip.videoFormat[7] = dropFrame ? 1 : 0;
    clip.z4In = 0;
    clip.z4Out = 249;
    clip.z4Duration = 250;
    return clip;
}

class Z4Editor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_profile = tavrel::test::freshProfileAndStore();
        window = tavrel::test::makeWindowWithValidConnections<EditorWindow>();
        initPorts();
    }

    void TearDown() override
    {
        window.reset();
        closeAllLinks();
        closeAllPorts();
        for (auto &s : sims)
            s->stop();
        m_profile.reset();
    }

    CDevice *addUnit(UnitKind kind, DeviceType type, const QString &name = QStringLiteral("Z1"))
    {
        auto unitSim = std::make_unique<UnitSim>();
        unitSim->state() = tavrel::sim::UnitState::forKind(kind);
        EXPECT_TRUE(unitSim->startUdp());
        DeviceLink *link = openLinkByAddress(QStringLiteral("127.0.0.1"), unitSim->port());
        EXPECT_NE(link, nullptr);
        if (link)
            link->port->replyTimeout = 1000;
        if (!window->deviceManager.findGroup(QStringLiteral("G")))
            window->deviceManager.groups.append(CGroup(QStringLiteral("G")));
        CGroup *group = window->deviceManager.findGroup(QStringLiteral("G"));
        group->addDevice(
            CDevice(name, QStringLiteral("10.9.0.%1").arg(sims.size() + 2), type, QStringLiteral("G"), 1));
        CDevice *device = group->findDevice(name);
        device->link = link;
        window->deviceManager.setCurrentDevice(device);
        sims.push_back(std::move(unitSim));
        return device;
    }
    UnitSim &sim() { return *sims.front(); }
    CDevice *unit() { return window->deviceManager.currentDevice(); }

    // Reads the unit's clips and segments, fills the clip table and lists
    // the playlists, as the device pane does.
    void readUnit()
    {
        unit()->refreshClipList(window.get());
        window->fillDeviceClipViews();
        window->fillDevicePlaylistList();
    }

    int clipRow(const QString &name) const
    {
        for (int row = 0; row < window->tablePlClipList->rowCount(); ++row) {
            if (window->tablePlClipList->item(row, 0)->text() == name)
                return row;
        }
        ADD_FAILURE() << "no clip row " << name.toStdString();
        return -1;
    }

    // Appends the clip as a new row and picks its segment number.
    QComboBox *appendClip(const QString &name, const QString &number = QString())
    {
        const int row = window->tablePl->rowCount();
        window->insertPlaylistClip(clipRow(name), row);
        QComboBox *box = segmentBox(row);
        if (box && !number.isEmpty()) {
            const int at = box->findText(number);
            EXPECT_GE(at, 0) << number.toStdString();
            box->setCurrentIndex(at);
        }
        return box;
    }

    QComboBox *segmentBox(int row) const
    {
        return qobject_cast<QComboBox *>(window->tablePl->cellWidget(row, 4));
    }

    QString cell(int row, int column) const
    {
        const QTableWidgetItem *item = window->tablePl->item(row, column);
        return item ? item->text() : QString();
    }

    // Frames received with this group and command.
    int framesWith(int group, quint8 command) const
    {
        int n = 0;
        for (const QByteArray &f : sims.front()->received()) {
            if (f.size() >= 2 && (quint8(f[0]) >> 4) == group && quint8(f[1]) == command)
                ++n;
        }
        return n;
    }

    std::unique_ptr<tavrel::test::ScopedUserProfile> m_profile;
    std::unique_ptr<EditorWindow> window;
    std::vector<std::unique_ptr<UnitSim>> sims;
};

} // namespace z4table_test
