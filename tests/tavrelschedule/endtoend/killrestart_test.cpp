// The program killed during a conversion and started again: the database
// keeps only whole clips, the task reads as crashed, and the task commands
// another program writes bring it to an end.

#include "checks.h"
#include "harness.h"
#include "media.h"

#include "settings/settings.h"
#include "tasks/task.h"
#include "testutil.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QUuid>

#include <gtest/gtest.h>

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
    // The half clip goes with the repair; the work folder stays.
    EXPECT_FALSE(QFileInfo::exists(tempClipFolder(x, t))) << "the half clip stayed";
    EXPECT_TRUE(QFileInfo(x.db() + QStringLiteral("_tMp")).isDir());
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
// list leaves it: the executor's start takes it over and puts the list
// back; one left while it runs is taken over when it lists its next clip,
// so that import is listed as well as done.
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
