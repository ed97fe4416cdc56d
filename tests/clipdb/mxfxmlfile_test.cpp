/*
 * Writes small digital cinema packages from hand-built clip records into a temporary folder and
 * checks the XML in three ways: byte for byte against golden folders, against schemas with
 * xmllint, and by recomputing the SHA-1 and size of the listed files. The fixture replaces the
 * writer's UUID source and clock before a test and unhooks them afterwards, which makes the output
 * repeatable. Tests place fake essence in the source or package folder, adjust a base record,
 * write, then examine the files, the error text and what the writer left in the record. The last
 * test checks date formatting without the fixture.
 */
#include "clipdb/mxfxmlfile.h"
#include "testutil.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDomDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <atomic>

namespace mxfxmlfile_test_unit {

namespace
{

// The fixture sets this back to 1 before a test, so the numbers in the golden files do not depend
// on which tests ran earlier in the process.
std::atomic<int> g_nextUuid { 1 };

// UUIDs in the order the writer asks for them, bytes ee 00 .. 00 NN with
// version and variant forced: "ee000000-0000-0040-8000-0000000000NN" as
// package identifiers (stored order), "000000ee-0000-4000-8000-0000000000NN"
// as reel identifiers (GUID text).
void countingUuids(quint8 *b)
{
    // The last byte tells how many UUIDs were drawn since the reset: the third call gives 03.
    // Being eight bits wide, it would repeat after 256 draws.
    std::memset(b, 0, 16);
    b[0] = 0xee;
    b[15] = quint8(g_nextUuid++);
}

// A fixed offset of 3600 seconds, +01:00, keeps the issue dates in the golden files independent of
// the time zone of the machine running the test.
QDateTime fixedClock()
{
    return QDateTime(QDate(2026, 12, 16), QTime(10, 20, 30), QTimeZone(3600));
}

// Gives a UUID whose text can be predicted by eye: starting at 0x30 the bytes run 30, 31 .. 3f,
// which is the name CPL_30313233-3435-3637-3839-3a3b3c3d3e3f.xml expected below. No version or
// variant bits are forced here, unlike in countingUuids.
void fillRange(KrvUuid &u, int first)
{
    for (int i = 0; i < 16; ++i)
        u.bytes[i] = quint8(first + i);
}

// The golden packing lists carry the hashes and sizes of these bytes (3 for the picture, 43 for
// the sound), so changing either text means new golden files.
const QByteArray kVideo = "abc";
const QByteArray kAudio = "The quick brown fox jumps over the lazy dog";

class PackageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Must come before the first write; otherwise the stereo test, which expects numbers 01
        // and 03, would depend on the test order.
        g_nextUuid = 1;
        krvSetUuidSourceForTesting(countingUuids);
        CMxfXmlFile::setClockForTesting(fixedClock);
        // A fatal failure in SetUp makes googletest skip the test body, so no test writes into a
        // folder that could not be created.
        ASSERT_TRUE(tmp.isValid());
        src = tmp.filePath("src");
        pkg = tmp.filePath("pkg");
        QDir().mkpath(src);
        QDir().mkpath(pkg);
    }
    // Both hooks are set without an object and would outlive the fixture, leaving the counting
    // UUIDs and the frozen clock in place for the next test of the process.
    void TearDown() override
    {
        krvSetUuidSourceForTesting(nullptr);
        CMxfXmlFile::setClockForTesting(nullptr);
    }

    // The assertion ends this helper and marks the test as failed, but the calling test body goes
    // on.
    void essence(const QString &folder, const QString &name, const QByteArray &bytes)
    {
        ASSERT_TRUE(tavrel::test::writeAll(folder + "/" + name, bytes));
    }

    // Base record that the tests alter. Frame fields hold the last index, not the count:
    // video_frames 239 comes out as a Duration of 240 in the composition. The sound stops at 199
    // out of 239, so it is shorter than the picture. The four UUIDs start 0x10 apart and share no
    // byte, so a mixed-up identifier shows in the output. The hashes are not set here; tests that
    // need stored ones fill them in.
    static KrvMedia clip(int format)
    {
        KrvMedia m;
        krv_media_clear(&m);
        m.packaging_format = format;
        m.video_path = "video.mxf";
        m.audio_path = "audio.mxf";
        fillRange(m.video_uuid, 0x10);
        fillRange(m.audio_uuid, 0x20);
        fillRange(m.cpl_uuid, 0x30);
        fillRange(m.pkl_uuid, 0x40);
        m.frame_rate_num = 24;
        m.frame_rate_den = 1;
        m.video_width = 1998;
        m.video_height = 1080;
        m.video_frames = 239;
        m.video_frames_intrinsic = 239;
        m.audio_frames = 199;
        m.audio_frames_intrinsic = 239;
        return m;
    }

    // The list holds pointers, so UUIDs and hashes the writer stores land in the test's own
    // records. The default title contains an ampersand and angle brackets, so tests that keep it
    // also exercise escaping. The shared writer member keeps errorText and the paths readable
    // after the call.
    bool write(
        QList<KrvMedia *> clips, const QString &title = "Tom & Jerry <1>", const QString &kind = "feature")
    {
        return writer.writePackage(src, pkg, "50515253-5455-5657-5859-5a5b5c5d5e5f", clips, title, kind);
    }

    // Every file of the golden folder, byte for byte, and nothing more.
    void expectGolden(const QString &name)
    {
        // Both listings come sorted by name, so comparing the joined names catches a missing file
        // as well as an extra one. Essence placed in the package folder would count as extra,
        // which is why tests using golden folders keep it in src.
        const QDir golden(tavrel::test::dataPath("clipdb/golden/package/" + name));
        const QStringList want = golden.entryList(QDir::Files | QDir::Hidden);
        // With a wrong or empty golden folder the loop below would compare nothing, so this stops
        // first.
        ASSERT_FALSE(want.isEmpty());
        EXPECT_EQ(QDir(pkg).entryList(QDir::Files | QDir::Hidden).join(" ").toStdString(),
            want.join(" ").toStdString());
        for (const QString &f : want) {
            const QByteArray expected = tavrel::test::readAll(golden.filePath(f));
            const QByteArray actual = tavrel::test::readAll(pkg + "/" + f);
            EXPECT_TRUE(actual == expected) << f.toStdString() << "\n"
                                            << tavrel::test::firstDifference(expected, actual).toStdString();
        }
    }

    // Returns the text only if exactly one file matches. None or several give an empty string, so
    // a search for expected text then fails instead of reading an arbitrary file.
    QString read(const QString &glob)
    {
        const QStringList files = QDir(pkg).entryList({ glob }, QDir::Files);
        return files.size() == 1 ? QString::fromUtf8(tavrel::test::readAll(pkg + "/" + files[0])) : QString();
    }

    // Removed with its contents when the fixture is destroyed. Googletest builds a new fixture for
    // each test, so no package is carried over to the next one.
    QTemporaryDir tmp;
    QString src;
    QString pkg;
    CMxfXmlFile writer;
};

// Validates with xmllint against the standard schemas, offline.
void expectValid(const QString &file, const QString &schema)
{
    // The catalog maps the addresses that the schemas import to local copies, while --nonet
    // forbids fetching them. A schema missing from the catalog therefore shows up as a failure
    // rather than as network traffic.
    const QString schemas = tavrel::test::dataPath("clipdb/schemas");
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XML_CATALOG_FILES", schemas + "/catalog.xml");
    p.setProcessEnvironment(env);
    p.start("xmllint", { "--noout", "--nonet", "--schema", schemas + "/" + schema, file });
    // Also false when the program cannot be started, so a machine without xmllint fails these
    // tests instead of silently passing them.
    ASSERT_TRUE(p.waitForFinished(60000)) << "xmllint did not run";
    EXPECT_EQ(p.exitCode(), 0) << file.toStdString() << "\n" << p.readAllStandardError().toStdString();
}

// The text returned for an unreadable file contains characters that base64 does not use, so it can
// never equal a real hash and it names the path in the failure message.
QString sha1Base64(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<unreadable " + path + ">";
    QCryptographicHash h(QCryptographicHash::Sha1);
    h.addData(&f);
    return QString::fromLatin1(h.result().toBase64());
}

// Looks at direct children only. A missing child gives a null element, whose text is empty.
QString childText(const QDomElement &e, const char *name)
{
    return e.firstChildElement(name).text();
}

// Every hash and size in the packing list, and every hash in the
// composition, equals the SHA-1 and size of the file it names.
void expectHashesMatchFiles(const QString &pkg, const QStringList &essenceFolders)
{
    // The package folder is searched first, since the composition lies there, then the essence
    // folders in the order given. An empty result means that the listed file exists nowhere.
    auto locate = [&](const QString &name) {
        for (const QString &folder : QStringList(pkg) + essenceFolders)
            if (QFileInfo::exists(folder + "/" + name))
                return folder + "/" + name;
        return QString();
    };
    QDomDocument pkl;
    const QStringList pkls = QDir(pkg).entryList({ "PKL_*.xml" });
    ASSERT_EQ(pkls.size(), 1);
    ASSERT_TRUE(pkl.setContent(tavrel::test::readAll(pkg + "/" + pkls[0]), true));
    QHash<QString, QString> hashById;
    const QDomNodeList assets = pkl.elementsByTagName("Asset");
    // Without this, a packing list with no assets would skip the loop and pass; the same holds for
    // the count of hashes in the composition.
    ASSERT_GT(assets.size(), 0);
    for (int i = 0; i < assets.size(); ++i) {
        const QDomElement a = assets.at(i).toElement();
        const QString file = locate(childText(a, "OriginalFileName"));
        ASSERT_FALSE(file.isEmpty()) << childText(a, "OriginalFileName").toStdString();
        EXPECT_EQ(childText(a, "Hash"), sha1Base64(file)) << file.toStdString();
        EXPECT_EQ(childText(a, "Size").toLongLong(), QFileInfo(file).size()) << file.toStdString();
        // Filled while the packing list is compared with the disk, then used to check the
        // composition. A composition hash that equals the entry here thus equals the file's hash
        // too, without a second read.
        hashById.insert(childText(a, "Id"), childText(a, "Hash"));
    }
    QDomDocument cpl;
    const QStringList cpls = QDir(pkg).entryList({ "CPL_*.xml" });
    ASSERT_EQ(cpls.size(), 1);
    ASSERT_TRUE(cpl.setContent(tavrel::test::readAll(pkg + "/" + cpls[0]), true));
    const QDomNodeList hashes = cpl.elementsByTagName("Hash");
    ASSERT_GT(hashes.size(), 0);
    for (int i = 0; i < hashes.size(); ++i) {
        const QDomElement h = hashes.at(i).toElement();
        // The Hash element's parent is the track entry, whose Id must be an asset of the packing
        // list. An unknown Id looks up an empty string, which does not match a written hash.
        const QString id = childText(h.parentNode().toElement(), "Id");
        EXPECT_EQ(h.text(), hashById.value(id)) << id.toStdString();
    }
}

// Requires exactly one composition and one packing list, then picks the schema set by format. For
// Interop, VOLINDEX is only parsed as well-formed XML, not held against a schema.
void expectPackageValid(const QString &pkg, bool smpte)
{
    const QStringList cpls = QDir(pkg).entryList({ "CPL_*.xml" });
    const QStringList pkls = QDir(pkg).entryList({ "PKL_*.xml" });
    ASSERT_EQ(cpls.size(), 1);
    ASSERT_EQ(pkls.size(), 1);
    if (smpte) {
        expectValid(pkg + "/" + cpls[0], "SMPTE-CPL-with-stereo.xsd");
        expectValid(pkg + "/" + pkls[0], "SMPTE-429-8-2006-PKL.xsd");
        expectValid(pkg + "/ASSETMAP", "SMPTE-429-9-2007-AM.xsd");
        expectValid(pkg + "/VOLINDEX", "SMPTE-429-9-2007-AM.xsd");
    } else {
        expectValid(pkg + "/" + cpls[0], "PROTO-ASDCP-CPL-20040511.xsd");
        expectValid(pkg + "/" + pkls[0], "PROTO-ASDCP-PKL-20040311.xsd");
        expectValid(pkg + "/ASSETMAP", "PROTO-ASDCP-AM-20040311.xsd");
        QDomDocument vol;
        EXPECT_TRUE(vol.setContent(tavrel::test::readAll(pkg + "/VOLINDEX"), true));
    }
}

} // namespace

TEST_F(PackageTest, SmpteClipMatchesGoldenAndValidates)
{
    essence(src, "video.mxf", kVideo);
    essence(src, "audio.mxf", kAudio);
    KrvMedia m = clip(1);
    ASSERT_TRUE(write({ &m })) << writer.errorText.toStdString();
    EXPECT_TRUE(writer.errorText.isEmpty());
    // Names come from the record's own UUIDs, 0x30 to 0x3f and 0x40 to 0x4f, because clip() sets
    // them and the writer draws none in their place.
    EXPECT_EQ(writer.cplPath, pkg + "/CPL_30313233-3435-3637-3839-3a3b3c3d3e3f.xml");
    EXPECT_EQ(writer.pklPath, pkg + "/PKL_40414243-4445-4647-4849-4a4b4c4d4e4f.xml");
    expectGolden("smpte");
    expectPackageValid(pkg, true);
    expectHashesMatchFiles(pkg, { src });
    // The computed hashes stay in the record.
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(m.video_hash), 20),
        QCryptographicHash::hash(kVideo, QCryptographicHash::Sha1));
}

TEST_F(PackageTest, InteropClipMatchesGoldenAndValidates)
{
    essence(src, "video.mxf", kVideo);
    essence(src, "audio.mxf", kAudio);
    KrvMedia m = clip(0);
    m.audio_frames = 1; // too short to cut the reel: sound lasts as long as the picture
    ASSERT_TRUE(write({ &m })) << writer.errorText.toStdString();
    expectGolden("interop");
    expectPackageValid(pkg, false);
    expectHashesMatchFiles(pkg, { src });
}

// The picture index ends at 479, which is 480 images or twice the 240 sound frames, one for either
// eye. Both package UUIDs are cleared first so that the writer has to draw them.
TEST_F(PackageTest, StereoscopicClipMatchesGoldenAndStoresNewUuids)
{
    essence(src, "video.mxf", "left and right frames");
    essence(src, "audio.mxf", kAudio);
    KrvMedia m = clip(1);
    m.cpl_uuid.clear();
    m.pkl_uuid.clear();
    m.dual3d = 1;
    m.video_frames = 479;
    m.video_frames_intrinsic = 479;
    m.audio_frames = 239;
    m.audio_frames_intrinsic = 239;
    m.video_width = 2048;
    m.video_height = 858;
    ASSERT_TRUE(write({ &m }, "Stereo", "trailer")) << writer.errorText.toStdString();
    expectGolden("stereo");
    expectPackageValid(pkg, true);
    expectHashesMatchFiles(pkg, { src });
    // The composition gets draw 1 and the packing list draw 3, so one more UUID is taken in
    // between. Changing the order of draws in the writer changes these values and the golden
    // files.
    EXPECT_EQ(krvUuidToUrn(m.cpl_uuid).text, "urn:uuid:ee000000-0000-0040-8000-000000000001");
    EXPECT_EQ(krvUuidToUrn(m.pkl_uuid).text, "urn:uuid:ee000000-0000-0040-8000-000000000003");

    // A second write of the same record keeps the package file names.
    CMxfXmlFile again;
    // Uses a new writer, so the names can only be kept through the UUIDs the first write stored in
    // m. Four files remain afterwards, showing that the second write replaced the first.
    QList<KrvMedia *> clips { &m };
    ASSERT_TRUE(
        again.writePackage(src, pkg, "50515253-5455-5657-5859-5a5b5c5d5e5f", clips, "Stereo", "trailer"));
    EXPECT_EQ(again.cplPath, writer.cplPath);
    EXPECT_EQ(again.pklPath, writer.pklPath);
    EXPECT_EQ(QDir(pkg).entryList(QDir::Files).size(), 4);
}

// The first three ratios are exact ties in binary, 1.125, 1.625 and 1.375, and go to the even last
// digit: 1.12, 1.62 and 1.38. Rounding halves up would give 1.13 and 1.63. The last ratio,
// 2.3869.., is an ordinary case.
TEST_F(PackageTest, InteropScreenAspectRatioRoundsLikeTwoDecimalPrintf)
{
    essence(src, "video.mxf", kVideo);
    const struct {
        int width, height;
        const char *want;
    } cases[]
        = { { 1440, 1280, "1.12" }, { 1664, 1024, "1.62" }, { 1485, 1080, "1.38" }, { 2048, 858, "2.39" } };
    for (const auto &c : cases) {
        KrvMedia m = clip(0);
        // No sound is needed for the ratio, so no audio file is created. The package UUIDs are the
        // same in each pass, so the composition is overwritten and read() still finds a single
        // one.
        m.audio_frames = 0;
        m.video_width = c.width;
        m.video_height = c.height;
        ASSERT_TRUE(write({ &m })) << writer.errorText.toStdString();
        EXPECT_TRUE(
            read("CPL_*.xml").contains(QString("<ScreenAspectRatio>%1</ScreenAspectRatio>").arg(c.want)))
            << c.want;
    }
}

TEST_F(PackageTest, InteropStereoscopicClipValidates)
{
    essence(src, "video.mxf", "left and right frames");
    essence(src, "audio.mxf", kAudio);
    KrvMedia m = clip(0);
    m.dual3d = 1;
    m.video_frames = m.video_frames_intrinsic = 479;
    m.audio_frames = m.audio_frames_intrinsic = 239;
    ASSERT_TRUE(write({ &m }, "Stereo", "trailer")) << writer.errorText.toStdString();
    // Matches the whole line, with its indentation, the namespace declared on the element itself
    // and the CRLF ending.
    EXPECT_TRUE(
        read("CPL_*.xml")
            .contains(
                "        <msp-cpl:MainStereoscopicPicture "
                "xmlns:msp-cpl=\"http://www.digicine.com/schemas/437-Y/2007/Main-Stereo-Picture-CPL\">\r\n"));
    expectPackageValid(pkg, false);
    expectHashesMatchFiles(pkg, { src });
}

TEST_F(PackageTest, TwoClipsSharingTheirPictureListItOnce)
{
    essence(src, "shared.mxf", kVideo);
    essence(src, "a1.mxf", kAudio);
    essence(src, "a2.mxf", "second clip sound");
    KrvMedia a = clip(1);
    a.video_path = "shared.mxf";
    a.audio_path = "a1.mxf";
    a.cpl_uuid.clear();
    a.pkl_uuid.clear();
    a.video_frames = a.video_frames_intrinsic = 99;
    a.audio_frames = a.audio_frames_intrinsic = 99;
    // Copied after the shared fields are set, so b has the same picture name and UUID as a, which
    // marks the two as one asset. Only the sound gets its own name and UUID.
    KrvMedia b = a;
    b.audio_path = "a2.mxf";
    fillRange(b.audio_uuid, 0x60);
    // The intrinsic length stays 99 because both reels play the same 100-frame file, of which this
    // one uses the first 50 frames' worth.
    b.video_frames = 49;
    b.audio_frames = b.audio_frames_intrinsic = 49;
    ASSERT_TRUE(write({ &a, &b }, "Double")) << writer.errorText.toStdString();
    expectGolden("twoclips");
    expectPackageValid(pkg, true);
    expectHashesMatchFiles(pkg, { src });
    // Package UUIDs of several clips are stored nowhere.
    EXPECT_FALSE(a.cpl_uuid.isSet());
    EXPECT_FALSE(b.pkl_uuid.isSet());
}

TEST_F(PackageTest, ClipWithoutSound)
{
    essence(src, "video.mxf", kVideo);
    KrvMedia m = clip(1);
    // Zero sound frames alone switch the sound off, although the path and UUID are still set. The
    // path names no existing file, so any attempt to hash or list it would make the write fail.
    m.audio_frames = 0;
    m.audio_path = "absent.mxf";
    ASSERT_TRUE(write({ &m })) << writer.errorText.toStdString();
    const QString cpl = read("CPL_*.xml");
    EXPECT_FALSE(cpl.contains("MainSound"));
    EXPECT_TRUE(cpl.contains("<Duration>240</Duration>"));
    EXPECT_FALSE(read("PKL_*.xml").contains("absent.mxf"));
    EXPECT_FALSE(read("ASSETMAP").contains("absent.mxf"));
    expectPackageValid(pkg, true);
}

TEST_F(PackageTest, UndecidedFormatWritesSmpteButNoVolumeIndex)
{
    essence(src, "video.mxf", kVideo);
    essence(src, "audio.mxf", kAudio);
    // Planted so that a VOLINDEX left alone can be told from one written again.
    tavrel::test::writeAll(pkg + "/VOLINDEX", "earlier");
    KrvMedia m = clip(2);
    // The call reports failure although composition, packing list and asset map are already on
    // disk; the checks below read them. A false result therefore does not mean an empty folder.
    EXPECT_FALSE(write({ &m }));
    EXPECT_EQ(writer.errorText, "Unknown package type 2");
    EXPECT_TRUE(read("CPL_*.xml").contains("<ScreenAspectRatio>1998 1080</ScreenAspectRatio>"));
    EXPECT_TRUE(read("PKL_*.xml").contains("<Type>application/mxf</Type>"));
    EXPECT_FALSE(read("ASSETMAP").contains("Creator"));
    EXPECT_EQ(tavrel::test::readAll(pkg + "/VOLINDEX"), "earlier");
}

TEST_F(PackageTest, StoredHashesAreNotRecomputed)
{
    KrvMedia m = clip(1);
    // Twenty bytes of 0x11 encode as ERER for three bytes, six times over, and ERE= for the last
    // two, which is the string expected below.
    std::memset(m.video_hash, 0x11, 20);
    std::memset(m.audio_hash, 0x22, 20);
    // No essence at all: the composition is written from the stored hashes,
    // the packing list needs the files for their sizes.
    EXPECT_FALSE(write({ &m }));
    EXPECT_EQ(writer.errorText, "Error: Failed to find file video.mxf");
    EXPECT_TRUE(read("CPL_*.xml").contains("<Hash>ERERERERERERERERERERERERERE=</Hash>"));
}

// Gives the same message as with stored hashes, but here no file is written at all, which shows
// that the composition already failed. Once the picture exists, the error moves on to the sound.
TEST_F(PackageTest, MissingEssenceFailsInTheComposition)
{
    KrvMedia m = clip(1);
    EXPECT_FALSE(write({ &m }));
    EXPECT_EQ(writer.errorText, "Error: Failed to find file video.mxf");
    EXPECT_TRUE(QDir(pkg).entryList(QDir::Files).isEmpty());

    essence(src, "video.mxf", kVideo);
    EXPECT_FALSE(write({ &m }));
    EXPECT_EQ(writer.errorText, "Error: Failed to find file audio.mxf");
}

// The source folder stays empty, so finding the tracks depends on the writer also looking in the
// package folder.
TEST_F(PackageTest, EssenceFoundInThePackageFolder)
{
    essence(pkg, "video.mxf", kVideo);
    essence(pkg, "audio.mxf", kAudio);
    KrvMedia m = clip(1);
    ASSERT_TRUE(write({ &m })) << writer.errorText.toStdString();
    expectHashesMatchFiles(pkg, {});
}

TEST_F(PackageTest, TrackFileNamesMustBePlainNames)
{
    QDir().mkpath(src + "/sub");
    essence(src + "/sub", "video.mxf", kVideo);
    essence(src, "audio.mxf", kAudio);
    KrvMedia m = clip(1);
    // The file does exist at this place below the source folder, so the failure comes from the
    // folder in the name and not from a missing file.
    m.video_path = "sub/video.mxf";
    EXPECT_FALSE(write({ &m }));
    EXPECT_EQ(writer.errorText, "Error: Failed to find file sub/video.mxf");
    m.video_path = "../src/video.mxf";
    EXPECT_FALSE(write({ &m }));
}

TEST_F(PackageTest, SeveralClipsLookInTheirOwnFolders)
{
    const QString other = tmp.filePath("other");
    QDir().mkpath(other);
    essence(src, "v1.mxf", kVideo);
    essence(src, "s1.mxf", kAudio);
    essence(other, "v2.mxf", "picture two");
    essence(other, "s2.mxf", "sound two");
    KrvMedia a = clip(1);
    a.video_path = "v1.mxf";
    a.audio_path = "s1.mxf";
    KrvMedia b = clip(1);
    b.video_path = "v2.mxf";
    b.audio_path = "s2.mxf";
    fillRange(b.video_uuid, 0x70);
    fillRange(b.audio_uuid, 0x80);
    // The composition hashes in the source folder only.
    QCryptographicHash h(QCryptographicHash::Sha1);
    h.addData(QByteArray("picture two"));
    std::memcpy(b.video_hash, h.result().constData(), 20);
    // Without the reset, the second digest would cover both texts joined together.
    h.reset();
    h.addData(QByteArray("sound two"));
    std::memcpy(b.audio_hash, h.result().constData(), 20);
    // Holds the folder in which the packing list finds this clip's tracks; neither src nor pkg has
    // them.
    b.video_index_path = other;
    ASSERT_TRUE(write({ &a, &b })) << writer.errorText.toStdString();
    expectHashesMatchFiles(pkg, { src, other });
    expectPackageValid(pkg, true);
}

TEST_F(PackageTest, UnwritablePackageFolder)
{
    essence(src, "video.mxf", kVideo);
    essence(src, "audio.mxf", kAudio);
    KrvMedia m = clip(1);
    CMxfXmlFile w;
    QList<KrvMedia *> clips { &m };
    // Never created, and the writer does not create it either, so opening the first file fails.
    const QString missing = tmp.filePath("missing");
    EXPECT_FALSE(w.writePackage(src, missing, "x", clips, "t", "feature"));
    EXPECT_EQ(
        w.errorText, "Failed to create file " + missing + "/CPL_30313233-3435-3637-3839-3a3b3c3d3e3f.xml");

    QString id, path;
    quint8 hash[20];
    // Calls the step directly to reach errors that writePackage does not produce here. Both
    // messages concern the composition file and not the missing folder, so that file is checked
    // before output is opened.
    EXPECT_FALSE(w.writePackingList(src, missing, clips, "t", "", "urn:uuid:x", id, hash, path));
    EXPECT_EQ(w.errorText, "CPL filename is null");
    EXPECT_FALSE(
        w.writePackingList(src, missing, clips, "t", pkg + "/nothing.xml", "urn:uuid:x", id, hash, path));
    EXPECT_TRUE(w.errorText.startsWith("hash_file->")) << w.errorText.toStdString();
}

TEST_F(PackageTest, OlderNamedFilesAreRemoved)
{
    essence(src, "video.mxf", kVideo);
    essence(src, "audio.mxf", kAudio);
    // Fixed names without a UUID. A successful write has to clear them away, so that the folder
    // does not keep a second composition or packing list beside the new ones.
    tavrel::test::writeAll(pkg + "/CPL.xml", "old");
    tavrel::test::writeAll(pkg + "/PKL.xml", "old");
    KrvMedia m = clip(1);
    ASSERT_TRUE(write({ &m }));
    EXPECT_FALSE(QFileInfo::exists(pkg + "/CPL.xml"));
    EXPECT_FALSE(QFileInfo::exists(pkg + "/PKL.xml"));
}

TEST_F(PackageTest, TitlesAreEscapedWhole)
{
    essence(src, "video.mxf", kVideo);
    essence(src, "audio.mxf", kAudio);
    KrvMedia m = clip(1);
    // The title already contains the text of an entity, which must be escaped again and not passed
    // through: &amp; becomes &amp;amp;. The é stays as it is, while € becomes a reference to 8364,
    // its code point 20AC in hex. The 600 leading letters show that long titles are not cut.
    const QString title = QString(600, 'x') + QString::fromUtf8(" &amp; é €");
    ASSERT_TRUE(write({ &m }, title));
    const QString want = QString(600, 'x') + QString::fromUtf8(" &amp;amp; é &#8364;");
    EXPECT_EQ(read("CPL_*.xml").count("<ContentTitleText>" + want + "</ContentTitleText>"), 1);
    EXPECT_EQ(read("PKL_*.xml").count("<AnnotationText>CPL " + want + "</AnnotationText>"), 1);
    EXPECT_EQ(read("ASSETMAP").count("<AnnotationText>PKL:" + want + "</AnnotationText>"), 1);
    expectPackageValid(pkg, true);
}

// Zero is written as +00:00, not Z. The sign belongs to hours and minutes together: -12600 seconds
// is -03:30, whereas rounding the hours down would give -04:30.
TEST(PackageIssueDate, CarriesTheRealOffset)
{
    const struct {
        int offsetSeconds;
        const char *want;
    } cases[] = {
        { -5 * 3600, "2026-07-04T08:09:10-05:00" },
        { 0, "2026-07-04T08:09:10+00:00" },
        { 5 * 3600 + 1800, "2026-07-04T08:09:10+05:30" },
        { -(3 * 3600 + 1800), "2026-07-04T08:09:10-03:30" },
    };
    for (const auto &c : cases) {
        const QDateTime t(QDate(2026, 7, 4), QTime(8, 9, 10), QTimeZone(c.offsetSeconds));
        EXPECT_EQ(CMxfXmlFile::issueDate(t), c.want);
    }
    // Summer time in a zone with daylight saving.
    const QDateTime summer(QDate(2026, 7, 4), QTime(8, 9, 10), QTimeZone("Europe/Paris"));
    // Systems without time zone data give an invalid zone, and the check is skipped there. In
    // July, Paris is one hour ahead of its standard +01:00.
    if (summer.timeZone().isValid()) {
        EXPECT_EQ(CMxfXmlFile::issueDate(summer), "2026-07-04T08:09:10+02:00");
    }
    const QString now = CMxfXmlFile::issueDate();
    // The current time cannot be predicted, so only the length is checked: 19 characters of date
    // and time plus 6 of offset.
    EXPECT_EQ(now.size(), 25);
}

} // namespace mxfxmlfile_test_unit
