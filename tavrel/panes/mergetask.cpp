// The 3D merge of two selected clips: which one is the left eye, the trims,
// the audio source and the new clip's name come from the two merge dialogs;
// the result is a "Merge" task with the left input first.

#include "shell/mainwindow.h"

#include "clipdb/dbmanager.h"
#include "dialogs/clip/dlgmerge.h"
#include "dialogs/clip/dlgmergeleftright.h"
#include "gui/prompts.h"
#include "settings/settings.h"
#include "sources/jobmodel.h"
#include "tasks/taskmanager.h"

// Builds a "Merge" task from exactly two selected clips. OnMerge checks that both are free, loads
// their folders and asks whether they can be merged; the first dialog then settles which is left,
// and the second gives trims, sound, name and ID. Each clip becomes an input of one job, which
// gets a copy of the profile chosen by mergeProfile and is written as a task file. The order
// matters: the swap of left and right comes before everything that reads them as eyes. Once the
// timer is stopped, each exit restarts it.
bool MainWindow::runMergeLeftRightDialog(DlgMergeLeftRight *dialog)
{
    return dialog->exec() == QDialog::Accepted;
}

bool MainWindow::runMergeDialog(DlgMerge *dialog)
{
    return dialog->exec() == QDialog::Accepted;
}

namespace
{

// The profile a merge is encoded with in a database of `dbType`; null keeps
// the job's empty one.
CProfile *mergeProfile(CProfileManager &profiles, const QString &dbType, const QString &leftEncoding)
{
    if (dbType == QLatin1String("DCP/PLX"))
        return profiles.findJp2k250Default();
    // Only the left eye's encoding selects the profile here; an encoding not listed gives null.
    if (dbType == QLatin1String("Vestaline")) {
        if (leftEncoding == QLatin1String("MPEG2 FOR VESTALINE"))
            return profiles.findVestalineMpeg2Default();
        if (leftEncoding == QLatin1String("H264 FOR VESTALINE"))
            return profiles.findVestalineH264Default();
        if (leftEncoding == QLatin1String("VC-1 FOR VESTALINE"))
            return profiles.findVestalineVc1Default();
        return nullptr;
    }
    return profiles.defaultProfile();
}

} // namespace

void MainWindow::OnMerge()
{
    const QString title = QStringLiteral("Tavrel");
    auto refuse = [this, &title](const QString &text) { gui::critical(this, title, text, QMessageBox::Ok); };
    DlgMerge merge(this);
    DlgMergeLeftRight eyes(this);
    myCDB *left = nullptr;
    myCDB *right = nullptr;
    if (!dbManager || dbManager->hasNoSelection())
        return;
    if (taskManager && globalSettings().displayOnlyTasksForCurrentUser())
        taskManager->checkTasks(this);

    const QString exactlyTwo = tr("Please select exactly 2 items from the database.");
    for (myCDB *clip : dbManager->clips()) {
        if (!clip->m_selected)
            continue;
        // Both places are taken, so this is a third selected clip; it is refused before its folder
        // is read.
        if (left && right) {
            refuse(exactlyTwo);
            return;
        }
        QString inUse;
        if (taskManager && !taskManager->isClipFree(clip->m_entry.m_uuid, inUse, QStringLiteral("alltype"))) {
            refuse(inUse);
            return;
        }
        // A failed read leaves the record empty: the title is taken before.
        const QString clipTitle = clip->m_entry.m_media.title;
        if (!clip->loadFolder(4, clip->m_entry.m_folder)) {
            refuse(tr("Error: Failed to scan database %1").arg(clipTitle));
            return;
        }
        (left ? right : left) = clip;
    }
    // Reached with an empty place when only one clip was selected.
    if (!left || !right) {
        refuse(exactlyTwo);
        return;
    }
    QString error;
    // Needs the loaded contents of both clips, so it comes after the loop.
    if (!myCDB::checkMergeable(*left, *right, error)) {
        refuse(error);
        return;
    }

    change_timer_state(false);
    const QStringList titles { left->m_entry.m_media.title, right->m_entry.m_media.title };
    eyes.cbLeft->clear();
    eyes.cbLeft->addItems(titles);
    eyes.cbRight->clear();
    eyes.cbRight->addItems(titles);
    eyes.cbLeft->setCurrentIndex(0);
    eyes.cbRight->setCurrentIndex(1);
    // Called after both boxes have their index, so the button is set for the preselected pair.
    eyes.updateOkButton();
    if (!runMergeLeftRightDialog(&eyes)) {
        change_timer_state(true);
        return;
    }
    // Index 1 is the clip found second. With titles A and B, choosing B as left makes B the left
    // clip and A the right one; the right box is not read.
    if (eyes.cbLeft->currentIndex() == 1)
        std::swap(left, right);

    // Both clips have to be set, in their final order, before myInit() runs.
    merge.m_pLeftDb = left;
    merge.m_pRightDb = right;
    merge.myInit();
    if (!runMergeDialog(&merge)) {
        change_timer_state(true);
        return;
    }

    const QString dbType = dbManager->dbType();
    CMySource job(QString(), nullptr, 0, dbType, nullptr, QStringLiteral("Merge"), QStringLiteral("-add"));
    QString deviceType;
    QString codec;
    CProfile profile(deviceType, codec);
    // Makes one eye's input from a clip and its trim points. The object is created with new and
    // handed to the job by addInput below, so a return added in between would have to delete it.
    auto eyeInput = [&dbType](myCDB *clip, qint64 in, qint64 out) {
        auto *input = new CMyInputSource(clip->m_entry.m_folder, false, QString());
        input->trim.trimIn = in;
        input->trim.trimOut = out;
        QString inputTitle;
        QString clipId;
        QString inputError;
        input->parseLocation(clip, inputTitle, clipId, inputError);
        QString path = clip->m_entry.m_folder;
        input->probe(path, true, dbType, inputError, QString());
        return input;
    };
    CMyInputSource *leftInput = eyeInput(left, merge.m_lLeftIn, merge.m_lLeftOut);
    CMyInputSource *rightInput = eyeInput(right, merge.m_lRightIn, merge.m_lRightOut);
    // The right eye's sound only when it alone is ticked.
    if (merge.cbUseAudio->isChecked() || !merge.cbUseAudio2->isChecked())
        rightInput->unselectAudioStreams();
    else
        leftInput->unselectAudioStreams();

    // Has to come before mergeProfile, which looks its profile up in what is loaded here for this
    // database type.
    profiles.load(globalSettings().profilesFolder(), dbType);
    job.addInput(leftInput);
    job.addInput(rightInput);
    // The values are copied, so the changes below do not reach the profile held by the manager.
    // With null the empty profile stays.
    if (const CProfile *named = mergeProfile(profiles, dbType, left->m_entry.m_media.enc_type))
        profile = *named;
    // Set after the copy, which would overwrite both fields; this way they also hold when no named
    // profile was found.
    profile.m_useIdentifiers = true;
    profile.m_dual3dMethod = 3;
    job.setProfile(profile);

    // The ID is stored in upper case: "ab12" becomes "AB12".
    QString clipId = merge.edOID->text().toUpper();
    job.setClipId(clipId);
    job.title = merge.edName->text();
    // Left is meant after the swap, so the new clip goes into the category of the chosen left eye.
    job.destination.m_category = left->m_category;
    QString path;
    // The path is handed on only if the file was written; success and failure both run on to the
    // timer restart below.
    if (job.writeTaskFile(globalSettings().tasksFolder(), path, QString(), QString(), QStringLiteral("Normal"),
            QString(), false, false, true)) {
        if (taskManager)
            taskManager->addTaskFile(path);
    } else {
        refuse(tr("Cannot create merge task : Last error was : %1").arg(job.errorText));
    }
    change_timer_state(true);
}
