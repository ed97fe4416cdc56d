// The package and ASSET exports: the clip folder file for file, the ASSET
// folder read back as a clip, and the folder an export made removed again
// after a failure or a cancel.

#include "exportfixture.h"

#include "../mediafile/essencefixture.h"

#include <functional>

namespace package_test_unit {

using namespace exporttest;

namespace
{

class Package : public ExportTest
{
protected:
    // A package clip with every file a package can have.
    QString packageClip(const QString &title, bool audio = true, bool volIndex = true)
    {
        m = media(title, 5);
        if (!audio) {
            m.audio_path.clear();
            m.audio_frames = 0;
            m.audio_tracks = 0;
        }
        QList<QPair<QString, QByteArray>> files = { { m.video_path, pattern(1500000, 1) },
            { "CPL_" + uuidText(m.cpl_uuid) + ".xml", "<CompositionPlaylist/>\r\n" },
            { "PKL_" + uuidText(m.pkl_uuid) + ".xml", "<PackingList/>\r\n" }, { "ASSETMAP", "<AssetMap/>\r\n" },
            { "stray.txt", "not part of the clip" } };
        if (audio)
            files.append(qMakePair(m.audio_path, pattern(700000, 2)));
        if (volIndex)
            files.append(qMakePair(QStringLiteral("VOLINDEX"), QByteArray("<VolumeIndex/>\r\n")));
        return makeClip(m, files);
    }

    // Every listed file of the clip folder, byte for byte, and nothing more.
    void expectSameFiles(const QString &clipFolder, const QString &exported, QStringList names)
    {
        names.sort();
        EXPECT_EQ(entries(exported), names);
        for (const QString &n : names)
            EXPECT_TRUE(tavrel::test::readAll(exported + "/" + n) == tavrel::test::readAll(clipFolder + "/" + n))
                << n.toStdString();
    }

    KrvMedia m;
};

TEST_F(Package, DigitalCinemaPackageAndAssetCopyTheClipFolder)
{
    const QString clip = packageClip("Show");
    const QStringList package = { m.video_path, m.audio_path, "CPL_" + uuidText(m.cpl_uuid) + ".xml",
        "PKL_" + uuidText(m.pkl_uuid) + ".xml", "VOLINDEX", "ASSETMAP" };

    task("Digital Cinema Package", { clip }, out);
    runNow();
    EXPECT_EQ(lastLine().status, "Done") << lastLine().report.toStdString();
    EXPECT_EQ(lastLine().report, "Database Show has been successfully exported");
    EXPECT_EQ(lastLine().progress, "100%");
    expectSameFiles(clip, out + "/Show", package);

    // A destination ending in "/" gets no second one.
    const QString assetDest = tmp.filePath("asset") + "/";
    ASSERT_TRUE(QDir().mkpath(assetDest));
    task("ASSET", { clip }, assetDest);
    runNow();
    EXPECT_EQ(lastLine().status, "Done") << lastLine().report.toStdString();
    expectSameFiles(clip, assetDest + "Show", package + QStringList { "content.dbc" });
    const QStringList messages = [&] {
        QStringList l;
        for (const ReportLine &r : report())
            l << r.report;
        return l;
    }();
    EXPECT_TRUE(messages.contains("Exporting database Show to " + assetDest));
    EXPECT_TRUE(messages.contains("Copying file " + clip + "/content.dbc..."));

    // The ASSET folder is a clip folder: it reads back as the same clip.
    myCDB original;
    myCDB exported;
    ASSERT_TRUE(original.loadFolder(4, clip));
    ASSERT_TRUE(exported.loadFolder(4, assetDest + "Show"));
    const KrvMedia &a = original.m_entry.m_media;
    const KrvMedia &b = exported.m_entry.m_media;
    EXPECT_EQ(exported.m_entry.m_uuid, original.m_entry.m_uuid);
    EXPECT_EQ(exported.m_category, original.m_category);
    EXPECT_EQ(b.title, a.title);
    EXPECT_EQ(b.video_path, a.video_path);
    EXPECT_EQ(b.audio_path, a.audio_path);
    EXPECT_EQ(b.video_frames, a.video_frames);
    EXPECT_EQ(b.audio_frames, a.audio_frames);
    EXPECT_EQ(b.stream_type, a.stream_type);
    EXPECT_TRUE(b.cpl_uuid == a.cpl_uuid);
    EXPECT_TRUE(b.video_uuid == a.video_uuid);
}

TEST_F(Package, OptionalFilesAndTheFolderItMadeOnFailure)
{
    struct Case {
        const char *name;
        const char *type;
        bool audio, volIndex, removeDbc, existing;
        const char *status;
    } cases[] = {
        { "no VOLINDEX", "Digital Cinema Package", true, false, false, false, "Done" },
        { "no audio", "Digital Cinema Package", false, true, false, false, "Done" },
        { "ASSET without content.dbc", "ASSET", true, true, true, false, "Failed" },
        { "existing folder stays after a failure", "ASSET", true, true, true, true, "Failed" },
        { "existing folder is written into", "Digital Cinema Package", true, true, false, true, "Done" },
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString title = QStringLiteral("Clip%1").arg(++n);
        const QString clip = packageClip(title, c.audio, c.volIndex);
        if (c.existing) {
            ASSERT_TRUE(QDir().mkpath(out + "/" + title));
            ASSERT_TRUE(tavrel::test::writeAll(out + "/" + title + "/" + m.video_path, "old"));
        }
        task(QString::fromLatin1(c.type), { clip }, out);
        // The clip is loaded before its description goes.
        ASSERT_TRUE(worker.clip.loadFolder(4, clip));
        if (c.removeDbc)
            QFile::remove(clip + "/content.dbc");
        worker.busyFlag = true;
        worker.setFullTask(fullTask.get());
        worker.errorText.clear();
        worker.setFullTask(fullTask.get());
        const bool asset = QString::fromLatin1(c.type) == "ASSET";
        const bool ok = worker.exportPackage(asset);
        EXPECT_EQ(ok, QString::fromLatin1(c.status) == "Done") << worker.errorText.toStdString();
        QStringList expected = { m.video_path, "CPL_" + uuidText(m.cpl_uuid) + ".xml",
            "PKL_" + uuidText(m.pkl_uuid) + ".xml", "ASSETMAP" };
        if (c.audio)
            expected << m.audio_path;
        if (c.volIndex)
            expected << "VOLINDEX";
        if (ok) {
            expectSameFiles(clip, out + "/" + title, expected);
        } else {
            EXPECT_EQ(worker.errorText, "Error: Failed to find file " + clip + "/content.dbc");
            EXPECT_EQ(QFileInfo::exists(out + "/" + title), c.existing);
        }
    }
}

TEST_F(Package, CancelDuringTheThirdFileRemovesOnlyTheFolderItMade)
{
    const QString clip = packageClip("Big");
    ASSERT_TRUE(tavrel::test::writeAll(out + "/keep.txt", "stays"));
    // Statuses: the export's message, then one per file copied.
    window.onStatus = [&](int count) {
        if (count == 4)
            worker.cancelFlag = true;
    };
    task("Digital Cinema Package", { clip }, out);
    runNow();
    EXPECT_EQ(lastLine().status, "Cancelled");
    EXPECT_EQ(entries(out), QStringList { "keep.txt" });
    EXPECT_TRUE(QFileInfo::exists(clip + "/" + m.video_path));
}

TEST_F(Package, TitleThatIsNotOneNameIsRefusedBeforeAnythingIsMade)
{
    const QString clip = packageClip("..");
    task("ASSET", { clip }, out);
    runNow();
    EXPECT_EQ(lastLine().status, "Failed");
    EXPECT_EQ(lastLine().report, "Error: Invalid title ..");
    EXPECT_EQ(entries(out), QStringList());
    EXPECT_EQ(entries(tmp.path()).filter("task").size(), 2);
}

// A clip folder that came from elsewhere, naming a file outside itself or
// holding a link out of itself: the export fails with an error that names
// the file, and copies nothing, the outside file least of all.
TEST_F(Package, FilesOutsideTheClipFolderAreNeverExported)
{
    const QString secret = tmp.filePath("secret/outside_secret.bin");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(secret).absolutePath()));
    ASSERT_TRUE(tavrel::test::writeAll(secret, "the key that protects the stored passwords"));
    const QString climbing = "../../../../../../../../../.." + QFileInfo(secret).absoluteFilePath();
    const struct {
        const char *name;
        std::function<void(const QString &clip)> tamper;
        std::function<QString()> outside; // the file the report names, once the clip is made
    } cases[] = {
        { "audio name climbs out",
            [&](const QString &clip) {
                QByteArray text = tavrel::test::readAll(clip + "/content.dbc");
                text.replace("<BASENAME>" + m.audio_path.toLatin1() + "</BASENAME>",
                    "<BASENAME>" + climbing.toLatin1() + "</BASENAME>");
                ASSERT_TRUE(tavrel::test::writeAll(clip + "/content.dbc", text));
            },
            [&] { return climbing; } },
        { "audio file links out",
            [&](const QString &clip) {
                QFile::remove(clip + "/" + m.audio_path);
                ASSERT_TRUE(QFile::link(secret, clip + "/" + m.audio_path));
            },
            [&] { return m.audio_path; } },
        { "asset map links out",
            [&](const QString &clip) {
                QFile::remove(clip + "/ASSETMAP");
                ASSERT_TRUE(QFile::link(secret, clip + "/ASSETMAP"));
            },
            [] { return QStringLiteral("ASSETMAP"); } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString clip = packageClip("Good");
        c.tamper(clip);
        task("Digital Cinema Package", { clip }, out);
        runNow();
        EXPECT_EQ(lastLine().status, "Failed");
        // The report names the source and why it cannot be read.
        EXPECT_EQ(lastLine().report,
            "Error: Failed to read database source " + clip + ": File " + c.outside() + " is outside the clip folder.")
            << lastLine().report.toStdString();
        EXPECT_EQ(entries(out), QStringList());
        QDir(clip).removeRecursively();
    }
}

TEST_F(Package, NotEnoughRoomForThePackage)
{
    const QString clip = packageClip("Room");
    ASSERT_TRUE(worker.clip.loadFolder(4, clip));
    const QStringList lines = essencetest::inSmallFileSystem(2048, [&](const QString &fs) {
        task("Digital Cinema Package", { clip }, fs);
        worker.setFullTask(fullTask.get());
        const bool ok = worker.exportPackage(false);
        return QStringList { QString::number(ok), worker.errorText, entries(fs).join(' ') };
    });
    ASSERT_GE(lines.size(), 2) << lines.join('|').toStdString();
    EXPECT_EQ(lines[0], "0");
    EXPECT_EQ(lines[1], "Error: Cannot execute operation. Insufficient disk space.");
    EXPECT_EQ(lines.value(2), QString()) << "the folder it made is gone";
}

} // namespace

} // namespace package_test_unit
