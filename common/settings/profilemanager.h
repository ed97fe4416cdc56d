#pragma once

// The encoding profiles of one profiles folder for one device database type.

#include "settings/profile.h"

#include <QString>
#include <QVector>

class CProfileManager
{
public:
    CProfileManager();
    virtual ~CProfileManager();

    // Replaces the list with the folder's profiles for the device type,
    // writing missing factory profiles and repairing older values on disk.
    bool load(const QString &folder, const QString &deviceType);

    // Writes the profile into the folder; on success and with `append` a copy
    // joins the list. False (list unchanged) when the write fails.
    bool saveProfile(CProfile &profile, bool append, QString *error = nullptr);

    // Drops the first entry named `name` and deletes its file.
    bool removeProfile(const QString &name, QString *error = nullptr);

    // Deletes <folder>/<fileName>; no extension is added.
    bool removeFile(const QString &fileName, QString *error = nullptr);

    bool setDefaultProfile(const CProfile &profile, bool save);

    // Pointers into the list stay valid until the list next changes.
    CProfile *defaultProfile();
    CProfile *findProfile(const QString &name);
    CProfile *findMpeg2Default();
    CProfile *findH264Default();
    CProfile *findJp2k250Default();
    CProfile *findVestalineMpeg2Default();
    CProfile *findVestalineH264Default();
    CProfile *findVestalineVc1Default();

    QString describeProfile(const CProfile *profile) const;

    static bool isFactoryProfileName(const QString &name, const QString &deviceType);
    static void makeKorvelDefault(CProfile &profile);
    static void makeZ4UncompressedDefault(CProfile &profile);
    static void makeZ4HdDefault(CProfile &profile);
    static void makeQrtDefault(CProfile &profile);

    const QVector<CProfile> &profiles() const { return m_profiles; }
    QVector<CProfile> &profiles() { return m_profiles; }
    QString profileFolder() const { return m_profileFolder; }
    QString deviceType() const { return m_deviceType; }

private:
    void addExtensions();
    void writeFactoryProfiles();
    void listProfiles();
    void repairDefault();
    void repairOlderValues();

    QVector<CProfile> m_profiles;
    QString m_profileFolder;
    QString m_deviceType;
};
