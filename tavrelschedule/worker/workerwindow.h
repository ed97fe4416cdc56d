#pragma once

// What a worker of the executor may ask of the window that runs it. Workers
// call these from their own threads; the window carries every change of the
// task list or of its widgets over to the GUI thread.

#include <QString>

class WorkerWindow
{
public:
    virtual ~WorkerWindow() = default;

    // Status text of the task-list entry with that identifier, and of the
    // first step with that task file in every entry. Calls reach the list in
    // the order they were made; one made before the list was reloaded
    // changes nothing.
    virtual void setFullTaskStatus(const QString &identifier, const QString &status) = 0;
    virtual void setTaskStatus(const QString &taskFilePath, const QString &status) = 0;

    // The report window's "Close this window when process is done" box.
    virtual bool isAutoCloseChecked() const = 0;
    // Text of the report window's Cancel button.
    virtual void setCancelButtonText(const QString &text) = 0;

    // 1 in the one-shot worker modes, 0 in the executor.
    virtual int workerMode() const = 0;
};
