// The window's layout per start situation and the window-state file kept
// per situation.

#include "ttsetup_fixture.h"

#include "gui/layout_testutil.h"
#include "gui/stylesheet.h"

#include <QAction>
#include <QApplication>
#include <QScreen>
#include <QDockWidget>
#include <QFile>
#include <QSettings>
#include <QTreeWidget>

#include <unistd.h>

namespace layout_test_unit {

namespace layout_test {

using ttsetup_test::TtSetupTest;

// Starts the transfer window in many combinations of mode, database type and sources, then checks
// its title, docks, actions and tabs and what it stores on closing. The helpers build one start in
// a fixed order: window, sources, start count, show, layout. A test then reads the widgets, or
// closes the window and reads the state file, which carries an arrangement from one start to the
// next. `window.reset()` ends a start, so a reference taken from a helper must not be used after
// it.
class LayoutTest : public TtSetupTest
{
protected:
    // A small local file as the input of a file source.
    QString localFile()
    {
        const QString path = m_profile->path() + QStringLiteral("/clip.mpg");
        if (!QFile::exists(path)) {
            // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so
            // compile only in functions returning void. A failed write is reported, and the path
            // is still returned.
            EXPECT_TRUE(tavrel::test::writeAll(path, QByteArray(16, '\0')));
        }
        return path;
    }

    // The scheme and path form tell the unit kinds apart: a tcp location leads to the "remote_z4"
    // key infix, an ftp location with a .krv folder to "remote_korvel".
    static QString z4Clip() { return QStringLiteral("tcp://127.0.0.1/CLIP0001"); }
    static QString korvelClip() { return QStringLiteral("ftp://127.0.0.1/CLIPA.krv/CLIPA001"); }

    // The index given to the source is the list's current size, so the call has to come before the
    // source is appended. The caller owns the result until it is put into `m_listSources`.
    CMySource *source(MainWindow &w, const QString &location)
    {
        return new CMySource(location, nullptr, w.m_listSources.size(), w.m_dbManager.dbType(), nullptr,
            w.m_qsTaskType, w.m_qsMode);
    }

    // As `main` does: the window set up, the sources added, then the layout.
    MainWindow &startWindow(const QString &mode, const QString &type, const QStringList &locations)
    {
        // The window belongs to the fixture; the reference returned here is valid only until the
        // next `window.reset()`.
        MainWindow &w = initWindow(mode, type);
        for (const QString &l : locations)
            w.m_listSources << source(w, l);
        // Taken once the list is filled and before the layout runs. The stored keys depend on this
        // count and not on the later list: a window started with one source keeps the digit 0 even
        // if it is emptied before closing.
        w.m_iStartSourceCount = w.m_listSources.size();
        w.show();
        w.setupForMode();
        w.m_bInitDone = true;
        return w;
    }

    // `startWindow` with `count` small local files as the sources, every
    // box answered with OK, the error indicator and the layout settled.
    MainWindow &startWindowWithFiles(const char *mode, const char *type, int count)
    {
        // Numbered names give each source its own path: a count of 2 gives clip0.mpg and
        // clip1.mpg. A count of 0 leaves the list empty, which is a start without sources.
        QStringList files;
        for (int i = 0; i < count; ++i) {
            files << m_profile->path() + QStringLiteral("/clip%1.mpg").arg(i);
            if (!QFile::exists(files.last())) {
                EXPECT_TRUE(tavrel::test::writeAll(files.last(), QByteArray(16, '\0')));
            }
        }
        // Set before the window starts, so that a message box opened during the setup already
        // finds its answer.
        prompts().answerAllWith(QMessageBox::Ok);
        MainWindow &w = startWindow(QString::fromLatin1(mode), QString::fromLatin1(type), files);
        w.updateErrorIndicator();
        // Qt posts layout requests as events, so widget sizes read before this call could still be
        // those from before the indicator's text changed.
        QCoreApplication::processEvents();
        return w;
    }

    // QSettings can be neither copied nor moved, so this return by value relies on C++17
    // constructing the object directly in the caller. Each call makes a new object on the state
    // file's path.
    QSettings stateFile() const { return QSettings(MainWindow::windowStateFilePath(), QSettings::IniFormat); }
};

TEST_F(LayoutTest, KeyPrefixesTellModesSourcesAndUnitClipsApart)
{
    makeDatabase(QStringLiteral("Korvel"));
    MainWindow &w = makeWindow(QStringLiteral("-add"));
    // These three sources never enter the window's list, so the test has to own them itself.
    std::unique_ptr<CMySource> file(source(w, localFile()));
    std::unique_ptr<CMySource> z4(source(w, z4Clip()));
    std::unique_ptr<CMySource> korvel(source(w, korvelClip()));
    // Checked first because the infixes expected below apply to remote sources; with another type
    // the table would fail for a less obvious reason.
    ASSERT_EQ(z4->sourceType(0), "Remote");
    ASSERT_EQ(korvel->sourceType(0), "Remote");
    struct Case
    {
        QString mode;
        int count;
        const CMySource *first;
        QString prefix;
    };
    // A prefix is the mode, a digit, an optional infix for the first source's unit kind, and an
    // underscore. The digit is 1 for a start without sources and 0 otherwise, so two korvel clips
    // under -add still give "-add0_remote_korvel_".
    const QList<Case> cases = {
        { "-add_and_sendto", 0, nullptr, "-add_and_sendto1_" },
        { "-add", 1, file.get(), "-add0_" },
        { "-add", 1, z4.get(), "-add0_remote_z4_" },
        { "-add", 2, korvel.get(), "-add0_remote_korvel_" },
        // Started with sources, emptied since: no infix.
        { "-db_split", 3, nullptr, "-db_split0_" },
        // Started empty, filled since: the start counts.
        { "-add", 0, z4.get(), "-add1_" },
    };
    for (const Case &c : cases)
        EXPECT_EQ(MainWindow::windowStateKeyPrefix(c.mode, c.count, c.first), c.prefix)
            << c.mode.toStdString() << " " << c.count;
    EXPECT_EQ(MainWindow::windowStateFilePath(), globalSettings().settingsFolder() + "/TavrelTransfer.ini");
}

// One start of the window and all that is expected of it. Whatever a row leaves out of its dock
// and action lists is expected hidden, so a row needs no negative entries.
struct LayoutCase
{
    // Becomes the suffix of the gtest test name, so it must be unique and hold only letters,
    // digits and underscores.
    const char *name;
    QString mode;
    QString type;
    int sources; // 0, or 1 of the kind below
    QString kind; // "file", "z4", "korvel"
    QString title;
    QStringList shownDocks;
    QStringList visibleActions; // of the five View actions, besides the dock ones
    bool transferDestOptions;
    bool treeShown;
    // Pages left in the encoding options tab widget: 5 in each row except the Z4 clip's, which
    // keeps 1.
    int pages;
    bool sizeDateHidden;
};

class LayoutBySituation : public LayoutTest, public ::testing::WithParamInterface<LayoutCase>
{
};

TEST_P(LayoutBySituation, TitleDocksActionsPagesAndColumns)
{
    const LayoutCase &c = GetParam();
    QStringList locations;
    // A kind other than "z4" or "korvel" falls through to the local file, so a misspelt kind would
    // silently test a file source.
    if (c.sources)
        locations << (c.kind == "z4" ? z4Clip() : c.kind == "korvel" ? korvelClip() : localFile());
    prompts().answerAllWith(QMessageBox::Ok);
    MainWindow &w = startWindow(c.mode, c.type, locations);

    EXPECT_EQ(w.windowTitle(), c.title);
    // Pairs each dock with the View action that toggles it. The two are checked separately because
    // an action can be hidden along with its dock, as for the drop window, which no row lists.
    const QList<std::pair<QDockWidget *, QAction *>> docks = { { w.dwSummary, w.actionSummary_window },
        { w.dwTransfer, w.actionTransfer_options }, { w.dwProfile, w.actionProfile_encoding_options },
        { w.dwSourceList, w.actionSource_list }, { w.dwDrop, w.actionDrop_window } };
    for (const auto &[dock, action] : docks) {
        const bool shown = c.shownDocks.contains(dock->objectName());
        EXPECT_EQ(!dock->isHidden(), shown) << dock->objectName().toStdString();
        EXPECT_EQ(action->isVisible(), c.visibleActions.contains(action->objectName()))
            << action->objectName().toStdString();
    }
    // `isHidden` asks for the widget's own state, whatever its parents do. The split row shows why
    // that matters: it expects this box not hidden although the transfer dock around it is.
    EXPECT_EQ(!w.gbTransferDestOptions->isHidden(), c.transferDestOptions);
    EXPECT_EQ(!w.twSrcList->isHidden(), c.treeShown);
    // The options view then offers removal only with more than one source.
    EXPECT_EQ(w.actionRemove->isVisible(), c.treeShown && w.m_listSources.size() > 1);
    EXPECT_EQ(w.tabWidgetEncodingOptions->count(), c.pages);
    if (c.pages == 1) {
        EXPECT_EQ(w.tabWidgetEncodingOptions->tabText(0), "Encoding options");
        // With one page left the only valid index is 0, so a trimming index of 1 points past it
        // and cannot match the current page.
        EXPECT_EQ(w.m_iTabTrimming, 1);
    }
    EXPECT_EQ(w.twSrcList->isColumnHidden(6), c.sizeDateHidden);
    EXPECT_EQ(w.twSrcList->isColumnHidden(7), c.sizeDateHidden);
    EXPECT_EQ(w.dwSourceList->windowTitle().isEmpty(), c.sources == 0);
    EXPECT_EQ(w.pbWarning->text(), "Error detected (Click me)");
    EXPECT_EQ(w.tabPosition(Qt::RightDockWidgetArea), QTabWidget::North);
}

// Holds four of the five View actions; the drop window's is left out because no situation here
// shows it.
const QStringList kLayoutAllActions = { "actionSummary_window", "actionTransfer_options",
    "actionProfile_encoding_options", "actionSource_list" };

// The rows differ in one thing at a time where they can. Under -db_sendto the destination options
// show for Z4_HD but not for DCP/PLX, and under -cpl_sendto they are hidden for Z4_HD too, so both
// mode and type count. The Z4 clip row alone drops to one page and hides columns 6 and 7, while
// the korvel clip loses the whole profile dock but keeps its five pages.
INSTANTIATE_TEST_SUITE_P(Situations, LayoutBySituation,
    ::testing::Values(
        LayoutCase { "NoSourcesSplit", "-db_split", "Z4_HD", 0, "", "Profile manager [Z4_HD]",
            { "dwProfile", "dwSourceList" }, { "actionProfile_encoding_options", "actionSource_list" }, false, false, 5,
            false },
        LayoutCase { "NoSourcesAddAndSend", "-add_and_sendto", "Korvel", 0, "", "Profile manager [Korvel]",
            { "dwProfile", "dwSourceList" }, { "actionProfile_encoding_options", "actionSource_list" }, false, false, 5,
            false },
        LayoutCase { "DbSendtoZ4Hd", "-db_sendto", "Z4_HD", 1, "file", "Send to VELMORA units",
            { "dwTransfer", "dwSummary", "dwSourceList" },
            { "actionSummary_window", "actionTransfer_options", "actionSource_list" }, true, true, 5, false },
        LayoutCase { "DbSendtoZ4Uncompressed", "-db_sendto", "Z4_UNCOMPRESSED", 1, "file", "Send to VELMORA units",
            { "dwTransfer", "dwSummary", "dwSourceList" },
            { "actionSummary_window", "actionTransfer_options", "actionSource_list" }, true, true, 5, false },
        LayoutCase { "DbSendtoDcp", "-db_sendto", "DCP/PLX", 1, "file", "Send to VELMORA units",
            { "dwTransfer", "dwSummary", "dwSourceList" },
            { "actionSummary_window", "actionTransfer_options", "actionSource_list" }, false, true, 5, false },
        LayoutCase { "CplSendtoZ4Hd", "-cpl_sendto", "Z4_HD", 1, "file", "Send to VELMORA units",
            { "dwTransfer", "dwSummary", "dwSourceList" },
            { "actionSummary_window", "actionTransfer_options", "actionSource_list" }, false, true, 5, false },
        LayoutCase { "AddAndSendto", "-add_and_sendto", "Korvel", 1, "file", "Send to VELMORA units",
            { "dwTransfer", "dwSummary", "dwProfile", "dwSourceList" }, kLayoutAllActions, true, true, 5, false },
        LayoutCase { "Split", "-db_split", "DCP/PLX", 1, "file", "Split [DCP/PLX]", { "dwSourceList" },
            { "actionSource_list" }, true, true, 5, false },
        LayoutCase { "Duplicate", "-db_duplicate", "Korvel", 1, "file", "Duplicate [Korvel]", { "dwSourceList" },
            { "actionSource_list" }, true, true, 5, false },
        LayoutCase { "AddFile", "-add", "Korvel", 1, "file", "Add to VELMORA database [Korvel]",
            { "dwSummary", "dwProfile", "dwSourceList" },
            { "actionSummary_window", "actionProfile_encoding_options", "actionSource_list" }, true, true, 5, false },
        LayoutCase { "AddZ4Clip", "-add", "Z4_HD", 1, "z4", "Add to VELMORA database [Z4_HD]",
            { "dwSummary", "dwProfile", "dwSourceList" },
            { "actionSummary_window", "actionProfile_encoding_options", "actionSource_list" }, true, true, 1, true },
        LayoutCase { "AddKorvelClip", "-add", "Korvel", 1, "korvel", "Add to VELMORA database [Korvel]",
            { "dwSummary", "dwSourceList" }, { "actionSummary_window", "actionSource_list" }, true, true, 5, false }),
    [](const ::testing::TestParamInfo<LayoutCase> &info) { return std::string(info.param.name); });

// A first start opens the window large enough for every control of its
// mode, on the screen; the sending modes open on the transfer options.
TEST_F(LayoutTest, AFirstStartShowsEveryControlWhole)
{
    const struct {
        const char *mode;
        const char *type;
        int files;
        bool transferOnTop;
    } cases[] = {
        { "-add", "Korvel", 5, false },
        { "-add", "DCP/PLX", 1, false },
        { "-db_sendto", "DCP/PLX", 1, true },
        { "-db_sendto", "Z4_HD", 1, true },
        { "-add_and_sendto", "Korvel", 2, true },
        { "-db_split", "DCP/PLX", 1, false },
        { "-add", "Korvel", 0, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.type + " " + std::to_string(c.files));
        MainWindow &w = startWindowWithFiles(c.mode, c.type, c.files);
        // The names are joined into one string and compared with an empty one, so a failure prints
        // which controls are cut instead of just a count.
        EXPECT_EQ(tavrel::test::cutControls(&w).join(u'\n').toStdString(), "");
        const QRect room = w.screen()->availableGeometry();
        // On the screen, unless the controls need more room than it has.
        EXPECT_LE(w.width(), std::max(room.width(), w.minimumSizeHint().width()));
        // With 900 pixels available and a minimum hint of 1000, a height of 1000 passes and 1001
        // fails.
        EXPECT_LE(w.height(), std::max(room.height(), w.minimumSizeHint().height()));
        if (c.transferOnTop) {
            // Docks that share a tab area can all count as shown; only the one in front has a
            // visible region, so this is what tells which tab is on top.
            EXPECT_FALSE(w.dwTransfer->visibleRegion().isEmpty()) << "the transfer options are on top";
            EXPECT_TRUE(w.dwSummary->visibleRegion().isEmpty());
        }
        // The leading dash is cut and the slash removed, since a slash would be taken as a folder:
        // -add with DCP/PLX and one file gives transfer_first_start_add_DCPPLX_1.png.
        if (const QString folder = qEnvironmentVariable("TAVREL_SCREENSHOT_DIR"); !folder.isEmpty()) {
            w.grab().save(folder + QStringLiteral("/transfer_first_start_%1_%2_%3.png")
                                       .arg(QString::fromLatin1(c.mode).mid(1), QString::fromLatin1(c.type).remove('/'))
                                       .arg(c.files));
        }
        // Dropped without `close()`, which would store an arrangement. The first two cases share
        // the prefix "-add0_", so the second would then no longer be a first start.
        window.reset();
    }
}

// Under the programs' style sheet, whose minimum button width would let the
// source list dock squeeze it, the error indicator shows its text whole.
TEST_F(LayoutTest, TheErrorIndicatorShowsItsTextWholeUnderTheStyleSheet)
{
    // The style sheet belongs to the application and outlives the test. Clearing it in a
    // destructor also covers the early return of a failed ASSERT below.
    struct PlainAgain
    {
        ~PlainAgain() { qApp->setStyleSheet(QString()); }
    } plainAgain;
    applyStyleSheet();
    const struct {
        const char *mode;
        const char *type;
        int files;
    } cases[] = {
        { "-add", "Korvel", 5 },
        { "-add", "DCP/PLX", 5 },
        { "-db_sendto", "DCP/PLX", 1 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.type + " " + std::to_string(c.files));
        MainWindow &w = startWindowWithFiles(c.mode, c.type, c.files);
        // An ASSERT, because a hidden button may never have been laid out and its width would then
        // say nothing about the text.
        ASSERT_TRUE(w.pbWarning->isVisible());
        EXPECT_GE(w.pbWarning->width(), w.pbWarning->sizeHint().width()) << w.pbWarning->text().toStdString();
        window.reset();
    }
}

// The schedule picture beside "Schedule transfer to :" keeps the shape of the
// picture in the sending modes' transfer options, instead of being stretched
// across the column.
TEST_F(LayoutTest, TheSchedulePictureKeepsItsShape)
{
    for (const char *mode : { "-db_sendto", "-add_and_sendto" }) {
        SCOPED_TRACE(mode);
        prompts().answerAllWith(QMessageBox::Ok);
        MainWindow &w = startWindow(QString::fromLatin1(mode), QStringLiteral("Korvel"), { localFile() });
        QCoreApplication::processEvents();
        ASSERT_TRUE(w.pixSchedule->isVisible());
        const QSize picture = w.pixSchedule->pixmap().size();
        // Without this check a picture of 0x0 would make both products below zero, and the
        // comparison would pass for any label size.
        ASSERT_FALSE(picture.isEmpty());
        const QSize shown = w.pixSchedule->size();
        // Cross-multiplying compares the two ratios without the rounding of integer division. A
        // 100x50 picture shown at 60x30 gives 3000 on both sides; at 61x30 it gives 3050 against
        // 3000 and fails.
        EXPECT_EQ(shown.width() * picture.height(), shown.height() * picture.width())
            << shown.width() << "x" << shown.height() << " for a picture of " << picture.width() << "x"
            << picture.height();
        window.reset();
    }
}

TEST_F(LayoutTest, AFirstStartTabifiesTheRightDocksAndPutsAnEmptySourceListAtTheBottom)
{
    for (bool withSources : { false, true }) {
        SCOPED_TRACE(withSources ? "with sources" : "without sources");
        prompts().answerAllWith(QMessageBox::Ok);
        MainWindow &w = startWindow(QStringLiteral("-add_and_sendto"), QStringLiteral("Korvel"),
            withSources ? QStringList { localFile() } : QStringList {});
        // Docks hidden by the mode leave the tab bar; shown again they join it.
        w.dwTransfer->show();
        w.dwSummary->show();
        // Qt lists the docks tabbed together with the given one, not that dock itself, so only the
        // other two are looked for.
        const QList<QDockWidget *> withProfile = w.tabifiedDockWidgets(w.dwProfile);
        EXPECT_TRUE(withProfile.contains(w.dwTransfer));
        EXPECT_TRUE(withProfile.contains(w.dwSummary));
        EXPECT_EQ(w.dockWidgetArea(w.dwSourceList),
            withSources ? Qt::LeftDockWidgetArea : Qt::BottomDockWidgetArea);
        EXPECT_TRUE(w.dwDrop->isHidden());
        EXPECT_FALSE(w.actionDrop_window->isVisible());
        window.reset();
    }
}

TEST_F(LayoutTest, EachSituationKeepsItsOwnStateAcrossStarts)
{
    prompts().answerAllWith(QMessageBox::Ok);
    // With sources: the user shows the drop dock, hides the summary and resizes.
    {
        // Three starts of the same mode follow: with sources, without, and with sources again. The
        // first leaves an arrangement unlike the default one, so that its return in the third
        // cannot be mistaken for a fresh layout.
        MainWindow &w = startWindow(QStringLiteral("-add"), QStringLiteral("Korvel"), { localFile() });
        w.dwSummary->hide();
        w.dwDrop->show();
        w.resize(1300, 950);
        w.close();
        window.reset();
    }
    // Without sources, same mode: its own group, the first one untouched.
    QByteArray withSourcesState;
    {
        QSettings s = stateFile();
        // The full key is the situation's prefix followed by the value's name. The bytes are kept
        // to compare them after the window without sources has closed.
        withSourcesState = s.value("-add0_windowState").toByteArray();
        EXPECT_FALSE(withSourcesState.isEmpty());
        EXPECT_FALSE(s.value("-add0_geometry").toByteArray().isEmpty());
        EXPECT_EQ(s.value("-add0_windowSize").toSize(), QSize(1300, 950));
        // The other situation's keys must not exist yet, or finding them after the second start
        // would prove nothing.
        EXPECT_FALSE(s.contains("-add1_geometry"));
    }
    {
        MainWindow &w = startWindow(QStringLiteral("-add"), QStringLiteral("Korvel"), {});
        w.close();
        window.reset();
    }
    {
        QSettings s = stateFile();
        EXPECT_TRUE(s.contains("-add1_geometry"));
        EXPECT_TRUE(s.contains("-add1_windowState"));
        EXPECT_TRUE(s.contains("-add1_windowSize"));
        // Compared byte for byte: closing the window that started empty may add its own keys but
        // must leave this group as it was.
        EXPECT_EQ(s.value("-add0_windowState").toByteArray(), withSourcesState);
    }
    // With sources again: the stored arrangement comes back, except the drop dock.
    MainWindow &w = startWindow(QStringLiteral("-add"), QStringLiteral("Korvel"), { localFile() });
    EXPECT_EQ(w.size(), QSize(1300, 950));
    EXPECT_TRUE(w.dwSummary->isHidden());
    EXPECT_FALSE(w.actionSummary_window->isChecked());
    EXPECT_FALSE(w.dwProfile->isHidden());
    EXPECT_TRUE(w.actionProfile_encoding_options->isChecked());
    // The drop dock was visible when the first window closed, so a plain restore of the stored
    // state would show it here.
    EXPECT_TRUE(w.dwDrop->isHidden());
    EXPECT_FALSE(w.actionDrop_window->isVisible());
}

TEST_F(LayoutTest, TheKeyAtCloseFollowsTheStartNotTheListAtClose)
{
    prompts().answerAllWith(QMessageBox::Ok);
    {
        // Started with a Z4 clip, emptied before closing.
        MainWindow &w = startWindow(QStringLiteral("-add"), QStringLiteral("Z4_HD"), { z4Clip() });
        // The list holds raw pointers: clearing it alone would leak the sources, and deleting
        // without clearing would leave dangling pointers for `close()` to meet.
        qDeleteAll(w.m_listSources);
        w.m_listSources.clear();
        w.close();
        window.reset();
    }
    {
        // Started empty, a Z4 clip added later.
        MainWindow &w = startWindow(QStringLiteral("-add_and_sendto"), QStringLiteral("Z4_HD"), {});
        // Only the list grows here; `m_iStartSourceCount` stays 0, as it was when the window
        // started.
        w.m_listSources << source(w, z4Clip());
        w.close();
        window.reset();
    }
    QSettings s = stateFile();
    // The digit comes from the start count of 1, which gives 0, while the infix needs a first
    // source at closing time. None is left, so the key is "-add0_" and not "-add0_remote_z4_".
    EXPECT_TRUE(s.contains("-add0_geometry"));
    EXPECT_FALSE(s.contains("-add0_remote_z4_geometry"));
    EXPECT_TRUE(s.contains("-add_and_sendto1_geometry"));
}

TEST_F(LayoutTest, ResetRemovesTheFileAndTheClosingWindowWritesNothing)
{
    prompts().answerAllWith(QMessageBox::Ok);
    {
        MainWindow &w = startWindow(QStringLiteral("-add"), QStringLiteral("Korvel"), { localFile() });
        w.close();
        window.reset();
    }
    // The file has to exist before the reset, otherwise its absence afterwards would say nothing.
    ASSERT_TRUE(QFile::exists(MainWindow::windowStateFilePath()));
    MainWindow &w = startWindow(QStringLiteral("-add"), QStringLiteral("Korvel"), { localFile() });
    auto &p = prompts();
    // Forgets the boxes answered during the start, so that the count below covers the reset alone.
    p.messages.clear();
    w.actionReset_window_positions->trigger();
    EXPECT_FALSE(QFile::exists(MainWindow::windowStateFilePath()));
    ASSERT_EQ(p.messages.size(), 1);
    EXPECT_EQ(p.messages[0].title, "TavrelTransfer");
    EXPECT_EQ(p.messages[0].text, "Reset done. Please restart the application for the changes to take effect.");
    EXPECT_EQ(p.messages[0].icon, QMessageBox::Information);
    w.actionQuit->trigger();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.m_iExitCode, -128);
    // Checked again after quitting, because a closing window normally stores its arrangement and
    // would bring the file back.
    EXPECT_FALSE(QFile::exists(MainWindow::windowStateFilePath()));

    // A reset without a file says the same and fails nothing.
    MainWindow &again = startWindow(QStringLiteral("-add"), QStringLiteral("Korvel"), {});
    p.messages.clear();
    again.actionReset_window_positions->trigger();
    EXPECT_EQ(p.messages.size(), 1);
}

TEST_F(LayoutTest, ClosingReplacesTheStateFileInsteadOfWritingIntoIt)
{
    prompts().answerAllWith(QMessageBox::Ok);
    // No window has been closed yet in this test, so the folder is made here rather than relying
    // on the program to have done it.
    ASSERT_TRUE(QDir().mkpath(globalSettings().settingsFolder()));
    const QString path = MainWindow::windowStateFilePath();
    const QByteArray old = "[General]\nkept=1\n";
    ASSERT_TRUE(tavrel::test::writeAll(path, old));
    // A second name of the old file: a file rewritten in place changes under
    // it too, a new file renamed over the old one does not.
    const QString second = m_profile->path() + QStringLiteral("/old-state.ini");
    // A hard link works only within one file system, so the profile folder and the settings folder
    // must lie on the same one.
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(second).constData()), 0);

    MainWindow &w = startWindow(QStringLiteral("-add"), QStringLiteral("Korvel"), { localFile() });
    w.close();
    EXPECT_EQ(tavrel::test::readAll(second), old);
    QSettings s = stateFile();
    EXPECT_TRUE(s.contains("-add0_geometry"));
    // The new file must carry over keys the window does not know, not just its own. QSettings
    // reads entries of the [General] section without a group name, hence the bare key.
    EXPECT_EQ(s.value("kept").toString(), "1");
}

TEST_F(LayoutTest, AStateFileQtCannotReadGivesTheDefaultArrangement)
{
    ASSERT_TRUE(QDir().mkpath(globalSettings().settingsFolder()));
    // The file itself is valid INI, and `@ByteArray(...)` is how QSettings writes a byte array.
    // The values therefore load as bytes, and it is only when Qt restores geometry and docks from
    // them that they are rejected.
    ASSERT_TRUE(tavrel::test::writeAll(MainWindow::windowStateFilePath(),
        "[General]\n-add0_geometry=@ByteArray(garbage)\n-add0_windowState=@ByteArray(nonsense)\n"));
    prompts().answerAllWith(QMessageBox::Ok);
    MainWindow &w = startWindow(QStringLiteral("-add"), QStringLiteral("Korvel"), { localFile() });
    EXPECT_TRUE(w.tabifiedDockWidgets(w.dwProfile).contains(w.dwSummary));
    EXPECT_TRUE(w.dwDrop->isHidden());
}

} // namespace layout_test

} // namespace layout_test_unit
