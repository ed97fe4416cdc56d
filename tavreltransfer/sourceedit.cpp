// What the user does with the rows of the source list: the current source,
// the streams to import (one video stream, one audio type, the audio of one
// eye of a pair), titles and clip IDs typed into the rows or built with the
// naming-convention dialog; and what the window shows of the checks: the
// error indicator, the OK button and the summary.

#include "mainwindow.h"

#include "naming/dlgnameconvention.h"
#include "tasks/taskmanager.h"

#include <QMenu>
#include <QSignalBlocker>

namespace {

// Characters a title or clip ID may not hold: they would end up in file
// names and task files.
bool isAcceptableName(const QString &text)
{
    // An empty text is refused as well. "Clip_01" passes, "Clip/01" does not.
    static const QString refused = QStringLiteral(";,!?.*$&/\\#%");
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (refused.contains(c))
            return false;
    }
    return true;
}

// The kind of a stream is read from the text of its row, in either case of letters, so these words
// must stay in the row texts.
bool isVideoRow(const QTreeWidgetItem *row)
{
    return row->text(0).toUpper().contains(QLatin1String("VIDEO"));
}

bool isAudioRow(const QTreeWidgetItem *row)
{
    return row->text(0).toUpper().contains(QLatin1String("AUDIO"));
}

bool isChecked(const QTreeWidgetItem *row)
{
    return row->checkState(0) == Qt::Checked;
}

} // namespace

// Hands a new selection to the click handler. Nothing happens while sources are being removed, or
// when the selected row already belongs to the current source.
void MainWindow::on_twSrcList_itemSelectionChanged()
{
    if (m_bRemovingSources)
        return;
    const QList<QTreeWidgetItem *> selected = twSrcList->selectedItems();
    if (selected.isEmpty())
        return;
    if (m_iCurrentSource >= 0 && m_iCurrentSource < m_listSources.size()
        && m_listSources.at(m_iCurrentSource)->listItem == selected.first())
        return;
    on_twSrcList_itemClicked(selected.first(), 0);
}

void MainWindow::on_twSrcList_itemClicked(QTreeWidgetItem *item, int column)
{
    Q_UNUSED(column)
    if (m_bRemovingSources || !item)
        return;
    // A row without a parent stands for a source. If clicking it left nothing selected, it is made
    // current again.
    if (!item->parent()) {
        if (item->treeWidget() == twSrcList && item->isSelected())
            selectSourceOfItem(item);
        else if (twSrcList->selectedItems().isEmpty())
            twSrcList->setCurrentItem(item);
        return;
    }
    // A row with children is an input, which has nothing to choose; the rows without children are
    // the streams.
    if (item->childCount() > 0)
        return;
    chooseStreams(item);
}

void MainWindow::selectSourceOfItem(QTreeWidgetItem *item)
{
    for (int i = 0; i < m_listSources.size(); ++i) {
        if (m_listSources.at(i)->listItem != item)
            continue;
        // Clicking the source that is already current just refreshes the view instead of switching
        // again.
        if (i != m_iCurrentSource)
            setCurrentSource(i, false);
        else
            updateEncodingOptionsView();
    }
}

// Copies the check boxes of the clicked row's input into the selected flags, then corrects boxes
// and flags where the combination is not allowed. The source is checked again if a flag changed.
void MainWindow::chooseStreams(QTreeWidgetItem *row)
{
    QTreeWidgetItem *inputRow = row->parent();
    CMySource *source = nullptr;
    CMyInputSource *input = nullptr;
    for (CMySource *s : std::as_const(m_listSources)) {
        for (CMyInputSource *in : std::as_const(s->inputs)) {
            if (in->listItem == inputRow) {
                source = s;
                input = in;
            }
        }
    }
    if (!input)
        return;
    bool audioJustChecked = false;
    // Has to run before the loop below, which overwrites stream.selected: a box that is ticked
    // while its flag is still false was ticked just now.
    for (const SourceStream &stream : std::as_const(input->streams)) {
        const QTreeWidgetItem *r = stream.listItem;
        if (r && r == row && isAudioRow(r) && isChecked(r) && !stream.selected)
            audioJustChecked = true;
    }

    int checkedVideo = 0;
    bool changed = false;
    bool audioChecked = false;
    {
        // Setting check states would otherwise emit itemChanged for each row. The block ends with
        // this scope, before the rows are rebuilt.
        const QSignalBlocker block(twSrcList);
        for (SourceStream &stream : input->streams) {
            QTreeWidgetItem *r = stream.listItem;
            if (!r)
                continue;
            if (isVideoRow(r) || isAudioRow(r)) {
                checkedVideo += isVideoRow(r) && isChecked(r);
                audioChecked = audioChecked || (isAudioRow(r) && isChecked(r));
                if (isChecked(r) != stream.selected) {
                    stream.selected = isChecked(r);
                    changed = true;
                }
            } else {
                // Rows that are neither video nor audio cannot be imported, so their tick is taken
                // back.
                r->setCheckState(0, Qt::Unchecked);
                if (stream.selected) {
                    stream.selected = false;
                    changed = true;
                }
            }
        }
        if (audioChecked) {
            QString warning;
            // When the audio choice is refused, the ticks of audio streams that are no longer
            // selected are removed, so boxes and flags agree again.
            if (!input->checkAudioStreams(warning)) {
                for (const SourceStream &stream : std::as_const(input->streams)) {
                    QTreeWidgetItem *r = stream.listItem;
                    if (r && isAudioRow(r) && isChecked(r) && !stream.selected)
                        r->setCheckState(0, Qt::Unchecked);
                }
            }
        }
        // An input with a single video row cannot lose it: unticking that row gives a count of 0,
        // and it is ticked and selected again here.
        if (checkedVideo != 1) {
            for (SourceStream &stream : input->streams) {
                QTreeWidgetItem *r = stream.listItem;
                if (!r || !isVideoRow(r))
                    continue;
                if (checkedVideo >= 2 && stream.selected)
                    changed = true;
                r->setCheckState(0, Qt::Checked);
                stream.selected = true;
            }
        }
    }

    // The audio of a pair comes from one eye only.
    if (audioJustChecked && source->inputCount() == 2) {
        // Ticking audio on input 0 clears the audio of input 1, and the other way round. The
        // selector moves only if it stood on the cleared eye; another choice there is left alone.
        if (input == source->input(0)) {
            source->unselectAudioStreams(1);
            if (cb3DaudioSel->currentIndex() == 1)
                cb3DaudioSel->setCurrentIndex(0);
        } else {
            source->unselectAudioStreams(0);
            if (cb3DaudioSel->currentIndex() == 0)
                cb3DaudioSel->setCurrentIndex(1);
        }
        onOptionChanged();
        // Rebuilds the rows of the current source: `row` is not used after.
        refreshCurrentSourceItem();
    }

    if (changed) {
        // Checked once, after the corrections. The error indicator is refreshed last because it
        // reads the outcome of the check.
        source->check(nullptr);
        updateSummary();
        updateErrorIndicator();
    }
}

// Takes over a title typed into column 0 or a clip ID typed into column 1 of a source row. Changes
// of other rows and columns are ignored.
void MainWindow::on_twSrcList_itemChanged(QTreeWidgetItem *item, int column)
{
    if (m_bRemovingSources || !item)
        return;
    CMySource *source = nullptr;
    for (CMySource *s : std::as_const(m_listSources)) {
        if (s->listItem == item) {
            source = s;
            break;
        }
    }
    if (!source || (column != 0 && column != 1))
        return;
    const QString text = item->text(column);
    const QString present = column == 1 ? source->clipId().trimmed() : source->title;
    // Also ends the calls caused by ticking a box, which leave the text as it was.
    if (text == present)
        return;
    // The setText calls below would otherwise call this handler again.
    const QSignalBlocker block(twSrcList);
    if (!isAcceptableName(text)) {
        item->setText(column, present);
        return;
    }
    const QString plain = removeAccents(text);
    if (plain != text)
        item->setText(column, plain);
    if (column == 1) {
        // The ID is stored in capitals, so "clip01" becomes "CLIP01". The row then shows what the
        // source returns, trimmed like `present` above, so that the next comparison holds.
        QString id = plain.toUpper();
        source->setClipId(id);
        item->setText(1, source->clipId().trimmed());
    } else {
        source->title = plain;
    }
}

// Opens the menu on source rows only. The row is made current first, so that the test below and
// the menu concern the row under the mouse.
void MainWindow::on_twSrcList_customContextMenuRequested(const QPoint &pos)
{
    QTreeWidgetItem *item = twSrcList->itemAt(pos);
    if (m_bRemovingSources || !item || item->parent())
        return;
    twSrcList->setCurrentItem(item);
    item->setSelected(true);
    if (m_iCurrentSource < 0 || m_iCurrentSource >= m_listSources.size())
        return;
    const CMySource *current = m_listSources.at(m_iCurrentSource);
    if (current->inputCount() > 0 && current->sourceType(0) == QLatin1String("Database"))
        return;
    m_pSourceMenu->popup(twSrcList->viewport()->mapToGlobal(pos));
}

void MainWindow::on_pbEditUsingNameConvention()
{
    if (m_iCurrentSource < 0 || m_iCurrentSource >= m_listSources.size())
        return;
    CMySource *current = m_listSources.at(m_iCurrentSource);
    DlgNameConvention dialog(this);
    // Tables, "untitled" for an empty title, and a title that does not
    // follow the convention cleaned into a film title, starting from the
    // saved presets.
    dialog.start(current->title);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The dialog's title goes into file names like a typed one.
    const QString built = dialog.clipTitle();
    // A refused title leaves the old one in place, without a message.
    if (!isAcceptableName(built))
        return;
    current->title = built;
    refreshCurrentSourceItem();
}

// Judges the sources as a whole: first whether each has been checked, then whether a ticked one
// failed. OK is enabled when neither stops it.
void MainWindow::updateErrorIndicator()
{
    for (const CMySource *source : std::as_const(m_listSources)) {
        // With a first input still unchecked there is no result to show, so OK is locked while
        // icon and text stay as they were.
        if (source->inputCount() > 0 && !source->isChecked(0)) {
            pbWarning->setVisible(true);
            pbOk->setEnabled(false);
            return;
        }
    }
    pbWarning->setVisible(!m_listSources.isEmpty());
    for (const CMySource *source : std::as_const(m_listSources)) {
        // Unticked rows do not count: a ticked source that passed and an unticked one that failed
        // give "No error detected".
        if (source->listItem && source->listItem->checkState(0) == Qt::Checked && !source->checkPassed) {
            pbWarning->setIcon(QIcon(QStringLiteral(":/images/miniwarning.png")));
            pbWarning->setText(tr("Error detected (Click me)"));
            fitErrorIndicator();
            pbOk->setEnabled(false);
            return;
        }
    }
    // With an empty list the indicator is already hidden, so its text is left alone.
    if (!m_listSources.isEmpty()) {
        pbWarning->setIcon(QIcon(QStringLiteral(":/images/miniapply.png")));
        pbWarning->setText(tr("No error detected"));
        fitErrorIndicator();
    }
    pbOk->setEnabled(true);
}

void MainWindow::fitErrorIndicator()
{
    // Follows the present text, so it has to be called after setText.
    pbWarning->setMinimumWidth(pbWarning->sizeHint().width());
}

void MainWindow::updateSummary()
{
    if (m_iCurrentSource < 0 || m_iCurrentSource >= m_listSources.size()) {
        edProfileUsed->clear();
        teUsedProfileComments->clear();
        teOtherInfos->clear();
        return;
    }
    CMySource *current = m_listSources.at(m_iCurrentSource);
    // Shows the profile held by the source itself, which need not be the row selected in the
    // profile table.
    edProfileUsed->setText(current->profile.m_name);
    teUsedProfileComments->setHtml(m_profileManager.describeProfile(&current->profile));
    // The check is run again here, ahead of reading checkLog below, so that icon and text belong
    // to the same result.
    if (current->check(nullptr)) {
        tlClipAcceptable->clear();
        pixSummaryValid->setPixmap(QPixmap(QStringLiteral(":/images/miniapply.png")));
    } else {
        tlClipAcceptable->setText(tr("Warning ! Please read below :"));
        pixSummaryValid->setPixmap(QPixmap(QStringLiteral(":/images/miniwarning.png")));
    }
    teOtherInfos->setHtml(current->checkLog);
}

void MainWindow::on_pbWarning_clicked()
{
    for (int i = 0; i < m_listSources.size(); ++i) {
        const CMySource *source = m_listSources.at(i);
        // The same condition as in updateErrorIndicator, so the click leads to a source that
        // caused the error.
        if (!source->listItem || source->listItem->checkState(0) != Qt::Checked || source->checkPassed)
            continue;
        if (i != m_iCurrentSource) {
            // Clearing the selection and setting the row raises a selection change, through which
            // the source becomes current before the summary is brought up.
            twSrcList->clearSelection();
            twSrcList->setCurrentItem(source->listItem);
        }
        dwSummary->show();
        dwSummary->raise();
    }
}

void MainWindow::on_twSrcList_itemDoubleClicked(QTreeWidgetItem *item, int column)
{
    Q_UNUSED(item)
    Q_UNUSED(column)
}
