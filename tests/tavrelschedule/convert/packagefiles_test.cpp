// The package of a finished cinema-style clip: essence digests equal to
// sha1sum, package XML valid against the standard schemas with the digests
// in its packing list, the clip file written again with the digests, the
// types that have no package, and the failures with their texts.

#include "cvb_job.h"

#include "clipdb/cdb.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

namespace packagefiles_test_unit {

namespace
{

using namespace cvB_test;

namespace imA_test
{

// The 16 bytes of text and 3 * 1024 * 1024 + 17 filler bytes make 3145761 bytes, an odd size, so
// hashing in even-sized blocks has to deal with a short last block.
const QByteArray kVideo = QByteArray("picture essence ") + QByteArray(3 * 1024 * 1024 + 17, 'v');
const QByteArray kAudio = "sound essence";

// sha1sum prints 40 hex digits ahead of the file name; they become 20 raw bytes, the form that
// digest() returns. Empty tool output gives an empty array, which cannot equal a digest.
QByteArray sha1sum(const QString &path)
{
    const QByteArray out = runTool(QStringLiteral("sha1sum"), { path });
    return QByteArray::fromHex(out.left(40));
}

// Takes just the 20 bytes of a SHA-1 digest. The tests fill 32 bytes of a hash field, so the 12
// behind the digest need their own check with allZero().
QByteArray digest(const quint8 *field)
{
    return QByteArray(reinterpret_cast<const char *>(field), 20);
}

bool allZero(const quint8 *p, int n)
{
    return std::all_of(p, p + n, [](quint8 b) { return b == 0; });
}

// The result is empty for no match and also for two or more, so a second CPL or PKL fails in the
// same way as a missing one.
QString onlyFile(const QString &folder, const QString &glob)
{
    const QStringList files = QDir(folder).entryList({ glob }, QDir::Files);
    return files.size() == 1 ? folder + QLatin1Char('/') + files[0] : QString();
}

// A failed ASSERT ends only this helper: the failure is recorded and the calling test runs on.
void expectValid(const QString &file, const QString &schema)
{
    ASSERT_FALSE(file.isEmpty());
    const QString schemas = tavrel::test::dataPath(QStringLiteral("clipdb/schemas"));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With --nonet xmllint may not fetch anything, so schemas that import others depend on this
    // catalog to be resolved from disk.
    env.insert(QStringLiteral("XML_CATALOG_FILES"), schemas + QStringLiteral("/catalog.xml"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("xmllint"),
        { QStringLiteral("--noout"), QStringLiteral("--nonet"), QStringLiteral("--schema"), schemas + "/" + schema, file });
    // This is also false when xmllint could not be started, so a machine without it fails instead
    // of passing unchecked.
    ASSERT_TRUE(p.waitForFinished(60000)) << "xmllint did not run";
    EXPECT_EQ(p.exitCode(), 0) << file.toStdString() << "\n" << p.readAllStandardError().toStdString();
}

// A finished clip: essence files named as the destination files name them,
// in the work folder (or the final folder), and the description that the
// engine holds for it.
struct Clip {
    // Declared before the engine that is made from it, so the engine is destroyed first.
    Job job;
    std::unique_ptr<CMediaConvert> engine;
    KrvMedia media;
    QString work, final;

    Clip(const QString &type, bool noExtra = false)
        : job(type, QStringLiteral("JP2K FOR DCINEMA"), QStringLiteral("Night & Day"))
    {
        // A fixed value, because the asset map is later searched for this very text.
        job.full.uuid = QStringLiteral("50515253-5455-5657-5859-5a5b5c5d5e5f");
        job.task->job.destination.m_category = QStringLiteral("feature");
        engine = job.engine(noExtra);
        engine->m_reader[0].m_dbType = type;
        work = job.work();
        final = job.dir.path() + QStringLiteral("/clip");
        QDir().mkpath(work);
        newEssenceUuids(media);
        setReaderFormat(media, 4, 24, 1);
        krv_uuid_generate(media.cpl_uuid.bytes);
        krv_uuid_generate(media.pkl_uuid.bytes);
        media.title = QStringLiteral("Night & Day");
        media.video_path = QStringLiteral("jp2k_%1_vid.mxf").arg(uuidText(media.video_uuid));
        media.audio_path = QStringLiteral("wav_%1_aud.mxf").arg(uuidText(media.audio_uuid));
        media.packaging_format = 1;
        media.video_frames = media.video_frames_intrinsic = 47;
        media.audio_frames = media.audio_frames_intrinsic = 47;
    }
    // With `audio` false the description still names a sound file that does not exist, which
    // serves both clips without sound frames and the missing-file failure.
    void essence(const QString &folder, bool audio = true)
    {
        QDir().mkpath(folder);
        ASSERT_TRUE(tavrel::test::writeAll(folder + "/" + media.video_path, kVideo));
        if (audio) {
            ASSERT_TRUE(tavrel::test::writeAll(folder + "/" + media.audio_path, kAudio));
        }
    }
    // Returns 1 when done and -1 on failure, with the text in m_errorText. `clear` decides whether
    // the bytes behind a digest are zeroed or keep their old content.
    int run(bool clear = true) { return engine->writePackageFiles(0, &media, work, clear); }
};

struct TypeCase {
    const char *label;
    const char *type;
    // 0 makes a clip without sound: no sound file is written and the packing list must hold one
    // hash fewer.
    int audioFrames; // as the clip description holds it
    bool package;
    int packaging = 1; // 1 SMPTE, 0 Interop
};

TEST(PackageFiles, DigestsPackageAndClipFileByDatabaseType)
{
    const TypeCase cases[] = {
        { "dcp_with_audio", "DCP/PLX", 47, true },
        { "dcp_without_audio", "DCP/PLX", 0, true },
        { "dcp_interop", "DCP/PLX", 47, true, 0 },
        { "vestaline", "Vestaline", 47, true },
        { "qrt", "QRT", 47, true },
        { "korvel", "Korvel", 47, false },
        { "z4_hd", "Z4_HD", 47, false },
    };
    for (const TypeCase &c : cases) {
        SCOPED_TRACE(c.label);
        // A new Clip per case brings new UUIDs and hash fields, so nothing that one run writes
        // into the description reaches the next.
        Clip clip(QString::fromLatin1(c.type));
        clip.media.audio_frames = c.audioFrames;
        clip.media.packaging_format = c.packaging;
        clip.essence(clip.work, c.audioFrames > 0);
        // Stale bytes past the digest must not survive a fresh import.
        std::memset(clip.media.video_hash, 0xaa, 32);
        std::memset(clip.media.audio_hash, 0xaa, 32);
        // Copied before the run, because the engine unsets the UUID in the description when there
        // are no sound frames.
        const KrvUuid audioUuid = clip.media.audio_uuid;

        ASSERT_EQ(clip.run(), 1) << clip.engine->m_errorText.toStdString();

        const QString video = clip.work + "/" + clip.media.video_path;
        const QString audio = clip.work + "/" + clip.media.audio_path;
        // For these types the call succeeds but does no hashing: the 0xaa filler is neither
        // replaced nor cleared, and the folder still holds just the two essence files, so there is
        // no clip file either.
        if (!c.package) {
            EXPECT_EQ(QDir(clip.work).entryList(QDir::Files).size(), 2);
            EXPECT_EQ(clip.media.audio_uuid, audioUuid);
            EXPECT_EQ(clip.media.video_hash[0], 0xaa);
            continue;
        }
        EXPECT_EQ(digest(clip.media.video_hash), sha1sum(video));
        EXPECT_TRUE(allZero(clip.media.video_hash + 20, 12));
        if (c.audioFrames > 0) {
            EXPECT_EQ(digest(clip.media.audio_hash), sha1sum(audio));
            EXPECT_EQ(clip.media.audio_uuid, audioUuid);
        } else {
            // There is no digest to write without sound, yet all 32 filler bytes must go and the
            // UUID must be unset, so that the description does not point to a sound track.
            EXPECT_TRUE(allZero(clip.media.audio_hash, 32));
            EXPECT_FALSE(clip.media.audio_uuid.isSet());
        }

        const QString cpl = onlyFile(clip.work, QStringLiteral("CPL_*.xml"));
        const QString pkl = onlyFile(clip.work, QStringLiteral("PKL_*.xml"));
        if (c.packaging == 1) {
            expectValid(cpl, QStringLiteral("SMPTE-CPL-with-stereo.xsd"));
            expectValid(pkl, QStringLiteral("SMPTE-429-8-2006-PKL.xsd"));
            expectValid(clip.work + "/ASSETMAP", QStringLiteral("SMPTE-429-9-2007-AM.xsd"));
            expectValid(clip.work + "/VOLINDEX", QStringLiteral("SMPTE-429-9-2007-AM.xsd"));
        } else {
            expectValid(cpl, QStringLiteral("PROTO-ASDCP-CPL-20040511.xsd"));
            expectValid(pkl, QStringLiteral("PROTO-ASDCP-PKL-20040311.xsd"));
            expectValid(clip.work + "/ASSETMAP", QStringLiteral("PROTO-ASDCP-AM-20040311.xsd"));
            EXPECT_TRUE(QFileInfo::exists(clip.work + "/VOLINDEX"));
        }
        const QString pklText = QString::fromUtf8(tavrel::test::readAll(pkl));
        // The packing list carries the 20 raw bytes as Base64, 28 characters, and not the hex text
        // that sha1sum prints.
        EXPECT_TRUE(pklText.contains(QString::fromLatin1(sha1sum(video).toBase64())));
        if (c.audioFrames > 0) {
            EXPECT_TRUE(pklText.contains(QString::fromLatin1(sha1sum(audio).toBase64())));
        }
        // The composition, the picture and, with sound, the sound track.
        EXPECT_EQ(pklText.count(QStringLiteral("<Hash>")), c.audioFrames > 0 ? 3 : 2);
        // The raw file text is searched, so the ampersand of the title has to appear in its
        // escaped form.
        EXPECT_TRUE(pklText.contains(QStringLiteral("Night &amp; Day")));
        const QString assetMap = QString::fromUtf8(tavrel::test::readAll(clip.work + "/ASSETMAP"));
        EXPECT_TRUE(assetMap.contains(QStringLiteral("urn:uuid:50515253-5455-5657-5859-5a5b5c5d5e5f")));

        // The clip file carries the digests.
        KrvMedia back;
        // Cleared first, so the digests compared below can only come from the file.
        krv_media_clear(&back);
        myCDB db;
        ASSERT_TRUE(db.loadContentDbc(clip.work + "/content.dbc", back));
        EXPECT_EQ(digest(back.video_hash), digest(clip.media.video_hash));
        if (c.audioFrames > 0) {
            EXPECT_EQ(digest(back.audio_hash), digest(clip.media.audio_hash));
        }
    }
}

TEST(PackageFiles, MergeKeepsNoStaleBytesOnlyWhenAskedAndNoExtraFilesSkipsClipFile)
{
    Clip clip(QStringLiteral("DCP/PLX"), true);
    clip.essence(clip.work);
    std::memset(clip.media.video_hash, 0xaa, 32);
    ASSERT_EQ(clip.run(false), 1) << clip.engine->m_errorText.toStdString();
    EXPECT_EQ(digest(clip.media.video_hash), sha1sum(clip.work + "/" + clip.media.video_path));
    // The digest fills bytes 0 to 19; byte 20 is the first one behind it and still holds the
    // filler.
    EXPECT_EQ(clip.media.video_hash[20], 0xaa);
    EXPECT_FALSE(onlyFile(clip.work, QStringLiteral("PKL_*.xml")).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(clip.work + "/ASSETMAP"));
    EXPECT_FALSE(QFileInfo::exists(clip.work + "/content.dbc"));
}

TEST(PackageFiles, EssenceAlreadyInTheFinalFolderIsHashedThere)
{
    Clip clip(QStringLiteral("Vestaline"));
    // The work folder gets no essence, so both digests can only come from the final folder, while
    // the package is still expected in the work folder.
    clip.essence(clip.final);
    ASSERT_EQ(clip.run(), 1) << clip.engine->m_errorText.toStdString();
    EXPECT_EQ(digest(clip.media.video_hash), sha1sum(clip.final + "/" + clip.media.video_path));
    EXPECT_EQ(digest(clip.media.audio_hash), sha1sum(clip.final + "/" + clip.media.audio_path));
    expectValid(onlyFile(clip.work, QStringLiteral("PKL_*.xml")), QStringLiteral("SMPTE-429-8-2006-PKL.xsd"));
}

TEST(PackageFiles, FailuresGiveTheirTexts)
{
    {
        SCOPED_TRACE("no video file");
        Clip clip(QStringLiteral("DCP/PLX"));
        // Neither folder has the file. The text names the work folder, although the test above
        // shows that the final folder is accepted too.
        EXPECT_EQ(clip.run(), -1);
        EXPECT_EQ(clip.engine->m_errorText,
            QStringLiteral("Error: Failed to find file %1/%2 for hash operation").arg(clip.work, clip.media.video_path));
    }
    {
        SCOPED_TRACE("no audio file");
        Clip clip(QStringLiteral("DCP/PLX"));
        clip.essence(clip.work, false);
        EXPECT_EQ(clip.run(), -1);
        EXPECT_EQ(clip.engine->m_errorText,
            QStringLiteral("Error: Failed to find file %1/%2 for hash operation").arg(clip.work, clip.media.audio_path));
        // Hashing comes before the package, so a missing sound file leaves no asset map behind
        // even though the picture was there.
        EXPECT_FALSE(QFileInfo::exists(clip.work + "/ASSETMAP"));
    }
    {
        SCOPED_TRACE("unreadable video");
        Clip clip(QStringLiteral("DCP/PLX"));
        clip.essence(clip.work);
        const QString video = clip.work + "/" + clip.media.video_path;
        QFile::remove(video);
        QDir().mkpath(video); // a folder: exists, but cannot be read as a file
        EXPECT_EQ(clip.run(), -1);
        EXPECT_TRUE(clip.engine->m_errorText.startsWith(
            QStringLiteral("Error: [%1] Failed to calculate hash value : ").arg(video)))
            << clip.engine->m_errorText.toStdString();
        // The text must be longer than its fixed part, so some reason has to follow it.
        EXPECT_GT(clip.engine->m_errorText.size(), QStringLiteral("Error: [%1] Failed to calculate hash value : ").arg(video).size());
    }
    {
        SCOPED_TRACE("package folder missing");
        Clip clip(QStringLiteral("DCP/PLX"));
        // Essence in the final folder lets the hashing succeed, so the removed work folder is
        // first felt when the XML files are written.
        clip.essence(clip.final);
        QDir(clip.work).removeRecursively();
        EXPECT_EQ(clip.run(), -1);
        EXPECT_TRUE(clip.engine->m_errorText.startsWith(QStringLiteral("Error: Failed to create MXF xml files : ")))
            << clip.engine->m_errorText.toStdString();
        EXPECT_GT(clip.engine->m_errorText.size(), QStringLiteral("Error: Failed to create MXF xml files : ").size());
    }
    {
        SCOPED_TRACE("clip file folder missing");
        Clip clip(QStringLiteral("DCP/PLX"));
        clip.essence(clip.work);
        // Only the folder argument is missing. Digests and package get through because they do not
        // depend on it; saving the clip file there is the step that fails.
        EXPECT_EQ(clip.engine->writePackageFiles(0, &clip.media, clip.job.dir.path() + "/nowhere", true), -1);
        EXPECT_EQ(clip.engine->m_errorText, QStringLiteral("Error: Cannot save db file."));
    }
}

} // namespace imA_test

} // namespace

} // namespace packagefiles_test_unit
