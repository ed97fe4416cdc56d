#pragma once

// One program's configuration: the per-user settings store read over the
// defaults, the work folders derived from it, and the VlmQt library.

#include <QLibrary>
#include <QMutex>
#include <QString>
#include <QStringList>

class QSettings;

class CSettings {
public:
    CSettings();
    virtual ~CSettings();

    CSettings(const CSettings &) = delete;
    CSettings &operator=(const CSettings &) = delete;

    // Store identity (the store lives in QSettings' native user scope).
    static constexpr const char *kOrganization = "VelmoraLabs";
    static constexpr const char *kApplication = "Tavrel";
    static constexpr const char *kVersion = "5.2.11";

    void initDefaults();
    // Reads the whole store, writing missing keys back with their defaults.
    // False exactly when the user profile folder, the work root or one of the
    // playlist, settings, profiles and temp folders cannot be created.
    bool load(bool showWarnings, bool createDatabaseFolders);
    bool setValue(const QString &key, const QString &value);
    static bool writeKey(const QString &key, const QString &value);

    // Loads libVlmQt.so from the program folder (or `libraryPath` when given)
    // and starts it; QuickTime sources stay unavailable on any failure.
    void loadQuickTimeLibrary(const QString &libraryPath = QString());
    bool hasQuickTime() const { return quickTimeHandle != nullptr; }

    QString hostName() const;
    QString transferPath() const;
    QString schedulePath() const;
    QString mainProgramPath() const;
    QString databaseFolder() const;
    QString tasksFolder() const;
    QString reportsFolder() const;
    QString logsFolder() const;
    QString conversionReportsFolder() const;
    QString transferReportsFolder() const;
    QString tempFolder() const;
    QString deviceListFile() const;
    QString dropinListFile() const;
    QString profilesFolder() const;
    QString playlistFolder() const;
    QString settingsFolder() const;
    QString mxfxmlFolder() const;
    QString version() const;
    QString workRoot() const;

    QString videosFolder() const;
    void setVideosFolder(const QString &folder);
    QString exportLocation() const;
    void setExportLocation(const QString &folder);

    bool displayLog() const;
    void setDisplayLog(bool on);
    bool displayLogInfo() const;
    void setDisplayLogInfo(bool on);
    bool displayLogWarning() const;
    void setDisplayLogWarning(bool on);
    bool displayLogError() const;
    void setDisplayLogError(bool on);
    bool displayThumbnails() const;
    void setDisplayThumbnails(bool on);
    bool displayAllDevice() const;
    void setDisplayAllDevice(bool on);
    bool displayOnlyTasksForCurrentUser() const;
    void setDisplayOnlyTasksForCurrentUser(bool on);
    bool displayCplPlaylist() const;
    void setDisplayCplPlaylist(bool on);
    bool autoUpdateDb() const;
    void setAutoUpdateDb(bool on);

    // Read directly (without the mutex) by the QuickTime wrapper once
    // hasQuickTime() answered true.
    void *quickTimeHandle = nullptr;
    QLibrary quickTimeLibrary;

protected:
    // Shows one warning of `load` (a modal box titled "Tavrel"). Called after
    // the mutex is released, in the order the warnings arose.
    virtual void showWarning(const QString &text);

private:
    bool readKey(QSettings &store, const QString &key, const QString &defaultValue, bool isFolder,
                 QString &field, bool writeIfMissing, bool showWarnings, QStringList &warnings);
    void removeOldKeys();
    QString get(const QString &field) const;
    bool get(const bool &field) const;
    void set(bool &field, bool on);

    QString m_hostName;
    QString m_transferPath;
    QString m_schedulePath;
    QString m_mainProgramPath;
    QString m_tasksFolder;
    QString m_databaseFolder;
    QString m_reportsFolder;
    QString m_tempFolder;
    QString m_logsFolder;
    QString m_conversionReportsFolder;
    QString m_transferReportsFolder;
    QString m_deviceListFile;
    QString m_videosFolder;
    QString m_exportLocation;
    QString m_profilesFolder;
    QString m_playlistFolder;
    QString m_settingsFolder;
    QString m_mxfxmlFolder;
    QString m_version;
    QString m_dropinListFile;
    bool m_onlyMyTasks = false;
    bool m_autoUpdateDb = true;
    bool m_allDevices = true;
    bool m_thumbnails = true;
    bool m_cplPlaylist = false;
    bool m_log = true;
    bool m_logInfo = true;
    bool m_logWarning = true;
    bool m_logError = true;
    QString m_workRoot;
    mutable QMutex m_mutex;
};

// The program's one settings object, built on first use and destroyed at exit.
CSettings &globalSettings();
