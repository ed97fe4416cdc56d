// The window's source list: add requests from the other programs and drops
// bring sources in; every new source is scanned (probed, checked, given a
// unique title and clip ID) under a progress dialog that can cancel the
// rest of the batch; selected sources can be removed, never the last one.
//
// Add requests are kept in a queue: one that arrives before start-up has
// finished, while a scan runs (the progress dialog keeps delivering
// messages) or while another program briefly tests the drop lock waits for
// its turn instead of being lost.

#include "mainwindow.h"

#include "defaultprofile.h"
#include "sourcenames.h"

#include "gui/prompts.h"
#include "platform/addrequest.h"
#include "platform/singleinstance.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QProgressDialog>
#include <QTimer>
#include <QUrl>

namespace {

// Retry of a waiting add request (start-up not finished, lock held by
// another process).
constexpr int kAddRequestRetryMs = 100;
// The drop lock stays held this long after the new rows appeared, so the
// other programs keep refusing drops until the window has settled.
constexpr int kDropLockHoldMs = 500;

bool acceptsNewSources(const QString &mode)
{
    return mode == QLatin1String("-add") || mode == QLatin1String("-add_and_sendto");
}

} // namespace

void MainWindow::myon_messageReceived(const QString &message)
{
    if (message.isEmpty())
        return;
    if (message == QLatin1String("Tavrel_Transfer_quit")) {
        QCoreApplication::exit(0);
        return;
    }
    if (message.size() <= 4 || !message.startsWith(QLatin1String("-add")))
        return;
    // Text after the last separator is no path.
    const QString complete = message.left(message.lastIndexOf(QLatin1Char(';')) + 1);
    QString command;
    QStringList paths;
    if (!tavrel::platform::decodeAddRequest(complete, &command, &paths))
        return;
    paths.removeAll(QString());
    m_listAddRequests.append(paths);
    serveAddRequests();
}

QTimer *MainWindow::addRequestRetryTimer()
{
    if (!m_pAddRequestRetry) {
        m_pAddRequestRetry = new QTimer(this);
        m_pAddRequestRetry->setSingleShot(true);
        connect(m_pAddRequestRetry, &QTimer::timeout, this, &MainWindow::serveAddRequests);
    }
    return m_pAddRequestRetry;
}

QTimer *MainWindow::dropLockReleaseTimer()
{
    if (!m_pDropLockRelease) {
        m_pDropLockRelease = new QTimer(this);
        m_pDropLockRelease->setSingleShot(true);
        connect(m_pDropLockRelease, &QTimer::timeout, this, &MainWindow::releaseDropLock);
    }
    return m_pDropLockRelease;
}

bool MainWindow::takeDropLock()
{
    if (m_pDropLock && m_pDropLock->isLocked())
        return true;
    const QString path = tavrel::platform::dropLockPath();
    if (path.isEmpty())
        return false;
    // One handle for the process: closing any other handle of the file
    // would drop the lock.
    if (!m_pDropLock)
        m_pDropLock = new QtLockedFile(path);
    m_pDropLock->setParent(this);
    if (!m_pDropLock->isOpen() && !tavrel::platform::openDropLock(*m_pDropLock, true))
        return false;
    return m_pDropLock->lock(QtLockedFile::WriteLock, false);
}

void MainWindow::releaseDropLock()
{
    // Still serving (a request taken while the lock was held): the release
    // comes after that one.
    if (m_bServingAddRequest)
        return;
    if (m_pDropLock && m_pDropLock->isLocked())
        m_pDropLock->unlock();
}

bool MainWindow::isDropLockHeld() const
{
    return m_pDropLock && m_pDropLock->isLocked();
}

void MainWindow::serveAddRequests()
{
    if (m_listAddRequests.isEmpty() || m_bServingAddRequest || m_bScanning)
        return;
    if (!m_bInitDone) {
        addRequestRetryTimer()->start(kAddRequestRetryMs);
        return;
    }
    // A lock file that cannot be opened at all would never let a request
    // through; another process that holds the lock only tests it briefly.
    if (!takeDropLock()) {
        if (!m_pDropLock || !m_pDropLock->isOpen()) {
            m_listAddRequests.clear();
            return;
        }
        addRequestRetryTimer()->start(kAddRequestRetryMs);
        return;
    }
    dropLockReleaseTimer()->stop();
    m_bServingAddRequest = true;
    while (!m_listAddRequests.isEmpty()) {
        const QStringList paths = m_listAddRequests.takeFirst();
        if (m_listSources.isEmpty() || !acceptsNewSources(m_qsMode)) {
            gui::critical(this, QStringLiteral("TavrelTransfer"),
                tr("Cannot add new content (Incompatible with the current operation)"));
            continue;
        }
        if (paths.isEmpty())
            continue;
        appendSources(paths);
    }
    m_bServingAddRequest = false;
    dropLockReleaseTimer()->start(kDropLockHoldMs);
}

void MainWindow::appendSources(const QStringList &paths)
{
    const int first = int(m_listSources.size());
    int added = 0;
    for (const QString &path : paths) {
        auto *source = new CMySource(path, m_profileManager.defaultProfile(), first + added, m_dbManager.dbType(),
            nullptr, m_qsTaskType, m_qsMode);
        // A location that cannot be read still gets its row, unticked,
        // with its error in the summary.
        m_listSources.append(source);
        ++added;
    }
    if (added > 0)
        finishIntake(first, added);
}

void MainWindow::dropzone_addNewContents(const QMimeData *data)
{
    if (!data || !acceptsNewSources(m_qsMode) || !data->hasUrls())
        return;
    QStringList paths;
    for (const QUrl &url : data->urls())
        paths.append(url.toLocalFile());
    appendSources(paths);
}

void MainWindow::finishIntake(int first, int count)
{
    assignDefaultProfiles(first);
    scanSources(first);
    for (int j = 0; j < count; ++j)
        addSourceItem(first + j);
    // The new rows may hold a failed source or unanalysed inputs.
    updateErrorIndicator();
}

void MainWindow::assignDefaultProfiles(int first)
{
    tavreltransfer::assignDefaultProfiles(m_listSources, first, m_dbManager.dbType(), m_profileManager);
}

void MainWindow::scanSources(int first)
{
    QProgressDialog progress(tr("Scanning files..."), tr("Cancel"), 0, int(m_listSources.size()), this);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    progress.setValue(first);
    m_bScanning = true;
    const tavreltransfer::TakenNames taken(m_taskManager, &m_dbManager);
    for (int i = first; i < m_listSources.size(); ++i) {
        progress.setValue(i);
        CMySource *source = m_listSources.at(i);
        bool checkAfterNaming = false;
        if (source->inputCount() > 0 && !source->input(0)->readError.isEmpty()) {
            source->check(nullptr);
        } else if (source->inputCount() > 0) {
            if (source->sourceType(0) == QLatin1String("Picture folder")) {
                const PictureSequence &sequence = source->pictureSequence(0);
                source->refreshInput(sequence.firstPictureFileName, sequence.lastPictureFileName, true, 0);
            } else {
                source->analyse(QString(), false, 0);
            }
            checkAfterNaming = !source->errorText.toUpper().contains(QLatin1String("ERROR"));
        }
        tavreltransfer::makeSourceNamesUnique(m_taskManager, &m_dbManager, m_listSources, i, m_qsMode, &taken);
        // After the names: a name without Latin letters leaves no ID.
        if (checkAfterNaming)
            source->check(nullptr);
        if (progress.wasCanceled()) {
            while (m_listSources.size() > i)
                delete m_listSources.takeLast();
            break;
        }
    }
    m_bScanning = false;
    progress.close();
    // Requests that came in during the scan are served by the event loop.
    if (!m_listAddRequests.isEmpty())
        addRequestRetryTimer()->start(0);
}

void MainWindow::addSourceItem(int index)
{
    twSrcList->addSourceItem(index, m_qsMode == QLatin1String("-cpl_sendto"));
}

void MainWindow::refreshCurrentSourceItem()
{
    if (m_iCurrentSource != -1 && m_bInitDone)
        twSrcList->updateSourceItem(m_iCurrentSource, m_qsMode == QLatin1String("-cpl_sendto"));
}

void MainWindow::refreshCurrentSourceViews()
{
    if (m_iCurrentSource == -1)
        twSrcList->clearSelection();
    updateSummary();
    loadRemotePreview();
    refreshCurrentSourceItem();
    updatePictureRange();
    updateEncodingOptionsView();
}

void MainWindow::on_actionRemove_triggered()
{
    const QList<QTreeWidgetItem *> selected = twSrcList->selectedItems();
    if (selected.isEmpty())
        return;
    if (gui::askButtons(this, QMessageBox::Information, QStringLiteral("Tavrel"),
            tr("Are you sure you want to remove selection ?"), { tr("&Yes"), tr("&No") })
        != 0)
        return;
    m_bRemovingSources = true;
    // Rows are only compared: a selected input or stream row may already be
    // gone with its source row.
    for (QTreeWidgetItem *row : selected) {
        if (m_listSources.size() <= 1)
            break;
        int k = -1;
        for (int i = 0; i < m_listSources.size() && k < 0; ++i) {
            if (m_listSources.at(i)->listItem == row)
                k = i;
        }
        if (k < 0)
            continue;
        if (k == m_iCurrentSource)
            m_iCurrentSource = -1;
        else if (k < m_iCurrentSource)
            --m_iCurrentSource;
        delete twSrcList->takeTopLevelItem(twSrcList->indexOfTopLevelItem(row));
        CMySource *source = m_listSources.takeAt(k);
        source->listItem = nullptr;
        for (CMyInputSource *input : std::as_const(source->inputs)) {
            input->listItem = nullptr;
            for (SourceStream &stream : input->streams)
                stream.listItem = nullptr;
        }
        delete source;
    }
    m_bRemovingSources = false;
    if (m_iCurrentSource < -1 || m_iCurrentSource >= m_listSources.size())
        m_iCurrentSource = -1;
    refreshCurrentSourceViews();
    setCurrentSource(m_iCurrentSource, false);
}

void MainWindow::keyPressEvent(QKeyEvent *event)
{
    QMainWindow::keyPressEvent(event);
}

void MainWindow::keyReleaseEvent(QKeyEvent *event)
{
    QMainWindow::keyReleaseEvent(event);
}

void MainWindow::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData() && event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void MainWindow::dragMoveEvent(QDragMoveEvent *event)
{
    QMainWindow::dragMoveEvent(event);
}

// Only drops on the drop area add sources.
void MainWindow::dropEvent(QDropEvent *event)
{
    event->ignore();
}
