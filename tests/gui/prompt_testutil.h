#pragma once

// Answers the windows' message boxes and file choosers in tests: every prompt
// is recorded, and answered from the queue of scripted answers in order. A
// prompt with nothing scripted fails the test and is answered as cancelled
// (Cancel or the last button, or no file chosen), so an unexpected box never blocks a test.

#include "gui/prompts.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileDialog>
#include <QList>
#include <QListView>
#include <QStringList>
#include <QThread>
#include <algorithm>
#include <deque>

namespace tavrel::test {

class ScriptedPrompts : public gui::PromptHandler
{
public:
    struct Message
    {
        QMessageBox::Icon icon;
        QString title;
        QString text;
        QStringList buttonTexts;
    };

    ScriptedPrompts() { m_previous = gui::setPromptHandler(this); }
    ~ScriptedPrompts() override { gui::setPromptHandler(m_previous); }
    ScriptedPrompts(const ScriptedPrompts &) = delete;
    ScriptedPrompts &operator=(const ScriptedPrompts &) = delete;

    // The next message box is answered with this button (or button index).
    void answer(int button) { m_answers.push_back(button); }
    // The next file chooser returns these paths (empty: cancelled).
    void choose(const QStringList &paths) { m_files.push_back(paths); }
    void choose(const QString &path) { m_files.push_back(path.isEmpty() ? QStringList() : QStringList{path}); }
    // With no answer scripted, message boxes are answered with this button
    // instead of failing the test (for code that shows many boxes).
    void answerAllWith(int button) { m_default = button; m_hasDefault = true; }

    QList<Message> messages;
    QList<gui::FileRequest> fileRequests;

    QStringList texts() const
    {
        QStringList t;
        for (const Message &m : messages)
            t << m.text;
        return t;
    }
    bool pending() const { return !m_answers.empty() || !m_files.empty(); }

    int message(const gui::MessageRequest &r) override
    {
        messages.append(Message{r.icon, r.title, r.text, r.buttonTexts});
        if (!m_answers.empty()) {
            const int a = m_answers.front();
            m_answers.pop_front();
            return a;
        }
        if (m_hasDefault)
            return m_default;
        ADD_FAILURE() << "unexpected message box: " << r.title.toStdString() << ": " << r.text.toStdString();
        return r.buttonTexts.isEmpty() ? int(QMessageBox::Cancel) : int(r.buttonTexts.size() - 1);
    }

    QStringList chooseFiles(const gui::FileRequest &r, QString *) override
    {
        fileRequests.append(r);
        if (!m_files.empty()) {
            QStringList f = m_files.front();
            m_files.pop_front();
            return f;
        }
        ADD_FAILURE() << "unexpected file chooser: " << r.caption.toStdString();
        return {};
    }

private:
    gui::PromptHandler *m_previous = nullptr;
    std::deque<int> m_answers;
    std::deque<QStringList> m_files;
    int m_default = 0;
    bool m_hasDefault = false;
};

// The file names that Qt's own file dialog lists in `dir` under each name
// filter of `filter` (in the filter's order), sorted: the dialog's real
// pattern matching, not a reading of the filter's text.
inline QList<QStringList> listedByFileDialog(const QString &filter, const QString &dir)
{
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilter(QStringLiteral("Everything (*)"));
    dialog.setDirectory(dir);
    QListView *view = dialog.findChild<QListView *>(QStringLiteral("listView"));
    if (!view) {
        // Its widgets may be made only when it is shown.
        dialog.show();
        view = dialog.findChild<QListView *>(QStringLiteral("listView"));
    }
    if (!view) {
        ADD_FAILURE() << "the file dialog has no list view";
        return {};
    }
    const auto listed = [&] {
        QStringList names;
        QAbstractItemModel *model = view->model();
        const QModelIndex root = view->rootIndex();
        for (int row = 0; row < model->rowCount(root); ++row) {
            const QModelIndex index = model->index(row, 0, root);
            if (!view->isRowHidden(row) && (model->flags(index) & Qt::ItemIsEnabled))
                names << index.data().toString();
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    // The dialog reads the folder in the background: wait until it lists
    // every file there.
    const int files = int(QDir(dir).entryList(QDir::Files).size());
    QDeadlineTimer deadline(60000);
    while (listed().size() < files && !deadline.hasExpired()) {
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
    EXPECT_EQ(listed().size(), files) << "the file dialog did not read " << dir.toStdString();
    dialog.setNameFilter(filter);
    QList<QStringList> result;
    for (const QString &name : dialog.nameFilters()) {
        dialog.selectNameFilter(name);
        QCoreApplication::processEvents();
        result << listed();
    }
    return result;
}

} // namespace tavrel::test
