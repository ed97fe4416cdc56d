/*
 * Checks that changing a clip's title, category or OID moves its files and rewrites its
 * descriptions as one step, or leaves everything as it was. The fixtures write a small clip into a
 * temporary folder and load it into a myCDB from its own description, so a test starts from what
 * the disk says. It then calls updateFiles or renameClipFiles and compares three things: the file
 * tree, the file contents and the fields of the record. Snapshots taken before the call serve as
 * the reference where nothing may change.
 */
#include "cdb_testutil.h"
#include "clipdb/cdb.h"
#include "clipdb/krvfile.h"

#include <QDirIterator>
#include <QMap>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace cdb_rename_test_unit {

using namespace cdbtest;

namespace
{

// Every file below `folder` with its bytes.
QMap<QString, QByteArray> snapshot(const QString &folder)
{
    // Keyed by path relative to the folder, so two snapshots are equal only if the same names hold
    // the same bytes; a rename, a lost file and a rewritten one all show up.
    QMap<QString, QByteArray> out;
    for (const QString &f : tree(folder))
        out.insert(f, slurp(folder + "/" + f));
    return out;
}

// One clip layout. A "T." inside a name stands for the title, so "T.mov" is built as "A.mov" and
// expected as "B.mov" after the rename.
struct TitleCase {
    const char *name;
    const char *encType;
    const char *video;
    // Empty for layouts that have no separate index file.
    const char *videoIndex;
    const char *audio;
    const char *audioIndex;
    int extLine;
    QStringList before; // files of the clip folder besides content.dbc, with T for the title
    QStringList after;  // with T for the new title; CPL/PKL checked apart
    // Set when the clip carries CPL, PKL, ASSETMAP and VOLINDEX files. Their names stay out of the
    // lists above because the rename gives the CPL a new UUID, and with it a new file name.
    bool package;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TitleCase; without it a failing case would be printed as raw bytes.
void PrintTo(const TitleCase &c, std::ostream *os)
{
    *os << c.name;
}

QStringList named(const QStringList &files, const QString &title)
{
    QStringList out;
    // Taken by value because replace() edits the string in place. Names without "T.", such as
    // "A.krv" or "video_essence.mxf", pass through unchanged.
    for (QString f : files)
        out << f.replace("T.", title + ".");
    return out;
}

class TitleChange : public ::testing::TestWithParam<TitleCase>
{
protected:
    // Builds the clip "A" in a database folder and reads it back the way
    // the database does, from its content.dbc.
    void build(const QString &db, myCDB &c)
    {
        const TitleCase &k = GetParam();
        ClipSpec s;
        s.encType = k.encType;
        s.title = "A";
        s.videoName = QString(k.video).replace("T.", "A.");
        s.videoIndex = QString(k.videoIndex).replace("T.", "A.");
        s.audioName = QString(k.audio).replace("T.", "A.");
        s.audioIndex = QString(k.audioIndex).replace("T.", "A.");
        s.extLine = k.extLine;
        s.extraFiles = named(k.before, "A");
        myCDB seed;
        // The UUIDs in the record and those in the file names come from the same seeds, 0x30 and
        // 0x40, so the description refers to files that really exist. Change both together.
        if (k.package) {
            fillUuid(seed.m_entry.m_media.cpl_uuid, 0x30);
            fillUuid(seed.m_entry.m_media.pkl_uuid, 0x40);
            s.extraFiles << "CPL_" + uuidFrom(0x30) + ".xml" << "PKL_" + uuidFrom(0x40) + ".xml" << "ASSETMAP"
                         << "VOLINDEX";
        }
        const QString folder = makeClip(db, s, seed);
        ASSERT_TRUE(c.loadContentDbc(folder + "/content.dbc", c.m_entry.m_media));
    }
};

TEST_P(TitleChange, FilesFollowTheNewTitle)
{
    const TitleCase &k = GetParam();
    QTemporaryDir dir;
    const QString db = dir.filePath("db");
    myCDB c;
    build(db, c);
    // Copied before the call, which overwrites the record: the UUID must survive the rename, while
    // the CPL path of a package must not.
    const QString uuid = c.m_entry.m_uuid;
    const QString oldCpl = c.m_entry.m_cplPath;
    // Starts non-empty to prove that success clears the message. The OID and category are passed
    // back as loaded, so the title is the only change.
    QString error = "stale";
    ASSERT_TRUE(c.updateFiles("B", c.m_entry.m_oid, c.m_category, &error, false)) << error.toStdString();
    EXPECT_EQ(error, "");
    const QString folder = QFileInfo(db).absoluteFilePath() + "/B-" + uuid;
    EXPECT_EQ(c.m_entry.m_folder, folder);
    EXPECT_EQ(c.m_entry.m_dbcPath, folder + "/content.dbc");
    EXPECT_EQ(c.m_entry.m_media.title, "B");

    // Paths are relative to the database folder. Comparing the whole tree also catches files left
    // behind in the old "A-" folder.
    QStringList expected;
    for (const QString &f : named(k.after, "B"))
        expected << "B-" + uuid + "/" + f;
    expected << "B-" + uuid + "/content.dbc";
    if (k.package) {
        // A package gets a new CPL, so the expected CPL and PKL names are read from the updated
        // record instead of being fixed here.
        EXPECT_NE(c.m_entry.m_cplPath, oldCpl);
        expected << "B-" + uuid + "/" + QFileInfo(c.m_entry.m_cplPath).fileName()
                 << "B-" + uuid + "/" + QFileInfo(c.m_entry.m_pklPath).fileName() << "B-" + uuid + "/ASSETMAP"
                 << "B-" + uuid + "/VOLINDEX";
    } else {
        // The path follows the new folder even though these layouts have no CPL file on disk.
        EXPECT_EQ(c.m_entry.m_cplPath, folder + "/CPL_" + uuidText(c.m_entry.m_media.cpl_uuid) + ".xml");
    }
    expected.sort();
    EXPECT_EQ(tree(db), expected);

    // The description on disk says what the record says.
    myCDB back;
    ASSERT_TRUE(back.loadContentDbc(folder + "/content.dbc", back.m_entry.m_media));
    EXPECT_EQ(back.m_entry.m_media.title, "B");
    EXPECT_EQ(back.m_entry.m_media.video_path, c.m_entry.m_media.video_path);
    EXPECT_EQ(back.m_entry.m_media.cpl_uuid, c.m_entry.m_media.cpl_uuid);
    // The thumbnail name is the video name plus ".png", so "B.mov" gives "B.mov.png". This holds
    // for Cinema too, whose file list has no thumbnail.
    EXPECT_EQ(back.m_thumbnailName, c.m_entry.m_media.video_path + ".png");
}

// Injects a fault at step 0, then 1, and so on, until an update gets through with no step left to
// fail. If five steps could fail, rounds 0 to 4 would fail and round 5 would end the loop with
// failures at 5. Title, OID and category all change, so the rewriting is exercised along with the
// moves. Each round builds a fresh clip, and 64 bounds the loop.
TEST_P(TitleChange, AFailureAtAnyStepLeavesTheClipWhole)
{
    int failures = 0;
    for (int step = 0; step < 64; ++step) {
        QTemporaryDir dir;
        const QString db = dir.filePath("db");
        myCDB c;
        build(db, c);
        const QMap<QString, QByteArray> before = snapshot(db);
        const QString oldFolder = c.m_entry.m_folder;
        // Armed only after the clip is built and the snapshot taken, and disarmed right after the
        // call, so the fault can hit nothing but updateFiles.
        myCDBSetFaultAtForTesting(step);
        QString error;
        const bool ok = c.updateFiles("B", "NEWOID", "trailer", &error, false);
        myCDBSetFaultAtForTesting(-1);
        if (ok)
            break;
        ++failures;
        EXPECT_TRUE(error.startsWith("Error: Failed to update database ")) << step << error.toStdString();
        EXPECT_EQ(snapshot(db), before) << "step " << step;
        EXPECT_EQ(c.m_entry.m_folder, oldFolder);
        EXPECT_EQ(c.m_entry.m_media.title, "A");
    }
    // If the fault never fired, step 0 would succeed and the loop would end having checked
    // nothing.
    EXPECT_GT(failures, 0);
}

const QStringList kNone;

// Names without "T." must keep their name: Cinema's essence files and Korvel's "A.krv" and ".nfo"
// files only change folder. In UncompressedMov video and audio share one "T.mov", which must
// arrive once under its new name. The lambda turns the case name into the test name, so names must
// be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Clip, TitleChange,
    ::testing::Values(
        TitleCase { "Cinema", "JP2K FOR DCINEMA", "video_essence.mxf", "", "sound.mxf", "", 0,
            { "video_essence.mxf", "sound.mxf" }, { "video_essence.mxf", "sound.mxf" }, true },
        TitleCase { "Vestaline", "MPEG2 FOR VESTALINE", "T.v.mxf", "", "T.a.mxf", "", 0,
            { "T.v.mxf", "T.v.mxf.png", "T.a.mxf" }, { "T.v.mxf", "T.v.mxf.png", "T.a.mxf" }, true },
        TitleCase { "UncompressedMov", "UNCOMP", "T.mov", "T.mov.vid.idx", "T.mov", "T.mov.aud.idx", 1,
            { "T.mov", "T.mov.png", "T.mov.vid.idx", "T.mov.aud.idx", "T.ext", "T.ext.idx" },
            { "T.mov", "T.mov.png", "T.mov.vid.idx", "T.mov.aud.idx", "T.ext", "T.ext.idx" }, false },
        TitleCase { "UncompressedV1v", "UNCOMP", "T.v1v", "T.v1v.vid.idx", "T.wav", "T.wav.aud.idx", 0,
            { "T.v1v", "T.v1v.png", "T.v1v.vid.idx", "T.wav", "T.wav.aud.idx" },
            { "T.v1v", "T.v1v.png", "T.v1v.vid.idx", "T.wav", "T.wav.aud.idx" }, false },
        TitleCase { "Z4HD", "JPEG 2000", "T.vid.mxf", "", "T.aud.mxf", "", 0,
            { "T.vid.mxf", "T.vid.mxf.png", "T.aud.mxf" }, { "T.vid.mxf", "T.vid.mxf.png", "T.aud.mxf" }, false },
        TitleCase { "QRT", "JPEG 2000 FOR QRT", "T.vid.mxf", "", "T.aud.mxf", "", 0,
            { "T.vid.mxf", "T.vid.mxf.png", "T.aud.mxf" }, { "T.vid.mxf", "T.vid.mxf.png", "T.aud.mxf" }, true },
        TitleCase { "Korvel", "MPEG2", "T.m2v", "T.m2v.idx", "T.aif", "T.aif.idx", 0,
            { "T.m2v", "T.m2v.png", "T.m2v.idx", "T.aif", "T.aif.idx", "A.krv", "A.m2v.nfo", "A.aif.nfo" },
            { "T.m2v", "T.m2v.png", "T.m2v.idx", "T.aif", "T.aif.idx", "A.krv", "A.m2v.nfo", "A.aif.nfo" },
            false }),
    [](const auto &info) { return std::string(info.param.name); });

// Updates that keep the title "A", so the clip folder stays where it is and only descriptions or
// package files may change.
class InPlace : public ::testing::Test
{
protected:
    // Must be declared before db, whose initializer uses it.
    QTemporaryDir dir;
    QString db = dir.filePath("db");

    void build(myCDB &c, const char *enc, bool package)
    {
        ClipSpec s;
        s.encType = enc;
        s.videoName = "A.m2v";
        s.videoIndex = "A.m2v.idx";
        s.audioName = "A.aif";
        s.audioIndex = "A.aif.idx";
        s.extraFiles = QStringList { "A.m2v", "A.m2v.idx", "A.aif", "A.aif.idx" };
        myCDB seed;
        // Eight characters, the width to which shorter OIDs are padded, as the tests below show.
        seed.m_entry.m_oid = "OID00001";
        fillUuid(seed.m_entry.m_media.cpl_uuid, 0x30);
        fillUuid(seed.m_entry.m_media.pkl_uuid, 0x40);
        // Only the files depend on the flag; the UUIDs are seeded either way, so a test can check
        // that a clip without a package keeps its own.
        if (package)
            s.extraFiles << "CPL_" + uuidFrom(0x30) + ".xml" << "PKL_" + uuidFrom(0x40) + ".xml" << "ASSETMAP"
                         << "VOLINDEX";
        const QString folder = makeClip(db, s, seed);
        ASSERT_TRUE(c.loadContentDbc(folder + "/content.dbc", c.m_entry.m_media));
    }
};

TEST_F(InPlace, NothingChangedTouchesNoFile)
{
    myCDB c;
    build(c, "MPEG2", false);
    const QMap<QString, QByteArray> before = snapshot(db);
    // The time in milliseconds reveals a rewrite with identical bytes, which the snapshot alone
    // would miss.
    const QString dbcTime = QFileInfo(c.m_entry.m_dbcPath).lastModified().toString(Qt::ISODateWithMs);
    QString error = "stale";
    EXPECT_TRUE(c.updateFiles("A", c.m_entry.m_oid, c.m_category, &error, false));
    EXPECT_EQ(error, "");
    EXPECT_EQ(snapshot(db), before);
    EXPECT_EQ(QFileInfo(c.m_entry.m_dbcPath).lastModified().toString(Qt::ISODateWithMs), dbcTime);
}

// The category is written into the CPL as well, so a changed category means a new CPL with a new
// UUID and file name. The old one must be gone, while the essence files keep their names.
TEST_F(InPlace, CategoryOfAPackageClipRenewsItsIdentities)
{
    myCDB c;
    build(c, "MPEG2 FOR DCINEMA", true);
    const QString folder = c.m_entry.m_folder;
    const KrvUuid cpl = c.m_entry.m_media.cpl_uuid;
    QString error;
    ASSERT_TRUE(c.updateFiles("A", c.m_entry.m_oid, "trailer", &error, false)) << error.toStdString();
    EXPECT_EQ(c.m_entry.m_folder, folder);
    EXPECT_NE(c.m_entry.m_media.cpl_uuid, cpl);
    EXPECT_TRUE(QFileInfo::exists(c.m_entry.m_cplPath));
    EXPECT_FALSE(QFileInfo::exists(folder + "/CPL_" + uuidFrom(0x30) + ".xml"));
    EXPECT_TRUE(QFileInfo::exists(folder + "/A.m2v"));
    EXPECT_TRUE(slurp(c.m_entry.m_dbcPath).contains("<CATEGORY>trailer</CATEGORY>"));
    EXPECT_TRUE(slurp(c.m_entry.m_cplPath).contains("trailer"));
}

TEST_F(InPlace, CategoryOrOidOfAKorvelClipRewritesOnlyTheDescription)
{
    myCDB c;
    build(c, "MPEG2", false);
    const KrvUuid cpl = c.m_entry.m_media.cpl_uuid;
    QString error;
    ASSERT_TRUE(c.updateFiles("A", c.m_entry.m_oid, "trailer", &error, false));
    EXPECT_EQ(c.m_entry.m_media.cpl_uuid, cpl);
    EXPECT_TRUE(slurp(c.m_entry.m_dbcPath).contains("<CATEGORY>trailer</CATEGORY>"));
    ASSERT_TRUE(c.updateFiles("A", "12", "trailer", &error, false));
    // "12" is padded with six spaces to eight characters, and the record, the id83 field and the
    // XML must agree on it.
    EXPECT_EQ(c.m_entry.m_oid, "12      ");
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(c.m_entry.m_media.id83)), QByteArray("12      "));
    EXPECT_TRUE(slurp(c.m_entry.m_dbcPath).contains("<OID>12      </OID>"));
    EXPECT_TRUE(QFileInfo::exists(c.m_entry.m_folder + "/A.m2v"));
}

// The stored UUID and title are input from a file, so a malformed UUID or a title of ".." must be
// refused before anything moves. Loading accepts both; the refusal comes from updateFiles.
TEST_F(InPlace, FolderNamedByFileContentsIsCheckedFirst)
{
    struct Case {
        const char *uuid;
        const char *title;
    } cases[] = { { "not-a-uuid", "A" }, { "00000000-0000-0000-0000-000000000001", ".." } };
    for (const Case &k : cases) {
        QTemporaryDir d;
        touch(d.filePath("db/x/content.dbc"),
            QString("<?xml version=\"1.0\"?>\n<DB><UUID>%1</UUID><TITLE>%2</TITLE><ENC_TYPE>MPEG2</ENC_TYPE></DB>")
                .arg(k.uuid, k.title)
                .toUtf8());
        // Lies beside the database folder, so the comparison of the whole temporary folder also
        // covers changes outside the database.
        touch(d.filePath("keep.txt"));
        myCDB c;
        ASSERT_TRUE(c.loadContentDbc(d.filePath("db/x/content.dbc"), c.m_entry.m_media));
        const QStringList before = tree(d.path());
        QString error;
        EXPECT_FALSE(c.updateFiles("B", "", "feature", &error, false)) << k.uuid;
        EXPECT_TRUE(error.startsWith("Error: ")) << error.toStdString();
        EXPECT_EQ(tree(d.path()), before);
    }
    // Here the stored values are fine and the new title is at fault: it contains a path separator.
    myCDB c;
    build(c, "MPEG2", false);
    QString error;
    EXPECT_FALSE(c.updateFiles("a/b", "", "feature", &error, false));
    EXPECT_TRUE(error.startsWith("Error: "));
}

// ---------------------------------------------------------------------------
// Korvel renaming with the descriptors.

class KorvelRename : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString folder = dir.filePath("entry");

    void build(myCDB &c, bool withAudioInfo)
    {
        KrvMedia m;
        krv_media_init(&m);
        // The title is already "New" while the files are called "old", so asking for "New" is no
        // title change and only the force flag makes the files move.
        m.title = "New";
        m.enc_type = "MPEG2";
        m.video_path = "old.m2v";
        m.video_index_path = "old.m2v.idx";
        m.audio_path = "old.aif";
        m.audio_index_path = "old.aif.idx";
        m.audio_tracks = 2;
        m.audio_frames = 10;
        m.comment = "F/feature";
        // Each file holds its own original name, so a test can tell after a rename which file
        // ended up where.
        for (const char *f : { "old.m2v", "old.m2v.idx", "old.aif", "old.aif.idx", "old.m2v.png" })
            touch(folder + "/" + f, f);
        ASSERT_TRUE(krv_media_save(folder + "/old.krv", &m));
        ASSERT_TRUE(krv_media_save(folder + "/old.m2v.nfo", &m));
        if (withAudioInfo) {
            ASSERT_TRUE(krv_media_save(folder + "/old.aif.nfo", &m));
        }
        // importKrvMedia takes no arguments and works from the record, so the folder and
        // descriptor path have to be set first.
        c.m_entry.m_folder = folder;
        c.m_entry.m_krvPath = folder + "/old.krv";
        ASSERT_TRUE(c.importKrvMedia());
    }
};

TEST_F(KorvelRename, ForcedByTheLoaderGivesTitleNames)
{
    myCDB c;
    build(c, false);
    QString error = "stale";
    ASSERT_TRUE(c.renameClipFiles("New", c.m_entry.m_oid, c.m_category, &error, true)) << error.toStdString();
    EXPECT_EQ(error, "");
    EXPECT_EQ(c.m_entry.m_folder, folder);
    // "old.krv" keeps its name and only its contents are updated. The clip was built without
    // "old.aif.nfo", and that absence is neither an error nor a reason to create one.
    EXPECT_EQ(tree(folder), (QStringList { "New.aif", "New.aif.idx", "New.m2v", "New.m2v.idx", "New.m2v.nfo",
                                "New.m2v.png", "old.krv" }));
    EXPECT_EQ(slurp(folder + "/New.m2v"), "old.m2v");
    EXPECT_EQ(c.m_entry.m_krvPath, folder + "/old.krv");
    EXPECT_EQ(c.m_entry.m_media.video_path, "New.m2v");
    EXPECT_EQ(c.m_entry.m_media.audio_index_path, "New.aif.idx");
    EXPECT_EQ(c.m_thumbnailName, "New.m2v.png");
    KrvMedia krv;
    ASSERT_TRUE(krv_media_load_file(folder + "/old.krv", &krv));
    EXPECT_EQ(krv.video_index_path, "New.m2v.idx");
    KrvMedia info;
    ASSERT_TRUE(krv_media_load_file(folder + "/New.m2v.nfo", &info));
    EXPECT_EQ(info.video_path, "New.m2v");
    EXPECT_EQ(c.m_entry.m_lastModified.size(), 17); // "yy/MM/dd hh:mm:ss"
}

TEST_F(KorvelRename, MissingOldFileFailsAndUndoes)
{
    myCDB c;
    build(c, true);
    // Removed before the snapshot, so the state to return to is the clip that already lacks this
    // file.
    QFile::remove(folder + "/old.aif.idx");
    const QMap<QString, QByteArray> before = snapshot(folder);
    QString error;
    EXPECT_FALSE(c.renameClipFiles("New", c.m_entry.m_oid, c.m_category, &error, true));
    EXPECT_EQ(error, QString("Error: Failed to update database New (rename from %1 to %2 failed")
                         .arg(folder + "/old.aif.idx", folder + "/New.aif.idx"));
    EXPECT_EQ(snapshot(folder), before);
    // The record in memory must be undone too, or it would name files that do not exist.
    EXPECT_EQ(c.m_entry.m_media.video_path, "old.m2v");
}

TEST_F(KorvelRename, UnreadableDescriptor)
{
    myCDB c;
    c.m_entry.m_media.title = "X";
    c.m_entry.m_krvPath = dir.filePath("none.krv");
    QString error;
    EXPECT_FALSE(c.renameClipFiles("Y", "", "feature", &error, false));
    // The message carries the title held in the record, "X", not the requested "Y".
    EXPECT_EQ(error, "Error: Failed to update database X");
}

TEST_F(KorvelRename, PaddedOidGoesIntoTheDescriptors)
{
    myCDB c;
    build(c, true);
    QString error;
    ASSERT_TRUE(c.renameClipFiles("New", "ABCDE", c.m_category, &error, false)) << error.toStdString();
    EXPECT_EQ(c.m_entry.m_oid, "ABCDE   ");
    KrvMedia info;
    // Loaded under its old name because nothing was moved; "ABCDE" gains three spaces to reach
    // eight characters.
    ASSERT_TRUE(krv_media_load_file(folder + "/old.aif.nfo", &info));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(info.id83)), QByteArray("ABCDE   "));
    EXPECT_TRUE(QFileInfo::exists(folder + "/old.m2v")); // no title change: nothing moved
}

} // namespace

} // namespace cdb_rename_test_unit
