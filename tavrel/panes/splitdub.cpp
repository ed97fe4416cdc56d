// The 3D split of the current clip, handed to TavrelTransfer ("-db_split"),
// and the audio dubbing of the current clip: the user composes its new
// tracks in the dubbing dialog and an "Audio_dub" task is written for
// TavrelSchedule.

#include "shell/mainwindow.h"

#include "panetable.h"
#include "clipdb/cdb.h"
#include "clipdb/dbmanager.h"
#include "dialogs/clip/dlgaudiodubbing.h"
#include "gui/prompts.h"
#include "media/audiodubbing.h"
#include "settings/settings.h"
#include "sources/jobmodel.h"
#include "tasks/taskmanager.h"

#include <QHeaderView>

namespace
{

// Tracks the dubbed clip ends up with: the composition is padded with
// silence up to this, never cut.
int targetTrackCount(const QString &dbType, const CAudioDubbing &composition)
{
    // The first group needs whole pairs, so 5 tracks become 6. The second needs at least 8, so 6
    // become 8 while 10 stay 10. Any other type rounds an odd count up. An AC-3 track switches the
    // padding off, except in the first group.
    const int n = composition.trackCount();
    const bool ac3 = composition.hasAc3Track();
    if (dbType == QLatin1String("DCP/PLX") || dbType == QLatin1String("Vestaline"))
        return n % 2 == 0 ? n : n + 1;
    if (dbType == QLatin1String("Z4_UNCOMPRESSED") || dbType == QLatin1String("QRT") || dbType == QLatin1String("Z4_HD"))
        return ac3 ? n : qMax(n, 8);
    return ac3 || n % 2 == 0 ? n : n + 1;
}

// Picks the default profile by the clip's encoding type, matched exactly; an unlisted type falls
// back to the general default. The caller has to check the result for null.
CProfile *dubbingProfile(CProfileManager &profiles, const QString &encType)
{
    if (encType == QLatin1String("JP2K FOR DCINEMA"))
        return profiles.findJp2k250Default();
    if (encType == QLatin1String("MPEG2 FOR DCINEMA"))
        return profiles.findMpeg2Default();
    if (encType == QLatin1String("H264 FOR DCINEMA"))
        return profiles.findH264Default();
    if (encType == QLatin1String("MPEG2 FOR VESTALINE"))
        return profiles.findVestalineMpeg2Default();
    if (encType == QLatin1String("VC-1 FOR VESTALINE"))
        return profiles.findVestalineVc1Default();
    if (encType == QLatin1String("H264 FOR VESTALINE"))
        return profiles.findVestalineH264Default();
    return profiles.defaultProfile();
}

} // namespace

// Does nothing without a current clip, and refuses one that is not 3D before any child process is
// started.
void MainWindow::OnSplit()
{
    if (!dbManager || !dbManager->current())
        return;
    const CEntry &entry = dbManager->current()->m_entry;
    if (entry.m_media.dual3d == 0) {
        panes::refuse(this, tr("Selected database is not a 3D file."));
        return;
    }
    // A record without a stored path is taken to have its content.dbc directly in the clip's
    // folder.
    const QString dbc = entry.m_dbcPath.isEmpty() ? entry.m_folder + QStringLiteral("/content.dbc") : entry.m_dbcPath;
    startTransferChild({ QStringLiteral("-db_split"), dbc });
}

void MainWindow::on_pbSplit_clicked()
{
    OnSplit();
}

void MainWindow::on_action_Split_triggered()
{
    OnSplit();
}

void MainWindow::on_pbAudioDubbing_clicked()
{
    OnAudioDubbing();
}

void MainWindow::on_action_Audio_dubbing_triggered()
{
    OnAudioDubbing();
}

bool MainWindow::runAudioDubbingDialog(DlgAudioDubbing *dialog)
{
    return dialog->exec() == QDialog::Accepted;
}

// Runs the whole dubbing in order: reload the clip, check that it is free, let the user compose
// the tracks, pad them, then write the task. Each refusal returns before a task file exists, so
// stopping midway leaves nothing to clean up.
void MainWindow::OnAudioDubbing()
{
    if (!dbManager || !dbManager->current())
        return;
    myCDB *clip = dbManager->current();
    // A failed reload clears the record: the title is taken before.
    const QString title = clip->m_entry.m_media.title;
    if (!clip->loadFolder(4, clip->m_entry.m_folder)) {
        panes::refuse(this, tr("Error: Failed to scan database %1").arg(title));
        return;
    }
    // Done before the question below, which the task manager answers.
    if (taskManager && globalSettings().displayOnlyTasksForCurrentUser())
        taskManager->checkTasks(this);
    const KrvMedia &media = clip->m_entry.m_media;
    QString inUse;
    // The check fills inUse with the text that is then shown as the refusal.
    if (taskManager && !taskManager->isClipFreeForEncoding(clip->m_entry.m_uuid, media.enc_type, inUse)) {
        panes::refuse(this, inUse);
        return;
    }

    const QString dbType = hostDatabaseType();
    const QString dbc = clip->m_entry.m_folder + QStringLiteral("/content.dbc");
    const QString essence = clip->m_entry.m_folder + u'/' + media.audio_path;
    // The content file is the default source. The first two database types read the audio file
    // itself, and the Z4 and QRT types do so only for stream types 10 and 13 of a clip that is not
    // 3D.
    QString source = dbc;
    if (dbType == QLatin1String("DCP/PLX") || dbType == QLatin1String("Vestaline"))
        source = essence;
    else if ((dbType == QLatin1String("Z4_UNCOMPRESSED") || dbType == QLatin1String("Z4_HD") ||
                 dbType == QLatin1String("QRT")) &&
        (media.stream_type == 10 || media.stream_type == 13) && media.dual3d == 0)
        source = essence;

    DlgAudioDubbing dialog(this);
    dialog.mainWindow = this;
    dialog.setDatabase(clip);
    // A source that cannot be added is an error only when the clip claims to have audio. A silent
    // clip still opens the dialog, with nothing in the list, so that tracks can be added to it.
    if (!dialog.addAudioSource(source, media.title) && media.audio_frames > 0) {
        panes::refuse(nullptr, tr("Error: Cannot scan database."));
        return;
    }
    dialog.updateTrackList(-1, -1);
    for (int column = 0; column < dialog.lvAudioChannels->columnCount(); ++column)
        dialog.lvAudioChannels->resizeColumnToContents(column);
    change_timer_state(false);
    const bool accepted = runAudioDubbingDialog(&dialog);
    // Switched back on before the answer is looked at, so cancelling cannot leave it off.
    change_timer_state(true);
    if (!accepted)
        return;

    // A reference into the dialog: the padding below changes the dialog's own composition, which
    // lives until this method returns.
    CAudioDubbing &composition = dialog.composition;
    if (composition.trackCount() == 0) {
        panes::refuse(nullptr, tr("Error: Cannot make audio dubbing with 0 track"));
        return;
    }
    const int target = targetTrackCount(dbType, composition);
    // The target is fixed before tracks are added. Tracks are addressed by pair and side: going
    // from 6 to 8, j = 6 adds pair 3 side 0 and j = 7 adds pair 3 side 1.
    for (int j = 0; j < target; ++j) {
        if (j >= composition.trackCount())
            composition.addSilenceTrack(j / 2, j % 2);
    }

    const CProfile *profile = dubbingProfile(profiles, media.enc_type);
    if (!profile) {
        panes::refuse(this, tr("Failed to get default profile"));
        return;
    }

    CMySource job(clip->m_entry.m_folder, profile, 0, dbType, clip, QStringLiteral("Audio_dub"), QStringLiteral("-add"));
    job.analyse(QString(), false, 0);
    // The checkbox is read only now, after the dialog was accepted, and the value is passed on to
    // the job with the offset and the tracks.
    composition.addEndSilence = dialog.cbAddEndSilence->isChecked() ? 1 : 0;
    job.audioDubbing.pairs = composition.pairs;
    job.audioDubbing.addEndSilence = composition.addEndSilence;
    job.audioDubbing.audioOffset = composition.audioOffset;
    // The dialog's items do not outlive it.
    for (AudioDubTrackPair &pair : job.audioDubbing.pairs) {
        pair.treeItem = nullptr;
        pair.track[0].treeItem = nullptr;
        pair.track[1].treeItem = nullptr;
    }
    // The result is filed under the same category as the clip it was made from.
    job.destination.m_category = clip->m_category;

    QString taskFile;
    // On success taskFile names the written file, which is what the task manager is given. Without
    // a manager the file is still written, only not added to its list.
    if (!job.writeTaskFile(globalSettings().tasksFolder(), taskFile, QString(), QString(), QStringLiteral("Normal"),
            QString(), false, false, true)) {
        panes::refuse(this, tr("Cannot create task : Last error was : %1").arg(job.errorText));
        return;
    }
    if (taskManager)
        taskManager->addTaskFile(taskFile);
}
