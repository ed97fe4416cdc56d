/*
 * Checks the audio data and index entries the import engine writes by rebuilding the expected
 * bytes and comparing them whole. A typical test makes a tone file with FFmpeg, opens it as input
 * 0 of a rig, opens the engine's output files and writes one picture's audio at a time. The audio
 * outputs are closed before they are read back, so that sizes and contents are final. The last
 * tests use no source file: they fill a reader by hand and call the Korvel writer directly. Each
 * test builds its own rig, so no state passes between them.
 */
#include "audiofixture.h"

namespace audiowriters_test_unit {

using namespace cvD_test;

namespace
{

// Stands for padding and for silent samples in the expected data. A count of 0 gives an empty
// array, so frames that need no padding can add it without a special case.
QByteArray zeros(int n)
{
    return QByteArray(n, '\0');
}

int roundUp16(int n)
{
    // Integer division drops the remainder, so adding 15 first rounds up: 8008 becomes 8023 / 16 =
    // 501, times 16 = 8016. Exact multiples such as 6400 stay as they are, and 0 stays 0.
    return (n + 15) / 16 * 16;
}

// The sample list drives the whole test: its length is the number of pictures written, and its
// values give both the expected data and the expected entry sizes.
struct CadenceCase {
    const char *name;
    const char *rate;
    std::vector<int> samples; // per video frame, from the Korvel cadence table
};

class KorvelPcm : public ::testing::TestWithParam<CadenceCase> {};

// Raw 16-bit audio with its .idx: each frame's samples, zero padding to 16
// bytes, entries with the unpadded size; frames without samples get an empty
// entry and no data.
TEST_P(KorvelPcm, CadenceAndPadding)
{
    const CadenceCase &c = GetParam();
    AudioRig rig;
    const QString src = rig.path("tone.wav");
    // One second holds 48000 samples, more than the longest list below uses (19219), so the
    // expected data is never cut short. The two channels carry different tones, so swapped
    // channels would show.
    ASSERT_TRUE(tavrel::test::ffmpegOrFail(toneArgs(2, "1") + QStringList{"-c:a", "pcm_s16le", src}));
    // Korvel clips keep their samples big-endian.
    const QByteArray truth = mediafiletest::ffmpegOut({"-i", src, "-f", "s16be", "-"});
    ASSERT_TRUE(rig.open(src, QStringLiteral("Korvel"), QString::fromLatin1(c.rate)));
    CMediaConvert &e = *rig.engine;
    ASSERT_TRUE(e.m_audioFile.OpenWrite(FILE_DATA, rig.path("a.dat")));
    ASSERT_TRUE(e.m_audioIndexFile.OpenWrite(FILE_INDEX, rig.path("a.idx")));
    // The writer is called for pictures with 0 samples too and must return 1 for them as well,
    // because they still need their index entry.
    for (size_t k = 0; k < c.samples.size(); ++k)
        ASSERT_EQ(rig.writeFrame(), 1) << "frame " << k << ": " << e.m_errorText.toStdString();
    ASSERT_TRUE(e.m_audioFile.Close());
    ASSERT_TRUE(e.m_audioIndexFile.Close());

    QByteArray want;
    int used = 0;
    // A stereo 16-bit sample takes 4 bytes, so 1601 samples are 6404 bytes plus 12 of padding. The
    // read position moves by the unpadded size only, since padding exists in the output and not in
    // the source.
    for (int s : c.samples) {
        want += truth.mid(used, s * 4) + zeros(roundUp16(s * 4) - s * 4);
        used += s * 4;
    }
    const QByteArray got = tavrel::test::readAll(rig.path("a.dat"));
    // The size is compared on its own because it prints a useful number on failure. The contents
    // are compared inside EXPECT_TRUE, which keeps whole audio buffers out of the test log.
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
    const std::vector<StoredEntry> entries = storedEntries(rig.path("a.idx"));
    ASSERT_EQ(entries.size(), c.samples.size());
    // Offsets add up the padded sizes while the entries hold the unpadded ones: after a first
    // frame of 8008 bytes the second entry starts at 8016. An empty entry leaves the offset alone,
    // so it shares it with the next entry.
    quint64 offset = 0;
    for (size_t k = 0; k < entries.size(); ++k) {
        const int bytes = c.samples[k] * 4;
        EXPECT_EQ(entries[k].offset, offset) << k;
        EXPECT_EQ(entries[k].number, k);
        EXPECT_EQ(entries[k].size, quint32(bytes)) << k;
        EXPECT_EQ(entries[k].flags[0], 1);
        EXPECT_EQ(entries[k].flags[1] | entries[k].flags[2] | entries[k].flags[3], 0);
        EXPECT_EQ(entries[k].tail, 0u);
        offset += quint64(roundUp16(bytes));
    }
    // The engine's running offset must end at the end of the padded data, and its frame counter
    // includes the pictures that had no samples.
    EXPECT_EQ(e.m_audioOffset, qint64(offset));
    EXPECT_EQ(e.m_audioFrames, int(c.samples.size()));
}

// At 48000 Hz a 29.97 picture lasts 1601.6 samples, so five pictures take 8008. At 59.94 the audio
// of two pictures sits in the first of them, and ten pictures take the same 8008. The name field
// becomes the test's suffix, so it must be unique and hold no dots or spaces.
INSTANTIATE_TEST_SUITE_P(Rates, KorvelPcm,
    ::testing::Values(
        CadenceCase{"Film2398", "23.98", {2002, 2002, 2002, 2002, 2002}},
        CadenceCase{"Pal25", "25.00", {1920, 1920, 1920, 1920, 1920}},
        CadenceCase{"NtscThirty", "29.97", {1602, 1601, 1602, 1601, 1602, 1602, 1601, 1602, 1601, 1602, 1602, 1601}},
        CadenceCase{"NtscSixty", "59.94", {1600, 0, 1602, 0, 1602, 0, 1602, 0, 1602, 0, 1600, 0, 1602, 0}}),
    [](const ::testing::TestParamInfo<CadenceCase> &i) { return std::string(i.param.name); });

// Integer-rate material played at the NTSC rate: each frame is lengthened to
// the output cadence by repeating its last bytes, and is not padded.
TEST(KorvelPcmStretch, FramesLengthenedToTheOutputCadence)
{
    // The read field is the number of samples taken from the source for each picture, and written
    // holds the longer counts expected in the output.
    struct Case {
        const char *source, *output;
        int read;
        std::vector<int> written;
    } cases[] = {
        {"24.00", "23.98", 2000, {2002, 2002, 2002, 2002}},
        {"30.00", "29.97", 1600, {1602, 1601, 1602, 1601, 1602, 1602}},
    };
    for (const Case &c : cases) {
        AudioRig rig;
        // Set before open(), which hands the profile to the reader.
        rig.profile.m_importIntegerRatesAsNtsc = true;
        const QString src = rig.path("tone.wav");
        ASSERT_TRUE(tavrel::test::ffmpegOrFail(toneArgs(2, "1") + QStringList{"-c:a", "pcm_s16le", src}));
        const QByteArray truth = mediafiletest::ffmpegOut({"-i", src, "-f", "s16be", "-"});
        ASSERT_TRUE(rig.open(src, QStringLiteral("Korvel"), QString::fromLatin1(c.source)));
        // From here the two rates differ: open() stored the source's rate text in m_source, and
        // this line sets the rate the output plays at.
        rig.engine->m_reader[0].m_frameRateText = QString::fromLatin1(c.output);
        CMediaConvert &e = *rig.engine;
        ASSERT_TRUE(e.m_audioFile.OpenWrite(FILE_DATA, rig.path("a.dat")));
        ASSERT_TRUE(e.m_audioIndexFile.OpenWrite(FILE_INDEX, rig.path("a.idx")));
        for (size_t k = 0; k < c.written.size(); ++k)
            ASSERT_EQ(rig.writeFrame(), 1) << c.source << " frame " << k << ": " << e.m_errorText.toStdString();
        ASSERT_TRUE(e.m_audioFile.Close());
        ASSERT_TRUE(e.m_audioIndexFile.Close());

        QByteArray want;
        for (size_t k = 0; k < c.written.size(); ++k) {
            // Each picture starts at a multiple of the source's own frame size, 8000 bytes at
            // 24.00. The repeated bytes are extra output and use up no source samples.
            const QByteArray frame = truth.mid(qsizetype(k) * c.read * 4, c.read * 4);
            // From 2000 to 2002 samples, the last 8 bytes (two stereo samples) are repeated; from
            // 1600 to 1601 only the last 4.
            want += frame + frame.right((c.written[k] - c.read) * 4);
        }
        EXPECT_TRUE(tavrel::test::readAll(rig.path("a.dat")) == want) << c.source;
        const std::vector<StoredEntry> entries = storedEntries(rig.path("a.idx"));
        ASSERT_EQ(entries.size(), c.written.size());
        // Without padding the offsets grow by the exact sizes, so the second entry of the first
        // case lies at 8008 and not at 8016.
        quint64 offset = 0;
        for (size_t k = 0; k < entries.size(); ++k) {
            EXPECT_EQ(entries[k].offset, offset) << c.source << " " << k;
            EXPECT_EQ(entries[k].size, quint32(c.written[k] * 4)) << c.source << " " << k;
            offset += quint64(c.written[k] * 4);
        }
    }
}

// AC-3 passes through unchanged; an index entry covers the AC-3 frames that
// keep the audio in step with the 29.97 pictures, now and then two.
TEST(KorvelAc3, FramesPackedIntoIndexEntries)
{
    AudioRig rig;
    const QString src = rig.path("sound.ac3");
    ASSERT_TRUE(tavrel::test::ffmpegOrFail(toneArgs(2, "2") + QStringList{"-c:a", "ac3", "-b:a", "192k", src}));
    const QByteArray stream = tavrel::test::readAll(src);
    // 192000 bits per second over 1536 samples at 48000 Hz are 6144 bits, which is 768 bytes. This
    // holds only for the bit rate passed to FFmpeg above.
    const int frameBytes = 192000 * 1536 / 48000 / 8; // 768
    ASSERT_TRUE(rig.open(src, QStringLiteral("Korvel"), QStringLiteral("29.97")));
    CMediaConvert &e = *rig.engine;
    ASSERT_EQ(e.m_reader[0].m_media.audio_type, 2);
    ASSERT_TRUE(e.m_audioFile.OpenWrite(FILE_DATA, rig.path("a.dat")));
    ASSERT_TRUE(e.m_audioIndexFile.OpenWrite(FILE_INDEX, rig.path("a.idx")));
    const int videoFrames = 45;
    // The loop runs on the engine's own counter, which must grow by one for each entry whether
    // that entry holds one AC-3 frame or two.
    while (e.m_audioFrames < videoFrames)
        ASSERT_EQ(rig.writeFrame(), 1) << e.m_errorText.toStdString();
    ASSERT_TRUE(e.m_audioFile.Close());
    ASSERT_TRUE(e.m_audioIndexFile.Close());

    const std::vector<StoredEntry> entries = storedEntries(rig.path("a.idx"));
    ASSERT_EQ(int(entries.size()), videoFrames);
    // Five pictures at 29.97 need 8008 samples, the same average of 1601.6 as in the PCM cases.
    static const int cycle[5] = {1602, 1601, 1602, 1601, 1602};
    qint64 due = 0, supplied = 0;
    quint64 offset = 0;
    int doubles = 0;
    for (int k = 0; k < videoFrames; ++k) {
        const StoredEntry &en = entries[size_t(k)];
        EXPECT_EQ(en.number, quint32(k));
        EXPECT_EQ(en.offset, offset) << k;
        // This stops the test at a bad size, because the sums below rely on whole AC-3 frames.
        ASSERT_TRUE(en.size == quint32(frameBytes) || en.size == quint32(2 * frameBytes)) << k << ": " << en.size;
        doubles += en.size == quint32(2 * frameBytes) ? 1 : 0;
        offset += en.size; // 768-byte frames need no padding
        due += cycle[k % 5];
        supplied += 1536 * qint64(en.size / quint32(frameBytes));
        // A single AC-3 frame falls about 66 samples short of a picture. With single frames only,
        // the gap would be 1509 after 23 entries and 1574 after 24, over the limit, so a double
        // must come by then.
        EXPECT_LE(std::abs(due - supplied), 1536) << "audio out of step at frame " << k;
    }
    // The 45 pictures need 72072 samples, or 46.9 AC-3 frames. One double would still pass the
    // limit above with a gap of 1416, so two are asked for here.
    EXPECT_GE(doubles, 2);
    const QByteArray got = tavrel::test::readAll(rig.path("a.dat"));
    ASSERT_EQ(quint64(got.size()), offset);
    // Only the start of the source is compared, since two seconds of sound last longer than 45
    // pictures.
    EXPECT_TRUE(got == stream.left(got.size())) << "AC-3 frames passed through unchanged";
    EXPECT_EQ(e.m_audioOffset, qint64(offset));

    // FFmpeg decodes the written AC-3 data.
    const QByteArray pcm = mediafiletest::ffmpegOut({"-f", "ac3", "-i", rig.path("a.dat"), "-f", "s16le", "-"});
    // Each AC-3 frame must decode to 1536 stereo samples of 4 bytes, so a frame that was cut or
    // lost would make the output shorter.
    EXPECT_EQ(pcm.size(), qsizetype(offset / frameBytes) * 1536 * 4);
}

TEST(KorvelAc3, TimeStretchingRefused)
{
    AudioRig rig;
    rig.profile.m_importIntegerRatesAsNtsc = true;
    const QString src = rig.path("sound.ac3");
    ASSERT_TRUE(tavrel::test::ffmpegOrFail(toneArgs(2, "0.5") + QStringList{"-c:a", "ac3", src}));
    ASSERT_TRUE(rig.open(src, QStringLiteral("Korvel"), QStringLiteral("30.00")));
    CMediaConvert &e = *rig.engine;
    ASSERT_TRUE(e.m_audioFile.OpenWrite(FILE_DATA, rig.path("a.dat")));
    // The -1 has to come from ProcessAudio, because the other ways writeFrame() returns -1 also
    // record a test failure.
    EXPECT_EQ(rig.writeFrame(), -1);
    EXPECT_EQ(e.m_errorText, QStringLiteral("Error: Time stretching is not supported for AC3 audio channels"));
    ASSERT_TRUE(e.m_audioFile.Close());
    // The refusal must come before any data is written.
    EXPECT_EQ(QFileInfo(rig.path("a.dat")).size(), 0);
}

// Cinema clips: one frame of 24-bit samples per picture, the channel count
// raised to even with a silent channel; FFmpeg reads the track file back.
TEST(MxfAudio, TwentyFourBitFramesWithEvenChannels)
{
    // The samples field is per channel and picture: 48000 / 24 = 2000 and 48000 / 25 = 1920. Half
    // a second of tone covers both cases, which use 12000 and 9600 samples.
    struct Case {
        int channels;
        const char *rate;
        int num, den, samples, frames;
    } cases[] = {{5, "24.00", 24, 1, 2000, 6}, {2, "25.00", 25, 1, 1920, 5}};
    for (const Case &c : cases) {
        AudioRig rig;
        const QString src = rig.path("tone.wav");
        ASSERT_TRUE(tavrel::test::ffmpegOrFail(toneArgs(c.channels, "0.5") + QStringList{"-c:a", "pcm_s16le", src}));
        const QByteArray truth = mediafiletest::ffmpegOut({"-i", src, "-f", "s16le", "-"});
        ASSERT_TRUE(rig.open(src, QStringLiteral("DCP/PLX"), QString::fromLatin1(c.rate)));
        CMediaConvert &e = *rig.engine;
        KrvMedia m{};
        m.frame_rate_num = c.num;
        m.frame_rate_den = c.den;
        m.stream_type = 11;
        // The description carries the source's own count, 5 in the first case. Raising it to 6 is
        // left to the writing side and checked below.
        m.audio_tracks = c.channels;
        ASSERT_TRUE(e.m_audioFile.OpenWrite(FILE_MXF_PCM_JP2K, rig.path("a.mxf"), &m, 0, 0, &m))
            << e.m_audioFile.LastError().toStdString();
        for (int k = 0; k < c.frames; ++k)
            ASSERT_EQ(rig.writeFrame(), 1) << e.m_errorText.toStdString();
        ASSERT_TRUE(e.m_audioFile.Close()) << e.m_audioFile.LastError().toStdString();

        const int even = c.channels + (c.channels & 1);
        QByteArray want;
        const int total = c.samples * c.frames;
        for (int s = 0; s < total; ++s)
            for (int ch = 0; ch < even; ++ch) {
                // A 16-bit sample becomes a little-endian 24-bit one by a zero byte in front: 34
                // 12 turns into 00 34 12. The added channel comes last in each sample group and is
                // all zeros.
                want.append('\0');
                want += ch < c.channels ? truth.mid((qsizetype(s) * c.channels + ch) * 2, 2) : zeros(2);
            }
        const QByteArray got = mediafiletest::ffmpegOut(
            {"-i", rig.path("a.mxf"), "-map", "0:a", "-c:a", "pcm_s24le", "-f", "s24le", "-"});
        EXPECT_EQ(got.size(), want.size()) << c.channels << " channels";
        EXPECT_TRUE(got == want) << c.channels << " channels";
        MyFile back;
        ASSERT_TRUE(back.Open(FILE_MXF_PCM, rig.path("a.mxf")));
        ASSERT_NE(back.GetAudioDescriptor(), nullptr);
        EXPECT_EQ(back.GetAudioDescriptor()->ChannelCount, uint32_t(even));
        // The duration counts pictures and not samples, so the first case expects 6 and not 12000.
        EXPECT_EQ(back.GetAudioDescriptor()->ContainerDuration, uint32_t(c.frames));
    }
}

TEST(ProcessAudio, DispatchByDatabaseType)
{
    AudioRig rig;
    const QString src = rig.path("tone.wav");
    ASSERT_TRUE(tavrel::test::ffmpegOrFail(toneArgs(2, "0.2") + QStringList{"-c:a", "pcm_s16le", src}));
    for (const char *type : {"Z4_UNCOMPRESSED", "Z4_HD", "QRT"}) {
        ASSERT_TRUE(rig.open(src, QString::fromLatin1(type), QStringLiteral("25.00")));
        // No output file is open and no packet has been read. For these types the call must
        // succeed without writing, and the frame counter must stay at 0.
        EXPECT_EQ(rig.engine->ProcessAudio(&rig.engine->m_reader[0]), 1) << type;
        EXPECT_EQ(rig.engine->m_audioFrames, 0) << type;
        rig.engine->m_reader[0].Close();
    }
    // A reader that serves no input of the job.
    EXPECT_EQ(rig.engine->ProcessAudio(&rig.engine->m_reader[1]), -1);
    EXPECT_EQ(rig.engine->m_errorText, QStringLiteral("Error: Failed to find mediafile ProcessAudio() function"));
    // Cleared so that the next check cannot pass on the text left by the call before.
    rig.engine->m_errorText.clear();
    EXPECT_EQ(rig.engine->ProcessAudio(&rig.engine->m_mergeReader), -1);
    EXPECT_EQ(rig.engine->m_errorText, QStringLiteral("Error: Failed to find mediafile ProcessAudio() function"));
}

} // namespace

namespace
{

// An AC-3 stream record of input 0 with one queued frame of `bytes`.
CStream *queueAc3Frame(CMediaFile &reader, const QByteArray &bytes)
{
    // These fields are set by hand because no source is opened here; the writer finds the AC-3
    // stream through them.
    reader.m_dbType = QStringLiteral("Korvel");
    reader.m_source.frameRateText = QStringLiteral("29.97");
    reader.m_bHasAudio = true;
    reader.m_media.audio_type = 2;
    reader.m_media.audio_tracks = 2;
    CStream *s = reader.GetStream(reader.AddStream());
    s->m_streamIndex = 1;
    s->m_kind = 1;
    s->m_channels = 2;
    s->StorePacket(s->FindFreeSlot(), bytes.constData(), bytes.size(), 0, 0, false, false, false, true, nullptr,
        -1, 0);
    return s;
}

// The two AC-3 failures speak through the task's status report and log.
TEST(KorvelAc3, FailuresReportedOnTheTask)
{
    AudioRig rig;
    CMediaConvert &e = *rig.engine;
    CFullTask full;
    full.report = new CReport(rig.path("task.rep"), false);
    full.log = new CReport(rig.path("task.txt"), false);
    // The rig builds its engine without a task, so the task is attached here for the reports to
    // reach it.
    e.m_pTask = &full;

    // No AC-3 stream record: a status line with the status "Failed".
    CMediaFile &r = e.m_reader[0];
    r.m_dbType = QStringLiteral("Korvel");
    r.m_source.frameRateText = QStringLiteral("29.97");
    r.m_bHasAudio = true;
    r.m_media.audio_type = 2;
    EXPECT_EQ(e.writeKorvelAudio(0), -1);
    // A second report object on the same path reads back what the task's report stored.
    CReport report(rig.path("task.rep"));
    EXPECT_EQ(report.reportText(), QStringLiteral("Error: Failed to get AC3 stream"));
    EXPECT_EQ(report.status(), QStringLiteral("Failed"));

    // The frame cannot be written: the file's text goes to the log as an
    // error, the frame stays queued and nothing is counted.
    CStream *s = queueAc3Frame(r, QByteArray(768, 'a'));
    // No output file has been opened in this test, so the write fails although a frame is ready.
    EXPECT_EQ(e.writeKorvelAudio(0), -1);
    EXPECT_EQ(s->QueuedCount(), 1);
    EXPECT_EQ(e.m_audioFrames, 0);
    EXPECT_EQ(e.m_audioOffset, 0);
    const QByteArray log = tavrel::test::readAll(rig.path("task.txt"));
    EXPECT_TRUE(log.contains("Error: ")) << log.constData();
    // The task is a local declared after the rig and is destroyed first. The rig's destructor
    // still closes the engine's reader, so the engine must not keep the pointer.
    e.m_pTask = nullptr;
}

// No index entries with the no-extra-files flag; the data is written alike.
TEST(KorvelAudio, NoExtraFilesWritesNoEntries)
{
    AudioRig rig(true);
    CMediaConvert &e = *rig.engine;
    queueAc3Frame(e.m_reader[0], QByteArray(768, 'b'));
    ASSERT_TRUE(e.m_audioFile.OpenWrite(FILE_DATA, rig.path("a.dat")));
    // The index file is opened all the same, so an entry would have somewhere to go and the size 0
    // below shows that none was written.
    ASSERT_TRUE(e.m_audioIndexFile.OpenWrite(FILE_INDEX, rig.path("a.idx")));
    ASSERT_EQ(e.writeKorvelAudio(0), 1) << e.m_errorText.toStdString();
    ASSERT_TRUE(e.m_audioFile.Close());
    ASSERT_TRUE(e.m_audioIndexFile.Close());
    EXPECT_EQ(e.m_audioFrames, 1);
    EXPECT_TRUE(tavrel::test::readAll(rig.path("a.dat")) == QByteArray(768, 'b'));
    EXPECT_EQ(QFileInfo(rig.path("a.idx")).size(), 0);
}

} // namespace

} // namespace audiowriters_test_unit
