#pragma once

// Message boxes and file choosers of the windows, behind one seam: the real
// Qt dialogs by default, a handler that answers in their place when one is
// installed (the window tests script their answers through it).

#include <QFileDialog>
#include <QMessageBox>
#include <QString>
#include <QStringList>

class QWidget;

namespace gui {

struct MessageRequest
{
    QWidget *parent = nullptr;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    // Buttons with texts of their own, in place of `buttons`; the answer is
    // then the index of the button pressed. Escape presses the last one.
    QStringList buttonTexts;
    // Qt::PlainText for a text that holds names or other outside text, whose
    // '<' and '&' must show as they are.
    Qt::TextFormat textFormat = Qt::AutoText;
};

struct FileRequest
{
    enum Kind { OpenFile, OpenFiles, SaveFile, ExistingDirectory };
    Kind kind = OpenFile;
    QWidget *parent = nullptr;
    QString caption;
    QString dir;
    QString filter;
    QFileDialog::Options options;
};

class PromptHandler
{
public:
    virtual ~PromptHandler() = default;
    // A StandardButton value, or the button index for `buttonTexts`.
    virtual int message(const MessageRequest &request) = 0;
    // The chosen paths; empty when the user cancelled. `selectedFilter` may
    // be set to the filter the user picked.
    virtual QStringList chooseFiles(const FileRequest &request, QString *selectedFilter) = 0;
};

// Installs the handler answering every prompt of the process from now on;
// null goes back to the real dialogs. Returns the handler it replaced.
// GUI thread only.
PromptHandler *setPromptHandler(PromptHandler *handler);

int showMessage(const MessageRequest &request);

QMessageBox::StandardButton information(QWidget *parent, const QString &title, const QString &text,
    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QMessageBox::StandardButton warning(QWidget *parent, const QString &title, const QString &text,
    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QMessageBox::StandardButton critical(QWidget *parent, const QString &title, const QString &text,
    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QMessageBox::StandardButton question(QWidget *parent, const QString &title, const QString &text,
    QMessageBox::StandardButtons buttons = QMessageBox::StandardButtons(QMessageBox::Yes | QMessageBox::No),
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
// A box with buttons of its own texts; the first is the default and Escape
// presses the last. Returns the index of the button pressed.
int askButtons(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
    const QStringList &buttonTexts);

QString getOpenFileName(QWidget *parent, const QString &caption = QString(), const QString &dir = QString(),
    const QString &filter = QString(), QString *selectedFilter = nullptr,
    QFileDialog::Options options = QFileDialog::Options());
QStringList getOpenFileNames(QWidget *parent, const QString &caption = QString(), const QString &dir = QString(),
    const QString &filter = QString(), QString *selectedFilter = nullptr,
    QFileDialog::Options options = QFileDialog::Options());
QString getSaveFileName(QWidget *parent, const QString &caption = QString(), const QString &dir = QString(),
    const QString &filter = QString(), QString *selectedFilter = nullptr,
    QFileDialog::Options options = QFileDialog::Options());
QString getExistingDirectory(QWidget *parent, const QString &caption = QString(), const QString &dir = QString(),
    QFileDialog::Options options = QFileDialog::ShowDirsOnly);

} // namespace gui
