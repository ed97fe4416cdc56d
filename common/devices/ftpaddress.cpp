/*
 * Turns a host, a remote path and an account into the bytes an FTP transfer needs, and writes an
 * output only once its input has passed. The URL and both commands send the path through
 * checkPath, which rests on isSafeFtpText; the account check calls isSafeFtpText directly. Outputs
 * and error texts are optional pointers, and no state is kept between calls.
 */
#include "ftpaddress.h"

#include "ipv4address.h"

#include <QStringList>
#include <QUrl>

bool isSafeFtpText(const QString &text)
{
    for (const QChar c : text) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c.unicode() == 0)
            return false;
    }
    return true;
}

static bool checkPath(const QString &remotePath, QString *error)
{
    if (remotePath.isEmpty()) {
        if (error)
            *error = QStringLiteral("Error: No remote file given");
        return false;
    }
    if (!isSafeFtpText(remotePath)) {
        if (error)
            *error = QStringLiteral("Error: Remote path holds a line break or NUL character");
        return false;
    }
    return true;
}

bool buildFtpUrl(const QString &host, const QString &remotePath, QByteArray *url, QString *error, quint16 port)
{
    QString canonical;
    if (!parseIpv4Address(host, nullptr, &canonical)) {
        if (error)
            *error = QStringLiteral("Error: Invalid unit address \"%1\"").arg(host.left(64));
        return false;
    }
    if (!checkPath(remotePath, error))
        return false;
    QByteArray out = "ftp://" + canonical.toLatin1();
    if (port != kFtpPort)
        out += ':' + QByteArray::number(port);
    out += '/';
    // Every part on its own, so '/' stays the separator and nothing else does.
    const QStringList parts = remotePath.split(QLatin1Char('/'));
    for (int i = 0; i < parts.size(); ++i) {
        if (i)
            out += '/';
        out += QUrl::toPercentEncoding(parts.at(i));
    }
    if (url)
        *url = out;
    return true;
}

static bool command(const char *verb, const QString &remotePath, QByteArray *out, QString *error)
{
    if (!checkPath(remotePath, error))
        return false;
    // The path stays unescaped here, unlike in the URL, because a server takes command text
    // literally. No line end is added.
    if (out)
        *out = QByteArray(verb) + ' ' + remotePath.toUtf8();
    return true;
}

bool ftpDeleteCommand(const QString &remotePath, QByteArray *out, QString *error)
{
    return command("DELE", remotePath, out, error);
}

bool ftpMakeDirCommand(const QString &remotePath, QByteArray *out, QString *error)
{
    return command("MKD", remotePath, out, error);
}

bool ftpAccount(const QString &user, const QString &password, QByteArray *login, QByteArray *secret,
    QString *error)
{
    // Both texts are checked before either output is written, so a bad password leaves the login
    // untouched too.
    if (!isSafeFtpText(user) || !isSafeFtpText(password)) {
        if (error)
            *error = QStringLiteral("Error: The FTP account holds a line break or NUL character");
        return false;
    }
    if (login)
        *login = user.toUtf8();
    if (secret)
        *secret = password.toUtf8();
    return true;
}
