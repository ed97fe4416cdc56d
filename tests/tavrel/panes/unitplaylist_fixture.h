#pragma once

// The main window with one simulated unit selected and connected, the
// unit's clips as its clip list holds them, and (for Korvel units) the
// unit's FTP side on 127.0.0.1 with the "guest" account; the playlist
// polls shortened so the waits for the unit's list count listings, not
// seconds.

#include "panea_fixture.h"

#include "gui/prompt_testutil.h"
#include "tavrel/dialogs/device/ftpserver_testutil.h"

#include "devices/deviceaccounts.h"
#include "devices/devicemanager.h"
#include "devices/devvalues.h"

#include <QComboBox>

namespace unitpl_test
{

using paneA_test::PaneTest;
using paneA_test::PaneWindow;

struct ClipSpec {
    const char *id;
    const char *title;
    const char *standard;
    bool drop = false;
};

class UnitPlaylistTest : public PaneTest
{
protected:
    // A connected unit of that type with these clips, selected.
    CDevice *connectUnit(DeviceType type, const std::vector<ClipSpec> &clips)
    {
        if (!window)
            makeWindow();
        window->playlistPollMs = 1;
        const auto kind = type == 0 ? tavrel::sim::UnitKind::Korvel : tavrel::sim::UnitKind::Z4;
        DeviceLink *link = startUnit(kind);
        EXPECT_NE(link, nullptr);
        CDevice *unit
            = addUnit(QStringLiteral("G"), QStringLiteral("U"), type, QStringLiteral("127.0.0.1"), link, 1);
        for (const ClipSpec &c : clips) {
            DeviceClip clip;
            clip.name = QLatin1String(c.id);
            clip.media.title = QLatin1String(c.title);
            clip.media.video_standard = videoStandardIndex(QLatin1String(c.standard));
            EXPECT_GE(clip.media.video_standard, 0) << c.standard;
            clip.media.timecode_drop = c.drop ? 1 : 0;
            unit->clips.items.append(clip);
        }
        window->deviceManager.setCurrentDevice(unit);
        return unit;
    }

    // Appends a playlist row of five text cells.
    void addRow(const QStringList &cells)
    {
        QTableWidget *t = window->tablePl;
        const int row = t->rowCount();
        t->insertRow(row);
        for (int c = 0; c < 5; ++c)
            t->setItem(row, c, new QTableWidgetItem(c < cells.size() ? cells[c] : QString()));
    }
    // Appends a Z4 row whose column 4 is a segment number box.
    void addSegmentRow(const QString &clip, const QString &number, bool onUnit)
    {
        addRow({ clip, QStringLiteral("00:00:00:00"), QStringLiteral("00:00:01:00"), QString(), QString() });
        auto *box = new QComboBox;
        box->addItem(number);
        box->setEnabled(!onUnit);
        window->tablePl->setCellWidget(window->tablePl->rowCount() - 1, 4, box);
    }
    QString cell(int row, int column) const
    {
        const QTableWidgetItem *i = window->tablePl->item(row, column);
        return i ? i->text() : QStringLiteral("<none>");
    }

    // Frames the unit received that start with these bytes.
    std::vector<QByteArray> framesStarting(const QByteArray &prefix)
    {
        std::vector<QByteArray> out;
        for (const QByteArray &f : sim(0).received()) {
            if (f.startsWith(prefix))
                out.push_back(f);
        }
        return out;
    }
};

// A Korvel unit's FTP side (pyftpdlib, "guest" with the unit password).
class KorvelPlaylistTest : public UnitPlaylistTest
{
protected:
    void SetUp() override
    {
        UnitPlaylistTest::SetUp();
        ftp.setAccount(QStringLiteral("guest"), korvelGuestPassword());
        ASSERT_TRUE(ftp.start());
        makeWindow();
        window->korvelFtpPort = ftp.port();
    }

    tavrel::test::FtpServer ftp { tavrel::test::FtpKind::Pyftpdlib };
};

} // namespace unitpl_test
