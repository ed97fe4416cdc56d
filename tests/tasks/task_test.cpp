// The task record and the task file reader, against task files written by
// hand from the format (Latin-1, CR LF, the generated-by comment), one for
// each source kind, and crafted files that must be refused.

#include "settings/report.h"
#include "settings/settings.h"
#include "tasks/task.h"
#include "address_cases.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace task_test_unit {

using namespace tavrel::test;

namespace {

// Gives each test its own profile with a database folder and an export folder in it, points the
// global settings at that database, and lets place() write a ready task file beside them. A test
// body then reads that file into a CTask and compares the record. Settings and known database
// folders outlive a single test, so SetUp sets both again each time.
class TaskFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The closing slash matters: tests compare destFolder with this exact text and build
        // expected paths by appending names straight to it. exportDir goes without one.
        db = profile.path() + QStringLiteral("/db/");
        exportDir = profile.path() + QStringLiteral("/export");
        // Order counts here: the defaults go in first so that they cannot replace the database
        // folder set next, and load() follows once the value is there.
        globalSettings().initDefaults();
        globalSettings().setValue(QStringLiteral("/settings/Database"), db);
        globalSettings().load(false, false);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no task is read while
        // the settings still point at another database.
        ASSERT_EQ(globalSettings().databaseFolder(), db);
        // The reader makes the last level of the reports folder itself.
        ASSERT_TRUE(QDir().mkpath(db + QStringLiteral("_Reports")));
        ASSERT_TRUE(QDir().mkpath(exportDir));
        // The list is static and shared by all records. Emptying it here keeps a folder listed by
        // an earlier test from making a foreign destination acceptable.
        CTask::setKnownDatabaseFolders({});
    }

    // The golden file with its folder placeholders filled in.
    QString place(const char *name, const QList<QPair<QByteArray, QByteArray>> &edits = {})
    {
        // Expectations are used in this helper because GoogleTest's ASSERT macros need a function
        // that returns void.
        QByteArray bytes = readAll(dataPath(QStringLiteral("tasks/golden/%1").arg(QLatin1String(name))));
        EXPECT_FALSE(bytes.isEmpty()) << name;
        // Edits run before the placeholders are filled, so an edit may search for
        // "<DEST_FOLDER>@DB@" and its replacement may contain @DB@ too. The contains check
        // matters: an edit that matched nothing would leave the golden file valid, and the test
        // would then examine the wrong input. Each edit replaces every occurrence.
        for (const auto &e : edits) {
            EXPECT_TRUE(bytes.contains(e.first)) << e.first.constData();
            bytes.replace(e.first, e.second);
        }
        bytes.replace("@DB@", QFile::encodeName(db));
        bytes.replace("@EXPORT@", QFile::encodeName(exportDir));
        // The copy keeps the golden file's name, so placing the same file twice in one test
        // overwrites the first copy.
        const QString path = profile.path() + QStringLiteral("/") + QLatin1String(name);
        EXPECT_TRUE(writeAll(path, bytes));
        return path;
    }

    // Asks the settings at each call, so the answer follows the database folder that SetUp put in
    // place.
    QString transferFolder() const { return globalSettings().transferReportsFolder(); }

    ScopedUserProfile profile;
    QString db;
    QString exportDir;
};

QString id83(const CMySource &job)
{
    return job.clipId();
}

} // namespace

// Checks a record that has read nothing. transferIp() is empty then, and only
// transferIpOrNoDevice() supplies the word that stands in for an address in report and log names.
TEST_F(TaskFile, NewRecordDefaults)
{
    CTask t;
    EXPECT_EQ(t.status, QStringLiteral("Pending"));
    EXPECT_EQ(t.priority, QStringLiteral("Normal"));
    EXPECT_EQ(t.type, QStringLiteral("Import"));
    EXPECT_FALSE(t.issuer.isEmpty());
    EXPECT_EQ(t.resumeFrame, -1);
    EXPECT_TRUE(t.destIsDatabase);
    EXPECT_EQ(t.report, nullptr);
    EXPECT_EQ(t.log, nullptr);
    EXPECT_EQ(t.job.mode, QStringLiteral("-add"));
    EXPECT_EQ(t.transferIp(), QString());
    EXPECT_EQ(t.transferIpOrNoDevice(), QStringLiteral("No_Device"));
    EXPECT_EQ(CTask::tmpFilePath(QStringLiteral("/t/a.xml")), QStringLiteral("/t/a.xml.tmp"));
}

// Follows one fully filled task file through the record: the task's own fields, its source, the
// audio rows, the destination clip, the transfer settings, and finally the report and log named
// from them.
TEST_F(TaskFile, FileSourceTask)
{
    const QString path = place("task_file.xml");
    CTask t;
    ASSERT_TRUE(t.readTaskFile(path)) << t.errorText.toStdString();
    EXPECT_EQ(t.identifier, QStringLiteral("20261217013045123"));
    // The text comes from the identifier's digits: 20261217013045123 splits into 2026/12/17,
    // 01:30:45 and 123 milliseconds.
    EXPECT_EQ(t.createdText, QStringLiteral("2026/12/17 01:30:45.123"));
    EXPECT_EQ(t.issuer, QString::fromUtf8("régie-1"));
    EXPECT_EQ(t.type, QStringLiteral("Import_and_transfer"));
    EXPECT_TRUE(t.isTransfer());
    EXPECT_EQ(t.dropinFolder, QStringLiteral("/in/drop & go"));
    EXPECT_EQ(t.extraStatus, QStringLiteral("Idle"));
    EXPECT_EQ(t.priorityLevel(), 0);
    EXPECT_TRUE(t.noExtraFiles);
    EXPECT_FALSE(t.createdByPlugin);
    EXPECT_FALSE(t.sourceLoadFailed);

    ASSERT_EQ(t.job.inputCount(), 1);
    const CMyInputSource &in = *t.job.inputs[0];
    EXPECT_EQ(t.sourceFile(0), QString::fromUtf8("/media/in/Été & <1>.mov"));
    // Larger than 4294967295, the highest unsigned 32-bit value, so a size cut to 32 bits anywhere
    // on the way would show here.
    EXPECT_EQ(in.size, 5000000000LL);
    ASSERT_EQ(in.streams.size(), 2);
    EXPECT_EQ(in.streams[0].videoCodecId, int(AV_CODEC_ID_MPEG2VIDEO));
    EXPECT_EQ(in.interlaced, 1);
    EXPECT_EQ(in.frameRateText, QStringLiteral("25.00"));
    EXPECT_EQ(in.clip.m_entry.m_media.pixel_aspect_ratio_num, 16);
    EXPECT_FALSE(t.isDatabaseSource(0));

    // Three tracks: two rows, the second with its side 1 unused; the silence
    // track without a stream keeps the default stream.
    const CAudioDubbing &dub = t.audioDubbing();
    ASSERT_EQ(dub.pairs.size(), 2);
    // Counts used sides, not rows: two rows have four sides, and one is unused, which leaves 3.
    EXPECT_EQ(dub.trackCount(), 3);
    EXPECT_EQ(dub.addEndSilence, 1);
    EXPECT_EQ(dub.audioOffset, -2);
    EXPECT_EQ(dub.pairs[0].track[1].trackPos, 1);
    EXPECT_EQ(dub.pairs[1].track[0].type, AUDIO_DUB_SILENCE);
    EXPECT_EQ(dub.pairs[1].track[0].file, QStringLiteral("NA"));
    EXPECT_EQ(dub.pairs[1].track[0].stream, kAudioDubNoStream);
    EXPECT_FALSE(dub.pairs[1].track[1].used);

    const myCDB &d = t.job.destination;
    EXPECT_EQ(t.destFolder, db);
    EXPECT_TRUE(t.destIsDatabase);
    EXPECT_EQ(t.job.title, QString::fromUtf8("Été & co"));
    EXPECT_EQ(d.m_entry.m_uuid, QStringLiteral("0d3c6a3e-5f0e-4a44-9a55-0123456789ab"));
    EXPECT_EQ(d.m_entry.m_media.priority, 42);
    EXPECT_EQ(d.m_category, QStringLiteral("trailer"));
    EXPECT_EQ(d.m_featureTitle, QStringLiteral("Big <One>"));
    EXPECT_EQ(d.m_entry.m_media.validity, QStringLiteral("27/01/31"));
    EXPECT_EQ(id83(t.job), QStringLiteral("ETECO123"));
    EXPECT_EQ(d.m_entry.m_media.video_width, 1998);
    EXPECT_EQ(d.m_entry.m_media.video_standard, 12);
    EXPECT_EQ(t.profileCodec(), QStringLiteral("JP2K FOR DCINEMA"));
    EXPECT_EQ(t.job.profile.m_name, QStringLiteral("Cinema & more"));
    EXPECT_EQ(d.m_entry.m_media.packaging_format, 1);

    EXPECT_TRUE(t.job.transfer.scheduled);
    EXPECT_EQ(t.scheduleTime(), QDateTime(QDate(2027, 1, 2), QTime(3, 4, 5), Qt::LocalTime));
    EXPECT_EQ(t.job.transfer.z4AppendClip.name, QStringLiteral("OLDCLIP"));
    EXPECT_TRUE(t.job.transfer.z4OffsetSet);
    EXPECT_EQ(t.job.transfer.z4Offset, QStringLiteral("00:00:10:00"));
    EXPECT_EQ(t.transferIp(), QStringLiteral("10.1.2.3"));

    // Identifier, clip UUID and transfer address, joined by hyphens. All three come from the task
    // file and end up in a path, which is why the refused cases further down tamper with each of
    // them.
    const QString stem = QStringLiteral("20261217013045123-0d3c6a3e-5f0e-4a44-9a55-0123456789ab-10.1.2.3");
    ASSERT_NE(t.report, nullptr);
    ASSERT_NE(t.log, nullptr);
    // Report and log share the stem but not the folder or the extension. Both lie below the
    // destination database.
    EXPECT_EQ(t.report->path(), db + QStringLiteral("_Reports/Transfer/") + stem + QStringLiteral(".rep"));
    EXPECT_EQ(t.log->path(), db + QStringLiteral("_Logs/") + stem + QStringLiteral(".txt"));
    EXPECT_EQ(t.status, QStringLiteral("Pending"));
    EXPECT_EQ(t.progress, QStringLiteral("0 %"));
    // SetUp makes only _Reports, so this folder exists because the read made it. UnsafeTask relies
    // on the same fact the other way round.
    EXPECT_TRUE(QFileInfo(transferFolder()).isDir());
    EXPECT_EQ(t.fileSize, QFileInfo(path).size());
}

TEST_F(TaskFile, PictureFolderExportTask)
{
    const QString path = place("task_picture.xml");
    CTask t;
    ASSERT_TRUE(t.readTaskFile(path)) << t.errorText.toStdString();
    // An identifier such as 2026-12-17-a is not a run of timestamp digits, so the file's
    // modification time is used, with .000 in place of the milliseconds.
    EXPECT_EQ(t.createdText, QFileInfo(path).lastModified().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss")) + ".000");
    EXPECT_FALSE(t.createdByPlugin);
    EXPECT_TRUE(t.noExtraFiles);
    EXPECT_EQ(t.extraStatus, QStringLiteral("CancelTask"));
    EXPECT_EQ(t.priorityLevel(), 2);
    EXPECT_TRUE(t.isExport());
    // Also beyond 32 bits, so the version has to stay a 64-bit number from the text to the field.
    EXPECT_EQ(t.pluginVersion, 12345678901LL);
    EXPECT_FALSE(t.destIsDatabase);
    EXPECT_EQ(t.destFolder, exportDir);
    ASSERT_EQ(t.job.inputCount(), 1);
    EXPECT_EQ(t.job.inputs[0]->type, QStringLiteral("Picture folder"));
    EXPECT_EQ(t.job.inputs[0]->pictureSequence.pictureCount, 4);
    EXPECT_EQ(t.job.destination.m_entry.m_media.video_standard, -1);
    // A task without TRANSFER keeps the job's schedule as built.
    EXPECT_FALSE(t.job.transfer.scheduled);
    EXPECT_TRUE(t.scheduleTime().isValid());
    const QString stem = QStringLiteral("2026-12-17-a-11111111-2222-3333-4444-555555555555-No_Device");
    // An export folder is no database, so report and log go to the folders given by the settings
    // instead of below destFolder.
    EXPECT_EQ(t.report->path(), transferFolder() + QStringLiteral("/") + stem + QStringLiteral(".rep"));
    EXPECT_EQ(t.log->path(), globalSettings().logsFolder() + QStringLiteral("/") + stem + QStringLiteral(".txt"));
}

TEST_F(TaskFile, DatabaseSourceTask)
{
    const QString path = place("task_database.xml");
    CTask t;
    ASSERT_TRUE(t.readTaskFile(path)) << t.errorText.toStdString();
    // The clip folder has no description file: the input stays, flagged.
    EXPECT_TRUE(t.sourceLoadFailed);
    ASSERT_EQ(t.job.inputCount(), 2);
    EXPECT_TRUE(t.isDatabaseSource(0));
    EXPECT_FALSE(t.isDatabaseSource(1));
    // With two inputs, 2 is the first index past the end. Both accessors take such an index and
    // answer false or an empty string, so callers need no range check of their own.
    EXPECT_FALSE(t.isDatabaseSource(2));
    EXPECT_EQ(t.sourceFile(5), QString());
    EXPECT_EQ(t.job.inputs[1]->size, 812);
    EXPECT_EQ(t.destFolder, db);
    EXPECT_FALSE(t.job.transfer.scheduled);
    // Differs from the picture task, where the schedule is off as well but a valid time remains.
    EXPECT_FALSE(t.scheduleTime().isValid());
    EXPECT_TRUE(t.job.transfer.z4AppendClip.name.isEmpty());
    EXPECT_FALSE(t.job.transfer.z4OffsetSet);
    EXPECT_EQ(t.transferIp(), QStringLiteral("10.0.0.1"));
    // Both addresses are kept, yet the report's name below carries only the first.
    EXPECT_EQ(t.job.transfer.destinations.size(), 2);
    EXPECT_TRUE(t.report->path().endsWith(QLatin1String("-10.0.0.1.rep")));
}

TEST_F(TaskFile, RemoteSourceTask)
{
    const QString path = place("task_remote.xml");
    CTask t;
    ASSERT_TRUE(t.readTaskFile(path)) << t.errorText.toStdString();
    ASSERT_EQ(t.job.inputCount(), 2);
    const CMyInputSource &korvel = *t.job.inputs[0];
    EXPECT_EQ(korvel.remoteKrvFile, QStringLiteral("CLIP0001.krv"));
    EXPECT_EQ(korvel.remoteIp, QStringLiteral("10.0.0.5"));
    const CMyInputSource &z4 = *t.job.inputs[1];
    EXPECT_EQ(z4.trim.trimIn, 100);
    EXPECT_EQ(z4.trim.trimOut, 250);
    EXPECT_TRUE(z4.z4qDevice);
    // A value that is not a number keeps the destination a database.
    EXPECT_TRUE(t.destIsDatabase);
    EXPECT_EQ(t.priorityLevel(), 1);
    // Without an address the list stays empty, and the file name ends in No_Device.
    EXPECT_TRUE(t.job.destinationsEmpty());
    EXPECT_TRUE(t.report->path().endsWith(QLatin1String("-No_Device.rep")));
}

TEST_F(TaskFile, PluginSourceTask)
{
    const QString path = place("task_plugin.xml");
    CTask t;
    ASSERT_TRUE(t.readTaskFile(path)) << t.errorText.toStdString();
    EXPECT_TRUE(t.isCreatedByPlugin());
    EXPECT_EQ(t.type, QStringLiteral("Merge"));
    ASSERT_EQ(t.job.inputCount(), 1);
    const SourceStream &s = t.job.inputs[0]->streams[0];
    EXPECT_EQ(s.videoCodecId, int(AV_CODEC_ID_V210));
    EXPECT_EQ(s.frameSpecificFormat, 1);
    // Another count beyond 32 bits, this time in a stream field.
    EXPECT_EQ(s.remoteQuickTimeFrameCount, 6000000000LL);
    EXPECT_EQ(t.job.inputs[0]->frameRateText, QStringLiteral("59.94"));
    // Here transferIp() itself returns the word, while for a new record it returns an empty
    // string.
    EXPECT_EQ(t.transferIp(), QStringLiteral("No_Device"));
}

// One record goes through three failing reads: a refused root element, a missing file and
// malformed XML. None may leave a report, a log or field values behind.
TEST_F(TaskFile, OlderRootAndBrokenFilesGiveFalse)
{
    CTask t;
    EXPECT_FALSE(t.readTaskFile(place("task_old_root.xml")));
    EXPECT_EQ(t.report, nullptr);
    EXPECT_EQ(t.log, nullptr);
    EXPECT_FALSE(t.readTaskFile(profile.path() + QStringLiteral("/missing.xml")));
    // A missing file has an invalid time and size 0, the same stamp that updateFileStamp() gives
    // once a file is deleted.
    EXPECT_FALSE(t.fileModified.isValid());
    EXPECT_EQ(t.fileSize, 0);
    const QString broken = profile.path() + QStringLiteral("/broken.xml");
    // IDENTIFIER is never closed, so the XML breaks after its value has been seen. The value must
    // still not reach the record.
    ASSERT_TRUE(writeAll(broken, "<TASK><IDENTIFIER>1</TASK>"));
    EXPECT_FALSE(t.readTaskFile(broken));
    EXPECT_TRUE(t.identifier.isEmpty());
}

TEST_F(TaskFile, WithoutIdentifierCreatedIsTheFileTime)
{
    // The edit removes the whole element, not just its text. The expected time then has no
    // milliseconds, unlike the .000 added for an identifier that is present but holds no
    // timestamp.
    const QString path = place("task_remote.xml", { { "<IDENTIFIER>20270101000000002</IDENTIFIER>", "" } });
    CTask t;
    ASSERT_TRUE(t.readTaskFile(path)) << t.errorText.toStdString();
    EXPECT_TRUE(t.identifier.isEmpty());
    EXPECT_EQ(t.createdText, QFileInfo(path).lastModified().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss")));
}

// The first file brings two inputs and two addresses, the second two inputs and no address.
// Appending instead of replacing would give four inputs and leave the old addresses in place.
TEST_F(TaskFile, SecondReadReplacesInputsAndAddresses)
{
    CTask t;
    ASSERT_TRUE(t.readTaskFile(place("task_database.xml")));
    CReport *first = t.report;
    ASSERT_TRUE(t.readTaskFile(place("task_remote.xml")));
    EXPECT_NE(t.report, nullptr);
    (void)first;
    EXPECT_EQ(t.job.inputCount(), 2);
    EXPECT_EQ(t.job.inputs[0]->type, QStringLiteral("Remote"));
    EXPECT_TRUE(t.job.destinationsEmpty());
    // Values the second file does not carry stay.
    EXPECT_EQ(t.issuer, QStringLiteral("host4"));
}

// Leading zeros are dropped and the parts stay decimal: 010 becomes 10, not the 8 it would be in
// octal. The report's name uses the shortened form too, so both spellings of an address lead to
// the same name.
TEST_F(TaskFile, TransferAddressesAreReadWithoutLeadingZeros)
{
    CTask t;
    ASSERT_TRUE(t.readTaskFile(place("task_file.xml", { { "<IP>10.1.2.3", "<IP>010.001.002.003" } })))
        << t.errorText.toStdString();
    EXPECT_EQ(t.transferIp(), QStringLiteral("10.1.2.3"));
    ASSERT_NE(t.report, nullptr);
    EXPECT_TRUE(t.report->path().endsWith(QLatin1String("-10.1.2.3.rep"))) << t.report->path().toStdString();

    for (const char *bad : kNotAddresses) {
        // A new record for each bad address, so that the null report and the error text belong to
        // this read alone.
        CTask r;
        EXPECT_FALSE(r.readTaskFile(place("task_file.xml", { { "<IP>10.1.2.3", QByteArray("<IP>") + bad } })))
            << '"' << bad << '"';
        EXPECT_TRUE(r.errorText.startsWith(QLatin1String("Error: Invalid address"))) << r.errorText.toStdString();
        EXPECT_EQ(r.report, nullptr);
    }
}

TEST_F(TaskFile, UpdateFileStampOfDeletedFile)
{
    CTask t;
    const QString path = place("task_remote.xml");
    ASSERT_TRUE(t.readTaskFile(path));
    // Shows that the stamp was filled by the read, so the zero below comes from updateFileStamp().
    EXPECT_GT(t.fileSize, 0);
    QFile::remove(path);
    t.updateFileStamp();
    EXPECT_FALSE(t.fileModified.isValid());
    EXPECT_EQ(t.fileSize, 0);
}

// One edit that turns a valid golden file into one to refuse. The name becomes part of the test's
// name, so it must be unique and use only letters, digits and underscores. The text to replace is
// matched before placeholders are filled, and its replacement may hold @DB@ or @ROOT@.
struct UnsafeCase {
    const char *name;
    const char *file;
    const char *from;
    const char *to;
};

// TaskFile already derives from testing::Test, so only the parameter interface is added here.
class UnsafeTask : public TaskFile, public ::testing::WithParamInterface<UnsafeCase> {};

TEST_P(UnsafeTask, IsRefusedAndWritesNothing)
{
    const UnsafeCase &c = GetParam();
    QByteArray to(c.to);
    // place() does not know @ROOT@, so it is filled in before the edit is handed over.
    to.replace("@ROOT@", QFile::encodeName(profile.path()));
    const QString path = place(c.file, { { QByteArray(c.from), to } });
    CTask t;
    EXPECT_FALSE(t.readTaskFile(path));
    EXPECT_TRUE(t.errorText.startsWith(QLatin1String("Error: "))) << t.errorText.toStdString();
    // Refusal has to come before any effect: no report object, no inputs kept, and no transfer
    // folder on disk.
    EXPECT_EQ(t.report, nullptr);
    EXPECT_EQ(t.job.inputCount(), 0);
    EXPECT_FALSE(QFileInfo::exists(transferFolder()));
}

INSTANTIATE_TEST_SUITE_P(Cases, UnsafeTask,
    ::testing::Values(
        UnsafeCase { "FolderOutsideDatabase", "task_file.xml", "<DEST_FOLDER>@DB@", "<DEST_FOLDER>/tmp/elsewhere/" },
        UnsafeCase { "FolderClimbingOut", "task_file.xml", "<DEST_FOLDER>@DB@", "<DEST_FOLDER>@DB@../" },
        UnsafeCase { "BadUuid", "task_file.xml", "0d3c6a3e-5f0e-4a44-9a55-0123456789ab", "../../../etc/x" },
        UnsafeCase { "BracedUuid", "task_plugin.xml", "fedcba98-7654-3210-fedc-ba9876543210",
            "{fedcba98-7654-3210-fedc-ba9876543210}" },
        UnsafeCase { "AddressWithPath", "task_file.xml", "<IP>10.1.2.3", "<IP>10.1.2.3/../../x" },
        UnsafeCase { "AddressOutOfRange", "task_database.xml", "<IP>10.0.0.2", "<IP>300.0.0.2" },
        UnsafeCase { "IdentifierWithSlash", "task_file.xml", "20261217013045123", "2026/../../x" },
        UnsafeCase { "IdentifierDotDot", "task_remote.xml", "20270101000000002", ".." },
        UnsafeCase { "CodecWithSlash", "task_file.xml", "JP2K FOR DCINEMA", "../JP2K" },
        UnsafeCase { "ExportFolderMissing", "task_picture.xml", "<DEST_FOLDER>@EXPORT@",
            "<DEST_FOLDER>@ROOT@/nothere" },
        UnsafeCase { "ExportTitleWithPath", "task_picture.xml", "<TITLE>seq", "<TITLE>../seq" }),
    [](const ::testing::TestParamInfo<UnsafeCase> &info) { return std::string(info.param.name); });

// The counterpart of FolderOutsideDatabase: a folder other than the configured database is
// accepted once it is in the known list, and the report goes below that folder.
TEST_F(TaskFile, OtherKnownDatabaseIsAccepted)
{
    const QString other = profile.path() + QStringLiteral("/other/");
    ASSERT_TRUE(QDir().mkpath(other));
    CTask::setKnownDatabaseFolders({ other });
    CTask t;
    EXPECT_TRUE(t.readTaskFile(place("task_file.xml", { { "<DEST_FOLDER>@DB@", QFile::encodeName("<DEST_FOLDER>" + other) } })))
        << t.errorText.toStdString();
    EXPECT_EQ(t.report->path().left(other.size()), other);
    // Empties the shared list again for whatever runs next in this process.
    CTask::setKnownDatabaseFolders({});
}

// Needs no files, so it runs without the fixture and sets the record's fields directly.
TEST(TaskPredicates, Words)
{
    CTask t;
    // Types are compared exactly: "Mov file " with its trailing blank is an export, while the same
    // words without it are not. Trimming the type anywhere would break this.
    struct Row {
        const char *type;
        bool exportKind;
        bool transfer;
        bool dub;
    } rows[] = {
        { "Mov file ", true, false, false },
        { "Mov file", false, false, false },
        { "Uncompressed mov file", false, false, false },
        { "Digital Cinema Package", true, false, false },
        { "Import", false, false, false },
        { "Transfer", false, true, false },
        { "Audio_dub_for_export", false, false, true },
    };
    for (const Row &r : rows) {
        t.type = QLatin1String(r.type);
        EXPECT_EQ(t.isExport(), r.exportKind) << r.type;
        EXPECT_EQ(t.isTransfer(), r.transfer) << r.type;
        EXPECT_EQ(t.isAudioDub(), r.dub) << r.type;
    }
    t.type = QStringLiteral("Split_3D");
    EXPECT_TRUE(t.isSplit3D());
    // Level 1 is the middle one, and an empty priority gets it too. The golden files above cover
    // levels 0 and 2.
    for (const char *p : { "normal", "", "Normal" }) {
        t.priority = QLatin1String(p);
        EXPECT_EQ(t.priorityLevel(), 1) << p;
    }
    t.issuer = QStringLiteral("other");
    EXPECT_FALSE(t.isVisibleForCurrentUser(QStringLiteral("me")));
    // While this flag is off, another user's task is hidden. With it on, the display setting
    // decides: false shows everyone's tasks, true only those whose issuer is the given user.
    CTask::setUsesVisibilitySetting(true);
    globalSettings().setDisplayOnlyTasksForCurrentUser(false);
    EXPECT_TRUE(t.isVisibleForCurrentUser(QStringLiteral("me")));
    globalSettings().setDisplayOnlyTasksForCurrentUser(true);
    EXPECT_FALSE(t.isVisibleForCurrentUser(QStringLiteral("me")));
    EXPECT_TRUE(t.isVisibleForCurrentUser(QStringLiteral("other")));
    // The flag is static and would otherwise stay on for later tests. The checks above are
    // expectations, which do not return early, so this line is reached even when one fails.
    CTask::setUsesVisibilitySetting(false);
}

} // namespace task_test_unit
