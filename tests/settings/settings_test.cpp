/*
 * Checks CSettings against a real QSettings store kept in a temporary folder. A test usually seeds
 * raw keys with put(), builds a settings object, calls load(), then compares the getters with what
 * stored() and has() read back from the store, so memory and disk are judged separately. The
 * fixtures redirect the store and the user profile first, because constructing a CSettings already
 * writes keys. The later tests load small libraries that count their own calls, to show which
 * library functions run and when.
 */
#include "settings/settings.h"

#include "platform/platform.h"
#include "testutil.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace settings_test_unit {

namespace
{

// A CSettings whose warnings are collected instead of shown.
class RecordingSettings : public CSettings
{
public:
    // Kept in the order they were raised, which the tests compare as well as the text.
    QStringList warnings;

protected:
    // Overriding this keeps a modal box from stopping the test run. The test that needs the real
    // box uses CSettings itself.
    void showWarning(const QString &text) override { warnings << text; }
};

// Each test gets its own user profile and its own settings store.
class Settings : public ::testing::Test
{
protected:
    // The redirection must come before a QSettings is constructed, since setPath() does not affect
    // existing objects. The fixture's members are already built here, so both temporary paths are
    // available.
    void SetUp() override
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_store.path());
        m_root = m_profile.path() + QStringLiteral("/Velmora Tavrel");
    }
    // Opens a store of its own, so the result is what load() or a setter left in the store and not
    // what the object holds in memory. An absent key and a key holding an empty string both come
    // back empty here; has() tells them apart.
    QString stored(const char *key) const
    {
        QSettings store { QStringLiteral("VelmoraLabs"), QStringLiteral("Tavrel") };
        return store.value(QLatin1String(key)).toString();
    }
    bool has(const char *key) const
    {
        QSettings store { QStringLiteral("VelmoraLabs"), QStringLiteral("Tavrel") };
        return store.contains(QLatin1String(key));
    }
    // The local store is destroyed on return, which writes the value out before the next load()
    // reads it.
    void put(const char *key, const QString &value) const
    {
        QSettings store { QStringLiteral("VelmoraLabs"), QStringLiteral("Tavrel") };
        store.setValue(QLatin1String(key), value);
    }
    tavrel::test::ScopedUserProfile m_profile;
    QTemporaryDir m_store;
    QString m_root;
};

// Covers the state the constructor alone leaves. It differs from a load of an empty store: the
// version is "5.2.11" here but empty after load(), and tasksFolder() is empty here but "_Tasks"
// after it.
TEST_F(Settings, DefaultsBeforeAnyLoad)
{
    RecordingSettings s;
    EXPECT_EQ(s.workRoot(), m_root);
    EXPECT_EQ(s.playlistFolder(), m_root + "/Playlist");
    EXPECT_EQ(s.tempFolder(), m_root + "/Temp");
    EXPECT_EQ(s.profilesFolder(), m_root + "/Profiles");
    EXPECT_EQ(s.settingsFolder(), m_root + "/Settings");
    EXPECT_EQ(s.deviceListFile(), m_root + "/DeviceList.xml");
    EXPECT_EQ(s.dropinListFile(), m_root + "/DropinFolderList.xml");
    EXPECT_EQ(s.version(), QStringLiteral("5.2.11"));
    // The derived folder names are built by load(), so without one tasksFolder() does not even
    // carry its suffix.
    EXPECT_EQ(s.databaseFolder(), QString());
    EXPECT_EQ(s.tasksFolder(), QString());
    const QString program = tavrel::platform::programFolder();
    EXPECT_EQ(s.transferPath(), program + "/TavrelTransfer");
    EXPECT_EQ(s.schedulePath(), program + "/TavrelSchedule");
    EXPECT_EQ(s.mainProgramPath(), program + "/Tavrel");
    EXPECT_EQ(s.mxfxmlFolder(), program + "/mxfxml");
    // The name depends on the machine, so only its presence can be checked.
    EXPECT_FALSE(s.hostName().isEmpty());

    // Display flags of an object never loaded.
    EXPECT_FALSE(s.displayCplPlaylist());
    EXPECT_FALSE(s.displayOnlyTasksForCurrentUser());
    EXPECT_TRUE(s.displayLog());
    EXPECT_TRUE(s.displayLogInfo());
    EXPECT_TRUE(s.displayLogWarning());
    EXPECT_TRUE(s.displayLogError());
    EXPECT_TRUE(s.displayThumbnails());
    EXPECT_TRUE(s.displayAllDevice());
    EXPECT_TRUE(s.autoUpdateDb());

    // Only the three program keys are written by the defaults.
    QSettings store { QStringLiteral("VelmoraLabs"), QStringLiteral("Tavrel") };
    // Listing every key catches extra writes as well as missing ones. QSettings drops the leading
    // slash, so "/settings/Tavrel" is listed as "settings/Tavrel".
    QStringList keys = store.allKeys();
    keys.sort();
    EXPECT_EQ(
        keys, (QStringList { "settings/Tavrel", "settings/TavrelSchedule", "settings/TavrelTransfer" }));
    EXPECT_EQ(stored("/settings/TavrelSchedule"), program + "/TavrelSchedule");
}

// Loading fills gaps in the store: each absent key is written with its default, including those
// whose default is an empty string.
TEST_F(Settings, EmptyStoreGainsEveryKeyWithItsDefault)
{
    RecordingSettings s;
    // The first argument lets load() show warnings, the second lets it create the folders derived
    // from the database path. The return value reports folder failures even when warnings are off.
    EXPECT_TRUE(s.load(true, true));
    EXPECT_TRUE(s.warnings.isEmpty());
    const QString program = tavrel::platform::programFolder();
    // The table must name every key load() writes, because its length is also the expected number
    // of keys in the store. A key added to load() without a row here fails the size check.
    const struct {
        const char *key;
        QString value;
    } expected[] = {
        { "/settings/TavrelTransfer", program + "/TavrelTransfer" },
        { "/settings/TavrelSchedule", program + "/TavrelSchedule" },
        { "/settings/Tavrel", program + "/Tavrel" },
        { "/settings/playlist", m_root + "/Playlist" },
        { "/settings/Settings", m_root + "/Settings" },
        { "/settings/Profiles", m_root + "/Profiles" },
        { "/settings/Database", QString() },
        { "/settings/Temp", m_root + "/Temp" },
        { "/settings/DeviceList", m_root + "/DeviceList.xml" },
        { "/settings/Version", QString() },
        { "/settings/Videos", QString() },
        { "/settings/ExportLocation", QString() },
        { "/settings/DisplayLog", "1" },
        { "/settings/DisplayAllDevice", "1" },
        { "/settings/AutoUpdateDb", "1" },
        { "/settings/DisplayLogInfo", "1" },
        { "/settings/DisplayLogWarning", "1" },
        { "/settings/DisplayThumbnails", "1" },
        { "/settings/DisplayOnlyTasksForCurrentUser", "0" },
        { "/settings/DisplayCPL_playlist", "1" },
        { "/settings/DisplayLogError", "1" },
    };
    // Presence is checked apart from the value, since a missing key would otherwise match the rows
    // that expect an empty string.
    for (const auto &e : expected) {
        EXPECT_TRUE(has(e.key)) << e.key;
        EXPECT_EQ(stored(e.key), e.value) << e.key;
    }
    QSettings store { QStringLiteral("VelmoraLabs"), QStringLiteral("Tavrel") };
    EXPECT_EQ(store.allKeys().size(), int(std::size(expected)));

    // The empty name stands for the work root itself, which has to exist before its four
    // subfolders can be made.
    for (const char *folder : { "", "/Playlist", "/Settings", "/Profiles", "/Temp" })
        EXPECT_TRUE(QFileInfo(m_root + QLatin1String(folder)).isDir()) << folder;
    EXPECT_EQ(s.version(), QString()); // a missing version is written back empty
    // This flag is false in an object that was never loaded; the absent key's default of "1" turns
    // it on.
    EXPECT_TRUE(s.displayCplPlaylist());
    EXPECT_FALSE(s.displayOnlyTasksForCurrentUser());
    // An empty database: bare relative derived names, nothing created.
    EXPECT_EQ(s.tasksFolder(), QStringLiteral("_Tasks"));
    EXPECT_EQ(s.logsFolder(), QStringLiteral("_Logs"));
    EXPECT_EQ(s.reportsFolder(), QStringLiteral("_Reports"));
    EXPECT_EQ(s.conversionReportsFolder(), QStringLiteral("_Reports/Conversion"));
    EXPECT_EQ(s.transferReportsFolder(), QStringLiteral("_Reports/Transfer"));
    // A relative name resolves against the working directory, so a folder made by mistake would
    // appear where the test runs. load() was allowed to create database folders here, so the empty
    // path alone holds it back.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("_Tasks")));
}

// A flag is compared with the exact text "1". The values " 1" and "01" would pass if the text were
// trimmed or parsed as a number, and "true" would pass a boolean conversion. An empty value also
// reads as false, unlike an absent key, which takes its default.
TEST_F(Settings, FlagsReadOnlyOneAsTrue)
{
    const struct {
        const char *text;
        bool on;
    } values[] = { { "1", true }, { "0", false }, { "true", false }, { "", false }, { " 1", false },
        { "01", false } };
    // Each pass overwrites the same keys and loads a new object, so no flag can survive from the
    // previous value.
    for (const auto &v : values) {
        put("/settings/DisplayLog", QLatin1String(v.text));
        put("/settings/DisplayThumbnails", QLatin1String(v.text));
        put("/settings/DisplayOnlyTasksForCurrentUser", QLatin1String(v.text));
        put("/settings/DisplayCPL_playlist", QLatin1String(v.text));
        put("/settings/AutoUpdateDb", QLatin1String(v.text));
        put("/settings/DisplayAllDevice", QLatin1String(v.text));
        RecordingSettings s;
        s.load(false, false);
        EXPECT_EQ(s.displayLog(), v.on) << v.text;
        EXPECT_EQ(s.displayThumbnails(), v.on) << v.text;
        EXPECT_EQ(s.displayOnlyTasksForCurrentUser(), v.on) << v.text;
        EXPECT_EQ(s.displayCplPlaylist(), v.on) << v.text;
        EXPECT_EQ(s.autoUpdateDb(), v.on) << v.text;
        // The all-devices flag stays on whatever the key holds, and the key keeps it.
        EXPECT_TRUE(s.displayAllDevice()) << v.text;
        EXPECT_EQ(stored("/settings/DisplayAllDevice"), QLatin1String(v.text));
    }
}

// Backslashes become slashes in memory while the stored text stays as written. The derived folders
// come from adding a suffix to the converted path, so "<clips>\DB" gives "<clips>/DB_Tasks", a
// sibling of DB and not a child of it.
TEST_F(Settings, DatabaseGivesSiblingFoldersAndSlashesInMemoryOnly)
{
    QTemporaryDir clips;
    // Backslash paths cannot be created here; use them for the keys that are
    // not folders, and a real folder for the database.
    put("/settings/DeviceList", QStringLiteral("C:\\Users\\x\\DeviceList.xml"));
    // The mixed separators put the conversion to work on a path whose parent folder really exists,
    // so the sibling folders can be created.
    put("/settings/Database", clips.path() + QStringLiteral("\\DB"));
    RecordingSettings s;
    EXPECT_TRUE(s.load(false, true));
    const QString db = clips.path() + QStringLiteral("/DB");
    EXPECT_EQ(s.databaseFolder(), db);
    EXPECT_EQ(s.tasksFolder(), db + "_Tasks");
    EXPECT_EQ(s.logsFolder(), db + "_Logs");
    EXPECT_EQ(s.reportsFolder(), db + "_Reports");
    EXPECT_EQ(s.conversionReportsFolder(), db + "_Reports/Conversion");
    EXPECT_EQ(s.transferReportsFolder(), db + "_Reports/Transfer");
    EXPECT_EQ(s.deviceListFile(), QStringLiteral("C:/Users/x/DeviceList.xml"));
    EXPECT_EQ(stored("/settings/DeviceList"), QStringLiteral("C:\\Users\\x\\DeviceList.xml"));
    EXPECT_EQ(stored("/settings/Database"), clips.path() + QStringLiteral("\\DB"));
    // These are looked up directly under the parent folder. The two report folders sit one level
    // deeper, so DB_Reports has to be made before them.
    for (const char *name : { "DB_tMp", "DB_tMpPlugin", "DB_tMpResume", "DB_Logs", "DB_Tasks",
             "DB_Reports/Conversion", "DB_Reports/Transfer" })
        EXPECT_TRUE(QFileInfo(clips.path() + "/" + QLatin1String(name)).isDir()) << name;

    // Without createDatabaseFolders nothing is made.
    QTemporaryDir other;
    put("/settings/Database", other.path() + QStringLiteral("/DB2"));
    RecordingSettings t;
    EXPECT_TRUE(t.load(false, false));
    // The names are still derived when creation is off; only the disk stays untouched.
    EXPECT_EQ(t.tasksFolder(), other.path() + QStringLiteral("/DB2_Tasks"));
    EXPECT_TRUE(QDir(other.path()).isEmpty());
}

// Derivation is plain text work and needs no existing path, so "D:/Clips/DB" gives
// "D:/Clips/DB_Tasks" on a system without drives. Folder creation stays off for that reason.
TEST_F(Settings, DerivedFoldersOfADriveLetterPath)
{
    put("/settings/Database", QStringLiteral("D:/Clips/DB"));
    RecordingSettings s;
    s.load(false, false);
    EXPECT_EQ(s.tasksFolder(), QStringLiteral("D:/Clips/DB_Tasks"));
    EXPECT_EQ(s.logsFolder(), QStringLiteral("D:/Clips/DB_Logs"));
    EXPECT_EQ(s.conversionReportsFolder(), QStringLiteral("D:/Clips/DB_Reports/Conversion"));
    EXPECT_EQ(s.transferReportsFolder(), QStringLiteral("D:/Clips/DB_Reports/Transfer"));
}

// The key "/location/Database" acts as the switch for cleaning up the older group. Without it
// load() leaves the group alone; with it the listed names are removed and unlisted ones such as
// "Other" stay.
TEST_F(Settings, OlderKeysGoOnlyWhenTheirDatabaseKeyExists)
{
    const char *const old[] = { "TavrelTransfer", "TavrelSchedule", "Tavrel", "playlist", "Settings",
        "Profiles", "Database", "Temp", "DeviceList", "Videos", "DisplayLog", "DisplayAllDevice",
        "DisplayLogInfo", "DisplayLogWarning", "DisplayThumbnails", "DisplayLogError", "KrvConv" };
    {
        // The inner block closes this store before load() runs, so the seeded keys are written out
        // by then. Database is left out on purpose for the first half of the test.
        QSettings store { QStringLiteral("VelmoraLabs"), QStringLiteral("Tavrel") };
        for (const char *k : old)
            if (QLatin1String(k) != QLatin1String("Database"))
                store.setValue(QStringLiteral("/location/") + QLatin1String(k), QStringLiteral("v"));
        store.setValue(QStringLiteral("/location/Other"), QStringLiteral("kept"));
    }
    RecordingSettings a;
    a.load(false, false);
    EXPECT_TRUE(has("/location/KrvConv"));
    EXPECT_TRUE(has("/location/Videos"));

    // Only the presence of this key changes between the two loads, so the removal below can be put
    // down to it.
    put("/location/Database", QStringLiteral("x"));
    RecordingSettings b;
    b.load(false, false);
    for (const char *k : old)
        EXPECT_FALSE(has((QByteArray("/location/") + k).constData())) << k;
    EXPECT_TRUE(has("/location/Other"));
    // Values are dropped, not carried over.
    EXPECT_EQ(stored("/settings/Videos"), QString());
}

// Only the playlist, settings, profiles and temp folders decide the result of load(). A bad path
// in one of the other tested keys neither fails the load nor raises a warning.
TEST_F(Settings, LoadFailsExactlyForTheNamedFolders)
{
    // Two parent folders are absent, and load() does not create missing parents, so making the
    // leaf fails without needing special permissions.
    const QString deep = m_store.path() + QStringLiteral("/missing/parent/leaf");
    const char *const counted[]
        = { "/settings/playlist", "/settings/Settings", "/settings/Profiles", "/settings/Temp" };
    for (const char *key : counted) {
        // A fresh store for each key keeps the bad path of the previous round from failing this
        // one too. The unreachable path still lies under m_store, which outlives the loop.
        QTemporaryDir store;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, store.path());
        put(key, deep);
        RecordingSettings s;
        EXPECT_FALSE(s.load(true, false)) << key;
        // Comparing the whole list proves that one bad folder raises one warning and that the
        // other folders were made without trouble.
        EXPECT_EQ(s.warnings, QStringList { QStringLiteral("Cannot create folder %1").arg(deep) }) << key;
        // Every other key is still read.
        EXPECT_TRUE(has("/settings/DisplayLogError")) << key;
        // Turning warnings off silences the report but not the failure: the result is still false.
        RecordingSettings quiet;
        EXPECT_FALSE(quiet.load(false, false)) << key;
        EXPECT_TRUE(quiet.warnings.isEmpty()) << key;
    }
    const char *const notCounted[] = { "/settings/Database", "/settings/DeviceList", "/settings/Videos",
        "/settings/ExportLocation", "/settings/Tavrel" };
    for (const char *key : notCounted) {
        QTemporaryDir store;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, store.path());
        put(key, deep);
        RecordingSettings s;
        EXPECT_TRUE(s.load(true, true)) << key; // work folders failing does not count
        EXPECT_TRUE(s.warnings.isEmpty()) << key;
    }
}

// With the profile itself missing, every folder below it fails in turn. load() goes on after each
// failure, so the warnings list the attempts from the outside in: profile, work root, then the
// four subfolders.
TEST_F(Settings, MissingProfileFolderIsReportedFirst)
{
    const QString profile = m_store.path() + QStringLiteral("/no/such/profile");
    // Must be set before the object is built, because the constructor already derives its default
    // paths from the profile.
    qputenv("USERPROFILE", QFile::encodeName(profile));
    RecordingSettings s;
    EXPECT_FALSE(s.load(true, false));
    const QString root = profile + QStringLiteral("/Velmora Tavrel");
    EXPECT_EQ(s.warnings,
        (QStringList { QStringLiteral("Unable to find/create folder %1").arg(profile),
            QStringLiteral("Cannot create folder %1").arg(root),
            QStringLiteral("Cannot create folder %1").arg(root + "/Playlist"),
            QStringLiteral("Cannot create folder %1").arg(root + "/Settings"),
            QStringLiteral("Cannot create folder %1").arg(root + "/Profiles"),
            QStringLiteral("Cannot create folder %1").arg(root + "/Temp") }));
    // The object still ends fully loaded.
    EXPECT_TRUE(has("/settings/DisplayLogError"));
}

// Uses the real message box. load() does not return until the box is closed, so a timer inside the
// box's own event loop has to find it, inspect it and press OK.
TEST_F(Settings, WarningBoxIsTitledTavrelAndDoesNotBlockTheObject)
{
    const QString deep = m_store.path() + QStringLiteral("/missing/parent/leaf");
    put("/settings/Profiles", deep);
    // A value that differs from the empty default shows that the read made while the box is open
    // sees loaded data.
    put("/settings/Database", QStringLiteral("/somewhere/DB"));
    CSettings s;
    QString title, text, readWhileOpen;
    int boxes = 0;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Null until the box is up, so early ticks do nothing and the timer tries again 20 ms
        // later.
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        ++boxes;
        title = box->windowTitle();
        text = box->text();
        // The box runs this thread's event loop; the object must be usable.
        readWhileOpen = s.databaseFolder();
        // Closing the box is what lets load() return; without this click the test would hang. The
        // read just before it would hang as well if load() held a non-recursive lock while showing
        // the box.
        box->button(QMessageBox::Ok)->click();
    });
    // Has to start before load(), which blocks this thread's normal flow until the box is gone.
    poll.start();
    EXPECT_FALSE(s.load(true, false));
    poll.stop();
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(title, QStringLiteral("Tavrel"));
    EXPECT_EQ(text, QStringLiteral("Cannot create folder %1").arg(deep));
    EXPECT_EQ(readWhileOpen, QStringLiteral("/somewhere/DB"));
}

// Separates three ways a value changes: load() replaces the object's values, the setters touch
// memory alone, and setValue() and writeKey() change the store for later loads.
TEST_F(Settings, GettersHandOutCopiesAndSettersLastUntilTheNextLoad)
{
    put("/settings/Database", QStringLiteral("/a/DB"));
    RecordingSettings s;
    s.load(false, false);
    // Held across the second load to show that a returned string does not follow the object.
    const QString before = s.tasksFolder();
    put("/settings/Database", QStringLiteral("/b/DB"));
    s.load(false, false);
    EXPECT_EQ(before, QStringLiteral("/a/DB_Tasks"));
    EXPECT_EQ(s.tasksFolder(), QStringLiteral("/b/DB_Tasks"));

    // These two changes never reach the store. The first load wrote "1" for DisplayLog and an
    // empty Videos key, so the next load brings those values back.
    s.setDisplayLog(false);
    s.setVideosFolder(QStringLiteral("/videos"));
    EXPECT_FALSE(s.displayLog());
    EXPECT_EQ(s.videosFolder(), QStringLiteral("/videos"));
    s.load(false, false);
    EXPECT_TRUE(s.displayLog());
    EXPECT_EQ(s.videosFolder(), QString());

    EXPECT_TRUE(s.setValue(QStringLiteral("/settings/DisplayLog"), QStringLiteral("0")));
    s.load(false, false);
    EXPECT_FALSE(s.displayLog());
    // Static, so a key can be written without an object; the existing object sees it once it loads
    // again.
    EXPECT_TRUE(CSettings::writeKey(QStringLiteral("/settings/Videos"), QStringLiteral("/v")));
    s.load(false, false);
    EXPECT_EQ(s.videosFolder(), QStringLiteral("/v"));
}

// One thread keeps reading a derived path while this one reloads. A half-updated result, such as a
// database path without its suffix, would match none of the accepted texts and be counted.
TEST_F(Settings, WorkersReadWhileTheGuiThreadLoads)
{
    RecordingSettings s;
    std::atomic<bool> stop { false };
    std::atomic<int> bad { 0 };
    std::thread reader([&] {
        while (!stop) {
            // Empty is valid too, because the reader can start before the first load has finished.
            const QString t = s.tasksFolder();
            if (!t.isEmpty() && t != QStringLiteral("/a/DB_Tasks") && t != QStringLiteral("/b/DB_Tasks")
                && t != QStringLiteral("_Tasks"))
                ++bad;
        }
    });
    // Even rounds store "/b/DB" and odd rounds "/a/DB", so every load after the first really
    // changes the path under the reader.
    for (int i = 0; i < 20; ++i) {
        put("/settings/Database", i % 2 ? QStringLiteral("/a/DB") : QStringLiteral("/b/DB"));
        s.load(false, false);
    }
    // The flag has to be raised before join(), or the reader would loop forever. The count is
    // checked once the thread has ended.
    stop = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0);
}

// VlmQt loading, against small stand-in libraries.
class QuickTime : public ::testing::Test
{
protected:
    // The directory macro is a string literal joined to the pattern at compile time, so fake(3)
    // ends in "/libVlmQt_fake3.so".
    static QString fake(int mode)
    {
        return QStringLiteral(TAVREL_FAKE_VLMQT_DIR "/libVlmQt_fake%1.so").arg(mode);
    }
    // Calls a counter exported by the fake library, or gives -1 when it cannot be resolved.
    // Destroying a QLibrary does not unload the library, so the counts last for the whole process.
    // Tests therefore take a reading first and compare the difference.
    static int counter(int mode, const char *name)
    {
        QLibrary lib(fake(mode));
        auto fn = reinterpret_cast<int (*)()>(lib.resolve(name));
        return fn ? fn() : -1;
    }
    // Needed although these tests never call load(): the CSettings constructor writes the program
    // keys to the store.
    void SetUp() override
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_store.path());
    }
    tavrel::test::ScopedUserProfile m_profile;
    QTemporaryDir m_store;
};

TEST_F(QuickTime, AbsentLibraryLeavesQuickTimeUnavailable)
{
    // Held by pointer in these tests so that destruction can be triggered at a chosen moment with
    // reset().
    auto s = std::make_unique<CSettings>();
    s->loadQuickTimeLibrary(); // libVlmQt.so beside the test program: none there
    EXPECT_FALSE(s->hasQuickTime());
    EXPECT_EQ(s->quickTimeHandle, nullptr);
    // An absolute name points the loader at one exact file instead of its search path.
    EXPECT_TRUE(s->quickTimeLibrary.fileName().startsWith(QLatin1Char('/')));
    EXPECT_TRUE(s->quickTimeLibrary.fileName().endsWith(QStringLiteral("/libVlmQt.so")));
    // A second attempt on the same object, after one that failed, must be harmless as well.
    s->loadQuickTimeLibrary(QStringLiteral("/nonexistent/libVlmQt.so"));
    EXPECT_FALSE(s->hasQuickTime());
}

TEST_F(QuickTime, LibraryThatExportsNothing)
{
    auto s = std::make_unique<CSettings>();
    s->loadQuickTimeLibrary(fake(0));
    // Being loaded and being usable are separate: the file opens, but without its functions
    // QuickTime stays unavailable.
    EXPECT_TRUE(s->quickTimeLibrary.isLoaded());
    EXPECT_FALSE(s->hasQuickTime());
    // Destruction must also cope with functions that were never resolved.
    s.reset();
}

// The steps run in order: initialise, create a handle, and later delete and terminate. A failed
// first step stops the rest, so neither the create count nor the terminate count moves.
TEST_F(QuickTime, InitFailureNeverCreates)
{
    const int created = counter(1, "fake_create_calls");
    auto s = std::make_unique<CSettings>();
    s->loadQuickTimeLibrary(fake(1));
    EXPECT_FALSE(s->hasQuickTime());
    EXPECT_EQ(counter(1, "fake_create_calls"), created);
    const int terminated = counter(1, "fake_terminate_calls");
    s.reset();
    EXPECT_EQ(counter(1, "fake_terminate_calls"), terminated);
}

// Here creation is attempted once but yields no handle. Cleanup depends on the handle, so
// destroying the object calls neither delete nor terminate.
TEST_F(QuickTime, NoHandleMeansNoDeleteNorTerminate)
{
    const int created = counter(2, "fake_create_calls");
    const int deleted = counter(2, "fake_delete_calls");
    const int terminated = counter(2, "fake_terminate_calls");
    auto s = std::make_unique<CSettings>();
    s->loadQuickTimeLibrary(fake(2));
    EXPECT_FALSE(s->hasQuickTime());
    EXPECT_EQ(counter(2, "fake_create_calls"), created + 1);
    s.reset();
    EXPECT_EQ(counter(2, "fake_delete_calls"), deleted);
    EXPECT_EQ(counter(2, "fake_terminate_calls"), terminated);
}

// The complete path: a handle exists, so destroying the object raises the delete and terminate
// counts by exactly one each.
TEST_F(QuickTime, HandleIsReleasedAtDestruction)
{
    const int deleted = counter(3, "fake_delete_calls");
    const int terminated = counter(3, "fake_terminate_calls");
    auto s = std::make_unique<CSettings>();
    s->loadQuickTimeLibrary(fake(3));
    EXPECT_TRUE(s->hasQuickTime());
    EXPECT_NE(s->quickTimeHandle, nullptr);
    s.reset();
    EXPECT_EQ(counter(3, "fake_delete_calls"), deleted + 1);
    EXPECT_EQ(counter(3, "fake_terminate_calls"), terminated + 1);
}

} // namespace

} // namespace settings_test_unit
