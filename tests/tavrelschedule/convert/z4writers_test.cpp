// The Z4 frame writers: picture data with its index entry, the .ext and
// .ext.idx files, silent audio frames interleaved in the Z4 file, 3D pairs,
// dropped and missing packets.

#include "audiofixture.h"
#include "../mediafile/essencefixture.h"
#include "convert/mediaconvert.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"

#include "testutil.h"

#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>
#include <memory>

namespace z4writers_test_unit {

namespace imB_test
{

// A 32-byte entry as the frame index format lays it out, big-endian.
QByteArray entry32(quint64 offset, quint32 number, quint32 size, quint32 aux = 0)
{
    // Starting from zeros matters: bytes 18, 19 and 24 to 31 are not set below and must compare as
    // zero.
    QByteArray e(32, '\0');
    auto *p = reinterpret_cast<uchar *>(e.data());
    qToBigEndian<quint64>(offset, p);
    qToBigEndian<quint32>(number, p + 8);
    qToBigEndian<quint32>(size, p + 12);
    p[16] = 1;
    p[17] = 1;
    qToBigEndian<quint32>(aux, p + 20);
    return e;
}

// A converter for one uncompressed input without a real source. Tests fill reader 0's picture
// queue through queue(), call the writers directly, close the files and compare their bytes with
// what they built themselves.
struct Z4Rig {
    QTemporaryDir dir;
    CFullTask full;
    std::unique_ptr<CMediaConvert> conv;

    explicit Z4Rig(bool noExtraFiles = false)
    {
        full.tasks.append(new CTask);
        full.encoding = QStringLiteral("UNCOMP");
        full.title = QStringLiteral("clip");
        conv = std::make_unique<CMediaConvert>(&full, dir.path(), dir.path(), nullptr, nullptr, false,
            noExtraFiles, -1);
        CMediaFile &r = conv->m_reader[0];
        r.m_currentFrame = 0;
        r.m_dbType = QStringLiteral("Z4_UNCOMPRESSED");
        // The rate decides how many audio samples a frame gets; 29.97 gives the uneven 1602/1600
        // pattern, and tests that need another rate overwrite this text.
        r.m_source.frameRateText = QStringLiteral("29.97");
    }
    QString path(const char *name) const { return dir.filePath(QLatin1String(name)); }
    // The Z4 file's bytes are checked through a raw data file in its place.
    bool open()
    {
        return conv->m_videoFile.OpenWrite(FILE_DATA, path("clip.mov"))
            && conv->m_videoIndexFile.OpenWrite(FILE_INDEX, path("clip.mov.vid.idx"))
            && conv->m_audioIndexFile.OpenWrite(FILE_INDEX, path("clip.mov.aud.idx"));
    }
    void queue(int64_t frame, const QByteArray &picture, const QByteArray &ext, bool valid = true,
        quint32 firstField = 0)
    {
        CStream &q = conv->m_reader[0].m_videoQueue;
        // The queue numbers packets itself, and invalid ones count as well. The frame argument
        // only checks that the test is at the number it believes.
        ASSERT_EQ(q.m_nextFrame, frame);
        const int slot = q.FindFreeSlot();
        ASSERT_GE(slot, 0);
        MediaIndexEntry e;
        // The first field's size travels in the index entry's aux value. It turns up again in the
        // written picture entry, and for interlaced input it is where the picture is split.
        e.aux_value = firstField;
        ASSERT_TRUE(q.StorePacket(slot, picture.constData(), picture.size(), 0, 0, false, false, true, valid, &e,
            -1, 1, nullptr, 0, ext.size(), 0, ext.isEmpty() ? nullptr : ext.constData(), nullptr, false, 0, 1, -1,
            -1, -1));
    }
};

TEST(Z4Writers, UncompressedPicturesSilenceAndExtendedLines)
{
    Z4Rig rig;
    ASSERT_TRUE(rig.open());
    CMediaFile &r = rig.conv->m_reader[0];
    r.m_media.z4_extended_line = 1;
    const int pictures[] = {100, 37, 64, 5, 80};
    // Sizes differ from frame to frame, so an entry with a neighbour's size or offset can't match.
    const int exts[] = {10, 11, 12, 13, 14};
    // Z4 units take 8008 samples over five frames at 29.97: 1602 four times, then 1600.
    QByteArray mov, vidIdx, audIdx, ext, extIdx;
    // The .ext file has its own running offset, apart from the Z4 file's: entries start at 0, 10,
    // 21 and so on.
    quint64 extAt = 0;
    for (int f = 0; f < 5; ++f) {
        const QByteArray pic(pictures[f], char('a' + f));
        const QByteArray lines(exts[f], char('A' + f));
        rig.queue(f, pic, lines, true, quint32(pictures[f] / 2));
        // One writeZ4Frame() call writes the picture, then its audio. Each expected entry takes
        // its offset from mov before the data is appended. Frame 0 has its picture at 0 and its
        // silence at 100; 1602 * 16 = 25632 bytes later, frame 1's picture starts at 25732.
        bool more = false;
        ASSERT_EQ(rig.conv->writeZ4Frame(0, &more), 1) << rig.conv->m_errorText.toStdString();
        vidIdx += entry32(quint64(mov.size()), quint32(f), quint32(pic.size()), quint32(pictures[f] / 2));
        mov += pic;
        // A sample takes 16 bytes: eight channels of two bytes. At 48 kHz a 29.97 frame lasts
        // 1601.6 samples, which comes out whole only after five frames, hence the shorter fifth
        // one.
        const int samples = f == 4 ? 1600 : 1602;
        audIdx += entry32(quint64(mov.size()), quint32(f), quint32(samples * 16));
        mov += QByteArray(samples * 16, '\0');
        extIdx += entry32(extAt, quint32(f), quint32(lines.size()));
        ext += lines;
        extAt += quint64(lines.size());
    }
    EXPECT_EQ(r.m_currentFrame, 5);
    EXPECT_EQ(rig.conv->m_videoFrames, 5);
    EXPECT_EQ(rig.conv->m_audioFrames, 5);
    // The contents are compared as they stand on disk, so everything is closed before the first
    // file is read.
    rig.conv->m_videoFile.Close();
    rig.conv->m_videoIndexFile.Close();
    rig.conv->m_audioIndexFile.Close();
    r.Close();
    const QByteArray movFile = tavrel::test::readAll(rig.path("clip.mov"));
    EXPECT_TRUE(movFile == mov) << movFile.size() << " " << mov.size();
    EXPECT_TRUE(tavrel::test::readAll(rig.path("clip.mov.vid.idx")).mid(512) == vidIdx);
    EXPECT_TRUE(tavrel::test::readAll(rig.path("clip.mov.aud.idx")).mid(512) == audIdx);
    EXPECT_TRUE(tavrel::test::readAll(rig.path("clip.ext")) == ext);
    const QByteArray extIdxFile = tavrel::test::readAll(rig.path("clip.ext.idx"));
    // A 512-byte header of zeros comes before the entries, so five entries make 672 bytes.
    EXPECT_EQ(extIdxFile.size(), 512 + 5 * 32);
    EXPECT_TRUE(extIdxFile.left(512) == QByteArray(512, '\0'));
    EXPECT_TRUE(extIdxFile.mid(512) == extIdx);
}

// A 3D input: pictures go left then right; an unusable packet drops its
// whole pair so the next frame starts with a left picture again.
TEST(Z4Writers, StereoPairsAndDroppedPair)
{
    Z4Rig rig(true);
    ASSERT_TRUE(rig.open());
    CMediaFile &r = rig.conv->m_reader[0];
    r.m_media.dual3d = 1;
    // Packets 0 and 1 form one pair, and only the right one is invalid. The call returns 5 for the
    // dropped pair, and the reader moves on by two frames, past the good left picture as well.
    rig.queue(0, QByteArray(8, 'L'), {});
    rig.queue(1, QByteArray(8, 'R'), {}, false);
    EXPECT_EQ(rig.conv->writeZ4Picture(0), 5);
    EXPECT_EQ(r.m_currentFrame, 2);
    EXPECT_EQ(r.m_videoQueue.FindPacket(1), nullptr);
    rig.queue(2, QByteArray(6, 'l'), {});
    rig.queue(3, QByteArray(4, 'r'), {});
    EXPECT_EQ(rig.conv->writeZ4Picture(0), 1) << rig.conv->m_errorText.toStdString();
    EXPECT_EQ(r.m_currentFrame, 4);
    // Only written pictures count: the dropped pair adds nothing, although the reader already
    // stands at frame 4.
    EXPECT_EQ(rig.conv->m_videoFrames, 2);
    // A left picture without its right one: the error names frame 5, the missing partner, not
    // frame 4.
    rig.queue(4, QByteArray(6, 'x'), {});
    EXPECT_EQ(rig.conv->writeZ4Picture(0), -1);
    EXPECT_EQ(rig.conv->m_errorText.toStdString(), std::string("Error: Failed to get frame id : 5."));
    rig.conv->m_videoFile.Close();
    rig.conv->m_videoIndexFile.Close();
    // Neither the dropped pair nor the lone left picture "x" left any bytes, so a left picture
    // isn't written until its partner has been found.
    EXPECT_TRUE(tavrel::test::readAll(rig.path("clip.mov")) == QByteArray("llllllrrrr"));
    // No extra files: no picture entries.
    EXPECT_EQ(tavrel::test::readAll(rig.path("clip.mov.vid.idx")).size(), 0);
}

// The steps share one rig and build on each other: the reader's frame, the picture counter and the
// Z4 file's size carry over, and the size check at the end depends on all of them.
TEST(Z4Writers, RepeatedPacketAndFailures)
{
    Z4Rig rig;
    ASSERT_TRUE(rig.open());
    CMediaFile &r = rig.conv->m_reader[0];
    EXPECT_EQ(rig.conv->writeZ4Picture(0), -1);
    EXPECT_EQ(rig.conv->m_errorText.toStdString(), std::string("Error: Failed to get frame id : 0."));
    rig.queue(0, QByteArray(3, 'p'), {});
    // A repeat count of 3 makes the same packet serve three calls. The reader moves to frame 1
    // only after the last, while the picture counter goes up each time.
    r.m_videoQueue.PacketAt(r.m_videoQueue.FindSlot(0, false))->m_repeatCount = 3;
    for (int k = 0; k < 3; ++k)
        ASSERT_EQ(rig.conv->writeZ4Picture(0), 1);
    EXPECT_EQ(r.m_currentFrame, 1);
    EXPECT_EQ(rig.conv->m_videoFrames, 3);

    // Extended lines are now switched on, but the packet is queued without any, which is an error
    // and not an empty entry.
    r.m_media.z4_extended_line = 1;
    rig.queue(1, QByteArray(3, 'q'), {});
    EXPECT_EQ(rig.conv->writeZ4Picture(0), -1);
    EXPECT_EQ(rig.conv->m_errorText.toStdString(), std::string("Error: Empty extended line data"));

    r.m_media.audio_type = 2;
    bool more = false;
    EXPECT_EQ(rig.conv->processZ4AudioOfInput(0, &more), -1);
    EXPECT_TRUE(rig.conv->m_errorText.startsWith(QStringLiteral("Error: AC3 is not supported for Z4 database.")));
    // A reader that isn't one of the converter's own is refused.
    CMediaFile other;
    EXPECT_EQ(rig.conv->Z4_ProcessAudio(&other, &more), -1);
    EXPECT_EQ(rig.conv->m_errorText.toStdString(),
        std::string("Error: Failed to find mediafile Z4_ProcessAudio() function"));
    // Three repeats of 3 bytes make 9. The other 3 are the picture "q", which was written before
    // its missing extended lines were noticed; the audio failures added nothing.
    EXPECT_EQ(tavrel::test::readAll(rig.path("clip.mov")).size(), 12);
}

// Source channels land in order on the eight channels of the frame: a
// stereo source leaves six silent, a 12-channel source loses the last four.
// Z4 files keep their samples big-endian.
TEST(Z4Writers, AudioChannelsMappedOntoEight)
{
    // One count below eight and one above it, to cover both filling up and cutting off.
    for (int channels : {2, 12}) {
        SCOPED_TRACE(channels);
        cvD_test::AudioRig rig;
        const QString src = rig.path("tone.wav");
        ASSERT_TRUE(tavrel::test::ffmpegOrFail(cvD_test::toneArgs(channels, "1") + QStringList{"-c:a", "pcm_s16le", src}));
        // ffmpeg decodes the same file to big-endian samples, so the expected bytes can be cut
        // from it without swapping.
        const QByteArray truth = mediafiletest::ffmpegOut({"-i", src, "-f", "s16be", "-"});
        ASSERT_TRUE(rig.open(src, QStringLiteral("Z4_UNCOMPRESSED"), QStringLiteral("25.00")));
        CMediaConvert &e = *rig.engine;
        ASSERT_TRUE(e.m_videoFile.OpenWrite(FILE_DATA, rig.path("clip.mov")));
        ASSERT_TRUE(e.m_audioIndexFile.OpenWrite(FILE_INDEX, rig.path("clip.aud.idx")));
        CMediaFile &r = e.m_reader[0];
        QByteArray want, entries;
        for (int f = 0; f < 3; ++f) {
            bool ready = false;
            // Reads packets until the reader holds the whole audio frame the converter will write
            // next. The limit on rounds keeps a reader that never gets ready from hanging the
            // test.
            for (int i = 0; i < 10000 && !ready; ++i) {
                ASSERT_GE(r.IsAudioReady(e.m_audioFrames, &ready), 0) << r.m_errorText.toStdString();
                bool v = false, a = false;
                if (!ready) {
                    ASSERT_GE(r.ReadPacket(&v, &a), 0) << r.m_errorText.toStdString();
                }
            }
            bool more = false;
            ASSERT_EQ(e.Z4_ProcessAudio(&r, &more), 1) << e.m_errorText.toStdString();
            // 48000 / 25 gives 1920 samples per frame. The entry is made before the samples are
            // appended because want.size() is the frame's offset: 0, then 30720, then 61440.
            entries += entry32(quint64(want.size()), quint32(f), 1920 * 16);
            for (int n = 0; n < 1920; ++n) {
                // Byte position of the first channel of sample n in the interleaved source. For
                // stereo, frame 1 starts at 1920 * 2 * 2 = 7680. The step uses the source's
                // channel count, so with 12 channels the last four are skipped over.
                const int at = (f * 1920 + n) * channels * 2;
                for (int c = 0; c < 8; ++c)
                    want += c < channels ? truth.mid(at + 2 * c, 2) : QByteArray(2, '\0');
            }
        }
        ASSERT_TRUE(e.m_videoFile.Close());
        ASSERT_TRUE(e.m_audioIndexFile.Close());
        EXPECT_TRUE(tavrel::test::readAll(rig.path("clip.mov")) == want);
        EXPECT_TRUE(tavrel::test::readAll(rig.path("clip.aud.idx")).mid(512) == entries);
    }
}

// Without source audio: silence of the frame's size, or nothing at all for
// a movie export without sound; no entries without extra files.
TEST(Z4Writers, SilentFramesWithoutSourceAudio)
{
    // Expected sizes are samples times 16 bytes: 960 samples at 50 fps, and 801 for each of the
    // first three frames at 59.94, where the exact length is 800.8.
    struct Case {
        const char *taskType;
        bool noExtraFiles;
        const char *rate;
        int movBytes; // over three frames
        int entries;
        int audioFrames;
    } cases[] = {
        {"Import", false, "50.00", 3 * 960 * 16, 3, 3},
        {"Import", true, "59.94", 3 * 801 * 16, 0, 3},
        {"Uncompressed mov file", false, "25.00", 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.taskType);
        Z4Rig rig(c.noExtraFiles);
        // Type and rate are set after the converter was built, but before the first audio call,
        // which is when they have to be in place.
        rig.full.tasks[0]->type = QLatin1String(c.taskType);
        rig.conv->m_reader[0].m_source.frameRateText = QLatin1String(c.rate);
        ASSERT_TRUE(rig.open());
        bool more = false;
        // The movie export also returns 1 for each frame, though it writes no bytes and doesn't
        // count audio frames.
        for (int f = 0; f < 3; ++f)
            ASSERT_EQ(rig.conv->processZ4AudioOfInput(0, &more), 1) << rig.conv->m_errorText.toStdString();
        EXPECT_EQ(rig.conv->m_audioFrames, c.audioFrames);
        rig.conv->m_videoFile.Close();
        rig.conv->m_audioIndexFile.Close();
        EXPECT_TRUE(tavrel::test::readAll(rig.path("clip.mov")) == QByteArray(c.movBytes, '\0'));
        const QByteArray idx = tavrel::test::readAll(rig.path("clip.mov.aud.idx"));
        // An index without entries is an empty file, without even the 512-byte header, so that
        // case can't go through the division.
        EXPECT_EQ(idx.isEmpty() ? 0 : (idx.size() - 512) / 32, c.entries);
        if (c.entries == 3) {
            // Skips the header and two entries to check the third: frame 2 at offset 30720.
            EXPECT_TRUE(idx.mid(512 + 64) == entry32(2 * 960 * 16, 2, 960 * 16));
        }
    }
}

// An interlaced Z4_HD input: each picture becomes two MXF frames split at
// its first-field size, and each field's extended lines get an entry of
// their own, numbered 2n and 2n + 1.
TEST(Z4Writers, InterlacedHdFieldsAndTheirExtendedLines)
{
    // The rig is built without extra files, yet .ext and .ext.idx are still expected: that switch
    // doesn't hold back extended lines.
    Z4Rig rig(true);
    rig.full.encoding = QStringLiteral("JPEG 2000");
    CMediaFile &r = rig.conv->m_reader[0];
    r.m_dbType = QStringLiteral("Z4_HD");
    const KrvMedia m = essencetest::media("1080 50i", 256, 1080);
    // Only the video standard is copied to the reader; it marks the input as interlaced 1080 50i.
    r.m_media.video_standard = m.video_standard;
    r.m_media.z4_extended_line = 1;
    ASSERT_TRUE(rig.conv->m_videoFile.OpenWrite(FILE_MXF_JPEG2000, rig.path("clip.v.mxf"), &m, 0, 0, &m))
        << rig.conv->m_videoFile.LastError().toStdString();
    // Frame 0 has 200 bytes and splits into 120 and 80; frame 1 has 210 and splits into 70 and
    // 140. Unequal halves show that the stored size is used and not the middle.
    const int firstField[] = {120, 70};
    QList<QByteArray> fieldData;
    QByteArray ext, extIdx;
    for (int f = 0; f < 2; ++f) {
        // The bytes vary along the picture, so a split that is off by one byte changes the
        // contents as well as the length.
        QByteArray pic(200 + 10 * f, '\0');
        for (int k = 0; k < pic.size(); ++k)
            pic[k] = char((k * 31 + f * 17) & 0xFF);
        const QByteArray one(6 + f, char('a' + f)), two(9, char('A' + f));
        CStream &q = r.m_videoQueue;
        const int slot = q.FindFreeSlot();
        ASSERT_GE(slot, 0);
        MediaIndexEntry e;
        e.aux_value = quint32(firstField[f]);
        ASSERT_TRUE(q.StorePacket(slot, pic.constData(), pic.size(), 0, 0, false, false, true, true, &e, -1, 1,
            nullptr, 0, one.size(), two.size(), one.constData(), two.constData()));
        ASSERT_EQ(rig.conv->writeZ4Picture(0), 1) << rig.conv->m_errorText.toStdString();
        fieldData << pic.left(firstField[f]) << pic.mid(firstField[f]);
        // The second field's entry must be built after the first field's lines are appended. The
        // four entries start at 0, 6, 15 and 22.
        extIdx += entry32(quint64(ext.size()), quint32(2 * f), quint32(one.size()));
        ext += one;
        extIdx += entry32(quint64(ext.size()), quint32(2 * f + 1), quint32(two.size()));
        ext += two;
    }
    ASSERT_TRUE(rig.conv->m_videoFile.Close());
    r.Close();
    EXPECT_TRUE(tavrel::test::readAll(rig.path("clip.ext")) == ext);
    EXPECT_TRUE(tavrel::test::readAll(rig.path("clip.ext.idx")).mid(512) == extIdx);
    MyFile back;
    ASSERT_TRUE(back.Open(FILE_MXF_JPEG2000, rig.path("clip.v.mxf"))) << back.LastError().toStdString();
    // Two pictures must read back as four MXF frames, first field before second. The buffer is far
    // larger than the biggest field of 140 bytes.
    for (int n = 0; n < 4; ++n) {
        ASDCP::JP2K::FrameBuffer fb(4096);
        ASSERT_TRUE(back.ReadFrame(n, fb)) << n << back.LastError().toStdString();
        EXPECT_TRUE(QByteArray(reinterpret_cast<const char *>(fb.RoData()), int(fb.Size())) == fieldData[n]) << n;
    }
}

// Audio that is no longer buffered: a failure while the reader still reads,
// silence while pictures remain once it has ended, then the end.
TEST(Z4Writers, AudioEndedBeforeThePictures)
{
    Z4Rig rig;
    ASSERT_TRUE(rig.open());
    CMediaFile &r = rig.conv->m_reader[0];
    r.m_bHasAudio = true;
    r.m_media.audio_tracks = 2;
    // A hand-made stereo stream needs 1602 * 4 = 6408 bytes for a frame but reports 100 queued, so
    // a whole frame is never available.
    const int n = r.AddStream();
    ASSERT_GE(n, 0);
    CStream *s = r.GetStream(n);
    s->m_streamIndex = 1;
    s->m_kind = 1;
    s->m_channels = 2;
    s->m_audioBytesPerFrame = 1602 * 4;
    s->m_bytesQueued = 100;
    bool more = false;
    EXPECT_EQ(rig.conv->processZ4AudioOfInput(0, &more), -1);
    EXPECT_EQ(rig.conv->m_errorText.toStdString(), std::string("Error: Failed to get audio frame"));

    // The reader now counts as ended. With two pictures queued and the reader at frame 1, one
    // picture is still to come and gets silence; at frame 2 none is left and the result is 0.
    r.m_bEndQueued = true;
    r.m_picturesQueued = 2;
    r.m_currentFrame = 1;
    EXPECT_EQ(rig.conv->processZ4AudioOfInput(0, &more), 1) << rig.conv->m_errorText.toStdString();
    r.m_currentFrame = 2;
    EXPECT_EQ(rig.conv->processZ4AudioOfInput(0, &more), 0);
    EXPECT_EQ(rig.conv->m_audioFrames, 1);
    s->m_streamIndex = -1;
    rig.conv->m_videoFile.Close();
    rig.conv->m_audioIndexFile.Close();
    // Of the three calls only the middle one wrote: one frame of silence over all eight channels
    // and one index entry, numbered 0.
    EXPECT_TRUE(tavrel::test::readAll(rig.path("clip.mov")) == QByteArray(1602 * 16, '\0'));
    EXPECT_TRUE(tavrel::test::readAll(rig.path("clip.mov.aud.idx")).mid(512) == entry32(0, 0, 1602 * 16));
}

} // namespace imB_test

} // namespace z4writers_test_unit
