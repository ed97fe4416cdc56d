// The drop box: its pictures by the state of the drop lock (held by another
// process), drops handed to TavrelTransfer as messages or on the command
// line of a new start, plain text refused, and its state kept across starts.

#include "shell_fixture.h"
#include "shell/mydropbox.h"

#include "platform/addrequest.h"
#include "platform/singleinstance.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QUrl>

namespace dropbox_test_unit {

using namespace tavrel::test;

namespace {

using DropBox = ShellTest;

// Needs n of at least 9, since entries 7 and 8 are overwritten by index; a shorter list would be
// indexed past its end. Callers that want fewer paths build nine and cut the list.
QStringList manyPaths(int n)
{
    QStringList paths;
    for (int i = 0; i < n; ++i)
        paths << QStringLiteral("/media/clips/clip %1.mov").arg(i);
    paths[7] = QStringLiteral("/media/a;b/c;d.mov"); // ';' inside a name arrives whole
    // The percent sign and the accented letters have to survive the way into a file URL and back
    // to a path.
    paths[8] = QStringLiteral("/media/100%/Été.mxf");
    return paths;
}

// The caller owns the result and keeps it alive while it is dragged, because the drag events hold
// only a plain pointer to it.
std::unique_ptr<QMimeData> urlData(const QStringList &paths)
{
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const QString &p : paths)
        urls << QUrl::fromLocalFile(p);
    data->setUrls(urls);
    return data;
}

// Drags `data` onto the target and drops it; the pictures seen on the way.
QStringList dragAndDrop(myDropBox *box, const QMimeData *data, bool *accepted)
{
    QStringList pictures;
    // sendEvent runs the handlers before it returns, so the picture can be read right after each
    // event without running an event loop.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(box, &enter);
    pictures << box->picture();
    QDragMoveEvent move(QPoint(12, 12), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(box, &move);
    // The drop is sent even when the enter event was refused. `accepted` then reports this event
    // alone, and the returned list holds two pictures: one during the drag and one after the drop.
    QDropEvent drop(QPointF(12, 12), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(box, &drop);
    *accepted = drop.isAccepted();
    pictures << box->picture();
    return pictures;
}

// One box and one lock path serve all rows, so the rows build on each other and their order
// matters: the second creates the file, the third has a helper process hold it, and the fourth
// puts a link in its place.
TEST_F(DropBox, PicturesAndDropsFollowTheDropLock)
{
    TestWindow w(0);
    myDropBox *box = w.dropZone()->dropZone;
    const QString lock = tavrel::platform::dropLockPath();
    ASSERT_FALSE(lock.isEmpty());
    const QString ok = QStringLiteral(":/images/dropbox_ok.png");
    const QString bad = QStringLiteral(":/images/dropbox_bad.png");
    const QString rest = QStringLiteral(":/images/dropbox.png");
    EXPECT_EQ(box->picture(), rest);
    auto data = urlData({ QStringLiteral("/media/a.mov") });

    struct Case {
        const char *name;
        std::function<void()> prepare;
        bool allowed;
    } cases[] = {
        { "no lock file", [] {}, true },
        { "lock file not held", [&] { ASSERT_TRUE(writeAll(lock, "")); }, true },
        { "held by TavrelTransfer", [&] { startHelper({ QStringLiteral("lock"), lock }); }, false },
        { "symbolic link", [&] {
             // QFile::link does not replace an existing file, so the lock file of the earlier rows
             // has to go first. The link's target is not created here.
             QFile::remove(lock);
             ASSERT_TRUE(QFile::link(lock + QStringLiteral(".target"), lock));
         }, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        EXPECT_EQ(myDropBox::isDropAllowed(), c.allowed);
        // A new spy for each row counts from zero, so an accepted drop must give exactly one
        // signal and a refused one none.
        QSignalSpy changed(box, &myDropBox::changed);
        bool accepted = false;
        EXPECT_EQ(dragAndDrop(box, data.get(), &accepted), (QStringList { c.allowed ? ok : bad, rest }));
        EXPECT_EQ(accepted, c.allowed);
        EXPECT_EQ(changed.count(), c.allowed ? 1 : 0);
    }
    // A drag that leaves brings the resting picture back.
    QFile::remove(lock);
    // Allowed again only because the link of the last row was just removed; with it in place the
    // picture would be the refusing one.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(box, &enter);
    EXPECT_EQ(box->picture(), ok);
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(box, &leave);
    EXPECT_EQ(box->picture(), rest);
}

// The text is a well-formed path, so the refusal rests on its being carried as text and not as
// URLs.
TEST_F(DropBox, PlainTextIsRefused)
{
    TestWindow w(0);
    QMimeData text;
    text.setText(QStringLiteral("/media/a.mov"));
    QSignalSpy changed(w.dropZone()->dropZone, &myDropBox::changed);
    // Starts as true so that the false expected below can only come from the drop itself.
    bool accepted = true;
    dragAndDrop(w.dropZone()->dropZone, &text, &accepted);
    EXPECT_FALSE(accepted);
    EXPECT_EQ(changed.count(), 0);
    // Calls the window directly, past the box's own refusal: text without URLs and a null pointer
    // must both send nothing and start nothing.
    w.dropzone_addNewContents(&text);
    w.dropzone_addNewContents(nullptr);
    EXPECT_TRUE(w.sent.empty());
    EXPECT_TRUE(recordedArgs(transferProgram, 300).isEmpty());
}

TEST_F(DropBox, RunningTransferGetsEveryPathInMessages)
{
    TestWindow w(0);
    struct Case {
        // The expected timeouts come to 100 ms a path after the presence test: 3 paths give 300,
        // while 150 are split into 100 and 50, giving 10000 and 5000.
        int count;
        std::vector<int> timeouts; // presence test first
    } cases[] = { { 3, { 2000, 300 } }, { 150, { 2000, 10000, 5000 } } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        QProcess *transfer = startHelper({ QStringLiteral("serve"), QStringLiteral("TavrelTransfer.exe") });
        // For a count of 3, nine paths are built and the first three kept, which leaves out the
        // odd names at 7 and 8; the row of 150 includes them.
        const QStringList paths = manyPaths(qMax(c.count, 9)).mid(0, c.count);
        // Both rows use the same window, so the record is emptied to make index 0 the presence
        // test of this row.
        w.sent.clear();
        auto data = urlData(paths);
        w.dropzone_addNewContents(data.get());
        ASSERT_EQ(w.sent.size(), c.timeouts.size());
        for (size_t i = 0; i < c.timeouts.size(); ++i) {
            EXPECT_EQ(w.sent[i].channel, QStringLiteral("TavrelTransfer.exe"));
            EXPECT_EQ(w.sent[i].timeoutMs, c.timeouts[i]);
            EXPECT_TRUE(w.sent[i].delivered);
        }
        EXPECT_TRUE(w.sent[0].message.isEmpty());
        if (c.count == 3) {
            // A plain join is enough here because none of these three names contains a ';'. The
            // message also ends with one.
            EXPECT_EQ(w.sent[1].message, QStringLiteral("-add;") + paths.join(u';') + u';');
        }
        QStringList got;
        for (const QString &m : received(transfer)) {
            QString command;
            QStringList part;
            if (m.isEmpty())
                continue;
            ASSERT_TRUE(tavrel::platform::decodeAddRequest(m, &command, &part)) << m.toStdString();
            EXPECT_EQ(command, QStringLiteral("-add"));
            got += part;
        }
        // Comparing the joined parts with the whole list shows that no path is lost, doubled,
        // reordered or cut at its ';' between messages.
        EXPECT_EQ(got, paths);
        // The next row starts a helper on the same channel name, so this one has to be gone first.
        transfer->kill();
        transfer->waitForFinished(5000);
    }
    EXPECT_TRUE(recordedArgs(transferProgram, 300).isEmpty());
}

TEST_F(DropBox, TransferNotRunningIsStartedWithEveryPath)
{
    const QStringList paths = manyPaths(150);
    TestWindow w(0);
    auto data = urlData(paths);
    w.dropzone_addNewContents(data.get());
    // The undelivered presence test is the only message; after it all 150 paths go on one command
    // line, not split by hundreds.
    ASSERT_EQ(w.sent.size(), 1u);
    EXPECT_FALSE(w.sent[0].delivered);
    EXPECT_EQ(recordedArgs(transferProgram), QStringList { "-add" } + paths);
    EXPECT_TRUE(w.boxes.empty());
}

TEST_F(DropBox, PathsNotTakenGoToANewStart)
{
    QProcess *transfer = startHelper({ QStringLiteral("serve"), QStringLiteral("TavrelTransfer.exe") });
    const QStringList paths = manyPaths(150);
    TestWindow w(0);
    w.deliverable = 2; // the presence test and the first hundred
    auto data = urlData(paths);
    w.dropzone_addNewContents(data.get());
    ASSERT_EQ(w.sent.size(), 3u);
    EXPECT_FALSE(w.sent[2].delivered);
    // Only paths 100 to 149 go to the new start; the hundred already delivered must not be added
    // twice.
    EXPECT_EQ(recordedArgs(transferProgram), QStringList { "-add" } + paths.mid(100));
    EXPECT_EQ(received(transfer).size(), 2); // the presence test and the first hundred
}

TEST_F(DropBox, TransferThatCannotStartIsReported)
{
    // Points the setting at a path under the test profile that this test does not create, so the
    // start fails.
    globalSettings().setValue(QStringLiteral("/settings/TavrelTransfer"), m_profile.path() + QStringLiteral("/none"));
    ASSERT_TRUE(globalSettings().load(false, false));
    TestWindow w(0);
    auto data = urlData({ QStringLiteral("/media/a.mov") });
    w.dropzone_addNewContents(data.get());
    ASSERT_EQ(w.boxes.size(), 1u);
    EXPECT_EQ(w.boxes[0].text, QStringLiteral("Cannot execute TavrelTransfer application"));
    EXPECT_EQ(w.boxes[0].icon, QMessageBox::Critical);
}

TEST_F(DropBox, StateIsKeptAcrossStarts)
{
    QRect place;
    struct Case {
        const char *name;
        bool visible;
        bool onTop;
    } cases[] = { { "hidden, not on top", false, false }, { "shown, on top", true, true } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        {
            // This window does not restore the saved state, so each row begins with the box on
            // top, whatever the row before it wrote. The block destroys the window before the file
            // is read.
            TestWindow first(0, true);
            first.createTrayActions();
            first.createTrayIcon();
            first.dropZone()->move(321, 123);
            first.dropZone()->show();
            place = first.dropZone()->geometry();
            if (!c.onTop)
                first.m_pAlwaysOnTopAction->trigger();
            if (!c.visible)
                first.dropZone()->close(); // only hides it
            first.OnIconTrayQuit();
        }
        QSettings ini(MainWindow::dropBoxStateFile(), QSettings::IniFormat);
        // The file stores the opposite of visible, hence the negation.
        EXPECT_EQ(ini.value(QStringLiteral("dropzone_ishidden")).toBool(), !c.visible);
        EXPECT_EQ(ini.value(QStringLiteral("dropzone_always_on_top")).toBool(), c.onTop);
        EXPECT_EQ(ini.value(QStringLiteral("dropzone_pos")).toRect(), place);

        TestWindow next(0, true);
        next.createTrayActions();
        next.createTrayIcon();
        next.restoreDropBoxState();
        EXPECT_EQ(next.dropZone()->isVisible(), c.visible);
        EXPECT_EQ(next.dropZone()->geometry(), place);
        EXPECT_EQ(next.m_pAlwaysOnTopAction->isChecked(), c.onTop);
        // The menu's check mark and the window's flag are separate states, so both are checked.
        EXPECT_EQ(bool(next.dropZone()->windowFlags() & Qt::WindowStaysOnTopHint), c.onTop);
    }
    // Without a saved place the box stays where it was made.
    QSettings(MainWindow::dropBoxStateFile(), QSettings::IniFormat).remove(QStringLiteral("dropzone_pos"));
    // The temporary QSettings above writes the removal out as it is destroyed, before this window
    // reads the file.
    TestWindow fresh(0);
    fresh.dropZone()->show();
    const QRect made = fresh.dropZone()->geometry();
    // If the box were made at the place saved earlier, the last check could not tell a restored
    // place from an untouched one.
    ASSERT_NE(made.topLeft(), QPoint(321, 123));
    fresh.restoreDropBoxState();
    EXPECT_EQ(fresh.dropZone()->geometry(), made);
}

} // namespace

} // namespace dropbox_test_unit
