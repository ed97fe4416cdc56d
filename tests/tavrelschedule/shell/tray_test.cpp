// The tray: actions, menu and icon; the messages to the other programs over
// their real channels with their time-outs; showing or starting the main
// program; quitting; start at log-on; always on top; the device list.

#include "shell_fixture.h"

#include <QAction>
#include <QMenu>
#include <QTimer>

namespace tray_test_unit {

using namespace tavrel::test;

namespace {

using Tray = ShellTest;

// Renders each separator as "-", so a single list comparison checks texts, order and grouping
// together. A submenu contributes only its title; its own entries need a second call.
QStringList menuTexts(const QMenu *menu)
{
    QStringList texts;
    for (QAction *a : menu->actions())
        texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return texts;
}

TEST_F(Tray, ActionsMenuAndIcon)
{
    TestWindow w(0, true);
    w.createTrayActions();
    w.createTrayIcon();
    ASSERT_NE(w.trayIcon(), nullptr);
    ASSERT_NE(w.trayMenu(), nullptr);
    struct Row {
        QAction *action;
        const char *text;
        bool checkable;
        bool checked;
    } rows[] = {
        { w.m_pShowAction, "Show Tavrel", false, false },
        { w.m_pHideAction, "Hide Tavrel", false, false },
        { w.m_pShowHideDropBoxAction, "Show/Hide Drop Box", false, false },
        { w.m_pAlwaysOnTopAction, "Always on top", true, true },
        { w.m_pStartAtStartupAction, "Load Tavrel at startup", true, false },
        { w.m_pQuitAction, "&Quit Tavrel", false, false },
    };
    for (const Row &r : rows) {
        // A fatal check, because the next lines dereference the action.
        ASSERT_NE(r.action, nullptr) << r.text;
        EXPECT_EQ(r.action->text(), QLatin1String(r.text));
        EXPECT_EQ(r.action->isCheckable(), r.checkable) << r.text;
        EXPECT_EQ(r.action->isChecked(), r.checked) << r.text;
    }
    EXPECT_EQ(menuTexts(w.trayMenu()),
        (QStringList { "Show Tavrel", "Hide Tavrel", "-", "Drop Box", "-", "Load Tavrel at startup", "-",
            "&Quit Tavrel" }));
    // Index 3 is "Drop Box": two actions and one separator come before it, and separators count as
    // actions. For an action without a submenu, menu() would return null.
    QMenu *sub = w.trayMenu()->actions().at(3)->menu();
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(menuTexts(sub), (QStringList { "Show/Hide Drop Box", "Always on top" }));
    EXPECT_EQ(w.trayIcon()->contextMenu(), w.trayMenu());
    EXPECT_FALSE(w.trayIcon()->icon().isNull());
}

TEST_F(Tray, MessagesReachTheOtherProgramsWithTheirTimeOuts)
{
    // Both listeners are started before any action is triggered, so every message in the table has
    // a receiver and can be reported as delivered.
    QProcess *main = startHelper({ QStringLiteral("serve"), QStringLiteral("Tavrel.exe") });
    QProcess *transfer = startHelper({ QStringLiteral("serve"), QStringLiteral("TavrelTransfer.exe") });
    TestWindow w(0, true);
    w.createTrayActions();
    w.createTrayIcon();
    // The rows run in order against one window and the same two helpers. Their order matters,
    // because the helpers' received messages are compared as one sequence after the loop.
    struct Case {
        const char *name;
        std::function<void()> act;
        std::vector<SentMessage> expected;
    } cases[] = {
        { "show", [&] { w.m_pShowAction->trigger(); },
            { { "Tavrel.exe", "Tavrel_Wnd_visible", 1000, true } } },
        { "double click", [&] { w.iconActivated(QSystemTrayIcon::DoubleClick); },
            { { "Tavrel.exe", "Tavrel_Wnd_visible", 1000, true } } },
        { "single click does nothing", [&] { w.iconActivated(QSystemTrayIcon::Trigger); }, {} },
        { "hide", [&] { w.m_pHideAction->trigger(); }, { { "Tavrel.exe", "Tavrel_Wnd_hide", 1000, true } } },
        { "quit", [&] { w.m_pQuitAction->trigger(); },
            { { "Tavrel.exe", "Tavrel_quit", 1000, true },
                { "TavrelTransfer.exe", "Tavrel_Transfer_quit", 1000, true } } },
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied before each row so that the size check counts only this row's messages. Clearing
        // quitCodes too means that the check after the loop sees just the code of the last row,
        // "quit".
        w.sent.clear();
        w.quitCodes.clear();
        c.act();
        // Stops the test on a mismatch, since the loop below indexes both vectors by the expected
        // size.
        ASSERT_EQ(w.sent.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(w.sent[i].channel, c.expected[i].channel);
            EXPECT_EQ(w.sent[i].message, c.expected[i].message);
            EXPECT_EQ(w.sent[i].timeoutMs, c.expected[i].timeoutMs);
            EXPECT_TRUE(w.sent[i].delivered);
        }
    }
    // This is the receivers' view, collected over all rows: "show" and "double click" each add one
    // Tavrel_Wnd_visible, while the single click adds nothing between them and the hide.
    EXPECT_EQ(received(main),
        (QStringList { "Tavrel_Wnd_visible", "Tavrel_Wnd_visible", "Tavrel_Wnd_hide", "Tavrel_quit" }));
    EXPECT_EQ(received(transfer), QStringList { "Tavrel_Transfer_quit" });
    // The quit ends the event loop with 0, and the main program ran: it was
    // not started.
    EXPECT_EQ(w.quitCodes, std::vector<int> { 0 });
    EXPECT_TRUE(recordedArgs(mainProgram, 300).isEmpty());
}

TEST_F(Tray, MainProgramNotRunningIsStartedWithShow)
{
    TestWindow w(0, true);
    w.createTrayActions();
    w.createTrayIcon();
    // No helper is serving here, so the message is attempted once and fails. The undelivered
    // message is what separates this case from the one above, where the main program is not
    // started.
    w.iconActivated(QSystemTrayIcon::DoubleClick);
    ASSERT_EQ(w.sent.size(), 1u);
    EXPECT_FALSE(w.sent[0].delivered);
    EXPECT_EQ(recordedArgs(mainProgram), QStringList { "-show" });
}

TEST_F(Tray, QuitWithNobodyListeningStillQuitsAndSavesTheDropBox)
{
    TestWindow w(0, true);
    w.createTrayActions();
    w.createTrayIcon();
    w.dropZone()->show();
    w.OnIconTrayQuit();
    // Both programs are still addressed, one message each, although neither listens; failed
    // deliveries must not hold back the quit code or the saving of the drop box state.
    EXPECT_EQ(w.sent.size(), 2u);
    EXPECT_EQ(w.quitCodes, std::vector<int> { 0 });
    EXPECT_TRUE(QFile::exists(MainWindow::dropBoxStateFile()));
}

TEST_F(Tray, ReceivedMessages)
{
    TestWindow w(0);
    // Near misses of the quit command: empty, another program's command, different case and a
    // trailing blank. None may quit, so the comparison has to be exact and case-sensitive.
    for (const QString &m : { QString(), QStringLiteral("Tavrel_quit"), QStringLiteral("tavrel_daemon_quit"),
             QStringLiteral("Tavrel_daemon_quit ") })
        w.myon_messageReceived(m);
    EXPECT_TRUE(w.quitCodes.empty());
    w.myon_messageReceived(QStringLiteral("Tavrel_daemon_quit"));
    EXPECT_EQ(w.quitCodes, std::vector<int> { 0 });
}

TEST_F(Tray, QuitEndsTheRealEventLoopWithZero)
{
    // A plain MainWindow is used instead of TestWindow, so that the quit has to reach the
    // application's own event loop and not just a recorded list.
    MainWindow w(nullptr, 0);
    // The zero timer fires only once exec() is running. A quit requested before that would have no
    // loop to end, and exec() would then never return.
    QTimer::singleShot(0, &w, [&w] { w.myon_messageReceived(QStringLiteral("Tavrel_daemon_quit")); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
}

TEST_F(Tray, StartAtLogOnEntryWrittenAndRemoved)
{
    const QString entry = MainWindow::autostartEntryPath();
    EXPECT_TRUE(entry.endsWith(QStringLiteral("/autostart/TavrelSchedule.desktop")));
    // The entry has to lie under XDG_CONFIG_HOME, because the test writes and deletes this file
    // for real.
    EXPECT_TRUE(entry.startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));
    TestWindow w(0, true);
    w.createTrayActions();
    // Starting without an entry makes the first trigger below a switch to on and the second a
    // switch to off.
    EXPECT_FALSE(MainWindow::isStartAtLoginSet());
    w.m_pStartAtStartupAction->trigger();
    EXPECT_TRUE(w.startAtLogin());
    EXPECT_TRUE(w.m_pStartAtStartupAction->isChecked());
    EXPECT_TRUE(MainWindow::isStartAtLoginSet());
    const QByteArray text = readAll(entry);
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n")) << text.constData();
    EXPECT_TRUE(text.contains("\nType=Application\n"));
    // The line breaks on both sides make this match a complete Exec line; a longer value or a key
    // merely ending in Exec would not pass.
    EXPECT_TRUE(text.contains("\nExec=" + MainWindow::autostartExec(QCoreApplication::applicationFilePath()).toUtf8()
        + "\n"));
    // The same action toggles back, and switching off removes the file itself instead of leaving a
    // disabled entry behind.
    w.m_pStartAtStartupAction->trigger();
    EXPECT_FALSE(w.startAtLogin());
    EXPECT_FALSE(w.m_pStartAtStartupAction->isChecked());
    EXPECT_FALSE(QFile::exists(entry));

    // Whose entry it is does not matter; an empty Exec is no entry.
    struct Case {
        const char *content;
        bool set;
    } cases[] = {
        { "[Desktop Entry]\nType=Application\nExec=\"/opt/other copy/TavrelSchedule\"\n", true },
        { "[Desktop Entry]\nType=Application\nExec=\n", false },
        { "[Desktop Entry]\nType=Application\n", false },
        { "[Other]\nExec=/x\n", false },
    };
    // Every row overwrites the same file, so isStartAtLoginSet has to read it afresh on each call.
    // The last row shows that an Exec key counts only inside the [Desktop Entry] group.
    for (const Case &c : cases) {
        ASSERT_TRUE(writeAll(entry, c.content));
        EXPECT_EQ(MainWindow::isStartAtLoginSet(), c.set) << c.content;
    }
}

// Two layers of escaping add up here. Quoting puts a backslash before a double quote, backtick,
// dollar sign or backslash, then the file's string format doubles every backslash. So a quote in
// the path gains two backslashes, and a single backslash ends up as four. A percent sign is
// doubled because it would otherwise start a field code; blanks and é pass unchanged inside the
// quotes.
TEST_F(Tray, AutostartExecIsQuotedAsTheDesktopEntryFormatSays)
{
    struct Case {
        QString program;
        QString exec;
    } cases[] = {
        { "/opt/tavrel/TavrelSchedule", "\"/opt/tavrel/TavrelSchedule\"" },
        { "/opt/my apps/TavrelSchedule", "\"/opt/my apps/TavrelSchedule\"" },
        { "/opt/a\"b/T", "\"/opt/a\\\\\"b/T\"" },
        { "/opt/$HOME/`x`/T", "\"/opt/\\\\$HOME/\\\\`x\\\\`/T\"" },
        { "/opt/a\\b/T", "\"/opt/a\\\\\\\\b/T\"" },
        { "/opt/100%/T", "\"/opt/100%%/T\"" },
        { "/opt/é/T", "\"/opt/é/T\"" },
    };
    for (const Case &c : cases)
        EXPECT_EQ(MainWindow::autostartExec(c.program), c.exec) << c.program.toStdString();
}

TEST_F(Tray, AlwaysOnTopKeepsThePlaceAndShowsTheDropBox)
{
    TestWindow w(0, true);
    w.createTrayActions();
    DropZone *box = w.dropZone();
    box->setGeometry(QRect(300, 200, 201, 181));
    box->show();
    // Read back after show() instead of reusing the requested rectangle, so that the comparisons
    // below start from the place the box really has.
    const QRect before = box->geometry();
    // Qt hides a widget when its window flags are changed, and its place can be lost as well. The
    // checks that follow therefore need the box to be shown again at its old geometry after each
    // switch.
    w.m_pAlwaysOnTopAction->trigger(); // off
    EXPECT_FALSE(w.m_pAlwaysOnTopAction->isChecked());
    EXPECT_FALSE(box->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->geometry(), before);
    w.m_pAlwaysOnTopAction->trigger(); // on again
    EXPECT_TRUE(box->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->geometry(), before);
    w.m_pShowHideDropBoxAction->trigger();
    EXPECT_FALSE(box->isVisible());
    w.m_pShowHideDropBoxAction->trigger();
    EXPECT_TRUE(box->isVisible());
    // Closing the box only hides it.
    EXPECT_FALSE(box->close());
    // close() returned false, so the close event was not accepted although the box disappeared;
    // the same object stays available for showing again.
    EXPECT_FALSE(box->isVisible());
}

TEST_F(Tray, DeviceListIsRead)
{
    TestWindow w(0);
    // The window exists before this separate manager saves the file, so the group can reach it
    // only through reloadDeviceList.
    DeviceManager written;
    written.groups.append(CGroup(QStringLiteral("Studio")));
    ASSERT_TRUE(written.save(globalSettings().deviceListFile(), true));
    EXPECT_TRUE(w.reloadDeviceList());
    EXPECT_NE(w.deviceManager().findGroup(QStringLiteral("Studio")), nullptr);
}

} // namespace

} // namespace tray_test_unit
