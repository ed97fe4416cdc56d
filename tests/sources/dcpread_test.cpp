// Reading digital cinema packages into a job: packages our own writer
// makes, packages laid out as other mastering tools write them (SMPTE and
// Interop fixtures written by hand from the standards: several reels and
// compositions, subfolders, chunks with offsets, upper-case UUIDs, prefixes),
// the error texts, and asset map paths that must be refused.

#include "clipdb/mxfxmlfile.h"
#include "sources/jobmodel.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace dcpread_test_unit {

using namespace tavrel::test;

namespace {

// Sixteen bytes stand in for every track file.
const QByteArray kTrackBytes = "0123456789abcdef";

// Copies files only, creating their folders on the way, so empty folders are not carried over. The
// first failure ends the copy and leaves what was copied; an existing target counts as a failure,
// as QFile::copy does not overwrite.
bool copyTree(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        // The path below `from` is kept: cpls/CPL_trailer.xml lands in cpls under `to`.
        const QString target = to + "/" + QDir(from).relativeFilePath(file);
        if (!QDir().mkpath(QFileInfo(target).path()) || !QFile::copy(file, target))
            return false;
    }
    return true;
}

// Changes every occurrence in the file, so renaming an element reaches its opening and closing
// tags together and the XML stays well formed.
void replaceIn(const QString &path, const QString &before, const QString &after)
{
    QString text = QString::fromUtf8(readAll(path));
    // Without this check a changed fixture would leave the file as it was, and the test would run
    // on an unmodified package. A failure leaves only this helper; the calling test goes on,
    // marked as failed.
    ASSERT_TRUE(text.contains(before)) << before.toStdString();
    text.replace(before, after);
    ASSERT_TRUE(writeAll(path, text.toUtf8()));
}

// Leaves loadDcp() to the test, which needs both its result and the errorText it sets.
std::unique_ptr<CMySource> jobFor(const QString &assetMap)
{
    return std::make_unique<CMySource>(assetMap, nullptr, 0, QString("DCP/PLX"), nullptr, QString("Import"),
        QString("-add"));
}

// One input a job should have after loading. The defaults fit the asset map, packing list and
// composition, which have no kind and no frames. The texts are bare pointers, so the strings
// behind them must outlive the comparison.
struct Expected {
    const char *type;
    const char *file; // relative to the package folder
    const char *kind = "";
    bool encrypted = false;
    qint32 videoFrames = 0;
    qint32 audioFrames = 0;
};

// Compares the inputs by position, so their order is part of what is tested. The count is asserted
// first, because the loop indexes `want` by the job's inputs.
void expectInputs(const CMySource &job, const QString &pkg, const std::vector<Expected> &want)
{
    ASSERT_EQ(job.inputCount(), int(want.size()));
    for (int i = 0; i < job.inputCount(); ++i) {
        const CMyInputSource *in = job.input(i);
        const Expected &w = want[size_t(i)];
        // Names the file in every failure below, which otherwise would not tell which input was
        // wrong.
        SCOPED_TRACE(w.file);
        EXPECT_EQ(in->type.toStdString(), w.type);
        EXPECT_EQ(in->file.toStdString(), (pkg + "/" + w.file).toStdString());
        EXPECT_EQ(in->dcpKind.toStdString(), w.kind);
        EXPECT_EQ(in->dcpEncrypted, w.encrypted);
        EXPECT_EQ(in->clip.m_entry.m_media.video_frames, w.videoFrames);
        EXPECT_EQ(in->clip.m_entry.m_media.audio_frames, w.audioFrames);
    }
}

// Gives each test its own temporary folder, removed with the fixture object, so tests can edit or
// delete parts of a package without touching the stored fixtures.
class PackageFixture : public ::testing::Test
{
protected:
    // Copies a fixture package and adds its track files.
    void SetUp() override { ASSERT_TRUE(tmp.isValid()); }

    // Uses EXPECT and not ASSERT, since the fatal macros return without a value and cannot stand
    // in a function that returns a string. The path is returned even after a failure.
    QString install(const char *name, const QStringList &tracks)
    {
        const QString pkg = tmp.filePath(name);
        EXPECT_TRUE(copyTree(dataPath(QStringLiteral("sources/dcp/%1").arg(QLatin1String(name))), pkg));
        for (const QString &t : tracks) {
            // Creates the track's folder where the copied package does not have it; an existing
            // folder is accepted.
            EXPECT_TRUE(QDir().mkpath(QFileInfo(pkg + "/" + t).path()));
            EXPECT_TRUE(writeAll(pkg + "/" + t, kTrackBytes));
        }
        return pkg;
    }

    // All six track files are put in place, also trailer/pic_e.mxf, which the feature composition
    // does not use and which must therefore stay out of its inputs.
    QString smpte()
    {
        return install("smpte",
            { "reel1/pic_a.mxf", "reel1/snd_b.mxf", "reel2/pic_c.mxf", "reel2/snd_d.mxf", "trailer/pic_e.mxf",
                "reel4/stereo_f.mxf" });
    }

    QTemporaryDir tmp;
};

} // namespace

TEST_F(PackageFixture, SmpteFromAnotherTool)
{
    const QString pkg = smpte();
    auto job = jobFor(pkg + "/ASSETMAP.xml");
    ASSERT_TRUE(job->loadDcp()) << job->errorText.toStdString();
    EXPECT_TRUE(job->errorText.isEmpty());
    // Reel 3 plays reel 1's files again, reel 4 the sound of reel 2: each
    // track file is one input, in the order the composition first plays it.
    expectInputs(*job, pkg,
        {
            { "ASSETMAP", "ASSETMAP.xml" },
            { "PKL", "PKL_5a0b0c0d.xml" },
            { "CPL", "CPL_feature.xml" },
            { "File", "reel1/pic_a.mxf", "cpl:MainPicture", false, 239, 0 },
            { "File", "reel1/snd_b.mxf", "cpl:MainSound", false, 0, 239 },
            { "File", "reel2/pic_c.mxf", "cpl:MainPicture", true, 99, 0 },
            { "File", "reel2/snd_d.mxf", "cpl:MainSound", false, 0, 99 },
            { "File", "reel4/stereo_f.mxf", "msp-cpl:MainStereoscopicPicture", false, 23, 0 },
        });
    // The ampersand has to be escaped in the XML, so this also shows that the title is decoded.
    EXPECT_EQ(job->destination.m_entry.m_media.title, "Feature Title & Co");
    EXPECT_EQ(job->destination.m_category, "feature");

    const DcpInfo &map = job->input(0)->dcp;
    EXPECT_EQ(map.smpte, 1);
    ASSERT_EQ(map.assets.size(), 9);
    EXPECT_TRUE(map.assets[0].packingList);
    // The identifier is kept with its prefix and its upper-case letters, not brought into one
    // form.
    EXPECT_EQ(map.assets[3].id, "urn:uuid:5A0B0C0D-AAAA-4AAA-8AAA-00000000000A");
    EXPECT_EQ(map.assets[3].path, "reel1/pic_a.mxf");
    EXPECT_EQ(job->input(1)->dcp.smpte, 1);
    EXPECT_EQ(job->input(1)->dcp.assets.size(), 8);
    const DcpInfo &cpl = job->input(2)->dcp;
    EXPECT_EQ(cpl.smpte, 1);
    ASSERT_EQ(cpl.reels.size(), 4);
    ASSERT_EQ(cpl.reels[1].assets.size(), 3);
    // The subtitle is listed in its reel but has no entry among the inputs above: it is read, yet
    // not taken as a track file.
    EXPECT_EQ(cpl.reels[1].assets[2].type, "cpl:MainSubtitle");
    // Reel 3 plays the picture for 48, while the input above keeps the 239 of its first use; a
    // repeated file neither adds to the length nor replaces it.
    EXPECT_EQ(cpl.reels[2].assets[0].duration, 48);
    EXPECT_TRUE(cpl.reels[1].assets[0].encrypted);
}

TEST_F(PackageFixture, InteropWithTwoPackingLists)
{
    // The package is opened through a map named ASSETMAP without an extension, unlike the SMPTE
    // fixture.
    const QString pkg = install("interop", { "video/pic.mxf", "audio/snd.mxf" });
    auto job = jobFor(pkg + "/ASSETMAP");
    ASSERT_TRUE(job->loadDcp()) << job->errorText.toStdString();
    // The first packing list names only subtitles; the second the composition.
    expectInputs(*job, pkg,
        {
            { "ASSETMAP", "ASSETMAP" },
            { "PKL", "PKL_subs.xml" },
            { "PKL", "pkl/PKL_main.xml" },
            { "CPL", "CPL_main.xml" },
            { "File", "video/pic.mxf", "MainPicture", true, 119, 0 },
            { "File", "audio/snd.mxf", "MainSound", false, 0, 119 },
        });
    // The first four inputs are the map, both packing lists and the composition; the track files
    // after them are not asked for a form.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(job->input(i)->dcp.smpte, 0) << i;
    EXPECT_EQ(job->input(0)->dcp.assets[1].path, "pkl/PKL_main.xml");
    EXPECT_EQ(job->destination.m_entry.m_media.title, "Interop Short");
    EXPECT_EQ(job->destination.m_category, "short");
}

// The hand-written fixtures are valid packages by the standards' schemas.
TEST(PackageFixtures, ValidateAgainstTheSchemas)
{
    const QString schemas = dataPath("clipdb/schemas");
    const QString dcp = dataPath("sources/dcp");
    const struct {
        const char *file;
        const char *schema;
    } files[] = {
        { "smpte/ASSETMAP.xml", "SMPTE-429-9-2007-AM.xsd" },
        { "smpte/VOLINDEX.xml", "SMPTE-429-9-2007-AM.xsd" },
        { "smpte/PKL_5a0b0c0d.xml", "SMPTE-429-8-2006-PKL.xsd" },
        { "smpte/CPL_feature.xml", "SMPTE-CPL-with-stereo.xsd" },
        { "smpte/cpls/CPL_trailer.xml", "SMPTE-429-7-2006-CPL.xsd" },
        { "interop/ASSETMAP", "PROTO-ASDCP-AM-20040311.xsd" },
        { "interop/PKL_subs.xml", "PROTO-ASDCP-PKL-20040311.xsd" },
        { "interop/pkl/PKL_main.xml", "PROTO-ASDCP-PKL-20040311.xsd" },
        { "interop/CPL_main.xml", "PROTO-ASDCP-CPL-20040511.xsd" },
    };
    for (const auto &f : files) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The catalog lets xmllint resolve what the schemas refer to from local copies, which is
        // needed because --nonet forbids fetching anything.
        env.insert("XML_CATALOG_FILES", schemas + "/catalog.xml");
        p.setProcessEnvironment(env);
        p.start("xmllint", { "--noout", "--nonet", "--schema", schemas + "/" + f.schema, dcp + "/" + f.file });
        // Also fails when xmllint cannot be started. The limit of 60 seconds holds for each file,
        // not for the whole list.
        ASSERT_TRUE(p.waitForFinished(60000)) << "xmllint did not run";
        EXPECT_EQ(p.exitCode(), 0) << f.file << "\n" << p.readAllStandardError().toStdString();
    }
}

// One form of package for the writer: the format and 3D settings it is given, then the picture
// type and smpte value that must be read back.
struct OwnCase {
    const char *name;
    int packagingFormat;
    int dual3d;
    const char *pictureKind;
    int smpte;
};

class OwnPackage : public ::testing::TestWithParam<OwnCase>
{
};

// A round trip: CMxfXmlFile writes a package from a clip description, then loadDcp() reads it, so
// a change to one side that the other does not follow shows up here.
TEST_P(OwnPackage, ReadsBack)
{
    const OwnCase &c = GetParam();
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString pkg = tmp.path();
    KrvMedia m;
    krv_media_init(&m);
    // Picture and sound get different identifiers, since the package refers to its files by them.
    krv_uuid_generate(m.video_uuid);
    krv_uuid_generate(m.audio_uuid);
    m.packaging_format = c.packagingFormat;
    m.dual3d = c.dual3d;
    m.video_path = "video.mxf";
    m.audio_path = "audio.mxf";
    m.frame_rate_num = 24;
    m.frame_rate_den = 1;
    m.video_width = 1998;
    m.video_height = 1080;
    // A 3D clip is given 479 where a flat one has 239, and both must read back as 239, so writer
    // and reader together have to undo the doubling.
    m.video_frames = m.video_frames_intrinsic = c.dual3d ? 479 : 239;
    m.audio_frames = m.audio_frames_intrinsic = 239;
    ASSERT_TRUE(writeAll(pkg + "/video.mxf", kTrackBytes));
    ASSERT_TRUE(writeAll(pkg + "/audio.mxf", kTrackBytes));
    QList<KrvMedia *> clips { &m };
    CMxfXmlFile writer;
    // The title holds angle brackets on purpose: they must be escaped on writing and come back
    // unchanged in the check of the destination title.
    ASSERT_TRUE(writer.writePackage(pkg, pkg, "0f0e0d0c-0b0a-0908-0706-050403020100", clips, "Own <Clip>", "trailer"))
        << writer.errorText.toStdString();

    auto job = jobFor(pkg + "/ASSETMAP");
    ASSERT_TRUE(job->loadDcp()) << job->errorText.toStdString();
    // The writer chooses these two file names, so the expected values are taken from it.
    const QString pklName = QFileInfo(writer.pklPath).fileName();
    const QString cplName = QFileInfo(writer.cplPath).fileName();
    // The writer puts the sound before a stereoscopic picture.
    const QByteArray pkl = pklName.toUtf8();
    // Kept in named variables because Expected stores only the pointers; the data of a temporary
    // would be gone before expectInputs() reads it.
    const QByteArray cpl = cplName.toUtf8();
    std::vector<Expected> want { { "ASSETMAP", "ASSETMAP" }, { "PKL", pkl.constData() }, { "CPL", cpl.constData() } };
    const Expected picture { "File", "video.mxf", c.pictureKind, false, 239, 0 };
    const Expected sound { "File", "audio.mxf", "MainSound", false, 0, 239 };
    if (c.dual3d) {
        want.push_back(sound);
        want.push_back(picture);
    } else {
        want.push_back(picture);
        want.push_back(sound);
    }
    expectInputs(*job, pkg, want);
    EXPECT_EQ(job->destination.m_entry.m_media.title, "Own <Clip>");
    EXPECT_EQ(job->destination.m_category, "trailer");
    // Covers the map, the packing list and the composition; all three must agree on the form that
    // was written.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(job->input(i)->dcp.smpte, c.smpte) << i;
}

// The name function replaces the running number in the test name, giving for example
// Forms/OwnPackage.ReadsBack/SmpteStereo. Names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Forms, OwnPackage,
    ::testing::Values(OwnCase { "Smpte", 1, 0, "MainPicture", 1 }, OwnCase { "Interop", 0, 0, "MainPicture", 0 },
        OwnCase { "SmpteStereo", 1, 1, "msp-cpl:MainStereoscopicPicture", 1 },
        OwnCase { "InteropStereo", 0, 1, "msp-cpl:MainStereoscopicPicture", 0 }),
    [](const auto &info) { return std::string(info.param.name); });

// One path of the asset map to replace. `original` must match the text of a Path element exactly,
// and `replacement` is given unescaped.
struct UnsafeCase {
    const char *name;
    const char *original;
    const char *replacement;
};

// Takes the parameter through WithParamInterface, because PackageFixture already derives from
// ::testing::Test and TestWithParam would bring in that base a second time.
class UnsafePath : public PackageFixture, public ::testing::WithParamInterface<UnsafeCase>
{
};

TEST_P(UnsafePath, RefusesThePackage)
{
    const UnsafeCase &c = GetParam();
    const QString pkg = smpte();
    // This file really exists beside the package, so the parent folder cases cannot be refused
    // merely because nothing is there: from tmp/smpte both "../outside.mxf" and
    // "reel2/../../outside.mxf" lead to it.
    ASSERT_TRUE(writeAll(tmp.filePath("outside.mxf"), kTrackBytes));
    // The whole element is matched, so only the path of that one asset changes. Escaping the
    // replacement keeps the map well formed, so that loading reaches the path.
    replaceIn(pkg + "/ASSETMAP.xml", QString("<am:Path>%1</am:Path>").arg(c.original),
        QString("<am:Path>%1</am:Path>").arg(QString(c.replacement).toHtmlEscaped()));
    auto job = jobFor(pkg + "/ASSETMAP.xml");
    EXPECT_FALSE(job->loadDcp());
    EXPECT_TRUE(job->errorText.startsWith("Error : Unsafe asset path")) << job->errorText.toStdString();
    // Inputs added before the refusal may remain, but no track file may be among them.
    for (int i = 0; i < job->inputCount(); ++i)
        EXPECT_NE(job->input(i)->type, "File") << job->input(i)->file.toStdString();
}

// Most cases replace the first picture; the others replace a sound file and the packing list, so
// the refusal is tested for more than one kind of asset.
INSTANTIATE_TEST_SUITE_P(Paths, UnsafePath,
    ::testing::Values(UnsafeCase { "Absolute", "reel1/pic_a.mxf", "/etc/passwd" },
        UnsafeCase { "AbsoluteUrl", "reel1/pic_a.mxf", "file:///etc/passwd" },
        UnsafeCase { "ParentFolder", "reel1/pic_a.mxf", "../outside.mxf" },
        UnsafeCase { "ParentInside", "reel2/snd_d.mxf", "reel2/../../outside.mxf" },
        UnsafeCase { "DriveLetter", "reel1/pic_a.mxf", "C:/outside.mxf" },
        UnsafeCase { "Backslashes", "reel1/pic_a.mxf", "\\\\server\\outside.mxf" },
        UnsafeCase { "PackingList", "PKL_5a0b0c0d.xml", "/tmp/PKL.xml" }),
    [](const auto &info) { return std::string(info.param.name); });

// Here the map is unchanged and its path looks harmless; only following the link shows that reel1
// lies in tmp/elsewhere, outside the package.
TEST_F(PackageFixture, SymbolicLinkOutOfThePackageIsRefused)
{
    const QString pkg = smpte();
    const QString outside = tmp.filePath("elsewhere");
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(writeAll(outside + "/pic_a.mxf", kTrackBytes));
    // The real folder has to go first, since a link cannot be created under a name that exists.
    ASSERT_TRUE(QDir(pkg + "/reel1").removeRecursively());
    ASSERT_TRUE(QFile::link(outside, pkg + "/reel1"));
    auto job = jobFor(pkg + "/ASSETMAP.xml");
    EXPECT_FALSE(job->loadDcp());
    EXPECT_EQ(job->errorText, QString("Error : Unsafe asset path reel1/pic_a.mxf in %1/ASSETMAP.xml").arg(pkg));
}

TEST_F(PackageFixture, FailuresAndTheirTexts)
{
    // Each case changes one file of a fresh copy, so no fault carries over to the next. The last
    // one expects a failure with an empty error text.
    struct Case {
        const char *name;
        const char *file;
        const char *before;
        const char *after;
        const char *error; // %1: the package folder
        bool result;
    } cases[] = {
        { "map root", "ASSETMAP.xml", "am:AssetMap", "am:AssetMaps", "Error : Unrecognized Assetmap file %1/ASSETMAP.xml",
            false },
        { "map not XML", "ASSETMAP.xml", "</am:AssetList>", "", "Error : Failed to read file %1/ASSETMAP.xml", false },
        { "no packing list", "ASSETMAP.xml", "<am:PackingList>true</am:PackingList>", "", "Error : Failed to find PKL",
            false },
        { "packing list root", "PKL_5a0b0c0d.xml", "PackingList", "PackingLists",
            "Error : Failed to find PackingList tag", false },
        { "packing list missing", "ASSETMAP.xml", "PKL_5a0b0c0d.xml", "PKL_gone.xml",
            "Error : Failed to read file %1/PKL_gone.xml", false },
        // Neither composition of the packing list is in the asset map.
        { "no mapped composition", "PKL_5a0b0c0d.xml", "text/xml", "application/octet-stream", "", false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString pkg = dir.path() + "/p";
        ASSERT_TRUE(copyTree(dataPath("sources/dcp/smpte"), pkg));
        replaceIn(pkg + "/" + c.file, c.before, c.after);
        auto job = jobFor(pkg + "/ASSETMAP.xml");
        EXPECT_EQ(job->loadDcp(), c.result);
        // Uses replace() and not arg(), because some of the texts have no %1 and arg() would warn
        // about them.
        EXPECT_EQ(job->errorText.toStdString(), QString(c.error).replace("%1", pkg).toStdString());
    }
}

TEST_F(PackageFixture, BrokenCompositionFallsBackToTheNext)
{
    const QString pkg = smpte();
    // Renames the root in both tags, so the file still parses as XML and is turned down for its
    // root element.
    replaceIn(pkg + "/CPL_feature.xml", "cpl:CompositionPlaylist", "cpl:Composition");
    auto job = jobFor(pkg + "/ASSETMAP.xml");
    ASSERT_TRUE(job->loadDcp()) << job->errorText.toStdString();
    // Neither the broken composition nor any of its track files may appear; the inputs, the title
    // and the category all come from the trailer.
    expectInputs(*job, pkg,
        {
            { "ASSETMAP", "ASSETMAP.xml" },
            { "PKL", "PKL_5a0b0c0d.xml" },
            { "CPL", "cpls/CPL_trailer.xml" },
            { "File", "trailer/pic_e.mxf", "MainPicture", false, 71, 0 },
        });
    EXPECT_EQ(job->destination.m_entry.m_media.title, "Trailer Title");
    EXPECT_EQ(job->destination.m_category, "trailer");
}

TEST(PackageReaders, UnprefixedAndPrefixedNamesReadAlike)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString plain = dir.filePath("plain.xml");
    const QString prefixed = dir.filePath("prefixed.xml");
    ASSERT_TRUE(writeAll(plain,
        "<CompositionPlaylist><ContentTitleText>T</ContentTitleText><ContentKind>test</ContentKind>"
        "<ReelList><Reel><AssetList><MainPicture><Id>x</Id><Duration>abc</Duration></MainPicture>"
        "</AssetList></Reel></ReelList></CompositionPlaylist>"));
    // The prefix is "c" and not the "cpl" of the fixture, so a reader bound to one prefix would
    // fail here.
    ASSERT_TRUE(writeAll(prefixed,
        "<c:CompositionPlaylist xmlns:c=\"http://www.smpte-ra.org/schemas/429-7/2006/CPL\">"
        "<c:ContentTitleText>T</c:ContentTitleText><c:ContentKind>test</c:ContentKind>"
        "<c:ReelList><c:Reel><c:AssetList><c:MainPicture><c:Id>x</c:Id><c:Duration>-5</c:Duration></c:MainPicture>"
        "</c:AssetList></c:Reel></c:ReelList></c:CompositionPlaylist>"));
    // The reader is called directly on each file, without a job, a map or a packing list around
    // it.
    CMyInputSource a(plain, false, QString());
    CMyInputSource b(prefixed, false, QString());
    QString error;
    ASSERT_TRUE(a.readCompositionPlaylist(error)) << error.toStdString();
    ASSERT_TRUE(b.readCompositionPlaylist(error)) << error.toStdString();
    EXPECT_EQ(a.dcp.smpte, 0);
    // The two files differ here because the second declares the SMPTE namespace and the first
    // none.
    EXPECT_EQ(b.dcp.smpte, 1);
    EXPECT_EQ(a.dcp.title, b.dcp.title);
    ASSERT_EQ(a.dcp.reels.size(), 1);
    ASSERT_EQ(b.dcp.reels.size(), 1);
    EXPECT_EQ(a.dcp.reels[0].assets[0].type, "MainPicture");
    // The type keeps the prefix as written, so code that compares types has to allow for one.
    EXPECT_EQ(b.dcp.reels[0].assets[0].type, "c:MainPicture");
    EXPECT_EQ(a.dcp.reels[0].assets[0].duration, 0); // not a number
    // A negative duration is passed on as read; whoever uses the value has to deal with it.
    EXPECT_EQ(b.dcp.reels[0].assets[0].duration, -5);
}

TEST(PackageReaders, OversizedFileIsNotRead)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("ASSETMAP");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.write("<AssetMap>"));
    // One byte more than 64 MiB, 67108865 in all; growing the file this way avoids writing that
    // much data in a test.
    ASSERT_TRUE(f.resize(64 * 1024 * 1024 + 1)); // sparse: nothing is written
    f.close();
    CMyInputSource in(path, false, QString());
    QString error;
    EXPECT_FALSE(in.readAssetMap(error));
    // The same text as for a map that is not well formed, so the message alone does not tell that
    // size was the reason.
    EXPECT_EQ(error, "Error : Failed to read file " + path);
}

} // namespace dcpread_test_unit
