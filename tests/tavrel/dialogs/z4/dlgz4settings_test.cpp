// The frame of the Z4 settings dialog without a unit: tabs in normal and
// expert mode, the Commit buttons, the fill flag, hiding and showing again,
// a language change, and every slot connected by name.

#include "z4test_support.h"

#include "dialogs/z4/dlgz4createfile.h"
#include "gui/prompt_testutil.h"
#include "testutil.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QMetaMethod>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimeEdit>

namespace dlgz4settings_test_unit {

namespace {

using namespace z4test;
using tavrel::test::ScriptedPrompts;

// There is no tab for page 7, so from there on a tab's position is one less than its page number:
// page 8 is at index 7 and page 9 at index 8.
const QStringList kAllTabs = {"0. General", "1. Playback", "2. Recording", "3. Video In", "4. Video Out",
    "5. Chase", "6. SCSI", "8. Initial", "9. Audio inputs levels", "10. ATC out"};

QString golden()
{
    return tavrel::test::dataPath(QStringLiteral("tavrel/dialogs/z4/data/settings.xml"));
}

// Kept in page order, because enabledCommits reports names in this order and the tests compare
// whole lists.
const char *const kCommits[] = {"pbCommit0", "pbCommit1", "pbCommit2", "pbCommit3", "pbCommit4", "pbCommit5",
    "pbCommit6", "pbCommit8", "pbCommit9", "pbCommit10"};

// Lists the pages that could be committed now. The result follows the order of kCommits and not
// the order in which pages were marked, so expected lists must be written in page order.
QStringList enabledCommits(TestDlg &d)
{
    QStringList on;
    for (const char *name : kCommits) {
        if (d.button(name)->isEnabled())
            on << QString::fromLatin1(name);
    }
    return on;
}

// Checks the state before any record, file or click has reached the dialog.
TEST(DlgZ4Settings, AfterConstructionOnlyTheGeneralTab)
{
    Host host;
    TestDlg d(&host);
    EXPECT_EQ(d.objectName(), "DlgZ4Settings");
    EXPECT_EQ(d.windowTitle(), "Z4-UHD Device settings - Untitled");
    EXPECT_EQ(d.tabTitles(), QStringList{"0. General"});
    EXPECT_TRUE(enabledCommits(d).isEmpty());
    EXPECT_TRUE(d.button("pbRefresh0")->isEnabled());
    EXPECT_FALSE(d.button("pbExpertMode")->isChecked());
    // The dialog is never shown here, so isVisible would be false for every widget; isHidden tells
    // which ones were hidden on purpose.
    for (const char *gb : {"gb0", "gb3", "gb4", "gb8", "gb10"})
        EXPECT_TRUE(d.w<QWidget>(gb)->isHidden()) << gb;
    // The page lists are the dialog's own, not the form's.
    EXPECT_EQ(d.items("item_0_6").last(), "Disable");
    EXPECT_EQ(d.items("item_5_0_2").last(), "Playlock mode");
    EXPECT_FALSE(d.items("item_1_0").contains("Undefined"));
    EXPECT_EQ(d.items("item_0_3"), (QStringList{"A-Time", "A-Time drop", "LTC", "ATC"}));
}

TEST(DlgZ4Settings, ExpertModeShowsEveryTabInOrderAndTheExpertRows)
{
    Host host;
    TestDlg d(&host);
    QPushButton *expert = d.button("pbExpertMode");
    expert->click();
    EXPECT_TRUE(d.expert);
    EXPECT_EQ(d.tabTitles(), kAllTabs);
    // The General tab's twins and their labels go away in expert mode, where the tabs holding
    // their counterparts can be reached.
    for (const char *twin : {"item_2_5_2", "item_5_0_2", "textLabel4_2_2_4_2", "textLabel1_5_2"})
        EXPECT_TRUE(d.w<QWidget>(twin)->isHidden()) << twin;
    for (const char *row : {"item_0_5", "item_0_6", "item_0_7", "item_0_9", "item_0_10", "item_0_11", "item_0_12",
             "item_0_13", "textLabel4", "textLabel4_4"})
        EXPECT_FALSE(d.w<QWidget>(row)->isHidden()) << row;
    // The same button switches back, and what was hidden or shown for expert mode must be
    // reversed.
    expert->click();
    EXPECT_EQ(d.tabTitles(), QStringList{"0. General"});
    EXPECT_FALSE(d.w<QWidget>("item_2_5_2")->isHidden());
    EXPECT_TRUE(d.w<QWidget>("item_0_7")->isHidden());
    // Values on removed tabs stay.
    d.spin("item_9_3")->setValue(77);
    // Taking a tab out of a QTabWidget does not delete its page, so the spin box could be set
    // while its tab was gone and must still hold 77 now.
    expert->click();
    EXPECT_EQ(d.spin("item_9_3")->value(), 77);
    EXPECT_EQ(d.tabTitles(), kAllTabs);
}

// In expert mode every tab's title shows in full at the dialog's default
// size, without scrolling the tab bar.
TEST(DlgZ4Settings, EveryTabShowsAtTheDefaultWidth)
{
    Host host;
    TestDlg d(&host);
    QTest::mouseClick(d.button("pbExpertMode"), Qt::LeftButton);
    ASSERT_EQ(d.tabTitles(), kAllTabs);
    d.show();
    // The geometry of the tabs is settled only once the window is really on screen, so measuring
    // earlier could give wrong sizes.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    QTabBar *bar = d.findChild<QTabWidget *>(QStringLiteral("tabWidget2"))->tabBar();
    for (int i = 0; i < bar->count(); ++i) {
        SCOPED_TRACE(bar->tabText(i).toStdString());
        // Tab rectangles are in the bar's own coordinates, so a tab that is scrolled or pushed out
        // of view lies outside the bar's rectangle.
        EXPECT_TRUE(bar->rect().contains(bar->tabRect(i))) << bar->width();
        // A tab narrower than its text would show a shortened title even though it lies inside the
        // bar.
        EXPECT_GE(bar->tabRect(i).width(), bar->fontMetrics().horizontalAdvance(bar->tabText(i)));
    }
}

TEST(DlgZ4Settings, CommitButtonsFollowTheMarks)
{
    Host host;
    TestDlg d(&host);
    // The General tab's twin marks pages 0 and 2 (and its counterpart follows).
    chooseText(d.combo("item_2_5_2"), "AES/EBU");
    EXPECT_EQ(d.combo("item_2_5")->currentText(), "AES/EBU");
    EXPECT_EQ(enabledCommits(d), (QStringList{"pbCommit0", "pbCommit2"}));
    // The chase twins mark pages 0 and 5; the counterpart copies back.
    chooseText(d.combo("item_5_0"), "Biphase");
    EXPECT_EQ(d.combo("item_5_0_2")->currentText(), "Biphase");
    EXPECT_EQ(enabledCommits(d), (QStringList{"pbCommit0", "pbCommit2", "pbCommit5"}));

    // A choice of the item already current still marks.
    TestDlg e(&host);
    // A new dialog, so that no marks from the first one hide what this choice does. The index
    // passed is the current one, so nothing but the act of choosing can set the mark.
    choose(e.combo("item_1_4"), e.combo("item_1_4")->currentIndex());
    EXPECT_EQ(enabledCommits(e), QStringList{"pbCommit1"});
    // A spin box marks on every change, but not while the dialog fills.
    e.filling = true;
    e.spin("item_3_2")->setValue(9);
    choose(e.combo("item_2_5_2"), 2);
    e.filling = false;
    // The fill flag stops the marking but not the copying: the counterpart has followed to index
    // 2, while page 2 stays unmarked.
    EXPECT_EQ(e.combo("item_2_5")->currentIndex(), 2);
    EXPECT_FALSE(e.modified[3]);
    EXPECT_FALSE(e.modified[2]);
    // Has to differ from the 9 set above, because a spin box sends no signal when its value stays
    // the same.
    e.spin("item_3_2")->setValue(10);
    EXPECT_EQ(enabledCommits(e), (QStringList{"pbCommit1", "pbCommit3"}));
    // Lists without a slot mark nothing.
    choose(e.combo("item_0_1"), 1);
    EXPECT_FALSE(e.modified[0]);
}

TEST(DlgZ4Settings, HidingAndShowingAgainKeepsEverything)
{
    ScriptedPrompts prompts;
    Host host;
    TestDlg d(&host);
    d.loadFile(golden());
    d.button("pbExpertMode")->click();
    // This edit marks page 9, so the list of enabled buttons compared below is not empty.
    d.spin("item_9_1")->setValue(99);
    // Index 8 is the audio levels tab, which exists at this position only in expert mode.
    d.w<QTabWidget>("tabWidget2")->setCurrentIndex(8);
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    const QString title = d.windowTitle();
    const QStringList commits = enabledCommits(d);
    EXPECT_TRUE(commits.contains("pbCommit9"));
    // Escape ends a QDialog through reject, which hides it without destroying it; the direct call
    // at the end takes the same way.
    QTest::keyClick(&d, Qt::Key_Escape);
    EXPECT_FALSE(d.isVisible());
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    EXPECT_EQ(d.windowTitle(), title);
    EXPECT_EQ(d.tabTitles(), kAllTabs);
    EXPECT_EQ(d.spin("item_9_1")->value(), 99);
    EXPECT_EQ(enabledCommits(d), commits);
    EXPECT_EQ(d.w<QTabWidget>("tabWidget2")->currentIndex(), 8);
    d.reject();
    EXPECT_FALSE(d.isVisible());
}

// Every value the widgets show, by object name.
std::string widgetValues(TestDlg &d)
{
    // The map sorts by object name, so two results can be compared as plain text whatever order
    // findChildren uses. A spin box gives a line such as "item_9_1=99 on"; a list gives its index,
    // text, number of items and state. Counting the items reveals entries lost or doubled even
    // when the current text is the same.
    std::map<QString, QString> v;
    for (QComboBox *c : d.findChildren<QComboBox *>())
        v[c->objectName()] = QString::number(c->currentIndex()) + u' ' + c->currentText() + u' ' +
                             QString::number(c->count()) + (c->isEnabled() ? " on" : " off");
    for (QSpinBox *s : d.findChildren<QSpinBox *>())
        v[s->objectName()] = QString::number(s->value()) + (s->isEnabled() ? " on" : " off");
    std::string out;
    for (const auto &[name, value] : v)
        out += name.toStdString() + '=' + value.toStdString() + '\n';
    return out;
}

// Rebuilding the texts must not disturb anything the user has set. The test takes the widget
// values, the bytes read from them, the marks and the title before the event, and compares each of
// them afterwards.
TEST(DlgZ4Settings, LanguageChangeKeepsValuesAndPositions)
{
    ScriptedPrompts prompts;
    Host host;
    TestDlg d(&host);
    d.loadFile(golden());
    d.button("pbExpertMode")->click();
    // Some edits and lists with "Undefined" besides the file's values.
    chooseText(d.combo("item_0_7"), "Louth");
    d.pageRecords[1] = TestDlg::record(1, {7, 150, 9, 1, 1, 3, 4, 1});
    d.showRecord(d.pageRecords[1]);
    d.spin("item_4_6")->setValue(-17);
    const auto before = widgetValues(d);
    z4::PageRecords read = d.pageRecords;
    // Reads into copies of the stored records, which leaves the dialog's own records alone and
    // picks up edits not yet stored there, such as the -17.
    for (int p = 0; p < z4::kPageCount; ++p)
        d.readPage(p, read[p].data());
    bool flags[z4::kPageCount];
    std::copy(std::begin(d.modified), std::end(d.modified), flags);
    const QString title = d.windowTitle();

    QEvent change(QEvent::LanguageChange);
    // sendEvent returns only after the dialog has handled the event, so the checks can follow at
    // once without running an event loop.
    QCoreApplication::sendEvent(&d, &change);

    EXPECT_EQ(widgetValues(d), before);
    z4::PageRecords again = d.pageRecords;
    for (int p = 0; p < z4::kPageCount; ++p)
        d.readPage(p, again[p].data());
    EXPECT_EQ(again, read);
    EXPECT_TRUE(std::equal(std::begin(flags), std::end(flags), std::begin(d.modified)));
    EXPECT_EQ(d.windowTitle(), title);
    EXPECT_EQ(d.tabTitles(), kAllTabs);
    // Compares the first 20 characters, which is why the text ends inside a word.
    EXPECT_EQ(d.combo("item_0_3")->toolTip().left(20), "Selects the time cod");
}

// Fails the test on Qt's warning about a slot named after a signal that the
// widget does not have.
QStringList g_connectWarnings;
// Qt takes a plain function as message handler, which cannot carry state, so the warnings go to a
// global list. Other messages are dropped while it is installed.
void recordConnectWarnings(QtMsgType, const QMessageLogContext &, const QString &text)
{
    if (text.contains(QLatin1String("No matching signal")))
        g_connectWarnings << text;
}

// Drives the widget of every on_<object>_<signal> slot and checks that the
// signal is connected.
void driveEverySlot(QWidget *dialog, const QStringList &skip)
{
    const QMetaObject *mo = dialog->metaObject();
    int driven = 0;
    // methodOffset skips inherited methods, so just those of the dialog's most derived class with
    // its own meta-object are searched.
    for (int i = mo->methodOffset(); i < mo->methodCount(); ++i) {
        const QMetaMethod slot = mo->method(i);
        const QString name = QString::fromLatin1(slot.name());
        if (!name.startsWith(QLatin1String("on_")) || skip.contains(name))
            continue;
        // Object names contain underscores themselves, so the cut is at the last one:
        // "on_item_0_7_activated" gives the object "item_0_7" and the signal "activated".
        const int cut = name.lastIndexOf(u'_');
        const QString object = name.mid(3, cut - 3);
        const QString signal = name.mid(cut + 1);
        QWidget *w = dialog->findChild<QWidget *>(object);
        ASSERT_NE(w, nullptr) << name.toStdString();
        bool connected = false;
        // Starts at 0 because signals such as "clicked" are inherited from a base class of the
        // widget. The arguments must fit the slot as well, since a signal's name alone does not
        // make a connection possible.
        for (int s = 0; s < w->metaObject()->methodCount(); ++s) {
            const QMetaMethod m = w->metaObject()->method(s);
            if (m.methodType() == QMetaMethod::Signal && QString::fromLatin1(m.name()) == signal &&
                QMetaObject::checkConnectArgs(m, slot))
                connected = true;
        }
        EXPECT_TRUE(connected) << name.toStdString();
        // Each kind of widget is driven so that it really sends its signal. A spin box jumps to
        // the limit it is not already on, because setting the value it has would send nothing.
        if (auto *b = qobject_cast<QPushButton *>(w))
            b->click();
        else if (auto *c = qobject_cast<QComboBox *>(w))
            choose(c, c->count() - 1);
        else if (auto *sp = qobject_cast<QSpinBox *>(w))
            sp->setValue(sp->value() == sp->maximum() ? sp->minimum() : sp->maximum());
        else if (auto *t = qobject_cast<QTimeEdit *>(w))
            t->setTime(QTime(1, 2, 3));
        else if (auto *l = qobject_cast<QLineEdit *>(w))
            l->setText(QStringLiteral("A"));
        else
            ADD_FAILURE() << "no way to drive " << name.toStdString();
        ++driven;
    }
    // Guards against a search that finds no slots at all, which would otherwise pass without
    // testing anything.
    EXPECT_GT(driven, 0);
}

TEST(DlgZ4Settings, EverySlotMatchesASignalAndFires)
{
    g_connectWarnings.clear();
    // Installed before the dialogs are built, because Qt gives this warning while it connects
    // slots by name during construction.
    const QtMessageHandler previous = qInstallMessageHandler(recordConnectWarnings);
    {
        ScriptedPrompts prompts;
        // The buttons clicked below can open message boxes, which would wait for a user if they
        // had no answer ready.
        prompts.answerAllWith(QMessageBox::Ok);
        prompts.choose(QString()); // "Save..." is refused first; "Load..." is cancelled
        Host host;
        TestDlg d(&host);
        driveEverySlot(&d, {});
        // The cancelled file choice must have been used up, which shows that a click really got as
        // far as asking for a file.
        EXPECT_FALSE(prompts.pending());
        DlgZ4CreateFile f;
        driveEverySlot(&f, {});
    }
    // Restored after both dialogs are gone. A failed ASSERT in driveEverySlot leaves only that
    // function, so this line is still reached.
    qInstallMessageHandler(previous);
    EXPECT_TRUE(g_connectWarnings.isEmpty()) << g_connectWarnings.join(u'\n').toStdString();
}

} // namespace

} // namespace dlgz4settings_test_unit
