// The drop-in folder watcher: every video file that lands in a checked
// drop-in folder of the open database's type and then stops changing
// becomes an import task (an import-and-transfer task when the folder names
// target units). A file it takes ends in a report: one it cannot import
// (unreadable media, an empty file, a name that is no text, a file this
// user may not open, a link that leads nowhere) still becomes a task, whose
// check log holds the cause and whose run reports it. A file that cannot be
// taken this time is looked at again on a later pass.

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

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QStringList kAcceptedSuffixes { QStringLiteral("TS"), QStringLiteral("M2T"), QStringLiteral("TRP"),
    QStringLiteral("VOB"), QStringLiteral("M2V"), QStringLiteral("MPG"), QStringLiteral("MPEG"), QStringLiteral("MOV"),
    QStringLiteral("DV"), QStringLiteral("AVI"), QStringLiteral("WMV"), QStringLiteral("MXF") };

const int kRightEyeWaitMs = 3000;
const int kBeforeTaskWaitMs = 500;

QString modificationText(const QDateTime &modified)
{
    return modified.toString(QStringLiteral("yy/MM/dd hh:mm:ss.z"));
}

// The last modification of a file named by its bytes, as QFileInfo gives
// it, and its size: what its status tells without opening it. Of a link
// that leads nowhere, the link's own.
bool fileStatus(const FolderFile &file, QDateTime &modified, quint64 &size)
{
    struct stat st;
    const char *name = file.nativePath.constData();
    if ((file.brokenLink ? ::lstat(name, &st) : ::stat(name, &st)) != 0)
        return false;
    modified = QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
    size = quint64(st.st_size);
    return true;
}

// The causes for which a listed file cannot be opened that last until the
// file or its rights change: its rights forbid it (its mode, another user's
// file), or, of a link, what it leads to is missing or itself.
const int kRefusedOpenCauses[] = { EACCES, EPERM, ENOENT, ELOOP, ENOTDIR };

// Whether this user may open the file for reading. When it cannot for a
// lasting cause, `denied` is the system's word for why; a file that cannot
// be opened for a passing one (gone meanwhile, the program out of
// descriptors) is no refusal: false with `denied` empty.
bool mayRead(const FolderFile &file, QString &denied)
{
    denied.clear();
    const int fd = ::open(file.nativePath.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    const int cause = errno;
    if (cause == EACCES || cause == EPERM || (file.brokenLink && std::ranges::count(kRefusedOpenCauses, cause) > 0))
        denied = errnoText(cause);
    return false;
}

// The refusal of a file that cannot be opened, in the words the probe uses.
QString openRefusal(const QString &path, const QString &cause)
{
    return QStringLiteral("Error: Cannot open file %1 : %2.").arg(path, cause);
}

// Whether `error` is the watcher's refusal of `path` for a lasting cause.
bool isOpenRefusal(const QString &error, const QString &path)
{
    return std::ranges::any_of(
        kRefusedOpenCauses, [&](int cause) { return error == openRefusal(path, errnoText(cause)); });
}

// Whether a process holds the file open for writing: a read lease is
// refused with EAGAIN while any descriptor of the file is open for writing.
// Unlike IN_CLOSE_WRITE it asks the kernel at the moment of the pass and
// needs no watch kept between passes, so a copy that began before the
// program started, or in a folder added later, is seen as well. Where no
// lease can be had (another user's file without CAP_LEASE, a network file
// system) the size and time test alone decides.
bool isOpenForWriting(const QByteArray &nativePath)
{
    const int fd = ::open(nativePath.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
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
    return before == after && !isOpenForWriting(QFile::encodeName(path));
}

bool MainWindow::hasDropInTask(
    const QString &path, const QString &profileName, const QDateTime &modified, bool readable) const
{
    for (int i = 0; i < m_taskManager.fullTaskCount(); ++i) {
        const CFullTask *entry = m_taskManager.fullTaskAt(i);
        const CTask *first = entry ? entry->taskAt(0) : nullptr;
        if (!first || first->job.profile.m_name != profileName)
            continue;
        bool same = false;
        for (int s = 0; s < first->job.inputCount() && !same; ++s)
            same = first->sourceFile(s) == path;
        if (!same)
            continue;
        if (entry->status != kReportFailed)
            return true;
        // A task that failed before the file last changed (it was still
        // being written) does not count: the whole file is taken again. Nor
        // does the refusal of a file that could not be opened, once it can:
        // putting its rights right, or the file a link leads to, changes no
        // time of the file.
        const bool refusedUnreadable = isOpenRefusal(checkLogError(first->specialLog), path);
        if (!(first->fileModified < modified) && !(refusedUnreadable && readable))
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
        for (const FolderFile &file : listFolderFiles(dropin.folder)) {
            const QByteArray &native = file.nativePath;
            QDateTime lastModified;
            quint64 statusSize = 0;
            if (!fileStatus(file, lastModified, statusSize))
                continue;
            const QFileInfo info(file.path);
            if (!kAcceptedSuffixes.contains(info.suffix().toUpper()))
                continue;
            // One this user may not open, and a link that leads nowhere, is
            // watched by its status alone and taken as any other; its task
            // says why it cannot be imported.
            QString denied;
            const bool readable = mayRead(file, denied);
            if (!readable && denied.isEmpty())
                continue;
            const auto sizeNow = [&](quint64 &size) {
                size = statusSize;
                return !readable || readFileSize(native, size);
            };

            const QString &path = file.path;
            const QString modified = modificationText(lastModified);
            // Its writer still has it open (a copy that pauses keeps its
            // size and time): looked at afresh next time.
            if (readable && isOpenForWriting(native))
                continue;
            bool stable = false;
            quint64 size = 0;
            for (const DropInCandidate &seen : m_dropInFiles) {
                if (seen.path != path)
                    continue;
                if (seen.modified != modified || !sizeNow(size))
                    break;
                if (seen.size == size) {
                    stable = true;
                    break;
                }
            }
            if (!stable) {
                // A file whose size cannot be read now is looked at afresh
                // next time. An empty one is recorded like any other: left
                // so, it is taken and reported.
                if (sizeNow(size))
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
            if (hasDropInTask(path, profile->m_name, lastModified, readable))
                continue;
            // A name that is no text titles its clip as far as it reads.
            const QString titleBase = file.textName ? baseName : QFileInfo(QFile::decodeName(native)).baseName();
            const QString title = m_taskManager.makeUniqueName(titleBase, false, &m_dbManager, nullptr, -1);
            if (title.isEmpty())
                continue;
            QString oid = m_taskManager.makeUniqueName(titleBase, true, &m_dbManager, nullptr, -1);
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
            // What cannot be imported is checked all the same, with the
            // cause as its input's error, so that the log its run reports
            // says why.
            QString refusal;
            if (!file.textName)
                refusal = QStringLiteral("Error: The name of file %1 is not valid text (UTF-8). Rename the file to "
                                         "import it.")
                              .arg(path);
            else if (!readable)
                refusal = openRefusal(path, denied);
            else if (size == 0)
                refusal = QStringLiteral("Error: File %1 is empty.").arg(path);
            if (!refusal.isEmpty() && job.input(0)) {
                job.input(0)->readError = refusal;
                job.check(nullptr);
            } else if (!job.analyse(QString(), true, 0) && job.checkLog.isEmpty()) {
                job.check(nullptr);
            }
            QString specialLog = job.checkLog;

            // A job whose check found an error is written all the same: its
            // run reports the error.
            if (checkLogError(specialLog).isEmpty() && useIdentifiers) {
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
