/*
 * Builds package clip folders on disk, loads them through the window's database manager, then
 * drives the composition table, its buttons and a unit entered by hand. addClip has to run before
 * openDatabase, which reads the folders; clipTitled, uuidOf and selectClips search the loaded list
 * and find nothing earlier. A hand-over ends in CplWindow, which keeps the arguments for the test
 * to compare. Profile, runtime path and window are made anew for each test, and the window is
 * taken down first.
 */
#pragma once

// The main window over a cinema clip database made in the test, for the
// playlist files and the composition pane. The hand-over to TavrelTransfer
// is recorded in place of a launch.

#include "../shell/window_testutil.h"
#include "../shell/shell_fixture.h"
#include "clipdb/cdb_testutil.h"
#include "gui/prompt_testutil.h"

#include "devices/device.h"
#include "devices/devicemanager.h"
#include "settings/utils.h"

#include <QAbstractButton>
#include <QTemporaryDir>
#include <QTreeWidgetItem>

namespace dbP_test
{

class CplWindow : public MainWindow
{
public:

    QList<QStringList> launches;
    // Handed back to the caller of startCplTransfer; set it to false before pressing the button to
    // play a start that fails.
    bool launchResult = true;

protected:
    bool startCplTransfer(const QStringList &arguments) override
    {
        // Noted whatever launchResult says, so a test of a failed start can still check the
        // arguments.
        launches << arguments;
        return launchResult;
    }
};

// What the composition checks compare, with the defaults every matching
// clip shares.
struct ClipFacts {
    QString title;
    QString encType = QStringLiteral("JP2K FOR DCINEMA");
    int standard = 33;
    int tracks = 6;
    int packaging = 1;
    QString category = QStringLiteral("feature");
    QString duration = QStringLiteral("00:00:10:00");
    // Leaves the video file off the disk while content.dbc still names it.
    bool missingFile = false;
};

class PlaylistPane : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_profile = tavrel::test::freshProfileAndStore();
        // The single-instance channels of this test alone: no TavrelTransfer
        // of another test is seen.
        m_runtimeEnv = std::make_unique<tavrel::test::ScopedEnv>("XDG_RUNTIME_DIR", m_runtime.path());
        // Made after the profile and the runtime folder, so that what it reads from them while
        // being built belongs to this test.
        window = std::make_unique<CplWindow>();
        db = QFileInfo(m_dir.filePath(QStringLiteral("db"))).absoluteFilePath();
        QDir().mkpath(db);
    }

    void TearDown() override
    {
        // The window goes while its profile and runtime folder still stand.
        window.reset();
        m_runtimeEnv.reset();
        m_profile.reset();
    }

    // A package clip folder with the files a cinema database checks for.
    QString addClip(const ClipFacts &f, int uuidStart)
    {
        myCDB c;
        c.m_category = f.category;
        c.m_featureTitle = QStringLiteral("Undefined");
        // "Ab" gives "AB000000". Titles alike in their first eight characters share an ID:
        // "Trailer_A" and "Trailer_B" both give "TRAILER_".
        c.m_entry.m_oid = (f.title + QStringLiteral("0000000")).left(8).toUpper();
        c.m_entry.m_durationDesc = f.duration;
        KrvMedia &m = c.m_entry.m_media;
        // Each clip uses three starts: uuidStart here, +1 for the CPL and +2 for the PKL. Starts
        // at least three apart never overlap.
        cdbtest::fillUuid(m.uuid, uuidStart);
        c.m_entry.m_uuid = uuidText(m.uuid);
        m.title = f.title;
        m.enc_type = f.encType;
        m.video_standard = f.standard;
        m.audio_tracks = f.tracks;
        m.packaging_format = f.packaging;
        // 240 frames at 24 per second are the ten seconds of the default duration text. Another
        // ClipFacts::duration changes that text alone, not these counts.
        m.video_frames = 240;
        m.frame_rate_num = 24;
        m.frame_rate_den = 1;
        m.video_width = 2048;
        m.video_height = 1080;
        m.video_path = f.title + QStringLiteral("_video.mxf");
        m.audio_path = f.title + QStringLiteral("_audio.mxf");
        m.audio_frames = 240;
        m.audio_sample_rate = 48000;
        const QString folder = db + u'/' + f.title + u'-' + c.m_entry.m_uuid;
        c.m_entry.m_folder = folder;
        c.m_entry.m_dbcPath = folder + QStringLiteral("/content.dbc");
        QDir().mkpath(folder);
        cdbtest::fillUuid(m.cpl_uuid, uuidStart + 1);
        cdbtest::fillUuid(m.pkl_uuid, uuidStart + 2);
        QStringList files { QStringLiteral("ASSETMAP"), QStringLiteral("CPL_") + uuidText(m.cpl_uuid) + ".xml",
            QStringLiteral("PKL_") + uuidText(m.pkl_uuid) + ".xml" };
        files << m.audio_path;
        if (!f.missingFile)
            files << m.video_path;
        for (const QString &name : files)
            cdbtest::touch(folder + u'/' + name, name.toUtf8());
        c.m_thumbnailName = m.video_path + QStringLiteral(".png");
        // EXPECT, as gtest's ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(c.writeContentDbc(c.m_entry.m_dbcPath, m));
        return folder;
    }

    void openDatabase(const QString &type = QStringLiteral("DCP/PLX"))
    {
        ASSERT_TRUE(window->dbManager->writeDbTypeXml(db + QStringLiteral("/DB_type.xml"), type, 4));
        ASSERT_TRUE(window->dbManager->loadDatabase(db, nullptr, nullptr, true, nullptr));
        // A folder the loader skipped shows up here and not as a missing title later. Any other
        // subfolder in db would break the count too.
        ASSERT_EQ(window->dbManager->clipCount(), QDir(db).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
    }

    myCDB *clipTitled(const QString &title) const
    {
        for (myCDB *c : window->dbManager->clips())
            if (c->m_entry.m_media.title == title)
                return c;
        // Titles are compared exactly, and of two equal ones the first in the manager's order
        // wins. The manager owns the clip.
        return nullptr;
    }

    QString uuidOf(const QString &title) const
    {
        const myCDB *c = clipTitled(title);
        return c ? c->m_entry.m_uuid : QString();
    }

    // Selects exactly these clips in the database list.
    void selectClips(const QStringList &titles)
    {
        window->lwDb->clearSelection();
        for (const QString &t : titles) {
            myCDB *c = clipTitled(t);
            ASSERT_TRUE(c && c->m_treeItem) << t.toStdString();
            // A row is enabled once its thumbnail is read.
            c->m_thumbnailLoaded = true;
            // Brings the flag into the row, which has to be enabled before it is selected.
            window->dbManager->refreshItem(c);
            c->m_treeItem->setSelected(true);
            // A row that did not take the selection would leave the test working on fewer clips
            // than it named.
            ASSERT_TRUE(c->m_treeItem->isSelected()) << t.toStdString();
        }
        // As a click in the list leaves it.
        window->dbManager->setCurrent(titles.isEmpty() ? nullptr : clipTitled(titles.first()));
        window->updateUiState();
    }

    void setCplRows(const QList<QStringList> &rows)
    {
        QTableWidget *t = window->tableCPL;
        // Drops the rows of an earlier call; the table owns the new items.
        t->setRowCount(0);
        for (const QStringList &r : rows) {
            const int row = t->rowCount();
            t->insertRow(row);
            for (int col = 0; col < r.size(); ++col)
                t->setItem(row, col, new QTableWidgetItem(r[col]));
        }
    }

    // A button of the pane, pressed once the window's states are fresh.
    void press(QAbstractButton *button)
    {
        window->updateUiState();
        // click() does nothing on a disabled button, so the test would otherwise go on without the
        // press.
        ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString();
        button->click();
    }

    static QList<QStringList> rowsOf(const QTableWidget *t, int columns)
    {
        QList<QStringList> rows;
        for (int row = 0; row < t->rowCount(); ++row) {
            QStringList r;
            for (int col = 0; col < columns; ++col)
                r << (t->item(row, col) ? t->item(row, col)->text() : QString());
            // A cell without an item reads as empty text, so rows of unequal length can be
            // compared.
            rows << r;
        }
        return rows;
    }

    // A connected Korvel unit whose clips are these (ID, media title) pairs.
    CDevice *connectKorvel(const QList<QPair<QString, QString>> &clips)
    {
        DeviceManager &dm = window->deviceManager;
        dm.groups.append(CGroup(QStringLiteral("Hall")));
        CGroup *group = dm.findGroup(QStringLiteral("Hall"));
        CDevice d(QStringLiteral("Lobby"), QStringLiteral("127.0.0.1"), 0, group->name, 1);
        for (const auto &c : clips) {
            DeviceClip clip;
            clip.name = c.first;
            clip.media.title = c.second;
            d.clips.items.append(clip);
        }
        group->addDevice(d);
        // The unit is fetched back from the group because d is a local that ends with this call;
        // the pointer returned is to the group's own entry.
        CDevice *unit = group->deviceAt(group->devices.size() - 1);
        dm.setCurrentGroup(nullptr);
        dm.setCurrentDevice(unit);
        return unit;
    }

    // Members are destroyed in reverse order, so both folders outlast the window even if TearDown
    // has not released it.
    QTemporaryDir m_dir;
    QTemporaryDir m_runtime;
    std::unique_ptr<tavrel::test::ScopedEnv> m_runtimeEnv;
    QString db;
    std::unique_ptr<tavrel::test::ScopedUserProfile> m_profile;
    std::unique_ptr<CplWindow> window;
};

} // namespace dbP_test
