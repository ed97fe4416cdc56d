// Export of the current database clip: the export dialog gives one or two
// targets with their format names; each becomes a task file of its own for
// the executor.

#include "shell/mainwindow.h"

#include "clipdb/dbmanager.h"
#include "dialogs/clip/dlgexport.h"
#include "gui/prompts.h"
#include "settings/settings.h"
#include "sources/jobmodel.h"
#include "tasks/taskmanager.h"

#include <memory>

// Exports the current clip as one or two task files. The click handler loads the clip's folder
// first, then the dialog and the profiles, because exportJob later reads the clip's media data and
// the default profile. exportJob chooses between a conversion of the clip's video file and a job
// on the clip folder itself. The handler adds title, category and clip ID, writes the file and
// passes its path to the task manager if there is one. From change_timer_state(false) on, each
// exit must call change_timer_state(true).
bool MainWindow::runExportDialog(DlgExport *dialog)
{
    return dialog->exec() == QDialog::Accepted;
}

namespace
{

// The job of one export, by its format name.
std::unique_ptr<CMySource> exportJob(const myCDB &clip, const QString &format, int option, const QString &dbType,
    CProfileManager &profiles)
{
    const KrvMedia &media = clip.m_entry.m_media;
    const bool kindEight = media.stream_type == 8;
    // "Mov file" takes this branch unless the stream type is 8; "Uncompressed mov file" takes it
    // for each stream type.
    if (format == QLatin1String("Uncompressed mov file") || (format == QLatin1String("Mov file") && !kindEight)) {
        // A QuickTime file made from the clip's video file by the conversion.
        const QString source = clip.m_entry.m_folder + QLatin1Char('/') + media.video_path;
        QString deviceType;
        QString codec;
        CProfile profile(deviceType, codec);
        CProfileManager::makeZ4UncompressedDefault(profile);
        profile.m_scaling = QStringLiteral("Aspect");
        auto job = std::make_unique<CMySource>(
            source, &profile, option, QStringLiteral("Z4_UNCOMPRESSED"), nullptr, format, QStringLiteral("-add"));
        job->destination.m_entry.m_media.video_standard = media.video_standard;
        job->analyse(QString(), true, 0);
        // Input 0 exists only if the analysis left at least one input.
        if (job->inputCount() > 0)
            job->unselectAudioStreams(0);
        job->check();
        return job;
    }
    // "Mov file" gets here only with stream type 8, and goes on with a trailing blank that sets it
    // apart from the plain name. Other formats pass unchanged.
    const QString kind = format == QLatin1String("Mov file") ? QStringLiteral("Mov file ") : format;
    return std::make_unique<CMySource>(
        clip.m_entry.m_folder, profiles.defaultProfile(), option, dbType, &clip, kind, QStringLiteral("-add"));
}

} // namespace

void MainWindow::on_pbExport_clicked()
{
    DlgExport dialog(this);
    if (!dbManager || !dbManager->current())
        return;
    myCDB *clip = dbManager->current();
    // Loaded before the timer is stopped, so a failure can return without restarting it.
    if (!clip->loadFolder(4, clip->m_entry.m_folder))
        return;
    change_timer_state(false);
    dialog.clip = clip;
    dialog.myInit();
    dialog.exportFolder = globalSettings().exportLocation();
    profiles.load(globalSettings().profilesFolder(), dbManager->dbType());
    if (!runExportDialog(&dialog)) {
        change_timer_state(true);
        return;
    }
    if (globalSettings().setValue(QStringLiteral("/settings/ExportLocation"), dialog.exportFolder))
        globalSettings().setExportLocation(dialog.exportFolder);

    for (int i = 0; i < 2; ++i) {
        const QString &target = dialog.destinations[i];
        // The first empty target ends the loop: with only the second one filled, nothing is
        // exported.
        if (target.isEmpty())
            break;
        // The loop index is also the job's option: 0 for the first target, 1 for the second.
        std::unique_ptr<CMySource> job = exportJob(*clip, dialog.formats[i], i, dbManager->dbType(), profiles);
        job->title = target;
        job->destination.m_category = clip->m_category;
        job->destination.m_entry.m_uuid = clip->m_entry.m_uuid;
        QString path;
        if (!job->writeTaskFile(globalSettings().tasksFolder(), path, QString(), QString(), QStringLiteral("Normal"),
                QString(), false, false, true)) {
            gui::critical(this, QStringLiteral("Tavrel"), tr("Error: Failed to create export task."), QMessageBox::Ok);
            change_timer_state(true);
            return;
        }
        if (taskManager)
            taskManager->addTaskFile(path);
    }
    change_timer_state(true);
}
