// Drop-in folders as the real program watches them: what a dropped file's
// task ends with names what happened to it, in its report and its log.

#include "checks.h"
#include "harness.h"
#include "media.h"

#include "settings/settings.h"
#include "tasks/dropin.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QThread>


#include <gtest/gtest.h>

namespace dropincauses_test_unit {

namespace {

using namespace e2e;

// The task whose first input is `source`, matched by its text (a source
// that is gone has no canonical path to match).
TaskOnDisk taskOf(const Executor &x, const QString &source)
{
    for (const TaskOnDisk &t : tasksIn(x))
        if (t.source == source)
            return t;
    return {};
}

// A drop-in folder below the work root for each profile, in this order.
QStringList watchFolders(const Executor &x, const QStringList &profiles)
{
    CDropinManager dropins;
    QStringList folders;
    for (const QString &profile : profiles) {
        const QString folder = x.root() + QStringLiteral("/dropin/") + QString::number(folders.size());
        EXPECT_TRUE(QDir().mkpath(folder));
        CDropin d;
        d.folder = folder;
        d.profile = profile;
        dropins.append(d);
        folders << folder;
    }
    EXPECT_TRUE(dropins.save(globalSettings().dropinListFile(), QStringLiteral("DCP/PLX")));
    return folders;
}

} // namespace

// A dropped file taken as a task and gone before its run (removed while the
// task of a file dropped beside it runs): the run ends "Failed" with the
// system's cause on its last report line and in its log.
TEST(DropInCauses, AFileGoneBeforeItsRunIsReportedWithTheSystemsCause)
{
    Executor x;
    ASSERT_TRUE(x.init());
    // The folders are taken in their list's order and the tasks run in the
    // order they were written: the first file's task runs first.
    const QStringList folders = watchFolders(x, { QStringLiteral("Default H264"), QStringLiteral("Default MPEG2") });
    const QString first = folders[0] + QStringLiteral("/Trailer.mov");
    const QString gone = folders[1] + QStringLiteral("/Feature.ts");
    ASSERT_FALSE(h264Movie(first, 6).isEmpty());
    ASSERT_FALSE(transportStream(gone, 6, QStringLiteral("320x240")).isEmpty());
    ASSERT_TRUE(x.start());

    // Removed as soon as its task is written.
    ASSERT_TRUE(x.waitFor(
        [&] {
            if (taskOf(x, gone).file.isEmpty()) {
                QThread::msleep(5);
                return false;
            }
            return true;
        },
        kRunMs));
    const TaskOnDisk before = taskOf(x, first);
    ASSERT_FALSE(before.file.isEmpty()) << "the file dropped beside it has its task first";
    ASSERT_TRUE(QFile::remove(gone));

    ASSERT_TRUE(x.waitFor(
        [&] {
            const TaskOnDisk t = taskOf(x, gone);
            return finished(t.report) && finished(taskOf(x, first).report);
        },
        kRunMs));
    EXPECT_EQ(x.terminate(), 0);

    EXPECT_TRUE(lastStatusIs(taskOf(x, first).report, QStringLiteral("Done")));
    const TaskOnDisk t = taskOf(x, gone);
    const std::vector<Status> lines = statusLines(t.report);
    ASSERT_FALSE(lines.empty());
    const QString cause = QStringLiteral("Error: Cannot open file %1 : No such file or directory.").arg(gone);
    EXPECT_EQ(lines.back().status.toStdString(), "Failed") << dump(lines);
    EXPECT_EQ(lines.back().report.toStdString(), cause.toStdString()) << dump(lines);
    EXPECT_TRUE(QString::fromLocal8Bit(tavrel::test::readAll(t.log)).contains(cause))
        << tavrel::test::readAll(t.log).toStdString();
    EXPECT_EQ(x.sanitizerReports().toStdString(), std::string());
}

} // namespace dropincauses_test_unit
