/*
 * Builds the configuration in two layers: initDefaults computes paths and flags from the platform
 * folders, then load lets the per-user store replace them and creates the keys that are missing.
 * Most paths use their current field value as the default, so initDefaults has to run before load,
 * and once with the application object alive to fill the program paths. One mutex covers load, the
 * getters and the setters, while initDefaults, writeKey and the QuickTime members work without it.
 * Setters of single fields change memory only; setValue and writeKey change the store only.
 */
#include "settings/settings.h"

#include "platform/platform.h"
#include "settings/fileops.h"
#include "vlmqtapi.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHostInfo>
#include <QMessageBox>
#include <QMutexLocker>
#include <QSettings>

#include <cstdio>

namespace
{

const QString kGroupPrefix = QStringLiteral("/settings/");

// Keys of the older layout, in the order they are removed.
const char *const kOldKeys[] = { "TavrelTransfer", "TavrelSchedule", "Tavrel", "playlist", "Settings",
    "Profiles", "Database", "Temp", "DeviceList", "Videos", "DisplayLog", "DisplayAllDevice",
    "DisplayLogInfo", "DisplayLogWarning", "DisplayThumbnails", "DisplayLogError", "KrvConv" };

// Full store key of a name: "Temp" becomes "/settings/Temp".
QString key(const char *name)
{
    return kGroupPrefix + QLatin1String(name);
}

// Takes its argument by value because toForwardSlashes edits in place; the caller's string stays
// as it was.
QString withForwardSlashes(QString path)
{
    toForwardSlashes(path);
    return path;
}

} // namespace

CSettings::CSettings()
{
    initDefaults();
}

// Deletes the QuickTime handle before terminating the library that made it, and skips an entry
// point that does not resolve. Without a handle nothing is called. QLibrary's own destructor does
// not unload the library.
CSettings::~CSettings()
{
    if (quickTimeHandle && quickTimeLibrary.isLoaded()) {
        if (auto del = reinterpret_cast<QtDeleteFn>(quickTimeLibrary.resolve("QT_delete")))
            del(quickTimeHandle);
        if (auto term = reinterpret_cast<QtTerminateFn>(quickTimeLibrary.resolve("QT_terminate")))
            term();
    }
    quickTimeHandle = nullptr;
}

// Sets fields without taking the mutex, so it belongs to start-up, before other threads use the
// object. A second run discards what load had read, which means load has to follow it again.
void CSettings::initDefaults()
{
    m_workRoot.clear();
    m_hostName = QHostInfo::localHostName();
    // The folders and list files below all hang off this root: with the profile folder "/home/u"
    // the temp folder is "/home/u/Velmora Tavrel/Temp".
    m_workRoot
        = withForwardSlashes(tavrel::platform::userProfileFolder()) + QStringLiteral("/Velmora Tavrel");

    m_thumbnails = true;
    m_onlyMyTasks = false;
    m_version = QLatin1String(kVersion);

    m_playlistFolder = m_workRoot + QStringLiteral("/Playlist");
    m_tempFolder = m_workRoot + QStringLiteral("/Temp");
    m_profilesFolder = m_workRoot + QStringLiteral("/Profiles");
    m_settingsFolder = m_workRoot + QStringLiteral("/Settings");
    m_deviceListFile = m_workRoot + QStringLiteral("/DeviceList.xml");
    m_dropinListFile = m_workRoot + QStringLiteral("/DropinFolderList.xml");
    // No useful default exists for these: load derives the first five from the database folder and
    // reads the last three from the store.
    m_tasksFolder.clear();
    m_logsFolder.clear();
    m_reportsFolder.clear();
    m_conversionReportsFolder.clear();
    m_transferReportsFolder.clear();
    m_databaseFolder.clear();
    m_videosFolder.clear();
    m_exportLocation.clear();

    m_log = m_logInfo = m_logWarning = m_logError = m_allDevices = m_autoUpdateDb = true;

    // Before the application object exists the program folder is unknown;
    // main() runs initDefaults again once it has one.
    if (!QCoreApplication::instance())
        return;
    const QString programFolder = QDir(tavrel::platform::programFolder()).path() + QLatin1Char('/');
    m_transferPath = programFolder + QStringLiteral("TavrelTransfer");
    m_schedulePath = programFolder + QStringLiteral("TavrelSchedule");
    m_mainProgramPath = programFolder + QStringLiteral("Tavrel");
    m_mxfxmlFolder = programFolder + QStringLiteral("mxfxml");
    // Written on each run that has an application object, so paths stored from an earlier program
    // folder are replaced before load reads these keys back.
    writeKey(key("TavrelSchedule"), m_schedulePath);
    writeKey(key("TavrelTransfer"), m_transferPath);
    writeKey(key("Tavrel"), m_mainProgramPath);
}

// Holds the mutex for the whole read, so a getter on another thread waits and sees either the old
// set of values or the new one. The mutex is not recursive: code inside the locked block must use
// the fields directly and must not call the getters or setValue.
bool CSettings::load(bool showWarnings, bool createDatabaseFolders)
{
    QStringList warnings;
    bool result = true;
    {
        QMutexLocker lock(&m_mutex);

        const QString profile = tavrel::platform::userProfileFolder();
        // A folder that cannot be created is noted and the load goes on, so the fields are filled
        // even when the result is false.
        if (!makeFolder(profile)) {
            if (showWarnings)
                warnings << QStringLiteral("Unable to find/create folder %1").arg(profile);
            result = false;
        }
        if (!makeFolder(m_workRoot)) {
            if (showWarnings)
                warnings << QStringLiteral("Cannot create folder %1").arg(m_workRoot);
            result = false;
        }
        // Old keys go before the store is opened for reading; their values are not carried over to
        // the new keys.
        removeOldKeys();

        QSettings store { QString::fromLatin1(kOrganization), QString::fromLatin1(kApplication) };
        // Passes the field as both default and destination: a stored value replaces it, and a
        // missing key is created from what initDefaults left there.
        auto readPath = [&](const char *name, QString &field, bool isFolder) {
            if (!readKey(store, key(name), field, isFolder, field, true, showWarnings, warnings))
                result = false;
        };
        // Only the exact text "1" switches a flag on; "true" or an empty value reads as off. The
        // result of readKey is not needed, because a read that is no folder and may write its
        // default cannot fail.
        auto readFlag = [&](const char *name, const char *defaultValue, bool &flag) {
            QString text;
            readKey(store, key(name), QLatin1String(defaultValue), false, text, true, showWarnings, warnings);
            flag = text == QLatin1String("1");
        };

        // Slashes are converted in the field after the read, so the store keeps the spelling it
        // had.
        readPath("TavrelTransfer", m_transferPath, false);
        toForwardSlashes(m_transferPath);
        readPath("TavrelSchedule", m_schedulePath, false);
        toForwardSlashes(m_schedulePath);
        readPath("Tavrel", m_mainProgramPath, false);
        toForwardSlashes(m_mainProgramPath);
        readPath("playlist", m_playlistFolder, true);
        readPath("Settings", m_settingsFolder, true);
        readPath("Profiles", m_profilesFolder, true);
        // Read as plain text and not as a folder, so a database folder that cannot be created
        // never makes load fail. Creating the work folders is left to the caller's choice below.
        readPath("Database", m_databaseFolder, false);
        toForwardSlashes(m_databaseFolder);
        // The suffix is glued to the folder name, which makes these siblings of the database
        // folder and not children: "/srv/db" gives "/srv/db_Logs" and
        // "/srv/db_Reports/Conversion".
        m_logsFolder = m_databaseFolder + QStringLiteral("_Logs");
        m_tasksFolder = m_databaseFolder + QStringLiteral("_Tasks");
        m_reportsFolder = m_databaseFolder + QStringLiteral("_Reports");
        m_conversionReportsFolder = m_reportsFolder + QStringLiteral("/Conversion");
        m_transferReportsFolder = m_reportsFolder + QStringLiteral("/Transfer");
        // An empty database folder means none has been chosen yet, and then nothing is created on
        // disk.
        if (createDatabaseFolders && !m_databaseFolder.isEmpty())
            createWorkFolders(m_databaseFolder);
        readPath("Temp", m_tempFolder, true);
        toForwardSlashes(m_tempFolder);
        readPath("DeviceList", m_deviceListFile, false);
        toForwardSlashes(m_deviceListFile);
        QString empty;
        if (!readKey(store, key("Version"), empty, false, m_version, true, showWarnings, warnings))
            result = false;
        // The default is empty here, so a missing key is created empty and the field is emptied
        // with it.
        if (!readKey(store, key("Videos"), empty, false, m_videosFolder, true, showWarnings, warnings))
            result = false;
        if (!readKey(
                store, key("ExportLocation"), empty, false, m_exportLocation, true, showWarnings, warnings))
            result = false;
        readFlag("DisplayLog", "1", m_log);
        // Read although its value is overridden next, because the read also creates a missing key.
        readFlag("DisplayAllDevice", "1", m_allDevices);
        m_allDevices = true; // kept on whatever the store holds
        readFlag("AutoUpdateDb", "1", m_autoUpdateDb);
        readFlag("DisplayLogInfo", "1", m_logInfo);
        readFlag("DisplayLogWarning", "1", m_logWarning);
        readFlag("DisplayThumbnails", "1", m_thumbnails);
        readFlag("DisplayOnlyTasksForCurrentUser", "0", m_onlyMyTasks);
        readFlag("DisplayCPL_playlist", "1", m_cplPlaylist);
        readFlag("DisplayLogError", "1", m_logError);
        // Writes the defaults added above to permanent storage now instead of at some later event
        // loop turn.
        store.sync();
    }
    // Shown once the mutex is free, in the order they arose: the box runs
    // this thread's event loop, and whatever runs there may read this object.
    for (const QString &text : warnings)
        showWarning(text);
    return result;
}

// Takes the stored value, or the default when the key is missing, and for a folder also makes sure
// it exists. Returns false in two cases: the key is missing and may not be written, or the folder
// cannot be created. The field has its new value in both. The caller holds the mutex, so warnings
// are only collected here.
bool CSettings::readKey(QSettings &store, const QString &key, const QString &defaultValue, bool isFolder,
    QString &field, bool writeIfMissing, bool showWarnings, QStringList &warnings)
{
    const bool present = store.contains(key);
    // The default may be the field itself: take a copy before overwriting.
    const QString fallback = defaultValue;
    field = present ? store.value(key).toString() : fallback;
    if (!present) {
        if (!writeIfMissing)
            return false;
        store.setValue(key, fallback);
    }
    // Applies to stored and default values alike, so a stored folder that was deleted since is
    // created again.
    if (isFolder && !makeFolder(field)) {
        if (showWarnings)
            warnings << QStringLiteral("Cannot create folder %1").arg(field);
        return false;
    }
    return true;
}

// Uses the old Database key as the mark that the older layout is present. That key is in the list
// too, so after one removal the next call returns at once.
void CSettings::removeOldKeys()
{
    QSettings store { QString::fromLatin1(kOrganization), QString::fromLatin1(kApplication) };
    if (!store.contains(QStringLiteral("/location/Database")))
        return;
    for (const char *name : kOldKeys)
        store.remove(QStringLiteral("/location/") + QLatin1String(name));
    store.sync();
}

// Opens its own QSettings object and takes no mutex, which lets initDefaults call it from the
// constructor. Fields already read are not updated.
bool CSettings::writeKey(const QString &key, const QString &value)
{
    QSettings store { QString::fromLatin1(kOrganization), QString::fromLatin1(kApplication) };
    store.setValue(key, value);
    store.sync();
    return true;
}

// Changes the store only: the matching field keeps its value until the next load or until its own
// setter is called.
bool CSettings::setValue(const QString &key, const QString &value)
{
    QMutexLocker lock(&m_mutex);
    return writeKey(key, value);
}

// A message box needs a QApplication. With a plain QCoreApplication, or with no application
// object, the cast gives null and the text goes to stderr.
void CSettings::showWarning(const QString &text)
{
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        QMessageBox::warning(nullptr, QStringLiteral("Tavrel"), text, QMessageBox::Ok);
        return;
    }
    std::fprintf(stderr, "Tavrel: %s\n", text.toLocal8Bit().constData());
}

// Loads, initialises, then creates the handle, in that order, and returns quietly at the first
// step that fails. The handle then stays null, which is what hasQuickTime reports and what the
// destructor checks.
void CSettings::loadQuickTimeLibrary(const QString &libraryPath)
{
    // Always an absolute path: a bare name would let the library search
    // pick up whatever lies on it.
    QString path = libraryPath.isEmpty() ? tavrel::platform::vlmQtLibraryPath() : libraryPath;
    path = QFileInfo(path).absoluteFilePath();
    quickTimeLibrary.setFileName(path);
    if (!quickTimeLibrary.load())
        return;
    auto init = reinterpret_cast<QtInitFn>(quickTimeLibrary.resolve("QT_init"));
    // Only the value 1 counts as a successful start; QT_create is not tried otherwise.
    if (!init || init() != 1)
        return;
    if (auto create = reinterpret_cast<QtCreateFn>(quickTimeLibrary.resolve("QT_create")))
        quickTimeHandle = create();
}

// The field comes by reference so that the copy is made here, under the lock. Passed by value, it
// would be copied in the getter before the mutex is taken.
QString CSettings::get(const QString &field) const
{
    QMutexLocker lock(&m_mutex);
    return field;
}

bool CSettings::get(const bool &field) const
{
    QMutexLocker lock(&m_mutex);
    return field;
}

// Changes the flag in memory only; a caller who wants it kept for the next start also has to call
// setValue.
void CSettings::set(bool &field, bool on)
{
    QMutexLocker lock(&m_mutex);
    field = on;
}

QString CSettings::hostName() const
{
    return get(m_hostName);
}
QString CSettings::transferPath() const
{
    return get(m_transferPath);
}
QString CSettings::schedulePath() const
{
    return get(m_schedulePath);
}
QString CSettings::mainProgramPath() const
{
    return get(m_mainProgramPath);
}
// Empty until load has found a database folder in the store.
QString CSettings::databaseFolder() const
{
    return get(m_databaseFolder);
}
QString CSettings::tasksFolder() const
{
    return get(m_tasksFolder);
}
QString CSettings::reportsFolder() const
{
    return get(m_reportsFolder);
}
QString CSettings::logsFolder() const
{
    return get(m_logsFolder);
}
QString CSettings::conversionReportsFolder() const
{
    return get(m_conversionReportsFolder);
}
QString CSettings::transferReportsFolder() const
{
    return get(m_transferReportsFolder);
}
QString CSettings::tempFolder() const
{
    return get(m_tempFolder);
}
QString CSettings::deviceListFile() const
{
    return get(m_deviceListFile);
}
// Has no key in the store, so it stays below the work root whatever load reads.
QString CSettings::dropinListFile() const
{
    return get(m_dropinListFile);
}
QString CSettings::profilesFolder() const
{
    return get(m_profilesFolder);
}
QString CSettings::playlistFolder() const
{
    return get(m_playlistFolder);
}
QString CSettings::settingsFolder() const
{
    return get(m_settingsFolder);
}
// Set only by initDefaults with an application object alive, and empty before that.
QString CSettings::mxfxmlFolder() const
{
    return get(m_mxfxmlFolder);
}
QString CSettings::version() const
{
    return get(m_version);
}
QString CSettings::workRoot() const
{
    return get(m_workRoot);
}

QString CSettings::videosFolder() const
{
    return get(m_videosFolder);
}
// Lasts for this run only unless the caller also stores it with setValue.
void CSettings::setVideosFolder(const QString &folder)
{
    QMutexLocker lock(&m_mutex);
    m_videosFolder = folder;
}
QString CSettings::exportLocation() const
{
    return get(m_exportLocation);
}
void CSettings::setExportLocation(const QString &folder)
{
    QMutexLocker lock(&m_mutex);
    m_exportLocation = folder;
}

bool CSettings::displayLog() const
{
    return get(m_log);
}
void CSettings::setDisplayLog(bool on)
{
    set(m_log, on);
}
bool CSettings::displayLogInfo() const
{
    return get(m_logInfo);
}
void CSettings::setDisplayLogInfo(bool on)
{
    set(m_logInfo, on);
}
bool CSettings::displayLogWarning() const
{
    return get(m_logWarning);
}
void CSettings::setDisplayLogWarning(bool on)
{
    set(m_logWarning, on);
}
bool CSettings::displayLogError() const
{
    return get(m_logError);
}
void CSettings::setDisplayLogError(bool on)
{
    set(m_logError, on);
}
bool CSettings::displayThumbnails() const
{
    return get(m_thumbnails);
}
void CSettings::setDisplayThumbnails(bool on)
{
    set(m_thumbnails, on);
}
bool CSettings::displayAllDevice() const
{
    return get(m_allDevices);
}
// Switching this off holds until the next load, which turns it on again.
void CSettings::setDisplayAllDevice(bool on)
{
    set(m_allDevices, on);
}
bool CSettings::displayOnlyTasksForCurrentUser() const
{
    return get(m_onlyMyTasks);
}
void CSettings::setDisplayOnlyTasksForCurrentUser(bool on)
{
    set(m_onlyMyTasks, on);
}
bool CSettings::displayCplPlaylist() const
{
    return get(m_cplPlaylist);
}
void CSettings::setDisplayCplPlaylist(bool on)
{
    set(m_cplPlaylist, on);
}
bool CSettings::autoUpdateDb() const
{
    return get(m_autoUpdateDb);
}
void CSettings::setAutoUpdateDb(bool on)
{
    set(m_autoUpdateDb, on);
}

// The first call may come before the application object exists; the constructor then leaves the
// program paths empty for a later initDefaults to fill.
CSettings &globalSettings()
{
    static CSettings instance;
    return instance;
}
