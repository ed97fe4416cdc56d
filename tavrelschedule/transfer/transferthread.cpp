/*
 * Sends the clips of one transfer task to a unit and reports the way to the task's log, report and
 * window. TransferTask plans first: it checks the clips' files and gathers m_plan with the counts
 * and byte totals that progress needs, then lets the first clip's media type choose the sender.
 * MPEG2 clips go in parts over vlmxfer and can resume, packages go over FTP, and Z4 types are
 * handed to CZ4UHD_file. SetTransfer empties the database list, so the list must be filled after
 * it and before run. busyFlag stays set until an outcome has been reported.
 */
#include "transfer/transferthread.h"

#include "mediafile/z4uhdfile.h"
#include "transfer/vlmxfer.h"
#include "worker/workerwindow.h"

#include "clipdb/mxfxmlfile.h"
#include "devices/deviceaccounts.h"
#include "devices/ftpaddress.h"
#include "media/thumbnail.h"
#include "clipdb/krvfile.h"
#include "settings/fileops.h"
#include "tasks/taskstatus.h"
#include "settings/report.h"
#include "settings/settings.h"
#include "settings/timecode.h"
#include "settings/utils.h"
#include "tasks/task.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QSaveFile>
#include <QUrl>
#include <QFileInfo>
#include <QTime>

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

enum LogLevel { Plain = 1, Warning = 3, Error = 4 };

const QString kCancelled = QStringLiteral("Warning : Transfer cancelled by user");

// Chooses both the plan step and the FTP sender, so a type added here needs files that packagePlan
// can find.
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

// Wraps after a day, as QTime holds no more: 3725000 ms give "01:02:05", and 90000000 ms give
// "01:00:00".
QString clockText(qint64 ms)
{
    return QTime(0, 0).addMSecs(int(ms % 86400000)).toString(QStringLiteral("hh:mm:ss"));
}

} // namespace

// The FTP object starts with the default account; FtpSendFile replaces it with the task's login
// before each file.
CTransferThread::CTransferThread()
    : m_ftp(defaultServerAccount().login, defaultServerAccount().password, false)
{
}

CTransferThread::~CTransferThread() = default;

// Prepares the object for another task. Flags and database list are cleared here, so anything set
// before this call is lost.
void CTransferThread::SetTransfer(CTask *t, const QString &user, const QString &password)
{
    setTask(t);
    m_user = user;
    m_password = password;
    cancelFlag = false;
    busyFlag = false;
    databases.clear();
}

// Warnings and task are dropped at the end, so neither carries over into the next run.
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
    // Remembered even when the task has no report, because korvelSend reads it at the end to learn
    // whether the last file closed the run.
    m_lastStatus = status;
    if (t->report)
        t->report->writeStatus(text, progress, remaining, status);
    if (WorkerWindow *w = parentWindow())
        w->setTaskStatus(t->taskFilePath, status);
}

// Takes its arguments in the order of ftpTransfer's reporter, status second, and puts them into
// the order of reportStatus, where status comes last.
void CTransferThread::ReportFtpProgress(const QString &text, const QString &status, const QString &progress,
    const QString &remaining)
{
    if (!parentWindow())
        return;
    reportStatus(text, progress, remaining, status);
}

// Ends a run: it logs, reports "Failed" and clears busyFlag. It does not stop the caller, which
// must return by itself. Without a reportText the log message serves for both.
void CTransferThread::fail(const QString &message, const QString &reportText)
{
    writeLog(message, Error);
    reportStatus(reportText.isEmpty() ? message : reportText, QStringLiteral("..."), QStringLiteral(" "),
        QStringLiteral("Failed"));
    busyFlag = false;
}

// The FTP path logs a cancel as an error and the Z4 path as a warning; the reported status is
// "Cancelled" in both cases.
void CTransferThread::cancelled(bool warningLevel)
{
    writeLog(kCancelled, warningLevel ? Warning : Error);
    reportStatus(kCancelled, QStringLiteral("..."), QStringLiteral(" "), QStringLiteral("Cancelled"));
    busyFlag = false;
}

// Has already called fail when it returns false. A caller that fails again with its own text
// replaces this one in the report.
bool CTransferThread::GetLocalFileSize(const QString &path, quint64 &size)
{
    if (readFileSize(path, size))
        return true;
    fail(QStringLiteral("Error: Cannot get file size for ") + path);
    return false;
}

// An empty string means success, so an upload that failed without a text still has to return a
// non-empty one.
QString CTransferThread::FtpSendFile(const QString &localPath, const QString &name, const QString &host,
    const QString &folder)
{
    const QString message = QStringLiteral("Transferring %1...").arg(QFileInfo(localPath).fileName());
    m_ftp.setMessage(message);
    writeLog(message, Plain);
    // Gives the upload this worker's cancelFlag to poll, so it has to be set before Upload starts.
    m_ftp.setOwner(this, [this](const QString &text, const QString &status, const QString &progress,
                             const QString &remaining) { ReportFtpProgress(text, status, progress, remaining); });
    m_ftp.SetLogin(m_user, m_password);
    if (m_ftp.Upload(localPath, name, host, folder))
        return QString();
    return m_ftp.status().isEmpty() ? QStringLiteral("Error: Unknown transfer error.") : m_ftp.status();
}

void CTransferThread::TransferTask()
{
    // Runs from here through planning and sending, for the duration in the final message.
    // m_transferClock starts later and serves the estimate of the time left.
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
    // The arguments follow the place numbers, not the order in the sentence: the folder fills %2
    // and the address fills %3.
    if (databases.size() == 1) {
        writeLog(QStringLiteral("Transferring database %1 to device %3 (Location %2)")
                     .arg(t->job.title, databases.first().m_entry.m_folder, t->transferIp()),
            Plain);
    } else {
        writeLog(QStringLiteral("Transferring playlist %1 to device %2").arg(t->job.title, t->transferIp()), Plain);
    }
    // The counters start afresh, since leftovers of an earlier run would spoil the totals and the
    // test for the last file.
    m_fileCount = 0;
    m_lastStatus.clear();
    m_totalBytes = 0;
    m_bytesSent = 0;
    m_lastDescriptor.clear();
    m_descriptors.clear();
    // Temporary descriptors written by this run go when it ends, whatever the
    // outcome.
    struct DescriptorCleanup {
        // Holds a reference, so it sees descriptors that the plan adds later. korvelSend empties
        // the list when it has removed them itself, and then nothing is left to do here.
        QStringList &list;
        ~DescriptorCleanup()
        {
            for (const QString &d : std::as_const(list))
                removePath(d);
            list.clear();
        }
    } cleanup { m_descriptors };

    // All clips are planned before the first byte is sent, so a file missing from the last clip
    // stops the run with nothing delivered. The plan functions have already reported their
    // failure.
    for (int i = 0; i < databases.size(); ++i) {
        const QString &type = databases[i].m_entry.m_media.enc_type;
        if (type == QLatin1String("MPEG2") && !korvelPlan(i))
            return;
        if (isPackageType(type) && !packagePlan(i)) {
            removePackageFolder();
            return;
        }
    }

    m_transferClock.start();
    // One sender handles the whole list, chosen by the first clip alone.
    const QString first = databases.first().m_entry.m_media.enc_type;
    if (first == QLatin1String("MPEG2")) {
        korvelSend();
    } else if (isPackageType(first)) {
        ftpSend();
    } else if (isZ4Type(first)) {
        z4Delivery();
    } else {
        fail(QStringLiteral("Error: Unknown device/database type"), QStringLiteral("Unknown device/database type"));
    }
    // Comes after the senders whatever their outcome, because the FTP sender still reads the files
    // in that folder.
    removePackageFolder();
}

void CTransferThread::removePackageFolder()
{
    // For a single clip m_packageFolder is the clip's own folder, which must stay. Only a folder
    // built for a playlist is removed.
    if (m_playlistPackage && !m_packageFolder.isEmpty())
        removePath(m_packageFolder);
    m_playlistPackage = false;
}

// Called once per clip, in list order. Each call adds the clip's video and audio, and the call for
// the last clip also adds the four package files, which are thus sent after all media.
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
    // The package files describe the whole list, so they wait for the last clip.
    if (index != databases.size() - 1)
        return true;

    QString cpl, pkl;
    // A single clip brings its package files along; a playlist gets new ones written for it.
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
        // Set before the folder is made, so a failure in a later step still leads
        // removePackageFolder to it.
        m_playlistPackage = true;
        makeFolder(m_packageFolder);
        // These pointers lead into the entries of databases, so that list must not grow or shrink
        // while the writer uses them.
        QList<KrvMedia *> media;
        for (myCDB &c : databases) {
            // The field is borrowed to carry each clip's folder into the writer.
            c.m_entry.m_media.video_index_path = c.m_entry.m_folder;
            media << &c.m_entry.m_media;
        }
        CMxfXmlFile writer;
        const bool written = writer.writePackage(m_packageFolder, m_packageFolder, uuid, media, t->job.title,
            databases.last().m_category);
        // Emptied before the result is looked at, so the borrowed value does not stay behind after
        // a failure either.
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
    // The first missing file ends the plan with its own message. An empty path counts as missing,
    // too.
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
    // An empty UUID is accepted and means the login folder of the unit, as Upload treats an empty
    // folder that way.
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
        // Each file gets up to three calls, and Upload itself tries up to three times in each, so
        // a dead unit may see nine attempts before the run fails.
        for (int attempts = 0;;) {
            const QString result = FtpSendFile(path, QFileInfo(path).fileName(), host, uuid);
            // Looked at before the result, so a cancel during the upload is reported as a cancel
            // and not as the connection error it caused.
            if (cancelFlag) {
                cancelled(false);
                return;
            }
            if (result.isEmpty())
                break;
            if (attempts < 2) {
                ++attempts;
                // The 5 is fixed text; the real pause is m_retryPauseMs. The count reads [1/3],
                // then [2/3], and the third failure ends the run.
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

// Warnings turn the status into "Done " with a trailing blank, which the tray display reads as its
// warning state. Both words count as success.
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
    // Zero means that no port was set, and the file object keeps its own.
    if (m_z4DataPort)
        file.m_dataPort = m_z4DataPort;
    // A standard outside the table is replaced by 63 before it is used as an index, and a frame
    // rate that is not positive falls back to 25.
    const int standard = m.video_standard >= 0 && m.video_standard < kVideoStandardCount ? m.video_standard : 63;
    const int rate = videoStandards[standard].fps > 0 ? videoStandards[standard].fps : 25;
    // The offset text is turned into frames at the clip's rate. Interlaced standards count double,
    // so 250 frames become 500.
    qint64 start = timecodeToFrames(t->job.transfer.z4Offset, rate, m.timecode_drop != 0);
    if (videoStandards[standard].interlaced == 1)
        start *= 2;
    file.m_nDeviceOffset = start;
    // Success is tested before the cancel flag, so a cancel that came after everything was
    // delivered does not undo the result.
    if (file.SendToDevice(this, &first)) {
        finalSuccess();
    } else if (cancelFlag) {
        cancelled(true);
    } else {
        fail(file.m_error.isEmpty() ? QStringLiteral("Error: Failed to transfer to Z4 unit") : file.m_error);
    }
    busyFlag = false;
}

// ------------------------------------------------------- own protocol upload

namespace {

// One part is one connection with its own login: a file of 200 MiB takes three parts of 64 MiB and
// one of 8 MiB.
constexpr quint64 kPartSize = 67108864;
// The unit of the sendfile path, and also the step to which a resume offset is rounded down.
constexpr quint64 kBlockSize = 1048576;
constexpr size_t kSendSize = 131072;
// Size of the reads in a part's tail, and the multiple to which a short last part is filled up.
constexpr int kSmallBlock = 8192;

int lastSocketError()
{
    return errno;
}

} // namespace

// File 2 of 5 at 40 percent reads "[2/5] 40 %".
QString CTransferThread::partProgress(int percent) const
{
    return QStringLiteral("[%1/%2] %3 %").arg(m_fileNumber).arg(m_fileCount).arg(percent);
}

// Unlike fail it leaves busyFlag alone, as the run may go on. Callers pass "Running" for errors
// that korvelSend tries again and "Failed" for those that end the run.
void CTransferThread::failReport(const QString &message, const QString &progress, const QString &status, int level)
{
    writeLog(message, level);
    reportStatus(message, progress, QStringLiteral(" "), status);
}

// Shows the percentage reached and leaves busyFlag to korvelSend, which clears it when it sees the
// cancel.
void CTransferThread::cancelReport()
{
    writeLog(kCancelled, Warning);
    reportStatus(kCancelled, partProgress(m_percent), QStringLiteral(" "), QStringLiteral("Cancelled"));
}

void CTransferThread::updateProgress()
{
    if (m_percent == m_prevPercent)
        return;
    const double total = double(m_totalBytes);
    const double sent = double(m_bytesSent);
    const double elapsed = double(m_transferClock.isValid() ? m_transferClock.elapsed() : 0);
    // Scales the time used so far to the whole: 25 of 100 MB in 10 seconds give 100 / 25 * 10 - 10
    // = 30 seconds. With nothing sent yet the estimate is 0 instead of a division by zero.
    const qint64 seconds = sent > 0 ? qint64((total / sent * elapsed - elapsed) / 1000.0) : 0;
    const QString remaining = clockText(seconds * 1000);
    reportStatus(QStringLiteral("Transferring file"), partProgress(m_percent), remaining, QStringLiteral("Running"));
}

// Undoes the local name of a descriptor: with identifier "17", "clip.krv17.tmp" becomes
// "clip.krv". Other names go to the unit unchanged.
QString CTransferThread::remoteName(const QString &path) const
{
    QString name = QFileInfo(path).fileName();
    const QString suffix = (task() ? task()->identifier : QString()) + QStringLiteral(".tmp");
    if (name.endsWith(QStringLiteral(".tmp")) && name.endsWith(suffix))
        name.chop(suffix.size());
    return name;
}

// Lies beside the task's report. Without a report the path is empty, no record is kept, and a file
// that was cut off is sent whole again.
QString CTransferThread::sentRecordPath() const
{
    const CTask *t = task();
    return t && t->report && !t->report->path().isEmpty() ? t->report->path() + QStringLiteral(".sent") : QString();
}

QMap<QByteArray, quint64> CTransferThread::readSentRecord() const
{
    QMap<QByteArray, quint64> record;
    const QString path = sentRecordPath();
    QFile f(path);
    if (path.isEmpty() || !f.open(QIODevice::ReadOnly))
        return record;
    // A few lines, one a file: a record larger than that is not ours.
    const QByteArray text = f.read(1 << 20);
    for (const QByteArray &line : text.split('\n')) {
        // The key contains tabs itself, so the number is what follows the last one. Lines without
        // a key or a valid number are skipped.
        const qsizetype tab = line.lastIndexOf('\t');
        bool ok = false;
        const quint64 reach = tab > 0 ? line.mid(tab + 1).toULongLong(&ok) : 0;
        if (ok)
            record.insert(line.left(tab), reach);
    }
    return record;
}

void CTransferThread::recordSent(const QByteArray &key, quint64 reach)
{
    const QString path = sentRecordPath();
    if (path.isEmpty())
        return;
    // The record is read and written back as a whole, so entries of the task's other files
    // survive.
    QMap<QByteArray, quint64> record = readSentRecord();
    record.insert(key, reach);
    QByteArray text;
    for (auto it = record.cbegin(); it != record.cend(); ++it)
        text += it.key() + '\t' + QByteArray::number(it.value()) + '\n';
    // The old record is replaced only on commit; a failed write leaves it as it was, without an
    // error to the caller.
    QSaveFile f(path);
    if (f.open(QIODevice::WriteOnly) && f.write(text) == text.size())
        f.commit();
}

// Returns 1 with m_info filled, or -1 once the error or cancel has been reported. VlmxferSendFile
// later takes the unit's level from m_info.
int CTransferThread::VlmxferServerInfo()
{
    const QString address = task()->transferIp();
    std::vector<uint8_t> buffer(kVlmxferBufferSize);
    // Login and request are laid one behind the other in the buffer and sent together; n is the
    // running length.
    int n = vlmxfer_make_login(buffer.data(), m_user.toUtf8(), m_password.toUtf8());
    n += vlmxfer_make_info(buffer.data() + n);
    const int s = vlmxfer_connect(address, m_vlmxferPort, 10000, &cancelFlag);
    if (s < 0) {
        if (cancelFlag) {
            cancelReport();
            return -1;
        }
        failReport(QStringLiteral("Error: Cannot connect to %1").arg(address), QStringLiteral("..."),
            QStringLiteral("Failed"));
        return -1;
    }
    if (vlmxfer_send(s, buffer.data(), n, &cancelFlag, m_statusTimeoutMs) < 0) {
        vlmxfer_close(s);
        failReport(QStringLiteral("Error: Failed to send data to %1").arg(address), QStringLiteral("..."),
            QStringLiteral("Failed"));
        return -1;
    }
    const int r = vlmxfer_read_info(s, m_info, 5000);
    vlmxfer_close(s);
    if (r == -1) {
        failReport(QStringLiteral("Error: Failed to read server info %1. Error : -1").arg(address),
            QStringLiteral("..."), QStringLiteral("Failed"));
        return -1;
    }
    if (r < 0) {
        failReport(QStringLiteral("Error: Failed to communicate with server %1. Error : %2").arg(address).arg(r),
            QStringLiteral("..."), QStringLiteral("Failed"));
        return -1;
    }
    return 1;
}

// Returns 1 when m_remoteSize is known, 0 when the unit gave no usable answer about the file, and
// -1 when the connection failed or was cancelled. Only -1 has been reported and stops the file; 0
// leads to a whole upload.
int CTransferThread::VlmxferRemoteSize(const QString &path)
{
    const QString address = task()->transferIp();
    std::vector<uint8_t> buffer(kVlmxferBufferSize);
    int n = vlmxfer_make_login(buffer.data(), m_user.toUtf8(), m_password.toUtf8());
    n += vlmxfer_make_open(buffer.data() + n, remoteName(path).toUtf8(), 4, 0);
    n += vlmxfer_make_stat(buffer.data() + n);
    const int s = vlmxfer_connect(address, m_vlmxferPort, 10000, &cancelFlag);
    if (s < 0) {
        if (cancelFlag) {
            cancelReport();
            return -1;
        }
        failReport(QStringLiteral("Error: Cannot connect to %1").arg(address), QStringLiteral("..."),
            QStringLiteral("Failed"));
        return -1;
    }
    if (vlmxfer_send(s, buffer.data(), n, &cancelFlag, m_statusTimeoutMs) < 0) {
        vlmxfer_close(s);
        failReport(QStringLiteral("Error: Failed to send data to %1").arg(address), QStringLiteral("..."),
            QStringLiteral("Failed"));
        return -1;
    }
    // Zeroed so that a failed answer cannot leave the size of the file before.
    m_remoteSize = 0;
    const int r = vlmxfer_read_stat(s, &m_remoteSize, &m_remoteFurther, 5000);
    vlmxfer_close(s);
    if (r < 0)
        return 0;
    return r == 0 ? 1 : 0;
}

// Returns 1 when the unit confirmed the part, 0 for a cancel already reported, -1 for an error
// worth another try, and -2 for a connection that broke during sendfile.
int CTransferThread::VlmxferSendPart(VlmxferPart &part)
{
    const QString address = task()->transferIp();
    std::vector<uint8_t> buffer(kVlmxferBufferSize);
    int n = vlmxfer_make_login(buffer.data(), m_user.toUtf8(), m_password.toUtf8());
    n += vlmxfer_make_open(buffer.data() + n, part.remoteName.toUtf8(), quint32(part.flags), 420);
    // Announces data and filling together, so exactly that many bytes have to follow on the
    // connection.
    n += vlmxfer_make_write(buffer.data() + n, part.offset, part.length + part.fill);
    const int s = vlmxfer_connect(address, m_vlmxferPort, 10000, &cancelFlag);
    if (s < 0) {
        if (cancelFlag) {
            cancelReport();
            return 0;
        }
        failReport(QStringLiteral("Error: Unable to connect to %1. Error %2").arg(address).arg(lastSocketError()),
            partProgress(0), QStringLiteral("Running"));
        return -1;
    }
    // Closes the connection on each return below, so those paths need no close of their own.
    struct Closer {
        int s;
        ~Closer() { vlmxfer_close(s); }
    } closer { s };
    vlmxfer_send(s, buffer.data(), n, &cancelFlag, m_statusTimeoutMs);
    if (part.length > 0 && cancelFlag) {
        cancelReport();
        return 0;
    }
    quint64 remaining = part.length;
    off_t position = off_t(part.offset);
    // Whole blocks go through sendfile and the rest through small reads: a part of 2.5 MiB takes
    // two blocks and then 64 reads of 8 KiB.
    while (remaining > 0) {
        if (remaining < kBlockSize) {
            const size_t want = size_t(std::min<quint64>(remaining, kSmallBlock));
            const ssize_t got = ::pread(part.fd, buffer.data(), want, position);
            // A file that shrank ends the part here.
            if (got <= 0) {
                failReport(QStringLiteral("Error while reading file."), partProgress(m_percent),
                    QStringLiteral("Running"));
                return -1;
            }
            m_prevPercent = m_percent;
            remaining -= quint64(got);
            m_bytesSent += quint64(got);
            m_percent = remaining == 0 ? 100 : int((double(m_totalBytes) - double(m_bytesSent)) / double(m_totalBytes) * -100.0 + 100.0);
            updateProgress();
            // pread does not move the position, so it is advanced here. In the other branch
            // sendfile advances it by itself, and adding to it there would skip data.
            position += got;
            const int sent = vlmxfer_send(s, buffer.data(), int(got), &cancelFlag, m_statusTimeoutMs);
            // A cancel has its own code, so it ends the file instead of counting as a failed
            // attempt.
            if (sent == kVlmxferCancelled) {
                cancelReport();
                return 0;
            }
            if (sent <= 0) {
                failReport(QStringLiteral("Error while sending data to %1. Code %2").arg(address).arg(lastSocketError()),
                    partProgress(m_percent), QStringLiteral("Running"));
                return -1;
            }
        } else {
            // One whole block straight from the file, in sends of 128 KiB.
            quint64 blockLeft = kBlockSize;
            while (blockLeft > 0) {
                const ssize_t sent = ::sendfile(s, part.fd, &position, size_t(std::min<quint64>(blockLeft, kSendSize)));
                // Zero means the file ended before the planned length, so the promised bytes
                // cannot be delivered.
                if (sent == 0) {
                    failReport(QStringLiteral("Error while reading file."), partProgress(m_percent),
                        QStringLiteral("Running"));
                    return -1;
                }
                // An interrupted call is simply repeated. A wait that ends without the unit
                // accepting data falls through to the abort below.
                if (sent < 0) {
                    if (errno == EINTR)
                        continue;
                    // A unit that takes nothing now is waited for in slices
                    // that watch the cancel flag, up to the stall time-out.
                    if (errno == EAGAIN || errno == EWOULDBLOCK) {
                        const int w = vlmxfer_wait_writable(s, &cancelFlag, m_statusTimeoutMs);
                        if (w == 1)
                            continue;
                        if (w == kVlmxferCancelled) {
                            cancelReport();
                            return 0;
                        }
                    }
                    const QString message = QStringLiteral("Warning : Connection aborted. Code %1").arg(lastSocketError());
                    writeLog(message, Warning);
                    reportStatus(message, partProgress(m_percent), QStringLiteral(" "), QStringLiteral("Running"));
                    // Makes korvelSend repeat the file as a full upload rather than resume it.
                    return -2;
                }
                blockLeft -= quint64(sent);
            }
            m_prevPercent = m_percent;
            remaining -= kBlockSize;
            m_bytesSent += kBlockSize;
            // The same as sent / total * 100, written the other way round: 50 of 200 bytes give
            // 150 / 200 * -100 + 100 = 25.
            m_percent = int((double(m_totalBytes) - double(m_bytesSent)) / double(m_totalBytes) * -100.0 + 100.0);
            updateProgress();
        }
        if (remaining == 0)
            break;
        // Looked at between blocks, and only while data is left; after the last byte the wait for
        // the unit's status watches the flag.
        if (cancelFlag) {
            cancelReport();
            return 0;
        }
    }
    // Sends the zero bytes that were announced with the part. The filling is below 8 KiB, so one
    // pass is enough.
    if (part.fill) {
        std::memset(buffer.data(), 0, kSmallBlock);
        quint32 left = part.fill;
        while (left > 0) {
            if (cancelFlag) {
                cancelReport();
                return 0;
            }
            const int chunk = int(std::min<quint32>(left, kSmallBlock));
            const int sent = vlmxfer_send(s, buffer.data(), chunk, &cancelFlag, m_statusTimeoutMs);
            if (sent == kVlmxferCancelled) {
                cancelReport();
                return 0;
            }
            if (sent <= 0) {
                failReport(QStringLiteral("Error while sending data to %1. Code %2").arg(address).arg(lastSocketError()),
                    partProgress(m_percent), QStringLiteral("Running"));
                return -1;
            }
            left -= quint32(chunk);
        }
    }
    // Sending all bytes is not yet success: only a status of 0 from the unit completes the part.
    const int r = vlmxfer_read_status(s, m_statusTimeoutMs, &cancelFlag);
    if (r == 0)
        return 1;
    if (r == kVlmxferCancelled) {
        cancelReport();
        return 0;
    }
    failReport(QStringLiteral("Error vlmxfer_read_status function returns %1.").arg(r)
            + QStringLiteral(" WSAGetLastError() returns %1.").arg(lastSocketError()),
        partProgress(m_percent), QStringLiteral("Running"));
    return -1;
}

// Returns 1 when the file is delivered, 0 when the run must stop and the reason is already
// reported, and the negative codes of VlmxferSendPart when another attempt makes sense.
int CTransferThread::VlmxferSendFile(const QString &localPath, bool fullUpload)
{
    // This protocol logs in as guest, so the account given to SetTransfer is replaced here.
    m_user = QStringLiteral("guest");
    m_password = korvelGuestPassword();
    if (!parentWindow())
        return 0;
    // No block yields -1, so the first one always differs from it and gets reported.
    m_percent = -1;
    m_prevPercent = 0;
    m_localSize = 0;
    const QString fileName = QFileInfo(localPath).fileName();
    if (!QFileInfo::exists(localPath)) {
        failReport(QStringLiteral("Error: %1 file not found").arg(fileName), partProgress(0), QStringLiteral("Failed"));
        return 0;
    }
    if (VlmxferServerInfo() != 1)
        return 0;
    const int r = VlmxferRemoteSize(localPath);
    if (r == -1)
        return 0;
    const int fd = ::open(QFile::encodeName(localPath).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        failReport(QStringLiteral("Error: Cannot open %1 file for reading (string too long ?). Error %2")
                       .arg(fileName)
                       .arg(errno),
            partProgress(0), QStringLiteral("Failed"));
        return 0;
    }
    // From here on the descriptor is open, and each return has to close it.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        failReport(QStringLiteral("Error: Unable to get file size"), partProgress(0), QStringLiteral("Failed"));
        return 0;
    }
    m_localSize = quint64(st.st_size);
    VlmxferPart part;
    part.fd = fd;
    part.remoteName = remoteName(localPath);
    quint64 count = m_localSize;
    // The unit's file of that name is ours only when this task's own run
    // left it, from the same local file and no further than it had sent; any
    // other (an older clip of the same title, another sender's) goes whole.
    const QByteArray key = QUrl::toPercentEncoding(task()->transferIp()) + '\t'
        + QUrl::toPercentEncoding(part.remoteName) + '\t' + QUrl::toPercentEncoding(localPath) + '\t'
        + QByteArray::number(m_localSize) + '\t' + QByteArray::number(qint64(st.st_mtim.tv_sec)) + '.'
        + QByteArray::number(qint64(st.st_mtim.tv_nsec));
    // The key joins address, remote name, local path, size and change time, so a local file that
    // was changed no longer matches its old entry. The names are percent-encoded, which keeps tabs
    // and line breaks out of the record's format.
    const QMap<QByteArray, quint64> record = readSentRecord();
    const bool ours = record.contains(key) && m_remoteSize <= record.value(key);
    quint64 reach = 0;
    // Anything in doubt starts at offset 0: a full upload, no usable answer from the unit, a file
    // this task did not leave, or one longer than the local file.
    if (fullUpload || r == 0 || !ours || m_remoteSize > m_localSize) {
        part.flags = 42;
        part.offset = 0;
    } else if (m_remoteSize == m_localSize) {
        writeLog(QStringLiteral("Debug: File %1 already exists. We don't need to transfer it again.").arg(fileName),
            Warning);
        // With nothing to send the loop is skipped, but the success report below still runs, so
        // the file counts as delivered.
        count = 0;
    } else {
        writeLog(QStringLiteral("Debug: File %1 already exists. We resume transfer on this file.").arg(fileName),
            Warning);
        // Rounded down to a whole block, so a block that was cut off is sent again: 5767168 bytes
        // on the unit resume at 5242880.
        part.offset = m_remoteSize / kBlockSize * kBlockSize;
        count = m_localSize - part.offset;
        part.flags = 8;
        // Starts from the recorded reach, so a resumed run does not lower it.
        reach = record.value(key);
    }
    // The level is the signed upper half of the second info word. Below 2 it makes the loop fill
    // up a short last part.
    const int level = qint16(m_info[1] >> 16);
    while (count > 0) {
        part.length = quint32(std::min(count, kPartSize));
        part.fill = 0;
        // A last part of 100000 bytes leaves 1696 over a multiple of 8192, so 6496 zero bytes
        // follow it.
        if (part.length != kPartSize && level < 2 && part.length % kSmallBlock != 0)
            part.fill = kSmallBlock - part.length % kSmallBlock;
        // How far the unit's file may reach once this part is on its way.
        reach = std::max(reach, part.offset + part.length + part.fill);
        // Written before the part is sent. If the run breaks off midway, the unit's file is still
        // within the recorded reach and can be resumed; written afterwards, it could look like a
        // stranger's file.
        if (!fullUpload)
            recordSent(key, reach);
        // After a failure no offset is kept here: the next attempt calls this method again and
        // asks the unit how far the file got.
        const int result = VlmxferSendPart(part);
        if (result != 1) {
            ::close(fd);
            return result;
        }
        // Later parts continue a file that is already there, so they carry the same flags as a
        // resumed one.
        part.flags = 8;
        count -= part.length;
        part.offset += part.length;
    }
    ::close(fd);
    // The last file closes the run with the final status, while earlier ones report only their own
    // part and stay "Running".
    if (m_fileNumber == m_fileCount) {
        const QString status = warnings.isEmpty() ? QStringLiteral("Done") : QStringLiteral("Done ");
        const QString title = task()->job.title;
        writeLog(QStringLiteral("%1 transferred successfully. Time %2").arg(title, clockText(m_runClock.elapsed())),
            Plain);
        reportStatus(QStringLiteral("%1 transferred successfully.").arg(title), QStringLiteral("100 %"),
            QStringLiteral(" "), status);
    } else {
        const QString text = QStringLiteral("part %1 of %2 transferred successfully").arg(m_fileNumber).arg(m_fileCount);
        writeLog(text, Plain);
        reportStatus(text, partProgress(100), QStringLiteral(" "), QStringLiteral("Running"));
    }
    return 1;
}

// ---------------------------------------------------------------- Korvel plan

bool CTransferThread::korvelPlan(int index)
{
    // Plans one clip in sending order: thumbnail, video, video index, audio, audio index, and last
    // the descriptor that names them.
    CTask *t = task();
    myCDB &clip = databases[index];
    KrvMedia &m = clip.m_entry.m_media;
    const QString folder = clip.m_entry.m_folder;
    // The descriptor names the clip on the unit: one plain name.
    if (!isPlainPathComponent(m.title + QStringLiteral(".krv")) || !isSafeFtpText(m.title)) {
        fail(QStringLiteral("Error: Invalid clip title %1").arg(m.title));
        return false;
    }
    // The task's identifier in the name keeps two tasks on the same clip apart. remoteName takes
    // it off again for the unit.
    const QString descriptor = folder + QLatin1Char('/') + m.title + QStringLiteral(".krv") + t->identifier
        + QStringLiteral(".tmp");
    ++m_fileCount;
    // Clips in a row with the same folder and title share one descriptor, which is written only
    // once.
    if (descriptor != m_lastDescriptor) {
        m_lastDescriptor = descriptor;
        // Listed before it is written, so a descriptor that failed halfway is cleaned up as well.
        m_descriptors << descriptor;
        if (!krv_media_save(descriptor, &m)) {
            fail(QStringLiteral("Error: Failed to create krv file"));
            return false;
        }
    }
    quint64 size = 0;
    if (!GetLocalFileSize(descriptor, size)) {
        fail(QStringLiteral("Error: Unable to get file size for %1").arg(descriptor));
        return false;
    }
    m_totalBytes += size;

    // Count, bytes and plan grow together. m_fileCount must match the number of planned files,
    // because the file whose number equals it writes the final status.
    const auto add = [&](const QString &path) {
        quint64 s = 0;
        if (!GetLocalFileSize(path, s)) {
            fail(QStringLiteral("Error: Unable to get file size"));
            return false;
        }
        ++m_fileCount;
        m_totalBytes += s;
        m_plan << path;
        return true;
    };
    const QString video = folder + QLatin1Char('/') + m.video_path;
    const QString thumbnail = video + QStringLiteral(".png");
    if (!m.video_path.isEmpty() && QFileInfo::exists(thumbnail)) {
        bool use = true;
        // A thumbnail lower than 46 pixels is made anew, and so is an unreadable one, whose height
        // is 0. If that fails the clip goes without it; the run does not fail.
        if (QImage(thumbnail).height() < 46) {
            CThumbnail maker;
            use = maker.saveThumbnail(video, thumbnail, m.enc_type, 0, &m, 240);
        }
        if (use && !add(thumbnail))
            return false;
    }
    if (m.video_path.isEmpty()) {
        fail(QStringLiteral("Error: Unable to find video file in db file."),
            QStringLiteral("Unable to find video file in db file."));
        return false;
    }
    // Each file must be in the clip folder before it joins the plan.
    const auto addExisting = [&](const QString &path, const QString &missing) {
        if (!QFileInfo::exists(path)) {
            fail(missing);
            return false;
        }
        return add(path);
    };
    if (!addExisting(video, QStringLiteral("Error: Unable to find video file in database folder")))
        return false;
    if (m.video_index_path.isEmpty()) {
        fail(QStringLiteral("Error: Unable to find video index file in db file."));
        return false;
    }
    if (!addExisting(folder + QLatin1Char('/') + m.video_index_path,
            QStringLiteral("Error: Unable to find video file index in database folder.")))
        return false;
    // Audio may be absent, but a clip that has it must have its index as well.
    if (!m.audio_path.isEmpty()) {
        if (!addExisting(folder + QLatin1Char('/') + m.audio_path,
                QStringLiteral("Error: Unable to find audio file in database folder.")))
            return false;
        if (m.audio_index_path.isEmpty()) {
            fail(QStringLiteral("Error: Unable to find audio index file in db file."));
            return false;
        }
        if (!addExisting(folder + QLatin1Char('/') + m.audio_index_path,
                QStringLiteral("Error: Unable to find audio file index in database folder.")))
            return false;
    }
    // Was counted at the top, but joins the plan only now, behind the files it describes.
    m_plan << descriptor;
    return true;
}

void CTransferThread::korvelSend()
{
    m_fileNumber = 1;
    for (const QString &path : std::as_const(m_plan)) {
        // A cancel that came before this file sends nothing more.
        if (cancelFlag) {
            cancelReport();
            busyFlag = false;
            return;
        }
        writeLog(QStringLiteral("Transferring %1...").arg(path), Plain);
        // Descriptors, indexes and thumbnails always go whole.
        const QString upper = path.toUpper();
        bool full = upper.endsWith(QStringLiteral(".PNG")) || upper.endsWith(QStringLiteral(".IDX"))
            || m_descriptors.contains(path);
        // Failures are counted per file, so each new file has its three attempts again.
        for (int failures = 0;;) {
            const int r = VlmxferSendFile(path, full);
            if (r > 0)
                break;
            // The reason has been reported already; calling fail here would overwrite a
            // "Cancelled" status.
            if (r == 0) {
                busyFlag = false;
                return;
            }
            // Stays set for the remaining attempts of this file, which then start from its
            // beginning.
            if (r == -2)
                full = true;
            ++failures;
            if (failures >= 3) {
                // The record of sent data stays in place here, so another run of the task can
                // resume the file.
                fail(QStringLiteral("Connection error."));
                return;
            }
            const QString notice = QStringLiteral("Connection error. Retry in %1 seconds [%2/%3]").arg(5).arg(failures).arg(3);
            writeLog(notice, Error);
            reportStatus(notice, QStringLiteral("..."), QStringLiteral(" "), QStringLiteral("Running"));
            // The pause ends early on a cancel, which is looked at before
            // the next attempt connects.
            QElapsedTimer pause;
            pause.start();
            // Sleeps at most 50 ms at a time, and less near the end, so a cancel is noticed
            // quickly without overshooting the pause.
            while (!cancelFlag && pause.elapsed() < m_retryPauseMs)
                sleepMs(int(std::min<qint64>(50, m_retryPauseMs - pause.elapsed())));
            if (cancelFlag) {
                cancelReport();
                busyFlag = false;
                return;
            }
        }
        ++m_fileNumber;
    }
    for (const QString &d : std::as_const(m_descriptors))
        removePath(d);
    // Emptied so that the cleanup in TransferTask does not go through the same files again.
    m_descriptors.clear();
    // The last file's sender writes the final status.
    if (!tavrel::tasks::isDoneStatus(m_lastStatus)) {
        fail(QStringLiteral("Unknown error while transferring file"));
        return;
    }
    // Delivered: nothing of this run is left to resume.
    if (!sentRecordPath().isEmpty())
        removePath(sentRecordPath());
    sleepMs(2);
    busyFlag = false;
}
