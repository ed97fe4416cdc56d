#pragma once

// FTP addresses and commands for the transfers to and from units, built in
// one place for every program: the host must be a dotted IPv4 address, each
// part of a remote path is percent-escaped (RFC 3986) so that blanks, '#',
// '%', ';' and letters outside ASCII reach the server as written (UTF-8), and
// CR, LF and NUL, which would end an FTP command early (RFC 959), are refused
// everywhere. The account never enters an address: it goes to libcurl as
// CURLOPT_USERNAME and CURLOPT_PASSWORD. Transfers name files with the whole
// path (CURLFTPMETHOD_NOCWD), so a command built here and the transfer's own
// RETR or STOR speak of the same file.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

constexpr quint16 kFtpPort = 21;

// False when the text holds CR, LF or NUL.
bool isSafeFtpText(const QString &text);

// "ftp://<host>[:<port>]/<path>". The remote path is relative to the login
// folder; a leading "/" keeps it absolute (a second slash after the host).
// False with an "Error: " text for a host that is not an IPv4 address, an
// empty path or one holding CR, LF or NUL.
bool buildFtpUrl(const QString &host, const QString &remotePath, QByteArray *url, QString *error,
    quint16 port = kFtpPort);

// "DELE <path>" and "MKD <path>" as sent to the server (UTF-8), with the same
// path checks as the address.
bool ftpDeleteCommand(const QString &remotePath, QByteArray *command, QString *error);
bool ftpMakeDirCommand(const QString &remotePath, QByteArray *command, QString *error);

// The account's login and password as libcurl takes them (UTF-8); false when
// either holds CR, LF or NUL. The error text never holds the password.
bool ftpAccount(const QString &user, const QString &password, QByteArray *login, QByteArray *secret,
    QString *error);
