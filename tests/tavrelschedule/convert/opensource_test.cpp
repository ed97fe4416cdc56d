// Opening of an input by the engine on sources FFmpeg makes (a local file,
// a picture folder), plug-in data and a clip on a simulated Z4 unit: the
// kind of source, how often it is opened, the remote space estimate, the
// decoder and encoder set-up with the encoder workers as slots, the two-pass
// statistics path and the picture-folder frame-rate warning.

#include "cvb_job.h"
#include "describedinput.h"
#include "../mediafile/readerfixture.h"
#include "../mediafile/pluginsegment.h"

#include "encode/encodingvideothread.h"

#include "devices/comport.h"
#include "devices/devlink.h"
#include "settings/report.h"
#include "settings/settings.h"
#include "settings/utils.h"
#include "unit_sim.h"

#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QFile>
#include <cstring>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

namespace opensource_test_unit {

namespace
{

using namespace cvB_test;
using convert_test::describedInput;

// Counts the openings of one file. The kernel merges an event with an
// identical unread one before it, so the closes are watched as well: what is
// counted is how often the file went from closed to open (a reader opens it
// through two demuxers at once).
class OpenCounter
{
public:
    // Counting starts here, so the file has to exist already and its creation is not counted. The
    // descriptor is non-blocking because take() reads until nothing is left.
    explicit OpenCounter(const QString &path)
    {
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd >= 0)
            inotify_add_watch(m_fd, QFile::encodeName(path).constData(), IN_OPEN | IN_CLOSE);
    }
    ~OpenCounter()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    bool valid() const { return m_fd >= 0; }
    // Returns the openings since the previous call and empties the event queue, so each call
    // starts a new count. Two opens with nothing between them merge into one event: open, open,
    // close, close gives 1, while open, close, open, close gives 2.
    int take()
    {
        int n = 0;
        // The buffer is read through inotify_event pointers below, so it needs that type's
        // alignment.
        alignas(inotify_event) char buf[4096];
        for (;;) {
            const ssize_t r = read(m_fd, buf, sizeof buf);
            // With the queue drained, the non-blocking read gives -1, which is the normal way out
            // of the loop.
            if (r <= 0)
                break;
            for (char *p = buf; p < buf + r;) {
                const auto *e = reinterpret_cast<const inotify_event *>(p);
                // Close events are stepped over without being counted; they are watched just to
                // keep two separate openings from merging.
                n += (e->mask & IN_OPEN) ? 1 : 0;
                // Records vary in length: the fixed header is followed by len bytes of name, so
                // the step has to include both.
                p += sizeof(inotify_event) + e->len;
            }
        }
        return n;
    }

private:
    int m_fd = -1;
};

QString makeMpeg2File(const QString &dir, const QString &name = QStringLiteral("source.mpg"))
{
    const QString path = dir + QLatin1Char('/') + name;
    tavrel::test::ffmpegOrFail({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("testsrc=size=320x240:rate=25:duration=0.8"), QStringLiteral("-f"),
        QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=440:sample_rate=48000:duration=0.8"),
        QStringLiteral("-c:v"), QStringLiteral("mpeg2video"), QStringLiteral("-g"), QStringLiteral("5"),
        QStringLiteral("-c:a"), QStringLiteral("mp2"), path });
    return path;
}

// Reads the report back from disk. It follows job.full.report, so attachReport() has to be called
// on the job first.
QString reportText(const Job &job)
{
    return QString::fromLatin1(tavrel::test::readAll(job.full.report->path()));
}

// The report lies in the job's own directory, so the text one case looks for cannot come from the
// report of another.
void attachReport(Job &job)
{
    job.full.report = new CReport(job.dir.path() + QStringLiteral("/report.xml"), false);
}

// The number of opens behind one opening is measured rather than assumed: a plain reader opens the
// file first, and the engine's count is then compared with twice that figure.
TEST(OpenSource, LocalFileIsOpenedTwiceAndItsReaderGetsEncoderWorkers)
{
    Job job(QStringLiteral("MPEG2"), QStringLiteral("MPEG2"));
    attachReport(job);
    // A transport stream, whose start timing is probed.
    const QString path = makeMpeg2File(job.dir.path(), QStringLiteral("source.ts"));
    CMyInputSource *input = job.addInput(describedInput(path));
    // The fifth argument, 16 here, is a row of videoStandards; the picture-folder test at the end
    // indexes that table with the same value it passes here.
    job.task->job.setMediaInfos(320, 240, 25, 1, 16, 1, 1);
    job.task->job.profile.m_frameRate = QStringLiteral("25");
    job.task->job.profile.m_gop = QStringLiteral("I only");

    OpenCounter counter(path);
    ASSERT_TRUE(counter.valid());
    // What one opening of the file costs, seen through a reader of its own.
    {
        CMediaFile reader;
        reader.m_bIgnoreAudio = false;
        ASSERT_TRUE(reader.Open(0, input, &job.task->job.profile, false)) << reader.m_errorText.toStdString();
        ASSERT_TRUE(reader.FindStreams(true)) << reader.m_errorText.toStdString();
        reader.Close();
    }
    // Taking the count also resets it, so the next take() sees the engine's openings alone.
    const int once = counter.take();
    // A count of zero would let the later comparison with 2 * once hold although nothing had been
    // seen.
    ASSERT_GT(once, 0);

    auto engine = job.engine();
    ASSERT_EQ(engine->prepareSource(0), 1);
    EXPECT_EQ(engine->m_reader[0].m_sourceType, 0);
    EXPECT_FALSE(engine->m_reader[0].m_bIgnoreAudio) << "the input has selected sound";
    // The reader has to point at the condition of the engine that owns it, not at one of its own.
    EXPECT_EQ(engine->m_reader[0].m_pOwnerCondition, &engine->m_frameReady);
    ASSERT_EQ(engine->openSource(0), 1) << engine->m_errorText.toStdString();
    EXPECT_EQ(counter.take(), 2 * once) << "opened for the probe, then again from its start";
    EXPECT_EQ(engine->m_reader[0].m_readerIndex, 0);
    EXPECT_GE(engine->m_reader[0].m_videoStartPts, 0) << "the probe found the first picture";
    EXPECT_TRUE(engine->m_reader[0].m_bHasAudio);
    // The second discovery keeps what the first one found.
    EXPECT_NE(engine->m_reader[0].GetVideoStream(), nullptr);
    EXPECT_EQ(engine->m_reader[0].m_media.audio_tracks, 1);

    ASSERT_EQ(engine->openCodecs(0), 1) << engine->m_errorText.toStdString();
    // Setting up the coders has to work on the source as openSource() left it, without opening the
    // file again.
    EXPECT_EQ(counter.take(), 0);
    EXPECT_TRUE(reportText(job).contains(QLatin1String("report=\"Video decoder opened successfully.\"")))
        << reportText(job).toStdString();
    // Every slot of the reader is one of the encoder workers.
    for (int i = 0; i < 32; ++i)
        EXPECT_NE(dynamic_cast<CEncodingVideoThread *>(engine->m_reader[0].EncoderSlot(i)), nullptr) << i;
    // An encoder may run on its own thread or be driven by the reader, so both kinds are added up;
    // at least one has to be there.
    EXPECT_GE(engine->m_reader[0].ThreadedEncoderCount() + (engine->m_reader[0].HasInlineEncoder() ? 1 : 0), 1);
}

// Plug-in data as its task describes it: one selected picture stream of the
// input's size, scaled to the destination's.
CMyInputSource *pluginInput(QSize picture, QSize scaled)
{
    // The caller hands the returned input to job.addInput(). No audio stream is added, which is
    // why a reader prepared for it ignores sound.
    auto *input = new CMyInputSource(QStringLiteral("plugin-stream"), false, QString());
    input->file = QStringLiteral("plugin-stream");
    input->type = QStringLiteral("Plugin");
    input->scaleWidth = scaled.width();
    input->scaleHeight = scaled.height();
    input->clip.m_entry.m_media.video_width = picture.width();
    input->clip.m_entry.m_media.video_height = picture.height();
    SourceStream v;
    v.type = QStringLiteral("Video");
    v.index = 0;
    v.selected = true;
    input->streams.push_back(v);
    return input;
}

TEST(OpenSource, PluginDataIsOpenedOnceWithoutDecoder)
{
    Job job(QStringLiteral("MPEG2"), QStringLiteral("MPEG2"));
    attachReport(job);
    CMyInputSource *input = job.addInput(pluginInput(QSize(720, 576), QSize(720, 576)));
    // The data is already MPEG-2, the type of the destination, and the test expects it to go
    // through without a video decoder.
    input->streams[0].videoCodecId = AV_CODEC_ID_MPEG2VIDEO;
    job.task->job.setMediaInfos(720, 576, 25, 1, 16, 1, 1);

    auto engine = job.engine();
    ASSERT_EQ(engine->prepareSource(0), 1);
    EXPECT_EQ(engine->m_reader[0].m_sourceType, 4);
    EXPECT_TRUE(engine->m_reader[0].m_bIgnoreAudio) << "no sound selected";
    ASSERT_EQ(engine->openSource(0), 1) << engine->m_errorText.toStdString();
    CStream *video = engine->m_reader[0].GetVideoStream();
    // The video stream has to exist after openSource() even though no decoder will be opened for
    // it; the check below reads its decoder flag.
    ASSERT_NE(video, nullptr);
    engine->openCodecs(0);
    EXPECT_FALSE(video->m_bVideoDecoderOpen);
    EXPECT_FALSE(reportText(job).contains(QLatin1String("decoder opened"))) << reportText(job).toStdString();
}

// Pictures of plug-in data larger than the destination's: the engine opens
// the source for its destination and the encoder set-up gives the reader the
// destination's size; the encoder process then sends pictures of the input's
// own size, which must arrive whole and in order.
TEST(OpenSource, PluginPicturesLargerThanTheDestinationArriveWhole)
{
    struct Case {
        const char *name;
        int width, height, bytesPerPixel; // the input's pictures
        int destWidth, destHeight, standard;
    };
    const Case cases[] = {
        // 8294524-byte records (1080 ARGB) into a 1280 x 720 clip, whose own
        // picture budget is 7372924 bytes.
        { "HdArgbInto720p25", 1920, 1080, 4, 1280, 720, 22 },
        { "UhdUyvyIntoPal", 3840, 2160, 2, 720, 576, 0 },
    };
    constexpr int kPictures = 2;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The size of one picture without its header: 1920 x 1080 x 4 = 8294400 for the first
        // case, 3840 x 2160 x 2 = 16588800 for the second.
        const qsizetype bytes = qsizetype(c.width) * c.height * c.bytesPerPixel;
        std::vector<QByteArray> pictures;
        for (int i = 0; i < kPictures; ++i) {
            QByteArray b(bytes, '\0');
            // The bytes depend on both position and picture number, so a cut, shifted or swapped
            // picture fails the comparison. Picture 0 begins 0, 0, 1, 2, while picture 1 begins
            // with 101 >> 3 = 12.
            for (qsizetype k = 0; k < bytes; ++k)
                b[k] = char((k * 7 + i * 101) >> 3);
            pictures.push_back(b);
        }
        // The engine's reader of input 0 reads the encoder's channel 0.
        SdkEncoderShm names;
        names.setChannel(0, nullptr);
        // Sized for one record: the picture, the 124 bytes expected in front of it further down,
        // and 6 more. The segment is made before the fork so that parent and child work on the
        // same one.
        mediafiletest::Segment video(names.segmentName(0, true), size_t(6 + 124 + bytes));
        ASSERT_TRUE(video.base);
        // The child plays the encoder process. It is forked before this case's job and engine
        // exist, so it holds no copy of them.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (const QByteArray &b : pictures)
                video.put(0x22, b);
            // An empty 0x26 record follows the last picture; the parent expects exactly one end
            // marker after it has read everything.
            video.put(0x26, QByteArray());
            video.waitFree();
            // _exit() skips the exit handlers and the flushing of stdio buffers copied from the
            // parent, so the child does not run or print the test program's own leftovers.
            _exit(0);
        }
        // Ends the child on every way out of the case, including a failed ASSERT and the continue
        // below. It is declared after the segment and before the job, so the engine goes first,
        // then the child, and the segment last.
        struct Reap {
            pid_t pid;
            ~Reap()
            {
                int status = 0;
                // A result of 0 means that the child is still running, for example because nobody
                // took its pictures. It is then killed and waited for, so that the test neither
                // hangs nor leaves a zombie.
                if (waitpid(pid, &status, WNOHANG) == 0) {
                    kill(pid, SIGKILL);
                    waitpid(pid, &status, 0);
                }
            }
        } reap { child };

        Job job(QStringLiteral("MPEG2"), QStringLiteral("MPEG2"));
        attachReport(job);
        CMyInputSource *input =
            job.addInput(pluginInput(QSize(c.width, c.height), QSize(c.destWidth, c.destHeight)));
        input->streams[0].remoteQuickTimeFrameCount = kPictures;
        job.task->job.profile.m_frameRate = QStringLiteral("25");
        job.task->job.setMediaInfos(c.destWidth, c.destHeight, 25, 1, c.standard, 1, 1);

        auto engine = job.engine();
        ASSERT_EQ(engine->prepareSource(0), 1);
        ASSERT_EQ(engine->openSource(0), 1) << engine->m_errorText.toStdString();
        // The destination's encoder set-up, without the coders, which would
        // take the pictures before the test can compare them.
        CMediaFile &reader = engine->m_reader[0];
        QString message;
        ASSERT_TRUE(reader.OpenVideoEncoder(&message, false, 1, false)) << reader.m_errorText.toStdString();
        // These two checks establish the condition under test: the reader now holds the
        // destination's size, which is smaller than the pictures about to arrive.
        ASSERT_EQ(reader.m_media.video_width, c.destWidth);
        ASSERT_EQ(reader.m_media.video_height, c.destHeight);

        mediafiletest::Drained d;
        QString lastText;
        // A result above 0 means go on, 0 is the end and a negative value an error. The step limit
        // keeps a stalled reader from hanging the test: 200000 steps with 200 microseconds of
        // sleep each come to about 40 s.
        for (int step = 0; step < 200000 && d.result > 0; ++step) {
            bool vr = false, ar = false;
            d.result = reader.ReadPacket(&vr, &ar);
            if (!reader.m_errorText.isEmpty())
                lastText = reader.m_errorText;
            // The queue is emptied after every read, including the one whose result ends the loop,
            // so pictures stored by the last read are still collected.
            mediafiletest::takeQueued(reader, d);
            // Sleeps just when the read went well but brought no picture, which leaves the child
            // time to write the next one.
            if (d.result == 1 && !vr)
                usleep(200);
        }
        EXPECT_EQ(d.result, 0) << lastText.toStdString();
        // The pictures, then only the long-GOP coder's end of video.
        EXPECT_LE(d.video.size(), size_t(kPictures + 1));
        // The loop below indexes the pictures, so a short result has to be caught first. The
        // continue lets the other case still run.
        if (d.video.size() < size_t(kPictures)) {
            ADD_FAILURE() << d.video.size() << " pictures arrived: " << lastText.toStdString();
            continue;
        }
        for (int i = 0; i < kPictures; ++i) {
            EXPECT_EQ(d.videoFrames[size_t(i)], i);
            // Each record keeps its 124 leading bytes in front of the picture, so the first case
            // gives 8294524 bytes, well above what a 1280 x 720 picture would need.
            EXPECT_EQ(d.video[size_t(i)].size(), 124 + bytes) << i;
            EXPECT_TRUE(d.video[size_t(i)] == QByteArray(124, char(0xAB)) + pictures[size_t(i)]) << i;
        }
        EXPECT_EQ(mediafiletest::countEndMarkers(reader), 1);
    }
}

// In the last check, 3 frames at 29.97 fps, one frame takes 13107200 / 29.97, cut to 437344 bytes,
// and the sound 76876.87, cut to 76876. The sum is 437344 x 3 + 76876 + 5242880 = 6631788 bytes.
TEST(OpenSource, RemoteSpaceEstimate)
{
    struct Case {
        int code;
        // Changes the video part for code 1 alone: with code 0 the flag is set as well, yet the
        // 8-bit size of 1920 x 1080 x 2 bytes a frame is expected. Code 2 counts no video at all.
        bool tenBits;
        qint64 bytes;
    } cases[] = {
        // 100 frames of 1080 25p: (1967 / 48 = 40) x 128 x 100 x 1080 video,
        // 4 s x 48000 x 16 sound, 5 MiB margin.
        { 1, true, 561274880 },
        { 1, false, 414720000 + 3072000 + 5242880 },
        { 0, true, 414720000 + 3072000 + 5242880 },
        { 2, true, 3072000 + 5242880 },
        // 100 Mbit/s: 100 x 131072 / 25 bytes a frame.
        { 3, true, 524288LL * 100 + 3072000 + 5242880 },
    };
    for (const Case &c : cases)
        EXPECT_EQ(CMediaConvert::remoteClipBytesNeeded(100, 4, c.code, c.tenBits), c.bytes)
            << c.code << " " << c.tenBits;
    // 29.97 truncates each term, not the sum of the frames.
    EXPECT_EQ(CMediaConvert::remoteClipBytesNeeded(3, 2, 3, false),
        qint64(100 * 131072 / 29.97) * 3 + qint64(3 / 29.97 * 48000 * 16) + 5242880);
}

using tavrel::sim::SimClip;
using tavrel::sim::UnitKind;
using tavrel::sim::UnitSim;
using tavrel::sim::UnitState;
using tavrel::sim::Z4DataSim;

// A Z4 unit holding clip CLIP0001, 10-bit uncompressed 1080 25p.
struct Unit {
    UnitSim unit;
    Z4DataSim data;
    // Set by start() and left null when the unit cannot be reached. It is closed through
    // closeAllLinks(), not on its own.
    DeviceLink *link = nullptr;

    // The clip and status are put into the simulator before it starts to answer, and both
    // simulators run before the link is opened. On false the caller's ASSERT leaves the test, and
    // the destructor still clears up.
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
        // The out point is the last frame itself, so 0 to 999 makes a duration of 1000.
        c.z4In = 0;
        c.z4Out = 999;
        c.z4Duration = 1000;
        s.clips.push_back(c);
        s.status[2] = 1;
        s.status[4] = 1;
        s.pages[1] = QByteArray("\x05\x06\x01\x07\x08\x09\x0a\x0b", 8);
        unit.state() = s;
        if (!unit.startUdp() || !data.start())
            return false;
        data.setPicture(QByteArray(1024, '\0'));
        link = openLinkByAddress(QStringLiteral("127.0.0.1"), unit.port());
        if (link)
            link->port->replyTimeout = 1000;
        return link != nullptr;
    }
    // Links and ports are closed while the simulators still run. The closing is global, so the
    // next case, which starts a unit of its own, finds no link left over from this one.
    ~Unit()
    {
        closeAllLinks();
        closeAllPorts();
        unit.stop();
        data.stop();
    }
};

TEST(OpenSource, RemoteClipIsOpenedOnceAndNeedsItsRoom)
{
    struct Case {
        // The last frame of the trim, counted from 0. At 5529600 bytes for a 10-bit 1080 frame,
        // 999999999 frames need about 5.5 petabytes, which no test disk has. The clip holds just
        // 1000 frames, so the estimate has to follow the trim.
        qint64 out;
        bool fits;
    } cases[] = { { 9, true }, { 999999999, false } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.out);
        Unit u;
        ASSERT_TRUE(u.start());
        Job job(QStringLiteral("UNCOMP"), QStringLiteral("UNCOMP"));
        job.task->job.profile.m_tenBitsSupport = true;
        auto *input = new CMyInputSource(QStringLiteral("tcp://127.0.0.1/CLIP0001"), false, QString());
        input->file = QStringLiteral("tcp://127.0.0.1/CLIP0001");
        input->type = QStringLiteral("Remote");
        input->remoteIp = QStringLiteral("127.0.0.1");
        // Copies the eight characters without a terminator. They have to match the id of the clip
        // that the simulator holds.
        std::memcpy(input->clip.m_entry.m_media.id83, "CLIP0001", 8);
        input->trim.trimIn = 0;
        input->trim.trimOut = c.out;
        job.addInput(input);
        job.task->job.setMediaInfos(1920, 1080, 25, 1, 4, 1, 1);

        auto engine = job.engine();
        ASSERT_EQ(engine->prepareSource(0), 1);
        EXPECT_EQ(engine->m_reader[0].m_sourceType, 2);
        // Points the reader at the simulator's own data port. This has to come after
        // prepareSource(), which sets up the reader, and before openSource(), which connects.
        engine->m_reader[0].m_dataPort = u.data.port();
        const int r = engine->openSource(0);
        // The simulator counts a connection on its own thread.
        QElapsedTimer waited;
        waited.start();
        // Waits up to 5 s for the first connection. The further 100 ms after it give an unwanted
        // second one time to show up in the count.
        while (u.data.connections() == 0 && waited.elapsed() < 5000)
            QThread::msleep(10);
        QThread::msleep(100);
        // One connection is expected in the refused case too, so lack of room must not lead to
        // another attempt.
        EXPECT_EQ(u.data.connections(), 1) << "one opening, one data channel";
        if (c.fits) {
            EXPECT_EQ(r, 1) << engine->m_errorText.toStdString();
        } else {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(engine->m_errorText, QStringLiteral("Error: Cannot execute operation : Insufficient disk space."));
        }
        engine->m_reader[0].Close();
    }
}

// Each pass runs with an engine of its own, so the second pass can find the statistics of the
// first just by arriving at the same path. A run with pass -1 is not part of a pair and leaves the
// path alone.
TEST(OpenCodecs, TwoPassRunsShareOneStatisticsFile)
{
    const QString expected = globalSettings().tempFolder() + QStringLiteral("/Tavrel_twopass.log");
    for (int pass : { 0, 1, -1 }) {
        SCOPED_TRACE(pass);
        Job job(QStringLiteral("MPEG2"), QStringLiteral("MPEG2"));
        ASSERT_TRUE(QDir().mkpath(globalSettings().tempFolder()));
        const QString path = makeMpeg2File(job.dir.path());
        job.addInput(describedInput(path));
        job.task->job.setMediaInfos(320, 240, 25, 1, 16, 1, 1);
        auto engine = job.engine(false, pass);
        ASSERT_EQ(engine->prepareSource(0), 1);
        ASSERT_EQ(engine->openSource(0), 1) << engine->m_errorText.toStdString();
        // A marker set right before openCodecs(): if it is still there afterwards, openCodecs()
        // did not set a path.
        engine->m_reader[0].m_passLogPath = QStringLiteral("untouched");
        engine->openCodecs(0);
        EXPECT_EQ(engine->m_reader[0].m_passLogPath, pass == -1 ? QStringLiteral("untouched") : expected);
    }
}

// The two inputs of a pair have a coder each: each keeps its statistics in
// a file of its own, the first input in the one a single input uses.
TEST(OpenCodecs, TwoPassInputsKeepStatisticsOfTheirOwn)
{
    const QString first = globalSettings().tempFolder() + QStringLiteral("/Tavrel_twopass.log");
    for (int pass : { 0, 1 }) {
        SCOPED_TRACE(pass);
        Job job(QStringLiteral("MPEG2"), QStringLiteral("MPEG2"));
        ASSERT_TRUE(QDir().mkpath(globalSettings().tempFolder()));
        const QString path = makeMpeg2File(job.dir.path());
        job.addInput(describedInput(path));
        // Both inputs are the same file, so a difference between the two statistics paths can come
        // from the input's number but not from the source.
        job.addInput(describedInput(path));
        job.task->job.setMediaInfos(320, 240, 25, 1, 16, 1, 1);
        auto engine = job.engine(false, pass);
        // Both inputs are set up before the paths are compared, so the second set-up must also
        // leave the path of the first as it was.
        for (int input : { 0, 1 }) {
            ASSERT_EQ(engine->prepareSource(input), 1);
            ASSERT_EQ(engine->openSource(input), 1) << engine->m_errorText.toStdString();
            engine->openCodecs(input);
        }
        const QString second = engine->m_reader[1].m_passLogPath;
        EXPECT_EQ(engine->m_reader[0].m_passLogPath.toStdString(), first.toStdString());
        EXPECT_FALSE(second.isEmpty());
        EXPECT_NE(second.toStdString(), first.toStdString());
        EXPECT_EQ(QFileInfo(second).absolutePath().toStdString(), QFileInfo(first).absolutePath().toStdString());
        for (int input : { 0, 1 })
            engine->m_reader[input].Close();
    }
}

// The expected outcome depends on the standard's rate against the profile's: row 16 agrees with
// 25, row 15 agrees with 29.97, and row 15 with a profile of 25 has to be warned of.
TEST(OpenCodecs, PictureFolderAtAnotherRateThanItsProfileIsWarnedOf)
{
    struct Case {
        int standard;
        const char *profileRate;
        const char *warnedRate; // null: no warning
    } cases[] = { { 16, "25", nullptr }, { 15, "25", "29.97" }, { 15, "29.97", nullptr } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.standard);
        Job job(QStringLiteral("MPEG2"), QStringLiteral("MPEG2"));
        attachReport(job);
        QDir(job.dir.path()).mkpath(QStringLiteral("pictures"));
        const QString folder = job.dir.path() + QStringLiteral("/pictures");
        // FFmpeg numbers the pictures from 1, so the folder holds pic0001.png to pic0006.png, the
        // first and last names given to the scan below.
        ASSERT_TRUE(tavrel::test::ffmpegOrFail({ QStringLiteral("-f"), QStringLiteral("lavfi"),
            QStringLiteral("-i"), QStringLiteral("testsrc=size=320x240:rate=25"), QStringLiteral("-frames:v"),
            QStringLiteral("6"), folder + QStringLiteral("/pic%04d.png") }));
        auto *input = new CMyInputSource(folder, false, QString());
        input->file = folder + QStringLiteral("/pic0001.png");
        input->type = QStringLiteral("Picture folder");
        QString error;
        ASSERT_TRUE(input->scanPictureFolder(folder + QStringLiteral("/pic0001.png"),
            folder + QStringLiteral("/pic0006.png"), error, -1))
            << error.toStdString();
        input->scaleWidth = 320;
        input->scaleHeight = 240;
        input->clip.m_entry.m_media.video_width = 320;
        input->clip.m_entry.m_media.video_height = 240;
        SourceStream v;
        v.type = QStringLiteral("Video");
        v.index = 0;
        v.selected = true;
        input->streams.push_back(v);
        job.addInput(input);
        // The rate is taken from the same row as the standard's number, so the two cannot
        // disagree; just the profile's rate varies against them.
        const VideoStandard &row = videoStandards[c.standard];
        job.task->job.setMediaInfos(320, 240, row.rateNum, row.rateDen, c.standard, 1, 1);
        job.task->job.profile.m_frameRate = QLatin1String(c.profileRate);

        auto engine = job.engine();
        ASSERT_EQ(engine->prepareSource(0), 1);
        ASSERT_EQ(engine->openSource(0), 1) << engine->m_errorText.toStdString();
        ASSERT_EQ(engine->openCodecs(0), 1) << engine->m_errorText.toStdString();
        // The message shows the profile's rate with two decimals, so the two-character "25"
        // becomes "25.00" while "29.97" stays as it is.
        const QString warning = c.warnedRate
            ? QStringLiteral("Warning ! Frame rate of profile Test profile (%1 fps) is not compatible with database type "
                             "and resolution. File will be imported with the following frame rate : %2 fps")
                  .arg(QString::fromLatin1(c.profileRate).size() == 2 ? QLatin1String(c.profileRate) + QLatin1String(".00")
                                                                     : QString::fromLatin1(c.profileRate),
                      QLatin1String(c.warnedRate))
            : QString();
        const QString report = reportText(job);
        if (c.warnedRate)
            EXPECT_TRUE(report.contains(QStringLiteral("report=\"%1\"").arg(warning))) << report.toStdString();
        else
            EXPECT_FALSE(report.contains(QLatin1String("Frame rate of profile"))) << report.toStdString();
        // Holds for the warned case too: this warning goes to the report and not into the engine's
        // own list of warnings.
        EXPECT_TRUE(engine->m_warnings.isEmpty());
    }
}

} // namespace

} // namespace opensource_test_unit
