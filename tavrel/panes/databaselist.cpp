// The clip list of the database pane: the clips' selected flags and the
// current clip kept in step with the tree, the context menu, the actions of
// removal, properties, export and merge, the refresh, the thumbnail column
// and the thumbnails made for clips that have none.

#include "shell/mainwindow.h"

#include "panetable.h"
#include "clipdb/dbmanager.h"
#include "gui/prompts.h"
#include "media/thumbnail.h"
#include "settings/settings.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QMenu>
#include <QMouseEvent>

namespace
{

bool isPendingOrRunning(const QString &status)
{
    return status == QLatin1String("Pending") || status == QLatin1String("Running");
}

// A right press leaves the selection to the context menu, which adds the
// row under the pointer; the view alone would replace a multi-selection.
class RightPressKeepsSelection : public QObject
{
public:
    using QObject::QObject;

protected:
    // Returning true swallows the event before the view can change its selection. The context menu
    // still opens, because Qt delivers its request as a separate event. The cast is valid since
    // both event types tested carry a QMouseEvent.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)
            return static_cast<QMouseEvent *>(event)->button() == Qt::RightButton;
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void MainWindow::connectDatabaseListActions()
{
    // Mouse events of an item view arrive at its viewport, so the filter is installed there. The
    // list is the filter's parent and deletes it.
    lwDb->viewport()->installEventFilter(new RightPressKeepsSelection(lwDb));
    const struct {
        // Member pointers let one table name both action and handler; they are applied to this
        // window in the loop below.
        QAction *Ui_MainWindow::*action;
        void (MainWindow::*handler)();
    } forwards[] = {
        { &Ui_MainWindow::action_Remove_database, &MainWindow::on_pbRemoveSelectionFromDb_clicked },
        { &Ui_MainWindow::action_Properties, &MainWindow::OnProperties },
        { &Ui_MainWindow::action_Merge, &MainWindow::OnMerge },
        { &Ui_MainWindow::action_Export, &MainWindow::on_pbExport_clicked },
    };
    for (const auto &f : forwards)
        connect(this->*f.action, &QAction::triggered, this, f.handler);
}

void MainWindow::on_pbMerge_clicked()
{
    OnMerge();
}

// Finds the clip by comparing item pointers along the clip list. Callers must expect null: without
// a database, without an item, or for a row that is not a clip's own item.
myCDB *MainWindow::clipOfRow(const QTreeWidgetItem *item) const
{
    if (!dbManager || !item)
        return nullptr;
    for (int i = 0; i < dbManager->clipCount(); ++i) {
        myCDB *clip = dbManager->itemAt(i);
        if (clip && clip->m_treeItem == item)
            return clip;
    }
    return nullptr;
}

void MainWindow::on_lwDb_itemClicked(QTreeWidgetItem *item, int)
{
    if (!item)
        return;
    if (myCDB *clip = clipOfRow(item)) {
        // treeWidget() is null for an item that is not in a tree, and such an item never counts as
        // selected.
        clip->m_selected = item->treeWidget() && item->isSelected();
        // A click that deselects leaves the current clip alone here;
        // on_lwDb_itemSelectionChanged() is where a deselected current clip is dropped.
        if (clip->m_selected)
            dbManager->setCurrent(clip);
    }
    updateUiState();
}

void MainWindow::on_lwDb_itemSelectionChanged()
{
    if (!dbManager)
        return;
    const myCDB *current = dbManager->current();
    // The old current clip is dropped before the loop, so that the loop can pick a successor. With
    // B current among A, B and C, changing the selection to A and C makes A current, the first
    // selected in list order. A current clip that is still selected stays.
    if (current && (!current->m_treeItem || !current->m_treeItem->treeWidget() || !current->m_treeItem->isSelected()))
        dbManager->setCurrent(nullptr);
    for (int i = 0; i < dbManager->clipCount(); ++i) {
        myCDB *clip = dbManager->itemAt(i);
        if (!clip)
            continue;
        clip->m_selected = clip->m_treeItem && clip->m_treeItem->treeWidget() && clip->m_treeItem->isSelected();
        if (clip->m_selected && !dbManager->current())
            dbManager->setCurrent(clip);
    }
    updateUiState();
}

void MainWindow::runDatabaseMenu(const QPoint &globalPos)
{
    databaseMenu->exec(globalPos);
}

void MainWindow::on_lwDb_customContextMenuRequested(const QPoint &pos)
{
    const QPoint global = lwDb->viewport()->mapToGlobal(pos);
    // itemAt() expects viewport coordinates, which is what pos holds; the menu needs the global
    // position computed above. A request over empty space opens no menu.
    QTreeWidgetItem *item = lwDb->itemAt(pos);
    if (!item)
        return;
    // The view never saw the right press, so the row is selected here. The click handler then
    // makes its clip current before the menu opens, and the menu's actions find that state ready.
    item->setSelected(true);
    on_lwDb_itemClicked(item, 0);
    runDatabaseMenu(global);
}

void MainWindow::UpdateCollapseExpandStateDb(QTreeWidgetItem *item, bool expanded)
{
    // Rows without a clip are ignored; for the others the state is remembered in the clip, apart
    // from the tree item.
    if (myCDB *clip = clipOfRow(item))
        clip->m_expanded = expanded;
}

void MainWindow::on_lwDb_itemExpanded(QTreeWidgetItem *item)
{
    UpdateCollapseExpandStateDb(item, true);
}

void MainWindow::on_lwDb_itemCollapsed(QTreeWidgetItem *item)
{
    UpdateCollapseExpandStateDb(item, false);
}

void MainWindow::on_lwDb_itemDoubleClicked(QTreeWidgetItem *item, int)
{
    if (!item || !(item->flags() & Qt::ItemIsEnabled))
        return;
    if (item->treeWidget())
        item->setExpanded(!item->isExpanded());
    myCDB *clip = clipOfRow(item);
    if (!clip)
        return;
    dbManager->setCurrent(clip);
    // The timers stay paused for as long as the properties are being edited.
    change_timer_state(false);
    editClipProperties(clip->m_entry.m_folder);
    change_timer_state(true);
}

void MainWindow::on_pbRefreshDb_clicked()
{
    if (!dbManager)
        return;
    // The message boxes below run their own event loops; a disabled button keeps a second refresh
    // from starting meanwhile.
    pbRefreshDb->setEnabled(false);
    change_timer_state(false);
    bool busy = false;
    for (int i = 0; taskManager && !busy && i < taskManager->fullTaskCount(); ++i) {
        const CFullTask *job = taskManager->fullTaskAt(i);
        if (!job)
            continue;
        busy = isPendingOrRunning(job->status);
        // A job that is itself neither pending nor running still blocks the refresh when one of
        // its transfer steps is. Both loops stop at the first such find.
        for (int s = 0; !busy && s < job->taskCount(); ++s) {
            const CTask *step = job->taskAt(s);
            busy = step && step->isTransfer() && isPendingOrRunning(step->status);
        }
    }
    if (busy) {
        // Refused: the list stays as it is, unscanned.
        gui::critical(nullptr, panes::kMessageTitle,
            tr("Error: Cannot refresh database. Application has detected pending/running tasks"), QMessageBox::Ok);
    } else {
        const int answer = gui::askButtons(this, QMessageBox::Warning, panes::kMessageTitle,
            tr("Please be sure that there is no activity related to the current database"),
            { tr("&Ok"), tr("&Cancel") });
        // The answer is the index of the button, so 0 is Ok. It decides only whether the list is
        // cleared first; load() follows either answer.
        if (answer == 0)
            dbManager->clearGuarded();
        dbManager->load(globalSettings().databaseFolder(), nullptr, this, true);
    }
    // Runs on each path, even after a refusal, and before the timers resume.
    checkClipUniqueness();
    change_timer_state(true);
    pbRefreshDb->setEnabled(true);
}

void MainWindow::myon_updated_dblist()
{
    // Unlike the refresh button, this reload asks nothing, does not look at the tasks and does not
    // clear the list first.
    if (!dbManager)
        return;
    change_timer_state(false);
    dbManager->load(QString(), nullptr, this, false);
    checkClipUniqueness();
    change_timer_state(true);
}

void MainWindow::on_action_Show_Hide_thumbnails_toggled(bool)
{
    const QString value =
        action_Show_Hide_thumbnails->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
    globalSettings().setValue(QStringLiteral("/settings/DisplayThumbnails"), value);
    globalSettings().setDisplayThumbnails(value == QLatin1String("1"));
    const bool show = globalSettings().displayThumbnails();
    lwDb->setColumnHidden(0, !show);
    if (show) {
        // During startup the setting may be applied without moving the user to the database tab;
        // later, switching thumbnails on brings that tab to the front.
        if (startupDone)
            tabWidget->setCurrentIndex(1);
        createMissingThumbnails();
    }
    if (dbManager)
        dbManager->setShowThumbnails(show);
    // The filter is applied again with the criteria now set in the filter box, after the thumbnail
    // setting has reached the manager.
    applyDatabaseFilter();
}

void MainWindow::createMissingThumbnails()
{
    // The flag is set by either answer, so the question appears once and later calls return here
    // at once. It stays unset while no clip lacks a picture, and a later call may then still ask.
    if (thumbnailQuestionAsked || !dbManager)
        return;
    for (int i = 0; i < dbManager->clipCount(); ++i) {
        myCDB *clip = dbManager->itemAt(i);
        if (!clip)
            continue;
        // The name comes from the clip's description: only a plain file name
        // inside the clip folder is written.
        const QString &name = clip->m_thumbnailName;
        if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
            name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        const QString path = clip->m_entry.m_folder + QLatin1Char('/') + name;
        // A picture that already exists is left as it is, and a missing clip folder is skipped,
        // not created.
        if (!QFileInfo(clip->m_entry.m_folder).isDir() || QFileInfo::exists(path))
            continue;
        // Asked only at the first clip that needs a picture. Yes holds for the rest of this loop:
        // with clips 2 and 5 lacking one, the question comes at clip 2 and clip 5 is handled
        // without it.
        if (!thumbnailQuestionAsked) {
            const QMessageBox::StandardButton answer = gui::question(this, panes::kMessageTitle,
                tr("Do you want %1 create missing thumbnails for database clips ?").arg(panes::kMessageTitle),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
            thumbnailQuestionAsked = true;
            if (answer != QMessageBox::Yes)
                return;
        }
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // The source is the picture's path without its suffix: "db/clip1/clip1.png" gives
        // "db/clip1/clip1".
        QString source = path;
        source.remove(QStringLiteral(".png"));
        CThumbnail maker;
        // A failure is passed over silently and the loop goes on with the next clip; only a saved
        // picture is loaded and its row refreshed.
        if (maker.saveThumbnail(source, path, clip->m_entry.m_media.enc_type, 0, &clip->m_entry.m_media, 240)) {
            clip->loadThumbnail();
            dbManager->refreshItem(clip);
        }
        // Qt stacks override cursors, so each set needs its own restore, whether or not the
        // picture could be saved.
        QApplication::restoreOverrideCursor();
    }
}
