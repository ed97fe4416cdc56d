// Conversion of .MJ2/.Z4V containers into track files through their frame
// indexes: headers dropped, fields split by the first-field size, pictures
// counted in VIDEO_FRAMES, audio entries of size 0 skipped, the type 10
// channel-pair reorder, and the outside values refused.

#include "essencefixture_copy.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace indexconvert_test_unit {

using namespace copytest;
using namespace essencecopytest;
using tavrel::test::readAll;

namespace {

// Builds a small container and its frame index in a temporary folder, lets a bare CCopyThread
// convert them, and reads the resulting track back to compare pictures or sound units byte for
// byte. Each test first writes the container, then changes the returned entries as its case needs,
// and writes the index last, because the index is what steers the conversion. The KrvMedia record
// goes in with the number of the last frame and, for pictures, comes back with the number of the
// last picture. Return values are 1 for done, 0 for failed and -1 for cancelled.
class IndexConvert : public ::testing::Test
{
protected:
    // The job and the window are handed over as pointers, so both must outlive the worker's use of
    // them. The worker runs directly on the test's thread and is not started as a thread.
    void SetUp() override
    {
        worker.setParentWindow(&window);
        worker.setFullTask(&job.full);
        worker.m_totalSize = 1 << 30;
        container = dir.filePath(QStringLiteral("CLIP.MJ2"));
        dest = dir.filePath(QStringLiteral("clip.vid.mxf"));
    }
    // Picks log lines holding the exact text "Error: " with its colon, so a case name written to
    // the log, even one with the word ERROR in it, is not counted.
    QStringList errors() const { return job.log().filter(QStringLiteral("Error: ")); }

    QTemporaryDir dir;
    Job job;
    RecordingWindow window;
    CCopyThread worker;
    QString container, dest;
};

// Stands for the 8 bytes the conversion drops before each picture or field. The tag changes the
// fill byte, so frame 2 gets eight bytes of 0xF2, and a header left in the track would show up in
// the comparison. Tags above 15 would overflow the byte.
QByteArray header8(int tag)
{
    return QByteArray(8, char(0xF0 + tag));
}

// Frames of the given standard and 3D flag: what the track holds, the
// record's pictures and the track's duration.
TEST_F(IndexConvert, VideoFramesFieldsAndPairs)
{
    // Entries is the number of index entries, and the record gets that number less one. Three
    // interlaced entries therefore go in as 2, give six fields in the track and a duration of 6,
    // and still come back as 2. Four stereoscopic entries keep all four pictures in the track but
    // last 2.
    struct Case {
        const char *name;
        const char *standard;
        int dual3d;
        int entries;
        qint32 wantVideoFrames;
        quint32 wantDuration;
    } cases[] = {
        { "progressive", "1080 25p", 0, 4, 3, 4 },
        { "interlaced: a picture is two fields", "1080 50i", 0, 3, 2, 6 },
        { "stereoscopic: duration counts pairs", "1080 25p", 1, 4, 3, 2 },
    };
    for (const Case &c : cases) {
        KrvMedia m = media(c.standard);
        m.stream_type = 13;
        m.dual3d = c.dual3d;
        m.video_frames = c.entries - 1;
        const bool interlaced = videoStandards[m.video_standard].interlaced == 1;
        std::vector<QByteArray> frames;
        std::vector<QByteArray> want;
        std::vector<quint32> firstFields;
        for (int i = 0; i < c.entries; ++i) {
            // Seeds 2i and 2i+1 and sizes 30+i and 50+i make the two fields of a frame differ in
            // content and length, so swapped or wrongly cut fields cannot compare equal.
            const QByteArray a = picture(2 * i, 30 + i);
            const QByteArray b = picture(2 * i + 1, 50 + i);
            if (interlaced) {
                frames.push_back(header8(i) + a + header8(i) + b);
                // The first-field size in the index includes that field's own header. For frame 0
                // it is 8 + 30 = 38, which is where the second header starts.
                firstFields.push_back(quint32(8 + a.size()));
                want.push_back(a);
                want.push_back(b);
            } else {
                frames.push_back(header8(i) + a);
                firstFields.push_back(0);
                want.push_back(a);
            }
        }
        std::vector<Entry> entries = writeContainer(container, frames, 5);
        for (size_t i = 0; i < entries.size(); ++i)
            entries[i].firstField = firstFields[i];
        ASSERT_TRUE(writeIndex(container + QStringLiteral(".vid.idx"), entries));
        // One worker serves all the cases, so the count is set back to get the bytes of this
        // conversion alone.
        worker.m_copiedSize = 0;

        ASSERT_EQ(worker.convertVideoIndex(container, dest, &m), 1) << c.name;
        EXPECT_EQ(m.video_frames, c.wantVideoFrames) << c.name;
        const Track t = readPictures(dest);
        ASSERT_TRUE(t.ok) << c.name;
        EXPECT_EQ(t.duration, c.wantDuration) << c.name;
        EXPECT_EQ(t.frames, want) << c.name;
        // The copied size follows what is read from the container, not what lands in the track. In
        // the interlaced case it is 96 + 98 + 100 = 294 bytes, of which 48 are headers.
        qint64 bytes = 0;
        for (const QByteArray &f : frames)
            bytes += f.size();
        EXPECT_EQ(worker.m_copiedSize, bytes) << c.name << ": headers counted";
    }
}

// Any negative last frame number means no pictures. The conversion still succeeds, leaves the
// container's one frame unused and brings the record to -1, which is zero pictures less one.
TEST_F(IndexConvert, NoVideoFramesGiveAnEmptyTrack)
{
    KrvMedia m = media("1080 25p");
    m.video_frames = -5;
    ASSERT_TRUE(writeIndex(container + QStringLiteral(".vid.idx"), writeContainer(container, { header8(0) + picture(0) })));
    EXPECT_EQ(worker.convertVideoIndex(container, dest, &m), 1);
    EXPECT_EQ(m.video_frames, -1);
}

// Outside values are refused before they are used.
TEST_F(IndexConvert, VideoOutsideValuesFail)
{
    // The expected errors are compared as prefixes, so the paths and figures that follow them stay
    // free. Zero in offset or badStandard means that the valid value is kept.
    struct Case {
        const char *name;
        const char *standard;
        int field; // which entry field is broken: 0 none
        quint64 offset;
        quint32 size, firstField;
        int videoFrames;
        int badStandard;
        const char *error;
    } cases[] = {
        { "fewer entries than frames", "1080 25p", 0, 0, 0, 0, 4, 0, "Error: Cannot read video index entry 3 of " },
        { "offset past the container", "1080 25p", 1, 5000, 20, 0, 2, 0, "Error: Video frame 1 does not fit" },
        { "size past the container", "1080 25p", 1, 0, 3000000, 0, 2, 0, "Error: Video frame 1 does not fit" },
        { "part shorter than its header", "1080 25p", 1, 0, 7, 0, 2, 0, "Error: Video frame 1 shorter than its header" },
        { "first field above the frame", "1080 50i", 1, 0, 20, 21, 2, 0,
            "Error: First field of video frame 1 larger than the frame" },
        { "field shorter than its header", "1080 50i", 1, 0, 20, 4, 2, 0, "Error: Video frame 1 shorter than its header" },
        { "standard outside the table", "1080 25p", 0, 0, 0, 0, 2, 1000, "Error: Unknown video standard 1000" },
        { "the table's ERROR row", "1080 25p", 0, 0, 0, 0, 2, kVideoStandardCount - 1, "Error: Unknown video standard" },
        { "negative standard", "1080 25p", 0, 0, 0, 0, 2, -1, "Error: Unknown video standard -1" },
    };
    for (const Case &c : cases) {
        KrvMedia m = media(c.standard);
        m.stream_type = 13;
        m.video_frames = c.videoFrames;
        if (c.badStandard)
            m.video_standard = c.badStandard;
        // Three good frames are the base of each case. With videoFrames 4 the conversion asks for
        // entries 0 to 4 and must stop at entry 3, the first one that is absent.
        std::vector<Entry> entries =
            writeContainer(container, { header8(0) + picture(0), header8(1) + picture(1), header8(2) + picture(2) });
        // A first part of 18 bytes holds a header and ten bytes of field, so in the interlaced
        // cases entry 0 passes and the error is reported for entry 1.
        for (Entry &e : entries)
            e.firstField = 8 + 10;
        // The value 1 works as a switch: size and first field of entry 1 are replaced together,
        // the offset just when the case gives one. In the case with a size of 3000000 the true
        // offset therefore stays, and the size alone makes the entry too long.
        if (c.field == 1) {
            entries[1].offset = c.offset ? c.offset : entries[1].offset;
            entries[1].size = c.size;
            entries[1].firstField = c.firstField;
        }
        ASSERT_TRUE(writeIndex(container + QStringLiteral(".vid.idx"), entries));
        // The report drops a line equal to the one before: a line of its own per case.
        ASSERT_TRUE(tavrel::test::writeAll(job.logPath(), QByteArray()));
        worker.writeLog(QString::fromUtf8(c.name), 1);
        EXPECT_EQ(worker.convertVideoIndex(container, dir.filePath(QString::fromUtf8(c.name) + ".vid.mxf"), &m), 0)
            << c.name;
        const QStringList e = errors();
        // Exactly one error line is wanted, so a failure must neither pass silently nor be
        // reported a second time on the way out.
        ASSERT_EQ(e.size(), 1) << c.name << job.log().join('\n').toStdString();
        EXPECT_TRUE(e.last().startsWith(QString::fromUtf8(c.error))) << c.name << ": " << e.last().toStdString();
        EXPECT_EQ(m.video_frames, c.videoFrames) << c.name << ": unchanged on failure";
    }
}

// The flag is already set before the call, yet one picture is converted, because it takes effect
// after an entry has been handled. The track must be closed properly with that picture in it, and
// the record keeps its count.
TEST_F(IndexConvert, VideoCancelEndsAfterTheFirstEntry)
{
    KrvMedia m = media("1080 25p");
    m.stream_type = 13;
    m.video_frames = 2;
    ASSERT_TRUE(writeIndex(container + QStringLiteral(".vid.idx"),
        writeContainer(container, { header8(0) + picture(0), header8(1) + picture(1), header8(2) + picture(2) })));
    worker.cancelFlag = true;
    EXPECT_EQ(worker.convertVideoIndex(container, dest, &m), -1);
    EXPECT_EQ(m.video_frames, 2);
    const Track t = readPictures(dest);
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(t.frames, std::vector<QByteArray> { picture(0) });
}

// PCM edit units of 25 fps sound: 1920 sample frames.
QByteArray unit(int channels, int seed)
{
    // One sample takes 2 bytes, so a stereo unit has 1920 * 2 * 2 = 7680 bytes. The frame count
    // comes from 48000 samples per second divided by 25.
    QByteArray b(1920 * channels * 2, '\0');
    for (int i = 0; i < b.size(); ++i)
        b[i] = char((i * 31 + seed * 7) & 0xFF);
    return b;
}

// Ten units are written and two of their entries set to size 0, so the track holds eight and lasts
// 8. The bytes of units 3 and 7 are still in the container. The seed shifts the content of each
// unit, which shows that the right ones were left out and the order was kept.
TEST_F(IndexConvert, AudioEntriesOfSizeZeroAreSkipped)
{
    KrvMedia m = media("1080 25p");
    m.stream_type = 13;
    m.audio_tracks = 2;
    m.audio_frames = 9;
    std::vector<QByteArray> frames;
    for (int i = 0; i < 10; ++i)
        frames.push_back(unit(2, i));
    std::vector<Entry> entries = writeContainer(container, frames, 16);
    entries[3].size = 0;
    entries[7].size = 0;
    ASSERT_TRUE(writeIndex(container + QStringLiteral(".aud.idx"), entries));
    const QString out = dir.filePath(QStringLiteral("clip.aud.mxf"));
    ASSERT_EQ(worker.convertAudioIndex(container, out, &m), 1);
    const Track t = readSound(out);
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(t.duration, 8u);
    std::vector<QByteArray> want;
    for (int i : { 0, 1, 2, 4, 5, 6, 8, 9 })
        want.push_back(frames[size_t(i)]);
    EXPECT_EQ(t.frames, want);
}

// Stream type 10: block k of a frame holds channel pair k; the track wants
// every sample frame with the pairs side by side.
TEST_F(IndexConvert, TypeTenChannelPairsAreInterleaved)
{
    KrvMedia m = media("1080 25p");
    m.stream_type = 10;
    m.audio_tracks = 8;
    m.audio_frames = 1;
    // Eight channels of 2 bytes make 16 bytes per sample frame and 30720 per unit, so each of the
    // four blocks has 7680 bytes. Sample frame 1 of pair 2 is read at 2 * 7680 + 4 = 15364 and
    // expected at 16 + 8 = 24.
    const int S = 1920 * 16;
    std::vector<QByteArray> frames { unit(8, 1), unit(8, 2) };
    ASSERT_TRUE(writeIndex(container + QStringLiteral(".aud.idx"), writeContainer(container, frames)));
    const QString out = dir.filePath(QStringLiteral("clip.aud.mxf"));
    ASSERT_EQ(worker.convertAudioIndex(container, out, &m), 1);
    const Track t = readSound(out);
    ASSERT_EQ(t.frames.size(), 2u);
    for (size_t f = 0; f < 2; ++f) {
        const QByteArray &in = frames[f];
        const QByteArray &got = t.frames[f];
        // The reorder moves bytes but adds and drops none. The size is also checked first because
        // mid() past the end would return short or empty arrays.
        ASSERT_EQ(got.size(), S);
        // Sample frame i, pair k: the 4 bytes at block k (S/4 bytes each) + 4 i.
        for (int i = 0; i < 1920; ++i)
            for (int k = 0; k < 4; ++k)
                ASSERT_EQ(got.mid(16 * i + 4 * k, 4), in.mid(k * (S / 4) + 4 * i, 4)) << f << " " << i << " " << k;
    }
}

TEST_F(IndexConvert, AudioOutsideValuesFail)
{
    // A size of 0 leaves the entries as written; the first and last cases fail through the record
    // alone. One track cannot form a pair, and audioFrames 3 asks for entries 0 to 3 where the
    // index ends after entry 1.
    struct Case {
        const char *name;
        int streamType, tracks;
        quint64 offset;
        quint32 size;
        int audioFrames;
        const char *error;
    } cases[] = {
        { "type 10 with one track", 10, 1, 0, 0, 1, "Error: Audio of 1 tracks cannot hold channel pairs." },
        { "frame above the buffer", 13, 2, 0, 768769, 1, "Error: Audio frame 1 does not fit" },
        { "frame past the container", 13, 2, 1u << 20, 100, 1, "Error: Audio frame 1 does not fit" },
        { "fewer entries than frames", 13, 2, 0, 0, 3, "Error: Cannot read audio index entry 2 of " },
    };
    for (const Case &c : cases) {
        KrvMedia m = media("1080 25p");
        m.stream_type = c.streamType;
        m.audio_tracks = c.tracks;
        m.audio_frames = c.audioFrames;
        // Entry 0 stays valid in each case, so a broken entry is met after one good unit and the
        // message must carry number 1.
        std::vector<Entry> entries = writeContainer(container, { unit(2, 0), unit(2, 1) });
        if (c.size) {
            entries[1].offset = c.offset;
            entries[1].size = c.size;
        }
        ASSERT_TRUE(writeIndex(container + QStringLiteral(".aud.idx"), entries));
        // The report drops a line equal to the one before: a line of its own per case.
        ASSERT_TRUE(tavrel::test::writeAll(job.logPath(), QByteArray()));
        worker.writeLog(QString::fromUtf8(c.name), 1);
        EXPECT_EQ(worker.convertAudioIndex(container, dir.filePath(QString::fromUtf8(c.name) + ".aud.mxf"), &m), 0)
            << c.name;
        const QStringList e = errors();
        ASSERT_EQ(e.size(), 1) << c.name << job.log().join('\n').toStdString();
        EXPECT_TRUE(e.last().startsWith(QString::fromUtf8(c.error))) << c.name << ": " << e.last().toStdString();
    }
}

// The sound conversion treats the flag like the picture conversion does: the unit in hand is
// finished, the track is closed and readable, and -1 tells the caller that this was neither
// success nor failure.
TEST_F(IndexConvert, AudioCancelEndsAfterTheFrame)
{
    KrvMedia m = media("1080 25p");
    m.stream_type = 13;
    m.audio_frames = 2;
    ASSERT_TRUE(writeIndex(container + QStringLiteral(".aud.idx"),
        writeContainer(container, { unit(2, 0), unit(2, 1), unit(2, 2) })));
    worker.cancelFlag = true;
    const QString out = dir.filePath(QStringLiteral("clip.aud.mxf"));
    EXPECT_EQ(worker.convertAudioIndex(container, out, &m), -1);
    const Track t = readSound(out);
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(t.frames, std::vector<QByteArray> { unit(2, 0) });
}

} // namespace

} // namespace indexconvert_test_unit
