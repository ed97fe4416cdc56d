// The one-shot "-export" and "-merge" jobs and the report window's button.

#include "mainwindow.h"

#include "ui_mainwindow.h"

#include "convert/convertthread.h"
#include "worker/workerthread.h"

#include "clipdb/cdb.h"
#include "settings/fileops.h"
#include "settings/profile.h"
#include "settings/report.h"
#include "settings/settings.h"
#include "sources/jobmodel.h"
#include "tasks/task.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <memory>

namespace {

// The canonical 8-4-4-4-12 form: the identifier names the process's channel
// and the new clip's folder.
bool isCanonicalUuid(const QString &text)
{
    // Compiled once, on the first call. Hex digits pass in either case, but an identifier in
    // braces does not.
    static const QRegularExpression form(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    return form.match(text).hasMatch();
}

// The profile a merge takes for the left clip's encoding family, with the
// database type whose profiles are loaded; false for a family it cannot take.
bool mergeDatabaseType(const QString &family, QString &dbType)
{
    // The family must equal an entry exactly, case included, so the order of the rows does not
    // matter. The type only says which set of profiles to load; mergeProfile then picks within
    // that set by family. "MPEG2 FOR PLX", for example, loads "DCP/PLX", while plain "MPEG2" loads
    // "Korvel".
    static const std::pair<const char *, const char *> table[] = {
        { "MPEG2", "Korvel" },
        { "MPEG2 FOR VESTALINE", "Vestaline" },
        { "H264 FOR VESTALINE", "Vestaline" },
        { "VC-1 FOR VESTALINE", "Vestaline" },
        { "JP2K FOR DCINEMA", "DCP/PLX" },
        { "MPEG2 FOR DCINEMA", "DCP/PLX" },
        { "H264 FOR DCINEMA", "DCP/PLX" },
        { "JP2K FOR PLX", "DCP/PLX" },
        { "MPEG2 FOR PLX", "DCP/PLX" },
        { "UNCOMP", "Z4_UNCOMPRESSED" },
        { "JPEG 2000", "Z4_HD" },
        { "JPEG 2000 FOR QRT", "QRT" },
    };
    for (const auto &[f, type] : table) {
        if (family == QLatin1String(f)) {
            dbType = QLatin1String(type);
            return true;
        }
    }
    // dbType is left as the caller passed it.
    return false;
}

// Searches the manager as it stands, so the set for the family's database type has to be loaded
// first. The result points to the manager's own profile: copy it before changing anything, and
// check it for null.
CProfile *mergeProfile(CProfileManager &profiles, const QString &family)
{
    if (family == QLatin1String("MPEG2 FOR VESTALINE"))
        return profiles.findVestalineMpeg2Default();
    if (family == QLatin1String("H264 FOR VESTALINE"))
        return profiles.findVestalineH264Default();
    if (family == QLatin1String("VC-1 FOR VESTALINE"))
        return profiles.findVestalineVc1Default();
    if (family == QLatin1String("JP2K FOR DCINEMA"))
        return profiles.findJp2k250Default();
    if (family == QLatin1String("MPEG2 FOR DCINEMA"))
        return profiles.findMpeg2Default();
    if (family == QLatin1String("H264 FOR DCINEMA"))
        return profiles.findH264Default();
    // Families without a branch above, such as "UNCOMP" or "JP2K FOR PLX", take the default of the
    // loaded set.
    return profiles.defaultProfile();
}

} // namespace

// True means only that the job was started; its outcome comes later from the worker. A merge ends
// up here too, with the task file it has just written.
bool MainWindow::runExportJob(const QString &qsTaskPath)
{
    ui->progressBar->setValue(0);
    ui->tlReport->setText(QString());

    if (!m_taskManager.addTaskFile(qsTaskPath))
        return false;
    // Only the first step of the first entry is run.
    CFullTask *fullTask = m_taskManager.fullTaskAt(0);
    CTask *step = fullTask ? fullTask->taskAt(0) : nullptr;
    if (!step)
        return false;
    // Returns false in every case, so a check can report and leave in one statement.
    auto fail = [fullTask](const QString &text) {
        if (fullTask->report)
            fullTask->report->writeStatus(text, QStringLiteral("..."), QStringLiteral(" "), QStringLiteral("Failed"));
        return false;
    };

    // Attached ahead of the database check, so that a refusal there is already written to the
    // attached report.
    const CMyInputSource *first = step->job.input(0);
    if (fullTask->report && ((first && first->type == QLatin1String("Plugin")) || step->isCreatedByPlugin()))
        fullTask->report->attachEncoderStatus();

    if (step->destIsDatabase) {
        bool read = false;
        QString newLocation;
        m_dbManager.readDbType(step->destFolder + QStringLiteral("/DB_type.xml"), read, newLocation);
        // The version is looked at only after a successful read. Version 3 is refused, version 4
        // goes on to the load.
        if (!read || m_dbManager.dbVersion() < 4)
            return fail(QStringLiteral("Error: Please start %1 in order to update your database.")
                            .arg(QStringLiteral("Tavrel")));
        m_dbManager.load(step->destFolder, nullptr, nullptr, false);
    }

    m_taskManager.setSelectedFullTask(fullTask);
    m_taskManager.startStatusJob();

    // A job that cannot start would leave the process waiting for ever.
    if (!startImportTask(fullTask))
        return fail(QStringLiteral("Error: Unable to start task"));
    return true;
}

// Turns two clips into an ordinary task file and runs that as an export job. All checks of the
// arguments and clips come before the file is written, so a refused merge never gets as far as the
// tasks folder.
bool MainWindow::runMergeJob(const QString &qsId, const QString &qsTitle, const QString &qsDestFolder,
    const QString &qsLeftFolder, const QString &qsRightFolder, const QString &qsAudioFolder, bool bExtraFiles)
{
    myCDB left;
    myCDB right;
    // Statuses reach the caller only through the encoder's shared memory.
    CReport report(QString(), false);
    report.attachEncoderStatus();
    auto fail = [&report](const QString &text) {
        report.writeStatus(text, QStringLiteral("0"), QStringLiteral(" "), QStringLiteral("Failed"));
        return false;
    };

    // Quotes go before the path check: A"B is tested and used as AB, while the error text shows
    // the title as it was given.
    QString title = qsTitle;
    title.remove(u'"');
    if (!isCanonicalUuid(qsId))
        return fail(QStringLiteral("Error: Invalid clip UUID %1").arg(qsId));
    if (!isPlainPathComponent(title))
        return fail(QStringLiteral("Error: Invalid clip title %1").arg(qsTitle));
    if (QDir::isRelativePath(qsDestFolder) || !QFileInfo(qsDestFolder).isDir())
        return fail(QStringLiteral("Error: Invalid destination folder %1").arg(qsDestFolder));

    if (!left.loadFolder(4, qsLeftFolder))
        return fail(QStringLiteral("Error: Failed to load left eye"));
    if (!right.loadFolder(4, qsRightFolder))
        return fail(QStringLiteral("Error: Failed to load right eye"));
    QString error;
    if (!myCDB::checkMergeable(left, right, error))
        return fail(error);

    // From here the left clip alone decides the family, and with it the database type and the
    // profile.
    const QString family = left.m_entry.m_media.enc_type;
    QString dbType;
    if (!mergeDatabaseType(family, dbType))
        return fail(QStringLiteral("Error: Failed to guess database type"));
    m_profileManager.load(globalSettings().profilesFolder(), dbType);
    const CProfile *chosen = mergeProfile(m_profileManager, family);
    if (!chosen)
        return false;
    // A copy, so the two settings forced below stay out of the manager's profile.
    CProfile profile = *chosen;
    profile.m_useIdentifiers = true;
    profile.m_dual3dMethod = 3;

    CMySource job(QString(), nullptr, 0, dbType, nullptr, QStringLiteral("Merge"), QStringLiteral("-add"));
    // Exactly eight characters, cut or padded: "Holiday Trip" gives "HOLIDAY " and "Trip" gives
    // "TRIP" with four spaces.
    QString clipId = qsTitle.toUpper().left(8).leftJustified(8, u' ');

    // Title, clip ID and error are locals of each call, so whatever parsing does to them, both
    // eyes start from the same clipId and the job keeps it.
    auto eyeInput = [&](myCDB &clip) {
        auto input = std::make_unique<CMyInputSource>(clip.m_entry.m_folder, false, QString());
        // The whole clip is taken: 240 frames give 0 and 240.
        input->trim.trimIn = 0;
        input->trim.trimOut = clip.m_entry.m_media.video_frames;
        QString inputTitle;
        QString inputClipId = clipId;
        QString inputError;
        input->parseLocation(&clip, inputTitle, inputClipId, inputError);
        QString path = clip.m_entry.m_folder;
        input->probe(path, true, dbType, inputError, QString());
        return input;
    };
    std::unique_ptr<CMyInputSource> leftInput = eyeInput(left);
    std::unique_ptr<CMyInputSource> rightInput = eyeInput(right);
    // Sound comes from one eye only. The folders are compared as text, so the left eye's sound is
    // kept only when qsAudioFolder is spelt just like qsLeftFolder; any other value keeps the
    // right eye's.
    if (qsAudioFolder == qsLeftFolder)
        rightInput->unselectAudioStreams();
    else
        leftInput->unselectAudioStreams();
    // release() gives up the local ownership, so the job holds the inputs from here on. The left
    // eye goes in first.
    job.addInput(leftInput.release());
    job.addInput(rightInput.release());
    job.setProfile(profile);
    job.setClipId(clipId);

    job.title = title;
    // The new clip takes the caller's identifier, not one from either eye.
    job.destination.m_entry.m_uuid = qsId;
    job.destination.m_category = left.m_category;

    QString taskPath;
    if (!job.writeTaskFile(globalSettings().tasksFolder(), taskPath, QString(), QString(), QStringLiteral("Normal"),
            qsDestFolder, !bExtraFiles, true, bExtraFiles))
        return fail(QStringLiteral("Cannot create merge task : Last error was : %1").arg(job.errorText));
    return runExportJob(taskPath);
}

// One button with three meanings: cancel a running job, close after a finished one, or give up
// with -128.
void MainWindow::on_pbCancel_clicked(QAbstractButton *)
{
    if (m_pConvertThread && m_pConvertThread->isBusy()) {
        if (auto *convert = qobject_cast<CConvertThread *>(m_pConvertThread))
            convert->cancel(QString(), false);
        else
            m_pConvertThread->cancelJob();
        // The event loop keeps running so that the worker can wind down; a later click ends the
        // process.
        return;
    }
    // The label itself is the state here. It must read exactly "Close" for the worker's exit code
    // to be returned; any other wording ends the process with -128.
    if (cancelButtonText() == QLatin1String("Close")) {
        const auto *convert = qobject_cast<CConvertThread *>(m_pConvertThread);
        quitEventLoop(convert ? int(convert->exitCode) : 0);
        return;
    }
    quitEventLoop(-128);
}

void MainWindow::stopOnSignal()
{
    // The executor quits by the same path as a quit message from its channel.
    if (!m_iWorkerMode) {
        myon_messageReceived(QStringLiteral("Tavrel_daemon_quit"));
        return;
    }
    // The program that started the job reads 0 as success: a job stopped
    // on its way is an interrupted one, as the Cancel button makes it.
    const bool running = m_pConvertThread && m_pConvertThread->isBusy();
    on_pbCancel_clicked(nullptr);
    // With a busy worker the click above only cancels and returns, so the loop is ended here.
    // Otherwise the click has already ended it with its own code. `running` is read before the
    // click because cancelling may change the worker's state.
    if (running)
        quitEventLoop(-128);
}
