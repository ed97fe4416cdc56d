/*
 * Checks the clip record myCDB apart from folder upgrades: defaults, thumbnail, reading and
 * writing content.dbc, import of conversion results and the merge rules. The writer is compared
 * with a golden file, and the same file is read back field by field, so both directions are tied
 * to one format. Reader tests mostly feed XML text straight to parseContentDbc, without a disk.
 * Conversion tests hand a KrvMedia to writeNewContentDbc, which fills in the texts and may also
 * lower the frame counts of the object passed in.
 */
#include "cdb_testutil.h"
#include "clipdb/cdb.h"
#include "settings/utils.h"
#include "testutil.h"

#include <QDateTime>
#include <QDomDocument>
#include <QImage>
#include <QSysInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ctime>
#include <functional>

namespace cdb_record_test_unit {

using namespace cdbtest;
using tavrel::test::dataPath;
using tavrel::test::firstDifference;

namespace
{

// Read from the clock the records use (time(), which may lag a precise
// reading by a tick), so that a second boundary never falls between them.
QString nowText()
{
    return QDateTime::fromSecsSinceEpoch(std::time(nullptr)).toString("yyyy/MM/dd hh:mm:ss");
}

TEST(ClipRecord, NewRecordDefaults)
{
    // The clock is read before and after the constructor. If a second passes in between, the
    // record may hold either time, so both are accepted below.
    const QString before = nowText();
    myCDB c;
    const QString after = nowText();
    EXPECT_EQ(c.m_category, "feature");
    EXPECT_EQ(c.m_featureTitle, "Undefined");
    EXPECT_EQ(c.m_creator, QSysInfo::machineHostName());
    EXPECT_EQ(c.m_issuer, "Tavrel 5.2.11");
    EXPECT_TRUE(c.m_issueDate == before || c.m_issueDate == after);
    EXPECT_TRUE(c.m_entry.m_lastModified == before || c.m_entry.m_lastModified == after);
    EXPECT_EQ(c.m_entry.m_durationDesc, "NA");
    EXPECT_EQ(c.m_entry.m_videoDesc, "Unknown");
    EXPECT_EQ(c.m_entry.m_audioDesc, "No audio");
    EXPECT_TRUE(c.m_entry.m_valid);
    EXPECT_TRUE(c.m_expanded);
    EXPECT_FALSE(c.m_selected || c.m_locked || c.m_thumbnailLoaded);
    EXPECT_EQ(c.m_treeItem, nullptr);
    EXPECT_EQ(c.m_entry.m_media.priority, 100);
    EXPECT_EQ(c.m_entry.m_media.video_standard, -1);

    // Two records made one after the other must differ in all three UUIDs. Package file names
    // contain the CPL and PKL UUIDs, so repeated values would give different clips the same names.
    myCDB d;
    EXPECT_NE(c.m_entry.m_media.uuid, d.m_entry.m_media.uuid);
    EXPECT_NE(c.m_entry.m_media.cpl_uuid, d.m_entry.m_media.cpl_uuid);
    EXPECT_NE(c.m_entry.m_media.pkl_uuid, d.m_entry.m_media.pkl_uuid);
}

struct ThumbCase {
    const char *name;
    int width, height; // 0: no file
    int expectW, expectH;
};

void PrintTo(const ThumbCase &c, std::ostream *os)
{
    *os << c.name;
}

class Thumbnail : public ::testing::TestWithParam<ThumbCase>
{
};

// The picture is scaled with its proportions kept. 480x270 is reduced to height 45, giving
// 480*45/270 = 80 wide, and 480x540 gives 40 wide. The 240 pixel wide picture is brought to width
// 45 instead, and 135*45/240 = 25.3 becomes 25. Without a file a 45x45 picture is used.
TEST_P(Thumbnail, ScaledToTheListHeight)
{
    const ThumbCase &t = GetParam();
    QTemporaryDir dir;
    myCDB c;
    c.m_entry.m_folder = dir.path();
    c.m_thumbnailName = "v.m2v.png";
    if (t.width) {
        QImage img(t.width, t.height, QImage::Format_RGB32);
        img.fill(Qt::green);
        ASSERT_TRUE(img.save(dir.filePath("v.m2v.png")));
    }
    c.loadThumbnail();
    EXPECT_TRUE(c.m_thumbnailLoaded);
    EXPECT_EQ(c.m_thumbnail.size(), QSize(t.expectW, t.expectH));
}

INSTANTIATE_TEST_SUITE_P(Clip, Thumbnail,
    ::testing::Values(ThumbCase { "w240", 240, 135, 45, 25 }, ThumbCase { "w480", 480, 270, 80, 45 },
        ThumbCase { "w480tall", 480, 540, 40, 45 }, ThumbCase { "nofile", 0, 0, 45, 45 }),
    [](const auto &info) { return std::string(info.param.name); });

// The 3D mark must appear on a picture loaded from disk and also on the one used when there is no
// file. The first round writes v.png and the second deletes it, so the order true, false matters.
TEST(ClipRecord, StereoscopicThumbnailCarriesTheMarkBottomLeft)
{
    QTemporaryDir dir;
    for (bool withFile : { true, false }) {
        myCDB c;
        c.m_entry.m_folder = dir.path();
        c.m_thumbnailName = "v.png";
        if (withFile) {
            QImage img(480, 270, QImage::Format_RGB32);
            img.fill(Qt::black);
            ASSERT_TRUE(img.save(dir.filePath("v.png")));
        } else {
            QFile::remove(dir.filePath("v.png"));
        }
        c.m_entry.m_media.dual3d = 1;
        c.loadThumbnail();
        const QImage &t = c.m_thumbnail;
        ASSERT_FALSE(t.isNull());
        // The mark is a compiled-in Qt resource. If the resource is not linked into the test
        // program the image is null, and the next check stops the test with a clear cause.
        const QImage mark(":/images/3D.png");
        ASSERT_FALSE(mark.isNull());
        // The mark's red background shows at the bottom-left corner; the
        // top-right corner keeps the thumbnail.
        const QColor corner = t.pixelColor(0, t.height() - 1);
        // Red and green are compared with limits rather than exact values, which leaves room for
        // small colour differences.
        EXPECT_GT(corner.red(), 180) << withFile;
        EXPECT_LT(corner.green(), 80) << withFile;
        // The pixel one mark height up on the left edge has the same colour as the corner, so the
        // mark starts at x = 0 and ends on the bottom row.
        EXPECT_EQ(t.pixelColor(0, t.height() - mark.height()).rgb(), corner.rgb());
        EXPECT_NE(t.pixelColor(t.width() - 1, 0).rgb(), corner.rgb());
    }
}

// A file that exists but cannot be decoded is handled differently from a missing one: the picture
// stays null and no 45x45 substitute is made. The loaded flag is set all the same, and drawing the
// 3D mark has to cope with the null picture.
TEST(ClipRecord, UnreadableThumbnailKeepsThePictureAndMarksLoaded)
{
    QTemporaryDir dir;
    touch(dir.filePath("bad.png"), "not a picture");
    myCDB c;
    c.m_entry.m_folder = dir.path();
    c.m_thumbnailName = "bad.png";
    c.m_entry.m_media.dual3d = 1; // nothing to mark: still usable
    c.loadThumbnail();
    EXPECT_TRUE(c.m_thumbnailLoaded);
    EXPECT_TRUE(c.m_thumbnail.isNull());
}

// ---------------------------------------------------------------------------
// content.dbc

QByteArray withFixedTime(QByteArray bytes)
{
    // 15 is the length of the opening tag, so a points just behind it. The text between the tags
    // becomes the placeholder that the golden file holds, which makes the comparison independent
    // of the clock. Both tags must be present in the input.
    const int a = bytes.indexOf("<LAST_MODIFIED>") + 15;
    const int b = bytes.indexOf("</LAST_MODIFIED>");
    return bytes.replace(a, b - a, "@WHEN@");
}

TEST(ContentDbc, WriterMatchesTheGoldenFile)
{
    QTemporaryDir dir;
    myCDB c;
    fillGoldenClip(c);
    const QString path = dir.filePath("content.dbc");
    const QString before = nowText();
    ASSERT_TRUE(c.writeContentDbc(path, c.m_entry.m_media));
    // Writing the file stamps the record with the current time. The write may cross a second, so
    // the time before and the time now are both accepted.
    EXPECT_TRUE(c.m_entry.m_lastModified == before || c.m_entry.m_lastModified == nowText());
    const QByteArray expected = tavrel::test::readAll(dataPath("clipdb/golden/content.dbc"));
    // An empty result means the golden file was not found. Stopping here keeps that apart from a
    // real difference in the output.
    ASSERT_FALSE(expected.isEmpty());
    const QByteArray actual = withFixedTime(slurp(path));
    EXPECT_EQ(actual, expected) << firstDifference(expected, actual).toStdString();
}

TEST(ContentDbc, GoldenFileReadsBackEveryField)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("db/elsewhere");
    QByteArray bytes = tavrel::test::readAll(dataPath("clipdb/golden/content.dbc"));
    // The placeholder is exchanged for a real date, which must come back unchanged further down
    // and not be replaced by the time of loading.
    bytes.replace("@WHEN@", "2026/03/04 05:06:07");
    ASSERT_TRUE(touch(folder + "/content.dbc", bytes));
    myCDB r;
    // Selection is a state of the running program and is not reset by a load. It is set before the
    // load so that the check at the end can show this.
    r.m_selected = true;
    ASSERT_TRUE(r.loadContentDbc(folder + "/content.dbc", r.m_entry.m_media));
    myCDB g;
    fillGoldenClip(g);
    const KrvMedia &a = r.m_entry.m_media;
    const KrvMedia &b = g.m_entry.m_media;
    EXPECT_EQ(r.m_entry.m_uuid, g.m_entry.m_uuid);
    EXPECT_EQ(a.uuid, b.uuid);
    EXPECT_EQ(r.m_entry.m_lastModified, "2026/03/04 05:06:07");
    EXPECT_EQ(r.m_issueDate, g.m_issueDate);
    EXPECT_EQ(r.m_issuer, g.m_issuer);
    EXPECT_EQ(r.m_creator, g.m_creator);
    EXPECT_EQ(a.enc_type, b.enc_type);
    // The title holds characters with a meaning in XML, so this covers the escaping on writing and
    // its reversal on reading.
    EXPECT_EQ(a.title, "Trailer & <Promo>");
    EXPECT_EQ(r.m_category, "trailer");
    EXPECT_EQ(r.m_featureTitle, "Promo");
    EXPECT_EQ(a.comment, "Promo/trailer");
    EXPECT_EQ(a.generated_from, b.generated_from);
    // The identifier is padded with blanks to eight characters. They belong to the value and must
    // survive in the text and in the id83 bytes, which are read here up to their terminating zero.
    EXPECT_EQ(r.m_entry.m_oid, "AB12    ");
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(a.id83)), QByteArray("AB12    "));
    EXPECT_EQ(a.video_path, "v.mxf");
    EXPECT_EQ(a.video_index_path, "v.idx");
    EXPECT_EQ(a.audio_path, "a.mxf");
    EXPECT_EQ(a.audio_index_path, "a.idx");
    EXPECT_EQ(a.video_uuid, b.video_uuid);
    EXPECT_EQ(a.audio_uuid, b.audio_uuid);
    EXPECT_EQ(a.cpl_uuid, b.cpl_uuid);
    EXPECT_EQ(a.pkl_uuid, b.pkl_uuid);
    EXPECT_EQ(0, std::memcmp(a.video_hash, b.video_hash, 20));
    EXPECT_EQ(0, std::memcmp(a.audio_hash, b.audio_hash, 20));
    EXPECT_EQ(a.video_standard, 33);
    EXPECT_EQ(a.video_fps, 24);
    EXPECT_EQ(a.video_bitrate, 125000000);
    EXPECT_EQ(a.bit_precision, 12);
    EXPECT_EQ(a.audio_tracks, 6);
    EXPECT_EQ(a.audio_sample_width, 24);
    EXPECT_EQ(a.audio_frame_rate, 24);
    EXPECT_EQ(a.timecode_offset, 86400);
    EXPECT_EQ(a.priority, 90);
    EXPECT_EQ(a.packaging_format, 1);
    EXPECT_EQ(r.m_thumbnailName, "v.mxf.png");
    EXPECT_EQ(r.m_entry.m_durationDesc, "00:00:10:00");
    EXPECT_EQ(r.m_entry.m_videoDesc, "2K 24p");
    EXPECT_EQ(r.m_entry.m_audioDesc, "48 kHz, 6 track(s)");
    // The folder comes from title and UUID, not from where the file lay.
    const QString db = QFileInfo(dir.filePath("db")).absoluteFilePath();
    EXPECT_EQ(r.m_entry.m_folder, db + "/Trailer & <Promo>-" + g.m_entry.m_uuid);
    EXPECT_EQ(r.m_entry.m_dbcPath, r.m_entry.m_folder + "/content.dbc");
    EXPECT_EQ(r.m_entry.m_cplPath, r.m_entry.m_folder + "/CPL_" + uuidFrom(48) + ".xml");
    EXPECT_EQ(r.m_entry.m_pklPath, r.m_entry.m_folder + "/PKL_" + uuidFrom(64) + ".xml");
    EXPECT_TRUE(r.m_selected);
    EXPECT_FALSE(r.m_locked);
}

TEST(ContentDbc, RoundTripWithoutAudio)
{
    QTemporaryDir dir;
    myCDB c;
    fillGoldenClip(c);
    c.m_entry.m_media.audio_frames = 0;
    // Title and encoding are simplified for the checks at the end. The folder is created as
    // "T-<UUID>", the name the reader derives, so m_folder must equal the real path. MPEG2 is no
    // cinema encoding, so the CPL and PKL paths must stay empty.
    c.m_entry.m_media.title = "T";
    c.m_entry.m_media.enc_type = "MPEG2";
    const QString folder = dir.filePath("T-" + c.m_entry.m_uuid);
    QDir().mkpath(folder);
    ASSERT_TRUE(c.writeContentDbc(folder + "/content.dbc", c.m_entry.m_media));
    const QByteArray text = slurp(folder + "/content.dbc");
    // Zero audio frames leave out the whole AUDIO block and also the FILE entries of type 0 and 2.
    // The golden clip still has audio file names at this point, so the frame count decides and not
    // the names.
    EXPECT_FALSE(text.contains("<AUDIO>"));
    EXPECT_FALSE(text.contains("<TYPE>0</TYPE>"));
    EXPECT_FALSE(text.contains("<TYPE>2</TYPE>"));
    myCDB r;
    ASSERT_TRUE(r.loadContentDbc(folder + "/content.dbc", r.m_entry.m_media));
    EXPECT_EQ(r.m_entry.m_media.audio_path, "");
    EXPECT_EQ(r.m_entry.m_media.audio_tracks, 0);
    // The file says nothing about audio, so this is the reader's default. The track count falls to
    // 0 while the sample width does not.
    EXPECT_EQ(r.m_entry.m_media.audio_sample_width, 16);
    EXPECT_EQ(r.m_entry.m_media.audio_frames_intrinsic, 0);
    EXPECT_EQ(r.m_entry.m_audioDesc, "No audio");
    // The time is taken from the file. A load must not make the clip look newly changed.
    EXPECT_EQ(r.m_entry.m_lastModified, c.m_entry.m_lastModified);
    EXPECT_EQ(r.m_entry.m_folder, QFileInfo(folder).absoluteFilePath());
    EXPECT_TRUE(r.m_entry.m_cplPath.isEmpty());
    EXPECT_TRUE(r.m_entry.m_pklPath.isEmpty());
}

QString dbcWith(const QString &body)
{
    return "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<DB>\n" + body + "</DB>\n";
}

// Parses text as if it were a clip of the database folder "/db", without needing files on disk.
// Malformed XML also gives false, so a test that expects a refusal has to pass well-formed text.
bool parse(myCDB &c, const QString &text)
{
    QDomDocument doc;
    if (!doc.setContent(text))
        return false;
    return c.parseContentDbc("/db", doc.documentElement(), c.m_entry.m_media);
}

TEST(ContentDbc, ReaderQuirks)
{
    myCDB c;
    // FILE without TYPE is the audio file; TYPE 3 is ignored; the last
    // BASENAME of a block counts; missing intrinsic counts follow the counts.
    ASSERT_TRUE(parse(c, dbcWith("<REELLIST><REEL><FILELIST>"
                                 "<FILE><BASENAME>x</BASENAME><BASENAME>a.aif</BASENAME></FILE>"
                                 "<FILE><BASENAME>odd</BASENAME><TYPE>3</TYPE></FILE>"
                                 "</FILELIST><VIDEO><VIDEO_FRAMES>77</VIDEO_FRAMES></VIDEO>"
                                 "<AUDIO><AUDIO_FRAMES>66</AUDIO_FRAMES><INTRINSIC_AUDIO_FRAMES>0</INTRINSIC_AUDIO_FRAMES>"
                                 "</AUDIO></REEL><OTHER/></REELLIST>")));
    EXPECT_EQ(c.m_entry.m_media.audio_path, "a.aif");
    EXPECT_EQ(c.m_entry.m_media.video_path, "");
    // VIDEO has no intrinsic count, so it takes the 77 frames. For audio an intrinsic count is
    // present but zero, and that counts as missing as well, giving 66.
    EXPECT_EQ(c.m_entry.m_media.video_frames_intrinsic, 77);
    EXPECT_EQ(c.m_entry.m_media.audio_frames_intrinsic, 66);
    // The text holds neither a feature title nor a category, so the comment is put together from
    // the defaults "Undefined" and "feature".
    EXPECT_EQ(c.m_entry.m_media.comment, "Undefined/feature");

    // DB_VERSION 3 (or not a number) refuses, after the elements before it.
    myCDB v3;
    // Elements are handled in document order and reading stops at the wrong version. PRIORITY
    // before it has already taken effect, while TITLE after it has not. A caller must not assume
    // that a refused record is unchanged.
    EXPECT_FALSE(parse(v3, dbcWith("<PRIORITY>7</PRIORITY><DB_VERSION>3</DB_VERSION><TITLE>x</TITLE>")));
    EXPECT_EQ(v3.m_entry.m_media.priority, 7);
    EXPECT_EQ(v3.m_entry.m_media.title, "");
    myCDB bad;
    EXPECT_FALSE(parse(bad, dbcWith("<DB_VERSION>four</DB_VERSION>")));
    myCDB none;
    // A missing DB_VERSION is accepted; only one that is present and wrong makes the reader
    // refuse.
    EXPECT_TRUE(parse(none, dbcWith("<TITLE>x</TITLE>")));

    // LOCKED anywhere among the children.
    myCDB locked;
    EXPECT_TRUE(parse(locked, dbcWith("<TITLE>x</TITLE><LOCKED>1</LOCKED>")));
    EXPECT_TRUE(locked.m_locked);

    // A null CPL UUID names the old fixed file names.
    myCDB pkg;
    EXPECT_TRUE(parse(pkg, dbcWith("<UUID>u</UUID><ENC_TYPE>MPEG2 FOR DCINEMA</ENC_TYPE><TITLE>t</TITLE>"
                                   "<CPL><UUID>00000000-0000-0000-0000-000000000000</UUID></CPL>"
                                   "<PKL><UUID>00000000-0000-0000-0000-000000000000</UUID></PKL>")));
    // The folder is built from the database path, title "t" and UUID "u", giving /db/t-u. With a
    // real UUID the package names would be CPL_<uuid>.xml and PKL_<uuid>.xml.
    EXPECT_EQ(pkg.m_entry.m_cplPath, "/db/t-u/CPL.xml");
    EXPECT_EQ(pkg.m_entry.m_pklPath, "/db/t-u/PKL.xml");

    // Not a DB element.
    QDomDocument doc;
    doc.setContent(QString("<NOTDB/>"));
    myCDB other;
    EXPECT_FALSE(other.parseContentDbc("/db", doc.documentElement(), other.m_entry.m_media));
}

// Overlong values must neither run past the fixed-size fields of the record nor make the whole
// parse fail. How they are handled depends on the field: a UUID is dropped, an OID is shortened,
// and an unknown standard number is kept.
TEST(ContentDbc, OversizedTextsFromFilesAreBounded)
{
    myCDB c;
    const KrvUuid cplBefore = c.m_entry.m_media.cpl_uuid;
    // A well-formed UUID of 36 characters with 100 more behind it. A reader that simply cut the
    // text would end up with a valid-looking UUID, so the empty result below tells the two apart.
    const QString longUuid = "00112233-4455-6677-8899-aabbccddeeff" + QString(100, 'a');
    const QString longHash = QString(400, 'A');
    ASSERT_TRUE(parse(c, dbcWith("<UUID>" + longUuid + "</UUID>"
                                 "<REELLIST><REEL><UUID>" + longUuid + "</UUID><OID>123456789ABC</OID>"
                                 "<VIDEO><HASH>" + longHash + "</HASH><STANDARD>5000</STANDARD></VIDEO>"
                                 "<AUDIO><HASH>" + longHash + "</HASH></AUDIO></REEL></REELLIST>"
                                 "<CPL><UUID>" + longUuid + "</UUID></CPL>")));
    EXPECT_EQ(c.m_entry.m_uuid, ""); // refused, not cut
    // Twelve characters come in and the first eight are kept, in the text and in the id83 bytes
    // alike. Unlike a UUID, an OID is cut.
    EXPECT_EQ(c.m_entry.m_oid, "12345678");
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(c.m_entry.m_media.id83)), QByteArray("12345678"));
    // The number stays as read although the table has no such standard. Only the lookup falls back
    // to the error row, which supplies the 30 frames per second.
    EXPECT_EQ(c.m_entry.m_media.video_standard, 5000);
    EXPECT_EQ(c.m_entry.m_media.video_fps, 30); // the "ERROR" row
    EXPECT_EQ(c.m_entry.m_media.video_hash[31], 0);
    EXPECT_NE(c.m_entry.m_media.cpl_uuid, cplBefore); // reset gave a new one, the long text none
}

// A missing file and broken XML both fail before the record is touched, so the title set
// beforehand survives.
TEST(ContentDbc, LoadFailuresLeaveTheRecord)
{
    QTemporaryDir dir;
    myCDB c;
    c.m_entry.m_media.title = "keep";
    EXPECT_FALSE(c.loadContentDbc(dir.filePath("missing.dbc"), c.m_entry.m_media));
    touch(dir.filePath("bad.dbc"), "<DB><unclosed>");
    EXPECT_FALSE(c.loadContentDbc(dir.filePath("bad.dbc"), c.m_entry.m_media));
    touch(dir.filePath("other.dbc"), "<OTHER><TITLE>x</TITLE></OTHER>");
    // Well-formed XML with another root element counts as loaded but changes nothing.
    // parseContentDbc itself returns false for such a root, so the two results must not be taken
    // for the same thing.
    EXPECT_TRUE(c.loadContentDbc(dir.filePath("other.dbc"), c.m_entry.m_media));
    EXPECT_EQ(c.m_entry.m_media.title, "keep");
    // The writer does not create folders. The target folder has to exist already.
    EXPECT_FALSE(c.writeContentDbc(dir.filePath("no/such/folder/content.dbc"), c.m_entry.m_media));
}

// The entry for the list file is the clip's content.dbc as it lies on disk, with the lock state of
// the record in memory added. Without the file the text is empty.
TEST(ContentDbc, TextForTheListFile)
{
    QTemporaryDir dir;
    myCDB c;
    fillGoldenClip(c);
    c.m_entry.m_folder = dir.path();
    EXPECT_EQ(c.contentDbcWithLock(), "");
    ASSERT_TRUE(c.writeContentDbc(dir.filePath("content.dbc"), c.m_entry.m_media));
    // The lock is set after the file was written, so the value in the text can only come from the
    // record.
    c.m_locked = true;
    const QString text = c.contentDbcWithLock();
    // The XML declaration is gone and LOCKED stands directly behind DB_VERSION. Clip texts can
    // thus be placed one after another inside DB_LIST.
    EXPECT_TRUE(text.startsWith("<DB>\n <DB_VERSION>4</DB_VERSION>\n<LOCKED>1</LOCKED>\n <UUID>")) << text.left(80).toStdString();
    EXPECT_TRUE(text.endsWith("</DB>\n"));
    EXPECT_FALSE(text.contains("Generated with"));
    c.m_locked = false;
    EXPECT_TRUE(c.contentDbcWithLock().contains("\n<LOCKED>0</LOCKED>\n"));
}

// Characters that XML cannot hold: free text loses them and the file and its
// list entry read back; a text that names the clip folder or a file of the
// clip is refused before the old file is touched.
TEST(ContentDbc, CharactersXmlCannotHold)
{
    const QString bad = tavrel::test::textWithNonXmlCharacters();
    const QString clean = tavrel::test::textWithoutNonXmlCharacters();
    // Members of the clip and members of its entry need different pointer types, so a row fills
    // one of the two pointers and leaves the other null.
    struct FreeText {
        const char *what;
        QString myCDB::*text;
        QString CEntry::*entryText;
    };
    const FreeText texts[] = {
        { "category", &myCDB::m_category, nullptr },
        { "feature title", &myCDB::m_featureTitle, nullptr },
        { "creator", &myCDB::m_creator, nullptr },
        { "video description", nullptr, &CEntry::m_videoDesc },
    };
    for (const FreeText &t : texts) {
        SCOPED_TRACE(t.what);
        QTemporaryDir dir;
        myCDB c;
        fillGoldenClip(c);
        c.m_entry.m_media.title = "T";
        const QString folder = dir.filePath("T-" + c.m_entry.m_uuid);
        ASSERT_TRUE(QDir().mkpath(folder));
        // contentDbcWithLock looks for content.dbc in this folder, so it must be set for the list
        // entry to be found.
        c.m_entry.m_folder = folder;
        // A reference into the record, so the assignment below changes the clip itself. The same
        // choice between the two pointers is repeated for each record that is compared.
        QString &value = t.text ? c.*t.text : c.m_entry.*t.entryText;
        value = bad;
        QString error;
        ASSERT_TRUE(c.writeContentDbc(folder + "/content.dbc", c.m_entry.m_media, &error))
            << error.toStdString();
        myCDB r;
        ASSERT_TRUE(r.loadContentDbc(folder + "/content.dbc", r.m_entry.m_media));
        EXPECT_EQ(t.text ? r.*t.text : r.m_entry.*t.entryText, clean);
        // The list file takes the entry as it is.
        QDomDocument entry;
        ASSERT_TRUE(entry.setContent(c.contentDbcWithLock()));
        myCDB l;
        ASSERT_TRUE(l.parseContentDbc(dir.path(), entry.documentElement(), l.m_entry.m_media));
        EXPECT_EQ(t.text ? l.*t.text : l.m_entry.*t.entryText, clean);
    }

    struct Name {
        const char *what;
        std::function<void(myCDB &)> set;
    };
    // These texts name the clip folder or a file in it. Silently dropping characters would make
    // the description point to something that does not exist, so the write fails instead.
    const Name names[] = {
        { "title", [&](myCDB &c) { c.m_entry.m_media.title = bad; } },
        { "video file", [&](myCDB &c) { c.m_entry.m_media.video_path = bad; } },
        { "audio file", [&](myCDB &c) { c.m_entry.m_media.audio_path = bad; } },
        { "thumbnail", [&](myCDB &c) { c.m_thumbnailName = bad; } },
    };
    for (const Name &n : names) {
        SCOPED_TRACE(n.what);
        QTemporaryDir dir;
        myCDB c;
        fillGoldenClip(c);
        const QString path = dir.filePath("content.dbc");
        // A valid file is written first. The failing write that follows must leave it byte for
        // byte the same.
        ASSERT_TRUE(c.writeContentDbc(path, c.m_entry.m_media));
        const QByteArray before = slurp(path);
        n.set(c);
        QString error;
        EXPECT_FALSE(c.writeContentDbc(path, c.m_entry.m_media, &error));
        EXPECT_TRUE(error.startsWith("Error: ")) << error.toStdString();
        EXPECT_EQ(slurp(path), before);
        // Hidden files are listed too, so a temporary file left behind by the failed write would
        // show up here.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList { "content.dbc" });
    }
}

// Reads the db.xml of old layouts. An unknown element such as X is skipped. A file with another
// root is refused, and the priority of 42 read before stays.
TEST(ContentDbc, OldDbXml)
{
    QTemporaryDir dir;
    touch(dir.filePath("db.xml"), "<?xml version=\"1.0\"?>\n<VELMORA_TAVREL_DB><PRIORITY>42</PRIORITY>"
                                  "<VALIDITY>v</VALIDITY><FIRST_SOURCE>/src/a.mpg</FIRST_SOURCE><X/></VELMORA_TAVREL_DB>");
    myCDB c;
    ASSERT_TRUE(c.readDbInfoXml(dir.filePath("db.xml")));
    EXPECT_EQ(c.m_entry.m_media.priority, 42);
    EXPECT_EQ(c.m_entry.m_media.validity, "v");
    EXPECT_EQ(c.m_entry.m_media.generated_from, "/src/a.mpg");
    touch(dir.filePath("other.xml"), "<OTHER><PRIORITY>1</PRIORITY></OTHER>");
    EXPECT_FALSE(c.readDbInfoXml(dir.filePath("other.xml")));
    EXPECT_EQ(c.m_entry.m_media.priority, 42);
}

// ---------------------------------------------------------------------------
// Record from conversion results.

TEST(ConversionResults, FeatureTitleAndCategory)
{
    // The comment is split at the slash. A category is matched with its case, so "Trailer" is not
    // recognised and becomes "feature" rather than keeping the earlier "x". Without a slash the
    // earlier category stays, but the feature title is reset to "Undefined".
    struct Case {
        const char *comment;
        const char *before;
        const char *feature;
        const char *category;
    } cases[] = {
        { "Film/trailer", "x", "Film", "trailer" },
        { "Film/Trailer", "x", "Film", "feature" },
        { "Film/test-2", "x", "Film", "test-2" },
        { "no slash", "kept", "Undefined", "kept" },
    };
    QTemporaryDir dir;
    for (const Case &k : cases) {
        myCDB c;
        c.m_category = k.before;
        KrvMedia m;
        krv_media_init(&m);
        m.comment = k.comment;
        c.writeNewContentDbc(dir.path(), m);
        EXPECT_EQ(c.m_featureTitle, k.feature) << k.comment;
        EXPECT_EQ(c.m_category, k.category) << k.comment;
    }
}

TEST(ConversionResults, DurationsAndEvening)
{
    // At 50 fps an even count is lowered by one: 500 becomes 499 and 501 stays. With audio present
    // the audio count is lowered and the video count is left alone. Durations at 50 fps are given
    // in 25ths, (499+1)/2 = 250 or 10:00. At 25 fps 250 frames give 251, or 10:01. A 3D clip
    // without audio halves its frames, 1000 giving 500 or 20:20 at 24 fps. With audio its 400
    // frames count, giving 401 or 16:17.
    struct Case {
        const char *name;
        int standard, num, den, video, audio, dual3d;
        int expectVideo, expectAudio;
        const char *duration;
    } cases[] = {
        { "25fps", 0, 25, 1, 250, 250, 0, 250, 250, "00:00:10:01" },
        { "50fps_av", 21, 50, 1, 500, 500, 0, 500, 499, "00:00:10:00" },
        { "50fps_v", 21, 50, 1, 500, 0, 0, 499, 0, "00:00:10:00" },
        { "50fps_odd", 21, 50, 1, 501, 0, 0, 501, 0, "00:00:10:01" },
        { "3d_noaudio", 33, 24, 1, 1000, 0, 1, 1000, 0, "00:00:20:20" },
        { "3d_audio", 33, 24, 1, 1000, 400, 1, 1000, 400, "00:00:16:17" },
    };
    QTemporaryDir dir;
    for (const Case &k : cases) {
        myCDB c;
        KrvMedia m;
        krv_media_init(&m);
        m.video_standard = k.standard;
        // The standard is used directly as an index here, so rows must use numbers that exist in
        // the table.
        m.video_fps = videoStandards[k.standard].fps;
        m.frame_rate_num = k.num;
        m.frame_rate_den = k.den;
        m.video_frames = k.video;
        m.audio_frames = k.audio;
        m.dual3d = k.dual3d;
        ASSERT_TRUE(c.writeNewContentDbc(dir.path(), m)) << k.name;
        // The counts are checked in m, the caller's own object. writeNewContentDbc changes what it
        // is given.
        EXPECT_EQ(m.video_frames, k.expectVideo) << k.name;
        EXPECT_EQ(m.audio_frames, k.expectAudio) << k.name;
        EXPECT_EQ(c.m_entry.m_durationDesc, k.duration) << k.name;
    }
}

TEST(ConversionResults, DescriptionTexts)
{
    QTemporaryDir dir;
    myCDB c;
    KrvMedia m;
    krv_media_init(&m);
    m.video_standard = 4;
    m.audio_tracks = 8;
    m.audio_type = 2;
    // The text says 48 kHz although this rate is 96000, so the description does not follow the
    // field.
    m.audio_sample_rate = 96000;
    m.video_bitrate = 15000000;
    m.stream_type = 1;
    m.video_path = "v.m2v";
    // Only the first byte is set and the OID comes out as "O", so the text ends at the first zero
    // byte.
    m.id83[0] = 'O';
    fillUuid(m.uuid, 3);
    c.writeNewContentDbc(dir.path(), m);
    EXPECT_EQ(c.m_entry.m_audioDesc, "AC3, 48 kHz, 8 track(s)");
    EXPECT_EQ(c.m_entry.m_videoDesc, "1080 25p, 15 Mbs");
    EXPECT_EQ(c.m_thumbnailName, "v.m2v.png");
    EXPECT_EQ(c.m_entry.m_oid, "O");
    EXPECT_EQ(c.m_entry.m_uuid, uuidFrom(3));
    EXPECT_EQ(c.m_entry.m_dbcPath, dir.path() + "/content.dbc");
    // A rate of zero drops the bitrate part from the text instead of printing "0 Mbs".
    m.video_bitrate = 0;
    m.audio_type = 13;
    c.writeNewContentDbc(dir.path(), m);
    EXPECT_EQ(c.m_entry.m_videoDesc, "1080 25p");
    EXPECT_EQ(c.m_entry.m_audioDesc, "Dolby E, 48 kHz, 8 track(s)");
    m.stream_type = 8;
    // For stream type 8 the number is shown as bits in "Uncompressed 10 bits" and not as a rate.
    // The earlier 15000000 was turned into "15 Mbs".
    m.video_bitrate = 10;
    // With no tracks the text is "No audio", even though the audio type is still set from the step
    // before.
    m.audio_tracks = 0;
    c.writeNewContentDbc(dir.path(), m);
    EXPECT_EQ(c.m_entry.m_videoDesc, "1080 25p, Uncompressed 10 bits");
    EXPECT_EQ(c.m_entry.m_audioDesc, "No audio");
    // A rate with a zero denominator and a standard outside the table.
    m.frame_rate_den = 0;
    // Neither value may end in a division by zero or a read outside the table. The write still
    // succeeds, and the description starts with "ERROR".
    m.video_standard = -1;
    EXPECT_TRUE(c.writeNewContentDbc(dir.path(), m));
    EXPECT_TRUE(c.m_entry.m_videoDesc.startsWith("ERROR"));
}

TEST(ConversionResults, KorvelDescriptorImportAndExpectedNames)
{
    QTemporaryDir dir;
    KrvMedia m;
    krv_media_init(&m);
    m.title = "T";
    m.enc_type = "MPEG2";
    // A rate of 50 with 500 video frames and no audio is the case in which the count is lowered to
    // 499. This lets the test see that the import also saves the changed descriptor.
    m.frame_rate_num = 50;
    m.video_standard = 21;
    m.video_frames = 500;
    m.video_path = "T.m2v";
    m.video_index_path = "T.m2v.idx";
    m.comment = "F/short";
    ASSERT_TRUE(krv_media_save(dir.filePath("T.krv"), &m));
    myCDB c;
    c.m_entry.m_krvPath = dir.filePath("T.krv");
    c.m_entry.m_folder = dir.path();
    ASSERT_TRUE(c.importKrvMedia());
    EXPECT_EQ(c.m_entry.m_media.video_frames, 499);
    EXPECT_EQ(c.m_category, "short");
    KrvMedia back;
    ASSERT_TRUE(krv_media_load_file(dir.filePath("T.krv"), &back));
    EXPECT_EQ(back.video_frames, 499); // the lowered count is written back
    // The media files are compared with the descriptor's base name, T.m2v with T.krv. Changing
    // only the descriptor path to Other.krv breaks the match, while an encoding of JPEG 2000 is
    // not held to this rule and passes again.
    EXPECT_TRUE(c.hasExpectedFileNames());
    c.m_entry.m_krvPath = dir.filePath("Other.krv");
    EXPECT_FALSE(c.hasExpectedFileNames());
    c.m_entry.m_media.enc_type = "JPEG 2000";
    EXPECT_TRUE(c.hasExpectedFileNames());
    myCDB missing;
    missing.m_entry.m_krvPath = dir.filePath("none.krv");
    EXPECT_FALSE(missing.importKrvMedia());
}

// ---------------------------------------------------------------------------
// Merge check.

struct MergeCase {
    // The test name of the row. Each change function gets both clips and spoils a pair that could
    // otherwise be merged; error is the exact text expected, empty when the merge must be allowed.
    const char *name;
    std::function<void(KrvMedia &, KrvMedia &)> change;
    const char *error;
};

void PrintTo(const MergeCase &c, std::ostream *os)
{
    *os << c.name;
}

class Merge : public ::testing::TestWithParam<MergeCase>
{
};

// Both clips start out equal and mergeable, at the limit of 125000000 bits per second. Each row
// then changes only what its rule needs, so the text shows which rule has stopped the merge.
TEST_P(Merge, Rules)
{
    myCDB a;
    myCDB b;
    for (KrvMedia *m : { &a.m_entry.m_media, &b.m_entry.m_media }) {
        m->video_width = 2048;
        m->video_height = 1080;
        m->video_standard = 33;
        m->stream_type = 7;
        m->enc_type = "JP2K FOR DCINEMA";
        m->video_fps = 24;
        m->video_bitrate = 125000000;
    }
    GetParam().change(a.m_entry.m_media, b.m_entry.m_media);
    // Old text is put in on purpose. A successful check has to clear it, or the rows that expect
    // an empty error would fail.
    QString error = "stale";
    const bool ok = myCDB::checkMergeable(a, b, error);
    EXPECT_EQ(error, GetParam().error);
    EXPECT_EQ(ok, QString(GetParam().error).isEmpty());
}

// The rows also fix limits and order. A rate equal to the limit passes and one bit more fails.
INSTANTIATE_TEST_SUITE_P(Clip, Merge,
    ::testing::Values(MergeCase { "passes", [](KrvMedia &, KrvMedia &) {}, "" },
        MergeCase { "over125", [](KrvMedia &, KrvMedia &b) { b.video_bitrate = 125000001; },
            "Error: Bitrate has to be less than 125 Mbits/s per clip." },
        MergeCase { "fps48_250",
            [](KrvMedia &a, KrvMedia &b) {
                // Only b runs at 48 fps, yet the higher limit then holds for both clips: 250000000
                // passes, while 250000001 in the next row does not.
                b.video_fps = 48;
                a.video_bitrate = b.video_bitrate = 250000000;
            },
            "" },
        MergeCase { "fps48_over250",
            [](KrvMedia &a, KrvMedia &b) {
                b.video_fps = 48;
                a.video_bitrate = 250000001;
            },
            "Error: Bitrate has to be less than 250 Mbits/s per clip." },
        MergeCase { "notjp2k", [](KrvMedia &a, KrvMedia &) { a.enc_type = "JPEG 2000"; },
            "Error: Merge is only available for JPEG200 format." },
        MergeCase { "resolutionFirst",
            [](KrvMedia &a, KrvMedia &) {
                // Resolution, standard and 3D are all wrong at once. The resolution message must
                // come out, so that rule is checked before the other two.
                a.video_width = 1920;
                a.video_standard = 4;
                a.dual3d = 1;
            },
            "Error: Selected items must have the same video resolution." },
        MergeCase { "standard", [](KrvMedia &a, KrvMedia &) { a.video_standard = 32; },
            "Error: Selected items must have the same video format (frame rate and resolution)." },
        MergeCase { "threeD", [](KrvMedia &, KrvMedia &b) { b.dual3d = 1; }, "Error: Cannot merge 3D clip." },
        MergeCase { "gop",
            [](KrvMedia &a, KrvMedia &b) {
                // Encoding and stream type are changed in both clips alike, so that the GOP
                // structure is the only difference left.
                a.stream_type = b.stream_type = 12;
                a.enc_type = b.enc_type = "MPEG2 FOR DCINEMA";
                b.mpeg_gop_struct = 2;
            },
            "Error: Selected items must have the same gop structure." },
        MergeCase { "korvelSkipsHeight",
            [](KrvMedia &a, KrvMedia &b) {
                // Same stream type, standard and bitrate as in the "heightRule" row. Plain MPEG2
                // may be merged at standard 0, while MPEG2 FOR VESTALINE is turned down for not
                // being a 720 or 1080 format.
                for (KrvMedia *m : { &a, &b }) {
                    m->stream_type = 1;
                    m->video_standard = 0;
                    m->video_bitrate = 3;
                }
                b.enc_type = "MPEG2";
                a.enc_type = "MPEG2";
            },
            "" },
        MergeCase { "heightRule",
            [](KrvMedia &a, KrvMedia &b) {
                for (KrvMedia *m : { &a, &b }) {
                    m->stream_type = 1;
                    m->video_standard = 0;
                    m->video_bitrate = 3;
                    m->enc_type = "MPEG2 FOR VESTALINE";
                }
            },
            "Error: Merge is only available for 720 and 1080 formats" },
        MergeCase { "streamType",
            [](KrvMedia &a, KrvMedia &b) {
                // Both clips have the same enc_type and standard, so only the stream types 9 and
                // 10 set them apart. Equal encoding names are not enough for a merge.
                for (KrvMedia *m : { &a, &b }) {
                    m->video_standard = 4;
                    m->video_bitrate = 3;
                    m->enc_type = "JPEG 2000";
                }
                a.stream_type = 9;
                b.stream_type = 10;
            },
            "Error: Cannot merge clips with a different encoding type." }),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

} // namespace cdb_record_test_unit
