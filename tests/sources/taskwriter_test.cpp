// The task file writer against task files written by hand from the format
// (Latin-1, CR LF, element order and conditions), read back by the task
// reader into the same job; the two pairings, identifiers, validity dates,
// file names, and the all-or-nothing write.

#include "settings/settings.h"
#include "settings/utils.h"
#include "sources/jobmodel.h"
#include "sources/taskwriter.h"
#include "tasks/task.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <functional>

#include <QDir>
#include <QFile>
#include <QSysInfo>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace taskwriter_test_unit {

using namespace tavrel::test;

namespace {

// The number fills the last group as 12 decimal digits, which are also valid hex digits: 2 gives
// 00000000-0000-4000-8000-000000000002. Different numbers give different UUIDs, and names sort in
// the order the UUIDs were handed out.
QUuid numberedUuid(int n)
{
    return QUuid(QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')));
}

// The name the writer is expected to give a task file: the codec or task type in brackets, then
// the UUID without braces.
QString numberedName(const char *bracket, int n)
{
    return QStringLiteral("[%1]%2.xml").arg(QLatin1String(bracket), numberedUuid(n).toString(QUuid::WithoutBraces));
}

// Local time, as the fake clock and the schedule use it. The milliseconds matter because they end
// up as the last three digits of a task identifier.
QDateTime at(int y, int mo, int d, int h, int mi, int s, int ms)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime);
}

// An audio codec goes into videoCodecId as well. The file is not expected to bring it back for
// audio, so expectSameInput compares that field for video streams alone.
SourceStream stream(int index, bool selected, const char *type, const QString &desc, int codec = 0, int channels = 0)
{
    SourceStream s;
    s.index = index;
    s.selected = selected;
    s.type = QLatin1String(type);
    s.desc = desc;
    s.videoCodecId = codec;
    s.audioChannels = channels;
    return s;
}

// Sets used, so a slot that never went through this helper counts as an empty one when the jobs
// are compared.
AudioDubTrack track(int type, const char *file, const char *id, int pos, int stream)
{
    AudioDubTrack t;
    t.used = true;
    t.type = type;
    t.file = QLatin1String(file);
    t.fileId = QLatin1String(id);
    t.trackPos = pos;
    t.stream = stream;
    return t;
}

// Written without escaping, this text would close its own stream and source and open a second
// source. Escaped, it has to come back letter for letter.
const char kInjection[] = "Video: mpeg2 </DESC></STREAM></STREAMLIST></SOURCE><SOURCE><FILE>/etc/passwd</FILE>";

// Everything a task can carry: two inputs, audio dubbing, schedule, Z4
// append and offset, three units; texts with markup and non-ASCII letters.
std::unique_ptr<CMySource> sendJob()
{
    auto job = std::make_unique<CMySource>(QString(), nullptr, 0, QStringLiteral("Korvel"), nullptr,
        QStringLiteral("Import_and_transfer"), QStringLiteral("-add_and_sendto"));
    job->profile.m_videoCodec = QStringLiteral("JP2K FOR DCINEMA");

    auto *in = new CMyInputSource(QString::fromUtf8("/media/in/Été & <1>.mov"), false, QString());
    // The omega has no Latin-1 byte although the task file is Latin-1, so a plain byte per letter
    // cannot carry it; the comparison after reading expects it back unchanged.
    in->baseFile = QString::fromUtf8("Été Ω");
    in->location = QStringLiteral("/media/in");
    in->created = QStringLiteral("26/12/01");
    in->lastModified = QStringLiteral("26/12/02");
    // Larger than 32 bits can hold, so a narrower integer on the way to the file or back would
    // show.
    in->size = 5000000000LL;
    in->dcinemaCompatible = true;
    in->trim = { 10, 20, QStringLiteral("00:00:00:10"), QStringLiteral("00:00:00:20") };
    in->scaleWidth = 1920;
    in->scaleHeight = 1080;
    in->cropTop = 2;
    in->padLeft = 4;
    in->interlaced = 1;
    in->z4PostProcess = true; // cleared by the writer
    KrvMedia &m = in->clip.m_entry.m_media;
    m.video_width = 720;
    m.video_height = 576;
    m.frame_rate_num = 25;
    m.frame_rate_den = 1;
    m.pixel_aspect_ratio_num = 16;
    m.pixel_aspect_ratio_den = 15;
    in->streams = { stream(0, true, "Video", QLatin1String(kInjection), AV_CODEC_ID_MPEG2VIDEO),
        stream(1, true, "Audio", QStringLiteral("Audio: pcm & more"), AV_CODEC_ID_PCM_S16LE, 2) };
    job->addInput(in);

    // A device address instead of a local file. The remote address field is compared after reading
    // back, so both kinds of input go through one task.
    auto *z4 = new CMyInputSource(QStringLiteral("tcp://10.0.0.7/AB"), false, QString());
    QString title, id, error;
    EXPECT_TRUE(z4->parseLocation(nullptr, title, id, error));
    z4->z4qDevice = true;
    job->addInput(z4);

    // The title already holds an entity as plain text. Its ampersand has to be escaped like the
    // others, or the title would read back with a bare ampersand in place of "&amp;".
    job->title = QString::fromUtf8("Été & <co> &amp;");
    // Left empty so that the writer has to make one itself; it takes the first number of the UUID
    // hook, and the three files get 2, 3 and 4.
    job->destination.m_entry.m_uuid.clear();
    job->destination.m_category = QStringLiteral("trailer");
    job->destination.m_featureTitle = QStringLiteral("Big <One>");
    job->destination.m_entry.m_media.priority = 42;
    job->destination.m_entry.m_media.validity = QStringLiteral("One month");
    QString clipId = QStringLiteral("A&B<C>D");
    job->setClipId(clipId);
    // Width, height, frame rate as numerator and denominator, video standard, then the pixel
    // aspect ratio as numerator and denominator.
    job->setMediaInfos(1998, 1080, 24, 1, 7, 1, 1);

    const QDateTime when = at(2027, 1, 2, 3, 4, 5, 0);
    const QStringList units = { QStringLiteral("10.1.2.3"), QStringLiteral("10.1.2.4"), QStringLiteral("10.1.2.5") };
    // With both a date and a list of units the job is scheduled and gives one task file for each
    // unit, here three.
    job->setSchedule(true, &when, &units);
    job->transfer.z4WriteMode = 1;
    job->setZ4AppendToClip(QStringLiteral("OLD<CLIP>"));
    job->setZ4Offset(true, QStringLiteral("00:00:10:00"));

    CAudioDubbing &dub = job->audioDubbing;
    // Three of the four slots are filled. The right side of the second pair stays unused, so the
    // reader has to keep the gap and not move tracks together.
    dub.pairs.resize(2);
    dub.pairs[0].track[0] = track(AUDIO_DUB_AUDIO, "/a/l&r.wav", "id<1>", 0, 0);
    // Silence has no file and no stream. Its empty file name is written as NA, which expectSameJob
    // allows for.
    dub.pairs[0].track[1] = track(AUDIO_DUB_SILENCE, "", "", 0, kAudioDubNoStream);
    dub.pairs[1].track[0] = track(AUDIO_DUB_AC3, "/a/b.ac3", "id2", 1, 1);
    dub.addEndSilence = 1;
    dub.audioOffset = -2;
    return job;
}

// A high-rate progressive picture sequence for a Z4_HD database.
std::unique_ptr<CMySource> z4HdJob(const QString &mode = QStringLiteral("-add"), int standard = 49)
{
    // The defaults, a Z4_HD database with standard 49, make the writer pair the input. Tests that
    // want no pairing pass standard 4, which is outside the paired range.
    auto job = std::make_unique<CMySource>(
        QString(), nullptr, 0, QStringLiteral("Z4_HD"), nullptr, QStringLiteral("Import"), mode);
    job->profile.m_videoCodec = QStringLiteral("JP2K FOR DCINEMA");
    job->profile.m_frameRate = QStringLiteral("59.94");
    job->profile.m_interlaced = false;
    auto *pic = new CMyInputSource(QStringLiteral("/seq/"), false, QString());
    pic->type = QStringLiteral("Picture folder");
    pic->baseFile = QStringLiteral("seq");
    pic->location = QStringLiteral("/");
    pic->created = pic->lastModified = QStringLiteral("26/11/30");
    // Number 9 is the first picture, and its digits begin at offset 9, after the nine characters
    // of "/seq/img_". The last number is 12, the numbers are 4 digits wide, and 12 - 9 + 1 = 4
    // pictures.
    pic->pictureSequence = { QStringLiteral("/seq/img_0009.dpx"), QStringLiteral("/seq/img_0012.dpx"), 9, 9, 12, 4, 4 };
    KrvMedia &m = pic->clip.m_entry.m_media;
    m.video_width = 1920;
    m.video_height = 1080;
    m.frame_rate_num = 60000;
    m.frame_rate_den = 1001;
    m.pixel_aspect_ratio_num = 1;
    m.pixel_aspect_ratio_den = 1;
    pic->streams = { stream(0, true, "Video", QStringLiteral("Video: dpx")) };
    job->addInput(pic);
    job->title = QStringLiteral("seq");
    // A destination UUID that is already set is kept, so the first number from the UUID hook goes
    // to the file name.
    job->destination.m_entry.m_uuid = QStringLiteral("0d3c6a3e-5f0e-4a44-9a55-0123456789ab");
    job->destination.m_category = QStringLiteral("feature");
    job->destination.m_featureTitle = QStringLiteral("Undefined");
    job->destination.m_entry.m_media.validity = QStringLiteral("NA");
    QString clipId = QStringLiteral("SEQ");
    job->setClipId(clipId);
    job->setMediaInfos(1920, 1080, 60000, 1001, standard, 1, 1);
    return job;
}

// Here a is the job that was written and b the one read back. The fields are compared one at a
// time so that a failure names the field, and the trace adds which input it was.
void expectSameInput(const CMyInputSource &a, const CMyInputSource &b, int index)
{
    SCOPED_TRACE(testing::Message() << "input " << index);
    EXPECT_EQ(b.file, a.file);
    EXPECT_EQ(b.baseFile, a.baseFile);
    EXPECT_EQ(b.location, a.location);
    EXPECT_EQ(b.type, a.type);
    EXPECT_EQ(b.z4PostProcess, a.z4PostProcess);
    EXPECT_EQ(b.created, a.created);
    EXPECT_EQ(b.lastModified, a.lastModified);
    EXPECT_EQ(b.size, a.size);
    EXPECT_EQ(b.remoteIp, a.remoteIp);
    EXPECT_EQ(b.z4qDevice, a.z4qDevice);
    EXPECT_EQ(b.dcinemaCompatible, a.dcinemaCompatible);
    const PictureSequence &pa = a.pictureSequence;
    const PictureSequence &pb = b.pictureSequence;
    EXPECT_EQ(pb.firstPictureFileName, pa.firstPictureFileName);
    EXPECT_EQ(pb.lastPictureFileName, pa.lastPictureFileName);
    EXPECT_EQ(pb.firstPictureNumber, pa.firstPictureNumber);
    EXPECT_EQ(pb.firstPicturePosDigit, pa.firstPicturePosDigit);
    EXPECT_EQ(pb.lastPictureNumber, pa.lastPictureNumber);
    EXPECT_EQ(pb.pictureNbDigit, pa.pictureNbDigit);
    EXPECT_EQ(pb.pictureCount, pa.pictureCount);
    EXPECT_EQ(b.trim.trimIn, a.trim.trimIn);
    EXPECT_EQ(b.trim.trimOut, a.trim.trimOut);
    EXPECT_EQ(b.trim.strIn, a.trim.strIn);
    EXPECT_EQ(b.trim.strOut, a.trim.strOut);
    EXPECT_EQ(b.scaleWidth, a.scaleWidth);
    EXPECT_EQ(b.scaleHeight, a.scaleHeight);
    EXPECT_EQ(b.cropLeft, a.cropLeft);
    EXPECT_EQ(b.cropTop, a.cropTop);
    EXPECT_EQ(b.padLeft, a.padLeft);
    EXPECT_EQ(b.padTop, a.padTop);
    EXPECT_EQ(b.interlaced, a.interlaced);
    const KrvMedia &ma = a.clip.m_entry.m_media;
    const KrvMedia &mb = b.clip.m_entry.m_media;
    EXPECT_EQ(mb.video_width, ma.video_width);
    EXPECT_EQ(mb.video_height, ma.video_height);
    EXPECT_EQ(mb.frame_rate_num, ma.frame_rate_num);
    EXPECT_EQ(mb.frame_rate_den, ma.frame_rate_den);
    EXPECT_EQ(mb.pixel_aspect_ratio_num, ma.pixel_aspect_ratio_num);
    EXPECT_EQ(mb.pixel_aspect_ratio_den, ma.pixel_aspect_ratio_den);
    // Compared as eight raw bytes, so a zero byte inside does not end the comparison early.
    EXPECT_EQ(0, memcmp(mb.id83, ma.id83, 8));
    // Stops before the loop below indexes past the end of the shorter list. An ASSERT in a helper
    // leaves the helper alone; the calling test goes on.
    ASSERT_EQ(b.streams.size(), a.streams.size());
    for (int s = 0; s < a.streams.size(); ++s) {
        EXPECT_EQ(b.streams[s].index, a.streams[s].index);
        EXPECT_EQ(b.streams[s].selected, a.streams[s].selected);
        EXPECT_EQ(b.streams[s].type, a.streams[s].type);
        EXPECT_EQ(b.streams[s].desc, a.streams[s].desc);
        if (a.streams[s].type == QLatin1String("Video")) {
            EXPECT_EQ(b.streams[s].videoCodecId, a.streams[s].videoCodecId);
        }
        EXPECT_EQ(b.streams[s].audioChannels, a.streams[s].audioChannels);
    }
}

// The reader's job against the written one; `validity` is the date the file
// carries in place of the period name.
void expectSameJob(const CMySource &a, const CMySource &b, const QString &validity, const QString &unit)
{
    // Guards the input indexes in the loop below. A job that the writer turned into a pair counts
    // as two inputs here, because the pair stays in the job after a successful write.
    ASSERT_EQ(b.inputCount(), a.inputCount());
    for (int i = 0; i < a.inputCount(); ++i)
        expectSameInput(*a.input(i), *b.input(i), i);
    EXPECT_EQ(b.title, a.title);
    EXPECT_EQ(b.destination.m_entry.m_uuid, a.destination.m_entry.m_uuid);
    EXPECT_EQ(b.destination.m_category, a.destination.m_category);
    EXPECT_EQ(b.destination.m_featureTitle, a.destination.m_featureTitle);
    EXPECT_EQ(b.clipId(), a.clipId());
    const KrvMedia &ma = a.destination.m_entry.m_media;
    const KrvMedia &mb = b.destination.m_entry.m_media;
    EXPECT_EQ(mb.priority, ma.priority);
    EXPECT_EQ(mb.validity, validity);
    EXPECT_EQ(mb.video_width, ma.video_width);
    EXPECT_EQ(mb.video_height, ma.video_height);
    EXPECT_EQ(mb.frame_rate_num, ma.frame_rate_num);
    EXPECT_EQ(mb.frame_rate_den, ma.frame_rate_den);
    EXPECT_EQ(mb.video_standard, ma.video_standard);
    EXPECT_EQ(mb.pixel_aspect_ratio_num, ma.pixel_aspect_ratio_num);
    EXPECT_EQ(mb.pixel_aspect_ratio_den, ma.pixel_aspect_ratio_den);
    EXPECT_EQ(b.profile.m_videoCodec, a.profile.m_videoCodec);
    EXPECT_EQ(b.profile.m_frameRate, a.profile.m_frameRate);
    EXPECT_EQ(b.profile.m_interlaced, a.profile.m_interlaced);
    EXPECT_EQ(b.profile.m_preserveAlphaChannel, a.profile.m_preserveAlphaChannel);

    const CAudioDubbing &da = a.audioDubbing;
    const CAudioDubbing &db = b.audioDubbing;
    EXPECT_EQ(db.trackCount(), da.trackCount());
    EXPECT_EQ(db.addEndSilence, da.addEndSilence);
    EXPECT_EQ(db.audioOffset, da.audioOffset);
    ASSERT_EQ(db.pairs.size(), da.pairs.size());
    for (int r = 0; r < da.pairs.size(); ++r) {
        for (int side = 0; side < 2; ++side) {
            const AudioDubTrack &ta = da.pairs[r].track[side];
            const AudioDubTrack &tb = db.pairs[r].track[side];
            // Whether a slot is used has to match even for empty ones. The other fields of an
            // unused slot are skipped, since they mean nothing there.
            EXPECT_EQ(tb.used, ta.used) << r << "/" << side;
            if (!ta.used)
                continue;
            EXPECT_EQ(tb.type, ta.type);
            EXPECT_EQ(tb.file, ta.type == AUDIO_DUB_SILENCE ? QStringLiteral("NA") : ta.file);
            EXPECT_EQ(tb.fileId, ta.fileId);
            EXPECT_EQ(tb.trackPos, ta.trackPos);
            EXPECT_EQ(tb.stream, ta.stream);
        }
    }

    const TransferSettings &xa = a.transfer;
    const TransferSettings &xb = b.transfer;
    // An empty unit stands for a job that sends nothing: the reader must find no destinations, and
    // the remaining transfer settings are not compared.
    if (unit.isEmpty()) {
        EXPECT_TRUE(xb.destinations.isEmpty());
        return;
    }
    // The written job lists every unit, but each task file names just the one it is for, so the
    // list is checked against that unit and not against the job's own.
    EXPECT_EQ(xb.destinations, QStringList { unit });
    EXPECT_EQ(xb.scheduled, xa.scheduled);
    EXPECT_EQ(xb.schedule, xa.schedule);
    EXPECT_EQ(xb.z4AppendClip.name, xa.z4AppendClip.name);
    EXPECT_EQ(xb.z4OffsetSet, xa.z4OffsetSet);
    EXPECT_EQ(xb.z4Offset, xa.z4Offset);
}

// SetUp empties the task folder and replaces the writer's clock, UUID source and job check with
// predictable ones. A test then writes a job, looks at the folder, and compares the file with a
// golden file or reads it back. The counters tell how often the writer asked for each hook.
class TaskWriter : public ::testing::Test {
protected:
    // Loading the settings is slow, so the suite shares one work folder;
    // each test starts from an empty task folder.
    static void SetUpTestSuite()
    {
        // Has to exist before the settings are first used below, because the database path is
        // built inside it.
        suiteProfile = new ScopedUserProfile;
        db = suiteProfile->path() + QStringLiteral("/db/");
        // Made first, so that loading the settings finds every folder.
        QDir().mkpath(db + QStringLiteral("_Reports"));
        globalSettings().initDefaults();
        // Set between the defaults and the load, so that the defaults do not replace it and the
        // load works with the temporary database. SetUp checks that it took effect.
        globalSettings().setValue(QStringLiteral("/settings/Database"), db);
        globalSettings().load(false, false);
        tasks = globalSettings().tasksFolder();
    }

    static void TearDownTestSuite()
    {
        delete suiteProfile;
        suiteProfile = nullptr;
    }

    void SetUp() override
    {
        // Stops the test unless the settings still point at the temporary database, before the
        // next line deletes the task folder with all it holds.
        ASSERT_EQ(globalSettings().databaseFolder(), db);
        ASSERT_TRUE(QDir(tasks).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(tasks));
        // This list is shared by the whole process, so it is emptied to keep one test from seeing
        // what another left in it.
        CTask::setKnownDatabaseFolders({});

        TaskWriterHooks hooks;
        // Hands out the times queued by the test, then one fixed time. The fixed time ends in 001
        // because a reading that ends in 000 is taken again; a fixed 000 would be asked for
        // without end.
        hooks.now = [this] {
            ++readings;
            return clock.isEmpty() ? at(2027, 6, 1, 12, 0, 0, 1) : clock.takeFirst();
        };
        // Counts up before use, so the first UUID is number 1 and uuids holds the last number
        // given out. Tests work out coming file names from it.
        hooks.newUuid = [this] { return numberedUuid(++uuids); };
        // Stands in for the job's check and fails on demand. It leaves its message in the job, as
        // a failing check has to, because the writer reports that text.
        hooks.check = [this](CMySource &job) {
            ++checks;
            if (!checkPasses)
                job.errorText = QStringLiteral("Error: Category is null.");
            return checkPasses;
        };
        setTaskWriterHooks(hooks);
    }

    // The hooks hold a pointer to this fixture, so they are taken out before it is destroyed.
    void TearDown() override { setTaskWriterHooks({}); }

    // Lists folders as well as files, so a leftover temporary file or a blocking folder shows up
    // too. The order by name matches the order of the numbered UUIDs.
    QStringList taskFolderEntries() const
    {
        return QDir(tasks).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    }

    // The plain call most tests use: no drop-in folder, Normal priority and no destination folder.
    // Tests that need other values for these call writeTaskFile themselves.
    bool write(CMySource &job, QString &path, const QString &specialLog = QString())
    {
        return job.writeTaskFile(tasks, path, specialLog, QString(), QStringLiteral("Normal"), QString(), false,
            false, true);
    }

    // The golden file with host name, profile element and placeholders filled.
    QByteArray golden(const char *name, const CProfile &jobProfile, const QString &kind,
        const QList<QPair<QByteArray, QByteArray>> &fills)
    {
        QByteArray bytes = readAll(dataPath(QStringLiteral("sources/golden/%1").arg(QLatin1String(name))));
        EXPECT_FALSE(bytes.isEmpty()) << name;
        CProfile p(jobProfile);
        QByteArray profileXml = p.toXml(kind).toLatin1();
        profileXml.replace("\n", "\r\n");
        // Looking for the placeholder together with CR LF also shows that the golden file still
        // has its Windows line ends. The profile lines get the same ends before they are put in.
        EXPECT_TRUE(bytes.contains("@PROFILE@\r\n"));
        bytes.replace("@PROFILE@\r\n", profileXml);
        // The host name differs from machine to machine, so the golden file cannot hold it. It is
        // escaped the way element text is.
        bytes.replace("@ISSUER@", xmlEscape(QSysInfo::machineHostName()));
        for (const auto &f : fills) {
            // A placeholder that is not in the golden file fails the test, so a misspelled fill
            // cannot pass unnoticed.
            EXPECT_TRUE(bytes.contains(f.first)) << f.first.constData();
            bytes.replace(f.first, f.second);
        }
        return bytes;
    }

    void expectBytes(const QString &path, const QByteArray &expected)
    {
        // The whole file is compared byte by byte, so line ends and encoding count. The first
        // difference is added because two long files side by side are hard to read.
        const QByteArray actual = readAll(path);
        EXPECT_EQ(actual, expected) << path.toStdString() << ": " << firstDifference(expected, actual).toStdString();
    }

    // These three are shared by the suite. The members below them start afresh in each test, since
    // the test framework builds a new fixture object every time.
    static inline ScopedUserProfile *suiteProfile = nullptr;
    static inline QString db;
    static inline QString tasks;
    QList<QDateTime> clock;
    int readings = 0;
    int uuids = 0;
    int checks = 0;
    bool checkPasses = true;
};

} // namespace

TEST_F(TaskWriter, OneFilePerUnitMatchesGoldenAndReadsBack)
{
    auto job = sendJob();
    // The third file's first two readings end in 000 and are taken again.
    clock = { at(2027, 1, 31, 10, 20, 30, 456), at(2027, 1, 31, 23, 59, 59, 999), at(2027, 2, 1, 0, 0, 0, 0),
        at(2027, 2, 1, 0, 0, 0, 0), at(2027, 2, 1, 0, 0, 0, 7) };
    QString path;
    ASSERT_TRUE(job->writeTaskFile(tasks, path, QStringLiteral("Warning : odd <rate>"), QStringLiteral("/in/drop & go"),
        QStringLiteral("High"), db, true, true, true))
        << job->errorText.toStdString();
    EXPECT_TRUE(job->taskWritten);
    // The job is checked once for the whole call, not once for each of the three files.
    EXPECT_EQ(checks, 1);
    // One reading for each of the first two files and three for the last, whose first two end in
    // 000. The validity date asks for no reading of its own.
    EXPECT_EQ(readings, 5);
    // The empty destination UUID is filled first and shared by every file.
    EXPECT_EQ(job->destination.m_entry.m_uuid, QStringLiteral("00000000-0000-4000-8000-000000000001"));
    EXPECT_EQ(job->inputCount(), 2);
    EXPECT_FALSE(job->input(0)->z4PostProcess);

    struct Expected {
        int name;
        const char *identifier;
        const char *validity;
        const char *unit;
    };
    // The identifier is the time of the file's own reading, written as year to millisecond. The
    // validity counts one month from that same reading: 31 January gives 28 February, while the
    // third file, made after midnight on 1 February, gives 1 March. Files of one call can
    // therefore carry different dates.
    const Expected files[] = {
        { 2, "20270131102030456", "27/02/28", "10.1.2.3" },
        { 3, "20270131235959999", "27/02/28", "10.1.2.4" },
        { 4, "20270201000000007", "27/03/01", "10.1.2.5" },
    };
    QStringList names;
    for (const Expected &e : files)
        names << numberedName("JP2K FOR DCINEMA", e.name);
    EXPECT_EQ(taskFolderEntries(), names);
    // With several files the path handed back is that of the last one.
    EXPECT_EQ(path, tasks + QLatin1Char('/') + names.last());

    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const Expected &e = files[k];
        const QString file = tasks + QLatin1Char('/') + names[k];
        // The four fills are what differs between machines or between the three files; the rest of
        // the golden file has to match as it stands.
        expectBytes(file,
            golden("task_send.xml", job->profile, QStringLiteral("File"),
                { { "@IDENTIFIER@", e.identifier }, { "@VALIDITY@", e.validity }, { "@IP@", e.unit },
                    { "@DB@", QFile::encodeName(db) } }));

        CTask t;
        ASSERT_TRUE(t.readTaskFile(file)) << t.errorText.toStdString();
        EXPECT_EQ(t.identifier, QLatin1String(e.identifier));
        EXPECT_EQ(t.issuer, QSysInfo::machineHostName());
        EXPECT_EQ(t.type, QStringLiteral("Import_and_transfer"));
        EXPECT_TRUE(t.createdByPlugin);
        EXPECT_EQ(t.dropinFolder, QStringLiteral("/in/drop & go"));
        EXPECT_EQ(t.extraStatus, QStringLiteral("Idle"));
        EXPECT_EQ(t.priority, QStringLiteral("High"));
        EXPECT_TRUE(t.noExtraFiles);
        EXPECT_EQ(t.destFolder, db);
        EXPECT_TRUE(t.destIsDatabase);
        // Markup in a stream description stays text: still two inputs.
        ASSERT_EQ(t.job.inputCount(), 2);
        EXPECT_EQ(t.job.input(0)->streams[0].desc, QLatin1String(kInjection));
        expectSameJob(*job, t.job, QLatin1String(e.validity), QLatin1String(e.unit));
    }
}

TEST_F(TaskWriter, Z4HdPictureSequenceBecomesPairMatchingGolden)
{
    auto job = z4HdJob();
    clock = { at(2027, 3, 15, 8, 9, 10, 111) };
    QString path;
    ASSERT_TRUE(write(*job, path)) << job->errorText.toStdString();
    // One progressive input becomes two, both marked, and the changes stay in the job: standard 49
    // turns into 2, the rate 60000/1001 into 30000/1001, and the profile into 29.97 interlaced.
    ASSERT_EQ(job->inputCount(), 2);
    EXPECT_TRUE(job->input(0)->z4PostProcess);
    EXPECT_TRUE(job->input(1)->z4PostProcess);
    const KrvMedia &m = job->destination.m_entry.m_media;
    EXPECT_EQ(m.video_standard, 2);
    EXPECT_EQ(m.frame_rate_num, 30000);
    EXPECT_EQ(m.frame_rate_den, 1001);
    EXPECT_EQ(job->profile.m_frameRate, QStringLiteral("29.97"));
    EXPECT_TRUE(job->profile.m_interlaced);
    // The destination had a UUID, so the first new one names the file.
    EXPECT_EQ(taskFolderEntries(), QStringList { numberedName("JP2K FOR DCINEMA", 1) });
    EXPECT_EQ(path, tasks + QLatin1Char('/') + numberedName("JP2K FOR DCINEMA", 1));
    // No fills are passed, so identifier and validity stand in the golden file itself. The
    // identifier follows from the clock value above: 20270315080910111.
    expectBytes(path, golden("task_z4hd.xml", job->profile, QStringLiteral("Picture folder"), {}));

    CTask t;
    ASSERT_TRUE(t.readTaskFile(path)) << t.errorText.toStdString();
    expectSameJob(*job, t.job, QStringLiteral("NA"), QString());

    // The pair is the job now: a second call does not pair again.
    ASSERT_TRUE(write(*job, path));
    EXPECT_EQ(job->inputCount(), 2);
    EXPECT_EQ(job->destination.m_entry.m_media.video_standard, 2);
}

TEST_F(TaskWriter, Z4HdPairingTable)
{
    // The job always starts at 60000/1001, so the rates in the table come from the standard and
    // not from halving the job's rate: 50 gives 25/1. Standards 48 to 52 are paired; 47 and 53
    // check both ends of that range, and the Korvel row shows that another database type is left
    // alone.
    struct Case {
        const char *dbType;
        int before;
        const char *kind;
        int inputs;
        int after;
        int rateNum;
        int rateDen;
        const char *imageRate;
    };
    const Case cases[] = {
        { "Z4_HD", 48, "Picture folder", 2, 3, 30, 1, "30.00" },
        { "Z4_HD", 49, "Picture folder", 2, 2, 30000, 1001, "29.97" },
        { "Z4_HD", 50, "Picture folder", 2, 5, 25, 1, "25.00" },
        { "Z4_HD", 51, "Picture folder", 2, 12, 24000, 1001, "23.98" },
        { "Z4_HD", 52, "Picture folder", 2, 13, 24, 1, "24.00" },
        // A file keeps the profile's picture options.
        { "Z4_HD", 50, "File", 2, 5, 25, 1, "59.94" },
        { "Z4_HD", 47, "Picture folder", 1, 47, 60000, 1001, "59.94" },
        { "Z4_HD", 53, "Picture folder", 1, 53, 60000, 1001, "59.94" },
        { "Korvel", 49, "Picture folder", 1, 49, 60000, 1001, "59.94" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.dbType << " " << c.before << " " << c.kind);
        // Writing changes the job, so each row needs a new one.
        auto job = z4HdJob(QStringLiteral("-add"), c.before);
        job->dbType = QLatin1String(c.dbType);
        job->input(0)->type = QLatin1String(c.kind);
        QString path;
        ASSERT_TRUE(write(*job, path));
        ASSERT_EQ(job->inputCount(), c.inputs);
        const KrvMedia &m = job->destination.m_entry.m_media;
        EXPECT_EQ(m.video_standard, c.after);
        EXPECT_EQ(m.frame_rate_num, c.rateNum);
        EXPECT_EQ(m.frame_rate_den, c.rateDen);
        EXPECT_EQ(job->profile.m_frameRate, QLatin1String(c.imageRate));
        // Interlacing is switched on in the profile for a paired picture folder alone. The paired
        // File row keeps its progressive setting along with its 59.94.
        EXPECT_EQ(job->profile.m_interlaced, c.inputs == 2 && QLatin1String(c.kind) == QLatin1String("Picture folder"));
        for (int i = 0; i < c.inputs; ++i)
            EXPECT_EQ(job->input(i)->z4PostProcess, c.inputs == 2);
    }
}

TEST_F(TaskWriter, AlphaPictureIsWrittenAsTwoEqualSources)
{
    struct Case {
        bool preserve;
        bool alpha;
        int inputs;
    };
    // Both conditions are needed: the profile has to preserve alpha and the input has to have it.
    // With one of them missing the job keeps its single input.
    for (const Case c : { Case { true, true, 2 }, Case { false, true, 1 }, Case { true, false, 1 } }) {
        SCOPED_TRACE(testing::Message() << c.preserve << c.alpha);
        // Standard 4 together with the other database type keeps the Z4 pairing out, so a second
        // input can come from the alpha rule alone.
        auto job = z4HdJob(QStringLiteral("-add"), 4);
        job->dbType = QStringLiteral("DCP/PLX");
        job->profile.m_preserveAlphaChannel = c.preserve;
        job->input(0)->alpha = c.alpha;
        QString path;
        ASSERT_TRUE(write(*job, path));
        ASSERT_EQ(job->inputCount(), c.inputs);
        CTask t;
        ASSERT_TRUE(t.readTaskFile(path));
        ASSERT_EQ(t.job.inputCount(), c.inputs);
        if (c.inputs == 2) {
            // Unlike the Z4 pair, the two sources have the same text and neither is marked for
            // post-processing.
            EXPECT_EQ(t.job.input(1)->sourceXml(), t.job.input(0)->sourceXml());
            EXPECT_FALSE(t.job.input(0)->z4PostProcess);
        }
        expectSameJob(*job, t.job, QStringLiteral("NA"), QString());
    }
}

TEST_F(TaskWriter, FileNameBracket)
{
    struct Case {
        const char *taskType;
        const char *codec;
        const char *bracket;
    };
    // Three task types name the file themselves and win over the codec. The match is exact: "Mov
    // file " with a trailing space is not one of them, so the codec H264 is used.
    const Case cases[] = {
        { "Mov file", "MPEG2", "Mov file" },
        { "Uncompressed mov file", "MPEG2", "Uncompressed mov file" },
        { "Audio_dub_for_export", "MPEG2", "Audio_dub_for_export" },
        { "Import", "MPEG2", "MPEG2" },
        { "Mov file ", "H264", "H264" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.taskType);
        ASSERT_TRUE(QDir(tasks).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(tasks));
        auto job = z4HdJob(QStringLiteral("-add"), 4);
        job->taskType = QLatin1String(c.taskType);
        job->profile.m_videoCodec = QLatin1String(c.codec);
        QString path;
        ASSERT_TRUE(write(*job, path));
        // The destination already has a UUID, so the write takes a single number and uuids still
        // holds the one in the file name.
        EXPECT_EQ(taskFolderEntries(), QStringList { numberedName(c.bracket, uuids) });
    }
}

TEST_F(TaskWriter, CodecThatIsNoPlainNameIsRefused)
{
    auto job = z4HdJob(QStringLiteral("-add"), 4);
    // The codec becomes part of the file name, so a text with path separators could lead out of
    // the task folder. The write is refused with the offending text in the message.
    job->profile.m_videoCodec = QStringLiteral("../../evil");
    QString path;
    EXPECT_FALSE(write(*job, path));
    EXPECT_EQ(job->errorText, QStringLiteral("Error: Invalid task file name [../../evil]"));
    EXPECT_TRUE(taskFolderEntries().isEmpty());
    // The database folder is searched too, and the pattern also matches a name that still ends in
    // ".xml.tmp".
    EXPECT_TRUE(QDir(db).entryList({ QStringLiteral("*.xml*") }, QDir::Files).isEmpty());
}

TEST_F(TaskWriter, FailedCheckWritesOnlyWithSpecialLog)
{
    checkPasses = false;
    auto job = z4HdJob(QStringLiteral("-add"), 4);
    // Starts with a text so that the test can see the path being emptied on failure; a caller must
    // not go on with the name of an earlier file.
    QString path = QStringLiteral("stale");
    EXPECT_FALSE(write(*job, path));
    EXPECT_TRUE(path.isEmpty());
    EXPECT_EQ(job->errorText, QStringLiteral("Error: Category is null."));
    EXPECT_FALSE(job->taskWritten);
    EXPECT_TRUE(taskFolderEntries().isEmpty());

    // The check still fails, but a special log lets the task be written all the same. The log goes
    // into the file ahead of the sources, and the message of the check stays in the job although
    // the call succeeds.
    ASSERT_TRUE(write(*job, path, QStringLiteral("Error: Category is null.")));
    EXPECT_TRUE(job->taskWritten);
    EXPECT_EQ(job->errorText, QStringLiteral("Error: Category is null."));
    EXPECT_TRUE(readAll(path).contains("\r\n<SPECIAL_LOG>Error: Category is null.</SPECIAL_LOG>\r\n<SOURCES>\r\n"));
    EXPECT_EQ(taskFolderEntries().size(), 1);
}

TEST_F(TaskWriter, SendingNeedsUnitsAndImportWritesOneFile)
{
    // A sending mode without any units is an error, as there would be no file to write.
    auto send = z4HdJob(QStringLiteral("-db_sendto"), 4);
    QString path;
    EXPECT_FALSE(write(*send, path));
    EXPECT_EQ(send->errorText, QStringLiteral("Error: Destination device list is null."));
    EXPECT_TRUE(taskFolderEntries().isEmpty());

    // Addresses left in an import job do not multiply the import.
    auto import = z4HdJob(QStringLiteral("-add"), 4);
    const QStringList units = { QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.2") };
    import->setSchedule(false, nullptr, &units);
    ASSERT_TRUE(write(*import, path));
    ASSERT_EQ(taskFolderEntries().size(), 1);
    // The mode decides, not the list: the two units bring neither a second file nor a transfer
    // element.
    EXPECT_FALSE(readAll(path).contains("<TRANSFER>"));
}

TEST_F(TaskWriter, FailureLeavesNoTaskAndRetryWritesAll)
{
    // The second file cannot be put in place (a folder holding a file has its
    // name: fails for root too), or cannot be created (a folder has its
    // ".tmp" name).
    for (const char *blocked : { "", ".tmp" }) {
        // The UUID count runs on between the two rounds, so the trace tells which kind of blocker
        // failed.
        SCOPED_TRACE(blocked);
        ASSERT_TRUE(QDir(tasks).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(tasks));

        // Standard 49 in a Z4_HD job, so the writer pairs the input before the failure and has to
        // undo that afterwards.
        auto job = z4HdJob(QStringLiteral("-add_and_sendto"));
        const QStringList units = { QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.2") };
        job->setSchedule(false, nullptr, &units);
        // The first file takes number uuids + 1 and the second uuids + 2, which is the one to
        // block. The first can therefore be written and then has to be removed again.
        const QString blocker = tasks + QLatin1Char('/') + numberedName("JP2K FOR DCINEMA", uuids + 2) + QLatin1String(blocked);
        ASSERT_TRUE(QDir().mkpath(blocker));
        // A file inside keeps the folder from being replaced by a rename, which an empty folder
        // might allow.
        ASSERT_TRUE(writeAll(blocker + QStringLiteral("/keep"), "x"));

        QString path;
        EXPECT_FALSE(write(*job, path));
        EXPECT_TRUE(job->errorText.startsWith(QStringLiteral("Error: "))) << job->errorText.toStdString();
        // When the temporary file cannot be created, the message names the final file: chopping 4
        // characters takes ".tmp" off the blocker's path. In the other round the test expects no
        // more than an error text.
        if (*blocked) {
            EXPECT_EQ(job->errorText, QStringLiteral("Error: Failed to create file %1").arg(blocker.chopped(4)));
        }
        EXPECT_FALSE(job->taskWritten);
        // Just the blocker is left, so neither the first task file nor a temporary file remained.
        EXPECT_EQ(taskFolderEntries(), QStringList { QFileInfo(blocker).fileName() });
        // The job is as before the call, so a retry pairs again.
        EXPECT_EQ(job->inputCount(), 1);
        EXPECT_FALSE(job->input(0)->z4PostProcess);
        EXPECT_EQ(job->destination.m_entry.m_media.video_standard, 49);
        EXPECT_EQ(job->destination.m_entry.m_media.frame_rate_num, 60000);
        EXPECT_EQ(job->profile.m_frameRate, QStringLiteral("59.94"));
        EXPECT_FALSE(job->profile.m_interlaced);

        // The same job is written again without being rebuilt, which works because the failed call
        // put everything back. The retry takes new UUIDs.
        ASSERT_TRUE(QDir(blocker).removeRecursively());
        ASSERT_TRUE(write(*job, path)) << job->errorText.toStdString();
        const QStringList written = taskFolderEntries();
        ASSERT_EQ(written.size(), 2);
        for (int k = 0; k < 2; ++k) {
            CTask t;
            ASSERT_TRUE(t.readTaskFile(tasks + QLatin1Char('/') + written[k]));
            ASSERT_EQ(t.job.inputCount(), 2);
            EXPECT_TRUE(t.job.input(0)->z4PostProcess);
            EXPECT_TRUE(t.job.input(1)->z4PostProcess);
            EXPECT_EQ(t.job.destination.m_entry.m_media.video_standard, 2);
        }
    }
}

// Characters that XML cannot hold: free text loses them and the task reads
// back; a text that names a file, folder, unit or profile is refused before
// anything is written, so no task is ever written that the list cannot read.
TEST_F(TaskWriter, CharactersXmlCannotHold)
{
    const QString bad = textWithNonXmlCharacters();
    const QString clean = textWithoutNonXmlCharacters();
    const struct {
        const char *what;
        // Returns a reference so that one function serves both ways: it puts the bad text into the
        // job to write and picks the same text out of the job that was read.
        std::function<QString &(CMySource &)> text;
    } texts[] = {
        { "title", [](CMySource &j) -> QString & { return j.title; } },
        { "category", [](CMySource &j) -> QString & { return j.destination.m_category; } },
        { "feature title", [](CMySource &j) -> QString & { return j.destination.m_featureTitle; } },
        { "stream description", [](CMySource &j) -> QString & { return j.input(0)->streams[0].desc; } },
        { "profile category", [](CMySource &j) -> QString & { return j.profile.m_mxfDefaultCategory; } },
    };
    for (const auto &t : texts) {
        SCOPED_TRACE(t.what);
        auto job = z4HdJob(QStringLiteral("-add"), 4);
        job->profile.m_mxfPackagingFormat = 1;
        // The write has to succeed here, and the text read back has lost exactly the characters
        // XML cannot hold.
        t.text(*job) = bad;
        QString path;
        ASSERT_TRUE(write(*job, path)) << job->errorText.toStdString();
        CTask read;
        ASSERT_TRUE(read.readTaskFile(path)) << read.errorText.toStdString();
        ASSERT_EQ(read.job.inputCount(), 1);
        EXPECT_EQ(t.text(read.job), clean);
        ASSERT_TRUE(QFile::remove(path));
    }

    // Two of the names are arguments of the write and not part of the job, so each row may change
    // either the job or these.
    struct Args {
        QString dropin;
        QString dest;
    };
    const struct {
        const char *what;
        std::function<void(CMySource &, Args &)> set;
    } names[] = {
        { "source file", [&](CMySource &j, Args &) { j.input(0)->file += bad; } },
        { "base file", [&](CMySource &j, Args &) { j.input(0)->baseFile += bad; } },
        { "first picture",
            [&](CMySource &j, Args &) { j.input(0)->pictureSequence.firstPictureFileName += bad; } },
        { "profile", [&](CMySource &j, Args &) { j.profile.m_name += bad; } },
        { "audio file",
            [&](CMySource &j, Args &) {
                // The job has no dubbing at first, so a valid track is added and then its file
                // name alone is made unusable.
                j.audioDubbing.pairs.resize(1);
                j.audioDubbing.pairs[0].track[0] = track(AUDIO_DUB_AUDIO, "/a/l.wav", "id1", 0, 0);
                j.audioDubbing.pairs[0].track[0].file += bad;
            } },
        { "drop-in folder", [&](CMySource &, Args &a) { a.dropin = QStringLiteral("/in/drop") + bad; } },
        { "destination folder", [&](CMySource &, Args &a) { a.dest = db + bad; } },
        { "unit address",
            [&](CMySource &j, Args &) {
                // Units are written for a sending mode alone; in the import mode of this job the
                // bad address would never reach the file.
                j.mode = QStringLiteral("-add_and_sendto");
                const QStringList units = { QStringLiteral("10.0.0.1") + bad };
                j.setSchedule(false, nullptr, &units);
            } },
    };
    for (const auto &n : names) {
        SCOPED_TRACE(n.what);
        auto job = z4HdJob(QStringLiteral("-add"), 4);
        Args args;
        n.set(*job, args);
        QString path;
        EXPECT_FALSE(job->writeTaskFile(
            tasks, path, QString(), args.dropin, QStringLiteral("Normal"), args.dest, false, false, true));
        EXPECT_TRUE(job->errorText.startsWith(QStringLiteral("Error: "))) << job->errorText.toStdString();
        EXPECT_FALSE(job->taskWritten);
        // Dropping characters from a name would make it point at something else, so these are
        // refused, with an empty folder and an unchanged job as the result.
        EXPECT_TRUE(taskFolderEntries().isEmpty());
        EXPECT_EQ(job->inputCount(), 1);
    }
}

TEST_F(TaskWriter, MissingTaskFolder)
{
    // The writer does not make the folder itself. It fails and names the final file, whose number
    // is read from uuids after the call.
    ASSERT_TRUE(QDir(tasks).removeRecursively());
    auto job = z4HdJob(QStringLiteral("-add"), 4);
    QString path;
    EXPECT_FALSE(write(*job, path));
    EXPECT_EQ(job->errorText, QStringLiteral("Error: Failed to create file %1/%2")
                                  .arg(tasks, numberedName("JP2K FOR DCINEMA", uuids)));
    EXPECT_FALSE(job->taskWritten);
}

TEST(TaskValidity, PeriodsCountCalendarDaysMonthsAndYears)
{
    struct Case {
        const char *text;
        QDateTime created;
        const char *written;
    };
    // Months and years stop at the end of a shorter month: 31 January plus one month is 28
    // February, or 29 in a leap year, and 29 February plus one year is 28 February. Days go by the
    // calendar, so three days from 27 February end on 2 March 2027 but 1 March 2028. A text that
    // is no known period, even "one day" in lower case, is returned unchanged.
    const Case cases[] = {
        { "One day", at(2026, 12, 31, 23, 59, 59, 999), "27/01/01" },
        { "Three days", at(2027, 2, 27, 1, 0, 0, 1), "27/03/02" },
        { "Three days", at(2028, 2, 27, 1, 0, 0, 1), "28/03/01" },
        { "One week", at(2027, 12, 28, 0, 0, 0, 1), "28/01/04" },
        { "One month", at(2027, 1, 31, 12, 0, 0, 1), "27/02/28" },
        { "One month", at(2028, 1, 31, 12, 0, 0, 1), "28/02/29" },
        { "Three months", at(2027, 11, 30, 12, 0, 0, 1), "28/02/29" },
        { "One year", at(2028, 2, 29, 12, 0, 0, 1), "29/02/28" },
        { "NA", at(2027, 1, 1, 0, 0, 0, 1), "NA" },
        { "one day", at(2027, 1, 1, 0, 0, 0, 1), "one day" },
        { "", at(2027, 1, 1, 0, 0, 0, 1), "" },
    };
    for (const Case &c : cases)
        EXPECT_EQ(taskValidity(QLatin1String(c.text), c.created), QLatin1String(c.written)) << c.text;
}

TEST_F(TaskWriter, JobCheckDecidesWithoutSpecialLog)
{
    // The UUID hook is kept so that file names stay predictable, while the check is left unset.
    // The fixture's counting check is out of use in this test.
    TaskWriterHooks own;
    own.newUuid = [this] { return numberedUuid(++uuids); };
    setTaskWriterHooks(own); // the job's own check

    auto job = z4HdJob(QStringLiteral("-add"), 4);
    job->dbType = QStringLiteral("DCP/PLX");
    job->input(0)->streams.clear();
    job->destination.m_category.clear();
    QString path;
    EXPECT_FALSE(write(*job, path));
    // Looks for the message inside the text, since the job's own check may report more than this
    // one.
    EXPECT_TRUE(job->errorText.contains(QStringLiteral("Error: Category is null."))) << job->errorText.toStdString();
    EXPECT_FALSE(job->checkPassed);
    EXPECT_TRUE(taskFolderEntries().isEmpty());

    // The same job passes once its category is set, so the failed call left nothing behind that
    // would stop a second try.
    job->destination.m_category = QStringLiteral("feature");
    ASSERT_TRUE(write(*job, path)) << job->errorText.toStdString();
    EXPECT_TRUE(job->checkPassed);
    EXPECT_EQ(taskFolderEntries().size(), 1);
    // The check wrote the destination codec into the job that was written.
    EXPECT_EQ(job->destination.m_entry.m_media.enc_type, QStringLiteral("JP2K FOR DCINEMA"));
}

} // namespace taskwriter_test_unit
