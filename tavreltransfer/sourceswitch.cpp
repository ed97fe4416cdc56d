// The one way the current source changes: the window's options are stored
// into the source it leaves (offering to save a profile the table does not
// list), then the new source is shown, or refused when it failed its check.

#include "mainwindow.h"

#include "gui/prompts.h"

#include <QPixmap>
#include <QSignalBlocker>
#include <QTextDocumentFragment>
#include <QTimer>

namespace
{

// A source's check keeps its last error as the coloured line of the check's
// log; the box shows plain text, so it gets the line's text.
QString messageText(const QString &error)
{
    return error.startsWith(u'<') ? QTextDocumentFragment::fromHtml(error).toPlainText().trimmed() : error;
}

} // namespace

void MainWindow::setCurrentSource(int index, bool force)
{
    const int leaving = m_iCurrentSource;
    if (leaving == -1) {
        if (index == -1)
            return;
    } else if (index == leaving) {
        if (!force)
            return;
    } else {
        // An empty name field would store a blank profile into the source.
        if (EdProfileName->text().isEmpty())
            EdProfileName->setText(QStringLiteral("User defined"));
        QString none;
        CProfile profile(none, none);
        gatherProfile(profile);
        if (profile.m_name != QLatin1String("User defined") && !isProfileListed(profile.m_name)) {
            const int answer = gui::askButtons(this, QMessageBox::Question, QStringLiteral("Tavrel"),
                tr("%1 profile has not been saved. would you like to save it ?").arg(profile.m_name),
                { tr("&Yes"), tr("&No") });
            if (answer == 0 && checkProfileFileName(profile.m_name)) {
                CProfile copy(profile);
                m_profileManager.saveProfile(copy, false);
                updateProfileList();
            } else {
                profile.m_name = QStringLiteral("User defined");
            }
        }
        if (leaving >= 0 && leaving < m_listSources.size())
            m_listSources.at(leaving)->check(&profile);
        if (index == -1) {
            m_iCurrentSource = -1;
            return;
        }
    }

    CMySource *refused = nullptr;
    if (index >= 0 && index < m_listSources.size()) {
        CMySource *source = m_listSources.at(index);
        if (source->inputCount() > 0 && source->hasWarning(0)) {
            const QString error
                = messageText(source->errorText.isEmpty() ? source->input(0)->readError : source->errorText);
            refused = source;
            const QString text = tr("Error detected !\r\nLast error message was : %1").arg(error);
            if (m_bInitDone) {
                gui::critical(this, QStringLiteral("TavrelTransfer"), text);
            } else {
                // At start-up the window is not laid out yet: the box
                // waits until it is up.
                QTimer::singleShot(0, this, [this, text] { gui::critical(this, QStringLiteral("TavrelTransfer"), text); });
            }
            m_iCurrentSource = -1;
            if (source->listItem)
                source->listItem->setCheckState(0, Qt::Unchecked);
            twSrcList->clearSelection();
        } else {
            m_iCurrentSource = index;
            if (source->listItem && source->listItem->treeWidget()) {
                // The selection handler would switch again to the row
                // selected before this one.
                const QSignalBlocker quiet(twSrcList);
                if (twSrcList->selectionMode() != QAbstractItemView::ExtendedSelection)
                    twSrcList->clearSelection();
                source->listItem->setSelected(true);
            }
            m_bLoadingProfile = true;
            showProfile(&source->profile);
            loadRemotePreview();
            refreshCurrentSourceItem();
            updateOutputPreview();
            updatePictureRange();
            updateSummary();
            showDestinationSettings();
            updateEncodingOptionsView();
            m_bLoadingProfile = false;
        }
    }
    refreshCurrentSourceViews();
    if (refused) {
        // The summary tells why the source cannot be shown.
        refused->check(nullptr);
        tlClipAcceptable->setText(tr("Warning ! Please read below :"));
        pixSummaryValid->setPixmap(QPixmap(QStringLiteral(":/images/miniwarning.png")));
        teOtherInfos->setHtml(refused->checkLog);
    }
}
