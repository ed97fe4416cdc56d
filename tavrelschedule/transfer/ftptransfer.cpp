// FTP transfers over libcurl (RFC 959 commands, addresses per RFC 3986 as
// built in devices/ftpaddress). Files are named with their whole path
// (no CWD), so the MKD and DELE sent before an upload and the STOR speak of
// the same file.

#include "transfer/ftptransfer.h"

#include "devices/ftpaddress.h"
#include "settings/fileops.h"
#include "worker/workerthread.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTime>

#include <curl/curl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace {

// Worker threads may build transfers at the same time, and libcurl's global set-up must not run
// twice in parallel. The constructor calls this, so it precedes any handle.
void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Bridges libcurl's integer counters to progressCallback. A result other than 0 makes libcurl
// abort the transfer.
int xferInfo(void *user, curl_off_t downTotal, curl_off_t downNow, curl_off_t upTotal, curl_off_t upNow)
{
    return ftpTransfer::progressCallback(user, double(downTotal), double(downNow), double(upTotal), double(upNow));
}

// Options every transfer handle gets: time-outs, the speed floor, no
// signals (the workers are threads), FTP only.
void commonOptions(CURL *curl, char *errorBuffer, void *self, const ftpTransfer::Limits &limits)
{
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // libcurl keeps this pointer, so the caller's buffer must live until the handle is cleaned up.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, limits.responseTimeoutSec);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, limits.connectTimeoutSec);
    // The two settings work as a pair: libcurl gives up when the speed stays below the floor for
    // floorSeconds.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, limits.floorBytesPerSecond);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, limits.floorSeconds);
    // Progress calls are off by default in libcurl. Without this line a stalled transfer would not
    // notice a cancel, and the overrun rule would not be checked.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, xferInfo);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, self);
}

// The buffer holds the detailed text when libcurl had one; if it stayed empty, the general text
// for the code is used.
QString curlError(CURLcode code, const char *errorBuffer)
{
    return errorBuffer[0] ? QString::fromLocal8Bit(errorBuffer) : QString::fromLatin1(curl_easy_strerror(code));
}

} // namespace

ftpTransfer::ftpTransfer(const QString &user, const QString &password, bool download)
    : m_download(download)
    , m_password(password)
    , m_user(user)
{
    initCurlOnce();
}

ftpTransfer::~ftpTransfer() = default;

void ftpTransfer::SetLogin(const QString &user, const QString &password)
{
    m_user = user;
    m_password = password;
}

// The worker is only pointed to, not owned, and has to outlive the transfer. With no owner set,
// cancelled() is false throughout.
void ftpTransfer::setOwner(CWorkerThread *owner, Reporter report)
{
    m_owner = owner;
    m_report = std::move(report);
}

bool ftpTransfer::cancelled() const
{
    // A download also stops on a cancel command of its task file.
    return m_owner && (m_owner->cancelFlag.load() || (m_download && m_owner->commandCancelFlag.load()));
}

// False until a transfer has started the clock, as an elapsed time would have no meaning before
// that.
bool ftpTransfer::overran(double total, double now) const
{
    return m_clock.isValid() && ftpOverran(m_limits, m_clock.elapsed(), total, now);
}

// Clears the results of the previous transfer only. Account, port, limits, owner and message stay
// for the next one.
void ftpTransfer::reset()
{
    m_status.clear();
    m_percent.clear();
    m_remaining.clear();
    m_overran = false;
}

// Returns true only with status "done"; otherwise m_status holds the error. `name` is merely
// stored in m_target, since the remote name comes from localPath.
bool ftpTransfer::Upload(const QString &localPath, const QString &name, const QString &host, const QString &folder)
{
    reset();
    m_download = false;
    m_folder = folder;
    m_source = localPath;
    m_localPath = localPath;
    m_target = name;

    // The file keeps its local name on the unit; neither it nor the folder
    // may climb out of the account's folder or end a command early.
    const QString fileName = QFileInfo(localPath).fileName();
    if (!isPlainPathComponent(fileName) || !isSafeFtpText(fileName)
        || (!folder.isEmpty() && (!isPlainPathComponent(folder) || !isSafeFtpText(folder)))) {
        m_status = QStringLiteral("Error: Invalid remote name %1").arg(folder.isEmpty() ? fileName : folder);
        return false;
    }
    // Folder "abc" and file "clip.mxf" give "abc/clip.mxf"; an empty folder gives just "clip.mxf".
    const QString remotePath = folder.isEmpty() ? fileName : folder + QLatin1Char('/') + fileName;
    QByteArray url, login, secret, mkd, dele;
    // The folder commands are built only when there is a folder, and the chain stops at the first
    // helper that refuses its input.
    if (!buildFtpUrl(host, remotePath, &url, &m_status, m_port)
        || !ftpAccount(m_user, m_password, &login, &secret, &m_status)
        || (!folder.isEmpty()
            && (!ftpMakeDirCommand(folder, &mkd, &m_status) || !ftpDeleteCommand(remotePath, &dele, &m_status)))) {
        // The password copy is overwritten on each way out, so a new return after this point needs
        // the same line.
        secret.fill('\0');
        return false;
    }

    // libcurl fails an attempt when a quoted command is refused. With a folder that exists but
    // holds no older file, attempt 1 ends at MKD, attempt 2 at DELE, and attempt 3 uploads.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        CURL *curl = curl_easy_init();
        // Opened anew for each attempt, so reading starts at byte 0 again after a partial send.
        m_fd = ::open(QFile::encodeName(localPath).constData(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        // An unreadable source is a local fault that another attempt would not cure, so it ends
        // the upload at once.
        if (m_fd < 0 || ::fstat(m_fd, &st) != 0) {
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = -1;
            curl_easy_cleanup(curl);
            m_status = QStringLiteral("Error: Cannot read source file");
            secret.fill('\0');
            return false;
        }
        // Each attempt gets its own time allowance; time lost in an earlier one does not count
        // against it.
        m_clock.start();
        m_overran = false;
        // Attempt 1 makes the folder and removes an older file, attempt 2
        // only removes it (the folder was there), attempt 3 just uploads.
        curl_slist *commands = nullptr;
        if (!folder.isEmpty()) {
            if (attempt == 1)
                commands = curl_slist_append(commands, mkd.constData());
            if (attempt <= 2)
                commands = curl_slist_append(commands, dele.constData());
        }
        char errorBuffer[CURL_ERROR_SIZE] = {};
        commonOptions(curl, errorBuffer, this, m_limits);
        curl_easy_setopt(curl, CURLOPT_URL, url.constData());
        curl_easy_setopt(curl, CURLOPT_USERNAME, login.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, secret.constData());
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        if (commands)
            curl_easy_setopt(curl, CURLOPT_QUOTE, commands);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, readCallback);
        curl_easy_setopt(curl, CURLOPT_READDATA, this);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(st.st_size));
        const CURLcode code = curl_easy_perform(curl);
        // libcurl does not copy the list, so it may be freed only after the transfer has returned.
        curl_slist_free_all(commands);
        ::close(m_fd);
        m_fd = -1;
        if (code == CURLE_OK) {
            curl_easy_cleanup(curl);
            m_status = QStringLiteral("done");
            secret.fill('\0');
            return true;
        }
        // When progressCallback stopped the attempt, libcurl would only speak of an aborted
        // callback. m_overran tells that case apart and gives the real reason.
        const QString error = m_overran ? ftpOverrunText(m_limits) : curlError(code, errorBuffer);
        curl_easy_cleanup(curl);
        // A cancelled attempt is not tried again.
        if (attempt == 3 || cancelled()) {
            m_status = QStringLiteral("Error: %1").arg(error);
            break;
        }
    }
    secret.fill('\0');
    return false;
}

// Makes a single attempt. writeCallback opens the temporary file, and this method closes it, then
// renames or removes it.
bool ftpTransfer::Download(const QString &remoteName, const QString &localPath, const QString &host)
{
    reset();
    m_download = true;
    m_localPath = localPath;
    m_target = localPath;
    m_source = remoteName;
    // A negative descriptor tells writeCallback that no temporary file exists yet, so it must be
    // set before the transfer starts.
    m_fd = -1;
    m_tempPath.clear();

    QByteArray url, login, secret;
    if (!buildFtpUrl(host, remoteName, &url, &m_status, m_port)
        || !ftpAccount(m_user, m_password, &login, &secret, &m_status)) {
        secret.fill('\0');
        return false;
    }
    CURL *curl = curl_easy_init();
    m_clock.start();
    m_overran = false;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    commonOptions(curl, errorBuffer, this, m_limits);
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_USERNAME, login.constData());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, secret.constData());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeCallback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    CURLcode code = curl_easy_perform(curl);
    secret.fill('\0');
    QString error = code == CURLE_OK ? QString() : m_overran ? ftpOverrunText(m_limits) : curlError(code, errorBuffer);
    curl_easy_cleanup(curl);

    // An empty remote file sent no data: it still becomes an empty file.
    if (code == CURLE_OK && m_fd < 0 && writeCallback(nullptr, 1, 0, this) != 0) {
        code = CURLE_WRITE_ERROR;
        error = QStringLiteral("Failed writing received data to disk/application");
    }
    bool ok = code == CURLE_OK;
    if (m_fd >= 0) {
        // The system may report a write error only on close, so its result counts. An earlier
        // error keeps its own text.
        if (::close(m_fd) != 0 && ok) {
            ok = false;
            error = QStringLiteral("Cannot write %1").arg(localPath);
        }
        m_fd = -1;
    }
    // Both names lie in one folder, so the rename replaces the target in one step and a reader
    // sees either the old or the whole new file.
    if (ok && ::rename(m_tempPath.constData(), QFile::encodeName(localPath).constData()) != 0) {
        ok = false;
        error = QStringLiteral("Cannot replace %1").arg(localPath);
    }
    // A failed or cancelled download leaves the old file and no partial one.
    if (!ok && !m_tempPath.isEmpty())
        ::unlink(m_tempPath.constData());
    m_tempPath.clear();
    m_status = ok ? QStringLiteral("done") : QStringLiteral("Error: %1").arg(error);
    return ok;
}

size_t ftpTransfer::readCallback(char *buffer, size_t size, size_t count, void *user)
{
    auto *self = static_cast<ftpTransfer *>(user);
    if (self->cancelled())
        return CURL_READFUNC_ABORT;
    // A short read is fine, as libcurl asks again; 0 at the end of the file ends the upload.
    const ssize_t n = ::read(self->m_fd, buffer, size * count);
    return n < 0 ? CURL_READFUNC_ABORT : size_t(n);
}

size_t ftpTransfer::writeCallback(char *buffer, size_t size, size_t count, void *user)
{
    auto *self = static_cast<ftpTransfer *>(user);
    if (self->m_fd < 0) {
        // The first data opens a temporary file beside the target; the
        // target itself is replaced only once the download is complete.
        QByteArray path = QFile::encodeName(self->m_localPath) + ".XXXXXX";
        // mkstemp writes the chosen name into path, which is why path is stored only afterwards.
        // It creates the file for its owner alone, and fchmod then opens it for reading by others.
        const int fd = ::mkstemp(path.data());
        if (fd < 0)
            return size_t(-1);
        ::fchmod(fd, 0644);
        self->m_fd = fd;
        self->m_tempPath = path;
    }
    if (self->cancelled())
        return size_t(-1);
    const size_t want = size * count;
    size_t done = 0;
    // One write may take only part of the data. Returning less than was offered makes libcurl fail
    // the transfer, while an offer of 0 bytes skips the loop and returns 0, which Download takes
    // as success for an empty file.
    while (done < want) {
        const ssize_t n = ::write(self->m_fd, buffer + done, want - done);
        if (n <= 0)
            return done;
        done += size_t(n);
    }
    return done;
}

int ftpTransfer::progressCallback(void *user, double downTotal, double downNow, double upTotal, double upNow)
{
    auto *self = static_cast<ftpTransfer *>(user);
    // Polled on every call, so a stalled transfer stops within a second.
    if (self->cancelled())
        return 1;
    const double total = self->m_download ? downTotal : upTotal;
    const double now = self->m_download ? downNow : upNow;
    // A unit that keeps the floor only now and then still has to finish in
    // the time its size allows.
    if (self->overran(total, now)) {
        self->m_overran = true;
        return 1;
    }
    // The size is not known yet, so there is nothing to divide by; the texts become "..." and no
    // report goes out.
    if (total <= 0) {
        self->m_percent = QStringLiteral("...");
        self->m_remaining = QStringLiteral("...");
        return 0;
    }
    const int p = static_cast<int>(now / total * 100.0);
    const QString text = p <= 100 ? QStringLiteral("%1 %").arg(p) : QStringLiteral("...");
    // Reports go out only when the whole percentage changes. Leaving at 0 also keeps p from being
    // a zero divisor in the next step.
    if (text == self->m_percent || p <= 0)
        return 0;
    // The time per percent so far, times the percent left: 50 seconds at 25 % give 50 / 25 * 75 =
    // 150, shown as "00:02:30".
    const qint64 seconds = qint64(double(self->m_clock.elapsed() / 1000) / p * (100 - p));
    self->m_remaining = QTime(0, 0).addSecs(seconds).toString(QStringLiteral("hh:mm:ss"));
    self->m_percent = text;
    if (self->m_report)
        self->m_report(self->m_message, QStringLiteral("Running"), self->m_percent, self->m_remaining);
    // A cancel may have come in while the report was being written, so it is looked at once more.
    if (self->cancelled())
        return 1;
    if (self->m_download)
        QCoreApplication::processEvents();
    return 0;
}
