// Database clip sources: raw essence read through its frame index, picture
// and sound sides, extended-line data, stride rules, end marker, errors.

#include "clipsource.h"

#include "../../media/media_testclips.h"
#include "clipdb/cdb.h"
#include "mediafile/myfile.h"
#include "settings/utils.h"

namespace dbclip_test_unit {

using namespace clipsourcetest;
using namespace mediafiletest;

namespace
{

// Members are built in this order and destroyed in reverse, so the folder exists before its path
// is taken, and the reader goes away before the folder is deleted under it.
struct DbClip {
    QTemporaryDir dir;
    QString folder;
    KrvMedia media;
    CProfile prof = profile("JPEG 2000");
    CMediaFile reader;

    DbClip() : folder(dir.path()) {}
    // Fill in media before calling this, since the input is built from it here. The input dies on
    // return while the tests go on reading, so the reader must have taken what it needs from it by
    // then.
    bool open(bool audioOnly, const QString &dbType = QStringLiteral("Korvel"))
    {
        CMyInputSource in = databaseInput(folder, media);
        reader.m_dbType = dbType;
        // FindStreams runs only if Open succeeded, so a false result can come from either step.
        // Tests that must tell the two apart call them directly.
        return reader.Open(1, &in, &prof, audioOnly) && reader.FindStreams(true);
    }
};

TEST(DatabaseClip, PictureSideReadsEveryFrameOnceThenOneEndMarker)
{
    // Stream type 8 is indexed at the 32-byte stride throughout; the others
    // at the 24-byte stride.
    for (int streamType : {10, 8, 13}) {
        // Each stream type gets its own folder and reader, so no queue or index state carries over
        // between rounds.
        DbClip c;
        const bool longEntries = streamType == 8;
        QList<QByteArray> frames;
        // Sizes run 100, 113, ... 230 and the contents differ too, so a wrong offset, size or
        // stride shows up as a mismatch instead of passing by chance.
        for (int i = 0; i < 11; ++i)
            frames << frameBytes(i, 100 + 13 * i);
        const QString essence = c.folder + "/clip.mov";
        // The picture index name is the full essence name plus ".vid.idx", so clip.mov is indexed
        // by clip.mov.vid.idx.
        ASSERT_TRUE(writeRawClip(essence, essence + ".vid.idx", frames, longEntries));
        c.media.video_path = "clip.mov";
        c.media.stream_type = streamType;
        c.media.video_frames = 10; // frames 0 to 10 are read
        ASSERT_TRUE(c.open(false)) << c.reader.m_errorText.toStdString();
        const Output o = drainOutput(c.reader);
        EXPECT_EQ(o.result, 0) << o.error.toStdString();
        ASSERT_EQ(o.frames.size(), 11u) << streamType;
        for (int i = 0; i < 11; ++i) {
            EXPECT_EQ(o.frames[size_t(i)], frames[i]) << streamType << " frame " << i;
            EXPECT_EQ(o.numbers[size_t(i)], i);
            // The index entry travels with the packet, so its size and long flag must be those
            // written by idxEntry for this very frame.
            EXPECT_EQ(o.entries[size_t(i)].size, quint32(frames[i].size()));
            EXPECT_EQ(o.entries[size_t(i)].long_entry, longEntries ? 1 : 0);
        }
        EXPECT_EQ(o.endMarkers, 1);
        // Reading on after the end must return 0 again without queuing a second end marker.
        bool v = false, a = false;
        EXPECT_EQ(c.reader.ReadPacket(&v, &a), 0);
        EXPECT_EQ(countEndMarkers(c.reader), 1);
        c.reader.Close();
    }
}

// A clip written through the essence file facade, as the import writes it:
// raw data and its index, long entries for stream type 8.
TEST(DatabaseClip, ClipWrittenByTheEssenceWriters)
{
    for (int streamType : {8, 10}) {
        DbClip c;
        const bool longEntries = streamType == 8;
        const QString essence = c.folder + "/clip.vid";
        MyFile data, index;
        ASSERT_TRUE(data.OpenWrite(FILE_DATA, essence)) << data.LastError().toStdString();
        // The suffix is added to the whole name, which already ends in .vid, giving
        // clip.vid.vid.idx.
        ASSERT_TRUE(index.OpenWrite(FILE_INDEX, essence + ".vid.idx")) << index.LastError().toStdString();
        MediaIndexHeader header;
        header.rate = 25;
        header.scale = 1;
        ASSERT_TRUE(index.WriteIndexHeader(header, longEntries));
        QList<QByteArray> frames;
        for (int i = 0; i < 6; ++i) {
            QByteArray f = frameBytes(i, 200 + i);
            MediaIndexEntry e;
            // Taken before the frame is written, the written size is where the frame will start:
            // with sizes 200, 201, ... the offsets are 0, 200, 401. After WriteData it would point
            // at the next frame.
            e.offset = quint64(data.GetWrittenSize());
            e.number = quint32(i);
            e.size = quint32(f.size());
            // The flag has to agree with the entry length passed to WriteIndexHeader, because one
            // file holds entries of a single stride.
            e.long_entry = longEntries ? 1 : 0;
            ASSERT_EQ(data.WriteData(f.data(), f.size()), f.size());
            ASSERT_TRUE(index.WriteIndex(e)) << index.LastError().toStdString();
            frames << f;
        }
        // Both files are closed, and the result checked, before the reader opens them, so that it
        // sees complete files.
        ASSERT_TRUE(data.Close());
        ASSERT_TRUE(index.Close());
        c.media.video_path = "clip.vid";
        c.media.stream_type = streamType;
        // The number of the last frame, not a count: 5 stands for the six frames 0 to 5.
        c.media.video_frames = 5;
        ASSERT_TRUE(c.open(false)) << c.reader.m_errorText.toStdString();
        const Output o = drainOutput(c.reader);
        EXPECT_EQ(o.result, 0) << o.error.toStdString();
        ASSERT_EQ(o.frames.size(), 6u) << streamType;
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(o.frames[size_t(i)], frames[i]) << streamType << " " << i;
        EXPECT_EQ(o.endMarkers, 1);
    }
}

// A clip written by the landed MPEG-2 tools: elementary stream and index.
TEST(DatabaseClip, Mpeg2ClipOfTheKorvelWriters)
{
    DbClip c;
    const QString essence = c.folder + "/clip.m2v";
    // Without B pictures the coded order is also the display order, so packet i can be compared
    // directly with unit i.
    ASSERT_TRUE(mediatest::makeClip(essence, {"-c:v", "mpeg2video", "-g", "5", "-bf", "0", "-f", "mpeg2video"}));
    // This index is named with a plain ".idx", unlike the ".vid.idx" used for the other stream
    // types here.
    ASSERT_TRUE(mediatest::writeMpeg2Index(essence, essence + ".idx"));
    const QList<mediatest::Unit> units = mediatest::splitMpeg2(tavrel::test::readAll(essence));
    ASSERT_EQ(units.size(), 20);
    c.media.video_path = "clip.m2v";
    c.media.stream_type = 5;
    c.media.video_frames = 19;
    // Far more than the 20 indexed pictures, so that the cap is visible: it must come down to 19,
    // the last picture's number.
    c.media.audio_frames = 1000;
    ASSERT_TRUE(c.open(false)) << c.reader.m_errorText.toStdString();
    // Stream type 5 caps the sound frames by the index, on either side.
    EXPECT_EQ(c.reader.m_media.audio_frames, 19);
    const Output o = drainOutput(c.reader);
    EXPECT_EQ(o.result, 0) << o.error.toStdString();
    ASSERT_EQ(o.frames.size(), 20u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(o.frames[size_t(i)], units[i].bytes) << i;
    EXPECT_EQ(o.endMarkers, 1);
}

// Opened with audioOnly, the reader delivers the sound essence through stream record 0. Each
// database type runs on the same bytes, so the only difference allowed in the output is the byte
// order within the 16-bit samples.
TEST(DatabaseClip, SoundSideSwapsForCinemaDatabasesAndQueuesNoMarker)
{
    struct Case {
        const char *db;
        bool swapped;
    } cases[] = {{"Korvel", false}, {"Z4_HD", false}, {"DCP/PLX", true}, {"Vestaline", true}};
    for (const Case &k : cases) {
        DbClip c;
        QList<QByteArray> frames;
        for (int i = 0; i < 4; ++i)
            frames << frameBytes(i, 7680); // 1920 stereo 16-bit samples
        const QString essence = c.folder + "/clip.aud";
        // The sound side looks for ".aud.idx" after the essence name, where the picture side uses
        // ".vid.idx".
        ASSERT_TRUE(writeRawClip(essence, essence + ".aud.idx", frames, false));
        c.media.audio_path = "clip.aud";
        c.media.stream_type = 10;
        c.media.audio_frames = 3;
        c.media.audio_tracks = 2;
        c.media.audio_type = 1;
        ASSERT_TRUE(c.open(true, QString::fromLatin1(k.db))) << c.reader.m_errorText.toStdString();
        CStream *s = c.reader.GetStream(0);
        EXPECT_EQ(s->m_kind, 1);
        EXPECT_EQ(s->m_channels, 2);
        // 1920 samples x 2 channels x 2 bytes = 7680; at the input's 25 frames a second that is
        // 48000 samples a second.
        EXPECT_EQ(s->m_audioBytesPerFrame, 7680);
        ASSERT_EQ(s->m_tracks.size(), 2u);
        EXPECT_EQ(s->m_tracks[1].m_dubTrack.trackPos, 1);
        const Output o = drainOutput(c.reader);
        EXPECT_EQ(o.result, 0) << o.error.toStdString();
        QByteArray expected;
        // The frame is taken by value because the swap below works in place; the source list stays
        // as written to disk.
        for (QByteArray f : frames) {
            // Exchanges the two bytes of every sample: frame 0 starts 0, 1, 2, 3 and is expected
            // as 1, 0, 3, 2.
            if (k.swapped)
                for (int i = 0; i + 1 < f.size(); i += 2)
                    std::swap(f[i], f[i + 1]);
            expected += f;
        }
        EXPECT_EQ(o.audio, expected) << k.db;
        // The sound side reports its end through m_bEndQueued alone; a marker in the video queue
        // would be one too many beside that of a picture reader.
        EXPECT_EQ(o.endMarkers, 0);
        EXPECT_TRUE(c.reader.m_bEndQueued);
    }
}

// The reader is stepped by hand and m_audioBytesPerFrame is changed between reads, since what a
// read does depends on how the bytes already queued compare with that value.
TEST(DatabaseClip, SoundFrameAlreadyQueuedAndSilentTrack)
{
    DbClip c;
    const QString essence = c.folder + "/clip.aud";
    ASSERT_TRUE(writeRawClip(essence, essence + ".aud.idx", {frameBytes(0, 1000), frameBytes(1, 1000)}, false));
    c.media.audio_path = "clip.aud";
    c.media.stream_type = 10;
    c.media.audio_frames = 1;
    c.media.audio_tracks = 2;
    ASSERT_TRUE(c.open(true));
    CStream *s = c.reader.GetStream(0);
    bool v = false, a = false;
    ASSERT_EQ(c.reader.ReadPacket(&v, &a), 1);
    EXPECT_EQ(s->m_bytesQueued, 1000);
    // Below one frame's worth the next frame is read; at it, nothing is.
    s->m_audioBytesPerFrame = 1000;
    // 1000 bytes are queued and 1000 are wanted, so the call succeeds without touching the file:
    // the byte count and m_nextFrame stay as they were.
    ASSERT_EQ(c.reader.ReadPacket(&v, &a), 1);
    EXPECT_EQ(s->m_bytesQueued, 1000);
    EXPECT_EQ(s->m_nextFrame, 1);
    // A silent track tops the frame up with zeros.
    s->m_audioBytesPerFrame = 1600;
    // With type -1 the 600 bytes missing from 1600 are made up of silence. Had frame 1 been read
    // instead, the queue would hold 2000 bytes.
    s->m_tracks[0].m_dubTrack.type = -1;
    // Cleared so that the check below proves this call set it, not an earlier one.
    a = false;
    ASSERT_EQ(c.reader.ReadPacket(&v, &a), 1);
    EXPECT_TRUE(a);
    EXPECT_EQ(s->m_bytesQueued, 1600);
    // Filled with 'x' beforehand, so the zeros found afterwards must have come from the queue.
    // Offset 1000 is the first byte after frame 0.
    QByteArray tail(600, 'x');
    ASSERT_TRUE(s->ReadBytes(1000, 600, tail.data()));
    EXPECT_EQ(tail, QByteArray(600, '\0'));
}

// Extended lines: interlaced standards read entries 2n and 2n + 1 of the
// extended-line index for frame n, progressive ones entry n. ".mov" becomes
// ".ext" only at the end of the path.
TEST(DatabaseClip, ExtendedLinesPerField)
{
    struct Case {
        const char *name;
        // An index into videoStandards, whose interlaced field decides how many blocks belong to a
        // frame.
        int standard;
        const char *sub;     // folder inside the clip folder
        const char *essence; // essence file name
        const char *ext;     // extended-line file name
    } cases[] = {
        {"interlaced", 1, "", "clip.mov", "clip.ext"},
        {"progressive", 7, "", "clip.mov", "clip.ext"},
        {"mov_in_folder_name", 1, "takes.mov", "clip.mov", "clip.ext"},
        {"no_mov_suffix", 7, "", "clip.vid", "clip.vid"},
    };
    for (const Case &k : cases) {
        // The cases rely on entry 1 being interlaced and entry 7 progressive. If the table
        // changes, the test stops here instead of failing later in a confusing way.
        ASSERT_EQ(videoStandards[1].interlaced != 0, true);
        ASSERT_EQ(videoStandards[7].interlaced, 0);
        DbClip c;
        const QString folder = c.folder + (*k.sub ? QStringLiteral("/") + k.sub : QString());
        ASSERT_TRUE(QDir().mkpath(folder));
        const bool interlaced = videoStandards[k.standard].interlaced != 0;
        QList<QByteArray> frames, blocks;
        for (int i = 0; i < 3; ++i)
            frames << frameBytes(i, 50);
        // Two blocks a frame for interlaced standards, one otherwise. Sizes and contents all
        // differ, so a block taken from the wrong entry is noticed.
        for (int i = 0; i < (interlaced ? 6 : 3); ++i)
            blocks << frameBytes(100 + i, 10 + i);
        const QString essence = folder + "/" + k.essence;
        const QString ext = folder + "/" + k.ext;
        // A name without ".mov" at its end is left unchanged, so both paths are the same file.
        // Calling writeRawClip twice would overwrite the frames with the blocks.
        if (ext == essence) {
            // The essence is its own extended-line file: the blocks follow
            // the frames in it.
            QByteArray data, idx = idxHeader(false), extIdx = idxHeader(false);
            for (int i = 0; i < frames.size(); ++i) {
                idx += idxEntry(quint64(data.size()), quint32(i), quint32(frames[i].size()), false);
                data += frames[i];
            }
            // Offsets go on from the end of the frames: three frames of 50 bytes put the first
            // block at 150. The two indexes keep apart by name, ".vid.idx" for pictures and ".idx"
            // for blocks.
            for (int i = 0; i < blocks.size(); ++i) {
                extIdx += idxEntry(quint64(data.size()), quint32(i), quint32(blocks[i].size()), false);
                data += blocks[i];
            }
            ASSERT_TRUE(writeBytes(essence, data));
            ASSERT_TRUE(writeBytes(essence + ".vid.idx", idx));
            ASSERT_TRUE(writeBytes(essence + ".idx", extIdx));
        } else {
            ASSERT_TRUE(writeRawClip(essence, essence + ".vid.idx", frames, false));
            ASSERT_TRUE(writeRawClip(ext, ext + ".idx", blocks, false));
        }
        // The path is relative to the clip folder, so a subfolder has to be part of it.
        c.media.video_path = QString(k.sub).isEmpty() ? QString(k.essence) : QString(k.sub) + "/" + k.essence;
        c.media.stream_type = 10;
        c.media.video_frames = 2;
        c.media.video_standard = k.standard;
        c.media.z4_extended_line = 1;
        ASSERT_TRUE(c.open(false)) << k.name << ": " << c.reader.m_errorText.toStdString();
        const Output o = drainOutput(c.reader);
        EXPECT_EQ(o.result, 0) << o.error.toStdString();
        ASSERT_EQ(o.frames.size(), 3u) << k.name;
        for (int n = 0; n < 3; ++n) {
            EXPECT_EQ(o.frames[size_t(n)], frames[n]) << k.name;
            // Interlaced frame 1 takes blocks 2 and 3, progressive frame 1 takes block 1 and
            // leaves the second field's data empty.
            EXPECT_EQ(o.ext1[size_t(n)], blocks[interlaced ? 2 * n : n]) << k.name << " " << n;
            EXPECT_EQ(o.ext2[size_t(n)], interlaced ? blocks[2 * n + 1] : QByteArray()) << k.name << " " << n;
        }
    }
}

TEST(DatabaseClip, OpenFailures)
{
    struct Case {
        const char *name;
        // Which of the four files are created. Each case leaves out the one its message is about,
        // and the extended-line files count only when extLine is set.
        bool essence, index, ext, extIndex;
        int extLine;
        QString text; // %1: the folder
    } cases[] = {
        {"no_essence", false, true, true, true, 0, "Error: Source file %1/clip.mov does not exists"},
        {"no_index", true, false, true, true, 0, "Error: Cannot open index file %1/clip.mov.vid.idx."},
        {"no_ext", true, true, false, false, 1, "Error: Failed to find file to read extended data."},
        {"no_ext_index", true, true, true, false, 1, "Error: Failed to find index file to read extended data."},
    };
    for (const Case &k : cases) {
        DbClip c;
        const QString essence = c.folder + "/clip.mov";
        if (k.essence) {
            ASSERT_TRUE(writeBytes(essence, frameBytes(0, 10)));
        }
        if (k.index) {
            ASSERT_TRUE(writeBytes(essence + ".vid.idx", idxHeader(false) + idxEntry(0, 0, 10, false)));
        }
        if (k.ext) {
            ASSERT_TRUE(writeBytes(c.folder + "/clip.ext", frameBytes(1, 4)));
        }
        if (k.extIndex) {
            ASSERT_TRUE(writeBytes(c.folder + "/clip.ext.idx", idxHeader(false) + idxEntry(0, 0, 4, false)));
        }
        c.media.video_path = "clip.mov";
        c.media.stream_type = 10;
        // Frame 0 is the last frame, which matches the single entry in the index.
        c.media.video_frames = 0;
        c.media.z4_extended_line = k.extLine;
        CMyInputSource in = databaseInput(c.folder, c.media);
        // Open is called directly because the failure has to come from it and not from
        // FindStreams.
        EXPECT_FALSE(c.reader.Open(1, &in, &c.prof, false)) << k.name;
        // The folder is filled in only where the text has a place for it, as QString::arg warns
        // when there is no marker to replace.
        EXPECT_EQ(c.reader.m_errorText, k.text.contains("%1") ? k.text.arg(c.folder) : k.text) << k.name;
        // A failed Open must not leave an essence file behind in the reader.
        EXPECT_EQ(c.reader.m_essenceFile, nullptr) << k.name;
    }
    // Discovery: no frames on the side read.
    DbClip c;
    const QString essence = c.folder + "/clip.mov";
    ASSERT_TRUE(writeRawClip(essence, essence + ".vid.idx", {frameBytes(0, 10)}, false));
    c.media.video_path = "clip.mov";
    c.media.stream_type = 10;
    // The files are in order here and video_frames has not been set, so Open passes and
    // FindStreams reports the missing frames.
    EXPECT_FALSE(c.open(false));
    EXPECT_EQ(c.reader.m_errorText, QStringLiteral("Error: Failed to find video frames"));
    c.media.video_frames = 1;
    CMyInputSource in = databaseInput(c.folder, c.media);
    CMediaFile other;
    ASSERT_TRUE(other.Open(1, &in, &c.prof, false));
    // Called with false, FindStreams succeeds but registers no stream.
    EXPECT_TRUE(other.FindStreams(false));
    EXPECT_EQ(other.m_nbStreams, 0);
}

// Index entries outside the essence, or an index that ends early, fail with
// the frame and the input named; nothing is allocated from such an entry.
TEST(DatabaseClip, MalformedIndexFails)
{
    struct Case {
        const char *name;
        QByteArray index;
        // Both the frame number named in the error and the count of good frames delivered before
        // it.
        int failsAt;
    } cases[] = {
        {"size_past_end", idxHeader(false) + idxEntry(0, 0, 10, false) + idxEntry(10, 1, 0xFFFFFFF0u, false), 1},
        {"offset_past_end", idxHeader(false) + idxEntry(0, 0, 10, false) + idxEntry(1ull << 62, 1, 10, false), 1},
        {"offset_wraps", idxHeader(false) + idxEntry(~0ull - 4, 0, 10, false), 0},
        {"ends_early", idxHeader(false) + idxEntry(0, 0, 10, false), 1},
        {"truncated_entry", idxHeader(false) + idxEntry(0, 0, 10, false) + QByteArray(10, '\1'), 1},
    };
    // The essence is 30 bytes long. In "offset_wraps" the offset is 2^64 - 5, and adding the size
    // 10 wraps round to 5, which looks as if it lay inside the file; a bounds check must therefore
    // not rely on that sum.
    for (const Case &k : cases) {
        DbClip c;
        const QString essence = c.folder + "/clip.mov";
        ASSERT_TRUE(writeBytes(essence, frameBytes(0, 30)));
        ASSERT_TRUE(writeBytes(essence + ".vid.idx", k.index));
        c.media.video_path = "clip.mov";
        c.media.stream_type = 10;
        // Frames 0 to 2 are asked for, so an index that runs out at frame 1 is an error and not
        // the normal end.
        c.media.video_frames = 2;
        // Opening succeeds even with these indexes; an entry is judged only when its frame is
        // read.
        ASSERT_TRUE(c.open(false)) << c.reader.m_errorText.toStdString();
        const Output o = drainOutput(c.reader);
        EXPECT_EQ(o.result, -1) << k.name;
        // The file named is the input's content.dbc, not the index that could not be read.
        EXPECT_EQ(o.error, QStringLiteral("Error: Failed to read index for frame %1. File %2")
                               .arg(k.failsAt)
                               .arg(c.folder + "/content.dbc"))
            << k.name;
        EXPECT_EQ(int(o.frames.size()), k.failsAt) << k.name;
    }
}

// Room: the output queue must hold a frame (two for stereoscopic clips).
TEST(DatabaseClip, StereoscopicClipsWaitForTwoOutputSlots)
{
    for (int stereo : {0, 1}) {
        DbClip c;
        const QString essence = c.folder + "/clip.mov";
        ASSERT_TRUE(writeRawClip(essence, essence + ".vid.idx", {frameBytes(0, 10), frameBytes(1, 10)}, false));
        c.media.video_path = "clip.mov";
        c.media.stream_type = 10;
        c.media.video_frames = 1;
        c.media.dual3d = stereo;
        ASSERT_TRUE(c.open(false));
        // Leave one free slot in the output queue.
        CStream &out = c.reader.m_videoQueue;
        // Filler packets take up the queue after opening, until there is room for one picture but
        // not for a stereoscopic pair.
        while (out.FreeSlots() > 1) {
            const int slot = out.FindFreeSlot();
            ASSERT_NE(slot, -1);
            ASSERT_TRUE(out.StorePacket(slot, "x", 1, 0, 0, false, false, false, true, nullptr, -1, 0));
        }
        bool v = false, a = false;
        // 3 means there was no room and nothing was read, so v stays false; 1 means the picture
        // was queued.
        EXPECT_EQ(c.reader.ReadPacket(&v, &a), stereo ? 3 : 1) << stereo;
        EXPECT_EQ(v, stereo == 0);
    }
}

TEST(DatabaseClip, OutputReadyMark)
{
    // "Korvel" is marked ready only with more than one input, "Z4_HD" with post-processing even
    // for a single one, and "QRT" not even with both conditions met.
    struct Case {
        const char *db;
        int inputs;
        bool z4Post;
        bool ready;
    } cases[] = {{"Korvel", 1, false, false}, {"Korvel", 2, false, true}, {"Z4_HD", 1, true, true},
        {"Z4_HD", 2, false, false}, {"QRT", 2, true, false}};
    for (const Case &k : cases) {
        DbClip c;
        const QString essence = c.folder + "/clip.mov";
        ASSERT_TRUE(writeRawClip(essence, essence + ".vid.idx", {frameBytes(0, 10)}, false));
        c.media.video_path = "clip.mov";
        c.media.stream_type = 10;
        // The index has only entry 0, which is enough because a single read is made.
        c.media.video_frames = 1;
        CMyInputSource in = databaseInput(c.folder, c.media);
        // z4PostProcess belongs to the input, so the input is built and opened here instead of
        // through DbClip::open.
        in.z4PostProcess = k.z4Post;
        c.reader.m_dbType = QString::fromLatin1(k.db);
        ASSERT_TRUE(c.reader.Open(1, &in, &c.prof, false));
        ASSERT_TRUE(c.reader.FindStreams(true));
        // Set after opening and before the read, because the mark is checked on the packet that
        // this read queues.
        c.reader.m_inputCount = k.inputs;
        bool v = false, a = false;
        ASSERT_EQ(c.reader.ReadPacket(&v, &a), 1);
        // Looked up in place and not drained, since drainOutput removes the packets and does not
        // keep m_encoded.
        CPacket *p = c.reader.m_videoQueue.PacketOfFrame(0);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->m_encoded != 0, k.ready) << k.db << " " << k.inputs;
    }
}

// Without an input the location is the essence and its folder's
// content.dbc describes the clip.
TEST(DatabaseClip, WithoutInputReadsTheFoldersDescription)
{
    QTemporaryDir dir;
    const QString essence = dir.path() + "/clip.aud";
    ASSERT_TRUE(writeRawClip(essence, essence + ".aud.idx", {frameBytes(0, 8), frameBytes(1, 8)}, false));
    CProfile prof = profile("JPEG 2000");
    CMediaFile reader;
    // With a null input the location has to be in m_source before Open is called.
    reader.m_source.file = essence;
    // There is no content.dbc in the folder yet, so Open must fail and name the path it looked
    // for.
    EXPECT_FALSE(reader.Open(1, nullptr, &prof, true));
    EXPECT_EQ(reader.m_errorText, QStringLiteral("Error: Failed to read db file %1.").arg(dir.path() + "/content.dbc"));

    KrvMedia media;
    // Sets up the whole record first; only the fields this clip needs are then assigned.
    krv_media_init(&media);
    media.title = "clip";
    // This file is not created. Opening the sound side must succeed without it.
    media.video_path = "clip.vid";
    media.audio_path = "clip.aud";
    media.stream_type = 10;
    media.video_frames = 1;
    media.audio_frames = 1;
    media.audio_tracks = 2;
    media.audio_type = 1;
    myCDB writer;
    ASSERT_TRUE(writer.writeContentDbc(dir.path() + "/content.dbc", media));
    CMediaFile second;
    second.m_source.file = essence;
    // databaseInput normally supplies the frame rate; with no input it is set by hand.
    second.m_source.frameRateText = QStringLiteral("25.00");
    ASSERT_TRUE(second.Open(1, nullptr, &prof, true)) << second.m_errorText.toStdString();
    // These values can only have come from content.dbc, as nothing else passed to this reader
    // holds them.
    EXPECT_EQ(second.m_media.audio_frames, 1);
    EXPECT_EQ(second.m_media.audio_tracks, 2);
    ASSERT_TRUE(second.FindStreams(true));
    const Output o = drainOutput(second);
    EXPECT_EQ(o.result, 0) << o.error.toStdString();
    // Both frames arrive in file order with their bytes unswapped, as m_dbType was left at its
    // default.
    EXPECT_EQ(o.audio, frameBytes(0, 8) + frameBytes(1, 8));
}

} // namespace

} // namespace dbclip_test_unit
