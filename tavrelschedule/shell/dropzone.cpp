/*
 * Gives the user a target for dragged files and shows by its picture whether a drop would be
 * taken. The answer comes from a lock file shared with TavrelTransfer: it is tested when a drag
 * enters, to choose the picture, and again at the drop, which alone decides. An accepted drop
 * leaves through the changed signal, and the resting picture returns after a drop or when the drag
 * leaves.
 */
#include "dropzone.h"

#include "mydropbox.h"

#include "platform/addrequest.h"
#include "platform/singleinstance.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QMimeData>

namespace {

const QString kRest = QStringLiteral(":/images/dropbox.png");
const QString kAllowed = QStringLiteral(":/images/dropbox_ok.png");
const QString kRefused = QStringLiteral(":/images/dropbox_bad.png");

} // namespace

myDropBox::myDropBox(QWidget *parent)
    : QLabel(parent)
    , m_picture(kRest)
{
    setAcceptDrops(true);
    setAutoFillBackground(true);
}

// Tries the write lock without waiting and gives it back at once, so the answer holds only for
// that moment. A link that leads nowhere does not count as a missing file and goes on to
// openDropLock.
bool myDropBox::isDropAllowed()
{
    const QString path = tavrel::platform::dropLockPath();
    // Without a usable channel folder TavrelTransfer cannot hold the lock.
    if (path.isEmpty() || (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()))
        return true;
    QtLockedFile file(path);
    if (!tavrel::platform::openDropLock(file, false))
        return false;
    if (!file.lock(QtLockedFile::WriteLock, false))
        return false;
    file.unlock();
    return true;
}

void myDropBox::showPicture(const QString &resource)
{
    m_picture = resource;
    setPixmap(QPixmap(resource));
}

void myDropBox::dragEnterEvent(QDragEnterEvent *event)
{
    showPicture(isDropAllowed() ? kAllowed : kRefused);
    // Accepted even under the refusing picture, because Qt sends no leave or drop event to a
    // widget that ignored the enter, and the picture would then stay.
    event->acceptProposedAction();
}

void myDropBox::dragMoveEvent(QDragMoveEvent *event)
{
    event->acceptProposedAction();
}

void myDropBox::dragLeaveEvent(QDragLeaveEvent *event)
{
    showPicture(kRest);
    event->accept();
}

void myDropBox::dropEvent(QDropEvent *event)
{
    const QMimeData *data = event->mimeData();
    if (data && data->hasUrls() && isDropAllowed()) {
        event->acceptProposedAction();
        // The event owns the data, so receivers must use it during this call and not keep the
        // pointer.
        emit changed(data);
    } else {
        event->ignore();
    }
    showPicture(kRest);
}

void myDropBox::changeEvent(QEvent *)
{
}

void initShellResources()
{
    // The static initialiser registers the resources once, however many callers there are.
    static const bool done = [] {
        Q_INIT_RESOURCE(shell);
        return true;
    }();
    (void)done;
}

DropZone::DropZone(QWidget *parent)
    : QWidget(parent)
{
    // Has to precede the icon lookup below, which reads from the registered resources.
    initShellResources();
    setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/images/TavrelSchedule.png")));
    setWindowTitle(QStringLiteral("%1 drop box").arg(QStringLiteral("Tavrel")));
    setWindowFlags(Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint);
}

void DropZone::closeEvent(QCloseEvent *event)
{
    event->ignore();
    hide();
}

void DropZone::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        setWindowTitle(QCoreApplication::translate("DropZone", "Drop Box"));
        lWarning->clear();
        dropZone->setText(QString());
    }
}
