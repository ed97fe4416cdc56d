// Leading and trailing frames (counts, timecode shift, fillers, their
// silence) and picture folders read through the picture library.

#include "readerfixture.h"

#include "mediafile/cadence.h"
#include "settings/utils.h"

#include <QDir>
#include <QFile>
#include <Magick++.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

namespace leadtrail_test_unit {

using namespace mediafiletest;

namespace
{

// A reader with a video record that holds an (unopened) MPEG-2 encoder
// context, and optionally an audio record of `channels` channels.
struct LeadTrailReader {
    // The reader keeps a pointer to this profile, so the profile is declared first and destroyed
    // last. The same self-pointer is why the struct is built in place in each test: a copied one
    // would still point at the profile of the original.
    CProfile prof = profile("MPEG2");
    CMediaFile reader;
    // Borrowed from the reader's records. The struct itself frees only the encoder context that
    // hangs on it.
    CStream *video = nullptr;
    CStream *audio = nullptr;

    // Sets the least state that MakeLeaderTrailer() and ReadLeadTrailFrame() need, without opening
    // a file. With the default of 0 channels no audio record is added and `audio` stays null, so
    // tests that look at the sound must pass a channel count.
    explicit LeadTrailReader(int channels = 0, int width = 64, int height = 48)
    {
        reader.m_pProfile = &prof;
        reader.m_dbType = QStringLiteral("Korvel");
        reader.m_media.video_width = width;
        reader.m_media.video_height = height;
        video = reader.GetStream(reader.AddStream());
        video->m_kind = 0;
        video->m_streamIndex = 0;
        video->m_bEncode = true;
        // Passing the codec makes FFmpeg allocate the encoder's private options at once.
        // gopStart() reads them although avcodec_open2() is never called here.
        video->m_pEncoder = avcodec_alloc_context3(avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO));
        if (channels > 0) {
            audio = reader.GetStream(reader.AddStream());
            audio->m_kind = 1;
            audio->m_streamIndex = 1;
            audio->m_channels = channels;
        }
    }
    // The encoder goes first, while the record still holds its pointer. avcodec_free_context()
    // clears that pointer and accepts a null one, so a test may free the encoder early and this
    // call then does nothing.
    ~LeadTrailReader()
    {
        avcodec_free_context(&video->m_pEncoder);
        reader.Close();
    }
    // Reads the GOP start back from the encoder's private options, to prove that the shifted value
    // reached the encoder and not only the reader's own field.
    int64_t gopStart() const
    {
        int64_t v = 0;
        av_opt_get_int(video->m_pEncoder->priv_data, "timecode_frame_start", 0, &v);
        return v;
    }
};

// The count is seconds times the timecode rate, so 10 s at 30 give 300 and 75 s at 25 give 1875.
// Position 0 asks for frames at both ends, 1 for leading ones only and 2 for trailing ones only.
TEST(LeadTrail, CountsFollowDurationAndPosition)
{
    struct Case {
        const char *db;
        int seconds, pos, rate;
        int lead, trail;
    } cases[] = {
        {"Korvel", 10, 0, 30, 300, 300},
        {"Korvel", 10, 1, 30, 300, 0},
        {"Korvel", 10, 2, 30, 0, 300},
        {"Korvel", 75, 0, 25, 1875, 1875}, // 00:01:15:00
        {"Korvel", 0, 0, 30, 0, 0},
        {"DCP/PLX", 10, 0, 30, 0, 0},
    };
    for (const Case &c : cases) {
        LeadTrailReader t;
        // Replaces the type set by the constructor. The DCP/PLX row keeps 10 seconds and position
        // 0 and still expects no frames, so there the database type alone decides.
        t.reader.m_dbType = QString::fromLatin1(c.db);
        t.prof.m_leadingTrailingDuration = c.seconds;
        t.prof.m_leadingTrailingFramePos = c.pos;
        t.reader.m_timecodeRate = c.rate;
        // Having nothing to add is a success too: the rows with zero seconds and with DCP/PLX must
        // also return true.
        ASSERT_TRUE(t.reader.MakeLeaderTrailer()) << t.reader.m_errorText.toStdString();
        EXPECT_EQ(t.reader.m_leadCount, c.lead) << c.db << " " << c.seconds << "/" << c.pos;
        EXPECT_EQ(t.reader.m_trailCount, c.trail) << c.db << " " << c.seconds << "/" << c.pos;
    }
}

// Each block takes away one thing the preparation depends on and checks the exact text, since the
// message is what tells the three failures apart.
TEST(LeadTrail, PreparationFailures)
{
    {
        // A bare reader has no records at all, and the missing video stream is the error it must
        // report.
        CMediaFile reader;
        EXPECT_FALSE(reader.MakeLeaderTrailer());
        EXPECT_EQ(reader.m_errorText, QStringLiteral("Error: Failed to get video stream."));
    }
    {
        // The video record exists here, so the call gets past the stream check and stops at the
        // profile.
        LeadTrailReader t;
        t.reader.m_pProfile = nullptr;
        EXPECT_FALSE(t.reader.MakeLeaderTrailer());
        EXPECT_EQ(t.reader.m_errorText, QStringLiteral("Error: Profile NULL."));
    }
    {
        LeadTrailReader t;
        // Leaves a null encoder in the record. The two seconds set next make the call really want
        // frames, which it cannot prepare without an encoder.
        avcodec_free_context(&t.video->m_pEncoder);
        t.prof.m_leadingTrailingDuration = 2;
        EXPECT_FALSE(t.reader.MakeLeaderTrailer());
        EXPECT_EQ(t.reader.m_errorText,
            QStringLiteral("Error: Leading and trailing frames need a profile that encodes the pictures."));
    }
}

// The encoder's GOP timecode starts before the clip's own by the leading
// frames, wrapped into one day.
TEST(LeadTrail, TimecodeShiftAndDayWrap)
{
    // The expected start is `before` plus the GOP header's timecode in frames, minus the 300
    // leading frames, brought back into one day of 24 * 3600 * 30 = 2592000 frames. For
    // 01:00:00:00 that is 108000 - 300 = 107700. For 00:00:05:00 it is 150 - 300 = -150, which
    // wraps to 2591850.
    struct Case {
        // Added to the header's timecode, not replaced by it: -9 with 01:00:00:00 gives 108000 - 9
        // - 300 = 107691.
        int64_t before;    // the encoder's start before the step
        // The rows with -1 leave the header fields at zero, so their result comes from `before`
        // alone: 0 - 300 wraps to 2591700.
        int gop;           // -1: no GOP header found
        int h, m, s, f;
        // Drop frame skips two numbers at the start of minute 1, so 00:01:00;02 is 60 * 30 + 2 - 2
        // = 1800.
        bool drop;
        const char *rate;
        int64_t expected;
    } cases[] = {
        {0, 0, 1, 0, 0, 0, false, "29.97", 107700},
        {0, 0, 0, 0, 5, 0, false, "29.97", 2591850},
        {-9, 0, 1, 0, 0, 0, false, "29.97", 107691},
        {-9, 0, 0, 0, 5, 0, false, "29.97", 2591841},
        {0, -1, 0, 0, 0, 0, false, "29.97", 2591700},
        // 59.94 counts GOP pictures in pairs: 20 pictures are 10 frames.
        {0, 0, 1, 0, 0, 20, false, "59.94", 107710},
        // 00:01:00;02 drop frame is frame 1800, 00:01:00:00 without drop.
        {0, 0, 0, 1, 0, 2, true, "29.97", 1800 - 300},
        // Past one day it comes back by a day.
        {2591990, -1, 0, 0, 0, 0, false, "29.97", 2591990 - 300},
        {0, 0, 23, 59, 59, 29, false, "29.97", 2591999 - 300},
    };
    for (const Case &c : cases) {
        LeadTrailReader t;
        // Ten seconds at the rate of 30 set below make the 300 leading frames that each expected
        // value has subtracted.
        t.prof.m_leadingTrailingDuration = 10;
        t.reader.m_timecodeRate = 30;
        t.reader.m_frameRateText = QString::fromLatin1(c.rate);
        t.reader.m_gopTimecodeStart = c.before;
        t.reader.m_gopParseResult = c.gop;
        t.reader.m_mpeg2Gop.time_code_hours = c.h;
        t.reader.m_mpeg2Gop.time_code_minutes = c.m;
        t.reader.m_mpeg2Gop.time_code_seconds = c.s;
        t.reader.m_mpeg2Gop.time_code_pictures = c.f;
        t.reader.m_mpeg2Gop.drop_frame_flag = c.drop;
        ASSERT_TRUE(t.reader.MakeLeaderTrailer()) << t.reader.m_errorText.toStdString();
        // Checked in two places: the reader's field here and the encoder's option on the next line
        // have to agree.
        EXPECT_EQ(t.reader.m_gopTimecodeStart, c.expected) << c.h << ":" << c.m << ":" << c.s << ":" << c.f;
        EXPECT_EQ(t.gopStart(), c.expected);
    }
    // The day wrap also holds above one day.
    LeadTrailReader t;
    t.prof.m_leadingTrailingDuration = 1;
    t.reader.m_timecodeRate = 30;
    // Starts 100 frames into the second day. Taking off 30 leading frames leaves 2592070, and one
    // day less is 70.
    t.reader.m_gopTimecodeStart = 2592000 + 100;
    ASSERT_TRUE(t.reader.MakeLeaderTrailer());
    EXPECT_EQ(t.reader.m_gopTimecodeStart, 100 - 30);
}

TEST(LeadTrail, BlackFillerIsLimitedRangeBlack)
{
    // The profile's chroma value picks the pixel format of the filler: 2 gives 4:2:2, 1 gives
    // 4:2:0.
    for (int chroma : {1, 2}) {
        LeadTrailReader t(0, 64, 48);
        t.prof.m_leadingTrailingDuration = 1;
        t.prof.m_chroma = chroma;
        ASSERT_TRUE(t.reader.MakeLeaderTrailer()) << t.reader.m_errorText.toStdString();
        const AVFrame *f = t.reader.m_pLeadTrailFrame;
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->format, chroma == 2 ? AV_PIX_FMT_YUV422P : AV_PIX_FMT_YUV420P);
        EXPECT_EQ(f->width, 64);
        EXPECT_EQ(f->height, 48);
        // 4:2:2 keeps the full height in its chroma planes and 4:2:0 halves it. Both halve the
        // width, hence 32 columns in either case.
        const int chromaRows = chroma == 2 ? 48 : 24;
        // Rows are found through linesize, because FFmpeg may pad them beyond the 64 visible
        // pixels. ASSERT stops at the first wrong pixel instead of reporting up to 3072 of them.
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                ASSERT_EQ(f->data[0][y * f->linesize[0] + x], 16);
        for (int p = 1; p < 3; ++p)
            for (int y = 0; y < chromaRows; ++y)
                for (int x = 0; x < 32; ++x)
                    ASSERT_EQ(f->data[p][y * f->linesize[p] + x], 128);
    }
}

// A picture file of another size has to be scaled to the clip's size, one of the same size is
// taken as it is, and a file that fails must leave nothing behind in the reader.
TEST(LeadTrail, PictureFileFiller)
{
    QTemporaryDir dir;
    const QString big = dir.filePath("big.png");
    const QString same = dir.filePath("same.png");
    const QString withSound = dir.filePath("sound.mkv");
    ASSERT_TRUE(tavrel::test::ffmpegOrFail({"-f", "lavfi", "-i", "color=white:s=1920x1080", "-frames:v", "1", big}));
    ASSERT_TRUE(tavrel::test::ffmpegOrFail({"-f", "lavfi", "-i", "color=white:s=1280x720", "-frames:v", "1", same}));
    // The video stream is again a PNG picture, but a sound stream lies beside it. The -t limit is
    // needed because anullsrc has no end of its own and -frames:v bounds only the video.
    ASSERT_TRUE(tavrel::test::ffmpegOrFail({"-f", "lavfi", "-i", "color=white:s=64x48", "-f", "lavfi", "-i",
        "anullsrc", "-frames:v", "1", "-t", "0.1", "-c:v", "png", withSound}));
    struct Case {
        QString file;
        bool ok;
        QString error;
    } cases[] = {
        {big, true, {}},
        {same, true, {}},
        {withSound, false, "Trailing/Leading error : Invalid picture format for file " + withSound},
        {dir.filePath("none.png"), false, "Trailing/Leading error : Failed to open file " + dir.filePath("none.png")},
    };
    for (const Case &c : cases) {
        // The clip's size is 1280x720: `same` matches it, `big` at 1920x1080 does not.
        LeadTrailReader t(0, 1280, 720);
        t.prof.m_leadingTrailingDuration = 1;
        // Type 1 takes the filler from the file named below. The black filler test leaves this
        // field at its default.
        t.prof.m_leadingTrailingFrameType = 1;
        t.prof.m_leadingTrailingFrameFile = c.file;
        EXPECT_EQ(t.reader.MakeLeaderTrailer(), c.ok) << c.file.toStdString();
        EXPECT_EQ(t.reader.m_errorText, c.error);
        if (!c.ok) {
            // After a failure neither the frame nor its buffer may be set.
            EXPECT_EQ(t.reader.m_pLeadTrailFrame, nullptr);
            EXPECT_EQ(t.reader.m_pLeadTrailBuffer, nullptr);
            continue;
        }
        const AVFrame *f = t.reader.m_pLeadTrailFrame;
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->width, 1280);
        EXPECT_EQ(f->height, 720);
        EXPECT_EQ(f->format, AV_PIX_FMT_YUV420P);
        // White: limited-range luma 235 in the middle of the picture.
        EXPECT_NEAR(f->data[0][360 * f->linesize[0] + 640], 235, 2);
    }
}

// Each leading frame tops the sound queue up to one frame of the cadence
// and queues the filler picture with the frame's kind.
TEST(LeadTrail, FramesCarryFillerAndSilence)
{
    // One stereo sample takes 4 bytes. At 23.98 a frame lasts 48000 * 1001 / 24000 = 2002 samples,
    // which makes 8008 bytes. The 59.94 row gives no literal sizes and relies on the helper's
    // cadence.
    struct Case {
        const char *rate;
        int standard;
        std::vector<int> bytes; // silence per frame from an empty queue
    } cases[] = {
        {"23.98", 1, {8008, 8008, 8008}},
        {"59.94", 10, {}},
    };
    for (const Case &c : cases) {
        LeadTrailReader t(2);
        t.prof.m_leadingTrailingDuration = 1;
        t.reader.m_frameRateText = QString::fromLatin1(c.rate);
        t.reader.m_media.video_standard = c.standard;
        ASSERT_TRUE(t.reader.MakeLeaderTrailer()) << t.reader.m_errorText.toStdString();
        // Two leading frames and then two trailing ones. The frame number n runs on across the
        // change of kind, and so does the position in the sound cadence.
        for (int n = 0; n < 4; ++n) {
            bool v = false, a = false;
            ASSERT_EQ(t.reader.ReadLeadTrailFrame(n < 2 ? 1 : 2, &v, &a), 1);
            EXPECT_TRUE(v);
            EXPECT_TRUE(a);
            const int expected = audioSamplesPerFrame(QStringLiteral("Korvel"), t.reader.m_frameRateText, n) * 4;
            // Ties the helper to fixed numbers where the row has them, so that the test does not
            // merely compare the helper with itself.
            if (n < int(c.bytes.size())) {
                EXPECT_EQ(expected, c.bytes[size_t(n)]);
            }
            EXPECT_EQ(t.audio->m_bytesQueued, expected) << c.rate << " frame " << n;
            EXPECT_EQ(t.audio->m_audioBytesPerFrame, expected);
            // At 59.94 the odd frames get no sound, so there is nothing to read back.
            if (t.audio->m_bytesQueued) {
                // Filled with 'x' beforehand, so the zeros compared below can only have come from
                // the queue.
                QByteArray bytes(qsizetype(t.audio->m_bytesQueued), 'x');
                ASSERT_TRUE(t.audio->ReadBytes(0, t.audio->m_bytesQueued, bytes.data()));
                EXPECT_EQ(bytes, QByteArray(bytes.size(), '\0'));
            }
            // Empties the queue so that the next frame is topped up from nothing. With bytes left
            // over, less silence would be added and the expected size would not hold.
            t.audio->Flush();
            CPacket *p = t.video->FindPacket(n);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->m_kind, n < 2 ? 1 : 2);
            EXPECT_EQ(p->m_pixelFormat, AV_PIX_FMT_YUV420P);
            // 64 * 48 luma bytes plus two chroma planes of a quarter each make 4608, so the
            // picture is queued without row padding.
            EXPECT_EQ(p->dataSize(), uint64_t(64 * 48 * 3 / 2));
            EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(p->data()), 64 * 48),
                QByteArray(64 * 48, char(16)));
            EXPECT_EQ(p->m_dbTypeFlag, videoStandards[c.standard].interlaced);
            EXPECT_EQ(p->m_pending, 1);
            // Gives the slot back before the next frame is queued.
            t.video->RecyclePacket(p);
        }
        EXPECT_EQ(t.reader.m_leadTrailCounter, 4);
    }
    // The 59.94 Korvel cadence gives odd frames no samples.
    EXPECT_EQ(audioSamplesPerFrame(QStringLiteral("Korvel"), QStringLiteral("59.94"), 1), 0);
}

TEST(LeadTrail, QueuingFailures)
{
    {
        LeadTrailReader t(2);
        t.prof.m_leadingTrailingDuration = 1;
        ASSERT_TRUE(t.reader.MakeLeaderTrailer());
        // Changed only after the preparation has succeeded, so the refusal has to come from the
        // queuing step. The type 2 is the one that InitAudio() reports for AC-3.
        t.reader.m_media.audio_type = 2;
        bool v = false, a = false;
        EXPECT_EQ(t.reader.ReadLeadTrailFrame(1, &v, &a), -1);
        EXPECT_EQ(t.reader.m_errorText, QStringLiteral("Error: File with AC3 does not support lead/trail option."));
    }
    {
        LeadTrailReader t;
        t.prof.m_leadingTrailingDuration = 1;
        ASSERT_TRUE(t.reader.MakeLeaderTrailer());
        // The encoder context still exists; only the flag is cleared, and that alone must make the
        // call fail.
        t.video->m_bEncode = false;
        bool v = false, a = false;
        EXPECT_EQ(t.reader.ReadLeadTrailFrame(2, &v, &a), -1);
        EXPECT_EQ(t.reader.m_errorText, QStringLiteral("Error: Encoder had to be opened."));
    }
    {
        // A full video record is reported, nothing is stored.
        LeadTrailReader t;
        // With a limit of one slot, the single byte stored next fills the record. The call then
        // answers 3, which is neither an error nor a queued frame, and the untouched counter lets
        // the same frame be tried again later.
        t.video->setQueueLimit(1);
        ASSERT_TRUE(t.video->StorePacket(t.video->FindFreeSlot(), "x", 1, 0, 0, false, false, false,
            true, nullptr, -1, 0));
        bool v = false, a = false;
        EXPECT_EQ(t.reader.ReadLeadTrailFrame(1, &v, &a), 3);
        EXPECT_FALSE(v);
        EXPECT_EQ(t.reader.m_leadTrailCounter, 0);
    }
}

// --- Picture folders read through the picture library -----------------

struct FolderRead {
    // Names and kinds run in parallel, one entry for each drained packet. In these tests kind 0 is
    // a picture, 1 a leading frame, 2 a trailing frame and 5 the closing null frame.
    std::vector<QString> names;
    std::vector<int> kinds;
    int pictures = 0;
    int endMarkers = 0;
    int result = 1;
    QString error;
};

// Plays the consumer: it calls ReadPacket() until the end (0) or an error (negative) and empties
// the queues after each call, so that a full queue does not hold the reader up.
FolderRead readFolder(CMediaFile &reader)
{
    FolderRead r;
    CStream *video = reader.GetVideoStream();
    // The bound keeps a reader that never ends from hanging the test. The result then stays above
    // 0 and the caller's check fails.
    for (int step = 0; step < 1000; ++step) {
        bool v = false, a = false;
        r.result = reader.ReadPacket(&v, &a);
        if (r.result < 0) {
            r.error = reader.m_errorText;
            break;
        }
        // Takes the lowest frame number first, because slots are reused and their order says
        // nothing about the order of the pictures. Slots with a negative number or still in use
        // are passed over.
        for (;;) {
            CPacket *p = nullptr;
            for (int i = 0; i < video->m_slotLimit; ++i) {
                CPacket *q = video->PacketAt(i);
                if (q->m_frameNumber >= 0 && !q->isInUse() && (!p || q->m_frameNumber < p->m_frameNumber))
                    p = q;
            }
            if (!p)
                break;
            r.names.push_back(p->m_text);
            r.kinds.push_back(p->m_kind);
            r.pictures += p->m_pPicture ? 1 : 0;
            // Without this the same packet would be found again and the inner loop would not end.
            video->RecyclePacket(p);
        }
        if (CStream *audio = reader.GetStream(1); audio && audio->m_streamIndex != -1)
            audio->Flush();
        // Tested only after the draining, so packets queued by the last call are collected as
        // well.
        if (r.result == 0)
            break;
    }
    r.endMarkers = countEndMarkers(reader);
    return r;
}

class ExtendedFolder : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString first;

    // An ASSERT that fails in SetUp() makes GoogleTest skip the test body, so no test runs on a
    // half-made folder.
    void SetUp() override
    {
        // Six 16-bit TIFF pictures shot_0001.tif to shot_0006.tif.
        ASSERT_TRUE(tavrel::test::ffmpegOrFail({"-f", "lavfi", "-i", "testsrc=s=32x24", "-frames:v", "6",
            "-pix_fmt", "rgb48le", dir.filePath("shot_%04d.tif")}));
        first = dir.filePath("shot_0001.tif");
    }

    // Describes the folder as the import would receive it: pictures 1 to 6 and one selected video
    // stream. Tests may delete a picture first, because nothing is looked up on disk here.
    CMyInputSource input()
    {
        CMyInputSource in(dir.path(), false, QString());
        in.type = QStringLiteral("Picture folder");
        PictureSequence &ps = in.pictureSequence;
        ps.firstPictureFileName = first;
        // "0001.tif" is 8 characters long, so this is the index of the first digit in the full
        // path.
        ps.firstPicturePosDigit = first.size() - 8;
        ps.pictureNbDigit = 4;
        ps.firstPictureNumber = 1;
        ps.lastPictureNumber = 6;
        SourceStream s;
        s.type = QStringLiteral("Video");
        s.selected = true;
        in.streams.push_back(s);
        return in;
    }

    QString name(int n) const { return dir.filePath(QStringLiteral("shot_%1.tif").arg(n, 4, 10, QLatin1Char('0'))); }
};

TEST_F(ExtendedFolder, PathOfNumber)
{
    CMediaFile reader;
    reader.m_source.pictureSequence.firstPictureFileName = QStringLiteral("/x/shot_0001.tif");
    reader.m_source.pictureSequence.firstPicturePosDigit = 8;
    reader.m_source.pictureSequence.pictureNbDigit = 4;
    EXPECT_EQ(reader.ExtendedPicturePath(1), QStringLiteral("/x/shot_0001.tif"));
    EXPECT_EQ(reader.ExtendedPicturePath(100), QStringLiteral("/x/shot_0100.tif"));
    // The digit count is a minimum width: a longer number is written whole and not cut to four
    // digits.
    EXPECT_EQ(reader.ExtendedPicturePath(12345), QStringLiteral("/x/shot_12345.tif"));
}

TEST_F(ExtendedFolder, ReadsPicturesWithStereoParityAndOneEndMarker)
{
    // Method 0 reads every picture. Method 1 gives reader 0 the even numbers and reader 1 the odd
    // ones, and method 2 swaps them. The MPEG2 profile closes with an extra null frame, UNCOMP
    // does not.
    struct Case {
        const char *format;
        int method, readerIndex;
        std::vector<int> pictures;
        bool nullFrame;
    } cases[] = {
        {"UNCOMP", 0, 0, {1, 2, 3, 4, 5, 6}, false},
        {"MPEG2", 0, 0, {1, 2, 3, 4, 5, 6}, true},
        {"UNCOMP", 1, 0, {2, 4, 6}, false},
        {"UNCOMP", 1, 1, {1, 3, 5}, false},
        {"UNCOMP", 2, 0, {1, 3, 5}, false},
        {"UNCOMP", 2, 1, {2, 4, 6}, false},
    };
    for (const Case &c : cases) {
        CMyInputSource in = input();
        CProfile prof = profile(c.format);
        prof.m_dual3dMethod = c.method;
        CMediaFile reader;
        reader.m_readerIndex = c.readerIndex;
        ASSERT_TRUE(reader.Open(0, &in, &prof, false)) << reader.m_errorText.toStdString();
        ASSERT_TRUE(reader.m_bExtendedPictures);
        ASSERT_TRUE(reader.FindStreams(true)) << reader.m_errorText.toStdString();
        const FolderRead r = readFolder(reader);
        EXPECT_EQ(r.result, 0) << r.error.toStdString();
        std::vector<QString> expected;
        for (int n : c.pictures)
            expected.push_back(name(n));
        if (c.nullFrame)
            expected.push_back(QStringLiteral("null_frame"));
        EXPECT_EQ(r.names, expected) << c.format << " " << c.method << "/" << c.readerIndex;
        // The null frame has a name but holds no picture, so this count stays at the number of
        // files.
        EXPECT_EQ(r.pictures, int(c.pictures.size()));
        EXPECT_EQ(r.endMarkers, 1);
        if (c.nullFrame) {
            EXPECT_EQ(r.kinds.back(), 5);
        }
        // Further calls queue nothing more.
        bool v = false, a = false;
        EXPECT_EQ(reader.ReadPacket(&v, &a), 0);
        EXPECT_EQ(countEndMarkers(reader), 1);
        reader.Close();
    }
}

TEST_F(ExtendedFolder, MissingPictureBeforeTheLastFails)
{
    // Removed before Open(), which must still succeed: the gap shows up only when reading reaches
    // picture 3. Pictures 1 and 2 are delivered by then, and no end marker may follow the error.
    ASSERT_TRUE(QFile::remove(name(3)));
    CMyInputSource in = input();
    CProfile prof = profile("UNCOMP");
    CMediaFile reader;
    ASSERT_TRUE(reader.Open(0, &in, &prof, false));
    ASSERT_TRUE(reader.FindStreams(true));
    const FolderRead r = readFolder(reader);
    EXPECT_EQ(r.result, -1);
    EXPECT_TRUE(r.error.startsWith(QStringLiteral("Error: "))) << r.error.toStdString();
    EXPECT_TRUE(r.error.contains(name(3))) << r.error.toStdString();
    EXPECT_EQ(r.names, (std::vector<QString>{name(1), name(2)}));
    EXPECT_EQ(r.endMarkers, 0);
    reader.Close();
}

TEST_F(ExtendedFolder, LeadingAndTrailingFramesAroundThePictures)
{
    // One second at the rate of 3 set below gives three frames for each end that is asked for.
    // Z4_UNCOMPRESSED gets none, although its duration and position are those of the first row.
    struct Case {
        const char *db;
        int pos;
        int lead, trail;
    } cases[] = {{"Korvel", 0, 3, 3}, {"Korvel", 1, 3, 0}, {"Korvel", 2, 0, 3}, {"Z4_UNCOMPRESSED", 0, 0, 0}};
    for (const Case &c : cases) {
        CMyInputSource in = input();
        CProfile prof = profile("UNCOMP");
        prof.m_leadingTrailingDuration = 1;
        prof.m_leadingTrailingFramePos = c.pos;
        CMediaFile reader;
        reader.m_dbType = QString::fromLatin1(c.db);
        ASSERT_TRUE(reader.Open(0, &in, &prof, false));
        ASSERT_TRUE(reader.FindStreams(true));
        CStream *video = reader.GetVideoStream();
        // The encoder is put in by hand, since MakeLeaderTrailer() refuses to prepare frames
        // without one. This has to wait for FindStreams(), which creates the video record.
        video->m_bEncode = true;
        video->m_pEncoder = avcodec_alloc_context3(avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO));
        reader.m_timecodeRate = 3; // three frames a second keeps the case short
        ASSERT_TRUE(reader.MakeLeaderTrailer()) << reader.m_errorText.toStdString();
        const FolderRead r = readFolder(reader);
        EXPECT_EQ(r.result, 0) << r.error.toStdString();
        // Parentheses matter here: they build `lead` entries of value 1, where braces would make a
        // list of two numbers.
        std::vector<int> kinds(size_t(c.lead), 1);
        for (int i = 0; i < 6; ++i)
            kinds.push_back(0);
        kinds.insert(kinds.end(), size_t(c.trail), 2);
        EXPECT_EQ(r.kinds, kinds) << c.db << " " << c.pos;
        EXPECT_EQ(r.pictures, 6);
        EXPECT_EQ(r.endMarkers, 1);
        avcodec_free_context(&video->m_pEncoder);
        reader.Close();
    }
}

} // namespace

namespace
{

// A local file: the leading frames come before its pictures and sound, the
// trailing ones after its last picture.
TEST(LeadTrail, LocalFileGetsLeaderAndTrailer)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("clip.mpg");
    // 0.8 s at 25 make 20 pictures. The tone sounds from the start, which lets the end of the
    // silence be found later.
    ASSERT_TRUE(tavrel::test::ffmpegOrFail({"-f", "lavfi", "-i", "testsrc=s=64x48:r=25:d=0.8", "-f", "lavfi",
        "-i", "sine=sample_rate=48000:d=0.8", "-c:v", "mpeg2video", "-g", "5", "-bf", "0", "-c:a", "mp2", path}));
    CMyInputSource in = inputFor(path, QStringLiteral("25.00"));
    CProfile prof = profile("UNCOMP");
    prof.m_leadingTrailingDuration = 1;
    CMediaFile reader;
    reader.m_dbType = QStringLiteral("Korvel");
    ASSERT_TRUE(reader.Open(0, &in, &prof, false)) << reader.m_errorText.toStdString();
    ASSERT_TRUE(reader.FindStreams(true)) << reader.m_errorText.toStdString();
    ASSERT_TRUE(reader.OpenVideoDecoder()) << reader.m_errorText.toStdString();
    ASSERT_TRUE(reader.InitAudio()) << reader.m_errorText.toStdString();
    CStream *video = reader.GetVideoStream();
    ASSERT_NE(video, nullptr);
    video->m_bEncode = true;
    video->m_pEncoder = avcodec_alloc_context3(avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO));
    // This rate only sets how many frames are added, 3 for one second. The silence for each of
    // them follows the 25.00 below: 48000 / 25 = 1920 samples.
    reader.m_timecodeRate = 3;
    reader.m_frameRateText = QStringLiteral("25.00");
    ASSERT_EQ(reader.GetStream(1)->m_channels, 1);
    ASSERT_TRUE(reader.MakeLeaderTrailer()) << reader.m_errorText.toStdString();
    ASSERT_EQ(reader.m_leadCount, 3);
    ASSERT_EQ(reader.m_trailCount, 3);
    const Drained d = drain(reader);
    EXPECT_EQ(d.result, 0) << d.error.toStdString();
    // Guards the iterators below, which step three entries in from either end.
    ASSERT_GE(d.videoKinds.size(), 6u);
    const std::vector<int> first(d.videoKinds.begin(), d.videoKinds.begin() + 3);
    EXPECT_EQ(first, (std::vector<int>{1, 1, 1}));
    const std::vector<int> last(d.videoKinds.end() - 3, d.videoKinds.end());
    EXPECT_EQ(last, (std::vector<int>{2, 2, 2}));
    // Written as i + 3 < size, so that nothing is subtracted from an unsigned size.
    for (size_t i = 3; i + 3 < d.videoKinds.size(); ++i)
        EXPECT_NE(d.videoKinds[i], 1) << i;
    EXPECT_EQ(d.endMarkers, 1);
    // The sound begins with the leader's silence: three frames of 1920
    // samples.
    ASSERT_FALSE(d.audio.empty());
    const QByteArray sound = d.audio.begin()->second;
    const int frame = 1920 * 2; // mono
    ASSERT_GE(sound.size(), 4 * frame);
    // 3 * 3840 = 11520 bytes must be silent, and the frame after them must not be: the leader's
    // silence may be neither shorter nor longer than its three pictures.
    EXPECT_EQ(sound.left(3 * frame), QByteArray(3 * frame, '\0'));
    EXPECT_NE(sound.mid(3 * frame, frame), QByteArray(frame, '\0'));
    avcodec_free_context(&video->m_pEncoder);
    reader.CloseCodecs();
    reader.Close();
}

} // namespace

} // namespace leadtrail_test_unit
