// The window as built: actions, menus, pages and widgets of the form, and
// what the constructor changes on them.

#include "shell_fixture.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QTableWidget>
#include <QTest>

namespace form_test_unit {

using namespace shell_test;

namespace
{

// One expected action. The actions test walks the table by index, so the place of a row matters as
// much as its contents: row i is compared with the i-th action the window created. A row put in
// the wrong place makes its own check and those of its shifted neighbours fail.
struct ActionRow {
    const char *name;
    const char *text;
    // Parsed by QKeySequence in the test, so keys are compared rather than spelling. An empty
    // string gives an empty sequence, which equals that of an action without a shortcut.
    const char *shortcut;
    // Resource path of the picture. An empty string means that the action must have no icon at
    // all.
    const char *icon;
    // One value covers two separate flags. Checked also implies checkable: a Checkable row expects
    // isCheckable() true and isChecked() false, a Checked row expects both true, and Plain and
    // Disabled rows expect both false.
    enum State { Plain, Checkable, Checked, Disabled } state;
    bool visible; // after construction
};

// Creation order; texts as the window shows them after construction.
const ActionRow kActions[] = {
    { "action_Options", "&Options...", "Ctrl+O", ":/images/DeviceSettings.png", ActionRow::Plain, true },
    { "action_Profiles", "&Profiles...", "Ctrl+P", ":/images/user.png", ActionRow::Plain, true },
    { "action_Quit", "&Quit", "Alt+Q", ":/images/53.png", ActionRow::Plain, true },
    { "action_New_group", "&New group...", "Ctrl+G", ":/images/NewGroup.png", ActionRow::Plain, true },
    { "action_New_device", "&New device...", "Ctrl+N", ":/images/NewDevice.png", ActionRow::Plain, true },
    { "action_Remove", "&Remove", "Ctrl+Del", ":/images/edit_remove.png", ActionRow::Plain, true },
    { "action_Edit", "&Edit...", "Ctrl+E", ":/images/Aideetsupport.png", ActionRow::Disabled, true },
    { "action_Device_settings", "&Device settings", "Alt+D", ":/images/DeviceSettings.png", ActionRow::Plain, false },
    { "action_Firmware_update", "&Firmware update...", "Alt+F", ":/images/quick_restart.png", ActionRow::Plain, false },
    { "action_IP_address", "&IP address", "Ctrl+I", ":/images/contacts.png", ActionRow::Plain, false },
    { "action_Date_and_time_settings", "&Date and time settings", "Alt+E", ":/images/karm_2.png", ActionRow::Plain, false },
    { "action_Logo_manager", "&Logo manager...", "Alt+I", ":/images/logo.png", ActionRow::Plain, false },
    { "action_Retrieve_log_files_from_Korvel", "&Retrieve log files from Korvel", "Alt+R", "", ActionRow::Plain, false },
    { "action_Goto_start", "&Goto start", "PgUp", ":/images/bt_rev.png", ActionRow::Plain, true },
    { "action_Goto_end", "&Goto end", "PgDown", ":/images/bt_ff.png", ActionRow::Plain, true },
    { "action_Stop", "&Stop", "S", ":/images/bt_stop.png", ActionRow::Plain, true },
    { "action_Play", "&Play", "Space", ":/images/bt_play.png", ActionRow::Plain, true },
    { "action_Eject", "&Eject", "E", ":/images/bt_eject.png", ActionRow::Plain, true },
    { "action_Update_clip_list", "&Update clip list", "Ctrl+U", ":/images/clipUpdate.png", ActionRow::Plain, true },
    { "action_Create_clip", "&Create clip", "Ctrl+Right", ":/images/clipAdd.png", ActionRow::Plain, false },
    { "action_Load_selected_clip", "&Load selected clip", "Ctrl+PgUp", ":/images/clipLoad.png", ActionRow::Plain, true },
    { "action_Delete_selected_clip", "&Delete selected clip", "Ctrl+D", ":/images/clipDelete.png", ActionRow::Plain, true },
    { "action_Import_to_database", "&Import to database", "Ctrl+Down", ":/images/data_up.png", ActionRow::Plain, false },
    { "action_Filter", "&Filter", "Shift+F", ":/images/17.png", ActionRow::Plain, true },
    { "action_Add_to_database", "&Add to database...", "Shift+A", ":/images/db_add.png", ActionRow::Plain, true },
    { "action_Remove_database", "&Remove", "Shift+R", ":/images/db_remove.png", ActionRow::Plain, true },
    { "action_Send_to_Velmora_devices", "&Send to Velmora devices...", "Shift+D", ":/images/db_sendto.png", ActionRow::Plain, true },
    { "action_Properties", "&Properties...", "Shift+I", ":/images/db_status.png", ActionRow::Plain, true },
    { "action_Duplicate", "&Duplicate...", "Shift+D", ":/images/Duplicate.png", ActionRow::Plain, true },
    { "action_Export", "&Export", "Shift+E", ":/images/data_up.png", ActionRow::Plain, true },
    { "action_Clear_selection", "&Clear selection", "Shift+C", ":/images/view_tree.png", ActionRow::Plain, true },
    { "action_Audio_dubbing", "&Audio dubbing...", "Shift+M", ":/images/pair16x16.png", ActionRow::Plain, true },
    { "action_Merge", "&Merge...", "Shift+Q", ":/images/Merge.png", ActionRow::Plain, true },
    { "action_Split", "&Split...", "Shift+S", ":/images/Split.png", ActionRow::Plain, true },
    { "action_Remove_Task", "&Remove", "Ctrl+R", ":/images/taskRemove.png", ActionRow::Plain, true },
    { "action_Cancel", "&Cancel", "Ctrl+X", ":/images/taskCancel.png", ActionRow::Plain, true },
    { "action_Restart", "&Restart", "Ctrl+Space", ":/images/taskRestart.png", ActionRow::Plain, true },
    { "action_Remove_failed_task_s", "&Remove failed task(s)", "Ctrl+F", ":/images/taskRemoveFailed.png", ActionRow::Plain, true },
    { "action_Remove_done_task_s", "&Remove done task(s)", "Ctrl+D", ":/images/taskRemoveDone.png", ActionRow::Plain, true },
    { "action_Remove_cancelled_task_s", "&Remove cancelled task(s)", "Ctrl+E", ":/images/taskRemoveCancelled.png", ActionRow::Plain, true },
    { "action_Show_log", "&Show log", "Ctrl+L", ":/images/kedit.png", ActionRow::Plain, true },
    { "actionShow_Hide_log_information", "Show log information", "F6", "", ActionRow::Checked, true },
    { "action_Display_warning_messages", "&Display warning messages", "F7", "", ActionRow::Checked, true },
    { "action_Display_error_messages", "&Display error messages", "F8", "", ActionRow::Checked, true },
    { "action_Display_information_messages", "&Display information messages", "F9", "", ActionRow::Checked, true },
    { "action_Show_Hide_thumbnails", "&Show thumbnails", "F10", "", ActionRow::Checkable, true },
    { "action_Display_only_devices_compatible_with_database", "&Display only devices compatible with database", "F11", "", ActionRow::Checkable, false },
    { "action_Show_Hide_CPL_playlist", "&Show CPL playlist", "F5", "", ActionRow::Checkable, true },
    { "action_Device_status", "&Device status", "", "", ActionRow::Plain, true },
    { "action_Send_command", "&Send command", "", "", ActionRow::Plain, true },
    { "action_About", "&About", "F1", "", ActionRow::Plain, true },
    { "action_VelmoraTavrel_manual", "&Tavrel manual", "", "", ActionRow::Plain, true },
    { "action_Korvel_manual", "&Korvel manual", "", "", ActionRow::Plain, false },
    { "action_Z4_Quick_reference", "&Z4 Quick reference", "", "", ActionRow::Plain, false },
    { "actionStart_Sendrell", "Start Sendrell...", "", "", ActionRow::Plain, false },
    { "actionDisplay_only_tasks_from_current_user", "Display only tasks from current user", "F4", "", ActionRow::Checkable, true },
};

// Compares pixels, since an icon cannot be asked which file it came from. It returns false when
// the path does not load, so a wrong path in a table fails its check instead of matching an icon
// that is empty as well.
bool samePicture(const QIcon &icon, const QString &path)
{
    // Both sides are brought to the same pixel format first, because QImage's comparison also
    // takes the format into account. A picture that fails to load stays a null image through the
    // conversion.
    const QImage expected = QPixmap(path).toImage().convertToFormat(QImage::Format_ARGB32);
    // The icon is asked for a pixmap of the expected picture's own size, so that a matching
    // picture comes back unscaled. QIcon does not enlarge a smaller picture, so one of another
    // size gives an image of other dimensions and the comparison fails.
    const QImage shown = icon.pixmap(expected.size()).toImage().convertToFormat(QImage::Format_ARGB32);
    return !expected.isNull() && expected == shown;
}

// Turns a menu's or menu bar's actions into a list that can be compared in one step. A separator
// becomes "-", a submenu is given by the object name of its menu, and anything else by its own
// object name. The File menu, for example, gives action_Options, action_Profiles, "-",
// action_Quit.
QStringList entries(const QList<QAction *> &actions)
{
    QStringList names;
    for (const QAction *a : actions) {
        if (a->isSeparator())
            names << QStringLiteral("-");
        else if (a->menu())
            names << a->menu()->objectName();
        else
            names << a->objectName();
    }
    return names;
}

// Column titles from left to right by logical index. Hidden columns are listed too, because
// columnCount() includes them.
QStringList headers(const QTreeWidget *tree)
{
    QStringList texts;
    for (int i = 0; i < tree->columnCount(); ++i)
        texts << tree->headerItem()->text(i);
    return texts;
}

// The same for a table widget. Each column must have a header item of its own: Qt returns null for
// a column that was never given one, and the result is used here without a check.
QStringList headers(const QTableWidget *table)
{
    QStringList texts;
    for (int i = 0; i < table->columnCount(); ++i)
        texts << table->horizontalHeaderItem(i)->text();
    return texts;
}

// The entry texts in index order, whether or not the list is open, so a comparison checks the
// number of entries and their order along with the texts.
QStringList items(const QComboBox *combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    return texts;
}

// Global because a Qt message handler is a plain function pointer and cannot capture a local list.
// A test that uses it has to clear it first.
QStringList g_messages;
// While this handler is installed it replaces the normal output: warnings and worse are kept in
// g_messages, debug and info messages are dropped, and nothing is printed.
void collect(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        g_messages << message;
}

// Adds nothing to the fixture; it gives the tests below their suite name.
class Form : public ShellTest
{
};

// connectSlotsByName warns about every on_ slot it cannot tie to a signal;
// a silent construction means every such slot is live.
TEST_F(Form, EveryNamedSlotFindsItsSignal)
{
    // The list outlives a single test run, so messages left by an earlier run in the same process,
    // as with a repeated run, must go before the window is built.
    g_messages.clear();
    // The handler is in place only while the window is built. The previous one is kept and put
    // back before the check, so later messages take their usual way again.
    const QtMessageHandler previous = qInstallMessageHandler(collect);
    makeWindow();
    qInstallMessageHandler(previous);
    EXPECT_TRUE(g_messages.isEmpty()) << g_messages.join(QLatin1Char('\n')).toStdString();
}

// Checks the form's actions against kActions by position, then the three actions that follow them.
// An action inserted in the middle of the form needs its row at the same place in the table.
TEST_F(Form, ActionsInCreationOrderWithTextsShortcutsIconsAndStates)
{
    TestWindow &w = makeWindow();
    QList<QAction *> own;
    // Qt keeps children in the order they were added, so direct children give the creation order.
    // Leaving out deeper levels skips actions owned by the window's widgets, and the name prefix
    // skips any other action the window itself owns.
    for (QAction *a : w.findChildren<QAction *>(Qt::FindDirectChildrenOnly))
        if (a->objectName().startsWith(QLatin1String("action")))
            own << a;
    // An assertion rather than an expectation, because the loop indexes the list with the table's
    // row numbers and must not run past its end.
    ASSERT_GE(own.size(), int(std::size(kActions)));
    for (size_t i = 0; i < std::size(kActions); ++i) {
        const ActionRow &row = kActions[i];
        SCOPED_TRACE(row.name);
        QAction *a = own[int(i)];
        EXPECT_EQ(a->objectName(), QLatin1String(row.name));
        EXPECT_EQ(a->parent(), &w);
        EXPECT_EQ(a->text(), QLatin1String(row.text));
        EXPECT_EQ(a->shortcut(), QKeySequence(QLatin1String(row.shortcut)));
        if (*row.icon)
            EXPECT_TRUE(samePicture(a->icon(), QLatin1String(row.icon)));
        else
            EXPECT_TRUE(a->icon().isNull());
        EXPECT_EQ(a->isCheckable(), row.state == ActionRow::Checkable || row.state == ActionRow::Checked);
        EXPECT_EQ(a->isChecked(), row.state == ActionRow::Checked);
        // For an action this is its own flag and does not depend on whether the window is on
        // screen.
        EXPECT_EQ(a->isVisible(), row.visible);
        // A hidden action also reports itself disabled.
        EXPECT_EQ(a->isEnabled(), row.state != ActionRow::Disabled && row.visible);
    }
    // The three priority actions come after the form's.
    EXPECT_EQ(own[56]->objectName(), "action_priority_low");
    // The indexes follow from the table's length: its 56 rows take places 0 to 55, so the priority
    // actions stand at 56, 57 and 58. Each row added to kActions moves all three up by one.
    EXPECT_EQ(own[57]->objectName(), "action_priority_normal");
    EXPECT_EQ(own[58]->objectName(), "action_priority_high");
}

// Compares each menu as a whole list, so a missing, extra or moved entry or separator shows up.
TEST_F(Form, MenuBarAndMenus)
{
    TestWindow &w = makeWindow();
    // QMainWindow creates an empty bar on demand when it has none. Comparing with the form's own
    // member shows that the form's bar was really installed.
    EXPECT_EQ(w.menuBar(), w.menubar);
    EXPECT_EQ(w.statusBar(), w.statusbar);
    EXPECT_EQ(entries(w.menubar->actions()),
        QStringList({ "menu_File", "menu_Device", "menu_Database", "menu_Task", "menu_View", "menu_Advanced",
            "menu_Help" }));
    const struct {
        QMenu *menu;
        // The widget that owns the menu: the menu bar for a top menu, the enclosing menu for a
        // submenu. The Control and Clip menus therefore expect menu_Device, and the log menu
        // expects menu_View.
        QWidget *parent;
        const char *title;
        QStringList entries;
    } menus[] = {
        { w.menu_File, w.menubar, "&File", { "action_Options", "action_Profiles", "-", "action_Quit" } },
        { w.menu_Device, w.menubar, "&Device",
            { "action_New_group", "action_New_device", "action_Edit", "action_Remove", "-", "action_Device_settings",
                "action_Firmware_update", "action_IP_address", "action_Date_and_time_settings",
                "action_Logo_manager", "action_Retrieve_log_files_from_Korvel", "actionStart_Sendrell", "-",
                "menu_Control", "menu_Clip" } },
        { w.menu_Control, w.menu_Device, "&Control",
            { "action_Goto_start", "action_Goto_end", "action_Stop", "action_Play", "action_Eject" } },
        { w.menu_Clip, w.menu_Device, "&Clip",
            { "action_Update_clip_list", "action_Create_clip", "action_Load_selected_clip",
                "action_Delete_selected_clip", "action_Import_to_database" } },
        { w.menu_Database, w.menubar, "&Database",
            { "action_Filter", "action_Add_to_database", "action_Remove_database", "action_Send_to_Velmora_devices",
                "action_Properties", "action_Duplicate", "action_Export", "-", "action_Clear_selection", "-",
                "action_Audio_dubbing", "action_Merge", "action_Split" } },
        { w.menu_Task, w.menubar, "&Task",
            { "action_Remove_Task", "action_Cancel", "action_Restart", "action_Remove_failed_task_s",
                "action_Remove_done_task_s", "action_Remove_cancelled_task_s", "action_Show_log" } },
        { w.menu_View, w.menubar, "&View",
            { "menu_Log_information", "actionDisplay_only_tasks_from_current_user", "action_Show_Hide_CPL_playlist",
                "action_Display_only_devices_compatible_with_database", "action_Show_Hide_thumbnails" } },
        { w.menu_Log_information, w.menu_View, "&Log information",
            { "actionShow_Hide_log_information", "-", "action_Display_warning_messages",
                "action_Display_error_messages", "action_Display_information_messages", "-" } },
        { w.menu_Advanced, w.menubar, "&Advanced", { "action_Device_status", "action_Send_command" } },
        { w.menu_Help, w.menubar, "&Help",
            { "action_About", "action_VelmoraTavrel_manual", "action_Korvel_manual", "action_Z4_Quick_reference" } },
    };
    for (const auto &m : menus) {
        SCOPED_TRACE(m.title);
        EXPECT_EQ(m.menu->parentWidget(), m.parent);
        EXPECT_EQ(m.menu->title(), QLatin1String(m.title));
        // Separators count as entries, also at the end of a menu: the log information menu is
        // expected to close with a "-" after its last action.
        EXPECT_EQ(entries(m.menu->actions()), m.entries);
    }
    EXPECT_EQ(w.menubar->geometry().width() > 0, true);
}

// Shift+D, Ctrl+D and Ctrl+E each belong to two actions: Qt then fires
// neither, while a shortcut of one action still works.
TEST_F(Form, AmbiguousShortcutsFireNeitherAction)
{
    TestWindow &w = makeWindow();
    w.show();
    w.activateWindow();
    QApplication::setActiveWindow(&w);
    // Key presses reach shortcuts only in the active window. Without this assertion an inactive
    // window would leave every count at zero, and the checks for ambiguous keys would pass without
    // testing anything.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    const struct {
        QKeyCombination key;
        QAction *first;
        QAction *second;
    } cases[] = {
        { Qt::SHIFT | Qt::Key_D, w.action_Send_to_Velmora_devices, w.action_Duplicate },
        { Qt::CTRL | Qt::Key_D, w.action_Delete_selected_clip, w.action_Remove_done_task_s },
        { Qt::CTRL | Qt::Key_E, w.action_Edit, w.action_Remove_cancelled_task_s },
    };
    // The action starts disabled, as its row in kActions says, and Qt ignores the shortcut of a
    // disabled action. Ctrl+E would then belong to the other action alone and would fire it, so
    // both must be enabled for the key to be ambiguous.
    w.action_Edit->setEnabled(true);
    // Counts across all the cases and is not reset between them, so once a key has fired an action
    // the following cases report a failure too. The first failing case names the key at fault.
    int fired = 0;
    for (const auto &c : cases) {
        for (QAction *a : { c.first, c.second })
            QObject::connect(a, &QAction::triggered, &w, [&fired] { ++fired; });
        QTest::keyClick(&w, c.key.key(), c.key.keyboardModifiers());
        EXPECT_EQ(fired, 0) << c.first->objectName().toStdString();
    }
    // The counterpart to the zeros above: a key that belongs to one action must fire it exactly
    // once. This shows that key presses do arrive, so the zeros come from the ambiguity and not
    // from lost events.
    int groupFired = 0;
    QObject::connect(w.action_New_group, &QAction::triggered, &w, [&groupFired] { ++groupFired; });
    // The action opens the modal new-group dialog: it is closed once shown.
    QTimer closer;
    // The modal dialog runs its own event loop inside the key click, so the click does not return
    // until something closes the dialog. The timer fires in that inner loop and does so. Because
    // it repeats, a tick that comes before the dialog is open does no harm.
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (QWidget *modal = QApplication::activeModalWidget())
            modal->close();
    });
    closer.start(10);
    QTest::keyClick(&w, Qt::Key_G, Qt::ControlModifier);
    // Stopped as soon as the click has returned, so that it cannot close a window opened later.
    closer.stop();
    EXPECT_EQ(groupFired, 1);
}

TEST_F(Form, PagesAndContainers)
{
    TestWindow &w = makeWindow();
    EXPECT_EQ(w.objectName(), "MainWindow");
    EXPECT_EQ(w.centralWidget(), w.centralwidget);
    ASSERT_EQ(w.tabWidget->count(), 3);
    // Pages in tab order. The object names do not follow it: the second page is tab_3 and the
    // third is tab_2, so code that selects a page should go by the widget and not by the number in
    // its name.
    const struct {
        int index;
        QWidget *page;
        const char *text;
        const char *icon;
    } pages[] = { { 0, w.tab, "Device", ":/images/Icon1_16x16.png" },
        { 1, w.tab_3, "Clip database", ":/images/db_blank.png" }, { 2, w.tab_2, "Tasks", ":/images/view_tree.png" } };
    for (const auto &p : pages) {
        EXPECT_EQ(w.tabWidget->widget(p.index), p.page);
        EXPECT_EQ(w.tabWidget->tabText(p.index), QLatin1String(p.text));
        EXPECT_TRUE(samePicture(w.tabWidget->tabIcon(p.index), QLatin1String(p.icon))) << p.text;
    }
    EXPECT_EQ(w.tabWidget->currentIndex(), 0);
    // Tab titles must not be shortened with an ellipsis when space is tight.
    EXPECT_EQ(w.tabWidget->elideMode(), Qt::ElideNone);

    // The "Playlist" page left tabClip but lives on with its widgets.
    ASSERT_EQ(w.tabClip->count(), 2);
    EXPECT_EQ(w.tabClip->widget(0), w.tab_4);
    EXPECT_EQ(w.tabClip->widget(1), w.tab_5);
    EXPECT_EQ(w.tabClip->tabText(0), "Clip list");
    EXPECT_EQ(w.tabClip->tabText(1), "Info");
    EXPECT_TRUE(samePicture(w.tabClip->tabIcon(0), QStringLiteral(":/images/aktion.png")));
    EXPECT_TRUE(samePicture(w.tabClip->tabIcon(1), QStringLiteral(":/images/Aideetsupport.png")));
    // An index of -1 means that the tab widget no longer holds the page. Removing a page from a
    // QTabWidget does not delete it, so its table and list stay valid for code that still uses
    // them, which the next two checks confirm.
    EXPECT_EQ(w.tabClip->indexOf(w.tab_8), -1);
    EXPECT_TRUE(w.tab_8->isAncestorOf(w.tablePl));
    EXPECT_TRUE(w.tab_8->isAncestorOf(w.lvPlaylist));
    EXPECT_EQ(w.twPlaylist->count(), 2);
    EXPECT_TRUE(w.twPlaylist->isTabEnabled(0));
    EXPECT_FALSE(w.twPlaylist->isTabEnabled(1));

    // Parents as the form gives them (class, parent object).
    const struct {
        QWidget *widget;
        const char *className;
        QWidget *parent;
    } parents[] = {
        { w.splitter, "QSplitter", w.tab },
        { w.gbDeviceManager, "QGroupBox", w.splitter },
        { w.groupBox_2, "QGroupBox", w.splitter },
        { w.twDevice, "QTreeWidget", w.gbDeviceManager },
        { w.widget, "QWidget", w.gbDeviceStatus },
        { w.pixPreview, "QLabel", w.widget },
        { w.pbEnd_2, "QPushButton", w.gbDeviceStatus },
        { w.cbRemoteLocal, "QComboBox", w.gbDeviceStatus },
        { w.tabClip, "QTabWidget", w.groupBox_2 },
        { w.lwClipList, "QTreeWidget", w.tab_4 },
        { w.pbImportToDatabase, "QPushButton", w.tab_4 },
        { w.gbInfoCurrentFile, "QGroupBox", w.splitter_5 },
        { w.edTCOffset, "QLineEdit", w.gbInfoCurrentFile },
        { w.item_8_1, "QComboBox", w.gbInfoCurrentRecSettings },
        { w.teDuration, "QTimeEdit", w.gbInfoCurrentRecSettings },
        { w.twPlaylist, "QTabWidget", w.splitter_4 },
        { w.groupBox, "QGroupBox", w.splitter_4 },
        { w.line1, "QFrame", w.groupBox },
        { w.edPlaylistDuration, "QLineEdit", w.groupBox },
        { w.gbFilters, "QGroupBox", w.tab_3 },
        { w.edFrom, "QLineEdit", w.gbFilters },
        { w.cbPriority, "QComboBox", w.gbFilters },
        { w.dateTimeEdit, "QDateEdit", w.gbFilters },
        { w.gbClips, "QGroupBox", w.splitter_3 },
        { w.gbCPL_playlist, "QGroupBox", w.splitter_3 },
        { w.lwDb, "QTreeWidget", w.gbClips },
        { w.pbExportCPL, "QPushButton", w.gbCPL_playlist },
        { w.pbRefreshDb, "QPushButton", w.groupBox_4 },
        { w.groupBox_3, "QGroupBox", w.splitter_2 },
        { w.lvTask, "MyTaskTreeWidget", w.groupBox_3 },
        { w.pbRemoveCancelledTask, "QPushButton", w.groupBox_3 },
        { w.teLog, "QTextEdit", w.gbTaskInformations },
    };
    for (const auto &p : parents) {
        SCOPED_TRACE(p.widget->objectName().toStdString());
        // className() returns a C string, so the characters have to be compared; EXPECT_EQ would
        // compare the two pointers. The name is that of the actual class, which is how the task
        // list is told from a plain QTreeWidget.
        EXPECT_STREQ(p.widget->metaObject()->className(), p.className);
        // Only the direct parent counts. The widgets in a splitter have the splitter as their
        // parent, not the page it lies on.
        EXPECT_EQ(p.widget->parentWidget(), p.parent);
    }
    EXPECT_EQ(w.splitter->orientation(), Qt::Horizontal);
    EXPECT_EQ(w.splitter_2->orientation(), Qt::Vertical);
    EXPECT_EQ(w.widget->styleSheet(), "background-color: rgb(170, 255, 0);");
}

TEST_F(Form, ButtonsTextsIconsAndInitialStates)
{
    TestWindow &w = makeWindow();
    const struct {
        // Held by the common base class, so that buttons of different kinds can share one table.
        QAbstractButton *button;
        const char *text;
        const char *icon;
        // The effective state: isEnabled() is also false for a button whose group box or other
        // ancestor is disabled, so false here does not prove that the button was disabled itself.
        bool enabled;
    } buttons[] = {
        { w.pbNewGroup, "New group...", ":/images/NewGroup.png", true },
        { w.pbNewDevice, "New device...", ":/images/NewDevice.png", true },
        { w.pbStart, "Start", ":/images/bt_rev.png", false },
        { w.pbStop, "Stop", ":/images/bt_stop.png", false },
        { w.pbPlay, "Play", ":/images/bt_play.png", false },
        { w.pbEnd, "End", ":/images/bt_ff.png", false },
        { w.pbLocate, "Locate", "", false },
        { w.pbEnd_2, "Eject", ":/images/bt_eject.png", false },
        { w.pbUpdateDeviceClipList, "Update", ":/images/clipUpdate.png", true },
        { w.pbImportToDatabase, "Import to database", ":/images/data_down.png", true },
        { w.pbUpdate, "Update", ":/images/clipUpdate.png", false },
        { w.pbEditPlaylist, "Edit", ":/images/playlistEdit.png", false },
        { w.pbSavePlaylist, "Save", ":/images/playlistSave.png", false },
        { w.pbRemoveClip, "Remove", ":/images/playlistAbort.png", false },
        { w.pbSort, "Filter", ":/images/17.png", true },
        { w.pbAddToCPL, "", ":/images/AddToCPL.png", false },
        { w.pbExportCPL, "Export to location...", ":/images/data_up.png", true },
        { w.pbAddClipToDb, "Add to Tavrel", ":/images/db_add.png", true },
        { w.pbSplit, "Split...", ":/images/Split.png", false },
        { w.pbRefreshDb, "Refresh", ":/images/db_blank.png", true },
        { w.pbRefreshTaskList, "Refresh", ":/images/IconTask.png", true },
        { w.pbRemoveFailedTask, "Remove failed task(s)", ":/images/taskRemove.png", false },
        { w.cboxPriority, "Sort order\n(at least)", "", true },
        { w.checkBDate, "Date :\n(From)", "", true },
        { w.cbLoopList, "Loop playlist", "", true },
    };
    for (const auto &b : buttons) {
        SCOPED_TRACE(b.button->objectName().toStdString());
        EXPECT_EQ(b.button->text(), QLatin1String(b.text));
        if (*b.icon)
            EXPECT_TRUE(samePicture(b.button->icon(), QLatin1String(b.icon)));
        else
            EXPECT_TRUE(b.button->icon().isNull());
        EXPECT_EQ(b.button->isEnabled(), b.enabled);
    }
    EXPECT_EQ(w.pbMoveDown->minimumWidth(), 88);
    EXPECT_EQ(w.edPlaylistName->maxLength(), 12);
    EXPECT_EQ(w.edFrom->inputMask(), "99:99:99"); // blank as the fill character
    // Read-only and disabled are separate properties in Qt, and this field is expected to be both.
    // The audio delay field below must stay open to editing.
    EXPECT_TRUE(w.edFilename->isReadOnly());
    EXPECT_FALSE(w.edFilename->isEnabled());
    EXPECT_FALSE(w.edAudioDelay->isReadOnly());
    EXPECT_TRUE(w.teLog->isReadOnly());
    EXPECT_EQ(w.edTC->font().pointSize(), 14);
    EXPECT_EQ(w.edTC->alignment(), Qt::AlignCenter);
    EXPECT_EQ(items(w.cbRemoteLocal), QStringList({ "Remote", "Local" }));
}

TEST_F(Form, ColumnHeaders)
{
    TestWindow &w = makeWindow();
    EXPECT_EQ(headers(w.lwDb),
        QStringList({ "Thumbnail", "Name", "ID", "Duration", "Video information", "Audio information", "Timecode",
            "Sort order", "Category", "Last modification", "Comments" }));
    EXPECT_EQ(headers(w.lwClipList), QStringList({ "Name", "ID", "Format", "Bitrate", "Gop", "Audio", "Duration" }));
    EXPECT_EQ(headers(w.lvTask),
        QStringList({ "Name", "Status", "Priority", "Progress", "Remaining time", "Date", "Report" }));
    EXPECT_EQ(headers(w.twDevice), QStringList({ "1" }));
    EXPECT_EQ(headers(w.tablePl), QStringList({ "Name", "In", "Out", "Duration", "Loop" }));
    EXPECT_EQ(headers(w.tablePlClipList), QStringList({ "Name", "Video", "Audio", "Duration" }));
    EXPECT_EQ(headers(w.tableCPL), QStringList({ "Title", "Duration", "UUID" }));
    // The hidden column is still part of the table, which is why "UUID" appears among the headers
    // just above. Rows can carry that value in column 2 without showing it.
    EXPECT_TRUE(w.tableCPL->isColumnHidden(2));
    EXPECT_FALSE(w.twDevice->header()->isVisible() && w.twDevice->header()->isVisibleTo(&w));
    EXPECT_TRUE(w.lvTask->isSortingEnabled());
    EXPECT_EQ(w.lvTask->contextMenuPolicy(), Qt::CustomContextMenu);
    EXPECT_EQ(w.lwDb->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(w.tablePl->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_FALSE(w.tablePl->horizontalHeader()->stretchLastSection());
    EXPECT_TRUE(w.tablePlClipList->horizontalHeader()->stretchLastSection());
}

TEST_F(Form, ConstructorChanges)
{
    TestWindow &w = makeWindow();
    EXPECT_EQ(w.windowTitle(), "Tavrel");
    EXPECT_TRUE(samePicture(w.windowIcon(), QStringLiteral(":/images/Tavrel.png")));
    EXPECT_EQ(w.size(), QSize(1311, 827));

    // isHidden() is used rather than isVisible() because it tells a child that was hidden itself
    // from one that is merely in a window not yet shown. The second loop relies on the same
    // difference: its fields may be off screen but must not be hidden.
    for (QWidget *hidden : std::initializer_list<QWidget *> { w.gbInfoCurrentFileAVSettings,
             w.gbInfoCurrentRecSettings, w.textLabel2_2_2_2_4, w.edTCOffset, w.pbModifyTCOffset,
             w.textLabel2_2_2_2_3_3, w.edAudioDelay, w.pbModifyAudioDelay, w.edVideoInformation, w.edYuv, w.edGop,
             w.edBitrate, w.textLabel2_2_2_2_5, w.textLabel2_2_2_2_3, w.textLabel2_2_2_2_2_2_2,
             w.textLabel2_2_2_2_3_2, w.textLabel3_2, w.edPlaylistDuration, w.pbAddToCPL, w.gbCPL_playlist,
             w.pbCreateFile, w.pbImportToDatabase, w.pbDeviceSettings, w.textLabel3_2_2, w.edPlaylistName,
             w.pbSavePlaylist, w.pbMoveUp, w.pbClear, w.pbAbortPlaylist, w.pbMoveDown, w.pbRemoveClip, w.line1,
             w.cbRemoteLocal, w.textLabel5_5_2_5_2, w.teDuration, w.pbUpdateNewRecSettings,
             w.pbApplyNewRecSettings })
        EXPECT_TRUE(hidden->isHidden()) << hidden->objectName().toStdString();
    for (QWidget *shown : std::initializer_list<QWidget *> { w.edFilename, w.edOID, w.edFormat, w.edDuration, w.edAudio })
        EXPECT_FALSE(shown->isHidden()) << shown->objectName().toStdString();

    for (QLabel *emptied : { w.edTC, w.edStatus, w.edFreeTime, w.edFile })
        EXPECT_EQ(emptied->text(), QString()) << emptied->objectName().toStdString();
    EXPECT_EQ(w.edFrom->text(), "00:00:00");
    EXPECT_EQ(w.edTo->text(), "00:00:00");
    EXPECT_EQ(w.dateTimeEdit->date(), QDate::currentDate());
    EXPECT_TRUE(w.acceptDrops());
    EXPECT_EQ(w.lvTask->topLevelItemCount(), 0);
    EXPECT_EQ(w.lwDb->topLevelItemCount(), 0);

    // The sort order box offers the texts "1" to "100", so entry i holds the number i + 1.
    QStringList oneToHundred;
    for (int i = 1; i <= 100; ++i)
        oneToHundred << QString::number(i);
    EXPECT_EQ(items(w.cbPriority), oneToHundred);
    EXPECT_EQ(w.cbCategory->count(), 0);
    EXPECT_EQ(w.cbFormat->count(), 0);

    // Four-digit texts padded with zeros, where index i holds i + 1: index 41 is "0042" and the
    // last index, 998, is "0999". "0000" is not among them.
    ASSERT_EQ(w.clipIdCandidates.size(), 999);
    EXPECT_EQ(w.clipIdCandidates.first(), "0001");
    EXPECT_EQ(w.clipIdCandidates[41], "0042");
    EXPECT_EQ(w.clipIdCandidates.last(), "0999");

    // The task list's context menu is a menu of its own, separate from the Task menu in the menu
    // bar. It has a separator before "Show log" and ends with the three priority actions, which
    // the menu bar does not offer.
    EXPECT_EQ(entries(w.taskMenu->actions()),
        QStringList({ "action_Remove_Task", "action_Cancel", "action_Restart", "action_Remove_failed_task_s",
            "action_Remove_done_task_s", "action_Remove_cancelled_task_s", "-", "action_Show_log",
            "action_priority_low", "action_priority_normal", "action_priority_high" }));
    EXPECT_EQ(w.action_priority_low->text(), "Set priority to low");
    EXPECT_EQ(w.action_priority_normal->text(), "Set priority to normal");
    EXPECT_EQ(w.action_priority_high->text(), "Set priority to high");
    EXPECT_TRUE(w.action_priority_high->icon().isNull());
    EXPECT_EQ(entries(w.deviceClipMenu->actions()), QStringList({ "action_Import_to_database" }));
    EXPECT_EQ(entries(w.databaseMenu->actions()),
        QStringList({ "action_Remove_database", "action_Send_to_Velmora_devices", "action_Properties",
            "action_Duplicate", "action_Export", "action_Audio_dubbing", "action_Merge", "action_Split" }));
    // The window is the parent of the context menus, so they are deleted together with it.
    for (QMenu *m : { w.taskMenu, w.deviceClipMenu, w.databaseMenu })
        EXPECT_EQ(m->parent(), &w);

    // Members as construction leaves them.
    EXPECT_EQ(w.dbManager->parent(), w.lwDb);
    // Each manager is a child of the list widget it is created for, not of the window, so it is
    // destroyed with that list.
    EXPECT_EQ(w.taskManager->parent(), w.lvTask);
    EXPECT_EQ(w.connectionTimer, nullptr);
    EXPECT_EQ(w.childProcess, nullptr);
    EXPECT_FALSE(w.startupDone);
    // With -1 neither index points at an entry, which fits the empty device manager: after
    // construction there is no group to poll yet.
    EXPECT_EQ(w.pollGroupIndex, -1);
    EXPECT_EQ(w.pollDeviceIndex, -1);
    EXPECT_EQ(w.deviceManager.groupCount(), 0);
}

// One combo box of the record settings: the object name it is looked up by, the text of the label
// that goes with it, and its complete list of entries in order.
struct RecordCase {
    const char *combo;
    const char *label;
    QStringList items;
};

TEST_F(Form, RecordSettingsListsStartAtTheirFirstValue)
{
    TestWindow &w = makeWindow();
    const RecordCase cases[] = {
        { "item_8_1", "Video Standard",
            { "PAL", "NTSC", "1080 59.94i", "1080 60i", "1080 25p", "1080 50i", "1080 23.98p", "1080 24p",
                "720 59.94p", "720 60p", "1080 29.97p", "1080 30p", "1080 47.95i", "1080 48i", "480 30p",
                "480 29.97p", "576 25p", "720 50p", "2K 23.98p", "2K 24p", "2K 47.95i", "2K 48i" } },
        { "item_8_3", "Color space", { "422", "411", "400", "444" } },
        { "item_8_0", "Bit rate",
            { "Uncompressed 8 bits", "Uncompressed 10 bits", "Uncompressed 12 bits", "JPEG 2000 100 MBits/s",
                "JPEG 2000 160 MBits/s", "JPEG 2000 220 MBits/s", "JPEG 2000 300 MBits/s", "JPEG 2000 250 MBits/s",
                "JPEG 2000 125 MBits/s", "JPEG 2000 40 MBits/s", "JPEG 2000 50 MBits/s", "JPEG 2000 60 MBits/s",
                "JPEG 2000 75 MBits/s" } },
        { "item_8_2", "Number of lines", { "Standard", "Extended" } },
        { "item_8_5", "Number Audio Track", { "No Audio Track", "2 Audio Tracks", "4 Audio Tracks", "8 Audio Tracks" } },
        { "item_8_10", "Audio samples", { "16 bits", "32 bits" } },
        { "item_8_11", "Header size type", { "Standard", "Extended" } },
    };
    // Runs parallel to the cases: label i belongs to case i, and the loop steps through both
    // together. A case that is added or moved needs the same change here.
    const QLabel *labels[] = { w.textLabel1_2_7, w.textLabel2_6, w.textLabel1_7, w.textLabel1_2_2_6, w.textLabel4_6,
        w.textLabel5_5_2_4, w.textLabel5_5_2_5 };
    int i = 0;
    for (const RecordCase &c : cases) {
        auto *combo = w.findChild<QComboBox *>(QLatin1String(c.combo));
        ASSERT_NE(combo, nullptr) << c.combo;
        EXPECT_EQ(items(combo), c.items) << c.combo;
        // The first entry carries no user data, only its text, so code reading this box has the
        // index or the text to go by.
        EXPECT_FALSE(combo->itemData(0).isValid()) << c.combo;
        EXPECT_EQ(labels[i++]->text(), QLatin1String(c.label));
    }
    EXPECT_EQ(w.item_8_1->itemText(0), "PAL");
    // Index 21 is the last of the 22 standards. These spot checks pin single positions, so
    // reordering the list and the table above together would still be noticed.
    EXPECT_EQ(w.item_8_1->itemText(21), "2K 48i");
    // The entries are not sorted by rate: 300 MBits/s is at index 6 and 250 at index 7. Sorting
    // them would change which entry an index selects.
    EXPECT_EQ(w.item_8_0->itemText(7), "JPEG 2000 250 MBits/s");
}

} // namespace

} // namespace form_test_unit
