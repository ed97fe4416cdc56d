// The status setters the workers call: from several threads the changes
// reach the task list on the GUI thread in the order they were made; a call
// made before the list was reloaded changes nothing.

#include "tasklist_fixture.h"

#include <QThread>

#include <mutex>

namespace statussetters_test_unit {

using namespace tavrel::test;

namespace {

using StatusSetters = TaskListShellTest;

TEST_F(StatusSetters, CallsFromSeveralThreadsArriveInOrder)
{
    const QStringList ids { "1001", "1002", "1003", "1004" };
    QStringList stepPaths;
    for (const QString &id : ids)
        stepPaths << writeStep({ .identifier = id, .type = QStringLiteral("Transfer") });
    TestWindow w(0);
    load(w);
    ASSERT_EQ(w.taskManager().fullTaskCount(), 4);

    // Each thread runs one job: its own entry and step, many changes in a row.
    std::mutex order;
    QString lastShared;
    std::vector<std::unique_ptr<QThread>> threads;
    for (int n = 0; n < ids.size(); ++n) {
        threads.emplace_back(QThread::create([&, n] {
            for (int k = 0; k < 200; ++k) {
                const QString text = QStringLiteral("%1:%2").arg(n).arg(k);
                w.setFullTaskStatus(ids[n], text);
                w.setTaskStatus(stepPaths[n], text);
                // One entry all threads write to, in an order recorded here.
                std::lock_guard<std::mutex> g(order);
                w.setFullTaskStatus(ids[0], text);
                lastShared = text;
            }
        }));
    }
    for (auto &t : threads)
        t->start();
    for (auto &t : threads)
        ASSERT_TRUE(t->wait(30000));
    // Nothing is applied on the workers' threads.
    EXPECT_EQ(entry(w, ids[1])->status, QStringLiteral("Pending"));
    QTest::qWait(50);
    QCoreApplication::processEvents();
    EXPECT_EQ(entry(w, ids[0])->status, lastShared);
    for (int n = 1; n < ids.size(); ++n) {
        EXPECT_EQ(entry(w, ids[n])->status, QStringLiteral("%1:199").arg(n));
        EXPECT_EQ(w.taskManager().findTask(stepPaths[n])->status, QStringLiteral("%1:199").arg(n));
    }
}

TEST_F(StatusSetters, StaleUnknownAndEmptyAddressesChangeNothing)
{
    const QString step = writeStep({ .identifier = QStringLiteral("2001") });
    writeStep({ .identifier = QStringLiteral("2002") });
    TestWindow w(0);
    load(w);
    ASSERT_EQ(w.taskManager().fullTaskCount(), 2);

    std::unique_ptr<QThread> worker(QThread::create([&] {
        w.setFullTaskStatus(QStringLiteral("2001"), QStringLiteral("Running"));
        w.setTaskStatus(step, QStringLiteral("Running"));
    }));
    worker->start();
    ASSERT_TRUE(worker->wait(10000));
    load(w); // the list is reloaded before the changes arrive
    QTest::qWait(50);
    EXPECT_EQ(entry(w, QStringLiteral("2001"))->status, QStringLiteral("Pending"));
    EXPECT_EQ(w.taskManager().findTask(step)->status, QStringLiteral("Pending"));

    w.setFullTaskStatus(QString(), QStringLiteral("Failed"));
    w.setFullTaskStatus(QStringLiteral("9999"), QStringLiteral("Failed"));
    w.setTaskStatus(QString(), QStringLiteral("Failed"));
    w.setTaskStatus(tasks + QStringLiteral("/other.xml"), QStringLiteral("Failed"));
    QTest::qWait(50);
    for (int i = 0; i < w.taskManager().fullTaskCount(); ++i) {
        EXPECT_EQ(w.taskManager().fullTaskAt(i)->status, QStringLiteral("Pending"));
        EXPECT_EQ(w.taskManager().fullTaskAt(i)->taskAt(0)->status, QStringLiteral("Pending"));
    }
    // A current call from the GUI thread applies at once.
    w.setFullTaskStatus(QStringLiteral("2002"), QStringLiteral("Done"));
    EXPECT_EQ(entry(w, QStringLiteral("2002"))->status, QStringLiteral("Done"));
}

TEST_F(StatusSetters, WaitWhileTheListIsHeldElsewhere)
{
    writeStep({ .identifier = QStringLiteral("3001") });
    TestWindow w(0);
    load(w);
    w.taskManager().lock().lock();
    w.setFullTaskStatus(QStringLiteral("3001"), QStringLiteral("Running"));
    QTest::qWait(60);
    EXPECT_EQ(entry(w, QStringLiteral("3001"))->status, QStringLiteral("Pending"));
    w.taskManager().lock().unlock();
    EXPECT_TRUE(QTest::qWaitFor([&] { return entry(w, QStringLiteral("3001"))->status == QStringLiteral("Running"); }, 5000));
}

} // namespace

} // namespace statussetters_test_unit
