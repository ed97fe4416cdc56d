// The MXF OP-Atom export: MPEG-2 pictures rewrapped with their temporal
// offsets and read back by our reader and ffprobe, JPEG 2000 parts without
// their box headers from both stored forms, fields as frames of their own,
// the refused clips, a cancel and a full disk.

#include "exportfixture.h"

#include "../mediafile/essencefixture.h"

#include "mediafile/myfile.h"

#include "mxf/AS_DCP.h"

#include "../../mxf/mxf_sets.h"

#include <QtEndian>

#include <sstream>

namespace opatom_test_unit {

using namespace exporttest;

namespace
{

// A codestream part as the raw essence stores it: a jp2c box header
// (big-endian length, "jp2c") in front of the bytes.
QByteArray boxed(const QByteArray &codestream)
{
    QByteArray b(8, '\0');
    qToBigEndian<quint32>(quint32(codestream.size() + 8), b.data());
    std::memcpy(b.data() + 4, "jp2c", 4);
    return b + codestream;
}

std::vector<QByteArray> readTrack(int type, const QString &path, QString *error = nullptr)
{
    std::vector<QByteArray> frames;
    MyFile f;
    if (!f.Open(type, path)) {
        if (error)
            *error = f.LastError();
        return frames;
    }
    for (qint64 i = 0;; ++i) {
        ASDCP::JP2K::FrameBuffer jb(4000000);
        ASDCP::MPEG2::FrameBuffer mb(4000000);
        ASDCP::FrameBuffer &b = type == FILE_MXF_MPEG2 ? static_cast<ASDCP::FrameBuffer &>(mb) : jb;
        if (!f.ReadFrame(i, b)) {
            if (error)
                *error = f.LastError();
            break;
        }
        frames.emplace_back(reinterpret_cast<const char *>(b.RoData()), int(b.Size()));
    }
    return frames;
}

class OpAtom : public ExportTest
{
protected:
    KrvMedia jpegMedia(const QString &title, int streamType, const char *standard, qint32 lastFrame)
    {
        KrvMedia m = media(title, 9);
        m.stream_type = streamType;
        m.video_standard = standardRow(standard);
        m.frame_rate_num = videoStandards[m.video_standard].rateNum;
        m.frame_rate_den = videoStandards[m.video_standard].rateDen;
        m.video_width = videoStandards[m.video_standard].width;
        m.video_height = videoStandards[m.video_standard].height;
        m.bit_precision = 12;
        m.video_chroma = 2;
        m.video_frames = lastFrame;
        m.enc_type = "JP2K FOR Z4";
        m.video_path = title + ".j2k";
        return m;
    }

    // Raw essence of boxed parts, `parts` to an index entry.
    QString rawClip(KrvMedia m, const std::vector<QByteArray> &codestreams, int parts)
    {
        QByteArray essence;
        QList<IndexedFrame> entries;
        for (size_t i = 0; i < codestreams.size(); i += size_t(parts)) {
            const quint64 at = quint64(essence.size());
            essence += boxed(codestreams[i]);
            const quint32 first = parts == 2 ? quint32(codestreams[i].size() + 8) : 0;
            if (parts == 2)
                essence += boxed(codestreams[i + 1]);
            entries << IndexedFrame { at, quint32(quint64(essence.size()) - at), first };
        }
        return makeClip(m, { { m.video_path, essence }, { m.video_path + ".vid.idx", frameIndex(entries, 32) } });
    }

    // The same parts in a JPEG 2000 track file, one part a frame.
    QString mxfClip(KrvMedia m, const std::vector<QByteArray> &codestreams)
    {
        m.video_path = m.title + ".mxf";
        const QString folder = makeClip(m, {});
        MyFile f;
        EXPECT_TRUE(f.OpenWrite(FILE_MXF_JPEG2000, folder + "/" + m.video_path, &m, 0, 0, &m));
        for (size_t i = 0; i < codestreams.size(); ++i)
            EXPECT_TRUE(f.WriteFrame(qint64(i), codestreams[i].constData(), codestreams[i].size()));
        EXPECT_TRUE(f.Close(0)) << f.LastError().toStdString();
        return folder;
    }

    // A 25p MPEG-2 clip of these pictures with its ".idx" index.
    QString mpeg2Clip(const QString &title, const std::vector<essencetest::Mpeg2Picture> &pics)
    {
        KrvMedia m = media(title, 4);
        m.stream_type = 5;
        m.enc_type = "MPEG2";
        m.video_standard = standardRow("1080 25p");
        m.frame_rate_num = 25;
        m.video_width = 352;
        m.video_height = 288;
        m.video_chroma = 1;
        m.video_frames = qint32(pics.size()) - 1;
        m.video_path = title + ".m2v";
        QByteArray es;
        QList<IndexedFrame> entries;
        for (const auto &p : pics) {
            entries << IndexedFrame { quint64(es.size()), quint32(p.bytes.size()), 0 };
            es += p.bytes;
        }
        return makeClip(m, { { m.video_path, es }, { m.video_path + ".idx", frameIndex(entries, 24) } });
    }

    ReportLine run(const QString &clip, const QString &dest)
    {
        task(QStringLiteral("MXF OPatom file"), { clip }, dest);
        runNow();
        return lastLine();
    }
};

TEST_F(OpAtom, Mpeg2PicturesReadBackFrameForFrame)
{
    const std::vector<essencetest::Mpeg2Picture> pics = essencetest::mpeg2Pictures(tmp.path(), 12, 6);
    ASSERT_EQ(pics.size(), 12u);
    const QString clip = mpeg2Clip("Mpg", pics);
    const ReportLine l = run(clip, out + "/mpg.mxf");
    EXPECT_EQ(l.status, "Done") << l.report.toStdString();
    EXPECT_EQ(l.report, "MXF file has been successfully created.");
    QString error;
    const std::vector<QByteArray> back = readTrack(FILE_MXF_MPEG2, out + "/mpg.mxf", &error);
    ASSERT_EQ(back.size(), pics.size()) << error.toStdString();
    for (size_t i = 0; i < pics.size(); ++i)
        EXPECT_TRUE(back[i] == pics[i].bytes) << i;
    const std::string probe = essencetest::run("ffprobe -v error -count_packets -show_entries stream=codec_name,nb_read_packets -of csv=p=0 "
        + essencetest::sh(out + "/mpg.mxf"));
    EXPECT_TRUE(QString::fromStdString(probe).startsWith("mpeg2video,12")) << probe;
}

// A Korvel clip's description has no bit rate and no profile or level
// (BITRATE 0): the MPEG-2 descriptor of the exported track (ProfileAndLevel
// and BitRate, SMPTE ST 381, resolved through the primer) says what the
// stream's own sequence header and extension say: 400 bit/s units of a
// stated maximum, or of 0x3FFFF where the encoder stated none (an upper
// bound like any other in ISO/IEC 13818-2). mediainfo reads the same bit
// rate from the file.
TEST_F(OpAtom, Mpeg2DescriptorSaysWhatTheStreamSays)
{
    struct Case {
        const char *what;
        std::string options;
        int profileAndLevel;
        long long bitRate;
    } cases[] = {
        { "Main@Main, 4 Mbit/s at most", "-b:v 3M -maxrate 4M -bufsize 2M", 0x48, 4000000 },
        { "Main@Main, no maximum stated", "", 0x48, 0x3FFFF * 400LL },
        { "4:2:2@Main", "-pix_fmt yuv422p -b:v 20M -maxrate 20M -bufsize 4M", 0x85, 20000000 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QDir(tmp.path()).remove(QStringLiteral("a.m2v"));
        const std::vector<essencetest::Mpeg2Picture> pics = essencetest::mpeg2Pictures(tmp.path(), 6, 6, c.options);
        ASSERT_EQ(pics.size(), 6u);
        const mxftest::Bytes first(pics[0].bytes.begin(), pics[0].bytes.end());
        const mxftest::Mpeg2DescriptorItems stream = mxftest::mpeg2SequenceItems(first);
        ASSERT_EQ(stream.profileAndLevel, c.profileAndLevel) << "the source stream itself";
        ASSERT_EQ(stream.bitRate, c.bitRate) << "the source stream itself";
        const QString title = QStringLiteral("Korvel%1").arg(c.profileAndLevel, 0, 16) + QString::number(c.bitRate);
        const QString dest = out + QLatin1Char('/') + title + QStringLiteral(".mxf");
        const ReportLine l = run(mpeg2Clip(title, pics), dest);
        ASSERT_EQ(l.status, "Done") << l.report.toStdString();
        const QByteArray file = tavrel::test::readAll(dest);
        const mxftest::Mpeg2DescriptorItems descriptor =
            mxftest::mpeg2DescriptorItems(mxftest::Bytes(file.begin(), file.end()));
        EXPECT_EQ(descriptor.profileAndLevel, stream.profileAndLevel);
        EXPECT_EQ(descriptor.bitRate, stream.bitRate);
        const std::string info = essencetest::run("mediainfo --Inform='Video;%BitRate%' " + essencetest::sh(dest));
        EXPECT_EQ(QString::fromStdString(info).trimmed().toLongLong(), stream.bitRate) << info;
    }
}

// The checksums of the pictures FFmpeg decodes from `path`, in the order it
// presents them, and whatever it says at level error.
std::vector<std::string> decodedPictures(const QString &path, std::string &messages)
{
    std::vector<std::string> md5s;
    std::istringstream in(essencetest::run("ffmpeg -nostdin -v error -i " + essencetest::sh(path)
        + " -map 0:v -f framemd5 - 2>&1"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t last = line.rfind(',');
        if (line.find_first_not_of("0123456789") == line.find(',') && last != std::string::npos)
            md5s.push_back(line.substr(last + 2));
        else
            messages += line + "\n";
    }
    return md5s;
}

// Open and closed GOPs with two B pictures: every picture comes out of the
// track file where FFmpeg shows it in the source stream.
TEST_F(OpAtom, Mpeg2PicturesDecodeInDisplayOrder)
{
    struct Case {
        const char *what;
        int pictures, gop;
    } cases[] = { { "GOPs of 6", 12, 6 }, { "GOPs of 12", 30, 12 }, { "one GOP", 9, 15 } };
    for (const Case &c : cases) {
        QDir(tmp.path()).remove(QStringLiteral("a.m2v"));
        const std::vector<essencetest::Mpeg2Picture> pics = essencetest::mpeg2Pictures(tmp.path(), c.pictures, c.gop);
        ASSERT_EQ(pics.size(), size_t(c.pictures)) << c.what;
        std::string sourceMessages, messages;
        const std::vector<std::string> want = decodedPictures(tmp.filePath(QStringLiteral("a.m2v")), sourceMessages);
        ASSERT_EQ(want.size(), size_t(c.pictures)) << c.what << sourceMessages;
        const QString title = QStringLiteral("Gop%1").arg(c.gop);
        const QString dest = out + QLatin1Char('/') + title + QStringLiteral(".mxf");
        const ReportLine l = run(mpeg2Clip(title, pics), dest);
        ASSERT_EQ(l.status, "Done") << c.what << l.report.toStdString();
        EXPECT_EQ(decodedPictures(dest, messages), want) << c.what;
        EXPECT_EQ(messages, "") << c.what;
    }
}

TEST_F(OpAtom, JpegPartsLoseTheirBoxHeaders)
{
    std::vector<QByteArray> fields;
    for (int i = 0; i < 200; ++i)
        fields.push_back(pattern(40 + i % 7, i));
    std::vector<QByteArray> boxedFields;
    for (const QByteArray &f : fields)
        boxedFields.push_back(boxed(f));
    std::vector<QByteArray> frames(fields.begin(), fields.begin() + 5);
    struct Case {
        const char *name;
        QString clip;
        std::vector<QByteArray> want;
        int pictures;
    } cases[] = {
        { "raw50i", rawClip(jpegMedia("Raw50i", 10, "1080 50i", 99), fields, 2), fields, 100 },
        { "mxf50i", mxfClip(jpegMedia("Mxf50i", 13, "1080 50i", 99), boxedFields), fields, 100 },
        { "raw25p", rawClip(jpegMedia("Raw25p", 10, "1080 25p", 4), frames, 1), frames, 5 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString dest = out + "/" + c.name + ".mxf";
        const ReportLine l = run(c.clip, dest);
        EXPECT_EQ(l.status, "Done") << l.report.toStdString();
        QString error;
        const std::vector<QByteArray> back = readTrack(FILE_MXF_JPEG2000, dest, &error);
        EXPECT_EQ(back.size(), c.want.size()) << error.toStdString();
        EXPECT_TRUE(back == c.want);
        QStringList progress;
        for (const ReportLine &r : report())
            if (r.report.startsWith("Exporting MXF file from database") && !r.progress.isEmpty())
                progress << r.progress;
        ASSERT_EQ(progress.size(), c.pictures);
        EXPECT_EQ(progress.first(), "0 %");
        EXPECT_EQ(progress.last(), QStringLiteral("%1 %").arg(100 * (c.pictures - 1) / c.pictures));
    }
}

TEST_F(OpAtom, RefusedClipsAndBrokenParts)
{
    KrvMedia qrt = jpegMedia("Qrt3d", 13, "1080 25p", 0);
    qrt.dual3d = 1;
    KrvMedia unc = jpegMedia("Unc", 8, "1080 25p", 0);
    KrvMedia shortPart = jpegMedia("Short", 10, "1080 25p", 0);
    KrvMedia noFields = jpegMedia("NoFields", 10, "1080 50i", 0);
    struct Case {
        const char *name;
        QString clip;
        QString error;
        bool statusLines;
    } cases[] = {
        { "3D QRT", rawClip(qrt, { pattern(40, 1) }, 1), "Error: Cannot convert 3D format.", false },
        { "type 8", rawClip(unc, { pattern(40, 1) }, 1), "Error: Unknown conversion. Cannot convert database to MXF", false },
        { "short part", makeClip(shortPart, { { shortPart.video_path, "1234567" }, { "Short.j2k.vid.idx", frameIndex({ { 0, 7, 0 } }, 32) } }),
            "Error: Frame 0/1 is too short (7 bytes)", true },
        { "field past entry", makeClip(noFields, { { noFields.video_path, QByteArray(64, 'x') }, { "NoFields.j2k.vid.idx", frameIndex({ { 0, 64, 65 } }, 32) } }),
            "Error: Frame 0/1 has no field sizes", true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ReportLine l = run(c.clip, out + "/r.mxf");
        EXPECT_EQ(l.status, "Failed");
        EXPECT_EQ(l.report, c.error);
        EXPECT_EQ(report().size(), c.statusLines ? report().size() : 1) << "only the failure line";
    }
}

TEST_F(OpAtom, CancelFinalisesAndFullDiskFails)
{
    std::vector<QByteArray> parts;
    for (int i = 0; i < 6; ++i)
        parts.push_back(pattern(300000, i));
    const QString clip = rawClip(jpegMedia("Cut", 10, "1080 25p", 5), parts, 1);
    task(QStringLiteral("MXF OPatom file"), { clip }, out + "/cut.mxf");
    window.onStatus = [&](int n) {
        if (n == 3)
            worker.cancelFlag = true;
    };
    worker.setFullTask(fullTask.get());
    worker.cancelFlag = false;
    ASSERT_TRUE(worker.clip.loadFolder(4, clip));
    EXPECT_FALSE(worker.exportMxfOpAtom());
    window.onStatus = nullptr;
    EXPECT_EQ(worker.errorText, QString());
    // Cancelled before the first picture: the writer leaves no track
    // without frames behind.
    EXPECT_EQ(entries(out), QStringList());
    // Nor can it finalise one: a clip without pictures is no success.
    const ReportLine empty = run(rawClip(jpegMedia("None", 10, "1080 25p", -1), { pattern(40, 1) }, 1), out + "/none.mxf");
    EXPECT_EQ(empty.status, "Failed");
    EXPECT_EQ(empty.report, "Error: Failed to finalize MXF video file.");
    EXPECT_EQ(entries(out), QStringList());

    const QStringList lines = essencetest::inSmallFileSystem(1024, [&](const QString &fs) {
        task(QStringLiteral("MXF OPatom file"), { clip }, fs + "/full.mxf");
        worker.setFullTask(fullTask.get());
        worker.cancelFlag = false;
        const bool ok = worker.clip.loadFolder(4, clip) && worker.exportMxfOpAtom();
        return QStringList { QString::number(ok), worker.errorText };
    });
    ASSERT_EQ(lines.size(), 2) << lines.join('|').toStdString();
    EXPECT_EQ(lines[0], "0");
    EXPECT_TRUE(lines[1].contains("Disk is full")) << lines[1].toStdString();
}

// A cancel after picture n leaves a finalised track of n + 1 pictures, an
// interlaced picture with both its fields.
TEST_F(OpAtom, CancelAfterAPictureFinalisesTheTrack)
{
    std::vector<QByteArray> fields;
    for (int i = 0; i < 10; ++i)
        fields.push_back(pattern(50 + i, i));
    const std::vector<essencetest::Mpeg2Picture> pics = essencetest::mpeg2Pictures(tmp.path(), 6, 6);
    ASSERT_EQ(pics.size(), 6u);
    std::vector<QByteArray> pictureBytes;
    for (const auto &p : pics)
        pictureBytes.push_back(p.bytes);
    struct Case {
        const char *name;
        QString clip;
        int type;
        qint64 after;
        std::vector<QByteArray> want;
    } cases[] = {
        { "jpeg 50i", rawClip(jpegMedia("Stop50i", 10, "1080 50i", 4), fields, 2), FILE_MXF_JPEG2000, 0,
            { fields[0], fields[1] } },
        // after the I P B B that show as 0 to 3: every picture written is
        // shown, so the index keeps them all
        { "mpeg-2", mpeg2Clip("StopMpg", pics), FILE_MXF_MPEG2, 3,
            { pictureBytes.begin(), pictureBytes.begin() + 4 } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString dest = out + "/" + c.name + ".mxf";
        const ReportLine l = runCancelledAfter(QStringLiteral("MXF OPatom file"), c.clip, dest, c.after);
        EXPECT_EQ(l.status, "Cancelled");
        QString error;
        const std::vector<QByteArray> back = readTrack(c.type, dest, &error);
        EXPECT_EQ(back.size(), c.want.size()) << error.toStdString();
        EXPECT_TRUE(back == c.want);
    }
}

// ffprobe reads the JPEG 2000 track of an interlaced Z4_HD clip as the
// writer describes it: JPEG 2000 fields of 1920 x 540 at 50 a second, 12-bit
// 4:4:4, one packet a field.
TEST_F(OpAtom, FfprobeReadsTheJpeg2000Track)
{
    ASSERT_TRUE(essencetest::installed("ffprobe"));
    const std::vector<QByteArray> fields = essencetest::jpeg2000Frames(tmp.path(), 1920, 540, 4);
    ASSERT_EQ(fields.size(), 4u);
    const QString dest = out + "/probe.mxf";
    const ReportLine l = run(rawClip(jpegMedia("Probe", 10, "1080 50i", 1), fields, 2), dest);
    ASSERT_EQ(l.status, "Done") << l.report.toStdString();
    const std::string probe = essencetest::run(
        "ffprobe -v error -count_packets -show_entries "
        "stream=codec_name,width,height,r_frame_rate,nb_read_packets:format=format_name -of default=nw=1 "
        + essencetest::sh(dest));
    EXPECT_EQ(probe,
        "codec_name=jpeg2000\nwidth=1920\nheight=540\nr_frame_rate=50/"
        "1\nnb_read_packets=4\nformat_name=mxf\n");
    // The packets are the codestreams, without the raw parts' box headers.
    const std::vector<std::pair<int, QByteArray>> packets = essencetest::packetMd5s(dest);
    ASSERT_EQ(packets.size(), fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(packets[i].first, fields[i].size()) << i;
        EXPECT_EQ(packets[i].second, essencetest::md5(fields[i])) << i;
    }
}

} // namespace

} // namespace opatom_test_unit
