/*
 * Checks the step that fills up the audio of a clip with silence until it is as long as the video.
 * Each test puts a conversion engine into the state the frame loop would leave: reader 0 is
 * described by setReader, the frame counters are written directly and the output files are opened
 * by the test. Then completeAudio(0) runs, and the test looks at the counters, the error text and
 * the files. Korvel clips get a raw data file with an index beside it, the other padded types an
 * MXF track. Files must be closed before they are read back.
 */
#include "audiofixture.h"

namespace audiocomplete_test_unit {

using namespace cvD_test;

namespace
{

// Input 0 as the frame loop leaves it: what the completion reads of the
// reader is set directly.
void setReader(CMediaConvert &e, const char *dbType, const char *rate, int channels, int audioType = 1,
    bool hasAudio = true)
{
    // Only reader 0 is described, even in the tests with two inputs. In the tables below, silence
    // is added for audio type 1 and not for type 2.
    CMediaFile &r = e.m_reader[0];
    r.m_dbType = QString::fromLatin1(dbType);
    r.m_source.frameRateText = QString::fromLatin1(rate);
    r.m_bHasAudio = hasAudio;
    r.m_media.audio_tracks = channels;
    r.m_media.audio_type = audioType;
}

// The two frame counters are the state before the call. The sizes list has one entry per frame to
// be added, so an empty list means that nothing may change.
struct KorvelCase {
    const char *name;
    const char *rate;
    int channels, audioType;
    bool hasAudio, noExtraFiles;
    int audioFrames, videoFrames;
    std::vector<int> sizes; // bytes of each frame added, without padding
};

class KorvelCompletion : public ::testing::TestWithParam<KorvelCase> {};

// Raw silence padded to 16 bytes per frame; index entries carry the unpadded
// sizes and continue the offsets of the frames before.
TEST_P(KorvelCompletion, SilenceAndIndex)
{
    const KorvelCase &c = GetParam();
    AudioRig rig(c.noExtraFiles);
    CMediaConvert &e = *rig.engine;
    setReader(e, "Korvel", c.rate, c.channels, c.audioType, c.hasAudio);
    ASSERT_TRUE(e.m_audioFile.OpenWrite(FILE_DATA, rig.path("a.dat")));
    ASSERT_TRUE(e.m_audioIndexFile.OpenWrite(FILE_INDEX, rig.path("a.idx")));
    // A start other than zero shows that the index offsets carry on from the engine's running
    // offset and are not taken from the file, which is empty here.
    const qint64 start = 4096;
    e.m_audioFrames = c.audioFrames;
    e.m_videoFrames = c.videoFrames;
    e.m_audioOffset = start;
    ASSERT_TRUE(e.completeAudio(0)) << e.m_errorText.toStdString();
    EXPECT_TRUE(e.m_errorText.isEmpty());
    ASSERT_TRUE(e.m_audioFile.Close());
    ASSERT_TRUE(e.m_audioIndexFile.Close());

    const int frames = int(c.sizes.size());
    // With nothing to add the counter stays as it was: 12 audio frames against 10 of video are not
    // cut back to 10.
    EXPECT_EQ(e.m_audioFrames, frames ? c.videoFrames : c.audioFrames);
    qint64 total = 0;
    // Rounds up to a multiple of 16, so 9612 and 9606 both take 9616 bytes, 6408 takes 6416, and
    // 7680 and 0 stay as they are.
    for (int b : c.sizes)
        total += (b + 15) / 16 * 16;
    const QByteArray data = tavrel::test::readAll(rig.path("a.dat"));
    EXPECT_EQ(data.size(), total);
    EXPECT_EQ(data.count('\0'), data.size());
    EXPECT_EQ(e.m_audioOffset, start + total);

    const std::vector<StoredEntry> entries = storedEntries(rig.path("a.idx"));
    // With extra files switched off, the silence is still written to the data file but the index
    // stays empty.
    if (c.noExtraFiles || !frames) {
        EXPECT_TRUE(entries.empty());
        return;
    }
    // An entry's place in the index is its frame number. Starting at frame 7 and adding three
    // gives ten entries, of which the last three are checked.
    ASSERT_EQ(int(entries.size()), c.audioFrames + frames);
    quint64 offset = quint64(start);
    for (int k = 0; k < frames; ++k) {
        const StoredEntry &en = entries[size_t(c.audioFrames + k)];
        EXPECT_EQ(en.offset, offset) << k;
        EXPECT_EQ(en.number, quint32(c.audioFrames + k));
        EXPECT_EQ(en.size, quint32(c.sizes[size_t(k)])) << k;
        EXPECT_EQ(en.flags[0], 1);
        EXPECT_EQ(en.flags[1] | en.flags[2] | en.flags[3], 0);
        EXPECT_EQ(en.tail, 0u);
        // The offset moves on by the padded size. "StereoAt25" gives 4096, 11776 and 19456. A
        // frame of size 0 still has its entry and shares its offset with the frame after it.
        offset += quint64((c.sizes[size_t(k)] + 15) / 16 * 16);
    }
}

// The sizes are samples times channels times 2 bytes: 7680 is 1920 x 2 x 2, while 9612 and 9606
// are 1602 and 1601 samples of 3 channels. The two alternate because 29.97 does not divide evenly:
// five frames hold 8008 samples. At 59.94 every second frame carries no audio.
INSTANTIATE_TEST_SUITE_P(Cases, KorvelCompletion,
    ::testing::Values(
        KorvelCase{"StereoAt25", "25.00", 2, 1, true, false, 7, 10, {7680, 7680, 7680}},
        KorvelCase{"ThreeChannelsAt2997", "29.97", 3, 1, true, false, 0, 5, {9612, 9606, 9612, 9606, 9612}},
        KorvelCase{"StereoAt5994", "59.94", 2, 1, true, false, 0, 5, {6400, 0, 6408, 0, 6408}},
        KorvelCase{"NoExtraFiles", "29.97", 3, 1, true, true, 0, 3, {9612, 9606, 9612}},
        KorvelCase{"Ac3NotPadded", "25.00", 2, 2, true, false, 3, 10, {}},
        KorvelCase{"NoAudio", "25.00", 2, 1, false, false, 0, 10, {}},
        KorvelCase{"AudioAlreadyLonger", "25.00", 2, 1, true, false, 12, 10, {}}),
    [](const ::testing::TestParamInfo<KorvelCase> &i) { return std::string(i.param.name); });

// The rate text describes the reader, while rateNum and rateDen go into the track file. The two
// differ when 23.98 is played at 24. The want fields describe the finished track, not the input.
struct MxfCase {
    const char *name;
    const char *dbType;
    const char *rate;
    int rateNum, rateDen;
    int channels, streamType;
    bool play2398At24;
    int inputs;
    int videoFrames;
    int wantFrames, wantChannels, wantBytesPerSample, wantSamples;
    qint64 wantOffset;
};

class MxfCompletion : public ::testing::TestWithParam<MxfCase> {};

// Silent frames in the PCM track file up to the video length; FFmpeg reads
// the track back.
TEST_P(MxfCompletion, SilentFramesInTheTrackFile)
{
    const MxfCase &c = GetParam();
    AudioRig rig;
    CMediaConvert &e = *rig.engine;
    // An empty second input is enough, as it just has to be in the list to stand for the other
    // eye.
    CMyInputSource second(QString(), false, QString());
    if (c.inputs == 2)
        rig.inputs.append(&second);
    setReader(e, c.dbType, c.rate, c.channels);
    // The choice to play 23.98 at 24 reaches the reader through the profile. With it a frame has
    // 48000 / 24 = 2000 samples, without it 2002.
    rig.profile.m_import2398At24 = c.play2398At24;
    e.m_reader[0].m_pProfile = &rig.profile;
    KrvMedia m{};
    m.frame_rate_num = c.rateNum;
    m.frame_rate_den = c.rateDen;
    m.stream_type = c.streamType;
    m.audio_tracks = c.channels;
    ASSERT_TRUE(e.m_audioFile.OpenWrite(FILE_MXF_PCM_JP2K, rig.path("a.mxf"), &m, 0, 0, &m))
        << e.m_audioFile.LastError().toStdString();
    // The audio counter is left at its start, so the whole track consists of silence.
    e.m_videoFrames = c.videoFrames;
    ASSERT_TRUE(e.completeAudio(0)) << e.m_errorText.toStdString();
    EXPECT_EQ(e.m_audioFrames, c.wantFrames);
    EXPECT_EQ(e.m_audioOffset, c.wantOffset);
    ASSERT_TRUE(e.m_audioFile.Close()) << e.m_audioFile.LastError().toStdString();

    MyFile back;
    ASSERT_TRUE(back.Open(FILE_MXF_PCM, rig.path("a.mxf")));
    ASSERT_NE(back.GetAudioDescriptor(), nullptr);
    EXPECT_EQ(back.GetAudioDescriptor()->ChannelCount, uint32_t(c.wantChannels));
    EXPECT_EQ(back.GetAudioDescriptor()->ContainerDuration, uint32_t(c.wantFrames));
    // The track is decoded to its own sample width, so the byte count can be compared directly.
    // For five channels stored as six that is 6 frames x 2000 samples x 6 channels x 3 bytes =
    // 216000.
    const char *format = c.wantBytesPerSample == 3 ? "s24le" : "s16le";
    const QByteArray pcm = mediafiletest::ffmpegOut({"-i", rig.path("a.mxf"), "-map", "0:a", "-c:a",
        c.wantBytesPerSample == 3 ? "pcm_s24le" : "pcm_s16le", "-f", format, "-"});
    EXPECT_EQ(pcm.size(), qsizetype(c.wantFrames) * c.wantSamples * c.wantChannels * c.wantBytesPerSample);
    EXPECT_EQ(pcm.count('\0'), pcm.size());
}

// The Z4_HD and QRT rows store two channels as eight with 16 bits, so a frame takes 1920 x 8 x 2 =
// 30720 bytes and the offset grows by that much. In the 24-bit rows the offset stays at 0.
INSTANTIATE_TEST_SUITE_P(Cases, MxfCompletion,
    ::testing::Values(
        // 23.98 played at 24: frames of 2000 samples, 5 channels stored as 6.
        MxfCase{"DcpFiveChannels2398At24", "DCP/PLX", "23.98", 24, 1, 5, 11, true, 1, 6, 6, 6, 3, 2000, 0},
        // Two eyes in the video track: one audio frame per pair.
        MxfCase{"DcpThreeD", "DCP/PLX", "24.00", 24, 1, 2, 11, false, 2, 20, 10, 2, 3, 2000, 0},
        // 2002 samples of 16 channels need 96096 bytes, more than the zero buffer.
        MxfCase{"VestalineSixteenChannels2398", "Vestaline", "23.98", 24000, 1001, 16, 11, false, 1, 3, 3, 16, 3, 2002, 0},
        MxfCase{"Z4HdAt25", "Z4_HD", "25.00", 25, 1, 2, 10, false, 1, 4, 4, 8, 2, 1920, 4 * 30720},
        MxfCase{"QrtThreeDInputs", "QRT", "25.00", 25, 1, 2, 10, false, 2, 6, 3, 8, 2, 1920, 3 * 30720}),
    [](const ::testing::TestParamInfo<MxfCase> &i) { return std::string(i.param.name); });

// A 3D clip of one input (a unit clip or an MXF clip) has its eyes under
// consecutive frame numbers: the Z4 audio follows the pairs.
TEST(Z4Completion, OneInputThreeDClip)
{
    // Eight video frames make four audio frames only if dual3d is set and the source type is 2 or
    // 3. With source type 0 the flag has no effect, and without the flag type 3 keeps all eight.
    struct Case {
        const char *file;
        int sourceType, dual3d, want;
    } cases[] = {{"tcp://10.0.0.5/clip", 2, 1, 4}, {"/media/clip.mxf", 3, 1, 4}, {"/media/clip.mxf", 3, 0, 8},
        {"/media/clip.mov", 0, 1, 8}};
    for (const Case &c : cases) {
        AudioRig rig;
        CMediaConvert &e = *rig.engine;
        setReader(e, "Z4_HD", "25.00", 2);
        e.m_reader[0].m_source.file = QString::fromLatin1(c.file);
        e.m_reader[0].m_sourceType = c.sourceType;
        e.m_reader[0].m_media.dual3d = c.dual3d;
        KrvMedia m{};
        m.frame_rate_num = 25;
        m.frame_rate_den = 1;
        m.stream_type = 10;
        m.audio_tracks = 2;
        ASSERT_TRUE(e.m_audioFile.OpenWrite(FILE_MXF_PCM_JP2K, rig.path("a.mxf"), &m, 0, 0, &m));
        e.m_videoFrames = 8;
        ASSERT_TRUE(e.completeAudio(0));
        EXPECT_EQ(e.m_audioFrames, c.want) << c.file << " " << c.dual3d;
        ASSERT_TRUE(e.m_audioFile.Close());
    }
}

// No output file is opened here. The call must succeed without one and leave the counter at 0
// despite ten video frames.
TEST(AudioCompletion, Z4UncompressedNeedsNothing)
{
    AudioRig rig;
    setReader(*rig.engine, "Z4_UNCOMPRESSED", "25.00", 2);
    rig.engine->m_videoFrames = 10;
    EXPECT_TRUE(rig.engine->completeAudio(0));
    EXPECT_EQ(rig.engine->m_audioFrames, 0);
}

TEST(AudioCompletion, WriteFailures)
{
    {
        // The raw audio file was never opened.
        AudioRig rig;
        setReader(*rig.engine, "Korvel", "25.00", 2);
        rig.engine->m_videoFrames = 2;
        EXPECT_FALSE(rig.engine->completeAudio(0));
        EXPECT_FALSE(rig.engine->m_errorText.isEmpty());
        // The file's own text is passed on unchanged, and the frame that failed is not counted.
        EXPECT_EQ(rig.engine->m_errorText, rig.engine->m_audioFile.LastError());
        EXPECT_EQ(rig.engine->m_audioFrames, 0);
    }
    {
        // The index file was never opened: its text and the frame number.
        AudioRig rig;
        CMediaConvert &e = *rig.engine;
        setReader(e, "Korvel", "25.00", 2);
        ASSERT_TRUE(e.m_audioFile.OpenWrite(FILE_DATA, rig.path("a.dat")));
        // Seven frames, 0 to 6, are already there, so the first one added has number 7. Its data
        // is written, the index entry then fails, and the text names that frame.
        e.m_audioFrames = 7;
        e.m_videoFrames = 9;
        EXPECT_FALSE(e.completeAudio(0));
        const QString indexError = e.m_audioIndexFile.LastError();
        EXPECT_FALSE(indexError.isEmpty());
        EXPECT_EQ(e.m_errorText, indexError + QStringLiteral(" (last audio frame 7)"));
        ASSERT_TRUE(e.m_audioFile.Close());
    }
    for (const char *type : {"DCP/PLX", "Z4_HD"}) {
        // No track file to write to: the file says nothing, the failure
        // still carries a text.
        AudioRig rig;
        setReader(*rig.engine, type, "25.00", 2);
        rig.engine->m_videoFrames = 2;
        EXPECT_FALSE(rig.engine->completeAudio(0)) << type;
        EXPECT_TRUE(rig.engine->m_errorText.startsWith(QStringLiteral("Error: "))) << type;
        // A frame that could not be written must not be counted for these types either.
        EXPECT_EQ(rig.engine->m_audioFrames, 0) << type;
    }
}

} // namespace

} // namespace audiocomplete_test_unit
