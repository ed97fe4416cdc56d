// The MPEG program stream export, read back by ffprobe: streams and their
// channel layouts, time stamps from the index's reorder counts, AC-3 copied
// to the end, PCM encoded to MP2 (silence after a short track), the trailer
// on every path, and the refused channel counts.

#include "exportfixture.h"

#include "../mediafile/essencefixture.h"

#include <QtEndian>

#include <cmath>

namespace mpg_test_unit {

using namespace exporttest;

namespace
{

struct Entry {
    quint64 offset;
    quint32 size;
    quint8 reorder;
};

QByteArray index24(const QList<Entry> &frames)
{
    QByteArray b(512, '\0');
    qToBigEndian<quint32>(0x28104229, b.data());
    qToBigEndian<quint32>(1, b.data() + 4);
    qToBigEndian<quint16>(24, b.data() + 24);
    for (int i = 0; i < frames.size(); ++i) {
        QByteArray e(24, '\0');
        qToBigEndian<quint64>(frames[i].offset, e.data());
        qToBigEndian<quint32>(quint32(i), e.data() + 8);
        qToBigEndian<quint32>(frames[i].size, e.data() + 12);
        e[16] = 1;
        e[19] = char(frames[i].reorder);
        b += e;
    }
    return b;
}

// Interleaved big-endian 16-bit PCM, a different tone per channel.
QByteArray tones(int channels, int samples, int from = 0)
{
    QByteArray b(samples * channels * 2, '\0');
    for (int s = 0; s < samples; ++s)
        for (int c = 0; c < channels; ++c)
            qToBigEndian<qint16>(qint16(8000 * std::sin((s + from) * (c + 1) * 0.01)), b.data() + 2 * (s * channels + c));
    return b;
}

std::string probe(const QString &path, const std::string &entries)
{
    // csv gives a blank line for an empty section: dropped.
    return essencetest::run("ffprobe -v error " + entries + " -of csv=p=0 " + essencetest::sh(path) + " | sed -e '/^$/d' -e 's/,$//'");
}

// Channel `c` of interleaved 16-bit samples, little- or big-endian.
std::vector<double> channelOf(const QByteArray &pcm, int channels, int c, bool bigEndian)
{
    std::vector<double> out;
    for (qsizetype at = 2 * c; at + 1 < pcm.size(); at += 2 * channels) {
        const uchar *p = reinterpret_cast<const uchar *>(pcm.constData()) + at;
        out.push_back(double(qint16(bigEndian ? p[0] << 8 | p[1] : p[1] << 8 | p[0])));
    }
    return out;
}

// The correlation of `got` shifted back by `lag` samples with `want`, over
// what both hold.
double correlation(const std::vector<double> &got, const std::vector<double> &want, int lag)
{
    double gw = 0, gg = 0, ww = 0;
    for (size_t i = 0; i + size_t(lag) < got.size() && i < want.size(); ++i) {
        const double g = got[i + size_t(lag)], w = want[i];
        gw += g * w;
        gg += g * g;
        ww += w * w;
    }
    return gg > 0 && ww > 0 ? gw / std::sqrt(gg * ww) : 0;
}

class Mpg : public ExportTest
{
protected:
    // A 25p MPEG-2 clip of 12 pictures (GOP 6, two B pictures) with audio
    // of `audioFrames` frames: PCM of `tracks` channels, or AC-3 when
    // `tracks` is 0; no audio when `audioFrames` is 0.
    QString mpgClip(const QString &title, int tracks, int audioFrames, qint32 lastFrame = 11,
        bool cutEssence = false, const std::function<void(QList<Entry> &)> &editVideoIndex = nullptr)
    {
        const std::vector<essencetest::Mpeg2Picture> pics = essencetest::mpeg2Pictures(tmp.path(), 12, 6);
        EXPECT_EQ(pics.size(), 12u);
        KrvMedia m = media(title, 2);
        m.stream_type = 5;
        m.enc_type = "MPEG2";
        m.video_standard = standardRow("1080 25p");
        m.frame_rate_num = 25;
        m.frame_rate_den = 1;
        m.video_width = 352;
        m.video_height = 288;
        m.video_frames = lastFrame;
        m.video_path = title + ".m2v";
        m.audio_frames = audioFrames > 0 ? audioFrames - 1 : 0;
        m.audio_type = tracks == 0 ? 2 : 1;
        m.audio_tracks = tracks == 0 ? 2 : tracks;
        m.audio_path = title + (tracks == 0 ? ".ac3" : ".pcm");
        QByteArray es;
        QList<Entry> entries;
        int gopBase = 0;
        for (size_t n = 0; n < pics.size(); ++n) {
            if (pics[n].gopHeader && n > 0)
                gopBase = int(n);
            const int display = gopBase + pics[n].temporalReference;
            // as the import stores it: display less coded position, a
            // signed byte (-1 for the B pictures)
            entries << Entry { quint64(es.size()), quint32(pics[n].bytes.size()), quint8(qint8(display - int(n))) };
            es += pics[n].bytes;
        }
        if (cutEssence)
            es.chop(100);
        if (editVideoIndex)
            editVideoIndex(entries);
        QList<QPair<QString, QByteArray>> files { { m.video_path, es }, { m.video_path + ".idx", index24(entries) } };
        if (audioFrames > 0) {
            QByteArray audio;
            QList<Entry> ae;
            if (tracks == 0) {
                const QString ac3 = tmp.filePath(title + "_src.ac3");
                essencetest::run("ffmpeg -nostdin -v quiet -y -f lavfi -i sine=frequency=440:sample_rate=48000 -t 0.64 -ac 2 -c:a ac3 -f ac3 "
                    + essencetest::sh(ac3));
                audio = tavrel::test::readAll(ac3);
                // indexed frame by frame, every frame of the file
                for (const QByteArray &f : tavrel::test::ac3Frames(audio))
                    ae << Entry { quint64(ae.isEmpty() ? 0 : ae.last().offset + ae.last().size), quint32(f.size()), 0 };
                m.audio_frames = int(ae.size()) - 1;
            } else {
                for (int n = 0; n < audioFrames; ++n) {
                    const QByteArray f = tones(tracks, 1920, n * 1920);
                    ae << Entry { quint64(audio.size()), quint32(f.size()), 0 };
                    audio += f;
                }
            }
            files << qMakePair(m.audio_path, audio) << qMakePair(m.audio_path + ".idx", index24(ae));
        }
        return makeClip(m, files);
    }

    ReportLine run(const QString &clip, const QString &dest)
    {
        task(QStringLiteral("Mpeg file"), { clip }, dest);
        runNow();
        return lastLine();
    }
};

// Packets of a stream that FFmpeg reads back: the muxer keeps packets
// until its trailer flushes them.
int packetsOf(const QString &path, const char *stream)
{
    return QString::fromStdString(probe(path, "-show_entries packet=stream_index")).split('\n', Qt::SkipEmptyParts).count(stream);
}

TEST_F(Mpg, StreamLayoutsOfPcmClips)
{
    struct Case {
        int tracks;
        std::string streams;
    } cases[] = {
        { 1, "mpeg2video\nmp2,1\n" },
        { 2, "mpeg2video\nmp2,2\n" },
        { 5, "mpeg2video\nmp2,2\nmp2,2\nmp2,1\n" },
        { 6, "mpeg2video\nmp2,2\nmp2,2\nmp2,2\n" },
        { 8, "mpeg2video\nmp2,2\nmp2,2\nmp2,2\nmp2,2\n" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tracks);
        const QString title = QStringLiteral("Pcm%1").arg(c.tracks);
        const QString dest = out + "/" + title + ".mpg";
        const ReportLine l = run(mpgClip(title, c.tracks, 12), dest);
        EXPECT_EQ(l.status, "Done") << l.report.toStdString();
        EXPECT_EQ(l.report, "mpg file has been successfully created.");
        std::string streams = probe(dest, "-show_entries stream=codec_name,channels");
        EXPECT_EQ(streams, c.streams);
        EXPECT_EQ(packetsOf(dest, "0"), 12);
    }
}

TEST_F(Mpg, TimeStampsStartAtTheFirstPicture)
{
    const QString dest = out + "/ts.mpg";
    const ReportLine l = run(mpgClip("Ts", 2, 12), dest);
    ASSERT_EQ(l.status, "Done") << l.report.toStdString();
    // Packets: stream index, pts, dts.
    const QStringList lines = QString::fromStdString(probe(dest, "-show_entries packet=stream_index,pts,dts")).split('\n', Qt::SkipEmptyParts);
    qint64 firstVideoPts = -1, minVideoPts = LLONG_MAX, firstAudioPts = -1, lastVideoEnd = 0, lastAudioEnd = 0;
    int video = 0;
    for (const QString &line : lines) {
        const QStringList f = line.split(',');
        bool number = false;
        const qint64 pts = f.value(1).toLongLong(&number);
        if (f.size() < 3 || !number)
            continue;
        if (f[0] == "0") {
            if (firstVideoPts < 0)
                firstVideoPts = pts;
            minVideoPts = qMin(minVideoPts, pts);
            lastVideoEnd = qMax(lastVideoEnd, pts + 3600);
            ++video;
        } else {
            if (firstAudioPts < 0)
                firstAudioPts = pts;
            lastAudioEnd = qMax(lastAudioEnd, pts + 2160);
        }
    }
    // The demuxer gives no time stamp to a picture that shares its PES
    // packet; every picture is there all the same.
    EXPECT_GE(video, 10);
    EXPECT_EQ(packetsOf(dest, "0"), 12);
    // DTS(0) = 350000 + 3600; the first B picture, shown first, is decoded
    // next and shown at once.
    EXPECT_EQ(minVideoPts, 350000 + 2 * 3600) << lines.join(" | ").toStdString();
    EXPECT_EQ(firstAudioPts, minVideoPts);
    EXPECT_LE(std::llabs(lastAudioEnd - (minVideoPts + 12 * 3600)), 2160) << lastAudioEnd << " " << lastVideoEnd;
}

TEST_F(Mpg, Ac3CopiedToTheEndAndVideoOnly)
{
    const QString ac3 = out + "/ac3.mpg";
    ReportLine l = run(mpgClip("Ac3", 0, 12), ac3);
    ASSERT_EQ(l.status, "Done") << l.report.toStdString();
    EXPECT_EQ(probe(ac3, "-show_entries stream=codec_name"), "mpeg2video\nac3\n");
    // 0.64 s of AC-3 is 20 frames of 32 ms: 12 during the pictures, the rest after.
    const QStringList packets = QString::fromStdString(probe(ac3, "-show_entries packet=stream_index")).split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(packets.count("1"), 20);
    EXPECT_EQ(packets.count("0"), 12);

    const QString none = out + "/none.mpg";
    l = run(mpgClip("None", 2, 0), none);
    ASSERT_EQ(l.status, "Done") << l.report.toStdString();
    EXPECT_EQ(probe(none, "-show_entries stream=codec_name"), "mpeg2video\n");
}

TEST_F(Mpg, ShortPcmGivesEveryPictureWithSilence)
{
    const QString dest = out + "/short.mpg";
    const ReportLine l = run(mpgClip("Short", 2, 5), dest);
    EXPECT_EQ(l.status, "Done ") << l.report.toStdString();
    EXPECT_TRUE(logText().contains("Warning : The audio ends at frame 5; silence follows.")) << logText().toStdString();
    const QStringList packets = QString::fromStdString(probe(dest, "-show_entries packet=stream_index")).split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(packets.count("0"), 12);
    // 12 frames of 1920 samples: 20 whole blocks of 1152.
    EXPECT_EQ(packets.count("1"), 20);
}

TEST_F(Mpg, FailuresKeepACompleteStreamAndRefusals)
{
    // An essence shorter than its index: the last picture cannot be read.
    const QString cut = out + "/cut.mpg";
    ReportLine l = run(mpgClip("Cut", 2, 12, 11, true), cut);
    EXPECT_EQ(l.status, "Failed");
    EXPECT_TRUE(l.report.startsWith("Error: Failed to read data at position")) << l.report.toStdString();
    EXPECT_EQ(packetsOf(cut, "0"), 11) << "every picture before the failure";

    const QString empty = out + "/empty.mpg";
    l = run(mpgClip("Empty", 2, 12, -1), empty);
    EXPECT_EQ(l.status, "Done") << l.report.toStdString();
    // No packet, so no pack either: the muxer leaves an empty stream.
    EXPECT_TRUE(QFileInfo::exists(empty));
    EXPECT_EQ(packetsOf(empty, "0"), 0);

    const QString many = out + "/many.mpg";
    l = run(mpgClip("Many", 17, 2), many);
    EXPECT_EQ(l.status, "Failed");
    EXPECT_EQ(l.report, "Error: Cannot export 17 audio channels");
    EXPECT_FALSE(QFileInfo::exists(many));

    // Cancelled when the first picture is about to be read.
    const QString stop = out + "/stop.mpg";
    const QString clip = mpgClip("Stop", 2, 12);
    task(QStringLiteral("Mpeg file"), { clip }, stop);
    window.onStatus = [&](int) { worker.cancelFlag = true; };
    worker.setFullTask(fullTask.get());
    worker.cancelFlag = false;
    ASSERT_TRUE(worker.clip.loadFolder(4, clip));
    EXPECT_FALSE(worker.exportMpg());
    window.onStatus = nullptr;
    EXPECT_EQ(worker.errorText, QString());
    EXPECT_TRUE(QFileInfo::exists(stop));
}

TEST_F(Mpg, FullDisk)
{
    const QString clip = mpgClip("Full", 8, 12);
    const QStringList lines = essencetest::inSmallFileSystem(24, [&](const QString &fs) {
        task(QStringLiteral("Mpeg file"), { clip }, fs + "/full.mpg");
        worker.setFullTask(fullTask.get());
        worker.cancelFlag = false;
        const bool ok = worker.clip.loadFolder(4, clip) && worker.exportMpg();
        return QStringList { QString::number(ok), worker.errorText };
    });
    ASSERT_EQ(lines.size(), 2) << lines.join('|').toStdString();
    EXPECT_EQ(lines[0], "0");
    EXPECT_TRUE(lines[1].contains("Disk is full") || lines[1].startsWith("Failed to write header")) << lines[1].toStdString();
}

// Cancelled after the first picture: the stream ends with its trailer, which
// flushes the picture and the audio block that went with it.
TEST_F(Mpg, CancelAfterTheFirstPictureKeepsACompleteStream)
{
    const QString dest = out + "/cancel.mpg";
    const ReportLine l = runCancelledAfter(QStringLiteral("Mpeg file"), mpgClip("Cancel", 2, 12), dest, 0);
    EXPECT_EQ(l.status, "Cancelled");
    EXPECT_EQ(l.report, "Warning ! Export cancelled by user.");
    EXPECT_EQ(entries(out), QStringList { "cancel.mpg" });
    EXPECT_EQ(probe(dest, "-show_entries stream=codec_name,channels"), "mpeg2video\nmp2,2\n");
    EXPECT_EQ(packetsOf(dest, "0"), 1);
    EXPECT_EQ(packetsOf(dest, "1"), 1) << "1920 samples: one block of 1152";
}

// The PCM of an 8-channel clip decoded back from its four MP2 streams: each
// channel where the stream layout puts it, the same signal as its source
// channel (delayed by the coder's filter bank), and as long.
TEST_F(Mpg, Mp2StreamsDecodeToTheirSourceChannels)
{
    const QString dest = out + "/decoded.mpg";
    const ReportLine l = run(mpgClip("Decoded", 8, 12), dest);
    ASSERT_EQ(l.status, "Done") << l.report.toStdString();
    const QByteArray source = tones(8, 12 * 1920);
    int lag = -1;
    for (int stream = 0; stream < 4; ++stream) {
        SCOPED_TRACE(stream);
        const QString raw = tmp.filePath(QStringLiteral("stream%1.raw").arg(stream));
        essencetest::run("ffmpeg -nostdin -v error -y -i " + essencetest::sh(dest)
            + " -map 0:a:" + std::to_string(stream) + " -f s16le -acodec pcm_s16le " + essencetest::sh(raw));
        const QByteArray decoded = tavrel::test::readAll(raw);
        // 20 blocks of 1152 samples, two channels.
        ASSERT_EQ(decoded.size(), 20 * 1152 * 2 * 2);
        for (int c = 0; c < 2; ++c) {
            SCOPED_TRACE(c);
            const std::vector<double> got = channelOf(decoded, 2, c, false);
            const std::vector<double> want = channelOf(source, 8, 2 * stream + c, true);
            if (lag < 0) {
                double best = -1;
                for (int k = 0; k < 1200; ++k) {
                    const double r = correlation(got, want, k);
                    if (r > best) {
                        best = r;
                        lag = k;
                    }
                }
            }
            EXPECT_GT(correlation(got, want, lag), 0.99) << "lag " << lag;
            // Not the stream's other channel, nor a neighbour's.
            const int other = 2 * stream + (1 - c);
            EXPECT_LT(correlation(got, channelOf(source, 8, other, true), lag), 0.5);
        }
    }
}

// Index entries that cannot be pictures are refused with the frame's number
// before they reach a buffer or the muxer (whose trailer never ended after
// an empty packet); the stream written so far keeps its trailer.
TEST_F(Mpg, PicturesOfImpossibleSizesAreRefused)
{
    struct Case {
        const char *name;
        quint32 size;
        QString error;
    } cases[] = {
        { "Empty", 0, "Error: Frame 3/12 is too short (0 bytes)" },
        { "Huge", 14000001, "Error: Frame 3/12 is too large (14000001 bytes)" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString dest = out + "/" + c.name + ".mpg";
        const QString clip = mpgClip(c.name, 2, 12, 11, false, [&](QList<Entry> &e) { e[3].size = c.size; });
        const ReportLine l = run(clip, dest);
        EXPECT_EQ(l.status, "Failed");
        EXPECT_EQ(l.report, c.error);
        EXPECT_EQ(packetsOf(dest, "0"), 3);
    }
}

} // namespace

} // namespace mpg_test_unit
