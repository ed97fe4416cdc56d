// The transfer window's source list: single-instance messages, add requests
// (queued before start-up, during a scan and while another process tests
// the drop lock), the drop lock seen from another process, drops per mode,
// cancelling the scan, and removing sources.

#include "ttsources_fixture.h"

#include "clipdb/dbmanager.h"
#include "platform/addrequest.h"
#include "platform/singleinstance.h"

#include <QHeaderView>
#include <QMimeData>
#include <QPainter>
#include <QProcess>
#include <QTest>
#include <QUrl>

namespace sourcelist_test_unit {

namespace sourcelist_test {

using ttsources_fixture::WindowTest;

// Compared as a whole with the message box text, so a change of wording in the window has to be
// made here too.
const QString kRefusal = QStringLiteral("Cannot add new content (Incompatible with the current operation)");

// Tries the drop lock from another process: 0 when it could take it, 1
// when another process holds it.
int tryLockElsewhere(const QString &path)
{
    // The attempt needs a process of its own: fcntl record locks belong to a process, so a second
    // attempt from the test's own process would succeed even while the window holds the lock.
    QProcess p;
    // The file is opened with 'r+' because an exclusive lock needs a writable descriptor; this
    // mode does not create the file, so it has to exist already. LOCK_NB makes a held lock fail at
    // once instead of blocking. A lock that is taken goes away again when the script exits.
    p.start(QStringLiteral("python3"),
        { QStringLiteral("-c"),
            QStringLiteral("import fcntl, sys\n"
                           "f = open(sys.argv[1], 'r+')\n"
                           "try:\n"
                           "    fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"
                           "except OSError:\n"
                           "    sys.exit(1)\n"),
            path });
    // A script that fails to start, hangs or crashes gives -1, which matches neither expected
    // result, so a broken helper cannot pass for a free or a held lock.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit)
        return -1;
    return p.exitCode();
}

// Adds nothing to the fixture; it gives the tests below their own suite name.
class SourceList : public WindowTest {};

struct MessageCase {
    const char *name;
    const char *message;
    // Names as they must come out after decoding, in the order of the message. Empty means the
    // message must leave the list alone.
    std::vector<const char *> added; // file names below the media folder
};

class SourceListMessages : public WindowTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(SourceListMessages, AddOnlyTheListedPaths)
{
    const MessageCase &c = GetParam();
    addStartSource(media + QStringLiteral("/start.mpg"));
    QString message = QString::fromUtf8(c.message);
    // Every "M/" in the text is replaced, so a case may use these two characters only to stand for
    // the media folder.
    message.replace(QStringLiteral("M/"), media + QLatin1Char('/'));
    window->myon_messageReceived(message);
    QStringList expected{ media + QStringLiteral("/start.mpg") };
    for (const char *f : c.added)
        expected << media + QLatin1Char('/') + QString::fromUtf8(f);
    // Read straight after the call, without running the event loop: with start-up done and the
    // lock free, a request has to be served completely inside myon_messageReceived.
    EXPECT_EQ(sourceFiles(), expected);
    EXPECT_EQ(window->twSrcList->topLevelItemCount(), expected.size());
    EXPECT_TRUE(prompts.messages.isEmpty());
}

const MessageCase kMessageCases[] = {
    { "Empty", "", {} },
    { "OtherText", "Tavrel_Wnd_visible", {} },
    { "AddAlone", "-add", {} },
    { "AddNoPath", "-add;", {} },
    { "TwoPaths", "-add;M/a.mpg;M/b.mpg;", { "a.mpg", "b.mpg" } },
    { "TextAfterLastSeparator", "-add;M/a.mpg;M/b.mpg", { "a.mpg" } },
    { "EmptyField", "-add;;M/a.mpg;", { "a.mpg" } },
    { "AddAndSend", "-add_and_sendto;M/a.mpg;", { "a.mpg" } },
    { "PathHoldingAdd", "-add;M/my-add/x.mpg;", { "my-add/x.mpg" } },
    { "EncodedSeparatorAndPercent", "-add;M/a%3Bb%25c.mpg;", { "a;b%c.mpg" } },
    { "Utf8Path", "-add;M/\xc3\xa9t\xc3\xa9 \xe5\xa4\x8f.mpg;", { "\xc3\xa9t\xc3\xa9 \xe5\xa4\x8f.mpg" } },
};

// The case name becomes part of the test name, so it has to be unique within the table and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SourceListMessages, ::testing::ValuesIn(kMessageCases),
    [](const ::testing::TestParamInfo<MessageCase> &info) { return std::string(info.param.name); });

TEST_F(SourceList, EncodedRequestsCarryEveryPathIntact)
{
    addStartSource(media + QStringLiteral("/start.mpg"));
    QStringList paths;
    // Only %1 and %2 are filled in. The two arg calls replace the lowest markers, and "%25" stays
    // in the path as plain text: i = 8 gives "/8-add;1%25.mpg". Each path therefore holds the
    // command text, a separator and something that looks like an escape. If the encoder left the
    // percent sign alone, the path would come back as "/8-add;1%.mpg".
    for (int i = 0; i < 150; ++i)
        paths << media + QStringLiteral("/%1-add;%2%25.mpg").arg(i).arg(i % 7);
    // The encoder may spread the paths over several messages; sending them in the order returned
    // has to restore the order of the paths.
    for (const QString &m : tavrel::platform::encodeAddRequests(QStringLiteral("-add"), paths))
        window->myon_messageReceived(m);
    // mid(1) leaves out the start source, which was not part of the requests.
    EXPECT_EQ(sourceFiles().mid(1), paths);
    // Consecutive numbers after the sources already listed.
    for (int i = 0; i < window->m_listSources.size(); ++i)
        EXPECT_EQ(window->m_listSources.at(i)->listIndex, i);
}

TEST_F(SourceList, QuitEndsTheEventLoopWithZero)
{
    // Posted through a timer so that the message arrives once exec() is running; a quit before
    // that would have no loop to end. The window is the context object of both timers, so the
    // later one cannot fire into another test after this window is gone.
    QTimer::singleShot(0, window.get(), [this] { window->myon_messageReceived(QStringLiteral("Tavrel_Transfer_quit")); });
    // Should the message not end the loop, this ends it with another code.
    QTimer::singleShot(20000, window.get(), [] { QCoreApplication::exit(7); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
}

TEST_F(SourceList, RefusesRequestsTheModeOrAnEmptyListCannotTake)
{
    // Empty list in "-add".
    prompts.answer(QMessageBox::Ok);
    // The reply is queued before the request because the box is answered while this call is still
    // running.
    window->myon_messageReceived(QStringLiteral("-add;%1/a.mpg;").arg(media));
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages.at(0).text, kRefusal);
    EXPECT_EQ(prompts.messages.at(0).title, QStringLiteral("TavrelTransfer"));
    EXPECT_EQ(prompts.messages.at(0).icon, QMessageBox::Critical);
    EXPECT_TRUE(window->m_listSources.isEmpty());

    // A listed clip in "-db_sendto".
    window->m_qsMode = QStringLiteral("-db_sendto");
    // With a source listed, the empty list can no longer be the reason for the refusal, so the
    // second box is due to the mode.
    addStartSource(media + QStringLiteral("/start.mpg"));
    prompts.answer(QMessageBox::Ok);
    window->myon_messageReceived(QStringLiteral("-add;%1/a.mpg;").arg(media));
    ASSERT_EQ(prompts.messages.size(), 2);
    EXPECT_EQ(prompts.messages.at(1).text, kRefusal);
    EXPECT_EQ(window->m_listSources.size(), 1);
}

TEST_F(SourceList, RequestsBeforeStartUpWaitAndAreServedInOrder)
{
    // Puts the window back into its state before start-up, in which requests may only be queued.
    window->m_bInitDone = false;
    addStartSource(media + QStringLiteral("/start.mpg"));
    window->myon_messageReceived(QStringLiteral("-add;%1/a.mpg;").arg(media));
    window->myon_messageReceived(QStringLiteral("-add;%1/b.mpg;%1/c.mpg;").arg(media));
    // Gives queued work a chance to run; the requests must still be waiting afterwards.
    QCoreApplication::processEvents();
    EXPECT_EQ(window->m_listSources.size(), 1);
    // Only the flag changes and nothing is called, so the window has to notice by itself from the
    // event loop, which the QTRY macro keeps running.
    window->m_bInitDone = true;
    QTRY_COMPARE_WITH_TIMEOUT(window->m_listSources.size(), 4, 20000);
    EXPECT_EQ(sourceFiles(),
        QStringList({ media + "/start.mpg", media + "/a.mpg", media + "/b.mpg", media + "/c.mpg" }));
    EXPECT_EQ(window->twSrcList->topLevelItemCount(), 4);
}

TEST_F(SourceList, RequestDuringAScanWaitsForIt)
{
    addStartSource(media + QStringLiteral("/start.mpg"));
    bool sent = false;
    // The callback can run more than once in a scan. The flag is set before the message goes out,
    // so a run nested inside that call does not send it again.
    whileScanning([this, &sent](QProgressDialog *) {
        if (sent)
            return;
        sent = true;
        window->myon_messageReceived(QStringLiteral("-add;%1/late.mpg;").arg(media));
    });
    window->myon_messageReceived(QStringLiteral("-add;%1/a.mpg;%1/b.mpg;").arg(media));
    // Without this check the test could go on although no scan ever called back, and the waiting
    // would not have been tested.
    ASSERT_TRUE(sent);
    QTRY_COMPARE_WITH_TIMEOUT(window->m_listSources.size(), 4, 20000);
    // late.mpg arrived while a.mpg and b.mpg were being scanned and must come after both, neither
    // between them nor lost.
    EXPECT_EQ(sourceFiles(),
        QStringList({ media + "/start.mpg", media + "/a.mpg", media + "/b.mpg", media + "/late.mpg" }));
    EXPECT_EQ(window->twSrcList->topLevelItemCount(), 4);
}

TEST_F(SourceList, DropLockIsHeldWhileServingAndReleasedAfter)
{
    const QString lock = tavrel::platform::dropLockPath();
    ASSERT_FALSE(lock.isEmpty());
    addStartSource(media + QStringLiteral("/start.mpg"));
    // -2 means not tried yet and differs from every result of tryLockElsewhere, so the other
    // process is started only at the first callback, and a scan without a callback fails the check
    // below.
    int duringScan = -2;
    whileScanning([&](QProgressDialog *) {
        if (duringScan == -2)
            duringScan = tryLockElsewhere(lock);
    });
    window->myon_messageReceived(QStringLiteral("-add;%1/a.mpg;%1/b.mpg;").arg(media));
    EXPECT_EQ(duringScan, 1);
    // The rows are there and the lock is still held for a moment.
    EXPECT_EQ(window->twSrcList->topLevelItemCount(), 3);
    EXPECT_TRUE(window->isDropLockHeld());
    // The masked bits must all be clear: other users may neither read nor write the lock file, and
    // the group may not read it.
    EXPECT_EQ(QFileInfo(lock).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup), 0);
    // The release happens later from the event loop, so it is waited for before the other process
    // tries again.
    QTRY_VERIFY_WITH_TIMEOUT(!window->isDropLockHeld(), 20000);
    EXPECT_EQ(tryLockElsewhere(lock), 0);
}

TEST_F(SourceList, RequestWaitsWhileAnotherProcessHoldsTheLock)
{
    const QString lock = tavrel::platform::dropLockPath();
    // Opening the file once makes sure it exists, since the script's 'r+' would not create it. It
    // is closed again before the script takes the lock.
    QtLockedFile create(lock);
    ASSERT_TRUE(tavrel::platform::openDropLock(create, true));
    create.close();
    addStartSource(media + QStringLiteral("/start.mpg"));
    QProcess holder;
    // The script waits for the lock, reports it and then blocks on its standard input, so the test
    // decides how long the lock is held. The flush matters because output to a pipe is otherwise
    // buffered and "held" would not arrive until the script ended.
    holder.start(QStringLiteral("python3"),
        { QStringLiteral("-c"),
            QStringLiteral("import fcntl, sys\n"
                           "f = open(sys.argv[1], 'r+')\n"
                           "fcntl.lockf(f, fcntl.LOCK_EX)\n"
                           "print('held', flush=True)\n"
                           "sys.stdin.read()\n"),
            lock });
    // The request may go out only after this line of output; sent earlier, it could be served
    // before the script has the lock.
    ASSERT_TRUE(holder.waitForReadyRead(30000));
    window->myon_messageReceived(QStringLiteral("-add;%1/a.mpg;").arg(media));
    // Runs the event loop for a while, so that any retry happens while the lock is held elsewhere
    // and has to leave the list unchanged.
    QTest::qWait(300);
    EXPECT_EQ(window->m_listSources.size(), 1);
    // Closing the channel ends the script's read; it exits and the system frees its lock. No
    // second message is sent, so the window must take up the waiting request on its own.
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(30000));
    QTRY_COMPARE_WITH_TIMEOUT(window->m_listSources.size(), 2, 20000);
}

struct DropCase {
    const char *name;
    const char *mode;
    // False for the modes in which a drop must leave both the list and the rows as they were.
    bool added;
};

class SourceListDrops : public WindowTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(SourceListDrops, AddOneSourcePerUrlInTheAddModes)
{
    const DropCase &c = GetParam();
    window->m_qsMode = QString::fromLatin1(c.mode);
    window->m_bInitDone = false; // a drop needs neither start-up nor the lock
    addStartSource(media + QStringLiteral("/start.mpg"));
    QMimeData data;
    const QStringList names{ "a.mpg", "b.mov", "c.ts" };
    QList<QUrl> urls;
    for (const QString &n : names)
        urls << QUrl::fromLocalFile(media + QLatin1Char('/') + n);
    data.setUrls(urls);
    // Emitting the signal stands in for a real drag. The results are read right after it, so the
    // handler must have finished within the emit.
    emit window->dropZone->changed(&data);
    if (!c.added) {
        EXPECT_EQ(window->m_listSources.size(), 1);
        EXPECT_EQ(window->twSrcList->topLevelItemCount(), 1);
        return;
    }
    // The start source plus one for each of the three URLs. The loop below starts at index 1 for
    // that reason and compares with names.at(i - 1).
    ASSERT_EQ(window->m_listSources.size(), 4);
    EXPECT_EQ(window->twSrcList->topLevelItemCount(), 4);
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(window->m_listSources.at(i)->fileName(0), media + QLatin1Char('/') + names.at(i - 1));
        EXPECT_EQ(window->m_listSources.at(i)->listIndex, i);
        EXPECT_EQ(window->m_listSources.at(i)->listItem, window->twSrcList->topLevelItem(i));
        // A media file takes the profile marked default.
        EXPECT_EQ(window->m_listSources.at(i)->profile.m_name, QStringLiteral("House default"));
    }
}

const DropCase kDropCases[] = {
    { "Add", "-add", true },
    { "AddAndSend", "-add_and_sendto", true },
    { "Split", "-db_split", false },
    { "SendDatabase", "-db_sendto", false },
    { "SendPlaylist", "-cpl_sendto", false },
};

INSTANTIATE_TEST_SUITE_P(Cases, SourceListDrops, ::testing::ValuesIn(kDropCases),
    [](const ::testing::TestParamInfo<DropCase> &info) { return std::string(info.param.name); });

TEST_F(SourceList, DropOnAnEmptyListIsTaken)
{
    QMimeData data;
    data.setUrls({ QUrl::fromLocalFile(media + QStringLiteral("/a.mpg")) });
    // Calls the handler directly. Unlike an "-add" message, which is refused while the list is
    // empty, a drop may add the first source.
    window->dropzone_addNewContents(&data);
    EXPECT_EQ(window->m_listSources.size(), 1);
    // Without URLs, nothing.
    QMimeData text;
    text.setText(QStringLiteral("a.mpg"));
    window->dropzone_addNewContents(&text);
    // A null pointer has to be accepted and ignored like data without URLs.
    window->dropzone_addNewContents(nullptr);
    EXPECT_EQ(window->m_listSources.size(), 1);
}

TEST_F(SourceList, CancelDuringTheSecondOfThreeKeepsTheFirst)
{
    addStartSource(media + QStringLiteral("/start.mpg"));
    window->resize(1000, 700);
    window->show();
    whileScanning([this](QProgressDialog *dialog) {
        // Value 2: the second new source (index 2) is being scanned.
        if (dialog->value() != 2)
            return;
        EXPECT_EQ(dialog->labelText(), QStringLiteral("Scanning files..."));
        // The range covers the whole list, the start source and the three new ones, so the
        // progress value is an index into the list and not a count of new sources.
        EXPECT_EQ(dialog->maximum(), 4);
        // A picture is saved only when this variable names a folder. The dialog is a window of its
        // own and missing from the main window's grab, so it is painted in at its position; the
        // painter is ended before saving because it must no longer be active on the pixmap.
        const QByteArray folder = qgetenv("TAVREL_SCREENSHOT_DIR");
        if (!folder.isEmpty()) {
            QPixmap shot = window->grab();
            QPainter painter(&shot);
            painter.drawPixmap(dialog->mapTo(window.get(), QPoint(0, 0)), dialog->grab());
            painter.end();
            EXPECT_TRUE(shot.save(QString::fromLocal8Bit(folder) + QStringLiteral("/transfer_scan_progress.png")));
        }
        dialog->cancel();
    });
    window->myon_messageReceived(QStringLiteral("-add;%1/a.mpg;%1/b.mpg;%1/c.mpg;").arg(media));
    // Cancelling at index 2 keeps a.mpg, whose scan was complete, and drops both b.mpg, which was
    // being scanned, and c.mpg, which had not been reached. Their rows must go as well.
    EXPECT_EQ(sourceFiles(), QStringList({ media + "/start.mpg", media + "/a.mpg" }));
    ASSERT_EQ(window->twSrcList->topLevelItemCount(), 2);
    EXPECT_EQ(window->m_listSources.at(1)->listItem, window->twSrcList->topLevelItem(1));
}

TEST_F(SourceList, NewSourcesGetNamesNoClipNorOtherSourceHolds)
{
    auto clip = std::make_unique<myCDB>();
    clip->m_entry.m_media.title = QStringLiteral("news");
    // IDs are filled up with spaces to eight characters, so the stored clip takes "NEWS    " as
    // well as the title "news".
    clip->m_entry.m_oid = QStringLiteral("NEWS    ");
    window->m_dbManager.appendItem(std::move(clip));
    addStartSource(media + QStringLiteral("/start.mpg"));
    window->myon_messageReceived(QStringLiteral("-add;%1/news.mpg;%1/a/news.mov;%1/other.mpg;").arg(media));
    QTRY_COMPARE_WITH_TIMEOUT(window->m_listSources.size(), 4, 20000);
    const QList<CMySource *> &s = window->m_listSources;
    // The clip holds the plain name, so news.mpg gets number 0000. news.mov then collides with the
    // clip and with that new source and gets 0001, although its folder and extension differ.
    // Nothing holds "other", so it stays without a number.
    EXPECT_EQ(s.at(1)->title, QStringLiteral("news_0000"));
    EXPECT_EQ(s.at(1)->clipId(), QStringLiteral("NEWS0000"));
    EXPECT_EQ(s.at(2)->title, QStringLiteral("news_0001"));
    EXPECT_EQ(s.at(2)->clipId(), QStringLiteral("NEWS0001"));
    EXPECT_EQ(s.at(3)->title, QStringLiteral("other"));
    EXPECT_EQ(s.at(3)->clipId(), QStringLiteral("OTHER   "));
    // The rows show the names the scan gave.
    EXPECT_EQ(s.at(2)->listItem->text(0), QStringLiteral("news_0001"));
    EXPECT_EQ(s.at(2)->listItem->text(1), QStringLiteral("NEWS0001"));
}

// Paths of an add request that cannot be read get their rows too, unticked,
// each with its error in the summary once clicked.
TEST_F(SourceList, UnreadableRequestedPathsKeepTheirRowsWithTheirErrors)
{
    window->show();
    // The number of boxes is left open here, so one reply serves them all.
    prompts.answerAllWith(QMessageBox::Ok);
    addStartSource(media + QStringLiteral("/start.mpg"));
    const QStringList paths { media + QStringLiteral("/nonexistent.mov"), media + QStringLiteral("/nothere/content.dbc"),
        QStringLiteral("tcp://127.0.0.9/") };
    // The paths are joined without encoding, which works because none holds a separator or a
    // percent sign. The last ';' closes the third path; without it that path would be ignored.
    window->myon_messageReceived(QStringLiteral("-add;%1;").arg(paths.join(u';')));
    QTRY_COMPARE_WITH_TIMEOUT(window->m_listSources.size(), 4, 60000);
    ASSERT_EQ(window->twSrcList->topLevelItemCount(), 4);
    for (int i = 1; i < 4; ++i) {
        SCOPED_TRACE(paths[i - 1].toStdString());
        QTreeWidgetItem *row = window->m_listSources.at(i)->listItem;
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->checkState(0), Qt::Unchecked);
        const QRect rect = window->twSrcList->visualItemRect(row);
        // The middle of column 1 keeps the click away from the check box in column 0, which it
        // could otherwise tick.
        const int x = window->twSrcList->header()->sectionViewportPosition(1) + window->twSrcList->columnWidth(1) / 2;
        // Both outputs are emptied before each click, so an error found afterwards belongs to this
        // row and not to the one before.
        window->teOtherInfos->clear();
        prompts.messages.clear();
        QTest::mouseClick(window->twSrcList->viewport(), Qt::LeftButton, {}, QPoint(x, rect.center().y()));
        EXPECT_TRUE(window->teOtherInfos->toPlainText().contains(QStringLiteral("Error")))
            << window->teOtherInfos->toPlainText().toStdString();
        ASSERT_FALSE(prompts.messages.isEmpty());
        EXPECT_TRUE(prompts.messages.last().text.contains(QStringLiteral("Error"))) << prompts.messages.last().text.toStdString();
    }
}

// A file whose name has no Latin letter gets no clip ID: the indicator says
// so, and leads to that source's row with the error.
TEST_F(SourceList, NameWithoutLatinLettersIsAnErrorOnItsRow)
{
    window->show();
    const QString latin = media + QStringLiteral("/plain.mpg");
    const QString other = media + QStringLiteral("/\u65e5\u672c\u8a9e.mpg");
    for (const QString &path : { latin, other }) {
        // Real, readable files, so that the row of the second source ends up ticked and its
        // missing ID counts as an error.
        ASSERT_TRUE(tavrel::test::ffmpegOrFail({ "-f", "lavfi", "-i", "testsrc=s=160x120:r=25:d=0.2", "-f", "lavfi",
            "-i", "sine=r=48000:d=0.2", "-c:v", "mpeg2video", "-c:a", "mp2", path }));
    }
    // Started with the first file, scanned as at start-up.
    addStartSource(latin);
    window->scanSources(0);
    window->myon_messageReceived(tavrel::platform::encodeAddRequests(QStringLiteral("-add"), { other }).first());
    QTRY_COMPARE_WITH_TIMEOUT(window->m_listSources.size(), 2, 60000);
    CMySource *source = window->m_listSources.at(1);
    // Trimmed because an ID may consist of padding spaces alone, which counts as empty.
    ASSERT_TRUE(source->clipId().trimmed().isEmpty());
    ASSERT_EQ(source->listItem->checkState(0), Qt::Checked);
    window->updateErrorIndicator();
    EXPECT_EQ(window->pbWarning->text(), QStringLiteral("Error detected (Click me)"));
    EXPECT_FALSE(window->pbOk->isEnabled());
    // Starting from the other source shows that the click on the indicator itself moves to the
    // faulty one.
    window->m_iCurrentSource = 0;
    QTest::mouseClick(window->pbWarning, Qt::LeftButton);
    EXPECT_EQ(window->m_iCurrentSource, 1);
    EXPECT_TRUE(window->teOtherInfos->toPlainText().contains(QStringLiteral("Error: ID is empty.")))
        << window->teOtherInfos->toPlainText().toStdString();
}

TEST_F(SourceList, PictureFolderIsScannedFromItsFirstPicture)
{
    addStartSource(media + QStringLiteral("/start.mpg"));
    const QString folder = media + QStringLiteral("/pictures");
    ASSERT_TRUE(QDir().mkpath(folder));
    // Writes three pictures numbered from 7, pic_0007.png to pic_0009.png. The folder is made
    // first because ffmpeg does not create it.
    ASSERT_TRUE(tavrel::test::ffmpegOrFail(
        { "-f", "lavfi", "-i", "testsrc=s=64x48:r=25", "-frames:v", "3", "-start_number", "7", folder + "/pic_%04d.png" }));
    // The request names a single picture, yet the source has to cover the whole run: first number
    // 7, count 3.
    window->myon_messageReceived(QStringLiteral("-add;%1/pic_0007.png;").arg(folder));
    QTRY_COMPARE_WITH_TIMEOUT(window->m_listSources.size(), 2, 20000);
    CMySource *source = window->m_listSources.at(1);
    EXPECT_EQ(source->sourceType(0), QStringLiteral("Picture folder"));
    EXPECT_EQ(source->pictureSequence(0).firstPictureNumber, 7);
    EXPECT_EQ(source->pictureSequence(0).pictureCount, 3);
    EXPECT_TRUE(source->isChecked(0));
}

// Sources with rows for the removal: four sources of one real file each.
class SourceRemoval : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        const QString clip = media + QStringLiteral("/clip.mpg");
        ASSERT_TRUE(tavrel::test::ffmpegOrFail({ "-f", "lavfi", "-i", "testsrc=s=160x120:r=25:d=0.2", "-f", "lavfi",
            "-i", "sine=r=48000:d=0.2", "-c:v", "mpeg2video", "-c:a", "mp2", clip }));
        addStartSource(clip);
        // The same path three times has to give three separate sources; requests are not reduced
        // to distinct files.
        window->myon_messageReceived(QStringLiteral("-add;%1;%1;%1;").arg(clip));
        ASSERT_EQ(window->m_listSources.size(), 4);
        ASSERT_GT(window->m_listSources.at(0)->listItem->childCount(), 0);
        // The start source was not scanned; the requested ones were.
        ASSERT_GT(window->m_listSources.at(1)->listItem->child(0)->childCount(), 0);
        window->twSrcList->setSelectionMode(QAbstractItemView::ExtendedSelection);
        // Remembers the sources in their starting order, so that a test can still tell which one
        // it is looking at after the indexes have shifted.
        for (CMySource *s : window->m_listSources)
            original << s;
    }

    void select(const QList<QTreeWidgetItem *> &rows)
    {
        // Drops what an earlier step of the same test selected, so only the given rows count for
        // the removal.
        window->twSrcList->clearSelection();
        for (QTreeWidgetItem *r : rows)
            r->setSelected(true);
    }

    // The index refers to the starting order, not to the present list. The row is read through the
    // source, so ask only for sources that have not been removed.
    QTreeWidgetItem *row(int i) const { return original.at(i)->listItem; }

    QList<CMySource *> original;
};

struct RemovalCase {
    const char *name;
    std::vector<int> removed;
    int currentBefore;
    int currentAfter; // index into the sources before the removal, -1 for none
};

class SourceRemovalCurrent : public SourceRemoval, public ::testing::WithParamInterface<RemovalCase> {};

TEST_P(SourceRemovalCurrent, FollowsItsSourceOrIsCleared)
{
    const RemovalCase &c = GetParam();
    QList<QTreeWidgetItem *> rows;
    for (int i : c.removed)
        rows << row(i);
    select(rows);
    // The selection made the selected source current; put it back.
    window->m_iCurrentSource = c.currentBefore;
    // Replies here are button positions: 0 is "&Yes" and 1 is "&No".
    prompts.answer(0);
    window->on_actionRemove_triggered();
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages.at(0).text, QStringLiteral("Are you sure you want to remove selection ?"));
    EXPECT_EQ(prompts.messages.at(0).title, QStringLiteral("Tavrel"));
    EXPECT_EQ(prompts.messages.at(0).icon, QMessageBox::Information);
    EXPECT_EQ(prompts.messages.at(0).buttonTexts, QStringList({ "&Yes", "&No" }));
    EXPECT_EQ(window->m_listSources.size(), 4 - int(c.removed.size()));
    EXPECT_EQ(window->twSrcList->topLevelItemCount(), window->m_listSources.size());
    // Sources and rows must have been removed in step, so that each index still leads to its own
    // row.
    for (int i = 0; i < window->m_listSources.size(); ++i)
        EXPECT_EQ(window->m_listSources.at(i)->listItem, window->twSrcList->topLevelItem(i));
    if (c.currentAfter < 0) {
        EXPECT_EQ(window->m_iCurrentSource, -1);
    } else {
        // value() gives null for an index outside the list, so a current index left too high fails
        // the comparison instead of reading past the end.
        EXPECT_EQ(window->m_listSources.value(window->m_iCurrentSource), original.at(c.currentAfter));
    }
    EXPECT_FALSE(window->m_bRemovingSources);
}

// The current source is followed by identity, not by number. With 0 removed and 2 current, the
// list becomes 1, 2, 3 and the index must drop to 1 to stay on source 2. With 0 and 1 removed and
// 3 current, it also becomes 1. When the current source itself goes, no neighbour takes its place.
const RemovalCase kRemovalCases[] = {
    { "BeforeCurrent", { 0 }, 2, 2 },
    { "Current", { 2 }, 2, -1 },
    { "AfterCurrent", { 3 }, 1, 1 },
    { "TwoBeforeCurrent", { 0, 1 }, 3, 3 },
};

INSTANTIATE_TEST_SUITE_P(Cases, SourceRemovalCurrent, ::testing::ValuesIn(kRemovalCases),
    [](const ::testing::TestParamInfo<RemovalCase> &info) { return std::string(info.param.name); });

TEST_F(SourceRemoval, NeverRemovesTheLastSourceNorInputOrStreamRows)
{
    // Only an input row and a stream row: nothing.
    select({ row(0)->child(0), row(1)->child(0)->child(0) });
    prompts.answer(0);
    window->on_actionRemove_triggered();
    EXPECT_EQ(window->m_listSources.size(), 4);

    // "&No" keeps everything.
    select({ row(0) });
    prompts.answer(1);
    window->on_actionRemove_triggered();
    EXPECT_EQ(window->m_listSources.size(), 4);

    // All four with their children selected: one stays.
    select({ row(0), row(0)->child(0), row(1), row(2), row(3), row(3)->child(0)->child(0) });
    prompts.answer(0);
    window->on_actionRemove_triggered();
    ASSERT_EQ(window->m_listSources.size(), 1);
    // The one that stays is the last of the selected sources, not the first.
    EXPECT_EQ(window->m_listSources.at(0), original.at(3));
    EXPECT_EQ(window->twSrcList->topLevelItemCount(), 1);

    // With one left, the question is asked and nothing goes.
    select({ window->twSrcList->topLevelItem(0) });
    prompts.answer(0);
    window->on_actionRemove_triggered();
    EXPECT_EQ(window->m_listSources.size(), 1);
    // One question for each of the four steps so far, including the one with only input and stream
    // rows and the one with a single source left.
    EXPECT_EQ(prompts.messages.size(), 4);

    // Nothing selected: no question.
    window->twSrcList->clearSelection();
    window->on_actionRemove_triggered();
    EXPECT_EQ(prompts.messages.size(), 4);
}

} // namespace sourcelist_test

} // namespace sourcelist_test_unit
