/*
 * Drives CDbManager against a real database folder in a temporary directory, checking its results,
 * its held clips and the files left on disk. The path through most tests is the same: write
 * DB_type.xml, make clip folders, let one manager scan them into db_content.xml, then change or
 * read that list and compare. Locking renames the list to db_content.lock and unlocking renames it
 * back, so the tests judge who holds the list by which of the two files exists. Several managers,
 * threads and helper processes share one folder to play separate programs. The remaining tests
 * cover lookups, filters, row texts and the background thumbnail job.
 */
#include "cdb_testutil.h"
#include "clipdb/dbmanager.h"
#include "settings/fileops.h"
#include "testutil.h"

#include <QComboBox>
#include <QDateTime>
#include <QDomDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <QPointer>
#include <QThread>
#include <QTimer>
#include <fcntl.h>
#include <functional>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QDeadlineTimer>
#include <thread>
#include <utility>
#include <sys/stat.h>
#include <csignal>

namespace dbmanager_test_unit {

using namespace cdbtest;
using tavrel::test::dataPath;
using tavrel::test::firstDifference;

namespace
{

// The members depend on their order: db is computed from dir, so dir has to be declared first. The
// path is made absolute because tests compare it with the folders the manager reports.
class Db : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString db = QFileInfo(dir.filePath("db")).absoluteFilePath();

    void SetUp() override { QDir().mkpath(db); }

    void writeType(const QString &type, int version)
    {
        // A manager of its own writes the file, so the version held by the manager under test is
        // not touched. The assertion ends only this helper, not the calling test.
        CDbManager m(nullptr, nullptr, nullptr, nullptr, false);
        ASSERT_TRUE(m.writeDbTypeXml(db + "/DB_type.xml", type, version));
    }

    // A clip folder of the current layout with its files present.
    QString clip(const QString &title, const char *enc, int uuidStart, const QString &category = "feature")
    {
        myCDB c;
        c.m_category = category;
        ClipSpec s;
        s.encType = enc;
        s.title = title;
        s.videoName = title + ".m2v";
        s.withAudio = false;
        // The file named as the video is created under the same name, whatever the encoding, so
        // that the record points at something that exists.
        s.extraFiles = QStringList { title + ".m2v" };
        return makeClip(db, s, c, uuidStart);
    }

    // Latin-1 turns each byte into one character, so any list file can be decoded and searched
    // without loss.
    QString listText() const { return QString::fromLatin1(slurp(db + "/db_content.xml")); }
};

// ---------------------------------------------------------------------------
// DB_type.xml

TEST_F(Db, TypeFileGoldenAndVersions)
{
    CDbManager m(nullptr, nullptr, nullptr, nullptr, false);
    // Version -1 stands for the current one, which the manager then reports as 4.
    ASSERT_TRUE(m.writeDbTypeXml(db + "/DB_type.xml", "Vestaline", -1));
    const QByteArray golden = tavrel::test::readAll(dataPath("clipdb/golden/DB_type.xml"));
    EXPECT_EQ(slurp(db + "/DB_type.xml"), golden) << firstDifference(golden, slurp(db + "/DB_type.xml")).toStdString();
    EXPECT_EQ(m.dbVersion(), 4);
    ASSERT_TRUE(m.writeDbTypeXml(db + "/DB_type.xml", "Vestaline", 1));
    EXPECT_TRUE(slurp(db + "/DB_type.xml").contains("<DB_VERSION>1</DB_VERSION>\n"));
    // An explicit older version goes into the file only; the manager keeps the 4 it had.
    EXPECT_EQ(m.dbVersion(), 4);
    EXPECT_FALSE(m.writeDbTypeXml(db + "/no/such/DB_type.xml", "QRT", -1));
}

// Only a type file in place makes the database current: a write that fails
// leaves the version as it was, so the next load still rebuilds the list.
TEST_F(Db, FailedTypeWriteKeepsTheVersion)
{
    // A folder with the file's own name stands in the way, so this write fails at its target,
    // while the other path fails for want of a parent folder.
    QDir().mkpath(db + "/taken/DB_type.xml");
    for (const QString &path : { db + "/no/such/DB_type.xml", db + "/taken/DB_type.xml" }) {
        CDbManager m(nullptr, nullptr, nullptr, nullptr, false);
        EXPECT_FALSE(m.writeDbTypeXml(path, "QRT", -1)) << path.toStdString();
        // 1 is what a manager starts with before it has read or written a type file.
        EXPECT_EQ(m.dbVersion(), 1) << path.toStdString();
    }
    EXPECT_TRUE(QFileInfo(db + "/taken/DB_type.xml").isDir());
    // The failed write must not create the parent folders either.
    EXPECT_FALSE(QFileInfo::exists(db + "/no"));
}

// One type file and what reading it should give. A row with ok false still expects a usable type
// as the result, with the version left alone.
struct TypeCase {
    const char *name;
    const char *content;
    const char *result;
    bool ok;
    int version; // the database version afterwards (it starts at 9)
    const char *rewrittenType; // null: file unchanged
    const char *location;
};

// GoogleTest finds this overload through the argument's namespace and prints the case name instead
// of the raw bytes of the struct.
void PrintTo(const TypeCase &c, std::ostream *os)
{
    *os << c.name;
}

class TypeRead : public Db, public ::testing::WithParamInterface<TypeCase>
{
};

// Each case first brings the manager to version 9, then reads its own file. A 9 afterwards
// therefore means that the read left the version alone, and any other number came from the case's
// file or from the default for a file without one.
TEST_P(TypeRead, Cases)
{
    const TypeCase &k = GetParam();
    touch(db + "/DB_type.xml", k.content);
    CDbManager m(nullptr, nullptr, nullptr, nullptr, false);
    bool ok = false;
    QString location;
    touch(dir.filePath("start.xml"), "<DB_TYPE><DB_VERSION>9</DB_VERSION></DB_TYPE>");
    m.readDbType(dir.filePath("start.xml"), ok, location);
    ASSERT_EQ(m.dbVersion(), 9);
    // Both outputs start with wrong values, so the read has to set them itself, on failure as
    // well.
    ok = !k.ok;
    location = "stale";
    EXPECT_EQ(m.readDbType(db + "/DB_type.xml", ok, location), k.result);
    EXPECT_EQ(ok, k.ok);
    EXPECT_EQ(m.dbVersion(), k.version);
    EXPECT_EQ(location, k.location);
    if (k.rewrittenType) {
        // The rewritten file carries version 1 whatever the old file said. In the uhd case the
        // manager holds 4 from the file it read, while the file on disk now says 1.
        EXPECT_EQ(slurp(db + "/DB_type.xml"),
            QByteArray("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<DB_TYPE>\n<DEVICE_DB_TYPE>") + k.rewrittenType +
                "</DEVICE_DB_TYPE>\n<DB_VERSION>1</DB_VERSION>\n</DB_TYPE>\n"
                "<!-- Generated with Tavrel version 5.2.11 (xml task version 2.0) -->\n");
    } else {
        EXPECT_EQ(slurp(db + "/DB_type.xml"), QByteArray(k.content));
    }
}

// Old type names are mapped and written back, so DCP and PLX both become DCP/PLX. An unknown name
// also yields DCP/PLX but leaves the file as it was. A file without a version counts as 1 and a
// version that is no number as 0. A wrong root element or cut XML fails and keeps the 9 set
// beforehand.
INSTANTIATE_TEST_SUITE_P(Clip, TypeRead,
    ::testing::Values(
        TypeCase { "plx", "<DB_TYPE><DEVICE_DB_TYPE>PLX</DEVICE_DB_TYPE></DB_TYPE>", "DCP/PLX", true, 1, "DCP/PLX", "" },
        TypeCase { "uhd", "<DB_TYPE><DEVICE_DB_TYPE>Z4_UHD</DEVICE_DB_TYPE><DB_VERSION>4</DB_VERSION></DB_TYPE>",
            "Z4_UNCOMPRESSED", true, 4, "Z4_UNCOMPRESSED", "" },
        // The file's own version counts, before or after an old type name.
        TypeCase { "versionFirst",
            "<DB_TYPE><DB_VERSION>3</DB_VERSION><DEVICE_DB_TYPE>DCP</DEVICE_DB_TYPE></DB_TYPE>", "DCP/PLX", true, 3,
            "DCP/PLX", "" },
        TypeCase { "korvel", "<DB_TYPE><DEVICE_DB_TYPE>Korvel</DEVICE_DB_TYPE><DB_VERSION>4</DB_VERSION></DB_TYPE>",
            "Korvel", true, 4, nullptr, "" },
        TypeCase { "unknown", "<DB_TYPE><DEVICE_DB_TYPE>Other</DEVICE_DB_TYPE><DB_VERSION>4</DB_VERSION></DB_TYPE>",
            "DCP/PLX", true, 4, nullptr, "" },
        TypeCase { "qrt", "<DB_TYPE><DB_VERSION>x</DB_VERSION><DEVICE_DB_TYPE>QRT</DEVICE_DB_TYPE></DB_TYPE>", "QRT",
            true, 0, nullptr, "" },
        TypeCase { "root", "<OTHER><DEVICE_DB_TYPE>QRT</DEVICE_DB_TYPE></OTHER>", "DCP/PLX", false, 9, nullptr, "" },
        TypeCase { "broken", "<DB_TYPE>", "DCP/PLX", false, 9, nullptr, "" },
        TypeCase { "moved",
            "<DB_TYPE><DEVICE_DB_TYPE>Z4_JPEG2000</DEVICE_DB_TYPE><NEW_Z4_DATABASE_LOCATION>/new/place"
            "</NEW_Z4_DATABASE_LOCATION><DB_VERSION>4</DB_VERSION></DB_TYPE>",
            "Z4_JPEG2000", true, 4, nullptr, "/new/place" }),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// db_content.xml

TEST_F(Db, EmptyListMatchesGolden)
{
    CDbManager m(nullptr, nullptr, nullptr, nullptr, false);
    m.setLocation(db);
    // With no clips held, the file still gets its frame, which the golden file fixes byte for
    // byte.
    ASSERT_TRUE(m.writeDbList(db + "/db_content.xml", nullptr, nullptr));
    EXPECT_EQ(slurp(db + "/db_content.xml"), tavrel::test::readAll(dataPath("clipdb/golden/db_content_empty.xml")));
}

TEST_F(Db, ListWithAClipMatchesGolden)
{
    myCDB g;
    fillGoldenClip(g);
    // The folder name has to be built from the golden title and UUID, because the list identifies
    // a clip's folder by these and the reader below must arrive at the same path.
    const QString folder = db + "/" + g.m_entry.m_media.title + "-" + g.m_entry.m_uuid;
    QByteArray dbc = tavrel::test::readAll(dataPath("clipdb/golden/content.dbc"));
    // The golden description has a placeholder for its time, filled with a fixed value so that the
    // list written from it can be compared exactly.
    dbc.replace("@WHEN@", "2026/03/04 05:06:07");
    touch(folder + "/content.dbc", dbc);
    CDbManager m(nullptr, nullptr, nullptr, nullptr, false);
    m.setLocation(db);
    auto c = std::make_unique<myCDB>();
    ASSERT_TRUE(c->loadContentDbc(folder + "/content.dbc", c->m_entry.m_media));
    // The lock flag is set on the held record, after loading, so its value in the list comes from
    // there.
    c->m_locked = true;
    m.appendItem(std::move(c));
    auto gone = std::make_unique<myCDB>(); // its description is missing: left out of file and list
    gone->m_entry.m_folder = db + "/nothing";
    m.appendItem(std::move(gone));
    ASSERT_TRUE(m.writeDbList(db + "/db_content.xml", nullptr, nullptr));
    const QByteArray golden = tavrel::test::readAll(dataPath("clipdb/golden/db_content_one.xml"));
    const QByteArray actual = slurp(db + "/db_content.xml");
    EXPECT_EQ(actual, golden) << firstDifference(golden, actual).toStdString();
    // Writing the list also dropped the record without a description from the manager, leaving one
    // of two.
    EXPECT_EQ(m.clipCount(), 1);

    // Read back by another manager: the same clip, its lock flag and Latin-1 text.
    CDbManager other(nullptr, nullptr, nullptr, nullptr, false);
    other.setLocation(db);
    other.readDbList(db + "/db_content.xml", nullptr, nullptr);
    ASSERT_EQ(other.clipCount(), 1);
    EXPECT_TRUE(other.itemAt(0)->m_locked);
    EXPECT_EQ(other.itemAt(0)->m_entry.m_media.generated_from, QString::fromLatin1("/media/src \xe9.mov"));
    EXPECT_EQ(other.itemAt(0)->m_entry.m_folder, folder);
}

TEST_F(Db, ListIsLatin1WithReferencesBeyond)
{
    const QString folder = clip("Clip", "MPEG2", 0x10);
    myCDB c;
    ASSERT_TRUE(c.loadContentDbc(folder + "/content.dbc", c.m_entry.m_media));
    // The first special character is U+00E9, one byte in Latin-1. The second is U+20AC, beyond
    // Latin-1, and is written as a decimal reference: 0x20AC is 8364.
    c.m_featureTitle = QString::fromUtf8("Caf\xc3\xa9 \xe2\x82\xac");
    ASSERT_TRUE(c.writeContentDbc(folder + "/content.dbc", c.m_entry.m_media));
    CDbManager m(nullptr, nullptr, nullptr, nullptr, false);
    m.setLocation(db);
    m.appendItem(std::make_unique<myCDB>(c));
    ASSERT_TRUE(m.writeDbList(db + "/db_content.xml", nullptr, nullptr));
    EXPECT_TRUE(slurp(db + "/db_content.xml").contains("<FEATURE_TITLE>Caf\xe9 &#8364;</FEATURE_TITLE>"));
    // Updating one entry writes the file by another route than writing the whole list, so the
    // encoding is checked again.
    ASSERT_TRUE(m.updateDbListEntry(db + "/db_content.xml", m.itemAt(0)));
    EXPECT_TRUE(slurp(db + "/db_content.xml").contains("Caf\xe9 &#8364;"));
    CDbManager r(nullptr, nullptr, nullptr, nullptr, false);
    r.setLocation(db);
    r.readDbList(db + "/db_content.xml", nullptr, nullptr);
    ASSERT_EQ(r.clipCount(), 1);
    // Byte and reference both come back as the characters they stood for.
    EXPECT_EQ(r.itemAt(0)->m_featureTitle, c.m_featureTitle);
}

// Manager m plays the program that writes the list, r the one that reads it repeatedly. The checks
// compare pointers as well as values, since the view and other callers hold on to myCDB pointers
// across a reload.
TEST_F(Db, ReadMergesIntoTheHeldList)
{
    const QString a = clip("A", "MPEG2", 0x10);
    const QString b = clip("B", "MPEG2", 0x20);
    CDbManager m(nullptr, nullptr, nullptr, nullptr, false);
    m.setLocation(db);
    for (const QString &f : { a, b }) {
        auto c = std::make_unique<myCDB>();
        ASSERT_TRUE(c->loadContentDbc(f + "/content.dbc", c->m_entry.m_media));
        m.appendItem(std::move(c));
    }
    ASSERT_TRUE(m.writeDbList(db + "/db_content.xml", nullptr, nullptr));

    CDbManager r(nullptr, nullptr, nullptr, nullptr, false);
    r.setLocation(db);
    r.readDbList(db + "/db_content.xml", nullptr, nullptr);
    ASSERT_EQ(r.clipCount(), 2);
    myCDB *first = r.itemAt(0);
    // The thumbnail and the priority of 1 are marks that exist in memory only. If the next read
    // replaced or reparsed this record, they would be lost.
    first->m_thumbnail = QImage(3, 3, QImage::Format_RGB32);
    first->m_entry.m_media.priority = 1; // unchanged entries are not parsed again
    myCDB *second = r.itemAt(1);
    // B is made current because it is about to leave the list, which has to clear the current
    // clip.
    r.setCurrent(second);

    // B leaves the list file; A is unchanged; a new C arrives.
    const QString c = clip("C", "MPEG2", 0x30);
    auto cc = std::make_unique<myCDB>();
    ASSERT_TRUE(cc->loadContentDbc(c + "/content.dbc", cc->m_entry.m_media));
    m.appendItem(std::move(cc));
    // The list is A, B, C at this point, so index 1 is B.
    m.removeAt(1);
    ASSERT_TRUE(m.writeDbList(db + "/db_content.xml", nullptr, nullptr));
    r.readDbList(db + "/db_content.xml", nullptr, nullptr);
    ASSERT_EQ(r.clipCount(), 2);
    // The same address proves that the record was kept, not rebuilt with equal contents.
    EXPECT_EQ(r.itemAt(0), first);
    EXPECT_EQ(first->m_entry.m_media.priority, 1);
    EXPECT_FALSE(first->m_thumbnail.isNull());
    EXPECT_EQ(r.itemAt(1)->m_entry.m_media.title, "C");
    // The current clip pointed at B, whose record is gone, so keeping it would leave a dangling
    // pointer.
    EXPECT_EQ(r.current(), nullptr);

    // A changed LAST_MODIFIED parses the entry into the held record.
    QByteArray text = slurp(db + "/db_content.xml");
    // The other time makes the held record look outdated. Any entry with the same time is changed
    // too, but only A is checked.
    text.replace(first->m_entry.m_lastModified.toLatin1(), "2001/01/01 00:00:00");
    touch(db + "/db_content.xml", text);
    r.readDbList(db + "/db_content.xml", nullptr, nullptr);
    EXPECT_EQ(r.itemAt(0), first);
    // The mark of 1 gives way to the 100 in the list, while the record keeps its address.
    EXPECT_EQ(first->m_entry.m_media.priority, 100);

    // An old list version changes nothing.
    touch(db + "/old.xml", "<DB_LIST><DB_VERSION>3</DB_VERSION></DB_LIST>");
    r.readDbList(db + "/old.xml", nullptr, nullptr);
    EXPECT_EQ(r.clipCount(), 2);
}

TEST_F(Db, UpdatingAnEntryAppendsOrMovesItLast)
{
    const QString a = clip("A", "MPEG2", 0x10);
    const QString b = clip("B", "MPEG2", 0x20);
    CDbManager m(nullptr, nullptr, nullptr, nullptr, false);
    m.setLocation(db);
    // The list starts out empty, so the first two updates have to append.
    ASSERT_TRUE(m.writeDbList(db + "/db_content.xml", nullptr, nullptr));
    myCDB ca;
    myCDB cb;
    ASSERT_TRUE(ca.loadContentDbc(a + "/content.dbc", ca.m_entry.m_media));
    ASSERT_TRUE(cb.loadContentDbc(b + "/content.dbc", cb.m_entry.m_media));
    ASSERT_TRUE(m.updateDbListEntry(db + "/db_content.xml", &ca));
    ASSERT_TRUE(m.updateDbListEntry(db + "/db_content.xml", &cb));
    ca.m_locked = true;
    // The third update finds A already listed. Its entry is taken out and added at the end, so the
    // order turns from A, B into B, A and the count stays 2.
    ASSERT_TRUE(m.updateDbListEntry(db + "/db_content.xml", &ca));
    const QString text = listText();
    EXPECT_EQ(text.count("<DB>"), 2);
    EXPECT_LT(text.indexOf(cb.m_entry.m_uuid), text.indexOf(ca.m_entry.m_uuid));
    EXPECT_TRUE(text.contains("<LOCKED>1</LOCKED>"));
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<DB_LIST>"));
    EXPECT_TRUE(text.contains("<!-- Generated with Tavrel version 5.2.11 (xml task version 2.0) -->"));

    myCDB none;
    none.m_entry.m_folder = db + "/none";
    const QByteArray before = slurp(db + "/db_content.xml");
    // A record whose folder has no description is refused, and the list must stay the same to the
    // byte.
    EXPECT_FALSE(m.updateDbListEntry(db + "/db_content.xml", &none));
    EXPECT_EQ(slurp(db + "/db_content.xml"), before);
    // Updating does not create a list that is not there.
    EXPECT_FALSE(m.updateDbListEntry(db + "/missing.xml", &ca));
}

// ---------------------------------------------------------------------------
// The lock.

TEST_F(Db, LockAttempts)
{
    // Walks through the outcomes of a lock attempt. The waited flag tells whether a lock file of
    // someone else was met, which separates a held list from one that does not exist, as both make
    // the call return false.
    CDbManager m(nullptr, nullptr, nullptr, nullptr, false);
    m.setLocation(db);
    bool waited = true;
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(m.lock(waited, 50)); // neither list nor lock file
    EXPECT_FALSE(waited);
    EXPECT_GE(t.elapsed(), 50);

    touch(db + "/db_content.xml", "list");
    // A limit of 0 still makes one attempt, which is enough when the list is free.
    ASSERT_TRUE(m.lock(waited, 0));
    EXPECT_FALSE(waited);
    EXPECT_TRUE(m.isLocked());
    // Taking the lock renames the list, so its usual name is free while the lock is held.
    EXPECT_FALSE(QFileInfo::exists(db + "/db_content.xml"));

    CDbManager other(nullptr, nullptr, nullptr, nullptr, false);
    other.setLocation(db);
    t.restart();
    EXPECT_FALSE(other.lock(waited, 0)); // exactly one attempt
    EXPECT_TRUE(waited);
    EXPECT_LT(t.elapsed(), 1000);

    // A list file that turns up during the lock loses against the held one: unlocking puts the
    // lock file back over it, so the content is again the original.
    touch(db + "/db_content.xml", "appeared");
    m.unlock();
    EXPECT_FALSE(m.isLocked());
    EXPECT_EQ(slurp(db + "/db_content.xml"), "list");
}

TEST_F(Db, TwoProcessesNeverHoldTheLockTogether)
{
    // Two worker processes take 200 turns each on one folder, so the counter has to end at 400.
    // Turns that overlapped could overwrite one another's update and leave less. The list must
    // come back unchanged with no lock file behind it.
    touch(db + "/db_content.xml", "list");
    QProcess first;
    QProcess second;
    const int turns = 200;
    first.start(TAVREL_LOCKWORKER, { db, QString::number(turns) });
    second.start(TAVREL_LOCKWORKER, { db, QString::number(turns) });
    ASSERT_TRUE(first.waitForFinished(120000));
    ASSERT_TRUE(second.waitForFinished(120000));
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_EQ(slurp(db + "/counter.txt"), QByteArray::number(2 * turns));
    EXPECT_EQ(slurp(db + "/db_content.xml"), "list");
    EXPECT_FALSE(QFileInfo::exists(db + "/db_content.lock"));
}

TEST_F(Db, StampFollowsOtherWriters)
{
    touch(db + "/db_content.xml", "list");
    CDbManager m(nullptr, nullptr, nullptr, nullptr, false);
    EXPECT_FALSE(m.isDbListChanged()); // no location
    m.setLocation(db);
    // Storing the stamp twice must give the same result as storing it once.
    m.storeDbListStamp();
    m.storeDbListStamp();
    EXPECT_FALSE(m.isDbListChanged());
    CDbManager other(nullptr, nullptr, nullptr, nullptr, false);
    other.setLocation(db);
    bool waited = false;
    ASSERT_TRUE(other.lock(waited, 0));
    EXPECT_FALSE(m.isDbListChanged()); // locked: the list file is away
    // The holder changes the list under its lock name. Unlocking moves that file to the list's
    // name, and only then does the stored stamp differ from what is found there.
    touch(db + "/db_content.lock", "changed list");
    other.unlock();
    EXPECT_TRUE(m.isDbListChanged());
}

// ---------------------------------------------------------------------------
// Opening a database.

TEST_F(Db, MissingFolderOrTypeFileFails)
{
    // The first load fails for want of the folder, the second for want of DB_type.xml. Neither may
    // leave the manager pointing at a folder it could not open.
    CDbManager m(nullptr, nullptr, nullptr, nullptr, false);
    QString message;
    EXPECT_FALSE(m.loadDatabase(db + "/none", nullptr, nullptr, false, &message));
    EXPECT_TRUE(message.startsWith("Error: ")) << message.toStdString();
    EXPECT_EQ(m.dbFolder(), "");
    EXPECT_FALSE(m.loadDatabase(db, nullptr, nullptr, false, &message));
    EXPECT_TRUE(message.startsWith("Error: ")) << message.toStdString();
    EXPECT_TRUE(m.clips().isEmpty());
    EXPECT_EQ(m.dbFolder(), "");
}

TEST_F(Db, OutdatedDatabaseIsRescannedAndMarkedCurrent)
{
    // Follows a database of layout 3 through its conversion: the type file says 3, the clips have
    // only a .krv descriptor, and the load has to scan the folders, write a new list and mark the
    // database as version 4.
    writeType("DCP/PLX", 3);
    // Clip folders of layout 3: a descriptor each, no description file.
    auto oldClip = [&](const QString &title, const char *enc, int start, const char *comment) {
        // The descriptor is initialised first, so that the fields not set here have defined values
        // when it is saved.
        KrvMedia m;
        krv_media_init(&m);
        fillUuid(m.uuid, start);
        m.title = title;
        m.enc_type = enc;
        m.video_path = title + ".mxf";
        m.comment = comment;
        const QString folder = db + "/" + title + "-" + uuidText(m.uuid);
        touch(folder + "/" + m.video_path);
        ASSERT_TRUE(krv_media_save(folder + "/" + title + ".krv", &m));
    };
    oldClip("A", "JP2K FOR DCINEMA", 0x10, "Film/trailer");
    oldClip("B", "MPEG2", 0x20, "Film/feature"); // does not fit a cinema database
    QTreeWidget view;
    // The manager fills cells up to column 10 of a row, so the view needs 11 columns.
    view.setColumnCount(11);
    QComboBox cpl, cat, fmt;
    // The last argument makes this manager the one that may rescan an outdated database; the
    // checking managers get false.
    CDbManager m(&view, &cpl, &cat, &fmt, true);
    QString message;
    ASSERT_TRUE(m.loadDatabase(db, nullptr, nullptr, false, &message)) << message.toStdString();
    EXPECT_EQ(m.dbType(), "DCP/PLX");
    EXPECT_EQ(m.dbVersion(), 4);
    bool ok = false;
    QString location;
    // A fresh manager reads the type file, which shows that the new version is on disk and not
    // just in memory.
    CDbManager check(nullptr, nullptr, nullptr, nullptr, false);
    EXPECT_EQ(check.readDbType(db + "/DB_type.xml", ok, location), "DCP/PLX");
    EXPECT_EQ(check.dbVersion(), 4);
    ASSERT_EQ(m.clipCount(), 1);
    // The category is the part of the descriptor's comment after the slash.
    EXPECT_EQ(m.itemAt(0)->m_category, "trailer");
    EXPECT_TRUE(listText().contains(uuidFrom(0x10)));
    EXPECT_FALSE(listText().contains(uuidFrom(0x20)));
    EXPECT_FALSE(QFileInfo::exists(db + "/db_content.lock"));
    EXPECT_EQ(view.topLevelItemCount(), 1);
    // The three boxes differ in where the entry All stands: first for the formats, last for the
    // categories, and not at all in the box for choosing a clip's own category.
    EXPECT_EQ(fmt.itemText(0), "All");
    EXPECT_EQ(cat.itemText(cat.count() - 1), "All");
    EXPECT_EQ(cpl.findText("All"), -1);
    EXPECT_EQ(cpl.itemText(0), "feature");

    // Without the rescan flag of the owner, the same database is read from its list.
    writeType("DCP/PLX", 1);
    CDbManager reader(nullptr, nullptr, nullptr, nullptr, false);
    ASSERT_TRUE(reader.loadDatabase(db, nullptr, nullptr, false, &message)) << message.toStdString();
    EXPECT_EQ(reader.clipCount(), 1);
}

// A scan reads clip folders on worker threads in batches: every folder of
// more than two batches is listed once, in folder order, with its own
// description; unreadable and unsuitable folders are left out.
TEST_F(Db, ScanListsEveryFolderOnceAcrossReadAheadBatches)
{
    writeType("DCP/PLX", 4);
    // Enough folders to fill several read-ahead batches, so that mistakes at the seams, such as a
    // folder skipped or taken twice, change the result.
    constexpr int kClips = 600;
    // One description written by the clip record, copied with its title,
    // UUID and frame count changed (much faster than a write per clip).
    QByteArray model;
    {
        myCDB c;
        KrvMedia &m = c.m_entry.m_media;
        // The title and the frame count are unusual strings on purpose of replacement: each must
        // occur in the written text only where it is meant to be exchanged.
        m.title = "Qzx";
        m.enc_type = "JP2K FOR DCINEMA";
        m.video_frames = 424242;
        fillUuid(m.uuid, 0x10);
        const QString folder = dir.filePath("model");
        QDir().mkpath(folder);
        ASSERT_TRUE(c.writeNewContentDbc(folder, m));
        model = slurp(folder + "/content.dbc");
    }
    const QByteArray modelUuid = uuidFrom(0x10).toLatin1();
    // Replacing a string that is not there changes nothing and reports nothing, so the marks are
    // checked beforehand.
    ASSERT_TRUE(model.contains(modelUuid) && model.contains("424242"));
    QStringList titles;
    for (int i = 0; i < kClips; ++i) {
        // Titles run from C0000 to C0599 with a fixed width, so sorting them as text gives the
        // numeric order. The UUID ends in the same number in hex: clip 599 gets 000000000257.
        const QString title = QStringLiteral("C%1").arg(i, 4, 10, QLatin1Char('0'));
        const QString uuid = QStringLiteral("00000000-0000-0000-0000-%1").arg(i, 12, 16, QLatin1Char('0'));
        QByteArray text = model;
        text.replace("Qzx", title.toLatin1()).replace(modelUuid, uuid.toLatin1());
        // The frame count equals the clip's number, which ties each description to its title for
        // the check after the scan.
        text.replace("424242", QByteArray::number(i));
        touch(db + "/" + title + "-" + uuid + "/content.dbc", text);
        titles << title;
    }
    // The text breaks off inside a tag, so the description cannot be parsed.
    touch(db + "/broken-1/content.dbc", "<?xml version=\"1.0\"?>\n<DB><TITLE>x</TIT");
    QDir().mkpath(db + "/empty-folder");
    {
        myCDB c;
        KrvMedia &m = c.m_entry.m_media;
        m.title = "Korvel";
        m.enc_type = "MPEG2"; // not for a cinema database
        // Only the low byte of the start is used, so 0x7000 gives the bytes 0 to 15. That UUID
        // differs from the numbered ones.
        fillUuid(m.uuid, 0x7000);
        const QString folder = db + "/Korvel-" + uuidText(m.uuid);
        QDir().mkpath(folder);
        ASSERT_TRUE(c.writeNewContentDbc(folder, m));
    }

    CDbManager m(nullptr, nullptr, nullptr, nullptr, false);
    QString message;
    ASSERT_TRUE(m.loadDatabase(db, nullptr, nullptr, true, &message)) << message.toStdString();
    ASSERT_EQ(m.clipCount(), kClips);
    QStringList listedTitles;
    QStringList expectedOrder;
    // The scan keeps the order in which the directory returns its folders. The expected order is
    // therefore read unsorted as well, keeping just the numbered clips.
    for (const QString &name : QDir(db).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted))
        if (name.startsWith('C') && true)
            expectedOrder << db + "/" + name;
    QStringList folders;
    for (const myCDB *c : m.clips()) {
        listedTitles << c->m_entry.m_media.title;
        folders << c->m_entry.m_folder;
        // C0042 must have 42 frames. Anything else means that a worker's description ended up with
        // the wrong folder.
        EXPECT_EQ(c->m_entry.m_media.video_frames, c->m_entry.m_media.title.mid(1).toInt());
    }
    EXPECT_EQ(folders, expectedOrder);
    listedTitles.sort();
    EXPECT_EQ(listedTitles, titles);
    EXPECT_EQ(listText().count("<DB>"), kClips);

    // The list read back by another manager, and a second scan adds nothing.
    CDbManager reader(nullptr, nullptr, nullptr, nullptr, false);
    ASSERT_TRUE(reader.loadDatabase(db, nullptr, nullptr, false, &message)) << message.toStdString();
    EXPECT_EQ(reader.clipCount(), kClips);
    // The scan returns false because it found no new folder, not because of an error, so the clips
    // already held stay.
    EXPECT_FALSE(m.loadDatabase(db, nullptr, nullptr, true, &message));
    EXPECT_EQ(m.clipCount(), kClips);
}

// TavrelSchedule's and TavrelTransfer's manager opens only current
// databases and never scans or makes a lock file.
TEST_F(Db, ReducedFormOpensOnlyCurrentDatabasesAndNeverScans)
{
    clip("A", "JP2K FOR DCINEMA", 0x10);
    QString message;

    // Outdated: the operation ends with the type read, nothing else.
    writeType("DCP/PLX", 1);
    // Version 1 is outdated for a reduced manager. The load still returns true, so a caller has to
    // look at the folder or the clips to learn that nothing was opened.
    CDbManager old(nullptr, nullptr, nullptr, nullptr, false);
    old.setReducedForm(true);
    EXPECT_TRUE(old.loadDatabase(db, nullptr, nullptr, false, &message));
    EXPECT_EQ(old.dbType(), "DCP/PLX");
    EXPECT_TRUE(old.clips().isEmpty());
    EXPECT_NE(old.dbFolder(), db);
    EXPECT_FALSE(QFileInfo::exists(db + "/db_content.xml"));
    EXPECT_FALSE(QFileInfo::exists(db + "/db_content.lock"));

    // Current, rescan asked: still no scan and no list or lock file made.
    writeType("DCP/PLX", 4);
    CDbManager reduced(nullptr, nullptr, nullptr, nullptr, false);
    reduced.setReducedForm(true);
    // The rescan argument is true and a clip folder is waiting, yet no clip is taken in. The
    // folder is accepted as the current one.
    EXPECT_TRUE(reduced.loadDatabase(db, nullptr, nullptr, true, &message));
    EXPECT_EQ(reduced.dbFolder(), db);
    EXPECT_TRUE(reduced.clips().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(db + "/db_content.xml"));
    EXPECT_FALSE(QFileInfo::exists(db + "/db_content.lock"));

    // Once the main program has listed the clips, the reduced form reads them.
    CDbManager main(nullptr, nullptr, nullptr, nullptr, false);
    // This manager is in its full form, so its scan writes the list that the reduced reader
    // depends on.
    ASSERT_TRUE(main.loadDatabase(db, nullptr, nullptr, true, &message)) << message.toStdString();
    CDbManager reader(nullptr, nullptr, nullptr, nullptr, false);
    reader.setReducedForm(true);
    ASSERT_TRUE(reader.loadDatabase(db, nullptr, nullptr, false, &message)) << message.toStdString();
    EXPECT_EQ(reader.clipCount(), 1);
    EXPECT_FALSE(reader.isLocked());
}

TEST_F(Db, ReadLoadAndItsWarnings)
{
    writeType("DCP/PLX", 4);
    clip("A", "JP2K FOR DCINEMA", 0x10);
    CDbManager m(nullptr, nullptr, nullptr, nullptr, false);
    QString message;
    // A read load does not create the list. With no db_content.xml there is nothing to rename, so
    // the lock fails and the load with it.
    EXPECT_FALSE(m.loadDatabase(db, nullptr, nullptr, false, &message));
    EXPECT_EQ(message, "Warning: Failed to lock database xml file.");

    // A scan builds the list; the read then takes it in.
    EXPECT_TRUE(m.loadDatabase(db, nullptr, nullptr, true, &message));
    EXPECT_EQ(message, "");
    CDbManager r(nullptr, nullptr, nullptr, nullptr, false);
    ASSERT_TRUE(r.loadDatabase(db, nullptr, nullptr, false, &message));
    EXPECT_EQ(r.clipCount(), 1);
    // Reading stores the stamp of the list, so the manager's own load does not count as a foreign
    // change.
    EXPECT_FALSE(r.isDbListChanged());

    // Reloading the current folder with a scan and no new folder: false, the
    // list still written.
    QFile::remove(db + "/db_content.xml");
    // Here false means that no new clip was found. The missing list shows up again because the
    // scan writes it in any case.
    EXPECT_FALSE(r.loadDatabase(db, nullptr, nullptr, true, &message));
    EXPECT_TRUE(QFileInfo::exists(db + "/db_content.xml"));

    // A lock file left behind by a program that ended: a scan takes it over
    // once it is stale (a read does too, below).
    ASSERT_TRUE(QFile::rename(db + "/db_content.xml", db + "/db_content.lock"));
    // Shortens the age at which a lock without a holder counts as stale, so that the scan need not
    // wait long.
    r.setStaleLockMs(200);
    // The scan of a folder that is already open may return false when it adds nothing, so the held
    // clip is accepted as proof instead.
    EXPECT_TRUE(r.loadDatabase(db, nullptr, nullptr, true, &message) || r.clipCount() == 1);
    EXPECT_EQ(message, "Warning: The database xml file should not be locked (previous crash application ?)");
    EXPECT_FALSE(r.isLocked());
    EXPECT_TRUE(listText().contains(uuidFrom(0x10)));
}

TEST_F(Db, ScanWaitsForALiveHolder)
{
    writeType("DCP/PLX", 4);
    clip("A", "JP2K FOR DCINEMA", 0x10);
    // The list is whole and current but has no entries. Clip A can therefore only come from the
    // scan.
    touch(db + "/db_content.xml", "<DB_LIST><DB_VERSION>4</DB_VERSION></DB_LIST>");
    CDbManager holder(nullptr, nullptr, nullptr, nullptr, false);
    holder.setLocation(db);
    bool waited = false;
    ASSERT_TRUE(holder.lock(waited, 0));
    // The file is rewritten in place while the holder has it. Truncating keeps the same file, so a
    // lock on the open file is not lost as it would be by replacing it.
    touch(db + "/db_content.lock", "<DB_LIST><DB_VERSION>4</DB_VERSION></DB_LIST>\n");
    // The holder lets go on a second thread, since the load below blocks this one.
    std::thread release([&] {
        QThread::msleep(300);
        holder.unlock();
    });
    CDbManager m(nullptr, nullptr, nullptr, nullptr, false);
    QString message;
    QElapsedTimer t;
    t.start();
    const bool loaded = m.loadDatabase(db, nullptr, nullptr, true, &message);
    // Joining comes before the checks, so the holder has finished its unlock when the files are
    // examined.
    release.join();
    EXPECT_TRUE(loaded);
    // The other thread starts its 300 ms before the timer does, so the limit is set a little
    // lower.
    EXPECT_GE(t.elapsed(), 250);
    EXPECT_EQ(message, ""); // a live holder is waited for, not taken over
    EXPECT_EQ(m.clipCount(), 1);
    EXPECT_FALSE(QFileInfo::exists(db + "/db_content.lock"));
    EXPECT_TRUE(listText().contains(uuidFrom(0x10)));
}

// ---------------------------------------------------------------------------
// A lock file whose holder is gone: a program killed while it held the list.

// Two clips listed as a scan lists them, the first marked locked there.
QByteArray listTwoClips(CDbManager &m, const QString &db, const std::function<QString(const QString &, int)> &clip)
{
    // The clip maker is passed in as a function because this helper stands outside the fixture and
    // cannot reach its protected members.
    clip("A", 0x10);
    clip("B", 0x20);
    // The non-fatal checks are needed here, as a fatal GoogleTest assertion cannot be used in a
    // function that returns a value.
    EXPECT_TRUE(m.loadDatabase(db, nullptr, nullptr, true, nullptr));
    EXPECT_EQ(m.clipCount(), 2);
    EXPECT_TRUE(m.setItemLocked(uuidFrom(0x10), true));
    // Callers keep these bytes to see later whether the list came back unchanged.
    return slurp(db + "/db_content.xml");
}

const char *const kStaleWarning = "Warning: The database xml file should not be locked (previous crash application ?)";
const char *const kLockedWarning = "Warning: Cannot read database content because database xml file is locked";

// A stale time short enough to wait out; a lock file nobody has flocked is
// taken over only once it has not changed for that long.
constexpr int kShortStaleMs = 300;

// The fast reproduction: the list renamed to the lock, as a kill inside a
// rewrite leaves it. Once it is stale, the start-up load of every program
// (the main program's full form, the executor's and the transfer
// program's reduced one) takes it over and puts the list back as it was.
TEST_F(Db, ReadLoadTakesALockWithoutHolderOverAndRestoresTheList)
{
    writeType("DCP/PLX", 4);
    CDbManager scan(nullptr, nullptr, nullptr, nullptr, false);
    const QByteArray list = listTwoClips(scan, db, [this](const QString &t, int u) { return clip(t, "JP2K FOR DCINEMA", u); });
    for (const bool reduced : { false, true }) {
        SCOPED_TRACE(reduced ? "reduced form" : "full form");
        // Renaming by hand leaves a lock file that no process has open, which is the state after a
        // crash.
        ASSERT_TRUE(QFile::rename(db + "/db_content.xml", db + "/db_content.lock"));
        CDbManager m(nullptr, nullptr, nullptr, nullptr, false);
        m.setReducedForm(reduced);
        m.setStaleLockMs(kShortStaleMs);
        // The extra 100 ms takes the file's age clearly past the limit, so the load need not wait
        // by itself.
        QThread::msleep(kShortStaleMs + 100);
        QString message;
        EXPECT_TRUE(m.loadDatabase(db, nullptr, nullptr, false, &message));
        EXPECT_EQ(message, kStaleWarning);
        ASSERT_EQ(m.clipCount(), 2);
        EXPECT_FALSE(m.isLocked());
        // Equal bytes mean that the list was renamed back, not written anew from the clip folders.
        EXPECT_EQ(slurp(db + "/db_content.xml"), list) << "the list comes back as it was";
        // The order follows the directory, so A is found by its UUID.
        const myCDB *a = m.itemAt(0)->m_entry.m_uuid == uuidFrom(0x10) ? m.itemAt(0) : m.itemAt(1);
        EXPECT_TRUE(a->m_locked) << "a restored list keeps its LOCKED flags";
        EXPECT_FALSE(m.isDbListChanged());
    }
}

// A lock file that is no whole list (cut inside a rewrite, or the empty one
// a scan makes first) is rebuilt from the clip folders, by a start-up load
// and by the listing of a new clip alike.
TEST_F(Db, LockFileThatIsNoWholeListIsRebuiltFromTheClipFolders)
{
    writeType("DCP/PLX", 4);
    CDbManager scan(nullptr, nullptr, nullptr, nullptr, false);
    const QByteArray list = listTwoClips(scan, db, [this](const QString &t, int u) { return clip(t, "JP2K FOR DCINEMA", u); });
    // C is created after the list was saved, so no part of the old list can supply it. Its
    // presence at the end shows that the folders were read.
    const QString c = clip("C", "JP2K FOR DCINEMA", 0x30);
    const struct {
        const char *name;
        QByteArray lock;
    } cases[] = {
        { "cut inside its rewrite", list.left(list.size() / 2) },
        { "empty, as a scan begins", QByteArray() },
        { "not XML", QByteArray("\x01\x02garbage") },
    };
    // Each damaged lock file is met by two callers, a start-up load and a call that only wants to
    // list C. Both start from the same files, as the list is removed and the lock file written
    // again.
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        for (const bool listing : { false, true }) {
            SCOPED_TRACE(listing ? "listing a new clip" : "start-up load");
            QFile::remove(db + "/db_content.xml");
            ASSERT_TRUE(touch(db + "/db_content.lock", k.lock));
            CDbManager m(nullptr, nullptr, nullptr, nullptr, false);
            m.setReducedForm(true);
            m.setStaleLockMs(kShortStaleMs);
            QThread::msleep(kShortStaleMs + 100);
            if (listing) {
                m.setLocation(db);
                // Only C is named, but A and B have to be listed as well. The useless lock content
                // forces a full rebuild, where simply adding C would lose the other two.
                EXPECT_TRUE(m.addFolders({ c }));
            } else {
                QString message;
                EXPECT_TRUE(m.loadDatabase(db, nullptr, nullptr, false, &message));
                EXPECT_EQ(message, kStaleWarning);
                EXPECT_EQ(m.clipCount(), 3);
            }
            EXPECT_FALSE(m.isLocked());
            const QString text = listText();
            QDomDocument doc;
            // Parsing the result shows that no cut-off remainder of the lock file got into it.
            EXPECT_TRUE(doc.setContent(text)) << "a whole list again";
            for (int u : { 0x10, 0x20, 0x30 })
                EXPECT_TRUE(text.contains(uuidFrom(u))) << u;
        }
    }
}

// A holder that is alive keeps the lock however long it holds it: no load,
// no scan and no change takes it over; once it lets go, all of them work.
TEST_F(Db, ALiveHolderNeverLosesTheLock)
{
    writeType("DCP/PLX", 4);
    CDbManager scan(nullptr, nullptr, nullptr, nullptr, false);
    listTwoClips(scan, db, [this](const QString &t, int u) { return clip(t, "JP2K FOR DCINEMA", u); });
    // The holder has to be another process that stays alive, so its hold on the lock file is real
    // while this test tries to get past it.
    QProcess holder;
    holder.start(TAVREL_LOCKWORKER, { db, QStringLiteral("hold") });
    ASSERT_TRUE(holder.waitForReadyRead(20000));
    // The worker reports back once it has the lock. Starting earlier would let the loads find the
    // list free.
    ASSERT_EQ(holder.readLine().trimmed(), "held");
    // Long past the age after which a scan used to call a lock stale.
    QThread::msleep(300);
    const QByteArray held = slurp(db + "/db_content.lock");

    CDbManager m(nullptr, nullptr, nullptr, nullptr, false);
    // With a limit of 100 ms the file is already too old by age after the sleep above. What keeps
    // it from being taken is the live holder alone.
    m.setStaleLockMs(100);
    QString message;
    // The read load and the scan both fail but with different warnings, so a caller can tell which
    // of them was refused.
    EXPECT_FALSE(m.loadDatabase(db, nullptr, nullptr, false, &message));
    EXPECT_EQ(message, kLockedWarning);
    EXPECT_FALSE(m.loadDatabase(db, nullptr, nullptr, true, &message));
    EXPECT_EQ(message, "Warning: Failed to lock database xml file.");
    bool waited = false;
    EXPECT_FALSE(m.lock(waited, 300));
    EXPECT_TRUE(waited);
    EXPECT_FALSE(m.addFolders({ db + "/A-" + uuidFrom(0x10) }));
    // None of the refused calls may have written to the held file or put a new list beside it.
    EXPECT_EQ(slurp(db + "/db_content.lock"), held);
    EXPECT_FALSE(QFileInfo::exists(db + "/db_content.xml"));

    // Closing the worker's input tells it to let go and end normally.
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(20000));
    EXPECT_EQ(holder.exitCode(), 0);
    EXPECT_TRUE(m.loadDatabase(db, nullptr, nullptr, false, &message));
    EXPECT_EQ(message, "");
    EXPECT_EQ(m.clipCount(), 2);
}

// The real thing: a program killed with SIGKILL while it rewrites the list
// under the lock. The next start-up load finds the list whole again.
TEST_F(Db, KilledInsideTheRewriteTheListComesBack)
{
    writeType("DCP/PLX", 4);
    // Forty clips make the list longer, so the rewrite lasts longer and a kill has a better chance
    // to fall inside it. Their UUID starts run from 0x10 to 0x37.
    for (int i = 0; i < 40; ++i)
        clip(QStringLiteral("Clip%1").arg(i), "JP2K FOR DCINEMA", 0x10 + i);
    {
        CDbManager first(nullptr, nullptr, nullptr, nullptr, false);
        ASSERT_TRUE(first.loadDatabase(db, nullptr, nullptr, true, nullptr));
        ASSERT_EQ(first.clipCount(), 40);
    }
    // Whether the kill lands while the lock is held is a matter of timing. Up to 20 writers are
    // started, each killed after a different delay, until one leaves the lock file behind.
    bool inside = false;
    for (int attempt = 0; attempt < 20 && !inside; ++attempt) {
        QProcess writer;
        writer.start(TAVREL_LOCKWORKER, { db, QStringLiteral("rewrite") });
        ASSERT_TRUE(writer.waitForReadyRead(20000));
        ASSERT_EQ(writer.readLine().trimmed(), "rewriting");
        // The delay grows from 5 ms to 138 ms at the twentieth attempt, so the kills hit different
        // points of the work.
        QThread::msleep(5 + attempt * 7);
        // Waiting for the lock file puts the kill close to the start of a hold. The writer may
        // still let go in between, which is why the outcome is checked afterwards.
        while (!QFileInfo::exists(db + "/db_content.lock"))
            QThread::yieldCurrentThread();
        ::kill(pid_t(writer.processId()), SIGKILL);
        // The process has to be gone before the files are examined, since its open files and their
        // locks end with it.
        ASSERT_TRUE(writer.waitForFinished(20000));
        inside = QFileInfo::exists(db + "/db_content.lock");
    }
    ASSERT_TRUE(inside) << "never killed while it held the list";
    EXPECT_FALSE(QFileInfo::exists(db + "/db_content.xml"));

    CDbManager m(nullptr, nullptr, nullptr, nullptr, false);
    m.setStaleLockMs(kShortStaleMs);
    QThread::msleep(kShortStaleMs + 100);
    QString message;
    EXPECT_TRUE(m.loadDatabase(db, nullptr, nullptr, false, &message));
    EXPECT_EQ(message, kStaleWarning);
    // The count holds whether the kill left a whole list, which is put back, or a cut one, which
    // is rebuilt from the folders.
    EXPECT_EQ(m.clipCount(), 40);
    EXPECT_FALSE(m.isLocked());
    QDomDocument doc;
    EXPECT_TRUE(doc.setContent(listText()));
    for (int i = 0; i < 40; ++i)
        EXPECT_TRUE(listText().contains(uuidFrom(0x10 + i))) << i;
}

// A program that locks the list by the rename alone, as another
// installation sharing the database does: no flock marks it, and for 2.5 s
// it holds the list, then puts its own change back. A change and a scan
// wait for it and build on its list, a read load fails, a start-up load
// waits for it; none takes its lock file over.
TEST_F(Db, AHolderByTheRenameAloneKeepsTheLock)
{
    writeType("DCP/PLX", 4);
    const QString a = clip("A", "JP2K FOR DCINEMA", 0x10);
    const QString b = clip("B", "JP2K FOR DCINEMA", 0x20);
    QByteArray before;
    {
        // Prepares two lists: one with A alone, which every case starts from, and one with A and
        // B, which the other program puts back when it lets go. B in the final list is thus the
        // sign that its change survived.
        CDbManager m(nullptr, nullptr, nullptr, nullptr, false);
        m.setLocation(db);
        ASSERT_TRUE(m.addFolders({ a }));
        before = slurp(db + "/db_content.xml");
        // What the other program lists while it holds the list.
        ASSERT_TRUE(m.addFolders({ b }));
        ASSERT_TRUE(QFile::rename(db + "/db_content.xml", dir.filePath("peer.xml")));
        ASSERT_TRUE(touch(db + "/db_content.xml", before));
    }
    enum class Op { Change, Scan, Read, StartupLoad };
    const struct {
        const char *name;
        Op op;
    } cases[] = { { "change", Op::Change }, { "scan", Op::Scan }, { "read load", Op::Read },
        { "start-up load", Op::StartupLoad } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(touch(db + "/db_content.xml", before));
        // The stale time is left at its default here, and a hold of 2.5 s has to stay below it.
        CDbManager m(nullptr, nullptr, nullptr, nullptr, false);
        // The change works on a held record, so the clip has to be loaded while the list is still
        // free.
        if (c.op == Op::Change) {
            ASSERT_TRUE(m.loadDatabase(db, nullptr, nullptr, false, nullptr));
            ASSERT_EQ(m.clipCount(), 1);
        }
        QProcess holder;
        // The shell script renames the list to the lock name, reports, sleeps, copies the prepared
        // list over the lock file and renames it back. Every step is an ordinary file operation,
        // so nothing but the lock file's name and age shows that it is held.
        holder.start(QStringLiteral("/bin/sh"),
            { QStringLiteral("-c"),
                QStringLiteral("mv \"$1/db_content.xml\" \"$1/db_content.lock\" && echo held && sleep 2.5"
                               " && cp \"$2\" \"$1/db_content.lock\" && mv \"$1/db_content.lock\" \"$1/db_content.xml\""),
                QStringLiteral("sh"), db, dir.filePath("peer.xml") });
        ASSERT_TRUE(holder.waitForReadyRead(20000));
        ASSERT_EQ(holder.readLine().trimmed(), "held");
        QElapsedTimer t;
        t.start();
        QString message;
        bool done = false;
        switch (c.op) {
        case Op::Change:
            done = m.setItemLocked(uuidFrom(0x10), true);
            break;
        case Op::Scan:
            done = m.loadDatabase(db, nullptr, nullptr, true, &message);
            break;
        // The read load gives up while the script still sleeps, so the held file can be checked
        // here, before the other program writes its own list.
        case Op::Read:
            done = m.loadDatabase(db, nullptr, nullptr, false, &message);
            EXPECT_EQ(slurp(db + "/db_content.lock"), before) << "the held list was touched";
            EXPECT_FALSE(QFileInfo::exists(db + "/db_content.xml"));
            break;
        case Op::StartupLoad:
            done = m.loadWaitingForLock(db, nullptr, &message);
            break;
        }
        // The time is taken before waiting for the script, so that the script's remaining sleep
        // does not count as the manager's.
        const qint64 took = t.elapsed();
        ASSERT_TRUE(holder.waitForFinished(20000));
        EXPECT_EQ(holder.exitCode(), 0) << holder.readAllStandardError().toStdString();
        EXPECT_FALSE(QFileInfo::exists(db + "/db_content.lock"));
        const QString list = listText();
        EXPECT_TRUE(list.contains(uuidFrom(0x20))) << "the other program's change was lost";
        if (c.op == Op::Read) {
            EXPECT_FALSE(done);
            EXPECT_EQ(message, kLockedWarning);
            // Well below the 2.5 s of the hold, so the load did not wait for it.
            EXPECT_LT(took, 2000);
            EXPECT_EQ(slurp(db + "/db_content.xml"), slurp(dir.filePath("peer.xml")));
            continue;
        }
        EXPECT_TRUE(done);
        // The timer starts only after the script has reported, so slightly less than its 2.5 s may
        // be measured.
        EXPECT_GE(took, 2300) << "did not wait for the holder";
        EXPECT_EQ(message, "");
        if (c.op == Op::Change) {
            // Together with B found above, this shows that the change was made on the other
            // program's list and not on the one read before.
            EXPECT_TRUE(list.contains(QStringLiteral("<LOCKED>1</LOCKED>"))) << list.toStdString();
        } else {
            EXPECT_EQ(m.clipCount(), 2);
        }
    }
}

// A start-up load finds a lock file left a moment ago by a killed program:
// it waits until the lock is stale, takes it over and reads the list.
TEST_F(Db, StartupLoadWaitsForAFreshLockLeftBehindToGrowStale)
{
    writeType("DCP/PLX", 4);
    CDbManager scan(nullptr, nullptr, nullptr, nullptr, false);
    const QByteArray list = listTwoClips(scan, db, [this](const QString &t, int u) { return clip(t, "JP2K FOR DCINEMA", u); });
    ASSERT_TRUE(QFile::rename(db + "/db_content.xml", db + "/db_content.lock"));
    CDbManager m(nullptr, nullptr, nullptr, nullptr, false);
    // Long enough that the lock file, renamed just now, is still fresh when the load begins.
    m.setStaleLockMs(1000);
    QElapsedTimer t;
    t.start();
    QString message;
    EXPECT_TRUE(m.loadWaitingForLock(db, nullptr, &message));
    // The file's age began a moment before the timer, which is why the bound is 900 and not 1000.
    EXPECT_GE(t.elapsed(), 900);
    EXPECT_EQ(message, kStaleWarning);
    EXPECT_EQ(m.clipCount(), 2);
    EXPECT_FALSE(m.isLocked());
    // After the wait the list is put back as it was, with no entry rewritten.
    EXPECT_EQ(slurp(db + "/db_content.xml"), list);
}

// A program killed once its clip was whole, inside the rewrite that lists
// it: the lock file it left holds the list without that clip. Whoever takes
// the stale lock over lists the clip as well, a start-up load of either
// form and a change alike.
TEST_F(Db, ClipFinishedByAKilledHolderIsListedWhenItsLockIsTakenOver)
{
    writeType("DCP/PLX", 4);
    CDbManager scan(nullptr, nullptr, nullptr, nullptr, false);
    const QByteArray list = listTwoClips(scan, db, [this](const QString &t, int u) { return clip(t, "JP2K FOR DCINEMA", u); });
    // C is made after the list was saved, so it exists as a folder but has no entry, as if the
    // program had died just before listing it.
    const QString finished = clip("C", "JP2K FOR DCINEMA", 0x30);
    clip("Other", "MPEG2 FOR VESTALINE", 0x40); // not of this database's type
    enum class Op { FullLoad, ReducedLoad, Change };
    const struct {
        const char *name;
        Op op;
    } cases[] = { { "start-up load, full form", Op::FullLoad }, { "start-up load, reduced form", Op::ReducedLoad },
        { "change", Op::Change } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(db + "/db_content.xml");
        // Every case begins with the same lock file and no list, whatever the case before it
        // wrote.
        ASSERT_TRUE(touch(db + "/db_content.lock", list));
        CDbManager m(nullptr, nullptr, nullptr, nullptr, false);
        m.setStaleLockMs(kShortStaleMs);
        m.setReducedForm(c.op != Op::FullLoad);
        if (c.op == Op::Change) {
            // The executor started while the lock was fresh: its start-up
            // load failed, and its next change finds the lock stale.
            QString message;
            // The lock file was written a moment ago, so the read load must treat it as held and
            // leave it.
            EXPECT_FALSE(m.loadDatabase(db, nullptr, nullptr, false, &message));
            EXPECT_EQ(message, kLockedWarning);
            QThread::msleep(kShortStaleMs + 100);
            // The call names B, which is already in the list. C has to be added all the same, by
            // the takeover and not by the request.
            EXPECT_TRUE(m.addFolders({ db + "/B-" + uuidFrom(0x20) }));
        } else {
            QThread::msleep(kShortStaleMs + 100);
            QString message;
            EXPECT_TRUE(m.loadDatabase(db, nullptr, nullptr, false, &message));
            EXPECT_EQ(message, kStaleWarning);
            EXPECT_EQ(m.clipCount(), 3);
        }
        EXPECT_FALSE(m.isLocked());
        const QString text = listText();
        QDomDocument doc;
        EXPECT_TRUE(doc.setContent(text)) << "a whole list";
        // A load appends C just before the closing tag, so all the text up to there must match the
        // old list. The change is left out, because updating B moves its entry to the end.
        if (c.op != Op::Change)
            EXPECT_TRUE(text.startsWith(QString::fromLatin1(list.left(list.indexOf("</DB_LIST>")))))
                << "the entries there stay as they were";
        // Read back by another program: each clip once, the other type's none.
        CDbManager reader(nullptr, nullptr, nullptr, nullptr, false);
        ASSERT_TRUE(reader.loadDatabase(db, nullptr, nullptr, false, nullptr));
        QStringList uuids;
        for (const myCDB *r : reader.clips())
            uuids << r->m_entry.m_uuid;
        uuids.sort();
        // The sorted UUIDs show a clip listed twice as well as one left out, and that the MPEG2
        // clip was not taken into this database.
        EXPECT_EQ(uuids, QStringList({ uuidFrom(0x10), uuidFrom(0x20), uuidFrom(0x30) }));
        EXPECT_TRUE(reader.findByFolder(finished));
    }
}

// addFolders works on the list file only. The result is false if nothing was asked for or if any
// folder failed, but folders that could be read are listed nevertheless.
TEST_F(Db, AddFolders)
{
    writeType("DCP/PLX", 4);
    const QString a = clip("A", "JP2K FOR DCINEMA", 0x10);
    const QString b = clip("B", "JP2K FOR DCINEMA", 0x20);
    CDbManager m(nullptr, nullptr, nullptr, nullptr, false);
    m.setLocation(db);
    EXPECT_FALSE(m.addFolders({})); // creates the empty list, locks, unlocks
    EXPECT_TRUE(QFileInfo::exists(db + "/db_content.xml"));
    EXPECT_FALSE(m.isLocked());
    EXPECT_TRUE(m.addFolders({ a }));
    // The folder that does not exist makes the call return false, yet B ends up in the list.
    EXPECT_FALSE(m.addFolders({ b, db + "/nothing" }));
    EXPECT_FALSE(m.isLocked());
    EXPECT_TRUE(listText().contains(uuidFrom(0x10)));
    EXPECT_TRUE(listText().contains(uuidFrom(0x20)));
    // The manager has loaded nothing and the additions do not change that, so a caller that wants
    // these clips as records has to load or add them.
    EXPECT_TRUE(m.clips().isEmpty());
}

// Another program makes the first list, and may still hold its lock, just
// after this one found none: its entries stay and this one's are added.
TEST_F(Db, FirstListMadeMeanwhileIsKept)
{
    writeType("DCP/PLX", 4);
    const QString a = clip("A", "JP2K FOR DCINEMA", 0x10);
    const QString b = clip("B", "JP2K FOR DCINEMA", 0x20);
    // Runs once with the other program finished and once with it still holding the lock when this
    // manager goes on.
    for (const bool held : { false, true }) {
        QFile::remove(db + "/db_content.xml");
        CDbManager other(nullptr, nullptr, nullptr, nullptr, false);
        other.setLocation(db);
        std::thread release;
        bool fired = false;
        // The hook runs inside addFolders at the moment when no list was found, which makes a
        // narrow timing window repeatable.
        dbManagerSetFirstListHookForTesting([&] {
            // The other manager finds no list either and so enters the hook again from within. The
            // flag is set before that call, and the inner run returns at once.
            if (std::exchange(fired, true))
                return;
            ASSERT_TRUE(other.addFolders({ b }));
            if (held) {
                bool waited = false;
                ASSERT_TRUE(other.lock(waited, 0));
                // This manager waits for the lock on the test's thread, so the release has to come
                // from another one.
                release = std::thread([&] {
                    QThread::msleep(300);
                    other.unlock();
                });
            }
        });
        CDbManager m(nullptr, nullptr, nullptr, nullptr, false);
        m.setLocation(db);
        const bool added = m.addFolders({ a });
        // The hook refers to local variables of this loop pass and must be gone before they are.
        dbManagerSetFirstListHookForTesting({});
        // The thread was started only in the held case, and a joinable std::thread that is
        // destroyed ends the program.
        if (release.joinable())
            release.join();
        EXPECT_TRUE(fired);
        EXPECT_TRUE(added) << "held " << held;
        EXPECT_TRUE(listText().contains(uuidFrom(0x10))) << "held " << held;
        EXPECT_TRUE(listText().contains(uuidFrom(0x20))) << "held " << held;
        EXPECT_FALSE(QFileInfo::exists(db + "/db_content.lock")) << "held " << held;
    }
}

TEST_F(Db, LockFlagAndSave)
{
    writeType("DCP/PLX", 4);
    clip("A", "JP2K FOR DCINEMA", 0x10);
    QTreeWidget view;
    view.setColumnCount(11);
    CDbManager m(&view, nullptr, nullptr, nullptr, false);
    ASSERT_TRUE(m.loadDatabase(db, nullptr, nullptr, true, nullptr));
    // A UUID that no clip has is not an error: the call succeeds without a change.
    EXPECT_TRUE(m.setItemLocked("no-such-uuid", true));
    myCDB *c = m.itemAt(0);
    ASSERT_TRUE(m.setItemLocked(c->m_entry.m_uuid, true));
    // The flag set through the manager reaches the file at once, with no separate save.
    EXPECT_TRUE(listText().contains("<LOCKED>1</LOCKED>"));
    c->m_entry.m_media.priority = 42;
    QString error = "stale";
    // Saving writes the clip's description and its list entry and clears the lock flag set above.
    // The error text starts out filled, so success has to empty it.
    ASSERT_TRUE(m.saveItem(c, &error, nullptr)) << error.toStdString();
    EXPECT_EQ(error, "");
    EXPECT_TRUE(listText().contains("<LOCKED>0</LOCKED>"));
    EXPECT_TRUE(listText().contains("<PRIORITY>42</PRIORITY>"));
    EXPECT_TRUE(slurp(c->m_entry.m_dbcPath).contains("<PRIORITY>42</PRIORITY>"));
    // The manager stores the new stamp after its own write, so it does not take that write for a
    // foreign one.
    EXPECT_FALSE(m.isDbListChanged());
    EXPECT_FALSE(m.isLocked());
    // The row in the view follows the save without a reload.
    EXPECT_EQ(c->m_treeItem->text(7), "42");
    EXPECT_FALSE(m.saveItem(nullptr, &error, nullptr));
}

TEST_F(Db, UpdateItemFilesRenamesAndRecords)
{
    writeType("Z4_HD", 4);
    {
        myCDB c;
        ClipSpec s;
        // This encoding belongs to the Z4_HD type written above; another one would be left out by
        // the scan.
        s.encType = "JPEG 2000";
        s.videoName = "A.vid.mxf";
        s.withAudio = false;
        s.extraFiles = QStringList { "A.vid.mxf" };
        makeClip(db, s, c, 0x10);
    }
    CDbManager m(nullptr, nullptr, nullptr, nullptr, false);
    ASSERT_TRUE(m.loadDatabase(db, nullptr, nullptr, true, nullptr));
    ASSERT_EQ(m.clipCount(), 1);
    myCDB *c = m.itemAt(0);
    QString error;
    // The new title renames the folder and the file that begins with the old title, and the list
    // entry follows. The UUID stays, so the clip remains the same one: A.vid.mxf becomes B.vid.mxf
    // in a folder with the same ending.
    ASSERT_TRUE(m.updateItemFiles(c, "B", "", c->m_category, &error, false, nullptr)) << error.toStdString();
    EXPECT_TRUE(QFileInfo::exists(db + "/B-" + uuidFrom(0x10) + "/B.vid.mxf"));
    EXPECT_FALSE(QFileInfo::exists(db + "/A-" + uuidFrom(0x10)));
    EXPECT_TRUE(listText().contains("<TITLE>B</TITLE>"));
    // The entry is locked while its files are renamed, and a finished update has to clear that
    // flag again.
    EXPECT_TRUE(listText().contains("<LOCKED>0</LOCKED>"));
    EXPECT_FALSE(m.isLocked());
    // A refused title keeps the entry locked, as the failure leaves it.
    EXPECT_FALSE(m.updateItemFiles(c, "x/y", "", c->m_category, &error, false, nullptr));
    EXPECT_TRUE(error.startsWith("Error: "));
    // This is the manager's lock on the list file, which has to be released on the failure path
    // too.
    EXPECT_FALSE(m.isLocked());
}

// A list entry whose title leads out of the database: saving or rewriting
// that clip is refused and writes nothing, outside or in the list.
TEST_F(Db, ChangesRefuseAClipFolderOutsideTheDatabase)
{
    writeType("DCP/PLX", 4);
    const QString a = clip("A", "JP2K FOR DCINEMA", 0x10);
    {
        // A first manager creates a proper list, which is then altered by hand. Its scope ends
        // before that, so nothing of it is still at work on the files.
        CDbManager scan(nullptr, nullptr, nullptr, nullptr, false);
        ASSERT_TRUE(scan.loadDatabase(db, nullptr, nullptr, true, nullptr));
    }
    QByteArray text = slurp(db + "/db_content.xml");
    // The folder is derived from title and UUID, so this title leads from the database folder up
    // one level to the neighbouring victim folder.
    text.replace("<TITLE>A</TITLE>", "<TITLE>../victim</TITLE>");
    touch(db + "/db_content.xml", text);
    // A readable description there, so that nothing stops at reading it.
    const QString victim = dir.filePath("victim-" + uuidFrom(0x10));
    const QByteArray theirs = slurp(a + "/content.dbc");
    touch(victim + "/content.dbc", theirs);
    // The list of all files, taken after the setup, reveals any file that a refused change adds,
    // renames or deletes.
    const QStringList before = tree(dir.path());

    // Such an entry is no clip of the list.
    {
        CDbManager m(nullptr, nullptr, nullptr, nullptr, false);
        ASSERT_TRUE(m.loadDatabase(db, nullptr, nullptr, false, nullptr));
        EXPECT_EQ(m.clipCount(), 0);
    }

    using Change = std::function<bool(CDbManager &, myCDB *, QString *)>;
    // Both changes share one signature so that the same checks can run on each. The second keeps
    // the title and alters only the OID, so a refusal cannot be blamed on a new title.
    const std::pair<const char *, Change> changes[] = {
        { "saveItem", [](CDbManager &m, myCDB *c, QString *e) { return m.saveItem(c, e, nullptr); } },
        { "updateItemFiles",
            [](CDbManager &m, myCDB *c, QString *e) {
                return m.updateItemFiles(c, c->m_entry.m_media.title, "NEWOID", c->m_category, e, false, nullptr);
            } },
    };
    for (const auto &[name, change] : changes) {
        CDbManager m(nullptr, nullptr, nullptr, nullptr, false);
        ASSERT_TRUE(m.loadDatabase(db, nullptr, nullptr, false, nullptr));
        // A record that names that folder all the same, made by hand.
        myCDB record;
        // The record is read from the real clip and then redirected by title, folder and
        // description path together, so the three agree with one another and only the place is
        // wrong.
        ASSERT_TRUE(record.loadFolder(4, a));
        record.m_entry.m_media.title = "../victim";
        record.m_entry.m_folder = db + "/../victim-" + uuidFrom(0x10);
        record.m_entry.m_dbcPath = record.m_entry.m_folder + "/content.dbc";
        myCDB *c = &record;
        c->m_entry.m_media.priority = 42;
        QString error;
        EXPECT_FALSE(change(m, c, &error)) << name;
        EXPECT_TRUE(error.startsWith("Error: ")) << name << ": " << error.toStdString();
        // Contents are compared as well as names, since the list of files would not show a
        // description overwritten in place.
        EXPECT_EQ(slurp(victim + "/content.dbc"), theirs) << name;
        EXPECT_EQ(slurp(db + "/db_content.xml"), text) << name;
        EXPECT_EQ(tree(dir.path()), before) << name;
    }
}

TEST_F(Db, RemoveItemsDeletesOnlyFoldersInsideTheDatabase)
{
    writeType("DCP/PLX", 4);
    clip("A", "JP2K FOR DCINEMA", 0x10);
    clip("B", "JP2K FOR DCINEMA", 0x20);
    CDbManager m(nullptr, nullptr, nullptr, nullptr, false);
    ASSERT_TRUE(m.loadDatabase(db, nullptr, nullptr, true, nullptr));
    ASSERT_EQ(m.clipCount(), 2);
    // The order of a scan follows the directory, so A is looked up by its title.
    myCDB *a = m.itemAt(0)->m_entry.m_media.title == "A" ? m.itemAt(0) : m.itemAt(1);
    const QString aFolder = a->m_entry.m_folder;

    // An entry whose title would lead outside the database is no clip's
    // entry: nothing is deleted for it.
    touch(dir.filePath("outside/keep.txt"));
    QByteArray text = slurp(db + "/db_content.xml");
    myCDB *b = m.itemAt(0) == a ? m.itemAt(1) : m.itemAt(0);
    // Only the list file is altered. The record of B in memory still has its proper folder, so
    // what is deleted is decided by the entry in the file.
    text.replace("<TITLE>B</TITLE>", "<TITLE>../outside</TITLE>");
    touch(db + "/db_content.xml", text);
    QList<myCDB *> list { a, b };
    QString error;
    EXPECT_TRUE(m.removeItems(list, &error, nullptr));
    EXPECT_EQ(error, "");
    // Clips that were removed are taken out of the caller's list, as their records no longer
    // exist. What remains in it was not deleted and can still be used.
    EXPECT_EQ(list, QList<myCDB *> { b });
    EXPECT_FALSE(QFileInfo::exists(aFolder));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("outside/keep.txt")));
    EXPECT_EQ(m.clipCount(), 1);
    EXPECT_FALSE(m.isLocked());
    EXPECT_FALSE(listText().contains(uuidFrom(0x10)));

    // A clip without an entry stays, and the call succeeds.
    myCDB stray;
    stray.m_entry.m_uuid = "11111111-1111-1111-1111-111111111111";
    QList<myCDB *> strays { &stray };
    EXPECT_TRUE(m.removeItems(strays, &error, nullptr));
    EXPECT_EQ(strays.size(), 1);

    // An old list version fails and unlocks.
    touch(db + "/db_content.xml", "<DB_LIST><DB_VERSION>3</DB_VERSION></DB_LIST>");
    EXPECT_FALSE(m.removeItems(strays, &error, nullptr));
    EXPECT_TRUE(error.startsWith("Error: "));
    EXPECT_FALSE(m.isLocked());
    QList<myCDB *> empty;
    // With nothing to remove the call succeeds, although the list on disk still has the version
    // refused a moment ago.
    EXPECT_TRUE(m.removeItems(empty, &error, nullptr));
}

// The list view is the manager's parent: deleting it deletes its model and
// rows first and the manager after them. Deleting the manager first takes
// its rows out of the view that stays.
TEST_F(Db, DestroyedWithItsView)
{
    writeType("DCP/PLX", 4);
    clip("A", "JP2K FOR DCINEMA", 0x10);
    clip("B", "JP2K FOR DCINEMA", 0x20);
    // Both orders of destruction are run with the thumbnail job just started, so its thread has to
    // end cleanly whichever object goes first.
    for (const bool viewFirst : { true, false }) {
        auto *view = new QTreeWidget();
        view->setColumnCount(11);
        auto *m = new CDbManager(view, nullptr, nullptr, nullptr, false);
        m->setShowThumbnails(true);
        ASSERT_TRUE(m->loadDatabase(db, nullptr, nullptr, true, nullptr));
        ASSERT_EQ(view->topLevelItemCount(), 2);
        m->startPixmapJob();
        // The guarded pointer becomes null when the manager is destroyed, which shows that
        // deleting the view has deleted it too.
        QPointer<CDbManager> guard(m);
        if (viewFirst) {
            delete view;
            EXPECT_TRUE(guard.isNull());
        } else {
            delete m;
            // The view outlives the manager here, so rows left in it would refer to clips that are
            // gone.
            EXPECT_EQ(view->topLevelItemCount(), 0);
            delete view;
        }
    }
}

// The thumbnail reader lives as long as the list; the global pool stays free
// for the painting that borrows its threads.
TEST_F(Db, PixmapJobLeavesTheGlobalPoolFree)
{
    writeType("DCP/PLX", 4);
    clip("A", "JP2K FOR DCINEMA", 0x10);
    QThreadPool *global = QThreadPool::globalInstance();
    const int before = global->maxThreadCount();
    // With a single thread in the pool, a thumbnail job that borrowed it would keep the probe from
    // running.
    global->setMaxThreadCount(1);
    QTreeWidget view;
    view.setColumnCount(11);
    {
        CDbManager m(&view, nullptr, nullptr, nullptr, false);
        m.setShowThumbnails(true);
        ASSERT_TRUE(m.loadDatabase(db, nullptr, nullptr, true, nullptr));
        m.startPixmapJob();
        // Gives the job time to start, as a probe that ran before it would prove nothing.
        QThread::msleep(50);
        QFuture<int> probe = QtConcurrent::run(global, [] { return 7; });
        // The deadline turns a blocked pool into a failed check instead of a test that hangs.
        QDeadlineTimer deadline(5000);
        while (!probe.isFinished() && !deadline.hasExpired())
            QThread::msleep(10);
        EXPECT_TRUE(probe.isFinished());
        // The job is ended before the result is fetched, because result waits without a limit for
        // a probe that has not run.
        m.waitPixmapJob();
        EXPECT_EQ(probe.result(), 7);
    }
    // The pool belongs to the whole process, so later tests would inherit the limit of one thread.
    global->setMaxThreadCount(before);
}

// ---------------------------------------------------------------------------
// The list of clips.

TEST_F(Db, ListLookups)
{
    writeType("DCP/PLX", 4);
    const QString one = clip("Clip1", "JP2K FOR DCINEMA", 0x10);
    clip("Clip10", "JP2K FOR DCINEMA", 0x20);
    CDbManager m(nullptr, nullptr, nullptr, nullptr, false);
    ASSERT_TRUE(m.loadDatabase(db, nullptr, nullptr, true, nullptr));
    // An index outside the list gives null at either end; 2 is just past the two clips.
    EXPECT_EQ(m.itemAt(2), nullptr);
    EXPECT_EQ(m.itemAt(-1), nullptr);
    myCDB *c1 = m.findByFolder(one);
    // The titles Clip1 and Clip10 share a beginning, so a lookup that matched only part of the
    // path could return the wrong clip.
    ASSERT_NE(c1, nullptr);
    EXPECT_EQ(c1->m_entry.m_media.title, "Clip1");
    EXPECT_EQ(m.findByFolder(db + "/Clip"), nullptr); // whole paths only
    EXPECT_TRUE(m.containsTitle("Clip10"));
    EXPECT_TRUE(m.containsUuid(uuidFrom(0x20)));
    c1->m_entry.m_oid = "AB12    ";
    QString oid = "AB12";
    // The search text is filled with blanks to eight characters before comparing and handed back
    // in that form: AB12 returns with four blanks added.
    EXPECT_TRUE(m.containsOid(oid));
    EXPECT_EQ(oid, "AB12    ");
    // Nine characters are too many for an OID, so nothing matches and the text comes back
    // unaltered.
    QString longOid = "ABCDEFGHI";
    EXPECT_FALSE(m.containsOid(longOid));
    EXPECT_EQ(longOid, "ABCDEFGHI");
    EXPECT_TRUE(m.hasNoSelection());
    // A folder that is already held is refused, so no clip is listed twice.
    EXPECT_FALSE(m.addClipFolder(one));

    c1->m_entry.m_media.generated_from = "/src/a.mov";
    // The source file and the encoding both have to match, as one source may be converted to
    // several encodings.
    EXPECT_TRUE(m.containsGeneratedFrom("/src/a.mov", "JP2K FOR DCINEMA"));
    EXPECT_FALSE(m.containsGeneratedFrom("/src/a.mov", "MPEG2"));
    // With its folder gone, the clip no longer counts as made from that source. The lookup also
    // drops its record, so it changes the list and pointers to that clip end here.
    removePath(one);
    EXPECT_FALSE(m.containsGeneratedFrom("/src/a.mov", "JP2K FOR DCINEMA"));
    EXPECT_EQ(m.clipCount(), 1);
}

TEST_F(Db, KorvelCategoriesFromClips)
{
    CDbManager m(nullptr, nullptr, nullptr, nullptr, false);
    ASSERT_TRUE(m.writeDbTypeXml(db + "/DB_type.xml", "Korvel", -1)); // the current layout
    m.setDbType("Korvel");
    m.resetFilterLists();
    // A Korvel database has no fixed categories, so the list is empty until clips bring their own.
    EXPECT_TRUE(m.categoryList().isEmpty());
    EXPECT_EQ(m.formatList(), (QStringList { "All", "MPEG2" }));
    ASSERT_TRUE(m.addClipFolder(clip("A", "MPEG2", 0x10, "trailer")));
    ASSERT_TRUE(m.addClipFolder(clip("B", "MPEG2", 0x20, "trailer")));
    EXPECT_FALSE(m.addClipFolder(clip("C", "JP2K FOR DCINEMA", 0x30)));
    // The category shared by A and B appears once, and C, whose encoding does not fit, adds
    // nothing.
    EXPECT_EQ(m.categoryList(), QStringList { "trailer" });
}

// ---------------------------------------------------------------------------
// List view and filters.

TEST_F(Db, FilterListsPerType)
{
    // One manager goes through all the types in turn, so each reset has to replace the lists of
    // the type before it and not add to them.
    CDbManager m(nullptr, nullptr, nullptr, nullptr, false);
    const QStringList ten { "feature", "trailer", "test", "teaser", "rating", "advertisement", "short",
        "transitional", "psa", "policy" };
    struct Case {
        const char *type;
        QStringList formats;
        bool categories;
    } cases[] = {
        { "DCP/PLX",
            { "All", "JP2K FOR DCINEMA (Smpte)", "JP2K FOR DCINEMA (Interop)", "MPEG2 FOR DCINEMA (Interop)",
                "H264 FOR DCINEMA (Interop)" },
            true },
        { "Vestaline",
            { "All", "MPEG2 FOR VESTALINE (Interop)", "H264 FOR VESTALINE (Interop)", "VC-1 FOR VESTALINE (Interop)" },
            true },
        { "Z4_UNCOMPRESSED", { "All", "UNCOMP" }, false },
        { "Z4_HD", { "All", "JPEG 2000" }, false },
        { "QRT", { "All", "JPEG 2000 FOR QRT" }, true },
        { "Korvel", { "All", "MPEG2" }, false },
        { "other", { "All", "MPEG2" }, true },
    };
    for (const Case &k : cases) {
        // The last row is an unknown type: it gets the formats of Korvel but, unlike Korvel, the
        // ten fixed categories.
        m.setDbType(k.type);
        m.resetFilterLists();
        EXPECT_EQ(m.formatList(), k.formats) << k.type;
        EXPECT_EQ(m.categoryList(), k.categories ? ten : QStringList()) << k.type;
    }
}

TEST_F(Db, FilterEdgeCases)
{
    CDbManager m(nullptr, nullptr, nullptr, nullptr, false);
    myCDB c;
    KrvMedia &med = c.m_entry.m_media;
    // Sets the type and a complete filter on each call, so no condition is carried over from an
    // earlier check. An empty text means no condition.
    auto passes = [&](const char *type, const QString &cat, const QString &prio, const QString &fmt,
                      const QString &dmin, const QString &dmax, const QString &since) {
        m.setDbType(type);
        m.applyFilter(cat, prio, fmt, dmin, dmax, since);
        return m.matchesFilter(&c);
    };
    med.enc_type = "JP2K FOR DCINEMA";
    // A packaging format of 1 matches Smpte. The 2 set further down matches neither of the two
    // names, so such a clip appears under no packaging filter.
    med.packaging_format = 1;
    EXPECT_TRUE(passes("DCP/PLX", "", "", "JP2K FOR DCINEMA (Smpte)", "", "", ""));
    EXPECT_FALSE(passes("DCP/PLX", "", "", "JP2K FOR DCINEMA (Interop)", "", "", ""));
    med.packaging_format = 2;
    EXPECT_FALSE(passes("DCP/PLX", "", "", "JP2K FOR DCINEMA (Smpte)", "", "", ""));
    EXPECT_FALSE(passes("DCP/PLX", "", "", "JP2K FOR DCINEMA (Interop)", "", "", ""));
    med.enc_type = "VC-1 FOR VESTALINE";
    // The packaging format is still 2 here, so for Vestaline it plays no part in the match despite
    // the suffix; the encoding decides.
    EXPECT_TRUE(passes("Vestaline", "", "", "VC-1 FOR VESTALINE (Interop)", "", "", ""));
    EXPECT_FALSE(passes("Vestaline", "", "", "H264 FOR VESTALINE (Interop)", "", "", ""));
    // A format that Vestaline does not know sets no condition, just like All or an empty text.
    EXPECT_TRUE(passes("Vestaline", "", "", "something", "", "", ""));
    EXPECT_TRUE(passes("Vestaline", "All", "", "All", "", "", ""));
    c.m_category = "trailer";
    EXPECT_FALSE(passes("Vestaline", "feature", "", "", "", "", ""));

    med.priority = 100;
    EXPECT_TRUE(passes("Korvel", "", "100", "", "", "", ""));
    // One below the limit fails, while exactly 100 passed.
    med.priority = 99;
    EXPECT_FALSE(passes("Korvel", "", "100", "", "", "", ""));

    // The filter runs from 00:01:00 to 00:02:00, with the upper end included to the frame:
    // 00:02:00:00 passes and one frame more does not. 00:00:59:24 is one frame short of the
    // minimum second. Unknown passes any range, whereas NA fails once a range is set.
    struct D {
        const char *duration;
        bool pass;
    } durations[] = { { "00:02:00:00", true }, { "00:02:00:01", false }, { "00:00:59:24", false },
        { "Unknown", true }, { "NA", false }, { "00:01:30:10", true } };
    for (const D &d : durations) {
        c.m_entry.m_durationDesc = d.duration;
        EXPECT_EQ(passes("Korvel", "", "", "", "00:01:00", "00:02:00", ""), d.pass) << d.duration;
    }
    // With no duration limits even NA passes, so the date alone decides the two checks below.
    c.m_entry.m_durationDesc = "NA";
    c.m_entry.m_lastModified = "2026/05/10 12:00:00";
    // The day itself is included, so a change at noon passes a filter for the same date and fails
    // one for the next.
    EXPECT_TRUE(passes("Korvel", "", "", "", "", "", "2026/05/10"));
    EXPECT_FALSE(passes("Korvel", "", "", "", "", "", "2026/05/11"));
}

TEST_F(Db, RowTexts)
{
    QTreeWidget view;
    view.setColumnCount(11);
    CDbManager m(&view, nullptr, nullptr, nullptr, false);
    m.setDbType("Vestaline");
    auto owned = std::make_unique<myCDB>();
    // The manager takes ownership with appendItem. The plain pointer stays valid because the
    // record itself is not moved, only its owner.
    myCDB *c = owned.get();
    KrvMedia &med = c->m_entry.m_media;
    med.title = "T";
    med.enc_type = "MPEG2 FOR VESTALINE";
    med.packaging_format = 0;
    med.dual3d = 1;
    c->m_entry.m_videoDesc = "1080 25p";
    c->m_entry.m_audioDesc = "AC3, 48 kHz, 6 track(s)";
    c->m_entry.m_invalidReason = " ";
    m.appendItem(std::move(owned));
    QTreeWidgetItem *row = c->m_treeItem;
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text(1), "T");
    // The words after the format's own name are dropped in a Vestaline row, which leaves the blank
    // before the line break. A packaging format of 0 reads Interop.
    EXPECT_EQ(row->text(2), "MPEG2 \nInterop");
    // The 3D mark comes from dual3d and is put before the stored description.
    EXPECT_EQ(row->text(4), "3D 1080 25p");
    // The track count at the end is left out of the row.
    EXPECT_EQ(row->text(5), "AC3, 48 kHz");
    // A reason of a single blank is shown as an empty cell.
    EXPECT_EQ(row->text(10), "");
    EXPECT_FALSE(row->flags() & Qt::ItemIsEnabled); // thumbnail not read yet
    c->m_thumbnailLoaded = true;
    m.refreshItem(c);
    // A row can be used only once its thumbnail has been read and while its clip is not locked;
    // the next step locks it and loses that again.
    EXPECT_TRUE(row->flags() & Qt::ItemIsEnabled);
    c->m_locked = true;
    m.refreshItem(c);
    EXPECT_FALSE(row->flags() & Qt::ItemIsEnabled);
    c->m_entry.m_valid = false;
    c->m_entry.m_invalidReason = "File x is missing.";
    m.refreshItem(c);
    // The pale red in column 3 marks a clip that is not valid, with the reason in column 10.
    EXPECT_EQ(row->background(3).color(), QColor(255, 128, 128));
    EXPECT_EQ(row->text(10), "File x is missing.");

    m.setDbType("DCP/PLX");
    med.enc_type = "JP2K FOR DCINEMA";
    med.packaging_format = 1;
    // Applying a filter, even an empty one, rewrites the rows and headers. Changing the type alone
    // would leave the old texts standing.
    m.applyFilter("", "", "", "", "", "");
    EXPECT_EQ(row->text(2), "JP2K FOR DCINEMA\nSmpte");
    EXPECT_EQ(view.headerItem()->text(2), "Format");
    m.setDbType("QRT");
    m.applyFilter("", "", "", "", "", "");
    // A QRT database hides column 6 and shows IDs in column 2, so the header changes from Format
    // to ID.
    EXPECT_TRUE(view.isColumnHidden(6));
    EXPECT_EQ(view.headerItem()->text(2), "ID");

    // A thumbnail of an earlier load changes no row.
    c->m_locked = false;
    // The record is valid again but its row is not refreshed, so it is still red. The colour thus
    // shows whether the calls below touched the row.
    c->m_entry.m_valid = true;
    m.on_read_pixmap_done(c, m.loadCount() - 1);
    EXPECT_EQ(row->background(3).color(), QColor(255, 128, 128));
    // The completion that carries the current load number is accepted and redraws the row in
    // white.
    m.on_read_pixmap_done(c, m.loadCount());
    EXPECT_EQ(row->background(3).color(), QColor(255, 255, 255));
}

// ---------------------------------------------------------------------------
// Thumbnail job.

TEST_F(Db, ThumbnailJobReadsEveryClipOnceAndSurvivesReloads)
{
    writeType("DCP/PLX", 4);
    // Starts of 0x10, 0x20 and on to 0x60 keep the bytes of the six UUIDs apart.
    for (int i = 0; i < 6; ++i)
        clip(QString("C%1").arg(i), "JP2K FOR DCINEMA", 0x10 * (i + 1));
    QTreeWidget view;
    view.setColumnCount(11);
    CDbManager m(&view, nullptr, nullptr, nullptr, false);
    ASSERT_TRUE(m.loadDatabase(db, nullptr, nullptr, true, nullptr));
    // Counts one signal per thumbnail read, so it shows a clip that was skipped or read twice.
    QSignalSpy done(&m, &CDbManager::read_pixmap_done);
    m.startPixmapJob();
    m.startPixmapJob(); // the first one stops; one job runs
    EXPECT_TRUE(waitFor([&] { return done.count() >= 6; }, 20000));
    // Exactly six, although the job was started twice: the one that was stopped must not report
    // clips that its successor reads again.
    EXPECT_EQ(done.count(), 6);
    // The rows follow once the queued completions reach this thread.
    EXPECT_TRUE(waitFor(
        [&] {
            // A row is enabled only after its completion was handled on this thread, which needs
            // the event loop that waitFor runs.
            for (myCDB *c : m.clips())
                if (!(c->m_treeItem->flags() & Qt::ItemIsEnabled))
                    return false;
            return true;
        },
        20000));
    for (myCDB *c : m.clips())
        EXPECT_TRUE(c->m_thumbnailLoaded);
    // Reloads and removals while the job runs.
    for (int round = 0; round < 5; ++round) {
        // An empty path reloads the folder that is already open.
        ASSERT_TRUE(m.loadDatabase(QString(), nullptr, nullptr, false, nullptr));
        // Six clips and five rounds leave one at the end, so last has a clip to return in every
        // round.
        QList<myCDB *> one { m.clips().last() };
        QString error;
        m.removeItems(one, &error, nullptr);
        // Running the event loop delivers completions that were queued before the removal. They
        // may belong to a clip that no longer exists and have to be passed over.
        QTest::qWait(30);
    }
    m.waitPixmapJob();
    // Once the wait returns, neither flag may remain set, as a leftover cancel mark would stop the
    // next job.
    EXPECT_FALSE(m.isPixmapJobRunning());
    EXPECT_FALSE(m.isPixmapJobCancelled());
}

} // namespace

namespace
{

TEST_F(Db, ListRowsPicture)
{
    // Under a real display (xvfb-run) the rows are saved for a look.
    const QByteArray shots = qgetenv("TAVREL_SCREENSHOT_DIR");
    QTreeWidget view;
    // Here the rows are filled from records made by hand, with no scan, no type file and no
    // descriptions on disk.
    view.setColumnCount(11);
    view.setHeaderLabels({ "", "Title", "ID", "Duration", "Video", "Audio", "Timecode", "Priority", "Category",
        "Modified", "Reason" });
    view.resize(1100, 200);
    CDbManager m(&view, nullptr, nullptr, nullptr, false);
    m.setDbType("DCP/PLX");
    m.setShowThumbnails(true);
    for (int i = 0; i < 2; ++i) {
        const QString folder = db + QString("/c%1").arg(i);
        QImage img(480, 270, QImage::Format_RGB32);
        img.fill(i ? Qt::darkCyan : Qt::darkYellow);
        QDir().mkpath(folder);
        // The image is stored under the thumbnail name that the record gets below, inside its
        // folder, which is where loadThumbnail has to find it.
        img.save(folder + "/v.mxf.png");
        auto c = std::make_unique<myCDB>();
        c->m_entry.m_folder = folder;
        c->m_thumbnailName = "v.mxf.png";
        c->m_entry.m_media.title = QString("Clip %1").arg(i);
        c->m_entry.m_media.enc_type = "JP2K FOR DCINEMA";
        // The loop number switches several fields at once: row 0 is a valid Interop clip in 2D,
        // row 1 an invalid Smpte clip in 3D with a reason.
        c->m_entry.m_media.packaging_format = i;
        c->m_entry.m_media.dual3d = i;
        c->m_entry.m_durationDesc = "00:01:00:00";
        c->m_entry.m_videoDesc = "2K 24p, JPEG 2000 125 Mbs 12 bits";
        c->m_entry.m_audioDesc = "AC3, 48 kHz, 6 track(s)";
        c->m_entry.m_media.video_fps = 24;
        c->m_entry.m_valid = i == 0;
        c->m_entry.m_invalidReason = i ? "File v.mxf is missing." : "";
        // Loading the image directly, before the clip is added, avoids the background job, so the
        // rows are complete when they are shown.
        c->loadThumbnail();
        m.appendItem(std::move(c));
    }
    m.applyFilter("", "", "", "", "", "");
    view.show();
    // The window has to be on screen before it is grabbed, or the picture could be taken before
    // the first painting.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_EQ(m.itemAt(1)->m_treeItem->text(4), "3D 2K 24p, JPEG 2000 125 Mbs 12 bits");
    // Without the environment variable no picture is written, and the test ends with the text
    // check above.
    if (!shots.isEmpty()) {
        EXPECT_TRUE(view.grab().save(QString::fromLocal8Bit(shots) + "/dblist.png"));
    }
}

} // namespace

} // namespace dbmanager_test_unit
