// The Z4 settings dialog against a simulated unit on 127.0.0.1: reading all
// pages, Commit and Refresh per tab, "Commit all", "Refresh all", defaults,
// and the unit's failures. Also the screenshots of every tab.

#include "z4test_support.h"

#include "gui/prompt_testutil.h"

#include <QDir>
#include <QTabWidget>
#include <QTest>

namespace dlgz4device_test_unit {

namespace {

using namespace z4test;
using tavrel::test::ScriptedPrompts;

// Settings a unit could hold; each round-trips through the widgets.
const std::map<int, std::vector<int>> kUnitPages = {
    {0, {0, 0, 1, 5, 0, 1, 0, 80, 0, 0, 1, 0, 0, 80}},
    {1, {0, 40, 1, 255, 0, 1, 2, 0}},
    {2, {4, 6, 0, 0, 1, 2, 0, 1}},
    {3, {8, 10, 20, 30, 40, 50, 60, 70, 0, 0}},
    {4, {0, 0, 0, 0, 0, 1, 0x00, 0x64, 0x00, 0xFA, 1, 2}},
    {5, {1, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {6, {7, 25, 8, 1, 0, 0}},
    {8, {0, 5, 0, 0, 0, 8, 0, 0, 0, 0, 1, 0}},
    {9, {128, 128, 120, 120, 128, 128, 128, 128}},
    {10, {1, 0, 1, 0, 1, 0, 0, 1, 0, 0, 0, 0, 12}},
};

// Settings bytes count from 1, so byte b sits at index b - 1: unitByte(0, 4) is 5. Bytes past the
// listed ones read as 0, for example unitByte(3, 11). The page must be a key of the map; at()
// throws for page 7, which has no entry.
int unitByte(int page, int b)
{
    const auto &bytes = kUnitPages.at(page);
    return b <= int(bytes.size()) ? bytes[size_t(b - 1)] : 0;
}

// Reads in the order the dialog must send them. The tests compare whole request lists, so order
// and repeats count as well as content.
const QStringList kAllReads = {"6C0 0", "6C0 1", "6C0 2", "6C0 3", "6C0 4", "6C0 5", "6C0 6", "6C0 8",
    "6C0 9", "6C0 10"};

// Gives each test a fresh simulated unit and a dialog that has read nothing yet. The dialog works
// through unit.host, so dlg is declared last and thus destroyed first.
class Z4Unit : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body, so no test runs without a
        // unit.
        ASSERT_TRUE(unit.start());
        unit.setPages(unitByte);
        dlg = std::make_unique<TestDlg>(&unit.host);
    }
    // Reads every page from the unit and forgets the requests.
    void load()
    {
        dlg->loadFromDevice();
        // An ASSERT in a helper leaves just the helper; the calling test goes on after a failed
        // load, with the failure recorded.
        ASSERT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join(u'\n').toStdString();
        unit.sim.clearReceived();
    }
    QStringList requests()
    {
        QStringList out;
        for (const QString &r : unit.requests())
            out << r;
        return out;
    }
    // Returns a copy, a snapshot of what the unit holds now. It has no leading page number, so
    // settings byte 6 is at index 5 here but at index 6 in the dialog's pageRecords.
    QByteArray unitPage(int page) { return unit.sim.state().pages[page]; }

    ScriptedPrompts prompts;
    UnitFixture unit;
    std::unique_ptr<TestDlg> dlg;
};

TEST_F(Z4Unit, LoadReadsEveryPageAfterOneRefreshAndShowsThem)
{
    dlg->loadFromDevice();
    // Loading sends a single 4C3 ahead of all ten reads, unlike "Refresh all", which sends one
    // before each read.
    EXPECT_EQ(requests(), QStringList{"4C3"} + kAllReads);
    for (const auto &[page, bytes] : kUnitPages) {
        // The record's index 0 is not a setting, hence the shift by one: the first value of page
        // 9, 128, lands in pageRecords[9][1].
        for (size_t b = 0; b < bytes.size(); ++b)
            EXPECT_EQ(dlg->pageRecords[page][b + 1], bytes[b]) << page << " " << b + 1;
        EXPECT_TRUE(dlg->known[page]);
    }
    // In these checks widget item_p_k shows settings byte k + 1 of page p: byte 4 of page 0 is 5,
    // shown as "ATC", and byte 2 of page 8 is 5, shown as "1080 50i".
    EXPECT_EQ(dlg->combo("item_0_3")->currentText(), "ATC");
    EXPECT_EQ(dlg->combo("item_8_1")->currentText(), "1080 50i");
    EXPECT_EQ(dlg->spin("item_9_0")->value(), 128);
    // Shown under the fill flag: nothing is marked.
    for (int p = 0; p < z4::kPageCount; ++p)
        EXPECT_FALSE(dlg->modified[p]) << p;
}

TEST_F(Z4Unit, GeneralCommitSendsPagesZeroTwoAndFiveInNormalModeOnlyZeroInExpertMode)
{
    load();
    chooseText(dlg->combo("item_2_5_2"), "SDI Audio");
    dlg->button("pbCommit0")->click();
    // Each page is written with 4C0 and applied with 4C1 before the next begins. All three pages
    // go out although just page 2 was changed.
    EXPECT_EQ(requests(), (QStringList{"4C0 0", "4C1 0", "4C0 2", "4C1 2", "4C0 5", "4C1 5"}));
    EXPECT_EQ(quint8(unitPage(2)[5]), 2); // byte 6
    EXPECT_FALSE(dlg->modified[0]);
    EXPECT_FALSE(dlg->modified[2]);
    EXPECT_FALSE(dlg->button("pbCommit0")->isEnabled());
    EXPECT_EQ(unit.sim.state().appliedPages, (std::vector<int>{0, 2, 5}));
    // The write carries exactly the page's settings bytes.
    const QByteArray write2 = unit.sim.received()[2];
    EXPECT_EQ(quint8(write2[0]), 0x49); // group 4, page number + 8 bytes
    // The first three bytes are the group and count, C0 and the page number, so the settings start
    // at index 3.
    EXPECT_EQ(write2.mid(3, 8), unitPage(2).left(8));

    unit.sim.clearReceived();
    // The same button now covers page 0 alone, so the change is made on a page 0 widget.
    dlg->button("pbExpertMode")->click();
    chooseText(dlg->combo("item_0_2"), "Internal");
    dlg->button("pbCommit0")->click();
    EXPECT_EQ(requests(), (QStringList{"4C0 0", "4C1 0"}));
    EXPECT_EQ(quint8(unitPage(0)[2]), 6);
}

TEST_F(Z4Unit, RefreshAllAlternatesRefreshesAndReads)
{
    load();
    // Changes the unit behind the dialog's back; seeing 77 later proves that the value came from a
    // new read and not from the old record.
    unit.sim.state().pages[9][0] = char(77);
    dlg->button("pbRefreshAll")->click();
    QStringList expected;
    for (const QString &read : kAllReads)
        expected << "4C3" << read;
    EXPECT_EQ(requests(), expected);
    EXPECT_EQ(dlg->spin("item_9_0")->value(), 77);
    EXPECT_FALSE(dlg->modified[9]);

    // The General tab's Refresh reads pages 0, 2 and 5 in normal mode.
    unit.sim.clearReceived();
    dlg->button("pbRefresh0")->click();
    EXPECT_EQ(requests(), (QStringList{"4C3", "6C0 0", "4C3", "6C0 2", "4C3", "6C0 5"}));
}

TEST_F(Z4Unit, CommitAllAndSaveAsDefaultsLeaveTheButtonsAlone)
{
    load();
    dlg->button("pbExpertMode")->click();
    dlg->spin("item_9_2")->setValue(99);
    dlg->button("pb_ExportToDevice_2")->click();
    QStringList expected;
    for (int p : {0, 1, 2, 3, 4, 5, 6, 8, 9, 10})
        expected << QString::asprintf("4C0 %d", p) << QString::asprintf("4C1 %d", p);
    // Expert mode does not narrow this button: all ten pages are written and applied, changed or
    // not.
    EXPECT_EQ(requests(), expected);
    EXPECT_EQ(quint8(unitPage(9)[2]), 99);
    // A tab's own Commit would have cleared this mark; "Commit all" and saving the defaults leave
    // it set.
    EXPECT_TRUE(dlg->button("pbCommit9")->isEnabled());

    unit.sim.clearReceived();
    dlg->button("pbSaveDefaults")->click();
    // The store command 4C2 comes last, after all pages have been written and applied again.
    EXPECT_EQ(requests(), expected + QStringList{"4C2"});
    EXPECT_TRUE(dlg->button("pbCommit9")->isEnabled());
    EXPECT_EQ(unit.sim.state().defaultPages[9], unitPage(9));

    // Recall: the unit's defaults come back and are shown, unmarked.
    unit.sim.state().pages[9][2] = char(5);
    unit.sim.clearReceived();
    dlg->button("pbDiscard")->click();
    // The unit's working value is now 5 while its stored default is 99. After 4C4 each page is
    // applied and then read back, so the 99 shown below can come just from the defaults.
    QStringList recall{"4C4"};
    for (int p : {0, 1, 2, 3, 4, 5, 6, 8, 9, 10})
        recall << QString::asprintf("4C1 %d", p) << QString::asprintf("6C0 %d", p);
    EXPECT_EQ(requests(), recall);
    EXPECT_EQ(dlg->spin("item_9_2")->value(), 99);
    EXPECT_FALSE(dlg->button("pbCommit9")->isEnabled());
    EXPECT_TRUE(prompts.messages.isEmpty());
}

TEST_F(Z4Unit, ARefusedWriteKeepsThePageModifiedAndSaysSo)
{
    load();
    dlg->button("pbExpertMode")->click();
    chooseText(dlg->combo("item_1_4"), "EE Mode");
    unit.sim.state().refusePageWrites = true;
    // The answer is queued first because the message comes up inside click(), before it returns.
    prompts.answer(QMessageBox::Ok);
    dlg->button("pbCommit1")->click();
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0].text, "Error: cannot write settings page 1 to the unit");
    EXPECT_EQ(prompts.messages[0].title, "Tavrel");
    EXPECT_TRUE(dlg->modified[1]);
    EXPECT_TRUE(dlg->button("pbCommit1")->isEnabled());
    // No 4C1 follows a refused write, so the unit is not told to apply a page it did not take.
    EXPECT_EQ(requests(), QStringList{"4C0 1"});
    // Defaults are not stored over pages the unit did not take.
    unit.sim.clearReceived();
    prompts.answer(QMessageBox::Ok);
    dlg->button("pbSaveDefaults")->click();
    EXPECT_FALSE(requests().contains("4C2"));
    EXPECT_TRUE(unit.sim.state().defaultPages.empty());

    // An apply the unit refuses keeps the page modified too.
    unit.sim.state().refusePageWrites = false;
    // Refuses the frame 41 C1 01, the apply of page 1, while writes are accepted again. This
    // separates a failed apply from a failed write, each with its own message.
    unit.sim.setReply(QByteArray::fromHex("41C101"), tavrel::sim::UnitSim::nak());
    unit.sim.clearReceived();
    prompts.answer(QMessageBox::Ok);
    dlg->button("pbCommit1")->click();
    EXPECT_EQ(prompts.messages.last().text, "Error: the unit did not apply settings page 1");
    EXPECT_EQ(requests(), (QStringList{"4C0 1", "4C1 1"}));
    EXPECT_TRUE(dlg->modified[1]);

    unit.sim.clearReplies();
    // The page was still marked, so the same button can simply be pressed again, and this time the
    // mark goes.
    dlg->button("pbCommit1")->click();
    EXPECT_FALSE(dlg->modified[1]);
    EXPECT_EQ(quint8(unitPage(1)[4]), 1);
}

TEST_F(Z4Unit, ReadsOfAnotherPageOrWithoutAnswerChangeNothing)
{
    // Makes the unit answer the read of page 3 as if page 4 had been asked for. The dialog must
    // reject the reply by its page number and leave page 3 blank and unknown.
    unit.sim.state().pageReadAnswers[3] = 4;
    prompts.answerAllWith(QMessageBox::Ok);
    dlg->loadFromDevice();
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0].text, "Error: cannot read settings page 3 from the unit");
    EXPECT_FALSE(dlg->known[3]);
    EXPECT_EQ(dlg->pageRecords[3], z4::blankRecords()[3]);
    EXPECT_EQ(dlg->pageRecords[4][1], unitByte(4, 1));

    // Page 3 was never read: committing it, or everything, is refused.
    unit.sim.clearReceived();
    prompts.messages.clear();
    dlg->button("pbExpertMode")->click();
    choose(dlg->combo("item_3_8"), 1);
    dlg->button("pbCommit3")->click();
    dlg->button("pb_ExportToDevice_2")->click();
    // One unread page holds back the whole "Commit all": the nine pages that were read are not
    // sent either.
    EXPECT_TRUE(requests().isEmpty());
    ASSERT_EQ(prompts.messages.size(), 2);
    EXPECT_EQ(prompts.messages[0].text, "Error: settings page 3 was not read from the unit or loaded from a file yet");

    // A unit that stays silent: the record stays, the user hears of it.
    const z4::PageRecord before = dlg->pageRecords[1];
    // Differs from the value loaded earlier, so a record filled from the unit in spite of the
    // silence would show up in the comparison.
    unit.sim.state().pages[1][0] = char(0x33);
    // Shortens the wait for answers that will not come.
    unit.link->port->replyTimeout = 300;
    unit.sim.setFault(tavrel::sim::UnitFault::Silence, 2);
    prompts.messages.clear();
    dlg->button("pbRefresh1")->click();
    EXPECT_EQ(dlg->pageRecords[1], before);
    EXPECT_EQ(prompts.texts(), QStringList{"Error: cannot read settings page 1 from the unit"});
}

TEST_F(Z4Unit, CommitBeforeAnyReadIsRefused)
{
    chooseText(dlg->combo("item_0_0"), "Local");
    prompts.answerAllWith(QMessageBox::Ok);
    dlg->button("pbCommit0")->click();
    dlg->button("pbSaveDefaults")->click();
    dlg->button("pb_ExportToDevice_2")->click();
    // The check for unread pages comes before any traffic, so the unit hears nothing from the
    // three clicks.
    EXPECT_TRUE(unit.sim.received().empty());
    ASSERT_EQ(prompts.messages.size(), 3);
    EXPECT_TRUE(prompts.messages[1].text.startsWith("Error: settings pages 0, 1, 2, 3, 4, 5, 6, 8, 9, 10 were not"));
    // The tab's Commit names just its own pages, 0, 2 and 5 in normal mode, while the other two
    // buttons need all ten.
    EXPECT_EQ(prompts.messages[0].text,
        "Error: settings pages 0, 2, 5 were not read from the unit or loaded from a file yet");
    EXPECT_TRUE(dlg->modified[0]);
}

TEST_F(Z4Unit, WithoutAConnectedDeviceNothingHappens)
{
    load();
    dlg->button("pbExpertMode")->click();
    dlg->spin("item_9_5")->setValue(3);
    // The cast gives both entries of the braced list one type; a bare nullptr beside a CDevice
    // pointer would not compile. The first round has no device at all, the second one that is not
    // connected.
    for (CDevice *device : {static_cast<CDevice *>(nullptr), &unit.device}) {
        unit.host.device = device;
        unit.device.state = 0;
        for (const char *b : {"pbCommit9", "pbRefresh9", "pbRefreshAll", "pbSaveDefaults", "pbDiscard"})
            dlg->button(b)->click();
        dlg->loadFromDevice();
        EXPECT_TRUE(unit.sim.received().empty());
        EXPECT_TRUE(prompts.messages.isEmpty());
        // Neither refresh nor recall may overwrite the user's unsaved 3 or clear its mark when
        // there is no unit to read.
        EXPECT_EQ(dlg->spin("item_9_5")->value(), 3);
        EXPECT_TRUE(dlg->modified[9]);
    }
    // "Commit all" still takes the widgets into the records.
    dlg->button("pb_ExportToDevice_2")->click();
    // item_9_5 belongs to settings byte 6, which held 128 after loading.
    EXPECT_EQ(dlg->pageRecords[9][6], 3);
    EXPECT_TRUE(unit.sim.received().empty());
}

TEST_F(Z4Unit, Screenshots)
{
    load();
    const QString folder = qEnvironmentVariable("TAVREL_SCREENSHOT_DIR");
    dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    auto *tabs = dlg->w<QTabWidget>("tabWidget2");
    if (!folder.isEmpty()) {
        EXPECT_TRUE(dlg->grab().save(folder + "/dlgz4settings_normal.png"));
    }
    dlg->button("pbExpertMode")->click();
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        // Lets the event loop run, so the newly chosen tab is laid out and painted before it is
        // grabbed.
        QTest::qWait(10);
        if (!folder.isEmpty()) {
            // Two digits keep the pictures in tab order when sorted by name: expert_00, expert_01
            // and so on.
            EXPECT_TRUE(dlg->grab().save(folder + QString::asprintf("/dlgz4settings_expert_%02d.png", i)));
        }
    }
    dlg->reject();
}

} // namespace

} // namespace dlgz4device_test_unit
