#pragma once

// One-file FTP download (get) and upload (put) to a unit, with a
// "Processing..." progress dialog and Cancel. The transfer runs on a thread
// of its own through libcurl's easy interface while the call waits in a local
// event loop, so the progress dialog and Cancel stay live; for its callers the
// call is synchronous and returns once the transfer has ended. Addresses and
// commands come from the devices library's FTP building (IPv4 hosts, escaped
// paths, the account never in an address).

#include "devices/ftpaddress.h"
#include "devices/ftplimits.h"

#include <QObject>
#include <QString>

#include <memory>

class QProgressDialog;
class QWidget;

class MyFtp : public QObject
{
    Q_OBJECT

public:
    MyFtp(QWidget *parent, const QString &host, const QString &user, const QString &password,
        quint16 port = kFtpPort);
    ~MyFtp() override;
    MyFtp(const MyFtp &) = delete;
    MyFtp &operator=(const MyFtp &) = delete;

    // The remote file into localPath. The data goes to a temporary file beside
    // localPath that replaces it only on success, so a failed or cancelled get
    // leaves the old file as it was.
    bool get(const QString &remotePath, const QString &localPath, bool showProgress);
    // The local file to remotePath. When the server refuses to overwrite the
    // remote file (a 550-class reply to STOR), it is deleted and the upload
    // tried once more; never after a cancel or a connection failure.
    bool put(const QString &localPath, const QString &remotePath, bool showProgress);

    // The units' time-outs, speed floor and bound from the size, both ways,
    // unless a test shortens them.
    void setLimits(const FtpLimits &limits) { m_limits = limits; }
    // A get of a file larger than this is refused (0: no bound).
    void setMaxDownloadBytes(qint64 bytes) { m_maxDownloadBytes = bytes; }
    QProgressDialog *progressDialog() const { return m_progress; }
    // now / total in whole percent, rounded down; 0 for an unknown total.
    static int progressPercent(double now, double total);

    // Empty after a successful operation, else a text beginning "Error: ".
    QString errorText;

    // The state one transfer shares with its thread.
    struct Attempt;

signals:
    void done();

private:
    void begin(bool showProgress, bool hideWhenQuiet);
    // Runs the prepared attempt on its own thread until it ends; the curl code.
    int run(Attempt &attempt, bool showProgress);
    // True when the folder lists on the server (a short check, no progress).
    bool folderExists(const QString &folder, const QByteArray &login, const QByteArray &secret);

    QProgressDialog *m_progress = nullptr;
    QString m_host;
    QString m_user;
    QString m_password;
    quint16 m_port;
    FtpLimits m_limits;
    qint64 m_maxDownloadBytes = 0;
};
