#pragma once

// One file moved between the executor and a unit over FTP (libcurl's easy
// interface): uploads of the transfer workers into a folder of the unit, and
// downloads of the copy worker. The owning worker's cancel flag (for a
// download also its command cancel flag) is polled by every callback;
// progress goes to the owner through a report function.

#include "devices/ftplimits.h"

#include <QObject>
#include <QString>
#include <QElapsedTimer>

#include <functional>

class CWorkerThread;

class ftpTransfer : public QObject
{
    Q_OBJECT

public:
    // Message, status word, percent text, remaining-time text.
    using Reporter = std::function<void(const QString &, const QString &, const QString &, const QString &)>;

    // How slow a transfer may be, both ways; the main program's transfers
    // keep the same rule.
    using Limits = FtpLimits;

    ftpTransfer(const QString &user, const QString &password, bool download);
    ~ftpTransfer() override;

    // Replaces the account; the next transfer logs in with it.
    void SetLogin(const QString &user, const QString &password);
    // The worker whose cancel flag stops the transfer, and where progress
    // goes. Must be set before a transfer.
    void setOwner(CWorkerThread *owner, Reporter report);
    void setMessage(const QString &message) { m_message = message; }
    // The FTP port of the unit; 21 unless a test runs its own server.
    void setPort(quint16 port) { m_port = port; }
    // The units' limits unless a test shortens them.
    void setLimits(const Limits &limits) { m_limits = limits; }

    // Uploads the local file into `folder` of the unit (empty: the login
    // folder) under the local file's name. True when the status is "done".
    bool Upload(const QString &localPath, const QString &name, const QString &host, const QString &folder);
    // Downloads `remoteName` of the login folder into `localPath`, through a
    // temporary file beside it that replaces the target only when complete.
    bool Download(const QString &remoteName, const QString &localPath, const QString &host);

    QString status() const { return m_status; }
    QString percentText() const { return m_percent; }
    QString remainingText() const { return m_remaining; }

    // libcurl's read, write and progress functions; `user` is the object.
    static size_t readCallback(char *buffer, size_t size, size_t count, void *user);
    static size_t writeCallback(char *buffer, size_t size, size_t count, void *user);
    static int progressCallback(void *user, double downTotal, double downNow, double upTotal, double upNow);

private:
    bool cancelled() const;
    // True once the attempt has run longer than its size allows.
    bool overran(double total, double now) const;
    void reset();

    QString m_status;
    QString m_percent;
    QString m_remaining;
    QString m_message;
    QString m_localPath; // upload: read from; download: the target
    CWorkerThread *m_owner = nullptr;
    Reporter m_report;
    bool m_download = false;
    QElapsedTimer m_clock;
    int m_fd = -1;
    QByteArray m_tempPath; // download: the partial file beside the target
    QString m_password;
    QString m_user;
    QString m_folder;
    QString m_source;
    QString m_target;
    quint16 m_port = 21;
    Limits m_limits;
    // The attempt was stopped for taking longer than its size allows.
    bool m_overran = false;
};
