// The task pane: expand state of jobs and steps, the selection that drives
// the task information, the context menu, the display filters, the
// current-user filter and reloads that never nest.

#include "taskpane_fixture.h"

#include <QApplication>
#include <QHeaderView>
#include <QSettings>
#include <QAbstractItemModel>
#include <QTimer>

namespace taskpane_test {

// A job with two transfer steps (child rows) and a plain import job.
class TaskPaneRows : public TaskPaneTest
{
protected:
    // Builds the rows the tests below share: a.xml and b.xml form one job, c.xml a second one. The
    // window is shown on the tab that holds the list, because some tests need real row positions.
    // The closing assertions let the tests use the step and job pointers without checking them
    // again.
    void SetUp() override
    {
        TaskPaneTest::SetUp();
        TpStep a { .id = QStringLiteral("20261217010000001"), .type = QStringLiteral("Import_and_transfer"),
            .title = QStringLiteral("Alpha") };
        // The copy keeps the identifier and UUID, which makes b a second step of the same job and
        // not a job of its own. Both types contain "ransfer", so both files get a TRANSFER element
        // with the local address.
        TpStep b = a;
        b.type = QStringLiteral("Transfer");
        TpStep c { .id = QStringLiteral("20261217010000002"),
            .uuid = QStringLiteral("0d3c6a3e-5f0e-4a44-9a55-000000000002"), .title = QStringLiteral("Beta") };
        write(a, QStringLiteral("a.xml"));
        write(b, QStringLiteral("b.xml"));
        // The two writes before this do not touch the list; add() reloads once, after all three
        // files exist.
        plainPath = add(c, QStringLiteral("c.xml"));
        transferPath = tasksFolder() + QStringLiteral("/b.xml");
        for (int i = 0; i < window->tabWidget->count(); ++i)
            if (window->tabWidget->widget(i)->isAncestorOf(window->lvTask))
                window->tabWidget->setCurrentIndex(i);
        window->show();
        QApplication::processEvents();
        ASSERT_NE(step(transferPath), nullptr);
        ASSERT_NE(step(transferPath)->treeItem, nullptr);
        ASSERT_NE(job(plainPath), nullptr);
    }
    QString plainPath;
    QString transferPath;
};

TEST_F(TaskPaneRows, JobsStayExpandedAndStepsRememberCollapse)
{
    CFullTask *transferJob = job(transferPath);
    QTreeWidgetItem *jobItem = transferJob->treeItem;
    // Expanding first makes the next call a real collapse, since a row that is already collapsed
    // would report no change. The job row must then spring back open, and the job's own flag must
    // agree with it.
    jobItem->setExpanded(true);
    jobItem->setExpanded(false);
    EXPECT_TRUE(jobItem->isExpanded());
    EXPECT_TRUE(transferJob->expanded);

    CTask *s = step(transferPath);
    s->treeItem->setExpanded(true);
    EXPECT_TRUE(s->itemExpanded);
    s->treeItem->setExpanded(false);
    EXPECT_FALSE(s->itemExpanded);
    // A reload keeps the step objects and so the collapsed row.
    window->pbRefreshTaskList->click();
    // The same pointer is expected back, not just an equal step: the flag lives in the step
    // object, and the two checks below still read through s.
    ASSERT_EQ(step(transferPath), s);
    EXPECT_FALSE(s->itemExpanded);
    EXPECT_FALSE(s->treeItem->isExpanded());
}

TEST_F(TaskPaneRows, SelectionSetsJobAndStepAndShowsItsInformation)
{
    // The information text follows the selection only while this flag is set, so the text checks
    // depend on it.
    window->logPaneVisible = true;
    CFullTask *plain = job(plainPath);
    CFullTask *transferJob = job(transferPath);
    CTask *transferStep = step(transferPath);
    struct Case {
        const char *what;
        QTreeWidgetItem *select; // null: clear the selection
        CFullTask *job;
        // A job row makes its job current but no step, while a step row sets both the step and the
        // job it belongs to.
        CTask *step;
        const char *shown; // a text the information must hold
    } cases[] = {
        { "job row", plain->treeItem, plain, nullptr, "Beta" },
        { "step row", transferStep->treeItem, transferJob, transferStep, "Transfer to ip: 127.0.0.1" },
        { "nothing", nullptr, nullptr, nullptr, nullptr },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.select)
            window->lvTask->setCurrentItem(c.select);
        else
            window->lvTask->clearSelection();
        EXPECT_EQ(window->taskManager->selectedFullTask(), c.job);
        EXPECT_EQ(window->taskManager->selectedTask(), c.step);
        if (c.shown) {
            EXPECT_TRUE(window->teLog->toPlainText().contains(QLatin1String(c.shown)))
                << window->teLog->toPlainText().toStdString();
        }
    }
    // A row that is not selected makes nothing current.
    window->lvTask->clearSelection();
    // The slot is called directly with rows that are not selected, as could happen when the
    // current row and the selection differ. Both a job row and a step row have to be ignored.
    window->selectTaskItem(plain->treeItem);
    EXPECT_EQ(window->taskManager->selectedFullTask(), nullptr);
    window->selectTaskItem(transferStep->treeItem);
    EXPECT_EQ(window->taskManager->selectedFullTask(), nullptr);
    EXPECT_EQ(window->taskManager->selectedTask(), nullptr);
}

TEST_F(TaskPaneRows, ContextMenuOnlyOverARow)
{
    QTreeWidget *tree = window->lvTask;
    CFullTask *plain = job(plainPath);
    tree->setCurrentItem(plain->treeItem);
    window->resize(1280, 860);
    QApplication::processEvents();
    // Two pixels above the bottom edge of the viewport. The window was enlarged so that the few
    // rows end above this point, and the assertion below confirms that no row is there.
    const QPoint empty(10, tree->viewport()->height() - 2);
    ASSERT_EQ(tree->itemAt(empty), nullptr);
    emit tree->customContextMenuRequested(empty);
    EXPECT_TRUE(window->menus.empty());
    // A request over empty space opens no menu and also leaves the earlier selection alone.
    EXPECT_EQ(window->taskManager->selectedFullTask(), plain);
    EXPECT_EQ(tree->selectedItems(), QList<QTreeWidgetItem *> { plain->treeItem });

    CTask *s = step(transferPath);
    const QPoint onStep = tree->visualItemRect(s->treeItem).center();
    // The signal carries a position in viewport coordinates, while the menu needs a global one.
    // The step is not selected beforehand, so the request itself has to select it before the menu
    // is used.
    emit tree->customContextMenuRequested(onStep);
    ASSERT_EQ(window->menus.size(), 1u);
    EXPECT_EQ(window->menus[0], tree->viewport()->mapToGlobal(onStep));
    EXPECT_EQ(window->taskManager->selectedTask(), s);
    EXPECT_TRUE(s->treeItem->isSelected());
}

TEST_F(TaskPaneRows, HidingAndShowingTheInformationRefreshesIt)
{
    window->logPaneVisible = true;
    window->gbTaskInformations->show();
    window->lvTask->setCurrentItem(job(plainPath)->treeItem);
    ASSERT_TRUE(window->teLog->toPlainText().contains(QLatin1String("Beta")));

    window->actionShow_Hide_log_information->trigger();
    EXPECT_FALSE(window->logPaneVisible);
    EXPECT_TRUE(window->gbTaskInformations->isHidden());
    EXPECT_FALSE(globalSettings().displayLog());
    // A new QSettings object reads the stored value itself, so this checks the saved text "0" and
    // not only the flag held by globalSettings().
    EXPECT_EQ(QSettings(QString::fromLatin1(CSettings::kOrganization), QString::fromLatin1(CSettings::kApplication))
                  .value(QStringLiteral("/settings/DisplayLog"))
                  .toString(),
        QStringLiteral("0"));

    // Hidden, the text does not follow the selection...
    window->lvTask->setCurrentItem(step(transferPath)->treeItem);
    EXPECT_FALSE(window->teLog->toPlainText().contains(QLatin1String("Transfer to ip")));
    // ...and shown again it is brought up to date.
    window->actionShow_Hide_log_information->trigger();
    EXPECT_TRUE(window->logPaneVisible);
    EXPECT_FALSE(window->gbTaskInformations->isHidden());
    EXPECT_TRUE(globalSettings().displayLog());
    EXPECT_TRUE(window->teLog->toPlainText().contains(QLatin1String("Transfer to ip")));
}

// The name column takes the longest job name whenever the list is filled,
// within the view.
TEST_F(TaskPaneRows, NameColumnFitsTheLongestJobName)
{
    window->resize(1311, 860);
    QApplication::processEvents();
    TpStep d { .id = QStringLiteral("20261217010000003"), .uuid = QStringLiteral("0d3c6a3e-5f0e-4a44-9a55-000000000003"),
        .title = QStringLiteral("Feature presentation of the harbour lights festival") };
    const QString path = add(d, QStringLiteral("d.xml"));
    ASSERT_NE(job(path), nullptr);
    QTreeWidgetItem *row = job(path)->treeItem;
    ASSERT_NE(row, nullptr);
    const QHeaderView *header = window->lvTask->header();
    // The bare text width is a lower limit, as indentation and margins take more room. The upper
    // limit below keeps a very long name from pushing the column past the view.
    const int needed = QFontMetrics(row->font(0)).horizontalAdvance(row->text(0));
    EXPECT_GE(header->sectionSize(0), needed) << row->text(0).toStdString();
    EXPECT_LE(header->sectionSize(0), window->lvTask->viewport()->width());
}

TEST_F(TaskPaneTest, DisplayFiltersAreStoredAsOneOrZero)
{
    struct Case {
        // Pointers to members let one loop cover all four actions, each paired with its stored key
        // and the getter that must agree with it.
        QAction *TpWindow::*action;
        const char *key;
        bool (CSettings::*flag)() const;
    } cases[] = {
        { &TpWindow::action_Display_warning_messages, "/settings/DisplayLogWarning", &CSettings::displayLogWarning },
        { &TpWindow::action_Display_information_messages, "/settings/DisplayLogInfo", &CSettings::displayLogInfo },
        { &TpWindow::action_Display_error_messages, "/settings/DisplayLogError", &CSettings::displayLogError },
        { &TpWindow::actionDisplay_only_tasks_from_current_user, "/settings/DisplayOnlyTasksForCurrentUser",
            &CSettings::displayOnlyTasksForCurrentUser },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        QAction *action = (*window).*c.action;
        for (bool on : { true, false }) {
            // Setting the opposite first guarantees a change whatever the state was, as an action
            // signals only when its state changes. For example, an action that starts checked goes
            // off and on again for the first pass and must store "1"; the second pass turns it off
            // and must store "0".
            action->setChecked(!on);
            action->setChecked(on);
            const QSettings store(QString::fromLatin1(CSettings::kOrganization),
                QString::fromLatin1(CSettings::kApplication));
            EXPECT_EQ(store.value(QLatin1String(c.key)).toString(), on ? QStringLiteral("1") : QStringLiteral("0"));
            EXPECT_EQ((globalSettings().*c.flag)(), on);
        }
    }
}

TEST_F(TaskPaneTest, OnlyTasksFromThisHostHidesOtherHostsJobsButKeepsThem)
{
    // With no issuer given, the task file gets this computer's host name, which is what makes the
    // job count as the current user's own.
    TpStep mine { .title = QStringLiteral("Mine") };
    TpStep theirs { .id = QStringLiteral("20261217010000009"),
        .uuid = QStringLiteral("0d3c6a3e-5f0e-4a44-9a55-000000000009"), .issuer = QStringLiteral("OTHER-PC"),
        .title = QStringLiteral("Theirs") };
    const QString minePath = add(mine, QStringLiteral("mine.xml"));
    const QString theirsPath = add(theirs, QStringLiteral("theirs.xml"));
    ASSERT_NE(job(theirsPath), nullptr);
    // Switching on and off again starts the test from a known state, whatever the stored setting
    // was, and shows that the filter can be undone.
    window->actionDisplay_only_tasks_from_current_user->setChecked(true);
    window->actionDisplay_only_tasks_from_current_user->setChecked(false);
    EXPECT_FALSE(job(theirsPath)->treeItem->isHidden());

    window->actionDisplay_only_tasks_from_current_user->setChecked(true);
    EXPECT_TRUE(job(theirsPath)->treeItem->isHidden());
    EXPECT_FALSE(job(minePath)->treeItem->isHidden());
    // The filter hides only the row; the other host's job stays in the task manager and is still
    // counted.
    EXPECT_EQ(window->taskManager->fullTaskCount(), 2);

    window->actionDisplay_only_tasks_from_current_user->setChecked(false);
    EXPECT_FALSE(job(theirsPath)->treeItem->isHidden());
}

// While a reload runs, Refresh is off and the timers are stopped; another
// reload asked for then (by Refresh or by the folder watch) runs after it,
// not inside it, and picks up what changed meanwhile.
TEST_F(TaskPaneTest, ReloadsNeverNest)
{
    window->createTimers();
    // The timers have to be running beforehand, or finding them stopped during the load would
    // prove nothing.
    window->change_timer_state(true);
    // Written without a reload, so the click below is what loads it and inserts the first row.
    write(TpStep {}, QStringLiteral("first.xml"));
    const TpStep later { .id = QStringLiteral("20261217010000005"),
        .uuid = QStringLiteral("0d3c6a3e-5f0e-4a44-9a55-000000000005") };

    int calls = 0;
    bool buttonOffDuring = false;
    bool timersOffDuring = false;
    bool stillOffAfterNested = false;
    QString laterPath;
    // A row appears while the first load runs.
    QObject::connect(window->lvTask->model(), &QAbstractItemModel::rowsInserted, window.get(), [&] {
        // Only the first insertion counts. The reload that follows inserts rows as well and must
        // not ask for yet another one.
        if (++calls != 1)
            return;
        buttonOffDuring = !window->pbRefreshTaskList->isEnabled();
        timersOffDuring = !window->eventTimer->isActive() && !window->connectionTimer->isActive();
        laterPath = write(later, QStringLiteral("later.xml"));
        // Both ways of asking for a reload are tried from inside the running one: the button's
        // slot, called directly because the button is off, and the task manager's signal.
        window->on_pbRefreshTaskList_clicked();
        emit window->taskManager->updated_tasklist();
        // A nested reload that ran to its end would have switched the button and the timer on
        // again, so finding them still off shows that both requests were put off.
        stillOffAfterNested = !window->pbRefreshTaskList->isEnabled() && !window->eventTimer->isActive();
    });
    window->pbRefreshTaskList->click();
    ASSERT_GE(calls, 1);
    EXPECT_TRUE(buttonOffDuring);
    EXPECT_TRUE(timersOffDuring);
    EXPECT_TRUE(stillOffAfterNested);
    // No events are processed between the click and these checks, so the postponed reload has to
    // be finished, and the button and timers restored, by the time click() returns.
    EXPECT_TRUE(window->pbRefreshTaskList->isEnabled());
    EXPECT_TRUE(window->eventTimer->isActive());
    EXPECT_NE(window->taskManager->findTask(laterPath), nullptr);
}

} // namespace taskpane_test
