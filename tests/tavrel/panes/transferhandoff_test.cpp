// Clips and media files handed to TavrelTransfer: what the stand-in program
// is started with or receives, what the user is told, and the rule of one
// TavrelTransfer at a time.

#include "dbH_fixture.h"

#include "platform/addrequest.h"
#include "platform/singleinstance.h"

#include <QDragEnterEvent>
#include <QFile>
#include <QTemporaryDir>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

namespace transferhandoff_test_unit {

using namespace dbH_test;

namespace
{

const QString kBusy = QStringLiteral("A similar process is already running. Cannot execute operation");
const QString kCannotStart = QStringLiteral("Cannot execute TavrelTransfer application");

// The caller owns the result; the two helpers below hold it in a unique_ptr. fromLocalFile() takes
// care of characters such as % and ; in the names.
QMimeData *urlData(const QStringList &paths)
{
    auto *data = new QMimeData;
    QList<QUrl> urls;
    for (const QString &p : paths)
        urls << QUrl::fromLocalFile(p);
    data->setUrls(urls);
    return data;
}

} // namespace

class TransferHandoff : public Handoff
{
protected:
    // Files made in the test's folder, named as given.
    QStringList makeFiles(const QStringList &names)
    {
        QStringList paths;
        for (const QString &n : names) {
            const QString path = m_dir.filePath(QStringLiteral("media/") + n);
            EXPECT_TRUE(cdbtest::touch(path));
            paths << path;
        }
        return paths;
    }

    // Takes over the data and deletes it on return, so a test has to pass a new object for each
    // call.
    bool dragAccepted(QMimeData *data)
    {
        std::unique_ptr<QMimeData> owner(data);
        QDragEnterEvent event(QPoint(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        // Starts as refused, so that acceptance can come only from a handler that asked for it.
        event.setAccepted(false);
        QCoreApplication::sendEvent(window.get(), &event);
        // Ends an accepted drag, so that it is not still open when the next one enters.
        if (event.isAccepted()) {
            QDragLeaveEvent leave;
            QCoreApplication::sendEvent(window.get(), &leave);
        }
        return event.isAccepted();
    }

    // A drag that enters the window and is dropped there: the drop goes to
    // the widget that took the drag-enter.
    void drop(const QStringList &paths)
    {
        // Both events point at this data without owning it, so it has to outlive the drop.
        std::unique_ptr<QMimeData> data(urlData(paths));
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        enter.setAccepted(false);
        QCoreApplication::sendEvent(window.get(), &enter);
        // A refused drag gets no drop, so there is nothing to go on with.
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent event(QPointF(10, 10), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window.get(), &event);
    }

    // Texts and requests add up over a test. A loop that expects one prompt per round has to clear
    // the messages, and later checks without a clear count the earlier prompts too.
    tavrel::test::ScriptedPrompts prompts;
};

// Three clips cover the choice: A is valid and selected, B is selected but its video file is
// missing, C is valid but not selected. Only A's folder may reach the program, and only B may be
// reported.
TEST_F(TransferHandoff, SendToDevicesStartsWithTheFoldersOfTheValidSelectedClipsAndReportsTheOthers)
{
    const QString a = addClip(QStringLiteral("A"), "MPEG2", 0x10);
    addClip(QStringLiteral("B"), "MPEG2", 0x20, false);
    addClip(QStringLiteral("C"), "MPEG2", 0x30);
    openDatabase(QStringLiteral("Korvel"));
    clipTitled(QStringLiteral("A"))->m_selected = true;
    clipTitled(QStringLiteral("B"))->m_selected = true;
    // The child records its arguments and ends at once, which is all this test needs from it.
    setChildMode("exit");
    prompts.answer(QMessageBox::Ok);

    emit window->pbTransfertToTavrel->clicked();

    ASSERT_EQ(prompts.texts(),
        QStringList { QStringLiteral("Cannot transfer file B. Database is not valid (File B.m2v is missing.)") });
    EXPECT_EQ(prompts.messages[0].icon, QMessageBox::Critical);
    EXPECT_EQ(prompts.messages[0].title, QStringLiteral("Tavrel"));
    ASSERT_TRUE(waitForEvent("start"));
    EXPECT_EQ(starts(), (QList<QStringList> { { QStringLiteral("-db_sendto"), a } }));
    // The finished child is released, and the next operation may start one.
    ASSERT_TRUE(waitForChildGone());
}

TEST_F(TransferHandoff, SendToDevicesWithOnlyInvalidOrNoSelectedClipsStartsNothing)
{
    addClip(QStringLiteral("B"), "MPEG2", 0x20, false);
    addClip(QStringLiteral("C"), "MPEG2", 0x30);
    openDatabase(QStringLiteral("Korvel"));

    window->action_Send_to_Velmora_devices->setEnabled(true);
    window->action_Send_to_Velmora_devices->trigger();
    // With nothing selected there is no message either; C is valid but must not be picked up by
    // itself.
    EXPECT_TRUE(prompts.messages.isEmpty());

    // Now the one selected clip is invalid: it is reported, and with no folder left to send no
    // program is started.
    clipTitled(QStringLiteral("B"))->m_selected = true;
    prompts.answer(QMessageBox::Ok);
    window->action_Send_to_Velmora_devices->trigger();
    EXPECT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(window->childProcess, nullptr);
    EXPECT_EQ(count("start"), 0);
}

TEST_F(TransferHandoff, DuplicateStartsWithTheCurrentClipsDescription)
{
    const QString a = addClip(QStringLiteral("A"), "MPEG2", 0x10);
    openDatabase(QStringLiteral("Korvel"));

    // No current clip: nothing.
    window->OnDuplicate();
    EXPECT_EQ(window->childProcess, nullptr);

    makeCurrent(QStringLiteral("A"));
    setChildMode("exit");
    emit window->pbDuplicate->clicked();
    ASSERT_TRUE(waitForEvent("start"));
    // Here the argument is the description file inside the clip's folder, not the folder itself as
    // when sending to devices.
    EXPECT_EQ(starts(), (QList<QStringList> { { QStringLiteral("-db_duplicate"), a + QStringLiteral("/content.dbc") } }));
    // The second operation would be refused as long as the first child is still running.
    ASSERT_TRUE(waitForChildGone());

    window->action_Duplicate->setEnabled(true);
    window->action_Duplicate->trigger();
    // The log is not emptied between operations, so the second start is the second line of its
    // kind.
    ASSERT_TRUE(waitForEvent("start", 2));
    EXPECT_TRUE(prompts.messages.isEmpty());
}

// Every operation that starts TavrelTransfer is refused while the window's
// earlier child still runs, even one that does not answer its channel yet,
// and while a copy the user started answers.
TEST_F(TransferHandoff, OneTavrelTransferAtATime)
{
    // Each entry is a separate way into the hand-off. The same list runs against both kinds of
    // running program.
    const struct {
        const char *name;
        std::function<void(HandoffWindow &)> run;
    } operations[] = {
        { "send", [](HandoffWindow &w) { emit w.pbTransfertToTavrel->clicked(); } },
        { "duplicate", [](HandoffWindow &w) { w.OnDuplicate(); } },
        { "split", [](HandoffWindow &w) { w.OnSplit(); } },
        { "child", [](HandoffWindow &w) { w.startTransferChild({ QStringLiteral("-cpl_sendto"), QStringLiteral("x") }); } },
    };
    addClip(QStringLiteral("A"), "JPEG 2000", 0x10, true, 1);
    openDatabase(QStringLiteral("Z4_HD"));
    // The clip is both selected and current, because sending works on the selection and
    // duplicating on the current clip. Each operation then has something to do, and just the
    // running program stands in its way.
    clipTitled(QStringLiteral("A"))->m_selected = true;
    makeCurrent(QStringLiteral("A"));

    // An earlier child that never answers.
    setChildMode("stall");
    window->OnDuplicate();
    ASSERT_NE(window->childProcess, nullptr);
    // From here on the child owns the channel but does not answer, so asking over the channel
    // alone would not show that it runs.
    ASSERT_TRUE(waitForEvent("ready"));
    // Kept to show that a refused operation neither replaces the running child nor lets go of it.
    QProcess *earlier = window->childProcess;
    for (const auto &op : operations) {
        SCOPED_TRACE(op.name);
        prompts.answer(QMessageBox::Ok);
        op.run(*window);
        ASSERT_EQ(prompts.texts().size(), 1);
        EXPECT_EQ(prompts.texts().last(), kBusy);
        EXPECT_EQ(window->childProcess, earlier);
        prompts.messages.clear();
    }
    earlier->kill();
    // The window has to let go of the killed child first, or the checks for a null child in the
    // second round would fail.
    ASSERT_TRUE(waitForChildGone());

    // A copy the user started.
    startUserCopy("serve");
    for (const auto &op : operations) {
        SCOPED_TRACE(op.name);
        prompts.answer(QMessageBox::Ok);
        op.run(*window);
        ASSERT_EQ(prompts.texts().size(), 1);
        EXPECT_EQ(prompts.texts().last(), kBusy);
        // The running copy is not the window's child, so the refusal must rest on the channel, and
        // no child may be left behind.
        EXPECT_EQ(window->childProcess, nullptr);
        prompts.messages.clear();
    }
    // One start for the stalled child and one for the user's copy; the eight refused operations
    // added none.
    EXPECT_EQ(count("start"), 2);
}

TEST_F(TransferHandoff, AProgramThatCannotBeStartedIsReportedAndLeavesNoChild)
{
    const QString cases[] = {
        m_dir.filePath(QStringLiteral("missing/TavrelTransfer")),
        // Relative: never looked up in PATH or the working folder.
        QStringLiteral("TavrelTransfer"),
        QStringLiteral("./transfer_helper"),
    };
    addClip(QStringLiteral("A"), "MPEG2", 0x10);
    openDatabase(QStringLiteral("Korvel"));
    makeCurrent(QStringLiteral("A"));
    for (const QString &path : cases) {
        SCOPED_TRACE(path.toStdString());
        setTransferPath(path);
        prompts.answer(QMessageBox::Ok);
        // The failure shows in three ways: the return value, the message, and no child kept that
        // would block the next attempt.
        EXPECT_FALSE(window->startTransferChild({ QStringLiteral("-db_duplicate"), QStringLiteral("x") }));
        EXPECT_EQ(prompts.texts(), QStringList { kCannotStart });
        EXPECT_EQ(window->childProcess, nullptr);
        prompts.messages.clear();
    }
    EXPECT_EQ(count("start"), 0);
}

TEST_F(TransferHandoff, DroppedFilesGoWholeToARunningTavrelTransfer)
{
    startUserCopy("serve");
    QStringList names;
    // arg() fills in %1 alone, so the first name is "clip 0;part%25%3.mov". The blank, the
    // semicolon and the percent signs would come out changed if the request joined or escaped its
    // names carelessly.
    for (int i = 0; i < 150; ++i)
        names << QStringLiteral("clip %1;part%25%3.mov").arg(i);
    const QStringList paths = makeFiles(names);
    // A folder among the files is left out.
    QDir().mkpath(m_dir.filePath(QStringLiteral("media/folder")));
    QStringList dropped = paths;
    // Put in the middle, so that skipping it must not cost the files after it.
    dropped.insert(3, m_dir.filePath(QStringLiteral("media/folder")));

    drop(dropped);

    // The 150 files need more than one message, so the test waits for the second before it looks
    // at the content.
    ASSERT_TRUE(cdbtest::waitFor([&] { return messages().size() >= 2; }, 10000))
        << prompts.texts().join(u'\n').toStdString() << cdbtest::slurp(logPath).left(2000).toStdString();
    const QStringList got = messages();
    ASSERT_EQ(got.size(), 2);
    QStringList received;
    for (const QString &m : got) {
        QString command;
        QStringList part;
        ASSERT_TRUE(tavrel::platform::decodeAddRequest(m, &command, &part)) << m.left(200).toStdString();
        EXPECT_EQ(command, QStringLiteral("-add"));
        received << part;
    }
    // The parts are joined in the order they arrived. Equality with the full list shows that
    // nothing was lost, sent twice or moved where the list was split.
    EXPECT_EQ(received, paths);
    EXPECT_TRUE(prompts.messages.isEmpty());
    // The first file's folder is where the next file dialog opens.
    EXPECT_EQ(globalSettings().videosFolder(), m_dir.filePath(QStringLiteral("media")));
    // The running copy took the files, so no child was started for them.
    EXPECT_EQ(window->childProcess, nullptr);
}

TEST_F(TransferHandoff, DroppingOnlyFoldersDoesNothing)
{
    // A copy that records its messages is running, so anything sent by mistake would show up in
    // the log.
    startUserCopy("serve");
    const QString a = m_dir.filePath(QStringLiteral("media/a"));
    const QString b = m_dir.filePath(QStringLiteral("media/b"));
    QDir().mkpath(a);
    QDir().mkpath(b);
    drop({ a, b });
    QCoreApplication::processEvents();
    // Not even the presence test went out.
    EXPECT_EQ(count("message"), 0);
    // The one start is that of the user's copy.
    EXPECT_EQ(count("start"), 1);
    EXPECT_TRUE(prompts.messages.isEmpty());
}

TEST_F(TransferHandoff, DragEnterIsRefusedWhileTavrelTransferHoldsTheDropLock)
{
    const QStringList files = makeFiles({ QStringLiteral("a.mov") });
    // The same files are accepted first, so that the refusal further down can only be due to the
    // lock.
    EXPECT_TRUE(dragAccepted(urlData(files)));
    auto *text = new QMimeData;
    text->setText(QStringLiteral("a.mov"));
    // Plain text is refused even when it reads like a file name; the drag has to carry URLs.
    EXPECT_FALSE(dragAccepted(text));

    startUserCopy("lock");
    EXPECT_FALSE(dragAccepted(urlData(files)));

    // A lock file nobody holds lets drops through.
    for (QProcess *p : std::as_const(m_userCopies))
        p->kill();
    // The lock is released when its process ends, so the test has to wait for that and not just
    // for the kill to be sent.
    for (QProcess *p : std::as_const(m_userCopies))
        p->waitForFinished(3000);
    // The file stays behind after the holder is gone. Whether drops are accepted must therefore
    // depend on the lock being held, not on the file being there.
    ASSERT_TRUE(QFileInfo::exists(tavrel::platform::dropLockPath()));
    EXPECT_TRUE(dragAccepted(urlData(files)));
}

TEST_F(TransferHandoff, AMessageNotTakenIsReported)
{
    const QStringList files = makeFiles({ QStringLiteral("a.mov"), QStringLiteral("b.mov"), QStringLiteral("c.mov") });
    // The window's own child, which never answers.
    setChildMode("stall");
    // With nothing running, the file goes along as a start argument of a new child.
    window->addFilesThroughTransfer({ files[0] });
    ASSERT_NE(window->childProcess, nullptr);
    ASSERT_TRUE(waitForEvent("ready"));
    EXPECT_EQ(starts(), (QList<QStringList> { { QStringLiteral("-add"), files[0] } }));

    prompts.answer(QMessageBox::Ok);
    // Now the child is running, so the files go over its channel. It does not answer, and all
    // three count as not sent.
    window->addFilesThroughTransfer(files);
    EXPECT_EQ(prompts.texts(),
        QStringList { QStringLiteral("Error: TavrelTransfer did not take the files. 3 of 3 files were not sent.") });
    EXPECT_EQ(count("start"), 1);
}

TEST_F(TransferHandoff, FilesForANewTavrelTransferAreTheExistingOnesAndTheMissingAreReported)
{
    // The first name holds a semicolon and a percent sign and must still arrive as one unchanged
    // argument.
    const QStringList files = makeFiles({ QStringLiteral("a;1%.mov"), QStringLiteral("b.mov") });
    const QString missing = m_dir.filePath(QStringLiteral("media/gone.mov"));
    setChildMode("exit");
    prompts.answer(QMessageBox::Ok);
    // The missing file stands between the two that exist, so the check on the start also shows
    // that the others keep their order.
    prompts.choose(QStringList { files[0], missing, files[1] });

    emit window->pbAddClipToDb->clicked();

    ASSERT_EQ(prompts.fileRequests.size(), 1);
    EXPECT_EQ(prompts.fileRequests[0].caption, QStringLiteral("Import video file(s) to database"));
    {
        // The chooser's real dialog lists the media under its filters.
        QTemporaryDir shown;
        for (const char *name : { "movie.ts", "clip.mxf", "frame.dpx", "sound.wav", "notes.txt" }) {
            QFile f(shown.filePath(QLatin1String(name)));
            f.open(QIODevice::WriteOnly);
        }
        const QList<QStringList> listed = tavrel::test::listedByFileDialog(prompts.fileRequests[0].filter, shown.path());
        // Three filters are offered: one shows the clip and the movie, one the single frame, and
        // the last all five files, the text file included.
        ASSERT_EQ(listed.size(), 3);
        EXPECT_EQ(listed[0], (QStringList { QStringLiteral("clip.mxf"), QStringLiteral("movie.ts") }));
        EXPECT_EQ(listed[1], QStringList { QStringLiteral("frame.dpx") });
        EXPECT_EQ(listed[2].size(), 5);
    }
    EXPECT_EQ(prompts.texts(), QStringList { QStringLiteral("Error: Cannot find file(s):\n") + missing });
    ASSERT_TRUE(waitForEvent("start"));
    EXPECT_EQ(starts(), (QList<QStringList> { { QStringLiteral("-add"), files[0], files[1] } }));

    // All missing: nothing to start.
    ASSERT_TRUE(waitForChildGone());
    prompts.answer(QMessageBox::Ok);
    window->addFilesThroughTransfer({ missing });
    // Two in all: the message from the first choice is still in the list.
    EXPECT_EQ(prompts.texts().size(), 2);
    EXPECT_EQ(window->childProcess, nullptr);
    EXPECT_EQ(count("start"), 1);

    // The menu's entry opens the same chooser, which starts from the folder
    // of the files chosen last; cancelled, nothing happens.
    prompts.choose(QStringList());
    window->action_Add_to_database->setEnabled(true);
    window->action_Add_to_database->trigger();
    ASSERT_EQ(prompts.fileRequests.size(), 2);
    EXPECT_EQ(prompts.fileRequests[1].dir, m_dir.filePath(QStringLiteral("media")));
    EXPECT_EQ(count("start"), 1);
}

} // namespace transferhandoff_test_unit
