// The two-input frame loop over a left and a right reader whose sources
// have ended and whose picture queues the test fills: pairs written left
// then right into one track, an unusable picture dropping its whole pair,
// the shorter input ending the run, and the loop's refusals.

#include "cvb_job.h"

#include "packet/packet.h"

#include <gtest/gtest.h>

namespace twoinputsloop_test_unit {

namespace imE_test2
{

using namespace cvB_test;

// Has ffmpeg encode a single frame of a lavfi source and returns the encoded file's bytes. The
// temporary directory goes away on return, so the picture lives on only in the returned array.
QByteArray jpeg2000(const char *source)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/p.j2c");
    tavrel::test::ffmpegOrFail({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QLatin1String(source), QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-c:v"),
        QStringLiteral("jpeg2000"), QStringLiteral("-f"), QStringLiteral("image2"), path });
    return tavrel::test::readAll(path);
}

// A converter with two hand-made readers. Both are marked as ended, so processTwoInputs() gets its
// pictures from what queue() stored beforehand. The engine points into the job's input list; it is
// declared after the job and is therefore destroyed before it.
struct Pair {
    Job job;
    std::unique_ptr<CMediaConvert> engine;

    explicit Pair(const QString &encoding)
        : job(encoding, encoding)
    {
        job.addInput(new CMyInputSource(QStringLiteral("left.mov"), false, QString()));
        job.addInput(new CMyInputSource(QStringLiteral("right.mov"), false, QString()));
        engine = job.engine();
        engine->m_pInputs = &job.task->job.inputs;
        for (CMediaFile &r : engine->m_reader) {
            setReaderFormat(r.m_media, 7, 24, 1);
            // Size and rate agree with the 64x36, 24 fps pictures that jpeg2000() is asked for.
            r.m_media.video_width = 64;
            r.m_media.video_height = 36;
            r.m_media.audio_tracks = 0;
            r.m_dbType = engine->destinationDbType();
            r.m_source.frameRateText = QStringLiteral("24.00");
            r.m_currentFrame = 0;
            // Both sources have ended and have no encoder threads.
            r.m_bReadingStopped = true;
            r.m_bEndQueued = true;
            CStream *s = r.GetStream(r.AddStream());
            s->m_kind = 0;
            s->m_streamIndex = 0;
        }
    }
    // Must run before processTwoInputs() in tests that expect written pictures. The new essence
    // UUIDs go into m_media first because the destination is created from that same structure.
    bool open()
    {
        newEssenceUuids(engine->m_media);
        return engine->createVideoDestination(0, &engine->m_media) == 1;
    }
    // Takes no frame number: the queue numbers packets in the order they are stored, so the first
    // call for an input is frame 0. A packet stored with valid = false still uses up its number,
    // which keeps left and right aligned.
    void queue(int input, const QByteArray &data, bool valid = true)
    {
        CStream &q = engine->m_reader[input].m_videoQueue;
        const int at = q.FindFreeSlot();
        ASSERT_GE(at, 0);
        ASSERT_TRUE(q.StorePacket(at, data.constData(), data.size(), 0, 0, false, false, true, valid, nullptr, -1, 1));
    }
    // Sizes of the track's pictures in order, as FFmpeg reads them.
    QByteArray sizes()
    {
        // Set from the picture counter before the files are closed: after six written pictures the
        // value is 5.
        engine->m_media.video_frames = engine->m_videoFrames - 1;
        // A failed close comes back as text, so the caller's comparison with the expected sizes
        // fails and prints the engine's error.
        if (engine->closeDestinationFiles() != 1)
            return "close failed: " + engine->m_errorText.toUtf8();
        // ffprobe prints one packet size per line. Dropping the last newline and turning the
        // others into commas gives the same form as the joined expected list.
        return runTool(QStringLiteral("ffprobe"), { QStringLiteral("-v"), QStringLiteral("error"),
            QStringLiteral("-show_entries"), QStringLiteral("packet=size"), QStringLiteral("-of"),
            QStringLiteral("csv=p=0"), engine->m_destVideoPath }).trimmed().replace('\n', ',');
    }
};

// Left frames 0..2 against right frames 0..2 (or fewer), into the cinema and
// the device track; a pair whose left or right picture is unusable goes
// whole.
TEST(TwoInputLoop, PairsGoLeftThenRightIntoOneTrack)
{
    const QByteArray left = jpeg2000("testsrc=size=64x36:rate=24");
    const QByteArray right = jpeg2000("color=c=red:size=64x36:rate=24");
    ASSERT_FALSE(left.isEmpty());
    ASSERT_FALSE(right.isEmpty());
    // The order of the eyes is judged by packet size alone, so with equal sizes a swapped pair
    // would look correct.
    ASSERT_NE(left.size(), right.size());
    const QByteArray L = QByteArray::number(left.size()), R = QByteArray::number(right.size());
    struct Case {
        const char *name;
        const char *encoding;
        int leftFrames, rightFrames;
        int unusableLeft, unusableRight; // frame number, -1 none
        int written;
    };
    // The last number counts single pictures, two per pair. Three left against two right frames
    // leave two pairs, so 4; with left frame 1 unusable, pairs 0 and 2 remain, again 4.
    const Case cases[] = {
        { "cinema", "JP2K FOR DCINEMA", 3, 3, -1, -1, 6 },
        { "device", "JPEG 2000", 3, 3, -1, -1, 6 },
        { "cinema, right eye shorter", "JP2K FOR DCINEMA", 3, 2, -1, -1, 4 },
        { "cinema, left picture unusable", "JP2K FOR DCINEMA", 3, 3, 1, -1, 4 },
        { "device, right picture unusable", "JPEG 2000", 3, 3, -1, 0, 4 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Pair t(QLatin1String(c.encoding));
        ASSERT_TRUE(t.open()) << t.engine->m_errorText.toStdString();
        // With -1 the comparison holds for each frame number, so all pictures are stored as
        // usable.
        for (int f = 0; f < c.leftFrames; ++f)
            t.queue(0, left, f != c.unusableLeft);
        for (int f = 0; f < c.rightFrames; ++f)
            t.queue(1, right, f != c.unusableRight);
        // The result is 1 in the shorter and unusable cases too: neither counts as an error.
        EXPECT_EQ(t.engine->processTwoInputs(), 1) << t.engine->m_errorText.toStdString();
        EXPECT_EQ(t.engine->m_videoFrames, c.written);
        QByteArrayList expected;
        for (int k = 0; k < c.written / 2; ++k)
            expected << L << R;
        EXPECT_EQ(t.sizes(), expected.join(','));
    }
}

// Both readers hold a picture for frame 0, so a refusal can't come from an empty queue. The
// destination is not opened here, and the picture counter must still be 0 afterwards.
TEST(TwoInputLoop, Refusals)
{
    struct Case {
        const char *name;
        const char *encoding;
        bool audio0, audio1;
        const char *text0;
        int result;
        const char *error;
    };
    // In the last row the text is planted in reader 0, and the engine must report it unchanged as
    // its own error.
    const Case cases[] = {
        { "two audio inputs", "JP2K FOR DCINEMA", true, true, "", -1, "Error: We should have only one audio source" },
        { "uncompressed Z4 destination", "UNCOMP", false, false, "", -1,
            "Error: Unknown destination device from task type" },
        { "ended reader with an error", "JP2K FOR DCINEMA", false, false, "Error: Broken stream", -1,
            "Error: Broken stream" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Pair t(QLatin1String(c.encoding));
        t.engine->m_reader[0].m_bHasAudio = c.audio0;
        t.engine->m_reader[1].m_bHasAudio = c.audio1;
        t.engine->m_reader[0].m_errorText = QLatin1String(c.text0);
        t.queue(0, QByteArray(8, 'l'));
        t.queue(1, QByteArray(8, 'r'));
        EXPECT_EQ(t.engine->processTwoInputs(), c.result);
        EXPECT_EQ(t.engine->m_errorText.toStdString(), std::string(c.error));
        EXPECT_EQ(t.engine->m_videoFrames, 0);
    }
}

// A reader that ended with a warning (any letter case) says so and the
// pairs are still written.
TEST(TwoInputLoop, WarningOfAnEndedReaderGoesOn)
{
    const QByteArray picture = jpeg2000("testsrc=size=64x36:rate=24");
    Pair t(QStringLiteral("JP2K FOR DCINEMA"));
    ASSERT_TRUE(t.open()) << t.engine->m_errorText.toStdString();
    // The text has "warning" in lower case and in the middle, unlike the "Error:" text that stops
    // the loop in the refusals above.
    t.engine->m_reader[1].m_errorText = QStringLiteral("Stream warning: late packet");
    for (int f = 0; f < 2; ++f) {
        t.queue(0, picture);
        t.queue(1, picture);
    }
    EXPECT_EQ(t.engine->processTwoInputs(), 1) << t.engine->m_errorText.toStdString();
    EXPECT_EQ(t.engine->m_videoFrames, 4);
}

} // namespace imE_test2

} // namespace twoinputsloop_test_unit
