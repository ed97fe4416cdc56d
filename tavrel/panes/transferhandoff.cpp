// Clips and media files handed to TavrelTransfer: clips to send to units,
// a clip to duplicate, media files to import (from the file dialog or
// dropped on the window), and the start of TavrelTransfer as the window's
// one child process, which the import from a unit and the split use too.

#include "shell/mainwindow.h"

#include "panetable.h"
#include "clipdb/cdb.h"
#include "clipdb/dbmanager.h"
#include "gui/prompts.h"
#include "platform/addrequest.h"
#include "platform/singleinstance.h"
#include "settings/settings.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

namespace
{

// Names the peer both for the presence check and for the file messages, so the two reach the same
// program.
const QString kTransferId = QStringLiteral("TavrelTransfer.exe");
// A running TavrelTransfer answers the empty message within this time.
constexpr int kPresenceTimeoutMs = 2000;
// The window waits in waitForStarted for up to this long, in milliseconds.
constexpr int kStartTimeoutMs = 3000;
// Time a running TavrelTransfer gets per path of a message.
constexpr int kPerPathTimeoutMs = 100;

} // namespace

// A child of this window counts as running without being asked, which also covers one that has
// started but does not answer messages yet. Otherwise an instance started elsewhere is looked for
// with an empty message, which can hold the caller for the whole presence timeout.
bool MainWindow::isTransferRunning()
{
    if (childProcess)
        return true;
    QtLocalPeer peer(nullptr, kTransferId);
    return peer.sendMessage(QString(), kPresenceTimeoutMs);
}

// For callers that have not checked for a running instance. Those that have done so call
// launchTransferChild directly and save a second presence check.
bool MainWindow::startTransferChild(const QStringList &arguments)
{
    if (isTransferRunning()) {
        panes::refuse(this, tr("A similar process is already running. Cannot execute operation"));
        return false;
    }
    return launchTransferChild(arguments);
}

// Returns true once the process has started, and childProcess then stays set, which blocks further
// launches. ExtProcessExited is called when the process finishes.
bool MainWindow::launchTransferChild(const QStringList &arguments)
{
    // No shell and no search of PATH: only the program the settings name.
    const QString program = globalSettings().transferPath();
    if (childProcess || program.isEmpty() || !QFileInfo(program).isAbsolute()) {
        panes::refuse(this, tr("Cannot execute TavrelTransfer application"));
        return false;
    }
    childProcess = new QProcess(this);
    connect(childProcess, &QProcess::finished, this, &MainWindow::ExtProcessExited);
    childProcess->setProgram(program);
    childProcess->setArguments(arguments);
    childProcess->start(QIODevice::ReadWrite);
    if (!childProcess->waitForStarted(kStartTimeoutMs)) {
        // The member is cleared first so that isTransferRunning does not report a process that
        // never started. The connections to the window are cut before the delete, so
        // ExtProcessExited is not called for it.
        QProcess *failed = childProcess;
        childProcess = nullptr;
        failed->disconnect(this);
        delete failed;
        panes::refuse(this, tr("Cannot execute TavrelTransfer application"));
        return false;
    }
    return true;
}

// The presence check comes before the clips are gone through, so no clip's files are examined for
// a transfer that cannot start. Clips that fail the file check are reported one by one and left
// out; the others still go.
void MainWindow::on_pbTransfertToTavrel_clicked()
{
    if (!dbManager)
        return;
    if (isTransferRunning()) {
        panes::refuse(this, tr("A similar process is already running. Cannot execute operation"));
        return;
    }
    if (dbManager->hasNoSelection())
        return;
    QStringList arguments { QStringLiteral("-db_sendto") };
    for (myCDB *clip : dbManager->clips()) {
        // A clip without a row in the tree is passed over even if its selected flag is set.
        if (!clip->m_treeItem || !clip->m_selected)
            continue;
        // Looked at now: files may have gone since the list was read.
        if (clip->checkFilesPresent())
            arguments << clip->m_entry.m_folder;
        else
            panes::refuse(this, tr("Cannot transfer file %1. Database is not valid (%2)")
                             .arg(clip->m_entry.m_media.title, clip->m_entry.m_invalidReason));
    }
    // The switch itself is the first argument, so a size of 1 means no clip passed. Three selected
    // clips with one invalid give a size of 3, and two folders are sent.
    if (arguments.size() > 1)
        launchTransferChild(arguments);
}

void MainWindow::on_action_Send_to_Velmora_devices_triggered()
{
    on_pbTransfertToTavrel_clicked();
}

void MainWindow::OnDuplicate()
{
    if (!dbManager || !dbManager->current())
        return;
    const CEntry &entry = dbManager->current()->m_entry;
    // An entry without a stored path falls back to the content file in its folder: "/clips/a"
    // gives "/clips/a/content.dbc".
    const QString dbc = entry.m_dbcPath.isEmpty() ? entry.m_folder + QStringLiteral("/content.dbc") : entry.m_dbcPath;
    startTransferChild({ QStringLiteral("-db_duplicate"), dbc });
}

void MainWindow::on_pbDuplicate_clicked()
{
    OnDuplicate();
}

void MainWindow::on_action_Duplicate_triggered()
{
    OnDuplicate();
}

// Sends the paths in as many messages as needed and stops at the first one not taken. Messages
// already taken are not recalled, so false can mean that part of the files went through.
bool MainWindow::sendFilesToTransfer(const QStringList &paths)
{
    QtLocalPeer peer(nullptr, kTransferId);
    const QStringList messages = tavrel::platform::encodeAddRequests(QStringLiteral("-add"), paths);
    qsizetype sent = 0;
    for (const QString &message : messages) {
        // Counts the paths in this message, relying on encodeAddRequests to fill each message up
        // to the limit. If the limit were 2, five paths would give 2, 2 and 1, with timeouts of
        // 200, 200 and 100 ms; a failure of the second message would report 3 of 5 files as not
        // sent.
        const int count = int(qMin<qsizetype>(tavrel::platform::kMaxPathsPerAddRequest, paths.size() - sent));
        if (!peer.sendMessage(message, kPerPathTimeoutMs * count)) {
            panes::refuse(this, tr("Error: TavrelTransfer did not take the files. %1 of %2 files were not sent.")
                             .arg(paths.size() - sent)
                             .arg(paths.size()));
            return false;
        }
        sent += count;
    }
    return true;
}

// Common end of the file dialog and the drop. A running TavrelTransfer gets the paths as messages;
// otherwise a new one gets them on its command line, after missing files have been reported and
// left out.
void MainWindow::addFilesThroughTransfer(const QStringList &paths)
{
    if (paths.isEmpty())
        return;
    const QFileInfo first(paths.first());
    if (first.exists()) {
        const QString folder = first.absolutePath();
        // The folder in memory, where the next file dialog opens, changes only if the setting
        // could be stored.
        if (globalSettings().setValue(QStringLiteral("/settings/Videos"), folder))
            globalSettings().setVideosFolder(folder);
    }
    if (isTransferRunning()) {
        sendFilesToTransfer(paths);
        return;
    }
    QStringList arguments { QStringLiteral("-add") };
    QStringList missing;
    for (const QString &path : paths)
        (QFileInfo::exists(path) ? arguments : missing) << path;
    if (!missing.isEmpty())
        panes::refuse(this, tr("Error: Cannot find file(s):\n%1").arg(missing.join(u'\n')));
    if (arguments.size() > 1)
        launchTransferChild(arguments);
}

void MainWindow::on_pbAddClipToDb_clicked()
{
    const QStringList files = gui::getOpenFileNames(this, tr("Import video file(s) to database"),
        globalSettings().videosFolder(),
        // Patterns apart by blanks: the file dialog splits on them.
        QStringLiteral("Multimedia files (*.ts *.m2t *.trp *.vob *.m2v *.mpg *.mpeg *.mov *.avi *.wmv *.krv *.mxf "
                       "*.m2ts *.evo);;Image sequence (*.tiff *.tif *.tga *.jpeg *.jpg *.png *.dpx *.bmp);;"
                       "All files (*.*)"));
    if (!files.isEmpty())
        addFilesThroughTransfer(files);
}

void MainWindow::on_action_Add_to_database_triggered()
{
    on_pbAddClipToDb_clicked();
}

// Probes the lock by trying to take it without waiting and releasing it at once; the window does
// not keep it. No path or no lock file means that drops are allowed.
bool MainWindow::isDropLocked()
{
    const QString path = tavrel::platform::dropLockPath();
    if (path.isEmpty())
        return false;
    // exists() follows links and is false for a link whose target is gone, so links are tested
    // separately and go on to the open below.
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return false;
    // A lock file that cannot be opened is treated as held.
    QtLockedFile file(path);
    if (!tavrel::platform::openDropLock(file, false))
        return true;
    if (!file.lock(QtLockedFile::WriteLock, false))
        return true;
    file.unlock();
    return false;
}

void MainWindow::dragEnterEvent(QDragEnterEvent *event)
{
    // The lock is probed last, so a drag without URLs is turned away without touching the lock
    // file.
    if (!event->mimeData() || !event->mimeData()->hasUrls() || isDropLocked()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent *event)
{
    if (!event->mimeData() || !event->mimeData()->hasUrls())
        return;
    QStringList files;
    for (const QUrl &url : event->mimeData()->urls()) {
        const QString path = url.toLocalFile();
        // toLocalFile gives an empty path for a URL that is not a local file. Folders are skipped
        // too, and if nothing remains addFilesThroughTransfer returns at once.
        if (path.isEmpty() || QFileInfo(path).isDir())
            continue;
        files << path;
    }
    event->acceptProposedAction();
    addFilesThroughTransfer(files);
}
