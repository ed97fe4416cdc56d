/*
 * Drives the merge dialog and the small left/right eye dialog through real key presses and mouse
 * clicks, then checks their fields, buttons and result codes. For the merge dialog, the fixture
 * writes two clips into a temporary folder, hands their addresses to the dialog and calls myInit()
 * before showing it, so the start values come from those clips. Tests type timecodes into the
 * position fields, press the point, sync or locate buttons, and compare the resulting frame
 * numbers with the texts on screen. Frame numbers count from 0 and both in and out points are
 * inclusive, so a length is out - in + 1. Several groups of tests read their inputs and expected
 * values from tables, one row for each case.
 */
#include "clipdlg_testutil.h"

#include "dialogs/clip/dlgmerge.h"
#include "dialogs/clip/dlgmergeleftright.h"
#include "../../../gui/prompt_testutil.h"
#include "../../../media/media_testclips.h"
#include "../../../tasks/tasklist_testutil.h"

#include "clipdb/dbmanager.h"
#include "gui/stylesheet.h"
#include "naming/dlgnameconvention.h"
#include "settings/timecode.h"

#include <QComboBox>
#include <QSignalSpy>
#include <QStyleOptionFrame>
#include <QStyleOptionSlider>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

namespace dlgmerge_test_unit {

namespace {

using namespace clipdlgtest;
using tavrel::test::ScriptedPrompts;

// Fixed at 25 frames a second without drop frame, so frame 99 gives 00:00:03:24 (3 * 25 + 24).
// Expected texts built with it suit PAL clips; the drop-frame cases spell theirs out instead.
QString tc(qint64 frames)
{
    return framesToTimecode(frames, 25, false);
}

// Types a timecode into a masked field as the user does: all eight digits.
void typeTimecode(QLineEdit *field, qint64 frames)
{
    // The old content is cleared first and the cursor put at the start, because a masked field
    // takes digits at the cursor position; leftovers or a cursor in the middle would mix old and
    // new digits.
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    field->home(false);
    // The mask supplies the separators and the cursor skips them, so digits alone are sent: frame
    // 99 is typed as 00000324.
    QTest::keyClicks(field, tc(frames).remove(QLatin1Char(':')));
}

// Owns what a dialog under test points to: the folder, the host and both clips. The dialog
// receives plain addresses of these members, so it must be destroyed before the fixture, which
// holds for dialogs kept in local variables of a test.
class Merge : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // Two clips (last frames 99 and 119 unless told) without pictures.
    std::unique_ptr<DlgMerge> open(ClipSpec left = ClipSpec(), ClipSpec right = ClipSpec())
    {
        // Two specs with the same title would describe one clip, so the right one is renamed and
        // made 20 frames longer. A caller that gives the right clip its own title keeps its own
        // length too, and must set videoFrames itself if the lengths are to differ.
        if (right.title == left.title) {
            right.title = QStringLiteral("RIGHT");
            right.videoFrames = 119;
        }
        // EXPECT is used since the fatal ASSERT forms cannot appear in a function that returns a
        // value; after a failure here the dialog is still built.
        EXPECT_FALSE(writeClip(dir.path(), left, &leftClip).isEmpty());
        EXPECT_FALSE(writeClip(dir.path(), right, &rightClip).isEmpty());
        auto d = std::make_unique<DlgMerge>(&host);
        // Both clips have to be in place before myInit(), which fills the form from them.
        d->m_pLeftDb = &leftClip;
        d->m_pRightDb = &rightClip;
        d->myInit();
        d->show();
        return d;
    }

    // Types at the cursor and clears nothing, so an empty argument leaves that field as it was and
    // a second call adds to the first. Use setText() to replace a value.
    void nameIt(DlgMerge &d, const QString &name = QStringLiteral("MERGED"), const QString &id = QStringLiteral("M3D"))
    {
        d.edName->setFocus();
        QTest::keyClicks(d.edName, name);
        // isHidden() tells whether the field was hidden explicitly, whatever the state of its
        // window. For stream types without an ID the field is hidden and must not be typed into.
        if (!d.edOID->isHidden()) {
            d.edOID->setFocus();
            QTest::keyClicks(d.edOID, id);
        }
    }

    // Declared first and so destroyed last: the folder outlives the host and the clips.
    QTemporaryDir dir;
    TestHost host { QStringLiteral("Korvel") };
    // Filled by open() and used by the dialog in place. A second open() in the same test fills the
    // same two objects again, so an earlier dialog should be finished with by then.
    myCDB leftClip;
    myCDB rightClip;
};

TEST_F(Merge, OpensOnBothClips)
{
    NoMatchingSignalWatch watch;
    auto d = open();
    EXPECT_EQ(d->windowTitle(), "Merge");
    EXPECT_EQ(d->m_lLeftOut, 99);
    // The right clip runs to frame 119, but its out point starts at 99 so that both parts are 100
    // frames long. Only the point is cut: the clip's own end and its full duration of 120 frames
    // are still shown below.
    EXPECT_EQ(d->m_lRightOut, 99);
    EXPECT_EQ(d->m_lLeftIn, 0);
    EXPECT_EQ(d->m_lRightIn, 0);
    EXPECT_EQ(d->leOut->text(), tc(99));
    EXPECT_EQ(d->leOut2->text(), tc(99));
    EXPECT_EQ(d->tlOut1->text(), tc(99));
    EXPECT_EQ(d->tlOut2->text(), tc(119));
    EXPECT_EQ(d->tlIn1->text(), "00:00:00:00");
    // The status shows the durations of the parts used.
    EXPECT_EQ(d->tlDuration1->text(), "Duration : " + tc(100));
    EXPECT_EQ(d->tlDuration2->text(), "Duration : " + tc(100));
    EXPECT_EQ(d->leDuration->text(), tc(100));
    EXPECT_EQ(d->leDuration2->text(), tc(120));
    EXPECT_EQ(d->leSource->text(), "CLIP01");
    EXPECT_EQ(d->leSource2->text(), "RIGHT");
    EXPECT_EQ(d->leVideoFormat->text(), "PAL");
    EXPECT_EQ(d->leSynch->text(), "00:00:00.00");
    EXPECT_EQ(d->leSynch2->text(), "00:00:00.00");
    EXPECT_EQ(d->tlError->text(), "Duration of the clips matches.");
    EXPECT_FALSE(d->pbOk->isEnabled());
    // Neither value is enough alone. The first call types just the title and the second just the
    // ID, each leaving the other field untouched.
    nameIt(*d, "MERGED", "");
    EXPECT_FALSE(d->pbOk->isEnabled());
    nameIt(*d, "", "m3d");
    EXPECT_TRUE(d->pbOk->isEnabled());
    QTest::mouseClick(d->pbOk, Qt::LeftButton);
    EXPECT_EQ(d->result(), QDialog::Accepted);
}

// At the form's size, the point, sync and position fields show their
// whole timecodes, hours included, also under the program's style sheet.
TEST_F(Merge, TimecodeFieldsShowTheirHours)
{
    for (bool styled : { false, true }) {
        SCOPED_TRACE(styled ? "styled" : "plain");
        if (styled)
            applyStyleSheet();
        // Built after the style sheet is applied, and destroyed before it is removed, so each
        // round sees one look from start to end.
        auto d = open();
        d->resize(905, 590);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(d.get()));
        QApplication::processEvents();
        for (QLineEdit *field : { d->leIn, d->leOut, d->leSynch, d->edTC, d->leIn2, d->leOut2, d->leSynch2, d->edTC2 }) {
            SCOPED_TRACE(field->objectName().toStdString());
            QStyleOptionFrame opt;
            opt.initFrom(field);
            opt.rect = field->rect();
            // The frame width comes from the style in force and has to be in the option before the
            // contents rectangle is asked for, since that rectangle is what remains inside the
            // frame.
            opt.lineWidth = field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, field);
            QRect room = field->style()->subElementRect(QStyle::SE_LineEditContents, &opt, field);
            // QLineEdit keeps 2 pixels free on each side of its text, beyond the margins that can
            // be queried. Without taking them off, a field up to 4 pixels too narrow would pass.
            room = room.marginsRemoved(field->textMargins()).adjusted(2, 0, -2, 0);
            EXPECT_GE(room.width(), field->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00:00")));
        }
        d.reset();
        // The style sheet belongs to the application, not to the dialog, so it would otherwise
        // carry over into later tests.
        qApp->setStyleSheet(QString());
    }
}

// One sync: the two frames typed, then the four inclusive points expected. The name becomes part
// of the test's name, so it must be unique in its table and hold letters and digits.
struct SyncCase {
    const char *name;
    int leftSync;     // frame typed into the left position field
    int rightPos;     // frame typed into the right one
    int leftIn, leftOut, rightIn, rightOut;
};

class MergeSync : public Merge, public ::testing::WithParamInterface<SyncCase> {};

// The sync pairs the two typed frames and shifts the right points by right minus left. Where a
// shifted point falls outside the right clip, it stops at the edge and the matching left point
// moves instead, so the lengths stay equal.
TEST_P(MergeSync, RightPointsFollowTheLeftOnes)
{
    const SyncCase &c = GetParam();
    NoMatchingSignalWatch watch;
    auto d = open();
    typeTimecode(d->edTC, c.leftSync);
    typeTimecode(d->edTC2, c.rightPos);
    ASSERT_TRUE(d->pbSetSynchPoints->isEnabled());
    QTest::mouseClick(d->pbSetSynchPoints, Qt::LeftButton);
    EXPECT_EQ(d->m_lLeftIn, c.leftIn);
    EXPECT_EQ(d->m_lLeftOut, c.leftOut);
    EXPECT_EQ(d->m_lRightIn, c.rightIn);
    EXPECT_EQ(d->m_lRightOut, c.rightOut);
    EXPECT_EQ(d->leIn->text(), c.leftIn == 0 ? "00:00:00:00" : tc(c.leftIn));
    EXPECT_EQ(d->leIn2->text(), tc(c.rightIn));
    EXPECT_EQ(d->leOut2->text(), tc(c.rightOut));
    EXPECT_EQ(d->leOut->text(), tc(c.leftOut));
    EXPECT_EQ(d->tlError->text(), "Duration of the clips matches.");
    // The sync moves neither preview.
    EXPECT_EQ(d->m_lLeftPos, 0);
    EXPECT_EQ(d->m_lRightPos, 0);
}

// Every row starts from left 0-99 and a right clip ending at 119. With 10 and 0 the shift is -10:
// the right in would be -10, so it stays 0 and the left in becomes 10, giving 90 frames each. With
// 0 and 50 the right out would be 149, so it stops at 119 and the left out drops to 69, giving 70
// each. With 20 and 30 nothing is cut. With 40 and 0 the left in becomes 40, leaving 60 frames
// each.
const SyncCase kSyncs[] = {
    { "RightInWouldBeNegative", 10, 0, 10, 99, 0, 89 },
    { "RightOutWouldPassTheEnd", 0, 50, 0, 69, 50, 119 },
    { "PlainShift", 20, 30, 0, 99, 10, 109 },
    { "BothCorrections", 40, 0, 40, 99, 0, 59 },
};
INSTANTIATE_TEST_SUITE_P(DlgMerge, MergeSync, ::testing::ValuesIn(kSyncs),
    [](const ::testing::TestParamInfo<SyncCase> &i) { return std::string(i.param.name); });

// Walks one dialog through a chain of states, so each step depends on the points left by the one
// before. Along the way it fixes which message wins when several would apply.
TEST_F(Merge, StatusMessagesAndTheOkRule)
{
    NoMatchingSignalWatch watch;
    auto d = open();
    nameIt(*d);
    ASSERT_TRUE(d->pbOk->isEnabled());

    // A left point set after the sync: the eyes no longer match.
    typeTimecode(d->edTC, 10);
    QTest::mouseClick(d->pbIn, Qt::LeftButton);
    EXPECT_EQ(d->m_lLeftIn, 10);
    // The in field takes over the text of the position field, with its dot before the frames.
    // After a sync the same field is written with a colon, so the two forms must not be mixed up
    // in expectations.
    EXPECT_EQ(d->leIn->text(), "00:00:00.10");
    // The left part is now 10-99, 90 frames, against 100 on the right.
    EXPECT_EQ(d->tlError->text(), "Warning : Duration of the clips does not match.");
    EXPECT_EQ(d->tlDuration1->text(), "Duration : " + tc(90));
    EXPECT_FALSE(d->pbOk->isEnabled());
    // The position fields hold 10 and 0, so the shift of -10 brings the right points to 0-89 and
    // both parts to 90 frames.
    QTest::mouseClick(d->pbSetSynchPoints, Qt::LeftButton);
    EXPECT_EQ(d->tlError->text(), "Duration of the clips matches.");
    EXPECT_TRUE(d->pbOk->isEnabled());

    // The sync frame left outside the points.
    typeTimecode(d->edTC, 5);
    QTest::mouseClick(d->pbIn, Qt::LeftButton);
    typeTimecode(d->edTC, 8);
    QTest::mouseClick(d->pbOut, Qt::LeftButton);
    // Left is now 5-8, 4 frames against 90, and the sync frame 10 lies past the out point. The
    // length message is the one shown, so the lengths are judged before the sync frame.
    EXPECT_EQ(d->tlError->text(), "Warning : Duration of the clips does not match.");
    EXPECT_FALSE(d->pbOk->isEnabled());

    // Equal points: one frame, still a warning; the sync button goes off.
    typeTimecode(d->edTC, 8);
    QTest::mouseClick(d->pbIn, Qt::LeftButton);
    // With in and out both at 8 the lengths differ as well, 1 against 90, yet the warning about
    // the points comes first.
    EXPECT_EQ(d->tlError->text(), "Warning : Please check in/out points.");
    EXPECT_EQ(d->tlDuration1->text(), "Duration : " + tc(1));
    EXPECT_FALSE(d->pbSetSynchPoints->isEnabled());

    // Out before in.
    typeTimecode(d->edTC, 20);
    QTest::mouseClick(d->pbIn, Qt::LeftButton);
    // In is 20 and out is 8, so out - in + 1 would be -11; no duration is shown for it.
    EXPECT_EQ(d->tlDuration1->text(), "Duration : NA");
    EXPECT_FALSE(d->pbOk->isEnabled());
}

TEST_F(Merge, InvalidSyncValues)
{
    auto d = open();
    nameIt(*d);
    // A sync frame outside the left points, the durations still equal.
    d->m_lLeftIn = 10;
    d->m_lLeftOut = 50;
    d->m_lRightIn = 20;
    d->m_lRightOut = 60;
    d->leSynch->setText(tc(5));
    d->leSynch2->setText(tc(30));
    d->updateStatus();
    EXPECT_EQ(d->tlError->text(), "Warning : Invalid sync value for left eye.");
    EXPECT_FALSE(d->pbOk->isEnabled());
    d->leSynch->setText(tc(30));
    // The left sync frame is valid again, and 61 lies one past the right out point, so this also
    // tests the upper bound.
    d->leSynch2->setText(tc(61));
    d->updateStatus();
    EXPECT_EQ(d->tlError->text(), "Warning : Invalid sync value for right eye.");
    EXPECT_FALSE(d->pbOk->isEnabled());
    d->leSynch2->setText(tc(40));
    d->updateStatus();
    EXPECT_EQ(d->tlError->text(), "Duration of the clips matches.");
    EXPECT_TRUE(d->pbOk->isEnabled());
}

// One clip format and the form of timecode it must lead to. A semicolon before the frames marks
// drop frame.
struct DropCase {
    const char *name;
    const char *type;
    int standard;
    int drop;       // the clip's own flag
    const char *lastFrame; // the left clip's last frame (99) as shown
};

class MergeDropFrame : public Merge, public ::testing::WithParamInterface<DropCase> {};

TEST_P(MergeDropFrame, TimecodeForm)
{
    const DropCase &c = GetParam();
    // The database type takes part in the choice, so it is set on the host before the dialog is
    // opened.
    host.dbType = QString::fromLatin1(c.type);
    ClipSpec left;
    left.standard = c.standard;
    left.drop = c.drop;
    ClipSpec right = left;
    right.title = "RIGHT";
    auto d = open(left, right);
    // The expected flag is read from the separator in the expected text, so a row cannot
    // contradict itself.
    EXPECT_EQ(d->m_bDropFrame, QByteArray(c.lastFrame).contains(';') ? 1 : 0);
    EXPECT_EQ(d->tlOut1->text().toStdString(), c.lastFrame);
}

// Korvel goes by the standard and disregards the clip's flag in both directions: NTSC drops with
// flag 0, PAL does not with flag 1. Z4_HD follows the flag even for PAL, and QRT stays without
// drop frame for NTSC with flag 0. Frame 99 is 3 * 30 + 9 at the NTSC count and 3 * 25 + 24 at the
// PAL one.
const DropCase kDrops[] = {
    { "NtscCountsDropFrame", "Korvel", 1, 0, "00:00:03;09" },
    { "PalDoesNot", "Korvel", 0, 1, "00:00:03:24" },
    { "Z4HdTakesTheClipsFlag", "Z4_HD", 0, 1, "00:00:03;24" },
    { "QrtNtscWithoutTheFlag", "QRT", 1, 0, "00:00:03:09" },
};
INSTANTIATE_TEST_SUITE_P(DlgMerge, MergeDropFrame, ::testing::ValuesIn(kDrops),
    [](const ::testing::TestParamInfo<DropCase> &i) { return std::string(i.param.name); });

// A text put in at once, what the filter leaves of it, and where the cursor ends up, counted in
// characters.
struct FilterCase {
    const char *name;
    const char *typed;
    const char *kept;
    int cursor;
};

class MergeFilter : public Merge, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(MergeFilter, TitleAndIdCharacters)
{
    const FilterCase &c = GetParam();
    auto d = open();
    for (QLineEdit *field : { d->edOID, d->edName }) {
        SCOPED_TRACE(field->objectName().toStdString());
        field->setFocus();
        // Typed as one input (accented letters have no key of their own here).
        field->insert(QString::fromUtf8(c.typed));
        EXPECT_EQ(field->text().toStdString(), c.kept);
        EXPECT_EQ(field->cursorPosition(), c.cursor);
    }
}

// Forbidden characters become underscores one for one and accented letters lose their accents, so
// the length in characters stays the same. The cursor lands behind the character replaced last: in
// x/y:z that is the colon at index 3, hence 4 and not the end at 5. Text that needs no change
// leaves the cursor where the input put it.
const FilterCase kFilters[] = {
    { "Comma", "A,B", "A_B", 2 },
    { "Asterisk", "a*b", "a_b", 2 },
    { "Several", "x/y:z", "x_y_z", 4 }, // the last replaced in the order of the list
    { "Accents", "\xc3\xa9t\xc3\xa9", "ete", 3 },
    { "PlainText", "CLIP_1", "CLIP_1", 6 },
};
INSTANTIATE_TEST_SUITE_P(DlgMerge, MergeFilter, ::testing::ValuesIn(kFilters),
    [](const ::testing::TestParamInfo<FilterCase> &i) { return std::string(i.param.name); });

TEST_F(Merge, FilterPutsTheCursorAfterTheReplacedCharacter)
{
    auto d = open();
    d->edName->setText("ab");
    d->edName->setFocus();
    // The cursor is placed in the middle so that a jump to the end, position 3, would be noticed.
    d->edName->setCursorPosition(1);
    QTest::keyClicks(d->edName, "#");
    EXPECT_EQ(d->edName->text(), "a_b");
    EXPECT_EQ(d->edName->cursorPosition(), 2);
    // The ID field takes 8 characters.
    d->edOID->setFocus();
    QTest::keyClicks(d->edOID, "ABCDEFGHIJ");
    EXPECT_EQ(d->edOID->text(), "ABCDEFGH");
}

// The left clip alone has stream type 12, and that is enough to hide the ID field and its label. A
// fixed ID is filled in, so the title is all that OK still waits for.
TEST_F(Merge, IdlessStreamTypesNeedOnlyATitle)
{
    ClipSpec left;
    left.streamType = 12;
    auto d = open(left);
    EXPECT_EQ(d->edOID->text(), "3DMERGED");
    EXPECT_TRUE(d->edOID->isHidden());
    EXPECT_TRUE(d->textLabel2_2->isHidden());
    EXPECT_FALSE(d->pbOk->isEnabled());
    nameIt(*d);
    EXPECT_TRUE(d->pbOk->isEnabled());
}

// Audio lengths of the two clips, 0 meaning none, and the state expected of the two check boxes.
// The enabled value also decides whether the test goes on to click them.
struct AudioCase {
    const char *name;
    int leftAudio, rightAudio;
    bool visible, leftTicked, rightTicked, enabled;
};

class MergeAudio : public Merge, public ::testing::WithParamInterface<AudioCase> {};

TEST_P(MergeAudio, AudioEyeChoice)
{
    const AudioCase &c = GetParam();
    NoMatchingSignalWatch watch;
    ClipSpec left, right;
    left.audioFrames = c.leftAudio;
    right.title = "RIGHT";
    right.audioFrames = c.rightAudio;
    auto d = open(left, right);
    EXPECT_EQ(d->cbUseAudio->isVisible(), c.visible);
    EXPECT_EQ(d->cbUseAudio2->isVisible(), c.visible);
    EXPECT_EQ(d->cbUseAudio->isChecked(), c.leftTicked);
    EXPECT_EQ(d->cbUseAudio2->isChecked(), c.rightTicked);
    EXPECT_EQ(d->cbUseAudio->isEnabled(), c.enabled);
    EXPECT_EQ(d->cbUseAudio2->isEnabled(), c.enabled);
    if (c.enabled) {
        // The boxes behave as a pair with one always ticked. Ticking the right one clears the
        // left; clicking it again clears it and ticks the left; clearing the left ticks the right
        // again.
        QTest::mouseClick(d->cbUseAudio2, Qt::LeftButton);
        EXPECT_TRUE(d->cbUseAudio2->isChecked());
        EXPECT_FALSE(d->cbUseAudio->isChecked());
        QTest::mouseClick(d->cbUseAudio2, Qt::LeftButton);
        EXPECT_TRUE(d->cbUseAudio->isChecked());
        QTest::mouseClick(d->cbUseAudio, Qt::LeftButton);
        EXPECT_TRUE(d->cbUseAudio2->isChecked());
        EXPECT_FALSE(d->cbUseAudio->isChecked());
    }
}

// With audio on one side only, the boxes are shown but locked on that side. With none they are
// hidden and unticked, yet still enabled, so the click sequence runs on them there too.
const AudioCase kAudio[] = {
    { "Both", 99, 99, true, true, false, true },
    { "LeftOnly", 99, 0, true, true, false, false },
    { "RightOnly", 0, 99, true, false, true, false },
    { "Neither", 0, 0, false, false, false, true },
};
INSTANTIATE_TEST_SUITE_P(DlgMerge, MergeAudio, ::testing::ValuesIn(kAudio),
    [](const ::testing::TestParamInfo<AudioCase> &i) { return std::string(i.param.name); });

TEST_F(Merge, OkRefusesTakenIdsAndTitles)
{
    NoMatchingSignalWatch watch;
    ScriptedPrompts prompts;
    // Declared before the dialog and so destroyed after it, as the host passes on its plain
    // address.
    CDbManager db(nullptr, nullptr, nullptr, nullptr, false);
    auto taken = std::make_unique<myCDB>();
    taken->m_entry.m_media.title = "TAKEN";
    // IDs are stored padded with blanks to eight characters. The typed abc12 still counts as the
    // same one, so the comparison pads the input and ignores case.
    taken->m_entry.m_oid = "ABC12   ";
    db.appendItem(std::move(taken));
    host.db = &db;
    auto d = open();
    nameIt(*d, "TAKEN", "abc12");
    // The answer has to be queued before the click, because the message box opens inside the click
    // and holds it until answered.
    prompts.answer(QMessageBox::Ok);
    QTest::mouseClick(d->pbOk, Qt::LeftButton);
    prompts.answer(QMessageBox::Ok);
    d->edOID->setText("XYZ");
    QTest::mouseClick(d->pbOk, Qt::LeftButton);
    // The first click breaks both rules but reports just the ID, so the ID is checked before the
    // title and the first hit ends the check. The message quotes the ID as typed.
    EXPECT_EQ(prompts.texts(), QStringList({ "Clip ID abc12 already exists in database.",
                                             "Clip name TAKEN already exists in database." }));
    EXPECT_EQ(prompts.messages[0].title, "Tavrel");
    EXPECT_EQ(prompts.messages[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(d->isVisible());
    // Case counts in titles.
    d->edName->setText("Taken");
    QTest::mouseClick(d->pbOk, Qt::LeftButton);
    EXPECT_EQ(d->result(), QDialog::Accepted);
}

TEST_F(Merge, OkRefusesAnIdWaitingInTheTaskList)
{
    ScriptedPrompts prompts;
    tavrel::test::ScopedUserProfile profile;
    const QString db = profile.path() + "/db/";
    const QString tasksFolder = profile.path() + "/tasks";
    ASSERT_TRUE(QDir().mkpath(db + "_Reports/Conversion"));
    ASSERT_TRUE(QDir().mkpath(tasksFolder));
    // This list is static and so shared by the whole program, which is why it is emptied again at
    // the end of the test.
    CTask::setKnownDatabaseFolders({ db });
    CTaskManager tasks(nullptr, CTaskManager::Program::Main);
    tavrel::test::StepSpec step;
    step.oid = "BETA0001";
    step.title = "Beta";
    const QString file = tasksFolder + "/[MPEG2]1.xml";
    ASSERT_TRUE(tavrel::test::writeAll(file, tavrel::test::taskFileXml(step, db)));
    ASSERT_TRUE(tasks.loadTaskFile(file));
    host.tasks = &tasks;
    auto d = open();
    nameIt(*d, "MERGED", "beta0001");
    prompts.answer(QMessageBox::Ok);
    QTest::mouseClick(d->pbOk, Qt::LeftButton);
    EXPECT_EQ(prompts.texts(), QStringList({ "Clip ID beta0001 already exists in task list." }));
    EXPECT_TRUE(d->isVisible());
    // Only the first eight characters count, padded with blanks.
    d->edOID->setText("BETA");
    QTest::mouseClick(d->pbOk, Qt::LeftButton);
    EXPECT_EQ(d->result(), QDialog::Accepted);
    CTask::setKnownDatabaseFolders({});
}

TEST_F(Merge, LanguageChangeKeepsEverythingFilled)
{
    auto d = open();
    nameIt(*d, "MERGED", "M3D");
    // Synchronising 10 with 0 moves the left in to 10 and the right out to 89. With values other
    // than the start ones, a language change that refilled the form would show.
    typeTimecode(d->edTC, 10);
    typeTimecode(d->edTC2, 0);
    QTest::mouseClick(d->pbSetSynchPoints, Qt::LeftButton);
    QList<QString> before;
    const QList<QLineEdit *> edits = d->findChildren<QLineEdit *>();
    for (QLineEdit *e : edits)
        before << e->text();
    const QString status = d->tlError->text();
    const QString out2 = d->tlOut2->text();
    const bool ok = d->pbOk->isEnabled();
    changeLanguage(d.get());
    // The texts were collected in the order of this same list of fields, so equal indexes refer to
    // the same field.
    for (int i = 0; i < edits.size(); ++i)
        EXPECT_EQ(edits[i]->text(), before[i]) << edits[i]->objectName().toStdString();
    EXPECT_EQ(d->edOID->text(), "M3D");
    EXPECT_EQ(d->tlError->text(), status);
    EXPECT_EQ(d->tlOut2->text(), out2);
    EXPECT_EQ(d->pbOk->isEnabled(), ok);
    EXPECT_EQ(d->windowTitle(), "Merge");
    EXPECT_EQ(d->pbSetSynchPoints->text(), "Set sync\nPoint");
}

TEST_F(Merge, FormAfterSetupOnly)
{
    NoMatchingSignalWatch watch;
    DlgMerge d(nullptr);
    EXPECT_EQ(d.size(), QSize(905, 590));
    EXPECT_EQ(d.objectName(), "DlgMerge");
    // No slot ran while the form was built.
    EXPECT_EQ(d.tlError->text(), "tototo");
    EXPECT_EQ(d.leIn->text(), "00:00:00:00");
    for (QPushButton *b : { d.pbIn2, d.pbOut2, d.pbSynch, d.pbSynch2 })
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    for (QLineEdit *e : { d.leSource, d.leDuration, d.leVideoFormat, d.leSource2, d.leDuration2, d.leVideoFormat2 })
        EXPECT_FALSE(e->isEnabled()) << e->objectName().toStdString();
    for (QLineEdit *e : { d.leIn, d.leOut, d.leSynch, d.leIn2, d.leOut2, d.leSynch2 })
        EXPECT_TRUE(e->isReadOnly()) << e->objectName().toStdString();
    EXPECT_EQ(d.edOID->maxLength(), 8);
    // A blank is the mask's own blank character: Qt hands the mask back without it.
    EXPECT_EQ(d.edTC->inputMask(), "99:99:99.99");
    EXPECT_EQ(d.edTC2->inputMask(), "99:99:99.99");
    // With nothing typed the separators of the mask remain, and displayText() shows them where
    // text() would drop the blanks.
    d.edTC->setText("");
    EXPECT_EQ(d.edTC->displayText(), "  :  :  .  ");
    // Both Locate buttons are marked default; a dialog keeps one, the last.
    EXPECT_TRUE(d.pbLocate2->isDefault());
    for (QPushButton *b : { d.pbOk, d.pbCancel, d.pbPlusplus, d.pbMinusMinus, d.pbSetSynchPoints })
        EXPECT_FALSE(b->isDefault()) << b->objectName().toStdString();
    EXPECT_FALSE(d.pbPlusplus->autoDefault());
    EXPECT_FALSE(d.pbMinusMinus2->autoDefault());
    EXPECT_FALSE(d.pbEditDCNC->autoDefault());
    EXPECT_EQ(d.pbIn2->text(), "In");
    EXPECT_EQ(d.pbOut->text(), "Set Out");
    // A dialog that has a name keeps it.
    QDialog named;
    named.setObjectName("Mine");
    Ui::DlgMerge form;
    form.setupUi(&named);
    EXPECT_EQ(named.objectName(), "Mine");
}

TEST_F(Merge, RemainingSlotsThroughTheirWidgets)
{
    NoMatchingSignalWatch watch;
    auto d = open();
    // The right eye's own point and sync buttons are off in the form; on,
    // they still work.
    typeTimecode(d->edTC2, 12);
    for (QPushButton *b : { d->pbIn2, d->pbOut2, d->pbSynch2, d->pbSynch })
        b->setEnabled(true);
    // In and out both take frame 12 from the position field, so they end up equal.
    QTest::mouseClick(d->pbIn2, Qt::LeftButton);
    EXPECT_EQ(d->m_lRightIn, 12);
    QTest::mouseClick(d->pbOut2, Qt::LeftButton);
    EXPECT_EQ(d->m_lRightOut, 12);
    QTest::mouseClick(d->pbSynch2, Qt::LeftButton);
    EXPECT_EQ(d->leSynch2->text(), d->edTC2->text());
    QTest::mouseClick(d->pbSynch, Qt::LeftButton);
    // Unlike the button that sets the sync points, this one leaves the right in point where it was
    // instead of shifting it.
    EXPECT_EQ(d->m_lRightIn, 12);
    // Slider handles pressed and released.
    for (QSlider *s : { d->slider, d->slider2 }) {
        QStyleOptionSlider opt;
        opt.initFrom(s);
        opt.orientation = s->orientation();
        opt.minimum = s->minimum();
        opt.maximum = s->maximum();
        opt.sliderPosition = s->sliderPosition();
        opt.sliderValue = s->value();
        opt.subControls = QStyle::SC_All;
        // The handle's place depends on the style, so it is asked for. A press beside the handle
        // would be a page step and would not emit sliderPressed; a press at its centre also leaves
        // the value alone.
        const QPoint handle =
            s->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, s).center();
        QSignalSpy pressed(s, &QSlider::sliderPressed);
        QSignalSpy released(s, &QSlider::sliderReleased);
        QTest::mousePress(s, Qt::LeftButton, {}, handle);
        QTest::mouseRelease(s, Qt::LeftButton, {}, handle);
        EXPECT_EQ(pressed.count(), 1) << s->objectName().toStdString();
        EXPECT_EQ(released.count(), 1) << s->objectName().toStdString();
    }
    EXPECT_EQ(d->m_lLeftPos, 0);
    // The naming dialog: cancelled, then accepted with its title.
    {
        // Has to exist before the click, since the naming dialog is modal and the click does not
        // return until it is closed.
        ModalAnswer<DlgNameConvention> answer([](DlgNameConvention *n) { n->reject(); });
        QTest::mouseClick(d->pbEditDCNC, Qt::LeftButton);
    }
    EXPECT_EQ(d->edName->text(), "");
    QString built;
    {
        ModalAnswer<DlgNameConvention> answer([&](DlgNameConvention *n) {
            // Read before accept(), while the naming dialog is certain to exist, and compared
            // later with the title the merge dialog took over.
            built = n->clipTitle();
            n->accept();
        });
        QTest::mouseClick(d->pbEditDCNC, Qt::LeftButton);
    }
    EXPECT_FALSE(built.isEmpty());
    EXPECT_EQ(d->edName->text(), built);
    QTest::mouseClick(d->pbCancel, Qt::LeftButton);
    EXPECT_EQ(d->result(), QDialog::Rejected);
    auto e = open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(e.get()));
    QTest::keyClick(e.get(), Qt::Key_Escape);
    EXPECT_FALSE(e->isVisible());
}

// No picture files are written for these clips, so positions must come from the frame counts
// alone. Steps and jumps stop at both ends of each clip.
TEST_F(Merge, StreamType9MovesWithoutPictures)
{
    NoMatchingSignalWatch watch;
    ClipSpec left, right;
    left.streamType = 9;
    right.title = "RIGHT";
    right.streamType = 9;
    right.videoFrames = 119;
    auto d = open(left, right);
    QTest::mouseClick(d->pbPlusplus, Qt::LeftButton);
    QTest::mouseClick(d->pbPlusplus, Qt::LeftButton);
    EXPECT_EQ(d->m_lLeftPos, 2);
    EXPECT_EQ(d->edTC->text(), "00:00:00.02");
    QTest::mouseClick(d->pbMinusMinus, Qt::LeftButton);
    EXPECT_EQ(d->m_lLeftPos, 1);
    QTest::mouseClick(d->pbPlusplus2, Qt::LeftButton);
    EXPECT_EQ(d->m_lRightPos, 1);
    QTest::mouseClick(d->pbMinusMinus2, Qt::LeftButton);
    // The second step back starts at frame 0 and must stay there.
    QTest::mouseClick(d->pbMinusMinus2, Qt::LeftButton);
    EXPECT_EQ(d->m_lRightPos, 0);
    // Locate beyond the end stops at the last frame.
    typeTimecode(d->edTC, 500);
    QTest::mouseClick(d->pbLocate, Qt::LeftButton);
    // Frame 500 is cut to the last one, 99, and the position field is rewritten to match: 3 * 25 +
    // 24.
    EXPECT_EQ(d->m_lLeftPos, 99);
    EXPECT_EQ(d->edTC->text(), "00:00:03.24");
    QTest::mouseClick(d->pbPlusplus, Qt::LeftButton);
    EXPECT_EQ(d->m_lLeftPos, 99);
    typeTimecode(d->edTC2, 30);
    QTest::mouseClick(d->pbLocate2, Qt::LeftButton);
    EXPECT_EQ(d->m_lRightPos, 30);
    typeTimecode(d->edTC2, 1000);
    QTest::mouseClick(d->pbLocate2, Qt::LeftButton);
    EXPECT_EQ(d->m_lRightPos, 119);
    EXPECT_EQ(d->edTC2->text(), "00:00:04.19");
}

// Real pictures: MPEG-2 clips, every picture an intra one.
class MergePictures : public Merge {
protected:
    // Skipping here keeps the test body from running at all where the encoder is missing.
    void SetUp() override
    {
        Merge::SetUp();
        if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
            GTEST_SKIP() << "ffmpeg not installed";
    }
    // Adds a video and its index to a written clip. The index is built from the finished video, so
    // it comes second and is not tried if encoding fails. Returns false on either failure; the
    // caller must assert it.
    bool withPictures(ClipSpec &spec, myCDB *clip, int black)
    {
        const QString folder = writeClip(dir.path(), spec, clip);
        const QString video = folder + "/" + spec.title + ".m2v";
        return mediatest::makeClip(video, { "-c:v", "mpeg2video", "-g", "1", "-f", "mpeg2video" }, black) &&
               mediatest::writeMpeg2Index(video, video + ".idx");
    }
};

TEST_F(MergePictures, PreviewsFollowTheSliders)
{
    NoMatchingSignalWatch watch;
    ClipSpec left, right;
    left.videoFrames = 19; // 10 black pictures, then the pattern
    right.title = "RIGHT";
    right.videoFrames = 24;
    ASSERT_TRUE(withPictures(left, &leftClip, 10));
    ASSERT_TRUE(withPictures(right, &rightClip, 15));
    // Built by hand because open() would write both clips anew; these already have their pictures,
    // which must exist before myInit().
    DlgMerge d(&host);
    d.m_pLeftDb = &leftClip;
    d.m_pRightDb = &rightClip;
    d.myInit();
    d.show();
    ASSERT_TRUE(d.VideoBox1->isReady());
    ASSERT_TRUE(d.VideoBox2->isReady());
    EXPECT_EQ(d.slider->maximum(), 19);
    EXPECT_EQ(d.slider2->maximum(), 24);
    d.slider->setFocus();
    QTest::keyClick(d.slider, Qt::Key_End);
    EXPECT_EQ(d.m_lLeftPos, 19);
    EXPECT_EQ(d.edTC->text(), "00:00:00.19");
    EXPECT_FALSE(d.VideoBox1->currentPicture().isNull());
    typeTimecode(d.edTC2, 15);
    QTest::mouseClick(d.pbLocate2, Qt::LeftButton);
    EXPECT_EQ(d.m_lRightPos, 15);
    typeTimecode(d.edTC, 10);
    QTest::mouseClick(d.pbLocate, Qt::LeftButton);
    EXPECT_EQ(d.m_lLeftPos, 10);
    QTest::mouseClick(d.pbSetSynchPoints, Qt::LeftButton);
    // Frames 10 and 15 are the first after the black in each clip, so the shift is 5. Left 0-19
    // becomes right 5-24, which just reaches the last right frame, and nothing is cut.
    EXPECT_EQ(d.m_lRightIn, 5);
    EXPECT_EQ(d.m_lRightOut, 24);
    EXPECT_EQ(d.m_lLeftOut, 19);
    d.edName->setText("FILM_3D");
    d.edOID->setText("F3D");
    screenshot(&d, "dlgmerge");
}

// --- eye choice ---------------------------------------------------------------

class EyeChoice : public ::testing::Test {
protected:
    // Starts with the two sides on different clips. Filling the boxes from code does not run the
    // dialog's reaction to a user's choice, so the OK button is updated by hand.
    void fill(DlgMergeLeftRight &d)
    {
        d.cbLeft->insertItem(0, "FILM_LEFT");
        d.cbLeft->insertItem(1, "FILM_RIGHT");
        d.cbLeft->setCurrentIndex(0);
        d.cbRight->insertItem(0, "FILM_LEFT");
        d.cbRight->insertItem(1, "FILM_RIGHT");
        d.cbRight->setCurrentIndex(1);
        d.updateOkButton();
    }
};

TEST_F(EyeChoice, TheTwoSidesNeverNameTheSameClip)
{
    NoMatchingSignalWatch watch;
    DlgMergeLeftRight d(nullptr);
    EXPECT_EQ(d.windowTitle(), "");
    EXPECT_EQ(d.size(), QSize(228, 93));
    fill(d);
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    EXPECT_TRUE(d.pbOk->isEnabled());
    // The second clip as left eye: the right side moves to the first.
    d.cbLeft->setFocus();
    // A key press counts as a choice by the user, which is what makes the other box move;
    // setCurrentIndex() does not.
    QTest::keyClick(d.cbLeft, Qt::Key_Down);
    EXPECT_EQ(d.cbLeft->currentIndex(), 1);
    EXPECT_EQ(d.cbRight->currentIndex(), 0);
    EXPECT_TRUE(d.pbOk->isEnabled());
    d.cbRight->setFocus();
    QTest::keyClick(d.cbRight, Qt::Key_Down);
    EXPECT_EQ(d.cbRight->currentIndex(), 1);
    EXPECT_EQ(d.cbLeft->currentIndex(), 0);
    EXPECT_TRUE(d.pbOk->isEnabled());
    // Both on one clip (set from outside): OK off until a choice is made.
    d.cbRight->setCurrentIndex(0);
    d.updateOkButton();
    EXPECT_FALSE(d.pbOk->isEnabled());
    QTest::keyClick(d.cbRight, Qt::Key_Down);
    EXPECT_TRUE(d.pbOk->isEnabled());
    QTest::mouseClick(d.pbOk, Qt::LeftButton);
    EXPECT_EQ(d.result(), QDialog::Accepted);
}

TEST_F(EyeChoice, CancelEscapeAndLanguage)
{
    NoMatchingSignalWatch watch;
    DlgMergeLeftRight d(nullptr);
    // No slot ran while the form was built.
    EXPECT_TRUE(d.pbOk->isEnabled());
    fill(d);
    d.show();
    // Swaps the sides first, to left 1 and right 0, so that boxes refilled or reset by the
    // language change would be noticed.
    QTest::keyClick(d.cbLeft, Qt::Key_Down);
    changeLanguage(&d);
    EXPECT_EQ(d.cbLeft->count(), 2);
    EXPECT_EQ(d.cbLeft->currentIndex(), 1);
    EXPECT_EQ(d.cbRight->currentIndex(), 0);
    EXPECT_EQ(d.cbRight->itemText(1), "FILM_RIGHT");
    EXPECT_EQ(d.windowTitle(), "");
    EXPECT_EQ(d.textLabel1->text(), "Left eye :");
    screenshot(&d, "dlgmergeleftright");
    QTest::mouseClick(d.pbCancel, Qt::LeftButton);
    EXPECT_EQ(d.result(), QDialog::Rejected);
    DlgMergeLeftRight e(nullptr);
    e.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&e));
    QTest::keyClick(&e, Qt::Key_Escape);
    EXPECT_FALSE(e.isVisible());
}

} // namespace

} // namespace dlgmerge_test_unit
