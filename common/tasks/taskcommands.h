#pragma once

// Helpers of the task commands: the in-place rewrite of a task file's
// command elements, and the questions and errors that cancelling or
// removing tasks shows (replaceable, so tests can answer them).

#include "taskstatus.h"

#include <QString>

#include <functional>

class QDomElement;
class QWidget;

namespace tavrel::tasks {

// Parses the task file, hands `change` the element whose children hold the
// commands (the root TASK, or the MISC of an older VELMORA_TAVREL_TASK) and,
// when it returns true, writes the document to the ".tmp" name and renames
// that over the file, so readers see the old file or the new one. False,
// with `error` set and the file unchanged, otherwise.
bool rewriteTaskCommands(const QString &path, const std::function<bool(QDomElement &)> &change,
    QString *error);

// Gives `element` `value` as its text, adding the text child when missing;
// characters that XML cannot hold are left out.
void setElementText(QDomElement &element, const QString &value);

struct TaskCommandPrompts
{
    // A Yes/No question; true for Yes.
    std::function<bool(QWidget *parent, const QString &text)> ask;
    // An error with an OK button.
    std::function<void(QWidget *parent, const QString &text)> error;
};

// Replaces the message boxes of CTaskManager::cancelOrDeleteTasks; empty
// members restore the boxes.
void setTaskCommandPrompts(const TaskCommandPrompts &prompts);

// Whether the process that runs a plug-in's task still listens on its
// channel (named by the destination clip UUID): an empty message delivered
// within the time-out. A name that is not a UUID is never used.
bool pluginProcessAnswers(const QString &channel, int timeoutMs = 3000);

} // namespace tavrel::tasks
