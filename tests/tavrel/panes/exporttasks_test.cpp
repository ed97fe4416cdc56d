// DbExportTask tasks of the current clip: one task file per export the dialog
// returns, each with its own identifier and name, byte for byte as the task
// format gives them; "Mov file" by essence kind; the export folder kept
// when writing fails.

#include "dbL_fixture.h"

#include "settings/profilemanager.h"
#include "settings/utils.h"

namespace exporttasks_test_unit {

using namespace dbL_test;
using tavrel::test::ScriptedPrompts;

namespace
{

// Drives the clip export of the database window with a scripted dialog and checks the task files
// it leaves in the tasks folder. A test calls openAlpha to create, load and select the clip,
// answerExports to fix what the dialog returns, and then clicks the export button or triggers the
// menu action. Results are compared as whole files through expectGolden or field by field after
// readBack. The member folder is set by openAlpha and used by golden, so openAlpha has to run
// first; shownFolder records the folder the dialog was offered.
class DbExportTask : public ListPane
{
protected:
    // Alpha: a 1080 24p clip of essence kind `kind`.
    void openAlpha(int kind, const QString &videoName = QString())
    {
        folder = addFormattedClip(QStringLiteral("Alpha"), "JPEG 2000", 0x10, QStringLiteral("ALPHA001"),
            [kind](KrvMedia &m) {
                m.stream_type = kind;
                m.video_standard = 7;
                m.video_width = 1920;
                m.video_height = 1080;
                m.frame_rate_num = 24;
                m.frame_rate_den = 1;
                m.pixel_aspect_ratio_num = 1;
                m.pixel_aspect_ratio_den = 1;
                m.validity = QStringLiteral("NA");
            });
        // The video file name goes into the clip's stored content by loading it, changing one
        // field and writing it back. This happens before openDatabase, so the window reads the
        // clip with the name already in it.
        if (!videoName.isEmpty()) {
            myCDB c;
            ASSERT_TRUE(c.loadFolder(4, folder));
            c.m_entry.m_media.video_path = videoName;
            ASSERT_TRUE(c.writeContentDbc(c.m_entry.m_dbcPath, c.m_entry.m_media));
        }
        openDatabase(QStringLiteral("Z4_HD"));
        markThumbnailsRead();
        useDatabaseFolders();
        selectTitles({ "Alpha" });
        // A failed ASSERT in this helper leaves only openAlpha, not the test that called it.
        // Without a current clip the export would write nothing, as the last test shows.
        ASSERT_NE(window->dbManager->current(), nullptr);
    }

    // The dialog's answer: these exports, and the folder it ends in.
    void answerExports(const QList<QPair<QString, QString>> &exports, const QString &exportFolder)
    {
        // The lambda runs later, when the window opens its dialog, so it holds copies of the list
        // and the folder instead of references to parameters that are gone by then.
        lw()->exportAnswer = [this, exports, exportFolder](DlgExport *d) {
            // Read before the assignment below overwrites it: this is the folder the window
            // offered, not the one the answer ends in.
            shownFolder = d->exportFolder;
            for (int i = 0; i < exports.size(); ++i) {
                // Destination and format belong together by index. Entries beyond the given list
                // stay as the dialog had them.
                d->destinations[i] = exports[i].first;
                d->formats[i] = exports[i].second;
            }
            d->exportFolder = exportFolder;
            return true;
        };
    }

    // Fills the placeholders of a golden file with the values that differ between runs and
    // machines, such as host name, paths, folder date and clip UUID. It uses the clip made by
    // openAlpha and the profile stored under Z4_HD.
    QByteArray golden(const char *name, const QString &identifier)
    {
        QByteArray bytes = tavrel::test::readAll(tavrel::test::dataPath(QStringLiteral("tavrel/panes/golden/%1").arg(QLatin1String(name))));
        EXPECT_FALSE(bytes.isEmpty()) << name;
        CProfileManager profiles;
        EXPECT_TRUE(profiles.load(globalSettings().profilesFolder(), QStringLiteral("Z4_HD")));
        EXPECT_NE(profiles.defaultProfile(), nullptr);
        CProfile expected(*profiles.defaultProfile());
        // The profile text comes from the program's own toXml, so the comparison proves its place
        // in the task file and its line ends, not the profile's content.
        QByteArray profileXml = expected.toXml(QStringLiteral("Database")).toLatin1();
        // Expects bare line feeds from toXml; text that already had "\r\n" would become "\r\r\n".
        // The placeholder is replaced together with its line end, so the last profile line has to
        // bring its own.
        profileXml.replace("\n", "\r\n");
        bytes.replace("@PROFILE@\r\n", profileXml);
        bytes.replace("@ISSUER@", xmlEscape(QSysInfo::machineHostName()));
        bytes.replace("@IDENTIFIER@", identifier.toLatin1());
        bytes.replace("@FOLDER@", folder.toUtf8());
        bytes.replace("@DB@", db.toUtf8());
        // The clip folder's dates, as the database input reports them.
        bytes.replace("@DATE@", QFileInfo(folder).lastModified().toString(QStringLiteral("yy/MM/dd")).toLatin1());
        bytes.replace("@UUID@", clipTitled(QStringLiteral("Alpha"))->m_entry.m_uuid.toLatin1());
        return bytes;
    }

    // The identifier is taken from the very file being checked, so a match here proves nothing
    // about its value. The test for two exports compares the identifiers separately.
    void expectGolden(const QString &file, const char *name)
    {
        const std::unique_ptr<CTask> task = readBack(file);
        const QByteArray actual = tavrel::test::readAll(file);
        const QByteArray expected = golden(name, task->identifier);
        EXPECT_EQ(actual, expected) << name << ": " << tavrel::test::firstDifference(expected, actual).toStdString();
    }

    QString folder;
    QString shownFolder;
};

TEST_F(DbExportTask, OneOrTwoExportsWriteOneTaskEachInTheDialogsOrder)
{
    openAlpha(8);
    const QString codec = [] {
        CProfileManager p;
        p.load(globalSettings().profilesFolder(), QStringLiteral("Z4_HD"));
        return p.defaultProfile()->m_videoCodec;
    }();
    // The file name is the codec of the default profile in brackets, followed by a UUID from the
    // fixture's counter. The number at the end shows which task was written first.
    const QString first = QStringLiteral("%1/[%2]a0000000-0000-4000-8000-000000000001.xml")
                              .arg(globalSettings().tasksFolder(), codec);
    const QString second = QStringLiteral("%1/[%2]a0000000-0000-4000-8000-000000000002.xml")
                               .arg(globalSettings().tasksFolder(), codec);
    {
        // Only one export: one task.
        answerExports({ { QStringLiteral("/exports/Alpha.wav"), QStringLiteral("WAV file") } }, QStringLiteral("/exports"));
        window->pbExport->click();
        ASSERT_EQ(taskFiles().size(), 1);
        expectGolden(first, "export_wav.xml");
        EXPECT_EQ(window->taskManager->fullTaskCount(), 1);
        EXPECT_TRUE(lw()->timersStoppedInDialog);
        EXPECT_TRUE(lw()->allTimersRunning());
        // Removed so that the count of two below covers just the files of the second run.
        QFile::remove(first);
    }
    // The queue still holds the first task. Without the clear the final count would be 3 instead
    // of 2.
    window->taskManager->clear();
    // Starts the UUID counter again, so the next two tasks end in 1 and 2 and the same two paths
    // can be used.
    m_uuids = 0;
    // Two exports: two tasks, the dialog's order, each its own identifier;
    // "Mov file" of a kind 8 clip is queued under "Mov file " as it is.
    answerExports({ { QStringLiteral("/exports/Alpha & co <1>.mov"), QStringLiteral("Mov file") },
                      { QStringLiteral("/exports/Alpha.wav"), QStringLiteral("WAV file") } },
        QStringLiteral("/exports"));
    // The second run goes through the menu action, the first through the button, so both ways into
    // the export are covered.
    window->action_Export->trigger();
    ASSERT_EQ(taskFiles().size(), 2);
    expectGolden(first, "export_mov_kind8.xml");
    expectGolden(second, "export_wav.xml");
    const std::unique_ptr<CTask> a = readBack(first);
    const std::unique_ptr<CTask> b = readBack(second);
    // The trailing blank matters: this type is distinct from the "Mov file" that the kind 0 clip
    // gets in the next test.
    EXPECT_EQ(a->type, QStringLiteral("Mov file "));
    EXPECT_EQ(b->type, QStringLiteral("WAV file"));
    EXPECT_LT(a->identifier, b->identifier);
    // The title is compared after reading the task back, so the "&", "<" and ">" must survive
    // being written to XML and parsed again.
    EXPECT_EQ(a->job.title, QStringLiteral("/exports/Alpha & co <1>.mov"));
    ASSERT_EQ(a->job.inputCount(), 1);
    EXPECT_EQ(a->job.input(0)->clip.m_entry.m_folder, folder);
    EXPECT_EQ(a->job.destination.m_entry.m_uuid, clipTitled(QStringLiteral("Alpha"))->m_entry.m_uuid);
    EXPECT_EQ(window->taskManager->fullTaskCount(), 2);
}

TEST_F(DbExportTask, MovFileOfOtherKindsConvertsTheVideoFile)
{
    openAlpha(0, QStringLiteral("Alpha.mov"));
    // The clip's video file: a small movie with picture and sound.
    ASSERT_TRUE(tavrel::test::ffmpegOrFail({ "-f", "lavfi", "-i", "testsrc=s=320x240:r=25:d=0.2", "-f", "lavfi", "-i",
        "sine=f=440:r=48000:d=0.2", "-c:v", "mpeg2video", "-c:a", "pcm_s16le", "-shortest",
        folder + QStringLiteral("/Alpha.mov") }));
    answerExports({ { QStringLiteral("/exports/Alpha.mov"), QStringLiteral("Mov file") } }, QStringLiteral("/exports"));
    ScriptedPrompts prompts;
    window->pbExport->click();
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join(u'\n').toStdString();
    // Here the brackets hold the task type, not the codec as in the previous test.
    const QString file = globalSettings().tasksFolder() + QStringLiteral("/[Mov file]a0000000-0000-4000-8000-000000000001.xml");
    ASSERT_EQ(taskFiles(), QStringList { QFileInfo(file).fileName() });
    const std::unique_ptr<CTask> task = readBack(file);
    EXPECT_EQ(task->type, QStringLiteral("Mov file"));
    ASSERT_EQ(task->job.inputCount(), 1);
    const CMyInputSource *in = task->job.input(0);
    EXPECT_EQ(in->type, QStringLiteral("File"));
    EXPECT_EQ(in->file, folder + QStringLiteral("/Alpha.mov"));
    // The count guards the loop: with an empty stream list its checks would pass without having
    // looked at anything.
    int audio = 0;
    for (const SourceStream &s : in->streams) {
        if (s.type == QLatin1String("Audio")) {
            ++audio;
            EXPECT_FALSE(s.selected);
        } else {
            EXPECT_TRUE(s.selected);
        }
    }
    EXPECT_EQ(audio, 1);
    QString deviceType;
    QString codec;
    CProfile z4(deviceType, codec);
    // Builds the reference profile from the same default the export should use. Name and codec are
    // compared with it, while the scaling must be "Aspect" whatever the default says.
    CProfileManager::makeZ4UncompressedDefault(z4);
    EXPECT_EQ(task->job.profile.m_name, z4.m_name);
    EXPECT_EQ(task->job.profile.m_videoCodec, z4.m_videoCodec);
    EXPECT_EQ(task->job.profile.m_scaling, QStringLiteral("Aspect"));
    EXPECT_EQ(task->job.title, QStringLiteral("/exports/Alpha.mov"));
    EXPECT_EQ(task->job.destination.m_entry.m_uuid, clipTitled(QStringLiteral("Alpha"))->m_entry.m_uuid);
    EXPECT_EQ(task->job.destination.m_category, QStringLiteral("feature"));
}

TEST_F(DbExportTask, ExportFolderIsKeptWhenTheTaskCannotBeWritten)
{
    openAlpha(8);
    globalSettings().setExportLocation(QStringLiteral("/before"));
    // The task folder is a file: no task file can be made there, also for root.
    const QString tasks = globalSettings().tasksFolder();
    // The folder has to go first, because a file cannot take a path that a folder still occupies.
    ASSERT_TRUE(QDir(tasks).removeRecursively());
    ASSERT_TRUE(tavrel::test::writeAll(tasks, "not a folder"));
    answerExports({ { QStringLiteral("/chosen/Alpha.mov"), QStringLiteral("Mov file") },
                      { QStringLiteral("/chosen/Alpha.wav"), QStringLiteral("WAV file") } },
        QStringLiteral("/chosen"));
    ScriptedPrompts prompts;
    prompts.answer(QMessageBox::Ok);
    window->pbExport->click();
    EXPECT_EQ(shownFolder, QStringLiteral("/before"));
    // Two exports were requested but one message is expected, so the failure is not reported once
    // per export.
    EXPECT_EQ(prompts.texts(), QStringList { "Error: Failed to create export task." });
    EXPECT_EQ(prompts.messages[0].icon, QMessageBox::Critical);
    EXPECT_EQ(globalSettings().exportLocation(), QStringLiteral("/chosen"));
    // A separate QSettings object shows that the folder reached the stored settings and not just
    // the object in memory.
    EXPECT_EQ(QSettings(QString::fromLatin1(CSettings::kOrganization), QString::fromLatin1(CSettings::kApplication))
                  .value(QStringLiteral("/settings/ExportLocation"))
                  .toString(),
        QStringLiteral("/chosen"));
    EXPECT_EQ(window->taskManager->fullTaskCount(), 0);
    EXPECT_TRUE(lw()->allTimersRunning());
}

TEST_F(DbExportTask, CancelledOrWithoutCurrentClipWritesNothing)
{
    openAlpha(8);
    globalSettings().setExportLocation(QStringLiteral("/before"));
    lw()->exportAnswer = [](DlgExport *d) {
        // The dialog changes its folder and is then cancelled. The stored location must still be
        // "/before" afterwards.
        d->exportFolder = QStringLiteral("/elsewhere");
        return false;
    };
    window->pbExport->click();
    EXPECT_EQ(lw()->exportRuns, 1);
    EXPECT_TRUE(taskFiles().isEmpty());
    EXPECT_EQ(globalSettings().exportLocation(), QStringLiteral("/before"));
    EXPECT_TRUE(lw()->allTimersRunning());
    window->action_Clear_selection->trigger();
    // The slot is called directly because click() does nothing on a disabled button, which would
    // hide whether the slot itself checks for a current clip.
    window->on_pbExport_clicked();
    EXPECT_EQ(lw()->exportRuns, 1);
    // A clip whose folder cannot be read again is not exported, silently.
    selectTitles({ "Alpha" });
    // Removed after the selection, so the window still has a current clip and the export gets as
    // far as reading its folder.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ScriptedPrompts prompts;
    window->on_pbExport_clicked();
    EXPECT_EQ(lw()->exportRuns, 1);
    EXPECT_TRUE(prompts.messages.isEmpty());
}

} // namespace

} // namespace exporttasks_test_unit
