// Units, schedule and timecode offset chosen in the transfer dock reach the
// task files of a sending mode, and the task reader gives them back.

#include "todest_fixture.h"

#include "handoff.h"

#include "tasks/task.h"
#include "tasks/taskmanager.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>

namespace destination_handoff_test {

class DestinationHandoff : public ttsources_fixture::WindowTest
{
};

// Runs the whole path in one test: a source is analysed, gets units, a schedule and an offset
// through the dock's widgets, is written as task files and is read back with CTask.
TEST_F(DestinationHandoff, DockChoicesTravelInTheTaskFiles)
{
    // Mode and task type are set first because the source's constructor below is given both.
    window->m_qsMode = QStringLiteral("-db_sendto");
    window->m_qsTaskType = QStringLiteral("Transfer");
    // The final 1 marks the unit as connected. A click takes the tick off units that are not, and
    // the destinations would then stay empty.
    todest_fixture::addUnit(window->m_deviceManager, QStringLiteral("Hall"), QStringLiteral("one"),
        QStringLiteral("10.0.0.1"), todest_fixture::kDcp, 1);
    todest_fixture::addUnit(window->m_deviceManager, QStringLiteral("Hall"), QStringLiteral("two"),
        QStringLiteral("10.0.0.2"), todest_fixture::kDcp, 1);
    window->fillUnitsTree();

    const QString file = media + QStringLiteral("/show.ts");
    // A quarter of a second at 24 frames per second gives the 6 frames asked for.
    ASSERT_TRUE(tavrel::test::ffmpegOrFail({ "-f", "lavfi", "-i", "testsrc=size=1920x1080:rate=24:duration=0.25",
        "-c:v", "mpeg2video", "-frames:v", "6", "-f", "mpegts", file }));
    const CProfile *jp2k = window->m_profileManager.findProfile(QStringLiteral("Default JP2K 250Mbps"));
    ASSERT_NE(jp2k, nullptr);
    CMySource *source = new CMySource(file, jp2k, 1,
        window->m_dbManager.dbType(), nullptr, window->m_qsTaskType, window->m_qsMode);
    window->m_listSources.append(source);
    // Analysed, but its check fails until units are chosen.
    EXPECT_FALSE(source->analyse(QString(), true, 0));
    EXPECT_TRUE(source->errorText.contains(QStringLiteral("Error: Destination device list is null.")));
    source->title = QStringLiteral("Show");
    QString clipId = QStringLiteral("SHOW0001");
    source->setClipId(clipId);
    // The row comes first, since the ticking and selecting below go through source->listItem.
    window->addSourceItem(0);
    source->listItem->setCheckState(0, Qt::Checked);
    source->listItem->setSelected(true);
    // A click in the units tree changes nothing without a current source, and then reaches the
    // sources that are both ticked and selected; this one is made all three.
    window->m_iCurrentSource = 0;
    window->showDestinationSettings();

    // The offset box only opens once the source has a unit to send to.
    window->updateEncodingOptionsView();
    EXPECT_FALSE(window->gbTransferDestOptions->isEnabled());
    for (const char *unit : { "one", "two" }) {
        QTreeWidgetItem *item = todest_fixture::unitItem(window->lvUnits, QString::fromLatin1(unit));
        ASSERT_NE(item, nullptr);
        // Setting the check state from code emits no itemClicked, so the slot is called by hand,
        // once per unit.
        item->setCheckState(0, Qt::Checked);
        window->on_lvUnits_itemClicked(item, 0);
    }
    ASSERT_EQ(source->transfer.destinations, (QStringList { "10.0.0.1", "10.0.0.2" }));
    EXPECT_FALSE(source->errorText.contains(QStringLiteral("Destination device list is null")));
    EXPECT_TRUE(window->gbTransferDestOptions->isEnabled());

    // click() toggles the box and emits clicked as a user would, whereas setChecked() would emit
    // only toggled.
    window->cbSchedule->click();
    // A fixed date in whole seconds, so it can be compared exactly after the trip through the
    // files.
    const QDateTime when(QDate(2031, 5, 6), QTime(7, 8, 9));
    window->EdDateTime->setDateTime(when);
    window->cbTimeCodeOffset->click();
    window->leTCOffset->setText(QStringLiteral("00:01:02:03"));
    // setText() does not emit editingFinished, and the offset is stored only on that signal.
    emit window->leTCOffset->editingFinished();

    const QString tasksFolder = profile.path() + QStringLiteral("/tasks");
    ASSERT_TRUE(QDir().mkpath(tasksFolder));
    tavreltransfer::HandoffTarget target;
    // The target only borrows these objects through pointers, so the window has to outlive it.
    target.sources = &window->m_listSources;
    target.mode = window->m_qsMode;
    target.db = &window->m_dbManager;
    target.tasks = &window->m_taskManager;
    target.profiles = &window->m_profileManager;
    target.tasksFolder = tasksFolder;
    target.profileListed = [this](const QString &name) {
        return window->m_profileManager.findProfile(name) != nullptr;
    };
    prompts.answerAllWith(QMessageBox::No);
    ASSERT_EQ(tavreltransfer::writeSourceTasks(target), tavreltransfer::HandoffResult::Written)
        << prompts.texts().join(QLatin1Char('\n')).toStdString();

    const QStringList files = QDir(tasksFolder).entryList({ QStringLiteral("*.xml") }, QDir::Files, QDir::Name);
    // Without this check an empty folder would pass the loop below without testing a single task.
    ASSERT_FALSE(files.isEmpty());
    QStringList addresses;
    for (const QString &f : files) {
        CTask task;
        ASSERT_TRUE(task.readTaskFile(tasksFolder + QLatin1Char('/') + f)) << f.toStdString();
        const TransferSettings &t = task.job.transfer;
        EXPECT_TRUE(t.scheduled);
        EXPECT_EQ(t.schedule, when);
        EXPECT_TRUE(t.z4OffsetSet);
        // Typed with a colon before the frames, the offset comes back with the comma of non-drop
        // timecode.
        EXPECT_EQ(t.z4Offset, QStringLiteral("00:01:02,03"));
        EXPECT_EQ(t.z4WriteMode, 0);
        addresses << t.destinations;
    }
    // Addresses are gathered over the files, then made unique and sorted, so the check does not
    // depend on how units are spread over tasks.
    addresses.removeDuplicates();
    addresses.sort();
    EXPECT_EQ(addresses, (QStringList { "10.0.0.1", "10.0.0.2" }));
}

} // namespace destination_handoff_test
