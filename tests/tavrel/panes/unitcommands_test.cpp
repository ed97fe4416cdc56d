// The device pane's unit commands against simulated units on 127.0.0.1:
// creating a Z4 recording file, applying a Z4 unit's new-recording settings
// (the page-8 frames byte for byte, and the record the Z4 settings dialog
// writes for the same choices), the timecode offset, the audio delay and the
// clip list's context menu; plus the simulator's requests left unanswered.

#include "paneB_fixture.h"

#include "../../gui/prompt_testutil.h"
#include "gui/prompts.h"

#include "clipdb/dbmanager.h"
#include "dialogs/device/dlgaudiodelay.h"
#include "dialogs/device/dlgtimecodeoffset.h"
#include "dialogs/z4/dlgz4createfile.h"
#include "dialogs/z4/dlgz4settings.h"

#include <QApplication>
#include <QTest>

#include <algorithm>
#include <cstring>
#include <functional>

namespace unitcommands_test_unit {

using namespace paneB_test;

namespace
{

// The frame with its 8-bit sum appended.
QByteArray withSum(const QByteArray &bytes)
{
    // The sum wraps at 256: for 40 C3 it is 0x103, so 03 is appended and the frame reads 40 C3 03.
    quint8 sum = 0;
    for (char c : bytes)
        sum = quint8(sum + quint8(c));
    return bytes + char(sum);
}

// Taking int lets bytes above 0x7F be written as plain hex without a narrowing error. Each value
// is cut to its low 8 bits.
QByteArray bytesOf(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b.append(char(v));
    return b;
}

// Position of the first received frame equal to `frame` from `from` on; -1
// when there is none.
int indexOfFrame(const UnitSim &sim, const QByteArray &frame, int from = 0)
{
    const std::vector<QByteArray> got = sim.received();
    // A negative start counts as 0, so the -1 of an earlier failed search can be passed on as
    // `from`. The match is on the whole frame, sum included.
    for (int i = std::max(from, 0); i < int(got.size()); ++i) {
        if (got[size_t(i)] == frame)
            return i;
    }
    return -1;
}

// Page 8 as the unit holds it at the start (page bytes 0-13). Bytes 4, 6,
// 7, 8, 12 and 13 are shown by no list of these commands.
const QByteArray kStartPage = bytesOf({ 2, 5, 1, 3, 0x44, 8, 0x66, 0x77, 0x88, 1, 1, 1, 0xCC, 0xDD });

// These constants carry their sum, so they can be compared with received frames directly. For the
// page read 61 C0 08 the bytes add up to 0x129 and the last byte is 29.
const QByteArray kRefresh = withSum(bytesOf({ 0x40, 0xC3 }));
const QByteArray kReadPage8 = withSum(bytesOf({ 0x61, 0xC0, 0x08 }));
const QByteArray kApplyPage8 = withSum(bytesOf({ 0x41, 0xC1, 0x08 }));

QByteArray writePage8(const QByteArray &pageBytes)
{
    // The sum covers the page number 08 and the page bytes as well. Callers pass page bytes 0 to
    // 11 only, although kStartPage holds 14.
    return withSum(bytesOf({ 0x4D, 0xC0, 0x08 }) + pageBytes);
}

const QString kNoPage
    = QStringLiteral("Error: The unit did not answer the request for its recording settings.");
// A refused page write and a refused apply request end in this same text. The tests tell them
// apart by counting the frames sent.
const QString kNotTaken = QStringLiteral("Error: The unit did not take the recording settings.");

// The choices of the recording lists, as list positions.
struct Choices {
    // Goes to page byte 1 as a code, not as the position: positions 4 and 5 give 4 and 5, but 17
    // gives 21 and 19 gives 33.
    int standard;
    // Goes to page byte 0 unchanged when a file is created. Applying the settings ignores it and
    // sets the byte by its own rule.
    int bitRate;
    // Belongs to page byte 2, which both commands write as 0 even when position 1 is chosen.
    int lines;
    int colour;
    // Goes to page byte 5 as a single bit: positions 0, 1, 2 and 3 give 1, 2, 4 and 8.
    int tracks;
    int samples;
    int header;
};

// The Z4 settings dialog, to learn the page-8 record it writes for the same
// choices.
class SettingsDialog : public DlgZ4Settings
{
public:
    explicit SettingsDialog(DialogHost *host)
        : DlgZ4Settings(host)
    {
    }

    // The record written from page bytes `page` when the user picks these
    // choices. Its own bit-rate list is shorter: the chosen code is put
    // into the record it shows, which the dialog then keeps.
    QByteArray record(const QByteArray &page, const Choices &c)
    {
        // The record is the page number 8 followed by the 14 page bytes, so page byte n sits at
        // r[n + 1]. `page` must hold at least 14 bytes, because that many are copied.
        quint8 r[15] = { 8 };
        std::memcpy(r + 1, page.constData(), 14);
        r[1] = quint8(c.bitRate);
        // The page is shown before the lists are set; the other way round it would overwrite the
        // choices. readPage() then collects the lists back into the same record.
        showPage(8, r);
        ui.item_8_1->setCurrentIndex(c.standard);
        ui.item_8_2->setCurrentIndex(c.lines);
        ui.item_8_3->setCurrentIndex(c.colour);
        ui.item_8_5->setCurrentIndex(c.tracks);
        ui.item_8_10->setCurrentIndex(c.samples);
        ui.item_8_11->setCurrentIndex(c.header);
        readPage(8, r);
        return QByteArray(reinterpret_cast<const char *>(r), 15);
    }
};

// The window with its dialogs and menu answered by the test.
class CommandWindow : public shell_test::TestWindow
{
public:
    // Plays the user: it fills in the dialog and returns true for Ok or false for Cancel. While it
    // is unset, a dialog that runs counts as a failure.
    std::function<bool(QDialog *)> onDialog;
    int dialogRuns = 0;
    std::vector<QPoint> menus;
    // The timers were all stopped whenever a dialog ran.
    bool timersPausedInDialogs = true;

protected:
    bool runUnitCommandDialog(QDialog *dialog) override
    {
        ++dialogRuns;
        // The result is accumulated, so one dialog run with a timer still going leaves the flag
        // false for the rest of the test.
        timersPausedInDialogs = timersPausedInDialogs && noTimerRunning();
        if (!onDialog) {
            // ADD_FAILURE() only records the failure, so the dialog still has to be answered, here
            // as cancelled.
            ADD_FAILURE() << "unexpected dialog";
            return false;
        }
        return onDialog(dialog);
    }
    // Only the position is kept. No menu opens, so nothing waits for a pick.
    void runClipListMenu(const QPoint &globalPos) override { menus.push_back(globalPos); }
};

} // namespace

// Fixture for the commands: it replaces the pane's window by a CommandWindow, connects simulated
// units and plays the user's choices in dialogs and lists. Many tests loop over cases on the same
// window, so what one case leaves in prompts and dialogRuns has to be reset before the next.
class UnitCommands : public Pane
{
protected:
    void SetUp() override
    {
        Pane::SetUp();
        {
            // The fixture's window gives way to one whose dialogs the test
            // answers; its slots must connect under Qt 6 as well.
            SlotGuard guard;
            // The old window is destroyed before the new one is built. Assigning alone would
            // construct the second while the first still exists.
            window.reset();
            window = std::make_unique<CommandWindow>();
        }
        // The first window closed the ports on its way out.
        initPorts();
        // The cast holds because the window was made as a CommandWindow just above. w does not own
        // it and is valid only as long as `window` is not replaced again.
        w = static_cast<CommandWindow *>(window.get());
        // With both settle times at 0 the commands do not pause between their requests.
        w->createFileSettleMs = 0;
        w->applySettleMs = 0;
    }

    // A connected, current unit whose unanswered requests cost little time.
    CDevice *unit(UnitSim &sim, DeviceType type)
    {
        CDevice *device = addUnit(sim, QStringLiteral("U"), type);
        device->link->port->replyTimeout = 300;
        select(device);
        w->tabWidget->setCurrentIndex(0);
        return device;
    }

    // A Z4 unit holding kStartPage as its page 8.
    CDevice *z4Unit(UnitSim &sim)
    {
        // The page is filled in before the unit is connected and selected, so no read can see
        // other contents.
        sim.state().pages[8] = kStartPage;
        return unit(sim, 3);
    }

    // The create-file dialog's answer: the clip ID and the choices, then Ok.
    static std::function<bool(QDialog *)> createWith(const QString &id, const Choices &c)
    {
        // The ID and the choices are captured by value, because the function runs later, when the
        // button is clicked. A dialog of another type fails the test and is answered with Cancel.
        return [id, c](QDialog *d) {
            auto *dialog = dynamic_cast<DlgZ4CreateFile *>(d);
            EXPECT_NE(dialog, nullptr);
            if (!dialog)
                return false;
            dialog->leOID->setText(id);
            dialog->item_8_1->setCurrentIndex(c.standard);
            // Setting the index in code does not emit activated(), which Qt reserves for a user's
            // pick, so it is emitted by hand. It comes before the other lists are set, so that
            // anything the dialog changes in response cannot undo them.
            emit dialog->item_8_1->activated(c.standard);
            dialog->item_8_0->setCurrentIndex(c.bitRate);
            dialog->item_8_2->setCurrentIndex(c.lines);
            dialog->item_8_3->setCurrentIndex(c.colour);
            dialog->item_8_5->setCurrentIndex(c.tracks);
            dialog->item_8_10->setCurrentIndex(c.samples);
            dialog->item_8_11->setCurrentIndex(c.header);
            return true;
        };
    }

    void chooseOnWindow(const Choices &c)
    {
        w->item_8_1->setCurrentIndex(c.standard);
        // As in the dialog, the pick of a standard is signalled first and the remaining lists are
        // set afterwards.
        emit w->item_8_1->activated(c.standard);
        w->item_8_0->setCurrentIndex(c.bitRate);
        w->item_8_2->setCurrentIndex(c.lines);
        w->item_8_3->setCurrentIndex(c.colour);
        w->item_8_5->setCurrentIndex(c.tracks);
        w->item_8_10->setCurrentIndex(c.samples);
        w->item_8_11->setCurrentIndex(c.header);
    }

    // The 12 page bytes the settings dialog writes for `c`, with the bytes
    // at the `rule` positions taken from `written` (those the command sets
    // by its own rules).
    QByteArray settingsDialogBytes(
        const Choices &c, const QByteArray &written, std::initializer_list<int> rule)
    {
        SettingsDialog dialog(w);
        // mid(1, 12) drops the page number in front and page bytes 12 and 13 at the end, leaving
        // what a page write carries.
        QByteArray bytes = dialog.record(kStartPage, c).mid(1, 12);
        // Copying these positions makes them equal by construction, so the caller's comparison
        // tests only the others. With { 2, 9 } ten of the twelve bytes are really compared.
        for (int at : rule)
            bytes[at] = written[at];
        return bytes;
    }

    CommandWindow *w = nullptr;
    // Answers queued with answer() are given to the message boxes, and the boxes shown are
    // recorded in `messages`.
    tavrel::test::ScriptedPrompts prompts;
};

// ---- the simulator ----

TEST_F(UnitCommands, SimulatorLeavesRequestsUnanswered)
{
    // The frames go straight to answer(), so no unit has to be connected.
    UnitSim sim;
    const QByteArray status = withSum(bytesOf({ 0x61, 0x20, 0x0A }));
    const QByteArray page = kReadPage8;
    sim.setReply(bytesOf({ 0x61, 0xC0 }), UnitSim::frame(7, 0xC0, QByteArray(15, '\x08')));

    // The second argument limits how many requests go unanswered: one for the prefix 61, two for
    // 61 C0 08. Of the four page reads below, the first two use up the longer prefix, the third
    // uses up the shorter one and the fourth gets the fixed reply. The status request is then
    // answered too.
    sim.leaveUnanswered(bytesOf({ 0x61 }), 1);
    sim.leaveUnanswered(bytesOf({ 0x61, 0xC0, 0x08 }), 2);
    // The longer prefix decides while it has requests left, even over a
    // fixed reply; then the shorter one takes its one request.
    EXPECT_TRUE(sim.answer(page).isEmpty());
    EXPECT_TRUE(sim.answer(page).isEmpty());
    EXPECT_TRUE(sim.answer(page).isEmpty());
    EXPECT_EQ(sim.answer(page), UnitSim::frame(7, 0xC0, QByteArray(15, '\x08')));
    EXPECT_FALSE(sim.answer(status).isEmpty());
    EXPECT_EQ(sim.unansweredCount(), 3);

    // Without a count the prefix stays silent until clearUnanswered() is called.
    sim.leaveUnanswered(bytesOf({ 0x61, 0x20 }));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(sim.answer(status).isEmpty());
    sim.clearUnanswered();
    EXPECT_FALSE(sim.answer(status).isEmpty());
    // Three from the first part and three from the loop: clearing the prefixes does not reset the
    // counter.
    EXPECT_EQ(sim.unansweredCount(), 6);
}

// ---- every command ----

TEST_F(UnitCommands, CommandsNeedTheirUnit)
{
    const struct {
        const char *name;
        // -
        QPushButton *CommandWindow::*button;
        bool needsConnection;
    } cases[] = {
        { "create file", &CommandWindow::pbCreateFile, false },
        { "apply", &CommandWindow::pbApplyNewRecSettings, true },
        { "timecode offset", &CommandWindow::pbModifyTCOffset, true },
        { "audio delay", &CommandWindow::pbModifyAudioDelay, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        UnitSim &sim = startUnit(UnitKind::Z4);
        CDevice *device = z4Unit(sim);
        // The timers are started so that a command which paused them and returned early would be
        // noticed.
        w->createTimers();
        w->change_timer_state(true);

        // No current unit: nothing at all.
        w->deviceManager.setCurrentDevice(nullptr);
        // The parentheses are needed because ->* binds less tightly than ->.
        emit(w->*c.button)->clicked();
        EXPECT_EQ(w->dialogRuns, 0);
        EXPECT_TRUE(prompts.messages.isEmpty());
        EXPECT_TRUE(sim.received().empty());
        EXPECT_TRUE(w->allTimersRunning());

        if (c.needsConnection) {
            // The unit has to be made current again, since the part above cleared it. State 0 then
            // leaves the missing connection as the only reason to do nothing.
            select(device);
            device->state = 0;
            emit(w->*c.button)->clicked();
            EXPECT_EQ(w->dialogRuns, 0);
            EXPECT_TRUE(prompts.messages.isEmpty());
            EXPECT_TRUE(sim.received().empty());
            EXPECT_TRUE(w->allTimersRunning());
        }
        w->change_timer_state(false);
    }
}

// ---- create a recording file ----

TEST_F(UnitCommands, CreateFileWritesTheSettingsDialogRecord)
{
    // In the row "2K 24p" bit rate 9 becomes byte 0, standard 19 becomes 33, colour 2 stays 2 and
    // track position 2 becomes 4. Byte 9 is set to 1 for "1080 25p" and "2K 24p" and to 0 in the
    // other rows. The bytes 44, 66, 77 and 88 must come back as the unit held them.
    const struct {
        const char *name;
        Choices choices;
        QByteArray pageBytes; // page bytes 0-11 as written
    } cases[] = {
        { "1080 25p", { 4, 1, 1, 0, 0, 0, 0 }, bytesOf({ 1, 4, 0, 0, 0x44, 1, 0x66, 0x77, 0x88, 1, 0, 0 }) },
        { "2K 24p", { 19, 9, 0, 2, 2, 1, 1 }, bytesOf({ 9, 33, 0, 2, 0x44, 4, 0x66, 0x77, 0x88, 1, 1, 1 }) },
        { "1080 50i", { 5, 0, 1, 1, 1, 0, 1 }, bytesOf({ 0, 5, 0, 1, 0x44, 2, 0x66, 0x77, 0x88, 0, 0, 1 }) },
        { "720 50p", { 17, 4, 0, 3, 3, 1, 0 }, bytesOf({ 4, 21, 0, 3, 0x44, 8, 0x66, 0x77, 0x88, 0, 1, 0 }) },
        { "PAL", { 0, 8, 1, 0, 0, 0, 0 }, bytesOf({ 8, 0, 0, 0, 0x44, 1, 0x66, 0x77, 0x88, 0, 0, 0 }) },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        UnitSim &sim = startUnit(UnitKind::Z4);
        z4Unit(sim);
        w->createTimers();
        w->change_timer_state(true);
        w->onDialog = createWith(QStringLiteral("abc"), c.choices);
        // The success message waits for an answer too, so one is queued before the click.
        prompts.answer(QMessageBox::Ok);

        emit w->pbCreateFile->clicked();

        EXPECT_EQ(w->dialogRuns, 1);
        ASSERT_EQ(prompts.messages.size(), 1);
        EXPECT_EQ(prompts.messages[0].icon, QMessageBox::Information);
        EXPECT_EQ(prompts.messages[0].title, QStringLiteral("Tavrel"));
        // The ID as typed, not as sent.
        EXPECT_EQ(prompts.messages[0].text, QStringLiteral("Clip ID abc has been successfully created"));

        // The command sends the ID in capitals and padded with spaces to 8 characters, so "abc"
        // goes out like this.
        const QByteArray id("ABC     ");
        const int status = indexOfFrame(sim, withSum(bytesOf({ 0xA8, 0x18 }) + id));
        const int write = indexOfFrame(sim, writePage8(c.pageBytes));
        // The search starts at the page write, so an apply request sent earlier would not count.
        // The checks below then fix the order: status request, page write, apply, creation. A
        // frame that is missing gives -1 and breaks the chain.
        const int apply = indexOfFrame(sim, kApplyPage8, write);
        const int create = indexOfFrame(sim, withSum(bytesOf({ 0xA8, 0x02 }) + id));
        EXPECT_GE(indexOfFrame(sim, kReadPage8), 0);
        EXPECT_GE(status, 0);
        EXPECT_GT(write, status);
        EXPECT_GT(apply, write);
        EXPECT_GT(create, apply);
        // The clip list is read again after the creation.
        EXPECT_GT(indexOfFrame(sim, withSum(bytesOf({ 0xA0, 0x14 })), create), create);
        // The unit now holds the 12 bytes written, without the two that ended kStartPage.
        EXPECT_EQ(sim.state().pages[8], c.pageBytes);

        // The Z4 settings dialog writes the same record, apart from the
        // number of lines and the 1080p byte the command sets.
        EXPECT_EQ(c.pageBytes, settingsDialogBytes(c.choices, c.pageBytes, { 2, 9 }));

        EXPECT_TRUE(w->timersPausedInDialogs);
        EXPECT_TRUE(w->allTimersRunning());
        w->change_timer_state(false);
        // The messages and the dialog count outlive a case, and the next one expects to start from
        // nothing.
        prompts.messages.clear();
        w->dialogRuns = 0;
    }
}

TEST_F(UnitCommands, CreateFileRefusesAnExistingId)
{
    const struct {
        const char *name;
        QByteArray listed; // the unit's clip, "" for none
        quint8 state; // its status byte
    } cases[] = {
        { "status 1", "ABC     ", 1 },
        { "status 3", "ABC     ", 3 },
        // The status request knows only capitals; the list walk finds it.
        { "listed in small letters", "abc     ", 1 },
        { "listed with another status", "ABC     ", 2 },
        { "listed after another clip", "", 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        UnitSim &sim = startUnit(UnitKind::Z4);
        SimClip other = korvelClip("CLIP0001");
        // With an empty `listed` the unit still holds ABC, but as its second clip and with status
        // byte 0. The command then has to look past CLIP0001 to find it.
        if (c.listed.isEmpty()) {
            SimClip mine = korvelClip("ABC     ");
            mine.clipState = 0;
            sim.state().clips = { other, mine };
        } else {
            SimClip mine = korvelClip(c.listed.constData());
            mine.clipState = c.state;
            sim.state().clips = { mine, other };
        }
        z4Unit(sim);
        int runs = 0;
        std::vector<QDialog *> shown;
        const auto create = createWith(QStringLiteral("abc"), { 4, 1, 1, 0, 0, 0, 0 });
        // Ok once; the refusal opens the dialog again, left with Cancel.
        w->onDialog = [&runs, &shown, create](QDialog *d) {
            shown.push_back(d);
            // The first run fills in the dialog and accepts it. The second returns false, which
            // ends the command instead of repeating the refusal.
            return ++runs == 1 ? create(d) : false;
        };
        prompts.answer(QMessageBox::Ok);

        emit w->pbCreateFile->clicked();

        EXPECT_EQ(w->dialogRuns, 2);
        // One dialog for the window's life.
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[0], shown[1]);
        ASSERT_EQ(prompts.messages.size(), 1);
        EXPECT_EQ(prompts.messages[0].icon, QMessageBox::Critical);
        // The message shows the ID as sent, with its five padding spaces, followed by the space of
        // the sentence.
        EXPECT_EQ(prompts.messages[0].text, QStringLiteral("Error: Clip ID ABC      already exists."));
        // The page was read again for the second run; nothing was written.
        int reads = 0;
        // Each search resumes one place after the last match and the loop ends at -1.
        for (int at = 0; (at = indexOfFrame(sim, kReadPage8, at)) >= 0; ++at)
            ++reads;
        EXPECT_EQ(reads, 2);
        EXPECT_EQ(countFrames(sim, "4D C0"), 0);
        EXPECT_EQ(countFrames(sim, "A8 02"), 0);
        EXPECT_EQ(sim.state().pages[8], kStartPage);
        prompts.messages.clear();
        w->dialogRuns = 0;
    }
}

TEST_F(UnitCommands, CreateFileStopsAtUnansweredOrRefusedRequests)
{
    // Each row disturbs exactly one request, going down the command's sequence, and expects
    // nothing later than that request to be sent. `silent` means no answer at all, `refused` a
    // NAK.
    const struct {
        const char *name;
        QByteArray silent; // requests left unanswered
        QByteArray refused; // requests answered with a NAK
        int dialogRuns;
        QString error;
        bool written; // page 8 reached the unit
    } cases[] = {
        { "page read unanswered", bytesOf({ 0x61, 0xC0, 0x08 }), {}, 0, kNoPage, false },
        { "page read refused", {}, bytesOf({ 0x61, 0xC0 }), 0, kNoPage, false },
        { "clip status unanswered", bytesOf({ 0xA8, 0x18 }), {}, 1,
            QStringLiteral("Error: The unit did not answer the status request for clip ID ABC     ."),
            false },
        { "page write refused", {}, bytesOf({ 0x4D, 0xC0 }), 1, kNotTaken, false },
        { "apply refused", {}, bytesOf({ 0x41, 0xC1 }), 1, kNotTaken, true },
        { "creation refused", {}, bytesOf({ 0xA8, 0x02 }), 1,
            QStringLiteral("Error: The unit did not create clip ID ABC     ."), true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        UnitSim &sim = startUnit(UnitKind::Z4);
        z4Unit(sim);
        if (!c.silent.isEmpty())
            sim.leaveUnanswered(c.silent);
        if (!c.refused.isEmpty())
            sim.setReply(c.refused, UnitSim::nak());
        w->createTimers();
        w->change_timer_state(true);
        w->onDialog = createWith(QStringLiteral("abc"), { 4, 1, 1, 0, 0, 0, 0 });
        prompts.answer(QMessageBox::Ok);

        emit w->pbCreateFile->clicked();

        // A failed page read ends the command before the dialog opens, hence 0 runs. The later
        // failures come after the user's Ok.
        EXPECT_EQ(w->dialogRuns, c.dialogRuns);
        // One error, never the success.
        ASSERT_EQ(prompts.messages.size(), 1);
        EXPECT_EQ(prompts.messages[0].icon, QMessageBox::Critical);
        EXPECT_EQ(prompts.messages[0].text, c.error);
        // A refused apply request still counts as written: the page write came before it and is
        // not taken back.
        EXPECT_EQ(sim.state().pages[8] != kStartPage, c.written);
        if (!c.written) {
            EXPECT_EQ(countFrames(sim, "41 C1"), 0);
        }
        // Only the row that refuses the creation may see its request, because there it is the
        // creation itself that fails.
        if (c.refused != bytesOf({ 0xA8, 0x02 })) {
            EXPECT_EQ(countFrames(sim, "A8 02"), 0);
        }
        // The timers must run again after a failure just as after a success.
        EXPECT_TRUE(w->allTimersRunning());
        w->change_timer_state(false);
        prompts.messages.clear();
        w->dialogRuns = 0;
    }
}

// ---- apply the new-recording settings ----

TEST_F(UnitCommands, ApplyWritesTheSettingsDialogRecordWithTheBitRateRule)
{
    const struct {
        const char *name;
        Choices choices;
        QByteArray pageBytes;
    } cases[] = {
        // The bit-rate list takes no part: 0 for progressive 1080 lines, else 1.
        { "1080 25p", { 4, 5, 1, 2, 1, 1, 0 }, bytesOf({ 0, 4, 0, 2, 0x44, 2, 0x66, 0x77, 0x88, 1, 1, 0 }) },
        { "1080 50i", { 5, 0, 0, 0, 0, 0, 1 }, bytesOf({ 1, 5, 0, 0, 0x44, 1, 0x66, 0x77, 0x88, 1, 0, 1 }) },
        { "2K 24p", { 19, 1, 1, 3, 3, 0, 0 }, bytesOf({ 0, 33, 0, 3, 0x44, 8, 0x66, 0x77, 0x88, 1, 0, 0 }) },
        { "PAL", { 0, 0, 0, 1, 2, 1, 1 }, bytesOf({ 1, 0, 0, 1, 0x44, 4, 0x66, 0x77, 0x88, 1, 1, 1 }) },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        UnitSim &sim = startUnit(UnitKind::Z4);
        z4Unit(sim);
        // The lists are loaded from the unit first and the choices made on top of them, so that
        // loading cannot overwrite the choices.
        w->readNewRecordingSettings();
        chooseOnWindow(c.choices);
        // The list of frames is compared as a whole, so whatever the preparation sent has to go
        // first.
        sim.clearReceived();

        emit w->pbApplyNewRecSettings->clicked();

        EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join(u'\n').toStdString();
        // The exact sequence: the page is read afresh before it is written, and read once more
        // after the apply so that the lists show the unit's new contents.
        const std::vector<QByteArray> expected
            = { kRefresh, kReadPage8, writePage8(c.pageBytes), kApplyPage8, kRefresh, kReadPage8 };
        EXPECT_EQ(sim.received(), expected);
        EXPECT_EQ(sim.state().pages[8], c.pageBytes);
        // Byte 9 is compared here, unlike for file creation. Applying leaves the unit's 1 in place
        // in each row, even for PAL, where creating a file writes 0.
        EXPECT_EQ(c.pageBytes, settingsDialogBytes(c.choices, c.pageBytes, { 0, 2 }));
        // The lists show what the unit now holds.
        EXPECT_EQ(w->item_8_1->currentIndex(), c.choices.standard);
    }
}

TEST_F(UnitCommands, ApplyRefusesUndefinedChoices)
{
    const struct {
        const char *name;
        QComboBox *CommandWindow::*list;
        bool refused;
    } cases[] = {
        { "video standard", &CommandWindow::item_8_1, true },
        { "number of lines", &CommandWindow::item_8_2, true },
        { "colour space", &CommandWindow::item_8_3, true },
        { "audio samples", &CommandWindow::item_8_10, true },
        { "header size type", &CommandWindow::item_8_11, true },
        // Audio tracks are not tested: the unit's byte stays.
        { "audio tracks", &CommandWindow::item_8_5, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        UnitSim &sim = startUnit(UnitKind::Z4);
        z4Unit(sim);
        w->readNewRecordingSettings();
        // Valid choices are made first, so the one list changed below is the only thing that could
        // cause a refusal.
        chooseOnWindow({ 5, 0, 1, 1, 1, 1, 0 });
        QComboBox *list = w->*c.list;
        // The entry is appended and selected through the last index, so this works whatever the
        // length of the list.
        list->addItem(QStringLiteral("Undefined"));
        list->setCurrentIndex(list->count() - 1);
        if (c.refused)
            prompts.answer(QMessageBox::Ok);

        emit w->pbApplyNewRecSettings->clicked();

        if (c.refused) {
            ASSERT_EQ(prompts.messages.size(), 1);
            EXPECT_EQ(prompts.messages[0].icon, QMessageBox::Critical);
            EXPECT_EQ(prompts.messages[0].title, QStringLiteral("Tavrel"));
            EXPECT_EQ(prompts.messages[0].text, QStringLiteral("Error: Found \"Undefined\" parameter"));
            EXPECT_EQ(countFrames(sim, "4D C0"), 0);
            EXPECT_EQ(countFrames(sim, "41 C1"), 0);
            EXPECT_EQ(sim.state().pages[8], kStartPage);
        } else {
            EXPECT_TRUE(prompts.messages.isEmpty());
            // Byte 5 is still the unit's 8. Track position 1, chosen before the "Undefined" entry,
            // would have made it 2. The other bytes follow the choices, with 1 as the bit rate
            // because 1080 50i is not progressive.
            EXPECT_EQ(sim.state().pages[8], bytesOf({ 1, 5, 0, 1, 0x44, 8, 0x66, 0x77, 0x88, 1, 1, 0 }));
        }
        prompts.messages.clear();
    }
}

TEST_F(UnitCommands, ApplyStopsAtUnansweredOrRefusedRequests)
{
    const struct {
        const char *name;
        std::function<void(UnitSim &)> misbehave;
        QString error;
        int writes; // page writes sent
        int applies; // apply requests sent
    } cases[] = {
        { "page read unanswered",
            [](UnitSim &s) {
                // Only one request is left unanswered, so a second attempt would succeed. The
                // expected error thus shows that the command does not ask again.
                s.leaveUnanswered(bytesOf({ 0x61, 0xC0, 0x08 }), 1);
            },
            kNoPage, 0, 0 },
        { "page read refused",
            [](UnitSim &s) {
                s.setReply(bytesOf({ 0x61, 0xC0 }), UnitSim::nak());
            },
            kNoPage, 0, 0 },
        { "another page answered", [](UnitSim &s) { s.state().pageReadAnswers[8] = 9; }, kNoPage, 0, 0 },
        { "page write refused", [](UnitSim &s) { s.state().refusePageWrites = true; }, kNotTaken, 1, 0 },
        { "apply refused",
            [](UnitSim &s) {
                s.setReply(bytesOf({ 0x41, 0xC1 }), UnitSim::nak());
            },
            kNotTaken, 1, 1 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        UnitSim &sim = startUnit(UnitKind::Z4);
        z4Unit(sim);
        w->readNewRecordingSettings();
        chooseOnWindow({ 4, 0, 0, 0, 0, 0, 0 });
        // The disturbance is set up after the lists were loaded, so it meets the requests of the
        // button and not those of the preparation.
        c.misbehave(sim);
        prompts.answer(QMessageBox::Ok);

        emit w->pbApplyNewRecSettings->clicked();

        ASSERT_EQ(prompts.messages.size(), 1);
        EXPECT_EQ(prompts.messages[0].icon, QMessageBox::Critical);
        EXPECT_EQ(prompts.messages[0].text, c.error);
        // The frames sent are counted, not those accepted: a refused write still counts as one,
        // but no apply request may follow it.
        EXPECT_EQ(countFrames(sim, "4D C0"), c.writes);
        EXPECT_EQ(countFrames(sim, "41 C1"), c.applies);
        if (c.writes == 0) {
            EXPECT_EQ(sim.state().pages[8], kStartPage);
        }
        prompts.messages.clear();
    }
}

// ---- timecode offset ----

TEST_F(UnitCommands, TimecodeOffsetFrames)
{
    const QByteArray clip("CLIP0001");
    // Entering 10 s while the unit stands at 20 s means -250 frames at 25 per second. Counted from
    // 24 hours, that is 2160000 - 250 = 2159750, or 0x0020F486. Entering 30 s gives +250 directly,
    // and one hour as the first frame gives 90000, or 0x00015F90.
    const struct {
        const char *name;
        bool supported;
        int choice; // 0 current frame, 1 first frame, 2 revert
        const char *entered;
        quint8 unitTime[4]; // frames, seconds, minutes, hours (BCD) with the offset at 0
        // The current-frame choice first writes an offset of 0, so that the time read from the
        // unit is free of the old offset, and then the real one. The first-frame choice and the
        // revert need one frame each.
        std::vector<QByteArray> sent; // offset frames, in order
    } cases[] = {
        // 10 s entered at 20 s: 24 hours minus 10 seconds at 25 frames.
        { "current frame, offset request", true, 0, "00:00:10.00", { 0x00, 0x20, 0x00, 0x00 },
            { withSum(bytesOf({ 0x47, 0xBE, 0x18, 0x00, 0x00, 0, 0, 0, 0 })),
                withSum(bytesOf({ 0x47, 0xBE, 0x18, 0x00, 0x00 }) + QByteArray::fromHex("0020F486")) } },
        { "current frame, plain offset", false, 0, "00:00:10.00", { 0x00, 0x20, 0x00, 0x00 },
            { withSum(bytesOf({ 0x46, 0xBE, 0x14, 0x00, 0, 0, 0, 0 })),
                withSum(bytesOf({ 0x46, 0xBE, 0x14, 0x00 }) + QByteArray::fromHex("0020F486")) } },
        { "current frame, ahead", false, 0, "00:00:30.00", { 0x00, 0x20, 0x00, 0x00 },
            { withSum(bytesOf({ 0x46, 0xBE, 0x14, 0x00, 0, 0, 0, 0 })),
                withSum(bytesOf({ 0x46, 0xBE, 0x14, 0x00, 0, 0, 0, 250 })) } },
        { "first frame", true, 1, "01:00:00.00", { 0x00, 0x20, 0x00, 0x00 },
            { withSum(bytesOf({ 0x47, 0xBE, 0x18, 0x00, 0x00 }) + QByteArray::fromHex("00015F90")) } },
        { "revert", true, 2, "01:00:00.00", { 0x00, 0x20, 0x00, 0x00 },
            { withSum(bytesOf({ 0x42, 0xBE, 0x18, 0x00 })) } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        UnitSim &sim = startUnit(UnitKind::Korvel);
        // Timer mode 0 makes the simulated unit take the 47 BE 18 requests. With 1 the command
        // falls back to 46 BE 14.
        sim.state().timerMode = c.supported ? 0 : 1;
        std::memcpy(sim.state().currentTime, c.unitTime, 4);
        SimClip mine = korvelClip(clip.constData());
        sim.state().clips = { mine };
        unit(sim, 0);
        // The command takes the clip ID, the video standard and the frame rate from the pane, so
        // they are filled in by hand.
        w->edOID->setText(QString::fromLatin1(clip));
        w->edFormat->setText(QStringLiteral("1080 50i"));
        w->clipFrameRate = 25;
        w->createTimers();
        w->change_timer_state(true);
        bool revertOffered = false;
        w->onDialog = [&](QDialog *d) {
            auto *dialog = dynamic_cast<DlgTimecodeOffset *>(d);
            EXPECT_NE(dialog, nullptr);
            if (!dialog)
                return false;
            // isHidden() is used because the dialog is never shown: isVisible() would be false for
            // each of its widgets.
            revertOffered = !dialog->rbRevert->isHidden();
            dialog->edTCOffset->setText(QString::fromLatin1(c.entered));
            // The button IDs in the group are the same numbers as `choice`: 0 current frame, 1
            // first frame, 2 revert.
            dialog->buttonGroup->button(c.choice)->setChecked(true);
            return true;
        };
        sim.clearReceived();

        emit w->pbModifyTCOffset->clicked();

        EXPECT_EQ(w->dialogRuns, 1);
        EXPECT_EQ(revertOffered, c.supported);
        // Every offset write, in order.
        std::vector<QByteArray> sent;
        // Other traffic is left out by prefix while the order of the offset frames is kept, so a
        // zero offset written too late would show up.
        for (const QByteArray &f : sim.received()) {
            if (f.startsWith(bytesOf({ 0x47, 0xBE, 0x18 })) || f.startsWith(bytesOf({ 0x46, 0xBE, 0x14 }))
                || f.startsWith(bytesOf({ 0x42, 0xBE, 0x18 })))
                sent.push_back(f);
        }
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(countFrames(sim, "41 BB 40"), 0);
        if (c.supported) {
            EXPECT_GE(indexOfFrame(sim, withSum(bytesOf({ 0x69, 0xBE, 0x18 }) + clip)), 0);
        }
        EXPECT_TRUE(w->timersPausedInDialogs);
        EXPECT_TRUE(w->allTimersRunning());
        w->change_timer_state(false);
        w->dialogRuns = 0;
    }
}

TEST_F(UnitCommands, TimecodeOffsetDropFrameBox)
{
    // With the offset request available, the box starts from the clip's mode on the unit. Without
    // it, the box starts from the pane's timecode, where a semicolon before the frames means drop
    // frame. The reset goes out only when the user leaves the box different from the unit's mode.
    const struct {
        const char *name;
        bool supported;
        const char *standard; // of the clip the pane describes
        bool unitDrop; // the clip's offset mode on the unit
        const char *tc; // the pane's timecode
        bool enabled;
        bool checked;
        bool tick; // the user ticks or clears the box
        bool reset; // the mode reset goes out
    } cases[] = {
        { "29.97 from the unit", true, "1080 59.94i", true, "  00:00:00.00 F1    ", true, true, true, false },
        { "29.97 user ticks", true, "1080 59.94i", false, "  00:00:00.00 F1    ", true, false, true, true },
        { "29.97 user clears", true, "1080 59.94i", true, "  00:00:00.00 F1    ", true, true, false, true },
        { "25 never drop", true, "1080 50i", true, "  00:00:00.00 F1    ", false, false, false, false },
        { "plain offset, drop timecode", false, "1080 59.94i", true, "  00:00:00;00 F1    ", false, true,
            true, false },
        { "plain offset, no drop timecode", false, "1080 59.94i", true, "  00:00:00.00 F1    ", false, false,
            false, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        UnitSim &sim = startUnit(UnitKind::Korvel);
        sim.state().timerMode = c.supported ? 0 : 1;
        SimClip mine = korvelClip("CLIP0001");
        mine.tcOffsetFlag = c.unitDrop;
        sim.state().clips = { mine };
        unit(sim, 0);
        w->edOID->setText(QStringLiteral("CLIP0001"));
        w->edFormat->setText(QString::fromLatin1(c.standard));
        w->edTC->setText(QString::fromLatin1(c.tc));
        // The rate is 30 in all rows, also for 1080 50i, so it is the standard's name that
        // disables the box there and the frame count stays comparable.
        w->clipFrameRate = 30;
        bool enabled = false, checked = false, hidden = false;
        w->onDialog = [&](QDialog *d) {
            auto *dialog = dynamic_cast<DlgTimecodeOffset *>(d);
            EXPECT_NE(dialog, nullptr);
            if (!dialog)
                return false;
            // The state is recorded before the box is changed, since these are the dialog's own
            // starting values.
            enabled = dialog->cbDrop->isEnabled();
            checked = dialog->cbDrop->isChecked();
            hidden = dialog->cbDrop->isHidden();
            dialog->cbDrop->setChecked(c.tick);
            dialog->edTCOffset->setText(QStringLiteral("00:01:00.00"));
            dialog->rbStartPos->setChecked(true);
            return true;
        };
        sim.clearReceived();

        emit w->pbModifyTCOffset->clicked();

        EXPECT_EQ(enabled, c.enabled);
        EXPECT_EQ(checked, c.checked);
        // Without the offset request the box is hidden, yet its tick still decides how the frames
        // are counted.
        EXPECT_EQ(hidden, !c.supported);
        EXPECT_EQ(countFrames(sim, "41 BB 40"), c.reset ? 1 : 0);
        // One minute at 30 frames: 1800, less 2 dropped when counted in drop frames.
        const bool drop = c.tick;
        // 1800 is 0x708 and 1798 is 0x706.
        const QByteArray value = QByteArray::fromHex(drop ? "00000706" : "00000708");
        // The offset request carries the drop flag in a byte of its own. The plain offset has no
        // such byte, so only the count differs.
        const QByteArray expected = c.supported
            ? withSum(bytesOf({ 0x47, 0xBE, 0x18, 0x00, drop ? 1 : 0 }) + value)
            : withSum(bytesOf({ 0x46, 0xBE, 0x14, 0x00 }) + value);
        EXPECT_GE(indexOfFrame(sim, expected), 0);
        w->dialogRuns = 0;
    }
}

TEST_F(UnitCommands, TimecodeOffsetEndsSilentlyWithoutAnOffsetMode)
{
    UnitSim &sim = startUnit(UnitKind::Korvel);
    sim.state().clips = { korvelClip("CLIP0001") };
    unit(sim, 0);
    w->edOID->setText(QStringLiteral("CLIP0001"));
    w->clipFrameRate = 25;
    w->createTimers();
    w->change_timer_state(true);
    // The request for the clip's offset mode stays unanswered. It is silenced after the unit was
    // connected, so only the command itself is affected.
    sim.leaveUnanswered(bytesOf({ 0x69, 0xBE, 0x18 }));

    emit w->pbModifyTCOffset->clicked();

    EXPECT_EQ(w->dialogRuns, 0);
    // Exactly one request went unanswered, so the command gave up without asking a second time.
    EXPECT_EQ(sim.unansweredCount(), 1);
    EXPECT_EQ(countFrames(sim, "47 BE 18"), 0);
    EXPECT_EQ(countFrames(sim, "46 BE 14"), 0);
    EXPECT_TRUE(prompts.messages.isEmpty());
    EXPECT_TRUE(w->allTimersRunning());
    w->change_timer_state(false);
}

// ---- audio delay ----

TEST_F(UnitCommands, AudioDelayStaysWithinItsLimits)
{
    // Values are held between -30 and 30, both when the pane's text is taken over and when the
    // user types: "45" starts at 30, and a typed 31 is sent as 30. Negative values go out as two's
    // complement bytes, so -30 is 0xE2 and -7 is 0xF9. Text that is no number starts at 0.
    const struct {
        const char *shown; // edAudioDelay
        int start; // the spin box's first value
        int typed; // what the user sets
        bool accept;
        int sent; // the byte sent; -1 nothing
    } cases[] = {
        { "12", 12, 12, true, 12 },
        { "45", 30, 31, true, 30 },
        { "-31", -30, -100, true, 0xE2 },
        { "-7", -7, -7, true, 0xF9 },
        { "abc", 0, 5, true, 5 },
        { "3", 3, 20, false, -1 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown);
        UnitSim &sim = startUnit(UnitKind::Korvel);
        unit(sim, 0);
        w->edAudioDelay->setText(QString::fromLatin1(c.shown));
        w->createTimers();
        w->change_timer_state(true);
        // 999 lies outside the range of the box, so the check below fails if the dialog never ran.
        int start = 999;
        w->onDialog = [&](QDialog *d) {
            auto *dialog = dynamic_cast<DlgAudioDelay *>(d);
            EXPECT_NE(dialog, nullptr);
            if (!dialog)
                return false;
            // The starting value is read before the typed one replaces it.
            start = dialog->sbAudioDelay->value();
            dialog->sbAudioDelay->setValue(c.typed);
            return c.accept;
        };
        sim.clearReceived();

        emit w->pbModifyAudioDelay->clicked();

        EXPECT_EQ(start, c.start);
        const int sent = countFrames(sim, "43 BE 15");
        if (c.sent < 0) {
            EXPECT_EQ(sent, 0);
        } else {
            EXPECT_EQ(sent, 1);
            EXPECT_GE(indexOfFrame(sim, withSum(bytesOf({ 0x43, 0xBE, 0x15, 0x00, c.sent }))), 0);
        }
        EXPECT_TRUE(w->timersPausedInDialogs);
        EXPECT_TRUE(w->allTimersRunning());
        w->change_timer_state(false);
    }
}

// ---- clip list context menu ----

TEST_F(UnitCommands, ClipListMenuOpensOnlyForAFittingDatabase)
{
    // By these rows type 0 goes with the Korvel database, 2 with Z4_UNCOMPRESSED and 3 with Z4_HD.
    // The match is one-sided: a Z4_HD database also accepts type 2, while Z4_UNCOMPRESSED refuses
    // type 3.
    const struct {
        const char *name;
        const char *database;
        DeviceType type;
        bool connected;
        bool onRow;
        bool selected; // the clip became the selected device clip
        bool menu;
    } cases[] = {
        { "Korvel on Korvel", "Korvel", 0, true, true, true, true },
        { "Z4_HD on Z4_HD", "Z4_HD", 3, true, true, true, true },
        { "Z4_HD takes Z4_UNCOMPRESSED", "Z4_HD", 2, true, true, true, true },
        { "Z4_UNCOMPRESSED on Z4_UNCOMPRESSED", "Z4_UNCOMPRESSED", 2, true, true, true, true },
        { "Z4_UNCOMPRESSED refuses Z4_HD", "Z4_UNCOMPRESSED", 3, true, true, true, false },
        { "Korvel refuses Z4_HD", "Korvel", 3, true, true, true, false },
        { "Z4_HD refuses Korvel", "Z4_HD", 0, true, true, true, false },
        { "no database", "", 0, true, true, true, false },
        { "unit not connected", "Korvel", 0, false, true, true, false },
        { "empty part of the list", "Korvel", 0, true, false, false, false },
    };
    // The window must really be on screen, because the positions below come from the laid-out
    // rows.
    w->resize(1200, 900);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The simulator is a Korvel in each row. The device type handed to unit() is what the menu
        // is decided by.
        UnitSim &sim = startUnit(UnitKind::Korvel);
        CDevice *device = unit(sim, c.type);
        device->state = c.connected ? 1 : 0;
        w->dbManager->setDbType(QString::fromLatin1(c.database));
        w->tabWidget->setCurrentIndex(0);
        w->tabClip->setCurrentIndex(0);
        // The window is shared by the cases, so the row and the selected clip of the previous one
        // are removed first.
        w->lwClipList->clear();
        w->selectedDeviceClip = nullptr;
        DeviceClip clip;
        clip.name = QStringLiteral("CLIP0001");
        clip.treeItem = new QTreeWidgetItem(w->lwClipList, QStringList { QStringLiteral("Opening") });
        // The list gets a copy of the clip, and the pointer to its row is copied along. The check
        // further down therefore compares with the list's element, not with the local variable.
        device->clips.items = { clip };
        // Pending layout work is done first, otherwise the new row might not have a rectangle yet.
        QApplication::processEvents();
        const QRect rowRect = w->lwClipList->visualItemRect(clip.treeItem);
        ASSERT_FALSE(rowRect.isEmpty());
        // The alternative point lies 3 pixels above the lower edge of the viewport, well below the
        // single row. The next line makes sure that each point hits or misses as intended.
        const QPoint pos = c.onRow ? rowRect.center()
                                   : QPoint(rowRect.center().x(), w->lwClipList->viewport()->height() - 3);
        ASSERT_EQ(w->lwClipList->itemAt(pos) != nullptr, c.onRow);
        w->menus.clear();

        emit w->lwClipList->customContextMenuRequested(pos);

        // A click on the row selects the clip even where the menu is refused, as for a unit that
        // is not connected.
        EXPECT_EQ(clip.treeItem->isSelected(), c.selected);
        EXPECT_EQ(w->selectedDeviceClip == &device->clips.items[0], c.selected);
        if (c.menu) {
            ASSERT_EQ(w->menus.size(), 1u);
            // The signal carries viewport coordinates, while the menu needs a place on the screen.
            EXPECT_EQ(w->menus[0], w->lwClipList->viewport()->mapToGlobal(pos));
        } else {
            EXPECT_TRUE(w->menus.empty());
        }
    }
    // The menu's one action is the database pane's import.
    ASSERT_EQ(w->deviceClipMenu->actions().size(), 1);
    EXPECT_EQ(w->deviceClipMenu->actions()[0], w->action_Import_to_database);
}

} // namespace unitcommands_test_unit
