// The task page while a running job's report advances as a worker writes
// it: the progress bar grows and the remaining time falls (pictures saved
// when TAVREL_SCREENSHOT_DIR is set).

#include "taskpane_fixture.h"

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QDeadlineTimer>
#include <QThread>

namespace taskpane_test {

// Works the real path from report file to screen: the job's report is rewritten three times, and
// after each write the loop waits for the status job to bring the new text into the row. The cell
// texts and the pixels of the progress cell are then compared.
TEST_F(TaskPaneTest, TaskPageShotsWhileAJobAdvances)
{
    const TpStep running { .title = QStringLiteral("Evening news"), .jobStatus = QStringLiteral("Running") };
    const TpStep waiting { .id = QStringLiteral("20261217010000002"),
        .uuid = QStringLiteral("0d3c6a3e-5f0e-4a44-9a55-000000000002"), .title = QStringLiteral("Feature film") };
    const QString path = write(running, QStringLiteral("running.xml"));
    // Only this call reloads the list, so both task files are loaded together, and the running job
    // already has its report.
    add(waiting, QStringLiteral("waiting.xml"));
    CFullTask *ft = job(path);
    ASSERT_NE(ft, nullptr);
    window->resize(1280, 860);
    for (int i = 0; i < window->tabWidget->count(); ++i)
        if (window->tabWidget->widget(i)->isAncestorOf(window->lvTask))
            window->tabWidget->setCurrentIndex(i);
    window->show();
    window->lvTask->setColumnWidth(0, 360);
    window->lvTask->setColumnWidth(3, 200);

    const struct Step {
        const char *progress;
        const char *remaining;
    } steps[] = { { "10 %", "00:09:00" }, { "45 %", "00:05:30" }, { "90 %", "00:01:00" } };
    CReport worker(jobReport(running), false);
    window->taskManager->startStatusJob();
    QImage previousBar;
    int n = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE(s.progress);
        worker.writeStatus(QStringLiteral("Encoding video..."), QLatin1String(s.progress),
            QLatin1String(s.remaining), QStringLiteral("Running"));
        // The task list's status job picks the line up.
        QDeadlineTimer deadline(30000);
        // The remaining time differs in each step, so its arrival marks the new line as read.
        // After 30 seconds the loop gives up and the checks below fail instead of hanging.
        while (!deadline.hasExpired() && job(path)->treeItem->text(4) != QLatin1String(s.remaining)) {
            QApplication::processEvents();
            QThread::msleep(20);
        }
        QApplication::processEvents();
        ft = job(path);
        EXPECT_EQ(ft->treeItem->text(3), QLatin1String(s.progress));
        EXPECT_EQ(ft->treeItem->text(4), QLatin1String(s.remaining));
        // The progress cell alone: its bar must have moved.
        QRect cell = window->lvTask->visualItemRect(ft->treeItem);
        // The left edge goes first: setLeft() keeps the right edge and so changes the width, which
        // setWidth() then fixes.
        cell.setLeft(window->lvTask->header()->sectionViewportPosition(3));
        cell.setWidth(window->lvTask->columnWidth(3));
        const QImage bar = window->lvTask->viewport()->grab(cell).toImage();
        // The first step has nothing to compare with; 45 % is compared with 10 %, then 90 % with
        // 45 %.
        if (!previousBar.isNull()) {
            EXPECT_NE(bar, previousBar);
        }
        previousBar = bar;
        const QByteArray folder = qgetenv("TAVREL_SCREENSHOT_DIR");
        if (!folder.isEmpty()) {
            EXPECT_TRUE(window->grab().save(
                QString::fromLocal8Bit(folder) + QStringLiteral("/task_pane_%1.png").arg(++n)));
        }
    }
    window->taskManager->waitStatusJob();
}

} // namespace taskpane_test
