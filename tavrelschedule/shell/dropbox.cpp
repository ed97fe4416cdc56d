// Handing dropped files to TavrelTransfer, and the drop box's saved state.

#include "mainwindow.h"

#include "dropzone.h"

#include "platform/addrequest.h"
#include "settings/settings.h"

#include <QMimeData>
#include <QSettings>
#include <QUrl>

namespace {

const QString kTransferChannel = QStringLiteral("TavrelTransfer.exe");

} // namespace

void MainWindow::dropzone_addNewContents(const QMimeData *mimeData)
{
    if (!mimeData || !mimeData->hasUrls())
        return;
    QStringList paths;
    const QList<QUrl> urls = mimeData->urls();
    for (const QUrl &url : urls)
        paths << url.toLocalFile();
    if (paths.isEmpty())
        return;

    // TavrelTransfer takes the list in messages of a hundred paths; whatever
    // it does not take goes to a new start of it.
    qsizetype handed = 0;
    // The empty message is only a probe. If it is not taken, no path is sent, handed stays 0 and
    // the whole list goes to startProgram.
    if (sendToProgram(kTransferChannel, QString(), 2000)) {
        const QStringList messages = tavrel::platform::encodeAddRequests(QStringLiteral("-add"), paths);
        for (const QString &message : messages) {
            // This must mirror how encodeAddRequests splits the list, since handed is counted from
            // it and not from the message. With 250 paths the counts are 100, 100 and 50, and the
            // time allowed shrinks with the last one.
            const qsizetype count = qMin<qsizetype>(paths.size() - handed, tavrel::platform::kMaxPathsPerAddRequest);
            // Stopping at the first failure keeps the delivered paths an unbroken run from the
            // front, which paths.mid(handed) relies on. If the second of three messages fails for
            // 250 paths, handed is 100 and the new start gets the other 150.
            if (!sendToProgram(kTransferChannel, message, int(100 * count)))
                break;
            handed += count;
        }
    }
    if (handed == paths.size())
        return;
    if (!startProgram(globalSettings().transferPath(), QStringList { QStringLiteral("-add") } + paths.mid(handed)))
        showMessageBox(nullptr, QMessageBox::Critical, QStringLiteral("Tavrel"),
            QStringLiteral("Cannot execute TavrelTransfer application"));
}

QString MainWindow::dropBoxStateFile()
{
    return QStringLiteral("%1/%2.ini").arg(globalSettings().settingsFolder(), QStringLiteral("TavrelSchedule"));
}

void MainWindow::saveDropBoxState()
{
    if (!m_pDropZone)
        return;
    QSettings ini(dropBoxStateFile(), QSettings::IniFormat);
    ini.setValue(QStringLiteral("dropzone_pos"), m_pDropZone->geometry());
    ini.setValue(QStringLiteral("dropzone_always_on_top"), m_bDropBoxOnTop);
    // Counts as shown only while it is both visible and a window of its own.
    ini.setValue(QStringLiteral("dropzone_ishidden"), !(m_pDropZone->isVisible() && m_pDropZone->isWindow()));
}

void MainWindow::restoreDropBoxState()
{
    if (!m_pDropZone)
        return;
    QSettings ini(dropBoxStateFile(), QSettings::IniFormat);
    const QRect rect = ini.value(QStringLiteral("dropzone_pos")).toRect();
    m_bDropBoxOnTop = ini.value(QStringLiteral("dropzone_always_on_top"), false).toBool();
    if (m_pAlwaysOnTopAction)
        m_pAlwaysOnTopAction->setChecked(m_bDropBoxOnTop);
    // A missing entry reads as a null rectangle, which is not valid, so the box keeps its present
    // place.
    if (rect.isValid())
        m_pDropZone->setGeometry(rect);
    // DropZone's constructor already sets the stay-on-top hint, so only the other case needs new
    // flags. setWindowFlags hides a visible widget, so it has to come before the show() below.
    if (!m_bDropBoxOnTop)
        m_pDropZone->setWindowFlags(Qt::MSWindowsFixedSizeDialogHint);
    if (ini.value(QStringLiteral("dropzone_ishidden"), false).toBool())
        m_pDropZone->hide();
    else
        m_pDropZone->show();
}
