/*
 * Generates small clips and picture folders with FFmpeg, reads them through CMediaFile and
 * compares the result with FFmpeg's own output or with the files themselves. A typical test opens
 * the input, finds the streams, opens the video decoder, sets up the audio and then drains the
 * packets, in that order, because each step builds on the records left by the one before. The
 * tables vary database type, profile and reader index, which decide byte order, accepted audio and
 * the choice of pictures. The audio helpers are tested directly on small buffers.
 */
#include "readerfixture.h"

#include <QDir>
#include <QFile>
#include <cstring>

namespace localfile_test_unit {

using namespace mediafiletest;

namespace
{

// Returns only the input part of an FFmpeg command, so callers can append further inputs and the
// output options. The rate is text so that fractions such as 24000/1001 stay exact; the defaults
// make 10 pictures.
QStringList lavfiVideo(const char *rate = "25", const char *duration = "0.4")
{
    return {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("testsrc=size=64x48:rate=%1:duration=%2").arg(QLatin1String(rate), QLatin1String(duration))};
}

// A tone of its own in every channel.
QStringList lavfiAudio(int rate, int channels, const char *duration = "0.4")
{
    // Channel k sounds at 440 + 110 * k Hz, so 440, 550, 660 and so on. Swapped or mixed channels
    // therefore change the samples and cannot pass a comparison.
    QStringList exprs;
    for (int k = 0; k < channels; ++k)
        exprs << QStringLiteral("0.3*sin(%1*2*PI*t)").arg(440 + 110 * k);
    return {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("aevalsrc=exprs=%1:s=%2:d=%3").arg(exprs.join(QLatin1Char('|'))).arg(rate).arg(QLatin1String(duration))};
}

// One generated file together with what FindStreams() has to leave in the reader for a given
// database type.
struct DiscoveryCase {
    const char *name;
    const char *file;
    QStringList args; // ffmpeg arguments before the output name
    const char *dbType;
    // Passed to Open() as its last argument. The two sound-only rows differ in nothing else, and
    // it turns the missing video from an error into a success.
    bool audioOnly;
    // Expected from FindStreams(); Open() and the making of the file must succeed in every row.
    bool result;
    // An empty text demands that m_errorText is empty. A text may also come with a success, as the
    // AC-3 warning for DCP/PLX does.
    const char *text;      // m_errorText, prefix
    int videoRecords;
    int audioRecords;
    // Summed over all records: two streams of four channels make 8.
    int tracks;
    bool transport;
};

class Discovery : public ::testing::TestWithParam<DiscoveryCase> {};

// Checks the records, tracks and message after discovery alone; no decoder is opened and no packet
// is read.
TEST_P(Discovery, StreamsPerDatabaseType)
{
    const DiscoveryCase &c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QString::fromLatin1(c.file));
    ASSERT_TRUE(tavrel::test::ffmpegOrFail(c.args + QStringList{path}));
    CMyInputSource input = inputFor(path);
    CProfile prof = profile("MPEG2");
    CMediaFile reader;
    reader.m_dbType = QString::fromLatin1(c.dbType);
    ASSERT_TRUE(reader.Open(0, &input, &prof, c.audioOnly)) << reader.m_errorText.toStdString();
    EXPECT_EQ(reader.FindStreams(true), c.result);
    // Looks at the first character, which is the terminator when the row expects no message.
    if (*c.text) {
        EXPECT_TRUE(reader.m_errorText.startsWith(QString::fromLatin1(c.text)))
            << reader.m_errorText.toStdString();
    } else {
        EXPECT_TRUE(reader.m_errorText.isEmpty()) << reader.m_errorText.toStdString();
    }
    int video = 0, audio = 0, tracks = 0;
    // Goes through all the slots and not just the first m_nbStreams, so a record left in a later
    // slot is noticed. An index of -1 marks a slot that is not in use.
    for (int i = 0; i < CMediaFile::kMaxStreams; ++i) {
        CStream *s = reader.GetStream(i);
        if (s->m_streamIndex == -1)
            continue;
        (s->m_kind == 0 ? video : audio) += 1;
        tracks += int(s->m_tracks.size());
    }
    EXPECT_EQ(video, c.videoRecords);
    EXPECT_EQ(audio, c.audioRecords);
    EXPECT_EQ(tracks, c.tracks);
    // The reader's own counter must agree with the slots counted here.
    EXPECT_EQ(reader.m_nbStreams, video + audio);
    // Compared only after a success, so the value in a refused row has no effect.
    if (c.result) {
        EXPECT_EQ(reader.m_bTransportStream, c.transport);
    }
    reader.CloseCodecs();
    reader.Close();
}

// Both inputs are mapped by hand, since FFmpeg would otherwise write just one video stream and the
// file could not show that the second is ignored.
QStringList twoVideo()
{
    return lavfiVideo() + QStringList{"-f", "lavfi", "-i", "smptebars=size=64x48:rate=25:duration=0.4", "-map", "0",
                              "-map", "1", "-c:v", "mpeg2video"};
}

// Two sound streams of four channels each. They need the explicit maps as well, because FFmpeg
// picks a single audio stream by default.
QStringList twoQuad(const char *codec)
{
    return lavfiVideo() + lavfiAudio(48000, 4) + lavfiAudio(48000, 4) +
        QStringList{"-map", "0", "-map", "1", "-map", "2", "-c:v", "mpeg2video", "-c:a", codec};
}

// The rate is given both to the tone and to the encoder, so the 44100 row really stores AC-3 at
// 44.1 kHz.
QStringList ac3(int rate)
{
    return lavfiVideo() + lavfiAudio(rate, 2) +
        QStringList{"-c:v", "mpeg2video", "-c:a", "ac3", "-ar", QString::number(rate)};
}

// The function at the end names each test after its row. GoogleTest requires those names to be
// unique and made of letters, digits and underscores, so a new row needs a name of that form.
INSTANTIATE_TEST_SUITE_P(Files, Discovery,
    ::testing::Values(
        DiscoveryCase{"TwoVideoStreamsKeepTheFirst", "two.mkv", twoVideo(), "Korvel", false, true, "", 1, 0, 0, false},
        DiscoveryCase{"KorvelTwoQuadStreamsPassTheLimitOnce", "quad.mkv", twoQuad("pcm_s16le"), "Korvel", false, true, "", 1, 2, 8, false},
        DiscoveryCase{"QrtTwoQuadStreams", "quad.mkv", twoQuad("pcm_s16le"), "QRT", false, true, "", 1, 2, 8, false},
        DiscoveryCase{"Ac3DroppedForCinema", "ac3.ts", ac3(48000), "DCP/PLX", false, true,
            "Warning : AC3 is not supported for this kind of database. Audio cannot be imported", 1, 0, 0, true},
        DiscoveryCase{"Ac3KeptForKorvel", "ac3.m2ts", ac3(48000), "Korvel", false, true, "", 1, 1, 2, true},
        DiscoveryCase{"Ac3At44Refused", "ac3.ts", ac3(44100), "Korvel", false, false, "Error: AC3 at 44 kHz is not supported.", 1, 0, 0, true},
        DiscoveryCase{"NoVideo", "sound.mka", lavfiAudio(48000, 2) + QStringList{"-c:a", "pcm_s16le"}, "Korvel", false, false,
            "Error: Could not find any video stream with file ", 0, 1, 2, false},
        DiscoveryCase{"NoVideoAudioOnly", "sound.mka", lavfiAudio(48000, 2) + QStringList{"-c:a", "pcm_s16le"}, "Korvel", true, true,
            "", 0, 1, 2, false}),
    [](const ::testing::TestParamInfo<DiscoveryCase> &i) { return std::string(i.param.name); });

TEST(LocalFile, OpenFailureNamesTheFile)
{
    CMyInputSource input(QStringLiteral("/nonexistent/clip.ts"), false, QString());
    CProfile prof = profile("MPEG2");
    CMediaFile reader;
    EXPECT_FALSE(reader.Open(0, &input, &prof, false));
    EXPECT_EQ(reader.m_errorText, QStringLiteral("Error: Cannot open file /nonexistent/clip.ts : No such file or directory."));
    // A failed open must leave no input context behind in the reader.
    EXPECT_EQ(reader.m_pVideoInput, nullptr);
}

// An MPEG-2 transport stream with stereo MP2, read on the copy path: the
// pictures are FFmpeg's packets in order, the audio FFmpeg's decode in the
// destination's byte order, and the end is marked once.
TEST(LocalFile, Mpeg2TransportStreamCopied)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("clip.ts"));
    // 2 s at 25 make 50 pictures. With two B pictures between references the coded order differs
    // from the display order, so the comparison also proves that packets are not reordered.
    ASSERT_TRUE(tavrel::test::ffmpegOrFail(lavfiVideo("25", "2") + lavfiAudio(48000, 2, "2") +
        QStringList{"-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-c:a", "mp2", path}));
    // A stream copy gives the raw elementary stream, which must equal the reader's packets joined
    // one after another.
    const QByteArray expectedVideo = ffmpegOut({"-i", path, "-map", "0:v", "-c", "copy", "-f", "mpeg2video", "-"});
    // The destination sets the byte order: Korvel takes the samples big-endian, Vestaline
    // little-endian.
    struct Case {
        const char *db;
        const char *format;
    } cases[] = {{"Korvel", "s16be"}, {"Vestaline", "s16le"}};
    for (const Case &c : cases) {
        const QByteArray expectedAudio =
            ffmpegOut({"-i", path, "-map", "0:a", "-f", QString::fromLatin1(c.format), "-"});
        CMyInputSource input = inputFor(path, QStringLiteral("25.00"));
        CProfile prof = profile("MPEG2");
        CMediaFile reader;
        reader.m_dbType = QString::fromLatin1(c.db);
        ASSERT_TRUE(reader.Open(0, &input, &prof, false));
        ASSERT_TRUE(reader.FindStreams(true)) << reader.m_errorText.toStdString();
        ASSERT_TRUE(reader.OpenVideoDecoder()) << reader.m_errorText.toStdString();
        ASSERT_TRUE(reader.InitAudio()) << reader.m_errorText.toStdString();
        const Drained d = drain(reader);
        EXPECT_EQ(d.result, 0) << d.error.toStdString();
        EXPECT_EQ(d.endMarkers, 1);
        QByteArray video;
        for (size_t i = 0; i < d.video.size(); ++i) {
            // Frame numbers start at 0 and have no gaps, so for 50 packets they run from 0 to 49.
            EXPECT_EQ(d.videoFrames[i], int64_t(i));
            video += d.video[i];
        }
        EXPECT_EQ(d.video.size(), 50u);
        // Comparing inside EXPECT_TRUE prints just the two sizes on failure; EXPECT_EQ would dump
        // both streams.
        EXPECT_TRUE(video == expectedVideo) << "video differs: " << video.size() << " vs " << expectedVideo.size();
        ASSERT_EQ(d.audio.size(), 1u);
        const QByteArray audio = d.audio.begin()->second;
        EXPECT_EQ(audio.size(), expectedAudio.size());
        EXPECT_TRUE(audio == expectedAudio) << c.db << " " << tavrel::test::firstDifference(expectedAudio, audio).toStdString();
        // Reading on after the end gives the end again and queues nothing.
        bool v = false, a = false;
        // The end is stable: a further call returns 0 again and not an error.
        EXPECT_EQ(reader.ReadPacket(&v, &a), 0);
        reader.CloseCodecs();
        reader.Close();
    }
}

// AC-3 for a destination that takes it: the frames go through unchanged,
// in the order of the file, and the reader reports AC-3 audio.
TEST(LocalFile, Ac3PassedThrough)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ac3.ts"));
    ASSERT_TRUE(tavrel::test::ffmpegOrFail(lavfiVideo("25", "1") + lavfiAudio(48000, 6, "1") +
        QStringList{"-c:v", "mpeg2video", "-c:a", "ac3", "-b:a", "384k", path}));
    // The reference comes from a stream copy, so the test compares the encoded frames and not
    // decoded sound.
    const QByteArray frames = ffmpegOut({"-i", path, "-map", "0:a", "-c", "copy", "-f", "ac3", "-"});
    ASSERT_FALSE(frames.isEmpty());
    // Only Korvel units take AC-3 (the discovery drops it for the others).
    for (const char *db : {"Korvel"}) {
        SCOPED_TRACE(db);
        CMyInputSource input = inputFor(path, QStringLiteral("25.00"));
        CProfile prof = profile("MPEG2");
        CMediaFile reader;
        reader.m_dbType = QString::fromLatin1(db);
        ASSERT_TRUE(reader.Open(0, &input, &prof, false));
        ASSERT_TRUE(reader.FindStreams(true)) << reader.m_errorText.toStdString();
        ASSERT_TRUE(reader.OpenVideoDecoder()) << reader.m_errorText.toStdString();
        ASSERT_TRUE(reader.InitAudio()) << reader.m_errorText.toStdString();
        // Known before the first packet is read; the lead and trail frames refuse this same type
        // 2.
        EXPECT_EQ(reader.m_media.audio_type, 2);
        CStream *ac3 = reader.FindAC3Stream();
        ASSERT_NE(ac3, nullptr) << reader.m_errorText.toStdString();
        EXPECT_EQ(ac3->m_pDecoder, nullptr) << "nothing decodes the frames";
        const Drained d = drain(reader);
        EXPECT_EQ(d.result, 0) << d.error.toStdString();
        EXPECT_EQ(d.video.size(), 25u);
        ASSERT_EQ(d.audio.size(), 1u);
        const QByteArray audio = d.audio.begin()->second;
        EXPECT_TRUE(audio.startsWith(frames)) << tavrel::test::firstDifference(frames, audio.left(frames.size())).toStdString();
        // Only padding may follow the frames.
        EXPECT_EQ(audio.mid(frames.size()).count('\0'), audio.size() - frames.size());
        reader.CloseCodecs();
        reader.Close();
    }
}

// 44.1 kHz and 5 channels to 48 kHz 16-bit: FFmpeg's resampler with the same
// settings, channel pair by channel pair, is the truth within one step.
TEST(LocalFile, ResampledAudioMatchesFfmpeg)
{
    QTemporaryDir dir;
    // Covers a rate change for stereo, for an odd number of channels, where one is left without a
    // partner, and for a single channel.
    struct Case {
        int rate, channels;
    } cases[] = {{44100, 2}, {44100, 5}, {32000, 1}};
    for (const Case &c : cases) {
        const QString path = dir.filePath(QStringLiteral("a%1_%2.mkv").arg(c.rate).arg(c.channels));
        ASSERT_TRUE(tavrel::test::ffmpegOrFail(lavfiVideo("25", "1") + lavfiAudio(c.rate, c.channels, "1") +
            QStringList{"-c:v", "mpeg2video", "-c:a", "pcm_s16le", path}));
        // The truth resamples each channel with the same filter.
        std::vector<QByteArray> perChannel;
        // `pan` takes one channel out as mono before the filter runs, so the reference does not
        // depend on how the reader groups its channels. The filter settings have to match the
        // reader's, or the samples would differ by more than the one step allowed.
        for (int ch = 0; ch < c.channels; ++ch)
            perChannel.push_back(ffmpegOut({"-i", path, "-map", "0:a", "-af",
                QStringLiteral("pan=mono|c0=c%1,aresample=48000:filter_size=16:phase_shift=10:linear_interp=0:cutoff=0.8").arg(ch),
                "-f", "s16le", "-"}));
        CMyInputSource input = inputFor(path, QStringLiteral("25.00"));
        CProfile prof = profile("MPEG2");
        CMediaFile reader;
        // The samples are compared below as int16_t with FFmpeg's s16le output, so the test needs
        // a destination that is not given big-endian sound.
        reader.m_dbType = QStringLiteral("DCP/PLX");
        ASSERT_TRUE(reader.Open(0, &input, &prof, false));
        ASSERT_TRUE(reader.FindStreams(true));
        ASSERT_TRUE(reader.OpenVideoDecoder());
        ASSERT_TRUE(reader.InitAudio()) << reader.m_errorText.toStdString();
        const Drained d = drain(reader);
        ASSERT_EQ(d.result, 0) << d.error.toStdString();
        ASSERT_EQ(d.audio.size(), 1u);
        const QByteArray audio = d.audio.begin()->second;
        // A frame is one 16-bit sample for each channel, so five channels take 10 bytes.
        const int frames = int(audio.size() / (2 * c.channels));
        // The stream's tail stays in the filter: at most its length is missing.
        EXPECT_LE(std::abs(frames - int(perChannel[0].size() / 2)), 32) << c.rate << "/" << c.channels;
        int worst = 0;
        const auto *got = reinterpret_cast<const int16_t *>(audio.constData());
        for (int ch = 0; ch < c.channels; ++ch) {
            const auto *want = reinterpret_cast<const int16_t *>(perChannel[size_t(ch)].constData());
            // Only the part both sides have is compared, since the lengths may differ by up to 32
            // samples.
            const int n = std::min(frames, int(perChannel[size_t(ch)].size() / 2));
            for (int k = 0; k < n; ++k)
                worst = std::max(worst, std::abs(int(got[k * c.channels + ch]) - int(want[k])));
        }
        // One step of difference is accepted for rounding. A swapped channel or a shift by a
        // sample would go far beyond it.
        EXPECT_LE(worst, 1) << c.rate << "/" << c.channels;
        reader.CloseCodecs();
        reader.Close();
    }
}

// Frame-sequential eyes in a file with sound: only the pictures of the video
// stream are counted, so audio packets never shift the eyes.
TEST(LocalFile, EyeSelectionCountsVideoOnly)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("eyes.ts"));
    // With a GOP of 1 each picture stands alone, so every other packet can be left out and the
    // remaining ones still compare byte for byte.
    ASSERT_TRUE(tavrel::test::ffmpegOrFail(lavfiVideo("25", "1") + lavfiAudio(48000, 2, "1") +
        QStringList{"-c:v", "mpeg2video", "-g", "1", "-c:a", "mp2", path}));
    // The file's own pictures, one intra picture a packet.
    std::vector<QByteArray> pictures;
    {
        // A first pass without stereo settings collects all 25 pictures, which serve as the
        // reference for both eyes.
        CMyInputSource input = inputFor(path, QStringLiteral("25.00"));
        CProfile prof = profile("MPEG2");
        CMediaFile reader;
        ASSERT_TRUE(reader.Open(0, &input, &prof, false));
        ASSERT_TRUE(reader.FindStreams(true));
        ASSERT_TRUE(reader.OpenVideoDecoder());
        ASSERT_TRUE(reader.InitAudio());
        pictures = drain(reader).video;
        reader.CloseCodecs();
        reader.Close();
    }
    ASSERT_EQ(pictures.size(), 25u);
    // `first` is the index of the first picture an eye receives. Method 1 gives reader 0 the
    // pictures 0, 2, 4 and so on, and reader 1 those from 1; method 2 swaps the two.
    struct Case {
        int method, readerIndex, first;
    } cases[] = {{1, 0, 0}, {1, 1, 1}, {2, 0, 1}, {2, 1, 0}};
    for (const Case &c : cases) {
        CMyInputSource input = inputFor(path, QStringLiteral("25.00"));
        CProfile prof = profile("MPEG2");
        prof.m_useIdentifiers = true;
        prof.m_dual3dMethod = c.method;
        CMediaFile reader;
        reader.m_readerIndex = c.readerIndex;
        ASSERT_TRUE(reader.Open(0, &input, &prof, false));
        ASSERT_TRUE(reader.FindStreams(true));
        ASSERT_TRUE(reader.OpenVideoDecoder());
        ASSERT_TRUE(reader.InitAudio());
        const Drained d = drain(reader);
        EXPECT_EQ(d.result, 0) << d.error.toStdString();
        std::vector<QByteArray> want;
        // Every other picture from `first`: 13 of the 25 when it is 0, 12 when it is 1. Were audio
        // packets counted as well, the sequence would slip at the first one between two pictures.
        for (size_t i = size_t(c.first); i < pictures.size(); i += 2)
            want.push_back(pictures[i]);
        EXPECT_TRUE(d.video == want) << c.method << "/" << c.readerIndex << ": " << d.video.size();
        // The eye selection must leave the sound alone, so each eye still gets audio.
        EXPECT_FALSE(d.audio.empty()) << "the sound is read whole";
        reader.CloseCodecs();
        reader.Close();
    }
}

TEST(PictureFolder, PatternEscapesAndCounts)
{
    // The position counts characters in the plain name, before any '%' is doubled: in the second
    // row the digits start at 11 although the pattern grows by two characters ahead of them. The
    // last row has no extension, so the pattern ends with the number.
    struct Case {
        const char *first;
        int pos, digits;
        const char *pattern;
    } cases[] = {
        {"/p/shot_00125.png", 8, 5, "/p/shot_%5d.png"},
        {"/p/50%/a%b_0001.tif", 11, 4, "/p/50%%/a%%b_%4d.tif"},
        {"/p/0001", 3, 4, "/p/%4d"},
    };
    for (const Case &c : cases) {
        CMediaFile reader;
        reader.m_source.pictureSequence.firstPictureFileName = QString::fromLatin1(c.first);
        reader.m_source.pictureSequence.firstPicturePosDigit = c.pos;
        reader.m_source.pictureSequence.pictureNbDigit = c.digits;
        // A '%' in the folder or file name is doubled because FFmpeg would read it as the start of
        // a number. FFmpeg fills the number with zeros for %5d as well, so 125 finds 00125.
        EXPECT_EQ(reader.PicturePattern(), QString::fromLatin1(c.pattern));
    }
}

// Pictures 1001 to 1008 with a '%' in their names; the input asks for 1001
// to 1006. Nothing is written into the folder; the pictures read are the
// files themselves, and each eye gets every other one.
TEST(PictureFolder, ReadsTheSequenceWithoutSideFiles)
{
    QTemporaryDir dir;
    const QString sub = dir.filePath(QStringLiteral("50%"));
    ASSERT_TRUE(QDir().mkpath(sub));
    // FFmpeg reads its output name as a pattern too, hence the doubled '%'. On disk the folder is
    // "50%" and the files are a%b_01001.png to a%b_01008.png.
    ASSERT_TRUE(tavrel::test::ffmpegOrFail({"-f", "lavfi", "-i", "testsrc=size=32x24:rate=25", "-frames:v", "8",
        "-start_number", "1001", dir.filePath(QStringLiteral("50%%/a%%b_%05d.png"))}));
    // The listing is compared again after each read, which proves that no file was added, renamed
    // or removed.
    const QStringList before = QDir(sub).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(before.size(), 8);
    // Method 0 reads all six pictures. Method 1 gives reader 0 the even numbers and reader 1 the
    // odd ones, and method 2 gives reader 0 the odd ones.
    struct Case {
        int method, readerIndex;
        std::vector<int> pictures;
    } cases[] = {{0, 0, {1001, 1002, 1003, 1004, 1005, 1006}}, {1, 0, {1002, 1004, 1006}},
        {1, 1, {1001, 1003, 1005}}, {2, 0, {1001, 1003, 1005}}};
    for (const Case &c : cases) {
        CMyInputSource input(sub, false, QString());
        input.type = QStringLiteral("Picture folder");
        PictureSequence &ps = input.pictureSequence;
        // The plain name with single '%' signs, as it is on disk; the doubling is left to
        // PicturePattern().
        ps.firstPictureFileName = sub + QStringLiteral("/a%b_01001.png");
        // "01001.png" is 9 characters long, which makes this the index of the first digit.
        ps.firstPicturePosDigit = ps.firstPictureFileName.size() - 9;
        ps.pictureNbDigit = 5;
        ps.firstPictureNumber = 1001;
        // Pictures 1007 and 1008 exist but lie outside the range, so reading to the end of the
        // folder would give too many pictures.
        ps.lastPictureNumber = 1006;
        SourceStream s;
        s.type = QStringLiteral("Video");
        s.selected = true;
        s.index = 0;
        input.streams.push_back(s);
        CProfile prof = profile("MPEG2");
        prof.m_dual3dMethod = c.method;
        prof.m_useIdentifiers = c.method != 0;
        CMediaFile reader;
        reader.m_readerIndex = c.readerIndex;
        ASSERT_TRUE(reader.Open(0, &input, &prof, true)) << reader.m_errorText.toStdString();
        ASSERT_TRUE(reader.FindStreams(true)) << reader.m_errorText.toStdString();
        ASSERT_TRUE(reader.OpenVideoDecoder()) << reader.m_errorText.toStdString();
        const Drained d = drain(reader);
        EXPECT_EQ(d.result, 0) << d.error.toStdString();
        ASSERT_EQ(d.video.size(), c.pictures.size()) << c.method << "/" << c.readerIndex;
        for (size_t i = 0; i < d.video.size(); ++i) {
            // QString::arg() replaces only a '%' that is followed by a number, so "%b" stays as it
            // is. The fixed 0 before %1 completes the five digits: 1001 becomes 01001.
            const QByteArray file = tavrel::test::readAll(sub + QStringLiteral("/a%b_0%1.png").arg(c.pictures[i]));
            EXPECT_TRUE(d.video[i] == file) << "picture " << c.pictures[i];
        }
        reader.CloseCodecs();
        reader.Close();
        // Checked after Close(), so a file left behind by closing would be seen as well.
        EXPECT_EQ(QDir(sub).entryList(QDir::Files, QDir::Name), before);
    }
}

TEST(AudioHelpers, RemapAndExpand)
{
    const int16_t stereo[4] = {1, 2, 3, 4};
    int16_t eight[16];
    // The buffer is filled first, so a channel the function forgets to clear shows up as 0x7F7F
    // and not as a chance zero.
    std::memset(eight, 0x7F, sizeof eight);
    // 8 bytes of stereo are two frames. Each is spread over eight channels: its two samples come
    // first and the six channels without a source become silent.
    remapChannels16(eight, stereo, 8, 2, 8);
    const int16_t want[16] = {1, 2, 0, 0, 0, 0, 0, 0, 3, 4, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(eight, want, sizeof want), 0);

    const int16_t sample[1] = {0x5A3C};
    uint8_t out[6];
    std::memset(out, 0xEE, sizeof out);
    // One source channel goes into two 24-bit ones. 0x5A3C becomes the bytes 00 3C 5A, the 16-bit
    // value moved up by eight bits in little-endian order, and the second channel is zero.
    expand16To24(out, sample, 2, 1, 2);
    const uint8_t want24[6] = {0x00, 0x3C, 0x5A, 0, 0, 0};
    EXPECT_EQ(std::memcmp(out, want24, 6), 0);

    int16_t same[4] = {};
    // With equal channel counts the result is a plain copy of the input.
    remapChannels16(same, stereo, 8, 2, 2);
    EXPECT_EQ(std::memcmp(same, stereo, 8), 0);
    std::memset(out, 0xEE, sizeof out);
    // Zero source channels must return without touching the output, so the 0xEE fill survives.
    expand16To24(out, sample, 2, 0, 2);
    EXPECT_EQ(out[0], 0xEE) << "no source channels: nothing written";
}

// A 29.97 frame needs 1602 stereo samples (6408 bytes); 8000 are queued: the
// frame's bytes go out and 1592 come back as one packet at position 0.
TEST(AudioHelpers, FrameAudioAndTheRemainder)
{
    CMediaFile reader;
    reader.m_source.frameRateText = QStringLiteral("29.97");
    reader.m_bHasAudio = true;
    CStream *s = reader.GetStream(reader.AddStream());
    s->m_streamIndex = 1;
    s->m_kind = 1;
    s->m_channels = 2;
    // One track for each of the two channels, sent to destination channels 0 and 1, so the samples
    // should come out in the order they were stored.
    for (int t = 0; t < 2; ++t) {
        CAudioTrack track;
        track.m_dubTrack.type = 1;
        track.m_dubTrack.trackPos = t;
        track.m_dstChannel = t;
        s->m_tracks.push_back(track);
    }
    // 8000 bytes are 2000 stereo samples, more than one frame but less than two. The values change
    // from byte to byte, so data taken from a shifted place would not match.
    QByteArray bytes(8000, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7);
    // Two packets, as decoding would leave them.
    s->StorePacket(s->FindFreeSlot(), bytes.constData(), 5000, 0, 0, false, false, false, true, nullptr, -1, 0);
    // The second packet starts at byte position 5000, where the first ends. The frame's 6408 bytes
    // therefore take all of the first packet and 1408 bytes of this one.
    s->StorePacket(s->FindFreeSlot(), bytes.constData() + 5000, 3000, 5000, 0, false, false, false, true, nullptr, -1, 0);
    bool ready = false;
    // Works out how many bytes the frame needs, 1602 * 4 = 6408, keeps that in the stream and
    // tells whether as many are queued.
    ASSERT_EQ(reader.IsAudioReady(0, &ready), 1);
    EXPECT_TRUE(ready);
    EXPECT_EQ(s->m_audioBytesPerFrame, 6408);
    std::vector<int16_t> out(1602 * 2, -1);
    bool remainder = false;
    // `remainder` reports that bytes were left after the frame: 8000 - 6408 = 1592.
    ASSERT_TRUE(reader.ReadAudioSamples(out.data(), 1602, 1, 2, &remainder));
    EXPECT_TRUE(remainder);
    EXPECT_EQ(std::memcmp(out.data(), bytes.constData(), 6408), 0);
    // What is left of the packets becomes a single new one, so both the count and the queued size
    // have to change.
    EXPECT_EQ(s->m_count, 1);
    EXPECT_EQ(s->m_bytesQueued, 1592);
    QByteArray rest(1592, '\0');
    // Offset 0 now means the first byte after the frame, so the remainder equals the source from
    // byte 6408 on.
    ASSERT_TRUE(s->ReadBytes(0, 1592, rest.data()));
    EXPECT_TRUE(rest == bytes.mid(6408));
    EXPECT_EQ(s->PacketAt(s->FindSlot(1, false))->m_position, 0) << "the remainder keeps the last frame number";

    // Frame 1 needs 1601 samples: not there yet.
    ASSERT_EQ(reader.IsAudioReady(1, &ready), 1);
    // 1601 * 4 = 6404 bytes are needed and only 1592 are queued. Too little sound is a normal
    // answer: the call returns 1 and just leaves the flag false.
    EXPECT_FALSE(ready);
    // Without channels no frame size can be worked out, so this is reported as an error (-1) and
    // not as "not ready".
    s->m_channels = 0;
    EXPECT_EQ(reader.IsAudioReady(1, &ready), -1);
    EXPECT_TRUE(reader.m_errorText.startsWith(QStringLiteral("Error: Nb source tracks incorrect value. File ")));
}

} // namespace

namespace
{

// 23.98 material imported at 24: 48048 samples become 48000, as FFmpeg's
// resampler does it when it takes the audio for 48048 Hz.
TEST(LocalFile, TempoResampling)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tempo.mkv"));
    // 24 pictures at 24000/1001 last 1.001 s, and 48000 * 1.001 gives the 48048 samples.
    ASSERT_TRUE(tavrel::test::ffmpegOrFail(lavfiVideo("24000/1001", "1.001") + lavfiAudio(48000, 2, "1.001") +
        QStringList{"-c:v", "mpeg2video", "-c:a", "pcm_s16le", path}));
    std::vector<QByteArray> truth;
    // asetrate relabels the samples as 48048 Hz without changing them, and aresample then brings
    // them to 48000. That shortens the sound by the same factor as the faster pictures.
    for (int ch = 0; ch < 2; ++ch)
        truth.push_back(ffmpegOut({"-i", path, "-map", "0:a", "-af",
            QStringLiteral("pan=mono|c0=c%1,asetrate=48048,aresample=48000:filter_size=16:phase_shift=10:linear_interp=0:cutoff=0.8").arg(ch),
            "-f", "s16be", "-"}));
    CMyInputSource input = inputFor(path, QStringLiteral("23.98"));
    CProfile prof = profile("MPEG2");
    prof.m_import2398At24 = true;
    CMediaFile reader;
    ASSERT_TRUE(reader.Open(0, &input, &prof, false));
    ASSERT_TRUE(reader.FindStreams(true));
    ASSERT_TRUE(reader.OpenVideoDecoder());
    ASSERT_TRUE(reader.InitAudio()) << reader.m_errorText.toStdString();
    CStream *audio = nullptr;
    // The kind alone is not enough to find the sound record; slots with a stream index of -1 are
    // not in use and must be skipped.
    for (int i = 0; i < CMediaFile::kMaxStreams; ++i)
        if (reader.GetStream(i)->m_kind == 1 && reader.GetStream(i)->m_streamIndex != -1)
            audio = reader.GetStream(i);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->m_resamplers[0], nullptr) << "48 kHz 16-bit needs no rate stage";
    // The change of tempo has a resampler of its own, separate from the one for the sample rate.
    // This source needs only the tempo stage.
    EXPECT_NE(audio->m_tempoResamplers[0], nullptr);
    const Drained d = drain(reader);
    ASSERT_EQ(d.result, 0) << d.error.toStdString();
    const QByteArray got = d.audio.begin()->second;
    const int frames = int(got.size() / 4);
    // 32 samples of slack, as in the rate test, for what stays behind in the filter.
    EXPECT_NEAR(frames, 48000, 32);
    int worst = 0;
    for (int ch = 0; ch < 2; ++ch) {
        const int n = std::min(frames, int(truth[size_t(ch)].size() / 2));
        for (int k = 0; k < n; ++k) {
            // Builds a sample from big-endian bytes. The casts to uint8_t matter: with a signed
            // char, the low byte of 0x1280 would extend to 0xFF80 and overwrite the high byte.
            const auto be = [](const char *p) { return int16_t((uint8_t(p[0]) << 8) | uint8_t(p[1])); };
            worst = std::max(worst, std::abs(be(got.constData() + (k * 2 + ch) * 2) -
                                        be(truth[size_t(ch)].constData() + k * 2)));
        }
    }
    EXPECT_LE(worst, 1);
    reader.CloseCodecs();
    reader.Close();
}

// SMPTE 302M with and without a Dolby E preamble, per destination.
TEST(LocalFile, DolbyEIn302m)
{
    QTemporaryDir dir;
    // `type` is the audio type expected after reading: 1 for plain samples and 13 for Dolby E. It
    // is not checked in the rows that must fail, nor is an empty `text` there taken literally: two
    // messages are accepted in that case.
    struct Case {
        const char *name;
        bool preamble, wide;
        const char *db;
        bool ok;
        int type;
        const char *text;
    } cases[] = {
        {"PlainPcm", false, false, "Korvel", true, 1, ""},
        {"DolbyEKorvel", true, false, "Korvel", true, 13, ""},
        {"DolbyEZ4", true, false, "Z4_HD", false, 0, "Error: Dolby E 16 bits is not supported."},
        {"DolbyEWide", true, true, "Korvel", false, 0, ""},
    };
    for (const Case &c : cases) {
        QByteArray raw;
        // 19200 values are 9600 stereo samples, or 0.2 s at 48 kHz, the length of the video. They
        // form a ramp between -10000 and 9999.
        for (int i = 0; i < 19200; ++i) {
            int v = (i * 97) % 20000 - 10000;
            // Replaces samples 100 to 105 with four zeros and the two words of the preamble. The
            // words land at 104 and 105, one in each channel of the same stereo sample.
            if (c.preamble && i >= 100 && i < 106)
                v = QList<int>{0, 0, 0, 0, 0xF872, 0x4E1F}[i - 100];
            const auto u = static_cast<quint16>(v);
            // The wide form puts two zero bytes below each value, so the 16-bit sample sits in the
            // upper half of a little-endian 32-bit one.
            if (c.wide)
                raw.append(2, '\0');
            raw.append(char(u & 0xFF));
            raw.append(char(u >> 8));
        }
        const QString rawPath = dir.filePath(QStringLiteral("in.raw"));
        ASSERT_TRUE(tavrel::test::writeAll(rawPath, raw));
        const QString ts = dir.filePath(QStringLiteral("%1.ts").arg(QLatin1String(c.name)));
        // FFmpeg treats its 302M encoder as experimental and refuses it without -strict -2.
        QStringList args = lavfiVideo("25", "0.2") +
            QStringList{"-f", c.wide ? "s32le" : "s16le", "-ar", "48000", "-ac", "2", "-i", rawPath, "-map", "0", "-map", "1",
                "-c:v", "mpeg2video", "-c:a", "s302m", "-strict", "-2"};
        // Makes the encoder store 24 bits a sample, which puts the preamble into a stream that is
        // not 16-bit.
        if (c.wide)
            args << "-bits_per_raw_sample" << "24";
        ASSERT_TRUE(tavrel::test::ffmpegOrFail(args + QStringList{ts}));
        CMyInputSource input = inputFor(ts, QStringLiteral("25.00"));
        CProfile prof = profile("MPEG2");
        CMediaFile reader;
        reader.m_dbType = QString::fromLatin1(c.db);
        ASSERT_TRUE(reader.Open(0, &input, &prof, false));
        ASSERT_TRUE(reader.FindStreams(true));
        ASSERT_TRUE(reader.OpenVideoDecoder());
        // Succeeds in the failing rows too: the preamble lies in the sample data, so Dolby E is
        // noticed only while packets are read.
        ASSERT_TRUE(reader.InitAudio()) << c.name << ": " << reader.m_errorText.toStdString();
        const Drained d = drain(reader);
        if (!c.ok) {
            EXPECT_EQ(d.result, -1) << c.name;
            if (*c.text) {
                EXPECT_EQ(d.error, QString::fromLatin1(c.text)) << c.name;
            } else {
                EXPECT_TRUE(d.error.startsWith(QStringLiteral("Error: Dolby E 16 bits is only supported")) ||
                    d.error.startsWith(QStringLiteral("Error: Only Dolby E 16 bits")))
                    << c.name << ": " << d.error.toStdString();
            }
        } else {
            EXPECT_EQ(d.result, 0) << c.name << ": " << d.error.toStdString();
            EXPECT_EQ(reader.m_media.audio_type, c.type) << c.name;
            // The type found while reading has to reach the tracks of every record, not only the
            // reader's media information.
            for (int i = 0; i < CMediaFile::kMaxStreams; ++i)
                for (const CAudioTrack &t : reader.GetStream(i)->m_tracks)
                    EXPECT_EQ(t.m_dubTrack.type, c.type) << c.name;
            // The samples come through unchanged, big-endian for Korvel.
            ASSERT_EQ(d.audio.size(), 1u);
            const QByteArray got = d.audio.begin()->second;
            ASSERT_GE(got.size(), 1000);
            // Compares the high byte of each sample, which is first in the big-endian output and
            // second in the little-endian source. The first 500 samples include the preamble at
            // 100 to 105.
            for (int k = 0; k < 500; ++k)
                ASSERT_EQ(got[2 * k], raw[2 * k + 1]) << c.name << " sample " << k;
        }
        reader.CloseCodecs();
        reader.Close();
    }
}

} // namespace

namespace
{

// 16-bit pictures go to the picture library: one video record, the size
// from the picture, and nothing written next to the pictures.
TEST(PictureFolder, ExtendedPicturesAreDiscovered)
{
    // 16-bit TIFF and 10-bit DPX scans go to the picture library.
    struct Case {
        // `pattern` names the files FFmpeg writes and `first` is the one the input points to;
        // numbering starts at 7 for both.
        const char *pattern, *first, *pixelFormat;
    } cases[] = {{"deep_%04d.tif", "deep_0007.tif", "rgb48le"}, {"scan_%04d.dpx", "scan_0007.dpx", "gbrp10le"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.first);
        QTemporaryDir dir;
        ASSERT_TRUE(tavrel::test::ffmpegOrFail({"-f", "lavfi", "-i", "testsrc=size=40x30:rate=25", "-frames:v", "3",
            "-pix_fmt", QLatin1String(c.pixelFormat), "-start_number", "7", dir.filePath(QLatin1String(c.pattern))}));
        const QStringList before = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
        CMyInputSource input(dir.path(), false, QString());
        input.type = QStringLiteral("Picture folder");
        PictureSequence &ps = input.pictureSequence;
        ps.firstPictureFileName = dir.filePath(QLatin1String(c.first));
        // Both extensions have three letters, so "0007.tif" and "0007.dpx" are each 8 characters
        // and one offset serves both rows.
        ps.firstPicturePosDigit = ps.firstPictureFileName.size() - 8;
        ps.pictureNbDigit = 4;
        ps.firstPictureNumber = 7;
        ps.lastPictureNumber = 9;
        CProfile prof = profile("MPEG2");
        CMediaFile reader;
        ASSERT_TRUE(reader.Open(0, &input, &prof, false)) << reader.m_errorText.toStdString();
        EXPECT_TRUE(reader.m_bExtendedPictures);
        // FFmpeg's demuxer is not used for these pictures, so no input context may exist even
        // though Open() succeeded.
        EXPECT_EQ(reader.m_pVideoInput, nullptr);
        EXPECT_EQ(reader.m_firstPicture, 7);
        EXPECT_EQ(reader.m_lastPicture, 9);
        ASSERT_TRUE(reader.FindStreams(true)) << reader.m_errorText.toStdString();
        CStream *video = reader.GetVideoStream();
        ASSERT_NE(video, nullptr);
        // The input lists no streams here, so the single video record has to come from the folder
        // itself.
        EXPECT_EQ(reader.m_nbStreams, 1);
        EXPECT_EQ(reader.m_media.video_width, 40);
        EXPECT_EQ(reader.m_media.video_height, 30);
        // Has to succeed without an FFmpeg input, so callers can run the same steps for both kinds
        // of picture folder.
        EXPECT_TRUE(reader.OpenVideoDecoder());
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files, QDir::Name), before);
        reader.Close();
    }
}

} // namespace

} // namespace localfile_test_unit
