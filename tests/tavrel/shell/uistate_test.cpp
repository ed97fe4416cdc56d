// updateUiState as decision tables over the selected unit, the selections,
// the database type and the device pane's page.

#include "shell_fixture.h"

#include "../../tasks/tasklist_testutil.h"

#include "clipdb/cdb.h"
#include "devices/deviceclip.h"
#include "settings/report.h"
#include "tasks/task.h"

#include <QDir>
#include <QListWidgetItem>
#include <QSignalBlocker>
#include <QTableWidget>

namespace uistate_test_unit {

using namespace shell_test;

namespace
{

// Table rows fill this by position, so { 3, 1, true } means type 3, state 1, busy. The defaults
// leave a ready, idle unit with firmware 1.4. A new field belongs at the end, or the existing rows
// shift their meaning without a compile error.
struct Unit {
    DeviceType type = 0;
    int state = 1;
    bool busy = false;
    bool feature = false;
    quint8 remote = 0;
    int fwMajor = 1;
    int fwMinor = 4;
};

// The window is built on first use and then kept for the whole test. The rows of a table therefore
// run on the same window, and each pass has to undo what the row before it left behind.
class UiState : public ShellTest
{
protected:
    // The helpers below all come through here, so a test may call them in any order without
    // building the window first.
    TestWindow &window_()
    {
        if (!window)
            makeWindow();
        return *window;
    }

    // Replaces the whole device tree by one group holding one unit and makes both current. The
    // returned pointer leads into that tree, so it is good only until the next call, which empties
    // the groups.
    CDevice *selectUnit(const Unit &u)
    {
        TestWindow &w = window_();
        // The selection goes first, because the current group and unit set by an earlier call
        // point into the list that is emptied next.
        w.deviceManager.clearSelection();
        w.deviceManager.groups.clear();
        w.deviceManager.groups.append(CGroup(QStringLiteral("Studio")));
        // The reference is taken after the append, so it names the stored group and not the
        // temporary. The same goes for deviceAt(0) below: the fields must be set on the stored
        // unit, as that is the one made current.
        CGroup &g = w.deviceManager.groups[0];
        g.addDevice(CDevice(QStringLiteral("Unit"), QStringLiteral("127.0.0.1"), u.type, g.name, u.state));
        CDevice *d = g.deviceAt(0);
        d->busy = u.busy;
        d->extendedInfo = u.feature;
        d->korvelStatusFlag = u.remote;
        d->firmwareMajor = u.fwMajor;
        d->firmwareMinor = u.fwMinor;
        w.deviceManager.setCurrentGroup(&g);
        w.deviceManager.setCurrentDevice(d);
        return d;
    }

    // Opens an empty database of that type as the open database.
    void openDatabase(const QString &type)
    {
        // The counter gives DB_0, DB_1 and so on. A test that opens several databases in one
        // window thus never loads a folder that already carries another type.
        TestWindow &w = window_();
        const QString folder = m_profile->path() + QStringLiteral("/DB_%1").arg(m_databases++);
        // A failing ASSERT returns from this helper only, and the calling test runs on. It also
        // obliges the helper to return void.
        ASSERT_TRUE(QDir().mkpath(folder));
        // The type file has to be in place before the load. The last check makes sure the window
        // reports the type written here, since the tables mean nothing on a database of another
        // type.
        ASSERT_TRUE(w.dbManager->writeDbTypeXml(folder + QStringLiteral("/DB_type.xml"), type));
        w.dbManager->load(folder, nullptr, nullptr, false);
        ASSERT_EQ(w.hostDatabaseType(), type);
    }

    // The clip last clicked in the database list; the manager only takes a
    // clip of its own list as current, so a clip of the test joins it.
    void setCurrentDbClip(const myCDB *clip)
    {
        CDbManager *db = window_().dbManager;
        if (!clip) {
            db->setCurrent(nullptr);
            return;
        }
        // Only whether the argument is null matters: a default-made clip is listed in its place
        // and nothing is copied from it. The raw pointer is taken before the move, which hands the
        // ownership to the list. Each call with a clip adds one more to the list.
        auto own = std::make_unique<myCDB>();
        myCDB *listed = own.get();
        db->appendItem(std::move(own));
        db->setCurrent(listed);
        ASSERT_EQ(db->current(), listed);
    }

    // The playlist page, which the constructor takes out of tabClip.
    void showPlaylistPage()
    {
        TestWindow &w = window_();
        // The page alone, without the clip tabs' own rules for the unit.
        const QSignalBlocker quiet(w.tabClip);
        // The test for a missing page lets a loop call this for each row without adding the page
        // twice.
        if (w.tabClip->indexOf(w.tab_8) < 0)
            w.tabClip->addTab(w.tab_8, QStringLiteral("Playlist"));
        // The tests address the playlist page as index 2, so it has to come after exactly two
        // other pages.
        w.tabClip->setCurrentIndex(2);
    }

    int m_databases = 0;
};

// Every flag the pass writes, to compare two passes.
QStringList flags(const QWidget *w)
{
    // Gives one text per widget and action, such as "pbStart:10" for an enabled widget that is not
    // hidden. Names, enabled states and visibility are covered; texts, current pages and table
    // contents are not.
    QStringList out;
    // isHidden() is asked for widgets because it tells the widget's own state, while isVisible()
    // would also depend on the parents being shown.
    for (const QWidget *c : w->findChildren<QWidget *>())
        out << QStringLiteral("%1:%2%3").arg(c->objectName()).arg(c->isEnabled()).arg(c->isHidden());
    for (const QAction *a : w->findChildren<QAction *>())
        out << QStringLiteral("%1:%2%3").arg(a->objectName()).arg(a->isEnabled()).arg(a->isVisible());
    return out;
}

// Both controls are switched on by hand, so a pass that ran in spite of the null manager would
// show by switching them off. With the manager back and nothing selected, the same call does just
// that.
TEST_F(UiState, NothingHappensBeforeBothManagersExist)
{
    TestWindow &w = window_();
    CTaskManager *tasks = w.taskManager;
    // Only the pointer is taken away. The manager itself lives on and is put back before the
    // window needs it again.
    w.taskManager = nullptr;
    w.pbRemove->setEnabled(true);
    w.action_Send_command->setEnabled(true);
    w.updateUiState();
    EXPECT_TRUE(w.pbRemove->isEnabled());
    EXPECT_TRUE(w.action_Send_command->isEnabled());
    w.taskManager = tasks;
    w.updateUiState();
    EXPECT_FALSE(w.pbRemove->isEnabled());
    EXPECT_FALSE(w.action_Send_command->isEnabled());
}

// A flag worked out from another flag that is written later in the same pass would settle only on
// the second call. Comparing the two snapshots catches such a wrong order.
TEST_F(UiState, ASecondPassChangesNothing)
{
    TestWindow &w = window_();
    openDatabase(QStringLiteral("Z4_HD"));
    myCDB clip;
    // In order: a remote unit of type 0 with firmware 5.0, a busy type 3, an idle type 4 and an
    // offline type 2.
    const Unit units[] = { { 0, 1, false, true, 1, 5, 0 }, { 3, 1, true }, { 4, 1 }, { 2, 0 } };
    for (const Unit &u : units) {
        selectUnit(u);
        setCurrentDbClip(&clip);
        // The page is brought to the front again for each unit. Where the first pass leaves it, as
        // the tests below expect for type 4, the second pass starts from another page and must
        // still give the same flags.
        showPlaylistPage();
        w.playlistTableEditable = u.type == 0;
        w.updateUiState();
        const QStringList once = flags(&w);
        w.updateUiState();
        EXPECT_EQ(flags(&w), once) << "type " << u.type;
    }
    setCurrentDbClip(nullptr);
}

// Covers the two states without a unit: nothing selected at all, then a group on its own.
TEST_F(UiState, NoDeviceAndGroupOnly)
{
    TestWindow &w = window_();
    // Shown by hand first, so that the check after the pass can tell an untouched box from one the
    // pass has hidden.
    w.gbInfoCurrentRecSettings->setVisible(true);
    w.updateUiState();
    for (QWidget *off : std::initializer_list<QWidget *> { w.pbRemove, w.pbEdit, w.pbStart, w.pbPlay, w.pbEnd_2,
             w.pbLocate, w.pbUpdateDeviceClipList, w.pbLoadClip })
        EXPECT_FALSE(off->isEnabled()) << off->objectName().toStdString();
    EXPECT_FALSE(w.action_Remove->isEnabled());
    EXPECT_FALSE(w.action_Play->isEnabled());
    EXPECT_TRUE(w.cbRemoteLocal->isHidden());
    EXPECT_TRUE(w.pbCreateFile->isHidden());
    EXPECT_TRUE(w.pbImportToDatabase->isHidden());
    // The Info page is left as it was.
    EXPECT_FALSE(w.gbInfoCurrentRecSettings->isHidden());

    // Remove, Edit and its action are expected with just a group selected, while pbStart still
    // needs a unit.
    w.deviceManager.groups.append(CGroup(QStringLiteral("Studio")));
    w.deviceManager.setCurrentGroup(&w.deviceManager.groups[0]);
    w.deviceManager.setCurrentDevice(nullptr);
    w.updateUiState();
    EXPECT_TRUE(w.pbRemove->isEnabled());
    EXPECT_TRUE(w.pbEdit->isEnabled());
    EXPECT_TRUE(w.action_Edit->isEnabled());
    EXPECT_FALSE(w.pbStart->isEnabled());
}

// One row: the unit and the database type go in, the flags below are what the pass must leave.
// Rows are filled by position, so the field order has to match the column note at the head of the
// table.
struct UnitCase {
    const char *label;
    Unit unit;
    const char *dbType;
    // Stands for six buttons and five actions at once, which must agree with each other.
    bool transport;
    bool remoteShown;
    // Kept apart from createEnabled because the two differ: a busy Z4 HD shows the button
    // disabled, while a Korvel unit hides it but leaves it enabled.
    bool createShown;
    bool createEnabled;
    bool settings;
    bool sendrell;
    bool importShown;
    bool fileShown;
    bool recShown;
    // Covers the file name field together with its label.
    bool nameShown;
    // Covers the settings box, the timecode offset and the GOP field, which come and go together.
    bool avShown;
    bool videoShown;
    bool chromaShown;
};

// Since the window is shared, a row also checks that flags are taken back. "Korvel remote" shows
// cbRemoteLocal, and "Korvel local" right after it must hide it again.
TEST_F(UiState, UnitTypesAndStates)
{
    // Import depends on the pair of unit and database, not on either alone: type 3 may import into
    // "Z4_HD" but not into "Z4_UNCOMPRESSED", while type 2 may import into both. The busy and
    // offline Korvel rows keep the remote flag at 1, so cbRemoteLocal has to vanish there because
    // of the state.
    const UnitCase cases[] = {
        // label, unit{type,state,busy,feature,remote}, db, transport, remote, create shown/enabled, settings,
        // sendrell, import shown, edFile, rec, name, av, video, chroma
        { "Korvel remote", { 0, 1, false, false, 1 }, "Z4_HD", true, true, false, true, true, false, false, true, false,
            true, true, false, true },
        { "Korvel local", { 0, 1, false, false, 0 }, "Z4_HD", true, false, false, true, true, false, false, true, false,
            true, true, false, true },
        { "Korvel busy", { 0, 1, true, false, 1 }, "Z4_HD", false, false, false, false, false, false, false, true,
            false, true, true, false, true },
        { "Korvel offline", { 0, 0, false, false, 1 }, "Z4_HD", false, false, false, false, false, false, false, true,
            false, true, true, false, true },
        { "Z4 HD ready", { 3, 1 }, "Z4_HD", true, false, true, true, true, true, true, true, true, false, false, true,
            true },
        { "Z4 HD busy", { 3, 1, true }, "Z4_HD", false, false, true, false, false, false, true, true, true, false,
            false, true, true },
        { "Z4 HD on uncompressed db", { 3, 1 }, "Z4_UNCOMPRESSED", true, false, true, true, true, true, false, true,
            true, false, false, true, true },
        { "Z4 uncompressed on HD db", { 2, 1 }, "Z4_HD", true, false, true, true, true, true, true, true, true, false,
            false, true, true },
        { "Z4 uncompressed on uncompressed db", { 2, 1 }, "Z4_UNCOMPRESSED", true, false, true, true, true, true, true,
            true, true, false, false, true, true },
        { "Z4 HD offline", { 3, 0 }, "Z4_HD", false, false, false, false, false, false, true, true, true, false, false,
            true, true },
        { "cinema server", { 4, 1 }, "DCP/PLX", true, false, false, true, false, false, false, false, false, true,
            false, false, false },
        { "Vestaline", { 5, 1 }, "DCP/PLX", true, false, false, true, false, false, false, true, false, true, false,
            false, false },
        { "QRT on QRT db", { 6, 1 }, "QRT", true, false, false, true, false, false, true, true, true, false, false,
            true, true },
    };
    for (const UnitCase &c : cases) {
        SCOPED_TRACE(c.label);
        TestWindow &w = window_();
        openDatabase(QLatin1String(c.dbType));
        selectUnit(c.unit);
        w.updateUiState();
        // The list type is spelled out because the members may be of different widget classes,
        // from which a bare brace list could not deduce a common type. The actions below share one
        // class and need no such help.
        for (QWidget *t : std::initializer_list<QWidget *> { w.pbStart, w.pbStop, w.pbPlay, w.pbEnd, w.pbEnd_2, w.pbLocate })
            EXPECT_EQ(t->isEnabled(), c.transport) << t->objectName().toStdString();
        for (QAction *t : { w.action_Goto_start, w.action_Stop, w.action_Play, w.action_Goto_end, w.action_Eject })
            EXPECT_EQ(t->isEnabled(), c.transport) << t->objectName().toStdString();
        EXPECT_EQ(!w.cbRemoteLocal->isHidden(), c.remoteShown);
        EXPECT_EQ(!w.pbCreateFile->isHidden(), c.createShown);
        EXPECT_EQ(w.action_Create_clip->isVisible(), c.createShown);
        EXPECT_EQ(w.pbCreateFile->isEnabled(), c.createEnabled);
        EXPECT_EQ(w.pbDeviceSettings->isEnabled(), c.settings);
        // The action's own visibility is part of the expectation, so a hidden action counts as
        // disabled whatever the button says. The next check follows the same rule.
        EXPECT_EQ(w.action_Device_settings->isEnabled(), w.pbDeviceSettings->isEnabled() && w.action_Device_settings->isVisible());
        EXPECT_EQ(w.actionStart_Sendrell->isEnabled(), c.sendrell && w.actionStart_Sendrell->isVisible());
        EXPECT_EQ(!w.pbImportToDatabase->isHidden(), c.importShown);
        EXPECT_EQ(w.action_Import_to_database->isVisible(), c.importShown);
        EXPECT_EQ(!w.edFile->isHidden(), c.fileShown);
        EXPECT_EQ(!w.gbInfoCurrentRecSettings->isHidden(), c.recShown);
        EXPECT_EQ(!w.edFilename->isHidden(), c.nameShown);
        EXPECT_EQ(!w.textLabel2_2->isHidden(), c.nameShown);
        EXPECT_EQ(!w.gbInfoCurrentFileAVSettings->isHidden(), c.avShown);
        EXPECT_EQ(!w.edTCOffset->isHidden(), c.avShown);
        EXPECT_EQ(!w.edGop->isHidden(), c.avShown);
        EXPECT_EQ(!w.edVideoInformation->isHidden(), c.videoShown);
        EXPECT_EQ(!w.edYuv->isHidden(), c.chromaShown);
        // These two stay off in all rows, ready units with working transport included.
        EXPECT_FALSE(w.action_Device_status->isEnabled());
        EXPECT_FALSE(w.action_Send_command->isEnabled());
    }
}

// An idle type 3 on a "Z4_HD" database is a pair for which import is shown, so the selected clip
// is the one thing that decides whether the four controls are enabled.
TEST_F(UiState, UnitClipSelectionEnablesLoadDeleteAndImport)
{
    TestWindow &w = window_();
    openDatabase(QStringLiteral("Z4_HD"));
    selectUnit({ 3, 1 });
    DeviceClip clip;
    // The cast gives both list members the same type; a plain nullptr beside a clip pointer would
    // not deduce.
    for (DeviceClip *selected : { static_cast<DeviceClip *>(nullptr), &clip }) {
        w.selectedDeviceClip = selected;
        w.updateUiState();
        const bool on = selected != nullptr;
        EXPECT_EQ(w.pbLoadClip->isEnabled(), on);
        EXPECT_EQ(w.pbDeleteClip->isEnabled(), on);
        EXPECT_EQ(w.action_Delete_selected_clip->isEnabled(), on);
        EXPECT_EQ(w.pbImportToDatabase->isEnabled(), on);
    }
    // The clip is a local and dies before the window, so the window must not keep its address.
    w.selectedDeviceClip = nullptr;
}

// The playlist page is in front before the unit is chosen. The pass must disable it and also move
// to page 0, or the user would be left on a disabled page.
TEST_F(UiState, CinemaServerOnThePlaylistPage)
{
    TestWindow &w = window_();
    showPlaylistPage();
    selectUnit({ 4, 1 });
    w.updateUiState();
    EXPECT_EQ(w.tabClip->currentIndex(), 0);
    EXPECT_FALSE(w.tabClip->isTabEnabled(2));
    EXPECT_TRUE(w.edFile->isHidden());
}

// This is not a plain minimum version. 1.4 and 2.5 have playlists, 1.5 and the two 5.x rows do
// not, so neither the major nor the minor number decides alone.
TEST_F(UiState, KorvelFirmwareDecidesThePlaylistPage)
{
    const struct {
        int major, minor;
        bool playlists;
    } cases[] = { { 1, 4, true }, { 1, 5, false }, { 5, 0, false }, { 5, 3, false }, { 2, 5, true } };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.major << "." << c.minor);
        TestWindow &w = window_();
        // Needed in each row, because a row without playlists leaves page 0 in front and the next
        // row would then start from there.
        showPlaylistPage();
        selectUnit({ 0, 1, false, true, 0, c.major, c.minor });
        w.updateUiState();
        EXPECT_EQ(w.tabClip->isTabEnabled(2), c.playlists);
        EXPECT_EQ(w.tabClip->currentIndex(), c.playlists ? 2 : 0);
        // Page 1 has to stay enabled whatever the firmware says about page 2.
        EXPECT_TRUE(w.tabClip->isTabEnabled(1));
    }
}

// Goes through three stages on one window: browsing with a playlist selected, editing, and a
// change to another unit type while editing is still on.
TEST_F(UiState, PlaylistEditMode)
{
    TestWindow &w = window_();
    showPlaylistPage();
    // Firmware 1.4 with the feature flag set is a combination for which the table above expects
    // the playlist page to be enabled.
    selectUnit({ 0, 1, false, true, 0, 1, 4 });
    // Constructing the item with the list as parent puts it into the list, and its destructor
    // takes it out again. It is a local and must go before the window, which it does.
    QListWidgetItem playlist(QStringLiteral("PL1"), w.lvPlaylist);

    w.playlistTableEditable = false;
    w.selectedPlaylistItem = &playlist;
    w.updateUiState();
    EXPECT_EQ(w.twPlaylist->currentIndex(), 0);
    EXPECT_TRUE(w.lvPlaylist->isEnabled());
    EXPECT_TRUE(w.pbNewPlaylist->isEnabled());
    EXPECT_TRUE(w.pbEditPlaylist->isEnabled());
    EXPECT_TRUE(w.pbGet->isEnabled());
    EXPECT_TRUE(w.pbDelete->isEnabled());
    EXPECT_FALSE(w.pbStart_2->isEnabled()); // empty playlist table
    EXPECT_TRUE(w.pbSavePlaylist->isHidden());
    EXPECT_TRUE(w.pbModifyTCOffset->isEnabled());

    // Editing with an empty name: Save shows but stays disabled.
    w.playlistTableEditable = true;
    // Two rows with the first one current. Move up is still expected enabled on row 0, so the
    // position in the table plays no part in this check.
    w.tablePl->setRowCount(2);
    w.tablePl->setCurrentCell(0, 0);
    w.edPlaylistName->clear();
    w.updateUiState();
    // While editing, the edit page is in front and both the browse page and the list are locked,
    // so the selected playlist cannot change under the editor.
    EXPECT_EQ(w.twPlaylist->currentIndex(), 1);
    EXPECT_FALSE(w.twPlaylist->isTabEnabled(0));
    EXPECT_TRUE(w.twPlaylist->isTabEnabled(1));
    EXPECT_FALSE(w.lvPlaylist->isEnabled());
    EXPECT_FALSE(w.pbSavePlaylist->isHidden());
    EXPECT_FALSE(w.pbSavePlaylist->isEnabled());
    EXPECT_TRUE(w.pbMoveUp->isEnabled());
    EXPECT_TRUE(w.pbRemoveClip->isEnabled());
    EXPECT_TRUE(w.cbLoopList->isEnabled());
    w.edPlaylistName->setText(QStringLiteral("PL1"));
    w.updateUiState();
    EXPECT_TRUE(w.pbSavePlaylist->isEnabled());

    // Z4 units have no playlist names nor send and get.
    selectUnit({ 3, 1, false, true });
    // playlistTableEditable is still true here, so the name field disappears because of the unit
    // type and not because editing has ended.
    w.updateUiState();
    EXPECT_TRUE(w.edPlaylistName->isHidden());
    EXPECT_TRUE(w.pbSend->isHidden());
    // The window outlives the local item, so the pointer is dropped first.
    w.selectedPlaylistItem = nullptr;
}

// Runs each database type without and with a current clip, and with no unit selected. The clip
// decides what is enabled, the type decides whether merge and split are shown.
TEST_F(UiState, DatabasePaneFollowsTheClipAndTheType)
{
    TestWindow &w = window_();
    myCDB clip;
    const struct {
        const char *type;
        bool mergeShown;
    } types[] = { { "Z4_HD", true }, { "DCP/PLX", true }, { "QRT", true }, { "Z4_UNCOMPRESSED", false },
        { "Vestaline", false } };
    for (const auto &t : types) {
        SCOPED_TRACE(t.type);
        openDatabase(QLatin1String(t.type));
        // Enabled by hand, so that an untouched button can be told from one the pass has written.
        // Without a clip, "Z4_HD" must turn it off, while "Z4_UNCOMPRESSED" hides it and must
        // leave it on.
        w.pbMerge->setEnabled(true);
        for (myCDB *current : { static_cast<myCDB *>(nullptr), &clip }) {
            setCurrentDbClip(current);
            w.updateUiState();
            const bool on = current != nullptr;
            for (QWidget *b : std::initializer_list<QWidget *> { w.pbRemoveSelectionFromDb, w.pbTransfertToTavrel,
                     w.pbProperties, w.pbDuplicate, w.pbExport, w.pbAddToCPL, w.pbAudioDubbing })
                EXPECT_EQ(b->isEnabled(), on) << b->objectName().toStdString();
            EXPECT_EQ(w.action_Clear_selection->isEnabled(), on);
            EXPECT_EQ(!w.pbMerge->isHidden(), t.mergeShown);
            EXPECT_EQ(w.action_Split->isVisible(), t.mergeShown);
            // Hidden merge and split keep the state they had.
            EXPECT_EQ(w.pbMerge->isEnabled(), t.mergeShown ? on : true);
            // Puts the starting state back for the second round, in which a clip is current.
            w.pbMerge->setEnabled(true);
        }
    }
    setCurrentDbClip(nullptr);
}

// With a step selected, its own status decides: anything but done may restart. With just the job
// selected, an unfinished job may restart unless a plug-in made it, and a finished one only if its
// transfer step failed; a failed import is not enough there.
TEST_F(UiState, RestartRule)
{
    TestWindow &w = window_();
    auto step = [](const char *type, const char *status, bool plugin = false) {
        auto *t = new CTask;
        t->type = QLatin1String(type);
        t->status = QLatin1String(status);
        t->createdByPlugin = plugin;
        return t;
    };
    // A null jobStatus means that no job is selected, and the steps are then not looked at.
    // selectStep picks the first step in addition to its job. The blank in "Done " matters: it is
    // the status of a step done with warnings and has to count as done.
    const struct {
        const char *label;
        bool selectStep;
        const char *jobStatus;
        std::vector<std::tuple<const char *, const char *, bool>> steps;
        bool enabled;
    } cases[] = {
        { "nothing selected", false, nullptr, {}, false },
        { "step done", true, "Running", { { "Import", "Done", false } }, false },
        { "step done with warnings", true, "Running", { { "Import", "Done ", false } }, false },
        { "step failed", true, "Running", { { "Import", "Failed", false } }, true },
        { "job running", false, "Running", { { "Import", "Running", false } }, true },
        { "job of a plug-in", false, "Failed", { { "Import", "Failed", true } }, false },
        { "job done, transfer failed", false, "Done",
            { { "Import", "Done", false }, { "Transfer", "Failed", false } }, true },
        { "job done, transfer done", false, "Done ",
            { { "Import", "Done", false }, { "Import_and_transfer", "Done ", false } }, false },
        { "job done, import failed", false, "Done", { { "Import", "Failed", false } }, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        CFullTask job;
        if (c.jobStatus) {
            job.status = QLatin1String(c.jobStatus);
            for (const auto &[type, status, plugin] : c.steps)
                job.tasks << step(type, status, plugin);
            // The job is selected before its step, since the step is one of the job's own.
            w.taskManager->setSelectedFullTask(&job);
            if (c.selectStep)
                w.taskManager->setSelectedTask(job.tasks.first());
        }
        w.updateUiState();
        EXPECT_EQ(w.pbRestart->isEnabled(), c.enabled);
        EXPECT_EQ(w.action_Restart->isEnabled(), c.enabled);
        // The job is a local of this round, so both selections are cleared before it is destroyed
        // and before the next row, which may expect nothing to be selected.
        w.taskManager->setSelectedTask(nullptr);
        w.taskManager->setSelectedFullTask(nullptr);
    }
}

// First checks that nothing is enabled on an empty window, then selects a task row and fills the
// CPL table step by step.
TEST_F(UiState, TaskSelectionAndTheCplTable)
{
    TestWindow &w = window_();
    w.updateUiState();
    for (QWidget *b : std::initializer_list<QWidget *> { w.pbRemoveTask, w.pbCancelTask, w.pbShowLogfile,
             w.pbRemoveDoneTask, w.pbRemoveFailedTask, w.pbRemoveCancelledTask, w.tableCPL, w.pbClearCPL,
             w.pbRemoveClipCPL, w.pbMoveUpCPL })
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    // The tree owns the row. No task stands behind it, so the buttons checked here have to follow
    // the selection in the tree itself.
    auto *item = new QTreeWidgetItem(w.lvTask);
    item->setSelected(true);
    // With a single row there is something to remove and export but nothing to swap with, so both
    // move buttons stay off.
    w.tableCPL->setRowCount(1);
    w.tableCPL->setCurrentCell(0, 0);
    w.updateUiState();
    EXPECT_TRUE(w.pbRemoveTask->isEnabled());
    EXPECT_TRUE(w.action_Cancel->isEnabled());
    EXPECT_TRUE(w.action_Show_log->isEnabled());
    EXPECT_TRUE(w.tableCPL->isEnabled());
    EXPECT_TRUE(w.pbRemoveClipCPL->isEnabled());
    EXPECT_TRUE(w.pbExportCPL->isEnabled());
    EXPECT_FALSE(w.pbMoveUpCPL->isEnabled());
    EXPECT_FALSE(w.pbMoveDownCPL->isEnabled());
    // From two rows on both moves are expected, move down included although the last row is
    // current.
    w.tableCPL->setRowCount(2);
    w.tableCPL->setCurrentCell(1, 0);
    w.updateUiState();
    EXPECT_TRUE(w.pbMoveUpCPL->isEnabled());
    EXPECT_TRUE(w.pbMoveDownCPL->isEnabled());
    EXPECT_TRUE(w.pbRemoveClipCPL->isEnabled());
}

// The task buttons over a list read from task files and reports on disk.
TEST_F(UiState, TaskButtonsFollowTheLoadedList)
{
    // The steps of one job are written as separate task files that share an identifier and a uuid.
    struct Job {
        const char *type;
        int steps;
        const char *reportStatus; // null: no report yet
    };
    // The step is looked at only when a job is given. Step numbers count from 0, so { 0, 1 } is
    // the second step of the first job.
    struct Select {
        int job; // -1: nothing
        int step; // -1: the job's own row
    };
    // Shared by two cases, so that the selected row is the only difference between them.
    const std::vector<Job> finished { { "Import", 1, "Done" }, { "Import", 1, "Failed" },
        { "Import", 1, "Cancelled" } };
    const struct {
        const char *label;
        std::vector<Job> jobs;
        Select select;
    } cases[] = {
        { "one pending job, nothing selected", { { "Import", 1, nullptr } }, { -1, -1 } },
        { "done, failed and cancelled jobs, nothing selected", finished, { -1, -1 } },
        { "a failed job's row selected", finished, { 1, -1 } },
        { "a transfer step's row selected", { { "Import_and_transfer", 2, "Running" } }, { 0, 1 } },
    };
    TestWindow &w = window_();
    // The configured database, so the steps going to it are accepted.
    const QString db = m_profile->path() + QStringLiteral("/TaskDb/");
    // The value goes into the settings first and is then loaded. The check below makes sure it
    // arrived with its closing slash, which the folder names built from it rely on.
    globalSettings().setValue(QStringLiteral("/settings/Database"), db);
    globalSettings().load(false, false);
    ASSERT_EQ(globalSettings().databaseFolder(), db);
    const QString folder = globalSettings().tasksFolder();
    ASSERT_TRUE(QDir().mkpath(db + QStringLiteral("_Reports/Conversion")));
    ASSERT_TRUE(QDir().mkpath(db + QStringLiteral("_Logs")));
    ASSERT_TRUE(QDir().mkpath(folder));
    // Both counters run on through all cases, so no case meets a file name, identifier or uuid of
    // an earlier one.
    int files = 0;
    int jobs = 0;
    // These six are expected on for any list that is not empty. The first case holds a single
    // pending job and still wants the buttons for done, failed and cancelled jobs enabled.
    auto taskButtons = [&w] {
        return std::vector<QObject *> { w.pbRemoveDoneTask, w.pbRemoveFailedTask, w.pbRemoveCancelledTask,
            w.action_Remove_done_task_s, w.action_Remove_failed_task_s, w.action_Remove_cancelled_task_s };
    };
    // In contrast to the six above, these need a selected row, be it a job's or a step's.
    auto selectionButtons = [&w] {
        return std::vector<QObject *> { w.pbRemoveTask, w.pbCancelTask, w.pbShowLogfile,
            w.action_Remove_Task, w.action_Cancel, w.action_Show_log };
    };
    // Buttons and actions have just QObject in common, which knows no enabled state, hence the
    // cast. What is not an action in these lists is a widget, which is what makes the static cast
    // valid.
    auto enabled = [](QObject *o) {
        if (auto *a = qobject_cast<QAction *>(o))
            return a->isEnabled();
        return static_cast<QWidget *>(o)->isEnabled();
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        for (const Job &j : c.jobs) {
            tavrel::test::StepSpec s;
            // The counter is raised once per job here, and the uuid below reuses the new value.
            // The first job ends in 00001 and its uuid in 000000000001.
            s.identifier = QStringLiteral("202612170100%1").arg(++jobs, 5, 10, QLatin1Char('0'));
            s.uuid = QStringLiteral("0d3c6a3e-5f0e-4a44-9a55-%1").arg(jobs, 12, 10, QLatin1Char('0'));
            s.type = QLatin1String(j.type);
            if (j.reportStatus) {
                // The report's name joins the identifier and uuid that the task file carries too.
                // It is written before the file is loaded, so that its status is there to be
                // picked up.
                const QString name = QStringLiteral("%1-%2.rep").arg(s.identifier, s.uuid);
                CReport report(db + QStringLiteral("_Reports/Conversion/") + name, false);
                report.writeStatus(QString(), QStringLiteral("100 %"), QStringLiteral(" "),
                    QLatin1String(j.reportStatus));
            }
            // The same spec is written for each step, so two files make one job with two rows
            // below it and not two jobs.
            for (int i = 0; i < j.steps; ++i) {
                const QString path = folder + QStringLiteral("/[MPEG2]%1.xml").arg(++files);
                ASSERT_TRUE(tavrel::test::writeAll(path, tavrel::test::taskFileXml(s, db)));
                ASSERT_TRUE(w.taskManager->loadTaskFile(path)) << path.toStdString();
            }
        }
        // Also shows that the list was empty when the case began, as the case before it cleared
        // it.
        ASSERT_EQ(w.taskManager->fullTaskCount(), int(c.jobs.size()));
        // Jobs are expected in the order they were loaded, and the selection by index below
        // depends on that too. Without a report a job has to read "Pending".
        for (int i = 0; i < w.taskManager->fullTaskCount(); ++i) {
            const char *reported = c.jobs[size_t(i)].reportStatus;
            EXPECT_EQ(w.taskManager->fullTaskAt(i)->status, QLatin1String(reported ? reported : "Pending"));
        }
        // The row is selected in the tree itself, not through the task manager, which is how a
        // click would do it. A step's row is a child of its job's row, and the count is checked
        // before the child is used.
        if (c.select.job >= 0) {
            QTreeWidgetItem *row = w.taskManager->fullTaskAt(c.select.job)->treeItem;
            ASSERT_NE(row, nullptr);
            if (c.select.step >= 0) {
                ASSERT_GT(row->childCount(), c.select.step);
                row = row->child(c.select.step);
            }
            row->setSelected(true);
        }
        w.updateUiState();
        const bool selected = c.select.job >= 0;
        for (QObject *o : taskButtons())
            EXPECT_TRUE(enabled(o)) << o->objectName().toStdString();
        for (QObject *o : selectionButtons())
            EXPECT_EQ(enabled(o), selected) << o->objectName().toStdString();

        // Emptied again, the list switches every one of them off.
        w.taskManager->clear();
        w.updateUiState();
        for (QObject *o : taskButtons())
            EXPECT_FALSE(enabled(o)) << o->objectName().toStdString();
        for (QObject *o : selectionButtons())
            EXPECT_FALSE(enabled(o)) << o->objectName().toStdString();
    }
}

} // namespace

} // namespace uistate_test_unit
