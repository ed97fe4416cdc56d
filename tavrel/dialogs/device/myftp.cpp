// FTP over libcurl's easy interface (RFC 959 commands; URLs per RFC 1738 with
// RFC 3986 escaping).

#include "dialogs/device/myftp.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <curl/curl.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Global setup has to come before the easy handles are used. call_once lets it run a single time
// and makes a second thread wait until it is complete.
void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Large buffers keep loopback and LAN transfers at the line's speed.
constexpr long kReceiveBuffer = 512 * 1024;
constexpr long kSendBuffer = 2 * 1024 * 1024;

} // namespace

// What the transfer thread and the waiting caller share. Only atomics are
// read by both while the transfer runs.
struct MyFtp::Attempt {
    CURL *curl = nullptr;
    curl_slist *preQuote = nullptr;
    int fd = -1;
    bool upload = false;
    // Set on the caller's thread and polled by the callbacks, which are the only way to stop
    // curl_easy_perform() early.
    std::atomic<bool> cancel{false};
    std::atomic<bool> cancelled{false}; // a callback saw the cancel
    std::atomic<qint64> now{0};
    std::atomic<qint64> total{0};
    // A download that grows past this many bytes is aborted (0: no bound).
    qint64 maxBytes = 0;
    // Counted on the transfer thread alone, so it needs no atomic.
    qint64 written = 0;
    bool tooLarge = false;
    // The attempt must end within the time its size allows.
    FtpLimits limits;
    QElapsedTimer clock;
    // Written by progressCallback() and read by run() only after the join.
    bool overran = false;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // The handle goes first because it still refers to the preQuote list, which libcurl does not
    // copy. A descriptor of -1 means there is nothing left to close.
    ~Attempt()
    {
        if (curl)
            curl_easy_cleanup(curl);
        curl_slist_free_all(preQuote);
        if (fd >= 0)
            ::close(fd);
    }
};

// Stores one received block in the local file. Returning less than the block's size makes libcurl
// end the transfer with a write error, which is how a cancel, the size bound and a failed write
// all stop it.
static size_t writeCallback(char *data, size_t size, size_t count, void *user)
{
    auto *a = static_cast<MyFtp::Attempt *>(user);
    if (a->cancel.load()) {
        a->cancelled = true;
        return 0;
    }
    const size_t n = size * count;
    // Checked before writing, so the file never passes the bound: with maxBytes 1000 and 900
    // written, a block of 200 is refused and the file stays at 900.
    if (a->maxBytes > 0 && a->written + qint64(n) > a->maxBytes) {
        a->tooLarge = true;
        return 0;
    }
    a->written += qint64(n);
    size_t done = 0;
    // write() may take only part of the block, so the rest is offered again; an interrupted call
    // is simply repeated.
    while (done < n) {
        const ssize_t w = ::write(a->fd, data + done, n - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return 0;
        done += static_cast<size_t>(w);
    }
    return n;
}

static size_t readCallback(char *buffer, size_t size, size_t count, void *user)
{
    auto *a = static_cast<MyFtp::Attempt *>(user);
    if (a->cancel.load()) {
        a->cancelled = true;
        return CURL_READFUNC_ABORT;
    }
    for (;;) {
        const ssize_t r = ::read(a->fd, buffer, size * count);
        if (r < 0 && errno == EINTR)
            continue;
        // A short read is fine, and 0 at the end of the file tells libcurl that the upload is
        // complete.
        return r < 0 ? CURL_READFUNC_ABORT : static_cast<size_t>(r);
    }
}

// A nonzero return aborts the transfer. libcurl calls this also while no data moves, so a cancel
// or the time limit takes effect on a stalled connection, where the read and write callbacks are
// not reached.
static int progressCallback(void *user, curl_off_t downTotal, curl_off_t downNow, curl_off_t upTotal,
    curl_off_t upNow)
{
    auto *a = static_cast<MyFtp::Attempt *>(user);
    if (a->cancel.load()) {
        a->cancelled = true;
        return 1;
    }
    const curl_off_t total = a->upload ? upTotal : downTotal;
    const curl_off_t now = a->upload ? upNow : downNow;
    // A unit that keeps the speed floor only now and then is cut as well.
    if (ftpOverran(a->limits, a->clock.elapsed(), double(total), double(now))) {
        a->overran = true;
        return 1;
    }
    a->total = total;
    a->now = now;
    return 0;
}

MyFtp::MyFtp(QWidget *parent, const QString &host, const QString &user, const QString &password, quint16 port)
    : QObject(parent)
    , m_host(host)
    , m_user(user)
    , m_password(password)
    , m_port(port)
{
    initCurlOnce();
    m_progress = new QProgressDialog(QStringLiteral("Processing..."), QStringLiteral("Cancel"), 0, 100, parent);
    m_progress->setWindowModality(Qt::WindowModal);
    // Stops the dialog's own timer, which would show it unasked.
    m_progress->reset();
    m_progress->hide();
}

MyFtp::~MyFtp()
{
    // The dialog is a child of the parent widget, not of this object, and would otherwise outlive
    // it.
    delete m_progress;
}

// An unknown total counts as 0 percent. The fraction is cut off, so 999 of 1000 bytes show 99, and
// 100 appears only when everything has moved.
int MyFtp::progressPercent(double now, double total)
{
    if (total <= 0)
        return 0;
    return static_cast<int>(now / total * 100.0);
}

// Prepares errorText and the dialog for one operation. A quiet get() takes down a dialog that is
// still showing, while a quiet put() leaves it as it is. A cancel flag left set would make the
// poll in run() stop the new transfer at once.
void MyFtp::begin(bool showProgress, bool hideWhenQuiet)
{
    errorText.clear();
    // Every operation starts uncancelled, whatever the last one saw.
    if (m_progress->wasCanceled())
        m_progress->reset();
    if (showProgress) {
        m_progress->setValue(0);
        m_progress->show();
    } else if (hideWhenQuiet) {
        m_progress->hide();
    }
}

// Performs the prepared transfer on a worker thread while a nested event loop keeps the caller's
// thread painting and taking the Cancel click. It returns the curl code after the worker has ended
// and sets errorText on failure, so the caller may then read every field of the attempt. The
// caller sets the URL, account and data callbacks beforehand.
int MyFtp::run(Attempt &a, bool showProgress)
{
    // Keeps libcurl from using signals for its timeouts, which does not go together with a
    // transfer on a second thread.
    curl_easy_setopt(a.curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(a.curl, CURLOPT_ERRORBUFFER, a.errorBuffer);
    curl_easy_setopt(a.curl, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(a.curl, CURLOPT_PROTOCOLS_STR, "ftp");
    // Uses the whole path in the transfer command instead of changing into each folder first.
    curl_easy_setopt(a.curl, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    curl_easy_setopt(a.curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, m_limits.responseTimeoutSec);
    curl_easy_setopt(a.curl, CURLOPT_CONNECTTIMEOUT, m_limits.connectTimeoutSec);
    curl_easy_setopt(a.curl, CURLOPT_LOW_SPEED_LIMIT, m_limits.floorBytesPerSecond);
    curl_easy_setopt(a.curl, CURLOPT_LOW_SPEED_TIME, m_limits.floorSeconds);
    // Without this libcurl never calls the progress callback, and both cancelling and the time
    // limit depend on it.
    curl_easy_setopt(a.curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(a.curl, CURLOPT_XFERINFODATA, &a);
    curl_easy_setopt(a.curl, CURLOPT_XFERINFOFUNCTION, progressCallback);

    std::atomic<bool> finished{false};
    int code = CURLE_OK;
    QEventLoop loop;
    // Events handled in the nested loop may destroy the parent widget and the dialog with it; the
    // pointer then turns null.
    QPointer<QProgressDialog> progress = m_progress;
    // The lambda holds a reference to this attempt, so the connection must be cut before run()
    // returns.
    const QMetaObject::Connection onCancel =
        connect(m_progress, &QProgressDialog::canceled, this, [&a] { a.cancel = true; });
    // Widgets may be touched only on the GUI thread, so the callback just stores numbers and this
    // timer carries them to the dialog.
    QTimer poll;
    poll.setInterval(50);
    connect(&poll, &QTimer::timeout, &loop, [&] {
        if (progress && progress->wasCanceled())
            a.cancel = true;
        if (showProgress && progress && !a.cancel.load())
            progress->setValue(progressPercent(double(a.now.load()), double(a.total.load())));
    });
    poll.start();
    // Set before the thread starts, because progressCallback() reads both from there.
    a.limits = m_limits;
    a.clock.start();
    std::thread worker([&] {
        code = curl_easy_perform(a.curl);
        finished = true;
        // Queued, so a transfer that ends between the test of finished and exec() still stops the
        // loop: the quit is delivered once the loop runs. If finished is already set, the loop is
        // not entered at all.
        QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    // Without the progress dialog nothing else may be clicked meanwhile.
    if (!finished.load())
        loop.exec(showProgress ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
    // From here on code, overran and errorBuffer can be read without a lock.
    worker.join();
    poll.stop();
    disconnect(onCancel);
    if (showProgress && progress && code == CURLE_OK)
        progress->setValue(progressPercent(double(a.now.load()), double(a.total.load())));
    // The overrun comes first because libcurl only knows that a callback aborted. Otherwise its
    // detailed message is preferred to the general text for the code.
    if (code != CURLE_OK) {
        QString text = QString::fromLatin1(curl_easy_strerror(CURLcode(code)));
        if (a.overran)
            text = ftpOverrunText(m_limits);
        else if (a.errorBuffer[0])
            text = QString::fromLocal8Bit(a.errorBuffer);
        errorText = QStringLiteral("Error: %1").arg(text);
    }
    return code;
}

// Downloads into a temporary file next to the target and renames it at the end, so a failed or
// cancelled transfer leaves an existing target untouched. errorText carries the outcome through
// the steps: it must still be empty for the rename and for a true result.
bool MyFtp::get(const QString &remotePath, const QString &localPath, bool showProgress)
{
    begin(showProgress, true);
    QByteArray url, login, secret;
    if (!buildFtpUrl(m_host, remotePath, &url, &errorText, m_port)
        || !ftpAccount(m_user, m_password, &login, &secret, &errorText)) {
        emit done();
        return false;
    }
    Attempt a;
    const QByteArray target = QFile::encodeName(localPath);
    // The same folder keeps the rename within one file system. mkstemp() replaces the six X in
    // place, so this array holds the real name afterwards.
    QByteArray temporary = target + ".XXXXXX";
    a.fd = ::mkstemp(temporary.data());
    if (a.fd < 0) {
        errorText = QStringLiteral("Error: Cannot create local file %1").arg(localPath);
        emit done();
        return false;
    }
    ::fchmod(a.fd, 0644);
    a.curl = curl_easy_init();
    curl_easy_setopt(a.curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(a.curl, CURLOPT_USERNAME, login.constData());
    curl_easy_setopt(a.curl, CURLOPT_PASSWORD, secret.constData());
    curl_easy_setopt(a.curl, CURLOPT_WRITEFUNCTION, writeCallback);
    curl_easy_setopt(a.curl, CURLOPT_WRITEDATA, &a);
    curl_easy_setopt(a.curl, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    if (m_maxDownloadBytes > 0) {
        // Refused on the size the server announces, else when it grows past it.
        curl_easy_setopt(a.curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(m_maxDownloadBytes));
        a.maxBytes = m_maxDownloadBytes;
    }
    const int code = run(a, showProgress);
    secret.fill('\0');
    if (code == CURLE_FILESIZE_EXCEEDED || a.tooLarge)
        errorText = QStringLiteral("Error: %1 is larger than %2 bytes").arg(remotePath).arg(m_maxDownloadBytes);

    const int fd = a.fd;
    // Taken from the attempt so that its destructor does not close the same number a second time.
    a.fd = -1;
    // Some file systems report a failed write only on close, so its result decides whether the
    // file may replace the target.
    const bool closed = ::close(fd) == 0;
    if (code == CURLE_OK && !closed)
        errorText = QStringLiteral("Error: Cannot write local file %1").arg(localPath);
    if (errorText.isEmpty() && ::rename(temporary.constData(), target.constData()) != 0)
        errorText = QStringLiteral("Error: Cannot replace local file %1").arg(localPath);
    if (!errorText.isEmpty())
        ::unlink(temporary.constData());
    emit done();
    return errorText.isEmpty();
}

// Accepts and drops the listing; without a write callback libcurl would print it to standard
// output.
static size_t discardCallback(char *, size_t size, size_t count, void *)
{
    return size * count;
}

// Tests a folder by listing it, with the trailing slash telling libcurl that the path is a
// directory. Any failure gives false, a lost connection included. It runs on the calling thread
// without an event loop.
bool MyFtp::folderExists(const QString &folder, const QByteArray &login, const QByteArray &secret)
{
    QByteArray url;
    if (!buildFtpUrl(m_host, folder + QLatin1Char('/'), &url, nullptr, m_port))
        return false;
    CURL *curl = curl_easy_init();
    if (!curl)
        return false;
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_USERNAME, login.constData());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, secret.constData());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(curl, CURLOPT_DIRLISTONLY, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discardCallback);
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, m_limits.responseTimeoutSec);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, m_limits.connectTimeoutSec);
    // Bounds the whole call, since the caller is blocked and has no way to cancel it.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, m_limits.connectTimeoutSec + m_limits.responseTimeoutSec);
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return code == CURLE_OK;
}

bool MyFtp::put(const QString &localPath, const QString &remotePath, bool showProgress)
{
    begin(showProgress, false);
    QByteArray url, login, secret, deleteCommand;
    if (!buildFtpUrl(m_host, remotePath, &url, &errorText, m_port)
        || !ftpDeleteCommand(remotePath, &deleteCommand, &errorText)
        || !ftpAccount(m_user, m_password, &login, &secret, &errorText)) {
        emit done();
        return false;
    }
    const QByteArray source = QFile::encodeName(localPath);
    for (int attempt = 0; attempt < 2; ++attempt) {
        // A new attempt each time opens the file at its start again and begins with clear flags
        // and a fresh clock.
        Attempt a;
        a.upload = true;
        a.fd = ::open(source.constData(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        // A folder can be opened for reading too, but only a regular file has a size that can be
        // announced for the upload.
        if (a.fd < 0 || ::fstat(a.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            errorText = QStringLiteral("Error: Cannot read source file");
            return false;
        }
        a.curl = curl_easy_init();
        curl_easy_setopt(a.curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(a.curl, CURLOPT_URL, url.constData());
        if (attempt == 1) {
            // Sent after the login and just before the upload, on the same connection.
            a.preQuote = curl_slist_append(nullptr, deleteCommand.constData());
            curl_easy_setopt(a.curl, CURLOPT_PREQUOTE, a.preQuote);
        }
        curl_easy_setopt(a.curl, CURLOPT_USERNAME, login.constData());
        curl_easy_setopt(a.curl, CURLOPT_PASSWORD, secret.constData());
        curl_easy_setopt(a.curl, CURLOPT_READFUNCTION, readCallback);
        curl_easy_setopt(a.curl, CURLOPT_READDATA, &a);
        curl_easy_setopt(a.curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(st.st_size));
        curl_easy_setopt(a.curl, CURLOPT_UPLOAD_BUFFERSIZE, kSendBuffer);
        const int code = run(a, showProgress);
        if (code == CURLE_OK)
            break;
        // Only a server that refused to overwrite gets the delete and a second try.
        long reply = 0;
        curl_easy_getinfo(a.curl, CURLINFO_RESPONSE_CODE, &reply);
        // Dividing by 10 matches replies 550 to 559: 553 gives 55, while a refused login, 530,
        // gives 53.
        const bool overwriteRefused = code == CURLE_UPLOAD_FAILED && reply / 10 == 55;
        if (attempt == 1 || !overwriteRefused || a.cancel.load() || a.cancelled.load())
            break;
        // A missing folder refuses the same way; no delete can help there.
        const int slash = remotePath.lastIndexOf(QLatin1Char('/'));
        // For /disk1/a.mov the last slash is at 6 and the folder is /disk1. A file in the root, or
        // a path without a slash, has no folder to test.
        if (slash > 0 && !folderExists(remotePath.left(slash), login, secret)) {
            errorText = QStringLiteral("Error: Folder %1 does not exist on the unit").arg(remotePath.left(slash));
            break;
        }
        // Drops the first attempt's message; left in place, it would turn a successful second
        // attempt into a false result.
        errorText.clear();
    }
    // Done after the loop because the folder test and the second attempt still need it.
    secret.fill('\0');
    emit done();
    return errorText.isEmpty();
}
