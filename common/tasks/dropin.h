#pragma once

// The watched drop-in folders of one clip database type: each folder with its
// encoding profile and the units its imports are sent on to. The list is an
// XML file in the work folder, one per database type; unit passwords in it
// are stored protected with this user's key.

#include <QString>
#include <QVector>

class DeviceManager;

struct DropinDevice
{
    QString name;
    QString ip; // identifies the target within its folder
    QString login;
    QString pwd; // clear in memory; protected in the file
};

class CDropin
{
public:
    virtual ~CDropin() = default;

    // Replaces the target with the same address, placing the new one last.
    void addDevice(const DropinDevice &device);
    DropinDevice *findDevice(const QString &ip);
    void removeDevice(const QString &ip);

    QString folder;
    bool checked = true;
    QString profile;
    QVector<DropinDevice> devices;
};

class CDropinManager
{
public:
    virtual ~CDropinManager() = default;

    // The list file of a database type: the ".xml" ending of `path` becomes
    // "_" + type + ".xml", with '/' in the type written as '-'.
    static QString listFilePath(const QString &path, const QString &dbType);

    // False when the file cannot be written, when a password cannot be
    // protected (no password is ever written in clear), or, with `error`
    // set, when a name holds a character that XML cannot hold; the old file
    // then stays as it was.
    bool save(const QString &path, const QString &dbType, QString *error = nullptr) const;
    // Replaces `folders` with the file's contents. With a device list, a
    // target stays only when the list holds a unit with its address. False
    // for a missing or malformed file; the folders read before the fault stay.
    bool load(const QString &path, const QString &dbType, DeviceManager *deviceList);

    void append(const CDropin &dropin) { folders.append(dropin); }
    bool removeAt(int index);
    bool usesProfile(const QString &profile) const;
    // First checked folder that sends to this address.
    CDropin *findCheckedForDevice(const QString &ip);

    QVector<CDropin> folders;
};
