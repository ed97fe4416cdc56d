// The M2V, AC-3 and WAV exports: streams and samples compared with the
// source essence (FFmpeg decodes the unwrapped video), the refusals with
// their texts, short essence files and full disks.

#include "exportfixture.h"

#include "../mediafile/essencefixture.h"

#include "mediafile/myfile.h"

#include "../../mxf/mxf_layout.h"

#include <QtEndian>

namespace streams_test_unit {

using namespace exporttest;

namespace
{

// One ".idx" entry as the format lays it out: offset (64 bits), frame
// number, size (32 bits each), picture type, long-form flag, two bytes,
// a 32-bit value; a long entry has 8 bytes more. Big-endian.
QByteArray indexEntry(quint64 offset, quint32 number, quint32 size, bool longForm)
{
    // The zero fill already gives the right value for the fields that are not set below, including
    // the 8 extra bytes of a long entry.
    QByteArray e(longForm ? 32 : 24, '\0');
    qToBigEndian<quint64>(offset, e.data());
    qToBigEndian<quint32>(number, e.data() + 8);
    qToBigEndian<quint32>(size, e.data() + 12);
    e[16] = 1;
    e[17] = char(longForm ? 1 : 0);
    return e;
}

// Builds a whole index: a 512-byte header, then one entry per element of the list. The frame
// number is the position in the list, so entry i starts at 512 + i * entry size; the third short
// entry lies at 512 + 2 * 24 = 560. An element of { 0, 0 } stands for a frame without audio.
QByteArray indexFile(const QList<QPair<quint64, quint32>> &frames, bool longForm)
{
    QByteArray b(512, '\0');
    qToBigEndian<quint32>(0x28104229, b.data());
    qToBigEndian<quint32>(1, b.data() + 4);
    // The entry size in the header has to agree with what indexEntry() makes for the same flag,
    // since the entries follow each other without separators.
    qToBigEndian<quint16>(longForm ? 32 : 24, b.data() + 24);
    for (int i = 0; i < frames.size(); ++i)
        b += indexEntry(frames[i].first, quint32(i), frames[i].second, longForm);
    return b;
}

// The sample bytes of a WAV file's data chunk.
QByteArray wavData(const QByteArray &wav)
{
    // The first 12 bytes are the RIFF tag, the file size and the WAVE tag; the chunks start after
    // them.
    qsizetype at = 12;
    while (at + 8 <= wav.size()) {
        const QByteArray id = wav.mid(at, 4);
        const quint32 size = qFromLittleEndian<quint32>(wav.constData() + at + 4);
        // mid() stops at the end of the file, so a data chunk that claims more bytes than the file
        // holds comes back short and fails the comparison.
        if (id == "data")
            return wav.mid(at + 8, size);
        // RIFF chunks are padded to an even length and the padding is not counted in their size: a
        // chunk of 5 bytes takes 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    // A text instead of an empty array, so that a file without a data chunk cannot compare equal
    // to an empty expectation.
    return "<no data chunk>";
}

// Builds clips and calls the single export methods of the worker directly. That leaves out the
// dispatch and the free-space test of a complete run, so the tests here see the errors of the
// exports themselves.
class Streams : public ExportTest
{
protected:
    // Describes a clip with sound in a raw file. The caller still has to set audio_frames, which
    // holds the number of the last frame and not the count, and the MXF cases replace audio_path
    // as well.
    KrvMedia audioMedia(const QString &title, int streamType, int audioType, int tracks)
    {
        KrvMedia m = media(title, 7);
        m.stream_type = streamType;
        m.audio_type = audioType;
        m.audio_tracks = tracks;
        m.video_standard = standardRow("1080 25p");
        m.frame_rate_num = 25;
        m.enc_type = streamType == 5 ? "MPEG2" : "MPEG2 FOR DCINEMA";
        m.audio_path = title + (audioType == 2 ? ".ac3" : ".pcm");
        return m;
    }

    // Sets up the task, loads the clip and runs one export in the calling thread. The result is
    // the export's own return value; on failure its text is in worker.errorText. A type that is
    // neither the M2V nor the AC3 name goes to the WAV export.
    bool exportNow(const QString &type, const QString &clip, const QString &dest)
    {
        task(type, { clip }, dest);
        worker.setFullTask(fullTask.get());
        // The same worker serves several exports in a test, so a flag left by an earlier one must
        // not stop this one.
        worker.cancelFlag = false;
        // The clip is read from its folder again on each call, so a test that changes the
        // description on disk sees the change in its next export.
        EXPECT_TRUE(worker.clip.loadFolder(4, clip));
        if (type == "M2V file")
            return worker.exportM2v();
        if (type == "AC3 file")
            return worker.exportAc3();
        return worker.exportWav();
    }

    // An MPEG-2 MXF clip of FFmpeg's pictures; the elementary stream they came from.
    QString mxfVideoClip(int frames, QByteArray *es)
    {
        KrvMedia m = media("Pictures", 8);
        m.stream_type = 12;
        m.enc_type = "MPEG2 FOR DCINEMA";
        m.video_standard = standardRow("PAL");
        m.frame_rate_num = 25;
        m.video_width = 352;
        m.video_height = 288;
        // The field holds the number of the last frame: 14 pictures are described by 13.
        m.video_frames = frames - 1;
        m.video_path = "Pictures_video.mxf";
        m.audio_path.clear();
        m.audio_frames = 0;
        // The clip folder has to exist before the track can be written into it, so the clip is
        // made without essence files first.
        const QString clip = makeClip(m, {});
        const std::vector<essencetest::Mpeg2Picture> pictures = essencetest::mpeg2Pictures(tmp.path(), frames, 6);
        EXPECT_EQ(int(pictures.size()), frames);
        MyFile w;
        EXPECT_TRUE(w.OpenWrite(FILE_MXF_MPEG2, clip + "/" + m.video_path, &m, 4, 8, &m)) << w.LastError().toStdString();
        for (size_t i = 0; i < pictures.size(); ++i) {
            // WriteFrame() takes the picture's type and whether a GOP header precedes it along
            // with the bytes.
            const int info[3] = { pictures[i].type, 0, pictures[i].gopHeader ? 1 : 0 };
            EXPECT_TRUE(w.WriteFrame(qint64(i), pictures[i].bytes.constData(), pictures[i].bytes.size(), info));
        }
        // The track is closed before the clip is handed back, because the exports open the same
        // file for reading.
        EXPECT_TRUE(w.Close(0)) << w.LastError().toStdString();
        *es = tavrel::test::readAll(tmp.path() + "/a.m2v");
        return clip;
    }
};

// Gives one line per decoded picture with its checksum; grep drops the header lines, which start
// with '#'. The number of newlines is therefore the number of pictures. Errors of FFmpeg are
// silenced, so a stream that cannot be decoded shows up as missing lines and not as a message.
QByteArray decodedFrames(const QString &path)
{
    return QByteArray::fromStdString(essencetest::run("ffmpeg -nostdin -v quiet -i " + essencetest::sh(path)
        + " -map 0:v -f framemd5 - 2>/dev/null | grep -v '^#'"));
}

// The same stream goes out by two routes. From a plain .m2v source it is copied as a file, from an
// MXF source the pictures are taken out of their packets one at a time; both results must equal
// the source byte for byte.
TEST_F(Streams, M2vCopiesAnElementaryStreamAndUnwrapsAnMxfTrack)
{
    QByteArray es;
    const QString mxf = mxfVideoClip(14, &es);
    ASSERT_FALSE(es.isEmpty());

    KrvMedia m = media("Korvel", 9);
    m.stream_type = 5;
    m.enc_type = "MPEG2";
    m.video_path = "Korvel.m2v";
    m.audio_path.clear();
    const QString korvel = makeClip(m, { { m.video_path, es } });

    ASSERT_TRUE(exportNow("M2V file", korvel, out + "/copy.m2v")) << worker.errorText.toStdString();
    // Compared inside EXPECT_TRUE so that a mismatch does not print both streams.
    EXPECT_TRUE(tavrel::test::readAll(out + "/copy.m2v") == es);
    // The per-picture route reports this text, so its absence shows that the file was copied as a
    // whole.
    for (const ReportLine &l : report())
        EXPECT_NE(l.report, "Processing frames...");

    ASSERT_TRUE(exportNow("M2V file", mxf, out + "/unwrapped.m2v")) << worker.errorText.toStdString();
    const QByteArray unwrapped = tavrel::test::readAll(out + "/unwrapped.m2v");
    const QByteArray frames = decodedFrames(out + "/unwrapped.m2v");
    // The count is checked before the comparison below: if FFmpeg failed on both files, two empty
    // results would be equal.
    EXPECT_EQ(frames.count('\n'), 14);
    EXPECT_EQ(frames, decodedFrames(tmp.path() + "/a.m2v"));
    EXPECT_TRUE(unwrapped == es) << "the pictures one after the other";
    QStringList progress;
    for (const ReportLine &l : report())
        if (l.report == "Exporting M2V file from database Pictures.")
            progress << l.progress;
    EXPECT_EQ(progress.first(), "0 %");
    // The percentage is the frame number over the count, rounded down. The last of 14 pictures has
    // number 13, and 13 * 100 / 14 gives 92, so the progress lines end below 100.
    EXPECT_EQ(progress.last(), "92 %");
    EXPECT_EQ(lastLine().status, "Done");
    EXPECT_EQ(lastLine().report, "M2V file has been successfully created.");
}

// Four outcomes without a usable stream: an unknown source type, a clip of no frames, a
// destination folder that does not exist, and a destination that is the source itself. The empty
// clip is the one that succeeds.
TEST_F(Streams, M2vRefusalsAndEmptyClips)
{
    QByteArray es;
    const QString mxf = mxfVideoClip(3, &es);
    KrvMedia m = media("Other", 10);
    m.stream_type = 9;
    const QString other = makeClip(m, { { m.video_path, "x" } });
    // A track that opens, described as having no frames.
    KrvMedia e = media("Empty", 11);
    e.stream_type = 11;
    // As the field holds the last frame number, -1 describes a count of 0.
    e.video_frames = -1;
    e.video_path = "Empty_video.mxf";
    // The bytes of a real track are used, so opening it succeeds and the empty result comes from
    // the description alone.
    const QString empty = makeClip(e, { { e.video_path, tavrel::test::readAll(mxf + "/Pictures_video.mxf") } });

    EXPECT_FALSE(exportNow("M2V file", other, out + "/o.m2v"));
    EXPECT_EQ(worker.errorText, "Error: Unknown source type");
    EXPECT_TRUE(exportNow("M2V file", empty, out + "/e.m2v")) << worker.errorText.toStdString();
    // No frames is not an error: the file is created and stays empty.
    EXPECT_EQ(QFileInfo(out + "/e.m2v").size(), 0);
    EXPECT_FALSE(exportNow("M2V file", mxf, out + "/none/m.m2v"));
    EXPECT_EQ(worker.errorText, "Error: Cannot create file : " + out + "/none/m.m2v");
    // The unwrapped stream onto the clip's own track file.
    EXPECT_FALSE(exportNow("M2V file", mxf, mxf + "/Pictures_video.mxf"));
    // The message is matched by its ending, which names the cause.
    EXPECT_TRUE(worker.errorText.endsWith("onto itself.")) << worker.errorText.toStdString();
    // Opening the track again shows that the refusal came before the source was truncated or
    // overwritten.
    MyFile check;
    EXPECT_TRUE(check.Open(FILE_MXF_MPEG2, mxf + "/Pictures_video.mxf"));
    // The one file left is that of the empty clip; the refused exports have put nothing into the
    // folder.
    EXPECT_EQ(entries(out), QStringList { "e.m2v" });
}

// The unwrapping reads each picture where the track's index says it lies:
// a track whose index offsets do not increase (every one 0, as a broken
// writer leaves them) is refused with its cause instead of giving the first
// picture again and again; a last picture whose packet runs past the end of
// the file fails the export. Neither leaves a file behind.
TEST_F(Streams, M2vOfATrackWhoseIndexOrLastPictureIsDamaged)
{
    QByteArray es;
    const QString clip = mxfVideoClip(6, &es);
    const QString track = clip + "/Pictures_video.mxf";
    // The undamaged bytes are kept in memory because each round overwrites the track on disk and
    // must start from a good one.
    const QByteArray clean = tavrel::test::readAll(track);
    for (const bool zeroOffsets : { true, false }) {
        SCOPED_TRACE(zeroOffsets ? "every stream offset 0" : "last packet past the end");
        mxftest::Bytes bytes(clean.begin(), clean.end());
        const std::vector<size_t> offsets = mxftest::streamOffsetFields(bytes);
        // One offset field for each of the 6 pictures. Without this check a helper that found no
        // fields would leave the track undamaged.
        ASSERT_EQ(offsets.size(), 6u);
        if (zeroOffsets) {
            for (size_t at : offsets)
                mxftest::setU64(bytes, at, 0);
        } else {
            // The index stays valid here, so pictures 0 to 4 can still be read. The failure comes
            // at the sixth, which the message calls frame 5 because frames count from 0.
            mxftest::stretchLastIndexedPacket(bytes);
        }
        mxftest::saveFile(QFile::encodeName(track).toStdString(), bytes);
        EXPECT_FALSE(exportNow("M2V file", clip, out + "/damaged.m2v"));
        if (zeroOffsets)
            EXPECT_EQ(worker.errorText.toStdString(),
                ("Error: MXF file " + track + " has a damaged index: its frame offsets do not increase or lie "
                                              "outside the essence.")
                    .toStdString());
        else
            EXPECT_EQ(worker.errorText.toStdString(), "Error: Failed to read frame 5.");
        // Holds for both kinds of damage, also when the failure comes as late as the last picture.
        EXPECT_EQ(entries(out), QStringList {});
    }
}

// The index decides what is written, not the order of the bytes in the essence file. Here the
// output is bytes 3000 to 3699, then 100 to 1299, then 4000 to 4999: 2900 bytes out of 5000, with
// the gaps left out.
TEST_F(Streams, Ac3IsTheIndexedBytesInIndexOrder)
{
    const QByteArray essence = pattern(5000, 4);
    // Frames stored out of order, two without audio.
    const QList<QPair<quint64, quint32>> frames = { { 3000, 700 }, { 0, 0 }, { 100, 1200 }, { 4000, 1000 }, { 0, 0 } };
    QByteArray expected;
    // An entry of size 0 adds nothing to the expected bytes, so no silence is put in its place.
    for (const auto &f : frames)
        expected += essence.mid(qsizetype(f.first), f.second);
    // Source type 5 goes with short entries in a ".idx" file, type 8 with long entries in
    // ".aud.idx". The output has to be the same.
    for (bool longForm : { false, true }) {
        SCOPED_TRACE(longForm);
        KrvMedia m = audioMedia(longForm ? "Z4" : "Korvel", longForm ? 8 : 5, 2, 2);
        // Number of the last of the 5 entries.
        m.audio_frames = 4;
        const QString clip = makeClip(m, { { m.audio_path, essence },
            { m.audio_path + (longForm ? ".aud.idx" : ".idx"), indexFile(frames, longForm) } });
        ASSERT_TRUE(exportNow("AC3 file", clip, out + "/a.ac3")) << worker.errorText.toStdString();
        EXPECT_TRUE(tavrel::test::readAll(out + "/a.ac3") == expected);
        QStringList progress;
        for (const ReportLine &l : report())
            if (l.report.startsWith("Exporting AC3 file from database"))
                progress << l.progress;
        // Entries 0, 2 and 3 of 5 have audio, which gives 0, 2 * 100 / 5 = 40 and 60. Entries 1
        // and 4 are empty, yet still count in the total.
        EXPECT_EQ(progress, (QStringList { "0 %", "40 %", "60 %" })) << "no line for an empty frame";
        EXPECT_EQ(lastLine().report, "AC3 file has been successfully created.");
    }
}

TEST_F(Streams, RefusalsOfTheAudioExports)
{
    const QByteArray essence = pattern(3000, 5);
    // Every clip gets the same 3000 bytes of essence, so the cases differ in source type, audio
    // type and index entries alone.
    auto clip = [&](const QString &title, int streamType, int audioType, QList<QPair<quint64, quint32>> frames) {
        KrvMedia m = audioMedia(title, streamType, audioType, 2);
        m.audio_frames = int(frames.size()) - 1;
        return makeClip(m, { { m.audio_path, essence }, { m.audio_path + ".idx", indexFile(frames, false) } });
    };
    // Both entries of this clip and of the next two lie inside the essence, so their refusals can
    // come from nothing but the types.
    const QString pcm = clip("Pcm", 5, 1, { { 0, 1000 }, { 0, 1000 } });
    const QString ac3 = clip("Ac3", 5, 2, { { 0, 1000 }, { 0, 1000 } });
    const QString odd = clip("Odd", 9, 2, { { 0, 1000 }, { 0, 1000 } });
    // The second entry would end at 2500 + 1000 = 3500, which is 500 bytes past the essence; the
    // first one reads well. In the PCM clip below it would end at 3600.
    const QString shortAc3 = clip("ShortAc3", 5, 2, { { 0, 1000 }, { 2500, 1000 } });
    const QString shortPcm = clip("ShortPcm", 5, 1, { { 0, 1000 }, { 2600, 1000 } });
    // The 3000 bytes of essence are too few for this entry as well, yet the error names the
    // buffer: the size has to be tested before the read is tried.
    const QString huge = clip("Huge", 5, 2, { { 0, 1000 }, { 0, 768769 } });
    struct Case {
        const char *type;
        QString clip;
        QString error;
    } cases[] = {
        { "AC3 file", pcm, "Error: Source file is not AC3" },
        { "AC3 file", odd, "Error: Unknown source type" },
        { "AC3 file", shortAc3, "Error: Failed to read data at position 2500." },
        { "AC3 file", huge, "Error: Index entry 1 is larger than the audio buffer." },
        { "WAV file", ac3, "Error: Source file is not PCM" },
        { "WAV file", odd, "Error: Unknown source type" },
        { "WAV file", shortPcm, "Error: Failed to read data at position 2600." },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.error.toStdString());
        EXPECT_FALSE(exportNow(c.type, c.clip, out + "/x.out"));
        EXPECT_EQ(worker.errorText, c.error);
        // Also covers the short clips, whose first entry is good and whose second one fails.
        EXPECT_EQ(entries(out), QStringList()) << "nothing that looks finished";
    }
}

TEST_F(Streams, WavFromRawAndMxfSources)
{
    // Raw big-endian samples of 2 channels, three frames of 1920 samples.
    const int unit = 1920 * 2 * 2;
    // A unit is 7680 bytes, so the essence has 23040.
    QByteArray raw = pattern(3 * unit, 6);
    // One unit, an empty entry, then two units in one entry. The expected samples are the whole
    // essence without a gap, so entries may differ in size and an empty one adds no silence.
    QList<QPair<quint64, quint32>> frames = { { 0, quint32(unit) }, { 0, 0 }, { quint64(unit), quint32(2 * unit) } };
    KrvMedia r = audioMedia("Raw", 5, 1, 2);
    r.audio_frames = 2;
    const QString rawClip = makeClip(r, { { r.audio_path, raw }, { r.audio_path + ".idx", indexFile(frames, false) } });
    ASSERT_TRUE(exportNow("WAV file", rawClip, out + "/raw.wav")) << worker.errorText.toStdString();
    QByteArray expected = raw;
    // WAV samples are little-endian, so the two bytes of each 16-bit sample change places.
    for (qsizetype i = 0; i + 1 < expected.size(); i += 2)
        std::swap(expected[i], expected[i + 1]);
    EXPECT_TRUE(wavData(tavrel::test::readAll(out + "/raw.wav")) == expected);
    // ffprobe prints the fields in its own order and not as asked for: the rate comes before the
    // channel count.
    EXPECT_EQ(essencetest::run("ffprobe -v quiet -show_entries stream=codec_name,channels,sample_rate -of csv=p=0 "
                  + essencetest::sh(out + "/raw.wav")),
        "pcm_s16le,48000,2\n");

    // MXF sound: 16-bit little-endian samples pass, 24-bit ones keep their upper 16 bits.
    for (int streamType : { 7, 11 }) {
        SCOPED_TRACE(streamType);
        // Bytes per sample: source type 11 is written with 24-bit samples, type 7 with 16-bit
        // ones.
        const int bytes = streamType == 11 ? 3 : 2;
        KrvMedia m = audioMedia(QStringLiteral("Mxf%1").arg(streamType), streamType, 1, 2);
        m.audio_path = m.title + "_audio.mxf";
        m.audio_frames = 2;
        const QString clip = makeClip(m, {});
        QByteArray samples = pattern(3 * 1920 * 2 * bytes, streamType);
        MyFile w;
        ASSERT_TRUE(w.OpenWrite(FILE_MXF_PCM_MPEG2, clip + "/" + m.audio_path, &m, 0, 0, &m)) << w.LastError().toStdString();
        for (int f = 0; f < 3; ++f) {
            // One frame of sound: 1920 samples of 2 channels, which is 7680 bytes with 16 bits and
            // 11520 with 24.
            const QByteArray unitBytes = samples.mid(qsizetype(f) * 1920 * 2 * bytes, 1920 * 2 * bytes);
            ASSERT_TRUE(w.WriteFrame(f, unitBytes.constData(), unitBytes.size())) << w.LastError().toStdString();
        }
        ASSERT_TRUE(w.Close(0)) << w.LastError().toStdString();
        ASSERT_TRUE(exportNow("WAV file", clip, out + "/mxf.wav")) << worker.errorText.toStdString();
        QByteArray want;
        // In little-endian order the upper 16 bits are the last two bytes of a sample. The 24-bit
        // sample 11 22 33 gives 22 33; a 16-bit sample is taken as it is.
        for (qsizetype i = 0; i + bytes - 1 < samples.size(); i += bytes) {
            want += samples[i + bytes - 2];
            want += samples[i + bytes - 1];
        }
        EXPECT_TRUE(wavData(tavrel::test::readAll(out + "/mxf.wav")) == want);
        EXPECT_EQ(lastLine().report, "Wav file has been successfully created.");

        // A last sound unit that cannot be read is left out, with a warning.
        m.audio_frames = 3;
        // The description is written again with 3 as the last frame number, although the track
        // holds frames 0 to 2. The next export loads it from the folder and asks for a fourth unit
        // that does not exist.
        myCDB c;
        ASSERT_TRUE(c.writeNewContentDbc(clip, m));
        ASSERT_TRUE(exportNow("WAV file", clip, out + "/mxf.wav")) << worker.errorText.toStdString();
        // Same samples as before: the missing unit is neither filled with silence nor a reason to
        // fail.
        EXPECT_TRUE(wavData(tavrel::test::readAll(out + "/mxf.wav")) == want);
        EXPECT_TRUE(logText().contains("Warning : The last audio frame 3 could not be read.")) << logText().toStdString();
    }
}

// Each export runs into a file system that is far smaller than its output. It has to fail with its
// own text and remove what it had begun.
TEST_F(Streams, FullDisksLeaveNoFileThatLooksFinished)
{
    QByteArray es;
    const QString mxf = mxfVideoClip(14, &es);
    const QByteArray big = pattern(400000, 7);
    KrvMedia a = audioMedia("BigAc3", 5, 2, 2);
    // Last of the 4 entries; together they cover the 400000 bytes.
    a.audio_frames = 3;
    const QString ac3 = makeClip(a, { { a.audio_path, big },
        { a.audio_path + ".idx", indexFile({ { 0, 100000 }, { 100000, 100000 }, { 200000, 100000 }, { 300000, 100000 } }, false) } });
    KrvMedia p = audioMedia("BigPcm", 5, 1, 2);
    p.audio_frames = 3;
    const QString pcm = makeClip(p, { { p.audio_path, big },
        { p.audio_path + ".idx", indexFile({ { 0, 100000 }, { 100000, 100000 }, { 200000, 100000 }, { 300000, 100000 } }, false) } });
    struct Case {
        const char *type;
        QString clip;
        QString error;
    } cases[] = {
        { "M2V file", mxf, "Error: Failed to write data. Disk is full." },
        { "AC3 file", ac3, "Error: Failed to write data. Disk is full." },
        { "WAV file", pcm, "Error: Failed to write frame. Disk is full." },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        // The file system has 4 KiB, while one audio entry alone has 100000 bytes. The names in
        // the folder are collected inside the callback, where the small file system is at hand.
        const QStringList lines = essencetest::inSmallFileSystem(4, [&](const QString &fs) {
            const bool ok = exportNow(c.type, c.clip, fs + "/out.file");
            return QStringList { QString::number(ok), worker.errorText, essencetest::names(fs).join(' ') };
        });
        // Two lines are enough, because the third is empty when the folder is.
        ASSERT_GE(lines.size(), 2) << lines.join('|').toStdString();
        EXPECT_EQ(lines[0], "0");
        EXPECT_EQ(lines[1], c.error);
        // value() gives an empty string when there is no third line, so a missing line and an
        // empty one both mean that no file was left.
        EXPECT_EQ(lines.value(2), QString());
    }
}

} // namespace

} // namespace streams_test_unit
