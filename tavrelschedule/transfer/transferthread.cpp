#include "transfer/transferthread.h"

#include "mediafile/z4uhdfile.h"
#include "worker/workerwindow.h"

#include "clipdb/mxfxmlfile.h"
#include "devices/deviceaccounts.h"
#include "settings/fileops.h"
#include "settings/report.h"
#include "settings/settings.h"
#include "settings/timecode.h"
#include "settings/utils.h"
#include "tasks/task.h"

#include <QFileInfo>
#include <QTime>

namespace {

enum LogLevel { Plain = 1, Warning = 3, Error = 4 };

const QString kCancelled = QStringLiteral("Warning : Transfer cancelled by user");

bool isPackageType(const QString &t)
{
    static const QStringList types { QStringLiteral("MPEG2 FOR DCINEMA"), QStringLiteral("H264 FOR DCINEMA"),
        QStringLiteral("JP2K FOR DCINEMA"), QStringLiteral("MPEG2 FOR VESTALINE"),
        QStringLiteral("H264 FOR VESTALINE"), QStringLiteral("VC-1 FOR VESTALINE"),
        QStringLiteral("JPEG 2000 FOR QRT") };
    return types.contains(t);
}

bool isZ4Type(const QString &t)
{
    return t == QLatin1String("UNCOMP") || t == QLatin1String("JPEG 2000");
}

QString clockText(qint64 ms)
{
    return QTime(0, 0).addMSecs(int(ms % 86400000)).toString(QStringLiteral("hh:mm:ss"));
}

} // namespace

CTransferThread::CTransferThread()
    : m_ftp(defaultServerAccount().login, defaultServerAccount().password, false)
{
}

CTransferThread::~CTransferThread() = default;

void CTransferThread::SetTransfer(CTask *t, const QString &user, const QString &password)
{
    setTask(t);
    m_user = user;
    m_password = password;
    cancelFlag = false;
    busyFlag = false;
    databases.clear();
}

void CTransferThread::run()
{
    TransferTask();
    warnings.clear();
    setTask(nullptr);
}

void CTransferThread::writeLog(const QString &text, int level)
{
    if (CTask *t = task(); t && t->log)
        t->log->writeLog(text, level);
}

void CTransferThread::reportStatus(const QString &text, const QString &progress, const QString &remaining,
    const QString &status)
{
    CTask *t = task();
    if (!t)
        return;
    if (t->report)
        t->report->writeStatus(text, progress, remaining, status);
    if (WorkerWindow *w = parentWindow())
        w->setTaskStatus(t->taskFilePath, status);
}

void CTransferThread::ReportFtpProgress(const QString &text, const QString &status, const QString &progress,
    const QString &remaining)
{
    if (!parentWindow())
        return;
    reportStatus(text, progress, remaining, status);
}

void CTransferThread::fail(const QString &message, const QString &reportText)
{
    writeLog(message, Error);
    reportStatus(reportText.isEmpty() ? message : reportText, QStringLiteral("..."), QStringLiteral(" "),
        QStringLiteral("Failed"));
    busyFlag = false;
}

void CTransferThread::cancelled(bool warningLevel)
{
    writeLog(kCancelled, warningLevel ? Warning : Error);
    reportStatus(kCancelled, QStringLiteral("..."), QStringLiteral(" "), QStringLiteral("Cancelled"));
    busyFlag = false;
}

bool CTransferThread::GetLocalFileSize(const QString &path, quint64 &size)
{
    if (readFileSize(path, size))
        return true;
    fail(QStringLiteral("Error: Cannot get file size for ") + path);
    return false;
}

QString CTransferThread::FtpSendFile(const QString &localPath, const QString &name, const QString &host,
    const QString &folder)
{
    const QString message = QStringLiteral("Transferring %1...").arg(QFileInfo(localPath).fileName());
    m_ftp.setMessage(message);
    writeLog(message, Plain);
    m_ftp.setOwner(this, [this](const QString &text, const QString &status, const QString &progress,
                             const QString &remaining) { ReportFtpProgress(text, status, progress, remaining); });
    m_ftp.SetLogin(m_user, m_password);
    if (m_ftp.Upload(localPath, name, host, folder))
        return QString();
    return m_ftp.status().isEmpty() ? QStringLiteral("Error: Unknown transfer error.") : m_ftp.status();
}

void CTransferThread::TransferTask()
{
    m_runClock.start();
    m_started = true;
    busyFlag = true;
    CTask *t = task();
    if (!parentWindow() || !t) {
        busyFlag = false;
        return;
    }
    m_plan.clear();
    m_packageFolder.clear();
    m_playlistPackage = false;
    writeLog(QStringLiteral("Application: %1 %2").arg(QStringLiteral("Tavrel Version"), QStringLiteral("5.2.11")),
        Plain);
    if (databases.isEmpty()) {
        fail(QStringLiteral("Error: Database list for transfer is empty."));
        return;
    }
    if (databases.size() == 1) {
        writeLog(QStringLiteral("Transferring database %1 to device %3 (Location %2)")
                     .arg(t->job.title, databases.first().m_entry.m_folder, t->transferIp()),
            Plain);
    } else {
        writeLog(QStringLiteral("Transferring playlist %1 to device %2").arg(t->job.title, t->transferIp()), Plain);
    }
    m_fileCount = 0;

    for (int i = 0; i < databases.size(); ++i) {
        const QString &type = databases[i].m_entry.m_media.enc_type;
        if (isPackageType(type) && !packagePlan(i)) {
            removePackageFolder();
            return;
        }
    }

    m_transferClock.start();
    const QString first = databases.first().m_entry.m_media.enc_type;
    if (isPackageType(first)) {
        ftpSend();
    } else if (isZ4Type(first)) {
        z4Delivery();
    } else {
        fail(QStringLiteral("Error: Unknown device/database type"), QStringLiteral("Unknown device/database type"));
    }
    removePackageFolder();
}

void CTransferThread::removePackageFolder()
{
    if (m_playlistPackage && !m_packageFolder.isEmpty())
        removePath(m_packageFolder);
    m_playlistPackage = false;
}

bool CTransferThread::packagePlan(int index)
{
    CTask *t = task();
    const myCDB &clip = databases[index];
    const KrvMedia &m = clip.m_entry.m_media;
    const QString folder = clip.m_entry.m_folder;
    if (m.video_path.isEmpty()) {
        fail(QStringLiteral("Error: Unable to find video file in db file."));
        return false;
    }
    const QString video = folder + QLatin1Char('/') + m.video_path;
    if (!QFileInfo::exists(video)) {
        fail(QStringLiteral("Error: Unable to find video file in database folder"),
            QStringLiteral("Error: Unable to find video file in database folder."));
        return false;
    }
    ++m_fileCount;
    m_plan << video;
    if (!m.audio_path.isEmpty()) {
        const QString audio = folder + QLatin1Char('/') + m.audio_path;
        if (!QFileInfo::exists(audio)) {
            fail(QStringLiteral("Error: Unable to find audio file in database folder."));
            return false;
        }
        ++m_fileCount;
        m_plan << audio;
    }
    if (index != databases.size() - 1)
        return true;

    QString cpl, pkl;
    if (databases.size() == 1) {
        m_packageFolder = folder;
        cpl = clip.m_entry.m_cplPath;
        pkl = clip.m_entry.m_pklPath;
    } else {
        // The UUID names a folder here and on the unit: it must be canonical
        // and the folder must lie inside the playlist folder.
        const QString uuid = t->job.destination.m_entry.m_uuid;
        const QString base = globalSettings().playlistFolder();
        const QString packageFolder = base + QLatin1Char('/') + uuid;
        if (!isWellFormedUuidText(uuid) || !isPathInside(base, packageFolder)) {
            fail(QStringLiteral("Error: Invalid UUID %1").arg(uuid));
            return false;
        }
        m_packageFolder = packageFolder;
        m_playlistPackage = true;
        makeFolder(m_packageFolder);
        QList<KrvMedia *> media;
        for (myCDB &c : databases) {
            c.m_entry.m_media.video_index_path = c.m_entry.m_folder;
            media << &c.m_entry.m_media;
        }
        CMxfXmlFile writer;
        const bool written = writer.writePackage(m_packageFolder, m_packageFolder, uuid, media, t->job.title,
            databases.last().m_category);
        for (myCDB &c : databases)
            c.m_entry.m_media.video_index_path.clear();
        if (!written) {
            fail(QStringLiteral("Error: Failed to create xml playlist files."));
            return false;
        }
        cpl = writer.cplPath;
        pkl = writer.pklPath;
    }
    const struct {
        QString path;
        const char *error;
    } files[] = {
        { cpl, "Error: Unable to find CPL file in database folder." },
        { pkl, "Error: Unable to find PKL file in database folder." },
        { m_packageFolder + QStringLiteral("/VOLINDEX"), "Error: Unable to find VOLINDEX file in database folder." },
        { m_packageFolder + QStringLiteral("/ASSETMAP"), "Error: Unable to find ASSETMAP file in database folder." },
    };
    for (const auto &f : files) {
        if (f.path.isEmpty() || !QFileInfo::exists(f.path)) {
            fail(QString::fromLatin1(f.error));
            return false;
        }
        ++m_fileCount;
        m_plan << f.path;
    }
    return true;
}

void CTransferThread::ftpSend()
{
    CTask *t = task();
    const QString host = t->transferIp();
    const QString uuid = t->job.destination.m_entry.m_uuid;
    // The UUID names the folder on the unit.
    if (!uuid.isEmpty() && !isWellFormedUuidText(uuid)) {
        fail(QStringLiteral("Error: Invalid UUID %1").arg(uuid));
        return;
    }
    for (const QString &path : std::as_const(m_plan)) {
        // A cancel that came before this file sends nothing more.
        if (cancelFlag) {
            cancelled(false);
            return;
        }
        for (int attempts = 0;;) {
            const QString result = FtpSendFile(path, QFileInfo(path).fileName(), host, uuid);
            if (cancelFlag) {
                cancelled(false);
                return;
            }
            if (result.isEmpty())
                break;
            if (attempts < 2) {
                ++attempts;
                const QString notice =
                    QStringLiteral("Connection error. %1. Retry in %2 seconds [%3/%4]").arg(result).arg(5).arg(attempts).arg(3);
                writeLog(notice, Error);
                reportStatus(notice, QStringLiteral("..."), QStringLiteral(" "), QStringLiteral("Running"));
                sleepMs(m_retryPauseMs);
                continue;
            }
            fail(QStringLiteral("Connection error. %1").arg(result));
            return;
        }
    }
    finalSuccess();
}

void CTransferThread::finalSuccess()
{
    CTask *t = task();
    const QString duration = clockText(m_runClock.elapsed());
    writeLog(QStringLiteral("%1 transferred successfully. Time %2").arg(t->job.title, duration), Plain);
    reportStatus(QStringLiteral("%1 transferred successfully.").arg(t->job.title), QStringLiteral("%1 %").arg(100),
        QStringLiteral(" "), warnings.isEmpty() ? QStringLiteral("Done") : QStringLiteral("Done "));
    busyFlag = false;
}

void CTransferThread::z4Delivery()
{
    CTask *t = task();
    const myCDB &first = databases.first();
    const KrvMedia &m = first.m_entry.m_media;
    CZ4UHD_file file(QString(), 63);
    const int standard = m.video_standard >= 0 && m.video_standard < kVideoStandardCount ? m.video_standard : 63;
    const int rate = videoStandards[standard].fps > 0 ? videoStandards[standard].fps : 25;
    qint64 start = timecodeToFrames(t->job.transfer.z4Offset, rate, m.timecode_drop != 0);
    if (videoStandards[standard].interlaced == 1)
        start *= 2;
    file.m_nDeviceOffset = start;
    if (file.SendToDevice(this, &first)) {
        finalSuccess();
    } else if (cancelFlag) {
        cancelled(true);
    } else {
        fail(file.m_error.isEmpty() ? QStringLiteral("Error: Failed to transfer to Z4 unit") : file.m_error);
    }
    busyFlag = false;
}
