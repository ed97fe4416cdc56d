/*
 * Builds the main window and runs its life from construction to teardown. The constructor lays the
 * form out, wires the actions, creates the database and task managers around the form's widgets,
 * then makes the menus and the kept dialogs. The polling timers are separate: createTimers makes
 * them, and change_timer_state starts and stops them around work they must not interrupt. Closing
 * the window only hides it; the program ends through the Quit action or a quit message, and the
 * destructor then saves the device list and releases what the window holds. A language change
 * rewrites the form's texts, so the lists and replaced texts are put back afterwards in a fixed
 * order.
 */
#include "shell/mainwindow.h"

#include "clipdb/dbmanager.h"
#include "dialogs/device/dlgdevicestatus.h"
#include "dialogs/device/dlglocate.h"
#include "dialogs/device/dlgsendcommand.h"
#include "devices/comport.h"
#include "devices/devlink.h"
#include "dialogs/z4/dlgz4settings.h"

#include "dialogs/device/dlgkorvelsettings.h"
#include "gui/dlgabout.h"
#include "gui/fieldwidth.h"
#include "gui/stylesheet.h"
#include "settings/settings.h"
#include "tasks/taskmanager.h"

#include <QCloseEvent>
#include <QDate>
#include <QEvent>
#include <QHeaderView>
#include <QIcon>
#include <QMenu>
#include <QScreen>
#include <QSettings>
#include <QTimer>

namespace
{

// Record-settings lists of the "Info" page, index = position: the device
// code reads the chosen index as the value it sends.
struct RecordList {
    // Pointers to members, not to widgets, let one constant table exist before any window does;
    // each use resolves them with this->*.
    QLabel *Ui_MainWindow::*label;
    const char *labelText;
    QComboBox *Ui_MainWindow::*combo;
    std::initializer_list<const char *> items;
};

// The order of items within a row matters: "444" is index 3 of its list, and an entry inserted
// before it would shift that index to 4. The order of the rows matters only to changeEvent, which
// pairs its snapshots with them by position.
const RecordList kRecordLists[] = {
    { &Ui_MainWindow::textLabel1_2_7, QT_TRANSLATE_NOOP("MainWindow", "Video Standard"), &Ui_MainWindow::item_8_1,
        { "PAL", "NTSC", "1080 59.94i", "1080 60i", "1080 25p", "1080 50i", "1080 23.98p", "1080 24p", "720 59.94p",
            "720 60p", "1080 29.97p", "1080 30p", "1080 47.95i", "1080 48i", "480 30p", "480 29.97p", "576 25p",
            "720 50p", "2K 23.98p", "2K 24p", "2K 47.95i", "2K 48i" } },
    { &Ui_MainWindow::textLabel2_6, QT_TRANSLATE_NOOP("MainWindow", "Color space"), &Ui_MainWindow::item_8_3,
        { "422", "411", "400", "444" } },
    { &Ui_MainWindow::textLabel1_7, QT_TRANSLATE_NOOP("MainWindow", "Bit rate"), &Ui_MainWindow::item_8_0,
        { "Uncompressed 8 bits", "Uncompressed 10 bits", "Uncompressed 12 bits", "JPEG 2000 100 MBits/s",
            "JPEG 2000 160 MBits/s", "JPEG 2000 220 MBits/s", "JPEG 2000 300 MBits/s", "JPEG 2000 250 MBits/s",
            "JPEG 2000 125 MBits/s", "JPEG 2000 40 MBits/s", "JPEG 2000 50 MBits/s", "JPEG 2000 60 MBits/s",
            "JPEG 2000 75 MBits/s" } },
    { &Ui_MainWindow::textLabel1_2_2_6, QT_TRANSLATE_NOOP("MainWindow", "Number of lines"), &Ui_MainWindow::item_8_2,
        { "Standard", "Extended" } },
    { &Ui_MainWindow::textLabel4_6, QT_TRANSLATE_NOOP("MainWindow", "Number Audio Track"), &Ui_MainWindow::item_8_5,
        { "No Audio Track", "2 Audio Tracks", "4 Audio Tracks", "8 Audio Tracks" } },
    { &Ui_MainWindow::textLabel5_5_2_4, QT_TRANSLATE_NOOP("MainWindow", "Audio samples"), &Ui_MainWindow::item_8_10,
        { "16 bits", "32 bits" } },
    { &Ui_MainWindow::textLabel5_5_2_5, QT_TRANSLATE_NOOP("MainWindow", "Header size type"), &Ui_MainWindow::item_8_11,
        { "Standard", "Extended" } },
};

// The items of a combo box with their data, to put back what the form's
// texts would otherwise overwrite by index.
struct ComboSnapshot {
    QStringList texts;
    QList<QVariant> data;
    // -1 is Qt's "nothing selected", so an empty combo box is restored without a selection.
    int current = -1;
};

// Keeps the text and the user data of each item; icons and other item roles are not carried over.
ComboSnapshot snapshot(const QComboBox *combo)
{
    ComboSnapshot s;
    for (int i = 0; i < combo->count(); ++i) {
        s.texts << combo->itemText(i);
        s.data << combo->itemData(i);
    }
    s.current = combo->currentIndex();
    return s;
}

void restore(QComboBox *combo, const ComboSnapshot &s)
{
    // Clearing and refilling moves the current index several times. With three items and index 2
    // saved it goes to -1, then to 0 at the first addItem, then to 2; blocked signals keep
    // listeners from seeing these steps.
    const QSignalBlocker block(combo);
    combo->clear();
    for (int i = 0; i < s.texts.size(); ++i)
        combo->addItem(s.texts[i], s.data[i]);
    combo->setCurrentIndex(s.current);
}

} // namespace

// The order counts. Resources are registered before setupUi so that images the form names can be
// found, and the connect functions follow it because the actions exist only then. The managers
// take the form's widgets, so they come later still.
MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    initGuiResources();
    Q_INIT_RESOURCE(shell);
    setupUi(this);
    connectActionHandlers();
    connectDeviceClipActions();
    connectDeviceListActions();
    connectDatabasePaneActions();
    connectDatabaseListActions();
    connectSideProgramActions();

    setWindowIcon(QIcon(QStringLiteral(":/images/Tavrel.png")));

    dbManager = new CDbManager(lwDb, cbCPLCategory, cbCategory, cbFormat, true);
    // Must exist before connectTaskPane, which connects this object's signals.
    taskManager = new CTaskManager(lvTask);
    connectTaskPane();

    tabWidget->setCurrentIndex(0);
    edFrom->setText(QStringLiteral("00:00:00"));
    edTo->setText(QStringLiteral("00:00:00"));
    // The duration fields show a whole time at the window's smallest size.
    keepRoomFor(edFrom, QStringLiteral("00:00:00"));
    keepRoomFor(edTo, QStringLiteral("00:00:00"));

    // The casts give the braced list a single element type; with mixed widget classes the loop
    // could not deduce one.
    for (QWidget *w : { static_cast<QWidget *>(gbInfoCurrentFileAVSettings), static_cast<QWidget *>(gbInfoCurrentRecSettings),
             static_cast<QWidget *>(textLabel2_2_2_2_4), static_cast<QWidget *>(edTCOffset),
             static_cast<QWidget *>(pbModifyTCOffset), static_cast<QWidget *>(textLabel2_2_2_2_3_3),
             static_cast<QWidget *>(edAudioDelay), static_cast<QWidget *>(pbModifyAudioDelay),
             static_cast<QWidget *>(edVideoInformation), static_cast<QWidget *>(textLabel2_2_2_2_5),
             static_cast<QWidget *>(edYuv), static_cast<QWidget *>(textLabel2_2_2_2_3), static_cast<QWidget *>(edGop),
             static_cast<QWidget *>(textLabel2_2_2_2_2_2_2), static_cast<QWidget *>(edBitrate),
             static_cast<QWidget *>(textLabel2_2_2_2_3_2) })
        w->setVisible(false);
    actionStart_Sendrell->setVisible(false);

    twPlaylist->setTabEnabled(1, false);

    for (int i = 1; i <= 999; ++i)
        clipIdCandidates << QString::asprintf("%04d", i);

    textLabel3_2->setVisible(false);
    edPlaylistDuration->setVisible(false);
    // Empty, each keeps the height its form's text needs: a status that
    // comes with a unit would otherwise grow its row, cut until the layout
    // has caught up.
    for (QLabel *status : { edTC, edStatus, edFreeTime, edFile }) {
        status->setMinimumHeight(status->sizeHint().height());
        status->setText(QString());
    }

    // Empties what the form itself put into the list and the combo boxes. Priorities are then
    // filled from 1 to 100, so a priority's index is its value minus one: "1" is index 0 and "100"
    // is index 99.
    lwDb->clear();
    cbCategory->clear();
    cbPriority->clear();
    cbFormat->clear();
    for (int i = 1; i <= 100; ++i)
        cbPriority->addItem(QString::asprintf("%d", i));

    dateTimeEdit->setDate(QDate::currentDate());
    twDevice->header()->setVisible(false);
    lvTask->clear();
    setAcceptDrops(true);

    pbAddToCPL->setVisible(false);
    gbCPL_playlist->setVisible(false);
    tableCPL->setColumnHidden(2, true);
    action_Display_only_devices_compatible_with_database->setVisible(false);

    tabClip->setTabIcon(0, QIcon(QStringLiteral(":/images/aktion.png")));
    tabClip->setTabIcon(1, QIcon(QStringLiteral(":/images/Aideetsupport.png")));

    action_Korvel_manual->setVisible(false);
    action_Z4_Quick_reference->setVisible(false);

    for (QAction *a : { action_Firmware_update, action_Device_settings, action_IP_address, action_Date_and_time_settings,
             action_Logo_manager, action_Retrieve_log_files_from_Korvel, action_Create_clip, action_Import_to_database })
        a->setVisible(false);
    pbCreateFile->setVisible(false);
    pbImportToDatabase->setVisible(false);
    pbDeviceSettings->setVisible(false);

    // removeTab takes the page out of the tab bar without deleting it, so pointers to widgets on
    // it stay valid. Pages 0 and 1 keep their indexes.
    tabClip->removeTab(2);
    for (QWidget *w : { static_cast<QWidget *>(textLabel3_2_2), static_cast<QWidget *>(edPlaylistName),
             static_cast<QWidget *>(pbSavePlaylist), static_cast<QWidget *>(pbMoveUp), static_cast<QWidget *>(pbClear),
             static_cast<QWidget *>(pbAbortPlaylist), static_cast<QWidget *>(pbMoveDown),
             static_cast<QWidget *>(pbRemoveClip), static_cast<QWidget *>(line1), static_cast<QWidget *>(cbRemoteLocal) })
        w->setVisible(false);

    // The menu shows the form's own action objects and does not own them, so hiding or disabling
    // one takes effect here too. The separator goes in front of the log action, and the priority
    // actions are appended after it.
    taskMenu = new QMenu(this);
    taskMenu->addActions({ action_Remove_Task, action_Cancel, action_Restart, action_Remove_failed_task_s,
        action_Remove_done_task_s, action_Remove_cancelled_task_s, action_Show_log });
    taskMenu->insertSeparator(action_Show_log);
    // The text reaches tr() as a variable, which the translation tools cannot extract; that is why
    // the callers mark their literals with QT_TR_NOOP.
    auto priorityAction = [this](const char *name, const char *text, void (MainWindow::*slot)()) {
        auto *action = new QAction(this);
        action->setObjectName(QLatin1String(name));
        action->setText(tr(text));
        connect(action, &QAction::triggered, this, slot);
        taskMenu->addAction(action);
        return action;
    };
    action_priority_low = priorityAction("action_priority_low", QT_TR_NOOP("Set priority to low"),
        &MainWindow::OnSetTaskPriorityLow);
    action_priority_normal = priorityAction("action_priority_normal", QT_TR_NOOP("Set priority to normal"),
        &MainWindow::OnSetTaskPriorityNormal);
    action_priority_high = priorityAction("action_priority_high", QT_TR_NOOP("Set priority to high"),
        &MainWindow::OnSetTaskPriorityHigh);

    // Its single action was hidden above, and stays out of this menu as well until it is made
    // visible.
    deviceClipMenu = new QMenu(this);
    deviceClipMenu->addAction(action_Import_to_database);

    databaseMenu = new QMenu(this);
    databaseMenu->addActions({ action_Remove_database, action_Send_to_Velmora_devices, action_Properties,
        action_Duplicate, action_Export, action_Audio_dubbing, action_Merge, action_Split });

    textLabel5_5_2_5_2->setVisible(false);
    teDuration->setVisible(false);

    // Has to come after setupUi, which sets the form's own texts for the same widgets.
    applyFormReplacements();

    // The modeless unit windows: made once, hidden, shown on demand.
    dlgLocate = new DlgLocate(this, this);
    dlgDeviceStatus = new DlgDeviceStatus(this, this);
    dlgSendCommand = new DlgSendCommand(this, this);

    dlgKorvelSettings = new DlgKorvelSettings(this, this);
    // The callbacks read the labels when they are called, so the dialog gets the versions shown at
    // that moment. They capture the window, which is why the destructor deletes this dialog early,
    // while the window is still whole.
    dlgKorvelSettings->firmwareVersionLine = [this] { return textLabelFirmwVersion->text(); };
    dlgKorvelSettings->sdiVersionLine = [this] { return textLabelKrvSDIVersion->text(); };
    dlgKorvelSettings->refreshConnections = [this] { OnTimerUpdateConnectionStatus(); };
    // The list is read again first, so that the clip description is drawn from the new list.
    dlgKorvelSettings->reloadDeviceClips = [this] {
        on_pbUpdateDeviceClipList_clicked();
        showDeviceClipInfo();
    };

    pbUpdateNewRecSettings->setVisible(false);
    pbApplyNewRecSettings->setVisible(false);

    // The Z4 settings dialog is modeless and kept, hidden, for the window's
    // lifetime; it reaches the unit through the window as its host.
    dlgZ4Settings = new DlgZ4Settings(this, this);

    // The control ports and links are opened by the start-up, once this copy
    // knows it is the only one.
    globalSettings().load(true, false);
}

// The form's widgets are children of the window and go only after this body, in the base class.
// Deleting the managers here means they are destroyed while the widgets they were given still
// exist. The device list is saved before the links and ports are closed.
MainWindow::~MainWindow()
{
    // A clip list being read gives up at its next exchange; its pool waits
    // for it.
    ++serverClipRequest;
    // Before the device list it works on goes.
    delete dlgKorvelSettings;
    dlgKorvelSettings = nullptr;
    // Without force nothing is written for a list that holds no device, so
    // a list that was never loaded leaves the file alone.
    saveDeviceList(globalSettings().deviceListFile(), false);
    closeAllLinks();
    closeAllPorts();
    delete dbManager;
    // hostDatabaseType and hasCurrentDatabaseClip test this pointer, so a call during the rest of
    // the teardown gets an empty type or false instead of a dangling manager.
    dbManager = nullptr;
    delete taskManager;
    taskManager = nullptr;
    if (childProcess) {
        // Its last signal must not reach a window half destroyed.
        childProcess->disconnect(this);
        childProcess->kill();
    }
    // The menus are children of the window too. Deleting a child removes it from its parent's
    // list, so the base class does not delete it again; taskMenu is left to that mechanism.
    delete databaseMenu;
    databaseMenu = nullptr;
    delete deviceClipMenu;
    deviceClipMenu = nullptr;
    delete dlgLocate;
    dlgLocate = nullptr;
    delete dlgDeviceStatus;
    dlgDeviceStatus = nullptr;
    delete dlgSendCommand;
    dlgSendCommand = nullptr;
}

void MainWindow::connectActionHandlers()
{
    // These handlers are plain methods, not slots, so setupUi's connection by name does not reach
    // them. A new menu action of this kind needs a row here.
    const struct {
        QAction *Ui_MainWindow::*action;
        void (MainWindow::*handler)();
    } handlers[] = {
        { &Ui_MainWindow::action_Quit, &MainWindow::on_action_Quit_activated },
        { &Ui_MainWindow::action_About, &MainWindow::on_action_About_activated },
        { &Ui_MainWindow::action_Logo_manager, &MainWindow::on_action_Logo_manager_activated },
        { &Ui_MainWindow::action_Device_status, &MainWindow::on_action_Device_status_activated },
        { &Ui_MainWindow::action_Send_command, &MainWindow::on_action_Send_command_activated },
    };
    for (const auto &h : handlers)
        connect(this->*h.action, &QAction::triggered, this, h.handler);
}

// Runs again after every language change, because retranslateUi puts the form's texts back over
// these.
void MainWindow::applyFormReplacements()
{
    setWindowTitle(QStringLiteral("Tavrel"));
    action_VelmoraTavrel_manual->setText(tr("&Tavrel manual"));
    pbAddClipToDb->setText(tr("Add to Tavrel"));
    fillRecordSettingsLists();
}

// Rebuilds each list in the current language and keeps the chosen index when it still fits. With
// the 13 bit rates, index 12 is kept; 13 or -1 is not, and the first entry, selected by the
// refill, remains.
void MainWindow::fillRecordSettingsLists()
{
    for (const RecordList &list : kRecordLists) {
        (this->*list.label)->setText(tr(list.labelText));
        QComboBox *combo = this->*list.combo;
        const int current = combo->currentIndex();
        const int count = int(list.items.size());
        const QSignalBlocker block(combo);
        combo->clear();
        for (const char *item : list.items)
            combo->addItem(tr(item));
        if (current >= 0 && current < count)
            combo->setCurrentIndex(current);
    }
}

QString MainWindow::windowStateFile()
{
    // Both arguments are passed in one call, so they are replaced in a single pass and a "%2"
    // inside the folder's path would be left as it is.
    return QStringLiteral("%1/%2.ini").arg(globalSettings().settingsFolder(), QStringLiteral("Tavrel"));
}

bool MainWindow::saveDeviceList(const QString &path, bool force)
{
    return deviceManager.save(path, force);
}

// Call it once only: a second call would replace the pointers while the first timers, still
// children of the window, could no longer be stopped through them.
void MainWindow::createTimers()
{
    connectionTimer = new QTimer(this);
    connect(connectionTimer, &QTimer::timeout, this, &MainWindow::OnTimerUpdateConnectionStatus);
    deviceStatusTimer = new QTimer(this);
    connect(deviceStatusTimer, &QTimer::timeout, this, &MainWindow::OnTimerUpdateDeviceStatus);
    eventTimer = new QTimer(this);
    connect(eventTimer, &QTimer::timeout, this, &MainWindow::OnTimerCheckEvents);
}

// A stop and start pair cannot be nested inside another: the inner start sets the timers running
// for the rest of the outer pair.
void MainWindow::change_timer_state(bool bStart)
{
    // No nesting count: every call acts at once. Timers not created yet
    // (a message before the start-up made them) are left alone.
    const struct {
        QTimer *timer;
        int intervalMs;
    } timers[] = { { eventTimer, 1500 }, { deviceStatusTimer, 200 }, { connectionTimer, 5000 } };
    for (const auto &t : timers) {
        if (!t.timer)
            continue;
        // Starting a timer that already runs begins its interval anew, so calls less than 5
        // seconds apart keep postponing the connection poll.
        if (bStart)
            t.timer->start(t.intervalMs);
        else
            t.timer->stop();
    }
}

// Handles text sent by other programs. An empty message counts as a request to show the window,
// and a text that matches none of the branches is ignored.
void MainWindow::myon_messageReceived(const QString &str)
{
    if (str.isEmpty() || str == QLatin1String("Tavrel_Wnd_visible")) {
        // closeEvent only hides the window, so it may be hidden or minimised here; showNormal
        // undoes both before the window is activated and raised.
        showNormal();
        activateWindow();
        setFocus(Qt::OtherFocusReason);
        setWindowState(Qt::WindowActive);
        setFocus(Qt::OtherFocusReason);
        raise();
    } else if (str == QLatin1String("Tavrel_Wnd_hide")) {
        hide();
    } else if (str == QLatin1String("Tavrel_quit")) {
        // Leaves the event loop directly. The geometry and sort order are written only by
        // on_action_Quit_activated, so this way out does not store them.
        hide();
        QCoreApplication::exit(0);
    } else if (str == QLatin1String("Tavrel_UpdateDB")) {
        change_timer_state(false);
        dbManager->load(QString(), nullptr, this, true);
        checkClipUniqueness();
        change_timer_state(true);
    }
}

void MainWindow::on_tabWidget_currentChanged(int index)
{
    if (index != 1)
        return;
    // The check may open a clip's properties in a modal dialog, whose own event loop would let the
    // timers fire in the middle of it.
    change_timer_state(false);
    checkClipUniqueness();
    change_timer_state(true);
}

void MainWindow::OnSetTaskPriorityLow()
{
    // A fixed word, not passed through tr(), so the priority handed on does not depend on the
    // interface language as the menu's text does.
    setTaskPriority(QStringLiteral("Low"));
}

void MainWindow::OnSetTaskPriorityNormal()
{
    setTaskPriority(QStringLiteral("Normal"));
}

void MainWindow::OnSetTaskPriorityHigh()
{
    setTaskPriority(QStringLiteral("High"));
}

// The empty body leaves the event accepted, so keys that no child widget handled end here and the
// base class does not see them.
void MainWindow::keyPressEvent(QKeyEvent *)
{
}

void MainWindow::dragMoveEvent(QDragMoveEvent *)
{
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // An accepted close event would let Qt go on closing the window; ignoring it leaves only the
    // hide below, and tasks, timers and links carry on.
    event->ignore();
    hide();
}

// Works in three steps: copy the lists, let the form rewrite its texts, put the lists back. The
// recording lists are restored last because applyFormReplacements refills them from kRecordLists.
// A bit rate box holding 2 items with index 1 would otherwise come out with the full 13.
void MainWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::LanguageChange)
        return;
    // The form's texts overwrite combo items by index: keep what the filter
    // lists hold now and put the constructor's lists back after them.
    const ComboSnapshot category = snapshot(cbCategory);
    const ComboSnapshot priority = snapshot(cbPriority);
    const ComboSnapshot format = snapshot(cbFormat);
    // The recording settings as the unit's last read left them (the bit
    // rates of its standard, "Undefined" items); the next read translates.
    QList<ComboSnapshot> recordSettings;
    // Appended in the order of kRecordLists, so that snapshot i belongs to row i when they are put
    // back.
    for (const RecordList &list : kRecordLists)
        recordSettings << snapshot(this->*list.combo);
    retranslateUi(this);
    restore(cbCategory, category);
    restore(cbPriority, priority);
    restore(cbFormat, format);
    applyFormReplacements();
    retranslateDevicePane();
    for (int i = 0; i < recordSettings.size(); ++i)
        restore(this->*kRecordLists[i].combo, recordSettings[i]);
}

void MainWindow::on_action_Quit_activated()
{
    {
        // The block ends the life of this object before the program quits, and its destructor
        // writes the values to the file.
        QSettings state(windowStateFile(), QSettings::IniFormat);
        state.setValue(QStringLiteral("geometry"), saveGeometry());
        // The 0 is a version number for the layout: restoreState refuses a state saved under a
        // different one.
        state.setValue(QStringLiteral("windowState"), saveState(0));
        const struct {
            const char *name;
            QTreeWidget *tree;
        } lists[] = { { "lvTask", lvTask }, { "lwDb", lwDb }, { "lwClipList", lwClipList } };
        for (const auto &l : lists) {
            const QHeaderView *header = l.tree->header();
            // The keys are built from the names above, for example "lvTask_sortIndicatorSection";
            // renaming one orphans the value already stored under it.
            state.setValue(QStringLiteral("%1_sortIndicatorSection").arg(QLatin1String(l.name)),
                header->sortIndicatorSection());
            state.setValue(QStringLiteral("%1_sortIndicatorOrder").arg(QLatin1String(l.name)),
                int(header->sortIndicatorOrder()));
        }
    }
    // Comes before quit() for a reason: where Qt first asks the visible windows to close,
    // closeEvent would refuse and could stop the quit. A hidden window is not asked.
    hide();
    QCoreApplication::quit();
}

void MainWindow::on_action_About_activated()
{
    // exec() runs its own event loop, in which the timers would go on firing. The inner block
    // destroys the dialog before they start again.
    change_timer_state(false);
    {
        DlgAbout about(QStringLiteral(":/images/Tavrel.png"), QStringLiteral("Tavrel"),
            QString::fromLatin1(CSettings::kVersion), this);
        about.setModal(true);
        about.exec();
    }
    change_timer_state(true);
}

void MainWindow::on_action_Logo_manager_activated()
{
}

void MainWindow::on_action_Device_status_activated()
{
    // The same dialog object is shown each time, so it keeps its contents between uses; when it is
    // already open it only gets the focus.
    if (dlgDeviceStatus->isHidden())
        dlgDeviceStatus->show();
    dlgDeviceStatus->setFocus(Qt::OtherFocusReason);
}

void MainWindow::on_action_Send_command_activated()
{
    if (dlgSendCommand->isHidden())
        dlgSendCommand->show();
    dlgSendCommand->setFocus(Qt::OtherFocusReason);
    // The last focus request wins, so the user can type a command at once.
    dlgSendCommand->leCommand->setFocus(Qt::OtherFocusReason);
}

void MainWindow::on_tablePl_itemChanged(QTableWidgetItem *)
{
}

void MainWindow::ExtProcessExited(int, QProcess::ExitStatus)
{
    // Called from the process's own signal: the object goes once control
    // has left it.
    if (childProcess)
        childProcess->deleteLater();
    // Cleared at once, although the object itself lives until the event loop deletes it, so
    // nothing takes the finished process for a running child.
    childProcess = nullptr;
}

void MainWindow::centerOnScreen()
{
    const QScreen *s = screen();
    if (!s)
        return;
    const QRect area = s->geometry();
    const QRect own = geometry();
    // QRect's right() is left plus width minus 1, hence the + 1 to get the true size.
    const int width = own.right() - own.left() + 1;
    const int height = own.bottom() - own.top() + 1;
    // Subtracts half the window from the screen's midpoint, in whole numbers. On a screen from 0
    // to 1919 a window 800 wide gets (0 + 1919) / 2 - 400 = 559. On a second screen from 1920 to
    // 3839 it gets 2879 - 400 = 2479, so the screen's offset is included.
    move((area.left() + area.right()) / 2 - width / 2, (area.top() + area.bottom()) / 2 - height / 2);
}

QString MainWindow::hostDatabaseType() const
{
    // An empty string stands for "no manager", which is the case before the constructor makes it
    // and after the destructor deletes it.
    return dbManager ? dbManager->dbType() : QString();
}

bool MainWindow::hasCurrentDatabaseClip() const
{
    return dbManager && dbManager->current();
}
