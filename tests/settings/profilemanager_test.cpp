/*
 * Runs CProfileManager against real folders: a typical test saves some .pro files in a temporary
 * folder, loads it for a device type, then checks both the list in memory and the files left on
 * disk. The two are checked apart because load does more than read: it renames files, writes
 * factory profiles and repairs stored values. makeProfile builds the starting profiles, loadFile
 * reads one file back without the manager, and golden files give the exact factory bytes. The
 * parameterised suite covers empty folders, and the FactoryProfiles tests use the static functions
 * without a folder.
 */
#include "settings/profilemanager.h"
#include "profile_testutil.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace profilemanager_test_unit {

using tavrel::test::dataPath;
using tavrel::test::firstDifference;
using tavrel::test::readAll;
using tavrel::test::writeAll;

namespace
{

// Works on its own copy, so the caller's list keeps its order. Sorting both sides keeps the
// comparisons free of directory and load order. The sort is case-sensitive, so "X.PRO.pro" comes
// before "notes.txt.pro".
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// Duplicates stay in the result: a profile listed twice gives its name twice.
QStringList listedNames(const CProfileManager &m)
{
    QStringList names;
    for (const CProfile &p : m.profiles())
        names << p.m_name;
    return sorted(names);
}

// Hidden files must be asked for, since QDir leaves them out by default and ".hidden" would then
// be missed.
QStringList filesIn(const QString &folder)
{
    return sorted(QDir(folder).entryList(QDir::Files | QDir::Hidden));
}

// Reads the file into a blank profile, past the manager, so that a repair made only in memory
// shows up as a difference. The check is an EXPECT because a function that returns a value cannot
// use ASSERT; after a failed load the test goes on with whatever the profile holds.
CProfile loadFile(const QString &folder, const QString &fileName)
{
    CProfile p = makeProfile("", "");
    EXPECT_TRUE(p.load(folder, fileName)) << fileName.toStdString();
    return p;
}

// One row of the suite below. The names carry no extension, the test adds ".pro", and defaultName
// has to be one of them.
struct FactoryFolder {
    const char *deviceType;
    QStringList names;
    const char *defaultName;
};

// Holds no state and only ties the suite to its row type; the folder lives in the test body, so
// each row starts with an empty one.
class ManagerEmptyFolder : public ::testing::TestWithParam<FactoryFolder>
{
};

// Loads an empty folder for one device type and expects the row's files and no others, each equal
// to its golden file byte for byte. The list must then hold the same names, with a single default.
TEST_P(ManagerEmptyFolder, WritesExactlyTheFactoryFilesAndPicksTheDefault)
{
    const FactoryFolder &f = GetParam();
    QTemporaryDir dir;
    CProfileManager manager;
    ASSERT_TRUE(manager.load(dir.path(), QString::fromLatin1(f.deviceType)));

    QStringList expectedFiles;
    for (const QString &name : f.names)
        expectedFiles << name + ".pro";
    ASSERT_EQ(filesIn(dir.path()), sorted(expectedFiles));
    for (const QString &file : expectedFiles) {
        const QByteArray expected = readAll(dataPath("settings/golden/profiles/" + file));
        const QByteArray actual = readAll(dir.filePath(file));
        // An empty golden file would match an empty output, so it is ruled out before the
        // comparison.
        ASSERT_FALSE(expected.isEmpty()) << file.toStdString();
        EXPECT_EQ(actual, expected) << file.toStdString() << "\n"
                                    << firstDifference(expected, actual).toStdString();
    }

    EXPECT_EQ(listedNames(manager), sorted(f.names));
    ASSERT_NE(manager.defaultProfile(), nullptr);
    EXPECT_EQ(manager.defaultProfile()->m_name, QString::fromLatin1(f.defaultName));
    // defaultProfile gives one entry even when several are flagged, so the flags are counted as
    // well.
    int defaults = 0;
    for (const CProfile &p : manager.profiles()) {
        defaults += p.m_isDefault ? 1 : 0;
        // A profile straight from makeKorvelDefault has version 0, see ResetOperations, while the
        // listed ones must carry 1.
        EXPECT_EQ(p.m_formatVersion, 1);
    }
    EXPECT_EQ(defaults, 1);

    // A second load changes nothing on disk.
    QMap<QString, QByteArray> before;
    for (const QString &file : expectedFiles)
        before[file] = readAll(dir.filePath(file));
    // A new manager knows nothing of the first load and has to recognise the factory files from
    // the folder alone.
    CProfileManager again;
    again.load(dir.path(), QString::fromLatin1(f.deviceType));
    for (const QString &file : expectedFiles)
        EXPECT_EQ(readAll(dir.filePath(file)), before[file]) << file.toStdString();
    EXPECT_EQ(listedNames(again), sorted(f.names));
}

// The doubled P in the Z4_UNCOMPPRESSED profile names is part of the stored names and of the
// golden file's name, while the device type has a single P. Making them alike would break the
// lookup.
INSTANTIATE_TEST_SUITE_P(DeviceTypes, ManagerEmptyFolder,
    ::testing::Values(
        FactoryFolder { "Korvel", { "Default 29.97", "Default 25", "Post prod. 29.97", "Post prod. 25" },
            "Default 29.97" },
        FactoryFolder {
            "Z4_UNCOMPRESSED", { "Default Z4_UNCOMPPRESSED 29.97" }, "Default Z4_UNCOMPPRESSED 29.97" },
        FactoryFolder { "Z4_HD", { "Default Z4 JPEG 2000" }, "Default Z4 JPEG 2000" },
        FactoryFolder { "QRT", { "Default QRT JP2K" }, "Default QRT JP2K" },
        FactoryFolder { "DCP/PLX",
            { "Default MPEG2", "Default H264", "Default JP2K 250Mbps", "Default JP2K 125Mbps 3D Comp" },
            "Default MPEG2" },
        FactoryFolder { "Vestaline",
            { "Vestaline Default MPEG2", "Vestaline Default H264", "Vestaline Default VC-1" },
            "Vestaline Default MPEG2" }),
    [](const ::testing::TestParamInfo<FactoryFolder> &info) {
        // GoogleTest accepts only letters, digits and underscores in these names, and they must be
        // unique: "DCP/PLX" becomes "DCP_PLX". The cast is needed because isalnum is undefined for
        // negative char values.
        std::string name = info.param.deviceType;
        for (char &ch : name)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

// Device types are compared case-sensitively: "korvel" is not "Korvel", so no factory files appear
// and only the codec "MPEG2" gets a file into the list.
TEST(ProfileManager, OtherDeviceTypeWritesNothingAndListsOnlyMpeg2)
{
    QTemporaryDir dir;
    CProfile korvel = makeProfile("Korvel", "MPEG2");
    korvel.m_name = "K";
    ASSERT_TRUE(korvel.save(dir.path()));
    // A Korvel factory name is no help here: the codec "x" keeps the profile out of the list,
    // while its file stays in the folder.
    CProfile qrt = makeProfile("QRT", "x");
    qrt.m_name = "Default 29.97";
    ASSERT_TRUE(qrt.save(dir.path()));

    CProfileManager manager;
    manager.load(dir.path(), "korvel");
    EXPECT_EQ(filesIn(dir.path()), (QStringList { "Default 29.97.pro", "K.pro" }));
    EXPECT_EQ(listedNames(manager), QStringList { "K" });
    // K is listed but not flagged, and the manager does not fall back to the first entry.
    EXPECT_EQ(manager.defaultProfile(), nullptr);
    EXPECT_EQ(manager.deviceType(), "korvel");
    EXPECT_EQ(manager.profileFolder(), dir.path());
}

// The Korvel factory files are filled from one record in turn, so values read from an existing
// "Default 29.97.pro" carry over into the files written after it. The bitrate 40 and chroma 2
// saved here turn up in "Default 25.pro", whose frame rate is still its own.
TEST(ProfileManager, KorvelRowsShareOneRecord)
{
    QTemporaryDir dir;
    CProfile changed = makeProfile("Korvel", "MPEG2");
    changed.m_name = "Default 29.97";
    changed.m_sdBitrate = 40;
    changed.m_chroma = 2;
    changed.m_isDefault = true;
    ASSERT_TRUE(changed.save(dir.path()));

    CProfileManager manager;
    manager.load(dir.path(), "Korvel");
    const CProfile d25 = loadFile(dir.path(), "Default 25.pro");
    EXPECT_EQ(d25.m_sdBitrate, 40);
    EXPECT_EQ(d25.m_chroma, 2);
    EXPECT_EQ(d25.m_frameRate, "25");
    EXPECT_TRUE(d25.m_isDefault); // even the flag comes from the earlier file
    // The rule does not travel with the bitrate: from the same starting file "Default 25" gets 0
    // and "Post prod. 25" gets 2.
    EXPECT_EQ(d25.m_rule, 0);
    const CProfile post = loadFile(dir.path(), "Post prod. 25.pro");
    EXPECT_EQ(post.m_sdBitrate, 40);
    EXPECT_EQ(post.m_rule, 2);
    // The user's file is left as it was.
    EXPECT_EQ(loadFile(dir.path(), "Default 29.97.pro").m_sdBitrate, 40);
}

// The counterpart of the Korvel test: the changed file is the first Vestaline row, yet its chroma
// 2 must not reach the H264 file, which has 1.
TEST(ProfileManager, DeviceTypesWithFreshRecordsDoNotShareValues)
{
    QTemporaryDir dir;
    CProfile changed = makeProfile("Vestaline", "MPEG2 FOR VESTALINE");
    changed.m_name = "Vestaline Default MPEG2";
    changed.m_chroma = 2;
    ASSERT_TRUE(changed.save(dir.path()));
    CProfileManager manager;
    manager.load(dir.path(), "Vestaline");
    EXPECT_EQ(loadFile(dir.path(), "Vestaline Default H264.pro").m_chroma, 1);
}

// A file whose name does not end in exactly ".pro" gets that extension added: "notes.txt" becomes
// "notes.txt.pro", and "X.PRO" becomes "X.PRO.pro" because case counts. The hidden file is left
// alone.
TEST(ProfileManager, ExtensionPass)
{
    QTemporaryDir dir;
    CProfile x = makeProfile("Korvel", "MPEG2");
    x.m_name = "X";
    ASSERT_TRUE(x.save(dir.path()));
    ASSERT_TRUE(QFile::rename(dir.filePath("X.pro"), dir.filePath("X.PRO")));
    ASSERT_TRUE(writeAll(dir.filePath("Default 25"), "stray"));
    ASSERT_TRUE(writeAll(dir.filePath("notes.txt"), "text"));
    ASSERT_TRUE(writeAll(dir.filePath(".hidden"), "hidden"));

    CProfileManager manager;
    manager.load(dir.path(), "Korvel");
    EXPECT_EQ(filesIn(dir.path()),
        (QStringList { ".hidden", "Default 25.pro", "Default 29.97.pro", "Post prod. 25.pro",
            "Post prod. 29.97.pro", "X.PRO.pro", "notes.txt.pro" }));
    // The stray file was renamed first, and so replaced by the factory file.
    EXPECT_EQ(loadFile(dir.path(), "Default 25.pro").m_frameRate, "25");
    // The list goes by the name stored inside the file, so "X.PRO.pro" is listed as "X". The
    // renamed text file holds no profile and is left out.
    EXPECT_EQ(listedNames(manager),
        (QStringList { "Default 25", "Default 29.97", "Post prod. 25", "Post prod. 29.97", "X" }));
}

// When the name with ".pro" is already taken, the file without extension is removed and its twin
// keeps its bytes.
TEST(ProfileManager, FileWithoutExtensionBesideItsTwinIsDeleted)
{
    QTemporaryDir dir;
    CProfileManager manager;
    // This load has to come before the stray file is written. Otherwise there would be no twin,
    // and the stray would be renamed as in ExtensionPass.
    manager.load(dir.path(), "Korvel");
    ASSERT_TRUE(writeAll(dir.filePath("Default 25"), "stray"));
    const QByteArray before = readAll(dir.filePath("Default 25.pro"));
    manager.load(dir.path(), "Korvel");
    EXPECT_FALSE(QFile::exists(dir.filePath("Default 25")));
    EXPECT_EQ(readAll(dir.filePath("Default 25.pro")), before);
}

// Covers three cinema factory files that are present but wrong: one with another codec and one
// that cannot be parsed are replaced by the golden content, while the 3D one is kept.
TEST(ProfileManager, CinemaFactoryFilesOfAnotherCodecAreRewritten)
{
    QTemporaryDir dir;
    CProfile wrong = makeProfile("DCP/PLX", "JP2K FOR DCINEMA");
    wrong.m_name = "Default MPEG2";
    ASSERT_TRUE(wrong.save(dir.path()));
    // The codec does not fit this name either, but here the file stays: codec and frame rate 25
    // come back as saved, and both bitrates read 80.
    CProfile kept = makeProfile("DCP/PLX", "MPEG2 FOR DCINEMA");
    kept.m_name = "Default JP2K 125Mbps 3D Comp";
    kept.m_frameRate = "25";
    ASSERT_TRUE(kept.save(dir.path()));
    // The root tag is right but the inner element is never closed, so this is not well-formed XML
    // and the file cannot count as an H264 profile.
    ASSERT_TRUE(writeAll(dir.filePath("Default H264.pro"), "<PROFILE_V2><broken></PROFILE_V2>"));

    CProfileManager manager;
    manager.load(dir.path(), "DCP/PLX");
    EXPECT_EQ(readAll(dir.filePath("Default MPEG2.pro")),
        readAll(dataPath("settings/golden/profiles/Default MPEG2.pro")));
    EXPECT_EQ(readAll(dir.filePath("Default H264.pro")),
        readAll(dataPath("settings/golden/profiles/Default H264.pro")));
    const CProfile *comp = manager.findProfile("Default JP2K 125Mbps 3D Comp");
    ASSERT_NE(comp, nullptr);
    EXPECT_EQ(comp->m_videoCodec, "MPEG2 FOR DCINEMA");
    EXPECT_EQ(comp->m_frameRate, "25");
    EXPECT_EQ(comp->m_sdBitrate, 80);
    EXPECT_EQ(comp->m_hdBitrate, 80);
}

TEST(ProfileManager, CinemaMpeg2DefaultIsRepaired)
{
    QTemporaryDir dir;
    CProfile old = makeProfile("DCP/PLX", "MPEG2 FOR DCINEMA");
    old.m_name = "Default MPEG2";
    old.m_frameRate = "29.97";
    old.m_scaling = "No Scaling";
    old.m_gop = "Long";
    ASSERT_TRUE(old.save(dir.path()));
    CProfile other = makeProfile("DCP/PLX", "JP2K FOR DCINEMA");
    other.m_name = "Mine";
    other.m_isDefault = true;
    ASSERT_TRUE(other.save(dir.path()));

    CProfileManager manager;
    manager.load(dir.path(), "DCP/PLX");
    const CProfile *mpeg = manager.findMpeg2Default();
    ASSERT_NE(mpeg, nullptr);
    EXPECT_EQ(mpeg->m_frameRate, "24");
    EXPECT_TRUE(mpeg->m_isDefault);
    EXPECT_EQ(mpeg->m_scaling, "Aspect");
    EXPECT_EQ(mpeg->m_gop, "I only");
    // The repair sets its own flag without clearing the user's, so two entries are flagged after
    // this load.
    EXPECT_TRUE(manager.findProfile("Mine")->m_isDefault);
    const CProfile disk = loadFile(dir.path(), "Default MPEG2.pro");
    EXPECT_EQ(disk.m_frameRate, "24");
    EXPECT_TRUE(disk.m_isDefault);
    EXPECT_EQ(disk.m_scaling, "Aspect");
    EXPECT_EQ(disk.m_gop, "I only");
    // With two flagged entries the answer depends on the order of the list, so either name is
    // accepted.
    const CProfile *first = manager.defaultProfile();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->m_name == "Mine" || first->m_name == "Default MPEG2");
}

// Three device families show which repairs depend on the profile's name, which on its GOP text and
// which on the family.
TEST(ProfileManager, GopAndFamilyRepairs)
{
    QTemporaryDir korvelDir;
    CProfile a = makeProfile("Korvel", "MPEG2");
    a.m_name = "Post prod. 25";
    a.m_scaling = "No Scaling";
    // A known GOP text is kept, and the rule saved as 0 beside it comes back as 1.
    a.m_gop = "Single Pass Closed GOP";
    a.m_rule = 0;
    ASSERT_TRUE(a.save(korvelDir.path()));
    CProfile b = makeProfile("Korvel", "MPEG2");
    b.m_name = "Mine";
    b.m_scaling = "No Scaling";
    b.m_gop = "Something";
    b.m_rule = 0;
    ASSERT_TRUE(b.save(korvelDir.path()));
    CProfileManager korvel;
    korvel.load(korvelDir.path(), "Korvel");
    const CProfile pa = loadFile(korvelDir.path(), "Post prod. 25.pro");
    EXPECT_EQ(pa.m_scaling, "Aspect");
    EXPECT_EQ(pa.m_rule, 1);
    const CProfile pb = loadFile(korvelDir.path(), "Mine.pro");
    // The same "No Scaling" was changed to "Aspect" in "Post prod. 25"; under a name of the user's
    // own it stays.
    EXPECT_EQ(pb.m_scaling, "No Scaling");
    EXPECT_EQ(pb.m_gop, "I only");
    EXPECT_EQ(pb.m_rule, 0);

    QTemporaryDir vestalineDir;
    CProfile v = makeProfile("Vestaline", "MPEG2 FOR VESTALINE");
    v.m_name = "Vestaline Default MPEG2";
    v.m_sdBitrate = 25;
    // 60 is brought down to 50 by the load, while the SD bitrate of 25 is left as it is.
    v.m_hdBitrate = 60;
    v.m_gop = "Dual Pass Open GOP";
    ASSERT_TRUE(v.save(vestalineDir.path()));
    CProfileManager vestaline;
    vestaline.load(vestalineDir.path(), "Vestaline");
    const CProfile pv = loadFile(vestalineDir.path(), "Vestaline Default MPEG2.pro");
    EXPECT_EQ(pv.m_sdBitrate, 25);
    EXPECT_EQ(pv.m_hdBitrate, 50);
    EXPECT_EQ(pv.m_rule, 1);

    // Cinema profiles get no rule repair.
    QTemporaryDir cinemaDir;
    CProfile c = makeProfile("DCP/PLX", "H264 FOR DCINEMA");
    c.m_name = "Mine";
    // This text raised the rule from 0 to 1 for Korvel; here the rule must remain 0.
    c.m_gop = "Single Pass Closed GOP";
    ASSERT_TRUE(c.save(cinemaDir.path()));
    CProfileManager cinema;
    cinema.load(cinemaDir.path(), "DCP/PLX");
    EXPECT_EQ(loadFile(cinemaDir.path(), "Mine.pro").m_rule, 0);
}

// Comparing the whole file with the golden one shows that the load cleared the ten-bit flag on
// disk and left no other difference from the factory profile. The last check covers the copy in
// memory.
TEST(ProfileManager, Z4UncompressedDefaultLosesTenBits)
{
    QTemporaryDir dir;
    CProfile p = makeProfile("Z4_UNCOMPRESSED", "UNCOMP");
    p.m_name = "Default Z4_UNCOMPPRESSED 29.97";
    p.m_tenBitsSupport = true;
    p.m_isDefault = true;
    ASSERT_TRUE(p.save(dir.path()));
    CProfileManager manager;
    manager.load(dir.path(), "Z4_UNCOMPRESSED");
    EXPECT_EQ(readAll(dir.filePath("Default Z4_UNCOMPPRESSED 29.97.pro")),
        readAll(dataPath("settings/golden/profiles/Default Z4_UNCOMPPRESSED 29.97.pro")));
    EXPECT_FALSE(manager.defaultProfile()->m_tenBitsSupport);
}

// The list takes names from inside the files, so a file can bring in a name that points out of the
// folder. Such an entry is listed, but saving or removing by that name has to fail with an error
// text and leave the disk as it was.
TEST(ProfileManager, UnsafeNameInAFileIsListedButNeverWrittenOutside)
{
    QTemporaryDir dir;
    // The profile folder sits one level down so that a file written to "../Evil.pro" would land in
    // the temporary folder, where the last check would find it.
    ASSERT_TRUE(QDir(dir.path()).mkdir("profiles"));
    const QString folder = dir.filePath("profiles");
    CProfile p = makeProfile("Korvel", "MPEG2");
    p.m_name = "Evil";
    ASSERT_TRUE(p.save(folder));
    QByteArray bytes = readAll(folder + "/Evil.pro");
    // Only the stored name is changed, so the file is still "Evil.pro" while the list shows
    // "../Evil".
    bytes.replace("<NAME>Evil</NAME>", "<NAME>../Evil</NAME>");
    ASSERT_TRUE(writeAll(folder + "/Evil.pro", bytes));

    CProfileManager manager;
    manager.load(folder, "Korvel");
    CProfile *evil = manager.findProfile("../Evil");
    ASSERT_NE(evil, nullptr);
    QString error;
    EXPECT_FALSE(manager.saveProfile(*evil, true, &error));
    EXPECT_TRUE(error.startsWith("Error: "));
    // Cleared before each call, or the earlier message would satisfy the next check.
    error.clear();
    EXPECT_FALSE(manager.removeProfile("../Evil", &error));
    EXPECT_TRUE(error.startsWith("Error: "));
    // A refused removal must not drop the entry from the list either.
    EXPECT_NE(manager.findProfile("../Evil"), nullptr);
    error.clear();
    // This path leads back to the existing file inside the folder, but it is refused all the same
    // for leaving the folder on the way.
    EXPECT_FALSE(manager.removeFile("../profiles/Evil.pro", &error));
    EXPECT_TRUE(error.startsWith("Error: "));
    EXPECT_TRUE(QFile::exists(folder + "/Evil.pro"));
    EXPECT_EQ(
        QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList { "profiles" });
}

// Follows one user profile through saving, flagging and removal, comparing list and disk after the
// steps, as the two can differ.
TEST(ProfileManager, SaveRemoveAndFlag)
{
    QTemporaryDir dir;
    CProfileManager manager;
    manager.load(dir.path(), "Korvel");
    // Later sizes are given relative to this one, so the test does not depend on the number of
    // factory profiles.
    const int count = manager.profiles().size();

    CProfile mine = makeProfile("Korvel", "MPEG2");
    mine.m_name = "Mine";
    // The second argument decides whether the profile is added to the list. False only writes the
    // file; true appends without looking for the name, so two calls make two entries for one file.
    ASSERT_TRUE(manager.saveProfile(mine, false));
    EXPECT_EQ(manager.profiles().size(), count);
    ASSERT_TRUE(manager.saveProfile(mine, true));
    ASSERT_TRUE(manager.saveProfile(mine, true));
    EXPECT_EQ(manager.profiles().size(), count + 2);

    // Flagging a name listed twice flags both entries, and saves the changes.
    ASSERT_TRUE(manager.setDefaultProfile(mine, true));
    int flagged = 0;
    for (const CProfile &p : manager.profiles())
        if (p.m_isDefault) {
            ++flagged;
            EXPECT_EQ(p.m_name, "Mine");
        }
    EXPECT_EQ(flagged, 2);
    // This was the default after the load, so its file must have been written again without the
    // flag.
    EXPECT_FALSE(loadFile(dir.path(), "Default 29.97.pro").m_isDefault);
    EXPECT_TRUE(loadFile(dir.path(), "Mine.pro").m_isDefault);

    // Without the save flag only memory changes.
    ASSERT_TRUE(manager.setDefaultProfile(*manager.findProfile("Default 25"), false));
    EXPECT_EQ(manager.defaultProfile()->m_name, "Default 25");
    EXPECT_TRUE(loadFile(dir.path(), "Mine.pro").m_isDefault);
    // A profile that is not in the list still clears the flags of the others. The call returns
    // true and leaves the manager without a default.
    CProfile nobody = makeProfile("Korvel", "MPEG2");
    nobody.m_name = "Nobody";
    EXPECT_TRUE(manager.setDefaultProfile(nobody, false));
    EXPECT_EQ(manager.defaultProfile(), nullptr);

    // The argument is a profile name, not a file name, so adding ".pro" finds nothing and deletes
    // nothing.
    EXPECT_FALSE(manager.removeProfile("Mine.pro"));
    EXPECT_TRUE(QFile::exists(dir.filePath("Mine.pro")));
    // The first removal deletes the file and one of the two entries, going from count + 2 to count
    // + 1. The second finds the file already gone, drops the other entry and still succeeds; the
    // third has no entry left and fails.
    EXPECT_TRUE(manager.removeProfile("Mine"));
    EXPECT_FALSE(QFile::exists(dir.filePath("Mine.pro")));
    EXPECT_EQ(manager.profiles().size(), count + 1);
    EXPECT_NE(manager.findProfile("Mine"), nullptr);
    EXPECT_TRUE(manager.removeProfile("Mine"));
    EXPECT_FALSE(manager.removeProfile("Mine"));
    EXPECT_EQ(manager.profiles().size(), count);

    ASSERT_TRUE(writeAll(dir.filePath("loose"), "x"));
    EXPECT_TRUE(manager.removeFile("loose"));
    // Removing a file that is no longer there counts as success.
    EXPECT_TRUE(manager.removeFile("loose"));
    EXPECT_FALSE(QFile::exists(dir.filePath("loose")));
}

// Load reports success for a missing folder but does not create it, and factory profiles that
// could not be written do not appear in the list.
TEST(ProfileManager, MissingFolderGivesEmptyListAndFailingSaves)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("missing");
    CProfileManager manager;
    EXPECT_TRUE(manager.load(folder, "DCP/PLX"));
    EXPECT_TRUE(manager.profiles().isEmpty());
    EXPECT_FALSE(QDir(folder).exists());
    CProfile p = makeProfile("DCP/PLX", "H264 FOR DCINEMA");
    p.m_name = "P";
    QString error;
    EXPECT_FALSE(manager.saveProfile(p, true, &error));
    EXPECT_TRUE(error.startsWith("Error: "));
    // The save asked for the entry to be added, but a failed write must leave the list unchanged.
    EXPECT_TRUE(manager.profiles().isEmpty());
}

// QDir takes an empty path as the current directory, so a load that did not stop early would
// rename and write files there. The current directory is moved to a temporary folder to make that
// visible.
TEST(ProfileManager, EmptyFolderTextTouchesNothing)
{
    QTemporaryDir dir;
    // A name without extension is the kind that the extension pass would turn into "notes.pro".
    ASSERT_TRUE(tavrel::test::writeAll(dir.filePath("notes"), "keep"));
    const QString old = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    CProfileManager manager;
    EXPECT_TRUE(manager.load(QString(), "DCP/PLX"));
    // The current directory belongs to the whole process, so it is put back before the checks and
    // before the temporary folder is deleted.
    QDir::setCurrent(old);
    EXPECT_TRUE(manager.profiles().isEmpty());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"notes"});
}

// The fixed lookups need the exact name, including case, and give null when the loaded device type
// has no such profile: the cinema folder has no Vestaline default, nor the other way round.
TEST(ProfileManager, FixedNameLookups)
{
    QTemporaryDir cinemaDir;
    CProfileManager cinema;
    cinema.load(cinemaDir.path(), "DCP/PLX");
    ASSERT_NE(cinema.findMpeg2Default(), nullptr);
    EXPECT_EQ(cinema.findMpeg2Default()->m_videoCodec, "MPEG2 FOR DCINEMA");
    EXPECT_EQ(cinema.findH264Default()->m_videoCodec, "H264 FOR DCINEMA");
    EXPECT_EQ(cinema.findJp2k250Default()->m_hdBitrate, 250);
    EXPECT_EQ(cinema.findVestalineMpeg2Default(), nullptr);
    EXPECT_EQ(cinema.findProfile("default mpeg2"), nullptr);

    QTemporaryDir vestalineDir;
    CProfileManager vestaline;
    vestaline.load(vestalineDir.path(), "Vestaline");
    EXPECT_EQ(vestaline.findVestalineMpeg2Default()->m_videoCodec, "MPEG2 FOR VESTALINE");
    EXPECT_EQ(vestaline.findVestalineH264Default()->m_videoCodec, "H264 FOR VESTALINE");
    EXPECT_EQ(vestaline.findVestalineVc1Default()->m_videoCodec, "VC-1 FOR VESTALINE");
    EXPECT_EQ(vestaline.findMpeg2Default(), nullptr);
}

// A file with the older PROFILE root is converted during load and written back with the PROFILE_V2
// root, so the entry in memory and the file on disk both end up in the newer format.
TEST(ProfileManager, OlderFormatFilesAreConvertedWhenListed)
{
    QTemporaryDir dir;
    ASSERT_TRUE(writeAll(dir.filePath("Legacy.pro"),
        "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<PROFILE>\r\n<NAME>Legacy</NAME>\r\n"
        "<IS_DEFAULT>0</IS_DEFAULT>\r\n<FORMAT>UNCOMP</FORMAT>\r\n<SD_BITRATE>25</SD_BITRATE>\r\n"
        "<HD_BITRATE>50</HD_BITRATE>\r\n<GOP>I only</GOP>\r\n<DONOTREENCODE>0</DONOTREENCODE>\r\n"
        "</PROFILE>\r\n"));
    CProfileManager manager;
    manager.load(dir.path(), "Z4_UNCOMPRESSED");
    const CProfile *legacy = manager.findProfile("Legacy");
    ASSERT_NE(legacy, nullptr);
    // The old file has no ten-bit element, so this value comes from the conversion. It stays on
    // under this name, unlike in "Default Z4_UNCOMPPRESSED 29.97", where load turns it off.
    EXPECT_TRUE(legacy->m_tenBitsSupport);
    EXPECT_EQ(legacy->m_formatVersion, 1);
    EXPECT_TRUE(readAll(dir.filePath("Legacy.pro")).contains("<PROFILE_V2>\r\n<NAME>Legacy</NAME>\r\n"));
}

// The match is on part of the name and case-sensitive: "My Default 25" counts for Korvel, "default
// 25" does not. For Korvel and DCP/PLX a name containing "none" counts too, hence "nonexistent",
// but not for QRT. The device type has to match exactly.
TEST(FactoryProfiles, FactoryNames)
{
    struct Case {
        const char *name;
        const char *type;
        bool factory;
    } cases[] = {
        { "Default 29.97 copy", "Korvel", true },
        { "My Default 25", "Korvel", true },
        { "nonexistent", "Korvel", true },
        { "default 25", "Korvel", false },
        { "Post prod. 25", "Korvel", true },
        { "Default 25", "korvel", false },
        { "Default Z4_UNCOMPPRESSED 29.97", "Z4_UNCOMPRESSED", true },
        { "Default Z4_UNCOMPRESSED 29.97", "Z4_UNCOMPRESSED", false },
        { "Default Z4 JPEG 2000", "Z4_HD", true },
        { "Default QRT JP2K", "QRT", true },
        { "none", "QRT", false },
        { "Default 25", "DCP/PLX", false },
        { "none", "DCP/PLX", true },
        { "Default JP2K 125Mbps 3D Comp", "DCP/PLX", true },
        { "Vestaline Default VC-1", "Vestaline", true },
        { "Nonesuch", "Vestaline", false },
        { "Default MPEG2", "Other", false },
    };
    for (const Case &c : cases)
        EXPECT_EQ(CProfileManager::isFactoryProfileName(c.name, c.type), c.factory)
            << c.name << " / " << c.type;
}

// The reset functions work on a profile already in use, so it starts with values that a partial
// reset would leave behind: name, flag, folder, version and identifiers.
TEST(FactoryProfiles, ResetOperations)
{
    CProfile p = makeProfile("DCP/PLX", "H264 FOR DCINEMA");
    p.m_name = "Anything";
    p.m_isDefault = true;
    p.m_folder = "/x";
    p.m_formatVersion = 1;
    p.m_useIdentifiers = true;
    CProfileManager::makeKorvelDefault(p);
    EXPECT_TRUE(p.m_name.isEmpty());
    EXPECT_TRUE(p.m_folder.isEmpty());
    EXPECT_FALSE(p.m_isDefault);
    EXPECT_EQ(p.m_formatVersion, 0);
    EXPECT_FALSE(p.m_useIdentifiers);
    EXPECT_EQ(p.m_videoCodec, "MPEG2");
    EXPECT_EQ(p.m_mxfPackagingFormat, 2);
    // The same object goes through each reset in turn, so a codec left over from the one before
    // would be noticed.
    CProfileManager::makeZ4UncompressedDefault(p);
    EXPECT_EQ(p.m_videoCodec, "UNCOMP");
    CProfileManager::makeZ4HdDefault(p);
    EXPECT_EQ(p.m_videoCodec, "JPEG 2000");
    CProfileManager::makeQrtDefault(p);
    EXPECT_EQ(p.m_videoCodec, "JPEG 2000 FOR QRT");
}

} // namespace

} // namespace profilemanager_test_unit
