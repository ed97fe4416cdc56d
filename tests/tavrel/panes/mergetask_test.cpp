// The 3D merge task: exactly two selected clips, the in-use and merge
// refusals, the left eye chosen in the dialog, the audio choice, the
// profile by database type, the clip ID in upper case, and the task file
// byte for byte.

#include "dbL_fixture.h"

#include "settings/profilemanager.h"
#include "settings/utils.h"

namespace mergetask_test_unit {

using namespace dbL_test;
using tavrel::test::ScriptedPrompts;

namespace
{

// One database format as openClips consumes it: enc goes to addFormattedClip, streamType into each
// clip's media record and dbType to openDatabase. Plain literals keep it an aggregate, so the
// constants and parameter tables below can be brace-initialised.
struct Format {
    const char *dbType;
    const char *enc;
    int streamType;
};

// The tests share one order: openClips, selectTitles, the scripted answers, then the merge itself.
// Answers have to be in place before the click or trigger, because the dialogs run inside that
// call and the results are checked as soon as it returns.
class DbMergeTask : public ListPane
{
protected:
    // Two (or more) 1080 24p clips of one format, with sound.
    void openClips(const Format &f, const QStringList &titles = { "Left", "Right" })
    {
        // Each clip gets its own number, 0x20 apart: 0x10 for the first, 0x30 for the second, 0x50
        // for a third.
        int uuid = 0x10;
        for (const QString &t : titles) {
            // The clip ID is the upper-case title filled with zeros and cut to eight characters,
            // so "Left" gives LEFT0000 and "Right" gives RIGHT000. The returned folder is kept
            // under the title for later comparison.
            folders[t] = addFormattedClip(t, f.enc, uuid, (t.toUpper() + QStringLiteral("0000")).left(8),
                [&f, &t](KrvMedia &m) {
                    m.stream_type = f.streamType;
                    m.video_standard = 7;
                    m.video_width = 1920;
                    m.video_height = 1080;
                    m.frame_rate_num = 24;
                    m.frame_rate_den = 1;
                    m.pixel_aspect_ratio_num = 1;
                    m.pixel_aspect_ratio_den = 1;
                    m.video_bitrate = f.streamType == 7 ? 125000000 : 0;
                    // Only the clip titled Left carries the flag. That lets a test tell from
                    // mergeDropFrame which clip supplied it: 1 when Left is the left eye, 0 when
                    // Right is.
                    m.timecode_drop = t == QLatin1String("Left") ? 1 : 0;
                },
                true, t.toLower() + QStringLiteral(" category"));
            uuid += 0x20;
        }
        openDatabase(QString::fromLatin1(f.dbType));
        markThumbnailsRead();
        useDatabaseFolders();
    }

    // The merge dialog's answer: trims, audio boxes, name and ID.
    void answerMerge(bool useLeftAudio, bool useRightAudio, const QString &id = QStringLiteral("st3d"))
    {
        // The captures are by value because the hook runs later, when the arguments of answerMerge
        // are gone. Left and right trims differ by 2 (10 to 90 against 12 to 92), so a mix-up of
        // the two eyes shows in the job.
        lw()->mergeAnswer = [useLeftAudio, useRightAudio, id](DlgMerge *d) {
            d->m_lLeftIn = 10;
            d->m_lLeftOut = 90;
            d->m_lRightIn = 12;
            d->m_lRightOut = 92;
            d->cbUseAudio->setChecked(useLeftAudio);
            d->cbUseAudio2->setChecked(useRightAudio);
            // The ampersand makes the title need escaping in the task XML, and it must come back
            // unchanged when the file is read.
            d->edName->setText(QStringLiteral("Stereo & more"));
            d->edOID->setText(id);
            return true;
        };
    }

    // The one task file written, read back.
    std::unique_ptr<CTask> onlyTask()
    {
        // Uses EXPECT because a fatal ASSERT cannot be used in a function that returns a value.
        // With no file, or several, the caller gets an empty task instead of an index out of range
        // or an arbitrary file.
        const QStringList files = taskFiles();
        EXPECT_EQ(files.size(), 1) << files.join(u' ').toStdString();
        if (files.size() != 1)
            return std::make_unique<CTask>();
        return readBack(globalSettings().tasksFolder() + QLatin1Char('/') + files[0]);
    }

    // Looks at the first audio stream only. False means either that it is not selected or that the
    // input has no audio stream, so the clips under test need sound.
    static bool audioSelected(const CMyInputSource *in)
    {
        for (const SourceStream &s : in->streams)
            if (s.type == QLatin1String("Audio"))
                return s.selected;
        return false;
    }

    // Clip folder by title, filled by openClips. Tests identify a job's inputs by folder, since
    // that shows the order in which the clips were taken.
    QHash<QString, QString> folders;
};

const Format kZ4Hd { "Z4_HD", "JPEG 2000", 0 };

TEST_F(DbMergeTask, TaskFileOfAPairIsAsTheFormatGivesIt)
{
    openClips(kZ4Hd);
    selectTitles({ "Left", "Right" });
    answerMerge(true, false);
    ScriptedPrompts prompts;
    window->pbMerge->click();
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join(u'\n').toStdString();
    EXPECT_EQ(lw()->eyeItems, (QStringList { "Left", "Right" }));
    EXPECT_TRUE(lw()->eyeOkEnabled);
    // The first value is recorded while a dialog is up, the second is read after the merge has
    // returned: timers pause for the dialogs and must all be running again afterwards.
    EXPECT_TRUE(lw()->timersStoppedInDialog);
    EXPECT_TRUE(lw()->allTimersRunning());
    // The dialog reaches the database through the window: a Z4 database
    // takes the drop-frame form from the left clip.
    EXPECT_EQ(lw()->mergeDropFrame, 1);

    CProfileManager profiles;
    ASSERT_TRUE(profiles.load(globalSettings().profilesFolder(), QStringLiteral("Z4_HD")));
    // A copy of the type's default profile, changed only in the two fields a merge job sets. Its
    // XML then stands in for the profile block of the golden file, so edits to the stock profile
    // do not break the comparison.
    CProfile expected(*profiles.defaultProfile());
    expected.m_useIdentifiers = true;
    expected.m_dual3dMethod = 3;
    // The file name is the video codec in brackets followed by the task's ID. Both values are
    // passed in one arg call, so a percent sign in the folder path cannot be taken for a
    // placeholder.
    const QString file = QStringLiteral("%1/[%2]a0000000-0000-4000-8000-000000000002.xml")
                             .arg(globalSettings().tasksFolder(), expected.m_videoCodec);
    ASSERT_EQ(taskFiles(), QStringList { QFileInfo(file).fileName() });
    const std::unique_ptr<CTask> task = readBack(file);
    QByteArray golden = tavrel::test::readAll(tavrel::test::dataPath(QStringLiteral("tavrel/panes/golden/merge_z4hd.xml")));
    ASSERT_FALSE(golden.isEmpty());
    QByteArray profileXml = expected.toXml(QStringLiteral("Database")).toLatin1();
    // The profile text has bare line feeds while the task file uses CRLF, so it is converted
    // before insertion. The placeholder is replaced together with its own line end, otherwise an
    // extra blank line would remain.
    profileXml.replace("\n", "\r\n");
    golden.replace("@PROFILE@\r\n", profileXml);
    golden.replace("@ISSUER@", xmlEscape(QSysInfo::machineHostName()));
    // Taken from the written task itself, so the byte comparison does not pin the identifier's
    // value.
    golden.replace("@IDENTIFIER@", task->identifier.toLatin1());
    golden.replace("@DB@", db.toUtf8());
    golden.replace("@FOLDER1@", folders[QStringLiteral("Left")].toUtf8());
    golden.replace("@FOLDER2@", folders[QStringLiteral("Right")].toUtf8());
    golden.replace("@TITLE1@", "Left");
    golden.replace("@TITLE2@", "Right");
    // The clip folders' dates, as the database input reports them.
    golden.replace("@DATE@", QFileInfo(folders[QStringLiteral("Left")]).lastModified().toString(QStringLiteral("yy/MM/dd")).toLatin1());
    const QByteArray actual = tavrel::test::readAll(file);
    EXPECT_EQ(actual, golden) << tavrel::test::firstDifference(golden, actual).toStdString();

    // Read back: the job the window built.
    EXPECT_EQ(task->type, QStringLiteral("Merge"));
    // The ID typed as "st3d" is put in upper case and padded with spaces to eight characters.
    EXPECT_EQ(task->job.clipId(), QStringLiteral("ST3D    "));
    EXPECT_EQ(task->job.title, QStringLiteral("Stereo & more"));
    EXPECT_EQ(task->job.destination.m_category, QStringLiteral("left category"));
    ASSERT_EQ(task->job.inputCount(), 2);
    EXPECT_EQ(task->job.input(0)->clip.m_entry.m_folder, folders[QStringLiteral("Left")]);
    EXPECT_EQ(task->job.input(1)->clip.m_entry.m_folder, folders[QStringLiteral("Right")]);
    EXPECT_EQ(task->job.trimIn(0), 10);
    EXPECT_EQ(task->job.trimOut(1), 92);
    EXPECT_TRUE(task->job.profile.m_useIdentifiers);
    EXPECT_EQ(task->job.profile.m_dual3dMethod, 3);
    EXPECT_EQ(window->taskManager->fullTaskCount(), 1);
}

TEST_F(DbMergeTask, SecondClipChosenAsLeftEyeComesFirst)
{
    openClips(kZ4Hd);
    selectTitles({ "Left", "Right" });
    // An index into the eye dialog's items: 0 is Left and 1 is Right, in the order shown there.
    lw()->leftEyeChoice = 1;
    answerMerge(true, false);
    window->action_Merge->trigger();
    const std::unique_ptr<CTask> task = onlyTask();
    ASSERT_EQ(task->job.inputCount(), 2);
    EXPECT_EQ(task->job.input(0)->clip.m_entry.m_folder, folders[QStringLiteral("Right")]);
    EXPECT_EQ(task->job.input(1)->clip.m_entry.m_folder, folders[QStringLiteral("Left")]);
    // Trims belong to the eye and not to the clip: Right is now input 0 and takes the left values,
    // starting at 10.
    EXPECT_EQ(task->job.trimIn(0), 10);
    EXPECT_EQ(task->job.trimIn(1), 12);
    // The category is the left eye's.
    EXPECT_EQ(task->job.destination.m_category, QStringLiteral("right category"));
    // The right clip, now left, carries no drop-frame flag.
    EXPECT_EQ(lw()->mergeDropFrame, 0);
}

TEST_F(DbMergeTask, AudioComesFromTheLeftUnlessOnlyTheRightBoxIsTicked)
{
    // The right clip supplies the sound in the third row only. With both boxes clear the left clip
    // still does, so a job is never left without audio.
    const struct {
        bool left;
        bool right;
        bool leftAudio;
    } cases[] = {
        { true, true, true },
        { true, false, true },
        { false, true, false },
        { false, false, true },
    };
    openClips(kZ4Hd);
    for (const auto &c : cases) {
        // Each round must start clean: a leftover file would make onlyTask fail, and a leftover
        // task would still hold the clips and have the merge refused as in use.
        for (const QString &f : taskFiles())
            QFile::remove(globalSettings().tasksFolder() + QLatin1Char('/') + f);
        window->taskManager->clear();
        m_uuids = 0;
        selectTitles({ "Left", "Right" });
        answerMerge(c.left, c.right);
        window->pbMerge->click();
        const std::unique_ptr<CTask> task = onlyTask();
        ASSERT_EQ(task->job.inputCount(), 2);
        // Exactly one input has its audio selected, so the second expectation is the inverse of
        // the first.
        EXPECT_EQ(audioSelected(task->job.input(0)), c.leftAudio) << c.left << c.right;
        EXPECT_EQ(audioSelected(task->job.input(1)), !c.leftAudio) << c.left << c.right;
    }
}

// One row of the profile table. The name becomes the test's suffix, so it may hold only letters,
// digits and underscores.
struct ProfileCase {
    const char *name;
    Format format;
    const char *profile; // null: the default profile of the type
};

class DbMergeProfile : public DbMergeTask, public ::testing::WithParamInterface<ProfileCase>
{
};

TEST_P(DbMergeProfile, ProfileFollowsTheDatabaseType)
{
    const ProfileCase &c = GetParam();
    openClips(c.format);
    selectTitles({ "Left", "Right" });
    answerMerge(true, false, QStringLiteral("abc"));
    ScriptedPrompts prompts;
    // The button shows for some types only; the operation serves them all.
    window->OnMerge();
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join(u'\n').toStdString();
    const std::unique_ptr<CTask> task = onlyTask();
    QString name = QString::fromLatin1(c.profile ? c.profile : "");
    if (!c.profile) {
        CProfileManager profiles;
        profiles.load(globalSettings().profilesFolder(), QString::fromLatin1(c.format.dbType));
        name = profiles.defaultProfile()->m_name;
    }
    EXPECT_EQ(task->job.profile.m_name, name);
    EXPECT_TRUE(task->job.profile.m_useIdentifiers);
    EXPECT_EQ(task->job.profile.m_dual3dMethod, 3);
    EXPECT_EQ(task->job.clipId(), QStringLiteral("ABC     "));
}

// The three Vestaline rows share a database type and differ in encoding, which shows that the
// encoding takes part in the choice too.
INSTANTIATE_TEST_SUITE_P(DbMergeTask, DbMergeProfile,
    ::testing::Values(ProfileCase { "Cinema", { "DCP/PLX", "JP2K FOR DCINEMA", 7 }, "Default JP2K 250Mbps" },
        ProfileCase { "VestalineMpeg2", { "Vestaline", "MPEG2 FOR VESTALINE", 0 }, "Vestaline Default MPEG2" },
        ProfileCase { "VestalineH264", { "Vestaline", "H264 FOR VESTALINE", 0 }, "Vestaline Default H264" },
        ProfileCase { "VestalineVc1", { "Vestaline", "VC-1 FOR VESTALINE", 0 }, "Vestaline Default VC-1" },
        ProfileCase { "Qrt", { "QRT", "JPEG 2000 FOR QRT", 0 }, nullptr },
        ProfileCase { "Z4Hd", { "Z4_HD", "JPEG 2000", 0 }, nullptr }),
    [](const ::testing::TestParamInfo<ProfileCase> &i) { return std::string(i.param.name); });

// The blocks build on each other, so their order matters: Third is needed before its folder is
// deleted, and Right is marked as 3D last because that change stays on disk.
TEST_F(DbMergeTask, RefusalsWriteNothing)
{
    openClips(kZ4Hd, { "Left", "Right", "Third" });
    const QString exactlyTwo = QStringLiteral("Please select exactly 2 items from the database.");
    {
        // The third selected clip is refused once the first two were taken.
        selectTitles({ "Left", "Right", "Third" });
        ScriptedPrompts prompts;
        prompts.answer(QMessageBox::Ok);
        window->pbMerge->click();
        EXPECT_EQ(prompts.texts(), QStringList { exactlyTwo });
        EXPECT_EQ(prompts.messages[0].icon, QMessageBox::Critical);
        EXPECT_EQ(prompts.messages[0].title, QStringLiteral("Tavrel"));
    }
    {
        selectTitles({ "Right" });
        ScriptedPrompts prompts;
        prompts.answer(QMessageBox::Ok);
        window->pbMerge->click();
        EXPECT_EQ(prompts.texts(), QStringList { exactlyTwo });
    }
    {
        // A clip that a task still uses.
        CFullTask *job = addTaskOn(clipTitled(QStringLiteral("Right")), false);
        ASSERT_NE(job, nullptr);
        selectTitles({ "Left", "Right" });
        ScriptedPrompts prompts;
        prompts.answer(QMessageBox::Ok);
        window->pbMerge->click();
        EXPECT_EQ(prompts.texts(), QStringList { "Error: Database is in use. Please check task manager." });
        // A finished task no longer holds its clip, which lets the last block get past the in-use
        // check with Right. Removing the files keeps the final check for an empty folder
        // meaningful.
        job->status = QStringLiteral("Done");
        for (const QString &f : taskFiles())
            QFile::remove(globalSettings().tasksFolder() + QLatin1Char('/') + f);
    }
    {
        // A clip whose folder went away.
        ASSERT_TRUE(QDir(folders[QStringLiteral("Third")]).removeRecursively());
        selectTitles({ "Left", "Third" });
        ScriptedPrompts prompts;
        prompts.answer(QMessageBox::Ok);
        window->pbMerge->click();
        EXPECT_EQ(prompts.texts(), QStringList { "Error: Failed to scan database Third" });
    }
    {
        // The merge check of the clips.
        myCDB *right = clipTitled(QStringLiteral("Right"));
        right->m_entry.m_media.dual3d = 1;
        // Changing the record in memory is not enough on its own: the flag is also written to the
        // clip's file, so a merge that scans the folder again finds it.
        ASSERT_TRUE(right->writeContentDbc(right->m_entry.m_dbcPath, right->m_entry.m_media));
        selectTitles({ "Left", "Right" });
        ScriptedPrompts prompts;
        prompts.answer(QMessageBox::Ok);
        window->pbMerge->click();
        EXPECT_EQ(prompts.texts(), QStringList { "Error: Cannot merge 3D clip." });
    }
    // All five refusals come before the eye dialog is opened.
    EXPECT_EQ(lw()->eyeRuns, 0);
    EXPECT_TRUE(taskFiles().isEmpty());
    EXPECT_TRUE(lw()->allTimersRunning());
}

TEST_F(DbMergeTask, CancelledDialogsWriteNothing)
{
    openClips(kZ4Hd);
    selectTitles({ "Left", "Right" });
    // -1 cancels the eye dialog, and the merge dialog must then not open. With 0 the first clip is
    // chosen and the merge dialog does run, but no mergeAnswer was set, so it ends without being
    // accepted.
    lw()->leftEyeChoice = -1;
    window->pbMerge->click();
    EXPECT_EQ(lw()->eyeRuns, 1);
    EXPECT_EQ(lw()->mergeRuns, 0);
    lw()->leftEyeChoice = 0;
    window->pbMerge->click();
    EXPECT_EQ(lw()->mergeRuns, 1);
    EXPECT_TRUE(taskFiles().isEmpty());
    EXPECT_TRUE(lw()->allTimersRunning());
}

TEST_F(DbMergeTask, FailedTaskFileIsReported)
{
    openClips(kZ4Hd);
    selectTitles({ "Left", "Right" });
    answerMerge(true, false);
    const QString tasks = globalSettings().tasksFolder();
    ASSERT_TRUE(QDir(tasks).removeRecursively());
    // A plain file now has the tasks folder's name, so no task file can be created beneath it,
    // whatever rights the test runs with.
    ASSERT_TRUE(tavrel::test::writeAll(tasks, "not a folder"));
    ScriptedPrompts prompts;
    prompts.answer(QMessageBox::Ok);
    window->pbMerge->click();
    // Fatal, because the next check indexes the first message.
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_TRUE(prompts.messages[0].text.startsWith(QStringLiteral("Cannot create merge task : Last error was : Error: Failed to create file ")))
        << prompts.messages[0].text.toStdString();
    // A task whose file could not be written must not stay in the task manager.
    EXPECT_EQ(window->taskManager->fullTaskCount(), 0);
}

} // namespace

} // namespace mergetask_test_unit
