// The CPL export: several clips copied into one folder with a new
// composition, packing list, asset map and volume index, read back through
// the package reader of the sources and checked against the schemas.

#include "exportfixture.h"

#include <QCryptographicHash>
#include <QDomDocument>
#include <QProcess>
#include <QProcessEnvironment>

namespace cpl_test_unit {

using namespace exporttest;

namespace
{

// Written bare and in lower case. The refusal test passes the same digits in braces and expects an
// error, so this exact form matters.
const char kMapId[] = "5a5b5c5d-1111-4222-8333-944455556666";

// Runs xmllint as a child process and takes exit code 0 as valid. The ASSERT inside ends only this
// helper, so a caller carries on with its next check even when xmllint could not be started.
void expectValid(const QString &file, const QString &schema)
{
    const QString schemas = tavrel::test::dataPath("clipdb/schemas");
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With --nonet xmllint may fetch nothing, so a schema imported by web address has to be found
    // through this local catalog.
    env.insert("XML_CATALOG_FILES", schemas + "/catalog.xml");
    p.setProcessEnvironment(env);
    p.start("xmllint", { "--noout", "--nonet", "--schema", schemas + "/" + schema, file });
    ASSERT_TRUE(p.waitForFinished(60000)) << "xmllint did not run";
    EXPECT_EQ(p.exitCode(), 0) << file.toStdString() << "\n" << p.readAllStandardError().toStdString();
}

// Base64 of the raw 20-byte digest, 28 characters long, which is the form the packing list's Hash
// element is compared with; hex digits would not match.
QString sha1Base64(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toBase64());
}

QString urn(const KrvUuid &u)
{
    return krvUuidToUrn(u).text;
}

// Each test builds its sources with clip(), exports them with run(), then inspects the folder
// under `out`. The descriptions stay in `clips`, so expected file names and identifiers come from
// the same data the clips were written from.
class Cpl : public ExportTest
{
protected:
    // The seed shifts sizes as well as contents: seed 1 gives 90001 video bytes and 30001 audio
    // bytes, the latter from pattern seed 51. Swapped or mixed-up files therefore cannot compare
    // equal. Titles must differ within a test, since a repeated one replaces the entry in `clips`.
    QString clip(const QString &title, int seed, bool audio = true, const QString &category = "feature")
    {
        KrvMedia m = media(title, seed);
        if (!audio) {
            m.audio_path.clear();
            m.audio_frames = 0;
            m.audio_tracks = 0;
        }
        clips[title] = m;
        // The clip's own composition is only a stub. It must not turn up in the export, which
        // writes a new one.
        QList<QPair<QString, QByteArray>> files { { m.video_path, pattern(90000 + seed, seed) },
            { "CPL_" + uuidText(m.cpl_uuid) + ".xml", "<old/>" } };
        if (audio)
            files.append(qMakePair(m.audio_path, pattern(30000 + seed, seed + 50)));
        return makeClip(m, files, category);
    }

    // The identifier is set after task(), which builds a fresh task each time, and before
    // runNow(). The export runs on the calling thread, so report and files can be read as soon as
    // this returns.
    void run(const QStringList &sources, const QString &dest, const QString &uuid = kMapId)
    {
        task("CPL", sources, dest);
        fullTask->taskAt(0)->job.destination.m_entry.m_uuid = uuid;
        runNow();
    }

    QMap<QString, KrvMedia> clips;
};

TEST_F(Cpl, TwoClipsMakeOneCompositionThatReadsBack)
{
    const QString a = clip("Alpha", 1, true, "trailer");
    const QString b = clip("Beta", 2, true, "feature");
    const QString c = clip("Gamma", 3, false, "teaser");
    // The composition name ends at the first dot: "Show.final.xml" gives "Show" and the folder
    // "CPL_Show".
    run({ a, b, c }, out + "/Show.final.xml");
    ASSERT_EQ(lastLine().status, "Done") << lastLine().report.toStdString();
    EXPECT_EQ(lastLine().report, "CPL Show has been successfully exported");

    const QString folder = out + "/CPL_Show";
    const KrvMedia &ma = clips["Alpha"], &mb = clips["Beta"], &mc = clips["Gamma"];
    QStringList names = entries(folder);
    const QStringList cpls = names.filter(QRegularExpression("^CPL_.*\\.xml$"));
    const QStringList pkls = names.filter(QRegularExpression("^PKL_.*\\.xml$"));
    ASSERT_EQ(cpls.size(), 1);
    ASSERT_EQ(pkls.size(), 1);
    // A new composition, not the first clip's.
    EXPECT_NE(cpls[0], "CPL_" + uuidText(ma.cpl_uuid) + ".xml");
    // Nine names: five track files, as Gamma has no sound, plus the four documents. The whole
    // listing is compared, so a stray file fails the test too.
    QStringList expected = { ma.video_path, ma.audio_path, mb.video_path, mb.audio_path, mc.video_path, cpls[0],
        pkls[0], "ASSETMAP", "VOLINDEX" };
    // entries() returns a sorted list, so the expected names need the same order.
    expected.sort();
    EXPECT_EQ(names, expected);
    for (const QString &clipFolder : { a, b, c })
        for (const QString &n : QDir(clipFolder).entryList({ "*.mxf" }))
            EXPECT_EQ(tavrel::test::readAll(folder + "/" + n), tavrel::test::readAll(clipFolder + "/" + n));

    expectValid(folder + "/" + cpls[0], "SMPTE-CPL-with-stereo.xsd");
    expectValid(folder + "/" + pkls[0], "SMPTE-429-8-2006-PKL.xsd");
    expectValid(folder + "/ASSETMAP", "SMPTE-429-9-2007-AM.xsd");
    expectValid(folder + "/VOLINDEX", "SMPTE-429-9-2007-AM.xsd");

    // The composition: its name, the last clip's kind, one reel per source.
    QDomDocument cpl;
    ASSERT_TRUE(cpl.setContent(tavrel::test::readAll(folder + "/" + cpls[0]), true));
    EXPECT_EQ(cpl.documentElement().firstChildElement("ContentTitleText").text(), "Show");
    EXPECT_EQ(cpl.documentElement().firstChildElement("AnnotationText").text(), "Show");
    // The clips are trailer, feature and teaser in that order; as all three differ, only the last
    // one's kind can satisfy this.
    EXPECT_EQ(cpl.documentElement().firstChildElement("ContentKind").text(), "teaser");
    const QDomNodeList reels = cpl.elementsByTagName("Reel");
    ASSERT_EQ(reels.size(), 3);
    const KrvMedia *order[] = { &ma, &mb, &mc };
    for (int i = 0; i < 3; ++i) {
        const QDomElement reel = reels.at(i).toElement();
        EXPECT_EQ(reel.elementsByTagName("MainPicture").at(0).firstChildElement("Id").text(), urn(order[i]->video_uuid));
        // Reels 0 and 1 carry sound; reel 2 is Gamma, which has none and must not get an empty
        // sound element.
        EXPECT_EQ(reel.elementsByTagName("MainSound").size(), i < 2 ? 1 : 0);
    }

    // The packing list names every copied file with its size and hash.
    QDomDocument pkl;
    ASSERT_TRUE(pkl.setContent(tavrel::test::readAll(folder + "/" + pkls[0]), true));
    const QDomNodeList assets = pkl.elementsByTagName("Asset");
    int essences = 0;
    for (int i = 0; i < assets.size(); ++i) {
        const QDomElement e = assets.at(i).toElement();
        const QString file = e.firstChildElement("OriginalFileName").text();
        const QByteArray bytes = tavrel::test::readAll(folder + "/" + file);
        // Stops here if a listed name leads to no content, before size and hash are compared
        // against nothing.
        ASSERT_FALSE(bytes.isEmpty()) << file.toStdString();
        EXPECT_EQ(e.firstChildElement("Size").text().toLongLong(), bytes.size()) << file.toStdString();
        EXPECT_EQ(e.firstChildElement("Hash").text(), sha1Base64(bytes)) << file.toStdString();
        essences += file.endsWith(".mxf");
    }
    // Alpha and Beta give two each and Gamma one. Without this count, a list that left out a track
    // file would pass the loop above.
    EXPECT_EQ(essences, 5);

    QDomDocument map;
    ASSERT_TRUE(map.setContent(tavrel::test::readAll(folder + "/ASSETMAP"), true));
    EXPECT_EQ(map.documentElement().firstChildElement("Id").text(), QString("urn:uuid:") + kMapId);

    // The package reader of the sources takes the folder in.
    CMySource job(folder + "/ASSETMAP", nullptr, 0, QString("DCP/PLX"), nullptr, QString("Import"), QString("-add"));
    ASSERT_TRUE(job.loadDcp()) << job.errorText.toStdString();
    EXPECT_EQ(job.destination.m_entry.m_media.title, "Show");
    QStringList tracks;
    for (const CMyInputSource *in : std::as_const(job.inputs))
        if (in->file.endsWith(".mxf"))
            tracks << QFileInfo(in->file).fileName();
    // Order counts here: reel by reel, picture before sound.
    EXPECT_EQ(tracks, (QStringList { ma.video_path, ma.audio_path, mb.video_path, mb.audio_path, mc.video_path }));
}

// Files are shared but reels are not: two .mxf files and two "Copying file" lines, where copying
// per reel would give four.
TEST_F(Cpl, SameClipTwiceIsCopiedOnceAndKeepsBothReels)
{
    const QString a = clip("Alpha", 1);
    run({ a, a }, out + "/Twice");
    ASSERT_EQ(lastLine().status, "Done") << lastLine().report.toStdString();
    const QString folder = out + "/CPL_Twice";
    EXPECT_EQ(entries(folder).filter(".mxf").size(), 2);
    QDomDocument cpl;
    const QStringList cpls = entries(folder).filter(QRegularExpression("^CPL_"));
    ASSERT_EQ(cpls.size(), 1);
    ASSERT_TRUE(cpl.setContent(tavrel::test::readAll(folder + "/" + cpls[0]), true));
    EXPECT_EQ(cpl.elementsByTagName("Reel").size(), 2);
    int copies = 0;
    for (const ReportLine &l : report())
        copies += l.report.startsWith("Copying file ");
    EXPECT_EQ(copies, 2);
}

TEST_F(Cpl, RefusalsLeaveNoFolderBehind)
{
    const QString a = clip("Alpha", 1);
    // Another clip whose video file has Alpha's file name.
    KrvMedia other = media("Other", 4);
    // Only the file name is shared. The clip keeps its own identifier, and so its own folder, and
    // the contents differ, so one file could not stand in for both.
    other.video_path = clips["Alpha"].video_path;
    other.audio_path.clear();
    other.audio_frames = 0;
    const QString clash = makeClip(other, { { other.video_path, "different bytes" } });
    // Shaped like a clip folder's name but never created.
    const QString missing = db + "/Gone-00000000-0000-4000-8000-000000000000";
    struct Case {
        const char *name;
        QStringList sources;
        QString uuid;
        QString error;
    } cases[] = {
        { "two files of one name", { a, clash }, kMapId,
            "Error: Two source files have the same name " + clips["Alpha"].video_path },
        { "second source unreadable", { a, missing }, kMapId, "Error: Failed to read database source " + missing },
        { "identifier not canonical", { a }, "{5a5b5c5d-1111-4222-8333-944455556666}",
            "Error: Invalid UUID {5a5b5c5d-1111-4222-8333-944455556666}" },
        { "identifier with a path", { a }, "../x", "Error: Invalid UUID ../x" },
    };
    // All cases export into the same `out`, which must be empty after each, even when the first
    // source is a good one.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        run(c.sources, out + "/Comp.xml", c.uuid);
        EXPECT_EQ(lastLine().status, "Failed");
        EXPECT_EQ(lastLine().report, c.error);
        EXPECT_EQ(entries(out), QStringList());
    }
}

TEST_F(Cpl, ACopyThatFailsRemovesTheFolderItMadeButNotOneThatExisted)
{
    const QString a = clip("Alpha", 1);
    const QString b = clip("Beta", 2);
    // Removed after the description was written, so Beta still reads as a clip with sound and the
    // export fails only when it comes to Beta's files.
    QFile::remove(b + "/" + clips["Beta"].audio_path);
    // The order matters: the first pass has to end without the folder, while the second creates it
    // and leaves it in place.
    for (bool existed : { false, true }) {
        SCOPED_TRACE(existed);
        if (existed) {
            ASSERT_TRUE(QDir().mkpath(out + "/CPL_Comp"));
        }
        run({ a, b }, out + "/Comp.xml");
        EXPECT_EQ(lastLine().status, "Failed");
        EXPECT_EQ(lastLine().report, "Error: Failed to find file " + b + "/" + clips["Beta"].audio_path);
        EXPECT_EQ(QFileInfo::exists(out + "/CPL_Comp"), existed);
        if (existed) {
            // Two files means Alpha's picture and sound. Beta's picture is not among them,
            // although it exists in the source.
            EXPECT_EQ(entries(out + "/CPL_Comp").size(), 2) << "the first clip's files stay";
        }
    }
}

} // namespace

} // namespace cpl_test_unit
