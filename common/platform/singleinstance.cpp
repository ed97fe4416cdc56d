// Single-instance channels over QLocalServer. The lock file decides who owns
// a channel (QLockFile takes over the lock of a process that is gone), so a
// socket file left by a crash is removed only by the new owner. Both ends
// ask the kernel who is on the other side (SO_PEERCRED) and talk only to
// processes of the same user.

#include "singleinstance.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrel::platform {

namespace {

// Exactly four characters with no terminating zero, so it has to be used with an explicit length.
const char kMagic[4] = { 'T', 'S', 'I', '1' };
// Four bytes of magic plus four bytes of length.
constexpr int kHeaderSize = 8;
const char kAck[] = "ack";
// Leaves out the terminating zero that kAck itself carries.
constexpr int kAckSize = 3;
// A sender that connects and then says nothing is dropped after this long.
constexpr int kIdleConnectionMs = 10000;
// A lock file still empty after this long lost its writer.
constexpr qint64 kUnnamedLockStaleMs = 5000;

// Uses lstat so that a link standing in for the folder is refused instead of followed.
bool ownedPrivateFolder(const QByteArray &path, QString *error)
{
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) {
        if (error)
            *error = QStringLiteral("Cannot use the folder %1. %2")
                         .arg(QFile::decodeName(path), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        if (error)
            *error = QStringLiteral("The folder %1 does not belong to this user.").arg(QFile::decodeName(path));
        return false;
    }
    // Runs after the owner check, since only a folder of this user should be changed. A mode of
    // 0755 gives 055 here and is tightened to 0700; the call fails only when chmod does.
    if ((st.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0) {
        if (error)
            *error = QStringLiteral("The folder %1 is open to other users.").arg(QFile::decodeName(path));
        return false;
    }
    return true;
}

bool peerIsSameUser(qintptr descriptor)
{
    struct ucred cred {};
    socklen_t len = sizeof cred;
    // Every doubt counts as a different user: an invalid descriptor, a failed query or an answer
    // of unexpected size.
    if (descriptor < 0 || ::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0
        || len != sizeof cred)
        return false;
    return cred.uid == ::geteuid();
}

// A process of this user, alive.
bool isOwnLiveProcess(qint64 pid)
{
    if (pid <= 0)
        return false;
    struct stat st {};
    // The process number may since have been reused. If it now belongs to another user, the lock's
    // writer is gone and the lock does not count as held.
    return ::stat(QByteArray("/proc/" + QByteArray::number(pid)).constData(), &st) == 0 && st.st_uid == ::geteuid();
}

} // namespace

bool isStaleLockFile(const QLockFile &lock, const QString &path)
{
    qint64 pid = 0;
    QString host;
    QString app;
    // When the lock names a process, only that process matters; the age of the file plays no part.
    if (lock.getLockInfo(&pid, &host, &app))
        return !isOwnLiveProcess(pid);
    // Unreadable or empty: stale once its writer had ample time to name
    // itself.
    const QFileInfo info(path);
    // A file dated in the future gives a negative age and is not stale, and neither is one that
    // has disappeared.
    return info.exists() && info.lastModified().msecsTo(QDateTime::currentDateTime()) > kUnnamedLockStaleMs;
}

// Stateless: the caller passes everything received so far on each call, and `message` is written
// only for a complete frame.
FrameState readSingleInstanceFrame(const QByteArray &bytes, QString *message)
{
    // Compares only the bytes that have arrived, so a wrong sender is caught early: "TS" may still
    // become a frame, "TX" is invalid at once. Empty input compares equal and ends as Incomplete.
    if (std::memcmp(bytes.constData(), kMagic, size_t(qMin<qsizetype>(bytes.size(), 4))) != 0)
        return FrameState::Invalid;
    if (bytes.size() < kHeaderSize)
        return FrameState::Incomplete;
    // Length bytes 00 00 01 02 mean 258, so that frame is complete at 8 + 258 = 266 bytes.
    const quint32 length = qFromBigEndian<quint32>(bytes.constData() + 4);
    // Checked before waiting for the text, so that a huge announced length cannot make the
    // receiver collect that much.
    if (length > quint32(kMaxSingleInstanceMessage))
        return FrameState::Invalid;
    if (bytes.size() < kHeaderSize + qsizetype(length))
        return FrameState::Incomplete;
    if (message)
        *message = QString::fromUtf8(bytes.constData() + kHeaderSize, qsizetype(length));
    return FrameState::Complete;
}

QString singleInstanceFolder(QString *error)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QString folder;
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        folder = runtime + QStringLiteral("/tavrel");
    else
        folder = QDir::tempPath() + QStringLiteral("/tavrel-%1").arg(::geteuid());
    const QByteArray native = QFile::encodeName(folder);
    // An existing entry is no error here, because ownedPrivateFolder then decides whether it may
    // be used.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        if (error)
            *error = QStringLiteral("Cannot create the folder %1. %2")
                         .arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
        return QString();
    }
    if (!ownedPrivateFolder(native, error))
        return QString();
    return folder;
}

// The name must be the same in every process that uses this id, since owner and senders meet only
// through this path.
QString singleInstanceSocketPath(const QString &folder, const QString &appId)
{
    QString readable;
    for (const QChar c : appId) {
        // Socket paths have a small system limit (108 bytes on Linux). The name stays within 40 +
        // 1 + 16 = 57 characters.
        if (readable.size() >= 40)
            break;
        // For example, "/opt/my app" becomes "_opt_my_app".
        const bool safe = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
            || c == u'.' || c == u'-' || c == u'_';
        readable += safe ? c : QChar(u'_');
    }
    // A leading dot would make the socket and its lock file hidden.
    if (readable.startsWith(u'.'))
        readable[0] = u'_';
    // Keeps ids apart that look alike after replacement or cutting: "a b" and "a/b" both read
    // "a_b" but hash differently. The hash covers the whole id, including what lies past 40
    // characters.
    const QByteArray hash = QCryptographicHash::hash(appId.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    return folder + u'/' + readable + u'-' + QString::fromLatin1(hash);
}

} // namespace tavrel::platform

// Only works out the path; the channel is taken in isClient. Without a usable folder m_socketPath
// stays empty, which the other methods take as "no channel".
QtLocalPeer::QtLocalPeer(QObject *parent, const QString &appId)
    : QObject(parent)
    , m_id(appId)
{
    if (m_id.isEmpty())
        m_id = QCoreApplication::applicationFilePath();
    const QString folder = tavrel::platform::singleInstanceFolder(&m_error);
    if (!folder.isEmpty())
        m_socketPath = tavrel::platform::singleInstanceSocketPath(folder, m_id);
}

// The order matters: this body runs before m_lock is destroyed, so the socket goes while the
// channel is still locked and a new owner's socket is not touched.
QtLocalPeer::~QtLocalPeer()
{
    // Closing removes the socket file; the lock goes with m_lock.
    if (m_server)
        m_server->close();
}

// The lock decides ownership and the socket follows it. False also covers failures, where the
// program runs on without a reachable channel and m_error holds the reason.
bool QtLocalPeer::isClient()
{
    // An owner that asks again gets the same answer without touching the lock.
    if (m_server && m_server->isListening())
        return false;
    if (m_socketPath.isEmpty())
        return false; // no private folder: run alone, unreachable (m_error says why)
    if (!m_lock) {
        // Kept as a member because the channel belongs to this peer for as long as the lock object
        // lives.
        m_lock = std::make_unique<QLockFile>(m_socketPath + QStringLiteral(".lock"));
        // Stale only when the owner process is gone, never by age.
        m_lock->setStaleLockTime(0);
    }
    const QString lockPath = m_socketPath + QStringLiteral(".lock");
    bool locked = m_lock->tryLock(0);
    // LockFailedError means somebody else holds the lock. Other errors, such as a folder that
    // cannot be written, go on to the message below.
    if (!locked && m_lock->error() == QLockFile::LockFailedError) {
        // QLockFile alone keeps honouring a lock whose writer was killed
        // before it named itself, and one naming a process that is not ours.
        if (!tavrel::platform::isStaleLockFile(*m_lock, lockPath))
            return true;
        // Removing and locking are two steps. If another starting program gets in between, the
        // second tryLock fails and that program is the owner.
        locked = m_lock->removeStaleLockFile() && m_lock->tryLock(0);
        if (!locked && m_lock->error() == QLockFile::LockFailedError)
            return true;
    }
    if (!locked) {
        m_error = QStringLiteral("Cannot create the lock file %1.").arg(lockPath);
        return false;
    }
    if (!m_server) {
        m_server = new QLocalServer(this);
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_server, &QLocalServer::newConnection, this, &QtLocalPeer::acceptConnections);
    }
    bool listening = m_server->listen(m_socketPath);
    if (!listening && m_server->serverError() == QAbstractSocket::AddressInUseError) {
        // We hold the lock, so the socket is a leftover of a crashed owner.
        QLocalServer::removeServer(m_socketPath);
        listening = m_server->listen(m_socketPath);
    }
    if (!listening)
        m_error = m_server->errorString();
    return false;
}

// Takes every waiting connection, because one newConnection signal may stand for several.
void QtLocalPeer::acceptConnections()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Checked before any byte is read, so other users' data never reaches the frame reader.
        if (!tavrel::platform::peerIsSameUser(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Counts from acceptance; arriving data does not extend it. With the socket as context,
        // the timer is dropped if the socket is deleted first.
        QTimer::singleShot(tavrel::platform::kIdleConnectionMs, socket, [socket] { socket->abort(); });
        struct Incoming {
            QByteArray bytes;
            bool done = false;
        };
        // Collects the pieces of one message across readyRead signals. The lambda shares
        // ownership, so the buffer lives as long as the connection to it.
        auto incoming = std::make_shared<Incoming>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, incoming] {
            if (incoming->done)
                return;
            incoming->bytes.append(socket->readAll());
            QString message;
            switch (tavrel::platform::readSingleInstanceFrame(incoming->bytes, &message)) {
            case tavrel::platform::FrameState::Incomplete:
                return;
            case tavrel::platform::FrameState::Invalid:
                socket->abort();
                return;
            case tavrel::platform::FrameState::Complete:
                break;
            }
            // Set before writing and emitting, since either may lead to another readyRead; any
            // bytes after the frame are ignored.
            incoming->done = true;
            incoming->bytes.clear();
            // The answer goes out before the signal, so a slow handler, or one that opens a
            // dialog, does not make the sender time out.
            socket->write(tavrel::platform::kAck, tavrel::platform::kAckSize);
            socket->flush();
            socket->disconnectFromServer();
            emit messageReceived(message);
        });
    }
}

// Blocks the calling thread. Connecting, writing and waiting for the answer share one deadline
// instead of getting `timeout` each.
bool QtLocalPeer::sendMessage(const QString &message, int timeout)
{
    if (m_socketPath.isEmpty())
        return false;
    const QByteArray text = message.toUtf8();
    // The limit applies to UTF-8 bytes, not characters, as on the receiving side. It also keeps
    // the length within the 32-bit field.
    if (text.size() > tavrel::platform::kMaxSingleInstanceMessage) {
        m_error = QStringLiteral("The message is too long.");
        return false;
    }
    QDeadlineTimer deadline(timeout < 0 ? 30000 : timeout);
    // Never negative, because the waitFor functions take a negative time as "wait without limit".
    auto remaining = [&deadline] { return int(qMax<qint64>(0, deadline.remainingTime())); };

    QLocalSocket socket;
    bool connected = false;
    for (int attempt = 0; attempt < 2 && !connected; ++attempt) {
        socket.connectToServer(m_socketPath);
        // With 5000 ms the first attempt may use 2500. If it is refused at once, the second still
        // has about 4750 ms after the pause.
        connected = socket.waitForConnected(attempt == 0 ? remaining() / 2 : remaining());
        if (!connected && attempt == 0) {
            // The owner may just be starting up.
            socket.abort();
            QThread::msleep(qMin(250, remaining()));
        }
    }
    if (!connected) {
        m_error = socket.errorString();
        return false;
    }
    // Must come before the write, so that the text is not handed to a process of another user.
    if (!tavrel::platform::peerIsSameUser(socket.socketDescriptor())) {
        m_error = QStringLiteral("The channel %1 belongs to another user.").arg(m_id);
        socket.abort();
        return false;
    }

    QByteArray frame(tavrel::platform::kMagic, 4);
    char length[4];
    qToBigEndian<quint32>(quint32(text.size()), length);
    frame.append(length, 4);
    frame.append(text);
    socket.write(frame);
    // One wait may send only part of a large frame, so it is repeated until the buffer is empty or
    // the deadline has passed.
    while (socket.bytesToWrite() > 0) {
        if (remaining() == 0 || !socket.waitForBytesWritten(remaining())) {
            m_error = QStringLiteral("The message was not taken in time.");
            return false;
        }
    }
    QByteArray answer;
    // The three bytes may arrive in pieces; each read asks only for what is still missing.
    while (answer.size() < tavrel::platform::kAckSize) {
        answer += socket.read(tavrel::platform::kAckSize - answer.size());
        if (answer.size() >= tavrel::platform::kAckSize)
            break;
        if (remaining() == 0 || !socket.waitForReadyRead(remaining())) {
            // The owner may have answered and closed in one go.
            answer += socket.read(tavrel::platform::kAckSize - answer.size());
            if (answer.size() >= tavrel::platform::kAckSize)
                break;
            m_error = QStringLiteral("The message was not acknowledged in time.");
            return false;
        }
    }
    if (answer != QByteArray(tavrel::platform::kAck, tavrel::platform::kAckSize)) {
        m_error = QStringLiteral("The message was not acknowledged.");
        return false;
    }
    return true;
}

// `guiEnabled` has no effect. The channel is named after the program file, which can be asked for
// here because the QApplication base already exists.
QtSingleApplication::QtSingleApplication(int &argc, char **argv, bool guiEnabled)
    : QApplication(argc, argv)
{
    Q_UNUSED(guiEnabled);
    init(QString());
}

QtSingleApplication::QtSingleApplication(const QString &id, int &argc, char **argv)
    : QApplication(argc, argv)
{
    init(id);
}

// The peer is a child of the application, and its signal is passed on unchanged.
void QtSingleApplication::init(const QString &id)
{
    m_peer = new QtLocalPeer(this, id);
    connect(m_peer, &QtLocalPeer::messageReceived, this, &QtSingleApplication::messageReceived);
}

bool QtSingleApplication::isRunning()
{
    return m_peer->isClient();
}

QString QtSingleApplication::id() const
{
    return m_peer->applicationId();
}

bool QtSingleApplication::sendMessage(const QString &message, int timeout)
{
    return m_peer->sendMessage(message, timeout);
}

// The unique connection keeps repeated calls from activating the window several times per message.
void QtSingleApplication::setActivationWindow(QWidget *window, bool activateOnMessage)
{
    m_window = window;
    if (activateOnMessage)
        connect(m_peer, &QtLocalPeer::messageReceived, this, &QtSingleApplication::activateWindow,
            Qt::UniqueConnection);
    else
        disconnect(m_peer, &QtLocalPeer::messageReceived, this, &QtSingleApplication::activateWindow);
}

QWidget *QtSingleApplication::activationWindow() const
{
    return m_window;
}

void QtSingleApplication::activateWindow()
{
    // m_window becomes null by itself when the window is destroyed.
    if (!m_window)
        return;
    // Clears only the minimized bit, so a maximized window comes back maximized.
    m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->raise();
    m_window->activateWindow();
}

QtLockedFile::QtLockedFile() = default;

QtLockedFile::QtLockedFile(const QString &name)
    : QFile(name)
{
}

QtLockedFile::~QtLockedFile()
{
    if (isOpen())
        unlock();
}

// fcntl locks belong to the process: they do not keep two objects in one process apart, and
// closing any descriptor of the same file drops them.
bool QtLockedFile::lock(LockMode mode, bool block)
{
    if (!isOpen())
        return false;
    if (mode == NoLock)
        return unlock();
    if (mode == m_mode)
        return true;
    // Changing the mode gives up the old lock first. Another process may get in between, so
    // anything read under the old lock has to be read again. If the new lock then fails, none is
    // held.
    if (m_mode != NoLock)
        unlock();
    struct flock fl {};
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    // Zero length means up to the end of the file, however far it grows.
    fl.l_len = 0;
    // A read lock needs a file opened for reading, a write lock one opened for writing.
    fl.l_type = mode == ReadLock ? F_RDLCK : F_WRLCK;
    int rc;
    // A signal may interrupt the wait, which is then resumed. Without blocking, a lock held
    // elsewhere ends the loop at once with another error.
    do
        rc = ::fcntl(handle(), block ? F_SETLKW : F_SETLK, &fl);
    while (rc == -1 && errno == EINTR);
    if (rc == -1)
        return false;
    m_mode = mode;
    return true;
}

bool QtLockedFile::unlock()
{
    if (!isOpen())
        return false;
    if (m_mode == NoLock)
        return true;
    struct flock fl {};
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    fl.l_type = F_UNLCK;
    if (::fcntl(handle(), F_SETLKW, &fl) == -1)
        return false;
    m_mode = NoLock;
    return true;
}
