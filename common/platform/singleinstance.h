#pragma once

// One running copy per program and short text messages between the programs,
// under the interface of the qtsingleapplication library the programs were
// written against: a local socket that only this user can reach, owned by
// whoever holds the channel's lock file, so a crashed owner never blocks the
// next start.
//
// Wire format (the same for every program and channel):
//   sender -> owner: "TSI1", message length (4 bytes, big-endian), UTF-8 text
//   owner -> sender: "ack" once the whole message has arrived.

#include <QApplication>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QLocalServer;
class QLockFile;
class QWidget;

namespace tavrel::platform {

// Folder that holds the channels of this user: "$XDG_RUNTIME_DIR/tavrel",
// else "<temporary folder>/tavrel-<uid>". Created 0700 when missing; empty
// (with `error` set) when it is not a real folder owned by this user and
// closed to everyone else.
QString singleInstanceFolder(QString *error = nullptr);

// Socket path of a channel inside `folder`. Channel names are kept as given;
// the file name carries their safe characters and a hash of the whole name.
QString singleInstanceSocketPath(const QString &folder, const QString &appId);

// Longest message a channel accepts.
constexpr qint64 kMaxSingleInstanceMessage = 4 * 1024 * 1024;

enum class FrameState { Incomplete, Complete, Invalid };
// Reads one sender frame from the bytes received so far: Complete sets
// `message`; Invalid for a wrong magic or a length over the limit.
FrameState readSingleInstanceFrame(const QByteArray &bytes, QString *message);

// Whether a channel lock that `lock` failed to take at `path` may be taken
// over: it names no live process of this user, or it names none at all and
// is some seconds old (its writer was killed before writing its name).
bool isStaleLockFile(const QLockFile &lock, const QString &path);

} // namespace tavrel::platform

class QtLocalPeer : public QObject
{
    Q_OBJECT

public:
    // An empty `appId` names the channel after the program file.
    explicit QtLocalPeer(QObject *parent = nullptr, const QString &appId = QString());
    ~QtLocalPeer() override;

    // True when another running process owns the channel. Otherwise this
    // peer takes the channel (lock file, then listening socket) and keeps it
    // while it lives, and the answer is false.
    bool isClient();

    // Sends `message` to the owner of the channel. True only when the owner
    // (a process of this same user) acknowledged the whole message within
    // `timeout` ms. Sending never takes the channel.
    bool sendMessage(const QString &message, int timeout);

    QString applicationId() const { return m_id; }
    QString socketPath() const { return m_socketPath; }
    // Why the last isClient or sendMessage did not succeed.
    QString errorString() const { return m_error; }

signals:
    void messageReceived(const QString &message);

private:
    void acceptConnections();

    QString m_id;
    QString m_socketPath;
    QString m_error;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr; // child
};

class QtSingleApplication : public QApplication
{
    Q_OBJECT

public:
    QtSingleApplication(int &argc, char **argv, bool guiEnabled = true);
    QtSingleApplication(const QString &id, int &argc, char **argv);

    bool isRunning();
    QString id() const;

    void setActivationWindow(QWidget *window, bool activateOnMessage = true);
    QWidget *activationWindow() const;

public slots:
    bool sendMessage(const QString &message, int timeout = 5000);
    void activateWindow();

signals:
    void messageReceived(const QString &message);

private:
    void init(const QString &id);

    QtLocalPeer *m_peer = nullptr; // child
    QPointer<QWidget> m_window;
};

// A file with an advisory whole-file lock (fcntl), as the drop lock uses it:
// a read lock may be shared, a write lock is exclusive. Locks held by a
// process vanish when it ends.
class QtLockedFile : public QFile
{
public:
    enum LockMode { NoLock = 0, ReadLock, WriteLock };

    QtLockedFile();
    explicit QtLockedFile(const QString &name);
    ~QtLockedFile() override;

    // The file must be open. With `block` false a lock held elsewhere makes
    // this fail at once.
    bool lock(LockMode mode, bool block = true);
    bool unlock();
    bool isLocked() const { return m_mode != NoLock; }
    LockMode lockMode() const { return m_mode; }

private:
    LockMode m_mode = NoLock;
};
