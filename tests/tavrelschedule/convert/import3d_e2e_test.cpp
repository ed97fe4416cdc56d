// Two inputs, a left and a right eye made by FFmpeg, opened by the engine's
// own readers and run through the two-input frame loop into one picture
// track, which FFmpeg reads back: pictures alternate left and right, and
// every picture of both sources is there.

#include "cvb_job.h"
#include "describedinput.h"

#include "devices/comport.h"
#include "devices/devlink.h"
#include "settings/profile.h"
#include "settings/report.h"
#include "unit_sim.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <cstring>
#include <thread>

namespace import3d_e2e_test_unit {

namespace imE_e2e
{

using namespace cvB_test;
using convert_test::describedInput;

// `frames` pictures of 1080 24p H.264 in a QuickTime file, each eye its own
// colour.
QString makeEye(const QString &dir, const QString &name, const QString &colour, int frames)
{
    const QString path = dir + QLatin1Char('/') + name;
    const bool ok = tavrel::test::ffmpegOrFail({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("color=c=%1:size=1920x1080:rate=24").arg(colour), QStringLiteral("-frames:v"), QString::number(frames),
        QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
        QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-g"), QStringLiteral("4"),
        QStringLiteral("-bf"), QStringLiteral("0"), path });
    return ok ? path : QString();
}

// The MD5 of each picture packet of a file's video stream, in order.
QList<QByteArray> packetHashes(const QString &path)
{
    const QByteArray out = runTool(QStringLiteral("ffmpeg"), { QStringLiteral("-v"), QStringLiteral("error"),
        QStringLiteral("-i"), path, QStringLiteral("-map"), QStringLiteral("0:v"), QStringLiteral("-c"),
        QStringLiteral("copy"), QStringLiteral("-f"), QStringLiteral("framemd5"), QStringLiteral("-") });
    QList<QByteArray> hashes;
    for (const QByteArray &line : out.split('\n'))
        if (!line.startsWith('#') && !line.trimmed().isEmpty())
            hashes << line.split(',').last().trimmed();
    return hashes;
}

struct PairCase {
    const char *name;
    const char *encoding;
};

void PrintTo(const PairCase &c, std::ostream *os)
{
    *os << c.name;
}

class Import3d : public testing::TestWithParam<PairCase>
{
};

// Into the cinema track (DCP/PLX) and the device track (Z4_HD), both coded
// as JPEG 2000 by the readers' encoder threads.
TEST_P(Import3d, LeftAndRightAlternateInOneTrack)
{
    const QString encoding = QLatin1String(GetParam().encoding);
    Job job(encoding, encoding);
    job.full.report = new CReport(job.dir.path() + QStringLiteral("/report.xml"), false);
    const int frames = 3;
    const QString left = makeEye(job.dir.path(), QStringLiteral("left.mov"), QStringLiteral("red"), frames);
    const QString right = makeEye(job.dir.path(), QStringLiteral("right.mov"), QStringLiteral("blue"), frames);
    ASSERT_FALSE(left.isEmpty());
    ASSERT_FALSE(right.isEmpty());
    job.addInput(describedInput(left));
    job.addInput(describedInput(right));
    job.task->job.setMediaInfos(1920, 1080, 24, 1, 7, 1, 1);
    job.task->job.profile.m_frameRate = QStringLiteral("24");

    auto engine = job.engine();
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(engine->prepareSource(i), 1) << engine->m_errorText.toStdString();
        ASSERT_EQ(engine->openSource(i), 1) << engine->m_errorText.toStdString();
        ASSERT_EQ(engine->openCodecs(i), 1) << engine->m_errorText.toStdString();
    }
    KrvMedia &media = engine->m_media;
    newEssenceUuids(media);
    // The track is made for pairs; the reader goes on as one eye.
    engine->m_reader[0].m_media.dual3d = 1;
    ASSERT_EQ(engine->createVideoDestination(0, &media), 1) << engine->m_errorText.toStdString();
    engine->m_reader[0].m_media.dual3d = 0;
    // Local files number their pictures from 0.
    for (CMediaFile &r : engine->m_reader)
        if (r.m_currentFrame < 0)
            r.m_currentFrame = 0;

    ASSERT_EQ(engine->processTwoInputs(), 1) << engine->m_errorText.toStdString();
    for (CMediaFile &r : engine->m_reader)
        r.StopEncoders(true);
    EXPECT_EQ(engine->m_videoFrames, 2 * frames);
    media.video_frames = engine->m_videoFrames - 1;
    ASSERT_EQ(engine->closeDestinationFiles(), 1) << engine->m_errorText.toStdString();

    // Left, right, left ...: each eye is one colour, so its pictures code
    // alike and differ from the other eye's.
    const QList<QByteArray> hashes = packetHashes(engine->m_destVideoPath);
    ASSERT_EQ(hashes.size(), 2 * frames);
    EXPECT_NE(hashes[0], hashes[1]);
    for (int k = 2; k < hashes.size(); ++k)
        EXPECT_EQ(hashes[k], hashes[k % 2]) << k;
}

// One input through the same readers and the one-input loop: every picture
// of the source reaches the track, whether the reader's encoder threads code
// it (JPEG 2000) or the reader hands it on itself (Korvel MPEG-2).
TEST(ImportOneInput, EveryPictureReachesTheTrack)
{
    struct Case {
        const char *encoding;
        const char *codec;
    };
    const Case cases[] = { { "JP2K FOR DCINEMA", "libx264" }, { "MPEG2", "mpeg2video" } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.encoding);
        Job job(QLatin1String(c.encoding), QLatin1String(c.encoding));
        job.full.report = new CReport(job.dir.path() + QStringLiteral("/report.xml"), false);
        const int frames = 5;
        const QString source = job.dir.path() + QStringLiteral("/source.mov");
        ASSERT_TRUE(tavrel::test::ffmpegOrFail({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("testsrc=size=1920x1080:rate=24"), QStringLiteral("-frames:v"), QString::number(frames),
            QStringLiteral("-c:v"), QLatin1String(c.codec), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
            QStringLiteral("-g"), QStringLiteral("1"), source }));
        job.addInput(describedInput(source));
        job.task->job.setMediaInfos(1920, 1080, 24, 1, 7, 1, 1);
        job.task->job.profile.m_frameRate = QStringLiteral("24");
        job.task->job.profile.m_gop = QStringLiteral("I only");

        auto engine = job.engine();
        // The run's buffers, as the import run allocates them.
        engine->m_zeroBuffer = static_cast<uint8_t *>(std::calloc(CMediaConvert::kZeroBufferSize, 1));
        engine->m_audioBuffer = static_cast<uint8_t *>(std::malloc(CMediaConvert::kAudioBufferSize));
        ASSERT_EQ(engine->prepareSource(0), 1) << engine->m_errorText.toStdString();
        ASSERT_EQ(engine->openSource(0), 1) << engine->m_errorText.toStdString();
        ASSERT_EQ(engine->openCodecs(0), 1) << engine->m_errorText.toStdString();
        newEssenceUuids(engine->m_media);
        ASSERT_EQ(engine->createVideoDestination(0, &engine->m_media), 1) << engine->m_errorText.toStdString();
        if (engine->m_reader[0].m_currentFrame < 0)
            engine->m_reader[0].m_currentFrame = 0;

        ASSERT_EQ(engine->processOneInput(0, 0), 1) << engine->m_errorText.toStdString();
        engine->m_reader[0].StopEncoders(true);
        EXPECT_EQ(engine->m_videoFrames, frames);
        engine->m_media.video_frames = engine->m_videoFrames - 1;
        if (engine->destinationDbType() == QLatin1String("Korvel")) {
            ASSERT_TRUE(engine->flushGopIndex());
        }
        ASSERT_EQ(engine->closeDestinationFiles(), 1) << engine->m_errorText.toStdString();
        EXPECT_EQ(packetHashes(engine->m_destVideoPath).size(), frames);
    }
}

// The import run itself over a left and a right source: both are opened,
// the track is made for pairs, the two-input loop writes left then right,
// and the run completes the clip in its work folder.
void importPair(const char *dbType, const char *codec)
{
    Job job { QLatin1String(codec), QLatin1String(codec) };
    QString type = QLatin1String(dbType), family = QLatin1String(codec);
    job.task->job.profile = CProfile(type, family);
    job.task->job.profile.m_videoCodec = family;
    job.task->job.profile.m_name = QStringLiteral("Test profile");
    job.task->job.profile.m_frameRate = QStringLiteral("24");
    job.task->job.profile.m_mxfPackagingFormat = 0;
    job.task->job.setMediaInfos(1920, 1080, 24, 1, 7, 1, 1);
    job.full.uuid = QStringLiteral("0b3c1d52-6a0e-4f7c-9a55-3f1f2e4d5c6b");
    job.full.report = new CReport(job.dir.path() + QStringLiteral("/report.rep"), false);
    job.full.log = new CReport(job.dir.path() + QStringLiteral("/log.txt"), false);
    const int frames = 3;
    const QString left = makeEye(job.dir.path(), QStringLiteral("left.mov"), QStringLiteral("red"), frames);
    const QString right = makeEye(job.dir.path(), QStringLiteral("right.mov"), QStringLiteral("blue"), frames);
    ASSERT_FALSE(left.isEmpty());
    ASSERT_FALSE(right.isEmpty());
    for (const QString &path : { left, right }) {
        CMyInputSource *input = job.addInput(describedInput(path));
        input->baseFile = QFileInfo(path).fileName();
        input->frameRateText = QStringLiteral("24.00");
    }

    auto engine = job.engine();
    ASSERT_TRUE(engine->startImport())
        << engine->m_errorText.toStdString() << "\n"
        << QString::fromLocal8Bit(tavrel::test::readAll(job.full.report->path())).toStdString();
    EXPECT_EQ(engine->m_videoFrames, 2 * frames);
    const QList<QByteArray> hashes = packetHashes(job.work() + QLatin1Char('/') + engine->m_media.video_path);
    ASSERT_EQ(hashes.size(), 2 * frames);
    EXPECT_NE(hashes[0], hashes[1]);
    for (int k = 2; k < hashes.size(); ++k)
        EXPECT_EQ(hashes[k], hashes[k % 2]) << k;
    EXPECT_TRUE(QFileInfo::exists(job.work() + QStringLiteral("/content.dbc")));
    // A 3D clip: both eyes counted, last picture number kept.
    EXPECT_EQ(engine->m_media.dual3d, 1);
    EXPECT_EQ(engine->m_media.video_frames, 2 * frames - 1);
    EXPECT_EQ(engine->m_media.packaging_format, 0);
}

// A task made in memory (not read from a task file) still packages its clip
// as its profile says: one input or both eyes, Interop or SMPTE.
TEST(ImportOpenSource, PackagingFormatFollowsTheProfile)
{
    for (const int packaging : { 0, 1 }) {
        for (const int inputs : { 1, 2 }) {
            SCOPED_TRACE(testing::Message() << "packaging " << packaging << ", inputs " << inputs);
            Job job(QStringLiteral("JP2K FOR DCINEMA"), QStringLiteral("JP2K FOR DCINEMA"));
            job.full.report = new CReport(job.dir.path() + QStringLiteral("/report.xml"), false);
            job.task->job.profile.m_mxfPackagingFormat = packaging;
            job.task->job.setMediaInfos(1920, 1080, 24, 1, 7, 1, 1);
            ASSERT_EQ(job.task->job.destination.m_entry.m_media.packaging_format, 2);
            for (int i = 0; i < inputs; ++i) {
                const QString eye = makeEye(job.dir.path(), QStringLiteral("eye%1.mov").arg(i), QStringLiteral("red"), 1);
                ASSERT_FALSE(eye.isEmpty());
                job.addInput(describedInput(eye));
            }
            auto engine = job.engine();
            for (int i = 0; i < inputs; ++i) {
                ASSERT_EQ(engine->prepareSource(i), 1) << engine->m_errorText.toStdString();
                ASSERT_EQ(engine->openSource(i), 1) << engine->m_errorText.toStdString();
                EXPECT_EQ(engine->m_reader[i].m_media.packaging_format, packaging);
            }
        }
    }
}

TEST(Import3dRun, LeftAndRightPairIntoAZ4HdClip)
{
    importPair("Z4_HD", "JPEG 2000");
}

// The task is made here, not read from a task file: the clip is packaged as
// its profile says all the same.
TEST(Import3dRun, LeftAndRightPairIntoACinemaClip)
{
    importPair("DCP/PLX", "JP2K FOR DCINEMA");
}

using tavrel::sim::SimClip;
using tavrel::sim::UnitKind;
using tavrel::sim::UnitSim;
using tavrel::sim::UnitState;
using tavrel::sim::Z4DataSim;

// A Z4 unit holding CLIP0001, 10-bit uncompressed 1080 25p with two sound
// tracks. Its data channel serves the block of the picture the unit was last
// sent to: a 512-byte header (sound offset at 28, picture offset at 32,
// sound bytes at 36, picture bytes at 38), sound, then a picture whose grey
// level names it.
struct Z4Unit {
    UnitSim unit;
    Z4DataSim data;
    DeviceLink *link = nullptr;
    // Called with each picture number served (the data channel's thread).
    std::function<void(qint64)> onBlock;

    static QByteArray be32(quint32 v)
    {
        QByteArray b(4, '\0');
        for (int i = 0; i < 4; ++i)
            b[i] = char(quint8(v >> (24 - 8 * i)));
        return b;
    }
    // A 10-bit 4:2:2 1080 picture, packed, with 25p sound of two tracks.
    static QByteArray blockOf(qint64 f)
    {
        constexpr int sound = 1920 * 2 * 2;
        constexpr int picture = 1920 * 10 / 4 * 1080;
        QByteArray b(512, '\0');
        b.replace(28, 4, be32(512)); // sound offset
        b.replace(32, 4, be32(512 + sound)); // picture offset
        b[36] = char(quint8(sound >> 8));
        b[37] = char(quint8(sound));
        b.replace(38, 4, be32(picture));
        for (int i = 0; i < sound; ++i)
            b += char(i % 2 ? quint8(i / 2) : quint8(f));
        b += QByteArray(picture, char(quint8(0x40 + 8 * f)));
        return b;
    }
    bool start()
    {
        initPorts();
        UnitState s = UnitState::forKind(UnitKind::Z4);
        SimClip c;
        c.id = "CLIP0001";
        c.videoFormat = QByteArray(11, '\0');
        c.videoFormat[0] = 1; // 10-bit uncompressed
        c.videoFormat[1] = 4; // 1080 25p
        c.videoFormat[4] = 1;
        c.videoFormat[5] = 2;
        c.z4In = 0;
        c.z4Out = 999;
        c.z4Duration = 1000;
        s.clips.push_back(c);
        s.status[2] = 1; // cue complete
        s.status[4] = 1; // clip loaded
        s.pages[1] = QByteArray("\x05\x06\x01\x07\x08\x09\x0a\x0b", 8);
        unit.state() = s;
        if (!unit.startUdp() || !data.start())
            return false;
        data.setBlockSource([this] {
            const qint64 f = unit.lastGoto();
            if (onBlock)
                onBlock(f);
            return blockOf(f);
        });
        link = openLinkByAddress(QStringLiteral("127.0.0.1"), unit.port());
        if (link)
            link->port->replyTimeout = 1000;
        return link != nullptr;
    }
    ~Z4Unit()
    {
        closeAllLinks();
        closeAllPorts();
        unit.stop();
        data.stop();
    }
};

// One run of the unit clip's pictures 0 to `last` into a Z4 clip in the
// job's work folder, taking over what `resume` (a folder, or empty) kept of
// an earlier run. Returns the loop's result; the files are closed.
int runUnitClip(Job &job, Z4Unit &u, const QString &resume, std::unique_ptr<CMediaConvert> &engine,
    std::atomic<CMediaConvert *> *publish = nullptr)
{
    engine = job.engine();
    if (publish)
        *publish = engine.get();
    engine->m_zeroBuffer = static_cast<uint8_t *>(std::calloc(CMediaConvert::kZeroBufferSize, 1));
    engine->m_audioBuffer = static_cast<uint8_t *>(std::malloc(CMediaConvert::kAudioBufferSize));
    CMediaFile &reader = engine->m_reader[0];
    if (engine->prepareSource(0) != 1)
        return -10;
    reader.m_dataPort = u.data.port();
    if (engine->openSource(0) != 1 || engine->openCodecs(0) != 1)
        return -11;
    newEssenceUuids(engine->m_media);
    if (engine->createVideoDestination(0, &engine->m_media) != 1)
        return -12;
    // A Z4 file carries its sound, but its sound index is made here.
    if (engine->createAudioDestination(0, &engine->m_media) != 1)
        return -12;
    if (!resume.isEmpty() && !reader.OpenResumeFiles(resume, engine->m_destVideoPath))
        return -13;
    if (reader.m_currentFrame < 0)
        reader.m_currentFrame = 0;
    const int result = engine->processOneInput(0, 0);
    reader.StopEncoders(true);
    engine->m_media.video_frames = engine->m_videoFrames - 1;
    engine->m_media.audio_frames = engine->m_audioFrames - 1;
    if (engine->closeDestinationFiles() != 1)
        return -14;
    reader.Close();
    return result;
}

// A clip on a simulated Z4 unit into a Z4 clip: a run interrupted after a
// few pictures keeps them; the next run replays them from the kept files and
// reads the rest from the unit, and its clip equals that of a run that was
// never interrupted. (A unit's uncompressed clip goes into Z4_UNCOMPRESSED
// only; Z4_HD takes the units' JPEG 2000 device frames.)
TEST(ImportZ4Clip, UnitClipResumedAfterAnInterruptedRun)
{
    Z4Unit u;
    ASSERT_TRUE(u.start());
    Job job(QStringLiteral("UNCOMP"), QStringLiteral("UNCOMP"), QStringLiteral("CLIP0001"));
    job.task->job.profile.m_tenBitsSupport = true;
    job.full.report = new CReport(job.dir.path() + QStringLiteral("/report.xml"), false);
    auto *input = new CMyInputSource(QStringLiteral("tcp://127.0.0.1/CLIP0001"), false, QString());
    input->file = QStringLiteral("tcp://127.0.0.1/CLIP0001");
    input->type = QStringLiteral("Remote");
    input->remoteIp = QStringLiteral("127.0.0.1");
    input->location = QStringLiteral("CLIP0001");
    std::memcpy(input->clip.m_entry.m_media.id83, "CLIP0001", 8);
    const int last = 5;
    input->trim.trimIn = 0;
    input->trim.trimOut = last;
    job.addInput(input);
    job.task->job.setMediaInfos(1920, 1080, 25, 1, 4, 1, 1);

    // The reference: one uninterrupted run.
    std::unique_ptr<CMediaConvert> engine;
    ASSERT_EQ(runUnitClip(job, u, QString(), engine), 1) << engine->m_errorText.toStdString();
    EXPECT_EQ(engine->m_videoFrames, last + 1);
    const QList<QByteArray> reference = packetHashes(engine->m_destVideoPath);
    ASSERT_EQ(reference.size(), last + 1);
    engine.reset();
    ASSERT_TRUE(QDir(job.work()).removeRecursively());

    // Interrupted once the unit has been asked for picture 2 and a picture
    // has been written. The frame loop reads and writes on one thread, so the
    // unit's answer cannot wait for a picture to be written: a watcher sets
    // the cancel, which the loop sees between its steps.
    std::atomic<qint64> asked { -1 };
    u.onBlock = [&asked](qint64 f) {
        qint64 seen = asked.load();
        while (f > seen && !asked.compare_exchange_weak(seen, f)) {
        }
    };
    // Where the interruption lands depends on how the threads are scheduled:
    // a run that kept nothing or ended whole is made again.
    int kept = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        asked = -1;
        std::atomic<CMediaConvert *> running { nullptr };
        std::atomic<bool> over { false };
        std::thread watcher([&] {
            while (!over.load()) {
                CMediaConvert *e = running.load();
                if (e && asked.load() >= 2 && __atomic_load_n(&e->m_videoFrames, __ATOMIC_RELAXED) >= 1) {
                    e->m_cancelled = true;
                    return;
                }
                QThread::usleep(200);
            }
        });
        const int result = runUnitClip(job, u, QString(), engine, &running);
        over = true;
        watcher.join();
        ASSERT_EQ(result, 1) << engine->m_errorText.toStdString();
        kept = engine->m_videoFrames;
        if (kept > 0 && kept < last + 1)
            break;
        engine.reset();
        ASSERT_TRUE(QDir(job.work()).removeRecursively());
    }
    ASSERT_GT(kept, 0);
    ASSERT_LT(kept, last + 1) << "the run was interrupted";
    const QString resume = job.dir.path() + QStringLiteral("/resume");
    u.onBlock = nullptr;
    engine.reset();
    ASSERT_TRUE(QDir().rename(job.work(), resume));

    ASSERT_EQ(runUnitClip(job, u, resume, engine), 1) << engine->m_errorText.toStdString();
    EXPECT_EQ(engine->m_videoFrames, last + 1);
    EXPECT_EQ(packetHashes(engine->m_destVideoPath), reference);
}

INSTANTIATE_TEST_SUITE_P(Destinations, Import3d,
    testing::Values(PairCase { "cinema", "JP2K FOR DCINEMA" }, PairCase { "z4hd", "JPEG 2000" }),
    [](const testing::TestParamInfo<PairCase> &info) { return std::string(info.param.name); });

} // namespace imE_e2e

} // namespace import3d_e2e_test_unit
