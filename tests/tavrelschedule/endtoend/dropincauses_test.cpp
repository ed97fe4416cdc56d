// Drop-in folders as the real program watches them: what a dropped file's
// task ends with names what happened to it, in its report and its log.

#include "checks.h"
#include "harness.h"
#include "media.h"

#include "clipdb/cdb.h"
#include "settings/profile.h"
#include "settings/profilemanager.h"
#include "settings/settings.h"
#include "tasks/dropin.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <algorithm>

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

// A stereoscopic pair of transport streams, the left eye of 24 pictures and
// the right of 20, dropped into a folder whose profile pairs "_L" with "_R":
// the clip is cut to the shorter eye, and the task ends "Done " (done with
// warnings) with the check's warning, naming both eyes, in its report and in
// its log.
TEST(DropInCauses, APairCutToItsShorterEyeEndsDoneWithTheWarningInItsLog)
{
    Executor x;
    ASSERT_TRUE(x.init());
    {
        CProfileManager profiles;
        ASSERT_TRUE(profiles.load(globalSettings().profilesFolder(), QStringLiteral("DCP/PLX")));
        const CProfile *base = profiles.findProfile(QStringLiteral("Default MPEG2"));
        ASSERT_NE(base, nullptr);
        CProfile pair = *base;
        pair.m_name = QStringLiteral("Pair");
        pair.m_isDefault = false;
        pair.m_gop = QStringLiteral("I only");
        pair.m_useIdentifiers = true;
        pair.m_dual3dMethod = 0;
        pair.m_leftIdentifier = QStringLiteral("_L");
        pair.m_rightIdentifier = QStringLiteral("_R");
        ASSERT_TRUE(profiles.saveProfile(pair, true));
    }
    const QString folder = watchFolders(x, { QStringLiteral("Pair") }).first();
    const QString left = folder + QStringLiteral("/film_L.ts");
    const QString right = folder + QStringLiteral("/film_R.ts");
    ASSERT_FALSE(transportStream(x.root() + QStringLiteral("/film_L.ts"), 24, QStringLiteral("1920x1080")).isEmpty());
    ASSERT_FALSE(transportStream(x.root() + QStringLiteral("/film_R.ts"), 20, QStringLiteral("1920x1080")).isEmpty());
    ASSERT_TRUE(x.start());
    // Dropped whole, the right eye first.
    ASSERT_TRUE(QFile::rename(x.root() + QStringLiteral("/film_R.ts"), right));
    ASSERT_TRUE(QFile::rename(x.root() + QStringLiteral("/film_L.ts"), left));

    ASSERT_TRUE(x.waitFor(
        [&] {
            const TaskOnDisk t = taskOf(x, left);
            return !t.file.isEmpty() && finished(t.report);
        },
        kRunMs))
        << "tasks: " << tasksIn(x).size();
    EXPECT_EQ(x.terminate(), 0);

    const TaskOnDisk t = taskOf(x, left);
    const std::vector<Status> lines = statusLines(t.report);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().status.toStdString(), "Done ") << dump(lines);
    const QString warning = QStringLiteral(
        "Warning : The left eye film_L.ts has 24 pictures and the right eye film_R.ts 20: the pair is cut to 20 "
        "pictures.");
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const Status &l) { return l.report == warning; }))
        << dump(lines);
    const QString log = QString::fromLocal8Bit(tavrel::test::readAll(t.log));
    EXPECT_TRUE(log.contains(QStringLiteral("<font color=\"#ffaa00\">Import done. Warning ! Please check log file</font>")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("<font color=\"#ffaa00\">") + warning + QStringLiteral("</font>\r\n")))
        << log.toStdString();

    // Both eyes' pictures of the 20 pairs, as FFmpeg counts them.
    const QString clip = expectClipInDatabase(x.db(), t.uuid);
    ASSERT_FALSE(clip.isEmpty());
    myCDB description;
    ASSERT_TRUE(description.loadFolder(4, clip));
    EXPECT_EQ(description.m_entry.m_media.dual3d, 1);
    const QString video = clip + QLatin1Char('/') + description.m_entry.m_media.video_path;
    EXPECT_EQ(probe(video, { QStringLiteral("-count_packets"), QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                  QStringLiteral("-show_entries"), QStringLiteral("stream=nb_read_packets"), QStringLiteral("-of"),
                  QStringLiteral("csv=p=0") })
                  .split(',')
                  .first()
                  .toStdString(),
        "40");
    EXPECT_EQ(x.sanitizerReports().toStdString(), std::string());
}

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
