/*
 * Runs the gui prompt calls against queued answers, then against a real modal box. A
 * ScriptedPrompts object answers while it is in scope, so each test queues its answers before it
 * asks and reads the recorded requests afterwards.
 */
#include "prompt_testutil.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>

namespace prompts_test_unit {

namespace {

TEST(Prompts, HandlerAnswersInOrderAndRecords)
{
    tavrel::test::ScriptedPrompts prompts;
    prompts.answer(QMessageBox::No);
    prompts.answer(1);
    prompts.choose(QStringList{"/a/b.wav", "/a/c.wav"});
    prompts.choose(QString());

    EXPECT_EQ(gui::question(nullptr, "T", "Sure?"), QMessageBox::No);
    EXPECT_EQ(gui::askButtons(nullptr, QMessageBox::Warning, "T", "Which?", {"One", "Two"}), 1);
    EXPECT_EQ(gui::getOpenFileNames(nullptr, "Files"), (QStringList{"/a/b.wav", "/a/c.wav"}));
    EXPECT_TRUE(gui::getExistingDirectory(nullptr, "Folder").isEmpty());

    // Message boxes and file requests are recorded in separate lists, so the fourth call, for the
    // folder, is fileRequests[1].
    ASSERT_EQ(prompts.messages.size(), 2);
    EXPECT_EQ(prompts.messages[0].icon, QMessageBox::Question);
    EXPECT_EQ(prompts.messages[1].buttonTexts, (QStringList{"One", "Two"}));
    ASSERT_EQ(prompts.fileRequests.size(), 2);
    EXPECT_EQ(prompts.fileRequests[1].kind, gui::FileRequest::ExistingDirectory);
    EXPECT_FALSE(prompts.pending());
}

TEST(Prompts, HandlersNestAndRestore)
{
    tavrel::test::ScriptedPrompts outer;
    outer.answer(QMessageBox::Ok);
    {
        tavrel::test::ScriptedPrompts inner;
        inner.answer(QMessageBox::Yes);
        EXPECT_EQ(gui::question(nullptr, "T", "inner"), QMessageBox::Yes);
    }
    // The inner object is gone here, so the answer queued on outer before the nesting is still
    // waiting; outer has recorded nothing of the inner question.
    EXPECT_EQ(gui::information(nullptr, "T", "outer"), QMessageBox::Ok);
    EXPECT_EQ(outer.texts(), QStringList{"outer"});
}

// Without a handler the real box comes up; Escape presses the last button
// and Return the first.
TEST(Prompts, RealBoxAnswersEscapeAndDefault)
{
    for (const auto &[key, expected] : {std::pair{Qt::Key_Escape, 1}, std::pair{Qt::Key_Return, 0}}) {
        // Queued before askButtons blocks, so that it fires inside the box's own event loop, when
        // the box is the active modal widget.
        QTimer::singleShot(0, [key = key] {
            QWidget *box = QApplication::activeModalWidget();
            ASSERT_NE(box, nullptr);
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QApplication::sendEvent(box, &press);
        });
        EXPECT_EQ(gui::askButtons(nullptr, QMessageBox::Question, "T", "Go?", {"Go", "Stay"}), expected);
    }
}

} // namespace

} // namespace prompts_test_unit
