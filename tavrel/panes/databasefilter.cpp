// The "Filters" box of the database pane: switches that enable their fields,
// the two duration edits kept to valid times, and the criteria handed to the
// database manager when the filter is applied.

#include "shell/mainwindow.h"

#include "clipdb/dbmanager.h"

#include <QAction>
#include <algorithm>

void MainWindow::connectDatabasePaneActions()
{
    connect(action_Filter, &QAction::triggered, this, [this] { on_pbSort_clicked(); });
    connect(action_Clear_selection, &QAction::triggered, this, [this] { on_action_Clear_selection_activated(); });
}

void MainWindow::on_checkBDuration_toggled(bool on)
{
    edFrom->setEnabled(on);
    edTo->setEnabled(on);
}

void MainWindow::on_cboxCat_clicked()
{
    cbCategory->setEnabled(cboxCat->isChecked());
}

void MainWindow::on_cboxPriority_clicked()
{
    cbPriority->setEnabled(cboxPriority->isChecked());
}

void MainWindow::on_cboxFormat_clicked()
{
    cbFormat->setEnabled(cboxFormat->isChecked());
}

void MainWindow::on_checkBDate_clicked()
{
    dateTimeEdit->setEnabled(checkBDate->isChecked());
}

QString MainWindow::normalizedFilterTime(const QString &text)
{
    QString t = text;
    t.replace(u' ', u'0');
    auto part = [](const QString &digits, int limit) {
        bool ok = false;
        const int v = digits.toInt(&ok);
        return ok && v > 0 ? std::min(v, limit) : 0;
    };
    return QString::asprintf("%02d:%02d:%02d", part(t.left(2), 23), part(t.mid(3, 2), 59), part(t.right(2), 59));
}

// Puts the normalised time back only when it differs, so the edit's own
// change does not loop and the cursor stays where the user typed. The mask
// drops its blanks from text(), so the parts are read from what is shown.
static void normalizeTimeEdit(QLineEdit *edit, const QString &text)
{
    const QString fixed = MainWindow::normalizedFilterTime(edit->displayText());
    if (fixed == text)
        return;
    const int cursor = edit->cursorPosition();
    edit->setText(fixed);
    edit->setCursorPosition(cursor);
}

void MainWindow::on_edFrom_textChanged(const QString &text)
{
    normalizeTimeEdit(edFrom, text);
}

void MainWindow::on_edTo_textChanged(const QString &text)
{
    normalizeTimeEdit(edTo, text);
}

void MainWindow::on_pbSort_clicked()
{
    on_action_Clear_selection_activated();
    applyDatabaseFilter();
}

void MainWindow::applyDatabaseFilter()
{
    if (!dbManager)
        return;
    const QString category = cboxCat->isChecked() ? cbCategory->currentText() : QString();
    const QString priority = cboxPriority->isChecked() ? cbPriority->currentText() : QString();
    const QString format = cboxFormat->isChecked() ? cbFormat->currentText() : QString();
    const bool duration = checkBDuration->isChecked();
    const QString from = duration ? edFrom->text() : QString();
    const QString to = duration ? edTo->text() : QString();
    const QString date = checkBDate->isChecked() ? dateTimeEdit->date().toString(QStringLiteral("yyyy/MM/dd")) : QString();
    dbManager->applyFilter(category, priority, format, from, to, date);
}

void MainWindow::on_action_Clear_selection_activated()
{
    if (dbManager) {
        lwDb->clearSelection();
        for (myCDB *clip : dbManager->clips())
            clip->m_selected = false;
        dbManager->setCurrent(nullptr);
    }
    updateUiState();
}
