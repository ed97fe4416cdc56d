#pragma once

// Real FTP servers for the transfer tests, on 127.0.0.1 with a port of their
// own: vsftpd in the foreground with a configuration file written here
// (anonymous account: it needs no system user), and pyftpdlib with one named
// account. Both log every command, so a test reads what reached the server.

#include "testutil.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace tavrel::test {

enum class FtpKind { Vsftpd, Pyftpdlib };

inline const char *ftpKindName(FtpKind k)
{
    return k == FtpKind::Vsftpd ? "vsftpd" : "pyftpdlib";
}

struct FtpOptions {
    // The server refuses to replace a file that exists (a 550-class reply).
    bool refuseOverwrite = false;
    // Bytes per second of the data connection; 0 for no limit.
    int rate = 0;
    // "N,S": pyftpdlib moves every transfer N bytes at a time, S seconds
    // apart (a unit whose link has all but stopped); empty for none.
    QString trickle = QString();
};

class FtpServer
{
public:
    explicit FtpServer(FtpKind kind)
        : m_kind(kind)
    {
        m_root = m_dir.path() + QStringLiteral("/root");
        // The session user must reach the unit's folder.
        ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
        QDir().mkpath(m_root);
        // vsftpd refuses a root its anonymous sessions (user "ftp") may
        // write: they write into the folders below it.
        ::chmod(QFile::encodeName(m_root).constData(), 0755);
    }
    ~FtpServer() { stop(); }

    FtpKind kind() const { return m_kind; }
    QString root() const { return m_root; }
    quint16 port() const { return m_port; }
    // vsftpd logs in anonymous users only; pyftpdlib takes the given name.
    QString user() const { return m_kind == FtpKind::Vsftpd ? QStringLiteral("anonymous") : m_user; }
    QString password() const { return m_password; }
    void setAccount(const QString &user, const QString &password)
    {
        m_user = user;
        m_password = password;
    }

    // A file in the unit's folder (folders made as needed) that the server may
    // replace or not, as the options say.
    QString putFile(const QString &relative, const QByteArray &bytes)
    {
        const QString path = m_root + QLatin1Char('/') + relative;
        makeFolders(QFileInfo(path).path());
        writeAll(path, bytes);
        setWritable(path);
        return path;
    }
    void makeFolders(const QString &folder)
    {
        QDir().mkpath(folder);
        for (QString f = folder; f.startsWith(m_root) && f.size() > m_root.size(); f = QFileInfo(f).path())
            QFile::setPermissions(f, QFileDevice::Permissions(0x7777));
    }
    QString remotePath(const QString &relative) const { return m_root + QLatin1Char('/') + relative; }

    bool start(const FtpOptions &options = FtpOptions())
    {
        m_options = options;
        m_log = m_dir.path() + QStringLiteral("/server.log");
        QFile::remove(m_log);
        const QString program = m_kind == FtpKind::Vsftpd ? startVsftpd() : startPyftpdlib();
        if (program.isEmpty())
            return false;
        // The server answers with its greeting once it accepts.
        for (int i = 0; i < 100; ++i) {
            QTcpSocket s;
            s.connectToHost(QStringLiteral("127.0.0.1"), m_port);
            if (s.waitForConnected(200) && s.waitForReadyRead(2000) && s.readAll().startsWith("220"))
                return true;
            QThread::msleep(50);
        }
        ADD_FAILURE() << program.toStdString() << " did not answer: " << m_process->readAll().toStdString();
        return false;
    }

    void stop()
    {
        if (m_process) {
            m_process->kill();
            m_process->waitForFinished(5000);
            m_process.reset();
        }
    }

    QByteArray log() const { return readAll(m_log); }
    // True when the server's log shows that command line received.
    bool received(const QByteArray &command) const
    {
        const QByteArray l = log();
        if (m_kind == FtpKind::Pyftpdlib)
            return l.contains("<- " + command + "\n");
        // vsftpd logs every byte outside printable ASCII as '?'.
        QByteArray shown = command;
        for (char &c : shown) {
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
                c = '?';
        }
        return l.contains("FTP command: Client \"127.0.0.1\", \"" + shown + "\"");
    }

private:
    void setWritable(const QString &path)
    {
        // pyftpdlib runs as root: file modes stop nothing there, its own
        // option refuses instead.
        const int mode = m_options.refuseOverwrite && m_kind == FtpKind::Vsftpd ? 0444 : 0666;
        ::chmod(QFile::encodeName(path).constData(), mode);
    }

    static quint16 freePort()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        ::close(fd);
        return ntohs(a.sin_port);
    }

    QString startVsftpd()
    {
        if (!m_options.trickle.isEmpty()) {
            ADD_FAILURE() << "only pyftpdlib trickles";
            return QString();
        }
        if (m_options.refuseOverwrite) {
            // Files already there are not the session user's to replace.
            QDirIterator it(m_root, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext())
                ::chmod(QFile::encodeName(it.next()).constData(), 0444);
        }
        m_port = freePort();
        const QString empty = m_dir.path() + QStringLiteral("/empty");
        QDir().mkpath(empty);
        QByteArray conf;
        conf += "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nbackground=NO\n";
        conf += "listen_port=" + QByteArray::number(m_port) + "\n";
        conf += "anonymous_enable=YES\nlocal_enable=NO\nno_anon_password=NO\nwrite_enable=YES\n";
        conf += "anon_upload_enable=YES\nanon_mkdir_write_enable=YES\nanon_other_write_enable=YES\n";
        conf += "anon_world_readable_only=NO\nanon_umask=022\n";
        conf += "ftp_username=ftp\nanon_root=" + QFile::encodeName(m_root) + "\n";
        conf += "seccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n";
        conf += "pasv_enable=YES\npasv_address=127.0.0.1\nconnect_from_port_20=NO\n";
        conf += "secure_chroot_dir=" + QFile::encodeName(empty) + "\n";
        conf += "log_ftp_protocol=YES\nxferlog_enable=YES\nxferlog_std_format=NO\n";
        conf += "vsftpd_log_file=" + QFile::encodeName(m_log) + "\n";
        if (m_options.rate > 0)
            conf += "anon_max_rate=" + QByteArray::number(m_options.rate) + "\n";
        const QString confPath = m_dir.path() + QStringLiteral("/vsftpd.conf");
        writeAll(confPath, conf);
        // vsftpd refuses a configuration file that others may write.
        ::chmod(QFile::encodeName(confPath).constData(), 0600);
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        m_process->start(QStringLiteral("/usr/sbin/vsftpd"), {confPath});
        if (!m_process->waitForStarted(5000)) {
            ADD_FAILURE() << "vsftpd did not start";
            return QString();
        }
        return QStringLiteral("vsftpd");
    }

    QString startPyftpdlib()
    {
        const QString passwordFile = m_dir.path() + QStringLiteral("/password");
        writeAll(passwordFile, m_password.toUtf8());
        ::chmod(QFile::encodeName(passwordFile).constData(), 0600);
        QStringList args{dataPath(QStringLiteral("common/ftpserver.py")), QStringLiteral("--root"),
            m_root, QStringLiteral("--user"), m_user, QStringLiteral("--password-file"), passwordFile,
            QStringLiteral("--log"), m_log};
        if (m_options.refuseOverwrite)
            args << QStringLiteral("--refuse-overwrite");
        if (m_options.rate > 0)
            args << QStringLiteral("--rate") << QString::number(m_options.rate);
        if (!m_options.trickle.isEmpty())
            args << QStringLiteral("--trickle") << m_options.trickle;
        m_process = std::make_unique<QProcess>();
        m_process->start(QStringLiteral("/usr/bin/python3"), args);
        if (!m_process->waitForStarted(5000) || !m_process->waitForReadyRead(15000)) {
            ADD_FAILURE() << "pyftpdlib did not start: " << m_process->readAllStandardError().toStdString();
            return QString();
        }
        const QByteArray line = m_process->readLine().trimmed();
        if (!line.startsWith("ready ")) {
            ADD_FAILURE() << "pyftpdlib: " << line.toStdString();
            return QString();
        }
        m_port = static_cast<quint16>(line.mid(6).toUInt());
        return QStringLiteral("pyftpdlib");
    }

    FtpKind m_kind;
    QTemporaryDir m_dir;
    QString m_root;
    QString m_log;
    QString m_user = QStringLiteral("guest");
    QString m_password = QStringLiteral("plinth");
    FtpOptions m_options;
    quint16 m_port = 0;
    std::unique_ptr<QProcess> m_process;
};

} // namespace tavrel::test
