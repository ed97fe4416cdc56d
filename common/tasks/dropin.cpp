// Drop-in folder list file: Latin-1 XML, one element per line, CR LF line
// ends. PWD holds the protected form of the password; a clear PWD of an
// older file is read as the password and written protected at the next save.

#include "dropin.h"

#include "clipdb/clipdbnames.h"
#include "devices/devicemanager.h"
#include "devices/ipv4address.h"
#include "platform/secretstore.h"
#include "settings/utils.h"

#include <QDomDocument>
#include <QFile>
#include <QSaveFile>

namespace {

const char kFormatVersion[] = "2.0";

QByteArray line(const char *tag, const QString &value)
{
    return QByteArray("<") + tag + ">" + xmlEscape(value) + "</" + tag + ">\r\n";
}

QString nodeText(const QDomNode &n)
{
    const QDomNode c = n.firstChild();
    return c.isText() ? c.nodeValue() : QString();
}

bool isElement(const QDomNode &n, const char *name)
{
    return n.isElement() && n.toElement().tagName() == QLatin1String(name);
}

} // namespace

void CDropin::addDevice(const DropinDevice &device)
{
    removeDevice(device.ip);
    devices.append(device);
}

// Addresses match whatever leading zeros either is written with.
DropinDevice *CDropin::findDevice(const QString &ip)
{
    for (DropinDevice &d : devices) {
        if (d.ip == ip || sameIpv4Address(d.ip, ip))
            return &d;
    }
    return nullptr;
}

void CDropin::removeDevice(const QString &ip)
{
    for (qsizetype i = 0; i < devices.size(); ++i) {
        if (devices[i].ip == ip || sameIpv4Address(devices[i].ip, ip)) {
            devices.removeAt(i);
            return;
        }
    }
}

QString CDropinManager::listFilePath(const QString &path, const QString &dbType)
{
    QString type = dbType;
    type.replace(u'/', u'-');
    const QString ending = QStringLiteral("_") + type + QStringLiteral(".xml");
    // Only the file's own ending: a ".xml" inside a folder name stays.
    if (path.endsWith(QLatin1String(".xml")))
        return path.left(path.size() - 4) + ending;
    return path + ending;
}

bool CDropinManager::save(const QString &path, const QString &dbType, QString *error) const
{
    // Every text of the list names something: none may change on the way.
    for (const CDropin &f : folders) {
        if (!checkXmlName(f.folder, QStringLiteral("drop-in folder"), error)
            || !checkXmlName(f.profile, QStringLiteral("drop-in profile"), error))
            return false;
        for (const DropinDevice &d : f.devices)
            if (!checkXmlName(d.name, QStringLiteral("unit"), error)
                || !checkXmlName(d.ip, QStringLiteral("unit address"), error)
                || !checkXmlName(d.login, QStringLiteral("unit login"), error))
                return false;
    }
    QByteArray out;
    out += "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n";
    out += "<DROPIN_FOLDER_LIST>\r\n";
    for (const CDropin &f : folders) {
        out += "<DROPIN_FOLDER>\r\n";
        out += line("FOLDER", f.folder);
        if (!f.profile.isEmpty())
            out += line("PROFILE", f.profile);
        out += line("CHECKED", f.checked ? QStringLiteral("1") : QStringLiteral("0"));
        for (const DropinDevice &d : f.devices) {
            QString stored;
            if (!d.pwd.isEmpty()) {
                stored = tavrel::platform::protectSecret(d.pwd);
                if (stored.isEmpty())
                    return false;
            }
            out += "<DEVICE>\r\n";
            out += line("NAME", d.name);
            out += line("IP", d.ip);
            out += line("LOGIN", d.login);
            out += line("PWD", stored);
            out += "</DEVICE>\r\n";
        }
        out += "</DROPIN_FOLDER>\r\n";
    }
    out += "</DROPIN_FOLDER_LIST>\r\n";
    out += QByteArray("<!-- Generated with ") + kProductName + " version " + kProgramVersion + " (xml task version "
        + kFormatVersion + ") -->\r\n";

    // The scheduler reads the list on its timer: it sees the old or the new
    // file, never half of one.
    QSaveFile file(listFilePath(path, dbType));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(out) != out.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool CDropinManager::load(const QString &path, const QString &dbType, DeviceManager *deviceList)
{
    folders.clear();
    QFile file(listFilePath(path, dbType));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QDomDocument doc;
    if (!doc.setContent(&file, true))
        return false;
    const QDomElement root = doc.documentElement();
    if (root.tagName() != QLatin1String("DROPIN_FOLDER_LIST"))
        return false;

    for (QDomNode f = root.firstChild(); isElement(f, "DROPIN_FOLDER"); f = f.nextSibling()) {
        CDropin dropin;
        QDomNode n = f.firstChild();
        if (!isElement(n, "FOLDER"))
            return false;
        dropin.folder = nodeText(n);
        n = n.nextSibling();
        if (isElement(n, "PROFILE")) {
            dropin.profile = nodeText(n);
            n = n.nextSibling();
        }
        if (!isElement(n, "CHECKED"))
            return false;
        dropin.checked = nodeText(n) == QLatin1String("1");
        for (n = n.nextSibling(); isElement(n, "DEVICE"); n = n.nextSibling()) {
            const char *const names[] = { "NAME", "IP", "LOGIN", "PWD" };
            QString values[4];
            QDomNode c = n.firstChild();
            for (int i = 0; i < 4; ++i, c = c.nextSibling()) {
                if (!isElement(c, names[i]))
                    return false;
                values[i] = nodeText(c);
            }
            // A target is a unit's address, kept without leading zeros.
            const QString ip = canonicalIpv4Address(values[1]);
            if (ip.isEmpty() || (deviceList && !deviceList->findDeviceByIp(ip)))
                continue;
            DropinDevice device{ values[0], ip, values[2], QString() };
            // A clear password of an older file comes back as it is; one
            // that cannot be decrypted here is left empty.
            tavrel::platform::unprotectSecret(values[3], &device.pwd);
            dropin.addDevice(device);
        }
        folders.append(dropin);
    }
    return true;
}

bool CDropinManager::removeAt(int index)
{
    if (index < 0 || index >= folders.size())
        return false;
    folders.removeAt(index);
    return true;
}

bool CDropinManager::usesProfile(const QString &profile) const
{
    for (const CDropin &f : folders) {
        if (f.profile == profile)
            return true;
    }
    return false;
}

CDropin *CDropinManager::findCheckedForDevice(const QString &ip)
{
    for (CDropin &f : folders) {
        if (f.checked && f.findDevice(ip))
            return &f;
    }
    return nullptr;
}
