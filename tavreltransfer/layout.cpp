// The window's arrangement per start situation (mode, sources, unit clips)
// and the window-state file that remembers it per situation.

#include "mainwindow.h"

#include "gui/prompts.h"
#include "settings/listcolumns.h"
#include "settings/settings.h"

#include <QAction>
#include <QCloseEvent>
#include <QDockWidget>
#include <QFile>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QIcon>
#include <QSettings>

namespace {

// The key part that tells clips of Korvel and Z4 units from other sources.
QString remoteInfix(const CMySource *first)
{
    // Null and empty sources are ruled out before input 0 is asked for its type. Anything but a
    // "Remote" input gives an empty part, so such sources share one set of keys per mode.
    if (!first || first->inputCount() < 1 || first->sourceType(0) != QLatin1String("Remote"))
        return QString();
    return first->fileName(0).contains(QLatin1String("tcp://")) ? QStringLiteral("remote_z4_")
                                                                 : QStringLiteral("remote_korvel_");
}

} // namespace

QString MainWindow::windowStateFilePath()
{
    return QStringLiteral("%1/%2.ini").arg(globalSettings().settingsFolder(), QStringLiteral("TavrelTransfer"));
}

QString MainWindow::windowStateKeyPrefix(const QString &mode, int startSourceCount, const CMySource *first)
{
    if (startSourceCount == 0)
        return mode + QStringLiteral("1_");
    return mode + QStringLiteral("0_") + remoteInfix(first);
}

// Both steps are needed: with only the dock hidden, its View entry would still offer to bring it
// back.
void MainWindow::hideDockWithAction(QDockWidget *dock, QAction *action)
{
    dock->hide();
    action->setVisible(false);
}

// Hides what the mode does not use, then restores the stored state or falls back to a default
// arrangement. It reads the mode, the database type and the first source, so it has to follow
// init() and the building of the start sources.
void MainWindow::setupForMode()
{
    pbWarning->setIcon(QIcon(QStringLiteral(":/images/miniapply.png")));
    pbWarning->setText(tr("Error detected (Click me)"));
    fitErrorIndicator();

    const CMySource *first = m_listSources.isEmpty() ? nullptr : m_listSources.first();
    // The prefix only tells none from some, so 1 stands for any number of sources here.
    const QString prefix = windowStateKeyPrefix(m_qsMode, first ? 1 : 0, first);
    if (!first)
        dwSourceList->setWindowTitle(QString());

    const QString type = m_dbManager.dbType();
    QString title;
    if (!first) {
        title = tr("Profile manager [%1]").arg(type);
        hideDockWithAction(dwTransfer, actionTransfer_options);
        hideDockWithAction(dwSummary, actionSummary_window);
        hideDockWithAction(dwDrop, actionDrop_window);
        twSrcList->hide();
        gbTransferDestOptions->hide();
        actionRemove->setVisible(false);
    } else {
        dwDrop->resize(dwDrop->minimumSizeHint().expandedTo(dwDrop->minimumSize()));
        if (m_qsMode == QLatin1String("-db_sendto") || m_qsMode == QLatin1String("-cpl_sendto")) {
            title = tr("Send to VELMORA units");
            hideDockWithAction(dwProfile, actionProfile_encoding_options);
            hideDockWithAction(dwDrop, actionDrop_window);
            dwTransfer->raise();
            const bool z4 = type == QLatin1String("Z4_UNCOMPRESSED") || type == QLatin1String("Z4_HD");
            gbTransferDestOptions->setVisible(m_qsMode == QLatin1String("-db_sendto") && z4);
        } else if (m_qsMode == QLatin1String("-add_and_sendto")) {
            title = tr("Send to VELMORA units");
            actionTransfer_options->setVisible(true);
            dwTransfer->raise();
        } else if (m_qsMode == QLatin1String("-db_split") || m_qsMode == QLatin1String("-db_duplicate")) {
            title = m_qsMode == QLatin1String("-db_split") ? tr("Split [%1]").arg(type)
                                                             : tr("Duplicate [%1]").arg(type);
            hideDockWithAction(dwProfile, actionProfile_encoding_options);
            hideDockWithAction(dwDrop, actionDrop_window);
            hideDockWithAction(dwTransfer, actionTransfer_options);
            hideDockWithAction(dwSummary, actionSummary_window);
        } else {
            title = tr("Add to VELMORA database [%1]").arg(type);
            hideDockWithAction(dwTransfer, actionTransfer_options);
            // The count is checked first because input 0 is read right after it.
            if (first->inputCount() > 0 && first->sourceType(0) == QLatin1String("Remote")) {
                hideDockWithAction(dwDrop, actionDrop_window);
                if (!first->fileName(0).contains(QLatin1String("tcp://"))) {
                    hideDockWithAction(dwProfile, actionProfile_encoding_options);
                } else {
                    // A Z4 unit's clip is only re-encoded: the encoding page alone stays.
                    tabWidgetEncodingOptions->removeTab(m_iTabExtras);
                    // Pages go from the highest index down (4, 3, 2, 0), so that removing one does
                    // not shift those still to be removed. Page 1, the encoding page, is left, and
                    // the four steps bring m_iTabTrimming from 5 to 1.
                    for (int page : { m_iTabSequence, m_iTabScaling, m_iTabStereo, m_iTabInformation }) {
                        tabWidgetEncodingOptions->removeTab(page);
                        --m_iTabTrimming;
                    }
                    twSrcList->setColumnHidden(7, true);
                    twSrcList->setColumnHidden(6, true);
                }
            }
        }
    }

    updateErrorIndicator();
    setWindowTitle(title);
    updateEncodingOptionsView();
    fitColumnTitles(this);

    QSettings state(windowStateFilePath(), QSettings::IniFormat);
    // A missing key yields an empty array, which restoreGeometry() refuses, so the first start in
    // each situation takes this branch.
    if (!restoreGeometry(state.value(prefix + QStringLiteral("geometry")).toByteArray())) {
        // The three right-hand docks become tabs of one place.
        tabifyDockWidget(dwProfile, dwTransfer);
        tabifyDockWidget(dwTransfer, dwSummary);
        if (!first)
            addDockWidget(Qt::BottomDockWidgetArea, dwSourceList);
        // The sending modes open on their transfer options.
        if (first && (m_qsMode == QLatin1String("-db_sendto") || m_qsMode == QLatin1String("-cpl_sendto")
                || m_qsMode == QLatin1String("-add_and_sendto")))
            dwTransfer->raise();
        // Called once the docks are placed, because the size hint it starts from depends on their
        // arrangement.
        resizeForFirstStart();
    } else if (restoreState(state.value(prefix + QStringLiteral("windowState")).toByteArray(), 0)) {
        // Reached only when the dock state was accepted under version 0, the number closeEvent()
        // saves with; the two must be changed together.
        resize(state.value(prefix + QStringLiteral("windowSize")).toSize());
        // The restore may have shown or hidden docks, so the check marks are set from the docks.
        // isHidden() tells a dock's own state, whether or not the window itself is on screen.
        actionSummary_window->setChecked(!dwSummary->isHidden());
        actionTransfer_options->setChecked(!dwTransfer->isHidden());
        actionProfile_encoding_options->setChecked(!dwProfile->isHidden());
        actionSource_list->setChecked(!dwSourceList->isHidden());
        actionDrop_window->setChecked(!dwDrop->isHidden());
    }

    // Done after the restore, which could have shown the dock again; it therefore stays hidden in
    // every mode.
    dwDrop->hide();
    actionDrop_window->setVisible(false);
    setTabPosition(Qt::RightDockWidgetArea, QTabWidget::North);
}

void MainWindow::resizeForFirstStart()
{
    // Large enough for every control of the mode to show whole, within the
    // screen, and centred on it.
    if (QLayout *main = layout())
        main->activate();
    // The minimum size wins over the screen: a wish of 1500 x 900 on a 1280 x 720 area becomes
    // 1280 x 720, but a minimum width of 1400 would raise it to 1400 again.
    QSize wanted = sizeHint().expandedTo(minimumSizeHint());
    const QScreen *shown = screen() ? screen() : QGuiApplication::primaryScreen();
    if (shown) {
        const QRect room = shown->availableGeometry();
        wanted = wanted.boundedTo(room.size()).expandedTo(minimumSizeHint());
        resize(wanted);
        // rect() already has the new size, so the resize must come first. On an area of 1920 x
        // 1040 at the origin, a 1000 x 800 window moves to (959 - 499, 519 - 399) = (460, 120).
        move(room.center() - rect().center());
        return;
    }
    resize(wanted);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Off after a reset of the window positions, so that closing does not recreate the file just
    // deleted.
    if (m_bSaveWindowState) {
        const QString prefix = windowStateKeyPrefix(m_qsMode, m_iStartSourceCount,
            m_listSources.isEmpty() ? nullptr : m_listSources.first());
        // Written to a temporary file that replaces the old one (QSaveFile
        // inside QSettings), never in place; a failed write is not reported.
        QSettings state(windowStateFilePath(), QSettings::IniFormat);
        state.setAtomicSyncRequired(true);
        state.setValue(prefix + QStringLiteral("geometry"), saveGeometry());
        state.setValue(prefix + QStringLiteral("windowState"), saveState(0));
        // Stored beside the geometry because setupForMode() applies this size last, after the
        // docks are back in place.
        state.setValue(prefix + QStringLiteral("windowSize"), size());
        state.sync();
    }
    QMainWindow::closeEvent(event);
}

void MainWindow::on_actionReset_window_positions_triggered()
{
    const QString path = windowStateFilePath();
    // The one file holds the keys of every mode, so deleting it resets them all. The flag keeps
    // closeEvent() from writing the present arrangement back in this run.
    m_bSaveWindowState = false;
    QFile::remove(path);
    gui::information(this, QStringLiteral("TavrelTransfer"),
        tr("Reset done. Please restart the application for the changes to take effect."));
}
