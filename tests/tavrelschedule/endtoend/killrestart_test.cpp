// The program killed during a conversion and started again: the database
// keeps only whole clips, the task reads as crashed, and the task commands
// another program writes bring it to an end.

#include "checks.h"
#include "harness.h"
#include "media.h"

#include "clipdb/dbmanager.h"
#include "settings/settings.h"
#include "tasks/task.h"
#include "testutil.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace killrestart_test_unit {

namespace {

using namespace e2e;

const QString kCrashed = QStringLiteral("Warning : Operation cancelled (Crash application ?).");

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Every file below `folder` with its digest.
QMap<QString, QByteArray> digests(const QString &folder)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out.insert(path, QCryptographicHash::hash(tavrel::test::readAll(path), QCryptographicHash::Sha1));
    }
    return out;
}

bool runningWithPercentage(const QString &report)
{
    static const QRegularExpression percent(QStringLiteral("^\\d+ %$"));
    const std::vector<Status> lines = statusLines(report);
    return !lines.empty() && lines.back().status == QLatin1String("Running")
        && percent.match(lines.back().progress).hasMatch();
}

bool command(const QString &taskFile, const QString &word)
{
    CTask t;
    return t.readTaskFile(taskFile) && t.setExtraStatus(word);
}

QString tempClipFolder(const Executor &x, const TaskOnDisk &t)
{
    return x.db() + QStringLiteral("_tMp/") + t.title + QLatin1Char('-') + t.uuid;
}

QString finalClipFolder(const Executor &x, const TaskOnDisk &t)
{
    return x.db() + QLatin1Char('/') + t.title + QLatin1Char('-') + t.uuid;
}

// Kills the program once `t` converts, leaving the database as it was, the
// half clip in the temporary folder only; starts it again, and the task
// reads as crashed.
void killDuringConversion(Executor &x, const TaskOnDisk &t)
{
    const QByteArray list = tavrel::test::readAll(x.db() + QStringLiteral("/db_content.xml"));
    const QMap<QString, QByteArray> before = digests(x.db());
    ASSERT_TRUE(x.waitFor([&] { return runningWithPercentage(t.report); }, kRunMs)) << dump(statusLines(t.report));
    x.kill();
    EXPECT_EQ(tavrel::test::readAll(x.db() + QStringLiteral("/db_content.xml")), list);
    EXPECT_TRUE(digests(x.db()) == before) << "the clips in the database changed";
    EXPECT_FALSE(QFileInfo::exists(finalClipFolder(x, t))) << "a half clip in the database";
    EXPECT_TRUE(QFileInfo(tempClipFolder(x, t)).isDir()) << "the conversion had not started writing";

    ASSERT_TRUE(x.start());
    ASSERT_TRUE(x.waitFor([&] { return lastStatusIs(t.report, QStringLiteral("Failed")); }, kRunMs))
        << dump(statusLines(t.report));
    const std::vector<Status> lines = statusLines(t.report);
    EXPECT_EQ(lines.back().report.toStdString(), kCrashed.toStdString()) << dump(lines);
    EXPECT_EQ(lines.back().progress.toStdString(), std::string("..."));
    // The half clip goes with the repair, right after its status is
    // written; the work folder stays.
    EXPECT_TRUE(x.waitFor([&] { return !QFileInfo::exists(tempClipFolder(x, t)); }, 10000)) << "the half clip stayed";
    EXPECT_TRUE(QFileInfo(x.db() + QStringLiteral("_tMp")).isDir());
}

// Waits until the lock file at `path` has not changed for longer than the
// time after which a lock nobody holds counts as left behind.
void waitUntilStale(const QString &path)
{
    const QFileInfo info(path);
    const QDateTime changed = std::max(info.metadataChangeTime(), info.lastModified());
    const qint64 left = CDbManager::kChangeTimeoutMs + 500 - changed.msecsTo(QDateTime::currentDateTime());
    if (left > 0)
        QThread::msleep(left);
}

// Kills the program with SIGKILL the moment it takes the list lock (the
// list renamed to db_content.lock) once `report` says "Done": inside the
// rewrite that lists the clip it has just made. False when that did not
// happen within `ms`.
bool killAtListLockAfterDone(Executor &x, const QString &report, int ms)
{
    const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0)
        return false;
    if (::inotify_add_watch(fd, QFile::encodeName(x.db()).constData(), IN_MOVED_TO | IN_CREATE) < 0) {
        ::close(fd);
        return false;
    }
    QDeadlineTimer deadline(ms);
    bool killed = false;
    alignas(struct inotify_event) char buffer[8192];
    while (!killed && !deadline.hasExpired() && x.isRunning()) {
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        for (ssize_t at = 0; at < n && !killed;) {
            const auto *e = reinterpret_cast<const struct inotify_event *>(buffer + at);
            if (e->len > 0 && qstrcmp(e->name, "db_content.lock") == 0 && lastStatusIs(report, QStringLiteral("Done"))) {
                ::kill(pid_t(x.pid()), SIGKILL);
                killed = true;
            }
            at += ssize_t(sizeof(struct inotify_event) + e->len);
        }
    }
    ::close(fd);
    return killed;
}

TEST(KillAndRestart, CrashedConversionRestartedAndDeleted)
{
    Executor x;
    ASSERT_TRUE(x.init());
    // A finished clip first: it must come through the kill untouched.
    const QString earlier = h264Movie(x.root() + QStringLiteral("/earlier.mov"), 6);
    ASSERT_FALSE(earlier.isEmpty());
    const QString earlierUuid = newUuid();
    QString error;
    const TaskOnDisk first = readTask(writeImportTask(
        x, earlier, QStringLiteral("Default H264"), QStringLiteral("Earlier"), earlierUuid, SourceKind::File, &error));
    ASSERT_FALSE(first.file.isEmpty()) << error.toStdString();
    // Long enough to be caught converting: every picture is coded at 2K.
    const QString longer = transportStream(x.root() + QStringLiteral("/longer.ts"), 24, QStringLiteral("320x240"));
    ASSERT_FALSE(longer.isEmpty());
    const TaskOnDisk restarted = readTask(writeImportTask(x, longer, QStringLiteral("Default JP2K 250Mbps"),
        QStringLiteral("Restarted"), newUuid(), SourceKind::File, &error));
    ASSERT_FALSE(restarted.file.isEmpty()) << error.toStdString();

    ASSERT_TRUE(x.start());
    ASSERT_TRUE(x.waitFor([&] { return lastStatusIs(first.report, QStringLiteral("Done")); }, kRunMs))
        << dump(statusLines(first.report));
    ASSERT_TRUE(x.waitForClipListed(earlierUuid, kRunMs));
    killDuringConversion(x, restarted);
    if (HasFatalFailure())
        return;

    // Restarted, it runs to its end; the earlier clip keeps its files.
    const QMap<QString, QByteArray> earlierFiles = digests(finalClipFolder(x, first));
    ASSERT_TRUE(command(restarted.file, QStringLiteral("RestartTask")));
    ASSERT_TRUE(x.waitFor(
        [&] {
            const std::vector<Status> lines = statusLines(restarted.report);
            return !lines.empty() && lines.back().status.startsWith(QLatin1String("Done"));
        },
        kRunMs))
        << dump(statusLines(restarted.report));
    expectProgressThenDone(statusLines(restarted.report));
    ASSERT_TRUE(x.waitForClipListed(restarted.uuid, kRunMs));
    const QString folder = expectClipInDatabase(x.db(), restarted.uuid);
    ASSERT_FALSE(folder.isEmpty());
    expectDcpClip(folder, { 24, true, true, QStringLiteral("xyz12le") });
    EXPECT_FALSE(QFileInfo::exists(tempClipFolder(x, restarted)));
    EXPECT_TRUE(digests(finalClipFolder(x, first)) == earlierFiles);
    expectClipInDatabase(x.db(), earlierUuid);

    // Killed again on another task, which is then deleted: its task file
    // and its temporary clip folder go, the database stays as it was.
    const QString deletedSource = transportStream(x.root() + QStringLiteral("/deleted.ts"), 24, QStringLiteral("320x240"));
    ASSERT_FALSE(deletedSource.isEmpty());
    const TaskOnDisk deleted = readTask(writeImportTask(x, deletedSource, QStringLiteral("Default JP2K 250Mbps"),
        QStringLiteral("Deleted"), newUuid(), SourceKind::File, &error));
    ASSERT_FALSE(deleted.file.isEmpty()) << error.toStdString();
    killDuringConversion(x, deleted);
    if (HasFatalFailure())
        return;
    const QByteArray list = tavrel::test::readAll(x.db() + QStringLiteral("/db_content.xml"));
    ASSERT_TRUE(command(deleted.file, QStringLiteral("DeleteTask")));
    ASSERT_TRUE(x.waitFor(
        [&] { return !QFileInfo::exists(deleted.file) && !QFileInfo::exists(tempClipFolder(x, deleted)); }, kRunMs));
    EXPECT_FALSE(QFileInfo::exists(finalClipFolder(x, deleted)));
    EXPECT_EQ(tavrel::test::readAll(x.db() + QStringLiteral("/db_content.xml")), list);
    // The temporary folder of the other clips' imports stays.
    EXPECT_TRUE(QFileInfo(x.db() + QStringLiteral("_tMp")).isDir());

    // An import of a title and UUID already in the database converts
    // nothing and leaves that clip whole.
    const QMap<QString, QByteArray> kept = digests(finalClipFolder(x, first));
    const QString again = h264Movie(x.root() + QStringLiteral("/again.mov"), 6);
    ASSERT_FALSE(again.isEmpty());
    const TaskOnDisk reimport = readTask(writeImportTask(
        x, again, QStringLiteral("Default H264"), QStringLiteral("Earlier"), earlierUuid, SourceKind::File, &error));
    ASSERT_FALSE(reimport.file.isEmpty()) << error.toStdString();
    ASSERT_TRUE(x.waitFor([&] { return lastStatusIs(reimport.report, QStringLiteral("Done")); }, kRunMs));
    EXPECT_EQ(statusLines(reimport.report).back().report.toStdString(), std::string("Database already exists."));
    EXPECT_TRUE(digests(finalClipFolder(x, first)) == kept);

    EXPECT_EQ(x.terminate(), 0);
    EXPECT_EQ(x.sanitizerReports().toStdString(), std::string());
}

// The list renamed to its lock, as a program killed inside a rewrite of the
// list leaves it: once the lock is stale, the executor's start takes it
// over and puts the list back; one left while it runs is taken over when it
// lists its next clip, once stale, so that import is listed as well as done.
TEST(KillAndRestart, ListLockLeftByAKilledProgramIsTakenOver)
{
    Executor x;
    ASSERT_TRUE(x.init());
    QString earlierUuid;
    const QString earlier = importedClip(x, QStringLiteral("Earlier"), earlierUuid);
    ASSERT_FALSE(earlier.isEmpty());
    EXPECT_EQ(x.terminate(), 0);
    const QString list = x.db() + QStringLiteral("/db_content.xml");
    const QString lock = x.db() + QStringLiteral("/db_content.lock");
    const QByteArray listed = tavrel::test::readAll(list);
    ASSERT_TRUE(QFile::rename(list, lock));
    waitUntilStale(lock);

    ASSERT_TRUE(x.start());
    // The start reads the list before its first task check.
    ASSERT_TRUE(x.waitFor([&] { return QFileInfo::exists(list) && !QFileInfo::exists(lock); }, 60000))
        << "the start left the list locked";
    EXPECT_EQ(tavrel::test::readAll(list), listed);

    ASSERT_TRUE(QFile::rename(list, lock));
    const QString movie = h264Movie(x.root() + QStringLiteral("/later.mov"), 6);
    ASSERT_FALSE(movie.isEmpty());
    const QString laterUuid = newUuid();
    QString error;
    const TaskOnDisk later = readTask(writeImportTask(
        x, movie, QStringLiteral("Default H264"), QStringLiteral("Later"), laterUuid, SourceKind::File, &error));
    ASSERT_FALSE(later.file.isEmpty()) << error.toStdString();
    ASSERT_TRUE(x.waitFor([&] { return lastStatusIs(later.report, QStringLiteral("Done")); }, kRunMs))
        << dump(statusLines(later.report));
    ASSERT_TRUE(x.waitForClipListed(laterUuid, 60000)) << "done, but not listed";
    EXPECT_TRUE(tavrel::test::readAll(list).contains(earlierUuid.toLatin1()));
    EXPECT_FALSE(QFileInfo::exists(lock));
    EXPECT_EQ(x.terminate(), 0);
    EXPECT_EQ(x.sanitizerReports().toStdString(), std::string());
}

// The executor killed once its import is done, inside the rewrite of the
// list that lists the new clip: the lock it leaves holds the list without
// that clip, which is whole in its folder. The next start, once the lock is
// stale, takes it over and lists the clip beside the earlier one.
TEST(KillAndRestart, ClipDoneWhenKilledInsideItsListingIsListedAtTheNextStart)
{
    Executor x;
    ASSERT_TRUE(x.init());
    QString earlierUuid;
    ASSERT_FALSE(importedClip(x, QStringLiteral("Earlier"), earlierUuid).isEmpty());
    const QString list = x.db() + QStringLiteral("/db_content.xml");
    const QString lock = x.db() + QStringLiteral("/db_content.lock");
    TaskOnDisk later;
    bool inside = false;
    // The kill lands inside the listing unless the program is faster than
    // the kill: then the clip is listed, and another import is tried.
    for (int attempt = 0; attempt < 3 && !inside; ++attempt) {
        if (!x.isRunning())
            ASSERT_TRUE(x.start());
        const QString movie = h264Movie(x.root() + QStringLiteral("/later%1.mov").arg(attempt), 6);
        ASSERT_FALSE(movie.isEmpty());
        QString error;
        later = readTask(writeImportTask(
            x, movie, QStringLiteral("Default H264"), QStringLiteral("Later"), newUuid(), SourceKind::File, &error));
        ASSERT_FALSE(later.file.isEmpty()) << error.toStdString();
        ASSERT_TRUE(killAtListLockAfterDone(x, later.report, kRunMs)) << dump(statusLines(later.report));
        x.kill();
        inside = QFileInfo::exists(lock) && !QFileInfo::exists(list)
            && !tavrel::test::readAll(lock).contains(later.uuid.toLatin1());
    }
    ASSERT_TRUE(inside) << "never killed inside the listing";
    myCDB whole;
    EXPECT_TRUE(whole.loadFolder(4, finalClipFolder(x, later))) << "the clip done is not whole";

    waitUntilStale(lock);
    ASSERT_TRUE(x.start());
    ASSERT_TRUE(x.waitFor([&] { return QFileInfo::exists(list) && !QFileInfo::exists(lock); }, 60000))
        << "the start left the list locked";
    EXPECT_TRUE(tavrel::test::readAll(list).contains(earlierUuid.toLatin1()));
    EXPECT_TRUE(tavrel::test::readAll(list).contains(later.uuid.toLatin1())) << "done, but not listed";
    expectClipInDatabase(x.db(), later.uuid);
    EXPECT_EQ(x.terminate(), 0);
    EXPECT_EQ(x.sanitizerReports().toStdString(), std::string());
}

// Another program deletes the task file of a running import: the executor
// stops the import as a cancel does and goes on with the next task; the
// task ends "Cancelled" and its working folder is gone.
TEST(KillAndRestart, RemovedTaskFileCancelsTheRunningImport)
{
    Executor x;
    ASSERT_TRUE(x.init());
    const QString longer = transportStream(x.root() + QStringLiteral("/longer.ts"), 48, QStringLiteral("320x240"));
    ASSERT_FALSE(longer.isEmpty());
    QString error;
    const TaskOnDisk removed = readTask(writeImportTask(x, longer, QStringLiteral("Default JP2K 250Mbps"),
        QStringLiteral("Removed"), newUuid(), SourceKind::File, &error));
    ASSERT_FALSE(removed.file.isEmpty()) << error.toStdString();

    ASSERT_TRUE(x.start());
    ASSERT_TRUE(x.waitFor([&] { return runningWithPercentage(removed.report); }, kRunMs))
        << dump(statusLines(removed.report));
    ASSERT_TRUE(QFile::remove(removed.file));
    ASSERT_TRUE(x.waitFor([&] { return lastStatusIs(removed.report, QStringLiteral("Cancelled")); }, kRunMs))
        << dump(statusLines(removed.report)) << x.sanitizerReports().toStdString();
    EXPECT_TRUE(x.waitFor([&] { return !QFileInfo::exists(tempClipFolder(x, removed)); }, kRunMs));
    EXPECT_FALSE(QFileInfo::exists(finalClipFolder(x, removed)));

    // The executor runs on: a later task is done.
    const QString next = h264Movie(x.root() + QStringLiteral("/next.mov"), 6);
    ASSERT_FALSE(next.isEmpty());
    const QString nextUuid = newUuid();
    const TaskOnDisk after = readTask(writeImportTask(
        x, next, QStringLiteral("Default H264"), QStringLiteral("Next"), nextUuid, SourceKind::File, &error));
    ASSERT_FALSE(after.file.isEmpty()) << error.toStdString();
    ASSERT_TRUE(x.waitFor([&] { return lastStatusIs(after.report, QStringLiteral("Done")); }, kRunMs))
        << dump(statusLines(after.report));
    EXPECT_TRUE(lastStatusIs(removed.report, QStringLiteral("Cancelled"))) << dump(statusLines(removed.report));
    EXPECT_EQ(x.terminate(), 0);
    EXPECT_EQ(x.sanitizerReports().toStdString(), std::string());
}

} // namespace

} // namespace killrestart_test_unit
