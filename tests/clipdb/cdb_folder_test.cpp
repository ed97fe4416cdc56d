/*
 * Checks how myCDB::loadFolder turns a clip folder on disk into a record, given the folder's
 * layout version. Versions 0 to 3 start from a .krv descriptor and are upgraded: files are moved
 * or renamed and a content.dbc takes the descriptor's place. Version 4 is read without any change
 * to the disk. The tests therefore build a small tree in a QTemporaryDir, load it, and compare
 * both the record and the resulting file list. The last tests cover clips whose names, links or
 * derived folder lead out of the clip folder, through loadFolder, loadContentDbc and the
 * CDbManager lists.
 */
#include "cdb_testutil.h"
#include "clipdb/cdb.h"
#include "clipdb/dbmanager.h"
#include "clipdb/krvfile.h"
#include "clipdb/videofileinfo.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

namespace cdb_folder_test_unit {

using namespace cdbtest;

namespace
{

// A Korvel clip's descriptor and files in `folder`, named after `fileTitle`.
KrvMedia korvelClip(const QString &folder, const QString &title, const QString &fileTitle, int uuidStart = 0x70)
{
    // Fields that are not assigned below keep what krv_media_init gives them, so the init has to
    // come first.
    KrvMedia m;
    krv_media_init(&m);
    fillUuid(m.uuid, uuidStart);
    m.title = title;
    m.enc_type = "MPEG2";
    m.video_standard = 0;
    m.video_fps = 25;
    m.frame_rate_num = 25;
    m.video_frames = 50;
    m.audio_frames = 50;
    m.audio_tracks = 2;
    // The comment field carries "feature title/category". The layout 3 test reads it back as
    // feature title "Film" and category "trailer".
    m.comment = "Film/trailer";
    m.video_path = fileTitle + ".m2v";
    m.video_index_path = fileTitle + ".m2v.idx";
    m.audio_path = fileTitle + ".aif";
    m.audio_index_path = fileTitle + ".aif.idx";
    for (const QString &f : { m.video_path, m.video_index_path, m.audio_path, m.audio_index_path })
        touch(folder + "/" + f, f.toUtf8());
    // The descriptor's file name follows fileTitle while its title field holds title. Passing two
    // different values gives a clip whose files do not match its title, which is what the renaming
    // test needs.
    krv_media_save(folder + "/" + fileTitle + ".krv", &m);
    return m;
}

// Layout 4 is the current one, so a load must leave the file tree as it was, whether it succeeds
// or is refused.
TEST(ClipFolder, CurrentLayoutOnlyReads)
{
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("empty"));
    myCDB c;
    EXPECT_FALSE(c.loadFolder(4, dir.filePath("empty")));
    // tree() does not report the bare folder "empty", so an empty list here means that the failed
    // load wrote no file.
    EXPECT_TRUE(tree(dir.path()).isEmpty());

    myCDB seed;
    ClipSpec s;
    s.encType = "MPEG2";
    s.videoName = "A.m2v";
    const QString folder = makeClip(dir.filePath("db"), s, seed);
    QByteArray text = slurp(folder + "/content.dbc");
    // The lock element is put into the file by hand, relying on the exact spelling the writer uses
    // for DB_VERSION. loadFolder must leave m_locked false even so: in a clip's own content.dbc
    // the element has no effect, whereas parseContentDbc called directly does take it over.
    text.replace("<DB_VERSION>4</DB_VERSION>", "<DB_VERSION>4</DB_VERSION>\r\n<LOCKED>1</LOCKED>");
    touch(folder + "/content.dbc", text);
    myCDB r;
    ASSERT_TRUE(r.loadFolder(4, folder));
    EXPECT_FALSE(r.m_locked);
    EXPECT_EQ(r.m_entry.m_uuid, seed.m_entry.m_uuid);
    EXPECT_EQ(r.m_entry.m_folder, QFileInfo(folder).absoluteFilePath());

    // Version 7 is no known layout. The snapshot taken before the call shows that the refusal
    // touches nothing on disk, although the folder holds a valid clip.
    const QStringList before = tree(dir.path());
    myCDB later;
    later.m_entry.m_media.title = "x";
    EXPECT_FALSE(later.loadFolder(7, folder));
    EXPECT_EQ(later.m_entry.m_media.title, ""); // only the descriptive part was reset
    EXPECT_EQ(tree(dir.path()), before);
}

TEST(ClipFolder, Layout3UpgradesInPlace)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("db/clip");
    korvelClip(folder, "T", "T");
    myCDB c;
    ASSERT_TRUE(c.loadFolder(3, folder));
    // Comparing the whole list also proves that T.krv is gone. The entries come in byte order, so
    // names starting with the capital T stand before content.dbc.
    EXPECT_EQ(tree(folder), (QStringList { "T.aif", "T.aif.idx", "T.m2v", "T.m2v.idx", "content.dbc" }));
    EXPECT_EQ(c.m_entry.m_media.title, "T");
    EXPECT_EQ(c.m_category, "trailer");
    EXPECT_EQ(c.m_featureTitle, "Film");
    // The thumbnail name is derived from the video file name, T.m2v giving T.m2v.png. No such
    // picture exists in the folder, so the name alone says nothing about the file being there.
    EXPECT_EQ(c.m_thumbnailName, "T.m2v.png");
    // The record must drop the descriptor's path together with the file, or later code would look
    // for a .krv that no longer exists.
    EXPECT_EQ(c.m_entry.m_krvPath, "");
    EXPECT_EQ(c.m_entry.m_uuid, uuidFrom(0x70));
    // content.dbc names the folder by title and UUID.
    EXPECT_EQ(c.m_entry.m_folder, QFileInfo(dir.filePath("db")).absoluteFilePath() + "/T-" + uuidFrom(0x70));

    // A layout 3 folder is recognised by its descriptor. Without a .krv in it the load fails
    // instead of producing an empty clip.
    myCDB none;
    QDir().mkpath(dir.filePath("db/nokrv"));
    EXPECT_FALSE(none.loadFolder(3, dir.filePath("db/nokrv")));
}

// The descriptor's title is "T" but the files are called old.*, so the upgrade has to rename all
// four. The record's video_path must change with them, since it would otherwise name a file that
// has gone.
TEST(ClipFolder, Layout3RenamesFilesToTheTitle)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("db/clip");
    korvelClip(folder, "T", "old");
    myCDB c;
    ASSERT_TRUE(c.loadFolder(3, folder));
    EXPECT_EQ(tree(folder), (QStringList { "T.aif", "T.aif.idx", "T.m2v", "T.m2v.idx", "content.dbc" }));
    EXPECT_EQ(c.m_entry.m_media.video_path, "T.m2v");
}

// One row for each layout older than 3. The clip lies in <entry>/<encodingFolder>/BR, and encType
// is the encoding the record must hold afterwards. It can differ from the folder name: "MPEG2 FOR
// PLX" is expected to become "MPEG2 FOR DCINEMA".
struct OldLayout {
    const char *name;
    int version;
    const char *encodingFolder;
    const char *encType;
};

// GoogleTest finds this overload through the namespace of the argument's type, so it has to stay
// beside the struct. Without it a failing parameter is printed as raw bytes.
void PrintTo(const OldLayout &c, std::ostream *os)
{
    *os << c.name;
}

class OldLayouts : public ::testing::TestWithParam<OldLayout>
{
};

// In these layouts the clip sits two levels below its entry. The load lifts its files into the
// entry folder itself, writes content.dbc there and clears what is left of the clip's own encoding
// folder, while other folders of the entry stay untouched.
TEST_P(OldLayouts, ClipMovesUpIntoTheEntryFolder)
{
    const OldLayout &k = GetParam();
    QTemporaryDir dir;
    const QString entry = dir.filePath("db/entry");
    const QString clip = entry + "/" + k.encodingFolder + "/BR";
    korvelClip(clip, "T", "T");
    // A second folder beside BR: the load must still settle on BR as the clip.
    QDir().mkpath(entry + "/" + k.encodingFolder + "/_tMp/junk");
    // Another encoding folder of the same entry holding other data.
    touch(entry + "/OTHER/keep/data.bin", "keep");
    // Layout 1 keeps extra data in XML files, one source_info.xml in the entry folder, another in
    // the clip folder, and a db.xml beside the latter. None of them is in the file list expected
    // below, so the upgrade has to remove them once they are read.
    if (k.version == 1) {
        CVideoFileInfo info("/sources/film.mov");
        ASSERT_TRUE(info.write(entry + "/source_info.xml"));
        touch(clip + "/db.xml", "<VELMORA_TAVREL_DB><PRIORITY>55</PRIORITY><FIRST_SOURCE>x</FIRST_SOURCE>"
                                "</VELMORA_TAVREL_DB>");
        touch(clip + "/source_info.xml", "<x/>");
    }
    myCDB c;
    ASSERT_TRUE(c.loadFolder(k.version, entry));
    QStringList files = tree(entry);
    // The sibling folder is checked separately. What remains must match exactly, so a file left
    // behind in the old encoding folder fails the test too.
    files.removeIf([](const QString &f) { return f.startsWith("OTHER/"); });
    EXPECT_EQ(files, (QStringList { "T.aif", "T.aif.idx", "T.m2v", "T.m2v.idx", "content.dbc" }));
    // The sibling encoding folder and its clip stay.
    EXPECT_EQ(slurp(entry + "/OTHER/keep/data.bin"), "keep");
    EXPECT_EQ(c.m_entry.m_media.enc_type, k.encType);
    if (k.version == 1) {
        EXPECT_EQ(c.m_entry.m_media.generated_from, "x"); // db.xml is read after source_info.xml
        EXPECT_EQ(c.m_entry.m_media.priority, 55);
    }
}

// The lambda uses the row's name as the test name, so names must be unique and limited to letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Clip, OldLayouts,
    ::testing::Values(OldLayout { "v2mpeg2", 2, "MPEG2 FOR PLX", "MPEG2 FOR DCINEMA" },
        OldLayout { "v0jp2k", 0, "JP2K FOR PLX", "JP2K FOR DCINEMA" },
        OldLayout { "v1korvel", 1, "MPEG2", "MPEG2" }),
    [](const auto &info) { return std::string(info.param.name); });

// Without a db.xml the source comes from source_info.xml. The parameterised test above has both,
// and there FIRST_SOURCE wins because it is read later. The XML file is deleted once its content
// is in the record.
TEST(ClipFolder, Layout1SourceInfoGivesTheSource)
{
    QTemporaryDir dir;
    const QString entry = dir.filePath("db/entry");
    korvelClip(entry + "/MPEG2/BR", "T", "T");
    CVideoFileInfo info("/sources/film.mov");
    ASSERT_TRUE(info.write(entry + "/source_info.xml"));
    myCDB c;
    ASSERT_TRUE(c.loadFolder(1, entry));
    EXPECT_EQ(c.m_entry.m_media.generated_from, "/sources/film.mov");
    EXPECT_FALSE(QFileInfo::exists(entry + "/source_info.xml"));
}

// The move into the entry folder is all or nothing. When one file is blocked, those already moved
// go back and the clip is described by a content.dbc in its old folder. The load still succeeds,
// because the clip is complete and usable where it is.
TEST(ClipFolder, ClipThatCannotMoveWholeStaysInPlace)
{
    QTemporaryDir dir;
    const QString entry = dir.filePath("db/entry");
    const QString clip = entry + "/MPEG2/BR";
    korvelClip(clip, "T", "T");
    // A folder of the same name as a clip file blocks that file's move.
    QDir().mkpath(entry + "/T.m2v.idx");
    myCDB c;
    ASSERT_TRUE(c.loadFolder(2, entry));
    EXPECT_EQ(c.m_entry.m_media.enc_type, "MPEG2");
    // Every file went back: the clip is whole in its old folder, described there.
    for (const char *f : { "T.m2v", "T.m2v.idx", "T.aif", "T.aif.idx", "content.dbc" })
        EXPECT_TRUE(QFileInfo(clip + "/" + f).isFile()) << f;
    // T.m2v has no obstacle of its own in the entry folder, so finding it there would mean that a
    // partial move was left standing.
    EXPECT_FALSE(QFileInfo::exists(entry + "/T.m2v"));
}

// Files are checked one at a time and the first missing one gives the text. Each step therefore
// creates the file just reported and expects the next name in turn.
TEST(ClipFolder, FileCheckTexts)
{
    QTemporaryDir dir;
    const QString folder = dir.path();
    myCDB c;
    c.m_entry.m_folder = folder;
    KrvMedia &m = c.m_entry.m_media;
    m.enc_type = "MPEG2";
    m.video_path = "T.m2v";
    m.video_index_path = "T.m2v.idx";
    // A count above zero makes the audio file part of the check. The second record below uses zero
    // and is never asked for one.
    m.audio_frames = 1;
    m.audio_path = "T.aif";
    touch(folder + "/T.m2v");
    EXPECT_FALSE(c.checkFilesPresent());
    EXPECT_EQ(c.m_entry.m_invalidReason, "File T.m2v.idx is missing.");
    EXPECT_FALSE(c.m_entry.m_valid);
    touch(folder + "/T.m2v.idx");
    EXPECT_FALSE(c.checkFilesPresent()); // stays invalid once marked
    // The check does not turn an invalid record valid again, even when the missing file has
    // appeared. The flag has to be set by hand before each new attempt.
    c.m_entry.m_valid = true;
    EXPECT_FALSE(c.checkFilesPresent());
    EXPECT_EQ(c.m_entry.m_invalidReason, "File T.aif is missing.");

    myCDB p;
    p.m_entry.m_folder = folder;
    // A cinema clip also needs its package files: ASSETMAP, then the CPL, then the PKL. Their
    // messages carry the full path, while the messages for media files above give the bare name.
    p.m_entry.m_media.enc_type = "JP2K FOR DCINEMA";
    p.m_entry.m_media.video_path = "T.m2v";
    p.m_entry.m_media.audio_frames = 0;
    EXPECT_FALSE(p.checkFilesPresent());
    EXPECT_EQ(p.m_entry.m_invalidReason, QString("File %1/ASSETMAP is missing.").arg(folder));
    touch(folder + "/ASSETMAP");
    p.m_entry.m_valid = true;
    // With an empty CPL UUID the expected file is plain CPL.xml, and the check stores that path in
    // the record. The PKL keeps the UUID the new record was given, so its file name contains it.
    p.m_entry.m_media.cpl_uuid.clear();
    EXPECT_FALSE(p.checkFilesPresent());
    EXPECT_EQ(p.m_entry.m_invalidReason, QString("File %1/CPL.xml is missing.").arg(folder));
    EXPECT_EQ(p.m_entry.m_cplPath, folder + "/CPL.xml");
    touch(folder + "/CPL.xml");
    touch(folder + "/PKL_" + uuidText(p.m_entry.m_media.pkl_uuid) + ".xml");
    p.m_entry.m_valid = true;
    EXPECT_TRUE(p.checkFilesPresent());
    EXPECT_EQ(p.m_entry.m_invalidReason, "");
}

// Tries each of the 8 database types with each of the 10 encodings, so an encoding accepted by
// mistake fails just like one wrongly refused. A type that is not known, here "anything", accepts
// what "Korvel" accepts: plain MPEG2.
TEST(ClipFolder, CompatibilityTable)
{
    const QStringList encodings { "MPEG2", "UNCOMP", "JPEG 2000", "JPEG 2000 FOR QRT", "JP2K FOR DCINEMA",
        "MPEG2 FOR DCINEMA", "H264 FOR DCINEMA", "MPEG2 FOR VESTALINE", "H264 FOR VESTALINE", "VC-1 FOR VESTALINE" };
    const QMap<QString, QStringList> accepted {
        { "DCP/PLX", { "JP2K FOR DCINEMA", "MPEG2 FOR DCINEMA", "H264 FOR DCINEMA" } },
        { "Vestaline", { "MPEG2 FOR VESTALINE", "H264 FOR VESTALINE", "VC-1 FOR VESTALINE" } },
        { "Z4_UNCOMPRESSED", { "UNCOMP" } },
        { "Z4_HD", { "JPEG 2000" } },
        { "Z4_JPEG2000", { "JPEG 2000" } },
        { "QRT", { "JPEG 2000 FOR QRT" } },
        { "Korvel", { "MPEG2" } },
        { "anything", { "MPEG2" } },
    };
    for (auto it = accepted.begin(); it != accepted.end(); ++it) {
        for (const QString &enc : encodings) {
            myCDB c;
            c.m_entry.m_media.enc_type = enc;
            EXPECT_EQ(c.isCompatibleWith(it.key()), it.value().contains(enc))
                << it.key().toStdString() << " " << enc.toStdString();
        }
    }
}

} // namespace

TEST(ClipFolder, UpgradeKeepsADescriptorTitleThatIsNoFileName)
{
    // The title in an old descriptor names the upgraded descriptor file; one
    // that climbs out of the clip folder must not take the write with it.
    QTemporaryDir dir;
    // Seen from db/entry, "../../escaped" leads to the temporary folder itself. A descriptor
    // written there under its title would overwrite escaped.krv, which is why a file of that name
    // is planted as a witness.
    const QString entry = dir.filePath("db/entry");
    korvelClip(entry + "/MPEG2/BR", "../../escaped", "T");
    touch(dir.filePath("escaped.krv"), "victim");
    myCDB c;
    // The folder that title names lies outside the database: no clip, and
    // the descriptor stays the entry's description.
    EXPECT_FALSE(c.loadFolder(2, entry));
    EXPECT_TRUE(QFileInfo(entry + "/MPEG2/BR/T.krv").isFile());
    EXPECT_EQ(slurp(dir.filePath("escaped.krv")), "victim");
    for (const QString &f : tree(dir.path()))
        EXPECT_TRUE(f.startsWith("db/entry/") || f == "escaped.krv") << f.toStdString();
}

// A cinema clip "Clip<n>" of the current layout with a video file, and an
// audio file when asked; its folder.
QString cinemaClip(const QString &db, int n, bool audio, myCDB &seed, int uuidStart)
{
    ClipSpec s;
    s.encType = "JP2K FOR DCINEMA";
    s.title = QStringLiteral("Clip%1").arg(n);
    s.videoName = "v.mxf";
    // The audio name, the withAudio flag and the file on disk have to change together. Otherwise
    // the clip would describe audio it lacks, or leave out audio it has.
    s.audioName = audio ? "a.mxf" : "";
    s.withAudio = audio;
    s.extraFiles = audio ? QStringList { "v.mxf", "a.mxf" } : QStringList { "v.mxf" };
    return makeClip(db, s, seed, uuidStart);
}

// Every file a clip names is read, sent or exported from its clip folder: a
// name that is not one plain name there, a link that leads out of the
// folder, or a clip folder that is not its own folder in the database makes
// the clip unreadable at load, for every user of the record (workers, lists).
TEST(ClipFolder, NamesAndLinksThatLeaveTheClipFolderRefuseTheClip)
{
    QTemporaryDir dir;
    const QString db = QFileInfo(dir.filePath("db")).absoluteFilePath();
    const QString secret = dir.filePath("secret/outside_secret.bin");
    ASSERT_TRUE(touch(secret, "secret bytes"));
    // There are meant to be more ".." steps than the folder is deep. Steps above the root stay at
    // the root, so the absolute path appended to them still reaches the secret file.
    const QString climb = "../../../../../../../../../../.." + QFileInfo(secret).absoluteFilePath();
    // In each case describe edits the seed record before content.dbc is written, and prepare then
    // changes the folder on disk. loads tells whether the clip must be accepted. The first and
    // last rows are accepted, which shows that plain names and a link staying inside the clip are
    // not refused along with the rest.
    const struct {
        const char *name;
        std::function<void(myCDB &, KrvMedia &)> describe; // changes the description
        std::function<void(const QString &)> prepare;       // changes the folder
        bool loads;
    } cases[] = {
        { "plain names", [](myCDB &, KrvMedia &) {}, [](const QString &) {}, true },
        { "audio name climbs out", [&](myCDB &, KrvMedia &m) { m.audio_path = climb; }, [](const QString &) {}, false },
        { "video name climbs out", [&](myCDB &, KrvMedia &m) { m.video_path = "../" + m.video_path; },
            [](const QString &) {}, false },
        { "video index in a sub-folder", [](myCDB &, KrvMedia &m) { m.video_index_path = "sub/v.idx"; },
            [](const QString &f) { touch(f + "/sub/v.idx"); }, false },
        { "audio index absolute", [&](myCDB &, KrvMedia &m) { m.audio_index_path = QFileInfo(secret).absoluteFilePath(); },
            [](const QString &) {}, false },
        { "audio name is ..", [](myCDB &, KrvMedia &m) { m.audio_path = ".."; }, [](const QString &) {}, false },
        { "backslash", [](myCDB &, KrvMedia &m) { m.audio_path = "..\\a.mxf"; }, [](const QString &) {}, false },
        { "thumbnail climbs out", [](myCDB &c, KrvMedia &) { c.m_thumbnailName = "../../t.png"; },
            [](const QString &) {}, false },
        { "audio file links out", [](myCDB &, KrvMedia &) {},
            [&](const QString &f) {
                // QFile::link does not replace an existing file, so the real a.mxf has to go
                // first.
                QFile::remove(f + "/a.mxf");
                ASSERT_TRUE(QFile::link(secret, f + "/a.mxf"));
            },
            false },
        { "package file links out", [](myCDB &, KrvMedia &) {},
            [&](const QString &f) { ASSERT_TRUE(QFile::link(secret, f + "/ASSETMAP")); }, false },
        { "dangling link", [](myCDB &, KrvMedia &) {},
            [&](const QString &f) { ASSERT_TRUE(QFile::link(dir.filePath("gone"), f + "/v.mxf.png")); }, false },
        { "link to a file of the clip", [](myCDB &, KrvMedia &) {},
            [](const QString &f) { ASSERT_TRUE(QFile::link(f + "/v.mxf", f + "/v.mxf.png")); }, true },
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        myCDB seed;
        ++n;
        // The running number gives each clip its own title and UUID start, from 0x10 for the first
        // case to 0xC0 for the twelfth, so no two cases share a folder name.
        const QString folder = cinemaClip(db, n, true, seed, 0x10 * n);
        c.describe(seed, seed.m_entry.m_media);
        QString error;
        ASSERT_TRUE(seed.writeContentDbc(folder + "/content.dbc", seed.m_entry.m_media, &error)) << error.toStdString();
        c.prepare(folder);

        myCDB loaded;
        EXPECT_EQ(loaded.loadFolder(4, folder), c.loads);
        // The same description is read through loadContentDbc as well, because that path must
        // refuse on its own and also leave the reason in the record.
        myCDB read;
        KrvMedia media;
        EXPECT_EQ(read.loadContentDbc(folder + "/content.dbc", media), c.loads);
        // A refused clip is an invalid one, and says which file.
        EXPECT_EQ(read.m_entry.m_valid, c.loads);
        EXPECT_EQ(read.m_entry.m_invalidReason.endsWith(" is outside the clip folder."), !c.loads)
            << read.m_entry.m_invalidReason.toStdString();

        // The database's own lists: a scan, and a list file naming it.
        CDbManager scan(nullptr, nullptr, nullptr, nullptr, false);
        // JP2K FOR DCINEMA is one of the encodings a DCP/PLX database accepts, so the clip's
        // encoding is no reason to leave it out.
        ASSERT_TRUE(scan.writeDbTypeXml(db + "/DB_type.xml", "DCP/PLX", -1));
        scan.loadDatabase(db, nullptr, nullptr, true, nullptr);
        EXPECT_EQ(scan.findByFolder(folder) != nullptr, c.loads);
        QByteArray list = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<DB_LIST>\n<DB_VERSION>4</DB_VERSION>\n";
        // contentDbcWithLock takes its text from the content.dbc in the clip folder, so the list
        // must be built before that folder is removed.
        list += seed.contentDbcWithLock().toLatin1() + "</DB_LIST>\n";
        ASSERT_TRUE(touch(db + "/db_content.xml", list));
        CDbManager reader(nullptr, nullptr, nullptr, nullptr, false);
        reader.setReducedForm(true);
        reader.loadDatabase(db, nullptr, nullptr, false, nullptr);
        // A list entry is taken as it is written: only its names are judged.
        const bool nameOnly = QString::fromLatin1(c.name).contains("link");
        // For example, "dangling link" is refused by the load and by the scan, yet found through
        // the list. "audio name climbs out" is found by neither, as its bad name is in the list
        // text itself.
        EXPECT_EQ(reader.findByFolder(folder) != nullptr, c.loads || nameOnly);
        // Leaves the database empty for the next case. Links are deleted as links, so the secret
        // file must survive, as checked after the loop.
        QDir(folder).removeRecursively();
    }
    EXPECT_EQ(slurp(secret), "secret bytes");
}

// The clip folder is named by the description's title and UUID: a name that
// is not one plain folder name, or a folder of that name that is a link out
// of the database, is no clip folder.
TEST(ClipFolder, ClipFolderOfTheDescriptionMustBeItsOwn)
{
    QTemporaryDir dir;
    const QString db = QFileInfo(dir.filePath("db")).absoluteFilePath();
    const QString outside = dir.filePath("outside");
    ASSERT_TRUE(touch(outside + "/v.mxf", "secret bytes"));
    struct Case {
        const char *name;
        QString title, uuid;
        // When set, a link with the name derived from the description is created in the database,
        // pointing to the outside folder.
        bool linkTheNamedFolder;
    } cases[] = {
        { "title with a separator", "x/../../outside", uuidFrom(0x10), false },
        { "UUID with a separator", "x", "/../../outside", false },
        { "named folder is a link out", "Other", uuidFrom(0x30), true },
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        myCDB seed;
        ++n;
        const QString folder = cinemaClip(db, n, false, seed, 0x40 + n);
        seed.m_entry.m_media.title = c.title;
        seed.m_entry.m_uuid = c.uuid;
        ASSERT_TRUE(seed.writeContentDbc(folder + "/content.dbc", seed.m_entry.m_media));
        // The file text is patched because a UUID held as bytes could never produce a value such
        // as "/../../outside". The reader has to cope with whatever text the element contains.
        QByteArray text = slurp(folder + "/content.dbc");
        text.replace(uuidText(seed.m_entry.m_media.uuid).toLatin1(), c.uuid.toLatin1());
        ASSERT_TRUE(touch(folder + "/content.dbc", text));
        // For the second case this gives db/x-/../../outside, which resolves to the outside folder
        // next to the database. The clip being loaded lies in a proper folder; it is the derived
        // one that causes the refusal.
        const QString named = db + "/" + c.title + "-" + c.uuid;
        if (c.linkTheNamedFolder)
            ASSERT_TRUE(QFile::link(outside, named));
        myCDB loaded;
        EXPECT_FALSE(loaded.loadFolder(4, folder));
        if (c.linkTheNamedFolder)
            QFile::remove(named);
    }
}

// An old descriptor's names are the clip's too: the upgrade never moves a
// file from outside into the database.
TEST(ClipFolder, UpgradeRefusesDescriptorNamesOutsideTheFolder)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("db/clip");
    const QString secret = dir.filePath("secret.bin");
    ASSERT_TRUE(touch(secret, "secret bytes"));
    KrvMedia m = korvelClip(folder, "T", "old");
    // From db/clip this name leads to secret.bin in the temporary folder. The title "T" differs
    // from the file name "old", so an upgrade that trusted the descriptor would rename the secret
    // to T.aif inside the clip folder.
    m.audio_path = "../../secret.bin";
    ASSERT_TRUE(krv_media_save(folder + "/old.krv", &m));
    myCDB c;
    EXPECT_FALSE(c.loadFolder(3, folder));
    EXPECT_EQ(slurp(secret), "secret bytes");
    for (const QString &f : tree(dir.path()))
        EXPECT_TRUE(f.startsWith("db/clip/") || f == "secret.bin") << f.toStdString();
}

} // namespace cdb_folder_test_unit
