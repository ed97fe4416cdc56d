// Essence copy and the 3D splits of MXF track files: frames byte for byte,
// each eye's pictures in order, the asset UUIDs the outputs carry, durations,
// the profile-and-level byte, failures and cancel after every frame.

#include "essencefixture_copy.h"

#include "mxf/AS_DCP_AVC.h"
#include "mxf/AS_DCP_VC1.h"

#include <QFileInfo>

#include <type_traits>

#include <gtest/gtest.h>

namespace essencesplit_test_unit {

using namespace copytest;
using namespace essencecopytest;

namespace {

// Shared setup for the tests below: each works with files in its own temporary directory and calls
// the worker's copy and split methods directly, then reads the outputs back with the readers of
// essencefixture_copy.h. The worker is handed pointers to the window and to the job's full task,
// so it is declared last and is destroyed before them.
class EssenceFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        worker.setParentWindow(&window);
        worker.setFullTask(&job.full);
        worker.m_totalSize = 1 << 30;
    }
    QString p(const char *name) const { return dir.filePath(QString::fromUtf8(name)); }

    QTemporaryDir dir;
    Job job;
    RecordingWindow window;
    CCopyThread worker;
};

// Numbered pictures that differ in both content and length: pictures(3) gives 40 bytes of 'A', 41
// of 'B' and 42 of 'C'. A dropped, swapped or truncated frame therefore shows up in a plain vector
// comparison.
std::vector<QByteArray> pictures(int n)
{
    std::vector<QByteArray> out;
    for (int i = 0; i < n; ++i)
        out.push_back(picture(i));
    return out;
}

TEST_F(EssenceFiles, CopiesEveryKindFrameForFrameUnderTheRecordsUuid)
{
    struct Case {
        const char *name;
        int type;
        bool audio;
        int dual3d;
        // Container duration in edit units. A stereoscopic edit unit holds two pictures, so the
        // same 4 stored pictures give 2.
        quint32 wantDuration;
    } cases[] = {
        { "JPEG 2000", FILE_MXF_JP2K, false, 0, 4 },
        { "JPEG 2000 stereoscopic: duration counts pairs", FILE_MXF_JP2K, false, 1, 2 },
        { "MPEG-2", FILE_MXF_MPEG2, false, 0, 4 },
        { "sound", FILE_MXF_PCM_JP2K, true, 0, 4 },
    };
    for (const Case &c : cases) {
        KrvMedia m = media("1080 25p");
        m.dual3d = c.dual3d;
        std::vector<QByteArray> frames = pictures(4);
        if (c.audio)
            for (int i = 0; i < 4; ++i)
                frames[size_t(i)] = QByteArray(1920 * 2 * 3, char('a' + i));
        ASSERT_TRUE(writeTrack(c.type, p("src.mxf"), m, frames, 4, 8)) << c.name;
        // The record for the output gets UUIDs unlike those in the source (0x40 and 0x70 upwards
        // against 0x10 and 0xA0), so the check below can tell a UUID taken from this record from
        // one carried over with the source.
        KrvMedia copy = m;
        for (int i = 0; i < 16; ++i) {
            copy.video_uuid.bytes[i] = quint8(0x40 + i);
            copy.audio_uuid.bytes[i] = quint8(0x70 + i);
        }
        // The frame fields hold the number of the last frame, counted from 0, so 3 asks for the 4
        // frames written above.
        copy.video_frames = 3;
        copy.audio_frames = 3;
        // One worker serves all the cases and its byte count would otherwise carry over from the
        // case before.
        worker.m_copiedSize = 0;
        ASSERT_EQ(worker.copyEssence(p("src.mxf"), p("dst.mxf"), &copy, c.audio), 1) << c.name;
        const Track t = c.audio ? readSound(p("dst.mxf"))
                                : readPictures(p("dst.mxf"), c.type == FILE_MXF_MPEG2 ? FILE_MXF_MPEG2 : FILE_MXF_JP2K);
        ASSERT_TRUE(t.ok) << c.name;
        EXPECT_EQ(t.frames, frames) << c.name;
        EXPECT_EQ(t.duration, c.wantDuration) << c.name;
        // readPictures takes the UUID through a JPEG 2000 reader, so the MPEG-2 case is left out
        // here.
        if (c.type != FILE_MXF_MPEG2) {
            EXPECT_EQ(t.assetUuid, uuidBytes(c.audio ? copy.audio_uuid : copy.video_uuid)) << c.name;
        }
        // Progress counts frame payload only, without the MXF wrapping: 40 + 41 + 42 + 43 = 166
        // bytes for the picture cases, 4 * 11520 = 46080 for sound.
        qint64 bytes = 0;
        for (const QByteArray &f : frames)
            bytes += f.size();
        EXPECT_EQ(worker.m_copiedSize, bytes) << c.name;
        if (c.type == FILE_MXF_MPEG2) {
            MyFile r;
            ASSERT_TRUE(r.Open(FILE_MXF_MPEG2, p("dst.mxf")));
            // Profile 4 and level 8 were given to writeTrack; they share one byte, profile in the
            // high half: (4 << 4) | 8 = 0x48.
            EXPECT_EQ(r.GetVideoDescriptor()->ProfileAndLevel, 0x48) << "the source's byte";
        }
    }
}

TEST_F(EssenceFiles, CopyFailuresAndCancel)
{
    KrvMedia m = media("1080 25p");
    ASSERT_TRUE(writeTrack(FILE_MXF_JP2K, p("src.mxf"), m, pictures(3)));

    // More frames in the record than in the file.
    m.video_frames = 5;
    // Last frame number 5 asks for 6 pictures where the file has 3, so the copy fails with 0 at
    // the fourth. The output must still be closed properly, or the next line could not read it.
    EXPECT_EQ(worker.copyEssence(p("src.mxf"), p("dst.mxf"), &m, false), 0);
    EXPECT_EQ(readPictures(p("dst.mxf")).frames, pictures(3)) << "finalised with what was copied";

    // Not an MXF file: nothing written.
    ASSERT_TRUE(tavrel::test::writeAll(p("junk.mxf"), QByteArray(4096, 'x')));
    EXPECT_EQ(worker.copyEssence(p("junk.mxf"), p("none.mxf"), &m, false), 0);
    // The source has to open before the output is created, so a bad source leaves no stray file
    // behind.
    EXPECT_FALSE(QFileInfo::exists(p("none.mxf")));

    // A video copy is cancellable after every frame.
    m.video_frames = 2;
    // The flag is set before the call, yet one picture arrives: it is looked at after a frame has
    // been written. Cancel returns -1, apart from the 0 of a failure, and the partial file stays
    // readable.
    worker.cancelFlag = true;
    EXPECT_EQ(worker.copyEssence(p("src.mxf"), p("cancel.mxf"), &m, false), -1);
    EXPECT_EQ(readPictures(p("cancel.mxf")).frames, pictures(1));
}

TEST_F(EssenceFiles, SplitEssenceLeftEvenRightOddWithTheirUuids)
{
    for (int type : { FILE_MXF_JP2K, FILE_MXF_MPEG2 }) {
        KrvMedia m = media("1080 25p");
        m.dual3d = 1;
        m.stream_type = type == FILE_MXF_MPEG2 ? 12 : 11;
        ASSERT_TRUE(writeTrack(type, p("s.mxf"), m, pictures(6), 4, 8));
        // The source is written with dual3d set, but the record passed to the split has it
        // cleared. Each output then holds one eye, and its duration of 3 counts single pictures,
        // not pairs.
        m.dual3d = 0;
        m.video_frames = 5;
        KrvUuid left, right;
        krv_uuid_generate(left);
        krv_uuid_generate(right);
        ASSERT_EQ(worker.splitEssence(p("s.mxf"), p("l.mxf"), p("r.mxf"), &m, left, right), 1) << type;
        const Track l = readPictures(p("l.mxf"), type);
        const Track r = readPictures(p("r.mxf"), type);
        EXPECT_EQ(l.frames, (std::vector<QByteArray> { picture(0), picture(2), picture(4) })) << type;
        EXPECT_EQ(r.frames, (std::vector<QByteArray> { picture(1), picture(3), picture(5) })) << type;
        EXPECT_EQ(l.duration, 3u);
        EXPECT_EQ(r.duration, 3u);
        if (type == FILE_MXF_JP2K) {
            EXPECT_EQ(l.assetUuid, uuidBytes(left));
            EXPECT_EQ(r.assetUuid, uuidBytes(right));
        }
        // The split changes the caller's record: it comes back with the right eye's UUID. A caller
        // that still needs the earlier value must keep its own copy.
        EXPECT_EQ(m.video_uuid, right);
    }
}

TEST_F(EssenceFiles, SplitEssenceOfAnOddCountFailsAtTheMissingRightPicture)
{
    KrvMedia m = media("1080 25p");
    ASSERT_TRUE(writeTrack(FILE_MXF_JP2K, p("s.mxf"), m, pictures(5)));
    // Pictures 0 to 4 exist, but last number 5 asks for three full pairs. Left gets 0, 2 and 4,
    // right gets 1 and 3, and the split fails on picture 5 with both outputs still readable.
    m.video_frames = 5;
    KrvUuid left, right;
    krv_uuid_generate(left);
    krv_uuid_generate(right);
    EXPECT_EQ(worker.splitEssence(p("s.mxf"), p("l.mxf"), p("r.mxf"), &m, left, right), 0);
    EXPECT_EQ(readPictures(p("l.mxf")).frames.size(), 3u);
    EXPECT_EQ(readPictures(p("r.mxf")).frames.size(), 2u);

    worker.cancelFlag = true;
    EXPECT_EQ(worker.splitEssence(p("s.mxf"), p("l2.mxf"), p("r2.mxf"), &m, left, right), -1);
    EXPECT_EQ(readPictures(p("l2.mxf")).frames, pictures(1));
}

// The Z4 pair: fields of an interlaced standard go two by two, each eye's
// video and sound carry UUIDs of their own, and the sound is the source's.
TEST_F(EssenceFiles, MxfPairSplitDistributesFieldsAndGivesEachEyeItsOwnFiles)
{
    // videoFrames is the last frame number, while left and right list stored picture numbers. For
    // 1080 50i, 3 means 4 frames of 2 fields, so 8 pictures dealt out in twos; for 1080 25p it
    // means 4 pictures dealt out singly.
    struct Case {
        const char *standard;
        int videoFrames;
        std::vector<int> left, right;
    } cases[] = {
        { "1080 50i", 3, { 0, 1, 4, 5 }, { 2, 3, 6, 7 } },
        { "1080 25p", 3, { 0, 2 }, { 1, 3 } },
    };
    for (const Case &c : cases) {
        KrvMedia m = media(c.standard);
        m.stream_type = 10;
        m.dual3d = 1;
        m.audio_frames = 2;
        const int stored = (c.videoFrames + 1) * (videoStandards[m.video_standard].interlaced == 1 ? 2 : 1);
        ASSERT_TRUE(writeTrack(FILE_MXF_JP2K, p("src.vid.mxf"), m, pictures(stored)));
        std::vector<QByteArray> sound;
        for (int i = 0; i < 3; ++i)
            sound.push_back(QByteArray(1920 * 2 * 2, char('s' + i)));
        ASSERT_TRUE(writeTrack(FILE_MXF_PCM_JP2K, p("src.aud.mxf"), m, sound));
        // Set only now because it describes the finished track; for an interlaced standard it
        // counts frames, not the fields that were stored.
        m.video_frames = c.videoFrames;

        // Only the video outputs are named. The sound outputs are expected beside them, with "aud"
        // in place of "vid", as the reads below show.
        ASSERT_EQ(worker.splitMxfPair(p("src.vid.mxf"), p("src.aud.mxf"), p("L.vid.mxf"), p("R.vid.mxf"), &m), 1)
            << c.standard;
        EXPECT_EQ(m.dual3d, 1);
        const Track l = readPictures(p("L.vid.mxf"));
        const Track r = readPictures(p("R.vid.mxf"));
        std::vector<QByteArray> wantL, wantR;
        for (int i : c.left)
            wantL.push_back(picture(i));
        for (int i : c.right)
            wantR.push_back(picture(i));
        EXPECT_EQ(l.frames, wantL) << c.standard;
        EXPECT_EQ(r.frames, wantR) << c.standard;
        EXPECT_EQ(l.duration, quint32(wantL.size()));
        const Track la = readSound(p("L.aud.mxf"));
        const Track ra = readSound(p("R.aud.mxf"));
        EXPECT_EQ(la.frames, sound) << c.standard;
        EXPECT_EQ(ra.frames, sound) << c.standard;
        // Four assets, four UUIDs, the ones the worker announces.
        const QByteArray ids[4] = { l.assetUuid, r.assetUuid, la.assetUuid, ra.assetUuid };
        for (int i = 0; i < 4; ++i)
            for (int j = i + 1; j < 4; ++j)
                EXPECT_NE(ids[i], ids[j]) << c.standard << " " << i << " " << j;
        // Index 0 of the worker's UUID arrays is the left eye and index 1 the right, for video and
        // sound alike.
        EXPECT_EQ(l.assetUuid, QByteArray(reinterpret_cast<const char *>(worker.m_pairVideoUuid[0]), 16));
        EXPECT_EQ(r.assetUuid, QByteArray(reinterpret_cast<const char *>(worker.m_pairVideoUuid[1]), 16));
        EXPECT_EQ(la.assetUuid, QByteArray(reinterpret_cast<const char *>(worker.m_pairAudioUuid[0]), 16));
        EXPECT_EQ(ra.assetUuid, QByteArray(reinterpret_cast<const char *>(worker.m_pairAudioUuid[1]), 16));
    }
}

TEST_F(EssenceFiles, MxfPairSplitRefusesAStandardOutsideTheTable)
{
    KrvMedia m = media("1080 25p");
    ASSERT_TRUE(writeTrack(FILE_MXF_JP2K, p("src.vid.mxf"), m, pictures(2)));
    // Changed after writing, so the source is a valid 25p track. The sound file does not exist
    // here either, which is why the logged message is checked and not just the result 0.
    m.video_standard = 99;
    m.video_frames = 1;
    EXPECT_EQ(worker.splitMxfPair(p("src.vid.mxf"), p("src.aud.mxf"), p("L.vid.mxf"), p("R.vid.mxf"), &m), 0);
    EXPECT_TRUE(job.log().contains(QStringLiteral("Error: Unknown video standard 99.")));
    EXPECT_FALSE(QFileInfo::exists(p("L.vid.mxf")));
}

} // namespace

namespace {

// The copy and the split keep each MPEG-2 frame's type and GOP flags as the
// source's index gives them.
TEST_F(EssenceFiles, Mpeg2IndexFactsSurviveCopyAndSplit)
{
    KrvMedia m = media("1080 25p");
    m.stream_type = 12;
    // Frame types as the MXF library numbers them: 1 is I, 2 is P, 3 is B. The order puts one of
    // each in both the even and the odd positions, so each eye's list below has all three.
    const int types[6] = { 1, 3, 2, 1, 3, 2 };
    {
        MyFile f;
        ASSERT_TRUE(f.OpenWrite(FILE_MXF_MPEG2, p("src.mxf"), &m, 4, 8, &m));
        for (int i = 0; i < 6; ++i) {
            const int info[3] = { types[i], 0, types[i] == 1 ? 1 : 0 };
            const QByteArray bytes = picture(i);
            ASSERT_TRUE(f.WriteFrame(i, bytes.constData(), bytes.size(), info, 0));
        }
        ASSERT_TRUE(f.Close(0));
    }
    // Reads type and GOP start of each frame until a read fails. A file that does not open gives
    // an empty list, so the size check on the source is needed: two empty lists would compare
    // equal.
    auto facts = [](const QString &path) {
        std::vector<std::pair<int, bool>> out;
        MyFile r;
        if (!r.Open(FILE_MXF_MPEG2, path))
            return out;
        for (qint64 i = 0;; ++i) {
            ASDCP::MPEG2::FrameBuffer fb(1 << 20);
            if (!r.ReadFrame(i, fb))
                break;
            out.emplace_back(int(fb.FrameType()), fb.GOPStart());
        }
        return out;
    };
    const auto source = facts(p("src.mxf"));
    ASSERT_EQ(source.size(), 6u);

    m.video_frames = 5;
    ASSERT_EQ(worker.copyEssence(p("src.mxf"), p("copy.mxf"), &m, false), 1);
    EXPECT_EQ(facts(p("copy.mxf")), source);

    KrvUuid left, right;
    krv_uuid_generate(left);
    krv_uuid_generate(right);
    ASSERT_EQ(worker.splitEssence(p("src.mxf"), p("l.mxf"), p("r.mxf"), &m, left, right), 1);
    EXPECT_EQ(facts(p("l.mxf")), (std::vector<std::pair<int, bool>> { source[0], source[2], source[4] }));
    EXPECT_EQ(facts(p("r.mxf")), (std::vector<std::pair<int, bool>> { source[1], source[3], source[5] }));
}

} // namespace

namespace {

// Long-GOP AVC and VC-1 tracks (I B B P B B I) copy frame for frame, each
// frame's type and GOP start kept, read back through the media reader.
template <typename Buffer>
std::vector<std::pair<QByteArray, std::pair<int, bool>>> longGop(
    int kind, const QString &path, const KrvMedia *m, bool write)
{
    // Each item is the frame's bytes, then its type and GOP start. A failed write returns the list
    // empty, which the caller's size check catches.
    std::vector<std::pair<QByteArray, std::pair<int, bool>>> out;
    const int types[7] = { 1, 3, 3, 2, 3, 3, 1 };
    MyFile f;
    if (write) {
        if (!f.OpenWrite(kind, path, m, 4, 8, m))
            return out;
        for (int i = 0; i < 7; ++i) {
            QByteArray bytes = picture(i);
            Buffer fb;
            // SetData makes the buffer point at these bytes without copying them, so `bytes` must
            // outlive `fb`. It sets the capacity, and the used size has to be given separately.
            fb.SetData(reinterpret_cast<byte_t *>(bytes.data()), ui32_t(bytes.size()));
            fb.Size(ui32_t(bytes.size()));
            fb.FrameType(decltype(fb.FrameType())(types[i]));
            fb.GOPStart(types[i] == 1);
            fb.temporalOffsetKnown(true);
            bool ok;
            // The AVC and VC-1 buffers go into different pointer parameters of WriteFrame. The
            // branch must be chosen at compile time, since the other one would pass a pointer of
            // the wrong type.
            if constexpr (std::is_same_v<Buffer, ASDCP::AVC::FrameBuffer>)
                ok = f.WriteFrame(i, bytes.constData(), bytes.size(), nullptr, 0, nullptr, &fb);
            else
                ok = f.WriteFrame(i, bytes.constData(), bytes.size(), nullptr, 0, nullptr, nullptr, &fb);
            if (!ok)
                return out;
        }
        // The track must be closed before the same MyFile object opens it again for reading.
        f.Close(0);
    }
    if (!f.Open(kind, path))
        return out;
    for (qint64 i = 0;; ++i) {
        Buffer fb(1 << 20);
        if (!f.ReadFrame(i, fb))
            break;
        out.push_back({ QByteArray(reinterpret_cast<const char *>(fb.RoData()), int(fb.Size())),
            { int(fb.FrameType()), fb.GOPStart() } });
    }
    return out;
}

TEST_F(EssenceFiles, LongGopAvcAndVc1CopiesReadBackFrameIdentical)
{
    KrvMedia m = media("1080 25p");
    m.stream_type = 11;
    m.mpeg_gop_struct = 1;
    m.video_frames = 6;
    for (int kind : { FILE_MXF_AVC, FILE_MXF_VC1 }) {
        SCOPED_TRACE(kind == FILE_MXF_AVC ? "AVC" : "VC-1");
        const bool avc = kind == FILE_MXF_AVC;
        // The expected list is also read back from disk, so source and copy pass through the same
        // reader.
        const auto source = avc ? longGop<ASDCP::AVC::FrameBuffer>(kind, p("src.mxf"), &m, true)
                                : longGop<ASDCP::VC1::FrameBuffer>(kind, p("src.mxf"), &m, true);
        ASSERT_EQ(source.size(), 7u);
        KrvMedia copy = m;
        ASSERT_EQ(worker.copyEssence(p("src.mxf"), p("dst.mxf"), &copy, false), 1);
        const auto copied = avc ? longGop<ASDCP::AVC::FrameBuffer>(kind, p("dst.mxf"), &m, false)
                                : longGop<ASDCP::VC1::FrameBuffer>(kind, p("dst.mxf"), &m, false);
        EXPECT_EQ(copied, source);
        EXPECT_EQ(source[3].second, (std::pair<int, bool> { 2, false }));
        EXPECT_EQ(source[6].second, (std::pair<int, bool> { 1, true }));
    }
}

} // namespace

} // namespace essencesplit_test_unit
