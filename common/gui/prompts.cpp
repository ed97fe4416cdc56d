/*
 * Shows message boxes and file choosers, or lets an installed handler answer in their place. The
 * public functions pack their arguments into a MessageRequest or FileRequest, and showMessage and
 * choose pass it to the handler if there is one, else to realMessage or realChoose. The handler
 * pointer is the only state they share, and it is read afresh for every prompt.
 */
#include "prompts.h"

#include <QPushButton>

namespace gui {

namespace {

// Not owned: nothing here deletes a handler, so it must stay alive for as long as it is installed.
// Null means the real dialogs.
PromptHandler *g_handler = nullptr;

// The int is a StandardButton value or, when the request has buttonTexts, an index; only the
// request tells which.
int realMessage(const MessageRequest &r)
{
    // Built with an empty text, so that the text format is in force before the real text goes in.
    QMessageBox box(r.icon, r.title, QString(), QMessageBox::NoButton, r.parent);
    box.setTextFormat(r.textFormat);
    box.setText(r.text);
    if (r.buttonTexts.isEmpty()) {
        box.setStandardButtons(r.buttons);
        // Without a default named, Qt picks one itself.
        if (r.defaultButton != QMessageBox::NoButton)
            box.setDefaultButton(r.defaultButton);
        return box.exec();
    }
    QList<QPushButton *> made;
    // The list keeps the order of the request, so the index returned does not depend on how the
    // platform arranges the buttons.
    for (const QString &t : r.buttonTexts)
        made << box.addButton(t, made.isEmpty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
    box.setDefaultButton(made.first());
    box.setEscapeButton(made.last());
    box.exec();
    const qsizetype pressed = made.indexOf(qobject_cast<QPushButton *>(box.clickedButton()));
    // No match in the list counts as the last button, the same answer as Escape: with three
    // buttons, -1 becomes 2.
    return int(pressed < 0 ? made.size() - 1 : pressed);
}

QStringList realChoose(const FileRequest &r, QString *selectedFilter)
{
    switch (r.kind) {
    case FileRequest::OpenFile: {
        const QString f = QFileDialog::getOpenFileName(r.parent, r.caption, r.dir, r.filter, selectedFilter, r.options);
        // Qt reports a cancelled chooser as an empty path. Wrapped as it is, it would make a list
        // of one empty string, which callers would not see as empty.
        return f.isEmpty() ? QStringList() : QStringList{f};
    }
    case FileRequest::OpenFiles:
        return QFileDialog::getOpenFileNames(r.parent, r.caption, r.dir, r.filter, selectedFilter, r.options);
    case FileRequest::SaveFile: {
        const QString f = QFileDialog::getSaveFileName(r.parent, r.caption, r.dir, r.filter, selectedFilter, r.options);
        return f.isEmpty() ? QStringList() : QStringList{f};
    }
    case FileRequest::ExistingDirectory: {
        // A directory chooser has no name filters, so selectedFilter is left untouched.
        const QString f = QFileDialog::getExistingDirectory(r.parent, r.caption, r.dir, r.options);
        return f.isEmpty() ? QStringList() : QStringList{f};
    }
    }
    return {};
}

QMessageBox::StandardButton standard(QWidget *parent, QMessageBox::Icon icon, const QString &title,
    const QString &text, QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    MessageRequest r;
    r.parent = parent;
    r.icon = icon;
    r.title = title;
    r.text = text;
    r.buttons = buttons;
    r.defaultButton = defaultButton;
    // The cast holds because buttonTexts stays empty here, so the answer is a button value and not
    // an index.
    return QMessageBox::StandardButton(showMessage(r));
}

QStringList choose(FileRequest::Kind kind, QWidget *parent, const QString &caption, const QString &dir,
    const QString &filter, QString *selectedFilter, QFileDialog::Options options)
{
    FileRequest r;
    r.kind = kind;
    r.parent = parent;
    r.caption = caption;
    r.dir = dir;
    r.filter = filter;
    r.options = options;
    return g_handler ? g_handler->chooseFiles(r, selectedFilter) : realChoose(r, selectedFilter);
}

// Brings a single-path chooser's list back to one path; a cancelled one gives an empty string.
QString first(const QStringList &l)
{
    return l.isEmpty() ? QString() : l.first();
}

} // namespace

PromptHandler *setPromptHandler(PromptHandler *handler)
{
    // Handing back the old handler lets a caller install its own for a while and then restore what
    // was there.
    PromptHandler *old = g_handler;
    g_handler = handler;
    return old;
}

int showMessage(const MessageRequest &request)
{
    return g_handler ? g_handler->message(request) : realMessage(request);
}

QMessageBox::StandardButton information(QWidget *parent, const QString &title, const QString &text,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return standard(parent, QMessageBox::Information, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton warning(QWidget *parent, const QString &title, const QString &text,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return standard(parent, QMessageBox::Warning, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton critical(QWidget *parent, const QString &title, const QString &text,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return standard(parent, QMessageBox::Critical, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton question(QWidget *parent, const QString &title, const QString &text,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return standard(parent, QMessageBox::Question, title, text, buttons, defaultButton);
}

// The list must not be empty: realMessage would then show the request's default Ok button and
// return its StandardButton value instead of an index.
int askButtons(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
    const QStringList &buttonTexts)
{
    MessageRequest r;
    r.parent = parent;
    r.icon = icon;
    r.title = title;
    r.text = text;
    r.buttonTexts = buttonTexts;
    return showMessage(r);
}

QString getOpenFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter,
    QString *selectedFilter, QFileDialog::Options options)
{
    return first(choose(FileRequest::OpenFile, parent, caption, dir, filter, selectedFilter, options));
}

QStringList getOpenFileNames(QWidget *parent, const QString &caption, const QString &dir, const QString &filter,
    QString *selectedFilter, QFileDialog::Options options)
{
    return choose(FileRequest::OpenFiles, parent, caption, dir, filter, selectedFilter, options);
}

QString getSaveFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter,
    QString *selectedFilter, QFileDialog::Options options)
{
    return first(choose(FileRequest::SaveFile, parent, caption, dir, filter, selectedFilter, options));
}

QString getExistingDirectory(QWidget *parent, const QString &caption, const QString &dir,
    QFileDialog::Options options)
{
    // The filter pointer is null here, as it is by default in the other choosers, so a handler
    // must test it before writing to it.
    return first(choose(FileRequest::ExistingDirectory, parent, caption, dir, QString(), nullptr, options));
}

} // namespace gui
