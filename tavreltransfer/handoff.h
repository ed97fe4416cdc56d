#pragma once

// The end of a TavrelTransfer run: the chosen sources checked for a title and
// a free clip ID and title, written as task files, and TavrelSchedule made
// sure to run so that it picks them up.

#include <QList>
#include <QString>

#include <functional>

class CDbManager;
class CMySource;
class CProfileManager;
class CTaskManager;
class QWidget;

namespace tavreltransfer {

// TavrelSchedule's channel.
inline const QString kScheduleChannel = QStringLiteral("TavrelSchedule.exe");

// What the hand-off works on: the window's state.
struct HandoffTarget
{
    QList<CMySource *> *sources = nullptr;
    QString mode;
    CDbManager *db = nullptr;
    CTaskManager *tasks = nullptr;
    CProfileManager *profiles = nullptr;
    QString tasksFolder;
    // True when the profile table lists a profile of exactly this name.
    std::function<bool(const QString &)> profileListed;
    // Called after a profile the user agreed to save was written.
    std::function<void()> profileSaved;
    QWidget *parent = nullptr;
};

// Chosen by the user (its row ticked) and either written already or with
// its first input analysed.
bool isSourceTaken(const CMySource &source);

enum class HandoffResult {
    Refused,     // a title or clip ID was refused; nothing written
    WriteFailed, // some task files could not be written; the user was told
    Written,     // every taken source has its task file
};

// Checks the taken sources, offers to save unsaved profiles and writes the
// task file of every taken source not written before. Messages go to the
// user as they arise.
HandoffResult writeSourceTasks(const HandoffTarget &target);

// Sends TavrelSchedule the empty presence message and, when nobody takes it
// within `timeoutMs`, starts `schedulePath` detached, without a shell and
// without arguments. False, after telling the user, when it cannot be started.
bool ensureScheduleRuns(const QString &schedulePath, QWidget *parent, int timeoutMs = 5000);

} // namespace tavreltransfer
