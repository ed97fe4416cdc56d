// The drop-in folder watcher: every video file that lands in a checked
// drop-in folder of the open database's type and then stops changing
// becomes an import task (an import-and-transfer task when the folder names
// target units). Nothing is reported: a file that cannot be taken this time
// is looked at again on a later pass.

#include "mainwindow.h"

#include "worker/workerthread.h"

#include "settings/fileops.h"
#include "settings/report.h"
#include "settings/profilemanager.h"
#include "settings/settings.h"
#include "settings/utils.h"
#include "sources/jobmodel.h"
#include "tasks/dropin.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

const QStringList kAcceptedSuffixes { QStringLiteral("TS"), QStringLiteral("M2T"), QStringLiteral("TRP"),
    QStringLiteral("VOB"), QStringLiteral("M2V"), QStringLiteral("MPG"), QStringLiteral("MPEG"), QStringLiteral("MOV"),
    QStringLiteral("DV"), QStringLiteral("AVI"), QStringLiteral("WMV"), QStringLiteral("MXF") };

const int kRightEyeWaitMs = 3000;
const int kBeforeTaskWaitMs = 500;

QString modificationText(const QFileInfo &info)
{
    return info.lastModified().toString(QStringLiteral("yy/MM/dd hh:mm:ss.z"));
}

// Whether a process holds the file open for writing: a read lease is
// refused with EAGAIN while any descriptor of the file is open for writing.
// Unlike IN_CLOSE_WRITE it asks the kernel at the moment of the pass and
// needs no watch kept between passes, so a copy that began before the
// program started, or in a folder added later, is seen as well. Where no
// lease can be had (another user's file without CAP_LEASE, a network file
// system) the size and time test alone decides.
bool isOpenForWriting(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    bool writing = false;
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0)
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
    else
        writing = errno == EAGAIN;
    ::close(fd);
    return writing;
}

} // namespace

bool isFileReady(const QString &path, const std::function<void(int)> &wait)
{
    if (!QFileInfo::exists(path))
        return false;
    quint64 before = 0;
    if (!readFileSize(path, before))
        return false;
    wait(kRightEyeWaitMs);
    quint64 after = 0;
    if (!readFileSize(path, after))
        return false;
    return before == after && !isOpenForWriting(path);
}

bool MainWindow::hasDropInTask(const QString &path, const QString &profileName, const QDateTime &modified) const
{
    for (int i = 0; i < m_taskManager.fullTaskCount(); ++i) {
        const CFullTask *entry = m_taskManager.fullTaskAt(i);
        const CTask *first = entry ? entry->taskAt(0) : nullptr;
        if (!first || first->job.profile.m_name != profileName)
            continue;
        bool same = false;
        for (int s = 0; s < first->job.inputCount() && !same; ++s)
            same = first->sourceFile(s) == path;
        // A task that failed before the file last changed (it was still
        // being written) does not count: the whole file is taken again.
        if (same && (entry->status != kReportFailed || !(first->fileModified < modified)))
            return true;
    }
    return false;
}

bool isFileReady(const QString &path)
{
    return isFileReady(path, [](int ms) { sleepMs(ms); });
}

void MainWindow::OnCheckDropInFolder()
{
    const QString dbType = m_dbManager.dbType();
    CDropinManager dropins;
    dropins.load(globalSettings().dropinListFile(), dbType, &m_deviceManager);
    CProfileManager profiles;

    std::vector<DropInCandidate> candidates;
    int written = 0;

    if (m_dbManager.dbVersion() != 4)
        return;

    for (const CDropin &dropin : std::as_const(dropins.folders)) {
        if (!dropin.checked || !QFileInfo(dropin.folder).isDir())
            continue;
        const QFileInfoList files = QDir(dropin.folder).entryInfoList(QDir::Files, QDir::Unsorted);
        for (QFileInfo info : files) {
            info.refresh();
            if (!info.exists() || !info.isReadable())
                continue;
            if (!kAcceptedSuffixes.contains(info.suffix().toUpper()))
                continue;

            const QString path = info.filePath();
            const QString modified = modificationText(info);
            // Its writer still has it open (a copy that pauses keeps its
            // size and time): looked at afresh next time.
            if (isOpenForWriting(path))
                continue;
            bool stable = false;
            for (const DropInCandidate &seen : m_dropInFiles) {
                if (seen.path != path)
                    continue;
                quint64 size = 0;
                if (seen.modified != modified || !readFileSize(path, size))
                    break;
                if (seen.size != 0 && seen.size == size) {
                    stable = true;
                    break;
                }
            }
            if (!stable) {
                // A file still held open by its writer, or still empty, is
                // not recorded: it is looked at afresh next time.
                quint64 size = 0;
                if (readFileSize(path, size) && size != 0)
                    candidates.push_back({ size, path, modified });
                continue;
            }

            profiles.load(globalSettings().profilesFolder(), dbType);
            CProfile *profile = dropin.profile.isEmpty() ? profiles.defaultProfile() : profiles.findProfile(dropin.profile);
            if (!profile)
                continue;
            // Of a stereoscopic pair in two files only the left eye starts
            // a task; the right eye joins it.
            const QString baseName = info.baseName();
            if (profile->m_useIdentifiers && profile->m_dual3dMethod == 0
                && !baseName.contains(profile->m_leftIdentifier, Qt::CaseSensitive))
                continue;

            myon_updated_db(QStringList());
            if (m_dbManager.containsGeneratedFrom(path, profile->m_videoCodec, baseName))
                continue;
            if (hasDropInTask(path, profile->m_name, info.lastModified()))
                continue;
            const QString title = m_taskManager.makeUniqueName(baseName, false, &m_dbManager, nullptr, -1);
            if (title.isEmpty())
                continue;
            QString oid = m_taskManager.makeUniqueName(baseName, true, &m_dbManager, nullptr, -1);
            if (oid.isEmpty())
                continue;
            if (m_pConvertThread && m_pConvertThread->isBusy())
                continue;

            waitMs(kBeforeTaskWaitMs);

            const bool sending = !dropin.devices.isEmpty();
            const QString taskType = sending ? QStringLiteral("Import_and_transfer") : QStringLiteral("Import");
            const QString mode = sending ? QStringLiteral("-add_and_sendto") : QStringLiteral("-add");
            // The first check sees the file alone; the pairing with its
            // right eye comes after, once that file is known to be whole.
            const bool useIdentifiers = profile->m_useIdentifiers;
            profile->m_useIdentifiers = false;

            CMySource job(path, profile, written, dbType, nullptr, taskType, mode);
            QStringList addresses;
            for (const DropinDevice &device : dropin.devices)
                addresses << device.ip;
            job.setSchedule(false, nullptr, &addresses);
            job.analyse(QString(), true, 0);
            QString specialLog = job.checkLog;

            // A job whose check found an error is written all the same: its
            // run reports the error.
            if (!specialLog.contains(QLatin1String("ERROR")) && useIdentifiers) {
                profile->m_useIdentifiers = true;
                job.check(profile);
                if (job.inputCount() < 2)
                    continue;
                if (!isFileReady(job.fileName(1), [this](int ms) { waitMs(ms); }))
                    continue;
                job.check(profile);
                specialLog = job.checkLog;
            }

            job.setClipId(oid);
            job.title = title;
            job.destination.m_category = profile->m_mxfDefaultCategory;

            QString taskPath;
            if (!job.writeTaskFile(globalSettings().tasksFolder(), taskPath, specialLog, dropin.folder,
                    QStringLiteral("Normal"), QString(), false, false, true))
                continue;
            ++written;
            m_taskManager.addTaskFile(taskPath);
        }
    }

    m_dropInFiles = std::move(candidates);
}
